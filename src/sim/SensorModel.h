#pragma once

#include "Replay.h"
#include "SimOptions.h"

#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <random>

namespace kavex::sim {

constexpr int kParamWords = 140; // 16 base words + 31 vectors of 4 words
constexpr int kBaseWords = 16;
constexpr int kVectors = 31;
constexpr int kTableWords = 100; // calibration table, 10 blocks of 10 signed words
constexpr int kTableBlocks = 10;
constexpr int kAreaWords = 1024; // one calibration store area: 4 blocks of 256 addresses
constexpr int kCurveWords = 1001;
constexpr std::uint16_t kUserArea = 0x1700;
constexpr std::uint16_t kFactoryArea = 0x1B00;
constexpr int kProfilePoints = 150;

// Base parameter word indices.
namespace param {
constexpr int Power = 0;
constexpr int Pmode = 1;
constexpr int Average = 2;
constexpr int Evalmode = 3;
constexpr int Hold = 4;
constexpr int Intlim = 5;
constexpr int Maxvec = 6;
constexpr int Outmode = 7;
constexpr int Trigger = 8;
constexpr int ExternTeach = 9;
constexpr int AnaoutBegin = 10;
constexpr int AnaoutEnd = 11;
constexpr int Bias = 12;
constexpr int StTrsh = 13;
constexpr int ProfileBegin = 14;
constexpr int ProfileEnd = 15;
} // namespace param

namespace trigger {
constexpr int Cont = 0;
constexpr int Self = 1;
constexpr int Ext1 = 2;
constexpr int Ext2 = 3;
constexpr int Ext3 = 4;
constexpr int Ext4 = 5;
} // namespace trigger

using ParamWords = std::array<std::uint16_t, kParamWords>;
using CurveArea = std::array<std::uint16_t, kAreaWords>;

// What command 30 left in the sensor: the power of the reference calibration and the two channel
// levels the reference target gave there. Their ratio scales GF RAW so the reference reads 100.
struct RefCalibration {
    std::uint16_t power = 0;
    std::uint16_t chDir = 0;
    std::uint16_t chRef = 0;
};

// One evaluated measurement, in wire units (GF, GF RAW and PP in tenths).
struct Evaluation {
    std::uint16_t chRef = 0, chDir = 0, chDif = 0;
    std::uint16_t norm = 0, intensity = 0;
    std::uint16_t gf = 0, gfRaw = 0, pp = 0;
    std::uint16_t vno = 255;
};

struct Profile {
    std::array<std::uint16_t, kProfilePoints> points{};
    std::uint16_t count = 0, max = 0, min = 0;
};

enum class Action { None, StreamOn, StreamOff, BaudChange };

struct Reply {
    int length = 0; // answer bytes written, 0 = the sensor stays silent
    Action action = Action::None;
    int baudSelection = -1;
};

// The sensor itself: parameter memories, optics, evaluation, trigger and piece timing. It knows
// nothing about transports; one request in, one answer (or none) out.
class SensorModel {
public:
    explicit SensorModel(const SimOptions& options = {});

    // Takes one 36-byte request (starting 0x00 0x55) and writes the answer into `answer`, which
    // must hold 36 bytes.
    Reply handle(const std::uint8_t* request, std::uint8_t* answer);

    // Sensor time. Pieces pass and are evaluated as time goes on; every frame the sensor would
    // send of its own accord (one per evaluated piece, or one every 50 ms in CONT) goes to the
    // sink.
    void advance(double seconds);
    double time() const { return static_cast<double>(nowUs_) * 1e-6; }
    using FrameSink = std::function<void(const std::uint8_t* frame)>;
    void setFrameSink(FrameSink sink) { sink_ = std::move(sink); }

    // What lies under the sensor.
    double targetGloss() const { return targetGloss_; }
    void setTargetGloss(double gloss);
    bool reference() const { return reference_; }
    void setReference(bool on) { reference_ = on; }
    double pieceRate() const { return pieceRate_; }
    void setPieceRate(double perSecond);
    void reseed(std::uint64_t seed);

    // The production line (all 0 = every piece exactly the target gloss). Values outside the
    // ranges in SimOptions.h are clamped, NaN is ignored.
    double glossSpread() const { return spread_; }
    void setGlossSpread(double sd);
    double driftAmplitude() const { return driftAmplitude_; }
    double driftPeriod() const { return driftPeriod_; }
    void setDrift(double amplitude, double periodSeconds);
    double rejectPercent() const { return rejectPercent_; }
    void setRejectPercent(double percent);
    // Gloss of the line now (target plus drift) and of the piece under the sensor or last passed.
    double lineGloss() const;
    double pieceGloss() const;
    bool pieceIsReject() const;

    // Memories.
    ParamWords& ram() { return ram_; }
    const ParamWords& ram() const { return ram_; }
    ParamWords& eeprom() { return eeprom_; }
    const ParamWords& eeprom() const { return eeprom_; }
    RefCalibration& refCalibration() { return refCal_; }
    std::array<std::int16_t, kTableWords>& table() { return table_; }
    CurveArea& userArea() { return userArea_; }
    CurveArea& factoryArea() { return factoryArea_; }
    Faults& faults() { return faults_; }
    const Faults& faults() const { return faults_; }
    int baudSelection() const { return baudSelection_; }

