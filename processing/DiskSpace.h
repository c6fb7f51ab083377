#pragma once
// Free space, checked before a run or a save writes its files, so that a full disk is met before
// anything starts rather than at the end of a long run.

#include <QString>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "ModelRuns.h"

namespace processing {

// The most bytes a PNG file of width x height pixels takes as the engine and the program write it:
// every row raw (3 bytes a pixel, 4 with alpha) behind its filter byte, plus what deflate's
// blocks and the chunks add when nothing compresses.
std::uint64_t PngBytesBound(std::uint64_t width, std::uint64_t height, bool alpha);

// The bytes a picture of width x height takes as Save as writes it, by the extension of the name
// (".png", ".jpg", ".jpeg", ".bmp", any case): a PNG at most PngBytesBound; a BMP exactly (24
// bits, 32 with alpha, rows padded to 4 bytes, 54 bytes of headers, with alpha 122); a JPEG at
// quality 90 with its colour at half resolution stays under a byte per sample, 1.5 bytes a pixel.
std::uint64_t SavedBytesBound(const QString& fileName, std::uint64_t width, std::uint64_t height, bool alpha);

// The bytes a run of plan writes to the temporary folder for a width x height source whose
// model works at nativeScale: the prepared input, where the plan shrinks the source first, and the
// engine's output, which is the final size. Both are PNG files.
std::uint64_t RunScratchBytesBound(const RunPlan& plan, int nativeScale, int width, int height, bool alpha);

// A folder that has too little room for what is to be written there.
struct SpaceShortage {
    QString folder;
    std::uint64_t needed = 0;
    std::uint64_t available = 0;
};

// Nothing when folder has room for `needed` bytes, or when the system cannot tell its free space
// (the writing then reports what goes wrong). A folder that does not exist yet is judged by the
// nearest one above it that does.
std::optional<SpaceShortage> CheckFreeSpace(const QString& folder, std::uint64_t needed);

// Tests make a disk look full: the reader gives the bytes free for this user in a folder, nothing
// when it cannot tell. nullptr returns to the system's figure. Returns the previous reader.
using FreeSpaceReader = std::optional<std::uint64_t> (*)(const std::filesystem::path& folder);
FreeSpaceReader SetFreeSpaceReader(FreeSpaceReader reader);

// Bytes as whole megabytes (10^6 bytes): `needed` rounded up, so a shortage never reads as 0.
std::uint64_t MegabytesUp(std::uint64_t bytes);
std::uint64_t MegabytesDown(std::uint64_t bytes);

} // namespace processing
