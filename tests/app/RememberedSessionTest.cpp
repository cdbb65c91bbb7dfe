// The windows, the chart's SOURCE and the file dialogs' folders kept from one run to the next.
#include "AppStart.h"
#include "TestEnv.h"
#include "app/App.h"
#include "platform/ui/WindowPlace.h"

#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

using namespace kavex;
using platform::Event;
using platform::FileSelection;
using platform::Kind;

namespace {

// Plays several runs of the program within one test. Each run() builds a new App on the same
// settings file, so whatever is found afterwards has come through that file.
struct RememberedSession : ::testing::Test {
    QTemporaryDir dir;
    platform::ScriptedResponder responder;
    platform::ManualClock clock;
    std::unique_ptr<app::App> app;
    QString settings;

    void SetUp() override {
        test::ensureApplication();
        ASSERT_TRUE(dir.isValid());
        // The config folder is not created here, so the first save has to create it as well.
        settings = dir.filePath(QStringLiteral("config/kavex.ini"));
    }
    // Ends any earlier App before it builds the next, so that two never exist side by side. The
    // ASSERT leaves only this helper, and the test goes on after it.
    void run() {
        app.reset();
        app::Config c = test::appConfig(dir.path(), clock, responder, false);
        c.settingsFile = settings;
        app = std::make_unique<app::App>(c);
        ASSERT_EQ(app->start(), 0);
    }
    // Closes a run the regular way, with shutdown() before the App is destroyed. The test with
    // places off the screen drops its App by reset() alone and writes the settings itself.
    void end() {
        app->shutdown();
        app.reset();
    }
    platform::Ui& ui() { return app->ui(); }
    QWidget* window(int panel) { return ui().panelWidget(panel); }
    int source() { return ui().intValue(ui().control(app->panels().DATAP, "SelectSource")); }
    // The part of the screen that windows may use, without task bars. Test places are worked out
    // from it, so they fit whatever screen the tests run on.
    QRect screen() { return QGuiApplication::primaryScreen()->availableGeometry(); }
    void chooseFile() { // FILE as the target of SEND
        const int file = ui().control(app->panels().MAINP, "SelectFILE");
        ui().setValue(file, 1);
        ui().fire(file, Event::Commit);
    }
};

TEST_F(RememberedSession, WindowsAndSourceComeBackAsTheLastRunLeftThem) {
    run();
    EXPECT_TRUE(
        platform::panelMaximized(ui(), app->panels().MAINP)); // the first run opens maximised
    const QRect area = screen();
    // On an area of 800 by 800 at the origin this is 600 by 600 at (40, 30), well inside the
    // screen and clearly different from maximised.
    const QRect mainPlace(area.topLeft() + QPoint(40, 30), area.size() * 3 / 4);
    const QRect monitorPlace(area.topLeft() + QPoint(60, 50), area.size() / 2);
    ASSERT_TRUE(platform::setPanelGeometry(ui(), app->panels().MAINP, mainPlace));
    // The window keeps its least size: that is the place it has.
    const QRect mainKept = window(app->panels().MAINP)->geometry();
    ASSERT_EQ(mainKept.topLeft(), mainPlace.topLeft());
    ui().displayPanel(app->panels().MONITORP);
    ASSERT_TRUE(platform::setPanelGeometry(ui(), app->panels().MONITORP, monitorPlace));
    // Read back like the main window's, because the window may not take the exact size that was
    // asked for.
    const QRect monitorKept = window(app->panels().MONITORP)->geometry();
    const int select = ui().control(app->panels().DATAP, "SelectSource", Kind::Ring);
    // Value 3 is the choice expected again after the restart; the commit makes the program act on
    // it.
    ui().setValue(select, 3);
    ui().fire(select, Event::Commit);
    end();
    // Shows that the end of the run wrote the file; without it the second run would only prove the
    // defaults.
    ASSERT_TRUE(QFile::exists(settings));

    run();
    // The first run opened maximised, so this can be false only if the saved state was used.
    EXPECT_FALSE(platform::panelMaximized(ui(), app->panels().MAINP));
    EXPECT_EQ(window(app->panels().MAINP)->geometry(), mainKept);
    EXPECT_EQ(platform::panelGeometry(ui(), app->panels().MONITORP), monitorKept);
    EXPECT_EQ(source(), 3);
    // The source's displays, not only its selector: CH_DIR's chart is RAW's.
    EXPECT_TRUE(ui().visible(ui().control(app->panels().DATAP, "GraphRaw1")));
    EXPECT_FALSE(ui().visible(ui().control(app->panels().DATAP, "GraphGF")));

    // Maximised again is kept as maximised.
    ui().displayPanelMaximized(app->panels().MAINP);
    end();
    run();
    EXPECT_TRUE(platform::panelMaximized(ui(), app->panels().MAINP));
}

TEST_F(RememberedSession, APlaceOffEveryScreenOrNonsenseFallsBackToTheDefault) {
    const QRect area = screen();
    // To the right of the screen, above it, and almost wholly left of it: a window 800 wide that
    // starts 790 before the edge shows only 10 pixels, too few to take hold of.
    const QRect places[] = {
        QRect(area.right() + 5000, area.top(), 800, 600),
        QRect(area.left(), area.top() - 5000, 800, 600),
        QRect(area.left() - 790, area.top() + 20, 800, 600), // 10 pixels of it on the screen
    };
    run(); // no file yet: as a first run
    // The default is read from a first run and not written as a number, so the test holds if the
    // default changes.
    const int firstRunSource = source();
    app.reset();
    for (const QRect& place : places) {
        SCOPED_TRACE(place.x());
        {
            // QSettings writes at the latest when it is destroyed, so the inner block has to end
            // before run() reads the file.
            QSettings s(settings, QSettings::IniFormat);
            s.setValue("windows/main/x", place.x());
            s.setValue("windows/main/y", place.y());
            s.setValue("windows/main/width", place.width());
            s.setValue("windows/main/height", place.height());
            // Saved as not maximised on purpose: if the window is maximised all the same, that
            // comes from the fallback and not from this value.
            s.setValue("windows/main/maximized", false);
            // A source number that must be refused; the run has to show the same source as a first
            // run.
            s.setValue("chart/source", 9);
        }
        run();
        EXPECT_TRUE(platform::panelMaximized(ui(), app->panels().MAINP));
        EXPECT_TRUE(area.contains(window(app->panels().MAINP)->geometry().topLeft()));
        EXPECT_EQ(source(), firstRunSource);
        app.reset();
    }
    {
        QSettings s(settings, QSettings::IniFormat);
        // Text where a number belongs, which must lead to the default place as well.
        s.setValue("windows/main/width", "wide");
    }
    run();
    EXPECT_TRUE(platform::panelMaximized(ui(), app->panels().MAINP));
}

TEST_F(RememberedSession, EachFileDialogStartsWhereItWasLastLeft) {
    // mkpath() also creates the folders in between. The two dialogs get different folders, so a
    // mix-up between them would be noticed.
    QDir(dir.path()).mkpath(QStringLiteral("records/shift2"));
    QDir(dir.path()).mkpath(QStringLiteral("params"));
    const QString records = dir.filePath(QStringLiteral("records/shift2"));
    const QString params = dir.filePath(QStringLiteral("params"));
    run();
    // The remembered folder comes from the path of the chosen file; the file itself need not
    // exist.
    responder.files.push_back({FileSelection::New, records + QStringLiteral("/run.dat")});
    ui().fire(ui().control(app->panels().RECP, "ButtonSelRecFile"), Event::Commit);
    chooseFile();
    responder.files.push_back({FileSelection::New, params + QStringLiteral("/set.ini")});
    // With FILE as the target, SEND asks for a file name. The title checked next makes sure that
    // it was this dialog that took the answer.
    ui().fire(ui().control(app->panels().MAINP, "ButtonSend"), Event::Commit);
    ASSERT_EQ(responder.lastFileRequest.title, QStringLiteral("Parameter"));
    end();

    run();
    // The request is recorded even when the answer is cancel, so the start folder can be checked
    // without choosing anything.
    responder.files.push_back({FileSelection::Cancelled, QString()});
    ui().fire(ui().control(app->panels().RECP, "ButtonSelRecFile"), Event::Commit);
    EXPECT_EQ(responder.lastFileRequest.title, QStringLiteral("FILENAME!"));
    EXPECT_EQ(responder.lastFileRequest.startDir, records);
    // A cancelled dialog keeps its folder for the next time.
    ui().fire(ui().control(app->panels().RECP, "ButtonSelRecFile"), Event::Commit);
    EXPECT_EQ(responder.lastFileRequest.startDir, records);
    // The choice of FILE is made again in this run, so that SEND opens its dialog.
    chooseFile();
    ui().fire(ui().control(app->panels().MAINP, "ButtonSend"), Event::Commit);
    EXPECT_EQ(responder.lastFileRequest.title, QStringLiteral("Parameter"));
    EXPECT_EQ(responder.lastFileRequest.startDir, params);
    end();

    // A folder that is gone leaves the dialog where the program starts it.
    QDir(records).removeRecursively();
    run();
    ui().fire(ui().control(app->panels().RECP, "ButtonSelRecFile"), Event::Commit);
    // The fallback is the full path of the default recording file, not just a folder.
    EXPECT_EQ(responder.lastFileRequest.startDir, dir.path() + QStringLiteral("/RecordFile.dat"));
}

// settingsFile is left unset in this Config, and then neither the start nor the regular end may
// write a settings file.
TEST_F(RememberedSession, WithoutASettingsFileNothingIsKept) {
    app::Config c = test::appConfig(dir.path(), clock, responder, false);
    app = std::make_unique<app::App>(c);
    ASSERT_EQ(app->start(), 0);
    ui().setValue(ui().control(app->panels().DATAP, "SelectSource"), 3);
    end();
    // entryList() looks only at the program directory itself and not below it, so the path in the
    // config folder is checked separately.
    EXPECT_TRUE(QDir(dir.path()).entryList({QStringLiteral("*.ini")}).isEmpty());
    EXPECT_FALSE(QFile::exists(settings));
}

} // namespace
