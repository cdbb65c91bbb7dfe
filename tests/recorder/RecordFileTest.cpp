// The record file: line format, record time and how a line reaches the file.
#include "recorder/RecordFile.h"
#include "measure/Measure.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <string>

using kavex::measure::MeasurementRecord;
using namespace kavex::recorder;

namespace {

// std::tm counts years from 1900 and months from 0, so at(2024, 1, 31, ...) stores tm_year 124 and
// tm_mon 0. Weekday, day of the year and daylight flag stay zero.
std::tm at(int year, int month, int day, int h, int m, int s) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = h;
    t.tm_min = m;
    t.tm_sec = s;
    return t;
}

std::string line(const MeasurementRecord& r, const std::tm& when) {
    char buf[kLineMax];
    const int n = FormatDataLine(buf, kLineMax, when, r);
    return n < 0 ? std::string("<none>") : std::string(buf, static_cast<std::size_t>(n));
}

TEST(RecordLine, HoldsDateTimeAndElevenFieldsSeparatedByTabs) {
    MeasurementRecord r;
    r.ChRef = 1234;
    r.ChDir = 567;
    r.ChDif = 89;
    r.Norm = 1000;
    r.Int = 2345;
    // Dividing by 10.0 keeps the tenths; 973 / 10 would be an integer division and give 97.
    r.Gf = 973 / 10.0;
    r.Pp = 12 / 10.0;
    r.VNo = 3;
    r.Temp = 25;
    EXPECT_EQ(line(r, at(2024, 1, 31, 14, 5, 9)),
              "01-31-2024\t14:05:09\t1234\t567\t89\t1000\t2345\t97.300000\t1.200000\t3\t25\r\n");
}

TEST(RecordLine, DoublesHaveSixDecimalsAndIntegersNoPadding) {
    // The word goes into all seven integer fields, and expected holds the text after the date and
    // its tab. 65535 has to come out unsigned; as a signed 16-bit value it would print as -1.
    struct Case {
        double gf, pp;
        std::uint16_t word;
        const char* expected;
    } cases[] = {
        {97.3, 0.0, 0, "00:00:00\t0\t0\t0\t0\t0\t97.300000\t0.000000\t0\t0\r\n"},
        {100.0, 6553.5, 65535,
         "00:00:00\t65535\t65535\t65535\t65535\t65535\t100.000000\t6553.500000\t65535\t65535\r\n"},
        {0.0, 0.1, 7, "00:00:00\t7\t7\t7\t7\t7\t0.000000\t0.100000\t7\t7\r\n"},
        {-1.5, 0.0, 0, "00:00:00\t0\t0\t0\t0\t0\t-1.500000\t0.000000\t0\t0\r\n"},
    };
    for (const Case& c : cases) {
        MeasurementRecord r;
        r.ChRef = r.ChDir = r.ChDif = r.Norm = r.Int = r.VNo = r.Temp = c.word;
        r.Gf = c.gf;
        r.Pp = c.pp;
        const std::string l = line(r, at(2026, 12, 5, 0, 0, 0));
        EXPECT_EQ(l.substr(0, 11), "12-05-2026\t");
        EXPECT_EQ(l.substr(11), c.expected) << c.gf;
    }
}

TEST(RecordLine, HeaderEndsWithATabBeforeTheLineEndDataLinesDoNot) {
    const std::string header = kHeaderLine;
    EXPECT_EQ(header, "DATE\tTIME\tCH_REF\tCH_DIR\tCH_DIF\tNORM\tINT\tGF\tPP\tVECTOR\tTEMP\t\r\n");
    const std::string data = line(MeasurementRecord{}, at(2024, 1, 1, 0, 0, 0));
    ASSERT_GE(data.size(), 3u);
    EXPECT_EQ(data.substr(data.size() - 2), "\r\n");
    // Index size - 3 is the last character before the line end. The header has a tab after each of
    // its eleven names, so eleven tabs there against ten here.
    EXPECT_NE(data[data.size() - 3], '\t');
    // Eleven fields, ten tabs.
    EXPECT_EQ(std::count(data.begin(), data.end(), '\t'), 10);
}

