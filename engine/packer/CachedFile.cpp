/*
 * Serves reads at arbitrary offsets from eight 4096-byte pages held in memory, going to the system
 * when the wanted page is absent. ReadAt cuts a request at page borders and copies from the page
 * PageAt hands it; PageAt reloads the least recently used page through ReadFromFile, which has one
 * version for Windows and one for POSIX. Reading changes the pages and the use counter, so two
 * threads sharing an object need a lock around ReadAt.
 */
#include "CachedFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>

#ifdef _WIN32
#define NOMINMAX
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace packer {

namespace {

std::string Quoted(const std::filesystem::path& path)
{
    return "\"" + path.string() + "\"";
}

#ifdef _WIN32
std::string SystemReason()
{
    return std::system_category().message(int(GetLastError()));
}
#else
std::string SystemReason()
{
    return std::generic_category().message(errno);
}
#endif

} // namespace

#ifdef _WIN32

CachedFile::CachedFile(const std::filesystem::path& fileName) : fileName_(fileName)
{
    // FILE_SHARE_READ alone: other processes may read the archive while we hold it, none may write.
    HANDLE handle = CreateFileW(fileName.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        throw std::runtime_error("Cannot open the file " + Quoted(fileName) + ": " + SystemReason());
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(handle, &size)) {
        // The text is taken before CloseHandle, which may replace the last error. The handle is
        // closed by hand because a constructor that throws never runs its destructor.
        std::string reason = SystemReason();
        CloseHandle(handle);
        throw std::runtime_error("Cannot examine the file " + Quoted(fileName) + ": " + reason);
    }
    handle_ = handle;
    size_ = std::uint64_t(size.QuadPart);
}

CachedFile::~CachedFile()
{
    CloseHandle(HANDLE(handle_));
}

std::size_t CachedFile::ReadFromFile(std::uint64_t position, unsigned char* destination, std::size_t count)
{
    // The offset travels with the call, split into 32-bit halves: position 0x100001000 gives
    // Offset 0x1000 and OffsetHigh 1.
    OVERLAPPED where{};
    where.Offset = DWORD(position & 0xFFFFFFFFu);
    where.OffsetHigh = DWORD(position >> 32);
    DWORD read = 0;
    if (!ReadFile(HANDLE(handle_), destination, DWORD(count), &read, &where)) {
        // A read that starts at or beyond the end fails with this code, which here counts as zero
        // bytes, not as an error.
        if (GetLastError() == ERROR_HANDLE_EOF)
            return 0;
        throw std::runtime_error("Cannot read the file " + Quoted(fileName_) + ": " + SystemReason());
    }
    return read;
}

#else

CachedFile::CachedFile(const std::filesystem::path& fileName) : fileName_(fileName)
{
    int descriptor;
    do
        descriptor = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0)
        throw std::runtime_error("Cannot open the file " + Quoted(fileName) + ": " + SystemReason());
    struct stat info {};
    bool examined = ::fstat(descriptor, &info) == 0;
    // POSIX lets a directory be opened for reading, so the kind of file is checked before its size
    // is trusted.
    if (!examined || !S_ISREG(info.st_mode)) {
        std::string reason = examined ? "it is not a regular file" : SystemReason();
        ::close(descriptor);
        throw std::runtime_error("Cannot open the file " + Quoted(fileName) + ": " + reason);
    }
    descriptor_ = descriptor;
    size_ = std::uint64_t(info.st_size);
}

CachedFile::~CachedFile()
{
    ::close(descriptor_);
}

std::size_t CachedFile::ReadFromFile(std::uint64_t position, unsigned char* destination, std::size_t count)
{
    std::size_t total = 0;
    // pread may deliver less than asked before the end of the file. Looping until the page is full
    // or nothing comes keeps the rule ReadAt depends on: a short page marks the end.
    while (total < count) {
        ssize_t got = ::pread(descriptor_, destination + total, count - total, off_t(position + total));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw std::runtime_error("Cannot read the file " + Quoted(fileName_) + ": " + SystemReason());
        if (got == 0)
            break;
        total += std::size_t(got);
    }
    return total;
}

#endif

CachedFile::Page& CachedFile::PageAt(std::uint64_t index)
{
    Page* victim = &pages_[0];
    for (Page& page : pages_) {
        if (page.valid && page.index == index) {
            page.lastUse = ++useCounter_;
            return page;
        }
        // An empty page beats a used one; among used pages the smallest lastUse loses its place.
        // With lastUse 5, 3 and 9, the page with 3 is replaced.
        if (!page.valid || (victim->valid && page.lastUse < victim->lastUse))
            victim = &page;
    }
    // Cleared before the read: if that throws, the page must not answer for its old index with
    // overwritten bytes.
    victim->valid = false;
    victim->length = ReadFromFile(index * kPageSize, victim->bytes.data(), kPageSize);
    victim->index = index;
    victim->lastUse = ++useCounter_;
    victim->valid = true;
    return *victim;
}

std::size_t CachedFile::ReadAt(std::uint64_t position, void* destination, std::size_t count)
{
    auto* out = static_cast<unsigned char*>(destination);
    std::size_t copied = 0;
    while (copied < count) {
        std::uint64_t at = position + copied;
        // Position 5000 with count 4000 takes 3192 bytes from page 1 at 904, then 808 from page 2.
        // The copy must precede the next PageAt, which may reuse this page.
        const Page& page = PageAt(at / kPageSize);
        std::size_t within = std::size_t(at % kPageSize);
        if (page.length <= within)
            break;
        std::size_t piece = std::min(page.length - within, count - copied);
        std::memcpy(out + copied, page.bytes.data() + within, piece);
        copied += piece;
        if (page.length < kPageSize)
            break;
    }
    return copied;
}

} // namespace packer
