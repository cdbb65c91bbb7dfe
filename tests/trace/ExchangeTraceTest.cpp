// The communication trace without a window: the ring of the latest entries, what the link
// reports for each way an exchange can end, and the bounded trace file.
#include "CountingNew.h"
#include "FullDisk.h"
#include "IoTestEnv.h"
#include "LinkPeers.h"

#include "link/Link.h"
#include "platform/io/EventPump.h"
#include "platform/io/SerialPort.h"
#include "platform/io/TcpClient.h"
#include "trace/Trace.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <memory>
#include <string>
#include <vector>

namespace {

using kavex::link::Link;
using kavex::test::echoOf;
using kavex::test::TcpPeer;
using kavex::trace::Entry;
using kavex::trace::Outcome;
using kavex::trace::Ring;
using kavex::trace::Tracer;

// The switch has no default, so a compiler can warn about an outcome added later; a value outside
// the enum gives "?".
const char* name(Outcome o) {
    switch (o) {
    case Outcome::Sent:
        return "Sent";
    case Outcome::WriteFailed:
        return "WriteFailed";
    case Outcome::Answered:
        return "Answered";
    case Outcome::Timeout:
        return "Timeout";
    case Outcome::Foreign:
        return "Foreign";
    case Outcome::Unmarked:
        return "Unmarked";
    case Outcome::WrongEcho:
        return "WrongEcho";
    case Outcome::StrayBytes:
        return "StrayBytes";
    case Outcome::Streamed:
        return "Streamed";
    }
    return "?";
}

// The outcomes of the ring's entries, oldest first, as "Sent 5, Answered 5".
std::string outcomes(const Ring& r) {
    std::string s;
    for (int i = 0; i < r.size(); ++i) {
        if (!s.empty())
            s += ", ";
        s += name(r.at(i).outcome);
        s += ' ' + std::to_string(r.at(i).command);
    }
    return s;
}

// Takes only the bytes stored in the entry. That can be fewer than its count, as with stray bytes,
// where 1234 are counted and none held.
QByteArray bytesOf(const Entry& e) {
    return QByteArray(reinterpret_cast<const char*>(e.bytes), e.held);
}

// Records a 36-byte frame with the command in bytes 2 and 3, high byte first: command 5 gives 00
// 55 00 05, followed by zeros.
void record(Tracer& t, std::uint16_t command, Outcome o = Outcome::Sent) {
    std::uint8_t frame[36] = {0x00, 0x55, static_cast<std::uint8_t>(command >> 8),
                              static_cast<std::uint8_t>(command & 0xFF)};
    t.record(o, command, frame, 36);
}

// ---- the ring ----------------------------------------------------------------------------

TEST(TraceRing, KeepsTheLatestEntriesInOrderWithinItsCapacity) {
    // The pairs cover an empty ring, a partly filled one, an exactly full one, the first
    // overwrite, more than two full turns (11 entries in 4 slots) and a ring of a single slot.
    struct Case {
        int capacity;
        int appended;
    };
    for (const Case c : {Case{4, 0}, Case{4, 3}, Case{4, 4}, Case{4, 5}, Case{4, 11}, Case{1, 3}}) {
        Ring ring(c.capacity);
        // Notes where the storage starts by appending once; the clear that follows takes this
        // entry out again, so it does not disturb the counts below.
        const Entry* firstSlot = &ring.append();
        ring.clear();
        for (int i = 1; i <= c.appended; ++i)
            ring.append().command = static_cast<std::uint16_t>(i);
        const int kept = std::min(c.capacity, c.appended);
        ASSERT_EQ(ring.size(), kept) << c.capacity << "/" << c.appended;
        for (int i = 0; i < kept; ++i) {
            // For 11 entries in 4 slots the oldest one kept is 11 - 4 + 1 = 8, and the last is 11.
            EXPECT_EQ(ring.at(i).command, c.appended - kept + 1 + i)
                << "entry " << i << " of " << c.capacity << "/" << c.appended;
            // Every entry lives in the slots made at the start.
            EXPECT_GE(&ring.at(i), firstSlot);
            EXPECT_LT(&ring.at(i), firstSlot + c.capacity);
        }
    }
}

TEST(TraceRing, RecordingAllocatesNothingAlsoWithTheFileOn) {
    QTemporaryDir dir;
    Tracer t(dir.path(), 8, 100000);
    t.setWindowOpen(true);
    ASSERT_TRUE(t.setFileOn(true));
    record(t, 5); // the first line may set up what the system needs
    const std::size_t before = kavex::test::allocationCount();
    // A hundred records in a ring of 8 overwrite old slots many times, so the check covers reuse
    // as well as first filling. The file limit is large enough to keep the focus on plain writing.
    for (int i = 0; i < 100; ++i)
        record(t, static_cast<std::uint16_t>(i % 9), i % 2 ? Outcome::Answered : Outcome::Sent);
    EXPECT_EQ(kavex::test::allocationCount(), before);
    EXPECT_EQ(t.ring().size(), 8);
}

TEST(TraceRing, PauseHoldsTheListAndCountsWhatItMissedWhileTheFileGoesOn) {
    QTemporaryDir dir;
    Tracer t(dir.path(), 10, 100000);
    t.setWindowOpen(true);
    ASSERT_TRUE(t.setFileOn(true));
    record(t, 1);
    t.setPaused(true);
    record(t, 2);
    record(t, 3);
    EXPECT_EQ(outcomes(t.ring()), "Sent 1");
    EXPECT_EQ(t.missedWhilePaused(), 2u);
    t.setPaused(false);
    record(t, 4);
    // Entries 2 and 3 are not added afterwards: the list goes on with what comes after the pause.
    EXPECT_EQ(outcomes(t.ring()), "Sent 1, Sent 4");
    QFile f(t.file().path());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // All four records reached the file, including the two made during the pause.
    EXPECT_EQ(f.readAll().count("\r\n"), 4);
}

TEST(TraceLine, ShowsTimeDirectionCommandBytesAndOutcome) {
    Entry e;
    // The long long factor keeps the product in 64 bits, as a year in milliseconds does not fit in
    // 32. Only the milliseconds are checked below, so the result does not depend on the local time
    // zone.
    e.msecs = 1000LL * 3600 * 24 * 365 + 789; // some day, .789 s
    e.command = 4;
    e.outcome = Outcome::Timeout;
    e.count = 20;
    e.held = 20;
    // Twenty bytes run from A0 to B3, so B4 in the line would mean that a byte beyond the held
    // ones was printed.
    for (int i = 0; i < 20; ++i)
        e.bytes[i] = static_cast<std::uint8_t>(0xA0 + i);
    const QString line = kavex::trace::EntryText(e);
    EXPECT_TRUE(line.contains(QStringLiteral(".789  received    4 read teach vector")))
        << line.toStdString();
    EXPECT_TRUE(line.contains(QStringLiteral("A0 A1 A2 A3"))) << line.toStdString();
    EXPECT_TRUE(line.contains(QStringLiteral("B3 "))) << line.toStdString();
    EXPECT_FALSE(line.contains(QStringLiteral("B4"))) << line.toStdString();
    EXPECT_TRUE(line.endsWith(QStringLiteral("time-out: 20 of 36 bytes"))) << line.toStdString();
    e.outcome = Outcome::StrayBytes;
    e.count = 1234;
    // With no bytes held, the text has to take its number from count.
    e.held = 0;
    EXPECT_TRUE(kavex::trace::EntryText(e).endsWith(QStringLiteral("1234 stray bytes dropped")));
}

// ---- what the link reports ---------------------------------------------------------------

struct TcpTrace : ::testing::Test {
    // Connects a Link to a local peer and sends its reports to the tracer. The link is made before
    // connecting because the callback goes through it, and the trace hook is set last, so the
    // entries start with the test's own exchange.
    void start(kavex::platform::Clock& clock) {
        kavex::test::ensureCoreApplication();
        peerPtr = std::make_unique<TcpPeer>();
        pump = std::make_unique<kavex::platform::EventPump>(clock);
        link = std::make_unique<Link>(*pump, serial, tcp);
        const int h = tcp.connect(
            QStringLiteral("127.0.0.1"), peerPtr->port(),
            [this](int handle, int event, int error, void* data) {
                return link->TcpClientCallback(handle, event, error, data);
            },
            nullptr, 5000);
        ASSERT_GT(h, 0);
        // The test opens the connection itself, so it also sets the state that tells the link to
        // use it.
        link->TcpHandle = h;
        link->TcpConnected = 1;
        link->LinkProtocol = 1;
        ASSERT_TRUE(peerPtr->waitForClient());
        tracer.setWindowOpen(true);
        link->TraceExchange = [this](Outcome o, std::uint16_t c, const std::uint8_t* b, int n) {
            tracer.record(o, c, b, n);
        };
    }
    // Runs one exchange with command 5. The tests read BytesMissing and the ring straight after
    // it, so the exchange has ended when this returns.
    void measure() {
        link->CurrentCommand = 5;
        link->BuildFrame(5, 0, 0, 0);
        link->ExchangeDataFrame();
    }

