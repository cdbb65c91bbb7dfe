/*
 * Connects the program to a sensor over a serial port or TCP, keeps the settings and the address
 * history in files, and words the cause when a connection fails. ConnectSensor() is the main path:
 * it takes the settings from the controls, opens the line with the result in OpenResult, and then
 * either reads the sensor's status or enters the time-out state. attach() has to run first, since
 * the other methods work on the control numbers it looks up. Edits of the settings dim the accept
 * button, and a successful status read frees it again.
 */
#include "link/Connection.h"

#include "link/Link.h"
#include "link/SensorStatus.h"
#include "platform/io/Files.h"
#include "platform/io/SerialPort.h"
#include "platform/io/TcpClient.h"
#include "platform/ui/Callbacks.h"
#include "platform/ui/Panels.h"
#include "platform/ui/Ui.h"

#include <QFileInfo>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace kavex::link {

using platform::Event;
using platform::Kind;

namespace {

// Decimal value at the start of a text: leading blanks skipped, 0 when no number follows.
// Saturates instead of overflowing on absurdly long digit runs.
long leadingNumber(const char* s) {
    while (*s == ' ' || *s == '\t')
        ++s;
    bool negative = false;
    // The sign is stepped over whichever it is: "+5" gives 5, "-5" gives -5, and "- 5" gives 0
    // because no digit follows directly.
    if (*s == '-' || *s == '+')
        negative = *s++ == '-';
    long v = 0;
    while (*s >= '0' && *s <= '9') {
        // Capped in every round, so v * 10 + 9 stays near ten thousand million, which a 64-bit
        // long holds; eleven nines give 1000000000.
        v = std::min(v * 10 + (*s - '0'), 1000000000L);
        ++s;
    }
    return negative ? -v : v;
}

// Bytes of a text as stored in the settings files, cut to `max` bytes.
QByteArray fileBytes(const QString& text, int max) {
    // The limit counts encoded bytes, not characters. SaveIpHistory() copies the result into a
    // field of fixed size and relies on this cut.
    QByteArray b = text.toLocal8Bit();
    if (b.size() > max)
        b.truncate(max);
    return b;
}

// Opens a settings file for reading. Something that is not a regular file (a FIFO would block
// the program in open()) is refused with a message naming it; a missing file is no fault.
std::FILE* openSettings(platform::Ui& ui, const QString& path) {
    platform::FileError e;
    // The caller owns the stream and closes it. Any failure gives null, but only a path that is
    // not a regular file brings up the popup.
    std::FILE* f = platform::openRegularStream(path, &e);
    if (!f && e.kind == platform::FileError::NotRegular)
        ui.message(QStringLiteral("ATTENTION!"),
                   QStringLiteral("%1 \n%2. \nIt was not read.").arg(path, e.text()));
    return f;
}

// "ComSettings.cfg not saved!" with the path and the reason, for the popup.
QString notSaved(const QString& status, const QString& path, const QString& reason) {
    return QStringLiteral("%1\n%2 \n%3").arg(status, path, reason);
}

} // namespace

// Only puts the two file paths together; no file is read and no control looked up until attach()
// and the load methods run.
Connection::Connection(platform::Ui& ui, Link& link, platform::SerialPort& serial,
                       platform::TcpClient& tcp, const QString& programDir)
    : ui_(ui), link_(link), serial_(serial), tcp_(tcp),
      comSettingsPath_(programDir + QStringLiteral("/ComSettings.cfg")),
      ipHistoryPath_(programDir + QStringLiteral("/IPComboBox.cfg")) {}

