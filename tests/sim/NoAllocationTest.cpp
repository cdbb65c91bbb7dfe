// The per-frame path of the model must not allocate: every command, and time passing with
// pieces and streamed frames, runs on fixed buffers.

#include "SensorModel.h"
#include "SimClient.h"

#include <gtest/gtest.h>

#include "CountingNew.h"

using namespace kavex::sim;

TEST(SensorModelAllocation, NoAllocationPerFrameOrPiece) {
    SensorModel m{SimOptions{}};
    int streamed = 0;
    m.setFrameSink([&](const std::uint8_t*) { ++streamed; });
    std::uint8_t answer[36];
    const std::uint16_t commands[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 30, 32, 33, 50, 180, 182, 190, 77};
    ParamWords sane = m.ram();
    const std::size_t before = kavex::test::allocationCount();
    for (int mode : {trigger::Cont, trigger::Self, trigger::Ext3}) {
        sane[param::Trigger] = static_cast<std::uint16_t>(mode);
        for (int round = 0; round < 50; ++round) {
            for (std::uint16_t c : commands) {
                const auto req = simtest::request(c, {static_cast<std::uint16_t>(round % 12), 13});
                m.handle(req.data(), answer);
            }
            m.ram() = sane; // command 1 above wrote nonsense parameters
            m.advance(0.11);
        }
    }
    EXPECT_EQ(kavex::test::allocationCount() - before, 0u);
    EXPECT_GT(streamed, 0);
    EXPECT_GT(m.piecesEvaluated(), 10u);
}
