#include "Folders.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace platform {

namespace {

#ifdef _WIN32
std::wstring EnvironmentValue(const wchar_t* name)
{
    const wchar_t* value = _wgetenv(name);
    return value ? std::wstring(value) : std::wstring();
}
#else
std::string EnvironmentValue(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

bool IsFolder(const fs::path& path)
{
    struct stat info {};
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Made with mode 0700 when missing; anything already there is left for the checks that follow.
void MakeFolder(const fs::path& folder)
{
    ::mkdir(folder.c_str(), 0700);
}

// A private folder of ours: only we may enter it. One of ours that others may read but not
// write is closed, as nobody else can have put anything in it.
bool ClaimPrivateFolder(const fs::path& folder)
{
    MakeFolder(folder);
    if (!FolderOnlyOwnerCanChange(folder))
        return false;
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0)
        return false;
    return (info.st_mode & 0077) == 0 || ::chmod(folder.c_str(), 0700) == 0;
}

// Where private folders are made: TMPDIR when it names a folder, and /tmp.
std::vector<fs::path> SystemTemporaryFolders()
{
    std::vector<fs::path> bases;
    const fs::path tmpdir = EnvironmentValue("TMPDIR");
    if (tmpdir.is_absolute() && IsFolder(tmpdir))
        bases.push_back(tmpdir);
    if (std::find(bases.begin(), bases.end(), fs::path("/tmp")) == bases.end())
        bases.push_back("/tmp");
    return bases;
}

std::string SystemReason()
{
    return std::generic_category().message(errno);
}

// The path with every link in it resolved; empty when it does not lead to anything.
fs::path Resolved(const fs::path& path)
{
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real)
        return {};
    fs::path resolved(real);
    std::free(real);
    return resolved;
}

// The folder by its resolved path when that is a folder only this user can change; empty
// otherwise. The checks look at the resolved path, and it is the path to use from then on.
fs::path CheckedPrivate(const fs::path& folder)
{
    const fs::path resolved = Resolved(folder);
    return !resolved.empty() && FolderOnlyOwnerCanChange(resolved) ? resolved : fs::path();
}
#endif

} // namespace

fs::path ExeFolder()
{
#ifdef _WIN32
    std::wstring buffer(32768, L'\0');
    DWORD length = GetModuleFileNameW(nullptr, buffer.data(), DWORD(buffer.size()));
    buffer.resize(length);
    return fs::path(buffer).parent_path();
#else
    std::error_code error;
    fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (error)
        return fs::current_path();
    return self.parent_path();
#endif
}

bool FolderOnlyOwnerCanChange(const fs::path& folder)
{
#ifdef _WIN32
    (void)folder;
    return true;
#else
    const uid_t me = ::geteuid();
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != me ||
        (info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return false;
    // Whoever may write a folder above it can rename it away and put another in its place,
    // unless the sticky bit keeps them to their own entries; the owner of a folder above it can
    // always do so.
    char* real = ::realpath(folder.c_str(), nullptr);
    if (!real)
        return false;
    fs::path above = fs::path(real).parent_path();
    std::free(real);
    for (;;) {
        if (::lstat(above.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
            return false;
        if (info.st_uid != 0 && info.st_uid != me)
            return false;
        if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (info.st_mode & S_ISVTX) == 0)
            return false;
        if (above == above.parent_path())
            return true;
        above = above.parent_path();
    }
#endif
}

fs::path PrivateTempFolder()
{
#ifdef _WIN32
    return TempFolder();
#else
    // The usual name is predictable, so another user may have taken it first: then a name of
    // ours picked at an earlier start, else a new one nobody can guess. None of this needs a word
    // to the user.
    const std::string stem = "vantrel-" + std::to_string(::geteuid());
    // The name picked when the usual one was taken, so that the folder is not looked for again
    // every time a scratch name is made.
    static std::mutex lock;
    static fs::path picked;
    const std::lock_guard guard(lock);
    std::string lastError;
    for (const fs::path& base : SystemTemporaryFolders()) {
        if (ClaimPrivateFolder(base / stem))
            return base / stem;
        if (!picked.empty() && picked.parent_path() == base && ClaimPrivateFolder(picked))
            return picked;

        std::vector<fs::path> earlier;
        std::error_code error;
        for (fs::directory_iterator entry(base, error), end; !error && entry != end; entry.increment(error)) {
            const std::string name = entry->path().filename().string();
            if (name.size() == stem.size() + 7 && name.compare(0, stem.size() + 1, stem + "-") == 0)
                earlier.push_back(entry->path());
        }
        std::sort(earlier.begin(), earlier.end());
        for (const fs::path& folder : earlier)
            if (ClaimPrivateFolder(folder))
                return picked = folder;

        std::string pattern = (base / (stem + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) && ClaimPrivateFolder(pattern))
            return picked = fs::path(pattern);
        lastError = base.string() + ": " + SystemReason();
    }
    throw std::runtime_error("Cannot create a private temporary folder in " + lastError);
#endif
}

fs::path TempFolder()
{
#ifdef _WIN32
    std::wstring value = EnvironmentValue(L"TEMP");
    if (value.empty())
        value = EnvironmentValue(L"TMP");
    return fs::path(value);
#else
    for (const char* name : {"TEMP", "TMP"}) {
        const std::string value = EnvironmentValue(name);
        if (IsFolder(value))
            return fs::path(value);
    }
    return PrivateTempFolder();
#endif
}

fs::path WorkFolder()
{
#ifdef _WIN32
    const fs::path folder = TempFolder() / "QORX";
    std::error_code ignored;
    fs::create_directory(folder, ignored);
    return folder;
#else
    // In a shared temporary folder someone else may have made QORX first, with an engine of
    // their own in it: such a folder is never used. TEMP itself may lead through a link that
    // someone else can turn, so the folder is made, checked and used by its resolved path.
    const fs::path temp = Resolved(TempFolder());
    if (!temp.empty()) {
        MakeFolder(temp / "QORX");
        if (const fs::path folder = CheckedPrivate(temp / "QORX"); !folder.empty() && folder == temp / "QORX")
            return folder;
    }
    const fs::path privateTemp = Resolved(PrivateTempFolder());
    if (!privateTemp.empty() && privateTemp != temp) {
        MakeFolder(privateTemp / "QORX");
        if (const fs::path own = CheckedPrivate(privateTemp / "QORX"); !own.empty() && own == privateTemp / "QORX")
            return own;
    }
    throw std::runtime_error("Cannot create a private folder for the engine: " + (privateTemp / "QORX").string());
#endif
}

fs::path ScratchFolder()
{
#ifdef _WIN32
    return TempFolder();
#else
    if (const fs::path temp = CheckedPrivate(TempFolder()); !temp.empty())
        return temp;
    const fs::path privateTemp = PrivateTempFolder();
    if (const fs::path own = CheckedPrivate(privateTemp); !own.empty())
        return own;
    throw std::runtime_error("Cannot create a private temporary folder: " + privateTemp.string());
#endif
}

fs::path ModelsFolder()
{
    return WorkFolder() / "models";
}

} // namespace platform
