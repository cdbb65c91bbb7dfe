// kavex-cli: the sensor's parameters, status and measurements without a window.
#include "cli/CommandLine.h"
#include "cli/ExitCodes.h"
#include "cli/Output.h"
#include "cli/Runner.h"
#include "platform/io/Clock.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t interruptedFlag = 0;
int wakePipe[2] = {-1, -1};

void onInterrupt(int) {
    interruptedFlag = 1;
    // Wakes the event loop wherever it waits; a full pipe is awake anyway.
    const char c = 1;
    [[maybe_unused]] const ssize_t r = ::write(wakePipe[1], &c, 1);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // A closed pipe is seen as a failed write, never as a signal that kills mid-line.
    std::signal(SIGPIPE, SIG_IGN);

    const kavex::cli::CommandLine cl = kavex::cli::ParseCommandLine(QCoreApplication::arguments());
    if (cl.status == kavex::cli::CommandLine::Help) {
        std::fputs(cl.text.toLocal8Bit().constData(), stdout);
        return kavex::cli::kExitSuccess;
    }
    if (cl.status == kavex::cli::CommandLine::Error) {
        std::fputs(cl.text.toLocal8Bit().constData(), stderr);
        return kavex::cli::kExitUsage;
    }
    const kavex::cli::Options& o = cl.options;

    // Ctrl-C ends measuring after a whole line; the other commands end at once as usual.
    QSocketNotifier* wake = nullptr;
    if (o.command == kavex::cli::Command::Measure &&
        ::pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        wake = new QSocketNotifier(wakePipe[0], QSocketNotifier::Read, &app);
        QObject::connect(wake, &QSocketNotifier::activated, [] {
            char buf[16];
            while (::read(wakePipe[0], buf, sizeof buf) > 0) {
            }
        });
        struct sigaction sa {};
        sa.sa_handler = onInterrupt;
        sa.sa_flags = SA_RESTART;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGINT, &sa, nullptr);
        sigaction(SIGTERM, &sa, nullptr);
    }

    kavex::platform::SteadyClock clock;
    kavex::cli::Output out(STDOUT_FILENO, STDERR_FILENO, o.quiet, o.verbose,
                           ::isatty(STDERR_FILENO) == 1);
    return kavex::cli::RunCommand(o, out, clock, [] { return interruptedFlag != 0; });
}
