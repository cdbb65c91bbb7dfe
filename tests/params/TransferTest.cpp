// The whole program against the sensor simulator over loopback TCP and a pseudo-terminal: the
// parameters read at connect, SEND and GET to RAM, EEPROM and FILE, a GET that loses its
// answer, and the measurement using the sensor's teach table.
#include "app/App.h"

#include "AppStart.h"
#include "CliHarness.h"
#include "SimLink.h"
#include "TestEnv.h"
#include "params/ParameterSet.h"
#include "sim/Simulator.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

using namespace kavex;
using platform::Event;
using platform::FileSelection;
using sim::Simulator;

namespace {

// What the sensor holds: SELF trigger in GF evaluation, MAXVEC above what the program takes,
// and a teach table of distinct words.
constexpr std::uint16_t kBase[16] = {612, 0, 8, 1, 20, 60, 40, 1, 1, 0, 100, 900, 0, 1200, 15, 85};

// Row 0 holds 950, 50, 30 and 30. In the other rows the word tells its place: row 1 column 0 gives
// 107, row 30 column 3 gives 3037.
std::uint16_t teachWord(int row, int column) {
    return static_cast<std::uint16_t>(row == 0 ? (column == 0   ? 950
                                                  : column == 1 ? 50
                                                                : 30)
                                               : 100 * row + 10 * column + 7);
}

// Each test starts with its own directory, sensor and connected program, once per link kind. The
// sensor's handled commands are logged in order, so a test clears the log before the step it
// examines and then compares the whole sequence.
class Transfer : public ::testing::TestWithParam<Simulator::LinkKind> {
protected:
    void SetUp() override {
        test::ensureApplication();
        ASSERT_TRUE(dir.isValid());
        sim::SimOptions o;
        o.seed = 3;
        o.targetGloss = 95.0;
        sensor = std::make_unique<Simulator>(o);
        auto& ram = sensor->model().ram();
        // The 140 words are 16 base words and then 31 rows of four, so row r column c lies at 16 +
        // 4 * r + c; the last one, row 30 column 3, is word 139.
        for (int w = 0; w < 16; ++w)
            ram[static_cast<std::size_t>(w)] = kBase[w];
        for (int r = 0; r < 31; ++r)
            for (int c = 0; c < 4; ++c)
                ram[static_cast<std::size_t>(16 + 4 * r + c)] = teachWord(r, c);
        // Copied before the program connects, so later comparisons are with what the sensor held
        // at the start.
        original = ram;

        ASSERT_TRUE(test::openSimLink(*sensor, GetParam(), dir.path()));
        // Written after the link is opened, since the simulator's port number goes into the
        // settings.
        ASSERT_TRUE(test::writeComSettings(
            dir.path(), GetParam() == Simulator::Pty ? quint16{0} : sensor->tcpPort()));
        // Connected before the program exists, so the commands it sends while starting are logged
        // too. The check of app keeps the handler from reading the status line when there is no
        // program to ask.
        QObject::connect(sensor.get(), &Simulator::frameHandled, [this](int, int command) {
            commands.push_back(command);
            // 2 and 4 carry one teach table row each, sent or asked for. The status is read while
            // the sensor handles the row, so each entry is the text shown during that row, not
            // after its answer.
            if (app && (command == 2 || command == 4))
                progress.push_back(status());
        });

        app = std::make_unique<app::App>(test::appConfig(dir.path(), clock, responder, true));
        ASSERT_EQ(app->start(), 0);
        // The panel numbers are known only after a successful start; the tests use this copy.
        p = app->panels();
    }
    void TearDown() override {
        // Left to the destructor, commands and progress would go before sensor and app, as members
        // die in reverse order, and the handler above could still write to them. The program is
        // ended first, while its peer is still there.
        app.reset();
        sensor.reset();
    }

