// The recorded-signal graph: one growing line per signal over the record number.
#include "recorder/RecordedGraph.h"

#include "measure/Measure.h"
#include "platform/ui/Callbacks.h"
#include "platform/ui/Panels.h"
#include "platform/ui/Ui.h"

#include <QPen>
#include <qcustomplot.h>

#include <algorithm>

namespace kavex::recorder {

using platform::Event;
using platform::Kind;

namespace {

// The tables here share one index with kColors and with the array SignalValues() returns. A signal
// that is moved or added must change in all of them alike, or its values land on another signal's
// chart.
const char* const kCharts[RecordedGraph::kSignals] = {
    "GraphRecChRef", "GraphRecChDir", "GraphRecChDif", "GraphRecNorm",
    "GraphRecInt",   "GraphRecGF",    "GraphRecTemp"};
const char* const kDisplays[RecordedGraph::kSignals] = {
    "DispRecChRef", "DispRecChDir", "DispRecChDif", "DispRecNorm",
    "DispRecInt",   "DispRecGF",    "DispRecTemp"};
const char* const kNames[RecordedGraph::kSignals] = {"CH_REF", "CH_DIR", "CH_DIF", "NORM",
                                                     "INT",    "GF",     "TEMP"};
// Scale of an empty chart: the signal's usual range.
constexpr double kDefaultUpper[RecordedGraph::kSignals] = {4096, 4096, 4096, 1000, 4096, 200, 100};
// Right end of an empty chart's x axis, and the least width that fitRanges() gives one with
// points.
constexpr double kDefaultPoints = 10.0;

void styleChart(platform::Ui& ui, int chart, const char* name) {
    auto* plot = qobject_cast<QCustomPlot*>(ui.controlWidget(chart));
    if (!plot)
        return;
    const QFont tickFont(QStringLiteral("DejaVu Sans"), 8);
    const QFont labelFont(QStringLiteral("DejaVu Sans"), 9);
    for (QCPAxis* axis : {plot->xAxis, plot->yAxis}) {
        axis->setTickLabelFont(tickFont);
        axis->setLabelFont(labelFont);
        // Pen width 0 is a cosmetic pen in Qt: one pixel wide at any scale.
        axis->grid()->setPen(QPen(QColor(0xDD, 0xDD, 0xDD), 0, Qt::DotLine));
    }
    plot->xAxis->setLabel(QStringLiteral("RECORD No."));
    plot->yAxis->setLabel(QString::fromLatin1(name));
    plot->setBackground(QBrush(Qt::white));
    plot->setNoAntialiasingOnDrag(true);
}

} // namespace

// No control is looked up yet. attach() has to run before the other methods, which work on the
// handles it fills in.
RecordedGraph::RecordedGraph(platform::Ui& ui) : ui_(ui) {}

std::array<double, RecordedGraph::kSignals>
RecordedGraph::SignalValues(const measure::MeasurementRecord& r) {
    // The fields differ in type, and the chart code wants doubles. The order here is the signal
    // index; Pp has no chart and is left out.
    auto d = [](std::uint16_t w) { return static_cast<double>(w); };
    return {d(r.ChRef), d(r.ChDir), d(r.ChDif), d(r.Norm), d(r.Int), r.Gf, d(r.Temp)};
}

void RecordedGraph::attach(const platform::Panels& p) {
    graphPanel_ = p.GRAPHP;
    dataPanel_ = p.DATAP;
    calibGraphPanel_ = p.CALIBP3;
    for (int s = 0; s < kSignals; ++s) {
        const auto i = static_cast<std::size_t>(s);
        charts_[i] = ui_.control(p.GRAPHP, kCharts[s], Kind::Chart);
        displays_[i] = ui_.control(p.GRAPHP, kDisplays[s], Kind::Numeric);
        styleChart(ui_, charts_[i], kNames[s]);
        // The first lap's line is made now, with room for every point of the lap.
        plots_[0] = ui_.newLinePlot(charts_[i], kColors[i], kLapPoints);
        ui_.setXRange(charts_[i], 0.0, kDefaultPoints);
        ui_.setYRange(charts_[i], 0.0, kDefaultUpper[s]);
    }
    editSignal_ = ui_.control(p.GRAPHP, "EditSignal", Kind::Ring);
    buttonGpClose_ = ui_.control(p.GRAPHP, "ButtonGpClose", Kind::Button);
    buttonShowGraph_ = ui_.control(p.RECP, "ButtonShowGraph", Kind::Button);
    // These two displays sit on panels of their own, yet AddPoint() feeds them together with the
    // graph.
    dispGfBig_ = ui_.control(p.GFPANEL, "DispGFBig", Kind::Numeric);
    dispVecBig_ = ui_.control(p.VECPANEL, "DispVecBig", Kind::Numeric);
    lap_ = 0;
}

// Uses the handles found by attach(), so it must run after it. The handlers capture this, so the
// object must stay alive as long as the table can call them.
void RecordedGraph::bindCallbacks(platform::CallbackTable& table) {
    table.setControl(buttonShowGraph_, [this](int panel, int c, Event e, int d) {
        return CBF_ButtonShowGraph(panel, c, e, d);
    });
    table.setControl(buttonGpClose_, [this](int panel, int c, Event e, int d) {
        return CBF_ButtonGpClose(panel, c, e, d);
    });
    table.setControl(editSignal_, [this](int panel, int c, Event e, int d) {
        return CBF_EditSignal(panel, c, e, d);
    });
    // The charts only show their help text; the panel itself does nothing.
    table.setPanel(graphPanel_, [](int, int, Event, int) { return 0; });
}

void RecordedGraph::Reset(const measure::MeasurementRecord& record) {
    PointCounter = 0;
    for (int s = 0; s < kSignals; ++s) {
        const auto i = static_cast<std::size_t>(s);
        for (int plot : plots_) {
            if (plot >= 0)
                ui_.clearPlotPoints(charts_[i], plot);
        }
        ui_.setXRange(charts_[i], 0.0, kDefaultPoints);
        ui_.setYRange(charts_[i], 0.0, kDefaultUpper[s]);
    }
    lap_ = 0;
    points_ = 0;
    maxX_ = 0;
    PairX = {0, 0};
    // The record only seeds the pairs and limits; it is not plotted and points_ stays 0. The first
    // AddPoint() therefore sets the limits afresh from its own record.
    const auto v = SignalValues(record);
    for (std::size_t i = 0; i < kSignals; ++i) {
        Pairs[i] = {v[i], v[i]};
        minY_[i] = maxY_[i] = v[i];
    }
}

void RecordedGraph::startNextLap() {
    // The lap before the last one goes; its room is reused for the new lap.
    const std::size_t next = 1 - lap_;
    for (int s = 0; s < kSignals; ++s) {
        const int chart = charts_[static_cast<std::size_t>(s)];
        if (plots_[next] < 0)
            plots_[next] = ui_.newLinePlot(chart, kColors[static_cast<std::size_t>(s)], kLapPoints);
        else
            ui_.clearPlotPoints(chart, plots_[next]);
    }
    lap_ = next;
}

void RecordedGraph::AddPoint(const measure::MeasurementRecord& record) {
    const auto v = SignalValues(record);
    // The numeric displays follow every record, whether or not the graph panel is visible.
    for (std::size_t i = 0; i < kSignals; ++i)
        ui_.setValue(displays_[i], v[i]);
    ui_.setValue(dispGfBig_, record.Gf);
    ui_.setValue(dispVecBig_, record.VNo);

    // Each pair holds the previous value in [0] and the current one in [1], so the old current
    // value must be moved before it is overwritten.
    PairX[0] = PairX[1];
    PairX[1] = PointCounter;
    for (std::size_t i = 0; i < kSignals; ++i) {
        Pairs[i][0] = Pairs[i][1];
        Pairs[i][1] = v[i];
        // The first point of a numbering is a segment of zero length.
        if (PointCounter == 0)
            Pairs[i][0] = v[i];
    }
    // The counter wrapped: the next lap gets a line of its own, so no line runs back across
    // the chart.
    if (PointCounter == 0 && points_ > 0)
        startNextLap();
    for (std::size_t i = 0; i < kSignals; ++i) {
        ui_.appendPlotPoint(charts_[i], plots_[lap_], PairX[1], Pairs[i][1]);
        // The limits start from the first plotted record; later ones can only widen them, so after
        // a wrap the y scale still covers earlier laps.
        if (points_ == 0) {
            minY_[i] = maxY_[i] = v[i];
        } else {
            minY_[i] = std::min(minY_[i], v[i]);
            maxY_[i] = std::max(maxY_[i], v[i]);
        }
    }
    // Taken before the counter moves on, because this record was plotted at the old value: the
    // first one sits at x = 0. A wrap does not lower maxX_, so the axis keeps its full width.
    maxX_ = std::max(maxX_, PointCounter);
    ++PointCounter;
    // Not set back when PointCounter wraps. That is how a counter of 0 after a wrap is told from
    // the first record after Reset().
    ++points_;
    // Only the chart on screen is redrawn; the others are when they are shown.
    if (ui_.panelVisible(graphPanel_))
        fitRanges(selectedSignal());
}

// The x axis reaches past the last record number to the next step of 1, 1.5, 2, 2.5, 3, 4, 5, 6
// or 8 times a power of ten (at most the largest record number).
double RecordedGraph::xUpperFor(std::uint16_t maxX) {
    static constexpr double kSteps[] = {1.0, 1.5, 2.0, 2.5, 3.0, 4.0, 5.0, 6.0, 8.0};
    const double want = std::max<double>(maxX, kDefaultPoints);
    for (double decade = kDefaultPoints;; decade *= 10.0) {
        for (double step : kSteps) {
            if (step * decade >= want)
                return std::min(step * decade, 65535.0);
        }
    }
}

void RecordedGraph::fitRanges(int signal) {
    const auto i = static_cast<std::size_t>(signal);
    if (points_ == 0) {
        ui_.setXRange(charts_[i], 0.0, kDefaultPoints);
        ui_.setYRange(charts_[i], 0.0, kDefaultUpper[i]);
        return;
    }
    // Both axes hold while they can: a frame whose ranges are unchanged draws only the new
    // segments, a changed range the whole line again.
    ui_.setXRange(charts_[i], 0.0, xUpperFor(maxX_));
    // The y axis shows every value with a margin. It is fitted anew when a value leaves it or
    // when it is more than half as wide again as a fit, then with a wider margin so that it
    // holds for a while.
    const double span = maxY_[i] - minY_[i];
    const double fit = span + 2.0 * std::max(1.0, 0.05 * span);
    const double lower = ui_.yLower(charts_[i]), upper = ui_.yUpper(charts_[i]);
    if (minY_[i] >= lower && maxY_[i] <= upper && upper - lower <= 1.5 * fit)
        return;
    const double margin = std::max(1.0, 0.15 * span);
    ui_.setYRange(charts_[i], minY_[i] - margin, maxY_[i] + margin);
}

int RecordedGraph::selectedSignal() const {
    const int s = ui_.intValue(editSignal_);
    // The result is used as an array index, so a value outside the signals falls back to the first
    // one.
    return s >= 0 && s < kSignals ? s : 0;
}

// Leaves exactly one chart visible. A selection out of range, such as -1 or kSignals, shows the
// first signal.
void RecordedGraph::ShowSignal(int selection) {
    const int shown = selection >= 0 && selection < kSignals ? selection : 0;
    for (int s = 0; s < kSignals; ++s)
        ui_.setVisible(charts_[static_cast<std::size_t>(s)], s == shown);
    // AddPoint() scales only the selected chart, so the one now coming up may still have the axes
    // of an earlier moment.
    fitRanges(shown);
}

void RecordedGraph::ShowGraphPanel() {
    ui_.hidePanel(dataPanel_);
    ui_.hidePanel(calibGraphPanel_);
    ui_.displayPanel(graphPanel_);
    // Records that came in while the panel was hidden were plotted without scaling the axes; this
    // catches up.
    fitRanges(selectedSignal());
}

// Only changes which panels are visible. The points and limits stay, so opening the graph again
// shows the whole recording.
void RecordedGraph::CloseGraphPanel() {
    ui_.hidePanel(graphPanel_);
    ui_.hidePanel(calibGraphPanel_);
    ui_.displayPanel(dataPanel_);
}

// Only a commit acts; other events are ignored, and the result is 0 in either case.
int RecordedGraph::CBF_ButtonShowGraph(int, int, Event event, int) {
    if (event == Event::Commit)
        ShowGraphPanel();
    return 0;
}

int RecordedGraph::CBF_ButtonGpClose(int, int, Event event, int) {
    if (event == Event::Commit)
        CloseGraphPanel();
    return 0;
}

int RecordedGraph::CBF_EditSignal(int, int, Event event, int) {
    // The ring's value is passed on unchecked, as ShowSignal() does the range check itself.
    if (event == Event::Commit)
        ShowSignal(ui_.intValue(editSignal_));
    return 0;
}

} // namespace kavex::recorder
