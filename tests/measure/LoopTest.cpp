// The GO loop, the profile and the monitor against a scripted sensor on loopback TCP.
#include "FakeSensor.h"
#include "MeasureEnv.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>

using kavex::platform::Event;
using kavex::test::FakeSensor;
using kavex::test::pumpUntil;

namespace {

class Loop : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(e.env.loaded);
        ASSERT_TRUE(e.connectTcp(sensor.port()));
        ASSERT_TRUE(pumpUntil([this] { return sensor.connected(); }));
    }
    // Requests the sensor has seen once everything written has arrived.
    std::vector<FakeSensor::Request> seen(std::size_t expected) {
        pumpUntil([&] { return sensor.requests.size() >= expected; }, 1.0);
        return sensor.requests;
    }

    // Time-outs of 3 s pass in 150 ms of real time; loopback answers come far sooner, even on a
    // busy machine.
    kavex::platform::ScaledClock clock{20.0};
    kavex::test::MeasureEnv e{&clock}; // creates the application before the sensor's sockets
    FakeSensor sensor;
    const kavex::measure::Measure::Ids& ids = e.m.ids();
    kavex::platform::Ui& ui = e.ui();
};

TEST_F(Loop, StopWhileAnExchangeWaitsShowsThatMeasurementAndSendsNoMore) {
    sensor.reply = [](const FakeSensor::Request& r, FakeSensor::Words& w) {
        w = FakeSensor::measurement(r.command, {1, 2, 3, 777, 5, 1005, 0, 9, 10, 11, 0});
        return true;
    };
    ui.setVisible(ids.GraphProfile, true);
    ui.queueFire(ids.ButtonStop, Event::Commit); // lands inside the first wait
    ui.fire(ids.ButtonGo, Event::Commit);

    EXPECT_EQ(ui.value(ids.DispNorm), 777);
    EXPECT_DOUBLE_EQ(ui.value(ids.DispGF), 100.5);
    EXPECT_DOUBLE_EQ(e.m.NormHistory[297], 777);
    EXPECT_FALSE(ui.visible(ids.GraphProfile));
    EXPECT_EQ(e.link.RunFlag, 0);
    EXPECT_EQ(e.locks, (std::vector<int>{1, 0}));
    const auto req = seen(2);
    ASSERT_EQ(req.size(), 1u);
    EXPECT_EQ(req[0].command, 5);
}

TEST_F(Loop, SilentSensorEndsGoInTimeoutKeepingTheLastMeasurement) {
    int answered = 0;
    sensor.reply = [&](const FakeSensor::Request& r, FakeSensor::Words& w) {
        if (r.command != 5 || answered == 2)
            return false; // the third request gets no answer
        ++answered;
        w = FakeSensor::measurement(5, {1, 2, 3, static_cast<std::uint16_t>(100 + answered)});
        return true;
    };
    ui.fire(ids.ButtonGo, Event::Commit);

    EXPECT_EQ(sensor.requests.size(), 3u);
    EXPECT_EQ(ui.value(ids.DispNorm), 102);
    EXPECT_EQ(ui.text(e.id(e.env.panels.DATAP, "DispStatus")), "TIMEOUT");
    EXPECT_EQ(e.connectionPanelShown, 1);
    EXPECT_EQ(e.link.RunFlag, 0);
    EXPECT_EQ(e.locks, (std::vector<int>{1, 0}));
    // The failed pass added no sample.
    EXPECT_DOUBLE_EQ(e.m.NormHistory[297], 102);
    EXPECT_DOUBLE_EQ(e.m.NormHistory[294], 101);
}

