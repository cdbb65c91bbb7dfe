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

namespace kavex::link {
class Link;
}

namespace kavex::measure {

// Colours of a good and a bad value (0xRRGGBB).
constexpr std::uint32_t kGreen = 0x00FF00;
constexpr std::uint32_t kRed = 0xFF0000;

// GO asks for a measurement with this command and waits this long (seconds) between an answer
// and the next request.
constexpr std::uint16_t kMeasureCommand = 5;
constexpr double kPassPause = 0.010;

// The current measurement: answer words 2..12 as sent, and GF, GF RAW and PP in units.
struct MeasurementRecord {
    std::uint16_t ChRef = 0;
    std::uint16_t ChDir = 0;
    std::uint16_t ChDif = 0;
    std::uint16_t Norm = 0;
    std::uint16_t Int = 0;
    std::uint16_t GfTenths = 0;
    std::uint16_t VNo = 0;
    std::uint16_t Temp = 0;
    std::uint16_t GfRawTenths = 0;
    std::uint16_t PpTenths = 0;
    std::uint16_t Trig = 0;
    double Gf = 0.0;
    double GfRaw = 0.0;
    double Pp = 0.0;
};

// Fills `record` from the 18 words of a measurement answer.
void DecodeMeasurement(const std::array<std::uint16_t, 18>& words, MeasurementRecord& record);

// Tolerance band of one signal: upper and lower value, 0 and 0 when the signal is not selected.
struct Band {
    double upper = 0.0;
    double lower = 0.0;
};

// Signal selection of SelectSource.
enum Source : int { SourceNorm = 0, SourceInt = 1, SourceGf = 2, SourceRaw = 3 };

// Band of `selection` from the teach-table row (value, tolerance, value, tolerance) given as
// the four cells. NORM and INT bands are whole numbers capped at 1000 and 4095; the GF band is
// a double without a cap. All three bands have no negative lower value.
struct Bands {
    Band norm, intensity, gf;
};
Bands FormBands(int selection, const double cells[4]);

// Y range of an auto-zoomed chart: the extremes of `values` widened by `margin`, lower not
// below 0.
struct Range {
    double lower = 0.0;
    double upper = 0.0;
};
Range AutoZoomRange(const double* values, int count, double margin);

// Statistics of the trend window against target T and tolerance TOL.
struct TrendStats {
    double mean = 0.0;
    double stdDev = 0.0;
    double badPercent = 0.0;
    double min = 0.0;
    double max = 0.0;
};
bool GfIsGood(double value, double target, double tolerance);
TrendStats ComputeTrend(const double* window, int n, double target, double tolerance);

// The signal histories, oldest sample first. A 300-value history holds 100 samples of three
// values in the trace order of its chart, so a chart takes the whole array at once.
struct SignalHistories {
    static constexpr int kHistory = 300;
    static constexpr int kTrend = 1000;
    std::array<double, kHistory> RawHistory{};   // CH_REF, CH_DIR, CH_DIF
    std::array<double, kHistory> NormHistory{};  // NORM, upper, lower band
    std::array<double, kHistory> IntHistory{};   // INT, upper, lower band
    std::array<double, kHistory> GfHistory{};    // GF, upper, lower band
    std::array<double, kTrend> GfTrendHistory{}; // GF
    // Samples in GfTrendHistory since the start or the last trend reset, at most kTrend: the
    // zeros in front of them are no pieces and take no part in the statistics.
    int GfTrendCount = 0;

    // One sample into every history, moved in place; no allocation.
    void AddSample(const MeasurementRecord& record, const Bands& bands);
};

// Live measurement: the GO loop, the live displays and histories, the signal charts and the
// piece profile, the monitor and the big displays. One instance lives for the whole run.
class Measure : public SignalHistories {
public:
    static constexpr int kProfile = 150; // points of a piece profile
    static constexpr int kMinTrend = 2;  // the standard deviation divides by n - 1
    static constexpr int kMaxTrend = kTrend;

    Measure(platform::Ui& ui, link::Link& link);

    // Resolves every control once and sets up the charts' look.
    void attach(const platform::Panels& panels);
    void bindCallbacks(platform::CallbackTable& table);

    // Wired by the composition root: dims (1) or releases (0) the controls that start transfers.
    std::function<void(int on)> BusyLock;
    // Wired by the composition root: a measurement of GO or a piece of the monitor was shown.
    enum class MeasuredBy { Go, Monitor };
    std::function<void(MeasuredBy by)> Measured;

