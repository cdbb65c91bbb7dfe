// kavex-cli publish as a program, against kavex-sim as a program and a real mosquitto: every
// measurement arrives once, in order, with the sensor's status text, and the station says
// offline when it ends; with no broker, measuring still ends and the exit status tells.
#include "Broker.h"
#include "IoTestEnv.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>

using namespace kavex;
using test::Broker;
using test::spinUntil;
using test::Subscriber;

namespace {

// Text that does not parse gives an empty object, so a bad payload reads as missing keys and empty
// strings and fails the comparisons below instead of crashing.
QJsonObject json(const QByteArray& payload) {
    return QJsonDocument::fromJson(payload).object();
}

// A broker of a few lines on this thread's event loop: it takes one client, accepts its
// connect, answers its pings and gives each QoS 1 message's receipt only `delayMs` after the
// message came. It notes in order what came and which receipts went.
class SlowReceiptBroker : public QObject {
public:
    // Port 0 lets the system pick a free port. Both lambdas run on the event loop of the thread
    // that made the broker, so nothing is accepted or answered until a test spins that loop, as
    // publish() does while it waits.
    explicit SlowReceiptBroker(int delayMs) : delayMs_(delayMs) {
        server_.listen(QHostAddress::LocalHost, 0);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = server_.nextPendingConnection()) {
                client_ = s;
                connect(s, &QTcpSocket::readyRead, this, [this] { read(); });
            }
        });
    }
    int port() const { return server_.serverPort(); }
    // "publish measurement", "publish status online", "receipt measurement", "disconnect", ...
    std::vector<std::string> log;

