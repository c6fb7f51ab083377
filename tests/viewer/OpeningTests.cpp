// Which files the viewer takes, how it decodes them, and the size-label text.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdlib>
#include <cstring>

#include "viewer/ImageOpening.h"
#include "TestFiles.h"

using viewer::IsSupportedFile;
using viewer::TakesTiffRoute;

TEST(IsSupportedFile, TakesTheDecodableExtensionsInAnyCase)
{
    for (const char* name : {"a.jpg", "a.JPE", "a.jpeg", "a.JFIF", "a.jfi", "a.png", "a.Bmp", "a.webp", "a.psd",
                             "a.TIF", "a.tiff", "a.tga", "a.gif", "/some/dir/photo.JPG"})
        EXPECT_TRUE(IsSupportedFile(name)) << name;
    // The last extension of the last path component decides, so neither "photo.png.zip" nor a
    // folder named "photos.png" counts, and "png" without a dot is no extension.
    for (const char* name : {"notes.txt", "photo.png.zip", "noextension", "photos.png/readme", "a.jpgx", "a.svg",
                             "png", ""})
        EXPECT_FALSE(IsSupportedFile(name)) << name;
}

TEST(TakesTiffRoute, OnlyAFinalTifOrTiffExtension)
{
    EXPECT_TRUE(TakesTiffRoute("scan.TIF"));
    EXPECT_TRUE(TakesTiffRoute("scan.TiFf"));
    EXPECT_TRUE(TakesTiffRoute("/a/b/scan.tif"));
    EXPECT_FALSE(TakesTiffRoute("x.tif.png"));
    EXPECT_FALSE(TakesTiffRoute("scans.tif/x.png"));
    EXPECT_FALSE(TakesTiffRoute("x.tiffany"));
}

TEST(DecodePicture, TiffNamesAreReadAsTiffAndEverythingElseByContent)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Name and content disagree in two of the files: a PNG called .TIF must fail, as the name
    // alone sends it to the TIFF reader, while a TIFF whose name ends in .png must decode, as its
    // content is looked at.
    const QString pngAsTif = dir.filePath("photo.TIF");
    const QString tiff = dir.filePath("scan.TIFF");
    const QString tiffAsPng = dir.filePath("x.tif.png");
    viewertest::WritePng(pngAsTif, viewertest::Halves(6, 4));
    viewertest::WriteFile(tiff, viewertest::MinimalTiff(5, 3));
    viewertest::WriteFile(tiffAsPng, viewertest::MinimalTiff(5, 3));

    // Written out instead of EXPECT_THROW because the message matters too: it must say that the
    // file is no TIFF.
    try {
        viewer::DecodePicture(pngAsTif);
        FAIL() << "a PNG file named .TIF was decoded";
    } catch (const imaging::ImageError& error) {
        EXPECT_NE(std::strstr(error.what(), "not a TIFF"), nullptr) << error.what();
    }
    for (const QString& file : {tiff, tiffAsPng}) {
        const imaging::ImageBuffer picture = viewer::DecodePicture(file);
        ASSERT_EQ(picture.width, 5);
        ASSERT_EQ(picture.height, 3);
        // Four bytes a pixel, blue first, so red is at index 2. The size assertions above keep
        // this read inside the buffer.
        const std::uint8_t* pixel = picture.row(2) + 4 * 4;  // (4, 2): R = 40, G = 20, B = 200
        EXPECT_EQ(pixel[2], 40);
        EXPECT_EQ(pixel[1], 20);
        EXPECT_EQ(pixel[0], 200);
    }
    EXPECT_THROW(viewer::DecodePicture(dir.filePath("missing.png")), imaging::ImageError);
}

TEST(IsHighResolution, StrictlyAboveThreeMillionPixelsIn64Bits)
{
    // 2000 * 1500 is exactly 3,000,000 and not above it; one more column makes 3,001,500.
    EXPECT_FALSE(viewer::IsHighResolution(2000, 1500));
    EXPECT_TRUE(viewer::IsHighResolution(2001, 1500));
    EXPECT_FALSE(viewer::IsHighResolution(3'000'000, 1));
    EXPECT_TRUE(viewer::IsHighResolution(65536, 65536));  // 2^32 wraps to 0 in 32 bits
    EXPECT_FALSE(viewer::IsHighResolution(0, 0));
}

TEST(SizeLabel, FormatAndFactor)
{
    EXPECT_EQ(viewer::SizeLabelText(640, 480, 4), QString::fromUtf8("640 x 480 px \u2192 2560 x 1920 px"));
    EXPECT_EQ(viewer::SizeLabelText(640, 480, 2),
              QString::fromUtf8("640 x 480 px \u2192 1280 x 960 px"));
    EXPECT_EQ(viewer::SizeLabelText(0, 0, 4), QString::fromUtf8("0 x 0 px \u2192 0 x 0 px"));
    // 600,000,000 * 4 is more than a signed 32-bit int can hold, so the product must be formed in
    // a wider type.
    EXPECT_EQ(viewer::SizeLabelText(600'000'000, 3, 4), QString::fromUtf8("600000000 x 3 px \u2192 2400000000 x 12 px"));
}

TEST(MakeScreenCopy, StretchesToTheScreenWithoutKeepingTheAspect)
{
    // 4:1 is squeezed to 4:3. The colours meet at column 40 of the copy, and columns 10 and 70 are
    // far enough from it to keep their exact values after filtering.
    const imaging::ImageBuffer copy = viewer::MakeScreenCopy(viewertest::Halves(400, 100), QSize(80, 60));
    ASSERT_EQ(copy.width, 80);
    ASSERT_EQ(copy.height, 60);
    EXPECT_EQ(copy.filter, imaging::ResampleFilter::HalfCosine);
    const std::uint8_t* left = copy.row(30) + 10 * 4;
    const std::uint8_t* right = copy.row(30) + 70 * 4;
    EXPECT_EQ(left[2], 255);   // red half
    EXPECT_EQ(left[0], 0);
    EXPECT_EQ(right[0], 255);  // blue half
    EXPECT_EQ(right[2], 0);
}

