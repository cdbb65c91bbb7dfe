// A line of eight sensors: six answer, one refuses the connection and one stops answering.
// The six succeed, the two rows say why, the exit status says not all succeeded, and the
// sensors' waits overlap: the line takes about the slowest sensor's time per group of --jobs,
// not the sum of all.
#include "CliHarness.h"

#include "IoTestEnv.h"
#include "Simulator.h"
#include "cli/ExitCodes.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTemporaryDir>

#include <cmath>
#include <memory>
#include <vector>

using namespace kavex;

namespace {

struct Row {
    QString name, result, detail;
    double seconds = 0.0;
};

QList<Row> rows(const QByteArray& out) {
    QList<Row> list;
    for (const QByteArray& line : out.split('\n')) {
        if (line.isEmpty())
            continue;
        const QList<QByteArray> f = line.split('\t');
        if (f.size() != 4) {
            ADD_FAILURE() << "not a result row: " << line.toStdString();
            continue;
        }
        list.append({QString::fromUtf8(f[0]), QString::fromUtf8(f[1]), QString::fromUtf8(f[3]),
                     f[2].toDouble()});
    }
    return list;
}

TEST(LineOfSensors, SixSucceedTwoSayWhyAndTheWaitsOverlap) {
    test::ensureCoreApplication();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Every answer of the healthy sensors comes 20 ms late, so each takes a while on its own.
    sim::SimOptions slow;
    slow.faults.delayMs = 20;
    std::vector<std::unique_ptr<sim::Simulator>> sims;
    QByteArray list = "# the line\n";
    // Faulty: connects and gives its status, then never answers a parameter request.
    sim::SimOptions faulty = slow;
    faulty.faults.addSilent(3);
    sims.push_back(std::make_unique<sim::Simulator>(faulty));
    ASSERT_TRUE(sims.back()->listenTcp(QHostAddress::LocalHost, 0));
    list += "faulty tcp 127.0.0.1:" + QByteArray::number(sims.back()->tcpPort()) + "\n";
    // Dead: a port nobody listens on any more.
    quint16 deadPort = 0;
    {
        QTcpServer s;
        ASSERT_TRUE(s.listen(QHostAddress::LocalHost, 0));
        deadPort = s.serverPort();
    }
    list += "dead tcp 127.0.0.1:" + QByteArray::number(deadPort) + "\n";
    for (int i = 0; i < 6; ++i) {
        sims.push_back(std::make_unique<sim::Simulator>(slow));
        const QByteArray name = "station-" + QByteArray::number(i + 1);
        if (i == 2) {
            const QString device = dir.filePath(QStringLiteral("tty%1").arg(i));
            ASSERT_TRUE(sims.back()->openPty(device));
            list += name + " serial " + device.toUtf8() + " 19200\n";
        } else {
            ASSERT_TRUE(sims.back()->listenTcp(QHostAddress::LocalHost, 0));
            list += name + "  tcp 127.0.0.1:" + QByteArray::number(sims.back()->tcpPort()) + "\n";
        }
    }
    const QString sensors = dir.filePath(QStringLiteral("line.txt"));
    QFile f(sensors);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(list);
    f.close();
    const QString out = dir.filePath(QStringLiteral("backup"));
    ASSERT_TRUE(QDir().mkpath(out));

    platform::SteadyClock clock;
    const test::CliRun run =
        test::runCli({QStringLiteral("get"), QStringLiteral("--from"), QStringLiteral("ram"),
                      QStringLiteral("-o"), out, QStringLiteral("--sensors"), sensors,
                      QStringLiteral("--jobs"), QStringLiteral("4")},
                     clock);
    EXPECT_EQ(run.code, cli::kExitUnreachable) << run.err.toStdString();
    const QList<Row> r = rows(run.out);
    ASSERT_EQ(r.size(), 8) << run.out.toStdString();
    double sum = 0.0;
    double slowest = 0.0;
    // The rows in the file's order.
    EXPECT_EQ(r[0].name, QStringLiteral("faulty"));
    EXPECT_EQ(r[0].result, QStringLiteral("failed"));
    EXPECT_TRUE(r[0].detail.contains(QStringLiteral("no valid answer")))
        << r[0].detail.toStdString();
    EXPECT_EQ(r[1].name, QStringLiteral("dead"));
    EXPECT_EQ(r[1].result, QStringLiteral("failed"));
    EXPECT_TRUE(r[1].detail.contains(QStringLiteral("connection refused")))
        << r[1].detail.toStdString();
    for (int i = 0; i < 6; ++i) {
        const Row& row = r[i + 2];
        EXPECT_EQ(row.name, QStringLiteral("station-%1").arg(i + 1));
        EXPECT_EQ(row.result, QStringLiteral("ok")) << row.detail.toStdString();
        EXPECT_TRUE(QFile::exists(out + QStringLiteral("/station-%1.ini").arg(i + 1)));
    }
    EXPECT_FALSE(QFile::exists(out + QStringLiteral("/faulty.ini")));
    EXPECT_FALSE(QFile::exists(out + QStringLiteral("/dead.ini")));
    for (const Row& row : r) {
        sum += row.seconds;
        slowest = std::max(slowest, row.seconds);
    }
    // One after the other this line takes `sum` (about 8 s: the faulty sensor's 3 s time-out
    // and six healthy ones of about 0.8 s, 35 answers of 20 ms); four at a time about the
    // slowest sensor per group of four, here the faulty one's time, since the six healthy ones
    // pass beside it.
    EXPECT_GT(sum, 6.0);
    EXPECT_LT(run.seconds, 0.6 * sum) << "sum " << sum << " slowest " << slowest;
    EXPECT_LT(run.seconds, slowest * std::ceil(8.0 / 4.0) + 0.5) << "slowest " << slowest;
}

} // namespace
