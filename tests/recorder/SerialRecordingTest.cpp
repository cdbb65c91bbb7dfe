// A triggered run over a serial line where frames pile up while the program is busy: they are
// taken one by one, and a line that is out of step drops what is queued and starts clean.
#include "LinkPeers.h"
#include "RecorderEnv.h"

#include <gtest/gtest.h>

#include <QTimer>

using kavex::platform::Event;
using kavex::recorder::Recorder;
using kavex::test::PtyPeer;
using kavex::test::RecorderEnv;

namespace {

QByteArray frame(std::uint16_t norm) {
    QByteArray f(36, '\0');
    f[1] = static_cast<char>(0xAA);
    f[3] = 50;
    f[10] = static_cast<char>(norm >> 8);
    f[11] = static_cast<char>(norm & 0xFF);
    return f;
}

TEST(SerialTriggeredRun, FramesThatPiledUpAreRecordedOneByOne) {
    struct Case {
        const char* name;
        QByteArray burst;    // sent at once, after streaming was switched on
        QByteArray later;    // sent on its own afterwards
        QList<int> expected; // NORM of the recorded lines
    } cases[] = {
        {"three whole frames", frame(301) + frame(302) + frame(303), QByteArray(), {301, 302, 303}},
        {"out of step", QByteArray(10, '\x07') + frame(401) + frame(402), frame(403), {403}},
    };
    kavex::test::ensureApplication(); // the panels' application, before the peer's notifier
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PtyPeer pty(1);
        ASSERT_TRUE(pty.ok());
        kavex::platform::ScaledClock clock(20.0);
        RecorderEnv e(&clock, pty.programDir());
        ASSERT_TRUE(e.m.env.loaded);
        ASSERT_TRUE(e.m.openSerial());
        const QString p = e.useNewFile();
        e.ui().setValue(e.ids().EditSelectDataRec, Recorder::Triggered);
        e.ui().fire(e.ids().EditSelectDataRec, Event::Commit);

        // The burst once streaming is on; the later frame only after the burst was dropped.
        int step = 0;
        QTimer feeder;
        QObject::connect(&feeder, &QTimer::timeout, [&] {
            if (step == 0 && e.m.link.RunFlag != 0) {
                pty.send(c.burst);
                step = 1;
            } else if (step == 1 && (c.later.isEmpty() || e.m.link.BytesMissing < 0)) {
                // The out-of-step queue has been dropped: the next frame comes on its own.
                if (!c.later.isEmpty())
                    pty.send(c.later);
                feeder.stop();
            }
        });
        feeder.start(1);
        QTimer stopper;
        QObject::connect(&stopper, &QTimer::timeout, [&] {
            if (e.ui().value(e.ids().DispRecordCounter) >= c.expected.size()) {
                stopper.stop();
                e.ui().fire(e.ids().ButtonStopTrigRec, Event::Commit);
            }
        });
        stopper.start(2);
        QTimer::singleShot(3000, [&] { e.ui().fire(e.ids().ButtonStopTrigRec, Event::Commit); });
        e.ui().fire(e.ids().ButtonStartTrigRec, Event::Commit);

        const auto lines = RecorderEnv::dataLines(p);
        ASSERT_EQ(lines.size(), c.expected.size());
        for (int i = 0; i < lines.size(); ++i)
            EXPECT_EQ(lines[i].split('\t')[5].toInt(), c.expected[i]) << i;
    }
}

} // namespace
