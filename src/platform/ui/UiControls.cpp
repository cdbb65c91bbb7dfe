// Value controls: resolving a control by name, the signals that reach the logic, and every
// attribute of a single control (value, text, dimmed, visible, colours, font, shortcut key,
// position, text messages, pictures, the active control).
#include "platform/ui/Ui.h"

#include "platform/ui/Led.h"
#include "platform/ui/UiDetail.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFrame>
#include <QLCDNumber>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QTableWidget>
#include <QWidget>

#include <qcustomplot.h>

#include <algorithm>
#include <cmath>

namespace kavex::platform {

using namespace detail;

// ---- controls ----------------------------------------------------------------------------

Kind Ui::kindOf(QWidget* w) const {
    if (qobject_cast<QCustomPlot*>(w))
        return Kind::Chart;
    if (qobject_cast<KLed*>(w))
        return Kind::Led;
    if (qobject_cast<QTableWidget*>(w))
        return Kind::Table;
    if (auto* b = qobject_cast<QAbstractButton*>(w))
        return b->isCheckable() ? Kind::Toggle : Kind::Button;
    if (auto* cb = qobject_cast<QComboBox*>(w))
        return cb->isEditable() ? Kind::String : Kind::Ring;
    if (qobject_cast<QAbstractSpinBox*>(w) || qobject_cast<QLCDNumber*>(w))
        return Kind::Numeric;
    if (qobject_cast<QLineEdit*>(w) || qobject_cast<QPlainTextEdit*>(w))
        return Kind::String;
    if (qobject_cast<QSlider*>(w))
        return Kind::Slider;
    if (qobject_cast<QProgressBar*>(w))
        return Kind::Bar;
    if (qobject_cast<QLabel*>(w))
        return Kind::Picture;
    return Kind::Decoration;
}

int Ui::control(int panel, const char* name, Kind expect) {
    QWidget* pw = panelWidget(panel);
    const QString qname = QString::fromLatin1(name);
    if (!pw) {
        resolveErrors_.push_back(QStringLiteral("%1: no panel %2").arg(qname).arg(panel));
        return -1;
    }
    // A control already resolved keeps its id.
    for (size_t i = 0; i < controls_.size(); ++i) {
        if (controls_[i].panel == panel && controls_[i].name == qname && controls_[i].widget)
            return static_cast<int>(i) + 1;
    }
    QWidget* w = nullptr;
    const auto found = pw->findChildren<QWidget*>(qname);
    for (QWidget* cand : found) {
        // Skip controls of nested child panels.
        QWidget* p = cand->parentWidget();
        while (p && p != pw && !objectPanel_.contains(p))
            p = p->parentWidget();
        if (p == pw) {
            w = cand;
            break;
        }
    }
    if (!w) {
        resolveErrors_.push_back(
            QStringLiteral("%1.%2: missing").arg(panels_[panel - 1].name, qname));
        return -2;
    }
    const Kind k = kindOf(w);
    const bool ok = expect == Kind::Any || k == expect ||
                    (expect == Kind::Picture && qobject_cast<QLabel*>(w)) ||
                    (expect == Kind::Decoration && qobject_cast<QFrame*>(w)) ||
                    (expect == Kind::Numeric && qobject_cast<QProgressBar*>(w) == nullptr &&
                     k == Kind::Numeric);
    if (!ok) {
        resolveErrors_.push_back(QStringLiteral("%1.%2: wrong kind of widget (%3)")
                                     .arg(panels_[panel - 1].name, qname,
                                          QString::fromLatin1(w->metaObject()->className())));
        return -3;
    }
    Control c;
    c.widget = w;
    c.panel = panel;
    c.name = qname;
    c.kind = k;
    if (auto* ds = qobject_cast<QDoubleSpinBox*>(w))
        c.precision = ds->decimals();
    // A caption comes and goes with its control.
    for (QLabel* label : pw->findChildren<QLabel*>()) {
        if (label->buddy() == w)
            c.captions.push_back(label);
    }
    controls_.push_back(c);
    const int id = static_cast<int>(controls_.size());
    connectControl(id);
    return id;
}

int Ui::panelOf(int control) const {
    const Control* c = ctrl(control);
    return c ? c->panel : 0;
}

QString Ui::controlName(int control) const {
    const Control* c = ctrl(control);
    return c ? c->name : QString();
}

QWidget* Ui::controlWidget(int control) const {
    const Control* c = ctrl(control);
    return c ? c->widget : nullptr;
}

// Whatever reaches a control through here sees the value last set: a display's value that
// waits for the frame is put into it first.
const Ui::Control* Ui::ctrl(int id) const {
    if (id < 1 || id > static_cast<int>(controls_.size()))
        return nullptr;
    const Control& c = controls_[id - 1];
    if (!c.widget)
        return nullptr;
    if (c.valueDue)
        settleValue(c);
    return &c;
}

Ui::Control* Ui::ctrl(int id) {
    Control* c = slot(id);
    if (c && c->valueDue)
        settleValue(*c);
    return c;
}

Ui::Control* Ui::slot(int id) {
    if (id < 1 || id > static_cast<int>(controls_.size()))
        return nullptr;
    Control& c = controls_[id - 1];
    return c.widget ? &c : nullptr;
}

void Ui::connectControl(int id) {
    Control& c = controls_[id - 1];
    QWidget* w = c.widget;
    const int panel = c.panel;
    auto commit = [this, panel, id] {
        dispatch(panel, id, Event::ValueChanged);
        dispatch(panel, id, Event::Commit);
    };
    // Mouse events of the control and of the widgets it is built from (see ownerOf).
    objectControl_.insert(w, id);
    for (QWidget* child : w->findChildren<QWidget*>())
        objectControl_.insert(child, id);
    if (auto* plot = qobject_cast<QCustomPlot*>(w)) {
        plot->setNoAntialiasingOnDrag(true);
        plot->setPlottingHints(QCP::phFastPolylines | QCP::phCacheLabels);
        // The graphs get a paint buffer of their own: new points redraw only them, and the
        // background, grid, axes and legend are taken from their buffers as they were.
        if (QCPLayer* graphs = plot->layer(QStringLiteral("main")))
            graphs->setMode(QCPLayer::lmBuffered);
        // Nothing is drawn on the overlay (the charts have no selection): it shares the axes'
        // buffer rather than having one of its own to blend on every paint.
        if (QCPLayer* overlay = plot->layer(QStringLiteral("overlay")))
            overlay->setMode(QCPLayer::lmLogical);
        return;
    }
    if (auto* b = qobject_cast<QAbstractButton*>(w)) {
        if (b->isCheckable())
            connect(b, &QAbstractButton::clicked, this, commit);
        else
            connect(b, &QAbstractButton::clicked, this,
                    [this, panel, id] { dispatch(panel, id, Event::Commit); });
        return;
    }
    if (auto* cb = qobject_cast<QComboBox*>(w)) {
        if (cb->isEditable()) {
            // Designer cannot limit the text of an editable list; the resource says how long.
            if (cb->lineEdit() && cb->property("maxLength").isValid())
                cb->lineEdit()->setMaxLength(cb->property("maxLength").toInt());
            connect(cb, &QComboBox::activated, this, commit);
            if (QLineEdit* le = cb->lineEdit()) {
                connect(le, &QLineEdit::returnPressed, this, [le, commit] {
                    le->setModified(false);
                    commit();
                });
                // A typed entry also counts when the field is left, like any text field.
                connect(le, &QLineEdit::editingFinished, this, [le, commit] {
                    if (!le->isModified())
                        return;
                    le->setModified(false);
                    commit();
                });
            }
        } else {
            // Ring values: item data, from the resource's list or the item's index.
            const QStringList values =
                cb->property("ringValues").toString().split(',', Qt::SkipEmptyParts);
            for (int i = 0; i < cb->count(); ++i) {
                int v = i;
                if (i < values.size())
                    v = values[i].trimmed().toInt();
                cb->setItemData(i, v);
            }
            connect(cb, &QComboBox::activated, this, [cb, commit] {
                // The entry that only showed a value the program set goes once the operator
                // picks another.
                dropExtraEntries(cb, cb->currentIndex());
                commit();
            });
        }
        return;
    }
    if (auto* sb = qobject_cast<QSpinBox*>(w)) {
        sb->setKeyboardTracking(false);
        sb->setProperty(kDesignMin, sb->minimum());
        sb->setProperty(kDesignMax, sb->maximum());
        c.designRange = true;
        c.designMin = sb->minimum();
        c.designMax = sb->maximum();
        if (!sb->isReadOnly())
            connect(sb, &QSpinBox::valueChanged, this, [sb, commit] {
                // What the operator enters keeps to the designed range, also when the program
                // has shown a value beyond it.
                if (sb->minimum() != sb->property(kDesignMin).toInt() ||
                    sb->maximum() != sb->property(kDesignMax).toInt()) {
                    QSignalBlocker block(sb);
                    sb->setRange(sb->property(kDesignMin).toInt(),
                                 sb->property(kDesignMax).toInt());
                }
                commit();
            });
        return;
    }
    if (auto* ds = qobject_cast<QDoubleSpinBox*>(w)) {
        ds->setKeyboardTracking(false);
        if (!ds->isReadOnly())
            connect(ds, &QDoubleSpinBox::valueChanged, this, commit);
        return;
    }
    if (auto* le = qobject_cast<QLineEdit*>(w)) {
        if (!le->isReadOnly()) {
            // A password is confirmed with Enter, even when empty; leaving its field is no
            // attempt.
            connect(le, &QLineEdit::returnPressed, this, [le, commit] {
                if (le->echoMode() == QLineEdit::Password)
                    commit();
            });
            connect(le, &QLineEdit::editingFinished, this, [le, commit] {
                if (!le->isModified() || le->echoMode() == QLineEdit::Password)
                    return;
                le->setModified(false);
                commit();
            });
        }
        return;
    }
    if (auto* sl = qobject_cast<QSlider*>(w)) {
        sl->setTracking(false);
        sl->setProperty(kDesignMin, sl->minimum());
        sl->setProperty(kDesignMax, sl->maximum());
        connect(sl, &QSlider::valueChanged, this, [this, sl, commit] {
            if (settingSlider_)
                return;
            if (sl->minimum() != sl->property(kDesignMin).toInt() ||
                sl->maximum() != sl->property(kDesignMax).toInt()) {
                settingSlider_ = true; // the read-out follows, the callback waits for the end
                sl->setRange(sl->property(kDesignMin).toInt(), sl->property(kDesignMax).toInt());
                settingSlider_ = false;
            }
            commit();
        });
        return;
    }
    if (auto* t = qobject_cast<QTableWidget*>(w)) {
        // An operator's entry becomes the cell's value; the program's own writes keep theirs.
        connect(t, &QTableWidget::cellChanged, this, [t](int row, int column) {
            if (QTableWidgetItem* item = t->item(row, column)) {
                QSignalBlocker block(t);
                item->setData(Qt::UserRole, item->text().trimmed().toDouble());
            }
        });
        connect(t, &QTableWidget::cellChanged, this, commit);
        return;
    }
}

namespace {

// The program's value is shown as it is: beyond the designed range the range widens for it,
// and an operator's next entry is held to the designed range again.
template <typename Control> void showSpinValue(QSpinBox* sb, const Control& c, double v) {
    const int iv = static_cast<int>(std::clamp(v, -2147483648.0, 2147483647.0));
    if (c.designRange) {
        const int min = std::min(c.designMin, iv);
        const int max = std::max(c.designMax, iv);
        // Only a change of range: setting it relays out the control.
        if (sb->minimum() != min || sb->maximum() != max)
            sb->setRange(min, max);
    }
    sb->setValue(iv);
}

} // namespace

void Ui::settleValue(const Control& c) {
    c.valueDue = false;
    QSignalBlocker block(c.widget);
    // A display given its own value again would still repaint.
    if (auto* sb = qobject_cast<QSpinBox*>(c.widget)) {
        if (sb->value() != c.dueValue)
            showSpinValue(sb, c, c.dueValue);
    } else if (auto* ds = qobject_cast<QDoubleSpinBox*>(c.widget)) {
        if (ds->value() != c.dueValue)
            ds->setValue(c.dueValue);
    } else if (auto* pb = qobject_cast<QProgressBar*>(c.widget)) {
        const int v = std::isnan(c.dueValue)
                          ? pb->minimum()
                          : static_cast<int>(std::clamp(c.dueValue, double(pb->minimum()),
                                                        double(pb->maximum())));
        if (v == pb->value())
            return;
        // A bar repaints itself at once on a visibly new value, one more flush to the screen
        // each; held, it is painted with the rest of its window (enabling updates asks for it).
        if (!pb->updatesEnabled()) {
            pb->setValue(v);
            return;
        }
        pb->setUpdatesEnabled(false);
        pb->setValue(v);
        pb->setUpdatesEnabled(true);
        pb->update();
    }
}

void Ui::setValue(int control, double v) {
    Control* c = slot(control);
    if (!c)
        return;
    QWidget* w = c->widget;
    const auto* box = qobject_cast<QAbstractSpinBox*>(w);
    if ((box && box->isReadOnly()) || qobject_cast<QProgressBar*>(w)) {
        // A display set on every measurement lays out its text once a frame, not once a set,
        // and a bar (which repaints itself at once on a new value) paints once a frame: the
        // value is kept here and goes into the display at the frame (or when read).
        c->dueValue = v;
        c->valueDue = true;
        requestFrame();
        return;
    }
    if (c->valueDue)
        settleValue(*c);
    QSignalBlocker block(w);
    if (auto* sb = qobject_cast<QSpinBox*>(w)) {
        showSpinValue(sb, *c, v);
    } else if (auto* ds = qobject_cast<QDoubleSpinBox*>(w)) {
        ds->setValue(v);
    } else if (auto* lcd = qobject_cast<QLCDNumber*>(w)) {
        lcd->display(c->precision > 0 ? QString::number(v, 'f', c->precision)
                                      : QString::number(static_cast<long long>(v)));
        lcd->setProperty("kavexValue", v);
    } else if (auto* cb = qobject_cast<QComboBox*>(w)) {
        const int iv = static_cast<int>(v);
        int i = cb->findData(iv);
        if (!cb->isEditable()) {
            // A value the selector has no entry for stays visible as its number.
            dropExtraEntries(cb, i);
            i = cb->findData(iv);
            if (i < 0) {
                cb->addItem(QString::number(iv), iv);
                i = cb->count() - 1;
                cb->setItemData(i, true, kExtraEntryRole);
            }
        }
        if (i >= 0)
            cb->setCurrentIndex(i);
    } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
        b->setChecked(v != 0.0);
    } else if (auto* sl = qobject_cast<QSlider*>(w)) {
        // The read-out beside the slider follows it; only the program's callback stays quiet.
        block.unblock();
        settingSlider_ = true;
        const QVariant lo = sl->property(kDesignMin);
        const QVariant hi = sl->property(kDesignMax);
        if (lo.isValid() && hi.isValid())
            sl->setRange(std::min(lo.toInt(), static_cast<int>(v)),
                         std::max(hi.toInt(), static_cast<int>(v)));
        sl->setValue(static_cast<int>(v));
        settingSlider_ = false;
    } else if (auto* led = qobject_cast<KLed*>(w)) {
        led->setOn(v != 0.0);
    } else if (auto* le = qobject_cast<QLineEdit*>(w)) {
        le->setText(QString::number(v));
    }
}

