// The calculation of the calibration curve, the table checks, the words of the sensor transfers,
// the table file and the factory password setting.
#include "calib/Curve.h"
#include "calib/FactoryPassword.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <limits>

#include <memory>

using namespace kavex::calib;

namespace {

// Rows count from 1, as in the faults CheckTable reports, and are laid over the reset table, so a
// row not named keeps its reset cells. A row must lie in 1 to 50: 0 would wrap to a huge index in
// the cast.
CalibCells table(std::initializer_list<std::pair<int, std::array<double, 2>>> rows) {
    CalibCells c = ResetCells();
    for (const auto& [row, values] : rows)
        c[static_cast<std::size_t>(row - 1)] = values;
    return c;
}

struct Built {
    std::unique_ptr<CurveWork> work = std::make_unique<CurveWork>();
    std::unique_ptr<Curve> curve = std::make_unique<Curve>();
};

Built build(const CalibCells& cells) {
    Built b;
    // 48879 lies above the 20000 expected at the far end, so an entry that BuildCurve leaves alone
    // cannot pass for a computed one.
    b.curve->fill(0xBEEF);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros need a function that returns void.
    EXPECT_TRUE(CheckTable(cells).ok());
    BuildCurve(cells, *b.work, *b.curve);
    return b;
}

} // namespace

TEST(Curve, ResetTableIsTheIdentity) {
    Built b = build(ResetCells());
    for (int i = 0; i < kCurvePoints; ++i)
        ASSERT_EQ((*b.curve)[static_cast<std::size_t>(i)], i) << "entry " << i;
}

TEST(Curve, PolylineThroughAPointTruncatesEveryEntry) {
    // Entries are indexed and valued in tenths, so row 2 puts entry 1000 at 1100. Below it the
    // slope is 1.1 (999 gives 1098.9); above it the line runs on to 20000 -> 20000 with a slope of
    // 18900/19000, so 1001 gives 1100.99. Both lose their fraction; rounding would give 1099 and
    // 1101.
    Built b = build(table({{2, {100.0, 110.0}}}));
    const Curve& c = *b.curve;
    EXPECT_EQ(c[0], 0);
    EXPECT_EQ(c[500], 550);
    EXPECT_EQ(c[999], 1098); // 1098.9
    EXPECT_EQ(c[1000], 1100);
    EXPECT_EQ(c[1001], 1100); // 1100.99...
    EXPECT_EQ(c[20000], 20000);
}

TEST(Curve, RowsAreTakenInOrderOfTheirRawValueAndALaterDuplicateWins) {
    // Row 3 lies below row 2 in raw value; row 4 repeats row 2's raw value with another target.
    Built b = build(table({{2, {100.0, 300.0}}, {3, {50.0, 50.0}}, {4, {100.0, 200.0}}}));
    const Curve& c = *b.curve;
    // This entry lies on row 3's point, which must be sorted in between rows 1 and 2. Had row 2
    // won over row 4, entry 1000 would read 3000 and entry 750 would read 1750.
    EXPECT_EQ(c[500], 500);
    EXPECT_EQ(c[750], 1250); // halfway between 50 -> 50 and 100 -> 200
    EXPECT_EQ(c[1000], 2000);
}

TEST(Curve, TableChecksFindTheFirstFaultAndItsCell) {
    // Row and column count from 1; both are 0 when the table has no fault.
    struct Case {
        const char* what;
        CalibCells cells;
        TableFault fault;
        int row, column;
    };
    // Several tables break more than one rule and so pin the order of the checks. An unused cell
    // in row 50 is a corner fault, not a half-set row, and row 50 column 1 is reported ahead of
    // row 1 column 2. A half-set row names column 1 whichever half is missing. Only -1 stands for
    // unused, so -0.5 and -5.0 are range faults.
    const Case cases[] = {
        {"reset table", ResetCells(), TableFault::None, 0, 0},
        {"row 50 column 2 unused", table({{50, {2000.0, -1.0}}}), TableFault::Corner, 50, 2},
        {"corners in their order", table({{1, {0.0, -1.0}}, {50, {-1.0, 2000.0}}}),
         TableFault::Corner, 50, 1},
        {"half-set row 7", table({{7, {-1.0, 55.0}}}), TableFault::HalfSet, 7, 1},
        {"other half of row 9", table({{9, {80.0, -1.0}}}), TableFault::HalfSet, 9, 1},
        {"KAVEX above 2000", table({{5, {2000.1, 10.0}}}), TableFault::KavexRange, 5, 1},
        {"KAVEX negative", table({{5, {-0.5, 10.0}}}), TableFault::KavexRange, 5, 1},
        {"other system above 3276.7", table({{6, {10.0, 3276.8}}}), TableFault::OtherRange, 6, 2},
        {"other system below -1", table({{6, {-1.0, -5.0}}}), TableFault::OtherRange, 6, 2},
        {"other system at its limit", table({{6, {10.0, 3276.7}}}), TableFault::None, 0, 0},
        {"row 1 not at 0.0", table({{1, {0.5, 0.0}}}), TableFault::EndPoints, 1, 1},
        {"row 50 not at 2000.0", table({{50, {1999.9, 2000.0}}}), TableFault::EndPoints, 50, 1},
    };
    for (const Case& c : cases) {
        const TableCheck got = CheckTable(c.cells);
        EXPECT_EQ(got.fault, c.fault) << c.what;
        EXPECT_EQ(got.row, c.row) << c.what;
        EXPECT_EQ(got.column, c.column) << c.what;
    }
}

