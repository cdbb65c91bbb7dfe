// The monitor and a triggered recording on a real X server: the program's composition root
// with its real windows (as kavex runs it) against a kavex-sim that screen_bench.sh started.
//   screen_modes PORT SECONDS monitor|record|charts DIR RCC [SIM_COMMANDS]
// DIR is the program's directory (its ComSettings.cfg is written here). The mode runs for one
// second first (KAVEX_MEASURE_AFTER=S: for S seconds, e.g. 75 for a recording whose record
// numbers have gone round once); then the process's CPU is taken over SECONDS, and the mode is
// stopped with its STOP button. Prints the CPU in per cent of a core, and for a recording the lines
// written. SIM_COMMANDS is the simulator's command input (a FIFO): a recording then has the
// simulator stop sending pieces ("rate 0") after the CPU is taken and goes on for half a second
// before STOP, so every frame sent is in the file and the lines can be held against the simulator's
// count of frames streamed.
// `charts` times whole redraws of the big charts instead: the recorded-signal graph holding
// two laps of points and the monitor's trend chart holding its most values, each filling its
// window on the screen (median of 15 redraws, drawn and painted).
#include "app/App.h"
#include "platform/ui/Responder.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <qcustomplot.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

using kavex::platform::Event;

namespace {

double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double wallSeconds() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

int recordLines(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    int lines = 0;
    for (const QByteArray& l : f.readAll().split('\n'))
        lines += !l.trimmed().isEmpty() && !l.startsWith("DATE\t");
    return lines;
}

// Milliseconds of a whole redraw of `plot` (every layer drawn again and the widget painted),
// the median of 15.
double redrawMs(QCustomPlot* plot) {
    std::vector<double> ms;
    for (int i = 0; i < 15; ++i) {
        QElapsedTimer t;
        t.start();
        plot->replot(QCustomPlot::rpImmediateRefresh);
        ms.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
        QCoreApplication::processEvents();
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

void settle(double seconds) {
    for (const double t = wallSeconds(); wallSeconds() - t < seconds;)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

int bigCharts(kavex::app::App& program) {
    auto& ui = program.ui();
    const auto p = program.panels();
    auto press = [&](int panel, const char* name) {
        ui.fire(ui.control(panel, name), Event::Commit);
    };
    auto plotOf = [&](int panel, const char* name) {
        return qobject_cast<QCustomPlot*>(ui.controlWidget(ui.control(panel, name)));
    };
    // The recorded-signal graph: two laps of a signal that moves on every point.
    press(p.MAINP, "ButtonRecorder");
    press(p.RECP, "ButtonShowGraph");
    auto& graph = program.recorder().Graph;
    kavex::measure::MeasurementRecord r{};
    const int points = 2 * kavex::recorder::RecordedGraph::kLapPoints;
    for (int i = 0; i < points; ++i) {
        r.ChRef = static_cast<std::uint16_t>(2000 + 1500 * std::sin(i * 0.001) + (i * 7919) % 300);
        graph.AddPoint(r);
    }
    settle(0.3);
    QCustomPlot* rec = plotOf(p.GRAPHP, "GraphRecChRef");
    if (!rec || !rec->isVisible() || rec->graphCount() < 2) {
        std::fprintf(stderr, "screen_modes: the recorded-signal graph is not on screen\n");
        return 1;
    }
    int held = 0;
    for (int g = 0; g < rec->graphCount(); ++g)
        held += rec->graph(g)->dataCount();
    std::printf("recorded-signal graph  %dx%d  %d points  full redraw %.2f ms\n", rec->width(),
                rec->height(), held, redrawMs(rec));

    // The monitor's trend chart with its most values, its window filling the screen.
    press(p.MAINP, "ButtonMonitor");
    auto& m = program.measure();
    ui.setValue(ui.control(p.MONITORP, "EditTrendValues"), kavex::measure::Measure::kMaxTrend);
    for (int i = 0; i < kavex::measure::Measure::kTrend; ++i)
        m.GfTrendHistory[static_cast<std::size_t>(i)] =
            95.0 + 3.0 * std::sin(i * 0.05) + (i % 7) * 0.3;
    m.GfTrendCount = kavex::measure::Measure::kTrend;
    m.UpdateTrend();
    if (QWidget* w = ui.panelWidget(p.MONITORP))
        w->window()->showMaximized();
    settle(0.5);
    QCustomPlot* trend = plotOf(p.MONITORP, "GraphMonitor");
    if (!trend || !trend->isVisible()) {
        std::fprintf(stderr, "screen_modes: the trend chart is not on screen\n");
        return 1;
    }
    std::printf("monitor trend chart    %dx%d  %d points  full redraw %.2f ms\n", trend->width(),
                trend->height(), trend->graphCount() ? trend->graph(0)->dataCount() : 0,
                redrawMs(trend));
    return 0;
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    if (argc != 6 && argc != 7) {
        std::fprintf(
            stderr,
            "usage: screen_modes PORT SECONDS monitor|record|charts DIR RCC [SIM_COMMANDS]\n");
        return 2;
    }
    const QString port = QString::fromLocal8Bit(argv[1]);
    const double secs = QString::fromLocal8Bit(argv[2]).toDouble();
    const bool monitor = QByteArray(argv[3]) == "monitor";
    const bool charts = QByteArray(argv[3]) == "charts";
    const QString dir = QString::fromLocal8Bit(argv[4]);
    {
        QFile f(dir + QStringLiteral("/ComSettings.cfg"));
        if (!f.open(QIODevice::WriteOnly))
            return 1;
        f.write(QStringLiteral("1\r\n1\r\n1\r\n127.0.0.1\r\n%1\r\n").arg(port).toLatin1());
    }
    // The popups (the recorder's "right file name?") are answered yes, without a dialog.
    kavex::platform::ScriptedResponder responder;
    kavex::app::Config config;
    config.responder = &responder;
    config.programDir = dir;
    config.resourceFile = QString::fromLocal8Bit(argv[5]);
    kavex::app::App program(config);
    if (program.start() != 0)
        return 1;
    settle(1.5); // the connect and the parameters read at start
    if (charts) {
        const int rc = bigCharts(program);
        program.shutdown();
        return rc;
    }

    auto& ui = program.ui();
    const auto p = program.panels();
    auto press = [&](int panel, const char* name) {
        ui.fire(ui.control(panel, name), Event::Commit);
    };
    int start = 0;
    int stop = 0;
    if (monitor) {
        press(p.MAINP, "ButtonMonitor"); // the monitor's window with its trend chart
        start = ui.control(p.MONITORP, "ButtonStartMonitor");
        stop = ui.control(p.MONITORP, "ButtonStopMonitor");
    } else {
        press(p.MAINP, "ButtonRecorder");
        const int mode = ui.control(p.RECP, "EditSelectDataRec");
        ui.setValue(mode, kavex::recorder::Recorder::Triggered);
        ui.fire(mode, Event::Commit);
        QFile::remove(program.RecordFilePath);
        press(p.RECP, "ButtonShowGraph"); // the graph panel in the data area
        start = ui.control(p.RECP, "ButtonStartTrigRec");
        stop = ui.control(p.RECP, "ButtonStopTrigRec");
    }
    double c0 = 0.0, t0 = 0.0, c1 = 0.0, t1 = 0.0;
    int lines0 = 0;
    // Measured from a second after the start, or later (KAVEX_MEASURE_AFTER seconds): a long
    // recording's graph has its axes settled once the record numbers have gone round.
    const double after = std::max(1.0, qEnvironmentVariable("KAVEX_MEASURE_AFTER").toDouble());
    const int fromMs = static_cast<int>(after * 1000);
    QTimer::singleShot(fromMs, [&] {
        // The file is counted before the clocks start: reading a long one is not the program's.
        lines0 = recordLines(program.RecordFilePath);
        c0 = cpuSeconds();
        t0 = wallSeconds();
    });
    const char* simCommands = argc == 7 ? argv[6] : nullptr;
    QTimer::singleShot(static_cast<int>(fromMs + secs * 1000), [&] {
        c1 = cpuSeconds();
        t1 = wallSeconds();
        if (!monitor && simCommands) {
            // No more pieces; the frames on their way are still recorded before STOP.
            const int fd = ::open(simCommands, O_WRONLY | O_NONBLOCK);
            const char rate0[] = "rate 0\n";
            if (fd < 0 || ::write(fd, rate0, sizeof rate0 - 1) != sizeof rate0 - 1)
                std::fprintf(stderr, "screen_modes: could not stop the simulator's pieces\n");
            if (fd >= 0)
                ::close(fd);
            QTimer::singleShot(500, [&] { ui.fire(stop, Event::Commit); });
            return;
        }
        ui.fire(stop, Event::Commit);
    });
    ui.fire(start, Event::Commit); // runs until STOP
    const double t = t1 - t0;
    if (t <= 0.0) {
        std::fprintf(stderr, "screen_modes: the %s ended early\n", argv[3]);
        return 1;
    }
    std::printf("cpu %.2f", 100.0 * (c1 - c0) / t);
    if (!monitor) {
        const int lines = recordLines(program.RecordFilePath);
        std::printf(" lines %d measured %d seconds %.3f", lines, lines - lines0, t);
    }
    std::printf("\n");
    program.shutdown();
    return 0;
}
