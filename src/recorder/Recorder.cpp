// The data recorder: record file, the four recording modes and the RECP controls.
#include "recorder/Recorder.h"

#include "link/Link.h"
#include "measure/Measure.h"
#include "platform/io/Files.h"
#include "platform/ui/Callbacks.h"
#include "platform/ui/Panels.h"
#include "platform/ui/Ui.h"

#include <QFile>

#include <ctime>

namespace kavex::recorder {

using platform::Event;
using platform::Kind;

namespace {

constexpr std::uint16_t kStreamCommand = 50;
// First word an answer must carry; RunTriggeredRecord drops a frame with another value before
// anything is decoded.
constexpr std::uint16_t kAnswerMark = 0x00AA;

const QString kAttention = QStringLiteral("ATTENTION!");

QString makeSureText(int blanks) {
    return QStringLiteral(" Make sure, that the file is not opened by any other program.") +
           QString(blanks, QLatin1Char(' ')) + QStringLiteral("\n Otherwise it can not be saved.");
}

std::tm localNow() {
    const std::time_t t = std::time(nullptr);
    std::tm when{};
    localtime_r(&t, &when);
    return when;
}

} // namespace

// Graph takes the parameter `ui` because it is declared before ui_ in the class and so is
// constructed while ui_ is still unbound.
Recorder::Recorder(platform::Ui& ui, link::Link& link, measure::Measure& measure)
    : Graph(ui), ui_(ui), link_(link), measure_(measure) {}

// Has to run before bindCallbacks and before the operations: until then every id is 0. The
// controls are looked up by name, all on RECP except ButtonRecorder, which sits on MAINP.
void Recorder::attach(const platform::Panels& p) {
    Ids& i = ids_;
    i.RECP = p.RECP;
    i.ButtonRecorder = ui_.control(p.MAINP, "ButtonRecorder", Kind::Button);
    auto rec = [&](const char* name, Kind kind) { return ui_.control(p.RECP, name, kind); };
    i.DispRecFile = rec("DispRecFile", Kind::String);
    i.ButtonSelRecFile = rec("ButtonSelRecFile", Kind::Button);
    i.EditSelectDataRec = rec("EditSelectDataRec", Kind::Ring);
    i.EditInterval = rec("EditInterval", Kind::Numeric);
    i.EditRecVal = rec("EditRecVal", Kind::Numeric);
    i.DispRecordTime = rec("DispRecordTime", Kind::Any);
    i.DispRecordTimeDays = rec("DispRecordTimeDays", Kind::Numeric);
    i.DispRecordTimeHours = rec("DispRecordTimeHours", Kind::Numeric);
    i.DispRecordTimeMinutes = rec("DispRecordTimeMinutes", Kind::Numeric);
    i.DispRecordTimeSeconds = rec("DispRecordTimeSeconds", Kind::Numeric);
    i.DispRecordedValues = rec("DispRecordedValues", Kind::Numeric);
    i.DispRemaining = rec("DispRemaining", Kind::Numeric);
    i.DispRecordCounter = rec("DispRecordCounter", Kind::Numeric);
    i.DispNotWritten = rec("DispNotWritten", Kind::Numeric);
    i.ButtonStartRecord = rec("ButtonStartRecord", Kind::Button);
    i.ButtonStopRecord = rec("ButtonStopRecord", Kind::Button);
    i.ButtonManualRecord = rec("ButtonManualRecord", Kind::Button);
    i.ButtonStartTrigRec = rec("ButtonStartTrigRec", Kind::Button);
    i.ButtonStopTrigRec = rec("ButtonStopTrigRec", Kind::Button);
    Graph.attach(p);
}

void Recorder::bindCallbacks(platform::CallbackTable& table) {
    using Member = int (Recorder::*)(int, int, Event, int);
    // Wraps a member function into the callable form the table takes. The lambda keeps a bare
    // `this`, so the Recorder has to stay at its address for as long as the table can call it.
    auto bind = [this, &table](int control, Member fn) {
        table.setControl(control, [this, fn](int panel, int c, Event e, int d) {
            return (this->*fn)(panel, c, e, d);
        });
    };
    bind(ids_.ButtonRecorder, &Recorder::CBF_ButtonRecorder);
    bind(ids_.ButtonSelRecFile, &Recorder::CBF_ButtonSelRecFile);
    bind(ids_.ButtonStartRecord, &Recorder::CBF_ButtonStartRecord);
    bind(ids_.ButtonStopRecord, &Recorder::CBF_ButtonStopRecord);
    // Both STOP buttons share one handler, since clearing the run flag ends the timed loop and the
    // triggered loop alike.
    bind(ids_.ButtonStopTrigRec, &Recorder::CBF_ButtonStopRecord);
    bind(ids_.ButtonStartTrigRec, &Recorder::CBF_ButtonStartTrigRec);
    bind(ids_.ButtonManualRecord, &Recorder::CBF_ButtonManualRecord);
    bind(ids_.EditSelectDataRec, &Recorder::CBF_EditSelectDataRec);
    bind(ids_.EditInterval, &Recorder::CBF_EditInterval);
    bind(ids_.EditRecVal, &Recorder::CBF_EditInterval);
    table.setPanel(ids_.RECP,
                   [this](int panel, int c, Event e, int d) { return CBF_RECP(panel, c, e, d); });
    Graph.bindCallbacks(table);
}

// The one place that sets the path: it keeps the Qt string, the encoded bytes used for writing and
// the display in step. An empty path means no file, and RecordLine then refuses to write.
void Recorder::SetRecordFilePath(const QString& path) {
    recordFilePath_ = path;
    nativePath_ = QFile::encodeName(path);
    ui_.setText(ids_.DispRecFile, path);
}

// ---- record time and mode ----------------------------------------------------------------

void Recorder::ComputeRecordTime() {
    Interval = static_cast<std::uint16_t>(ui_.intValue(ids_.EditInterval));
    NumberOfValues = static_cast<std::uint16_t>(ui_.intValue(ids_.EditRecVal));
    ui_.setValue(ids_.DispRecordedValues, 0);
    ui_.setValue(ids_.DispRemaining, NumberOfValues);
    // The qualified name picks the free function; the plain name would find this member, which
    // takes no arguments.
    const RecordTime t = recorder::ComputeRecordTime(Interval, NumberOfValues);
    ui_.setValue(ids_.DispRecordTimeDays, t.days);
    ui_.setValue(ids_.DispRecordTimeHours, t.hours);
    ui_.setValue(ids_.DispRecordTimeMinutes, t.minutes);
    ui_.setValue(ids_.DispRecordTimeSeconds, t.seconds);
}

// Each row lists one control and the modes that show it. Reading down column 2, for example,
// manual mode leaves only DispRecordedValues and ButtonManualRecord visible out of these controls.
// A new control that depends on the mode needs a row here.
void Recorder::ApplyModeVisibility(int mode) {
    const Ids& i = ids_;
    struct Row {
        int control;
        bool shown[4]; // in modes 0..3
    };
    const Row rows[] = {
        {i.EditInterval, {true, true, false, false}},
        {i.EditRecVal, {true, false, false, false}},
        {i.DispRecordTime, {true, false, false, false}},
        {i.DispRecordedValues, {true, false, true, false}},
        {i.DispRemaining, {true, false, false, false}},
        {i.DispRecordCounter, {false, true, false, true}},
        {i.ButtonStartRecord, {true, true, false, false}},
        {i.ButtonStopRecord, {true, true, false, false}},
        {i.ButtonManualRecord, {false, false, true, false}},
        {i.ButtonStartTrigRec, {false, false, false, true}},
        {i.ButtonStopTrigRec, {false, false, false, true}},
    };
    // The mode indexes `shown`, so a value outside 0..3 must stop here; the controls then stay as
    // they are.
    if (mode < 0 || mode > 3)
        return;
    for (const Row& r : rows)
        ui_.setVisible(r.control, r.shown[mode]);
}

// ---- record file -------------------------------------------------------------------------

bool Recorder::writeHeader() {
    // The header replaces the old file whole or not at all.
    const platform::FileError e =
        platform::replaceFile(recordFilePath_, QByteArrayView(kHeaderLine, sizeof kHeaderLine - 1));
    if (!e)
        return true;
    // The old content stays, so no lines may go after it: the file is given up.
    const QString path = recordFilePath_;
    // Clears recordFilePath_, which is why the name for the message was copied first.
    SetRecordFilePath(QString());
    ui_.message(kAttention, QStringLiteral(" The record file can not be written: \n %1\n %2. \n"
                                           "The file was not changed. \nRecording will not be "
                                           "done! ")
                                .arg(path, e.text()));
    return false;
}

void Recorder::SelectRecordFile() {
    platform::FileRequest request;
    request.title = QStringLiteral("FILENAME!");
    request.defaultName = QStringLiteral("RecordFile.dat");
    request.filter = QStringLiteral("*.dat");
    request.startDir = recordFilePath_;
    request.allowCancel = true;
    request.allowCreateDir = true;
    const platform::FileSelection chosen = ui_.selectFile(request);
    // Any status but these two is taken as no choice and drops the file chosen earlier as well.
    if (chosen.status != platform::FileSelection::Existing &&
        chosen.status != platform::FileSelection::New) {
        // No file then: later lines are refused rather than written somewhere unexpected.
        SetRecordFilePath(QString());
        ui_.message(kAttention,
                    QStringLiteral("No filename was choosen! \nRecording will not be done! "));
        return;
    }
    // The file is looked up again even when the dialog reports a new one, so that an existing file
    // is not emptied without the question.
    if (chosen.status == platform::FileSelection::Existing || platform::fileExists(chosen.path)) {
        if (!ui_.confirm(kAttention, QStringLiteral("File already exist! \nDo you want to select "
                                                    "existing file?")))
            return; // the previous record file stays the record file
        ui_.message(kAttention, makeSureText(36));
    }
    SetRecordFilePath(chosen.path);
    // The result can be ignored: on failure writeHeader has already cleared the path and told the
    // user.
    writeHeader(); // an existing file loses its content and starts with a fresh header
}

bool Recorder::haveRecordFile() {
    if (!recordFilePath_.isEmpty())
        return true;
    ui_.message(kAttention,
                QStringLiteral("No record file is selected! \nSelect a record file first. "));
    return false;
}

bool Recorder::canStartRun() {
    if (!haveRecordFile())
        return false;
    // A FIFO or a device in place of the file would freeze the run or swallow its lines.
    if (platform::pathKind(nativePath_.constData()) != platform::PathKind::Other)
        return true;
    ui_.message(kAttention, QStringLiteral(" The record file \n %1\n is not a regular file (a "
                                           "FIFO, a device or a folder). \nRecording will not be "
                                           "done! ")
                                .arg(recordFilePath_));
    return false;
}

// Formats measure_.Record as it stands, without measuring, and writes it to the record file. A
// failure is counted and shown here, so callers need the return value only for a message of their
// own.
bool Recorder::RecordLine() {
    const std::tm when = Now ? Now() : localNow();
    const int n = FormatDataLine(line_.data(), kLineMax, when, measure_.Record);
    // The tests run left to right: a line that could not be formatted or has no path never reaches
    // WriteToFile, yet still counts as not written.
    const bool ok = n > 0 && !nativePath_.isEmpty() &&
                    WriteToFile(nativePath_.constData(), line_.data(), n, false);
    if (!ok)
        countNotWritten();
    // The line goes out also when the disk did not take it: the measurement was made.
    if (n > 0 && LineRecorded)
        LineRecorded();
    return ok;
}

void Recorder::countNotWritten() {
    ++LinesNotWritten;
    ui_.setValue(ids_.DispNotWritten, LinesNotWritten);
    ui_.setTextColor(ids_.DispNotWritten, kRed);
}

void Recorder::showRunResult() {
    if (LinesNotWritten == 0) {
        ui_.message(QStringLiteral("INFO!"), QStringLiteral("File has been saved!"));
        return;
    }
    // The path is filled in last; a percent sign followed by a digit in it could otherwise be
    // taken for a placeholder by the next arg call.
    ui_.message(kAttention, QStringLiteral(" %1 of %2 lines could not be written to the file \n "
                                           "%3\n Make sure, that the file is not opened by any "
                                           "other program \n and that the disk is not full. ")
                                .arg(LinesNotWritten)
                                .arg(linesInRun_)
                                .arg(recordFilePath_));
}

// Manual mode has no start button, so selecting that mode calls this in place of a run.
// linesInRun_ is counted up only by the two run loops.
void Recorder::startCounting() {
    LinesNotWritten = 0;
    linesInRun_ = 0;
    ui_.setValue(ids_.DispNotWritten, 0);
    ui_.setTextColor(ids_.DispNotWritten, 0x000000);
}

// ---- timed run ---------------------------------------------------------------------------

bool Recorder::measureOnce() {
    // After a timeout the charts and displays stay untouched, while the timed loop still writes
    // its line; the file can therefore hold more lines than the charts have points.
    if (!measure_.FetchMeasurement())
        return false;
    Graph.AddPoint(measure_.Record);
    measure_.UpdateLiveDisplays();
    measure_.UpdateSignalChart();
    return true;
}

// The interval is measured from CycleStart, so the time spent on measuring and writing is part of
// it: with an interval of 10 and 3 already used, the first wait is given 7.
void Recorder::waitForInterval() {
    // Blocks on events until the cycle's interval is over; STOP ends the wait at once.
    platform::Clock& clock = ui_.clock();
    const double interval = Interval;
    // Without this the value left by the previous cycle could skip the loop. Starting at 0, a
    // non-zero interval gets at least one pass, so events are handled even when the cycle has
    // already overrun.
    ElapsedTime = 0.0;
    while (interval > ElapsedTime) {
        ElapsedTime = clock.now() - CycleStart;
        const double remaining = interval - ElapsedTime;
        // If an event ends the wait early, the next pass recomputes what is left. Once the time is
        // up or the flag is cleared, pending events are handled without a timed wait.
        if (remaining > 0.0 && link_.RunFlag != 0)
            ui_.waitEvents(remaining);
        else
            ui_.processEvents();
        if (link_.RunFlag == 0)
            break;
    }
}

// Runs the whole recording inside the button's callback. The STOP handler gets its turn through
// the event handling in waitForInterval and only clears RunFlag; the loop then ends and the
// cleanup below it follows.
void Recorder::RunTimedRecord() {
    // BusyLock may be unset, and calling an empty std::function throws. Each way out after
    // BusyLock(1) has to give the lock back.
    if (BusyLock)
        BusyLock(1);
    Graph.Reset(measure_.Record);
    if (!canStartRun() ||
        !ui_.confirm(kAttention,
                     QStringLiteral("Are you sure, that you have selected the right file name?"))) {
        if (BusyLock)
            BusyLock(0);
        return;
    }
    ui_.message(kAttention, makeSureText(36));
    ui_.setButtonColor(ids_.ButtonStartRecord, kRed);
    // The run's inputs stay as they were when it started.
    ui_.setDimmed(ids_.EditInterval, true);
    ui_.setDimmed(ids_.EditRecVal, true);

    link_.RunFlag = 1;
    RecordedCount = 0;
    ComputeRecordTime();
    OpenEndedCounter = 0.0;
    startCounting();
    platform::Clock& clock = ui_.clock();
    while (link_.RunFlag != 0) {
        CycleStart = clock.now();
        measureOnce();
        // After a timeout too: the line keeps the last good measurement.
        ++linesInRun_;
        RecordLine();
        if (ui_.intValue(ids_.EditSelectDataRec) == TimedValues) {
            // Lines that were not written count here too: with NumberOfValues 3 the third cycle
            // clears the flag, whatever the disk took.
            ++RecordedCount;
            ui_.setValue(ids_.DispRecordedValues, RecordedCount);
            ui_.setValue(ids_.DispRemaining, NumberOfValues - RecordedCount);
            if (RecordedCount == NumberOfValues)
                link_.RunFlag = 0;
        } else {
            OpenEndedCounter += 1.0;
            ui_.setValue(ids_.DispRecordCounter, OpenEndedCounter);
        }
        // After the last value the flag is already 0, so this returns without waiting out the
        // interval.
        waitForInterval();
    }
    showRunResult();
    ui_.setDimmed(ids_.EditInterval, false);
    ui_.setDimmed(ids_.EditRecVal, false);
    ui_.setButtonColor(ids_.ButtonStartRecord, kGrey);
    if (BusyLock)
        BusyLock(0);
}

// ---- triggered run -----------------------------------------------------------------------

void Recorder::RunTriggeredRecord() {
    // Refusals come before BusyLock(1), so this return has no lock to give back.
    if (!canStartRun() ||
        !ui_.confirm(kAttention,
                     QStringLiteral("Are you sure, that you have selected the right file name?")))
        return;
    if (BusyLock)
        BusyLock(1);
    ui_.message(kAttention, makeSureText(42));
    ui_.setButtonColor(ids_.ButtonStartTrigRec, kRed);

    // The start command goes out only after the question is answered; once the loop below has
    // ended, StopStreaming is its counterpart.
    link_.CurrentCommand = kStreamCommand;
    link_.BuildFrame(link_.CurrentCommand, 1, 0, 0);
    link_.SendFrame();
    OpenEndedCounter = 0.0;
    startCounting();
    link_.RunFlag = 1;
    while (link_.RunFlag != 0) {
        link_.ReceiveStreamedFrame();
        if (link_.BytesMissing != 0)
            continue; // short, overlong, or the wait was stopped
        // Fills MeasurementWords from the received bytes, so it has to precede both the mark test
        // and the decoding.
        link_.AnswerToMeasurementWords();
        if (link_.MeasurementWords[0] != kAnswerMark)
            continue;
        // The order matters from here: decoding brings measure_.Record up to date, which the
        // charts and the line in the file then read.
        measure_.DecodeMeasurement();
        Graph.AddPoint(measure_.Record);
        measure_.UpdateLiveDisplays();
        measure_.UpdateSignalChart();
        ++linesInRun_;
        RecordLine();
        OpenEndedCounter += 1.0;
        ui_.setValue(ids_.DispRecordCounter, OpenEndedCounter);
    }
    link_.StopStreaming();
    showRunResult();
    ui_.setButtonColor(ids_.ButtonStartTrigRec, kGrey);
    if (BusyLock)
        BusyLock(0);
}

// ---- manual recording --------------------------------------------------------------------

void Recorder::RecordManually() {
    // Records the measurement already held in measure_.Record; pressing the button does not start
    // a new exchange with the link.
    if (!haveRecordFile())
        return;
    // Keeps a second press out while this one is being handled.
    ui_.setDimmed(ids_.ButtonManualRecord, true);
    Graph.AddPoint(measure_.Record);
    const bool written = RecordLine();
    ++RecordedCount;
    ui_.setValue(ids_.DispRecordedValues, RecordedCount);
    ui_.setDimmed(ids_.ButtonManualRecord, false);
    if (!written)
        ui_.message(kAttention, QStringLiteral(" The line could not be written to the file \n %1\n "
                                               "Make sure, that the file is not opened by any "
                                               "other program \n and that the disk is not full. ")
                                    .arg(recordFilePath_));
}

// ---- callbacks ---------------------------------------------------------------------------

int Recorder::CBF_ButtonRecorder(int, int, Event event, int) {
    if (event != Event::Commit)
        return 0;
    const int mode = ui_.intValue(ids_.EditSelectDataRec);
    ApplyModeVisibility(mode);
    if (mode == TimedValues)
        ComputeRecordTime();
    if (ShowChildPanel)
        ShowChildPanel(5, 1);
    return 0;
}

int Recorder::CBF_ButtonSelRecFile(int, int, Event event, int) {
    if (event == Event::Commit)
        SelectRecordFile();
    return 0;
}

int Recorder::CBF_ButtonStartRecord(int, int, Event event, int) {
    if (event == Event::Commit)
        RunTimedRecord();
    return 0;
}

int Recorder::CBF_ButtonStopRecord(int, int, Event event, int) {
    if (event == Event::Commit)
        link_.RunFlag = 0;
    return 0;
}

int Recorder::CBF_ButtonStartTrigRec(int, int, Event event, int) {
    if (event == Event::Commit)
        RunTriggeredRecord();
    return 0;
}

int Recorder::CBF_ButtonManualRecord(int, int, Event event, int) {
    if (event == Event::Commit)
        RecordManually();
    return 0;
}

int Recorder::CBF_EditSelectDataRec(int, int, Event event, int) {
    if (event != Event::Commit)
        return 0;
    // A run belongs to the mode it was started in, so changing the mode ends it at the next test
    // of the flag.
    link_.RunFlag = 0;
    const int mode = ui_.intValue(ids_.EditSelectDataRec);
    if (mode == Manual) {
        RecordedCount = 0;
        ui_.setValue(ids_.DispRecordedValues, 0);
        startCounting();
    }
    if (mode == TimedValues)
        ComputeRecordTime();
    ApplyModeVisibility(mode);
    Graph.Reset(measure_.Record);
    return 0;
}

int Recorder::CBF_EditInterval(int, int, Event event, int) {
    if (event == Event::Commit)
        ComputeRecordTime();
    return 0;
}

// Reacts to Close, not Commit: the event comes from the panel itself and not from a control on it.
int Recorder::CBF_RECP(int, int, Event event, int) {
    if (event == Event::Close)
        link_.StopStreaming();
    return 0;
}

} // namespace kavex::recorder
