// The sensor model on its own: one request in, one answer out, and the physics behind it.

#include "SensorModel.h"
#include "SimClient.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cmath>
#include <cstring>
#include <vector>

using namespace kavex::sim;
using simtest::Frame;
using simtest::request;

namespace {

// Drives a SensorModel with 36-byte requests and checks the answers, streamed frames and stored
// state against its parameters, optics, evaluation and timing. A test usually builds a model with
// a fixed seed, sets parameters by write commands or straight in RAM through setBase, and reads
// the result with ask. The tests move time on by advance, during which pieces pass, frames reach
// the sink, and temperature and line gloss drift. Most results are 16-bit words of a frame, with
// gloss in tenths, and the fixed seed lets noisy readings be held to fixed tolerances.
struct Answer {
    std::uint8_t bytes[36]{};
    int length = 0;
    Action action = Action::None;
    std::uint16_t w(int i) const { return simtest::word(bytes, i); }
};

Answer ask(SensorModel& m, const Frame& f) {
    Answer a;
    // The filler makes bytes that the model leaves unwritten stand out: a word expected to be 0
    // would read 0xCCCC if it had merely been skipped.
    std::memset(a.bytes, 0xCC, sizeof a.bytes);
    const Reply r = m.handle(f.data(), a.bytes);
    a.length = r.length;
    a.action = r.action;
    return a;
}

// The seed is fixed so that noise, and with it the outcome of the tolerance checks, repeats from
// run to run. The other options keep their defaults.
SimOptions seeded(std::uint64_t seed = 7) {
    SimOptions o;
    o.seed = seed;
    return o;
}

// Writes to RAM without a command, so there is no answer and the EEPROM copy stays as it was. The
// index also reaches past the base parameters: the vectors start at 16 with four words a row, so
// row 1 begins at 20.
void setBase(SensorModel& m, int index, std::uint16_t value) {
    m.ram()[static_cast<std::size_t>(index)] = value;
}

double mean(const std::vector<double>& v) {
    double s = 0;
    for (double x : v)
        s += x;
    return s / static_cast<double>(v.size());
}

// Divides by n - 1, as is usual for a sample, so v needs at least two values.
double stddev(const std::vector<double>& v) {
    const double m = mean(v);
    double s = 0;
    for (double x : v)
        s += (x - m) * (x - m);
    return std::sqrt(s / static_cast<double>(v.size() - 1));
}

} // namespace

// ---- one table of request -> answer per command ------------------------------------------

struct CommandCase {
    // Becomes the last part of the gtest name, so it must be unique within the table and made of
    // letters and digits.
    const char* name;
    Frame request;
    int expectLength;
    // Expected words of the answer from word 0 on; -1 = not checked.
    std::vector<int> words;
};

class CommandTable : public ::testing::TestWithParam<CommandCase> {};

TEST_P(CommandTable, AnswersAsTheProgramExpects) {
    SensorModel m(seeded());
    const CommandCase& c = GetParam();
    const Answer a = ask(m, c.request);
    ASSERT_EQ(a.length, c.expectLength);
    // A frame holds 18 words, so a case may list at most 18, as ReadBase does. Words beyond the
    // list are not looked at.
    for (std::size_t i = 0; i < c.words.size(); ++i) {
        if (c.words[i] >= 0) {
            EXPECT_EQ(a.w(static_cast<int>(i)), c.words[i]) << "word " << i;
        }
    }
}

