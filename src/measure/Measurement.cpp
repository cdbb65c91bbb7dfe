// Measurement loop, decoding of a measurement, live displays and the signal histories.
#include "measure/Measure.h"

#include "link/Link.h"
#include "platform/ui/Ui.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kavex::measure {

namespace {

// An answer with this VNo turns the big GF display red in UpdateLiveDisplays; with any other
// number it is green.
constexpr std::uint16_t kNoVector = 255;

} // namespace

Measure::Measure(platform::Ui& ui, link::Link& link) : ui_(ui), link_(link) {}

void Measure::DecodeMeasurement() {
    measure::DecodeMeasurement(link_.MeasurementWords, Record);
}

// Reads just the cells that FormBands uses for the selection. For SourceRaw no cell is read and
// the bands stay 0 and 0.
Bands Measure::readBands(int selection) const {
    // EditNo counts from 0 and the table rows from 1: EditNo 0 reads row 1, and EditNo 30 reads
    // row 31, the last one accepted.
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

    // Each call adds one sample to the histories, so call it once per answer. It has to run before
    // UpdateSignalChart or UpdateTrend, which plot those histories.
    AddSample(Record, readBands(ui_.intValue(ids_.SelectSource)));
}

bool Measure::exchangeData(std::uint16_t command, std::uint16_t index) {
    link_.CurrentCommand = command;
    link_.BuildFrame(link_.CurrentCommand, index, 0, 0);
    link_.ExchangeDataFrame();
    // The words are converted only after a complete answer. On false, MeasurementWords does not
    // hold this answer and must not be decoded.
    if (link_.BytesMissing != 0) {
        link_.EnterTimeoutState();
        return false;
    }
    link_.AnswerToMeasurementWords();
    return true;
}

bool Measure::FetchMeasurement() {
    if (!exchangeData(kMeasureCommand, 0))
        return false;
    DecodeMeasurement();
    return true;
}

void Measure::measureOnce() {
    if (FetchMeasurement())
        UpdateLiveDisplays();
}

void Measure::RunMeasurement() {
    ui_.setVisible(ids_.GraphProfile, false);
    if (link_.LinkProtocol == 0)
        link_.FlushLink();
    // The loop tests this flag once per pass, so clearing it, as GetProfile does, lets the current
    // pass finish first.
    link_.RunFlag = 1;
    while (link_.RunFlag) {
        const bool answered = exchangeData(kMeasureCommand, 0);
        // The pause counts from the end of the exchange and is spent in the event loop: the
        // displays are drawn and the operator's clicks are answered while it runs.
        const double nextRequest = ui_.clock().now() + kPassPause;
        // A pass without an answer draws nothing and adds no sample, but still takes the pause
        // before the flag is tested again.
        if (answered) {
            DecodeMeasurement();
            UpdateLiveDisplays();
            UpdateSignalChart();
            if (Measured)
                Measured(MeasuredBy::Go);
        }
        ui_.waitUntil(nextRequest);
    }
}

} // namespace kavex::measure
