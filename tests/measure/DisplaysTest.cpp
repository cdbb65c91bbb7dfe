// Live displays, charts, profile drawing, trend and big displays on the real panels.
#include "MeasureEnv.h"

#include <gtest/gtest.h>

#include <QSpinBox>

#include <algorithm>
#include <cmath>

using kavex::platform::Event;
using namespace kavex::measure;

namespace {

// Each test runs on a newly built fixture, so histories, zoom state and table cells written by one
// test cannot reach the next. The link stays unconnected here: the tests write the record and the
// histories directly and then call the update methods or fire control events.
class Displays : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test touches controls of
    // panels that did not load.
    void SetUp() override { ASSERT_TRUE(e.env.loaded); }
    // Must stay declared before ids and ui: members are initialised in declaration order, and both
    // references are taken from this object.
    kavex::test::MeasureEnv e;
    const Measure::Ids& ids = e.m.ids();
    kavex::platform::Ui& ui = e.ui();

    // Sets the selection only. A test that needs the reaction of the panel fires Commit on
    // SelectSource as well.
    void select(int source) { ui.setValue(ids.SelectSource, source); }
    // Rows count from 0 here, while the table control counts rows and columns from 1: row 5 with
    // c1 goes to cell (6, 1).
    void teachRow(int row, double c1, double c2, double c3, double c4) {
        const double v[4] = {c1, c2, c3, c4};
        for (int c = 0; c < 4; ++c)
            ui.setCell(ids.TeachTable, row + 1, c + 1, v[c]);
    }
};

TEST_F(Displays, EveryIdResolvedWithItsKind) {
    // The streamed message is evaluated only when the expectation fails, so front() is not called
    // on an empty list.
    EXPECT_TRUE(e.ui().resolveErrors().empty()) << e.ui().resolveErrors().front().toStdString();
}

TEST_F(Displays, MeasurementShownEverywhere) {
    // The measured fields start at word 2; words 0 and 1, which carry the mark and the echo in an
    // answer, stay zero. Nearly all values differ, so a field decoded from the wrong word shows up
    // in the wrong display. GF, raw GF and PP arrive in tenths: 1005 is shown as 100.5, 987 as
    // 98.7 and 56 as 5.6.
    std::array<std::uint16_t, 18> w{};
    w[2] = 1200, w[3] = 2300, w[4] = 3400, w[5] = 404, w[6] = 2850, w[7] = 1005, w[8] = 3;
    w[9] = 41, w[10] = 987, w[11] = 56, w[12] = 1;
    DecodeMeasurement(w, e.m.Record);
    e.m.UpdateLiveDisplays();
    EXPECT_EQ(ui.value(ids.BarChRef), 1200);
    EXPECT_EQ(ui.value(ids.DispChDir), 2300);
    EXPECT_EQ(ui.value(ids.DispChDif), 3400);
    EXPECT_EQ(ui.value(ids.DispNorm), 404);
    EXPECT_EQ(ui.value(ids.DispINT), 2850);
    EXPECT_DOUBLE_EQ(ui.value(ids.DispGF), 100.5);
    EXPECT_DOUBLE_EQ(ui.value(ids.DispGFBig), 100.5);
    EXPECT_DOUBLE_EQ(ui.value(ids.DispGfRaw), 98.7);
    EXPECT_EQ(ui.value(ids.DispVec), 3);
    EXPECT_EQ(ui.value(ids.DispVecBig), 3);
    EXPECT_EQ(ui.value(ids.DispTemp), 41);
    EXPECT_DOUBLE_EQ(ui.value(ids.DispPP), 5.6);
    EXPECT_EQ(ui.value(ids.LedTrig), 1);
}

TEST_F(Displays, BigGfRedOnlyWhenNoVectorDetected) {
    // 254 checks that only the exact value 255 turns the text red. 255 comes again at the end
    // because the colour must also change back from green to red.
    const struct {
        std::uint16_t vno;
        kavex::platform::Rgb color;
    } cases[] = {{255, 0xFF0000}, {0, 0x00FF00}, {254, 0x00FF00}, {255, 0xFF0000}};
    for (const auto& c : cases) {
        e.m.Record.VNo = c.vno;
        e.m.UpdateLiveDisplays();
        EXPECT_EQ(ui.textColor(ids.DispGFBig), c.color) << "V-No " << c.vno;
    }
}

