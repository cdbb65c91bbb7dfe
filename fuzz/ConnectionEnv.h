/*
 * Wires the clock, event pump, user interface, serial port, TCP client and link into one
 * link::Connection, and looks up the panel controls a target compares with its settings. A target
 * that keeps one instance carries settings and control contents from input to input unless it
 * replaces them. Set-up failures checked here end the process through fail().
 */
#pragma once

// The connection panel of the program, loaded once per process on the offscreen platform, with
// its settings files in the scratch directory.

#include "FuzzSupport.h"

#include "link/Connection.h"
#include "link/Link.h"
#include "link/LinkDisplays.h"
#include "platform/io/Clock.h"
#include "platform/io/EventPump.h"
#include "platform/io/SerialPort.h"
#include "platform/io/TcpClient.h"
#include "platform/ui/Panels.h"
#include "platform/ui/Responder.h"
#include "platform/ui/Ui.h"

#include <QCoreApplication>

namespace kavex::fuzz {

struct ConnectionEnv {
    // The comma expression runs ensureApplication() before pump is built, so the application
    // exists for pump and the members after it.
    ConnectionEnv()
        : pump((ensureApplication(), clock)), ui(pump), serial(scratchDir()),
          link(pump, serial, tcp), connection(ui, link, serial, tcp, scratchDir()) {
        ui.setResponder(&responder);
        const QString rcc = QCoreApplication::applicationDirPath() + "/KavexV48.rcc";
        if (!platform::loadPanelSet(ui, rcc, panels))
            fail(__FILE__, __LINE__, "the panels do not load (is KavexV48.rcc beside the target?)");
        link::showOnPanels(link, ui, panels);
        connection.attach(panels);
        address = ui.control(panels.INTERFACEP, "StringIpAdress", platform::Kind::String);
        portText = ui.control(panels.INTERFACEP, "StringPortNumber", platform::Kind::String);
        protocol = ui.control(panels.INTERFACEP, "EditCommunicationProtocol");
        comPort = ui.control(panels.INTERFACEP, "EditSelectComPort");
        baud = ui.control(panels.INTERFACEP, "EditSelectBaudrate");
        if (address <= 0 || portText <= 0 || protocol <= 0 || comPort <= 0 || baud <= 0)
            fail(__FILE__, __LINE__, "a control of the connection panel is missing");
    }

    // Members are built in this order: link is given pump, serial and tcp, and connection also ui
    // and link, so each stays below what it is built from.
    platform::ManualClock clock;
    platform::ScriptedResponder responder;
    platform::EventPump pump;
    platform::Ui ui;
    platform::Panels panels;
    platform::SerialPort serial;
    platform::TcpClient tcp;
    link::Link link;
    link::Connection connection;
    int address = 0;
    int portText = 0;
    int protocol = 0;
    int comPort = 0;
    int baud = 0;
};

// Plain printable ASCII: texts that pass unchanged through the panel and the file.
inline bool printable(const QString& s) {
    // An empty text passes; a tab (0x09) or an é (0xE9) does not.
    for (QChar c : s)
        if (c.unicode() < 0x20 || c.unicode() > 0x7E)
            return false;
    return true;
}

} // namespace kavex::fuzz
