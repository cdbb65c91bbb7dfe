// The calibration against a scripted sensor on loopback TCP: the power search, the table and its
// checks, the table and curve transfers, the password gate and the axis scaling.
#include "CalibEnv.h"
#include "LinkPeers.h"
#include "calib/FactoryPassword.h"

#include <QFile>
#include <QTableWidget>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>

using kavex::calib::Calib;
using kavex::calib::CalibCells;
using kavex::calib::FactoryPassword;
using kavex::calib::ResetCells;
using kavex::platform::Event;
using kavex::test::frameWord;

namespace {

// These texts are compared whole with the messages shown, so a change to a space, a line break or
// a word in one of them has to be made in both places.
const QString kWrongCell = QStringLiteral(
    "Wrong cell selected! \r\nOnly cells in columne KAVEX can be selected! \r\nCell 0 and cell "
    "2000.0 can not be changed! ");
const QString kCorner = QStringLiteral("Cells GF=0.0 and GF=2000.0 must be set! \r\nDefault for "
                                       "row 0 is 0.0! \r\nDefault for row 2000.0 is 2000.0!");
const QString kHalfSet = QStringLiteral("Both cells in a row must be set or disabled (-1).");
const QString kNotSaved =
    QStringLiteral("Data can not be saved. \nCheck grid and repeat calculation.");
const QString kRejected = QStringLiteral(
    " Calibration can not be done. \n No proper power value can be find. \n Make sure that "
    "sensor shines on the reference \n with gloss factor 100 units. \n Make sure that the optical "
    "glasses are clean.");
const QString kSuccess = QStringLiteral(
    " Calibration successful! \n Calibration factors were sent to the EEPROM of the sensor. \n "
    "Press CALIBRATE TO OTHER SYSTEM to calibrate sensor to an other system.");

// A sensor whose receiver levels the test chooses: it echoes every write, answers a measurement
// with CH_DIR = level and CH_REF = level - 300, serves table blocks, and stays silent where told.
class ScriptedSensor {
public:
    // The handler keeps a pointer to this object, so the sensor must stay at the address where it
    // was built. The fixture holds it as a plain member.
    ScriptedSensor() {
        peer.onFrame = [this](const QByteArray& r) { answer(r); };
    }
    std::vector<QByteArray> requests;
    // The default lies inside the accepted band, which the search cases below place between 2500
    // and 3900, so a search succeeds unless a test changes the level or silences an answer.
    int level = 3000;
    // Requests left unanswered: command and how many of that command came before it.
    std::function<bool(int command, int nth)> silent;
    // Served in blocks of ten words: block k holds words 10k to 10k + 9, two words to a table row.
    std::array<std::uint16_t, 100> table{};
    kavex::test::TcpPeer peer;

    // Word 1 of a request is its command. The frames come back in the order they arrived, which
    // lets tests index them by pass or block.
    std::vector<QByteArray> of(int command) const {
        std::vector<QByteArray> out;
        for (const QByteArray& r : requests) {
            if (frameWord(r, 1) == command)
                out.push_back(r);
        }
        return out;
    }

private:
    // A request is logged and counted before the silence check, so a test also sees the frames
    // that got no answer.
    void answer(const QByteArray& r) {
        requests.push_back(r);
        const int command = frameWord(r, 1);
        const int index = frameWord(r, 2);
        // Counting starts at 0 for each command and goes on through unanswered requests. Clearing
        // the request list does not reset it, so a second run in the same test continues the
        // numbers of the first.
        const int nth = seen_[command]++;
        if (silent && silent(command, nth))
            return;
        QByteArray a(36, '\0');
        // Words go out high byte first, the order in which frameWord reads them. Words that are
        // not put stay 0.
        auto put = [&a](int w, int v) {
            a[2 * w] = static_cast<char>((v >> 8) & 0xFF);
            a[2 * w + 1] = static_cast<char>(v & 0xFF);
        };
        if (command == 5) {
            put(0, 0xAA);
            put(1, 5);
            // The reference level follows the direct level at a fixed distance: level 3000 gives
            // words 2700 and 3000. POWER has no influence on either.
            put(2, level - 300);
            put(3, level);
            peer.send(a);
        } else if (command == 33) {
            put(0, 0xAA);
            put(1, 33);
            put(2, index);
            // The index test keeps a block number above 9 from reading past the 100 words; such a
            // request gets zeros. Block 4 sends table words 40 to 49 in frame words 3 to 12.
            for (int i = 0; i < 10 && index < 10; ++i)
                put(3 + i, table[static_cast<std::size_t>(10 * index + i)]);
            peer.send(a);
        } else {
            // Parameters, results, table blocks and curve frames are acknowledged by their echo,
            // so the tests can check the request itself for its content.
            peer.send(kavex::test::echoOf(r));
        }
    }
    std::map<int, int> seen_;
};

// The application exists before the fixture's sockets do.
struct ApplicationFirst {
    // Base classes are constructed before members, so this runs before the fixture's sensor opens
    // its socket. The call in SetUp would come too late for that.
    ApplicationFirst() { kavex::test::ensureApplication(); }
};

// The environment is declared last and so destroyed first, before the sensor it is connected to
// and the clock it points to.
class CalibFixture : public ::testing::Test, private ApplicationFirst {
protected:
    void SetUp() override {
        kavex::test::ensureApplication();
        e = std::make_unique<kavex::test::CalibEnv>(&clock, dir.path());
        ASSERT_TRUE(e->env.loaded);
        ASSERT_TRUE(e->connectTcp(sensor.peer.port()));
        ASSERT_TRUE(sensor.peer.waitForClient());
        // The operator's modes: DYN, AVERAGE 64, GF evaluation, SELF trigger.
        e->base = {500, 1, 64, 1, 10, 50, 3, 1, 1, 0, 0, 1000, 0, 1000, 10, 90};
        // Entering saves the operator's modes, so the record has to be filled first. Base word i
        // travels in frame word i + 2: POWER in word 2, STAT/DYN in 3, AVERAGE in 4, evaluation in
        // 5 and trigger in 10.
        e->c.EnterCalibration();
    }
    kavex::platform::Ui& ui() { return e->ui(); }
    const Calib::Ids& ids() { return e->c.ids(); }
    void setCells(const CalibCells& cells) { e->c.WriteCells(cells); }
    // Command 1 carries the base words, so its word 2 is the POWER that was in force. The list
    // includes the final and restore frames as well as the search passes.
    std::vector<int> powersSent() const {
        std::vector<int> out;
        for (const QByteArray& r : sensor.of(1))
            out.push_back(frameWord(r, 2));
        return out;
    }
    void commit(int control) { ui().fire(control, Event::Commit); }