    void write(const char* name, const QString& text) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text.toUtf8());
    }
    int ctrl(int panel, const char* name) { return app->ui().control(panel, name); }
    platform::Ui& ui() { return app->ui(); }
    QString status() { return ui().text(ctrl(app->panels().DATAP, "DispStatus")); }
    // The tests look at the results right after this returns, so they count on the button's whole
    // action, waits for answers included, running inside the call.
    void press(int panel, const char* name) { ui().fire(ctrl(panel, name), Event::Commit); }
    void commit(int panel, const char* name, double value) {
        ui().setValue(ctrl(panel, name), value);
        ui().fire(ctrl(panel, name), Event::Commit);
    }
    // The sequence the sensor received since the last clear, without the streaming switch.
    std::vector<int> received() const {
        std::vector<int> v;
        for (int c : commands)
            if (c != 50)
                v.push_back(c);
        return v;
    }
    // `head`, then `command` `times` times, then `tail`.
    static std::vector<int> sequence(std::initializer_list<int> head, int command, int times,
                                     std::initializer_list<int> tail = {}) {
        // For example, sequence({8, 3}, 4, 31) gives 33 entries: 8, 3 and then 31 times 4.
        std::vector<int> v(head);
        v.insert(v.end(), static_cast<std::size_t>(times), command);
        v.insert(v.end(), tail);
        return v;
    }
    bool notSentShown() {
        // True only when both panels show the mark. A false result means that at least one of them
        // hides it.
        return ui().visible(ctrl(p.PARAP, "DispNotSent")) &&
               ui().visible(ctrl(p.TTP, "DispTableNotSent"));
    }

    QTemporaryDir dir;
    platform::ScaledClock clock{3.0}; // a real peer, time-outs three times faster
    platform::ScriptedResponder responder;
    std::unique_ptr<Simulator> sensor;
    std::unique_ptr<app::App> app;
    platform::Panels p;
    sim::ParamWords original{};
    std::vector<int> commands;
    std::vector<QString> progress;
};

} // namespace

TEST_P(Transfer, ConnectReadsTheSensorsParametersOntoThePanels) {
    EXPECT_TRUE(status().startsWith("KAVEX SIMULATOR")) << status().toStdString();
    // The base words are asked for once with 3, then each of the 31 rows with its own 4, which
    // makes 33 commands in all.
    const std::vector<int> get = sequence({7, 3}, 4, 31);
    EXPECT_EQ(received(), get);
    ASSERT_EQ(progress.size(), 31u);
    EXPECT_EQ(progress[0].toStdString(), "GET from RAM: row 1 of 31");
    EXPECT_EQ(progress[30].toStdString(), "GET from RAM: row 31 of 31");

    // Listed in word order, so the index is both the word's number and its place in kBase.
    const char* base[16] = {"SlidePower",  "EditPmode",   "EditAverage", "Evalmode",
                            "EditHold",    "EditIntlim",  "EditMaxNo",   "EditDigitalOutmode",
                            "EditTrigger", "ExternTeach", "AnaOutBeg",   "AnaOutEnd",
                            "EditBias",    "EditStTrsh",  "ProfileBeg",  "ProfileEnd"};
    // Word 6 is the exception: the sensor holds 40 and the program takes 31.
    for (int w = 0; w < 16; ++w)
        EXPECT_EQ(ui().intValue(ctrl(p.PARAP, base[w])), w == 6 ? 31 : kBase[w]) << base[w];
    const int table = ctrl(p.TTP, "TeachTable");
    // In GF evaluation a table word counts tenths, so 107 shows as 10.7. The control counts cells
    // from 1, the words from 0.
    for (int r = 0; r < 31; ++r)
        for (int c = 0; c < 4; ++c)
            ASSERT_DOUBLE_EQ(ui().cell(table, r + 1, c + 1), teachWord(r, c) / 10.0) << r << c;
    EXPECT_EQ(ui().cellEntry(table, 2, 1).toStdString(), "10.7");
    EXPECT_EQ(ui().columnLabel(table, 3).toStdString(), "PP TOL");

    // SELF in GF evaluation: the profile, PP, the trigger LED and the monitor are there.
    EXPECT_TRUE(ui().visible(ctrl(p.DATAP, "ButtonProfile")));
    EXPECT_TRUE(ui().visible(ctrl(p.DATAP, "DispPP")));
    EXPECT_TRUE(ui().visible(ctrl(p.DATAP, "LedTrig")));
    EXPECT_TRUE(ui().visible(ctrl(p.MAINP, "ButtonMonitor")));
    EXPECT_TRUE(ui().visible(ctrl(p.MAINP, "ButtonCalibrate")));
    EXPECT_FALSE(notSentShown());
    EXPECT_TRUE(responder.popups.empty());
}