double Ui::value(int control) const {
    const Control* c = ctrl(control);
    if (!c)
        return 0.0;
    QWidget* w = c->widget;
    if (auto* sb = qobject_cast<QSpinBox*>(w))
        return sb->value();
    if (auto* ds = qobject_cast<QDoubleSpinBox*>(w))
        return ds->value();
    if (auto* lcd = qobject_cast<QLCDNumber*>(w))
        return lcd->property("kavexValue").toDouble();
    if (auto* cb = qobject_cast<QComboBox*>(w))
        return cb->currentData().isValid() ? cb->currentData().toInt() : cb->currentIndex();
    if (auto* b = qobject_cast<QAbstractButton*>(w))
        return b->isChecked() ? 1.0 : 0.0;
    if (auto* sl = qobject_cast<QSlider*>(w))
        return sl->value();
    if (auto* pb = qobject_cast<QProgressBar*>(w))
        return pb->value();
    if (auto* led = qobject_cast<KLed*>(w))
        return led->isOn() ? 1.0 : 0.0;
    if (auto* le = qobject_cast<QLineEdit*>(w))
        return le->text().toDouble();
    return 0.0;
}

void Ui::setText(int control, const QString& text) {
    Control* c = ctrl(control);
    if (!c)
        return;
    QWidget* w = c->widget;
    QSignalBlocker block(w);
    if (auto* le = qobject_cast<QLineEdit*>(w)) {
        le->setText(text);
        le->setModified(false);
    } else if (auto* cb = qobject_cast<QComboBox*>(w)) {
        if (cb->isEditable())
            cb->setEditText(text);
    } else if (auto* l = qobject_cast<QLabel*>(w)) {
        l->setText(text);
        if (c->name.startsWith(QLatin1String("kavexText")))
            l->adjustSize(); // created text messages fit their text
    } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
        b->setText(text);
    } else if (auto* pt = qobject_cast<QPlainTextEdit*>(w)) {
        pt->setPlainText(text);
    }
}

