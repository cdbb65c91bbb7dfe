/*
 * Simulates a gloss sensor down to the bytes of its frames. An optical model turns gloss and
 * transmitter power into three channel levels; noise and clipping make them readings, from which
 * the gloss factor and vector number are formed. advance() moves the clock from event to event and
 * sends frames to sink_ unasked, while handle() answers one request at a time. Both work from the
 * same parameter words, piece and noise generator, so the order of calls shapes the noise drawn. A
 * loaded replay takes over the measurement frames, and a text file stands in for the EEPROM.
 */
#include "SensorModel.h"

#include "Wire.h"
#include "platform/io/Files.h"

#include <QStringList>
#include <QTextStream>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace kavex::sim {

namespace {

// Optical constants of the simulated head. At the reference target (gloss 100) CH_DIR reaches
// 3750 at about power 597, where the reference calibration settles.
constexpr double kDarkRef = 20.0;
constexpr double kDarkDir = 20.0;
constexpr double kDarkDif = 25.0;
constexpr double kRefPerPower = 5.0;
constexpr double kDirPerPower = 6.25;           // at gloss 100
constexpr double kBeltGloss = 3.0;              // matte conveyor between pieces
constexpr double kDynTarget = 2048.0;           // DYN keeps CH_DIF mid-range
constexpr double kPieceDuty = 0.5;              // share of a cycle a piece sits under the sensor
constexpr double kSampleRate = 10000.0;         // raw samples per second while a piece passes
constexpr double kProfileRate = 1000.0;         // profile points per second of piece
constexpr std::int64_t kContPeriodUs = 50000;   // CONT sends a frame every 50 ms while streaming
constexpr std::int64_t kMaxStepUs = 10'000'000; // longer pauses skip ahead instead of replaying
constexpr double kPi = 3.14159265358979323846;
constexpr double kRejectDepthMin = 0.10; // a dull piece keeps 70..90 % of the line's gloss
constexpr double kRejectDepthMax = 0.30;
constexpr std::uint64_t kPieceSeedMix = 0x9E3779B97F4A7C15ull;
constexpr const char kStatus[] = "KAVEX SIMULATOR FW 1.04 SN 0048201";
// sizeof counts the closing NUL, so the limit of 37 leaves 36 characters. handle() copies the text
// without that NUL into a frame already cleared to zero.
static_assert(sizeof(kStatus) <= 37, "status text must fit in one frame");

// CH_DIF counts per unit of power fall as the surface gets glossier: 3.2 at gloss 0, 2.4 at gloss
// 60 and 1.2 from gloss 150 up, where max() ends the slope.
double difPerPower(double gloss) {
    return 1.2 + 2.0 * std::max(0.0, 1.0 - gloss / 150.0);
}

// Takes the smaller from the larger so the word cannot wrap: 940 against 950 gives 10, where a
// plain difference cast back would be 65526.
std::uint16_t absDiff(std::uint16_t a, std::uint16_t b) {
    return static_cast<std::uint16_t>(a > b ? a - b : b - a);
}

// Rounds to the nearest whole number and saturates at both ends of a 16-bit word. The negated test
// also sends NaN to 0; v <= 0.0 would let it through to the cast.
std::uint16_t toWord(double v) {
    if (!(v > 0.0))
        return 0;
    if (v >= 65535.0)
        return 65535;
    return static_cast<std::uint16_t>(std::lround(v));
}

// Words from 16 on are the vector rows, four words each. Only row 0 gets values here, and Maxvec 1
// keeps classify() to that row.
void defaultParams(ParamWords& p) {
    p.fill(0);
    p[param::Power] = 500;
    p[param::Pmode] = 0;
    p[param::Average] = 16;
    p[param::Evalmode] = 1;
    p[param::Hold] = 10;
    p[param::Intlim] = 50;
    p[param::Maxvec] = 1;
    p[param::Outmode] = 1;
    p[param::Trigger] = trigger::Cont;
    p[param::ExternTeach] = 0;
    p[param::AnaoutBegin] = 0;
    p[param::AnaoutEnd] = 1000;
    p[param::Bias] = 0;
    p[param::StTrsh] = 1000;
    p[param::ProfileBegin] = 10;
    p[param::ProfileEnd] = 90;
    // Vector 0: GF 95.0 with tolerance 5.0 and PP tolerance 3.0, in tenths.
    p[16] = 950;
    p[17] = 50;
    p[18] = 30;
}

// The identity curve: every raw gloss factor maps onto itself.
void identityCurve(CurveArea& a) {
    // The loops below fill words 0 to 1000; whatever follows them in the area keeps 0xFFFF.
    a.fill(0xFFFF);
    for (int p = 0; p < 500; ++p)
        a[static_cast<std::size_t>(p)] = static_cast<std::uint16_t>(4 * p);
    // The grid changes at word 500: steps of 0.4 below it, 3.6 from there on. Word 499 holds 1996
    // and word 500 holds 2000, so the two parts join. gfFor() computes its index from the same
    // grid, so the two must change together.
    for (int q = 0; q <= 500; ++q)
        a[static_cast<std::size_t>(500 + q)] = static_cast<std::uint16_t>(2000 + 36 * q);
}

} // namespace

