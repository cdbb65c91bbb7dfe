// The simulator's EEPROM file as it reads it at start: a damaged file changes nothing and says
// why; a file that was read is saved and read again to the same memories.
#include "FuzzSupport.h"

#include "SensorModel.h"

#include <cstring>

using namespace kavex;
using sim::SensorModel;

namespace {

struct Memories {
    sim::ParamWords ram, eeprom;
    sim::RefCalibration cal;
    std::array<std::int16_t, sim::kTableWords> table;
    sim::CurveArea user, factory;
    bool operator==(const Memories& o) const {
        return ram == o.ram && eeprom == o.eeprom && cal.power == o.cal.power &&
               cal.chDir == o.cal.chDir && cal.chRef == o.cal.chRef && table == o.table &&
               user == o.user && factory == o.factory;
    }
};

Memories memoriesOf(SensorModel& m) {
    return {m.ram(), m.eeprom(), m.refCalibration(), m.table(), m.userArea(), m.factoryArea()};
}

// A model whose memories differ from the factory's, so a partial load would show.
void scribble(SensorModel& m) {
    for (std::size_t i = 0; i < m.ram().size(); ++i) {
        m.ram()[i] = static_cast<std::uint16_t>(0x1111 + i);
        m.eeprom()[i] = static_cast<std::uint16_t>(0x2222 + i);
    }
    m.refCalibration() = {7, 8, 9};
    m.table().fill(-3);
    m.userArea().fill(0x3333);
    m.factoryArea().fill(0x4444);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const QString path = fuzz::scratchDir() + "/eeprom.txt";
    static const QString copy = fuzz::scratchDir() + "/eeprom-saved.txt";
    fuzz::writeFile(path, data, size);

    SensorModel model;
    scribble(model);
    const Memories before = memoriesOf(model);
    QString error;
    if (!model.loadEeprom(path, &error)) {
        FUZZ_CHECK(memoriesOf(model) == before);
        FUZZ_CHECK(!error.isEmpty());
        return 0;
    }
    const Memories loaded = memoriesOf(model);
    FUZZ_CHECK(loaded.ram == loaded.eeprom); // the sensor boots from its EEPROM
    FUZZ_CHECK(model.saveEeprom(copy, &error));
    SensorModel again;
    FUZZ_CHECK(again.loadEeprom(copy, &error));
    FUZZ_CHECK(memoriesOf(again) == loaded);
    return 0;
}
