/*
 * Hands events to Qt inside a try block and shows what a handler throws over the active window,
 * with the text of standard exceptions translated first.
 */
#include "VantrelApplication.h"

#include <exception>

#include "platform/qt/MessageBox.h"
#include "Translation.h"

VantrelApplication::VantrelApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool VantrelApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
        platform::ShowError(activeWindow(), app::TranslateError(QString::fromUtf8(error.what())));
    } catch (...) {
        platform::ShowError(activeWindow(), QStringLiteral("Unknown error"));
    }
    // Reached only after an exception: the event counts as not handled.
    return false;
}
