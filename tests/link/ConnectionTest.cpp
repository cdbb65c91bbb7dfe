// The connection panel: settings files, address history, opening the link, the connect
// sequence and the baud-rate change, on the real panels against the simulator, a bare
// pseudo-terminal or nothing at all.
#include "LinkPeers.h"
#include "TestEnv.h"

#include "Simulator.h"
#include "link/Connection.h"
#include "link/Link.h"
#include "link/LinkDisplays.h"
#include "platform/io/SerialPort.h"
#include "platform/io/TcpClient.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

using kavex::link::Connection;
using kavex::link::Link;
using kavex::platform::Clock;
using kavex::platform::Event;
using kavex::test::PanelEnv;

// Gives an empty array when the file cannot be opened, so a missing file and an empty one look
// alike here. Tests that must tell them apart ask QFile::exists instead.
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// ASSERT_TRUE needs a function returning void and leaves only this helper: the failure is
// recorded, but the calling test runs on without the file.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// One address record as the history file holds it: 100 bytes, zero-filled, and a line end.
QByteArray record(const QByteArray& text, const char* lineEnd = "\r\n") {
    // Cutting to 100 first keeps the fill count below from going negative. "a3" gets 98 zeros and,
    // with CR LF, makes 102 bytes; with a bare LF a record is 101. A text of 100 bytes or more
    // fills the field and leaves no closing zero.
    QByteArray r = text.left(100);
    r.append(QByteArray(100 - r.size(), '\0'));
    return r + lineEnd;
}

// Panels, link and connection over one program directory, on a clock of the test's choice.
struct ConnEnv {
    // Does the program's own wiring in small: the link's displays go onto the panels, the
    // connection attaches to them, and its callbacks are bound so that a fired Commit reaches it.
    // The outward hooks are replaced by recorders below. A null clock leaves the choice to
    // PanelEnv.
    ConnEnv(const QString& dir, Clock* clock = nullptr)
        : env(clock), serial(dir), link(env.pump, serial, tcp),
          conn(env.ui, link, serial, tcp, dir) {
        kavex::link::showOnPanels(link, env.ui, env.panels);
        conn.attach(env.panels);
        conn.bindCallbacks(env.callbacks);
        link.ShowConnectionPanel = [this] { ++connectionPanelShown; };
        // Only counts the request and sets AckFlag itself, so no parameter frames follow the
        // connect sequence in these tests.
        conn.GetParameters = [this] {
            ++getParameters;
            link.AckFlag = 1;
        };
        // Keeps every lock and unlock in order, so a test can see that a connect releases what it
        // took: {1, 0}.
        conn.BusyLock = [this](int on) { busy.push_back(on); };
        conn.ShowChildPanel = [this](int c, int from) { shown.push_back({c, from}); };
        const int ip = env.panels.INTERFACEP;
        protocol = env.ctrl(ip, "EditCommunicationProtocol");
        comPort = env.ctrl(ip, "EditSelectComPort");
        baud = env.ctrl(ip, "EditSelectBaudrate");
        address = env.ctrl(ip, "StringIpAdress");
        portText = env.ctrl(ip, "StringPortNumber");
        accept = env.ctrl(ip, "ButtonAccept");
        changeBaud = env.ctrl(ip, "ButtonChangeBaudrate");
        tryConnect = env.ctrl(ip, "ButtonTryToConnect");
        interfaceStatus = env.ctrl(ip, "DispInterfaceStatus");
        cause = env.ctrl(ip, "DispLinkCause");
        status = env.ctrl(env.panels.DATAP, "DispStatus");
    }
    // The body runs while all members still exist, so an open conversation can be ended through
    // tcp before link and conn are destroyed.
    ~ConnEnv() {
        if (link.TcpConnected)
            tcp.disconnect(link.TcpHandle);
    }

    // Fills in the controls and fires no Commit itself. The test decides when the values are taken
    // up, by firing a control or calling conn.
    void setTcp(const QString& host, quint16 port) {
        env.ui.setValue(protocol, 1);
        env.ui.setText(address, host);
        env.ui.setText(portText, QString::number(port));
    }
    // The baud argument is a selection, not a rate: in the simulator test 1 gives 19200 and 4
    // gives 115200.
    void setSerial(int port, int baudSelection) {
        env.ui.setValue(protocol, 0);
        env.ui.setValue(comPort, port);
        env.ui.setValue(baud, baudSelection);
    }
    // The address list from top to bottom, which is newest first and also the order of the records
    // in the file.
    std::vector<QString> history() {
        std::vector<QString> v;
        for (int i = 0; i < env.ui.listCount(address); ++i)
            v.push_back(env.ui.listItem(address, i));
        return v;
    }
    // The status is displayed twice, on the data panel and on the connection panel, and the two
    // must agree. A text on only one of them counts as a failure.
    bool bothShow(const QString& text) {
        return env.ui.text(status) == text && env.ui.text(interfaceStatus) == text;
    }

    // The order of these members matters. Link is built from env, serial and tcp, and conn from
    // link as well, so each must be declared after what it uses. Destruction runs backwards and
    // takes conn and link away first.
    PanelEnv env;
    kavex::platform::SerialPort serial;
    kavex::platform::TcpClient tcp;
    Link link;
    Connection conn;
    int connectionPanelShown = 0;
    int getParameters = 0;
    std::vector<int> busy;
    std::vector<std::pair<int, int>> shown;
    int protocol, comPort, baud, address, portText, accept, changeBaud, tryConnect, interfaceStatus,
        status, cause;
    QString causeText() const { return env.ui.text(cause); }
};

class ConnectionTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use e and its
    // panels without checking them again.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        e = std::make_unique<ConnEnv>(dir.path());
        ASSERT_TRUE(e->env.loaded);
    }
    QString path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }

    // A directory of its own for each test, so no settings or history file carries over. Declared
    // before e, it is removed only after e has gone.
    QTemporaryDir dir;
    std::unique_ptr<ConnEnv> e;
};

// ---- settings file -----------------------------------------------------------------------

