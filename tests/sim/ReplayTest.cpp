// A record file read back by the simulator: which lines it takes, and how it answers with them.

#include "Replay.h"
#include "SensorModel.h"
#include "SimClient.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstring>
#include <string>
#include <vector>

using namespace kavex::sim;
using simtest::request;

namespace {

// Builds record files as text in memory, parses them with Replay, and compares what comes out with
// the text, both as parsed lines and as answers and frames of a SensorModel. Parser tests go
// through load, which hands back success or an error text, or through loaded, which turns a failed
// load into a test failure. Model tests pass the loaded lines to setReplay together with a flag to
// stop at the end and a rate, where 0.0 keeps the recorded pace. They then either ask for
// measurements with command 5 or collect the frames sent while time advances, and for that command
// 50 has to switch sending on first.
const std::string kHeader =
    "DATE\tTIME\tCH_REF\tCH_DIR\tCH_DIF\tNORM\tINT\tGF\tPP\tVECTOR\tTEMP\t\r\n";
// The header ends in a tab and this line does not. The same line with a tab added is one of the
// bad lines further down.
const std::string kGood =
    "01-31-2024\t14:05:09\t1234\t567\t89\t1000\t2345\t97.300000\t1.200000\t3\t25\r\n";

bool load(Replay& r, const std::string& text, bool skipBad, QString* error) {
    return r.loadBytes(text.data(), text.size(), skipBad, error);
}

// EXPECT is used because a gtest ASSERT returns without a value and so cannot stand in a function
// that returns a Replay. After a failed load the caller goes on with whatever r holds.
Replay loaded(const std::string& text) {
    Replay r;
    QString error;
    EXPECT_TRUE(load(r, text, false, &error)) << error.toStdString();
    return r;
}

// The date is fixed, so the time alone sets the distance between two such lines, and GF tells them
// apart in the answers: 0.100000 comes back as 1 in word 7.
std::string line(const char* time, const char* gf) {
    return std::string("01-31-2024\t") + time + "\t1\t2\t3\t4\t5\t" + gf +
           "\t0.000000\t255\t30\r\n";
}

} // namespace

TEST(Replay, TakesTheLinesTheProgramWritesWithTheirExactValues) {
    const Replay r = loaded(kHeader + kGood +
                            "12-31-2023\t23:59:59\t65535\t0\t0\t0\t0\t6553.500000\t0.000000\t255\t0"
                            "\r\n");
    ASSERT_EQ(r.lines().size(), 2u);
    const ReplayLine& a = r.lines()[0];
    EXPECT_EQ(a.chRef, 1234);
    EXPECT_EQ(a.chDir, 567);
    EXPECT_EQ(a.chDif, 89);
    EXPECT_EQ(a.norm, 1000);
    EXPECT_EQ(a.intensity, 2345);
    // GF and PP are kept as whole tenths, so 97.300000 becomes 973. The second line goes to the
    // limit: 6553.500000 becomes 65535, the largest 16-bit value.
    EXPECT_EQ(a.gfTenths, 973);
    EXPECT_EQ(a.ppTenths, 12);
    EXPECT_EQ(a.vno, 3);
    EXPECT_EQ(a.temp, 25);
    EXPECT_EQ(r.lines()[1].chRef, 65535);
    EXPECT_EQ(r.lines()[1].gfTenths, 65535);
    EXPECT_EQ(r.lines()[1].vno, 255);
    // The last second of 2023 lies 30 days and 14:05:10 before the first line.
    EXPECT_EQ(a.stampS - r.lines()[1].stampS, 30 * 86400 + 14 * 3600 + 5 * 60 + 10);
}

TEST(Replay, ReadsTheColumnsByTheirNames) {
    // Another order, a further column, lines ended by LF only.
    const Replay r =
        loaded("TEMP\tNOTE\tGF\tPP\tVECTOR\tDATE\tTIME\tCH_REF\tCH_DIR\tCH_DIF\tNORM\tINT\n"
               "25\tx\t97.300000\t1.200000\t3\t01-31-2024\t14:05:09\t1234\t567\t89\t"
               "1000\t2345\n");
    ASSERT_EQ(r.lines().size(), 1u);
    EXPECT_EQ(r.lines()[0].temp, 25);
    EXPECT_EQ(r.lines()[0].gfTenths, 973);
    EXPECT_EQ(r.lines()[0].chRef, 1234);
    EXPECT_EQ(r.lines()[0].intensity, 2345);
}

