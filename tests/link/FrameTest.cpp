// Frames built in TxBuffer and answers turned into words: pure byte layout, no link involved.
#include "link/Link.h"
#include "platform/io/EventPump.h"
#include "platform/io/SerialPort.h"
#include "platform/io/TcpClient.h"

#include "IoTestEnv.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using kavex::link::Link;

// Fixture for the tests that need a Link. It opens neither the serial port nor the TCP client, so
// each test works on the link's public arrays and calls BuildFrame or the answer conversions
// directly.
struct LinkFixture : ::testing::Test {
    // The comma expression makes the core application exist before the pump is constructed; its
    // result is dropped and clock becomes the argument.
    LinkFixture()
        : pump((kavex::test::ensureCoreApplication(), clock)), serial(QDir::tempPath()),
          link(pump, serial, tcp) {}

    // Members are constructed in this order, whatever the initializer list says: clock before the
    // pump that takes it, and link last because it takes the three above it.
    kavex::platform::ManualClock clock;
    kavex::platform::EventPump pump;
    kavex::platform::SerialPort serial;
    kavex::platform::TcpClient tcp;
    Link link;
};

// Reads two bytes high byte first, so 0xA0 followed by 0xB0 gives 0xA0B0. The position is a byte
// offset, not a word number, and byte + 1 must still lie in the buffer.
std::uint16_t wordAt(const Link& l, int byte) {
    return static_cast<std::uint16_t>(l.TxBuffer[byte] << 8 | l.TxBuffer[byte + 1]);
}

// One BuildFrame call on a buffer pre-filled with 0xEE and words with recognisable values;
// `expect` checks the frame bytes 0..35, `untouched` lists the bytes that must stay 0xEE.
struct FrameCase {
    std::string name;
    // May be nullptr; the test checks before calling it. expect has no such check and must be set
    // in each case.
    std::function<void(Link&)> setup;
    std::uint32_t command, index, value, count;
    std::function<void(const Link&)> expect;
    std::vector<int> untouched;
};

// GoogleTest finds this overload by its name and prints the case name instead of the raw bytes of
// the struct.
void PrintTo(const FrameCase& c, std::ostream* os) {
    *os << c.name;
}

// WithParamInterface rather than TestWithParam, since LinkFixture already brings in the
// ::testing::Test base and a second one would be ambiguous.
class FrameLayout : public LinkFixture, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(FrameLayout, WritesTheCommandsLayout) {
    const FrameCase& c = GetParam();
    link.TxBuffer.fill(0xEE);
    // The three sources get separate value ranges (1000 to 1139, -100 to -199, 5000 to 6000), so a
    // word taken from the wrong array or the wrong index shows up in the comparison.
    for (int i = 0; i < 140; ++i)
        link.ParameterWords[i] = static_cast<std::uint16_t>(1000 + i);
    for (int i = 0; i < 100; ++i)
        link.CalibTableWords[i] = static_cast<std::int16_t>(-100 - i);
    for (int i = 0; i < 1001; ++i)
        link.CalibStoreWords[i] = static_cast<std::uint16_t>(5000 + i);
    // Runs after the fills, so the words a case sets survive, and before BuildFrame, which reads
    // them.
    if (c.setup)
        c.setup(link);
    link.BuildFrame(c.command, c.index, c.value, c.count);
    EXPECT_EQ(link.TxBuffer[0], 0x00);
    EXPECT_EQ(link.TxBuffer[1], 0x55);
    // The cast matters for commands wider than a word: 0x10004 is expected in the frame as 4.
    EXPECT_EQ(wordAt(link, 2), static_cast<std::uint16_t>(c.command));
    c.expect(link);
    for (int b : c.untouched)
        EXPECT_EQ(link.TxBuffer[b], 0xEE) << "byte " << b;
    // Nothing beyond the frame is ever written.
    for (int b = 36; b < Link::kBufferSize; ++b)
        ASSERT_EQ(link.TxBuffer[b], 0xEE) << "byte " << b;
}

