// Prints the cues that the method suggestion weighs, one line per picture named on the command
// line: the path, then the cues. suggest.py fits the classifier's weights on them, so that the
// weights meet exactly the cues the program measures.
#include <cstdio>
#include <exception>

#include "imaging/ImageBuffer.h"
#include "imaging/PictureKind.h"

int main(int argc, char** argv)
{
    int failed = 0;
    for (int i = 1; i < argc; ++i) {
        try {
            const imaging::PictureCues cues = imaging::MeasurePictureCues(imaging::LoadImage(argv[i]));
            std::printf("%s", argv[i]);
            for (float c : cues)
                std::printf(" %.6f", double(c));
            std::printf("\n");
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s: %s\n", argv[i], e.what());
            ++failed;
        }
    }
    return failed ? 1 : 0;
}