TEST(Replay, RefusesAFileWithABadLineNamingItOrSkipsAndCountsThem) {
    // Each entry breaks one rule of the format. For example, 97.350000 is no whole number of
    // tenths, 97.3 lacks the six decimals, 0123 has a leading zero, and 6553.600000 would be 65536
    // tenths, one more than 16 bits hold. The last entry is a second header among the
    // measurements.
    const std::string bad[] = {
        "01-31-2024\t14:05:09\t1234\t567\t89\t1000\t2345\t97.300000\t1.200000\t3\r\n", // 10 fields
        "01-31-2024\t14:05:09\t1234\t567\t89\t1000\t2345\t97.300000\t1.200000\t3\t25\t\r\n",
        "01-31-2024\t14:05:09\t65536\t567\t89\t1000\t2345\t97.300000\t1.200000\t3\t25\r\n",
        "01-31-2024\t14:05:09\t0123\t567\t89\t1000\t2345\t97.300000\t1.200000\t3\t25\r\n",
        "01-31-2024\t14:05:09\t-1\t567\t89\t1000\t2345\t97.300000\t1.200000\t3\t25\r\n",
        "01-31-2024\t14:05:09\t1234\t567\t89\t1000\t2345\t97.350000\t1.200000\t3\t25\r\n",
        "01-31-2024\t14:05:09\t1234\t567\t89\t1000\t2345\t97.3\t1.200000\t3\t25\r\n",
        "01-31-2024\t14:05:09\t1234\t567\t89\t1000\t2345\t6553.600000\t1.200000\t3\t25\r\n",
        "01-31-2024\t14:05:09\t1234\t567\t89\t1000\t2345\t-1.000000\t1.200000\t3\t25\r\n",
        "02-30-2024\t14:05:09\t1234\t567\t89\t1000\t2345\t97.300000\t1.200000\t3\t25\r\n",
        "01-31-2024\t24:00:00\t1234\t567\t89\t1000\t2345\t97.300000\t1.200000\t3\t25\r\n",
        "2024-01-31\t14:05:09\t1234\t567\t89\t1000\t2345\t97.300000\t1.200000\t3\t25\r\n",
        kHeader,
    };
    for (const std::string& b : bad) {
        SCOPED_TRACE(b);
        Replay r;
        QString error;
        EXPECT_FALSE(load(r, kHeader + kGood + kGood + b + kGood, false, &error));
        EXPECT_TRUE(error.contains(QStringLiteral("line 4"))) << error.toStdString();
        EXPECT_TRUE(r.lines().empty());

        // The same object is loaded again after the failure, so an earlier error must leave
        // nothing that disturbs the next load.
        ASSERT_TRUE(load(r, kHeader + kGood + b + b + kGood, true, &error));
        EXPECT_EQ(r.lines().size(), 2u);
        EXPECT_EQ(r.skipped(), 2);
    }
}

TEST(Replay, RefusesWhatIsNoRecordFile) {
    const std::string files[] = {
        "",
        "DATE\tTIME\tCH_REF\tCH_DIR\tCH_DIF\tNORM\tINT\tGF\tPP\tVECTOR\t\r\n" + kGood, // no TEMP
        "DATE\tDATE\tTIME\tCH_REF\tCH_DIR\tCH_DIF\tNORM\tINT\tGF\tPP\tVECTOR\tTEMP\r\n",
        kHeader,                 // no measurement
        kHeader + "\r\n",        // only an empty line
        kHeader + "garbage\r\n", // no good line, even when bad ones are skipped
        kGood + kGood,           // no header
    };
    for (const std::string& f : files) {
        SCOPED_TRACE(f);
        Replay r;
        QString error;
        // Bad lines may be skipped here, so these files fail for reasons that skipping cannot
        // cure: an unusable header or no measurement left.
        EXPECT_FALSE(load(r, f, true, &error));
        EXPECT_FALSE(error.isEmpty());
    }
    Replay r;
    QString error;
    EXPECT_FALSE(r.load(QStringLiteral("/nonexistent/rec.dat"), false, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("/nonexistent/rec.dat")));
}

namespace {

struct Answer {
    std::uint8_t bytes[36]{};
    int length = 0;
    std::uint16_t w(int i) const { return simtest::word(bytes, i); }
};

Answer measure(SensorModel& m) {
    Answer a;
    a.length = m.handle(request(5).data(), a.bytes).length;
    return a;
}

} // namespace

TEST(Replay, AnswersMeasurementsWithTheLinesInOrderAndLoops) {
    SensorModel m;
    m.setReplay(loaded(kHeader + kGood + line("14:05:09", "0.100000")), false, 0.0);
    for (int pass = 0; pass < 2; ++pass) {
        const Answer a = measure(m);
        ASSERT_EQ(a.length, 36);
        EXPECT_EQ(a.w(0), 0x00AA);
        EXPECT_EQ(a.w(1), 5);
        EXPECT_EQ(a.w(2), 1234);
        EXPECT_EQ(a.w(3), 567);
        EXPECT_EQ(a.w(4), 89);
        EXPECT_EQ(a.w(5), 1000);
        EXPECT_EQ(a.w(6), 2345);
        EXPECT_EQ(a.w(7), 973);
        EXPECT_EQ(a.w(8), 3);
        EXPECT_EQ(a.w(9), 25);
        EXPECT_EQ(a.w(10), 973); // GF RAW as GF
        EXPECT_EQ(a.w(11), 12);
        EXPECT_EQ(a.w(12), 0); // trigger low
        const Answer b = measure(m);
        EXPECT_EQ(b.w(7), 1);
        EXPECT_EQ(b.w(9), 30);
    }
    // Four measurements have used two lines twice. The count is already 2, so a loop is counted
    // when the last line is handed out and not when the first one is needed again.
    EXPECT_EQ(m.replayLoops(), 2u);
}

