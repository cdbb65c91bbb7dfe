// The program publishing while it measures against kavex-sim: every GO measurement arrives once,
// in order, with the values the displays showed; the status and parameter set wait for a late
// subscriber; the indicator and the settings dialog; a broker that is stopped, dies or refuses
// the program leaves measuring as it is; and the program killed leaves its will.
#include "app/App.h"

#include "AppStart.h"
#include "Broker.h"
#include "SimLink.h"
#include "TestEnv.h"
#include "mqtt/Settings.h"
#include "sim/Simulator.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

using namespace kavex;
using platform::Event;
using sim::Simulator;
using test::Broker;
using test::spinUntil;
using test::Subscriber;

namespace {

QJsonObject json(const QByteArray& payload) {
    return QJsonDocument::fromJson(payload).object();
}

struct Shown {
    int chRef, chDir, chDif, norm, intensity, vector, temp;
    double gf, pp;
};

class ProgramPublishing : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensureApplication();
        ASSERT_TRUE(dir.isValid());
        sim::SimOptions o;
        o.seed = 5;
        sensor = std::make_unique<Simulator>(o);
        ASSERT_TRUE(test::openSimLink(*sensor, Simulator::Tcp, dir.path()));
        ASSERT_TRUE(test::writeComSettings(dir.path(), sensor->tcpPort()));
    }
    void TearDown() override {
        app.reset();
        sensor.reset();
    }
    static mqtt::Settings mqttSettings(int port) {
        mqtt::Settings s;
        s.enabled = true;
        s.port = port;
        s.station = QStringLiteral("T1");
        s.qos = 1;
        s.keepAlive = mqtt::Settings::kMinKeepAlive;
        return s;
    }
    void writeMqttCfg(const mqtt::Settings& s) {
        ASSERT_TRUE(mqtt::SaveSettings(dir.filePath("Mqtt.cfg"), s));
    }
    void writeMqttCfg(int port) { writeMqttCfg(mqttSettings(port)); }
    void startApp() {
        app = std::make_unique<app::App>(test::appConfig(dir.path(), clock, responder, true));
        ASSERT_EQ(app->start(), 0);
    }
    int ctrl(int panel, const char* name) { return app->ui().control(panel, name); }
    // Runs GO for `ms` of real time and keeps what the displays showed after each pass.
    std::vector<Shown> go(int ms) {
        auto& ui = app->ui();
        const auto& p = app->panels();
        std::vector<Shown> shown;
        auto inner = app->measure().Measured;
        app->measure().Measured = [&, inner](measure::Measure::MeasuredBy by) {
            shown.push_back(
                {ui.intValue(ctrl(p.DATAP, "DispChRef")), ui.intValue(ctrl(p.DATAP, "DispChDir")),
                 ui.intValue(ctrl(p.DATAP, "DispChDif")), ui.intValue(ctrl(p.DATAP, "DispNorm")),
                 ui.intValue(ctrl(p.DATAP, "DispINT")), ui.intValue(ctrl(p.DATAP, "DispVec")),
                 ui.intValue(ctrl(p.DATAP, "DispTemp")), ui.value(ctrl(p.DATAP, "DispGF")),
                 ui.value(ctrl(p.DATAP, "DispPP"))});
            inner(by);
        };
        const int stop = ctrl(p.DATAP, "ButtonStop");
        QTimer::singleShot(ms, [&ui, stop] { ui.fire(stop, Event::Commit); });
        ui.fire(ctrl(p.DATAP, "ButtonGo"), Event::Commit);
        app->measure().Measured = inner;
        return shown;
    }

    QTemporaryDir dir;
    platform::SteadyClock clock;
    platform::ScriptedResponder responder;
    std::unique_ptr<Simulator> sensor;
    std::unique_ptr<app::App> app;
};

} // namespace

