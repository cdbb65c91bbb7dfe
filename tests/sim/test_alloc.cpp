// The per-frame path of the model must not allocate: every command, and time passing with
// pieces and streamed frames, runs on fixed buffers.

#include "SensorModel.h"
#include "SimClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
// Stays false outside the measured loop, so allocations made by the test framework and the model's
// setup are not counted.
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
} // namespace

void* operator new(std::size_t n) {
    if (counting)
        ++allocations;
    // malloc(0) may return null, which would look like exhausted memory, so an empty request takes
    // one byte.
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

using namespace kavex::sim;

TEST(SensorModelAllocation, NoAllocationPerFrameOrPiece) {
    SensorModel m{SimOptions{}};
    int streamed = 0;
    m.setFrameSink([&](const std::uint8_t*) { ++streamed; });
    std::uint8_t answer[36];
    const std::uint16_t commands[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 30, 32, 33, 50, 180, 182, 190, 77};
    ParamWords sane = m.ram();
    allocations = 0;
    counting = true;
    for (int mode : {trigger::Cont, trigger::Self, trigger::Ext3}) {
        sane[param::Trigger] = static_cast<std::uint16_t>(mode);
        for (int round = 0; round < 50; ++round) {
            for (std::uint16_t c : commands) {
                // The request is built while counting is on, so building it must not allocate
                // either.
                const auto req = simtest::request(c, {static_cast<std::uint16_t>(round % 12), 13});
                m.handle(req.data(), answer);
            }
            m.ram() = sane; // command 1 above wrote nonsense parameters
            m.advance(0.11);
        }
    }
    // Switched off before the checks, whose messages may allocate.
    counting = false;
    EXPECT_EQ(allocations.load(), 0);
    // A loop that streamed or evaluated nothing would also show zero allocations, so these two
    // checks prove that the work was done.
    EXPECT_GT(streamed, 0);
    EXPECT_GT(m.piecesEvaluated(), 10u);
}
