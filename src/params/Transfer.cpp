// The parameter set to and from the sensor's RAM and EEPROM and a parameter file.
#include "params/Params.h"

#include "link/Link.h"
#include "params/ParameterTransfer.h"
#include "platform/ui/Responder.h"
#include "platform/ui/Ui.h"

#include <QFileInfo>
#include <QStringList>

#include <cmath>

namespace kavex::params {

void Params::SelectTarget(int target) {
    const int buttons[3] = {ids_.SelectRAM, ids_.SelectEEPROM, ids_.SelectFILE};
    if (target < 1 || target > 3)
        return;
    const int b = buttons[target - 1];
    if (ui_.value(b) != 0.0) {
        ui_.setValue(b, 1);
        TransferTarget = static_cast<std::uint16_t>(target);
        for (int other : buttons)
            if (other != b)
                ui_.setValue(other, 0);
    } else {
        // Releasing the chosen button falls back to RAM; one target is always chosen.
        TransferTarget = 1;
        ui_.setValue(ids_.SelectRAM, 1);
    }
}

bool Params::exchanged(int words) {
    link_.SendFrameWithAck(words);
    return link_.AckFlag == 1;
}

void Params::SendParameters() {
    const int m = memory();
    link_.RunFlag = 0;
    PanelsToParameters();
    const QString unfit = TeachCellsThatDoNotFit(QStringLiteral("sent"));
    if (!unfit.isEmpty()) {
        ui_.message(QStringLiteral("ATTENTION!"), unfit);
        return;
    }
    ParametersToWords();
    link_.FlushLink();

    const TransferPlan plan = SendPlan(m == 1 ? Memory::Eeprom : Memory::Ram);
    for (int i = 0; i < plan.count; ++i) {
        const TransferStep& step = plan.steps[static_cast<std::size_t>(i)];
        switch (step.kind) {
        case TransferStep::WriteRow:
            showStatus(
                sendProgress_[static_cast<std::size_t>(m)][static_cast<std::size_t>(step.row)]);
            ui_.processEvents();
            break;
        case TransferStep::StoreEeprom:
            showStatus(QStringLiteral("SEND to EEPROM: storing"));
            break;
        default:
            showStatus(m == 1 ? QStringLiteral("SEND to EEPROM: base parameters")
                              : QStringLiteral("SEND to RAM: base parameters"));
            break;
        }
        BuildRequest(link_, step);
        const bool acknowledged = exchanged(step.ackWords());
        if (step.kind == TransferStep::StoreEeprom) {
            // The sensor writes its EEPROM now; it gets the time even when the answer failed.
            platform::Clock& clock = ui_.clock();
            const double start = clock.now();
            for (double elapsed = 0.0; elapsed < kEepromWait; elapsed = clock.now() - start)
                ui_.waitEvents(kEepromWait - elapsed);
        }
        if (!acknowledged)
            return;
    }
    markExchanged(link_.ParameterWords);
    showStatus(m == 1 ? QStringLiteral("SEND to EEPROM: all parameters stored")
                      : QStringLiteral("SEND to RAM: all parameters sent"));
}

void Params::GetParameters() {
    // What the status display showed before (the sensor's status text after a connect)
    // comes back when the parameters are in.
    const QString before = ui_.text(ids_.DispStatus);
    const int m = memory();
    link_.RunFlag = 0;
    link_.AckFlag = 1;
    link_.FlushLink();
    const TransferPlan plan = GetPlan(m == 1 ? Memory::Eeprom : Memory::Ram);
    for (int i = 0; i < plan.count; ++i) {
        const TransferStep& step = plan.steps[static_cast<std::size_t>(i)];
        switch (step.kind) {
        case TransferStep::LoadEeprom:
            showStatus(QStringLiteral("GET from EEPROM: loading"));
            BuildRequest(link_, step);
            if (!exchanged(step.ackWords()))
                return;
            break;
        case TransferStep::ReadBase:
            showStatus(m == 1 ? QStringLiteral("GET from EEPROM: base parameters")
                              : QStringLiteral("GET from RAM: base parameters"));
            BuildRequest(link_, step);
            // A missing answer leaves AckFlag 0; the first row is still asked for, then GET
            // stops.
            link_.ExchangeParameterFrame();
            break;
        default:
            if (link_.AckFlag != 0)
                showStatus(
                    getProgress_[static_cast<std::size_t>(m)][static_cast<std::size_t>(step.row)]);
            BuildRequest(link_, step);
            link_.ExchangeParameterFrame();
            if (link_.AckFlag == 0)
                return;
            break;
        }
    }
    RefreshParameterPanels();
    // The panels now show the sensor's set: nothing is waiting to be sent.
    params::SensorParameters panels;
    readPanels(panels);
    Words words = link_.ParameterWords;
    keepTeachWords(panels, words);
    params::ParametersToWords(panels, words);
    markExchanged(words);
    showStatus(before);
}

void Params::RefreshParameterPanels() {
    // The selector must offer the received trigger before it is shown.
    showBase(word::ExternTeach, SensorParameters.baseWords[word::ExternTeach]);
    ApplyTriggerList();
    // A set asking for an external trigger with EXTERN TEACH on asks for an entry that is not
    // offered: it shows CONT, as the selector does when EXTERN TEACH comes on.
    auto& trig = SensorParameters.baseWords[word::Trigger];
    if (SensorParameters.baseWords[word::ExternTeach] == 1 && trig >= trigger::Ext1 &&
        trig <= trigger::Ext4)
        trig = trigger::Cont;
    ParametersToPanels();
    ApplyEvalmode();
}

void Params::SendBaseWords() {
    for (int w = 0; w < kBaseWords; ++w)
        link_.ParameterWords[static_cast<std::size_t>(w)] =
            SensorParameters.baseWords[static_cast<std::size_t>(w)];
    link_.FlushLink();
    BuildRequest(link_, TransferStep{TransferStep::WriteBase});
    link_.SendFrame();
    // The caller waits for the acknowledgement; a failure ends in the TIMEOUT state. Until the
    // acknowledgement the sensor may hold these words or the ones before.
    pendingBase_ = SensorParameters.baseWords;
    baseUnsure_ = true;
    updateNotSent();
}

void Params::BaseWordsAcknowledged() {
    if (!baseUnsure_)
        return;
    baseUnsure_ = false;
    if (sensorKnown_)
        for (int w = 0; w < kBaseWords; ++w)
            sensorWords_[static_cast<std::size_t>(w)] = pendingBase_[static_cast<std::size_t>(w)];
    updateNotSent();
}

QString Params::TeachCellsThatDoNotFit(const QString& what) const {
    return unfitCells(SensorParameters, what);
}

QString Params::unfitCells(const params::SensorParameters& record, const QString& what) {
    // The mode's factor is applied when the words are made; a value it carries beyond a word
    // would reach the sensor wrapped to 16 bits.
    const std::uint16_t evalmode = record.baseWords[word::Evalmode];
    if (evalmode != 0 && evalmode != 1)
        return QString(); // the teach words are sent as they were received
    const bool gf = evalmode == 1;
    constexpr int kNamed = 3;
    QStringList named;
    int more = 0;
    for (int r = 0; r < kVectors; ++r) {
        for (int c = 0; c < kColumns; ++c) {
            const double v =
                record.teachValues[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)];
            const double scaled = gf ? v * 10.0 : v;
            if (std::isfinite(scaled) && scaled >= 0.0 && scaled < 65536.0)
                continue;
            if (named.size() < kNamed)
                named << QStringLiteral("row %1 column %2 (%3)")
                             .arg(r)
                             .arg(c + 1)
                             .arg(QString::number(v, 'f', gf ? 1 : 0));
            else
                ++more;
        }
    }
    if (named.isEmpty())
        return QString();
    QString cells = named.join(QStringLiteral(", "));
    if (more > 0)
        cells += QStringLiteral(" and %1 more").arg(more);
    return QStringLiteral(" Nothing was %1. \n %2 \n The TEACH TABLE holds values that do not "
                          "fit: \n %3. \n Correct them, or switch EVALMODE back.")
        .arg(what,
             gf ? QStringLiteral("In GF evaluation a teach value goes from 0 to 6553.5.")
                : QStringLiteral("In NORM/INT evaluation a teach value goes from 0 to 65535."),
             cells);
}

