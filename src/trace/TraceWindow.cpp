/*
 * Shows the tracer's ring as a list of text rows and turns the panel's controls into calls on the
 * tracer. listed_ holds ring positions, not copies of entries; a row's text is made when it is
 * asked for. `Refresh` rebuilds these positions when the ring's version has moved, driven by a
 * timer that runs only while the window is open. `attach` has to come before `bindCallbacks` and
 * `helpTexts`, because it looks up the control ids they use.
 */
#include "trace/TraceWindow.h"

#include "platform/io/Files.h"
#include "platform/ui/Callbacks.h"
#include "platform/ui/RowList.h"
#include "platform/ui/Ui.h"

#include <QDir>
#include <QFileInfo>
#include <QTimer>

namespace kavex::trace {

using platform::Event;
using platform::Kind;

namespace {

// The list follows ten times a second: faster than anyone reads it, and every drawing of a
// screenful of text costs GO a little.
constexpr int kRefreshMs = 100;
// On the connection panel at the right of the STATUS caption, in sight with the status and
// its explanation, also where the panel has to scroll.
constexpr int kButtonTop = 368;
constexpr int kButtonLeft = 208;

constexpr const char* kOpenHelp =
    " Open the communication trace: every frame to and from \n the sensor with its time and what "
    "became of it. \n Ctrl+T opens it from anywhere in the main window. ";
constexpr const char* kListHelp =
    " The latest exchanges with the sensor: time, direction, \n command, the 36 bytes in hex and "
    "what became of them. \n Select rows to copy them. ";
constexpr const char* kPauseHelp =
    " Hold the list still to read it. The trace file goes on; \n the exchanges meanwhile are "
    "counted, not listed. ";
constexpr const char* kClearHelp = " Empty the list. ";
constexpr const char* kFilterHelp = " List only the exchanges of one command, or of ALL. ";
constexpr const char* kCopyHelp = " Copy the selected rows, or all listed rows, as text. ";
constexpr const char* kSaveHelp = " Save the listed rows as a text file. ";
constexpr const char* kFileHelp =
    " Write every exchange also to CommTrace.txt in the \n program's directory. Past 8 MiB it "
    "starts anew and keeps \n the full one as CommTrace.1.txt. ";
constexpr const char* kStateHelp =
    " How many exchanges are listed and kept, and where \n the trace file goes. ";
constexpr const char* kCloseHelp = " Close the trace. Tracing stops unless the trace file is on. ";

} // namespace

Window::Window(platform::Ui& ui, Tracer& tracer) : ui_(ui), tracer_(tracer) {
    // A refresh lists each kept entry at most once, so with room for the ring's capacity the
    // vector does not have to grow later.
    listed_.reserve(static_cast<std::size_t>(tracer_.ring().capacity()));
}

Window::~Window() {
    // The handler set in `attach` captures this window, so it must not stay behind in the tracer.
    // The tracer is held by reference and has to outlive the window.
    tracer_.FileFailed = nullptr;
    delete frame_;
}

bool Window::attach(int beside, int mainPanel) {
    panel_ = ui_.loadPanel(0, QStringLiteral("TRACEP"));
    if (panel_ <= 0)
        return false;
    ui_.setPanelTitle(panel_, QStringLiteral("COMMUNICATION TRACE"));
    const int p = panel_;
    ids_.List = ui_.control(p, "ListTrace");
    ids_.Pause = ui_.control(p, "ButtonTracePause", Kind::Toggle);
    ids_.Clear = ui_.control(p, "ButtonTraceClear", Kind::Button);
    ids_.Filter = ui_.control(p, "SelectTraceCommand", Kind::Ring);
    ids_.Copy = ui_.control(p, "ButtonTraceCopy", Kind::Button);
    ids_.Save = ui_.control(p, "ButtonTraceSave", Kind::Button);
    ids_.File = ui_.control(p, "ToggleTraceFile", Kind::Toggle);
    ids_.State = ui_.control(p, "DispTraceState", Kind::String);
    ids_.Close = ui_.control(p, "ButtonTraceClose", Kind::Button);
    // ALL takes index 0, so the commands start at index 1. Its value -1 is what `Refresh` reads as
    // no filter; the other items carry their command number as value. The loop ends at the 0 that
    // closes kCommands.
    ui_.ringInsert(ids_.Filter, 0, QStringLiteral("ALL"), -1);
    for (int i = 0; kCommands[i] != 0; ++i)
        ui_.ringInsert(
            ids_.Filter, i + 1,
            QStringLiteral("%1 %2").arg(kCommands[i]).arg(QLatin1String(CommandName(kCommands[i]))),
            kCommands[i]);
    ui_.setValue(ids_.Filter, -1);
    platform::makeRowList(
        ui_, ids_.List, [this] { return listedCount(); },
        [this](int row) { return listedLine(row); });
    ids_.Open = platform::addPanelButton(ui_, beside, "ButtonTrace", QStringLiteral("TRACE"),
                                         kButtonTop, kButtonLeft);
    // Without the button there is no control for the shortcut to act on.
    if (ids_.Open > 0)
        platform::addWindowShortcut(ui_, mainPanel, QStringLiteral("Ctrl+T"), ids_.Open);

    frame_ = new QTimer;
    frame_->setInterval(kRefreshMs);
    QObject::connect(frame_, &QTimer::timeout, [this] { Refresh(); });
    // Called from within `Tracer::record` after the file has closed itself, so the switch is only
    // set back here and `showState` no longer names the file.
    tracer_.FileFailed = [this](const QString& error) {
        ui_.setValue(ids_.File, 0);
        showState();
        // Said once and without holding anything up: the popup does not wait for an answer.
        ui_.help(
            QStringLiteral("ATTENTION!"),
            QStringLiteral("The trace file could not be written and is off now: \n%1").arg(error));
    };
    showState();
    return true;
}

void Window::bindCallbacks(platform::CallbackTable& table) {
    // Leaves out controls whose id is not above 0. The action is copied into the callback because
    // it is called long after this function has returned.
    auto onCommit = [&table](int id, auto action) {
        if (id > 0)
            table.setControl(id, [action](int, int, Event e, int) {
                if (e == Event::Commit)
                    action();
                return 0;
            });
    };
    onCommit(ids_.Open, [this] { Open(); });
    if (panel_ <= 0)
        return;
    onCommit(ids_.Pause, [this] { SetPaused(ui_.intValue(ids_.Pause) != 0); });
    onCommit(ids_.Clear, [this] { ClearEntries(); });
    onCommit(ids_.Filter, [this] { SetFilter(ui_.intValue(ids_.Filter)); });
    onCommit(ids_.Copy, [this] { CopyRows(); });
    onCommit(ids_.Save, [this] { SaveAsText(); });
    onCommit(ids_.File, [this] { SetFileOn(ui_.intValue(ids_.File) != 0); });
    onCommit(ids_.Close, [this] { Close(); });
    // Closing the panel itself takes the same way as the Close button, so the timer and the tracer
    // are told in both cases.
    table.setPanel(panel_, [this](int, int, Event e, int) {
        if (e == Event::Close)
            Close();
        return 0;
    });
}

std::vector<std::pair<int, const char*>> Window::helpTexts() const {
    return {{ids_.Open, kOpenHelp},   {ids_.List, kListHelp},     {ids_.Pause, kPauseHelp},
            {ids_.Clear, kClearHelp}, {ids_.Filter, kFilterHelp}, {ids_.Copy, kCopyHelp},
            {ids_.Save, kSaveHelp},   {ids_.File, kFileHelp},     {ids_.State, kStateHelp},
            {ids_.Close, kCloseHelp}};
}

void Window::Open() {
    if (panel_ <= 0)
        return;
    // Comes before the test of open_, so asking again for an open window still displays its panel.
    // The rest must run once per opening.
    ui_.displayPanel(panel_);
    if (open_)
        return;
    open_ = true;
    tracer_.setWindowOpen(true);
    // Fills the list at once; otherwise old rows would stand until the first tick, 100 ms later.
    // While the file kept the tracer listening with the window closed, the ring may have moved on
    // a good deal.
    Refresh();
    frame_->start();
}

void Window::Close() {
    if (panel_ > 0)
        ui_.hidePanel(panel_);
    if (!open_)
        return;
    // The ring and the list keep what they hold. If the file is on, tracing continues and the next
    // opening catches up through the version.
    open_ = false;
    frame_->stop();
    tracer_.setWindowOpen(false);
}

void Window::Refresh() {
    const Ring& ring = tracer_.ring();
    // The whole list is rebuilt, not extended, because positions shift once the ring is full:
    // after one more append, the entry at position 5 is at position 4 and the one at 0 is gone.
    if (ring.version() != shownVersion_) {
        shownVersion_ = ring.version();
        listed_.clear(); // keeps its room
        for (int i = 0; i < ring.size(); ++i) {
            if (filter_ < 0 || ring.at(i).command == filter_)
                listed_.push_back(i);
        }
        platform::rowsChanged(ui_, ids_.List);
        // While paused the version stands still, apart from a clear, so the count of missed
        // exchanges has to be watched separately to keep the state line current.
        showState();
    } else if (tracer_.paused() && tracer_.missedWhilePaused() != shownMissed_) {
        showState();
    }
}

QString Window::listedLine(int row) const {
    const Ring& ring = tracer_.ring();
    // The positions date from the last refresh. If the ring has been emptied since, they can lie
    // past its end, and such a row reads as empty text.
    if (row < 0 || row >= listedCount() || listed_[static_cast<std::size_t>(row)] >= ring.size())
        return {};
    return EntryText(ring.at(listed_[static_cast<std::size_t>(row)]));
}

void Window::SetPaused(bool paused) {
    tracer_.setPaused(paused);
    ui_.setValue(ids_.Pause, paused ? 1 : 0);
    showState();
}

void Window::ClearEntries() {
    // Clearing raises the ring's version, which makes the refresh below empty the list, also while
    // paused.
    tracer_.clear();
    Refresh();
}

void Window::SetFilter(int command) {
    filter_ = command;
    ui_.setValue(ids_.Filter, command);
    // A new filter does not change the ring's version, so `Refresh` would see nothing to do. The
    // largest 64-bit value is one the counter does not reach in practice, and it forces the
    // rebuild.
    shownVersion_ = ~std::uint64_t{0}; // listed anew
    Refresh();
}

QString Window::CopyRows() {
    // These are rows of the list, not ring positions; `listedLine` does the translation. With a
    // filter on, row 0 may be ring position 17.
    std::vector<int> rows = platform::selectedRows(ui_, ids_.List);
    if (rows.empty()) {
        rows.resize(listed_.size());
        for (std::size_t i = 0; i < rows.size(); ++i)
            rows[i] = static_cast<int>(i);
    }
    QString text;
    for (int r : rows)
        text += listedLine(r) + QLatin1Char('\n');
    platform::copyToClipboard(text);
    return text;
}

QByteArray Window::ListedText() const {
    QByteArray out;
    for (int r = 0; r < listedCount(); ++r)
        out += listedLine(r).toLatin1() + "\r\n";
    return out;
}

void Window::SaveAsText() {
    // What is listed now is what is saved, whatever comes while the dialog is open.
    const QByteArray content = ListedText();
    platform::FileRequest request;
    request.startDir = SaveDir.isEmpty() ? ProjectDir : SaveDir;
    request.defaultName = QStringLiteral("Trace.txt");
    request.filter = QStringLiteral("*.txt");
    request.title = QStringLiteral("Save trace");
    const platform::FileSelection sel = ui_.selectFile(request);
    if (sel.status != platform::FileSelection::Existing &&
        sel.status != platform::FileSelection::New)
        return;
    // Remembered as soon as a file is chosen, so the next dialog starts there even if replacing is
    // declined or the saving fails.
    SaveDir = QFileInfo(sel.path).absolutePath();
    if (sel.status == platform::FileSelection::Existing &&
        !ui_.confirm(QStringLiteral("ATTENTION!"),
                     QStringLiteral("File already exist! \nDo you want to replace it?")))
        return;
    // The error tests true only when something went wrong, so a successful save passes without a
    // message.
    if (const platform::FileError e = platform::replaceFile(sel.path, content))
        ui_.message(QStringLiteral("ATTENTION!"),
                    QStringLiteral("The trace could not be saved to \r\n%1 \r\n%2")
                        .arg(QDir::toNativeSeparators(sel.path), e.text()));
}

void Window::SetFileOn(bool on) {
    QString error;
    // Switching off always returns true, so this branch means a failed opening. The switch is set
    // in both branches, because the call may come from elsewhere than the control and a failure
    // must show as off.
    if (!tracer_.setFileOn(on, &error)) {
        ui_.setValue(ids_.File, 0);
        ui_.message(QStringLiteral("ATTENTION!"),
                    QStringLiteral("The trace file could not be opened: \r\n%1").arg(error));
    } else {
        ui_.setValue(ids_.File, on ? 1 : 0);
    }
    showState();
}

void Window::showState() {
    if (ids_.State <= 0)
        return;
    const Ring& ring = tracer_.ring();
    // Listed and kept differ while a filter is on: "12 listed, 300 kept (the latest 5000)" means
    // 12 of the 300 entries match, in a ring with room for 5000.
    QString t = QStringLiteral("%1 listed, %2 kept (the latest %3)")
                    .arg(listedCount())
                    .arg(ring.size())
                    .arg(ring.capacity());
    // Noted even when not paused, so that `Refresh` compares with the number last taken here and
    // redraws the line only after a change.
    shownMissed_ = tracer_.missedWhilePaused();
    if (tracer_.paused())
        t += QStringLiteral("   PAUSED: %1 frames since not listed").arg(shownMissed_);
    if (tracer_.fileOn())
        t += QStringLiteral("   trace file: %1")
                 .arg(QDir::toNativeSeparators(tracer_.file().path()));
    ui_.setText(ids_.State, t);
}

} // namespace kavex::trace
