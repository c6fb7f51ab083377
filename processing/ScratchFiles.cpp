/*
 * Names, writes, reads and clears the temporary pictures of a run. ScratchName puts this process's
 * id into each name, and RemoveStaleScratchFiles takes it out again by pattern to ask whether the
 * owner still runs, so the name format and the patterns must change together. Within a run, a
 * ScratchFiles object deletes the paths registered with it; the sweep is for what a process that
 * died left behind.
 */
#include "ScratchFiles.h"

#include <QRegularExpression>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "imaging/FileAccess.h"
#include "imaging/ImageCodecs.h"
#include "platform/Folders.h"
#include "FilePaths.h"

#ifdef _WIN32
#include <process.h>
#include <windows.h>
#else
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace processing {

namespace fs = std::filesystem;

namespace {

// Handing out a reference to one static lets ScratchName and SetScratchTickSource share the value
// without a global; nullptr stands for random digits.
TickSource& PinnedTickSource()
{
    static TickSource source = nullptr;
    return source;
}

unsigned long long ProcessId()
{
#ifdef _WIN32
    return static_cast<unsigned long long>(_getpid());
#else
    return static_cast<unsigned long long>(::getpid());
#endif
}

std::uint64_t RandomDigits()
{
    // std::random_device reads the system's random source (getrandom, /dev/urandom or the
    // processor's generator), which nobody can predict from the outside.
    static std::random_device device;
    // Each draw gives 32 bits. The first is widened before the shift, since shifting a 32-bit
    // value by 32 is undefined.
    return std::uint64_t(device()) << 32 | device();
}

// True while a process of that id exists; an id that cannot be asked about counts as running.
bool ProcessRunning(unsigned long long id)
{
#ifdef _WIN32
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(id));
    // Being refused access proves that the process exists; other errors count as no such process.
    if (!process)
        return GetLastError() == ERROR_ACCESS_DENIED;
    DWORD code = 0;
    // A process that has ended can still be opened while someone holds a handle to it, so opening
    // it is not proof enough and the exit code decides.
    const bool running = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
    CloseHandle(process);
    return running;
#else
    // To kill, 0 means the caller's own process group, and a larger id would turn negative as a
    // pid_t and name a group too. Neither can be asked about as a single process.
    if (id == 0 || id > 0x7FFFFFFFull)
        return true;
    // Signal 0 sends nothing and only checks. EPERM means that the process exists under another
    // user, so ESRCH alone counts as gone.
    return ::kill(pid_t(id), 0) == 0 || errno != ESRCH;
#endif
}

// A plain file of this user's, and when it was last written.
bool OwnPlainFile(const fs::path& file, std::chrono::system_clock::time_point& modified)
{
#ifdef _WIN32
    std::error_code error;
    if (!fs::is_regular_file(fs::symlink_status(file, error)))
        return false;
    const auto written = fs::last_write_time(file, error);
    if (error)
        return false;
    modified = std::chrono::clock_cast<std::chrono::system_clock>(written);
    return true;
#else
    struct stat info {};
    if (::lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid())
        return false;
    modified = std::chrono::system_clock::from_time_t(info.st_mtime);
    return true;
#endif
}

} // namespace

std::uint32_t ScratchNumber(std::uint32_t tick)
{
    std::mt19937 generator(tick);
    const std::uint64_t u = generator();
    // The product needs 64 bits. u = 0 gives 111111, u = 2^31 gives 111111 + 444444 = 555555, and
    // the largest u gives 999998, so the result has six digits throughout.
    return std::uint32_t(111111 + (u * 888888 >> 32));
}

QString ScratchName()
{
    const TickSource pinned = PinnedTickSource();
    // Pinned digits go through the same format, padded with zeros: 111111 becomes
    // 000000000001b207.
    const std::uint64_t digits = pinned ? ScratchNumber(pinned()) : RandomDigits();
    char name[64];
    // The longest name takes 7 + 20 + 1 + 16 characters and the terminator, 45 bytes of the 64.
    std::snprintf(name, sizeof name, "sysimg.%llu-%016" PRIx64, ProcessId(), digits);
    return ToText(platform::ScratchFolder() / name);
}

TickSource SetScratchTickSource(TickSource source)
{
    const TickSource previous = PinnedTickSource();
    PinnedTickSource() = source;
    return previous;
}

void WriteScratchPicture(const imaging::ImageBuffer& image, const QString& path)
{
    imaging::SaveImageAsNewFile(image, ToFilePath(path));
}