// The band of the selected signal comes from the teach row EditNo + 1 of the table control.
TEST_F(Displays, BandFromTheRowChosenInEditNo) {
    // The band is nominal plus and minus tolerance, from cells 1 and 2 for NORM and GF and from
    // cells 3 and 4 for INT. NORM 990 and 20 gives 1010 and 970, with the upper limit cut to 1000;
    // 500.7 and 0.5 gives 501.2 and 500.2, kept as 501 and 500. INT 4090 and 10 gives 4100, cut to
    // 4095, and 4080. GF 150 and 100 stays 250 and 50. The raw source has no band.
    struct Case {
        int source, editNo;
        double cells[4];
        double norm[2], inten[2], gf[2];
    } cases[] = {
        {SourceNorm, 5, {990, 20, 1, 1}, {1000, 970}, {0, 0}, {0, 0}},
        {SourceNorm, 0, {500.7, 0.5, 1, 1}, {501, 500}, {0, 0}, {0, 0}},
        {SourceInt, 30, {1, 1, 4090, 10}, {0, 0}, {4095, 4080}, {0, 0}},
        {SourceGf, 12, {150.0, 100.0, 1, 1}, {0, 0}, {0, 0}, {250.0, 50.0}},
        {SourceRaw, 5, {990, 20, 1, 1}, {0, 0}, {0, 0}, {0, 0}},
    };
    for (const Case& c : cases) {
        teachRow(c.editNo, c.cells[0], c.cells[1], c.cells[2], c.cells[3]);
        // A decoy in the neighbouring row shows an off-by-one.
        teachRow(c.editNo == 30 ? 29 : c.editNo + 1, 7, 7, 7, 7);
        ui.setValue(ids.EditNo, c.editNo);
        select(c.source);
        e.m.UpdateLiveDisplays();
        SCOPED_TRACE(c.source * 100 + c.editNo);
        // A history holds triples of sample, upper limit and lower limit, the newest at the end:
        // 297 is the sample, 298 and 299 its band. Signals that are not selected must get zeros,
        // which also proves that the limits of the previous case have moved on.
        EXPECT_DOUBLE_EQ(e.m.NormHistory[298], c.norm[0]);
        EXPECT_DOUBLE_EQ(e.m.NormHistory[299], c.norm[1]);
        EXPECT_DOUBLE_EQ(e.m.IntHistory[298], c.inten[0]);
        EXPECT_DOUBLE_EQ(e.m.IntHistory[299], c.inten[1]);
        EXPECT_DOUBLE_EQ(e.m.GfHistory[298], c.gf[0]);
        EXPECT_DOUBLE_EQ(e.m.GfHistory[299], c.gf[1]);
    }
}

TEST_F(Displays, SelectionChoosesDisplaysAndChart) {
    // The flags in shown follow the order of the controls array below, so both must be changed
    // together.
    struct Case {
        int source;
        bool shown[11];
    } cases[] = {
        {SourceRaw, {false, false, false, true, true, true, true, true, false, false, false}},
        {SourceGf, {false, false, true, true, true, false, false, false, false, false, true}},
        {SourceInt, {true, true, false, false, false, true, true, false, false, true, false}},
        {SourceNorm, {true, true, false, false, false, true, true, false, true, false, false}},
    };
    const int controls[11] = {ids.DispNorm,  ids.DispINT,   ids.DispGF,   ids.DispChRef,
                              ids.BarChRef,  ids.DispChDif, ids.BarChDif, ids.GraphRaw1,
                              ids.GraphNorm, ids.GraphInt,  ids.GraphGF};
    // Made visible once, so the first commit has to hide the profile; the later passes check that
    // it stays hidden.
    ui.setVisible(ids.GraphProfile, true);
    for (const Case& c : cases) {
        select(c.source);
        ui.fire(ids.SelectSource, Event::Commit);
        for (int i = 0; i < 11; ++i)
            EXPECT_EQ(ui.visible(controls[i]), c.shown[i])
                << "source " << c.source << " control "
                << ui.controlName(controls[i]).toStdString();
        EXPECT_TRUE(ui.visible(ids.DispChDir));
        EXPECT_TRUE(ui.visible(ids.BarChDir));
        EXPECT_FALSE(ui.visible(ids.GraphProfile));
    }
}

