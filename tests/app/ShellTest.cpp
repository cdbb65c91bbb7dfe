/*
 * Checks how a Shell switches the work area, locks controls while busy and answers right clicks,
 * and how a Logo draws the header. The fixture wires the UI's event handler to the shell's
 * dispatch, so an event fired at a control passes through the shell before it can reach a callback
 * in the shared callback table. Tests then read the result back from the same UI object as
 * visibility, colours and dimming, or from the responder that records popups. The shell must be
 * attached and its callbacks bound before events are fired, which SetUp does for every test. The
 * logo tests build on the same fixture and add a Logo drawing on that UI.
 */
#include "app/Shell.h"
#include "app/HelpTexts.h"
#include "app/Logo.h"

#include "TestEnv.h"

#include <QCoreApplication>
#include <QFontDatabase>
#include <QLabel>
#include <QWidget>

#include <gtest/gtest.h>

using namespace kavex;
using platform::Event;

namespace {

// The order of the members matters: shell is built from env and works on the runFlag declared
// here, so both have to exist before it and outlive it. The tests set and read runFlag directly to
// see what the shell did to it.
struct ShellFixture : ::testing::Test {
    test::PanelEnv env;
    std::int16_t runFlag = 0;
    app::Shell shell{env.ui, env.panels, runFlag};

    // A failed ASSERT here makes gtest skip the test body, so no test runs on panels that did not
    // load or on controls that could not be found.
    void SetUp() override {
        ASSERT_TRUE(env.loaded);
        shell.attach();
        shell.bindCallbacks(env.callbacks);
        // The handler passes on the panel, the control and the event unchanged, together with the
        // callback table. Without it a fired event would not get to the shell, and the tests that
        // click buttons would check nothing.
        env.ui.setHandler(
            [this](int p, int c, Event e) { shell.dispatch(env.callbacks, p, c, e); });
        // Checked after attaching and binding, so names that could not be resolved in those steps
        // show up here. The message with front() is evaluated only when the list is not empty.
        ASSERT_TRUE(env.ui.resolveErrors().empty()) << env.ui.resolveErrors().front().toStdString();
        env.ui.displayPanel(env.panels.MAINP);
    }
    int main(const char* name) { return env.ctrl(env.panels.MAINP, name); }
};

// The order counts: selectedNav in the first test is an index into this array, and its loop runs
// over these six entries.
const char* const kNav[] = {"ButtonConnect",   "ButtonPara",     "ButtonTeachTable",
                            "ButtonCalibrate", "ButtonRecorder", "ButtonMonitor"};

} // namespace

TEST_F(ShellFixture, EachCaseShowsItsPanelAndSelectsItsButton) {
    const platform::Panels& p = env.panels;
    struct Case {
        int panelCase;
        int shown;       // 0: work area empty
        int selectedNav; // index into kNav, -1: none
    };
    // A row reads as panel case, expected panel, expected button: {3, p.TTP, 2} leaves only TTP
    // showing and marks kNav[2], ButtonTeachTable. Cases 0 and 6 lie just outside the range 1 to 5
    // and must empty the work area, with no button marked.
    const Case cases[] = {{1, p.INTERFACEP, 0}, {2, p.PARAP, 1}, {3, p.TTP, 2}, {4, p.CALIBP1, 3},
                          {5, p.RECP, 4},       {0, 0, -1},      {6, 0, -1}};
    // CALIBP2 and CALIBP3 are no row's expected panel, so they have to be hidden in all cases,
    // including case 4, which shows only CALIBP1.
    const int work[] = {p.INTERFACEP, p.PARAP, p.TTP, p.CALIBP1, p.CALIBP2, p.CALIBP3, p.RECP};
    for (const Case& c : cases) {
        // Start from a state where everything is shown and every button looks selected.
        for (int w : work)
            env.ui.displayPanel(w);
        for (const char* n : kNav)
            env.ui.setButtonColor(main(n), app::Shell::kSelected);
        // Shown beforehand so that the check at the end of the round can tell whether the switch
        // hid it.
        env.ui.displayPanel(p.GRAPHP);

        shell.ShowChildPanel(c.panelCase, 0);

        for (int w : work)
            EXPECT_EQ(env.ui.panelVisible(w), w == c.shown) << "case " << c.panelCase;
        // Both colours are checked: the button of the case must be kSelected and the other five
        // must have gone back to kNormal from the selected colour set above.
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(env.ui.buttonColor(main(kNav[i])),
                      i == c.selectedNav ? app::Shell::kSelected : app::Shell::kNormal)
                << "case " << c.panelCase << " button " << kNav[i];
        EXPECT_TRUE(env.ui.panelVisible(p.GRAPHP)) << "the data-area graph is not touched";
    }
}

