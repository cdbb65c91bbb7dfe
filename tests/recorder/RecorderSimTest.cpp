// The four recording modes against the sensor simulator, over TCP and a pseudo-terminal.
#include "FakeSensor.h"
#include "RecorderEnv.h"
#include "Replay.h"
#include "SimLink.h"
#include "Simulator.h"

#include <gtest/gtest.h>

#include <QTimer>

#include <memory>

using kavex::platform::Event;
using kavex::recorder::Recorder;
using kavex::sim::Simulator;
using kavex::test::pumpUntil;
using kavex::test::RecorderEnv;

namespace {

// Runs the recorder against a live simulator over a real link, and compares the lines in the data
// file with what the simulator counted and what the panels show. SetUp opens the simulator's end
// of the link, connects the recorder to it and then hooks frameHandled, whose tallies the tests
// judge by. Firing a start button returns only when the run is over, so whatever has to happen in
// mid-run, such as a press of STOP, is set up beforehand with every2ms and comes from the event
// loop that the run itself turns.
class WithSim : public ::testing::TestWithParam<Simulator::LinkKind> {
protected:
    void SetUp() override {
        kavex::test::ensureApplication();
        kavex::sim::SimOptions o;
        o.seed = 7;
        o.targetGloss = 80.0;
        sim = std::make_unique<Simulator>(o);
        ASSERT_TRUE(kavex::test::openSimLink(*sim, GetParam(), dir.path()));
        e = std::make_unique<RecorderEnv>(&clock, dir.path());
        ASSERT_TRUE(e->m.env.loaded);
        if (GetParam() == Simulator::Pty)
            ASSERT_TRUE(e->m.openSerial());
        else
            ASSERT_TRUE(e->m.connectTcp(sim->tcpPort()));
        QObject::connect(sim.get(), &Simulator::frameHandled, [this](int, int command) {
            // Only the low byte serves as the key: 0x0105 and 5 would both count under handled[5].
            const int c = command & 0xFF;
            ++handled[c];
            if (c == 5)
                cycleStarts.push_back(e->rec.CycleStart); // of the cycle that sent it
            // A triggered run sends command 50 twice, to switch streaming on and off, so the
            // second entry minus the first is the number of pieces in between.
            if (c == 50)
                piecesAt50.push_back(sim->model().piecesEvaluated());
        });
        file = e->useNewFile();
        e->popups().clear();
    }
    void TearDown() override {
        // The recorder goes first, while the simulator at the other end of its link still exists.
        e.reset();
        sim.reset();
    }
    // Runs `step` every 2 ms from inside whatever loop is running, until it returns true.
    void every2ms(std::function<bool()> step) {
        // Connections to the one ticker add up, and the first step to return true stops it for all
        // of them, so a test calls this once. The step is copied but the locals it captured by
        // reference are not: it has to be finished before the test returns.
        QObject::connect(&ticker, &QTimer::timeout, [this, step] {
            if (step())
                ticker.stop();
        });
        ticker.start(2);
    }
    void selectMode(int mode) {
        e->ui().setValue(e->ids().EditSelectDataRec, mode);
        e->ui().fire(e->ids().EditSelectDataRec, Event::Commit);
    }
    double counter() { return e->ui().value(e->ids().DispRecordCounter); }

