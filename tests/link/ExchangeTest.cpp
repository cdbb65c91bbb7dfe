// The exchange engine on real transports: a pseudo-terminal as the serial port and a loopback
// TCP server, without a window: what the engine shows reaches hooks the test counts. Time-outs
// run on a manual or scaled clock.
#include "FloodingPeer.h"
#include "IoTestEnv.h"
#include "LinkPeers.h"

#include "Simulator.h"
#include "link/Link.h"
#include "platform/io/EventPump.h"
#include "platform/io/SerialPort.h"
#include "platform/io/TcpClient.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using kavex::link::Link;
using kavex::platform::Clock;
using kavex::test::echoOf;
using kavex::test::FloodingPeer;
using kavex::test::PtyPeer;
using kavex::test::statusKb;
using kavex::test::TcpPeer;

constexpr int kPort = 7;

QByteArray txFrame(const Link& l) {
    return QByteArray(reinterpret_cast<const char*>(l.TxBuffer.data()), 36);
}

QByteArray rx(const Link& l, int n = 36) {
    return QByteArray(reinterpret_cast<const char*>(l.RxBuffer.data()), n);
}

// The link on a clock of the test's choice; its TIMEOUT display, messages and connection-panel
// hook are recorded.
struct LinkEnv {
    struct Message {
        QString title;
        QString text;
    };

    explicit LinkEnv(Clock* c, const QString& programDir)
        : clock((kavex::test::ensureCoreApplication(), c ? *c : static_cast<Clock&>(manualClock))),
          pump(clock), serial(programDir), link(pump, serial, tcp) {
        link.ShowConnectionPanel = [this] { ++connectionPanelShown; };
        link.ShowTimeout = [this] { ++timeoutShown; };
        link.ShowMessage = [this](const QString& title, const QString& text) {
            messages.push_back({title, text});
        };
    }

    bool inTimeoutState() const {
        return link.AckFlag == 0 && link.RunFlag == 0 && connectionPanelShown > 0 &&
               timeoutShown > 0;
    }

    kavex::platform::ManualClock manualClock;
    Clock& clock;
    kavex::platform::EventPump pump;
    kavex::platform::SerialPort serial;
    kavex::platform::TcpClient tcp;
    Link link;
    int connectionPanelShown = 0;
    int timeoutShown = 0;
    std::vector<Message> messages;
};

// ---- RS-232 ------------------------------------------------------------------------------

class SerialExchange : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pty.ok());
        e = std::make_unique<LinkEnv>(nullptr, pty.programDir());
        e->link.LinkProtocol = 0;
        e->link.ComPort = kPort;
        ASSERT_EQ(e->serial.open(kPort, 19200), 0);
        e->link.RunFlag = 1;
    }
    Link& link() { return e->link; }
    double now() { return e->clock.now(); }
    // A pseudo-terminal hands written bytes to the other side a moment later; an answer that
    // a test means to be there before the wait must have arrived.
    void awaitDelivery(int bytes) {
        QElapsedTimer t;
        t.start();
        while (e->serial.inputQueueLength() < bytes && t.elapsed() < 2000)
            QThread::usleep(200);
    }

    PtyPeer pty{kPort};
    std::unique_ptr<LinkEnv> e;
};

struct AckCase {
    std::string name;
    int words;
    std::function<void(QByteArray&)> spoil; // turns the echo into the answer sent
    bool accepted;
    int missing;
};

void PrintTo(const AckCase& c, std::ostream* os) {
    *os << c.name;
}

class AckTest : public SerialExchange, public ::testing::WithParamInterface<AckCase> {};

TEST_P(AckTest, ComparesMarkAndEchoOfTheFirstWords) {
    const AckCase& c = GetParam();
    for (int i = 0; i < 140; ++i)
        link().ParameterWords[i] = static_cast<std::uint16_t>(0x1111 * (i % 15));
    link().BuildFrame(2, 5, 0, 0);
    link().SendFrame();
    EXPECT_EQ(link().BytesWritten, 36);
    const QByteArray request = pty.receive(36);
    ASSERT_EQ(request, txFrame(link()));
    QByteArray answer = echoOf(request);
    c.spoil(answer);
    pty.send(answer);
    awaitDelivery(static_cast<int>(answer.size()));

    const double start = now();
    link().WaitForAck(c.words);
    EXPECT_EQ(link().BytesMissing, c.missing);
    if (c.accepted) {
        EXPECT_EQ(link().AckFlag, 1);
        EXPECT_EQ(link().RunFlag, 1);
        EXPECT_EQ(e->connectionPanelShown, 0);
        EXPECT_LT(now() - start, 3.0);
    } else {
        EXPECT_TRUE(e->inTimeoutState());
    }
    if (c.missing == 36) { // nothing came: the wait lasts just over the answer time-out
        EXPECT_TRUE(now() - start > 3.0 && now() - start < 3.1) << now() - start;
    }
}

