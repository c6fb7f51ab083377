/*
 * Builds an archive front to back, without returning to anything already written. BeginEntry
 * checks an entry and writes its record, including the size, before the data follows from Add or
 * AddFile; names_ and length_ carry what the checks of later entries need. Close must come last,
 * since it reports failures of the final flush. PackFiles runs the whole sequence on a temporary
 * file and renames it at the end.
 */
#include "SPackWriter.h"

#include "SPackFormat.h"

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace packer {

namespace {

namespace fs = std::filesystem;

std::string Quoted(std::string_view text)
{
    return "\"" + std::string(text) + "\"";
}

std::string ReasonFromErrno()
{
    return std::generic_category().message(errno);
}

} // namespace

void CheckEntryName(std::string_view name)
{
    if (name.empty())
        throw std::runtime_error("An entry name cannot be empty");
    // A name of exactly 100 bytes passes; it fills the field and has no terminating zero.
    if (name.size() > kNameSize)
        throw std::runtime_error("The entry name " + Quoted(name) + " is longer than " +
                                 std::to_string(kNameSize) + " bytes");
    if (name.find('=') != std::string_view::npos)
        throw std::runtime_error("The entry name " + Quoted(name) + " holds \"=\"");
    if (name.find('\0') != std::string_view::npos)
        throw std::runtime_error("An entry name cannot hold a zero byte");
}

SPackWriter::SPackWriter(const fs::path& fileName) : fileName_(fileName)
{
    file_.open(fileName, std::ios::binary | std::ios::trunc);
    if (!file_)
        throw std::runtime_error("Cannot create the archive " + Quoted(fileName.string()) + ": " + ReasonFromErrno());
    char header[kHeaderSize] = {};
    std::copy(kMagic.begin(), kMagic.end(), header);
    file_.write(header, kHeaderSize);
    CheckWritten("write");
    length_ = kHeaderSize;
}

// A stream keeps its failed state, so one check also catches earlier failures. Buffered data may
// fail later than the write that supplied it.
void SPackWriter::CheckWritten(const char* what)
{
    if (!file_)
        throw std::runtime_error(std::string("Cannot ") + what + " the archive " + Quoted(fileName_.string()));
}

// After this call exactly size bytes must follow, or the reader will look for the next record in
// the wrong place.
void SPackWriter::BeginEntry(std::string_view name, std::uint64_t size)
{
    CheckEntryName(name);
    for (const std::string& used : names_)
        if (SameName(used, name))
            throw std::runtime_error("The entry name " + Quoted(name) + " is used twice (letter case aside): " +
                                     Quoted(used) + " is already in the archive");
    // The first test keeps the sum from wrapping: with length_ 12 and size 2^64-1, the sum would
    // come out as 115 and pass.
    if (size > kMaxArchiveSize || length_ + kRecordSize + size > kMaxArchiveSize)
        throw std::runtime_error("Adding " + Quoted(name) + " would make the archive " +
                                 Quoted(fileName_.string()) + " 4 GiB or larger");

    char record[kRecordSize] = {};
    std::copy(name.begin(), name.end(), record);
    // Lowest byte first: size 300 is stored as 2C 01 00 00.
    for (int i = 0; i < 4; ++i)
        record[kNameSize + i] = char((size >> (8 * i)) & 0xFF);
    file_.write(record, kRecordSize);
    CheckWritten("write");
    names_.emplace_back(name);
    length_ += kRecordSize + size;
}

void SPackWriter::Add(std::string_view name, std::string_view data)
{
    BeginEntry(name, data.size());
    file_.write(data.data(), std::streamsize(data.size()));
    CheckWritten("write");
}

void SPackWriter::AddFile(std::string_view name, const fs::path& source)
{
    std::ifstream input(source, std::ios::binary);
    if (!input)
        throw std::runtime_error("Cannot open the file " + Quoted(source.string()) + ": " + ReasonFromErrno());
    // The size goes into the record ahead of the data, so it is fixed here, and the copy below
    // must match it. A missing source throws before the archive is touched.
    std::error_code error;
    std::uint64_t size = fs::file_size(source, error);
    if (error)
        throw std::runtime_error("Cannot examine the file " + Quoted(source.string()) + ": " + error.message());
    BeginEntry(name, size);

    // At least one byte, so that chunk.data() is usable for an empty file, whose loop never runs.
    // A file of 300000 bytes goes in pieces of 131072, 131072 and 37856.
    std::vector<char> chunk(std::min<std::uint64_t>(std::max<std::uint64_t>(size, 1), kExtractChunkSize));
    std::uint64_t remaining = size;
    while (remaining > 0) {
        std::size_t wanted = std::size_t(std::min<std::uint64_t>(remaining, chunk.size()));
        input.read(chunk.data(), std::streamsize(wanted));
        if (std::size_t(input.gcount()) != wanted)
            throw std::runtime_error("The file " + Quoted(source.string()) + " became shorter while it was packed");
        file_.write(chunk.data(), std::streamsize(wanted));
        CheckWritten("write");
        remaining -= wanted;
    }
    // Reading one byte further detects a source with more data than the record announces.
    if (input.peek() != std::ifstream::traits_type::eof())
        throw std::runtime_error("The file " + Quoted(source.string()) + " grew while it was packed");
}

void SPackWriter::Close()
{
    // Closing writes out what is still buffered. Destroying the writer instead would close the
    // file too, but without reporting a failure.
    file_.close();
    CheckWritten("finish");
}

void PackFiles(const fs::path& fileName, const std::vector<fs::path>& sources)
{
    std::vector<std::string> names;
    for (const fs::path& source : sources) {
        // Folders are dropped, so a/x.bin and b/X.bin collide and are refused here, before the
        // temporary file exists.
        std::string name = source.filename().string();
        CheckEntryName(name);
        for (const std::string& used : names)
            if (SameName(used, name))
                throw std::runtime_error("Two files would be stored under the same name (letter case aside): " +
                                         Quoted(used) + " and " + Quoted(name));
        names.push_back(std::move(name));
    }

    // The temporary file sits in the target's folder, so the rename stays within one file system.
    fs::path partial = fileName;
    partial += ".partial";
    try {
        // The writer is local to the try block, so its file is closed before the handler removes
        // it; Windows refuses to delete a file held open this way.
        SPackWriter writer(partial);
        for (std::size_t i = 0; i < sources.size(); ++i)
            writer.AddFile(names[i], sources[i]);
        writer.Close();
        fs::rename(partial, fileName);
    } catch (...) {
        std::error_code ignored;
        // The error_code form does not throw for a failed removal, so the original exception is
        // the one passed on.
        fs::remove(partial, ignored);
        throw;
    }
}

} // namespace packer
