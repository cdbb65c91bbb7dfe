#include "platform/ui/Painted.h"

#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

// Qt blends a picture in the threads of its pool when the clip is more than one rectangle or
// at least 96 rows high; for the few small rectangles of a frame (a row of displays, a strip of
// a chart) the threads' wake-ups cost more than the blending they share. A region is painted a
// rectangle of at most 64 rows at a time, each by Qt's direct blit.
constexpr int kBandRows = 64;

template <typename Paint> void paintByRects(QPainter& painter, const QRegion& region, Paint paint) {
    for (const QRect& r : region) {
        for (int top = r.top(); top <= r.bottom(); top += kBandRows) {
            painter.setClipRect(
                QRect(r.left(), top, r.width(), std::min(kBandRows, r.bottom() + 1 - top)));
            paint();
        }
    }
}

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
    paintByRects(painter, event->region(), [&] { painter.drawImage(0, 0, picture_); });
}

void KGroupBox::changeEvent(QEvent* event) {
    // Style and state come with the style option; a new style draws differently.
    if (event->type() == QEvent::StyleChange)
        picture_ = QImage();
    QGroupBox::changeEvent(event);
}

namespace {

// The layer's drawing onto its buffer without the clearing before it, its buffer, the plot's
// test for buffers that must be set up anew and a pixmap buffer's picture; all are protected
// in the chart library.
struct LayerAccess : QCPLayer {
    static void drawOver(QCPLayer* layer) { (layer->*(&LayerAccess::drawToPaintBuffer))(); }
    static QSharedPointer<QCPAbstractPaintBuffer> buffer(QCPLayer* layer) {
        return (layer->*(&LayerAccess::mPaintBuffer)).toStrongRef();
    }
};
struct PlotAccess : QCustomPlot {
    static bool buffersInvalid(QCustomPlot* plot) {
        return (plot->*(&PlotAccess::hasInvalidatedPaintBuffers))();
    }
};
struct PixmapBufferAccess : QCPPaintBufferPixmap {
    static QPixmap& pixmap(QCPPaintBufferPixmap* buffer) {
        return buffer->*(&PixmapBufferAccess::mBuffer);
    }
};

// Layout elements that draw nothing: the chart's layouts and the empty elements that hold a
// place in them (beside the legend) sit on the graphs' layer.
bool drawsNothing(const QCPLayerable* child) {
    // A legend is a layout too, but draws its frame and background.
    return (qobject_cast<const QCPLayout*>(child) && !qobject_cast<const QCPLegend*>(child)) ||
           child->metaObject() == &QCPLayoutElement::staticMetaObject;
}

// Where the chart lets a graph on `axisRect` draw (the axis rect, one pixel higher), with a
// pixel of room.
QRect drawArea(const QRect& axisRect) {
    return axisRect.adjusted(-1, -2, 1, 1);
}

// The strokes of a polyline with many points to a pixel column (a band of noise over a wide
// chart): stroked segment by segment, each column is covered again and again. Here each column
// is one vertical stroke over the span of its points, at the column's middle; neighbouring
// columns are joined by their points' segment only where their spans do not meet (where they
// do, the two strokes touch already). A point that is not a number leaves a gap.
class ColumnStrokes {
public:
    // The columns are the device's: a finer screen has more of them to a point of the chart,
    // and the chart's painter moves an anti-aliased drawing by half a point.
    ColumnStrokes(QVector<QLineF>& out, const QCPPainter* painter)
        : out_(out), scale_(painter->deviceTransform().m11()),
          shift_(painter->deviceTransform().dx()) {
        if (!(scale_ > 0.0)) {
            scale_ = 1.0;
            shift_ = 0.0;
        }
    }
    void add(const QPointF& p) {
        if (qIsNaN(p.x()) || qIsNaN(p.y())) {
            finish();
            return;
        }
        const double x = std::floor(p.x() * scale_ + shift_);
        if (hasCur_ && x == cur_.x) {
            cur_.lo = std::min(cur_.lo, p.y());
            cur_.hi = std::max(cur_.hi, p.y());
            cur_.last = p;
            ++cur_.count;
            return;
        }
        if (hasCur_)
            close();
        cur_ = Column{x, p.y(), p.y(), p, p, 1};
        hasCur_ = true;
    }
    // Ends the polyline (or a part of it before a gap).
    void finish() {
        if (hasCur_)
            close();
        hasPrev_ = false;
    }

private:
    struct Column {
        double x, lo, hi;
        QPointF first, last;
        int count;
    };
    void close() {
        if (cur_.count >= 2) {
            const double middle = (cur_.x + 0.5 - shift_) / scale_;
            out_.append(QLineF(middle, cur_.lo, middle, cur_.hi));
        }
        const bool touch = hasPrev_ && prev_.count >= 2 && cur_.count >= 2 && prev_.lo <= cur_.hi &&
                           cur_.lo <= prev_.hi;
        if (hasPrev_ && !touch)
            out_.append(QLineF(prev_.last, cur_.first));
        prev_ = cur_;
        hasPrev_ = true;
        hasCur_ = false;
    }
    QVector<QLineF>& out_;
    double scale_, shift_;
    Column cur_{}, prev_{};
    bool hasCur_ = false, hasPrev_ = false;
};

// The pen a line is stroked with: the chart library draws a line of one pixel as a cosmetic one.
QPen strokePen(QPen pen) {
    if (qFuzzyCompare(pen.widthF(), 1.0))
        pen.setWidth(0);
    return pen;
}

// Room around a line's points for its pen and the anti-aliased edge.
int strokeMargin(const QPen& pen) {
    return static_cast<int>(std::ceil(pen.widthF() / 2.0)) + 2;
}

// The parts of a bar's style option that its drawing depends on, but the progress.
bool sameLook(const QStyleOptionProgressBar& a, const QStyleOptionProgressBar& b) {
    return a.rect == b.rect && a.state == b.state && a.palette == b.palette &&
           a.palette.resolveMask() == b.palette.resolveMask() && a.direction == b.direction &&
           a.minimum == b.minimum && a.maximum == b.maximum && a.textVisible == b.textVisible &&
           a.invertedAppearance == b.invertedAppearance && a.bottomToTop == b.bottomToTop;
}

} // namespace

