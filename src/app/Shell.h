#pragma once

#include "platform/ui/Callbacks.h"
#include "platform/ui/Panels.h"
#include "platform/ui/Ui.h"

#include <cstdint>
#include <functional>
#include <unordered_map>

namespace kavex::app {

// Work-area switching, the busy lock, the help popups and the routing of every event.
class Shell {
public:
    static constexpr platform::Rgb kNormal = 0xE0E0E0;
    static constexpr platform::Rgb kSelected = 0xC0C0C0;

    Shell(platform::Ui& ui, const platform::Panels& panels, std::int16_t& runFlag);

    // Resolves the navigation, busy-lock and help controls.
    void attach();
    void bindCallbacks(platform::CallbackTable& table);

    // Shows the work-area panel of `panelCase` (1 connection, 2 parameters, 3 teach table,
    // 4 calibration, 5 recorder); fromButton is 1 when a navigation button asked for it.
    void ShowChildPanel(int panelCase, int fromButton);
    // 1 dims every control that could start another transfer or loop, 0 releases them.
    void BusyLock(int on);
    // The same dimming, drawn by whatever processes events next.
    void DimBusyControls(bool dimmed);

    // Routes one event: a right click on a control with a help text shows it and nothing
    // else; everything else goes to the control's or the panel's callback.
    void dispatch(const platform::CallbackTable& table, int panel, int control,
                  platform::Event event);
    // The help popup of `control`; false when it has none.
    bool showHelp(int control);
    // A control made after attach that the busy lock dims too.
    void addBusyControl(int control) { busyControls_.push_back(control); }
    // A help text for a control made after attach (texts that live for the whole run).
    void addHelp(int control, const char* title, const char* text) {
        help_[control] = {title, text};
    }

    std::uint16_t CalibrationActive = 0;
    std::function<void()> LeaveCalibration; // restores the parameters of the calibration

private:
    struct Help {
        const char* title;
        const char* text;
    };

    platform::Ui& ui_;
    const platform::Panels& p_;
    std::int16_t& runFlag_;
    int navButtons_[6] = {};
    int workPanels_[7] = {};
    std::vector<int> busyControls_;
    int buttonAccept_ = 0;
    int buttonChangeBaudrate_ = 0;
    std::unordered_map<int, Help> help_;
};

} // namespace kavex::app
