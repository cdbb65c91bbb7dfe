// The simulator probed as a client would: over loopback TCP and over its pseudo-terminal.

#include "SimClient.h"
#include "Simulator.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstring>

using namespace kavex::sim;
using simtest::Frame;
using simtest::request;
using simtest::SimClient;
using simtest::word;

namespace {

SimOptions testOptions() {
    SimOptions o;
    o.seed = 11;
    o.manualClock = true; // pieces move only when a test says so
    return o;
}

// An echo repeats the request except for byte 1, which turns from 0x55 into 0xAA. The size test
// comes first so that the indexing and the 34-byte compare stay inside the answer.
bool isEchoOf(const QByteArray& answer, const Frame& req) {
    return answer.size() == 36 && answer[0] == 0 && static_cast<std::uint8_t>(answer[1]) == 0xAA &&
           std::memcmp(answer.constData() + 2, req.data() + 2, 34) == 0;
}

} // namespace

// Every TEST_P below runs once per link kind with the same expectations, so a check added here
// must hold for TCP and for the pseudo-terminal alike.
class Probe : public ::testing::TestWithParam<Simulator::LinkKind> {
protected:
    void SetUp() override {
        sim = std::make_unique<Simulator>(testOptions());
        // Port 0 lets the system pick a free port, so parallel runs do not collide; tcpPort() then
        // tells the client which one it was.
        if (GetParam() == Simulator::Tcp) {
            ASSERT_TRUE(sim->listenTcp(QHostAddress::LocalHost, 0))
                << sim->lastError().toStdString();
            ASSERT_TRUE(client.connectTcp(sim->tcpPort()));
        } else {
            link = dir.filePath(QStringLiteral("ttyKAVEX"));
            ASSERT_TRUE(sim->openPty(link)) << sim->lastError().toStdString();
            ASSERT_EQ(QFileInfo(link).symLinkTarget(), sim->ptyDevice());
            ASSERT_TRUE(client.openSerial(link));
        }
    }

    // Members are destroyed in reverse order: the client hangs up first, then the simulator ends,
    // and the directory holding its link goes last.
    QTemporaryDir dir;
    QString link;
    std::unique_ptr<Simulator> sim;
    SimClient client;
};

TEST_P(Probe, StatusParametersAndEeprom) {
    const QByteArray status = client.exchange(request(7));
    ASSERT_EQ(status.size(), 36);
    EXPECT_TRUE(status.startsWith("KAVEX SIMULATOR FW "));

    const Frame base = request(1, {650, 0, 32, 1, 10, 50, 1, 1, 0, 0, 0, 1000, 0, 1000, 10, 90});
    EXPECT_TRUE(isEchoOf(client.exchange(base), base));
    const Frame vec = request(2, {3, 800, 40, 30, 0});
    EXPECT_TRUE(isEchoOf(client.exchange(vec), vec));
    // Read answers carry 0xAA in word 0 and the command in word 1, so parameter k is found in word
    // 2 + k: the 32 sent as the third parameter comes back in word 4.
    QByteArray a = client.exchange(request(3));
    EXPECT_EQ(word(a, 0), 0xAA);
    EXPECT_EQ(word(a, 1), 3);
    EXPECT_EQ(word(a, 2), 650);
    EXPECT_EQ(word(a, 4), 32);
    a = client.exchange(request(4, {3}));
    EXPECT_EQ(word(a, 2), 3);
    EXPECT_EQ(word(a, 3), 800);

    // Command 6 stores the 650, the next request overwrites the working value with 100, and
    // command 8 brings the stored 650 back. The order matters: storing after the overwrite would
    // keep 100.
    EXPECT_TRUE(isEchoOf(client.exchange(request(6)), request(6)));
    client.exchange(request(1, {100}));
    EXPECT_EQ(word(client.exchange(request(3)), 2), 100);
    EXPECT_TRUE(isEchoOf(client.exchange(request(8)), request(8)));
    EXPECT_EQ(word(client.exchange(request(3)), 2), 650);
    // Counts each request sent above, echoed or read: five up to the vector read, then 6, 1, 3, 8
    // and 3.
    EXPECT_EQ(sim->framesHandled(), 10u);
}

