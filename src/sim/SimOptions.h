#pragma once

#include <QString>

#include <array>
#include <cstdint>

namespace kavex::sim {

// Misbehaviour on demand, so the program's error paths can be exercised. 0 switches a fault off.
struct Faults {
    int dropEvery = 0;       // drop every n-th answer
    int corruptEvery = 0;    // corrupt every n-th echo of a write command
    int corruptByte = 3;     // byte of the echo that is inverted (3 = low byte of the command code)
    int splitAt = 0;         // send answers in two pieces, the first this many bytes long
    int splitGapMs = 20;     // pause between the two pieces
    int delayMs = 0;         // hold every answer back this long
    int extraBytes = 0;      // append this many stray bytes to every answer (at most 28)
    int closeAfter = 0;      // close a TCP connection once it has sent this many frames
    int garbageEvery = 0;    // every n-th streamed frame is garbage instead of a measurement
    int duplicateEvery = 0;  // send every n-th answer twice ...
    int duplicateGapMs = 50; // ... the copy this long after it
    int lateEvery = 0;       // hold every n-th answer back ...
    int lateMs = 3500;       // ... this long (past the program's 3 s time-out)
    static constexpr int kMaxSilent = 16;
    std::array<std::uint16_t, kMaxSilent> silent{}; // commands that get no answer
    int silentCount = 0;

    bool isSilent(std::uint16_t command) const {
        for (int i = 0; i < silentCount; ++i) {
            if (silent[static_cast<std::size_t>(i)] == command)
                return true;
        }
        return false;
    }
    bool addSilent(std::uint16_t command) {
        if (isSilent(command))
            return true;
        if (silentCount >= kMaxSilent)
            return false;
        silent[static_cast<std::size_t>(silentCount++)] = command;
        return true;
    }
};

struct SimOptions {
    double targetGloss = 95.0; // gloss of the pieces / static target, in GF units
    bool reference = false;    // the 100-unit reference target lies under the sensor
    double pieceRate = 2.0;    // pieces per second passing in the triggered modes
    QString eepromFile;        // keeps EEPROM, calibration table and curves across runs
    bool verbose = false;      // one log line per request on stderr
    Faults faults;
    std::uint64_t seed = 1;   // noise generator seed; runs with the same seed repeat exactly
    bool manualClock = false; // time moves only through Simulator::advance (tests)

    // A production line for training: pieces that differ, a process that wanders and some bad
    // parts. All off by default, so a plain simulator repeats its values exactly.
    double glossSpread = 0.0;    // standard deviation of the gloss from piece to piece
    double driftAmplitude = 0.0; // the line's gloss swings by this much above and below ...
    double driftPeriod = 600.0;  // ... once in this many seconds
    double rejectPercent = 0.0;  // share of pieces that come out dull
};

// Accepted ranges of the settings above; the command line and live commands refuse others.
namespace limits {
constexpr double kMaxGloss = 2000.0;
constexpr double kMaxPieceRate = 1000.0;
constexpr double kMaxSpread = 100.0;
constexpr double kMaxDrift = 100.0;
constexpr double kMinDriftPeriod = 1.0;
constexpr double kMaxDriftPeriod = 86400.0;
} // namespace limits

} // namespace kavex::sim
