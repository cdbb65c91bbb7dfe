// The trace window in the whole program against the simulator: opened with its button and
// Ctrl+T, the link hooked only while it listens, the filter, pause, copy, save, the trace file,
// the help texts, and a list that follows ten times a second.
#include "AppStart.h"
#include "TestEnv.h"
#include "app/App.h"
#include "platform/ui/RowList.h"
#include "sim/Simulator.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QListView>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace kavex;
using platform::Event;
using platform::FileSelection;
using platform::Kind;
using platform::ScriptedResponder;

namespace {

// Members are destroyed in reverse order, so app, declared last, goes first, while the sensor it
// is connected to and the clock, responder and folder it was configured with still exist. Keep it
// last when adding members.
struct TraceWindow : ::testing::Test {
    QTemporaryDir dir;
    ScriptedResponder responder;
    platform::SteadyClock clock; // a real peer answers in real time
    sim::Simulator sensor;
    std::unique_ptr<app::App> app;

    void SetUp() override {
        test::ensureApplication();
        ASSERT_TRUE(dir.isValid());
        // Port 0 lets the system pick a free port. The sensor therefore has to listen before its
        // real port can be written to the settings, and the settings have to be there before the
        // app starts.
        ASSERT_TRUE(sensor.listenTcp(QHostAddress::LocalHost, 0));
        ASSERT_TRUE(test::writeComSettings(dir.path(), sensor.tcpPort()));
        app = std::make_unique<app::App>(test::appConfig(dir.path(), clock, responder, true));
        ASSERT_EQ(app->start(), 0);
        ASSERT_EQ(app->link().TcpConnected, 1);
        // Drops what start-up left in the responder, so a test sees only the popups it caused
        // itself.
        responder.clear();
    }
    platform::Ui& ui() { return app->ui(); }
    trace::Window& window() { return app->traceWindow(); }
    const trace::Window::Ids& ids() { return window().ids(); }
    // Each pass is one complete exchange and yields two trace entries, request and answer, while
    // something listens. A failed ASSERT here leaves only this helper, and the calling test goes
    // on.
    void measure(int times) {
        for (int i = 0; i < times; ++i) {
            app->link().CurrentCommand = 5;
            app->link().BuildFrame(5, 0, 0, 0);
            app->link().ExchangeDataFrame();
            ASSERT_EQ(app->link().BytesMissing, 0);
        }
    }
    // Reads the sensor's status and all its parameters: commands 50, 7, 3 and 31 times 4.
    void connect() {
        ui().fire(ui().control(app->panels().INTERFACEP, "ButtonTryToConnect"), Event::Commit);
    }
    // Counts in the tracer's ring and not in the window's list, so neither the filter nor a pause
    // changes the result.
    int entriesOf(int command) {
        int n = 0;
        for (int i = 0; i < app->tracer().ring().size(); ++i)
            n += app->tracer().ring().at(i).command == command;
        return n;
    }
    // The marker text keeps a file that cannot be opened distinct from one that is merely empty.
    static QByteArray content(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
};

TEST_F(TraceWindow, CtrlTAndItsButtonOpenItAndTheLinkIsHookedOnlyWhileItIsOpen) {
    EXPECT_FALSE(app->link().TraceExchange) << "nobody listens: the link only tests the hook";
    ASSERT_GT(ids().Open, 0);
    EXPECT_EQ(ui().panelOf(ids().Open), app->panels().INTERFACEP);
    EXPECT_TRUE(ui().controlWidget(ids().Open)->focusPolicy() & Qt::TabFocus);

    QWidget* main = ui().panelWidget(app->panels().MAINP);
    main->activateWindow();
    QApplication::setActiveWindow(main);
    // Stops the test here if the window never becomes active, since the keystroke below is meant
    // for an active main window.
    ASSERT_TRUE(QTest::qWaitForWindowActive(main));
    QTest::keyClick(main, Qt::Key_T, Qt::ControlModifier);
    QTRY_VERIFY_WITH_TIMEOUT(ui().panelVisible(window().panel()), 2000);
    EXPECT_TRUE(app->link().TraceExchange);
    measure(2);
    // Two exchanges, each with a request and an answer, make 4.
    EXPECT_EQ(entriesOf(5), 4);

    ui().firePanel(window().panel(), Event::Close);
    EXPECT_FALSE(ui().panelVisible(window().panel()));
    EXPECT_FALSE(app->link().TraceExchange);
    measure(1);
    // Still 4: the exchange made while closed added nothing, and closing did not empty the ring.
    EXPECT_EQ(entriesOf(5), 4);

    ui().fire(ids().Open, Event::Commit);
    EXPECT_TRUE(ui().panelVisible(window().panel()));
    EXPECT_TRUE(app->link().TraceExchange);
}

TEST_F(TraceWindow, FilterListsOnlyOneCommandAndCopyTakesTheSelectedRows) {
    ui().fire(ids().Open, Event::Commit);
    connect();
    measure(3);
    // Brings the list up to date at once, so the test need not wait for the periodic update.
    window().Refresh();
    const int all = window().listedCount();
    EXPECT_EQ(all, app->tracer().ring().size());
    ASSERT_EQ(entriesOf(4), 62); // 31 rows: request and answer each

    ui().setValue(ids().Filter, 4);
    ui().fire(ids().Filter, Event::Commit);
    ASSERT_EQ(window().listedCount(), 62);
    for (int r = 0; r < window().listedCount(); ++r)
        ASSERT_TRUE(window().listedLine(r).contains(QStringLiteral("    4 read teach vector")))
            << window().listedLine(r).toStdString();

    platform::selectRows(ui(), ids().List, 2, 2);
    ui().fire(ids().Copy, Event::Commit);
    EXPECT_EQ(platform::clipboardText(), window().listedLine(2) + QLatin1Char('\n') +
                                             window().listedLine(3) + QLatin1Char('\n'));

    // -1 lifts the filter. No exchange ran in between, so the earlier total must come back
    // exactly.
    ui().setValue(ids().Filter, -1);
    ui().fire(ids().Filter, Event::Commit);
    EXPECT_EQ(window().listedCount(), all);
}

TEST_F(TraceWindow, PauseHoldsTheListUntilItIsReleased) {
    ui().fire(ids().Open, Event::Commit);
    measure(2);
    window().Refresh();
    const QString last = window().listedLine(window().listedCount() - 1);
    ui().setValue(ids().Pause, 1);
    ui().fire(ids().Pause, Event::Commit);
    measure(5);
    window().Refresh();
    EXPECT_EQ(window().listedCount(), 4);
    EXPECT_EQ(window().listedLine(3), last);
    // Five exchanges during the pause are 10 frames: they are counted in the state text while the
    // list stays at its 4 rows.
    EXPECT_TRUE(ui().text(ids().State).contains(QStringLiteral("PAUSED: 10 frames")))
        << ui().text(ids().State).toStdString();
    ui().setValue(ids().Pause, 0);
    ui().fire(ids().Pause, Event::Commit);
    measure(1);
    window().Refresh();
    // The 4 old rows plus 2 from the new exchange. The 10 frames that passed during the pause are
    // not listed afterwards, or this would be 16.
    EXPECT_EQ(window().listedCount(), 6);
    ui().fire(ids().Clear, Event::Commit);
    EXPECT_EQ(window().listedCount(), 0);
}

TEST_F(TraceWindow, SaveWritesTheListedRowsWholeOrNotAtAll) {
    ui().fire(ids().Open, Event::Commit);
    measure(3);
    window().Refresh();
    const QString path = dir.filePath(QStringLiteral("saved.txt"));
    // The answer to the file dialog must be queued before Save is fired.
    responder.files.push_back({FileSelection::New, path});
    ui().fire(ids().Save, Event::Commit);
    const QByteArray saved = content(path);
    EXPECT_EQ(saved, window().ListedText());
    // Three exchanges give 6 rows. The file ends its lines with CR LF, whereas the clipboard text
    // uses a bare line feed.
    EXPECT_EQ(saved.count("\r\n"), 6);
    EXPECT_TRUE(saved.contains(" answered\r\n"));

    // An existing file is replaced only after a yes.
    measure(1);
    // The additional exchange makes the list differ from the saved file; with the same rows, an
    // unwanted overwrite would go unnoticed.
    window().Refresh();
    responder.files.push_back({FileSelection::Existing, path});
    responder.confirms.push_back(false);
    ui().fire(ids().Save, Event::Commit);
    EXPECT_EQ(content(path), saved);

    // A folder that is not there: said, and nothing written.
    responder.clear();
    const QString nowhere = dir.filePath(QStringLiteral("missing/saved.txt"));
    responder.files.push_back({FileSelection::New, nowhere});
    ui().fire(ids().Save, Event::Commit);
    ASSERT_FALSE(responder.popups.empty());
    EXPECT_EQ(responder.popups.back().title, QStringLiteral("ATTENTION!"));
    EXPECT_TRUE(responder.popups.back().text.contains(QStringLiteral("missing")));
    EXPECT_FALSE(QFile::exists(nowhere));
}

TEST_F(TraceWindow, TraceFileGoesToTheProgramsDirectoryAndAFailureToOpenIsSaid) {
    ui().fire(ids().Open, Event::Commit);
    ui().setValue(ids().File, 1);
    ui().fire(ids().File, Event::Commit);
    ASSERT_TRUE(app->tracer().fileOn());
    ui().firePanel(window().panel(), Event::Close);
    EXPECT_TRUE(app->link().TraceExchange) << "the file still listens";
    // Recorded with the window closed, so the 4 lines expected in the file come through the file's
    // own listening.
    measure(2);
    ui().fire(ids().Open, Event::Commit);
    ui().setValue(ids().File, 0);
    ui().fire(ids().File, Event::Commit);
    ui().firePanel(window().panel(), Event::Close);
    // The hook goes only when both listeners, window and file, are off.
    EXPECT_FALSE(app->link().TraceExchange);
    const QByteArray file = content(dir.filePath(QStringLiteral("CommTrace.txt")));
    EXPECT_EQ(file.count("\r\n"), 4);

    ASSERT_TRUE(QFile::remove(dir.filePath(QStringLiteral("CommTrace.txt"))));
    // A folder of the same name makes opening the trace file fail. The file has to be removed
    // first, because mkdir fails on a name already in use.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("CommTrace.txt")));
    ui().setValue(ids().File, 1);
    ui().fire(ids().File, Event::Commit);
    EXPECT_FALSE(app->tracer().fileOn());
    // The control falls back to 0, so it shows that no file is being written.
    EXPECT_EQ(ui().intValue(ids().File), 0);
    ASSERT_FALSE(responder.popups.empty());
    EXPECT_EQ(responder.popups.back().title, QStringLiteral("ATTENTION!"));
    EXPECT_TRUE(responder.popups.back().text.contains(QStringLiteral("CommTrace.txt")));
}

TEST_F(TraceWindow, EveryControlShowsItsHelpOnARightClick) {
    for (const auto& [control, text] : window().helpTexts()) {
        ASSERT_GT(control, 0);
        // Cleared for each control, so that exactly one popup can be attributed to this click.
        responder.clear();
        ui().fire(control, Event::RightClick);
        ASSERT_EQ(responder.popups.size(), 1u) << ui().controlName(control).toStdString();
        EXPECT_EQ(responder.popups[0].title, QStringLiteral("INFO!"));
        EXPECT_EQ(responder.popups[0].text, QString::fromLatin1(text));
    }
}

TEST_F(TraceWindow, TheListFollowsTenTimesASecondNotOnceAnExchange) {
    ui().fire(ids().Open, Event::Commit);
    auto* view = qobject_cast<QListView*>(ui().controlWidget(ids().List));
    ASSERT_NE(view, nullptr);
    int updates = 0;
    // Both signals count as an update, whether the model appends rows or rebuilds itself.
    QObject::connect(view->model(), &QAbstractItemModel::rowsInserted, [&] { ++updates; });
    QObject::connect(view->model(), &QAbstractItemModel::modelReset, [&] { ++updates; });
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < 100; ++i) {
        measure(1);
        // Lets due timers run between exchanges; otherwise the list could hardly update during the
        // loop and the limit below would prove little.
        ui().processEvents();
    }
    const qint64 ms = t.elapsed();
    QTRY_COMPARE_WITH_TIMEOUT(window().listedCount(), 200, 2000);
    // If the loop took 500 ms, at most 5 + 2 = 7 updates are allowed, against 100 for one per
    // exchange. The time is taken before the final wait, so the 2 spare ones also cover updates
    // made during it.
    EXPECT_LE(updates, ms / 100 + 2) << "in " << ms << " ms";
}

} // namespace
