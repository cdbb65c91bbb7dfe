// Decoding, bands, histories, zoom and trend statistics, without the user interface.
#include "measure/Measure.h"

#include "CountingNew.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace kavex::measure;

// Each word is preset to 100 plus its index, so an expected number names its source: ChRef 102
// comes from word 2, Trig 112 from word 12. Words 7, 10 and 11 are then overwritten because they
// arrive in tenths: 1005 becomes 100.5, and 0 and 65535 are the two ends of the 16-bit range.
TEST(DecodeMeasurement, WordsGoToTheirFieldsAndTenthsBecomeUnits) {
    std::array<std::uint16_t, 18> w{};
    for (int i = 0; i < 18; ++i)
        w[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(100 + i);
    w[7] = 1005;
    w[10] = 0;
    w[11] = 65535;
    MeasurementRecord r;
    DecodeMeasurement(w, r);
    EXPECT_EQ(r.ChRef, 102);
    EXPECT_EQ(r.ChDir, 103);
    EXPECT_EQ(r.ChDif, 104);
    EXPECT_EQ(r.Norm, 105);
    EXPECT_EQ(r.Int, 106);
    EXPECT_EQ(r.GfTenths, 1005);
    EXPECT_EQ(r.VNo, 108);
    EXPECT_EQ(r.Temp, 109);
    EXPECT_EQ(r.GfRawTenths, 0);
    EXPECT_EQ(r.PpTenths, 65535);
    EXPECT_EQ(r.Trig, 112);
    EXPECT_DOUBLE_EQ(r.Gf, 100.5);
    EXPECT_DOUBLE_EQ(r.GfRaw, 0.0);
    EXPECT_DOUBLE_EQ(r.Pp, 6553.5); // unsigned, never negative
}

// One teach row with the bands it must give. Norm and Gf take value and tolerance from cells 0 and
// 1, Int takes them from cells 2 and 3. A band left as {} must come out as a default Band.
struct BandCase {
    const char* name;
    int selection;
    double cells[4];
    Band norm, intensity, gf;
};

class Bands_ : public ::testing::TestWithParam<BandCase> {};

// All three bands are compared in each case, so a band that leaks into a signal that was not
// selected fails too.
TEST_P(Bands_, FormedFromTheTeachRow) {
    const BandCase& c = GetParam();
    const Bands b = FormBands(c.selection, c.cells);
    EXPECT_DOUBLE_EQ(b.norm.upper, c.norm.upper);
    EXPECT_DOUBLE_EQ(b.norm.lower, c.norm.lower);
    EXPECT_DOUBLE_EQ(b.intensity.upper, c.intensity.upper);
    EXPECT_DOUBLE_EQ(b.intensity.lower, c.intensity.lower);
    EXPECT_DOUBLE_EQ(b.gf.upper, c.gf.upper);
    EXPECT_DOUBLE_EQ(b.gf.lower, c.gf.lower);
}

// The sum and the difference are truncated, not the cells: 500.7 and 0.5 give 501.2 and 500.2,
// hence 501 and 500. The cap holds for the upper limit only, which is why 1e12 gives an upper
// limit of 1000 but a lower one of 32767. Gf keeps its fraction and has no cap, yet its lower
// limit stops at 0 like the others.
INSTANTIATE_TEST_SUITE_P(
    Cases, Bands_,
    ::testing::Values(
        BandCase{"NormCappedAt1000", SourceNorm, {990, 20, 7, 7}, {1000, 970}, {}, {}},
        BandCase{"NormTruncated", SourceNorm, {500.7, 0.5, 0, 0}, {501, 500}, {}, {}},
        BandCase{"NormLowerNotNegative", SourceNorm, {2, 3.7, 0, 0}, {5, 0}, {}, {}},
        BandCase{"NormNegativeTruncatesTowardZero", SourceNorm, {-10, 0.5, 0, 0}, {-9, 0}, {}, {}},
        BandCase{"IntCappedAt4095", SourceInt, {9, 9, 4090, 10}, {}, {4095, 4080}, {}},
        BandCase{"IntLowerNotNegative", SourceInt, {0, 0, 10, 30}, {}, {40, 0}, {}},
        BandCase{"GfLowerNotNegative", SourceGf, {5.0, 10.0, 0, 0}, {}, {}, {15.0, 0.0}},
        BandCase{"GfNoCap", SourceGf, {150.0, 100.0, 0, 0}, {}, {}, {250.0, 50.0}},
        BandCase{"GfKeepsFraction", SourceGf, {12.3, 0.25, 0, 0}, {}, {}, {12.55, 12.05}},
        BandCase{"RawHasNoBand", SourceRaw, {500, 20, 500, 20}, {}, {}, {}},
        BandCase{"UnknownSelectionHasNoBand", 7, {500, 20, 500, 20}, {}, {}, {}},
        // Cells far outside 16 bits must not make the whole-number conversion undefined.
        BandCase{"HugeCellsStayDefined", SourceNorm, {1e12, 5, 0, 0}, {1000, 32767}, {}, {}},
        BandCase{"NotANumberGivesZero", SourceInt, {0, 0, NAN, 5}, {}, {0, 0}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Raw and norm histories interleave three values per sample, so 300 places hold 100 samples and
// the newest starts at index 297. The offsets 1000, 2000 and 500 keep the channels apart, so a
// swapped one shows up.
TEST(SignalHistories, NewestSampleLastOldestDropsAfter100) {
    SignalHistories h;
    MeasurementRecord r;
    Bands b;
    b.norm = {520, 480};
    for (int i = 1; i <= 101; ++i) {
        r.ChRef = static_cast<std::uint16_t>(i);
        r.ChDir = static_cast<std::uint16_t>(1000 + i);
        r.ChDif = static_cast<std::uint16_t>(2000 + i);
        r.Norm = static_cast<std::uint16_t>(500 + i);
        r.Gf = i / 10.0;
        h.AddSample(r, b);
        // At exactly 100 samples the history is full and nothing has dropped out: sample 1 lies at
        // index 0, sample 100 at 297.
        if (i == 100) {
            // Every sample is a measurement, none left over from the start.
            EXPECT_DOUBLE_EQ(h.RawHistory[0], 1);
            EXPECT_DOUBLE_EQ(h.RawHistory[1], 1001);
            EXPECT_DOUBLE_EQ(h.RawHistory[2], 2001);
            EXPECT_DOUBLE_EQ(h.RawHistory[297], 100);
        }
    }
    // After 101 updates the first sample is the second measurement.
    EXPECT_DOUBLE_EQ(h.RawHistory[0], 2);
    EXPECT_DOUBLE_EQ(h.RawHistory[1], 1002);
    EXPECT_DOUBLE_EQ(h.RawHistory[2], 2002);
    EXPECT_DOUBLE_EQ(h.RawHistory[297], 101);
    EXPECT_DOUBLE_EQ(h.RawHistory[298], 1101);
    EXPECT_DOUBLE_EQ(h.RawHistory[299], 2101);
    // The norm triple is the value, then the upper, then the lower limit: 500 + 101 = 601, 520,
    // 480.
    EXPECT_DOUBLE_EQ(h.NormHistory[297], 601);
    EXPECT_DOUBLE_EQ(h.NormHistory[298], 520);
    EXPECT_DOUBLE_EQ(h.NormHistory[299], 480);
    EXPECT_DOUBLE_EQ(h.IntHistory[298], 0.0); // unselected signals carry no band
    // The trend keeps one value per sample in 1000 places. After 101 samples the newest, 10.1, is
    // at 999 and the first, 0.1, at 999 - 100 = 899; the place before it still holds its starting
    // zero.
    EXPECT_DOUBLE_EQ(h.GfTrendHistory[999], 10.1);
    EXPECT_DOUBLE_EQ(h.GfTrendHistory[898], 0.0);
    EXPECT_DOUBLE_EQ(h.GfTrendHistory[899], 0.1);
}

TEST(SignalHistories, DecodingAndAddingASampleAllocateNothing) {
    SignalHistories h;
    MeasurementRecord r;
    std::array<std::uint16_t, 18> w{};
    // The temporary array lives until the end of this statement, long enough for the call to read
    // the four cells.
    const Bands b = FormBands(SourceGf, std::array<double, 4>{100, 5, 0, 0}.data());
    // Read after the histories and bands exist, so that only allocations made inside the loop
    // count.
    const std::size_t before = kavex::test::allocationCount();
    // 2000 rounds exceed both the 100 samples and the 1000 trend places, so dropping old values is
    // covered as well as filling.
    for (int i = 0; i < 2000; ++i) {
        w[7] = static_cast<std::uint16_t>(i);
        DecodeMeasurement(w, r);
        h.AddSample(r, b);
    }
    EXPECT_EQ(kavex::test::allocationCount() - before, 0u);
    EXPECT_DOUBLE_EQ(h.GfTrendHistory[999], 199.9); // the loop did run
}

// The signal runs from 400 to 598, inside the bands at 380 and 620, so the bands set the limits:
// 380 - 15 = 365 and 620 + 15 = 635.
TEST(AutoZoomRange, SignalAndBandsWithMargin) {
    std::array<double, 300> v{};
    for (int s = 0; s < 100; ++s) {
        v[static_cast<std::size_t>(3 * s)] = 400 + 2 * s;
        v[static_cast<std::size_t>(3 * s + 1)] = 620;
        v[static_cast<std::size_t>(3 * s + 2)] = 380;
    }
    Range r = AutoZoomRange(v.data(), 300, 15);
    EXPECT_DOUBLE_EQ(r.lower, 365);
    EXPECT_DOUBLE_EQ(r.upper, 635);

    // Fewer than 100 samples: the zeros at the front pull the lower limit to 0.
    v[0] = v[1] = v[2] = 0.0;
    // The margin would put the lower limit at 0 - 15 = -15; it must stop at 0.
    r = AutoZoomRange(v.data(), 300, 15);
    EXPECT_DOUBLE_EQ(r.lower, 0.0);

    // A flat signal still gets a range of some height from the margin: 1.5 + 3 = 4.5 above, and
    // 1.5 - 3 held at 0 below.
    v.fill(1.5);
    r = AutoZoomRange(v.data(), 300, 3);
    EXPECT_DOUBLE_EQ(r.lower, 0.0);
    EXPECT_DOUBLE_EQ(r.upper, 4.5);
}

// The deviations from 102.5 are -7.5, -2.5, 2.5 and 7.5, their squares add up to 125, and the
// divisor is n - 1 = 3. Only 110 lies outside 100 ± 5, as values on the limit are good, so one of
// four is bad.
TEST(Trend, StatisticsOfTheWindow) {
    const double w[4] = {95.0, 100.0, 105.0, 110.0};
    const TrendStats s = ComputeTrend(w, 4, 100.0, 5.0);
    EXPECT_DOUBLE_EQ(s.mean, 102.5);
    EXPECT_NEAR(s.stdDev, std::sqrt(125.0 / 3.0), 1e-12);
    EXPECT_NEAR(s.stdDev, 6.4550, 5e-5);
    EXPECT_DOUBLE_EQ(s.badPercent, 25.0);
    EXPECT_DOUBLE_EQ(s.min, 95.0);
    EXPECT_DOUBLE_EQ(s.max, 110.0);
}

TEST(Trend, EqualValuesAndAllBad) {
    double w[10];
    std::fill(std::begin(w), std::end(w), 100.0);
    TrendStats s = ComputeTrend(w, 10, 100.0, 5.0);
    EXPECT_DOUBLE_EQ(s.mean, 100.0);
    EXPECT_DOUBLE_EQ(s.stdDev, 0.0);
    EXPECT_DOUBLE_EQ(s.badPercent, 0.0);

    std::fill(std::begin(w), std::end(w), 50.0);
    s = ComputeTrend(w, 10, 100.0, 5.0);
    EXPECT_DOUBLE_EQ(s.badPercent, 100.0);
}

// The tolerance of 5 acts as 5.001: 105.0005 passes, 105.002 does not, and the widened edge
// 105.001 still counts as good.
TEST(Trend, GoodWithinToleranceWidenedByOneThousandth) {
    struct {
        double v;
        bool good;
    } cases[] = {{105.0005, true}, {105.002, false}, {94.9995, true},
                 {94.998, false},  {100.0, true},    {105.001, true}};
    for (const auto& c : cases)
        EXPECT_EQ(GfIsGood(c.v, 100.0, 5.0), c.good) << c.v;
}
