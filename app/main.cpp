#include <QDir>
#include <QFont>
#include <QTimer>

#include "BatchCommand.h"
#include "Settings.h"
#include "TAboutForm.h"
#include "TForm1.h"
#include "TLangForm.h"
#include "VantrelApplication.h"

int main(int argc, char** argv)
{
    // A batch from the command line needs no display and makes no window.
    if (IsBatchCommand(argc, argv))
        return RunBatchCommand(argc, argv);
    QApplication::setApplicationDisplayName(QStringLiteral("Vantrel"));
    QApplication::setApplicationName(QStringLiteral("Vantrel"));
    // Qt 6 always follows the screen's pixel density; nothing to switch on.
    VantrelApplication application(argc, argv);

    TForm1 form;
    TAboutForm about;
    TLangForm language;
    form.AboutForm = &about;
    form.AttachLanguageWindow(&language);
    form.RememberWindowIn(app::WindowStateFilePath());
    form.show();
    // "Open with": the pictures named on the command line, once the window is up. The launcher
    // starts the program in its own folder and names the folder it was started from, against
    // which relative names are read.
    const QDir callerFolder(qEnvironmentVariable("VANTREL_START_DIR", QDir::currentPath()));
    QStringList pictures;
    for (const QString& name : QApplication::arguments().mid(1))
        pictures << QDir::cleanPath(callerFolder.absoluteFilePath(name));
    if (!pictures.isEmpty())
        QTimer::singleShot(0, &form, [&form, pictures] { form.FormDropFiles(pictures); });
    return application.exec();
}