void Connection::attach(const platform::Panels& p) {
    const int ip = p.INTERFACEP;
    editProtocol_ = ui_.control(ip, "EditCommunicationProtocol", Kind::Ring);
    editComPort_ = ui_.control(ip, "EditSelectComPort", Kind::Numeric);
    editBaudrate_ = ui_.control(ip, "EditSelectBaudrate", Kind::Ring);
    stringIpAddress_ = ui_.control(ip, "StringIpAdress", Kind::String);
    stringPortNumber_ = ui_.control(ip, "StringPortNumber", Kind::String);
    buttonTryToConnect_ = ui_.control(ip, "ButtonTryToConnect", Kind::Button);
    buttonAccept_ = ui_.control(ip, "ButtonAccept", Kind::Button);
    buttonChangeBaudrate_ = ui_.control(ip, "ButtonChangeBaudrate", Kind::Button);
    editId_ = ui_.control(ip, "EditID", Kind::String);
    dispInterfaceStatus_ = ui_.control(ip, "DispInterfaceStatus", Kind::String);
    dispLinkCause_ = ui_.control(ip, "DispLinkCause", Kind::String);
    // The hook holds `this`, so the link must not run it once this object is gone.
    link_.ExplainTimeout = [this] { ShowTimeoutCause(); };
    dispStatus_ = ui_.control(p.DATAP, "DispStatus", Kind::String);
    dispComPort_ = ui_.control(p.DATAP, "DispComPort");
    dispIpAddress_ = ui_.control(p.DATAP, "DispIpAddress", Kind::String);
    const int idPanels[4] = {p.GFPANEL, p.VECPANEL, p.RECP, p.MONITORP};
    for (int i = 0; i < 4; ++i)
        dispSensorId_[i] = ui_.control(idPanels[i], "DispSensorId", Kind::String);
    // The texts the program knows about. Accept() compares the controls with them to find an edit
    // that ended without a commit.
    seenAddress_ = ui_.text(stringIpAddress_);
    seenPortText_ = ui_.text(stringPortNumber_);
}

void Connection::bindCallbacks(platform::CallbackTable& table) {
    // Wraps an action so that it runs on a commit and other events of the control pass by. The
    // action is moved into the stored callback, because onCommit and its parameters are gone when
    // the event comes.
    auto onCommit = [&table](int control, std::function<void()> action) {
        table.setControl(control, [action = std::move(action)](int, int, Event e, int) {
            if (e == Event::Commit)
                action();
            return 0;
        });
    };
    // A new protocol has not been tried yet, so neither accepting it nor sending a baud rate is
    // offered until a status read succeeds.
    onCommit(editProtocol_, [this] {
        ApplyProtocolVisibility();
        dimAcceptAndBaud(true);
    });
    onCommit(editComPort_, [this] { dimAcceptAndBaud(true); });
    // The baud button stays usable so the newly chosen rate can be sent.
    onCommit(editBaudrate_, [this] { ui_.setDimmed(buttonAccept_, true); });
    onCommit(stringIpAddress_, [this] { SaveIpHistory(); });
    // The text is noted first, so that Accept() does not take this same edit for one it missed.
    onCommit(stringPortNumber_, [this] {
        seenPortText_ = ui_.text(stringPortNumber_);
        ui_.setDimmed(buttonAccept_, true);
    });
    // ConnectSensor() handles events while it waits, so other callbacks can run in the middle of
    // it. The hook, if set, is told 1 before and 0 after.
    onCommit(buttonTryToConnect_, [this] {
        if (BusyLock)
            BusyLock(1);
        ConnectSensor();
        if (BusyLock)
            BusyLock(0);
    });
    onCommit(buttonAccept_, [this] { Accept(); });
    onCommit(buttonChangeBaudrate_, [this] {
        if (BusyLock)
            BusyLock(1);
        // Dimmed before the command goes out. They come back only if the reconnect inside
        // ChangeBaudRate() reads a status; without an acknowledgement they stay dimmed until the
        // next successful try.
        dimAcceptAndBaud(true);
        ChangeBaudRate();
        if (BusyLock)
            BusyLock(0);
    });
    onCommit(editId_, [this] { EditID(); });
}

// ---- helpers -----------------------------------------------------------------------------

void Connection::showStatus(const QString& text) {
    ui_.setText(dispStatus_, text);
    ui_.setText(dispInterfaceStatus_, text);
}

void Connection::showError(const char* text) {
    // Kept as well as shown, since TimeoutCause() quotes it for codes that have no text of their
    // own.
    ErrorText = QString::fromLatin1(text).left(kErrorTextMax);
    showStatus(ErrorText);
}

void Connection::dimAcceptAndBaud(bool dimmed) {
    ui_.setDimmed(buttonAccept_, dimmed);
    ui_.setDimmed(buttonChangeBaudrate_, dimmed);
}