TEST_F(Displays, ChartScaleFixedOrZoomedByClicks) {
    // Fills all 300 places with 100 triples: samples rising from 400 to 598, upper limit 620,
    // lower limit 380.
    for (int s = 0; s < 100; ++s) {
        e.m.NormHistory[static_cast<std::size_t>(3 * s)] = 400 + 2 * s;
        e.m.NormHistory[static_cast<std::size_t>(3 * s + 1)] = 620;
        e.m.NormHistory[static_cast<std::size_t>(3 * s + 2)] = 380;
    }
    select(SourceNorm);
    ui.fire(ids.GraphGF, Event::LeftDoubleClick); // one flag for all four charts
    e.m.UpdateSignalChart();
    // The zoom covers the band as well as the samples: 380 and 620 are the extremes, widened by 15
    // on either side.
    EXPECT_DOUBLE_EQ(ui.yLower(ids.GraphNorm), 365.0);
    EXPECT_DOUBLE_EQ(ui.yUpper(ids.GraphNorm), 635.0);
    EXPECT_EQ(ui.pointsPerScreen(ids.GraphNorm), 101);
    ASSERT_EQ(ui.plotPointCount(ids.GraphNorm, 0), 100);
    // Plot 0 holds the samples, plot 1 the upper and plot 2 the lower limits; the last sample is
    // 400 + 2 * 99 = 598.
    EXPECT_DOUBLE_EQ(ui.plotValue(ids.GraphNorm, 0, 99), 598.0);
    EXPECT_DOUBLE_EQ(ui.plotValue(ids.GraphNorm, 1, 99), 620.0);
    EXPECT_DOUBLE_EQ(ui.plotValue(ids.GraphNorm, 2, 0), 380.0);

    ui.fire(ids.GraphNorm, Event::LeftClick);
    e.m.UpdateSignalChart();
    EXPECT_DOUBLE_EQ(ui.yLower(ids.GraphNorm), 0.0);
    EXPECT_DOUBLE_EQ(ui.yUpper(ids.GraphNorm), 1000.0);

    // The single click above ended the zoom, so the double click has to switch it on again. For GF
    // the margin is 3: 1.5 + 3 gives 4.5, while 1.5 - 3 would be negative and the axis stops at 0.
    e.m.GfHistory.fill(1.5);
    select(SourceGf);
    ui.fire(ids.GraphRaw1, Event::LeftDoubleClick);
    e.m.UpdateSignalChart();
    EXPECT_DOUBLE_EQ(ui.yLower(ids.GraphGF), 0.0);
    EXPECT_DOUBLE_EQ(ui.yUpper(ids.GraphGF), 4.5);
}

TEST_F(Displays, FixedRangesPerSignal) {
    const struct {
        int source;
        double top;
    } cases[] = {{SourceNorm, 1000}, {SourceInt, 4096}, {SourceGf, 200}, {SourceRaw, 4096}};
    // Indexed by the source number, so the order must match the values of the Source constants.
    const int charts[4] = {ids.GraphNorm, ids.GraphInt, ids.GraphGF, ids.GraphRaw1};
    for (const auto& c : cases) {
        select(c.source);
        e.m.UpdateSignalChart();
        EXPECT_DOUBLE_EQ(ui.yUpper(charts[c.source]), c.top);
        // The limit plots are drawn with all 100 points for the raw signal too, although it has no
        // band.
        EXPECT_EQ(ui.plotPointCount(charts[c.source], 2), 100);
    }
}

