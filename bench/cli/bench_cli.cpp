// kavex-cli's cost against simulators that run in a thread of their own (as a sensor would, on
// the other end of the line):
// - BM_GetSideBySide: a whole `get --from ram` of one sensor through kavex-cli's own code (the
//   command line parsed, the TCP connect, the sensor's sending switched off, the 0.1 s pause
//   that lets what it still sent arrive, the status, the base words and the 31 rows, the file
//   formatted to /dev/null), taking turns with a bare blocking client (no Qt, no event loop)
//   that does the same against the same simulator: connect, the same stop request, a pause of
//   0.1 s counted from it that ends to the microsecond, then the same 33 requests, each
//   written when the last answer is complete. Medians of the pairs, so a load peak of the
//   machine skews neither side: get_ms and bare_ms (whole), ratio; beyond_pause_ratio compares
//   what each side spends besides the nominal 0.1 s (the pause's overshoot counts as the tool's
//   own); bare_connect_ms and bare_exchanges_ms say what the bare side holds; *_to_status_ms
//   (command line, connect, pause and status) and *_transfers_ms (the 32 transfers, the file
//   and the close) say on which side of the status answer the difference lies.
// - BM_LineOfSensors/jobs: `get` of a line of 20 simulators, each answering 10 ms late (a
//   slow line), with --jobs 1 and --jobs 4: the work is waiting, so four at a time should be
//   close to four times faster on any number of cores.
#include "cli/CommandLine.h"
#include "cli/Output.h"
#include "cli/Runner.h"
#include "link/Link.h"
#include "link/SensorStatus.h"
#include "params/ParameterTransfer.h"
#include "platform/io/Clock.h"
#include "platform/io/EventPump.h"
#include "platform/io/SerialPort.h"
#include "platform/io/TcpClient.h"
#include "sim/Simulator.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <QHostAddress>
#include <QTemporaryDir>
#include <QThread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <vector>

using namespace kavex;

namespace {

// Simulators living in their own thread.
class SimThread {
public:
    SimThread(int count, int delayMs) {
        thread_.start();
        inThread([&] {
            sim::SimOptions o;
            o.faults.delayMs = delayMs;
            for (int i = 0; i < count; ++i) {
                sims_.push_back(std::make_unique<sim::Simulator>(o));
                sims_.back()->listenTcp(QHostAddress::LocalHost, 0);
                ports_.push_back(sims_.back()->tcpPort());
            }
        });
    }
    ~SimThread() {
        inThread([&] { sims_.clear(); });
        thread_.quit();
        thread_.wait();
    }
    const std::vector<quint16>& ports() const { return ports_; }

private:
    // Runs `f` in the simulators' thread and returns when it is done.
    template <class F> void inThread(F f) {
        QObject context;
        QThread* home = context.thread();
        context.moveToThread(&thread_);
        QMetaObject::invokeMethod(
            &context,
            [&] {
                f();
                context.moveToThread(home);
            },
            Qt::BlockingQueuedConnection);
    }

    QThread thread_;
    std::vector<std::unique_ptr<sim::Simulator>> sims_;
    std::vector<quint16> ports_;
};

int runCli(const QStringList& args, const cli::MeasurementHooks& hooks = {}) {
    const cli::CommandLine cl =
        cli::ParseCommandLine(QStringList{QStringLiteral("kavex-cli")} + args);
    if (cl.status != cli::CommandLine::Run)
        return -1;
    const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    cli::Output out(devNull, devNull, true, false, false);
    platform::SteadyClock clock;
    const int code = cli::RunCommand(cl.options, out, clock, {}, hooks);
    ::close(devNull);
    return code;
}

// ---- a bare blocking client ---------------------------------------------------------------

bool writeAll(int fd, const std::uint8_t* b, int n) {
    return ::write(fd, b, static_cast<size_t>(n)) == n;
}

bool readFrame(int fd, std::uint8_t* b) {
    int have = 0;
    while (have < link::Link::kFrameBytes) {
        const ssize_t r = ::read(fd, b + have, static_cast<size_t>(link::Link::kFrameBytes - have));
        if (r <= 0)
            return false;
        have += static_cast<int>(r);
    }
    return true;
}

double since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

struct BareTimes {
    double whole = 0.0;
    double connect = 0.0;
    double exchanges = 0.0; // the status and the 32 transfers, request to complete answer
    double toStatus = 0.0;  // from the start to the status answered
    double transfers = 0.0; // from the status answered to the end
};

// What `get` asks, asked by a program that does nothing else. The requests are the same
// bytes: they are built in a link's TxBuffer, which this client only reads.
bool bareGet(quint16 port, link::Link& frames, const params::TransferPlan& plan, BareTimes& t) {
    using Clock = std::chrono::steady_clock;
    const auto t0 = Clock::now();
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return false;
    }
    t.connect = since(t0);
    std::uint8_t answer[link::Link::kFrameBytes];
    frames.BuildFrame(50, 0, 0, 0);
    bool ok = writeAll(fd, frames.TxBuffer.data(), link::Link::kFrameBytes);
    // The pause to the microsecond from the stop request on.
    timespec until{};
    ::clock_gettime(CLOCK_MONOTONIC, &until);
    const long long ns =
        static_cast<long long>(until.tv_nsec) + static_cast<long long>(link::kStatusPause * 1e9);
    until.tv_sec += static_cast<time_t>(ns / 1000000000LL);
    until.tv_nsec = static_cast<long>(ns % 1000000000LL);
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
    const auto e0 = Clock::now();
    frames.BuildFrame(7, 0, 0, 0);
    ok = ok && writeAll(fd, frames.TxBuffer.data(), link::Link::kFrameBytes) &&
         readFrame(fd, answer);
    const auto s0 = Clock::now();
    t.toStatus = std::chrono::duration<double>(s0 - t0).count();
    for (int i = 0; ok && i < plan.count; ++i) {
        params::BuildRequest(frames, plan.steps[static_cast<std::size_t>(i)]);
        ok = writeAll(fd, frames.TxBuffer.data(), link::Link::kFrameBytes) &&
             readFrame(fd, answer) && answer[0] == 0x00 && answer[1] == 0xAA;
    }
    t.exchanges = since(e0);
    ::close(fd);
    t.whole = since(t0);
    t.transfers = since(s0);
    return ok;
}