TEST_P(Transfer, F9ToRamSendsTheSetBackWordForWord) {
    commands.clear();
    progress.clear();
    // A real key press is used here instead of a fired event, and Qt hands a shortcut only to the
    // active window, so the test waits for activation first.
    QWidget* main = ui().panelWidget(p.MAINP);
    main->activateWindow();
    QApplication::setActiveWindow(main);
    ASSERT_TRUE(QTest::qWaitForWindowActive(main));
    QTest::keyClick(main, Qt::Key_F9);
    // A shortcut animates the button before the click lands.
    QTRY_VERIFY_WITH_TIMEOUT(received().size() == 32u, 5000);
    // The sensor logs the last row before the program has its answer, so 32 logged commands do not
    // yet mean that the SEND is over.
    QTRY_VERIFY_WITH_TIMEOUT(status() == "SEND to RAM: all parameters sent", 5000);
    EXPECT_EQ(received(), sequence({1}, 2, 31));

    // Only MAXVEC may differ from the start: it came as 40 and goes back as 31.
    sim::ParamWords expected = original;
    expected[6] = 31; // MAXVEC as the program took it
    EXPECT_EQ(sensor->model().ram(), expected);
    ASSERT_EQ(progress.size(), 31u);
    EXPECT_EQ(progress[0].toStdString(), "SEND to RAM: row 1 of 31");
    EXPECT_EQ(progress[30].toStdString(), "SEND to RAM: row 31 of 31");
}

TEST_P(Transfer, EepromSendEndsWithStoreAndGetBeginsWithReload) {
    commit(p.MAINP, "SelectEEPROM", 1);
    commit(p.PARAP, "SlidePower", 777);
    EXPECT_TRUE(notSentShown());
    commands.clear();
    // Stays negative if no store command arrives, which the check below tells apart from a real
    // time.
    double stored = -1.0;
    QObject::connect(sensor.get(), &Simulator::frameHandled, [&](int, int command) {
        if (command == 6)
            stored = clock.now();
    });
    press(p.MAINP, "ButtonSend");
    // Taken straight after the press returns, so the difference includes the pause the program
    // makes after the store.
    const double done = clock.now();
    EXPECT_EQ(received(), sequence({1}, 2, 31, {6}));
    ASSERT_GE(stored, 0.0);
    // Both times come from the scaled clock, so 0.5 s here is about 0.17 s of real time.
    EXPECT_GE(done - stored, 0.5) << "the sensor gets its time to write the EEPROM";
    EXPECT_EQ(sensor->model().eeprom()[0], 777);
    EXPECT_EQ(status().toStdString(), "SEND to EEPROM: all parameters stored");
    EXPECT_FALSE(notSentShown());

    // RAM changed behind the program's back; GET from EEPROM reloads it first.
    sensor->model().ram()[0] = 5;
    // Three different values are now in play: 100 on the panel, 5 in RAM and 777 in the EEPROM.
    // Reading 777 afterwards proves that the reload came before the base words were read.
    commit(p.PARAP, "SlidePower", 100);
    commands.clear();
    press(p.MAINP, "ButtonGet");
    // 8 has to come before 3; the other way round the base words would still be those from RAM.
    EXPECT_EQ(received(), sequence({8, 3}, 4, 31));
    EXPECT_EQ(ui().intValue(ctrl(p.PARAP, "SlidePower")), 777);
    EXPECT_EQ(status().toStdString(), "GET from EEPROM: all parameters read");
    EXPECT_FALSE(notSentShown());
}

