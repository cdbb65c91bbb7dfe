// A FIFO at one of the program's file paths: opening it would block the one thread until some
// other process opened the other end. Every reader and writer refuses it at once, with a
// message naming the path, and changes nothing. A watchdog ends the program if one blocks.
#include "app/App.h"
#include "calib/FactoryPassword.h"
#include "sim/SensorModel.h"

#include "AppStart.h"
#include "TestEnv.h"
#include "Watchdog.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace kavex;
using platform::Event;
using platform::FileSelection;

namespace {

// One allowance for a whole test, since the fixture holds the watchdog. The factory password test
// alone grants its tool 10 s to start and 20 s to finish, so a smaller number would cut into those
// waits.
constexpr unsigned kWatchdogSeconds = 30;

// Creates the FIFO without opening it, so this call cannot block. mkfifo fails when the name
// already exists, so it has to come before anything puts a file there. Mode 0600 lets the owner
// read and write, so a refusal is not down to missing permissions.
bool makeFifo(const QString& path) {
    return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
}

// lstat looks at the name itself without opening it or following a link. A FIFO that was deleted,
// or replaced by a regular file saved over it, therefore gives false.
bool isFifo(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISFIFO(st.st_mode);
}

class FifoAtAPath : public ::testing::Test {
protected:
    void SetUp() override { test::ensureApplication(); }
    // The program started on `dir`, without connecting unless asked.
    void start(bool connect = false) {
        // Called by each test rather than by SetUp, because some tests need the FIFO in place
        // before start-up reads its files and others need the program running first.
        app = std::make_unique<app::App>(test::appConfig(dir.path(), clock, responder, connect));
        ASSERT_EQ(app->start(), 0);
    }
    QString path(const char* name) const { return dir.filePath(QLatin1String(name)); }
    int ctrl(int panel, const char* name) { return app->ui().control(panel, name); }
    void press(int panel, const char* name) { app->ui().fire(ctrl(panel, name), Event::Commit); }
    // The messages that name `path` and say it is no regular file.
    int refusals(const QString& p) const {
        // Each popup adds 1 only when title, path and reason all match. The count covers
        // everything the responder has collected, so tests clear it before a press from which they
        // expect exactly 1.
        int n = 0;
        for (const auto& popup : responder.popups)
            n += popup.title == "ATTENTION!" && popup.text.contains(p) &&
                 popup.text.contains("not a regular file");
        return n;
    }

    QTemporaryDir dir;
    platform::ManualClock clock;
    platform::ScriptedResponder responder;
    std::unique_ptr<app::App> app;
    test::Watchdog watchdog{kWatchdogSeconds};
};

} // namespace

TEST_F(FifoAtAPath, RecordingRefusesToStartAndAManualLineIsCountedAsLost) {
    start();
    const QString record = path("RecordFile.dat");
    // Proves that the FIFO made next lies on the very path the recorder is going to use; otherwise
    // the refusals below would test nothing.
    ASSERT_EQ(app->recorder().RecordFilePath(), record);
    ASSERT_TRUE(makeFifo(record));
    const platform::Panels& p = app->panels();
    auto& ui = app->ui();
    press(p.MAINP, "ButtonRecorder");
    const int mode = ctrl(p.RECP, "EditSelectDataRec");
    struct Case {
        int mode;
        const char* start;
    };
    // Modes 0 and 1 share a start button and mode 3 has its own. Mode 2 records single lines by
    // hand and is tried after the loop.
    for (const Case c : {Case{0, "ButtonStartRecord"}, Case{1, "ButtonStartRecord"},
                         Case{3, "ButtonStartTrigRec"}}) {
        SCOPED_TRACE(c.start);
        ui.setValue(mode, c.mode);
        ui.fire(mode, Event::Commit);
        responder.clear();
        responder.confirms.assign(3, true); // whatever it would ask, the answer is yes
        press(p.RECP, c.start);
        EXPECT_EQ(refusals(record), 1);
        EXPECT_EQ(app->link().RunFlag, 0);
        // All three prepared answers are still there, so none was used up by a question.
        EXPECT_EQ(responder.confirms.size(), 3u) << "refused before any question";
        EXPECT_FALSE(ui.dimmed(ctrl(p.MAINP, "ButtonGo"))) << "the busy lock is released";
    }
    // A manual line has no run to refuse, so the loss shows in the counter and in a single popup.
    // Only the path is looked for in its text.
    ui.setValue(mode, 2);
    ui.fire(mode, Event::Commit);
    responder.clear();
    press(p.RECP, "ButtonManualRecord");
    EXPECT_EQ(app->recorder().LinesNotWritten, 1u);
    ASSERT_EQ(responder.popups.size(), 1u);
    EXPECT_TRUE(responder.popups[0].text.contains(record));
    EXPECT_TRUE(isFifo(record));

    // Chosen in the dialog, it gets no header and is given up.
    responder.clear();
    // The answers for the file dialog and the confirmation must be queued before the press, which
    // asks for them while it is being handled.
    responder.files.push_back({FileSelection::Existing, record});
    responder.confirms.push_back(true);
    press(p.RECP, "ButtonSelRecFile");
    EXPECT_EQ(refusals(record), 1);
    EXPECT_TRUE(app->recorder().RecordFilePath().isEmpty());
    EXPECT_TRUE(isFifo(record));
}