double median(std::vector<double>& v) {
    if (v.empty())
        return 0.0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

void BM_GetSideBySide(benchmark::State& state) {
    SimThread sims(1, 0);
    const quint16 port = sims.ports().front();
    const QStringList args = {QStringLiteral("get"), QStringLiteral("--from"),
                              QStringLiteral("ram"), QStringLiteral("--tcp"),
                              QStringLiteral("127.0.0.1:%1").arg(port)};
    platform::SteadyClock clock;
    platform::EventPump pump(clock);
    platform::SerialPort serial{QString()};
    platform::TcpClient tcp;
    link::Link frames(pump, serial, tcp); // only builds the bare client's requests
    const params::TransferPlan plan = params::GetPlan(params::Memory::Ram);
    std::vector<double> get, bare, connect, exchanges, getToStatus, bareToStatus, getTransfers,
        bareTransfers;
    // The status hook runs as the status answer is taken: what comes after it is the 32
    // transfers, the file formatted and the link closed.
    std::chrono::steady_clock::time_point statusAt;
    cli::MeasurementHooks hooks;
    hooks.status = [&](const QString&) { statusAt = std::chrono::steady_clock::now(); };
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const int code = runCli(args, hooks);
        const double g = since(t0);
        const double afterStatus = since(statusAt);
        BareTimes b;
        if (code != 0 || !bareGet(port, frames, plan, b)) {
            state.SkipWithError("get failed");
            break;
        }
        get.push_back(g * 1e3);
        bare.push_back(b.whole * 1e3);
        connect.push_back(b.connect * 1e3);
        exchanges.push_back(b.exchanges * 1e3);
        getToStatus.push_back((g - afterStatus) * 1e3);
        bareToStatus.push_back(b.toStatus * 1e3);
        getTransfers.push_back(afterStatus * 1e3);
        bareTransfers.push_back(b.transfers * 1e3);
    }
    const double pauseMs = link::kStatusPause * 1e3;
    const double g = median(get);
    const double b = median(bare);
    state.counters["get_ms"] = g;
    state.counters["bare_ms"] = b;
    state.counters["ratio"] = b > 0.0 ? g / b : 0.0;
    state.counters["beyond_pause_ratio"] = b > pauseMs ? (g - pauseMs) / (b - pauseMs) : 0.0;
    state.counters["bare_connect_ms"] = median(connect);
    state.counters["bare_exchanges_ms"] = median(exchanges);
    // Where the difference lies: up to the status answer (the command line, connect, pause,
    // status) and the 32 transfers after it.
    state.counters["get_to_status_ms"] = median(getToStatus);
    state.counters["bare_to_status_ms"] = median(bareToStatus);
    const double gt = median(getTransfers);
    const double bt = median(bareTransfers);
    state.counters["get_transfers_ms"] = gt;
    state.counters["bare_transfers_ms"] = bt;
    state.counters["transfers_ratio"] = bt > 0.0 ? gt / bt : 0.0;
}

void BM_LineOfSensors(benchmark::State& state) {
    const int jobs = static_cast<int>(state.range(0));
    SimThread sims(20, 10);
    QTemporaryDir dir;
    QFile list(dir.filePath(QStringLiteral("line.txt")));
    if (!list.open(QIODevice::WriteOnly)) {
        state.SkipWithError("no sensors file");
        return;
    }
    for (std::size_t i = 0; i < sims.ports().size(); ++i)
        list.write(QStringLiteral("s%1 tcp 127.0.0.1:%2\n").arg(i).arg(sims.ports()[i]).toUtf8());
    list.close();
    const QStringList args = {QStringLiteral("get"),
                              QStringLiteral("--from"),
                              QStringLiteral("ram"),
                              QStringLiteral("-o"),
                              dir.path(),
                              QStringLiteral("--sensors"),
                              list.fileName(),
                              QStringLiteral("--jobs"),
                              QString::number(jobs)};
    for (auto _ : state)
        if (runCli(args) != 0)
            state.SkipWithError("a sensor failed");
    state.counters["sensors"] = 20;
}

BENCHMARK(BM_GetSideBySide)->Unit(benchmark::kMillisecond)->Iterations(40)->UseRealTime();
BENCHMARK(BM_LineOfSensors)
    ->Arg(1)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