TEST_F(ConnectionTest, ComSettingsRoundTripWithCrLfLines) {
    // The port and baud selections are set although TCP is chosen: the file holds the values of
    // both kinds of link, in the order protocol, serial port, baud selection, address, TCP port.
    e->setTcp("sensor-7.plant", 10001);
    e->env.ui.setValue(e->comPort, 3);
    e->env.ui.setValue(e->baud, 1);
    e->conn.SaveComSettings();
    EXPECT_EQ(readFile(path("ComSettings.cfg")), "1\r\n3\r\n1\r\nsensor-7.plant\r\n10001\r\n");

    // A second environment over the same directory plays the next program start. Nothing but the
    // file connects the two, so its values must have been read from there, into the fields as well
    // as the controls.
    ConnEnv fresh(dir.path());
    fresh.conn.LoadComSettings();
    EXPECT_EQ(fresh.link.LinkProtocol, 1);
    EXPECT_EQ(fresh.link.ComPort, 3);
    EXPECT_EQ(fresh.conn.BaudSelection, 1);
    EXPECT_EQ(fresh.conn.IpAddress, "sensor-7.plant");
    EXPECT_EQ(fresh.conn.PortNumberText, "10001");
    EXPECT_EQ(fresh.env.ui.intValue(fresh.protocol), 1);
    EXPECT_EQ(fresh.env.ui.intValue(fresh.comPort), 3);
    EXPECT_EQ(fresh.env.ui.text(fresh.address), "sensor-7.plant");
    EXPECT_EQ(fresh.env.ui.text(fresh.portText), "10001");
}

TEST_F(ConnectionTest, WithoutSettingsFileTheDefaultsHoldAndControlsStay) {
    // The 9 is neither the default nor stored anywhere. After loading, the link has port 1 while
    // the control still shows 9: a missing file resets the fields but leaves the panel alone.
    e->env.ui.setValue(e->comPort, 9);
    e->link.LinkProtocol = 1;
    e->conn.LoadComSettings();
    EXPECT_EQ(e->link.LinkProtocol, 0);
    EXPECT_EQ(e->link.ComPort, 1);
    EXPECT_EQ(e->conn.BaudSelection, 1);
    EXPECT_EQ(e->env.ui.intValue(e->comPort), 9);
}

// The bytes of a settings file and what loading them must give. The numbers are the values after
// range checking, not those written in the file.
struct SettingsCase {
    std::string name;
    QByteArray file;
    int protocol, port, baud;
    QString address, portText;
};

// GoogleTest finds this overload by the argument's type and prints the case name in its messages
// instead of a dump of the object's bytes.
void PrintTo(const SettingsCase& c, std::ostream* os) {
    *os << c.name;
}

class DamagedSettings : public ConnectionTest,
                        public ::testing::WithParamInterface<SettingsCase> {};

TEST_P(DamagedSettings, GiveReadableEntriesOrDefaults) {
    const SettingsCase& c = GetParam();
    writeFile(path("ComSettings.cfg"), c.file);
    e->conn.LoadComSettings();
    EXPECT_EQ(e->link.LinkProtocol, c.protocol);
    EXPECT_EQ(e->link.ComPort, c.port);
    EXPECT_EQ(e->conn.BaudSelection, c.baud);
    EXPECT_EQ(e->conn.IpAddress, c.address);
    EXPECT_EQ(e->conn.PortNumberText, c.portText);
    // The limits hold for the controls too, not just for the fields behind them.
    EXPECT_LE(e->env.ui.text(e->address).size(), Connection::kIpAddressMax);
    EXPECT_LE(e->env.ui.text(e->portText).size(), Connection::kPortTextMax);
}

// Repeatable noise, the same on every run. As 73 is odd, i * 73 + 11 modulo 256 takes all 256 byte
// values in every 256 steps (11, 84, 157, ...), so the 3000 bytes contain zeros, line ends and
// digits many times over.
QByteArray garbage() {
    QByteArray g;
    for (int i = 0; i < 3000; ++i)
        g.append(static_cast<char>((i * 73 + 11) % 256));
    return g;
}

// A missing line and an unreadable one differ. After two lines the baud selection falls back to 1,
// but "z" reads as 0, which is a valid selection and stays. For the serial port 0 is out of range,
// so "y" ends as 1. Values out of range become the default, not the nearest limit: 999 gives port
// 1. In the overlong case the "1" behind 150 blanks is not reached, and the address and port texts
// are cut to 255 and 31 characters without disturbing the lines after them.
const SettingsCase kSettingsCases[] = {
    {"LfLineEnds", "1\n4\n2\nhost\n502\n", 1, 4, 2, "host", "502"},
    {"LeadingBlanksAndTrailingText", "  1 tcp\n\t12abc\n 3\nhost\n502\n", 1, 12, 3, "host", "502"},
    {"TruncatedAfterTwoLines", "1\r\n5\r\n", 1, 5, 1, "", ""},
    {"Empty", "", 0, 1, 1, "", ""},
    {"NoNumbers", "x\r\ny\r\nz\r\n", 0, 1, 0, "", ""},
    {"OutOfRange", "7\r\n999\r\n-1\r\nh\r\n1\r\n", 0, 1, 1, "h", "1"},
    {"OverlongLines",
     QByteArray(150, ' ') + "1\r\n" + QByteArray(400, '2') + "\r\n1\r\n" + QByteArray(1000, 'a') +
         "\r\n" + QByteArray(500, '9') + "\r\n",
     0, 1, 1, QString(255, 'a'), QString(31, '9')},
};

// The case name becomes part of the test name, so it must be unique in its table and consist of
// letters and digits only.
INSTANTIATE_TEST_SUITE_P(Files, DamagedSettings, ::testing::ValuesIn(kSettingsCases),
                         [](const auto& info) { return info.param.name; });

// The garbage case only has to stay within the settings' ranges.
TEST_F(ConnectionTest, GarbageSettingsStayInRange) {
    writeFile(path("ComSettings.cfg"), garbage());
    e->conn.LoadComSettings();
    EXPECT_LE(e->link.LinkProtocol, 1);
    EXPECT_GE(e->link.ComPort, 1);
    EXPECT_LE(e->link.ComPort, kavex::platform::SerialPort::kMaxPort);
    EXPECT_LE(e->conn.BaudSelection, 4);
    EXPECT_LE(e->conn.IpAddress.size(), Connection::kIpAddressMax);
    EXPECT_LE(e->conn.PortNumberText.size(), Connection::kPortTextMax);
}