// Takes over what the controls hold now, committed or not. The seen texts keep the full length
// while the settings are cut to their limits; comparing against a cut text would make Accept()
// find an edit in every overlong address.
void Connection::readSettingControls() {
    link_.LinkProtocol = static_cast<std::uint16_t>(ui_.intValue(editProtocol_));
    link_.ComPort = static_cast<std::uint16_t>(ui_.intValue(editComPort_));
    BaudSelection = static_cast<std::uint16_t>(ui_.intValue(editBaudrate_));
    seenAddress_ = ui_.text(stringIpAddress_);
    seenPortText_ = ui_.text(stringPortNumber_);
    IpAddress = seenAddress_.left(kIpAddressMax);
    PortNumberText = seenPortText_.left(kPortTextMax);
}

void Connection::Accept() {
    // A text edit that ended without a commit the panel saw (no Enter, no focus change) is an
    // edit all the same: it waits for a TRY like any other.
    if (ui_.text(stringIpAddress_) != seenAddress_) {
        // SaveIpHistory() also notes the address as seen and dims the accept button, so this press
        // ends here and the new address needs a try first.
        SaveIpHistory();
        return;
    }
    if (ui_.text(stringPortNumber_) != seenPortText_) {
        seenPortText_ = ui_.text(stringPortNumber_);
        ui_.setDimmed(buttonAccept_, true);
        return;
    }
    // Settings that did not reach their file keep the panel open, with the reason in a popup
    // (the status display goes out of sight with the panel).
    QString reason;
    // Reads the controls once more before writing, so the file gets what the panel shows at this
    // moment.
    if (!SaveComSettings(&reason)) {
        ui_.message(QStringLiteral("ATTENTION!"), reason);
        return;
    }
    if (ShowChildPanel)
        ShowChildPanel(2, 0);
}

// Selection 1 and any number outside 0..4 fall to the default, 19200, which fits the selection
// LoadComSettings() falls back to.
int Connection::baudRateOf(int selection) {
    switch (selection) {
    case 0:
        return 9600;
    case 2:
        return 38400;
    case 3:
        return 57600;
    case 4:
        return 115200;
    default:
        return 19200;
    }
}

const char* Connection::serialErrorText(int code) {
    switch (code) {
    case -1:
        return "Unknown system error";
    case -2:
        return "Invalid port number";
    case -3:
        return "Port is not open";
    case -4:
        return "Unknown I/0 error";
    case -6:
        return "No serial port found";
    case -7:
        return "Cannot open port";
    case -99:
        return "Timeout";
    default:
        return "RS-232 error!";
    }
}

// The order of the texts is the order of the codes, so an entry may not be moved or left out.
const char* Connection::tcpErrorText(int code) {
    static const char* const texts[] = {
        "UnableToRegisterService",
        "UnableToEstablishConnection",
        "ExistingServer",
        "FailedToConnect",
        "ServerNotRegistered",
        "TooManyConversations",
        "ReadFailed",
        "WriteFailed",
        "InvalidParameter",
        "OutOfMemory",
        "TimeOutError ",
        "NoConnectionEstablished ",
        "GeneralIOErr",
        "ConnectionClosed",
        "UnableToLoadWinsockDLL",
        "IncorrectWinsockDLLVersion",
        "NetworkSubsystemNotReady ",
        "ConnectionsStillOpen",
        "DisconnectPending",
        "InfoNotAvailable",
    };
    // Code -1 takes texts[0], -4 takes texts[3] ("FailedToConnect") and -20 the last of the twenty
    // entries. Anything else, 0 included, gets the general text.
    if (code >= -20 && code <= -1)
        return texts[-code - 1];
    return "Connection to server failed";
}

// ---- settings files ----------------------------------------------------------------------

