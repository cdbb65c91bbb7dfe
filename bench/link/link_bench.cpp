// The sensor link's cost: one acknowledged exchange through the exchange engine, beside a bare
// blocking client doing the same exchange with the same peer, over loopback TCP and over a
// pseudo-terminal (also taking turns in one loop, BM_SideBySide*, for a ratio that the load of
// the machine does not skew: mean and median of the pairs, with a third client that waits in
// poll before it reads, the floor of any client that keeps an event loop running); and the
// processor time an unanswered 3.0 s wait burns.
//
// The peer is a plain thread that echoes every 36-byte request as its acknowledgement (or
// stays silent), so both clients see the same wake-ups across threads.
#include "link/Link.h"
#include "platform/io/Clock.h"
#include "platform/io/EventPump.h"
#include "platform/io/SerialPort.h"
#include "platform/io/TcpClient.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

namespace {

using kavex::link::Link;

// ---- peers -------------------------------------------------------------------------------

// Reads 36-byte requests from `fd` and answers each with 00 AA and its bytes 2..35.
void echoLoop(int fd, bool silent, const std::atomic<bool>& stop) {
    std::uint8_t frame[36];
    int have = 0;
    while (!stop.load()) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        const ssize_t r = ::read(fd, frame + have, sizeof frame - static_cast<size_t>(have));
        if (r <= 0)
            return;
        have += static_cast<int>(r);
        if (have < 36)
            continue;
        have = 0;
        if (silent)
            continue;
        frame[0] = 0x00;
        frame[1] = 0xAA;
        if (::write(fd, frame, sizeof frame) != static_cast<ssize_t>(sizeof frame))
            return;
    }
}

// The side-by-side runs put both clients and both peers on one processor: where the
// scheduler places a peer decides whether an answer wakes its client on the same processor or
// through another one, which costs a virtual machine tens of microseconds, so unpinned the
// pair that happens to share a processor with the client wins by far more than any client
// costs. Pinned, both clients meet the same wake-ups and only their own work differs.
int sharedCpu() {
    cpu_set_t mine;
    CPU_ZERO(&mine);
    ::sched_getaffinity(0, sizeof mine, &mine);
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &mine))
            return c;
    return 0;
}

void pinTo(int cpu) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    ::sched_setaffinity(0, sizeof one, &one); // 0: the calling thread
}

// Restores the benchmark thread's processors when a side-by-side run ends.
class PinnedHere {
public:
    explicit PinnedHere(int cpu) {
        CPU_ZERO(&was_);
        ::sched_getaffinity(0, sizeof was_, &was_);
        pinTo(cpu);
    }
    ~PinnedHere() { ::sched_setaffinity(0, sizeof was_, &was_); }

private:
    cpu_set_t was_;
};

class TcpEchoPeer {
public:
    explicit TcpEchoPeer(bool silent, int cpu = -1) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listener_, 4);
        socklen_t len = sizeof a;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this, silent, cpu] {
            if (cpu >= 0)
                pinTo(cpu);
            while (!stop_.load()) {
                pollfd p{listener_, POLLIN, 0};
                if (::poll(&p, 1, 50) <= 0)
                    continue;
                const int c = ::accept(listener_, nullptr, nullptr);
                if (c < 0)
                    continue;
                int one = 1;
                ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                echoLoop(c, silent, stop_);
                ::close(c);
            }
        });
    }
    ~TcpEchoPeer() {
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }
    int port() const { return port_; }

