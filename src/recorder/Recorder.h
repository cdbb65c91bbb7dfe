#pragma once

#include "recorder/RecordFile.h"
#include "recorder/RecordedGraph.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>

namespace kavex::platform {
class Ui;
struct Panels;
class CallbackTable;
enum class Event;
} // namespace kavex::platform

namespace kavex::link {
class Link;
}

namespace kavex::measure {
class Measure;
}

namespace kavex::recorder {

// The data recorder on RECP: measurements into a tab-separated record file, timed (a set
// number of values or open-ended), by hand, or on every triggered piece. One instance lives
// for the whole run.
class Recorder {
public:
    enum Mode : int { TimedValues = 0, TimedOpenEnd = 1, Manual = 2, Triggered = 3 };
    static constexpr std::uint32_t kRed = 0xFF0000;
    static constexpr std::uint32_t kGrey = 0xE0E0E0;

    Recorder(platform::Ui& ui, link::Link& link, measure::Measure& measure);

    void attach(const platform::Panels& panels);
    void bindCallbacks(platform::CallbackTable& table);

    // Wired by the composition root.
    std::function<void(int on)> BusyLock;
    std::function<void(int panelCase, int fromButton)> ShowChildPanel;
    // Wired by the composition root: a data line of the current measurement was made.
    std::function<void()> LineRecorded;
    // Local time of a line; the system clock unless a test sets it.
    std::function<std::tm()> Now;

    // --- state ----------------------------------------------------------------------------
    // Full path of the record file, shown in DispRecFile; empty when none is chosen.
    const QString& RecordFilePath() const { return recordFilePath_; }
    void SetRecordFilePath(const QString& path);
    std::uint16_t Interval = 0;
    std::uint16_t NumberOfValues = 0;
    std::uint16_t RecordedCount = 0;
    double OpenEndedCounter = 0.0;
    double CycleStart = 0.0;
    double ElapsedTime = 0.0;
    // Lines of the current run (or of manual mode) that could not be written.
    std::uint32_t LinesNotWritten = 0;

    RecordedGraph Graph;

    // --- operations -----------------------------------------------------------------------
    void ComputeRecordTime();
    void ApplyModeVisibility(int mode);
    void SelectRecordFile();
    // One data line from the current measurement; false when it could not be written.
    bool RecordLine();
    void RunTimedRecord();
    void RunTriggeredRecord();
    void RecordManually();

    // --- control callbacks ----------------------------------------------------------------
    int CBF_ButtonRecorder(int panel, int control, platform::Event event, int data);
    int CBF_ButtonSelRecFile(int panel, int control, platform::Event event, int data);
    int CBF_ButtonStartRecord(int panel, int control, platform::Event event, int data);
    int CBF_ButtonStopRecord(int panel, int control, platform::Event event, int data);
    int CBF_ButtonStartTrigRec(int panel, int control, platform::Event event, int data);
    int CBF_ButtonManualRecord(int panel, int control, platform::Event event, int data);
    int CBF_EditSelectDataRec(int panel, int control, platform::Event event, int data);
    int CBF_EditInterval(int panel, int control, platform::Event event, int data);
    int CBF_RECP(int panel, int control, platform::Event event, int data);

    struct Ids {
        int RECP = 0;
        int ButtonRecorder = 0;
        int DispRecFile = 0, ButtonSelRecFile = 0, EditSelectDataRec = 0;
        int EditInterval = 0, EditRecVal = 0, DispRecordTime = 0;
        int DispRecordTimeDays = 0, DispRecordTimeHours = 0, DispRecordTimeMinutes = 0;
        int DispRecordTimeSeconds = 0;
        int DispRecordedValues = 0, DispRemaining = 0, DispRecordCounter = 0, DispNotWritten = 0;
        int ButtonStartRecord = 0, ButtonStopRecord = 0, ButtonManualRecord = 0;
        int ButtonStartTrigRec = 0, ButtonStopTrigRec = 0;
    };
    const Ids& ids() const { return ids_; }

private:
    bool haveRecordFile();
    bool canStartRun(); // a record file is chosen and nothing but a regular file is there
    bool writeHeader();
    void countNotWritten();
    void showRunResult();
    void startCounting(); // a new run: nothing lost yet
    bool measureOnce();   // one command-5 exchange; false after a timeout
    void waitForInterval();

    platform::Ui& ui_;
    link::Link& link_;
    measure::Measure& measure_;
    Ids ids_;
    QString recordFilePath_;
    QByteArray nativePath_; // the path as the file system takes it, made once per selection
    std::array<char, kLineMax> line_{};
    std::uint32_t linesInRun_ = 0;
};

} // namespace kavex::recorder
