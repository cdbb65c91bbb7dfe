#pragma once

namespace kavex::platform {
class Ui;
}

namespace kavex::measure {

// The look of the measurement charts, set once when the panels are attached. Every chart gets
// its traces here, so later plots only write values into them.

// Value (dark blue) with its upper and lower tolerance band (red, dashed).
void StyleBandChart(platform::Ui& ui, int chart, const char* valueName, const char* yLabel);
// The three receiver channels.
void StyleRawChart(platform::Ui& ui, int chart);
// The piece profile: line with point marks over a light fill.
void StyleProfileChart(platform::Ui& ui, int chart);
// The monitor's GF trend.
void StyleTrendChart(platform::Ui& ui, int chart);
// Puts the trend trace back to its normal look (after the panel was resized).
void RestyleTrendTrace(platform::Ui& ui, int chart);
// Range of an integer input control.
void LimitInput(platform::Ui& ui, int control, int min, int max);

} // namespace kavex::measure
