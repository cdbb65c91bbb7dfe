#pragma once

#include <QWidget>

// Round indicator lamp: lit in its on colour, dark grey when off.
class KLed : public QWidget {
    Q_OBJECT
public:
    explicit KLed(QWidget* parent = nullptr);
    bool isOn() const { return on_; }
    void setOn(bool on);
    QColor onColor() const { return onColor_; }
    void setOnColor(const QColor& color);
    QSize sizeHint() const override { return {20, 20}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    bool on_ = false;
    QColor onColor_{0x00, 0xC0, 0x00};
};
