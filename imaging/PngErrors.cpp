/*
 * Gives libpng readers and writers callbacks that store an error's text in the caller's PngError,
 * then long-jump.
 */
#include "imaging/PngErrors.h"

#include <cstdio>

namespace imaging {

namespace {

void KeepError(png_structp png, png_const_charp text)
{
    auto* error = static_cast<PngError*>(png_get_error_ptr(png));
    std::snprintf(error->message, sizeof error->message, "%s", text ? text : "PNG error");
    png_longjmp(png, 1);
}

void DropWarning(png_structp, png_const_charp) {}

void KeepWarning(png_structp png, png_const_charp text)
{
    auto* error = static_cast<PngError*>(png_get_error_ptr(png));
    // An empty text is replaced too, so warning[0] becomes nonzero and later warnings cannot
    // overwrite the first.
    if (error->keepWarnings && error->warning[0] == 0)
        std::snprintf(error->warning, sizeof error->warning, "%s", text && *text ? text : "PNG warning");
}

} // namespace

// libpng keeps the address of `error`, so it must outlive the returned struct.
png_structp CreatePngReader(PngError& error)
{
    return png_create_read_struct(PNG_LIBPNG_VER_STRING, &error, KeepError, KeepWarning);
}

png_structp CreatePngWriter(PngError& error)
{
    return png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, KeepError, DropWarning);
}

} // namespace imaging
