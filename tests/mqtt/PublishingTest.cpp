// The publisher against a real mosquitto on a loopback port: what arrives, in what order,
// what a late subscriber finds, and what the client does when the broker is not there,
// refuses it, dies, stops or shows a certificate from another CA.
#include "Broker.h"
#include "IoTestEnv.h"

#include "mqtt/Publisher.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

using namespace kavex;
using test::Broker;
using test::spinUntil;
using test::Subscriber;

namespace {

class Publishing : public ::testing::Test {
protected:
    void SetUp() override { test::ensureCoreApplication(); }

    // Fills in what the tests share and leaves QoS, queue length and prefix at their defaults; a
    // test changes its copy before configure(). Station T1 is why the topics below start with
    // kavex/T1.
    static mqtt::Settings settingsFor(int port) {
        mqtt::Settings s;
        s.enabled = true;
        s.host = QStringLiteral("127.0.0.1");
        s.port = port;
        s.station = QStringLiteral("T1");
        s.keepAlive = 5;
        return s;
    }
    // Tags a measurement with its number, so chRefs() can tell from the payloads which ones
    // arrived and in what order. The tag has 16 bits and wraps above 65535; a test that may
    // publish more has to go by seq.
    static mqtt::Values values(int i) {
        mqtt::Values v;
        v.chRef = static_cast<std::uint16_t>(i);
        v.gf = i / 10.0;
        return v;
    }
    static QJsonObject json(const QByteArray& payload) {
        return QJsonDocument::fromJson(payload).object();
    }
    static bool connected(mqtt::Publisher& p, int ms = 10000) {
        return spinUntil([&] { return p.state() == mqtt::State::Connected; }, ms);
    }
    // The CH_REF values that arrived, in order.
    static std::vector<int> chRefs(Subscriber& sub) {
        // A payload without CH_REF adds a 0 to the list, which no expected range holds, so it
        // fails the comparison instead of being skipped.
        std::vector<int> out;
        for (const test::Received& r : sub.on("kavex/T1/measurement"))
            out.push_back(json(r.payload)["CH_REF"].toInt());
        return out;
    }
};

// Both ends are included: range(31, 80) has 50 values. With from above to it is empty.
std::vector<int> range(int from, int to) {
    std::vector<int> v;
    for (int i = from; i <= to; ++i)
        v.push_back(i);
    return v;
}

} // namespace

