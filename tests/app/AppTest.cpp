/*
 * Drives the whole program through its user interface and checks what an operator would see. A
 * fixture builds an App over a temporary program directory, a hand-driven clock and a responder
 * with scripted answers; start() then brings up the panels, and the tests read widgets and link
 * state through panel handles and control names. Tests that need a peer write ComSettings.cfg
 * before they build the App, aim it at a simulator on a free local port and switch to a real
 * clock. The control table is checked without an App, and the last test runs the built executable
 * as a separate process.
 */
#include "app/App.h"

#include <functional>

#include "TestEnv.h"
#include "sim/Simulator.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

using namespace kavex;
using platform::Event;
using platform::Kind;
using platform::Panels;

namespace {

// One row of the control table below: where the control lives, what it is called and what widget
// it must be.
struct Named {
    // A pointer to member, because the table is a constant while the panel handles have values
    // only once a Panels object is filled. The test applies it to its own Panels with .* to get
    // the handle.
    int Panels::*panel;
    const char* name;
    Kind kind;
};

// Every control the panels must hold, with the kind of widget the program relies on.
const Named kControls[] = {
    {&Panels::MAINP, "HeaderBand", Kind::Decoration},
    {&Panels::MAINP, "LogoPicture", Kind::Picture},
    {&Panels::MAINP, "SelectRAM", Kind::Toggle},
    {&Panels::MAINP, "SelectEEPROM", Kind::Toggle},
    {&Panels::MAINP, "SelectFILE", Kind::Toggle},
    {&Panels::MAINP, "ButtonSend", Kind::Button},
    {&Panels::MAINP, "ButtonGet", Kind::Button},
    {&Panels::MAINP, "ButtonConnect", Kind::Button},
    {&Panels::MAINP, "ButtonPara", Kind::Button},
    {&Panels::MAINP, "ButtonTeachTable", Kind::Button},
    {&Panels::MAINP, "ButtonCalibrate", Kind::Button},
    {&Panels::MAINP, "ButtonRecorder", Kind::Button},
    {&Panels::MAINP, "ButtonMonitor", Kind::Button},
    {&Panels::PARAP, "SlidePower", Kind::Slider},
    {&Panels::PARAP, "EditPmode", Kind::Ring},
    {&Panels::PARAP, "EditAverage", Kind::Numeric},
    {&Panels::PARAP, "Evalmode", Kind::Ring},
    {&Panels::PARAP, "EditHold", Kind::Numeric},
    {&Panels::PARAP, "EditIntlim", Kind::Numeric},
    {&Panels::PARAP, "EditMaxNo", Kind::Numeric},
    {&Panels::PARAP, "EditDigitalOutmode", Kind::Ring},
    {&Panels::PARAP, "EditTrigger", Kind::Ring},
    {&Panels::PARAP, "ExternTeach", Kind::Toggle},
    {&Panels::PARAP, "AnaOutBeg", Kind::Numeric},
    {&Panels::PARAP, "AnaOutEnd", Kind::Numeric},
    {&Panels::PARAP, "EditBias", Kind::Ring},
    {&Panels::PARAP, "EditStTrsh", Kind::Numeric},
    {&Panels::PARAP, "ProfileBeg", Kind::Numeric},
    {&Panels::PARAP, "ProfileEnd", Kind::Numeric},
    {&Panels::PARAP, "DispNotSent", Kind::Picture},
    {&Panels::TTP, "TeachTable", Kind::Table},
    {&Panels::TTP, "EditNo", Kind::Numeric},
    {&Panels::TTP, "RadioInc", Kind::Toggle},
    {&Panels::TTP, "ButtonTeachDataTo", Kind::Button},
    {&Panels::TTP, "ButtonResetTable", Kind::Button},
    {&Panels::TTP, "DispTableNotSent", Kind::Picture},
    {&Panels::DATAP, "DispStatus", Kind::String},
    {&Panels::DATAP, "DispComPort", Kind::Numeric},
    {&Panels::DATAP, "DispIpAddress", Kind::String},
    {&Panels::DATAP, "DispChRef", Kind::Numeric},
    {&Panels::DATAP, "DispChDir", Kind::Numeric},
    {&Panels::DATAP, "DispChDif", Kind::Numeric},
    {&Panels::DATAP, "BarChRef", Kind::Bar},
    {&Panels::DATAP, "BarChDir", Kind::Bar},
    {&Panels::DATAP, "BarChDif", Kind::Bar},
    {&Panels::DATAP, "DispNorm", Kind::Numeric},
    {&Panels::DATAP, "DispINT", Kind::Numeric},
    {&Panels::DATAP, "DispGF", Kind::Numeric},
    {&Panels::DATAP, "DispPP", Kind::Numeric},
    {&Panels::DATAP, "DispVec", Kind::Numeric},
    {&Panels::DATAP, "DispTemp", Kind::Numeric},
    {&Panels::DATAP, "LedTrig", Kind::Led},
    {&Panels::DATAP, "LedRunning", Kind::Led},
    {&Panels::DATAP, "DispRunning", Kind::String},
    {&Panels::MONITORP, "LedRunning", Kind::Led},
    {&Panels::MONITORP, "DispRunning", Kind::String},
    {&Panels::INTERFACEP, "DispLinkCause", Kind::String},
    {&Panels::DATAP, "SelectSource", Kind::Ring},
    {&Panels::DATAP, "GraphRaw1", Kind::Chart},
    {&Panels::DATAP, "GraphNorm", Kind::Chart},
    {&Panels::DATAP, "GraphInt", Kind::Chart},
    {&Panels::DATAP, "GraphGF", Kind::Chart},
    {&Panels::DATAP, "GraphProfile", Kind::Chart},
    {&Panels::DATAP, "ButtonGo", Kind::Button},
    {&Panels::DATAP, "ButtonStop", Kind::Button},
    {&Panels::DATAP, "ButtonProfile", Kind::Button},
    {&Panels::INTERFACEP, "EditCommunicationProtocol", Kind::Ring},
    {&Panels::INTERFACEP, "EditSelectComPort", Kind::Numeric},
    {&Panels::INTERFACEP, "EditSelectBaudrate", Kind::Ring},
    {&Panels::INTERFACEP, "StringIpAdress", Kind::String},
    {&Panels::INTERFACEP, "StringPortNumber", Kind::String},
    {&Panels::INTERFACEP, "ButtonTryToConnect", Kind::Button},
    {&Panels::INTERFACEP, "ButtonAccept", Kind::Button},
    {&Panels::INTERFACEP, "ButtonChangeBaudrate", Kind::Button},
    {&Panels::INTERFACEP, "EditID", Kind::String},
    {&Panels::INTERFACEP, "DispInterfaceStatus", Kind::String},
    {&Panels::RECP, "DispRecFile", Kind::String},
    {&Panels::RECP, "ButtonSelRecFile", Kind::Button},
    {&Panels::RECP, "EditSelectDataRec", Kind::Ring},
    {&Panels::RECP, "EditInterval", Kind::Numeric},
    {&Panels::RECP, "EditRecVal", Kind::Numeric},
    {&Panels::RECP, "DispRecordTime", Kind::Decoration},
    {&Panels::RECP, "DispRecordTimeDays", Kind::Numeric},
    {&Panels::RECP, "DispRecordTimeHours", Kind::Numeric},
    {&Panels::RECP, "DispRecordTimeMinutes", Kind::Numeric},
    {&Panels::RECP, "DispRecordTimeSeconds", Kind::Numeric},
    {&Panels::RECP, "DispRecordedValues", Kind::Numeric},
    {&Panels::RECP, "DispRemaining", Kind::Numeric},
    {&Panels::RECP, "DispRecordCounter", Kind::Numeric},
    {&Panels::RECP, "ButtonStartRecord", Kind::Button},
    {&Panels::RECP, "ButtonStopRecord", Kind::Button},
    {&Panels::RECP, "ButtonManualRecord", Kind::Button},
    {&Panels::RECP, "ButtonStartTrigRec", Kind::Button},
    {&Panels::RECP, "ButtonStopTrigRec", Kind::Button},
    {&Panels::RECP, "ButtonShowGraph", Kind::Button},
    {&Panels::RECP, "DispSensorId", Kind::String},
    {&Panels::GRAPHP, "GraphRecChRef", Kind::Chart},
    {&Panels::GRAPHP, "GraphRecChDir", Kind::Chart},
    {&Panels::GRAPHP, "GraphRecChDif", Kind::Chart},
    {&Panels::GRAPHP, "GraphRecNorm", Kind::Chart},
    {&Panels::GRAPHP, "GraphRecInt", Kind::Chart},
    {&Panels::GRAPHP, "GraphRecGF", Kind::Chart},
    {&Panels::GRAPHP, "GraphRecTemp", Kind::Chart},
    {&Panels::GRAPHP, "DispRecChRef", Kind::Numeric},
    {&Panels::GRAPHP, "DispRecChDir", Kind::Numeric},
    {&Panels::GRAPHP, "DispRecChDif", Kind::Numeric},
    {&Panels::GRAPHP, "DispRecNorm", Kind::Numeric},
    {&Panels::GRAPHP, "DispRecInt", Kind::Numeric},
    {&Panels::GRAPHP, "DispRecGF", Kind::Numeric},
    {&Panels::GRAPHP, "DispRecTemp", Kind::Numeric},
    {&Panels::GRAPHP, "EditSignal", Kind::Ring},
    {&Panels::GRAPHP, "ButtonGpClose", Kind::Button},
    {&Panels::CALIBP1, "ButtonStartCalib", Kind::Button},
    {&Panels::CALIBP1, "SlideRefPower", Kind::Slider},
    {&Panels::CALIBP1, "ButtonCalibToOtherSystem", Kind::Button},
    {&Panels::CALIBP2, "GridMeasuredValues", Kind::Table},
    {&Panels::CALIBP2, "DispGfRaw", Kind::Numeric},
    {&Panels::CALIBP2, "ButtonAssignCal2", Kind::Button},
    {&Panels::CALIBP2, "ButtonResetCalibTable", Kind::Button},
    {&Panels::CALIBP2, "ButtonSaveTableToFile", Kind::Button},
    {&Panels::CALIBP2, "ButtonGetTableFromFile", Kind::Button},
    {&Panels::CALIBP2, "ButtonSaveTableToEE", Kind::Button},
    {&Panels::CALIBP2, "ButtonGetTableFromEE", Kind::Button},
    {&Panels::CALIBP2, "ButtonCalcCalibData", Kind::Button},
    {&Panels::CALIBP3, "GraphCalibBuf", Kind::Chart},
    {&Panels::CALIBP3, "ButtonSendCalibData", Kind::Button},
    {&Panels::GFPANEL, "DispGFBig", Kind::Numeric},
    {&Panels::GFPANEL, "DispSensorId", Kind::String},
    {&Panels::VECPANEL, "DispVecBig", Kind::Numeric},
    {&Panels::VECPANEL, "DispSensorId", Kind::String},
    {&Panels::ScaleAxisPanel, "EditXAxisMin", Kind::Numeric},
    {&Panels::ScaleAxisPanel, "EditXAxisMax", Kind::Numeric},
    {&Panels::ScaleAxisPanel, "EditYAxisMin", Kind::Numeric},
    {&Panels::ScaleAxisPanel, "EditYAxisMax", Kind::Numeric},
    {&Panels::ScaleAxisPanel, "ButtonScaleReset", Kind::Button},
    {&Panels::ScaleAxisPanel, "ButtonCloseScaleAxis", Kind::Button},
    {&Panels::MONITORP, "EditTrendValues", Kind::Numeric},
    {&Panels::MONITORP, "GraphMonitor", Kind::Chart},
    {&Panels::MONITORP, "DispGfMonitor", Kind::Numeric},
    {&Panels::MONITORP, "DispPpMonitor", Kind::Numeric},
    {&Panels::MONITORP, "DispGfTrend", Kind::Numeric},
    {&Panels::MONITORP, "DispStdDev", Kind::Numeric},
    {&Panels::MONITORP, "DispBad", Kind::Numeric},
    {&Panels::MONITORP, "ButtonStartMonitor", Kind::Button},
    {&Panels::MONITORP, "ButtonStopMonitor", Kind::Button},
    {&Panels::MONITORP, "ButtonMonitorReset", Kind::Button},
    {&Panels::MONITORP, "ButtonMonitorGfBig", Kind::Button},
    {&Panels::MONITORP, "ButtonMonitorVecBig", Kind::Button},
    {&Panels::MONITORP, "DispSensorId", Kind::String},
    {&Panels::PASSWORDP, "StringEnterPW", Kind::String},
};

// Holds what an App needs around it but leaves building the App to each test, so that a test can
// first write settings files or change the Config.
struct AppFixture : ::testing::Test {
    QTemporaryDir dir;
    platform::ManualClock clock;
    platform::ScriptedResponder responder;
    // Declared last, so it is destroyed first. The Config hands the App plain pointers to clock
    // and responder, and its files lie in dir, so those three members have to outlive it.
    std::unique_ptr<app::App> app;

