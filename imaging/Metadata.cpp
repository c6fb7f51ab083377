/*
 * Carries EXIF blocks and ICC profiles from one encoded picture to another without decoding
 * pixels. Reading picks a parser by signature; the parser walks the container's chunks or segments
 * and stops at a length that runs past the data, keeping what it has found so far. EXIF is held as
 * a bare TIFF-structured block, so a JPEG prefix is stripped on reading and put back on writing.
 * The Add functions splice the blocks into a finished file and return a new one, while EncodeWebp
 * produces such a file from pixels.
 */
#include "Metadata.h"

#include "OrientationTag.h"

#include <webp/encode.h>
#include <webp/mux.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>

namespace imaging {

namespace {

std::uint32_t Big32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

std::uint32_t Little32(const std::uint8_t* p)
{
    return std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
}

// Takes an explicit length because several signatures contain zero bytes, at which a string
// comparison would stop.
bool StartsWith(const std::uint8_t* data, std::size_t size, const char* text, std::size_t length)
{
    return size >= length && std::memcmp(data, text, length) == 0;
}

// A zlib stream of unknown decoded size; nothing when it is damaged or decodes to more than a
// profile can sensibly hold.
std::vector<std::uint8_t> Inflate(const std::uint8_t* data, std::size_t size)
{
    constexpr std::size_t kMost = std::size_t(64) << 20;
    std::vector<std::uint8_t> out;
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        return {};
    stream.next_in = const_cast<Bytef*>(data);
    stream.avail_in = uInt(size);
    int status = Z_OK;
    while (status == Z_OK) {
        const std::size_t have = out.size();
        // The status is still Z_OK here, so leaving the loop at the limit also fails the
        // end-of-stream test below.
        if (have >= kMost) {
            out.clear();
            break;
        }
        // Grows in 64 KiB steps; the output pointer is taken again each round because resizing can
        // move the buffer.
        out.resize(have + 65536);
        stream.next_out = out.data() + have;
        stream.avail_out = 65536;
        status = inflate(&stream, Z_NO_FLUSH);
        // Trims the part that inflate left unused: a second round that yields 1000 bytes leaves
        // 65536 + 1000 in the buffer.
        out.resize(have + 65536 - stream.avail_out);
    }
    inflateEnd(&stream);
    // Data cut short ends the loop with an error status instead of Z_STREAM_END, so a partial
    // profile is never returned.
    if (status != Z_STREAM_END)
        return {};
    return out;
}

void ReadPng(const std::uint8_t* data, std::size_t size, PictureMetadata& found)
{
    std::size_t at = 8;
    // Twelve bytes is the smallest chunk: length, type and checksum around an empty body.
    while (at + 12 <= size) {
        const std::uint32_t length = Big32(data + at);
        // Compared by subtraction, which the loop condition keeps from going below zero, so a huge
        // stored length cannot wrap the sum.
        if (length > size - at - 12)
            break;
        const std::uint8_t* type = data + at + 4;
        const std::uint8_t* body = data + at + 8;
        if (std::memcmp(type, "eXIf", 4) == 0) {
            found.exif.assign(body, body + length);
        } else if (std::memcmp(type, "iCCP", 4) == 0) {
            // Profile name (1..79 bytes), a zero, the compression method (0), the zlib stream.
            const std::uint8_t* end = static_cast<const std::uint8_t*>(std::memchr(body, 0, std::min<std::size_t>(length, 80)));
            if (end && std::size_t(end - body) + 2 <= length && end[1] == 0) {
                // With an 11-byte name, the zero is at offset 11, the method at 12, and the stream
                // starts at 13.
                const std::size_t skip = std::size_t(end - body) + 2;
                found.icc = Inflate(body + skip, length - skip);
            }
        } else if (std::memcmp(type, "IEND", 4) == 0) {
            break;
        }
        at += std::size_t(length) + 12;
    }
}

void ReadJpeg(const std::uint8_t* data, std::size_t size, PictureMetadata& found)
{
    // Keyed by part number, so segments stored out of order are joined in the right order and a
    // repeated number replaces the earlier part.
    std::map<int, std::vector<std::uint8_t>> iccParts;
    int iccCount = 0;
    std::size_t at = 2;
    while (at + 4 <= size && data[at] == 0xFF) {
        const std::uint8_t marker = data[at + 1];
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // no length
            at += 2;
            continue;
        }
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9)  // the picture data begins: no metadata after it
            break;
        // The stored length counts its own two bytes but not the marker, so the body is two bytes
        // shorter and the next marker lies 2 + length further on.
        const std::size_t length = std::size_t(data[at + 2]) << 8 | data[at + 3];
        if (length < 2 || at + 2 + length > size)
            break;
        const std::uint8_t* body = data + at + 4;
        const std::size_t bodySize = length - 2;
        // APP1 also carries other kinds of data, so the prefix decides; the first EXIF block that
        // leaves any bytes is kept and later ones are ignored.
        if (marker == 0xE1 && StartsWith(body, bodySize, "Exif\0\0", 6) && found.exif.empty()) {
            found.exif.assign(body + 6, body + bodySize);
        } else if (marker == 0xE2 && StartsWith(body, bodySize, "ICC_PROFILE\0", 12) && bodySize >= 14) {
            // Byte 12 is the part's number and byte 13 the total, taken from the last profile
            // segment read. As map keys are distinct, the size, first key and last key together
            // show below that no number is missing.
            iccCount = body[13];
            iccParts[body[12]].assign(body + 14, body + bodySize);
        }
        at += 2 + length;
    }
    // The parts are numbered from 1 to their count; a profile with a part missing is dropped.
    if (iccCount > 0 && int(iccParts.size()) == iccCount && iccParts.begin()->first == 1 &&
        iccParts.rbegin()->first == iccCount)
        for (const auto& [number, part] : iccParts)
            found.icc.insert(found.icc.end(), part.begin(), part.end());
}