TEST_P(Probe, MeasurementsFollowPowerAndTeachTable) {
    QByteArray low, high;
    // The two parameter sets differ only in the first value, 300 against 600, so any rise in words
    // 2 to 4 comes from that.
    client.exchange(request(1, {300, 0, 256, 1, 10, 50, 1, 1, 0, 0, 0, 1000, 0, 1000, 10, 90}));
    low = client.exchange(request(5));
    client.exchange(request(1, {600, 0, 256, 1, 10, 50, 1, 1, 0, 0, 0, 1000, 0, 1000, 10, 90}));
    high = client.exchange(request(5));
    ASSERT_EQ(high.size(), 36);
    for (int w = 2; w <= 4; ++w)
        EXPECT_GT(word(high, w), word(low, w)) << "channel word " << w;
    const unsigned dir = word(high, 3), dif = word(high, 4);
    // Word 5 is the direct share in thousandths with the fraction cut off, and word 6 the mean of
    // both channels: 900 and 100 would give 900 and 500.
    EXPECT_EQ(word(high, 5), dir * 1000 / (dir + dif));
    EXPECT_EQ(word(high, 6), (dir + dif) / 2);
    EXPECT_EQ(word(high, 8), 0) << "GF 95 lies inside vector 0";
    sim->model().setTargetGloss(30.0);
    // The target moves from 95 to 30, outside vector 0, and word 8 is expected to change from 0 to
    // 255.
    EXPECT_EQ(word(client.exchange(request(5)), 8), 255);
}

TEST_P(Probe, SelfTriggeredPiecesStreamedAndStopped) {
    // The ninth value is 1 here, while the other tests that send the full parameter list leave it
    // 0.
    client.exchange(request(1, {500, 0, 16, 1, 10, 50, 1, 1, 1, 0, 0, 1000, 0, 1000, 10, 90}));
    client.send(request(50, {1}));
    // The wait also gives the simulator event loop time to read the command; without it
    // streaming() could be asked too early.
    EXPECT_TRUE(client.collect(50).isEmpty()) << "command 50 is not answered";
    EXPECT_TRUE(sim->streaming(GetParam()));
    sim->advance(2.0); // four pieces at 2 per second
    const QByteArray frames = client.receive(4 * 36, 2000);
    ASSERT_EQ(frames.size(), 4 * 36);
    for (int i = 0; i < 4; ++i) {
        const QByteArray f = frames.mid(36 * i, 36);
        EXPECT_EQ(word(f, 0), 0xAA);
        EXPECT_EQ(word(f, 8), 0);
        EXPECT_GT(word(f, 11), 0) << "PP of the piece";
    }
    client.send(request(50, {0}));
    // With no answer to wait for, only this pause makes sure that the stop has been handled before
    // the state is checked and the clock moves on.
    client.collect(30);
    EXPECT_FALSE(sim->streaming(GetParam()));
    sim->advance(2.0);
    EXPECT_TRUE(client.collect(50).isEmpty()) << "nothing after streaming off";

    // The profile of the last piece, in ten blocks.
    QByteArray blocks[10];
    for (int b = 0; b < 10; ++b)
        blocks[b] = client.exchange(request(9, {static_cast<std::uint16_t>(b)}));
    const Profile& p = sim->model().profile();
    EXPECT_EQ(word(blocks[0], 2), p.points[0]);
    // Each block carries 16 points in words 2 to 17, so the last word of block 8 is point 8 * 16 +
    // 15 = 143. Block 9 has room for the six points 144 to 149 in words 2 to 7, which puts max,
    // min and the count 150 in words 8 to 10.
    EXPECT_EQ(word(blocks[8], 17), p.points[143]);
    EXPECT_EQ(word(blocks[9], 8), p.max);
    EXPECT_EQ(word(blocks[9], 9), p.min);
    EXPECT_EQ(word(blocks[9], 10), 150);
}