    QTemporaryDir dir;
    kavex::platform::ScaledClock clock{20.0};
    ScriptedSensor sensor;
    std::unique_ptr<kavex::test::CalibEnv> e;
};

} // namespace

// ---- reference calibration ----------------------------------------------------------------

TEST_F(CalibFixture, CalibrateSavesTheModesAndShowsTheReferencePanel) {
    EXPECT_EQ(e->panelsToParameters, 1);
    EXPECT_EQ(e->c.CalibrationOk, 0);
    // These are base words 1, 2, 3 and 8: DYN, AVERAGE 64, GF evaluation and SELF trigger. POWER
    // is not among them, because a calibration is meant to change it.
    EXPECT_EQ(e->c.SavedModes, (std::array<std::uint16_t, 4>{1, 64, 1, 1}));
    ASSERT_EQ(e->shown.size(), 1u);
    EXPECT_EQ(e->shown[0], std::make_pair(4, 0));
}

struct SearchCase {
    // Stays the same in every pass whatever POWER is sent, so the search keeps moving in one
    // direction and its whole path is predictable.
    int level;
    std::vector<int> powers; // POWER sent with each pass
    bool accepted;
};

// The fixture already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring a second Test base.
class PowerSearch : public CalibFixture, public ::testing::WithParamInterface<SearchCase> {};

TEST_P(PowerSearch, FollowsTheLevelAndJudgesTheLastPass) {
    const SearchCase& sc = GetParam();
    sensor.level = sc.level;
    commit(ids().ButtonStartCalib);

    std::vector<int> powers = powersSent();
    const int finalFrames = sc.accepted ? 1 : 0;
    // An accepted search sends 12 parameter frames: ten passes, the final measurement and the
    // restore. A rejected one sends 11, without the final. The ASSERT also guards the indexing
    // below.
    ASSERT_EQ(powers.size(), 10u + finalFrames + 1) << "ten passes, final, restore";
    EXPECT_EQ(std::vector<int>(powers.begin(), powers.begin() + 10), sc.powers);
    const std::vector<QByteArray> base = sensor.of(1);
    // The search runs with its own modes, not the operator's DYN, 64 and SELF. A pass that kept
    // one of those would measure under the wrong conditions.
    for (int pass = 0; pass < 10; ++pass) {
        EXPECT_EQ(frameWord(base[pass], 3), 0);    // STAT
        EXPECT_EQ(frameWord(base[pass], 4), 4096); // AVERAGE
        EXPECT_EQ(frameWord(base[pass], 5), 1);    // GF evaluation
        EXPECT_EQ(frameWord(base[pass], 10), 0);   // CONT
    }
    if (sc.accepted) {
        // The final measurement averages eight times as long as a pass, 32768 against 4096. The
        // value needs the full unsigned word; read as a signed 16-bit number it would be negative.
        EXPECT_EQ(frameWord(base[10], 4), 32768);
    }
    // The restore: the operator's modes, the power found.
    const QByteArray& restore = base.back();
    // Taken from the record after the run, so the checks that follow show that the restore frame,
    // both sliders and the displayed number agree with it. The path that led there is fixed by the
    // list of powers above.
    const int found = e->base[0];
    EXPECT_EQ(frameWord(restore, 2), found);
    EXPECT_EQ(frameWord(restore, 3), 1);
    EXPECT_EQ(frameWord(restore, 4), 64);
    EXPECT_EQ(frameWord(restore, 10), 1);
    EXPECT_EQ(ui().intValue(ids().SlideRefPower), found);
    EXPECT_EQ(ui().intValue(e->slidePower), found);
    EXPECT_EQ(ui().text(ids().SlideRefPowerValue), QString::number(found)); // the number shown

    const std::vector<QByteArray> result = sensor.of(30);
    if (sc.accepted) {
        EXPECT_EQ(e->c.CalibrationOk, 1);
        ASSERT_EQ(result.size(), 1u);
        EXPECT_EQ(frameWord(result[0], 2), found);
        EXPECT_EQ(frameWord(result[0], 3), sc.level);       // CH_DIR
        EXPECT_EQ(frameWord(result[0], 4), sc.level - 300); // CH_REF
        // In the result frame base word 3 lies in word 5, so word 6 is base word 4, which the
        // fixture set to 10.
        EXPECT_EQ(frameWord(result[0], 6), 10);             // base words 3..15 as restored
        ASSERT_EQ(e->messages().size(), 1u);
        EXPECT_EQ(e->messages()[0], std::make_pair(QStringLiteral("ATTENTION!"), kSuccess));
    } else {
        EXPECT_EQ(e->c.CalibrationOk, 0);
        // A rejected search must not overwrite the factors in the sensor, so no result frame may
        // go out at all, although the operator's modes are still restored.
        EXPECT_TRUE(result.empty());
        ASSERT_EQ(e->messages().size(), 1u);
        EXPECT_EQ(e->messages()[0], std::make_pair(QStringLiteral("ATTENTION!"), kRejected));
    }
    // The lock is taken once and released once on both outcomes; a path that returned early
    // without the release would leave the panels locked.
    EXPECT_EQ(e->calibLocks, (std::vector<int>{1, 0}));
    EXPECT_EQ(ui().buttonColor(ids().ButtonStartCalib), 0xE0E0E0u);
}

