// kavex-cli: the sensor's parameters, status and measurements without a window.
#include "cli/CommandLine.h"
#include "cli/ExitCodes.h"
#include "cli/Output.h"
#include "cli/Runner.h"
#include "measure/Measure.h"
#include "mqtt/Payload.h"
#include "mqtt/Publisher.h"
#include "mqtt/Settings.h"
#include "platform/io/Clock.h"
#include "platform/io/EventPump.h"

#include <QCoreApplication>
#include <QFileInfo>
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

// How long publish waits at the end for the queue to reach the broker (and, at QoS 1, for the
// broker's receipts).
constexpr double kHandOverSeconds = 5.0;

// publish: the settings file's, with the options given overriding them. The reason they
// cannot be used, or empty.
QString publishSettings(const kavex::cli::Options& o, kavex::mqtt::Settings& s) {
    if (!o.mqttConfig.isEmpty()) {
        // The program's loader takes a missing file as "all defaults"; named here, it must be.
        if (!QFileInfo(o.mqttConfig).isFile())
            return QStringLiteral("%1 is not a file").arg(o.mqttConfig);
        QString error;
        QStringList problems;
        if (!kavex::mqtt::LoadSettings(o.mqttConfig, s, &error, &problems))
            return error;
        // Nobody watches a headless station: a setting that fell back to its default would
        // publish somewhere else unseen.
        if (!problems.isEmpty())
            return o.mqttConfig + QStringLiteral(": ") + problems.join(QStringLiteral("; "));
    }
    if (!o.brokerHost.isEmpty()) {
        s.host = o.brokerHost;
        s.port = o.brokerPort;
    }
    if (o.hasStation)
        s.station = o.station;
    if (o.hasPrefix)
        s.prefix = o.prefix;
    if (o.qos >= 0)
        s.qos = o.qos;
    // The command itself asks for publishing, whatever the file's switch says.
    s.enabled = true;
    return kavex::mqtt::SettingsProblem(s);
}

// Measures as measure does and publishes every measurement; the exit status.
int publish(const kavex::cli::Options& o, kavex::cli::Output& out, kavex::platform::Clock& clock) {
    using namespace kavex;
    const QString name = QStringLiteral("kavex-cli publish: ");
    mqtt::Settings settings;
    const QString why = publishSettings(o, settings);
    if (!why.isEmpty()) {
        out.error(name + why);
        return o.mqttConfig.isEmpty() ? cli::kExitUsage : cli::kExitFileError;
    }
    mqtt::Publisher publisher;
    bool reached = false;
    publisher.Changed = [&] { reached = reached || publisher.state() == mqtt::State::Connected; };

    // Connected once the sensor answered, so the station comes online with its status text;
    // the first measurements wait in the queue meanwhile.
    bool started = false;
    cli::MeasurementHooks hooks;
    hooks.status = [&](const QString& status) {
        publisher.setSensorStatus(status.toLatin1());
        if (!started)
            publisher.configure(settings);
        started = true;
    };
    hooks.measured = [&](const measure::MeasurementRecord& r) {
        publisher.publishMeasurement(mqtt::Source::Go, mqtt::ValuesOf(r));
    };
    int code = cli::RunCommand(
        o, out, clock, [] { return interruptedFlag != 0; }, hooks);

    // What waits goes out while the broker takes it, and at QoS 1 the broker confirms it; a
    // broker away gets a bounded while to come back.
    platform::EventPump pump(clock);
    const double end = clock.now() + kHandOverSeconds;
    for (double now = clock.now();
         (publisher.waiting() > 0 || publisher.unconfirmed() > 0) && now < end; now = clock.now())
        pump.waitEvents(end - now);
    const QString lastError = publisher.lastError();
    // A measurement still unconfirmed when the client closes counts as dropped.
    publisher.stop();
    const std::uint64_t lost = publisher.dropped() + std::uint64_t(publisher.waiting());

    out.note(name + QStringLiteral("%1 published, %2 dropped").arg(publisher.sent()).arg(lost));
    const QString broker = QStringLiteral("%1:%2").arg(settings.host).arg(settings.port);
    QString fault;
    if (!reached)
        fault = QStringLiteral("the broker at %1 was never reached").arg(broker);
    else if (lost > 0)
        fault =
            QStringLiteral("%1 message(s) did not reach the broker at %2").arg(lost).arg(broker);
    if (!fault.isEmpty()) {
        if (!lastError.isEmpty())
            fault += QStringLiteral(" (") + lastError + QLatin1Char(')');
        out.error(name + fault);
        if (code == cli::kExitSuccess)
            code = cli::kExitUnreachable;
    }
    return code;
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

    // Ctrl-C ends measuring after a whole line (or the measurement under way); the other commands
    // end at once as usual.
    QSocketNotifier* wake = nullptr;
    const bool measuring =
        o.command == kavex::cli::Command::Measure || o.command == kavex::cli::Command::Publish;
    if (measuring && ::pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) == 0) {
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
    if (o.command == kavex::cli::Command::Publish)
        return publish(o, out, clock);
    return kavex::cli::RunCommand(o, out, clock, [] { return interruptedFlag != 0; });
}
