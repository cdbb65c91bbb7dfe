// Tables: cells, the text an operator typed, column labels, row-label colours, precision,
// the active cell and selections.
#include "platform/ui/Ui.h"

#include "platform/ui/UiDetail.h"

#include <QHeaderView>
#include <QSignalBlocker>
#include <QTableWidget>

#include <algorithm>

namespace kavex::platform {

using namespace detail;

namespace {

// Fixed notation with a decimal point in any locale, rounded for display only: 12.3456 with 2
// decimals gives "12.35".
QString cellText(double v, int decimals) {
    return QString::number(v, 'f', decimals);
}

} // namespace

// ---- tables ------------------------------------------------------------------------------

static QTableWidget* tableOf(const QWidget* w) {
    // The const_cast lets const and non-const methods share this lookup. A null widget, or one
    // that is not a table, gives null, which the callers treat as "no table".
    return qobject_cast<QTableWidget*>(const_cast<QWidget*>(w));
}

// Rows and columns count from 1 in this interface and from 0 in Qt, hence the "- 1" here and in
// the methods below.
double Ui::cell(int control, int row, int column) const {
    const Control* c = ctrl(control);
    QTableWidget* t = c ? tableOf(c->widget) : nullptr;
    if (!t)
        return 0.0;
    // item() gives null both outside the table and for a cell that was never filled, so either one
    // reads as 0.0.
    QTableWidgetItem* item = t->item(row - 1, column - 1);
    if (!item)
        return 0.0;
    // Read on every measurement: no text is parsed or formatted here.
    const QVariant v = item->data(Qt::UserRole);
    // A number stored by setCell() comes back unrounded. Without one, as after setCellText(), the
    // text is parsed, and text that is no number gives 0.0.
    return v.isValid() ? v.toDouble() : item->text().trimmed().toDouble();
}

// The item of a cell inside the table, made (with the given alignment) when the cell has none;
// null outside the table. The caller blocks the table's signals around it.
static QTableWidgetItem* itemToSet(QTableWidget* t, int row, int column, Qt::Alignment made) {
    // A null table is accepted here, so the setters can test the table and the position with one
    // check of the result.
    if (!t || row < 1 || column < 1 || row > t->rowCount() || column > t->columnCount())
        return nullptr;
    QTableWidgetItem* item = t->item(row - 1, column - 1);
    if (!item) {
        item = new QTableWidgetItem();
        if (made)
            item->setTextAlignment(made);
        // The table takes ownership of the new item. setItem() also reports a cell change, which
        // is why the caller has to block signals before calling.
        t->setItem(row - 1, column - 1, item);
    }
    return item;
}

void Ui::setCell(int control, int row, int column, double value) {
    Control* c = ctrl(control);
    QTableWidget* t = c ? tableOf(c->widget) : nullptr;
    // Keeps a value written by the program from reaching the handlers of the table's change
    // signals. The blocker accepts a null table. The model is a separate object, so the view still
    // repaints.
    QSignalBlocker block(t);
    QTableWidgetItem* item = itemToSet(t, row, column, Qt::AlignRight | Qt::AlignVCenter);
    if (!item)
        return;
    // The full value is kept; the text shows it with the table's precision.
    item->setData(Qt::UserRole, value);
    // A found item implies a table and so a control, which makes c valid here. With precision 3,
    // 0.123456 shows as "0.123" while cell() still returns 0.123456.
    item->setText(cellText(value, c->precision));
}

// Returns the text as shown, so for a number set by setCell() it is the rounded form; cell() gives
// the full value.
QString Ui::cellEntry(int control, int row, int column) const {
    const Control* c = ctrl(control);
    QTableWidget* t = c ? tableOf(c->widget) : nullptr;
    QTableWidgetItem* item = t ? t->item(row - 1, column - 1) : nullptr;
    return item ? item->text() : QString();
}

void Ui::setColumnLabel(int control, int column, const QString& label) {
    Control* c = ctrl(control);
    QTableWidget* t = c ? tableOf(c->widget) : nullptr;
    if (!t || column < 1 || column > t->columnCount())
        return;
    QTableWidgetItem* h = t->horizontalHeaderItem(column - 1);
    // A column has no header item until one is set; Qt then shows the column number by itself.
    if (!h) {
        h = new QTableWidgetItem();
        t->setHorizontalHeaderItem(column - 1, h);
    }
    h->setText(label);
}

QString Ui::columnLabel(int control, int column) const {
    const Control* c = ctrl(control);
    QTableWidget* t = c ? tableOf(c->widget) : nullptr;
    if (!t)
        return QString();
    QTableWidgetItem* h = t->horizontalHeaderItem(column - 1);
    // Empty also for a column that still shows Qt's own number, since that number is not held in
    // an item.
    return h ? h->text() : QString();
}

void Ui::setRowLabelColor(int control, int row, Rgb color) {
    Control* c = ctrl(control);
    QTableWidget* t = c ? tableOf(c->widget) : nullptr;
    if (!t || row < 1 || row > t->rowCount())
        return;
    QTableWidgetItem* h = t->verticalHeaderItem(row - 1);
    if (!h) {
        // A new header item replaces the number Qt draws by default, so the row number is written
        // into it; otherwise colouring the label would blank it.
        h = new QTableWidgetItem(QString::number(row));
        t->setVerticalHeaderItem(row - 1, h);
    }
    h->setForeground(toColor(color));
    // The value is stored next to the brush so that rowLabelColor() returns exactly what was set,
    // without converting a colour back.
    h->setData(Qt::UserRole, color);
}

Rgb Ui::rowLabelColor(int control, int row) const {
    const Control* c = ctrl(control);
    QTableWidget* t = c ? tableOf(c->widget) : nullptr;
    if (!t)
        return 0;
    QTableWidgetItem* h = t->verticalHeaderItem(row - 1);
    // 0 stands for no table, no such row and a label never coloured, so a label set to 0 cannot be
    // told from these.
    return h && h->data(Qt::UserRole).isValid() ? h->data(Qt::UserRole).toUInt() : 0;
}

void Ui::setCellPrecision(int control, int decimals) {
    Control* c = ctrl(control);
    QTableWidget* t = c ? tableOf(c->widget) : nullptr;
    if (!t)
        return;
    // Stored for later setCell() calls; the loop below brings the cells already filled into line.
    c->precision = decimals;
    QSignalBlocker block(t);
    for (int r = 0; r < t->rowCount(); ++r) {
        for (int col = 0; col < t->columnCount(); ++col) {
            // Cells never filled have no item and stay blank.
            if (QTableWidgetItem* item = t->item(r, col)) {
                // Formatting starts from the stored value, not from the shown text, so lowering
                // the precision loses nothing: 1.2345 shows "1.2" at 1 decimal and "1.2345" again
                // at 4.
                const double v = item->data(Qt::UserRole).isValid()
                                     ? item->data(Qt::UserRole).toDouble()
                                     : item->text().toDouble();
                item->setText(cellText(v, decimals));
            }
        }
    }
}

int Ui::cellPrecision(int control) const {
    const Control* c = ctrl(control);
    return c ? c->precision : 0;
}

void Ui::setActiveCell(int control, int row, int column) {
    Control* c = ctrl(control);
    QTableWidget* t = c ? tableOf(c->widget) : nullptr;
    if (t)
        t->setCurrentCell(row - 1, column - 1);
}

int Ui::activeCellRow(int control) const {
    const Control* c = ctrl(control);
    QTableWidget* t = c ? tableOf(c->widget) : nullptr;
    // Qt gives -1 when no cell is current, so the result is 0 then, the same as for a missing
    // table.
    return t ? t->currentRow() + 1 : 0;
}

int Ui::activeCellColumn(int control) const {
    const Control* c = ctrl(control);
    QTableWidget* t = c ? tableOf(c->widget) : nullptr;
    return t ? t->currentColumn() + 1 : 0;
}

void Ui::selectCells(int control, int row, int column, int rows, int columns) {
    Control* c = ctrl(control);
    QTableWidget* t = c ? tableOf(c->widget) : nullptr;
    if (!t)
        return;
    t->clearSelection();
    // The range includes its last row and column, hence the "- 2": row 2 with 3 rows covers Qt
    // rows 1 to 3, which are rows 2 to 4 here.
    t->setRangeSelected(
        QTableWidgetSelectionRange(row - 1, column - 1, row + rows - 2, column + columns - 2),
        true);
}

void Ui::setTableRows(int control, int rows) {
    Control* c = ctrl(control);
    QTableWidget* t = c ? tableOf(c->widget) : nullptr;
    if (!t)
        return;
    QSignalBlocker block(t);
    // Every cell is emptied, even when the row count stays the same; the header labels are kept. A
    // negative count leaves no rows.
    t->clearContents();
    t->setRowCount(std::max(0, rows));
}

int Ui::tableRows(int control) const {
    const Control* c = ctrl(control);
    QTableWidget* t = c ? tableOf(c->widget) : nullptr;
    return t ? t->rowCount() : 0;
}

void Ui::setCellText(int control, int row, int column, const QString& text) {
    Control* c = ctrl(control);
    QTableWidget* t = c ? tableOf(c->widget) : nullptr;
    QSignalBlocker block(t);
    // No alignment is asked for, so a new item keeps Qt's default, and a cell first made by
    // setCell() stays right-aligned.
    QTableWidgetItem* item = itemToSet(t, row, column, {});
    if (!item)
        return;
    // The old number has to go, or cell() would keep returning it instead of reading the new text.
    item->setData(Qt::UserRole, QVariant());
    item->setText(text);
}

} // namespace kavex::platform
