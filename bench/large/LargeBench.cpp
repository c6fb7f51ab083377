// A large photograph enlarged x2 with "2) Photograph" through the window's own engine run and the
// application's run code, as Start on "Upscale image" does it. Prints the time per input
// megapixel and the peak memory of this process (the application) and of the engine, each as a
// ratio to the result's size in bytes (width x height x 4).
//
// Usage: large_bench --make FILE [width height]   writes the test picture (default 12000 x 8400)
//        large_bench FILE [tile]                   enlarges it (tile default 128)
// The picture is made by a run of its own, so that making it counts in neither peak.
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <sys/resource.h>
#include <sys/time.h>

#include "EngineFolder.h"
#include "FilePaths.h"
#include "MessageBox.h"
#include "ModelRuns.h"
#include "Photograph.h"
#include "TForm1.h"
#include "VantrelApplication.h"

namespace fs = std::filesystem;

namespace {

class WindowEngine : public processing::EngineRunner {
public:
    explicit WindowEngine(TForm1& form) : form_(form) {}
    bool RunEngine(const QString& input, const QString& output, const QString& model, int reduce) override
    {
        return form_.RunEngine(input, output, model, reduce);
    }

private:
    TForm1& form_;
};

double Seconds(const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; }

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 3 && std::string(argv[1]) == "--make") {
        const int width = argc > 4 ? std::atoi(argv[3]) : 12000;
        const int height = argc > 4 ? std::atoi(argv[4]) : 8400;
        imaging::SaveImage(bench::Photograph(width, height, 7), argv[2]);
        return 0;
    }
    if (argc < 2) {
        std::fprintf(stderr, "usage: large_bench --make FILE [width height] | large_bench FILE [tile]\n");
        return 2;
    }
    const QString picture = QString::fromLocal8Bit(argv[1]);
    const int tile = argc > 2 ? std::atoi(argv[2]) : 128;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    VantrelApplication application(argc, argv);
    QTemporaryDir temp;
    bench::CopyModel(bench::UseEngineFolder(temp, REAL_ENGINE_PATH), fs::path(MODELS_DIR) / "gen", "gen");

    // Start-up finds no program folder here; its messages are printed, not shown.
    platform::SetMessagePresenter([](QWidget*, platform::MessageKind, const QString&, const QString& text) {
        std::fprintf(stderr, "message: %s\n", qPrintable(text));
    });
    TForm1 form;
    form.Controls().UpDown1->setPosition(tile);
    WindowEngine engine(form);
    timeval start{};
    gettimeofday(&start, nullptr);
    rusage selfBefore{}, childrenBefore{};
    getrusage(RUSAGE_SELF, &selfBefore);
    getrusage(RUSAGE_CHILDREN, &childrenBefore);

    const processing::RunResult result = processing::RunUpscaleMethod(engine, QChar('2'), 2, picture);

    timeval end{};
    gettimeofday(&end, nullptr);
    rusage self{}, children{};
    getrusage(RUSAGE_SELF, &self);
    getrusage(RUSAGE_CHILDREN, &children);
    if (!result) {
        std::fprintf(stderr, "the run failed: %s\n", qPrintable(form.LastEngineOutput));
        return 1;
    }
    const double megapixels = double(result.image.width) * result.image.height / 4 / 1e6;
    const double resultBytes = double(result.image.width) * result.image.height * 4;
    const double wall = Seconds(end) - Seconds(start);
    const double cpu = Seconds(self.ru_utime) + Seconds(self.ru_stime) - Seconds(selfBefore.ru_utime) -
                       Seconds(selfBefore.ru_stime) + Seconds(children.ru_utime) + Seconds(children.ru_stime) -
                       Seconds(childrenBefore.ru_utime) - Seconds(childrenBefore.ru_stime);
    const double appPeak = double(self.ru_maxrss) * 1024, enginePeak = double(children.ru_maxrss) * 1024;
    std::printf("%s: %d x %d input (%.1f MP), x2 with \"2) Photograph\" at tile %d -> %d x %d\n", argv[1],
                result.image.width / 2, result.image.height / 2, megapixels, tile, result.image.width,
                result.image.height);
    std::printf("time per input megapixel: wall %.2f s, processor %.2f s (%.0f s in all)\n", wall / megapixels,
                cpu / megapixels, wall);
    std::printf("peak memory: application %.0f MB = %.2f x the result (target <= 2.5), engine %.0f MB = %.2f x the "
                "result (target: under 1 GB)\n",
                appPeak / 1e6, appPeak / resultBytes, enginePeak / 1e6, enginePeak / resultBytes);
    return 0;
}