TEST_F(ProgramPublishing, EveryGoMeasurementArrivesOnceInOrderWithTheValuesShown) {
    Broker broker;
    ASSERT_TRUE(broker.start());
    Subscriber sub;
    ASSERT_TRUE(sub.subscribe(broker.port(), "kavex/#"));
    writeMqttCfg(broker.port());
    startApp();
    ASSERT_TRUE(
        spinUntil([&] { return app->publisher().state() == mqtt::State::Connected; }, 10000));
    EXPECT_EQ(app->mqttPanel().IndicatorText(), "MQTT: connected");
    EXPECT_EQ(app->ui().text(app->mqttPanel().indicator()), "MQTT: connected");

    const std::vector<Shown> shown = go(1500);
    ASSERT_GT(shown.size(), 10u);
    ASSERT_TRUE(spinUntil([&] { return sub.count("kavex/T1/measurement") >= shown.size(); }, 10000))
        << sub.count("kavex/T1/measurement") << " of " << shown.size();
    test::spin(200);
    const auto got = sub.on("kavex/T1/measurement");
    ASSERT_EQ(got.size(), shown.size());
    std::int64_t seq = 0;
    for (std::size_t i = 0; i < got.size(); ++i) {
        const QJsonObject m = json(got[i].payload);
        const Shown& s = shown[i];
        EXPECT_EQ(m["source"].toString(), "go");
        EXPECT_EQ(m["station"].toString(), "T1");
        if (i > 0) {
            EXPECT_EQ(m["seq"].toInteger(), seq + 1) << i;
        }
        seq = m["seq"].toInteger();
        EXPECT_EQ(m["CH_REF"].toInt(), s.chRef) << i;
        EXPECT_EQ(m["CH_DIR"].toInt(), s.chDir) << i;
        EXPECT_EQ(m["CH_DIF"].toInt(), s.chDif) << i;
        EXPECT_EQ(m["NORM"].toInt(), s.norm) << i;
        EXPECT_EQ(m["INT"].toInt(), s.intensity) << i;
        EXPECT_EQ(m["VECTOR"].toInt(), s.vector) << i;
        EXPECT_EQ(m["TEMP"].toInt(), s.temp) << i;
        EXPECT_DOUBLE_EQ(m["GF"].toDouble(), s.gf) << i;
        EXPECT_DOUBLE_EQ(m["PP"].toDouble(), s.pp) << i;
    }

    // A late subscriber finds the station online with the sensor's text, and the parameter set
    // read at the connect.
    Subscriber late;
    ASSERT_TRUE(late.subscribe(broker.port(), "kavex/T1/#"));
    ASSERT_TRUE(spinUntil(
        [&] {
            return late.count("kavex/T1/status") == 1 && late.count("kavex/T1/parameters") == 1;
        },
        5000));
    const QJsonObject status = json(late.on("kavex/T1/status").front().payload);
    EXPECT_EQ(status["state"].toString(), "online");
    EXPECT_EQ(status["status"].toString(),
              app->ui().text(ctrl(app->panels().DATAP, "DispStatus")).trimmed());
    EXPECT_FALSE(status["status"].toString().isEmpty());
    const QJsonObject set = json(late.on("kavex/T1/parameters").front().payload);
    EXPECT_TRUE(set["parameters"].toObject().contains("POWER"));

    // Closing the program leaves "offline".
    app.reset();
    Subscriber after;
    ASSERT_TRUE(after.subscribe(broker.port(), "kavex/T1/status"));
    ASSERT_TRUE(spinUntil([&] { return after.count("kavex/T1/status") == 1; }, 5000));
    EXPECT_EQ(json(after.on("kavex/T1/status").front().payload)["state"].toString(), "offline");
}