const AckCase kAckCases[] = {
    {"WholeEcho", 18, [](QByteArray&) {}, true, 0},
    {"DiffersAfterTheComparedWords", 6, [](QByteArray& a) { a[12] = a[12] ^ 0x40; }, true, 0},
    {"DiffersInLastComparedByte", 6, [](QByteArray& a) { a[11] = a[11] ^ 0x01; }, false, 0},
    {"WrongAnswerMark", 2, [](QByteArray& a) { a[1] = static_cast<char>(0xAB); }, false, 0},
    {"WrongFirstByte", 2, [](QByteArray& a) { a[0] = 0x01; }, false, 0},
    {"OneByteShort", 6, [](QByteArray& a) { a.chop(1); }, false, 1},
    {"NoAnswer", 6, [](QByteArray& a) { a.clear(); }, false, 36},
};

INSTANTIATE_TEST_SUITE_P(Serial, AckTest, ::testing::ValuesIn(kAckCases),
                         [](const auto& info) { return info.param.name; });

TEST_F(SerialExchange, ReadsEverythingQueuedAndFailsOnMoreThanAFrame) {
    link().BuildFrame(1, 0, 0, 0);
    link().SendFrame();
    QByteArray answer = echoOf(pty.receive(36)) + QByteArray("\x01\x02\x03\x04", 4);
    pty.send(answer);
    link().WaitForAck(18);
    EXPECT_EQ(link().BytesExpected, 40);
    EXPECT_EQ(link().BytesMissing, -4);
    EXPECT_EQ(rx(link(), 40), answer);
    EXPECT_TRUE(e->inTimeoutState());
}

TEST_F(SerialExchange, DataExchangeFlushesStaleBytesAndTakesTheAnswer) {
    pty.send(QByteArray(10, '\x77')); // left over from before
    QByteArray answer(36, '\0');
    answer[1] = static_cast<char>(0xAA);
    answer[3] = 5;
    answer[4] = 0x01;
    answer[5] = 0x02;
    // The sensor answers while the link waits.
    e->pump.queueAction([&] { pty.send(answer); });
    link().BuildFrame(5, 0, 0, 0);
    link().ExchangeDataFrame();
    EXPECT_EQ(link().BytesMissing, 0);
    EXPECT_EQ(rx(link()), answer);
    EXPECT_EQ(pty.receive(36), txFrame(link()));
    link().AnswerToMeasurementWords();
    EXPECT_EQ(link().MeasurementWords[2], 258);
    EXPECT_EQ(link().AckFlag, 0); // a data exchange tests nothing
    EXPECT_EQ(e->connectionPanelShown, 0);
}

TEST_F(SerialExchange, ParameterExchangeUnpacksOnlyACompleteAnswer) {
    int unpacked = 0;
    link().AnswerToParameters = [&] { ++unpacked; };
    QByteArray answer(36, '\0');
    answer[1] = static_cast<char>(0xAA);
    answer[3] = 3;
    answer[35] = 9;
    e->pump.queueAction([&] { pty.send(answer); });
    link().BuildFrame(3, 0, 0, 0);
    link().ExchangeParameterFrame();
    EXPECT_EQ(unpacked, 1);
    EXPECT_EQ(link().ParameterWords[0], 0x00AA);
    EXPECT_EQ(link().ParameterWords[17], 9);

    e->pump.queueAction([&] { pty.send(answer.left(20)); });
    link().ExchangeParameterFrame();
    EXPECT_EQ(unpacked, 1);
    EXPECT_TRUE(e->inTimeoutState());
}

TEST_F(SerialExchange, StopStreamingSendsCommand50WithoutWaiting) {
    pty.send(QByteArray(36, '\x55'));
    link().RxBuffer.fill(0x33);
    const double start = now();
    link().StopStreaming();
    EXPECT_EQ(now(), start);
    EXPECT_EQ(link().CurrentCommand, 50);
    const QByteArray sent = pty.receive(36);
    ASSERT_EQ(sent.size(), 36);
    EXPECT_EQ(sent.left(6), QByteArray("\x00\x55\x00\x32\x00\x00", 6));
    EXPECT_EQ(rx(link()), QByteArray(36, '\x33'));
    EXPECT_EQ(e->serial.inputQueueLength(), 0); // the streamed bytes were flushed
}