void ReadWebp(const std::uint8_t* data, std::size_t size, PictureMetadata& found)
{
    std::size_t at = 12;
    while (at + 8 <= size) {
        const std::uint32_t length = Little32(data + at + 4);
        if (length > size - at - 8)
            break;
        const std::uint8_t* body = data + at + 8;
        if (std::memcmp(data + at, "ICCP", 4) == 0) {
            found.icc.assign(body, body + length);
        } else if (std::memcmp(data + at, "EXIF", 4) == 0) {
            // Some writers keep the JPEG segment's "Exif\0\0" in front.
            const std::size_t skip = StartsWith(body, length, "Exif\0\0", 6) ? 6 : 0;
            found.exif.assign(body + skip, body + length);
        }
        // RIFF pads chunks to an even length without counting the pad byte: a body of 5 bytes
        // advances by 8 + 5 + 1 = 14.
        at += 8 + std::size_t(length) + (length & 1);
    }
}

void PutChunk(std::vector<std::uint8_t>& out, const char* type, const std::vector<std::uint8_t>& body)
{
    const std::uint32_t size = std::uint32_t(body.size());
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(std::uint8_t(size >> shift));
    // The checksum covers the type and the body but not the length, so the place where the type
    // starts is remembered.
    const std::size_t typeAt = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), body.begin(), body.end());
    const std::uint32_t crc = std::uint32_t(crc32(0, out.data() + typeAt, uInt(body.size() + 4)));
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(std::uint8_t(crc >> shift));
}

void PutSegment(std::vector<std::uint8_t>& out, std::uint8_t marker, const char* signature, std::size_t signatureSize,
                const std::uint8_t* body, std::size_t size)
{
    // The length field has two bytes and includes itself, so the caller must keep signature and
    // body together within 65533 bytes.
    const std::size_t length = 2 + signatureSize + size;
    out.push_back(0xFF);
    out.push_back(marker);
    out.push_back(std::uint8_t(length >> 8));
    out.push_back(std::uint8_t(length));
    out.insert(out.end(), signature, signature + signatureSize);
    out.insert(out.end(), body, body + size);
}

} // namespace