TEST(OpenPicture, TheWholePicturesSizeAndAScreenCopyLikeTheFullSizeRoute)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Shading across, so a reduced decoding that lost or shifted a part would show.
    imaging::ImageBuffer shaded(1600, 1000);
    // Blue runs from 0 to 255 across and green from 0 to 255 down, so a shift in either direction
    // changes values; red stays constant.
    for (int y = 0; y < 1000; ++y)
        for (int x = 0; x < 1600; ++x) {
            std::uint8_t* p = shaded.row(y) + 4 * x;
            p[0] = std::uint8_t(x * 255 / 1599);
            p[1] = std::uint8_t(y * 255 / 999);
            p[2] = 90;
        }
    const QString jpeg = dir.filePath("shaded.jpg");
    const QString png = dir.filePath("shaded.png");
    const QString tiff = dir.filePath("scan.tif");
    viewertest::WriteFile(jpeg, imaging::EncodeJpeg(shaded, 95));
    viewertest::WritePng(png, shaded);
    viewertest::WriteFile(tiff, viewertest::MinimalTiff(5, 3));

    // Half size, 800 x 500, still covers the screen; a quarter, 400 x 250, would be short of its
    // 300 rows.
    const QSize screen(400, 300);  // the JPEG is then decoded at half size
    for (const QString& file : {jpeg, png}) {
        SCOPED_TRACE(file.toStdString());
        const viewer::OpenedPicture opened = viewer::OpenPicture(file, screen);
        EXPECT_EQ(opened.width, 1600);
        EXPECT_EQ(opened.height, 1000);
        // Equal sizes are asserted because the loop below indexes both buffers by the length of
        // one.
        ASSERT_EQ(opened.screenCopy.width, 400);
        ASSERT_EQ(opened.screenCopy.height, 300);
        EXPECT_EQ(opened.screenCopy.filter, imaging::ResampleFilter::HalfCosine);
        // The reference goes the long way: decode at full size, then shrink. The two routes need
        // not match exactly, so the mean difference per byte is limited to 1.5 of 255 instead of
        // asking for equality.
        const imaging::ImageBuffer whole = viewer::MakeScreenCopy(viewer::DecodePicture(file), screen);
        double difference = 0;
        for (std::size_t i = 0; i < whole.pixels.size(); ++i)
            difference += std::abs(int(whole.pixels[i]) - int(opened.screenCopy.pixels[i]));
        EXPECT_LT(difference / double(whole.pixels.size()), 1.5);
    }

    const viewer::OpenedPicture scan = viewer::OpenPicture(tiff, screen);
    EXPECT_EQ(scan.width, 5);
    EXPECT_EQ(scan.height, 3);
    // A picture smaller than the screen is enlarged to it, while width and height still report the
    // file's own size.
    EXPECT_EQ(scan.screenCopy.width, 400);
    // The rule that the name picks the TIFF reader must hold on this route as well as in
    // DecodePicture.
    viewertest::WritePng(dir.filePath("png.TIFF"), shaded);
    EXPECT_THROW(viewer::OpenPicture(dir.filePath("png.TIFF"), screen), imaging::ImageError);
    EXPECT_THROW(viewer::OpenPicture(dir.filePath("missing.jpg"), screen), imaging::ImageError);
}

// Every extension that is taken when dropped is offered by "All supported" and by a filter of
// its own type, and nothing else is.
TEST(OpenDialogFilters, AllSupportedComesFirstAndOffersEveryTakenExtension)
{
    const QStringList filters = viewer::OpenDialogFilters();
    // One combined entry and eight for single types; the size is asserted because entries are
    // indexed below.
    ASSERT_EQ(filters.size(), 9);
    const auto patterns = [](const QString& filter) {
        // Takes the text between the brackets: in "TIFF Image (*.tiff *.tif)" they are at 11 and
        // 24, so 12 characters from 12 on are split into two patterns.
        const qsizetype open = filter.indexOf('(');
        return filter.mid(open + 1, filter.indexOf(')') - open - 1).split(' ');
    };
    ASSERT_TRUE(filters[0].startsWith("All supported ("));
    const QStringList all = patterns(filters[0]);
    QStringList typed;
    // Starts at 1 to leave out the combined entry, which would otherwise satisfy the check for a
    // filter of the extension's own type.
    for (qsizetype i = 1; i < filters.size(); ++i)
        typed << patterns(filters[i]);
    for (const char* extension : {"jpg", "jpe", "jpeg", "jfif", "jfi", "bmp", "png", "webp", "psd", "tiff", "tif",
                                  "tga", "gif"}) {
        const QString pattern = QString("*.") + extension;
        EXPECT_TRUE(all.contains(pattern)) << extension;
        EXPECT_TRUE(typed.contains(pattern)) << extension;
    }
    // The opposite direction: "*.tif" loses its star and becomes "a.tif", which must be accepted,
    // so no filter offers a file the viewer would refuse.
    for (const QString& pattern : all + typed)
        EXPECT_TRUE(IsSupportedFile("a" + pattern.mid(1))) << pattern.toStdString();
    EXPECT_EQ(filters[6], "TIFF Image (*.tiff *.tif)");
}
