#include "TestEnv.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QSlider>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <qcustomplot.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <vector>

using namespace kavex;
using platform::Event;
using platform::Kind;

namespace {

struct UiFixture : ::testing::Test {
    test::PanelEnv env;
    std::vector<std::pair<int, Event>> events;

    void SetUp() override {
        // A fatal failure in SetUp() makes gtest skip the test body, so the tests can rely on
        // loaded panels.
        ASSERT_TRUE(env.loaded);
        // The handler's first argument is dropped; a recorded pair is the control and its event.
        env.ui.setHandler([this](int, int c, Event e) { events.push_back({c, e}); });
    }
};

} // namespace

TEST_F(UiFixture, ProgramSetValuesRaiseNoEventsButOperatorChangesCommit) {
    const int avg = env.ctrl(env.panels.PARAP, "EditAverage");
    env.ui.setValue(avg, 64);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(env.ui.value(avg), 64);
    // The operator's change arrives through the widget itself.
    qobject_cast<QSpinBox*>(env.ui.controlWidget(avg))->setValue(128);
    // Fatal, because the next lines index the vector. One operator change gives two events, in
    // this order.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], std::make_pair(avg, Event::ValueChanged));
    EXPECT_EQ(events[1], std::make_pair(avg, Event::Commit));
}

TEST_F(UiFixture, ASliderSetByTheProgramMovesItsReadOutQuietly) {
    const int power = env.ctrl(env.panels.PARAP, "SlidePower");
    auto* readOut = env.ui.panelWidget(env.panels.PARAP)->findChild<QLabel*>("lblSlidePowerValue");
    ASSERT_NE(readOut, nullptr);
    // The read-out is a separate label. If it followed the slider's change signal and the set
    // blocked that signal, the number would go stale, so quietness and the label are checked
    // together.
    env.ui.setValue(power, 640);
    EXPECT_EQ(readOut->text().toStdString(), "640");
    EXPECT_TRUE(events.empty());
}

TEST_F(UiFixture, ProgramValuesShowAsTheyAreAndOperatorEntriesKeepToTheDesignedRange) {
    struct Case {
        const char* name;
        int designedMax;
        int programValue; // beyond it
    };
    // As designed: MAXVEC 0..31, POWER 0..1000, INTLIM 0..4095; a word may be up to 65535.
    const Case cases[] = {
        {"EditMaxNo", 31, 40}, {"SlidePower", 1000, 5000}, {"EditIntlim", 4095, 65535}};
    for (const Case& c : cases) {
        const int id = env.ctrl(env.panels.PARAP, c.name);
        QWidget* w = env.ui.controlWidget(id);
        auto* sb = qobject_cast<QSpinBox*>(w);
        auto* sl = qobject_cast<QSlider*>(w);
        ASSERT_TRUE(sb || sl) << c.name;
        // Read before the program sets its value, since that may widen the widget's range.
        const int designed = sb ? sb->maximum() : sl->maximum();
        ASSERT_EQ(designed, c.designedMax) << c.name;
        env.ui.setValue(id, c.programValue);
        EXPECT_EQ(env.ui.intValue(id), c.programValue) << c.name << ": shown as it is";
        // From the second turn on this also covers the end of the turn before: its entry beyond
        // the range and its return to 3 came after the last clear, so they must have raised
        // nothing.
        EXPECT_TRUE(events.empty());
        // The operator steps from there: held to the designed range, and committed.
        if (sb)
            sb->setValue(c.programValue - 1);
        else
            sl->setValue(c.programValue - 1);
        // For EditMaxNo the program shows 40, the operator steps to 39, and the control ends at
        // the designed 31.
        EXPECT_EQ(env.ui.intValue(id), designed) << c.name;
        ASSERT_FALSE(events.empty()) << c.name;
        EXPECT_EQ(events.back(), std::make_pair(id, Event::Commit)) << c.name;
        // Typed beyond the range now: held as well.
        events.clear();
        // One past the maximum, for EditMaxNo 32, must not get through because a larger value was
        // shown before.
        if (sb)
            sb->setValue(designed + 1);
        else
            sl->setValue(designed + 1);
        EXPECT_EQ(env.ui.intValue(id), designed) << c.name;
        // A program value within the range: the designed range again.
        env.ui.setValue(id, 3);
        // Setting 3 must also undo any widening; otherwise the operator could go on entering
        // values up to the program's.
        EXPECT_EQ(sb ? sb->maximum() : sl->maximum(), designed) << c.name;
    }
    // Below the designed minimum as well: AVERAGE takes 1 and up from the operator.
    const int average = env.ctrl(env.panels.PARAP, "EditAverage");
    // 0 lies one below the designed minimum, and the program's value must not be raised to 1.
    env.ui.setValue(average, 0);
    EXPECT_EQ(env.ui.intValue(average), 0);
}

