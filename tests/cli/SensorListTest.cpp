// The sensors file of a production line: what a good file gives and what every bad line says.
#include "cli/SensorList.h"
#include "cli/ExitCodes.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kavex::cli;

TEST(SensorList, ReadsEveryKindOfLine) {
    // Mixes LF and CR LF ends, blank and whitespace-only lines, tabs and runs of blanks as
    // separators, comments on their own and after an entry, and a last line without an end.
    const QByteArray file = "# station  link\n"
                            "press-1 tcp 10.0.0.21\r\n"
                            "\n"
                            "   \t \n"
                            "press-2\ttcp sensor.plant.local:10002   # the new one\n"
                            "v6 tcp [::1]:9000\n"
                            "v6bare tcp ::1\n"
                            "coater serial /dev/ttyUSB0 38400\n"
                            "dryer serial /dev/ttyS0\n"
                            "Trockner-Nr.3_ü tcp 127.0.0.1"; // no line end on the last line
    const SensorListResult r = ParseSensorList(file);
    ASSERT_EQ(r.status, SensorListResult::Ok) << r.describe("f").toStdString();
    // Has to stop the test on a mismatch, because the loop below indexes seven entries.
    ASSERT_EQ(r.sensors.size(), 7);

    struct Want {
        const char* name;
        int line;
        Target::Kind kind;
        const char* where; // host or device
        int portOrBaud;
    } const want[] = {
        {"press-1", 2, Target::Tcp, "10.0.0.21", 10001},
        {"press-2", 5, Target::Tcp, "sensor.plant.local", 10002},
        {"v6", 6, Target::Tcp, "::1", 9000},
        {"v6bare", 7, Target::Tcp, "::1", 10001},
        {"coater", 8, Target::Serial, "/dev/ttyUSB0", 38400},
        {"dryer", 9, Target::Serial, "/dev/ttyS0", 19200},
        {"Trockner-Nr.3_ü", 10, Target::Tcp, "127.0.0.1", 10001},
    };
    for (int i = 0; i < 7; ++i) {
        const Sensor& s = r.sensors[i];
        const Want& w = want[i];
        // The names include an umlaut and must be decoded as UTF-8; hosts and devices in this
        // table are plain ASCII.
        EXPECT_EQ(s.name, QString::fromUtf8(w.name)) << i;
        EXPECT_EQ(s.line, w.line) << w.name;
        EXPECT_EQ(s.target.kind, w.kind) << w.name;
        // Only the fields belonging to the link kind are compared.
        if (w.kind == Target::Tcp) {
            EXPECT_EQ(s.target.host, QString::fromLatin1(w.where)) << w.name;
            EXPECT_EQ(s.target.port, w.portOrBaud) << w.name;
        } else {
            EXPECT_EQ(s.target.device, QString::fromLatin1(w.where)) << w.name;
            EXPECT_EQ(s.target.baud, w.portOrBaud) << w.name;
        }
    }
    EXPECT_EQ(r.exitCode(), kExitSuccess);
}

TEST(SensorList, ABadLineGivesItsNumberAndReasonAndNoSensors) {
    // Each case gives a file, the line to be blamed and a piece of the reason. The ports 0 and
    // 65536 lie just outside the valid range of 1 to 65535, and "+5" is refused although many
    // number parsers would take it.
    struct Case {
        QByteArray file;
        int line;
        // In several cases good lines come first, so the reported number must be that of the
        // offending line. For a repeated name that is the later line, with the earlier one named
        // in the reason. The "x%2" case checks that a name which looks like a QString::arg marker
        // comes through the message unchanged.
        const char* reasonHas;
    } const cases[] = {
        {"a tcp h\nb\n", 2, "has no link"},
        {"a tcp h\nb udp h\n", 2, "unknown link \"udp\""},
        {"a tcp\n", 1, "tcp needs HOST[:PORT]"},
        {"a tcp h 5\n", 1, "more than tcp HOST[:PORT]"},
        {"a tcp h:0\n", 1, "port \"0\""},
        {"a tcp h:65536\n", 1, "port \"65536\""},
        {"a tcp h:+5\n", 1, "port \"+5\""},
        {"a tcp h:\n", 1, "port \"\""},
        {"a tcp :10001\n", 1, "no host"},
        {"a tcp [::1\n", 1, "closing"},
        {"a tcp [::1]x\n", 1, "unexpected \"x\""},
        {"a serial\n", 1, "serial needs DEVICE [BAUD]"},
        {"a serial /dev/ttyS0 9600 8N1\n", 1, "more than serial DEVICE [BAUD]"},
        {"a serial /dev/ttyS0 4800\n", 1, "baud rate \"4800\""},
        {"a serial /dev/ttyS0 19200x\n", 1, "baud rate \"19200x\""},
        {"a serial /dev/tty\x01S0\n", 1, "control character"},
        // Names become file names.
        {"x tcp h\n../etc tcp h\n", 2, "\"/\""},
        {"a/b tcp h\n", 1, "\"/\""},
        {".. tcp h\n", 1, "directory"},
        {". tcp h\n", 1, "directory"},
        {QByteArray("a\x1b[2J tcp h\n"), 1, "control character"},
        {QByteArray("a\0b tcp h\n", 10), 1, "control character"},
        {"a\r\r tcp h\n", 1, "control character"},
        {"a\xc2\x85 tcp h\n", 1, "control character"}, // NEL, a control character too
        {QByteArray(252, 'n') + " tcp h\n", 1, "longer than 251 bytes"},
        {"\xff\xfe tcp h\n", 1, "not UTF-8"},
        {"a tcp \xc3\n", 1, "not UTF-8"},
        // Names are unique.
        {"a tcp h\n# b\nb tcp h\na serial /dev/x\n", 4, "already used on line 1"},
        {"x%2 tcp h\nx%2 tcp h\n", 2, "\"x%2\" is already used on line 1"},
    };
    for (const Case& c : cases) {
        const SensorListResult r = ParseSensorList(c.file);
        EXPECT_EQ(r.status, SensorListResult::BadLine) << c.file.toStdString();
        EXPECT_EQ(r.line, c.line) << c.file.toStdString();
        EXPECT_TRUE(r.reason.contains(QString::fromLatin1(c.reasonHas)))
            << c.file.toStdString() << " -> " << r.reason.toStdString();
        // It is all or nothing: one bad line discards the good ones before it, so a caller cannot
        // go on with half a line of sensors.
        EXPECT_TRUE(r.sensors.isEmpty());
        EXPECT_EQ(r.exitCode(), kExitUsage);
        // The message names the file and the line, and shows no raw control character.
        const QString m = r.describe(QStringLiteral("line.txt"));
        // The message quotes text from the file, so the loop after this check makes sure that
        // characters such as ESC or NUL do not reach the terminal raw.
        EXPECT_TRUE(m.contains(QStringLiteral("line.txt, line %1: ").arg(c.line)))
            << m.toStdString();
        for (QChar ch : m)
            EXPECT_GE(ch.unicode(), 0x20) << m.toStdString();
    }
}

