#include "calib/Curve.h"

#include <QList>

#include <cmath>
#include <cstdio>
#include <limits>

namespace kavex::calib {

namespace {

// Integer part of v, toward zero, saturated so that no value is undefined to convert.
std::int64_t truncated(double v) {
    if (std::isnan(v))
        return 0;
    constexpr double kLimit = 9.0e18;
    if (v >= kLimit)
        return std::numeric_limits<std::int64_t>::max();
    if (v <= -kLimit)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(v);
}

std::int16_t low16(std::int64_t v) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint64_t>(v)));
}

bool within(double v, double lo, double hi) {
    return v >= lo && v <= hi; // false for NaN
}

// A cell is either the unused marker or a value of its column's range.
bool cellAcceptable(double v, int column) {
    return v == kUnused || within(v, 0.0, column == 1 ? kMaxKavex : kMaxOther);
}

TableCheck rangeFault(const CalibCells& cells, int r) {
    const double c1 = cells[static_cast<std::size_t>(r)][0];
    const double c2 = cells[static_cast<std::size_t>(r)][1];
    if (!cellAcceptable(c1, 1))
        return {TableFault::KavexRange, r + 1, 1};
    if (!cellAcceptable(c2, 2))
        return {TableFault::OtherRange, r + 1, 2};
    return {};
}

} // namespace

CalibCells ResetCells() {
    CalibCells c;
    for (auto& row : c)
        row = {kUnused, kUnused};
    c.front() = {0.0, 0.0};
    c.back() = {kMaxKavex, kMaxKavex};
    return c;
}

TableCheck CheckTable(const CalibCells& cells) {
    // Corners in the order column 1 row 1, column 1 row 50, column 2 row 1, column 2 row 50.
    const std::pair<int, int> corners[] = {{1, 1}, {50, 1}, {1, 2}, {50, 2}};
    for (auto [row, column] : corners) {
        if (cells[static_cast<std::size_t>(row - 1)][static_cast<std::size_t>(column - 1)] ==
            kUnused)
            return {TableFault::Corner, row, column};
    }
    for (int r = 0; r < kTableRows; ++r) {
        const double c1 = cells[static_cast<std::size_t>(r)][0];
        const double c2 = cells[static_cast<std::size_t>(r)][1];
        if ((c1 == kUnused && c2 > kUnused) || (c1 > kUnused && c2 == kUnused))
            return {TableFault::HalfSet, r + 1, 1};
        if (TableCheck f = rangeFault(cells, r); !f.ok())
            return f;
        // The curve runs from raw 0.0 to raw 2000.0; these two rows are its ends.
        if (r == 0 && c1 != 0.0)
            return {TableFault::EndPoints, 1, 1};
        if (r == kTableRows - 1 && c1 != kMaxKavex)
            return {TableFault::EndPoints, kTableRows, 1};
    }
    return {};
}

TableCheck CheckRanges(const CalibCells& cells) {
    for (int r = 0; r < kTableRows; ++r) {
        if (TableCheck f = rangeFault(cells, r); !f.ok())
            return f;
    }
    return {};
}

void BuildCurve(const CalibCells& cells, CurveWork& work, Curve& curve) {
    auto& X = work.X;
    auto& Y = work.Y;
    X.fill(-1);
    Y.fill(-1);
    for (const auto& row : cells) {
        if (!(row[0] > kUnused))
            continue; // not a point
        const auto x = static_cast<int>(truncated(10.0 * row[0]));
        if (x < 0 || x >= kCurvePoints)
            continue; // CheckTable keeps every point inside; never write outside
        X[static_cast<std::size_t>(x)] = static_cast<std::int16_t>(x);
        Y[static_cast<std::size_t>(x)] = low16(truncated(10.0 * row[1])); // a later row replaces
    }
    if (X[0] != 0)
        return; // no start point: CheckTable refuses such a table, and nothing is written
    int previous = 0;
    for (int p = 1; p < kCurvePoints; ++p) {
        if (X[static_cast<std::size_t>(p)] == -1)
            continue;
        const int x0 = X[static_cast<std::size_t>(previous)];
        const double y0 = Y[static_cast<std::size_t>(previous)];
        const int n = X[static_cast<std::size_t>(p)] - x0;
        const double slope = (Y[static_cast<std::size_t>(p)] - y0) / static_cast<double>(n);
        for (int s = 0; s <= n; ++s) {
            const double v = y0 + s * slope;
            const auto word = v > 0.0 ? static_cast<std::uint32_t>(v) : 0u;
            curve[static_cast<std::size_t>(x0 + s)] = static_cast<std::uint16_t>(word & 0xFFFF);
        }
        previous = p;
    }
}

void CellsToTableWords(const CalibCells& cells, TableWords& words) {
    for (int r = 0; r < kTableRows; ++r) {
        for (int c = 0; c < 2; ++c)
            words[static_cast<std::size_t>(2 * r + c)] =
                low16(truncated(10.0 * cells[static_cast<std::size_t>(r)][c]));
    }
}

void TableWordsToCells(const TableWords& words, CalibCells& cells) {
    for (int r = 0; r < kTableRows; ++r) {
        for (int c = 0; c < 2; ++c)
            cells[static_cast<std::size_t>(r)][c] =
                words[static_cast<std::size_t>(2 * r + c)] / 10.0;
    }
}

void FillStoreWords(const Curve& curve, StoreWords& store) {
    for (int p = 0; p < 500; ++p)
        store[static_cast<std::size_t>(p)] = curve[static_cast<std::size_t>(4 * p)];
    for (int q = 0; q <= 500; ++q)
        store[static_cast<std::size_t>(500 + q)] = curve[static_cast<std::size_t>(2000 + 36 * q)];
}

QByteArray FormatTableFile(const CalibCells& cells) {
    QByteArray out;
    out.reserve(kTableWords * 12);
    // Room for the widest double in fixed notation (309 digits, sign, point, four decimals and
    // the line end): a huge number that came from a file is written whole, never cut short.
    char line[330];
    for (const auto& row : cells) {
        for (double v : row) {
            // Four decimals: a reload gives back what the calculation truncates, not a rounding.
            const int n = std::snprintf(line, sizeof line, "%10.4f\r\n", v);
            out.append(line, n > 0 ? std::min<int>(n, sizeof line - 1) : 0);
        }
    }
    return out;
}

FileParse ParseTableFile(const QByteArray& text, CalibCells& cells) {
    CalibCells read{};
    int count = 0;
    int lineNo = 0;
    for (const QByteArray& raw : text.split('\n')) {
        ++lineNo;
        if (count == kTableWords)
            break;
        const QByteArray t = raw.trimmed();
        if (t.isEmpty())
            continue;
        bool ok = false;
        const double v = t.toDouble(&ok);
        if (!ok || !std::isfinite(v))
            return {FileFault::NotANumber, lineNo};
        read[static_cast<std::size_t>(count / 2)][static_cast<std::size_t>(count % 2)] = v;
        ++count;
    }
    if (count < kTableWords)
        return {FileFault::TooFew, lineNo};
    cells = read;
    return {};
}

} // namespace kavex::calib