// The level is too high in every pass, so POWER falls by a step that halves each time: 512 - 256 =
// 256, - 128 = 128, and so on down to 2 - 1 = 1.
const std::vector<int> kDown = {512, 256, 128, 64, 32, 16, 8, 4, 2, 1};
// The same halving steps upwards: 512 + 256 = 768, + 128 = 896, + 64 = 960, + 32 = 992. The next
// step of 16 would give 1008, so POWER stops at its upper limit of 1000 and stays there.
const std::vector<int> kUp = {512, 768, 896, 960, 992, 1000, 1000, 1000, 1000, 1000};

// The band is open at both ends: 2501 and 3899 pass, 2500 and 3900 fail. Level 3750 still sends
// the search upwards, so reaching the target exactly does not count as too high. Direction and
// acceptance are separate, as 3899 goes down and is accepted.
INSTANTIATE_TEST_SUITE_P(
    Levels, PowerSearch,
    ::testing::Values(SearchCase{4000, kDown, false}, SearchCase{1000, kUp, false},
                      SearchCase{3899, kDown, true}, SearchCase{3900, kDown, false},
                      SearchCase{2501, kUp, true}, SearchCase{2500, kUp, false},
                      SearchCase{3750, kUp, true}));

TEST_F(CalibFixture, DecliningTheStartChangesNothing) {
    // Answers the confirmation before the start. Tests that queue nothing get a yes, which is why
    // they can press the button directly.
    e->env.responder.confirms.push_back(false);
    const auto before = e->base;
    commit(ids().ButtonStartCalib);
    EXPECT_TRUE(sensor.requests.empty());
    EXPECT_EQ(e->base, before);
    EXPECT_TRUE(e->messages().empty());
}

TEST_F(CalibFixture, SilentSensorStopsTheSearchAndGivesTheOperatorsSettingsBack) {
    sensor.level = 3000;
    // The parameter frames are still acknowledged; just the measurements get no answer, so the
    // search fails in its first pass after POWER 512 has been sent.
    sensor.silent = [](int command, int) { return command == 5; };
    commit(ids().ButtonStartCalib);
    EXPECT_EQ(e->connectionPanelShown, 1);
    EXPECT_EQ(powersSent(), std::vector<int>{512}); // nothing more to a sensor that is silent
    EXPECT_TRUE(sensor.of(30).empty());
    EXPECT_EQ(e->c.CalibrationOk, 0);
    // The record and the panels hold the operator's settings again, the power too; a SEND
    // puts them back into the sensor.
    EXPECT_EQ(e->base[0], 500);
    EXPECT_EQ(e->base[1], 1);
    EXPECT_EQ(e->base[2], 64);
    EXPECT_EQ(e->base[3], 1);
    EXPECT_EQ(e->base[8], 1);
    // The search had already put 512 into the record, so the old power has to be brought back from
    // before the search. The power is not part of the saved modes and needs its own copy.
    EXPECT_EQ(ui().intValue(e->slidePower), 500);
    ASSERT_EQ(e->messages().size(), 1u);
    EXPECT_EQ(e->messages()[0].first, QStringLiteral("ATTENTION!"));
    EXPECT_TRUE(e->messages()[0].second.contains(QStringLiteral("Press SEND (F9)")));
}

// Command 1 is counted from 0: passes 0 to 9, the final measurement 10, the restore 11. The
// silence therefore hits the restore alone.
TEST_F(CalibFixture, AnUnansweredRestoreSaysSo) {
    sensor.level = 3000;
    // The restore after the final measurement goes unanswered.
    sensor.silent = [](int command, int nth) { return command == 1 && nth == 11; };
    int acknowledged = 0;
    // The callback tells the rest of the program that the sensor has taken the base words. Calling
    // it for an unanswered frame would make the program believe that sensor and record agree.
    e->c.BaseWordsAcknowledged = [&acknowledged] { ++acknowledged; };
    commit(ids().ButtonStartCalib);
    EXPECT_EQ(acknowledged, 11) << "ten passes and the final measurement, not the restore";
    // The record returns to the operator's AVERAGE even though the sensor did not confirm it, so
    // that SEND has the right values to transmit.
    EXPECT_EQ(e->base[2], 64);
    ASSERT_FALSE(e->messages().empty());
    EXPECT_TRUE(e->messages().back().second.contains(QStringLiteral("Press SEND (F9)")));
}

// The first run uses command 1 numbers 0 to 11. In the second, the passes are 12 to 21, the final
// measurement is 22 and the restore 23, which is answered.
TEST_F(CalibFixture, EarlierSuccessIsNotResentAfterAFailedSearch) {
    sensor.level = 3000;
    commit(ids().ButtonStartCalib);
    ASSERT_EQ(e->c.CalibrationOk, 1);
    sensor.requests.clear();
    // The final measurement's parameters go unanswered; the restore after it is answered.
    sensor.silent = [](int command, int nth) { return command == 1 && nth == 22; };
    commit(ids().ButtonStartCalib);
    EXPECT_EQ(e->connectionPanelShown, 1);
    EXPECT_EQ(e->link.AckFlag, 1); // the restore was acknowledged
    // The acknowledged restore leaves AckFlag at 1. A success flag left over from the first run
    // would then be enough to send old factors again, so a new search has to clear it.
    EXPECT_TRUE(sensor.of(30).empty());
    EXPECT_EQ(e->c.CalibrationOk, 0);
}

// ---- calibration table and curve ----------------------------------------------------------

