#pragma once

#include "platform/io/Clock.h"
#include "platform/io/EventPump.h"
#include "platform/ui/Responder.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <vector>

class QWidget;
class QUiLoader;

namespace kavex::platform {

// Events that reach the logic's callbacks.
enum class Event {
    Commit,       // the operator operated the control
    ValueChanged, // the operator changed the control's value (sent before Commit)
    LeftClick,
    LeftDoubleClick,
    RightClick,
    RightDoubleClick,
    Close,  // panel close request (control 0)
    Resize, // panel size changed (control 0)
};

// What the logic expects a named control to be; resolving a control checks it.
enum class Kind {
    Any,
    Button,  // command button
    Toggle,  // toggle button or check box
    Ring,    // selector with integer values
    Numeric, // numeric input or display
    String,  // text input or display, or an editable list
    Slider,
    Bar,
    Led,
    Table,
    Chart,
    Picture,
    Decoration,
};

using Rgb = std::uint32_t; // 0xRRGGBB
constexpr Rgb kTransparent = 0xFF000000u;

// Edges of a panel or control that follow its parent when the parent grows beyond its designed
// size: left and top keep their distance from the parent's left and top, right and bottom from
// its right and bottom, so a widget anchored on both sides of an axis grows along it. In a panel
// resource the same is written as the dynamic property kavexAnchor, e.g. "left|right|bottom".
enum Anchor : int {
    AnchorLeft = 1,
    AnchorTop = 2,
    AnchorRight = 4,
    AnchorBottom = 8,
    AnchorAll = AnchorLeft | AnchorTop | AnchorRight | AnchorBottom,
};

// Everything the logic may do to the user interface. Panels and controls are integer
// handles; a control is found once by its panel and name and then addressed by its id.
// The waits belong to the event pump of the input/output layer, which Ui uses and the
// composition root owns.
//
// The members are defined by control family, one file each:
//   UiPanels.cpp    panels and resources: load, show, place, title, modal panels, layout
//   UiControls.cpp  value controls: resolving, value, text, dimmed, visible, colours, font,
//                   shortcut key, position, text messages, pictures, active control
//   UiLists.cpp     rings and lists: selector entries, text-field history, password entry
//   UiTables.cpp    tables: cells, entries, labels, row-label colours, precision, selection
//   UiCharts.cpp    charts and growing lines: strips, x-y plots, ranges, redraw rate
//   UiPopups.cpp    popups and file dialogs, the real dialogs
//   UiEvents.cpp    events and routing: handler, fire, queued actions, event loop, wait
//                   cursor, the filter for mouse, context menu, close and resize
class Ui : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(int panel, int control, Event event)>;

    explicit Ui(EventPump& pump, QObject* parent = nullptr);
    ~Ui() override;

    Clock& clock() { return pump_.clock(); }
    EventPump& pump() { return pump_; }

    // --- panels ---------------------------------------------------------------------------
    // Registers a binary panel resource; false when it is missing or unreadable.
    bool loadResourceFile(const QString& path);
    // Loads panel `name` from the registered resource; parent 0 = top-level window.
    // Returns a handle > 0, or a negative code when the panel cannot be loaded.
    int loadPanel(int parent, const QString& name);
    void discardPanel(int panel);
    void displayPanel(int panel);
    void hidePanel(int panel);
    bool panelVisible(int panel) const;
    void setPanelPos(int panel, int top, int left);
    int panelTop(int panel) const;
    int panelLeft(int panel) const;
    void setPanelTitle(int panel, const QString& title);
    QString panelTitle(int panel) const;
    // Shows a top-level panel filling the available area of its screen. A panel whose resource
    // sets kavexScrollable scrolls when the window is smaller than its least size
    // (kavexMinimumSize, else its design) and gives the room gained or lacked to its anchored
    // panels and controls.
    void displayPanelMaximized(int panel);
    // Which edges of a child panel follow its parent (Anchor flags); AnchorLeft | AnchorTop
    // keeps the designed size.
    void setPanelAnchors(int panel, int anchors);
    // A modal popup takes all input until removed.
    void installPopup(int panel);
    void removePopup(int panel);
    QWidget* panelWidget(int panel) const; // for screenshots and widget tests

    // --- controls -------------------------------------------------------------------------
    // Id (> 0) of the control `name` on `panel`; a negative value when it is missing or not of
    // the expected kind. Every failure is remembered for the resource check.
    int control(int panel, const char* name, Kind expect = Kind::Any);
    const std::vector<QString>& resolveErrors() const { return resolveErrors_; }
    int panelOf(int control) const;
    QString controlName(int control) const;
    QWidget* controlWidget(int control) const;