// Both ends are included: range(14, 35) gives 22 byte positions.
std::vector<int> range(int from, int to) {
    std::vector<int> v;
    for (int i = from; i <= to; ++i)
        v.push_back(i);
    return v;
}

const FrameCase kFrameCases[] = {
    {"BaseWordsCommand1",
     [](Link& l) {
         l.ParameterWords[0] = 1;
         l.ParameterWords[1] = 2;
     },
     1,
     0,
     0,
     0,
     [](const Link& l) {
         const std::uint8_t head[] = {0x00, 0x55, 0x00, 0x01, 0x00, 0x01, 0x00, 0x02};
         for (int b = 0; b < 8; ++b)
             EXPECT_EQ(l.TxBuffer[b], head[b]) << b;
         for (int w = 2; w < 16; ++w)
             EXPECT_EQ(wordAt(l, 4 + 2 * w), 1000 + w);
     },
     {}},
    {"TeachVector30", nullptr, 2, 30, 0, 0,
     [](const Link& l) {
         // Vector 30 takes words 136 to 139, the last four of the 140. They fill bytes 6 to 13,
         // hence the untouched range from 14.
         EXPECT_EQ(wordAt(l, 4), 30);
         for (int k = 0; k < 4; ++k)
             EXPECT_EQ(wordAt(l, 6 + 2 * k), 1000 + 136 + k);
     },
     range(14, 35)},
    {"IndexOnlyCommands4", nullptr, 4, 7, 99, 99, [](const Link& l) { EXPECT_EQ(wordAt(l, 4), 7); },
     range(6, 35)},
    {"StreamingOff", nullptr, 50, 0, 0, 0, [](const Link& l) { EXPECT_EQ(wordAt(l, 4), 0); },
     range(6, 35)},
    {"BaudRate", nullptr, 190, 4, 0, 0, [](const Link& l) { EXPECT_EQ(wordAt(l, 4), 4); },
     range(6, 35)},
    {"CalibrationTableNegativeWord", [](Link& l) { l.CalibTableWords[20] = -5; }, 32, 2, 0, 10,
     [](const Link& l) {
         // The source starts at index * 10, so index 2 begins at word 20. The -5 put there is
         // 0xFFFB in two's complement, sent as FF then FB; words 21 to 29 follow, up to byte 25.
         EXPECT_EQ(wordAt(l, 4), 2);
         EXPECT_EQ(l.TxBuffer[6], 0xFF);
         EXPECT_EQ(l.TxBuffer[7], 0xFB);
         for (int j = 1; j < 10; ++j)
             EXPECT_EQ(static_cast<std::int16_t>(wordAt(l, 6 + 2 * j)), -100 - (20 + j));
     },
     range(26, 35)},
    {"StoreAddress", nullptr, 180, 77, 0x1234, 5,
     [](const Link& l) { EXPECT_EQ(wordAt(l, 4), 0x1234); }, range(6, 35)},
    {"StoreBlock182",
     nullptr,
     182,
     13,
     0xA0B0,
     13,
     [](const Link& l) {
         // Here the index is a plain word offset, not a block number: 13 words from 5013 to 5025
         // fill bytes 8 to 33 and leave the last two alone.
         EXPECT_EQ(wordAt(l, 4), 0xA0B0);
         EXPECT_EQ(wordAt(l, 6), 13);
         for (int j = 0; j < 13; ++j)
             EXPECT_EQ(wordAt(l, 8 + 2 * j), 5000 + 13 + j);
     },
     {34, 35}},
    {"UnknownCodeUsesBaseWords",
     nullptr,
     77,
     5,
     5,
     5,
     [](const Link& l) {
         for (int w = 0; w < 16; ++w)
             EXPECT_EQ(wordAt(l, 4 + 2 * w), 1000 + w);
     },
     {}},
    {"ArgumentsCutTo16Bits", nullptr, 0x10004, 0x70003, 0, 0,
     [](const Link& l) {
         // The layout is chosen by the cut command as well: bytes from 6 on stay untouched as for
         // command 4, whereas an unknown code would fill them with base words.
         EXPECT_EQ(wordAt(l, 2), 4);
         EXPECT_EQ(wordAt(l, 4), 3);
     },
     range(6, 35)},
    // Out-of-range arguments stay inside the frame and inside the source arrays.
    {"TeachVectorOutsideTable", nullptr, 2, 31, 0, 0,
     [](const Link& l) {
         EXPECT_EQ(wordAt(l, 4), 31);
         for (int k = 0; k < 4; ++k)
             EXPECT_EQ(wordAt(l, 6 + 2 * k), 0);
     },
     range(14, 35)},
    {"CalibrationTableCountBeyondFrame",
     nullptr,
     32,
     9,
     0,
     400,
     [](const Link& l) {
         // Start is 9 * 10 = 90 and the count of 400 is limited to the 15 words that fit in bytes
         // 6 to 35. Ten of them exist in the 100-word table, the other five are sent as zero.
         for (int j = 0; j < 10; ++j)
             EXPECT_EQ(static_cast<std::int16_t>(wordAt(l, 6 + 2 * j)), -100 - (90 + j));
         for (int j = 10; j < 15; ++j)
             EXPECT_EQ(wordAt(l, 6 + 2 * j), 0); // past the table's end
     },
     {}},
    {"StoreBlockPastTheEnd",
     nullptr,
     182,
     995,
     1,
     0xFFFF,
     [](const Link& l) {
         // Of the 1001 store words only 995 to 1000 remain, six in all. The frame has room for 14
         // from byte 8, so the last eight are zero.
         for (int j = 0; j < 6; ++j)
             EXPECT_EQ(wordAt(l, 8 + 2 * j), 5000 + 995 + j);
         for (int j = 6; j < 14; ++j)
             EXPECT_EQ(wordAt(l, 8 + 2 * j), 0);
     },
     {}},
};

