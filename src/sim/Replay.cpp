/*
 * Reads a record file back into a list of measurements, each with a time in microseconds relative
 * to the first line. load reads the whole file and hands the bytes to loadBytes, which cuts them
 * into lines; parseHeader finds the columns by name, and parseLine uses them to turn each later
 * line into numbers through strict text parsers. lines_ and skipped_ are replaced together at the
 * very end, so a failed load leaves the earlier ones in place. Reasons for a failure travel up
 * through the optional `error` string, with the line number and then the path put in front.
 */
#include "Replay.h"

#include <QFile>
#include <QFileInfo>

#include <cstring>
#include <string_view>

namespace kavex::sim {

namespace {

constexpr int kMaxFields = 64;

// Splits at tabs; false when there are more than kMaxFields fields.
int splitTabs(std::string_view s, std::string_view* fields) {
    // Returns the field count, or -1 over the limit. The end of the string closes a field as a tab
    // does, so "a" and a tab give two fields, the second empty, and an empty string gives one. The
    // fields are views into the input, which has to outlive them.
    int n = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= s.size(); ++i) {
        if (i == s.size() || s[i] == '\t') {
            if (n == kMaxFields)
                return -1;
            fields[n++] = s.substr(start, i - start);
            start = i + 1;
        }
    }
    return n;
}

std::string_view withoutLineEnd(const char* line, int len) {
    std::string_view s(line, static_cast<std::size_t>(len < 0 ? 0 : len));
    // The newline goes first, so that a CR LF pair is removed whole.
    if (!s.empty() && s.back() == '\n')
        s.remove_suffix(1);
    if (!s.empty() && s.back() == '\r')
        s.remove_suffix(1);
    return s;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Exactly `digits` decimal digits.
bool fixedDigits(std::string_view s, std::size_t digits, int& out) {
    if (s.size() != digits)
        return false;
    out = 0;
    for (char c : s) {
        if (!isDigit(c))
            return false;
        out = out * 10 + (c - '0');
    }
    return true;
}

// A whole number as the program writes it: no sign, no leading zero, 0..limit.
bool plainNumber(std::string_view s, long limit, long& out) {
    // Nine digits at most keep the sum below within 32 bits, so it cannot overflow before the
    // limit is tested.
    if (s.empty() || s.size() > 9 || (s.size() > 1 && s[0] == '0'))
        return false;
    out = 0;
    for (char c : s) {
        if (!isDigit(c))
            return false;
        out = out * 10 + (c - '0');
    }
    return out <= limit;
}

bool word(std::string_view s, std::uint16_t& out) {
    long v = 0;
    if (!plainNumber(s, 65535, v))
        return false;
    out = static_cast<std::uint16_t>(v);
    return true;
}

// A value the program wrote from tenths: "<whole>.<tenth>00000".
bool tenths(std::string_view s, std::uint16_t& out) {
    const std::size_t dot = s.find('.');
    // Seven characters are the dot and six decimals: "12.300000" gives whole 12 and tenth 3, so
    // 123.
    if (dot == std::string_view::npos || s.size() - dot != 7)
        return false;
    long whole = 0;
    if (!plainNumber(s.substr(0, dot), 6553, whole))
        return false;
    const std::string_view decimals = s.substr(dot + 1);
    if (!isDigit(decimals[0]) || decimals.substr(1) != "00000")
        return false;
    const long v = whole * 10 + (decimals[0] - '0');
    // A whole part of 6553 passes the test above with any tenth: 6553.5 is 65535 and still fits,
    // 6553.6 does not.
    if (v > 65535)
        return false;
    out = static_cast<std::uint16_t>(v);
    return true;
}

// Days since 1970-01-01 of a date of the Gregorian calendar.
std::int64_t daysFromCivil(int y, int m, int d) {
    // Counts years from March, so the leap day is the last day of its year and January and
    // February belong to the year before. For 1970-01-01 that gives y 1969, era 4, yoe 369, doy
    // 306 and doe 135080; 4 * 146097 + 135080 - 719468 is 0.
    y -= m <= 2;
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return std::int64_t{era} * 146097 + doe - 719468;
}

int daysInMonth(int y, int m) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : kDays[m - 1];
}

// MM-DD-YYYY and HH:MM:SS.
bool stamp(std::string_view date, std::string_view time, std::int64_t& out) {
    int mo = 0, d = 0, y = 0, h = 0, mi = 0, s = 0;
    // The lengths are tested first, so the fixed positions used below exist.
    if (date.size() != 10 || date[2] != '-' || date[5] != '-' || time.size() != 8 ||
        time[2] != ':' || time[5] != ':')
        return false;
    if (!fixedDigits(date.substr(0, 2), 2, mo) || !fixedDigits(date.substr(3, 2), 2, d) ||
        !fixedDigits(date.substr(6, 4), 4, y) || !fixedDigits(time.substr(0, 2), 2, h) ||
        !fixedDigits(time.substr(3, 2), 2, mi) || !fixedDigits(time.substr(6, 2), 2, s))
        return false;
    // The month is tested before daysInMonth uses it as an index.
    if (mo < 1 || mo > 12 || d < 1 || d > daysInMonth(y, mo) || h > 23 || mi > 59 || s > 59)
        return false;
    out = daysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s;
    return true;
}

} // namespace

