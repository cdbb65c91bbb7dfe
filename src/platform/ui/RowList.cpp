/*
 * Adds a small button, a window shortcut and a list of text rows to widgets reached through Ui
 * handles. The list's model keeps a row count and two callbacks: makeRowList installs it empty,
 * rowsChanged takes a new count, and drawing then asks for the texts. The selection functions work
 * on row numbers through the view's selection model. Without a list view behind the handle they
 * change nothing.
 */
#include "platform/ui/RowList.h"

#include "platform/ui/Ui.h"

#include <QAbstractListModel>
#include <QApplication>
#include <QClipboard>
#include <QItemSelectionModel>
#include <QListView>
#include <QScrollBar>
#include <QShortcut>
#include <QToolButton>

#include <algorithm>

namespace kavex::platform {

namespace {

// Rows that come from the logic when the view asks for them; the count is taken only when
// the logic says the rows changed.
class RowModel : public QAbstractListModel {
public:
    RowModel(std::function<int()> count, std::function<QString(int)> text, QObject* parent)
        : QAbstractListModel(parent), count_(std::move(count)), text_(std::move(text)) {}

    int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : rows_; }
    QVariant data(const QModelIndex& index, int role) const override {
        // The bound is the count last taken, so until the next refresh the text callback can be
        // asked for rows the logic has since dropped.
        if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rows_)
            return {};
        return text_(index.row());
    }
    // Growth is told as an insertion, which keeps the selection: from 5 rows to 8, rows 5 to 7 are
    // inserted. Shrinking resets the model, which clears it.
    void refresh() {
        const int rows = std::max(0, count_());
        if (rows < rows_) {
            beginResetModel();
            rows_ = rows;
            endResetModel();
            return;
        }
        if (rows > rows_) {
            beginInsertRows(QModelIndex(), rows_, rows - 1);
            rows_ = rows;
            endInsertRows();
        }
        // A full ring moves its rows along: every row shown may now hold another entry.
        if (rows_ > 0)
            emit dataChanged(index(0), index(rows_ - 1), {Qt::DisplayRole});
    }

private:
    std::function<int()> count_;
    std::function<QString(int)> text_;
    int rows_ = 0;
};

QListView* listOf(Ui& ui, int list) {
    return qobject_cast<QListView*>(ui.controlWidget(list));
}

} // namespace

int addPanelButton(Ui& ui, int beside, const char* name, const QString& text, int top, int left) {
    QWidget* neighbour = ui.controlWidget(beside);
    QWidget* container = neighbour ? neighbour->parentWidget() : nullptr;
    if (!container)
        return -1;
    auto* button = new QToolButton(container);
    // Has to be set before ui.control below looks the button up by this name.
    button->setObjectName(QString::fromLatin1(name));
    button->setText(text);
    button->setFocusPolicy(Qt::StrongFocus);
    button->adjustSize();
    button->move(left, top);
    button->show();
    return ui.control(ui.panelOf(beside), name, Kind::Button);
}

void addWindowShortcut(Ui& ui, int panel, const QString& key, int button) {
    QWidget* pw = ui.panelWidget(panel);
    if (!pw)
        return;
    // The window owns the shortcut; with ui as its context the connection ends when the Ui goes.
    auto* shortcut = new QShortcut(QKeySequence(key), pw->window());
    shortcut->setContext(Qt::WindowShortcut);
    QObject::connect(shortcut, &QShortcut::activated, &ui,
                     [&ui, button] { ui.fire(button, Event::Commit); });
}

bool makeRowList(Ui& ui, int list, std::function<int()> rowCount,
                 std::function<QString(int row)> rowText) {
    QListView* view = listOf(ui, list);
    if (!view)
        return false;
    view->setUniformItemSizes(true); // rows are measured once, not one by one
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // setModel takes no ownership, so the view is the parent. What the callbacks capture must live
    // as long as the view. No row shows until the first rowsChanged.
    view->setModel(new RowModel(std::move(rowCount), std::move(rowText), view));
    return true;
}

void rowsChanged(Ui& ui, int list) {
    QListView* view = listOf(ui, list);
    auto* model = view ? dynamic_cast<RowModel*>(view->model()) : nullptr;
    if (!model)
        return;
    QScrollBar* bar = view->verticalScrollBar();
    // Taken before the refresh can move the maximum. A list that fits has value and maximum 0, so
    // it counts as at its end and follows once it overflows.
    const bool atEnd = bar->value() >= bar->maximum();
    model->refresh();
    if (atEnd)
        view->scrollToBottom();
}

std::vector<int> selectedRows(Ui& ui, int list) {
    std::vector<int> rows;
    QListView* view = listOf(ui, list);
    if (!view || !view->selectionModel())
        return rows;
    for (const QModelIndex& i : view->selectionModel()->selectedRows())
        rows.push_back(i.row());
    // The selection model promises no row order: 7 picked before 2 can come first.
    std::sort(rows.begin(), rows.end());
    return rows;
}

void selectRows(Ui& ui, int list, int first, int count) {
    QListView* view = listOf(ui, list);
    if (!view || !view->model() || !view->selectionModel() || count <= 0)
        return;
    // first 4 and count 3 select rows 4 to 6, replacing the earlier selection.
    const QItemSelection range(view->model()->index(first, 0),
                               view->model()->index(first + count - 1, 0));
    view->selectionModel()->select(range, QItemSelectionModel::ClearAndSelect);
}

void copyToClipboard(const QString& text) {
    if (QClipboard* c = QGuiApplication::clipboard())
        c->setText(text);
}

QString clipboardText() {
    QClipboard* c = QGuiApplication::clipboard();
    return c ? c->text() : QString();
}

} // namespace kavex::platform