TEST_F(ConnectionTest, SettingsThatCannotBeWrittenAreReported) {
    // The directory is never created, so writing fails whatever rights the test runs with; a
    // write-protected directory would not stop a privileged user.
    ConnEnv nowhere(dir.filePath("missing/dir"));
    nowhere.conn.SaveComSettings();
    EXPECT_EQ(nowhere.env.ui.text(nowhere.interfaceStatus), "ComSettings.cfg not saved!");
    nowhere.env.ui.setText(nowhere.address, "a");
    nowhere.conn.SaveIpHistory();
    EXPECT_EQ(nowhere.env.ui.text(nowhere.interfaceStatus), "IPComboBox.cfg not saved!");
}

// ---- address history ---------------------------------------------------------------------

TEST_F(ConnectionTest, EleventhAddressDropsTheOldest) {
    for (int i = 0; i < 11; ++i) {
        e->env.ui.setText(e->address, QStringLiteral("10.0.0.%1").arg(i));
        e->env.ui.fire(e->address, Event::Commit);
    }
    const auto h = e->history();
    ASSERT_EQ(h.size(), 10u);
    EXPECT_EQ(h.front(), "10.0.0.10");
    EXPECT_EQ(h.back(), "10.0.0.1");
    const QByteArray file = readFile(path("IPComboBox.cfg"));
    // Ten records of 100 bytes plus CR LF make 1020 bytes, and the tenth starts at 9 * 102 = 918.
    ASSERT_EQ(file.size(), 1020);
    EXPECT_EQ(file.left(102), record("10.0.0.10"));
    EXPECT_EQ(file.mid(918), record("10.0.0.1"));
    // Committing an address also takes ACCEPT away, since the new address has not been tried yet.
    EXPECT_TRUE(e->env.ui.dimmed(e->accept));
}

TEST_F(ConnectionTest, CommittedExistingAddressMovesToTheTop) {
    QByteArray file;
    for (const char* a : {"a0", "a1", "a2", "a3", "a4"})
        file += record(a);
    writeFile(path("IPComboBox.cfg"), file);
    e->conn.LoadIpHistory();
    // The text is put in without a Commit and the save is called directly, so SaveIpHistory has to
    // take the address from the control. "a3" leaves its fourth place instead of appearing twice,
    // and the others keep their order.
    e->env.ui.setText(e->address, "a3");
    e->conn.SaveIpHistory();
    EXPECT_EQ(e->history(), (std::vector<QString>{"a3", "a0", "a1", "a2", "a4"}));
    EXPECT_EQ(readFile(path("IPComboBox.cfg")).left(102), record("a3"));
}

// The bytes of a history file and the list expected from them, top entry first.
struct HistoryCase {
    std::string name;
    QByteArray file;
    std::vector<QString> entries;
};

void PrintTo(const HistoryCase& c, std::ostream* os) {
    *os << c.name;
}

class HistoryFile : public ConnectionTest, public ::testing::WithParamInterface<HistoryCase> {};

TEST_P(HistoryFile, YieldsTheReadableEntries) {
    writeFile(path("IPComboBox.cfg"), GetParam().file);
    e->conn.LoadIpHistory();
    EXPECT_EQ(e->history(), GetParam().entries);
}

// Must produce the same names as tenHosts, host0 to host9, since the two are compared as file and
// expected list.
QByteArray tenRecords() {
    QByteArray f;
    for (int i = 0; i < 10; ++i)
        f += record(QByteArray("host") + QByteArray::number(i));
    return f;
}

std::vector<QString> tenHosts() {
    std::vector<QString> v;
    for (int i = 0; i < 10; ++i)
        v.push_back(QStringLiteral("host%1").arg(i));
    return v;
}

// The reader accepts either line end and a field filled to the last byte without a zero. It skips
// empty records and drops a fragment shorter than a record. It stops at ten entries; with the
// newest first, what follows would be the oldest. A line of 5000 characters gives one entry of
// 100, not a series of entries cut from the same line.
const HistoryCase kHistoryCases[] = {
    {"TenCrLfRecords", tenRecords(), tenHosts()},
    {"LfRecords", record("x", "\n") + record("y", "\n"), {"x", "y"}},
    {"FullFieldWithoutZero", record(QByteArray(100, 'h')), {QString(100, 'h')}},
    {"ShorterThanARecord", QByteArray("abc\r\n"), {}},
    {"EmptyRecordSkipped", record("") + record("z"), {"z"}},
    {"MoreThanTenRecords", tenRecords() + record("late1") + record("late2"), tenHosts()},
    {"OneLongLine", QByteArray(5000, 'q'), {QString(100, 'q')}},
};

INSTANTIATE_TEST_SUITE_P(Files, HistoryFile, ::testing::ValuesIn(kHistoryCases),
                         [](const auto& info) { return info.param.name; });

// ---- panel rules -------------------------------------------------------------------------

TEST_F(ConnectionTest, ProtocolSelectsTheVisibleControls) {
    const int tcpOnly[] = {e->address, e->portText};
    const int serialOnly[] = {e->comPort, e->baud, e->changeBaud};
    e->env.ui.setValue(e->protocol, 1);
    // ACCEPT is enabled first, so finding it dimmed afterwards can only come from the Commit.
    e->env.ui.setDimmed(e->accept, false);
    e->env.ui.fire(e->protocol, Event::Commit);
    for (int c : tcpOnly)
        EXPECT_TRUE(e->env.ui.visible(c));
    for (int c : serialOnly)
        EXPECT_FALSE(e->env.ui.visible(c));
    EXPECT_TRUE(e->env.ui.dimmed(e->accept));
    EXPECT_TRUE(e->env.ui.dimmed(e->changeBaud));
    e->env.ui.setValue(e->protocol, 0);
    // This half calls the visibility rule directly, without a Commit, so it covers what is shown
    // and hidden but not the dimming.
    e->conn.ApplyProtocolVisibility();
    for (int c : tcpOnly)
        EXPECT_FALSE(e->env.ui.visible(c));
    for (int c : serialOnly)
        EXPECT_TRUE(e->env.ui.visible(c));
}

