// The viewer's two costs that a user feels, each against a reference measured in the same run:
//  - opening a 24-megapixel JPEG (decode, screen-sized copy, view preview, first composition)
//    against decoding it alone at full size; the opening should cost little more than the
//    decoding. It is measured as the window opens pictures (a reduced-scale decode for the
//    screen copy) and through the full-size picture, the route of the other formats;
//  - one divider redraw of a 1920 x 1080 view against one plain copy of a frame that size;
//    the redraw copies rows and should cost about one frame copy;
//  - the method suggestion on the full-size picture, against the decoding;
//  - looking into a x4 result: a divider move and a pan at 50 %, 100 % and 800 %, each against the
//    same frame copy; both should stay within 4 ms, drawing only what comes into view.
//
//   bench_viewer [REPEATS]

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <random>
#include <vector>

#include "imaging/PictureKind.h"
#include "viewer/ComparisonView.h"
#include "viewer/DisplayBitmap.h"
#include "viewer/ImageOpening.h"
#include "viewer/ZoomedView.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Cost {
    double wall = 1e30;  // seconds
    double cpu = 1e30;   // seconds of processor time over all threads
};

// The best of `repeats` runs. The processor time tells the work apart from waiting when other
// programs share the machine; the wall time is what the user sees.
Cost BestCost(int repeats, const std::function<void()>& action)
{
    Cost best;
    for (int i = 0; i < repeats; ++i) {
        const std::clock_t cpuStart = std::clock();
        const auto start = Clock::now();
        action();
        best.wall = std::min(best.wall, std::chrono::duration<double>(Clock::now() - start).count());
        best.cpu = std::min(best.cpu, double(std::clock() - cpuStart) / CLOCKS_PER_SEC);
    }
    return best;
}

double BestSeconds(int repeats, const std::function<void()>& action)
{
    return BestCost(repeats, action).wall;
}

// Shading, edges and grain, so that the JPEG decoder has a photograph's amount of work.
imaging::ImageBuffer PhotoLike(int width, int height)
{
    imaging::ImageBuffer image(width, height);
    std::mt19937 random(7);
    std::uniform_int_distribution<int> grain(-10, 10);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* p = image.row(y);
        for (int x = 0; x < width; ++x, p += 4) {
            const bool edge = ((x / 89) + (y / 53)) % 2 == 0;
            p[0] = std::uint8_t(std::clamp(80 + 120 * x / width + (edge ? 30 : 0) + grain(random), 0, 255));
            p[1] = std::uint8_t(std::clamp(60 + 150 * y / height + grain(random), 0, 255));
            p[2] = std::uint8_t(std::clamp(210 - (edge ? 50 : 0) + grain(random), 0, 255));
        }
    }
    return image;
}

QImage Filled(QSize size, QRgb colour)
{
    QImage image(size, viewer::kDisplayFormat);
    image.fill(colour);
    return image;
}

} // namespace

