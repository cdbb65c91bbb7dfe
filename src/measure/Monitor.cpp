// Monitor of triggered pieces: streamed measurements, the GF trend and its statistics.
#include "measure/Measure.h"

#include "link/Link.h"
#include "platform/ui/Ui.h"

#include <algorithm>
#include <cmath>

namespace kavex::measure {

namespace {
constexpr std::uint16_t kStreamCommand = 50;
constexpr std::uint16_t kAnswerMark = 0x00AA;
} // namespace

int Measure::TrendValues() const {
    // The window indexes the 1000-value history and the deviation divides by n - 1.
    return std::clamp(ui_.intValue(ids_.EditTrendValues), kMinTrend, kMaxTrend);
}

void Measure::UpdateTrend() {
    const double target = ui_.cell(ids_.TeachTable, 1, 1);
    const double tolerance = ui_.cell(ids_.TeachTable, 1, 2);
    const double ppLimit = ui_.cell(ids_.TeachTable, 1, 3);
    const int n = TrendValues();
    // Until n pieces came, the window holds only the pieces received so far.
    const int pieces = std::min(n, GfTrendCount);
    const double* window = GfTrendHistory.data() + (kTrend - pieces);

    ui_.setValue(ids_.DispGfMonitor, Record.Gf);
    ui_.setValue(ids_.DispPpMonitor, Record.Pp);
    ui_.setTextColor(ids_.DispGfMonitor, GfIsGood(Record.Gf, target, tolerance) ? kGreen : kRed);
    ui_.setTextColor(ids_.DispPpMonitor, Record.Pp <= ppLimit ? kGreen : kRed);
    if (pieces == 0)
        return; // no piece yet: the statistics stay as they are

    const TrendStats s = ComputeTrend(window, pieces, target, tolerance);
    ui_.setValue(ids_.DispGfTrend, s.mean);
    ui_.setValue(ids_.DispStdDev, s.stdDev);
    ui_.setValue(ids_.DispBad, s.badPercent);
    ui_.setTextColor(ids_.DispGfTrend, GfIsGood(s.mean, target, tolerance) ? kGreen : kRed);

    ui_.setYRange(ids_.GraphMonitor, std::max(s.min - 1.0, 0.0), s.max + 1.0);
    ui_.setPointsPerScreen(ids_.GraphMonitor, n);
    ui_.plotStrip(ids_.GraphMonitor, window, pieces, 1);
}

void Measure::ResetTrend() {
    const int n = TrendValues();
    GfTrendHistory.fill(0.0);
    GfTrendCount = 0;
    ui_.setYRange(ids_.GraphMonitor, 0.0, 200.0);
    ui_.setPointsPerScreen(ids_.GraphMonitor, n);
    ui_.plotStrip(ids_.GraphMonitor, GfTrendHistory.data(), n, 1);
    for (int id : {ids_.DispGfMonitor, ids_.DispPpMonitor, ids_.DispGfTrend, ids_.DispStdDev})
        ui_.setValue(id, 0.0);
    for (int id : {ids_.DispGfMonitor, ids_.DispPpMonitor, ids_.DispGfTrend})
        ui_.setTextColor(id, kGreen);
}

void Measure::sendStreaming(std::uint16_t on) {
    if (on == 0) {
        link_.StopStreaming();
        return;
    }
    link_.CurrentCommand = kStreamCommand;
    link_.BuildFrame(link_.CurrentCommand, on, 0, 0);
    link_.SendFrame();
}

void Measure::RunMonitor() {
    sendStreaming(1);
    link_.RunFlag = 1;
    while (link_.RunFlag) {
        link_.ReceiveStreamedFrame();
        if (link_.BytesMissing != 0)
            continue; // short, overlong, or the wait was stopped
        link_.AnswerToMeasurementWords();
        if (link_.MeasurementWords[0] != kAnswerMark)
            continue;
        DecodeMeasurement();
        UpdateLiveDisplays();
        UpdateTrend();
        if (Measured)
            Measured(MeasuredBy::Monitor);
    }
}

} // namespace kavex::measure
