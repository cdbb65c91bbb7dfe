// The parameter and teach-table panels on the real widgets: the select rule, the panel rules,
// the teach table, the operator's cell entries and the parameter file.
#include "ParamsEnv.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTableWidget>
#include <QTemporaryDir>

using namespace kavex;
using params::word::ExternTeach;
using platform::Event;
using platform::FileSelection;

namespace {

// Drives the panels as an operator would: a test puts values on the controls, lets press or commit
// run the handling, and then reads back the controls, the SensorParameters record and the popups.
// setValue and setCell only prepare a state, without the reaction that an operated control or a
// typed cell brings. Data moves both ways, from the panels into the record and from the record to
// the panels, and a file transfer passes through the same record. Popups add up in the responder
// until it is cleared, so counts within a test build on each other.
const char* const kMaxVecWarning =
    " ATTENTION! \n \n MAXVEC-No. IS TOO HIGH \n DECREASE MAXVEC-No. OR SWITCH TO OUTMODE=BINARY";
// count() compares whole texts, so the double blanks, the leading blank and the line breaks in
// these messages are part of what is expected.
const char* const kAnalogNotice = "Notice:  \n Analog output range must be higher than 10 units.";
const char* const kProfileNotice = " Notice:  \n The Profile range must be at least 25%.";

// The test framework builds a new fixture for each test, so popups, counters and panel values do
// not carry over from one test to the next.
struct Panels : ::testing::Test {
    test::ParamsEnv e;
    int evalmode = 0, trigger = 0, externTeach = 0, pmode = 0, maxNo = 0, outMode = 0;

    // A fatal failure here skips the test body, so no test runs with control ids that were not
    // resolved. The first resolve error is read only when the list is not empty, because the
    // message is built only on failure.
    void SetUp() override {
        ASSERT_TRUE(e.env.loaded);
        ASSERT_TRUE(e.ui().resolveErrors().empty()) << e.ui().resolveErrors().front().toStdString();
        evalmode = e.para("Evalmode");
        trigger = e.para("EditTrigger");
        externTeach = e.para("ExternTeach");
        pmode = e.para("EditPmode");
        maxNo = e.para("EditMaxNo");
        outMode = e.para("EditDigitalOutmode");
    }
    // Counts exact matches since the responder was last cleared. Other popups are ignored, so a
    // test can check one notice while others may appear.
    int count(const char* text) const {
        int n = 0;
        for (const QString& t : e.popups())
            n += t == QString::fromLatin1(text);
        return n;
    }
    // Returns the values in the order of the selector, so comparing the vector also catches a
    // wrong order or an entry added twice.
    std::vector<int> triggerValues() {
        std::vector<int> v;
        for (int i = 0; i < e.ui().ringCount(trigger); ++i)
            v.push_back(e.ui().ringValueAt(trigger, i));
        return v;
    }
    // The operator types `text` into a cell (row and column from 1).
    void type(int row, int column, const char* text) {
        // Qt counts rows and columns from 0, hence the -1. Setting the item's text makes the table
        // report a changed item, which brings the entry check into play; setCell does not go
        // through that check.
        auto* t = qobject_cast<QTableWidget*>(e.ui().controlWidget(e.table()));
        t->item(row - 1, column - 1)->setText(QString::fromLatin1(text));
    }
    bool shown(int control) { return e.ui().visible(control); }
};

} // namespace

// ---- transfer target ---------------------------------------------------------------------------

