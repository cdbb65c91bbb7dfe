#pragma once

#include <span>

namespace kavex::app {

// One help popup: the control it belongs to, the popup's title and its text.
struct HelpText {
    const char* panel;
    const char* control;
    const char* title;
    const char* text;
};

// Every help text of every panel.
std::span<const HelpText> helpTexts();

} // namespace kavex::app
