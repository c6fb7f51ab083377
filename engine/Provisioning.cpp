#include "Provisioning.h"

#include "engine/packer/Unpacker.h"
#include "platform/Folders.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <fstream>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace engine {

namespace fs = std::filesystem;

namespace {

bool IsEngine(std::string_view name)
{
    return name == platform::kEngineFileName;
}

std::string Quoted(const fs::path& path)
{
    return "\"" + path.string() + "\"";
}

std::string WriteFailure(const fs::path& file, int error)
{
    if (error == ENOSPC)
        return "Cannot write the file " + Quoted(file) + ": the disk is full (no space left in " +
               Quoted(file.parent_path()) + ")";
    return "Cannot write the file " + Quoted(file) + ": " + std::generic_category().message(error ? error : EIO);
}

// Takes an entry's bytes as TUnpacker writes them and compares them with a file, as far as they go.
class ComparingSink : public std::streambuf {
public:
    explicit ComparingSink(const fs::path& file) : file_(file, std::ios::binary) { same_ = bool(file_); }

    // True when the file held exactly the bytes written, and nothing after them.
    bool Same() { return same_ && file_.peek() == std::char_traits<char>::eof(); }

protected:
    std::streamsize xsputn(const char* bytes, std::streamsize count) override
    {
        if (same_) {
            held_.resize(std::size_t(count));
            file_.read(held_.data(), count);
            same_ = file_.gcount() == count && std::memcmp(held_.data(), bytes, std::size_t(count)) == 0;
        }
        return count;
    }
    int_type overflow(int_type c) override
    {
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            const char byte = traits_type::to_char_type(c);
            xsputn(&byte, 1);
        }
        return traits_type::not_eof(c);
    }

private:
    std::ifstream file_;
    std::vector<char> held_;
    bool same_ = false;
};

// A new file written through one descriptor, so that its bytes can be flushed to the disk before
// it takes its name.
class NewFileSink : public std::streambuf {
public:
    NewFileSink(const fs::path& file, bool runnable) : file_(file)
    {
#ifdef _WIN32
        (void)runnable;
        descriptor_ = ::_wopen(file.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
        descriptor_ = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, runnable ? 0700 : 0600);
#endif
        if (descriptor_ < 0)
            throw std::runtime_error("Cannot create the file " + Quoted(file) + ": " +
                                     std::generic_category().message(errno));
    }
    ~NewFileSink() override { Close(); }
    NewFileSink(const NewFileSink&) = delete;
    NewFileSink& operator=(const NewFileSink&) = delete;

    // Flushes the bytes to the disk and closes the file; throws naming the file and the reason.
    void Finish()
    {
#ifdef _WIN32
        if (!error_ && ::_commit(descriptor_) != 0)
            error_ = errno;
#else
        if (!error_ && ::fsync(descriptor_) != 0)
            error_ = errno;
#endif
        if (Close() != 0 && !error_)
            error_ = errno;
        if (error_)
            throw std::runtime_error(WriteFailure(file_, error_));
    }

    // The system's reason for a write that failed, 0 when none did.
    int Error() const { return error_; }

protected:
    std::streamsize xsputn(const char* bytes, std::streamsize count) override
    {
        std::streamsize written = 0;
        while (!error_ && written < count) {
#ifdef _WIN32
            const int got = ::_write(descriptor_, bytes + written, unsigned(std::min<std::streamsize>(count - written, 1 << 30)));
#else
            const ssize_t got = ::write(descriptor_, bytes + written, std::size_t(count - written));
            if (got < 0 && errno == EINTR)
                continue;
#endif
            if (got <= 0)
                error_ = got < 0 ? errno : ENOSPC;
            else
                written += got;
        }
        return written;
    }
    int_type overflow(int_type c) override
    {
        if (traits_type::eq_int_type(c, traits_type::eof()))
            return traits_type::not_eof(c);
        const char byte = traits_type::to_char_type(c);
        return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
    }

private:
    int Close()
    {
        if (descriptor_ < 0)
            return 0;
#ifdef _WIN32
        const int result = ::_close(descriptor_);
#else
        const int result = ::close(descriptor_);
#endif
        descriptor_ = -1;
        return result;
    }

    fs::path file_;
    int descriptor_ = -1;
    int error_ = 0;
};