void Connection::LoadIpHistory() {
    std::FILE* f = openSettings(ui_, ipHistoryPath_);
    if (!f)
        return;
    struct stat st {};
    // The size limits how many records are tried; if it cannot be had it counts as 0 and nothing
    // is read. SaveIpHistory() writes 102 bytes a record and the division is by 101, so a long
    // list may promise one record too many, which the failed read below ends.
    const long long size = ::fstat(::fileno(f), &st) == 0 ? st.st_size : 0;
    // Records of 100 bytes and a line end of one or two bytes.
    const long long records = std::min<long long>(size / (kHistoryField + 1), kHistoryMax);
    char line[kHistoryField + 1];
    int position = 0;
    for (long long r = 0; r < records; ++r) {
        if (platform::readLine(f, line, kHistoryField) < 0)
            break;
        // An entry ends at its first zero byte; an empty one is no address.
        const size_t n = strnlen(line, kHistoryField);
        if (n == 0)
            continue;
        // position moves on only for entries that are inserted, so skipped empty records leave no
        // gaps and the list keeps the file's order, newest first.
        ui_.listInsert(stringIpAddress_, position++,
                       QString::fromLocal8Bit(line, static_cast<qsizetype>(n)));
    }
    std::fclose(f);
}

void Connection::LoadComSettings() {
    std::FILE* f = openSettings(ui_, comSettingsPath_);
    if (!f) {
        // Without a file the link gets the serial protocol, port 1 and baud selection 1 (19200);
        // the controls, the address and the port text are left as they are.
        link_.LinkProtocol = 0;
        link_.ComPort = 1;
        BaudSelection = 1;
        return;
    }
    // Lines that are missing keep the defaults; values outside the settings' ranges too.
    std::uint16_t protocol = 0;
    std::uint16_t port = 1;
    std::uint16_t baud = 1;
    QString address;
    QString portText;
    // The lines have no names, so they must be read in the order SaveComSettings() writes them:
    // protocol, serial port, baud selection, address, port text.
    char line[kIpAddressMax + 1];
    if (platform::readLine(f, line, kNumberLineMax) >= 0)
        protocol = static_cast<std::uint16_t>(leadingNumber(line));
    if (platform::readLine(f, line, kNumberLineMax) >= 0)
        port = static_cast<std::uint16_t>(leadingNumber(line));
    if (platform::readLine(f, line, kNumberLineMax) >= 0)
        baud = static_cast<std::uint16_t>(leadingNumber(line));
    if (platform::readLine(f, line, kIpAddressMax) >= 0)
        address = QString::fromLocal8Bit(line, static_cast<qsizetype>(strnlen(line, kIpAddressMax)))
                      .left(kIpAddressMax);
    if (platform::readLine(f, line, kPortTextMax) >= 0)
        portText = QString::fromLocal8Bit(line, static_cast<qsizetype>(strnlen(line, kPortTextMax)))
                       .left(kPortTextMax);
    std::fclose(f);

    // Checked before anything reaches the controls: a baud selection of 7 in the file becomes 1, a
    // serial port of 0 becomes 1.
    link_.LinkProtocol = protocol <= 1 ? protocol : 0;
    link_.ComPort = port >= 1 && port <= platform::SerialPort::kMaxPort ? port : 1;
    BaudSelection = baud <= 4 ? baud : 1;
    IpAddress = address;
    PortNumberText = portText;

    ui_.setValue(editProtocol_, link_.LinkProtocol);
    ui_.setValue(editComPort_, link_.ComPort);
    ui_.setValue(editBaudrate_, BaudSelection);
    ui_.setText(stringIpAddress_, IpAddress);
    ui_.setText(stringPortNumber_, PortNumberText);
    // Read back from the controls, not copied from the settings, so that Accept() compares with
    // what the controls really hold and finds no edit that nobody made.
    seenAddress_ = ui_.text(stringIpAddress_);
    seenPortText_ = ui_.text(stringPortNumber_);
}

void Connection::ApplyProtocolVisibility() {
    // The choice goes to the link at once, before any try to connect.
    link_.LinkProtocol = static_cast<std::uint16_t>(ui_.intValue(editProtocol_));
    // A value other than 0 or 1 has no set of controls of its own, so the visible ones stay.
    if (link_.LinkProtocol > 1)
        return;
    const bool serial = link_.LinkProtocol == 0;
    ui_.setVisible(editComPort_, serial);
    ui_.setVisible(editBaudrate_, serial);
    ui_.setVisible(buttonChangeBaudrate_, serial);
    ui_.setVisible(stringIpAddress_, !serial);
    ui_.setVisible(stringPortNumber_, !serial);
}

