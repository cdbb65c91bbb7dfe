// Charts and growing lines: strip charts, x-y plots, ranges, the frame-rate limit of redraws,
// and the growing lines of the recorded-signal graph.
#include "platform/ui/Ui.h"

#include "platform/ui/UiDetail.h"

#include <QTimer>

#include <qcustomplot.h>

#include <algorithm>

namespace kavex::platform {

using namespace detail;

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
    while (plot->graphCount() < traces)
        plot->addGraph();
    for (int t = 0; t < traces; ++t) {
        QCPGraph* g = plot->graph(t);
        auto data = g->data();
        if (data->size() != points) {
            // Only when the number of points changes; later updates write in place.
            QVector<QCPGraphData> fresh(points);
            for (int i = 0; i < points; ++i)
                fresh[i] = QCPGraphData(i, values[i * traces + t]);
            data->set(fresh, true);
        } else {
            int i = 0;
            for (auto it = data->begin(); it != data->end(); ++it, ++i)
                it->value = values[i * traces + t];
        }
    }
    // A strip chart shows the newest points-per-screen points.
    const int pps = std::max(2, c->pointsPerScreen);
    const double right = std::max(points - 1, pps - 1);
    plot->xAxis->setRange(right - (pps - 1), right);
    replotSoon(control);
}

void Ui::replotSoon(int id) {
    // A chart fed faster than the eye can follow is drawn at most every kFrameMs, at the update
    // that finds a frame due, so a loop that pumps events after each update draws in its own
    // pause, not while it waits for the sensor. An update held back is drawn by a timer only
    // when no further update has come a frame later: the last update is always drawn.
    constexpr qint64 kFrameMs = 33;
    Control* c = ctrl(id);
    QCustomPlot* plot = c ? plotOf(c->widget) : nullptr;
    if (!plot)
        return;
    const qint64 now = frameClock_.elapsed();
    if (now - c->lastReplotMs >= kFrameMs) {
        c->lastReplotMs = now;
        if (c->replotTimer)
            c->replotTimer->stop();
        plot->replot(QCustomPlot::rpQueuedReplot);
        return;
    }
    if (!c->replotTimer) {
        c->replotTimer = new QTimer(this);
        c->replotTimer->setSingleShot(true);
        connect(c->replotTimer, &QTimer::timeout, this, [this, id] {
            if (Control* cc = ctrl(id)) {
                cc->lastReplotMs = frameClock_.elapsed();
                if (QCustomPlot* p = plotOf(cc->widget))
                    p->replot(QCustomPlot::rpQueuedReplot);
            }
        });
    }
    if (!c->replotTimer->isActive())
        c->replotTimer->start(static_cast<int>(2 * kFrameMs - (now - c->lastReplotMs)));
}

void Ui::setYRange(int control, double lower, double upper) {
    Control* c = ctrl(control);
    QCustomPlot* plot = c ? plotOf(c->widget) : nullptr;
    if (plot) {
        plot->yAxis->setRange(lower, upper);
        replotSoon(control);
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
        plot->xAxis->setRange(lower, upper);
        replotSoon(control);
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
    replotSoon(control);
    return plot->graphCount() - 1;
}

void Ui::deletePlots(int control) {
    Control* c = ctrl(control);
    QCustomPlot* plot = c ? plotOf(c->widget) : nullptr;
    if (plot) {
        plot->clearGraphs();
        replotSoon(control);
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
    QCPGraph* g = plot->addGraph();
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
    const Control* c = ctrl(control);
    QCPGraph* g = c ? graphOf(c->widget, plotIndex) : nullptr;
    if (!g)
        return false;
    g->data()->add(QCPGraphData(x, y));
    return true;
}

void Ui::clearPlotPoints(int control, int plotIndex) {
    Control* c = ctrl(control);
    if (QCPGraph* g = c ? graphOf(c->widget, plotIndex) : nullptr) {
        g->data()->clear();
        replotSoon(control);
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