imaging::ImageBuffer LoadScratchPicture(const QString& path)
{
    const fs::path file = ToFilePath(path);
#ifdef _WIN32
    return imaging::LoadImage(file);
#else
    std::string name = "\"";
    name += imaging::PathText(file);
    name += '"';
    // O_NOFOLLOW makes a link in the last part of the path fail with ELOOP, and O_NONBLOCK lets a
    // pipe without a writer open at once, to be turned down by the file type check below.
    const int descriptor = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        // Kept at once, because building the message may change errno.
        const int error = errno;
        throw imaging::ImageError("Cannot read the scratch file " + name + ": " +
                                  (error == ELOOP ? std::string("it is a link") : std::generic_category().message(error)));
    }
    struct Closer {
        int descriptor;
        ~Closer() { ::close(descriptor); }
    } closer{descriptor};
    struct stat info {};
    // The checks ask the open descriptor and not the path, so the file checked is the one read
    // even if the name is replaced meanwhile.
    if (::fstat(descriptor, &info) != 0)
        throw imaging::ImageError("Cannot read the scratch file " + name + ": " + std::generic_category().message(errno));
    if (!S_ISREG(info.st_mode))
        throw imaging::ImageError("Cannot read the scratch file " + name + ": it is not a plain file");
    if (info.st_uid != ::geteuid())
        throw imaging::ImageError("Cannot read the scratch file " + name + ": it belongs to another user");
    std::vector<std::uint8_t> bytes(std::size_t(info.st_size));
    std::size_t got = 0;
    // read may return less than asked for, so it is repeated until the size fstat gave is reached.
    // A file that shrank meanwhile ends the loop early, and the buffer is then cut to what came.
    while (got < bytes.size()) {
        const ssize_t count = ::read(descriptor, bytes.data() + got, bytes.size() - got);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            throw imaging::ImageError("Cannot read the scratch file " + name + ": " + std::generic_category().message(errno));
        if (count == 0)
            break;
        got += std::size_t(count);
    }
    bytes.resize(got);
    return imaging::DecodeImage(bytes.data(), bytes.size(), imaging::PathText(file));
#endif
}

int RemoveStaleScratchFiles()
{
    const fs::path scratch = platform::ScratchFolder();
    int removed = RemoveStaleScratchFiles(scratch);
    std::error_code error;
    const fs::path temp = platform::TempFolder();
    // equivalent compares the folders themselves, so two spellings of one folder are not swept
    // twice. It sets error, which is why error is tested after it; when the comparison fails, the
    // temporary folder is left alone.
    if (!temp.empty() && !fs::equivalent(temp, scratch, error) && !error)
        removed += RemoveStaleScratchFiles(temp);
    return removed;
}

int RemoveStaleScratchFiles(const fs::path& folder)
{
    // Ten digits hold any 32-bit process id and cannot overflow the 64-bit number they are read
    // into.
    static const QRegularExpression scratch(QStringLiteral("^sysimg\\.([0-9]{1,10})-[0-9a-f]{16}\\.(png|ngg)$"));
    static const QRegularExpression unfinished(
        QStringLiteral("^sysimg\\.[^/\\\\]+\\.png\\.qorx-([0-9]{1,10})(-[0-9]{1,4})?\\.tmp$"));
    // These names carry no process id, so age is the one sign that their run is over.
    static const QRegularExpression earlier(QStringLiteral("^sysimg\\.[1-9][0-9]{5}\\.(png|ngg)$"));
    const auto now = std::chrono::system_clock::now();
    const auto dayAgo = now - std::chrono::hours(24);
    const unsigned long long self = ProcessId();

    int removed = 0;
    std::error_code error;
    // With the error_code forms, a folder that is absent or unreadable ends the loop instead of
    // throwing.
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        const QString name = ToText(entry->path().filename());
        if (!name.startsWith(QStringLiteral("sysimg.")))
            continue;
        bool stale = false;
        if (const auto match = scratch.match(name); match.hasMatch()) {
            const unsigned long long owner = match.captured(1).toULongLong();
            // An id that a newer process has taken over counts as running, so the file stays
            // rather than being taken from a live run.
            stale = owner != self && !ProcessRunning(owner);
        } else if (const auto match = unfinished.match(name); match.hasMatch()) {
            stale = !ProcessRunning(match.captured(1).toULongLong());
        } else if (earlier.match(name).hasMatch()) {
            std::chrono::system_clock::time_point modified;
            stale = OwnPlainFile(entry->path(), modified) && modified < dayAgo;
        }
        std::chrono::system_clock::time_point modified;
        // For names with a process id this is the first look at the file itself; a matching name
        // alone does not allow removal.
        if (!stale || !OwnPlainFile(entry->path(), modified))
            continue;
        std::error_code ignored;
        if (fs::remove(entry->path(), ignored))
            ++removed;
    }
    return removed;
}

ScratchFiles::~ScratchFiles()
{
    for (const QString& file : files_)
        Delete(file);
}

// Registering touches no file, so a path can be added before anything is written to it, and a
// half-written file is then deleted as well.
QString ScratchFiles::Add(const QString& path)
{
    files_.append(path);
    return path;
}

void ScratchFiles::Delete(const QString& path)
{
    std::error_code ignored;
    std::filesystem::remove(ToFilePath(path), ignored);
}

} // namespace processing
