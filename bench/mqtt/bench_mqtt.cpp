// What publishing costs: GO beside a bare loop of the same exchange and 10 ms pause, without and
// with publishing every measurement to a local mosquitto, in one run; and the CPU time of this
// process per published message.
#include "../BareGoLoop.h"
#include "Broker.h"
#include "MeasureEnv.h"
#include "Simulator.h"
#include "TestEnv.h"
#include "mqtt/Publisher.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>

#include <ctime>
#include <memory>

using kavex::platform::Event;

namespace {

// Counts CPU used by every thread of this process, so work on a client library thread is included;
// time spent asleep and the broker's own process are not.
double cpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

// Fills in only what both benchmarks share; each caller sets its QoS, and where needed the queue
// length, before handing the settings to configure().
kavex::mqtt::Settings localBroker(int port) {
    kavex::mqtt::Settings s;
    s.enabled = true;
    s.port = port;
    s.station = QStringLiteral("bench");
    return s;
}

// Call after configure(). Returns false if the state has not become Connected when the wait runs
// out, and the callers then skip the benchmark.
bool connect(kavex::mqtt::Publisher& pub) {
    return kavex::test::spinUntil([&] { return pub.state() == kavex::mqtt::State::Connected; },
                                  10000);
}

// Rounds of `passes` each, one after the other so all meet the same load: the bare loop, GO
// without publishing, GO publishing every measurement (QoS of the second argument).
void BM_GoWithAndWithoutPublishing(benchmark::State& state) {
    kavex::test::ensureApplication();
    kavex::test::Broker broker;
    if (!broker.start()) {
        state.SkipWithError("mosquitto did not start");
        return;
    }
    kavex::platform::SteadyClock clock;
    kavex::sim::SimOptions o;
    o.seed = 3;
    kavex::sim::Simulator sim(o);
    sim.listenTcp(QHostAddress::LocalHost, 0);
    kavex::test::MeasureEnv e(&clock);
    e.connectTcp(sim.tcpPort());
    auto& link = e.link;
    long measured = 0;
    long goal = -1;
    // Every command-5 frame is counted, whichever loop sent it, but RunFlag is cleared only while
    // goal is not negative. With measured at 200 and passes at 200, goal becomes 400 and GO is
    // stopped at the 400th frame.
    QObject::connect(&sim, &kavex::sim::Simulator::frameHandled, [&](int, int command) {
        measured += command == 5;
        if (command == 5 && goal >= 0 && measured >= goal)
            link.RunFlag = 0;
    });
    kavex::mqtt::Publisher pub;
    kavex::mqtt::Settings s = localBroker(broker.port());
    s.qos = static_cast<int>(state.range(1));
    pub.configure(s);
    if (!connect(pub)) {
        state.SkipWithError("no broker connection");
        return;
    }
    const long passes = state.range(0);
    // Runs one GO round and returns its seconds and its measurements. fire() comes back once the
    // handler above has cleared RunFlag, so goal must be set before it; setting it to -1
    // afterwards keeps the handler from acting on the next bare loop.
    auto goRound = [&](bool publishing) {
        // The callback outlives the round that set it, so it is removed first; otherwise the
        // non-publishing round of the next iteration would publish too.
        e.m.Measured = nullptr;
        if (publishing)
            e.m.Measured = [&](kavex::measure::Measure::MeasuredBy) {
                kavex::mqtt::Values v;
                v.chRef = e.m.Record.ChRef;
                v.gf = e.m.Record.Gf;
                pub.publishMeasurement(kavex::mqtt::Source::Go, v);
            };
        const long start = measured;
        goal = start + passes;
        QElapsedTimer t;
        t.start();
        e.ui().fire(e.m.ids().ButtonGo, Event::Commit);
        goal = -1;
        // The count comes from the simulator's frames instead of being taken as equal to passes,
        // so the rate rests on what was really exchanged.
        return std::pair{t.nsecsElapsed() * 1e-9, measured - start};
    };
    // Index 0 is the bare loop, 1 GO without publishing, 2 GO with publishing.
    double seconds[3] = {};
    long count[3] = {};
    for (auto _ : state) {
        seconds[0] += kavex::bench::bareGoLoop(link, e.ui(), passes, state);
        count[0] += passes;
        for (int k = 1; k <= 2; ++k) {
            const auto [sec, n] = goRound(k == 2);
            seconds[k] += sec;
            count[k] += n;
        }
    }
    const double bare = count[0] / seconds[0];
    const double go = count[1] / seconds[1];
    const double published = count[2] / seconds[2];
    state.counters["bare_per_s"] = bare;
    state.counters["go_per_s"] = go;
    state.counters["go_publishing_per_s"] = published;
    // Relative to GO without publishing: 80 passes per second falling to 76 gives 5. Noise can
    // make it slightly negative.
    state.counters["publishing_cost_pct"] = 100.0 * (go - published) / go;
    state.counters["dropped"] = static_cast<double>(pub.dropped());
}
// One iteration is three rounds of 200 passes, so the 10 ms pauses alone take about 6 s.
BENCHMARK(BM_GoWithAndWithoutPublishing)
    ->Args({200, 0})
    ->Args({200, 1})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// CPU time of this process per message, from the call until the client library has written it
// (QoS 0) or the broker has acknowledged it (QoS 1).
void BM_CpuPerMessage(benchmark::State& state) {
    kavex::test::ensureApplication();
    kavex::test::Broker broker;
    if (!broker.start()) {
        state.SkipWithError("mosquitto did not start");
        return;
    }
    kavex::mqtt::Publisher pub;
    kavex::mqtt::Settings s = localBroker(broker.port());
    s.qos = static_cast<int>(state.range(0));
    s.queue = 100000;
    pub.configure(s);
    if (!connect(pub)) {
        state.SkipWithError("no broker connection");
        return;
    }
    constexpr int kMessages = 20000;
    double cpu = 0.0;
    long messages = 0;
    for (auto _ : state) {
        // sent() keeps counting across iterations, so each one compares against its own starting
        // value.
        const std::uint64_t before = pub.sent();
        const double c0 = cpuSeconds();
        kavex::mqtt::Values v;
        for (int i = 0; i < kMessages; ++i) {
            v.chRef = static_cast<std::uint16_t>(i);
            pub.publishMeasurement(kavex::mqtt::Source::Go, v);
            // Runs at i = 99, 199 and so on, 200 times per iteration, so queued events are handled
            // while messages are still being produced.
            if (i % 100 == 99)
                QCoreApplication::processEvents();
        }
        // The wait lies inside the measured span: CPU spent finishing the messages, and on the
        // waiting itself, belongs to the result.
        kavex::test::spinUntil(
            [&] { return pub.sent() - before >= kMessages && pub.waiting() == 0; }, 60000);
        cpu += cpuSeconds() - c0;
        messages += kMessages;
    }
    // Three iterations give 60000 messages, so 0.6 s of CPU would be reported as 10 microseconds.
    state.counters["cpu_us_per_msg"] = cpu * 1e6 / static_cast<double>(messages);
    state.counters["dropped"] = static_cast<double>(pub.dropped());
}
BENCHMARK(BM_CpuPerMessage)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
