// Drawing that is kept between paints: value displays lay out their text once a frame, group
// boxes keep their frame as a picture and charts keep what lies under their graphs; what is
// shown stays what Qt would draw.
#include "TestEnv.h"

#include "platform/ui/Painted.h"

#include <QAbstractSpinBox>
#include <QCoreApplication>
#include <QDir>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QProxyStyle>
#include <QSpinBox>
#include <QThreadPool>

#include <qcustomplot.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>

using namespace kavex;

namespace {

void pumpFor(double seconds) {
    platform::SteadyClock real;
    for (const double t = real.now(); real.now() - t < seconds;)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Counts the style's drawings of group boxes and bars.
struct CountingStyle : QProxyStyle {
    CountingStyle() : QProxyStyle(QStringLiteral("Fusion")) {}
    void drawComplexControl(ComplexControl cc, const QStyleOptionComplex* opt, QPainter* p,
                            const QWidget* w) const override {
        groupBoxes += cc == CC_GroupBox;
        QProxyStyle::drawComplexControl(cc, opt, p, w);
    }
    void drawControl(ControlElement ce, const QStyleOption* opt, QPainter* p,
                     const QWidget* w) const override {
        bars += ce == CE_ProgressBar;
        QProxyStyle::drawControl(ce, opt, p, w);
    }
    mutable int groupBoxes = 0;
    mutable int bars = 0;
};

struct CachedPainting : ::testing::Test {
    test::PanelEnv env;
    void SetUp() override {
        ASSERT_TRUE(env.loaded);
        env.ui.setPanelPos(env.panels.DATAP, 63, 288);
        env.ui.displayPanel(env.panels.MAINP);
        env.ui.displayPanel(env.panels.DATAP);
        pumpFor(0.15);
    }
};

QImage grabbed(QWidget* w) {
    return w->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// The largest difference of a colour channel between two pictures of one size (256 when the
// sizes differ).
int largestDifference(const QImage& a, const QImage& b) {
    if (a.size() != b.size())
        return 256;
    int most = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            most = std::max({most, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                             std::abs(qBlue(p) - qBlue(q))});
        }
    }
    return most;
}

} // namespace

TEST_F(CachedPainting, ADisplaySetManyTimesWithinAFrameTakesItsTextAtTheFrameAndIsReadAsSet) {
    const int disp = env.ctrl(env.panels.DATAP, "DispChDir");
    auto* edit = env.ui.controlWidget(disp)->findChild<QLineEdit*>();
    ASSERT_NE(edit, nullptr);
    env.ui.setValue(disp, 1);
    pumpFor(0.1);
    ASSERT_EQ(edit->text(), QStringLiteral("1"));
    for (int i = 1; i <= 20; ++i)
        env.ui.setValue(disp, 2000 + i);
    EXPECT_EQ(edit->text(), QStringLiteral("1")) << "no text is laid out before the frame";
    pumpFor(0.1);
    EXPECT_EQ(edit->text(), QStringLiteral("2020"));
    // A read between two frames gives the value last set, as it is shown then.
    env.ui.setValue(disp, 77);
    EXPECT_EQ(env.ui.value(disp), 77.0);
    EXPECT_EQ(edit->text(), QStringLiteral("77"));
    // Beyond the designed range the range widens, as when the value is set at once.
    env.ui.setValue(disp, 1e6);
    pumpFor(0.1);
    EXPECT_EQ(env.ui.value(disp), 1e6);
    EXPECT_EQ(edit->text(), QStringLiteral("1000000"));
}

// A steady value (a temperature, a vector number) is set on every measurement; shown already,
// it costs no paint.
TEST_F(CachedPainting, ADisplayGivenTheValueItShowsAgainIsNotRepainted) {
    for (const char* name : {"DispChDir", "DispGF"}) {
        const int disp = env.ctrl(env.panels.DATAP, name);
        QWidget* box = env.ui.controlWidget(disp);
        auto* edit = box->findChild<QLineEdit*>();
        ASSERT_NE(edit, nullptr) << name;
        // On screen: a display the window does not show is not painted at all.
        QWidget* window = box->window();
        const QPoint at = box->mapTo(window, QPoint(box->width(), box->height()));
        window->resize(window->size().expandedTo(QSize(at.x() + 10, at.y() + 10)));
        env.ui.setValue(disp, 42);
        pumpFor(0.1);
        test::PaintCounter counter;
        counter.watch(edit);
        counter.watch(box);
        for (int frame = 0; frame < 3; ++frame) {
            env.ui.setValue(disp, 42);
            pumpFor(0.05);
        }
        EXPECT_EQ(counter.paints, 0) << name;
        env.ui.setValue(disp, 43);
        pumpFor(0.05);
        EXPECT_GT(counter.paints, 0) << name;
        EXPECT_EQ(env.ui.value(disp), 43.0) << name;
        EXPECT_TRUE(edit->text().startsWith(QStringLiteral("43"))) << name;
    }
}

