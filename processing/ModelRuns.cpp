#include "ModelRuns.h"

#include <stdexcept>
#include <string_view>

#include "engine/Models.h"
#include "FilePaths.h"
#include "ScratchFiles.h"

namespace processing {

namespace {

// A damaged picture is never processed as if it were whole: it fails with what is missing.
imaging::ImageBuffer LoadPicture(const QString& path)
{
    imaging::ImageBuffer image = imaging::LoadImage(ToFilePath(path));
    if (!image.damage.empty())
        throw imaging::ImageError("The picture \"" + path.toStdString() + "\" is damaged: " + image.damage);
    return image;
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

RunPlan UpscalePlan(std::string_view model, int zoom)
{
    const int nativeScale = engine::ModelScale(model).value();
    RunPlan plan;
    plan.model = QString::fromUtf8(model.data(), qsizetype(model.size()));
    plan.postShrink = UpscaleShrink(nativeScale, zoom, nativeScale == 8);
    if (plan.postShrink == 0)
        plan.refusal = RunStatus::NoMethod;
    return plan;
}

RunPlan NoisePlan(const QString& model, std::uint8_t preShrink, std::uint8_t postShrink)
{
    RunPlan plan;
    plan.model = model;
    plan.preShrink = preShrink;
    plan.postShrink = postShrink;
    return plan;
}

RunPlan NoMethodPlan()
{
    RunPlan plan;
    plan.refusal = RunStatus::NoMethod;
    return plan;
}

RunResult Execute(EngineRunner& engine, const RunPlan& plan, const QString& path)
{
    return FinishRun(StartRun(engine, plan, path));
}

} // namespace

imaging::ImageBuffer DownscaleBy(imaging::ImageBuffer& image, std::uint8_t factor)
{
    if (factor == 0)
        throw std::invalid_argument("DownscaleBy: a factor of 0");
    image.filter = imaging::ResampleFilter::Mitchell;
    return imaging::Resample(image, image.width / factor, image.height / factor);
}

StartedRun::StartedRun() = default;
StartedRun::StartedRun(StartedRun&&) noexcept = default;
StartedRun& StartedRun::operator=(StartedRun&&) noexcept = default;
StartedRun::~StartedRun() = default;

void EngineRunner::StartEngineList(const QString& model, int reduce, EngineListEvents events)
{
    while (const std::optional<EngineListItem> item = events.next()) {
        bool succeeded = false;
        try {
            succeeded = RunEngine(item->input, item->output, model, reduce);
        } catch (...) {
            events.listEnded(std::current_exception());
            return;
        }
        events.ended(succeeded);
    }
    events.listEnded(nullptr);
}

StartedRun PrepareRun(const RunPlan& plan, const QString& path)
{
    StartedRun run;
    if (plan.refusal != RunStatus::Done) {
        run.status = plan.refusal;
        return run;
    }
    run.scratch = std::make_unique<ScratchFiles>();
    run.input = path;
    if (plan.preShrink > 1) {
        // The source shrunk by preShrink goes to the engine as a scratch PNG.
        imaging::ImageBuffer prepared;
        {
            imaging::ImageBuffer source = LoadPicture(path);
            prepared = DownscaleBy(source, plan.preShrink);
        }
        if (prepared.empty()) {
            run.status = RunStatus::TooSmall;
            return run;
        }
        run.input = run.scratch->Add(ScratchName() + QStringLiteral(".png"));
        run.inputPrepared = true;
        WriteScratchPicture(prepared, run.input);
    }
    // Both names the engine output can have (the engine's ".png" and the ".ngg" it is moved to)
    // are registered, so neither outlives the run, whatever ends it.
    const QString base = ScratchName();
    run.output = run.scratch->Add(base + QStringLiteral(".ngg"));
    run.scratch->Add(base + QStringLiteral(".png"));
    // The move to the output name never replaces a file, so a stale one left by a crashed run
    // would be taken for this run's result.
    ScratchFiles::Delete(run.output);
    run.status = RunStatus::Done;
    return run;
}

void RunPreparedEngine(EngineRunner& engine, const RunPlan& plan, StartedRun& run)
{
    // The engine shrinks its own output, so that the enlarged picture is never whole in memory
    // nor on disk: for text at x2 that is 32 times the source's pixels.
    if (!engine.RunEngine(run.input, run.output, plan.model, plan.postShrink)) {
        run.status = RunStatus::EngineFailed;
        return;
    }
    if (run.inputPrepared)
        ScratchFiles::Delete(run.input);
}

StartedRun StartRun(EngineRunner& engine, const RunPlan& plan, const QString& path)
{
    StartedRun run = PrepareRun(plan, path);
    if (run.status == RunStatus::Done)
        RunPreparedEngine(engine, plan, run);
    return run;
}

RunResult FinishRun(StartedRun run)
{
    if (run.status != RunStatus::Done)
        return {run.status, {}};
    imaging::ImageBuffer image = LoadScratchPicture(run.output);
    ScratchFiles::Delete(run.output);
    return {RunStatus::Done, std::move(image)};
}

RunResult UpscaleCartoon(EngineRunner& engine, int zoom, const QString& path)
{
    return Execute(engine, UpscaleMethodPlan(QChar('1'), zoom), path);
}

RunResult UpscalePhoto(EngineRunner& engine, int zoom, const QString& path)
{
    return Execute(engine, UpscaleMethodPlan(QChar('2'), zoom), path);
}

RunResult UpscaleText(EngineRunner& engine, int zoom, const QString& path)
{
    return Execute(engine, UpscaleMethodPlan(QChar('3'), zoom), path);
}

RunResult DenoiseCartoon(EngineRunner& engine, const QString& path)
{
    return Execute(engine, DenoiseMethodPlan(QChar('1'), false), path);
}

RunResult DenoiseCartoonSoft(EngineRunner& engine, const QString& path)
{
    return Execute(engine, DenoiseMethodPlan(QChar('1'), true), path);
}

RunResult DenoisePhoto(EngineRunner& engine, const QString& path)
{
    return Execute(engine, DenoiseMethodPlan(QChar('2'), false), path);
}

RunResult DenoisePhotoSoft(EngineRunner& engine, const QString& path)
{
    return Execute(engine, DenoiseMethodPlan(QChar('2'), true), path);
}

RunResult DenoiseJpeg(EngineRunner& engine, const QString& path)
{
    return Execute(engine, DenoiseMethodPlan(QChar('3'), false), path);
}

RunResult DenoiseDither(EngineRunner& engine, const QString& path)
{
    return Execute(engine, DenoiseMethodPlan(QChar('4'), false), path);
}

QChar MethodOf(const QString& comboText)
{
    return comboText.isEmpty() ? QChar() : comboText[0];
}

int ZoomOf(const QString& comboText)
{
    return comboText.size() < 2 ? -1 : comboText[1].digitValue();
}

RunPlan UpscaleMethodPlan(QChar method, int zoom)
{
    switch (method.unicode()) {
    case '1': return UpscalePlan("cartoon", zoom);
    case '2': return UpscalePlan("gen", zoom);
    case '3': return UpscalePlan("type", zoom);
    default: return NoMethodPlan();
    }
}

RunPlan DenoiseMethodPlan(QChar method, bool soft)
{
    switch (method.unicode()) {
    case '1': return soft ? NoisePlan(QStringLiteral("cartoon"), 2, 2) : NoisePlan(QStringLiteral("cartoon"), 4, 1);
    case '2': return soft ? NoisePlan(QStringLiteral("gen"), 2, 2) : NoisePlan(QStringLiteral("gen"), 4, 1);
    case '3': return NoisePlan(QStringLiteral("jpg1"), 1, 1);
    case '4': return NoisePlan(QStringLiteral("gif4"), 1, 4);
    default: return NoMethodPlan();
    }
}

RunResult RunUpscaleMethod(EngineRunner& engine, QChar method, int zoom, const QString& path)
{
    return Execute(engine, UpscaleMethodPlan(method, zoom), path);
}

RunResult RunDenoiseMethod(EngineRunner& engine, QChar method, bool soft, const QString& path)
{
    return Execute(engine, DenoiseMethodPlan(method, soft), path);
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

} // namespace processing
