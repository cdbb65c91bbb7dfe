#pragma once

// Frame layout as the sensor sees it. Deliberately independent of the program's link code, so the
// two implementations of the protocol check each other.

#include <cstdint>

namespace kavex::sim::wire {

constexpr int kFrameBytes = 36;
constexpr int kFrameWords = 18;
constexpr std::uint8_t kRequestMark = 0x55; // requests start 0x00 0x55
constexpr std::uint8_t kAnswerMark = 0xAA;  // answers start 0x00 0xAA

inline std::uint16_t word(const std::uint8_t* frame, int index) {
    return static_cast<std::uint16_t>((frame[2 * index] << 8) | frame[2 * index + 1]);
}

inline void putWord(std::uint8_t* frame, int index, std::uint16_t value) {
    frame[2 * index] = static_cast<std::uint8_t>(value >> 8);
    frame[2 * index + 1] = static_cast<std::uint8_t>(value & 0xFF);
}

// Request word 1 is the command code, P0 is word 2.
inline std::uint16_t command(const std::uint8_t* frame) {
    return word(frame, 1);
}
inline std::uint16_t payload(const std::uint8_t* frame, int p) {
    return word(frame, 2 + p);
}

namespace cmd {
constexpr std::uint16_t WriteBase = 1;
constexpr std::uint16_t WriteVector = 2;
constexpr std::uint16_t ReadBase = 3;
constexpr std::uint16_t ReadVector = 4;
constexpr std::uint16_t Measure = 5;
constexpr std::uint16_t StoreEeprom = 6;
constexpr std::uint16_t Status = 7;
constexpr std::uint16_t ReloadEeprom = 8;
constexpr std::uint16_t Profile = 9;
constexpr std::uint16_t RefCalibration = 30;
constexpr std::uint16_t WriteTable = 32;
constexpr std::uint16_t ReadTable = 33;
constexpr std::uint16_t Stream = 50;
constexpr std::uint16_t PrepareStore = 180;
constexpr std::uint16_t WriteStore = 182;
constexpr std::uint16_t Baud = 190;
} // namespace cmd

inline bool knownCommand(std::uint16_t c) {
    switch (c) {
    case cmd::WriteBase:
    case cmd::WriteVector:
    case cmd::ReadBase:
    case cmd::ReadVector:
    case cmd::Measure:
    case cmd::StoreEeprom:
    case cmd::Status:
    case cmd::ReloadEeprom:
    case cmd::Profile:
    case cmd::RefCalibration:
    case cmd::WriteTable:
    case cmd::ReadTable:
    case cmd::Stream:
    case cmd::PrepareStore:
    case cmd::WriteStore:
    case cmd::Baud:
        return true;
    default:
        return false;
    }
}

// Frames that the sensor answers with an echo of the request.
inline bool isEchoCommand(std::uint16_t c) {
    switch (c) {
    case cmd::WriteBase:
    case cmd::WriteVector:
    case cmd::StoreEeprom:
    case cmd::ReloadEeprom:
    case cmd::RefCalibration:
    case cmd::WriteTable:
    case cmd::PrepareStore:
    case cmd::WriteStore:
    case cmd::Baud:
        return true;
    default:
        return false;
    }
}

} // namespace kavex::sim::wire