    void setValue(int control, double value);
    double value(int control) const;
    int intValue(int control) const { return static_cast<int>(value(control)); }
    void setText(int control, const QString& text);
    QString text(int control) const;
    void setDimmed(int control, bool dimmed);
    bool dimmed(int control) const;
    void setVisible(int control, bool visible);
    bool visible(int control) const; // the control's own attribute, not the panel's
    void setButtonColor(int control, Rgb color);
    Rgb buttonColor(int control) const;
    void setTextColor(int control, Rgb color);
    Rgb textColor(int control) const;
    void setTextBgColor(int control, Rgb color); // kTransparent for none
    Rgb textBgColor(int control) const;
    void setFrameColor(int control, Rgb color);
    Rgb frameColor(int control) const;
    void setFont(int control, const QString& family);
    void setPointSize(int control, int points);
    // Key (e.g. "F9") that operates a button while its window is active.
    void setShortcutKey(int control, const QString& key);
    QString shortcutKey(int control) const;
    void setControlPos(int control, int top, int left);
    int controlTop(int control) const;
    int controlLeft(int control) const;
    // Creates a text message control on `panel`; returns its id.
    int newTextMessage(int panel, const QString& label, int top, int left);
    // Loads an image file into a picture control; false when the file cannot be read.
    bool displayImageFile(int control, const QString& path);
    void setActiveControl(int control);
    int activeControl() const;

    // Rings (selectors).
    int ringCount(int control) const;
    int ringValueAt(int control, int index) const;
    QString ringLabelAt(int control, int index) const;
    void ringInsert(int control, int index, const QString& label, int value);
    void ringDelete(int control, int index, int count); // count < 0: to the end

    // Drop-down history of a string control (editable list).
    int listCount(int control) const;
    QString listItem(int control, int index) const;
    void listInsert(int control, int index, const QString& text);
    void listDelete(int control, int index, int count);   // count < 0: to the end
    int listFind(int control, const QString& text) const; // -1 when absent

    // Password entry: masked, at most maxLength characters.
    void makePasswordControl(int control, int maxLength);

    // Tables; rows and columns count from 1.
    double cell(int control, int row, int column) const;
    void setCell(int control, int row, int column, double value);
    // The text a cell shows: the program's value formatted, or what the operator typed.
    QString cellEntry(int control, int row, int column) const;
    void setColumnLabel(int control, int column, const QString& label);
    QString columnLabel(int control, int column) const;
    void setRowLabelColor(int control, int row, Rgb color);
    Rgb rowLabelColor(int control, int row) const;
    void setCellPrecision(int control, int decimals);
    int cellPrecision(int control) const;
    void setActiveCell(int control, int row, int column);
    int activeCellRow(int control) const;
    int activeCellColumn(int control) const;
    void selectCells(int control, int row, int column, int rows, int columns);
    // A table whose rows the program makes: `rows` rows of empty cells, and text cells.
    void setTableRows(int control, int rows);
    int tableRows(int control) const;
    void setCellText(int control, int row, int column, const QString& text);

    // Charts. A strip chart gets `count` values laid out trace by trace per point
    // (v0 of trace 1, v0 of trace 2, ..., v1 of trace 1, ...) and shows the last
    // points-per-screen points.
    void plotStrip(int control, const double* values, int count, int traces);
    void setYRange(int control, double lower, double upper);
    double yLower(int control) const;
    double yUpper(int control) const;
    void setXRange(int control, double lower, double upper);
    double xLower(int control) const;
    double xUpper(int control) const;
    void setPointsPerScreen(int control, int points);
    int pointsPerScreen(int control) const;
    // x-y plot in a colour; returns the plot number.
    int plotXY(int control, const double* x, const double* y, int count, Rgb color);
    void deletePlots(int control);
    int plotCount(int control) const;
    // Points of trace/plot `plot` (0-based) as last drawn, for checks.
    int plotPointCount(int control, int plot) const;
    double plotValue(int control, int plot, int index) const;

    // Growing lines (recorded-signal graph): a line plot that grows point by point. Room for
    // `capacity` points is made when it is created, so appending allocates nothing until then.
    // Points must come in rising x. Appending does not redraw; setting a range does.
    int newLinePlot(int control, Rgb color, int capacity);
    bool appendPlotPoint(int control, int plot, double x, double y); // false: no such plot
    void clearPlotPoints(int control, int plot);                     // keeps the room
    double plotKey(int control, int plot, int index) const;          // x of a point, for checks

    // --- popups ---------------------------------------------------------------------------
    void setResponder(Responder* responder); // nullptr: real dialogs
    void message(const QString& title, const QString& text);
    // A control's help text: modal for the operator, but the caller goes on at once, so a
    // running loop keeps measuring while the popup is open.
    void help(const QString& title, const QString& text);
    bool confirm(const QString& title, const QString& text);
    FileSelection selectFile(const FileRequest& request);