// Both buttons are enabled first, so the test passes only if showing the panel dims them, not
// because they were dimmed from the start.
TEST_F(ShellFixture, ConnectionPanelDimsAcceptAndBaudrateChange) {
    const int accept = env.ctrl(env.panels.INTERFACEP, "ButtonAccept");
    const int baud = env.ctrl(env.panels.INTERFACEP, "ButtonChangeBaudrate");
    env.ui.setDimmed(accept, false);
    env.ui.setDimmed(baud, false);
    shell.ShowChildPanel(1, 0);
    EXPECT_TRUE(env.ui.dimmed(accept));
    EXPECT_TRUE(env.ui.dimmed(baud));
}

TEST_F(ShellFixture, NavigationButtonsSwitchAndConnectEndsARunningLoop) {
    shell.ShowChildPanel(2, 0);
    env.ui.fire(main("ButtonTeachTable"), Event::Commit);
    EXPECT_FALSE(env.ui.panelVisible(env.panels.PARAP));
    EXPECT_TRUE(env.ui.panelVisible(env.panels.TTP));
    // Written as numbers rather than as the shell's constants, so a change to kSelected or kNormal
    // is noticed here, while the first test would follow it.
    EXPECT_EQ(env.ui.buttonColor(main("ButtonTeachTable")), 0xC0C0C0u);
    EXPECT_EQ(env.ui.buttonColor(main("ButtonPara")), 0xE0E0E0u);

    // A value of 1 stands for a running loop. ButtonConnect has to clear it as well as switch to
    // INTERFACEP.
    runFlag = 1;
    env.ui.fire(main("ButtonConnect"), Event::Commit);
    EXPECT_EQ(runFlag, 0);
    EXPECT_TRUE(env.ui.panelVisible(env.panels.INTERFACEP));

    env.ui.fire(main("ButtonPara"), Event::Commit);
    EXPECT_TRUE(env.ui.panelVisible(env.panels.PARAP));
    EXPECT_FALSE(env.ui.panelVisible(env.panels.INTERFACEP));
}

// The second argument of ShowChildPanel tells whether a navigation button asked for the switch.
// LeaveCalibration runs only if that is set and CalibrationActive is set too.
TEST_F(ShellFixture, LeavingTheCalibrationRestoresOnlyWhenANavigationButtonAsks) {
    int restores = 0;
    shell.LeaveCalibration = [&] { ++restores; };
    struct Case {
        int panelCase;
        int fromButton;
        int restores;
    };
    // A navigation button restores; the calibration's own switch and the TIMEOUT state don't.
    for (const Case c : {Case{2, 1, 1}, Case{4, 0, 0}, Case{1, 0, 0}, Case{5, 1, 1}}) {
        // Counter and flag are set again in each round because the call clears the flag. With {2,
        // 1, 1} the hook runs once; with {4, 0, 0} it does not run, yet CalibrationActive still
        // ends at 0.
        restores = 0;
        shell.CalibrationActive = 1;
        shell.ShowChildPanel(c.panelCase, c.fromButton);
        EXPECT_EQ(restores, c.restores) << "case " << c.panelCase;
        EXPECT_EQ(shell.CalibrationActive, 0);
    }
    // With no calibration active even a navigation button must not restore anything.
    restores = 0;
    shell.CalibrationActive = 0;
    shell.ShowChildPanel(2, 1);
    EXPECT_EQ(restores, 0);
}