void KBar::paintEvent(QPaintEvent* event) {
    QStyleOptionProgressBar option;
    initStyleOption(&option);
    const qreal dpr = devicePixelRatioF();
    if (option.textVisible || !(option.state & QStyle::State_Horizontal) ||
        option.minimum >= option.maximum) {
        QProgressBar::paintEvent(event);
        return;
    }
    if (!sameLook(option, drawn_)) {
        for (Look& l : looks_)
            l.filled = -1;
        drawn_ = option;
    }
    // The filled part's width as the style works it out from the bar's contents.
    const int room = style()->subElementRect(QStyle::SE_ProgressBarContents, &option, this).width();
    const qint64 progress = std::max<qint64>(option.progress, option.minimum);
    const int width =
        static_cast<int>(double(progress - option.minimum) /
                         std::max(1.0, double(option.maximum) - option.minimum) * room);
    // An empty and a full bar may be drawn apart from their width (no part, a closed end).
    const int filled = progress <= option.minimum   ? 0
                       : progress >= option.maximum ? 2 * (room + 1) + 1
                                                    : 2 * width + 1;
    Look* look = nullptr;
    for (Look& l : looks_) {
        if (l.filled == filled && l.picture.devicePixelRatio() == dpr) {
            look = &l;
            break;
        }
    }
    if (!look) {
        // The look used longest ago gives its place (and its picture's memory).
        look = &looks_[0];
        for (Look& l : looks_) {
            if (l.filled < 0 || l.used < look->used) {
                look = &l;
                if (l.filled < 0)
                    break;
            }
        }
        if (look->picture.size() != size() * dpr || look->picture.devicePixelRatio() != dpr) {
            look->picture = QImage(size() * dpr, QImage::Format_ARGB32_Premultiplied);
            look->picture.setDevicePixelRatio(dpr);
        }
        look->picture.fill(Qt::transparent);
        QPainter p(&look->picture);
        style()->drawControl(QStyle::CE_ProgressBar, &option, &p, this);
        look->filled = filled;
    }
    look->used = ++uses_;
    QPainter painter(this);
    paintByRects(painter, event->region(), [&] { painter.drawImage(0, 0, look->picture); });
}

