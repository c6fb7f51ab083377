#pragma once
// Writes SPack archives (see SPackFormat.h) that TUnpacker reads.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace packer {

// Throws std::runtime_error saying why name cannot be an entry name: empty, longer than 100 bytes,
// holding "=" (the reader's directory rows are split at it) or a zero byte (it would end the name).
void CheckEntryName(std::string_view name);

class SPackWriter {
public:
    // Creates (or truncates) the archive and writes its header. Throws naming the file on failure.
    explicit SPackWriter(const std::filesystem::path& fileName);

    // Appends one entry. Throws, writing nothing, for a bad name, a name already used without regard
    // to letter case, or when the archive would reach 4 GiB.
    void Add(std::string_view name, std::string_view data);

    // Appends the content of the file source as one entry, streamed in pieces. A failure while the
    // data is copied leaves the archive incomplete: discard it.
    void AddFile(std::string_view name, const std::filesystem::path& source);

    // Flushes and closes the archive; throws when the system did not take every byte.
    void Close();

private:
    void BeginEntry(std::string_view name, std::uint64_t size);
    void CheckWritten(const char* what);

    std::filesystem::path fileName_;
    std::ofstream file_;
    std::vector<std::string> names_;
    std::uint64_t length_ = 0;
};

// Writes the archive fileName holding each source file under its base name, all or nothing: every
// name is checked before anything is written, the archive is written under a temporary name and
// renamed into place only when complete.
void PackFiles(const std::filesystem::path& fileName, const std::vector<std::filesystem::path>& sources);

} // namespace packer
