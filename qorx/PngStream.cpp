#include "qorx/PngStream.h"

#include "qorx/LargeMemory.h"

#include "imaging/FileAccess.h"
#include "imaging/PngErrors.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#define QORX_GETPID _getpid
#else
#include <fcntl.h>
#include <unistd.h>
#define QORX_GETPID getpid
#endif

namespace qorx {

namespace {

// The temporary name of the stream in progress, for the signal handler (one stream at a time).
char g_pendingTemp[4096];
std::atomic<bool> g_pending{false};

struct PngState {
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::FILE* file = nullptr;
    double writeSeconds = 0; // in the file functions, apart from making the PNG's bytes
    std::size_t unsent = 0;  // row bytes written since the disk was last asked to write
    int writeError = 0;      // the system's reason when the file refused bytes
    imaging::PngError error; // libpng's reason
};

class Stopwatch {
public:
    explicit Stopwatch(double& total) : total_(total) {}
    ~Stopwatch() { total_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0_).count(); }

private:
    double& total_;
    std::chrono::steady_clock::time_point t0_ = std::chrono::steady_clock::now();
};

// libpng's own file functions, timed, and keeping the system's reason when the file refuses bytes
// (libpng says only "Write Error"; a full disk should say so). No object with a destructor here:
// png_error jumps out.
void WriteBytes(png_structp png, png_bytep data, png_size_t length)
{
    auto* state = static_cast<PngState*>(png_get_io_ptr(png));
    const auto t0 = std::chrono::steady_clock::now();
    const std::size_t written = std::fwrite(data, 1, length, state->file);
    state->writeSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (written != length) {
        state->writeError = errno ? errno : EIO;
        png_error(png, "Write Error");
    }
}

void FlushBytes(png_structp png)
{
    auto* state = static_cast<PngState*>(png_get_io_ptr(png));
    const auto t0 = std::chrono::steady_clock::now();
    const int flushed = std::fflush(state->file);
    state->writeSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (flushed != 0) {
        state->writeError = errno ? errno : EIO;
        png_error(png, "Write Error");
    }
}

// The libpng calls live in these small functions: its errors jump back here, and no C++ object
// with a destructor sits in a frame that the jump skips (imaging/PngErrors.h).
bool StartPng(PngState& s, int width, int height, int channels)
{
    if (setjmp(png_jmpbuf(s.png)))
        return false;
    png_set_write_fn(s.png, &s, WriteBytes, FlushBytes);
    // The default limit of a million pixels across is for readers; enlarged panoramas pass it.
    png_set_user_limits(s.png, 0x7fffffff, 0x7fffffff);
    png_set_IHDR(s.png, s.info, png_uint_32(width), png_uint_32(height), 8,
                 channels == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // The output is a scratch file that the application reads once, right away, and deletes:
    // stored deflate blocks without row filters make writing and reading it cost little more
    // than copying the bytes, where compressing took a third of the reading and most of the
    // writing for a saving of disk space that nobody keeps.
    png_set_compression_level(s.png, 0);
    png_set_filter(s.png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_write_info(s.png, s.info);
    return true;
}

bool WriteRows(PngState& s, png_bytepp rows, png_uint_32 count)
{
    if (setjmp(png_jmpbuf(s.png)))
        return false;
    png_write_rows(s.png, rows, count);
    return true;
}

bool EndPng(PngState& s)
{
    if (setjmp(png_jmpbuf(s.png)))
        return false;
    png_write_end(s.png, s.info);
    return true;
}

// A new file that only this user can read, never one that exists: in a temporary folder that
// others share, a file or link put under the name beforehand is refused, not followed.
std::FILE* CreateNew(const std::filesystem::path& p)
{
    const int fd = imaging::CreateNewPrivateFile(p);
    if (fd < 0)
        return nullptr;
#ifdef _WIN32
    std::FILE* file = _fdopen(fd, "wb");
#else
    std::FILE* file = ::fdopen(fd, "wb");
#endif
    if (!file) {
        const int error = errno;
#ifdef _WIN32
        _close(fd);
#else
        ::close(fd);
#endif
        errno = error;
    }
    return file;
}

// How much a stream writes before it asks the system to start putting it on the disk.
constexpr std::size_t kWriteBackBytes = std::size_t(4) << 20;

// Starts the disk writing the file's bytes so far, without waiting for it, once a few megabytes
// have come since the last time. Where the system has no such call, the flush at the end does
// it all.
void StartWriteBack(PngState& s, std::size_t added)
{
    s.unsent += added;
    if (s.unsent < kWriteBackBytes)
        return;
    s.unsent = 0;
    const Stopwatch watch(s.writeSeconds);
    if (std::fflush(s.file) != 0)
        return; // the error stays on the stream, and the caller reports it
#ifdef __linux__
    ::sync_file_range(::fileno(s.file), 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
}

std::string Gigabytes(double bytes)
{
    char text[32];
    if (bytes >= 1e9)
        std::snprintf(text, sizeof text, "%.1f GB", bytes / 1e9);
    else
        std::snprintf(text, sizeof text, "%.1f MB", bytes / 1e6);
    return text;
}

} // namespace

struct PngStream::Impl {
    std::filesystem::path target;
    std::filesystem::path temp;
    std::FILE* file = nullptr;
    PngState state;
    int width = 0, height = 0, channels = 3;
    int rowsWritten = 0;
    bool done = false;
    std::vector<png_bytep> rowPointers;
    // The file's, until it is closed (in ~Impl's body at the latest).
    std::unique_ptr<char, void (*)(void*)> buffer{nullptr, FreeLarge};

    // Here rather than in ~PngStream, so that a constructor that throws leaves nothing behind.
    ~Impl()
    {
        if (state.png)
            png_destroy_write_struct(&state.png, state.info ? &state.info : nullptr);
        if (file)
            std::fclose(file);
        if (!done && !temp.empty()) {
            g_pending = false;
            std::error_code ec;
            std::filesystem::remove(temp, ec);
        }
    }

    void fail(const std::string& what)
    {
        throw WriteError(target.string() + ": " + what);
    }

    // After libpng gave up: the system's reason when the file refused bytes, else libpng's.
    void failWriting()
    {
        if (state.writeError)
            fail("cannot write: " + imaging::WriteFailureReason(state.writeError, target));
        fail(state.error.message);
    }
};

PngStream::PngStream(const std::filesystem::path& target, int width, int height, int channels)
    : impl_(std::make_unique<Impl>())
{
    Impl& m = *impl_;
    m.target = target;
    m.width = width;
    m.height = height;
    m.channels = channels;
    if (width <= 0 || height <= 0)
        m.fail("the picture is empty");
    if (std::filesystem::is_directory(target))
        m.fail("is a folder");
    const std::uint64_t needed = EstimatedFileSize(width, height, channels);
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    if (const auto free = imaging::FreeSpace(folder); free && *free < needed)
        m.fail("not enough disk space: the picture needs " + Gigabytes(double(needed)) + " and only " +
               Gigabytes(double(*free)) + " are free in \"" + imaging::PathText(folder) + "\"");
    const std::string stem = ".qorx-" + std::to_string(QORX_GETPID());
    for (int attempt = 0; attempt < 10 && !m.file; ++attempt) {
        // A name of this process id left by an earlier process that had the same id: the next.
        std::string suffix = stem;
        if (attempt > 0) {
            suffix += '-';
            suffix += std::to_string(attempt);
        }
        suffix += ".tmp";
        m.temp = target;
        m.temp += suffix;
        m.file = CreateNew(m.temp);
        if (!m.file && errno != EEXIST)
            break;
    }
    if (!m.file) {
        const int error = errno;
        m.temp.clear();
        m.fail(std::string("cannot create the file: ") + imaging::WriteFailureReason(error, target));
    }
    // Large writes: libpng hands over a few kilobytes at a time, and the default buffer of 4 KiB
    // made a system call of each. (Given no buffer of its own, the C library keeps to 4 KiB.)
    // From AllocateLarge, brought in at once: a vector's megabyte cost a fresh process a page
    // fault for each of its pages.
    constexpr std::size_t kBuffer = std::size_t(1) << 20;
    m.buffer.reset(static_cast<char*>(AllocateLarge(kBuffer)));
    if (m.buffer)
        std::setvbuf(m.file, m.buffer.get(), _IOFBF, kBuffer);
    m.state.file = m.file;
    if (m.temp.string().size() < sizeof g_pendingTemp) {
        std::snprintf(g_pendingTemp, sizeof g_pendingTemp, "%s", m.temp.string().c_str());
        g_pending = true;
    }
    m.state.png = imaging::CreatePngWriter(m.state.error);
    if (m.state.png)
        m.state.info = png_create_info_struct(m.state.png);
    if (!m.state.png || !m.state.info)
        m.fail("out of memory");
    if (!StartPng(m.state, width, height, channels))
        m.failWriting();
}

PngStream::~PngStream() = default;

std::uint64_t EstimatedFileSize(int width, int height, int channels)
{
    // Stored deflate blocks of up to 65535 bytes (5 bytes each) in IDAT chunks of 8 KiB (12 bytes
    // each), a filter byte a row, and room for the header and the end.
    const std::uint64_t raw = std::uint64_t(height) * (1 + std::uint64_t(width) * std::uint64_t(channels));
    return raw + raw / 65535 * 5 + raw / 8192 * 12 + 4096;
}

const std::filesystem::path& PngStream::temporaryPath() const { return impl_->temp; }

double PngStream::writeSeconds() const { return impl_->state.writeSeconds; }

void PngStream::write(const std::uint8_t* data, int rows)
{
    Impl& m = *impl_;
    if (rows <= 0)
        return;
    if (m.rowsWritten + rows > m.height)
        m.fail("more rows than the picture has");
    const std::size_t stride = std::size_t(m.width) * std::size_t(m.channels);
    // In pieces of a few megabytes, each sent on its way to the disk as soon as it is written:
    // the flush before the rename then waits for the last piece only, not for the whole file.
    const int piece = int(std::min<std::size_t>((kWriteBackBytes + stride - 1) / stride, std::size_t(rows)));
    m.rowPointers.resize(std::size_t(piece));
    for (int first = 0; first < rows; first += piece) {
        const int count = std::min(piece, rows - first);
        for (int r = 0; r < count; ++r)
            m.rowPointers[std::size_t(r)] = const_cast<png_bytep>(data + std::size_t(first + r) * stride);
        if (!WriteRows(m.state, m.rowPointers.data(), png_uint_32(count)))
            m.failWriting();
        if (std::ferror(m.file))
            m.fail("cannot write: " + imaging::WriteFailureReason(errno, m.target));
        m.rowsWritten += count;
        StartWriteBack(m.state, std::size_t(count) * stride);
    }
}

void PngStream::finish()
{
    Impl& m = *impl_;
    if (m.rowsWritten != m.height)
        m.fail("the picture is incomplete");
    if (!EndPng(m.state))
        m.failWriting();
    png_destroy_write_struct(&m.state.png, &m.state.info);
    // On the disk before it takes the target's name, so that a crash of the system never leaves
    // an empty or partial file under it.
    const Stopwatch watch(m.state.writeSeconds);
    int error = 0;
    if (std::fflush(m.file) != 0 || std::ferror(m.file) || imaging::SyncToDisk(m.file) != 0)
        error = errno ? errno : EIO;
    if (std::fclose(m.file) != 0 && !error)
        error = errno ? errno : EIO;
    m.file = nullptr;
    if (error)
        m.fail("cannot write: " + imaging::WriteFailureReason(error, m.target));
    std::error_code ec;
    std::filesystem::rename(m.temp, m.target, ec);
    if (ec)
        m.fail("cannot move the finished file into place: " + ec.message());
    m.done = true;
    g_pending = false;
}

namespace {

extern "C" void OnStopSignal(int sig)
{
    if (g_pending) {
#ifdef _WIN32
        std::remove(g_pendingTemp);
#else
        unlink(g_pendingTemp);
#endif
    }
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

} // namespace

void RemoveTemporaryOnSignal()
{
    std::signal(SIGINT, OnStopSignal);
    std::signal(SIGTERM, OnStopSignal);
}

} // namespace qorx
