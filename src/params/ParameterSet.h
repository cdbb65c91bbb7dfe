#pragma once

// The parameter record, its words and the parameter file: no panels and no link, so a program
// without a window uses them too.

#include <QString>

#include <array>
#include <cstdint>

namespace kavex::params {

constexpr int kBaseWords = 16;
constexpr int kVectors = 31;
constexpr int kColumns = 4;
constexpr int kParameterWords = kBaseWords + kVectors * kColumns; // 140

using Words = std::array<std::uint16_t, kParameterWords>;

// Index of each base word.
namespace word {
constexpr int Power = 0;
constexpr int Pmode = 1;
constexpr int Average = 2;
constexpr int Evalmode = 3;
constexpr int Hold = 4;
constexpr int Intlim = 5;
constexpr int MaxVec = 6;
constexpr int OutMode = 7;
constexpr int Trigger = 8;
constexpr int ExternTeach = 9;
constexpr int AnaOutBegin = 10;
constexpr int AnaOutEnd = 11;
constexpr int Bias = 12;
constexpr int StTrsh = 13;
constexpr int ProfileBegin = 14;
constexpr int ProfileEnd = 15;
} // namespace word

// Trigger modes and the one OUTMODE value the rules know by name.
namespace trigger {
constexpr int Cont = 0;
constexpr int Self = 1;
constexpr int Ext1 = 2;
constexpr int Ext2 = 3;
constexpr int Ext3 = 4;
constexpr int Ext4 = 5;
} // namespace trigger
constexpr int kOutModeBinary = 1;

// The PC's staging copy of the parameter set between the panels and the words.
struct SensorParameters {
    std::array<std::uint16_t, kBaseWords> baseWords{};
    std::array<std::array<double, kColumns>, kVectors> teachValues{};
};

// --- conversions (no panels, no link) ---------------------------------------------------------

// A double as a word: the integer part (toward zero), as an unsigned 32-bit integer, its low
// 16 bits.
std::uint16_t ToWord(double x);
// The record as 140 words; the teach words times 10 in GF evaluation, left as they were in an
// evaluation mode that is neither.
void ParametersToWords(const SensorParameters& record, Words& words);
// Takes an answer to command 3 or 4 from words 0..17; anything else changes nothing.
void AnswerToParameters(SensorParameters& record, const Words& words);
// Takes all 140 words as a parameter file holds them.
void FileWordsToParameters(SensorParameters& record, const Words& words);

// --- the parameter file -----------------------------------------------------------------------

struct FileResult {
    enum Status {
        Ok,
        CannotOpen,  // missing or unreadable
        CannotWrite, // the file (or its folder) cannot be written
        TooFew,      // fewer than 140 numbers
        TooMany,     // more than 140 numbers
        NotANumber,  // a line that is not an unsigned decimal number
        TooLarge,    // a number above 65535
    };
    Status status = Ok;
    int line = 0;        // line of the fault, counted from 1
    int count = 0;       // numbers found (TooFew)
    QString reason = {}; // why it could not be opened or written
    // One sentence for the operator, naming the file.
    QString describe(const QString& path) const;
};

// The file's content: 7 characters a line and snprintf's closing zero.
using ParameterFileText = std::array<char, kParameterWords * 7 + 1>;
// The content of the parameter file of `words` in `text`; returns its length.
int FormatParameterFile(const Words& words, ParameterFileText& text);
// 140 lines of one number each, width 5, CR LF; the file is replaced whole or not at all.
FileResult WriteParameterFile(const QString& path, const Words& words);
// Reads 140 numbers, one a line (blanks around them and LF or CR LF line ends are fine); on any
// fault `words` is left as it was.
FileResult ReadParameterFile(const QString& path, Words& words);

} // namespace kavex::params
