// The factory password setting as the gate reads it at every opening: a damaged file leaves
// the factory area closed; a readable one holds a key of the right size.
#include "FuzzSupport.h"

#include "calib/FactoryPassword.h"

using namespace kavex;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const QString path = fuzz::scratchDir() + "/FactoryPassword.cfg";
    fuzz::writeFile(path, data, size);
    calib::FactoryPassword password;
    const bool loaded = password.load(path);
    FUZZ_CHECK(loaded == password.isSet());
    // Entries the gate refuses before any hashing: nothing set, empty, or too long.
    FUZZ_CHECK(!password.matches(QByteArray()));
    FUZZ_CHECK(!password.matches(QByteArray(calib::FactoryPassword::kMaxLength + 1, 'x')));
    // Reading again over a loaded setting gives the same outcome.
    FUZZ_CHECK(password.load(path) == loaded);
    return 0;
}
