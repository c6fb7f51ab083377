#include <QDir>
#include <QFont>
#include <QTimer>
#include <cstdio>
#include <cstring>

#include "BatchCommand.h"
#include "Settings.h"
#include "TAboutForm.h"
#include "TForm1.h"
#include "TLangForm.h"
#include "VantrelApplication.h"

namespace {

const char kHelp[] =
    "Usage: vantrel [PICTURE...]\n"
    "       vantrel --batch --task upscale|denoise --method METHOD [options] FILES-OR-FOLDERS...\n"
    "\n"
    "Enlarges pictures and removes JPEG artifacts and dithering with neural networks.\n"
    "Without --batch it opens its window, with the pictures named opened in it. With --batch it\n"
    "processes pictures without a window or a display: 'vantrel --batch --help' lists its options.\n"
    "\n"
    "  --help      this text\n"
    "  --version   the program's name and version\n";

// --help and --version answer on the terminal and end, with or without a display: they are read
// before anything of the window starts. A batch gives its own help. Nothing after "--" is an
// option. Returns the exit status, or -1 when the program goes on.
int AnswerInformationOptions(int argc, char** argv)
{
    const bool batch = IsBatchCommand(argc, argv);
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0)
            break;
        if (std::strcmp(argv[i], "--version") == 0) {
            std::fputs("Vantrel " VANTREL_VERSION "\n", stdout);
            return 0;
        }
        if (!batch && (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)) {
            std::fputs(kHelp, stdout);
            return 0;
        }
    }
    return -1;
}

} // namespace

int main(int argc, char** argv)
{
    if (const int status = AnswerInformationOptions(argc, argv); status >= 0)
        return status;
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
    form.AttachAboutWindow(&about);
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
