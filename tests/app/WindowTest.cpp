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
#include <QWheelEvent>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string_view>

using namespace kavex;
using platform::Event;
using platform::Panels;

namespace {

// The app is declared last, so it is destroyed first, while the directory, the clock and the
// responder it was configured with still exist. Tests call start() themselves, because some need a
// sensor port and others run without a sensor.
struct WindowFixture : ::testing::Test {
    QTemporaryDir dir;
    platform::ScriptedResponder responder;
    platform::SteadyClock realTime; // the simulator answers in real time
    std::unique_ptr<app::App> app;

    // Qt needs an application object before the first widget is built, so this comes before
    // start().
    void SetUp() override {
        test::ensureApplication();
        ASSERT_TRUE(dir.isValid());
    }
    // Port 0 means no sensor: no communication settings are written and the last argument of
    // appConfig is false. With another port the settings must be in the directory before the app
    // is created and started on it.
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
    // Finds the area that scrolls the main window as a whole. Panels in the work area can have
    // their own one further inside.
    QScrollArea* scroll() { return mainWindow()->findChild<QScrollArea*>(); }
    // The resize counts only once the window has left its maximised state. Processing events lets
    // the layout settle, so that geometry read afterwards is the new one.
    void resizeMain(int width, int height) {
        mainWindow()->showNormal(); // the window opens maximised
        mainWindow()->resize(width, height);
        QCoreApplication::processEvents();
    }
    // Scrolls `w` into view the way the scroll bars would, in every scroll area it lies in (a
    // work-area panel scrolls inside the main window); true when all of it shows, or as much
    // as the window holds of a chart larger than the window.
    bool reachable(QWidget* w) {
        // Moves a bar as little as needed. With the bar at 100 and 200 visible, a span from 250 of
        // length 100 ends at 350, beyond 300, so the bar goes to 150. A span that starts above the
        // view, or is longer than it, is aligned at its start.
        auto scrollTo = [](QScrollBar* bar, int from, int length, int visible) {
            int v = bar->value();
            if (from < v || length > visible)
                v = from;
            else if (from + length > v + visible)
                v = from + length - visible;
            bar->setValue(v);
        };
        QScrollArea* outermost = nullptr;
        QSize room(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX); // the smallest viewport on the way
        // Goes from the innermost scroll area outwards. The order matters, since scrolling an
        // inner area moves the widget inside the outer one.
        for (QWidget* p = w->parentWidget(); p; p = p->parentWidget()) {
            auto* area = qobject_cast<QScrollArea*>(p);
            if (!area)
                continue;
            // The widget's place within the scrolled content, which has the same origin as the
            // scroll bar values. It is worked out afresh for each area, after the inner ones have
            // moved.
            const QRect r(w->mapTo(area->widget(), QPoint(0, 0)), w->size());
            const QRect view = area->viewport()->rect();
            scrollTo(area->horizontalScrollBar(), r.left(), r.width(), view.width());
            scrollTo(area->verticalScrollBar(), r.top(), r.height(), view.height());
            QCoreApplication::processEvents();
            room = room.boundedTo(view.size());
            outermost = area;
        }
        // A widget that lies in no scroll area counts as not reachable.
        if (!outermost)
            return false;
        // What shows of it through every viewport on the way.
        QRect shown = w->rect();
        // Each step turns the rectangle into the parent's coordinates and cuts it to the parent's
        // bounds. A widget 100 wide placed at x = -20 keeps 80. What is left at the outermost
        // viewport is what can be seen.
        for (QWidget* q = w; q != outermost->viewport(); q = q->parentWidget())
            shown = shown.translated(q->pos()) & q->parentWidget()->rect();
        // The smaller of widget and room is enough: of a chart 900 wide in a viewport of 600, 600
        // have to show, while a button has to show whole.
        return shown.width() >= std::min(w->width(), room.width()) &&
               shown.height() >= std::min(w->height(), room.height());
    }
};

// Counts and closes any menu that opens (a native context menu runs its own loop).
struct MenuWatch {
    int menus = 0;
    QTimer timer;
    // The timer also fires inside a menu's own event loop, so an opened menu is closed within a
    // few milliseconds and cannot hold up the test.
    MenuWatch() {
        QObject::connect(&timer, &QTimer::timeout, [this] { closeMenu(); });
        timer.start(5);
    }
    // Tests also call this straight after a click, so that an open popup is counted without
    // waiting for the next tick.
    void closeMenu() {
        if (QWidget* popup = QApplication::activePopupWidget()) {
            ++menus;
            popup->close();
        }
    }
};

} // namespace