TEST_P(Transfer, FileNeverTouchesTheLink) {
    commit(p.MAINP, "SelectFILE", 1);
    const QString path = dir.filePath("Parameter.ini");
    // The answers are queued in the order of the dialogs: SEND asks for a new file, then GET for
    // an existing one.
    responder.files.push_back({FileSelection::New, path});
    responder.files.push_back({FileSelection::Existing, path});
    commands.clear();
    press(p.MAINP, "ButtonSend");
    press(p.MAINP, "ButtonGet");
    // Gives frames still under way a chance to reach the sensor, so that an empty log means
    // something.
    ui().processEvents();
    EXPECT_TRUE(commands.empty());
    EXPECT_TRUE(QFile::exists(path));
    EXPECT_EQ(status().toStdString(), "FILE: parameters loaded from Parameter.ini");
}

TEST_P(Transfer, AFileWrittenByKavexCliGetLoadsAsTheSensorsSet) {
    if (GetParam() == Simulator::Pty)
        GTEST_SKIP() << "the program holds the pseudo-terminal; one link is enough here";
    const QString file = dir.filePath("cli.ini");
    // The tool talks to the same simulator port while the program keeps its own connection.
    const test::CliRun get = test::runCli({"get", "--from", "ram", "-o", file, "--tcp",
                                           QStringLiteral("127.0.0.1:%1").arg(sensor->tcpPort())},
                                          clock);
    ASSERT_EQ(get.code, 0) << get.err.toStdString();
    params::Words fromSensor{};
    ASSERT_EQ(params::ReadParameterFile(file, fromSensor).status, params::FileResult::Ok);
    // The tool writes MAXVEC as the sensor holds it, 40. The cut to 31 comes only when the program
    // loads the file.
    EXPECT_TRUE(std::equal(fromSensor.begin(), fromSensor.end(), original.begin()));

    // The program's FILE -> GET takes it; its FILE -> SEND saves what the panels then hold.
    commit(p.MAINP, "SelectFILE", 1);
    responder.files.push_back({FileSelection::Existing, file});
    press(p.MAINP, "ButtonGet");
    EXPECT_EQ(status().toStdString(), "FILE: parameters loaded from cli.ini");
    const QString saved = dir.filePath("saved.ini");
    responder.files.push_back({FileSelection::New, saved});
    press(p.MAINP, "ButtonSend");
    // The saved file is read back as words, so this compares values and not the text of the two
    // files.
    params::Words shown{};
    ASSERT_EQ(params::ReadParameterFile(saved, shown).status, params::FileResult::Ok);
    params::Words expected = fromSensor;
    expected[params::word::MaxVec] = 31; // the program takes at most 31 vectors
    EXPECT_EQ(shown, expected);
}

TEST_P(Transfer, AGetWhoseBaseWordsGoUnansweredAsksForVectorZeroThenStops) {
    commit(p.PARAP, "SlidePower", 250); // not sent: GET must leave it
    // The sensor still receives command 3 and logs it, but gives no answer.
    ASSERT_EQ(sensor->command("fault silent 3").left(2).toStdString(), "ok");
    commands.clear();
    press(p.MAINP, "ButtonGet");
    // After the lost answer a single row is asked for, not all 31: one more unanswered request
    // ends the GET.
    EXPECT_EQ(received(), (std::vector<int>{3, 4}));
    EXPECT_EQ(status().toStdString(), "TIMEOUT");
    EXPECT_TRUE(ui().panelVisible(p.INTERFACEP));
    // A failed GET must not write to the panels, neither the sensor's 612 nor a half-filled set.
    EXPECT_EQ(ui().intValue(ctrl(p.PARAP, "SlidePower")), 250);
    EXPECT_EQ(app->link().AckFlag, 0);
    EXPECT_FALSE(ui().dimmed(ctrl(p.MAINP, "ButtonGet"))) << "the busy lock is released";
}

TEST_P(Transfer, SendBaseWordsPutsTheRecordsBaseWordsIntoTheSensor) {
    // As the calibration does: new base values in the record, not on the panels.
    params::Params& prm = app->params();
    // The sensor starts with 612 and 8 in these words, so 597 and 32 can only come from the
    // record.
    prm.SensorParameters.baseWords[params::word::Power] = 597;
    prm.SensorParameters.baseWords[params::word::Average] = 32;
    commands.clear();
    prm.SendBaseWords();
    EXPECT_TRUE(commands.empty()) << "returns without waiting";
    // The send completes in here: the wait lets the frame go out and the answer come in, and
    // AckFlag then tells the outcome.
    app->link().WaitForAck(18);
    EXPECT_EQ(app->link().AckFlag, 1);
    EXPECT_EQ(received(), std::vector<int>{1});
    EXPECT_EQ(sensor->model().ram()[0], 597);
    EXPECT_EQ(sensor->model().ram()[2], 32);
    EXPECT_EQ(sensor->model().ram()[16], original[16]) << "the teach table stays";
    EXPECT_EQ(ui().intValue(ctrl(p.PARAP, "SlidePower")), 612) << "the panels are not read";
}