SensorModel::SensorModel(const SimOptions& options) : faults_(options.faults), rng_(options.seed) {
    defaultParams(ram_);
    eeprom_ = ram_;
    // The factory calibration matches the optics above, so the reference reads 100 out of the box.
    refCal_ = {600, static_cast<std::uint16_t>(kDarkDir + kDirPerPower * 600),
               static_cast<std::uint16_t>(kDarkRef + kRefPerPower * 600)};
    // The table an operator gets after a reset: 0.0/0.0 ... 2000.0/2000.0, -1 in between.
    table_.fill(-10);
    // Values are pairs in tenths: words 0 and 1 are the first pair, 98 and 99 the last, and the
    // fill value -10 reads as -1.0.
    table_[0] = 0;
    table_[1] = 0;
    table_[98] = 20000;
    table_[99] = 20000;
    identityCurve(userArea_);
    identityCurve(factoryArea_);
    setTargetGloss(options.targetGloss);
    reference_ = options.reference;
    setGlossSpread(options.glossSpread);
    setDrift(options.driftAmplitude, options.driftPeriod);
    setRejectPercent(options.rejectPercent);
    reseed(options.seed);
    // This draws a piece as well, so with a valid rate the first piece to pass is the second one
    // drawn from the seed.
    setPieceRate(options.pieceRate);
}

// Restarts both random sequences. Pieces have a generator of their own, so polling the sensor,
// which draws noise from rng_, does not change which pieces come. reset() drops a value the normal
// distribution may have kept from an earlier call; without it the first number after a reseed
// could depend on the past.
void SensorModel::reseed(std::uint64_t seed) {
    rng_.seed(seed);
    normal_.reset();
    tempPhase_ = std::uniform_real_distribution<double>(0.0, 2.0 * kPi)(rng_);
    pieceRng_.seed(seed ^ kPieceSeedMix);
    pieceNormal_.reset();
    nextPiece();
}

// NaN is turned away because std::clamp would hand it through, and the gloss of the pieces would
// then be NaN too. The other setters test for it for the same reason.
void SensorModel::setGlossSpread(double sd) {
    if (std::isnan(sd))
        return;
    spread_ = std::clamp(sd, 0.0, limits::kMaxSpread);
}

// Both values are taken or neither: a NaN in one leaves the other as it was.
void SensorModel::setDrift(double amplitude, double periodSeconds) {
    if (std::isnan(amplitude) || std::isnan(periodSeconds))
        return;
    driftAmplitude_ = std::clamp(amplitude, 0.0, limits::kMaxDrift);
    driftPeriod_ = std::clamp(periodSeconds, limits::kMinDriftPeriod, limits::kMaxDriftPeriod);
}

void SensorModel::setRejectPercent(double percent) {
    if (std::isnan(percent))
        return;
    rejectPercent_ = std::clamp(percent, 0.0, 100.0);
}

// Draws all three numbers for a piece even when spread and rejects are off, so changing those
// settings does not shift the pieces that follow. A uniform draw of 0.5 gives a depth of 0.20.
void SensorModel::nextPiece() {
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    piece_.z = pieceNormal_(pieceRng_);
    piece_.u = uniform(pieceRng_);
    piece_.depth = kRejectDepthMin + (kRejectDepthMax - kRejectDepthMin) * uniform(pieceRng_);
}

// Drift is a sine over simulated time. With target 95, amplitude 2 and a period of 600 s the line
// stands at 97 after 150 s and at 93 after 450 s.
double SensorModel::lineGloss() const {
    if (reference_)
        return 100.0; // the reference target is a standard: it does not drift
    if (!(driftAmplitude_ > 0.0))
        return targetGloss_;
    return std::max(0.0,
                    targetGloss_ + driftAmplitude_ * std::sin(2.0 * kPi * time() / driftPeriod_));
}

// u lies from 0 up to but not including 1, so 0 percent rejects nothing and 100 percent rejects
// each piece. As u is kept with the piece, the answer holds while it passes, unless the percentage
// is changed.
bool SensorModel::pieceIsReject() const {
    return !reference_ && piece_.u * 100.0 < rejectPercent_;
}

double SensorModel::pieceGloss() const {
    const double line = lineGloss();
    if (reference_)
        return line;
    double g = line + spread_ * piece_.z;
    if (pieceIsReject())
        g *= 1.0 - piece_.depth;
    return std::max(0.0, g);
}

void SensorModel::setTargetGloss(double gloss) {
    if (std::isnan(gloss))
        return;
    targetGloss_ = std::clamp(gloss, 0.0, limits::kMaxGloss);
}

void SensorModel::setPieceRate(double perSecond) {
    if (std::isnan(perSecond))
        return;
    pieceRate_ = std::clamp(perSecond, 0.0, limits::kMaxPieceRate);
    // Phase 0 of the cycle starts here, which is also why the phase computed from nowUs_ is not
    // negative.
    originUs_ = nowUs_; // the next piece arrives now
    nextPiece();
}

const char* SensorModel::statusText() {
    return kStatus;
}

// ---- optics ------------------------------------------------------------------------------

bool SensorModel::piecesPass() const {
    // The range test needs Self to be the lowest and Ext4 the highest of the modes that work on
    // pieces.
    const int t = triggerMode();
    return t >= trigger::Self && t <= trigger::Ext4;
}

// At 2 pieces per second the period is 500000 us and a piece is present for phases 0 to 249999; at
// 250000 it is gone. advance() repeats the formulas for the period and its half. They must stay
// equal, or its boundaries would miss the moments at which this answer changes.
bool SensorModel::piecePresent() const {
    if (!(pieceRate_ > 0.0))
        return false;
    const std::int64_t period = std::max<std::int64_t>(1000, std::llround(1e6 / pieceRate_));
    const std::int64_t phase = (nowUs_ - originUs_) % period;
    return phase < static_cast<std::int64_t>(static_cast<double>(period) * kPieceDuty);
}

