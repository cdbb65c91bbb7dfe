// The JSON messages: the measurement's keys and digits as the record file has them, the time
// with its zone, escaping, and the retained status and parameter set.
#include "mqtt/Payload.h"
#include "mqtt/Settings.h"

#include "measure/Measure.h"
#include "params/ParameterNames.h"
#include "recorder/RecordFile.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

using namespace kavex;

namespace {

// Sets the zone for one test and puts the old one back.
class Zone {
public:
    // The old value is copied before setenv, which may invalidate the pointer from getenv. TZ
    // belongs to the whole process, and tzset makes the C library take up the change.
    explicit Zone(const char* tz) {
        const char* old = std::getenv("TZ");
        had_ = old != nullptr;
        if (had_)
            old_ = old;
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    // A variable that was not set is removed again, since an empty TZ does not mean the same as
    // none.
    ~Zone() {
        if (had_)
            ::setenv("TZ", old_.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    // Tells a TZ that was not set from one set to an empty text, which old_ alone could not.
    bool had_ = false;
    std::string old_;
};

// The record test below repeats these numbers in a MeasurementRecord; change both together.
mqtt::Values example() {
    mqtt::Values v;
    v.chRef = 1234;
    v.chDir = 567;
    v.chDif = 89;
    v.norm = 1000;
    v.intensity = 2345;
    v.gf = 97.3;
    v.pp = 1.2;
    v.vector = 255;
    v.temp = 25;
    return v;
}

// Takes the length from the formatter and so does not rely on a terminating zero. A parse error is
// recorded with EXPECT, as ASSERT cannot be used in a function that returns a value; the caller
// then goes on with an empty object.
QJsonObject parse(const char* buf, int n) {
    QJsonParseError e;
    const QJsonDocument d = QJsonDocument::fromJson(QByteArray(buf, n), &e);
    EXPECT_EQ(e.error, QJsonParseError::NoError) << std::string(buf, std::size_t(n));
    return d.object();
}

} // namespace

// The envelope is checked through the JSON parser, the measured values as raw text, because
// parsing would make 97.3 and 97.300000 equal and hide a difference in digits.
TEST(MqttMessages, MeasurementHasTheRecordFilesColumnsAndDigits) {
    Zone zone("UTC0");
    mqtt::MeasurementMessage m;
    m.station = "Line 3";
    m.status = "KAVEX V4.8 OK";
    m.source = mqtt::Source::Recorder;
    m.seq = 42;
    m.timeMs = 1700000000123; // 2023-11-14 22:13:20.123 UTC
    m.values = example();
    char buf[mqtt::kMeasurementMax];
    const int n = mqtt::FormatMeasurement(buf, sizeof buf, m);
    ASSERT_GT(n, 0);
    const QJsonObject o = parse(buf, n);
    EXPECT_EQ(o["station"].toString(), "Line 3");
    EXPECT_EQ(o["status"].toString(), "KAVEX V4.8 OK");
    EXPECT_EQ(o["source"].toString(), "recorder");
    EXPECT_EQ(o["time"].toString(), "2023-11-14T22:13:20.123+00:00");
    EXPECT_EQ(o["seq"].toInteger(), 42);

    // The record file's own line for the same values gives the columns and their digits.
    measure::MeasurementRecord r;
    r.ChRef = 1234;
    r.ChDir = 567;
    r.ChDif = 89;
    r.Norm = 1000;
    r.Int = 2345;
    r.Gf = 97.3;
    r.Pp = 1.2;
    r.VNo = 255;
    r.Temp = 25;
    std::tm when{};
    char line[recorder::kLineMax];
    const int len = recorder::FormatDataLine(line, sizeof line, when, r);
    ASSERT_GT(len, 0);
    // Trimming removes the line end, which would otherwise stick to the last name or field after
    // the split at the tabs.
    const QList<QByteArray> names = QByteArray(recorder::kHeaderLine).trimmed().split('\t');
    const QList<QByteArray> fields = QByteArray(line, len).trimmed().split('\t');
    ASSERT_EQ(names.size(), 11);
    ASSERT_EQ(fields.size(), 11);
    const std::string json(buf, std::size_t(n));
    // The comparison begins at the third column, so the zeroed `when` has no effect; the nine
    // columns from there are the measured values.
    for (int i = 2; i < 11; ++i) {
        const std::string pair = "\"" + names[i].toStdString() + "\":" + fields[i].toStdString();
        EXPECT_NE(json.find(pair), std::string::npos) << pair << " in " << json;
    }
    EXPECT_NE(json.find("\"GF\":97.300000"), std::string::npos);
    EXPECT_NE(json.find("\"PP\":1.200000"), std::string::npos);
    // Five envelope keys (station, status, source, time, seq) and nine values; an extra key fails
    // here.
    EXPECT_EQ(o.size(), 5 + 9);
}

// POSIX zone strings count westward, so their sign is the reverse of the printed offset: CET-1
// gives +01:00 and EST5 gives -05:00. The two CET rows cover winter and summer time, and IST an
// offset with minutes that also moves the date to the next day.
TEST(MqttMessages, TimeCarriesMillisecondsAndTheZonesOffset) {
    struct Case {
        const char* tz;
        std::int64_t ms;
        const char* text;
    };
    // The last row lies before the epoch: -1 ms must become second -1 with 999 ms, not second 0
    // with a negative remainder.
    const Case cases[] = {
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1700000000123, "2023-11-14T23:13:20.123+01:00"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1690000000007, "2023-07-22T06:26:40.007+02:00"},
        {"EST5", 1700000000999, "2023-11-14T17:13:20.999-05:00"},
        {"IST-5:30", 1700000000000, "2023-11-15T03:43:20.000+05:30"},
        {"UTC0", -1, "1969-12-31T23:59:59.999+00:00"},
    };
    for (const Case& c : cases) {
        // Built anew in each round, so the previous zone is restored before the next is set.
        Zone zone(c.tz);
        char buf[mqtt::kTimeMax];
        const int n = mqtt::FormatTime(buf, sizeof buf, c.ms);
        ASSERT_GT(n, 0) << c.tz;
        EXPECT_EQ(std::string(buf, std::size_t(n)), c.text) << c.tz;
    }
}

// Text is compared after parsing, so the test asks for valid JSON that gives back the same
// characters and does not fix which escape is used.
TEST(MqttMessages, StatusAndStationAreEscapedIntoValidJson) {
    Zone zone("UTC0");
    // The sensor's text is Latin-1 and may hold anything: quotes, backslashes, controls.
    const char status[] = "A\"B\\C\x01\x7F\xE9";
    mqtt::MeasurementMessage m;
    m.station = "St\xC3\xBC\"x"; // UTF-8 "Stü" and a quote
    m.status = status;
    char buf[mqtt::kMeasurementMax];
    const int n = mqtt::FormatMeasurement(buf, sizeof buf, m);
    ASSERT_GT(n, 0);
    const QJsonObject o = parse(buf, n);
    // The byte E9 alone is not valid UTF-8, so the status has to be converted from Latin-1,
    // whereas the station already is UTF-8.
    EXPECT_EQ(o["status"].toString(), QString::fromLatin1(status));
    EXPECT_EQ(o["station"].toString(), QString::fromUtf8("St\xC3\xBC\"x"));
}

// The sizes run from no room at all to one byte short. What a failed call leaves inside the given
// size is not checked, only that it returns -1 and touches nothing after it.
TEST(MqttMessages, ABufferTooSmallGivesNoMessageAndNothingBeyondIt) {
    Zone zone("UTC0");
    mqtt::MeasurementMessage m;
    m.station = "S";
    m.status = "OK";
    m.values = example();
    char full[mqtt::kMeasurementMax];
    const int n = mqtt::FormatMeasurement(full, sizeof full, m);
    ASSERT_GT(n, 0);
    for (int size : {0, 1, 10, n - 1}) {
        char buf[mqtt::kMeasurementMax + 8];
        // The fill shows any write past `size`; the array is larger than the longest message, so
        // such a write can be seen.
        std::memset(buf, 'Z', sizeof buf);
        EXPECT_EQ(mqtt::FormatMeasurement(buf, size, m), -1) << size;
        for (std::size_t i = std::size_t(size); i < sizeof buf; ++i)
            ASSERT_EQ(buf[i], 'Z') << "written beyond " << size;
    }
    // Exactly n bytes are enough: no further room is asked for a terminating zero.
    EXPECT_EQ(mqtt::FormatMeasurement(full, n, m), n);
    // The longest station and status still fit.
    const std::string station(mqtt::Settings::kMaxStation, '"');
    const std::string status(36, '\x01');
    m.station = station.c_str();
    m.status = status.c_str();
    // The largest sequence number, 20 digits long. With the last four-digit year and 6553.5, the
    // largest value 16-bit tenths can give, it stretches the message towards its limit.
    m.seq = ~std::uint64_t{0};
    m.timeMs = 253402300799999; // 9999-12-31
    m.values.gf = m.values.pp = 6553.5;
    EXPECT_GT(mqtt::FormatMeasurement(full, sizeof full, m), 0);
}

// A broker receives the will when the client connects and sends it later by itself, so its text is
// fixed in advance. The offline message therefore has to do without the sensor's status, even
// though "x" is passed in.
TEST(MqttMessages, StatusOnlineCarriesTheSensorsTextAndOfflineIsTheWill) {
    Zone zone("UTC0");
    const QJsonObject on =
        QJsonDocument::fromJson(mqtt::StatusPayload(true, "Line 3", "KAVEX \xE9", 0)).object();
    EXPECT_EQ(on["state"].toString(), "online");
    EXPECT_EQ(on["station"].toString(), "Line 3");
    EXPECT_EQ(on["status"].toString(), QString::fromLatin1("KAVEX \xE9"));
    EXPECT_EQ(on["time"].toString(), "1970-01-01T00:00:00.000+00:00");
    const QJsonObject off =
        QJsonDocument::fromJson(mqtt::StatusPayload(false, "Line 3", "x", 0)).object();
    EXPECT_EQ(off["state"].toString(), "offline");
    EXPECT_FALSE(off.contains("status"));
}

// Multiples of three give each word its own value, so a word filed under another's name is
// noticed.
TEST(MqttMessages, ParametersCarryEveryWordUnderItsNameOnThePanels) {
    params::Words words{};
    for (int i = 0; i < params::kParameterWords; ++i)
        words[std::size_t(i)] = static_cast<std::uint16_t>(i * 3);
    const QJsonObject o = QJsonDocument::fromJson(mqtt::ParametersPayload("S", words, 0)).object();
    const QJsonObject set = o["parameters"].toObject();
    // A JSON object keeps one entry per key, so the full size also proves that no two words share
    // a name.
    EXPECT_EQ(set.size(), params::kParameterWords);
    for (int i = 0; i < params::kParameterWords; ++i) {
        const QJsonObject w = set[params::WordName(words, i)].toObject();
        EXPECT_EQ(w["word"].toInt(), i * 3) << params::WordName(words, i).toStdString();
        EXPECT_EQ(w["text"].toString(), params::WordText(words, i));
    }
    EXPECT_EQ(o["station"].toString(), "S");
}