    // The Qt application has to exist before a test creates widgets. A temporary directory that
    // could not be made stops the test here, before paths are built from it.
    void SetUp() override {
        test::ensureApplication();
        ASSERT_TRUE(dir.isValid());
    }
    // Gives the common set-up, which tests copy and adjust before they pass it on. The clock and
    // responder are handed over by address, so what a test does to the fixture's objects reaches
    // the App. Only the missing-resource test passes another resource path.
    app::Config config(const QString& resource = test::resourcePath()) {
        app::Config c;
        c.programDir = dir.path();
        c.resourceFile = resource;
        c.clock = &clock;
        c.responder = &responder;
        // Off by default, so that start() returns without trying a sensor. Tests about the link
        // turn it on after they have written the connection settings.
        c.connectAtStart = false;
        return c;
    }
    // Writes the connection settings into the program directory and has to run before start(). The
    // file is closed, and so flushed, when f goes out of scope. The ASSERT leaves only this
    // helper: the calling test carries on after a failure here, though it is reported as failed.
    void writeComSettings(const QString& lines) {
        QFile f(dir.path() + "/ComSettings.cfg");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(lines.toLatin1());
    }
    // Needs a built App, as ctrl() does: both go through app->ui().
    QString text(int panel, const char* name) { return app->ui().text(ctrl(panel, name)); }
    // A name alone does not identify a control. LedRunning, for example, is on both DATAP and
    // MONITORP, so the lookup takes the panel as well.
    int ctrl(int panel, const char* name) { return app->ui().control(panel, name); }
};

// Looks at the top-level widgets of the whole process, not only those of the current App. A window
// that another test left open would therefore count too.
bool anyWindowVisible() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isVisible())
            return true;
    }
    return false;
}

} // namespace

