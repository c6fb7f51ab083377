#include "RegionRuns.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <numeric>

#include "FilePaths.h"
#include "ModelRuns.h"
#include "ScratchFiles.h"

namespace processing {

namespace {

// Rounds down or up to a multiple of step.
int Down(int value, int step)
{
    return value / step * step;
}

int Up(int value, int step)
{
    return (value + step - 1) / step * step;
}

// The file as it is now: a decode made of it before is still its picture while these hold.
struct FileState {
    std::filesystem::file_time_type modified{};
    std::uintmax_t size = 0;
    bool operator==(const FileState&) const = default;
};

std::optional<FileState> StateOf(const QString& path)
{
    std::error_code error;
    const std::filesystem::path file = ToFilePath(path);
    const auto modified = std::filesystem::last_write_time(file, error);
    if (error)
        return std::nullopt;
    const auto size = std::filesystem::file_size(file, error);
    if (error)
        return std::nullopt;
    return FileState{modified, size};
}

// The last picture decoded for a region run: the previews of one picture, of each method and of
// any region, cut their crops from one decode while its file stays as it was.
struct KeptDecode {
    QString path;
    FileState state;
    std::shared_ptr<const imaging::ImageBuffer> picture;
};

std::mutex g_keptMutex;
KeptDecode g_kept;

std::shared_ptr<const imaging::ImageBuffer> RegionSource(const QString& path)
{
    const std::optional<FileState> state = StateOf(path);
    if (state) {
        const std::lock_guard lock(g_keptMutex);
        if (g_kept.picture && g_kept.path == path && g_kept.state == *state)
            return g_kept.picture;
    }
    // A damaged picture fails here, as the whole run does, and is never kept.
    auto picture = std::make_shared<const imaging::ImageBuffer>(LoadPicture(path));
    const std::lock_guard lock(g_keptMutex);
    g_kept = state ? KeptDecode{path, *state, picture} : KeptDecode{};
    return picture;
}

} // namespace

std::optional<RegionRun> PlanRegionRun(const RunPlan& plan, int scale, QSize picture, QRect region)
{
    if (plan.refusal != RunStatus::Done || scale <= 0 || plan.preShrink == 0 || plan.postShrink == 0)
        return std::nullopt;
    const int before = plan.preShrink, after = plan.postShrink;
    // A picture pixel of the engine's input is `before` pixels of the picture; its result starts
    // on a whole result pixel when it is a multiple of `after`.
    const int step = before * std::lcm(after, kRegionGrid);
    const QRect inPicture = region & QRect(QPoint(0, 0), picture);
    if (inPicture.isEmpty())
        return std::nullopt;
    const int x0 = Down(inPicture.left(), step), y0 = Down(inPicture.top(), step);
    const int x1 = std::min(picture.width(), Up(inPicture.right() + 1, step));
    const int y1 = std::min(picture.height(), Up(inPicture.bottom() + 1, step));
    const int context = kRegionContext * before;
    const int cx0 = Down(std::max(0, x0 - context), step), cy0 = Down(std::max(0, y0 - context), step);
    const int cx1 = std::min(picture.width(), x1 + context), cy1 = std::min(picture.height(), y1 + context);

    // In the engine's input pixels (the shrink before keeps whole pixels only), then in the
    // result's: the shrink after the engine keeps whole pixels only too.
    const auto result = [&](int inputPixels) { return inputPixels * scale / after; };
    const int ex0 = x0 / before, ey0 = y0 / before, ex1 = x1 / before, ey1 = y1 / before;
    const int cex0 = cx0 / before, cey0 = cy0 / before;
    RegionRun run;
    run.region = QRect(QPoint(x0, y0), QPoint(x1 - 1, y1 - 1));
    run.crop = QRect(QPoint(cx0, cy0), QPoint(cx1 - 1, cy1 - 1));
    run.inWhole = QRect(QPoint(result(ex0), result(ey0)), QPoint(result(ex1) - 1, result(ey1) - 1));
    run.inCrop = run.inWhole.translated(-result(cex0), -result(cey0));
    if (run.inWhole.isEmpty())
        return std::nullopt;
    return run;
}

imaging::ImageBuffer CopyArea(const imaging::ImageBuffer& picture, QRect area)
{
    area &= QRect(0, 0, picture.width, picture.height);
    imaging::ImageBuffer copy(area.width(), area.height());
    copy.filter = picture.filter;
    for (int y = 0; y < area.height(); ++y)
        std::memcpy(copy.row(y), picture.row(area.top() + y) + std::size_t(area.left()) * 4,
                    std::size_t(area.width()) * 4);
    return copy;
}

void WriteRegionInput(const QString& path, QRect crop, const QString& input)
{
    WriteScratchPicture(CopyArea(*RegionSource(path), crop), input);
}

std::shared_ptr<const imaging::ImageBuffer> ForgetRegionSource()
{
    const std::lock_guard lock(g_keptMutex);
    return std::exchange(g_kept, {}).picture;
}

} // namespace processing
