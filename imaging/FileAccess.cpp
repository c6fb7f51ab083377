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
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return nullptr;
    std::FILE* stream = ::fdopen(fd, "wb");
    if (!stream)
        ::close(fd);
    return stream;
#endif
}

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
    if (std::filesystem::is_directory(file, ec))
        Fail(file, "Cannot open the picture", ErrorText(EISDIR));
    std::FILE* stream = OpenFile(file, false);
    if (!stream)
        Fail(file, "Cannot open the picture", ErrorText(errno));
    std::vector<std::uint8_t> bytes;
    const std::uintmax_t expected = std::filesystem::file_size(file, ec);
    if (!ec && expected < (std::uintmax_t(1) << 40))
        ReserveLarge(bytes, std::size_t(expected) + 1);
    // Read until the end, whatever the size said: the file may be growing or special.
    std::size_t filled = 0;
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
    const int error = errno;
    std::fclose(stream);
    if (failed)
        Fail(file, "Cannot read the picture", ErrorText(error));
    return bytes;
}

void WriteFileReplacing(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes)
{
    if (file.empty())
        throw ImageError("Cannot write the picture \"\": no file name given");
    std::filesystem::path temporary;
    std::FILE* stream = nullptr;
    for (unsigned attempt = 0; attempt < 16 && !stream; ++attempt) {
        temporary = TemporaryNameBeside(file, attempt);
        stream = OpenFile(temporary, true);
        if (!stream && errno != EEXIST)
            break;
    }
    if (!stream)
        Fail(file, "Cannot write the picture", ErrorText(errno));

    std::string reason;
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), stream) != bytes.size())
        reason = ErrorText(errno);
    if (std::fflush(stream) != 0 && reason.empty())
        reason = ErrorText(errno);
    if (std::fclose(stream) != 0 && reason.empty())
        reason = ErrorText(errno);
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

} // namespace imaging
