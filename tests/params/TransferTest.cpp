// The whole program against the sensor simulator over loopback TCP and a pseudo-terminal: the
// parameters read at connect, SEND and GET to RAM, EEPROM and FILE, a GET that loses its
// answer, and the measurement using the sensor's teach table.
#include "app/App.h"

#include "AppStart.h"
#include "SimLink.h"
#include "TestEnv.h"
#include "sim/Simulator.h"

#include <QApplication>
#include <QFile>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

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

std::uint16_t teachWord(int row, int column) {
    return static_cast<std::uint16_t>(row == 0 ? (column == 0   ? 950
                                                  : column == 1 ? 50
                                                                : 30)
                                               : 100 * row + 10 * column + 7);
}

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
        for (int w = 0; w < 16; ++w)
            ram[static_cast<std::size_t>(w)] = kBase[w];
        for (int r = 0; r < 31; ++r)
            for (int c = 0; c < 4; ++c)
                ram[static_cast<std::size_t>(16 + 4 * r + c)] = teachWord(r, c);
        original = ram;

        ASSERT_TRUE(test::openSimLink(*sensor, GetParam(), dir.path()));
        ASSERT_TRUE(test::writeComSettings(
            dir.path(), GetParam() == Simulator::Pty ? quint16{0} : sensor->tcpPort()));
        QObject::connect(sensor.get(), &Simulator::frameHandled, [this](int, int command) {
            commands.push_back(command);
            if (app && (command == 2 || command == 4))
                progress.push_back(status());
        });

        app = std::make_unique<app::App>(test::appConfig(dir.path(), clock, responder, true));
        ASSERT_EQ(app->start(), 0);
        p = app->panels();
    }
    void TearDown() override {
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
        std::vector<int> v(head);
        v.insert(v.end(), static_cast<std::size_t>(times), command);
        v.insert(v.end(), tail);
        return v;
    }
    bool notSentShown() {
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
    const std::vector<int> get = sequence({7, 3}, 4, 31);
    EXPECT_EQ(received(), get);
    ASSERT_EQ(progress.size(), 31u);
    EXPECT_EQ(progress[0].toStdString(), "GET from RAM: row 1 of 31");
    EXPECT_EQ(progress[30].toStdString(), "GET from RAM: row 31 of 31");

    const char* base[16] = {"SlidePower",  "EditPmode",   "EditAverage", "Evalmode",
                            "EditHold",    "EditIntlim",  "EditMaxNo",   "EditDigitalOutmode",
                            "EditTrigger", "ExternTeach", "AnaOutBeg",   "AnaOutEnd",
                            "EditBias",    "EditStTrsh",  "ProfileBeg",  "ProfileEnd"};
    for (int w = 0; w < 16; ++w)
        EXPECT_EQ(ui().intValue(ctrl(p.PARAP, base[w])), w == 6 ? 31 : kBase[w]) << base[w];
    const int table = ctrl(p.TTP, "TeachTable");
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
    QWidget* main = ui().panelWidget(p.MAINP);
    main->activateWindow();
    QApplication::setActiveWindow(main);
    ASSERT_TRUE(QTest::qWaitForWindowActive(main));
    QTest::keyClick(main, Qt::Key_F9);
    // A shortcut animates the button before the click lands.
    QTRY_VERIFY_WITH_TIMEOUT(received().size() == 32u, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(status() == "SEND to RAM: all parameters sent", 5000);
    EXPECT_EQ(received(), sequence({1}, 2, 31));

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
    double stored = -1.0;
    QObject::connect(sensor.get(), &Simulator::frameHandled, [&](int, int command) {
        if (command == 6)
            stored = clock.now();
    });
    press(p.MAINP, "ButtonSend");
    const double done = clock.now();
    EXPECT_EQ(received(), sequence({1}, 2, 31, {6}));
    ASSERT_GE(stored, 0.0);
    EXPECT_GE(done - stored, 0.5) << "the sensor gets its time to write the EEPROM";
    EXPECT_EQ(sensor->model().eeprom()[0], 777);
    EXPECT_EQ(status().toStdString(), "SEND to EEPROM: all parameters stored");
    EXPECT_FALSE(notSentShown());

    // RAM changed behind the program's back; GET from EEPROM reloads it first.
    sensor->model().ram()[0] = 5;
    commit(p.PARAP, "SlidePower", 100);
    commands.clear();
    press(p.MAINP, "ButtonGet");
    EXPECT_EQ(received(), sequence({8, 3}, 4, 31));
    EXPECT_EQ(ui().intValue(ctrl(p.PARAP, "SlidePower")), 777);
    EXPECT_EQ(status().toStdString(), "GET from EEPROM: all parameters read");
    EXPECT_FALSE(notSentShown());
}

TEST_P(Transfer, FileNeverTouchesTheLink) {
    commit(p.MAINP, "SelectFILE", 1);
    const QString path = dir.filePath("Parameter.ini");
    responder.files.push_back({FileSelection::New, path});
    responder.files.push_back({FileSelection::Existing, path});
    commands.clear();
    press(p.MAINP, "ButtonSend");
    press(p.MAINP, "ButtonGet");
    ui().processEvents();
    EXPECT_TRUE(commands.empty());
    EXPECT_TRUE(QFile::exists(path));
    EXPECT_EQ(status().toStdString(), "FILE: parameters loaded from Parameter.ini");
}

TEST_P(Transfer, AGetWhoseBaseWordsGoUnansweredAsksForVectorZeroThenStops) {
    commit(p.PARAP, "SlidePower", 250); // not sent: GET must leave it
    ASSERT_EQ(sensor->command("fault silent 3").left(2).toStdString(), "ok");
    commands.clear();
    press(p.MAINP, "ButtonGet");
    EXPECT_EQ(received(), (std::vector<int>{3, 4}));
    EXPECT_EQ(status().toStdString(), "TIMEOUT");
    EXPECT_TRUE(ui().panelVisible(p.INTERFACEP));
    EXPECT_EQ(ui().intValue(ctrl(p.PARAP, "SlidePower")), 250);
    EXPECT_EQ(app->link().AckFlag, 0);
    EXPECT_FALSE(ui().dimmed(ctrl(p.MAINP, "ButtonGet"))) << "the busy lock is released";
}

TEST_P(Transfer, SendBaseWordsPutsTheRecordsBaseWordsIntoTheSensor) {
    // As the calibration does: new base values in the record, not on the panels.
    params::Params& prm = app->params();
    prm.SensorParameters.baseWords[params::word::Power] = 597;
    prm.SensorParameters.baseWords[params::word::Average] = 32;
    commands.clear();
    prm.SendBaseWords();
    EXPECT_TRUE(commands.empty()) << "returns without waiting";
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
    QObject::connect(&stop, &QTimer::timeout, [&] {
        if (std::count(commands.begin(), commands.end(), 5) >= 1) {
            stop.stop();
            ui().fire(ctrl(p.DATAP, "ButtonStop"), Event::Commit);
        }
    });
    stop.start(2);
    ui().setValue(ctrl(p.TTP, "EditNo"), 0);
    press(p.DATAP, "ButtonGo");
    const auto& gf = app->measure().GfHistory;
    EXPECT_DOUBLE_EQ(gf[gf.size() - 2], 100.0); // vector 0: GF 95.0 +- 5.0
    EXPECT_DOUBLE_EQ(gf[gf.size() - 1], 90.0);
}

TEST_P(Transfer, TheNotSentMarkFollowsThePanels) {
    EXPECT_FALSE(notSentShown());
    commit(p.PARAP, "EditHold", 21);
    EXPECT_TRUE(notSentShown());
    commit(p.PARAP, "EditHold", 20);
    EXPECT_FALSE(notSentShown()) << "back to what the sensor holds";
    auto* t = qobject_cast<QTableWidget*>(ui().controlWidget(ctrl(p.TTP, "TeachTable")));
    t->item(4, 1)->setText("12.3");
    EXPECT_TRUE(notSentShown());
    press(p.MAINP, "ButtonSend");
    EXPECT_FALSE(notSentShown());
    EXPECT_EQ(sensor->model().ram()[16 + 4 * 4 + 1], 123);
}

INSTANTIATE_TEST_SUITE_P(Links, Transfer, ::testing::Values(Simulator::Tcp, Simulator::Pty),
                         [](const auto& info) {
                             return info.param == Simulator::Tcp ? "Tcp" : "Pty";
                         });
