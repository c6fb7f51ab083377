/*
 * Leads clicks on the "Lab" labels and "Img" flags to one handler, which cuts the language code
 * out of the control's name and emits it. Flags report through their clicked signal, labels
 * through the event filter.
 */
#include "TLangForm.h"

#include <QEvent>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QRegularExpression>

#include "platform/qt/ImageControl.h"

TLangForm::TLangForm(QWidget* parent) : QWidget(parent)
{
    // The pictures are compiled into this static library; make sure they are registered.
    Q_INIT_RESOURCE(resources);
    ui.setupUi(this);
    setFixedSize(size());
    // Left open, this window does not keep the program running once the main window is closed.
    setAttribute(Qt::WA_QuitOnClose, false);
    const QList<QLabel*> labels = findChildren<QLabel*>(QRegularExpression("^Lab"));
    for (QLabel* label : labels) {
        QFont font = label->font();
        font.setPixelSize(16);
        label->setFont(font);
        label->installEventFilter(this);
    }
    const QList<platform::ImageControl*> flags = findChildren<platform::ImageControl*>(QRegularExpression("^Img"));
    for (platform::ImageControl* flag : flags) {
        // A flag named ImgEN loads :/flags/en.png.
        flag->setPicture(QImage(":/flags/" + flag->objectName().mid(3).toLower() + ".png"));
        connect(flag, &platform::ImageControl::clicked, this, [this, flag] { LabENClick(flag); });
    }
}

void TLangForm::LabENClick(QObject* sender)
{
    emit LanguageChosen(sender->objectName().mid(3, 2));
}

bool TLangForm::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonRelease) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        auto* widget = static_cast<QWidget*>(watched);
        // The filter is installed on labels alone, so the cast to QWidget holds. A release dragged
        // off the label chooses nothing.
        if (mouse->button() == Qt::LeftButton && widget->rect().contains(mouse->position().toPoint()))
            LabENClick(watched);
    }
    return QWidget::eventFilter(watched, event);
}
