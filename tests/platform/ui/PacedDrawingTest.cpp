// Drawing is paced to frames: values and points that change faster than the screen cost one
// repaint per frame, and what is drawn is always the newest.
#include "TestEnv.h"

#include <QAbstractSpinBox>
#include <QCoreApplication>
#include <QEvent>
#include <QLineEdit>
#include <QProgressBar>

#include <qcustomplot.h>

#include <gtest/gtest.h>

#include <functional>

using namespace kavex;

namespace {

constexpr double kFrame = 0.033;

// Counts the paint events of one widget and notes what it showed at each.
struct PaintProbe : QObject {
    explicit PaintProbe(QWidget* w, std::function<double()> shown) : shown_(std::move(shown)) {
        w->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) {
            ++paints;
            lastShown = shown_();
        }
        return false;
    }
    int paints = 0;
    double lastShown = -1.0;
    std::function<double()> shown_;
};

void pumpFor(double seconds) {
    platform::SteadyClock real;
    for (const double t = real.now(); real.now() - t < seconds;)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

struct PacedDrawing : ::testing::Test {
    test::PanelEnv env;
    void SetUp() override {
        ASSERT_TRUE(env.loaded);
        env.ui.setPanelPos(env.panels.DATAP, 63, 288);
        env.ui.displayPanel(env.panels.MAINP);
        env.ui.displayPanel(env.panels.DATAP);
        pumpFor(0.15); // the first paint of the shown panels is not what is counted
    }

    // Sets `control` 20 times with value(i), faster than frames come: each value is the
    // control's at once, the widget paints at most once a frame, and a frame later it shows the
    // last value.
    void setFasterThanTheScreen(int control, PaintProbe& probe,
                                const std::function<double(int)>& value) {
        platform::SteadyClock real;
        const double start = real.now();
        for (int i = 1; i <= 20; ++i) {
            env.ui.setValue(control, value(i));
            EXPECT_EQ(env.ui.value(control), value(i)) << "the value is the control's at once";
            env.ui.processEvents();
        }
        const int frames = 1 + static_cast<int>((real.now() - start) / kFrame);
        EXPECT_LE(probe.paints, frames);
        EXPECT_LT(probe.paints, 20);
        pumpFor(0.1);
        EXPECT_GE(probe.paints, 1);
        EXPECT_EQ(probe.lastShown, value(20)) << "the newest value is on screen a frame later";
    }
};

} // namespace

TEST_F(PacedDrawing, ADisplaySetFasterThanTheScreenRepaintsOncePerFrameAndShowsTheLastValue) {
    const int disp = env.ctrl(env.panels.DATAP, "DispChRef");
    auto* box = qobject_cast<QAbstractSpinBox*>(env.ui.controlWidget(disp));
    ASSERT_NE(box, nullptr);
    auto* edit = box->findChild<QLineEdit*>();
    ASSERT_NE(edit, nullptr);
    PaintProbe probe(edit, [edit] { return edit->text().toDouble(); });
    setFasterThanTheScreen(disp, probe, [](int i) { return 1000.0 + i; });
}

TEST_F(PacedDrawing, ABarSetFasterThanTheScreenPaintsOncePerFrameAndShowsTheLastValue) {
    const int bar = env.ctrl(env.panels.DATAP, "BarChRef");
    auto* widget = qobject_cast<QProgressBar*>(env.ui.controlWidget(bar));
    ASSERT_NE(widget, nullptr);
    ASSERT_TRUE(widget->isVisible());
    PaintProbe probe(widget, [widget] { return static_cast<double>(widget->value()); });
    // Far apart, so every value would be a visibly new bar.
    setFasterThanTheScreen(bar, probe, [](int i) { return (i % 2 ? 500.0 : 3500.0) + i; });
}