TEST_F(CachedPainting, AGroupBoxUnderRepaintedDisplaysIsDrawnByTheStyleOnlyWhenItChanged) {
    auto* box = env.ui.panelWidget(env.panels.DATAP)->findChild<QGroupBox*>("grpChannels");
    ASSERT_NE(box, nullptr);
    CountingStyle style;
    box->setStyle(&style);
    auto* disp = qobject_cast<QAbstractSpinBox*>(
        env.ui.controlWidget(env.ctrl(env.panels.DATAP, "DispChRef")));
    ASSERT_NE(disp, nullptr);
    ASSERT_EQ(disp->parentWidget(), box);
    box->update();
    pumpFor(0.1);
    const int drawn = style.groupBoxes;
    EXPECT_GE(drawn, 1);
    for (int i = 0; i < 10; ++i) {
        disp->update(); // a display is not opaque: the box beneath it is painted too
        pumpFor(0.05);
    }
    EXPECT_EQ(style.groupBoxes, drawn);
    box->setTitle(QStringLiteral("CHANNELS NOW"));
    pumpFor(0.1);
    EXPECT_GT(style.groupBoxes, drawn) << "a new title is drawn";
    box->setStyle(nullptr);
}

namespace {

// Threads of the process, as the system lists them.
int threadCount() {
    return static_cast<int>(QDir(QStringLiteral("/proc/self/task"))
                                .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                                .size());
}

} // namespace

// Qt blends a picture in its pool's threads when the clip is several rectangles or tall; the
// row of displays repainted at every frame (several small rectangles of one box) must not wake
// them, nor a chart's tall strip.
TEST(CachedPaintingLook, ARowOfDisplaysAndAChartStripAreRepaintedWithoutQtsPaintingThreads) {
    test::ensureApplication();
    QWidget host;
    host.resize(900, 460);
    auto* box = new KGroupBox(QStringLiteral("VALUES"), &host);
    box->setGeometry(0, 0, 900, 60);
    QRegion row;
    for (int i = 0; i < 8; ++i) {
        auto* disp = new QDoubleSpinBox(box);
        disp->setGeometry(10 + 110 * i, 24, 100, 24);
        row += disp->geometry();
    }
    auto* plot = new KPlot(&host);
    plot->setGeometry(0, 60, 600, 400);
    plot->setBackground(QBrush(Qt::white));
    auto* graph = plot->addGraph();
    for (int i = 0; i < 50; ++i)
        graph->addData(i, i % 2 ? 90 : 10);
    plot->xAxis->setRange(0, 100);
    plot->yAxis->setRange(0, 100);
    host.show();
    pumpFor(0.1);
    plot->replot();
    pumpFor(0.05);
    graph->addData(50, 95);
    plot->replotGraphs(plot->layer(QStringLiteral("main")));
    // The pool's threads end here; any the repaints need are started anew.
    QThreadPool::globalInstance()->waitForDone();
    const int before = threadCount();
    box->repaint(row);
    plot->repaint(QRect(280, 10, 30, 380));
    const int after = threadCount();
    EXPECT_LE(after, before);
    // Against a fault in the check itself: a tall clip of several rectangles does use them.
    QImage canvas(400, 400, QImage::Format_RGB32);
    QPainter p(&canvas);
    p.setClipRegion(QRegion(0, 0, 100, 400) + QRegion(200, 0, 100, 400));
    p.drawImage(0, 0, QImage(400, 400, QImage::Format_ARGB32_Premultiplied));
    p.end();
    EXPECT_GT(threadCount(), after);
}

