#pragma once
// libpng's error handling, for every reader and writer of ours that goes through libpng.
//
// libpng reports an error by calling a handler that must not return. Ours keeps the reason in a
// PngError and jumps back to the setjmp point of the libpng call in progress (png_jmpbuf). The
// jump skips destructors, so the function that holds the setjmp point calls libpng and keeps only
// trivially destructible locals; C++ objects live in its callers. Warnings are dropped: none of
// them changes what is read or written, and a console program's output is read by the
// application.

#include <png.h>

namespace imaging {

struct PngError {
    char message[256] = {};
};

// A read or write struct whose errors leave their reason in `error`; nullptr when out of memory.
png_structp CreatePngReader(PngError& error);
png_structp CreatePngWriter(PngError& error);

} // namespace imaging