// The clicks have to happen while GO is measuring, and firing ButtonGo returns only when GO has
// ended. The clicks and the STOP are therefore put on timers beforehand and run from within GO's
// loop; the frame counts taken on the way show that measuring went on.
TEST_F(WindowFixture, RightClicksWhileGoRunsShowOnlyTheHelpOnEveryPanel) {
    sim::Simulator sensor;
    // Port 0 lets the system choose a free port, which is then handed to the app through start().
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
            // Remembered so that a panel opened only for this check is hidden again afterwards and
            // does not cover the next one.
            const bool wasShown = u.panelVisible(panel);
            u.displayPanel(panel);
            // Some controls show only in certain modes, and a hidden one could not be clicked.
            u.setVisible(id, true);
            QWidget* w = u.controlWidget(id);
            w->raise(); // the charts lie on top of each other; one shows at a time
            ASSERT_TRUE(reachable(w));
            QWidget* top = w->window();
            // Taken after reachable() has scrolled, since scrolling changes where the control lies
            // in the window.
            const QPoint pos = w->mapTo(top, w->rect().center());
            QWidget* hit = top->childAt(pos);
            // The topmost child at that point may be an inner part of the control, such as the
            // edit field of a spin box. Anything else would mean that the control is covered and
            // the click would go elsewhere.
            ASSERT_TRUE(hit == w || w->isAncestorOf(hit));
            const double value = u.value(id);
            const size_t before = responder.popups.size();
            if (!u.dimmed(id)) { // a dimmed control takes no clicks
                // Sent to the native window, not to the widget, so Qt itself finds the target as
                // it does for a real mouse.
                QTest::mouseClick(top->windowHandle(), Qt::RightButton, {}, pos);
                watch.closeMenu();
                ASSERT_EQ(responder.popups.size(), before + 1);
                EXPECT_EQ(responder.popups.back().title.toStdString(), h.title);
                EXPECT_EQ(responder.popups.back().text.toStdString(), h.text);
                ++helped;
            }
            // The context menu request is sent on its own as well, to the child under the pointer
            // and also for dimmed controls, because a widget can open its native menu on this
            // event apart from the mouse click.
            QContextMenuEvent menu(QContextMenuEvent::Mouse, hit->mapFrom(top, pos),
                                   top->mapToGlobal(pos));
            QCoreApplication::sendEvent(hit, &menu);
            watch.closeMenu();
            // The count runs over the whole test and is not reset, so one menu opened at any point
            // makes this fail from then on.
            EXPECT_EQ(watch.menus, 0);
            // A right click must not alter what the control holds, for instance by stepping a
            // number field.
            EXPECT_EQ(u.value(id), value);
            if (!wasShown && panel != p.MAINP)
                u.hidePanel(panel);
        }
        // The big displays close on a right click, and that is all.
        for (auto [panel, name] : {std::pair{p.GFPANEL, "DispGFBig"}, {p.VECPANEL, "DispVecBig"}}) {
            u.displayPanel(panel);
            QWidget* w = u.controlWidget(u.control(panel, name));
            // The popup count has to stay the same here, as these displays have no help text and
            // the click only closes them.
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
    // Notes the frame count just before pressing STOP, so the frames measured between the clicks
    // and the STOP can be told apart.
    auto stop = [&] {
        framesBeforeStop = sensor.framesHandled();
        QWidget* stopButton = u.controlWidget(u.control(p.DATAP, "ButtonStop"));
        ASSERT_TRUE(reachable(stopButton));
        QTest::mouseClick(stopButton->window()->windowHandle(), Qt::LeftButton, {},
                          stopButton->mapTo(stopButton->window(), stopButton->rect().center()));
    };
    // The delay gives GO time to get under way before the clicks start. STOP is scheduled only
    // after they are done, however long they take.
    QTimer::singleShot(100, [&] {
        rightClicks();
        QTimer::singleShot(300, stop); // GO measures on meanwhile
    });
    QTimer::singleShot(30000, [&] { app->link().RunFlag = 0; }); // a safety net only
    const quint64 framesAtGo = sensor.framesHandled();
    // The two timers above have to be set before this call, since the code below it runs only
    // after GO has finished.
    u.fire(u.control(p.DATAP, "ButtonGo"), Event::Commit);

    // Dimmed controls are not counted, so this makes sure that the loop did not pass by skipping
    // most of them.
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
    // Compared with the available area of the screen, which leaves out what the system reserves,
    // such as a task bar.
    EXPECT_EQ(mainWindow()->size(), screen->availableGeometry().size())
        << "the window opens filling its screen";

    // The screen less a task bar and the window's title bar.
    const QSize small(1366, 768 - 40 - 30);
    // The target size is 1366 by 698, from 768 - 40 - 30. If the content asked for more than that
    // as its minimum, the window might not shrink so far, which the ASSERT after the resize
    // confirms.
    EXPECT_LE(mainWindow()->minimumSizeHint().width(), small.width());
    EXPECT_LE(mainWindow()->minimumSizeHint().height(), small.height());
    resizeMain(small.width(), small.height());
    ASSERT_EQ(mainWindow()->size(), small);
    EXPECT_FALSE(scroll()->horizontalScrollBar()->isVisible()) << "the width fits";

    const int workPanels[] = {p.PARAP, p.TTP, p.INTERFACEP, p.RECP, p.CALIBP1, p.CALIBP2};
    const int dataPanels[] = {p.DATAP, p.GRAPHP, p.CALIBP3};
    int checked = 0;
    // Goes through 18 pairings, six work panels with three data panels. Everything is hidden
    // before each pairing, so only the two chosen panels are open beside the main panel.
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
                // Keeps the controls of the main panel and of the two open panels. Those of the
                // main panel are thus checked again in each pairing.
                if (panel != p.MAINP && panel != work && panel != data)
                    continue;
                QWidget* w = u.controlWidget(u.control(panel, h.control));
                ASSERT_NE(w, nullptr);
                // Asks only whether the control itself was hidden. One that is merely scrolled out
                // of view is still checked.
                if (w->isHidden())
                    continue; // shown only in some modes
                EXPECT_TRUE(reachable(w)) << h.panel << "." << h.control;
                ++checked;
            }
        }
    }
    // A lower bound, so the test cannot pass with nearly everything skipped.
    EXPECT_GT(checked, 300);
}

