/*
 * Reads whole files into memory and writes byte vectors out in two ways: over an existing name, or
 * only under a name that is still free. The replacing write checks the free space, fills a
 * temporary file beside the target, then flushes, syncs, closes and renames it, in that order. The
 * other creates the target itself and removes it again if writing fails. Failures of the reads and
 * writes end in Fail, which puts action, path and reason into one ImageError, so errno has to be
 * picked up before another call can change it.
 */
#include "FileAccess.h"

#include "ImageBuffer.h"
#include "LargeBuffers.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <system_error>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace imaging {

std::string PathText(const std::filesystem::path& file)
{
    const std::u8string text = file.u8string();
    return std::string(text.begin(), text.end());
}

namespace {

[[noreturn]] void Fail(const std::filesystem::path& file, const std::string& what, const std::string& reason)
{
    throw ImageError(what + " \"" + PathText(file) + "\": " + reason);
}

// An error of 0, where a call failed without setting errno, is told as a general input/output
// error rather than as success.
std::string ErrorText(int error)
{
    return std::generic_category().message(error ? error : EIO);
}

std::FILE* OpenFile(const std::filesystem::path& file, bool exclusiveWrite)
{
#ifdef _WIN32
    // Windows: the wide-character API, never a narrow path.
    if (!exclusiveWrite)
        return _wfopen(file.c_str(), L"rb");
    const int fd = _wopen(file.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    return fd < 0 ? nullptr : _fdopen(fd, "wb");
#else
    if (!exclusiveWrite)
        return std::fopen(file.c_str(), "rb");
    // O_EXCL makes the call fail with EEXIST when the name is taken, which WriteFileReplacing
    // relies on to try another name. The mode 0666 is narrowed by the process's umask, as for
    // ordinary files.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return nullptr;
    std::FILE* stream = ::fdopen(fd, "wb");
    // Without a stream nobody else would close the descriptor.
    if (!stream)
        ::close(fd);
    return stream;
#endif
}

// A bare name such as "a.png" has an empty parent path; "." stands for the current directory in
// its place.
std::filesystem::path FolderOf(const std::filesystem::path& file)
{
    const std::filesystem::path folder = file.parent_path();
    return folder.empty() ? std::filesystem::path(".") : folder;
}

std::string Megabytes(std::uint64_t bytes)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB", double(bytes) / 1e6);
    return text;
}

std::string NoRoom(std::uint64_t needed, std::uint64_t free, const std::filesystem::path& folder)
{
    return "the disk is full: the picture needs " + Megabytes(needed) + " and only " + Megabytes(free) +
           " are free in \"" + PathText(folder) + "\"";
}


// Gives names like "a.png.0123456789ab.part" in the target's own folder, so that the later rename
// stays within one file system. Random bits, the clock, a process-wide counter and the attempt
// number are mixed, then cut to 48 bits, which are 12 hex digits. A clash is still possible, so
// the caller must open the name exclusively.
std::filesystem::path TemporaryNameBeside(const std::filesystem::path& file, unsigned attempt)
{
    static std::atomic<unsigned> counter{0};
    std::random_device device;
    const auto tick = std::uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
    const std::uint64_t mix = (std::uint64_t(device()) << 20) ^ tick ^ (std::uint64_t(counter++) << 40) ^ attempt;
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%012llx.part", static_cast<unsigned long long>(mix & 0xFFFFFFFFFFFFull));
    std::filesystem::path name = file.filename();
    name += suffix;
    return file.parent_path() / name;
}

} // namespace

std::vector<std::uint8_t> ReadWholeFile(const std::filesystem::path& file)
{
    if (file.empty())
        throw ImageError("Cannot open the picture \"\": no file name given");
    std::error_code ec;
    // Some systems open a directory for reading and fail only at the first read; this gives the
    // same reason everywhere. A missing file is no directory here and gets its reason from the
    // open below.
    if (std::filesystem::is_directory(file, ec))
        Fail(file, "Cannot open the picture", ErrorText(EISDIR));
    std::FILE* stream = OpenFile(file, false);
    if (!stream)
        Fail(file, "Cannot open the picture", ErrorText(errno));
    std::vector<std::uint8_t> bytes;
    const std::uintmax_t expected = std::filesystem::file_size(file, ec);
    // The one byte more leaves space after the last byte, so the read that finds the end does not
    // first double the buffer. Sizes from 1 TiB up are not believed enough to reserve for.
    if (!ec && expected < (std::uintmax_t(1) << 40))
        ReserveLarge(bytes, std::size_t(expected) + 1);
    // Read until the end, whatever the size said: the file may be growing or special.
    std::size_t filled = 0;
    // The vector is sized to all it has reserved, at least 64 KiB, and used as a plain buffer;
    // filled counts the bytes that are real, and the rest is cut off after the loop.
    bytes.resize(std::max<std::size_t>(bytes.capacity(), 1 << 16));
    for (;;) {
        if (filled == bytes.size())
            bytes.resize(bytes.size() * 2);
        const std::size_t got = std::fread(bytes.data() + filled, 1, bytes.size() - filled, stream);
        filled += got;
        if (got == 0)
            break;
    }
    bytes.resize(filled);
    const bool failed = std::ferror(stream) != 0;
    // Kept before fclose, which may set errno itself.
    const int error = errno;
    std::fclose(stream);
    if (failed)
        Fail(file, "Cannot read the picture", ErrorText(error));
    return bytes;
}

