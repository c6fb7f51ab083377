/*
 * Reads an archive's directory once, at construction, then finds entries by name and copies their
 * data out on request. The constructor walks from record to record, noting each name, size and
 * data offset without reading the data. IndexOf turns a name into an index that GetEntryInfo and
 * both ExtractEntry overloads accept, including -1 for no match. Extraction to a path opens the
 * file and hands the copying to the stream overload.
 */
#include "Unpacker.h"

#include "CachedFile.h"
#include "SPackFormat.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <ostream>
#include <stdexcept>
#include <system_error>

namespace packer {

namespace {

unsigned char LowerAscii(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
}

std::string Quoted(std::string_view text)
{
    return "\"" + std::string(text) + "\"";
}

// Rows of the directory are matched on the text before their first "=", as a table of name=value
// rows would be, so a stored name holding "=" answers to its first part only.
std::string_view NamePart(std::string_view name)
{
    // Without "=", find returns npos and substr keeps the whole name.
    return name.substr(0, name.find('='));
}

} // namespace

bool SameName(std::string_view a, std::string_view b)
{
    // The sizes are compared first because std::equal takes b's length on trust and would read
    // past a shorter b.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return LowerAscii(static_cast<unsigned char>(x)) == LowerAscii(static_cast<unsigned char>(y));
           });
}

TUnpacker::TUnpacker(const std::filesystem::path& fileName)
    : fileName_(fileName), archive_(std::make_unique<CachedFile>(fileName))
{
    const std::uint64_t fileSize = archive_->Size();
    if (fileSize > kMaxArchiveSize)
        throw std::runtime_error("The archive " + Quoted(fileName.string()) +
                                 " is 4 GiB or larger, which its format cannot address");

    std::uint64_t position = archive_->ReadAt(0, header_, kHeaderSize);
    if (std::memcmp(header_, kMagic.data(), kMagic.size()) != 0)
        throw CorruptedArchive();

    // Each round advances by at least the 104-byte record, so the walk ends even with empty
    // entries. A record cut short is refused here; data running past the end still gets listed,
    // and extraction reports it.
    while (position < fileSize) {
        unsigned char record[kRecordSize];
        if (archive_->ReadAt(position, record, kRecordSize) != kRecordSize)
            throw CorruptedArchive();
        const char* nameBytes = reinterpret_cast<const char*>(record);
        Entry entry;
        entry.name.assign(nameBytes, std::find(nameBytes, nameBytes + kNameSize, '\0'));
        // Each byte is widened to unsigned before shifting, so a top byte of 0x80 or more does not
        // reach an int's sign bit. Bytes 2C 01 00 00 give 300.
        entry.size = std::uint32_t(record[kNameSize]) | std::uint32_t(record[kNameSize + 1]) << 8 |
                     std::uint32_t(record[kNameSize + 2]) << 16 | std::uint32_t(record[kNameSize + 3]) << 24;
        // Below fileSize, itself below 4 GiB, so the offset fits.
        entry.offset = std::uint32_t(position + kRecordSize);
        // Added in 64 bits: offset 116 with size 0xFFFFFFFF gives 4294967411 and ends the walk,
        // where 32 bits would wrap to 115 and read backwards.
        position = std::uint64_t(entry.offset) + entry.size;
        directory_.push_back(std::move(entry));
    }
}

// Defined here because deleting through the unique_ptr needs the complete CachedFile type.
TUnpacker::~TUnpacker() = default;

const TUnpacker::Entry* TUnpacker::EntryAt(std::int32_t index) const
{
    if (index < 0 || std::size_t(index) >= directory_.size())
        return nullptr;
    return &directory_[std::size_t(index)];
}

// The first match wins among duplicates. The wanted name is not cut at "=", so a stored "A=1"
// answers to "a" but not to "A=1".
std::int32_t TUnpacker::IndexOf(std::string_view name) const
{
    for (std::size_t i = 0; i < directory_.size(); ++i)
        if (SameName(NamePart(directory_[i].name), name))
            return std::int32_t(i);
    return -1;
}

void TUnpacker::GetEntryInfo(std::int32_t index, std::string& name, std::int32_t& size) const
{
    name.clear();
    // An index outside the directory leaves an empty name and -1, which differs from the 0 of an
    // empty entry.
    size = -1;
    if (const Entry* entry = EntryAt(index)) {
        name = NamePart(entry->name);
        size = std::int32_t(entry->size);
    }
}

void TUnpacker::ExtractEntry(std::int32_t index, std::ostream& target)
{
    const Entry* entry = EntryAt(index);
    if (!entry || entry->size == 0)
        return;
    std::vector<char> chunk(std::min<std::size_t>(entry->size, kExtractChunkSize));
    std::uint64_t position = entry->offset;
    std::uint64_t remaining = entry->size;
    while (remaining > 0) {
        std::size_t wanted = std::size_t(std::min<std::uint64_t>(remaining, chunk.size()));
        std::size_t got = archive_->ReadAt(position, chunk.data(), wanted);
        // Bytes obtained are written before the shortfall is checked, so the stream may hold part
        // of an entry when this throws.
        if (got > 0 && !target.write(chunk.data(), std::streamsize(got)))
            throw std::runtime_error("Cannot write the entry " + Quoted(entry->name) + " of the archive " +
                                     Quoted(fileName_.string()));
        if (got < wanted)
            throw std::runtime_error("The entry " + Quoted(entry->name) + " runs past the end of the archive " +
                                     Quoted(fileName_.string()));
        position += got;
        remaining -= got;
    }
}

void TUnpacker::ExtractEntry(std::int32_t index, const std::filesystem::path& target)
{
    // Checked before opening, so an unknown index does not truncate an existing target. An empty
    // entry does go on, and produces an empty file.
    if (!EntryAt(index))
        return;
    std::ofstream file(target, std::ios::binary | std::ios::trunc);
    if (!file)
        throw std::runtime_error("Cannot create the file " + Quoted(target.string()) + ": " +
                                 std::generic_category().message(errno));
    try {
        ExtractEntry(index, file);
        // Buffered bytes may first fail here, so the close belongs inside the try block, where a
        // failure also removes the file.
        file.close();
        if (!file)
            throw std::runtime_error("Cannot write the file " + Quoted(target.string()));
    } catch (...) {
        // Closed first because Windows does not delete a file this stream still holds open.
        file.close();
        std::error_code ignored;
        std::filesystem::remove(target, ignored);
        throw;
    }
}

} // namespace packer
