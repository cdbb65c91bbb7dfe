#pragma once

// Runs kavex-cli's commands in the test's own thread against simulators of the same process:
// the simulators answer inside the command's waits, as they would from another program.

#include "cli/CommandLine.h"
#include "cli/Output.h"
#include "cli/Runner.h"
#include "platform/io/Clock.h"

#include <QByteArray>
#include <QFile>
#include <QStringList>
#include <QTemporaryFile>

#include <gtest/gtest.h>

namespace kavex::test {

struct CliRun {
    int code = -1;
    QByteArray out; // stdout
    QByteArray err; // stderr
    double seconds = 0.0;
    bool parsed = false;
};

inline CliRun runCli(const QStringList& args, platform::Clock& clock) {
    CliRun run;
    const cli::CommandLine cl =
        cli::ParseCommandLine(QStringList{QStringLiteral("kavex-cli")} + args);
    EXPECT_EQ(cl.status, cli::CommandLine::Run) << cl.text.toStdString();
    if (cl.status != cli::CommandLine::Run)
        return run;
    run.parsed = true;
    QTemporaryFile out;
    QTemporaryFile err;
    if (!out.open() || !err.open()) {
        ADD_FAILURE() << "no temporary files";
        return run;
    }
    cli::Output output(out.handle(), err.handle(), false, false, false);
    platform::SteadyClock wall;
    const double start = wall.now();
    run.code = cli::RunCommand(cl.options, output, clock, {});
    run.seconds = wall.now() - start;
    QFile o(out.fileName());
    QFile e(err.fileName());
    if (o.open(QIODevice::ReadOnly))
        run.out = o.readAll();
    if (e.open(QIODevice::ReadOnly))
        run.err = e.readAll();
    return run;
}

} // namespace kavex::test
