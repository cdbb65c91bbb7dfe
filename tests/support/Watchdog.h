#pragma once

#include <unistd.h>

namespace kavex::test {

// Ends the test program with SIGALRM when a step that must not block hangs after all, so a
// regression fails the test instead of freezing the suite.
struct Watchdog {
    explicit Watchdog(unsigned seconds) { ::alarm(seconds); }
    ~Watchdog() { ::alarm(0); }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;
};

} // namespace kavex::test
