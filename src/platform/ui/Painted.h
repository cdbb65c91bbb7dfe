#pragma once

#include <QGroupBox>
#include <QImage>
#include <QPixmap>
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

// A chart that paints itself as one opaque picture under its graphs and axes: the background
// and grid change only with a whole replot (afterReplot), so a paint after new points copies
// them from there and blends only the graphs' layer and the axes' layer over them, instead of
// filling the background and blending every layer each time.
class KPlot : public QCustomPlot {
    Q_OBJECT
public:
    explicit KPlot(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap under_; // background brush and pixmap and the first paint buffer
    bool underDue_ = true;
};

// A line that only ever grows at its end (the recorded-signal graph). While its chart's ranges,
// size and pen hold, a frame draws only the segments added since the last drawing over the
// graphs' paint buffer as it stands, instead of clearing it and stroking the whole line again;
// any other change draws the line whole, as a QCPGraph does. The segments are stroked one by
// one as the whole drawing strokes them, so the picture is the same.
class KLine : public QCPGraph {
public:
    using QCPGraph::QCPGraph;

    // Draws the new segments of every line on `layer` over what the layer shows. False, and
    // nothing drawn, when the layer holds anything else or a line must be drawn whole.
    static bool drawAddedPoints(QCPLayer* layer);

protected:
    void draw(QCPPainter* painter) override;

private:
    bool canAppend() const;
    void remember();

    // What the layer's buffer shows of this line.
    bool drawn_ = false;
    bool appending_ = false;
    int count_ = 0;
    QCPRange keys_, values_;
    QRect rect_;
    QPen pen_;
    bool antialiased_ = false;
    QCPGraphData last_;
};