QString Ui::text(int control) const {
    const Control* c = ctrl(control);
    if (!c)
        return QString();
    QWidget* w = c->widget;
    if (auto* le = qobject_cast<QLineEdit*>(w))
        return le->text();
    if (auto* cb = qobject_cast<QComboBox*>(w))
        return cb->currentText();
    if (auto* l = qobject_cast<QLabel*>(w))
        return l->text();
    if (auto* b = qobject_cast<QAbstractButton*>(w))
        return b->text();
    if (auto* pt = qobject_cast<QPlainTextEdit*>(w))
        return pt->toPlainText();
    if (auto* sb = qobject_cast<QAbstractSpinBox*>(w))
        return sb->text();
    return QString();
}

void Ui::setDimmed(int control, bool dimmed) {
    if (Control* c = ctrl(control))
        c->widget->setEnabled(!dimmed);
}

bool Ui::dimmed(int control) const {
    const Control* c = ctrl(control);
    return c && !c->widget->isEnabled();
}

void Ui::setVisible(int control, bool visible) {
    Control* c = ctrl(control);
    if (!c)
        return;
    c->widget->setVisible(visible);
    for (QWidget* caption : c->captions)
        caption->setVisible(visible);
}

bool Ui::visible(int control) const {
    const Control* c = ctrl(control);
    return c && !c->widget->isHidden();
}

