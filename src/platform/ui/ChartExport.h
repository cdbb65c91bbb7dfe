#pragma once

// A chart saved as a file: a service tool that reaches the widgets only through the `Ui`
// handles.

#include <QByteArray>
#include <QString>

namespace kavex::platform {

class Ui;

// Adds a small button named `<chart>Export` in the top right corner of chart `chart` and
// returns its id (a Button: commit when pressed, a right click as on any control). Ctrl+S
// presses the button of the chart under the mouse, or of the chart whose button has the focus.
int addChartExportButton(Ui& ui, int chart);

// Writes chart `chart` to `path` by its ending: .png (the chart's size in pixels), .pdf
// (vector, the chart's size in points) or .csv (chartCsv). The file is replaced whole or left
// as it was. Returns an empty text, or why it was not written.
QString exportChart(Ui& ui, int chart, const QString& path);

// The points the chart shows (of every visible line, within the x range), under its axis
// titles; with more than one line a first column `line` names it. Lines end in CR LF.
QByteArray chartCsv(Ui& ui, int chart);

} // namespace kavex::platform
