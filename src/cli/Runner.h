#pragma once

// Runs a kavex-cli command on one sensor or a line of them: up to --jobs sessions at a time,
// all in this one thread. Each round begins the next exchange of every session that can take a
// step, then ends them one by one; while the runner waits for one answer, the others arrive on
// their own links and are taken there, so the sensors' waits overlap. Nothing but the waits
// blocks; when no session has an exchange under way the runner sleeps in the event loop until
// the earliest pause or connect ends, or an event comes.

#include "cli/CommandLine.h"

#include <functional>

namespace kavex::platform {
class Clock;
}
namespace kavex::measure {
struct MeasurementRecord;
}

namespace kavex::cli {

class Output;

// What measuring tells beyond its lines (publish): the sensor's status text once read, and
// every decoded measurement. Either may be empty.
struct MeasurementHooks {
    std::function<void(const QString& status)> status;
    std::function<void(const measure::MeasurementRecord&)> measured;
};

// The exit status of the command. `interrupted` is asked once a round: true ends measuring
// after the exchange under way (Ctrl-C).
int RunCommand(const Options& options, Output& out, platform::Clock& clock,
               const std::function<bool()>& interrupted, const MeasurementHooks& hooks = {});

} // namespace kavex::cli
