// Scratch names, the model runs of every method, the table of methods and the soft blend, with an
// in-process engine.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QSize>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "imaging/FileAccess.h"
#include "imaging/ImageCodecs.h"
#include "imaging/Metadata.h"
#include "processing/BatchJob.h"
#include "processing/FilePaths.h"
#include "processing/ModelRuns.h"
#include "processing/RegionRuns.h"
#include "processing/ScratchFiles.h"
#include "MethodRuns.h"
#include "ProcessingFakes.h"
#include "ScratchFolderTest.h"

using namespace proctest;
using processing::RunStatus;

namespace {

// Exercises the processing code from scratch names through whole model runs to the soft blend,
// with FakeEngine in place of the real engine. The run tests take their inputs and expected sizes
// from tables, pass a picture and a FakeEngine to each run, and compare the returned image with
// the call the engine recorded. The fixture's scratch folder must be empty again after a run,
// whether it succeeded, failed or threw. PinnedTick fixes the digits of scratch names, and tests
// install it when they need to know a name in advance or make two names equal.
std::uint32_t PinnedTick()
{
    return 424242;
}

using Run = std::function<processing::RunResult(processing::EngineRunner&, const QString&)>;

// One run with the picture it gets and what should come of it: the model and input size the engine
// sees, and the size of the returned image.
struct RunCase {
    const char* name;
    Run run;
    QSize source;
    const char* model;
    // A QSize left as {} is -1 x -1, which isEmpty() reports as empty.
    QSize engineInput;  // empty: the engine gets the source file itself
    QSize result;
};

// Fixes the zoom so that a three-argument upscale run fits the two-argument Run type. Both values
// are captured by copy, so the returned function does not depend on this call's arguments.
Run Upscale(processing::RunResult (*run)(processing::EngineRunner&, int, const QString&), int zoom)
{
    return [run, zoom](processing::EngineRunner& engine, const QString& path) { return run(engine, zoom, path); };
}

// Nine runs in thirteen rows, because the upscale runs appear once for each zoom they are tested
// with.
std::vector<RunCase> NineRuns()
{
    using namespace support;
    // Sizes that 2 and 4 do not divide show where a run truncates. DenoisePhoto shrinks 101 x 75
    // to 25 x 18 and the engine enlarges that by 4 to 100 x 72. DenoisePhotoSoft sends 50 x 37,
    // gets 200 x 148 and halves it to 100 x 74.
    return {
        {"UpscaleCartoon x2", Upscale(UpscaleCartoon, 2), {101, 75}, "cartoon", {}, {202, 150}},
        {"UpscaleCartoon x4", Upscale(UpscaleCartoon, 4), {101, 75}, "cartoon", {}, {404, 300}},
        {"UpscalePhoto x2", Upscale(UpscalePhoto, 2), {101, 75}, "gen", {}, {202, 150}},
        {"UpscalePhoto x4", Upscale(UpscalePhoto, 4), {101, 75}, "gen", {}, {404, 300}},
        {"UpscaleText x2", Upscale(UpscaleText, 2), {33, 21}, "type", {}, {66, 42}},
        {"UpscaleText x4", Upscale(UpscaleText, 4), {33, 21}, "type", {}, {132, 84}},
        {"UpscaleText x8", Upscale(UpscaleText, 8), {33, 21}, "type", {}, {264, 168}},
        {"DenoiseCartoon", DenoiseCartoon, {101, 75}, "cartoon", {25, 18}, {100, 72}},
        {"DenoiseCartoonSoft", DenoiseCartoonSoft, {101, 75}, "cartoon", {50, 37}, {100, 74}},
        {"DenoisePhoto", DenoisePhoto, {101, 75}, "gen", {25, 18}, {100, 72}},
        {"DenoisePhotoSoft", DenoisePhotoSoft, {101, 75}, "gen", {50, 37}, {100, 74}},
        {"DenoiseJpeg", DenoiseJpeg, {101, 75}, "jpg1", {}, {101, 75}},
        {"DenoiseDither", DenoiseDither, {101, 75}, "gif4", {}, {101, 75}},
    };
}

// "sysimg.", this process's id, "-" and 16 random hexadecimal digits.
const QRegularExpression kScratchName(QStringLiteral("^sysimg\\.[0-9]+-[0-9a-f]{16}\\.(png|ngg)$"));

// Keeps the extension, which kScratchName requires.
QString FileNameOf(const QString& path)
{
    return processing::ToText(processing::ToFilePath(path).filename());
}

} // namespace

