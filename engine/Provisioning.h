#pragma once
// Unpacks the engine and its model files from Data.spa into the working folders, and at every
// start checks each of them against its entry in the archive, so that a file cut short by an
// interrupted start, or damaged in any other way, is unpacked again.

#include <chrono>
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

// How long a start waits for another one's unpacking before it says what stands in its way.
inline constexpr std::chrono::seconds kLongestUnpackingWait{60};

// ProvisionEngineFiles, one process at a time: batches started side by side (or a batch and a
// window) would otherwise write the same files at once and trip over each other's partial files.
// The turn is the system's lock on the file WorkFolder()/unpacking.lock, which the system lets go
// when the process that holds it ends, however it ends: a lock file left behind, whatever it holds
// (nothing, another computer's name, anything else), stands in nobody's way. A start waits for
// another's unpacking at most longestWait, then throws std::runtime_error naming the process
// that holds the lock and the file to remove; something that is not a plain file under the lock's
// name (a folder, a link) is such an error at once. Other errors as ProvisionEngineFiles.
void ProvisionEngineFilesInTurn();
void ProvisionEngineFilesInTurnFrom(const std::filesystem::path& archivePath,
                                    std::chrono::milliseconds longestWait = kLongestUnpackingWait);

} // namespace engine
