#pragma once
// Opening web addresses and folders with the desktop's own programs.

#include <QString>
#include <QUrl>
#include <functional>

namespace platform {

// Opens the address in the default browser; nothing happens when that fails.
void OpenAddress(const QString& address);

// Shows the folder in the desktop's file manager.
void OpenFolder(const QString& folder);

// Opens a local file with the desktop's program for its type (a page: the browser).
void OpenLocalFile(const QString& file);

// Tests replace the opener to see what would have been opened.
using UrlOpener = std::function<bool(const QUrl&)>;
UrlOpener SetUrlOpener(UrlOpener opener);

} // namespace platform