// Checks the panel resource by itself, with no App started. The checks in the loop are EXPECTs, so
// a single run names every control that is missing or of the wrong kind.
TEST(PanelResource, HoldsEveryControlWithItsKind) {
    test::PanelEnv env;
    ASSERT_TRUE(env.loaded);
    for (const Named& n : kControls) {
        // The lookup passes the expected kind along with the name, and a handle above 0 means that
        // the control was found. The name is printed because the line number is the same for each
        // row.
        EXPECT_GT(env.ui.control(env.panels.*n.panel, n.name, n.kind), 0) << n.name;
    }
    // The failed lookups also leave messages, which say more than a handle of 0. Each one is added
    // as a failure of its own.
    for (const QString& e : env.ui.resolveErrors())
        ADD_FAILURE() << e.toStdString();
}

// Pins the state after a start with no connection attempt: which panels show, where they sit, and
// the values held before a sensor has sent anything.
TEST_F(AppFixture, StartShowsTheMainWindowWithParametersAndLiveData) {
    app = std::make_unique<app::App>(config());
    ASSERT_EQ(app->start(), 0);
    const Panels& p = app->panels();
    platform::Ui& ui = app->ui();
    // By now start() has looked up the controls it works with, so a name that the program uses but
    // the table above lacks can turn up here.
    for (const QString& e : ui.resolveErrors())
        ADD_FAILURE() << "a control the program uses: " << e.toStdString();

    EXPECT_EQ(ui.panelTitle(p.MAINP).toStdString(), "KAVEX-Rudaz V4.8");
    EXPECT_TRUE(ui.panelVisible(p.MAINP));
    EXPECT_TRUE(ui.panelVisible(p.PARAP));
    EXPECT_TRUE(ui.panelVisible(p.DATAP));
    for (int hidden : {p.TTP, p.INTERFACEP, p.RECP, p.GRAPHP, p.CALIBP1, p.CALIBP2, p.CALIBP3,
                       p.GFPANEL, p.VECPANEL, p.ScaleAxisPanel, p.MONITORP, p.PASSWORDP})
        EXPECT_FALSE(ui.panelVisible(hidden));
    // The two greys differ: the parameter button is the darker one while PARAP is on show, and the
    // connection button the lighter one while INTERFACEP is hidden.
    EXPECT_EQ(ui.buttonColor(ctrl(p.MAINP, "ButtonPara")), 0xC0C0C0u);
    EXPECT_EQ(ui.buttonColor(ctrl(p.MAINP, "ButtonConnect")), 0xE0E0E0u);
    // These panels share one top left corner, so whichever is shown takes the same place in the
    // main window. The position is checked on hidden panels too, since they must already be in
    // place when they are opened.
    for (int work : {p.PARAP, p.TTP, p.INTERFACEP, p.RECP, p.CALIBP1, p.CALIBP2}) {
        EXPECT_EQ(ui.panelTop(work), 119);
        EXPECT_EQ(ui.panelLeft(work), 8);
    }
    // The second shared place, further right, used by the live data, the recorded graphs and the
    // calibration chart.
    for (int data : {p.DATAP, p.GRAPHP, p.CALIBP3}) {
        EXPECT_EQ(ui.panelTop(data), 63);
        EXPECT_EQ(ui.panelLeft(data), 288);
    }

    link::Link& l = app->link();
    // Nothing has been exchanged yet, so these are the values the link starts out with and not
    // ones reported by a sensor.
    EXPECT_EQ(l.ParameterWordCount, 140);
    EXPECT_EQ(l.FrameWordCount, 18);
    EXPECT_EQ(l.SyncWord, 0x0055);
    EXPECT_EQ(l.RunFlag, 0);
    EXPECT_EQ(app->TeachVectorCount, 31);
    EXPECT_EQ(app->MaxVecDirect, 5);
    EXPECT_EQ(app->params().TransferTarget, 1);
    // The three paths below must follow programDir. As it is the temporary directory here, a path
    // taken from anywhere else would show up as a difference.
    EXPECT_EQ(ui.text(ctrl(p.RECP, "DispRecFile")), dir.path() + "/RecordFile.dat");
    EXPECT_EQ(app->ComSettingsPath, dir.path() + "/ComSettings.cfg");
    EXPECT_EQ(app->IpHistoryPath, dir.path() + "/IPComboBox.cfg");
    // Before any measurement the charts show their fixed scales.
    const std::pair<const char*, double> scales[] = {{"GraphNorm", 1000.0},
                                                     {"GraphInt", 4096.0},
                                                     {"GraphGF", 200.0},
                                                     {"GraphRaw1", 4096.0},
                                                     {"GraphProfile", 200.0}};
    // The chart name goes into the message because five charts pass through the same two checks.
    for (auto [chart, top] : scales) {
        EXPECT_EQ(ui.yLower(ctrl(p.DATAP, chart)), 0.0) << chart;
        EXPECT_EQ(ui.yUpper(ctrl(p.DATAP, chart)), top) << chart;
    }
    EXPECT_EQ(ui.yUpper(ctrl(p.MONITORP, "GraphMonitor")), 200.0);

    // The cast gives null if the control is some other kind of widget. The ASSERT after it ends
    // the test before pw is used.
    auto* pw = qobject_cast<QLineEdit*>(ui.controlWidget(ctrl(p.PASSWORDP, "StringEnterPW")));
    ASSERT_NE(pw, nullptr);
    EXPECT_EQ(pw->echoMode(), QLineEdit::Password);
    EXPECT_EQ(pw->maxLength(), 20);
}