// The file is a plain file of ours that nobody else may change (and that can run, for the engine),
// of the entry's size and with its bytes.
bool MatchesEntry(packer::TUnpacker& archive, std::int32_t index, const fs::path& target, bool engine)
{
    std::string storedName;
    std::int32_t size = 0;
    archive.GetEntryInfo(index, storedName, size);
#ifdef _WIN32
    (void)engine;
    std::error_code error;
    if (!fs::is_regular_file(fs::symlink_status(target, error)) || fs::file_size(target, error) != std::uint32_t(size))
        return false;
#else
    struct stat info {};
    if (::lstat(target.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
        (info.st_mode & (S_IWGRP | S_IWOTH)) != 0 || (engine && (info.st_mode & S_IXUSR) == 0) ||
        std::uint64_t(info.st_size) != std::uint32_t(size))
        return false;
#endif
    ComparingSink comparison(target);
    std::ostream stream(&comparison);
    archive.ExtractEntry(index, stream);
    return comparison.Same();
}

// Syncs a folder, so that a rename in it outlives a crash of the system.
void SyncFolder(const fs::path& folder)
{
#ifndef _WIN32
    const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor >= 0) {
        ::fsync(descriptor);
        ::close(descriptor);
    }
#else
    (void)folder;
#endif
}

void Unpack(packer::TUnpacker& archive, std::int32_t index, const fs::path& target, bool engine)
{
    fs::path partial = target;
    partial += ".partial";
    std::error_code ignored;
    // Left by a start that was interrupted while it wrote.
    fs::remove(partial, ignored);
    try {
        {
            NewFileSink sink(partial, engine);
            std::ostream stream(&sink);
            try {
                archive.ExtractEntry(index, stream);
            } catch (const std::runtime_error&) {
                if (sink.Error())
                    throw std::runtime_error(WriteFailure(target, sink.Error()));
                throw;
            }
            sink.Finish();
        }
#ifndef _WIN32
        // A mode set at creation passes through the umask; the engine must run.
        if (engine && ::chmod(partial.c_str(), 0700) != 0)
            throw std::runtime_error("Cannot make the engine " + Quoted(target) + " executable: " +
                                     std::generic_category().message(errno));
#endif
        // Whatever stands in the file's place (a folder, a link, a damaged copy) goes.
        if (!fs::is_regular_file(fs::symlink_status(target, ignored)))
            fs::remove_all(target, ignored);
        std::error_code error;
        fs::rename(partial, target, error);
        if (error)
            throw std::runtime_error("Cannot put the file " + Quoted(target) + " in place: " + error.message());
        SyncFolder(target.parent_path());
    } catch (...) {
        fs::remove(partial, ignored);
        throw;
    }
}

// The models folder must be a folder of its own, not a link to somewhere else.
void MakeModelsFolder(const fs::path& folder)
{
    std::error_code error;
    const fs::file_status status = fs::symlink_status(folder, error);
    if (fs::exists(status) && !fs::is_directory(status))
        fs::remove(folder, error);
#ifdef _WIN32
    fs::create_directory(folder, error);
#else
    // A folder that could not be made shows up below as a failure to create a file in it.
    ::mkdir(folder.c_str(), 0700);
#endif
}

