// What the communication trace costs: GO of the whole program against the simulator beside a
// bare loop of the same exchange and 10 ms pause, with the trace off (nobody listens: the link
// only tests its hook), with the trace window open (on the platform this runs on: offscreen,
// or an X server) and with the trace file on, in one run, the rounds taking turns so that all
// meet the same load.
#include "../BareGoLoop.h"
#include "AppStart.h"
#include "TestEnv.h"
#include "app/App.h"
#include "sim/Simulator.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <memory>
#include <utility>

using kavex::platform::Event;

namespace {

void BM_GoWithTheTrace(benchmark::State& state) {
    kavex::test::ensureApplication();
    QTemporaryDir dir;
    kavex::sim::Simulator sim;
    if (!sim.listenTcp(QHostAddress::LocalHost, 0)) {
        state.SkipWithError("the simulator did not start");
        return;
    }
    kavex::test::writeComSettings(dir.path(), sim.tcpPort());
    kavex::platform::SteadyClock clock;
    kavex::platform::ScriptedResponder responder;
    kavex::app::App app(kavex::test::appConfig(dir.path(), clock, responder, true));
    if (app.start() != 0 || app.link().TcpConnected != 1) {
        state.SkipWithError("the program did not connect");
        return;
    }
    auto& link = app.link();
    auto& ui = app.ui();
    auto& window = app.traceWindow();
    long measured = 0;
    long goal = -1;
    QObject::connect(&sim, &kavex::sim::Simulator::frameHandled, [&](int, int command) {
        measured += command == 5;
        if (command == 5 && goal >= 0 && measured >= goal)
            link.RunFlag = 0;
    });
    const int go = ui.control(app.panels().DATAP, "ButtonGo");
    const long passes = state.range(0);
    enum Round { Bare, Off, Window, File, Rounds };
    auto goRound = [&](Round r) {
        if (r == Window)
            window.Open();
        if (r == File)
            window.SetFileOn(true);
        const long start = measured;
        goal = start + passes;
        QElapsedTimer t;
        t.start();
        ui.fire(go, Event::Commit);
        goal = -1;
        const double seconds = t.nsecsElapsed() * 1e-9;
        window.SetFileOn(false);
        window.Close();
        window.ClearEntries();
        return std::pair{seconds, measured - start};
    };
    double seconds[Rounds] = {};
    long count[Rounds] = {};
    for (auto _ : state) {
        seconds[Bare] += kavex::bench::bareGoLoop(link, ui, passes, state);
        count[Bare] += passes;
        for (Round r : {Off, Window, File}) {
            const auto [sec, n] = goRound(r);
            seconds[r] += sec;
            count[r] += n;
        }
    }
    const double rate[Rounds] = {count[0] / seconds[0], count[1] / seconds[1],
                                 count[2] / seconds[2], count[3] / seconds[3]};
    state.counters["bare_per_s"] = rate[Bare];
    state.counters["go_off_per_s"] = rate[Off];
    state.counters["go_window_per_s"] = rate[Window];
    state.counters["go_file_per_s"] = rate[File];
    state.counters["window_cost_pct"] = 100.0 * (rate[Off] - rate[Window]) / rate[Off];
    state.counters["file_cost_pct"] = 100.0 * (rate[Off] - rate[File]) / rate[Off];
    state.SetLabel(QGuiApplication::platformName().toStdString());
}
BENCHMARK(BM_GoWithTheTrace)->Arg(300)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
