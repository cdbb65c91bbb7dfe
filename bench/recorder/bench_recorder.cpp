// The recorder at speed: a triggered run with the simulator streaming as fast as it can (one
// piece a millisecond) must lose no frame and write every line; and the cost of one line and
// of one graph point.
#include "RecorderEnv.h"
#include "Simulator.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <memory>

using kavex::platform::Event;
using kavex::recorder::Recorder;
using kavex::sim::Simulator;

namespace {

constexpr double kFastestPieceRate = 1000.0; // the simulator's limit
constexpr int kStreamMs = 2000;

// Triggered run over TCP (0) or a pseudo-terminal (1): pieces stream for two seconds, then the
// run is stopped once every frame sent has arrived (or five seconds passed).
void BM_TriggeredRunFastest(benchmark::State& state) {
    const auto link = state.range(0) == 0 ? Simulator::Tcp : Simulator::Pty;
    for (auto _ : state) {
        kavex::test::ensureApplication();
        QTemporaryDir dir;
        kavex::sim::SimOptions o;
        o.seed = 11;
        Simulator sim(o);
        const QString device = dir.filePath(QStringLiteral("ttyKAVEX"));
        if (link == Simulator::Pty) {
            sim.openPty(device);
            QFile map(dir.filePath(QStringLiteral("SerialPorts.cfg")));
            map.open(QIODevice::WriteOnly);
            map.write(QStringLiteral("1 %1\n").arg(device).toUtf8());
        } else {
            sim.listenTcp(QHostAddress::LocalHost, 0);
        }
        kavex::platform::SteadyClock clock;
        kavex::test::RecorderEnv e(&clock, dir.path());
        const bool open = link == Simulator::Pty ? e.m.openSerial() : e.m.connectTcp(sim.tcpPort());
        if (!open) {
            state.SkipWithError("no link");
            return;
        }
        std::vector<std::uint64_t> piecesAt50;
        QObject::connect(&sim, &Simulator::frameHandled, [&](int, int command) {
            if ((command & 0xFF) == 50)
                piecesAt50.push_back(sim.model().piecesEvaluated());
        });
        const QString file = e.useNewFile();
        e.ui().setValue(e.ids().EditSelectDataRec, Recorder::Triggered);
        e.ui().fire(e.ids().EditSelectDataRec, Event::Commit);
        sim.model().ram()[kavex::sim::param::Trigger] = kavex::sim::trigger::Self;
        sim.model().setPieceRate(kFastestPieceRate);

        QElapsedTimer t;
        QTimer ticker;
        bool streaming = true;
        double linesPerS = 0.0;
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            if (piecesAt50.empty())
                return;
            if (!t.isValid())
                t.start();
            const double lines = e.ui().value(e.ids().DispRecordCounter);
            if (streaming && t.elapsed() >= kStreamMs) {
                sim.model().setPieceRate(0.0);
                streaming = false;
                linesPerS = lines / (t.elapsed() / 1000.0);
            }
            const double sent = static_cast<double>(sim.model().piecesEvaluated() - piecesAt50[0]);
            if (!streaming && (lines >= sent || t.elapsed() > kStreamMs + 5000)) {
                ticker.stop();
                e.ui().fire(e.ids().ButtonStopTrigRec, Event::Commit);
            }
        });
        ticker.start(5);
        e.ui().fire(e.ids().ButtonStartTrigRec, Event::Commit);
        QElapsedTimer wait;
        wait.start();
        while (piecesAt50.size() < 2 && wait.elapsed() < 2000)
            e.ui().waitEvents(0.01);
        if (piecesAt50.size() < 2) {
            state.SkipWithError("streaming was not switched off");
            return;
        }
        const double sent = static_cast<double>(piecesAt50[1] - piecesAt50[0]);
        const double lines = static_cast<double>(kavex::test::RecorderEnv::dataLines(file).size());
        state.counters["frames_sent"] = sent;
        state.counters["lines_written"] = lines;
        state.counters["frames_lost"] = sent - lines;
        state.counters["not_written"] = e.rec.LinesNotWritten;
        state.counters["lines_per_s"] = linesPerS;
    }
}

BENCHMARK(BM_TriggeredRunFastest)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

// One data line: formatted, the file opened, appended to and closed.
void BM_RecordLine(benchmark::State& state) {
    kavex::test::RecorderEnv e;
    e.useNewFile();
    for (auto _ : state)
        e.rec.RecordLine();
    state.counters["not_written"] = e.rec.LinesNotWritten;
}
BENCHMARK(BM_RecordLine)->Unit(benchmark::kMicrosecond);

// One point on the seven charts of the graph, with the graph on screen.
void BM_AddPoint(benchmark::State& state) {
    kavex::test::RecorderEnv e;
    const auto& p = e.m.env.panels;
    e.ui().setPanelPos(p.GRAPHP, 63, 288);
    e.ui().displayPanel(p.MAINP);
    e.rec.Graph.ShowGraphPanel();
    kavex::measure::MeasurementRecord r;
    std::uint16_t i = 0;
    for (auto _ : state) {
        r.ChRef = static_cast<std::uint16_t>(i++ % 4000);
        e.rec.Graph.AddPoint(r);
        if (e.rec.Graph.PointCounter == 0)
            e.rec.Graph.Reset(r); // stay within one lap
    }
}
BENCHMARK(BM_AddPoint)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    kavex::test::ensureApplication();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