std::optional<std::uint64_t> FreeSpace(const std::filesystem::path& folder)
{
    std::error_code ec;
    const std::filesystem::space_info space = std::filesystem::space(folder.empty() ? "." : folder, ec);
    // The library reports a figure it cannot determine as -1 cast to the unsigned type; taken as a
    // number it would look like endless room.
    if (ec || space.available == static_cast<std::uintmax_t>(-1))
        return std::nullopt;
    return std::uint64_t(space.available);
}

std::string WriteFailureReason(int error, const std::filesystem::path& file)
{
    if (error == ENOSPC
#ifdef EDQUOT
        || error == EDQUOT
#endif
    )
        return "the disk is full (no space left in \"" + PathText(FolderOf(file)) + "\")";
    return ErrorText(error);
}

void WriteFileReplacing(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes)
{
    if (file.empty())
        throw ImageError("Cannot write the picture \"\": no file name given");
    // When the free space is unknown the write goes ahead, and a full disk is then found by the
    // write itself.
    if (const auto free = FreeSpace(FolderOf(file)); free && *free < bytes.size())
        Fail(file, "Cannot write the picture", NoRoom(bytes.size(), *free, FolderOf(file)));
    std::filesystem::path temporary;
    std::FILE* stream = nullptr;
    for (unsigned attempt = 0; attempt < 16 && !stream; ++attempt) {
        temporary = TemporaryNameBeside(file, attempt);
        stream = OpenFile(temporary, true);
        // Only a taken name is worth another attempt; a missing folder or a refused permission
        // would fail the same way all 16 times.
        if (!stream && errno != EEXIST)
            break;
    }
    if (!stream)
        Fail(file, "Cannot write the picture", ErrorText(errno));

    // Holds the first failure; later steps do not overwrite it. The stream is closed in either
    // case, before the rename or the removal, since Windows does not let go of an open file's
    // name.
    std::string reason;
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), stream) != bytes.size())
        reason = WriteFailureReason(errno, file);
    if (std::fflush(stream) != 0 && reason.empty())
        reason = WriteFailureReason(errno, file);
    // On the disk before it takes the name: after a crash of the system the name holds the old
    // file or the new one, never an empty or partial one.
    if (reason.empty() && SyncToDisk(stream) != 0)
        reason = WriteFailureReason(errno, file);
    if (std::fclose(stream) != 0 && reason.empty())
        reason = WriteFailureReason(errno, file);
    std::error_code ec;
    if (reason.empty()) {
        std::filesystem::rename(temporary, file, ec);
        if (ec)
            reason = ec.message();
    }
    if (!reason.empty()) {
        std::filesystem::remove(temporary, ec);
        Fail(file, "Cannot write the picture", reason);
    }
}

int SyncToDisk(std::FILE* stream)
{
#ifdef _WIN32
    return _commit(_fileno(stream));
#else
    return ::fsync(::fileno(stream));
#endif
}

int CreateNewPrivateFile(const std::filesystem::path& file)
{
#ifdef _WIN32
    return _wopen(file.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
    return ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
#endif
}

void WriteNewFile(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes)
{
    if (file.empty())
        throw ImageError("Cannot write the picture \"\": no file name given");
    const int fd = CreateNewPrivateFile(file);
    if (fd < 0)
        Fail(file, "Cannot write the picture", ErrorText(errno));
    std::size_t written = 0;
    int error = 0;
    while (written < bytes.size()) {
#ifdef _WIN32
        // The count is an unsigned int and the result an int, so at most 1 GiB is handed over at a
        // time.
        const int got = _write(fd, bytes.data() + written, unsigned(std::min<std::size_t>(bytes.size() - written, 1u << 30)));
#else
        const ssize_t got = ::write(fd, bytes.data() + written, bytes.size() - written);
        // A signal that came before anything was written is no failure; the same bytes are tried
        // again.
        if (got < 0 && errno == EINTR)
            continue;
#endif
        if (got <= 0) {
            // A write that takes nothing sets no errno; it is treated as a full disk, which also
            // keeps the loop from running forever.
            error = got < 0 ? errno : ENOSPC;
            break;
        }
        written += std::size_t(got);
    }
#ifdef _WIN32
    if (_close(fd) != 0 && !error)
        error = errno;
#else
    if (::close(fd) != 0 && !error)
        error = errno;
#endif
    if (error) {
        std::error_code ignored;
        // Reached only after this call created the file, so a file that was there before is not
        // removed.
        std::filesystem::remove(file, ignored);
        Fail(file, "Cannot write the picture", WriteFailureReason(error, file));
    }
}

} // namespace imaging
