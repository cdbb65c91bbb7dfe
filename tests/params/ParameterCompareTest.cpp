// The parameter compare of the whole program against the sensor simulator over loopback TCP:
// every pair of the panels, the sensor's RAM, its EEPROM and a parameter file, the names and
// units of what differs, taking the other side into the panels, a sensor that stops answering
// in the middle of a read, and a damaged file.
#include "app/App.h"

#include "AppStart.h"
#include "SimLink.h"
#include "TestEnv.h"
#include "params/Compare.h"
#include "params/ParameterSet.h"
#include "sim/Simulator.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

using namespace kavex;
using platform::Event;
using platform::FileSelection;
using sim::Simulator;
using Side = params::Compare::Side;

namespace {

// GF evaluation with trigger SELF, so the third teach column is titled PP TOL.
constexpr std::uint16_t kBase[16] = {612, 0, 8, 1, 20, 60, 6, 1, 1, 0, 100, 900, 0, 1200, 15, 85};

// Every teach word is 100 * row + 10 * column + 7, so no two cells hold the same word and a
// mixed-up row or column shows. Row 3, column 1 gives 317, which a GF table shows as 31.7.
sim::ParamWords ramSet() {
    sim::ParamWords w{};
    for (int i = 0; i < 16; ++i)
        w[static_cast<std::size_t>(i)] = kBase[i];
    for (int r = 0; r < 31; ++r)
        for (int c = 0; c < 4; ++c)
            w[static_cast<std::size_t>(16 + 4 * r + c)] =
                static_cast<std::uint16_t>(100 * r + 10 * c + 7);
    return w;
}

constexpr int kAverage = 2, kHold = 4;
// The 16 base words come first, then 31 rows of four teach words: row 3, column 1 lies at 16 + 12
// + 1 = 29.
constexpr int kRow0Gf = 16, kRow3GfTol = 16 + 4 * 3 + 1;

// The EEPROM: another AVERAGE and another GF TOL in row 3.
sim::ParamWords eepromSet() {
    sim::ParamWords w = ramSet();
    w[kAverage] = 32;
    // This cell is 317 in the RAM set, so a compare shows 31.7 against 2.5.
    w[kRow3GfTol] = 25;
    return w;
}

// The file: another HOLD and another GF in row 0.
sim::ParamWords fileSet() {
    sim::ParamWords w = ramSet();
    w[kHold] = 50;
    // The RAM set has 7 here, shown as 0.7 in GF; 900 is shown as 90.0.
    w[kRow0Gf] = 900;
    return w;
}

// Each test gets its own folder with a set.ini, its own simulator and a started program whose
// panels differ from the sensor's RAM in POWER alone. RAM, EEPROM and file differ from each other
// in two known words or in the sum of them, so the expected list of a pair can be worked out from
// ramSet, eepromSet and fileSet.
class ParameterCompare : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensureApplication();
        ASSERT_TRUE(dir.isValid());
        sim::SimOptions o;
        o.seed = 3;
        sensor = std::make_unique<Simulator>(o);
        // The model is filled before the link opens and the program starts, so that the panels
        // begin with this RAM set and afterwards differ from it only by what a test changes.
        sensor->model().ram() = ramSet();
        sensor->model().eeprom() = eepromSet();
        ASSERT_TRUE(test::openSimLink(*sensor, Simulator::Tcp, dir.path()));
        ASSERT_TRUE(test::writeComSettings(dir.path(), sensor->tcpPort()));
        // Logs the number of every command the sensor handles. The lambda writes into the
        // fixture's own vector, so the simulator has to be gone before the fixture's members are;
        // TearDown sees to that.
        QObject::connect(sensor.get(), &Simulator::frameHandled,
                         [this](int, int command) { commands.push_back(command); });
        writeFile("set.ini", fileSet());

