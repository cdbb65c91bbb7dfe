/*
 * Connects a sensor model to the outside over one TCP client and one pseudo-terminal, and damages
 * or delays its answers on demand. Bytes from either link pass through that link's assembler,
 * whole frames go to the model, and the answer leaves through the fault settings, either directly
 * or by way of a timed queue. Model time follows a monotonic clock that is caught up before each
 * request and, while a link streams, on a short timer; frames the model sends by itself come back
 * through a sink. Each link carries a generation number, so bytes queued for a connection that has
 * since gone are discarded. Text commands change the model and the faults while it runs.
 */
#include "Simulator.h"

#include "Wire.h"

#include <QFileInfo>
#include <QSocketNotifier>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace kavex::sim {

namespace {

// Indexed by the sensor's baud selection 0..4. The model starts with selection 1, which is 19200
// here.
constexpr int kBaudRates[5] = {9600, 19200, 38400, 57600, 115200};
// At the highest piece rate, 1000 a second, one tick covers ten pieces, so frames can leave in
// small bursts while their number stays right.
constexpr int kStreamTickMs = 10;
constexpr int kSaveDelayMs = 200;
// A 36-byte answer plus 28 stray bytes makes 64, so answer_ and the byte buffer of a queue entry
// must hold that many. The upper limit of 63 for the split fault follows from the same sum.
constexpr int kMaxExtraBytes = 28;
// Room for about 1820 frames of 36 bytes before output to a stalled client is thrown away.
constexpr qint64 kMaxUnsentBytes = 64 * 1024;

// termios takes symbolic speed constants, not plain numbers. 19200 has no case of its own and is
// served by the default, as is any rate not listed.
speed_t speedFor(int baud) {
    switch (baud) {
    case 9600:
        return B9600;
    case 38400:
        return B38400;
    case 57600:
        return B57600;
    case 115200:
        return B115200;
    default:
        return B19200;
    }
}

const char* linkName(int link) {
    return link == Simulator::Tcp ? "tcp" : "pty";
}

} // namespace

// A refused EEPROM file does not stop construction: the message is left in lastError_ and the
// simulator runs on.
Simulator::Simulator(const SimOptions& options, QObject* parent)
    : QObject(parent), options_(options), model_(options) {
    clock_.start();
    if (!options_.eepromFile.isEmpty()) {
        QString error;
        if (!model_.loadEeprom(options_.eepromFile, &error))
            lastError_ = error;
    }
    // The model calls this from inside advance(), so frames reach the links while syncClock() or
    // advance() is still running.
    model_.setFrameSink([this](const std::uint8_t* frame) { onModelFrame(frame); });
    streamTimer_.setInterval(kStreamTickMs);
    connect(&streamTimer_, &QTimer::timeout, this, [this] { syncClock(); });
    queueTimer_.setSingleShot(true);
    connect(&queueTimer_, &QTimer::timeout, this, &Simulator::runQueue);
    // Single shot, because armQueueTimer() works out a new delay after each change of the queue.
    saveTimer_.setSingleShot(true);
    saveTimer_.setInterval(kSaveDelayMs);
    connect(&saveTimer_, &QTimer::timeout, this, &Simulator::flushEeprom);
}

// Order matters here: the last EEPROM changes are saved while the model is intact, then the links
// are taken down.
Simulator::~Simulator() {
    // A save may still be waiting on its 200 ms timer, which will not fire any more.
    flushEeprom();
    if (client_) {
        // abort() can emit disconnected at once, which would run onTcpDisconnected() on an object
        // that is being destroyed.
        QObject::disconnect(client_, nullptr, this, nullptr);
        client_->abort();
    }
    // The link is removed if it still points at our own device. Another instance may have replaced
    // it in the meantime, and its link must stay.
    if (!linkPath_.isEmpty() && QFileInfo(linkPath_).symLinkTarget() == ptyDevice_)
        ::unlink(QFile::encodeName(linkPath_).constData());
    // The notifier goes before its descriptor is closed, so Qt does not go on watching a closed or
    // reused number.
    delete ptyNotifier_;
    if (slaveFd_ >= 0)
        ::close(slaveFd_);
    if (masterFd_ >= 0)
        ::close(masterFd_);
}

// ---- transports --------------------------------------------------------------------------

bool Simulator::listenTcp(const QHostAddress& addr, quint16 port) {
    // The server object is made once and kept, so the connection to onNewConnection() is not
    // doubled when the address or port changes.
    if (!server_) {
        server_ = new QTcpServer(this);
        connect(server_, &QTcpServer::newConnection, this, &Simulator::onNewConnection);
    }
    // A QTcpServer that is already listening refuses to listen again. A client accepted earlier is
    // not touched by this.
    if (server_->isListening())
        server_->close();
    if (!server_->listen(addr, port)) {
        lastError_ = QStringLiteral("cannot listen on %1:%2: %3")
                         .arg(addr.toString())
                         .arg(port)
                         .arg(server_->errorString());
        return false;
    }
    return true;
}