PictureMetadata ReadMetadata(const std::uint8_t* data, std::size_t size)
{
    PictureMetadata found;
    if (StartsWith(data, size, "\x89PNG\r\n\x1a\n", 8))
        ReadPng(data, size, found);
    else if (size >= 4 && data[0] == 0xFF && data[1] == 0xD8)
        ReadJpeg(data, size, found);
    else if (size >= 12 && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "WEBP", 4) == 0)
        ReadWebp(data, size, found);
    // Only well-formed TIFF-structured EXIF blocks are carried.
    if (found.exif.size() < 8 || !(StartsWith(found.exif.data(), found.exif.size(), "II*\0", 4) ||
                                   StartsWith(found.exif.data(), found.exif.size(), "MM\0*", 4)))
        found.exif.clear();
    // A rejected EXIF block does not affect the profile, and an unrecognised format returns both
    // empty.
    return found;
}

// Edits the value in place, so the block keeps its size and the offsets stored inside it stay
// valid. A block without the tag, or with it in another type, is left as it is.
void ResetExifOrientation(std::vector<std::uint8_t>& exif)
{
    const std::optional<OrientationTag> tag = FindOrientationTag(exif.data(), exif.size());
    if (!tag || (tag->type != 3 && tag->type != 4))
        return;
    // Upright is 1, as a SHORT or a LONG in the block's byte order.
    std::uint8_t* value = exif.data() + tag->entry + 8;
    const std::size_t width = tag->type == 3 ? 2 : 4;
    // The whole value is cleared first so that no old byte remains beside the 1; a SHORT becomes
    // 01 00 in little-endian order and 00 01 in big-endian.
    std::fill(value, value + width, std::uint8_t(0));
    value[tag->little ? 0 : width - 1] = 1;
}

std::vector<std::uint8_t> AddPngMetadata(const std::vector<std::uint8_t>& png, const PictureMetadata& metadata)
{
    constexpr std::size_t kAfterHeader = 8 + 12 + 13;  // signature, IHDR
    if (png.size() < kAfterHeader || std::memcmp(png.data() + 12, "IHDR", 4) != 0)
        throw ImageError("PNG: no header to add the metadata after");
    if (metadata.empty())
        return png;
    // The new chunks go directly behind IHDR because a colour profile must come before the palette
    // and the picture data.
    std::vector<std::uint8_t> out(png.begin(), png.begin() + kAfterHeader);
    if (!metadata.icc.empty()) {
        static const char kName[] = "ICC profile";
        std::vector<std::uint8_t> body(kName, kName + sizeof kName);  // the name and its zero
        body.push_back(0);                                           // deflate
        // Holds the capacity of the stream buffer going into compress2 and the bytes really
        // written coming out, so only that many are appended.
        uLongf packed = compressBound(uLong(metadata.icc.size()));
        std::vector<std::uint8_t> stream(packed);
        if (compress2(stream.data(), &packed, metadata.icc.data(), uLong(metadata.icc.size()), 9) != Z_OK)
            throw ImageError("PNG: the colour profile could not be compressed");
        body.insert(body.end(), stream.begin(), stream.begin() + std::ptrdiff_t(packed));
        PutChunk(out, "iCCP", body);
    }
    if (!metadata.exif.empty())
        PutChunk(out, "eXIf", metadata.exif);
    out.insert(out.end(), png.begin() + kAfterHeader, png.end());
    return out;
}