    // --- state ----------------------------------------------------------------------------
    MeasurementRecord Record;
    std::uint16_t SignalAutoZoom = 0;
    std::uint16_t ProfileAutoZoom = 0;
    std::array<double, kProfile> ProfilePoints{};
    std::uint16_t ProfileMax = 0;
    std::uint16_t ProfileMin = 0;
    std::uint16_t ProfileCount = 0;

    // --- measurement loop and live displays -----------------------------------------------
    void RunMeasurement();
    // Decodes the link's MeasurementWords into Record.
    void DecodeMeasurement();
    // One command-5 exchange decoded into Record; false (TIMEOUT entered) without an answer.
    bool FetchMeasurement();
    void UpdateLiveDisplays();

    // --- signal view and profile ----------------------------------------------------------
    void SetupSignalView();
    void UpdateSignalChart();
    void GetProfile();
    void DrawProfile();
    // Stores one answer to a profile request (frame 0..9) from the link's MeasurementWords.
    void StoreProfileFrame(int frame);

    // --- monitor --------------------------------------------------------------------------
    void RunMonitor();
    void UpdateTrend();
    void ResetTrend();
    // n of the trend window, read from EditTrendValues and kept within 2..1000.
    int TrendValues() const;

    // --- control callbacks ----------------------------------------------------------------
    int CBF_ButtonGo(int panel, int control, platform::Event event, int data);
    int CBF_ButtonStop(int panel, int control, platform::Event event, int data);
    int CBF_DispGF(int panel, int control, platform::Event event, int data);
    int CBF_DispVec(int panel, int control, platform::Event event, int data);
    int CBF_SelectSource(int panel, int control, platform::Event event, int data);
    int CBF_GraphSignal(int panel, int control, platform::Event event, int data);
    int CBF_ButtonProfile(int panel, int control, platform::Event event, int data);
    int CBF_GraphProfile(int panel, int control, platform::Event event, int data);
    int CBF_ButtonMonitor(int panel, int control, platform::Event event, int data);
    int CBF_ButtonStartMonitor(int panel, int control, platform::Event event, int data);
    int CBF_ButtonStopMonitor(int panel, int control, platform::Event event, int data);
    int CBF_ButtonMonitorReset(int panel, int control, platform::Event event, int data);
    int CBF_ButtonMonitorGfBig(int panel, int control, platform::Event event, int data);
    int CBF_ButtonMonitorVecBig(int panel, int control, platform::Event event, int data);
    int CBF_MONITORP(int panel, int control, platform::Event event, int data);
    int CBF_GFPANEL(int panel, int control, platform::Event event, int data);
    int CBF_VECPANEL(int panel, int control, platform::Event event, int data);
    int CBF_DispGFBig(int panel, int control, platform::Event event, int data);
    int CBF_DispVecBig(int panel, int control, platform::Event event, int data);

    // Control ids, resolved by attach.
    struct Ids {
        int MAINP = 0, DATAP = 0, TTP = 0, CALIBP2 = 0, MONITORP = 0, GFPANEL = 0, VECPANEL = 0;
        // DATAP
        int DispChRef = 0, DispChDir = 0, DispChDif = 0;
        int BarChRef = 0, BarChDir = 0, BarChDif = 0;
        int DispNorm = 0, DispINT = 0, DispGF = 0, DispPP = 0, DispVec = 0, DispTemp = 0;
        int LedTrig = 0, SelectSource = 0;
        int GraphRaw1 = 0, GraphNorm = 0, GraphInt = 0, GraphGF = 0, GraphProfile = 0;
        int ButtonGo = 0, ButtonStop = 0, ButtonProfile = 0;
        // MAINP, TTP, CALIBP2, big displays
        int ButtonMonitor = 0, TeachTable = 0, EditNo = 0, DispGfRaw = 0;
        int DispGFBig = 0, DispVecBig = 0;
        // MONITORP
        int EditTrendValues = 0, GraphMonitor = 0, DispGfMonitor = 0, DispPpMonitor = 0;
        int DispGfTrend = 0, DispStdDev = 0, DispBad = 0;
        int ButtonStartMonitor = 0, ButtonStopMonitor = 0, ButtonMonitorReset = 0;
        int ButtonMonitorGfBig = 0, ButtonMonitorVecBig = 0;
    };
    const Ids& ids() const { return ids_; }

private:
    void measureOnce(); // one command-5 exchange; shows the answer or enters TIMEOUT
    bool exchangeData(std::uint16_t command, std::uint16_t index);
    void sendStreaming(std::uint16_t on);
    Bands readBands(int selection) const;
    void drawSignalChart(int selection);

    platform::Ui& ui_;
    link::Link& link_;
    Ids ids_;
    std::array<double, kProfile> profileBefore_{}; // a fetch's previous points
};

} // namespace kavex::measure
