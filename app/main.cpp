#include <QFont>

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
    return application.exec();
}
