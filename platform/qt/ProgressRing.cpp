/*
 * Holds a value inside its limits and paints it as a grey circle, a blue arc for the share reached
 * and a number. Changing a limit clamps the value for good, so limits are set before the value:
 * with the default maximum of 100, setting 500 and then a maximum of 1000 leaves 100.
 */
#include "ProgressRing.h"

#include <QPainter>
#include <QPen>
#include <algorithm>

namespace platform {

ProgressRing::ProgressRing(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

int ProgressRing::clamped(int value) const
{
    // A maximum below the minimum (an empty batch list sets -1) pins the value to the minimum.
    return std::max(min_, std::min(value, max_));
}

void ProgressRing::setMinValue(int value)
{
    min_ = value;
    setValue(value_);
    // Needed even when the value stays: the arc's length depends on the limits too.
    update();
}

void ProgressRing::setMaxValue(int value)
{
    max_ = value;
    setValue(value_);
    update();
}

void ProgressRing::setValue(int value)
{
    int next = clamped(value);
    if (next == value_)
        return;
    value_ = next;
    update();
}

void ProgressRing::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);

    int side = std::min(width(), height()) - kLineWidth * 2;
    if (side <= 0)
        return;
    QRectF ring((width() - side) / 2.0, (height() - side) / 2.0, side, side);

    painter.setPen(QPen(QColor(220, 220, 220), kLineWidth));
    painter.drawEllipse(ring);

    // An empty or reversed range has no share to show, and the test avoids dividing by zero. At 25
    // of 0 to 100 the share is 0.25 and the arc -1440 sixteenths, a quarter turn clockwise.
    double span = max_ > min_ ? double(value_ - min_) / double(max_ - min_) : 0.0;
    if (span > 0) {
        QPen pen(QColor(0, 120, 215), kLineWidth);
        pen.setCapStyle(Qt::FlatCap);
        painter.setPen(pen);
        // Qt angles are in sixteenths of a degree, counter-clockwise from three o'clock.
        painter.drawArc(ring, 90 * 16, -int(span * 360 * 16));
    }

    QFont font = this->font();
    font.setPixelSize(kFontHeight);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(rect(), Qt::AlignCenter, QString::number(value_));
}

} // namespace platform
