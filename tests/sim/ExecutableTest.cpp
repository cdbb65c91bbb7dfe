// The kavex-sim program itself: options, live commands on standard input, clean shutdown.

#include "SimClient.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

using simtest::request;
using simtest::SimClient;
using simtest::word;

namespace {

// Starts the simulator program as a separate process and drives it from outside: options on the
// command line, live commands on standard input, requests over TCP or the serial link. waitFor
// reads the output forwards and throws away lines that do not match, so a test has to wait for
// lines in the order they are printed. Tests that connect ask for port 0, learn the real port from
// the output and hand it to a SimClient. The destructor ends a process that is still running.
class SimProcess {
public:
    explicit SimProcess(const QStringList& args) {
        proc.setProgram(QStringLiteral(KAVEX_SIM_EXE));
        proc.setArguments(args);
        // start() does not wait for the program to come up; a test learns that from the first line
        // it waits for, or from the exit.
        proc.start();
    }
    ~SimProcess() {
        if (proc.state() != QProcess::NotRunning) {
            // This asks the program to end, which lets it clean up. If it is still there after 3
            // s, the destructor of proc kills it.
            proc.terminate();
            proc.waitForFinished(3000);
        }
    }
    // Reads standard output until a line matches; returns the first capture.
    QString waitFor(const QString& pattern, int ms = 5000) {
        // The pattern needs a capture group: a match without one would return an empty string,
        // which callers take for a failure. It is tried on the trimmed line, so $ stands before
        // the line end.
        const QRegularExpression re(pattern);
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            // Lines already buffered are used up before waiting again, since waitForReadyRead
            // reports only new data. A half line stays in the buffer until its end arrives.
            while (proc.canReadLine()) {
                const QString line = QString::fromLocal8Bit(proc.readLine()).trimmed();
                const auto m = re.match(line);
                if (m.hasMatch())
                    return m.captured(1);
            }
            // False means that the time is up or the process has ended; either way the result is
            // empty.
            if (!proc.waitForReadyRead(static_cast<int>(ms - t.elapsed())))
                break;
        }
        return {};
    }
    void say(const char* line) {
        proc.write(line);
        proc.write("\n");
        // No event loop runs in these tests, so the command is pushed out here.
        proc.waitForBytesWritten(1000);
    }
    QProcess proc;
};

} // namespace

TEST(SimExecutable, ServesTcpAndSerialTakesLiveCommandsAndQuitsCleanly) {
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("ttyKAVEX"));
    SimProcess sim({QStringLiteral("--tcp"), QStringLiteral("0"), QStringLiteral("--serial"), link,
                    QStringLiteral("--seed"), QStringLiteral("3"), QStringLiteral("--target-gloss"),
                    QStringLiteral("80")});
    // The TCP line comes before the serial line; waiting for them the other way round would
    // discard it.
    const QString port = sim.waitFor(QStringLiteral("^kavex-sim: tcp 127\\.0\\.0\\.1:(\\d+)$"));
    ASSERT_FALSE(port.isEmpty()) << sim.proc.readAllStandardError().toStdString();
    const QString dev = sim.waitFor(QStringLiteral("^kavex-sim: serial .* -> (/dev/pts/\\d+)$"));
    ASSERT_FALSE(dev.isEmpty());
    EXPECT_EQ(QFileInfo(link).symLinkTarget(), dev);

    SimClient tcp;
    ASSERT_TRUE(tcp.connectTcp(static_cast<quint16>(port.toUInt())));
    // Word 7 is the gloss in tenths: 80.0 gives 800, and 15 allows 1.5 either way.
    EXPECT_NEAR(word(tcp.exchange(request(5)), 7), 800, 15);
    SimClient serial;
    ASSERT_TRUE(serial.openSerial(link));
    EXPECT_EQ(word(serial.exchange(request(3)), 2), 500);

    sim.say("gloss 40");
    // Standard input and TCP have no common order. Waiting for the "ok" makes sure that the new
    // gloss is in force before the next request is sent.
    EXPECT_EQ(sim.waitFor(QStringLiteral("^(ok gloss 40\\.0)$")), QStringLiteral("ok gloss 40.0"));
    EXPECT_NEAR(word(tcp.exchange(request(5)), 7), 400, 15);
    // "nan" can pass for a number when text is converted, so it has to be refused explicitly; the
    // old 40.0 must stay, as the measurement below shows.
    sim.say("gloss nan");
    EXPECT_FALSE(sim.waitFor(QStringLiteral("^(error: gloss .*)$")).isEmpty());
    sim.say("fault drop nan");
    EXPECT_FALSE(sim.waitFor(QStringLiteral("^(error: fault drop .*)$")).isEmpty());
    EXPECT_NEAR(word(tcp.exchange(request(5)), 7), 400, 15) << "still answering, gloss kept";

    sim.say("quit");
    ASSERT_TRUE(sim.proc.waitForFinished(5000));
    EXPECT_EQ(sim.proc.exitCode(), 0);
    EXPECT_FALSE(QFileInfo(link).isSymLink()) << "the link goes with the simulator";
}