TEST_F(ProgramPublishing, OffWithoutSettingsAndTheDialogSavesThemForTheOwnerOnly) {
    startApp();
    auto& ui = app->ui();
    mqtt::Panel& panel = app->mqttPanel();
    EXPECT_EQ(app->publisher().state(), mqtt::State::Off);
    EXPECT_EQ(ui.text(panel.indicator()), "MQTT: off");

    // A right click tells what the indicator is; a left click opens the settings.
    responder.clear();
    ui.fire(panel.indicator(), Event::RightClick);
    ASSERT_EQ(responder.popups.size(), 1u);
    EXPECT_EQ(responder.popups[0].title, "INFO!");
    EXPECT_FALSE(ui.panelVisible(panel.dialog()));
    ui.fire(panel.indicator(), Event::LeftClick);
    ASSERT_TRUE(ui.panelVisible(panel.dialog()));

    Broker broker(Broker::Mode::Password);
    ASSERT_TRUE(broker.start());
    const auto& id = panel.ids();
    ui.setValue(id.Publish, 1);
    ui.setText(id.Host, "127.0.0.1");
    ui.setValue(id.Port, broker.port());
    ui.setText(id.Station, "T1");
    ui.setText(id.User, "station");
    ui.setText(id.Password, "wrong-secret");
    auto* password = qobject_cast<QLineEdit*>(ui.controlWidget(id.Password));
    ASSERT_NE(password, nullptr);
    EXPECT_EQ(password->echoMode(), QLineEdit::Password); // never shown, nor in a screenshot
    ui.fire(id.Save, Event::Commit);
    EXPECT_FALSE(ui.panelVisible(panel.dialog()));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(dir.filePath("Mqtt.cfg")).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Refused: the indicator says so, the reason names no password, measuring goes on.
    ASSERT_TRUE(
        spinUntil([&] { return app->publisher().state() == mqtt::State::Unreachable; }, 10000));
    EXPECT_EQ(ui.text(panel.indicator()), "MQTT: broker unreachable");
    EXPECT_FALSE(app->publisher().lastError().contains("secret"));
    EXPECT_GT(go(500).size(), 5u);

    ui.fire(panel.indicator(), Event::LeftClick);
    EXPECT_EQ(ui.text(id.Password), "wrong-secret");
    EXPECT_TRUE(ui.text(id.State).startsWith("broker unreachable: the broker refused"))
        << ui.text(id.State).toStdString();
    ui.setText(id.Password, "right-secret");
    ui.fire(id.Save, Event::Commit);
    ASSERT_TRUE(
        spinUntil([&] { return app->publisher().state() == mqtt::State::Connected; }, 10000));
    EXPECT_EQ(ui.text(panel.indicator()), "MQTT: connected");

    // Settings that cannot be stored are refused with a message and change nothing.
    ui.fire(panel.indicator(), Event::LeftClick);
    ui.setText(id.Prefix, "a/#");
    responder.clear();
    ui.fire(id.Save, Event::Commit);
    ASSERT_EQ(responder.popups.size(), 1u);
    EXPECT_TRUE(responder.popups[0].text.contains("wildcard"));
    EXPECT_TRUE(ui.panelVisible(panel.dialog()));
    EXPECT_EQ(app->publisher().state(), mqtt::State::Connected);
    ui.fire(id.Close, Event::Commit);
    EXPECT_FALSE(ui.panelVisible(panel.dialog()));
}

// GO's rate with a stopped and with a killed broker, against GO without publishing; then
// publishing resumes.
TEST_F(ProgramPublishing, GoKeepsItsRateWhenTheBrokerStopsOrDiesAndPublishingResumes) {
    Broker broker;
    ASSERT_TRUE(broker.start());
    writeMqttCfg(broker.port());
    startApp();
    mqtt::Publisher& pub = app->publisher();
    const mqtt::Settings settings = pub.settings();
    pub.setFirstRetryMs(200);
    auto rate = [](std::size_t n, int ms) { return static_cast<double>(n) * 1000.0 / ms; };

    pub.configure(mqtt::Settings{}); // publishing off
    const double bare = rate(go(1500).size(), 1500);
    ASSERT_GT(bare, 5.0);

    pub.configure(settings);
    ASSERT_TRUE(spinUntil([&] { return pub.state() == mqtt::State::Connected; }, 10000));
    broker.pause();
    const double stopped = rate(go(1500).size(), 1500);
    EXPECT_GT(stopped, 0.7 * bare) << "without publishing " << bare << "/s";
    broker.resume();

    QTimer::singleShot(300, [&] { broker.kill(); });
    const double killed = rate(go(1500).size(), 1500);
    EXPECT_GT(killed, 0.7 * bare) << "without publishing " << bare << "/s";
    ASSERT_TRUE(spinUntil([&] { return pub.state() == mqtt::State::Unreachable; }, 5000));
    EXPECT_TRUE(
        app->ui().text(app->mqttPanel().indicator()).startsWith("MQTT: broker unreachable"));

    ASSERT_TRUE(broker.start());
    Subscriber sub;
    ASSERT_TRUE(sub.subscribe(broker.port(), "kavex/T1/measurement"));
    ASSERT_TRUE(spinUntil([&] { return pub.state() == mqtt::State::Connected; }, 10000));
    EXPECT_TRUE(app->ui().text(app->mqttPanel().indicator()).startsWith("MQTT: connected"));
    const std::size_t n = go(500).size();
    ASSERT_GT(n, 0u);
    ASSERT_TRUE(spinUntil([&] { return sub.count("kavex/T1/measurement") >= n; }, 10000));
}

