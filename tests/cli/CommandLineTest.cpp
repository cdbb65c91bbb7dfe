// The command line of kavex-cli: what runs, what is refused and why, and the help.
#include "cli/CommandLine.h"

#include <gtest/gtest.h>

using namespace kavex::cli;

namespace {

// The program name goes first because ParseCommandLine takes the whole argument list, as main()
// receives it.
CommandLine parse(std::initializer_list<const char*> args) {
    QStringList l{QStringLiteral("kavex-cli")};
    for (const char* a : args)
        l << QString::fromUtf8(a);
    return ParseCommandLine(l);
}

} // namespace

TEST(CommandLine, CommandsTakeTheirOptions) {
    {
        const CommandLine c = parse({"status", "--tcp", "127.0.0.1:10002"});
        ASSERT_EQ(c.status, CommandLine::Run) << c.text.toStdString();
        EXPECT_EQ(c.options.command, Command::Status);
        EXPECT_TRUE(c.options.hasTarget);
        EXPECT_EQ(c.options.target.port, 10002);
    }
    {
        // The same eeprom flag serves --from here and --to in the put case below: eeprom sets it,
        // ram leaves it false. The -o name goes to output, apart from the file that put takes as
        // its plain argument.
        const CommandLine c = parse({"get", "--from", "eeprom", "-o", "set.ini", "--serial",
                                     "/dev/ttyUSB0", "--baud", "38400", "--quiet"});
        ASSERT_EQ(c.status, CommandLine::Run) << c.text.toStdString();
        EXPECT_TRUE(c.options.eeprom);
        EXPECT_EQ(c.options.output, QStringLiteral("set.ini"));
        EXPECT_EQ(c.options.target.kind, Target::Serial);
        EXPECT_EQ(c.options.target.baud, 38400);
        EXPECT_TRUE(c.options.quiet);
    }
    {
        const CommandLine c = parse({"put", "a.ini", "--to", "ram", "--verify", "--tcp", "h"});
        ASSERT_EQ(c.status, CommandLine::Run) << c.text.toStdString();
        EXPECT_FALSE(c.options.eeprom);
        EXPECT_TRUE(c.options.verify);
        EXPECT_EQ(c.options.file, QStringLiteral("a.ini"));
    }
    {
        // A sensor list takes the place of a single target, so hasTarget stays false although the
        // command is complete.
        const CommandLine c = parse({"measure", "--sensors", "line.txt", "--jobs", "8", "--seconds",
                                     "2.5", "--format", "jsonl"});
        ASSERT_EQ(c.status, CommandLine::Run) << c.text.toStdString();
        EXPECT_FALSE(c.options.hasTarget);
        EXPECT_EQ(c.options.sensorsFile, QStringLiteral("line.txt"));
        EXPECT_EQ(c.options.jobs, 8);
        EXPECT_DOUBLE_EQ(c.options.seconds, 2.5);
        EXPECT_EQ(c.options.format, LineFormat::Jsonl);
        // 0 means that no count was given. It cannot be mistaken for a typed value, since --count
        // 0 is refused.
        EXPECT_EQ(c.options.count, 0);
    }
}

