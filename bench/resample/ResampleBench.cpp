// Resampling and JPEG decoding speed against references measured in the same run: Pillow's
// LANCZOS resize and libjpeg-turbo's djpeg. Prints each time and the ratio ours / reference.
//
//   bench_resample [REPEATS]

#include "imaging/ImageBuffer.h"
#include "imaging/ImageCodecs.h"
#include "imaging/Resample.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>

#ifndef PILLOW_SCRIPT
#error "PILLOW_SCRIPT must name pillow_resize.py"
#endif

using namespace imaging;
namespace fs = std::filesystem;

namespace {

// Something like a photograph: smooth shading, edges and fine grain.
ImageBuffer PhotoLike(int width, int height)
{
    ImageBuffer image(width, height);
    // The fixed seed makes repeated runs of one build measure the same pixels.
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> grain(-12, 12);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* p = image.row(y);
        for (int x = 0; x < width; ++x, p += 4) {
            const double u = double(x) / width, v = double(y) / height;
            // Cells of 97 x 61 pixels alternate like a chessboard: x = 100, y = 10 gives 1 + 0,
            // odd, so no edge, while x = 100, y = 70 gives 1 + 1, even, so an edge.
            const bool edge = ((x / 97) + (y / 61)) % 2 == 0;
            const int b = int(90 + 80 * u + (edge ? 30 : 0)) + grain(random);
            const int g = int(60 + 120 * v) + grain(random);
            const int r = int(200 - 90 * u * v - (edge ? 40 : 0)) + grain(random);
            // With the constants above the values stay within 48 to 212, so the clamp matters only
            // once those change.
            p[0] = std::uint8_t(std::clamp(b, 0, 255));
            p[1] = std::uint8_t(std::clamp(g, 0, 255));
            p[2] = std::uint8_t(std::clamp(r, 0, 255));
        }
    }
    return image;
}

// Keeps the fastest run, since other load on the machine can only add time. With no repeats it
// would return 1e30, which is why main asks for at least one.
double BestSeconds(int repeats, const std::function<void()>& action)
{
    double best = 1e30;
    for (int i = 0; i < repeats; ++i) {
        const auto start = std::chrono::steady_clock::now();
        action();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

// Returns the first number the command prints, not how long the command took. A missing program
// still gives a pipe, because the shell starts; then no number arrives and the result is -1, as
// when the pipe itself fails.
double RunForSeconds(const std::string& command)
{
    std::FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return -1;
    double seconds = -1;
    if (std::fscanf(pipe, "%lf", &seconds) != 1)
        seconds = -1;
    pclose(pipe);
    return seconds;
}

void CompareResize(const char* title, const ImageBuffer& picture, const fs::path& file, int width, int height, int repeats)
{
    const double pillow = RunForSeconds("/usr/bin/python3 '" + std::string(PILLOW_SCRIPT) + "' '" + file.string() + "' " +
                                        std::to_string(width) + " " + std::to_string(height) + " " + std::to_string(repeats));
    std::printf("%s %dx%d -> %dx%d\n", title, picture.width, picture.height, width, height);
    if (pillow <= 0)
        std::printf("  Pillow LANCZOS        unavailable (is python3-pil installed?)\n");
    else
        std::printf("  %-28s %8.1f ms\n", "Pillow LANCZOS", pillow * 1000);
    // Pillow works on one core; the one-core line shows how much of the lead is the second core.
    struct Run {
        const char* name;
        ResampleFilter filter;
        unsigned threads;
    };
    for (const Run& run : {Run{"Lanczos 2,   all cores", ResampleFilter::Lanczos2, 0},
                           Run{"half-cosine, all cores", ResampleFilter::HalfCosine, 0},
                           Run{"Lanczos 2,   one core ", ResampleFilter::Lanczos2, 1}}) {
        // The filter travels in the picture, so each run sets it on its own copy, made outside the
        // timed action.
        ImageBuffer source = picture;
        source.filter = run.filter;
        SetResampleThreads(run.threads);
        const double ours = BestSeconds(repeats, [&] { Resample(source, width, height); });
        // Keeps the one-thread limit of the last row from reaching whatever is resampled next.
        SetResampleThreads(0);
        // A ratio below 1 means ours is faster: 50 ms against 100 ms prints 0.50.
        if (pillow > 0)
            std::printf("  ours, %s %8.1f ms   ratio %.2f\n", run.name, ours * 1000, ours / pillow);
        else
            std::printf("  ours, %s %8.1f ms\n", run.name, ours * 1000);
    }
}

} // namespace

int main(int argc, char** argv)
{
    // atoi gives 0 for text that is no number, and max turns that into one run.
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    // The random suffix keeps benchmarks running side by side out of each other's files.
    const fs::path folder = fs::temp_directory_path() / ("bench-resample-" + std::to_string(std::random_device{}()));
    fs::create_directories(folder);

    {
        // The block frees both pictures before decoding is timed. The PNG must be saved before
        // CompareResize, whose script reads it from disk.
        const ImageBuffer large = PhotoLike(6000, 4000);
        SaveImage(large, folder / "large.png");
        CompareResize("shrink", large, folder / "large.png", 1920, 1080, repeats);

        const ImageBuffer small = PhotoLike(1000, 750);
        SaveImage(small, folder / "small.png");
        CompareResize("enlarge x4", small, folder / "small.png", 4000, 3000, repeats);

        SaveExportJpeg(large, folder / "large.jpg");
    }

    const fs::path jpeg = folder / "large.jpg";
    const double ours = BestSeconds(repeats, [&] { LoadImage(jpeg); });
    const std::string djpeg = "djpeg -outfile /dev/null '" + jpeg.string() + "'";
    // This time includes starting the shell and djpeg, whereas LoadImage runs inside this process.
    const double reference = BestSeconds(repeats, [&] {
        if (std::system(djpeg.c_str()) != 0)
            std::printf("  djpeg failed (is libjpeg-turbo-progs installed?)\n");
    });
    std::printf("decode 24-megapixel JPEG\n  %-28s %8.1f ms\n  %-28s %8.1f ms   ratio %.2f\n", "djpeg",
                reference * 1000, "ours, LoadImage", ours * 1000, ours / reference);

    // With an error code, a folder that cannot be removed neither throws nor changes the exit
    // status.
    std::error_code ec;
    fs::remove_all(folder, ec);
    return 0;
}
