#pragma once

// The exit status of kavex-cli, one meaning each, so scripts and cron can tell what went wrong.

#include <QString>

namespace kavex::cli {

constexpr int kExitSuccess = 0;
constexpr int kExitDifferences = 1; // the sets differ, or a verification found a mismatch
constexpr int kExitUsage = 2;       // the command line or the sensors file is wrong
constexpr int kExitUnreachable = 3; // a sensor cannot be reached or stopped answering
constexpr int kExitFileError = 4;   // a file cannot be read or written

// The codes as the --help text lists them.
QString ExitCodesHelp();

} // namespace kavex::cli