bool Replay::parseHeader(const char* line, int len, Columns& out, QString* error) {
    std::string_view fields[kMaxFields];
    const std::string_view s = withoutLineEnd(line, len);
    int n = splitTabs(s, fields);
    if (n < 0) {
        if (error)
            *error = QStringLiteral("the header has too many columns");
        return false;
    }
    // The program ends its header with a tab: the empty field after it is no column.
    if (n > 0 && fields[n - 1].empty())
        --n;
    // Filled locally and handed over at the end, so `out` is unchanged after a failure. A slot
    // below 0 means not found yet.
    Columns c;
    c.count = n;
    struct Name {
        const char* text;
        int Columns::*slot;
    };
    static constexpr Name kNames[] = {
        {"DATE", &Columns::date},     {"TIME", &Columns::time},    {"CH_REF", &Columns::chRef},
        {"CH_DIR", &Columns::chDir},  {"CH_DIF", &Columns::chDif}, {"NORM", &Columns::norm},
        {"INT", &Columns::intensity}, {"GF", &Columns::gf},        {"PP", &Columns::pp},
        {"VECTOR", &Columns::vector}, {"TEMP", &Columns::temp}};
    // Columns are matched by name, so their order is free; an unknown one is passed over but still
    // counts in `count`.
    for (int i = 0; i < n; ++i) {
        for (const Name& name : kNames) {
            if (fields[i] == name.text) {
                if (c.*name.slot >= 0) {
                    if (error)
                        *error = QStringLiteral("the header names %1 twice")
                                     .arg(QLatin1String(name.text));
                    return false;
                }
                c.*name.slot = i;
            }
        }
    }
    for (const Name& name : kNames) {
        if (c.*name.slot < 0) {
            if (error)
                *error = QStringLiteral("the header has no column %1, so this is no record file")
                             .arg(QLatin1String(name.text));
            return false;
        }
    }
    out = c;
    return true;
}

bool Replay::parseLine(const char* line, int len, const Columns& c, ReplayLine& out) {
    std::string_view f[kMaxFields];
    const int n = splitTabs(withoutLineEnd(line, len), f);
    // An equal count makes the column indexes taken from the header valid for `f`.
    if (n != c.count || c.count <= 0)
        return false;
    ReplayLine r;
    if (!stamp(f[c.date], f[c.time], r.stampS) || !word(f[c.chRef], r.chRef) ||
        !word(f[c.chDir], r.chDir) || !word(f[c.chDif], r.chDif) || !word(f[c.norm], r.norm) ||
        !word(f[c.intensity], r.intensity) || !tenths(f[c.gf], r.gfTenths) ||
        !tenths(f[c.pp], r.ppTenths) || !word(f[c.vector], r.vno) || !word(f[c.temp], r.temp))
        return false;
    out = r;
    return true;
}

