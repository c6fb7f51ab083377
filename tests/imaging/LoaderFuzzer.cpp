// libFuzzer entry for the picture loader: any bytes must give an ImageError or a consistent
// picture. How to build and run it is in this folder's CMakeLists.txt.

#include "ImageBuffer.h"
#include "ImageCodecs.h"

#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // A header may claim any size; keep allocations within the fuzzer's memory limit.
    imaging::SetMaxDecodedPixels(std::uint64_t(1) << 22);
    return 0;
}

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
