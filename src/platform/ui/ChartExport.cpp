/*
 * Puts an export button on a chart and turns the chart into PNG, PDF or CSV bytes written to a
 * file. The button and the Ctrl+S shortcut lead to the same commit event: the shortcut finds a
 * button through the id stored as a property on its chart, then fires that event. Exporting is a
 * separate call that picks the format from the path's ending and builds the whole output in memory
 * before replacing the file.
 */
#include "platform/ui/ChartExport.h"

#include "platform/io/Files.h"
#include "platform/ui/Ui.h"

#include <QApplication>
#include <QBuffer>
#include <QCursor>
#include <QEvent>
#include <QFileInfo>
#include <QPageLayout>
#include <QPdfWriter>
#include <QShortcut>
#include <QToolButton>

#include <qcustomplot.h>

#include <algorithm>

namespace kavex::platform {

namespace {

constexpr char kExportButton[] = "kavexExportButton"; // on a chart: the id of its button

QCustomPlot* plotOf(Ui& ui, int chart) {
    return qobject_cast<QCustomPlot*>(ui.controlWidget(chart));
}

// Keeps the button in the chart's top right corner as the chart is resized.
class CornerKeeper : public QObject {
public:
    // Owned by the button, so the filter goes when the button does. The direct place() call is
    // needed because no resize event may follow the installation.
    CornerKeeper(QWidget* chart, QWidget* button) : QObject(button), button_(button) {
        chart->installEventFilter(this);
        place(chart);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize)
            place(static_cast<QWidget*>(watched));
        // The event is passed on, since the chart must still lay itself out for its new size.
        return false;
    }

private:
    void place(QWidget* chart) {
        // A chart 400 wide with a button 50 wide puts it at x = 348; in a chart narrower than the
        // button it stays at 0 and its left edge remains visible.
        button_->move(std::max(0, chart->width() - button_->width() - 2), 2);
        button_->raise();
    }
    QWidget* button_;
};

// The export button of the chart `w` lies in (or is), if it is shown.
int exportButtonAt(QWidget* w) {
    for (QWidget* o = w; o; o = o->parentWidget()) {
        const QVariant id = o->property(kExportButton);
        // The nearest widget carrying an id decides: if it is hidden the answer is 0, and no outer
        // widget is tried.
        if (id.isValid())
            return o->isVisible() ? id.toInt() : 0;
        // A dialog's parent can be a widget of another window, whose chart must not be picked.
        if (o->isWindow())
            break;
    }
    return 0;
}

QByteArray csvField(const QString& text) {
    QByteArray f = text.toUtf8();
    if (f.contains(',') || f.contains('"') || f.contains('\n') || f.contains('\r')) {
        // Inner quotes are doubled before the outer ones are added, or the outer ones would be
        // doubled too: a"b becomes "a""b".
        f.replace("\"", "\"\"");
        f = '"' + f + '"';
    }
    return f;
}

QByteArray number(double v) {
    // The shortest text that reads back as the same double, with a decimal point whatever the
    // locale, so it cannot clash with the comma separator.
    return QByteArray::number(v, 'g', QLocale::FloatingPointShortest);
}

} // namespace

int addChartExportButton(Ui& ui, int chart) {
    QCustomPlot* plot = plotOf(ui, chart);
    if (!plot)
        return -1;
    const QString name = ui.controlName(chart) + QStringLiteral("Export");
    auto* button = new QToolButton(plot);
    button->setObjectName(name);
    button->setText(QStringLiteral("SAVE"));
    button->setToolTip(QStringLiteral("Save the chart as PNG, PDF or CSV (Ctrl+S)"));
    button->setFocusPolicy(Qt::StrongFocus);
    QFont font = button->font();
    // A font sized in pixels reports a point size of -1; the lower bound of 6 covers that as well
    // as small fonts.
    font.setPointSizeF(std::max(6.0, font.pointSizeF() * 0.8));
    button->setFont(font);
    button->adjustSize();
    new CornerKeeper(plot, button);
    button->show();
    const int id = ui.control(ui.panelOf(chart), name.toLatin1().constData(), Kind::Button);
    if (id <= 0)
        return id;
    plot->setProperty(kExportButton, id);
    // One shortcut for the program: it finds the chart itself, so it never competes with
    // another one. It belongs to the chart's window (the main window for the first charts),
    // which stays shown and enabled for the whole run.
    if (!ui.property("kavexSaveChart").toBool()) {
        ui.setProperty("kavexSaveChart", true);
        auto* shortcut = new QShortcut(QKeySequence(QStringLiteral("Ctrl+S")), plot->window());
        shortcut->setContext(Qt::ApplicationShortcut);
        // With ui as context the connection ends when ui is destroyed, so the captured reference
        // is not used after that.
        QObject::connect(shortcut, &QShortcut::activated, &ui, [&ui] {
            // The chart under the mouse wins over the focused one. Either widget may be null,
            // which yields 0.
            int b = exportButtonAt(QApplication::widgetAt(QCursor::pos()));
            if (b <= 0)
                b = exportButtonAt(QApplication::focusWidget());
            if (b > 0)
                ui.fire(b, Event::Commit);
        });
    }
    return id;
}

