#pragma once
// Whole-file reads and replace-by-rename writes on std::filesystem paths, so that names with
// non-ASCII characters work on every platform (wide-character APIs on Windows).

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace imaging {

// The path as UTF-8 text, for error messages.
std::string PathText(const std::filesystem::path& file);

// Reads the whole file; throws ImageError naming the file and the reason.
std::vector<std::uint8_t> ReadWholeFile(const std::filesystem::path& file);

// Writes `bytes` to a new temporary file in the target's folder, flushes it to the disk and
// renames it over `file`, so that neither a failed write nor a crash of the system leaves a
// half-written file under the target name. A folder without room for the bytes is refused before
// anything is written. Throws ImageError.
void WriteFileReplacing(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes);

// Writes `bytes` to `file`, which must not exist: whatever stands under its name (a file, or a
// link someone put there) makes it fail rather than be opened. Only this user may read the new
// file. For scratch files in a temporary folder that others share. Throws ImageError.
void WriteNewFile(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes);

// Opens `file` for writing as a new file that only this user may read: whatever stands under its
// name (a file, or a link someone put there) makes it fail with EEXIST rather than be opened.
// Returns the descriptor, or -1 with errno set.
int CreateNewPrivateFile(const std::filesystem::path& file);

// Asks the system to put what was written to `stream` on the disk; 0 when it did. The stream's
// own buffer must be flushed first.
int SyncToDisk(std::FILE* stream);

// The bytes free for this user in the folder, or nothing when the system does not say.
std::optional<std::uint64_t> FreeSpace(const std::filesystem::path& folder);

// "the disk is full (... free in FOLDER)" and the like: the reason for a write that could not be
// made, naming the folder where it is a matter of room.
std::string WriteFailureReason(int error, const std::filesystem::path& file);

} // namespace imaging
