#pragma once

// The work of kavex-cli on one sensor, as a state machine: act() takes the next step (opens,
// writes a request, starts a pause) and never waits; finish() ends the exchange act() began
// once its answer is complete (answerReady()) or its deadline has passed. So the runner drives
// the sessions of several sensors in one thread: every session's answer is taken by its own
// link as it arrives, and the session goes on at once, whatever the others wait for.

#include "cli/CommandLine.h"
#include "cli/MeasurementLine.h"
#include "cli/Runner.h"
#include "cli/SensorList.h"
#include "link/Link.h"
#include "params/ParameterTransfer.h"
#include "platform/io/EventPump.h"
#include "platform/io/SerialPort.h"
#include "platform/io/TcpClient.h"

#include <QString>
#include <QStringList>

namespace kavex::platform {
class Clock;
}

namespace kavex::cli {

class Output;

class Session {
public:
    enum class State {
        Idle,    // act() takes the next step once the clock reaches wakeAt()
        Waiting, // an exchange is under way: finish() ends it
        Done,
    };

    // `file`: the parameter file to send or compare (put, diff); `output`: where get writes
    // (empty: stdout). `prefix`: what goes before each measurement line (the sensor's name
    // with --sensors).
    Session(const Sensor& sensor, const Options& options, QString file, QString output,
            platform::Clock& clock, Output& out, bool lineOfSensors,
            const MeasurementHooks& hooks = {});

    State state() const { return state_; }
    // Idle: when act() has something to do; Waiting: when the answer's time-out ends.
    double wakeAt() const { return wakeAt_; }
    // Waiting: the whole answer is here, so finish() does not wait.
    bool answerReady();
    // One step; true when it did something (false: still waiting for its time).
    bool act();
    // Ends the exchange under way, waiting at most until its deadline.
    void finish();
    // Ends a measurement after the exchange under way (Ctrl-C, stdout closed).
    void stop() { stopping_ = true; }

    const QString& name() const { return sensor_.name; }
    int exitCode() const { return exitCode_; }
    // "ok", "differs" or "failed".
    QString result() const;
    // The status text, the differences or why it failed.
    const QString& detail() const { return detail_; }
    // Lines for stdout or stderr in the single-sensor form: the differences.
    const QStringList& differenceLines() const { return differenceLines_; }
    double seconds() const { return seconds_; }
    QString progressText() const;

private:
    enum class Stage {
        Start,
        Connecting,
        StopPause,
        Status,
        Transfer,
        StorePause,
        Measure,
        MeasurePause,
        Finished
    };
    enum class Purpose { Read, Send, Verify };

    void open();
    void beginStatus();
    void startPlan(Purpose purpose);
    void beginStep();
    void endStep();
    void planDone();
    void beginMeasurement();
    void endMeasurement();
    void afterMeasurement(); // ends measuring or pauses before the next
    void compare(const params::Words& sensor);
    void fail(int code, const QString& why);
    void succeed(const QString& detail = QString());
    void traceRequest();
    void traceAnswer(bool answered);
    QString stepText(const params::TransferStep& step) const;

    Sensor sensor_;
    const Options& options_;
    QString file_;
    QString output_;
    platform::Clock& clock_;
    Output& out_;
    bool lineOfSensors_;
    MeasurementHooks hooks_;

    platform::EventPump pump_;
    platform::SerialPort serial_;
    platform::TcpClient tcp_;
    link::Link link_;

    State state_ = State::Idle;
    Stage stage_ = Stage::Start;
    double wakeAt_ = 0.0;
    double remaining_ = 0.0; // of the answer's time-out when finish() came
    double started_ = 0.0;
    double seconds_ = 0.0;
    int connectHandle_ = 0;
    bool stopping_ = false;

    params::Memory memory_ = params::Memory::Ram;
    params::TransferPlan plan_;
    int stepIndex_ = 0;
    int lastAcknowledgedRow_ = -1; // put: the last teach row the sensor acknowledged
    bool baseAcknowledged_ = false;
    Purpose purpose_ = Purpose::Read;
    params::Words fileWords_{};
    params::Words readWords_{};

    int measurements_ = 0;
    double measureEnd_ = 0.0;
    QByteArray linePrefix_; // before each measurement line with --sensors
    char record_[256];
    char line_[kFormattedLineMax + 512];

    int exitCode_ = 0;
    bool differs_ = false;
    QString detail_;
    QStringList differenceLines_;
};

} // namespace kavex::cli
