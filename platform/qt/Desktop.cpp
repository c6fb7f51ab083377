/*
 * Sends each address, folder or file, as a QUrl, to the opener set by SetUrlOpener, or to
 * QDesktopServices when that opener is empty.
 */
#include "Desktop.h"

#include <QDesktopServices>

namespace platform {

namespace {
UrlOpener& CurrentOpener()
{
    // A local static, so it exists on first use whatever the order of static initialisation.
    static UrlOpener opener;
    return opener;
}

bool Open(const QUrl& url)
{
    if (CurrentOpener())
        return CurrentOpener()(url);
    return QDesktopServices::openUrl(url);
}
} // namespace

void OpenAddress(const QString& address)
{
    Open(QUrl(address));
}

void OpenFolder(const QString& folder)
{
    Open(QUrl::fromLocalFile(folder));
}

void OpenLocalFile(const QString& file)
{
    Open(QUrl::fromLocalFile(file));
}

UrlOpener SetUrlOpener(UrlOpener opener)
{
    UrlOpener previous = std::move(CurrentOpener());
    CurrentOpener() = std::move(opener);
    return previous;
}

} // namespace platform
