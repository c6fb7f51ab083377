#include "ImageBuffer.h"

#include <algorithm>

namespace imaging {

namespace {

// Integer division rounding to the nearest, halves to even.
inline std::uint32_t DivideRounded(std::uint64_t numerator, std::uint64_t denominator)
{
    std::uint64_t quotient = numerator / denominator;
    const std::uint64_t twice = 2 * (numerator % denominator);
    if (twice > denominator || (twice == denominator && (quotient & 1)))
        ++quotient;
    return std::uint32_t(quotient);
}

} // namespace

void DrawLinearBlend(ImageBuffer& target, const ImageBuffer& source, int x, int y, std::uint8_t opacity)
{
    if (target.empty() || source.empty() || opacity == 0)
        return;
    const long long left = std::max<long long>(0, x), top = std::max<long long>(0, y);
    const long long right = std::min<long long>(target.width, (long long)x + source.width);
    const long long bottom = std::min<long long>(target.height, (long long)y + source.height);
    if (left >= right || top >= bottom)
        return;

    const std::uint32_t o = opacity;
    for (long long ty = top; ty < bottom; ++ty) {
        std::uint8_t* d = target.row(int(ty)) + left * 4;
        const std::uint8_t* s = source.row(int(ty - y)) + (left - x) * 4;
        for (long long tx = left; tx < right; ++tx, d += 4, s += 4) {
            const std::uint32_t sa = s[3], da = d[3];
            if (sa == 255 && da == 255) {
                // Both opaque: R x (255 - o)/255 + E x o/255. The numerator is never an odd
                // multiple of 127.5, so adding 127 rounds exactly.
                for (int c = 0; c < 3; ++c)
                    d[c] = std::uint8_t((s[c] * o + d[c] * (255 - o) + 127) / 255);
                continue;
            }
            // Over-composition with the drawn alpha scaled by o/255, in units of 1/65025.
            const std::uint64_t drawn = std::uint64_t(sa) * o;
            if (drawn == 0)
                continue;
            const std::uint64_t kept = std::uint64_t(da) * (65025 - drawn);     // units of 1/(255 x 65025)
            const std::uint64_t total = drawn * 255 + kept;
            for (int c = 0; c < 3; ++c)
                d[c] = std::uint8_t(std::min<std::uint32_t>(255, DivideRounded(s[c] * drawn * 255 + d[c] * kept, total)));
            d[3] = std::uint8_t(std::min<std::uint32_t>(255, DivideRounded(total, 65025)));
        }
    }
}

} // namespace imaging
