// The answer handling of the sensor link against a hostile peer: the real Link, Connection,
// TcpClient and SerialPort talk to a peer in this process over a loopback TCP connection
// (fuzz_link_tcp) or a pseudo-terminal opened as serial port (fuzz_link_serial). The input is
// the peer's script: bytes it sends unasked before the request, then, once it has seen the
// request, pieces of its answer, a close or reset in the middle of a frame, or a flood.
//
// Time stands still while the peer still has something to do and runs to the deadline once
// it is done, so a silent peer costs no real time-out.
//
// What must hold: an answer the link accepts is the first 36 bytes the peer sent after the
// request, starts with 00 AA and names the request's command (the acknowledgement also echoes
// its words); one complete answer delivered at once is accepted.
#include "FuzzSupport.h"

#include "link/Connection.h"
#include "link/Link.h"
#include "platform/io/Clock.h"
#include "platform/io/EventPump.h"
#include "platform/io/SerialPort.h"
#include "platform/io/TcpClient.h"
#include "platform/ui/Responder.h"
#include "platform/ui/Ui.h"
#include "trace/Trace.h"

#include <QCoreApplication>
#include <QFile>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#ifndef KAVEX_FUZZ_SERIAL
#define KAVEX_FUZZ_SERIAL 0
#endif

using namespace kavex;

namespace {

constexpr bool kSerial = KAVEX_FUZZ_SERIAL != 0;
constexpr int kPort = 7; // serial port number mapped to the pseudo-terminal
constexpr int kFrame = 36;
constexpr int kStreamFrames = 8; // frames a streamed receive takes at most per input

// One thing the peer does after it has seen the request.
struct Action {
    enum Kind { Bytes, Echo, Close, Reset, Flood } kind;
    QByteArray bytes; // Bytes, Echo (the length of the echo), Flood (the pattern, repeated)
};

// The four exchanges of the program the peer answers.
enum class Op { Status, Data, Ack, Stream };

// The peer's end of the line: a connected TCP socket or a pseudo-terminal's master.
class PeerLine {
public:
    PeerLine() {
        if (kSerial) {
            openPty();
        } else {
            listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t len = sizeof a;
            if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) ||
                ::listen(listener_, 4) ||
                ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len))
                fuzz::fail(__FILE__, __LINE__, "no loopback listener");
            port_ = ntohs(a.sin_port);
        }
    }

    quint16 port() const { return port_; }
    bool open() const { return fd_ >= 0; }

    // TCP: takes the connection the program just made.
    void accept() {
        fd_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd_ < 0)
            fuzz::fail(__FILE__, __LINE__, "accept failed");
        int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }

    // Serial: a pseudo-terminal whose slave the serial port number opens through a link in
    // the program's directory.
    void openPty() {
        fd_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0 || ::grantpt(fd_) || ::unlockpt(fd_))
            fuzz::fail(__FILE__, __LINE__, "no pseudo-terminal");
        termios t{};
        if (::tcgetattr(fd_, &t) == 0) {
            ::cfmakeraw(&t);
            ::tcsetattr(fd_, TCSANOW, &t);
        }
        const char* slave = ::ptsname(fd_);
        // Held open, so the master sees no hang-up while the program has the port closed.
        holdSlave_ = ::open(slave, O_RDWR | O_NOCTTY | O_CLOEXEC);
        const QString link = fuzz::scratchDir() + "/pty";
        QFile::remove(link);
        if (holdSlave_ < 0 || !QFile::link(QString::fromLocal8Bit(slave), link))
            fuzz::fail(__FILE__, __LINE__, "pseudo-terminal set-up failed");
        fuzz::writeFile(fuzz::scratchDir() + "/SerialPorts.cfg",
                        QStringLiteral("%1 %2\n").arg(kPort).arg(link).toLocal8Bit());
    }

    // Whatever the program wrote since the last look.
    QByteArray drain() {
        QByteArray got;
        if (fd_ < 0)
            return got;
        char buf[4096];
        for (;;) {
            const ssize_t r = ::read(fd_, buf, sizeof buf);
            if (r <= 0)
                return got;
            got.append(buf, r);
        }
    }

    // As much as the line takes without waiting; the count sent.
    int send(const char* p, int n) {
        int done = 0;
        while (fd_ >= 0 && done < n) {
            const ssize_t w = kSerial ? ::write(fd_, p + done, static_cast<size_t>(n - done))
                                      : ::send(fd_, p + done, static_cast<size_t>(n - done),
                                               MSG_NOSIGNAL | MSG_DONTWAIT);
            if (w <= 0)
                break;
            done += static_cast<int>(w);
        }
        return done;
    }

    // A close with FIN, or with RST (TCP); on a pseudo-terminal both hang the line up.
    void close(bool reset) {
        if (fd_ < 0)
            return;
        if (reset && !kSerial) {
            linger l{1, 0};
            ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        }
        ::close(fd_);
        fd_ = -1;
        if (kSerial && holdSlave_ >= 0) {
            ::close(holdSlave_);
            holdSlave_ = -1;
        }
    }