TEST_F(Panels, ExactlyOneTargetIsSelectedAfterEveryPress) {
    const platform::Panels& p = e.panels();
    const int ram = e.id(p.MAINP, "SelectRAM");
    const int eeprom = e.id(p.MAINP, "SelectEEPROM");
    const int file = e.id(p.MAINP, "SelectFILE");
    struct Case {
        int from;  // target chosen before
        int press; // button operated
        int to;    // its new state
        int ram, eeprom, file, target;
    };
    // In the fourth case EEPROM is the target and its button is released: RAM comes on, the other
    // two are off and the target becomes 1.
    const Case cases[] = {
        {1, eeprom, 1, 0, 1, 0, 2}, {2, file, 1, 0, 0, 1, 3}, {3, ram, 1, 1, 0, 0, 1},
        {2, eeprom, 0, 1, 0, 0, 1}, // releasing the chosen button falls back to RAM
        {1, ram, 0, 1, 0, 0, 1},    // releasing RAM turns it on again
        {3, file, 0, 1, 0, 0, 1},
    };
    // Slot 0 is a filler, so that the target numbers 1 to 3 index their buttons directly.
    const int buttons[] = {0, ram, eeprom, file};
    for (const Case& c : cases) {
        // The button and the stored target must agree before the press, otherwise the case would
        // start from a state that does not match its "from".
        e.ui().setValue(buttons[c.from], 1);
        e.params.SelectTarget(c.from);
        e.commit(c.press, c.to);
        EXPECT_EQ(e.ui().intValue(ram), c.ram) << c.from << "->" << c.press;
        EXPECT_EQ(e.ui().intValue(eeprom), c.eeprom) << c.from << "->" << c.press;
        EXPECT_EQ(e.ui().intValue(file), c.file) << c.from << "->" << c.press;
        EXPECT_EQ(e.params.TransferTarget, c.target) << c.from << "->" << c.press;
    }
}

// ---- panel rules -------------------------------------------------------------------------------

TEST_F(Panels, EachTriggerModeSetsItsControls) {
    const platform::Panels& p = e.panels();
    const int average = e.para("EditAverage");
    const int stTrsh = e.para("EditStTrsh");
    const int profBeg = e.para("ProfileBeg");
    const int profEnd = e.para("ProfileEnd");
    const int profile = e.id(p.DATAP, "ButtonProfile");
    const int pp = e.id(p.DATAP, "DispPP");
    const int monitor = e.id(p.MAINP, "ButtonMonitor");
    const int led = e.id(p.DATAP, "LedTrig");
    // One row per trigger value, used as the index. The three dimming flags tell which entries
    // have no effect in that trigger mode.
    struct Row {
        bool externOff; // shown off and dimmed
        bool averageDim, stTrshDim, profileDim, profileShown, ledShown;
    };
    const Row rows[6] = {
        {false, false, true, true, false, false}, // CONT
        {false, true, false, false, true, true},  // SELF
        {true, false, true, true, false, true},   // EXT1
        {true, false, true, true, false, true},   // EXT2
        {true, true, true, false, true, true},    // EXT3
        {true, false, true, true, false, true},   // EXT4
    };
    // The same table serves both evaluation modes, because among these controls only the monitor
    // button depends on the mode.
    for (int mode : {0, 1}) {
        for (int t = 0; t < 6; ++t) {
            const Row& r = rows[t];
            e.ui().setValue(evalmode, mode);
            e.ui().setValue(trigger, t);
            // The box shows on; only the external triggers turn it off.
            e.ui().setValue(externTeach, 1);
            e.ui().setDimmed(externTeach, false);
            // Evalmode and trigger were only set so far; this press applies the rules for the
            // pair.
            e.press(trigger);
            const std::string at = "mode " + std::to_string(mode) + " trigger " + std::to_string(t);
            EXPECT_EQ(e.ui().intValue(externTeach), r.externOff ? 0 : 1) << at;
            EXPECT_EQ(e.ui().dimmed(externTeach), r.externOff) << at;
            EXPECT_EQ(e.ui().dimmed(average), r.averageDim) << at;
            EXPECT_EQ(e.ui().dimmed(stTrsh), r.stTrshDim) << at;
            EXPECT_EQ(e.ui().dimmed(profBeg), r.profileDim) << at;
            EXPECT_EQ(e.ui().dimmed(profEnd), r.profileDim) << at;
            EXPECT_EQ(shown(profile), r.profileShown) << at;
            EXPECT_EQ(shown(pp), r.profileShown) << at;
            EXPECT_EQ(shown(led), r.ledShown) << at;
            // The monitor button needs both conditions: with CONT it stays hidden in either mode,
            // and with evaluation 0 it stays hidden for every trigger.
            EXPECT_EQ(shown(monitor), t != 0 && mode != 0) << at;
            // The press also stores the trigger in the record, so a later transfer sends what the
            // panel shows.
            EXPECT_EQ(e.params.SensorParameters.baseWords[params::word::Trigger], t) << at;
        }
    }
}

