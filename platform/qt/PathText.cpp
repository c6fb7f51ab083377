/*
 * Picks the conversion at compile time: wide strings under _WIN32, otherwise the bytes that
 * QFile's encodeName and decodeName work with.
 */
#include "PathText.h"

#include <QFile>

namespace platform {

std::filesystem::path ToFilePath(const QString& path)
{
#ifdef _WIN32
    return std::filesystem::path(path.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

QString ToText(const std::filesystem::path& path)
{
#ifdef _WIN32
    return QString::fromStdWString(path.native());
#else
    return QFile::decodeName(QByteArray::fromStdString(path.native()));
#endif
}

} // namespace platform
