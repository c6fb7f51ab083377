#pragma once
// Unpacks the engine and its model files from Data.spa into the working folders, once each: a file
// that is already there is never touched.

#include <array>
#include <filesystem>
#include <string_view>

namespace engine {

// In the order in which missing files are unpacked: the model files first, the engine last.
inline constexpr std::array<std::string_view, 11> RequiredEngineFiles = {
    "gen.param",  "gen.bin",  "jpg1.param",    "jpg1.bin",    "gif4.param", "gif4.bin",
    "type.param", "type.bin", "cartoon.param", "cartoon.bin", "qorx.exe",
};

// Creates WorkFolder and ModelsFolder when missing and unpacks every required file that does not
// exist from the archive Data.spa beside the executable. The archive is opened only when something
// is missing. Errors are std::runtime_error texts for the user; the files unpacked before the
// failing one stay, and the failing one leaves nothing behind.
void ProvisionEngineFiles();

// The same, from the archive at archivePath.
void ProvisionEngineFilesFrom(const std::filesystem::path& archivePath);

} // namespace engine