bool SensorModel::in0() const {
    return piecesPass() && piecePresent();
}

double SensorModel::surfaceGloss() const {
    if (!piecesPass())
        return lineGloss(); // CONT: the line itself under the sensor, no single pieces
    return piecePresent() ? pieceGloss() : kBeltGloss;
}

double SensorModel::powerFor(double gloss, bool transmitterOn) const {
    if (!transmitterOn)
        return 0.0;
    if (word(param::Pmode) == 0)
        return std::min<double>(word(param::Power), 1000.0);
    // Solves the CH_DIF level for the power that reaches the target. Gloss 60 gives 2023 / 2.4,
    // about 843; gloss 100 would need about 1084 and gets the cap of 1000.
    return std::clamp((kDynTarget - kDarkDif) / difPerPower(gloss), 1.0, 1000.0);
}

// In EXT4 the transmitter is lit only while a piece is present, so the power between pieces is 0
// and evaluateLive() returns an empty result.
double SensorModel::effectivePower() const {
    const bool on = triggerMode() != trigger::Ext4 || in0();
    return powerFor(surfaceGloss(), on);
}

// Levels before noise and before the 12-bit limit, so they may lie above it: gloss 100 at power
// 1000 gives a CH_DIR of 6270, which clip12() cuts to 4095. At power 0 the dark levels 20, 20 and
// 25 remain.
SensorModel::Channels SensorModel::expected(double gloss, double power) const {
    gloss = std::max(0.0, gloss);
    return {kDarkRef + kRefPerPower * power, kDarkDir + kDirPerPower * power * gloss / 100.0,
            kDarkDif + difPerPower(gloss) * power};
}

// The noise grows with the level and shrinks with the square root of the averages: level 1000 with
// 16 averages has a sigma of 11 / 4 = 2.75. Each call draws from rng_, so an added or dropped call
// changes the later readings of the same seed.
double SensorModel::noisy(double level, double averages) {
    const double sigma = (3.0 + 0.008 * level) / std::sqrt(std::max(1.0, averages));
    return level + sigma * normal_(rng_);
}

std::uint16_t SensorModel::clip12(double v) {
    if (!(v > 0.0))
        return 0;
    if (v >= 4095.0)
        return 4095;
    return static_cast<std::uint16_t>(std::lround(v));
}

// Compares CH_DIR / CH_REF with the same ratio at calibration, in tenths. With the built-in
// calibration of 3770 over 3020, a reading in that ratio gives 1000, which is 100.0, and half the
// ratio gives 500. The tests keep both divisions away from zero.
std::uint16_t SensorModel::gfRawFor(double chRef, double chDir) const {
    if (chRef < 1.0 || refCal_.chRef == 0 || refCal_.chDir == 0)
        return 0;
    const double refRatio = static_cast<double>(refCal_.chDir) / refCal_.chRef;
    return toWord(1000.0 * (chDir / chRef) / refRatio);
}

std::uint16_t SensorModel::gfFor(std::uint16_t gfRaw) const {
    // Stays null for a BIAS other than 1 or 2, and the raw value is then returned unchanged.
    const CurveArea* area = nullptr;
    if (word(param::Bias) == 1)
        area = &userArea_;
    else if (word(param::Bias) == 2)
        area = &factoryArea_;
    const double raw = gfRaw / 10.0;
    if (area == nullptr || raw > 2000.0)
        return gfRaw; // the curves cover raw values 0 to 2000 only
    const CurveArea& a = *area;
    // x is the position on the curve's grid in words, its fraction the way to the next word. Raw
    // 950 is 95.0 and gives x = 237.5, halfway between 948 and 952 on the identity curve, so 950
    // comes back. Raw 5600 gives x = 600.
    double x = 0.0;
    int i = 0;
    if (raw <= 200.0) {
        x = raw / 0.4; // words 0..500 every 0.4 units
        i = static_cast<int>(x);
    } else {
        x = 500.0 + (raw - 200.0) / 3.6; // words 500..1000 every 3.6 units
        i = static_cast<int>(x);
    }
    // Raw 2000.0 lands on the last word of the curve, which has no right neighbour to interpolate
    // with.
    if (i >= 1000)
        return a[1000];
    const double lo = a[static_cast<std::size_t>(i)];
    const double hi = a[static_cast<std::size_t>(i + 1)];
    return toWord(lo + (hi - lo) * (x - i));
}

// Returns the first vector row that matches, so a lower row wins where tolerances overlap; 255
// means no match. In mode 1 the default row (950, 50, 30) takes a GF of 912, which is 38 away, but
// refuses 899. Limits count as inside.
std::uint16_t SensorModel::classify(std::uint16_t norm, std::uint16_t intensity, std::uint16_t gf,
                                    std::uint16_t pp) const {
    if (intensity < word(param::Intlim))
        return 255;
    // The parameter word comes unchecked from a request or the EEPROM file, so it is capped before
    // it sets how many rows are read.
    const int maxvec = std::min<int>(word(param::Maxvec), kVectors);
    const int mode = word(param::Evalmode);
    // Only these two modes take a profile, so PP carries a result only there.
    const bool usePp = triggerMode() == trigger::Self || triggerMode() == trigger::Ext3;
    for (int r = 0; r < maxvec; ++r) {
        const int b = 16 + 4 * r;
        bool ok = false;
        if (mode == 0) {
            ok = absDiff(norm, word(b)) <= word(b + 1) &&
                 absDiff(intensity, word(b + 2)) <= word(b + 3);
        } else if (mode == 1) {
            ok = absDiff(gf, word(b)) <= word(b + 1) && (!usePp || pp <= word(b + 2));
        } else {
            return 255;
        }
        if (ok)
            return static_cast<std::uint16_t>(r);
    }
    return 255;
}

