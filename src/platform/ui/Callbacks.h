#pragma once

#include "platform/ui/Ui.h"

#include <functional>
#include <unordered_map>

namespace kavex::platform {

// Control callbacks take (panel, control, event, data) and return 0.
using Callback = std::function<int(int panel, int control, Event event, int data)>;

// The one table that routes an event of a control (or of a panel, control 0) to its callback.
class CallbackTable {
public:
    void setControl(int control, Callback cb) {
        if (control > 0)
            controls_[control] = std::move(cb);
    }
    void setPanel(int panel, Callback cb) {
        if (panel > 0)
            panels_[panel] = std::move(cb);
    }
    const Callback* control(int control) const {
        auto it = controls_.find(control);
        return it == controls_.end() ? nullptr : &it->second;
    }
    const Callback* panel(int panel) const {
        auto it = panels_.find(panel);
        return it == panels_.end() ? nullptr : &it->second;
    }

private:
    std::unordered_map<int, Callback> controls_;
    std::unordered_map<int, Callback> panels_;
};

} // namespace kavex::platform