// ACCEPT has to wait because the new rate is untried. The change button must stay usable, as it is
// what sends the selected rate to the sensor.
TEST_F(ConnectionTest, BaudSelectionDimsOnlyAccept) {
    e->env.ui.setDimmed(e->accept, false);
    e->env.ui.setDimmed(e->changeBaud, false);
    e->env.ui.fire(e->baud, Event::Commit);
    EXPECT_TRUE(e->env.ui.dimmed(e->accept));
    EXPECT_FALSE(e->env.ui.dimmed(e->changeBaud));
}

TEST_F(ConnectionTest, AcceptSavesAndShowsTheParameterPanel) {
    e->setSerial(4, 3);
    e->env.ui.fire(e->accept, Event::Commit);
    // Nine bytes are the first three lines, each one digit and CR LF. The address and port lines
    // behind them do not matter for a serial link.
    EXPECT_EQ(readFile(path("ComSettings.cfg")).left(9), "0\r\n4\r\n3\r\n");
    EXPECT_EQ(e->shown, (std::vector<std::pair<int, int>>{{2, 0}}));
}

// Edits of the address field, operated through Qt's real key and mouse events in an active
// window: however the edit ends, ACCEPT waits for a TRY and the address is in the history.
struct AddressEdit {
    std::string name;
    // Gets the real widgets and must leave the field in the way the case is named after. The
    // checks that follow are the same for every case.
    std::function<void(QComboBox*, QPushButton* accept)> edit;
    QString expected; // the address the panel ends with
};

void PrintTo(const AddressEdit& c, std::ostream* os) {
    *os << c.name;
}

class AddressEdits : public ConnectionTest, public ::testing::WithParamInterface<AddressEdit> {};

TEST_P(AddressEdits, MakeAcceptWaitForATry) {
    PanelEnv& env = e->env;
    e->setTcp("10.0.0.1", 10001);
    // Entries put straight into the list fire nothing, so no history file exists before the edit.
    // The record found later must have been written because of it.
    e->env.ui.listInsert(e->address, 0, "10.0.0.1");
    e->env.ui.listInsert(e->address, 1, "10.0.0.2");
    e->conn.LoadComSettings(); // no file: nothing changes, what the panel shows is the start
    env.ui.displayPanel(env.panels.MAINP);
    env.ui.displayPanel(env.panels.INTERFACEP);
    QWidget* main = env.ui.panelWidget(env.panels.MAINP);
    main->activateWindow();
    // Keyboard focus, and with it the signals for leaving a field, works only in an active window.
    // Without waiting for activation the Tab and click cases would depend on timing.
    QApplication::setActiveWindow(main);
    ASSERT_TRUE(QTest::qWaitForWindowActive(main));
    auto* combo = qobject_cast<QComboBox*>(env.ui.controlWidget(e->address));
    auto* accept = qobject_cast<QPushButton*>(env.ui.controlWidget(e->accept));
    ASSERT_TRUE(combo && combo->lineEdit() && accept);
    env.ui.setDimmed(e->accept, false); // as after a successful TRY

    combo->lineEdit()->setFocus();
    GetParam().edit(combo, accept);
    // Delivers whatever the edit left in the event queue before the result is judged.
    QApplication::processEvents();

    EXPECT_TRUE(env.ui.dimmed(e->accept));
    ASSERT_GE(e->history().size(), 1u);
    EXPECT_EQ(e->history().front(), GetParam().expected);
    EXPECT_EQ(readFile(path("IPComboBox.cfg")).left(102), record(GetParam().expected.toLatin1()));
    // A click on the dimmed ACCEPT saves nothing and stays on the panel.
    QTest::mouseClick(accept, Qt::LeftButton);
    QApplication::processEvents();
    // No step before this writes the settings file, loading included, so its existence would mean
    // that the click got through.
    EXPECT_FALSE(QFile::exists(path("ComSettings.cfg")));
    EXPECT_TRUE(e->shown.empty());
}

const AddressEdit kAddressEdits[] = {
    {"TypedAndEnter",
     [](QComboBox* c, QPushButton*) {
         QTest::keyClicks(c->lineEdit(), "7");
         QTest::keyClick(c->lineEdit(), Qt::Key_Return);
     },
     "10.0.0.17"},
    {"TypedThenLeftWithTab",
     [](QComboBox* c, QPushButton*) {
         QTest::keyClicks(c->lineEdit(), "7");
         QTest::keyClick(c->lineEdit(), Qt::Key_Tab);
     },
     "10.0.0.17"},
    // The click that takes the focus away lands on a button the edit has just dimmed.
    {"TypedThenAcceptClicked",
     [](QComboBox* c, QPushButton* accept) {
         QTest::keyClicks(c->lineEdit(), "7");
         QTest::mouseClick(accept, Qt::LeftButton);
     },
     "10.0.0.17"},
    {"ChosenFromTheHistory",
     [](QComboBox* c, QPushButton*) { QTest::keyClick(c->lineEdit(), Qt::Key_Down); }, "10.0.0.2"},
};

INSTANTIATE_TEST_SUITE_P(Panel, AddressEdits, ::testing::ValuesIn(kAddressEdits),
                         [](const auto& info) { return info.param.name; });

TEST_F(ConnectionTest, AcceptWithAnEditNobodyReportedSavesNothing) {
    // Typed, and ACCEPT operated without the field losing its focus (a key, a script).
    e->setTcp("10.0.0.1", 10001);
    e->conn.LoadComSettings();
    // Enabled by hand to set up the awkward state: ACCEPT is available, yet the address differs
    // from the one taken over by LoadComSettings.
    e->env.ui.setDimmed(e->accept, false);
    auto* combo = qobject_cast<QComboBox*>(e->env.ui.controlWidget(e->address));
    ASSERT_TRUE(combo && combo->lineEdit());
    QTest::keyClicks(combo->lineEdit(), "9");
    e->env.ui.fire(e->accept, Event::Commit);
    EXPECT_FALSE(QFile::exists(path("ComSettings.cfg")));
    EXPECT_TRUE(e->shown.empty());
    EXPECT_TRUE(e->env.ui.dimmed(e->accept));
    EXPECT_EQ(e->history().front(), "10.0.0.19");
}