TEST(Curve, TableWithoutItsStartPointWritesNothing) {
    CalibCells cells = ResetCells();
    cells[0] = {0.5, 0.0};
    ASSERT_FALSE(CheckTable(cells).ok());
    // build() expects a table that passes CheckTable, so the curve is set up by hand here. The
    // refused table goes straight to BuildCurve, which has to detect the missing start point
    // itself and leave the fill value in place.
    Built b;
    b.curve->fill(7);
    BuildCurve(cells, *b.work, *b.curve);
    for (std::uint16_t v : *b.curve)
        ASSERT_EQ(v, 7);
}

TEST(Curve, StoreWordsSampleTheCurve) {
    // On the identity curve an entry equals its index, so each stored word shows which entry was
    // sampled.
    Built b = build(ResetCells());
    StoreWords s{};
    FillStoreWords(*b.curve, s);
    EXPECT_EQ(s[0], 0);
    EXPECT_EQ(s[1], 4);
    EXPECT_EQ(s[499], 1996);
    EXPECT_EQ(s[500], 2000);
    EXPECT_EQ(s[501], 2036);
    EXPECT_EQ(s[1000], 20000);
    // The words step by 4 up to entry 2000 and by 36 from there: word 499 is 1996, word 500 is
    // 2000, and word 1000 is 2000 + 36 * 500 = 20000.
    for (int p = 0; p < 500; ++p)
        ASSERT_EQ(s[static_cast<std::size_t>(p)], 4 * p);
    for (int q = 0; q <= 500; ++q)
        ASSERT_EQ(s[static_cast<std::size_t>(500 + q)], 2000 + 36 * q);
}

TEST(Curve, TableWordsOfTheResetTableAndBack) {
    TableWords w{};
    // Words hold tenths, two per row: row r column c is word 2 * (r - 1) + (c - 1). An unused -1.0
    // becomes -10, and row 50 fills words 98 and 99.
    CellsToTableWords(ResetCells(), w);
    EXPECT_EQ(w[0], 0);
    EXPECT_EQ(w[1], 0);
    for (int i = 2; i < 98; ++i)
        ASSERT_EQ(w[static_cast<std::size_t>(i)], -10) << i;
    EXPECT_EQ(w[98], 20000);
    EXPECT_EQ(w[99], 20000);
    // Starting from zeros rather than the reset table, the comparison holds only if rows 2 to 50
    // are really written.
    CalibCells back{};
    TableWordsToCells(w, back);
    EXPECT_EQ(back, ResetCells());
}

TEST(Curve, TableWordsTruncateTowardZero) {
    TableWords w{};
    // Times ten, the cells give 953.7, 32767.9 and -5.5. Rounding would give 954 and 32768, and
    // rounding down would turn the last into -6.
    CellsToTableWords(table({{2, {95.37, 3276.79}}, {3, {-0.55, 1e300}}}), w);
    EXPECT_EQ(w[2], 953);
    EXPECT_EQ(w[3], 32767);
    EXPECT_EQ(w[4], -5);
}

TEST(TableFile, SavedTableLoadsBack) {
    const CalibCells saved = table({{2, {95.3, 101.25}}, {3, {1234.5, 3276.7}}});
    const QByteArray text = FormatTableFile(saved);
    // Splitting at the line feed leaves the carriage return on each piece, so the comparisons
    // below also check the line end.
    const QList<QByteArray> lines = text.split('\n');
    EXPECT_EQ(lines.size(), 101); // 100 lines and the empty rest after the last line end
    EXPECT_EQ(lines[0], QByteArray("    0.0000\r"));
    // Lines run row by row, column 1 first, so index 3 is row 2 column 2. The number is padded to
    // ten characters.
    EXPECT_EQ(lines[3], QByteArray("  101.2500\r"));
    CalibCells loaded = ResetCells();
    ASSERT_EQ(ParseTableFile(text, loaded).fault, FileFault::None);
    EXPECT_EQ(loaded, saved);
}

TEST(TableFile, NumbersOfAnySizeSaveOnALineOfTheirOwn) {
    // A loaded file may hold numbers far outside the table's ranges; a save writes them so that
    // the file loads back, and does not run one line into the next.
    const CalibCells saved = table({{2, {-1.4444444444444444e69, 5.0}},
                                    {3, {std::numeric_limits<double>::max(), 7.0}},
                                    {4, {-std::numeric_limits<double>::max(), 1e20}}});
    // Restoring the largest double exactly takes 17 significant digits, more than the
    // ten-character field of ordinary values can hold.
    const QByteArray text = FormatTableFile(saved);
    EXPECT_EQ(text.count('\n'), 100);
    CalibCells loaded = ResetCells();
    ASSERT_EQ(ParseTableFile(text, loaded).fault, FileFault::None);
    EXPECT_EQ(loaded, saved);
}