// One noisy reading of the channels and the values the sensor forms from them.
Evaluation SensorModel::measureChannels(double gloss, double power, double averages) {
    const Channels c = expected(gloss, power);
    Evaluation e;
    // The draws are separate statements to fix their order; the same seed then gives the same
    // three readings.
    e.chRef = clip12(noisy(c.ref, averages));
    e.chDir = clip12(noisy(c.dir, averages));
    e.chDif = clip12(noisy(c.dif, averages));
    // CH_DIR 3000 and CH_DIF 1000 give a NORM of 750 and an intensity of 2000. Two dark channels
    // would make the divisor zero, hence the test.
    const unsigned sum = unsigned{e.chDir} + e.chDif;
    e.norm = static_cast<std::uint16_t>(sum ? e.chDir * 1000u / sum : 0u);
    e.intensity = static_cast<std::uint16_t>(sum / 2);
    e.gfRaw = gfRawFor(e.chRef, e.chDir);
    e.gf = gfFor(e.gfRaw);
    return e;
}

// Reads whatever is under the sensor at this moment. A live reading has no profile, so PP is 0 and
// cannot fail a vector.
Evaluation SensorModel::evaluateLive(double averages) {
    const double power = effectivePower();
    Evaluation e = measureChannels(surfaceGloss(), power, averages);
    if (!(power > 0.0)) {
        // Transmitter off: the sensor takes its dark levels as zero, so nothing is left that
        // could be a gloss or match a vector. The noise is still drawn, so the values that
        // follow stay those of the same seed.
        return Evaluation{};
    }
    e.pp = 0;
    e.vno = classify(e.norm, e.intensity, e.gf, 0);
    return e;
}

// Works on levels without noise, so asking draws no random number and the answer does not flicker.
// With the default power of 500 the belt gives a CH_DIR of 113.75 and a piece of gloss 95 gives
// 2988.75, on either side of the threshold of 1000.
bool SensorModel::triggered() const {
    const int t = triggerMode();
    if (t == trigger::Self) {
        const double g = surfaceGloss();
        return expected(g, powerFor(g, true)).dir > word(param::StTrsh);
    }
    if (t >= trigger::Ext1 && t <= trigger::Ext4)
        return in0();
    return false;
}

// Two slow sines around 35, with periods of 600 s and 97 s. Together they reach at most 1.6 either
// way, so the rounded result stays from 33 to 37.
int SensorModel::temperature() const {
    const double t = time();
    return static_cast<int>(std::lround(35.0 + 1.2 * std::sin(2.0 * kPi * t / 600.0 + tempPhase_) +
                                        0.4 * std::sin(2.0 * kPi * t / 97.0 + 3.0 * tempPhase_)));
}

// A piece has left the sensor: average it, take its profile, classify it and hold the result.
void SensorModel::evaluatePiece() {
    const int mode = triggerMode();
    const bool withProfile = mode == trigger::Self || mode == trigger::Ext3;
    // The piece is gone from the sensor by now, so surfaceGloss() would give the belt. piece_
    // still holds it, because the next one is drawn only when it arrives.
    const double gloss = pieceGloss();
    // Lit by force: in EXT4 effectivePower() would already answer 0 here.
    const double power = powerFor(gloss, true);
    const double period = pieceRate_ > 0.0 ? 1.0 / pieceRate_ : 0.0;
    const double highTime = period * kPieceDuty;
    // SELF and EXT3 average over the whole time the piece is there.
    const double averages = withProfile ? std::max(1.0, highTime * kSampleRate)
                                        : std::max<double>(1.0, word(param::Average));
    Evaluation e = measureChannels(gloss, power, averages);

    // Cleared first, so after a piece in a mode without a profile ReadTable's sibling command
    // Profile answers zeros and not the points of an earlier piece.
    profile_ = Profile{};
    if (withProfile) {
        const int begin = std::min<int>(word(param::ProfileBegin), 100);
        const int end = std::min<int>(word(param::ProfileEnd), 100);
        int count = 0;
        if (begin < end) {
            // At 4 pieces per second a piece lasts 0.125 s, which is 125 points, and the window
            // from 10 to 90 percent keeps 100. A longer piece is capped at the size of the array;
            // its points then lie further apart but still span the window.
            count = static_cast<int>(highTime * kProfileRate * (end - begin) / 100.0);
            count = std::clamp(count, 0, kProfilePoints);
        }
        // A slight waviness along the piece and a gloss drop at its edges.
        const double phase = std::uniform_real_distribution<double>(0.0, 1.0)(rng_);
        std::uint16_t hi = 0;
        std::uint16_t lo = 0xFFFF;
        for (int j = 0; j < count; ++j) {
            // Each point sits in the middle of its share of the window: 100 points from 10 to 90
            // percent run from 0.104 to 0.896 of the piece.
            const double x = (begin + (end - begin) * (j + 0.5) / count) / 100.0;
            const double edge =
                1.0 - 0.35 * std::exp(-x / 0.02) - 0.35 * std::exp(-(1.0 - x) / 0.02);
            const double g = gloss * (1.0 + 0.006 * std::sin(2.0 * kPi * (1.5 * x + phase))) * edge;
            const Channels lc = expected(g, power);
            // Cut at the 12-bit limit like the real reading, so a saturated channel shows in the
            // profile as it does in GF.
            const double dir = std::min(4095.0, lc.dir * (1.0 + 0.0008 * normal_(rng_)));
            const std::uint16_t v = gfFor(gfRawFor(std::min(4095.0, lc.ref), dir));
            profile_.points[static_cast<std::size_t>(j)] = v;
            hi = std::max(hi, v);
            lo = std::min(lo, v);
        }
        profile_.count = static_cast<std::uint16_t>(count);
        profile_.max = count ? hi : 0;
        profile_.min = count ? lo : 0;
        e.pp = static_cast<std::uint16_t>(profile_.max - profile_.min);
    }
    e.vno = classify(e.norm, e.intensity, e.gf, e.pp);
    // measure() reports this result until the next piece has been evaluated.
    held_ = e;
    ++pieces_;
    emitFrame(e, false);
}