TEST_F(ConnectionTest, SettingsThatCannotBeSavedKeepThePanelOpenAndSaySo) {
    // Unlike SettingsThatCannotBeWrittenAreReported, which calls the save functions, this goes
    // through the controls. The operator then gets a popup, and ACCEPT does not lead on to the
    // next panel.
    ConnEnv nowhere(dir.filePath("missing/dir"));
    nowhere.env.ui.fire(nowhere.accept, Event::Commit);
    EXPECT_TRUE(nowhere.shown.empty());
    ASSERT_EQ(nowhere.env.responder.popups.size(), 1u);
    EXPECT_EQ(nowhere.env.responder.popups[0].title, "ATTENTION!");
    // The popup names the file and the reason.
    const QString missing = dir.filePath("missing/dir");
    // The reason at the end is the system's own text for a missing directory, so the comparison
    // expects untranslated system messages.
    EXPECT_EQ(nowhere.env.responder.popups[0].text,
              "ComSettings.cfg not saved!\n" + missing +
                  "/ComSettings.cfg \ncreating a new file beside it failed: No such file or "
                  "directory");

    // Committing an address saves the history, which fails in the same directory and adds a second
    // popup.
    nowhere.env.ui.setText(nowhere.address, "10.1.1.1");
    nowhere.env.ui.fire(nowhere.address, Event::Commit);
    ASSERT_EQ(nowhere.env.responder.popups.size(), 2u);
    EXPECT_EQ(nowhere.env.responder.popups[1].text,
              "IPComboBox.cfg not saved!\n" + missing +
                  "/IPComboBox.cfg \ncreating a new file beside it failed: No such file or "
                  "directory");
}

TEST_F(ConnectionTest, SensorIdReachesTheFourDisplays) {
    const int id = e->env.ctrl(e->env.panels.INTERFACEP, "EditID");
    e->env.ui.setText(id, "Line 3 / gloss");
    e->env.ui.fire(id, Event::Commit);
    const auto& p = e->env.panels;
    for (int panel : {p.GFPANEL, p.VECPANEL, p.RECP, p.MONITORP})
        EXPECT_EQ(e->env.ui.text(e->env.ctrl(panel, "DispSensorId")), "Line 3 / gloss");
}

// ---- connecting --------------------------------------------------------------------------

struct OpenCase {
    std::string name;
    int port;
    const char* config; // SerialPorts.cfg, or nullptr
    int result;
    const char* text;
};

void PrintTo(const OpenCase& c, std::ostream* os) {
    *os << c.name;
}

class SerialOpen : public ConnectionTest, public ::testing::WithParamInterface<OpenCase> {};

// Calls OpenComPort alone, so the text of the failure itself stays in both status fields. A whole
// connect attempt ends on TIMEOUT instead, as the refused TCP connect below shows.
TEST_P(SerialOpen, FailureShowsItsTextThenTimeout) {
    const OpenCase& c = GetParam();
    // Written after the serial port object was built over this directory, so the map has to be
    // read when the port is opened, not at construction.
    if (c.config)
        writeFile(path("SerialPorts.cfg"), c.config);
    e->link.ComPort = static_cast<std::uint16_t>(c.port);
    e->conn.OpenComPort();
    EXPECT_EQ(e->conn.OpenResult, c.result);
    EXPECT_EQ(e->conn.ErrorText, c.text);
    EXPECT_TRUE(e->bothShow(c.text));
}

// Numbers out of range are refused with -2. A mapped device that does not exist gives -6, while
// /dev/null exists but is no terminal and gives -7.
const OpenCase kOpenCases[] = {
    {"NumberZero", 0, nullptr, -2, "Invalid port number"},
    {"NumberTooHigh", 300, nullptr, -2, "Invalid port number"},
    {"MappedDeviceMissing", 5, "5 /dev/kavex-no-such-tty\n", -6, "No serial port found"},
    {"NotASerialDevice", 5, "5 /dev/null\n", -7, "Cannot open port"},
};

INSTANTIATE_TEST_SUITE_P(Ports, SerialOpen, ::testing::ValuesIn(kOpenCases),
                         [](const auto& info) { return info.param.name; });

TEST_F(ConnectionTest, RefusedTcpConnectEndsInTimeout) {
    quint16 closedPort = 0;
    {
        // Listening on port 0 makes the system pick a free port. The probe closes at the end of
        // the block, after which nobody listens there and a connect is refused at once.
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        closedPort = probe.serverPort();
    }
    e->setTcp("127.0.0.1", closedPort);
    QString duringTry;
    // fire returns only when the attempt is over and the text has already changed to TIMEOUT. The
    // queued action runs while the attempt is in progress and catches the text in between.
    e->env.ui.queueAction([&] { duringTry = e->env.ui.text(e->interfaceStatus); });
    e->env.ui.fire(e->tryConnect, Event::Commit);
    EXPECT_EQ(duringTry, "TRY");
    EXPECT_EQ(e->conn.OpenResult, -4);
    EXPECT_EQ(e->conn.ErrorText, "FailedToConnect");
    EXPECT_EQ(e->link.TcpConnected, 0);
    EXPECT_EQ(e->history(), std::vector<QString>{"127.0.0.1"}); // a tried address is kept
    EXPECT_TRUE(e->bothShow("TIMEOUT"));
    // Beside TIMEOUT the panel says what happened and what to check.
    EXPECT_EQ(e->causeText(), QStringLiteral("Connection refused by 127.0.0.1:%1. Is the sensor "
                                             "or the simulator running? Is the port number right?")
                                  .arg(closedPort));
    // A failed attempt brings up the connection panel once, asks for no parameters and still
    // releases the busy lock.
    EXPECT_EQ(e->connectionPanelShown, 1);
    EXPECT_EQ(e->getParameters, 0);
    EXPECT_EQ(e->busy, (std::vector<int>{1, 0}));
}

