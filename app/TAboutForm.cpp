#include "TAboutForm.h"

#include <QEvent>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QShortcut>

#include "platform/qt/Desktop.h"
#include "Addresses.h"
#include "Translation.h"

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
    // Without a web site of ours there is no link to show.
    ui.Label2->setVisible(!shown.isEmpty());

    QFont notice = ui.Label6->font();
    notice.setPixelSize(12);
    ui.Label6->setFont(notice);

    credits_ = ui.Memo1->toPlainText();

    connect(ui.Button1, &QPushButton::clicked, this, &TAboutForm::Button1Click);
    // Esc closes it, as it closes any dialog.
    connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, this, &TAboutForm::Button1Click);
}

void TAboutForm::Label2Click()
{
    if (*app::WebSiteAddress == '\0')
        return;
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

// The credits are no caption: they follow the language in force here. The tables write their line
// breaks as the designed texts have them, CR LF.
void TAboutForm::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange) {
        QString designed = credits_;
        designed.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
        const QString translated = app::TranslateText(designed);
        ui.Memo1->setPlainText(translated == designed ? credits_ : QString(translated).replace(QLatin1String("\r\n"), QLatin1String("\n")));
    }
    QWidget::changeEvent(event);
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
