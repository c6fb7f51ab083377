#pragma once
// Paths between Qt's text and the file system's own form, without losing any character: on
// Windows the wide native form, elsewhere the bytes of the locale's file-name encoding (names
// that are not valid text in it come back as they went in).

#include <QString>
#include <filesystem>

namespace platform {

std::filesystem::path ToFilePath(const QString& path);
QString ToText(const std::filesystem::path& path);

} // namespace platform