TEST_F(ShellFixture, BusyLockDimsTheWholeListAndLeavesStopAndNavigationUsable) {
    const platform::Panels& p = env.panels;
    // Controls that have to be dimmed while the shell is busy. They are spread over several
    // panels, and the lock has to reach them although most of those panels are not displayed.
    const std::pair<int, const char*> locked[] = {
        {p.MAINP, "ButtonSend"},
        {p.MAINP, "ButtonGet"},
        {p.DATAP, "ButtonGo"},
        {p.DATAP, "ButtonProfile"},
        {p.MAINP, "SelectRAM"},
        {p.MAINP, "SelectEEPROM"},
        {p.MAINP, "SelectFILE"},
        {p.INTERFACEP, "ButtonTryToConnect"},
        {p.INTERFACEP, "EditSelectBaudrate"},
        {p.RECP, "ButtonSelRecFile"},
        {p.RECP, "EditSelectDataRec"},
        {p.RECP, "ButtonStartRecord"},
        {p.RECP, "ButtonStartTrigRec"},
        {p.CALIBP1, "ButtonStartCalib"},
        {p.CALIBP1, "ButtonCalibToOtherSystem"},
        {p.CALIBP2, "ButtonSaveTableToEE"},
        {p.CALIBP2, "ButtonGetTableFromEE"},
        {p.CALIBP3, "ButtonSendCalibData"},
        {p.MONITORP, "ButtonStartMonitor"},
        {p.MONITORP, "ButtonMonitorReset"},
    };
    // These have to stay enabled under the lock: the stop buttons, since they are the way to end
    // what is running, the navigation buttons, and the DispGF display.
    const std::pair<int, const char*> free[] = {
        {p.DATAP, "ButtonStop"},       {p.RECP, "ButtonStopRecord"},
        {p.RECP, "ButtonStopTrigRec"}, {p.MONITORP, "ButtonStopMonitor"},
        {p.MAINP, "ButtonConnect"},    {p.MAINP, "ButtonPara"},
        {p.MAINP, "ButtonTeachTable"}, {p.MAINP, "ButtonCalibrate"},
        {p.MAINP, "ButtonRecorder"},   {p.MAINP, "ButtonMonitor"},
        {p.DATAP, "DispGF"},
    };
    shell.BusyLock(1);
    for (auto [panel, name] : locked)
        EXPECT_TRUE(env.ui.dimmed(env.ctrl(panel, name))) << name;
    for (auto [panel, name] : free)
        EXPECT_FALSE(env.ui.dimmed(env.ctrl(panel, name))) << name;
    // The lock does not count: one release frees everything.
    shell.BusyLock(1);
    // Two locks stand against this one release. A counting lock would still be at 1 here and keep
    // the controls dimmed.
    shell.BusyLock(0);
    for (auto [panel, name] : locked)
        EXPECT_FALSE(env.ui.dimmed(env.ctrl(panel, name))) << name;
}

TEST_F(ShellFixture, BusyLockDrawsTheNewLookBeforeReturning) {
    bool ran = false;
    // A queued action runs only when pending events are processed, so the flag shows whether
    // BusyLock did that itself; the test does not process events anywhere.
    env.ui.queueAction([&] { ran = true; });
    shell.BusyLock(1);
    EXPECT_TRUE(ran) << "pending events are processed at the end of the lock";
}

