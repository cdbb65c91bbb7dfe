// The values derived from a measurement: decoding, tolerance bands, histories, chart zoom and
// trend statistics. Nothing here touches the user interface or allocates.
#include "measure/Measure.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kavex::measure {

namespace {

constexpr double kGoodSlack = 0.001;

// Whole-number band value as the sensor's 16-bit arithmetic forms it: truncated toward zero.
// Cells far outside the 16-bit range are pinned to it first, so the conversion stays defined.
double wholeBandValue(double v) {
    // NaN would pass through the clamp unchanged, so it is caught first. Infinities also give 0
    // instead of the nearest limit.
    if (!std::isfinite(v))
        return 0.0;
    return std::trunc(std::clamp(v, -32768.0, 32767.0));
}

// Sum and difference are formed before truncation: 500.6 with tolerance 0.5 gives an upper value
// of 501 (from 501.1). With cap 1000, 990 and 20 give 1000 and 970.
Band wholeBand(double value, double tolerance, double cap) {
    Band b;
    b.upper = std::min(wholeBandValue(value + tolerance), cap);
    b.lower = std::max(wholeBandValue(value - tolerance), 0.0);
    return b;
}

// Moves a history `step` places toward the front and writes the newest values at its end.
template <std::size_t Step, std::size_t N>
void shiftIn(std::array<double, N>& history, const double* sample) {
    // N - step is unsigned and would wrap to a huge length if a sample were longer than the
    // history.
    static_assert(Step <= N);
    constexpr std::size_t step = Step;
    // Source and target overlap, which memmove allows and memcpy does not. With step 3 and 300
    // values, 297 move forward and the new ones land at 297 to 299.
    std::memmove(history.data(), history.data() + step, (N - step) * sizeof(double));
    std::memcpy(history.data() + (N - step), sample, step * sizeof(double));
}

} // namespace

void DecodeMeasurement(const std::array<std::uint16_t, 18>& w, MeasurementRecord& r) {
    r.ChRef = w[2];
    r.ChDir = w[3];
    r.ChDif = w[4];
    r.Norm = w[5];
    r.Int = w[6];
    r.GfTenths = w[7];
    r.VNo = w[8];
    r.Temp = w[9];
    r.GfRawTenths = w[10];
    r.PpTenths = w[11];
    r.Trig = w[12];
    // Dividing by 10.0 keeps the tenth: 1005 becomes 100.5, where an integer division would give
    // 100.
    r.Gf = r.GfTenths / 10.0;
    r.GfRaw = r.GfRawTenths / 10.0;
    r.Pp = r.PpTenths / 10.0;
}

Bands FormBands(int selection, const double cells[4]) {
    Bands bands;
    switch (selection) {
    case SourceNorm:
        bands.norm = wholeBand(cells[0], cells[1], 1000.0);
        break;
    case SourceInt:
        bands.intensity = wholeBand(cells[2], cells[3], 4095.0);
        break;
    case SourceGf:
        // NORM and GF share the first two cells, but GF is not truncated: 100.5 with tolerance
        // 2.25 gives 102.75 and 98.25.
        bands.gf.upper = cells[0] + cells[1];
        bands.gf.lower = std::max(cells[0] - cells[1], 0.0);
        break;
    default:
        break;
    }
    return bands;
}

// All signals are stored whatever is selected, but only the selected one gets a band. After a
// change of selection, older samples keep their zero bands until they are shifted out.
void SignalHistories::AddSample(const MeasurementRecord& r, const Bands& b) {
    const double raw[3] = {double(r.ChRef), double(r.ChDir), double(r.ChDif)};
    const double norm[3] = {double(r.Norm), b.norm.upper, b.norm.lower};
    const double inten[3] = {double(r.Int), b.intensity.upper, b.intensity.lower};
    const double gf[3] = {r.Gf, b.gf.upper, b.gf.lower};
    shiftIn<3>(RawHistory, raw);
    shiftIn<3>(NormHistory, norm);
    shiftIn<3>(IntHistory, inten);
    shiftIn<3>(GfHistory, gf);
    shiftIn<1>(GfTrendHistory, &r.Gf);
    if (GfTrendCount < kTrend)
        ++GfTrendCount;
}

// Zeros count as values, so unfilled places and unset bands hold the lower end at 0. Values from
// 480 to 520 with margin 15 give 465 to 535.
Range AutoZoomRange(const double* values, int count, double margin) {
    double min = 10000.0;
    double max = 0.0;
    for (int i = 0; i < count; ++i) {
        min = std::min(min, values[i]);
        max = std::max(max, values[i]);
    }
    return {std::max(min - margin, 0.0), max + margin};
}

// The slack absorbs binary rounding: 0.8 - 0.1 comes out slightly above 0.7, so a value of exactly
// 0.7 would otherwise be bad. It stays far below the 0.1 step of a GF value.
bool GfIsGood(double v, double target, double tolerance) {
    return target - tolerance <= v + kGoodSlack && v - kGoodSlack <= target + tolerance;
}

// For 99, 100, 101 and 105 with target 100 and tolerance 2, the mean is 101.25, the deviation
// about 2.63 and the bad share 25 percent.
TrendStats ComputeTrend(const double* window, int n, double target, double tolerance) {
    TrendStats s;
    if (n < 1)
        return s;
    double min = 10000.0;
    double max = 0.0;
    double sum = 0.0;
    int good = 0;
    for (int i = 0; i < n; ++i) {
        const double v = window[i];
        min = std::min(min, v);
        max = std::max(max, v);
        sum += v;
        if (GfIsGood(v, target, tolerance))
            ++good;
    }
    s.mean = sum / n;
    double squares = 0.0;
    for (int i = 0; i < n; ++i)
        squares += (window[i] - s.mean) * (window[i] - s.mean);
    // A single value has no spread, and n - 1 would divide by zero.
    s.stdDev = n > 1 ? std::sqrt(squares / (n - 1)) : 0.0;
    s.badPercent = good > 0 ? 100.0 * (n - good) / n : 100.0;
    s.min = min;
    s.max = max;
    return s;
}

} // namespace kavex::measure