TEST_P(Transfer, TheBandsUseTheSensorsTeachTable) {
    // One GO pass, stopped as soon as a measurement was answered.
    QTimer stop;
    // The pass runs inside the press on ButtonGo, so the stop has to come from a timer that fires
    // during it and is started beforehand.
    QObject::connect(&stop, &QTimer::timeout, [&] {
        if (std::count(commands.begin(), commands.end(), 5) >= 1) {
            // Ends the timer before firing, so ButtonStop is pressed once only.
            stop.stop();
            ui().fire(ctrl(p.DATAP, "ButtonStop"), Event::Commit);
        }
    });
    stop.start(2);
    // Picks row 0 of the table, whose first two words are 950 and 50.
    ui().setValue(ctrl(p.TTP, "EditNo"), 0);
    press(p.DATAP, "ButtonGo");
    // The last two entries are the limits, the upper one before the lower one.
    const auto& gf = app->measure().GfHistory;
    EXPECT_DOUBLE_EQ(gf[gf.size() - 2], 100.0); // vector 0: GF 95.0 +- 5.0
    EXPECT_DOUBLE_EQ(gf[gf.size() - 1], 90.0);
}

TEST_P(Transfer, TheNotSentMarkFollowsThePanels) {
    EXPECT_FALSE(notSentShown());
    commit(p.PARAP, "EditHold", 21);
    EXPECT_TRUE(notSentShown());
    // The mark follows a comparison with the sensor's values and not the mere fact of an edit, so
    // typing the old value again clears it.
    commit(p.PARAP, "EditHold", 20);
    EXPECT_FALSE(notSentShown()) << "back to what the sensor holds";
    auto* t = qobject_cast<QTableWidget*>(ui().controlWidget(ctrl(p.TTP, "TeachTable")));
    // Set through the widget itself, so the change comes in as a typed one would. Item rows and
    // columns count from 0.
    t->item(4, 1)->setText("12.3");
    EXPECT_TRUE(notSentShown());
    press(p.MAINP, "ButtonSend");
    EXPECT_FALSE(notSentShown());
    // Row 4 column 1 is word 33, and 12.3 is sent in tenths as 123.
    EXPECT_EQ(sensor->model().ram()[16 + 4 * 4 + 1], 123);
}

// Base word sets as sensors hold them, beyond what the panel's controls offer an operator: PMODE
// 2 and 65535 (DYN), AVERAGE 0 and 65535, INTLIM above 4095, MAXVEC 40, selector values without
// an entry (EVALMODE 2, OUTMODE 9, TRIGGER 7, BIAS 7), EXTERN TEACH 2, POWER 1500.
const std::array<std::uint16_t, 16> kOddSets[] = {
    {500, 2, 0, 1, 10, 5000, 40, 1, 0, 0, 0, 1000, 7, 1000, 150, 90},
    {1500, 65535, 65535, 2, 65535, 65535, 5, 9, 7, 0, 65535, 0, 3, 65535, 65535, 0},
    {0, 0, 1, 0, 0, 0, 5, 0, 1, 2, 10, 20, 0, 0, 101, 200},
};

// Uses the same layout and table as the set-up, so only the base words differ from one set to the
// next.
sim::ParamWords withTeachWords(const std::array<std::uint16_t, 16>& base) {
    sim::ParamWords w{};
    for (int i = 0; i < 16; ++i)
        w[static_cast<std::size_t>(i)] = base[static_cast<std::size_t>(i)];
    for (int r = 0; r < 31; ++r)
        for (int c = 0; c < 4; ++c)
            w[static_cast<std::size_t>(16 + 4 * r + c)] = teachWord(r, c);
    return w;
}