TEST_F(SerialExchange, StreamedFrameEndsOnAFrameOrOnStop) {
    QByteArray frame(36, '\x05');
    frame[0] = 0;
    frame[1] = static_cast<char>(0xAA);
    e->pump.queueAction([&] { pty.send(frame); });
    link().ReceiveStreamedFrame();
    EXPECT_EQ(link().BytesMissing, 0);
    EXPECT_EQ(rx(link()), frame);

    // Nothing comes; STOP lands inside the wait.
    e->pump.queueAction([&] { pty.send(frame.left(10)); });
    e->pump.queueAction([&] { e->pump.queueAction([&] { link().RunFlag = 0; }); });
    link().ReceiveStreamedFrame();
    EXPECT_EQ(link().BytesExpected, 10);
    EXPECT_EQ(link().BytesMissing, 26);
}

TEST_F(SerialExchange, ClosedPortEndsInTimeoutState) {
    e->serial.close();
    link().BuildFrame(1, 0, 0, 0);
    link().SendFrameWithAck(18);
    EXPECT_LT(link().BytesWritten, 0);
    EXPECT_TRUE(e->inTimeoutState());
}

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// An unanswered wait blocks on events: a real half second (3 s on a six-times clock) costs
// a small fraction of a core, where a polling wait would take all of it.
void expectWaitBlocks(LinkEnv& e, kavex::platform::SteadyClock& wall) {
    e.link.BuildFrame(1, 0, 0, 0);
    e.pump.processEvents(); // what start-up left pending is not the wait's cost
    const double c0 = cpuSeconds();
    const double w0 = wall.now();
    e.link.SendFrameWithAck(18);
    const double cpu = cpuSeconds() - c0;
    const double took = wall.now() - w0;
    EXPECT_TRUE(e.inTimeoutState());
    EXPECT_GT(took, 0.45);
    EXPECT_LT(cpu / took, 0.05) << cpu << " s of processor in " << took << " s";
}

TEST(UnansweredWait, SerialWaitDoesNotSpin) {
    PtyPeer pty(kPort);
    ASSERT_TRUE(pty.ok());
    kavex::platform::ScaledClock sixTimes(6.0);
    kavex::platform::SteadyClock wall;
    LinkEnv e(&sixTimes, pty.programDir());
    ASSERT_EQ(e.serial.open(kPort, 19200), 0);
    e.link.ComPort = kPort;
    expectWaitBlocks(e, wall);
}

// ---- TCP/IP ------------------------------------------------------------------------------

class TcpExchange : public ::testing::Test {
protected:
    void start(Clock* clock) {
        e = std::make_unique<LinkEnv>(clock, QString());
        peer = std::make_unique<TcpPeer>();
        Link& l = e->link;
        const int h = e->tcp.connect(
            QStringLiteral("127.0.0.1"), peer->port(),
            [this](int handle, int event, int error, void* data) {
                if (event == kavex::platform::TcpClient::DataReady)
                    ++dataReadyEvents;
                return e->link.TcpClientCallback(handle, event, error, data);
            },
            nullptr, 5000);
        ASSERT_GT(h, 0);
        l.TcpHandle = h;
        l.TcpConnected = 1;
        l.LinkProtocol = 1;
        ASSERT_TRUE(peer->waitForClient());
        l.RunFlag = 1;
    }
    Link& link() { return e->link; }
    const std::vector<LinkEnv::Message>& popups() { return e->messages; }

    kavex::platform::SteadyClock steady;
    kavex::platform::ScaledClock fast{100.0}; // 3 s pass in 30 ms
    kavex::platform::ScaledClock sixTimes{6.0};
    std::unique_ptr<LinkEnv> e;
    std::unique_ptr<TcpPeer> peer;
    int dataReadyEvents = 0;
};

TEST_F(TcpExchange, AnswerInTwoPiecesLandsWholeAndEndsTheWaitAtOnce) {
    start(&steady);
    peer->onFrame = [this](const QByteArray& request) {
        const QByteArray a = echoOf(request);
        peer->send(a.left(20));
        QTimer::singleShot(30, peer.get(), [this, a] { peer->send(a.mid(20)); });
    };
    for (int i = 0; i < 16; ++i)
        link().ParameterWords[i] = static_cast<std::uint16_t>(0xA500 + i);
    link().BuildFrame(1, 0, 0, 0);
    const double t0 = steady.now();
    link().SendFrameWithAck(18);
    const double took = steady.now() - t0;
    EXPECT_EQ(link().AckFlag, 1);
    EXPECT_EQ(link().BytesMissing, 0);
    EXPECT_EQ(rx(link()), echoOf(txFrame(link())));
    EXPECT_GE(dataReadyEvents, 2);
    EXPECT_LT(took, 1.0);
    EXPECT_EQ(e->connectionPanelShown, 0);
}

