#pragma once

// A record file the program wrote, read back so the simulator can answer with its lines.
//
// The header names the columns; a line is read by those names, so columns in another order or
// further columns do not matter. The values are taken only in the forms the program writes
// (whole numbers without leading zeros, GF and PP in tenths with six decimals), so a replayed
// frame decodes to the very text of the line and a replay recorded again gives the same lines.

#include <QString>

#include <cstdint>
#include <vector>

namespace kavex::sim {

struct ReplayLine {
    std::int64_t stampS = 0; // DATE and TIME as seconds of a proleptic calendar
    // When the line was taken, from the first line on. The file counts whole seconds: the
    // lines of one second are spread evenly over it.
    std::int64_t atUs = 0;
    std::uint16_t chRef = 0, chDir = 0, chDif = 0, norm = 0, intensity = 0;
    std::uint16_t gfTenths = 0, ppTenths = 0, vno = 0, temp = 0;
};

class Replay {
public:
    // Where each named column stands in a line; -1 when the header does not name it.
    struct Columns {
        int date = -1, time = -1, chRef = -1, chDir = -1, chDif = -1, norm = -1, intensity = -1,
            gf = -1, pp = -1, vector = -1, temp = -1;
        int count = 0; // fields a data line must have
    };

    // Reads the header line `line` (`len` bytes, line end included or not). False, with the
    // reason, when it does not name every column the frames need.
    static bool parseHeader(const char* line, int len, Columns& out, QString* error);
    // Reads one data line. False when it is not a line the program writes.
    static bool parseLine(const char* line, int len, const Columns& columns, ReplayLine& out);

    // Loads the whole file. A bad line refuses the file, naming the line (1 = the header),
    // unless `skipBad`, which skips and counts it. Empty lines are passed over. A file without
    // a single good line is refused.
    bool load(const QString& path, bool skipBad, QString* error);
    // The same on bytes in memory (the fuzz target and tests).
    bool loadBytes(const char* data, std::size_t size, bool skipBad, QString* error);

    const std::vector<ReplayLine>& lines() const { return lines_; }
    int skipped() const { return skipped_; }

    // The largest file taken: more lines than this are a mistake, not a shift's data.
    static constexpr std::size_t kMaxLines = 20'000'000;
    static constexpr int kMaxLineBytes = 4096;

private:
    std::vector<ReplayLine> lines_;
    int skipped_ = 0;
};

} // namespace kavex::sim
