/*
 * Two stacked arrow buttons change the number in an associated line edit. A step reads the current
 * text, adds the increment and writes the clamped result back, so stepping starts from what the
 * user typed. Without an edit, the remembered position serves instead.
 */
#include "UpDown.h"

#include <QLineEdit>
#include <QResizeEvent>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "platform/ParseNumber.h"

namespace platform {

UpDown::UpDown(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    up_ = new QToolButton(this);
    up_->setArrowType(Qt::UpArrow);
    down_ = new QToolButton(this);
    down_->setArrowType(Qt::DownArrow);
    for (QToolButton* button : {up_, down_}) {
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        button->setAutoRepeat(true);
        button->setFocusPolicy(Qt::NoFocus);
        layout->addWidget(button);
    }
    connect(up_, &QToolButton::clicked, this, [this] { stepBy(1); });
    connect(down_, &QToolButton::clicked, this, [this] { stepBy(-1); });
}

void UpDown::setAssociate(QLineEdit* edit)
{
    edit_ = edit;
    if (edit_)
        edit_->setText(QString::number(position_));
}

int UpDown::position() const
{
    if (edit_) {
        // Typed text is clamped in the result only: with limits 0 to 100, "250" reads as 100 while
        // the edit still shows 250.
        if (auto number = ParseInt32(edit_->text().toStdString()))
            position_ = std::clamp(*number, min_, max_);
    }
    return position_;
}

void UpDown::setPosition(int value)
{
    position_ = std::clamp(value, min_, max_);
    if (edit_)
        edit_->setText(QString::number(position_));
}

void UpDown::stepBy(int steps)
{
    // Summed in 64 bits and clamped before narrowing: 2147483647 + 1 would overflow an int.
    long long next = (long long)position() + (long long)steps * step_;
    setPosition(int(std::clamp<long long>(next, min_, max_)));
}

} // namespace platform