TEST_F(TcpExchange, DataWhileNothingIsAwaitedIsDropped) {
    start(&steady);
    // Counters as left by: a completed exchange; a serial exchange that got nothing; a serial
    // exchange with too many bytes. None of them awaits TCP data inside the buffer.
    const std::pair<int, int> counters[] = {{36, 0}, {0, 36}, {40, -4}};
    for (auto [expected, missing] : counters) {
        link().RxBuffer.fill(0x11);
        link().BytesExpected = expected;
        link().BytesMissing = missing;
        const int before = dataReadyEvents;
        peer->send(QByteArray(36, '\x99'));
        while (dataReadyEvents == before)
            e->pump.waitEvents(0.5);
        EXPECT_EQ(rx(link()), QByteArray(36, '\x11')) << expected << "/" << missing;
        EXPECT_EQ(link().BytesMissing, missing);
    }
    // Nothing stale is left to pass for the next answer.
    peer->onFrame = [this](const QByteArray& request) { peer->send(echoOf(request)); };
    link().BuildFrame(4, 3, 0, 0);
    link().SendFrameWithAck(3);
    EXPECT_EQ(link().AckFlag, 1);
}

TEST_F(TcpExchange, ServerClosingMidFrameEndsInTimeoutState) {
    start(&fast);
    peer->onFrame = [this](const QByteArray& request) {
        peer->send(echoOf(request).left(10));
        peer->close();
    };
    link().BuildFrame(1, 0, 0, 0);
    link().SendFrameWithAck(18);
    EXPECT_EQ(link().BytesMissing, 26);
    EXPECT_TRUE(e->inTimeoutState());
    ASSERT_EQ(popups().size(), 1u);
    EXPECT_EQ(popups()[0].title, "TCP Client");
    EXPECT_EQ(popups()[0].text, "Server has closed connection!");
    EXPECT_EQ(link().TcpHandle, 0);
    EXPECT_EQ(link().TcpConnected, 0);

    // The next exchange writes on handle 0, fails, and times out again.
    e->connectionPanelShown = 0;
    link().SendFrameWithAck(18);
    EXPECT_LT(link().BytesWritten, 0);
    EXPECT_TRUE(e->inTimeoutState());
}

TEST_F(TcpExchange, UnansweredWaitDoesNotSpin) {
    start(&sixTimes);
    expectWaitBlocks(*e, steady);
}

TEST_F(TcpExchange, LateBytesStillLandWhileTheyAreMissing) {
    start(&fast);
    link().BuildFrame(3, 0, 0, 0);
    link().ExchangeDataFrame();
    ASSERT_EQ(link().BytesMissing, 36);
    QByteArray late(36, '\x42');
    peer->send(late);
    while (link().BytesMissing > 0 && dataReadyEvents < 5)
        e->pump.waitEvents(1.0);
    EXPECT_EQ(link().BytesMissing, 0);
    EXPECT_EQ(rx(link()), late);
}

TEST_F(TcpExchange, StreamedFramesArriveWholeUntilStop) {
    start(&steady);
    QByteArray two = QByteArray(36, '\x01') + QByteArray(36, '\x02');
    peer->send(two); // two frames in one piece
    link().ReceiveStreamedFrame();
    EXPECT_EQ(link().BytesMissing, 0);
    EXPECT_EQ(rx(link()), QByteArray(36, '\x01'));
    link().ReceiveStreamedFrame();
    EXPECT_EQ(link().BytesMissing, 0);
    EXPECT_EQ(rx(link()), QByteArray(36, '\x02'));

    e->pump.queueAction([this] { link().RunFlag = 0; });
    link().ReceiveStreamedFrame();
    EXPECT_EQ(link().BytesMissing, 36);
}

// ---- what is not the awaited answer --------------------------------------------------------

// A data request for a measurement and the answer a sensor gives to it.
QByteArray measurementAnswer(const QByteArray& request) {
    QByteArray a = echoOf(request);
    for (int i = 4; i < 36; ++i)
        a[i] = static_cast<char>(0x10 + i);
    return a;
}

struct ForeignAnswer {
    std::string name;
    std::function<QByteArray(const QByteArray& request)> answer;
    bool taken;
};

void PrintTo(const ForeignAnswer& c, std::ostream* os) {
    *os << c.name;
}

const ForeignAnswer kForeignAnswers[] = {
    {"TheAnswer", measurementAnswer, true},
    {"RandomBytes",
     [](const QByteArray&) {
         QByteArray a(36, '\0');
         std::uint32_t x = 0x9E3779B9u;
         for (int i = 0; i < 36; ++i) {
             x = x * 1664525u + 1013904223u;
             a[i] = static_cast<char>(x >> 24);
         }
         return a;
     },
     false},
    {"RequestMarkInsteadOfAnswerMark",
     [](const QByteArray& r) {
         QByteArray a = measurementAnswer(r);
         a[1] = 0x55;
         return a;
     },
     false},
    {"AllOnes", [](const QByteArray&) { return QByteArray(36, '\xFF'); }, false},
    {"AnswerToAnotherCommand",
     [](const QByteArray& r) {
         QByteArray a = measurementAnswer(r);
         a[3] = 9;
         return a;
     },
     false},
};

