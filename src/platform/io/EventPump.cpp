// The event pump and the waits: a wait blocks in the event loop until its deadline, which a
// timer descriptor (short waits) or a Qt timer (long ones) marks.
#include "platform/io/EventPump.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThread>

#include <algorithm>
#include <cmath>

#include <sys/timerfd.h>
#include <unistd.h>

namespace kavex::platform {

namespace {

// Waits at least this long end on a Qt timer, shorter ones on the timer descriptor.
constexpr double kPreciseWakeSeconds = 0.05;

} // namespace

EventPump::EventPump(Clock& clock, QObject* parent) : QObject(parent), clock_(clock) {
    wake_.setSingleShot(true);
    wake_.setTimerType(Qt::PreciseTimer);
    connect(&wake_, &QTimer::timeout, this, [] {});
    // A wait ends at its deadline to the microsecond: the millisecond timers of the event loop
    // would stretch a 10 ms pause by up to a millisecond.
    wakeFd_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (wakeFd_ >= 0) {
        wakeNotifier_ = new QSocketNotifier(wakeFd_, QSocketNotifier::Read, this);
        connect(wakeNotifier_, &QSocketNotifier::activated, this, [this] { disarmWake(); });
    }
}

EventPump::~EventPump() {
    delete wakeNotifier_;
    if (wakeFd_ >= 0)
        ::close(wakeFd_);
}

void EventPump::queueAction(std::function<void()> action) {
    queued_.push_back(std::move(action));
}

void EventPump::runQueued() {
    // Only what was queued before this pump; actions may queue more for the next one.
    size_t n = queued_.size();
    while (n-- > 0 && !queued_.empty()) {
        auto action = std::move(queued_.front());
        queued_.pop_front();
        action();
    }
}

void EventPump::processEvents() {
    runQueued();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void EventPump::armWake(double realSeconds, bool precise) {
    // Long waits (an answer's time-out) do with Qt's millisecond timers, which cost no system
    // call; short ones (the GO pause) and precise ones end on the timer descriptor to the
    // microsecond.
    if (wakeFd_ >= 0 && (precise || realSeconds < kPreciseWakeSeconds)) {
        const auto ns = static_cast<long long>(realSeconds * 1e9);
        itimerspec t{};
        t.it_value.tv_sec = static_cast<time_t>(ns / 1000000000LL);
        t.it_value.tv_nsec = static_cast<long>(ns % 1000000000LL);
        if (t.it_value.tv_sec == 0 && t.it_value.tv_nsec == 0)
            t.it_value.tv_nsec = 1; // zero would disarm
        if (::timerfd_settime(wakeFd_, 0, &t, nullptr) == 0)
            return;
    }
    wake_.start(static_cast<int>(std::ceil(realSeconds * 1000.0)));
}

void EventPump::disarmWake() {
    // Setting the timer also clears an expiry nobody read, so the descriptor is no longer
    // readable and the notifier stays quiet.
    const itimerspec off{};
    ::timerfd_settime(wakeFd_, 0, &off, nullptr);
}

void EventPump::waitEvents(double maxSeconds) {
    wait(maxSeconds, false);
}

void EventPump::waitEventsPrecisely(double maxSeconds) {
    wait(maxSeconds, true);
}

void EventPump::wait(double maxSeconds, bool precise) {
    runQueued();
    const double real = clock_.toReal(std::max(0.0, maxSeconds));
    if (real <= 0.0 || !queued_.empty()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    } else {
        armWake(real, precise);
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        // A wait that ended early leaves the timer descriptor running: the next short wait
        // sets it anew, and one that runs out later only wakes the loop once to switch itself
        // off. That saves two system calls on every answered exchange.
        wake_.stop();
    }
    clock_.waited(maxSeconds);
}

void EventPump::waitUntil(double deadline) {
    // Every event that arrives is handled at once; the pause itself lasts to its deadline.
    double left = deadline - clock_.now();
    do {
        waitEvents(std::max(0.0, left));
        left = deadline - clock_.now();
    } while (left > 0.0);
}

void EventPump::sleepMs(int milliseconds) {
    const double real = clock_.toReal(milliseconds / 1000.0);
    if (real > 0.0)
        QThread::usleep(static_cast<unsigned long>(real * 1e6));
    clock_.waited(milliseconds / 1000.0);
}

} // namespace kavex::platform
