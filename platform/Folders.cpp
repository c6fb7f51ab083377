#include "Folders.h"

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>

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

// A predictable folder in a shared /tmp could be planted by another local user, who could then
// feed us files or swap the engine we run. So the fallback folder must be ours and private.
fs::path PrivateTempFolder()
{
    fs::path base = fs::temp_directory_path();
    fs::path folder = base / ("vantrel-" + std::to_string(::getuid()));
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        throw std::runtime_error("Cannot create the temporary folder " + folder.string() + ": " +
                                 std::generic_category().message(errno));
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0)
        throw std::runtime_error("Cannot examine the temporary folder " + folder.string() + ": " +
                                 std::generic_category().message(errno));
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
        throw std::runtime_error("The temporary folder " + folder.string() +
                                 " belongs to another user or is not a folder; refusing to use it");
    if ((info.st_mode & 0077) != 0 && ::chmod(folder.c_str(), 0700) != 0)
        throw std::runtime_error("Cannot make the temporary folder " + folder.string() + " private");
    return folder;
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

fs::path TempFolder()
{
#ifdef _WIN32
    std::wstring value = EnvironmentValue(L"TEMP");
    if (value.empty())
        value = EnvironmentValue(L"TMP");
    return fs::path(value);
#else
    std::string value = EnvironmentValue("TEMP");
    if (value.empty())
        value = EnvironmentValue("TMP");
    if (!value.empty())
        return fs::path(value);
    return PrivateTempFolder();
#endif
}

fs::path WorkFolder()
{
    fs::path folder = TempFolder() / "QORX";
    std::error_code ignored;
    fs::create_directory(folder, ignored);
    return folder;
}

fs::path ModelsFolder()
{
    return WorkFolder() / "models";
}

} // namespace platform