void KBar::changeEvent(QEvent* event) {
    if (event->type() == QEvent::StyleChange) {
        for (Look& l : looks_)
            l.filled = -1;
    }
    QProgressBar::changeEvent(event);
}

namespace {

// A chart's first paint buffer (background and grid layers). On a background of one opaque
// colour it starts each replot as that colour, without an alpha channel, instead of
// transparent: a paint then copies it where it filled the background and blended the buffer
// over it. Otherwise it is the chart library's buffer.
class FirstBuffer final : public QCPPaintBufferPixmap {
public:
    // Clear from the start: it may be made by a layout outside a replot (a picture of the
    // chart taken before its first drawing), and painted before a replot clears it.
    FirstBuffer(const QSize& size, double dpr, const KPlot* plot)
        : QCPPaintBufferPixmap(size, dpr), plot_(plot) {
        mBuffer.fill(Qt::transparent);
    }

    void clear(const QColor& color) override {
        under_ = color.alpha() == 0 ? plot_->plainBackground() : QColor();
        if (!under_.isValid()) {
            QCPPaintBufferPixmap::clear(color);
            return;
        }
        // A pixmap filled once with transparency keeps its alpha channel; a new one of the
        // same size has none (only after a change of background or size).
        if (mBuffer.hasAlphaChannel()) {
            mBuffer = QPixmap(mBuffer.size());
            mBuffer.setDevicePixelRatio(mDevicePixelRatio);
        }
        mBuffer.fill(under_);
    }
    // The background it holds under its layers since its last clearing; invalid for none.
    QColor under() const { return under_; }

private:
    const KPlot* plot_;
    QColor under_;
};

// The background the first buffer holds under its layers; invalid for none.
QColor heldBackground(const QList<QSharedPointer<QCPAbstractPaintBuffer>>& buffers) {
    const auto* first =
        buffers.isEmpty() ? nullptr : dynamic_cast<FirstBuffer*>(buffers.first().data());
    return first ? first->under() : QColor();
}

} // namespace

KPlot::KPlot(QWidget* parent) : QCustomPlot(parent) {
    // The whole widget is painted on every paint (the background first).
    setAttribute(Qt::WA_OpaquePaintEvent);
    connect(this, &QCustomPlot::afterReplot, this, [this] {
        underDue_ = true;
        wholeDrawn_ = true;
        graphsDrawn_ = rect();
    });
}

QColor KPlot::plainBackground() const {
    if (mBackgroundBrush.style() != Qt::SolidPattern || !mBackgroundBrush.isOpaque() ||
        !mBackgroundPixmap.isNull() || mViewport != rect())
        return QColor();
    return mBackgroundBrush.color();
}

