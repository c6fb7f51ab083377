/*
 * Bounds how many bytes a picture file or a run's scratch files may take, and compares a needed
 * size with the room in a folder. The bounds are integer arithmetic on the picture's dimensions
 * and touch no disk. CheckFreeSpace first finds a folder that exists, then asks the replacement
 * reader if one is set, else the system. That reader sits in one atomic shared by the whole
 * process.
 */
#include "DiskSpace.h"

#include <atomic>
#include <system_error>

#include "FilePaths.h"

namespace processing {

namespace {

std::optional<std::uint64_t> SystemFreeBytes(const std::filesystem::path& folder)
{
    std::error_code error;
    const std::filesystem::space_info space = std::filesystem::space(folder, error);
    // The standard library marks a figure it could not determine with -1 cast to uintmax_t; taken
    // as a number, it would look like endless room.
    if (error || space.available == static_cast<std::uintmax_t>(-1))
        return std::nullopt;
    return std::uint64_t(space.available);
}

std::atomic<FreeSpaceReader>& Reader()
{
    static std::atomic<FreeSpaceReader> reader{nullptr};
    return reader;
}

// The folder itself, or the nearest folder above it that exists.
std::filesystem::path ExistingFolder(std::filesystem::path folder)
{
    std::error_code error;
    folder = std::filesystem::absolute(folder, error);
    // Climbs one level at a time. A root is its own parent, so that comparison ends the loop when
    // not even the root is a directory.
    while (!folder.empty() && !std::filesystem::is_directory(folder, error)) {
        if (folder == folder.parent_path())
            return {};
        folder = folder.parent_path();
    }
    return folder;
}

} // namespace

std::uint64_t PngBytesBound(std::uint64_t width, std::uint64_t height, bool alpha)
{
    // For 100 x 50 with alpha: 50 * (1 + 400) = 20050 raw bytes, and the return adds 78 and 4096,
    // giving 24224.
    const std::uint64_t raw = height * (1 + width * (alpha ? 4 : 3));
    // Stored deflate blocks take 5 bytes in every 65535; the chunks 12 bytes in every 8 KiB or
    // more; the signature, header, zlib wrapper and end a few dozen. 1/256 and 4 KiB cover them.
    return raw + raw / 256 + 4096;
}

std::uint64_t SavedBytesBound(const QString& fileName, std::uint64_t width, std::uint64_t height, bool alpha)
{
    const QString name = fileName.toLower();
    if (name.endsWith(QLatin1String(".bmp")))
        return height * ((width * (alpha ? 32 : 24) + 31) / 32 * 4) + (alpha ? 122 : 54);
    if (name.endsWith(QLatin1String(".jpg")) || name.endsWith(QLatin1String(".jpeg")))
        return width * height * 3 / 2 + 65536;
    return PngBytesBound(width, height, alpha);
}

std::uint64_t RunScratchBytesBound(const RunPlan& plan, int nativeScale, int width, int height, bool alpha)
{
    if (plan.refusal != RunStatus::Done || plan.preShrink == 0 || plan.postShrink == 0 || width <= 0 || height <= 0)
        return 0;
    // Divides before multiplying, as DownscaleBy drops the remainder: a width of 1003 with
    // preShrink 4 and nativeScale 4 gives 250, then 1000.
    const std::uint64_t inWidth = std::uint64_t(width) / plan.preShrink;
    const std::uint64_t inHeight = std::uint64_t(height) / plan.preShrink;
    std::uint64_t bytes = PngBytesBound(inWidth * nativeScale / plan.postShrink,
                                        inHeight * nativeScale / plan.postShrink, alpha);
    if (plan.preShrink > 1)
        bytes += PngBytesBound(inWidth, inHeight, alpha);
    return bytes;
}

std::optional<SpaceShortage> CheckFreeSpace(const QString& folder, std::uint64_t needed)
{
    const std::filesystem::path existing = ExistingFolder(ToFilePath(folder.isEmpty() ? QStringLiteral(".") : folder));
    if (existing.empty())
        return std::nullopt;
    // Read once, so that the null test and the call see the same reader even if another thread
    // swaps it in between.
    const FreeSpaceReader reader = Reader();
    const std::optional<std::uint64_t> available = reader ? reader(existing) : SystemFreeBytes(existing);
    if (!available || *available >= needed)
        return std::nullopt;
    return SpaceShortage{folder, needed, *available};
}

FreeSpaceReader SetFreeSpaceReader(FreeSpaceReader reader)
{
    return Reader().exchange(reader);
}

std::uint64_t MegabytesUp(std::uint64_t bytes)
{
    // 1 byte gives 1 and 1000000 bytes still give 1; 1000001 give 2.
    return (bytes + 999999) / 1000000;
}

std::uint64_t MegabytesDown(std::uint64_t bytes)
{
    return bytes / 1000000;
}

} // namespace processing
