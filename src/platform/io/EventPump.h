#pragma once

#include "platform/io/Clock.h"

#include <QObject>
#include <QTimer>

#include <deque>
#include <functional>

class QSocketNotifier;

namespace kavex::platform {

// The waits of the program: every wait reads the clock and blocks in the event loop, so the
// sockets, the serial port and the window (when there is one) are served inside it. Needs no
// widgets: the exchange engine and the tools without a window wait here too.
class EventPump : public QObject {
    Q_OBJECT
public:
    explicit EventPump(Clock& clock, QObject* parent = nullptr);
    ~EventPump() override;

    Clock& clock() { return clock_; }

    // Runs pending events (and queued actions) without blocking.
    void processEvents();
    // Blocks until an event arrives or `maxSeconds` of the clock have passed, then runs what
    // is pending. Never spins. A wait of 50 ms or more may end up to a millisecond late: the
    // answer's time-outs wait so, at no system call per exchange.
    void waitEvents(double maxSeconds);
    // As waitEvents, but a wait of any length that no event ends ends on its time to the
    // microsecond (one system call more): for pauses whose end is when the work goes on.
    void waitEventsPrecisely(double maxSeconds);
    // Processes events (at least once) until the clock reaches `deadline` (seconds of clock()),
    // blocking in between; returns no earlier. A pause that keeps the window alive.
    void waitUntil(double deadline);
    // Pause without processing events.
    void sleepMs(int milliseconds);

    // Test hook: an action (an operator's click, a peer's answer) that runs inside the next
    // pump, the way an event lands inside a wait.
    void queueAction(std::function<void()> action);

private:
    void runQueued();
    void wait(double maxSeconds, bool precise);
    void armWake(double realSeconds, bool precise);
    void disarmWake();

    Clock& clock_;
    std::deque<std::function<void()>> queued_;
    QTimer wake_;     // fallback when there is no timer descriptor
    int wakeFd_ = -1; // timer descriptor: wakes a wait at its deadline to the microsecond
    QSocketNotifier* wakeNotifier_ = nullptr;
};

} // namespace kavex::platform
