#pragma once

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>

namespace kavex::calib {

constexpr int kTableRows = 50;
constexpr int kTableWords = 2 * kTableRows;
constexpr int kCurvePoints = 20001; // raw gloss factor 0.0 .. 2000.0 in tenths
constexpr int kStoreWords = 1001;
constexpr double kUnused = -1.0; // marks a table row that is not used
constexpr double kMaxKavex = 2000.0;
constexpr double kMaxOther = 3276.7; // ten times it must fit a signed 16-bit word

// The calibration table as the operator sees it: rows 1..50 at index 0..49, column 1 (the
// sensor's GF RAW) and column 2 (the other system) at index 0 and 1.
using CalibCells = std::array<std::array<double, 2>, kTableRows>;
using Curve = std::array<std::uint16_t, kCurvePoints>;
using TableWords = std::array<std::int16_t, kTableWords>;
using StoreWords = std::array<std::uint16_t, kStoreWords>;

// The table after a reset: 0.0 / 0.0, 48 unused rows, 2000.0 / 2000.0.
CalibCells ResetCells();

// What keeps a table from giving a curve; the cell (1-based row and column) to select.
enum class TableFault {
    None,
    Corner,     // a corner cell of rows 1 or 50 is -1
    HalfSet,    // one cell of a row set, the other -1
    KavexRange, // column 1 outside 0.0 .. 2000.0 (and not -1)
    OtherRange, // column 2 outside 0.0 .. 3276.7 (and not -1)
    EndPoints,  // column 1 of row 1 is not 0.0, or of row 50 not 2000.0
};
struct TableCheck {
    TableFault fault = TableFault::None;
    int row = 0;
    int column = 0;
    bool ok() const { return fault == TableFault::None; }
};

// The checks of the calculation in its order: the corners, then row by row the half-set row,
// the value ranges and the two end points.
TableCheck CheckTable(const CalibCells& cells);
// Only the value ranges: what a table must meet to be stored word by word.
TableCheck CheckRanges(const CalibCells& cells);

// The two work arrays of the calculation, kept so no calculation allocates.
struct CurveWork {
    std::array<std::int16_t, kCurvePoints> X;
    std::array<std::int16_t, kCurvePoints> Y;
};

// The polyline through the table points, sampled every tenth of a unit, into `curve`. The table
// must have passed CheckTable; entries 0 .. 20000 are all written then.
void BuildCurve(const CalibCells& cells, CurveWork& work, Curve& curve);

// Ten times every cell, truncated toward zero, row by row, column 1 before column 2.
void CellsToTableWords(const CalibCells& cells, TableWords& words);
void TableWordsToCells(const TableWords& words, CalibCells& cells);

// The sampled curve the sensor keeps: every 4th entry up to 199.6, then every 36th up to 2000.0.
void FillStoreWords(const Curve& curve, StoreWords& store);

// The table file: 100 numbers, one per line in a field ten characters wide, CR LF.
QByteArray FormatTableFile(const CalibCells& cells);
enum class FileFault { None, TooFew, NotANumber };
struct FileParse {
    FileFault fault = FileFault::None;
    int line = 0; // 1-based line of the offending text
};
// Reads the first 100 numbers; blank lines are skipped. `cells` changes only on success.
FileParse ParseTableFile(const QByteArray& text, CalibCells& cells);

} // namespace kavex::calib
