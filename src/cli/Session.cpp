/*
 * Runs one command on one sensor as a chain of stages, so that one thread can drive many sensors.
 * act() begins whatever is due while the session is idle; sending a request that needs an answer
 * makes it Waiting, and finish() takes that answer or its time-out and chooses the next stage. The
 * path goes from opening the link through a stop request and the status to a plan of transfers or
 * to repeated measurements. wakeAt_ holds the end of the current pause, connect or answer time.
 * fail(), succeed() and compare() set the Done state and close the link.
 */
#include "cli/Session.h"

#include "cli/ExitCodes.h"
#include "cli/Output.h"
#include "link/SensorStatus.h"
#include "measure/Measure.h"
#include "params/ParameterNames.h"
#include "platform/io/Clock.h"
#include "recorder/RecordFile.h"

#include <QFileInfo>

#include <algorithm>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

namespace kavex::cli {

namespace {

// The length shown in the trace for both directions, and the number of bytes a serial answer must
// reach before it counts as there.
constexpr int kFrame = link::Link::kFrameBytes;

// Puts the command number of a request into words for the trace. The index is used by the two row
// commands and ignored otherwise; an unlisted number is shown as it is.
QString requestName(std::uint16_t command, std::uint16_t index) {
    switch (command) {
    case 1:
        return QStringLiteral("write base words");
    case 2:
        return QStringLiteral("write row %1").arg(index);
    case 3:
        return QStringLiteral("read base words");
    case 4:
        return QStringLiteral("read row %1").arg(index);
    case 5:
        return QStringLiteral("measurement");
    case 6:
        return QStringLiteral("store EEPROM");
    case 7:
        return QStringLiteral("status");
    case 8:
        return QStringLiteral("load EEPROM");
    case 50:
        return QStringLiteral("stop sending");
    default:
        return QStringLiteral("command %1").arg(command);
    }
}

QString memoryName(params::Memory m) {
    return m == params::Memory::Eeprom ? QStringLiteral("EEPROM") : QStringLiteral("RAM");
}

// Why a serial device cannot be opened, as the operator can act on it.
QString serialOpenFailure(const QString& device, int code) {
    // The order of the tests matters: the port's own code tells a missing device, then the file
    // system tells a wrong kind of file or missing rights, and what is left is judged by the code
    // again. A regular file given as the device is thus named as such rather than called busy.
    if (code == platform::SerialPort::NoSerialPortFound)
        return QStringLiteral("serial device %1 does not exist").arg(device);
    const QByteArray path = QFile::encodeName(device);
    struct stat st {};
    if (::stat(path.constData(), &st) == 0 && !S_ISCHR(st.st_mode))
        return QStringLiteral("%1 is not a serial device").arg(device);
    // Other reasons for access() to fail do not mean missing rights, so they fall through to the
    // tests of the code below.
    if (::access(path.constData(), R_OK | W_OK) != 0 && errno == EACCES)
        return QStringLiteral("no permission to open serial device %1 (is the user in the "
                              "dialout group?)")
            .arg(device);
    if (code == platform::SerialPort::CannotOpenPort)
        return QStringLiteral("serial device %1 is busy (in use by another program)").arg(device);
    return QStringLiteral("serial device %1 cannot be opened as a serial port").arg(device);
}

// Takes the negative codes from the start of a connect, from polling it and from giving it up, so
// the three places report alike.
QString tcpConnectFailure(const Target& t, int code) {
    switch (code) {
    case platform::TcpClient::UnableToEstablishConnection:
        return QStringLiteral("unknown host %1").arg(t.host);
    case platform::TcpClient::FailedToConnect:
        return QStringLiteral("%1: connection refused or host unreachable").arg(t.describe());
    case platform::TcpClient::TimeOutError:
        return QStringLiteral("%1: no connection within %2 s")
            .arg(t.describe())
            .arg(link::kTcpConnectTimeoutMs / 1000);
    case platform::TcpClient::InvalidParameter:
        return QStringLiteral("%1: not a usable address").arg(t.describe());
    default:
        return QStringLiteral("%1: cannot connect").arg(t.describe());
    }
}

// The directory a file is written into must exist and be writable before the sensor is
// asked for anything.
QString unwritable(const QString& path) {
    const QFileInfo f(path);
    if (f.isDir())
        return QStringLiteral("%1 is a directory").arg(path);
    // absolutePath() gives the directory part, so a plain name such as a.ini is checked against
    // the working directory. The file itself need not exist yet.
    const QFileInfo dir(f.absolutePath());
    if (!dir.isDir())
        return QStringLiteral("directory %1 does not exist").arg(dir.filePath());
    if (::access(QFile::encodeName(dir.filePath()).constData(), W_OK) != 0)
        return QStringLiteral("directory %1 cannot be written: %2")
            .arg(dir.filePath(), QString::fromLocal8Bit(std::strerror(errno)));
    return QString();
}

} // namespace

// Opens nothing: the serial port gets its device name in open(), and link_ is tied to the pump,
// the port and the TCP client of this session, so sessions share no link.
Session::Session(const Sensor& sensor, const Options& options, QString file, QString output,
                 platform::Clock& clock, Output& out, bool lineOfSensors,
                 const MeasurementHooks& hooks)
    : sensor_(sensor), options_(options), file_(std::move(file)), output_(std::move(output)),
      clock_(clock), out_(out), lineOfSensors_(lineOfSensors), hooks_(hooks), pump_(clock),
      serial_(QString()), link_(pump_, serial_, tcp_) {
    memory_ = options.eeprom ? params::Memory::Eeprom : params::Memory::Ram;
    // Made once: a measurement line allocates nothing. A name holds no control characters
    // and at most 251 bytes; quotes and backslashes are escaped for JSON and CSV.
    const QByteArray name = sensor_.name.toUtf8();
    // The prefix ends where the formatted line goes on. For the name a"b it is a"b and a tab in
    // Tsv, "a""b", in Csv and {"sensor":"a\"b", in Jsonl.
    switch (options.format) {
    case LineFormat::Tsv:
        linePrefix_ = name + '\t';
        break;
    case LineFormat::Csv:
        linePrefix_ = '"' + QByteArray(name).replace("\"", "\"\"") + "\",";
        break;
    case LineFormat::Jsonl:
        // Backslashes are doubled before quotes are escaped; the other way round would double the
        // backslashes just added.
        linePrefix_ =
            "{\"sensor\":\"" + QByteArray(name).replace("\\", "\\\\").replace("\"", "\\\"") + "\",";
        break;
    }
}

QString Session::result() const {
    if (exitCode_ == kExitSuccess)
        return QStringLiteral("ok");
    if (exitCode_ == kExitDifferences)
        return QStringLiteral("differs");
    return QStringLiteral("failed");
}

QString Session::progressText() const {
    switch (stage_) {
    case Stage::Start:
    case Stage::Connecting:
        return QStringLiteral("connecting");
    case Stage::StopPause:
    case Stage::Status:
        return QStringLiteral("status");
    case Stage::Transfer:
    case Stage::StorePause:
        // stepIndex_ stays within the plan here: endStep() does not advance it for a store step,
        // and once the last step is done planDone() ends the session or starts a new plan at 0.
        return stepText(plan_.steps[static_cast<std::size_t>(stepIndex_)]);
    case Stage::Measure:
    case Stage::MeasurePause:
        return QStringLiteral("%1 measurements").arg(measurements_);
    case Stage::Finished:
        return result();
    }
    return QString();
}

// Serves both the progress display and the time-out message. Rows are counted from 0 in the plan
// and shown from 1, so row 0 reads as row 1; step kinds not named in the switch are taken as row
// transfers.
QString Session::stepText(const params::TransferStep& step) const {
    const QString where = memoryName(memory_);
    const QString verb = purpose_ == Purpose::Send     ? QStringLiteral("SEND to %1").arg(where)
                         : purpose_ == Purpose::Verify ? QStringLiteral("VERIFY %1").arg(where)
                                                       : QStringLiteral("GET from %1").arg(where);
    switch (step.kind) {
    case params::TransferStep::LoadEeprom:
        return verb + QStringLiteral(": loading");
    case params::TransferStep::StoreEeprom:
        return verb + QStringLiteral(": storing");
    case params::TransferStep::ReadBase:
    case params::TransferStep::WriteBase:
        return verb + QStringLiteral(": base parameters");
    default:
        return verb + QStringLiteral(": row %1 of %2").arg(step.row + 1).arg(params::kVectors);
    }
}

// Takes at most one step and returns whether it did. False tells the runner that it may sleep,
// until wakeAt_ if the session is still in a pause or a connect.
bool Session::act() {
    if (state_ != State::Idle)
        return false;
    const double now = clock_.now();
    switch (stage_) {
    case Stage::Start:
        // Set before open(), so that a failure there still gives a sensible duration.
        started_ = now;
        open();
        return true;
    case Stage::Connecting: {
        // 0 means still connecting, a negative value an error, and anything above is the handle of
        // the connection.
        int r = tcp_.connectProgress(connectHandle_);
        if (r == 0 && now < wakeAt_)
            return false;
        // Time is up. The result of giving up is judged by the same rule: negative fails, anything
        // else goes on as the handle.
        if (r == 0)
            r = tcp_.giveUpConnect(connectHandle_);
        if (r < 0) {
            fail(kExitUnreachable, tcpConnectFailure(sensor_.target, r));
            return true;
        }
        // The link needs its handle before StopSensorSending can use it; until now the handle was
        // known as connectHandle_ alone.
        link_.TcpHandle = r;
        link_.TcpConnected = 1;
        link::StopSensorSending(link_);
        traceRequest();
        stage_ = Stage::StopPause;
        // The status is asked for after this pause, counted from the end of sending, as on the
        // serial path in open().
        wakeAt_ = clock_.now() + link::kStatusPause;
        return true;
    }
    case Stage::StopPause:
        if (now < wakeAt_)
            return false;
        beginStatus();
        return true;
    case Stage::Transfer:
        beginStep();
        return true;
    case Stage::StorePause:
        if (now < wakeAt_)
            return false;
        planDone();
        return true;
    case Stage::Measure:
    case Stage::MeasurePause:
        // Tested before the pause, so an interrupted session does not wait out the time to the
        // next measurement.
        if (stopping_) {
            succeed();
            return true;
        }
        if (now < wakeAt_)
            return false;
        beginMeasurement();
        return true;
    case Stage::Status:
    case Stage::Finished:
        return false;
    }
    return false;
}

// What can fail without the sensor comes first: reading the parameter file, then looking at the
// output place. On such a failure the session ends with no link opened.
void Session::open() {
    if (options_.command == Command::Put || options_.command == Command::Diff) {
        // The file is checked first: a damaged one sends nothing.
        const params::FileResult r = params::ReadParameterFile(file_, fileWords_);
        if (r.status != params::FileResult::Ok) {
            // simplified() turns line breaks and runs of blanks into single spaces, which keeps
            // the detail on one line.
            fail(kExitFileError, r.describe(file_).simplified());
            return;
        }
    }
    // An empty output name means stdout, which has no directory to check.
    if (options_.command == Command::Get && !output_.isEmpty()) {
        const QString why = unwritable(output_);
        if (!why.isEmpty()) {
            fail(kExitFileError, QStringLiteral("%1 cannot be written: %2").arg(output_, why));
            return;
        }
    }
    const Target& t = sensor_.target;
    if (t.kind == Target::Serial) {
        // 0 stands for serial and 1 for TCP; answerReady() and finish() choose by it how an answer
        // or a lost connection is recognised.
        link_.LinkProtocol = 0;
        const int r = serial_.openDevice(t.device, t.baud, link::Link::kBufferSize);
        if (r < 0) {
            fail(kExitUnreachable, serialOpenFailure(t.device, r));
            return;
        }
        // The port can be set up once it is open, and must be before the first bytes go out. No
        // answer to the stop request is awaited, so the session stays idle and just pauses.
        link::SetUpOpenedPort(serial_);
        link::StopSensorSending(link_);
        traceRequest();
        stage_ = Stage::StopPause;
        wakeAt_ = clock_.now() + link::kStatusPause;
        return;
    }
    link_.LinkProtocol = 1;
    // Returns before the connection stands; act() polls it from the Connecting stage. The callback
    // keeps this session's address, so a session must not be moved or destroyed while its client
    // can still call back. The runner holds sessions by pointer, which keeps the address fixed
    // when its vector changes.
    const int h = tcp_.startConnect(
        t.host, t.port,
        [this](int handle, int event, int error, void* data) {
            return link_.TcpClientCallback(handle, event, error, data);
        },
        nullptr);
    if (h < 0) {
        fail(kExitUnreachable, tcpConnectFailure(t, h));
        return;
    }
    connectHandle_ = h;
    stage_ = Stage::Connecting;
    // The connect's deadline, in seconds like the clock. The state stays Idle, so the runner goes
    // on calling act() to look at the connect.
    wakeAt_ = clock_.now() + link::kTcpConnectTimeoutMs / 1000.0;
}

void Session::beginStatus() {
    link::BeginStatusRead(link_);
    traceRequest();
    stage_ = Stage::Status;
    // From here wakeAt_ means the latest time for the answer, and the runner calls finish()
    // instead of act().
    state_ = State::Waiting;
    wakeAt_ = clock_.now() + link::StatusTimeout(link_);
}

bool Session::answerReady() {
    if (state_ != State::Waiting)
        return false;
    // For TCP the callback takes the bytes in and BytesMissing tells how many are still to come. A
    // closed handle counts as ready too, so that the loss is dealt with now and not after the
    // time-out. A serial answer is left in the port's queue until a whole frame is there.
    if (link_.LinkProtocol == 1)
        return link_.BytesMissing <= 0 || link_.TcpHandle <= 0;
    return serial_.inputQueueLength(kFrame) >= kFrame;
}

void Session::finish() {
    if (state_ != State::Waiting)
        return;
    // Back to Idle before the stage is handled; the branches below then either leave it idle for
    // the next step or end the session.
    state_ = State::Idle;
    // What is left of the answer's time-out: the runner may have waited for others meanwhile.
    remaining_ = std::max(0.0, wakeAt_ - clock_.now());
    // A closed connection brings nothing more.
    if (link_.LinkProtocol == 1 && link_.TcpHandle <= 0)
        remaining_ = 0.0;
    // The deadline has been used above. Zero lies in the past, so a next step without a pause is
    // due at once.
    wakeAt_ = 0.0;
    switch (stage_) {
    case Stage::Status: {
        QString text;
        const bool answered = link::EndStatusRead(link_, text, remaining_);
        traceAnswer(answered);
        if (!answered) {
            fail(kExitUnreachable, QStringLiteral("%1: no answer to the status request (timed out)")
                                       .arg(sensor_.target.describe()));
            return;
        }
        // Kept as the detail for any command; a later ending with a text of its own replaces it.
        detail_ = text;
        if (hooks_.status)
            hooks_.status(text);
        switch (options_.command) {
        case Command::Status:
            succeed(text);
            return;
        case Command::Get:
        // Both read the sensor's set; planDone() decides later whether it is stored or compared
        // with the file.
        case Command::Diff:
            startPlan(Purpose::Read);
            return;
        case Command::Put:
            // A dry run reads and compares, so it writes nothing to the sensor.
            startPlan(options_.dryRun ? Purpose::Read : Purpose::Send);
            return;
        case Command::Measure:
        case Command::Publish:
            stage_ = Stage::Measure;
            wakeAt_ = 0.0;
            // The time limit starts after the status, so connecting does not use it up. 0 means no
            // limit, which afterMeasurement() tests for.
            measureEnd_ = options_.seconds > 0.0 ? clock_.now() + options_.seconds : 0.0;
            return;
        }
        return;
    }
    case Stage::Transfer:
        endStep();
        return;
    case Stage::Measure:
        endMeasurement();
        return;
    default:
        return;
    }
}

// Verifying uses the same plan as reading. The words to send are placed in the link before the
// first request is built from them, and readWords_ is cleared so that a comparison cannot see
// words of an earlier read.
void Session::startPlan(Purpose purpose) {
    purpose_ = purpose;
    plan_ = purpose == Purpose::Send ? params::SendPlan(memory_) : params::GetPlan(memory_);
    stepIndex_ = 0;
    if (purpose == Purpose::Send)
        link_.ParameterWords = fileWords_;
    readWords_ = params::Words{};
    stage_ = Stage::Transfer;
}

void Session::beginStep() {
    const params::TransferStep& step = plan_.steps[static_cast<std::size_t>(stepIndex_)];
    // The request has to be built before the exchange begins, and the trace comes last because it
    // reads the command and index out of the sent frame.
    params::BuildRequest(link_, step);
    link_.BeginExchange();
    traceRequest();
    state_ = State::Waiting;
    wakeAt_ = clock_.now() + link::Link::AnswerTimeout;
}

// Takes the answer to the current step and either advances the plan or ends the session: a step
// without a valid answer is not repeated.
void Session::endStep() {
    const params::TransferStep& step = plan_.steps[static_cast<std::size_t>(stepIndex_)];
    bool ok = false;
    if (step.isRead()) {
        link_.EndDataExchange(remaining_);
        // A complete frame is not enough: TakeAnswer() must also accept it for this step, and it
        // is what fills readWords_.
        ok = link_.BytesMissing == 0 && params::TakeAnswer(link_, step, readWords_);
    } else {
        link_.EndAckExchange(step.ackWords(), remaining_);
        ok = link_.AckFlag == 1;
    }
    traceAnswer(link_.BytesMissing == 0);
    if (!ok) {
        QString why = QStringLiteral("%1: no valid answer to \"%2\" (timed out)")
                          .arg(sensor_.target.describe(), stepText(step));
        // A broken send leaves the sensor partly changed, so the message says how far it got. With
        // lastAcknowledgedRow_ at 4 it names teach row 4 and calls it row 5 of the total. Reading
        // and verifying add nothing here.
        if (purpose_ == Purpose::Send) {
            if (lastAcknowledgedRow_ >= 0)
                why += QStringLiteral("; teach row %1 (row %2 of %3) was the last acknowledged")
                           .arg(lastAcknowledgedRow_)
                           .arg(lastAcknowledgedRow_ + 1)
                           .arg(params::kVectors);
            else if (baseAcknowledged_)
                why += QStringLiteral("; the base words were acknowledged, no row");
            else
                why += QStringLiteral("; nothing was acknowledged");
            why += memory_ == params::Memory::Eeprom
                       ? QStringLiteral("; the sensor may now hold a mixed set (in its RAM, and "
                                        "in its EEPROM if storing was under way)")
                       : QStringLiteral("; the sensor's RAM may now hold a mixed set");
        }
        fail(kExitUnreachable, why);
        return;
    }
    // Recorded after the acknowledgement, so a later failure does not claim a step that was merely
    // sent.
    if (purpose_ == Purpose::Send) {
        if (step.kind == params::TransferStep::WriteBase)
            baseAcknowledged_ = true;
        if (step.kind == params::TransferStep::WriteRow)
            lastAcknowledgedRow_ = step.row;
    }
    // The index is not advanced, and after the pause planDone() follows directly. A store step
    // must therefore be the last one of its plan; steps after it would be skipped.
    if (step.kind == params::TransferStep::StoreEeprom) {
        // The sensor writes its EEPROM now and answers nothing meanwhile.
        stage_ = Stage::StorePause;
        wakeAt_ = clock_.now() + params::kEepromStoreWait;
        return;
    }
    // With steps left the session stays idle in the Transfer stage, and the next act() sends the
    // following one.
    if (++stepIndex_ < plan_.count)
        return;
    planDone();
}

void Session::planDone() {
    stage_ = Stage::Transfer;
    switch (purpose_) {
    case Purpose::Send:
        // Reads the set back over the same link. planDone() is then reached a second time with the
        // purpose Verify and goes on to compare().
        if (options_.verify) {
            startPlan(Purpose::Verify);
            return;
        }
        succeed(QStringLiteral("sent to the %1").arg(memoryName(memory_)));
        return;
    case Purpose::Verify:
    case Purpose::Read:
        break;
    }
    // A Get has no file to compare with: its words go out as a parameter file, to stdout or to the
    // named file.
    if (options_.command == Command::Get) {
        if (output_.isEmpty()) {
            params::ParameterFileText text;
            const int n = params::FormatParameterFile(readWords_, text);
            if (!out_.write(text.data(), n)) {
                fail(kExitFileError, QStringLiteral("stdout cannot be written"));
                return;
            }
            succeed();
            return;
        }
        const params::FileResult r = params::WriteParameterFile(output_, readWords_);
        if (r.status != params::FileResult::Ok) {
            fail(kExitFileError, r.describe(output_).simplified());
            return;
        }
        succeed(QStringLiteral("written to %1").arg(output_));
        return;
    }
    // Diff, a dry run of Put and a verification arrive here, all with the file's words in
    // fileWords_.
    compare(readWords_);
}

// The file stands on the left and the sensor on the right. A word that is 3 in the file and 5 in
// the sensor gives a tab-separated line for a single target and the short form "3 -> 5" after its
// name for the detail.
void Session::compare(const params::Words& sensor) {
    const QList<params::Difference> diffs = params::Differences(fileWords_, sensor);
    QStringList brief;
    for (const params::Difference& d : diffs) {
        differenceLines_ << d.name + QLatin1Char('\t') + d.left + QLatin1Char('\t') + d.right;
        brief << QStringLiteral("%1 %2 -> %3").arg(d.name, d.left, d.right);
    }
    if (diffs.isEmpty()) {
        succeed(purpose_ == Purpose::Verify ? QStringLiteral("sent and verified")
                                            : QStringLiteral("equal"));
        return;
    }
    // The part before the first colon must stay a complete statement, because the runner cuts the
    // detail there when a verification fails.
    const QString head = purpose_ == Purpose::Verify
                             ? QStringLiteral("verification found %1 word(s) the sensor does "
                                              "not hold: ")
                                   .arg(diffs.size())
                             : QStringLiteral("%1 difference(s): ").arg(diffs.size());
    // Differences are neither a success nor a failure, so this third ending sets its own code and
    // closes the link here.
    exitCode_ = kExitDifferences;
    detail_ = head + brief.join(QStringLiteral("; "));
    seconds_ = clock_.now() - started_;
    stage_ = Stage::Finished;
    state_ = State::Done;
    tcp_.disconnect(link_.TcpHandle);
    serial_.close();
}

// A measurement is one request with the index and the other arguments at 0. The stage is set again
// because the session may come from MeasurePause, which finish() does not handle.
void Session::beginMeasurement() {
    link_.CurrentCommand = measure::kMeasureCommand;
    link_.BuildFrame(link_.CurrentCommand, 0, 0, 0);
    link_.BeginExchange();
    traceRequest();
    stage_ = Stage::Measure;
    state_ = State::Waiting;
    wakeAt_ = clock_.now() + link::Link::AnswerTimeout;
}

void Session::endMeasurement() {
    link_.EndDataExchange(remaining_);
    traceAnswer(link_.BytesMissing == 0);
    if (link_.BytesMissing != 0) {
        fail(kExitUnreachable, QStringLiteral("%1: no answer to a measurement (timed out) after "
                                              "%2 measurement(s)")
                                   .arg(sensor_.target.describe())
                                   .arg(measurements_));
        return;
    }
    // The order is fixed: the answer is first turned into words in the link, and the record is
    // decoded from those.
    link_.AnswerToMeasurementWords();
    measure::MeasurementRecord record;
    measure::DecodeMeasurement(link_.MeasurementWords, record);
    // Called before any line is formatted, so the hook gets the record whether or not output
    // follows.
    if (hooks_.measured)
        hooks_.measured(record);
    if (options_.command == Command::Publish) {
        // Published through the hook; stdout stays empty.
        ++measurements_;
        afterMeasurement();
        return;
    }
    // The time in the line is this computer's local time after the answer was taken, not a time
    // sent by the sensor.
    const std::time_t t = std::time(nullptr);
    std::tm when{};
    localtime_r(&t, &when);
    const int n = recorder::FormatDataLine(record_, sizeof record_, when, record);
    // A line is written whole: the name first (with --sensors), then the formatted columns.
    int len = 0;
    if (lineOfSensors_) {
        len = static_cast<int>(linePrefix_.size());
        std::memcpy(line_, linePrefix_.constData(), static_cast<std::size_t>(len));
    }
    // A record that could not be formatted is passed on as -1 without trying the second format.
    // The room left in line_ is what the prefix has not used.
    int m = n < 0 ? -1
                  : FormatMeasurementLine(options_.format, record_, n, line_ + len,
                                          static_cast<int>(sizeof line_) - len);
    // With the prefix {"sensor":"press-1", and the line {"a":1} of 7 characters, the 6 after the
    // brace move one place to the left and m becomes 6. Source and target overlap, hence memmove.
    if (m > 0 && lineOfSensors_ && options_.format == LineFormat::Jsonl) {
        // The line's own opening brace gives way to the one before the name.
        std::memmove(line_ + len, line_ + len + 1, static_cast<std::size_t>(m - 1));
        --m;
    }
    // Checked before the write, so a prefix without its measurement is not put out.
    if (m < 0) {
        fail(kExitUnreachable, QStringLiteral("%1: a measurement that makes no record line")
                                   .arg(sensor_.target.describe()));
        return;
    }
    // A failed write sets stopping_, and afterMeasurement() then ends the session instead of
    // asking for another measurement.
    if (!out_.write(line_, len + m)) {
        stopping_ = true;
    }
    ++measurements_;
    afterMeasurement();
}

// Decides between another pass and the end. A count of 0 means no limit. The limits are looked at
// between measurements, so one already begun is completed even when the time runs out during it.
void Session::afterMeasurement() {
    const double now = clock_.now();
    if ((options_.count > 0 && measurements_ >= options_.count) ||
        (measureEnd_ > 0.0 && now >= measureEnd_) || stopping_) {
        succeed(QStringLiteral("%1 measurement(s)").arg(measurements_));
        return;
    }
    stage_ = Stage::MeasurePause;
    wakeAt_ = now + measure::kPassPause;
}

// Ends the session from any stage. The detail becomes the error text, and the runner finds the
// Done state and drops the session from its active list.
void Session::fail(int code, const QString& why) {
    exitCode_ = code;
    detail_ = why;
    seconds_ = clock_.now() - started_;
    stage_ = Stage::Finished;
    state_ = State::Done;
    tcp_.disconnect(link_.TcpHandle);
    // A connect that has not finished has its handle in connectHandle_ alone, and closing the
    // link's handle would leave it open. The comparison avoids closing the same connection twice.
    if (connectHandle_ > 0 && link_.TcpHandle != connectHandle_)
        tcp_.disconnect(connectHandle_);
    serial_.close();
}

void Session::succeed(const QString& detail) {
    exitCode_ = kExitSuccess;
    // An empty text leaves the detail as it is, which since the status answer is the sensor's
    // status text.
    if (!detail.isEmpty())
        detail_ = detail;
    seconds_ = clock_.now() - started_;
    stage_ = Stage::Finished;
    state_ = State::Done;
    tcp_.disconnect(link_.TcpHandle);
    serial_.close();
}

void Session::traceRequest() {
    // Leaves before any text is built, so without the trace a request costs nothing more.
    if (!out_.verbose())
        return;
    // Both numbers stand in the frame with the high byte first: bytes 0 and 4 followed by 0 and 12
    // are command 4 with index 12, shown as "read row 12".
    const std::uint16_t cmd =
        static_cast<std::uint16_t>(link_.TxBuffer[2] << 8 | link_.TxBuffer[3]);
    const std::uint16_t idx =
        static_cast<std::uint16_t>(link_.TxBuffer[4] << 8 | link_.TxBuffer[5]);
    out_.trace(sensor_.name, '>', requestName(cmd, idx), link_.TxBuffer.data(), kFrame);
}

void Session::traceAnswer(bool answered) {
    if (!out_.verbose())
        return;
    // A null pointer tells the trace that no answer came; the receive buffer could still hold
    // bytes of an earlier one.
    out_.trace(sensor_.name, '<', QString(), answered ? link_.RxBuffer.data() : nullptr, kFrame);
}

} // namespace kavex::cli
