#pragma once
// TUnpacker reads an SPack archive (see SPackFormat.h): it checks the magic, lists the entries by
// reading only their records, and copies single entries out.

#include "SPackFormat.h"

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace packer {

class CachedFile;

// What TUnpacker throws, with the text "Corrupted file", for an archive that is not one: its
// callers can name the archive to the user.
class CorruptedArchive : public std::runtime_error {
public:
    CorruptedArchive() : std::runtime_error("Corrupted file") {}
};

class TUnpacker {
public:
    // Opens the archive and builds the directory. Throws CorruptedArchive ("Corrupted file") when
    // the magic does not match or the file ends inside an entry record, and an error naming the file
    // when it cannot be opened or is 4 GiB or larger. Nothing stays open after a throw.
    explicit TUnpacker(const std::filesystem::path& fileName);
    ~TUnpacker();
    TUnpacker(const TUnpacker&) = delete;
    TUnpacker& operator=(const TUnpacker&) = delete;

    // 0-based position of the first entry whose name equals name without regard to letter case, or -1.
    std::int32_t IndexOf(std::string_view name) const;

    // The entry's name as stored and its size (negative from 2 GiB up); an empty name and -1 for an
    // index that names no entry.
    void GetEntryInfo(std::int32_t index, std::string& name, std::int32_t& size) const;

    // Writes the entry's data at target's current position; does nothing for an index that names no
    // entry. Throws, naming the entry, when its data runs past the end of the archive (target then
    // holds the part that was there) or when target refuses the bytes.
    void ExtractEntry(std::int32_t index, std::ostream& target);

    // Creates (or truncates) the file target and writes the entry into it; does nothing for an index
    // that names no entry. When anything fails the file is removed, so no incomplete copy remains.
    void ExtractEntry(std::int32_t index, const std::filesystem::path& target);

    std::int32_t EntryCount() const { return std::int32_t(directory_.size()); }
    const std::filesystem::path& FileName() const { return fileName_; }

private:
    struct Entry {
        std::string name;
        std::uint32_t size = 0;
        std::uint32_t offset = 0;
    };

    const Entry* EntryAt(std::int32_t index) const;

    std::filesystem::path fileName_;
    unsigned char header_[kHeaderSize] = {};
    // Declared before the directory so that the directory is released first and the file closed last.
    std::unique_ptr<CachedFile> archive_;
    std::vector<Entry> directory_;
};

} // namespace packer