private:
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A pseudo-terminal whose master echoes; its slave is serial port 1 of a temporary program
// directory.
class PtyEchoPeer {
public:
    explicit PtyEchoPeer(bool silent, int cpu = -1) {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        ::grantpt(master_);
        ::unlockpt(master_);
        termios t{};
        ::tcgetattr(master_, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(master_, TCSANOW, &t);
        QFile cfg(dir_.filePath(QStringLiteral("SerialPorts.cfg")));
        if (cfg.open(QIODevice::WriteOnly))
            cfg.write(QByteArray("1 ") + ::ptsname(master_) + "\n");
        slave_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY); // keeps the master alive
        ::tcgetattr(slave_, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(slave_, TCSANOW, &t);
        thread_ = std::thread([this, silent, cpu] {
            if (cpu >= 0)
                pinTo(cpu);
            echoLoop(master_, silent, stop_);
        });
    }
    ~PtyEchoPeer() {
        stop_ = true;
        thread_.join();
        ::close(slave_);
        ::close(master_);
    }
    QString programDir() const { return dir_.path(); }
    const char* slavePath() const { return ::ptsname(master_); }

private:
    QTemporaryDir dir_;
    int master_ = -1;
    int slave_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// ---- the link ----------------------------------------------------------------------------

struct LinkRig {
    explicit LinkRig(const QString& programDir)
        : pump(clock), serial(programDir), link(pump, serial, tcp) {}

    bool connectTcp(int port) {
        const int h = tcp.connect(
            QStringLiteral("127.0.0.1"), port,
            [this](int handle, int event, int error, void* data) {
                return link.TcpClientCallback(handle, event, error, data);
            },
            nullptr, 5000);
        link.TcpHandle = h;
        link.TcpConnected = h > 0;
        link.LinkProtocol = 1;
        return h > 0;
    }
    bool openSerial() {
        link.LinkProtocol = 0;
        link.ComPort = 1;
        return serial.open(1, 115200) == 0;
    }

    kavex::platform::SteadyClock clock;
    kavex::platform::EventPump pump;
    kavex::platform::SerialPort serial;
    kavex::platform::TcpClient tcp;
    Link link;
};

void exchangeLoop(benchmark::State& state, LinkRig& rig) {
    for (int i = 0; i < 16; ++i)
        rig.link.ParameterWords[i] = static_cast<std::uint16_t>(i * 257);
    rig.link.BuildFrame(1, 0, 0, 0);
    for (auto _ : state) {
        rig.link.SendFrameWithAck(18);
        if (rig.link.AckFlag != 1) {
            state.SkipWithError("exchange not acknowledged");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_LinkExchangeTcp(benchmark::State& state) {
    TcpEchoPeer peer(false);
    LinkRig rig(QDir::tempPath());
    if (!rig.connectTcp(peer.port())) {
        state.SkipWithError("connect failed");
        return;
    }
    exchangeLoop(state, rig);
    rig.tcp.disconnect(rig.link.TcpHandle);
}

void BM_LinkExchangeSerial(benchmark::State& state) {
    PtyEchoPeer peer(false);
    LinkRig rig(peer.programDir());
    if (!rig.openSerial()) {
        state.SkipWithError("open failed");
        return;
    }
    exchangeLoop(state, rig);
}

// ---- bare blocking clients ---------------------------------------------------------------

bool rawExchange(int fd, const std::uint8_t* request, std::uint8_t* answer) {
    if (::write(fd, request, 36) != 36)
        return false;
    int have = 0;
    while (have < 36) {
        const ssize_t r = ::read(fd, answer + have, static_cast<size_t>(36 - have));
        if (r <= 0)
            return false;
        have += static_cast<int>(r);
    }
    return answer[1] == 0xAA;
}

// The least a client that keeps a window live can do: it cannot block in read, so it waits in
// poll for the answer's bytes and reads what has come.
bool pollExchange(int fd, const std::uint8_t* request, std::uint8_t* answer) {
    if (::write(fd, request, 36) != 36)
        return false;
    int have = 0;
    while (have < 36) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 3000) <= 0)
            return false;
        const ssize_t r = ::read(fd, answer + have, static_cast<size_t>(36 - have));
        if (r <= 0)
            return false;
        have += static_cast<int>(r);
    }
    return answer[1] == 0xAA;
}

void rawLoop(benchmark::State& state, int fd) {
    std::uint8_t request[36] = {0x00, 0x55, 0x00, 0x01};
    std::uint8_t answer[36];
    for (auto _ : state) {
        if (!rawExchange(fd, request, answer)) {
            state.SkipWithError("raw exchange failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_RawExchangeTcp(benchmark::State& state) {
    TcpEchoPeer peer(false);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(peer.port()));
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        state.SkipWithError("connect failed");
        ::close(fd);
        return;
    }
    rawLoop(state, fd);
    ::close(fd);
}

void BM_RawExchangeSerial(benchmark::State& state) {
    PtyEchoPeer peer(false);
    const int fd = ::open(peer.slavePath(), O_RDWR | O_NOCTTY);
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(fd, TCSANOW, &t);
    rawLoop(state, fd);
    ::close(fd);
}

// ---- side by side -------------------------------------------------------------------------

// The link and a bare client take turns, one exchange each, so both see the same load of the
// machine; the counters are their mean round trips and the ratio of the two.
int rawTcpClient(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int rawSerialClient(const char* path) {
    const int fd = ::open(path, O_RDWR | O_NOCTTY);
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(fd, TCSANOW, &t);
    return fd;
}

double median(std::vector<double>& v) {
    if (v.empty())
        return 0.0;
    const auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
    std::nth_element(v.begin(), mid, v.end());
    return *mid;
}

// The counters: link_us and bare_us are the mean round trips and ratio theirs, as before;
// link_median_us, bare_median_us and median_ratio are the medians of the same pairs, which a
// load peak of the machine (other programs taking the cores) moves far less than the means.
// A third client takes its turn too when given: one that waits in poll before it reads (the
// floor of any client that keeps an event loop running), poll_median_us and
// poll_floor_ratio (its median against the blocking client's) and link_vs_poll_ratio.
void sideBySide(benchmark::State& state, LinkRig& rig, int rawFd, int pollFd = -1) {
    using Clock = std::chrono::steady_clock;
    for (int i = 0; i < 16; ++i)
        rig.link.ParameterWords[i] = static_cast<std::uint16_t>(i * 257);
    rig.link.BuildFrame(1, 0, 0, 0);
    std::uint8_t request[36] = {0x00, 0x55, 0x00, 0x01};
    std::uint8_t answer[36];
    double linkSeconds = 0.0;
    double rawSeconds = 0.0;
    std::vector<double> linkTimes;
    std::vector<double> rawTimes;
    std::vector<double> pollTimes;
    pollTimes.reserve(static_cast<std::size_t>(state.max_iterations));
    linkTimes.reserve(static_cast<std::size_t>(state.max_iterations));
    rawTimes.reserve(static_cast<std::size_t>(state.max_iterations));
    for (auto _ : state) {
        const auto t0 = Clock::now();
        rig.link.SendFrameWithAck(18);
        const auto t1 = Clock::now();
        const bool rawOk = rawExchange(rawFd, request, answer);
        const auto t2 = Clock::now();
        const bool pollOk = pollFd < 0 || pollExchange(pollFd, request, answer);
        if (pollFd >= 0)
            pollTimes.push_back(std::chrono::duration<double>(Clock::now() - t2).count());
        if (rig.link.AckFlag != 1 || !rawOk || !pollOk) {
            state.SkipWithError("exchange failed");
            break;
        }
        const double l = std::chrono::duration<double>(t1 - t0).count();
        const double r = std::chrono::duration<double>(t2 - t1).count();
        linkSeconds += l;
        rawSeconds += r;
        linkTimes.push_back(l);
        rawTimes.push_back(r);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["link_us"] = 1e6 * linkSeconds / n;
    state.counters["bare_us"] = 1e6 * rawSeconds / n;
    state.counters["ratio"] = rawSeconds > 0.0 ? linkSeconds / rawSeconds : 0.0;
    const double lm = median(linkTimes);
    const double rm = median(rawTimes);
    state.counters["link_median_us"] = 1e6 * lm;
    state.counters["bare_median_us"] = 1e6 * rm;
    state.counters["median_ratio"] = rm > 0.0 ? lm / rm : 0.0;
    if (pollFd >= 0) {
        const double pm = median(pollTimes);
        state.counters["poll_median_us"] = 1e6 * pm;
        state.counters["poll_floor_ratio"] = rm > 0.0 ? pm / rm : 0.0;
        state.counters["link_vs_poll_ratio"] = pm > 0.0 ? lm / pm : 0.0;
    }
}

void BM_SideBySideTcp(benchmark::State& state) {
    const int cpu = sharedCpu();
    const PinnedHere pinned(cpu);
    TcpEchoPeer linkPeer(false, cpu);
    TcpEchoPeer rawPeer(false, cpu);
    TcpEchoPeer pollPeer(false, cpu);
    LinkRig rig(QDir::tempPath());
    const int fd = rawTcpClient(rawPeer.port());
    const int pollFd = rawTcpClient(pollPeer.port());
    if (!rig.connectTcp(linkPeer.port()) || fd < 0 || pollFd < 0) {
        state.SkipWithError("connect failed");
        return;
    }
    sideBySide(state, rig, fd, pollFd);
    ::close(fd);
    ::close(pollFd);
    rig.tcp.disconnect(rig.link.TcpHandle);
}

void BM_SideBySideSerial(benchmark::State& state) {
    const int cpu = sharedCpu();
    const PinnedHere pinned(cpu);
    PtyEchoPeer linkPeer(false, cpu);
    PtyEchoPeer rawPeer(false, cpu);
    PtyEchoPeer pollPeer(false, cpu);
    LinkRig rig(linkPeer.programDir());
    const int fd = rawSerialClient(rawPeer.slavePath());
    const int pollFd = rawSerialClient(pollPeer.slavePath());
    if (!rig.openSerial() || fd < 0 || pollFd < 0) {
        state.SkipWithError("open failed");
        return;
    }
    sideBySide(state, rig, fd, pollFd);
    ::close(fd);
    ::close(pollFd);
}

// ---- an unanswered wait ------------------------------------------------------------------

double cpuSeconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

void silentWait(benchmark::State& state, LinkRig& rig) {
    rig.link.BuildFrame(1, 0, 0, 0);
    double cpu = 0.0;
    double wall = 0.0;
    for (auto _ : state) {
        const double c0 = cpuSeconds();
        const double w0 = rig.clock.now();
        rig.link.SendFrameWithAck(18);
        cpu += cpuSeconds() - c0;
        wall += rig.clock.now() - w0;
        if (rig.link.AckFlag != 0)
            state.SkipWithError("a silent peer answered");
    }
    state.counters["wait_s"] = wall / static_cast<double>(state.iterations());
    state.counters["cpu_pct_of_core"] = wall > 0 ? 100.0 * cpu / wall : 0.0;
}

void BM_UnansweredWaitTcp(benchmark::State& state) {
    TcpEchoPeer peer(true);
    LinkRig rig(QDir::tempPath());
    if (!rig.connectTcp(peer.port())) {
        state.SkipWithError("connect failed");
        return;
    }
    silentWait(state, rig);
    rig.tcp.disconnect(rig.link.TcpHandle);
}

void BM_UnansweredWaitSerial(benchmark::State& state) {
    PtyEchoPeer peer(true);
    LinkRig rig(peer.programDir());
    if (!rig.openSerial()) {
        state.SkipWithError("open failed");
        return;
    }
    silentWait(state, rig);
}

BENCHMARK(BM_LinkExchangeTcp)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawExchangeTcp)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LinkExchangeSerial)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawExchangeSerial)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SideBySideTcp)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SideBySideSerial)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UnansweredWaitTcp)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UnansweredWaitSerial)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
