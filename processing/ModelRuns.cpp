#include "ModelRuns.h"

#include <QRegularExpression>
#include <QStringList>
#include <stdexcept>

#include "FilePaths.h"
#include "ScratchFiles.h"

namespace processing {

namespace {

imaging::ImageBuffer LoadPicture(const QString& path)
{
    return imaging::LoadImage(ToFilePath(path));
}

RunResult Done(imaging::ImageBuffer image)
{
    return {RunStatus::Done, std::move(image)};
}

RunResult NoImage(RunStatus status)
{
    return {status, {}};
}

// Runs the engine into a fresh scratch output and loads what it wrote. Both names the engine
// output can have (the engine's ".png" and the ".ngg" it is moved to) are registered, so neither
// outlives the run, whatever ends it.
RunResult RunIntoScratch(EngineRunner& engine, ScratchFiles& scratch, const QString& input, const QString& model,
                         bool inputIsScratch)
{
    const QString base = ScratchName();
    const QString output = scratch.Add(base + QStringLiteral(".ngg"));
    scratch.Add(base + QStringLiteral(".png"));
    // The move to the output name never replaces a file, so a stale one left by a crashed run
    // would be taken for this run's result.
    ScratchFiles::Delete(output);
    if (!engine.RunEngine(input, output, model))
        return NoImage(RunStatus::EngineFailed);
    if (inputIsScratch)
        ScratchFiles::Delete(input);
    imaging::ImageBuffer result = LoadPicture(output);
    ScratchFiles::Delete(output);
    return Done(std::move(result));
}

RunResult ShrinkAfter(RunResult run, std::uint8_t factor)
{
    if (run && factor > 1)
        run.image = DownscaleBy(run.image, factor);
    return run;
}

// The engine works on the source file itself; its output is shrunk by shrink (1: taken as is).
RunResult RunOnSource(EngineRunner& engine, const QString& path, const QString& model, std::uint8_t shrink)
{
    ScratchFiles scratch;
    return ShrinkAfter(RunIntoScratch(engine, scratch, path, model, false), shrink);
}

// The source shrunk by preShrink goes to the engine as a scratch PNG; the output is shrunk by
// postShrink.
RunResult RunOnPrepared(EngineRunner& engine, const QString& path, const QString& model, std::uint8_t preShrink,
                        std::uint8_t postShrink)
{
    imaging::ImageBuffer prepared;
    {
        imaging::ImageBuffer source = LoadPicture(path);
        prepared = DownscaleBy(source, preShrink);
    }
    if (prepared.empty())
        return NoImage(RunStatus::TooSmall);

    ScratchFiles scratch;
    const QString input = scratch.Add(ScratchName() + QStringLiteral(".png"));
    imaging::SaveImage(prepared, ToFilePath(input));
    prepared = {};
    return ShrinkAfter(RunIntoScratch(engine, scratch, input, model, true), postShrink);
}

// The shrink that brings the model's native scale down to the zoom; 0 for a zoom not offered.
std::uint8_t UpscaleShrink(int nativeScale, int zoom, bool eightOffered)
{
    if (zoom == 2)
        return std::uint8_t(nativeScale / 2);
    if (zoom == 4)
        return std::uint8_t(nativeScale / 4);
    if (zoom == 8 && eightOffered)
        return 1;
    return 0;
}

RunResult Upscale(EngineRunner& engine, int zoom, const QString& path, const QString& model, int nativeScale)
{
    const std::uint8_t shrink = UpscaleShrink(nativeScale, zoom, nativeScale == 8);
    if (shrink == 0)
        return NoImage(RunStatus::NoMethod);
    return RunOnSource(engine, path, model, shrink);
}

} // namespace

imaging::ImageBuffer DownscaleBy(imaging::ImageBuffer& image, std::uint8_t factor)
{
    if (factor == 0)
        throw std::invalid_argument("DownscaleBy: a factor of 0");
    image.filter = imaging::ResampleFilter::Mitchell;
    return imaging::Resample(image, image.width / factor, image.height / factor);
}

RunResult UpscaleCartoon(EngineRunner& engine, int zoom, const QString& path)
{
    return Upscale(engine, zoom, path, QStringLiteral("cartoon"), 4);
}

RunResult UpscalePhoto(EngineRunner& engine, int zoom, const QString& path)
{
    return Upscale(engine, zoom, path, QStringLiteral("gen"), 4);
}

RunResult UpscaleText(EngineRunner& engine, int zoom, const QString& path)
{
    return Upscale(engine, zoom, path, QStringLiteral("type"), 8);
}

RunResult DenoiseCartoon(EngineRunner& engine, const QString& path)
{
    return RunOnPrepared(engine, path, QStringLiteral("cartoon"), 4, 1);
}

RunResult DenoiseCartoonSoft(EngineRunner& engine, const QString& path)
{
    return RunOnPrepared(engine, path, QStringLiteral("cartoon"), 2, 2);
}

RunResult DenoisePhoto(EngineRunner& engine, const QString& path)
{
    return RunOnPrepared(engine, path, QStringLiteral("gen"), 4, 1);
}

RunResult DenoisePhotoSoft(EngineRunner& engine, const QString& path)
{
    return RunOnPrepared(engine, path, QStringLiteral("gen"), 2, 2);
}

RunResult DenoiseJpeg(EngineRunner& engine, const QString& path)
{
    return RunOnSource(engine, path, QStringLiteral("jpg1"), 1);
}

RunResult DenoiseDither(EngineRunner& engine, const QString& path)
{
    return RunOnSource(engine, path, QStringLiteral("gif4"), 4);
}

QChar MethodOf(const QString& comboText)
{
    return comboText.isEmpty() ? QChar() : comboText[0];
}

int ZoomOf(const QString& comboText)
{
    return comboText.size() < 2 ? -1 : comboText[1].digitValue();
}

RunResult RunUpscaleMethod(EngineRunner& engine, QChar method, int zoom, const QString& path)
{
    switch (method.unicode()) {
    case '1': return UpscaleCartoon(engine, zoom, path);
    case '2': return UpscalePhoto(engine, zoom, path);
    case '3': return UpscaleText(engine, zoom, path);
    default: return NoImage(RunStatus::NoMethod);
    }
}

RunResult RunDenoiseMethod(EngineRunner& engine, QChar method, bool soft, const QString& path)
{
    switch (method.unicode()) {
    case '1': return soft ? DenoiseCartoonSoft(engine, path) : DenoiseCartoon(engine, path);
    case '2': return soft ? DenoisePhotoSoft(engine, path) : DenoisePhoto(engine, path);
    case '3': return DenoiseJpeg(engine, path);
    case '4': return DenoiseDither(engine, path);
    default: return NoImage(RunStatus::NoMethod);
    }
}

void SoftBlend(imaging::ImageBuffer& result, imaging::ImageBuffer& source)
{
    source.filter = imaging::ResampleFilter::Lanczos2;
    const imaging::ImageBuffer enlarged = imaging::Resample(source, result.width, result.height);
    imaging::DrawLinearBlend(result, enlarged, 0, 0, 127);
}

void SoftBlendWithFile(imaging::ImageBuffer& result, const QString& sourcePath)
{
    imaging::ImageBuffer source = LoadPicture(sourcePath);
    SoftBlend(result, source);
}

QString LastOutputLine(const QString& output)
{
    const QStringList lines = output.split(QRegularExpression(QStringLiteral("[\r\n]")), Qt::SkipEmptyParts);
    for (auto line = lines.crbegin(); line != lines.crend(); ++line) {
        const QString trimmed = line->trimmed();
        if (!trimmed.isEmpty())
            return trimmed;
    }
    return {};
}

} // namespace processing