bool Connection::SaveComSettings(QString* reason) {
    // The settings in memory are replaced here even if writing the file fails afterwards.
    readSettingControls();
    // Line ends as the settings files have always had them: CR LF.
    const QByteArray text =
        QByteArray::number(link_.LinkProtocol) + "\r\n" + QByteArray::number(link_.ComPort) +
        "\r\n" + QByteArray::number(BaudSelection) + "\r\n" + fileBytes(IpAddress, kIpAddressMax) +
        "\r\n" + fileBytes(PortNumberText, kPortTextMax) + "\r\n";
    // Replaced whole or not at all: a full disk leaves the old settings.
    const platform::FileError e = platform::replaceFile(comSettingsPath_, text);
    if (!e)
        return true;
    const QString status = QStringLiteral("ComSettings.cfg not saved!");
    // `reason` may be null and is written only on failure; the status line is set either way.
    ui_.setText(dispInterfaceStatus_, status);
    if (reason)
        *reason = notSaved(status, comSettingsPath_, e.text());
    return false;
}

// Puts the address now in the control at the top of the list and writes the whole list to its
// file. The address is untried at this point, hence the dimmed accept button.
void Connection::SaveIpHistory() {
    ui_.setDimmed(buttonAccept_, true);
    seenAddress_ = ui_.text(stringIpAddress_);
    IpAddress = seenAddress_.left(kIpAddressMax);
    // The old entry goes before the new one is inserted, so the address stands in the list once:
    // A, B, C with B entered again becomes B, A, C.
    const int existing = ui_.listFind(stringIpAddress_, IpAddress);
    if (existing >= 0)
        ui_.listDelete(stringIpAddress_, existing, 1);
    ui_.listInsert(stringIpAddress_, 0, IpAddress);
    // The insert can push the list past its limit; the cut is at the bottom, where the oldest
    // addresses are.
    if (ui_.listCount(stringIpAddress_) > kHistoryMax)
        ui_.listDelete(stringIpAddress_, kHistoryMax, -1);

    // Records of the address in a zero-filled field of 100 bytes and CR LF.
    const int n = ui_.listCount(stringIpAddress_);
    // With a field of 100 bytes a record takes 102: record 2 starts at byte 204 and its CR is at
    // 304. The zero fill is what LoadIpHistory() finds the end of an address by.
    QByteArray records(n * (kHistoryField + 2), '\0');
    for (int i = 0; i < n; ++i) {
        char* record = records.data() + i * (kHistoryField + 2);
        const QByteArray text = fileBytes(ui_.listItem(stringIpAddress_, i), kHistoryField);
        // Stays inside the record because fileBytes() cut the text to the field; a text that fills
        // it has no zero byte, which the reader's strnlen() allows for.
        std::memcpy(record, text.constData(), static_cast<size_t>(text.size()));
        record[kHistoryField] = '\r';
        record[kHistoryField + 1] = '\n';
    }
    const platform::FileError e = platform::replaceFile(ipHistoryPath_, records);
    // The list on the panel keeps the new address even when the file could not be replaced.
    if (e) {
        const QString status = QStringLiteral("IPComboBox.cfg not saved!");
        ui_.setText(dispInterfaceStatus_, status);
        ui_.message(QStringLiteral("ATTENTION!"), notSaved(status, ipHistoryPath_, e.text()));
    }
}

// ---- connecting --------------------------------------------------------------------------

void Connection::OpenComPort() {
    link_.RunFlag = 0;
    // Closed first because the port may still be open at another rate; ChangeBaudRate() relies on
    // this to go over to the new one.
    serial_.close(link_.ComPort);
    // A negative result is the error code. It stays in OpenResult, where ConnectSensor() decides
    // by it and TimeoutCause() picks its text.
    OpenResult = static_cast<std::int16_t>(serial_.open(link_.ComPort, baudRateOf(BaudSelection),
                                                        Link::kBufferSize, Link::kBufferSize));
    if (OpenResult < 0) {
        // The error code cannot tell that the mapping file was the trouble, so that case gets a
        // popup naming the file in addition to the usual status text.
        if (platform::pathKind(serial_.mappingFile()) == platform::PathKind::Other)
            ui_.message(QStringLiteral("ATTENTION!"),
                        QStringLiteral("%1 \nis not a regular file. \nIt was not read; no serial "
                                       "port was opened.")
                            .arg(serial_.mappingFile()));
        showError(serialErrorText(OpenResult));
        return;
    }
    SetUpOpenedPort(serial_);
}

