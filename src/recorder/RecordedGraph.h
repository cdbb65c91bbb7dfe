#pragma once

#include <array>
#include <cstdint>
#include <functional>

namespace kavex::platform {
class Ui;
struct Panels;
class CallbackTable;
enum class Event;
} // namespace kavex::platform

namespace kavex::measure {
struct MeasurementRecord;
}

namespace kavex::recorder {

// The recorded-signal graph on GRAPHP: every recorded measurement as a growing line over the
// record number, one chart per signal, the selected one visible, and the last values as
// numbers. One instance lives for the whole run.
class RecordedGraph {
public:
    static constexpr int kSignals = 7; // CH_REF, CH_DIR, CH_DIF, NORM, INT, GF, TEMP
    // Points of one lap of the point counter (0..65535).
    static constexpr int kLapPoints = 65536;
    static constexpr std::array<std::uint32_t, kSignals> kColors = {
        0xFF0000, 0x00FF00, 0x0000FF, 0xFF8000, 0x008080, 0x00FF00, 0x008080};

    explicit RecordedGraph(platform::Ui& ui);

    void attach(const platform::Panels& panels);
    void bindCallbacks(platform::CallbackTable& table);

    // Empties all seven charts; numbering starts again at 0.
    void Reset(const measure::MeasurementRecord& record);
    // One recorded measurement: the last values into the displays (and the big displays) and
    // one more point on every chart.
    void AddPoint(const measure::MeasurementRecord& record);
    // Makes the chart of `selection` the only visible one; a value outside 0..6 shows CH_REF.
    void ShowSignal(int selection);
    // GRAPHP into the data area (ButtonShowGraph), and back to DATAP (ButtonGpClose).
    void ShowGraphPanel();
    void CloseGraphPanel();

    // Upper end of the x axis when the last record number is `maxX`: the axis grows in steps.
    static double xUpperFor(std::uint16_t maxX);

    // The seven values of a record in chart order.
    static std::array<double, kSignals> SignalValues(const measure::MeasurementRecord& r);

    // Record number of the next point; wraps from 65535 to 0.
    std::uint16_t PointCounter = 0;
    // The last segment: x and each signal's (previous, current) value.
    std::array<std::uint16_t, 2> PairX{};
    std::array<std::array<double, 2>, kSignals> Pairs{};

    int chart(int signal) const { return charts_[static_cast<std::size_t>(signal)]; }
    // Plot of the lap being drawn on every chart.
    int currentPlot() const { return plots_[lap_]; }

    int CBF_ButtonShowGraph(int panel, int control, platform::Event event, int data);
    int CBF_ButtonGpClose(int panel, int control, platform::Event event, int data);
    int CBF_EditSignal(int panel, int control, platform::Event event, int data);

private:
    void startNextLap();
    void fitRanges(int signal);
    int selectedSignal() const;

    platform::Ui& ui_;
    int graphPanel_ = 0, dataPanel_ = 0, calibGraphPanel_ = 0;
    std::array<int, kSignals> charts_{};
    std::array<int, kSignals> displays_{};
    int editSignal_ = 0, buttonGpClose_ = 0, buttonShowGraph_ = 0;
    int dispGfBig_ = 0, dispVecBig_ = 0;
    // Two laps are kept: the one being drawn and the one before it. A lap's line is made once
    // with room for all its points, so memory stays bounded and adding a point allocates
    // nothing.
    std::array<int, 2> plots_{{-1, -1}};
    std::size_t lap_ = 0;
    std::uint64_t points_ = 0; // since the last reset
    std::uint16_t maxX_ = 0;
    std::array<double, kSignals> minY_{};
    std::array<double, kSignals> maxY_{};
};

} // namespace kavex::recorder