TEST_F(PacedDrawing, ADisplaysTextAndColourGoOnScreenTogetherAtTheFrame) {
    const int disp = env.ctrl(env.panels.DATAP, "DispGF");
    auto* box = qobject_cast<QAbstractSpinBox*>(env.ui.controlWidget(disp));
    ASSERT_NE(box, nullptr);
    auto* edit = box->findChild<QLineEdit*>();
    ASSERT_NE(edit, nullptr);
    env.ui.setTextColor(disp, 0x00FF00);
    pumpFor(0.1);
    const QString shownText = edit->text();
    const QString shownStyle = box->styleSheet();
    // The colour it already has, a good piece's: neither text nor style is touched now.
    env.ui.setValue(disp, 87.5);
    env.ui.setTextColor(disp, 0x00FF00);
    EXPECT_EQ(edit->text(), shownText) << "the text waits for the frame";
    // A bad piece and a good one within a frame: nothing to restyle.
    env.ui.setValue(disp, 12.5);
    env.ui.setTextColor(disp, 0xFF0000);
    env.ui.setTextColor(disp, 0x00FF00);
    EXPECT_EQ(box->styleSheet(), shownStyle);
    // A bad piece last: text and colour are on screen at the frame.
    env.ui.setValue(disp, 11.0);
    env.ui.setTextColor(disp, 0xFF0000);
    EXPECT_EQ(edit->text(), shownText);
    EXPECT_EQ(box->styleSheet(), shownStyle);
    EXPECT_EQ(env.ui.textColor(disp), 0xFF0000u) << "the colour is the control's at once";
    pumpFor(0.1);
    EXPECT_EQ(edit->text().toDouble(), 11.0);
    EXPECT_NE(box->styleSheet(), shownStyle);
    EXPECT_TRUE(box->styleSheet().contains(QStringLiteral("#ff0000")))
        << box->styleSheet().toStdString();
}

TEST_F(PacedDrawing, AHiddenDisplayTakesItsValueAndColourWhenShownNotAtTheFrames) {
    const int disp = env.ctrl(env.panels.DATAP, "DispGF");
    auto* box = qobject_cast<QAbstractSpinBox*>(env.ui.controlWidget(disp));
    ASSERT_NE(box, nullptr);
    auto* edit = box->findChild<QLineEdit*>();
    ASSERT_NE(edit, nullptr);
    env.ui.setValue(disp, 1.0);
    env.ui.setTextColor(disp, 0x00FF00);
    pumpFor(0.1);
    const QString shownText = edit->text();
    env.ui.hidePanel(env.panels.DATAP);
    for (int i = 1; i <= 20; ++i)
        env.ui.setValue(disp, 50.0 + i);
    env.ui.setTextColor(disp, 0xFF0000);
    pumpFor(0.1);
    EXPECT_EQ(edit->text(), shownText) << "a hidden display is not laid out at the frames";
    // Shown again, it has the last value and colour once it is shown, before any paint.
    struct ShowProbe : QObject {
        QAbstractSpinBox* box;
        QLineEdit* edit;
        QString text, style;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Show && text.isEmpty()) {
                text = edit->text();
                style = box->styleSheet();
            }
            return false;
        }
    } probe;
    probe.box = box;
    probe.edit = edit;
    box->installEventFilter(&probe);
    env.ui.displayPanel(env.panels.DATAP);
    box->removeEventFilter(&probe);
    EXPECT_EQ(probe.text.toDouble(), 70.0);
    EXPECT_TRUE(probe.style.contains(QStringLiteral("#ff0000"))) << probe.style.toStdString();
    // A read while hidden gives the last value, as ever.
    env.ui.hidePanel(env.panels.DATAP);
    env.ui.setValue(disp, 3.5);
    EXPECT_EQ(env.ui.value(disp), 3.5);
}

TEST_F(PacedDrawing, AChartDrawsItsNewestPointsWhenOnlyThePointsChanged) {
    const int chart = env.ctrl(env.panels.DATAP, "GraphGF");
    auto* plot = qobject_cast<QCustomPlot*>(env.ui.controlWidget(chart));
    ASSERT_NE(plot, nullptr);
    env.ui.setVisible(chart, true);
    double values[300] = {};
    env.ui.setPointsPerScreen(chart, 101);
    env.ui.setYRange(chart, 0.0, 200.0);
    env.ui.plotStrip(chart, values, 300, 3);
    pumpFor(0.1);
    // Axes and sizes stay: only the graphs' layer is drawn again, and the chart shows it.
    int fullReplots = 0;
    QObject::connect(plot, &QCustomPlot::afterReplot, [&] { ++fullReplots; });
    PaintProbe probe(plot, [&] { return env.ui.plotValue(chart, 0, 99); });
    for (int i = 1; i <= 5; ++i) {
        values[297] = 10.0 * i;
        env.ui.plotStrip(chart, values, 300, 3);
        env.ui.processEvents();
    }
    pumpFor(0.1);
    EXPECT_EQ(fullReplots, 0);
    EXPECT_GE(probe.paints, 1);
    EXPECT_EQ(probe.lastShown, 50.0);
    // A new range is a full drawing of the chart.
    env.ui.setYRange(chart, 0.0, 100.0);
    pumpFor(0.1);
    EXPECT_EQ(fullReplots, 1);
}