class ForeignAnswerTcp : public TcpExchange, public ::testing::WithParamInterface<ForeignAnswer> {};

TEST_P(ForeignAnswerTcp, CountsAsAMissingAnswer) {
    start(&fast);
    peer->onFrame = [this](const QByteArray& r) { peer->send(GetParam().answer(r)); };
    link().BuildFrame(5, 0, 0, 0);
    link().ExchangeDataFrame();
    EXPECT_EQ(link().BytesMissing, GetParam().taken ? 0 : 36);
    if (GetParam().taken) {
        EXPECT_EQ(rx(link()), measurementAnswer(txFrame(link())));
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, ForeignAnswerTcp, ::testing::ValuesIn(kForeignAnswers),
                         [](const auto& info) { return info.param.name; });

class ForeignAnswerSerial : public SerialExchange,
                            public ::testing::WithParamInterface<ForeignAnswer> {};

TEST_P(ForeignAnswerSerial, CountsAsAMissingAnswer) {
    link().BuildFrame(5, 0, 0, 0);
    const QByteArray answer = GetParam().answer(txFrame(link()));
    e->pump.queueAction([&] { pty.send(answer); });
    link().ExchangeDataFrame();
    EXPECT_EQ(link().BytesMissing, GetParam().taken ? 0 : 36);
}

INSTANTIATE_TEST_SUITE_P(Answers, ForeignAnswerSerial, ::testing::ValuesIn(kForeignAnswers),
                         [](const auto& info) { return info.param.name; });

// ---- answers to another row, block or address ------------------------------------------------

enum class Exchange { Ack, Parameter, Data };

struct IndexedCase {
    std::string name;
    int command;
    int index; // BuildFrame's index and value
    int value;
    int count;
    Exchange exchange;
    int ackWords;
    int otherIndex; // word 2 of the neighbour's request
};

const IndexedCase kIndexedCases[] = {
    {"TeachRowWrite", 2, 7, 0, 0, Exchange::Ack, 6, 6},
    {"TeachRowRead", 4, 7, 0, 0, Exchange::Parameter, 0, 6},
    {"TableBlockWrite", 32, 4, 0, 10, Exchange::Ack, 13, 3},
    {"TableBlockRead", 33, 4, 0, 0, Exchange::Data, 0, 3},
    {"StoreWordsWrite", 182, 26, 0x1700 + 26, 13, Exchange::Ack, 17, 0x1700 + 13},
};

// The sensor's answer to `request`: the echo, with data of its own for a read.
QByteArray indexedAnswer(const QByteArray& request, char data) {
    QByteArray a = echoOf(request);
    const int command = static_cast<std::uint8_t>(request[3]);
    if (command == 4 || command == 33) {
        for (int i = 6; i < 36; ++i)
            a[i] = data;
    }
    return a;
}

// The answer to the same command for the neighbour `other` (word 2), as a repeated or late
// answer of the request before would be.
QByteArray neighbourAnswer(const QByteArray& request, int other) {
    QByteArray r = request;
    r[4] = static_cast<char>(other >> 8);
    r[5] = static_cast<char>(other & 0xFF);
    return indexedAnswer(r, '\x5E');
}

// Runs the case's exchange on a link whose peer answers as the test arranged; true when the
// link took an answer for the request.
bool runIndexed(Link& l, const IndexedCase& c, int& unpacked) {
    for (int i = 0; i < 140; ++i)
        l.ParameterWords[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(0x0101 * i);
    for (int i = 0; i < 100; ++i)
        l.CalibTableWords[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(-3 * i);
    for (int i = 0; i < 1001; ++i)
        l.CalibStoreWords[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(7 * i);
    l.AnswerToParameters = [&unpacked] { ++unpacked; };
    l.AckFlag = 1;
    l.CurrentCommand = static_cast<std::uint16_t>(c.command);
    l.BuildFrame(l.CurrentCommand, static_cast<std::uint32_t>(c.index),
                 static_cast<std::uint32_t>(c.value), static_cast<std::uint32_t>(c.count));
    switch (c.exchange) {
    case Exchange::Ack:
        l.SendFrameWithAck(c.ackWords);
        return l.AckFlag == 1;
    case Exchange::Parameter:
        l.ExchangeParameterFrame();
        return l.BytesMissing == 0 && unpacked == 1;
    case Exchange::Data:
        l.ExchangeDataFrame();
        return l.BytesMissing == 0;
    }
    return false;
}

enum class Arrival {
    NeighbourThenAnswer,    // both in one piece
    NeighbourAnswerLater,   // the answer comes a moment after the neighbour's
    OnlyNeighbour,          // the asked-for answer never comes
    OtherCommandThenAnswer, // an answer of another command before the right one
};

struct IndexedParam {
    IndexedCase c;
    Arrival arrival;
};

void PrintTo(const IndexedParam& p, std::ostream* os) {
    *os << p.c.name << "/" << static_cast<int>(p.arrival);
}

std::vector<IndexedParam> indexedParams() {
    std::vector<IndexedParam> v;
    for (const IndexedCase& c : kIndexedCases)
        for (Arrival a : {Arrival::NeighbourThenAnswer, Arrival::NeighbourAnswerLater,
                          Arrival::OnlyNeighbour, Arrival::OtherCommandThenAnswer})
            v.push_back({c, a});
    return v;
}

std::string indexedName(const ::testing::TestParamInfo<IndexedParam>& info) {
    static const char* const arrivals[] = {"NeighbourThenAnswer", "NeighbourAnswerLater",
                                           "OnlyNeighbour", "OtherCommandThenAnswer"};
    return info.param.c.name + "_" + arrivals[static_cast<int>(info.param.arrival)];
}

// What the peer sends first, and the answer the link must take (empty: none comes).
std::pair<QByteArray, QByteArray> indexedScript(const IndexedParam& ip, const QByteArray& request) {
    const QByteArray answer = indexedAnswer(request, '\x3C');
    QByteArray first = neighbourAnswer(request, ip.c.otherIndex);
    if (ip.arrival == Arrival::OtherCommandThenAnswer) {
        first = echoOf(request);
        first[3] = static_cast<char>(ip.c.command == 4 ? 3 : 1);
    }
    if (ip.arrival == Arrival::OnlyNeighbour)
        return {first, QByteArray()};
    return {first, answer};
}

void expectIndexedEnd(LinkEnv& e, const IndexedParam& ip, bool taken, int unpacked,
                      std::uint32_t straysBefore, const QByteArray& answer) {
    Link& l = e.link;
    if (answer.isEmpty()) {
        EXPECT_FALSE(taken) << "the neighbour's answer is never taken";
        EXPECT_EQ(unpacked, 0);
        // A data exchange leaves the TIMEOUT state to its caller.
        if (ip.c.exchange == Exchange::Data) {
            EXPECT_EQ(l.BytesMissing, 36);
        } else {
            EXPECT_TRUE(e.inTimeoutState());
        }
    } else {
        EXPECT_TRUE(taken);
        EXPECT_EQ(rx(l), answer) << "the answer to the request, not the one before it";
        EXPECT_EQ(unpacked, ip.c.exchange == Exchange::Parameter ? 1 : 0);
        EXPECT_EQ(e.connectionPanelShown, 0);
    }
    EXPECT_EQ(l.StrayFrames, straysBefore + 1) << "the stray answer is counted";
}

class IndexedTcp : public TcpExchange, public ::testing::WithParamInterface<IndexedParam> {
protected:
    // The answer that comes 20 ms after the stray one must find the wait still running, also
    // on a loaded machine: 3 s pass in 150 ms.
    kavex::platform::ScaledClock slower{20.0};
};

TEST_P(IndexedTcp, TakesOnlyTheAnswerToTheRowAsked) {
    start(&slower);
    const IndexedParam& ip = GetParam();
    QByteArray answer;
    peer->onFrame = [&](const QByteArray& request) {
        const auto [first, right] = indexedScript(ip, request);
        answer = right;
        if (ip.arrival == Arrival::NeighbourAnswerLater) {
            peer->send(first);
            QTimer::singleShot(20, peer.get(), [this, right] { peer->send(right); });
        } else {
            peer->send(first + right);
        }
    };
    const std::uint32_t strays = link().StrayFrames;
    int unpacked = 0;
    const bool taken = runIndexed(link(), ip.c, unpacked);
    expectIndexedEnd(*e, ip, taken, unpacked, strays, answer);
}

INSTANTIATE_TEST_SUITE_P(Answers, IndexedTcp, ::testing::ValuesIn(indexedParams()), indexedName);

class IndexedSerial : public SerialExchange, public ::testing::WithParamInterface<IndexedParam> {
protected:
    // Real time, sped up: an answer that comes a moment after the stray one must find the
    // wait still running.
    void SetUp() override {
        SerialExchange::SetUp();
        e.reset();
        e = std::make_unique<LinkEnv>(&fast, pty.programDir());
        e->link.LinkProtocol = 0;
        e->link.ComPort = kPort;
        ASSERT_EQ(e->serial.open(kPort, 19200), 0);
        e->link.RunFlag = 1;
    }
    kavex::platform::ScaledClock fast{20.0};
};

TEST_P(IndexedSerial, TakesOnlyTheAnswerToTheRowAsked) {
    const IndexedParam& ip = GetParam();
    QByteArray answer;
    // The peer answers inside the wait, once the request has reached it.
    e->pump.queueAction([&] {
        const auto [first, right] = indexedScript(ip, pty.receive(36));
        answer = right;
        if (ip.arrival == Arrival::NeighbourAnswerLater) {
            pty.send(first);
            e->pump.queueAction([&, right] { pty.send(right); });
        } else {
            pty.send(first + right);
        }
    });
    const std::uint32_t strays = link().StrayFrames;
    int unpacked = 0;
    const bool taken = runIndexed(link(), ip.c, unpacked);
    expectIndexedEnd(*e, ip, taken, unpacked, strays, answer);
}

INSTANTIATE_TEST_SUITE_P(Answers, IndexedSerial, ::testing::ValuesIn(indexedParams()), indexedName);

// An answer that comes after its wait gave up never meets the next request, even one that
// asks for the same row: it is dropped before that request is written.
TEST_F(TcpExchange, LateAnswerNeverMeetsTheNextRequest) {
    start(&fast);
    int unpacked = 0;
    link().AnswerToParameters = [&] { ++unpacked; };
    QByteArray request;
    peer->onFrame = [&](const QByteArray& r) { request = r; };
    link().BuildFrame(4, 9, 0, 0);
    link().ExchangeParameterFrame();
    ASSERT_TRUE(e->inTimeoutState());
    ASSERT_EQ(unpacked, 0);
    // The late answer arrives before the next request is written.
    peer->send(indexedAnswer(request, '\x66'));
    while (link().BytesMissing > 0 && dataReadyEvents < 5)
        e->pump.waitEvents(1.0);
    ASSERT_EQ(link().BytesMissing, 0) << "the late bytes arrived";
    e->connectionPanelShown = 0;
    link().AckFlag = 1;
    link().ExchangeParameterFrame();
    EXPECT_EQ(unpacked, 0) << "the late answer was not taken for the new request";
    EXPECT_EQ(link().BytesMissing, 36);
    EXPECT_TRUE(e->inTimeoutState());
}

TEST_F(SerialExchange, LateAnswerNeverMeetsTheNextRequest) {
    int unpacked = 0;
    link().AnswerToParameters = [&] { ++unpacked; };
    link().BuildFrame(4, 9, 0, 0);
    link().ExchangeParameterFrame();
    ASSERT_TRUE(e->inTimeoutState());
    const QByteArray request = pty.receive(36);
    ASSERT_EQ(request.size(), 36);
    // The late answer is queued before the next request is written.
    pty.send(indexedAnswer(request, '\x66'));
    awaitDelivery(36);
    e->connectionPanelShown = 0;
    link().AckFlag = 1;
    link().ExchangeParameterFrame();
    EXPECT_EQ(unpacked, 0) << "the late answer was not taken for the new request";
    EXPECT_EQ(link().BytesMissing, 36);
    EXPECT_TRUE(e->inTimeoutState());
}

// The simulator appends stray bytes to every answer; exchanges follow each other without an
// event pump between them, as a transfer of many frames does.
class StrayBytes : public ::testing::TestWithParam<kavex::sim::Simulator::LinkKind> {};

TEST_P(StrayBytes, NeverShiftTheNextAnswer) {
    const bool overTcp = GetParam() == kavex::sim::Simulator::Tcp;
    kavex::test::ensureCoreApplication(); // before the simulator's sockets
    QTemporaryDir dir;
    kavex::sim::SimOptions options;
    options.faults.extraBytes = 4;
    kavex::sim::Simulator sim(options);
    const QString linkPath = dir.filePath("sensor-tty");
    if (overTcp) {
        ASSERT_TRUE(sim.listenTcp(QHostAddress::LocalHost, 0));
    } else {
        ASSERT_TRUE(sim.openPty(linkPath)) << sim.lastError().toStdString();
        QFile cfg(dir.filePath("SerialPorts.cfg"));
        ASSERT_TRUE(cfg.open(QIODevice::WriteOnly));
        cfg.write(QByteArray("3 ") + linkPath.toLocal8Bit() + "\n");
    }
    kavex::platform::ScaledClock fast(20.0);
    LinkEnv e(&fast, dir.path());
    Link& l = e.link;
    if (overTcp) {
        l.LinkProtocol = 1;
        l.TcpHandle = e.tcp.connect(
            QStringLiteral("127.0.0.1"), sim.tcpPort(),
            [&l](int h, int ev, int err, void* d) { return l.TcpClientCallback(h, ev, err, d); },
            nullptr, 5000);
        ASSERT_GT(l.TcpHandle, 0);
        l.TcpConnected = 1;
    } else {
        l.LinkProtocol = 0;
        l.ComPort = 3;
        ASSERT_EQ(e.serial.open(3, 19200), 0);
    }
    int answered = 0;
    for (int i = 0; i < 12; ++i) {
        l.CurrentCommand = 5;
        l.BuildFrame(5, 0, 0, 0);
        l.ExchangeDataFrame();
        if (l.BytesMissing != 0)
            continue;
        ++answered;
        // Taken only from its first byte: the answer mark and the command it answers.
        EXPECT_EQ(rx(l, 4), QByteArray("\x00\xAA\x00\x05", 4)) << "exchange " << i;
    }
    // Over TCP the stray bytes are dropped before the next request; over RS-232 they come
    // with the answer and make it too long.
    if (overTcp)
        EXPECT_EQ(answered, 12);
    else
        EXPECT_EQ(answered, 0);
    if (l.TcpHandle > 0)
        e.tcp.disconnect(l.TcpHandle);
}

INSTANTIATE_TEST_SUITE_P(Sim, StrayBytes,
                         ::testing::Values(kavex::sim::Simulator::Tcp, kavex::sim::Simulator::Pty),
                         [](const auto& info) { return info.param == 0 ? "Tcp" : "Pty"; });

TEST(FloodingPeer, HoldsTheProgramToBoundedMemoryAndNeverShiftsAnAnswer) {
    // A flood makes every exchange that meets its bytes fail; requests sent meanwhile pile up
    // at the peer and bring its next flood sooner, so how many exchanges a flood costs depends
    // on how the system hands the bytes over. What must hold: memory stays bounded, no answer
    // is ever shifted, and the link answers again once the floods are over.
    constexpr int kFloods = 5;
    FloodingPeer peer(kFloods);
    // Short enough for a quick run, long enough that no answer comes after its wait gave up
    // (a late answer would be taken for the next one: the frames carry no sequence number).
    kavex::platform::ScaledClock fast(10.0);
    LinkEnv e(&fast, QString());
    Link& l = e.link;
    l.LinkProtocol = 1;
    l.TcpHandle = e.tcp.connect(
        QStringLiteral("127.0.0.1"), peer.port(),
        [&l](int h, int ev, int err, void* d) { return l.TcpClientCallback(h, ev, err, d); },
        nullptr, 5000);
    ASSERT_GT(l.TcpHandle, 0);
    l.TcpConnected = 1;
    e.pump.processEvents();

    // The peak from here on (writing 5 resets the high-water mark to the current size).
    kavex::test::resetPeakMemory();
    const long rssBefore = statusKb("VmRSS");
    int answered = 0;
    int answeredInARow = 0;
    // Until the last flood is over and ten answers in a row came after it, or a bound far
    // beyond what the floods can cost.
    constexpr int kRecovered = 10;
    constexpr int kBound = 40 * FloodingPeer::kFloodEvery;
    int i = 0; // exchanges made
    for (; i < kBound; ++i) {
        if (peer.floods() == kFloods && answeredInARow >= kRecovered)
            break;
        for (int w = 0; w < 16; ++w)
            l.ParameterWords[static_cast<size_t>(w)] = static_cast<std::uint16_t>(i * 16 + w);
        l.BuildFrame(5, 0, 0, 0);
        l.ExchangeDataFrame();
        if (l.BytesMissing != 0) {
            answeredInARow = 0;
            continue;
        }
        ++answered;
        ++answeredInARow;
        // A whole answer from its first byte: the mark, the command and one request's words
        // in their places. (Requests that came while the peer was flooding are answered
        // late, after their waits gave up; without a sequence number such an answer is
        // indistinguishable from the awaited one, so it may be an earlier request's.)
        ASSERT_EQ(rx(l, 4), QByteArray("\x00\xAA\x00\x05", 4)) << "exchange " << i;
        const int echoed = (l.RxBuffer[4] * 256 + l.RxBuffer[5]) / 16;
        EXPECT_LE(echoed, i);
        for (int w = 0; w < 16; ++w)
            ASSERT_EQ(l.RxBuffer[4 + 2 * w] * 256 + l.RxBuffer[5 + 2 * w], echoed * 16 + w)
                << "exchange " << i << ", word " << w;
        // Between passes the event loop runs, as in GO.
        e.pump.processEvents();
    }
    const long peak = statusKb("VmHWM");
    std::printf("peak memory under flood: %ld kB (%ld kB before, +%ld kB), %d floods, "
                "%d of %d exchanges answered\n",
                peak, rssBefore, peak - rssBefore, peer.floods(), answered, i);
    EXPECT_EQ(peer.floods(), kFloods);
    EXPECT_LT(peak - rssBefore, 8 * 1024) << "kB grown under the flood";
    EXPECT_GE(answeredInARow, kRecovered) << "the link answers again after the floods";
    e.tcp.disconnect(l.TcpHandle);
}

} // namespace