TEST_F(Displays, ProfileZoom) {
    // ProfileMax and ProfileMin are in tenths and the zoom adds 3.0 on either side: 1200 and 800
    // give 123.0 and 77.0. With 10 and 20 the lower end would be 2.0 - 3.0 and stops at 0. With 0
    // and 100 the ends come out crossed, 7.0 below and 3.0 above, and are swapped. The zoomed
    // width is the count plus 2, so even an empty profile gets a usable axis. A single click shows
    // all 150 points on 0 to 200, whatever the count.
    struct Case {
        std::uint16_t max, min, count;
        Event click;
        double lower, upper;
        int pps, points;
    } cases[] = {
        {1200, 800, 150, Event::LeftDoubleClick, 77.0, 123.0, 152, 150},
        {10, 20, 40, Event::LeftDoubleClick, 0.0, 4.0, 42, 40},
        {0, 100, 40, Event::LeftDoubleClick, 3.0, 7.0, 42, 40},
        {0, 0, 0, Event::LeftDoubleClick, 0.0, 3.0, 2, 0},
        {1200, 800, 40, Event::LeftClick, 0.0, 200.0, 151, 150},
    };
    for (int i = 0; i < 150; ++i)
        e.m.ProfilePoints[static_cast<std::size_t>(i)] = 80.0 + i / 10.0;
    // Nothing here calls UpdateLiveDisplays, so the value found in DispPP must have been written
    // by drawing the profile.
    e.m.Record.Pp = 4.2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.max * 1000 + c.min);
        e.m.ProfileMax = c.max;
        e.m.ProfileMin = c.min;
        e.m.ProfileCount = c.count;
        ui.fire(ids.GraphProfile, c.click);
        EXPECT_DOUBLE_EQ(ui.yLower(ids.GraphProfile), c.lower);
        EXPECT_DOUBLE_EQ(ui.yUpper(ids.GraphProfile), c.upper);
        EXPECT_EQ(ui.pointsPerScreen(ids.GraphProfile), c.pps);
        EXPECT_EQ(ui.plotPointCount(ids.GraphProfile, 0), c.points);
        EXPECT_DOUBLE_EQ(ui.value(ids.DispPP), 4.2);
    }
    // Index 149 exists because the last case draws the full profile despite its count of 40.
    EXPECT_DOUBLE_EQ(ui.plotValue(ids.GraphProfile, 0, 149), 94.9);
}

TEST_F(Displays, TrendStatisticsColoursAndChart) {
    // Nominal GF 100, tolerance 5 and PP limit 3, so good pieces lie from 95 to 105, both ends
    // included.
    teachRow(0, 100.0, 5.0, 3.0, 0.0);
    ui.setValue(ids.EditTrendValues, 4);
    const double last[4] = {95.0, 100.0, 105.0, 110.0};
    std::copy(std::begin(last), std::end(last), e.m.GfTrendHistory.end() - 4);
    e.m.GfTrendCount = Measure::kTrend; // a full history
    e.m.Record.Gf = 110.0;
    e.m.Record.Pp = 3.0;
    e.m.UpdateTrend();
    // The mean is 410 / 4. The squared deviations add up to 125, and dividing by n - 1 = 3 gives
    // the root of 41.67, about 6.455. Only 110 lies outside 95 to 105, so one of four is bad. The
    // chart spans the window's extremes with a margin of 1.
    EXPECT_DOUBLE_EQ(ui.value(ids.DispGfTrend), 102.5);
    EXPECT_NEAR(ui.value(ids.DispStdDev), 6.4550, 5e-4);
    EXPECT_DOUBLE_EQ(ui.value(ids.DispBad), 25.0);
    EXPECT_DOUBLE_EQ(ui.value(ids.DispGfMonitor), 110.0);
    EXPECT_EQ(ui.textColor(ids.DispGfTrend), 0x00FF00u);
    EXPECT_EQ(ui.textColor(ids.DispGfMonitor), 0xFF0000u);
    EXPECT_EQ(ui.textColor(ids.DispPpMonitor), 0x00FF00u); // PP equal to the limit is good
    EXPECT_DOUBLE_EQ(ui.yLower(ids.GraphMonitor), 94.0);
    EXPECT_DOUBLE_EQ(ui.yUpper(ids.GraphMonitor), 111.0);
    EXPECT_EQ(ui.pointsPerScreen(ids.GraphMonitor), 4);
    ASSERT_EQ(ui.plotPointCount(ids.GraphMonitor, 0), 4);
    EXPECT_DOUBLE_EQ(ui.plotValue(ids.GraphMonitor, 0, 0), 95.0);

    e.m.Record.Pp = 3.1;
    e.m.GfTrendHistory.fill(50.0); // every value bad
    e.m.UpdateTrend();
    EXPECT_EQ(ui.textColor(ids.DispPpMonitor), 0xFF0000u);
    EXPECT_DOUBLE_EQ(ui.value(ids.DispBad), 100.0);

    // The reset clears the trend but leaves the bad percentage until the next update.
    ui.fire(ids.ButtonMonitorReset, Event::Commit);
    EXPECT_DOUBLE_EQ(ui.value(ids.DispBad), 100.0);
    for (int id : {ids.DispGfMonitor, ids.DispPpMonitor, ids.DispGfTrend, ids.DispStdDev})
        EXPECT_DOUBLE_EQ(ui.value(id), 0.0);
    for (int id : {ids.DispGfMonitor, ids.DispPpMonitor, ids.DispGfTrend})
        EXPECT_EQ(ui.textColor(id), 0x00FF00u);
    EXPECT_DOUBLE_EQ(ui.yLower(ids.GraphMonitor), 0.0);
    EXPECT_DOUBLE_EQ(ui.yUpper(ids.GraphMonitor), 200.0);
    // Unlike an update, which plots only pieces received, the reset draws the whole window of 4
    // although the count is 0.
    EXPECT_EQ(ui.plotPointCount(ids.GraphMonitor, 0), 4);
    EXPECT_DOUBLE_EQ(e.m.GfTrendHistory[999], 0.0);
    EXPECT_EQ(e.m.GfTrendCount, 0);
}