void Ui::applyPalette(int id) {
    // A display's colours do not need its due value: that still waits for the frame.
    Control* c = slot(id);
    if (!c)
        return;
    QWidget* w = c->widget;
    QString css;
    if (c->kind == Kind::Button || c->kind == Kind::Toggle)
        css += QStringLiteral("background-color: %1;").arg(toColor(c->buttonColor).name());
    if (c->textColor != 0x000000)
        css += QStringLiteral("color: %1;").arg(toColor(c->textColor).name());
    if (c->textBg != kTransparent && c->kind != Kind::Button && c->kind != Kind::Toggle)
        css += QStringLiteral("background-color: %1;").arg(toColor(c->textBg).name());
    if (c->frameColor != 0x000000)
        css += QStringLiteral("border: 2px solid %1;").arg(toColor(c->frameColor).name());
    // Keep the resource's own style and add ours after it.
    QString base = w->property("kavexBaseStyle").toString();
    if (!w->property("kavexBaseStyle").isValid()) {
        base = w->styleSheet();
        w->setProperty("kavexBaseStyle", base);
    }
    c->shownTextColor = c->textColor;
    c->paletteDue = false;
    const QString sel = QStringLiteral("#%1").arg(c->name);
    w->setStyleSheet(css.isEmpty() ? base : base + QStringLiteral("\n%1 { %2 }").arg(sel, css));
}