std::vector<std::uint8_t> AddJpegMetadata(const std::vector<std::uint8_t>& jpeg, const PictureMetadata& metadata)
{
    if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8)
        throw ImageError("JPEG: no start of picture to add the metadata after");
    std::size_t insertAt = 2;
    // The segment's length is counted from offset 4, so a usual JFIF length of 16 puts the
    // insertion point at 20. The minimum keeps a length that overruns the file from passing its
    // end.
    if (jpeg.size() >= 6 && jpeg[2] == 0xFF && jpeg[3] == 0xE0)  // JFIF comes first
        insertAt = std::min(jpeg.size(), 4 + (std::size_t(jpeg[4]) << 8 | jpeg[5]));
    std::vector<std::uint8_t> out(jpeg.begin(), jpeg.begin() + std::ptrdiff_t(insertAt));
    constexpr std::size_t kMostSegment = 65535 - 2;
    // EXIF has to fit one segment with its 6-byte prefix; a larger block is left out and the
    // picture is still written.
    if (!metadata.exif.empty() && metadata.exif.size() + 6 <= kMostSegment)
        PutSegment(out, 0xE1, "Exif\0\0", 6, metadata.exif.data(), metadata.exif.size());
    if (!metadata.icc.empty()) {
        constexpr std::size_t kPart = kMostSegment - 14;
        // Rounds up: each part holds up to 65519 bytes, so a profile of 100000 bytes takes two
        // parts, of 65519 and 34481.
        const std::size_t parts = (metadata.icc.size() + kPart - 1) / kPart;
        // Part number and count are one byte each, so a profile needing more than 255 parts is
        // left out whole.
        if (parts <= 255)
            for (std::size_t part = 0; part < parts; ++part) {
                char signature[14] = "ICC_PROFILE";  // the zero after the name is part of it
                signature[12] = char(part + 1);
                signature[13] = char(parts);
                const std::size_t from = part * kPart;
                PutSegment(out, 0xE2, signature, 14, metadata.icc.data() + from,
                           std::min(kPart, metadata.icc.size() - from));
            }
    }
    out.insert(out.end(), jpeg.begin() + std::ptrdiff_t(insertAt), jpeg.end());
    return out;
}

std::vector<std::uint8_t> AddWebpMetadata(const std::vector<std::uint8_t>& webp, const PictureMetadata& metadata)
{
    if (metadata.empty())
        return webp;
    const WebPData input{webp.data(), webp.size()};
    // The 0 means that the mux refers to the caller's bytes without copying them, so they must
    // stay alive until it is deleted.
    WebPMux* mux = WebPMuxCreate(&input, 0);
    if (!mux)
        throw ImageError("WebP: the picture could not be opened to add the metadata");
    bool ok = true;
    if (!metadata.icc.empty()) {
        const WebPData icc{metadata.icc.data(), metadata.icc.size()};
        ok = WebPMuxSetChunk(mux, "ICCP", &icc, 0) == WEBP_MUX_OK;
    }
    if (ok && !metadata.exif.empty()) {
        const WebPData exif{metadata.exif.data(), metadata.exif.size()};
        ok = WebPMuxSetChunk(mux, "EXIF", &exif, 0) == WEBP_MUX_OK;
    }
    WebPData assembled{};
    // Assembly runs only when the earlier steps succeeded, and the mux is deleted before the
    // result is tested so that the failure path releases it too.
    ok = ok && WebPMuxAssemble(mux, &assembled) == WEBP_MUX_OK;
    WebPMuxDelete(mux);
    if (!ok)
        throw ImageError("WebP: the metadata could not be added");
    // The assembled bytes belong to the WebP library, so they are copied into the vector before
    // being released.
    std::vector<std::uint8_t> out(assembled.bytes, assembled.bytes + assembled.size);
    WebPDataClear(&assembled);
    return out;
}

std::vector<std::uint8_t> EncodeWebp(const ImageBuffer& image, bool lossless, int quality)
{
    if (image.empty())
        throw ImageError("WebP: the picture is empty");
    if (image.width > WEBP_MAX_DIMENSION || image.height > WEBP_MAX_DIMENSION)
        throw ImageError("WebP: the picture is too large (at most " + std::to_string(WEBP_MAX_DIMENSION) +
                         " pixels a side)");
    std::uint8_t* encoded = nullptr;
    // Bytes from one row to the next; the buffer's rows are packed without padding.
    const int stride = image.width * 4;
    const std::size_t size =
        lossless ? WebPEncodeLosslessBGRA(image.pixels.data(), image.width, image.height, stride, &encoded)
                 : WebPEncodeBGRA(image.pixels.data(), image.width, image.height, stride,
                                  float(std::clamp(quality, 0, 100)), &encoded);
    // The encoder reports failure by a size of 0. Quality outside 0 to 100 is clamped, not
    // refused, and has no effect on a lossless picture.
    if (size == 0 || !encoded) {
        WebPFree(encoded);
        throw ImageError("WebP: the picture could not be encoded");
    }
    std::vector<std::uint8_t> out(encoded, encoded + size);
    WebPFree(encoded);
    return out;
}

} // namespace imaging
