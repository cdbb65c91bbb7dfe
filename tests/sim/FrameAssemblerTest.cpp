// Cutting a link's byte stream into requests, and finding the way back after garbage.

#include "FrameAssembler.h"
#include "SimClient.h"

#include <gtest/gtest.h>

#include <vector>

using kavex::sim::FrameAssembler;
using simtest::request;

namespace {

struct Collected {
    std::vector<std::uint16_t> commands;
    std::vector<std::uint16_t> p0;
};

void feed(FrameAssembler& a, const QByteArray& bytes, std::int64_t ms, Collected& out) {
    a.feed(reinterpret_cast<const std::uint8_t*>(bytes.constData()), static_cast<int>(bytes.size()),
           ms, [&](const std::uint8_t* f) {
               out.commands.push_back(simtest::word(f, 1));
               out.p0.push_back(simtest::word(f, 2));
           });
}

QByteArray bytes(const simtest::Frame& f) {
    return QByteArray(reinterpret_cast<const char*>(f.data()), 36);
}

} // namespace

struct ResyncCase {
    const char* name;
    QByteArray stream;
    std::vector<std::uint16_t> commands; // frames expected, in order
};

class Resync : public ::testing::TestWithParam<ResyncCase> {};

TEST_P(Resync, FindsTheRequestsAndSkipsTheRest) {
    FrameAssembler a;
    Collected got;
    // Byte by byte and in one piece must give the same frames.
    const QByteArray& s = GetParam().stream;
    for (qsizetype i = 0; i < s.size(); ++i)
        feed(a, s.mid(i, 1), 0, got);
    EXPECT_EQ(got.commands, GetParam().commands);
    FrameAssembler b;
    Collected whole;
    feed(b, s, 0, whole);
    EXPECT_EQ(whole.commands, GetParam().commands);
}

namespace {
QByteArray withoutSync() {
    QByteArray f = bytes(request(5));
    f[1] = 0x56;
    return f;
}
// A request with an unknown command whose payload hides a complete request for command 3.
QByteArray hidingFrame() {
    QByteArray outer = bytes(request(99));
    outer.replace(10, 26, bytes(request(3)).left(26));
    return outer + bytes(request(3)).mid(26);
}
} // namespace

INSTANTIATE_TEST_SUITE_P(
    Sim, Resync,
    ::testing::Values(
        ResyncCase{"Clean", bytes(request(3)) + bytes(request(5)), {3, 5}},
        ResyncCase{
            "LeadingGarbage", QByteArray("\x12\x34\xAA\x55\xFF", 5) + bytes(request(5)), {5}},
        ResyncCase{"DoubleZeroBeforeSync", QByteArray(1, '\0') + bytes(request(7)), {7}},
        ResyncCase{"FrameWithoutSyncSkipped", withoutSync() + bytes(request(3)), {3}},
        ResyncCase{"UnknownCommandResyncsInside", hidingFrame(), {3}},
        ResyncCase{"GarbageBetweenFrames",
                   bytes(request(1)) + QByteArray(17, '\x7F') + bytes(request(4, {9})),
                   {1, 4}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FrameAssembler, PartialFrameLeftStandingIsDropped) {
    FrameAssembler a;
    Collected got;
    feed(a, bytes(request(2, {1})).left(20), 0, got);
    EXPECT_EQ(a.pending(), 20);
    // 300 ms later a whole new request comes: the torn one must not swallow its start.
    feed(a, bytes(request(5)), 300, got);
    EXPECT_EQ(got.commands, std::vector<std::uint16_t>{5});
    EXPECT_GE(a.skipped(), 20u);
}

TEST(FrameAssembler, FrameInPiecesInTimeIsKept) {
    FrameAssembler a;
    Collected got;
    const QByteArray f = bytes(request(4, {12}));
    feed(a, f.left(7), 0, got);
    feed(a, f.mid(7, 20), 50, got);
    feed(a, f.mid(27), 100, got);
    ASSERT_EQ(got.commands.size(), 1u);
    EXPECT_EQ(got.p0[0], 12);
}