TEST(RecordLine, ALineThatDoesNotFitIsNotMadeAtAll) {
    MeasurementRecord r;
    r.Gf = 1e300; // far beyond any gloss factor: the text would not fit the line
    char buf[kLineMax];
    EXPECT_EQ(FormatDataLine(buf, kLineMax, at(2024, 1, 1, 0, 0, 0), r), -1);
    char tiny[8];
    // Eight bytes do not even hold the ten-character date, so the limit has to come from the size
    // argument and not from kLineMax.
    EXPECT_EQ(FormatDataLine(tiny, sizeof tiny, at(2024, 1, 1, 0, 0, 0), MeasurementRecord{}), -1);
}

TEST(RecordTime, SplitsIntoDaysHoursMinutesSeconds) {
    // 61 s x 1500 is 91500 s: one day of 86400 s leaves 5100 s, which is 1 h 25 min. An interval
    // of 0 gives zero in all four parts.
    struct Case {
        std::uint16_t interval, values;
        std::uint32_t d, h, m, s;
    } cases[] = {
        {61, 1500, 1, 1, 25, 0},
        {60, 1500, 1, 1, 0, 0},
        {1, 59, 0, 0, 0, 59},
        {0, 1000, 0, 0, 0, 0},
        {3600, 24, 1, 0, 0, 0},
        // 4 294 836 225 s: beyond a signed 32-bit product.
        {65535, 65535, 49708, 18, 3, 45},
    };
    for (const Case& c : cases) {
        const RecordTime t = ComputeRecordTime(c.interval, c.values);
        EXPECT_EQ(t.days, c.d) << c.interval << " x " << c.values;
        EXPECT_EQ(t.hours, c.h) << c.interval << " x " << c.values;
        EXPECT_EQ(t.minutes, c.m) << c.interval << " x " << c.values;
        EXPECT_EQ(t.seconds, c.s) << c.interval << " x " << c.values;
    }
}

class FileWrite : public ::testing::Test {
protected:
    QByteArray path(const char* name) const { return QFile::encodeName(dir.filePath(name)); }
    // An unreadable file gives "<missing>", so it cannot be confused with an empty one.
    static QByteArray content(const QByteArray& p) {
        QFile f(QFile::decodeName(p));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    QTemporaryDir dir;
};

TEST_F(FileWrite, AppendsAndReplaces) {
    const QByteArray p = path("rec.dat");
    EXPECT_TRUE(WriteToFile(p.constData(), "A\r\n", 3, false)); // created
    EXPECT_TRUE(WriteToFile(p.constData(), "B\r\n", 3, false));
    EXPECT_EQ(content(p), "A\r\nB\r\n");
    // The last argument chooses between replacing (true) and appending (false). The length is the
    // byte count: H, tab, CR and LF make 4.
    EXPECT_TRUE(WriteToFile(p.constData(), "H\t\r\n", 4, true));
    EXPECT_EQ(content(p), "H\t\r\n");
}

TEST_F(FileWrite, FailsWhereTheLineCannotGo) {
    const QByteArray missingDir = path("no/such/dir/rec.dat");
    const QByteArray aDirectory = QFile::encodeName(dir.path());
    // /dev/full can be opened and refuses only the data, so a successful open is not enough to
    // report true. The default QByteArray yields an empty path, not a null pointer.
    for (const QByteArray& p : {missingDir, aDirectory, QByteArray("/dev/full"), QByteArray()}) {
        EXPECT_FALSE(WriteToFile(p.constData(), "A\r\n", 3, false)) << p.constData();
        EXPECT_FALSE(WriteToFile(p.constData(), "A\r\n", 3, true)) << p.constData();
    }
    EXPECT_FALSE(QFile::exists(QFile::decodeName(missingDir)));
}

} // namespace