// --- Scratch names ---

TEST(ScratchNumber, FollowsTheFirstOutputOfTheGenerator)
{
    // The first outputs of MT19937 for the seeds 5489 (its default) and 1 are published values:
    // 3499211612 and 1791095845.
    EXPECT_EQ(processing::ScratchNumber(5489), 111111u + std::uint32_t(3499211612ull * 888888 >> 32));
    // Multiplying by 888888 and dropping 32 bits maps the generator's output to 0..888887. For
    // seed 1 that gives 370685, so the number is 481796.
    EXPECT_EQ(processing::ScratchNumber(1), 111111u + std::uint32_t(1791095845ull * 888888 >> 32));
    // The ticks include both ends of the 32-bit range and the largest signed value, so a signed
    // conversion on the way would be noticed. The result must have six digits for each of them.
    for (std::uint32_t tick : {0u, 1u, 5489u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        const std::uint32_t n = processing::ScratchNumber(tick);
        EXPECT_GE(n, 111111u);
        EXPECT_LE(n, 999998u);
    }
}

// Checks the default random names first and the pinned ones after, because the tick source stays
// replaced once it is set.
TEST_F(ScratchFolderTest, ScratchNamesLieInTheTemporaryFolderAndNobodyCanGuessThem)
{
    // The name has no extension; the runs append ".png" or ".ngg". The pattern expects one, so
    // ".png" is added before matching.
    const QString name = processing::ScratchName();
    EXPECT_EQ(processing::ToFilePath(name).parent_path(), scratch.path());
    const std::string file = processing::ToFilePath(name).filename().string();
    EXPECT_TRUE(kScratchName.match(QString::fromStdString(file + ".png")).hasMatch()) << file;
    // rfind with start position 0 can match only at the beginning, so this is a prefix test.
    EXPECT_EQ(file.rfind("sysimg." + std::to_string(::getpid()) + "-", 0), 0u) << file;
    // Every name is new, even within one millisecond: its digits are random, not the tick count's.
    std::set<QString> names;
    for (int i = 0; i < 1000; ++i)
        names.insert(processing::ScratchName());
    EXPECT_EQ(names.size(), 1000u);

    // Tests may still pin the digits, to make two names equal.
    processing::SetScratchTickSource(PinnedTick);
    EXPECT_EQ(processing::ScratchName(), processing::ScratchName());
    // The pinned number is written in hexadecimal and padded with zeros to 16 digits, so pinned
    // names have the same shape as random ones.
    EXPECT_TRUE(processing::ScratchName().endsWith(QString::asprintf("-%016x", processing::ScratchNumber(424242))));

    ::unsetenv("TEMP");
    ::setenv("TMP", pictures.path().c_str(), 1);
    // With TEMP gone the folder comes from TMP. The names above lay in the scratch folder, so the
    // variables are read again for each name and not remembered.
    EXPECT_EQ(processing::ToFilePath(processing::ScratchName()).parent_path(), pictures.path());
}

// --- DownscaleBy ---

TEST(DownscaleBy, TruncatesTheSize)
{
    // 101 / 4 is 25.25 and 75 / 4 is 18.75; both fractions are dropped, giving 25 x 18.
    imaging::ImageBuffer image = Pattern(101, 75);
    EXPECT_EQ(SizeOf(processing::DownscaleBy(image, 4)), QSize(25, 18));
    EXPECT_EQ(SizeOf(processing::DownscaleBy(image, 2)), QSize(50, 37));
    EXPECT_EQ(SizeOf(image), QSize(101, 75));
    imaging::ImageBuffer tiny = Pattern(3, 9);
    // 3 / 4 truncates to a width of 0. That gives an empty image and no exception, unlike the
    // factor 0 below.
    EXPECT_TRUE(processing::DownscaleBy(tiny, 4).empty());
    EXPECT_THROW(processing::DownscaleBy(image, 0), std::invalid_argument);
}

// A region run's result pixels lie inside both results and agree in size; regions at the picture's
// edges keep to them, also where a shrink before the engine leaves the last columns out.
TEST(PlanRegionRun, PlacesTheRegionInBothResults)
{
    struct Case {
        processing::RunPlan plan;
        int scale;
        QRect region;
    };
    // Neither side divides by 4, so a shrink by 4 covers only 448 x 300 of the picture and leaves
    // three columns and one row out.
    const QSize picture(451, 301);
    const Case cases[] = {
        {{"gen", 1, 2}, 4, {200, 100, 50, 40}},     // shrunk after the engine
        {{"type", 1, 4}, 8, {0, 0, 30, 30}},        // at the top-left corner
        {{"gen", 4, 1}, 4, {400, 250, 100, 100}},   // shrunk before, beyond the bottom-right corner
        {{"gif4", 1, 4}, 4, {-20, 280, 600, 40}},   // wider than the picture
    };
    for (const Case& c : cases) {
        const auto run = processing::PlanRegionRun(c.plan, c.scale, picture, c.region);
        ASSERT_TRUE(run) << c.plan.model.toStdString();
        // Repeats the size arithmetic of a full run, with the same truncation at each division.
        // For {"gen", 4, 1} at scale 4, 451 x 301 becomes 112 x 75 and then 448 x 300.
        const auto resultOf = [&](QSize size) {
            return QSize(size.width() / c.plan.preShrink * c.scale / c.plan.postShrink,
                         size.height() / c.plan.preShrink * c.scale / c.plan.postShrink);
        };
        const QRect whole(QPoint(0, 0), resultOf(picture));
        const QRect crop(QPoint(0, 0), resultOf(run->crop.size()));
        EXPECT_TRUE(whole.contains(run->inWhole)) << c.plan.model.toStdString();
        EXPECT_TRUE(crop.contains(run->inCrop)) << c.plan.model.toStdString();
        // Equal sizes let the crop's pixels replace those of the whole result one for one, with no
        // resampling.
        EXPECT_EQ(run->inCrop.size(), run->inWhole.size());
        // The planned region may be larger than the one asked for but must cover its part inside
        // the picture. The last case is clipped to 451 x 21 at (0, 280).
        EXPECT_TRUE(run->region.contains(c.region & QRect(QPoint(0, 0), picture)));
        EXPECT_TRUE(QRect(QPoint(0, 0), picture).contains(run->crop));
        // The crop has to start on a multiple of the shrink factor. Otherwise its columns would be
        // grouped differently from those of the whole picture, and the two results would not line
        // up.
        EXPECT_EQ(run->crop.x() % c.plan.preShrink, 0);
    }
    EXPECT_FALSE(processing::PlanRegionRun({"gen", 1, 1}, 4, picture, {500, 10, 20, 20}));  // outside
    // A plan that already carries a refusal gives no region run, even for a region well inside the
    // picture.
    processing::RunPlan refused;
    refused.refusal = processing::RunStatus::NoMethod;
    EXPECT_FALSE(processing::PlanRegionRun(refused, 4, picture, {10, 10, 20, 20}));
}

// --- The nine runs ---

TEST_F(ScratchFolderTest, EachRunGivesTheEngineItsInputAndModelAndReturnsTheTableSize)
{
    for (const RunCase& c : NineRuns()) {
        SCOPED_TRACE(c.name);
        const QString source = WritePicture(pictures, "source.png", Pattern(c.source.width(), c.source.height()));
        // A new engine for each case, so calls[0] belongs to this run.
        FakeEngine engine;
        const processing::RunResult result = c.run(engine, source);
        ASSERT_EQ(result.status, RunStatus::Done);
        EXPECT_EQ(SizeOf(result.image), c.result);

        // Stops the test here if the engine was not called exactly once, since the next line reads
        // calls[0].
        ASSERT_EQ(engine.calls.size(), 1u);
        const EngineCall& call = engine.calls[0];
        EXPECT_EQ(call.model, c.model);
        if (c.engineInput.isEmpty()) {
            // Without a shrink before the engine, the run passes the user's file on directly and
            // makes no copy.
            EXPECT_EQ(call.input, source);
        } else {
            EXPECT_EQ(processing::ToFilePath(call.input).parent_path(), scratch.path());
            EXPECT_TRUE(kScratchName.match(FileNameOf(call.input)).hasMatch()) << call.input.toStdString();
            EXPECT_TRUE(call.input.endsWith(".png"));
            // The engine noted these sizes while it ran; the prepared input file is already
            // deleted by now.
            EXPECT_EQ(QSize(call.inputWidth, call.inputHeight), c.engineInput);
        }
        EXPECT_EQ(processing::ToFilePath(call.output).parent_path(), scratch.path());
        EXPECT_TRUE(kScratchName.match(FileNameOf(call.output)).hasMatch()) << call.output.toStdString();
        // The engine writes a PNG first and then moves it to this ".ngg" name, which is the file
        // the run loads.
        EXPECT_TRUE(call.output.endsWith(".ngg"));
        EXPECT_TRUE(ScratchLeft().empty());
    }
}

TEST_F(ScratchFolderTest, RunsThatTakeTheOutputAsIsReturnTheEnginesPixels)
{
    // Neighbouring pixels differ, so a shift, a swap of channels or an unwanted resampling would
    // change the bytes compared below.
    const imaging::ImageBuffer picture = Pattern(21, 13);
    const QString source = WritePicture(pictures, "source.png", picture);
    FakeEngine engine;
    const processing::RunResult result = support::DenoiseJpeg(engine, source);
    ASSERT_TRUE(result);
    EXPECT_EQ(result.image.pixels, picture.pixels);
}

TEST_F(ScratchFolderTest, AFailedOrStoppedEngineGivesNoImageAndLeavesNoScratchFile)
{
    for (const RunCase& c : NineRuns()) {
        SCOPED_TRACE(c.name);
        const QString source = WritePicture(pictures, "source.png", Pattern(c.source.width(), c.source.height()));
        FakeEngine engine;
        // The PNG is saved before the failure is reported and is never moved to the ".ngg" name.
        // The run therefore has to remove the ".png" beside its output as well.
        engine.fails = [](int) { return true; };  // it writes its PNG, then reports a failure
        const processing::RunResult result = c.run(engine, source);
        EXPECT_EQ(result.status, RunStatus::EngineFailed);
        EXPECT_TRUE(result.image.empty());
        EXPECT_TRUE(ScratchLeft().empty());
    }
}

TEST_F(ScratchFolderTest, TwoScratchNamesOfOneTickMakeTheEngineWriteOverItsInput)
{
    // With the tick pinned, the prepared input and the engine's intermediate PNG share one name.
    // The run still works because the engine has loaded its input before it writes.
    processing::SetScratchTickSource(PinnedTick);
    const QString source = WritePicture(pictures, "source.png", Pattern(101, 75));
    FakeEngine engine;
    const processing::RunResult result = support::DenoisePhoto(engine, source);
    ASSERT_EQ(engine.calls.size(), 1u);
    // Asking again after the run gives the same base name, since the tick is still pinned.
    const QString base = processing::ScratchName();
    EXPECT_EQ(engine.calls[0].input, base + ".png");
    EXPECT_EQ(engine.calls[0].output, base + ".ngg");
    ASSERT_TRUE(result);
    EXPECT_EQ(SizeOf(result.image), QSize(100, 72));
    EXPECT_TRUE(ScratchLeft().empty());
}

TEST_F(ScratchFolderTest, AStaleOutputFileIsNeverTakenForTheResult)
{
    // The move to the output name does not replace a file, so one left by a crashed run would
    // otherwise come back as this run's picture.
    processing::SetScratchTickSource(PinnedTick);
    // Puts a 5 x 5 picture under exactly the output name the next run will use.
    WritePng(Pattern(5, 5), processing::ToFilePath(processing::ScratchName() + ".ngg"));
    const QString source = WritePicture(pictures, "source.png", Pattern(20, 10));
    FakeEngine engine;
    const processing::RunResult result = support::UpscalePhoto(engine, 4, source);
    ASSERT_TRUE(result);
    // 20 x 10 enlarged by 4. A result of 5 x 5 would mean that the old file had blocked the move
    // and been loaded instead.
    EXPECT_EQ(SizeOf(result.image), QSize(80, 40));
    EXPECT_TRUE(ScratchLeft().empty());
}

TEST_F(ScratchFolderTest, RunsThatCannotGoOnGiveNoImageWithoutStartingTheEngine)
{
    // One side reaching zero is enough to refuse: 3 / 4 and 1 / 2 both truncate to 0, while the
    // height of 9 would survive either shrink.
    const QString tiny = WritePicture(pictures, "tiny.png", Pattern(3, 9));
    const QString narrow = WritePicture(pictures, "narrow.png", Pattern(1, 9));
    // Large enough for each shrink, so the cases that use it can only be refused for their zoom or
    // method.
    const QString normal = WritePicture(pictures, "normal.png", Pattern(8, 8));
    struct Case {
        const char* name;
        std::function<processing::RunResult(FakeEngine&)> run;
        RunStatus status;
    };
    const std::vector<Case> cases = {
        {"cartoon smaller than 4", [&](FakeEngine& e) { return support::DenoiseCartoon(e, tiny); }, RunStatus::TooSmall},
        {"photo smaller than 4", [&](FakeEngine& e) { return support::DenoisePhoto(e, tiny); }, RunStatus::TooSmall},
        {"soft photo narrower than 2", [&](FakeEngine& e) { return support::DenoisePhotoSoft(e, narrow); }, RunStatus::TooSmall},
        {"soft cartoon narrower than 2", [&](FakeEngine& e) { return support::DenoiseCartoonSoft(e, narrow); }, RunStatus::TooSmall},
        {"zoom 3", [&](FakeEngine& e) { return support::UpscalePhoto(e, 3, normal); }, RunStatus::NoMethod},
        {"zoom 8 of a x4 model", [&](FakeEngine& e) { return support::UpscaleCartoon(e, 8, normal); }, RunStatus::NoMethod},
        {"upscale with a noise method", [&](FakeEngine& e) { return support::RunUpscale(e, processing::Method::DenoiseDither, 2, normal); }, RunStatus::NoMethod},
        {"noise removal with an upscale method", [&](FakeEngine& e) { return support::RunDenoise(e, processing::Method::UpscaleText, false, normal); }, RunStatus::NoMethod},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeEngine engine;
        const processing::RunResult result = c.run(engine);
        EXPECT_EQ(result.status, c.status);
        EXPECT_TRUE(result.image.empty());
        // The refusal has to come before the engine starts, not from a failed engine run.
        EXPECT_TRUE(engine.calls.empty());
        EXPECT_TRUE(ScratchLeft().empty());
    }

    // The runs without a pre-shrink take any size.
    FakeEngine engine;
    // The same 3 x 9 picture that the shrinking runs refuse passes here and keeps its size.
    EXPECT_EQ(SizeOf(support::DenoiseDither(engine, tiny).image), QSize(3, 9));
}

TEST_F(ScratchFolderTest, ErrorsReachTheCallerAndLeaveNoScratchFile)
{
    const QString garbage = pictures.file("not a picture.png");
    {
        // The stream is a temporary, so it is closed and its text written by the end of this
        // statement.
        std::ofstream(processing::ToFilePath(garbage)) << "no picture here";
    }
    FakeEngine engine;
    // Prepared runs read the source themselves; the others leave that to the engine.
    EXPECT_THROW(support::DenoiseCartoon(engine, garbage), imaging::ImageError);
    // An empty path ends in the same exception as an unreadable file, because this run also has to
    // load its source before it can shrink it.
    EXPECT_THROW(support::DenoisePhotoSoft(engine, QString()), imaging::ImageError);
    EXPECT_TRUE(engine.calls.empty());
    // Here the engine is the one that fails to read the file, so the caller gets a status instead
    // of an exception. This comes after the check for no calls because it adds one to the same
    // engine.
    EXPECT_EQ(support::DenoiseJpeg(engine, garbage).status, RunStatus::EngineFailed);
    EXPECT_TRUE(ScratchLeft().empty());

    // An engine that claims success without leaving its output.
    const QString source = WritePicture(pictures, "source.png", Pattern(16, 16));
    FakeEngine forgetful;
    // The engine reports success but leaves its PNG unmoved. Loading the missing ".ngg" then
    // throws, and the stray PNG must be removed even on that path.
    forgetful.losesOutput = true;
    EXPECT_THROW(support::DenoisePhoto(forgetful, source), imaging::ImageError);
    EXPECT_THROW(support::UpscaleText(forgetful, 2, source), imaging::ImageError);
    EXPECT_TRUE(ScratchLeft().empty());
}

// --- The table of methods ---

// A method is known by its row alone: the item the pages list, its name in output files and on the
// command line, and its runs' model and sizes.
TEST_F(ScratchFolderTest, EachMethodIsListedNamedAndRunAsItsRowSays)
{
    using processing::Method;
    using processing::MethodKind;
    const QString source = WritePicture(pictures, "source.png", Pattern(101, 75));
    // A denoise method has one row for soft off and one for soft on. For JPEG and dither the two
    // rows expect the same, as the soft setting changes nothing there.
    struct Case {
        Method method;
        const char* text;  // the page's list item, in English
        const char* name;  // in output names and after --method
        const char* model;
        bool soft;          // noise removal: the soft run
        QSize engineInput;  // empty: the source itself
        QSize result;       // noise removal; upscaling gives zoom times the source
    };
    const std::vector<Case> cases = {
        {Method::UpscaleCartoon, "1) Cartoon / Anime", "cartoon", "cartoon", false, {}, {}},
        {Method::UpscalePhoto, "2) Photograph", "photo", "gen", false, {}, {}},
        {Method::UpscaleText, "3) Text", "text", "type", false, {}, {}},
        {Method::DenoiseCartoon, "1) Cartoon / Anime", "cartoon", "cartoon", false, {25, 18}, {100, 72}},
        {Method::DenoiseCartoon, "1) Cartoon / Anime", "cartoon", "cartoon", true, {50, 37}, {100, 74}},
        {Method::DenoisePhoto, "2) Photograph", "photo", "gen", false, {25, 18}, {100, 72}},
        {Method::DenoisePhoto, "2) Photograph", "photo", "gen", true, {50, 37}, {100, 74}},
        {Method::DenoiseJpeg, "3) JPEG Artifacts", "jpeg", "jpg1", false, {}, {101, 75}},
        {Method::DenoiseJpeg, "3) JPEG Artifacts", "jpeg", "jpg1", true, {}, {101, 75}},
        {Method::DenoiseDither, "4) Dithered Colors", "dither", "gif4", false, {}, {101, 75}},
        {Method::DenoiseDither, "4) Dithered Colors", "dither", "gif4", true, {}, {101, 75}},
    };
    for (const Case& c : cases) {
        const processing::MethodRow& row = processing::RowOf(c.method);
        const MethodKind kind = processing::KindOf(c.method);
        SCOPED_TRACE(std::string(c.name) + (kind == MethodKind::Upscale ? " upscale" : " noise") + (c.soft ? " soft" : ""));
        EXPECT_STREQ(row.text, c.text);
        EXPECT_EQ(processing::MethodName(c.method), c.name);
        // The lookup needs the kind as well as the name, because "cartoon" and "photo" each stand
        // for an upscale method and a denoise method.
        EXPECT_EQ(processing::MethodOfName(kind, c.name), c.method);
        EXPECT_EQ(row.model, c.model);

        if (kind == MethodKind::Upscale) {
            // Each offered zoom must be accepted by all three upscale methods. Zoom 8 works for
            // text alone, so it cannot be among them.
            for (const int zoom : processing::OfferedZooms) {
                FakeEngine engine;
                const processing::RunResult result = support::RunUpscale(engine, c.method, zoom, source);
                ASSERT_EQ(engine.calls.size(), 1u);
                EXPECT_EQ(engine.calls[0].model, c.model);
                EXPECT_EQ(engine.calls[0].input, source);
                EXPECT_EQ(SizeOf(result.image), QSize(101 * zoom, 75 * zoom));
            }
            // The checks below are for denoise rows; upscale rows leave their sizes empty in the
            // table.
            continue;
        }
        FakeEngine engine;
        const processing::RunResult result = support::RunDenoise(engine, c.method, c.soft, source);
        ASSERT_EQ(engine.calls.size(), 1u);
        EXPECT_EQ(engine.calls[0].model, c.model);
        // Compares two truth values: the engine gets the source path exactly when the row names no
        // prepared size.
        EXPECT_EQ(engine.calls[0].input == source, c.engineInput.isEmpty());
        if (!c.engineInput.isEmpty()) {
            EXPECT_EQ(QSize(engine.calls[0].inputWidth, engine.calls[0].inputHeight), c.engineInput);
        }
        EXPECT_EQ(SizeOf(result.image), c.result);
    }

    // The pages list the methods of their kind in the table's order; a name is known only for its kind.
    EXPECT_EQ(processing::MethodsOf(MethodKind::Upscale),
              (std::vector<Method>{Method::UpscaleCartoon, Method::UpscalePhoto, Method::UpscaleText}));
    EXPECT_EQ(processing::MethodsOf(MethodKind::Denoise), (std::vector<Method>{Method::DenoiseCartoon, Method::DenoisePhoto,
                                                                               Method::DenoiseJpeg, Method::DenoiseDither}));
    // "dither" exists, but only among the denoise methods; "text" below is the reverse case.
    EXPECT_EQ(processing::MethodOfName(MethodKind::Upscale, "dither"), std::nullopt);
    EXPECT_EQ(processing::MethodOfName(MethodKind::Denoise, "text"), std::nullopt);
    EXPECT_EQ(processing::MethodOfName(MethodKind::Upscale, ""), std::nullopt);
    // Names are case-sensitive: "photo" is known for this kind, "Photo" is not.
    EXPECT_EQ(processing::MethodOfName(MethodKind::Upscale, "Photo"), std::nullopt);
}

// --- SoftBlend ---

TEST(SoftBlend, GivesTheEngineResultSlightlyMoreThanHalfTheWeight)
{
    // One colour all over enlarges to itself, so every pixel shows the weights.
    imaging::ImageBuffer source(2, 1);
    for (int x = 0; x < 2; ++x) {
        std::uint8_t* pixel = source.row(0) + 4 * x;
        pixel[0] = 0, pixel[1] = 255, pixel[2] = 40;
    }
    // Twice as wide and three times as high as the source, so the blend has to enlarge the source
    // to the result's size before mixing.
    imaging::ImageBuffer result(4, 3);
    for (int i = 0; i < 12; ++i) {
        std::uint8_t* pixel = result.pixels.data() + 4 * i;
        pixel[0] = 255, pixel[1] = 0, pixel[2] = 10;
    }
    // Works in place: result goes in as the engine's picture and comes out as the mixture.
    processing::SoftBlend(result, source);
    ASSERT_EQ(SizeOf(result), QSize(4, 3));
    for (int i = 0; i < 12; ++i) {
        const std::uint8_t* pixel = result.pixels.data() + 4 * i;
        EXPECT_EQ(pixel[0], 128);  // 255 x 128/255
        EXPECT_EQ(pixel[1], 127);  // 255 x 127/255
        // 24.94 becomes 25, so the blend rounds to the nearest value; truncating would give 24.
        EXPECT_EQ(pixel[2], 25);   // (10 x 128 + 40 x 127) / 255 = 24.94
        EXPECT_EQ(pixel[3], 255);
    }
    // The enlargement happens on a copy, and the caller's source keeps its size.
    EXPECT_EQ(SizeOf(source), QSize(2, 1));
}
