/*
 * Turns measurements, sensor states and parameter sets into the JSON text for the broker. A
 * measurement is appended piece by piece to a buffer the caller owns; the appender carries an ok
 * flag and a length, so the formatter runs straight through and checks for overflow at its end.
 * The other two are built as Qt JSON objects. Both ways take their time text from FormatTime.
 */
#include "mqtt/Payload.h"

#include "params/ParameterNames.h"
#include "recorder/Out.h"
#include "recorder/RecordFile.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <array>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string_view>

namespace kavex::mqtt {

namespace {

constexpr const auto& kNames = recorder::kColumnNames;
// FormatMeasurement picks columns by position, 2 to 10. Checking both ends catches a column
// inserted before or between them, which would put values under the wrong keys.
static_assert(kNames[2] == "CH_REF" && kNames[10] == "TEMP");

// The record line's appender with what a JSON message needs besides.
struct Out : recorder::Out {
    void number(std::uint64_t v) {
        if (!ok)
            return;
        const auto r = std::to_chars(buf + len, buf + size, v);
        ok = r.ec == std::errc();
        if (ok)
            len = static_cast<int>(r.ptr - buf);
    }
    void fixed6(double v) {
        if (!ok)
            return;
        const auto r = std::to_chars(buf + len, buf + size, v, std::chars_format::fixed, 6);
        ok = r.ec == std::errc();
        if (ok)
            len = static_cast<int>(r.ptr - buf);
    }
    void string(const char* text, bool latin1) {
        if (!ok)
            return;
        // The nested call writes into the rest of this same buffer and returns just the bytes it
        // added, quotes included.
        const int n = FormatJsonString(buf + len, size - len, text,
                                       static_cast<int>(std::strlen(text)), latin1);
        ok = n >= 0;
        if (ok)
            len += n;
    }
    void key(std::string_view k) {
        // Before the first key the buffer holds only the opening brace, so len is 1; anything
        // longer means a member precedes and needs a comma.
        put(len > 1 ? ",\"" : "\"");
        put(k);
        put("\":");
    }
};

} // namespace

const char* SourceName(Source s) {
    switch (s) {
    case Source::Monitor:
        return "monitor";
    case Source::Recorder:
        return "recorder";
    case Source::Go:
        break;
    }
    return "go";
}

std::int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

int FormatTime(char* buf, int size, std::int64_t msSinceEpoch) {
    std::int64_t secs = msSinceEpoch / 1000;
    int ms = static_cast<int>(msSinceEpoch % 1000);
    // Division truncates toward zero, so a time before 1970 leaves a negative remainder: -1 gives
    // secs 0 and ms -1, which become -1 and 999.
    if (ms < 0) {
        ms += 1000;
        --secs;
    }
    const std::time_t t = static_cast<std::time_t>(secs);
    std::tm tm{};
    if (!localtime_r(&t, &tm))
        return -1;
    const long off = tm.tm_gmtoff / 60;
    // The sign is printed apart from the digits, since an offset such as -00:30 has no negative
    // hour to carry it. An offset of -12600 seconds gives off -210 and prints as -03:30.
    const long absOff = off < 0 ? -off : off;
    const int n = std::snprintf(buf, static_cast<std::size_t>(size > 0 ? size : 0),
                                "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02ld:%02ld",
                                tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                                tm.tm_sec, ms, off < 0 ? '-' : '+', absOff / 60, absOff % 60);
    // snprintf returns the length the full text would have, so n equal to size already means a
    // cut-off character.
    return n >= 0 && n < size ? n : -1;
}

int FormatJsonString(char* buf, int size, const char* text, int len, bool latin1) {
    Out out{{buf, size}};
    out.put('"');
    static constexpr char kHex[] = "0123456789abcdef";
    for (int i = 0; i < len && out.ok; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out.put('\\');
            out.put(static_cast<char>(c));
        } else if (c < 0x20 || c == 0x7F) {
            const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
            out.put(std::string_view(esc, 6));
        } else if (c >= 0x80 && latin1) {
            // Latin-1 codes equal Unicode code points, and two UTF-8 bytes hold them: 0xFC becomes
            // 0xC3 0xBC.
            out.put(static_cast<char>(0xC0 | (c >> 6)));
            out.put(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.put(static_cast<char>(c));
        }
    }
    out.put('"');
    return out.ok ? out.len : -1;
}

int FormatMeasurement(char* buf, int size, const MeasurementMessage& m) {
    if (!buf || size <= 0)
        return -1;
    Out out{{buf, size}};
    out.put('{');
    out.key("station");
    // The station is already UTF-8, the status Latin-1. Swapped flags would encode the station
    // twice and leave invalid UTF-8 in the status.
    out.string(m.station, false);
    out.key("status");
    out.string(m.status, true);
    out.key("source");
    out.put('"');
    out.put(SourceName(m.source));
    out.put('"');
    out.key("time");
    char time[kTimeMax];
    const int tn = FormatTime(time, kTimeMax, m.timeMs);
    if (tn < 0)
        return -1;
    out.put('"');
    out.put(std::string_view(time, static_cast<std::size_t>(tn)));
    out.put('"');
    out.key("seq");
    out.number(m.seq);
    const Values& v = m.values;
    // The order has to follow columns 2 to 6, as the loop pairs words[i] with kNames[2 + i].
    const std::uint16_t words[5] = {v.chRef, v.chDir, v.chDif, v.norm, v.intensity};
    for (int i = 0; i < 5; ++i) {
        out.key(kNames[2 + i]);
        out.number(words[i]);
    }
    out.key(kNames[7]);
    out.fixed6(v.gf);
    out.key(kNames[8]);
    out.fixed6(v.pp);
    out.key(kNames[9]);
    out.number(v.vector);
    out.key(kNames[10]);
    out.number(v.temp);
    out.put('}');
    return out.ok ? out.len : -1;
}

namespace {
// A time that cannot be formatted gives empty text and the payload is still built, whereas
// FormatMeasurement returns -1.
QString timeText(std::int64_t ms) {
    char t[kTimeMax];
    const int n = FormatTime(t, kTimeMax, ms);
    return n < 0 ? QString() : QString::fromLatin1(t, n);
}
} // namespace

QByteArray StatusPayload(bool online, const QByteArray& stationUtf8, const QByteArray& status,
                         std::int64_t timeMs) {
    QJsonObject o;
    o.insert(QStringLiteral("state"),
             online ? QStringLiteral("online") : QStringLiteral("offline"));
    o.insert(QStringLiteral("station"), QString::fromUtf8(stationUtf8));
    // The offline form has no time: the publisher also registers it with the broker in advance as
    // its will, before the moment of a loss is known.
    if (online) {
        o.insert(QStringLiteral("status"), QString::fromLatin1(status));
        o.insert(QStringLiteral("time"), timeText(timeMs));
    }
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

QByteArray ParametersPayload(const QByteArray& stationUtf8, const params::Words& words,
                             std::int64_t timeMs) {
    QJsonObject set;
    for (int i = 0; i < params::kParameterWords; ++i) {
        QJsonObject w;
        w.insert(QStringLiteral("word"), static_cast<int>(words[static_cast<std::size_t>(i)]));
        w.insert(QStringLiteral("text"), params::WordText(words, i));
        set.insert(params::WordName(words, i), w);
    }
    QJsonObject o;
    o.insert(QStringLiteral("station"), QString::fromUtf8(stationUtf8));
    o.insert(QStringLiteral("time"), timeText(timeMs));
    o.insert(QStringLiteral("parameters"), set);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

Values ValuesOf(const measure::MeasurementRecord& r) {
    Values v;
    v.chRef = r.ChRef;
    v.chDir = r.ChDir;
    v.chDif = r.ChDif;
    v.norm = r.Norm;
    v.intensity = r.Int;
    v.gf = r.Gf;
    v.pp = r.Pp;
    v.vector = r.VNo;
    v.temp = r.Temp;
    return v;
}

} // namespace kavex::mqtt