// A loopback listener whose accept queue is full: the system drops every further handshake, so
// a connect to it neither succeeds nor fails.
class HangingListener {
public:
    HangingListener() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listener_, 0);
        // The port was left at 0, so bind chose one. getsockname writes it back into a, which the
        // fillers connect to and port() reports.
        socklen_t len = sizeof a;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        // Never accepted: these fill the queue.
        for (int& f : fillers_) {
            // Non-blocking, because a filler whose handshake is dropped would otherwise hold up
            // the constructor itself.
            f = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(f, reinterpret_cast<sockaddr*>(&a), sizeof a);
        }
    }
    ~HangingListener() {
        for (int f : fillers_)
            ::close(f);
        ::close(listener_);
    }
    quint16 port() const { return port_; }

private:
    int listener_ = -1;
    int fillers_[2] = {-1, -1};
    quint16 port_ = 0;
};

TEST(TcpConnect, ServerThatNeverAnswersKeepsThePanelsAliveUntilTheTimeLimit) {
    QTemporaryDir dir;
    // Declared before c, which receives a pointer to it, so the clock outlives its user.
    kavex::platform::ScaledClock fiftyTimes(50.0); // the 5 s limit passes in 0.1 s
    kavex::platform::SteadyClock wall;
    ConnEnv c(dir.path(), &fiftyTimes);
    ASSERT_TRUE(c.env.loaded);
    HangingListener hang;
    c.setTcp("127.0.0.1", hang.port());

    // The window's own timers run while the connect waits, and it shows that it is trying.
    int ticks = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        // A tick counts only while the wait cursor and TRY are both visible. Ticks before or after
        // the attempt would prove nothing about the wait.
        if (c.env.ui.waitCursor() && c.bothShow("TRY"))
            ++ticks;
    });
    // At one tick every 5 ms, a wait of 0.1 s has room for about 20. Asking for 5 leaves a margin
    // for a busy machine.
    tick.start(5);
    const double w0 = wall.now();
    const double t0 = fiftyTimes.now();
    c.env.ui.fire(c.tryConnect, Event::Commit);
    const double took = wall.now() - w0;

    EXPECT_FALSE(c.env.ui.waitCursor());
    EXPECT_GE(ticks, 5) << "the event loop stood still for " << took << " s";
    // Measured in real time: the wait must end by the program's limit on the scaled clock, long
    // before the system would give up the handshake on its own.
    EXPECT_LT(took, 2.0);
    EXPECT_GT(fiftyTimes.now() - t0, 5.0);
    EXPECT_EQ(c.conn.OpenResult, -11);
    // The blank at the end belongs to the text.
    EXPECT_EQ(c.conn.ErrorText, "TimeOutError ");
    EXPECT_EQ(c.link.TcpConnected, 0);
    EXPECT_TRUE(c.bothShow("TIMEOUT"));
    EXPECT_TRUE(c.causeText().startsWith(
        QStringLiteral("No connection to 127.0.0.1:%1 within 5 s.").arg(hang.port())))
        << c.causeText().toStdString();
}

TEST_F(ConnectionTest, PortTextThatIsNoPortIsAnInvalidParameter) {
    e->setTcp("127.0.0.1", 0);
    // Set as text because setTcp takes a 16-bit port, which cannot hold 99999. TcpPort must keep
    // the number whole; cut to 16 bits it would be 34463, a valid port, and the error would go
    // unnoticed.
    e->env.ui.setText(e->portText, "99999");
    e->conn.ConnectSensor();
    EXPECT_EQ(e->conn.TcpPort, 99999);
    EXPECT_EQ(e->conn.OpenResult, -9);
    EXPECT_EQ(e->conn.ErrorText, "InvalidParameter");
    EXPECT_TRUE(e->bothShow("TIMEOUT"));
}

TEST_F(ConnectionTest, SilentSerialSensorEndsInTimeoutWithoutParameters) {
    kavex::test::PtyPeer pty(6);
    ASSERT_TRUE(pty.ok());
    // Uses the directory of the pseudo-terminal peer instead of the fixture's, so that port 6
    // leads to that peer.
    ConnEnv c(pty.programDir());
    c.setSerial(6, 0);
    c.env.ui.setDimmed(c.accept, true);
    const double start = c.env.clock.now();
    c.conn.ConnectSensor();
    // Opening succeeds, as a port opens whether or not anyone answers on it. The silence shows
    // only in the exchange that follows.
    EXPECT_EQ(c.conn.OpenResult, 0);
    EXPECT_TRUE(c.serial.isOpen());
    EXPECT_TRUE(c.bothShow("TIMEOUT"));
    EXPECT_EQ(c.causeText(), "No answer within 3 s. Check the cable and the baud rate; is the "
                             "sensor powered? Then press TRY TO CONNECT.");
    EXPECT_EQ(c.getParameters, 0);
    EXPECT_TRUE(c.env.ui.dimmed(c.accept));
    // 0.1 s pause, then just over 3 s for the status text.
    EXPECT_GT(c.env.clock.now() - start, 3.1);
    EXPECT_LT(c.env.clock.now() - start, 3.2);
    // Two frames of 36 bytes. The fourth byte holds the command: 0x32 is 50, which stops the
    // stream, and the second frame, from offset 36, carries 7 for the status text. The lengths are
    // given explicitly because the literals contain zeros.
    const QByteArray sent = pty.receive(72);
    ASSERT_EQ(sent.size(), 72);
    EXPECT_EQ(sent.left(6), QByteArray("\x00\x55\x00\x32\x00\x00", 6));
    EXPECT_EQ(sent.mid(36, 4), QByteArray("\x00\x55\x00\x07", 4));
}