void Connection::ConnectTcpServer() {
    if (link_.TcpConnected != 0)
        tcp_.disconnect(link_.TcpHandle);
    // Cleared before the wait below, which handles events: nothing that runs there may find the
    // old handle still marked as connected.
    link_.TcpHandle = 0;
    link_.TcpConnected = 0;
    ui_.setWaitCursor(true);
    // A positive result is the handle of a connect under way; anything else skips the wait and is
    // handled as a failure at the end.
    int r = tcp_.startConnect(
        IpAddress, TcpPort,
        [this](int handle, int event, int error, void* data) {
            return link_.TcpClientCallback(handle, event, error, data);
        },
        nullptr);
    // The handshake runs while the panels stay alive; a server that never completes it is
    // given up after the connect time-out.
    if (r > 0) {
        const int handle = r;
        platform::Clock& clock = ui_.clock();
        const double start = clock.now();
        // TimeoutCause() says "within 5 s" in fixed words, so a change of this limit needs that
        // text changed too.
        const double limit = kTcpConnectTimeoutMs / 1000.0;
        for (;;) {
            // 0 means the handshake is still running. Any other value ends the loop, a positive
            // one as the connected handle and a negative one as the error code.
            r = tcp_.connectProgress(handle);
            if (r != 0)
                break;
            const double elapsed = clock.now() - start;
            if (elapsed > limit) {
                // Its result takes the place of r and is judged below like that of a connect that
                // ended by itself.
                r = tcp_.giveUpConnect(handle);
                break;
            }
            // The wait may end early on any event, so the time left is worked out anew each round.
            // The extra millisecond carries the last wait past the limit, where the test above
            // gives up instead of looping on tiny waits.
            ui_.waitEvents(limit - elapsed + 0.001);
        }
    }
    ui_.setWaitCursor(false);
    if (r > 0) {
        link_.TcpHandle = r;
        OpenResult = 0;
        link_.TcpConnected = 1;
    } else {
        // Clamped because OpenResult has 16 bits: -40000 would turn into 25536 and pass for
        // success.
        OpenResult = static_cast<std::int16_t>(std::max(r, -32768));
        showError(tcpErrorText(OpenResult));
    }
}

// Drops the old line, opens a new one with the panel's settings and reads the status over it.
// Failures are not returned: they show in OpenResult, the status displays and the link's time-out
// state.
void Connection::ConnectSensor(bool drawTryFirst) {
    // Has to come before readSettingControls(), which overwrites ComPort: the port to close is the
    // one used so far, not the one newly chosen.
    serial_.close(link_.ComPort);
    showStatus(QStringLiteral("TRY"));
    // The cause of an earlier failure must not stand beside a new try.
    ui_.setText(dispLinkCause_, QString());
    readSettingControls();
    // An address that is tried enters the history, however its edit ended.
    if (link_.LinkProtocol == 1 && !IpAddress.isEmpty() &&
        (ui_.listCount(stringIpAddress_) == 0 || ui_.listItem(stringIpAddress_, 0) != IpAddress))
        SaveIpHistory();
    // Gives "TRY" a chance to appear before the serial open, which handles no events. With TCP it
    // can be left out, as ConnectTcpServer() handles events during its own wait.
    if (drawTryFirst || link_.LinkProtocol != 1)
        ui_.processEvents();
    ui_.setValue(dispComPort_, link_.ComPort);
    ui_.setText(dispIpAddress_, IpAddress);
    // Only the leading digits count: "10001 x" gives 10001, and a text without a number gives 0.
    TcpPort = static_cast<int>(leadingNumber(PortNumberText.toLatin1().constData()));
    if (link_.LinkProtocol == 0) {
        ui_.setVisible(dispComPort_, true);
        ui_.setVisible(dispIpAddress_, false);
        OpenComPort();
    }
    if (link_.LinkProtocol == 1) {
        ui_.setVisible(dispComPort_, false);
        ui_.setVisible(dispIpAddress_, true);
        ConnectTcpServer();
    }
    // After a failed open there is nobody to ask, so the link goes straight to its time-out state.
    if (OpenResult < 0)
        link_.EnterTimeoutState();
    else
        ReadSensorStatus();
}