TEST(SensorList, ANameMayBeAsLongAsAFileNameAllows) {
    // 251 bytes and ".ini" make the 255 bytes a file name may have.
    const QByteArray name(251, 'n');
    // Together with the refused name of 252 bytes in the test above, this pins both sides of the
    // limit.
    const SensorListResult r = ParseSensorList(name + " tcp h\n");
    ASSERT_EQ(r.status, SensorListResult::Ok);
    EXPECT_EQ(r.sensors[0].name.toUtf8(), name);
    // A comment may follow a name directly.
    EXPECT_EQ(ParseSensorList("a tcp h#x\n").sensors.value(0).target.host, QStringLiteral("h"));
}

TEST(SensorList, AFileWithoutSensorsIsAUsageError) {
    // An empty file and one with only comments and blank lines are the same case: nothing is wrong
    // on any line, yet there is no sensor to work on.
    for (const QByteArray& file : {QByteArray(), QByteArray("# only\n\n  \r\n")}) {
        const SensorListResult r = ParseSensorList(file);
        EXPECT_EQ(r.status, SensorListResult::Empty);
        EXPECT_EQ(r.exitCode(), kExitUsage);
        EXPECT_TRUE(r.describe("s.txt").contains("names no sensor"));
    }
}

TEST(SensorList, AFileThatCannotBeReadIsAFileError) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const SensorListResult missing = ReadSensorList(dir.filePath("missing.txt"));
    // A file that cannot be opened has a status and exit code of its own, apart from the usage
    // error that bad content gives.
    EXPECT_EQ(missing.status, SensorListResult::CannotOpen);
    EXPECT_EQ(missing.exitCode(), kExitFileError);
    EXPECT_TRUE(missing.describe(dir.filePath("missing.txt")).contains("missing.txt"));
    // A path holding "%1" is shown as it is.
    SensorListResult badLine = ParseSensorList("a udp h\n");
    // Compared in full because QString::arg fills the lowest-numbered marker it finds: a path put
    // in first would have its own "%1" replaced by the next value.
    EXPECT_EQ(badLine.describe(QStringLiteral("/tmp/%1%2/s.txt")),
              QStringLiteral("Sensors file /tmp/%1%2/s.txt, line 1: unknown link \"udp\" (tcp "
                             "or serial)"));

    // A directory opens but cannot be read.
    EXPECT_EQ(ReadSensorList(dir.path()).exitCode(), kExitFileError);

    // Too large: refused without reading it all.
    QFile big(dir.filePath("big.txt"));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    // A valid sensor on the first line shows that the size alone leads to refusal, and that the
    // entry is not returned from a partly read file.
    const QByteArray line = "s tcp h\n";
    QByteArray content;
    // The filler alone grows past the limit, so the file with the sensor line in front is
    // certainly too large.
    while (content.size() <= kMaxSensorsFileBytes)
        content += "# filler filler filler filler filler filler filler filler filler\n";
    // Catches a short write, for instance on a full disk, which would leave the file below the
    // limit and make the test fail for the wrong reason.
    ASSERT_EQ(big.write(line + content), line.size() + content.size());
    // Closing writes out QFile's buffer, so the size is complete when the file is read by name.
    big.close();
    const SensorListResult r = ReadSensorList(big.fileName());
    EXPECT_EQ(r.status, SensorListResult::TooLarge);
    EXPECT_EQ(r.exitCode(), kExitFileError);
    EXPECT_TRUE(r.sensors.isEmpty());

    QFile good(dir.filePath("good.txt"));
    ASSERT_TRUE(good.open(QIODevice::WriteOnly));
    good.write("one tcp 127.0.0.1:10005\n");
    good.close();
    const SensorListResult ok = ReadSensorList(good.fileName());
    ASSERT_EQ(ok.status, SensorListResult::Ok);
    // value(0) gives a default sensor for an empty list where operator[] would go out of range, so
    // a failure shows as a wrong port and not as a crash.
    EXPECT_EQ(ok.sensors.value(0).target.port, 10005);
}