// Turns 40 into 31 and leaves smaller values such as 5 alone. This is the one change the tests
// allow between what came in and what goes out.
sim::ParamWords maxVecCut(sim::ParamWords w) {
    w[6] = std::min<std::uint16_t>(w[6], 31);
    return w;
}

TEST_P(Transfer, GetThenSendGivesBackEveryWordAsItCame) {
    for (const auto& set : kOddSets) {
        const sim::ParamWords words = withTeachWords(set);
        // Written straight into the sensor, so the values need not pass the panel's controls
        // first.
        sensor->model().ram() = words;
        press(p.MAINP, "ButtonGet");
        ASSERT_EQ(app->link().AckFlag, 1);
        // The mark has to stay hidden even for the first set, whose MAXVEC of 40 the program holds
        // as 31.
        EXPECT_FALSE(notSentShown()) << set[0];
        press(p.MAINP, "ButtonSend");
        ASSERT_EQ(app->link().AckFlag, 1);
        EXPECT_EQ(sensor->model().ram(), maxVecCut(words)) << "set with POWER " << set[0];
    }
    EXPECT_TRUE(responder.popups.empty());
}

TEST_P(Transfer, TheIssuesSetShowsAsItIs) {
    sensor->model().ram() = withTeachWords(kOddSets[0]);
    press(p.MAINP, "ButtonGet");
    // Above the 4095 an operator can enter, yet shown as it came.
    EXPECT_EQ(ui().intValue(ctrl(p.PARAP, "EditIntlim")), 5000);
    EXPECT_EQ(ui().intValue(ctrl(p.PARAP, "EditAverage")), 0);
    EXPECT_EQ(ui().intValue(ctrl(p.PARAP, "EditPmode")), 1) << "PMODE 2 is DYN";
    EXPECT_TRUE(ui().dimmed(ctrl(p.PARAP, "SlidePower")));
    const int bias = ctrl(p.PARAP, "EditBias");
    auto* biasBox = qobject_cast<QComboBox*>(ui().controlWidget(bias));
    ASSERT_NE(biasBox, nullptr);
    // 7 matches no entry of the list, so the box shows the bare number as an extra one.
    EXPECT_EQ(biasBox->currentText().toStdString(), "7");
    EXPECT_EQ(ui().intValue(ctrl(p.PARAP, "EditMaxNo")), 31);

    // What the operator changes is theirs, held to the control's range; the rest stays.
    auto* intlim = qobject_cast<QSpinBox*>(ui().controlWidget(ctrl(p.PARAP, "EditIntlim")));
    // An operator's entry does not get the sensor's exemption: 4999 is below the 5000 just shown
    // but is still brought down to 4095.
    intlim->setValue(4999);
    EXPECT_EQ(ui().intValue(ctrl(p.PARAP, "EditIntlim")), 4095);
    biasBox->setCurrentIndex(0);
    // Qt sends activated only for a user's choice, not for setCurrentIndex, so the test sends it
    // itself.
    emit biasBox->activated(0);
    // The extra entry lasts only as long as it is selected; once another is chosen it is gone.
    EXPECT_EQ(biasBox->findText(QStringLiteral("7")), -1);
    EXPECT_TRUE(notSentShown());
    press(p.MAINP, "ButtonSend");
    // PMODE is still expected as 2 although the panel shows 1: a word the operator did not touch
    // goes back as it came.
    sim::ParamWords expected = maxVecCut(withTeachWords(kOddSets[0]));
    expected[5] = 4095;
    // Taken from the control, so the test does not depend on which value the first entry stands
    // for.
    expected[12] = static_cast<std::uint16_t>(ui().intValue(bias));
    EXPECT_EQ(sensor->model().ram(), expected);
}