void Ui::setButtonColor(int control, Rgb color) {
    Control* c = ctrl(control);
    if (!c || c->buttonColor == color)
        return;
    c->buttonColor = color;
    applyPalette(control);
}

Rgb Ui::buttonColor(int control) const {
    const Control* c = ctrl(control);
    return c ? c->buttonColor : 0;
}

void Ui::setTextColor(int control, Rgb color) {
    // Set with every measurement, mostly to the colour it has: that must not put the display's
    // due value into it before the frame.
    Control* c = slot(control);
    if (!c || c->textColor == color)
        return;
    c->textColor = color;
    if (const auto* box = qobject_cast<QAbstractSpinBox*>(c->widget); box && box->isReadOnly()) {
        // Good and bad pieces flip a display's colour many times a second; a new style sheet
        // costs a restyle, so the colour goes on screen with the value, at the frame.
        c->paletteDue = color != c->shownTextColor;
        if (c->paletteDue)
            requestFrame();
        return;
    }
    if (auto* lcd = qobject_cast<QLCDNumber*>(c->widget)) {
        QPalette pal = lcd->palette();
        pal.setColor(QPalette::WindowText, toColor(color));
        lcd->setPalette(pal);
        return;
    }
    applyPalette(control);
}

Rgb Ui::textColor(int control) const {
    const Control* c = ctrl(control);
    return c ? c->textColor : 0;
}