TEST_F(CalibFixture, OpeningTheOtherSystemSendsItsModesAndLeavingRestoresThem) {
    commit(ids().ButtonCalibToOtherSystem);
    EXPECT_EQ(e->calibrationActive, 1);
    EXPECT_TRUE(ui().panelVisible(ids().CALIBP2));
    EXPECT_TRUE(ui().panelVisible(ids().CALIBP3));
    EXPECT_FALSE(ui().panelVisible(ids().CALIBP1));
    // Exactly one parameter frame opens the work: it carries the modes for this step, and the
    // operator's own wait in the saved copy until leaving.
    ASSERT_EQ(sensor.of(1).size(), 1u);
    const QByteArray open = sensor.of(1)[0];
    EXPECT_EQ(frameWord(open, 3), 1);    // DYN
    EXPECT_EQ(frameWord(open, 4), 4096); // AVERAGE
    EXPECT_EQ(frameWord(open, 10), 0);   // CONT

    // The scaling panel is opened by hand to show that leaving closes it too; left open, it would
    // stand over whichever panel comes next.
    ui().displayPanel(ids().ScaleAxisPanel);
    e->c.LeaveCalibration();
    ASSERT_EQ(sensor.of(1).size(), 2u);
    const QByteArray back = sensor.of(1)[1];
    EXPECT_EQ(frameWord(back, 3), 1);
    EXPECT_EQ(frameWord(back, 4), 64);
    EXPECT_EQ(frameWord(back, 10), 1);
    EXPECT_FALSE(ui().panelVisible(ids().CALIBP3));
    EXPECT_FALSE(ui().panelVisible(ids().ScaleAxisPanel));
}

TEST_F(CalibFixture, DecliningTheOtherSystemStaysOnTheReferencePanel) {
    e->env.responder.confirms.push_back(false);
    // The environment's callback for child panels just records the request, so the reference panel
    // has to be displayed here for the check that it stays.
    ui().displayPanel(ids().CALIBP1);
    commit(ids().ButtonCalibToOtherSystem);
    EXPECT_EQ(e->calibrationActive, 0);
    EXPECT_TRUE(ui().panelVisible(ids().CALIBP1));
    EXPECT_TRUE(sensor.requests.empty());
}

TEST_F(CalibFixture, LeavingDuringAnotherOperationSendsTheModesWhenItHasEnded) {
    bool running = true;
    // Stands for the program's test whether GO or another exchange is in progress. While it
    // returns true, leaving must postpone its frame.
    e->c.OperationRunning = [&running] { return running; };
    e->link.RunFlag = 1;
    e->c.LeaveCalibration();
    EXPECT_EQ(e->link.RunFlag, 0);        // a running loop ends after its pass
    EXPECT_TRUE(sensor.requests.empty()); // nothing written into its exchange
    running = false;
    // The owner of the running operation calls this once it has ended. The postponed restore is
    // used up by the first call, so a second call sends nothing.
    e->c.RunPendingRestore();
    ASSERT_EQ(sensor.of(1).size(), 1u);
    EXPECT_EQ(frameWord(sensor.of(1)[0], 4), 64);
    e->c.RunPendingRestore();
    EXPECT_EQ(sensor.of(1).size(), 1u); // once
}

TEST_F(CalibFixture, CalculationDrawsTheCurveAndTheIdentityLine) {
    CalibCells cells = ResetCells();
    // One extra point in row 2: where the sensor reads 100.0, the other system reads 110.0. The
    // corner rows stay at 0.0 and 2000.0.
    cells[1] = {100.0, 110.0};
    setCells(cells);
    commit(ids().ButtonCalcCalibData);
    ASSERT_EQ(e->messages().size(), 1u);
    EXPECT_EQ(e->messages()[0].second, QStringLiteral("Calculation successful. \nCalibration data "
                                                      "can be saved to EEPROM of sensor."));
    // The curve is indexed in tenths of GF and holds tenths. Index 999 is 99.9, and 99.9 * 1.1 =
    // 109.89 gives 1098.9, which is cut off to 1098, not rounded.
    EXPECT_EQ(e->c.CalibrationCurve[999], 1098);
    const int g = ids().GraphCalibBuf;
    ASSERT_EQ(ui().plotCount(g), 2);
    // From 0.0 to 2000.0 in steps of 0.1 with both ends included makes 20001 points. Plot 0 is the
    // curve and plot 1 the identity line.
    EXPECT_EQ(ui().plotPointCount(g, 0), 20001);
    EXPECT_EQ(ui().plotPointCount(g, 1), 20001);
    EXPECT_DOUBLE_EQ(ui().plotValue(g, 0, 1000), 110.0);
    EXPECT_DOUBLE_EQ(ui().plotValue(g, 1, 1000), 100.0);
    commit(ids().ButtonCalcCalibData); // drawn again, not added
    EXPECT_EQ(ui().plotCount(g), 2);
}

TEST_F(CalibFixture, FaultyTableIsRefusedWithItsCellSelectedAndTheCurveKept) {
    // Rows and columns count from 1, as on the panel. A half-set row selects both its cells
    // because either may be the wrong one; the other faults select the single cell.
    struct Case {
        int row, column;
        double value;
        QString message;
        int selectedColumns;
    } cases[] = {
        {7, 2, 55.0, kHalfSet, 2},
        {50, 2, -1.0, kCorner, 1},
        {12, 1, 2500.0,
         QStringLiteral("Values in column KAVEX must lie between 0.0 and 2000.0! \r\nNot used "
                        "rows hold -1 in both cells."),
         1},
    };
    for (const Case& c : cases) {
        CalibCells cells = ResetCells();
        cells[11] = {150.0, 160.0}; // a point, so row 12 column 1 can be out of range
        cells[static_cast<std::size_t>(c.row - 1)][static_cast<std::size_t>(c.column - 1)] =
            c.value;
        setCells(cells);
        // The 7 marks a curve that has not been touched. The table must be checked completely
        // before the first curve value is written, or a refused table would damage the curve in
        // use.
        e->c.CalibrationCurve.fill(7);
        e->env.responder.clear();
        commit(ids().ButtonCalcCalibData);
        ASSERT_EQ(e->messages().size(), 1u) << c.row;
        EXPECT_EQ(e->messages()[0], std::make_pair(QStringLiteral("ATTENTION!"), c.message));
        EXPECT_EQ(ui().activeControl(), ids().GridMeasuredValues);
        EXPECT_EQ(ui().activeCellRow(ids().GridMeasuredValues), c.row);
        auto* t = qobject_cast<QTableWidget*>(ui().controlWidget(ids().GridMeasuredValues));
        ASSERT_EQ(t->selectedRanges().size(), 1);
        // Qt counts table rows from 0 and the control layer from 1, hence the difference of one
        // between the two row checks.
        EXPECT_EQ(t->selectedRanges()[0].topRow(), c.row - 1);
        EXPECT_EQ(t->selectedRanges()[0].columnCount(), c.selectedColumns);
        EXPECT_EQ(e->c.CalibrationCurve[5000], 7) << "the curve was written";
    }
}