TEST_F(Publishing, EveryMeasurementArrivesOnceInOrderAndLateSubscribersFindStatusAndParameters) {
    for (int qos : {0, 1}) {
        // A new broker for each QoS, so that retained messages of the first pass cannot satisfy
        // the checks of the second.
        Broker broker;
        ASSERT_TRUE(broker.start());
        Subscriber sub;
        ASSERT_TRUE(sub.subscribe(broker.port(), "kavex/#"));
        mqtt::Publisher pub;
        mqtt::Settings s = settingsFor(broker.port());
        s.qos = qos;
        // Set before configure(), so the online status sent on connecting can already carry the
        // text.
        pub.setSensorStatus("KAVEX SIM OK");
        pub.configure(s);
        ASSERT_TRUE(connected(pub));
        // All words are zero but the first, which the payload shows under POWER; the 77 is looked
        // for there further down.
        params::Words words{};
        words[0] = 77;
        pub.publishParameters(words);
        // Odd numbers go out as Go and even ones as Monitor, so the first measurement must name
        // "go" as its source.
        for (int i = 1; i <= 500; ++i)
            pub.publishMeasurement(i % 2 ? mqtt::Source::Go : mqtt::Source::Monitor, values(i));
        ASSERT_TRUE(spinUntil([&] { return sub.count("kavex/T1/measurement") >= 500; }, 20000))
            << sub.count("kavex/T1/measurement") << " qos " << qos;
        // The wait above ends at the 500th message. This pause gives a duplicate time to arrive,
        // so that the comparison with the exact list can find it.
        test::spin(100);
        EXPECT_EQ(chRefs(sub), range(1, 500)) << "qos " << qos;
        const auto first = json(sub.on("kavex/T1/measurement").front().payload);
        EXPECT_EQ(first["station"].toString(), "T1");
        EXPECT_EQ(first["status"].toString(), "KAVEX SIM OK");
        EXPECT_EQ(first["source"].toString(), "go");
        EXPECT_EQ(pub.dropped(), 0u);

        Subscriber late;
        ASSERT_TRUE(late.subscribe(broker.port(), "kavex/T1/#"));
        ASSERT_TRUE(spinUntil([&] { return late.count("kavex/T1/parameters") == 1; }, 5000));
        ASSERT_EQ(late.count("kavex/T1/status"), 1u);
        const test::Received status = late.on("kavex/T1/status").front();
        EXPECT_TRUE(status.retained);
        EXPECT_EQ(json(status.payload)["state"].toString(), "online");
        EXPECT_EQ(json(status.payload)["status"].toString(), "KAVEX SIM OK");
        const test::Received set = late.on("kavex/T1/parameters").front();
        EXPECT_TRUE(set.retained);
        EXPECT_EQ(json(set.payload)["parameters"].toObject()["POWER"].toObject()["word"].toInt(),
                  77)
            << set.payload.toStdString();
        // Status and parameters are retained but measurements are not: a late subscriber must not
        // take an old value for a current one.
        EXPECT_EQ(late.count("kavex/T1/measurement"), 0u);

        // A clean stop leaves "offline" on the broker.
        pub.stop();
        EXPECT_EQ(pub.state(), mqtt::State::Off);
        Subscriber after;
        ASSERT_TRUE(after.subscribe(broker.port(), "kavex/T1/status"));
        ASSERT_TRUE(spinUntil([&] { return after.count("kavex/T1/status") == 1; }, 5000));
        EXPECT_EQ(json(after.on("kavex/T1/status").front().payload)["state"].toString(), "offline");
    }
}

TEST_F(Publishing, WithoutBrokerTheQueueKeepsTheNewestAndCountsTheDroppedThenDelivers) {
    // The port is already fixed here, so the publisher can be pointed at it and later find the
    // broker there.
    Broker broker; // not started yet
    mqtt::Publisher pub;
    mqtt::Settings s = settingsFor(broker.port());
    s.queue = 50;
    // A short first delay keeps the test quick, since the publisher has to come back by itself
    // once the broker is up.
    pub.setFirstRetryMs(100);
    pub.configure(s);
    ASSERT_TRUE(spinUntil([&] { return pub.state() == mqtt::State::Unreachable; }, 5000));
    EXPECT_FALSE(pub.lastError().isEmpty());
    QElapsedTimer t;
    t.start();
    for (int i = 1; i <= 80; ++i)
        pub.publishMeasurement(mqtt::Source::Go, values(i));
    // Eighty calls within 100 ms show that publishing queues the value and does not wait for a
    // connection.
    EXPECT_LT(t.elapsed(), 100);
    // 80 measurements into a queue of 50 push out the 30 oldest, so 1 to 30 are lost and 31 to 80
    // wait.
    EXPECT_EQ(pub.waiting(), 50);
    EXPECT_EQ(pub.dropped(), 30u);

    ASSERT_TRUE(broker.start());
    Subscriber sub;
    ASSERT_TRUE(sub.subscribe(broker.port(), "kavex/#"));
    ASSERT_TRUE(connected(pub, 15000)) << pub.lastError().toStdString();
    ASSERT_TRUE(spinUntil([&] { return sub.count("kavex/T1/measurement") >= 50; }, 10000));
    test::spin(100);
    EXPECT_EQ(chRefs(sub), range(31, 80)); // the oldest were dropped
    const auto first = json(sub.on("kavex/T1/measurement").front().payload);
    // The number is given when a measurement is published, not when it is sent, so a receiver can
    // see the gap that the dropped ones left.
    EXPECT_EQ(first["seq"].toInteger(), 31); // the sequence counts the dropped ones too
}

