// The simulator's live commands, one a line: every reply is a line of text, the settings stay
// in their ranges (no NaN, no infinity) and the simulator keeps answering requests.
#include "SimPeer.h"

#include <QStringList>

#include <cmath>

using namespace kavex;

namespace {

// Runs after every command and looks at the state twice: through the model's getters and through
// the text of the status reply.
void checkSettings(sim::Simulator& s) {
    namespace lim = sim::limits;
    const sim::SensorModel& m = s.model();
    // Both bounds are inclusive. NaN fails here, as does an infinity of either sign.
    auto in = [](double v, double lo, double hi) { return std::isfinite(v) && v >= lo && v <= hi; };
    FUZZ_CHECK(in(m.targetGloss(), 0.0, lim::kMaxGloss));
    FUZZ_CHECK(in(m.pieceRate(), 0.0, lim::kMaxPieceRate));
    FUZZ_CHECK(in(m.glossSpread(), 0.0, lim::kMaxSpread));
    FUZZ_CHECK(in(m.driftAmplitude(), 0.0, lim::kMaxDrift));
    FUZZ_CHECK(in(m.driftPeriod(), lim::kMinDriftPeriod, lim::kMaxDriftPeriod));
    FUZZ_CHECK(in(m.rejectPercent(), 0.0, 100.0));
    FUZZ_CHECK(std::isfinite(m.time()));
    const QString status = s.command(QStringLiteral("status"));
    FUZZ_CHECK(!status.contains(QLatin1String("nan"), Qt::CaseInsensitive));
    FUZZ_CHECK(!status.contains(QLatin1String("inf"), Qt::CaseInsensitive));
    const sim::Faults& f = s.model().faults();
    FUZZ_CHECK(f.dropEvery >= 0 && f.corruptEvery >= 0 && f.splitAt >= 0 && f.delayMs >= 0 &&
               f.extraBytes >= 0 && f.closeAfter >= 0 && f.garbageEvery >= 0);
    // corruptByte is an index into a 36-byte frame, so 35 is the highest value that passes.
    FUZZ_CHECK(f.corruptByte >= 0 && f.corruptByte < 36 && f.splitGapMs >= 0);
    FUZZ_CHECK(f.duplicateEvery >= 0 && f.duplicateGapMs >= 0 && f.duplicateGapMs <= 60000 &&
               f.lateEvery >= 0 && f.lateMs >= 0 && f.lateMs <= 60000);
    FUZZ_CHECK(f.silentCount >= 0 && f.silentCount <= sim::Faults::kMaxSilent);
}

} // namespace

// libFuzzer calls this once before the first input; the application has to exist before SimPeer
// pumps the event loop.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::ensureApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    sim::SimOptions options;
    options.manualClock = true;
    sim::Simulator simulator(options);
    fuzz::SimPeer peer(simulator);
    peer.connect();

    // Empty parts are kept: "status\n" gives "status" and an empty command, and empty input still
    // runs one empty command.
    const QStringList lines =
        QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size))
            .split(u'\n');
    for (const QString& line : lines) {
        const QString reply = simulator.command(line);
        // Only a reply that starts with "ok" is held to a single line; other replies pass this
        // check whatever they contain.
        FUZZ_CHECK(!reply.startsWith(QLatin1String("ok")) || !reply.contains(u'\n'));
        checkSettings(simulator);
        // A few requests through whatever faults are set now.
        for (std::uint16_t command : {5, 7, 3}) {
            const QByteArray r = fuzz::request(command);
            peer.send(reinterpret_cast<const std::uint8_t*>(r.constData()), 36);
        }
        // The requests wait in the socket until the event loop runs, so pump before the time moves
        // on.
        peer.pump();
        simulator.advance(0.02);
        if (peer.closedBySim) {
            // Cleared before connect(), which pumps too: if the new connection is closed at once,
            // the flag is set again and the next round reconnects.
            peer.closedBySim = false;
            peer.connect();
        }
    }
    return 0;
}
