/*
 * Looks up two status controls once and stores hooks in a Link that write to them, so the exchange
 * engine reports without knowing any panel.
 */
#include "link/LinkDisplays.h"

#include "link/Link.h"
#include "platform/ui/Panels.h"
#include "platform/ui/Ui.h"

namespace kavex::link {

void showOnPanels(Link& link, platform::Ui& ui, const platform::Panels& panels) {
    const int dispStatus = ui.control(panels.DATAP, "DispStatus", platform::Kind::String);
    const int dispInterfaceStatus =
        ui.control(panels.INTERFACEP, "DispInterfaceStatus", platform::Kind::String);
    // Keeps the Ui by reference, so it must outlive the hook; the ids are copies.
    link.ShowTimeout = [&ui, dispStatus, dispInterfaceStatus] {
        ui.setText(dispStatus, QStringLiteral("TIMEOUT"));
        ui.setText(dispInterfaceStatus, QStringLiteral("TIMEOUT"));
    };
    link.ShowMessage = [&ui](const QString& title, const QString& text) {
        ui.message(title, text);
    };
}

} // namespace kavex::link
