/*
 * Joins panels, a link and the parameter subsystem in one object for tests to drive through
 * controls and their events. The subsystem's outward calls end here: view requests are counted,
 * busy locks are listed in order, and current values are read from a member that a test can fill
 * beforehand.
 */
#pragma once

#include "TestEnv.h"
#include "link/Link.h"
#include "link/LinkDisplays.h"
#include "params/Params.h"
#include "platform/io/SerialPort.h"
#include "platform/io/TcpClient.h"

#include <QDir>

namespace kavex::test {

// Real panels, a link that is not connected, and the parameter subsystem wired the way the
// program wires it.
struct ParamsEnv {
    // Members are initialised in declaration order, so env, serial and tcp exist before link takes
    // them, and link exists before params does.
    explicit ParamsEnv(platform::Clock* clock = nullptr)
        : env(clock), serial(QDir::tempPath()), link(env.pump, serial, tcp), params(env.ui, link) {
        link::showOnPanels(link, env.ui, env.panels);
        params.attach(env.panels);
        params.bindCallbacks(env.callbacks);
        // The callbacks hold this object's address, so it must stay where it was built: a copy's
        // callbacks would still act on the first one.
        link.AnswerToParameters = [this] { params.AnswerToParameters(); };
        link.ShowConnectionPanel = [this] { ++connectionPanelShown; };
        params.SetupSignalView = [this] { ++signalViews; };
        params.CurrentValues = [this] { return now; };
        params.BusyLock = [this](int on) { locks.push_back(on); };
    }

    platform::Ui& ui() { return env.ui; }
    const platform::Panels& panels() const { return env.panels; }
    int id(int panel, const char* name) { return env.ctrl(panel, name); }
    int para(const char* name) { return id(env.panels.PARAP, name); }
    int table() { return params.ids().TeachTable; }
    // The operator sets a control and lets go of it.
    void commit(int control, double value) {
        // The value goes in first, so a handler of either event reads the new one.
        env.ui.setValue(control, value);
        env.ui.fire(control, platform::Event::ValueChanged);
        env.ui.fire(control, platform::Event::Commit);
    }
    void press(int control) { env.ui.fire(control, platform::Event::Commit); }
    std::vector<QString> popups() const {
        std::vector<QString> texts;
        for (const auto& p : env.responder.popups)
            texts.push_back(p.text);
        return texts;
    }

    PanelEnv env;
    platform::SerialPort serial;
    platform::TcpClient tcp;
    link::Link link;
    params::Params params;
    params::TeachSource now;
    int connectionPanelShown = 0;
    int signalViews = 0;
    std::vector<int> locks;
};

} // namespace kavex::test