// Until the window is full only the pieces received take part; the zeros in front of them are
// no pieces. From n pieces on, the window is the last n values.
TEST_F(Displays, TrendStatisticsOverThePiecesReceivedSoFar) {
    teachRow(0, 100.0, 5.0, 3.0, 0.0);
    ui.setValue(ids.EditTrendValues, 4);
    ui.fire(ids.ButtonMonitorReset, Event::Commit);
    // One piece has no spread, so its deviation is 0 instead of a division by n - 1 = 0. In the
    // third row only 90 lies below 95, one bad piece in three. The fifth row repeats the fourth
    // because the new 100 replaces the 100 that drops out; if the old one stayed, the mean would
    // be 490 / 5 = 98.
    const struct {
        double gf, mean, stdDev, bad, lower, upper;
        int points;
    } cases[] = {
        {100.0, 100.0, 0.0, 0.0, 99.0, 101.0, 1},
        {96.0, 98.0, std::sqrt(8.0), 0.0, 95.0, 101.0, 2},
        {90.0, 95.333333333333, std::sqrt(76.0 / 3.0), 100.0 / 3.0, 89.0, 101.0, 3},
        {104.0, 97.5, std::sqrt(107.0 / 3.0), 25.0, 89.0, 105.0, 4},
        {100.0, 97.5, std::sqrt(107.0 / 3.0), 25.0, 89.0, 105.0, 4}, // full: the first drops out
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.gf);
        e.m.Record = {};
        e.m.Record.Gf = c.gf;
        // This call appends Record.Gf to the trend and counts it; UpdateTrend only evaluates what
        // is there. In the other order each check would lag one piece behind.
        e.m.UpdateLiveDisplays();
        e.m.UpdateTrend();
        EXPECT_NEAR(ui.value(ids.DispGfTrend), c.mean, 1e-3);
        EXPECT_NEAR(ui.value(ids.DispStdDev), c.stdDev, 1e-3);
        EXPECT_NEAR(ui.value(ids.DispBad), c.bad, 0.05); // shown with one decimal
        EXPECT_EQ(ui.textColor(ids.DispGfTrend), 0x00FF00u);
        EXPECT_DOUBLE_EQ(ui.yLower(ids.GraphMonitor), c.lower);
        EXPECT_DOUBLE_EQ(ui.yUpper(ids.GraphMonitor), c.upper);
        // The axis is as wide as the full window from the start, while the number of plotted
        // points grows with the pieces.
        EXPECT_EQ(ui.pointsPerScreen(ids.GraphMonitor), 4);
        ASSERT_EQ(ui.plotPointCount(ids.GraphMonitor, 0), c.points);
        EXPECT_DOUBLE_EQ(ui.plotValue(ids.GraphMonitor, 0, c.points - 1), c.gf);
    }
}

