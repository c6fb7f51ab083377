// A batch of photographs enlarged x2 ("2) Photograph") with the real engine, through the window's
// own engine runs and the batch code that the batch pages and `vantrel --batch` share: the total
// time and the share spent outside the engine.
// The reference is the engine alone on the same picture with the same command line, started and
// awaited without a window right before each of the batch's engine runs, so that both see the
// same load on a busy machine; its time is taken out of the batch's. After the batch, the steps
// that follow each engine run (loading its output, shrinking it to the zoom, reading the source's
// metadata, writing the output file) are timed one by one on one engine output, to show where the
// time outside goes.
//
// First, the same batch twice more, timed against each other in the same run: through one engine
// process for the whole list (as the batch pages and `vantrel --batch` run it) and through one
// engine process per picture; the ratio is how much the one process saves.
//
// Usage: batch_bench [pictures, default 60] [width height, default 320 240]
// The photograph model comes from models/gen.*; without it, the engine tests' stand-in network.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QListWidget>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>

#if defined(__unix__)
#include <sys/resource.h>
#endif

#include "app/EngineList.h"
#include "app/TForm1.h"
#include "app/VantrelApplication.h"
#include "engine/run/EngineCommand.h"
#include "imaging/FileAccess.h"
#include "imaging/ImageCodecs.h"
#include "imaging/Metadata.h"
#include "platform/qt/MessageBox.h"
#include "platform/qt/ProgressRing.h"
#include "processing/BatchJob.h"
#include "processing/FilePaths.h"
#include "processing/ModelRuns.h"
#include "tests/support/EngineListWait.h"
#include "EngineFolder.h"
#include "Photograph.h"

namespace fs = std::filesystem;

namespace {

// Processor time of this process (all its threads) and of the engine processes it has waited
// for, where the system tells them.
struct ProcessorTimes {
    bool known = false;
    double own = 0;      // seconds
    double engines = 0;
};

ProcessorTimes ProcessorTimesNow()
{
    ProcessorTimes times;
#if defined(__unix__)
    const auto seconds = [](const rusage& usage) {
        return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    };
    rusage self{}, children{};
    if (getrusage(RUSAGE_SELF, &self) == 0 && getrusage(RUSAGE_CHILDREN, &children) == 0) {
        times.known = true;
        times.own = seconds(self);
        times.engines = seconds(children);
    }
#endif
    return times;
}

// The window's engine runs, one process per picture, each against the engine alone on it.
class TimedEngine : public processing::EngineRunner {
public:
    TimedEngine(TForm1& form, QString referenceOutput)
        : form_(form), referenceOutput_(std::move(referenceOutput)), alone_(OnePerPicture(form))
    {
    }

    static std::function<app::EngineListSetup()> OnePerPicture(TForm1& form)
    {
        return [&form] {
            app::EngineListSetup setup = form.WindowEngineSetup();
            setup.alone = true;
            return setup;
        };
    }

    bool RunEngine(const QString& input, const QString& output, const QString& model, int reduce) override
    {
        QElapsedTimer timer;
        timer.start();
        QProcess alone;
        alone.start(engine::EngineProgramPath(),
                    engine::ModelRunArguments(input, form_.Controls().UpDown1->position(), referenceOutput_,
                                              form_.ChosenCardIndex(), engine::EngineModelsPath(), model, reduce));
        alone.waitForFinished(-1);
        QFile::remove(referenceOutput_);
        if (alone.exitStatus() != QProcess::NormalExit || alone.exitCode() != 0)
            return false;
        referenceSeconds += double(timer.nsecsElapsed()) / 1e9;

        timer.restart();
        const bool succeeded = support::RunOnePicture(alone_, input, output, model, reduce);
        runSeconds += double(timer.nsecsElapsed()) / 1e9;
        return succeeded;
    }

    double referenceSeconds = 0;  // the engine alone
    double runSeconds = 0;        // the window's engine runs

private:
    TForm1& form_;
    QString referenceOutput_;
    app::EngineLists alone_;
};

class ListOf : public processing::BatchWindow {
public:
    explicit ListOf(TForm1& form) : form_(form) {}
    int EntryCount() const override { return form_.Controls().ListBox1->count(); }
    QString Entry(int index) const override { return form_.Controls().ListBox1->item(index)->text(); }
    void SetPositionMaximum(int maximum) override { form_.Controls().Bar2->setMaxValue(maximum); }
    void SetPosition(int index) override { form_.Controls().Bar2->setValue(index); }
    bool StopRequested() const override { return form_.StopRequested(); }

private:
    TForm1& form_;
};

} // namespace