TEST_F(UiFixture, RingsCarryTheirValuesNotTheirPositions) {
    const int outmode = env.ui.control(env.panels.PARAP, "EditDigitalOutmode", Kind::Ring);
    ASSERT_GT(outmode, 0);
    auto* cb = qobject_cast<QComboBox*>(env.ui.controlWidget(outmode));
    env.ui.setValue(outmode, 1);
    // The label is looked up by the combo box's current position, which ties the value 1 to the
    // entry really selected.
    EXPECT_EQ(env.ui.ringLabelAt(outmode, cb->currentIndex()).toStdString(), "BINARY");
    env.ui.setValue(outmode, 3);
    EXPECT_EQ(env.ui.value(outmode), 3);
    // Counted before any unlisted value is set, as the base for the checks on the extra entry.
    const int entries = env.ui.ringCount(outmode);
    // No such entry: the value stays visible as its number, in one extra entry.
    env.ui.setValue(outmode, 9);
    EXPECT_EQ(env.ui.value(outmode), 9);
    EXPECT_EQ(cb->currentText().toStdString(), "9");
    env.ui.setValue(outmode, 7);
    EXPECT_EQ(env.ui.value(outmode), 7);
    // 9 and then 7 were both unlisted, yet there is just one entry more: the second took the place
    // of the first.
    EXPECT_EQ(env.ui.ringCount(outmode), entries + 1);
    // The program sets a listed value: the extra entry goes.
    env.ui.setValue(outmode, 1);
    EXPECT_EQ(env.ui.ringCount(outmode), entries);
    // The operator picks another entry: it goes too.
    env.ui.setValue(outmode, 7);
    cb->setCurrentIndex(0);
    // Qt emits activated() only for a user's choice, not for setCurrentIndex(), so the test emits
    // it to play the operator.
    emit cb->activated(0);
    EXPECT_EQ(env.ui.ringCount(outmode), entries);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), std::make_pair(outmode, Event::Commit));

    const int trigger = env.ctrl(env.panels.PARAP, "EditTrigger");
    // With -1 the deletion runs from index 2 to the end and leaves entries 0 and 1. The entry
    // inserted next therefore lands at index 2.
    env.ui.ringDelete(trigger, 2, -1);
    EXPECT_EQ(env.ui.ringCount(trigger), 2);
    env.ui.ringInsert(trigger, 2, "EXT1", 2);
    EXPECT_EQ(env.ui.ringValueAt(trigger, 2), 2);
}

TEST_F(UiFixture, APasswordIsConfirmedWithEnterEvenEmptyAndLeavingItIsNoAttempt) {
    const int pw = env.ctrl(env.panels.PASSWORDP, "StringEnterPW");
    env.ui.makePasswordControl(pw, 20);
    auto* le = qobject_cast<QLineEdit*>(env.ui.controlWidget(pw));
    ASSERT_NE(le, nullptr);
    // Qt emits this signal both on lost focus and on Enter, so it cannot by itself count as a
    // confirmation.
    emit le->editingFinished(); // the field lost its focus
    EXPECT_TRUE(events.empty());
    QTest::keyClick(le, Qt::Key_Return);
    // Return makes a line edit emit returnPressed() and then editingFinished(); the second must
    // not add a third event.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1], std::make_pair(pw, Event::Commit));
    EXPECT_EQ(env.ui.text(pw), QString());
}