TEST_F(WindowFixture, ALargerWindowGivesItsRoomToTheDataAreaCharts) {
    start();
    const Panels& p = panels();
    platform::Ui& u = ui();
    // The geometry is relative to the control's parent, so the expected shifts below apply within
    // the panel, wherever the panel lies.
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
    // The extra room is 648 across and 128 down, and the expected positions below are built from
    // these two numbers.
    const int dx = 1920 - 1272;
    const int dy = 1080 - 952;
    for (int data : {p.DATAP, p.GRAPHP, p.CALIBP3}) {
        // The panels take up all of the extra room while their top left corner stays at 288, 63.
        EXPECT_EQ(u.panelWidget(data)->size(), designed[data] + QSize(dx, dy));
        EXPECT_EQ(u.panelTop(data), 63);
        EXPECT_EQ(u.panelLeft(data), 288);
    }
    // The charts share one rectangle, so one starting geometry serves for all five. Only the right
    // and bottom edges move: 648 wider and 128 higher.
    for (const char* name : {"GraphGF", "GraphNorm", "GraphInt", "GraphRaw1", "GraphProfile"})
        EXPECT_EQ(geometry(p.DATAP, name), chart0.adjusted(0, 0, dx, dy)) << name;
    // ButtonGo stays at the left and follows the bottom edge, while ButtonProfile follows the
    // right edge as well. Neither changes its size.
    EXPECT_EQ(geometry(p.DATAP, "ButtonGo"), go0.translated(0, dy));
    EXPECT_EQ(geometry(p.DATAP, "ButtonProfile"), profile0.translated(dx, dy));
    EXPECT_LT(geometry(p.DATAP, "GraphGF").bottom(), geometry(p.DATAP, "ButtonGo").top());
    EXPECT_EQ(geometry(p.MAINP, "HeaderBand").width(), 1920);
    EXPECT_EQ(geometry(p.MAINP, "ButtonMonitor"), left0.translated(0, dy))
        << "the navigation buttons keep their distance from the bottom";

    // Going back to the first size must give exactly the first geometry. Working from the last
    // size instead of the designed one could leave small errors behind at each resize.
    resizeMain(1272, 952);
    EXPECT_EQ(geometry(p.DATAP, "GraphGF"), chart0);
    EXPECT_EQ(u.panelWidget(p.DATAP)->size(), data0);
}

