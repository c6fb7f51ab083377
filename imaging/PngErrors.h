#pragma once
// libpng's error handling, for every reader and writer of ours that goes through libpng.
//
// libpng reports an error by calling a handler that must not return. Ours keeps the reason in a
// PngError and jumps back to the setjmp point of the libpng call in progress (png_jmpbuf). The
// jump skips destructors, so the function that holds the setjmp point calls libpng and keeps only
// trivially destructible locals; C++ objects live in its callers. Warnings are not printed (a
// console program's output is read by the application); a reader keeps the first one that comes
// while it reads the picture's rows (libpng's benign errors, such as a wrong checksum of the
// picture data, come as warnings), when it is told to.

#include <png.h>

namespace imaging {

struct PngError {
    char message[256] = {};
    bool keepWarnings = false;
    char warning[256] = {};  // the first warning kept, or empty
};

// A read or write struct whose errors leave their reason in `error`; nullptr when out of memory.
png_structp CreatePngReader(PngError& error);
png_structp CreatePngWriter(PngError& error);

} // namespace imaging
