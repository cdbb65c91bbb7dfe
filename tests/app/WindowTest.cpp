// The main window as an operator meets it: right clicks through Qt's real event path while GO
// runs, and the window on a small and on a large screen.
#include "app/App.h"
#include "app/HelpTexts.h"

#include "AppStart.h"
#include "TestEnv.h"
#include "sim/Simulator.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string_view>

using namespace kavex;
using platform::Event;
using platform::Panels;

namespace {

struct WindowFixture : ::testing::Test {
    QTemporaryDir dir;
    platform::ScriptedResponder responder;
    platform::SteadyClock realTime; // the simulator answers in real time
    std::unique_ptr<app::App> app;

    void SetUp() override {
        test::ensureApplication();
        ASSERT_TRUE(dir.isValid());
    }
    void start(quint16 sensorPort = 0) {
        if (sensorPort) {
            ASSERT_TRUE(test::writeComSettings(dir.path(), sensorPort));
        }
        app = std::make_unique<app::App>(
            test::appConfig(dir.path(), realTime, responder, sensorPort != 0));
        ASSERT_EQ(app->start(), 0);
    }
    platform::Ui& ui() { return app->ui(); }
    const Panels& panels() { return app->panels(); }
    QWidget* mainWindow() { return ui().panelWidget(panels().MAINP); }
    QScrollArea* scroll() { return mainWindow()->findChild<QScrollArea*>(); }
    void resizeMain(int width, int height) {
        mainWindow()->showNormal(); // the window opens maximised
        mainWindow()->resize(width, height);
        QCoreApplication::processEvents();
    }
    // Scrolls `w` into view the way the scroll bars would; true when all of it shows, or as much
    // as the window holds of a chart larger than the window.
    bool reachable(QWidget* w) {
        QScrollArea* area = nullptr;
        for (QWidget* p = w->parentWidget(); p && !area; p = p->parentWidget())
            area = qobject_cast<QScrollArea*>(p);
        if (!area)
            return false;
        const QRect r(w->mapTo(area->widget(), QPoint(0, 0)), w->size());
        const QRect view = area->viewport()->rect();
        auto scrollTo = [](QScrollBar* bar, int from, int length, int visible) {
            int v = bar->value();
            if (from < v || length > visible)
                v = from;
            else if (from + length > v + visible)
                v = from + length - visible;
            bar->setValue(v);
        };
        scrollTo(area->horizontalScrollBar(), r.left(), r.width(), view.width());
        scrollTo(area->verticalScrollBar(), r.top(), r.height(), view.height());
        QCoreApplication::processEvents();
        const QRect shown = view & QRect(w->mapTo(area->viewport(), QPoint(0, 0)), w->size());
        return shown.width() >= std::min(w->width(), view.width()) &&
               shown.height() >= std::min(w->height(), view.height());
    }
};

// Counts and closes any menu that opens (a native context menu runs its own loop).
struct MenuWatch {
    int menus = 0;
    QTimer timer;
    MenuWatch() {
        QObject::connect(&timer, &QTimer::timeout, [this] { closeMenu(); });
        timer.start(5);
    }
    void closeMenu() {
        if (QWidget* popup = QApplication::activePopupWidget()) {
            ++menus;
            popup->close();
        }
    }
};

} // namespace

