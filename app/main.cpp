#include <QFont>

#include "TForm1.h"
#include "VantrelApplication.h"

int main(int argc, char** argv)
{
    QApplication::setApplicationDisplayName(QStringLiteral("Vantrel"));
    QApplication::setApplicationName(QStringLiteral("Vantrel"));
    // Qt 6 always follows the screen's pixel density; nothing to switch on.
    VantrelApplication application(argc, argv);

    TForm1 form;
    form.show();
    return application.exec();
}