TEST_F(Publishing, RetryDelayDoublesUpToThirtySeconds) {
    const int port = test::freeLoopbackPort(); // nobody listens
    // 1000 doubles to 2000, while 20000 would double to 40000 and is held at 30000.
    for (auto [first, second] : {std::pair{1000, 2000}, std::pair{20000, 30000}}) {
        mqtt::Publisher pub;
        pub.setFirstRetryMs(first);
        pub.configure(settingsFor(port));
        // After the first failure the delay has already been raised, so one failed attempt is
        // enough to read the doubled value.
        ASSERT_TRUE(spinUntil([&] { return pub.state() == mqtt::State::Unreachable; }, 5000));
        EXPECT_EQ(pub.retryDelayMs(), second);
    }
}

TEST_F(Publishing, WrongPasswordIsRefusedWithoutShowingItAndTheRightOneConnects) {
    Broker broker(Broker::Mode::Password);
    ASSERT_TRUE(broker.start());
    Subscriber sub;
    sub.credentials("station", "right-secret");
    ASSERT_TRUE(sub.subscribe(broker.port(), "kavex/#"));

    mqtt::Publisher pub;
    pub.setFirstRetryMs(200);
    mqtt::Settings s = settingsFor(broker.port());
    s.user = QStringLiteral("station");
    s.password = QStringLiteral("wrong-secret");
    pub.configure(s);
    ASSERT_TRUE(spinUntil([&] { return pub.state() == mqtt::State::Unreachable; }, 5000));
    EXPECT_TRUE(pub.lastError().contains(QStringLiteral("refused")))
        << pub.lastError().toStdString();
    // Both passwords contain this word, so the check covers the wrong one that was just sent as
    // well as the right one.
    EXPECT_FALSE(pub.lastError().contains(QStringLiteral("secret")));
    for (int i = 1; i <= 5; ++i)
        pub.publishMeasurement(mqtt::Source::Go, values(i));
    test::spin(600); // a retry or two, refused again
    EXPECT_NE(pub.state(), mqtt::State::Connected);
    EXPECT_EQ(sub.count("kavex/T1/measurement"), 0u);

    s.password = QStringLiteral("right-secret");
    // Configuring the same publisher again drops the five measurements that waited under the
    // refused settings; otherwise 1 to 5 would arrive ahead of 6.
    pub.configure(s);
    ASSERT_TRUE(connected(pub));
    pub.publishMeasurement(mqtt::Source::Go, values(6));
    ASSERT_TRUE(spinUntil([&] { return sub.count("kavex/T1/measurement") == 1; }, 5000));
    EXPECT_EQ(chRefs(sub), std::vector<int>{6}); // new settings start a new queue
}

TEST_F(Publishing, TlsConnectsWithTheRightCaAndRefusesAnotherCasCertificate) {
    Broker broker(Broker::Mode::Tls);
    ASSERT_TRUE(broker.start());
    Subscriber sub;
    // The subscriber uses the right CA from the start, which shows that the broker's TLS works and
    // that the failure below comes from the publisher's CA file.
    sub.tls(broker.path("ca.crt"));
    ASSERT_TRUE(sub.subscribe(broker.port(), "kavex/#"));

    mqtt::Publisher pub;
    pub.setFirstRetryMs(200);
    mqtt::Settings s = settingsFor(broker.port());
    s.caFile = broker.path("other.crt");
    pub.configure(s);
    ASSERT_TRUE(spinUntil([&] { return pub.state() == mqtt::State::Unreachable; }, 5000));
    // The error has to name TLS, so that a broker that is merely not reachable does not pass for a
    // rejected certificate.
    EXPECT_TRUE(pub.lastError().contains(QStringLiteral("TLS"))) << pub.lastError().toStdString();

    s.caFile = broker.path("ca.crt");
    pub.configure(s);
    ASSERT_TRUE(connected(pub)) << pub.lastError().toStdString();
    for (int i = 1; i <= 20; ++i)
        pub.publishMeasurement(mqtt::Source::Recorder, values(i));
    ASSERT_TRUE(spinUntil([&] { return sub.count("kavex/T1/measurement") == 20; }, 5000));
    EXPECT_EQ(chRefs(sub), range(1, 20));
}

