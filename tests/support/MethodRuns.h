#pragma once
// The model runs of each method and option by name, for tests: each runs its method's plan from
// the table whole (prepared input, engine, result), as the pages do.

#include <QString>

#include "processing/Methods.h"
#include "processing/ModelRuns.h"

namespace support {

inline processing::RunResult RunPlanned(processing::EngineRunner& engine, const processing::RunPlan& plan,
                                        const QString& path)
{
    return processing::FinishRun(processing::StartRun(engine, plan, path));
}

inline processing::RunResult RunUpscale(processing::EngineRunner& engine, processing::Method method, int zoom,
                                        const QString& path)
{
    return RunPlanned(engine, processing::UpscaleMethodPlan(method, zoom), path);
}

inline processing::RunResult RunDenoise(processing::EngineRunner& engine, processing::Method method, bool soft,
                                        const QString& path)
{
    return RunPlanned(engine, processing::DenoiseMethodPlan(method, soft), path);
}

// Upscale runs: the engine works on the source file itself. Cartoon and Photo take zoom 2 or 4,
// Text 2, 4 or 8; a W x H source gives zoom*W x zoom*H.
inline processing::RunResult UpscaleCartoon(processing::EngineRunner& engine, int zoom, const QString& path)
{
    return RunUpscale(engine, processing::Method::UpscaleCartoon, zoom, path);
}
inline processing::RunResult UpscalePhoto(processing::EngineRunner& engine, int zoom, const QString& path)
{
    return RunUpscale(engine, processing::Method::UpscalePhoto, zoom, path);
}
inline processing::RunResult UpscaleText(processing::EngineRunner& engine, int zoom, const QString& path)
{
    return RunUpscale(engine, processing::Method::UpscaleText, zoom, path);
}

// Noise runs on a prepared input: the source shrunk by 4 (by 2 for the soft ones, whose x4 result
// is shrunk by 2 again) goes to the engine as a scratch PNG.
inline processing::RunResult DenoiseCartoon(processing::EngineRunner& engine, const QString& path)
{
    return RunDenoise(engine, processing::Method::DenoiseCartoon, false, path);
}
inline processing::RunResult DenoiseCartoonSoft(processing::EngineRunner& engine, const QString& path)
{
    return RunDenoise(engine, processing::Method::DenoiseCartoon, true, path);
}
inline processing::RunResult DenoisePhoto(processing::EngineRunner& engine, const QString& path)
{
    return RunDenoise(engine, processing::Method::DenoisePhoto, false, path);
}
inline processing::RunResult DenoisePhotoSoft(processing::EngineRunner& engine, const QString& path)
{
    return RunDenoise(engine, processing::Method::DenoisePhoto, true, path);
}
// Noise runs on the source file itself; both keep its size.
inline processing::RunResult DenoiseJpeg(processing::EngineRunner& engine, const QString& path)
{
    return RunDenoise(engine, processing::Method::DenoiseJpeg, false, path);
}
inline processing::RunResult DenoiseDither(processing::EngineRunner& engine, const QString& path)
{
    return RunDenoise(engine, processing::Method::DenoiseDither, false, path);
}

} // namespace support
