// Reference calibration: the power search against the 100-unit target, the final long-average
// measurement, the restore of the operator's modes and the result frame.
#include "calib/Calib.h"

#include "link/Link.h"
#include "measure/Measure.h"
#include "platform/ui/Ui.h"

#include <algorithm>

namespace kavex::calib {

namespace {
constexpr std::uint16_t kResultCommand = 30;
constexpr int kBaseAckWords = 18;
constexpr int kResultAckWords = 5;
constexpr platform::Rgb kRed = 0xFF0000;
constexpr platform::Rgb kGrey = 0xE0E0E0;
} // namespace

Calib::Calib(platform::Ui& ui, link::Link& link, measure::Measure& measure, BaseWords& baseWords,
             std::uint16_t& calibrationActive, const QString& programDir)
    : CalibTablePath(programDir), ui_(ui), link_(link), measure_(measure), base_(baseWords),
      calibrationActive_(calibrationActive), programDir_(programDir) {
    // Entry i stands for i tenths of a gloss unit, so index 1000 is 100.0. DrawCalibrationCurve
    // takes these values as its x axis and again as the y values of the identity line.
    for (int i = 0; i < kCurvePoints; ++i)
        plotX_[static_cast<std::size_t>(i)] = i / 10.0;
}

void Calib::lock(int on) {
    if (BusyLock)
        BusyLock(on);
}

void Calib::progress(int control, const QString& text) {
    ui_.setText(control, text);
}

void Calib::showPower(std::uint16_t power) {
    ui_.setValue(ids_.SlideRefPower, power);
    ui_.setValue(ids_.SlidePower, power);
    ui_.setText(ids_.SlideRefPowerValue, QString::number(power));
    ui_.setText(ids_.SlidePowerValue, QString::number(power));
}

// Waits while events go on being handled. The remaining time is worked out anew from the one start
// time in each round, so a waitEvents that returns early neither shortens nor lengthens the total.
// Zero or negative seconds return at once.
void Calib::settle(double seconds) {
    platform::Clock& clock = ui_.clock();
    const double start = clock.now();
    for (;;) {
        const double elapsed = clock.now() - start;
        if (elapsed >= seconds)
            break;
        ui_.waitEvents(seconds - elapsed);
    }
}

// Leaves its outcome in link_.AckFlag, which callers read straight afterwards, before another
// exchange can change it. The BaseWordsAcknowledged hook runs only when the flag is 1.
void Calib::sendBaseWordsWithAck() {
    if (SendBaseWords)
        SendBaseWords();
    link_.WaitForAck(kBaseAckWords);
    if (link_.AckFlag == 1 && BaseWordsAcknowledged)
        BaseWordsAcknowledged();
}

void Calib::reportModesNotRestored() {
    ui_.message(QStringLiteral("ATTENTION!"),
                QStringLiteral(" Calibration stopped: the sensor did not answer. \n The parameter "
                               "panel shows your settings again (NOT SENT), \n but the sensor may "
                               "still hold the settings of the calibration. \n Press SEND (F9) "
                               "when the sensor answers again to restore them."));
}

bool Calib::measureOnce() {
    return measure_.FetchMeasurement();
}

// Changes the record and the panels only; sending the words is left to the caller. The indexes
// must match the order in which EnterCalibration fills SavedModes. Power is not among the four, so
// a power found by the search survives this call.
void Calib::restoreSavedModes() {
    base_[word::Pmode] = SavedModes[0];
    base_[word::Average] = SavedModes[1];
    base_[word::Evalmode] = SavedModes[2];
    base_[word::Trigger] = SavedModes[3];
    if (ParametersToPanels)
        ParametersToPanels();
}

void Calib::EnterCalibration() {
    // The panels are read first, so that the modes saved below are the ones the operator sees and
    // not older record values.
    if (PanelsToParameters)
        PanelsToParameters();
    CalibrationOk = 0;
    SavedModes = {base_[word::Pmode], base_[word::Average], base_[word::Evalmode],
                  base_[word::Trigger]};
    showPower(base_[word::Power]);
    if (ShowChildPanel)
        ShowChildPanel(4, 0);
}

// Returns false only when the operator declines. A search that fails or is broken off also returns
// true, so the caller has to look at AckFlag and CalibrationOk before it sends a result.
bool Calib::PowerSearch() {
    if (!ui_.confirm(QStringLiteral("START CALIBRATION!"),
                     QStringLiteral(" Make sure that the sensor shines \n on the reference target "
                                    "with gloss factor 100 units! ")))
        return false;
    // A search that does not end in a complete calibration must not leave an earlier success
    // standing, or the next start would send stale channel values.
    CalibrationOk = 0;
    // Kept separately because SavedModes does not hold the power.
    const std::uint16_t operatorPower = base_[word::Power];
    // A search the sensor breaks off found no power: the operator's settings come back on the
    // panels and in the record, and a SEND puts them into the sensor again.
    auto brokenOff = [this, operatorPower] {
        progress(ids_.DispCalibProgress, QStringLiteral("Stopped: the sensor did not answer."));
        base_[word::Power] = operatorPower;
        restoreSavedModes();
        showPower(operatorPower);
        reportModesNotRestored();
        return true;
    };
    base_[word::Pmode] = 0;
    base_[word::Average] = kSearchAverage;
    base_[word::Evalmode] = 1;
    base_[word::Trigger] = 0;
    base_[word::Power] = kStartPower;
    if (ParametersToPanels)
        ParametersToPanels();
    const measure::MeasurementRecord& rec = measure_.Record;
    const measure::Measure::Ids& data = measure_.ids();
    // The correction is half of step, and step halves after each pass. From a start of 512, for
    // example, the corrections would be 256, 128, 64 and so on, closing in on the power that gives
    // kTargetLevel.
    int step = kStartPower;
    int level = 0;
    for (int pass = 0; pass < kSearchPasses; ++pass) {
        progress(ids_.DispCalibProgress, QStringLiteral("Pass %1 of %2: power %3, settling")
                                             .arg(pass + 1)
                                             .arg(kSearchPasses)
                                             .arg(base_[word::Power]));
        sendBaseWordsWithAck();
        if (link_.AckFlag == 0)
            return brokenOff();
        settle(pass == 0 ? kFirstSettle : kSettle);
        if (!measureOnce())
            return brokenOff();
        ui_.setValue(data.DispChDir, rec.ChDir);
        ui_.setValue(data.BarChDir, rec.ChDir);
        ui_.setValue(data.DispChRef, rec.ChRef);
        ui_.setValue(data.BarChRef, rec.ChRef);
        ui_.processEvents();
        // The stronger channel decides: ChDir 900 with ChRef 1200 gives level 1200.
        level = rec.ChRef > rec.ChDir ? rec.ChRef : rec.ChDir;
        LastLevel = static_cast<std::uint16_t>(level);
        // The power this level belongs to is kept for the progress text, because the record gets
        // the next candidate right below. After the last pass the record therefore holds the
        // corrected power, while level still belongs to the one before it.
        const int measuredAt = base_[word::Power];
        // A level exactly on the target counts as too low and raises the power. Only the upper end
        // is clamped; the downward halves together stay below kStartPower.
        int power = measuredAt + (level > kTargetLevel ? -(step / 2) : step / 2);
        power = std::min<int>(power, kMaxPower);
        base_[word::Power] = static_cast<std::uint16_t>(power);
        step /= 2;
        showPower(base_[word::Power]);
        progress(ids_.DispCalibProgress, QStringLiteral("Pass %1 of %2: power %3, level %4")
                                             .arg(pass + 1)
                                             .arg(kSearchPasses)
                                             .arg(measuredAt)
                                             .arg(level));
    }
    // Both limits are exclusive: a level equal to either one is refused.
    if (level > kLowestAccepted && level < kHighestAccepted) {
        progress(ids_.DispCalibProgress, QStringLiteral("Power %1, level %2: final measurement")
                                             .arg(base_[word::Power])
                                             .arg(level));
        FinalMeasurement();
    } else {
        progress(
            ids_.DispCalibProgress,
            QStringLiteral("Power %1, level %2: not accepted").arg(base_[word::Power]).arg(level));
        ui_.message(QStringLiteral("ATTENTION!"),
                    QStringLiteral(" Calibration can not be done. \n No proper power value can be "
                                   "find. \n Make sure that sensor shines on the reference \n with "
                                   "gloss factor 100 units. \n Make sure that the optical glasses "
                                   "are clean."));
        CalibrationOk = 0;
    }
    // Reached after an accepted and a refused search alike. The modes go back while the searched
    // power stays in the record, and the send carries both to the sensor. Its AckFlag is also what
    // the start button tests next.
    restoreSavedModes();
    sendBaseWordsWithAck();
    if (link_.AckFlag == 0)
        reportModesNotRestored();
    return true;
}

// Success is recorded only at the end. Both early returns leave CalibrationOk at the 0 set by
// PowerSearch, so a missing acknowledgement or measurement cannot pass for a calibration. The
// words are sent again because the average has changed.
void Calib::FinalMeasurement() {
    base_[word::Average] = kFinalAverage;
    if (ParametersToPanels)
        ParametersToPanels();
    sendBaseWordsWithAck();
    if (link_.AckFlag == 0)
        return;
    settle(kFinalSettle);
    if (!measureOnce())
        return;
    const measure::MeasurementRecord& rec = measure_.Record;
    ui_.setValue(measure_.ids().DispChDir, rec.ChDir);
    ui_.setValue(measure_.ids().DispChRef, rec.ChRef);
    // Copied because rec refers to the live record, which a later measurement can overwrite before
    // the result is sent.
    FinalChDir = rec.ChDir;
    FinalChRef = rec.ChRef;
    CalibrationOk = 1;
    progress(ids_.DispCalibProgress, QStringLiteral("Power %1: CH_DIR %2, CH_REF %3")
                                         .arg(base_[word::Power])
                                         .arg(FinalChDir)
                                         .arg(FinalChRef));
}

// Sends power, ChDir and ChRef in this order. An acknowledgement is awaited only if the whole
// frame was written; the caller reads the outcome from AckFlag.
void Calib::SendCalibrationResult() {
    link_.FlushLink();
    link_.ParameterWords[0] = base_[word::Power];
    link_.ParameterWords[1] = FinalChDir;
    link_.ParameterWords[2] = FinalChRef;
    link_.CurrentCommand = kResultCommand;
    link_.BuildFrame(link_.CurrentCommand, 0, 0, 0);
    link_.SendFrame();
    if (link_.BytesWritten == link::Link::kFrameBytes)
        link_.WaitForAck(kResultAckWords);
    else
        link_.EnterTimeoutState();
}

int Calib::CBF_ButtonCalibrate(int, int, platform::Event event, int) {
    if (event == platform::Event::Commit)
        EnterCalibration();
    return 0;
}

int Calib::CBF_ButtonStartCalib(int, int, platform::Event event, int) {
    if (event != platform::Event::Commit)
        return 0;
    lock(1);
    ui_.setButtonColor(ids_.ButtonStartCalib, kRed);
    // The order of the tests matters: PowerSearch runs first, and AckFlag then tells about its
    // last exchange, normally the restore of the modes. After SendCalibrationResult the same flag
    // stands for the result frame, hence the second test. Every outcome runs on to the release of
    // the button and the lock.
    if (PowerSearch() && link_.AckFlag == 1 && CalibrationOk == 1) {
        SendCalibrationResult();
        if (link_.AckFlag == 1) {
            progress(
                ids_.DispCalibProgress,
                QStringLiteral("Power %1: factors sent to the sensor.").arg(base_[word::Power]));
            ui_.message(QStringLiteral("ATTENTION!"),
                        QStringLiteral(" Calibration successful! \n Calibration factors were "
                                       "sent to the EEPROM of the sensor. \n Press CALIBRATE TO "
                                       "OTHER SYSTEM to calibrate sensor to an other system."));
        }
    }
    ui_.setButtonColor(ids_.ButtonStartCalib, kGrey);
    lock(0);
    return 0;
}

} // namespace kavex::calib