TEST_P(Probe, CalibrationCommandsAreAcknowledgedAndTableRoundTrips) {
    const Frame cal = request(30, {597, 3751, 3005, 1, 10, 50});
    EXPECT_TRUE(isEchoOf(client.exchange(cal), cal));
    // Ten blocks of ten signed values: word 2 is the block number and the values start at word 3,
    // byte 6. They run from -50 (sent as 0xFFCE) to 859, and neighbouring blocks differ by 100, so
    // a lost sign or a swapped block shows up on reading back.
    for (std::uint16_t k = 0; k < 10; ++k) {
        Frame blk = request(32, {k});
        for (int i = 0; i < 10; ++i) {
            const auto v = static_cast<std::uint16_t>(static_cast<std::int16_t>(k * 100 + i - 50));
            blk[static_cast<std::size_t>(6 + 2 * i)] = static_cast<std::uint8_t>(v >> 8);
            blk[static_cast<std::size_t>(7 + 2 * i)] = static_cast<std::uint8_t>(v);
        }
        ASSERT_TRUE(isEchoOf(client.exchange(blk), blk));
    }
    // Reading starts only after all blocks are written, so a block that overwrote another one
    // would be noticed.
    for (std::uint16_t k = 0; k < 10; ++k) {
        const QByteArray a = client.exchange(request(33, {k}));
        for (int i = 0; i < 10; ++i)
            EXPECT_EQ(static_cast<std::int16_t>(word(a, 3 + i)), k * 100 + i - 50);
    }
    for (std::uint16_t addr : {0x1700, 0x1800, 0x1900, 0x1A00}) {
        const Frame f = request(180, {addr});
        EXPECT_TRUE(isEchoOf(client.exchange(f), f));
    }
    // Start address, count, then 13 values: fifteen payload words, one fewer than a frame can
    // hold. The area begins at 0x1700, so the last value, 13, lands at index 988 + 12 = 1000.
    const Frame store = request(182, {0x1700 + 988, 13, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13});
    EXPECT_TRUE(isEchoOf(client.exchange(store), store));
    EXPECT_EQ(sim->model().userArea()[1000], 13);
}

TEST_P(Probe, BaudChangeAcknowledgedThenApplied) {
    const Frame f = request(190, {4});
    EXPECT_TRUE(isEchoOf(client.exchange(f), f));
    // The echo has already been read in full by now, so the change cannot have cost the client its
    // acknowledgement. The client itself keeps the speed set when it opened the port.
    EXPECT_EQ(sim->baudRate(), 115200);
    // Still talking afterwards (a pseudo-terminal has no real line speed).
    EXPECT_EQ(client.exchange(request(3)).size(), 36);
}