// A result is formed on the falling edge only. In SELF a piece too dull to pass the threshold
// makes no edge and is not counted.
void SensorModel::onBoundary() {
    const bool now = triggered();
    if (trigState_ && !now)
        evaluatePiece();
    trigState_ = now;
}

// Moves the clock in steps to the next event: a piece arriving or leaving, a CONT tick, or the end
// of the time given. Events are handled with nowUs_ at their own moment, so one long call meets
// the same pieces as many short ones, up to the limit on the step. Zero, negative and NaN times do
// nothing.
void SensorModel::advance(double seconds) {
    if (!(seconds > 0.0))
        return;
    // The cap comes before the conversion, as llround has no usable result for an infinite time.
    std::int64_t dt = seconds >= 1e9 ? std::int64_t{1} << 50 : std::llround(seconds * 1e6);
    if (dt > kMaxStepUs) {
        // Only the last 10 s are played: of a call with 25 s the first 15 pass without pieces or
        // ticks. The next tick is set anew, so none are made up for the gap.
        nowUs_ += dt - kMaxStepUs;
        dt = kMaxStepUs;
        nextTickUs_ = nowUs_ + kContPeriodUs;
    }
    // The trigger as it is now, so a piece already under the sensor is evaluated when it leaves.
    trigState_ = triggered();
    const std::int64_t end = nowUs_ + dt;
    for (;;) {
        std::int64_t t = end;
        std::int64_t boundary = -1;
        bool arriving = false;
        if (piecesPass() && pieceRate_ > 0.0) {
            const std::int64_t period =
                std::max<std::int64_t>(1000, std::llround(1e6 / pieceRate_));
            const std::int64_t half =
                static_cast<std::int64_t>(static_cast<double>(period) * kPieceDuty);
            const std::int64_t phase = (nowUs_ - originUs_) % period;
            // In the second half of the cycle the belt is bare, so the next boundary brings a
            // piece; in the first half it takes the present one away.
            arriving = phase >= half;
            boundary = nowUs_ + (phase < half ? half - phase : period - phase);
            t = std::min(t, boundary);
        }
        const bool cont = triggerMode() == trigger::Cont;
        if (cont) {
            // A tick that is already past, as after a spell in another mode, is set one period
            // ahead and not sent late.
            if (nextTickUs_ <= nowUs_)
                nextTickUs_ = nowUs_ + kContPeriodUs;
            t = std::min(t, nextTickUs_);
        }
        nowUs_ = t;
        if (t == boundary) {
            // The new piece has to be drawn before onBoundary(), whose trigger test in SELF
            // depends on its gloss.
            if (arriving)
                nextPiece();
            onBoundary();
        }
        // The next tick counts from the planned time, which keeps the 50 ms grid however the calls
        // to advance() are cut.
        if (cont && t == nextTickUs_) {
            nextTickUs_ += kContPeriodUs;
            if (sink_)
                emitFrame(evaluateLive(std::max<double>(1.0, word(param::Average))), false);
        }
        if (t >= end)
            break;
    }
    emitReplayDue();
}

// ---- replay ------------------------------------------------------------------------------

void SensorModel::setReplay(Replay replay, bool once, double ratePerSecond) {
    replay_ = std::move(replay);
    replayOnce_ = once;
    // A rate of 20 lines per second gives 50000 us between lines. 0 means no fixed rate, and
    // emitReplayDue() then uses the spacing in the file.
    replayPeriodUs_ =
        ratePerSecond > 0.0 ? std::max<std::int64_t>(1, std::llround(1e6 / ratePerSecond)) : 0;
    replayNext_ = 0;
    replayEnded_ = false;
    replayLoops_ = 0;
    replayDueUs_ = nowUs_;
}