TEST_F(UiFixture, ACaptionComesAndGoesWithItsControl) {
    const int norm = env.ctrl(env.panels.DATAP, "DispNorm");
    auto* caption = env.ui.panelWidget(env.panels.DATAP)->findChild<QLabel*>("lblDispNorm");
    ASSERT_NE(caption, nullptr);
    env.ui.setVisible(norm, true);
    // isHidden() reads the label's own state. isVisible() would also be false just because the
    // panel around it is not on screen.
    EXPECT_FALSE(caption->isHidden());
    env.ui.setVisible(norm, false);
    EXPECT_TRUE(caption->isHidden());
}

TEST_F(UiFixture, TableCellsKeepTheirValueWhateverTheyShow) {
    const int table = env.ctrl(env.panels.TTP, "TeachTable");
    env.ui.setCellPrecision(table, 0);
    env.ui.setCell(table, 1, 1, 95.37);
    // With precision 0 the cell has no room for the .37, so the value cannot have been read back
    // from the shown text.
    EXPECT_DOUBLE_EQ(env.ui.cell(table, 1, 1), 95.37);
    env.ui.setCellPrecision(table, 1);
    EXPECT_DOUBLE_EQ(env.ui.cell(table, 1, 1), 95.37);
    // The operator types over a value the program wrote.
    qobject_cast<QTableWidget*>(env.ui.controlWidget(table))->item(0, 0)->setText("42.5");
    // Cells count from 1 here and from 0 in QTableWidget, so item(0, 0) is cell (1, 1). The typed
    // text must replace the stored 95.37.
    EXPECT_DOUBLE_EQ(env.ui.cell(table, 1, 1), 42.5);
    env.ui.setCell(table, 40, 1, 1.0); // outside the table: ignored
    // A read outside the table gives 0.0 and not the 1.0 just offered.
    EXPECT_EQ(env.ui.cell(table, 40, 1), 0.0);
    env.ui.setRowLabelColor(table, 3, 0x008000);
    EXPECT_EQ(env.ui.rowLabelColor(table, 3), 0x008000u);
}

TEST_F(UiFixture, AStripChartShowsTheNewestPointsAndUpdatesInPlace) {
    const int chart = env.ctrl(env.panels.DATAP, "GraphNorm");
    double values[300];
    for (int i = 0; i < 300; ++i)
        values[i] = i;
    env.ui.setPointsPerScreen(chart, 101);
    // The values are interleaved: 300 of them in 3 traces make 100 points each, and trace t at
    // point i is values[3 * i + t].
    env.ui.plotStrip(chart, values, 300, 3);
    ASSERT_EQ(env.ui.plotCount(chart), 3);
    ASSERT_EQ(env.ui.plotPointCount(chart, 0), 100);
    // Trace index 1 at point 99 is values[3 * 99 + 1] = values[298].
    EXPECT_EQ(env.ui.plotValue(chart, 1, 99), 298.0); // trace 2, newest point
    values[299] = -5.0;
    env.ui.plotStrip(chart, values, 300, 3);
    // Index 299 is 3 * 99 + 2, the newest point of the third trace. The point count must not grow
    // for the update to be in place.
    EXPECT_EQ(env.ui.plotValue(chart, 2, 99), -5.0);
    // 101 points per screen have 100 steps between them, so the axis spans 100.
    EXPECT_EQ(env.ui.xUpper(chart) - env.ui.xLower(chart), 100.0);
}

TEST_F(UiFixture, AChartFedFasterThanTheFrameRateDrawsLessButAlwaysTheLastUpdate) {
    const int chart = env.ctrl(env.panels.DATAP, "GraphGF");
    env.ui.displayPanel(env.panels.MAINP);
    env.ui.displayPanel(env.panels.DATAP);
    auto* plot = qobject_cast<QCustomPlot*>(env.ui.controlWidget(chart));
    ASSERT_NE(plot, nullptr);
    platform::SteadyClock real;
    // Let the chart settle after being shown; count only what the updates cause.
    for (const double t = real.now(); real.now() - t < 0.1;)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // A drawing is a paint of the chart: new points alone redraw only the graphs' layer.
    test::PaintCounter counter;
    counter.watch(plot);
    const int& replots = counter.paints;
    double values[300] = {};
    const double start = real.now();
    for (int i = 0; i < 20; ++i) {
        values[299] = i;
        env.ui.plotStrip(chart, values, 300, 3);
        env.ui.processEvents();
    }
    // One frame per 33 ms, however slow the machine runs the loop.
    const int frames = 1 + static_cast<int>((real.now() - start) / 0.033);
    EXPECT_LE(replots, frames);
    EXPECT_LT(replots, 20);
    const int before = replots;
    const double t0 = real.now();
    while (real.now() - t0 < 0.1)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(replots, before + 1) << "the held-back update is drawn";
}

