// libFuzzer entry for the picture loader: any bytes must give an ImageError or a consistent
// picture. How to build and run it is in this folder's CMakeLists.txt.
//
// The loader runs at the program's own picture limit (MaxDecodedPixels, 2^30 pixels), not a
// smaller one: a small limit would hide the files whose headers declare huge pictures that their
// data cannot hold. The fuzzer's memory limits are raised to match instead: the largest
// picture the limit admits takes 4 GiB (-malloc_limit_mb=4608 -rss_limit_mb=8192). An input that
// makes the loader use more than its data can account for shows up as an out-of-memory finding.

#include "imaging/ImageBuffer.h"
#include "imaging/ImageCodecs.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        const imaging::ImageBuffer image = imaging::DecodeImage(data, size, "fuzz");
        if (image.width <= 0 || image.height <= 0 || image.pixels.size() != std::size_t(image.width) * image.height * 4)
            std::abort();
    } catch (const imaging::ImageError&) {
    }
    return 0;
}