// Negative tenths travel as 16-bit two's complement: -1.0 is -10 and reads 0xFFF6. For vectors and
// table blocks an index out of range is still repeated in word 2 before the zeros. A profile
// answer carries no index; its points start at word 2, which is why block 10 shows 0 there.
INSTANTIATE_TEST_SUITE_P(
    Sim, CommandTable,
    ::testing::Values(
        // Factory parameter set: POWER 500, STAT, AVERAGE 16, GF evaluation, ...
        CommandCase{"ReadBase",
                    request(3),
                    36,
                    {0xAA, 3, 500, 0, 16, 1, 10, 50, 1, 1, 0, 0, 0, 1000, 0, 1000, 10, 90}},
        CommandCase{"ReadVector0", request(4, {0}), 36, {0xAA, 4, 0, 950, 50, 30, 0, 0, 0, 0}},
        CommandCase{"ReadVector30", request(4, {30}), 36, {0xAA, 4, 30, 0, 0, 0, 0}},
        CommandCase{"ReadVectorOutOfRange", request(4, {31}), 36, {0xAA, 4, 31, 0, 0, 0, 0, 0}},
        // Reset table: 0.0/0.0, then -1.0 cells, last row 2000.0/2000.0 (tenths, signed).
        CommandCase{
            "ReadTableBlock0",
            request(33, {0}),
            36,
            {0xAA, 33, 0, 0, 0, 0xFFF6, 0xFFF6, 0xFFF6, 0xFFF6, 0xFFF6, 0xFFF6, 0xFFF6, 0xFFF6, 0}},
        CommandCase{"ReadTableBlock9",
                    request(33, {9}),
                    36,
                    {0xAA, 33, 9, 0xFFF6, 0xFFF6, 0xFFF6, 0xFFF6, 0xFFF6, 0xFFF6, 0xFFF6, 0xFFF6,
                     20000, 20000, 0}},
        CommandCase{"ReadTableOutOfRange", request(33, {10}), 36, {0xAA, 33, 10, 0, 0, 0}},
        // No piece evaluated yet: an empty profile.
        CommandCase{"ProfileBlock9", request(9, {9}), 36, {0xAA, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        CommandCase{"ProfileOutOfRange", request(9, {10}), 36, {0xAA, 9, 0, 0, 0}},
        CommandCase{"MeasureMarks", request(5), 36, {0xAA, 5}},
        CommandCase{"StreamOnIsNotAnswered", request(50, {1}), 0, {}},
        CommandCase{"StreamOffIsNotAnswered", request(50, {0}), 0, {}},
        CommandCase{"UnknownCommandIsNotAnswered", request(77, {1, 2, 3}), 0, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Every write command answers 00 AA and then bytes 2..35 of its request, whatever they hold.
class EchoTable : public ::testing::TestWithParam<std::uint16_t> {};

TEST_P(EchoTable, EchoesBytes2To35) {
    SensorModel m(seeded());
    // Word 2 is 1 and the bytes from 6 on follow a pattern, from 45 at byte 6 to 248 at byte 35.
    // No two neighbours are equal, so a copy shifted by a byte would be noticed.
    Frame f = request(GetParam(), {1});
    for (int i = 6; i < 36; ++i)
        f[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i * 7 + 3);
    const Answer a = ask(m, f);
    ASSERT_EQ(a.length, 36);
    EXPECT_EQ(a.bytes[0], 0x00);
    EXPECT_EQ(a.bytes[1], 0xAA);
    EXPECT_EQ(0, std::memcmp(a.bytes + 2, f.data() + 2, 34));
}

INSTANTIATE_TEST_SUITE_P(Sim, EchoTable, ::testing::Values(1, 2, 6, 8, 30, 32, 180, 182, 190));

TEST(SensorModel, StatusTextNamesSimulatorVersionAndSerialZeroPadded) {
    SensorModel m(seeded());
    const Answer a = ask(m, request(7));
    ASSERT_EQ(a.length, 36);
    // The string ends at the first zero byte. What follows must be zeros up to byte 35, not filler
    // left over from ask.
    const std::string text(reinterpret_cast<const char*>(a.bytes));
    EXPECT_NE(text.find("SIMULATOR"), std::string::npos);
    EXPECT_NE(text.find("FW "), std::string::npos);
    EXPECT_NE(text.find("SN "), std::string::npos);
    ASSERT_LT(text.size(), 36u);
    for (std::size_t i = text.size(); i < 36; ++i)
        EXPECT_EQ(a.bytes[i], 0) << i;
}

// ---- parameter memories ------------------------------------------------------------------

TEST(SensorModel, WritesReadBackAndEepromStoreReload) {
    SensorModel m(seeded());
    ask(m, request(1, {700, 1, 64, 0, 5, 80, 3, 1, 1, 0, 100, 900, 0, 1500, 20, 80}));
    ask(m, request(2, {7, 500, 25, 1200, 100}));
    // Parameter n of command 1, counted from 0, comes back as word n + 2. The first, 700, is word
    // 2 and the sixteenth, 80, is word 17.
    Answer base = ask(m, request(3));
    EXPECT_EQ(base.w(2), 700);
    EXPECT_EQ(base.w(17), 80);
    Answer vec = ask(m, request(4, {7}));
    EXPECT_EQ(vec.w(2), 7);
    EXPECT_EQ(vec.w(3), 500);
    EXPECT_EQ(vec.w(6), 100);

    // Reload from EEPROM without a store: the factory set comes back.
    ask(m, request(8));
    EXPECT_EQ(ask(m, request(3)).w(2), 500);
    EXPECT_EQ(ask(m, request(4, {7})).w(3), 0);

    // Store, change RAM, reload: the stored set comes back.
    ask(m, request(1, {700, 1, 64, 0, 5, 80, 3, 1, 1, 0, 100, 900, 0, 1500, 20, 80}));
    ask(m, request(6));
    // Command 6 changes the EEPROM inside the model and marks it dirty. Writing a file is a
    // separate call to saveEeprom.
    EXPECT_TRUE(m.eepromDirty());
    ask(m, request(1, {100}));
    EXPECT_EQ(ask(m, request(3)).w(2), 100);
    ask(m, request(8));
    EXPECT_EQ(ask(m, request(3)).w(2), 700);
}

TEST(SensorModel, VectorWriteBeyondTableIsAcknowledgedButStoresNothing) {
    SensorModel m(seeded());
    // Rows run from 0 to 30, so row 31 would lie just behind the table. Comparing the whole RAM
    // also catches a write that lands in some other parameter.
    const ParamWords before = m.ram();
    const Answer a = ask(m, request(2, {31, 1, 2, 3, 4}));
    EXPECT_EQ(a.length, 36);
    EXPECT_EQ(m.ram(), before);
}

TEST(SensorModel, EepromFileKeepsParametersCalibrationTableAndCurves) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("eeprom.txt"));
    {
        // The writing model ends with this block, so the model below can know the values from the
        // file alone.
        SensorModel m(seeded());
        ASSERT_TRUE(m.loadEeprom(path, nullptr)); // missing file = first start
        ask(m, request(1, {640}));
        ask(m, request(6));
        ask(m, request(30, {597, 3751, 3005}));
        ask(m, request(32, {3, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0xFFFF}));
        // Command 182 takes an address, a word count and the words. The factory area starts at
        // 0x1B00, so this address means index 13 there; the next request writes indexes 0 and 1 of
        // the user area at 0x1700.
        ask(m, request(182, {0x1B00 + 13, 13, 42, 43}));
        ask(m, request(182, {0x1700, 2, 11, 12}));
        QString err;
        ASSERT_TRUE(m.saveEeprom(path, &err)) << err.toStdString();
    }
    SensorModel m(seeded());
    QString err;
    ASSERT_TRUE(m.loadEeprom(path, &err)) << err.toStdString();
    EXPECT_EQ(ask(m, request(3)).w(2), 640); // RAM boots from EEPROM
    EXPECT_EQ(m.refCalibration().power, 597);
    EXPECT_EQ(m.refCalibration().chDir, 3751);
    const Answer t = ask(m, request(33, {3}));
    EXPECT_EQ(t.w(3), 1);
    EXPECT_EQ(t.w(12), 0xFFFF); // -1 survives as a signed word
    EXPECT_EQ(m.factoryArea()[13], 42);
    EXPECT_EQ(m.factoryArea()[14], 43);
    EXPECT_EQ(m.userArea()[0], 11);
    EXPECT_EQ(m.userArea()[1], 12);
}

TEST(SensorModel, DamagedEepromFileIsRefusedAndChangesNothing) {
    QTemporaryDir dir;
    const QString good = dir.filePath(QStringLiteral("good.txt"));
    SensorModel writer(seeded());
    ask(writer, request(1, {640}));
    ask(writer, request(6));
    ASSERT_TRUE(writer.saveEeprom(good, nullptr));
    QFile in(good);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QByteArray text = in.readAll();

    // Each copy starts from a file that would load. In the last one all entries before the fault
    // are valid, so a loader that applied them while reading would leave power 640 behind instead
    // of the factory value 500.
    const QByteArray damaged[] = {
        "not an eeprom\n",
        QByteArray(text).replace("params 640", "params 99999"), // out of range
        QByteArray(text).replace("params 640", "params x"),     // not a number
        text.left(text.indexOf("table")),                       // truncated
        text + "user 1 2 3\n",                                  // entry twice / wrong length
    };
    for (const QByteArray& bad : damaged) {
        const QString path = dir.filePath(QStringLiteral("bad.txt"));
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(bad);
        out.close();
        SensorModel m(seeded());
        QString err;
        EXPECT_FALSE(m.loadEeprom(path, &err)) << bad.left(40).toStdString();
        EXPECT_FALSE(err.isEmpty());
        EXPECT_EQ(ask(m, request(3)).w(2), 500) << "factory set must stay";
    }
}

// ---- optics ------------------------------------------------------------------------------

struct OpticsCase {
    std::uint16_t power;
    double gloss;
};

class Optics : public ::testing::TestWithParam<OpticsCase> {};

TEST_P(Optics, NormAndIntFollowTheFormulasFromTheSentChannels) {
    SensorModel m(seeded());
    m.setTargetGloss(GetParam().gloss);
    setBase(m, param::Power, GetParam().power);
    for (int i = 0; i < 20; ++i) {
        const Answer a = ask(m, request(5));
        const unsigned dir = a.w(3), dif = a.w(4);
        ASSERT_GT(dir + dif, 0u);
        // NORM and INT are worked out again from the channels as sent, in whole numbers, so they
        // must match exactly in spite of the noise. With CH_DIR 2987 and CH_DIF 993 the sum is
        // 3980, NORM is 2987000 / 3980 = 750 with the fraction dropped, and INT is 1990.
        EXPECT_EQ(a.w(5), dir * 1000 / (dir + dif));
        EXPECT_EQ(a.w(6), (dir + dif) / 2);
        EXPECT_LE(a.w(2), 4095);
        EXPECT_LE(a.w(3), 4095);
        EXPECT_LE(a.w(4), 4095);
    }
}

INSTANTIATE_TEST_SUITE_P(Sim, Optics,
                         ::testing::Values(OpticsCase{500, 95.0}, OpticsCase{100, 10.0},
                                           OpticsCase{1000, 150.0}, OpticsCase{300, 0.0}));

TEST(SensorModel, ChannelsGrowWithPowerInStatAndClipAt4095) {
    SensorModel m(seeded());
    // A long average keeps the noise small against the steps in power, so that strict growth from
    // one power to the next is a fair demand.
    setBase(m, param::Average, 1024);
    std::uint16_t prev[3] = {0, 0, 0};
    for (std::uint16_t p : {100, 300, 500, 700}) {
        setBase(m, param::Power, p);
        const Answer a = ask(m, request(5));
        for (int c = 0; c < 3; ++c) {
            EXPECT_GT(a.w(2 + c), prev[c]) << "power " << p << " channel " << c;
            prev[c] = a.w(2 + c);
        }
        EXPECT_EQ(a.w(13), p); // power in effect
    }
    setBase(m, param::Power, 1000);
    m.setTargetGloss(150);
    const Answer a = ask(m, request(5));
    EXPECT_EQ(a.w(2), 4095);
    EXPECT_EQ(a.w(3), 4095);
}

TEST(SensorModel, DynModeTunesPowerSoChDifStaysMidRange) {
    SensorModel m(seeded());
    setBase(m, param::Pmode, 1);
    setBase(m, param::Average, 256);
    setBase(m, param::Power, 50); // ignored in DYN
    for (double gloss : {5.0, 30.0, 60.0}) {
        m.setTargetGloss(gloss);
        const Answer a = ask(m, request(5));
        // 2048 is the middle of the range 0..4095. More gloss leaves less scattered light for
        // CH_DIF, and the model makes up for it with more power for as long as it has any left.
        EXPECT_NEAR(a.w(4), 2048, 60) << "gloss " << gloss;
    }
    // A glossy target scatters too little: the power runs out at 1000.
    m.setTargetGloss(140.0);
    const Answer a = ask(m, request(5));
    EXPECT_EQ(a.w(13), 1000);
    EXPECT_LT(a.w(4), 2048);
}

TEST(SensorModel, NoiseShrinksAsAverageGrows) {
    SensorModel m(seeded());
    auto spread = [&](std::uint16_t average) {
        setBase(m, param::Average, average);
        std::vector<double> dir;
        for (int i = 0; i < 400; ++i)
            dir.push_back(ask(m, request(5)).w(3));
        return stddev(dir);
    };
    const double s1 = spread(1), s16 = spread(16), s1024 = spread(1024);
    // Averaging n independent readings divides the noise by the square root of n: about 4 from 1
    // to 16 and 8 from 16 to 1024. Asking for a factor of 3 leaves room for chance and for
    // rounding to whole counts.
    EXPECT_GT(s1, 3.0 * s16);
    EXPECT_GT(s16, 3.0 * s1024);
    EXPECT_GT(s16, 1.0) << "the default set must show visible noise";
}

TEST(SensorModel, SameSeedRepeatsTheSameMeasurements) {
    SensorModel a(seeded(42)), b(seeded(42)), c(seeded(43));
    bool differs = false;
    for (int i = 0; i < 10; ++i) {
        const Answer x = ask(a, request(5)), y = ask(b, request(5)), z = ask(c, request(5));
        EXPECT_EQ(0, std::memcmp(x.bytes, y.bytes, 36));
        // One reading may agree by chance between two seeds, so a single difference in ten
        // requests is enough.
        differs |= std::memcmp(x.bytes, z.bytes, 36) != 0;
    }
    EXPECT_TRUE(differs);
}

// The program's reference calibration, run against the model: the power search lands near
// 3750, the final level is accepted, and after command 30 the reference reads 100.0.
TEST(SensorModel, ReferenceCalibrationMakesTheReferenceRead100) {
    SensorModel m(seeded());
    m.setReference(true);
    ask(m, request(30, {900, 4000, 2000})); // a bad earlier calibration
    setBase(m, param::Average, 4096);
    // Halving search: a level of at most 3750 moves the power from 512 to 768, a higher one then
    // back to 640, and so on. By the tenth pass step is 1 and step / 2 is 0, so the power stays
    // put and the last level belongs to the power used afterwards.
    int power = 512, step = 512, level = 0;
    for (int pass = 0; pass < 10; ++pass) {
        setBase(m, param::Power, static_cast<std::uint16_t>(power));
        const Answer a = ask(m, request(5));
        // The stronger of CH_REF and CH_DIR steers the search, so that both stay below the
        // clipping level.
        level = std::max(a.w(2), a.w(3));
        power = level > 3750 ? power - step / 2 : std::min(1000, power + step / 2);
        step /= 2;
    }
    ASSERT_GT(level, 2500);
    ASSERT_LT(level, 3900);
    setBase(m, param::Power, static_cast<std::uint16_t>(power));
    setBase(m, param::Average, 32768);
    const Answer fin = ask(m, request(5));
    EXPECT_NE(std::abs(fin.w(10) - 1000), 0) << "before command 30 the scale is off";
    // The order differs between answer and request: a measurement sends CH_REF in word 2 and
    // CH_DIR in word 3, while command 30 takes the power, then CH_DIR, then CH_REF. Swapping them
    // would turn the ratio of the channels upside down.
    ask(m, request(30, {static_cast<std::uint16_t>(power), fin.w(3), fin.w(2)}));
    setBase(m, param::Average, 16);
    std::vector<double> gf;
    for (int i = 0; i < 50; ++i)
        gf.push_back(ask(m, request(5)).w(7) / 10.0);
    EXPECT_NEAR(mean(gf), 100.0, 0.3);
}

TEST(SensorModel, ReferenceReadsAbout100OutOfTheBox) {
    SensorModel m(seeded());
    m.setReference(true);
    setBase(m, param::Average, 4096);
    // Word 10 is GF RAW, the gloss before a bias curve is applied. 100.0 arrives as about 1000 and
    // the window of 0.5 is 5 counts.
    EXPECT_NEAR(ask(m, request(5)).w(10) / 10.0, 100.0, 0.5);
    m.setReference(false);
    m.setTargetGloss(60.0);
    EXPECT_NEAR(ask(m, request(5)).w(10) / 10.0, 60.0, 0.5);
}

TEST(SensorModel, CalibrationWithZeroChannelIsIgnored) {
    SensorModel m(seeded());
    const RefCalibration before = m.refCalibration();
    // The full-length answer says that the request was received, not that it was taken over. The
    // earlier calibration must stay as it was.
    EXPECT_EQ(ask(m, request(30, {500, 0, 3000})).length, 36);
    EXPECT_EQ(m.refCalibration().chDir, before.chDir);
    EXPECT_EQ(m.refCalibration().chRef, before.chRef);
}

// ---- bias curves -------------------------------------------------------------------------

namespace {
// Sends a curve "other system = factor x raw" with commands 180 and 182, as the program does.
void sendCurve(SensorModel& m, std::uint16_t first, double factor) {
    // The curve has 500 points in steps of 4 from 0 to 1996, then 501 in steps of 36 from 2000 to
    // 20000, all in tenths. Low gloss is therefore resolved more finely than high gloss.
    std::uint16_t words[1001];
    for (int p = 0; p < 500; ++p)
        words[p] = static_cast<std::uint16_t>(4 * p * factor);
    for (int q = 0; q <= 500; ++q)
        words[500 + q] = static_cast<std::uint16_t>(std::min(65535.0, (2000 + 36 * q) * factor));
    // Addresses count words, so four blocks 0x100 apart span 1024 words, enough for the 1001 of
    // the curve.
    for (int b = 0; b < 4; ++b)
        ASSERT_EQ(ask(m, request(180, {static_cast<std::uint16_t>(first + 0x100 * b)})).length, 36);
    for (int f = 0; f < 77; ++f) {
        // 77 frames of 13 words make exactly 1001. Command, address and count take bytes 2 to 7,
        // so the data fills bytes 8 to 33, high byte first.
        Frame r = request(182, {static_cast<std::uint16_t>(first + 13 * f), 13});
        for (int i = 0; i < 13; ++i) {
            r[static_cast<std::size_t>(8 + 2 * i)] =
                static_cast<std::uint8_t>(words[13 * f + i] >> 8);
            r[static_cast<std::size_t>(9 + 2 * i)] = static_cast<std::uint8_t>(words[13 * f + i]);
        }
        ASSERT_EQ(ask(m, r).length, 36);
    }
}
} // namespace

TEST(SensorModel, BiasMapsGfRawThroughTheChosenCurve) {
    SensorModel m(seeded());
    sendCurve(m, kUserArea, 1.1);
    sendCurve(m, kFactoryArea, 0.9);
    setBase(m, param::Average, 4096);
    // Bias 1 selects the curve in the user area and 2 the one in the factory area. With 0, and
    // with an unknown number such as 7, GF RAW passes through unchanged.
    struct {
        std::uint16_t bias;
        double factor;
    } rows[] = {{0, 1.0}, {1, 1.1}, {2, 0.9}, {7, 1.0}};
    for (double gloss : {30.0, 95.0, 400.0}) {
        m.setTargetGloss(gloss);
        for (const auto& row : rows) {
            setBase(m, param::Bias, row.bias);
            const Answer a = ask(m, request(5));
            // Both words come from the same answer, so noise does not matter here. For GF RAW 950
            // and factor 1.1 about 1045 is expected, give or take 2.9 for rounding and
            // interpolation. The target of 400.0 reaches the coarse part of the curve, the other
            // two the fine part.
            EXPECT_NEAR(a.w(7), a.w(10) * row.factor, 1.0 + 0.002 * a.w(10))
                << "bias " << row.bias << " gloss " << gloss;
        }
    }
}

TEST(SensorModel, StoreWordsOutsideTheAreasAreIgnored) {
    SensorModel m(seeded());
    // Both areas are compared whole. The requests aim one word below the user area, behind the
    // factory area, and at the top of the address range with a count of 14, one more than a frame
    // carries.
    const CurveArea user = m.userArea(), factory = m.factoryArea();
    EXPECT_EQ(ask(m, request(182, {0x16FF, 1, 5})).length, 36);
    EXPECT_EQ(ask(m, request(182, {0x1F00, 13, 5, 5, 5})).length, 36);
    EXPECT_EQ(ask(m, request(182, {0xFFFF, 14, 5, 5, 5})).length, 36); // wraps past 0xFFFF
    EXPECT_EQ(m.userArea(), user);
    EXPECT_EQ(m.factoryArea(), factory);
}

// ---- evaluation --------------------------------------------------------------------------

TEST(SensorModel, VectorNumberInsideTolerancesAnd255FarFromAll) {
    SensorModel m(seeded());
    struct Row {
        const char* what;
        std::uint16_t evalmode;
        // With EVALMODE 1 a row starts with GF, its tolerance and the PP tolerance, in tenths.
        // With EVALMODE 0 it is NORM, its tolerance, INT and its tolerance, so 751, 30, 1990, 100
        // accepts NORM 721..781 and INT 1890..2090.
        std::vector<std::uint16_t> vectors; // 4 words per row
        // The number of rows searched from row 0 on: with 1, a match in row 1 is not seen.
        std::uint16_t maxvec;
        std::uint16_t intlim;
        double gloss;
        // The index of the first row that holds, or 255 for none. In the third case GF 950 fits
        // both 960 +- 30 in row 1 and 950 +- 50 in row 2, and row 1 wins.
        std::uint16_t expect;
    } rows[] = {
        {"default vector 0 holds", 1, {950, 50, 30, 0}, 1, 50, 95.0, 0},
        {"far from every vector", 1, {950, 50, 30, 0}, 1, 50, 20.0, 255},
        {"first matching row wins",
         1,
         {500, 10, 0, 0, 960, 30, 0, 0, 950, 50, 0, 0},
         3,
         50,
         95.0,
         1},
        {"MAXVEC hides the matching row", 1, {500, 10, 0, 0, 950, 50, 0, 0}, 1, 50, 95.0, 255},
        {"INT below INTLIM", 1, {950, 50, 30, 0}, 1, 4000, 95.0, 255},
        {"NORM/INT vector holds", 0, {751, 30, 1990, 100}, 1, 50, 95.0, 0},
        {"NORM outside its tolerance", 0, {600, 30, 1990, 100}, 1, 50, 95.0, 255},
        {"INT outside its tolerance", 0, {751, 30, 1000, 100}, 1, 50, 95.0, 255},
        {"unknown EVALMODE", 2, {950, 50, 30, 0}, 1, 50, 95.0, 255},
    };
    for (const Row& r : rows) {
        SensorModel s(seeded());
        s.setTargetGloss(r.gloss);
        setBase(s, param::Evalmode, r.evalmode);
        setBase(s, param::Maxvec, r.maxvec);
        setBase(s, param::Intlim, r.intlim);
        setBase(s, param::Average, 1024);
        // Writes all three rows, so the words a case leaves out become 0 and nothing of the
        // factory vectors remains in them.
        for (int i = 0; i < 12; ++i)
            setBase(s, 16 + i,
                    i < static_cast<int>(r.vectors.size()) ? r.vectors[static_cast<std::size_t>(i)]
                                                           : 0);
        const Answer a = ask(s, request(5));
        EXPECT_EQ(a.w(8), r.expect)
            << r.what << " (NORM " << a.w(5) << ", INT " << a.w(6) << ", GF " << a.w(7) << ")";
    }
}

// ---- time, trigger and pieces ------------------------------------------------------------

TEST(SensorModel, ContStreamsOneFrameEvery50ms) {
    SensorModel m(seeded());
    std::vector<Frame> frames;
    m.setFrameSink([&](const std::uint8_t* f) {
        Frame x;
        // The frame is copied inside the sink, so the test does not depend on the pointer staying
        // valid after the call.
        std::memcpy(x.data(), f, 36);
        frames.push_back(x);
    });
    m.advance(1.0);
    EXPECT_EQ(frames.size(), 20u);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(simtest::word(frames[0].data(), 0), 0xAA);
    // A streamed frame carries 50 as its command word, where the answer to a request carries 5.
    EXPECT_EQ(simtest::word(frames[0].data(), 1), 50);
    EXPECT_EQ(simtest::word(frames[0].data(), 8), 0); // GF 95 inside vector 0
    // Three steps of 0.02 s show that time left over is carried from call to call: 0.04 s is short
    // of the 50 ms, and 0.06 s passes it.
    m.advance(0.02);
    m.advance(0.02);
    EXPECT_EQ(frames.size(), 20u);
    m.advance(0.02);
    EXPECT_EQ(frames.size(), 21u);
}

TEST(SensorModel, SelfTriggerEvaluatesEachPieceWhenItHasPassed) {
    SensorModel m(seeded());
    setBase(m, param::Trigger, trigger::Self);
    std::vector<Frame> frames;
    m.setFrameSink([&](const std::uint8_t* f) {
        Frame x;
        std::memcpy(x.data(), f, 36);
        frames.push_back(x);
    });
    // Piece present at the start (cycle 0.5 s, half of it under the sensor).
    EXPECT_TRUE(m.triggered());
    Answer a = ask(m, request(5));
    EXPECT_NE(a.w(12), 0);
    EXPECT_GT(a.w(3), 1000) << "CH_DIR above ST TRSH while the piece is there";
    EXPECT_EQ(a.w(8), 255) << "nothing evaluated yet";
    // The piece leaves at 0.25 s, and it is this falling edge that starts the evaluation and sends
    // the frame.
    m.advance(0.26);
    EXPECT_EQ(m.piecesEvaluated(), 1u);
    ASSERT_EQ(frames.size(), 1u);
    a = ask(m, request(5));
    EXPECT_EQ(a.w(12), 0);
    EXPECT_LT(a.w(3), 1000) << "belt between pieces";
    EXPECT_EQ(a.w(8), 0) << "the held result of the piece";
    EXPECT_NEAR(a.w(7), 950, 5);
    // Pieces leave at 0.25 s and every 0.5 s after that. The clock now goes to 4.26 s, so the
    // ninth has just left at 4.25 s.
    m.advance(4.0);
    EXPECT_EQ(m.piecesEvaluated(), 9u);
    EXPECT_EQ(frames.size(), 9u);
    for (const Frame& f : frames) {
        EXPECT_EQ(simtest::word(f.data(), 8), 0);
        EXPECT_NEAR(simtest::word(f.data(), 7), 950, 5);
        EXPECT_GT(simtest::word(f.data(), 11), 0) << "PP of the piece";
        EXPECT_EQ(simtest::word(f.data(), 12), 0) << "the piece has passed";
    }
    // Faster pieces, more evaluations.
    m.setPieceRate(10.0);
    const auto before = m.piecesEvaluated();
    m.advance(1.0);
    EXPECT_EQ(m.piecesEvaluated() - before, 10u);
}

TEST(SensorModel, SelfTriggerNeedsChDirAboveThreshold) {
    SensorModel m(seeded());
    setBase(m, param::Trigger, trigger::Self);
    setBase(m, param::StTrsh, 4000); // above anything the piece reflects
    m.advance(5.0);
    EXPECT_EQ(m.piecesEvaluated(), 0u);
    setBase(m, param::StTrsh, 50); // below the belt: trigger never drops
    m.advance(5.0);
    EXPECT_EQ(m.piecesEvaluated(), 0u);
    // A piece counts once CH_DIR has risen above the threshold and fallen below it again, which
    // neither of the settings above allowed. Five seconds bring ten pieces, and asking for nine
    // leaves room for one that was under way when the threshold changed.
    setBase(m, param::StTrsh, 1000);
    m.advance(5.0);
    EXPECT_GE(m.piecesEvaluated(), 9u);
}

TEST(SensorModel, ProfileOfTheLastPieceMatchesItsPpAndRange) {
    SensorModel m(seeded());
    setBase(m, param::Trigger, trigger::Self);
    m.advance(1.0);
    const Profile& p = m.profile();
    // 0.25 s under the sensor, 80 % of it in the range, sampled at 1 kHz, at most 150 points.
    EXPECT_EQ(p.count, 150);
    std::uint16_t hi = 0, lo = 0xFFFF;
    for (int i = 0; i < p.count; ++i) {
        hi = std::max(hi, p.points[static_cast<std::size_t>(i)]);
        lo = std::min(lo, p.points[static_cast<std::size_t>(i)]);
    }
    EXPECT_EQ(p.max, hi);
    EXPECT_EQ(p.min, lo);
    EXPECT_EQ(m.lastPiece().pp, hi - lo);
    EXPECT_GT(m.lastPiece().pp, 0);
    EXPECT_LT(m.lastPiece().pp, 30) << "default PP TOL 3.0 must hold inside 10..90 %";

    // The blocks carry exactly these points.
    for (int b = 0; b < 10; ++b) {
        const Answer a = ask(m, request(9, {static_cast<std::uint16_t>(b)}));
        // Nine blocks of 16 points make 144, which leaves 6 for the tenth. They fill words 2 to 7
        // there, and the largest value, the smallest and the count follow in words 8 to 10.
        const int n = b < 9 ? 16 : 6;
        for (int j = 0; j < n; ++j)
            EXPECT_EQ(a.w(2 + j), p.points[static_cast<std::size_t>(16 * b + j)]);
        if (b == 9) {
            EXPECT_EQ(a.w(8), p.max);
            EXPECT_EQ(a.w(9), p.min);
            EXPECT_EQ(a.w(10), p.count);
        }
    }
    EXPECT_EQ(ask(m, request(5)).w(11), m.lastPiece().pp);

    // The whole piece, edges included, gives a large PP; the PP tolerance then fails the piece.
    setBase(m, param::ProfileBegin, 0);
    setBase(m, param::ProfileEnd, 100);
    // Half a second is one full cycle at the starting rate, so one more piece is evaluated, now
    // with the wider range.
    m.advance(0.5);
    EXPECT_GT(m.lastPiece().pp, 30);
    EXPECT_EQ(m.lastPiece().vno, 255);

    // Fast pieces give fewer points; an empty range gives none.
    setBase(m, param::ProfileBegin, 10);
    setBase(m, param::ProfileEnd, 90);
    m.setPieceRate(10.0);
    m.advance(0.5);
    // Ten pieces a second leave 0.05 s under the sensor, and 80 % of that at 1 kHz is 40 points.
    EXPECT_EQ(m.profile().count, 40);
    setBase(m, param::ProfileBegin, 90);
    setBase(m, param::ProfileEnd, 10);
    m.advance(0.5);
    EXPECT_EQ(m.profile().count, 0);
    // Without points there is no largest or smallest value to subtract, so PP must come out as 0.
    EXPECT_EQ(m.lastPiece().pp, 0);
}

TEST(SensorModel, ExternalModesFollowIn0) {
    for (int mode : {trigger::Ext1, trigger::Ext2, trigger::Ext3, trigger::Ext4}) {
        SensorModel m(seeded());
        setBase(m, param::Trigger, static_cast<std::uint16_t>(mode));
        ASSERT_TRUE(m.in0());
        // Each mode is judged at the same two moments, with the piece present at 0 s and gone at
        // 0.3 s, and on a fresh model, so no held result carries over from the mode before.
        Answer high = ask(m, request(5));
        EXPECT_EQ(high.w(12), 1) << mode;
        m.advance(0.3); // piece gone, IN0 low
        ASSERT_FALSE(m.in0());
        EXPECT_EQ(m.piecesEvaluated(), 1u) << mode;
        Answer low = ask(m, request(5));
        EXPECT_EQ(low.w(12), 0) << mode;
        switch (mode) {
        case trigger::Ext1: // live while high, last result held when low
            EXPECT_EQ(high.w(8), 0);
            EXPECT_EQ(low.w(8), 0);
            break;
        case trigger::Ext2: // fail condition once IN0 is low
            EXPECT_EQ(high.w(8), 0);
            EXPECT_EQ(low.w(8), 255);
            break;
        case trigger::Ext3: // evaluated when IN0 falls, with PP
            EXPECT_EQ(high.w(8), 255);
            EXPECT_EQ(low.w(8), 0);
            EXPECT_GT(low.w(11), 0);
            break;
        case trigger::Ext4: // transmitter off while IN0 is low
            EXPECT_GT(high.w(3), 1000);
            EXPECT_LT(low.w(3), 60);
            EXPECT_EQ(low.w(13), 0);
            break;
        }
    }
}

TEST(SensorModel, LongPausesSkipAheadInsteadOfReplayingEveryPiece) {
    SensorModel m(seeded());
    setBase(m, param::Trigger, trigger::Self);
    m.setPieceRate(1000.0);
    m.advance(3600.0);
    // At this rate 3.6 million pieces would pass in the hour. The cap of about 10000 keeps the
    // work of one call bounded, while the clock must still arrive at the full 3600 s.
    EXPECT_LE(m.piecesEvaluated(), 10001u);
    EXPECT_NEAR(m.time(), 3600.0, 1e-6);
}

TEST(SensorModel, TemperatureIsPlausibleAndDriftsSlowly) {
    SensorModel m(seeded());
    int lo = 1000, hi = -1000, prev = ask(m, request(5)).w(9);
    for (int i = 0; i < 120; ++i) {
        m.advance(10.0);
        const int t = ask(m, request(5)).w(9);
        // The temperature is sent in whole degrees, so a slow drift may cross one step between two
        // readings 10 s apart, but not two.
        EXPECT_LE(std::abs(t - prev), 1);
        prev = t;
        lo = std::min(lo, t);
        hi = std::max(hi, t);
    }
    EXPECT_GE(lo, 30);
    EXPECT_LE(hi, 40);
    EXPECT_GT(hi, lo) << "it drifts";
}

// ---- the production line for training ----------------------------------------------------

namespace {

// A passed piece as its frame reports it: gloss in full units, not tenths, and 255 as the vector
// number when no vector holds.
struct Piece {
    double gf;
    std::uint16_t vno;
};

// Self-triggered pieces at 10 per second; returns the first `count` that pass.
std::vector<Piece> passPieces(SensorModel& m, int count) {
    std::vector<Piece> pieces;
    m.setFrameSink([&](const std::uint8_t* f) {
        pieces.push_back({simtest::word(f, 7) / 10.0, simtest::word(f, 8)});
    });
    // These settings stay in the model after the return, and so does the time that has passed. A
    // test that goes on with continuous measurement has to set the trigger back itself.
    setBase(m, param::Trigger, trigger::Self);
    m.setPieceRate(10.0);
    // Each step brings about ten pieces, so the last one may collect more than asked for, and
    // resize cuts the rest off. The loop ends only if the pieces rise above the trigger threshold.
    while (static_cast<int>(pieces.size()) < count)
        m.advance(1.0);
    // The sink refers to the local vector, so it has to be taken out before this function returns;
    // a later frame would otherwise write to a vector that no longer exists.
    m.setFrameSink({});
    pieces.resize(static_cast<std::size_t>(count));
    return pieces;
}

} // namespace

TEST(SensorModel, PiecesSpreadAroundTheTargetWithTheChosenDeviation) {
    for (double sd : {0.0, 1.0, 4.0}) {
        SimOptions o = seeded();
        o.glossSpread = sd;
        SensorModel m(o);
        std::vector<double> gf;
        for (const Piece& p : passPieces(m, 400))
            gf.push_back(p.gf);
        // The mean of 400 pieces scatters by sd / 20, which is 0.2 for a spread of 4.0, against an
        // allowance of 0.7.
        EXPECT_NEAR(mean(gf), 95.0, 0.1 + 0.15 * sd) << "spread " << sd;
        if (sd == 0.0)
            EXPECT_LT(stddev(gf), 0.15) << "without a spread only the sensor's noise is left";
        else
            EXPECT_NEAR(stddev(gf), sd, 0.15 * sd) << "spread " << sd;
    }
}

TEST(SensorModel, RejectsAreDullPiecesAtTheChosenShare) {
    struct Case {
        double percent;
        double lo, hi; // accepted share of rejects among 600 pieces
    };
    // With 10 % of 600 pieces, 60 rejects are expected with a deviation of about 7, and the limits
    // accept 42 to 78. At 0 and 100 % chance has no part, so the share must be exact.
    for (const Case c : {Case{0.0, 0.0, 0.0}, Case{10.0, 0.07, 0.13}, Case{100.0, 1.0, 1.0}}) {
        SimOptions o = seeded();
        o.rejectPercent = c.percent;
        SensorModel m(o);
        int rejects = 0;
        for (const Piece& p : passPieces(m, 600)) {
            // The vector number is enough to tell the two kinds apart: rejects read between 66.0
            // and 86.0, while vector 0 begins at 90.0.
            if (p.vno == 255) {
                ++rejects;
                // 10..30 % less gloss than the line: well outside vector 0 (95.0 +- 5.0).
                EXPECT_GE(p.gf, 0.70 * 95.0 - 0.5) << c.percent;
                EXPECT_LE(p.gf, 0.90 * 95.0 + 0.5) << c.percent;
            } else {
                EXPECT_NEAR(p.gf, 95.0, 0.5) << c.percent;
                EXPECT_EQ(p.vno, 0) << c.percent;
            }
        }
        EXPECT_GE(rejects / 600.0, c.lo) << c.percent;
        EXPECT_LE(rejects / 600.0, c.hi) << c.percent;
    }
}

TEST(SensorModel, LineGlossDriftsSlowlyButTheReferenceDoesNot) {
    SimOptions o = seeded();
    o.driftAmplitude = 5.0;
    o.driftPeriod = 100.0;
    SensorModel m(o);
    setBase(m, param::Average, 1024);
    // CONT: the line itself under the sensor, a quarter period apart.
    const double expected[] = {95.0, 100.0, 95.0, 90.0, 95.0};
    for (double gf : expected) {
        EXPECT_NEAR(ask(m, request(5)).w(7) / 10.0, gf, 0.3) << "at " << m.time() << " s";
        // The step follows the reading, so the values belong to 0, 25, 50, 75 and 100 s, and the
        // loop leaves the clock at 125 s. Ten pieces then take about a second, in which the swing
        // falls by only 0.01 from its top.
        m.advance(25.0);
    }
    // The pieces follow the line: at the top of the next swing (t = 125 s) they are glossier.
    for (const Piece& p : passPieces(m, 10))
        EXPECT_NEAR(p.gf, 100.0, 0.5);
    m.setReference(true);
    // passPieces left the model in self-trigger mode, where a measurement repeats the result of
    // the last piece and would not show the reference.
    setBase(m, param::Trigger, trigger::Cont);
    EXPECT_NEAR(ask(m, request(5)).w(7) / 10.0, 100.0, 0.3) << "the reference is a standard";
}

TEST(SensorModel, SameSeedRepeatsTheSamePieces) {
    auto run = [](std::uint64_t seed) {
        SimOptions o = seeded(seed);
        o.glossSpread = 3.0;
        o.driftAmplitude = 2.0;
        o.driftPeriod = 30.0;
        o.rejectPercent = 20.0;
        SensorModel m(o);
        std::vector<double> gf;
        for (const Piece& p : passPieces(m, 60))
            gf.push_back(p.gf);
        return gf;
    };
    // Comparing doubles for equality is sound here, because each is a whole word divided by 10 and
    // equal words give equal quotients.
    EXPECT_EQ(run(42), run(42));
    EXPECT_NE(run(42), run(43));
}

// With the transmitter off the receivers see only their dark levels, which the sensor takes as
// zero: no gloss, no vector, however wide the tolerances and however low INTLIM.
TEST(SensorModel, TransmitterOffReportsNoGlossAndNoVector) {
    struct Case {
        const char* name;
        std::uint16_t trigger, power;
    };
    for (const Case c :
         {Case{"EXT4 between pieces", trigger::Ext4, 500}, Case{"POWER 0", trigger::Cont, 0}}) {
        SensorModel m(seeded());
        setBase(m, param::Trigger, c.trigger);
        setBase(m, param::Power, c.power);
        // A limit of 0 rules out low intensity as the reason for the 255 expected below.
        setBase(m, param::Intlim, 0);
        setBase(m, 16, 800); // vector 0: GF 80.0 +- 50.0 would take any dark reading
        setBase(m, 17, 500);
        if (c.trigger == trigger::Ext4)
            m.advance(0.3); // the piece has gone, IN0 low
        // A single zero could be noise around a dark level, so fifty readings in a row must be
        // zero.
        for (int i = 0; i < 50; ++i) {
            const Answer a = ask(m, request(5));
            // Words 2 to 7 are the three channels, NORM, INT and GF. Both channels behind NORM are
            // 0 here, so its division has no valid divisor and the model must give 0 instead.
            for (int w = 2; w <= 7; ++w)
                EXPECT_EQ(a.w(w), 0) << c.name << " word " << w;
            EXPECT_EQ(a.w(8), 255) << c.name;
            EXPECT_EQ(a.w(10), 0) << c.name << " GF RAW";
            EXPECT_EQ(a.w(11), 0) << c.name << " PP";
            EXPECT_EQ(a.w(13), 0) << c.name << " power in effect";
            EXPECT_GE(a.w(9), 30) << c.name << " the temperature is still measured";
        }
    }
    // The next piece switches the transmitter on again.
    SensorModel m(seeded());
    setBase(m, param::Trigger, trigger::Ext4);
    // One full cycle at the starting rate, so the next piece has just arrived and IN0 is high
    // again.
    m.advance(0.5);
    ASSERT_TRUE(m.in0());
    EXPECT_NEAR(ask(m, request(5)).w(7), 950, 5);
}
