/*
 * Switches the work area between panels, dims controls during long operations, shows help popups
 * and routes events. attach resolves the control ids that the other methods use, so it comes
 * first; bindCallbacks then ties navigation buttons to ShowChildPanel. Events enter through
 * dispatch, which tries the help map before the callback table. Controls made later join the busy
 * list and the help map through addBusyControl and addHelp.
 */
#include "app/Shell.h"

#include "app/HelpTexts.h"

namespace kavex::app {

using platform::Event;
using platform::Kind;

// The run flag belongs to the caller and must outlive the shell, as the connect button clears it
// through this reference.
Shell::Shell(platform::Ui& ui, const platform::Panels& panels, std::int16_t& runFlag)
    : ui_(ui), p_(panels), runFlag_(runFlag) {}

void Shell::attach() {
    // The order matters: panel case n of ShowChildPanel colours navButtons_[n - 1], so case 4
    // marks ButtonCalibrate at index 3.
    const char* nav[] = {"ButtonConnect",   "ButtonPara",     "ButtonTeachTable",
                         "ButtonCalibrate", "ButtonRecorder", "ButtonMonitor"};
    for (int i = 0; i < 6; ++i)
        navButtons_[i] = ui_.control(p_.MAINP, nav[i], Kind::Button);
    // ShowChildPanel hides exactly these panels; DATAP and MONITORP are not among them and stay as
    // they are.
    const int work[] = {p_.INTERFACEP, p_.PARAP,   p_.TTP, p_.CALIBP1,
                        p_.CALIBP2,    p_.CALIBP3, p_.RECP};
    std::copy(std::begin(work), std::end(work), workPanels_);
    buttonAccept_ = ui_.control(p_.INTERFACEP, "ButtonAccept", Kind::Button);
    buttonChangeBaudrate_ = ui_.control(p_.INTERFACEP, "ButtonChangeBaudrate", Kind::Button);

    struct Locked {
        int panel;
        const char* name;
        Kind kind;
    };
    const Locked locked[] = {
        {p_.MAINP, "ButtonSend", Kind::Button},
        {p_.MAINP, "ButtonGet", Kind::Button},
        {p_.DATAP, "ButtonGo", Kind::Button},
        {p_.DATAP, "ButtonProfile", Kind::Button},
        {p_.MAINP, "SelectRAM", Kind::Toggle},
        {p_.MAINP, "SelectEEPROM", Kind::Toggle},
        {p_.MAINP, "SelectFILE", Kind::Toggle},
        {p_.INTERFACEP, "ButtonTryToConnect", Kind::Button},
        {p_.INTERFACEP, "EditSelectBaudrate", Kind::Ring},
        {p_.RECP, "ButtonSelRecFile", Kind::Button},
        {p_.RECP, "EditSelectDataRec", Kind::Ring},
        {p_.RECP, "ButtonStartRecord", Kind::Button},
        {p_.RECP, "ButtonStartTrigRec", Kind::Button},
        {p_.CALIBP1, "ButtonStartCalib", Kind::Button},
        {p_.CALIBP1, "ButtonCalibToOtherSystem", Kind::Button},
        {p_.CALIBP2, "ButtonSaveTableToEE", Kind::Button},
        {p_.CALIBP2, "ButtonGetTableFromEE", Kind::Button},
        {p_.CALIBP3, "ButtonSendCalibData", Kind::Button},
        {p_.MONITORP, "ButtonStartMonitor", Kind::Button},
        // A reset while pieces stream in would race the trend it clears.
        {p_.MONITORP, "ButtonMonitorReset", Kind::Button},
    };
    // Emptied so that a second attach does not list controls twice; this also drops whatever
    // addBusyControl added before.
    busyControls_.clear();
    busyControls_.reserve(std::size(locked));
    for (const Locked& l : locked)
        busyControls_.push_back(ui_.control(l.panel, l.name, l.kind));

    // Only pointers to the texts are stored, so they must stay valid as long as the shell. Texts
    // whose control is not found are left out.
    help_.clear();
    for (const HelpText& h : helpTexts()) {
        const int id = ui_.control(p_.byName(h.panel), h.control);
        if (id > 0)
            help_[id] = {h.title, h.text};
    }
}

void Shell::bindCallbacks(platform::CallbackTable& table) {
    const int connect = navButtons_[0];
    table.setControl(connect, [this](int, int, Event e, int) {
        if (e == Event::Commit) {
            runFlag_ = 0; // a running loop ends after its current pass
            ShowChildPanel(1, 1);
        }
        return 0;
    });
    // Unlike the connect button, this one and the next leave runFlag_ alone, so a running loop
    // goes on.
    table.setControl(navButtons_[1], [this](int, int, Event e, int) {
        if (e == Event::Commit)
            ShowChildPanel(2, 1);
        return 0;
    });
    table.setControl(navButtons_[2], [this](int, int, Event e, int) {
        if (e == Event::Commit)
            ShowChildPanel(3, 1);
        return 0;
    });
    // These panels get callbacks that do nothing and return 0.
    for (int panel : {p_.PARAP, p_.TTP, p_.DATAP, p_.INTERFACEP})
        table.setPanel(panel, [](int, int, Event, int) { return 0; });
}

void Shell::ShowChildPanel(int panelCase, int fromButton) {
    for (int b : navButtons_)
        ui_.setButtonColor(b, kNormal);
    // Hiding all work panels first means that at most one of them is visible afterwards.
    for (int panel : workPanels_)
        ui_.hidePanel(panel);
    // The restore runs only when a navigation button caused the change, and while the flag is
    // still 1.
    if (CalibrationActive == 1 && fromButton == 1 && LeaveCalibration)
        LeaveCalibration();
    // Cleared on every switch, so code that wants the flag at 1 has to set it after this call.
    CalibrationActive = 0;
    switch (panelCase) {
    case 1:
        ui_.setButtonColor(navButtons_[0], kSelected);
        // Usable again only after a successful status read.
        ui_.setDimmed(buttonAccept_, true);
        ui_.setDimmed(buttonChangeBaudrate_, true);
        ui_.displayPanel(p_.INTERFACEP);
        break;
    case 2:
        ui_.setButtonColor(navButtons_[1], kSelected);
        ui_.displayPanel(p_.PARAP);
        break;
    case 3:
        ui_.setButtonColor(navButtons_[2], kSelected);
        ui_.displayPanel(p_.TTP);
        break;
    case 4:
        ui_.setButtonColor(navButtons_[3], kSelected);
        ui_.displayPanel(p_.CALIBP1);
        break;
    case 5:
        ui_.setButtonColor(navButtons_[4], kSelected);
        ui_.displayPanel(p_.RECP);
        break;
    // Any other case leaves the work area empty and all navigation buttons in the normal colour.
    default:
        break;
    }
}

// Processing events draws the dimming at once, but callbacks may also run before this returns.
void Shell::BusyLock(int on) {
    DimBusyControls(on != 0);
    ui_.processEvents();
}

// Locks are not counted: after two calls with true, a single call with false releases every
// control.
void Shell::DimBusyControls(bool dimmed) {
    for (int c : busyControls_)
        ui_.setDimmed(c, dimmed);
}

bool Shell::showHelp(int control) {
    auto it = help_.find(control);
    if (it == help_.end())
        return false;
    ui_.help(QString::fromUtf8(it->second.title), QString::fromUtf8(it->second.text));
    return true;
}

void Shell::dispatch(const platform::CallbackTable& table, int panel, int control, Event event) {
    // Control 0 marks an event of the panel itself. A right click on a control without help text
    // falls through to its callback.
    if (control != 0 && event == Event::RightClick && showHelp(control))
        return;
    // A control without a callback does not fall back to its panel's; the event is then dropped.
    const platform::Callback* cb = control ? table.control(control) : table.panel(panel);
    if (cb)
        (*cb)(panel, control, event, 0);
}

} // namespace kavex::app