TEST(SimExecutable, TrainingOptionsSetTheLineAndTheTriggerMode) {
    SimProcess sim({QStringLiteral("--tcp"), QStringLiteral("0"), QStringLiteral("--trigger"),
                    QStringLiteral("self"), QStringLiteral("--spread"), QStringLiteral("2"),
                    QStringLiteral("--drift"), QStringLiteral("3"),
                    QStringLiteral("--drift-period"), QStringLiteral("60"),
                    QStringLiteral("--reject-rate"), QStringLiteral("10")});
    ASSERT_FALSE(sim.waitFor(QStringLiteral("^kavex-sim: tcp .*:(\\d+)$")).isEmpty());
    sim.say("status");
    // The mode given as "self" is reported as its number, 1.
    EXPECT_FALSE(
        sim.waitFor(QStringLiteral("(spread 2, drift 3 over 60 s, reject 10 %.*, trigger 1,)"))
            .isEmpty());
}

TEST(SimExecutable, TerminateSavesTheEepromForTheNextRun) {
    QTemporaryDir dir;
    const QString eeprom = dir.filePath(QStringLiteral("eeprom.txt"));
    {
        // The inner block ends the first process before the second opens the same EEPROM file.
        SimProcess sim(
            {QStringLiteral("--tcp"), QStringLiteral("0"), QStringLiteral("--eeprom"), eeprom});
        const QString port = sim.waitFor(QStringLiteral("^kavex-sim: tcp .*:(\\d+)$"));
        ASSERT_FALSE(port.isEmpty());
        SimClient c;
        ASSERT_TRUE(c.connectTcp(static_cast<quint16>(port.toUInt())));
        // 432 differs from the 500 that a simulator without an EEPROM file reports in this place,
        // so finding it in the second run proves that it came from the file. exchange waits for
        // the answer, so both requests are dealt with before the program is told to end.
        c.exchange(request(1, {432}));
        c.exchange(request(6));
        sim.proc.terminate();
        ASSERT_TRUE(sim.proc.waitForFinished(5000));
        // A process that the signal itself had killed would report CrashExit; NormalExit shows
        // that the program caught it and left on its own.
        EXPECT_EQ(sim.proc.exitStatus(), QProcess::NormalExit);
    }
    SimProcess sim(
        {QStringLiteral("--tcp"), QStringLiteral("0"), QStringLiteral("--eeprom"), eeprom});
    const QString port = sim.waitFor(QStringLiteral("^kavex-sim: tcp .*:(\\d+)$"));
    ASSERT_FALSE(port.isEmpty());
    SimClient c;
    ASSERT_TRUE(c.connectTcp(static_cast<quint16>(port.toUInt())));
    EXPECT_EQ(word(c.exchange(request(3)), 2), 432);
}

