#pragma once

// The parameter set to and from the sensor's RAM and EEPROM as a sequence of exchanges: which
// requests, in which order, what their acknowledgements repeat and what their answers carry.
// No panels: the operator program's GET and SEND and the command line both run these steps.

#include "params/ParameterSet.h"

#include <array>
#include <cstdint>

namespace kavex::link {
class Link;
}

namespace kavex::params {

enum class Memory { Ram, Eeprom };

// Seconds the sensor takes to write its EEPROM after the store command.
constexpr double kEepromStoreWait = 0.5;

struct TransferStep {
    enum Kind {
        LoadEeprom,  // the sensor reloads its RAM from its EEPROM (command 8)
        ReadBase,    // the 16 base words (command 3)
        ReadRow,     // teach row `row` (command 4)
        WriteBase,   // the 16 base words (command 1)
        WriteRow,    // teach row `row` (command 2)
        StoreEeprom, // the sensor stores its RAM into its EEPROM (command 6)
    };
    Kind kind = ReadBase;
    int row = 0;

    std::uint16_t command() const;
    // Words of the request the acknowledgement repeats; 0 for a read, whose answer carries
    // data instead.
    int ackWords() const;
    bool isRead() const { return kind == ReadBase || kind == ReadRow; }
};

constexpr int kMaxTransferSteps = 2 + kVectors;

struct TransferPlan {
    std::array<TransferStep, kMaxTransferSteps> steps{};
    int count = 0;
};

// GET: for the EEPROM the reload first, then the base words and the 31 rows.
TransferPlan GetPlan(Memory memory);
// SEND: the base words and the 31 rows, then for the EEPROM the store.
TransferPlan SendPlan(Memory memory);

// The request of `step` in the link's TxBuffer (CurrentCommand set); a write takes its words
// from link.ParameterWords.
void BuildRequest(link::Link& link, const TransferStep& step);

// Takes the answer of the read `step`, complete in the link's RxBuffer, into `words` (the base
// words or the four words of its row). False, `words` unchanged, when it answers another
// request.
bool TakeAnswer(link::Link& link, const TransferStep& step, Words& words);

} // namespace kavex::params
