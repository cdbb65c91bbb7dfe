// kavex-cli publish as a program, against kavex-sim as a program and a real mosquitto: every
// measurement arrives once, in order, with the sensor's status text, and the station says
// offline when it ends; with no broker, measuring still ends and the exit status tells.
#include "Broker.h"
#include "IoTestEnv.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace kavex;
using test::Broker;
using test::spinUntil;
using test::Subscriber;

namespace {

QJsonObject json(const QByteArray& payload) {
    return QJsonDocument::fromJson(payload).object();
}

class PublishCommand : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensureCoreApplication();
        sim_.setProgram(QStringLiteral(KAVEX_SIM));
        sim_.setArguments({QStringLiteral("--tcp"), QStringLiteral("0")});
        sim_.start();
        ASSERT_TRUE(sim_.waitForStarted(10000));
        const QRegularExpression listening(
            QStringLiteral("^kavex-sim: tcp (127\\.0\\.0\\.1:\\d+)"));
        QDeadlineTimer deadline(20000);
        while (sensor_.isEmpty() && !deadline.hasExpired()) {
            if (!sim_.canReadLine() && !sim_.waitForReadyRead(1000))
                continue;
            const QRegularExpressionMatch m =
                listening.match(QString::fromUtf8(sim_.readLine()).trimmed());
            if (m.hasMatch())
                sensor_ = m.captured(1);
        }
        ASSERT_FALSE(sensor_.isEmpty()) << "the simulator gave no port";
    }
    void TearDown() override {
        sim_.kill();
        sim_.waitForFinished(5000);
    }

    struct Run {
        int exitCode = -1;
        QByteArray out, err;
    };
    // Runs kavex-cli publish on the simulator; the subscriber's thread collects meanwhile.
    Run publish(const QStringList& args) {
        QProcess cli;
        cli.start(QStringLiteral(KAVEX_CLI),
                  QStringList{QStringLiteral("publish"), QStringLiteral("--tcp"), sensor_} + args);
        Run r;
        if (!cli.waitForFinished(60000)) {
            cli.kill();
            cli.waitForFinished(5000);
            return r;
        }
        r.exitCode = cli.exitStatus() == QProcess::NormalExit ? cli.exitCode() : -1;
        r.out = cli.readAllStandardOutput();
        r.err = cli.readAllStandardError();
        return r;
    }

    QProcess sim_;
    QString sensor_;
};

TEST_F(PublishCommand, DeliversEveryMeasurementInOrderAndEndsOffline) {
    Broker broker;
    ASSERT_TRUE(broker.start());
    Subscriber sub;
    ASSERT_TRUE(sub.subscribe(broker.port(), "plant/s7/#"));

    const Run r =
        publish({QStringLiteral("--broker"), QStringLiteral("127.0.0.1:%1").arg(broker.port()),
                 QStringLiteral("--station"), QStringLiteral("S7"), QStringLiteral("--prefix"),
                 QStringLiteral("plant/s7"), QStringLiteral("--qos"), QStringLiteral("1"),
                 QStringLiteral("--count"), QStringLiteral("5")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
    EXPECT_TRUE(r.err.contains("5 published, 0 dropped")) << r.err.toStdString();

    ASSERT_TRUE(spinUntil(
        [&] {
            const auto s = sub.on("plant/s7/status");
            return sub.count("plant/s7/measurement") >= 5 && !s.empty() &&
                   json(s.back().payload)["state"].toString() == QLatin1String("offline");
        },
        10000));
    const std::vector<test::Received> statuses = sub.on("plant/s7/status");
    const QJsonObject online = json(statuses.front().payload);
    EXPECT_EQ(online["state"].toString(), "online");
    const QString sensorStatus = online["status"].toString();
    EXPECT_FALSE(sensorStatus.isEmpty());

    const std::vector<test::Received> got = sub.on("plant/s7/measurement");
    ASSERT_EQ(got.size(), 5u);
    for (std::size_t i = 0; i < got.size(); ++i) {
        const QJsonObject m = json(got[i].payload);
        EXPECT_EQ(m["seq"].toInteger(), qint64(i + 1));
        EXPECT_EQ(m["station"].toString(), "S7");
        EXPECT_EQ(m["source"].toString(), "go");
        EXPECT_EQ(m["status"].toString(), sensorStatus);
        EXPECT_TRUE(m.contains("GF") && m.contains("TEMP") && m["CH_REF"].toInt() > 0)
            << got[i].payload.toStdString();
    }

    // What a subscriber coming later finds: the station is gone.
    Subscriber late;
    ASSERT_TRUE(late.subscribe(broker.port(), "plant/s7/status"));
    ASSERT_TRUE(spinUntil([&] { return late.count("plant/s7/status") == 1; }, 5000));
    const test::Received kept = late.on("plant/s7/status").front();
    EXPECT_TRUE(kept.retained);
    EXPECT_EQ(json(kept.payload)["state"].toString(), "offline");
}

TEST_F(PublishCommand, TakesTheProgramsSettingsFileWithTheFlagsOverridingIt) {
    Broker broker(Broker::Mode::Password);
    ASSERT_TRUE(broker.start());
    Subscriber sub;
    sub.credentials("station", "right-secret");
    ASSERT_TRUE(sub.subscribe(broker.port(), "kavex/#"));
    // The file names another station and says publishing is off; the command publishes anyway.
    QTemporaryDir dir;
    QFile cfg(dir.filePath(QStringLiteral("Mqtt.cfg")));
    ASSERT_TRUE(cfg.open(QIODevice::WriteOnly));
    cfg.write(QStringLiteral("enabled = 0\nhost = 127.0.0.1\nport = %1\nstation = FILE\n"
                             "user = station\npassword = right-secret\n")
                  .arg(broker.port())
                  .toUtf8());
    cfg.close();

    const Run r =
        publish({QStringLiteral("--mqtt-config"), cfg.fileName(), QStringLiteral("--station"),
                 QStringLiteral("FLAG"), QStringLiteral("--count"), QStringLiteral("2")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains("right-secret"));
    ASSERT_TRUE(spinUntil([&] { return sub.count("kavex/FLAG/measurement") == 2; }, 10000));
    EXPECT_EQ(sub.count("kavex/FILE/measurement"), 0u);

    // A file with a line it cannot take is refused before the sensor is asked.
    ASSERT_TRUE(cfg.open(QIODevice::Append));
    cfg.write("port = 70000\n");
    cfg.close();
    const Run bad = publish({QStringLiteral("--mqtt-config"), cfg.fileName()});
    EXPECT_EQ(bad.exitCode, 4);
    EXPECT_TRUE(bad.err.contains("port 70000 is not 1..65535")) << bad.err.toStdString();
}

TEST_F(PublishCommand, WithNoBrokerMeasuringEndsAndTheExitStatusSaysSo) {
    const int nobody = test::freeLoopbackPort();
    const Run r = publish({QStringLiteral("--broker"), QStringLiteral("127.0.0.1:%1").arg(nobody),
                           QStringLiteral("--count"), QStringLiteral("3")});
    EXPECT_EQ(r.exitCode, 3) << r.err.toStdString();
    EXPECT_TRUE(r.out.isEmpty());
    EXPECT_TRUE(r.err.contains(
        QStringLiteral("the broker at 127.0.0.1:%1 was never reached").arg(nobody).toUtf8()))
        << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("0 published, 3 dropped")) << r.err.toStdString();
}

} // namespace