TEST_P(Probe, GarbageBeforeARequestGetsExactlyOneAnswer) {
    // The length is given because the text contains zero bytes. Its 00 00 56 comes close to the 00
    // 55 that opens a request, so the simulator has to search on past a false start.
    client.sendRaw(QByteArray("\x01\x02\x03\x00\x00\x56\xFF", 7));
    client.send(request(3));
    const QByteArray got = client.receive(36, 3000);
    ASSERT_EQ(got.size(), 36);
    EXPECT_EQ(word(got, 1), 3);
    // A second answer would mean that the garbage was taken for a request as well.
    EXPECT_TRUE(client.collect(100).isEmpty());
    EXPECT_GT(sim->bytesSkipped(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Sim, Probe, ::testing::Values(Simulator::Tcp, Simulator::Pty),
                         [](const auto& info) {
                             // Gives the runs readable suffixes in place of the default index
                             // numbers.
                             return std::string(info.param == Simulator::Tcp ? "Tcp" : "Pty");
                         });

// ---- faults ------------------------------------------------------------------------------

class FaultTest : public ::testing::Test {
protected:
    // Each test gets a fresh simulator and sends nothing before its fault command, so "every n-th"
    // counts from the first request of the test.
    void SetUp() override {
        sim = std::make_unique<Simulator>(testOptions());
        ASSERT_TRUE(sim->listenTcp(QHostAddress::LocalHost, 0));
        ASSERT_TRUE(client.connectTcp(sim->tcpPort()));
    }
    // Also used for live commands that are no faults, such as spread. A failed ASSERT here leaves
    // only this helper; the calling test runs on.
    void fault(const char* line) {
        const QString reply = sim->command(QString::fromLatin1(line));
        ASSERT_TRUE(reply.startsWith(u"ok")) << reply.toStdString();
    }
    std::unique_ptr<Simulator> sim;
    SimClient client;
};

TEST_F(FaultTest, DropEveryNthAnswer) {
    fault("fault drop 3");
    // Command 4 returns the row number in word 2, which makes it a tag telling the answers apart.
    // Here and in later tests it shows which answer arrived and in what order.
    for (std::uint16_t i = 0; i < 6; ++i)
        client.send(request(4, {i}));
    const QByteArray got = client.receive(4 * 36, 3000);
    ASSERT_EQ(got.size(), 4 * 36);
    EXPECT_TRUE(client.collect(100).isEmpty());
    // Answers 3 and 6 are the ones dropped.
    const int rows[] = {0, 1, 3, 4};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(word(got.mid(36 * i, 36), 2), rows[i]);
}

TEST_F(FaultTest, CorruptEchoOnlyTouchesEchoes) {
    fault("fault corrupt 1 5");
    const Frame f = request(1, {500});
    const QByteArray echo = client.exchange(f);
    ASSERT_EQ(echo.size(), 36);
    EXPECT_FALSE(isEchoOf(echo, f));
    // The fault line asks for byte 5 of every echo. 500 is 0x01F4, so byte 5 goes out as 0xF4 and
    // must come back inverted as 0x0B.
    EXPECT_EQ(static_cast<std::uint8_t>(echo[5]), static_cast<std::uint8_t>(f[5] ^ 0xFF));
    EXPECT_EQ(word(client.exchange(request(3)), 2), 500) << "read answers stay clean";
}

TEST_F(FaultTest, AnswerInTwoPieces) {
    fault("fault split 20 400");
    QElapsedTimer t;
    t.start();
    client.send(request(3));
    // receive() returns as soon as 20 bytes are there, so the elapsed time measures the first
    // piece alone. The remaining 16 follow about 400 ms later; the limit of 390 leaves some slack
    // for timers.
    const QByteArray first = client.receive(20, 2000);
    EXPECT_EQ(first.size(), 20);
    EXPECT_LT(t.elapsed(), 390) << "the first piece comes at once";
    const QByteArray rest = client.receive(16, 3000);
    EXPECT_EQ(rest.size(), 16);
    EXPECT_GE(t.elapsed(), 390);
    EXPECT_EQ(word(first + rest, 2), 500);
}

TEST_F(FaultTest, DelayedAnswersKeepTheirOrder) {
    fault("fault delay 120");
    QElapsedTimer t;
    t.start();
    client.send(request(3));
    client.send(request(4, {0}));
    // Both requests go out back to back, and asking for 72 bytes at once keeps the arrival order
    // visible in the command words 3 and 4.
    const QByteArray both = client.receive(72, 2000);
    EXPECT_GE(t.elapsed(), 110);
    ASSERT_EQ(both.size(), 72);
    EXPECT_EQ(word(both, 1), 3);
    EXPECT_EQ(word(both.mid(36), 1), 4);
}

TEST_F(FaultTest, DuplicatedAnswerComesWholeBeforeTheNextAnswer) {
    fault("fault duplicate 2 150");
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(word(client.exchange(request(4, {0})), 2), 0) << "answer 1 is sent once";
    EXPECT_TRUE(client.collect(200).isEmpty());
    client.send(request(4, {1}));
    const QByteArray answer = client.receive(36, 2000);
    ASSERT_EQ(answer.size(), 36);
    EXPECT_EQ(word(answer, 2), 1);
    // The next request is answered only after the copy: the line keeps its order.
    client.send(request(4, {2}));
    // Expected here is the copy of answer 2 followed by answer 3, although request 3 was sent
    // before the copy was due.
    const QByteArray more = client.receive(72, 2000);
    ASSERT_EQ(more.size(), 72);
    EXPECT_EQ(more.left(36), answer) << "the copy is the whole answer";
    EXPECT_EQ(word(more.mid(36), 2), 2);
    // The 200 ms spent in collect() plus the 150 ms before the copy make 350, less 10 of slack.
    EXPECT_GE(t.elapsed(), 340);
}

TEST_F(FaultTest, LateAnswerHoldsBackTheOnesBehindIt) {
    fault("fault late 2 300");
    EXPECT_EQ(word(client.exchange(request(4, {0})), 2), 0);
    QElapsedTimer t;
    t.start();
    client.send(request(4, {1}));
    // The 200 ms limit is shorter than the 300 ms hold, so nothing may have come yet. Request 3
    // then goes out while answer 2 is still waiting, and must not overtake it.
    EXPECT_TRUE(client.receive(36, 200).isEmpty()) << "answer 2 is held back";
    client.send(request(4, {2}));
    const QByteArray both = client.receive(72, 2000);
    EXPECT_GE(t.elapsed(), 290);
    ASSERT_EQ(both.size(), 72);
    EXPECT_EQ(word(both, 2), 1);
    EXPECT_EQ(word(both.mid(36), 2), 2);
    EXPECT_EQ(sim->command(QStringLiteral("faults")).contains(u"late 2 (by 300 ms)"), true);
}

TEST_F(FaultTest, ExtraBytesFollowTheAnswer) {
    fault("fault extra 4");
    client.send(request(3));
    // One 36-byte answer plus 4 extra bytes; the collect() below shows that no more than those
    // follow.
    const QByteArray got = client.receive(40, 3000);
    ASSERT_EQ(got.size(), 40);
    EXPECT_EQ(word(got, 1), 3);
    EXPECT_TRUE(client.collect(100).isEmpty());
}

TEST_F(FaultTest, CloseAfterNFrames) {
    fault("fault close 2");
    EXPECT_EQ(client.exchange(request(3)).size(), 36);
    EXPECT_EQ(client.exchange(request(3)).size(), 36) << "the n-th frame is still answered";
    // Works even if the close was already seen while the second answer was being read, because the
    // client remembers it in closedByPeer_.
    EXPECT_TRUE(client.waitDisconnected(1000));
    // The server goes on accepting clients.
    SimClient again;
    ASSERT_TRUE(again.connectTcp(sim->tcpPort()));
    EXPECT_EQ(again.exchange(request(3)).size(), 36);
}

TEST_F(FaultTest, SilentOnChosenCommands) {
    fault("fault silent 5,7");
    client.send(request(5));
    client.send(request(7));
    // Sent last on purpose: its answer arriving first, with nothing after it, shows that 5 and 7
    // were passed over and not merely slow.
    client.send(request(3));
    const QByteArray got = client.receive(36, 3000);
    ASSERT_EQ(got.size(), 36);
    EXPECT_EQ(word(got, 1), 3);
    EXPECT_TRUE(client.collect(100).isEmpty());
    fault("fault clear");
    EXPECT_EQ(client.exchange(request(5)).size(), 36);
}

TEST_F(FaultTest, GarbageFramesInTheStream) {
    fault("fault garbage 2");
    client.send(request(50, {1}));
    // Lets the streaming command arrive before the clock moves; frames are produced only by
    // advance().
    client.collect(20);
    sim->advance(0.2); // CONT: four frames
    const QByteArray got = client.receive(4 * 36, 1000);
    ASSERT_EQ(got.size(), 4 * 36);
    int garbage = 0;
    for (int i = 0; i < 4; ++i)
        garbage += word(got.mid(36 * i, 36), 0) != 0xAA;
    // Only the number of frames without the 0xAA header word is checked, not their positions.
    EXPECT_EQ(garbage, 2);
}

TEST_F(FaultTest, BadLiveCommandsAreRefusedWithAReason) {
    // The list mixes unknown words, missing or surplus arguments, fractions where whole numbers
    // belong, and values out of range. A corrupt position of 36, for example, is one past the last
    // byte of a frame, 35.
    for (const char* bad :
         {"fault drop -1", "fault nonsense 3", "gloss abc", "rate 5000", "param 140 1",
          "param 1.5 3", "fault drop 2.5", "fault silent 1,x", "frobnicate",
          // Not finite: "nan" and "inf" read as numbers and must still be refused.
          "gloss nan", "gloss inf", "gloss -inf", "rate nan", "advance nan", "advance inf",
          "param nan 1", "param 1 nan", "param inf 1", "param 1 -inf", "fault drop nan",
          "fault delay inf", "fault split 3 nan", "fault corrupt 2 nan", "fault corrupt 2 36",
          "fault duplicate 1 nan", "fault duplicate 1 60001", "fault late -1", "fault late 2 3 4",
          "spread nan", "spread -1", "spread 101", "drift nan", "drift 2 nan", "drift 2 0",
          "drift 2 3 4", "param 1 2 3", "reject nan", "reject inf", "reject 101", "gloss 60 70"}) {
        const QString reply = sim->command(QString::fromLatin1(bad));
        EXPECT_TRUE(reply.startsWith(u"error: ")) << bad << " -> " << reply.toStdString();
    }
    // Nothing of a refused command took effect.
    const SensorModel& m = sim->model();
    const Faults& f = m.faults();
    EXPECT_EQ(f.dropEvery, 0);
    EXPECT_EQ(f.delayMs, 0);
    EXPECT_EQ(f.splitAt, 0);
    EXPECT_EQ(f.corruptEvery, 0);
    EXPECT_EQ(f.duplicateEvery, 0);
    EXPECT_EQ(f.lateEvery, 0);
    EXPECT_EQ(f.lateMs, 3500);
    EXPECT_EQ(m.ram()[1], 0);
    EXPECT_EQ(m.ram()[0], 500);
    EXPECT_DOUBLE_EQ(m.targetGloss(), 95.0);
    EXPECT_DOUBLE_EQ(m.pieceRate(), 2.0);
    EXPECT_DOUBLE_EQ(m.time(), 0.0);
    EXPECT_DOUBLE_EQ(m.glossSpread(), 0.0);
    EXPECT_DOUBLE_EQ(m.driftAmplitude(), 0.0);
    EXPECT_DOUBLE_EQ(m.rejectPercent(), 0.0);
}

TEST_F(FaultTest, TrainingLineFromLiveCommands) {
    fault("spread 2.5");
    fault("drift 3 120");
    fault("drift 4"); // the period stays
    fault("reject 7.5");
    const SensorModel& m = sim->model();
    EXPECT_DOUBLE_EQ(m.glossSpread(), 2.5);
    EXPECT_DOUBLE_EQ(m.driftAmplitude(), 4.0);
    EXPECT_DOUBLE_EQ(m.driftPeriod(), 120.0);
    EXPECT_DOUBLE_EQ(m.rejectPercent(), 7.5);
    EXPECT_TRUE(sim->command(QStringLiteral("status"))
                    .contains(u"spread 2.5, drift 4 over 120 s, reject 7.5 %"));
    fault("spread 0");
    fault("drift 0");
    fault("reject 0");
    // 95 is the starting target, which none of the commands above changes.
    EXPECT_DOUBLE_EQ(m.lineGloss(), 95.0);
    EXPECT_DOUBLE_EQ(m.pieceGloss(), 95.0) << "all off: every piece is the target again";
}

// ---- connections -------------------------------------------------------------------------

TEST(SimulatorTcp, NewClientReplacesTheOld) {
    Simulator sim(testOptions());
    ASSERT_TRUE(sim.listenTcp(QHostAddress::LocalHost, 0));
    SimClient first, second;
    ASSERT_TRUE(first.connectTcp(sim.tcpPort()));
    first.send(request(50, {1}));
    first.collect(30);
    ASSERT_TRUE(sim.streaming(Simulator::Tcp));
    ASSERT_TRUE(second.connectTcp(sim.tcpPort()));
    // Connecting alone is not enough: the exchange shows that the simulator now serves the second
    // client, and its event loop also lets the first one notice the disconnect.
    EXPECT_EQ(second.exchange(request(3)).size(), 36);
    EXPECT_TRUE(first.waitDisconnected(1000));
    EXPECT_FALSE(sim.streaming(Simulator::Tcp)) << "a new client starts without streaming";
}

TEST(SimulatorTcp, LiveCommandsChangeWhatTheSensorSees) {
    Simulator sim(testOptions());
    ASSERT_TRUE(sim.listenTcp(QHostAddress::LocalHost, 0));
    SimClient c;
    ASSERT_TRUE(c.connectTcp(sim.tcpPort()));
    // Word 7 holds gloss times ten, so 95 reads as about 950, and the tolerance of 15 is 1.5 gloss
    // units. With the reference on, about 1000 is expected although the target is still 60.
    EXPECT_NEAR(word(c.exchange(request(5)), 7), 950, 15);
    EXPECT_TRUE(sim.command(QStringLiteral("gloss 60")).startsWith(u"ok"));
    EXPECT_NEAR(word(c.exchange(request(5)), 7), 600, 15);
    EXPECT_TRUE(sim.command(QStringLiteral("reference on")).startsWith(u"ok"));
    EXPECT_NEAR(word(c.exchange(request(5)), 7), 1000, 15);
    EXPECT_TRUE(sim.command(QStringLiteral("rate 5")).startsWith(u"ok"));
    EXPECT_DOUBLE_EQ(sim.model().pieceRate(), 5.0);
    bool quit = false;
    // No event loop runs between the command and the check, so the signal has to be emitted from
    // within command() itself.
    QObject::connect(&sim, &Simulator::quitRequested, [&] { quit = true; });
    sim.command(QStringLiteral("quit"));
    EXPECT_TRUE(quit);
}

TEST(SimulatorPty, RefusesToReplaceARegularFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("precious"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("keep me");
    // Closing writes the text out to disk, so the comparison at the end sees what was there before
    // openPty() was called.
    f.close();
    Simulator sim(testOptions());
    EXPECT_FALSE(sim.openPty(path));
    EXPECT_FALSE(sim.lastError().isEmpty());
    QFile again(path);
    ASSERT_TRUE(again.open(QIODevice::ReadOnly));
    EXPECT_EQ(again.readAll(), QByteArray("keep me"));
}

TEST(SimulatorPty, LinkIsRemovedWhenTheSimulatorEnds) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("ttyKAVEX"));
    {
        Simulator sim(testOptions());
        ASSERT_TRUE(sim.openPty(path));
        EXPECT_TRUE(QFileInfo(path).isSymLink());
    }
    // isSymLink() looks at the link itself and is true even when its target is gone, so a dangling
    // link left behind would be caught; exists() would miss it.
    EXPECT_FALSE(QFileInfo(path).isSymLink());
}

TEST(SimulatorPty, SurvivesTheProgramClosingAndReopeningThePort) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("ttyKAVEX"));
    Simulator sim(testOptions());
    ASSERT_TRUE(sim.openPty(path));
    for (int round = 0; round < 3; ++round) {
        SimClient c;
        ASSERT_TRUE(c.openSerial(path));
        EXPECT_EQ(c.exchange(request(3)).size(), 36) << "round " << round;
        // Closed before the idle wait, so that the hang-up happens while the simulator still gets
        // event loop time. The idle client has no link at all: its collect() just runs the loop
        // for 20 ms.
        c.close();
        SimClient idle;
        idle.collect(20); // let the simulator see the hang-up, if any
    }
}