TEST_P(Transfer, ALoadedFileIsSavedBackAsItCame) {
    commit(p.MAINP, "SelectFILE", 1);
    for (const auto& set : kOddSets) {
        const QString in = dir.filePath("in.ini");
        const QString out = dir.filePath("out.ini");
        params::Words words{};
        const sim::ParamWords sw = withTeachWords(set);
        // The file functions and the simulator use separate array types, so words are copied
        // across in both directions.
        std::copy(sw.begin(), sw.end(), words.begin());
        ASSERT_EQ(params::WriteParameterFile(in, words).status, params::FileResult::Ok);
        commands.clear();
        responder.files.push_back({FileSelection::Existing, in});
        press(p.MAINP, "ButtonGet");
        // Has to be checked before the SEND below, whose own request replaces it.
        EXPECT_TRUE(responder.lastFileRequest.open) << "a load opens a file";
        responder.files.push_back({FileSelection::New, out});
        press(p.MAINP, "ButtonSend");
        EXPECT_FALSE(responder.lastFileRequest.open) << "a save names one";
        params::Words back{};
        ASSERT_EQ(params::ReadParameterFile(out, back).status, params::FileResult::Ok);
        sim::ParamWords got{};
        std::copy(back.begin(), back.end(), got.begin());
        EXPECT_EQ(got, maxVecCut(sw)) << "set with POWER " << set[0];
        // Neither the load nor the save may send a command to the sensor.
        EXPECT_TRUE(commands.empty());
    }
}

TEST_P(Transfer, ATeachValueTheNewEvaluationModeCannotCarryIsNeitherSentNorSaved) {
    // 7000 typed in NORM/INT evaluation, then GF: 70000 would reach the sensor as 4464.
    commit(p.PARAP, "Evalmode", 0);
    auto* t = qobject_cast<QTableWidget*>(ui().controlWidget(ctrl(p.TTP, "TeachTable")));
    // In NORM/INT evaluation the word equals the number typed, so 7000 fits a 16-bit word and
    // brings no popup yet.
    t->item(2, 0)->setText("7000");
    // Just over the edge: in GF it would be 65540, and the largest word, 65535, stands for 6553.5.
    t->item(5, 2)->setText("6554");
    ASSERT_TRUE(responder.popups.empty());
    commit(p.PARAP, "Evalmode", 1);
    commands.clear();
    press(p.MAINP, "ButtonSend");
    EXPECT_TRUE(received().empty());
    EXPECT_EQ(sensor->model().ram(), original);
    ASSERT_EQ(responder.popups.size(), 1u);
    const QString text = responder.popups[0].text;
    EXPECT_EQ(responder.popups[0].title.toStdString(), "ATTENTION!");
    EXPECT_TRUE(text.contains("Nothing was sent.")) << text.toStdString();
    // The message counts rows from 0 and columns from 1, so item (2, 0) is called row 2 column 1.
    EXPECT_TRUE(text.contains("row 2 column 1 (7000.0), row 5 column 3 (6554.0)"))
        << text.toStdString();
    EXPECT_TRUE(text.contains("6553.5")) << text.toStdString();
    EXPECT_TRUE(notSentShown());

    commit(p.MAINP, "SelectFILE", 1);
    // Drops the popup of the refused SEND, so the count below covers the save alone.
    responder.clear();
    // An answer lies ready, so a dialog opened by mistake would go through and leave the file that
    // the last check looks for.
    responder.files.push_back({FileSelection::New, dir.filePath("Parameter.ini")});
    press(p.MAINP, "ButtonSend");
    ASSERT_EQ(responder.popups.size(), 1u) << "no file dialog";
    EXPECT_TRUE(responder.popups[0].text.contains("Nothing was saved."));
    EXPECT_FALSE(QFile::exists(dir.filePath("Parameter.ini")));

    // Back in NORM/INT evaluation the values fit again.
    commit(p.PARAP, "Evalmode", 0);
    commit(p.MAINP, "SelectRAM", 1);
    responder.clear();
    press(p.MAINP, "ButtonSend");
    EXPECT_TRUE(responder.popups.empty());
    // Row 2 column 0 is word 24. It holds 7000 and not 70000, since NORM/INT words are not in
    // tenths.
    EXPECT_EQ(sensor->model().ram()[16 + 4 * 2], 7000);
}