    // Declared before the tracer, which takes its path from it. Members are destroyed in reverse
    // order, so the tracer goes before the directory is removed.
    QTemporaryDir dir;
    kavex::platform::SteadyClock steady;
    kavex::platform::ScaledClock fast{100.0}; // 3 s pass in 30 ms
    kavex::platform::SerialPort serial{QString()};
    kavex::platform::TcpClient tcp;
    std::unique_ptr<TcpPeer> peerPtr;
    // The link holds on to the pump, the serial port and the client, so it is declared after them
    // and destroyed first.
    std::unique_ptr<kavex::platform::EventPump> pump;
    std::unique_ptr<Link> link;
    Tracer tracer{dir.path(), 100};
};

TEST_F(TcpTrace, AnsweredExchangeIsTheRequestAndItsAnswer) {
    start(steady);
    peerPtr->onFrame = [this](const QByteArray& request) { peerPtr->send(echoOf(request)); };
    measure();
    ASSERT_EQ(link->BytesMissing, 0);
    EXPECT_EQ(outcomes(tracer.ring()), "Sent 5, Answered 5");
    EXPECT_EQ(bytesOf(tracer.ring().at(0)),
              QByteArray(reinterpret_cast<const char*>(link->TxBuffer.data()), 36));
    // The answer is compared with the echo of the recorded request, which ties the two entries to
    // the same exchange.
    EXPECT_EQ(bytesOf(tracer.ring().at(1)), echoOf(bytesOf(tracer.ring().at(0))));
}

TEST_F(TcpTrace, SilenceIsATimeoutWithTheBytesThatCame) {
    // The scaled clock lets the time-out pass quickly, although the test waits for it to run out.
    start(fast);
    peerPtr->onFrame = [this](const QByteArray& request) {
        // Only 20 of the 36 bytes are sent, which leaves 16 missing.
        peerPtr->send(echoOf(request).left(20));
    };
    measure();
    EXPECT_EQ(link->BytesMissing, 16);
    EXPECT_EQ(outcomes(tracer.ring()), "Sent 5, Timeout 5");
    EXPECT_EQ(tracer.ring().at(1).count, 20);
    EXPECT_EQ(tracer.ring().at(1).held, 20);
}

TEST_F(TcpTrace, ForeignAnswerIsDiscardedAndTheRightOneTaken) {
    start(steady);
    peerPtr->onFrame = [this](const QByteArray& request) {
        QByteArray other = echoOf(request);
        other[3] = 9; // an answer to a profile request
        // Both frames go out in one send, so the link has to drop the first 36 bytes and still
        // find the right answer behind them.
        peerPtr->send(other + echoOf(request));
    };
    measure();
    ASSERT_EQ(link->BytesMissing, 0);
    EXPECT_EQ(outcomes(tracer.ring()), "Sent 5, Foreign 5, Answered 5");
    EXPECT_EQ(static_cast<unsigned char>(bytesOf(tracer.ring().at(1))[3]), 9);
}

TEST_F(TcpTrace, UnmarkedAnswerIsDiscarded) {
    start(steady);
    peerPtr->onFrame = [this](const QByteArray& request) {
        QByteArray a = echoOf(request);
        // Changes only the second byte, so the command still matches and the missing mark alone is
        // the reason for refusal.
        a[1] = 0x55;
        peerPtr->send(a);
    };
    measure();
    EXPECT_NE(link->BytesMissing, 0);
    EXPECT_EQ(outcomes(tracer.ring()), "Sent 5, Unmarked 5");
}

TEST_F(TcpTrace, AcknowledgementThatDoesNotRepeatTheRequestIsRefused) {
    start(steady);
    peerPtr->onFrame = [this](const QByteArray& request) {
        QByteArray a = echoOf(request);
        // Flips the lowest bit of one byte after the command. The mark and the command stay right,
        // so only the comparison with the request can fail.
        a[7] = static_cast<char>(a[7] ^ 1);
        peerPtr->send(a);
    };
    link->BuildFrame(1, 0, 0, 0);
    link->SendFrameWithAck(18);
    EXPECT_EQ(link->AckFlag, 0);
    EXPECT_EQ(outcomes(tracer.ring()), "Sent 1, WrongEcho 1");
}

TEST_F(TcpTrace, StrayBytesAreDroppedBeforeTheRequestWithTheirCount) {
    start(steady);
    peerPtr->onFrame = [this](const QByteArray& request) { peerPtr->send(echoOf(request)); };
    measure(); // the last request is a measurement
    // These bytes arrive while no exchange is running, and their entry carries command 5 from the
    // request before them.
    peerPtr->send(QByteArray(10, '\x77'));
    QElapsedTimer t;
    t.start();
    // Runs the event loop until the drop is recorded as the third entry, for at most two seconds.
    // Without this wait the second request could go out before the stray bytes arrive.
    while (tracer.ring().size() < 3 && t.elapsed() < 2000)
        pump->waitEvents(0.05);
    measure();
    ASSERT_EQ(link->BytesMissing, 0);
    EXPECT_EQ(outcomes(tracer.ring()), "Sent 5, Answered 5, StrayBytes 5, Sent 5, Answered 5");
    EXPECT_EQ(tracer.ring().at(2).count, 10);
}

TEST(SerialTrace, StrayBytesQueuedBeforeTheRequestAreCounted) {
    kavex::test::ensureCoreApplication();
    // The port number has to match the one given to ComPort and open below, because the peer's
    // program directory is where the serial port looks it up.
    kavex::test::PtyPeer pty(7);
    ASSERT_TRUE(pty.ok());
    kavex::platform::SteadyClock clock;
    kavex::platform::EventPump pump(clock);
    kavex::platform::SerialPort serial(pty.programDir());
    kavex::platform::TcpClient tcp;
    Link link(pump, serial, tcp);
    link.LinkProtocol = 0;
    link.ComPort = 7;
    ASSERT_EQ(serial.open(7, 19200), 0);
    Tracer tracer(pty.programDir(), 10);
    tracer.setWindowOpen(true);
    link.TraceExchange = [&](Outcome o, std::uint16_t c, const std::uint8_t* b, int n) {
        tracer.record(o, c, b, n);
    };
    pty.send(QByteArray(7, '\x33'));
    QElapsedTimer t;
    t.start();
    // Waits until all seven bytes are queued, since fewer would give a smaller count. The pump is
    // not run here, so they are still in the queue when the exchange begins.
    while (serial.inputQueueLength() < 7 && t.elapsed() < 2000)
        QThread::usleep(200);
    link.CurrentCommand = 3;
    link.BuildFrame(3, 0, 0, 0);
    // Only starts the exchange, and the peer does not answer. The test therefore looks at the
    // first two entries: the dropped bytes, then the request.
    link.BeginExchange();
    ASSERT_GE(tracer.ring().size(), 2);
    EXPECT_EQ(tracer.ring().at(0).outcome, Outcome::StrayBytes);
    EXPECT_EQ(tracer.ring().at(0).count, 7);
    EXPECT_EQ(tracer.ring().at(1).outcome, Outcome::Sent);
}

// ---- the trace file ----------------------------------------------------------------------

QList<QByteArray> linesOf(const QString& path) {
    // Gives an empty list when the file cannot be opened. The text after the last newline is an
    // empty piece and is removed, while an unfinished last line would stay; each full line keeps
    // its carriage return.
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QList<QByteArray> lines = f.readAll().split('\n');
    if (!lines.isEmpty() && lines.back().isEmpty())
        lines.pop_back();
    return lines;
}

TEST(TraceFile, RollsOverAtItsBoundAndKeepsOnePreviousFile) {
    QTemporaryDir dir;
    const qint64 limit = 2000; // about ten lines
    Tracer t(dir.path(), 4, limit);
    ASSERT_TRUE(t.setFileOn(true));
    // At about ten lines a file, 45 records roll over several times, so a second older file would
    // show up in the directory count.
    const int n = 45;
    for (int i = 1; i <= n; ++i)
        record(t, static_cast<std::uint16_t>(i));
    t.setFileOn(false);
    const QString current = dir.filePath(QStringLiteral("CommTrace.txt"));
    const QString previous = dir.filePath(QStringLiteral("CommTrace.1.txt"));
    EXPECT_EQ(t.file().path(), current);
    EXPECT_EQ(t.file().previousPath(), previous);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 2);
    EXPECT_LE(QFile(current).size(), limit);
    EXPECT_LE(QFile(previous).size(), limit);
    // Whole lines, the latest ones without a gap: the previous file's, then the current one's.
    QList<QByteArray> lines = linesOf(previous) + linesOf(current);
    ASSERT_GT(lines.size(), 10);
    for (int k = 0; k < lines.size(); ++k) {
        // Counts back from the last record: if 15 lines are left, the first must hold command 31
        // and the last 45. A lost or repeated line shifts the numbers.
        const int command = n - static_cast<int>(lines.size()) + 1 + k;
        EXPECT_TRUE(lines[k].endsWith("sent\r")) << lines[k].toStdString();
        // The command stands in three columns from offset 24, so a change to the line layout has
        // to be followed here.
        EXPECT_EQ(lines[k].mid(24, 3).trimmed().toInt(), command) << lines[k].toStdString();
    }
}