TEST_F(Loop, ProfileFetchesTenFramesThenOneMeasurement) {
    // Frame `lost` gets no answer (none when -1).
    int lost = -1;
    sensor.reply = [&lost](const FakeSensor::Request& r, FakeSensor::Words& w) {
        w = FakeSensor::Words{};
        if (r.command == 5) {
            w = FakeSensor::measurement(5, {1, 2, 3, 4, 5, 6, 7, 8, 9, 123, 0});
            return true;
        }
        if (r.command != 9 || r.index == lost)
            return false;
        w[0] = 0x00AA;
        w[1] = 9;
        const int values = r.index < 9 ? 16 : 6;
        for (int j = 0; j < values; ++j)
            w[static_cast<std::size_t>(2 + j)] = static_cast<std::uint16_t>(16 * r.index + j);
        if (r.index == 9) {
            w[8] = 1490;
            w[9] = 0;
            w[10] = 200; // more points than a profile holds
        }
        return true;
    };
    e.m.ProfilePoints.fill(-1.0);
    e.link.RunFlag = 1;
    ui.fire(ids.ButtonProfile, Event::Commit);

    ASSERT_EQ(sensor.requests.size(), 11u);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(sensor.requests[static_cast<std::size_t>(i)].command, 9);
        EXPECT_EQ(sensor.requests[static_cast<std::size_t>(i)].index, i);
    }
    EXPECT_EQ(sensor.requests[10].command, 5);
    EXPECT_DOUBLE_EQ(e.m.ProfilePoints[1], 0.1);
    EXPECT_DOUBLE_EQ(e.m.ProfilePoints[16 * 3 + 5], 5.3);
    EXPECT_DOUBLE_EQ(e.m.ProfilePoints[149], 14.9);
    EXPECT_EQ(e.m.ProfileMax, 1490);
    EXPECT_EQ(e.m.ProfileCount, 150);
    EXPECT_TRUE(ui.visible(ids.GraphProfile));
    EXPECT_EQ(ui.plotPointCount(ids.GraphProfile, 0), 150);
    EXPECT_DOUBLE_EQ(ui.value(ids.DispPP), 12.3);
    EXPECT_NE(ui.text(e.id(e.env.panels.DATAP, "DispStatus")), "TIMEOUT");
    EXPECT_EQ(e.locks, (std::vector<int>{1, 0}));
    EXPECT_EQ(e.link.RunFlag, 0);

    // A lost frame ends the fetch: its answer may still come while the next one is awaited and
    // would be taken for it. The frames not fetched keep their points; the measurement follows.
    lost = 3;
    sensor.requests.clear();
    e.m.ProfilePoints.fill(-1.0);
    e.m.ProfileMax = 7;
    ui.fire(ids.ButtonProfile, Event::Commit);
    ASSERT_EQ(sensor.requests.size(), 5u);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(sensor.requests[static_cast<std::size_t>(i)].index, i);
    EXPECT_EQ(sensor.requests[4].command, 5);
    EXPECT_DOUBLE_EQ(e.m.ProfilePoints[16 * 2 + 5], 3.7);
    EXPECT_DOUBLE_EQ(e.m.ProfilePoints[16 * 3 + 5], -1.0); // the lost frame keeps its points
    EXPECT_DOUBLE_EQ(e.m.ProfilePoints[149], -1.0);        // and so do the ones after it
    EXPECT_EQ(e.m.ProfileMax, 7);
    EXPECT_DOUBLE_EQ(ui.value(ids.DispPP), 12.3);
    EXPECT_EQ(ui.text(e.id(e.env.panels.DATAP, "DispStatus")), "TIMEOUT");
    EXPECT_EQ(e.locks, (std::vector<int>{1, 0, 1, 0}));
    EXPECT_EQ(e.link.RunFlag, 0);
}

// Streams frames as soon as the start request comes.
void streamOnStart(FakeSensor& sensor, std::vector<FakeSensor::Words> frames) {
    sensor.onRequest = [&sensor, frames](const FakeSensor::Request& r) {
        if (r.command == 50 && r.index == 1)
            for (const auto& f : frames)
                sensor.send(f);
    };
}

TEST_F(Loop, MonitorShowsStreamedPiecesIgnoresForeignFramesAndStops) {
    auto bad = FakeSensor::measurement(5, {1, 2, 3, 4, 5, 5000, 0, 0, 0, 7, 1});
    bad[0] = 0x0055;
    streamOnStart(sensor, {FakeSensor::measurement(0, {1, 2, 3, 4, 5, 1000, 0, 0, 0, 20, 1}), bad,
                           FakeSensor::measurement(0, {1, 2, 3, 4, 5, 1010, 0, 0, 0, 25, 1})});
    ui.setCell(ids.TeachTable, 1, 1, 100.0);
    ui.setCell(ids.TeachTable, 1, 2, 5.0);
    ui.setCell(ids.TeachTable, 1, 3, 3.0);
    ui.setValue(ids.EditTrendValues, 10);
    QTimer stopper;
    QObject::connect(&stopper, &QTimer::timeout, [&] {
        if (e.m.GfTrendHistory[999] == 101.0)
            ui.fire(ids.ButtonStopMonitor, Event::Commit);
    });
    stopper.start(5);
    ui.fire(ids.ButtonStartMonitor, Event::Commit);
    stopper.stop();

    EXPECT_DOUBLE_EQ(e.m.GfTrendHistory[998], 100.0);
    EXPECT_DOUBLE_EQ(e.m.GfTrendHistory[999], 101.0);
    EXPECT_DOUBLE_EQ(e.m.GfTrendHistory[997], 0.0); // the foreign frame did not move the trend
    EXPECT_DOUBLE_EQ(ui.value(ids.DispGfMonitor), 101.0);
    EXPECT_DOUBLE_EQ(ui.value(ids.DispPpMonitor), 2.5);
    // Two good pieces came: the eight empty places of the window are no pieces.
    EXPECT_DOUBLE_EQ(ui.value(ids.DispBad), 0.0);
    EXPECT_DOUBLE_EQ(ui.value(ids.DispGfTrend), 100.5);
    EXPECT_EQ(e.locks, (std::vector<int>{1, 0}));
    const auto req = seen(2);
    ASSERT_EQ(req.size(), 2u);
    EXPECT_EQ(req[0].command, 50);
    EXPECT_EQ(req[0].index, 1);
    EXPECT_EQ(req[1].command, 50);
    EXPECT_EQ(req[1].index, 0);
}

