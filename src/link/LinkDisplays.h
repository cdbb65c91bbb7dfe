#pragma once

namespace kavex::platform {
class Ui;
struct Panels;
} // namespace kavex::platform

namespace kavex::link {

class Link;

// Points the exchange engine's display hooks at the panels: TIMEOUT into DispStatus (DATAP)
// and DispInterfaceStatus (INTERFACEP), messages into a popup.
void showOnPanels(Link& link, platform::Ui& ui, const platform::Panels& panels);

} // namespace kavex::link
