#include "measure/ChartStyle.h"

#include "platform/ui/Ui.h"

#include <QDoubleSpinBox>
#include <QSpinBox>
#include <qcustomplot.h>

namespace kavex::measure {

namespace {

const QColor kValueBlue(0x00, 0x00, 0x8B);
const QColor kBandRed(0xD0, 0x00, 0x00);
const QColor kGrid(0xDD, 0xDD, 0xDD);
constexpr double kTrendWidth = 1.5;

QCustomPlot* plotOf(platform::Ui& ui, int chart) {
    return qobject_cast<QCustomPlot*>(ui.controlWidget(chart));
}

void styleAxes(QCustomPlot* plot, const QString& xLabel, const QString& yLabel) {
    QFont tickFont(QStringLiteral("DejaVu Sans"), 8);
    QFont labelFont(QStringLiteral("DejaVu Sans"), 9);
    for (QCPAxis* axis : {plot->xAxis, plot->yAxis}) {
        axis->setTickLabelFont(tickFont);
        axis->setLabelFont(labelFont);
        axis->grid()->setPen(QPen(kGrid, 0, Qt::DotLine));
        axis->grid()->setZeroLinePen(QPen(kGrid, 0, Qt::SolidLine));
        axis->setBasePen(QPen(Qt::darkGray));
        axis->setTickPen(QPen(Qt::darkGray));
        axis->setSubTickPen(QPen(Qt::darkGray));
    }
    plot->xAxis->setLabel(xLabel);
    plot->yAxis->setLabel(yLabel);
    plot->setBackground(QBrush(Qt::white));
    // The plot fills all of its area, so nothing behind it needs repainting on a new frame, and
    // without interactions the overlay needs no paint buffer of its own.
    plot->setAttribute(Qt::WA_OpaquePaintEvent);
    if (QCPLayer* overlay = plot->layer(QStringLiteral("overlay")))
        overlay->setMode(QCPLayer::lmLogical);
    // The window scrolls by replacing values: no interaction that would move the axes.
    plot->setInteractions(QCP::Interactions());
    // Smooth curves where the eye follows them; everything else drawn crisp and cheap.
    plot->setNotAntialiasedElements(
        QCP::AntialiasedElements(QCP::aeAxes | QCP::aeGrid | QCP::aeSubGrid | QCP::aeLegend |
                                 QCP::aeLegendItems | QCP::aeZeroLine | QCP::aeOther));
}

void styleLegend(QCustomPlot* plot) {
    QCPLegend* legend = plot->legend;
    legend->setVisible(true);
    legend->setFont(QFont(QStringLiteral("DejaVu Sans"), 8));
    legend->setBrush(Qt::NoBrush);
    legend->setBorderPen(Qt::NoPen);
    // One row above the plot area, so the legend never covers a trace.
    if (legend->layout() == plot->axisRect()->insetLayout()) {
        auto* row = new QCPLayoutGrid;
        plot->plotLayout()->insertRow(0);
        plot->plotLayout()->addElement(0, 0, row);
        plot->plotLayout()->setRowStretchFactor(0, 0.001);
        // The legend keeps its natural width at the left; the empty element takes the rest.
        row->addElement(0, 0, legend);
        row->addElement(0, 1, new QCPLayoutElement(plot));
        row->setColumnStretchFactors({0.001, 1.0});
        legend->setFillOrder(QCPLegend::foColumnsFirst);
        legend->setMargins(QMargins(60, 2, 4, 0));
    }
}

QCPGraph* addTrace(QCustomPlot* plot, const QString& name, const QPen& pen) {
    QCPGraph* g = plot->addGraph();
    g->setName(name);
    g->setPen(pen);
    g->setLineStyle(QCPGraph::lsLine);
    return g;
}

QPen trendPen(double width) {
    return QPen(kValueBlue, width);
}

} // namespace

void StyleBandChart(platform::Ui& ui, int chart, const char* valueName, const char* yLabel) {
    QCustomPlot* plot = plotOf(ui, chart);
    if (!plot)
        return;
    plot->clearGraphs();
    styleAxes(plot, QStringLiteral("samples"), QString::fromUtf8(yLabel));
    styleLegend(plot);
    addTrace(plot, QString::fromUtf8(valueName), QPen(kValueBlue, 2.0));
    // Bands are horizontal runs of dashes: crisp without antialiasing, and much cheaper.
    QCPGraph* upper =
        addTrace(plot, QStringLiteral("upper band"), QPen(kBandRed, 1.2, Qt::DashLine));
    QCPGraph* lower =
        addTrace(plot, QStringLiteral("lower band"), QPen(kBandRed, 1.2, Qt::DashLine));
    // The bands move only when their limits do, while the value moves with every sample; on a
    // layer of their own above the value's they are drawn with the axes (a whole redraw), and
    // a frame of new samples draws only the value's trace again.
    const QString bands = QStringLiteral("bands");
    if (!plot->layer(bands))
        plot->addLayer(bands, plot->layer(QStringLiteral("main")), QCustomPlot::limAbove);
    for (QCPGraph* band : {upper, lower}) {
        band->setAntialiased(false);
        band->setLayer(bands);
    }
}

void StyleRawChart(platform::Ui& ui, int chart) {
    QCustomPlot* plot = plotOf(ui, chart);
    if (!plot)
        return;
    plot->clearGraphs();
    styleAxes(plot, QStringLiteral("samples"), QStringLiteral("channels [counts]"));
    styleLegend(plot);
    addTrace(plot, QStringLiteral("CH_REF"), QPen(QColor(0x2E, 0x7D, 0x32), 1.6));
    addTrace(plot, QStringLiteral("CH_DIR"), QPen(kValueBlue, 1.6));
    addTrace(plot, QStringLiteral("CH_DIF"), QPen(QColor(0xE6, 0x51, 0x00), 1.6));
}

void StyleProfileChart(platform::Ui& ui, int chart) {
    QCustomPlot* plot = plotOf(ui, chart);
    if (!plot)
        return;
    plot->clearGraphs();
    styleAxes(plot, QStringLiteral("profile point"), QStringLiteral("profile"));
    styleLegend(plot);
    QCPGraph* g =
        addTrace(plot, QStringLiteral("profile of the last piece"), QPen(kValueBlue, 2.0));
    g->setBrush(QBrush(QColor(0x40, 0x70, 0xC0, 50)));
    g->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssDisc, kValueBlue, 4.0));
}

void StyleTrendChart(platform::Ui& ui, int chart) {
    QCustomPlot* plot = plotOf(ui, chart);
    if (!plot)
        return;
    plot->clearGraphs();
    styleAxes(plot, QStringLiteral("scans"), QStringLiteral("GF"));
    styleLegend(plot);
    addTrace(plot, QStringLiteral("GF trend"), trendPen(kTrendWidth));
}

void RestyleTrendTrace(platform::Ui& ui, int chart) {
    QCustomPlot* plot = plotOf(ui, chart);
    if (!plot || plot->graphCount() < 1)
        return;
    plot->graph(0)->setPen(trendPen(kTrendWidth));
    plot->replot(QCustomPlot::rpQueuedReplot);
}

void LimitInput(platform::Ui& ui, int control, int min, int max) {
    QWidget* w = ui.controlWidget(control);
    if (auto* sb = qobject_cast<QSpinBox*>(w))
        sb->setRange(min, max);
    else if (auto* ds = qobject_cast<QDoubleSpinBox*>(w))
        ds->setRange(min, max);
}

} // namespace kavex::measure
