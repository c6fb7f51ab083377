#pragma once
// What tests of several subsystems need: a folder of their own, and environment variables put
// back as they were.

#include <filesystem>
#include <optional>
#include <string>

namespace support {

// A new folder of its own under the system's temporary folder (mkdtemp), removed with everything
// in it when the object goes.
class ScratchFolder {
public:
    explicit ScratchFolder(const std::string& prefix = "vantrel-test");
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }
    // Names given as text are UTF-8, whatever the locale.
    std::filesystem::path operator/(const std::string& name) const;
    std::filesystem::path operator/(const char* name) const { return *this / std::string(name); }

private:
    std::filesystem::path path_;
};

// Puts an environment variable back as it was when the object was made (set to that value, or
// unset), when it goes: the test may set or unset it in between.
class SavedEnvironmentVariable {
public:
    explicit SavedEnvironmentVariable(std::string name);
    ~SavedEnvironmentVariable();
    SavedEnvironmentVariable(const SavedEnvironmentVariable&) = delete;
    SavedEnvironmentVariable& operator=(const SavedEnvironmentVariable&) = delete;

private:
    std::string name_;
    std::optional<std::string> saved_;
};

} // namespace support