int main(int argc, char** argv)
{
    const int count = argc > 1 ? std::atoi(argv[1]) : 60;
    const int width = argc > 3 ? std::atoi(argv[2]) : 320;
    const int height = argc > 3 ? std::atoi(argv[3]) : 240;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    VantrelApplication application(argc, argv);

    QTemporaryDir temp;
    const fs::path work = bench::UseEngineFolder(temp, REAL_ENGINE_PATH);
    const bool trained = fs::exists(fs::path(MODELS_DIR) / "gen.param") && fs::exists(fs::path(MODELS_DIR) / "gen.bin");
    bench::CopyModel(work, trained ? fs::path(MODELS_DIR) / "gen" : fs::path(STANDIN_MODELS_DIR) / "standin-x4", "gen");

    const fs::path pictures = processing::ToFilePath(temp.path()) / "pictures";
    const fs::path out = processing::ToFilePath(temp.path()) / "out";
    fs::create_directories(pictures);
    fs::create_directories(out);
    // Camera pictures carry an EXIF block and a colour profile, which every output takes along.
    imaging::PictureMetadata cameraData;
    cameraData.exif = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
    cameraData.exif.resize(12 * 1024);
    cameraData.icc.assign(3 * 1024, 0x5A);
    QStringList entries;
    for (int i = 0; i < count; ++i) {
        const fs::path file = pictures / ("photo " + std::to_string(i) + ".jpg");
        imaging::WriteFileReplacing(
            file, imaging::AddJpegMetadata(imaging::EncodeJpeg(bench::Photograph(width, height, unsigned(i)), 90), cameraData));
        entries << processing::ToText(file);
    }

    platform::SetMessagePresenter([](QWidget*, platform::MessageKind, const QString&, const QString& text) {
        std::fprintf(stderr, "message: %s\n", qPrintable(text));
    });
    TForm1 form;
    form.show();
    for (const QString& entry : entries)
        form.AddToBatchList(entry);
    const int tile = form.Controls().UpDown1->position();
    std::printf("%d photographs of %d x %d, x2 with %s, tile %d\n", count, width, height,
                trained ? "the trained gen model" : "the stand-in network (no trained gen model)", tile);

    processing::BatchSettings settings;
    settings.kind = processing::BatchKind::Upscale;
    settings.method = processing::Method::UpscalePhoto;
    settings.zoom = 2;
    settings.folder = processing::ToText(out);
    form.SetActiveRing(form.Controls().Bar3);

    // One process against one process per picture, twice each in turns, so that both see the
    // same load on a busy machine; the faster of each pair counts.
    ListOf list(form);
    // Wall time, and processor time of the application and its engine processes together (the
    // work, whatever else runs on the machine).
    struct Timing {
        double seconds = 1e30, processor = 1e30;
    };
    const auto timeBatch = [&](processing::ListEngine& engine, Timing& best) {
        fs::remove_all(out);
        fs::create_directories(out);
        form.BeginJob();
        const ProcessorTimes before = ProcessorTimesNow();
        QElapsedTimer timer;
        timer.start();
        const processing::BatchReport report = support::RunBatchToEnd(engine, list, settings);
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        const ProcessorTimes after = ProcessorTimesNow();
        form.EndJob();
        if (report.written != count || report.failed != 0) {
            std::fprintf(stderr, "the batch wrote %d of %d outputs\n", report.written, count);
            std::exit(1);
        }
        best.seconds = std::min(best.seconds, seconds);
        best.processor = std::min(best.processor, (after.own - before.own) + (after.engines - before.engines));
    };
    app::EngineLists pictureByPicture(TimedEngine::OnePerPicture(form));
    app::EngineLists oneProcess([&form] { return form.WindowEngineSetup(); });
    Timing separate, together;
    for (int round = 0; round < 2; ++round) {
        timeBatch(pictureByPicture, separate);
        timeBatch(oneProcess, together);
    }
    std::printf("one engine process per picture: %7.2f s (%.3f s a picture), processor %7.2f s\n", separate.seconds,
                separate.seconds / count, separate.processor);
    std::printf("one engine process for all:     %7.2f s (%.3f s a picture), processor %7.2f s\n", together.seconds,
                together.seconds / count, together.processor);
    std::printf("ratio, per picture / one process: %.2f in time, %.2f in processor time\n\n",
                separate.seconds / together.seconds, separate.processor / together.processor);
    fs::remove_all(out);
    fs::create_directories(out);

    // The batch, one process per picture, against the engine alone on each picture.
    TimedEngine engine(form, processing::ToText(processing::ToFilePath(temp.path()) / "reference.png"));
    form.BeginJob();
    QElapsedTimer timer;
    const ProcessorTimes before = ProcessorTimesNow();
    timer.start();
    const processing::BatchReport report = support::RunBatchToEnd(engine, list, settings);
    const double total = double(timer.nsecsElapsed()) / 1e9 - engine.referenceSeconds;
    const ProcessorTimes after = ProcessorTimesNow();
    form.EndJob();
    if (report.written != count || report.failed != 0) {
        // An engine that fails alone fails in the batch too, and ends it at that picture.
        std::fprintf(stderr, "the batch wrote %d of %d outputs\n", report.written, count);
        return 1;
    }

    const double reference = engine.referenceSeconds;
    const double outsideRuns = total - engine.runSeconds;
    const double outsideEngine = total - reference;
    std::printf("batch total:                 %7.2f s (%.3f s a picture)\n", total, total / count);
    std::printf("engine alone (reference):    %7.2f s (%.3f s a picture)\n", reference, reference / count);
    std::printf("inside the engine runs:      %7.2f s\n", engine.runSeconds);
    std::printf("outside the engine runs:     %7.2f s = %5.2f %% of the total (loading, shrinking, writing)\n",
                outsideRuns, 100 * outsideRuns / total);
    std::printf("beyond the engine alone:     %7.2f s = %5.2f %% of the total (target: under 5 %%)\n", outsideEngine,
                100 * outsideEngine / total);
    std::printf("ratio, batch / reference:    %7.3f\n", total / reference);
    if (after.known) {
        // Processor time tells the work apart from the waiting on a machine that others share.
        // The engine processes ran twice per picture (alone, then in the batch) on the same input.
        const double own = after.own - before.own;
        const double engineRuns = (after.engines - before.engines) / 2;
        std::printf("processor time: the application %.2f s, the batch's engine runs %.2f s: %5.2f %% outside the "
                    "engine\n",
                    own, engineRuns, 100 * own / (own + engineRuns));
    }

    // Where the time outside the engine goes: the steps that follow every engine run, timed one
    // by one on one engine output of the batch's first picture (the best of a few).
    const fs::path engineOutput = processing::ToFilePath(temp.path()) / "engine-output.png";
    QProcess alone;
    alone.start(engine::EngineProgramPath(),
                engine::ModelRunArguments(entries.first(), tile, processing::ToText(engineOutput),
                                          form.ChosenCardIndex(), engine::EngineModelsPath(), "gen"));
    alone.waitForFinished(-1);
    if (alone.exitStatus() != QProcess::NormalExit || alone.exitCode() != 0 || !fs::exists(engineOutput)) {
        std::fprintf(stderr, "the engine failed on %s\n", qPrintable(entries.first()));
        return 1;
    }
    // Each step: the fastest of a few runs, and the processor time (all threads) of that run.
    struct Step {
        double seconds = 1e30, processor = 0;
    };
    const auto best = [](const std::function<void()>& step) {
        Step fastest;
        for (int i = 0; i < 5; ++i) {
            const ProcessorTimes before = ProcessorTimesNow();
            QElapsedTimer timer;
            timer.start();
            step();
            const double seconds = double(timer.nsecsElapsed()) / 1e9;
            if (seconds < fastest.seconds)
                fastest = {seconds, ProcessorTimesNow().own - before.own};
        }
        return fastest;
    };
    imaging::ImageBuffer loaded, shrunk;
    const Step load = best([&] { loaded = imaging::LoadImage(engineOutput); });
    const Step shrink = best([&] { shrunk = processing::DownscaleBy(loaded, 2); });
    const QString written = processing::ToText(out / "step-out.png");
    imaging::PictureMetadata metadata;
    const Step read = best([&] { metadata = processing::SourceMetadata(entries.first()); });
    const Step write = best([&] { processing::WriteBatchOutput(shrunk, written, {}, metadata); });
    const double perPicture = total / count;
    std::printf("steps after one engine run (engine output %d x %d, %.1f MB), time and processor time:\n",
                loaded.width, loaded.height, double(fs::file_size(engineOutput)) / 1e6);
    for (const auto& [name, step] :
         {std::pair{"load the engine output:", load}, std::pair{"shrink to the zoom:   ", shrink},
          std::pair{"read the metadata:     ", read}, std::pair{"write the output file: ", write}})
        std::printf("  %s %7.1f ms = %5.2f %% of a picture's batch time; processor %6.1f ms\n", name,
                    step.seconds * 1e3, 100 * step.seconds / perPicture, step.processor * 1e3);
    if (after.known)
        std::printf("  the application's processor time a picture in the batch: %.1f ms\n",
                    (after.own - before.own) / count * 1e3);
    return 0;
}