// A refused connection is not a failed start: start() still returns 0, and the operator lands on
// the connection panel with the means to try again.
TEST_F(AppFixture, WithoutASensorTheStartEndsInTheTimeoutStateAndStaysUsable) {
    // TCP to a port where nothing listens: the connect is refused at once.
    QTcpServer probe;
    // Port 0 lets the system pick a free port.
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    // Read before close(), because a server that has stopped listening reports port 0.
    const quint16 port = probe.serverPort();
    probe.close();
    // Five lines, each ended by CR LF. The fourth is the address and the fifth the port; with port
    // 50000, for example, the last line reads 50000.
    writeComSettings(QStringLiteral("1\r\n1\r\n1\r\n127.0.0.1\r\n%1\r\n").arg(port));
    app::Config c = config();
    c.connectAtStart = true;
    app = std::make_unique<app::App>(c);
    ASSERT_EQ(app->start(), 0);
    const Panels& p = app->panels();
    EXPECT_EQ(text(p.DATAP, "DispStatus").toStdString(), "TIMEOUT");
    EXPECT_EQ(text(p.INTERFACEP, "DispInterfaceStatus").toStdString(), "TIMEOUT");
    // The connection panel takes the place that PARAP has after a start without a connection
    // attempt.
    EXPECT_TRUE(app->ui().panelVisible(p.INTERFACEP));
    EXPECT_FALSE(app->ui().panelVisible(p.PARAP));
    EXPECT_EQ(app->link().TcpConnected, 0);
    // Beside TIMEOUT the connection panel says what happened and what to check.
    EXPECT_EQ(text(p.INTERFACEP, "DispLinkCause"),
              QStringLiteral("Connection refused by 127.0.0.1:%1. Is the sensor or the simulator "
                             "running? Is the port number right?")
                  .arg(port));
    // With no connection there is nothing to accept, so this button stays dimmed while the one for
    // a new attempt does not.
    EXPECT_TRUE(app->ui().dimmed(ctrl(p.INTERFACEP, "ButtonAccept")));
    // The busy lock is released: the operator can try again.
    EXPECT_FALSE(app->ui().dimmed(ctrl(p.INTERFACEP, "ButtonTryToConnect")));
    EXPECT_FALSE(app->ui().dimmed(ctrl(p.DATAP, "ButtonGo")));
}

