// The divider picture, pixel by pixel, against what it should show.
#include <gtest/gtest.h>

#include <QImage>
#include <cstdlib>

#include "viewer/DividerPicture.h"
#include "TestFiles.h"

namespace {

enum class Shade { Clear, White, Black };

// The picture as described: a black-white-black line in columns 26 to 28 over the full height;
// a black handle over rows 978 to 1022 with a white frame one pixel inside its edge, the line's
// white kept in the handle's outer rows; two white triangles inside it, 31 rows high and 16
// columns wide at row 999, flat sides in columns 24 and 31, points in columns 9 and 46.
Shade Expected(int x, int y)
{
    if (y < 978 || y > 1022)
        return x == 27 ? Shade::White : (x == 26 || x == 28) ? Shade::Black : Shade::Clear;
    if (y == 978 || y == 1022)
        return x == 27 ? Shade::White : Shade::Black;
    if (y == 979 || y == 1021)
        return x >= 1 && x <= 53 ? Shade::White : Shade::Black;
    if (x == 1 || x == 53)
        return Shade::White;
    const int fromMiddle = std::abs(y - 999);
    if (fromMiddle <= 15 && ((x >= 9 + fromMiddle && x <= 24) || (x >= 31 && x <= 46 - fromMiddle)))
        return Shade::White;
    return Shade::Black;
}

Shade Actual(QRgb pixel)
{
    if (qAlpha(pixel) == 0)
        return Shade::Clear;
    if (pixel == qRgb(255, 255, 255))
        return Shade::White;
    if (pixel == qRgb(0, 0, 0))
        return Shade::Black;
    ADD_FAILURE() << "unexpected colour " << std::hex << pixel;
    return Shade::Clear;
}

} // namespace

TEST(DividerPicture, EveryPixelAsDescribed)
{
    const QImage picture = viewer::DividerPicture().convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(picture.size(), QSize(55, 2000));
    int wrong = 0, white = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const Shade actual = Actual(picture.pixel(x, y));
            white += actual == Shade::White;
            if (actual != Expected(x, y) && ++wrong <= 10)
                ADD_FAILURE() << "pixel " << x << ", " << y;
        }
    EXPECT_EQ(wrong, 0);
    // Line 1955 + 2, frame 188, triangles 2 x 256.
    EXPECT_EQ(white, 2657);
    EXPECT_EQ(picture.width() / 2, 27);
}

TEST(DividerPicture, StoredWithAFourBitPaletteOfTransparentWhiteAndBlack)
{
    const auto png = viewertest::ReadFile(VANTREL_SOURCE_DIR "/resources/divider.png");
    ASSERT_GT(png.size(), 60u);
    EXPECT_EQ(png[24], 4);  // bit depth
    EXPECT_EQ(png[25], 3);  // colour type: palette
    // PLTE follows the 25-byte header chunk: 9 bytes, three entries.
    const std::size_t plte = 8 + 25;
    ASSERT_EQ(std::string(png.begin() + plte + 4, png.begin() + plte + 8), "PLTE");
    EXPECT_EQ(png[plte + 3], 9);
    const std::vector<std::uint8_t> whiteThenBlack(png.begin() + plte + 11, png.begin() + plte + 17);
    EXPECT_EQ(whiteThenBlack, (std::vector<std::uint8_t>{255, 255, 255, 0, 0, 0}));
    const std::size_t trns = plte + 12 + 9;
    ASSERT_EQ(std::string(png.begin() + trns + 4, png.begin() + trns + 8), "tRNS");
    EXPECT_EQ(png[trns + 3], 1);
    EXPECT_EQ(png[trns + 8], 0);  // the first entry is fully transparent
}
