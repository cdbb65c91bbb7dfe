// STAND-IN until the parameter subsystem is merged (see ParamsStandIn.h).
#include "app/ParamsStandIn.h"

#include "link/Link.h"
#include "platform/Panels.h"
#include "platform/Ui.h"

#include <algorithm>

namespace kavex::app {

// Has to run before the conversions below; until then controls_ holds zeros instead of ids.
void ParamsStandIn::attach(const platform::Panels& p) {
    // The position in this list is the word index: EditTrigger at position 8 fills baseWords[8],
    // which is word::Trigger in the calibration.
    const char* names[16] = {"SlidePower",  "EditPmode",   "EditAverage", "Evalmode",
                             "EditHold",    "EditIntlim",  "EditMaxNo",   "EditDigitalOutmode",
                             "EditTrigger", "ExternTeach", "AnaOutBeg",   "AnaOutEnd",
                             "EditBias",    "EditStTrsh",  "ProfileBeg",  "ProfileEnd"};
    for (int i = 0; i < 16; ++i)
        controls_[static_cast<std::size_t>(i)] = ui_.control(p.PARAP, names[i]);
}

void ParamsStandIn::PanelsToParameters() {
    // The clamp keeps the conversion to 16 bits defined: -5 becomes 0, 70000 becomes 65535, and
    // 12.7 loses its fraction and becomes 12.
    for (std::size_t i = 0; i < 16; ++i)
        baseWords[i] =
            static_cast<std::uint16_t>(std::clamp(ui_.value(controls_[i]), 0.0, 65535.0));
}

void ParamsStandIn::ParametersToPanels() {
    for (std::size_t i = 0; i < 16; ++i)
        ui_.setValue(controls_[i], baseWords[i]);
}

// Sends the record as it stands, so edits on the panel count only after PanelsToParameters.
void ParamsStandIn::SendBaseWords() {
    std::copy(baseWords.begin(), baseWords.end(), link_.ParameterWords.begin());
    link_.FlushLink();
    link_.CurrentCommand = 1;
    link_.BuildFrame(link_.CurrentCommand, 0, 0, 0);
    link_.SendFrame();
}

} // namespace kavex::app