// Fills one frame from the current line and moves on. Requests and self-sending share replayNext_,
// so a line taken by one is not sent by the other. In a single pass the last line still returns
// true; the call after it returns false.
bool SensorModel::nextReplayFrame(std::uint8_t* frame, std::uint16_t echo) {
    const auto& lines = replay_.lines();
    if (replayEnded_ || lines.empty())
        return false;
    const ReplayLine& l = lines[replayNext_];
    using wire::putWord;
    std::memset(frame, 0, wire::kFrameBytes);
    putWord(frame, 0, wire::kAnswerMark);
    putWord(frame, 1, echo);
    putWord(frame, 2, l.chRef);
    putWord(frame, 3, l.chDir);
    putWord(frame, 4, l.chDif);
    putWord(frame, 5, l.norm);
    putWord(frame, 6, l.intensity);
    putWord(frame, 7, l.gfTenths);
    putWord(frame, 8, l.vno);
    putWord(frame, 9, l.temp);
    putWord(frame, 10, l.gfTenths); // GF RAW: not in the file
    putWord(frame, 11, l.ppTenths);
    putWord(frame, 12, 0); // trigger state: not in the file
    putWord(frame, 13, static_cast<std::uint16_t>(std::lround(effectivePower())));
    if (++replayNext_ == lines.size()) {
        replayNext_ = 0;
        ++replayLoops_;
        replayEnded_ = replayOnce_;
    }
    return true;
}

void SensorModel::emitReplayDue() {
    if (!replaying() || !selfSending_ || !sink_)
        return;
    const auto& lines = replay_.lines();
    // A clock that jumped far ahead does not pour out the lines it skipped.
    constexpr std::int64_t kMaxBacklogUs = 1'000'000;
    // The overdue time is dropped, not the lines: sending goes on with the line that was next.
    if (replayDueUs_ < nowUs_ - kMaxBacklogUs)
        replayDueUs_ = nowUs_;
    while (replayDueUs_ <= nowUs_) {
        // Kept from before the call, which advances replayNext_; the gap is measured from the line
        // just sent.
        const std::size_t line = replayNext_;
        if (!nextReplayFrame(streamFrame_, wire::cmd::Stream))
            return;
        sink_(streamFrame_);
        std::int64_t gap = replayPeriodUs_;
        if (gap == 0) {
            // After the last line the file starts again a second later; a clock set back in
            // the file sends the next line at once.
            gap = line + 1 < lines.size()
                      ? std::max<std::int64_t>(0, lines[line + 1].atUs - lines[line].atUs)
                      : 1'000'000;
        }
        // Lines of one instant go out together, but never more than one pass of the file.
        if (gap == 0 && replayNext_ == 0)
            gap = 1'000'000;
        replayDueUs_ += gap;
    }
}

// ---- frames ------------------------------------------------------------------------------

void SensorModel::fillMeasurement(std::uint8_t* frame, std::uint16_t echo, const Evaluation& e,
                                  bool trig) {
    using wire::putWord;
    std::memset(frame, 0, wire::kFrameBytes);
    putWord(frame, 0, wire::kAnswerMark);
    putWord(frame, 1, echo);
    putWord(frame, 2, e.chRef);
    putWord(frame, 3, e.chDir);
    putWord(frame, 4, e.chDif);
    putWord(frame, 5, e.norm);
    putWord(frame, 6, e.intensity);
    putWord(frame, 7, e.gf);
    putWord(frame, 8, e.vno);
    putWord(frame, 9, static_cast<std::uint16_t>(temperature()));
    putWord(frame, 10, e.gfRaw);
    putWord(frame, 11, e.pp);
    putWord(frame, 12, trig ? 1 : 0);
    // Word 13 (unused by the program): the transmitter power in effect, for diagnosis.
    putWord(frame, 13, static_cast<std::uint16_t>(std::lround(effectivePower())));
}

void SensorModel::emitFrame(const Evaluation& e, bool trig) {
    // A replay sends the file's lines instead (emitReplayDue).
    if (!sink_ || replaying())
        return;
    // The one buffer serves each frame sent, so a sink that wants to keep a frame has to copy it.
    fillMeasurement(streamFrame_, wire::cmd::Stream, e, trig);
    sink_(streamFrame_);
}

// Answers a request with live channels. Once a piece has been evaluated, SELF and EXT3 report its
// result throughout, EXT1 and EXT2 only between pieces, with EXT2 giving 255 as the vector there.
// EXT4 holds nothing.
void SensorModel::measure(std::uint8_t* frame, std::uint16_t echo) {
    Evaluation e = evaluateLive(std::max<double>(1.0, word(param::Average)));
    const int mode = triggerMode();
    const bool holding = mode == trigger::Self || mode == trigger::Ext3 ||
                         ((mode == trigger::Ext1 || mode == trigger::Ext2) && !in0());
    if (holding) {
        // The channels stay live; the result is that of the last evaluated piece.
        e.gf = held_.gf;
        e.gfRaw = held_.gfRaw;
        e.pp = held_.pp;
        e.vno = mode == trigger::Ext2 ? std::uint16_t{255} : held_.vno;
    }
    fillMeasurement(frame, echo, e, triggered());
}

// Confirms a write by sending the request back under the answer mark. memmove allows request and
// answer to be the same buffer.
void SensorModel::echo(const std::uint8_t* request, std::uint8_t* answer) const {
    answer[0] = 0x00;
    answer[1] = wire::kAnswerMark;
    std::memmove(answer + 2, request + 2, wire::kFrameBytes - 2);
}

