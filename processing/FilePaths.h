#pragma once
// Paths as the processing methods handle them: text from the window's controls, turned into
// file-system paths without losing any character, and the name of a batch entry's output.

#include <QChar>
#include <QString>
#include <filesystem>

#include "platform/qt/PathText.h"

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

// The file a batch writes an entry's result to: the folder text with a separator appended where
// it does not end in one, then the entry's file name with its extension replaced by `ending`
// (such as "-photo-x4.png"). A name without a ".", or whose only "." is its first character, gets
// `ending` appended whole. An empty folder text means the entry's own folder.
QString BatchOutputName(const QString& folder, const QString& entry, const QString& ending,
                        PathStyle style = kNativePathStyle);

// What BatchOutputName joins: the folder part, ending in a separator unless it is empty, and the
// entry's file name without its extension.
struct OutputNameParts {
    QString folder;
    QString stem;
};
OutputNameParts BatchOutputParts(const QString& folder, const QString& entry, PathStyle style = kNativePathStyle);

// An output name with a number before its extension, for a name that is taken already:
// "out/cat-photo-x2.png" and 2 give "out/cat-photo-x2-2.png"; a file name without an extension
// gets the number at its end, whatever dots its folders hold.
QString NumberedOutputName(const QString& output, int number);

// What two names of one directory entry have in common, so that they compare equal: the folder
// as the system resolves it (links, "..", a relative start), then the file's own name. Only
// compared, never opened.
QString DirectoryEntryKey(const QString& path);

} // namespace processing
