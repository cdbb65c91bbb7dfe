#include "platform/ui/Painted.h"

#include <QPaintEvent>
#include <QPainter>

namespace {

// The parts of a group box's style option that its drawing depends on.
bool sameLook(const QStyleOptionGroupBox& a, const QStyleOptionGroupBox& b) {
    return a.rect == b.rect && a.state == b.state && a.text == b.text && a.palette == b.palette &&
           a.palette.resolveMask() == b.palette.resolveMask() &&
           a.fontMetrics.height() == b.fontMetrics.height() &&
           a.fontMetrics.averageCharWidth() == b.fontMetrics.averageCharWidth() &&
           a.direction == b.direction && a.subControls == b.subControls &&
           a.activeSubControls == b.activeSubControls && a.features == b.features &&
           a.textAlignment == b.textAlignment && a.textColor == b.textColor &&
           a.lineWidth == b.lineWidth && a.midLineWidth == b.midLineWidth;
}

// The colour a widget stands on, when that is one plain colour: the background of the first
// widget up its parents that fills its own (the window at last), with nothing but plain
// widgets between, which paint nothing.
bool plainBackground(const QWidget* w, QColor& color) {
    for (const QWidget* p = w->parentWidget(); p; p = p->parentWidget()) {
        if (p->metaObject() != &QWidget::staticMetaObject && !p->isWindow())
            return false;
        if (p->autoFillBackground() || p->isWindow()) {
            const QBrush& b = p->palette().brush(p->backgroundRole());
            if (b.style() != Qt::SolidPattern || !b.isOpaque() ||
                p->testAttribute(Qt::WA_StyledBackground))
                return false;
            color = b.color();
            return true;
        }
    }
    return false;
}

} // namespace

void KGroupBox::paintEvent(QPaintEvent* event) {
    // The picture holds the box on the colour beneath it. A check box in the title has states
    // of its own (hover, press), and a box on anything but a plain colour is painted as Qt does.
    QColor beneath;
    if (isCheckable() || !plainBackground(this, beneath)) {
        QGroupBox::paintEvent(event);
        return;
    }
    QStyleOptionGroupBox option;
    initStyleOption(&option);
    const qreal dpr = devicePixelRatioF();
    if (picture_.isNull() || picture_.devicePixelRatio() != dpr || beneath != beneath_ ||
        !sameLook(option, drawn_)) {
        picture_ = QImage(size() * dpr, QImage::Format_ARGB32_Premultiplied);
        picture_.setDevicePixelRatio(dpr);
        picture_.fill(beneath);
        QPainter p(&picture_);
        p.setFont(font());
        p.setPen(QPen(palette().brush(foregroundRole()), 1));
        p.setBackground(palette().brush(backgroundRole()));
        style()->drawComplexControl(QStyle::CC_GroupBox, &option, &p, this);
        drawn_ = option;
        beneath_ = beneath;
    }
    QPainter painter(this);
    painter.drawImage(0, 0, picture_);
}

void KGroupBox::changeEvent(QEvent* event) {
    // Style and state come with the style option; a new style draws differently.
    if (event->type() == QEvent::StyleChange)
        picture_ = QImage();
    QGroupBox::changeEvent(event);
}

KPlot::KPlot(QWidget* parent) : QCustomPlot(parent) {
    // The whole widget is painted on every paint (the background first).
    setAttribute(Qt::WA_OpaquePaintEvent);
    connect(this, &QCustomPlot::afterReplot, this, [this] { underDue_ = true; });
}

void KPlot::paintEvent(QPaintEvent* event) {
    if (mPaintBuffers.isEmpty() || mViewport != rect()) {
        if (mBackgroundBrush.style() == Qt::NoBrush) {
            QPainter painter(this);
            painter.fillRect(rect(), palette().window());
        }
        QCustomPlot::paintEvent(event);
        return;
    }
    QCPPainter painter(this);
    if (!painter.isActive())
        return;
    const QSize size = mPaintBuffers.first()->size();
    if (underDue_ || under_.size() != size) {
        under_ = QPixmap(size);
        under_.setDevicePixelRatio(mBufferDevicePixelRatio);
        // Without a brush of its own the chart stands on its window's colour.
        under_.fill(palette().color(QPalette::Window));
        QCPPainter p(&under_);
        if (mBackgroundBrush.style() != Qt::NoBrush)
            p.fillRect(QRect(QPoint(0, 0), mViewport.size()), mBackgroundBrush);
        drawBackground(&p);
        mPaintBuffers.first()->draw(&p);
        underDue_ = false;
    }
    painter.drawPixmap(0, 0, under_);
    for (int i = 1; i < mPaintBuffers.size(); ++i)
        mPaintBuffers.at(i)->draw(&painter);
}
