/*
 * Sets up the Qt application and a panel environment whose events go from the Ui through a handler
 * to the callback table. The application must exist before the pump and the panels are built.
 */
#include "TestEnv.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>

namespace kavex::test {

void ensureApplication() {
    if (QCoreApplication::instance())
        return;
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "kavex-test";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
}

QString resourcePath() {
    return QCoreApplication::applicationDirPath() + "/KavexV48.rcc";
}

// The comma expression creates the application first and then yields the clock, since members are
// initialised before the body runs.
PanelEnv::PanelEnv(platform::Clock* c)
    : clock(c ? *c : static_cast<platform::Clock&>(manualClock)),
      pump((ensureApplication(), clock)), ui(pump) {
    ui.setResponder(&responder);
    loaded = platform::loadPanelSet(ui, resourcePath(), panels);
    ui.setHandler([this](int panel, int control, platform::Event event) {
        // Control 0 marks an event of the panel itself.
        const platform::Callback* cb =
            control ? callbacks.control(control) : callbacks.panel(panel);
        if (cb)
            (*cb)(panel, control, event, 0);
    });
}

PanelEnv::~PanelEnv() {
    // The handler captures this, so it is detached before the members go.
    ui.setHandler(nullptr);
}

int PanelEnv::ctrl(int panel, const char* name) {
    const int id = ui.control(panel, name);
    EXPECT_GT(id, 0) << "control " << name << " missing";
    return id;
}

} // namespace kavex::test
