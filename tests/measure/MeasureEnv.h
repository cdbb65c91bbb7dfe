#pragma once

#include "TestEnv.h"
#include "link/Link.h"
#include "link/LinkDisplays.h"
#include "measure/Measure.h"
#include "platform/io/SerialPort.h"
#include "platform/io/TcpClient.h"

#include <QDir>

#include <vector>

namespace kavex::test {

// Real panels, a link (not connected until a test connects it) and the measurement module,
// wired the way the program wires them.
struct MeasureEnv {
    // `programDir` holds the serial port mapping, if a test uses one.
    explicit MeasureEnv(platform::Clock* clock = nullptr,
                        const QString& programDir = QDir::tempPath())
        : env(clock), serial(programDir), link(env.pump, serial, tcp), m(env.ui, link) {
        link::showOnPanels(link, env.ui, env.panels);
        m.attach(env.panels);
        m.bindCallbacks(env.callbacks);
        m.BusyLock = [this](int on) { locks.push_back(on); };
        link.ShowConnectionPanel = [this] { ++connectionPanelShown; };
    }

    // Connects the link to a TCP server on this machine.
    bool connectTcp(quint16 port) {
        const int h = tcp.connect(
            QStringLiteral("127.0.0.1"), port,
            [this](int handle, int event, int error, void* data) {
                return link.TcpClientCallback(handle, event, error, data);
            },
            nullptr, 2000);
        if (h <= 0)
            return false;
        link.TcpHandle = h;
        link.TcpConnected = 1;
        link.LinkProtocol = 1;
        return true;
    }

    // Opens serial port 1, which the program directory maps to `device`.
    bool openSerial() {
        if (serial.open(1, 19200) != 0)
            return false;
        link.LinkProtocol = 0;
        link.ComPort = 1;
        return true;
    }

    int id(int panel, const char* name) { return env.ctrl(panel, name); }
    platform::Ui& ui() { return env.ui; }

    PanelEnv env;
    platform::SerialPort serial;
    platform::TcpClient tcp;
    link::Link link;
    measure::Measure m;
    std::vector<int> locks;
    int connectionPanelShown = 0;
};

} // namespace kavex::test