TEST_F(Panels, ExternTeachOffersOnlyTheInternalTriggers) {
    const std::vector<int> all = {0, 1, 2, 3, 4, 5};
    const std::vector<int> internal = {0, 1};
    ASSERT_EQ(triggerValues(), all);
    e.ui().setValue(trigger, 1);
    // The second round proves that the list can be cut and rebuilt repeatedly. Committing the same
    // state twice must neither remove more entries nor add the external ones again.
    for (int round = 0; round < 2; ++round) {
        e.commit(externTeach, 1);
        EXPECT_EQ(triggerValues(), internal) << round;
        EXPECT_EQ(e.ui().intValue(trigger), 1) << "SELF stays";
        e.commit(externTeach, 1);
        EXPECT_EQ(triggerValues(), internal) << round;
        e.commit(externTeach, 0);
        EXPECT_EQ(triggerValues(), all) << round;
        e.commit(externTeach, 0);
        EXPECT_EQ(triggerValues(), all) << "no entry twice, round " << round;
        // Values alone would not show a wrong text, so the first and the last restored entry are
        // checked by label too.
        EXPECT_EQ(e.ui().ringLabelAt(trigger, 2).toStdString(), "EXT1");
        EXPECT_EQ(e.ui().ringLabelAt(trigger, 5).toStdString(), "EXT4");
    }
    // An external trigger chosen when EXTERN TEACH comes on falls back to CONT.
    e.ui().setValue(trigger, 3);
    e.commit(externTeach, 1);
    EXPECT_EQ(e.ui().intValue(trigger), 0);
}

TEST_F(Panels, AReceivedExternTeachReshapesTheSelectorBeforeTheTriggerIsShown) {
    // The selector starts on a value that the shortened list no longer has. The fallback to CONT
    // that this causes must not replace the SELF that arrives with the record.
    e.ui().setValue(trigger, 3); // the selector shows EXT2
    // A reference, so the writes below change the record itself, as received data would, without
    // any control being operated.
    auto& rec = e.params.SensorParameters;
    rec.baseWords[params::word::Evalmode] = 1;
    rec.baseWords[ExternTeach] = 1;
    rec.baseWords[params::word::Trigger] = 1; // SELF comes with it
    rec.baseWords[params::word::OutMode] = 1;
    e.params.RefreshParameterPanels();
    EXPECT_EQ(triggerValues(), (std::vector<int>{0, 1}));
    EXPECT_EQ(e.ui().intValue(trigger), 1);
    EXPECT_EQ(e.ui().intValue(externTeach), 1);

    // A set that asks for an external trigger with EXTERN TEACH on shows CONT.
    rec.baseWords[params::word::Trigger] = 4;
    e.params.RefreshParameterPanels();
    EXPECT_EQ(e.ui().intValue(trigger), 0);
    // The record is corrected along with the selector. Otherwise the panel would show CONT while
    // trigger 4 was still stored.
    EXPECT_EQ(rec.baseWords[params::word::Trigger], 0);
    // Each of the two refreshes renews the signal view once.
    EXPECT_EQ(e.signalViews, 2);
}

TEST_F(Panels, PowerModeDimsThePowerSlider) {
    const int power = e.para("SlidePower");
    e.commit(pmode, 1);
    EXPECT_TRUE(e.ui().dimmed(power));
    // The second commit has to undo the dimming left by the first, so the order of the two
    // matters.
    e.commit(pmode, 0);
    EXPECT_FALSE(e.ui().dimmed(power));
}