int main(int argc, char** argv)
{
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const QSize screen(1920, 1080);
    const QSize panel(562, 471);  // the viewer's panel in the designed window

    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "vantrel-bench-viewer";
    std::filesystem::create_directories(folder);
    const std::filesystem::path jpeg = folder / "photo-24mp.jpg";
    imaging::SaveImage(PhotoLike(6000, 4000), jpeg);
    const QString path = QString::fromStdString(jpeg.string());

    // What the window does after the screen copy: the view preview and the first composition.
    QImage shown;
    const auto showInView = [&](const QSize picture, const imaging::ImageBuffer& screenCopy) {
        const QRect view = viewer::FitPreview(panel, picture, true, QPoint());
        const QImage preview =
            viewer::ToDisplayBitmap(imaging::Resample(screenCopy, view.width(), view.height()));
        QImage composed(preview.size(), viewer::kDisplayFormat);
        viewer::ComposeSourceOnly(composed, preview);
        shown = composed;
    };

    const Cost decode = BestCost(repeats, [&] { viewer::DecodePicture(path); });
    // Opening as the window opens: the JPEG decoded at a reduced scale straight for the screen copy.
    const Cost open = BestCost(repeats, [&] {
        viewer::OpenedPicture opened = viewer::OpenPicture(path, screen);
        showInView(QSize(opened.width, opened.height), opened.screenCopy);
    });
    // The route of the formats without a reduced decoding: the full-size picture, then the screen
    // copy made from it.
    const Cost openWhole = BestCost(repeats, [&] {
        imaging::ImageBuffer decoded = viewer::DecodePicture(path);
        const QSize picture(decoded.width, decoded.height);
        showInView(picture, viewer::MakeScreenCopy(std::move(decoded), screen));
    });
    std::printf("open 6000 x 4000 JPEG: decode %.1f ms, open %.1f ms, ratio %.2f (target <= 1.3)\n",
                decode.wall * 1e3, open.wall * 1e3, open.wall / decode.wall);
    std::printf("  processor time: decode %.1f ms, open %.1f ms, ratio %.2f\n", decode.cpu * 1e3, open.cpu * 1e3,
                open.cpu / decode.cpu);
    std::printf("  through the full-size picture: open %.1f ms, ratio %.2f; processor time %.1f ms, ratio %.2f\n",
                openWhole.wall * 1e3, openWhole.wall / decode.wall, openWhole.cpu * 1e3, openWhole.cpu / decode.cpu);
    {
        const double reduced = BestSeconds(repeats, [&] {
            imaging::LoadImageReduced(viewer::ToFilePath(path), 2880, 1620);
        });
        const imaging::ImageBuffer decoded = viewer::DecodePicture(path);
        imaging::ImageBuffer screenCopy;
        double toScreen = 1e30;
        for (int i = 0; i < repeats; ++i) {
            imaging::ImageBuffer input = decoded;
            const auto start = Clock::now();
            screenCopy = viewer::MakeScreenCopy(std::move(input), screen);
            toScreen = std::min(toScreen, std::chrono::duration<double>(Clock::now() - start).count());
        }
        const double toView = BestSeconds(repeats, [&] { showInView(QSize(6000, 4000), screenCopy); });
        std::printf("  of which: reduced decode %.1f ms; screen copy from the full size %.1f ms; view preview and "
                    "composition %.1f ms\n",
                    reduced * 1e3, toScreen * 1e3, toView * 1e3);
        // The method suggestion reads a few windows of the picture, whatever its size.
        const double suggest = BestSeconds(repeats, [&] { imaging::GuessPictureKind(decoded); });
        std::printf("  the method suggestion on the full-size picture: %.2f ms, ratio to the decode %.4f\n",
                    suggest * 1e3, suggest / decode.wall);
    }

    // A drag sweeps the divider across the view; every redraw composes the whole view.
    const QImage source = Filled(screen, qRgb(200, 30, 30));
    const QImage result = Filled(screen, qRgb(30, 30, 200));
    QImage view(screen, viewer::kDisplayFormat);
    const int redraws = 200;
    const double sweep = BestSeconds(repeats, [&] {
        for (int i = 0; i < redraws; ++i) {
            const int split = viewer::SplitColumn(i * 9 - 27, 55, 0, screen.width(), source.width());
            viewer::ComposeComparison(view, source, result, split);
        }
    });
    std::vector<std::uint8_t> from(std::size_t(screen.width()) * screen.height() * 4, 1), to(from.size());
    const double frameCopy = BestSeconds(repeats, [&] {
        for (int i = 0; i < redraws; ++i) {
            from[std::size_t(i)] = std::uint8_t(i);
            std::memcpy(to.data(), from.data(), from.size());
        }
    });
    std::printf("divider redraw at 1920 x 1080: %.3f ms, one frame copy %.3f ms, ratio %.2f (target <= 4 ms)\n",
                sweep / redraws * 1e3, frameCopy / redraws * 1e3, sweep / frameCopy);

    // Looking into a x4 result of a 1920 x 1080 picture in a 1920 x 1080 view: a divider move and
    // a pan redraw at fit (the previews above), 100 % and 800 %. A pan moves what is drawn and
    // draws only the strips that come into view; a divider move only composes.
    {
        const imaging::ImageBuffer sourcePicture = PhotoLike(1920, 1080);
        const imaging::ImageBuffer resultPicture = imaging::Resample(sourcePicture, 7680, 4320);
        const QSize picture(7680, 4320);
        const double frame = frameCopy / redraws;
        std::printf("zoomed redraw of a 7680 x 4320 result beside its 1920 x 1080 source, view 1920 x 1080 "
                    "(one frame copy %.3f ms):\n", frame * 1e3);
        std::printf("  fit: divider %.3f ms, ratio %.2f; pan: nothing to pan at fit\n", sweep / redraws * 1e3,
                    sweep / frameCopy);
        // The reduced copies are made when a zoom below 50 % first needs them, once per result.
        const double reduce = BestSeconds(repeats, [&] {
            viewer::PictureLevels levels(&resultPicture);
            levels.Level(6);
        });
        std::printf("  the result's reduced copies (down to 1/64): %.1f ms, once per result, against %.2f frame copies\n",
                    reduce * 1e3, reduce / frame);
        for (const double zoom : {0.5, 1.0, 8.0}) {
            viewer::PictureLevels sourceLevels(&sourcePicture), resultLevels(&resultPicture);
            viewer::ZoomedLayers layers;
            viewer::Placement placement =
                viewer::ZoomAbout({viewer::FitZoom(screen, picture), QPointF(0, 0)}, zoom, QPointF(960, 540));
            placement.origin = QPointF(std::round(placement.origin.x()), std::round(placement.origin.y()));
            placement = viewer::Confine(placement, screen, picture);
            QImage zoomedView(screen, viewer::kDisplayFormat);
            const auto redraw = [&](int split) {
                const QRect covered = viewer::CoveredPixels(placement, screen, picture);
                layers.Update(covered, placement, picture, sourceLevels, resultLevels);
                layers.Compose(zoomedView, split);
            };
            // The first drawing after a zoom step (the reduced copies already made).
            layers.Update(viewer::CoveredPixels(placement, screen, picture), placement, picture, sourceLevels, resultLevels);
            const double first = BestSeconds(repeats, [&] {
                layers.Clear();
                redraw(960);
            });
            const double divider = BestSeconds(repeats, [&] {
                for (int i = 0; i < redraws; ++i)
                    redraw(i * 9 - 27);
            }) / redraws;
            // A drag of 7 x 3 pixels per mouse move, back and forth inside the picture.
            int direction = 1;
            qint64 drawn = 0;
            const double pan = BestSeconds(repeats, [&] {
                for (int i = 0; i < redraws; ++i) {
                    if (i % 50 == 0)
                        direction = -direction;
                    placement.origin += QPointF(7 * direction, 3 * direction);
                    redraw(960);
                    drawn += layers.lastDrawn();
                }
            }) / redraws;
            std::printf("  %s: divider %.3f ms, ratio %.2f; pan %.3f ms, ratio %.2f (%lld pixels drawn per pan); "
                        "first drawing %.1f ms (target <= 4 ms for divider and pan)\n",
                        qPrintable(viewer::ZoomText(zoom)), divider * 1e3, divider / frame, pan * 1e3, pan / frame,
                        static_cast<long long>(drawn / (std::int64_t(redraws) * repeats)), first * 1e3);
        }
    }

    std::filesystem::remove_all(folder);
    return shown.isNull() || view.pixel(0, 0) == 0 ? 1 : 0;
}