TEST_F(ShellFixture, RightClickShowsEveryHelpTextAndDoesNothingElse) {
    const platform::Panels& p = env.panels;
    // Help entries name their panel as text, while the UI works with handles. This table
    // translates between them and gives 0 for a name it does not hold.
    auto panelOf = [&p](std::string_view name) {
        const std::pair<std::string_view, int> all[] = {
            {"MAINP", p.MAINP},     {"PARAP", p.PARAP},           {"TTP", p.TTP},
            {"DATAP", p.DATAP},     {"INTERFACEP", p.INTERFACEP}, {"RECP", p.RECP},
            {"GRAPHP", p.GRAPHP},   {"CALIBP1", p.CALIBP1},       {"CALIBP2", p.CALIBP2},
            {"CALIBP3", p.CALIBP3}, {"MONITORP", p.MONITORP}};
        for (auto [n, h] : all) {
            if (n == name)
                return h;
        }
        return 0;
    };
    // Gives the work area a known panel, so that the last check can see whether a right click
    // switched it.
    shell.ShowChildPanel(2, 0);
    int calls = 0;
    for (const app::HelpText& h : app::helpTexts()) {
        // The handle and the control name of the help entry together give the id that the click is
        // fired at.
        const int id = env.ctrl(panelOf(h.panel), h.control);
        // Any callback the control has must not run on a right click.
        env.callbacks.setControl(id, [&](int, int, Event, int) { return ++calls, 0; });
        // Emptied for each control, so that exactly one popup must come from this click. The
        // ASSERT on the size also guards the access to popups[0] below.
        env.responder.clear();
        env.ui.fire(id, Event::RightClick);
        ASSERT_EQ(env.responder.popups.size(), 1u) << h.control;
        EXPECT_EQ(env.responder.popups[0].title.toStdString(), h.title) << h.control;
        EXPECT_EQ(env.responder.popups[0].text.toStdString(), h.text) << h.control;
    }
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(env.ui.panelVisible(p.PARAP)) << "no help popup switches the work area";
}

TEST_F(ShellFixture, HelpTextsKeepTheirExactForm) {
    // A few texts whose blanks, line breaks and titles are easy to lose.
    struct Case {
        const char* control;
        const char* title;
        const char* text;
    };
    const Case cases[] = {
        {"ButtonPara", "INFO!", " Switch to sensor parameters."},
        {"DispGF", "Info",
         " Displays the current gloss factor. \n Double click opens a big display. \n Close the "
         "big display with a right mouse click."},
        {"BarChDif", "INFO!", " Displays the RAW values of CH_REF, CH_DIR  and CH_DIF."},
        {"ButtonAssignCal2", "INFO!",
         " Assigne GF RAW value to selected cell in column KAVEX. \n Select cell to be assigned "
         "with left mouse click."},
        {"EditCommunicationProtocol", "INFO!", " Select RS232 or TCP/IP Interface. "},
    };
    for (const Case& c : cases) {
        const auto all = app::helpTexts();
        // Searches by control name alone, without the panel, and takes the first match. The
        // string_view compares the characters; comparing two const char pointers would compare
        // addresses.
        auto it = std::find_if(all.begin(), all.end(), [&](const app::HelpText& h) {
            return std::string_view(h.control) == c.control;
        });
        // Has to be fatal, because the lines below dereference the iterator.
        ASSERT_NE(it, all.end()) << c.control;
        EXPECT_STREQ(it->title, c.title);
        EXPECT_STREQ(it->text, c.text);
    }
}

// The opposite case to the help popups: DispGFBig has no help text, so the shell must hand the
// right click on to the callback and open no popup.
TEST_F(ShellFixture, RightClickOnAControlWithoutHelpReachesItsCallback) {
    const int big = env.ctrl(env.panels.GFPANEL, "DispGFBig");
    int rightClicks = 0;
    env.callbacks.setControl(big, [&](int, int, Event e, int) {
        // Adds 1 only for a right click, so another event reaching the callback would not be
        // counted.
        rightClicks += e == Event::RightClick;
        return 0;
    });
    env.ui.fire(big, Event::RightClick);
    EXPECT_EQ(rightClicks, 1);
    EXPECT_TRUE(env.responder.popups.empty());
}

// ---- edition header ------------------------------------------------------------------------

struct LogoFixture : ShellFixture {
    // The base class members are built first, so env exists when the logo takes its UI and panels.
    // The directory is where the logo looks for its bitmap.
    app::Logo logo{env.ui, env.panels, QCoreApplication::applicationDirPath()};
};

