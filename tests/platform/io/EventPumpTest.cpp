// The waits of the event pump, without a window: they block instead of spinning, end at once
// on an event and on their deadline, and a manual clock lets a time-out pass without sleeping.
#include "platform/io/EventPump.h"
#include "IoTestEnv.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <vector>

using namespace kavex;

namespace {

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

} // namespace

TEST(Waits, AnUnansweredWaitBlocksWithoutSpinning) {
    test::ensureCoreApplication();
    platform::SteadyClock clock;
    platform::EventPump pump(clock);
    const double cpu0 = cpuSeconds();
    const double t0 = clock.now();
    while (clock.now() - t0 < 0.3)
        pump.waitEvents(0.3 - (clock.now() - t0));
    const double wall = clock.now() - t0;
    const double cpu = cpuSeconds() - cpu0;
    EXPECT_GE(wall, 0.3);
    EXPECT_LT(cpu, 0.05 * wall) << "a wait must not keep a core busy";
}

TEST(Waits, AnEventEndsTheWaitAtOnce) {
    test::ensureCoreApplication();
    platform::SteadyClock clock;
    platform::EventPump pump(clock);
    bool arrived = false;
    QTimer::singleShot(20, [&] { arrived = true; });
    const double t0 = clock.now();
    while (!arrived && clock.now() - t0 < 2.0)
        pump.waitEvents(2.0);
    EXPECT_TRUE(arrived);
    EXPECT_LT(clock.now() - t0, 0.5);
}

TEST(Waits, AManualClockLetsATimeOutPassWithoutSleeping) {
    test::ensureCoreApplication();
    platform::ManualClock clock;
    platform::EventPump pump(clock);
    const auto start = std::chrono::steady_clock::now();
    int waits = 0;
    while (clock.now() < 3.0) {
        pump.waitEvents(3.0 - clock.now());
        ++waits;
    }
    EXPECT_EQ(waits, 1);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 0.5);
}

TEST(Waits, APauseToADeadlineEndsOnItAnswersEventsAtOnceAndDoesNotSpin) {
    test::ensureCoreApplication();
    platform::SteadyClock clock;
    platform::EventPump pump(clock);
    // A timer stands for the operator's clicks: how late is it handled during the pauses?
    QElapsedTimer since;
    since.start();
    std::vector<double> lateness;
    lateness.reserve(200);
    qint64 due = 7'000'000;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        lateness.push_back((since.nsecsElapsed() - due) * 1e-6);
        due = since.nsecsElapsed() + 7'000'000;
    });
    tick.start(7);
    std::vector<double> overshoot;
    const double cpu0 = cpuSeconds();
    const double t0 = clock.now();
    for (int i = 0; i < 12; ++i) {
        const double deadline = clock.now() + 0.050;
        pump.waitUntil(deadline);
        const double end = clock.now();
        EXPECT_GE(end, deadline) << "a pause never ends early";
        overshoot.push_back((end - deadline) * 1e3);
    }
    const double wall = clock.now() - t0;
    const double cpu = cpuSeconds() - cpu0;
    tick.stop();
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    ASSERT_GT(lateness.size(), 20u);
    // A pause that blocked the event loop would hold the timer ~25 ms on average.
    EXPECT_LT(median(lateness), 5.0);
    EXPECT_LT(median(overshoot), 5.0) << "a pause ends close to its deadline";
    EXPECT_LT(cpu, 0.2 * wall) << "a pause must not keep a core busy";
}

TEST(Waits, QueuedActionsRunInsideTheNextPumpAndKeepAWaitFromBlocking) {
    test::ensureCoreApplication();
    platform::SteadyClock clock;
    platform::EventPump pump(clock);
    std::vector<int> order;
    pump.queueAction([&] {
        order.push_back(1);
        // For the pump after this one, which queues one more for the pump after that.
        pump.queueAction([&] {
            order.push_back(2);
            pump.queueAction([&] { order.push_back(3); });
        });
    });
    EXPECT_TRUE(order.empty());
    pump.processEvents();
    EXPECT_EQ(order, std::vector<int>{1});
    // An action queued inside the wait's own pump must not sit out the wait's time-out.
    const double t0 = clock.now();
    pump.waitEvents(2.0);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_LT(clock.now() - t0, 1.0);
    pump.processEvents();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}