        app = std::make_unique<app::App>(test::appConfig(dir.path(), clock, responder, true));
        ASSERT_EQ(app->start(), 0);
        p = app->panels();
        // The operator moved POWER and has not sent it.
        ui().setValue(ctrl(p.PARAP, "SlidePower"), 700);
        // Setting the value and firing Commit are two steps: the value must be in the control
        // before the event that makes the program act on it.
        ui().fire(ctrl(p.PARAP, "SlidePower"), Event::Commit);
        ASSERT_TRUE(notSentShown());
        // Taken after POWER was moved, so the snapshot holds 700 and not the sensor's 612.
        panelsBefore = panelValues();
        // The start of the program has already used the link and perhaps the responder. Clearing
        // both logs lets a test count popups by index and treat every logged command as its own.
        responder.clear();
        commands.clear();
    }
    void TearDown() override {
        // The program goes first, while the simulator it is connected to still exists.
        app.reset();
        sensor.reset();
    }

    void writeFile(const char* name, const sim::ParamWords& words) {
        QFile f(dir.filePath(name));
        // A failed ASSERT in a helper leaves only the helper, not the test that called it.
        // WriteOnly also empties an existing file, so a second call replaces set.ini as a whole.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        for (std::uint16_t w : words)
            f.write(QByteArray::number(w).rightJustified(5, ' ') + "\r\n");
    }
    platform::Ui& ui() { return app->ui(); }
    int ctrl(int panel, const char* name) { return ui().control(panel, name); }
    const params::Compare::Ids& ids() { return app->compare().ids(); }
    bool notSentShown() {
        // True only with both marks visible, the one on the parameter panel and the one on the
        // teach table; false means that at least one of them is off.
        return ui().visible(ctrl(p.PARAP, "DispNotSent")) &&
               ui().visible(ctrl(p.TTP, "DispTableNotSent"));
    }
    // Every base control and teach cell as the panels show it.
    std::vector<QString> panelValues() {
        // Gives 140 strings, 16 controls and 31 * 4 cells, in a fixed order, so two snapshots can
        // be compared with ==. Cells are taken as shown text, with rows and columns counted from
        // 1.
        std::vector<QString> v;
        for (const char* name :
             {"SlidePower", "EditPmode", "EditAverage", "Evalmode", "EditHold", "EditIntlim",
              "EditMaxNo", "EditDigitalOutmode", "EditTrigger", "ExternTeach", "AnaOutBeg",
              "AnaOutEnd", "EditBias", "EditStTrsh", "ProfileBeg", "ProfileEnd"})
            v.push_back(QString::number(ui().value(ctrl(p.PARAP, name))));
        const int table = ctrl(p.TTP, "TeachTable");
        for (int r = 1; r <= 31; ++r)
            for (int c = 1; c <= 4; ++c)
                v.push_back(ui().cellEntry(table, r, c));
        return v;
    }
    // Opens the compare from the parameter panel, chooses the pair and presses COMPARE; a FILE
    // side is answered with set.ini.
    bool compare(Side left, Side right) {
        ui().fire(ids().ButtonCompare, Event::Commit);
        EXPECT_TRUE(ui().panelVisible(app->compare().window()));
        ui().setValue(ids().Left, left);
        ui().setValue(ids().Right, right);
        // One answer is queued for each FILE side, so FILE against FILE queues two. They have to
        // be waiting before Run is fired, because the file is asked for during the compare.
        for (Side s : {left, right})
            if (s == Side::File)
                responder.files.push_back({FileSelection::Existing, dir.filePath("set.ini")});
        ui().fire(ids().Run, Event::Commit);
        // Equal sets also leave the table empty, so the state text is needed to tell "compared,
        // nothing differs" from a compare that broke off. False therefore means that no result was
        // reached. The result is read straight after the event, so the compare must be complete
        // when fire returns.
        return ui().tableRows(ids().Table) > 0 || state().startsWith("No difference");
    }
    QString state() { return ui().text(ids().State); }
    // The table: one row per difference, "name | left | right".
    std::vector<std::string> table() {
        std::vector<std::string> rows;
        // Table rows and columns count from 1; column 1 is the name, 2 and 3 are the left and
        // right side.
        for (int r = 1; r <= ui().tableRows(ids().Table); ++r)
            rows.push_back((ui().cellEntry(ids().Table, r, 1) + " | " +
                            ui().cellEntry(ids().Table, r, 2) + " | " +
                            ui().cellEntry(ids().Table, r, 3))
                               .toStdString());
        return rows;
    }
    std::vector<std::string> names() {
        std::vector<std::string> v;
        for (int r = 1; r <= ui().tableRows(ids().Table); ++r)
            v.push_back(ui().cellEntry(ids().Table, r, 1).toStdString());
        return v;
    }
    // Silences the row reads once `after` more of them (counted from now) were answered,
    // after command `from` (0: at once).
    void silenceRowsAfter(int after, int from = 0) {
        // The counters live on the heap and are shared with the lambda, since the connection
        // outlasts this call. With after = 10 and from = 0, ten row reads are answered and the
        // eleventh is not; the silence then stays for the rest of the test.
        auto seen = std::make_shared<int>(0);
        auto armed = std::make_shared<bool>(from == 0);
        QObject::connect(sensor.get(), &Simulator::frameHandled, [=, this](int, int command) {
            // The command that arms the counter is not counted itself, and row reads before it are
            // ignored.
            if (command == from)
                *armed = true;
            else if (*armed && command == 4 && ++*seen == after)
                sensor->model().faults().addSilent(4);
        });
    }

    // Members are destroyed in reverse order, so the folder, the clock and the responder outlive
    // the program that was configured with them.
    QTemporaryDir dir;
    platform::ScaledClock clock{3.0};
    platform::ScriptedResponder responder;
    std::unique_ptr<Simulator> sensor;
    std::unique_ptr<app::App> app;
    platform::Panels p;
    std::vector<int> commands;
    std::vector<QString> panelsBefore;
};

