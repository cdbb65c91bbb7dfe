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