// The picture is drawn onto the colour beneath in two steps where Qt paints in one; the
// blending's rounding may differ by one shade in the frame's soft edge.
TEST(CachedPaintingLook, AGroupBoxLooksAsQtDrawsItWithinAShade) {
    test::ensureApplication();
    QWidget host;
    host.resize(420, 200);
    auto* kept = new KGroupBox(QStringLiteral("VALUES"), &host);
    auto* plain = new QGroupBox(QStringLiteral("VALUES"), &host);
    kept->setGeometry(10, 10, 190, 150);
    plain->setGeometry(220, 10, 190, 150);
    host.show();
    pumpFor(0.05);
    EXPECT_LE(largestDifference(grabbed(kept), grabbed(plain)), 1);
    for (QGroupBox* b : {static_cast<QGroupBox*>(kept), plain}) {
        b->setTitle(QStringLiteral("CHANNELS"));
        b->setEnabled(false);
        b->resize(170, 120);
    }
    pumpFor(0.05);
    EXPECT_LE(largestDifference(grabbed(kept), grabbed(plain)), 1)
        << "the picture follows title, state and size";
}

namespace {

// A kept chart and a plain QCustomPlot side by side, both with the graphs' layer buffered, as
// the program sets its charts up.
template <typename Kept = KPlot> struct ChartsSideBySide {
    QWidget host;
    Kept* kept = new Kept(&host);
    QCustomPlot* plain = new QCustomPlot(&host);
    ChartsSideBySide() {
        host.resize(820, 320);
        kept->setGeometry(0, 0, 400, 300);
        plain->setGeometry(410, 0, 400, 300);
        each([](QCustomPlot* p) {
            p->layer(QStringLiteral("main"))->setMode(QCPLayer::lmBuffered);
        });
    }
    template <typename F> void each(F f) {
        f(static_cast<QCustomPlot*>(kept));
        f(plain);
    }
    bool lookAlike() const { return grabbed(kept) == grabbed(plain); }
};

// A graph's 100 zig-zag points; `dip` moves the newest one far down.
void setZigzag(QCPGraph* g, bool dip = false) {
    QVector<double> x(100), y(100);
    for (int i = 0; i < 100; ++i) {
        x[i] = i;
        y[i] = 50.0 + (i % 13) * 3.0;
    }
    if (dip)
        y[99] = 5.0;
    g->setData(x, y);
}

} // namespace

TEST(CachedPaintingLook, AChartLooksAsQtDrawsItAfterNewPointsAndAfterANewRange) {
    test::ensureApplication();
    ChartsSideBySide<> charts;
    charts.each([](QCustomPlot* p) {
        setZigzag(p->addGraph());
        p->legend->setVisible(true);
        p->xAxis->setRange(0, 99);
        p->yAxis->setRange(0, 100);
        p->replot();
    });
    charts.host.show();
    pumpFor(0.05);
    EXPECT_TRUE(charts.lookAlike());
    // Only the points change: the graphs' layer alone is drawn again.
    charts.each([](QCustomPlot* p) {
        setZigzag(p->graph(0), true);
        p->layer(QStringLiteral("main"))->replot();
    });
    pumpFor(0.05);
    EXPECT_TRUE(charts.lookAlike()) << "the newest point is shown";
    // A new range redraws grid and axes beneath the graphs.
    charts.each([](QCustomPlot* p) {
        p->yAxis->setRange(0, 60);
        p->replot();
    });
    pumpFor(0.05);
    EXPECT_TRUE(charts.lookAlike()) << "the new grid is shown";
    // The first buffer holds the plain background under the grid: a new one is shown although
    // no replot was asked for.
    charts.each([](QCustomPlot* p) {
        p->setBackground(QBrush(QColor(0xF0, 0xF8, 0xFF)));
        p->update();
    });
    pumpFor(0.05);
    EXPECT_TRUE(charts.lookAlike()) << "the new background is shown";
}