// Gives the port really bound, which matters when listenTcp() was asked for port 0 and the system
// chose one. Returns 0 when there is no server or it is not listening.
quint16 Simulator::tcpPort() const {
    return server_ ? server_->serverPort() : 0;
}

void Simulator::onNewConnection() {
    while (server_->hasPendingConnections()) {
        QTcpSocket* socket = server_->nextPendingConnection();
        if (client_) {
            // One client at a time: the newcomer wins, as with a sensor whose cable is re-plugged.
            QObject::disconnect(client_, nullptr, this, nullptr);
            // The old socket's signals were cut just above, so this abort does not reach
            // onTcpDisconnected(). The state that slot would clear is reset below for the newcomer
            // instead.
            client_->abort();
            client_->deleteLater();
            if (options_.verbose)
                log("sim: tcp client replaced\n");
        }
        client_ = socket;
        Link& l = links_[Tcp];
        // Half a frame left by the previous client must not be joined to the first bytes of the
        // new one.
        l.assembler.reset();
        l.streaming = false;
        l.closeWhenIdle = false;
        l.framesIn = 0;
        // Queue entries remember the generation they were made under, so answers still waiting for
        // the old client are dropped by runQueue() instead of reaching the new one.
        ++l.generation;
        updateStreamTimer();
        // Turns off Nagle's algorithm. With it, small frames could be held back and merged, which
        // would blur the timing of split and delayed answers.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        connect(socket, &QTcpSocket::readyRead, this, &Simulator::onTcpReadable);
        connect(socket, &QTcpSocket::disconnected, this, &Simulator::onTcpDisconnected);
    }
}

// Handles a client that leaves by itself or after closeIfIdle(). A signal from a socket that is no
// longer the current client is ignored.
void Simulator::onTcpDisconnected() {
    auto* socket = qobject_cast<QTcpSocket*>(sender());
    if (socket != client_)
        return;
    client_ = nullptr;
    socket->deleteLater();
    Link& l = links_[Tcp];
    l.streaming = false;
    l.closeWhenIdle = false;
    // Makes queued answers void and also stops feed() from handling the remaining frames if the
    // connection ended in the middle of a chunk.
    ++l.generation;
    updateStreamTimer();
}

void Simulator::onTcpReadable() {
    std::uint8_t buf[4096];
    // client_ may be replaced or closed while frames are handled, so re-check on every pass.
    while (client_ && client_->bytesAvailable() > 0) {
        const qint64 n = client_->read(reinterpret_cast<char*>(buf), sizeof buf);
        if (n <= 0)
            break;
        feed(Tcp, buf, static_cast<int>(n));
    }
}