// The names are expected in the order of the table, not just as a set.
struct PairCase {
    Side left, right;
    std::vector<std::string> names;
};

} // namespace

TEST_F(ParameterCompare, EveryPairListsWhatDiffersAndChangesNothing) {
    // The file set is built from the RAM set, so its POWER is 612 and each pair of the panels with
    // another side lists POWER (700 against 612). EEPROM against FILE adds up both sets of
    // changes: AVERAGE 32 against 8, HOLD 20 against 50, and the two teach cells.
    const PairCase cases[] = {
        {Side::Panels, Side::Ram, {"POWER"}},
        {Side::Panels, Side::Eeprom, {"POWER", "AVERAGE", "row 3 GF TOL"}},
        {Side::Panels, Side::File, {"POWER", "HOLD [ms]", "row 0 GF"}},
        {Side::Ram, Side::Eeprom, {"AVERAGE", "row 3 GF TOL"}},
        {Side::Ram, Side::File, {"HOLD [ms]", "row 0 GF"}},
        {Side::Eeprom, Side::File, {"AVERAGE", "HOLD [ms]", "row 0 GF", "row 3 GF TOL"}},
        {Side::File, Side::Panels, {"POWER", "HOLD [ms]", "row 0 GF"}},
        {Side::File, Side::File, {}},
    };
    for (const PairCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "pair " << c.left << " / " << c.right);
        ASSERT_TRUE(compare(c.left, c.right)) << state().toStdString();
        EXPECT_EQ(names(), c.names);
        // Reading the EEPROM goes through the RAM: command 8 loads it over the working set. The
        // compare has to keep the old RAM words and write them back, or the sensor would go on
        // with the EEPROM's values.
        EXPECT_EQ(sensor->model().ram(), ramSet()) << "the sensor's RAM has its own set again";
        EXPECT_EQ(sensor->model().eeprom(), eepromSet());
        EXPECT_EQ(panelValues(), panelsBefore);
        EXPECT_TRUE(notSentShown());
        app->compare().Close();
    }
    // Nothing but reads, the EEPROM's load and the RAM's set written back.
    for (int command : commands)
        EXPECT_TRUE(command == 1 || command == 2 || command == 3 || command == 4 || command == 8)
            << command;
    // The popups of all eight pairs add up here, since the responder is not cleared in the loop.
    // Three pairs have an EEPROM side, hence three confirms; the file questions are of another
    // kind and are not counted.
    int confirms = 0, messages = 0;
    for (const auto& popup : responder.popups) {
        confirms += popup.kind == platform::ScriptedResponder::Kind::Confirm;
        messages += popup.kind == platform::ScriptedResponder::Kind::Message;
    }
    EXPECT_EQ(confirms, 3) << "each EEPROM compare asks first";
    EXPECT_EQ(messages, 0);
}

TEST_F(ParameterCompare, AWordAndATeachCellAreNamedAsOnThePanelsInTheirUnits) {
    ASSERT_TRUE(compare(Side::Ram, Side::Eeprom));
    // The words 317 and 25 are divided by ten because both sets are in GF mode; AVERAGE is a plain
    // number.
    EXPECT_EQ(table(), (std::vector<std::string>{"AVERAGE | 8 | 32", "row 3 GF TOL | 31.7 | 2.5"}));
    EXPECT_EQ(ui().columnLabel(ids().Table, 2).toStdString(), "RAM");
    EXPECT_EQ(ui().columnLabel(ids().Table, 3).toStdString(), "EEPROM");

    // The panels' unsent POWER, and a selector by its entry.
    app->compare().Close();
    // PMODE is 0 in the sensor, so this adds a second unsent change to the POWER from SetUp.
    ui().setValue(ctrl(p.PARAP, "EditPmode"), 1);
    ui().fire(ctrl(p.PARAP, "EditPmode"), Event::Commit);
    ASSERT_TRUE(compare(Side::Panels, Side::Ram));
    EXPECT_EQ(table(),
              (std::vector<std::string>{"POWER | 700 | 612", "PMODE | 1 (DYN) | 0 (STAT)"}));
    EXPECT_EQ(ui().columnLabel(ids().Table, 2).toStdString(), "PANELS (NOT SENT)");
    EXPECT_EQ(state().toStdString(), "2 parameter(s) differ between PANELS (NOT SENT) and RAM.");
}