// A whole paint blends the buffers above the first only where their layers draw (the axes'
// buffer is transparent over most of the plot); whatever stands on those layers is shown.
TEST(CachedPaintingLook, AChartDrawnWholeShowsEverythingOnItsAxesAndLegendLayers) {
    test::ensureApplication();
    struct Case {
        const char* what;
        std::function<void(QCustomPlot*)> set;
    };
    const Case cases[] = {
        {"four axes, long ticks inwards",
         [](QCustomPlot* p) {
             for (QCPAxis* a : p->axisRect()->axes()) {
                 a->setVisible(true);
                 a->setTickLength(14, 3);
                 a->setSubTickLength(9, 2);
                 a->setTickPen(QPen(Qt::red, 2));
                 a->setLabel(QStringLiteral("label"));
             }
         }},
        {"tick labels inside the plot",
         [](QCustomPlot* p) { p->yAxis->setTickLabelSide(QCPAxis::lsInside); }},
        {"an axis moved inwards", [](QCustomPlot* p) { p->xAxis->setOffset(-40); }},
        {"a large arrow at an axis' end",
         [](QCustomPlot* p) {
             p->xAxis->setUpperEnding(QCPLineEnding(QCPLineEnding::esSpikeArrow, 30, 40));
         }},
        {"the legend inside, at the bottom left",
         [](QCustomPlot* p) {
             p->legend->setVisible(true);
             p->axisRect()->insetLayout()->setInsetAlignment(0, Qt::AlignBottom | Qt::AlignLeft);
         }},
        {"a text on the axes' layer in the middle",
         [](QCustomPlot* p) {
             auto* text = new QCPItemText(p);
             text->setLayer(QStringLiteral("axes"));
             text->position->setCoords(50, 50);
             text->setText(QStringLiteral("MIDDLE"));
         }},
    };
    for (const Case& c : cases) {
        ChartsSideBySide<> charts;
        charts.each([&](QCustomPlot* p) {
            setZigzag(p->addGraph());
            p->xAxis->setRange(0, 99);
            p->yAxis->setRange(0, 100);
            c.set(p);
            p->replot();
        });
        charts.host.show();
        pumpFor(0.05);
        EXPECT_TRUE(charts.lookAlike()) << c.what;
    }
}

// On a screen of more device pixels than logical ones the charts' buffers are finer; the picture
// under the graphs must be as fine and as large, whether it is the first buffer (a plain
// background) or made apart from it (here under a background picture).
TEST(CachedPaintingLook, AChartWithFinerBuffersLooksAsQtDrawsItAfterNewPoints) {
    test::ensureApplication();
    QPixmap picture(40, 30);
    picture.fill(QColor(0xE0, 0xF0, 0xFF));
    for (const bool withPicture : {false, true}) {
        ChartsSideBySide<> charts;
        charts.each([&](QCustomPlot* p) {
            if (withPicture)
                p->setBackground(picture, false);
            p->setBufferDevicePixelRatio(2.0);
            setZigzag(p->addGraph());
            p->xAxis->setRange(0, 99);
            p->yAxis->setRange(0, 100);
            p->replot();
        });
        charts.host.show();
        pumpFor(0.05);
        charts.each([](QCustomPlot* p) {
            setZigzag(p->graph(0), true);
            p->layer(QStringLiteral("main"))->replot();
        });
        pumpFor(0.05);
        EXPECT_TRUE(charts.lookAlike()) << (withPicture ? "picture" : "plain");
    }
}

namespace {

// A chart with one growing line of `points` points drawn whole, as the recorded-signal graph
// has it.
struct GrowingChart {
    QWidget host;
    KPlot* plot = new KPlot(&host);
    KLine* line = nullptr;
    int next = 0;
    explicit GrowingChart(int points) {
        host.resize(400, 300);
        plot->setGeometry(0, 0, 400, 300);
        plot->setPlottingHints(QCP::phFastPolylines | QCP::phCacheLabels);
        plot->layer(QStringLiteral("main"))->setMode(QCPLayer::lmBuffered);
        line = new KLine(plot->xAxis, plot->yAxis);
        line->setPen(QPen(QColor(0xFF, 0x80, 0x00), 1.5));
        plot->xAxis->setRange(0, 200);
        plot->yAxis->setRange(0, 100);
        add(points);
        plot->replot();
        host.show();
        pumpFor(0.05);
    }
    void add(int points) {
        for (int end = next + points; next < end; ++next)
            line->addData(next, 50.0 + ((next * 37) % 41) - 20.0);
    }
    QCPLayer* graphs() const { return plot->layer(QStringLiteral("main")); }
};

} // namespace

TEST(CachedPaintingLook, AGrowingLineDrawnOnlyInItsNewSegmentsLooksAsWhenDrawnWhole) {
    test::ensureApplication();
    GrowingChart chart(30);
    for (int frame = 0; frame < 5; ++frame) {
        chart.add(frame == 0 ? 1 : 17);
        EXPECT_TRUE(KLine::drawAddedPoints(chart.graphs())) << "frame " << frame;
        pumpFor(0.02);
    }
    const QImage added = grabbed(chart.plot);
    chart.plot->replot();
    pumpFor(0.02);
    EXPECT_EQ(added, grabbed(chart.plot));
}

