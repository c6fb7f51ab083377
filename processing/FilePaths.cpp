#include "FilePaths.h"

namespace processing {

QString BatchOutputName(const QString& folder, const QString& entry, const QString& ending, PathStyle style)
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
    const QString stem = dot > 0 ? name.left(dot) : name;
    return prefix + stem + ending;
}

} // namespace processing