// Cases that break are answered with an echo, even when an index was out of range and nothing was
// stored. Cases that return have built their own answer or stay silent. Baud rate and streaming
// changes are also reported in the action, for the caller to carry out.
Reply SensorModel::handle(const std::uint8_t* request, std::uint8_t* answer) {
    namespace c = wire::cmd;
    using wire::payload;
    Reply r;
    const std::uint16_t command = wire::command(request);
    switch (command) {
    case c::WriteBase:
        // Base and vector words change in RAM only. They last once StoreEeprom copies them, and
        // ReloadEeprom throws them away; calibration, table and curves have no such second copy.
        for (int i = 0; i < kBaseWords; ++i)
            ram_[static_cast<std::size_t>(i)] = payload(request, i);
        break;
    case c::WriteVector: {
        const int row = payload(request, 0);
        if (row < kVectors) {
            for (int k = 0; k < 4; ++k)
                ram_[static_cast<std::size_t>(16 + 4 * row + k)] = payload(request, 1 + k);
        }
        break;
    }
    case c::StoreEeprom:
        eeprom_ = ram_;
        dirty_ = true;
        break;
    case c::ReloadEeprom:
        ram_ = eeprom_;
        break;
    case c::RefCalibration:
        // A zero channel would make the scale meaningless; the old calibration stays then.
        if (payload(request, 1) != 0 && payload(request, 2) != 0) {
            refCal_ = {payload(request, 0), payload(request, 1), payload(request, 2)};
            dirty_ = true;
        }
        break;
    case c::WriteTable: {
        const int block = payload(request, 0);
        if (block < kTableBlocks) {
            for (int i = 0; i < 10; ++i)
                table_[static_cast<std::size_t>(10 * block + i)] =
                    static_cast<std::int16_t>(payload(request, 1 + i));
            dirty_ = true;
        }
        break;
    }
    case c::PrepareStore:
        break; // nothing to erase in simulated EEPROM
    case c::WriteStore: {
        const int address = payload(request, 0);
        // Two payload words are taken by address and count, so the count from the request is
        // capped at the 14 values that follow them.
        const int count = std::min<int>(payload(request, 1), 14);
        for (int i = 0; i < count; ++i) {
            const int a = address + i;
            const std::uint16_t v = payload(request, 2 + i);
            if (a >= kUserArea && a < kUserArea + kAreaWords)
                userArea_[static_cast<std::size_t>(a - kUserArea)] = v;
            else if (a >= kFactoryArea && a < kFactoryArea + kAreaWords)
                factoryArea_[static_cast<std::size_t>(a - kFactoryArea)] = v;
        }
        dirty_ = true;
        break;
    }
    case c::Baud: {
        const int sel = payload(request, 0);
        if (sel <= 4) {
            r.action = Action::BaudChange;
            r.baudSelection = sel;
            baudSelection_ = sel;
        }
        break;
    }
    case c::Stream:
        // Values other than 0 and 1 change nothing. A repeated start leaves the time of the next
        // replay line alone, so it does not send one early.
        if (payload(request, 0) == 1) {
            r.action = Action::StreamOn;
            if (!selfSending_)
                replayDueUs_ = nowUs_; // the first line goes out at once
            selfSending_ = true;
        } else if (payload(request, 0) == 0) {
            r.action = Action::StreamOff;
            selfSending_ = false;
        }
        return r; // never answered
    case c::ReadBase:
    case c::ReadVector:
    case c::Profile:
    case c::ReadTable:
        readAnswer(request, answer, command);
        r.length = wire::kFrameBytes;
        return r;
    case c::Measure:
        if (replaying()) {
            // At the end of a single pass the sensor stays silent.
            r.length = nextReplayFrame(answer, command) ? wire::kFrameBytes : 0;
            return r;
        }
        measure(answer, command);
        r.length = wire::kFrameBytes;
        return r;
    case c::Status:
        std::memset(answer, 0, wire::kFrameBytes);
        std::memcpy(answer, kStatus, std::strlen(kStatus));
        r.length = wire::kFrameBytes;
        return r;
    default:
        return r; // unknown command: no answer
    }
    echo(request, answer);
    r.length = wire::kFrameBytes;
    return r;
}

void SensorModel::readAnswer(const std::uint8_t* request, std::uint8_t* answer,
                             std::uint16_t command) const {
    using wire::putWord;
    // Read before the answer is cleared, so that request and answer may share a buffer.
    const std::uint16_t index = wire::payload(request, 0);
    std::memset(answer, 0, wire::kFrameBytes);
    putWord(answer, 0, wire::kAnswerMark);
    putWord(answer, 1, command);
    switch (command) {
    case wire::cmd::ReadBase:
        for (int i = 0; i < kBaseWords; ++i)
            putWord(answer, 2 + i, ram_[static_cast<std::size_t>(i)]);
        break;
    case wire::cmd::ReadVector:
        putWord(answer, 2, index);
        if (index < kVectors) {
            for (int k = 0; k < 4; ++k)
                putWord(answer, 3 + k, ram_[static_cast<std::size_t>(16 + 4 * index + k)]);
        }
        break;
    // Table values are signed and travel as their 16-bit pattern: -10 goes out as 65526, and
    // WriteTable casts it back.
    case wire::cmd::ReadTable:
        putWord(answer, 2, index);
        if (index < kTableBlocks) {
            for (int i = 0; i < 10; ++i)
                putWord(
                    answer, 3 + i,
                    static_cast<std::uint16_t>(table_[static_cast<std::size_t>(10 * index + i)]));
        }
        break;
    case wire::cmd::Profile:
        // Blocks 0 to 8 carry 16 points each, 144 in all. Block 9 carries the last six with
        // maximum, minimum and count; a higher index is answered with zeros.
        if (index < 9) {
            for (int j = 0; j < 16; ++j)
                putWord(answer, 2 + j, profile_.points[static_cast<std::size_t>(16 * index + j)]);
        } else if (index == 9) {
            for (int j = 0; j < 6; ++j)
                putWord(answer, 2 + j, profile_.points[static_cast<std::size_t>(144 + j)]);
            putWord(answer, 8, profile_.max);
            putWord(answer, 9, profile_.min);
            putWord(answer, 10, profile_.count);
        }
        break;
    default:
        break;
    }
}