// ---- the parameter file ------------------------------------------------------------------

namespace {

platform::FileRequest parameterFileRequest(const QString& start, bool open) {
    platform::FileRequest r;
    r.open = open;
    r.startDir = start;
    r.defaultName = QStringLiteral("Parameter.ini");
    r.filter = QStringLiteral("*.ini");
    r.title = QStringLiteral("Parameter");
    r.allowCancel = true;
    r.allowCreateDir = true;
    return r;
}

bool chosen(const platform::FileSelection& s) {
    return (s.status == platform::FileSelection::Existing ||
            s.status == platform::FileSelection::New) &&
           !s.path.isEmpty();
}

} // namespace

void Params::SaveParameterFile() {
    PanelsToParameters();
    const QString unfit = TeachCellsThatDoNotFit(QStringLiteral("saved"));
    if (!unfit.isEmpty()) {
        ui_.message(QStringLiteral("ATTENTION!"), unfit);
        return;
    }
    const platform::FileSelection s =
        ui_.selectFile(parameterFileRequest(ParameterFilePath, false));
    if (!chosen(s))
        return;
    ParameterFilePath = s.path;
    ParametersToWords();
    const FileResult r = WriteParameterFile(s.path, link_.ParameterWords);
    if (r.status != FileResult::Ok) {
        ui_.message(QStringLiteral("ATTENTION!"), r.describe(s.path));
        return;
    }
    showStatus(QStringLiteral("FILE: parameters saved to %1").arg(QFileInfo(s.path).fileName()));
}

void Params::LoadParameterFile() {
    const platform::FileSelection s = ui_.selectFile(parameterFileRequest(ParameterFilePath, true));
    if (!chosen(s))
        return;
    ParameterFilePath = s.path;
    // A damaged file changes nothing: the words are taken only when all 140 are good.
    Words words{};
    const FileResult r = ReadParameterFile(s.path, words);
    if (r.status != FileResult::Ok) {
        ui_.message(QStringLiteral("ATTENTION!"), r.describe(s.path));
        return;
    }
    link_.ParameterWords = words;
    FileWordsToParameters();
    RefreshParameterPanels();
    showStatus(QStringLiteral("FILE: parameters loaded from %1").arg(QFileInfo(s.path).fileName()));
}

} // namespace kavex::params
