#pragma once

// The calibration on the real panels with a link and the measurement module, wired the way
// the program wires them, with small faithful stand-ins for the parameter record's operations.

#include "MeasureEnv.h"
#include "calib/Calib.h"

#include <QByteArray>

#include <algorithm>
#include <utility>
#include <vector>

namespace kavex::test {

struct CalibEnv : MeasureEnv {
    explicit CalibEnv(platform::Clock* clock, const QString& programDir)
        : MeasureEnv(clock, programDir), c(env.ui, link, m, base, calibrationActive, programDir) {
        c.attach(env.panels);
        c.bindCallbacks(env.callbacks);
        slidePower = id(env.panels.PARAP, "SlidePower");
        c.PanelsToParameters = [this] { ++panelsToParameters; };
        c.ParametersToPanels = [this] { ui().setValue(slidePower, base[0]); };
        c.SendBaseWords = [this] {
            std::copy(base.begin(), base.end(), link.ParameterWords.begin());
            link.FlushLink();
            link.CurrentCommand = 1;
            link.BuildFrame(link.CurrentCommand, 0, 0, 0);
            link.SendFrame();
        };
        c.BusyLock = [this](int on) { calibLocks.push_back(on); };
        c.ShowChildPanel = [this](int panelCase, int fromButton) {
            shown.emplace_back(panelCase, fromButton);
        };
    }

    // Messages (title, text) shown so far, without the confirm boxes.
    std::vector<std::pair<QString, QString>> messages() const {
        std::vector<std::pair<QString, QString>> out;
        for (const auto& p : env.responder.popups) {
            if (p.kind == platform::ScriptedResponder::Kind::Message)
                out.emplace_back(p.title, p.text);
        }
        return out;
    }

    calib::BaseWords base{};
    std::uint16_t calibrationActive = 0;
    calib::Calib c;
    int slidePower = 0;
    int panelsToParameters = 0;
    std::vector<int> calibLocks;
    std::vector<std::pair<int, int>> shown;
};

// Word `w` (0..17) of a 36-byte frame.
inline std::uint16_t frameWord(const QByteArray& f, int w) {
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(f[2 * w]) << 8 |
                                      static_cast<std::uint8_t>(f[2 * w + 1]));
}

} // namespace kavex::test