TEST_F(WindowFixture, TheMonitorFitsASmallScreenAndGivesALargeWindowToItsChart) {
    start();
    const Panels& p = panels();
    platform::Ui& u = ui();
    // The monitor is a window of its own, so it is fitted to the screen and resized separately
    // from the main window.
    QWidget* monitor = u.panelWidget(p.MONITORP);
    const QSize designed = monitor->size();
    const QRect screen = monitor->screen()->availableGeometry();
    // expandedTo takes the larger of each dimension, so the result equals the screen only if the
    // design fits both ways. A design of 1000 by 500 on a screen of 800 by 600 gives 1000 by 600,
    // and the test may go on.
    ASSERT_FALSE(screen.size().expandedTo(designed) == screen.size())
        << "the test screen must be smaller than the window's design";

    u.fire(u.control(p.MAINP, "ButtonMonitor"), Event::Commit);
    QCoreApplication::processEvents();
    ASSERT_TRUE(u.panelVisible(p.MONITORP));
    // The frame is included, so the title bar has to be on the screen as well.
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
    // The baseline is taken at the designed size, not at the size the window was fitted to when it
    // opened.
    monitor->resize(designed);
    QCoreApplication::processEvents();
    const QRect chart0 = geometry("GraphMonitor");
    const QRect id0 = geometry("DispSensorId");
    const QRect stop0 = geometry("ButtonStopMonitor");
    monitor->resize(designed + QSize(600, 300));
    QCoreApplication::processEvents();
    // The chart takes the extra 600 by 300 in full. The sensor id field below moves down by 300
    // and becomes 600 wider without growing in height.
    EXPECT_EQ(geometry("GraphMonitor"), chart0.adjusted(0, 0, 600, 300));
    EXPECT_EQ(geometry("DispSensorId"), id0.translated(0, 300).adjusted(0, 0, 600, 0));
    EXPECT_EQ(geometry("ButtonStopMonitor"), stop0) << "the controls keep their place";

    // Opened again, a window larger than the screen fits it again; one that fits keeps the
    // size the operator gave it.
    u.hidePanel(p.MONITORP);
    // The window was just made larger than its design and so no longer fits the screen. Showing it
    // again is what triggers the new fit.
    u.displayPanel(p.MONITORP);
    EXPECT_TRUE(screen.contains(monitor->frameGeometry()));
    // A size that fits the screen, so hiding and showing the window must leave it as it is.
    monitor->resize(640, 480);
    u.hidePanel(p.MONITORP);
    u.displayPanel(p.MONITORP);
    EXPECT_EQ(monitor->size(), QSize(640, 480));
}

namespace {

// Whole on screen with every scroll area above it at its start: nothing to scroll to see it.
bool shownUnscrolled(QWidget* w) {
    // Sets every scroll area above the widget back to its start, since an earlier check may have
    // left one scrolled.
    for (QWidget* q = w->parentWidget(); q; q = q->parentWidget()) {
        if (auto* area = qobject_cast<QScrollArea*>(q)) {
            area->verticalScrollBar()->setValue(0);
            area->horizontalScrollBar()->setValue(0);
        }
    }
    QCoreApplication::processEvents();
    // False if the widget or one of its parents is hidden. A widget that is only clipped still
    // counts as visible, so the clipping is worked out below.
    if (!w->isVisible())
        return false;
    QRect r = w->rect();
    // Carries the rectangle up to the window and cuts it at each parent. If any part was cut off,
    // the size left over is smaller than the widget's own.
    for (QWidget* q = w; !q->isWindow(); q = q->parentWidget())
        r = r.translated(q->pos()) & q->parentWidget()->rect();
    return r.size() == w->size();
}

} // namespace

