/*
 * Reads a top-level panel's place and size and puts them back later. Reading yields the normal
 * geometry even while the window is maximised, with that state reported separately, so a caller
 * can keep both. Restoring first looks for a screen that shows enough of the top edge and changes
 * nothing if there is none. Panels that are not windows of their own are refused throughout.
 */
#include "platform/ui/WindowPlace.h"

#include "platform/ui/Ui.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace kavex::platform {

QRect panelGeometry(Ui& ui, int panel) {
    QWidget* w = ui.panelWidget(panel);
    if (!w || !w->isWindow())
        return {};
    return w->isMaximized() || w->isFullScreen() ? w->normalGeometry() : w->geometry();
}

bool panelMaximized(Ui& ui, int panel) {
    QWidget* w = ui.panelWidget(panel);
    return w && w->isWindow() && w->isMaximized();
}

bool setPanelGeometry(Ui& ui, int panel, const QRect& geometry) {
    QWidget* w = ui.panelWidget(panel);
    if (!w || !w->isWindow() || geometry.width() <= 0 || geometry.height() <= 0)
        return false;
    // The top edge is where the window is taken to move it: enough of it must be on a screen.
    const QRect top(geometry.topLeft(), QSize(geometry.width(), 24));
    QScreen* on = nullptr;
    for (QScreen* screen : QGuiApplication::screens()) {
        const QRect seen = screen->availableGeometry().intersected(top);
        // At least 100 pixels of the edge's width, or all of a narrower window, and half of the
        // 24-pixel strip must be visible. The first screen that passes is used.
        if (seen.width() >= std::min(geometry.width(), 100) && seen.height() >= 12) {
            on = screen;
            break;
        }
    }
    if (!on)
        return false;
    // The size is cut to the screen's usable area, but the window's minimum size is applied last
    // and wins over that limit.
    const QSize size = geometry.size().boundedTo(on->availableGeometry().size());
    if (w->isMaximized() || w->isFullScreen())
        w->showNormal();
    w->setGeometry(QRect(geometry.topLeft(), size.expandedTo(w->minimumSize())));
    return true;
}

} // namespace kavex::platform