// A broker that refuses the station: a wrong password, or a certificate from another CA than
// the station's. GO keeps the rate it has without publishing, the indicator says the broker is
// unreachable and the dialog why; the operator corrects the station's setting in the dialog
// (the broker serves every station and is right) and publishing resumes.
struct Refusal {
    const char* name;
    Broker::Mode mode;
    const char* reason; // how the dialog's state line begins
};

void PrintTo(const Refusal& r, std::ostream* os) {
    *os << r.name;
}

class ProgramRefused : public ProgramPublishing, public ::testing::WithParamInterface<Refusal> {};

TEST_P(ProgramRefused, GoKeepsItsRateAndPublishingResumesOnceTheDialogCorrectsIt) {
    const Refusal& c = GetParam();
    Broker broker(c.mode);
    ASSERT_TRUE(broker.start());
    Subscriber sub;
    mqtt::Settings wrong = mqttSettings(broker.port());
    if (c.mode == Broker::Mode::Password) {
        sub.credentials("station", "right-secret");
        wrong.user = QStringLiteral("station");
        wrong.password = QStringLiteral("wrong-secret");
    } else {
        sub.tls(broker.path("ca.crt"));
        wrong.caFile = broker.path("other.crt");
    }
    ASSERT_TRUE(sub.subscribe(broker.port(), "kavex/T1/measurement"));
    writeMqttCfg(wrong);
    startApp();
    auto& ui = app->ui();
    mqtt::Panel& panel = app->mqttPanel();
    mqtt::Publisher& pub = app->publisher();
    pub.setFirstRetryMs(200); // tried again several times while GO runs
    auto rate = [](std::size_t n, int ms) { return static_cast<double>(n) * 1000.0 / ms; };

    pub.configure(mqtt::Settings{}); // publishing off
    const double bare = rate(go(1500).size(), 1500);
    ASSERT_GT(bare, 5.0);

    pub.configure(wrong);
    ASSERT_TRUE(spinUntil([&] { return pub.state() == mqtt::State::Unreachable; }, 10000));
    EXPECT_EQ(ui.text(panel.indicator()), "MQTT: broker unreachable");
    const double refused = rate(go(1500).size(), 1500);
    EXPECT_GT(refused, 0.7 * bare) << "without publishing " << bare << "/s";
    EXPECT_NE(pub.state(), mqtt::State::Connected);
    EXPECT_EQ(sub.count("kavex/T1/measurement"), 0u);

    // The indicator opens the dialog, which says why; the operator corrects the setting.
    ASSERT_TRUE(spinUntil([&] { return pub.state() == mqtt::State::Unreachable; }, 10000));
    ui.fire(panel.indicator(), Event::LeftClick);
    ASSERT_TRUE(ui.panelVisible(panel.dialog()));
    const auto& id = panel.ids();
    EXPECT_TRUE(ui.text(id.State).startsWith(c.reason)) << ui.text(id.State).toStdString();
    mqtt::Settings right = wrong;
    if (c.mode == Broker::Mode::Password) {
        right.password = QStringLiteral("right-secret");
        ui.setText(id.Password, right.password);
    } else {
        right.caFile = broker.path("ca.crt");
        ui.setText(id.CaFile, right.caFile);
    }
    ui.fire(id.Save, Event::Commit);
    EXPECT_FALSE(ui.panelVisible(panel.dialog()));
    mqtt::Settings saved;
    ASSERT_TRUE(mqtt::LoadSettings(dir.filePath("Mqtt.cfg"), saved));
    EXPECT_TRUE(saved == right);
    ASSERT_TRUE(spinUntil([&] { return pub.state() == mqtt::State::Connected; }, 10000))
        << pub.lastError().toStdString();
    EXPECT_EQ(ui.text(panel.indicator()), "MQTT: connected");

    // The corrected settings start a new queue: what GO measures now arrives, nothing older.
    const std::size_t n = go(500).size();
    ASSERT_GT(n, 0u);
    ASSERT_TRUE(spinUntil([&] { return sub.count("kavex/T1/measurement") >= n; }, 10000))
        << sub.count("kavex/T1/measurement") << " of " << n;
    test::spin(200);
    EXPECT_EQ(sub.count("kavex/T1/measurement"), n);
}