TEST_F(Publishing, BrokerKilledAndRestartedPublishingResumes) {
    Broker broker;
    ASSERT_TRUE(broker.start());
    mqtt::Publisher pub;
    pub.setFirstRetryMs(200);
    pub.configure(settingsFor(broker.port()));
    ASSERT_TRUE(connected(pub));
    broker.kill();
    // The loss must be noticed before anything is published. A measurement written to the dying
    // connection could vanish, while one published now waits in the queue for the restarted
    // broker.
    ASSERT_TRUE(spinUntil([&] { return pub.state() == mqtt::State::Unreachable; }, 5000));
    for (int i = 1; i <= 10; ++i)
        pub.publishMeasurement(mqtt::Source::Go, values(i));
    ASSERT_TRUE(broker.start());
    Subscriber sub;
    ASSERT_TRUE(sub.subscribe(broker.port(), "kavex/#"));
    ASSERT_TRUE(connected(pub));
    ASSERT_TRUE(spinUntil([&] { return sub.count("kavex/T1/measurement") == 10; }, 5000));
    EXPECT_EQ(chRefs(sub), range(1, 10));
}

// At QoS 1 a measurement is only delivered once the broker confirms it: one the broker never
// confirmed before the connection was lost is counted as dropped, not as sent.
TEST_F(Publishing, UnconfirmedQosOneMeasurementsOfALostConnectionAreCountedAsDropped) {
    Broker broker;
    ASSERT_TRUE(broker.start());
    mqtt::Publisher pub;
    pub.setFirstRetryMs(200);
    mqtt::Settings s = settingsFor(broker.port());
    s.qos = 1;
    pub.configure(s);
    ASSERT_TRUE(connected(pub));
    // The online status needs a confirmation at QoS 1 too. Once it is through, the count of 5
    // below can only come from the measurements.
    ASSERT_TRUE(spinUntil([&] { return pub.unconfirmed() == 0; }, 5000)); // the status

    broker.pause(); // takes the bytes into its socket but confirms nothing
    for (int i = 1; i <= 5; ++i)
        pub.publishMeasurement(mqtt::Source::Go, values(i));
    // An empty queue means the measurements were handed to the connection, not that the broker
    // took them; they now count as unconfirmed.
    ASSERT_TRUE(spinUntil([&] { return pub.waiting() == 0; }, 5000));
    EXPECT_EQ(pub.unconfirmed(), 5);
    // A measurement counts as sent as soon as it is handed over, and this is taken back if its
    // connection is lost unconfirmed: sent goes from 5 to 0 and dropped from 0 to 5.
    EXPECT_EQ(pub.sent(), 5u);
    EXPECT_EQ(pub.dropped(), 0u);

    broker.kill();
    // Any state but Connected will do, because with a short retry delay the publisher may already
    // be on its next attempt.
    ASSERT_TRUE(spinUntil([&] { return pub.state() != mqtt::State::Connected; }, 10000));
    EXPECT_EQ(pub.unconfirmed(), 0);
    EXPECT_EQ(pub.dropped(), 5u);
    EXPECT_EQ(pub.sent(), 0u);
}