TEST_F(Panels, EvaluationModeSwitchesBiasLimitCalibrationAndSignal) {
    const platform::Panels& p = e.panels();
    const int bias = e.para("EditBias");
    const int intlim = e.para("EditIntlim");
    const int calibrate = e.id(p.MAINP, "ButtonCalibrate");
    const int source = e.id(p.DATAP, "SelectSource");
    const int chDir = e.id(p.DATAP, "DispChDir");
    // Hidden beforehand, so that finding it visible later proves the switch to evaluation 0 showed
    // it.
    e.ui().setVisible(chDir, false);
    e.commit(evalmode, 0);
    EXPECT_TRUE(e.ui().dimmed(bias));
    EXPECT_FALSE(e.ui().dimmed(intlim));
    EXPECT_FALSE(shown(calibrate));
    EXPECT_EQ(e.ui().intValue(source), 0);
    EXPECT_TRUE(shown(chDir));
    // Evaluation 0 works with whole numbers and evaluation 1 with one decimal, the same split that
    // the cell entries follow.
    EXPECT_EQ(e.ui().cellPrecision(e.table()), 0);
    EXPECT_EQ(e.signalViews, 1);
    e.commit(evalmode, 1);
    EXPECT_FALSE(e.ui().dimmed(bias));
    EXPECT_TRUE(e.ui().dimmed(intlim));
    EXPECT_TRUE(shown(calibrate));
    EXPECT_EQ(e.ui().intValue(source), 2);
    EXPECT_EQ(e.ui().cellPrecision(e.table()), 1);
    EXPECT_EQ(e.signalViews, 2);
}

TEST_F(Panels, RangeNoticesAtTheirBorders) {
    struct Case {
        const char* begin;
        const char* end;
        int b, en;
        int minimum;
        const char* notice;
    };
    // The pairs sit on both sides of each border: 100 to 110 spans 10 and is quiet, 100 to 109
    // spans 9 and is not. For the profile the border lies between 25 and 24. Equal and reversed
    // ends also draw the notice.
    const Case cases[] = {
        {"AnaOutBeg", "AnaOutEnd", 100, 110, 10, kAnalogNotice},
        {"AnaOutBeg", "AnaOutEnd", 100, 109, 10, kAnalogNotice},
        {"AnaOutBeg", "AnaOutEnd", 110, 100, 10, kAnalogNotice},
        {"AnaOutBeg", "AnaOutEnd", 100, 100, 10, kAnalogNotice},
        {"ProfileBeg", "ProfileEnd", 10, 35, 25, kProfileNotice},
        {"ProfileBeg", "ProfileEnd", 10, 34, 25, kProfileNotice},
        {"ProfileBeg", "ProfileEnd", 50, 40, 25, kProfileNotice},
    };
    for (const Case& c : cases) {
        // Each pair is tried from both ends, because the operator may change either one last.
        for (const char* operated : {c.begin, c.end}) {
            e.env.responder.clear();
            e.ui().setValue(e.para(c.begin), c.b);
            e.ui().setValue(e.para(c.end), c.en);
            e.press(e.para(operated));
            const bool notice = c.b >= c.en || c.en - c.b < c.minimum;
            EXPECT_EQ(count(c.notice), notice ? 1 : 0) << c.begin << " " << c.b << ".." << c.en;
            // Nothing is corrected.
            EXPECT_EQ(e.ui().intValue(e.para(c.end)), c.en);
        }
    }
    // The last case, 50 to 40, drew the notice, yet its end value is in the record: the notice
    // informs and does not hold the value back.
    EXPECT_EQ(e.params.SensorParameters.baseWords[params::word::ProfileEnd], 40);
}

// ---- teach table ------------------------------------------------------------------------------

