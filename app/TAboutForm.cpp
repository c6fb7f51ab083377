#include "TAboutForm.h"

#include <QEvent>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QShortcut>

#include "platform/qt/Desktop.h"
#include "Addresses.h"

TAboutForm::TAboutForm(QWidget* parent) : QWidget(parent)
{
    // The pictures are compiled into this static library; make sure they are registered.
    Q_INIT_RESOURCE(resources);
    ui.setupUi(this);
    setFixedSize(size());
    setAttribute(Qt::WA_QuitOnClose, false);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);

    ui.Image1->setPicture(QImage(":/about.png"));

    QFont title = ui.Label1->font();
    title.setPixelSize(32);
    ui.Label1->setFont(title);

    QFont link = ui.Label2->font();
    link.setPixelSize(15);
    ui.Label2->setFont(link);
    // The address as people type it: no scheme, no trailing slash.
    QString shown = QString::fromUtf8(app::WebSiteAddress);
    shown.remove(QRegularExpression("^https?://"));
    if (shown.endsWith('/'))
        shown.chop(1);
    ui.Label2->setText(shown);
    ui.Label2->adjustSize();
    ui.Label2->installEventFilter(this);

    QFont notice = ui.Label6->font();
    notice.setPixelSize(12);
    ui.Label6->setFont(notice);

    connect(ui.Button1, &QPushButton::clicked, this, &TAboutForm::Button1Click);
    // Esc closes it, as it closes any dialog.
    connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, this, &TAboutForm::Button1Click);
}

void TAboutForm::Label2Click()
{
    platform::OpenAddress(app::WebSiteAddress);
}

void TAboutForm::Label2MouseEnter()
{
    QPalette palette = ui.Label2->palette();
    palette.setColor(QPalette::WindowText, Qt::red);
    ui.Label2->setPalette(palette);
}

void TAboutForm::Label2MouseLeave()
{
    QPalette palette = ui.Label2->palette();
    palette.setColor(QPalette::WindowText, Qt::black);
    ui.Label2->setPalette(palette);
}

void TAboutForm::Button1Click()
{
    close();
}

bool TAboutForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ui.Label2) {
        if (event->type() == QEvent::Enter)
            Label2MouseEnter();
        else if (event->type() == QEvent::Leave)
            Label2MouseLeave();
        else if (event->type() == QEvent::MouseButtonRelease &&
                 static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
            Label2Click();
    }
    return QWidget::eventFilter(watched, event);
}