TEST_F(WindowFixture, FromA1366x768ScreenUpTheWorkingWindowShowsWithoutScrolling) {
    start();
    const Panels& p = panels();
    platform::Ui& u = ui();
    auto widget = [&](int panel, const char* name) {
        return u.controlWidget(u.control(panel, name));
    };
    // The marks and buttons that show only in some states, shown to check their places.
    for (auto [panel, name] : {std::pair{p.PARAP, "DispNotSent"},
                               {p.TTP, "DispTableNotSent"},
                               {p.DATAP, "ButtonProfile"},
                               {p.MAINP, "ButtonMonitor"}})
        u.setVisible(u.control(panel, name), true);
    // What an operator needs during normal work. These controls have to show at once at the three
    // larger sizes and may need scrolling only on the small one.
    const std::pair<int, const char*> always[] = {
        {p.MAINP, "ButtonSend"},      {p.MAINP, "ButtonGet"},      {p.MAINP, "SelectFILE"},
        {p.MAINP, "ButtonConnect"},   {p.MAINP, "ButtonPara"},     {p.MAINP, "ButtonTeachTable"},
        {p.MAINP, "ButtonCalibrate"}, {p.MAINP, "ButtonRecorder"}, {p.MAINP, "ButtonMonitor"},
        {p.DATAP, "DispStatus"},      {p.DATAP, "grpChannels"},    {p.DATAP, "grpValues"},
        {p.DATAP, "SelectSource"},    {p.DATAP, "GraphGF"},        {p.DATAP, "ButtonGo"},
        {p.DATAP, "ButtonStop"},      {p.DATAP, "LedRunning"},     {p.DATAP, "DispRunning"},
        {p.DATAP, "ButtonProfile"},
    };
    // The chart and values sizes at the design are the reference for the comparisons in the loop.
    resizeMain(1272, 952); // the designed size
    const QRect chart0 = widget(p.DATAP, "GraphGF")->geometry();
    const QSize values0 = widget(p.DATAP, "grpValues")->size();

    for (QSize screen : {QSize(1366, 768), QSize(1280, 1024), QSize(1920, 1080)}) {
        SCOPED_TRACE(std::to_string(screen.width()) + "x" + std::to_string(screen.height()));
        resizeMain(screen.width(), screen.height());
        // The two panels are shown in turn with their own mark, so both are hidden before one of
        // them is displayed.
        for (auto [work, mark] : {std::pair{p.PARAP, "DispNotSent"}, {p.TTP, "DispTableNotSent"}}) {
            u.hidePanel(p.PARAP);
            u.hidePanel(p.TTP);
            u.displayPanel(work);
            for (auto [panel, name] : always)
                EXPECT_TRUE(shownUnscrolled(widget(panel, name))) << name;
            EXPECT_TRUE(shownUnscrolled(widget(work, mark))) << mark;
        }
        EXPECT_FALSE(scroll()->verticalScrollBar()->isVisible());
        EXPECT_FALSE(scroll()->horizontalScrollBar()->isVisible());
        // The charts give up height; the displays above them keep their size.
        const QRect chart = widget(p.DATAP, "GraphGF")->geometry();
        EXPECT_GE(chart.height(), 300);
        // The chart takes the whole difference in height: at 768 it is 184 lower than at the
        // designed 952, at 1080 it is 128 higher.
        EXPECT_EQ(chart.height() - chart0.height(), screen.height() - 952);
        EXPECT_EQ(widget(p.DATAP, "grpValues")->size().height(), values0.height());
        // The parameter panel ends above the navigation buttons; what it does not show, it
        // scrolls to.
        const QWidget* para = u.panelWidget(p.PARAP);
        EXPECT_LT(para->geometry().bottom(), widget(p.MAINP, "ButtonConnect")->geometry().top());
        EXPECT_TRUE(reachable(widget(p.PARAP, "ProfileEnd")));
    }

    // A smaller screen scrolls to everything.
    resizeMain(1024, 600);
    // A maximum above 0 means the content is larger than the viewport, so at 1024 by 600 there is
    // something to scroll in both directions.
    EXPECT_GT(scroll()->verticalScrollBar()->maximum(), 0);
    EXPECT_GT(scroll()->horizontalScrollBar()->maximum(), 0);
    for (auto [panel, name] : always)
        EXPECT_TRUE(reachable(widget(panel, name))) << name;
}

