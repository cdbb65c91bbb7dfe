// kavex-sim: the simulated sensor as a program, for the demo, training and tests.

#include "Simulator.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QStringList>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

using kavex::sim::SimOptions;
using kavex::sim::Simulator;

namespace {

// The read end is watched by the event loop and the write end is used by the signal handler. Both
// stay -1 until pipe2 succeeds in main, and the handlers are installed only after that.
int signalPipe[2] = {-1, -1};

// Runs in signal context, where Qt and stdio must not be called. It therefore only writes one byte
// to the pipe; the notifier in main sees the read end become readable and calls quit() from the
// event loop.
void onSignal(int) {
    const char c = 1;
    // The result can be ignored because the pipe is non-blocking: a write fails when the pipe is
    // full, but then unread bytes are already waiting to wake the loop.
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &c, 1);
}

// An absent option counts as success and leaves *out alone, so the caller's default stands. False
// means the message has already been printed and the caller only has to return 2. Both bounds are
// inclusive: --split-at 63 is accepted with the range 0..63, while 64 is refused and *out keeps
// its old value.
bool intOption(const QCommandLineParser& p, const QString& name, int lo, int hi, int* out) {
    if (!p.isSet(name))
        return true;
    bool ok = false;
    const int v = p.value(name).toInt(&ok);
    // ok is false for text such as "12x" or "3.5" and for numbers that don't fit an int, so
    // 2147483648 is refused here before the range is even compared.
    if (!ok || v < lo || v > hi) {
        std::fprintf(stderr, "kavex-sim: --%s needs a whole number %d..%d\n", qPrintable(name), lo,
                     hi);
        return false;
    }
    *out = v;
    return true;
}

// Same contract as intOption: absent keeps the default, false means already reported.
bool doubleOption(const QCommandLineParser& p, const QString& name, double lo, double hi,
                  double* out) {
    if (!p.isSet(name))
        return true;
    bool ok = false;
    const double v = p.value(name).toDouble(&ok);
    // "nan" and "inf" parse as numbers; a NaN also slips through both comparisons.
    if (!ok || !std::isfinite(v) || v < lo || v > hi) {
        std::fprintf(stderr, "kavex-sim: --%s needs a number %g..%g\n", qPrintable(name), lo, hi);
        return false;
    }
    *out = v;
    return true;
}

} // namespace