TEST_F(Panels, TeachDataToFillsTheChosenRowAndMovesOn) {
    const platform::Panels& p = e.panels();
    const int no = e.id(p.TTP, "EditNo");
    const int inc = e.id(p.TTP, "RadioInc");
    const int teach = e.id(p.TTP, "ButtonTeachDataTo");
    const int t = e.table();
    // The live readings. Evaluation 0 takes 512 into column 1 and 1800 into column 3, and
    // evaluation 1 takes 87.4 into column 1.
    e.now = {512.0, 1800.0, 87.4};
    struct Case {
        int evalmode, pmode, trigger, row, inc;
        double c1, c2, c3, c4; // expected cells; -1 = kept
        int next;
    };
    // In evaluation 0 the power mode decides the last tolerance, 20 or 100. In evaluation 1 the
    // trigger decides whether column 3 is written, and column 4 is kept throughout.
    const Case cases[] = {
        {0, 1, 0, 3, 0, 512, 25, 1800, 20, 3},    // DYN: I TOL 20
        {0, 0, 0, 4, 1, 512, 25, 1800, 100, 5},   // STAT: I TOL 100
        {1, 0, 0, 5, 1, 87.4, 2.0, -1, -1, 6},    // CONT keeps PP TOL
        {1, 0, 4, 6, 1, 87.4, 2.0, 3.0, -1, 7},   // EXT3 writes it
        {1, 0, 1, 29, 1, 87.4, 2.0, 3.0, -1, 30}, // SELF, 29 -> 30
        {1, 0, 1, 30, 1, 87.4, 2.0, 3.0, -1, 30}, // row 30 is never left
    };
    for (const Case& c : cases) {
        e.ui().setValue(evalmode, c.evalmode);
        e.ui().setValue(pmode, c.pmode);
        e.ui().setValue(trigger, c.trigger);
        e.ui().setValue(no, c.row);
        e.ui().setValue(inc, c.inc);
        // The filler -1 marks cells the press must leave alone. EditNo counts from 0 and table
        // rows from 1, so number 30 is row 31, the last one.
        for (int col = 1; col <= 4; ++col)
            e.ui().setCell(t, c.row + 1, col, -1.0);
        e.press(teach);
        const double want[4] = {c.c1, c.c2, c.c3, c.c4};
        for (int col = 1; col <= 4; ++col)
            EXPECT_DOUBLE_EQ(e.ui().cell(t, c.row + 1, col), want[col - 1])
                << "row " << c.row << " column " << col;
        // With inc off the number stays, as in 3 to 3. With inc on it moves up by one but stops at
        // 30, so the next press cannot point past the table.
        EXPECT_EQ(e.ui().intValue(no), c.next);
        // Pmode and trigger were only set on the panel, so finding them in the record shows that
        // the press reads the panels first.
        EXPECT_EQ(e.params.SensorParameters.baseWords[params::word::Pmode], c.pmode);
        EXPECT_EQ(e.params.SensorParameters.baseWords[params::word::Trigger], c.trigger);
    }
}

TEST_F(Panels, ResetClearsEveryCellToZero) {
    const int no = e.id(e.panels().TTP, "EditNo");
    // Each cell gets its own non-zero value, from 11 to 314, so a cell left out of the reset
    // cannot pass as cleared.
    for (int r = 1; r <= 31; ++r)
        for (int c = 1; c <= 4; ++c)
            e.ui().setCell(e.table(), r, c, r * 10 + c);
    // The row number starts away from 0, since the reset has to bring it back as well.
    e.ui().setValue(no, 17);
    e.press(e.id(e.panels().TTP, "ButtonResetTable"));
    for (int r = 1; r <= 31; ++r)
        for (int c = 1; c <= 4; ++c)
            ASSERT_EQ(e.ui().cell(e.table(), r, c), 0.0) << r << "," << c;
    EXPECT_EQ(e.ui().intValue(no), 0);
}

