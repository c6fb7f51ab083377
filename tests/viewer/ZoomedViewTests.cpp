// Looking into the view without a window: the zoom steps, keeping the zoomed picture on the panel,
// and the layers that pans move instead of drawing them anew.
#include <gtest/gtest.h>

#include <cmath>

#include "viewer/DisplayBitmap.h"
#include "viewer/ZoomedView.h"
#include "TestFiles.h"

namespace {

using viewer::Placement;

TEST(ZoomSteps, FollowRoundPercentagesWithTheFitAmongThem)
{
    struct Case {
        double zoom, fit;
        int direction;
        double expected;
    };
    const Case cases[] = {
        {1.0, 0.4, 1, 1.5},          {1.0, 0.4, -1, 2.0 / 3},   {2.0 / 3, 0.4, -1, 0.5},
        {0.5, 0.4, -1, 0.4},         {0.4, 0.4, -1, 0.4},       // the fit is the floor when below 100 %
        {0.4, 0.4, 1, 0.5},          {32.0, 0.4, 1, 32.0},      // and 3200 % the ceiling
        {1.0, 56.0, 1, 1.5},         {32.0, 56.0, 1, 56.0},     // a tiny picture's fit lies above 3200 %
        {1.0, 56.0, -1, 1.0},        {0.9, 0.05, 1, 1.0},       // between steps: the next one
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(viewer::ZoomStep(c.zoom, c.fit, c.direction), c.expected)
            << c.zoom << " fit " << c.fit << " direction " << c.direction;
}

TEST(ZoomSteps, LabelText)
{
    EXPECT_EQ(viewer::ZoomText(1.0), "100 %");
    EXPECT_EQ(viewer::ZoomText(2.0 / 3), "67 %");
    EXPECT_EQ(viewer::ZoomText(0.0468), "4.7 %");
    EXPECT_EQ(viewer::ZoomText(32.0), "3200 %");
}

TEST(Placement, ZoomAboutKeepsTheAnchorsPicturePoint)
{
    const Placement from{1.5, QPointF(-37.25, 12.5)};
    const QPointF anchor(123.0, 45.0);
    const Placement to = viewer::ZoomAbout(from, 6.0, anchor);
    EXPECT_DOUBLE_EQ(viewer::PicturePoint(to, anchor).x(), viewer::PicturePoint(from, anchor).x());
    EXPECT_DOUBLE_EQ(viewer::PicturePoint(to, anchor).y(), viewer::PicturePoint(from, anchor).y());
}

TEST(Placement, ConfineCoversThePanelByWholePixelsOrCentres)
{
    const QSize panel(500, 400);
    // Larger than the panel across, smaller down: kept on the panel across with its fraction,
    // centred down.
    const Placement confined = viewer::Confine({2.0, QPointF(40.25, -90.0)}, panel, QSize(1000, 100));
    EXPECT_DOUBLE_EQ(confined.origin.x(), -0.75);
    EXPECT_DOUBLE_EQ(confined.origin.y(), 100.0);
    EXPECT_DOUBLE_EQ(viewer::Confine({2.0, QPointF(-3000.5, 0)}, panel, QSize(1000, 100)).origin.x(), -1499.5);
    EXPECT_EQ(viewer::CoveredPixels(confined, panel, QSize(1000, 100)), QRect(0, 100, 500, 200));
    EXPECT_EQ(viewer::CoveredPixels({1.0, QPointF(10.5, -5)}, panel, QSize(100, 1000)), QRect(10, 0, 100, 400));
}

// A view of 64 x 48 over a x3 result of a coded picture.
struct LayersCase {
    const char* name;
    double zoom;
    bool result;
    bool transparent;
};

class LayersTest : public ::testing::TestWithParam<LayersCase> {};

// However the view is panned, the layers moved in their ring and the strips drawn into them give
// the very view that drawing everything anew gives.
TEST_P(LayersTest, PansGiveTheViewThatDrawingAnewGives)
{
    const LayersCase c = GetParam();
    imaging::ImageBuffer source = viewertest::Coded(90, 70);
    const imaging::ImageBuffer result = viewertest::Coded(270, 210);
    if (c.transparent)
        for (int y = 0; y < source.height; y += 3)
            source.row(y)[4 * (y % source.width) + 3] = 90;
    viewer::PictureLevels sourceLevels(&source), resultLevels(&result), none;
    viewer::PictureLevels& second = c.result ? resultLevels : none;
    const QSize panel(64, 48);
    const QSize picture(270, 210);
    Placement placement{c.zoom, QPointF(-100.25, -60.5)};
    viewer::ZoomedLayers moved;
    const QPoint pans[] = {{7, 3}, {-20, 0}, {0, -33}, {63, 47}, {-64, -48}, {-200, 150}, {5, -5}, {31, 17}};
    for (const QPoint& pan : pans) {
        placement.origin += QPointF(pan);
        placement = viewer::Confine(placement, panel, picture);
        const QRect view = viewer::CoveredPixels(placement, panel, picture);
        moved.Update(view, placement, picture, sourceLevels, second);
        viewer::ZoomedLayers fresh;
        fresh.Update(view, placement, picture, sourceLevels, second);
        for (int split : {0, 17, view.width()}) {
            QImage a(view.size(), viewer::kDisplayFormat), b(view.size(), viewer::kDisplayFormat);
            moved.Compose(a, split);
            fresh.Compose(b, split);
            ASSERT_EQ(a, b) << c.name << " after a pan of " << pan.x() << ", " << pan.y() << " split " << split;
        }
    }
    EXPECT_LT(moved.lastDrawn(), 64 * 48);
}

INSTANTIATE_TEST_SUITE_P(Zooms, LayersTest,
                         ::testing::Values(LayersCase{"sharp", 4.0, true, false}, LayersCase{"smooth", 0.75, true, false},
                                           LayersCase{"reduced", 0.3, true, false},
                                           LayersCase{"source alone", 2.5, false, false},
                                           LayersCase{"transparent", 1.5, true, true}),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             for (char& ch : name)
                                 if (ch == ' ')
                                     ch = '_';
                             return name;
                         });

// Each reduced copy averages 2 x 2 pixels, rounding halves up; an odd last column or row
// averages what there is.
TEST(PictureLevels, ReducedCopiesAverageTwoByTwo)
{
    imaging::ImageBuffer picture(3, 3);
    const std::uint8_t values[9] = {0, 10, 255, 3, 4, 200, 255, 255, 1};
    for (int i = 0; i < 9; ++i)
        for (int c = 0; c < 4; ++c)
            picture.pixels[std::size_t(4 * i + c)] = std::uint8_t(values[i] ^ (c == 2 ? 0xFF : 0));
    viewer::PictureLevels levels(&picture);
    const imaging::ImageBuffer& half = levels.Level(1);
    ASSERT_EQ(QSize(half.width, half.height), QSize(2, 2));
    const int expected[4] = {(0 + 10 + 3 + 4 + 2) / 4, (255 * 2 + 200 * 2 + 2) / 4, (255 * 2 + 255 * 2 + 2) / 4, 1};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(half.pixels[std::size_t(4 * i)], expected[i]) << i;
        EXPECT_EQ(half.pixels[std::size_t(4 * i + 3)], expected[i]) << i;
    }
    // Red is the complement of the others: the average of complements, rounded the same way.
    EXPECT_EQ(half.pixels[2], (255 * 4 - (0 + 10 + 3 + 4) + 2) / 4);
    EXPECT_EQ(levels.Level(2).width, 1);
    EXPECT_EQ(&levels.Level(9), &levels.Level(2));
}

// Sharp zooms show each picture pixel as a square of its own colour; the source is stretched
// over the result's area, so both show the same place.
TEST(DrawLayer, SharpSquaresAndAlignedSides)
{
    const imaging::ImageBuffer source = viewertest::Coded(20, 10);
    const imaging::ImageBuffer result = viewertest::Coded(80, 40);
    viewer::PictureLevels sourceLevels(&source), resultLevels(&result);
    QImage view(40, 40, viewer::kDisplayFormat);
    viewer::DrawLayer(view, view.rect(), QPointF(-10, -4), 2.0, QSize(80, 40), resultLevels);
    for (int x = 0; x < 40; ++x)
        EXPECT_EQ(viewertest::PlaceOf(view.pixel(x, 0)), std::make_pair((x + 10) / 2, 2)) << x;
    viewer::DrawLayer(view, view.rect(), QPointF(-10, -4), 2.0, QSize(80, 40), sourceLevels);
    for (int x = 0; x < 40; ++x)
        EXPECT_EQ(viewertest::PlaceOf(view.pixel(x, 0)).first, (x + 10) / 8) << x;
}

} // namespace