// Opens the pseudo-terminal and, when a path is given, puts a symbolic link to it there so
// programs can use a fixed name. Any step that fails goes through `fail`, which leaves the object
// as if nothing had been opened, so a later call can try again.
bool Simulator::openPty(const QString& linkPath) {
    if (masterFd_ >= 0) {
        lastError_ = QStringLiteral("pseudo-terminal already open");
        return false;
    }
    // Both descriptors go back to -1 because masterFd_ is the test for "already open" above and
    // for "can write" in writeNow().
    auto fail = [this](const QString& why) {
        lastError_ = why;
        if (slaveFd_ >= 0)
            ::close(slaveFd_);
        if (masterFd_ >= 0)
            ::close(masterFd_);
        slaveFd_ = masterFd_ = -1;
        ptyDevice_.clear();
        return false;
    };
    masterFd_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (masterFd_ < 0)
        return fail(
            QStringLiteral("posix_openpt: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
    char name[128];
    if (::grantpt(masterFd_) != 0 || ::unlockpt(masterFd_) != 0 ||
        ::ptsname_r(masterFd_, name, sizeof name) != 0)
        return fail(QStringLiteral("pseudo-terminal set-up: %1")
                        .arg(QString::fromLocal8Bit(std::strerror(errno))));
    ::fcntl(masterFd_, F_SETFL, ::fcntl(masterFd_, F_GETFL) | O_NONBLOCK);
    ::fcntl(masterFd_, F_SETFD, FD_CLOEXEC);
    // Holding the slave open ourselves keeps the master from reporting a hang-up (and a read
    // notifier from firing without end) while no program has the port open.
    slaveFd_ = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slaveFd_ < 0)
        return fail(
            QStringLiteral("open %1: %2")
                .arg(QString::fromLocal8Bit(name), QString::fromLocal8Bit(std::strerror(errno))));
    // Raw mode keeps the terminal layer from echoing bytes, translating line ends or acting on
    // control characters, all of which would damage binary frames. CLOCAL ignores modem control
    // lines, which a pseudo-terminal does not have.
    for (int fd : {masterFd_, slaveFd_}) {
        termios t{};
        if (::tcgetattr(fd, &t) == 0) {
            ::cfmakeraw(&t);
            t.c_cflag |= CLOCAL | CREAD;
            ::cfsetspeed(&t, speedFor(baud_));
            ::tcsetattr(fd, TCSANOW, &t);
        }
    }
    ptyDevice_ = QString::fromLocal8Bit(name);
    if (!linkPath.isEmpty()) {
        // The link test must come before exists(), which follows links and reports false for one
        // whose target is gone. Such a stale link from an earlier run is replaced, while a real
        // file is refused.
        const QFileInfo info(linkPath);
        const QByteArray path = QFile::encodeName(linkPath);
        if (info.isSymLink())
            ::unlink(path.constData());
        else if (info.exists())
            return fail(
                QStringLiteral("%1 exists and is not a link; not replacing it").arg(linkPath));
        if (::symlink(name, path.constData()) != 0)
            return fail(
                QStringLiteral("cannot link %1 -> %2: %3")
                    .arg(linkPath, ptyDevice_, QString::fromLocal8Bit(std::strerror(errno))));
        // Set after the link has been made, so the destructor does not touch a path that this
        // object failed to claim.
        linkPath_ = linkPath;
    }
    // Created last, when nothing can fail any more, which is why `fail` has no notifier to take
    // down.
    ptyNotifier_ = new QSocketNotifier(masterFd_, QSocketNotifier::Read);
    connect(ptyNotifier_, &QSocketNotifier::activated, this, &Simulator::onPtyReadable);
    return true;
}

// Reads until the non-blocking descriptor reports that it is empty, so one wake-up takes
// everything that has arrived. A signal that interrupts the read leads to another try.
void Simulator::onPtyReadable() {
    std::uint8_t buf[4096];
    for (;;) {
        const ssize_t n = ::read(masterFd_, buf, sizeof buf);
        if (n > 0) {
            feed(Pty, buf, static_cast<int>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        // Hang-up or error: stop listening rather than wake up for ever.
        ptyNotifier_->setEnabled(false);
        log("sim: pty read failed; serial line stopped\n");
        return;
    }
}

// Hands bytes to the transport at once, past the queue. Callers check hasQueued() first, or are
// the queue itself, because bytes written here would overtake those waiting.
void Simulator::writeNow(int link, const std::uint8_t* data, int length) {
    if (link == Tcp) {
        if (!client_ || client_->state() != QAbstractSocket::ConnectedState)
            return;
        // A client that stopped reading must not make the output grow without bound; the
        // sensor's output buffer overflows and frames are lost, as on a real line.
        if (client_->bytesToWrite() > kMaxUnsentBytes) {
            if (options_.verbose)
                log("sim: tcp client not reading, bytes lost\n");
            return;
        }
        client_->write(reinterpret_cast<const char*>(data), length);
        return;
    }
    if (masterFd_ < 0)
        return;
    int done = 0;
    // The terminal may take part of the data, so writing goes on from where it stopped. If the
    // buffer fills in between, the reader gets the start of a frame without its end.
    while (done < length) {
        const ssize_t n = ::write(masterFd_, data + done, static_cast<size_t>(length - done));
        if (n > 0) {
            done += static_cast<int>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            // Nobody reads the port and its buffer is full: a real line would lose these too.
            if (options_.verbose)
                log("sim: pty output full, bytes lost\n");
            return;
        }
    }
}

// ---- requests ----------------------------------------------------------------------------

void Simulator::feed(int link, const std::uint8_t* data, int n) {
    // Copied before any frame is handled. The callback compares it with the live value, so a chunk
    // holding three requests stops after the first if that one closes the connection.
    const quint32 generation = links_[link].generation;
    links_[link].assembler.feed(data, n, nowMs(), [&](const std::uint8_t* frame) {
        // A frame may close or replace the connection; the rest of a dead one's bytes are void.
        if (links_[link].generation == generation)
            onFrame(link, frame);
    });
}

// Takes one whole request from clock update to answer. The model is brought up to the present
// first, so pieces that passed since the last request are evaluated, and their frames sent, before
// this answer is worked out.
void Simulator::onFrame(int link, const std::uint8_t* frame) {
    ++frames_;
    Link& l = links_[link];
    ++l.framesIn;
    syncClock();
    const std::uint16_t command = wire::command(frame);
    const Reply reply = model_.handle(frame, answer_);
    const char* outcome = "no answer";
    // Sent before the action below is carried out, so the answer to a baud change is handed over
    // before the line speed is switched.
    if (reply.length > 0)
        outcome = deliver(link, command, wire::isEchoCommand(command), reply.length);
    switch (reply.action) {
    case Action::StreamOn:
        l.streaming = true;
        outcome = "streaming on";
        break;
    case Action::StreamOff:
        l.streaming = false;
        outcome = "streaming off";
        break;
    case Action::BaudChange:
        applyBaud(link, reply.baudSelection);
        break;
    case Action::None:
        break;
    }
    // Called for every request because a stream may have been switched on or off just above.
    updateStreamTimer();
    if (options_.verbose) {
        char line[160];
        std::snprintf(line, sizeof line, "sim: %s #%llu cmd %u P0 %u P1 %u P2 %u -> %s\n",
                      linkName(link), static_cast<unsigned long long>(frames_), command,
                      wire::payload(frame, 0), wire::payload(frame, 1), wire::payload(frame, 2),
                      outcome);
        log(line);
    }
    // A running timer is left alone. Restarting it would let a steady flow of write requests put
    // off the save without end; this way the file is written about 200 ms after the first change,
    // including changes made in the meantime.
    if (model_.eepromDirty() && !options_.eepromFile.isEmpty() && !saveTimer_.isActive())
        saveTimer_.start();
    const int closeAfter = model_.faults().closeAfter;
    // framesIn counts requests since this connection began, and the test is "at least": with the
    // fault set to 3 after ten requests, the next request closes the connection.
    if (link == Tcp && closeAfter > 0 && l.framesIn >= static_cast<quint64>(closeAfter)) {
        l.closeWhenIdle = true;
        closeIfIdle(link);
    }
    emit frameHandled(link, command);
}

// Sends the answer in answer_ through the fault settings. Returns what happened, for the log.
const char* Simulator::deliver(int link, std::uint16_t command, bool isEcho, int length) {
    const Faults& f = model_.faults();
    // Silent commands leave before any counter moves, so they do not shift which answers the
    // "every n-th" faults hit.
    if (f.isSilent(command))
        return "silent";
    // Runs over both links and is not reset when a fault is set. With 7 answers counted and drop 3
    // switched on, the 8th goes out and the 9th is dropped. Dropped answers count too.
    ++answers_;
    if (f.dropEvery > 0 && answers_ % static_cast<quint64>(f.dropEvery) == 0)
        return "dropped";
    const char* outcome = "answered";
    if (isEcho) {
        // Echoes that were dropped above are not counted here.
        ++echoes_;
        if (f.corruptEvery > 0 && echoes_ % static_cast<quint64>(f.corruptEvery) == 0) {
            // Inverts all eight bits, so 0x05 becomes 0xFA. The clamp keeps the index inside the
            // frame, and a duplicate made further down carries the same damage.
            answer_[std::clamp(f.corruptByte, 0, wire::kFrameBytes - 1)] ^= 0xFF;
            outcome = "corrupted echo";
        }
    }
    // Clamped again although command() checks it, because the settings can also come in through
    // SimOptions.
    const int extra = std::clamp(f.extraBytes, 0, kMaxExtraBytes);
    for (int i = 0; i < extra; ++i)
        answer_[length + i] = 0x5A;
    const int total = length + extra;
    // A split at 10 sends 10 bytes and then 26 of a 36-byte answer. A split point at or past the
    // end sends the answer whole.
    const int first = f.splitAt > 0 && f.splitAt < total ? f.splitAt : total;
    const bool late = f.lateEvery > 0 && answers_ % static_cast<quint64>(f.lateEvery) == 0;
    const bool twice =
        f.duplicateEvery > 0 && answers_ % static_cast<quint64>(f.duplicateEvery) == 0;
    // The two delays add up: 100 ms for all answers plus 3500 ms for a late one gives 3600 ms.
    const qint64 due = nowMs() + std::max(0, f.delayMs) + (late ? std::max(0, f.lateMs) : 0);
    // Even an answer without delay must queue when something is waiting on its link, or it would
    // overtake it.
    const bool later = f.delayMs > 0 || late || hasQueued(link);
    if (!later)
        writeNow(link, answer_, first);
    else if (!enqueue(link, answer_, first, due))
        return "lost (queue full)";
    const qint64 lastDue = first < total ? due + std::max(0, f.splitGapMs) : due;
    if (first < total && !enqueue(link, answer_ + first, total - first, lastDue))
        return "lost (queue full)";
    // The copy comes whole after the answer, and everything later waits behind it: a line
    // keeps its bytes in order.
    if (twice && !enqueue(link, answer_, total, lastDue + std::max(0, f.duplicateGapMs)))
        return "lost (queue full)";
    // When several faults hit the same answer, the log names one of them: duplicated before late,
    // late before split, split before delayed.
    if (twice)
        return "duplicated";
    if (late)
        return "late";
    if (first < total)
        return "split";
    return f.delayMs > 0 ? "delayed" : outcome;
}

// Copies the bytes, since the caller's buffer is reused for the next answer. Returns false when
// the fixed number of entries, shared by both links, is used up. `length` must fit the byte buffer
// of an entry.
bool Simulator::enqueue(int link, const std::uint8_t* data, int length, qint64 dueMs) {
    if (queued_ >= static_cast<int>(queue_.size()))
        return false;
    // Never overtake what is already waiting on the same link.
    for (int i = 0; i < queued_; ++i) {
        // If an entry on this link waits until 1000 and the new one is due at 900, the new one
        // moves to 1000 and keeps its place behind it.
        if (queue_[static_cast<std::size_t>(i)].link == link)
            dueMs = std::max(dueMs, queue_[static_cast<std::size_t>(i)].dueMs);
    }
    Pending& p = queue_[static_cast<std::size_t>(queued_++)];
    p.link = link;
    // Ties the entry to the connection of this moment; runQueue() discards it if the link has
    // moved on by then.
    p.generation = links_[link].generation;
    p.dueMs = dueMs;
    p.length = length;
    std::memcpy(p.bytes, data, static_cast<std::size_t>(length));
    armQueueTimer();
    return true;
}

bool Simulator::hasQueued(int link) const {
    for (int i = 0; i < queued_; ++i) {
        if (queue_[static_cast<std::size_t>(i)].link == link)
            return true;
    }
    return false;
}

// Must run after every change of the queue. It searches all entries because due times are ordered
// within a link but not between the two links.
void Simulator::armQueueTimer() {
    if (queued_ == 0) {
        queueTimer_.stop();
        return;
    }
    qint64 earliest = queue_[0].dueMs;
    for (int i = 1; i < queued_; ++i)
        earliest = std::min(earliest, queue_[static_cast<std::size_t>(i)].dueMs);
    // An entry that is already overdue gives a delay of 0, so it goes out on the next pass of the
    // event loop.
    queueTimer_.start(static_cast<int>(std::max<qint64>(0, earliest - nowMs())));
}

void Simulator::runQueue() {
    const qint64 now = nowMs();
    // Entries are kept in arrival order and due times never decrease per link, so one pass that
    // sends and compacts in place keeps every link's bytes in order.
    int kept = 0;
    for (int i = 0; i < queued_; ++i) {
        Pending& p = queue_[static_cast<std::size_t>(i)];
        if (p.dueMs <= now) {
            // Entries for a connection that has ended are removed without being sent.
            if (p.generation == links_[p.link].generation)
                writeNow(p.link, p.bytes, p.length);
        } else {
            // With three entries of which the first is due, the second and third move to places 0
            // and 1, still in order.
            if (kept != i)
                queue_[static_cast<std::size_t>(kept)] = p;
            ++kept;
        }
    }
    queued_ = kept;
    armQueueTimer();
    // The queue may just have run empty, which is what a connection marked for closing waits for.
    closeIfIdle(Tcp);
}

// Closes the TCP connection once it is marked for closing and nothing is queued for it. onFrame()
// tries straight after marking it, and runQueue() tries again after each pass, so delayed answers
// still get out.
void Simulator::closeIfIdle(int link) {
    if (link != Tcp || !links_[Tcp].closeWhenIdle || hasQueued(Tcp) || !client_)
        return;
    links_[Tcp].closeWhenIdle = false;
    if (options_.verbose)
        log("sim: closing tcp connection (fault)\n");
    client_->disconnectFromHost(); // pending bytes still go out first
}

// The new rate is kept in baud_ on either link, so a request over TCP also changes what the status
// reports. Selections outside the table are ignored.
void Simulator::applyBaud(int link, int selection) {
    if (selection < 0 || selection > 4)
        return;
    baud_ = kBaudRates[selection];
    char line[96];
    if (link == Pty && slaveFd_ >= 0) {
        // The acknowledgement has gone out at the old rate; switch the line now.
        termios t{};
        if (::tcgetattr(slaveFd_, &t) == 0) {
            ::cfsetspeed(&t, speedFor(baud_));
            ::tcsetattr(slaveFd_, TCSADRAIN, &t);
        }
        std::snprintf(line, sizeof line, "sim: serial line now at %d baud\n", baud_);
    } else {
        std::snprintf(line, sizeof line, "sim: baud rate %d noted (no serial line on tcp)\n",
                      baud_);
    }
    log(line);
}

// ---- time and streaming ------------------------------------------------------------------

void Simulator::syncClock() {
    const qint64 ns = clock_.nsecsElapsed();
    const qint64 dt = ns - lastClockNs_;
    // Updated even when the clock is manual, so the difference stays the time since the last call.
    lastClockNs_ = ns;
    if (!options_.manualClock && dt > 0)
        model_.advance(static_cast<double>(dt) * 1e-9);
}

// Adds time directly, with or without a manual clock. On a running clock it comes on top of the
// real time.
void Simulator::advance(double seconds) {
    model_.advance(seconds);
}

void Simulator::updateStreamTimer() {
    const bool any = links_[Tcp].streaming || links_[Pty].streaming;
    if (any && !options_.manualClock) {
        // Starting an active timer would begin its interval again, and requests arriving faster
        // than the 10 ms tick would keep it from firing.
        if (!streamTimer_.isActive())
            streamTimer_.start();
    } else {
        streamTimer_.stop();
    }
}

// Receives each frame the model sends by itself and passes it to the links that are streaming; on
// other links it is dropped.
void Simulator::onModelFrame(const std::uint8_t* frame) {
    for (int link : {Tcp, Pty}) {
        if (!links_[link].streaming)
            continue;
        // Counts per link, so with both links streaming one model frame counts as two, also for
        // the garbage fault.
        ++streamed_;
        const std::uint8_t* out = frame;
        const int every = model_.faults().garbageEvery;
        if (every > 0 && streamed_ % static_cast<quint64>(every) == 0) {
            // Not a measurement: starts like a request, the rest is noise.
            garbage_[0] = 0x00;
            garbage_[1] = wire::kRequestMark;
            for (int i = 2; i < wire::kFrameBytes; ++i) {
                garbageSeed_ = garbageSeed_ * 1664525u + 1013904223u;
                // Uses bits 24 to 31 because the low bits of such a generator repeat after very
                // few steps.
                garbage_[i] = static_cast<std::uint8_t>(garbageSeed_ >> 24);
            }
            out = garbage_;
        }
        // Streamed frames also wait behind delayed answers on the same link. One that finds the
        // queue full is lost.
        if (hasQueued(link))
            enqueue(link, out, wire::kFrameBytes, nowMs());
        else
            writeNow(link, out, wire::kFrameBytes);
    }
}

// Returns true when there is nothing to save. After a failed save the dirty mark stays, so the
// next request starts the timer again and the destructor makes a last attempt.
bool Simulator::flushEeprom() {
    if (options_.eepromFile.isEmpty() || !model_.eepromDirty())
        return true;
    QString error;
    if (!model_.saveEeprom(options_.eepromFile, &error)) {
        lastError_ = error;
        log(("sim: " + error + "\n").toLocal8Bit().constData());
        return false;
    }
    model_.clearEepromDirty();
    return true;
}

quint64 Simulator::bytesSkipped() const {
    return links_[Tcp].assembler.skipped() + links_[Pty].assembler.skipped();
}

void Simulator::log(const char* line) const {
    std::fputs(line, stderr);
    std::fflush(stderr);
}

// ---- live control ------------------------------------------------------------------------

QString Simulator::statusReport() const {
    const auto& ram = model_.ram();
    const QString line = QStringLiteral("spread %1, drift %2 over %3 s, reject %4 %")
                             .arg(model_.glossSpread(), 0, 'g', 4)
                             .arg(model_.driftAmplitude(), 0, 'g', 4)
                             .arg(model_.driftPeriod(), 0, 'g', 6)
                             .arg(model_.rejectPercent(), 0, 'g', 4);
    // Each arg() fills the lowest numbered marker still in the text, so the values must stay in
    // the order of their numbers. %3 is empty unless the reference target is in place.
    return QStringLiteral("time %1 s, gloss %2%3, piece rate %4/s, %5, power %6 (effective %7), "
                          "trigger %8, in0 %9, pieces %10, frames %11, baud %12, streaming %13, "
                          "streamed %14")
        .arg(model_.time(), 0, 'f', 2)
        .arg(model_.targetGloss(), 0, 'f', 1)
        .arg(model_.reference() ? QStringLiteral(" (reference target)") : QString())
        .arg(model_.pieceRate(), 0, 'g', 4)
        .arg(line)
        .arg(ram[param::Power])
        .arg(model_.effectivePower(), 0, 'f', 0)
        .arg(ram[param::Trigger])
        .arg(model_.in0() ? 1 : 0)
        .arg(model_.piecesEvaluated())
        .arg(frames_)
        .arg(baud_)
        .arg(links_[Tcp].streaming || links_[Pty].streaming ? QStringLiteral("on")
                                                            : QStringLiteral("off"))
        .arg(streamed_);
}

QString Simulator::faultReport() const {
    const Faults& f = model_.faults();
    QStringList silent;
    for (int i = 0; i < f.silentCount; ++i)
        silent << QString::number(f.silent[static_cast<std::size_t>(i)]);
    return QStringLiteral("drop %1, corrupt %2 (byte %3), split %4 (gap %5 ms), delay %6 ms, "
                          "extra %7, close %8, silent [%9], garbage %10, duplicate %11 (gap %12 "
                          "ms), late %13 (by %14 ms)")
        .arg(f.dropEvery)
        .arg(f.corruptEvery)
        .arg(f.corruptByte)
        .arg(f.splitAt)
        .arg(f.splitGapMs)
        .arg(f.delayMs)
        .arg(f.extraBytes)
        .arg(f.closeAfter)
        .arg(silent.join(u','))
        .arg(f.garbageEvery)
        .arg(f.duplicateEvery)
        .arg(f.duplicateGapMs)
        .arg(f.lateEvery)
        .arg(f.lateMs);
}

// Runs one line of text and returns the reply to show. Verbs and fault names ignore case, runs of
// spaces count as one, and an empty line gives an empty reply. Arguments are checked before
// anything is changed, so a refused command leaves the settings as they were.
QString Simulator::command(const QString& line) {
    const QStringList w = line.simplified().split(u' ', Qt::SkipEmptyParts);
    if (w.isEmpty())
        return {};
    const QString verb = w[0].toLower();
    // Reads word i as a number within lo..hi. A missing word counts as invalid, so callers need no
    // separate check for it, and `out` keeps its value on failure.
    auto number = [&](int i, double lo, double hi, double* out) {
        if (i >= w.size())
            return false;
        bool ok = false;
        const double v = w[i].toDouble(&ok);
        // "nan" and "inf" parse as numbers; a NaN also slips through both comparisons.
        if (!ok || !std::isfinite(v) || v < lo || v > hi)
            return false;
        *out = v;
        return true;
    };
    auto whole = [&](int i, double lo, double hi, double* out) {
        // Accepts 3 but refuses 3.5, which changes when cut to an integer. The range test runs
        // first, so the cast cannot overflow with the limits used here.
        return number(i, lo, hi, out) && *out == static_cast<double>(static_cast<long long>(*out));
    };
    double a = 0.0;
    double b = 0.0;
    if (verb == u"help") {
        return QStringLiteral(
            "gloss G | reference on|off | rate R | param I V | advance S | status | faults |\n"
            "spread SD | drift AMP [PERIOD] | reject PCT |\n"
            "fault drop N | corrupt N [BYTE] | split N [GAPMS] | delay MS | extra N | close N |\n"
            "      silent C[,C...] | garbage N | duplicate N [GAPMS] | late N [MS] | clear | quit");
    }
    if (verb == u"quit" || verb == u"exit") {
        emit quitRequested();
        return QStringLiteral("bye");
    }
    if (verb == u"status")
        return statusReport();
    if (verb == u"faults")
        return faultReport();
    if (verb == u"gloss") {
        if (w.size() != 2 || !number(1, 0.0, limits::kMaxGloss, &a))
            return QStringLiteral("error: gloss needs a value 0..2000");
        model_.setTargetGloss(a);
        // Setting a gloss also takes the reference target away; otherwise `reference off` would be
        // needed as a second command.
        model_.setReference(false);
        return QStringLiteral("ok gloss %1").arg(a, 0, 'f', 1);
    }
    if (verb == u"reference") {
        const QString v = w.value(1).toLower();
        if (v != u"on" && v != u"off")
            return QStringLiteral("error: reference on|off");
        model_.setReference(v == u"on");
        return QStringLiteral("ok reference %1").arg(v);
    }
    if (verb == u"rate") {
        if (w.size() != 2 || !number(1, 0.0, limits::kMaxPieceRate, &a))
            return QStringLiteral("error: rate needs pieces per second 0..1000");
        model_.setPieceRate(a);
        return QStringLiteral("ok rate %1").arg(a);
    }
    if (verb == u"param") {
        if (w.size() != 3 || !whole(1, 0, kParamWords - 1, &a) || !whole(2, 0, 65535, &b))
            return QStringLiteral("error: param INDEX(0..139) VALUE(0..65535)");
        // Goes straight into working memory without a request. The EEPROM copy and its dirty mark
        // are untouched, so this alone does not cause a save.
        model_.ram()[static_cast<std::size_t>(a)] = static_cast<std::uint16_t>(b);
        return QStringLiteral("ok param %1 = %2").arg(a).arg(b);
    }
    if (verb == u"spread") {
        if (w.size() != 2 || !number(1, 0.0, limits::kMaxSpread, &a))
            return QStringLiteral("error: spread needs a standard deviation 0..%1")
                .arg(limits::kMaxSpread);
        model_.setGlossSpread(a);
        return QStringLiteral("ok spread %1").arg(a);
    }
    if (verb == u"drift") {
        // Filled in first, so `drift 2` changes the amplitude and keeps the current period.
        b = model_.driftPeriod();
        if (w.size() > 3 || !number(1, 0.0, limits::kMaxDrift, &a) ||
            (w.size() == 3 && !number(2, limits::kMinDriftPeriod, limits::kMaxDriftPeriod, &b)))
            return QStringLiteral("error: drift needs an amplitude 0..%1 and a period %2..%3 s")
                .arg(limits::kMaxDrift)
                .arg(limits::kMinDriftPeriod)
                .arg(limits::kMaxDriftPeriod);
        model_.setDrift(a, b);
        return QStringLiteral("ok drift %1 over %2 s").arg(a).arg(b);
    }
    if (verb == u"reject") {
        if (w.size() != 2 || !number(1, 0.0, 100.0, &a))
            return QStringLiteral("error: reject needs a share of bad parts 0..100 %");
        model_.setRejectPercent(a);
        return QStringLiteral("ok reject %1 %").arg(a);
    }
    if (verb == u"advance") {
        if (!number(1, 0.0, 3600.0, &a))
            return QStringLiteral("error: advance needs seconds 0..3600");
        advance(a);
        return QStringLiteral("ok time %1 s").arg(model_.time(), 0, 'f', 3);
    }
    if (verb != u"fault")
        return QStringLiteral("error: unknown command '%1' (try help)").arg(w[0]);

    Faults& f = model_.faults();
    const QString kind = w.value(1).toLower();
    if (kind == u"clear") {
        // Puts back the defaults, including second values such as the corrupted byte (3) and the
        // split gap (20 ms). Answers already in the queue still go out as planned.
        f = Faults{};
        return QStringLiteral("ok faults cleared");
    }
    if (kind == u"silent") {
        // Built on a copy, so a bad code in the middle of the list leaves the old list in force.
        // The new list replaces the old one, and giving no codes empties it.
        Faults next = f;
        next.silentCount = 0;
        for (const QString& c : w.value(2).split(u',', Qt::SkipEmptyParts)) {
            bool ok = false;
            const uint code = c.toUInt(&ok);
            // A code given twice takes one place: 5,7,5 stores two entries. The error comes for a
            // word that is no number, a code above 65535, or a 17th different code.
            if (!ok || code > 65535 || !next.addSilent(static_cast<std::uint16_t>(code)))
                return QStringLiteral("error: silent takes up to 16 command codes, e.g. 5,7");
        }
        f = next;
        return QStringLiteral("ok ") + faultReport();
    }
    // Ties a fault name to the live setting it changes and to the largest value accepted. The
    // smallest is 0, which switches the fault off.
    struct Knob {
        const char16_t* name;
        int* value;
        double hi;
    };
    const Knob knobs[] = {{u"drop", &f.dropEvery, 1e6},
                          {u"corrupt", &f.corruptEvery, 1e6},
                          {u"split", &f.splitAt, 63},
                          {u"delay", &f.delayMs, 60000},
                          {u"extra", &f.extraBytes, kMaxExtraBytes},
                          {u"close", &f.closeAfter, 1e9},
                          {u"garbage", &f.garbageEvery, 1e6},
                          {u"duplicate", &f.duplicateEvery, 1e6},
                          {u"late", &f.lateEvery, 1e6}};
    for (const Knob& k : knobs) {
        if (kind != k.name)
            continue;
        // corrupt, split, duplicate and late take an optional second number; anything given
        // must be valid, and nothing changes unless all of it is.
        const bool second =
            kind == u"corrupt" || kind == u"split" || kind == u"duplicate" || kind == u"late";
        // For corrupt the second number is a byte position within the frame; for the other three
        // it is a time in milliseconds.
        const double hi2 = kind == u"corrupt" ? wire::kFrameBytes - 1 : 60000;
        if (w.size() > (second ? 4 : 3) || !whole(2, 0, k.hi, &a))
            return QStringLiteral("error: fault %1 needs a number 0..%2").arg(kind).arg(k.hi);
        if (w.size() == 4 && !whole(3, 0, hi2, &b))
            return QStringLiteral("error: fault %1 takes a second number 0..%2").arg(kind).arg(hi2);
        *k.value = static_cast<int>(a);
        // Without a second number the earlier value stays: `fault split 10 50` sets a gap of 50
        // ms, and a later `fault split 12` keeps it.
        if (w.size() == 4 && kind == u"corrupt")
            f.corruptByte = static_cast<int>(b);
        if (w.size() == 4 && kind == u"split")
            f.splitGapMs = static_cast<int>(b);
        if (w.size() == 4 && kind == u"duplicate")
            f.duplicateGapMs = static_cast<int>(b);
        if (w.size() == 4 && kind == u"late")
            f.lateMs = static_cast<int>(b);
        return QStringLiteral("ok ") + faultReport();
    }
    return QStringLiteral("error: unknown fault '%1' (try help)").arg(kind);
}

} // namespace kavex::sim
