#pragma once

// The reference every GO benchmark runs beside: the measurement exchange and GO's 10 ms pause in
// a plain loop, without the program's displays, histories or hooks.

#include "link/Link.h"
#include "platform/ui/Ui.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>

namespace kavex::bench {

// Seconds the loop took for `passes` measurements.
inline double bareGoLoop(link::Link& link, platform::Ui& ui, long passes, benchmark::State& state) {
    QElapsedTimer t;
    t.start();
    for (long i = 0; i < passes; ++i) {
        link.CurrentCommand = 5;
        link.BuildFrame(5, 0, 0, 0);
        link.ExchangeDataFrame();
        if (link.BytesMissing != 0)
            state.SkipWithError("no answer");
        ui.sleepMs(10);
    }
    return t.nsecsElapsed() * 1e-9;
}

} // namespace kavex::bench