TEST_F(LogoFixture, EditionOneDrawsWhiteTextsOnTheBlueBandAndTheLogo) {
    logo.DrawEditionHeader(1);
    ASSERT_EQ(logo.texts().size(), 4u);
    const char* texts[] = {"KAVEX-Rudaz V4.8", "Quellor GmbH"};
    const int lefts[] = {323, 15, 15, 15};
    const int tops[] = {29, 6, 22, 36};
    const int sizes[] = {19, 11, 11, 11};
    // Position, colour and font are checked for four texts, but the wording only for the first
    // two, as texts holds just two entries. For i = 0 that means left 323, top 29 and 19 points.
    for (int i = 0; i < 4; ++i) {
        const int id = logo.texts()[i];
        if (i < 2) {
            EXPECT_EQ(env.ui.text(id).toStdString(), texts[i]);
        }
        EXPECT_EQ(env.ui.controlLeft(id), lefts[i]);
        EXPECT_EQ(env.ui.controlTop(id), tops[i]);
        // White on a transparent background lets the band behind the texts show through. The other
        // editions use black on opaque white instead.
        EXPECT_EQ(env.ui.textColor(id), 0xFFFFFFu);
        EXPECT_EQ(env.ui.textBgColor(id), platform::kTransparent);
        EXPECT_EQ(env.ui.controlWidget(id)->font().pointSize(), sizes[i]);
        // The family is compared with the system's general font, not with a fixed name, so the
        // test holds on machines with different fonts.
        EXPECT_EQ(env.ui.controlWidget(id)->font().family(),
                  QFontDatabase::systemFont(QFontDatabase::GeneralFont).family());
    }
    EXPECT_EQ(env.ui.frameColor(main("HeaderBand")), 0x0080FFu);
    const int pic = main("LogoPicture");
    EXPECT_EQ(env.ui.controlLeft(pic), 325);
    EXPECT_EQ(env.ui.controlTop(pic), 6);
    EXPECT_TRUE(env.ui.visible(pic));
    // The cast gives null if the control's widget is not a QLabel, so it is checked before the
    // pixmap is read.
    auto* label = qobject_cast<QLabel*>(env.ui.controlWidget(pic));
    ASSERT_NE(label, nullptr);
    EXPECT_FALSE(label->pixmap().isNull()) << "logoQX.bmp is loaded from the program directory";
}

TEST_F(LogoFixture, OtherEditionsDrawOnlyTheBlackTitleOnWhite) {
    const int band = main("HeaderBand");
    const int pic = main("LogoPicture");
    // Band colour, picture visibility and position are taken before drawing and compared
    // afterwards, so the test holds whatever values the panel was loaded with.
    const platform::Rgb bandBefore = env.ui.frameColor(band);
    const bool picVisibleBefore = env.ui.visible(pic);
    const int picLeftBefore = env.ui.controlLeft(pic);
    logo.DrawEditionHeader(4);
    // Fatal, because the next line reads the first entry.
    ASSERT_EQ(logo.texts().size(), 1u);
    const int title = logo.texts()[0];
    EXPECT_EQ(env.ui.text(title).toStdString(), "KAVEX-Rudaz V4.8");
    EXPECT_EQ(env.ui.controlLeft(title), 286);
    EXPECT_EQ(env.ui.controlTop(title), 20);
    EXPECT_EQ(env.ui.textColor(title), 0x000000u);
    EXPECT_EQ(env.ui.textBgColor(title), 0xFFFFFFu);
    EXPECT_EQ(env.ui.frameColor(band), bandBefore);
    EXPECT_EQ(env.ui.visible(pic), picVisibleBefore);
    EXPECT_EQ(env.ui.controlLeft(pic), picLeftBefore);
}

TEST_F(LogoFixture, AMissingLogoLeavesThePictureEmptyWithoutAMessage) {
    // A second Logo on the same UI, given a directory that does not exist, so loading the bitmap
    // has to fail.
    app::Logo elsewhere{env.ui, env.panels, QStringLiteral("/nonexistent")};
    elsewhere.DrawEditionHeader(2);
    auto* label = qobject_cast<QLabel*>(env.ui.controlWidget(main("LogoPicture")));
    ASSERT_NE(label, nullptr);
    EXPECT_TRUE(label->pixmap().isNull());
    EXPECT_TRUE(env.responder.popups.empty());
    // The picture is moved to the place for edition 2 even though there is nothing to show in it;
    // edition 1 puts it at 325.
    EXPECT_EQ(env.ui.controlLeft(main("LogoPicture")), 705);
}