private:
    // TCP keeps no packet borders, so one call may bring half a packet or several. Complete
    // packets are cut off the front of buf_ and handed to handle(); a return leaves an unfinished
    // one there for the next readyRead.
    void read() {
        buf_ += client_->readAll();
        for (;;) {
            int length = 0;
            int at = 1;
            // The length field holds seven bits a byte, lowest first, with the top bit set while
            // more follow. The bytes C1 02 give 65 + 2 * 128 = 321 and leave at on 2, the last
            // length byte. The field has at most four bytes, so index 5 ends the parsing.
            for (int shift = 0;; shift += 7, ++at) {
                if (at >= buf_.size() || at > 4)
                    return;
                length += (static_cast<unsigned char>(buf_[at]) & 0x7F) << shift;
                if (!(static_cast<unsigned char>(buf_[at]) & 0x80))
                    break;
            }
            // The packet takes the type byte, the length bytes up to index at, and the body: at +
            // 1 + length bytes. With 321 and at 2 that is 324, and nothing is removed until all of
            // them are there.
            if (buf_.size() < at + 1 + length)
                return;
            const auto type = static_cast<unsigned char>(buf_[0]);
            const QByteArray body = buf_.mid(at + 1, length);
            buf_.remove(0, at + 1 + length);
            handle(type, body);
        }
    }
    void handle(unsigned char type, const QByteArray& body) {
        // The upper four bits name the packet type and the lower four are its flags, so 0x32 is
        // type 3, a PUBLISH, with QoS 1.
        switch (type >> 4) {
        case 1: // CONNECT: accepted
            // The size is given because the bytes include zeros, at which a plain C string would
            // end. The last zero is the return code for an accepted connection.
            client_->write(QByteArray("\x20\x02\x00\x00", 4));
            break;
        case 3: { // PUBLISH
            const int qos = (type >> 1) & 3;
            const int topicLength =
                (static_cast<unsigned char>(body[0]) << 8) | static_cast<unsigned char>(body[1]);
            const QByteArray topic = body.mid(2, topicLength);
            // A packet id is present only above QoS 0. Otherwise id stays empty and its size of 0
            // lets the payload start right behind the topic.
            const QByteArray id = qos ? body.mid(2 + topicLength, 2) : QByteArray();
            const QByteArray payload = body.mid(2 + topicLength + id.size());
            // The last topic level is enough to tell the messages apart. For a topic without a
            // slash lastIndexOf gives -1, and mid(0) keeps it whole.
            std::string what = topic.mid(topic.lastIndexOf('/') + 1).toStdString();
            if (what == "status")
                what += " " + json(payload)["state"].toString().toStdString();
            log.push_back("publish " + what);
            if (qos == 1)
                QTimer::singleShot(delayMs_, this, [this, id, what] {
                    // The client may have gone during the delay. A receipt that can no longer be
                    // written must not be logged, or the log would claim a confirmation that was
                    // not given.
                    if (!client_ || client_->state() != QAbstractSocket::ConnectedState)
                        return;
                    // The id goes back as the same two bytes that came, since the client matches
                    // the receipt to its message by them.
                    client_->write(QByteArray("\x40\x02", 2) + id);
                    log.push_back("receipt " + what);
                });
            break;
        }
        case 12: // PINGREQ
            client_->write(QByteArray("\xD0\x00", 2));
            break;
        case 14:
            log.push_back("disconnect");
            break;
        }
    }

    int delayMs_;
    QTcpServer server_;
    // The server owns the socket; the QPointer turns null if the socket is deleted, which the
    // delayed receipt checks for.
    QPointer<QTcpSocket> client_;
    QByteArray buf_;
};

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
            // Buffered lines are used up first, because waitForReadyRead waits for new data and
            // would sit out its second while the wanted line was already here.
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
        // Runs after a failed SetUp too, so the simulator does not outlive its test.
        sim_.kill();
        sim_.waitForFinished(5000);
    }

    struct Run {
        // Stays -1 when the program did not start, ran out of time or crashed, which matches none
        // of the exit codes the tests expect.
        int exitCode = -1;
        QByteArray out, err;
    };
    // Runs kavex-cli publish on the simulator; the subscriber's thread collects meanwhile, and
    // this thread's event loop runs for a broker of the test's own.
    Run publish(const QStringList& args) {
        QProcess cli;
        cli.start(QStringLiteral(KAVEX_CLI),
                  QStringList{QStringLiteral("publish"), QStringLiteral("--tcp"), sensor_} + args);
        Run r;
        // Waiting with waitForFinished here would stop this thread's event loop, and a
        // SlowReceiptBroker living on it could not answer the program.
        if (!cli.waitForStarted(10000) ||
            !spinUntil([&] { return cli.state() == QProcess::NotRunning; }, 60000)) {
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
    // Subscribed before the program starts, since measurements are not kept for those who come
    // later.
    ASSERT_TRUE(sub.subscribe(broker.port(), "plant/s7/#"));

    const Run r =
        publish({QStringLiteral("--broker"), QStringLiteral("127.0.0.1:%1").arg(broker.port()),
                 QStringLiteral("--station"), QStringLiteral("S7"), QStringLiteral("--prefix"),
                 QStringLiteral("plant/s7"), QStringLiteral("--qos"), QStringLiteral("1"),
                 QStringLiteral("--count"), QStringLiteral("5")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
    EXPECT_TRUE(r.err.contains("5 published, 0 dropped")) << r.err.toStdString();

    // The program's end does not mean the subscriber's thread has everything yet. The offline
    // status is the last message sent, so once it is here a surplus measurement would be here too,
    // and the exact count below can catch it.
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
    // The text from the online status is the reference that the status of the measurements is
    // compared with.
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
    // The broker sets this flag on a stored message it hands to a new subscription, so it proves
    // that offline was kept and not just passed on live.
    EXPECT_TRUE(kept.retained);
    EXPECT_EQ(json(kept.payload)["state"].toString(), "offline");
}

TEST_F(PublishCommand, TakesTheProgramsSettingsFileWithTheFlagsOverridingIt) {
    Broker broker(Broker::Mode::Password);
    ASSERT_TRUE(broker.start());
    Subscriber sub;
    sub.credentials("station", "right-secret");
    // The wildcard covers both station names, so a measurement sent under the file's name would be
    // seen and counted.
    ASSERT_TRUE(sub.subscribe(broker.port(), "kavex/#"));
    // The file names another station and says publishing is off; the command publishes anyway.
    QTemporaryDir dir;
    QFile cfg(dir.filePath(QStringLiteral("Mqtt.cfg")));
    ASSERT_TRUE(cfg.open(QIODevice::WriteOnly));
    cfg.write(QStringLiteral("enabled = 0\nhost = 127.0.0.1\nport = %1\nstation = FILE\n"
                             "user = station\npassword = right-secret\n")
                  .arg(broker.port())
                  .toUtf8());
    // Closing writes out the buffer; the program started next reads the file from disk.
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

// At QoS 1 the end waits for the broker's receipts of what is in flight before it says offline
// and counts the messages published.
TEST_F(PublishCommand, AtQosOneTheEndWaitsForTheBrokersReceipts) {
    // With receipts 300 ms late, a program that did not wait would log its offline ahead of them,
    // and the order in the log would show it.
    SlowReceiptBroker broker(300);
    const Run r =
        publish({QStringLiteral("--broker"), QStringLiteral("127.0.0.1:%1").arg(broker.port()),
                 QStringLiteral("--station"), QStringLiteral("S7"), QStringLiteral("--qos"),
                 QStringLiteral("1"), QStringLiteral("--count"), QStringLiteral("5")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("5 published, 0 dropped")) << r.err.toStdString();
    const std::vector<std::string>& log = broker.log;
    const auto offline = std::find(log.begin(), log.end(), "publish status offline");
    ASSERT_NE(offline, log.end());
    // Both counts stop at the offline entry, so a receipt that came after it is not counted. The
    // receipt for the online status has another text and does not make up for a missing one.
    EXPECT_EQ(std::count(log.begin(), offline, "publish measurement"), 5);
    EXPECT_EQ(std::count(log.begin(), offline, "receipt measurement"), 5)
        << "offline was said before the broker confirmed the measurements";
}

TEST_F(PublishCommand, WithNoBrokerMeasuringEndsAndTheExitStatusSaysSo) {
    const int nobody = test::freeLoopbackPort();
    const Run r = publish({QStringLiteral("--broker"), QStringLiteral("127.0.0.1:%1").arg(nobody),
                           QStringLiteral("--count"), QStringLiteral("3")});
    // A broker that was not reached gives 3, apart from the 4 for a settings file that is refused.
    EXPECT_EQ(r.exitCode, 3) << r.err.toStdString();
    EXPECT_TRUE(r.out.isEmpty());
    EXPECT_TRUE(r.err.contains(
        QStringLiteral("the broker at 127.0.0.1:%1 was never reached").arg(nobody).toUtf8()))
        << r.err.toStdString();
    // All three measurements were taken and then counted as dropped, so the missing broker did not
    // cut the measuring short.
    EXPECT_TRUE(r.err.contains("0 published, 3 dropped")) << r.err.toStdString();
}

} // namespace
