// How the command line names a sensor: --tcp HOST[:PORT] and --serial DEVICE --baud N.
#include "cli/Target.h"
#include "cli/ExitCodes.h"

#include <gtest/gtest.h>

using namespace kavex::cli;

// Each row goes through the parser and back out through describe(). Without a port the result is
// 10001. A bare "::1" is taken whole as the host, not split at a colon, and is shown as
// [::1]:10001 so that the port stays distinguishable. Leading zeros are accepted: "00080" gives
// 80.
TEST(Target, TcpTakesAHostAndAnOptionalPort) {
    struct Case {
        const char* text;
        const char* host;
        int port;
        const char* shown;
    } const cases[] = {
        {"127.0.0.1", "127.0.0.1", 10001, "tcp 127.0.0.1:10001"},
        {"localhost:1", "localhost", 1, "tcp localhost:1"},
        {"sensor-7.plant:65535", "sensor-7.plant", 65535, "tcp sensor-7.plant:65535"},
        {"[::1]:10002", "::1", 10002, "tcp [::1]:10002"},
        {"[fe80::1]", "fe80::1", 10001, "tcp [fe80::1]:10001"},
        {"::1", "::1", 10001, "tcp [::1]:10001"},
        {"h:00080", "h", 80, "tcp h:80"},
        {"10%0.0.1%2:7", "10%0.0.1%2", 7, "tcp 10%0.0.1%2:7"},
    };
    for (const Case& c : cases) {
        Target t;
        QString error;
        ASSERT_TRUE(ParseTcpTarget(QString::fromLatin1(c.text), t, error))
            << c.text << ": " << error.toStdString();
        EXPECT_EQ(t.kind, Target::Tcp);
        EXPECT_EQ(t.host, QString::fromLatin1(c.host)) << c.text;
        EXPECT_EQ(t.port, c.port) << c.text;
        // The host with %0, %1 and %2 must come out unchanged; chained QString::arg calls would
        // take such text for placeholders.
        EXPECT_EQ(t.describe(), QString::fromLatin1(c.shown)) << c.text;
    }
}

TEST(Target, BadTcpTargetsSayWhyAndLeaveTheTargetAlone) {
    const char* cases[] = {"",      ":10001", "h:",       "h:0",  "h:65536", "h:123456",
                           "h:-1",  "h: 1",   "h:1x",     "[::1", "[]:5",    "[::1]5",
                           "a b:1", "h\t",    "h\x01:10", "[[a]", "a]:5",    "[a]]"};
    for (const char* text : cases) {
        Target t;
        // A marker value: a parser that stored the host before finding the bad port in "h:65536"
        // would overwrite it.
        t.host = QStringLiteral("before");
        QString error;
        EXPECT_FALSE(ParseTcpTarget(QString::fromLatin1(text), t, error)) << text;
        EXPECT_FALSE(error.isEmpty()) << text;
        EXPECT_EQ(t.host, QStringLiteral("before")) << text;
        // Some inputs hold a tab or \x01, and the message must not carry such control characters
        // on.
        for (QChar ch : error)
            EXPECT_GE(ch.unicode(), 0x20) << text;
    }
}

TEST(Target, SerialTakesTheConnectionPanelsBaudRates) {
    for (std::size_t i = 0; i < kBaudRates.size(); ++i) {
        Target t;
        QString error;
        ASSERT_TRUE(ParseSerialTarget(u"/dev/ttyUSB0", QString::number(kBaudRates[i]), t, error));
        EXPECT_EQ(t.kind, Target::Serial);
        EXPECT_EQ(t.device, QStringLiteral("/dev/ttyUSB0"));
        EXPECT_EQ(t.baud, kBaudRates[i]);
        // The selection is the rate's index in kBaudRates, so the order of that array matters as
        // well as its contents.
        EXPECT_EQ(t.baudSelection(), static_cast<int>(i));
    }
    Target t;
    QString error;
    ASSERT_TRUE(ParseSerialTarget(u"/tmp/kavex-sim-pty", u"", t, error));
    EXPECT_EQ(t.baud, 19200);
    EXPECT_EQ(t.baudSelection(), 1);
    EXPECT_EQ(t.describe(), QStringLiteral("serial /tmp/kavex-sim-pty 19200"));
    // The same target is parsed into again, so the new device and rate must replace the earlier
    // ones, here 19200 by 9600.
    ASSERT_TRUE(ParseSerialTarget(u"/tmp/%1%2", u"9600", t, error));
    EXPECT_EQ(t.describe(), QStringLiteral("serial /tmp/%1%2 9600"));

    // The text must match a listed rate exactly: a trailing space or an exponent fails like an
    // unlisted number, and the message names the accepted rates.
    for (const char* baud : {"4800", "0", "-9600", "19200 ", "1e4", "230400"}) {
        Target u;
        QString why;
        EXPECT_FALSE(ParseSerialTarget(u"/dev/ttyS0", QString::fromLatin1(baud), u, why)) << baud;
        EXPECT_TRUE(why.contains(QStringLiteral("9600, 19200, 38400, 57600, 115200"))) << baud;
        EXPECT_TRUE(u.device.isEmpty());
    }
    for (const char* device : {"", "/dev/tty S0", "/dev/tty\nS0"}) {
        Target u;
        QString why;
        // The empty baud text is valid by itself, so the refusal can come only from the device.
        EXPECT_FALSE(ParseSerialTarget(QString::fromLatin1(device), u"", u, why)) << device;
        EXPECT_FALSE(why.isEmpty());
    }
}

TEST(Target, ExitCodesAreTheDocumentedOnes) {
    // The numbers are written out so that renumbering a constant fails here.
    EXPECT_EQ(kExitSuccess, 0);
    EXPECT_EQ(kExitDifferences, 1);
    EXPECT_EQ(kExitUsage, 2);
    EXPECT_EQ(kExitUnreachable, 3);
    EXPECT_EQ(kExitFileError, 4);
    const QString help = ExitCodesHelp();
    for (const char* line :
         {"  0  success", "  1  differences", "  2  usage", "  3  sensor", "  4  file"})
        EXPECT_TRUE(help.contains(QString::fromLatin1(line))) << line;
}
