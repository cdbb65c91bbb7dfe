// Controls of the parameter panels, their callbacks, and the record between panels and words.
#include "params/Params.h"

#include "link/Link.h"
#include "platform/ui/Callbacks.h"
#include "platform/ui/Panels.h"
#include "platform/ui/Ui.h"

#include <algorithm>
#include <cmath>

namespace kavex::params {

using platform::Event;
using platform::Kind;

// Carries a parameter set between the panel controls, the SensorParameters record and the link's
// ParameterWords. attach must run first, because the callbacks and the methods below work through
// the control ids it resolves. An operator's commit applies the rule of the control concerned and
// then recomputes the not-sent mark. That mark compares the words the panels would give now with
// sensorWords_, the set of the last complete exchange. showBase and writeCell note what the
// program puts on a panel, so that an operator's change can later be told from a value merely
// shown.
Params::Params(platform::Ui& ui, link::Link& link) : ui_(ui), link_(link) {}

void Params::attach(const platform::Panels& p) {
    Ids& i = ids_;
    auto c = [this](int panel, const char* name, Kind kind) {
        return ui_.control(panel, name, kind);
    };
    i.SelectRAM = c(p.MAINP, "SelectRAM", Kind::Toggle);
    i.SelectEEPROM = c(p.MAINP, "SelectEEPROM", Kind::Toggle);
    i.SelectFILE = c(p.MAINP, "SelectFILE", Kind::Toggle);
    i.ButtonSend = c(p.MAINP, "ButtonSend", Kind::Button);
    i.ButtonGet = c(p.MAINP, "ButtonGet", Kind::Button);
    i.ButtonCalibrate = c(p.MAINP, "ButtonCalibrate", Kind::Button);
    i.ButtonMonitor = c(p.MAINP, "ButtonMonitor", Kind::Button);

    struct Base {
        const char* name;
        Kind kind;
    };
    // The order is the rule here: an entry's position becomes its word number in ids_.base, which
    // readBase, showBase and CBF_ParameterControl use as index. Moving an entry would put one
    // control's value into another control's word.
    static constexpr Base kBase[kBaseWords] = {
        {"SlidePower", Kind::Slider},   {"EditPmode", Kind::Ring},
        {"EditAverage", Kind::Numeric}, {"Evalmode", Kind::Ring},
        {"EditHold", Kind::Numeric},    {"EditIntlim", Kind::Numeric},
        {"EditMaxNo", Kind::Numeric},   {"EditDigitalOutmode", Kind::Ring},
        {"EditTrigger", Kind::Ring},    {"ExternTeach", Kind::Toggle},
        {"AnaOutBeg", Kind::Numeric},   {"AnaOutEnd", Kind::Numeric},
        {"EditBias", Kind::Ring},       {"EditStTrsh", Kind::Numeric},
        {"ProfileBeg", Kind::Numeric},  {"ProfileEnd", Kind::Numeric},
    };
    for (int w = 0; w < kBaseWords; ++w)
        i.base[static_cast<std::size_t>(w)] = c(p.PARAP, kBase[w].name, kBase[w].kind);
    i.DispNotSent = c(p.PARAP, "DispNotSent", Kind::Picture);

    i.TeachTable = c(p.TTP, "TeachTable", Kind::Table);
    i.EditNo = c(p.TTP, "EditNo", Kind::Numeric);
    i.RadioInc = c(p.TTP, "RadioInc", Kind::Toggle);
    i.ButtonTeachDataTo = c(p.TTP, "ButtonTeachDataTo", Kind::Button);
    i.ButtonResetTable = c(p.TTP, "ButtonResetTable", Kind::Button);
    i.DispTableNotSent = c(p.TTP, "DispTableNotSent", Kind::Picture);

    i.DispStatus = c(p.DATAP, "DispStatus", Kind::String);
    i.SelectSource = c(p.DATAP, "SelectSource", Kind::Ring);
    i.ButtonProfile = c(p.DATAP, "ButtonProfile", Kind::Button);
    i.DispPP = c(p.DATAP, "DispPP", Kind::Numeric);
    i.LedTrig = c(p.DATAP, "LedTrig", Kind::Led);
    const char* channels[6] = {"DispChRef", "DispChDir", "DispChDif",
                               "BarChRef",  "BarChDir",  "BarChDif"};
    for (int k = 0; k < 6; ++k)
        i.channels[static_cast<std::size_t>(k)] = c(p.DATAP, channels[k], Kind::Any);

    // The table as the resource fills it is what the program last wrote.
    for (int r = 0; r < kVectors; ++r)
        for (int col = 0; col < kColumns; ++col)
            acceptedCells_[static_cast<std::size_t>(r)][static_cast<std::size_t>(col)] =
                ui_.cell(i.TeachTable, r + 1, col + 1);

    // The index m follows memory(), which gives 0 for RAM and 1 for EEPROM, so SendParameters and
    // GetParameters can pick a text without a further test.
    const QString memories[2] = {QStringLiteral("RAM"), QStringLiteral("EEPROM")};
    for (int m = 0; m < 2; ++m) {
        for (int r = 0; r < kVectors; ++r) {
            // Rows are counted from 1 in these texts: the step with row 0 reads "row 1 of 31".
            sendProgress_[static_cast<std::size_t>(m)][static_cast<std::size_t>(r)] =
                QStringLiteral("SEND to %1: row %2 of %3")
                    .arg(memories[m])
                    .arg(r + 1)
                    .arg(kVectors);
            getProgress_[static_cast<std::size_t>(m)][static_cast<std::size_t>(r)] =
                QStringLiteral("GET from %1: row %2 of %3")
                    .arg(memories[m])
                    .arg(r + 1)
                    .arg(kVectors);
        }
    }
    // On a first attach no exchange has taken place and nothing is pending, so this hides both
    // marks whatever the resource put on the panels.
    updateNotSent();
}

void Params::bindCallbacks(platform::CallbackTable& t) {
    using Member = int (Params::*)(int, int, Event, int);
    // Turns a member function into the four-argument callable the table stores. The callable keeps
    // `this`, so the object has to outlive the table's use of it.
    auto bind = [this](Member m) {
        return [this, m](int panel, int control, Event event, int data) {
            return (this->*m)(panel, control, event, data);
        };
    };
    // The ids are read at this moment; binding before attach would register everything under id 0.
    t.setControl(ids_.ButtonSend, bind(&Params::CBF_ButtonSend));
    t.setControl(ids_.ButtonGet, bind(&Params::CBF_ButtonGet));
    for (int select : {ids_.SelectRAM, ids_.SelectEEPROM, ids_.SelectFILE})
        t.setControl(select, bind(&Params::CBF_Select));
    for (int control : ids_.base)
        t.setControl(control, bind(&Params::CBF_ParameterControl));
    t.setControl(ids_.TeachTable, bind(&Params::CBF_TeachTable));
    t.setControl(ids_.ButtonTeachDataTo, bind(&Params::CBF_ButtonTeachDataTo));
    t.setControl(ids_.ButtonResetTable, bind(&Params::CBF_ButtonResetTable));
}

// ---- callbacks ---------------------------------------------------------------------------

int Params::CBF_ButtonSend(int, int, Event event, int) {
    if (event != Event::Commit)
        return 0;
    lock(1);
    // Only FILE is told apart here; SendParameters itself separates RAM from EEPROM through
    // memory().
    if (TransferTarget == 3)
        SaveParameterFile();
    else
        SendParameters();
    lock(0);
    return 0;
}

int Params::CBF_ButtonGet(int, int, Event event, int) {
    if (event != Event::Commit)
        return 0;
    lock(1);
    if (TransferTarget == 3) {
        LoadParameterFile();
    } else {
        GetParameters();
        // GetParameters returns nothing, so its result is read from AckFlag, which a failed
        // exchange leaves at something other than 1. On success it has just put the earlier status
        // text back, and this message replaces it.
        if (link_.AckFlag == 1)
            showStatus(memory() == 1 ? QStringLiteral("GET from EEPROM: all parameters read")
                                     : QStringLiteral("GET from RAM: all parameters read"));
    }
    lock(0);
    return 0;
}

int Params::CBF_Select(int, int control, Event event, int) {
    if (event != Event::Commit)
        return 0;
    // The toggle already has its new state when the commit arrives. SelectTarget reads that state:
    // on chooses the target, off falls back to RAM.
    if (control == ids_.SelectRAM)
        SelectTarget(1);
    else if (control == ids_.SelectEEPROM)
        SelectTarget(2);
    else if (control == ids_.SelectFILE)
        SelectTarget(3);
    return 0;
}

int Params::CBF_ParameterControl(int, int control, Event event, int) {
    if (event != Event::Commit)
        return 0;
    int w = 0;
    // Finds the word number from the control id. A control that is not a base control ends with w
    // equal to kBaseWords, which skips the release below and reaches the default case.
    while (w < kBaseWords && baseControl(w) != control)
        ++w;
    // A commit counts as a choice even when the shown value stays the same. If PMODE came in as 2
    // and shows DYN, committing DYN makes the word 1 from then on.
    if (w < kBaseWords)
        held_[static_cast<std::size_t>(w)] = false; // the operator's value from now on
    switch (w) {
    case word::Pmode:
        ApplyPowerMode();
        break;
    case word::Evalmode:
        ApplyEvalmode();
        break;
    case word::MaxVec:
        // MaxVecCheck and ColourRows look at the record and not at the controls, so both words are
        // refreshed first. The row colours depend on MAXVEC alone, which is why the OUTMODE case
        // leaves them out.
        readBase(word::MaxVec);
        readBase(word::OutMode);
        MaxVecCheck();
        ColourRows();
        break;
    case word::OutMode:
        readBase(word::MaxVec);
        readBase(word::OutMode);
        MaxVecCheck();
        break;
    case word::Trigger:
        ApplyTrigger();
        break;
    case word::ExternTeach:
        ApplyTriggerList();
        break;
    case word::AnaOutBegin:
    case word::AnaOutEnd:
        AnalogRangeNotice();
        break;
    case word::ProfileBegin:
    case word::ProfileEnd:
        ProfileRangeNotice();
        break;
    default:
        break;
    }
    // Comes after the rules so that whatever they changed on the panels is part of the comparison.
    updateNotSent();
    return 0;
}

int Params::CBF_TeachTable(int, int, Event event, int) {
    if (event != Event::Commit)
        return 0;
    // Only the cell the operator typed into differs from what was accepted.
    for (int r = 0; r < kVectors; ++r)
        for (int c = 0; c < kColumns; ++c)
            acceptEntry(r, c);
    // By now a refused entry has been put back to its accepted value, so the comparison never sees
    // text that is not a number or a value out of range.
    updateNotSent();
    return 0;
}

int Params::CBF_ButtonTeachDataTo(int, int, Event event, int) {
    if (event == Event::Commit)
        TeachDataTo();
    return 0;
}

int Params::CBF_ButtonResetTable(int, int, Event event, int) {
    if (event == Event::Commit)
        ResetTeachTable();
    return 0;
}

// ---- parameter set -----------------------------------------------------------------------

std::uint16_t Params::panelWord(int w) const {
    const auto i = static_cast<std::size_t>(w);
    const int shown = ui_.intValue(baseControl(w));
    // Both conditions matter. A PMODE word 2 is shown as 1; while the control still reads 1 and
    // has not been committed, the word returned is 2, so sending an untouched panel does not alter
    // the set. Once the control reads anything else, the held word is ignored.
    if (held_[i] && shown == heldShown_[i])
        return heldWords_[i];
    return static_cast<std::uint16_t>(shown);
}

void Params::showBase(int w, std::uint16_t v) {
    const auto i = static_cast<std::size_t>(w);
    // Any power mode other than STAT is DYN on the panel.
    ui_.setValue(baseControl(w), w == word::Pmode && v != 0 ? 1 : v);
    heldWords_[i] = v;
    // Read back from the control instead of computed from v, since the control may show something
    // other than the word. This must follow setValue, or panelWord would compare with the previous
    // display.
    heldShown_[i] = ui_.intValue(baseControl(w));
    held_[i] = true;
}

// Refreshes one word of the record and leaves the rest alone, so a panel rule can work on current
// values without reading the whole panel.
std::uint16_t Params::readBase(int w) {
    const std::uint16_t v = panelWord(w);
    SensorParameters.baseWords[static_cast<std::size_t>(w)] = v;
    return v;
}

// Fills a record of the caller's choice, which lets updateNotSent and PanelWords examine the
// panels without disturbing SensorParameters. Table cells are addressed from 1, the record from 0.
void Params::readPanels(params::SensorParameters& record) const {
    for (int w = 0; w < kBaseWords; ++w)
        record.baseWords[static_cast<std::size_t>(w)] = panelWord(w);
    for (int r = 0; r < kVectors; ++r)
        for (int c = 0; c < kColumns; ++c)
            record.teachValues[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] =
                ui_.cell(ids_.TeachTable, r + 1, c + 1);
}

void Params::PanelsToParameters() {
    readPanels(SensorParameters);
}

// Writes through showBase and writeCell, so everything shown counts as the program's own value.
// The mark is recomputed once at the end, not against a half-filled panel.
void Params::ParametersToPanels() {
    for (int w = 0; w < kBaseWords; ++w)
        showBase(w, SensorParameters.baseWords[static_cast<std::size_t>(w)]);
    for (int r = 0; r < kVectors; ++r)
        for (int c = 0; c < kColumns; ++c)
            writeCell(r, c,
                      SensorParameters
                          .teachValues[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)]);
    updateNotSent();
}