// The counterpart of the refused connection: the same settings file, but with a simulator
// listening on the port it names.
TEST_F(AppFixture, StartAgainstTheSimulatorShowsItsStatusText) {
    sim::Simulator sensor;
    // The simulator must be listening before start(), which makes its connection attempt while it
    // runs. Port 0 again means any free port, and tcpPort() tells which one it became.
    ASSERT_TRUE(sensor.listenTcp(QHostAddress::LocalHost, 0));
    writeComSettings(QStringLiteral("1\r\n1\r\n1\r\n127.0.0.1\r\n%1\r\n").arg(sensor.tcpPort()));
    platform::SteadyClock realTime; // a real peer answers in real time
    app::Config c = config();
    c.clock = &realTime;
    c.connectAtStart = true;
    app = std::make_unique<app::App>(c);
    ASSERT_EQ(app->start(), 0);
    const Panels& p = app->panels();
    const QString status = text(p.DATAP, "DispStatus");
    // Only the beginning is compared, so the rest of the simulator's text may change without
    // breaking the test.
    EXPECT_TRUE(status.startsWith("KAVEX SIMULATOR")) << status.toStdString();
    // Both panels must show the same text, whatever it is in full.
    EXPECT_EQ(text(p.INTERFACEP, "DispInterfaceStatus"), status);
    EXPECT_EQ(app->link().TcpConnected, 1);
    // Accepting and changing the baud rate become available once the sensor has answered; after
    // the timeout ACCEPT was dimmed.
    EXPECT_FALSE(app->ui().dimmed(ctrl(p.INTERFACEP, "ButtonAccept")));
    EXPECT_FALSE(app->ui().dimmed(ctrl(p.INTERFACEP, "ButtonChangeBaudrate")));
    EXPECT_TRUE(app->ui().panelVisible(p.PARAP));
}

