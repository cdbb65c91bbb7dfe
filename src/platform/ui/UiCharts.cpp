// Charts and growing lines: strip charts, x-y plots, ranges, the frames that pace all drawing,
// and the growing lines of the recorded-signal graph.
#include "platform/ui/Ui.h"

#include "platform/ui/Painted.h"
#include "platform/ui/UiDetail.h"

#include <QCoreApplication>
#include <QEvent>

#include <qcustomplot.h>

#include <algorithm>

namespace kavex::platform {

using namespace detail;

namespace {
constexpr qint64 kFrameMs = 33; // a frame: at most 1/30 s between a change and its drawing
} // namespace

// ---- charts ------------------------------------------------------------------------------

static QCustomPlot* plotOf(const QWidget* w) {
    return qobject_cast<QCustomPlot*>(const_cast<QWidget*>(w));
}

void Ui::plotStrip(int control, const double* values, int count, int traces) {
    Control* c = ctrl(control);
    QCustomPlot* plot = c ? plotOf(c->widget) : nullptr;
    if (!plot || traces < 1 || count < 0)
        return;
    const int points = count / traces;
    bool full = false;
    while (plot->graphCount() < traces) {
        plot->addGraph();
        full = true;
    }
    QCPLayer* const graphsLayer = plot->layer(QStringLiteral("main"));
    for (int t = 0; t < traces; ++t) {
        QCPGraph* g = plot->graph(t);
        auto data = g->data();
        // A trace on another layer than the graphs' own is drawn only with the whole chart.
        const bool drawnWhole = g->layer() != graphsLayer;
        if (data->size() != points) {
            // Only when the number of points changes; later updates write in place.
            QVector<QCPGraphData> fresh(points);
            for (int i = 0; i < points; ++i)
                fresh[i] = QCPGraphData(i, values[i * traces + t]);
            data->set(fresh, true);
            full = true;
        } else {
            int i = 0;
            for (auto it = data->begin(); it != data->end(); ++it, ++i) {
                const double v = values[i * traces + t];
                full = full || (drawnWhole && !(it->value == v));
                it->value = v;
            }
        }
    }
    // A strip chart shows the newest points-per-screen points.
    const int pps = std::max(2, c->pointsPerScreen);
    const double right = std::max(points - 1, pps - 1);
    const QCPRange before = plot->xAxis->range();
    plot->xAxis->setRange(right - (pps - 1), right);
    replotSoon(control, full || plot->xAxis->range() != before);
}

void Ui::replotSoon(int id, bool full) {
    Control* c = ctrl(id);
    if (!c || !plotOf(c->widget))
        return;
    c->replotDue = true;
    c->fullReplotDue = c->fullReplotDue || full;
    requestFrame();
}

void Ui::requestFrame() {
    // One frame every kFrameMs at most: a change after a quiet time is drawn at once, a change
    // within a frame of the last one when that frame is over, so what is shown is never more
    // than a frame late and a source faster than the screen costs one drawing per frame.
    if (frameTimer_.isActive())
        return;
    const qint64 sinceLast = frameClock_.elapsed() - lastFrameMs_;
    frameTimer_.start(static_cast<int>(std::clamp<qint64>(kFrameMs - sinceLast, 0, kFrameMs)));
}

void Ui::holdRepaint(QWidget* window) {
    for (HeldWindow& h : heldWindows_) {
        if (h.window == window) {
            h.held = true;
            return;
        }
    }
    heldWindows_.push_back(HeldWindow{window, true});
}

void Ui::frameDue() {
    // A loop that paces itself (GO) draws at the start of its pause: a frame drawn while it
    // waits for the sensor, or late in the pause, would hold up the next exchange. If the loop
    // does not come to its pause within a frame, the frame is drawn anyway.
    const bool loopRunning = inPause_ || frameClock_.elapsed() - lastPauseEndMs_ < kFrameMs;
    if (loopRunning && !framePending_) {
        framePending_ = true;
        frameTimer_.start(static_cast<int>(kFrameMs));
        return;
    }
    drawFrame();
}

void Ui::waitUntil(double deadline) {
    if (framePending_)
        drawFrame();
    inPause_ = true;
    pump_.waitUntil(deadline);
    inPause_ = false;
    lastPauseEndMs_ = frameClock_.elapsed();
}

void Ui::drawFrame() {
    frameTimer_.stop();
    framePending_ = false;
    lastFrameMs_ = frameClock_.elapsed();
    drawingFrame_ = true;
    for (Control& c : controls_) {
        // A hidden display keeps its value and colour due until it is shown (or read).
        const bool shown = c.widget && c.widget->isVisible();
        if (c.valueDue && shown)
            settleValue(c);
        if (c.paletteDue && shown)
            applyPalette(static_cast<int>(&c - controls_.data()) + 1);
        QCustomPlot* plot = c.replotDue && c.widget ? plotOf(c.widget) : nullptr;
        // A hidden chart keeps its drawing due until it is shown.
        if (!plot || !plot->isVisible())
            continue;
        c.replotDue = false;
        // Only the points changed: the graphs' own layer is drawn again (growing lines only
        // their new segments), and the background, grid, axes and legend come from their
        // layers' buffers.
        QCPLayer* graphs = plot->layer(QStringLiteral("main"));
        if (c.fullReplotDue || !graphs || graphs->mode() != QCPLayer::lmBuffered)
            plot->replot(QCustomPlot::rpRefreshHint);
        else if (auto* kept = qobject_cast<KPlot*>(plot))
            kept->replotGraphs(graphs);
        else if (!KLine::drawAddedPoints(graphs))
            graphs->replot();
        c.fullReplotDue = false;
        holdRepaint(plot->window());
    }
    // The windows repaint now what changed since the last frame, the charts with them.
    for (HeldWindow& h : heldWindows_) {
        if (!h.held)
            continue;
        h.held = false;
        if (h.window) {
            QEvent update(QEvent::UpdateRequest);
            QCoreApplication::sendEvent(h.window, &update);
        }
    }
    drawingFrame_ = false;
}

void Ui::setYRange(int control, double lower, double upper) {
    Control* c = ctrl(control);
    QCustomPlot* plot = c ? plotOf(c->widget) : nullptr;
    if (plot) {
        const QCPRange before = plot->yAxis->range();
        plot->yAxis->setRange(lower, upper);
        if (plot->yAxis->range() != before)
            replotSoon(control, true);
    }
}

double Ui::yLower(int control) const {
    const Control* c = ctrl(control);
    QCustomPlot* plot = c ? plotOf(c->widget) : nullptr;
    return plot ? plot->yAxis->range().lower : 0.0;
}

double Ui::yUpper(int control) const {
    const Control* c = ctrl(control);
    QCustomPlot* plot = c ? plotOf(c->widget) : nullptr;
    return plot ? plot->yAxis->range().upper : 0.0;
}

void Ui::setXRange(int control, double lower, double upper) {
    Control* c = ctrl(control);
    QCustomPlot* plot = c ? plotOf(c->widget) : nullptr;
    if (plot) {
        const QCPRange before = plot->xAxis->range();
        plot->xAxis->setRange(lower, upper);
        if (plot->xAxis->range() != before)
            replotSoon(control, true);
    }
}

double Ui::xLower(int control) const {
    const Control* c = ctrl(control);
    QCustomPlot* plot = c ? plotOf(c->widget) : nullptr;
    return plot ? plot->xAxis->range().lower : 0.0;
}

double Ui::xUpper(int control) const {
    const Control* c = ctrl(control);
    QCustomPlot* plot = c ? plotOf(c->widget) : nullptr;
    return plot ? plot->xAxis->range().upper : 0.0;
}

void Ui::setPointsPerScreen(int control, int points) {
    if (Control* c = ctrl(control))
        c->pointsPerScreen = points;
}

int Ui::pointsPerScreen(int control) const {
    const Control* c = ctrl(control);
    return c ? c->pointsPerScreen : 0;
}

int Ui::plotXY(int control, const double* x, const double* y, int count, Rgb color) {
    Control* c = ctrl(control);
    QCustomPlot* plot = c ? plotOf(c->widget) : nullptr;
    if (!plot || count < 0)
        return -1;
    QCPGraph* g = plot->addGraph();
    g->setPen(QPen(toColor(color), 1.5));
    QVector<QCPGraphData> pts(count);
    for (int i = 0; i < count; ++i)
        pts[i] = QCPGraphData(x[i], y[i]);
    g->data()->set(pts, false);
    replotSoon(control, true);
    return plot->graphCount() - 1;
}

void Ui::deletePlots(int control) {
    Control* c = ctrl(control);
    QCustomPlot* plot = c ? plotOf(c->widget) : nullptr;
    if (plot) {
        plot->clearGraphs();
        replotSoon(control, true);
    }
}

int Ui::plotCount(int control) const {
    const Control* c = ctrl(control);
    QCustomPlot* plot = c ? plotOf(c->widget) : nullptr;
    return plot ? plot->graphCount() : 0;
}

int Ui::plotPointCount(int control, int plotIndex) const {
    const Control* c = ctrl(control);
    QCustomPlot* plot = c ? plotOf(c->widget) : nullptr;
    if (!plot || plotIndex < 0 || plotIndex >= plot->graphCount())
        return 0;
    return plot->graph(plotIndex)->data()->size();
}

double Ui::plotValue(int control, int plotIndex, int index) const {
    const Control* c = ctrl(control);
    QCustomPlot* plot = c ? plotOf(c->widget) : nullptr;
    if (!plot || plotIndex < 0 || plotIndex >= plot->graphCount())
        return 0.0;
    auto data = plot->graph(plotIndex)->data();
    if (index < 0 || index >= data->size())
        return 0.0;
    return (data->constBegin() + index)->value;
}

// ---- growing lines (recorded-signal graph) -----------------------------------------------

static QCPGraph* graphOf(const QWidget* w, int plotIndex) {
    QCustomPlot* plot = plotOf(w);
    if (!plot || plotIndex < 0 || plotIndex >= plot->graphCount())
        return nullptr;
    return plot->graph(plotIndex);
}

int Ui::newLinePlot(int control, Rgb color, int capacity) {
    Control* c = ctrl(control);
    QCustomPlot* plot = c ? plotOf(c->widget) : nullptr;
    if (!plot)
        return -1;
    QCPGraph* g = new KLine(plot->xAxis, plot->yAxis);
    g->setPen(QPen(toColor(color), 1.5));
    g->setLineStyle(QCPGraph::lsLine);
    g->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssNone));
    // The container takes over this buffer with its room; appends then fill it in place.
    QVector<QCPGraphData> room;
    room.reserve(std::max(0, capacity));
    g->data()->set(room, true);
    return plot->graphCount() - 1;
}

bool Ui::appendPlotPoint(int control, int plotIndex, double x, double y) {
    QCPGraph* g = ctrl(control) ? graphOf(ctrl(control)->widget, plotIndex) : nullptr;
    if (!g)
        return false;
    g->data()->add(QCPGraphData(x, y));
    replotSoon(control, false);
    return true;
}

void Ui::clearPlotPoints(int control, int plotIndex) {
    Control* c = ctrl(control);
    if (QCPGraph* g = c ? graphOf(c->widget, plotIndex) : nullptr) {
        g->data()->clear();
        // Drawn whole: new points after a clear may end where the old line's last one was.
        replotSoon(control, true);
    }
}

double Ui::plotKey(int control, int plotIndex, int index) const {
    const Control* c = ctrl(control);
    QCPGraph* g = c ? graphOf(c->widget, plotIndex) : nullptr;
    if (!g || index < 0 || index >= g->data()->size())
        return 0.0;
    return (g->data()->constBegin() + index)->key;
}

} // namespace kavex::platform
