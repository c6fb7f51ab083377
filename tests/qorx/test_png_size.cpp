// The size the engine expects its output PNG to take, which it checks the disk's free space against.

#include "qorx/PngStream.h"
#include "ScratchFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

namespace fs = std::filesystem;

TEST(PngStream, TheEstimateCoversTheFileWritten)
{
    const support::ScratchFolder scratch("qorx-size");
    const fs::path& folder = scratch.path();
    for (const auto& [width, height, channels] : {std::tuple{1, 1, 3}, std::tuple{300, 200, 3}, std::tuple{1000, 70, 4}}) {
        const fs::path target = folder / "estimate.png";
        const std::vector<std::uint8_t> rows(std::size_t(width) * height * channels, 0x5A);
        qorx::PngStream png(target, width, height, channels);
        png.write(rows.data(), height);
        png.finish();
        const std::uint64_t written = fs::file_size(target);
        EXPECT_LE(written, qorx::EstimatedFileSize(width, height, channels)) << width << " x " << height;
        EXPECT_GE(written + 4096 + written / 50, qorx::EstimatedFileSize(width, height, channels));
    }
}