// The texts a line edit of one name showed each time it was drawn.
struct DrawnTexts : QObject {
    // Inside the initialiser's parentheses, name means the parameter, which hides the member of
    // the same name.
    explicit DrawnTexts(const char* name) : name(QString::fromLatin1(name)) {}
    // Installed on the application object, this filter sees an event before the widget it is meant
    // for does. It picks out paint events by object name and notes the text the line edit holds at
    // that moment, which is the text about to be drawn.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && watched->objectName() == name) {
            if (auto* edit = qobject_cast<QLineEdit*>(watched))
                texts << edit->text();
        }
        // False passes the event on. Returning true would swallow it, and with a paint event the
        // widget would not be drawn.
        return false;
    }
    QString name;
    // One entry for each paint, in order, so a text that is drawn twice appears twice.
    QStringList texts;
};

// The start draws its window once before the connect, already dimmed and saying "TRY", rather
// than a whole drawing for the busy look and a second one for "TRY".
TEST_F(AppFixture, StartDrawsTheWindowOnceAndWithTryBeforeConnecting) {
    sim::Simulator sensor;
    ASSERT_TRUE(sensor.listenTcp(QHostAddress::LocalHost, 0));
    writeComSettings(QStringLiteral("1\r\n1\r\n1\r\n127.0.0.1\r\n%1\r\n").arg(sensor.tcpPort()));
    platform::SteadyClock realTime; // a real peer answers in real time
    app::Config c = config();
    c.clock = &realTime;
    c.connectAtStart = true;
    DrawnTexts status("DispStatus");
    // Installed before the App exists, so that not even the first paint of the window is missed.
    QCoreApplication::instance()->installEventFilter(&status);
    app = std::make_unique<app::App>(c);
    // The result is kept and checked only after the filter is gone, so that paints after the start
    // do not add to the list.
    const int started = app->start();
    QCoreApplication::instance()->removeEventFilter(&status);
    ASSERT_EQ(started, 0);
    // first() must not be called on an empty list, so this has to stop the test if nothing was
    // painted.
    ASSERT_FALSE(status.texts.isEmpty());
    // The first paint decides: had the window been drawn once before the text was set, the list
    // would begin with something other than TRY. On failure the whole sequence is printed, joined
    // by bars.
    EXPECT_EQ(status.texts.first(), QStringLiteral("TRY")) << status.texts.join('|').toStdString();
    EXPECT_TRUE(text(app->panels().DATAP, "DispStatus").startsWith("KAVEX SIMULATOR"));
}