TEST(CachedPaintingLook, AGrowingLineIsDrawnWholeWhenMoreThanItsPointsChanged) {
    test::ensureApplication();
    struct Case {
        const char* what;
        std::function<void(GrowingChart&)> change;
    };
    const Case cases[] = {
        {"a new x range", [](GrowingChart& c) { c.plot->xAxis->setRange(0, 300); }},
        {"a new y range", [](GrowingChart& c) { c.plot->yAxis->setRange(10, 100); }},
        {"a new pen", [](GrowingChart& c) { c.line->setPen(QPen(Qt::blue, 1.5)); }},
        {"the points cleared", [](GrowingChart& c) { c.line->data()->clear(); }},
        {"the last point drawn moved",
         [](GrowingChart& c) { (c.line->data()->end() - 1)->value = 3.0; }},
        {"another graph on the layer", [](GrowingChart& c) { c.plot->addGraph(); }},
    };
    for (const Case& c : cases) {
        GrowingChart chart(30);
        c.change(chart);
        pumpFor(0.02);
        chart.add(5);
        EXPECT_FALSE(KLine::drawAddedPoints(chart.graphs())) << c.what;
    }
}

namespace {

// Pixels clearly drawn on (far from the white background).
bool inked(QRgb p) {
    return std::min({qRed(p), qGreen(p), qBlue(p)}) < 128;
}

// The inked pixels of `a` with none of `b` within a pixel (of the widget's) of them.
int inkedApart(const QImage& a, const QImage& b) {
    const int reach = static_cast<int>(std::ceil(a.devicePixelRatio()));
    int apart = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            if (!inked(a.pixel(x, y)))
                continue;
            bool near = false;
            for (int dy = -reach; dy <= reach && !near; ++dy) {
                for (int dx = -reach; dx <= reach && !near; ++dx) {
                    const QPoint q(x + dx, y + dy);
                    near = b.valid(q) && inked(b.pixel(q));
                }
            }
            apart += !near;
        }
    }
    return apart;
}

// The pixels of exactly `colour`: where a band is wholly covered.
int pixelsOf(const QImage& image, QRgb colour) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            n += image.pixel(x, y) == colour;
    }
    return n;
}

// About ten points to a pixel column: a noisy wave, a step across a few columns without
// points, a gap, runs of single points in a zig-zag and flat, and a flat run.
QVector<QCPGraphData> densePoints() {
    QVector<QCPGraphData> points;
    auto wave = [](int i) { return 50.0 + 20.0 * std::sin(i * 0.003) + ((i * 7919) % 23 - 11); };
    for (int i = 0; i < 4000; ++i) {
        if (i < 1500)
            points.append({double(i), wave(i)});
        else if (i >= 1530 && i < 3000)
            points.append({double(i), i >= 2600 && i < 2700 ? qQNaN() : wave(i) - 30.0});
        else if (i >= 3000 && i < 3500 && i % 20 == 0)
            points.append({double(i), i < 3300 && i % 40 ? 60.0 : 40.0});
        else if (i >= 3500)
            points.append({double(i), 40.0});
    }
    return points;
}

} // namespace