// The lambda turns the case name into the test name, so names must be unique and free of spaces
// and punctuation.
INSTANTIATE_TEST_SUITE_P(Frames, FrameLayout, ::testing::ValuesIn(kFrameCases),
                         [](const auto& info) { return info.param.name; });

TEST_F(LinkFixture, ShorterLayoutKeepsThePreviousFramesBytes) {
    for (int i = 0; i < 16; ++i)
        link.ParameterWords[i] = static_cast<std::uint16_t>(0x0100 + i);
    // Command 1 fills all 16 base words first; command 190 then writes only bytes 0 to 5, so the
    // words from byte 6 on must still be those of the first frame.
    link.BuildFrame(1, 0, 0, 0);
    link.BuildFrame(190, 2, 0, 0);
    EXPECT_EQ(wordAt(link, 2), 190);
    EXPECT_EQ(wordAt(link, 4), 2);
    for (int w = 1; w < 16; ++w)
        EXPECT_EQ(wordAt(link, 4 + 2 * w), 0x0100 + w) << "base word " << w;
}

TEST_F(LinkFixture, AnswersBecomeBigEndianWords) {
    for (int b = 0; b < 36; ++b)
        link.RxBuffer[b] = static_cast<std::uint8_t>(0xF0 + (b % 16));
    // Bytes 4 and 5 form word 2: 0x0102 is 258, while swapped bytes would give 513.
    link.RxBuffer[4] = 0x01;
    link.RxBuffer[5] = 0x02;
    link.ParameterWords[18] = 0x4242;
    // Both conversions read the same RxBuffer, so the first must leave it intact for the second.
    link.AnswerToParameterWords();
    link.AnswerToMeasurementWords();
    EXPECT_EQ(link.ParameterWords[2], 258);
    EXPECT_EQ(link.MeasurementWords[2], 258);
    EXPECT_EQ(link.ParameterWords[0], 0xF0F1);
    EXPECT_EQ(link.MeasurementWords[17], 0xF2F3); // bytes 34, 35
    EXPECT_EQ(link.ParameterWords[17], 0xF2F3);
    EXPECT_EQ(link.ParameterWords[18], 0x4242); // only words 0..17 are answer words
}