TEST_F(FifoAtAPath, AParameterFileIsNeitherReadNorReplaced) {
    start();
    const platform::Panels& p = app->panels();
    auto& ui = app->ui();
    const QString file = path("Parameter.ini");
    ASSERT_TRUE(makeFifo(file));
    const int select = ctrl(p.MAINP, "SelectFILE");
    // Setting the value and firing both events plays the operator's choice; the check of
    // TransferTarget makes sure that the buttons below really work on a file.
    ui.setValue(select, 1);
    ui.fire(select, Event::ValueChanged);
    ui.fire(select, Event::Commit);
    ASSERT_EQ(app->params().TransferTarget, 3);
    const int power = ctrl(p.PARAP, "SlidePower");
    const int table = app->params().ids().TeachTable;
    // Marker values in one panel control and one teach cell: a GET that took in anything from the
    // file would be likely to disturb them. The status is noted afterwards, so that the comparison
    // covers the button presses alone.
    ui.setValue(power, 321);
    ui.setCell(table, 1, 1, 42.0);
    const QString status = ui.text(ctrl(p.DATAP, "DispStatus"));

    // GET would read the file and SEND would write it. Both must leave the panels, the status and
    // the FIFO as they were, so the same checks serve both.
    for (const char* button : {"ButtonGet", "ButtonSend"}) {
        SCOPED_TRACE(button);
        responder.clear();
        responder.files.push_back({FileSelection::Existing, file});
        press(p.MAINP, button);
        EXPECT_EQ(refusals(file), 1);
        EXPECT_EQ(ui.intValue(power), 321);
        EXPECT_EQ(ui.cell(table, 1, 1), 42.0);
        EXPECT_EQ(ui.text(ctrl(p.DATAP, "DispStatus")), status) << "no numbers, no success";
        EXPECT_TRUE(isFifo(file));
    }
}

TEST_F(FifoAtAPath, ACalibrationTableFileIsNeitherReadNorReplaced) {
    start();
    const platform::Panels& p = app->panels();
    const QString file = path("CalibData.cfg");
    ASSERT_TRUE(makeFifo(file));
    // The cells are noted before either button, so the second pass also shows that the first one
    // left nothing behind.
    const calib::CalibCells cells = app->calib().ReadCells();
    for (const char* button : {"ButtonGetTableFromFile", "ButtonSaveTableToFile"}) {
        SCOPED_TRACE(button);
        responder.clear();
        responder.files.push_back({FileSelection::Existing, file});
        press(p.CALIBP2, button);
        EXPECT_EQ(refusals(file), 1);
        EXPECT_EQ(app->calib().ReadCells(), cells);
        EXPECT_TRUE(isFifo(file));
    }
}

