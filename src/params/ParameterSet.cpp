// The parameter set as words: the conversions between the record and the 140 words that frames
// and the parameter file carry.
#include "params/ParameterSet.h"

#include <cmath>

namespace kavex::params {

namespace {

constexpr std::uint16_t kReplyCode = 0x00AA;
constexpr std::uint16_t kMaxVectors = kVectors;

int wordOf(int row, int column) {
    return kBaseWords + kColumns * row + column;
}

// Teach row `row` from four words, in the scaling of `evalmode`; another mode keeps the row.
void takeRow(SensorParameters& record, int row, const std::uint16_t* w, std::uint16_t evalmode) {
    auto& values = record.teachValues[static_cast<std::size_t>(row)];
    for (int c = 0; c < kColumns; ++c) {
        if (evalmode == 0)
            values[static_cast<std::size_t>(c)] = w[c];
        else if (evalmode == 1)
            values[static_cast<std::size_t>(c)] = w[c] / 10.0;
    }
}

void cutMaxVec(SensorParameters& record) {
    auto& maxVec = record.baseWords[word::MaxVec];
    if (maxVec > kMaxVectors)
        maxVec = kMaxVectors;
}

} // namespace

std::uint16_t ToWord(double x) {
    if (!std::isfinite(x))
        return 0;
    // The low 16 bits of the integer part, negative values in two's complement: the same as
    // going through an unsigned 32-bit integer, without its overflow.
    double low = std::fmod(std::trunc(x), 65536.0);
    if (low < 0.0)
        low += 65536.0;
    return static_cast<std::uint16_t>(low);
}

void ParametersToWords(const SensorParameters& record, Words& words) {
    for (int w = 0; w < kBaseWords; ++w)
        words[static_cast<std::size_t>(w)] = record.baseWords[static_cast<std::size_t>(w)];
    const std::uint16_t evalmode = record.baseWords[word::Evalmode];
    if (evalmode != 0 && evalmode != 1)
        return;
    for (int r = 0; r < kVectors; ++r) {
        for (int c = 0; c < kColumns; ++c) {
            double v = record.teachValues[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)];
            // The product is a double of its own before it is cut: 95.37 gives 953.
            if (evalmode == 1)
                v = v * 10.0;
            words[static_cast<std::size_t>(wordOf(r, c))] = ToWord(v);
        }
    }
}

void AnswerToParameters(SensorParameters& record, const Words& words) {
    if (words[0] != kReplyCode)
        return;
    switch (words[1]) {
    case 3:
        for (int w = 0; w < kBaseWords; ++w)
            record.baseWords[static_cast<std::size_t>(w)] = words[static_cast<std::size_t>(2 + w)];
        cutMaxVec(record);
        break;
    case 4: {
        // A row number outside the table addresses nothing.
        const std::uint16_t row = words[2];
        if (row < kVectors)
            takeRow(record, row, &words[3], record.baseWords[word::Evalmode]);
        break;
    }
    default:
        break;
    }
}

void FileWordsToParameters(SensorParameters& record, const Words& words) {
    for (int w = 0; w < kBaseWords; ++w)
        record.baseWords[static_cast<std::size_t>(w)] = words[static_cast<std::size_t>(w)];
    const std::uint16_t evalmode = record.baseWords[word::Evalmode];
    for (int r = 0; r < kVectors; ++r)
        takeRow(record, r, &words[static_cast<std::size_t>(wordOf(r, 0))], evalmode);
    cutMaxVec(record);
}

} // namespace kavex::params