private:
    int listener_ = -1;
    quint16 port_ = 0;
    int fd_ = -1;
    int holdSlave_ = -1;
};

struct Peer;

// Time of the link's waits: it stands while the peer still acts, then jumps to the deadline.
class PeerClock final : public platform::Clock {
public:
    double now() const override { return t_; }
    // A pseudo-terminal passes bytes on a moment later; loopback TCP at once.
    double toReal(double seconds) const override {
        return kSerial ? std::min(seconds, 0.001) : 0.0;
    }
    void waited(double seconds) override;

    Peer* peer = nullptr;

private:
    double t_ = 0.0;
};

struct Peer {
    PeerLine line;
    std::vector<Action> actions;
    std::size_t next = 0;
    int echoAt = 0;         // where the next piece of the echo starts
    QByteArray fromProgram; // everything the program wrote during this input
    int requestsBefore = 0; // frames the program writes before the one to answer
    QByteArray request;     // that frame, once seen
    // What the peer sent once it had seen it, all of it: the answer the link takes may come
    // behind a flood of frames that answer another request.
    QByteArray afterRequest;
    link::Link* link = nullptr;

    bool requestSeen() const { return !request.isEmpty(); }

    // One step after a wait of the link; false when nothing was left to do.
    bool step() {
        fromProgram += line.drain();
        if (!requestSeen()) {
            if (fromProgram.size() < (requestsBefore + 1) * kFrame)
                return false;
            request = fromProgram.mid(requestsBefore * kFrame, kFrame);
        }
        if (next >= actions.size())
            return false;
        const Action& a = actions[next++];
        switch (a.kind) {
        case Action::Bytes:
            sendAfter(a.bytes);
            break;
        case Action::Echo: {
            // The next piece of an answer that acknowledges the request (again and again).
            QByteArray echo = request;
            echo[0] = 0x00;
            echo[1] = static_cast<char>(0xAA);
            QByteArray piece;
            for (qsizetype i = 0; i < a.bytes.size(); ++i)
                piece += echo[echoAt++ % kFrame];
            sendAfter(piece);
            break;
        }
        case Action::Close:
        case Action::Reset:
            line.close(a.kind == Action::Reset);
            break;
        case Action::Flood: {
            // Far more than the program holds; the line takes what it can without waiting.
            QByteArray block = a.bytes.repeated(std::max<qsizetype>(1, 4096 / a.bytes.size()));
            for (int i = 0; i < 64; ++i) {
                const int sent = line.send(block.constData(), static_cast<int>(block.size()));
                afterRequest += block.left(sent);
                if (sent < block.size())
                    break;
            }
            break;
        }
        }
        return true;
    }

    void sendAfter(const QByteArray& b) {
        const int sent = line.send(b.constData(), static_cast<int>(b.size()));
        afterRequest += b.left(sent);
    }
};

void PeerClock::waited(double seconds) {
    if (peer && peer->step())
        return;
    if (peer && peer->link && peer->next >= peer->actions.size() && peer->requestSeen())
        peer->link->RunFlag = 0; // the operator's STOP ends a streaming wait nothing more feeds
    t_ += seconds;
}

