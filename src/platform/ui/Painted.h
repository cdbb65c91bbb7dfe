#pragma once

#include <QGroupBox>
#include <QImage>
#include <QPixmap>
#include <QProgressBar>
#include <QStyleOptionGroupBox>

#include <qcustomplot.h>

// A group box that keeps its frame and title, on the plain colour it stands on, as a picture.
// The value displays inside it repaint many times a second and are not opaque, so each of
// their repaints paints the box beneath them; the style's drawing of the frame (a pixmap looked
// up by file name and time) then runs only when the box itself changed.
class KGroupBox : public QGroupBox {
    Q_OBJECT
public:
    using QGroupBox::QGroupBox;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QImage picture_;
    QStyleOptionGroupBox drawn_; // what the picture shows
    QColor beneath_;             // on what
};

// A bar that keeps the last few looks the style drew for it as pictures, one per width of
// its filled part: a measured value moves a bar by a pixel or two now and then, and a paint
// is then a copy of a picture instead of the style's gradients and rounded outlines. A bar
// that shows text, is vertical or busy (no range) paints as Qt does.
class KBar : public QProgressBar {
    Q_OBJECT
public:
    using QProgressBar::QProgressBar;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct Look {
        int filled = -1; // the filled part: empty, its width, or full; -1: nothing drawn
        QImage picture;
        unsigned used = 0;
    };
    static constexpr int kLooks = 8;
    Look looks_[kLooks];
    QStyleOptionProgressBar drawn_; // what the pictures show but the filled part
    unsigned uses_ = 0;
};

// A chart that paints itself as one opaque picture under its graphs and axes: the background
// and grid change only with a whole replot (afterReplot), so a paint after new points copies
// them and blends only the graphs' layer and the axes' layer over them, instead of filling
// the background and blending every layer each time. On a plain opaque background that
// picture is the first paint buffer itself (it starts each replot as the background's colour).
// The graphs' layer is drawn again on its own when only points changed (`replotGraphs`), and
// only the part of the chart where graphs were or are now is repainted: a steady trace is a
// narrow strip of a wide chart, and the blending of the buffers is most of a frame's cost.
class KPlot : public QCustomPlot {
    Q_OBJECT
public:
    explicit KPlot(QWidget* parent = nullptr);

    // Draws `layer` (the graphs' own, buffered) again, growing lines only in their new
    // segments, and repaints where its graphs were and are; anything on it whose extent is
    // not known repaints the whole chart.
    void replotGraphs(QCPLayer* layer);

    // The colour of the chart's background when it is one opaque colour over the whole
    // widget (no picture); invalid otherwise.
    QColor plainBackground() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    // Gives the chart its own first paint buffer before the buffers are set up for a replot.
    void updateLayout() override;

private:
    // Where the graphs on `layer` draw, in the chart's pixels; false when not known.
    static bool graphsExtent(QCPLayer* layer, QRect& extent);
    // Where the layers drawn into `buffer` draw, in the chart's pixels (plottables, clipped
    // items, axes and the legend are known; anything else makes it the whole chart).
    QRegion bufferExtent(const QCPAbstractPaintBuffer* buffer);
    static constexpr int kMaxBuffers = 8;

    // Background brush and pixmap and the first paint buffer, when that buffer does not hold
    // the background itself.
    QPixmap under_;
    bool underDue_ = true;
    bool wholeDrawn_ = false; // a whole replot not painted yet
    QRect graphsDrawn_;       // where the graphs' buffer may hold something
};

// A line that only ever grows at its end (the recorded-signal graph). While its chart's ranges,
// size and pen hold, a frame draws only the segments added since the last drawing over the
// graphs' paint buffer as it stands, instead of clearing it and stroking the whole line again;
// any other change draws the line whole, as a QCPGraph does. The segments are stroked one by
// one as the whole drawing strokes them, so the picture is the same. A line of two points or
// more to a pixel column on average (two laps of records across a chart) is drawn, whole and
// in its new points, as one vertical stroke per column over its points' span, joined to the
// next column where the spans do not meet: the same band, without stroking each column over
// and over.
class KLine : public QCPGraph {
public:
    using QCPGraph::QCPGraph;

    // Draws the new segments of every line on `layer` over what the layer shows, and gives
    // the chart's pixels they cover. False, and nothing drawn, when the layer holds anything
    // else or a line must be drawn whole.
    static bool drawAddedPoints(QCPLayer* layer, QRect* drawn = nullptr);

protected:
    void draw(QCPPainter* painter) override;
    void drawLinePlot(QCPPainter* painter, const QVector<QPointF>& lines) const override;

private:
    bool canAppend() const;
    void remember();
    // Dense enough to be drawn a pixel column at a time, and the painter's pen solid and on
    // screen.
    bool byColumns(const QCPPainter* painter) const;

    // What the layer's buffer shows of this line.
    bool drawn_ = false;
    bool appending_ = false;
    int count_ = 0;
    QCPRange keys_, values_;
    QRect rect_;
    QPen pen_;
    bool antialiased_ = false;
    QCPGraphData last_;
    QRectF added_;                    // the segments drawn by the last appending
    mutable QVector<QLineF> strokes_; // room reused by every drawing
};
