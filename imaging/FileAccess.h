#pragma once
// Whole-file reads and replace-by-rename writes on std::filesystem paths, so that names with
// non-ASCII characters work on every platform (wide-character APIs on Windows).

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace imaging {

// The path as UTF-8 text, for error messages.
std::string PathText(const std::filesystem::path& file);

// Reads the whole file; throws ImageError naming the file and the reason.
std::vector<std::uint8_t> ReadWholeFile(const std::filesystem::path& file);

// Writes `bytes` to a new temporary file in the target's folder and renames it over `file`, so
// that a failed write never leaves a half-written file under the target name. Throws ImageError.
void WriteFileReplacing(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes);

} // namespace imaging
