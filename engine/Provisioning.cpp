#include "Provisioning.h"

#include "Folders.h"
#include "packer/Unpacker.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace engine {

namespace fs = std::filesystem;

namespace {

bool IsEngine(std::string_view name)
{
    return name == platform::kEngineFileName;
}

void MakeRunnable(const fs::path& file)
{
#ifndef _WIN32
    std::error_code error;
    fs::permissions(file, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add, error);
    if (error) {
        std::error_code ignored;
        fs::remove(file, ignored);
        throw std::runtime_error("Cannot make the engine \"" + file.string() + "\" executable: " + error.message());
    }
#else
    (void)file;
#endif
}

} // namespace

void ProvisionEngineFiles()
{
    ProvisionEngineFilesFrom(platform::ExeFolder() / "Data.spa");
}

void ProvisionEngineFilesFrom(const fs::path& archivePath)
{
    const fs::path workFolder = platform::WorkFolder();
    const fs::path modelsFolder = workFolder / "models";
    // A folder that could not be made shows up below as a failure to create a file in it.
    std::error_code ignored;
    fs::create_directory(workFolder, ignored);
    fs::create_directory(modelsFolder, ignored);

    auto folderFor = [&](std::string_view name) { return IsEngine(name) ? workFolder : modelsFolder; };

    std::vector<std::string_view> missing;
    for (std::string_view name : RequiredEngineFiles) {
        std::error_code error;
        if (!fs::exists(folderFor(name) / name, error))
            missing.push_back(name);
    }
    if (missing.empty())
        return;

    packer::TUnpacker archive(archivePath);
    for (std::string_view name : missing) {
        std::int32_t index = archive.IndexOf(name);
        if (index < 0)
            throw std::runtime_error("The archive \"" + archivePath.string() + "\" does not hold the file \"" +
                                     std::string(name) + "\"");
        std::string storedName;
        std::int32_t size;
        archive.GetEntryInfo(index, storedName, size);
        const fs::path target = folderFor(name) / storedName;
        archive.ExtractEntry(index, target);
        if (IsEngine(name))
            MakeRunnable(target);
    }
}

} // namespace engine