TEST_F(CalibFixture, TypedCellShowsItsValueWithOneDecimal) {
    const int grid = ids().GridMeasuredValues;
    auto* t = qobject_cast<QTableWidget*>(ui().controlWidget(grid));
    ui().setActiveCell(grid, 4, 2);
    // Writes into the Qt item directly, passing by setCell, so the change takes the way of typed
    // text. Item (3, 1) is panel row 4, column 2.
    t->item(3, 1)->setText(QStringLiteral("455")); // as the operator types it
    EXPECT_EQ(t->item(3, 1)->text(), QStringLiteral("455.0"));
    EXPECT_DOUBLE_EQ(ui().cell(grid, 4, 2), 455.0);
}

TEST_F(CalibFixture, AssignTakesGfRawOnlyIntoTheFreeKavexCells) {
    // Assign uses the last measurement in the record, so a value placed there is enough and no
    // exchange with the sensor is needed.
    e->m.Record.GfRaw = 95.3;
    const int grid = ids().GridMeasuredValues;
    ui().setActiveCell(grid, 5, 1);
    commit(ids().ButtonAssignCal2);
    EXPECT_DOUBLE_EQ(ui().cell(grid, 5, 1), 95.3);
    // The two fixed corner cells of the KAVEX column, and a cell in the column of the other
    // system, whose values are typed in.
    for (auto [row, column] : {std::pair{1, 1}, {50, 1}, {6, 2}}) {
        e->env.responder.clear();
        const double before = ui().cell(grid, row, column);
        ui().setActiveCell(grid, row, column);
        commit(ids().ButtonAssignCal2);
        EXPECT_DOUBLE_EQ(ui().cell(grid, row, column), before);
        ASSERT_EQ(e->messages().size(), 1u);
        EXPECT_EQ(e->messages()[0], std::make_pair(QStringLiteral("INFO!"), kWrongCell));
    }
}

