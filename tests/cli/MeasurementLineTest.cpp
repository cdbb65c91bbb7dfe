// A measurement as a line of tsv, csv or jsonl, from the record file's own data line.
#include "cli/MeasurementLine.h"

#include "measure/Measure.h"
#include "recorder/RecordFile.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <string>

using namespace kavex;
using cli::LineFormat;

namespace {

// The record file's line for the example measurement: 31 January 2024, 14:05:09.
std::string recordLine(double gf = 97.3, double pp = 1.2) {
    std::tm when{};
    // std::tm counts years from 1900 and months from 0, so 124 and 0 stand for January 2024.
    when.tm_year = 2024 - 1900;
    when.tm_mon = 0;
    when.tm_mday = 31;
    when.tm_hour = 14;
    when.tm_min = 5;
    when.tm_sec = 9;
    measure::MeasurementRecord r;
    r.ChRef = 1234;
    r.ChDir = 567;
    r.ChDif = 89;
    r.Norm = 1000;
    r.Int = 2345;
    r.Gf = gf;
    r.Pp = pp;
    r.VNo = 3;
    r.Temp = 25;
    char buf[recorder::kLineMax];
    const int n = recorder::FormatDataLine(buf, sizeof buf, when, r);
    // ASSERT_GT would need a function returning void. EXPECT_GT lets the function go on, so the
    // return below has to cope with a failed n itself and then gives an empty string.
    EXPECT_GT(n, 0);
    return std::string(buf, static_cast<std::size_t>(n > 0 ? n : 0));
}

// Turns a refusal into a text that no formatted line equals, so tests can compare results and
// refusals alike as strings. The result is taken by its length, not up to a NUL.
std::string format(LineFormat f, const std::string& line) {
    char out[cli::kFormattedLineMax];
    const int n =
        cli::FormatMeasurementLine(f, line.data(), static_cast<int>(line.size()), out, sizeof out);
    return n < 0 ? std::string("<refused>") : std::string(out, static_cast<std::size_t>(n));
}

// Only a negative result counts as refused; 0 is a valid, empty header, as jsonl has.
std::string header(LineFormat f) {
    char out[cli::kFormattedLineMax];
    const int n = cli::FormatHeader(f, out, sizeof out);
    return n < 0 ? std::string("<refused>") : std::string(out, static_cast<std::size_t>(n));
}

} // namespace

TEST(MeasurementLine, TsvIsTheRecordFilesOwnHeaderAndLine) {
    const std::string line = recordLine();
    // Spelled out in full to pin the input the other tests build on: month before day, six
    // decimals for GF and PP, CR LF at the end.
    EXPECT_EQ(line, "01-31-2024\t14:05:09\t1234\t567\t89\t1000\t2345\t97.300000\t1.200000\t3\t25"
                    "\r\n");
    EXPECT_EQ(format(LineFormat::Tsv, line), line);
    EXPECT_EQ(header(LineFormat::Tsv), recorder::kHeaderLine);
    // Without its line end the line gets the record file's CR LF.
    EXPECT_EQ(format(LineFormat::Tsv, line.substr(0, line.size() - 2)), line);
}

TEST(MeasurementLine, CsvHasTheRecordFilesColumnNamesAndFields) {
    EXPECT_EQ(header(LineFormat::Csv), "DATE,TIME,CH_REF,CH_DIR,CH_DIF,NORM,INT,GF,PP,VECTOR,TEMP"
                                       "\r\n");
    EXPECT_EQ(format(LineFormat::Csv, recordLine(100.0, 0.0)),
              "01-31-2024,14:05:09,1234,567,89,1000,2345,100.000000,0.000000,3,25\r\n");
    // A field holding a comma or a quote is quoted, its quotes doubled.
    EXPECT_EQ(format(LineFormat::Csv, "a,b\t\"q\"\t1\t2\t3\t4\t5\t6\t7\t8\t9"),
              "\"a,b\",\"\"\"q\"\"\",1,2,3,4,5,6,7,8,9\r\n");
}

TEST(MeasurementLine, JsonlIsOneObjectALineKeyedByTheColumnNames) {
    // Every jsonl object carries its own keys, so there is no header to write.
    EXPECT_EQ(header(LineFormat::Jsonl), "");
    const std::string line = format(LineFormat::Jsonl, recordLine(97.3, 1.2));
    // Date and time become strings, while numbers keep the digits of the record line: 97.300000,
    // not 97.3. The line ends in LF alone, unlike tsv and csv.
    EXPECT_EQ(line, "{\"DATE\":\"01-31-2024\",\"TIME\":\"14:05:09\",\"CH_REF\":1234,"
                    "\"CH_DIR\":567,\"CH_DIF\":89,\"NORM\":1000,\"INT\":2345,\"GF\":97.300000,"
                    "\"PP\":1.200000,\"VECTOR\":3,\"TEMP\":25}\n");
    QJsonParseError error{};
    // Qt's parser serves as an independent judge, since matching the expected text alone would not
    // prove it valid JSON.
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError);
    const QJsonObject o = doc.object();
    EXPECT_EQ(o.size(), 11);
    EXPECT_EQ(o.value("DATE").toString(), QStringLiteral("01-31-2024"));
    EXPECT_DOUBLE_EQ(o.value("PP").toDouble(), 1.2);
    EXPECT_EQ(o.value("VECTOR").toInt(), 3);
}

