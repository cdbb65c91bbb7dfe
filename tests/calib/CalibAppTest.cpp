// The calibration wired into the program: the navigation enters and leaves it, and a leave
// while GO measures sends the operator's modes once GO has ended, not inside its exchange.
#include "AppStart.h"
#include "TestEnv.h"
#include "app/App.h"
#include "sim/Simulator.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using namespace kavex;
using platform::Event;
namespace param = sim::param;

namespace {

// The members at the end are destroyed in reverse order: the app goes first, while the simulator,
// responder and clock it works with still exist. Keep the app declared last.
class CalibInApp : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensureApplication();
        sensor = std::make_unique<sim::Simulator>();
        // Port 0 lets the system pick a free port. That number is known only after listening, so
        // the settings naming it are written next, before the app is built and started on that
        // directory.
        ASSERT_TRUE(sensor->listenTcp(QHostAddress::LocalHost, 0));
        ASSERT_TRUE(test::writeComSettings(dir.path(), sensor->tcpPort()));
        app = std::make_unique<app::App>(test::appConfig(dir.path(), clock, responder, true));
        ASSERT_EQ(app->start(), 0);
        ASSERT_EQ(app->link().TcpConnected, 1);
    }
    int ctrl(int panel, const char* name) { return app->ui().control(panel, name); }
    void press(int panel, const char* name) { app->ui().fire(ctrl(panel, name), Event::Commit); }

    QTemporaryDir dir;
    platform::SteadyClock clock; // the simulator answers in real time
    platform::ScriptedResponder responder;
    std::unique_ptr<sim::Simulator> sensor;
    std::unique_ptr<app::App> app;
};

TEST_F(CalibInApp, NavigationEntersAndLeavesTheCalibration) {
    const platform::Panels& p = app->panels();
    platform::Ui& ui = app->ui();
    press(p.MAINP, "ButtonCalibrate");
    EXPECT_TRUE(ui.panelVisible(p.CALIBP1));
    EXPECT_EQ(ui.buttonColor(ctrl(p.MAINP, "ButtonCalibrate")), 0xC0C0C0u);
    press(p.CALIBP1, "ButtonCalibToOtherSystem");
    EXPECT_TRUE(ui.panelVisible(p.CALIBP2));
    EXPECT_TRUE(ui.panelVisible(p.CALIBP3));
    EXPECT_EQ(app->shell().CalibrationActive, 1);
    EXPECT_EQ(sensor->model().ram()[param::Pmode], 1);
    EXPECT_EQ(sensor->model().ram()[param::Average], 4096);

    press(p.MAINP, "ButtonPara");
    EXPECT_EQ(app->shell().CalibrationActive, 0);
    EXPECT_TRUE(ui.panelVisible(p.PARAP));
    EXPECT_FALSE(ui.panelVisible(p.CALIBP3));
    EXPECT_EQ(sensor->model().ram()[param::Pmode], 0); // the panel's STAT
    // The expected AVERAGE is read from the parameter panel instead of being a fixed number, so
    // the check shows that sensor and panel agree again after 4096 was in force.
    EXPECT_EQ(sensor->model().ram()[param::Average], ui.intValue(ctrl(p.PARAP, "EditAverage")));
}

TEST_F(CalibInApp, LeavingWhileGoMeasuresRestoresAfterGoEnded) {
    const platform::Panels& p = app->panels();
    platform::Ui& ui = app->ui();
    press(p.MAINP, "ButtonCalibrate");
    press(p.CALIBP1, "ButtonCalibToOtherSystem");
    ASSERT_EQ(sensor->model().ram()[param::Pmode], 1);
    // PARAMETER pressed inside GO's first exchange (the first pump is the busy lock's).
    const int para = ctrl(p.MAINP, "ButtonPara");
    // Two steps are needed to hit the exchange. The outer action runs in the first pump, which
    // belongs to the busy lock, and merely queues the press; the press itself then runs in a later
    // pump, while GO waits for its answer.
    ui.queueAction([&ui, para] { ui.queueFire(para, Event::Commit); });
    press(p.DATAP, "ButtonGo");
    // The press ended the measuring loop, and GO's own exchange still finished without a TIMEOUT.
    // Modes written into that exchange could have disturbed its answer.
    EXPECT_EQ(app->link().RunFlag, 0);
    EXPECT_NE(ui.text(ctrl(p.DATAP, "DispStatus")), QStringLiteral("TIMEOUT"));
    EXPECT_TRUE(ui.panelVisible(p.PARAP));
    EXPECT_EQ(sensor->model().ram()[param::Pmode], 0);
    EXPECT_EQ(sensor->model().ram()[param::Average], ui.intValue(ctrl(p.PARAP, "EditAverage")));
    EXPECT_FALSE(ui.dimmed(ctrl(p.DATAP, "ButtonGo")));
}

} // namespace
