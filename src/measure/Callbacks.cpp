// Control ids and callbacks of the live data panel, the monitor and the big displays.
#include "measure/ChartStyle.h"
#include "measure/Measure.h"

#include "link/Link.h"
#include "platform/ui/Callbacks.h"
#include "platform/ui/Panels.h"
#include "platform/ui/Ui.h"

namespace kavex::measure {

using platform::Event;
using platform::Kind;

// Fills ids_ first, then styles the charts and draws them empty. It has to run before
// bindCallbacks, which registers the handlers under the ids stored here.
void Measure::attach(const platform::Panels& p) {
    Ids& i = ids_;
    i.MAINP = p.MAINP;
    i.DATAP = p.DATAP;
    i.TTP = p.TTP;
    i.CALIBP2 = p.CALIBP2;
    i.MONITORP = p.MONITORP;
    i.GFPANEL = p.GFPANEL;
    i.VECPANEL = p.VECPANEL;
    // Looks a control up by its name on a panel; the name and the kind given here have to match
    // the control the panel really holds.
    auto c = [this](int panel, const char* name, Kind kind) {
        return ui_.control(panel, name, kind);
    };

    i.DispChRef = c(p.DATAP, "DispChRef", Kind::Numeric);
    i.DispChDir = c(p.DATAP, "DispChDir", Kind::Numeric);
    i.DispChDif = c(p.DATAP, "DispChDif", Kind::Numeric);
    i.BarChRef = c(p.DATAP, "BarChRef", Kind::Bar);
    i.BarChDir = c(p.DATAP, "BarChDir", Kind::Bar);
    i.BarChDif = c(p.DATAP, "BarChDif", Kind::Bar);
    i.DispNorm = c(p.DATAP, "DispNorm", Kind::Numeric);
    i.DispINT = c(p.DATAP, "DispINT", Kind::Numeric);
    i.DispGF = c(p.DATAP, "DispGF", Kind::Numeric);
    i.DispPP = c(p.DATAP, "DispPP", Kind::Numeric);
    i.DispVec = c(p.DATAP, "DispVec", Kind::Numeric);
    i.DispTemp = c(p.DATAP, "DispTemp", Kind::Numeric);
    i.LedTrig = c(p.DATAP, "LedTrig", Kind::Led);
    i.SelectSource = c(p.DATAP, "SelectSource", Kind::Ring);
    i.GraphRaw1 = c(p.DATAP, "GraphRaw1", Kind::Chart);
    i.GraphNorm = c(p.DATAP, "GraphNorm", Kind::Chart);
    i.GraphInt = c(p.DATAP, "GraphInt", Kind::Chart);
    i.GraphGF = c(p.DATAP, "GraphGF", Kind::Chart);
    i.GraphProfile = c(p.DATAP, "GraphProfile", Kind::Chart);
    i.ButtonGo = c(p.DATAP, "ButtonGo", Kind::Button);
    i.ButtonStop = c(p.DATAP, "ButtonStop", Kind::Button);
    i.ButtonProfile = c(p.DATAP, "ButtonProfile", Kind::Button);

    i.ButtonMonitor = c(p.MAINP, "ButtonMonitor", Kind::Button);
    i.TeachTable = c(p.TTP, "TeachTable", Kind::Table);
    i.EditNo = c(p.TTP, "EditNo", Kind::Numeric);
    i.DispGfRaw = c(p.CALIBP2, "DispGfRaw", Kind::Numeric);
    i.DispGFBig = c(p.GFPANEL, "DispGFBig", Kind::Numeric);
    i.DispVecBig = c(p.VECPANEL, "DispVecBig", Kind::Numeric);

    i.EditTrendValues = c(p.MONITORP, "EditTrendValues", Kind::Numeric);
    i.GraphMonitor = c(p.MONITORP, "GraphMonitor", Kind::Chart);
    i.DispGfMonitor = c(p.MONITORP, "DispGfMonitor", Kind::Numeric);
    i.DispPpMonitor = c(p.MONITORP, "DispPpMonitor", Kind::Numeric);
    i.DispGfTrend = c(p.MONITORP, "DispGfTrend", Kind::Numeric);
    i.DispStdDev = c(p.MONITORP, "DispStdDev", Kind::Numeric);
    i.DispBad = c(p.MONITORP, "DispBad", Kind::Numeric);
    i.ButtonStartMonitor = c(p.MONITORP, "ButtonStartMonitor", Kind::Button);
    i.ButtonStopMonitor = c(p.MONITORP, "ButtonStopMonitor", Kind::Button);
    i.ButtonMonitorReset = c(p.MONITORP, "ButtonMonitorReset", Kind::Button);
    i.ButtonMonitorGfBig = c(p.MONITORP, "ButtonMonitorGfBig", Kind::Button);
    i.ButtonMonitorVecBig = c(p.MONITORP, "ButtonMonitorVecBig", Kind::Button);

    // Styling comes before any drawing because the style functions clear a chart's graphs and
    // create its traces anew. StyleBandChart adds the value first, then the upper and the lower
    // band, so these are graphs 0, 1 and 2 for code that addresses them by index.
    StyleBandChart(ui_, i.GraphNorm, "NORM", "NORM [\u2030]");
    StyleBandChart(ui_, i.GraphInt, "INT", "INT [counts]");
    StyleBandChart(ui_, i.GraphGF, "GF", "GF");
    StyleRawChart(ui_, i.GraphRaw1);
    StyleProfileChart(ui_, i.GraphProfile);
    StyleTrendChart(ui_, i.GraphMonitor);
    // Limits the trend length before TrendValues() is used below.
    LimitInput(ui_, i.EditTrendValues, kMinTrend, kMaxTrend);

    // Before the first measurement every chart shows its scale and its empty window.
    for (int selection : {SourceNorm, SourceInt, SourceGf, SourceRaw})
        drawSignalChart(selection);
    DrawProfile();
    ui_.setYRange(i.GraphMonitor, 0.0, 200.0);
    ui_.setPointsPerScreen(i.GraphMonitor, TrendValues());
    // Plots the newest end of the history: with a trend length of 50 the pointer starts at entry
    // kTrend - 50 and 50 values are read, up to entry kTrend - 1. A length above kTrend would
    // start before the array.
    ui_.plotStrip(i.GraphMonitor, GfTrendHistory.data() + (kTrend - TrendValues()), TrendValues(),
                  1);
}

// Registers a member function for each control and panel that reacts to events. The stored
// callbacks hold a plain pointer to this object, so it must live as long as the table can call
// them.
void Measure::bindCallbacks(platform::CallbackTable& t) {
    using Member = int (Measure::*)(int, int, Event, int);
    // Turns a member function into the callable the table stores. `m` and `this` are captured by
    // value because the returned lambda outlives this call.
    auto bind = [this](Member m) {
        return [this, m](int panel, int control, Event event, int data) {
            return (this->*m)(panel, control, event, data);
        };
    };
    t.setControl(ids_.ButtonGo, bind(&Measure::CBF_ButtonGo));
    t.setControl(ids_.ButtonStop, bind(&Measure::CBF_ButtonStop));
    t.setControl(ids_.DispGF, bind(&Measure::CBF_DispGF));
    t.setControl(ids_.DispVec, bind(&Measure::CBF_DispVec));
    t.setControl(ids_.SelectSource, bind(&Measure::CBF_SelectSource));
    // The four signal charts share one handler and one zoom setting, so a click on one of them
    // counts for all four.
    for (int chart : {ids_.GraphRaw1, ids_.GraphNorm, ids_.GraphInt, ids_.GraphGF})
        t.setControl(chart, bind(&Measure::CBF_GraphSignal));
    t.setControl(ids_.ButtonProfile, bind(&Measure::CBF_ButtonProfile));
    t.setControl(ids_.GraphProfile, bind(&Measure::CBF_GraphProfile));
    t.setControl(ids_.ButtonMonitor, bind(&Measure::CBF_ButtonMonitor));
    t.setControl(ids_.ButtonStartMonitor, bind(&Measure::CBF_ButtonStartMonitor));
    t.setControl(ids_.ButtonStopMonitor, bind(&Measure::CBF_ButtonStopMonitor));
    t.setControl(ids_.ButtonMonitorReset, bind(&Measure::CBF_ButtonMonitorReset));
    t.setControl(ids_.ButtonMonitorGfBig, bind(&Measure::CBF_ButtonMonitorGfBig));
    t.setControl(ids_.ButtonMonitorVecBig, bind(&Measure::CBF_ButtonMonitorVecBig));
    t.setControl(ids_.DispGFBig, bind(&Measure::CBF_DispGFBig));
    t.setControl(ids_.DispVecBig, bind(&Measure::CBF_DispVecBig));
    // Panel events such as Close and Resize are registered separately from the events of the
    // controls on the panel.
    t.setPanel(ids_.MONITORP, bind(&Measure::CBF_MONITORP));
    t.setPanel(ids_.GFPANEL, bind(&Measure::CBF_GFPANEL));
    t.setPanel(ids_.VECPANEL, bind(&Measure::CBF_VECPANEL));
}

namespace {
// BusyLock is optional: calling an empty std::function would throw, so the test lets the callbacks
// run without a lock hook. 1 takes the lock, 0 releases it.
void lock(const std::function<void(int)>& busyLock, int on) {
    if (busyLock)
        busyLock(on);
}
} // namespace

// The lock is held for the whole of RunMeasurement and released only after it has returned. Events
// other than Commit leave before the lock is touched.
int Measure::CBF_ButtonGo(int, int, Event event, int) {
    if (event != Event::Commit)
        return 0;
    lock(BusyLock, 1);
    RunMeasurement();
    lock(BusyLock, 0);
    return 0;
}

// Only clears the flag and returns at once. A wait in Link::ReceiveStreamedFrame notices it after
// its next event pump, so the run ends a little later, in its own call.
int Measure::CBF_ButtonStop(int, int, Event event, int) {
    if (event == Event::Commit)
        link_.RunFlag = 0;
    return 0;
}

int Measure::CBF_DispGF(int, int, Event event, int) {
    if (event == Event::LeftDoubleClick)
        ui_.displayPanel(ids_.GFPANEL);
    return 0;
}

int Measure::CBF_DispVec(int, int, Event event, int) {
    if (event == Event::LeftDoubleClick)
        ui_.displayPanel(ids_.VECPANEL);
    return 0;
}

// Choosing a signal source leaves the profile view that CBF_ButtonProfile opened, hence the
// profile chart is hidden before the signal view is set up.
int Measure::CBF_SelectSource(int, int, Event event, int) {
    if (event != Event::Commit)
        return 0;
    ui_.setVisible(ids_.GraphProfile, false);
    SetupSignalView();
    return 0;
}

// A click holds the present scale, a double click returns to automatic scaling. Should a double
// click be reported as a click first, the later event still leaves auto zoom on.
int Measure::CBF_GraphSignal(int, int, Event event, int) {
    // Takes effect at the next chart update.
    if (event == Event::LeftClick)
        SignalAutoZoom = 0;
    else if (event == Event::LeftDoubleClick)
        SignalAutoZoom = 1;
    return 0;
}

// Shows the profile chart before fetching the profile; it stays visible until CBF_SelectSource
// hides it.
int Measure::CBF_ButtonProfile(int, int, Event event, int) {
    if (event != Event::Commit)
        return 0;
    lock(BusyLock, 1);
    ui_.setVisible(ids_.GraphProfile, true);
    GetProfile();
    lock(BusyLock, 0);
    return 0;
}

// Works like the zoom of the signal charts, but redraws at once instead of leaving the change to a
// later update.
int Measure::CBF_GraphProfile(int, int, Event event, int) {
    if (event == Event::LeftClick) {
        ProfileAutoZoom = 0;
        DrawProfile();
    } else if (event == Event::LeftDoubleClick) {
        ProfileAutoZoom = 1;
        DrawProfile();
    }
    return 0;
}

// Clears RunFlag first, so a running measurement is told to end when its panel goes away. The
// monitor is shown before the main panel is hidden, so one of the two is on display throughout.
int Measure::CBF_ButtonMonitor(int, int, Event event, int) {
    if (event != Event::Commit)
        return 0;
    link_.RunFlag = 0;
    ui_.displayPanel(ids_.MONITORP);
    ui_.hidePanel(ids_.MAINP);
    return 0;
}

// RunMonitor returns when monitoring is over; only then is the sensor told to stop sending. This
// happens before the lock is released, so the stop exchange is still covered by it.
int Measure::CBF_ButtonStartMonitor(int, int, Event event, int) {
    if (event != Event::Commit)
        return 0;
    lock(BusyLock, 1);
    RunMonitor();
    link_.StopStreaming();
    lock(BusyLock, 0);
    return 0;
}

// Ends the loop only. Switching off the sensor's own sending is left to CBF_ButtonStartMonitor,
// which does it once RunMonitor has returned.
int Measure::CBF_ButtonStopMonitor(int, int, Event event, int) {
    if (event == Event::Commit)
        link_.RunFlag = 0;
    return 0;
}

int Measure::CBF_ButtonMonitorReset(int, int, Event event, int) {
    if (event == Event::Commit)
        ResetTrend();
    return 0;
}

// Opens the same panel as a double click on DispGF, so the big display is shared by the live data
// and the monitor.
int Measure::CBF_ButtonMonitorGfBig(int, int, Event event, int) {
    if (event == Event::Commit)
        ui_.displayPanel(ids_.GFPANEL);
    return 0;
}

int Measure::CBF_ButtonMonitorVecBig(int, int, Event event, int) {
    if (event == Event::Commit)
        ui_.displayPanel(ids_.VECPANEL);
    return 0;
}

// Closing clears the flag before the stop request goes out, then returns to the main panel. If
// RunMonitor is still active at that moment, CBF_ButtonStartMonitor sends its own stop as well
// after the loop ends.
int Measure::CBF_MONITORP(int, int, Event event, int) {
    if (event == Event::Close) {
        link_.RunFlag = 0;
        link_.StopStreaming();
        ui_.hidePanel(ids_.MONITORP);
        ui_.displayPanel(ids_.MAINP);
    } else if (event == Event::Resize) {
        // Sets the trace's pen again and queues a replot; the trend values stay untouched.
        RestyleTrendTrace(ui_, ids_.GraphMonitor);
    }
    return 0;
}

// Hides the panel on Close or on a right click; it is only hidden, so its ids stay usable and it
// can be displayed again.
int Measure::CBF_GFPANEL(int, int, Event event, int) {
    if (event == Event::Close || event == Event::RightClick)
        ui_.hidePanel(ids_.GFPANEL);
    return 0;
}

int Measure::CBF_VECPANEL(int, int, Event event, int) {
    if (event == Event::Close || event == Event::RightClick)
        ui_.hidePanel(ids_.VECPANEL);
    return 0;
}

// The number has a handler of its own, so a right click on it hides the panel just as one on the
// panel itself does.
int Measure::CBF_DispGFBig(int, int, Event event, int) {
    if (event == Event::RightClick)
        ui_.hidePanel(ids_.GFPANEL);
    return 0;
}

int Measure::CBF_DispVecBig(int, int, Event event, int) {
    if (event == Event::RightClick)
        ui_.hidePanel(ids_.VECPANEL);
    return 0;
}

} // namespace kavex::measure
