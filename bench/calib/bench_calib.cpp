// Speed of the calibration curve: the calculation alone (checks and the 20001 entries, no
// allocation), and the whole calculation from the table panel into the graph, drawn.
#include "CalibEnv.h"
#include "CountingNew.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <qcustomplot.h>

#include <memory>

namespace {

// A full table: 48 points between the two ends.
kavex::calib::CalibCells fullTable() {
    kavex::calib::CalibCells c = kavex::calib::ResetCells();
    for (int r = 1; r < 49; ++r)
        c[static_cast<std::size_t>(r)] = {r * 40.0, r * 41.5};
    return c;
}

void BM_ComputeCurve(benchmark::State& state) {
    const kavex::calib::CalibCells cells = fullTable();
    auto work = std::make_unique<kavex::calib::CurveWork>();
    auto curve = std::make_unique<kavex::calib::Curve>();
    const std::size_t before = kavex::test::allocationCount();
    for (auto _ : state) {
        if (kavex::calib::CheckTable(cells).ok())
            kavex::calib::BuildCurve(cells, *work, *curve);
        benchmark::DoNotOptimize((*curve)[12345]);
    }
    state.counters["allocations"] = static_cast<double>(kavex::test::allocationCount() - before);
}
BENCHMARK(BM_ComputeCurve)->Unit(benchmark::kMicrosecond);

// What CALCULATE costs the operator: the table read from the panel, the curve, both plots of
// 20001 points given to the graph and the graph painted.
void BM_CalculateAndDraw(benchmark::State& state) {
    kavex::platform::ManualClock clock;
    auto e = std::make_unique<kavex::test::CalibEnv>(&clock, QDir::tempPath());
    const auto& p = e->env.panels;
    e->ui().setPanelPos(p.CALIBP3, 63, 288);
    e->ui().displayPanel(p.MAINP);
    e->ui().displayPanel(p.CALIBP3);
    e->c.WriteCells(fullTable());
    auto* graph = qobject_cast<QCustomPlot*>(e->ui().controlWidget(e->c.ids().GraphCalibBuf));
    for (auto _ : state) {
        if (!e->c.ComputeCalibrationCurve())
            state.SkipWithError("table refused");
        graph->replot(QCustomPlot::rpImmediateRefresh);
    }
}
BENCHMARK(BM_CalculateAndDraw)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    kavex::test::ensureApplication();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