int main(int argc, char** argv) {
    // Must come before the parser runs and before any notifier or timer is made. Being declared
    // first it is also destroyed last, after the simulator.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kavex-sim"));

    QCommandLineParser p;
    p.setApplicationDescription(
        QStringLiteral("Simulated KAVEX gloss sensor on TCP and/or a pseudo-terminal.\n"
                       "Live commands on standard input: type 'help'."));
    p.addHelpOption();
    // With a value name the option takes an argument, read later with value(). Without one it is a
    // plain flag that is only tested with isSet().
    auto opt = [&](const char* name, const char* help, const char* value = nullptr) {
        if (value)
            p.addOption(
                {QString::fromLatin1(name), QString::fromLatin1(help), QString::fromLatin1(value)});
        else
            p.addOption({QString::fromLatin1(name), QString::fromLatin1(help)});
    };
    opt("tcp", "Serve TCP on PORT (0 = any free port).", "PORT");
    opt("bind", "Address to listen on (default 127.0.0.1).", "ADDR");
    opt("serial", "Create a pseudo-terminal and make PATH a link to it.", "PATH");
    opt("target-gloss", "Gloss of the target or pieces (default 95.0).", "G");
    opt("reference", "Put the 100-unit reference target under the sensor.");
    opt("piece-rate", "Pieces per second in the triggered modes (default 2).", "R");
    opt("spread", "Training: standard deviation of the gloss from piece to piece (default 0).",
        "SD");
    opt("drift", "Training: the line's gloss swings by AMP up and down (default 0).", "AMP");
    opt("drift-period", "Training: seconds of one drift swing (default 600).", "S");
    opt("reject-rate", "Training: percentage of dull pieces (default 0).", "PCT");
    opt("trigger",
        "Trigger mode at power-on: cont, self, ext1..ext4 or 0..5 (default: as "
        "stored).",
        "MODE");
    opt("eeprom", "Keep EEPROM, calibration table and curves in FILE across runs.", "FILE");
    opt("seed", "Seed of the noise generator (default 1).", "N");
    opt("verbose", "Log one line per request on standard error.");
    opt("drop-every", "Fault: drop every N-th answer.", "N");
    opt("corrupt-echo", "Fault: corrupt every N-th echo.", "N");
    opt("split-at", "Fault: send answers in two pieces, the first N bytes long.", "N");
    opt("delay", "Fault: delay every answer by MS milliseconds.", "MS");
    opt("extra-bytes", "Fault: append N stray bytes to every answer.", "N");
    opt("close-after", "Fault: close a TCP connection after N frames.", "N");
    opt("silent", "Fault: never answer these commands (e.g. 5,7).", "LIST");
    opt("garbage-every", "Fault: every N-th streamed frame is garbage.", "N");
    opt("duplicate-every", "Fault: send every N-th answer twice.", "N");
    opt("duplicate-gap", "Fault: milliseconds between an answer and its copy (default 50).", "MS");
    opt("late-every", "Fault: send every N-th answer late.", "N");
    opt("replay",
        "Answer measurements with the lines of a record file the program wrote, in order, "
        "and send them at their recorded pace while sending of its own accord.",
        "FILE");
    opt("replay-once", "Replay: at the end of the file stop answering measurements.");
    opt("replay-rate", "Replay: send N lines a second instead of the recorded pace.", "N");
    opt("replay-skip-bad", "Replay: skip and count malformed lines instead of refusing the file.");
    opt("late-by", "Fault: milliseconds a late answer is held back (default 3500).", "MS");
    // Prints and exits by itself for --help, an unknown option or a missing argument, so the code
    // below deals only with known options and checks just their values.
    p.process(app);

    SimOptions o;
    // An int because intOption writes one. Its range starts at 0, so the later widening to 64 bits
    // never meets a negative number.
    int seed = 1;
    namespace lim = kavex::sim::limits;
    // The chain stops at the first bad value, so one message is printed per run. Values are stored
    // in o as they pass, which does no harm since no simulator exists yet.
    if (!doubleOption(p, QStringLiteral("target-gloss"), 0.0, lim::kMaxGloss, &o.targetGloss) ||
        !doubleOption(p, QStringLiteral("piece-rate"), 0.0, lim::kMaxPieceRate, &o.pieceRate) ||
        !doubleOption(p, QStringLiteral("spread"), 0.0, lim::kMaxSpread, &o.glossSpread) ||
        !doubleOption(p, QStringLiteral("drift"), 0.0, lim::kMaxDrift, &o.driftAmplitude) ||
        !doubleOption(p, QStringLiteral("drift-period"), lim::kMinDriftPeriod, lim::kMaxDriftPeriod,
                      &o.driftPeriod) ||
        !doubleOption(p, QStringLiteral("reject-rate"), 0.0, 100.0, &o.rejectPercent) ||
        !intOption(p, QStringLiteral("seed"), 0, 2147483647, &seed) ||
        !intOption(p, QStringLiteral("drop-every"), 0, 1000000, &o.faults.dropEvery) ||
        !intOption(p, QStringLiteral("corrupt-echo"), 0, 1000000, &o.faults.corruptEvery) ||
        !intOption(p, QStringLiteral("split-at"), 0, 63, &o.faults.splitAt) ||
        !intOption(p, QStringLiteral("delay"), 0, 60000, &o.faults.delayMs) ||
        !intOption(p, QStringLiteral("extra-bytes"), 0, 28, &o.faults.extraBytes) ||
        !intOption(p, QStringLiteral("close-after"), 0, 1000000000, &o.faults.closeAfter) ||
        !intOption(p, QStringLiteral("garbage-every"), 0, 1000000, &o.faults.garbageEvery) ||
        !intOption(p, QStringLiteral("duplicate-every"), 0, 1000000, &o.faults.duplicateEvery) ||
        !intOption(p, QStringLiteral("duplicate-gap"), 0, 60000, &o.faults.duplicateGapMs) ||
        !intOption(p, QStringLiteral("late-every"), 0, 1000000, &o.faults.lateEvery) ||
        !intOption(p, QStringLiteral("late-by"), 0, 60000, &o.faults.lateMs))
        return 2;
    if (p.isSet(QStringLiteral("silent"))) {
        // Empty parts are dropped, so "5,,7" gives the codes 5 and 7.
        for (const QString& c : p.value(QStringLiteral("silent")).split(u',', Qt::SkipEmptyParts)) {
            bool ok = false;
            const uint code = c.toUInt(&ok);
            // The limit is tested before the cast, which would otherwise wrap: 65541 would
            // silently become command 5. A refusal by addSilent ends in the same message.
            if (!ok || code > 65535 || !o.faults.addSilent(static_cast<std::uint16_t>(code))) {
                std::fprintf(stderr,
                             "kavex-sim: --silent takes up to 16 command codes, e.g. 5,7\n");
                return 2;
            }
        }
    }
    // -1 means the option was not given, and the trigger mode held in RAM is then left as it is.
    int trigger = -1;
    if (p.isSet(QStringLiteral("trigger"))) {
        static const char* const names[] = {"cont", "self", "ext1", "ext2", "ext3", "ext4"};
        const QString v = p.value(QStringLiteral("trigger")).toLower();
        for (int i = 0; i < 6; ++i) {
            // The position in the table is the mode number, so "EXT2", lowered to "ext2", and "3"
            // both give 3.
            if (v == QLatin1String(names[i]) || v == QString::number(i))
                trigger = i;
        }
        if (trigger < 0) {
            std::fprintf(stderr, "kavex-sim: --trigger takes cont, self, ext1..ext4 or 0..5\n");
            return 2;
        }
    }
    o.seed = static_cast<std::uint64_t>(seed);
    o.reference = p.isSet(QStringLiteral("reference"));
    o.verbose = p.isSet(QStringLiteral("verbose"));
    o.eepromFile = p.value(QStringLiteral("eeprom"));

    if (!p.isSet(QStringLiteral("tcp")) && !p.isSet(QStringLiteral("serial"))) {
        std::fprintf(stderr, "kavex-sim: give --tcp PORT and/or --serial PATH (see --help)\n");
        return 2;
    }

    Simulator sim(o);
    // A constructor can't return a failure, so the error text is the only sign that setup went
    // wrong. From here on, exit code 1 stands for something that failed while setting up and 2 for
    // a wrong command line.
    if (!sim.lastError().isEmpty()) {
        std::fprintf(stderr, "kavex-sim: %s\n", qPrintable(sim.lastError()));
        return 1;
    }
    if (p.isSet(QStringLiteral("replay"))) {
        // Stays 0 when --replay-rate is absent. A given rate must be at least 0.001, so 0 can't be
        // confused with a user's choice.
        double rate = 0.0;
        if (!doubleOption(p, QStringLiteral("replay-rate"), 0.001, 1000.0, &rate))
            return 2;
        kavex::sim::Replay replay;
        QString error;
        if (!replay.load(p.value(QStringLiteral("replay")),
                         p.isSet(QStringLiteral("replay-skip-bad")), &error)) {
            std::fprintf(stderr, "kavex-sim: --replay %s\n", qPrintable(error));
            return 1;
        }
        // Printed before the replay is moved into the model, since its lines can't be counted here
        // afterwards.
        std::printf("kavex-sim: replay %zu lines, %d bad lines skipped\n", replay.lines().size(),
                    replay.skipped());
        sim.model().setReplay(std::move(replay), p.isSet(QStringLiteral("replay-once")), rate);
    } else if (p.isSet(QStringLiteral("replay-once")) || p.isSet(QStringLiteral("replay-rate")) ||
               p.isSet(QStringLiteral("replay-skip-bad"))) {
        // These options only modify a replay, so giving one alone is refused instead of being
        // ignored.
        std::fprintf(stderr, "kavex-sim: --replay-once, --replay-rate and --replay-skip-bad "
                             "need --replay FILE\n");
        return 2;
    }
    // Set in RAM after the EEPROM was loaded, as an operator would before the run.
    if (trigger >= 0)
        sim.model().ram()[kavex::sim::param::Trigger] = static_cast<std::uint16_t>(trigger);
    if (p.isSet(QStringLiteral("tcp"))) {
        int port = 0;
        // The range makes the cast to quint16 below lossless.
        if (!intOption(p, QStringLiteral("tcp"), 0, 65535, &port))
            return 2;
        const QString bind = p.isSet(QStringLiteral("bind")) ? p.value(QStringLiteral("bind"))
                                                             : QStringLiteral("127.0.0.1");
        QHostAddress addr;
        // Parses numeric addresses only and looks up no names, so "localhost" is refused.
        if (!addr.setAddress(bind)) {
            std::fprintf(stderr, "kavex-sim: --bind needs an IP address, not '%s'\n",
                         qPrintable(bind));
            return 2;
        }
        if (!sim.listenTcp(addr, static_cast<quint16>(port))) {
            std::fprintf(stderr, "kavex-sim: %s\n", qPrintable(sim.lastError()));
            return 1;
        }
        // Prints the port asked back from the server, not the one requested: with --tcp 0 the
        // system picks it, and this line is where a calling script can learn it.
        std::printf("kavex-sim: tcp %s:%u\n", qPrintable(addr.toString()), sim.tcpPort());
    }
    if (p.isSet(QStringLiteral("serial"))) {
        if (!sim.openPty(p.value(QStringLiteral("serial")))) {
            std::fprintf(stderr, "kavex-sim: %s\n", qPrintable(sim.lastError()));
            return 1;
        }
        std::printf("kavex-sim: serial %s -> %s\n", qPrintable(p.value(QStringLiteral("serial"))),
                    qPrintable(sim.ptyDevice()));
    }
    // Standard output is block buffered when it goes to a pipe, so without this a parent process
    // waiting for the port or device line might not see it while the simulator runs.
    std::fflush(stdout);

    // SIGINT/SIGTERM end the event loop so the link is removed and the EEPROM saved.
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        // Installed only once the pipe exists. If pipe2 fails, both signals keep their previous
        // action.
        std::signal(SIGINT, onSignal);
        std::signal(SIGTERM, onSignal);
        auto* sn = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
        QObject::connect(sn, &QSocketNotifier::activated, &app, [] { QCoreApplication::quit(); });
    }
    // Writing to a pipe or socket whose reader has gone would otherwise kill the process; ignored,
    // the write just fails with EPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    QObject::connect(&sim, &Simulator::quitRequested, &app, [] { QCoreApplication::quit(); });

    // Live control from standard input; at its end (or with none) the simulator just runs on.
    auto* in = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, &app);
    // Holds an unfinished line between reads. The lambda captures it by reference, which works
    // because it lives in main until after exec() returns.
    QByteArray pending;
    QObject::connect(in, &QSocketNotifier::activated, &app, [&] {
        char buf[1024];
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        // Zero is end of input and negative an error. A descriptor at its end stays readable, so
        // an enabled notifier would fire without pause and keep the processor busy.
        if (n <= 0) {
            in->setEnabled(false);
            return;
        }
        pending.append(buf, n);
        if (pending.size() > 4096)
            pending.clear(); // no sane command is that long
        qsizetype nl;
        // One read can bring several commands or part of one. After "gloss 80\nfau" the first line
        // runs and "fau" waits for the next read to complete it.
        while ((nl = pending.indexOf('\n')) >= 0) {
            const QString line = QString::fromLocal8Bit(pending.left(nl));
            pending.remove(0, nl + 1);
            const QString reply = sim.command(line);
            if (!reply.isEmpty()) {
                std::printf("%s\n", qPrintable(reply));
                std::fflush(stdout);
            }
        }
    });

    // Returns after quit(), whether from a signal or quitRequested. Leaving main then destroys sim
    // before app, so its destructor still runs with the application object in place.
    const int rc = app.exec();
    return rc;
}