TEST_F(LinkFixture, StartsWithTheLinkConstants) {
    EXPECT_EQ(link.SyncWord, 0x0055);
    EXPECT_EQ(link.FrameWordCount, 18);
    EXPECT_EQ(link.ParameterWordCount, 140);
    EXPECT_EQ(link.CurrentCommand, 1);
}

} // namespace

namespace {

// Port number -> device: the mapping file first, /dev/ttyS<n-1> otherwise.
struct DeviceCase {
    std::string name;
    // nullopt means that no file is created at all, which is different from an empty file.
    std::optional<std::string> config; // SerialPorts.cfg, if any
    int port;
    std::string device;
};

void PrintTo(const DeviceCase& c, std::ostream* os) {
    *os << c.name;
}

class DevicePath : public ::testing::TestWithParam<DeviceCase> {};

TEST_P(DevicePath, ComesFromTheMappingOrTheTtySRule) {
    const DeviceCase& c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The file object ends with this block, which closes and flushes it before the SerialPort
    // below can look for it. Writing by size keeps NUL bytes, and binary mode keeps the line ends
    // as given.
    if (c.config) {
        QFile f(dir.filePath("SerialPorts.cfg"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.config->data(), static_cast<qint64>(c.config->size()));
    }
    kavex::platform::SerialPort serial(dir.path());
    EXPECT_EQ(serial.devicePath(c.port).toStdString(), c.device);
}

// A line that cannot be used is skipped without ending the search, so a later line may still map
// the port. Without a match, port n falls back to ttyS(n-1); ports 0 and 257 give an empty path,
// even when a line names port 0. BinaryGarbage passes its length of 16 because a plain literal
// would stop at the first NUL.
const DeviceCase kDeviceCases[] = {
    {"NoFile", std::nullopt, 1, "/dev/ttyS0"},
    {"NoFilePort12", std::nullopt, 12, "/dev/ttyS11"},
    {"Mapped", "3 /dev/ttyUSB0\n", 3, "/dev/ttyUSB0"},
    {"OtherNumberKeepsRule", "3 /dev/ttyUSB0\n", 4, "/dev/ttyS3"},
    {"CommentsAndBlanks", "# ports\n\n  5\t/dev/ttyACM1   # adapter\r\n", 5, "/dev/ttyACM1"},
    {"CommentedOut", "#5 /dev/ttyACM1\n", 5, "/dev/ttyS4"},
    {"FirstMappingWins", "2 /dev/a\n2 /dev/b\n", 2, "/dev/a"},
    {"RelativePathIgnored", "2 ttyUSB0\n", 2, "/dev/ttyS1"},
    {"TwoPathsIgnored", "2 /dev/a /dev/b\n", 2, "/dev/ttyS1"},
    {"NumberGluedToPathIgnored", "2/dev/a\n", 2, "/dev/ttyS1"},
    {"HugeNumberIgnored", "99999999999999999999 /dev/a\n2 /dev/b\n", 2, "/dev/b"},
    {"BinaryGarbage", std::string("\x01\x02\xff\n\0\0 7 /dev/x\n", 16), 7, "/dev/ttyS6"},
    // Too long to be read whole: cut short it would name another device.
    {"OverlongLineIgnored", "2 /dev/" + std::string(600, 'x') + "\n2 /dev/b\n", 2, "/dev/b"},
    // The longest line read whole: 511 characters with its CR.
    {"LongestLineRead", "2 /dev/" + std::string(503, 'x') + "\r\n", 2,
     "/dev/" + std::string(503, 'x')},
    {"InvalidNumberHasNoDevice", "0 /dev/a\n", 0, ""},
    {"AboveTheRange", std::nullopt, 257, ""},
};

INSTANTIATE_TEST_SUITE_P(SerialPorts, DevicePath, ::testing::ValuesIn(kDeviceCases),
                         [](const auto& info) { return info.param.name; });

} // namespace
