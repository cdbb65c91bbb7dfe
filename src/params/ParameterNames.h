#pragma once

// The parameter words by the names the panels show them under, and the differences between two
// parameter sets as an operator reads them. The one place for these names: the command line,
// the parameter compare and publishing all use it. Needs Qt Core only.

#include "params/ParameterSet.h"

#include <QList>
#include <QString>

#include <array>
#include <cstdint>

namespace kavex::params {

// The base words in the order the parameter panel shows them, group by group, top to bottom
// (BIAS stands under MAXVEC, OUTMODE opens the outputs).
extern const std::array<int, kBaseWords> kPanelOrder;

// The label of base word `w` on the parameter panel ("POWER", "HOLD [ms]"); empty outside
// 0..15.
QString BaseWordName(int w);

// The title the teach table shows over `column` (0..3) in evaluation mode `evalmode` with
// trigger mode `trigger`: NORM, N TOL, INT, I TOL in NORM/INT evaluation; GF, GF TOL, PP TOL
// (only with trigger SELF or EXT3) and nothing in GF evaluation; nothing in any other mode.
QString TeachColumnTitle(int column, std::uint16_t evalmode, std::uint16_t trigger);

// The name of word `index` (0..139) of `words`: a base word's label, a teach cell as its row
// number and column title ("row 4 GF TOL"), or its column number where the table shows no
// title ("row 4 column 4"). Empty outside 0..139.
QString WordName(const Words& words, int index);

// Word `index` of `words` as an operator reads it. A base word as its number, a selector's
// entry after it ("1 (GF)", "2 (DYN)"); a teach word as a whole number in NORM/INT evaluation
// and in tenths with one decimal in GF evaluation ("953" is "95.3"), as the word in any other
// evaluation mode.
QString WordText(const Words& words, int index);

// One word that differs between two parameter sets.
struct Difference {
    int index = 0; // word index, 0..139
    QString name;  // as WordName; "left / right" when the two sets title it apart
    QString left;  // WordText of the left set
    QString right; // WordText of the right set
    std::uint16_t leftWord = 0;
    std::uint16_t rightWord = 0;
};

// Every word whose value differs between `left` and `right`, in panel order: the base words as
// the parameter panel shows them, then the teach table row by row. Each side's teach values
// read in that side's own evaluation mode.
QList<Difference> Differences(const Words& left, const Words& right);

} // namespace kavex::params