// One process's turn at unpacking: the system's lock on the lock file, held while the object lives
// and let go by the system when the process ends, however it ends. What the file holds does not
// count; the holder writes its process id and computer into it for the message of whoever waits.
class UnpackingTurn {
public:
    UnpackingTurn(const fs::path& lockFile, std::chrono::milliseconds longestWait) : lockFile_(lockFile)
    {
        Open();
        const auto deadline = std::chrono::steady_clock::now() + longestWait;
        for (;;) {
            const Attempt attempt = TryLock();
            if (attempt == Attempt::Taken) {
                SayWhoHoldsIt();
                return;
            }
            // A file system without locks: unpacking goes on as it would without the turn.
            if (attempt == Attempt::Unsupported)
                return;
            if (std::chrono::steady_clock::now() >= deadline)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        const std::string holder = Holder();
        const long long seconds = std::chrono::duration_cast<std::chrono::seconds>(longestWait).count();
        throw std::runtime_error("Another start of Vantrel" + (holder.empty() ? std::string() : " (" + holder + ")") +
                                 " has been unpacking the engine for more than " + std::to_string(seconds) +
                                 " seconds. If no other Vantrel is running, remove the file " + Quoted(lockFile_) +
                                 " and start again.");
    }
    ~UnpackingTurn() { Close(); }
    UnpackingTurn(const UnpackingTurn&) = delete;
    UnpackingTurn& operator=(const UnpackingTurn&) = delete;

private:
    enum class Attempt { Taken, Held, Unsupported };

    [[noreturn]] void InTheWay(const std::string& what) const
    {
        throw std::runtime_error("The engine's unpacking lock " + Quoted(lockFile_) + " is " + what +
                                 ", not a lock file: remove it and start again.");
    }

#ifdef _WIN32
    void Open()
    {
        const DWORD attributes = GetFileAttributesW(lockFile_.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
            InTheWay("a folder");
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
            InTheWay("a link");
        file_ = CreateFileW(lockFile_.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file_ == INVALID_HANDLE_VALUE)
            throw std::runtime_error("Cannot open the engine's unpacking lock " + Quoted(lockFile_) +
                                     ": system error " + std::to_string(GetLastError()));
    }
    Attempt TryLock()
    {
        OVERLAPPED place {};
        if (LockFileEx(file_, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &place))
            return Attempt::Taken;
        return GetLastError() == ERROR_LOCK_VIOLATION ? Attempt::Held : Attempt::Unsupported;
    }
    void SayWhoHoldsIt() {}
    std::string Holder() const { return {}; }
    void Close()
    {
        if (file_ != INVALID_HANDLE_VALUE)
            CloseHandle(file_);
    }
    HANDLE file_ = INVALID_HANDLE_VALUE;
#else
    void Open()
    {
        // Never through a link, and never waiting on a pipe.
        descriptor_ = ::open(lockFile_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        if (descriptor_ < 0) {
            if (errno == ELOOP)
                InTheWay("a link");
            if (errno == EISDIR)
                InTheWay("a folder");
            throw std::runtime_error("Cannot open the engine's unpacking lock " + Quoted(lockFile_) + ": " +
                                     std::generic_category().message(errno));
        }
        struct stat info {};
        if (::fstat(descriptor_, &info) != 0 || !S_ISREG(info.st_mode))
            InTheWay("not a plain file");
    }
    Attempt TryLock()
    {
        if (::flock(descriptor_, LOCK_EX | LOCK_NB) == 0)
            return Attempt::Taken;
        return errno == EWOULDBLOCK || errno == EINTR ? Attempt::Held : Attempt::Unsupported;
    }
    void SayWhoHoldsIt()
    {
        char host[256] = {};
        ::gethostname(host, sizeof host - 1);
        const std::string text = "process " + std::to_string(::getpid()) + " on " + host + "\n";
        if (::ftruncate(descriptor_, 0) == 0) {
            [[maybe_unused]] const ssize_t written = ::pwrite(descriptor_, text.data(), text.size(), 0);
        }
    }
    std::string Holder() const
    {
        char text[300] = {};
        const ssize_t count = ::pread(descriptor_, text, sizeof text - 1, 0);
        std::string holder(text, std::size_t(std::max<ssize_t>(count, 0)));
        holder = holder.substr(0, holder.find('\n'));
        const bool readable = !holder.empty() && std::all_of(holder.begin(), holder.end(), [](unsigned char c) {
            return c >= 0x20 && c < 0x7F;
        });
        return readable ? holder : std::string();
    }
    void Close()
    {
        if (descriptor_ >= 0)
            ::close(descriptor_);
    }
    int descriptor_ = -1;
#endif
    fs::path lockFile_;
};

} // namespace

void ProvisionEngineFilesInTurn()
{
    ProvisionEngineFilesInTurnFrom(platform::ExeFolder() / "Data.spa");
}

void ProvisionEngineFilesInTurnFrom(const fs::path& archivePath, std::chrono::milliseconds longestWait)
{
    // The lock lies in the working folder, which is this user's own.
    const UnpackingTurn turn(platform::WorkFolder() / "unpacking.lock", longestWait);
    ProvisionEngineFilesFrom(archivePath);
}

void ProvisionEngineFiles()
{
    ProvisionEngineFilesFrom(platform::ExeFolder() / "Data.spa");
}

void ProvisionEngineFilesFrom(const fs::path& archivePath)
{
    const fs::path workFolder = platform::WorkFolder();
    const fs::path modelsFolder = workFolder / "models";
    MakeModelsFolder(modelsFolder);

    std::optional<packer::TUnpacker> archive;
    try {
        archive.emplace(archivePath);
    } catch (const packer::CorruptedArchive&) {
        throw std::runtime_error("Corrupted file: the engine archive " + Quoted(archivePath) +
                                 " is damaged; install Vantrel again");
    }
    for (const std::string& name : RequiredEngineFiles()) {
        const std::int32_t index = archive->IndexOf(name);
        if (index < 0)
            throw std::runtime_error("The archive " + Quoted(archivePath) + " does not hold the file \"" +
                                     std::string(name) + "\"");
        const fs::path target = (IsEngine(name) ? workFolder : modelsFolder) / name;
        if (!MatchesEntry(*archive, index, target, IsEngine(name)))
            Unpack(*archive, index, target, IsEngine(name));
    }
}

} // namespace engine
