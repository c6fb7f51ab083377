#pragma once
// Unpacks the engine and its model files from Data.spa into the working folders, and at every
// start checks each of them against its entry in the archive, so that a file cut short by an
// interrupted start, or damaged in any other way, is unpacked again.

#include <filesystem>

#include "Models.h"

namespace engine {

// Creates WorkFolder and ModelsFolder when missing (a models "folder" that is a file or a
// symbolic link is replaced by a folder) and makes every required file equal to its entry in the
// archive Data.spa beside the executable. A file that is missing, of another size or content, not
// a plain file of this user's, writable by others, or (the engine) not executable is unpacked
// again. The file written takes the name of the list, whatever the letter case in the archive.
//
// Unpacking writes a temporary file beside the target, flushes it to the disk and renames it to
// the target only when complete, so an interrupted start never leaves a short file under a
// required name. Errors are std::runtime_error texts for the user, naming the archive or the
// file; the files completed before the failing one stay.
void ProvisionEngineFiles();

// The same, from the archive at archivePath.
void ProvisionEngineFilesFrom(const std::filesystem::path& archivePath);

} // namespace engine