TEST_F(ParameterCompare, TakingTheOtherSideMakesThePanelsNotSent) {
    // The panels as the sensor has them: nothing is waiting to be sent.
    ui().fire(ctrl(p.MAINP, "ButtonGet"), Event::Commit);
    // GET has replaced the moved POWER with the sensor's 612. That is why the list below has no
    // POWER, and why a mark seen later must come from Take.
    ASSERT_FALSE(notSentShown());
    ASSERT_TRUE(compare(Side::File, Side::Panels));
    ASSERT_EQ(names(), (std::vector<std::string>{"HOLD [ms]", "row 0 GF"}));
    EXPECT_FALSE(ui().dimmed(ids().Take));
    // The panels are the right side here, so Take copies the left one, the file. Only a pair with
    // the panels on one side has a target to copy into.
    ui().fire(ids().Take, Event::Commit);

    EXPECT_EQ(ui().intValue(ctrl(p.PARAP, "EditHold")), 50);
    EXPECT_EQ(ui().cellEntry(ctrl(p.TTP, "TeachTable"), 1, 1).toStdString(), "90.0");
    EXPECT_TRUE(notSentShown());
    EXPECT_EQ(sensor->model().ram(), ramSet()) << "taking sends nothing";
    // Once the panels have changed, the listed differences no longer hold, so the table is emptied
    // and Take is dimmed until another compare.
    EXPECT_EQ(ui().tableRows(ids().Table), 0);
    EXPECT_TRUE(ui().dimmed(ids().Take));

    // The panels now hold the file's set.
    ASSERT_TRUE(compare(Side::Panels, Side::File));
    EXPECT_TRUE(names().empty());
    EXPECT_TRUE(state().startsWith("No difference")) << state().toStdString();
    // Two sides without the panels have nothing to take.
    ASSERT_TRUE(compare(Side::Ram, Side::File));
    EXPECT_TRUE(ui().dimmed(ids().Take));
}

TEST_F(ParameterCompare, ASensorSilentInTheMiddleOfTheRamLeavesEverythingAsItWas) {
    // Ten rows arrive and the next one does not, so part of the RAM set is already read when the
    // timeout comes. None of it may reach the table or the panels.
    silenceRowsAfter(10);
    EXPECT_FALSE(compare(Side::Panels, Side::Ram));
    EXPECT_TRUE(state().startsWith("TIMEOUT")) << state().toStdString();
    EXPECT_EQ(ui().tableRows(ids().Table), 0);
    EXPECT_EQ(ui().text(ctrl(p.DATAP, "DispStatus")).toStdString(), "TIMEOUT");
    EXPECT_EQ(panelValues(), panelsBefore);
    EXPECT_EQ(sensor->model().ram(), ramSet());
    EXPECT_EQ(sensor->model().eeprom(), eepromSet());
    EXPECT_FALSE(ui().dimmed(ids().Run)) << "the window is usable again";
}

TEST_F(ParameterCompare, ASensorSilentBeforeTheEepromIsLoadedChangesNothing) {
    silenceRowsAfter(5);
    EXPECT_FALSE(compare(Side::Ram, Side::Eeprom));
    EXPECT_TRUE(state().startsWith("TIMEOUT")) << state().toStdString();
    // Command 8 is the load of the EEPROM. The RAM is read completely before it, so a failure in
    // that first read ends the compare while the sensor still has its own set.
    EXPECT_EQ(std::count(commands.begin(), commands.end(), 8), 0);
    EXPECT_EQ(sensor->model().ram(), ramSet());
    EXPECT_EQ(panelValues(), panelsBefore);
}

