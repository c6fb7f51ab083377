/*
 * Paints the background first and the caption over it, from fields whose setters schedule a
 * repaint.
 */
#include "Panel.h"

#include <QPainter>

namespace platform {

// The window colour is copied once, so a later palette change leaves the panel's background as it
// is.
Panel::Panel(QWidget* parent) : QWidget(parent), color_(palette().color(QPalette::Window)) {}

void Panel::setCaption(const QString& text)
{
    caption_ = text;
    update();
}

void Panel::setColor(const QColor& color)
{
    color_ = color;
    update();
}

void Panel::setCaptionColor(const QColor& color)
{
    captionColor_ = color;
    update();
}

void Panel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), color_);
    if (!caption_.isEmpty()) {
        painter.setPen(captionColor_);
        painter.setFont(font());
        painter.drawText(rect(), Qt::AlignCenter | Qt::TextWordWrap, caption_);
    }
}

} // namespace platform