    QTemporaryDir dir;
    kavex::platform::SteadyClock clock;
    std::unique_ptr<Simulator> sim;
    std::unique_ptr<RecorderEnv> e;
    QString file;
    // Reading a command that never came gives 0, because operator[] creates the entry.
    std::map<int, int> handled;
    std::vector<double> cycleStarts;
    std::vector<std::uint64_t> piecesAt50;
    QTimer ticker;
};

TEST_P(WithSim, TimedRunOfThreeValuesOneSecondApartStopsByItself) {
    const auto& ids = e->ids();
    e->ui().setValue(ids.EditInterval, 1);
    e->ui().setValue(ids.EditRecVal, 3);
    e->ui().fire(ids.ButtonStartRecord, Event::Commit);

    EXPECT_EQ(handled[5], 3);
    // From cycle start to cycle start: never early, and late only by the wake-up.
    ASSERT_EQ(cycleStarts.size(), 3u);
    for (int i = 1; i < 3; ++i) {
        EXPECT_GE(cycleStarts[i] - cycleStarts[i - 1], 1.0) << i;
        EXPECT_NEAR(cycleStarts[i] - cycleStarts[i - 1], 1.0, 0.15) << i;
    }
    const auto lines = RecorderEnv::dataLines(file);
    ASSERT_EQ(lines.size(), 3);
    // Counted from 0, the fields are date, time, three channel values, NORM (5), INT (6), GF (7)
    // and three more.
    const QList<QByteArray> fields = lines[2].split('\t');
    ASSERT_EQ(fields.size(), 11);
    EXPECT_NEAR(fields[7].toDouble(), 80.0, 8.0);
    // The file holds six decimals, as in 97.300000, while the gloss has only tenths, so the trip
    // through text loses nothing and the last line can be compared exactly.
    EXPECT_DOUBLE_EQ(fields[7].toDouble(), e->m.m.Record.Gf);
    EXPECT_EQ(e->ui().intValue(ids.DispRemaining), 0);
    EXPECT_EQ(e->popups().popups.back().text, "File has been saved!");
    EXPECT_NE(e->ui().text(e->m.id(e->m.env.panels.DATAP, "DispStatus")), "TIMEOUT");
}

TEST_P(WithSim, OpenEndedRunGoesOnUntilStop) {
    const auto& ids = e->ids();
    selectMode(Recorder::TimedOpenEnd);
    e->ui().setValue(ids.EditInterval, 0);
    every2ms([&] {
        if (counter() < 5)
            return false;
        e->ui().fire(ids.ButtonStopRecord, Event::Commit);
        return true;
    });
    e->ui().fire(ids.ButtonStartRecord, Event::Commit);
    // Several cycles may pass between two ticks of 2 ms, so the final count is not fixed. The
    // file, the requests and the graph are therefore compared with the counter, not with 5.
    EXPECT_GE(counter(), 5.0);
    EXPECT_EQ(RecorderEnv::dataLines(file).size(), static_cast<int>(counter()));
    EXPECT_EQ(handled[5], static_cast<int>(counter()));
    EXPECT_EQ(e->rec.Graph.PointCounter, static_cast<int>(counter()));
}

TEST_P(WithSim, ManualLinesWhileGoRunsHoldTheLatestMeasurement) {
    const auto& ids = e->ids();
    selectMode(Recorder::Manual);
    std::vector<double> gfPressed;
    every2ms([&] {
        const int n = handled[5];
        // Presses come after at least 3, 6 and 9 requests, so that new measurements lie between
        // them and the lines cannot all stem from one.
        if (n >= 3 * (static_cast<int>(gfPressed.size()) + 1)) {
            // Read in the same tick as the press, with no return to the event loop in between, so
            // no newer measurement can slip in before the line is written.
            gfPressed.push_back(e->m.m.Record.Gf);
            e->ui().fire(ids.ButtonManualRecord, Event::Commit);
            if (gfPressed.size() == 3) {
                e->ui().fire(e->m.m.ids().ButtonStop, Event::Commit);
                return true;
            }
        }
        return false;
    });
    e->ui().fire(e->m.m.ids().ButtonGo, Event::Commit);
    const auto lines = RecorderEnv::dataLines(file);
    ASSERT_EQ(lines.size(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_DOUBLE_EQ(lines[i].split('\t')[7].toDouble(),
                         gfPressed[static_cast<std::size_t>(i)]);
    EXPECT_EQ(e->ui().intValue(ids.DispRecordedValues), 3);
    EXPECT_GE(handled[5], 9); // GO went on measuring in between
}

TEST_P(WithSim, TriggeredRunWritesOneLinePerPieceAndStopsStreaming) {
    const auto& ids = e->ids();
    sim->model().ram()[kavex::sim::param::Trigger] = kavex::sim::trigger::Self;
    sim->model().setPieceRate(20.0);
    selectMode(Recorder::Triggered);
    bool piecesStopped = false;
    every2ms([&] {
        if (!piecesStopped) {
            if (counter() >= 5) {
                // With no new pieces the number sent stands still, and the later ticks can wait
                // until the counter has caught up with it. Stopping at once could leave a frame on
                // its way that is counted as sent but never recorded.
                sim->model().setPieceRate(0.0);
                piecesStopped = true;
            }
            return false;
        }
        // Every piece the sensor sent has been recorded: then STOP.
        const auto sent = sim->model().piecesEvaluated() - piecesAt50.at(0);
        if (counter() < static_cast<double>(sent))
            return false;
        e->ui().fire(ids.ButtonStopTrigRec, Event::Commit);
        return true;
    });
    e->ui().fire(ids.ButtonStartTrigRec, Event::Commit);

    // The command that ends streaming may still be under way when the run returns, so its arrival
    // is waited for before the second entry is used.
    ASSERT_TRUE(pumpUntil([&] { return piecesAt50.size() >= 2; }, 2.0));
    const auto sent = piecesAt50[1] - piecesAt50[0];
    EXPECT_GE(sent, 5u);
    EXPECT_EQ(RecorderEnv::dataLines(file).size(), static_cast<int>(sent));
    EXPECT_EQ(counter(), static_cast<double>(sent));
    EXPECT_FALSE(sim->streaming(GetParam()));
    EXPECT_EQ(e->popups().popups.back().text, "File has been saved!");
    EXPECT_EQ(e->m.locks, (std::vector<int>{1, 0}));
}

TEST_P(WithSim, AReplayRecordedAgainGivesTheSameLinesAskedForAndSentOfItsOwnAccord) {
    const auto& ids = e->ids();
    sim->model().setGlossSpread(5.0); // lines that differ from each other
    e->ui().setValue(ids.EditInterval, 0);
    e->ui().setValue(ids.EditRecVal, 12);
    e->ui().fire(ids.ButtonStartRecord, Event::Commit);
    const auto first = RecorderEnv::dataLines(file);
    ASSERT_EQ(first.size(), 12);
    // If the lines were all alike, the comparisons below would hold even for a replay in the wrong
    // order.
    ASSERT_NE(first[0], first[1]);

    auto replay = [&](double rate) {
        kavex::sim::Replay r;
        QString error;
        // A failing ASSERT leaves only the lambda; the test itself goes on.
        ASSERT_TRUE(r.load(file, false, &error)) << error.toStdString();
        sim->model().setReplay(std::move(r), false, rate);
    };
    replay(0.0);
    const QString again = e->useNewFile("again.dat");
    e->ui().fire(ids.ButtonStartRecord, Event::Commit);
    // Interval and count are still 0 and 12 from the first run. Whole lines are compared, date and
    // time included.
    EXPECT_EQ(RecorderEnv::dataLines(again), first);

    // Sent of its own accord, faster than recorded; past the end it starts again.
    replay(200.0);
    const QString streamed = e->useNewFile("streamed.dat");
    selectMode(Recorder::Triggered);
    every2ms([&] {
        if (counter() < 15)
            return false;
        e->ui().fire(ids.ButtonStopTrigRec, Event::Commit);
        return true;
    });
    e->ui().fire(ids.ButtonStartTrigRec, Event::Commit);
    const auto lines = RecorderEnv::dataLines(streamed);
    ASSERT_GE(lines.size(), 15);
    for (int i = 0; i < lines.size(); ++i)
        EXPECT_EQ(lines[i], first[i % 12]) << i;
}

INSTANTIATE_TEST_SUITE_P(Link, WithSim, ::testing::Values(Simulator::Tcp, Simulator::Pty),
                         [](const auto& info) {
                             // GoogleTest needs a different name for each value; a third link kind
                             // would need its own here, or it would be called "Pty" as well.
                             return std::string(info.param == Simulator::Tcp ? "Tcp" : "Pty");
                         });

} // namespace
