// GO, STOP, PROFILE and the monitor against the sensor simulator, over TCP and a pseudo-terminal.
#include "FakeSensor.h"
#include "MeasureEnv.h"
#include "SimLink.h"
#include "Simulator.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>

using kavex::platform::Event;
using kavex::sim::Simulator;
using kavex::test::pumpUntil;

namespace {

class WithSim : public ::testing::TestWithParam<Simulator::LinkKind> {
protected:
    void SetUp() override {
        kavex::test::ensureApplication();
        kavex::sim::SimOptions o;
        o.seed = 5;
        o.targetGloss = 80.0;
        sim = std::make_unique<Simulator>(o);
        ASSERT_TRUE(kavex::test::openSimLink(*sim, GetParam(), dir.path()));
        e = std::make_unique<kavex::test::MeasureEnv>(&clock, dir.path());
        ASSERT_TRUE(e->env.loaded);
        if (GetParam() == Simulator::Pty)
            ASSERT_TRUE(e->openSerial());
        else
            ASSERT_TRUE(e->connectTcp(sim->tcpPort()));
        QObject::connect(sim.get(), &Simulator::frameHandled,
                         [this](int, int command) { ++handled[command & 0xFF]; });
    }
    void TearDown() override {
        e.reset();
        sim.reset();
    }
    // Fires `control` once `done` holds, from inside whatever loop is running.
    void fireWhen(std::function<bool()> done, int control, bool panel = false) {
        QObject::connect(&trigger, &QTimer::timeout, [this, done, control, panel] {
            if (!done())
                return;
            trigger.stop();
            if (panel)
                e->ui().firePanel(control, Event::Close);
            else
                e->ui().fire(control, Event::Commit);
        });
        trigger.start(2);
    }
    void setTrigger(int mode) {
        sim->model().ram()[kavex::sim::param::Trigger] = static_cast<std::uint16_t>(mode);
    }

    QTemporaryDir dir;
    kavex::platform::SteadyClock clock;
    std::unique_ptr<Simulator> sim;
    std::unique_ptr<kavex::test::MeasureEnv> e;
    std::map<int, int> handled;
    QTimer trigger;
};

TEST_P(WithSim, GoMeasuresUntilStop) {
    const auto& ids = e->m.ids();
    fireWhen([this] { return handled[5] >= 5; }, ids.ButtonStop);
    e->ui().fire(ids.ButtonGo, Event::Commit);
    EXPECT_GE(handled[5], 5);
    EXPECT_LE(handled[5], 6); // at most one exchange after the press
    EXPECT_NEAR(e->ui().value(ids.DispGF), 80.0, 8.0);
    EXPECT_GT(e->ui().value(ids.DispChDir), 0);
    EXPECT_NEAR(e->m.GfHistory[297], e->m.Record.Gf, 1e-9);
    EXPECT_NE(e->ui().text(e->id(e->env.panels.DATAP, "DispStatus")), "TIMEOUT");
    EXPECT_EQ(e->locks, (std::vector<int>{1, 0}));
    // The selected chart shows the last measurement as its newest point.
    const bool gf = e->ui().intValue(ids.SelectSource) == kavex::measure::SourceGf;
    EXPECT_DOUBLE_EQ(e->ui().plotValue(gf ? ids.GraphGF : ids.GraphNorm, 0, 99),
                     gf ? e->m.Record.Gf : e->m.Record.Norm);
}

TEST_P(WithSim, ProfileDrawsTheLastPiece) {
    setTrigger(kavex::sim::trigger::Self);
    // Let pieces pass until the sensor holds a profile.
    ASSERT_TRUE(pumpUntil(
        [this] {
            sim->advance(0.05);
            return sim->model().piecesEvaluated() >= 2;
        },
        10.0));
    // No further piece may replace the held profile while it is fetched, however slow the
    // machine: the simulator's own clock keeps running.
    sim->model().setPieceRate(0.0);
    const auto profile = sim->model().profile();
    ASSERT_GT(profile.count, 0);
    const auto& ids = e->m.ids();
    e->ui().fire(ids.ButtonProfile, Event::Commit);

    EXPECT_EQ(handled[9], 10);
    EXPECT_EQ(handled[5], 1);
    EXPECT_EQ(e->m.ProfileCount, profile.count);
    EXPECT_EQ(e->m.ProfileMax, profile.max);
    EXPECT_EQ(e->m.ProfileMin, profile.min);
    for (int i = 0; i < 150; ++i)
        ASSERT_DOUBLE_EQ(e->m.ProfilePoints[static_cast<std::size_t>(i)],
                         profile.points[static_cast<std::size_t>(i)] / 10.0)
            << i;
    EXPECT_TRUE(e->ui().visible(ids.GraphProfile));
    EXPECT_EQ(e->ui().plotPointCount(ids.GraphProfile, 0), 150);
    EXPECT_NE(e->ui().text(e->id(e->env.panels.DATAP, "DispStatus")), "TIMEOUT");
}

TEST_P(WithSim, MonitorShowsStreamedPiecesAndItsCloseStopsTheSensor) {
    setTrigger(kavex::sim::trigger::Self);
    sim->model().setPieceRate(50.0);
    const auto& ids = e->m.ids();
    const int monitor = e->env.panels.MONITORP;
    e->ui().fire(ids.ButtonMonitor, Event::Commit);
    e->ui().fire(ids.ButtonMonitorReset, Event::Commit);
    fireWhen([this] { return e->m.GfTrendHistory[996] != 0.0; }, monitor, true);
    e->ui().fire(ids.ButtonStartMonitor, Event::Commit);

    EXPECT_NEAR(e->m.GfTrendHistory[999], 80.0, 8.0);
    // The mean is taken over the pieces that came since the reset, not the empty places.
    const int n = std::min(e->m.TrendValues(), e->m.GfTrendCount);
    ASSERT_GE(n, 4);
    double sum = 0.0;
    for (int i = 1000 - n; i < 1000; ++i)
        sum += e->m.GfTrendHistory[static_cast<std::size_t>(i)];
    EXPECT_NEAR(e->ui().value(ids.DispGfTrend), sum / n, 0.051);
    EXPECT_GT(e->ui().value(ids.DispGfMonitor), 0.0);
    EXPECT_FALSE(e->ui().panelVisible(monitor));
    EXPECT_TRUE(e->ui().panelVisible(e->env.panels.MAINP));
    EXPECT_EQ(e->locks, (std::vector<int>{1, 0}));
    // The close and the start handler each send the stop request; on a serial line the second
    // one's flush may discard the first before the sensor read it.
    pumpUntil([this] { return handled[50] >= 3; }, 0.5);
    EXPECT_GE(handled[50], 2);
    EXPECT_FALSE(sim->streaming(GetParam())) << handled[50];
}

INSTANTIATE_TEST_SUITE_P(Link, WithSim, ::testing::Values(Simulator::Tcp, Simulator::Pty),
                         [](const auto& info) {
                             return std::string(info.param == Simulator::Tcp ? "Tcp" : "Pty");
                         });

} // namespace