// Turning the wheel over a field without focus must scroll the panel and leave the value alone, or
// an operator scrolling past would change parameters unnoticed.
TEST_F(WindowFixture, TheWheelScrollsAPanelAndChangesAValueOnlyInTheFocusedField) {
    start();
    const Panels& p = panels();
    platform::Ui& u = ui();
    auto widget = [&](int panel, const char* name) {
        return u.controlWidget(u.control(panel, name));
    };
    // One wheel notch is 120 units and a negative angle scrolls down, so steps = 1 sends -120 and
    // moves the view down. An event the widget does not accept is passed on by Qt to its parents,
    // which is how it gets to the scroll area.
    auto wheelOver = [](QWidget* w, int steps) {
        const QPointF at = QRectF(w->rect()).center();
        QWheelEvent wheel(at, w->mapToGlobal(at), QPoint(), QPoint(0, -120 * steps), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(w, &wheel);
        QCoreApplication::processEvents();
    };
    // Climbs to the nearest scroll area around the widget, or gives null if there is none.
    auto areaOf = [](QWidget* w) {
        QWidget* q = w->parentWidget();
        while (q && !qobject_cast<QScrollArea*>(q))
            q = q->parentWidget();
        return qobject_cast<QScrollArea*>(q);
    };
    resizeMain(1366, 768);
    u.displayPanel(p.PARAP);
    QScrollArea* paraArea = areaOf(widget(p.PARAP, "EditAverage"));
    ASSERT_NE(paraArea, nullptr);
    ASSERT_NE(paraArea, scroll()) << "the parameter panel scrolls inside itself";
    // Without a scroll range the panel could not move, and the checks below could not tell a
    // scrolled wheel event from a lost one.
    ASSERT_GT(paraArea->verticalScrollBar()->maximum(), 0);

    for (const char* name : {"EditAverage", "EditPmode", "Evalmode", "ProfileBeg"}) {
        SCOPED_TRACE(name);
        QWidget* field = widget(p.PARAP, name);
        ASSERT_TRUE(reachable(field));
        const double value = u.value(u.control(p.PARAP, name));
        const int top = paraArea->verticalScrollBar()->value();
        // Bringing the field into view may have left the bar at its end, where scrolling down has
        // no effect. In that case the wheel turns upwards, so the bar has room to move either way.
        const int steps = top < paraArea->verticalScrollBar()->maximum() ? 1 : -1;
        wheelOver(field, steps);
        EXPECT_EQ(u.value(u.control(p.PARAP, name)), value);
        EXPECT_NE(paraArea->verticalScrollBar()->value(), top);
        // The wheel must not give the field focus either, as the next notch would then change its
        // value.
        EXPECT_FALSE(field->hasFocus());
    }
    // The field the operator works in takes the wheel.
    QWidget* average = widget(p.PARAP, "EditAverage");
    ASSERT_TRUE(reachable(average));
    // A widget has the keyboard focus only in the active window, so the window is activated first.
    mainWindow()->activateWindow();
    average->setFocus();
    ASSERT_TRUE(average->hasFocus());
    const double before = u.value(u.control(p.PARAP, "EditAverage"));
    wheelOver(average, -1);
    // The direction of the change does not matter here, only that the focused field took the
    // wheel.
    EXPECT_NE(u.value(u.control(p.PARAP, "EditAverage")), before);

    // Over a chart the wheel scrolls the window that does not show all.
    resizeMain(1024, 600);
    QWidget* chart = widget(p.DATAP, "GraphGF");
    // Starting at the top gives one notch down room to scroll, and any value above 0 shows that
    // the chart let the event through.
    scroll()->verticalScrollBar()->setValue(0);
    wheelOver(chart, 1);
    EXPECT_GT(scroll()->verticalScrollBar()->value(), 0);
}