// Callers run this before params::ParametersToWords. With EVALMODE 2, for example, the 124 teach
// words from index 16 on are replaced by those last received or loaded; with 0 or 1 nothing is
// copied and the record's cells supply them.
void Params::keepTeachWords(const params::SensorParameters& record, Words& words) const {
    const std::uint16_t evalmode = record.baseWords[word::Evalmode];
    if (evalmode != 0 && evalmode != 1)
        std::copy(receivedWords_.begin() + kBaseWords, receivedWords_.end(),
                  words.begin() + kBaseWords);
}

void Params::ParametersToWords() {
    keepTeachWords(SensorParameters, link_.ParameterWords);
    params::ParametersToWords(SensorParameters, link_.ParameterWords);
}

void Params::AnswerToParameters() {
    const Words& w = link_.ParameterWords;
    // Keeps the raw words of a row answer before it is decoded: marker, command 4, row number,
    // then four data words from index 3. Row 2 goes to indices 24 to 27. The row test keeps the
    // copy inside the array, as row 30 ends at 139, the last word.
    if (w[0] == 0x00AA && w[1] == 4 && w[2] < kVectors)
        std::copy(w.begin() + 3, w.begin() + 3 + kColumns,
                  receivedWords_.begin() + kBaseWords + kColumns * w[2]);
    params::AnswerToParameters(SensorParameters, link_.ParameterWords);
}

