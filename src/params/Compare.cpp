// The parameter compare window.
#include "params/Compare.h"

#include "link/Link.h"
#include "params/Params.h"
#include "platform/ui/Callbacks.h"
#include "platform/ui/Responder.h"
#include "platform/ui/Ui.h"

#include <QFileInfo>

namespace kavex::params {

using platform::Event;
using platform::Kind;

namespace {

// The state line's colour when a compare was refused or failed; results and hints use kGood.
constexpr platform::Rgb kBad = 0xFF0000;
constexpr platform::Rgb kGood = 0x000000;
constexpr int kWindowTop = 64;
constexpr int kWindowLeft = 296;

constexpr const char* kButtonHelp =
    " Compare two of: the panels (with what is NOT SENT), \n the sensor's RAM, its EEPROM and a "
    "parameter file. \n Only the parameters that differ are listed. ";
constexpr const char* kSideHelp =
    " Select the sides to compare: \n PANELS (the values on the panels, NOT SENT ones "
    "included), \n RAM or EEPROM of the sensor, or a parameter FILE (chosen at COMPARE). \n "
    "Reading the EEPROM loads it into the sensor's RAM for a moment; \n the program gives the "
    "RAM its set back. ";
constexpr const char* kRunHelp =
    " Read both sides and list every parameter that differs, \n in the units the panels show. \n "
    "The panels and the sensor keep their parameters. ";
constexpr const char* kStateHelp = " Displays what the compare found, or why it could not.";
constexpr const char* kTableHelp =
    " The parameters that differ: their name on the panels \n (teach cells as row and column "
    "title) and the value on each side. ";
constexpr const char* kTakeHelp =
    " The values of the other side are put on the panels. \n They are NOT SENT to the sensor until "
    "SEND (F9). ";
constexpr const char* kCloseHelp = " Close the compare. The panels stay as they are.";

// The sides that need the link. Run reads the other sides first and leaves these for readSensor.
bool isSensor(Compare::Side s) {
    return s == Compare::Ram || s == Compare::Eeprom;
}

} // namespace

Compare::Compare(platform::Ui& ui, link::Link& link, Params& params)
    : ui_(ui), link_(link), params_(params) {}

// Has to run before helpTexts and bindCallbacks, which use the control ids found here. The button
// on the parameter panel is looked up first, so its id is there even when the compare window
// cannot be loaded; window_ is then not positive, and the methods that open, close or bind the
// window test for that.
bool Compare::attach(int parameterPanel) {
    ids_.ButtonCompare = ui_.control(parameterPanel, "ButtonCompare", Kind::Button);
    // The order is the index into progress_: readSet is called with 0 for the RAM and 1 for the
    // EEPROM, and restoreRam uses 2.
    const char* memories[3] = {"reading the RAM", "reading the EEPROM",
                               "giving the RAM its set back"};
    for (int m = 0; m < 3; ++m) {
        auto& texts = progress_[static_cast<std::size_t>(m)];
        texts[0] = QStringLiteral("COMPARE: %1, base parameters").arg(QLatin1String(memories[m]));
        // Entry 0 is the text for the base parameters, so row r has entry r + 1: the first row, r
        // = 0, is in entry 1 and reads "row 1".
        for (int r = 0; r < kVectors; ++r)
            texts[static_cast<std::size_t>(r + 1)] = QStringLiteral("COMPARE: %1, row %2 of %3")
                                                         .arg(QLatin1String(memories[m]))
                                                         .arg(r + 1)
                                                         .arg(kVectors);
    }
    window_ = ui_.loadPanel(0, QStringLiteral("COMPAREP"));
    if (window_ <= 0)
        return false;
    ui_.setPanelTitle(window_, QStringLiteral("PARAMETER COMPARE"));
    // Over the data area: the parameter panel and its NOT SENT mark stay in sight.
    ui_.setPanelPos(window_, kWindowTop, kWindowLeft);
    const int w = window_;
    ids_.Left = ui_.control(w, "SelectCompareLeft", Kind::Ring);
    ids_.Right = ui_.control(w, "SelectCompareRight", Kind::Ring);
    ids_.Run = ui_.control(w, "ButtonCompareRun", Kind::Button);
    ids_.State = ui_.control(w, "DispCompareState", Kind::Any);
    ids_.Table = ui_.control(w, "TableCompare", Kind::Table);
    ids_.Take = ui_.control(w, "ButtonCompareTake", Kind::Button);
    ids_.Close = ui_.control(w, "ButtonCompareClose", Kind::Button);
    return true;
}

QList<QPair<int, const char*>> Compare::helpTexts() const {
    QList<QPair<int, const char*>> h;
    h.append({ids_.ButtonCompare, kButtonHelp});
    if (window_ <= 0)
        return h;
    h.append({ids_.Left, kSideHelp});
    h.append({ids_.Right, kSideHelp});
    h.append({ids_.Run, kRunHelp});
    h.append({ids_.State, kStateHelp});
    h.append({ids_.Table, kTableHelp});
    h.append({ids_.Take, kTakeHelp});
    h.append({ids_.Close, kCloseHelp});
    return h;
}

// Wraps each action so that it runs on Commit alone; other events of the same control are ignored.
// The actions capture `this`, so this object has to outlive the table's use of them.
void Compare::bindCallbacks(platform::CallbackTable& table) {
    auto onCommit = [](std::function<void()> f) {
        return [f = std::move(f)](int, int, Event e, int) {
            if (e == Event::Commit)
                f();
            return 0;
        };
    };
    // The transfer target is read at each press, not when the callback is bound, so the window
    // opens with the current choice.
    table.setControl(ids_.ButtonCompare, onCommit([this] { Open(params_.TransferTarget); }));
    if (window_ <= 0)
        return;
    table.setControl(ids_.Run, onCommit([this] { Run(); }));
    table.setControl(ids_.Take, onCommit([this] { TakeIntoPanels(); }));
    table.setControl(ids_.Close, onCommit([this] { Close(); }));
    // Another pair makes the last result stale.
    for (int select : {ids_.Left, ids_.Right})
        table.setControl(select, onCommit([this] {
                             clearTable();
                             show(QString(), false);
                         }));
    // Closing the window by its frame takes the same path as the CLOSE button.
    table.setPanel(window_, [this](int, int, Event e, int) {
        if (e == Event::Close)
            Close();
        return 0;
    });
}

// Starts each time with the panels on the left and the transfer target on the right, or the RAM
// when the target lies outside Ram..File. That gives two different sides, so COMPARE can be
// pressed at once.
void Compare::Open(int transferTarget) {
    if (window_ <= 0)
        return;
    ui_.setValue(ids_.Left, Panels);
    ui_.setValue(ids_.Right,
                 transferTarget >= Ram && transferTarget <= File ? transferTarget : Ram);
    clearTable();
    show(QStringLiteral("Choose two sides and press COMPARE."), false);
    // Comes after clearTable, which has reset takeable_, so the take button stays dimmed until a
    // compare finds something to take.
    enableControls(true);
    ui_.installPopup(window_);
}

void Compare::Close() {
    if (window_ > 0)
        ui_.removePopup(window_);
}

// The name of the panels depends on NotSent at the moment of the call. Run therefore keeps the
// finished labels with the result instead of asking again later.
QString Compare::sideName(Side side) const {
    switch (side) {
    case Panels:
        return params_.NotSent() ? QStringLiteral("PANELS (NOT SENT)") : QStringLiteral("PANELS");
    case Ram:
        return QStringLiteral("RAM");
    case Eeprom:
        return QStringLiteral("EEPROM");
    case File:
        return QStringLiteral("FILE");
    }
    return QString();
}

// Reads both sides, lists what differs and keeps the two sets for TakeIntoPanels. True means a
// result is shown, also when nothing differs; each false return leaves the table empty, the take
// button dimmed and a reason in the state line.
bool Compare::Run() {
    const Side sides[2] = {static_cast<Side>(ui_.intValue(ids_.Left)),
                           static_cast<Side>(ui_.intValue(ids_.Right))};
    clearTable();
    // FILE against FILE is let through, because each side asks for its own file.
    if (sides[0] == sides[1] && sides[0] != File) {
        show(QStringLiteral("Choose two different sides."), true);
        return false;
    }
    QString labels[2];
    std::array<Words, 2> words{};
    // The panels and the files first: a damaged file or a cell that fits no word refuses the
    // compare before the sensor is asked anything.
    for (int i = 0; i < 2; ++i) {
        if (isSensor(sides[i]))
            continue;
        const Failure f = readSide(sides[i], words[static_cast<std::size_t>(i)], labels[i]);
        if (f != Failure::None)
            return false;
    }
    const bool eeprom = sides[0] == Eeprom || sides[1] == Eeprom;
    // Asked only when the EEPROM takes part, since a compare with the RAM alone just reads. A
    // refusal here comes before the first frame is sent.
    if (eeprom &&
        !ui_.confirm(QStringLiteral("CONFIRM!"),
                     QStringLiteral(
                         " The sensor reads its EEPROM only into its RAM. \n For the compare the "
                         "program reads the RAM, loads the EEPROM into it, reads it \n and then "
                         "gives the RAM its set back: for these seconds the sensor works with the "
                         "EEPROM's set. \n Compare with the EEPROM?"))) {
        show(QStringLiteral("Nothing was compared."), false);
        return false;
    }
    if (isSensor(sides[0]) || isSensor(sides[1])) {
        // The controls stay dimmed and the lock set for the whole exchange. Both are undone before
        // the outcome is looked at, so the failure returns below need no clean-up of their own.
        enableControls(false);
        if (BusyLock)
            BusyLock(1);
        // The link's words are its scratch image of the frames; the compare leaves them as
        // they were.
        const Words before = link_.ParameterWords;
        const Failure f = readSensor(eeprom);
        link_.ParameterWords = before;
        if (BusyLock)
            BusyLock(0);
        enableControls(true);
        // readSensor returns Timeout only when the first read of the RAM fails, before the EEPROM
        // is loaded, so the text can say that the sensor's parameters are unchanged.
        if (f == Failure::Timeout) {
            show(QStringLiteral("TIMEOUT: the sensor did not answer. Nothing was compared; the "
                                "panels and the sensor's parameters are as they were."),
                 true);
            return false;
        }
        if (f == Failure::RamChanged) {
            const QString why = QStringLiteral(
                " The sensor stopped answering as it should while its EEPROM was loaded into its "
                "RAM for the compare. \n Its RAM may now hold the EEPROM's set, or part of it, "
                "instead of the set it had. \n The panels are as they were: SEND (F9) to RAM "
                "gives the sensor the panels' set. ");
            // The panels can no longer be taken to match the sensor, so the parameter set is told
            // before the user is. The state line gets the same text with its line breaks and
            // double blanks folded into single blanks.
            params_.SensorMayDiffer();
            show(why.simplified(), true);
            ui_.message(QStringLiteral("ATTENTION!"), why);
            return false;
        }
        for (int i = 0; i < 2; ++i) {
            if (!isSensor(sides[i]))
                continue;
            // readSensor fills ramWords_ even when only the EEPROM is compared, and eepromWords_
            // only when it was asked for, so each side has to pick its own set.
            words[static_cast<std::size_t>(i)] = sides[i] == Eeprom ? eepromWords_ : ramWords_;
            labels[i] = sideName(sides[i]);
        }
    }

    // The result is stored only after both sides have been read. An earlier return leaves older
    // sets in sides_, but clearTable has reset takeable_ by then, so they cannot be taken.
    sides_ = words;
    sideKind_ = {sides[0], sides[1]};
    labels_ = {labels[0], labels[1]};
    differences_ = Differences(words[0], words[1]);
    ui_.setColumnLabel(ids_.Table, 1, QStringLiteral("PARAMETER"));
    ui_.setColumnLabel(ids_.Table, 2, labels[0]);
    ui_.setColumnLabel(ids_.Table, 3, labels[1]);
    // The rows are made before their cells are filled. Table rows and columns count from 1 and the
    // list from 0, hence r + 1.
    ui_.setTableRows(ids_.Table, static_cast<int>(differences_.size()));
    for (int r = 0; r < differences_.size(); ++r) {
        const Difference& d = differences_[r];
        ui_.setCellText(ids_.Table, r + 1, 1, d.name);
        ui_.setCellText(ids_.Table, r + 1, 2, d.left);
        ui_.setCellText(ids_.Table, r + 1, 3, d.right);
    }
    const QString pair = QStringLiteral("%1 and %2").arg(labels[0], labels[1]);
    if (differences_.isEmpty())
        show(QStringLiteral("No difference: %1 hold the same parameters.").arg(pair), false);
    else
        show(
            QStringLiteral("%1 parameter(s) differ between %2.").arg(differences_.size()).arg(pair),
            false);
    // True when exactly one side is the panels and something differs. PANELS against FILE with
    // three differences can be taken; RAM against EEPROM cannot, because neither side is the
    // panels' own.
    takeable_ = (sides[0] == Panels) != (sides[1] == Panels) && !differences_.isEmpty();
    ui_.setDimmed(ids_.Take, !takeable_);
    return true;
}

// Run calls this for the panels and files only; whatever is not File is read as the panels.
// PanelWords gives back the reason when a cell fits no word, and an empty text when all do.
Compare::Failure Compare::readSide(Side side, Words& words, QString& label) {
    if (side == File)
        return readFile(words, label);
    const QString unfit = params_.PanelWords(words);
    if (!unfit.isEmpty()) {
        ui_.message(QStringLiteral("ATTENTION!"), unfit);
        show(unfit.simplified(), true);
        return Failure::Refused;
    }
    label = sideName(Panels);
    return Failure::None;
}

Compare::Failure Compare::readFile(Words& words, QString& label) {
    platform::FileRequest r;
    r.open = true;
    r.startDir = params_.ParameterFilePath;
    r.defaultName = QStringLiteral("Parameter.ini");
    r.filter = QStringLiteral("*.ini");
    r.title = QStringLiteral("Parameter");
    const platform::FileSelection s = ui_.selectFile(r);
    if ((s.status != platform::FileSelection::Existing &&
         s.status != platform::FileSelection::New) ||
        s.path.isEmpty()) {
        show(QStringLiteral("Nothing was compared: no file chosen."), false);
        return Failure::Cancelled;
    }
    // Kept before the file is read, so the next dialog starts from this choice even if the file is
    // refused. With FILE on both sides, the second dialog already starts from the first file.
    params_.ParameterFilePath = s.path;
    // Refused for the same reason FILE -> GET would refuse it.
    const FileResult result = ReadParameterFile(s.path, words);
    if (result.status != FileResult::Ok) {
        ui_.message(QStringLiteral("ATTENTION!"), result.describe(s.path));
        show(result.describe(s.path).simplified(), true);
        return Failure::Refused;
    }
    label = QStringLiteral("FILE %1").arg(QFileInfo(s.path).fileName());
    return Failure::None;
}

// Reads the RAM and, with `eeprom`, then loads the EEPROM into the RAM, reads it there and writes
// the RAM's set back. The return value tells which side of the load a failure fell on: Timeout
// before it, RamChanged from it onwards.
Compare::Failure Compare::readSensor(bool eeprom) {
    link_.RunFlag = 0;
    link_.AckFlag = 1;
    link_.FlushLink();
    // The RAM first, also for the EEPROM: the sensor answers from its RAM only, so the EEPROM
    // is loaded into it and the RAM's own set is written back afterwards.
    if (!readSet(ramWords_, 0))
        return Failure::Timeout;
    if (!eeprom)
        return Failure::None;
    BuildRequest(link_, TransferStep{TransferStep::LoadEeprom});
    link_.SendFrameWithAck(TransferStep{TransferStep::LoadEeprom}.ackWords());
    // A missing acknowledgement does not prove that the load did not happen, so this already
    // counts as a changed RAM.
    if (link_.AckFlag == 0)
        return Failure::RamChanged;
    if (!readSet(eepromWords_, 1))
        return Failure::RamChanged;
    return restoreRam() ? Failure::None : Failure::RamChanged;
}

// Collects the answers in a local set and hands it over only when every step has succeeded; after
// a failure `words` still holds what it had. `progress` selects the texts and has no effect on
// what is read.
bool Compare::readSet(Words& words, int progress) {
    const TransferPlan plan = GetPlan(Memory::Ram);
    const auto& texts = progress_[static_cast<std::size_t>(progress)];
    Words read{};
    for (int i = 0; i < plan.count; ++i) {
        const TransferStep& step = plan.steps[static_cast<std::size_t>(i)];
        ui_.setText(
            ids_.State,
            texts[static_cast<std::size_t>(step.kind == TransferStep::ReadRow ? step.row + 1 : 0)]);
        BuildRequest(link_, step);
        link_.ExchangeDataFrame();
        // An answer counts only when no bytes are missing and TakeAnswer accepts it for this step.
        // The first bad one ends the read.
        if (link_.BytesMissing != 0 || !TakeAnswer(link_, step, read)) {
            link_.EnterTimeoutState();
            return false;
        }
    }
    words = read;
    return true;
}

// Needs ramWords_ and eepromWords_ from this same run. True means that the RAM is known to hold
// its own set again.
bool Compare::restoreRam() {
    if (eepromWords_ == ramWords_)
        return true; // loading the EEPROM changed nothing
    // Tells whether a write step covers a word that the load changed. The base words come first in
    // the set and the rows follow, kColumns words each, so row 0 starts at kBaseWords and row 1 at
    // kBaseWords + kColumns.
    auto differs = [this](const TransferStep& step) {
        const int first =
            step.kind == TransferStep::WriteBase ? 0 : kBaseWords + kColumns * step.row;
        const int count = step.kind == TransferStep::WriteBase ? kBaseWords : kColumns;
        for (int i = first; i < first + count; ++i)
            if (ramWords_[static_cast<std::size_t>(i)] != eepromWords_[static_cast<std::size_t>(i)])
                return true;
        return false;
    };
    // Only what loading the EEPROM changed is written back, then read back and checked: the
    // acknowledgement of a teach row repeats only three of its four words.
    const TransferPlan plan = SendPlan(Memory::Ram);
    const auto& texts = progress_[2];
    // BuildRequest gets only the link and the step, so the words to write have to be in the link
    // first. Run puts the link's former words back afterwards.
    link_.ParameterWords = ramWords_;
    for (int i = 0; i < plan.count; ++i) {
        const TransferStep& step = plan.steps[static_cast<std::size_t>(i)];
        if (!differs(step))
            continue;
        ui_.setText(ids_.State, texts[static_cast<std::size_t>(
                                    step.kind == TransferStep::WriteRow ? step.row + 1 : 0)]);
        BuildRequest(link_, step);
        link_.SendFrameWithAck(step.ackWords());
        if (link_.AckFlag == 0)
            return false;
    }
    // Starting from the EEPROM's set makes the final comparison strict. If only row 1 differed,
    // the other words already match the RAM's set, and row 1 matches only once the sensor's answer
    // has replaced it; a changed row that was not read back would show.
    Words check = eepromWords_;
    for (int i = 0; i < plan.count; ++i) {
        const TransferStep& written = plan.steps[static_cast<std::size_t>(i)];
        if (!differs(written))
            continue;
        // The read step that fits the write step, with the same row.
        const TransferStep read{written.kind == TransferStep::WriteBase ? TransferStep::ReadBase
                                                                        : TransferStep::ReadRow,
                                written.row};
        BuildRequest(link_, read);
        link_.ExchangeDataFrame();
        if (link_.BytesMissing != 0 || !TakeAnswer(link_, read, check)) {
            link_.EnterTimeoutState();
            return false;
        }
    }
    return check == ramWords_;
}

// Puts the compared values of the other side on the panels, as they were read by Run; the file or
// the sensor is not read again.
void Compare::TakeIntoPanels() {
    if (!takeable_)
        return;
    // The index of the side that is not the panels: with PANELS on the left and FILE on the right
    // it is 1. takeable_ makes sure that there is exactly one such side.
    const auto other = static_cast<std::size_t>(sideKind_[0] == Panels ? 1 : 0);
    const QString label = labels_[other];
    params_.TakeWords(sides_[other]);
    clearTable();
    // Asked after TakeWords, since the values taken may be the ones the sensor has, and then
    // nothing is left to send.
    show(params_.NotSent()
             ? QStringLiteral("The values of %1 are on the panels, NOT SENT TO THE SENSOR.")
                   .arg(label)
             : QStringLiteral("The values of %1 are on the panels; the sensor holds them.")
                   .arg(label),
         false);
}

// Drops the shown result and the right to take it. The sets in sides_ stay, and takeable_ alone
// keeps them from being used.
void Compare::clearTable() {
    ui_.setTableRows(ids_.Table, 0);
    differences_.clear();
    takeable_ = false;
    ui_.setDimmed(ids_.Take, true);
}

// The colour is set with each text, so the red of a refusal does not stay on the next message.
void Compare::show(const QString& state, bool bad) {
    ui_.setText(ids_.State, state);
    ui_.setTextColor(ids_.State, bad ? kBad : kGood);
}

void Compare::enableControls(bool on) {
    for (int c : {ids_.Left, ids_.Right, ids_.Run, ids_.Close})
        ui_.setDimmed(c, !on);
    // The take button follows takeable_ as well, so switching the controls back on does not enable
    // it without a result.
    ui_.setDimmed(ids_.Take, !on || !takeable_);
}

} // namespace kavex::params