TEST_F(ParameterCompare, ASensorSilentAfterTheEepromWasLoadedSaysTheRamMayHaveChanged) {
    // Starts with panels equal to the RAM, so that the mark checked at the end can only come from
    // the failed compare.
    ui().fire(ctrl(p.MAINP, "ButtonGet"), Event::Commit);
    ASSERT_FALSE(notSentShown());
    responder.clear();
    // The fixture's snapshot does not fit here: it holds POWER 700, and GET has brought back 612.
    const std::vector<QString> before = panelValues();
    // Counting starts at command 8, so the first read of the RAM passes. Five rows of the loaded
    // EEPROM are answered, then the sensor falls silent before the old set is written back.
    silenceRowsAfter(5, 8);
    EXPECT_FALSE(compare(Side::Panels, Side::Eeprom));
    ASSERT_EQ(responder.popups.size(), 2u); // the question, then what happened
    EXPECT_EQ(responder.popups[1].title.toStdString(), "ATTENTION!");
    EXPECT_TRUE(responder.popups[1].text.contains("RAM may now hold the EEPROM's set"))
        << responder.popups[1].text.toStdString();
    EXPECT_EQ(ui().text(ctrl(p.DATAP, "DispStatus")).toStdString(), "TIMEOUT");
    EXPECT_EQ(panelValues(), before);
    // What the sensor's commands force: it was answering from its loaded EEPROM.
    EXPECT_EQ(sensor->model().ram(), eepromSet());
    // The sensor's RAM is not known any more: the panels count as not sent.
    EXPECT_TRUE(notSentShown());
}

TEST_F(ParameterCompare, ADamagedFileIsRefusedAsFileGetRefusesIt) {
    sim::ParamWords words = fileSet();
    QFile f(dir.filePath("set.ini"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    for (int i = 0; i < 139; ++i)
        f.write(QByteArray::number(words[static_cast<std::size_t>(i)]) + "\r\n");
    // Closed by hand because f stays in scope to the end of the test, and the words must be on
    // disk before the file is read below.
    f.close();
    params::Words none{};
    // The expected text comes from the reader itself, so the compare has to show the same reason
    // word for word. The check of "holds only 139" keeps the expectation from being some other
    // failure.
    const QString expected =
        params::ReadParameterFile(dir.filePath("set.ini"), none).describe(dir.filePath("set.ini"));
    ASSERT_TRUE(expected.contains("holds only 139"));

    EXPECT_FALSE(compare(Side::Ram, Side::File));
    ASSERT_EQ(responder.popups.size(), 2u); // the file, then the refusal
    EXPECT_EQ(responder.popups[1].title.toStdString(), "ATTENTION!");
    EXPECT_EQ(responder.popups[1].text, expected);
    // The file is read before the sensor even though it is the right side: a bad file ends the
    // compare without any traffic.
    EXPECT_TRUE(commands.empty()) << "the sensor is asked nothing";
    EXPECT_EQ(ui().tableRows(ids().Table), 0);
    EXPECT_EQ(panelValues(), panelsBefore);

    // FILE -> GET gives the same reason.
    responder.clear();
    // Switches the main panel to FILE, so that GET reads the parameter file and not the sensor.
    ui().setValue(ctrl(p.MAINP, "SelectFILE"), 1);
    ui().fire(ctrl(p.MAINP, "SelectFILE"), Event::Commit);
    responder.files.push_back({FileSelection::Existing, dir.filePath("set.ini")});
    app->compare().Close();
    ui().fire(ctrl(p.MAINP, "ButtonGet"), Event::Commit);
    ASSERT_EQ(responder.popups.size(), 2u);
    EXPECT_EQ(responder.popups[1].text, expected);
}

TEST_F(ParameterCompare, TheButtonAndTheWindowHaveHelpAndTheButtonWaitsForOtherOperations) {
    for (int control :
         {ids().ButtonCompare, ids().Left, ids().Run, ids().Table, ids().Take, ids().Close}) {
        // Cleared for each control, so that exactly one popup belongs to this right click.
        responder.clear();
        ui().fire(control, Event::RightClick);
        ASSERT_EQ(responder.popups.size(), 1u) << ui().controlName(control).toStdString();
        EXPECT_EQ(responder.popups[0].title.toStdString(), "INFO!");
        EXPECT_FALSE(ui().panelVisible(app->compare().window())) << "a right click only helps";
    }
    // While another operation holds the lock the compare cannot be started; releasing the lock
    // makes the button usable again.
    app->shell().BusyLock(1);
    EXPECT_TRUE(ui().dimmed(ids().ButtonCompare));
    app->shell().BusyLock(0);
    EXPECT_FALSE(ui().dimmed(ids().ButtonCompare));
}