// A peer that takes the connection and never answers: the status read gives up after 5 s and
// the panel says so; a peer that goes away says that instead.
TEST_F(ConnectionTest, SilentAndVanishingTcpPeersAreNamedBesideTimeout) {
    kavex::test::TcpPeer peer;
    e->setTcp("127.0.0.1", peer.port());
    e->conn.ConnectSensor();
    // The open result stays 0 here, so the cause must come from the missing answer and not from
    // the connect.
    EXPECT_EQ(e->conn.OpenResult, 0);
    EXPECT_TRUE(e->bothShow("TIMEOUT"));
    EXPECT_EQ(e->causeText(),
              QStringLiteral("No answer within 5 s. Is the sensor powered, and is it the sensor "
                             "at 127.0.0.1:%1? Then press TRY TO CONNECT.")
                  .arg(peer.port()));

    // An exchange after the peer closed the conversation.
    peer.close();
    // The close is noticed only while events are processed. The loop allows up to 50 rounds of
    // 0.01 s and stops as soon as the link has seen it.
    for (int i = 0; i < 50 && e->link.TcpConnected != 0; ++i)
        e->env.ui.waitEvents(0.01);
    ASSERT_EQ(e->link.TcpConnected, 0);
    // The exchange has no conversation left to run over. EnterTimeoutState is called here by hand
    // and must now name the closed connection rather than repeat the earlier silence.
    e->link.BuildFrame(5, 0, 0, 0);
    e->link.ExchangeDataFrame();
    e->link.EnterTimeoutState();
    EXPECT_TRUE(e->bothShow("TIMEOUT"));
    EXPECT_TRUE(e->causeText().startsWith(
        QStringLiteral("The connection to 127.0.0.1:%1 was closed.").arg(peer.port())))
        << e->causeText().toStdString();
}

// Every cause, from the last open or connect and what the failed exchange left.
TEST_F(ConnectionTest, TimeoutCauseNamesWhatHappenedAndTheNextStep) {
    // An open result other than 0 decides the cause alone. With 0, the missing bytes of the
    // 36-byte answer decide: 36 means nothing came, 20 means 36 - 20 = 16 arrived, and 0 means the
    // answer was complete but did not fit. Serial port 3 has no map entry here and stands for
    // /dev/ttyS2, one lower in the device name.
    const struct {
        int protocol, openResult, missing;
        const char* begins;
    } cases[] = {
        {1, -4, 36,
         "Connection refused by sensor.local:10001. Is the sensor or the simulator "
         "running? Is the port number right?"},
        {1, -2, 36, "Host \"sensor.local\" not found. Check the server name or IP address."},
        {1, -11, 36, "No connection to sensor.local:10001 within 5 s."},
        {1, -9, 36, "Server name or port number is not valid."},
        {1, -13, 36, "Connection to sensor.local:10001 failed (GeneralIOErr)."},
        {0, -2, 36, "Serial port number 3 is not valid"},
        {0, -6, 36, "Serial port 3 not found (/dev/ttyS2). Is the adapter plugged in?"},
        {0, -7, 36, "Serial port 3 cannot be opened (/dev/ttyS2)"},
        {1, 0, 36, "No answer within 3 s. Is the sensor powered"},
        {1, 0, 20, "Incomplete answer within 3 s (16 of 36 bytes)."},
        {1, 0, 0, "The sensor's answer did not fit the request."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.begins);
        // The state is set by hand as an open and an exchange would leave it; no peer is running.
        e->link.LinkProtocol = static_cast<std::uint16_t>(c.protocol);
        e->link.ComPort = 3;
        e->link.TcpConnected = 1;
        e->link.TcpHandle = 7;
        e->link.BytesMissing = c.missing;
        e->conn.IpAddress = "sensor.local";
        e->conn.TcpPort = 10001;
        e->conn.OpenResult = static_cast<std::int16_t>(c.openResult);
        // The error text is derived from the result as in a real attempt, since a cause may quote
        // it, as the -13 row does with GeneralIOErr.
        e->conn.ErrorText = c.protocol == 1 ? Connection::tcpErrorText(c.openResult)
                                            : Connection::serialErrorText(c.openResult);
        e->link.EnterTimeoutState();
        EXPECT_TRUE(e->bothShow("TIMEOUT"));
        EXPECT_TRUE(e->causeText().startsWith(QString::fromLatin1(c.begins)))
            << e->causeText().toStdString();
    }
}

// ---- against the simulator ---------------------------------------------------------------

class SimulatorConnection : public ::testing::Test {
protected:
    // Runs on real time, unscaled, with the simulator in the same process. The simulator listens
    // nowhere yet; each test opens the kind of link it needs.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        e = std::make_unique<ConnEnv>(dir.path(), &steady);
        ASSERT_TRUE(e->env.loaded);
        sim = std::make_unique<kavex::sim::Simulator>();
        // Notes the commands in the order the simulator handled them, which lets the tests check
        // the sequence from the sensor's side.
        QObject::connect(sim.get(), &kavex::sim::Simulator::frameHandled,
                         [this](int, int command) { commands.push_back(command); });
    }
    // Cut to 36 characters, the length of one answer, since the panels can show no more than the
    // answer carried.
    QString statusText() const {
        return QString::fromLatin1(kavex::sim::SensorModel::statusText()).left(36);
    }

    kavex::platform::SteadyClock steady;
    QTemporaryDir dir;
    std::unique_ptr<ConnEnv> e;
    std::unique_ptr<kavex::sim::Simulator> sim;
    std::vector<int> commands;
};

TEST_F(SimulatorConnection, TcpConnectReadsTheStatusAfterStoppingTheStream) {
    ASSERT_TRUE(sim->listenTcp(QHostAddress::LocalHost, 0));
    e->setTcp("127.0.0.1", sim->tcpPort());
    // Both buttons are dimmed beforehand, so finding them enabled shows that the successful
    // connect did it.
    e->env.ui.setDimmed(e->accept, true);
    e->env.ui.setDimmed(e->changeBaud, true);
    e->env.ui.fire(e->tryConnect, Event::Commit);
    // Checked fatally because the next lines index the list. Only the first two commands are
    // fixed: 50 must come before 7, or stream data could arrive in place of the status text.
    ASSERT_GE(commands.size(), 2u);
    EXPECT_EQ(commands[0], 50);
    EXPECT_EQ(commands[1], 7);
    EXPECT_EQ(e->link.TcpConnected, 1);
    // An empty expected text would match empty status fields and make the next check worthless.
    EXPECT_FALSE(statusText().isEmpty());
    EXPECT_TRUE(e->bothShow(statusText()));
    EXPECT_EQ(e->getParameters, 1);
    EXPECT_FALSE(e->env.ui.dimmed(e->accept));
    EXPECT_FALSE(e->env.ui.dimmed(e->changeBaud));
    EXPECT_EQ(e->connectionPanelShown, 0);
    const int dispIp = e->env.ctrl(e->env.panels.DATAP, "DispIpAddress");
    EXPECT_EQ(e->env.ui.text(dispIp), "127.0.0.1");
    EXPECT_TRUE(e->env.ui.visible(dispIp));

    // Connecting again replaces the conversation without a "closed" message.
    e->conn.ConnectSensor();
    EXPECT_EQ(e->link.TcpConnected, 1);
    EXPECT_TRUE(e->env.responder.popups.empty());
    EXPECT_TRUE(e->bothShow(statusText()));
}

