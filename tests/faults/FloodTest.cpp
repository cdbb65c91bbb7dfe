// The whole program measuring against a peer that floods the connection with megabytes nobody
// asked for: its memory stays bounded and it keeps answering the operator.
#include "app/App.h"

#include "AppStart.h"
#include "FloodingPeer.h"
#include "TestEnv.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdio>

using namespace kavex;
using platform::Event;

#if defined(__SANITIZE_ADDRESS__)
#define KAVEX_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KAVEX_UNDER_ASAN 1
#endif
#endif

TEST(FloodedProgram, GoAgainstAFloodingPeerKeepsMemoryBoundedAndStaysResponsive) {
    test::ensureApplication();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    test::FloodingPeer peer; // outlives the program, whose connection it serves
    ASSERT_TRUE(test::writeComSettings(dir.path(), peer.port()));
    // Time-outs ten times faster: a flood costs a GO run 0.3 s, not 3 s.
    platform::ScaledClock clock{10.0};
    platform::ScriptedResponder responder;
    app::App app(test::appConfig(dir.path(), clock, responder, true));
    ASSERT_EQ(app.start(), 0);
    ASSERT_EQ(app.link().TcpConnected, 1);
    platform::Ui& ui = app.ui();
    const int go = ui.control(app.panels().DATAP, "ButtonGo");
    const int stop = ui.control(app.panels().DATAP, "ButtonStop");
    ui.processEvents();

    // The operator keeps pressing GO for three seconds; every flood ends a run in TIMEOUT.
    test::resetPeakMemory();
    const long before = test::statusKb("VmRSS");
    constexpr qint64 kRunMs = 3000;
    QElapsedTimer real;
    real.start();
    QTimer stopper;
    QObject::connect(&stopper, &QTimer::timeout, [&] {
        if (real.elapsed() > kRunMs)
            ui.fire(stop, Event::Commit);
    });
    stopper.start(5);
    const int status = ui.control(app.panels().DATAP, "DispStatus");
    int runs = 0;
    int timeouts = 0;
    while (real.elapsed() <= kRunMs) {
        ++runs;
        ui.setText(status, QString());
        ui.fire(go, Event::Commit);
        if (ui.text(status) == QStringLiteral("TIMEOUT"))
            ++timeouts;
    }
    stopper.stop();
    const long peak = test::statusKb("VmHWM");
    std::printf("program under flood: peak %ld kB (%ld kB before, +%ld kB), %d floods of %d MiB, "
                "%d GO runs, %d ended in TIMEOUT\n",
                peak, before, peak - before, peer.floods(),
                test::FloodingPeer::kFloodBytes / (1024 * 1024), runs, timeouts);
    EXPECT_GE(peer.floods(), 3);
    EXPECT_GT(before, 0);
#ifndef KAVEX_UNDER_ASAN
    // AddressSanitizer keeps freed memory in quarantine, so there the peak grows with every
    // buffer Qt takes and gives back while bytes pass; the bound is for the real program.
    EXPECT_LT(peak - before, 32 * 1024) << "kB grown under the flood";
#endif
    EXPECT_GE(timeouts, 1) << "a flood never passes for an answer";

    // Still answering: a queued right click gets its help at the next pump, and GO measures.
    responder.clear();
    ui.queueFire(go, Event::RightClick);
    ui.processEvents();
    ASSERT_EQ(responder.popups.size(), 1u);
    EXPECT_EQ(responder.popups[0].title.toStdString(), "INFO!");
    EXPECT_FALSE(ui.dimmed(go)) << "the busy lock is released";
}
