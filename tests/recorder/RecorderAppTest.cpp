// The recorder as the program wires it: navigation, the busy lock and the start-up path.
#include "app/App.h"

#include "AppStart.h"
#include "TestEnv.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kavex;
using platform::Event;

namespace {

class InApp : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensureApplication();
        app = std::make_unique<app::App>(test::appConfig(dir.path(), clock, responder, false));
        ASSERT_EQ(app->start(), 0);
    }
    int ctrl(int panel, const char* name) { return app->ui().control(panel, name); }

    QTemporaryDir dir;
    platform::ManualClock clock;
    platform::ScriptedResponder responder;
    std::unique_ptr<app::App> app;
};

TEST_F(InApp, RecorderButtonShowsTheRecorderSelected) {
    const auto& p = app->panels();
    auto& ui = app->ui();
    ui.fire(ctrl(p.MAINP, "ButtonRecorder"), Event::Commit);
    EXPECT_TRUE(ui.panelVisible(p.RECP));
    EXPECT_FALSE(ui.panelVisible(p.PARAP));
    EXPECT_EQ(ui.buttonColor(ctrl(p.MAINP, "ButtonRecorder")), 0xC0C0C0u);
    EXPECT_EQ(ui.buttonColor(ctrl(p.MAINP, "ButtonPara")), 0xE0E0E0u);
    // A right click only shows the help.
    ui.fire(ctrl(p.MAINP, "ButtonPara"), Event::Commit);
    responder.clear();
    ui.fire(ctrl(p.MAINP, "ButtonRecorder"), Event::RightClick);
    EXPECT_FALSE(ui.panelVisible(p.RECP));
    ASSERT_EQ(responder.popups.size(), 1u);
    EXPECT_EQ(responder.popups[0].text, " Switch to data recorder.");
}

TEST_F(InApp, ManualLinesGoToTheStartUpRecordFileWithoutAHeader) {
    const auto& p = app->panels();
    auto& ui = app->ui();
    const QString path = dir.path() + "/RecordFile.dat";
    EXPECT_EQ(app->recorder().RecordFilePath(), path);
    EXPECT_FALSE(QFile::exists(path)); // nothing is written at start-up
    ui.setValue(ctrl(p.RECP, "EditSelectDataRec"), 2);
    ui.fire(ctrl(p.RECP, "EditSelectDataRec"), Event::Commit);
    ui.fire(ctrl(p.RECP, "ButtonManualRecord"), Event::Commit);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray content = f.readAll();
    EXPECT_TRUE(content.endsWith("\t0.000000\t0.000000\t0\t0\r\n")) << content.toStdString();
    EXPECT_EQ(content.count('\n'), 1);
}

TEST_F(InApp, ATimedRunHoldsTheBusyLockAndStopStaysUsable) {
    const auto& p = app->panels();
    auto& ui = app->ui();
    // No sensor: every exchange times out (at once on the manual clock) and ends the run.
    bool dimmedDuringRun = false, stopUsable = false;
    // The first pump is the busy lock's own; the check runs in the next, inside the exchange.
    ui.queueAction([&] {
        ui.queueAction([&] {
            dimmedDuringRun = ui.dimmed(ctrl(p.DATAP, "ButtonGo")) &&
                              ui.dimmed(ctrl(p.RECP, "EditSelectDataRec")) &&
                              ui.dimmed(ctrl(p.RECP, "EditInterval"));
            stopUsable = !ui.dimmed(ctrl(p.RECP, "ButtonStopRecord"));
        });
    });
    ui.fire(ctrl(p.RECP, "ButtonStartRecord"), Event::Commit);
    EXPECT_TRUE(dimmedDuringRun);
    EXPECT_TRUE(stopUsable);
    EXPECT_FALSE(ui.dimmed(ctrl(p.DATAP, "ButtonGo")));
    EXPECT_FALSE(ui.dimmed(ctrl(p.RECP, "ButtonStartRecord")));
    EXPECT_TRUE(ui.panelVisible(p.INTERFACEP)); // the time-out switched panels
}

} // namespace
