#pragma once

// The place of a window kept between runs, through the `Ui` handles.

#include <QRect>

namespace kavex::platform {

class Ui;

// A top-level window's place and size as it is when not maximised, and whether it is.
QRect panelGeometry(Ui& ui, int panel);
bool panelMaximized(Ui& ui, int panel);
// Gives a top-level window this place and size, not maximised, when a screen shows its top
// edge; false, with nothing changed, when none does (a screen that is gone).
bool setPanelGeometry(Ui& ui, int panel, const QRect& geometry);

} // namespace kavex::platform
