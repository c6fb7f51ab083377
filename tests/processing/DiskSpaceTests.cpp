// The room a run and a save need, and the free-space check, against files really written.
#include <gtest/gtest.h>

#include <filesystem>

#include "imaging/ImageCodecs.h"
#include "processing/DiskSpace.h"
#include "processing/FilePaths.h"
#include "processing/ModelRuns.h"
#include "ProcessingFakes.h"

using namespace proctest;

namespace {

// Every channel from a random sequence: the worst case for every writer.
imaging::ImageBuffer Noise(int width, int height, bool transparent)
{
    imaging::ImageBuffer image(width, height);
    std::uint32_t state = 777;
    for (std::size_t i = 0; i < image.pixels.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        image.pixels[i] = i % 4 == 3 && !transparent ? 255 : std::uint8_t(state >> 24);
    }
    return image;
}

std::uint64_t FileSize(const QString& path)
{
    return std::filesystem::file_size(processing::ToFilePath(path));
}

std::optional<std::uint64_t> Free(const std::filesystem::path&)
{
    return 1000;
}

} // namespace

// What the writers really write never exceeds the bound; a BMP is exactly its size.
TEST(DiskSpace, BoundsHoldForTheWorstPictures)
{
    TempDir folder;
    for (const bool alpha : {false, true})
        for (const auto& [width, height] : std::vector<std::pair<int, int>>{{1, 1}, {333, 77}, {1000, 700}}) {
            const imaging::ImageBuffer picture = Noise(width, height, alpha);
            const std::string what = std::to_string(width) + "x" + std::to_string(height) + (alpha ? " alpha" : "");
            const QString png = folder.file("p.png"), jpeg = folder.file("p.jpg"), bmp = folder.file("p.bmp");
            imaging::SaveExportPng(picture, processing::ToFilePath(png));
            imaging::SaveExportJpeg(picture, processing::ToFilePath(jpeg));
            imaging::SaveExportBmp(picture, processing::ToFilePath(bmp));
            // The scratch files are written at another deflate level.
            const QString scratch = folder.file("s.png");
            imaging::SaveImage(picture, processing::ToFilePath(scratch));
            EXPECT_LE(FileSize(png), processing::SavedBytesBound(png, width, height, alpha)) << what;
            EXPECT_LE(FileSize(scratch), processing::PngBytesBound(width, height, alpha)) << what;
            EXPECT_LE(FileSize(jpeg), processing::SavedBytesBound("P.JPEG", width, height, alpha)) << what;
            EXPECT_EQ(FileSize(bmp), processing::SavedBytesBound("p.BMP", width, height, alpha)) << what;
            // Not wildly above what is written either.
            EXPECT_LE(processing::SavedBytesBound(png, width, height, alpha), FileSize(png) + FileSize(png) / 50 + 4096)
                << what;
        }
}

// A run writes its engine output at the final size, and the prepared input where the plan
// shrinks the source first.
TEST(DiskSpace, RunScratchBytes)
{
    using processing::PngBytesBound;
    // 2) Photograph x2: gen works at x4 and the engine shrinks by 2.
    EXPECT_EQ(processing::RunScratchBytesBound(processing::UpscaleMethodPlan(processing::Method::UpscalePhoto, 2), 4, 12000, 8400, false),
              PngBytesBound(24000, 16800, false));
    EXPECT_EQ(processing::RunScratchBytesBound(processing::UpscaleMethodPlan(processing::Method::UpscaleText, 4), 8, 101, 75, true),
              PngBytesBound(404, 300, true));
    // Noise removal, photograph, soft: the source halved goes in, x4 and halved again comes out.
    EXPECT_EQ(processing::RunScratchBytesBound(processing::DenoiseMethodPlan(processing::Method::DenoisePhoto, true), 4, 101, 75, false),
              PngBytesBound(50, 37, false) + PngBytesBound(100, 74, false));
    EXPECT_EQ(processing::RunScratchBytesBound(processing::UpscaleMethodPlan(processing::Method::DenoiseJpeg, 2), 4, 100, 100, false), 0u);
}

TEST(DiskSpace, CheckFreeSpace)
{
    TempDir folder;
    const QString here = processing::ToText(folder.path());
    // The system's figure: the folder has room for a byte, and not for more than the disk holds.
    EXPECT_FALSE(processing::CheckFreeSpace(here, 1));
    const std::optional<processing::SpaceShortage> huge = processing::CheckFreeSpace(here, UINT64_MAX);
    ASSERT_TRUE(huge);
    EXPECT_EQ(huge->folder, here);
    EXPECT_EQ(huge->needed, UINT64_MAX);
    // Other programs write meanwhile, so only the disk's capacity bounds the figure.
    EXPECT_GT(huge->available, 0u);
    EXPECT_LE(huge->available, std::filesystem::space(folder.path()).capacity);
    // A folder not made yet is judged by the nearest one that is, and named as given.
    const QString later = here + "/not/yet";
    EXPECT_FALSE(processing::CheckFreeSpace(later, 1));
    EXPECT_EQ(processing::CheckFreeSpace(later, UINT64_MAX)->folder, later);

    const processing::FreeSpaceReader system = processing::SetFreeSpaceReader(Free);
    EXPECT_FALSE(processing::CheckFreeSpace(here, 1000));
    EXPECT_EQ(processing::CheckFreeSpace(here, 1001)->available, 1000u);
    processing::SetFreeSpaceReader(system);

    EXPECT_EQ(processing::MegabytesUp(1), 1u);
    EXPECT_EQ(processing::MegabytesUp(2000000), 2u);
    EXPECT_EQ(processing::MegabytesUp(2000001), 3u);
    EXPECT_EQ(processing::MegabytesDown(2999999), 2u);
}
