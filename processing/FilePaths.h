#pragma once
// Paths as the processing methods handle them: text from the window's controls, turned into
// file-system paths without losing any character, and the name of a batch entry's output.

#include <QChar>
#include <QString>
#include <filesystem>

#include "PathText.h"

namespace processing {

// A path the file-system functions take, for any name the platform allows, and back.
using platform::ToFilePath;
using platform::ToText;

// Windows paths separate folders with "\" and may use "/" too, and a drive ends in ":"; POSIX
// paths know "/" only, and "\" or ":" are ordinary characters of a name there.
enum class PathStyle { Windows, Posix };
#ifdef _WIN32
inline constexpr PathStyle kNativePathStyle = PathStyle::Windows;
#else
inline constexpr PathStyle kNativePathStyle = PathStyle::Posix;
#endif

// The file a batch writes an entry's result to: the folder text with a separator appended (even
// after one it already ends in, which the file system reads as one; nothing when it is empty,
// which leaves a name relative to the current directory), then the entry's file name with its
// extension replaced by "-out.png". A name without a ".", or whose only "." is its first
// character, gets "-out.png" appended whole.
QString BatchOutputName(const QString& folder, const QString& entry, PathStyle style = kNativePathStyle);

} // namespace processing