TEST_F(FifoAtAPath, SettingsFilesAreNotReadAtStartUpNorReplaced) {
    // Both FIFOs must exist before the start, because start-up reads these two files. The start
    // still has to return 0: a refused settings file means defaults, not a failed start.
    for (const char* name : {"ComSettings.cfg", "IPComboBox.cfg"})
        ASSERT_TRUE(makeFifo(path(name)));
    start();
    EXPECT_EQ(refusals(path("ComSettings.cfg")), 1);
    EXPECT_EQ(refusals(path("IPComboBox.cfg")), 1);
    EXPECT_EQ(app->link().LinkProtocol, 0); // the defaults
    EXPECT_EQ(app->link().ComPort, 1);

    const platform::Panels& p = app->panels();
    // Drops the start-up refusals; without this the count for the same path would be 2 after the
    // press.
    responder.clear();
    press(p.INTERFACEP, "ButtonAccept");
    EXPECT_EQ(refusals(path("ComSettings.cfg")), 1);
    responder.clear();
    // Committing a newly typed address is what makes the program save its address history, so this
    // reaches the writer of the second file.
    app->ui().setText(ctrl(p.INTERFACEP, "StringIpAdress"), "10.0.0.9");
    press(p.INTERFACEP, "StringIpAdress");
    EXPECT_EQ(refusals(path("IPComboBox.cfg")), 1);
    EXPECT_TRUE(isFifo(path("ComSettings.cfg")));
    EXPECT_TRUE(isFifo(path("IPComboBox.cfg")));
}

TEST_F(FifoAtAPath, ASerialPortMappingFileOpensNoPort) {
    ASSERT_TRUE(test::writeComSettings(dir.path(), 0)); // RS-232, port 1
    ASSERT_TRUE(makeFifo(path("SerialPorts.cfg")));
    // Connecting is switched on here so that start-up goes on to open the serial port, which is
    // where the mapping file is needed.
    start(/*connect=*/true);
    EXPECT_EQ(refusals(path("SerialPorts.cfg")), 1);
    EXPECT_FALSE(app->link().TcpConnected);
}

TEST_F(FifoAtAPath, TheFactoryPasswordIsNeitherReadNorSet) {
    start();
    const QString file = path(calib::FactoryPassword::kFileName);
    ASSERT_TRUE(makeFifo(file));
    // This double click is the way to the password prompt. With the password file refused, the
    // prompt must stay hidden.
    app->ui().firePanel(app->panels().CALIBP3, Event::RightDoubleClick);
    EXPECT_EQ(refusals(file), 1);
    EXPECT_FALSE(app->ui().panelVisible(app->panels().PASSWORDP));

    // The tool is a process of its own and takes the password from its standard input. Closing the
    // channel gives it end of file, and the limited wait turns a tool stuck on the FIFO into a
    // failed check.
    QProcess tool;
    tool.start(QCoreApplication::applicationDirPath() + "/kavex-factory-password",
               {"--dir", dir.path(), "--iterations", "10000"});
    ASSERT_TRUE(tool.waitForStarted(10000));
    tool.write("sesame\n");
    tool.closeWriteChannel();
    ASSERT_TRUE(tool.waitForFinished(20000));
    EXPECT_NE(tool.exitCode(), 0);
    const QString err = QString::fromLocal8Bit(tool.readAllStandardError());
    EXPECT_TRUE(err.contains(file) && err.contains("not a regular file")) << err.toStdString();
    EXPECT_TRUE(isFifo(file));
}

TEST_F(FifoAtAPath, TheSimulatorsEepromFileIsRefused) {
    const QString file = path("eeprom.txt");
    ASSERT_TRUE(makeFifo(file));
    // The model is used directly, without starting the program, so the refusal is read from the
    // error string instead of from popups.
    sim::SensorModel model;
    QString error;
    EXPECT_FALSE(model.loadEeprom(file, &error));
    EXPECT_TRUE(error.contains(file) && error.contains("not a regular file"))
        << error.toStdString();
    EXPECT_FALSE(model.saveEeprom(file, &error));
    EXPECT_TRUE(isFifo(file));
}