// GO, the monitor and a recording light the indicator beside GO/STOP (and on the monitor) and
// name themselves while they run; it goes out when they end.
TEST_F(AppFixture, RunningOperationIsShownWhileItRuns) {
    sim::Simulator sensor;
    ASSERT_TRUE(sensor.listenTcp(QHostAddress::LocalHost, 0));
    writeComSettings(QStringLiteral("1\r\n1\r\n1\r\n127.0.0.1\r\n%1\r\n").arg(sensor.tcpPort()));
    platform::SteadyClock realTime;
    app::Config c = config();
    c.clock = &realTime;
    c.connectAtStart = true;
    app = std::make_unique<app::App>(c);
    ASSERT_EQ(app->start(), 0);
    const Panels& p = app->panels();
    platform::Ui& ui = app->ui();
    // Index 0 is the data panel and index 1 the monitor panel, here and in texts. The lists lit
    // and named are filled in the same order.
    const int leds[2] = {ctrl(p.DATAP, "LedRunning"), ctrl(p.MONITORP, "LedRunning")};
    const int texts[2] = {ctrl(p.DATAP, "DispRunning"), ctrl(p.MONITORP, "DispRunning")};
    // Each row has the button that starts an operation, the one that ends it and the text shown
    // meanwhile.
    const struct {
        int start, stop;
        const char* name;
    } runs[] = {
        {ctrl(p.DATAP, "ButtonGo"), ctrl(p.DATAP, "ButtonStop"), "GO: MEASURING"},
        {ctrl(p.MONITORP, "ButtonStartMonitor"), ctrl(p.MONITORP, "ButtonStopMonitor"),
         "MONITOR RUNNING"},
        {ctrl(p.RECP, "ButtonStartRecord"), ctrl(p.RECP, "ButtonStopRecord"), "RECORDING"},
    };
    for (const auto& r : runs) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(ui.value(leds[0]), 0.0);
        std::vector<double> lit;
        std::vector<QString> named;
        // Looked at once the loop runs (the busy lock pumps events before it starts).
        int pumps = 0;
        // Takes its sample from inside the running operation. While RunFlag is still 0 it queues
        // itself again; once the flag is set it reads both panels and presses stop. It is a
        // std::function so that the body can refer to itself by name.
        std::function<void()> look = [&] {
            // The count puts an end to the waiting. Tries 1 to 9999 queue another look, and try
            // 10000 falls through, so an operation that never starts gives wrong samples and a
            // failed test instead of an endless wait.
            if (app->link().RunFlag == 0 && ++pumps < 10000) {
                ui.queueAction(look);
                return;
            }
            for (int i = 0; i < 2; ++i) {
                lit.push_back(ui.value(leds[i]));
                named.push_back(ui.text(texts[i]));
            }
            // Pressed from within the queued action, because the test itself is still waiting
            // inside the press of the start button.
            ui.fire(r.stop, Event::Commit);
        };
        // Has to be queued before the start button is pressed: that press comes back only when the
        // operation has ended, so a look queued after it would find nothing running.
        ui.queueAction(look);
        ui.fire(r.start, Event::Commit);
        // Comparing whole vectors also proves that the sample was taken exactly once: no look
        // gives an empty vector, and two would give four entries.
        EXPECT_EQ(lit, (std::vector<double>{1.0, 1.0}));
        EXPECT_EQ(named, (std::vector<QString>{r.name, r.name}));
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(ui.value(leds[i]), 0.0);
            EXPECT_EQ(ui.text(texts[i]), "");
        }
    }
}