TEST_F(CalibFixture, TableFileRoundTripAndItsFailures) {
    const QString path = dir.filePath(QStringLiteral("CalibData.cfg"));
    CalibCells cells = ResetCells();
    cells[2] = {95.3, 101.2};
    setCells(cells);
    // File answers are queued and used up in order by the requests that follow, so each has to be
    // pushed before its button is pressed.
    e->env.responder.files.push_back({kavex::platform::FileSelection::New, path});
    commit(ids().ButtonSaveTableToFile);
    EXPECT_EQ(e->env.responder.lastFileRequest.defaultName, QStringLiteral("CalibData.cfg"));
    EXPECT_EQ(e->env.responder.lastFileRequest.filter, QStringLiteral("*.cfg"));
    EXPECT_EQ(e->env.responder.lastFileRequest.title, QStringLiteral("CalibData"));
    EXPECT_EQ(e->env.responder.lastFileRequest.startDir, dir.path());
    commit(ids().ButtonResetCalibTable);
    // The table is reset in between, so the comparison after loading cannot pass just because the
    // old cells were still on the panel.
    EXPECT_EQ(e->c.ReadCells(), ResetCells());
    e->env.responder.files.push_back({kavex::platform::FileSelection::Existing, path});
    commit(ids().ButtonGetTableFromFile);
    EXPECT_EQ(e->env.responder.lastFileRequest.startDir, path); // the last path chosen
    EXPECT_EQ(e->c.ReadCells(), cells);
    EXPECT_TRUE(e->messages().empty());

    // A short file and a missing one: a message, the cells as they were.
    QFile shortFile(path);
    ASSERT_TRUE(shortFile.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Two values where the table has 50 rows of two cells. Loading must have read everything
    // before it writes to the grid, otherwise row 1 would already be changed.
    shortFile.write("1.0\r\n2.0\r\n");
    shortFile.close();
    for (const QString& p : {path, dir.filePath(QStringLiteral("none.cfg"))}) {
        e->env.responder.clear();
        e->env.responder.files.push_back({kavex::platform::FileSelection::Existing, p});
        commit(ids().ButtonGetTableFromFile);
        ASSERT_EQ(e->messages().size(), 1u);
        EXPECT_EQ(e->messages()[0].first, QStringLiteral("ATTENTION!"));
        EXPECT_TRUE(e->messages()[0].second.endsWith(QStringLiteral("The table was not changed.")));
        EXPECT_EQ(e->c.ReadCells(), cells);
    }
    // A file that cannot be written is reported.
    e->env.responder.clear();
    // The directory does not exist, so the file cannot be created, whatever rights the user has.
    e->env.responder.files.push_back(
        {kavex::platform::FileSelection::New, dir.filePath(QStringLiteral("no/such/dir.cfg"))});
    commit(ids().ButtonSaveTableToFile);
    ASSERT_EQ(e->messages().size(), 1u);
    EXPECT_TRUE(
        e->messages()[0].second.startsWith(QStringLiteral("Calibration table could not be saved")));
    // Cancelled: nothing at all.
    e->env.responder.clear();
    // With nothing queued the file request counts as cancelled, which is neither an error nor a
    // reason for a message.
    commit(ids().ButtonGetTableFromFile);
    EXPECT_TRUE(e->messages().empty());
}

// ---- the table and the curve in the sensor -------------------------------------------------

TEST_F(CalibFixture, ResetTableGoesToTheSensorAsItsWordsAndComesBack) {
    commit(ids().ButtonResetCalibTable);
    commit(ids().ButtonSaveTableToEE);
    const std::vector<QByteArray> blocks = sensor.of(32);
    ASSERT_EQ(blocks.size(), 10u);
    std::vector<std::int16_t> words;
    // Words 3 to 12 of a block frame hold its ten values. Joined in block order they give the 100
    // table words, row by row.
    for (int k = 0; k < 10; ++k) {
        EXPECT_EQ(frameWord(blocks[static_cast<std::size_t>(k)], 2), k);
        for (int i = 0; i < 10; ++i)
            words.push_back(
                static_cast<std::int16_t>(frameWord(blocks[static_cast<std::size_t>(k)], 3 + i)));
    }
    // Cells travel as signed tenths. An unused cell of -1 becomes -10, the first row is 0 and 0,
    // and the last row's 2000.0 becomes 20000, which still fits a signed 16-bit word.
    std::vector<std::int16_t> expected(100, -10);
    expected[0] = expected[1] = 0;
    expected[98] = expected[99] = 20000;
    EXPECT_EQ(words, expected);
    ASSERT_EQ(e->messages().size(), 1u);
    EXPECT_EQ(e->messages()[0],
              std::make_pair(QStringLiteral("INFO!"),
                             QStringLiteral("Calibration table was saved to EE.")));

    for (int i = 0; i < 100; ++i)
        sensor.table[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(words[i]);
    sensor.table[4] = 953; // row 3 column 1
    // Travels as 65531 and must be read back as a signed number to give -0.5. Without the sign,
    // the unused cells holding -10 would also come back as large positive values.
    sensor.table[5] = static_cast<std::uint16_t>(-5);
    commit(ids().ButtonGetTableFromEE);
    CalibCells expectedCells = ResetCells();
    expectedCells[2] = {95.3, -0.5};
    EXPECT_EQ(e->c.ReadCells(), expectedCells);
}

TEST_F(CalibFixture, MissingAnswerToBlock4LeavesTheTableAsItWas) {
    CalibCells cells = ResetCells();
    cells[3] = {10.0, 12.0};
    setCells(cells);
    sensor.silent = [](int command, int nth) { return command == 33 && nth == 4; };
    commit(ids().ButtonGetTableFromEE);
    // Blocks 0 to 3 are answered and block 4 is not, so five requests go out and the transfer
    // stops there.
    EXPECT_EQ(sensor.of(33).size(), 5u);
    EXPECT_EQ(e->connectionPanelShown, 1);
    // Four good blocks had already arrived. They have to be held back until all ten are in, or the
    // grid would mix rows from the sensor with the operator's own.
    EXPECT_EQ(e->c.ReadCells(), cells);
    EXPECT_TRUE(e->messages().empty());
}

TEST_F(CalibFixture, TableWithAValueThatWouldWrapIsNotStored) {
    CalibCells cells = ResetCells();
    // In tenths this is 50000, above the 32767 a signed word can hold; it would be stored as
    // -15536. The table is therefore refused before its first block is sent.
    cells[3] = {10.0, 5000.0};
    setCells(cells);
    commit(ids().ButtonSaveTableToEE);
    EXPECT_TRUE(sensor.requests.empty());
    ASSERT_EQ(e->messages().size(), 2u);
    EXPECT_EQ(e->messages()[1].second, QStringLiteral("Calibration table was NOT saved to EE."));
}

TEST_F(CalibFixture, CalibrationDataGoesToTheUserAreaFrameByFrame) {
    commit(ids().ButtonResetCalibTable);
    commit(ids().ButtonSendCalibData);
    const std::vector<QByteArray> prepare = sensor.of(180);
    // Four blocks of 0x100 words give 1024 places, enough for the 1001 words of the curve.
    ASSERT_EQ(prepare.size(), 4u);
    const int blocks[] = {0x1700, 0x1800, 0x1900, 0x1A00};
    for (int b = 0; b < 4; ++b)
        EXPECT_EQ(frameWord(prepare[static_cast<std::size_t>(b)], 2), blocks[b]);
    const std::vector<QByteArray> store = sensor.of(182);
    // 77 frames of 13 words are exactly 1001 words, so the last frame is full as well.
    ASSERT_EQ(store.size(), 77u);
    for (int f = 0; f < 77; ++f) {
        const QByteArray& fr = store[static_cast<std::size_t>(f)];
        EXPECT_EQ(frameWord(fr, 2), 0x1700 + 13 * f);
        EXPECT_EQ(frameWord(fr, 3), 13);
        // Identity curve: store word w is 4w below 500, 2000 + 36 (w - 500) above.
        const int w = 13 * f;
        // The stored curve is finer at the low end: 0.4 GF per word up to 200.0, then 3.6 GF.
        // Frame 39 starts at word 507, which gives 2000 + 36 * 7 = 2252; word 1000 gives 2000 +
        // 18000 = 20000.
        EXPECT_EQ(frameWord(fr, 4), w < 500 ? 4 * w : 2000 + 36 * (w - 500));
    }
    EXPECT_EQ(frameWord(store.back(), 2), 0x1700 + 988);
    EXPECT_EQ(frameWord(store.back(), 16), 20000); // store word 1000
    ASSERT_EQ(e->messages().size(), 1u);
    EXPECT_EQ(e->messages()[0],
              std::make_pair(QStringLiteral("INFO!"),
                             QStringLiteral("Calibration data were saved to EE.")));
    // 4 prepare frames and 77 store frames.
    EXPECT_EQ(ui().text(ids().DispSendProgress), QStringLiteral("All 81 frames acknowledged."));
    EXPECT_EQ(ui().buttonColor(ids().ButtonSendCalibData), 0xE0E0E0u);
}

TEST_F(CalibFixture, UnansweredStoreFrameFailsTheSend) {
    commit(ids().ButtonResetCalibTable);
    // Counted from 0, so this is the 41st store frame. With the 4 prepare frames before it, it is
    // frame 45 of 81 in the progress text.
    sensor.silent = [](int command, int nth) { return command == 182 && nth == 40; };
    commit(ids().ButtonSendCalibData);
    EXPECT_EQ(sensor.of(182).size(), 41u); // nothing repeated, nothing after it
    ASSERT_EQ(e->messages().size(), 1u);
    EXPECT_EQ(e->messages()[0],
              std::make_pair(QStringLiteral("ATTENTION!"), QStringLiteral("Calibration failed.")));
    EXPECT_EQ(ui().text(ids().DispSendProgress),
              QStringLiteral("Frame 45 of 81: not acknowledged"));
}

TEST_F(CalibFixture, InvalidTableSendsNothing) {
    CalibCells cells = ResetCells();
    // Removes the fixed cell of row 50. Sending first repeats the calculation on the current
    // table, so the operator gets the message about the cell and then the one that nothing was
    // saved.
    cells[49][0] = -1.0;
    setCells(cells);
    commit(ids().ButtonSendCalibData);
    EXPECT_TRUE(sensor.requests.empty());
    ASSERT_EQ(e->messages().size(), 2u);
    EXPECT_EQ(e->messages()[0].second, kCorner);
    EXPECT_EQ(e->messages()[1], std::make_pair(QStringLiteral("ATTENTION!"), kNotSaved));
}

// ---- factory password gate -----------------------------------------------------------------

class Gate : public CalibFixture {
protected:
    // Writes the password setting into the directory the environment was given as program
    // directory. A failed ASSERT here leaves just this helper, not the calling test.
    void setPassword(const QByteArray& pw) {
        QString error;
        ASSERT_TRUE(FactoryPassword::write(dir.filePath(FactoryPassword::kFileName), pw,
                                           FactoryPassword::kMinIterations, &error));
    }
    void open() { ui().firePanel(ids().CALIBP3, Event::RightDoubleClick); }
    // Sets the text and then commits the field, as typing and confirming would. The popup must be
    // open for it to count as an attempt.
    void enter(const QString& text) {
        ui().setText(ids().StringEnterPW, text);
        commit(ids().StringEnterPW);
    }
};

TEST_F(Gate, WithoutTheSettingTheFactoryAreaStaysClosed) {
    open();
    EXPECT_FALSE(ui().panelVisible(ids().PASSWORDP));
    ASSERT_EQ(e->messages().size(), 1u);
    EXPECT_EQ(e->messages()[0].first, QStringLiteral("ATTENTION!"));
    // Without a password setting there is nothing to compare with, so the popup does not open; a
    // missing setting must not act like an empty password.
    EXPECT_TRUE(sensor.requests.empty());
}

TEST_F(Gate, EveryOpeningStartsEmptyAndWrongEntriesAreRefused) {
    setPassword("quartz");
    open();
    EXPECT_TRUE(ui().panelVisible(ids().PASSWORDP));
    EXPECT_EQ(ui().text(ids().StringEnterPW), QString());
    // Differs from the password in the case of one letter, so the comparison has to be exact.
    enter(QStringLiteral("Quartz"));
    ASSERT_EQ(e->messages().size(), 1u);
    EXPECT_EQ(e->messages()[0],
              std::make_pair(QStringLiteral("ATTENTION!"),
                             QStringLiteral("Wrong password. \nPlease try again.")));
    EXPECT_TRUE(ui().panelVisible(ids().PASSWORDP));
    EXPECT_EQ(ui().text(ids().StringEnterPW), QString()); // the typed text is gone
    ui().setText(ids().StringEnterPW, QStringLiteral("quar"));
    // Closing with a half-typed entry must drop it. Otherwise the next person to open the popup
    // would find part of a password in the field.
    ui().firePanel(ids().PASSWORDP, Event::Close);
    EXPECT_FALSE(ui().panelVisible(ids().PASSWORDP));
    open();
    EXPECT_EQ(ui().text(ids().StringEnterPW), QString());
    for (const auto& p : e->env.responder.popups)
        EXPECT_FALSE(p.text.contains(QStringLiteral("Quartz"))); // never shown
    EXPECT_TRUE(sensor.requests.empty());
}

// An empty entry that is confirmed goes through the same check as any other, and the popup stays
// open for another try.
TEST_F(Gate, AnEmptyConfirmedEntryIsAWrongPassword) {
    setPassword("quartz");
    open();
    enter(QString());
    ASSERT_EQ(e->messages().size(), 1u);
    EXPECT_EQ(e->messages()[0],
              std::make_pair(QStringLiteral("ATTENTION!"),
                             QStringLiteral("Wrong password. \nPlease try again.")));
    EXPECT_TRUE(ui().panelVisible(ids().PASSWORDP));
    EXPECT_TRUE(sensor.requests.empty());
}

TEST_F(Gate, CommitWhileThePopupIsClosedIsNoAttempt) {
    setPassword("quartz");
    // Even the right password does nothing here, because the popup was not opened first. A commit
    // event from the hidden field must not start a transfer.
    enter(QStringLiteral("quartz"));
    EXPECT_TRUE(e->env.responder.popups.empty());
    EXPECT_TRUE(sensor.requests.empty());
}

TEST_F(Gate, DecliningTheConfirmationSendsNothing) {
    setPassword("quartz");
    open();
    e->env.responder.confirms.push_back(false);
    enter(QStringLiteral("quartz"));
    EXPECT_FALSE(ui().panelVisible(ids().PASSWORDP));
    // The raw popup list also holds the confirmation, which messages() filters out. So the
    // question is entry 0 there, while the refusal is the first message.
    ASSERT_EQ(e->env.responder.popups.size(), 2u);
    EXPECT_EQ(e->env.responder.popups[0].title, QStringLiteral("CONFIRM!"));
    EXPECT_EQ(e->env.responder.popups[0].text,
              QStringLiteral("Do you want to save  CALIB DATA as factory settings?"));
    EXPECT_EQ(e->messages()[0],
              std::make_pair(QStringLiteral("ATTENTION!"),
                             QStringLiteral("Calibration data were not saved to EE.")));
    EXPECT_TRUE(sensor.requests.empty());
}

// The password is right and the confirmation gets its default yes, so the table check alone stops
// the transfer. Access to the factory area does not bypass it.
TEST_F(Gate, InvalidTableGivesTheCornerMessageAndSendsNothing) {
    setPassword("quartz");
    CalibCells cells = ResetCells();
    cells[49][0] = -1.0;
    setCells(cells);
    open();
    enter(QStringLiteral("quartz"));
    ASSERT_EQ(e->messages().size(), 2u);
    EXPECT_EQ(e->messages()[0].second, kCorner);
    EXPECT_EQ(e->messages()[1].second, kNotSaved);
    EXPECT_TRUE(sensor.requests.empty());
}

TEST_F(Gate, RightPasswordStoresTheCurveInTheFactoryArea) {
    setPassword("quartz");
    commit(ids().ButtonResetCalibTable);
    open();
    enter(QStringLiteral("quartz"));
    const std::vector<QByteArray> prepare = sensor.of(180);
    ASSERT_EQ(prepare.size(), 4u);
    // The factory area begins right after the four user blocks: 0x1700 + 4 * 0x100 = 0x1B00. The
    // last user word lies at 0x1700 + 1000 = 0x1AE8, so the areas do not overlap.
    const int blocks[] = {0x1B00, 0x1C00, 0x1D00, 0x1E00};
    for (int b = 0; b < 4; ++b)
        EXPECT_EQ(frameWord(prepare[static_cast<std::size_t>(b)], 2), blocks[b]);
    const std::vector<QByteArray> store = sensor.of(182);
    ASSERT_EQ(store.size(), 77u);
    EXPECT_EQ(frameWord(store.front(), 2), 0x1B00);
    EXPECT_EQ(frameWord(store.back(), 2), 0x1B00 + 988);
    EXPECT_EQ(e->messages().back(),
              std::make_pair(QStringLiteral("INFO!"),
                             QStringLiteral("Calibration data were saved to EE.")));
}

// ---- axis scaling --------------------------------------------------------------------------

TEST_F(CalibFixture, AxesAreCheckedIndependently) {
    const int g = ids().GraphCalibBuf;
    struct Case {
        double xMin, xMax, yMin, yMax;
        std::vector<QString> messages;
        // The cases build on each other. The first sets 1000 and 900; the second has its X
        // refused, so 1000 stays while Y goes to 1500; the third is refused on both axes and
        // leaves 1000 and 1500. Changing their order changes the expected values.
        double xUpper, yUpper; // the ranges afterwards
    } cases[] = {
        {100, 1000, 50, 900, {}, 1000, 900},
        {500,
         500,
         0,
         1500,
         {QStringLiteral("X AXIS MIN must be lower than X AXIS MAX")},
         1000,
         1500},
        {600,
         100,
         10,
         5,
         {QStringLiteral("X AXIS MIN must be lower than X AXIS MAX"),
          QStringLiteral("Y AXIS MIN must be lower than Y AXIS MAX")},
         1000,
         1500},
    };
    for (const Case& c : cases) {
        e->env.responder.clear();
        ui().setValue(ids().EditXAxisMin, c.xMin);
        ui().setValue(ids().EditXAxisMax, c.xMax);
        ui().setValue(ids().EditYAxisMin, c.yMin);
        ui().setValue(ids().EditYAxisMax, c.yMax);
        // Committing one field applies all four, so the other three are set first. Equal limits
        // are refused as well, as the 500 and 500 of the second case show.
        commit(ids().EditYAxisMax);
        std::vector<QString> texts;
        for (const auto& m : e->messages())
            texts.push_back(m.second);
        EXPECT_EQ(texts, c.messages);
        EXPECT_DOUBLE_EQ(ui().xUpper(g), c.xUpper);
        EXPECT_DOUBLE_EQ(ui().yUpper(g), c.yUpper);
    }
    commit(ids().ButtonScaleReset);
    EXPECT_DOUBLE_EQ(ui().xLower(g), 0.0);
    EXPECT_DOUBLE_EQ(ui().xUpper(g), 2100.0);
    EXPECT_DOUBLE_EQ(ui().yLower(g), 0.0);
    EXPECT_DOUBLE_EQ(ui().yUpper(g), 2200.0);
    // The reset also writes its limits back into the edit fields; otherwise the next commit would
    // bring the old scaling back.
    EXPECT_DOUBLE_EQ(ui().value(ids().EditXAxisMax), 2100.0);
}

// The panel can be hidden by its button or by the window's close event, and both ways are tried
// after a fresh double click.
TEST_F(CalibFixture, DoubleClickOnTheGraphShowsTheScalingAndCloseHidesIt) {
    ui().fire(ids().GraphCalibBuf, Event::LeftDoubleClick);
    EXPECT_TRUE(ui().panelVisible(ids().ScaleAxisPanel));
    commit(ids().ButtonCloseScaleAxis);
    EXPECT_FALSE(ui().panelVisible(ids().ScaleAxisPanel));
    ui().fire(ids().GraphCalibBuf, Event::LeftDoubleClick);
    ui().firePanel(ids().ScaleAxisPanel, Event::Close);
    EXPECT_FALSE(ui().panelVisible(ids().ScaleAxisPanel));
}
