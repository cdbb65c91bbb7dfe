// Rings and lists: the entries of a selector, the drop-down history of a text field, and the
// password entry.
#include "platform/ui/Ui.h"

#include <QComboBox>
#include <QLineEdit>
#include <QSignalBlocker>

namespace kavex::platform {

// ---- rings and lists ---------------------------------------------------------------------

static QComboBox* comboOf(const QWidget* w) {
    // Null in gives null out, and so does a widget that is not a combo box, so each caller needs
    // just one check. The const_cast lets the const getters share this lookup.
    return qobject_cast<QComboBox*>(const_cast<QWidget*>(w));
}

int Ui::ringCount(int control) const {
    const Control* c = ctrl(control);
    QComboBox* cb = c ? comboOf(c->widget) : nullptr;
    return cb ? cb->count() : 0;
}

// Returns -1 for an index outside the list or a control that is no selector. An entry stored
// without a value, as listInsert adds them, reads as 0.
int Ui::ringValueAt(int control, int index) const {
    const Control* c = ctrl(control);
    QComboBox* cb = c ? comboOf(c->widget) : nullptr;
    return cb && index >= 0 && index < cb->count() ? cb->itemData(index).toInt() : -1;
}

// The index needs no check here: itemText gives an empty string when it is out of range.
QString Ui::ringLabelAt(int control, int index) const {
    const Control* c = ctrl(control);
    QComboBox* cb = c ? comboOf(c->widget) : nullptr;
    return cb ? cb->itemText(index) : QString();
}

void Ui::ringInsert(int control, int index, const QString& label, int value) {
    Control* c = ctrl(control);
    QComboBox* cb = c ? comboOf(c->widget) : nullptr;
    if (!cb)
        return;
    // Inserting into an empty combo box selects the new entry, which would otherwise signal a
    // change nobody made.
    QSignalBlocker block(cb);
    cb->insertItem(std::clamp(index, 0, cb->count()), label, value);
}

void Ui::ringDelete(int control, int index, int count) {
    Control* c = ctrl(control);
    QComboBox* cb = c ? comboOf(c->widget) : nullptr;
    if (!cb || index < 0)
        return;
    QSignalBlocker block(cb);
    // A negative count means up to the end: with 5 entries, index 2 and count -1, n is 3. Later
    // entries move up after each removal, so the index stays put, and too large a count stops at
    // the end.
    int n = count < 0 ? cb->count() - index : count;
    while (n-- > 0 && index < cb->count())
        cb->removeItem(index);
}

int Ui::listCount(int control) const {
    return ringCount(control);
}

QString Ui::listItem(int control, int index) const {
    return ringLabelAt(control, index);
}

void Ui::listInsert(int control, int index, const QString& text) {
    Control* c = ctrl(control);
    QComboBox* cb = c ? comboOf(c->widget) : nullptr;
    if (!cb)
        return;
    QSignalBlocker block(cb);
    // Changing the entries can replace the text in the edit field, so it is kept here and put back
    // last.
    const QString current = cb->currentText();
    // A full combo box silently ignores an insert, so its limit grows by one first.
    if (cb->maxCount() <= cb->count())
        cb->setMaxCount(cb->count() + 1);
    cb->insertItem(std::clamp(index, 0, cb->count()), text);
    cb->setEditText(current);
}

void Ui::listDelete(int control, int index, int count) {
    Control* c = ctrl(control);
    QComboBox* cb = c ? comboOf(c->widget) : nullptr;
    if (!cb || index < 0)
        return;
    QSignalBlocker block(cb);
    const QString current = cb->currentText();
    int n = count < 0 ? cb->count() - index : count;
    while (n-- > 0 && index < cb->count())
        cb->removeItem(index);
    cb->setEditText(current);
}

// The match is exact, including case; of duplicates the first index is returned.
int Ui::listFind(int control, const QString& text) const {
    const Control* c = ctrl(control);
    QComboBox* cb = c ? comboOf(c->widget) : nullptr;
    if (!cb)
        return -1;
    for (int i = 0; i < cb->count(); ++i) {
        if (cb->itemText(i) == text)
            return i;
    }
    return -1;
}

void Ui::makePasswordControl(int control, int maxLength) {
    Control* c = ctrl(control);
    auto* le = c ? qobject_cast<QLineEdit*>(c->widget) : nullptr;
    if (!le)
        return;
    // Password is echo mode 2, the value the style rule below selects on.
    le->setEchoMode(QLineEdit::Password);
    // Text already longer than maxLength is cut to fit.
    le->setMaxLength(maxLength);
    // Shown as '*' whatever the platform's default mask is.
    le->setStyleSheet(le->styleSheet() + QStringLiteral("\nQLineEdit[echoMode=\"2\"] { "
                                                        "lineedit-password-character: 42; }"));
}

} // namespace kavex::platform