    // --- events ---------------------------------------------------------------------------
    void setHandler(Handler handler) { handler_ = std::move(handler); }
    // The event pump's waits (see EventPump), here for the panel logic's convenience.
    void processEvents() { pump_.processEvents(); }
    void waitEvents(double maxSeconds) { pump_.waitEvents(maxSeconds); }
    // A loop's pause: a frame that came due while the loop talked to the sensor is drawn here.
    void waitUntil(double deadline);
    void sleepMs(int milliseconds) { pump_.sleepMs(milliseconds); }
    int runLoop();
    void quitLoop(int code);
    void setWaitCursor(bool on);
    bool waitCursor() const { return waitCursor_; }

    // Sends an event to the logic as if the operator caused it.
    void fire(int control, Event event);
    void firePanel(int panel, Event event);
    // Test hooks: operator actions that fire inside the next event pump (queued on the pump).
    void queueAction(std::function<void()> action);
    void queueFire(int control, Event event);
    void queueSetAndCommit(int control, double value);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Panel {
        QWidget* widget = nullptr;
        QString name;
        int parent = 0;
        QWidget* content = nullptr; // where child panels and new controls go
    };
    struct Control {
        QWidget* widget = nullptr;
        int panel = 0;
        QString name;
        Kind kind = Kind::Any;
        Rgb buttonColor = 0xE0E0E0;
        Rgb textColor = 0x000000;
        Rgb textBg = kTransparent;
        Rgb frameColor = 0x000000;
        int precision = 0;
        int pointsPerScreen = 100;
        std::vector<QWidget*> captions; // labels whose buddy is this control
        bool replotDue = false;         // charts: drawn at the next frame
        bool fullReplotDue = false;     // axes, graphs or sizes changed, not only the points
        // Spin boxes: the range the resource gave, to which an operator's entry is held.
        bool designRange = false;
        int designMin = 0;
        int designMax = 0;
        // Read-only value displays: the value set, shown at the next frame or when read.
        mutable bool valueDue = false;
        double dueValue = 0.0;
        // Read-only value displays: the text colour on screen; a new one is applied at the frame.
        Rgb shownTextColor = 0x000000;
        bool paletteDue = false;
    };
    // A window of our panels whose repaint waits for the next frame.
    struct HeldWindow {
        QPointer<QWidget> window;
        bool held = false;
    };

    Kind kindOf(QWidget* widget) const;
    void connectControl(int id);
    void dispatch(int panel, int control, Event event);
    void applyPalette(int id);
    // A chart's new points (`full`: also its axes or graphs) are drawn at the next frame.
    void replotSoon(int id, bool full);
    // Drawing is paced: charts are replotted and windows repainted once per frame.
    void requestFrame();
    void drawFrame();
    void frameDue();
    void holdRepaint(QWidget* window);
    void fitToScreen(QWidget* window);
    void makeScrollable(QWidget* panel);
    void applyAnchors(QWidget* parent);
    bool routeMouse(QObject* watched, QEvent* event);
    bool routeContextMenu(QObject* watched, QEvent* event);
    // The control (or else panel) a widget belongs to; false when it is none of ours.
    bool ownerOf(QObject* object, int& panel, int& control) const;
    const Control* ctrl(int id) const;
    Control* ctrl(int id);
    // The control without settling its due value (for setting a new one).
    Control* slot(int id);
    // A due value goes into its display.
    static void settleValue(const Control& c);

    EventPump& pump_;
    Handler handler_;
    Responder* responder_ = nullptr;
    DialogResponder dialogs_;
    std::vector<Panel> panels_;     // index = handle - 1
    std::vector<Control> controls_; // index = id - 1
    QHash<QObject*, int> objectControl_;
    QHash<QObject*, int> objectPanel_;
    std::vector<QString> resolveErrors_;
    struct LastMouse {
        int type = 0;
        int button = 0;
        quint64 timestamp = 0;
        QPointF global;
    } lastMouse_;
    QElapsedTimer frameClock_;
    QTimer frameTimer_;
    qint64 lastFrameMs_ = -1000;
    bool drawingFrame_ = false;
    bool framePending_ = false; // due while a loop waited for the sensor: drawn in its pause
    bool inPause_ = false;
    qint64 lastPauseEndMs_ = -1000;
    std::vector<HeldWindow> heldWindows_; // kept, so a frame allocates nothing
    QUiLoader* loader_ = nullptr;
    bool waitCursor_ = false;
    int popupDepth_ = 0;
    bool settingSlider_ = false; // the program sets a slider: no event for it
};

} // namespace kavex::platform