// ---- EEPROM file -------------------------------------------------------------------------
// Plain text, one keyed line per memory, so a run's calibration can be read and diffed by hand.

namespace {
constexpr const char kEepromMagic[] = "kavex-sim-eeprom 1";
constexpr qint64 kEepromMaxBytes = 1 << 20;

// Expects the key and exactly N numbers. On failure out may be partly filled, so callers pass a
// scratch array.
template <typename T, std::size_t N>
bool parseWords(const QStringList& fields, long lo, long hi, std::array<T, N>& out) {
    if (fields.size() != static_cast<qsizetype>(N) + 1)
        return false;
    for (std::size_t i = 0; i < N; ++i) {
        bool ok = false;
        const long v = fields[static_cast<qsizetype>(i) + 1].toLong(&ok);
        if (!ok || v < lo || v > hi)
            return false;
        out[i] = static_cast<T>(v);
    }
    return true;
}

template <typename T, std::size_t N>
void writeWords(QTextStream& out, const char* key, const std::array<T, N>& words) {
    out << key;
    for (T w : words)
        out << ' ' << static_cast<long>(w);
    out << '\n';
}
} // namespace

// Loads the memories all together or not at all. A missing file counts as success and leaves the
// present values.
bool SensorModel::loadEeprom(const QString& path, QString* error) {
    auto fail = [&](const QString& why) {
        if (error)
            *error = QStringLiteral("EEPROM file %1: %2").arg(path, why);
        return false;
    };
    // Only a regular file: a FIFO at the path would block the simulator in open().
    QByteArray content;
    platform::FileError e;
    if (!platform::readRegularFile(path, kEepromMaxBytes, content, &e)) {
        if (e.kind == platform::FileError::Missing)
            return true; // first start: factory defaults
        return fail(e.code == EFBIG ? QStringLiteral("too large") : e.text());
    }
    content.replace("\r\n", "\n"); // read as text
    const QStringList lines = QString::fromUtf8(content).split(u'\n', Qt::SkipEmptyParts);
    if (lines.isEmpty() || lines.front().trimmed() != QLatin1String(kEepromMagic))
        return fail(QStringLiteral("not a simulator EEPROM file"));

    // Parse into copies so a damaged file changes nothing.
    ParamWords params{};
    std::array<std::uint16_t, 3> cal{};
    std::array<std::int16_t, kTableWords> table{};
    CurveArea user{}, factory{};
    // One bit per entry (1, 2, 4, 8, 16) finds duplicates, and the sum of 31 shows that all five
    // were there. Their order in the file is free.
    int seen = 0;
    for (qsizetype n = 1; n < lines.size(); ++n) {
        const QStringList f = lines[n].simplified().split(u' ');
        const QString key = f.front();
        bool ok = false;
        int bit = 0;
        if (key == QLatin1String("params")) {
            ok = parseWords(f, 0, 65535, params);
            bit = 1;
        } else if (key == QLatin1String("refcal")) {
            ok = parseWords(f, 0, 65535, cal);
            bit = 2;
        } else if (key == QLatin1String("table")) {
            ok = parseWords(f, -32768, 32767, table);
            bit = 4;
        } else if (key == QLatin1String("user")) {
            ok = parseWords(f, 0, 65535, user);
            bit = 8;
        } else if (key == QLatin1String("factory")) {
            ok = parseWords(f, 0, 65535, factory);
            bit = 16;
        } else {
            return fail(QStringLiteral("line %1: unknown entry '%2'").arg(n + 1).arg(key));
        }
        if (!ok)
            return fail(QStringLiteral("line %1: bad '%2' entry").arg(n + 1).arg(key));
        if (seen & bit)
            return fail(QStringLiteral("line %1: '%2' given twice").arg(n + 1).arg(key));
        seen |= bit;
    }
    if (seen != 31)
        return fail(QStringLiteral("incomplete"));
    eeprom_ = params;
    ram_ = params; // the sensor boots from its EEPROM
    // The order is power, CH_DIR, CH_REF, the same in saveEeprom() and in the RefCalibration
    // request.
    refCal_ = {cal[0], cal[1], cal[2]};
    table_ = table;
    userArea_ = user;
    factoryArea_ = factory;
    dirty_ = false;
    return true;
}

// Writes eeprom_ and not ram_, so parameters changed without StoreEeprom are not kept. dirty_ is
// not touched here.
bool SensorModel::saveEeprom(const QString& path, QString* error) const {
    QByteArray text;
    QTextStream out(&text);
    out << kEepromMagic << '\n';
    writeWords(out, "params", eeprom_);
    writeWords(out, "refcal",
               std::array<std::uint16_t, 3>{refCal_.power, refCal_.chDir, refCal_.chRef});
    writeWords(out, "table", table_);
    writeWords(out, "user", userArea_);
    writeWords(out, "factory", factoryArea_);
    // The stream buffers its output; without the flush, text could still lack the end when it is
    // written.
    out.flush();
    // Replaced whole or not at all: a full disk keeps the last good EEPROM.
    const platform::FileError e = platform::replaceFile(path, text);
    if (e) {
        if (error)
            *error = QStringLiteral("EEPROM file %1: %2").arg(path, e.text());
        return false;
    }
    return true;
}

} // namespace kavex::sim
