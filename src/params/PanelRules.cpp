// Rules of the parameter panel: what each power, evaluation and trigger mode enables, dims, shows
// and hides, the trigger selector's entries, and the two range notices.
#include "params/Params.h"

#include "platform/ui/Ui.h"

namespace kavex::params {

namespace {

constexpr int kSourceNorm = 0;
constexpr int kSourceGf = 2;
constexpr int kFixedTriggers = 2; // CONT and SELF are always offered
constexpr int kExtTriggers = 4;   // EXT1 to EXT4, right after them
constexpr int kMinAnalogRange = 10;
constexpr int kMinProfileRange = 25;

} // namespace

void Params::ApplyPowerMode() {
    const std::uint16_t pmode = readBase(word::Pmode);
    ui_.setDimmed(baseControl(word::Power), pmode != 0);
}

void Params::ApplyEvalmode() {
    const std::uint16_t evalmode = readBase(word::Evalmode);
    if (evalmode == 0) {
        ui_.setValue(ids_.SelectSource, kSourceNorm);
        ui_.setDimmed(baseControl(word::Intlim), false);
        ui_.setDimmed(baseControl(word::Bias), true);
        ui_.setVisible(ids_.ButtonCalibrate, false);
        for (int c : ids_.channels)
            ui_.setVisible(c, true);
        ui_.setCellPrecision(ids_.TeachTable, 0);
    } else if (evalmode == 1) {
        ui_.setValue(ids_.SelectSource, kSourceGf);
        ui_.setDimmed(baseControl(word::Intlim), true);
        ui_.setDimmed(baseControl(word::Bias), false);
        ui_.setVisible(ids_.ButtonCalibrate, true);
        ui_.setCellPrecision(ids_.TeachTable, 1);
    }
    ApplyPowerMode();
    ApplyTriggerList();
    ApplyTrigger();
    if (SetupSignalView)
        SetupSignalView();
}

void Params::ApplyTriggerList() {
    const int selector = baseControl(word::Trigger);
    const std::uint16_t externTeach = readBase(word::ExternTeach);
    // The entries are known by their values: the selector may also show a trigger value that
    // has no entry of its own, and that entry stays.
    bool offered = false;
    for (int k = 0; k < ui_.ringCount(selector); ++k)
        offered = offered || ui_.ringValueAt(selector, k) == trigger::Ext1;
    if (externTeach == 0) {
        if (!offered) {
            const char* ext[4] = {"EXT1", "EXT2", "EXT3", "EXT4"};
            for (int k = 0; k < kExtTriggers; ++k)
                ui_.ringInsert(selector, kFixedTriggers + k, QString::fromLatin1(ext[k]),
                               trigger::Ext1 + k);
        }
    } else if (externTeach == 1) {
        // Only the selector changes here: a GET shows its received trigger afterwards.
        const int shown = ui_.intValue(selector);
        if (shown >= trigger::Ext1 && shown <= trigger::Ext4)
            ui_.setValue(selector, trigger::Cont);
        if (offered)
            ui_.ringDelete(selector, kFixedTriggers, kExtTriggers);
    }
}

void Params::ApplyTrigger() {
    const std::uint16_t evalmode = readBase(word::Evalmode);
    const std::uint16_t trig = readBase(word::Trigger);
    if (trig <= trigger::Ext4) {
        const bool cont = trig == trigger::Cont;
        const bool self = trig == trigger::Self;
        const bool ext3 = trig == trigger::Ext3;
        const int externTeach = baseControl(word::ExternTeach);
        if (trig >= trigger::Ext1) {
            // An external trigger cannot be taught externally at the same time.
            ui_.setValue(externTeach, 0);
            SensorParameters.baseWords[word::ExternTeach] = 0;
            ui_.setDimmed(externTeach, true);
        } else {
            ui_.setDimmed(externTeach, false);
        }
        ui_.setDimmed(baseControl(word::Average), self || ext3);
        ui_.setDimmed(baseControl(word::StTrsh), !self);
        ui_.setDimmed(baseControl(word::ProfileBegin), !(self || ext3));
        ui_.setDimmed(baseControl(word::ProfileEnd), !(self || ext3));
        ui_.setVisible(ids_.ButtonProfile, self || ext3);
        ui_.setVisible(ids_.DispPP, self || ext3);
        ui_.setVisible(ids_.ButtonMonitor, !cont && evalmode != 0);
        ui_.setVisible(ids_.LedTrig, !cont);
    }
    ApplyTableHeader();
}

void Params::AnalogRangeNotice() {
    const std::uint16_t begin = readBase(word::AnaOutBegin);
    const std::uint16_t end = readBase(word::AnaOutEnd);
    if (begin >= end || end - begin < kMinAnalogRange)
        ui_.message(
            QStringLiteral("INFO!"),
            QStringLiteral("Notice:  \n Analog output range must be higher than 10 units."));
}

void Params::ProfileRangeNotice() {
    const std::uint16_t begin = readBase(word::ProfileBegin);
    const std::uint16_t end = readBase(word::ProfileEnd);
    if (begin >= end || end - begin < kMinProfileRange)
        ui_.message(QStringLiteral("INFO!"),
                    QStringLiteral(" Notice:  \n The Profile range must be at least 25%."));
}

} // namespace kavex::params