void Params::FileWordsToParameters() {
    // The whole set is kept, though keepTeachWords reads only the part after the base words.
    receivedWords_ = link_.ParameterWords;
    params::FileWordsToParameters(SensorParameters, link_.ParameterWords);
}

// ---- cells and the not-sent mark ---------------------------------------------------------

void Params::writeCell(int row, int column, double value) {
    ui_.setCell(ids_.TeachTable, row + 1, column + 1, value);
    // Has to go with every cell the program sets. Otherwise the next commit in the table would
    // take the program's value for an operator's entry and check it as one.
    acceptedCells_[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)] = value;
}

bool Params::acceptEntry(int row, int column) {
    const double accepted =
        acceptedCells_[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)];
    // The text is needed besides the numeric value, because an entry that is not a number can only
    // be recognised from what was typed.
    const QString entry = ui_.cellEntry(ids_.TeachTable, row + 1, column + 1).trimmed();
    bool number = false;
    const double v = entry.toDouble(&number);
    number = number && std::isfinite(v);
    // Comes before the range test, so an untouched cell raises no message even if its value does
    // not fit the present evaluation mode. unfitCells catches such cells before a SEND or a save.
    if (number && ui_.cell(ids_.TeachTable, row + 1, column + 1) == accepted)
        return true; // untouched, or typed over with the same value
    // A cell holds what its word can carry: whole units, or tenths in GF evaluation.
    const bool gf = ui_.intValue(baseControl(word::Evalmode)) == 1;
    const double scaled = gf ? v * 10.0 : v;
    // In GF evaluation 12.5 scales to 125 and is accepted, while 12.34 scales to 123.4 and is
    // refused. The largest GF entry, 6553.5, gives exactly 65535.
    if (number && scaled >= 0.0 && scaled <= 65535.0 && scaled == std::trunc(scaled)) {
        writeCell(row, column, v);
        return true;
    }
    writeCell(row, column, accepted);
    ui_.message(
        QStringLiteral("ATTENTION!"),
        QStringLiteral(" \"%1\" does not fit row %2, column %3 of the TEACH TABLE. \n %4 \n "
                       "The cell keeps its value.")
            .arg(entry)
            .arg(row)
            .arg(column + 1)
            .arg(gf ? QStringLiteral("In GF evaluation a cell takes a number from 0 to "
                                     "6553.5 with at most one decimal place.")
                    : QStringLiteral("In NORM/INT evaluation a cell takes a whole number "
                                     "from 0 to 65535.")));
    return false;
}

