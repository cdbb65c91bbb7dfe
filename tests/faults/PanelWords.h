#pragma once

// The parameter panels read back as the sensor's words, shared by the tests that run the whole
// program against a faulty sensor.

#include "platform/ui/Panels.h"
#include "platform/ui/Ui.h"
#include "sim/SensorModel.h"

#include <cmath>
#include <cstdint>

namespace kavex::test {

// The controls of the 16 base words, in word order.
inline const char* const kBaseControls[16] = {
    "SlidePower", "EditPmode",          "EditAverage", "Evalmode",    "EditHold",  "EditIntlim",
    "EditMaxNo",  "EditDigitalOutmode", "EditTrigger", "ExternTeach", "AnaOutBeg", "AnaOutEnd",
    "EditBias",   "EditStTrsh",         "ProfileBeg",  "ProfileEnd"};

// The parameter panels as words, the way the sensor keeps them (teach cells in GF tenths).
inline sim::ParamWords panelWords(platform::Ui& ui, const platform::Panels& p) {
    sim::ParamWords w{};
    for (int i = 0; i < 16; ++i)
        w[static_cast<std::size_t>(i)] =
            static_cast<std::uint16_t>(ui.intValue(ui.control(p.PARAP, kBaseControls[i])));
    const int table = ui.control(p.TTP, "TeachTable");
    for (int r = 0; r < 31; ++r)
        for (int c = 0; c < 4; ++c)
            w[static_cast<std::size_t>(16 + 4 * r + c)] =
                static_cast<std::uint16_t>(std::lround(ui.cell(table, r + 1, c + 1) * 10.0));
    return w;
}

} // namespace kavex::test