// Without panels there is nothing to show, so start() reports -1 and must not leave a half-built
// window behind.
TEST_F(AppFixture, WithoutThePanelResourceTheStartFailsAndShowsNothing) {
    app = std::make_unique<app::App>(config(dir.path() + "/missing.rcc"));
    EXPECT_EQ(app->start(), -1);
    EXPECT_FALSE(anyWindowVisible());
}

TEST_F(AppFixture, ClosingTheMainWindowEndsTheLoopAndARunningMeasurement) {
    app = std::make_unique<app::App>(config());
    ASSERT_EQ(app->start(), 0);
    // Set by hand, so no sensor is needed. The close has to clear it, since a measuring loop that
    // kept running would hold the program open.
    app->link().RunFlag = 1;
    app->ui().firePanel(app->panels().MAINP, Event::Close);
    EXPECT_EQ(app->link().RunFlag, 0);
    // The loop is entered only after the close event. It must still come back with 0 and not wait
    // for a second close.
    EXPECT_EQ(app->exec(), 0);
    EXPECT_FALSE(anyWindowVisible());
}

TEST_F(AppFixture, FunctionKeysReachTheirButtons) {
    app = std::make_unique<app::App>(config());
    ASSERT_EQ(app->start(), 0);
    const Panels& p = app->panels();
    platform::Ui& ui = app->ui();
    struct Case {
        int panel;
        const char* button;
        const char* key;
    };
    // First the assignment is compared as text, button by button, without pressing a key.
    for (const Case c : {Case{p.MAINP, "ButtonSend", "F9"}, Case{p.MAINP, "ButtonGet", "F10"},
                         Case{p.DATAP, "ButtonGo", "F11"}, Case{p.DATAP, "ButtonStop", "F12"}})
        EXPECT_EQ(ui.shortcutKey(ctrl(c.panel, c.button)).toStdString(), c.key);

    // F12 operates STOP through the real key path.
    QWidget* main = ui.panelWidget(p.MAINP);
    // Qt delivers a shortcut only to the active window, so the key press has to wait until
    // activation has really happened.
    main->activateWindow();
    QApplication::setActiveWindow(main);
    ASSERT_TRUE(QTest::qWaitForWindowActive(main));
    // Set by hand, so that its fall back to 0 shows that the key reached STOP.
    app->link().RunFlag = 1;
    QTest::keyClick(main, Qt::Key_F12);
    // A shortcut animates the button press before the click lands.
    QTRY_COMPARE_WITH_TIMEOUT(app->link().RunFlag, std::int16_t(0), 2000);
    EXPECT_EQ(app->link().RunFlag, 0);
}

// Tests the real executable, since the exit code that the system sees cannot be observed from
// inside this process.
TEST(Program, ExitsWithMinusOneWhenThePanelResourceIsMissing) {
    test::ensureApplication();
    QTemporaryDir dir;
    const QString exe = dir.path() + "/kavex";
    // The program is copied alone into an empty directory, which is what makes its panel resource
    // missing.
    ASSERT_TRUE(QFile::copy(QCoreApplication::applicationDirPath() + "/kavex", exe));
    // Adds the right to execute to whatever permissions the copy has.
    QFile::setPermissions(exe, QFile::permissions(exe) | QFileDevice::ExeOwner);
    QProcess proc;
    // Starts from the current environment, so that the child still finds its libraries, and
    // changes only the platform plugin. Offscreen lets it run without a display.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    proc.setProcessEnvironment(env);
    proc.start(exe, {});
    // False means that the program did not start or did not end within 20 seconds.
    ASSERT_TRUE(proc.waitForFinished(20000));
    // Checked along with the code because an exit code has a meaning only if the process ended by
    // itself and did not crash.
    EXPECT_EQ(proc.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(proc.exitCode(), 255); // -1 as a process exit status
}