TEST_F(Panels, MaxVecWarnsWhereverItCanChangeAndColoursTheRows) {
    // With direct output 5 is still accepted and 6 warns. Four controls repeat the check, and the
    // popups are not cleared in between, so the count rises from 1 to 4.
    e.ui().setValue(outMode, 2); // DIRECT LO
    e.ui().setValue(maxNo, 6);
    e.press(maxNo);
    EXPECT_EQ(count(kMaxVecWarning), 1);
    e.press(outMode);
    EXPECT_EQ(count(kMaxVecWarning), 2);
    e.press(trigger);
    EXPECT_EQ(count(kMaxVecWarning), 3);
    e.press(evalmode);
    EXPECT_EQ(count(kMaxVecWarning), 4);
    EXPECT_EQ(e.ui().intValue(maxNo), 6) << "nothing is corrected";
    // Rows 1 to 6 are in use and green, the rest red. The colours are RGB values.
    for (int r = 1; r <= 31; ++r)
        EXPECT_EQ(e.ui().rowLabelColor(e.table(), r), r <= 6 ? 0x008000u : 0xFF0000u) << r;

    e.env.responder.clear();
    e.commit(maxNo, 5);
    e.press(trigger);
    e.commit(outMode, 3);
    EXPECT_EQ(count(kMaxVecWarning), 0);
    // BINARY has to come before 31: in the direct mode set just above, a number that high would
    // warn.
    e.commit(outMode, 1);
    e.commit(maxNo, 31);
    EXPECT_EQ(count(kMaxVecWarning), 0) << "BINARY takes 31";
    for (int r = 1; r <= 31; ++r)
        EXPECT_EQ(e.ui().rowLabelColor(e.table(), r), 0x008000u) << r;
    // With 0 no row is in use, so all 31 turn red. This is also the starting state for the last
    // check.
    e.commit(maxNo, 0);
    for (int r = 1; r <= 31; ++r)
        EXPECT_EQ(e.ui().rowLabelColor(e.table(), r), 0xFF0000u) << r;
    // OUTMODE alone leaves the colours.
    e.ui().setValue(maxNo, 3);
    // maxNo is now 3 but was only set, not operated. If OUTMODE recoloured the rows, row 1 would
    // turn green here.
    e.press(outMode);
    EXPECT_EQ(e.ui().rowLabelColor(e.table(), 1), 0xFF0000u);
}

TEST_F(Panels, ColumnTitlesFollowEvaluationAndTrigger) {
    // A bar follows each title, so an empty one stays visible: "GF|GF TOL|||" means that columns 3
    // and 4 have none.
    auto titles = [this] {
        std::string s;
        for (int c = 1; c <= 4; ++c)
            s += e.ui().columnLabel(e.table(), c).toStdString() + "|";
        return s;
    };
    e.ui().setValue(evalmode, 1);
    e.commit(trigger, 1);
    EXPECT_EQ(titles(), "GF|GF TOL|PP TOL||");
    e.commit(trigger, 0);
    EXPECT_EQ(titles(), "GF|GF TOL|||");
    e.commit(trigger, 4);
    EXPECT_EQ(titles(), "GF|GF TOL|PP TOL||");
    // The trigger is still 4 from the step before. Evaluation 0 shows all four titles, so the
    // empty last column of the other evaluation is filled again.
    e.commit(evalmode, 0);
    EXPECT_EQ(titles(), "NORM|N TOL|INT|I TOL|");
}

TEST_F(Panels, ACellTakesOnlyWhatItsWordCanCarry) {
    const int t = e.table();
    e.commit(evalmode, 1);
    // The record must hold the same evaluation as the panel, because ParametersToPanels in the
    // loop writes the record back over the panels.
    e.params.PanelsToParameters();
    struct Case {
        const char* typed;
        bool taken;
        double value;
    };
    // In this evaluation a value is carried in tenths: 6553.5 becomes 65535, the largest 16-bit
    // word, and 6553.6 would need 65536. 95.37 has no whole number of tenths and is refused, not
    // rounded. Blanks around a number are accepted, a decimal comma is not.
    const Case gf[] = {
        {"95.3", true, 95.3}, {" 6553.5 ", true, 6553.5}, {"0", true, 0.0},  {"95.37", false, 0},
        {"6553.6", false, 0}, {"-0.1", false, 0},         {"abc", false, 0}, {"", false, 0},
        {"95,3", false, 0},   {"nan", false, 0},
    };
    for (const Case& c : gf) {
        // The program's own value is what a refusal restores.
        e.params.SensorParameters.teachValues[1][2] = 12.5;
        // The record counts from 0 and the cells from 1, so [1][2] is cell 2,3. It is set anew in
        // each pass, because an accepted entry replaces it.
        e.params.ParametersToPanels();
        e.env.responder.clear();
        type(2, 3, c.typed);
        EXPECT_DOUBLE_EQ(e.ui().cell(t, 2, 3), c.taken ? c.value : 12.5) << c.typed;
        // Exactly one popup per refusal: putting the old value back changes the cell again, and
        // that must not raise a second one.
        EXPECT_EQ(e.env.responder.popups.size(), c.taken ? 0u : 1u) << c.typed;
        if (!c.taken) {
            EXPECT_EQ(e.env.responder.popups[0].title.toStdString(), "ATTENTION!");
            // The value and the shown text are checked separately, so a correct number behind a
            // wrong text in the cell would be noticed.
            EXPECT_EQ(e.ui().cellEntry(t, 2, 3).toStdString(), "12.5") << "shown again";
        }
    }
    e.commit(evalmode, 0);
    e.params.PanelsToParameters();
    // Here the word holds the number itself, so 65535 is the limit and a fraction is refused.
    const Case norm[] = {
        {"65535", true, 65535}, {"12", true, 12}, {"12.5", false, 0},
        {"65536", false, 0},    {"-1", false, 0},
    };
    for (const Case& c : norm) {
        e.params.SensorParameters.teachValues[1][2] = 7;
        e.params.ParametersToPanels();
        e.env.responder.clear();
        type(2, 3, c.typed);
        EXPECT_DOUBLE_EQ(e.ui().cell(t, 2, 3), c.taken ? c.value : 7.0) << c.typed;
        EXPECT_EQ(e.env.responder.popups.size(), c.taken ? 0u : 1u) << c.typed;
    }
}