void Connection::ReadSensorStatus() {
    // Data the sensor is still sending could be taken for the answer to the status request, so it
    // is stopped before the request goes out.
    StopSensorSending(link_);
    // A short pause that keeps the panels alive, so the sensor has stopped sending.
    platform::Clock& clock = ui_.clock();
    const double start = clock.now();
    // waitEvents() may return early when something happens on a panel, so the loop measures the
    // time itself until the whole pause is over.
    for (double elapsed = 0.0; elapsed < kStatusPause; elapsed = clock.now() - start)
        ui_.waitEvents(std::max(kStatusPause - elapsed, 0.001));

    // True just for this exchange: TimeoutCause() reads it to name the right number of seconds. On
    // failure it may therefore be cleared only after the time-out state was entered.
    statusRead_ = true;
    BeginStatusRead(link_);
    QString status;
    if (!EndStatusRead(link_, status)) {
        // The cause names the status read's own time-out.
        link_.EnterTimeoutState();
        statusRead_ = false;
        return;
    }
    statusRead_ = false;
    showStatus(status);
    // The status goes to its hook before the parameters are fetched. Both hooks are optional.
    if (StatusRead)
        StatusRead(status.toLatin1());
    if (GetParameters)
        GetParameters();
    // Reached only when the sensor has answered, so settings can be accepted, or a rate sent, only
    // over a link that has worked.
    dimAcceptAndBaud(false);
}

// The command still travels at the old rate, because the open port is not touched until the sensor
// has acknowledged. Only then is the port reopened at the new rate and the sensor connected again.
void Connection::ChangeBaudRate() {
    BaudSelection = static_cast<std::uint16_t>(ui_.intValue(editBaudrate_));
    ui_.setText(dispInterfaceStatus_, QStringLiteral("Try to change Baudrate!"));
    // Bytes left over from earlier exchanges are dropped, so that they are not taken for the
    // acknowledgement.
    serial_.flushInput();
    serial_.flushOutput();
    link_.CurrentCommand = 190;
    // The frame carries the selection number 0..4, not the rate itself: 3 stands for 57600.
    link_.BuildFrame(link_.CurrentCommand, BaudSelection, 0, 0);
    // A failed write leaves its negative code here, which TimeoutCause() checks for; the clamp
    // keeps it negative in 16 bits.
    link_.BytesWritten = static_cast<std::int16_t>(
        std::max(serial_.write(link_.TxBuffer.data(), Link::kFrameBytes), -32768));
    link_.WaitForAck(3);
    // Without an acknowledgement the port stays open at the old rate, while BaudSelection already
    // holds the new choice.
    if (link_.AckFlag != 1)
        return;
    ui_.setText(dispInterfaceStatus_, QStringLiteral("Success!"));
    OpenComPort();
    ConnectSensor();
    if (link_.AckFlag == 1)
        ui_.message(QStringLiteral("INFO!"),
                    QStringLiteral("Success! \n\nConfirme new Baudrate \nwith EEPROM and SEND."));
}

