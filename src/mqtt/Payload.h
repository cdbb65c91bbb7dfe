#pragma once

// The JSON messages the program publishes. A measurement is formatted into a fixed buffer, so
// publishing one allocates nothing on our side; the status and the parameter set are rare and
// built with Qt's JSON. Qt Core only.

#include "measure/Measure.h"
#include "params/ParameterSet.h"

#include <QByteArray>

#include <cstdint>

namespace kavex::mqtt {

// Which part of the program produced a measurement.
enum class Source { Go, Monitor, Recorder };
const char* SourceName(Source s); // "go", "monitor", "recorder"

// The values of one measurement, as the record file's line holds them.
struct Values {
    std::uint16_t chRef = 0, chDir = 0, chDif = 0, norm = 0, intensity = 0;
    double gf = 0.0, pp = 0.0;
    std::uint16_t vector = 0, temp = 0;
};

// The values of a decoded measurement, for the program and kavex-cli alike.
Values ValuesOf(const measure::MeasurementRecord& r);

// Room for the longest measurement message (a station of 64 characters and a status of 36,
// each escaped at most six bytes a character).
constexpr int kMeasurementMax = 1024;
// Room for the longest time text.
constexpr int kTimeMax = 40;

// `msSinceEpoch` as local time in ISO 8601 with milliseconds and the zone's offset:
// "2026-12-15T22:20:21.123+01:00". Returns the length, or -1 when `size` is too small.
int FormatTime(char* buf, int size, std::int64_t msSinceEpoch);
std::int64_t NowMs();

// JSON string of `text` with its quotes: `"`, `\` and control characters escaped; bytes of
// `latin1` text above 127 become their UTF-8 form, `utf8` text is taken as it is. Returns the
// length or -1.
int FormatJsonString(char* buf, int size, const char* text, int len, bool latin1);

struct MeasurementMessage {
    const char* station = ""; // UTF-8, zero-terminated
    const char* status = "";  // the sensor's status text, Latin-1, zero-terminated
    Source source = Source::Go;
    std::uint64_t seq = 0;
    std::int64_t timeMs = 0;
    Values values;
};

// {"station":…,"status":…,"source":"go","time":…,"seq":7,"CH_REF":…,"CH_DIR":…,"CH_DIF":…,
//  "NORM":…,"INT":…,"GF":95.300000,"PP":1.200000,"VECTOR":…,"TEMP":…}: the value keys are the
// record file's column names, GF and PP with six decimals as the record file writes them.
// Returns the length, or -1 when it does not fit. Allocates nothing.
int FormatMeasurement(char* buf, int size, const MeasurementMessage& m);

// {"state":"online","station":…,"status":…,"time":…} or {"state":"offline","station":…}.
QByteArray StatusPayload(bool online, const QByteArray& stationUtf8, const QByteArray& status,
                         std::int64_t timeMs);

// {"station":…,"time":…,"parameters":{"<name>":{"word":n,"text":"…"},…}} with every word of
// the set under the name the parameter compare shows it by (a JSON object: keys sorted).
QByteArray ParametersPayload(const QByteArray& stationUtf8, const params::Words& words,
                             std::int64_t timeMs);

} // namespace kavex::mqtt
