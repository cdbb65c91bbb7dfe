// Measurement loop, decoding of a measurement, live displays and the signal histories.
#include "measure/Measure.h"

#include "link/Link.h"
#include "platform/Ui.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kavex::measure {

namespace {

constexpr platform::Rgb kGreen = 0x00FF00;
constexpr platform::Rgb kRed = 0xFF0000;
constexpr std::uint16_t kNoVector = 255;
constexpr std::uint16_t kMeasureCommand = 5;

// Whole-number band value as the sensor's 16-bit arithmetic forms it: truncated toward zero.
// Cells far outside the 16-bit range are pinned to it first, so the conversion stays defined.
double wholeBandValue(double v) {
    if (!std::isfinite(v))
        return 0.0;
    return std::trunc(std::clamp(v, -32768.0, 32767.0));
}

Band wholeBand(double value, double tolerance, double cap) {
    Band b;
    b.upper = std::min(wholeBandValue(value + tolerance), cap);
    b.lower = std::max(wholeBandValue(value - tolerance), 0.0);
    return b;
}

// Moves a history `step` places toward the front and writes the newest values at its end.
template <std::size_t N>
void shiftIn(std::array<double, N>& history, const double* sample, std::size_t step) {
    std::memmove(history.data(), history.data() + step, (N - step) * sizeof(double));
    std::memcpy(history.data() + (N - step), sample, step * sizeof(double));
}

} // namespace

void DecodeMeasurement(const std::array<std::uint16_t, 18>& w, MeasurementRecord& r) {
    r.ChRef = w[2];
    r.ChDir = w[3];
    r.ChDif = w[4];
    r.Norm = w[5];
    r.Int = w[6];
    r.GfTenths = w[7];
    r.VNo = w[8];
    r.Temp = w[9];
    r.GfRawTenths = w[10];
    r.PpTenths = w[11];
    r.Trig = w[12];
    r.Gf = r.GfTenths / 10.0;
    r.GfRaw = r.GfRawTenths / 10.0;
    r.Pp = r.PpTenths / 10.0;
}

Bands FormBands(int selection, const double cells[4]) {
    Bands bands;
    switch (selection) {
    case SourceNorm:
        bands.norm = wholeBand(cells[0], cells[1], 1000.0);
        break;
    case SourceInt:
        bands.intensity = wholeBand(cells[2], cells[3], 4095.0);
        break;
    case SourceGf:
        bands.gf.upper = cells[0] + cells[1];
        bands.gf.lower = std::max(cells[0] - cells[1], 0.0);
        break;
    default:
        break;
    }
    return bands;
}

Measure::Measure(platform::Ui& ui, link::Link& link) : ui_(ui), link_(link) {}

void Measure::DecodeMeasurement() {
    measure::DecodeMeasurement(link_.MeasurementWords, Record);
}

Bands Measure::readBands(int selection) const {
    const int row = ui_.intValue(ids_.EditNo) + 1;
    // A row the table does not hold gives no band, like an unselected signal.
    if (row < 1 || row > 31)
        return Bands{};
    double cells[4] = {0.0, 0.0, 0.0, 0.0};
    if (selection == SourceNorm || selection == SourceGf) {
        cells[0] = ui_.cell(ids_.TeachTable, row, 1);
        cells[1] = ui_.cell(ids_.TeachTable, row, 2);
    } else if (selection == SourceInt) {
        cells[2] = ui_.cell(ids_.TeachTable, row, 3);
        cells[3] = ui_.cell(ids_.TeachTable, row, 4);
    }
    return FormBands(selection, cells);
}

void Measure::AddSample(const Bands& b) {
    const MeasurementRecord& r = Record;
    const double raw[3] = {double(r.ChRef), double(r.ChDir), double(r.ChDif)};
    const double norm[3] = {double(r.Norm), b.norm.upper, b.norm.lower};
    const double inten[3] = {double(r.Int), b.intensity.upper, b.intensity.lower};
    const double gf[3] = {r.Gf, b.gf.upper, b.gf.lower};
    shiftIn(RawHistory, raw, 3);
    shiftIn(NormHistory, norm, 3);
    shiftIn(IntHistory, inten, 3);
    shiftIn(GfHistory, gf, 3);
    shiftIn(GfTrendHistory, &r.Gf, 1);
}

void Measure::UpdateLiveDisplays() {
    const MeasurementRecord& r = Record;
    ui_.setValue(ids_.BarChRef, r.ChRef);
    ui_.setValue(ids_.BarChDir, r.ChDir);
    ui_.setValue(ids_.BarChDif, r.ChDif);
    ui_.setValue(ids_.DispChRef, r.ChRef);
    ui_.setValue(ids_.DispChDir, r.ChDir);
    ui_.setValue(ids_.DispChDif, r.ChDif);
    ui_.setValue(ids_.DispNorm, r.Norm);
    ui_.setValue(ids_.DispINT, r.Int);
    ui_.setValue(ids_.DispGF, r.Gf);

    ui_.setValue(ids_.DispGFBig, r.Gf);
    ui_.setValue(ids_.DispGfRaw, r.GfRaw);

    ui_.setValue(ids_.DispVec, r.VNo);
    ui_.setValue(ids_.DispVecBig, r.VNo);
    ui_.setValue(ids_.DispTemp, r.Temp);
    ui_.setValue(ids_.DispPP, r.Pp);
    ui_.setValue(ids_.LedTrig, r.Trig != 0 ? 1.0 : 0.0);

    ui_.setTextColor(ids_.DispGFBig, r.VNo == kNoVector ? kRed : kGreen);

    AddSample(readBands(ui_.intValue(ids_.SelectSource)));
}

bool Measure::exchangeData(std::uint16_t command, std::uint16_t index) {
    link_.CurrentCommand = command;
    link_.BuildFrame(link_.CurrentCommand, index, 0, 0);
    link_.ExchangeDataFrame();
    if (link_.BytesMissing != 0) {
        link_.EnterTimeoutState();
        return false;
    }
    link_.AnswerToMeasurementWords();
    return true;
}

void Measure::measureOnce() {
    if (exchangeData(kMeasureCommand, 0)) {
        DecodeMeasurement();
        UpdateLiveDisplays();
    }
}

void Measure::RunMeasurement() {
    ui_.setVisible(ids_.GraphProfile, false);
    if (link_.LinkProtocol == 0)
        link_.FlushLink();
    link_.RunFlag = 1;
    while (link_.RunFlag) {
        if (exchangeData(kMeasureCommand, 0)) {
            DecodeMeasurement();
            UpdateLiveDisplays();
            UpdateSignalChart();
        }
        ui_.processEvents();
        ui_.sleepMs(10);
    }
}

} // namespace kavex::measure
