#include "ModelRuns.h"

#include <algorithm>
#include <stdexcept>

#include "engine/Models.h"
#include "FilePaths.h"
#include "ScratchFiles.h"

namespace processing {

imaging::ImageBuffer LoadPicture(const QString& path)
{
    imaging::ImageBuffer image = imaging::LoadImage(ToFilePath(path));
    if (!image.damage.empty())
        throw imaging::ImageError("The picture \"" + path.toStdString() + "\" is damaged: " + image.damage);
    return image;
}

namespace {

// Every method's model is one the engine has, and every zoom of an upscale method a whole
// fraction of its model's scale.
constexpr bool MethodsFitTheirModels()
{
    for (const MethodRow& row : Methods) {
        if (!engine::ModelScale(row.model))
            return false;
        for (const int zoom : row.zooms)
            if (zoom != 0 && *engine::ModelScale(row.model) % zoom != 0)
                return false;
    }
    return true;
}
static_assert(MethodsFitTheirModels(), "the methods' models and zooms fit the engine's models");

QString ModelOf(const MethodRow& row)
{
    return QString::fromLatin1(row.model.data(), qsizetype(row.model.size()));
}

RunPlan NoMethodPlan()
{
    RunPlan plan;
    plan.refusal = RunStatus::NoMethod;
    return plan;
}

// Runs the engine on a prepared run whose status is Done (EngineFailed when it gives no image).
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

RunPlan UpscaleMethodPlan(Method method, int zoom)
{
    const MethodRow& row = RowOf(method);
    if (row.kind != MethodKind::Upscale || zoom <= 0 || std::find(row.zooms.begin(), row.zooms.end(), zoom) == row.zooms.end())
        return NoMethodPlan();
    RunPlan plan;
    plan.model = ModelOf(row);
    plan.postShrink = std::uint8_t(engine::ModelScale(row.model).value() / zoom);
    return plan;
}

RunPlan DenoiseMethodPlan(Method method, bool soft)
{
    const MethodRow& row = RowOf(method);
    if (row.kind != MethodKind::Denoise)
        return NoMethodPlan();
    const Shrinks shrinks = soft ? row.soft : row.plain;
    RunPlan plan;
    plan.model = ModelOf(row);
    plan.preShrink = shrinks.before;
    plan.postShrink = shrinks.after;
    return plan;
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
