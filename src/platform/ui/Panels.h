#pragma once

#include <QString>

#include <string_view>

namespace kavex::platform {

class Ui;

// Handles of the fifteen panels, named like the panels.
struct Panels {
    int MAINP = 0;
    int PARAP = 0;
    int TTP = 0;
    int DATAP = 0;
    int INTERFACEP = 0;
    int RECP = 0;
    int GRAPHP = 0;
    int CALIBP1 = 0;
    int CALIBP2 = 0;
    int CALIBP3 = 0;
    int GFPANEL = 0;
    int VECPANEL = 0;
    int ScaleAxisPanel = 0;
    int MONITORP = 0;
    int PASSWORDP = 0;

    // The handle of the panel of that name, 0 for none.
    int byName(std::string_view name) const;
};

// Registers the panel resource and loads the fifteen panels in their load order: MAINP, its
// nine child panels, then the five further top-level panels. Returns false at the first
// failure, leaving nothing shown.
bool loadPanelSet(Ui& ui, const QString& resourceFile, Panels& panels);

} // namespace kavex::platform