struct Env {
    Env()
        : pump((fuzz::ensureApplication(), clock)), ui(pump), serial(fuzz::scratchDir()),
          link(pump, serial, tcp), connection(ui, link, serial, tcp, fuzz::scratchDir()) {
        ui.setResponder(&responder);
        link.ShowMessage = [this](const QString& title, const QString& text) {
            ui.message(title, text);
        };
        clock.peer = &peer;
        peer.link = &link;
        // Every report goes into the trace as it would on screen: each is a sound line.
        tracer.setWindowOpen(true);
        link.TraceExchange = [this](link::TraceOutcome o, std::uint16_t command,
                                    const std::uint8_t* bytes, int count) {
            FUZZ_CHECK(count >= 0);
            FUZZ_CHECK((o == link::TraceOutcome::StrayBytes) == (bytes == nullptr));
            tracer.record(o, command, bytes, count);
            char line[trace::kLineSize];
            const trace::Entry& e = tracer.ring().at(tracer.ring().size() - 1);
            const int n = trace::FormatEntry(e, line, trace::kLineSize);
            FUZZ_CHECK(n > 0 && n < trace::kLineSize - 2);
            FUZZ_CHECK(std::memchr(line, '\n', static_cast<std::size_t>(n)) == nullptr);
            lastReport = o;
        };
        link.LinkProtocol = kSerial ? 0 : 1;
        link.ComPort = kPort;
        if (kSerial && serial.open(kPort, 19200) != 0)
            fuzz::fail(__FILE__, __LINE__, "the serial port does not open the pseudo-terminal");
    }

    // A fresh conversation for every input.
    void connectTcp() {
        const int h = tcp.connect(
            QStringLiteral("127.0.0.1"), peer.line.port(),
            [this](int handle, int event, int error, void* data) {
                return link.TcpClientCallback(handle, event, error, data);
            },
            nullptr, 2000);
        if (h <= 0)
            fuzz::fail(__FILE__, __LINE__, "cannot connect to the peer");
        peer.line.accept();
        link.TcpHandle = h;
        link.TcpConnected = 1;
    }

