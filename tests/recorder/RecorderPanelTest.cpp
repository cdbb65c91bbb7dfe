// The recorder panel on the real widgets: modes, record time, file selection, manual lines and
// the recorded-signal graph. No sensor is needed for any of these.
#include "RecorderEnv.h"

#include <gtest/gtest.h>

using kavex::platform::Event;
using kavex::platform::FileSelection;
using kavex::recorder::RecordedGraph;
using kavex::recorder::Recorder;
using kavex::test::RecorderEnv;

namespace {

// The popup text is compared character for character, so the run of blanks before the line break
// is part of what the tests check.
const QString kMakeSure36 = QStringLiteral(" Make sure, that the file is not opened by any other "
                                           "program.                                    "
                                           "\n Otherwise it can not be saved.");

// Every test gets its own environment with a fresh recorder and temporary folder, so no record
// file, counter or popup carries over from one test to the next.
class Panel : public ::testing::Test {
protected:
    // A fatal assertion in SetUp makes the framework skip the test body, so no test goes on with
    // panels that failed to load.
    void SetUp() override { ASSERT_TRUE(e.m.env.loaded); }
    // Acts like a user changing the selector: the value is put in place first, then the commit
    // event runs the recorder's callback, which has to find the new mode there.
    void selectMode(int mode) {
        ui.setValue(ids.EditSelectDataRec, mode);
        ui.fire(ids.EditSelectDataRec, Event::Commit);
    }
    // Must stay declared above ui and ids: members are initialised in declaration order, and both
    // references are obtained from e.
    RecorderEnv e;
    kavex::platform::Ui& ui = e.ui();
    const Recorder::Ids& ids = e.ids();
};

TEST_F(Panel, EachModeShowsItsOwnControls) {
    // The controls whose visibility depends on the mode. Each one is checked in each mode, so a
    // control wrongly left visible fails just like one wrongly hidden.
    const int all[] = {ids.EditInterval,       ids.EditRecVal,       ids.DispRecordTime,
                       ids.DispRecordedValues, ids.DispRemaining,    ids.DispRecordCounter,
                       ids.ButtonStartRecord,  ids.ButtonStopRecord, ids.ButtonManualRecord,
                       ids.ButtonStartTrigRec, ids.ButtonStopTrigRec};
    // Indexed by the selector's value: 0 is the timed run with a set number of values, 1 the
    // open-ended one, 2 manual lines, 3 the triggered run.
    const std::vector<int> shown[4] = {
        {ids.EditInterval, ids.EditRecVal, ids.DispRecordTime, ids.DispRecordedValues,
         ids.DispRemaining, ids.ButtonStartRecord, ids.ButtonStopRecord},
        {ids.EditInterval, ids.DispRecordCounter, ids.ButtonStartRecord, ids.ButtonStopRecord},
        {ids.DispRecordedValues, ids.ButtonManualRecord},
        {ids.DispRecordCounter, ids.ButtonStartTrigRec, ids.ButtonStopTrigRec},
    };
    // The order matters: mode 3 is selected last, and the checks after the loop rely on its
    // visibility still being in force.
    for (int mode = 0; mode < 4; ++mode) {
        selectMode(mode);
        for (int c : all) {
            const bool expected =
                std::find(shown[mode].begin(), shown[mode].end(), c) != shown[mode].end();
            EXPECT_EQ(ui.visible(c), expected)
                << "mode " << mode << " " << ui.controlName(c).toStdString();
        }
        // File selection, file name and the count of lines not written belong to no single mode
        // and have to stay visible in all four.
        for (int c :
             {ids.EditSelectDataRec, ids.ButtonSelRecFile, ids.DispRecFile, ids.DispNotWritten})
            EXPECT_TRUE(ui.visible(c));
    }
    // A value outside 0..3 leaves the visibility as it is.
    e.rec.ApplyModeVisibility(7);
    // Still the picture of mode 3: its start button is shown and the interval, which only modes 0
    // and 1 use, is hidden.
    EXPECT_TRUE(ui.visible(ids.ButtonStartTrigRec));
    EXPECT_FALSE(ui.visible(ids.EditInterval));
}

TEST_F(Panel, RecordTimeFollowsIntervalAndValues) {
    // Record time is interval times values, split into days, hours, minutes and seconds. 61 s *
    // 1500 = 91500 s; less one day (86400 s) that leaves 5100 s, which is 1 h 25 min 0 s. 60 s *
    // 1500 = 90000 s gives 1 day and 1 h, and 2 s * 3 gives 6 s.
    struct Case {
        int interval, values, d, h, m, s;
    } cases[] = {{61, 1500, 1, 1, 25, 0}, {60, 1500, 1, 1, 0, 0}, {2, 3, 0, 0, 0, 6}};
    for (const Case& c : cases) {
        ui.setValue(ids.EditInterval, c.interval);
        ui.setValue(ids.EditRecVal, c.values);
        // One commit after both values are set is enough, as the calculation takes in the interval
        // as well as the field that was committed.
        ui.fire(ids.EditRecVal, Event::Commit);
        EXPECT_EQ(ui.intValue(ids.DispRecordTimeDays), c.d);
        EXPECT_EQ(ui.intValue(ids.DispRecordTimeHours), c.h);
        EXPECT_EQ(ui.intValue(ids.DispRecordTimeMinutes), c.m);
        EXPECT_EQ(ui.intValue(ids.DispRecordTimeSeconds), c.s);
        // The same commit prepares the run's counters: everything still remaining, nothing
        // recorded.
        EXPECT_EQ(ui.intValue(ids.DispRemaining), c.values);
        EXPECT_EQ(ui.intValue(ids.DispRecordedValues), 0);
    }
}

TEST_F(Panel, RecorderButtonShowsThePanelInItsMode) {
    // No commit follows this value, so the visibility checked below has to come from the button
    // press.
    ui.setValue(ids.EditSelectDataRec, Recorder::Manual);
    ui.fire(ids.ButtonRecorder, Event::Commit);
    // The environment stores a navigation as panel * 10 + fromButton, so 51 is child panel 5
    // opened from its button.
    EXPECT_EQ(e.navigations, std::vector<int>{51});
    EXPECT_TRUE(ui.visible(ids.ButtonManualRecord));
    EXPECT_FALSE(ui.visible(ids.ButtonStartRecord));
}

TEST_F(Panel, ChoosingANewFileWritesOnlyTheHeader) {
    const QString p = e.useNewFile();
    EXPECT_EQ(e.rec.RecordFilePath(), p);
    EXPECT_EQ(ui.text(ids.DispRecFile), p);
    // Each column name is followed by a tab, the last one too, whereas data lines end without one.
    // Lines end in CR LF whatever the platform.
    EXPECT_EQ(RecorderEnv::content(p),
              "DATE\tTIME\tCH_REF\tCH_DIR\tCH_DIF\tNORM\tINT\tGF\tPP\tVECTOR\tTEMP\t\r\n");
    // The request the recorder made to the file dialog, kept by the scripted responder.
    const auto& req = e.popups().lastFileRequest;
    EXPECT_EQ(req.title, "FILENAME!");
    EXPECT_EQ(req.defaultName, "RecordFile.dat");
    EXPECT_EQ(req.filter, "*.dat");
    EXPECT_TRUE(req.allowCancel);
    EXPECT_TRUE(req.allowCreateDir);
    // The first data line follows the header directly.
    selectMode(Recorder::Manual);
    ui.fire(ids.ButtonManualRecord, Event::Commit);
    // With no measurement taken the values are zero. GF and PP are written with six decimals and
    // the other values as integers; date and time come from the environment's fixed clock.
    EXPECT_EQ(RecorderEnv::content(p),
              "DATE\tTIME\tCH_REF\tCH_DIR\tCH_DIF\tNORM\tINT\tGF\tPP\tVECTOR\tTEMP\t\r\n"
              "01-31-2024\t14:05:09\t0\t0\t0\t0\t0\t0.000000\t0.000000\t0\t0\r\n");
}

TEST_F(Panel, AnExistingFileIsEmptiedOnYesAndKeptOnNo) {
    const QString before = e.useNewFile("before.dat");
    const QString existing = e.file("existing.dat");
    {
        // The inner block closes the file, which flushes the old content to disk before the
        // recorder or the checks look at it.
        QFile f(existing);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("old content\r\n");
    }
    // No comes first, while the file chosen before is still the record file; after Yes the
    // existing file has taken its place.
    for (bool yes : {false, true}) {
        e.popups().clear();
        e.popups().confirms.push_back(yes);
        e.popups().files.push_back({FileSelection::Existing, existing});
        ui.fire(ids.ButtonSelRecFile, Event::Commit);
        // The question is the second popup. After No nothing follows it; after Yes exactly one
        // more does, the reminder to keep the file closed elsewhere.
        ASSERT_GE(e.popups().popups.size(), 2u);
        EXPECT_EQ(e.popups().popups[1].title, "ATTENTION!");
        EXPECT_EQ(e.popups().popups[1].text,
                  "File already exist! \nDo you want to select existing file?");
        if (!yes) {
            // The declined file is untouched; the previous one stays the record file.
            EXPECT_EQ(RecorderEnv::content(existing), "old content\r\n");
            EXPECT_EQ(e.rec.RecordFilePath(), before);
            EXPECT_EQ(ui.text(ids.DispRecFile), before);
            EXPECT_EQ(e.popups().popups.size(), 2u);
        } else {
            ASSERT_EQ(e.popups().popups.size(), 3u);
            EXPECT_EQ(e.popups().popups[2].text, kMakeSure36);
            // Yes does not append: the old content is gone and only the header is left.
            EXPECT_EQ(RecorderEnv::content(existing),
                      "DATE\tTIME\tCH_REF\tCH_DIR\tCH_DIF\tNORM\tINT\tGF\tPP\tVECTOR\tTEMP\t\r\n");
            EXPECT_EQ(e.rec.RecordFilePath(), existing);
            EXPECT_EQ(ui.text(ids.DispRecFile), existing);
        }
    }
}

TEST_F(Panel, ACancelledDialogLeavesNoRecordFileAndStartRefuses) {
    const QString p = e.useNewFile();
    e.popups().clear();
    // A cancelled and a failed dialog are treated alike. Both also drop the file selected before,
    // so a later start cannot go on writing to it unnoticed.
    for (auto status : {FileSelection::Cancelled, FileSelection::Failed}) {
        e.popups().files.push_back({status, QString()});
        ui.fire(ids.ButtonSelRecFile, Event::Commit);
        EXPECT_TRUE(e.rec.RecordFilePath().isEmpty());
        EXPECT_TRUE(ui.text(ids.DispRecFile).isEmpty());
        EXPECT_EQ(e.popups().popups.back().title, "ATTENTION!");
        EXPECT_EQ(e.popups().popups.back().text,
                  "No filename was choosen! \nRecording will not be done! ");
    }
    // Neither START nor a manual line runs without a file; nothing is written anywhere.
    for (int button : {ids.ButtonStartRecord, ids.ButtonStartTrigRec, ids.ButtonManualRecord}) {
        e.popups().clear();
        ui.fire(button, Event::Commit);
        ASSERT_FALSE(e.popups().popups.empty());
        EXPECT_EQ(e.popups().popups.back().text,
                  "No record file is selected! \nSelect a record file first. ");
        EXPECT_EQ(e.m.link.RunFlag, 0);
    }
    // Three buttons were pressed but there is only one lock and release, so the triggered start
    // and the manual line refuse without touching the busy lock.
    EXPECT_EQ(e.m.locks, (std::vector<int>{1, 0})); // the timed start released its lock
    // The file chosen at the top still holds its header alone, which dataLines leaves out.
    EXPECT_EQ(RecorderEnv::dataLines(p).size(), 0);
}

TEST_F(Panel, ManualLinesAreCountedUntilManualModeIsSelectedAgain) {
    const QString p = e.useNewFile();
    selectMode(Recorder::Manual);
    // A manual line writes what the measurement record holds at that moment, so setting the fields
    // directly stands in for an exchange with a sensor.
    e.m.m.Record.Norm = 500;
    e.m.m.Record.Gf = 97.3;
    for (int i = 0; i < 3; ++i)
        ui.fire(ids.ButtonManualRecord, Event::Commit);
    EXPECT_EQ(ui.intValue(ids.DispRecordedValues), 3);
    EXPECT_FALSE(ui.dimmed(ids.ButtonManualRecord));
    const auto lines = RecorderEnv::dataLines(p);
    ASSERT_EQ(lines.size(), 3);
    // The lines are split at the line feed, so the carriage return stays at the end of each.
    EXPECT_EQ(lines[2], "01-31-2024\t14:05:09\t0\t0\t0\t500\t0\t97.300000\t0.000000\t0\t0\r");
    EXPECT_EQ(e.rec.Graph.PointCounter, 3);
    const QByteArray before = RecorderEnv::content(p);
    // Selecting the mode that is already active counts as a selection too: counter and graph start
    // again, while the lines in the file stay.
    selectMode(Recorder::Manual);
    EXPECT_EQ(ui.intValue(ids.DispRecordedValues), 0);
    EXPECT_EQ(RecorderEnv::content(p), before);
    EXPECT_EQ(e.rec.Graph.PointCounter, 0); // the mode change reset the graph
}

TEST_F(Panel, AManualLineThatCannotBeWrittenIsCountedAndReported) {
    // On Linux this device can be opened, but every write to it fails with a no-space error, so
    // the failure comes from the write and not from a missing file.
    e.rec.SetRecordFilePath(QStringLiteral("/dev/full")); // the disk is full
    selectMode(Recorder::Manual);
    e.popups().clear();
    ui.fire(ids.ButtonManualRecord, Event::Commit);
    ui.fire(ids.ButtonManualRecord, Event::Commit);
    // Each lost line is counted and reported by itself: two presses give a count of two and two
    // popups.
    EXPECT_EQ(e.rec.LinesNotWritten, 2u);
    EXPECT_EQ(ui.intValue(ids.DispNotWritten), 2);
    EXPECT_EQ(ui.textColor(ids.DispNotWritten), 0xFF0000u);
    ASSERT_EQ(e.popups().popups.size(), 2u);
    EXPECT_TRUE(e.popups().popups[0].text.contains("/dev/full"));
    EXPECT_TRUE(e.popups().popups[0].text.contains("could not be written"));
}

// ---- recorded-signal graph ---------------------------------------------------------------

class Graph : public Panel {
protected:
    // The recorder's own graph, the same one its buttons feed. Calling it directly lets these
    // tests add points without a record file or a sensor.
    RecordedGraph& g = e.rec.Graph;
    kavex::measure::MeasurementRecord r;
};

TEST_F(Graph, FirstPointIsASegmentOfZeroLengthTheSecondJoinsIt) {
    r.ChRef = 100;
    r.Gf = 50.5;
    g.Reset(r);
    r.ChRef = 300;
    r.Gf = 60.0;
    g.AddPoint(r);
    // Pairs holds, per signal, the two ends of the newest segment, older value first, and PairX
    // holds their record numbers. The first point has no predecessor, so both ends are that point
    // at x = 0.
    EXPECT_EQ(g.PairX, (std::array<std::uint16_t, 2>{0, 0}));
    EXPECT_DOUBLE_EQ(g.Pairs[0][0], 300); // not the value the reset left
    EXPECT_DOUBLE_EQ(g.Pairs[0][1], 300);
    const int ref = g.chart(0);
    // A segment of zero length adds one point to the plot, not two equal ones.
    ASSERT_EQ(ui.plotPointCount(ref, g.currentPlot()), 1);
    EXPECT_DOUBLE_EQ(ui.plotKey(ref, g.currentPlot(), 0), 0.0);

    r.ChRef = 200;
    r.Gf = 61.5;
    g.AddPoint(r);
    // The former newer end has moved to the older slot, so the segment runs from (0, 300) to (1,
    // 200).
    EXPECT_EQ(g.PairX, (std::array<std::uint16_t, 2>{0, 1}));
    EXPECT_DOUBLE_EQ(g.Pairs[0][0], 300);
    EXPECT_DOUBLE_EQ(g.Pairs[0][1], 200);
    EXPECT_DOUBLE_EQ(g.Pairs[5][1], 61.5);
    for (int s = 0; s < RecordedGraph::kSignals; ++s)
        ASSERT_EQ(ui.plotPointCount(g.chart(s), g.currentPlot()), 2) << s;
    EXPECT_DOUBLE_EQ(ui.plotKey(ref, g.currentPlot(), 1), 1.0);
    EXPECT_DOUBLE_EQ(ui.plotValue(ref, g.currentPlot(), 1), 200);
    EXPECT_DOUBLE_EQ(ui.plotValue(g.chart(5), g.currentPlot(), 0), 60.0);
    EXPECT_EQ(g.PointCounter, 2);
    // The last values in the displays and the big displays.
    EXPECT_EQ(ui.intValue(ui.control(e.m.env.panels.GRAPHP, "DispRecChRef")), 200);
    EXPECT_DOUBLE_EQ(ui.value(ui.control(e.m.env.panels.GRAPHP, "DispRecGF")), 61.5);
    EXPECT_DOUBLE_EQ(ui.value(e.m.m.ids().DispGFBig), 61.5);
}

TEST_F(Graph, SelectorShowsOneChartAndCHREFForValuesOutsideTheTable) {
    // Valid selections are 0 to 6. Both 9 and -1 fall back to chart 0; 9 follows 5, so the
    // fallback has to switch charts to pass.
    struct Case {
        int selection, shown;
    } cases[] = {{5, 5}, {9, 0}, {-1, 0}, {6, 6}, {0, 0}, {3, 3}};
    for (const Case& c : cases) {
        g.ShowSignal(c.selection);
        for (int s = 0; s < RecordedGraph::kSignals; ++s)
            EXPECT_EQ(ui.visible(g.chart(s)), s == c.shown) << c.selection << " chart " << s;
    }
    ui.setValue(ui.control(e.m.env.panels.GRAPHP, "EditSignal"), 4);
    ui.fire(ui.control(e.m.env.panels.GRAPHP, "EditSignal"), Event::Commit);
    EXPECT_TRUE(ui.visible(g.chart(4)));
    EXPECT_FALSE(ui.visible(g.chart(0)));
}

TEST_F(Graph, ChangingTheModeClearsAllSevenCharts) {
    for (int i = 0; i < 5; ++i)
        g.AddPoint(r);
    selectMode(Recorder::TimedOpenEnd);
    for (int s = 0; s < RecordedGraph::kSignals; ++s) {
        // A chart can hold more than one plot, so each has to be empty, not just the current one.
        for (int plot = 0; plot < ui.plotCount(g.chart(s)); ++plot)
            EXPECT_EQ(ui.plotPointCount(g.chart(s), plot), 0) << s;
    }
    EXPECT_EQ(g.PointCounter, 0);
}

TEST_F(Graph, ShowAndCloseSwitchTheDataArea) {
    const auto& p = e.m.env.panels;
    ui.displayPanel(p.MAINP);
    ui.displayPanel(p.DATAP);
    ui.displayPanel(p.CALIBP3);
    ui.fire(ui.control(p.RECP, "ButtonShowGraph"), Event::Commit);
    EXPECT_TRUE(ui.panelVisible(p.GRAPHP));
    EXPECT_FALSE(ui.panelVisible(p.DATAP));
    EXPECT_FALSE(ui.panelVisible(p.CALIBP3));
    // Displayed again so that closing the graph has something to hide; otherwise the last check
    // would pass on the state left by the opening.
    ui.displayPanel(p.CALIBP3);
    ui.fire(ui.control(p.GRAPHP, "ButtonGpClose"), Event::Commit);
    EXPECT_TRUE(ui.panelVisible(p.DATAP));
    EXPECT_FALSE(ui.panelVisible(p.GRAPHP));
    EXPECT_FALSE(ui.panelVisible(p.CALIBP3));
}

TEST_F(Graph, TheCounterWrapsAndALongRunKeepsTwoLapsOnly) {
    const auto& p = e.m.env.panels;
    ui.displayPanel(p.MAINP);
    g.ShowGraphPanel();
    g.Reset(r);
    const int ref = g.chart(0);
    // 65536 points use each value of the 16-bit counter once, 0 to 65535, which brings it back to
    // 0 after the last one.
    for (int i = 0; i < 65536; ++i) {
        r.ChRef = static_cast<std::uint16_t>(i % 4000);
        g.AddPoint(r);
    }
    EXPECT_EQ(g.PointCounter, 0);
    const int firstLap = g.currentPlot();
    EXPECT_EQ(ui.plotPointCount(ref, firstLap), 65536);
    EXPECT_DOUBLE_EQ(ui.xUpper(ref), 65535.0);
    // The next point opens a second lap at x = 0, again a segment of zero length.
    r.ChRef = 7;
    g.AddPoint(r);
    // The older end is still at 65535. Joining it to x = 0 would draw a line back across the whole
    // chart, so both values are the new one and the lap starts with a single point.
    EXPECT_EQ(g.PairX, (std::array<std::uint16_t, 2>{65535, 0}));
    EXPECT_DOUBLE_EQ(g.Pairs[0][0], 7);
    EXPECT_NE(g.currentPlot(), firstLap);
    EXPECT_EQ(ui.plotPointCount(ref, g.currentPlot()), 1);
    EXPECT_EQ(ui.plotPointCount(ref, firstLap), 65536); // the lap before stays drawn
    // A third lap takes the place of the first: no chart ever holds more than two laps.
    for (int i = 0; i < 65536; ++i)
        g.AddPoint(r);
    // Lap two already had one point: 65535 of these 65536 fill it up, and the last one opens lap
    // three. That lap reuses the first plot, emptied beforehand, hence its count of 1.
    EXPECT_EQ(g.currentPlot(), firstLap);
    EXPECT_EQ(ui.plotPointCount(ref, firstLap), 1);
    EXPECT_EQ(ui.plotCount(ref), 2);
}

// The axes grow in steps and hold in between, so that most frames only add segments; every
// recorded value and record number stays inside them.
TEST_F(Graph, TheAxesShowEveryPointAndHoldWhileThePointsFitThem) {
    // A limit holds until a record number exceeds it: 10 still fits 10, while 11 moves it to 15.
    // The last step is capped at 65535, the largest record number, as 60001 shows.
    const struct {
        std::uint16_t lastX;
        double upper;
    } steps[] = {{0, 10},    {10, 10},     {11, 15},       {99, 100},
                 {101, 150}, {7391, 8000}, {60001, 65535}, {65535, 65535}};
    for (const auto& s : steps)
        EXPECT_DOUBLE_EQ(RecordedGraph::xUpperFor(s.lastX), s.upper) << s.lastX;

    const auto& p = e.m.env.panels;
    ui.displayPanel(p.MAINP);
    g.ShowGraphPanel();
    r.ChRef = 2000;
    g.Reset(r);
    const int ref = g.chart(0);
    int rangeChanges = 0;
    // Read after the reset, so only changes caused by the added points are counted.
    double lower = ui.yLower(ref), upper = ui.yUpper(ref), right = ui.xUpper(ref);
    std::uint16_t least = 65535, most = 0;
    for (int i = 0; i < 3000; ++i) {
        // Noise around a level that drifts up, then a spike.
        r.ChRef = static_cast<std::uint16_t>(2000 + i / 10 + (i * 7919) % 40 + (i == 2500) * 900);
        // The noise term stays within 0 to 39. The smallest value is 2000 at i = 0, the largest
        // the spike at i = 2500: 2000 + 250 + 20 + 900 = 3170.
        least = std::min(least, r.ChRef);
        most = std::max(most, r.ChRef);
        g.AddPoint(r);
        // Checked after each point, since a value outside the axes for a few frames would no
        // longer show once a later fit had widened them.
        ASSERT_LE(ui.yLower(ref), least) << i;
        ASSERT_GE(ui.yUpper(ref), most) << i;
        ASSERT_GE(ui.xUpper(ref), i) << i;
        // A point that moves several limits at once counts as one change.
        if (ui.yLower(ref) != lower || ui.yUpper(ref) != upper || ui.xUpper(ref) != right)
            ++rangeChanges;
        lower = ui.yLower(ref);
        upper = ui.yUpper(ref);
        right = ui.xUpper(ref);
    }
    EXPECT_LT(rangeChanges, 60) << "the axes change only now and then";
    // Not far wider than the values: a fit is at most half as wide again.
    EXPECT_LE(ui.yUpper(ref) - ui.yLower(ref), 1.5 * ((most - least) * 1.1 + 2.0));
}

} // namespace