TEST(MeasurementLine, JsonlKeepsEveryLineValidJson) {
    // Values that are no JSON number stay texts, escaped.
    const std::string line =
        format(LineFormat::Jsonl, "d\"\\\tt\t01\t-\t1.\t.5\t1e5\t-0.5\tnan\tinf\t7");
    QJsonParseError error{};
    const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << line;
    EXPECT_EQ(o.value("DATE").toString(), QStringLiteral("d\"\\"));
    // JSON allows no leading zero, no lone minus and no point without digits on both sides.
    // toString() gives an empty string for a number, so these checks also prove the type.
    EXPECT_EQ(o.value("CH_REF").toString(), QStringLiteral("01"));
    EXPECT_EQ(o.value("CH_DIR").toString(), QStringLiteral("-"));
    EXPECT_EQ(o.value("CH_DIF").toString(), QStringLiteral("1."));
    EXPECT_EQ(o.value("NORM").toString(), QStringLiteral(".5"));
    EXPECT_DOUBLE_EQ(o.value("INT").toDouble(), 1e5);
    EXPECT_DOUBLE_EQ(o.value("GF").toDouble(), -0.5);
    EXPECT_EQ(o.value("PP").toString(), QStringLiteral("nan"));
    EXPECT_EQ(o.value("TEMP").toInt(), 7);
}

TEST(MeasurementLine, RefusesWhatIsNoRecordLine) {
    const std::string good = recordLine();
    // The first three cases have 0, 2 and 12 fields. All the others have the right 11, so only the
    // stray character can be the reason for refusal. The NUL case needs its explicit length of 23,
    // because a plain literal would end at the NUL.
    const std::string cases[] = {
        "",
        "01-31-2024\t14:05:09",                  // too few fields
        good.substr(0, good.size() - 2) + "\t9", // too many
        "a\tb\tc\td\te\tf\tg\th\ti\tj\tk\r",     // a lone CR
        "a\tb\tc\td\te\tf\tg\th\ti\tj\tk\r\n\r\n",
        "a\nb\tc\td\te\tf\tg\th\ti\tj\tk\tl",
        std::string("a\0b\tc\td\te\tf\tg\th\ti\tj\tk\tl", 23), // a NUL in a field
        "a\x1b[2J\tb\tc\td\te\tf\tg\th\ti\tj\tk",
    };
    // Tsv is included although it passes good lines through unchanged: it has to check them just
    // as the other formats do.
    for (LineFormat f : {LineFormat::Tsv, LineFormat::Csv, LineFormat::Jsonl})
        for (const std::string& c : cases)
            EXPECT_EQ(format(f, c), "<refused>") << static_cast<int>(f) << " " << c;
}

TEST(MeasurementLine, ALineThatDoesNotFitIsNotWrittenAtAll) {
    const std::string line = recordLine();
    for (LineFormat f : {LineFormat::Tsv, LineFormat::Csv, LineFormat::Jsonl}) {
        const int full = static_cast<int>(format(f, line).size());
        char out[cli::kFormattedLineMax];
        // Exactly the room it needs is enough; one byte less gives no line, and nothing is
        // written beyond the room given.
        EXPECT_EQ(
            cli::FormatMeasurementLine(f, line.data(), static_cast<int>(line.size()), out, full),
            full);
        // Marks the first byte outside the smaller room. The example line is 67 bytes in tsv, so
        // with a room of 66 the call must fail and out[66] must still hold the mark.
        out[full - 1] = '#';
        EXPECT_EQ(cli::FormatMeasurementLine(f, line.data(), static_cast<int>(line.size()), out,
                                             full - 1),
                  -1);
        EXPECT_EQ(out[full - 1], '#');
    }
    // Four bytes would hold just "DATE"; the header must be refused, not cut short.
    char tiny[4];
    EXPECT_EQ(cli::FormatHeader(LineFormat::Csv, tiny, sizeof tiny), -1);
}

TEST(MeasurementLine, FormatNamesAreTsvCsvJsonl) {
    LineFormat f = LineFormat::Tsv;
    EXPECT_TRUE(cli::ParseLineFormat(u"jsonl", f));
    EXPECT_EQ(f, LineFormat::Jsonl);
    EXPECT_TRUE(cli::ParseLineFormat(u"csv", f));
    EXPECT_EQ(f, LineFormat::Csv);
    EXPECT_TRUE(cli::ParseLineFormat(u"tsv", f));
    EXPECT_EQ(f, LineFormat::Tsv);
    // Names match exactly: capitals, a trailing blank or a mere beginning of a name are not
    // accepted.
    for (const char* bad : {"", "TSV", "json", "csv ", "xml"})
        EXPECT_FALSE(cli::ParseLineFormat(QString::fromLatin1(bad), f)) << bad;
    // A refused name leaves the variable as the last successful call set it.
    EXPECT_EQ(f, LineFormat::Tsv);
}
