// The parameter file as the FILE transfer reads it: any bytes either give 140 words that a
// save writes back unchanged, or a fault with the words left as they were.
#include "FuzzSupport.h"

#include "params/ParameterSet.h"

using namespace kavex;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const QString path = fuzz::scratchDir() + "/Parameter.ini";
    static const QString copy = fuzz::scratchDir() + "/Saved.ini";
    fuzz::writeFile(path, data, size);

    params::Words words;
    words.fill(0xBEEF);
    const params::Words before = words;
    const params::FileResult r = params::ReadParameterFile(path, words);
    if (r.status != params::FileResult::Ok) {
        FUZZ_CHECK(words == before);
        FUZZ_CHECK(r.status != params::FileResult::CannotOpen);
        FUZZ_CHECK(r.line >= 0 && r.count >= 0 && r.count < params::kParameterWords);
        FUZZ_CHECK(!r.describe(path).isEmpty());
        return 0;
    }
    // What was read is saved and read again: the same words.
    FUZZ_CHECK(params::WriteParameterFile(copy, words).status == params::FileResult::Ok);
    params::Words again{};
    FUZZ_CHECK(params::ReadParameterFile(copy, again).status == params::FileResult::Ok);
    FUZZ_CHECK(again == words);
    // The record takes them without complaint.
    params::SensorParameters record;
    params::FileWordsToParameters(record, words);
    return 0;
}
