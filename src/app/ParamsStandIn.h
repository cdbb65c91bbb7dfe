#pragma once

// STAND-IN until the parameter subsystem is merged: the calibration needs the base words of
// the parameter record, the conversions between the record and the parameter panel and the
// base-word send. The integrator replaces this file with the parameter subsystem's record and
// operations and deletes it.

#include <array>
#include <cstdint>

namespace kavex::platform {
class Ui;
struct Panels;
} // namespace kavex::platform
namespace kavex::link {
class Link;
}

namespace kavex::app {

struct ParamsStandIn {
    ParamsStandIn(platform::Ui& ui, link::Link& link) : ui_(ui), link_(link) {}
    void attach(const platform::Panels& panels);

    std::array<std::uint16_t, 16> baseWords{};

    // The 16 base controls of PARAP in word order.
    void PanelsToParameters();
    void ParametersToPanels();
    // Base words -> link ParameterWords 0..15, flush, build command 1, send; no wait.
    void SendBaseWords();

private:
    platform::Ui& ui_;
    link::Link& link_;
    std::array<int, 16> controls_{};
};

} // namespace kavex::app
