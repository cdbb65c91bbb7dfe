// The simulator's frame input over its TCP line: any byte stream, in chunks the input chooses.
// Afterwards the simulator still answers a new client's measurement request at once, and what
// it sent is whole frames.
#include "SimPeer.h"

using namespace kavex;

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

    // Byte 0: chunk size (1..64); the rest is the stream, with the sensor's time moved on by
    // 10 ms after every chunk, so streamed frames go out too.
    fuzz::Input in(data, size);
    const std::size_t chunk = 1 + in.byte() % 64;
    while (!in.empty()) {
        std::size_t got = 0;
        const std::uint8_t* p = in.take(chunk, got);
        peer.send(p, got);
        peer.pump();
        simulator.advance(0.01);
    }
    peer.pump();
    FUZZ_CHECK(!peer.closedBySim);
    FUZZ_CHECK(peer.received.size() % 36 == 0);

    peer.received.clear();
    peer.connect();
    const QByteArray measure = fuzz::request(5);
    peer.send(reinterpret_cast<const std::uint8_t*>(measure.constData()), 36);
    peer.pump();
    FUZZ_CHECK(peer.received.size() >= 36);
    FUZZ_CHECK(peer.received.startsWith(QByteArray("\x00\xAA\x00\x05", 4)));
    return 0;
}
