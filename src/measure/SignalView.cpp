// Signal charts of the live data panel and the piece profile.
#include "measure/Measure.h"

#include "link/Link.h"
#include "platform/ui/Ui.h"

#include <algorithm>

namespace kavex::measure {

namespace {
constexpr std::uint16_t kProfileCommand = 9;
constexpr int kProfileFrames = 10;
constexpr int kPointsPerFrame = 16;
constexpr int kLivePointsPerScreen = 101; // shows the last 100 samples
} // namespace

void Measure::SetupSignalView() {
    // Visibility per selection of: DispNorm, DispINT, DispGF, DispChRef, BarChRef, DispChDif,
    // BarChDif, GraphRaw1, GraphNorm, GraphInt, GraphGF.
    static constexpr bool kShown[4][11] = {
        {true, true, false, false, false, true, true, false, true, false, false},
        {true, true, false, false, false, true, true, false, false, true, false},
        {false, false, true, true, true, false, false, false, false, false, true},
        {false, false, false, true, true, true, true, true, false, false, false},
    };
    const int selection = ui_.intValue(ids_.SelectSource);
    if (selection < SourceNorm || selection > SourceRaw)
        return;
    const int controls[11] = {ids_.DispNorm,  ids_.DispINT,   ids_.DispGF,   ids_.DispChRef,
                              ids_.BarChRef,  ids_.DispChDif, ids_.BarChDif, ids_.GraphRaw1,
                              ids_.GraphNorm, ids_.GraphInt,  ids_.GraphGF};
    for (int i = 0; i < 11; ++i)
        ui_.setVisible(controls[i], kShown[selection][i]);
}

void Measure::UpdateSignalChart() {
    drawSignalChart(ui_.intValue(ids_.SelectSource));
}

void Measure::drawSignalChart(int selection) {
    struct View {
        int chart;
        const double* history;
        double fixedTop;
        double margin;
    };
    View v{};
    switch (selection) {
    case SourceNorm:
        v = {ids_.GraphNorm, NormHistory.data(), 1000.0, 15.0};
        break;
    case SourceInt:
        v = {ids_.GraphInt, IntHistory.data(), 4096.0, 25.0};
        break;
    case SourceGf:
        v = {ids_.GraphGF, GfHistory.data(), 200.0, 3.0};
        break;
    case SourceRaw:
        v = {ids_.GraphRaw1, RawHistory.data(), 4096.0, 25.0};
        break;
    default:
        return;
    }
    const Range r =
        SignalAutoZoom == 1 ? AutoZoomRange(v.history, kHistory, v.margin) : Range{0.0, v.fixedTop};
    ui_.setYRange(v.chart, r.lower, r.upper);
    ui_.setPointsPerScreen(v.chart, kLivePointsPerScreen);
    ui_.plotStrip(v.chart, v.history, kHistory, 3);
}

void Measure::StoreProfileFrame(int frame) {
    const auto& w = link_.MeasurementWords;
    if (frame < 0 || frame >= kProfileFrames)
        return;
    const int values = frame < kProfileFrames - 1 ? kPointsPerFrame : 6;
    for (int j = 0; j < values; ++j)
        ProfilePoints[static_cast<std::size_t>(kPointsPerFrame * frame + j)] = w[2 + j] / 10.0;
    if (frame == kProfileFrames - 1) {
        ProfileMax = w[8];
        ProfileMin = w[9];
        // The program holds 150 points; a larger count from the sensor is cut to that.
        ProfileCount = std::min<std::uint16_t>(w[10], kProfile);
    }
}

void Measure::GetProfile() {
    link_.RunFlag = 0;
    if (link_.LinkProtocol == 0)
        link_.FlushLink();
    // Frames carry no number: a repeated or late answer would be taken for the next frame's
    // points, and the answers behind it then come one too many. So the points are kept aside,
    // and a stray answer anywhere after the first frame, up to the measurement that follows,
    // gives them back: the profile then ends in TIMEOUT with its previous points.
    profileBefore_ = ProfilePoints;
    const std::uint16_t maxBefore = ProfileMax;
    const std::uint16_t minBefore = ProfileMin;
    const std::uint16_t countBefore = ProfileCount;
    std::uint32_t strays = 0;
    bool fetched = false;
    for (int i = 0; i < kProfileFrames; ++i) {
        // The answer of a lost frame can still arrive while the next frame is awaited: after
        // a loss the remaining frames keep their previous points.
        if (!exchangeData(kProfileCommand, static_cast<std::uint16_t>(i)))
            break;
        if (i == 0) {
            strays = link_.StrayFrames;
            fetched = true;
        }
        StoreProfileFrame(i);
        ui_.processEvents();
    }
    measureOnce();
    if (fetched && link_.StrayFrames != strays) {
        ProfilePoints = profileBefore_;
        ProfileMax = maxBefore;
        ProfileMin = minBefore;
        ProfileCount = countBefore;
        link_.EnterTimeoutState();
    }
    DrawProfile();
}

void Measure::DrawProfile() {
    ui_.setValue(ids_.DispPP, Record.Pp);
    if (ProfileAutoZoom == 1) {
        double lower = std::max(ProfileMin / 10.0 - 3.0, 0.0);
        double upper = ProfileMax / 10.0 + 3.0;
        if (upper < lower)
            std::swap(lower, upper);
        const int count = std::min<int>(ProfileCount, kProfile);
        ui_.setYRange(ids_.GraphProfile, lower, upper);
        ui_.setPointsPerScreen(ids_.GraphProfile, count + 2);
        ui_.plotStrip(ids_.GraphProfile, ProfilePoints.data(), count, 1);
    } else {
        ui_.setYRange(ids_.GraphProfile, 0.0, 200.0);
        ui_.setPointsPerScreen(ids_.GraphProfile, kProfile + 1);
        ui_.plotStrip(ids_.GraphProfile, ProfilePoints.data(), kProfile, 1);
    }
}

} // namespace kavex::measure