void KPlot::updateLayout() {
    // Before any buffer is made, or in place of the library's first one: the buffers are set
    // up (and the layers pointed at them) right after the layout, in every replot.
    if (mPaintBuffers.isEmpty() || !dynamic_cast<FirstBuffer*>(mPaintBuffers.first().data())) {
        QSharedPointer<QCPAbstractPaintBuffer> first(
            new FirstBuffer(viewport().size(), mBufferDevicePixelRatio, this));
        if (mPaintBuffers.isEmpty())
            mPaintBuffers.append(first);
        else
            mPaintBuffers.first() = first;
    }
    QCustomPlot::updateLayout();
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
    // Without an opaque brush of its own the chart stands on its window's colour.
    const bool ownBackground =
        mBackgroundBrush.style() == Qt::SolidPattern && mBackgroundBrush.isOpaque();
    // When the first buffer holds the background it is the picture under the graphs itself.
    const QColor held = heldBackground(mPaintBuffers);
    const bool backgroundHeld = held.isValid() && held == plainBackground();
    // A background changed since the buffers were drawn is in them from the next replot.
    if (held.isValid() && !backgroundHeld)
        replot(QCustomPlot::rpQueuedReplot);
    // The buffers above the first only where their layers draw: the axes' buffer is
    // transparent over most of the plot, and blending it there costs as much as anywhere.
    QRegion extents[kMaxBuffers];
    const int known = static_cast<int>(std::min<qsizetype>(mPaintBuffers.size(), kMaxBuffers));
    for (int i = 1; i < known; ++i)
        extents[i] = bufferExtent(mPaintBuffers.at(i).data()) & event->region();
    // Within the rectangle `paintByRects` has set.
    auto drawUpperBuffers = [&] {
        const QRect band = painter.clipBoundingRect().toAlignedRect();
        for (int i = 1; i < mPaintBuffers.size(); ++i) {
            if (i >= known) {
                painter.setClipRect(band);
                mPaintBuffers.at(i)->draw(&painter);
                continue;
            }
            for (const QRect& r : extents[i] & band) {
                painter.setClipRect(r);
                mPaintBuffers.at(i)->draw(&painter);
            }
        }
    };
    if (backgroundHeld || wholeDrawn_) {
        // The first paint after a whole replot blends every buffer, as the chart library
        // does (those above the first where they draw); the picture under the graphs is made when a
        // paint of new points needs it, so a chart redrawn whole frame after frame (a moving axis)
        // does not make it each time.
        wholeDrawn_ = false;
        paintByRects(painter, event->region(), [&] {
            if (!backgroundHeld) {
                if (!ownBackground)
                    painter.fillRect(rect(), palette().color(QPalette::Window));
                if (mBackgroundBrush.style() != Qt::NoBrush)
                    painter.fillRect(mViewport, mBackgroundBrush);
                drawBackground(&painter);
            }
            mPaintBuffers.first()->draw(&painter);
            drawUpperBuffers();
        });
        return;
    }
    // In device pixels, as the buffers have them: finer than the widget's own on a screen of
    // more device pixels than logical ones.
    const QSize size = mPaintBuffers.first()->size() * mBufferDevicePixelRatio;
    if (underDue_ || under_.size() != size ||
        under_.devicePixelRatio() != mBufferDevicePixelRatio) {
        // The picture of the same size is drawn anew in place: a new one would take fresh
        // memory from the system on every whole redraw.
        if (under_.size() != size || under_.devicePixelRatio() != mBufferDevicePixelRatio) {
            under_ = QPixmap(size);
            under_.setDevicePixelRatio(mBufferDevicePixelRatio);
        }
        if (!ownBackground)
            under_.fill(palette().color(QPalette::Window));
        QCPPainter p(&under_);
        if (mBackgroundBrush.style() != Qt::NoBrush)
            p.fillRect(QRect(QPoint(0, 0), mViewport.size()), mBackgroundBrush);
        drawBackground(&p);
        mPaintBuffers.first()->draw(&p);
        underDue_ = false;
    }
    paintByRects(painter, event->region(), [&] {
        painter.drawPixmap(0, 0, under_);
        drawUpperBuffers();
    });
}

