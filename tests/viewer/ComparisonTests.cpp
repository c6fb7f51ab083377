// The comparison view's geometry, its composition and the drag throttle, without a window.
#include <gtest/gtest.h>

#include "platform/Ticks.h"
#include "viewer/ComparisonView.h"
#include "viewer/DisplayBitmap.h"
#include "viewer/DividerDrag.h"
#include "TestFiles.h"

using viewer::FitPreview;

TEST(FitPreview, FitsToTheWiderSideAndCentres)
{
    struct Case {
        const char* what;
        QSize panel, picture;
        QRect expected;
    };
    // The fitted side takes the panel's length; the other is scaled, then centred with half pixels
    // dropped. The wide picture gets height 496 * 500 / 1000 = 248 and top (410 - 248) / 2 = 81;
    // the tall one gets width 205 and left 291 / 2 = 145. The two rounding rows together pin
    // half-to-even: 2.5 goes down, 3.5 goes up. Rows with a zero side expect a collapsed but still
    // centred rectangle.
    const Case cases[] = {
        {"wide picture", {496, 410}, {1000, 500}, {0, 81, 496, 248}},
        {"tall picture", {496, 410}, {500, 1000}, {145, 0, 205, 410}},
        {"panel's own aspect fits to width", {496, 410}, {992, 820}, {0, 0, 496, 410}},
        {"height 2.5 rounds to 2", {5, 100}, {2, 1}, {0, 49, 5, 2}},
        {"height 3.5 rounds to 4", {7, 100}, {2, 1}, {0, 48, 7, 4}},
        {"panel without area", {0, 0}, {1000, 500}, {0, 0, 0, 0}},
        {"panel without width", {0, 410}, {1000, 500}, {0, 205, 0, 0}},
        {"panel without height", {496, 0}, {500, 1000}, {248, 0, 0, 0}},
        {"picture without area", {496, 410}, {0, 0}, {0, 205, 496, 0}},
        {"picture without width", {496, 410}, {0, 500}, {248, 0, 0, 410}},
        {"picture without height", {496, 410}, {500, 0}, {0, 205, 496, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FitPreview(c.panel, c.picture, true, QPoint(7, 9)), c.expected) << c.what;
}

TEST(FitPreview, BeforeAnyPictureFillsThePanelWhereTheViewIs)
{
    // With the flag false the position comes from the last argument; the cases above pass the same
    // (7, 9) with true and must not be moved by it.
    EXPECT_EQ(FitPreview({496, 410}, {0, 0}, false, QPoint(7, 9)), QRect(7, 9, 496, 410));
}

TEST(CentredDivider, HalvesTruncateTowardZero)
{
    // Each coordinate is (panel - divider) / 2: 441 / 2 gives 220 and -1590 / 2 gives -795. The
    // negative odd differences tell truncation from flooring: -55 / 2 must be -27, not -28, and
    // -1529 / 2 must be -764.
    EXPECT_EQ(viewer::CentredDivider({496, 410}, {55, 2000}), QPoint(220, -795));
    EXPECT_EQ(viewer::CentredDivider({0, 0}, {55, 2000}), QPoint(-27, -1000));
    EXPECT_EQ(viewer::CentredDivider({562, 471}, {55, 2000}), QPoint(253, -764));
}

TEST(SplitColumn, DividerCentreInViewPixelsLimitedToTheView)
{
    // Divider left 220 in a 496-wide panel: its white line is panel column 247.
    EXPECT_EQ(viewer::SplitColumn(220, 55, 0, 496, 496), 247);
    // The centre is 220 + 27 = 247 in the panel; less the view's left edge at 145 that is view
    // column 102.
    EXPECT_EQ(viewer::SplitColumn(220, 55, 145, 205, 205), 102);
    // -27 + 27 lands exactly on the lower limit 0, and 469 + 27 below exactly on the upper limit
    // 496, which is one past the last column. The far-off values must be held at the same limits.
    EXPECT_EQ(viewer::SplitColumn(-27, 55, 0, 496, 496), 0);
    EXPECT_EQ(viewer::SplitColumn(-5000, 55, 0, 496, 496), 0);
    EXPECT_EQ(viewer::SplitColumn(469, 55, 0, 496, 496), 496);
    EXPECT_EQ(viewer::SplitColumn(90000, 55, 0, 496, 496), 496);
    // A preview narrower than the view is split in proportion: 248 * 247 / 496 = 123.5 -> 124.
    EXPECT_EQ(viewer::SplitColumn(220, 55, 0, 496, 248), 124);
    // A view without width must give 0 rather than divide by that width.
    EXPECT_EQ(viewer::SplitColumn(220, 55, 0, 0, 0), 0);
}

namespace {

// Every pixel different, so that a copy from the wrong place or a resampled pixel shows.
QImage Pattern(int width, int height, int seed)
{
    // Red and green hold the coordinates in 8 bits each, so pixels differ only up to 256 on a
    // side. The seed in blue keeps two patterns apart at every position.
    QImage image(width, height, viewer::kDisplayFormat);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb(x, y, seed));
    return image;
}

// Column by column, whether the view shows the source (1) or the result (2), or neither (0).
std::vector<int> Origins(const QImage& view, const QImage& source, const QImage& result)
{
    std::vector<int> origins;
    for (int x = 0; x < view.width(); ++x) {
        // One differing pixel anywhere in the column clears the flag, so a partly copied column
        // counts as neither. The source is asked first, so source and result must differ for a 2
        // to be possible.
        bool fromSource = true, fromResult = true;
        for (int y = 0; y < view.height(); ++y) {
            fromSource = fromSource && view.pixel(x, y) == source.pixel(x, y);
            fromResult = fromResult && view.pixel(x, y) == result.pixel(x, y);
        }
        origins.push_back(fromSource ? 1 : fromResult ? 2 : 0);
    }
    return origins;
}

} // namespace

TEST(ComposeComparison, SourceLeftOfTheSplitResultFromItOn)
{
    const QImage source = Pattern(8, 5, 1), result = Pattern(8, 5, 2);
    // The split is the first result column: 3 leaves columns 0 to 2 to the source. Values outside
    // 0 to 8 must act like the nearer end.
    const std::pair<int, std::vector<int>> cases[] = {
        {3, {1, 1, 1, 2, 2, 2, 2, 2}},
        {0, {2, 2, 2, 2, 2, 2, 2, 2}},
        {8, {1, 1, 1, 1, 1, 1, 1, 1}},
        {-40, {2, 2, 2, 2, 2, 2, 2, 2}},
        {40, {1, 1, 1, 1, 1, 1, 1, 1}},
    };
    for (const auto& [split, expected] : cases) {
        QImage view(8, 5, viewer::kDisplayFormat);
        // No pattern pixel has this green, so a column the composition left untouched shows up as
        // 0 in Origins.
        view.fill(Qt::green);
        viewer::ComposeComparison(view, source, result, split);
        EXPECT_EQ(Origins(view, source, result), expected) << "split " << split;
    }

    QImage view(8, 5, viewer::kDisplayFormat);
    view.fill(Qt::green);
    viewer::ComposeSourceOnly(view, source);
    EXPECT_EQ(view, source);
}

TEST(ComposeComparison, AResultOfAnotherSizeIsStretchedOverTheRightPart)
{
    const QImage source = Pattern(8, 4, 1);
    QImage result(4, 2, viewer::kDisplayFormat);
    result.fill(Qt::blue);
    QImage view(8, 4, viewer::kDisplayFormat);
    view.fill(Qt::green);
    viewer::ComposeComparison(view, source, result, 2);
    for (int y = 0; y < 4; ++y) {
        EXPECT_EQ(view.pixel(1, y), source.pixel(1, y));
        for (int x = 2; x < 8; ++x)
            EXPECT_EQ(view.pixel(x, y), qRgb(0, 0, 255)) << x << "," << y;
    }

    // An empty result, or one narrower than the split, leaves nothing stale right of the split.
    for (const QImage& nothingThere : {QImage(), result}) {
        // Painted green again for each round, so that the zeros expected below can come only from
        // this call and not from the one before.
        view.fill(Qt::green);
        viewer::ComposeComparison(view, source, nothingThere, 5);
        EXPECT_EQ(view.pixel(4, 3), source.pixel(4, 3));
        for (int x = 5; x < 8; ++x)
            EXPECT_EQ(view.pixel(x, 3), 0u) << x;
    }
}

TEST(DividerDrag, RedrawsOnlyFortyMillisecondsAfterTheLastOneAcrossTheWrap)
{
    EXPECT_TRUE(viewer::DividerMoveDue(1040, 1000));
    EXPECT_FALSE(viewer::DividerMoveDue(1039, 1000));
    EXPECT_FALSE(viewer::DividerMoveDue(1000, 1000));
    // Unsigned 32-bit subtraction carries over the wrap: 20 - 0xFFFFFFF0 is 20 + 16 = 36, still
    // under 40.
    EXPECT_FALSE(viewer::DividerMoveDue(20, 0xFFFFFFF0u));  // 36 ms across the wrap
    EXPECT_TRUE(viewer::DividerMoveDue(24, 0xFFFFFFF0u));   // 40 ms across the wrap
}

TEST(DividerDrag, TheClockCanBeReplacedAndRestored)
{
    // The setter hands back the source it replaces. It is empty here only as long as no earlier
    // test leaves its own clock installed, which is why the empty source is put back below.
    viewer::TickSource previous = viewer::SetDragTickSource([] { return 12345u; });
    EXPECT_FALSE(previous);
    EXPECT_EQ(viewer::DragTickCount(), 12345u);
    viewer::SetDragTickSource({});
    // Read before DragTickCount, since the difference is unsigned: in the opposite order a tick in
    // between would turn it into a huge number.
    const std::uint32_t system = platform::TickCount();
    EXPECT_LE(viewer::DragTickCount() - system, 1000u);
}

TEST(DisplayBitmap, ConversionsKeepEveryChannel)
{
    imaging::ImageBuffer image = viewertest::Solid(3, 2, 10, 20, 30, 255);
    // Pixels are four bytes in the order blue, green, red, alpha, so this is the alpha of column
    // 2; the colours 10, 20, 30 therefore come back as qRgba(30, 20, 10).
    image.row(1)[4 * 2 + 3] = 128;  // (2, 1) half transparent
    const QImage straight = viewer::ToQImage(image);
    ASSERT_EQ(straight.format(), QImage::Format_ARGB32);
    EXPECT_EQ(straight.pixel(0, 0), qRgba(30, 20, 10, 255));
    EXPECT_EQ(straight.pixel(2, 1), qRgba(30, 20, 10, 128));

    const imaging::ImageBuffer back = viewer::FromQImage(straight);
    EXPECT_EQ(back.width, 3);
    EXPECT_EQ(back.pixels, image.pixels);
    // This format stores red first, so equal pixels prove that the channels are reordered and not
    // copied byte for byte.
    EXPECT_EQ(viewer::FromQImage(straight.convertToFormat(QImage::Format_RGBA8888)).pixels, image.pixels);

    const QImage display = viewer::ToDisplayBitmap(image);
    EXPECT_EQ(display.format(), viewer::kDisplayFormat);
    EXPECT_EQ(display.pixel(0, 0), qRgba(30, 20, 10, 255));
    // Half transparent over the checkerboard's white corner: halfway between the two, opaque.
    EXPECT_EQ(qAlpha(display.pixel(2, 1)), 255);
    // Alpha 128 of 255 is slightly over half and blending may round, hence the tolerance around
    // 285 / 2 = 142.
    EXPECT_NEAR(qRed(display.pixel(2, 1)), (30 + 255) / 2, 2);
    EXPECT_NEAR(qBlue(display.pixel(2, 1)), (10 + 255) / 2, 2);

    EXPECT_TRUE(viewer::ToQImage(imaging::ImageBuffer()).isNull());
    EXPECT_TRUE(viewer::FromQImage(QImage()).empty());
}
