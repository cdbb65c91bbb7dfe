// The parameter set as words and as a file: conversions, the answers of the sensor, and what a
// parameter file may and may not hold.
#include "params/ParameterSet.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cmath>

using namespace kavex::params;

namespace {

constexpr int kEval = word::Evalmode;

// Builds an answer as the sensor sends it: reply code in word 0, command in word 1, payload from
// word 2 on, zeros after it. For command 3 the payload is the base words; for command 4 it is the
// row number and then four teach words.
Words answer(std::uint16_t command, std::initializer_list<std::uint16_t> payload,
             std::uint16_t reply = 0x00AA) {
    Words w{};
    w[0] = reply;
    w[1] = command;
    int i = 2;
    for (std::uint16_t v : payload)
        w[static_cast<std::size_t>(i++)] = v;
    return w;
}

QByteArray readAll(const QString& path) {
    // A file that cannot be opened gives the same empty array as an empty file.
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The file is flushed and closed when f goes out of scope, so the bytes can be read as soon as
// this returns.
void writeAll(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

} // namespace

TEST(ToWord, CutsTowardZeroAndKeepsTheLow16Bits) {
    struct Case {
        double x;
        std::uint16_t word;
    };
    // The fraction goes first, toward zero, then the low 16 bits stay: -2.5 becomes -2 and so
    // 65534, -0.9 becomes 0, 65636 becomes 100. Values beyond 32 bits, NaN and 1e300 need a
    // defined result too, since a plain C++ cast of a double that does not fit the integer type is
    // undefined.
    const Case cases[] = {
        {12.9, 12},        {953.7, 953},      {65535.0, 65535}, {65536.0 + 100.0, 100},
        {-1.0, 65535},     {-0.9, 0},         {-2.5, 65534},    {4294967296.0 + 7.0, 7},
        {2147483648.0, 0}, {std::nan(""), 0}, {0.0, 0},         {1e300, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ToWord(c.x), c.word) << c.x;
}

TEST(ParametersToWords, ScalesTheTeachTableByTheEvaluationMode) {
    struct Case {
        std::uint16_t evalmode;
        double value;
        std::uint16_t word;
    };
    // In GF the value is multiplied by ten before it is cut, so 95.37 becomes 953.7 and then 953,
    // without rounding. In NORM/INT it is cut as it is: the same 95.3 gives only 95.
    const Case cases[] = {
        {1, 95.37, 953},   {1, 95.3, 953},   {1, 6553.5, 65535}, {0, 12.9, 12},
        {0, 65636.0, 100}, {0, -1.0, 65535}, {0, 95.3, 95}, // a GF table sent as NORM/INT
    };
    for (const Case& c : cases) {
        SensorParameters p;
        p.baseWords[kEval] = c.evalmode;
        p.teachValues[30][3] = c.value;
        Words w{};
        ParametersToWords(p, w);
        // Row 30, column 3 is the last cell: 16 + 4 * 30 + 3 = 139.
        EXPECT_EQ(w[139], c.word) << c.value << " in mode " << c.evalmode;
    }
}

TEST(ParametersToWords, PutsBaseWordsFirstAndRowsInOrder) {
    SensorParameters p;
    for (int i = 0; i < kBaseWords; ++i)
        p.baseWords[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(1000 + i);
    // The loop has put 1003 here, which is no known mode and would leave the teach words
    // unwritten. Mode 0 writes them unscaled, so cell (7, 2) arrives as 72.
    p.baseWords[kEval] = 0;
    for (int r = 0; r < kVectors; ++r)
        for (int c = 0; c < kColumns; ++c)
            p.teachValues[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] = 10 * r + c;
    Words w{};
    ParametersToWords(p, w);
    EXPECT_EQ(w[0], 1000);
    EXPECT_EQ(w[15], 1015);
    EXPECT_EQ(w[16], 0);
    EXPECT_EQ(w[16 + 4 * 7 + 2], 72);
    EXPECT_EQ(w[139], 303);
}

TEST(ParametersToWords, AnotherEvaluationModeLeavesTheTeachWords) {
    SensorParameters p;
    p.baseWords[kEval] = 2;
    p.baseWords[0] = 7;
    p.teachValues[0][0] = 5.0;
    Words w{};
    // Filled with a mark first, so that teach words left alone can be told from teach words set to
    // zero. A caller using an unknown mode keeps whatever the array held before, while the base
    // words are still written.
    w.fill(4242);
    ParametersToWords(p, w);
    EXPECT_EQ(w[0], 7);
    EXPECT_EQ(w[3], 2);
    for (int i = kBaseWords; i < kParameterWords; ++i)
        ASSERT_EQ(w[static_cast<std::size_t>(i)], 4242) << i;
}

TEST(AnswerToParameters, TakesBaseWordsAndCutsMaxVec) {
    SensorParameters p;
    // The seventh payload word is MAXVEC. 40 is more than the table's 31 rows, so it is cut to 31;
    // the neighbouring words are taken unchanged.
    AnswerToParameters(p,
                       answer(3, {500, 0, 16, 1, 10, 50, 40, 1, 0, 0, 0, 1000, 0, 1000, 10, 90}));
    EXPECT_EQ(p.baseWords[word::Power], 500);
    EXPECT_EQ(p.baseWords[word::MaxVec], 31);
    EXPECT_EQ(p.baseWords[word::ProfileEnd], 90);
}

TEST(AnswerToParameters, TakesARowInTheScalingOfTheRecordsEvaluationMode) {
    SensorParameters p;
    // A row answer does not carry its mode. The record's EVALMODE decides the scaling, so the base
    // words must be taken before the rows, or 953 would be stored as 953.0 where 95.3 is meant.
    p.baseWords[kEval] = 1;
    AnswerToParameters(p, answer(4, {5, 953, 50, 30, 7}));
    EXPECT_DOUBLE_EQ(p.teachValues[5][0], 95.3);
    EXPECT_DOUBLE_EQ(p.teachValues[5][3], 0.7);
    p.baseWords[kEval] = 0;
    AnswerToParameters(p, answer(4, {6, 953, 50, 30, 7}));
    EXPECT_DOUBLE_EQ(p.teachValues[6][0], 953.0);
    p.baseWords[kEval] = 3;
    AnswerToParameters(p, answer(4, {6, 1, 1, 1, 1}));
    EXPECT_DOUBLE_EQ(p.teachValues[6][0], 953.0) << "another mode keeps the row";
}

TEST(AnswerToParameters, IgnoresWhatIsNoAnswerOfOurs) {
    // Rows run from 0 to 30, so 31 is the first one outside the table, and 65535 is the largest
    // row number a word can hold. Each of these answers must leave the whole record as it was,
    // without an error.
    const Words ignored[] = {
        answer(3, {1, 2, 3}, 0x00AB), // wrong reply code
        answer(5, {1, 2, 3}),         // another command
        answer(4, {31, 1, 2, 3, 4}),  // no such row
        answer(4, {65535, 1, 2, 3, 4}),
    };
    for (const Words& w : ignored) {
        SensorParameters p;
        p.baseWords.fill(9);
        for (auto& row : p.teachValues)
            row.fill(1.5);
        // A full copy, because the check covers every base word and every teach value and not only
        // the ones an answer would have touched.
        const SensorParameters before = p;
        AnswerToParameters(p, w);
        EXPECT_EQ(p.baseWords, before.baseWords);
        EXPECT_EQ(p.teachValues, before.teachValues);
    }
}

TEST(FileWordsToParameters, TakesAllWordsWithTheFilesEvaluationMode) {
    Words w{};
    w[kEval] = 1;
    w[word::MaxVec] = 40;
    w[16] = 973;
    w[139] = 30;
    SensorParameters p;
    // The file brings its own EVALMODE, and the teach words are scaled by that one: 973 becomes
    // 97.3 in mode 1. MAXVEC is cut to 31 here as well.
    FileWordsToParameters(p, w);
    EXPECT_EQ(p.baseWords[word::MaxVec], 31);
    EXPECT_DOUBLE_EQ(p.teachValues[0][0], 97.3);
    EXPECT_DOUBLE_EQ(p.teachValues[30][3], 3.0);

    // The same record is used again, so the 97.3 below is left over from the first call: an
    // unknown mode replaces the base words and skips the teach words.
    w[kEval] = 2;
    w[0] = 77;
    FileWordsToParameters(p, w);
    EXPECT_EQ(p.baseWords[0], 77);
    EXPECT_DOUBLE_EQ(p.teachValues[0][0], 97.3) << "the teach values stay";
}

TEST(Tenths, EveryWordComesBackFromItsValue) {
    // A received GF row sent back unchanged gives the same words.
    for (int w = 0; w <= 65535; ++w)
        ASSERT_EQ(ToWord((w / 10.0) * 10.0), w);
}

// ---- the parameter file --------------------------------------------------------------------

struct ParameterFile : ::testing::Test {
    // Each test has its own folder, removed with the fixture, so no test sees another's file.
    QTemporaryDir dir;
    QString path() const { return dir.filePath(QStringLiteral("Parameter.ini")); }
    static Words sample() {
        Words w{};
        for (int i = 0; i < kParameterWords; ++i)
            w[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(i * 467 % 65536);
        // The products reach 139 * 467 = 64913 at most, so the top of the range is set by hand.
        // With 0 in the first word the sample covers both ends.
        w[139] = 65535;
        return w;
    }
    // 140 numbers, one a line.
    static QByteArray lines(const char* end = "\n", int count = kParameterWords) {
        QByteArray b;
        for (int i = 0; i < count; ++i)
            b += QByteArray::number(i) + end;
        return b;
    }
};

TEST_F(ParameterFile, Holds140LinesOfWidthFive) {
    ASSERT_EQ(WriteParameterFile(path(), sample()).status, FileResult::Ok);
    const QByteArray bytes = readAll(path());
    const QList<QByteArray> rows = bytes.split('\n');
    // Splitting at the line feed leaves an empty piece after the last line, hence 141. It also
    // leaves the carriage return at the end of each row.
    ASSERT_EQ(rows.size(), kParameterWords + 1);
    EXPECT_TRUE(rows.last().isEmpty());
    EXPECT_EQ(rows[0], QByteArray("    0\r"));
    EXPECT_EQ(rows[1], QByteArray("  467\r"));
    EXPECT_EQ(rows[139], QByteArray("65535\r"));
    Words back{};
    ASSERT_EQ(ReadParameterFile(path(), back).status, FileResult::Ok);
    EXPECT_EQ(back, sample());
}

TEST_F(ParameterFile, SavingReplacesTheWholeFile) {
    writeAll(path(), QByteArray(5000, 'x'));
    ASSERT_EQ(WriteParameterFile(path(), sample()).status, FileResult::Ok);
    // Five characters and two for the line end make 7 bytes a line, 980 in all; a rest of the 5000
    // old bytes would show in the size.
    EXPECT_EQ(readAll(path()).size(), kParameterWords * 7);
}

TEST_F(ParameterFile, ACannotBeWrittenFileIsReported) {
    const QString missing = dir.filePath(QStringLiteral("no/such/folder/Parameter.ini"));
    const FileResult r = WriteParameterFile(missing, sample());
    EXPECT_EQ(r.status, FileResult::CannotWrite);
    EXPECT_TRUE(r.describe(missing).contains(missing));
    // The missing folders are not created on the way, and no file is left behind.
    EXPECT_FALSE(QFile::exists(missing));
    // A folder where the file should be is not replaced.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("Parameter.ini")));
    EXPECT_EQ(WriteParameterFile(path(), sample()).status, FileResult::CannotWrite);
}

TEST_F(ParameterFile, ReaderTakesBlanksAndEitherLineEnd) {
    // Blanks before the number, and blanks and a tab after it, do not count.
    QByteArray padded;
    for (int i = 0; i < kParameterWords; ++i)
        padded += "  " + QByteArray::number(i) + " \t \r\n";
    for (const QByteArray& bytes : {lines("\n"), lines("\r\n"), padded}) {
        writeAll(path(), bytes);
        Words w{};
        ASSERT_EQ(ReadParameterFile(path(), w).status, FileResult::Ok) << bytes.left(20).data();
        EXPECT_EQ(w[0], 0);
        EXPECT_EQ(w[139], 139);
    }
    // The last line needs no line end, and blank lines carry nothing.
    QByteArray noEnd = lines("\n");
    noEnd.chop(1);
    // Adds one blank line at the top and one before the 5. If blank lines counted as entries, w[5]
    // would not be 5 and the file would seem too long.
    writeAll(path(), "\n" + noEnd.replace("\n5\n", "\n\n5\n"));
    Words w{};
    EXPECT_EQ(ReadParameterFile(path(), w).status, FileResult::Ok);
    EXPECT_EQ(w[5], 5);
    EXPECT_EQ(w[139], 139);
}

TEST_F(ParameterFile, DamagedFilesChangeNothingAndSayWhy) {
    struct Case {
        const char* what;
        QByteArray bytes;
        FileResult::Status status;
        int line;
    };
    QByteArray large = lines();
    large.replace("\n17\n", "\n65536\n");
    QByteArray letters = lines();
    letters.replace("\n17\n", "\n1a\n");
    QByteArray negative = lines();
    negative.replace("\n17\n", "\n-1\n");
    QByteArray two = lines();
    two.replace("\n17\n", "\n17 18\n");
    QByteArray huge = lines();
    // Twenty digits are more than 64 bits hold, and the file must still be reported as too large a
    // number, not as text.
    huge.replace("\n17\n", "\n99999999999999999999\n");
    QByteArray longLine = lines();
    // Beyond a certain length a line is refused as no number at all, even though it consists of
    // digits only.
    longLine.replace("\n17\n", "\n" + QByteArray(300, '1') + "\n");
    const Case cases[] = {
        {"empty", QByteArray(), FileResult::TooFew, 0},
        {"139 numbers", lines("\n", 139), FileResult::TooFew, 139},
        {"141 numbers", lines("\n", 141), FileResult::TooMany, 141},
        {"above 65535", large, FileResult::TooLarge, 18},
        {"far above 65535", huge, FileResult::TooLarge, 18},
        {"letters", letters, FileResult::NotANumber, 18},
        {"negative", negative, FileResult::NotANumber, 18},
        {"two numbers on a line", two, FileResult::NotANumber, 18},
        {"a very long line", longLine, FileResult::NotANumber, 18},
    };
    for (const Case& c : cases) {
        writeAll(path(), c.bytes);
        Words w;
        // The files with numbers start with 0, so a 7 left in w[0] proves that the words are
        // handed over only after the whole file has passed.
        w.fill(7);
        const FileResult r = ReadParameterFile(path(), w);
        EXPECT_EQ(r.status, c.status) << c.what;
        // For a file with too few numbers there is no line at fault, so only the status is
        // compared.
        if (c.status != FileResult::TooFew) {
            EXPECT_EQ(r.line, c.line) << c.what;
        }
        EXPECT_EQ(w[0], 7) << c.what;
        const QString text = r.describe(path());
        EXPECT_TRUE(text.contains(path())) << c.what;
        EXPECT_TRUE(text.contains(QStringLiteral("Nothing was loaded"))) << c.what;
    }
    Words w{};
    // A file that is not there has its own status, apart from an empty one, which opens and counts
    // as too few.
    EXPECT_EQ(ReadParameterFile(dir.filePath("missing.ini"), w).status, FileResult::CannotOpen);
}