TEST_F(UiFixture, QueuedActionsFireInsideTheNextPump) {
    bool fired = false;
    // The action refers to a local variable, which is fine because the pump below runs it before
    // the test returns.
    env.ui.queueAction([&] { fired = true; });
    EXPECT_FALSE(fired);
    env.ui.processEvents();
    EXPECT_TRUE(fired);
}

TEST_F(UiFixture, ACloseRequestGoesToTheLogicAndLeavesThePanelOpen) {
    env.ui.displayPanel(env.panels.MONITORP);
    QCloseEvent close;
    // sendEvent() delivers the event before it returns, so the checks need no pump.
    QCoreApplication::sendEvent(env.ui.panelWidget(env.panels.MONITORP), &close);
    EXPECT_TRUE(env.ui.panelVisible(env.panels.MONITORP));
    ASSERT_FALSE(events.empty());
    // The close belongs to the panel and not to a control, so the control is given as 0.
    EXPECT_EQ(events.back(), std::make_pair(0, Event::Close));
}

namespace {

// Closes any menu that opens and counts it: a context menu runs its own event loop, so a test
// that provoked one would otherwise hang in it.
struct MenuWatch {
    int menus = 0;
    QTimer timer;
    MenuWatch() {
        QObject::connect(&timer, &QTimer::timeout, [this] { closeMenu(); });
        // The timer also fires inside a menu's own event loop, which is what gets the test out of
        // it.
        timer.start(5);
    }
    // Also called directly after each event sent: a popup that does not block would stay open
    // unseen until some loop let the timer fire.
    void closeMenu() {
        if (QWidget* popup = QApplication::activePopupWidget()) {
            ++menus;
            popup->close();
        }
    }
};

// Where a real mouse press on `target` lands: its window, the point in it and the widget hit.
struct Hit {
    QWindow* window = nullptr;
    QPoint pos;
    QWidget* widget = nullptr;
};

// childAt() gives the innermost widget at the target's centre, such as a table's viewport, or null
// if there is none. The window handle is null until the top-level widget has a native window, so
// callers check it.
Hit hitOf(QWidget* target) {
    QWidget* top = target->window();
    const QPoint pos = target->mapTo(top, target->rect().center());
    return {top->windowHandle(), pos, top->childAt(pos)};
}

} // namespace