    void endInput() {
        if (!kSerial) {
            if (link.TcpHandle > 0)
                tcp.disconnect(link.TcpHandle);
            link.TcpHandle = 0;
            link.TcpConnected = 0;
            peer.line.close(false);
        } else if (!peer.line.open()) {
            // The line was hung up: a new device, opened again as the operator would.
            serial.close();
            peer.line.openPty();
            if (serial.open(kPort, 19200) != 0)
                fuzz::fail(__FILE__, __LINE__, "the serial port does not open again");
        } else {
            settle(0);
            peer.line.drain();
            serial.flushInput();
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        responder.clear();
    }

    // A pseudo-terminal passes bytes on a moment after they were written: waits (50 ms at
    // most) until the port holds `bytes`, or until nothing more comes.
    void settle(int bytes) {
        int last = -1;
        for (int i = 0; i < 250; ++i) {
            const int queued = serial.inputQueueLength();
            if ((bytes > 0 && queued >= bytes) || (bytes == 0 && queued == last))
                return;
            last = queued;
            ::usleep(200);
        }
    }

    PeerClock clock;
    platform::ScriptedResponder responder;
    platform::EventPump pump;
    platform::Ui ui;
    platform::SerialPort serial;
    platform::TcpClient tcp;
    link::Link link;
    link::Connection connection;
    Peer peer;
    trace::Tracer tracer{fuzz::scratchDir(), 64};
    link::TraceOutcome lastReport = link::TraceOutcome::Sent;
};

// Input: op, length and bytes sent before the request, then actions until the end:
// tag % 8 = 0..3 bytes (length byte, bytes), 4 the next piece of the acknowledging answer
// (length byte, at most 36), 5 close,
// 6 reset, 7 flood (pattern length byte, pattern).
std::vector<Action> parseActions(fuzz::Input& in) {
    std::vector<Action> actions;
    while (!in.empty() && actions.size() < 64) {
        const int tag = in.byte() % 8;
        std::size_t got = 0;
        if (tag <= 3) {
            const std::uint8_t* p = in.take(in.byte(), got);
            actions.push_back({Action::Bytes, QByteArray(reinterpret_cast<const char*>(p),
                                                         static_cast<qsizetype>(got))});
        } else if (tag == 4) {
            actions.push_back({Action::Echo, QByteArray(std::min(in.byte() % 64, kFrame), 'e')});
        } else if (tag == 5) {
            actions.push_back({Action::Close, {}});
        } else if (tag == 6) {
            actions.push_back({Action::Reset, {}});
        } else {
            const std::uint8_t* p = in.take(1 + in.byte() % 16, got);
            QByteArray pattern(reinterpret_cast<const char*>(p), static_cast<qsizetype>(got));
            actions.push_back({Action::Flood, pattern.isEmpty() ? QByteArray("Z") : pattern});
        }
    }
    return actions;
}

bool fits(const link::Link& l) {
    return l.RxBuffer[0] == 0x00 && l.RxBuffer[1] == 0xAA && l.RxBuffer[2] == l.TxBuffer[2] &&
           l.RxBuffer[3] == l.TxBuffer[3];
}

QByteArray rx(const link::Link& l) {
    return QByteArray(reinterpret_cast<const char*>(l.RxBuffer.data()), kFrame);
}

// One whole fitting answer, delivered in one piece as the peer's first action.
// An answer to another request: the answer mark with another command, or the same command with
// another row, block or address. The link drops such frames and waits on.
bool strayFrame(const QByteArray& f, const link::Link& l) {
    const auto b = [&](int i) { return static_cast<std::uint8_t>(f[i]); };
    if (b(0) != 0x00 || b(1) != 0xAA)
        return false;
    if (b(2) != l.TxBuffer[2] || b(3) != l.TxBuffer[3])
        return true;
    switch (l.TxBuffer[2] << 8 | l.TxBuffer[3]) {
    case 2:
    case 4:
    case 32:
    case 33:
    case 182:
        return b(4) != l.TxBuffer[4] || b(5) != l.TxBuffer[5];
    default:
        return false;
    }
}

// The answer the link takes: the first frame after the request that answers it.
QByteArray expectedAnswer(const QByteArray& after, const link::Link& l) {
    for (qsizetype at = 0;; at += kFrame) {
        const QByteArray f = after.mid(at, kFrame);
        if (f.size() < kFrame || !strayFrame(f, l))
            return f;
    }
}

bool answeredAtOnce(const Peer& p) {
    // Over a serial line bytes that follow at once join the answer in the queue.
    if (p.actions.empty() || (kSerial && p.actions.size() != 1))
        return false;
    const Action& a = p.actions.front();
    if (a.kind == Action::Echo)
        return a.bytes.size() == kFrame;
    return a.kind == Action::Bytes && a.bytes.size() >= kFrame &&
           a.bytes.startsWith(QByteArray("\x00\xAA", 2)) && p.requestSeen() &&
           a.bytes.mid(2, 2) == p.request.mid(2, 2);
}

} // namespace

namespace {
Env* env = nullptr;
}