INSTANTIATE_TEST_SUITE_P(Refusals, ProgramRefused,
                         ::testing::Values(Refusal{"WrongPassword", Broker::Mode::Password,
                                                   "broker unreachable: the broker refused"},
                                           Refusal{"CertificateFromAnotherCa", Broker::Mode::Tls,
                                                   "broker unreachable: the TLS handshake failed"}),
                         [](const ::testing::TestParamInfo<Refusal>& info) {
                             return std::string(info.param.name);
                         });

// The program itself, killed while it publishes: the broker gives out its will, `offline`,
// retained, at the latest when the keep-alive runs out.
TEST_F(ProgramPublishing, KilledProgramLeavesOfflineThroughItsWill) {
    Broker broker;
    ASSERT_TRUE(broker.start());
    Subscriber sub;
    ASSERT_TRUE(sub.subscribe(broker.port(), "kavex/T1/status"));
    const mqtt::Settings settings = mqttSettings(broker.port()); // the shortest keep-alive
    writeMqttCfg(settings);

    // The program's directory is where its executable lies: a copy of its own beside the
    // settings, pointed at the simulator of this test.
    const QString bin = QCoreApplication::applicationDirPath() + QLatin1Char('/');
    for (const char* name : {"kavex", "KavexV48.rcc", "logoOV.bmp", "logoQX.bmp", "logoTVR.bmp"})
        ASSERT_TRUE(QFile::copy(bin + QLatin1String(name), dir.filePath(QLatin1String(name))))
            << name;
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(dir.filePath(QStringLiteral("kavex")), {});
    ASSERT_TRUE(program.waitForStarted(10000));

    // Online with the sensor's status text: the program has read the simulator.
    auto last = [&] {
        const auto got = sub.on("kavex/T1/status");
        return got.empty() ? QJsonObject() : json(got.back().payload);
    };
    const bool online = spinUntil(
        [&] {
            const QJsonObject s = last();
            return s["state"].toString() == "online" && !s["status"].toString().isEmpty();
        },
        30000);
    const bool running = program.state() == QProcess::Running;
    ::kill(static_cast<pid_t>(program.processId()), SIGKILL);
    QElapsedTimer sinceKill;
    sinceKill.start();
    program.waitForFinished(10000);
    ASSERT_TRUE(running) << "the program ended by itself, code " << program.exitCode();
    ASSERT_TRUE(online) << sub.count("kavex/T1/status") << " status messages";

    const int keepAliveMs = settings.keepAlive * 1000;
    ASSERT_TRUE(
        spinUntil([&] { return last()["state"].toString() == "offline"; }, keepAliveMs * 3 / 2))
        << "no will within 1.5 keep-alive times";
    EXPECT_LE(sinceKill.elapsed(), keepAliveMs * 3 / 2);

    Subscriber late;
    ASSERT_TRUE(late.subscribe(broker.port(), "kavex/T1/status"));
    ASSERT_TRUE(spinUntil([&] { return late.count("kavex/T1/status") == 1; }, 5000));
    const test::Received kept = late.on("kavex/T1/status").front();
    EXPECT_TRUE(kept.retained);
    EXPECT_EQ(json(kept.payload)["state"].toString(), "offline");
    EXPECT_EQ(json(kept.payload)["station"].toString(), "T1");
}