// Goes from the surest cause to the vaguest: the open failed, the link was lost, the answer was
// cut short, it came whole but was not accepted, nothing came. Each step relies on the ones before
// it having been ruled out, so the order matters; the byte counts, for one, say nothing about a
// line that never opened.
QString Connection::TimeoutCause() const {
    const QString port = QString::number(link_.ComPort);
    const QString server = QStringLiteral("%1:%2").arg(IpAddress).arg(TcpPort);
    const QString tryAgain = QStringLiteral(" Then press TRY TO CONNECT.");
    if (OpenResult < 0 && link_.LinkProtocol == 1) {
        switch (OpenResult) {
        case platform::TcpClient::FailedToConnect:
            return QStringLiteral("Connection refused by %1. Is the sensor or the simulator "
                                  "running? Is the port number right?")
                .arg(server);
        case platform::TcpClient::UnableToEstablishConnection:
            return QStringLiteral("Host \"%1\" not found. Check the server name or IP address.")
                .arg(IpAddress);
        case platform::TcpClient::TimeOutError:
            return QStringLiteral("No connection to %1 within 5 s. Is the sensor on the network? "
                                  "Are the address and port right?")
                .arg(server);
        case platform::TcpClient::InvalidParameter:
            return QStringLiteral("Server name or port number is not valid. Enter a name or "
                                  "address and a port from 1 to 65535.");
        default:
            // ErrorText still holds what showError() displayed for this failed connect.
            return QStringLiteral("Connection to %1 failed (%2). Check the address and port.")
                       .arg(server, ErrorText) +
                   tryAgain;
        }
    }
    if (OpenResult < 0) {
        const QString device = serial_.devicePath(link_.ComPort);
        switch (OpenResult) {
        case platform::SerialPort::InvalidPortNumber:
            return QStringLiteral("Serial port number %1 is not valid: choose 1 to %2.")
                .arg(port)
                .arg(platform::SerialPort::kMaxPort);
        case platform::SerialPort::NoSerialPortFound:
            return QStringLiteral("Serial port %1 not found (%2). Is the adapter plugged in? "
                                  "Check SerialPorts.cfg.")
                .arg(port, device);
        case platform::SerialPort::CannotOpenPort:
            return QStringLiteral("Serial port %1 cannot be opened (%2): another program uses "
                                  "it, or you may not (group dialout).")
                .arg(port, device);
        default:
            return QStringLiteral("Serial port %1 failed to open (%2).").arg(port, ErrorText) +
                   tryAgain;
        }
    }
    // The link was open; the exchange failed.
    if (link_.LinkProtocol == 1) {
        // The link clears these when a connection ends, or they were never set; either way waiting
        // longer would not help.
        if (link_.TcpConnected == 0 || link_.TcpHandle == 0)
            return QStringLiteral("The connection to %1 was closed. Is the sensor or the "
                                  "simulator still running?")
                       .arg(server) +
                   tryAgain;
    } else {
        const QString device = serial_.devicePath(link_.ComPort);
        // Pulling out an adapter removes its device file while the port may still count as open
        // here, hence the look at the file system. BytesWritten shows the same loss when the last
        // write failed.
        if (!serial_.isOpen() || device.isEmpty() || !QFileInfo::exists(device) ||
            link_.BytesWritten == platform::SerialPort::UnknownIoError)
            return QStringLiteral("Serial device %1 (port %2) is gone. Plug it in again.")
                       .arg(device, port) +
                   tryAgain;
    }
    // Only the status read over TCP has a time-out of its own. The cast drops fractions of a
    // second from the message.
    const int seconds = statusRead_ && link_.LinkProtocol == 1
                            ? static_cast<int>(kTcpStatusTimeout)
                            : static_cast<int>(Link::AnswerTimeout);
    // With frames of 36 bytes, 20 missing means 16 came and the answer was cut short; 36 missing
    // means silence, 0 missing a whole frame.
    const int came = Link::kFrameBytes - link_.BytesMissing;
    if (link_.BytesMissing > 0 && came > 0)
        return QStringLiteral("Incomplete answer within %1 s (%2 of 36 bytes). Check the cable "
                              "and the baud rate.")
                   .arg(seconds)
                   .arg(came) +
               tryAgain;
    // A whole frame came and the exchange failed all the same, so its content is the trouble, not
    // the time.
    if (link_.BytesMissing <= 0)
        return QStringLiteral("The sensor's answer did not fit the request. Check the baud "
                              "rate; does another program talk to the sensor?") +
               tryAgain;
    // Not one byte came. Over TCP the connection itself stood, so the message asks whether the
    // right device is at that address; the serial text points to cable and rate instead.
    if (link_.LinkProtocol == 1)
        return QStringLiteral("No answer within %1 s. Is the sensor powered, and is it the "
                              "sensor at %2?")
                   .arg(seconds)
                   .arg(server) +
               tryAgain;
    return QStringLiteral("No answer within %1 s. Check the cable and the baud rate; is the "
                          "sensor powered?")
               .arg(seconds) +
           tryAgain;
}

void Connection::ShowTimeoutCause() {
    ui_.setText(dispLinkCause_, TimeoutCause());
}

void Connection::EditID() {
    // Only copies the text, cut to its limit, to the four panels; nothing is sent to the sensor or
    // written to a file here.
    const QString id = ui_.text(editId_).left(kSensorIdMax);
    for (int display : dispSensorId_)
        ui_.setText(display, id);
}

} // namespace kavex::link