TEST_F(PacedDrawing, TracesOnALayerAboveTheGraphsAreDrawnAgainOnlyWhenTheyChange) {
    const int chart = env.ctrl(env.panels.DATAP, "GraphGF");
    auto* plot = qobject_cast<QCustomPlot*>(env.ui.controlWidget(chart));
    ASSERT_NE(plot, nullptr);
    env.ui.setVisible(chart, true);
    double values[300] = {};
    for (int i = 0; i < 100; ++i) {
        values[3 * i] = 100.0 + (i % 7) * 9.0;
        values[3 * i + 1] = 150.0; // upper band
        values[3 * i + 2] = 50.0;  // lower band
    }
    env.ui.setPointsPerScreen(chart, 101);
    env.ui.setYRange(chart, 0.0, 200.0);
    env.ui.plotStrip(chart, values, 300, 3);
    // The bands as the live charts have them: a layer of their own above the value's.
    plot->addLayer(QStringLiteral("bands"), plot->layer(QStringLiteral("main")),
                   QCustomPlot::limAbove);
    for (int t : {1, 2}) {
        plot->graph(t)->setPen(QPen(Qt::red, 1.2, Qt::DashLine));
        plot->graph(t)->setLayer(QStringLiteral("bands"));
    }
    env.ui.setYRange(chart, 0.0, 199.0);
    pumpFor(0.1);
    int fullReplots = 0;
    QObject::connect(plot, &QCustomPlot::afterReplot, [&] { ++fullReplots; });
    auto shownIsWhole = [&] {
        const QImage shown = plot->grab().toImage();
        plot->replot();
        return shown == plot->grab().toImage();
    };
    // New samples under steady bands: only the value's trace is drawn again.
    for (int i = 1; i <= 5; ++i) {
        values[297] = 20.0 * i;
        env.ui.plotStrip(chart, values, 300, 3);
        env.ui.processEvents();
    }
    pumpFor(0.1);
    EXPECT_EQ(fullReplots, 0);
    EXPECT_TRUE(shownIsWhole()) << "value and bands as a whole drawing shows them";
    // New limits move the bands: the chart is drawn whole and shows them.
    fullReplots = 0;
    values[298] = 180.0;
    values[299] = 20.0;
    env.ui.plotStrip(chart, values, 300, 3);
    pumpFor(0.1);
    EXPECT_EQ(fullReplots, 1);
    EXPECT_EQ(env.ui.plotValue(chart, 1, 99), 180.0);
    EXPECT_TRUE(shownIsWhole()) << "the moved bands are on screen";
}

TEST_F(PacedDrawing, AChartChangedWhileHiddenIsDrawnWhenShown) {
    const int chart = env.ctrl(env.panels.DATAP, "GraphNorm");
    auto* plot = qobject_cast<QCustomPlot*>(env.ui.controlWidget(chart));
    ASSERT_NE(plot, nullptr);
    env.ui.setVisible(chart, false);
    pumpFor(0.05);
    int replots = 0;
    QObject::connect(plot, &QCustomPlot::afterReplot, [&] { ++replots; });
    env.ui.setYRange(chart, 0.0, 123.0);
    pumpFor(0.1);
    EXPECT_EQ(replots, 0) << "nothing is drawn for a hidden chart";
    env.ui.setVisible(chart, true);
    pumpFor(0.1);
    EXPECT_GE(replots, 1) << "drawn once shown";
    EXPECT_EQ(plot->yAxis->range().upper, 123.0);
}