// For use only after a complete exchange, since it settles both kinds of doubt about the sensor.
// The callback runs last and therefore finds NotSent() already up to date.
void Params::markExchanged(const Words& words) {
    sensorWords_ = words;
    sensorKnown_ = true;
    baseUnsure_ = false;
    sensorUnsure_ = false;
    updateNotSent();
    if (ParametersExchanged)
        ParametersExchanged(words);
}

void Params::updateNotSent() {
    // Base words sent without an acknowledgement may or may not be in the sensor.
    bool differ = baseUnsure_ || sensorUnsure_;
    // Before the first complete exchange there is nothing to compare with, and only the two unsure
    // flags can raise the mark.
    if (sensorKnown_) {
        params::SensorParameters panels;
        readPanels(panels);
        // Starts from the sensor's own words, so a word the conversion does not write compares as
        // equal and cannot raise the mark by itself.
        Words words = sensorWords_;
        keepTeachWords(panels, words);
        params::ParametersToWords(panels, words);
        differ = differ || words != sensorWords_;
    }
    notSent_ = differ;
    ui_.setVisible(ids_.DispNotSent, differ);
    ui_.setVisible(ids_.DispTableNotSent, differ);
}

QString Params::PanelWords(Words& words) const {
    params::SensorParameters panels;
    readPanels(panels);
    // Checked before the conversion, because a value too large for a word would otherwise be
    // compared in wrapped form.
    const QString unfit = unfitCells(panels, QStringLiteral("compared"));
    if (!unfit.isEmpty())
        return unfit;
    Words w{};
    keepTeachWords(panels, w);
    params::ParametersToWords(panels, w);
    words = w;
    return QString();
}

void Params::TakeWords(const Words& words) {
    // FileWordsToParameters takes its input from the link's buffer, so the words go there first;
    // the panels are then refreshed from the resulting record.
    link_.ParameterWords = words;
    FileWordsToParameters();
    RefreshParameterPanels();
}

void Params::SensorMayDiffer() {
    // BaseWordsAcknowledged does not clear this flag: an acknowledgement of the base words says
    // nothing about the teach rows. markExchanged does.
    sensorUnsure_ = true;
    updateNotSent();
}

void Params::showStatus(const QString& text) {
    ui_.setText(ids_.DispStatus, text);
}

void Params::lock(int on) {
    // Calling an empty std::function throws, so the test lets transfers run when no lock is wired.
    if (BusyLock)
        BusyLock(on);
}

} // namespace kavex::params