TEST(SimExecutable, RefusesBadOptionsAndDamagedEeprom) {
    QTemporaryDir dir;
    const QString bad = dir.filePath(QStringLiteral("bad.txt"));
    QFile f(bad);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("rubbish\n");
    f.close();
    // Apart from the first two cases, a valid "--tcp 0" comes first, so that only the option after
    // it can be the reason for the refusal.
    const QStringList cases[] = {
        {},                                                 // no transport
        {QStringLiteral("--tcp"), QStringLiteral("99999")}, // port out of range
        {QStringLiteral("--tcp"), QStringLiteral("0"), QStringLiteral("--piece-rate"),
         QStringLiteral("x")},
        {QStringLiteral("--tcp"), QStringLiteral("0"), QStringLiteral("--bind"),
         QStringLiteral("nohost")},
        {QStringLiteral("--tcp"), QStringLiteral("0"), QStringLiteral("--eeprom"), bad},
        // Numbers that are not finite, or out of range.
        {QStringLiteral("--tcp"), QStringLiteral("0"), QStringLiteral("--target-gloss"),
         QStringLiteral("nan")},
        {QStringLiteral("--tcp"), QStringLiteral("0"), QStringLiteral("--piece-rate"),
         QStringLiteral("inf")},
        {QStringLiteral("--tcp"), QStringLiteral("0"), QStringLiteral("--spread"),
         QStringLiteral("-1")},
        {QStringLiteral("--tcp"), QStringLiteral("0"), QStringLiteral("--drift"),
         QStringLiteral("nan")},
        {QStringLiteral("--tcp"), QStringLiteral("0"), QStringLiteral("--drift-period"),
         QStringLiteral("0")},
        {QStringLiteral("--tcp"), QStringLiteral("0"), QStringLiteral("--reject-rate"),
         QStringLiteral("nan")},
        {QStringLiteral("--tcp"), QStringLiteral("0"), QStringLiteral("--trigger"),
         QStringLiteral("ext9")},
    };
    for (const QStringList& args : cases) {
        SimProcess sim(args);
        // A simulator that accepted the options would go on serving, and the wait would run out
        // after 5 s.
        ASSERT_TRUE(sim.proc.waitForFinished(5000)) << args.join(u' ').toStdString();
        EXPECT_NE(sim.proc.exitCode(), 0) << args.join(u' ').toStdString();
        EXPECT_FALSE(sim.proc.readAllStandardError().isEmpty());
    }
    QFile again(bad);
    ASSERT_TRUE(again.open(QIODevice::ReadOnly));
    EXPECT_EQ(again.readAll(), QByteArray("rubbish\n")) << "a damaged EEPROM file is left alone";
}

TEST(SimExecutable, ReplayRefusesAMalformedLineByNumberOrSkipsItAndAnswersWithTheFile) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("shift.dat"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("DATE\tTIME\tCH_REF\tCH_DIR\tCH_DIF\tNORM\tINT\tGF\tPP\tVECTOR\tTEMP\t\r\n"
            "01-31-2024\t14:05:09\t1234\t567\t89\t1000\t2345\t97.300000\t1.200000\t3\t25\r\n"
            "01-31-2024\t14:05:0\t1234\t567\t89\t1000\t2345\t97.300000\t1.200000\t3\t25\r\n");
    f.close();
    {
        SimProcess sim({QStringLiteral("--tcp"), QStringLiteral("0"), QStringLiteral("--replay"),
                        file, QStringLiteral("--replay-once")});
        ASSERT_TRUE(sim.proc.waitForFinished(5000));
        EXPECT_EQ(sim.proc.exitCode(), 1);
        EXPECT_TRUE(sim.proc.readAllStandardError().contains("line 3"));
    }
    // Options that do not fit together exit with 2, a bad replay file with 1. The second case
    // names the file with the bad line and still expects 2, so the rate of 0 has to be what is
    // reported.
    for (const QStringList& args :
         {QStringList{QStringLiteral("--tcp"), QStringLiteral("0"),
                      QStringLiteral("--replay-once")},
          QStringList{QStringLiteral("--tcp"), QStringLiteral("0"), QStringLiteral("--replay"),
                      file, QStringLiteral("--replay-rate"), QStringLiteral("0")}}) {
        SimProcess sim(args);
        ASSERT_TRUE(sim.proc.waitForFinished(5000));
        EXPECT_EQ(sim.proc.exitCode(), 2) << args.join(u' ').toStdString();
    }
    SimProcess sim({QStringLiteral("--tcp"), QStringLiteral("0"), QStringLiteral("--replay"), file,
                    QStringLiteral("--replay-skip-bad"), QStringLiteral("--replay-once")});
    // The header counts neither as a line nor as a bad one. This message is printed before the TCP
    // line, so it is waited for first.
    EXPECT_EQ(
        sim.waitFor(QStringLiteral("^kavex-sim: replay (\\d+ lines, \\d+ bad) lines skipped$")),
        QStringLiteral("1 lines, 1 bad"));
    const QString port = sim.waitFor(QStringLiteral("^kavex-sim: tcp .*:(\\d+)$"));
    ASSERT_FALSE(port.isEmpty());
    SimClient c;
    ASSERT_TRUE(c.connectTcp(static_cast<quint16>(port.toUInt())));
    const QByteArray a = c.exchange(request(5));
    // Word 2 carries CH_REF from the file and word 7 the GF of 97.300000 in tenths, 973.
    EXPECT_EQ(word(a, 2), 1234);
    EXPECT_EQ(word(a, 7), 973);
    // The only good line has been used up, so no answer may come within the 300 ms.
    EXPECT_TRUE(c.exchange(request(5), 300).isEmpty()); // once: the end of the file
}