TEST(TableFile, ReadsOneDecimalPerLineWithEitherLineEnd) {
    QByteArray text;
    for (int i = 0; i < 100; ++i)
        text += QByteArray::number(i / 10.0, 'f', 1) + (i % 2 ? "\n" : "\r\n");
    CalibCells cells{};
    ASSERT_EQ(ParseTableFile(text, cells).fault, FileFault::None);
    EXPECT_DOUBLE_EQ(cells[49][1], 9.9);
    EXPECT_DOUBLE_EQ(cells[5][0], 1.0);
}

TEST(TableFile, ShortOrForeignFilesChangeNothing) {
    // The starting table differs both from the reset table and from the 1.0 in the files, so
    // resetting it or filling it while reading would show.
    const CalibCells before = table({{2, {1.0, 2.0}}});
    QByteArray shortFile;
    for (int i = 0; i < 99; ++i)
        shortFile += "1.0\r\n";
    QByteArray foreign = shortFile;
    foreign.insert(10, "abc\r\n");
    QByteArray notFinite = shortFile + "nan\r\n";
    struct Case {
        QByteArray text;
        FileFault fault;
        int line;
    } cases[] = {{shortFile, FileFault::TooFew, 100},
                 {QByteArray(), FileFault::TooFew, 1},
                 {foreign, FileFault::NotANumber, 3},
                 {notFinite, FileFault::NotANumber, 100}};
    for (const Case& c : cases) {
        CalibCells cells = before;
        const FileParse p = ParseTableFile(c.text, cells);
        EXPECT_EQ(p.fault, c.fault);
        // For a file that is too short, this is the first line missing: 100 after 99 lines, 1 for
        // an empty file.
        EXPECT_EQ(p.line, c.line);
        EXPECT_EQ(cells, before);
    }
}

TEST(FactoryPasswordSetting, OnlyTheExactPasswordMatches) {
    QTemporaryDir dir;
    const QString path = dir.filePath(FactoryPassword::kFileName);
    QString error;
    ASSERT_TRUE(FactoryPassword::write(path, "quartz", FactoryPassword::kMinIterations, &error))
        << error.toStdString();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains("quartz")); // never stored in clear

    FactoryPassword pw;
    ASSERT_TRUE(pw.load(path));
    EXPECT_TRUE(pw.matches("quartz"));
    EXPECT_FALSE(pw.matches("Quartz"));
    EXPECT_FALSE(pw.matches("quartz "));
    EXPECT_FALSE(pw.matches(""));
}

TEST(FactoryPasswordSetting, SaltedSoEqualPasswordsGiveDifferentRecords) {
    // Password and iteration count are the same in both calls, so the difference has to come from
    // makeRecord itself.
    EXPECT_NE(FactoryPassword::makeRecord("quartz", FactoryPassword::kMinIterations),
              FactoryPassword::makeRecord("quartz", FactoryPassword::kMinIterations));
}

TEST(FactoryPasswordSetting, MissingOrDamagedSettingKeepsTheAreaClosed) {
    QTemporaryDir dir;
    const QString path = dir.filePath(FactoryPassword::kFileName);
    FactoryPassword pw;
    // Nothing has been written to the new directory yet, so this is the case of a missing file.
    EXPECT_FALSE(pw.load(path));
    EXPECT_FALSE(pw.matches("quartz"));
    const QByteArray good = FactoryPassword::makeRecord("quartz", FactoryPassword::kMinIterations);
    // A record is four fields separated by spaces: scheme, iterations, a hex field and the key.
    // Reusing the good fields below keeps the rest of each damaged record well formed.
    const QList<QByteArray> f = good.split(' ');
    const QByteArray damaged[] = {
        "quartz\n",                                                 // a password in clear
        "pbkdf2-sha256 10 " + f[2] + ' ' + f[3] + '\n',             // too few iterations
        "pbkdf2-sha256 10000 " + f[2] + ' ' + f[3].left(20) + '\n', // short key
        "md5 10000 " + f[2] + ' ' + f[3] + '\n',                    // unknown scheme
        "pbkdf2-sha256 10000 zz" + f[2].mid(2) + ' ' + f[3] + '\n', // not hex
    };
    for (const QByteArray& text : damaged) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
        // Closing flushes QFile's buffer; without it load() could see an empty file and fail for
        // the wrong reason.
        file.close();
        EXPECT_FALSE(pw.load(path)) << text.toStdString();
        EXPECT_FALSE(pw.isSet());
    }
    QString error;
    EXPECT_FALSE(FactoryPassword::write(path, "", FactoryPassword::kMinIterations, &error));
    EXPECT_FALSE(FactoryPassword::write(path, QByteArray(21, 'a'), 100000, &error));
}