TEST_P(Transfer, BaseWordsCountAsTheSensorsOnlyOnceAcknowledged) {
    params::Params& prm = app->params();
    // As the calibration does: the record changed, shown, then sent.
    prm.SensorParameters.baseWords[params::word::Average] = 32;
    prm.ParametersToPanels();
    // Makes the sensor swallow the answer to command 1, the base words, so the wait below ends
    // without an acknowledgement.
    ASSERT_EQ(sensor->command("fault silent 1").left(2).toStdString(), "ok");
    prm.SendBaseWords();
    app->link().WaitForAck(18);
    ASSERT_EQ(app->link().AckFlag, 0);
    EXPECT_TRUE(notSentShown()) << "the sensor may not hold them";

    ASSERT_EQ(sensor->command("fault clear").left(2).toStdString(), "ok");
    prm.SendBaseWords();
    app->link().WaitForAck(18);
    ASSERT_EQ(app->link().AckFlag, 1);
    EXPECT_TRUE(notSentShown()) << "not yet confirmed";
    // AckFlag alone does not clear the mark. Whoever calls SendBaseWords has to wait, check the
    // flag and then make this call, or the panels go on showing the set as not sent.
    prm.BaseWordsAcknowledged();
    EXPECT_FALSE(notSentShown());
}

TEST_P(Transfer, ACalibrationTheSensorBreaksOffGivesTheOperatorsSettingsBack) {
    // The operator's production settings: STAT, AVERAGE 16, SELF, POWER 612, in the sensor.
    commit(p.PARAP, "EditAverage", 16);
    press(p.MAINP, "ButtonSend");
    ASSERT_FALSE(notSentShown());
    press(p.MAINP, "ButtonCalibrate");
    // Only measurements go unanswered, so the calibration can still send its own modes before it
    // times out.
    ASSERT_EQ(sensor->command("fault silent 5").left(2).toStdString(), "ok");
    responder.clear();
    press(p.CALIBP1, "ButtonStartCalib");
    EXPECT_EQ(status().toStdString(), "TIMEOUT");
    // The sensor is left with the search's AVERAGE while the program goes back to 16. That
    // difference is why the mark must show and why the operator is asked to SEND.
    EXPECT_EQ(sensor->model().ram()[2], 4096) << "the search's modes reached the sensor";
    EXPECT_EQ(ui().intValue(ctrl(p.PARAP, "EditPmode")), 0);
    EXPECT_EQ(ui().intValue(ctrl(p.PARAP, "EditAverage")), 16);
    EXPECT_EQ(ui().intValue(ctrl(p.PARAP, "EditTrigger")), 1);
    EXPECT_EQ(ui().intValue(ctrl(p.PARAP, "SlidePower")), 612);
    // The record must be restored along with the panels, because SendBaseWords takes its words
    // from the record.
    const auto& record = app->params().SensorParameters.baseWords;
    EXPECT_EQ(record[1], 0);
    EXPECT_EQ(record[2], 16);
    EXPECT_EQ(record[8], 1);
    EXPECT_EQ(record[0], 612);
    EXPECT_TRUE(notSentShown());
    // Stops the test here if no popup came, since back() on an empty vector is undefined.
    ASSERT_FALSE(responder.popups.empty());
    const QString last = responder.popups.back().text;
    EXPECT_EQ(responder.popups.back().title.toStdString(), "ATTENTION!");
    EXPECT_TRUE(last.contains("Press SEND (F9)")) << last.toStdString();

    // A SEND puts them back into the sensor.
    ASSERT_EQ(sensor->command("fault clear").left(2).toStdString(), "ok");
    press(p.MAINP, "ButtonSend");
    // 16 takes the place of the 4096 left by the search, so sensor and panels agree again and the
    // mark goes.
    EXPECT_EQ(sensor->model().ram()[2], 16);
    EXPECT_EQ(sensor->model().ram()[8], 1);
    EXPECT_FALSE(notSentShown());
}

INSTANTIATE_TEST_SUITE_P(Links, Transfer, ::testing::Values(Simulator::Tcp, Simulator::Pty),
                         [](const auto& info) {
                             // Becomes the end of each test's name. GoogleTest accepts only
                             // letters, digits and underscores here, and the names must differ.
                             return info.param == Simulator::Tcp ? "Tcp" : "Pty";
                         });
