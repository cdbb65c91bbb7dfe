#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <string_view>

namespace kavex::measure {
struct MeasurementRecord;
}

namespace kavex::recorder {

// First line of a record file: the eleven column labels, each followed by a tab.
inline constexpr char kHeaderLine[] =
    "DATE\tTIME\tCH_REF\tCH_DIR\tCH_DIF\tNORM\tINT\tGF\tPP\tVECTOR\tTEMP\t\r\n";

inline constexpr int kRecordColumns = 11;

// The column names taken from the header line itself, so the two never part. A plain scan:
// find() is not a constant expression under the undefined-behaviour sanitizer's null checks.
constexpr std::array<std::string_view, kRecordColumns> SplitHeaderLine() {
    std::array<std::string_view, kRecordColumns> names{};
    const std::string_view h = kHeaderLine;
    std::size_t at = 0;
    for (auto& name : names) {
        std::size_t tab = at;
        while (tab < h.size() && h[tab] != '\t')
            ++tab;
        name = h.substr(at, tab - at);
        at = tab + 1;
    }
    return names;
}
inline constexpr std::array<std::string_view, kRecordColumns> kColumnNames = SplitHeaderLine();
static_assert(kColumnNames.front() == "DATE" && kColumnNames.back() == "TEMP");
static_assert(std::string_view(kHeaderLine).ends_with("TEMP\t\r\n"), "eleven columns");

// Room for the longest data line.
constexpr int kLineMax = 256;

// Writes the data line of `r` stamped with `when` (local time) into `buf`: date MM-DD-YYYY,
// time HH:MM:SS, CH_REF, CH_DIR, CH_DIF, NORM, INT, GF and PP with six decimals, V-No and
// TEMP, separated by tabs and ended by CR LF. Returns its length, or -1 when it does not fit.
int FormatDataLine(char* buf, int size, const std::tm& when, const measure::MeasurementRecord& r);

// Length of a timed run of `values` lines `interval` seconds apart.
struct RecordTime {
    std::uint32_t days = 0;
    std::uint32_t hours = 0;
    std::uint32_t minutes = 0;
    std::uint32_t seconds = 0;
};
RecordTime ComputeRecordTime(std::uint16_t interval, std::uint16_t values);

// Opens the file at `path` (a native path), appends `len` bytes and closes it again, so other
// programs can read the file between lines; with `replace` the bytes become the file's whole
// content, or the old file stays as it was. True only when every byte reached the file; a
// failed append takes back what it wrote, so the file never holds half a line. Anything but a
// regular file at the path (a FIFO, a device) is refused without waiting.
bool WriteToFile(const char* path, const char* data, int len, bool replace);

} // namespace kavex::recorder