QByteArray chartCsv(Ui& ui, int chart) {
    QCustomPlot* plot = plotOf(ui, chart);
    if (!plot)
        return {};
    const QString xTitle =
        plot->xAxis->label().isEmpty() ? QStringLiteral("x") : plot->xAxis->label();
    const QString yTitle =
        plot->yAxis->label().isEmpty() ? QStringLiteral("y") : plot->yAxis->label();
    int lines = 0;
    for (int g = 0; g < plot->graphCount(); ++g)
        lines += plot->graph(g)->visible() ? 1 : 0;
    // The extra first column appears in the header and rows only when at least two graphs are
    // visible.
    const bool several = lines > 1;
    QByteArray out;
    if (several)
        out += "line,";
    out += csvField(xTitle) + ',' + csvField(yTitle) + "\r\n";
    const QCPRange shown = plot->xAxis->range();
    for (int g = 0; g < plot->graphCount(); ++g) {
        QCPGraph* graph = plot->graph(g);
        if (!graph->visible())
            continue;
        // The fallback number counts hidden graphs too: an unnamed third graph is "3" even if the
        // second is hidden.
        const QByteArray which =
            csvField(graph->name().isEmpty() ? QString::number(g + 1) : graph->name());
        for (auto it = graph->data()->constBegin(); it != graph->data()->constEnd(); ++it) {
            // Both ends of the visible x range are included; points outside the visible y range
            // are still exported.
            if (it->key < shown.lower || it->key > shown.upper)
                continue;
            if (several)
                out += which + ',';
            out += number(it->key) + ',' + number(it->value) + "\r\n";
        }
    }
    return out;
}

QString exportChart(Ui& ui, int chart, const QString& path) {
    QCustomPlot* plot = plotOf(ui, chart);
    if (!plot)
        return QStringLiteral("No such chart.");
    const QString suffix = QFileInfo(path).suffix().toLower();
    const int w = plot->width();
    const int h = plot->height();
    QByteArray bytes;
    if (suffix == u"csv") {
        bytes = chartCsv(ui, chart);
    } else if (suffix == u"png") {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        const QImage image = plot->toPixmap(w, h, 1.0).toImage();
        // The size comparison also catches an empty image from a failed rendering.
        if (image.size() != QSize(w, h) || !image.save(&buffer, "PNG"))
            return QStringLiteral("The picture could not be made.");
    } else if (suffix == u"pdf") {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QPdfWriter writer(&buffer);
        writer.setCreator(QStringLiteral("KAVEX-Rudaz V4.8"));
        writer.setResolution(72); // a pixel of the chart is a point of the page
        writer.setPageLayout(QPageLayout(QPageSize(QSizeF(w, h), QPageSize::Point),
                                         QPageLayout::Portrait, QMarginsF()));
        QCPPainter painter;
        if (!painter.begin(&writer))
            return QStringLiteral("The PDF could not be made.");
        painter.setMode(QCPPainter::pmVectorized);
        painter.setMode(QCPPainter::pmNoCaching);
        plot->toPainter(&painter, w, h);
        // Ending the painter completes the PDF in the buffer, which must happen before bytes is
        // written out.
        painter.end();
    } else {
        return QStringLiteral("Give the file name the ending .png, .pdf or .csv.");
    }
    const FileError e = replaceFile(path, bytes);
    // An empty string means success.
    return e ? e.text() : QString();
}

} // namespace kavex::platform
