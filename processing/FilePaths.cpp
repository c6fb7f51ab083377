#include "FilePaths.h"

namespace processing {

QString BatchOutputName(const QString& folder, const QString& entry, PathStyle style)
{
    const bool windows = style == PathStyle::Windows;
    QString prefix = folder;
    if (!prefix.isEmpty())
        prefix += windows ? QChar('\\') : QChar('/');

    qsizetype nameStart = 0;
    for (qsizetype i = entry.size() - 1; i >= 0; --i) {
        const QChar c = entry[i];
        if (c == '/' || (windows && (c == '\\' || c == ':'))) {
            nameStart = i + 1;
            break;
        }
    }
    const QString name = entry.mid(nameStart);
    const qsizetype dot = name.lastIndexOf('.');
    const QString stem = dot > 0 ? name.left(dot) : name;
    return prefix + stem + QStringLiteral("-out.png");
}

} // namespace processing
