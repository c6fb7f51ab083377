// A large photograph enlarged x2 with "2) Photograph" through the window's own engine run and the
// application's run code, as Start on "Upscale image" does it. Prints the time per input
// megapixel and the peak memory of this process (the application) and of the engine, each as a
// ratio to the result's size in bytes (width x height x 4).
//
// Usage: large_bench --make FILE [width height]   writes the test picture (default 12000 x 8400)
//        large_bench FILE [tile]                   enlarges it (tile default 128)
//        large_bench --window FILE [tile [hold]]   the same job in the shown window, started by
//                                                  its Start button, printing the longest time
//                                                  the window went without handling its events
//                                                  from Start until the result shows; the window
//                                                  then stays `hold` seconds (default 0) for a look
// The picture is made by a run of its own, so that making it counts in neither peak. For the
// window, run under a display (for example Xvfb) with QT_QPA_PLATFORM=xcb.
#include <QElapsedTimer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <sys/resource.h>
#include <sys/time.h>

#include "app/EngineList.h"
#include "app/TForm1.h"
#include "tests/support/EngineListWait.h"
#include "app/VantrelApplication.h"
#include "platform/qt/MessageBox.h"
#include "processing/FilePaths.h"
#include "processing/ModelRuns.h"
#include "EngineFolder.h"
#include "Photograph.h"

namespace fs = std::filesystem;

namespace {

// The engine as the window's picture job runs it: a process of its own, the window's settings.
class WindowEngine : public processing::EngineRunner {
public:
    explicit WindowEngine(TForm1& form)
        : lists_([&form] {
              app::EngineListSetup setup = form.WindowEngineSetup();
              setup.alone = true;
              return setup;
          })
    {
    }
    bool RunEngine(const QString& input, const QString& output, const QString& model, int reduce) override
    {
        return support::RunOnePicture(lists_, input, output, model, reduce);
    }
    QString FailureReason() const override { return lists_.FailureReason(); }

private:
    app::EngineLists lists_;
};

double Seconds(const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; }

// The job of the "Upscale image" page in the shown window. A 10 ms timer records the gaps between
// its ticks; the longest from the press of Start until the result is in the view is how long the
// window did not answer.
int RunInWindow(const QString& picture, int tile, int holdSeconds)
{
    TForm1 form;
    Ui::TForm1& ui = form.Controls();
    form.show();
    form.OpenImage(picture);
    ui.MetCombo->setCurrentText(QStringLiteral("2) Photograph"));
    ui.ZoomCombo->setCurrentText(QStringLiteral("x2"));
    ui.CheckBox1->setChecked(false);
    ui.UpDown1->setPosition(tile);

    QElapsedTimer clock;
    clock.start();
    qint64 lastTick = 0, longest = 0, longestAt = 0, startAt = -1, ticks = 0;
    // Every gap of more than kNotedGapMs is listed with when it ended, to tell where it fell.
    constexpr qint64 kNotedGapMs = 100;
    QStringList noted;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        if (startAt >= 0 && now - lastTick > kNotedGapMs)
            noted << QStringLiteral("%1 ms at %2 s (ring %3)")
                         .arg(now - lastTick)
                         .arg(double(now - startAt) / 1000, 0, 'f', 1)
                         .arg(ui.Bar1->value());
        if (startAt >= 0 && now - lastTick > longest) {
            longest = now - lastTick;
            longestAt = now - startAt;
        }
        lastTick = now;
        ++ticks;
    });
    const auto markStart = [&] {
        startAt = lastTick = clock.elapsed();
        ticks = 0;
    };
    QObject::connect(ui.Button4, &QPushButton::pressed, markStart);
    // Connected after the window's own handler, so this runs once the job has ended and the
    // result is in the view: the paint it asked for is awaited too.
    qint64 shownAt = -1;
    QObject::connect(ui.Button4, &QPushButton::clicked, [&] {
        QCoreApplication::processEvents();
        const qint64 now = clock.elapsed();
        longest = std::max(longest, now - lastTick);
        shownAt = now - startAt;
        ticker.stop();
    });
    ticker.start(10);
    // Start is pressed once the window has settled after the picture was opened.
    QTimer::singleShot(1000, ui.Button4, [&] {
        markStart();
        ui.Button4->click();
    });
    while (shownAt < 0)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (form.Result().empty() || ui.Image2->isHidden()) {
        std::fprintf(stderr, "the job gave no result\n");
        return 1;
    }
    std::printf("%s: %d x %d, x2 with \"2) Photograph\" at tile %d in the shown window -> %d x %d\n",
                qPrintable(picture), form.OpenedSize().width(), form.OpenedSize().height(), tile, form.Result().width,
                form.Result().height);
    std::printf("from Start until the result showed: %.1f s, %lld timer ticks; longest time without events: "
                "%lld ms (%.1f s after Start; target: under 200 ms)\n",
                double(shownAt) / 1000, ticks, longest, double(longestAt) / 1000);
    std::printf("gaps over %lld ms: %s\n", kNotedGapMs, noted.isEmpty() ? "none" : qPrintable(noted.join(", ")));
    std::fflush(stdout);
    QElapsedTimer held;
    held.start();
    while (held.elapsed() < holdSeconds * 1000LL)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    return 0;
}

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
    const bool window = std::string(argv[1]) == "--window";
    if (window && argc < 3) {
        std::fprintf(stderr, "usage: large_bench --window FILE [tile [hold]]\n");
        return 2;
    }
    const int first = window ? 2 : 1;
    const QString picture = QString::fromLocal8Bit(argv[first]);
    const int tile = argc > first + 1 ? std::atoi(argv[first + 1]) : 128;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    VantrelApplication application(argc, argv);
    QTemporaryDir temp;
    bench::CopyModel(bench::UseEngineFolder(temp, REAL_ENGINE_PATH), fs::path(MODELS_DIR) / "gen", "gen");

    // Start-up finds no program folder here; its messages are printed, not shown.
    platform::SetMessagePresenter([](QWidget*, platform::MessageKind, const QString&, const QString& text) {
        std::fprintf(stderr, "message: %s\n", qPrintable(text));
    });
    if (window)
        return RunInWindow(picture, tile, argc > first + 2 ? std::atoi(argv[first + 2]) : 0);
    TForm1 form;
    form.Controls().UpDown1->setPosition(tile);
    WindowEngine engine(form);
    timeval start{};
    gettimeofday(&start, nullptr);
    rusage selfBefore{}, childrenBefore{};
    getrusage(RUSAGE_SELF, &selfBefore);
    getrusage(RUSAGE_CHILDREN, &childrenBefore);

    const processing::RunResult result = processing::FinishRun(
        processing::StartRun(engine, processing::UpscaleMethodPlan(processing::Method::UpscalePhoto, 2), picture));

    timeval end{};
    gettimeofday(&end, nullptr);
    rusage self{}, children{};
    getrusage(RUSAGE_SELF, &self);
    getrusage(RUSAGE_CHILDREN, &children);
    if (!result) {
        std::fprintf(stderr, "the run failed: %s\n", qPrintable(engine.FailureReason()));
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
