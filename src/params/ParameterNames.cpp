/*
 * Turns parameter words into the names and values an operator reads, and lists where two sets
 * differ. Base words have fixed labels, while the title and scaling of a teach word depend on the
 * evaluation mode, and in one column the trigger, held in the same set. The naming functions
 * therefore take the whole set and not a single word. Differences walks two sets in panel order
 * and has each side's text made from its own set. An index out of range gives an empty string.
 */
#include "params/ParameterNames.h"

namespace kavex::params {

// Differences visits base words through this list alone, so each of the 16 must stand here exactly
// once; one left out would never be reported as different.
const std::array<int, kBaseWords> kPanelOrder = {
    word::Power,       word::Pmode,       word::Average,      word::Evalmode,
    word::Hold,        word::Intlim,      word::MaxVec,       word::Bias,
    word::OutMode,     word::AnaOutBegin, word::AnaOutEnd,    word::Trigger,
    word::ExternTeach, word::StTrsh,      word::ProfileBegin, word::ProfileEnd,
};

namespace {

// The parameter panel's labels, in word order.
constexpr std::array<const char*, kBaseWords> kBaseLabels = {
    "POWER",  "PMODE",   "AVERAGE",           "EVALMODE",        "HOLD [ms]",    "INTLIM",
    "MAXVEC", "OUTMODE", "TRIGGER",           "EXTERN TEACH",    "ANAOUT BEGIN", "ANAOUT END",
    "BIAS",   "ST TRSH", "PROFILE BEGIN [%]", "PROFILE END [%]",
};

// The entry a selector shows for word value `v`, or nullptr when it has none.
const char* entryText(int w, std::uint16_t v) {
    // Each case checks the range before indexing its table, since a word from a file or the sensor
    // can hold any 16-bit value. A null result makes WordText show the bare number.
    switch (w) {
    case word::Pmode:
        // Any power mode other than STAT counts as DYN.
        return v == 0 ? "STAT" : "DYN";
    case word::Evalmode: {
        constexpr const char* e[] = {"NORM/INT", "GF"};
        return v < 2 ? e[v] : nullptr;
    }
    case word::OutMode: {
        constexpr const char* e[] = {"BINARY", "DIRECT LO", "DIRECT HI"};
        // The entries start at 1, so 1 gives "BINARY" and 0 has no entry.
        return v >= 1 && v <= 3 ? e[v - 1] : nullptr;
    }
    case word::Trigger: {
        constexpr const char* e[] = {"CONT", "SELF", "EXT1", "EXT2", "EXT3", "EXT4"};
        return v < 6 ? e[v] : nullptr;
    }
    case word::ExternTeach: {
        constexpr const char* e[] = {"off", "on"};
        return v < 2 ? e[v] : nullptr;
    }
    case word::Bias: {
        constexpr const char* e[] = {"OFF", "OCAL", "FCAL"};
        return v < 3 ? e[v] : nullptr;
    }
    default:
        return nullptr;
    }
}

bool isTeach(int index) {
    return index >= kBaseWords && index < kParameterWords;
}

// Rows count from 0 and untitled columns from 1. Index 33 is cell 17, so row 4 and column 1, "row
// 4 GF TOL" in GF evaluation; index 35 is the last cell of that row and becomes "row 4 column 4".
QString teachName(const Words& words, int index) {
    const int cell = index - kBaseWords;
    const int column = cell % kColumns;
    const QString title = TeachColumnTitle(column, words[word::Evalmode], words[word::Trigger]);
    const QString row = QStringLiteral("row %1 ").arg(cell / kColumns);
    return title.isEmpty() ? row + QStringLiteral("column %1").arg(column + 1) : row + title;
}

} // namespace

QString BaseWordName(int w) {
    if (w < 0 || w >= kBaseWords)
        return {};
    return QString::fromLatin1(kBaseLabels[static_cast<std::size_t>(w)]);
}

QString TeachColumnTitle(int column, std::uint16_t evalmode, std::uint16_t trigger) {
    if (column < 0 || column >= kColumns)
        return {};
    if (evalmode == 0) {
        constexpr const char* titles[kColumns] = {"NORM", "N TOL", "INT", "I TOL"};
        return QString::fromLatin1(titles[column]);
    }
    if (evalmode == 1) {
        if (column == 0)
            return QStringLiteral("GF");
        if (column == 1)
            return QStringLiteral("GF TOL");
        if (column == 2 && (trigger == trigger::Self || trigger == trigger::Ext3))
            return QStringLiteral("PP TOL");
    }
    // Also reached in GF evaluation, by the last column and by the third one under the other
    // triggers. teachName takes the empty title as its cue to use the column number.
    return {};
}

QString WordName(const Words& words, int index) {
    if (index >= 0 && index < kBaseWords)
        return BaseWordName(index);
    if (isTeach(index))
        return teachName(words, index);
    return {};
}

QString WordText(const Words& words, int index) {
    if (index < 0 || index >= kParameterWords)
        return {};
    const std::uint16_t v = words[static_cast<std::size_t>(index)];
    if (index < kBaseWords) {
        const char* entry = entryText(index, v);
        // A word of 1 in EVALMODE gives "1 (GF)", a word of 7 there just "7".
        return entry ? QStringLiteral("%1 (%2)").arg(v).arg(QLatin1String(entry))
                     : QString::number(v);
    }
    // Tenths from the word itself: exact, no rounding of a double.
    if (words[word::Evalmode] == 1)
        return QStringLiteral("%1.%2").arg(v / 10).arg(v % 10);
    // Any mode other than GF ends here, unknown ones too.
    return QString::number(v);
}

QList<Difference> Differences(const Words& left, const Words& right) {
    QList<Difference> out;
    auto add = [&](int i) {
        const auto k = static_cast<std::size_t>(i);
        // Raw words are compared, not texts: 953 on both sides is no difference, even if one set
        // reads it as 95.3 and the other as 953.
        if (left[k] == right[k])
            return;
        Difference d;
        d.index = i;
        d.name = WordName(left, i);
        if (isTeach(i)) {
            // The two sets may title the cell apart (another evaluation or trigger mode).
            const QString other = WordName(right, i);
            // Only the other title is appended, not its row again. The search starts at 4, past
            // the blank after "row", and finds the one after the row number: "row 12 GF TOL"
            // yields "GF TOL", giving "row 12 N TOL / GF TOL".
            if (other != d.name)
                d.name += QStringLiteral(" / ") + other.mid(other.indexOf(QLatin1Char(' '), 4) + 1);
        }
        d.left = WordText(left, i);
        d.right = WordText(right, i);
        d.leftWord = left[k];
        d.rightWord = right[k];
        out.append(d);
    };
    for (int w : kPanelOrder)
        add(w);
    // Teach words lie row after row in the set, so plain index order is the table's order.
    for (int i = kBaseWords; i < kParameterWords; ++i)
        add(i);
    return out;
}

} // namespace kavex::params
