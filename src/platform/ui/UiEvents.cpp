// Events and routing: events to the logic's handler, test-queued operator actions, the event
// loop, the wait cursor, and the one filter that routes mouse presses, context menus, close
// requests and resizes of our panels.
#include "platform/ui/Ui.h"

#include "platform/ui/UiDetail.h"

#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QWheelEvent>
#include <QWidget>

#include <qcustomplot.h>

#include <cstdlib>

namespace kavex::platform {

using namespace detail;

namespace {

// The wheel over a spin box or selector without the focus, or over a chart (which has no wheel
// action of its own), scrolls the nearest scroll area that can still move instead: turning the
// wheel through a panel never changes a value unseen. True when the widget does not take it.
bool wheelScrollsInstead(QObject* watched, QEvent* event) {
    auto* w = qobject_cast<QWidget*>(watched);
    if (!w)
        return false;
    const bool field = qobject_cast<QAbstractSpinBox*>(w) || qobject_cast<QComboBox*>(w);
    if (!(field && !w->hasFocus()) && !qobject_cast<QCustomPlot*>(w))
        return false;
    auto* wheel = static_cast<QWheelEvent*>(event);
    const QPoint d = wheel->angleDelta();
    for (QWidget* p = w->parentWidget(); p; p = p->parentWidget()) {
        auto* area = qobject_cast<QAbstractScrollArea*>(p);
        if (!area)
            continue;
        QScrollBar* bar = std::abs(d.x()) > std::abs(d.y()) ? area->horizontalScrollBar()
                                                            : area->verticalScrollBar();
        wheel->ignore();
        QCoreApplication::sendEvent(bar, wheel);
        if (wheel->isAccepted())
            break;
    }
    return true;
}

} // namespace

// ---- events ------------------------------------------------------------------------------

void Ui::dispatch(int panel, int control, Event event) {
    if (handler_)
        handler_(panel, control, event);
}

void Ui::fire(int control, Event event) {
    if (const Control* c = ctrl(control))
        dispatch(c->panel, control, event);
}

void Ui::firePanel(int panel, Event event) {
    dispatch(panel, 0, event);
}

void Ui::queueAction(std::function<void()> action) {
    pump_.queueAction(std::move(action));
}

void Ui::queueFire(int control, Event event) {
    queueAction([this, control, event] { fire(control, event); });
}

void Ui::queueSetAndCommit(int control, double value) {
    queueAction([this, control, value] {
        setValue(control, value);
        fire(control, Event::ValueChanged);
        fire(control, Event::Commit);
    });
}

int Ui::runLoop() {
    return QApplication::exec();
}

void Ui::quitLoop(int code) {
    QCoreApplication::exit(code);
}

void Ui::setWaitCursor(bool on) {
    if (on == waitCursor_)
        return;
    waitCursor_ = on;
    if (on)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

bool Ui::ownerOf(QObject* object, int& panel, int& control) const {
    // The nearest control or panel up the parents: also widgets a control made after it was
    // resolved, such as the editor of a table cell, belong to it.
    for (QObject* o = object; o; o = o->parent()) {
        if (auto ci = objectControl_.constFind(o); ci != objectControl_.constEnd()) {
            control = ci.value();
            panel = controls_[control - 1].panel;
            return controls_[control - 1].widget != nullptr;
        }
        if (auto pi = objectPanel_.constFind(o); pi != objectPanel_.constEnd()) {
            control = 0;
            panel = pi.value();
            return true;
        }
        if (o->isWidgetType() && static_cast<QWidget*>(o)->isWindow())
            return false; // a dialog or menu of its own
    }
    return false;
}

bool Ui::routeMouse(QObject* watched, QEvent* event) {
    auto* me = static_cast<QMouseEvent*>(event);
    int panel = 0;
    int control = 0;
    if (!ownerOf(watched, panel, control))
        return false;
    // A press a child leaves unaccepted travels on to its parents: it is still one click.
    const LastMouse now{static_cast<int>(event->type()), static_cast<int>(me->button()),
                        me->timestamp(), me->globalPosition()};
    const bool repeat = now.timestamp != 0 && now.type == lastMouse_.type &&
                        now.button == lastMouse_.button && now.timestamp == lastMouse_.timestamp &&
                        now.global == lastMouse_.global;
    lastMouse_ = now;
    const bool dbl = event->type() == QEvent::MouseButtonDblClick;
    if (me->button() == Qt::RightButton) {
        if (!repeat)
            dispatch(panel, control, dbl ? Event::RightDoubleClick : Event::RightClick);
        return true; // a right click never operates the control
    }
    if (me->button() == Qt::LeftButton && !repeat)
        dispatch(panel, control, dbl ? Event::LeftDoubleClick : Event::LeftClick);
    return false;
}

bool Ui::routeContextMenu(QObject* watched, QEvent* event) {
    int panel = 0;
    int control = 0;
    if (!ownerOf(watched, panel, control))
        return false;
    // No native menu on our panels (it would hold the program in its own loop). The right
    // press has already shown the help; the keyboard's menu key asks for it here.
    if (static_cast<QContextMenuEvent*>(event)->reason() == QContextMenuEvent::Keyboard)
        dispatch(panel, control, Event::RightClick);
    return true;
}

bool Ui::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        return routeMouse(watched, event);
    case QEvent::ContextMenu:
        return routeContextMenu(watched, event);
    case QEvent::Polish: {
        // A spin box or selector of our panels takes the wheel only once it has the focus;
        // otherwise the wheel would give it the focus on the way and change its value.
        auto* w = qobject_cast<QWidget*>(watched);
        int panel = 0;
        int control = 0;
        if (w && (qobject_cast<QAbstractSpinBox*>(w) || qobject_cast<QComboBox*>(w)) &&
            w->focusPolicy() == Qt::WheelFocus && ownerOf(watched, panel, control))
            w->setFocusPolicy(Qt::StrongFocus);
        return false;
    }
    case QEvent::Wheel: {
        int panel = 0;
        int control = 0;
        return ownerOf(watched, panel, control) && wheelScrollsInstead(watched, event);
    }
    case QEvent::UpdateRequest: {
        // A window of our panels repaints at the next frame, with the charts: values that
        // change faster than the screen shows them cost one repaint per frame.
        if (drawingFrame_ || !watched->isWidgetType() || !objectPanel_.contains(watched))
            return false;
        auto* w = static_cast<QWidget*>(watched);
        if (!w->isWindow())
            return false;
        holdRepaint(w);
        requestFrame();
        return true;
    }
    case QEvent::Show: {
        // A display that was set while hidden takes its value and colour before its first
        // paint; a chart whose drawing waited is drawn at the next frame.
        auto ci = objectControl_.constFind(watched);
        if (ci != objectControl_.constEnd()) {
            const Control* c = ctrl(ci.value());
            if (c && c->widget == watched && c->paletteDue)
                applyPalette(ci.value());
            if (c && c->widget == watched && c->replotDue)
                requestFrame();
        }
        return false;
    }
    case QEvent::Close: {
        auto pi = objectPanel_.constFind(watched);
        if (pi == objectPanel_.constEnd())
            return false;
        // The logic decides what a close request does.
        event->ignore();
        dispatch(pi.value(), 0, Event::Close);
        return true;
    }
    case QEvent::Resize: {
        if (!watched->isWidgetType())
            return false;
        auto* w = static_cast<QWidget*>(watched);
        if (w->property(kDesignSize).isValid())
            applyAnchors(w);
        if (auto pi = objectPanel_.constFind(watched); pi != objectPanel_.constEnd())
            dispatch(pi.value(), 0, Event::Resize);
        return false;
    }
    default:
        return false;
    }
}

} // namespace kavex::platform