// ---- the parameter file ------------------------------------------------------------------------

TEST_F(Panels, ASavedFileLoadsBackToTheSamePanels) {
    QTemporaryDir dir;
    const QString path = dir.filePath("Parameter.ini");
    const platform::Panels& p = e.panels();
    e.commit(e.id(p.MAINP, "SelectFILE"), 1);
    // The path starts as a folder, so the first file dialog has to open there and offer the
    // default name.
    e.params.ParameterFilePath = dir.path();
    auto& rec = e.params.SensorParameters;
    // Fills the record from the panels first, so the words not set below hold what the panels
    // show.
    e.params.PanelsToParameters();
    rec.baseWords[params::word::Evalmode] = 1;
    rec.baseWords[params::word::Power] = 733;
    rec.baseWords[params::word::Trigger] = 4;
    rec.baseWords[params::word::MaxVec] = 3;
    for (int r = 0; r < 31; ++r)
        rec.teachValues[static_cast<std::size_t>(r)] = {r + 0.5, 2.0, 3.0, 0.0};
    // A second decimal is added on purpose. It comes back as 95.3, which shows that the value is
    // cut; rounding would give 95.4.
    rec.teachValues[0][0] = 95.37;
    e.params.RefreshParameterPanels();

    // The answer has to be queued before the press, because the dialog is answered while the press
    // is being handled.
    e.env.responder.files.push_back({FileSelection::New, path});
    e.press(e.id(p.MAINP, "ButtonSend"));
    EXPECT_EQ(e.env.responder.lastFileRequest.defaultName.toStdString(), "Parameter.ini");
    EXPECT_EQ(e.env.responder.lastFileRequest.filter.toStdString(), "*.ini");
    EXPECT_EQ(e.env.responder.lastFileRequest.title.toStdString(), "Parameter");
    EXPECT_EQ(e.env.responder.lastFileRequest.startDir, dir.path());
    // The chosen file replaces the folder, which is why the next dialog starts from it.
    EXPECT_EQ(e.params.ParameterFilePath, path);
    ASSERT_TRUE(QFile::exists(path));

    // Other values on the panels, then the file back.
    e.commit(e.para("SlidePower"), 100);
    // Trigger, evaluation and a cell are moved away from the saved values, so only the file can
    // bring them back.
    e.commit(trigger, 0);
    e.commit(evalmode, 0);
    e.ui().setCell(e.table(), 5, 1, 999);
    e.env.responder.files.push_back({FileSelection::Existing, path});
    e.press(e.id(p.MAINP, "ButtonGet"));
    EXPECT_EQ(e.env.responder.lastFileRequest.startDir, path) << "starts from the last file";
    EXPECT_EQ(e.ui().intValue(e.para("SlidePower")), 733);
    EXPECT_EQ(e.ui().intValue(trigger), 4);
    EXPECT_EQ(e.ui().intValue(evalmode), 1);
    EXPECT_DOUBLE_EQ(e.ui().cell(e.table(), 1, 1), 95.3) << "one decimal in GF evaluation";
    // Row 5 was saved from index 4 as 4 + 0.5, and the 999 put there in between is gone.
    EXPECT_DOUBLE_EQ(e.ui().cell(e.table(), 5, 1), 4.5);
    // MaxVec was saved as 3, so the border between green and red lies between rows 3 and 4.
    // Loading therefore recolours the rows too.
    EXPECT_EQ(e.ui().rowLabelColor(e.table(), 3), 0x008000u);
    EXPECT_EQ(e.ui().rowLabelColor(e.table(), 4), 0xFF0000u);
    // FILE never touches the link.
    EXPECT_EQ(e.connectionPanelShown, 0);
    // One lock and one release for the save, and the same for the load: the panels are free again
    // after each transfer.
    EXPECT_EQ(e.locks, (std::vector<int>{1, 0, 1, 0}));
}