TEST(CommandLine, PublishTakesTheBrokerAndWhatOverridesTheSettingsFile) {
    // The fields hold what the parser reports for options left out: no --broker gives an empty
    // host and port 0, no --qos gives -1, and no --count gives 0. A broker without a port gets
    // 1883. A bare ::1 is taken whole as the host, although it ends in a colon and a number; an
    // IPv6 address needs brackets to carry a port, as in [::1]:1884.
    struct Case {
        // Brace initialisation of this plain struct keeps the list's backing array alive as long
        // as the cases. A constructor that took the list and copied it into this member would
        // leave it dangling.
        std::initializer_list<const char*> args;
        const char* host;
        int port;
        const char* config;
        bool hasStation;
        int qos;
        int count;
    } const cases[] = {
        {{"publish", "--tcp", "h", "--broker", "mq.plant"}, "mq.plant", 1883, "", false, -1, 0},
        {{"publish", "--tcp", "h", "--broker", "10.0.0.5:8883", "--qos", "1", "--count", "5"},
         "10.0.0.5",
         8883,
         "",
         false,
         1,
         5},
        {{"publish", "--tcp", "h", "--broker", "::1"}, "::1", 1883, "", false, -1, 0},
        {{"publish", "--tcp", "h", "--broker", "[::1]:1884"}, "::1", 1884, "", false, -1, 0},
        {{"publish", "--serial", "/dev/x", "--mqtt-config", "Mqtt.cfg", "--station", "line 4",
          "--qos", "0"},
         "",
         0,
         "Mqtt.cfg",
         true,
         0,
         0},
    };
    for (const Case& c : cases) {
        const CommandLine r = parse(c.args);
        // ASSERT ends the whole test at the first refused command line, as the options of such a
        // result mean nothing; the EXPECT lines below let the other fields and cases go on.
        ASSERT_EQ(r.status, CommandLine::Run) << r.text.toStdString();
        const Options& o = r.options;
        EXPECT_EQ(o.command, Command::Publish);
        EXPECT_EQ(o.brokerHost, QString::fromUtf8(c.host));
        EXPECT_EQ(o.brokerPort, c.port);
        EXPECT_EQ(o.mqttConfig, QString::fromUtf8(c.config));
        // Only the flag is compared in this table; the text of a station is checked with "s1"
        // below.
        EXPECT_EQ(o.hasStation, c.hasStation);
        // -1 keeps "not given" apart from an explicit --qos 0, which the last case uses and which
        // has to override the settings file.
        EXPECT_EQ(o.qos, c.qos);
        EXPECT_EQ(o.count, c.count);
    }
    const CommandLine prefixed =
        parse({"publish", "--tcp", "h", "--broker", "b", "--prefix", "", "--station", "s1"});
    ASSERT_EQ(prefixed.status, CommandLine::Run);
    // Given empty, the prefix still overrides the file's (back to kavex/<station>).
    EXPECT_TRUE(prefixed.options.hasPrefix);
    // An empty text alone would look the same as no --prefix at all, so code that reads the
    // options must go by hasPrefix.
    EXPECT_TRUE(prefixed.options.prefix.isEmpty());
    EXPECT_EQ(prefixed.options.station, QStringLiteral("s1"));
}

