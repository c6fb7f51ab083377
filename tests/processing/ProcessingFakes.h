#pragma once
// In-process stand-ins for what the runs and the batch loop need of the window: an engine that
// enlarges pictures by its model's scale, and a batch list with its position ring and Stop.

#include <QCoreApplication>
#include <QSize>
#include <QString>
#include <QStringList>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/Models.h"
#include "imaging/ImageBuffer.h"
#include "processing/BatchJob.h"
#include "processing/FilePaths.h"
#include "processing/ModelRuns.h"
#include "tests/support/EngineListWait.h"
#include "ScratchFolder.h"

namespace proctest {

namespace fs = std::filesystem;

// A folder of its own under the system's temporary folder, removed with everything in it.
class TempDir : public support::ScratchFolder {
public:
    TempDir() : ScratchFolder("vantrel-proc") {}
    QString file(const std::string& name) const { return processing::ToText(path() / name); }
};

inline QSize SizeOf(const imaging::ImageBuffer& image)
{
    return {image.width, image.height};
}

inline std::vector<std::string> FileNames(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}

// Every pixel different, opaque.
inline imaging::ImageBuffer Pattern(int width, int height, int seed = 0)
{
    imaging::ImageBuffer image(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* pixel = image.row(y) + 4 * x;
            pixel[0] = std::uint8_t(x * 7 + y * 3 + seed);
            pixel[1] = std::uint8_t(x * 5 + y * 11 + seed * 3);
            pixel[2] = std::uint8_t(x * 13 + y + seed * 7);
            pixel[3] = 255;
        }
    return image;
}

// PNG content under any name, ".png" and ".ngg" included.
inline void WritePng(const imaging::ImageBuffer& image, const fs::path& file)
{
    const fs::path png = fs::path(file).concat(".writing.png");
    imaging::SaveImage(image, png);
    fs::rename(png, file);
}

inline QString WritePicture(const TempDir& dir, const std::string& name, const imaging::ImageBuffer& image)
{
    const QString path = dir.file(name);
    WritePng(image, processing::ToFilePath(path));
    return path;
}

inline int ModelScale(const QString& model)
{
    const std::string name = model.toStdString();
    return engine::ModelScale(name).value();
}

struct EngineCall {
    QString input, output, model;
    int reduce = 1;
    int inputWidth = 0, inputHeight = 0;  // 0 when the engine could not read its input
};

// Behaves as the window's RunEngine with a well-behaved engine: the picture enlarged by the
// model's scale is written as PNG to the output name with ".png" for its extension, then moved to
// the output name unless a file is there already.
class FakeEngine : public processing::EngineRunner {
public:
    std::vector<EngineCall> calls;
    // Runs (counting from 0) whose engine fails after writing part of its output.
    std::function<bool(int run)> fails = [](int) { return false; };
    // Succeeds without leaving any output, as when the move to the output name went wrong.
    bool losesOutput = false;
    // Called after each run, before it returns: tests press Stop or edit the list here.
    std::function<void(int run)> afterRun = [](int) {};

    bool RunEngine(const QString& input, const QString& output, const QString& model, int reduce) override
    {
        const int run = int(calls.size());
        EngineCall call{input, output, model};
        call.reduce = reduce;
        const fs::path enginePng = fs::path(processing::ToFilePath(output)).replace_extension(".png");
        bool succeeded = false;
        try {
            imaging::ImageBuffer picture = imaging::LoadImage(processing::ToFilePath(input));
            call.inputWidth = picture.width;
            call.inputHeight = picture.height;
            const int scale = ModelScale(model);
            picture.filter = imaging::ResampleFilter::Box;
            imaging::ImageBuffer enlarged = imaging::Resample(picture, picture.width * scale, picture.height * scale);
            if (reduce > 1)
                enlarged = processing::DownscaleBy(enlarged, std::uint8_t(reduce));
            imaging::SaveImage(enlarged, enginePng);
            succeeded = !fails(run);
        } catch (const imaging::ImageError&) {
            succeeded = false;
        }
        calls.push_back(call);
        if (succeeded && !losesOutput && !fs::exists(processing::ToFilePath(output)))
            fs::rename(enginePng, processing::ToFilePath(output));
        afterRun(run);
        return succeeded;
    }
};

class FakeBatchWindow : public processing::BatchWindow {
public:
    QStringList entries;
    bool stop = false;
    int maximum = 100;
    std::vector<int> positions;

    int EntryCount() const override { return int(entries.size()); }
    QString Entry(int index) const override
    {
        if (index < 0 || index >= entries.size())
            throw std::out_of_range("the batch read past the end of its list");
        return entries[index];
    }
    void SetPositionMaximum(int value) override { maximum = value; }
    void SetPosition(int index) override { positions.push_back(index); }
    bool StopRequested() const override { return stop; }
};

// A batch run to its end: the batch moves on events, so an event loop runs until it has ended.
inline processing::BatchReport RunBatch(processing::ListEngine& engine, processing::BatchWindow& window,
                                        const processing::BatchSettings& settings)
{
    if (!QCoreApplication::instance()) {
        static int argc = 1;
        static char name[] = "processing_tests";
        static char* argv[] = {name, nullptr};
        static QCoreApplication application(argc, argv);
    }
    return support::RunBatchToEnd(engine, window, settings);
}

} // namespace proctest