void Ui::setTextBgColor(int control, Rgb color) {
    Control* c = ctrl(control);
    if (!c)
        return;
    c->textBg = color;
    applyPalette(control);
}

Rgb Ui::textBgColor(int control) const {
    const Control* c = ctrl(control);
    return c ? c->textBg : kTransparent;
}

void Ui::setFrameColor(int control, Rgb color) {
    Control* c = ctrl(control);
    if (!c)
        return;
    c->frameColor = color;
    if (auto* f = qobject_cast<QFrame*>(c->widget);
        f && !qobject_cast<QAbstractScrollArea*>(c->widget) && c->kind == Kind::Decoration) {
        // A band is drawn in its frame colour.
        QPalette pal = f->palette();
        pal.setColor(QPalette::Window, toColor(color));
        f->setAutoFillBackground(true);
        f->setPalette(pal);
        f->setStyleSheet(QStringLiteral("#%1 { background-color: %2; border: none; }")
                             .arg(c->name, toColor(color).name()));
        return;
    }
    applyPalette(control);
}

Rgb Ui::frameColor(int control) const {
    const Control* c = ctrl(control);
    return c ? c->frameColor : 0;
}

void Ui::setFont(int control, const QString& family) {
    if (Control* c = ctrl(control)) {
        QFont f = c->widget->font();
        f.setFamily(family);
        c->widget->setFont(f);
    }
}

void Ui::setPointSize(int control, int points) {
    if (Control* c = ctrl(control)) {
        QFont f = c->widget->font();
        f.setPointSize(points);
        c->widget->setFont(f);
        c->widget->adjustSize();
    }
}

void Ui::setShortcutKey(int control, const QString& key) {
    Control* c = ctrl(control);
    if (auto* b = c ? qobject_cast<QAbstractButton*>(c->widget) : nullptr)
        b->setShortcut(QKeySequence(key));
}

QString Ui::shortcutKey(int control) const {
    const Control* c = ctrl(control);
    auto* b = c ? qobject_cast<QAbstractButton*>(c->widget) : nullptr;
    return b ? b->shortcut().toString() : QString();
}

void Ui::setControlPos(int control, int top, int left) {
    if (Control* c = ctrl(control))
        c->widget->move(left, top);
}

int Ui::controlTop(int control) const {
    const Control* c = ctrl(control);
    return c ? c->widget->y() : 0;
}

int Ui::controlLeft(int control) const {
    const Control* c = ctrl(control);
    return c ? c->widget->x() : 0;
}

int Ui::newTextMessage(int panel, const QString& label, int top, int left) {
    if (!panelWidget(panel))
        return -1;
    QWidget* pw = panels_[panel - 1].content;
    auto* l = new QLabel(label, pw);
    const QString name = QStringLiteral("kavexText%1").arg(controls_.size() + 1);
    l->setObjectName(name);
    l->move(left, top);
    l->setAttribute(Qt::WA_TranslucentBackground);
    l->show();
    Control c;
    c.widget = l;
    c.panel = panel;
    c.name = name;
    c.kind = Kind::String;
    controls_.push_back(c);
    const int id = static_cast<int>(controls_.size());
    objectControl_.insert(l, id);
    return id;
}

bool Ui::displayImageFile(int control, const QString& path) {
    Control* c = ctrl(control);
    auto* l = c ? qobject_cast<QLabel*>(c->widget) : nullptr;
    if (!l)
        return false;
    QPixmap pix;
    if (!pix.load(path))
        return false;
    l->setPixmap(pix);
    l->resize(pix.size());
    return true;
}

void Ui::setActiveControl(int control) {
    if (Control* c = ctrl(control)) {
        c->widget->setFocus(Qt::OtherFocusReason);
        c->widget->window()->setProperty("kavexActive", control);
    }
}

int Ui::activeControl() const {
    QWidget* f = QApplication::focusWidget();
    auto it = objectControl_.find(f);
    if (it != objectControl_.end())
        return it.value();
    // Offscreen windows never take focus; fall back to what was last made active.
    for (const auto& p : panels_) {
        if (p.widget && p.parent == 0 && p.widget->property("kavexActive").isValid())
            return p.widget->property("kavexActive").toInt();
    }
    return 0;
}

} // namespace kavex::platform
