#pragma once

#include "platform/io/Clock.h"
#include "platform/io/EventPump.h"
#include "platform/ui/Callbacks.h"
#include "platform/ui/Panels.h"
#include "platform/ui/Responder.h"
#include "platform/ui/Ui.h"

#include <QEvent>
#include <QObject>
#include <QString>

#include <memory>

namespace kavex::test {

// Counts the paint events of every object it watches.
struct PaintCounter : QObject {
    int paints = 0;
    void watch(QObject* o) { o->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* e) override {
        paints += e->type() == QEvent::Paint;
        return false;
    }
};

// Creates the one QApplication of a test program (offscreen unless a platform is set). A
// program with panels calls it before anything creates a QCoreApplication.
void ensureApplication();

// Path of the panel resource built beside the test executables.
QString resourcePath();

// The real panels on the offscreen platform, a scripted responder for the popups and a clock
// the test controls. Events reach `callbacks`, with the help popups left to the test.
struct PanelEnv {
    explicit PanelEnv(platform::Clock* clock = nullptr);
    ~PanelEnv();

    platform::ManualClock manualClock;
    platform::Clock& clock;
    platform::ScriptedResponder responder;
    platform::EventPump pump;
    platform::Ui ui;
    platform::Panels panels;
    platform::CallbackTable callbacks;
    bool loaded = false;

    // Shortcut: control id by panel and name (fails the test when missing).
    int ctrl(int panel, const char* name);
};

} // namespace kavex::test