TEST_F(Publishing, StoppedBrokerNeverBlocksTheCallerAndPublishingResumes) {
    Broker broker;
    ASSERT_TRUE(broker.start());
    Subscriber sub;
    ASSERT_TRUE(sub.subscribe(broker.port(), "kavex/#"));
    mqtt::Publisher pub;
    pub.setFirstRetryMs(200);
    mqtt::Settings s = settingsFor(broker.port());
    s.queue = 200;
    pub.configure(s);
    ASSERT_TRUE(connected(pub));

    broker.pause();
    // Large enough that the socket's buffers fill; each call must come back at once.
    std::int64_t worstNs = 0;
    int published = 0;
    QElapsedTimer run;
    run.start();
    // Each round publishes 200 values, as many as the queue holds, and then runs the event loop
    // for a moment so that queued data can move on to the socket. Timing the calls one by one
    // keeps a single long stall from hiding in an average.
    while (run.elapsed() < 3000) {
        for (int k = 0; k < 200; ++k) {
            QElapsedTimer t;
            t.start();
            pub.publishMeasurement(mqtt::Source::Go, values(++published));
            worstNs = std::max<std::int64_t>(worstNs, t.nsecsElapsed());
        }
        test::spin(5);
    }
    // The limit is 20 ms, in nanoseconds.
    EXPECT_LT(worstNs, 20'000'000) << "a publish call took " << worstNs / 1000 << " us";
    // Drops show that the queue really overflowed. Without them the timing above would say nothing
    // about a blocked connection.
    EXPECT_GT(pub.dropped(), 0u);
    EXPECT_LE(pub.waiting(), 200);
    broker.resume();
    const std::size_t before = sub.count("kavex/T1/measurement");
    // This holds whether the connection outlived the pause or had to be made anew.
    ASSERT_TRUE(connected(pub, 20000));
    // seq counts every call from 1, dropped ones included, so this last measurement carries the
    // value of published. It is also the newest, which a full queue keeps, so its arrival shows
    // that publishing has resumed.
    pub.publishMeasurement(mqtt::Source::Go, values(++published));
    ASSERT_TRUE(spinUntil(
        [&] {
            const auto got = sub.on("kavex/T1/measurement");
            return !got.empty() && json(got.back().payload)["seq"].toInteger() == published;
        },
        20000))
        << "had " << before << " state " << mqtt::StateName(pub.state()) << " waiting "
        << pub.waiting() << " sent " << pub.sent() << " dropped " << pub.dropped() << " "
        << pub.lastError().toStdString();
}

// A process that publishes and is then killed: the broker gives out its will.
TEST_F(Publishing, KilledPublisherLeavesOfflineThroughItsWill) {
    Broker broker;
    ASSERT_TRUE(broker.start());
    const pid_t child = ::fork();
    // The child replaces itself at once, because the parent's other threads do not exist after a
    // fork. If execl fails, _exit ends it without running the parent's exit handlers or carrying
    // on with the tests.
    if (child == 0) {
        // A fresh process of its own, without the parent's Qt state.
        ::execl(KAVEX_WILL_PEER, KAVEX_WILL_PEER, std::to_string(broker.port()).c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Has to come before the kill below: a failed fork gives -1, and kill with -1 signals every
    // process the user may signal.
    ASSERT_GT(child, 0);
    Subscriber sub;
    ASSERT_TRUE(sub.subscribe(broker.port(), "kavex/T1/status"));
    // The result is kept and not asserted here, since a failed assertion would return at once and
    // leave the child running and unreaped.
    const bool online = spinUntil(
        [&] {
            const auto got = sub.on("kavex/T1/status");
            return !got.empty() && json(got.back().payload)["state"].toString() == "online";
        },
        10000);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ASSERT_TRUE(online);
    // SIGKILL gives the child no chance to say offline itself, so the message can only be the will
    // it left with the broker. The list is not empty here, as online was seen before, so back()
    // has an element.
    ASSERT_TRUE(spinUntil(
        [&] {
            const auto got = sub.on("kavex/T1/status");
            return json(got.back().payload)["state"].toString() == "offline";
        },
        15000));
}