TEST_F(WindowFixture, RightClicksWhileGoRunsShowOnlyTheHelpOnEveryPanel) {
    sim::Simulator sensor;
    ASSERT_TRUE(sensor.listenTcp(QHostAddress::LocalHost, 0));
    start(sensor.tcpPort());
    ASSERT_EQ(app->link().TcpConnected, 1);
    const Panels& p = panels();
    platform::Ui& u = ui();
    MenuWatch watch;
    int helped = 0;
    quint64 framesAfterClicks = 0;
    quint64 framesBeforeStop = 0;

    auto rightClicks = [&] {
        for (const app::HelpText& h : app::helpTexts()) {
            SCOPED_TRACE(std::string(h.panel) + "." + h.control);
            const int panel = p.byName(h.panel);
            const int id = u.control(panel, h.control);
            ASSERT_GT(id, 0);
            const bool wasShown = u.panelVisible(panel);
            u.displayPanel(panel);
            u.setVisible(id, true);
            QWidget* w = u.controlWidget(id);
            w->raise(); // the charts lie on top of each other; one shows at a time
            ASSERT_TRUE(reachable(w));
            QWidget* top = w->window();
            const QPoint pos = w->mapTo(top, w->rect().center());
            QWidget* hit = top->childAt(pos);
            ASSERT_TRUE(hit == w || w->isAncestorOf(hit));
            const double value = u.value(id);
            const size_t before = responder.popups.size();
            if (!u.dimmed(id)) { // a dimmed control takes no clicks
                QTest::mouseClick(top->windowHandle(), Qt::RightButton, {}, pos);
                watch.closeMenu();
                ASSERT_EQ(responder.popups.size(), before + 1);
                EXPECT_EQ(responder.popups.back().title.toStdString(), h.title);
                EXPECT_EQ(responder.popups.back().text.toStdString(), h.text);
                ++helped;
            }
            QContextMenuEvent menu(QContextMenuEvent::Mouse, hit->mapFrom(top, pos),
                                   top->mapToGlobal(pos));
            QCoreApplication::sendEvent(hit, &menu);
            watch.closeMenu();
            EXPECT_EQ(watch.menus, 0);
            EXPECT_EQ(u.value(id), value);
            if (!wasShown && panel != p.MAINP)
                u.hidePanel(panel);
        }
        // The big displays close on a right click, and that is all.
        for (auto [panel, name] : {std::pair{p.GFPANEL, "DispGFBig"}, {p.VECPANEL, "DispVecBig"}}) {
            u.displayPanel(panel);
            QWidget* w = u.controlWidget(u.control(panel, name));
            const size_t before = responder.popups.size();
            QTest::mouseClick(w->window()->windowHandle(), Qt::RightButton, {},
                              w->mapTo(w->window(), w->rect().center()));
            watch.closeMenu();
            EXPECT_FALSE(u.panelVisible(panel)) << name;
            EXPECT_EQ(responder.popups.size(), before) << name;
            EXPECT_EQ(watch.menus, 0) << name;
        }
        framesAfterClicks = sensor.framesHandled();
    };
    auto stop = [&] {
        framesBeforeStop = sensor.framesHandled();
        QWidget* stopButton = u.controlWidget(u.control(p.DATAP, "ButtonStop"));
        ASSERT_TRUE(reachable(stopButton));
        QTest::mouseClick(stopButton->window()->windowHandle(), Qt::LeftButton, {},
                          stopButton->mapTo(stopButton->window(), stopButton->rect().center()));
    };
    QTimer::singleShot(100, [&] {
        rightClicks();
        QTimer::singleShot(300, stop); // GO measures on meanwhile
    });
    QTimer::singleShot(30000, [&] { app->link().RunFlag = 0; }); // a safety net only
    const quint64 framesAtGo = sensor.framesHandled();
    u.fire(u.control(p.DATAP, "ButtonGo"), Event::Commit);

    EXPECT_GT(helped, 60) << "help shown on the controls of every panel";
    EXPECT_GT(framesAfterClicks, framesAtGo);
    // GO went on measuring after the clicks until STOP ended it.
    EXPECT_GT(framesBeforeStop, framesAfterClicks + 5);
    EXPECT_EQ(app->link().RunFlag, 0);
    EXPECT_EQ(watch.menus, 0);
}

TEST_F(WindowFixture, OnA1366x768ScreenEveryControlIsReachable) {
    start();
    const Panels& p = panels();
    platform::Ui& u = ui();
    QScreen* screen = mainWindow()->screen();
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(mainWindow()->size(), screen->availableGeometry().size())
        << "the window opens filling its screen";

    // The screen less a task bar and the window's title bar.
    const QSize small(1366, 768 - 40 - 30);
    EXPECT_LE(mainWindow()->minimumSizeHint().width(), small.width());
    EXPECT_LE(mainWindow()->minimumSizeHint().height(), small.height());
    resizeMain(small.width(), small.height());
    ASSERT_EQ(mainWindow()->size(), small);
    EXPECT_FALSE(scroll()->horizontalScrollBar()->isVisible()) << "the width fits";

    const int workPanels[] = {p.PARAP, p.TTP, p.INTERFACEP, p.RECP, p.CALIBP1, p.CALIBP2};
    const int dataPanels[] = {p.DATAP, p.GRAPHP, p.CALIBP3};
    int checked = 0;
    for (int work : workPanels) {
        for (int data : dataPanels) {
            for (int w2 : workPanels)
                u.hidePanel(w2);
            for (int d2 : dataPanels)
                u.hidePanel(d2);
            u.displayPanel(work);
            u.displayPanel(data);
            for (const app::HelpText& h : app::helpTexts()) {
                const int panel = p.byName(h.panel);
                if (panel != p.MAINP && panel != work && panel != data)
                    continue;
                QWidget* w = u.controlWidget(u.control(panel, h.control));
                ASSERT_NE(w, nullptr);
                if (w->isHidden())
                    continue; // shown only in some modes
                EXPECT_TRUE(reachable(w)) << h.panel << "." << h.control;
                ++checked;
            }
        }
    }
    EXPECT_GT(checked, 300);
}

