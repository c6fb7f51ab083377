/*
 * Holds the pixel buffer's own operations and the way between picture files and buffers. Loading
 * reads the whole file, tells the format from its first bytes and hands it to that format's
 * decoder; saving encodes completely in memory before the file layer is called. Codecs report
 * trouble as CodecFailure, which the wrappers here turn into an ImageError naming the file. The
 * limits on pixels and memory are process-wide atomics, read by the Check functions that throw
 * when a picture exceeds them.
 */
#include "ImageBuffer.h"

#include "FileAccess.h"
#include "ImageCodecs.h"
#include "LargeBuffers.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <new>

#if defined(_WIN32)
#define NOMINMAX
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace imaging {

// A new picture is opaque black: all bytes 0, then every fourth byte, the alpha, 255. If either
// side is zero or negative both become 0, so no buffer has a width without a height.
ImageBuffer::ImageBuffer(int w, int h)
    : width(std::max(w, 0)), height(std::max(h, 0))
{
    if (width == 0 || height == 0) {
        width = height = 0;
        return;
    }
    const std::size_t size = std::size_t(width) * std::size_t(height) * 4;
    ReserveLarge(pixels, size);
    pixels.resize(size, 0);
    for (std::size_t i = 3; i < pixels.size(); i += 4)
        pixels[i] = 255;
}

bool ImageBuffer::hasTransparency() const
{
    // The smaller of the two sizes, so that neither a short pixel vector is overrun nor bytes
    // beyond the picture are looked at.
    const std::size_t count = std::min(pixels.size(), std::size_t(std::max(width, 0)) * std::size_t(std::max(height, 0)) * 4);
    // Eight pixels a step: the alpha bytes of all of them, ANDed together, are 255 only when
    // every one is. Without the early exit inside a step the compiler makes vector code of it.
    constexpr std::size_t step = 32;
    std::size_t i = 0;
    for (; i + step <= count; i += step) {
        std::uint8_t all = 255;
        for (std::size_t k = 3; k < step; k += 4)
            all &= pixels[i + k];
        if (all != 255)
            return true;
    }
    // Takes the pixels left after the last full step, starting at the first one's alpha byte. With
    // 10 pixels, count is 40: the steps cover bytes 0 to 31, and this looks at 35 and 39.
    for (i += 3; i < count; i += 4)
        if (pixels[i] != 255)
            return true;
    return false;
}

namespace {

std::atomic<std::uint64_t> maxDecodedPixels{std::uint64_t(1) << 30};
// 0 means that no limit was set, and DecodeMemoryLimit falls back to the computer's memory.
std::atomic<std::uint64_t> decodeMemoryLimit{0};

// The computer's memory, or nothing where the system does not say.
std::uint64_t PhysicalMemory()
{
#if defined(_WIN32)
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    return GlobalMemoryStatusEx(&status) ? std::uint64_t(status.ullTotalPhys) : 0;
#elif defined(_SC_PHYS_PAGES) && defined(_SC_PAGESIZE)
    const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
    return pages > 0 && pageSize > 0 ? std::uint64_t(pages) * std::uint64_t(pageSize) : 0;
#else
    return 0;
#endif
}

// "10.3 GB" or "512 MB".
std::string MemoryText(std::uint64_t bytes)
{
    // Megabytes are rounded up, so a small need never reads as "0 MB": 5,000,000 bytes are told as
    // "5 MB".
    constexpr double gigabyte = double(std::uint64_t(1) << 30);
    char text[32];
    if (bytes >= (std::uint64_t(1) << 30))
        std::snprintf(text, sizeof text, "%.1f GB", double(bytes) / gigabyte);
    else
        std::snprintf(text, sizeof text, "%llu MB", static_cast<unsigned long long>((bytes + (1 << 20) - 1) >> 20));
    return text;
}

bool StartsWith(const std::uint8_t* data, std::size_t size, const char* signature, std::size_t length)
{
    // The length is passed separately because some signatures contain a zero byte, where a C
    // string would end. The size is compared first, so short data is never read past its end.
    return size >= length && std::equal(data, data + length, reinterpret_cast<const std::uint8_t*>(signature));
}

std::string LowerExtension(const std::filesystem::path& file)
{
    // The cast below matters: bytes of non-ASCII names may be negative as char, and tolower is
    // undefined for those.
    std::string extension = PathText(file.extension());
    for (char& c : extension)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}

} // namespace

void SetMaxDecodedPixels(std::uint64_t pixels) { maxDecodedPixels = pixels; }
std::uint64_t MaxDecodedPixels() { return maxDecodedPixels; }

void SetDecodeMemoryLimit(std::uint64_t bytes) { decodeMemoryLimit = bytes; }

std::uint64_t DecodeMemoryLimit()
{
    if (const std::uint64_t set = decodeMemoryLimit)
        return set;
    // The system is asked once, on first need. Where it does not say, the limit becomes the
    // largest 64-bit number, and CheckMemory then refuses nothing.
    static const std::uint64_t machine = PhysicalMemory();
    return machine > 0 ? machine : ~std::uint64_t(0);
}

void detail::CheckMemory(std::uint64_t needed, std::uint64_t width, std::uint64_t height)
{
    const std::uint64_t limit = DecodeMemoryLimit();
    if (needed > limit)
        throw CodecFailure("a picture of " + std::to_string(width) + " x " + std::to_string(height) + " pixels needs " +
                           MemoryText(needed) + " of memory to be read, and this computer has " + MemoryText(limit));
}

void detail::CheckDimensions(std::uint64_t width, std::uint64_t height)
{
    if (width == 0 || height == 0)
        throw CodecFailure("the picture has no pixels");
    // The sides are checked first: with both below 2^31 their product stays below 2^62 and cannot
    // wrap around. They also fit the int sides of an ImageBuffer. At the default limit of 2^30
    // pixels, 32768 x 32768 just passes.
    if (width > 0x7FFFFFFF || height > 0x7FFFFFFF || width * height > maxDecodedPixels)
        throw CodecFailure("the picture is too large (" + std::to_string(width) + " x " + std::to_string(height) + " pixels)");
}

// Compares the bytes a picture needs with the most its stored data could give, perStoredByte being
// the highest yield of one stored byte. With 100 bytes stored and a yield of 1000, a picture
// needing 120000 bytes is refused, as at most 100000 can come out.
void detail::CheckDataCanHold(std::uint64_t needed, std::uint64_t stored, std::uint64_t perStoredByte,
                              std::uint64_t width, std::uint64_t height)
{
    // Worked out in long double: the product may pass 64 bits for a file of any size.
    if ((long double)stored * (long double)perStoredByte < (long double)needed)
        throw CodecFailure("the file is too short for a picture of " + std::to_string(width) + " x " +
                           std::to_string(height) + " pixels");
}

// Goes by content alone; the file's name plays no part. Data too short for a signature simply does
// not match it, and empty data is Unknown.
ImageFormat DetectFormat(const std::uint8_t* data, std::size_t size)
{
    if (StartsWith(data, size, "\x89PNG\r\n\x1a\n", 8))
        return ImageFormat::Png;
    if (StartsWith(data, size, "\xFF\xD8\xFF", 3))
        return ImageFormat::Jpeg;
    // RIFF is a container that other kinds of file share, so the type at byte 8 has to match too.
    // The size test comes before size - 8, which would wrap around for shorter data.
    if (StartsWith(data, size, "RIFF", 4) && size >= 12 && StartsWith(data + 8, size - 8, "WEBP", 4))
        return ImageFormat::WebP;
    // Both byte orders, each for classic TIFF (42, an asterisk) and for BigTIFF (43, a plus sign).
    if (StartsWith(data, size, "II*\0", 4) || StartsWith(data, size, "MM\0*", 4) ||
        StartsWith(data, size, "II+\0", 4) || StartsWith(data, size, "MM\0+", 4))
        return ImageFormat::Tiff;
    if (StartsWith(data, size, "BM", 2))
        return ImageFormat::Bmp;
    if (StartsWith(data, size, "GIF87a", 6) || StartsWith(data, size, "GIF89a", 6))
        return ImageFormat::Gif;
    if (StartsWith(data, size, "8BPS", 4))
        return ImageFormat::Psd;
    return ImageFormat::Unknown;
}

namespace {

// Runs a decoder, turning its failures into ImageError naming the file.
template <class Decode>
ImageBuffer Decoding(const std::string& name, std::size_t size, Decode decode)
{
    // Builds the error and leaves the throw to the caller, so that each path visibly ends there.
    const auto fail = [&](const std::string& reason) {
        return ImageError("Cannot decode the picture \"" + name + "\": " + reason);
    };
    if (size == 0)
        throw fail("the file is empty");
    // Only these two kinds of exception are translated; others pass through as they are.
    try {
        return decode();
    } catch (const detail::CodecFailure& failure) {
        throw fail(failure.what());
    } catch (const std::bad_alloc&) {
        throw fail("not enough memory");
    }
}

} // namespace

ImageBuffer DecodeImage(const std::uint8_t* data, std::size_t size, const std::string& name)
{
    return Decoding(name, size, [&]() -> ImageBuffer {
        // There is no default, so a compiler can warn when a new format is not handled here.
        // Unknown data is still given to a decoder rather than refused outright.
        switch (DetectFormat(data, size)) {
        case ImageFormat::Png: return detail::DecodePng(data, size);
        case ImageFormat::Jpeg: return detail::DecodeJpeg(data, size);
        case ImageFormat::WebP: return detail::DecodeWebP(data, size);
        case ImageFormat::Tiff: return detail::DecodeTiff(data, size);
        case ImageFormat::Psd: return detail::DecodePsd(data, size);
        case ImageFormat::Bmp:
        case ImageFormat::Gif:
        case ImageFormat::Unknown: return detail::DecodeWithStb(data, size);
        }
        throw detail::CodecFailure("unknown format");
    });
}

ImageBuffer LoadImage(const std::filesystem::path& file)
{
    const std::vector<std::uint8_t> bytes = ReadWholeFile(file);
    return DecodeImage(bytes.data(), bytes.size(), PathText(file));
}

// The least width and height matter only for JPEG, whose decoder also fills in the picture's width
// and height. Other formats are decoded whole, and the size told is that of the decoded image.
ReducedPicture LoadImageReduced(const std::filesystem::path& file, int minWidth, int minHeight)
{
    const std::vector<std::uint8_t> bytes = ReadWholeFile(file);
    ReducedPicture picture;
    if (DetectFormat(bytes.data(), bytes.size()) == ImageFormat::Jpeg) {
        picture.image = Decoding(PathText(file), bytes.size(), [&] {
            return detail::DecodeJpegReduced(bytes.data(), bytes.size(), minWidth, minHeight, &picture.width,
                                             &picture.height);
        });
        return picture;
    }
    picture.image = DecodeImage(bytes.data(), bytes.size(), PathText(file));
    picture.width = picture.image.width;
    picture.height = picture.image.height;
    return picture;
}

ImageBuffer LoadTiffImage(const std::filesystem::path& file)
{
    const std::vector<std::uint8_t> bytes = ReadWholeFile(file);
    // Checked by content before decoding, so a different format under a TIFF name is refused even
    // though DecodeImage could read it.
    if (DetectFormat(bytes.data(), bytes.size()) != ImageFormat::Tiff)
        throw ImageError("Cannot decode the picture \"" + PathText(file) + "\": not a TIFF file");
    return DecodeImage(bytes.data(), bytes.size(), PathText(file));
}

namespace {

template <class Encode>
std::vector<std::uint8_t> Encoded(const std::filesystem::path& file, Encode encode)
{
    try {
        return encode();
    } catch (const detail::CodecFailure& failure) {
        throw ImageError("Cannot write the picture \"" + PathText(file) + "\": " + failure.what());
    } catch (const std::bad_alloc&) {
        throw ImageError("Cannot write the picture \"" + PathText(file) + "\": not enough memory");
    }
}

template <class Encode>
void WriteEncoded(const std::filesystem::path& file, Encode encode)
{
    // The encoder runs to its end before the file layer is called, so a failure in it leaves an
    // existing file untouched.
    WriteFileReplacing(file, Encoded(file, encode));
}

// The lower-cased extension picks the encoder, so ".JPG" works like ".jpg". A name without an
// extension, or with another one, ends as an ImageError, because the CodecFailure is thrown inside
// Encoded.
std::vector<std::uint8_t> EncodeByExtension(const ImageBuffer& image, const std::filesystem::path& file)
{
    const std::string extension = LowerExtension(file);
    return Encoded(file, [&] {
        if (extension == ".png")
            return EncodePng(image, PngOptions{image.hasTransparency(), 6});
        if (extension == ".jpg" || extension == ".jpeg")
            return EncodeJpeg(image, 90);
        if (extension == ".bmp")
            return EncodeBmp(image);
        throw detail::CodecFailure("no writer for the extension \"" + extension + "\"");
    });
}

} // namespace

void SaveImage(const ImageBuffer& image, const std::filesystem::path& file)
{
    WriteFileReplacing(file, EncodeByExtension(image, file));
}

// Unlike SaveImage this does not replace: a name already taken makes it fail, though only after
// the picture has been encoded.
void SaveImageAsNewFile(const ImageBuffer& image, const std::filesystem::path& file)
{
    WriteNewFile(file, EncodeByExtension(image, file));
}

// The export functions fix the format themselves and ignore the extension, so the caller must
// choose a name that fits.
void SaveExportPng(const ImageBuffer& image, const std::filesystem::path& file)
{
    WriteEncoded(file, [&] { return EncodePng(image, PngOptions{image.hasTransparency(), 1}); });
}

void SaveExportJpeg(const ImageBuffer& image, const std::filesystem::path& file)
{
    WriteEncoded(file, [&] { return EncodeJpeg(image, 90); });
}

void SaveExportBmp(const ImageBuffer& image, const std::filesystem::path& file)
{
    WriteEncoded(file, [&] { return EncodeBmp(image); });
}

} // namespace imaging
