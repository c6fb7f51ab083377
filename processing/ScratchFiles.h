#pragma once
// Scratch files: the prepared inputs and engine outputs of one model run, in the user's private
// scratch folder (platform::ScratchFolder): the temporary folder when only this user can change it,
// never one that others may write (TEMP naming a shared /tmp).
//
// Names are still made so that nobody could take one first: a scratch name carries 64 bits from
// the system's random source, the files under it are created exclusively, never opened when they
// exist, and the engine's output is read without following a link and only when it is a plain
// file of this user's. Its process id lets a later start tell which scratch files belong to runs
// that no longer exist (RemoveStaleScratchFiles).

#include <QString>
#include <QStringList>
#include <cstdint>
#include <filesystem>

#include "imaging/ImageBuffer.h"

namespace processing {

// The six-digit number that tests can pin a scratch name to: MT19937 seeded with the tick count,
// its first output u, 111111 + floor(u * 888888 / 2^32).
std::uint32_t ScratchNumber(std::uint32_t tick);

// A new scratch base name without extension: the scratch folder, then "sysimg.", this
// process's id, "-" and 16 lower-case hexadecimal digits drawn from the system's random source,
// so every call gives another name.
QString ScratchName();

// Tests pin the digits of ScratchName to a tick count (the digits are then ScratchNumber(tick)),
// so that two names can be made equal; nullptr returns to random digits. Returns the previous
// source (nullptr when the digits were random).
using TickSource = std::uint32_t (*)();
TickSource SetScratchTickSource(TickSource source);

// Writes the picture (by the extension of path, as SaveImage does) to a new file that only this
// user can read, refusing a name that exists, whatever stands there. Throws imaging::ImageError.
void WriteScratchPicture(const imaging::ImageBuffer& image, const QString& path);

// Reads and decodes a scratch file (the engine's output): opened without following a link and
// without waiting on a pipe, and taken only when it is a plain file of this user's. Throws
// imaging::ImageError naming the file and what is wrong with it.
imaging::ImageBuffer LoadScratchPicture(const QString& path);

// RemoveStaleScratchFiles on the scratch folder, and on the temporary folder when that is another
// one (where earlier versions made their scratch files). Returns how many files went.
int RemoveStaleScratchFiles();

// Removes what runs that no longer exist left in folder: files of this user named as our scratch
// files ("sysimg.PID-DIGITS.png" or ".ngg", whose process PID has ended), the engine's unfinished
// outputs ("sysimg.*.png.qorx-PID.tmp", whose engine PID has ended), and the six-digit scratch
// names of earlier versions once a day old. Nothing else is touched, links and folders included.
// Returns how many files went; failures are ignored.
int RemoveStaleScratchFiles(const std::filesystem::path& folder);

// Deletes the files it was given when it goes out of scope, whatever ended the run: success,
// an engine that failed or was stopped, or an error. Files already gone are no matter.
class ScratchFiles {
public:
    ScratchFiles() = default;
    ScratchFiles(const ScratchFiles&) = delete;
    ScratchFiles& operator=(const ScratchFiles&) = delete;
    ~ScratchFiles();

    // Registers the file for deletion and returns its path.
    QString Add(const QString& path);
    // Deletes one file now (and keeps it registered, which is harmless).
    static void Delete(const QString& path);

private:
    QStringList files_;
};

} // namespace processing