// Qt, the link and its line are set up once, before the first input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    env = new Env();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Env& e = *env;
    link::Link& l = e.link;
    Peer& p = e.peer;

    fuzz::Input in(data, size);
    const std::uint8_t first = in.byte();
    const Op op = static_cast<Op>(first % 4);
    const int ackWords = 1 + (first >> 2) % 18;
    std::size_t got = 0;
    const std::uint8_t* early = in.take(in.byte(), got);
    const QByteArray unasked(reinterpret_cast<const char*>(early), static_cast<qsizetype>(got));
    p.actions = parseActions(in);
    p.next = 0;
    p.echoAt = 0;
    p.fromProgram.clear();
    p.request.clear();
    p.afterRequest.clear();

    if (!kSerial)
        e.connectTcp();
    l.RunFlag = 1;
    l.AckFlag = 0;
    l.BytesMissing = l.BytesExpected = 0;
    l.RxBuffer.fill(0xEE);
    p.line.send(unasked.constData(), static_cast<int>(unasked.size()));
    // They arrive while the program runs its event loop between two operations.
    if (kSerial) {
        e.settle(static_cast<int>(unasked.size()));
    } else {
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

    std::vector<QByteArray> frames;
    e.lastReport = link::TraceOutcome::Sent;
    switch (op) {
    case Op::Status:
        // The connect sequence's status read: a stop-streaming frame, a pause, command 7.
        p.requestsBefore = 1;
        e.connection.ReadSensorStatus();
        break;
    case Op::Data:
        p.requestsBefore = 0;
        l.CurrentCommand = 5;
        l.BuildFrame(5, 0, 0, 0);
        l.ExchangeDataFrame();
        break;
    case Op::Ack:
        p.requestsBefore = 0;
        for (int i = 0; i < 140; ++i)
            l.ParameterWords[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(0x0101 * i);
        l.CurrentCommand = 2;
        l.BuildFrame(2, 3, 0, 0);
        l.SendFrameWithAck(ackWords);
        break;
    case Op::Stream:
        // The triggered recording: streaming switched on, then frame after frame until STOP.
        p.requestsBefore = 0;
        l.CurrentCommand = 50;
        l.BuildFrame(50, 1, 0, 0);
        l.SendFrame();
        l.RunFlag = 1;
        for (int k = 0; k < kStreamFrames && l.RunFlag != 0; ++k) {
            l.ReceiveStreamedFrame();
            if (l.BytesMissing != 0)
                continue;
            // Over TCP every frame is the next 36 bytes of the stream, none lost; a serial line
            // drops its queue when it finds itself out of step, so only the first is certain.
            if (k == 0 || !kSerial)
                frames.push_back(rx(l));
            else
                frames.push_back(QByteArray());
        }
        break;
    }

    const QByteArray answer = rx(l);
    const QByteArray sent = expectedAnswer(p.afterRequest, l);
    switch (op) {
    case Op::Status:
        if (l.BytesMissing == 0)
            FUZZ_CHECK(answer == sent);
        if (p.line.open() && answeredAtOnce(p) && p.actions.front().kind == Action::Echo)
            FUZZ_CHECK(l.BytesMissing == 0);
        break;
    case Op::Data:
        // The trace says how the exchange ended, as the link judged it.
        FUZZ_CHECK((e.lastReport == link::TraceOutcome::Answered) == (l.BytesMissing == 0));
        if (l.BytesMissing == 0) {
            FUZZ_CHECK(fits(l));
            FUZZ_CHECK(answer == sent);
        }
        if (answeredAtOnce(p))
            FUZZ_CHECK(l.BytesMissing == 0);
        break;
    case Op::Ack:
        FUZZ_CHECK((e.lastReport == link::TraceOutcome::Answered) == (l.AckFlag == 1));
        if (l.AckFlag == 1) {
            FUZZ_CHECK(l.BytesMissing == 0);
            FUZZ_CHECK(answer.startsWith(QByteArray("\x00\xAA", 2)));
            for (int i = 2; i < 2 * ackWords; ++i)
                FUZZ_CHECK(l.RxBuffer[static_cast<std::size_t>(i)] ==
                           l.TxBuffer[static_cast<std::size_t>(i)]);
            FUZZ_CHECK(answer == sent);
        } else {
            FUZZ_CHECK(l.RunFlag == 0);
        }
        if (answeredAtOnce(p) && p.actions.front().kind == Action::Echo)
            FUZZ_CHECK(l.AckFlag == 1);
        break;
    case Op::Stream:
        for (std::size_t k = 0; k < frames.size(); ++k)
            if (!frames[k].isEmpty())
                FUZZ_CHECK(frames[k] ==
                           p.afterRequest.mid(static_cast<qsizetype>(k) * kFrame, kFrame));

        break;
    }
    FUZZ_CHECK(l.BytesMissing <= kFrame && l.BytesExpected <= link::Link::kBufferSize);

    e.endInput();
    return 0;
}
