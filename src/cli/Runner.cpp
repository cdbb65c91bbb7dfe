/*
 * Carries out one command from its parsed options to its exit code. Either the one target or the
 * sensors file becomes a list of sensors, and a session is made for each before the first is
 * started. The main loop then moves the sessions on: act() begins a step, finish() takes an
 * answer, and a session in state Done leaves the active list. Result rows, difference lines and
 * messages come after the loop, from what the sessions kept, while measurement lines are written
 * by the sessions themselves during it.
 */
#include "cli/Runner.h"

#include "cli/ExitCodes.h"
#include "cli/Output.h"
#include "cli/SensorList.h"
#include "cli/Session.h"
#include "platform/io/Clock.h"
#include "platform/io/EventPump.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <memory>
#include <unistd.h>
#include <vector>

namespace kavex::cli {

namespace {

// A text for one tab-separated field of a result row.
QString field(QString s) {
    // One character replaces one, so a detail text with a tab or line break in it still fills a
    // single column of a single row.
    for (QChar& c : s)
        if (c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r'))
            c = QLatin1Char(' ');
    return s;
}

// Returns a null string when the directory can be used. Reading needs R and X, writing W and X:
// without X the entries inside cannot be opened or created, whatever the other bit says.
QString directoryProblem(const QString& dir, bool write) {
    const QFileInfo f(dir);
    if (!f.exists())
        return QStringLiteral("directory %1 does not exist").arg(dir);
    if (!f.isDir())
        return QStringLiteral("%1 is not a directory").arg(dir);
    if (::access(QFile::encodeName(dir).constData(), write ? (W_OK | X_OK) : (R_OK | X_OK)) != 0)
        return write ? QStringLiteral("directory %1 cannot be written").arg(dir)
                     : QStringLiteral("directory %1 cannot be read").arg(dir);
    return QString();
}

} // namespace

int RunCommand(const Options& o, Output& out, platform::Clock& clock,
               const std::function<bool()>& interrupted, const MeasurementHooks& hooks) {
    const QString cmdName = QStringLiteral("kavex-cli ") + CommandName(o.command);
    const bool line = !o.hasTarget;
    QList<Sensor> sensors;
    if (line) {
        const SensorListResult r = ReadSensorList(o.sensorsFile);
        if (r.status != SensorListResult::Ok) {
            out.error(cmdName + QStringLiteral(": ") + r.describe(o.sensorsFile));
            return r.exitCode();
        }
        sensors = r.sensors;
        // One look at the directory here spares a long list the same failure once per sensor, and
        // it comes before a session touches its sensor.
        QString why;
        if (o.command == Command::Get)
            why = directoryProblem(o.output, true);
        else if (o.command == Command::Put || o.command == Command::Diff)
            why = directoryProblem(o.file, false);
        if (!why.isEmpty()) {
            out.error(cmdName + QStringLiteral(": ") + why);
            return kExitFileError;
        }
    } else {
        sensors.append(Sensor{o.target.describe(), o.target, 0});
    }

    if (o.command == Command::Measure) {
        char header[kFormattedLineMax];
        const int n = FormatHeader(o.format, header, sizeof header);
        if (n > 0) {
            QByteArray h(header, n);
            // With a sensors file a session puts its sensor's name before the measurement line, so
            // the header needs the matching first column.
            if (line)
                h.prepend(o.format == LineFormat::Csv ? "SENSOR," : "SENSOR\t");
            out.write(h);
        }
    }

    std::vector<std::unique_ptr<Session>> sessions;
    sessions.reserve(static_cast<std::size_t>(sensors.size()));
    for (const Sensor& s : sensors) {
        QString file = o.file;
        QString output = o.output;
        if (line) {
            // Sensor press-1 with the directory sets uses sets/press-1.ini: Get writes it, Put and
            // Diff read it.
            const QString ini = s.name + QStringLiteral(".ini");
            if (o.command == Command::Get)
                output = QDir(o.output).filePath(ini);
            else
                file = QDir(o.file).filePath(ini);
        }
        sessions.push_back(std::make_unique<Session>(s, o, file, output, clock, out, line, hooks));
    }

    platform::EventPump pump(clock);
    std::vector<Session*> active;
    std::size_t next = 0;
    // The loop needs at least 1 here: with 0 nothing would become active and it would end at once.
    const std::size_t jobs = line ? static_cast<std::size_t>(o.jobs) : 1;
    int done = 0;
    QString lastProgress;
    bool stopped = false;
    for (;;) {
        // Sessions start in file order as places come free. With 2 jobs and 5 sensors the first
        // pass starts sessions 0 and 1 and leaves next at 2; session 2 follows when one of them is
        // done.
        while (active.size() < jobs && next < sessions.size() && !stopped)
            active.push_back(sessions[next++].get());
        if (active.empty())
            break;
        // Taken once, thanks to stopped. Sessions below next have been started, so the resize
        // drops none that active still points to, and at least one remains for sessions.front()
        // after the loop. Dropped sensors get no row.
        if (!stopped && (out.outputLost() || (interrupted && interrupted()))) {
            stopped = true;
            for (std::unique_ptr<Session>& s : sessions)
                s->stop();
            // Sensors not yet started are left alone.
            sessions.resize(next);
        }
        // act() stands before the || so that an idle session is still called when an earlier one
        // has already acted.
        bool acted = false;
        for (Session* s : active)
            if (s->state() == Session::State::Idle)
                acted = s->act() || acted;
        // An exchange is ended once its answer is here or its time is up; the others go on
        // waiting, and their answers keep arriving on their own links meanwhile.
        const double now = clock.now();
        // finish() works out for itself how much of its time is left, since an earlier one in this
        // pass may have used some.
        for (Session* s : active)
            if (s->state() == Session::State::Waiting && (s->answerReady() || now >= s->wakeAt())) {
                s->finish();
                acted = true;
            }
        const auto finished = [](Session* s) { return s->state() == Session::State::Done; };
        // Counted before the erase, because remove_if leaves the tail of the vector with
        // unspecified contents.
        done += static_cast<int>(std::count_if(active.begin(), active.end(), finished));
        active.erase(std::remove_if(active.begin(), active.end(), finished), active.end());

        // Made only for a terminal: an exchange allocates nothing otherwise.
        if (out.showsProgress() && o.command != Command::Measure && o.command != Command::Publish) {
            // For three sensors with one finished the text reads like: [1 of 3 done]  press-2:
            // connecting  press-3: status.
            QString p =
                line ? QStringLiteral("[%1 of %2 done]").arg(done).arg(sensors.size()) : QString();
            for (Session* s : active)
                p += (p.isEmpty() ? QString() : QStringLiteral("  ")) + s->name() +
                     QStringLiteral(": ") + s->progressText();
            if (p != lastProgress) {
                out.progress(p);
                lastProgress = p;
            }
        }
        // After a step the next may be due at once, and a finished session may have freed a place,
        // so the round starts over without sleeping.
        if (acted || active.empty())
            continue;
        // Nobody could take a step: sleep until the first pause, connect or time-out ends, or
        // an event comes (an answer's bytes, a connect finishing, Ctrl-C).
        const Session* first = active.front();
        // active is not empty here, so front() exists; on equal times the earlier entry stays.
        for (const Session* s : active)
            if (s->wakeAt() < first->wakeAt())
                first = s;
        const double wake = first->wakeAt();
        // Read again so that time spent since the last reading is not slept a second time. A wake
        // time already past just handles pending events and goes round.
        const double later = clock.now();
        // A pause (the status pause, GO's) ends on time: the next step is due then. An answer's
        // time-out, which its bytes normally end first, waits on the cheaper timer.
        if (wake <= later)
            pump.processEvents();
        else if (first->state() == Session::State::Idle)
            pump.waitEventsPrecisely(wake - later);
        else
            pump.waitEvents(wake - later);
    }
    out.clearProgress();

    int code = kExitSuccess;
    if (line) {
        QByteArray rows;
        for (const std::unique_ptr<Session>& s : sessions) {
            // 3.4 seconds are written as 3.40. The detail goes through field(); the name need not,
            // as one from the sensors file has passed CheckSensorName and holds no control
            // character.
            const QString row = s->name() + QLatin1Char('\t') + s->result() + QLatin1Char('\t') +
                                QString::number(s->seconds(), 'f', 2) + QLatin1Char('\t') +
                                field(s->detail());
            // The highest code among the sensors becomes that of the command.
            code = std::max(code, s->exitCode());
            if (o.command == Command::Measure) {
                // stdout carries the measurements.
                if (s->exitCode() == kExitSuccess)
                    out.note(row);
                else
                    out.error(row);
            } else {
                rows += row.toUtf8() + '\n';
            }
        }
        // A failed write of the rows changes the code of a success alone, so a sensor's own result
        // is not hidden by it.
        if (!rows.isEmpty() && !out.write(rows) && code == kExitSuccess)
            code = kExitFileError;
        return code;
    }

    const Session& s = *sessions.front();
    code = s.exitCode();
    switch (o.command) {
    case Command::Status:
        if (code == kExitSuccess && !out.write((s.detail() + QLatin1Char('\n')).toUtf8()))
            code = kExitFileError;
        break;
    case Command::Diff:
    case Command::Put:
        if (code == kExitDifferences) {
            QByteArray lines;
            for (const QString& l : s.differenceLines())
                lines += l.toUtf8() + '\n';
            // A real Put that differs has failed its verification, so the lines go out as an error
            // under the head of the detail, cut at its first colon. For Diff and a dry run the
            // lines are the answer asked for and go to the output.
            if (o.command == Command::Put && !o.dryRun) {
                out.error(cmdName + QStringLiteral(": ") + s.name() + QStringLiteral(": ") +
                          s.detail().section(QLatin1Char(':'), 0, 0));
                out.error(QString::fromUtf8(lines).trimmed());
            } else {
                out.write(lines);
            }
        } else if (code == kExitSuccess && o.command == Command::Put) {
            out.note(s.name() + QStringLiteral(": ") +
                     (o.dryRun ? QStringLiteral("the sensor holds the file's set") : s.detail()));
        }
        break;
    default:
        break;
    }
    // Differences were reported above, so the other codes remain for this line.
    if (code != kExitSuccess && code != kExitDifferences)
        out.error(cmdName + QStringLiteral(": ") + s.detail());
    return code;
}

} // namespace kavex::cli
