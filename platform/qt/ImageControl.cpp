/*
 * Stores a picture and two layout flags, repaints on each change and works out the drawn rectangle
 * in paintEvent; a click is derived from where the button is released.
 */
#include "ImageControl.h"

#include <QMouseEvent>
#include <QPainter>

namespace platform {

ImageControl::ImageControl(QWidget* parent) : QWidget(parent) {}

void ImageControl::setPicture(const QImage& picture)
{
    picture_ = picture;
    update();
}

void ImageControl::setStretch(bool value)
{
    stretch_ = value;
    update();
}

void ImageControl::setCenter(bool value)
{
    center_ = value;
    update();
}

void ImageControl::paintEvent(QPaintEvent*)
{
    if (picture_.isNull())
        return;
    QPainter painter(this);
    QSize size = picture_.size();
    if (stretch_)
        size.scale(this->size(), Qt::KeepAspectRatio);
    QPoint origin(0, 0);
    // A picture larger than the control gets a negative origin and is cropped evenly on both
    // sides: (100 - 300) / 2 = -100.
    if (center_)
        origin = QPoint((width() - size.width()) / 2, (height() - size.height()) / 2);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, size != picture_.size());
    painter.drawImage(QRect(origin, size), picture_);
}

void ImageControl::mousePressEvent(QMouseEvent* event)
{
    emit mousePressed(event);
}

void ImageControl::mouseMoveEvent(QMouseEvent* event)
{
    emit mouseMoved(event);
}

void ImageControl::mouseReleaseEvent(QMouseEvent* event)
{
    emit mouseReleased(event);
    // A release after dragging outside gives no click, and mouseReleased comes before clicked.
    if (rect().contains(event->position().toPoint()))
        emit clicked();
}

} // namespace platform
