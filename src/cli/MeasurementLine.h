#pragma once

// A measurement as one line of output in the record file's columns: tsv is the record file's
// own line, csv the same columns after a header of their names (quoted as RFC 4180 wants),
// jsonl one JSON object a line with the column names as keys.
//
// The formatter starts from the record file's data line (recorder::FormatDataLine), so every
// format shows the very digits the record file holds (GF and PP with six decimals).

#include "recorder/RecordFile.h"

#include <QStringView>

#include <array>
#include <string_view>

namespace kavex::cli {

enum class LineFormat { Tsv, Csv, Jsonl };

// "tsv", "csv" or "jsonl"; false for anything else.
bool ParseLineFormat(QStringView text, LineFormat& out);

constexpr int kRecordColumns = recorder::kRecordColumns;
// The record file's column names, in its order: DATE, TIME, CH_REF, ..., TEMP.
const std::array<std::string_view, kRecordColumns>& RecordColumns();

// Room for the longest header or line of any format.
constexpr int kFormattedLineMax = 1024;

// The line that comes before the first measurement: tsv the record file's header, csv the
// column names; jsonl has none (length 0). Returns the length, or -1 when `size` is too small.
int FormatHeader(LineFormat format, char* buf, int size);

// Turns the record file's data line `recordLine` (its `len` bytes, with or without its line
// end) into a line of `format` in `buf`, ended by CR LF (tsv, csv) or LF (jsonl). Returns its
// length, or -1 when the input is not a record line of 11 tab-separated fields without control
// characters or the line does not fit; `buf` then holds no line. Allocates nothing.
int FormatMeasurementLine(LineFormat format, const char* recordLine, int len, char* buf, int size);

} // namespace kavex::cli