TEST(TraceFile, AppendsToWhatAnEarlierRunLeft) {
    QTemporaryDir dir;
    {
        // This tracer is destroyed with its file still on, so the line must reach the disk without
        // an explicit switch-off.
        Tracer t(dir.path(), 4);
        ASSERT_TRUE(t.setFileOn(true));
        record(t, 1);
    }
    Tracer t(dir.path(), 4);
    ASSERT_TRUE(t.setFileOn(true));
    record(t, 2);
    t.setFileOn(false);
    EXPECT_EQ(linesOf(t.file().path()).size(), 2);
}

TEST(TraceFile, AFileThatCannotBeOpenedIsRefusedWithTheReason) {
    QTemporaryDir dir;
    // A folder of that name makes opening fail even for root, which file permissions would not do.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("CommTrace.txt"))); // a folder there
    Tracer t(dir.path(), 4);
    QString error;
    EXPECT_FALSE(t.setFileOn(true, &error));
    EXPECT_FALSE(t.fileOn());
    EXPECT_TRUE(error.contains(QStringLiteral("CommTrace.txt"))) << error.toStdString();
}

TEST(TraceFile, AFailedWriteIsReportedOnceLeavesWholeLinesAndTracingGoesOn) {
    // The size limit is chosen because it needs no root rights, unlike the tmpfs.
    kavex::test::FullDisk disk(kavex::test::FullDisk::FileSizeLimit);
    const std::string why = disk.prepare();
    ASSERT_TRUE(why.empty()) << why;
    Tracer t(disk.dir(), 4);
    t.setWindowOpen(true);
    std::vector<QString> reports;
    t.FileFailed = [&](const QString& e) { reports.push_back(e); };
    ASSERT_TRUE(t.setFileOn(true));
    // Written before the limit drops. The file is then already longer than the four bytes allowed,
    // so the next write fails at once.
    record(t, 1);
    const qint64 whole = QFile(t.file().path()).size();
    ASSERT_GT(whole, 0);
    ASSERT_TRUE(disk.begin());
    for (int i = 2; i <= 6; ++i)
        record(t, static_cast<std::uint16_t>(i));
    // The limit holds for the whole process, so it is lifted before the checks, whose own output
    // could otherwise fail when it goes to a file.
    disk.end();
    // Five records follow but only one report comes, because the first failure turns the file off.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(reports[0].contains(disk.expectedReason())) << reports[0].toStdString();
    EXPECT_FALSE(t.fileOn());
    // The size equals that after the first record, so no part of a later line was left behind.
    EXPECT_EQ(QFile(t.file().path()).size(), whole);
    // The list kept every entry.
    EXPECT_EQ(t.ring().size(), 4);
    // Six records went into a ring of 4, which leaves 3 to 6, with the newest at index 3.
    EXPECT_EQ(t.ring().at(3).command, 6);
}

} // namespace
