/*
 * Builds the exit status section of the help from the header's constants, so the printed numbers
 * follow them.
 */
#include "cli/ExitCodes.h"

namespace kavex::cli {

QString ExitCodesHelp() {
    // Each arg() fills the lowest marker left, so the calls must keep the lines' order.
    return QStringLiteral("Exit status:\n"
                          "  %1  success\n"
                          "  %2  differences found, or the verification found a mismatch\n"
                          "  %3  usage error (command line or sensors file)\n"
                          "  %4  sensor not reachable or timed out\n"
                          "  %5  file error (cannot read or write a file)\n")
        .arg(kExitSuccess)
        .arg(kExitDifferences)
        .arg(kExitUsage)
        .arg(kExitUnreachable)
        .arg(kExitFileError);
}

} // namespace kavex::cli
