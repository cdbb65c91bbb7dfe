/*
 * Turns the argument list of kavex-cli into a result that says run, show help or report an error,
 * with the text or the options that go with it. The command is looked up first in a fixed table,
 * which also feeds the help texts and decides whether a file argument is needed. A parser is then
 * set up with the options of that command alone, and its values are checked step by step. The
 * first problem found ends the work and becomes the error text. Nothing is printed, opened or
 * connected here; that is left to the caller.
 */
#include "cli/CommandLine.h"

#include "cli/ExitCodes.h"

#include <QCommandLineParser>

#include <algorithm>
#include <array>
#include <cmath>

namespace kavex::cli {

namespace {

// The arguments text does more than fill the usage line: if it is not empty, ParseCommandLine
// demands exactly one positional argument, otherwise none.
struct CommandInfo {
    Command command;
    const char* name;
    const char* arguments; // positional arguments for the usage line
    const char* summary;
};

// The general help lists the commands in this order and shows the summary up to its first full
// stop, so that first sentence has to make sense alone and must not contain an abbreviation with a
// dot. A new command needs an entry here, a larger array size and a case in both switches of
// ParseCommandLine.
constexpr std::array<CommandInfo, 6> kCommands = {{
    {Command::Status, "status", "", "Connects as TRY TO CONNECT does and prints the status text."},
    {Command::Get, "get", "",
     "Reads the whole parameter set (base words and the 31 teach vectors) from the sensor's RAM "
     "or EEPROM and writes it as a parameter file: to -o FILE, or to stdout. With --sensors, -o "
     "names a directory that receives <name>.ini per sensor."},
    {Command::Put, "put", "FILE",
     "Checks the parameter file FILE as the program's FILE -> GET does and sends it to the "
     "sensor's RAM or EEPROM. With --sensors, FILE is a directory holding <name>.ini per "
     "sensor."},
    {Command::Diff, "diff", "FILE",
     "Prints every word that differs between the parameter file FILE and the sensor: its name "
     "on the panels, the file's value and the sensor's value, tab-separated. Exit status 0 when "
     "equal, 1 when not. With --sensors, FILE is a directory holding <name>.ini per sensor."},
    {Command::Measure, "measure", "",
     "Measures as GO does and prints one line per measurement in the record file's columns. "
     "Ctrl-C or a closed pipe ends it after a whole line."},
    {Command::Publish, "publish", "",
     "Measures as measure does and publishes each measurement and the station's status to an "
     "MQTT broker, as the program does while GO runs; stdout stays empty. Ends with a summary "
     "on stderr. Ctrl-C ends it after the measurement under way. One sensor only."},
}};

// Matches the exact lower-case name and returns nullptr for an unknown one. The pointer leads into
// the constant table and stays valid throughout the run.
const CommandInfo* findCommand(const QString& name) {
    for (const CommandInfo& c : kCommands)
        if (name == QLatin1String(c.name))
            return &c;
    return nullptr;
}

QString generalHelp() {
    QString t = QStringLiteral(
        "Usage: kavex-cli COMMAND [options]\n"
        "Works on a KAVEX gloss sensor, or a whole line of them, without a window.\n\n"
        "Commands:\n");
    for (const CommandInfo& c : kCommands)
        t += QStringLiteral("  %1%2\n")
                 .arg(QLatin1String(c.name), -9)
                 .arg(QString::fromLatin1(c.summary).section(QLatin1Char('.'), 0, 0) +
                      QLatin1Char('.'));
    t += QStringLiteral(
        "\nThe sensor: --tcp HOST[:PORT] (port 10001 by default), --serial DEVICE [--baud N], or "
        "--sensors FILE [--jobs N] for a line of sensors.\n"
        "'kavex-cli COMMAND --help' shows a command's options.\n\n");
    t += ExitCodesHelp();
    return t;
}

// Accepts the two words in lower case only. On any other text eeprom keeps its value and the
// caller reports the error.
bool parseMemory(const QString& text, bool& eeprom) {
    if (text == QLatin1String("ram")) {
        eeprom = false;
        return true;
    }
    if (text == QLatin1String("eeprom")) {
        eeprom = true;
        return true;
    }
    return false;
}

// A whole decimal number in lo..hi.
bool parseInt(const QString& text, int lo, int hi, int& out) {
    bool ok = false;
    const qlonglong v = text.toLongLong(&ok, 10);
    // Asking for a leading digit refuses "+5", which toLongLong would accept. The range is tested
    // on the 64-bit value before the cast: 4294967297 would otherwise shrink to 1 and pass. On
    // failure out is left alone.
    if (!ok || text.isEmpty() || !text.at(0).isDigit() || v < lo || v > hi)
        return false;
    out = static_cast<int>(v);
    return true;
}

// One value, given once.
bool single(const QCommandLineParser& p, const QCommandLineOption& o) {
    return p.values(o).size() <= 1;
}

// Returns an empty string when everything is in order, otherwise the reason, to which the caller
// adds the command name. It only collects what the command line says; combining that with the
// settings file happens later.
QString publishOptions(const QCommandLineParser& p, const QCommandLineOption& broker,
                       const QCommandLineOption& station, const QCommandLineOption& prefix,
                       const QCommandLineOption& qos, const QCommandLineOption& mqttConfig,
                       Options& o) {
    // --sensors is registered for all commands, so the parser lets it through and it has to be
    // refused here.
    if (p.isSet(QStringLiteral("sensors")))
        return QStringLiteral("publishes from one sensor: name it with --tcp or --serial.");
    for (const QCommandLineOption* opt : {&broker, &station, &prefix, &qos, &mqttConfig})
        if (!single(p, *opt))
            return QStringLiteral("--%1 is given more than once.").arg(opt->names().first());
    // Either option is enough, and both may be given together; the broker address then overrides
    // the one in the file.
    if (!p.isSet(broker) && !p.isSet(mqttConfig))
        return QStringLiteral("name the broker with --broker or --mqtt-config.");
    if (p.isSet(mqttConfig)) {
        o.mqttConfig = p.value(mqttConfig);
        if (o.mqttConfig.isEmpty())
            return QStringLiteral("--mqtt-config needs a file name.");
    }
    if (p.isSet(broker)) {
        // The same HOST[:PORT] form as --tcp, with the broker's own default port.
        Target t;
        QString why;
        if (!ParseTcpTarget(p.value(broker), t, why))
            return QStringLiteral("--broker: ") + why;
        o.brokerHost = t.host;
        const QString text = p.value(broker);
        // ParseTcpTarget fills in the sensor port when none is given, so t.port cannot show
        // whether the user named one. The text is examined instead: "host" has no colon and gets
        // the broker default, "host:1884" has one and keeps 1884. In brackets, "[::1]" ends with
        // the bracket and gets the default, while "[::1]:1884" keeps its port.
        const bool hasPort = text.startsWith(QLatin1Char('[')) ? !text.endsWith(QLatin1Char(']'))
                                                               : text.count(QLatin1Char(':')) == 1;
        o.brokerPort = hasPort ? t.port : kDefaultBrokerPort;
    }
    // The station and prefix are judged with the settings file's own checks once merged.
    if (p.isSet(station)) {
        // The flag tells a name given as empty text from one not given at all, which the string
        // alone could not show.
        o.hasStation = true;
        o.station = p.value(station);
    }
    if (p.isSet(prefix)) {
        o.hasPrefix = true;
        o.prefix = p.value(prefix);
    }
    if (p.isSet(qos) && !parseInt(p.value(qos), 0, 1, o.qos))
        return QStringLiteral("--qos takes 0 or 1.");
    return QString();
}

CommandLine error(const QString& text) {
    CommandLine r;
    r.status = CommandLine::Error;
    r.text = text + QStringLiteral("\nTry 'kavex-cli --help'.\n");
    return r;
}

} // namespace

// Gives an empty string for a value that is not in the table.
QString CommandName(Command command) {
    for (const CommandInfo& c : kCommands)
        if (c.command == command)
            return QLatin1String(c.name);
    return QString();
}

// Expects the program name in args[0] and the command in args[1]. The checks run from general to
// specific: command, option syntax, help, target, common options, file argument, then the options
// of the command. A wrong line therefore reports the first problem in this order, not all of them.
CommandLine ParseCommandLine(const QStringList& args) {
    if (args.size() < 2) {
        CommandLine r = error(QStringLiteral("kavex-cli: no command given."));
        return r;
    }
    const QString& first = args.at(1);
    if (first == QLatin1String("--help") || first == QLatin1String("-h") ||
        first == QLatin1String("help")) {
        CommandLine r;
        r.status = CommandLine::Help;
        r.text = generalHelp();
        return r;
    }
    const CommandInfo* info = findCommand(first);
    if (!info)
        return error(QStringLiteral("kavex-cli: unknown command \"%1\".").arg(first));
    const Command cmd = info->command;
    // Looked for before the parser is set up, because no such option is registered and the parser
    // would only call it unknown. Matching the beginning also catches the --password=TEXT form,
    // and the single dash is covered because the parser treats such words as long options.
    if (cmd == Command::Publish && std::any_of(args.begin(), args.end(), [](const QString& a) {
            return a.startsWith(QLatin1String("--password")) ||
                   a.startsWith(QLatin1String("-password"));
        }))
        // Never taken here: other users see a process's command line.
        return error(QStringLiteral(
            "kavex-cli publish: the password is read from the --mqtt-config file only."));

    QCommandLineParser p;
    // With this mode "-tcp HOST" means the same as "--tcp HOST". In return, short options cannot
    // be bundled: "-qv" is read as one long option named qv.
    p.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    p.setApplicationDescription(QString::fromLatin1(info->summary));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Shows this help."));
    const QCommandLineOption tcp(QStringLiteral("tcp"),
                                 QStringLiteral("The sensor at HOST, port 10001 or PORT."),
                                 QStringLiteral("HOST[:PORT]"));
    const QCommandLineOption serial(QStringLiteral("serial"),
                                    QStringLiteral("The sensor on the serial device DEVICE."),
                                    QStringLiteral("DEVICE"));
    const QCommandLineOption baud(QStringLiteral("baud"),
                                  QStringLiteral("Baud rate of --serial: 9600, 19200 (default), "
                                                 "38400, 57600 or 115200."),
                                  QStringLiteral("N"));
    const QCommandLineOption sensors(
        QStringLiteral("sensors"),
        QStringLiteral("A line of sensors, one a line: NAME tcp HOST[:PORT] or NAME serial "
                       "DEVICE [BAUD]; '#' starts a comment. One result row per sensor."),
        QStringLiteral("FILE"));
    const QCommandLineOption jobs(
        QStringLiteral("jobs"),
        QStringLiteral("With --sensors: works on up to N sensors at a time (default 4)."),
        QStringLiteral("N"));
    const QCommandLineOption quiet({QStringLiteral("q"), QStringLiteral("quiet")},
                                   QStringLiteral("No progress and no notes on stderr."));
    const QCommandLineOption verbose(
        {QStringLiteral("v"), QStringLiteral("verbose")},
        QStringLiteral("Prints every exchange on stderr: command name and frames in hex."));
    const QCommandLineOption from(QStringLiteral("from"),
                                  QStringLiteral("Where to read from: ram or eeprom."),
                                  QStringLiteral("ram|eeprom"));
    const QCommandLineOption output(
        {QStringLiteral("o"), QStringLiteral("output")},
        QStringLiteral("The parameter file to write (a directory with --sensors)."),
        QStringLiteral("FILE"));
    const QCommandLineOption to(QStringLiteral("to"),
                                QStringLiteral("Where to send to: ram or eeprom."),
                                QStringLiteral("ram|eeprom"));
    const QCommandLineOption verify(
        QStringLiteral("verify"),
        QStringLiteral("Reads the set back after sending and compares it with the file."));
    const QCommandLineOption dryRun(
        QStringLiteral("dry-run"),
        QStringLiteral("Prints what differs between the file and the sensor; sends nothing."));
    const QCommandLineOption against(QStringLiteral("against"),
                                     QStringLiteral("What to compare with: ram or eeprom."),
                                     QStringLiteral("ram|eeprom"));
    const QCommandLineOption count(QStringLiteral("count"),
                                   QStringLiteral("Stops after N measurements."),
                                   QStringLiteral("N"));
    const QCommandLineOption seconds(QStringLiteral("seconds"),
                                     QStringLiteral("Stops after S seconds."), QStringLiteral("S"));
    const QCommandLineOption format(QStringLiteral("format"),
                                    QStringLiteral("tsv (the record file's own lines, the "
                                                   "default), csv or jsonl."),
                                    QStringLiteral("tsv|csv|jsonl"));
    const QCommandLineOption broker(QStringLiteral("broker"),
                                    QStringLiteral("The MQTT broker at HOST, port 1883 or PORT."),
                                    QStringLiteral("HOST[:PORT]"));
    const QCommandLineOption station(
        QStringLiteral("station"),
        QStringLiteral("The station's name in the messages and topics (default: the host name)."),
        QStringLiteral("NAME"));
    const QCommandLineOption prefix(QStringLiteral("prefix"),
                                    QStringLiteral("The topic prefix (default: kavex/<station>)."),
                                    QStringLiteral("P"));
    const QCommandLineOption qos(QStringLiteral("qos"),
                                 QStringLiteral("The measurements' quality of service: 0 or 1."),
                                 QStringLiteral("0|1"));
    const QCommandLineOption mqttConfig(
        QStringLiteral("mqtt-config"),
        QStringLiteral("The program's publishing settings file (Mqtt.cfg), with the user name and "
                       "password; the options above override what it says."),
        QStringLiteral("FILE"));
    p.addOptions({help, tcp, serial, baud, sensors, jobs, quiet, verbose});
    // Only the options of the chosen command are registered, so the parser itself rejects a
    // misplaced one such as "status --count 3". The later reads of count, format and the like rely
    // on this, since each option is queried only under a command that registered it.
    switch (cmd) {
    case Command::Status:
        break;
    case Command::Get:
        p.addOptions({from, output});
        break;
    case Command::Put:
        p.addOptions({to, verify, dryRun});
        break;
    case Command::Diff:
        p.addOption(against);
        break;
    case Command::Measure:
        p.addOptions({count, seconds, format});
        break;
    case Command::Publish:
        p.addOptions({count, seconds, broker, station, prefix, qos, mqttConfig});
        break;
    }
    // This serves the help text alone. The parser does not enforce the number of positional
    // arguments, which is why they are counted further down.
    if (info->arguments[0] != '\0')
        p.addPositionalArgument(QLatin1String(info->arguments),
                                QStringLiteral("The parameter file (a directory with --sensors)."));

    QStringList rest = args;
    rest.removeAt(1); // the command; QCommandLineParser takes the program's name first
    const QString name = QStringLiteral("kavex-cli ") + QLatin1String(info->name);
    // parse() hands errors back, whereas process() would print them and end the program itself.
    if (!p.parse(rest))
        return error(name + QStringLiteral(": ") + p.errorText());
    // Answered before the target is checked, so "kavex-cli get --help" works without naming a
    // sensor.
    if (p.isSet(help)) {
        CommandLine r;
        r.status = CommandLine::Help;
        // The usage line names the command, not only the program (whose name Qt takes from
        // the application, when there is one).
        QString text = p.helpText();
        const qsizetype options = text.indexOf(QStringLiteral(" [options]"));
        // Everything before " [options]" is replaced, so that the line reads "Usage: kavex-cli put
        // [options] FILE" whatever the program is called. If the text has another form, it is left
        // as Qt made it.
        if (text.startsWith(QStringLiteral("Usage: ")) && options > 0)
            text.replace(0, options, QStringLiteral("Usage: ") + name);
        r.text = text + QLatin1Char('\n') + ExitCodesHelp();
        return r;
    }

    CommandLine r;
    r.status = CommandLine::Run;
    // o refers into r, so each assignment below fills the result that is returned at the end.
    Options& o = r.options;
    o.command = cmd;
    // Builds a new result, so options that were already filled in do not reach the caller along
    // with an error.
    auto fail = [&](const QString& why) { return error(name + QStringLiteral(": ") + why); };

    const int targets = int(p.isSet(tcp)) + int(p.isSet(serial)) + int(p.isSet(sensors));
    if (targets == 0)
        return fail(QStringLiteral("name the sensor with --tcp, --serial or --sensors."));
    // The sum counts kinds of target, so "--tcp A --tcp B" still gives 1. The sizes of the value
    // lists catch such repetitions.
    if (targets > 1 || p.values(tcp).size() > 1 || p.values(serial).size() > 1 ||
        p.values(sensors).size() > 1)
        return fail(QStringLiteral("name one sensor (--tcp or --serial) or one --sensors file."));
    if (p.isSet(baud) && !p.isSet(serial))
        return fail(QStringLiteral("--baud goes with --serial."));
    QString why;
    if (p.isSet(tcp)) {
        if (!ParseTcpTarget(p.value(tcp), o.target, why))
            return fail(QStringLiteral("--tcp: ") + why);
        o.hasTarget = true;
    } else if (p.isSet(serial)) {
        // Without --baud the second value is an empty string, and choosing the rate is left to
        // ParseSerialTarget.
        if (!ParseSerialTarget(p.value(serial), p.value(baud), o.target, why))
            return fail(QStringLiteral("--serial: ") + why);
        o.hasTarget = true;
    } else {
        // hasTarget is not set on this path, and the check for get below takes that as the sign
        // for a line of sensors.
        o.sensorsFile = p.value(sensors);
        if (o.sensorsFile.isEmpty())
            return fail(QStringLiteral("--sensors needs a file name."));
    }
    if (p.isSet(jobs) && !parseInt(p.value(jobs), 1, kMaxJobs, o.jobs))
        return fail(QStringLiteral("--jobs takes a number from 1 to %1.").arg(kMaxJobs));
    o.quiet = p.isSet(quiet);
    o.verbose = p.isSet(verbose);
    if (o.quiet && o.verbose)
        return fail(QStringLiteral("--quiet and --verbose exclude each other."));

    const QStringList positional = p.positionalArguments();
    const qsizetype wanted = info->arguments[0] != '\0' ? 1 : 0;
    // One file for put and diff, none for the other commands. If none is wanted, the list cannot
    // be empty here, so first() has an element to name.
    if (positional.size() != wanted) {
        if (wanted == 0)
            return fail(QStringLiteral("unexpected argument \"%1\".").arg(positional.first()));
        return fail(
            positional.isEmpty()
                ? QStringLiteral("names no parameter file.")
                : QStringLiteral("takes one parameter file, not %1.").arg(positional.size()));
    }
    if (wanted == 1) {
        o.file = positional.first();
        // A quoted empty argument counts as one positional argument and passes the test above, so
        // it is refused separately.
        if (o.file.isEmpty())
            return fail(QStringLiteral("the parameter file's name is empty."));
    }

    // Shared by --from, --to and --against, which all fill o.eeprom; an empty return means
    // success. There is no default: the user has to say whether RAM or EEPROM is meant, and naming
    // it twice is an error as well.
    auto memory = [&](const QCommandLineOption& opt, const char* optName) -> QString {
        if (!p.isSet(opt))
            return QStringLiteral("needs --%1 ram or --%1 eeprom.").arg(QLatin1String(optName));
        if (p.values(opt).size() > 1 || !parseMemory(p.value(opt), o.eeprom))
            return QStringLiteral("--%1 takes ram or eeprom.").arg(QLatin1String(optName));
        return QString();
    };
    switch (cmd) {
    case Command::Status:
        break;
    case Command::Get:
        why = memory(from, "from");
        if (!why.isEmpty())
            return fail(why);
        o.output = p.value(output);
        // A missing -o means stdout, whereas an empty name is a mistake. Asking isSet tells the
        // two apart.
        if (p.isSet(output) && o.output.isEmpty())
            return fail(QStringLiteral("-o needs a file name."));
        // Several sensors cannot share stdout here, because each one gets its own file in the
        // directory.
        if (!o.hasTarget && o.output.isEmpty())
            return fail(QStringLiteral("with --sensors, -o names the directory for the files."));
        break;
    case Command::Put:
        why = memory(to, "to");
        if (!why.isEmpty())
            return fail(why);
        o.verify = p.isSet(verify);
        o.dryRun = p.isSet(dryRun);
        // A dry run sends nothing, so there would be nothing to read back and compare.
        if (o.verify && o.dryRun)
            return fail(QStringLiteral("--verify and --dry-run exclude each other."));
        break;
    case Command::Diff:
        why = memory(against, "against");
        if (!why.isEmpty())
            return fail(why);
        break;
    case Command::Measure:
    // Both commands share the limits on count and time. Measure then leaves the case at its own
    // break, and publish goes on to the broker options. With neither limit given, o.count and
    // o.seconds keep their defaults.
    case Command::Publish:
        if (p.isSet(count) && p.isSet(seconds))
            return fail(QStringLiteral("--count and --seconds exclude each other."));
        if (p.isSet(count) && !parseInt(p.value(count), 1, kMaxCount, o.count))
            return fail(
                QStringLiteral("--count takes a whole number from 1 to %1.").arg(kMaxCount));
        if (p.isSet(seconds)) {
            bool ok = false;
            o.seconds = p.value(seconds).toDouble(&ok);
            if (!ok || !std::isfinite(o.seconds) || o.seconds <= 0.0 || o.seconds > kMaxSeconds)
                return fail(QStringLiteral("--seconds takes a number of seconds above 0."));
        }
        if (cmd == Command::Measure) {
            if (p.isSet(format) && !ParseLineFormat(p.value(format), o.format))
                return fail(QStringLiteral("--format takes tsv, csv or jsonl."));
            break;
        }
        why = publishOptions(p, broker, station, prefix, qos, mqttConfig, o);
        if (!why.isEmpty())
            return fail(why);
        break;
    }
    return r;
}

} // namespace kavex::cli
