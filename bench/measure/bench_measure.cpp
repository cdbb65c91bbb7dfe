// Speed of live measurement: the GO loop against the in-process simulator beside a bare loop
// of the same exchange and pause, and the cost of one display update.
#include "../BareGoLoop.h"
#include "CountingNew.h"
#include "MeasureEnv.h"
#include "Simulator.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTimer>

#include <cstdlib>
#include <memory>

using kavex::platform::Event;

namespace {

struct SimEnv {
    SimEnv() {
        kavex::sim::SimOptions o;
        o.seed = 3;
        sim = std::make_unique<kavex::sim::Simulator>(o);
        sim->listenTcp(QHostAddress::LocalHost, 0);
        env = std::make_unique<kavex::test::MeasureEnv>(&clock);
        env->connectTcp(sim->tcpPort());
        QObject::connect(sim.get(), &kavex::sim::Simulator::frameHandled,
                         [this](int, int command) { measured += command == 5; });
        QElapsedTimer t;
        t.start();
        while (!sim->framesHandled() && t.elapsed() < 200)
            env->ui().processEvents();
    }
    kavex::platform::SteadyClock clock;
    std::unique_ptr<kavex::sim::Simulator> sim;
    std::unique_ptr<kavex::test::MeasureEnv> env;
    long measured = 0;
};

// The main window with the data panel in its place, as the program shows them.
void showDataPanel(kavex::test::MeasureEnv& e) {
    e.ui().setPanelPos(e.env.panels.DATAP, 63, 288);
    e.ui().displayPanel(e.env.panels.MAINP);
    e.ui().displayPanel(e.env.panels.DATAP);
}

// One command-5 exchange through the link: the part of a GO pass the sensor sets.
void BM_Exchange(benchmark::State& state) {
    SimEnv s;
    auto& link = s.env->link;
    for (auto _ : state) {
        link.CurrentCommand = 5;
        link.BuildFrame(5, 0, 0, 0);
        link.ExchangeDataFrame();
        if (link.BytesMissing != 0)
            state.SkipWithError("no answer");
    }
}
BENCHMARK(BM_Exchange)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

// GO beside a bare loop that does the same exchange and the same 10 ms pause, in alternating
// rounds of `passes` each, so both meet the same machine load. GO runs with the real widgets
// (second argument 1: the main window with the data panel and its chart on screen, on the xcb
// platform when a display is there; 0: the panels hidden, nothing drawn). Counters: passes per
// second of both and GO in percent of the bare loop.
void BM_GoBesideBareLoop(benchmark::State& state) {
    SimEnv s;
    auto& e = *s.env;
    auto& link = e.link;
    if (state.range(1)) {
        showDataPanel(e);
        e.ui().setValue(e.m.ids().SelectSource, kavex::measure::SourceGf);
        e.m.SetupSignalView();
    }
    const long passes = state.range(0);
    // GO ends at its `passes`th measurement: the sensor's count clears the run flag.
    long goal = -1;
    QObject::connect(s.sim.get(), &kavex::sim::Simulator::frameHandled, [&](int, int command) {
        if (command == 5 && goal >= 0 && s.measured >= goal)
            link.RunFlag = 0;
    });
    double bareSeconds = 0.0;
    double goSeconds = 0.0;
    long barePasses = 0;
    long goPasses = 0;
    for (auto _ : state) {
        bareSeconds += kavex::bench::bareGoLoop(link, e.ui(), passes, state);
        barePasses += passes;

        const long start = s.measured;
        goal = start + passes;
        QElapsedTimer t;
        t.start();
        e.ui().fire(e.m.ids().ButtonGo, Event::Commit);
        goSeconds += t.nsecsElapsed() * 1e-9;
        goPasses += s.measured - start;
        goal = -1;
    }
    const double bare = barePasses / bareSeconds;
    const double go = goPasses / goSeconds;
    state.counters["bare_per_s"] = bare;
    state.counters["go_per_s"] = go;
    state.counters["go_of_bare_pct"] = 100.0 * go / bare;
    state.SetLabel(QGuiApplication::platformName().toStdString());
}
BENCHMARK(BM_GoBesideBareLoop)
    ->Args({200, 0})
    ->Args({200, 1})
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

struct PanelsOnly {
    PanelsOnly() : env(std::make_unique<kavex::test::MeasureEnv>()) {
        auto& ui = env->ui();
        ui.setValue(env->m.ids().SelectSource, kavex::measure::SourceGf);
        ui.setValue(env->m.ids().EditNo, 0);
        ui.setCell(env->m.ids().TeachTable, 1, 1, 80.0);
        ui.setCell(env->m.ids().TeachTable, 1, 2, 5.0);
    }
    std::unique_ptr<kavex::test::MeasureEnv> env;
};

void feed(kavex::measure::Measure& m, std::uint16_t i) {
    std::array<std::uint16_t, 18> w{0xAA, 5, 1000, 2000, 800, 714, 1400, 0, 0, 30, 0, 12, 1};
    w[7] = static_cast<std::uint16_t>(780 + i % 40);
    w[10] = w[7];
    kavex::measure::DecodeMeasurement(w, m.Record);
}

// One display update and chart update on the real widgets (the chart repaints later, queued).
void BM_DisplayUpdate(benchmark::State& state) {
    PanelsOnly p;
    auto& m = p.env->m;
    std::uint16_t i = 0;
    feed(m, i);
    m.UpdateLiveDisplays();
    m.UpdateSignalChart(); // first plot sizes the chart's data once
    for (auto _ : state) {
        feed(m, ++i);
        m.UpdateLiveDisplays();
        m.UpdateSignalChart();
    }
}
BENCHMARK(BM_DisplayUpdate)->Unit(benchmark::kMicrosecond);

// The same with the data panel on screen and the repaint done, as an operator sees it.
void BM_DisplayUpdateAndPaint(benchmark::State& state) {
    PanelsOnly p;
    auto& e = *p.env;
    auto& m = e.m;
    showDataPanel(e);
    m.SetupSignalView();
    std::uint16_t i = 0;
    for (auto _ : state) {
        feed(m, ++i);
        m.UpdateLiveDisplays();
        m.UpdateSignalChart();
        e.ui().processEvents();
    }
}
BENCHMARK(BM_DisplayUpdateAndPaint)->Unit(benchmark::kMicrosecond);

// Allocations of our own per-measurement work: decoding and the history update.
void BM_DecodeAndHistories(benchmark::State& state) {
    kavex::measure::SignalHistories h;
    kavex::measure::MeasurementRecord r;
    const double cells[4] = {80.0, 5.0, 0.0, 0.0};
    const auto bands = kavex::measure::FormBands(kavex::measure::SourceGf, cells);
    std::array<std::uint16_t, 18> w{};
    const std::size_t before = kavex::test::allocationCount();
    std::uint16_t i = 0;
    for (auto _ : state) {
        w[7] = ++i;
        kavex::measure::DecodeMeasurement(w, r);
        h.AddSample(r, bands);
        benchmark::DoNotOptimize(h.GfTrendHistory[999]);
    }
    state.counters["allocations"] = static_cast<double>(kavex::test::allocationCount() - before);
}
BENCHMARK(BM_DecodeAndHistories);

} // namespace

int main(int argc, char** argv) {
    // The real window system when there is one (an X server or Xvfb), offscreen otherwise.
    if (!std::getenv("QT_QPA_PLATFORM") && std::getenv("DISPLAY"))
        setenv("QT_QPA_PLATFORM", "xcb", 1);
    kavex::test::ensureApplication();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