bool KPlot::graphsExtent(QCPLayer* layer, QRect& extent) {
    extent = QRect();
    for (QCPLayerable* child : layer->children()) {
        if (drawsNothing(child) || !child->realVisibility())
            continue;
        auto* g = qobject_cast<QCPGraph*>(child);
        if (!g || !g->keyAxis() || !g->valueAxis() || g->keyAxis()->orientation() != Qt::Horizontal)
            return false;
        const QRect clip =
            drawArea(g->keyAxis()->axisRect()->rect() & g->valueAxis()->axisRect()->rect());
        // A fill reaches to its base: the whole plot area.
        if (g->brush().style() != Qt::NoBrush || g->lineStyle() != QCPGraph::lsLine) {
            extent |= clip;
            continue;
        }
        // The points in the key range and one beyond each end, whose segments enter it.
        auto data = g->data();
        const QCPRange keys = g->keyAxis()->range();
        auto begin = data->findBegin(keys.lower, true);
        auto end = data->findEnd(keys.upper, true);
        double low = qInf(), high = -qInf();
        for (auto it = begin; it != end; ++it) {
            if (!qIsNaN(it->value)) {
                low = std::min(low, it->value);
                high = std::max(high, it->value);
            }
        }
        if (low > high)
            continue;
        // Held to the plot area first: a value far beyond the axis (or infinite) lies at its
        // edge and must not overflow the pixel numbers.
        auto pixel = [&](double v) {
            return std::clamp(g->valueAxis()->coordToPixel(v), double(clip.top() - 1),
                              double(clip.bottom() + 1));
        };
        const double y0 = pixel(low);
        const double y1 = pixel(high);
        int margin = strokeMargin(g->pen());
        if (!g->scatterStyle().isNone())
            margin = std::max(margin, static_cast<int>(std::ceil(g->scatterStyle().size())) + 2);
        const int top = static_cast<int>(std::floor(std::min(y0, y1))) - margin;
        const int bottom = static_cast<int>(std::ceil(std::max(y0, y1))) + margin;
        extent |= QRect(clip.left(), top, clip.width(), bottom - top + 1) & clip;
    }
    return true;
}

namespace {

// Where an axis draws (base line, ticks, labels): from its edge of the axis rect, less what its
// ticks reach inwards, out to the border of the chart. Null when not known (labels inside the
// plot, an axis moved inwards, an arrow or other ending on the axis line).
QRect axisExtent(const QCPAxis* axis, const QRect& chart) {
    if (axis->tickLabelSide() != QCPAxis::lsOutside || axis->offset() < 0 ||
        axis->lowerEnding().style() != QCPLineEnding::esNone ||
        axis->upperEnding().style() != QCPLineEnding::esNone)
        return QRect();
    const QRect r = axis->axisRect()->rect();
    const int pen = static_cast<int>(std::ceil(std::max(
        {axis->basePen().widthF(), axis->tickPen().widthF(), axis->subTickPen().widthF(), 1.0})));
    const int in = std::max({axis->tickLengthIn(), axis->subTickLengthIn(), 0}) + pen + 2;
    switch (axis->axisType()) {
    case QCPAxis::atLeft:
        return QRect(QPoint(chart.left(), chart.top()), QPoint(r.left() + in, chart.bottom()));
    case QCPAxis::atRight:
        return QRect(QPoint(r.right() - in, chart.top()), chart.bottomRight());
    case QCPAxis::atTop:
        return QRect(chart.topLeft(), QPoint(chart.right(), r.top() + in));
    case QCPAxis::atBottom:
        return QRect(QPoint(chart.left(), r.bottom() - in), chart.bottomRight());
    }
    return QRect();
}

} // namespace

QRegion KPlot::bufferExtent(const QCPAbstractPaintBuffer* buffer) {
    const QRegion whole(rect());
    QRegion extent;
    for (int i = 0; i < layerCount(); ++i) {
        QCPLayer* l = layer(i);
        if (LayerAccess::buffer(l).data() != buffer)
            continue;
        for (QCPLayerable* child : l->children()) {
            if (drawsNothing(child) || !child->realVisibility())
                continue;
            // The selection rectangle draws only while it is dragged.
            if (const auto* sel = qobject_cast<const QCPSelectionRect*>(child);
                sel && !sel->isActive())
                continue;
            QRect r;
            if (const auto* axis = qobject_cast<const QCPAxis*>(child)) {
                r = axisExtent(axis, rect());
            } else if (const auto* legend = qobject_cast<const QCPLegend*>(child)) {
                r = legend->outerRect().adjusted(-2, -2, 2, 2);
            } else if (const auto* item = qobject_cast<const QCPAbstractLegendItem*>(child)) {
                r = item->outerRect().adjusted(-2, -2, 2, 2);
            } else if (const auto* plottable = qobject_cast<const QCPAbstractPlottable*>(child)) {
                // Drawn clipped to its axis rect.
                if (plottable->keyAxis() && plottable->valueAxis())
                    r = drawArea(plottable->keyAxis()->axisRect()->rect() &
                                 plottable->valueAxis()->axisRect()->rect());
            } else if (const auto* item = qobject_cast<const QCPAbstractItem*>(child)) {
                if (item->clipToAxisRect() && item->clipAxisRect())
                    r = drawArea(item->clipAxisRect()->rect());
            }
            if (r.isNull())
                return whole; // something else: it may draw anywhere
            extent += r;
        }
    }
    return extent;
}