    // The non-volatile part: EEPROM parameters, reference calibration, table and both curves.
    // A missing file is a first start; a damaged one is refused with a message.
    bool loadEeprom(const QString& path, QString* error);
    bool saveEeprom(const QString& path, QString* error) const;
    bool eepromDirty() const { return dirty_; }
    void clearEepromDirty() { dirty_ = false; }

    // Observation, for tests and the live status.
    bool in0() const;       // simulated trigger input: high while a piece is there
    bool triggered() const; // TRIG as the sensor reports it now
    double effectivePower() const;
    const Evaluation& lastPiece() const { return held_; }
    const Profile& profile() const { return profile_; }
    std::uint64_t piecesEvaluated() const { return pieces_; }
    int temperature() const;
    // A fresh measurement frame (layout of the answer to command 5) with `echo` in word 1.
    void measure(std::uint8_t* frame, std::uint16_t echo);
    // GF RAW and GF in tenths for given channel levels, with the current calibration and BIAS.
    std::uint16_t gfRawFor(double chRef, double chDir) const;
    std::uint16_t gfFor(std::uint16_t gfRaw) const;

    static const char* statusText();

    // Replay of a record file: every measurement request is answered with the file's next line,
    // and while the sensor sends of its own accord the lines go out at the pace they were
    // recorded (or `ratePerSecond` a second when above 0) instead of the pieces' frames. At the
    // end the file starts again; with `once` measurement requests get no answer any more and
    // nothing more is sent. The file holds neither GF RAW nor the trigger state: GF RAW is sent
    // equal to GF and the trigger as low.
    void setReplay(Replay replay, bool once, double ratePerSecond);
    bool replaying() const { return !replay_.lines().empty(); }
    bool replayEnded() const { return replayEnded_; }
    std::size_t replayPosition() const { return replayNext_; } // index of the next line
    std::uint64_t replayLoops() const { return replayLoops_; }

private:
    struct Channels {
        double ref, dir, dif;
    };
    std::uint16_t word(int index) const { return ram_[static_cast<std::size_t>(index)]; }
    int triggerMode() const { return word(param::Trigger); }
    bool piecesPass() const;
    bool piecePresent() const;
    double surfaceGloss() const; // what is under the sensor now
    void nextPiece();            // a new piece arrives: draw its own gloss and defect
    double powerFor(double gloss, bool transmitterOn) const;
    Channels expected(double gloss, double power) const;
    double noisy(double level, double averages);
    static std::uint16_t clip12(double v);
    std::uint16_t classify(std::uint16_t norm, std::uint16_t intensity, std::uint16_t gf,
                           std::uint16_t pp) const;
    Evaluation measureChannels(double gloss, double power, double averages);
    Evaluation evaluateLive(double averages);
    void evaluatePiece();
    void onBoundary();
    void emitFrame(const Evaluation& e, bool trig);
    void fillMeasurement(std::uint8_t* frame, std::uint16_t echo, const Evaluation& e, bool trig);
    // Fills `frame` from the next replayed line; false once a single pass has ended.
    bool nextReplayFrame(std::uint8_t* frame, std::uint16_t echo);
    void emitReplayDue();
    void echo(const std::uint8_t* request, std::uint8_t* answer) const;
    void readAnswer(const std::uint8_t* request, std::uint8_t* answer, std::uint16_t command) const;

    ParamWords ram_{};
    ParamWords eeprom_{};
    RefCalibration refCal_;
    std::array<std::int16_t, kTableWords> table_{};
    CurveArea userArea_{};
    CurveArea factoryArea_{};
    Faults faults_;
    int baudSelection_ = 1;
    bool dirty_ = false;

    double targetGloss_ = 95.0;
    bool reference_ = false;
    double pieceRate_ = 2.0;
    std::mt19937_64 rng_;
    std::normal_distribution<double> normal_{0.0, 1.0};
    double tempPhase_ = 0.0;

    // Each piece's own draws come from a generator of their own, so switching the spread or the
    // rejects on never shifts the measurement noise, and the same seed repeats the same pieces.
    struct PieceDraw {
        double z = 0.0;     // standard normal: its offset in units of the spread
        double u = 1.0;     // uniform 0..1: a reject when below the reject share
        double depth = 0.0; // how much gloss a reject loses
    };
    double spread_ = 0.0;
    double driftAmplitude_ = 0.0;
    double driftPeriod_ = 600.0;
    double rejectPercent_ = 0.0;
    std::mt19937_64 pieceRng_;
    std::normal_distribution<double> pieceNormal_{0.0, 1.0};
    PieceDraw piece_;

    std::int64_t nowUs_ = 0;
    std::int64_t originUs_ = 0; // start of the piece cycle in force
    std::int64_t nextTickUs_ = 50000;
    bool trigState_ = false;
    Evaluation held_; // result of the last evaluated piece
    Profile profile_;
    std::uint64_t pieces_ = 0;
    FrameSink sink_;
    std::uint8_t streamFrame_[36]{};

    Replay replay_;
    bool replayOnce_ = false;
    std::int64_t replayPeriodUs_ = 0; // 0: the recorded pace
    std::size_t replayNext_ = 0;
    bool replayEnded_ = false;
    std::uint64_t replayLoops_ = 0;
    bool selfSending_ = false;     // command 50 switched the sending on
    std::int64_t replayDueUs_ = 0; // when the next line goes out while sending
};

} // namespace kavex::sim