TEST_F(SimulatorConnection, BaudRateChangeOverThePseudoTerminal) {
    const QString linkPath = dir.filePath("sensor-tty");
    ASSERT_TRUE(sim->openPty(linkPath)) << sim->lastError().toStdString();
    // The map sends port 2 to the pseudo-terminal's path, so the connection opens it like any
    // serial port.
    writeFile(dir.filePath("SerialPorts.cfg"), QByteArray("2 ") + linkPath.toLocal8Bit() + "\n");
    e->setSerial(2, 1);
    e->conn.ConnectSensor();
    ASSERT_TRUE(e->bothShow(statusText()));
    ASSERT_EQ(sim->baudRate(), 19200);

    e->env.ui.setValue(e->baud, 4);
    // Forgets the commands of the first connect, so that index 0 is the first one caused by the
    // change.
    commands.clear();
    e->env.ui.fire(e->changeBaud, Event::Commit);
    EXPECT_EQ(sim->baudRate(), 115200);
    ASSERT_GE(commands.size(), 3u);
    // The change command 190 goes out first. Then the connect sequence, 50 and 7, runs again, and
    // its status text shows that both ends now agree on 115200.
    EXPECT_EQ(commands[0], 190);
    EXPECT_EQ(commands[1], 50);
    EXPECT_EQ(commands[2], 7);
    EXPECT_EQ(e->conn.BaudSelection, 4);
    EXPECT_TRUE(e->bothShow(statusText()));
    ASSERT_EQ(e->env.responder.popups.size(), 1u);
    EXPECT_EQ(e->env.responder.popups[0].title, "INFO!");
    EXPECT_EQ(e->env.responder.popups[0].text,
              "Success! \n\nConfirme new Baudrate \nwith EEPROM and SEND.");
}

} // namespace

namespace {

// User and system time of the whole process, all threads included. Only the difference between two
// calls is of use.
double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

TEST(VanishedSerialDevice, CostsNoProcessorAndTryConnectsOnceItIsBack) {
    QTemporaryDir dir;
    const QString linkPath = dir.filePath("sensor-tty");
    // The map names a path that does not exist yet. It stays valid when the device disappears and
    // returns, because the path remains the same.
    writeFile(dir.filePath("SerialPorts.cfg"), QByteArray("2 ") + linkPath.toLocal8Bit() + "\n");
    kavex::platform::ScaledClock twentyTimes(20.0); // the 3 s answer time in 0.15 s
    kavex::platform::SteadyClock wall;
    ConnEnv c(dir.path(), &twentyTimes);
    ASSERT_TRUE(c.env.loaded);
    const QString status = QString::fromLatin1(kavex::sim::SensorModel::statusText()).left(36);

    // Held by pointer so that the device can be taken away and brought back while the connection
    // lives on.
    auto sim = std::make_unique<kavex::sim::Simulator>();
    ASSERT_TRUE(sim->openPty(linkPath)) << sim->lastError().toStdString();
    c.setSerial(2, 1);
    c.env.ui.fire(c.tryConnect, Event::Commit);
    ASSERT_TRUE(c.bothShow(status));

    // The device goes away in the middle of the run (its far side closes); the next
    // exchange fails.
    sim.reset();
    // Puts the link in the state of a run with command 5 under way, so that the loss strikes
    // during measurement and not during a connect.
    c.link.RunFlag = 1;
    c.link.CurrentCommand = 5;
    c.link.BuildFrame(5, 0, 0, 0);
    c.link.ExchangeDataFrame();
    // Makes sure that the exchange really failed; otherwise the TIMEOUT below would only show that
    // the state was entered by hand.
    ASSERT_NE(c.link.BytesMissing, 0);
    c.link.EnterTimeoutState();
    EXPECT_TRUE(c.bothShow("TIMEOUT"));
    EXPECT_EQ(c.causeText(), QStringLiteral("Serial device %1 (port 2) is gone. Plug it in again. "
                                            "Then press TRY TO CONNECT.")
                                 .arg(linkPath));

    // Idle in the TIMEOUT state, the program processes events as it would in its main loop.
    const double c0 = cpuSeconds();
    const double w0 = wall.now();
    // waitEvents counts on the scaled clock, so 0.05 * 20 is 1 s there and 0.05 s of real time:
    // about ten waits in the half second.
    while (wall.now() - w0 < 0.5)
        c.env.ui.waitEvents(0.05 * 20.0);
    const double cpu = cpuSeconds() - c0;
    const double took = wall.now() - w0;
    // An idle wait uses next to nothing, and the limit is about 25 ms of processor in 0.5 s. If
    // the lost device were still watched, it would report itself ready again and again and push
    // the ratio towards 1.
    EXPECT_LT(cpu / took, 0.05) << cpu << " s of processor in " << took << " s";

    // The device is back under the same name: TRY TO CONNECT reads the status text again.
    sim = std::make_unique<kavex::sim::Simulator>();
    ASSERT_TRUE(sim->openPty(linkPath)) << sim->lastError().toStdString();
    // The same button as at the first connect and no other preparation: the try itself has to let
    // go of the dead device and open the new one.
    c.env.ui.fire(c.tryConnect, Event::Commit);
    EXPECT_TRUE(c.bothShow(status));
    EXPECT_EQ(c.link.BytesMissing, 0);
    EXPECT_EQ(c.causeText(), ""); // a new try clears the old cause
}

} // namespace
