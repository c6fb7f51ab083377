#pragma once
// A laid-out window checked as a person sees it: every control the layouts place has at least the
// room its contents need, lies inside its parent and covers none of its siblings.

#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <algorithm>

namespace support {

// The controls under `top` that the layouts place and that show now: named ones of ours, not
// Qt's inner parts, nor those the program places itself (the viewer's picture and divider).
inline QList<QWidget*> LaidOutControls(QWidget* top)
{
    QList<QWidget*> controls;
    const QList<QWidget*> widgets = top->findChildren<QWidget*>();
    for (QWidget* widget : widgets)
        if (widget->isVisible() && widget->testAttribute(Qt::WA_LaidOut) && !widget->objectName().isEmpty() &&
            !widget->objectName().startsWith(QLatin1String("qt_")) && widget->window() == top->window())
            controls << widget;
    return controls;
}

// One line for each fault under `top`; none when the layout holds.
inline QStringList LayoutFaults(QWidget* top)
{
    QStringList faults;
    const auto describe = [](const QWidget* widget) {
        const QRect r = widget->geometry();
        return QStringLiteral("%1 (%2,%3 %4x%5)")
            .arg(widget->objectName())
            .arg(r.x())
            .arg(r.y())
            .arg(r.width())
            .arg(r.height());
    };
    const QList<QWidget*> controls = LaidOutControls(top);
    for (QWidget* widget : controls) {
        // The room the layouts promise: the minimum size hint within the limits set on the control;
        // a control whose height follows its width (a wrapped text) needs that height at its width.
        QSize needed = widget->minimumSizeHint().expandedTo(widget->minimumSize()).boundedTo(widget->maximumSize());
        if (widget->hasHeightForWidth())
            needed.setHeight(std::min(widget->heightForWidth(widget->width()), widget->maximumHeight()));
        if (widget->width() < needed.width() || widget->height() < needed.height())
            faults << QStringLiteral("%1 needs %2x%3").arg(describe(widget)).arg(needed.width()).arg(needed.height());
        QWidget* parent = widget->parentWidget();
        if (!parent->rect().contains(widget->geometry()))
            faults << QStringLiteral("%1 sticks out of %2 (%3x%4)")
                          .arg(describe(widget), parent->objectName())
                          .arg(parent->width())
                          .arg(parent->height());
        for (QWidget* other : controls)
            if (other != widget && other->parentWidget() == parent && widget < other &&
                widget->geometry().intersects(other->geometry()))
                faults << QStringLiteral("%1 overlaps %2").arg(describe(widget), describe(other));
    }
    return faults;
}

} // namespace support
