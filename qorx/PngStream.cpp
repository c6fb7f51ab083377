#include "PngStream.h"

#include <png.h>

#include <atomic>
#include <chrono>
#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <process.h>
#define QORX_GETPID _getpid
#else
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
    char message[256] = {0};
};

class Stopwatch {
public:
    explicit Stopwatch(double& total) : total_(total) {}
    ~Stopwatch() { total_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0_).count(); }

private:
    double& total_;
    std::chrono::steady_clock::time_point t0_ = std::chrono::steady_clock::now();
};

// libpng's own file functions, timed. No object with a destructor here: png_error jumps out.
void WriteBytes(png_structp png, png_bytep data, png_size_t length)
{
    auto* state = static_cast<PngState*>(png_get_io_ptr(png));
    const auto t0 = std::chrono::steady_clock::now();
    const std::size_t written = std::fwrite(data, 1, length, state->file);
    state->writeSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (written != length)
        png_error(png, "Write Error");
}

void FlushBytes(png_structp png)
{
    auto* state = static_cast<PngState*>(png_get_io_ptr(png));
    const auto t0 = std::chrono::steady_clock::now();
    std::fflush(state->file);
    state->writeSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void OnPngError(png_structp png, png_const_charp msg)
{
    auto* state = static_cast<PngState*>(png_get_error_ptr(png));
    std::snprintf(state->message, sizeof state->message, "%s", msg);
    png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

// The libpng calls live in these small functions: its errors jump back here, and no C++ object
// with a destructor sits in a frame that the jump skips.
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

std::FILE* OpenForWriting(const std::filesystem::path& p)
{
#ifdef _WIN32
    return _wfopen(p.c_str(), L"wb");
#else
    return std::fopen(p.c_str(), "wb");
#endif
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

    void fail(const std::string& what)
    {
        throw WriteError(target.string() + ": " + what);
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
    m.temp = target;
    m.temp += ".qorx-" + std::to_string(QORX_GETPID()) + ".tmp";
    m.file = OpenForWriting(m.temp);
    if (!m.file)
        m.fail(std::string("cannot create the file: ") + std::strerror(errno));
    if (m.temp.string().size() < sizeof g_pendingTemp) {
        std::snprintf(g_pendingTemp, sizeof g_pendingTemp, "%s", m.temp.string().c_str());
        g_pending = true;
    }
    m.state.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &m.state, OnPngError, OnPngWarning);
    if (m.state.png)
        m.state.info = png_create_info_struct(m.state.png);
    if (!m.state.png || !m.state.info)
        m.fail("out of memory");
    m.state.file = m.file;
    if (!StartPng(m.state, width, height, channels))
        m.fail(m.state.message);
}

PngStream::~PngStream()
{
    Impl& m = *impl_;
    if (m.state.png)
        png_destroy_write_struct(&m.state.png, m.state.info ? &m.state.info : nullptr);
    if (m.file)
        std::fclose(m.file);
    if (!m.done) {
        g_pending = false;
        std::error_code ec;
        std::filesystem::remove(m.temp, ec);
    }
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
    m.rowPointers.resize(std::size_t(rows));
    const std::size_t stride = std::size_t(m.width) * std::size_t(m.channels);
    for (int r = 0; r < rows; ++r)
        m.rowPointers[std::size_t(r)] = const_cast<png_bytep>(data + std::size_t(r) * stride);
    if (!WriteRows(m.state, m.rowPointers.data(), png_uint_32(rows)))
        m.fail(m.state.message);
    if (std::ferror(m.file))
        m.fail(std::string("cannot write: ") + std::strerror(errno));
    m.rowsWritten += rows;
}

void PngStream::finish()
{
    Impl& m = *impl_;
    if (m.rowsWritten != m.height)
        m.fail("the picture is incomplete");
    if (!EndPng(m.state))
        m.fail(m.state.message);
    png_destroy_write_struct(&m.state.png, &m.state.info);
    const Stopwatch watch(m.state.writeSeconds);
    const bool writeFailed = std::fflush(m.file) != 0 || std::ferror(m.file);
    const int closeResult = std::fclose(m.file);
    m.file = nullptr;
    if (writeFailed || closeResult != 0)
        m.fail(std::string("cannot write: ") + std::strerror(errno));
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