TEST_F(Loop, ClosingTheMonitorWhileItRunsStopsTheSensor) {
    streamOnStart(sensor, {FakeSensor::measurement(0, {1, 2, 3, 4, 5, 990, 0, 0, 0, 0, 1})});
    const int mainp = e.env.panels.MAINP;
    const int monitor = e.env.panels.MONITORP;
    ui.fire(ids.ButtonMonitor, Event::Commit);
    ASSERT_TRUE(ui.panelVisible(monitor));
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (e.m.GfTrendHistory[999] == 99.0 && ui.panelVisible(monitor))
            ui.firePanel(monitor, Event::Close);
    });
    closer.start(5);
    ui.fire(ids.ButtonStartMonitor, Event::Commit);
    closer.stop();

    EXPECT_FALSE(ui.panelVisible(monitor));
    EXPECT_TRUE(ui.panelVisible(mainp));
    EXPECT_EQ(e.locks, (std::vector<int>{1, 0}));
    // The close sends the stop request, and so does the start handler after its loop.
    const auto req = seen(3);
    ASSERT_EQ(req.size(), 3u);
    EXPECT_EQ(req[1].command, 50);
    EXPECT_EQ(req[1].index, 0);
    EXPECT_EQ(req[2].command, 50);
    EXPECT_EQ(req[2].index, 0);
}

// GO against a sensor that answers at once, in real time, with the live chart on screen.
TEST(LoopPause, GoWaitsTenMillisecondsAfterEachAnswerAndAnswersTheWindowMeanwhile) {
    kavex::platform::SteadyClock clock;
    kavex::test::MeasureEnv e{&clock};
    FakeSensor sensor;
    ASSERT_TRUE(e.connectTcp(sensor.port()));
    ASSERT_TRUE(pumpUntil([&] { return sensor.connected(); }));
    kavex::platform::Ui& ui = e.ui();
    const auto& ids = e.m.ids();
    ui.setPanelPos(e.env.panels.DATAP, 63, 288);
    ui.displayPanel(e.env.panels.MAINP);
    ui.displayPanel(e.env.panels.DATAP);

    QElapsedTimer since;
    since.start();
    constexpr int kPasses = 40;
    std::vector<double> requestAt, answerAt;
    sensor.reply = [&](const FakeSensor::Request& r, FakeSensor::Words& w) {
        requestAt.push_back(since.nsecsElapsed() * 1e-6);
        w = FakeSensor::measurement(r.command, {1, 2, 3, 500, 5, 1000, 0, 9, 10, 11, 0});
        if (requestAt.size() == kPasses)
            ui.queueFire(ids.ButtonStop, Event::Commit);
        answerAt.push_back(since.nsecsElapsed() * 1e-6); // sent right after this returns
        return true;
    };
    // A timer stands for the operator's clicks: how late is it handled while GO runs?
    std::vector<double> lateness;
    double due = 1.0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const double now = since.nsecsElapsed() * 1e-6;
        lateness.push_back(now - due);
        due = now + 1.0;
    });
    tick.start(1);
    ui.fire(ids.ButtonGo, Event::Commit);
    tick.stop();

    ASSERT_EQ(requestAt.size(), static_cast<std::size_t>(kPasses));
    for (std::size_t i = 1; i < requestAt.size(); ++i)
        EXPECT_GE(requestAt[i] - answerAt[i - 1], 10.0) << "pause before request " << i;
    ASSERT_GT(lateness.size(), 20u);
    std::sort(lateness.begin(), lateness.end());
    // A pause that slept with the event loop blocked would handle the timer once a pass, some
    // 9 ms late; in the event loop it waits only for the drawing.
    EXPECT_LT(lateness[lateness.size() / 2], 5.0);
    EXPECT_EQ(ui.value(ids.DispNorm), 500);
}

} // namespace