TEST_F(UiFixture, RightClicksOfEveryControlKindReachTheLogicOnceAndOpenNoNativeMenu) {
    const platform::Panels& p = env.panels;
    env.ui.setPanelPos(p.PARAP, 119, 8);
    env.ui.setPanelPos(p.TTP, 119, 8);
    env.ui.setPanelPos(p.INTERFACEP, 119, 8);
    env.ui.setPanelPos(p.DATAP, 63, 288);
    env.ui.displayPanel(p.MAINP);
    env.ui.displayPanel(p.DATAP);
    // The window opens fitted to the test's small screen; at its designed size every control
    // shows without scrolling.
    env.ui.panelWidget(p.MAINP)->resize(1272, 952);
    const int table = env.ctrl(p.TTP, "TeachTable");
    env.ui.setCell(table, 1, 1, 5.0);
    struct Case {
        int panel;
        const char* name;
        bool cellEditor; // the editor a table opens over a cell, made after the table resolved
    };
    const Case cases[] = {
        {p.MAINP, "ButtonPara", false},
        {p.MAINP, "SelectRAM", false},
        {p.PARAP, "EditAverage", false},
        {p.PARAP, "EditTrigger", false},
        {p.PARAP, "SlidePower", false},
        {p.PARAP, "ExternTeach", false},
        {p.TTP, "TeachTable", false},
        {p.TTP, "TeachTable", true},
        {p.TTP, "EditNo", false},
        {p.INTERFACEP, "StringIpAdress", false},
        {p.INTERFACEP, "StringPortNumber", false},
        {p.DATAP, "DispGF", false},
        {p.DATAP, "DispStatus", false},
        {p.DATAP, "SelectSource", false},
        {p.DATAP, "BarChDir", false},
        {p.DATAP, "LedTrig", false},
        {p.DATAP, "GraphGF", false},
        {p.GFPANEL, "DispGFBig", false},
    };
    MenuWatch watch;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The panel has to be on screen before hitOf() can find its native window and the widget
        // under the point.
        env.ui.displayPanel(c.panel);
        const int id = env.ctrl(c.panel, c.name);
        // A hidden control would not be found by childAt().
        env.ui.setVisible(id, true);
        QWidget* target = env.ui.controlWidget(id);
        if (c.cellEditor) {
            auto* t = qobject_cast<QTableWidget*>(target);
            t->editItem(t->item(0, 0));
            // The editor opened by editItem() is a child of the table's viewport, so the click
            // must go to it and not to the table.
            target = t->viewport()->findChild<QLineEdit*>();
            ASSERT_NE(target, nullptr);
        }
        const double value = env.ui.value(id);
        const Hit hit = hitOf(target);
        ASSERT_NE(hit.window, nullptr);
        // If something else covered the centre, the click would test another control. A null hit
        // fails here too.
        ASSERT_TRUE(hit.widget == target || target->isAncestorOf(hit.widget));

        events.clear();
        // Sent to the window and not to the widget, so that Qt picks the receiver itself, as with
        // a real press.
        QTest::mouseClick(hit.window, Qt::RightButton, {}, hit.pos);
        watch.closeMenu();
        // The whole list is compared, so a second report, for instance from both press and
        // release, fails as well.
        EXPECT_EQ(events, (std::vector<std::pair<int, Event>>{{id, Event::RightClick}}));

        // The menu event itself, as the platform sends it after a right press.
        events.clear();
        QContextMenuEvent mouseMenu(QContextMenuEvent::Mouse,
                                    hit.widget->mapFrom(target, target->rect().center()),
                                    hit.widget->mapToGlobal(QPoint(1, 1)));
        // The press has already been reported, so this event must add nothing and open no menu.
        QCoreApplication::sendEvent(hit.widget, &mouseMenu);
        watch.closeMenu();
        EXPECT_TRUE(events.empty());
        // The keyboard's menu key asks for the help.
        QContextMenuEvent keyMenu(QContextMenuEvent::Keyboard, QPoint(1, 1),
                                  hit.widget->mapToGlobal(QPoint(1, 1)));
        // No mouse press comes before the menu key, so here the menu event itself has to raise the
        // right click.
        QCoreApplication::sendEvent(hit.widget, &keyMenu);
        watch.closeMenu();
        EXPECT_EQ(events, (std::vector<std::pair<int, Event>>{{id, Event::RightClick}}));

        EXPECT_EQ(watch.menus, 0);
        EXPECT_EQ(env.ui.value(id), value) << "a right click never operates the control";
        if (c.cellEditor)
            qobject_cast<QTableWidget*>(env.ui.controlWidget(id))
                ->closePersistentEditor(
                    qobject_cast<QTableWidget*>(env.ui.controlWidget(id))->item(0, 0));
    }
}

TEST_F(UiFixture, AHelpPopupOnScreenIsModalButLeavesTheCallerRunning) {
    // Without a responder the popup really goes on screen; the last line of the test puts it back.
    env.ui.setResponder(nullptr);
    env.ui.displayPanel(env.panels.MAINP);
    env.ui.help("INFO!", " Switch to sensor parameters.");
    // Back here at once, with the popup still open.
    QMessageBox* box = nullptr;
    // help() is not asked for a handle, so the box is searched for among the top-level widgets.
    // The visibility check passes over boxes that are not open.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible())
            box = b;
    }
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowTitle().toStdString(), "INFO!");
    EXPECT_EQ(box->text().toStdString(), " Switch to sensor parameters.");
    EXPECT_EQ(box->windowModality(), Qt::ApplicationModal);
    box->accept();
    // deleteLater() takes effect only when its event is delivered. Forcing that here removes a box
    // so marked before the responder is put back.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    env.ui.setResponder(&env.responder);
}