bool Replay::loadBytes(const char* data, std::size_t size, bool skipBad, QString* error) {
    std::vector<ReplayLine> lines;
    int skipped = 0;
    Columns columns;
    bool haveHeader = false;
    long lineNo = 0;
    std::size_t pos = 0;
    while (pos < size) {
        // A last line without a newline gives null here and then runs to the end of the data.
        const char* nl = static_cast<const char*>(std::memchr(data + pos, '\n', size - pos));
        const std::size_t end = nl ? static_cast<std::size_t>(nl - data) + 1 : size;
        const std::size_t len = end - pos;
        const char* line = data + pos;
        pos = end;
        ++lineNo;
        // Tested before the length is narrowed to int. A long line can be skipped only once the
        // header is known.
        if (len > static_cast<std::size_t>(kMaxLineBytes)) {
            if (!haveHeader || !skipBad) {
                if (error)
                    *error = QStringLiteral("line %1 is too long").arg(lineNo);
                return false;
            }
            ++skipped;
            continue;
        }
        const int ilen = static_cast<int>(len);
        if (!haveHeader) {
            QString why;
            if (!parseHeader(line, ilen, columns, &why)) {
                if (error)
                    *error = QStringLiteral("line 1: %1").arg(why);
                return false;
            }
            haveHeader = true;
            continue;
        }
        // Blank lines are not counted as skipped, whatever skipBad says.
        if (withoutLineEnd(line, ilen).empty())
            continue;
        ReplayLine r;
        if (!parseLine(line, ilen, columns, r)) {
            if (!skipBad) {
                if (error)
                    *error = QStringLiteral("line %1 is no measurement line of a record file "
                                            "(--replay-skip-bad skips such lines)")
                                 .arg(lineNo);
                return false;
            }
            ++skipped;
            continue;
        }
        // Bad and blank lines do not count towards this limit; going over it fails the load even
        // with skipBad.
        if (lines.size() >= kMaxLines) {
            if (error)
                *error = QStringLiteral("more than %1 lines").arg(kMaxLines);
            return false;
        }
        lines.push_back(r);
    }
    if (!haveHeader) {
        if (error)
            *error = QStringLiteral("the file is empty");
        return false;
    }
    if (lines.empty()) {
        if (error)
            *error = skipped ? QStringLiteral("no good measurement line (%1 bad)").arg(skipped)
                             : QStringLiteral("no measurement line");
        return false;
    }
    // The lines of one stamp share its second evenly.
    for (std::size_t i = 0; i < lines.size();) {
        // Finds the run of neighbouring lines with one stamp, i up to but not including j. If the
        // first line is from 10:00:04, three lines of 10:00:05 get the times 1000000, 1333333 and
        // 1666666.
        std::size_t j = i;
        while (j < lines.size() && lines[j].stampS == lines[i].stampS)
            ++j;
        const auto k = static_cast<std::int64_t>(j - i);
        const std::int64_t base = (lines[i].stampS - lines.front().stampS) * 1'000'000;
        for (std::size_t m = i; m < j; ++m)
            lines[m].atUs = base + static_cast<std::int64_t>(m - i) * 1'000'000 / k;
        i = j;
    }
    lines_ = std::move(lines);
    skipped_ = skipped;
    return true;
}

bool Replay::load(const QString& path, bool skipBad, QString* error) {
    const QFileInfo info(path);
    // A FIFO or device would block or never end.
    if (!info.isFile()) {
        if (error)
            *error = QStringLiteral("%1 is no file").arg(path);
        return false;
    }
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(path, f.errorString());
        return false;
    }
    const QByteArray bytes = f.readAll();
    // readAll returns what it got even after a failure, so a broken read shows only in the error
    // state.
    if (f.error() != QFileDevice::NoError) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(path, f.errorString());
        return false;
    }
    // A local string collects the reason, so the path can be put in front of it and a null `error`
    // stays allowed.
    QString why;
    if (!loadBytes(bytes.constData(), static_cast<std::size_t>(bytes.size()), skipBad, &why)) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(path, why);
        return false;
    }
    return true;
}

} // namespace kavex::sim