void KPlot::replotGraphs(QCPLayer* layer) {
    const QSharedPointer<QCPAbstractPaintBuffer> buffer =
        layer && layer->parentPlot() == this && layer->mode() == QCPLayer::lmBuffered &&
                !hasInvalidatedPaintBuffers()
            ? LayerAccess::buffer(layer)
            : nullptr;
    auto* pixmapBuffer = dynamic_cast<QCPPaintBufferPixmap*>(buffer.data());
    // Growing lines first: their new segments need no look at the points drawn before (up to
    // two laps of them).
    QRect added;
    if (pixmapBuffer && KLine::drawAddedPoints(layer, &added)) {
        graphsDrawn_ |= added;
        update(added);
        return;
    }
    QRect now;
    if (!pixmapBuffer || !graphsExtent(layer, now)) {
        if (layer)
            layer->replot();
        graphsDrawn_ = rect();
        return;
    }
    // Only where something was drawn is cleared; the rest of the buffer is clear already.
    const QRect dirty = graphsDrawn_ | now;
    if (!graphsDrawn_.isEmpty()) {
        QPainter clear(&PixmapBufferAccess::pixmap(pixmapBuffer));
        clear.setCompositionMode(QPainter::CompositionMode_Source);
        clear.fillRect(graphsDrawn_, Qt::transparent);
    }
    LayerAccess::drawOver(layer);
    buffer->setInvalidated(false);
    graphsDrawn_ = now;
    if (!dirty.isEmpty())
        update(dirty);
}

bool KLine::drawAddedPoints(QCPLayer* layer, QRect* drawn) {
    if (!layer || layer->mode() != QCPLayer::lmBuffered || layer->children().isEmpty() ||
        PlotAccess::buffersInvalid(layer->parentPlot()))
        return false;
    const QList<QCPLayerable*> children = layer->children();
    for (QCPLayerable* child : children) {
        auto* line = dynamic_cast<KLine*>(child);
        if (line ? line->realVisibility() && !line->canAppend() : !drawsNothing(child))
            return false;
    }
    auto setAppending = [&children](bool on) {
        for (QCPLayerable* child : children) {
            if (auto* line = dynamic_cast<KLine*>(child))
                line->appending_ = on;
        }
    };
    setAppending(true);
    LayerAccess::drawOver(layer);
    setAppending(false);
    QRectF area;
    int margin = 0;
    for (QCPLayerable* child : children) {
        if (auto* line = dynamic_cast<KLine*>(child); line && !line->added_.isNull()) {
            area |= line->added_;
            margin = std::max(margin, strokeMargin(line->pen_));
        }
    }
    if (drawn) {
        *drawn = area.isNull() ? QRect()
                               : area.toAlignedRect().adjusted(-margin, -margin, margin, margin);
    } else {
        layer->parentPlot()->update();
    }
    return true;
}

bool KLine::canAppend() const {
    if (!drawn_ || !mKeyAxis || !mValueAxis || mLineStyle != lsLine || !mScatterStyle.isNone() ||
        mKeyAxis->range() != keys_ || mValueAxis->range() != values_ ||
        mKeyAxis->axisRect()->rect() != rect_ || pen() != pen_ || antialiased() != antialiased_)
        return false;
    // Points were only added: the last one drawn is still where it was.
    const int size = mDataContainer->size();
    if (size < count_)
        return false;
    if (count_ == 0)
        return true;
    const QCPGraphData& d = *(mDataContainer->constBegin() + (count_ - 1));
    // A gap (a value that is not a number) is where it was too.
    auto same = [](double a, double b) { return a == b || (qIsNaN(a) && qIsNaN(b)); };
    return same(d.key, last_.key) && same(d.value, last_.value);
}