TEST_F(Displays, TrendWindowStaysInsideTheHistory) {
    // The cast yields null if the control is not a spin box, and the range calls below need the
    // real widget.
    auto* edit = qobject_cast<QSpinBox*>(ui.controlWidget(ids.EditTrendValues));
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->minimum(), 2);
    EXPECT_EQ(edit->maximum(), 1000);
    // Even a control that lets anything through never makes the window reach outside the
    // 1000 values or divide by zero.
    edit->setRange(-10, 5000);
    e.m.GfTrendCount = Measure::kTrend; // a full history
    const struct {
        int typed, n;
    } cases[] = {{0, 2}, {1, 2}, {-3, 2}, {5000, 1000}, {1000, 1000}, {2, 2}};
    for (const auto& c : cases) {
        // A spin box clamps values to its own range. Only the widened range lets 0 or 5000
        // through, so that the limits applied by TrendValues are what is tested.
        ui.setValue(ids.EditTrendValues, c.typed);
        EXPECT_EQ(e.m.TrendValues(), c.n) << c.typed;
        e.m.UpdateTrend();
        EXPECT_EQ(ui.plotPointCount(ids.GraphMonitor, 0), c.n);
        EXPECT_EQ(ui.pointsPerScreen(ids.GraphMonitor), c.n);
    }
}

TEST_F(Displays, BigDisplaysOpenAndClose) {
    const int gf = e.env.panels.GFPANEL;
    const int vec = e.env.panels.VECPANEL;
    // A single click must not open the big display; only the double click or the monitor's button
    // does. Closing is tried both from the control and from the panel itself.
    ui.fire(ids.DispGF, Event::LeftClick);
    EXPECT_FALSE(ui.panelVisible(gf));
    ui.fire(ids.DispGF, Event::LeftDoubleClick);
    EXPECT_TRUE(ui.panelVisible(gf));
    ui.fire(ids.DispGFBig, Event::RightClick);
    EXPECT_FALSE(ui.panelVisible(gf));
    ui.fire(ids.ButtonMonitorGfBig, Event::Commit);
    EXPECT_TRUE(ui.panelVisible(gf));
    ui.firePanel(gf, Event::Close);
    EXPECT_FALSE(ui.panelVisible(gf));

    ui.fire(ids.DispVec, Event::LeftDoubleClick);
    EXPECT_TRUE(ui.panelVisible(vec));
    ui.firePanel(vec, Event::RightClick);
    EXPECT_FALSE(ui.panelVisible(vec));
    ui.fire(ids.ButtonMonitorVecBig, Event::Commit);
    EXPECT_TRUE(ui.panelVisible(vec));
    ui.fire(ids.DispVecBig, Event::RightClick);
    EXPECT_FALSE(ui.panelVisible(vec));
    EXPECT_TRUE(e.env.responder.popups.empty());
}

TEST_F(Displays, MonitorPanelTakesThePlaceOfTheMainPanel) {
    const int mainp = e.env.panels.MAINP;
    const int monitor = e.env.panels.MONITORP;
    ui.displayPanel(mainp);
    // Stands for a GO loop in progress: opening the monitor must end it by clearing the flag.
    e.link.RunFlag = 1;
    ui.fire(ids.ButtonMonitor, Event::Commit);
    EXPECT_EQ(e.link.RunFlag, 0);
    EXPECT_TRUE(ui.panelVisible(monitor));
    EXPECT_FALSE(ui.panelVisible(mainp));
    ui.firePanel(monitor, Event::Close);
    EXPECT_FALSE(ui.panelVisible(monitor));
    EXPECT_TRUE(ui.panelVisible(mainp));
}

} // namespace
