/*
 * Paints a round lamp from the stored state and on colour; the setters only store a value and ask
 * for a repaint.
 */
#include "platform/ui/Led.h"

#include <QPainter>

KLed::KLed(QWidget* parent) : QWidget(parent) {}

void KLed::setOn(bool on) {
    if (on_ == on)
        return;
    on_ = on;
    update();
}

void KLed::setOnColor(const QColor& color) {
    onColor_ = color;
    update();
}

void KLed::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // At 20 by 20 pixels d is 18 and the circle starts at (1, 1), inside the margin its outline
    // needs.
    const int d = qMin(width(), height()) - 2;
    const QRectF r((width() - d) / 2.0, (height() - d) / 2.0, d, d);
    QRadialGradient g(r.center() - QPointF(d / 5.0, d / 5.0), d);
    const QColor base = on_ ? onColor_ : QColor(0x50, 0x50, 0x50);
    g.setColorAt(0, base.lighter(170));
    g.setColorAt(1, base);
    p.setBrush(g);
    p.setPen(QPen(QColor(0x30, 0x30, 0x30), 1));
    p.drawEllipse(r);
}
