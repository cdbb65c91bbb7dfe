// kavex-cli's cost against simulators that run in a thread of their own (as a sensor would, on
// the other end of the line):
// - BM_GetOneSensor: a whole `get` of one sensor (connect, the sensor's sending switched off,
//   the 0.1 s pause that lets what it still sent arrive, status, base words and 31 rows), and
//   BM_SameExchangesBare: the same 33 exchanges (status, base words, 31 rows) through the bare
//   exchange engine on an open connection, one after the other. The get's time less its fixed
//   pause (the counter pause_ms) against the bare exchanges' time is the ratio to look at; it
//   also holds the TCP connect and the stop request.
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

#include <fcntl.h>
#include <unistd.h>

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

int runCli(const QStringList& args) {
    const cli::CommandLine cl =
        cli::ParseCommandLine(QStringList{QStringLiteral("kavex-cli")} + args);
    if (cl.status != cli::CommandLine::Run)
        return -1;
    const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    cli::Output out(devNull, devNull, true, false, false);
    platform::SteadyClock clock;
    const int code = cli::RunCommand(cl.options, out, clock, {});
    ::close(devNull);
    return code;
}

void BM_GetOneSensor(benchmark::State& state) {
    SimThread sims(1, 0);
    const QStringList args = {QStringLiteral("get"), QStringLiteral("--from"),
                              QStringLiteral("ram"), QStringLiteral("--tcp"),
                              QStringLiteral("127.0.0.1:%1").arg(sims.ports().front())};
    for (auto _ : state)
        if (runCli(args) != 0)
            state.SkipWithError("get failed");
    state.counters["pause_ms"] = link::kStatusPause * 1000.0;
}

void BM_SameExchangesBare(benchmark::State& state) {
    SimThread sims(1, 0);
    platform::SteadyClock clock;
    platform::EventPump pump(clock);
    platform::SerialPort serial{QString()};
    platform::TcpClient tcp;
    link::Link l(pump, serial, tcp);
    l.LinkProtocol = 1;
    l.TcpHandle = tcp.connect(
        QStringLiteral("127.0.0.1"), sims.ports().front(),
        [&](int h, int e, int err, void* d) { return l.TcpClientCallback(h, e, err, d); }, nullptr,
        5000);
    if (l.TcpHandle <= 0) {
        state.SkipWithError("no connection");
        return;
    }
    l.TcpConnected = 1;
    const params::TransferPlan plan = params::GetPlan(params::Memory::Ram);
    QString text;
    for (auto _ : state) {
        link::BeginStatusRead(l);
        if (!link::EndStatusRead(l, text))
            state.SkipWithError("no status");
        for (int i = 0; i < plan.count; ++i) {
            params::BuildRequest(l, plan.steps[static_cast<std::size_t>(i)]);
            l.ExchangeDataFrame();
            if (l.BytesMissing != 0)
                state.SkipWithError("no answer");
        }
    }
    tcp.disconnect(l.TcpHandle);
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

BENCHMARK(BM_GetOneSensor)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_SameExchangesBare)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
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
