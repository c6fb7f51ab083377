/*
 * Finds, reads and replaces the small text file that keeps the settings. SettingsFilePathFor
 * chooses its folder, and WindowStateFilePath follows that choice for the window's own file; both
 * are worked out anew at each call. WriteSettingsFile goes through a temporary file, and
 * RemoveStraySettingsFiles clears those left when the program ended before the commit.
 */
#include "Settings.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStringList>

#include "platform/Folders.h"
#include "platform/ParseNumber.h"
#include "platform/qt/PathText.h"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace app {

int ParseNumber(const QString& text, int defaultValue)
{
    if (auto number = platform::ParseInt32(text.toStdString()))
        return *number;
    return defaultValue;
}

// Starts from the defaults and overwrites only what the file gives, so each early return still
// hands back complete settings.
StoredSettings ReadSettingsFile(const QString& file)
{
    StoredSettings settings;
    QFile input(file);
    if (!input.open(QIODevice::ReadOnly))
        return settings;
    QByteArray bytes = input.readAll();
    if (input.error() != QFileDevice::NoError)
        return settings;
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);

    // CR LF stands first so that it counts as one break; otherwise "128", CR LF, "0" would give an
    // empty second line and push the card index to the third.
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\n|\r"));
    QStringList lines = QString::fromUtf8(bytes).split(lineBreak);
    // A short or empty file is padded so that the three lines read below exist.
    while (lines.size() < 3)
        lines << QString();

    settings.tileSize = ParseNumber(lines[0], settings.tileSize);
    settings.cardIndex = ParseNumber(lines[1], -1);
    if (!lines[2].isEmpty())
        settings.languageCode = lines[2];
    return settings;
}

bool WriteSettingsFile(const QString& file, int tileSize, int cardIndex, const QString& languageCode)
{
    // For 128, no card and English this gives "128", "-1" and "en", each with its CR LF.
    const QString text = QString::number(tileSize) + QStringLiteral("\r\n") + QString::number(cardIndex) +
                         QStringLiteral("\r\n") + languageCode + QStringLiteral("\r\n");
    QSaveFile output(file);
    // Writing in place would defeat the point when the folder does not allow a temporary file.
    output.setDirectWriteFallback(false);
    if (!output.open(QIODevice::WriteOnly))
        return false;
    const QByteArray bytes = text.toUtf8();
    // write returns the bytes taken or -1, so a short write is given up as well and the old file
    // stays.
    if (output.write(bytes) != bytes.size()) {
        output.cancelWriting();
        return false;
    }
    // Only here does the new file take the old one's name; a failure of that step is the caller's
    // false.
    return output.commit();
}

namespace {

// False for a missing folder too, which sends the settings to the user's folder.
bool FolderWritable(const QString& folder)
{
#ifdef _WIN32
    return QFileInfo(folder).isDir() && QFileInfo(folder).isWritable();
#else
    // The effective user's right, as the write will have it; a read-only file system says no too.
    return ::faccessat(AT_FDCWD, QFile::encodeName(folder).constData(), W_OK | X_OK, AT_EACCESS) == 0 &&
           QFileInfo(folder).isDir();
#endif
}

QString UserSettingsFolder()
{
#ifdef _WIN32
    const QString base = qEnvironmentVariable("APPDATA");
#else
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
#endif
    return QDir(base).filePath(QStringLiteral("vantrel"));
}

} // namespace

QString SettingsFilePathFor(const QString& programFolder)
{
    // An installed program folder carries a mark: nothing is written there at run time, not even
    // by root, so that removing the package leaves nothing behind.
    const bool installed = QFileInfo::exists(QDir(programFolder).filePath(QStringLiteral(VANTREL_INSTALLED_MARK)));
    const QString folder = !installed && FolderWritable(programFolder) ? programFolder : UserSettingsFolder();
    return QDir(folder).filePath(QStringLiteral("config.txt"));
}

int RemoveStraySettingsFiles(const QString& folder)
{
    // QSaveFile writes to "config.txt." and six characters, then renames it over config.txt.
    static const QRegularExpression stray(QStringLiteral("^config\\.txt\\.[A-Za-z0-9]{6}$"));
    // Both times are compared in UTC, so a change of the clock for summer time does not shift the
    // minute.
    const QDateTime minuteAgo = QDateTime::currentDateTimeUtc().addSecs(-60);
    int removed = 0;
    const QDir dir(folder);
    // The wildcard only narrows the listing; the expression decides: "config.txt.Ab12Cd" matches,
    // "config.txt.bak" does not.
    for (const QFileInfo& file : dir.entryInfoList({QStringLiteral("config.txt.*")}, QDir::Files | QDir::Hidden | QDir::System)) {
        // A link is passed over because its date would be that of its target.
        if (file.isSymLink() || !stray.match(file.fileName()).hasMatch() || file.lastModified().toUTC() > minuteAgo)
            continue;
#ifndef _WIN32
        // In a folder shared by several users, another's unfinished save is left alone.
        if (file.ownerId() != ::geteuid())
            continue;
#endif
        if (QFile::remove(file.absoluteFilePath()))
            ++removed;
    }
    return removed;
}

QString WindowStateFilePath()
{
    return QFileInfo(SettingsFilePath()).dir().filePath(QStringLiteral("window.ini"));
}

QString SettingsFilePath()
{
    return SettingsFilePathFor(platform::ToText(platform::ExeFolder()));
}

} // namespace app
