#pragma once

// The trace window: the latest exchanges of the ring as a list, with pause, clear, a filter by
// command, copy, save as text and the trace file's switch. It opens from a small button on the
// connection panel and with Ctrl+T in the main window. It pulls what came ten times a second
// while it is open, never once per exchange, and repaints with the program's frames.

#include "trace/Trace.h"

#include <QString>

#include <cstdint>
#include <utility>
#include <vector>

class QTimer;

namespace kavex::platform {
class Ui;
class CallbackTable;
} // namespace kavex::platform

namespace kavex::trace {

class Window {
public:
    Window(platform::Ui& ui, Tracer& tracer);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    // Loads the window and puts its button on the connection panel beside `beside` (a control
    // of that panel) and Ctrl+T on the window of `mainPanel`. False when the window's resource
    // is missing (then there is no button either).
    bool attach(int beside, int mainPanel);
    void bindCallbacks(platform::CallbackTable& table);
    // Every control of the trace with its help text, for the help popups.
    std::vector<std::pair<int, const char*>> helpTexts() const;

    void Open();
    void Close();
    bool isOpen() const { return open_; }
    // Takes what the ring holds now into the list (the frame timer calls it while open).
    void Refresh();
    void SetPaused(bool paused);
    void ClearEntries();
    // -1 lists every command.
    void SetFilter(int command);
    // The selected rows, or every listed row when none is selected, one line each (LF).
    QString CopyRows();
    void SaveAsText();
    void SetFileOn(bool on);

    int listedCount() const { return static_cast<int>(listed_.size()); }
    QString listedLine(int row) const;
    // The listed rows as the saved text (CR LF after each).
    QByteArray ListedText() const;

    QString ProjectDir; // where the save dialog starts first
    QString SaveDir;    // the folder of the last save

    struct Ids {
        int Open = 0, List = 0, Pause = 0, Clear = 0, Filter = 0, Copy = 0, Save = 0;
        int File = 0, State = 0, Close = 0;
    };
    const Ids& ids() const { return ids_; }
    int panel() const { return panel_; }

private:
    void showState();

    platform::Ui& ui_;
    Tracer& tracer_;
    int panel_ = 0;
    Ids ids_;
    bool open_ = false;
    int filter_ = -1;
    std::uint64_t shownVersion_ = ~std::uint64_t{0};
    std::uint64_t shownMissed_ = 0;
    std::vector<int> listed_; // ring positions the filter lets through; room for all, once
    QTimer* frame_ = nullptr;
};

} // namespace kavex::trace
