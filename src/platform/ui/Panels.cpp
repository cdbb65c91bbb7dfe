/*
 * Loads a resource's panels in a fixed order into the handles of Panels, which byName reads back
 * by name; both tables spell out the same fifteen members, so a new panel needs a line in each.
 */
#include "platform/ui/Panels.h"

#include "platform/ui/Ui.h"

namespace kavex::platform {

int Panels::byName(std::string_view name) const {
    const std::pair<const char*, int> all[] = {
        {"MAINP", MAINP},
        {"PARAP", PARAP},
        {"TTP", TTP},
        {"DATAP", DATAP},
        {"INTERFACEP", INTERFACEP},
        {"RECP", RECP},
        {"GRAPHP", GRAPHP},
        {"CALIBP1", CALIBP1},
        {"CALIBP2", CALIBP2},
        {"CALIBP3", CALIBP3},
        {"GFPANEL", GFPANEL},
        {"VECPANEL", VECPANEL},
        {"ScaleAxisPanel", ScaleAxisPanel},
        {"MONITORP", MONITORP},
        {"PASSWORDP", PASSWORDP},
    };
    for (const auto& [n, h] : all) {
        if (name == n)
            return h;
    }
    // A known panel that has not been loaded gives 0 as well, as its member still holds the
    // default.
    return 0;
}

bool loadPanelSet(Ui& ui, const QString& resourceFile, Panels& p) {
    if (!ui.loadResourceFile(resourceFile))
        return false;
    struct Entry {
        int* handle;
        const char* name;
        bool child;
    };
    const Entry order[] = {
        {&p.MAINP, "MAINP", false},
        {&p.PARAP, "PARAP", true},
        {&p.TTP, "TTP", true},
        {&p.DATAP, "DATAP", true},
        {&p.INTERFACEP, "INTERFACEP", true},
        {&p.RECP, "RECP", true},
        {&p.GRAPHP, "GRAPHP", true},
        {&p.CALIBP1, "CALIBP1", true},
        {&p.CALIBP2, "CALIBP2", true},
        {&p.CALIBP3, "CALIBP3", true},
        {&p.GFPANEL, "GFPANEL", false},
        {&p.VECPANEL, "VECPANEL", false},
        {&p.ScaleAxisPanel, "ScaleAxisPanel", false},
        {&p.MONITORP, "MONITORP", false},
        {&p.PASSWORDP, "PASSWORDP", false},
    };
    for (const Entry& e : order) {
        // MAINP has to come first: its handle, stored in the first pass, is read here as the
        // children's parent; 0 asks for a top-level window.
        const int h = ui.loadPanel(e.child ? p.MAINP : 0, QString::fromLatin1(e.name));
        // Handles stored before a failure stay in p.
        if (h < 0)
            return false;
        *e.handle = h;
    }
    return true;
}

} // namespace kavex::platform