TEST(SimulatorEeprom, ChangesReachTheFileAndTheNextRun) {
    QTemporaryDir dir;
    SimOptions o = testOptions();
    o.eepromFile = dir.filePath(QStringLiteral("eeprom.txt"));
    {
        Simulator sim(o);
        ASSERT_TRUE(sim.listenTcp(QHostAddress::LocalHost, 0));
        SimClient c;
        ASSERT_TRUE(c.connectTcp(sim.tcpPort()));
        c.exchange(request(1, {777}));
        c.exchange(request(6));
        c.exchange(request(32, {0, 5, 6}));
        c.collect(350); // the deferred save runs
        // Checked while the simulator is still alive, so the file must come from the deferred save
        // and not from the shutdown.
        EXPECT_TRUE(QFileInfo::exists(o.eepromFile));
    }
    Simulator next(o);
    EXPECT_TRUE(next.lastError().isEmpty());
    // The new simulator has received no command, so 777 and the table value 5 can only come from
    // the file.
    EXPECT_EQ(next.model().ram()[0], 777);
    EXPECT_EQ(next.model().table()[0], 5);
}

TEST(SimulatorTcp, ClientThatStopsReadingDoesNotGrowTheOutputWithoutBound) {
    Simulator sim(testOptions());
    ASSERT_TRUE(sim.listenTcp(QHostAddress::LocalHost, 0));
    SimClient c;
    ASSERT_TRUE(c.connectTcp(sim.tcpPort()));
    c.send(request(50, {1}));
    c.collect(20);
    // Ten minutes of CONT streaming while the client reads nothing: frames beyond the output
    // limit are lost, whole.
    for (int i = 0; i < 60; ++i)
        sim.advance(10.0);
    // Streaming yields four frames per 0.2 s, so 600 s make 12,000 frames or 432,000 bytes, far
    // above the 64 KiB asked for here.
    const QByteArray got = c.receive(64 * 1024 + 36, 1500);
    EXPECT_GT(got.size(), 32 * 1024);
    EXPECT_LE(got.size(), 64 * 1024 + 36);
    // Guards against frames cut at the limit. The most receive() can return here is 65,572 bytes,
    // which is no multiple of 36, so output that fills the whole request fails this check as well.
    EXPECT_EQ(got.size() % 36, 0);
    EXPECT_EQ(word(got, 0), 0xAA);
}