TEST_F(WindowFixture, ALargerWindowGivesItsRoomToTheDataAreaCharts) {
    start();
    const Panels& p = panels();
    platform::Ui& u = ui();
    auto geometry = [&](int panel, const char* name) {
        return u.controlWidget(u.control(panel, name))->geometry();
    };
    resizeMain(1272, 952); // the designed size
    const QRect chart0 = geometry(p.DATAP, "GraphGF");
    const QRect go0 = geometry(p.DATAP, "ButtonGo");
    const QRect profile0 = geometry(p.DATAP, "ButtonProfile");
    const QRect left0 = geometry(p.MAINP, "ButtonMonitor");
    const QSize data0 = u.panelWidget(p.DATAP)->size();
    // Each data-area panel keeps its own designed size and grows by the window's extra room.
    std::map<int, QSize> designed;
    for (int data : {p.DATAP, p.GRAPHP, p.CALIBP3})
        designed[data] = u.panelWidget(data)->size();

    resizeMain(1920, 1080);
    const int dx = 1920 - 1272;
    const int dy = 1080 - 952;
    for (int data : {p.DATAP, p.GRAPHP, p.CALIBP3}) {
        EXPECT_EQ(u.panelWidget(data)->size(), designed[data] + QSize(dx, dy));
        EXPECT_EQ(u.panelTop(data), 63);
        EXPECT_EQ(u.panelLeft(data), 288);
    }
    for (const char* name : {"GraphGF", "GraphNorm", "GraphInt", "GraphRaw1", "GraphProfile"})
        EXPECT_EQ(geometry(p.DATAP, name), chart0.adjusted(0, 0, dx, dy)) << name;
    EXPECT_EQ(geometry(p.DATAP, "ButtonGo"), go0.translated(0, dy));
    EXPECT_EQ(geometry(p.DATAP, "ButtonProfile"), profile0.translated(dx, dy));
    EXPECT_LT(geometry(p.DATAP, "GraphGF").bottom(), geometry(p.DATAP, "ButtonGo").top());
    EXPECT_EQ(geometry(p.MAINP, "HeaderBand").width(), 1920);
    EXPECT_EQ(geometry(p.MAINP, "ButtonMonitor"), left0) << "the work column keeps its place";

    resizeMain(1272, 952);
    EXPECT_EQ(geometry(p.DATAP, "GraphGF"), chart0);
    EXPECT_EQ(u.panelWidget(p.DATAP)->size(), data0);
}

TEST_F(WindowFixture, TheMonitorFitsASmallScreenAndGivesALargeWindowToItsChart) {
    start();
    const Panels& p = panels();
    platform::Ui& u = ui();
    QWidget* monitor = u.panelWidget(p.MONITORP);
    const QSize designed = monitor->size();
    const QRect screen = monitor->screen()->availableGeometry();
    ASSERT_FALSE(screen.size().expandedTo(designed) == screen.size())
        << "the test screen must be smaller than the window's design";

    u.fire(u.control(p.MAINP, "ButtonMonitor"), Event::Commit);
    QCoreApplication::processEvents();
    ASSERT_TRUE(u.panelVisible(p.MONITORP));
    EXPECT_TRUE(screen.contains(monitor->frameGeometry())) << "the window opens on the screen";
    int checked = 0;
    for (const app::HelpText& h : app::helpTexts()) {
        if (p.byName(h.panel) != p.MONITORP)
            continue;
        QWidget* w = u.controlWidget(u.control(p.MONITORP, h.control));
        ASSERT_NE(w, nullptr);
        EXPECT_TRUE(reachable(w)) << h.control;
        ++checked;
    }
    EXPECT_GE(checked, 10);

    auto geometry = [&](const char* name) {
        return u.controlWidget(u.control(p.MONITORP, name))->geometry();
    };
    monitor->resize(designed);
    QCoreApplication::processEvents();
    const QRect chart0 = geometry("GraphMonitor");
    const QRect id0 = geometry("DispSensorId");
    const QRect stop0 = geometry("ButtonStopMonitor");
    monitor->resize(designed + QSize(600, 300));
    QCoreApplication::processEvents();
    EXPECT_EQ(geometry("GraphMonitor"), chart0.adjusted(0, 0, 600, 300));
    EXPECT_EQ(geometry("DispSensorId"), id0.translated(0, 300).adjusted(0, 0, 600, 0));
    EXPECT_EQ(geometry("ButtonStopMonitor"), stop0) << "the controls keep their place";

    // Opened again, a window larger than the screen fits it again; one that fits keeps the
    // size the operator gave it.
    u.hidePanel(p.MONITORP);
    u.displayPanel(p.MONITORP);
    EXPECT_TRUE(screen.contains(monitor->frameGeometry()));
    monitor->resize(640, 480);
    u.hidePanel(p.MONITORP);
    u.displayPanel(p.MONITORP);
    EXPECT_EQ(monitor->size(), QSize(640, 480));
}