TEST(Replay, OnceStopsAnsweringMeasurementsAtTheEnd) {
    SensorModel m;
    m.setReplay(loaded(kHeader + kGood + kGood), true, 0.0);
    EXPECT_EQ(measure(m).length, 36);
    EXPECT_EQ(measure(m).length, 36);
    // The end is known as soon as the second line has been used, before a third request finds
    // nothing left and gets length 0.
    EXPECT_TRUE(m.replayEnded());
    EXPECT_EQ(measure(m).length, 0);
    std::uint8_t answer[36];
    EXPECT_EQ(m.handle(request(7).data(), answer).length, 36); // the rest still answers
}

namespace {

// Sensor times at which frames went out while sending of its own accord, and their GF.
struct Sent {
    std::vector<double> at;
    std::vector<std::uint16_t> gf;
};

void collect(SensorModel& m, Sent& s) {
    // The sink keeps references to the model and to s, so s must live as long as frames can still
    // go out.
    m.setFrameSink([&m, &s](const std::uint8_t* f) {
        s.at.push_back(m.time());
        s.gf.push_back(simtest::word(f, 7));
    });
}

void sendOn(SensorModel& m, bool on) {
    std::uint8_t answer[36];
    m.handle(request(50, {static_cast<std::uint16_t>(on ? 1 : 0)}).data(), answer);
}

} // namespace

TEST(Replay, SendsAtTheRecordedPaceSpreadingTheLinesOfOneSecond) {
    SensorModel m;
    // Pieces pass too: their own frames must not go out during a replay.
    m.ram()[param::Trigger] = trigger::Self;
    // At 50 pieces a second, the 5.5 s of sending below would bring some 275 frames of their own;
    // the exact count of 5 shows that they are held back.
    m.setPieceRate(50.0);
    m.setReplay(loaded(kHeader + line("10:00:00", "1.000000") + line("10:00:00", "2.000000") +
                       line("10:00:03", "3.000000")),
                false, 0.0);
    Sent s;
    collect(m, s);
    m.advance(2.0); // not sending: nothing goes out, nothing is used up
    EXPECT_TRUE(s.at.empty());
    sendOn(m, true);
    for (int i = 0; i < 550; ++i)
        m.advance(0.01);
    sendOn(m, false);
    // The next line would be due 7 s after the first frame, at about 9 s. This step runs from 7.5
    // to 12.5 s, so it would show a model that kept sending after being switched off.
    m.advance(5.0);
    ASSERT_EQ(s.gf.size(), 5u);
    EXPECT_EQ(s.gf, (std::vector<std::uint16_t>{10, 20, 30, 10, 20}));
    const double t0 = s.at[0];
    EXPECT_NEAR(t0, 2.0, 0.011);
    EXPECT_NEAR(s.at[1] - t0, 0.5, 0.011);
    EXPECT_NEAR(s.at[2] - t0, 3.0, 0.011);
    EXPECT_NEAR(s.at[3] - t0, 4.0, 0.011); // the file starts again a second after its end
    EXPECT_NEAR(s.at[4] - t0, 4.5, 0.011);
}

TEST(Replay, SendsAtAGivenRateAndOnceEnds) {
    SensorModel m;
    // The lines lie an hour apart, but the rate of 20 a second overrides their times and puts 0.05
    // s between them. The steps below cover a good second, enough for 20 frames, yet the replay
    // ends after its three lines.
    m.setReplay(loaded(kHeader + line("10:00:00", "1.000000") + line("11:00:00", "2.000000") +
                       line("12:00:00", "3.000000")),
                true, 20.0);
    Sent s;
    collect(m, s);
    sendOn(m, true);
    m.advance(0.001);
    for (int i = 0; i < 100; ++i)
        m.advance(0.01);
    ASSERT_EQ(s.gf.size(), 3u);
    EXPECT_NEAR(s.at[1] - s.at[0], 0.05, 0.011);
    EXPECT_NEAR(s.at[2] - s.at[1], 0.05, 0.011);
    // Sending and answering use up the same lines, so a replay that ended by sending leaves none
    // for a request either.
    EXPECT_EQ(measure(m).length, 0);
}