// A line of many points to a pixel column is drawn a column at a time, whole and in its new
// points; it shows the same band as the chart library's own drawing, with every step, flat run
// and gap.
TEST(CachedPaintingLook, ADenseLineShowsTheSameBandAsQtDrawsWithinAPixel) {
    test::ensureApplication();
    ChartsSideBySide<> charts;
    KLine* line = new KLine(charts.kept->xAxis, charts.kept->yAxis);
    QCPGraph* plainLine = charts.plain->addGraph();
    const QColor navy(0x00, 0x00, 0x8B);
    charts.each([&](QCustomPlot* p) {
        p->setPlottingHints(QCP::phFastPolylines | QCP::phCacheLabels);
        p->graph(0)->setPen(QPen(navy, 1.5));
        p->xAxis->setRange(0, 3999);
        p->yAxis->setRange(0, 100);
    });
    const QVector<QCPGraphData> points = densePoints();
    const int half = static_cast<int>(points.size()) / 2;
    for (int i = 0; i < half; ++i) {
        line->addData(points[i].key, points[i].value);
        plainLine->addData(points[i].key, points[i].value);
    }
    charts.each([](QCustomPlot* p) { p->replot(); });
    charts.host.show();
    pumpFor(0.05);
    // The rest arrives as a recording brings it, in frames of new points.
    for (int i = half; i < points.size(); ++i) {
        line->addData(points[i].key, points[i].value);
        plainLine->addData(points[i].key, points[i].value);
        if (i % 97 == 0) {
            ASSERT_TRUE(KLine::drawAddedPoints(charts.kept->layer(QStringLiteral("main"))));
            pumpFor(0.01);
        }
    }
    ASSERT_TRUE(KLine::drawAddedPoints(charts.kept->layer(QStringLiteral("main"))));
    charts.plain->replot();
    pumpFor(0.05);
    const QImage plain = grabbed(charts.plain);
    const QImage added = grabbed(charts.kept);
    charts.kept->replot();
    pumpFor(0.05);
    const QImage whole = grabbed(charts.kept);
    // Its outline within a pixel, and as much of it in the full colour of the pen.
    const int full = pixelsOf(plain, navy.rgb());
    for (const auto& [what, kept] :
         {std::pair{"drawn in its new points", added}, std::pair{"drawn whole", whole}}) {
        EXPECT_EQ(inkedApart(kept, plain), 0) << what;
        EXPECT_EQ(inkedApart(plain, kept), 0) << what;
        EXPECT_NEAR(pixelsOf(kept, navy.rgb()), full, full / 30) << what;
    }
}

namespace {

// A chart that notes where it is repainted.
struct WatchedPlot : KPlot {
    using KPlot::KPlot;
    QRegion painted;
    void paintEvent(QPaintEvent* event) override {
        painted += event->region();
        KPlot::paintEvent(event);
    }
};

// The smallest rectangle holding every pixel that differs between two pictures of one size.
QRect changedPixels(const QImage& a, const QImage& b) {
    QRect changed;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            if (a.pixel(x, y) != b.pixel(x, y))
                changed |= QRect(x, y, 1, 1);
        }
    }
    // In the widget's own pixels, as its paint regions are.
    const qreal dpr = a.devicePixelRatio();
    return dpr == 1.0 || changed.isNull() ? changed
                                          : QRectF(changed.x() / dpr, changed.y() / dpr,
                                                   changed.width() / dpr, changed.height() / dpr)
                                                .toAlignedRect();
}

} // namespace

