#pragma once

// The command line of kavex-cli: a command, how to reach the sensor (or a sensors file) and the
// command's own options. Parsed without a running application, so it can be tested and fuzzed
// as it is.

#include "cli/MeasurementLine.h"
#include "cli/Target.h"

#include <QString>
#include <QStringList>

namespace kavex::cli {

enum class Command { Status, Get, Put, Diff, Measure, Publish };

constexpr int kDefaultJobs = 4;
constexpr int kMaxJobs = 64;
constexpr int kMaxCount = 1000000000;
constexpr double kMaxSeconds = 1.0e7;
constexpr int kDefaultBrokerPort = 1883;

struct Options {
    Command command = Command::Status;
    bool hasTarget = false; // --tcp or --serial
    Target target;
    QString sensorsFile; // --sensors
    int jobs = kDefaultJobs;
    bool eeprom = false; // --from, --to, --against: false RAM, true EEPROM
    QString file;        // put, diff: the parameter file (a directory with --sensors)
    QString output;      // get -o: a file (a directory with --sensors); empty: stdout
    bool verify = false;
    bool dryRun = false;
    int count = 0;        // measure, publish --count; 0: no limit
    double seconds = 0.0; // measure, publish --seconds; 0: no limit
    LineFormat format = LineFormat::Tsv;
    bool quiet = false;
    bool verbose = false;

    // publish: the settings file (empty: none); the flags below, when given, override it.
    QString mqttConfig;
    QString brokerHost; // --broker; empty: from the file
    int brokerPort = 0; // 0: the file's, or 1883
    QString station;    // --station (hasStation: given, so even empty overrides the file)
    bool hasStation = false;
    QString prefix; // --prefix
    bool hasPrefix = false;
    int qos = -1; // --qos; -1: the file's
};

struct CommandLine {
    enum Status {
        Run,   // `options` hold what to do
        Help,  // print `text` on stdout, exit 0
        Error, // print `text` on stderr, exit kExitUsage
    };
    Status status = Error;
    Options options;
    QString text;
};

// `args` as main() gets them, the program's name first.
CommandLine ParseCommandLine(const QStringList& args);

// The command's name as typed ("get").
QString CommandName(Command command);

} // namespace kavex::cli
