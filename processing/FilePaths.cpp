#include "FilePaths.h"

#include <algorithm>

#include <QDir>
#include <QFileInfo>

namespace processing {

OutputNameParts BatchOutputParts(const QString& folder, const QString& entry, PathStyle style)
{
    const bool windows = style == PathStyle::Windows;
    const auto separator = [windows](QChar c) { return c == '/' || (windows && (c == '\\' || c == ':')); };
    qsizetype nameStart = 0;
    for (qsizetype i = entry.size() - 1; i >= 0; --i)
        if (separator(entry[i])) {
            nameStart = i + 1;
            break;
        }
    // No folder given: the entry's own folder, written as the entry names it.
    QString prefix = folder.isEmpty() ? entry.left(nameStart) : folder;
    if (!prefix.isEmpty() && !separator(prefix.back()))
        prefix += windows ? QChar('\\') : QChar('/');
    const QString name = entry.mid(nameStart);
    const qsizetype dot = name.lastIndexOf('.');
    return {prefix, dot > 0 ? name.left(dot) : name};
}

QString BatchOutputName(const QString& folder, const QString& entry, const QString& ending, PathStyle style)
{
    const OutputNameParts parts = BatchOutputParts(folder, entry, style);
    return parts.folder + parts.stem + ending;
}

QString NumberedOutputName(const QString& output, int number)
{
    // The extension is looked for in the file's own name only; a name template may leave it out.
    const qsizetype nameStart = std::max(output.lastIndexOf(QLatin1Char('/')), output.lastIndexOf(QLatin1Char('\\'))) + 1;
    const qsizetype dot = output.lastIndexOf(QLatin1Char('.'));
    const QString suffix = QLatin1Char('-') + QString::number(number);
    return dot <= nameStart ? output + suffix : output.left(dot) + suffix + output.mid(dot);
}

QString DirectoryEntryKey(const QString& path)
{
    const QFileInfo info(path);
    // A file is replaced by a rename in its folder: the folder is resolved, the name itself not
    // (a link is replaced, not what it points to).
    const QString folder = info.absolutePath();
    const QString resolved = QFileInfo(folder).canonicalFilePath();
    return QDir::cleanPath((resolved.isEmpty() ? folder : resolved) + QLatin1Char('/') + info.fileName());
}

} // namespace processing
