/*
 * Turns a tab-separated record line into one line of tsv, csv or jsonl, and supplies the header
 * that goes before the first. The input is cut into views of the caller's bytes and checked as a
 * whole before a byte is written. Output then goes through an Out over the caller's buffer, whose
 * ok flag is read once at the end to tell whether everything fitted.
 */
#include "cli/MeasurementLine.h"

#include "recorder/Out.h"
#include "recorder/RecordFile.h"

#include <cstring>

namespace kavex::cli {

namespace {

constexpr const auto& kColumns = recorder::kColumnNames;

// Positions in kColumns and in the split fields; these two columns are quoted in jsonl whatever
// they hold.
constexpr int kDate = 0;
constexpr int kTime = 1;

using recorder::Out;

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The JSON number grammar: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool isJsonNumber(std::string_view s) {
    std::size_t i = 0;
    if (i < s.size() && s[i] == '-')
        ++i;
    if (i >= s.size() || !isDigit(s[i]))
        return false;
    // A leading zero must stand alone: for "007" the scan stops after the first 0 and the final
    // length check refuses it, while "0.50" passes.
    if (s[i] == '0')
        ++i;
    else
        while (i < s.size() && isDigit(s[i]))
            ++i;
    if (i < s.size() && s[i] == '.') {
        ++i;
        if (i >= s.size() || !isDigit(s[i]))
            return false;
        while (i < s.size() && isDigit(s[i]))
            ++i;
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            ++i;
        if (i >= s.size() || !isDigit(s[i]))
            return false;
        while (i < s.size() && isDigit(s[i]))
            ++i;
    }
    return i == s.size();
}

// Escapes just the quote and the backslash; FormatMeasurementLine has already refused fields with
// control characters, which JSON does not allow bare in a string.
void jsonString(Out& out, std::string_view s) {
    out.put('"');
    for (char c : s) {
        if (c == '"' || c == '\\')
            out.put('\\');
        out.put(c);
    }
    out.put('"');
}

// Quotes a field only when it holds a comma, a quote or a line end; inner quotes are doubled, so
// a"b becomes "a""b".
void csvField(Out& out, std::string_view s) {
    if (s.find_first_of(",\"\r\n") == std::string_view::npos) {
        out.put(s);
        return;
    }
    out.put('"');
    for (char c : s) {
        if (c == '"')
            out.put('"');
        out.put(c);
    }
    out.put('"');
}

} // namespace

bool ParseLineFormat(QStringView text, LineFormat& out) {
    if (text == u"tsv")
        out = LineFormat::Tsv;
    else if (text == u"csv")
        out = LineFormat::Csv;
    else if (text == u"jsonl")
        out = LineFormat::Jsonl;
    else
        return false;
    return true;
}

const std::array<std::string_view, kRecordColumns>& RecordColumns() {
    return kColumns;
}

int FormatHeader(LineFormat format, char* buf, int size) {
    if (!buf || size < 0)
        return -1;
    Out out{buf, size};
    switch (format) {
    case LineFormat::Tsv:
        out.put(recorder::kHeaderLine);
        break;
    case LineFormat::Csv:
        for (int i = 0; i < kRecordColumns; ++i) {
            if (i > 0)
                out.put(',');
            csvField(out, kColumns[static_cast<std::size_t>(i)]);
        }
        out.put("\r\n");
        break;
    // No header is no failure: the length is 0, not -1.
    case LineFormat::Jsonl:
        break;
    }
    return out.ok ? out.len : -1;
}

int FormatMeasurementLine(LineFormat format, const char* recordLine, int len, char* buf, int size) {
    if (!recordLine || len < 0 || !buf || size < 0)
        return -1;
    std::string_view line(recordLine, static_cast<std::size_t>(len));
    // At most one line end is taken off; a further CR or LF stays in the line and is refused
    // below.
    if (line.ends_with("\r\n"))
        line.remove_suffix(2);
    else if (line.ends_with('\n'))
        line.remove_suffix(1);

    // Eleven fields between tabs, nothing a line end or a terminal could misread.
    std::array<std::string_view, kRecordColumns> fields{};
    int n = 0;
    std::size_t at = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', at);
        // Tested before the store, so a twelfth field is refused instead of written past the
        // array. Two tabs in a row, or a tab at the end, give an empty field that counts.
        if (n == kRecordColumns)
            return -1;
        fields[static_cast<std::size_t>(n++)] = line.substr(at, tab == line.npos ? tab : tab - at);
        if (tab == line.npos)
            break;
        at = tab + 1;
    }
    if (n != kRecordColumns)
        return -1;
    // The cast keeps bytes from 0x80 up, such as UTF-8 text, from counting as negative and being
    // refused where char is signed.
    for (char c : line)
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F)
            return -1;

    Out out{buf, size};
    switch (format) {
    case LineFormat::Tsv:
        out.put(line);
        out.put("\r\n");
        break;
    case LineFormat::Csv:
        for (int i = 0; i < kRecordColumns; ++i) {
            if (i > 0)
                out.put(',');
            csvField(out, fields[static_cast<std::size_t>(i)]);
        }
        out.put("\r\n");
        break;
    case LineFormat::Jsonl:
        out.put('{');
        for (int i = 0; i < kRecordColumns; ++i) {
            const auto k = static_cast<std::size_t>(i);
            if (i > 0)
                out.put(',');
            jsonString(out, kColumns[k]);
            out.put(':');
            // Date and time are texts; a value that is no JSON number stays a text too, so
            // every line parses.
            if (i == kDate || i == kTime || !isJsonNumber(fields[k]))
                jsonString(out, fields[k]);
            else
                out.put(fields[k]);
        }
        out.put("}\n");
        break;
    }
    // On overflow buf may hold part of a line, so the caller must go by the result.
    return out.ok ? out.len : -1;
}

} // namespace kavex::cli