TEST_F(Panels, ADamagedOrUnwritableFileChangesNothing) {
    QTemporaryDir dir;
    const QString path = dir.filePath("Parameter.ini");
    const platform::Panels& p = e.panels();
    e.commit(e.id(p.MAINP, "SelectFILE"), 1);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Each line is a readable number, yet the file is refused as a whole. None of these ones may
    // reach the panels or the record.
    for (int i = 0; i < 139; ++i)
        f.write("    1\r\n");
    f.close();
    e.ui().setValue(e.para("SlidePower"), 321);
    e.ui().setCell(e.table(), 1, 1, 42.0);
    e.params.PanelsToParameters();
    // A copy, not a reference, so it keeps the state from before the load for the comparison
    // below.
    const params::SensorParameters before = e.params.SensorParameters;

    e.env.responder.files.push_back({FileSelection::Existing, path});
    e.press(e.id(p.MAINP, "ButtonGet"));
    // The file dialog itself counts as the first popup, as the cancelled case at the end shows, so
    // the error message is the second.
    ASSERT_EQ(e.env.responder.popups.size(), 2u);
    EXPECT_EQ(e.env.responder.popups[1].title.toStdString(), "ATTENTION!");
    EXPECT_TRUE(e.env.responder.popups[1].text.contains(path));
    EXPECT_EQ(e.ui().intValue(e.para("SlidePower")), 321);
    EXPECT_EQ(e.ui().cell(e.table(), 1, 1), 42.0);
    // The record is compared as well as the panels, because values read before the refusal could
    // otherwise stay behind unseen.
    EXPECT_EQ(e.params.SensorParameters.baseWords, before.baseWords);
    EXPECT_EQ(e.params.SensorParameters.teachValues, before.teachValues);

    // A file that cannot be written is reported, the good one stays.
    const QByteArray good = [&] {
        QFile g(path);
        return g.open(QIODevice::ReadOnly) ? g.readAll() : QByteArray();
    }();
    e.env.responder.clear();
    // The folder "missing" is never created, so opening the file for writing fails, and the
    // message has to name this path.
    const QString bad = dir.filePath("missing/Parameter.ini");
    e.env.responder.files.push_back({FileSelection::New, bad});
    e.press(e.id(p.MAINP, "ButtonSend"));
    ASSERT_EQ(e.env.responder.popups.size(), 2u);
    EXPECT_TRUE(e.env.responder.popups[1].text.contains(bad));

    // Cancelled: nothing at all.
    e.env.responder.clear();
    // No answer is queued, which the responder treats as Cancel. Only the dialog is counted, with
    // no error after it.
    e.press(e.id(p.MAINP, "ButtonGet"));
    EXPECT_EQ(e.env.responder.popups.size(), 1u);
    EXPECT_EQ(e.ui().intValue(e.para("SlidePower")), 321);
}