TEST(CachedPaintingLook, NewPointsRepaintOnlyWhereTheTracesWereAndAreAndLookAsDrawnWhole) {
    test::ensureApplication();
    ChartsSideBySide<WatchedPlot> charts;
    WatchedPlot* kept = charts.kept;
    QCustomPlot* plain = charts.plain;
    for (QCustomPlot* p : {static_cast<QCustomPlot*>(kept), plain}) {
        p->addGraph()->setPen(QPen(Qt::darkBlue, 2.0));
        p->addGraph()->setPen(QPen(Qt::darkGreen, 1.5));
        // The legend in a row above the plot, beside an empty element, as the live charts
        // have it.
        auto* row = new QCPLayoutGrid;
        p->plotLayout()->insertRow(0);
        p->plotLayout()->addElement(0, 0, row);
        row->addElement(0, 0, p->legend);
        row->addElement(0, 1, new QCPLayoutElement(p));
        p->legend->setVisible(true);
        p->xAxis->setRange(0, 99);
        p->yAxis->setRange(0, 100);
    }
    // Each frame: the two traces' values at a point, as a strip chart writes them in place.
    struct Frame {
        const char* what;
        double (*first)(int);
        double (*second)(int);
        bool narrow; // a steady strip: far less than the chart's height is repainted
    };
    const Frame frames[] = {
        // The first after a whole drawing repaints the whole chart.
        {"first", [](int i) { return 50.0 + i % 3; }, [](int i) { return 55.0 - i % 2; }, false},
        {"steady", [](int i) { return 50.0 + i % 3; }, [](int i) { return 55.0 - i % 2; }, true},
        {"shifted", [](int i) { return 51.0 + i % 3; }, [](int) { return 54.0; }, true},
        {"a spike", [](int i) { return i == 60 ? 95.0 : 51.0; }, [](int) { return 54.0; }, false},
        {"the spike gone", [](int i) { return 50.0 + i % 2; }, [](int) { return 54.0; }, false},
        {"steady again", [](int i) { return 50.0 + i % 2; }, [](int) { return 53.0; }, true},
        {"a gap", [](int i) { return i > 40 && i < 50 ? qQNaN() : 50.0; }, [](int) { return 53.0; },
         true},
        {"beyond the axis", [](int i) { return 150.0 - i; }, [](int) { return -5.0; }, false},
        {"huge", [](int i) { return i == 30 ? 1e300 : 50.0; }, [](int) { return -1e300; }, false},
    };
    auto set = [](QCustomPlot* p, const Frame& f) {
        QVector<double> x(100), a(100), b(100);
        for (int i = 0; i < 100; ++i) {
            x[i] = i;
            a[i] = f.first(i);
            b[i] = f.second(i);
        }
        p->graph(0)->setData(x, a, true);
        p->graph(1)->setData(x, b, true);
    };
    for (QCustomPlot* p : {static_cast<QCustomPlot*>(kept), plain}) {
        set(p, frames[0]);
        p->replot();
    }
    charts.host.show();
    pumpFor(0.05);
    for (const Frame& f : frames) {
        const QImage before = grabbed(kept);
        kept->painted = QRegion();
        for (QCustomPlot* p : {static_cast<QCustomPlot*>(kept), plain})
            set(p, f);
        kept->replotGraphs(kept->layer(QStringLiteral("main")));
        plain->layer(QStringLiteral("main"))->replot();
        pumpFor(0.05);
        const QRegion painted = kept->painted;
        const QImage after = grabbed(kept);
        EXPECT_EQ(after, grabbed(plain)) << f.what;
        const QRect changed = changedPixels(before, after);
        EXPECT_TRUE((QRegion(changed) - painted).isEmpty())
            << f.what << ": a change outside the repainted part stays unseen";
        if (f.narrow) {
            EXPECT_LT(painted.boundingRect().height(), 60) << f.what;
        }
    }
}

// The bars of the live channels: 0 to 4095 on 288 pixels. The picture is blended onto what
// lies beneath in a step of its own; a short filled part's rounded, anti-aliased end may differ
// by two shades, a picture kept for the wrong width by a whole column of pixels.
TEST(CachedPaintingLook, ABarLooksAsQtDrawsItAtEveryValueWithinTwoShades) {
    test::ensureApplication();
    QWidget host;
    host.resize(600, 80);
    auto* kept = new KBar(&host);
    auto* plain = new QProgressBar(&host);
    for (QProgressBar* b : {static_cast<QProgressBar*>(kept), plain}) {
        b->setRange(0, 4095);
        b->setTextVisible(false);
    }
    kept->setGeometry(10, 10, 288, 24);
    plain->setGeometry(300, 10, 288, 24);
    host.show();
    pumpFor(0.05);
    int worst = 0, at = -1;
    for (int v = 0; v <= 4095; ++v) {
        kept->setValue(v);
        plain->setValue(v);
        const int d = largestDifference(grabbed(kept), grabbed(plain));
        if (d > worst) {
            worst = d;
            at = v;
        }
    }
    EXPECT_LE(worst, 2) << "at " << at;
    kept->setEnabled(false);
    plain->setEnabled(false);
    EXPECT_LE(largestDifference(grabbed(kept), grabbed(plain)), 2) << "the state is drawn anew";
}

TEST(CachedPaintingLook, ABarMovingBetweenAFewWidthsIsDrawnByTheStyleOncePerWidth) {
    test::ensureApplication();
    CountingStyle style;
    QWidget host;
    host.resize(300, 40);
    auto* bar = new KBar(&host);
    bar->setStyle(&style);
    bar->setRange(0, 4095);
    bar->setTextVisible(false);
    bar->setGeometry(0, 0, 288, 24);
    host.show();
    pumpFor(0.05);
    const int before = style.bars;
    // A noisy channel around 2500 counts: a few widths, each seen many times.
    for (int i = 0; i < 40; ++i) {
        bar->setValue(2500 + (i * 37) % 60);
        bar->repaint();
    }
    const int drawn = style.bars - before;
    EXPECT_GE(drawn, 2);
    EXPECT_LE(drawn, 6);
    bar->setStyle(nullptr);
}