TEST(CommandLine, WrongCommandLinesAreRefusedWithTheReason) {
    // Each command knows only its own options, so --from after status, --broker after measure and
    // --format after publish are unknown rather than misused. Numbers are refused at both ends
    // (--jobs 0 and 65, ports 0 and 70000) and when text follows them (5x). "nan" needs its own
    // case: Qt converts it to a double, and a plain test for values below a limit is false for it.
    // --password is tried in both spellings, with a space and with an equals sign, as both must
    // give the hint about the settings file.
    struct Case {
        std::initializer_list<const char*> args;
        // A fragment of the message, not the whole of it, so wording around it may change. It
        // still has to be specific enough that a refusal for another reason does not match.
        const char* reason;
    } const cases[] = {
        {{}, "no command"},
        {{"fetch", "--tcp", "h"}, "unknown command \"fetch\""},
        {{"status"}, "name the sensor"},
        {{"status", "--tcp", "h", "--serial", "/dev/x"}, "name one sensor"},
        {{"status", "--tcp", "a", "--tcp", "b"}, "name one sensor"},
        {{"status", "--tcp", "h:0"}, "--tcp:"},
        {{"status", "--tcp", "h", "--baud", "9600"}, "--baud goes with --serial"},
        {{"status", "--serial", "/dev/x", "--baud", "1200"}, "--serial:"},
        {{"status", "--tcp", "h", "--jobs", "0"}, "--jobs takes"},
        {{"status", "--tcp", "h", "--jobs", "65"}, "--jobs takes"},
        {{"status", "--tcp", "h", "--jobs", "-3"}, "--jobs takes"},
        {{"status", "--tcp", "h", "-q", "-v"}, "exclude each other"},
        {{"status", "--tcp", "h", "extra"}, "unexpected argument"},
        {{"status", "--tcp", "h", "--from", "ram"}, "Unknown option"},
        {{"get", "--tcp", "h"}, "needs --from ram or --from eeprom"},
        {{"get", "--tcp", "h", "--from", "flash"}, "--from takes ram or eeprom"},
        {{"get", "--sensors", "l", "--from", "ram"}, "with --sensors, -o names the directory"},
        {{"put", "--tcp", "h", "--to", "ram"}, "names no parameter file"},
        {{"put", "a", "b", "--tcp", "h", "--to", "ram"}, "takes one parameter file"},
        {{"put", "a", "--tcp", "h"}, "needs --to ram"},
        {{"put", "a", "--tcp", "h", "--to", "ram", "--verify", "--dry-run"}, "exclude each other"},
        {{"diff", "a", "--tcp", "h"}, "needs --against"},
        {{"measure", "--tcp", "h", "--count", "0"}, "--count takes"},
        {{"measure", "--tcp", "h", "--count", "5x"}, "--count takes"},
        {{"measure", "--tcp", "h", "--seconds", "-1"}, "--seconds takes"},
        {{"measure", "--tcp", "h", "--seconds", "nan"}, "--seconds takes"},
        {{"measure", "--tcp", "h", "--seconds", "1", "--count", "2"}, "exclude each other"},
        {{"measure", "--tcp", "h", "--format", "xml"}, "--format takes"},
        {{"measure", "--tcp", "h", "--broker", "b"}, "Unknown option"},
        {{"publish", "--tcp", "h"}, "name the broker with --broker or --mqtt-config"},
        {{"publish", "--sensors", "l", "--broker", "b"}, "publishes from one sensor"},
        {{"publish", "--tcp", "h", "--broker", "b:70000"}, "--broker:"},
        {{"publish", "--tcp", "h", "--broker", ""}, "--broker:"},
        {{"publish", "--tcp", "h", "--broker", "a", "--broker", "b"}, "more than once"},
        {{"publish", "--tcp", "h", "--broker", "b", "--qos", "2"}, "--qos takes 0 or 1"},
        {{"publish", "--tcp", "h", "--broker", "b", "--count", "1", "--seconds", "1"},
         "exclude each other"},
        {{"publish", "--tcp", "h", "--broker", "b", "--format", "csv"}, "Unknown option"},
        {{"publish", "--tcp", "h", "--mqtt-config", ""}, "--mqtt-config needs a file name"},
        {{"publish", "--tcp", "h", "--broker", "b", "--password", "x"},
         "password is read from the --mqtt-config file only"},
        {{"publish", "--tcp", "h", "--broker", "b", "--password=x"},
         "password is read from the --mqtt-config file only"},
    };
    for (const Case& c : cases) {
        const CommandLine r = parse(c.args);
        // The cases have no names, so the joined arguments label a failure. The lambda builds the
        // list in place, since args holds C strings that must be converted one by one; for the
        // case without arguments the label is empty.
        const QString shown = QStringList([&] {
                                  QStringList l;
                                  for (const char* a : c.args)
                                      l << QString::fromUtf8(a);
                                  return l;
                              }())
                                  .join(QLatin1Char(' '));
        // EXPECT keeps the loop going, so one run shows all the cases that fail.
        EXPECT_EQ(r.status, CommandLine::Error) << shown.toStdString();
        // The status alone would not do: a command line refused for some other reason would pass
        // unnoticed.
        EXPECT_TRUE(r.text.contains(QString::fromUtf8(c.reason)))
            << shown.toStdString() << " -> " << r.text.toStdString();
    }
}

TEST(CommandLine, HelpListsTheCommandsOptionsAndExitCodes) {
    // Without a command, --help gives the general text; after a command it gives that command's
    // own.
    const CommandLine general = parse({"--help"});
    ASSERT_EQ(general.status, CommandLine::Help);
    for (const char* word :
         {"status", "get", "put", "diff", "measure", "publish", "--sensors", "Exit status"})
        EXPECT_TRUE(general.text.contains(QLatin1String(word))) << word;
    // Without --help this line would be refused, as it names neither a sensor nor a parameter
    // file. Help therefore has to be settled before the checks for what a command needs.
    const CommandLine put = parse({"put", "--help"});
    ASSERT_EQ(put.status, CommandLine::Help);
    // The two spaces in "4  file error" are part of the layout of the exit code list, so a change
    // of its column width fails here.
    for (const char* word :
         {"kavex-cli put", "--verify", "--dry-run", "--to", "--jobs", "4  file error"})
        EXPECT_TRUE(put.text.contains(QLatin1String(word))) << word << "\n"
                                                            << put.text.toStdString();
    // --format belongs to measure; finding it here would mean that the help lists options put does
    // not accept.
    EXPECT_FALSE(put.text.contains(QLatin1String("--format")));
    const CommandLine publish = parse({"publish", "--help"});
    ASSERT_EQ(publish.status, CommandLine::Help);
    for (const char* word : {"kavex-cli publish", "--broker", "--station", "--prefix", "--qos",
                             "--mqtt-config", "--count", "--seconds"})
        EXPECT_TRUE(publish.text.contains(QLatin1String(word))) << word;
    // The parser recognises --password only to refuse it with a reason, so the help must not offer
    // it.
    EXPECT_FALSE(publish.text.contains(QLatin1String("--password")));
}
