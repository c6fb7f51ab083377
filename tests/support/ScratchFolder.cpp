/*
 * Ties test cleanup to scope: each constructor takes the resource or captures the old state, and
 * the matching destructor undoes it even when a test returns early.
 */
#include "ScratchFolder.h"

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include <unistd.h>

namespace support {

namespace fs = std::filesystem;

ScratchFolder::ScratchFolder(const std::string& prefix)
{
    std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
    // mkdtemp writes the chosen name over the six X characters in place, so pattern must be
    // writable and path_ takes it only afterwards.
    if (!::mkdtemp(pattern.data()))
        throw std::system_error(errno, std::generic_category(), "cannot make a temporary folder");
    path_ = pattern;
}

ScratchFolder::~ScratchFolder()
{
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

fs::path ScratchFolder::operator/(const std::string& name) const
{
    return path_ / fs::path(std::u8string(name.begin(), name.end()));
}

SavedEnvironmentVariable::SavedEnvironmentVariable(std::string name) : name_(std::move(name))
{
    if (const char* value = std::getenv(name_.c_str()))
        saved_ = value;
}

SavedEnvironmentVariable::~SavedEnvironmentVariable()
{
    if (saved_)
        ::setenv(name_.c_str(), saved_->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

} // namespace support
