#include <QFont>
#include <QTimer>

#include "TAboutForm.h"
#include "TForm1.h"
#include "TLangForm.h"
#include "VantrelApplication.h"

int main(int argc, char** argv)
{
    QApplication::setApplicationDisplayName(QStringLiteral("Vantrel"));
    QApplication::setApplicationName(QStringLiteral("Vantrel"));
    // Qt 6 always follows the screen's pixel density; nothing to switch on.
    VantrelApplication application(argc, argv);

    TForm1 form;
    TAboutForm about;
    TLangForm language(&form);
    form.AboutForm = &about;
    form.LangForm = &language;
    form.show();
    // "Open with": the pictures named on the command line, once the window is up.
    const QStringList pictures = QApplication::arguments().mid(1);
    if (!pictures.isEmpty())
        QTimer::singleShot(0, &form, [&form, pictures] { form.FormDropFiles(pictures); });
    return application.exec();
}
