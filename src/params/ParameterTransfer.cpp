// The steps of GET and SEND.
#include "params/ParameterTransfer.h"

#include "link/Link.h"

namespace kavex::params {

namespace {

// Words of the frame an acknowledgement repeats.
constexpr int kAckBaseWords = 18; // the whole frame
// The row's fourth teach word is therefore not covered by the acknowledgement.
constexpr int kAckTeachRow = 6;   // command, row number and the first three teach words
constexpr int kAckCommand = 2;    // the command code only

constexpr std::uint16_t kWriteBase = 1;
constexpr std::uint16_t kWriteRow = 2;
constexpr std::uint16_t kReadBase = 3;
constexpr std::uint16_t kReadRow = 4;
constexpr std::uint16_t kStoreEeprom = 6;
constexpr std::uint16_t kLoadEeprom = 8;

// First word of an answer; the command it answers follows as the second.
constexpr std::uint16_t kAnswerMark = 0x00AA;

// Appends without a bounds check, so steps must have room for the longest plan: 33 steps, one for
// the base words, 31 rows and one EEPROM step.
void add(TransferPlan& plan, TransferStep::Kind kind, int row = 0) {
    plan.steps[static_cast<std::size_t>(plan.count++)] = TransferStep{kind, row};
}

} // namespace

std::uint16_t TransferStep::command() const {
    switch (kind) {
    case LoadEeprom:
        return kLoadEeprom;
    case ReadBase:
        return kReadBase;
    case ReadRow:
        return kReadRow;
    case WriteBase:
        return kWriteBase;
    case WriteRow:
        return kWriteRow;
    case StoreEeprom:
        return kStoreEeprom;
    }
    return 0;
}

// Reads give 0 because their answers bring data instead of repeating the frame; TakeAnswer checks
// those.
int TransferStep::ackWords() const {
    switch (kind) {
    case WriteBase:
        return kAckBaseWords;
    case WriteRow:
        return kAckTeachRow;
    case LoadEeprom:
    case StoreEeprom:
        return kAckCommand;
    case ReadBase:
    case ReadRow:
        return 0;
    }
    return 0;
}

// Both memories are read with the same commands, so the load has to come first for the reads to
// bring the EEPROM's set.
TransferPlan GetPlan(Memory memory) {
    TransferPlan plan;
    if (memory == Memory::Eeprom)
        add(plan, TransferStep::LoadEeprom);
    add(plan, TransferStep::ReadBase);
    for (int r = 0; r < kVectors; ++r)
        add(plan, TransferStep::ReadRow, r);
    return plan;
}

TransferPlan SendPlan(Memory memory) {
    TransferPlan plan;
    add(plan, TransferStep::WriteBase);
    for (int r = 0; r < kVectors; ++r)
        add(plan, TransferStep::WriteRow, r);
    // Stored last, once the base words and all rows have been written.
    if (memory == Memory::Eeprom)
        add(plan, TransferStep::StoreEeprom);
    return plan;
}

void BuildRequest(link::Link& link, const TransferStep& step) {
    // The command is also left in the link's CurrentCommand. Steps without a row send row 0, the
    // default of add.
    link.CurrentCommand = step.command();
    link.BuildFrame(link.CurrentCommand, static_cast<std::uint32_t>(step.row), 0, 0);
}

// Fills in only the part of the set this step asked for, and returns false with words unchanged if
// the answer does not fit. The values stay raw, without the GF scaling and MAXVEC limit that
// AnswerToParameters applies.
bool TakeAnswer(link::Link& link, const TransferStep& step, Words& words) {
    link.AnswerToParameterWords();
    const auto& a = link.ParameterWords;
    if (a[0] != kAnswerMark || a[1] != step.command())
        return false;
    if (step.kind == TransferStep::ReadBase) {
        for (int w = 0; w < kBaseWords; ++w)
            words[static_cast<std::size_t>(w)] = a[static_cast<std::size_t>(2 + w)];
        return true;
    }
    // An answer for another row must not land in this one. Write, load and store steps end here
    // too, as they bring no data.
    if (step.kind != TransferStep::ReadRow || a[2] != step.row)
        return false;
    // Answer words 3 to 6 hold the row. Row 30, column 3 goes to 16 + 120 + 3 = 139, the last word
    // of the set.
    for (int c = 0; c < kColumns; ++c)
        words[static_cast<std::size_t>(kBaseWords + kColumns * step.row + c)] =
            a[static_cast<std::size_t>(3 + c)];
    return true;
}

} // namespace kavex::params
