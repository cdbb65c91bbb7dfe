#pragma once

#include "platform/Callbacks.h"
#include "platform/Clock.h"
#include "platform/Panels.h"
#include "platform/Responder.h"
#include "platform/Ui.h"

#include <QString>

#include <memory>

namespace kavex::test {

// Creates the one QApplication of a test program (offscreen unless a platform is set).
void ensureApplication();

// Path of the panel resource built beside the test executables.
QString resourcePath();

// The real panels on the offscreen platform, a scripted responder for the popups and a clock
// the test controls. Events reach `callbacks`, with the help popups left to the test.
struct PanelEnv {
    explicit PanelEnv(platform::Clock* clock = nullptr);
    ~PanelEnv();

    platform::ManualClock manualClock;
    platform::Clock& clock;
    platform::ScriptedResponder responder;
    platform::Ui ui;
    platform::Panels panels;
    platform::CallbackTable callbacks;
    bool loaded = false;

    // Shortcut: control id by panel and name (fails the test when missing).
    int ctrl(int panel, const char* name);
};

} // namespace kavex::test