void KLine::remember() {
    drawn_ = mKeyAxis && mValueAxis;
    if (!drawn_)
        return;
    count_ = mDataContainer->size();
    keys_ = mKeyAxis->range();
    values_ = mValueAxis->range();
    rect_ = mKeyAxis->axisRect()->rect();
    pen_ = pen();
    antialiased_ = antialiased();
    if (count_ > 0)
        last_ = *(mDataContainer->constEnd() - 1);
}

void KLine::draw(QCPPainter* painter) {
    if (!appending_) {
        QCPGraph::draw(painter);
        // A picture of the chart made elsewhere (an export) leaves the buffer as it was.
        if (!painter->modes().testFlag(QCPPainter::pmNoCaching) &&
            !painter->modes().testFlag(QCPPainter::pmVectorized))
            remember();
        return;
    }
    // From the last point drawn, as the whole drawing strokes it: segment by segment, a point
    // that is not a number leaving a gap; a dense line column by column.
    const int first = std::max(0, count_ - 1);
    added_ = QRectF();
    if (mDataContainer->size() - first >= 2) {
        painter->setPen(strokePen(pen_));
        painter->setBrush(Qt::NoBrush);
        strokes_.clear();
        auto it = mDataContainer->constBegin() + first;
        if (byColumns(painter)) {
            ColumnStrokes columns(strokes_, painter);
            for (; it != mDataContainer->constEnd(); ++it)
                columns.add(coordsToPixels(it->key, it->value));
            columns.finish();
        } else {
            QPointF from = coordsToPixels(it->key, it->value);
            for (++it; it != mDataContainer->constEnd(); ++it) {
                const QPointF to = coordsToPixels(it->key, it->value);
                if (!qIsNaN(from.x()) && !qIsNaN(from.y()) && !qIsNaN(to.x()) && !qIsNaN(to.y()))
                    strokes_.append(QLineF(from, to));
                from = to;
            }
        }
        for (const QLineF& l : std::as_const(strokes_))
            added_ |= QRectF(l.p1(), l.p2()).normalized().adjusted(0, 0, 1, 1);
        painter->drawLines(strokes_);
        // Held to where the line can draw: a point far beyond the axis must not overflow the
        // pixel numbers of what is repainted.
        added_ &= QRectF(drawArea(clipRect()));
    }
    remember();
}

bool KLine::byColumns(const QCPPainter* painter) const {
    if (painter->pen().style() != Qt::SolidLine || !mParentPlot ||
        !mParentPlot->plottingHints().testFlag(QCP::phFastPolylines) ||
        painter->modes().testFlag(QCPPainter::pmVectorized) ||
        painter->modes().testFlag(QCPPainter::pmNoCaching) || !mKeyAxis)
        return false;
    // Two points to a pixel column on average, as where the chart library starts to thin out
    // the points it draws.
    const int n = mDataContainer->size();
    if (n < 3)
        return false;
    const double span = std::abs(mKeyAxis->coordToPixel(mDataContainer->constBegin()->key) -
                                 mKeyAxis->coordToPixel((mDataContainer->constEnd() - 1)->key));
    return n >= 2.0 * span + 2.0;
}

void KLine::drawLinePlot(QCPPainter* painter, const QVector<QPointF>& lines) const {
    if (painter->pen().color().alpha() == 0 || !byColumns(painter)) {
        QCPGraph::drawLinePlot(painter, lines);
        return;
    }
    applyDefaultAntialiasingHint(painter);
    painter->setPen(strokePen(painter->pen()));
    strokes_.clear();
    ColumnStrokes columns(strokes_, painter);
    for (const QPointF& p : lines)
        columns.add(p);
    columns.finish();
    painter->drawLines(strokes_);
}
