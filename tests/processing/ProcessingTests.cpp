// Scratch names, the nine model runs, the soft blend, output names and the batch loop, with an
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

#include "BatchJob.h"
#include "FileAccess.h"
#include "ImageCodecs.h"
#include "Metadata.h"
#include "FilePaths.h"
#include "ModelRuns.h"
#include "ProcessingFakes.h"
#include "ScratchFolderTest.h"
#include "ScratchFiles.h"

using namespace proctest;
using processing::RunStatus;

namespace {

std::uint32_t PinnedTick()
{
    return 424242;
}

using Run = std::function<processing::RunResult(processing::EngineRunner&, const QString&)>;

struct RunCase {
    const char* name;
    Run run;
    QSize source;
    const char* model;
    QSize engineInput;  // empty: the engine gets the source file itself
    QSize result;
};

Run Upscale(processing::RunResult (*run)(processing::EngineRunner&, int, const QString&), int zoom)
{
    return [run, zoom](processing::EngineRunner& engine, const QString& path) { return run(engine, zoom, path); };
}

std::vector<RunCase> NineRuns()
{
    using namespace processing;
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

QSize SizeOf(const imaging::ImageBuffer& image)
{
    return {image.width, image.height};
}

// "sysimg.", this process's id, "-" and 16 random hexadecimal digits.
const QRegularExpression kScratchName(QStringLiteral("^sysimg\\.[0-9]+-[0-9a-f]{16}\\.(png|ngg)$"));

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
    EXPECT_EQ(processing::ScratchNumber(1), 111111u + std::uint32_t(1791095845ull * 888888 >> 32));
    for (std::uint32_t tick : {0u, 1u, 5489u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        const std::uint32_t n = processing::ScratchNumber(tick);
        EXPECT_GE(n, 111111u);
        EXPECT_LE(n, 999998u);
    }
}

TEST_F(ScratchFolderTest, ScratchNamesLieInTheTemporaryFolderAndNobodyCanGuessThem)
{
    const QString name = processing::ScratchName();
    EXPECT_EQ(processing::ToFilePath(name).parent_path(), scratch.path());
    const std::string file = processing::ToFilePath(name).filename().string();
    EXPECT_TRUE(kScratchName.match(QString::fromStdString(file + ".png")).hasMatch()) << file;
    EXPECT_EQ(file.rfind("sysimg." + std::to_string(::getpid()) + "-", 0), 0u) << file;
    // Every name is new, even within one millisecond: its digits are random, not the tick count's.
    std::set<QString> names;
    for (int i = 0; i < 1000; ++i)
        names.insert(processing::ScratchName());
    EXPECT_EQ(names.size(), 1000u);

    // Tests may still pin the digits, to make two names equal.
    processing::SetScratchTickSource(PinnedTick);
    EXPECT_EQ(processing::ScratchName(), processing::ScratchName());
    EXPECT_TRUE(processing::ScratchName().endsWith(QString::asprintf("-%016x", processing::ScratchNumber(424242))));

    ::unsetenv("TEMP");
    ::setenv("TMP", pictures.path().c_str(), 1);
    EXPECT_EQ(processing::ToFilePath(processing::ScratchName()).parent_path(), pictures.path());
}

// --- DownscaleBy ---

TEST(DownscaleBy, TruncatesTheSize)
{
    imaging::ImageBuffer image = Pattern(101, 75);
    EXPECT_EQ(SizeOf(processing::DownscaleBy(image, 4)), QSize(25, 18));
    EXPECT_EQ(SizeOf(processing::DownscaleBy(image, 2)), QSize(50, 37));
    EXPECT_EQ(SizeOf(image), QSize(101, 75));
    imaging::ImageBuffer tiny = Pattern(3, 9);
    EXPECT_TRUE(processing::DownscaleBy(tiny, 4).empty());
    EXPECT_THROW(processing::DownscaleBy(image, 0), std::invalid_argument);
}

// --- The nine runs ---

TEST_F(ScratchFolderTest, EachRunGivesTheEngineItsInputAndModelAndReturnsTheTableSize)
{
    for (const RunCase& c : NineRuns()) {
        SCOPED_TRACE(c.name);
        const QString source = WritePicture(pictures, "source.png", Pattern(c.source.width(), c.source.height()));
        FakeEngine engine;
        const processing::RunResult result = c.run(engine, source);
        ASSERT_EQ(result.status, RunStatus::Done);
        EXPECT_EQ(SizeOf(result.image), c.result);

        ASSERT_EQ(engine.calls.size(), 1u);
        const EngineCall& call = engine.calls[0];
        EXPECT_EQ(call.model, c.model);
        if (c.engineInput.isEmpty()) {
            EXPECT_EQ(call.input, source);
        } else {
            EXPECT_EQ(processing::ToFilePath(call.input).parent_path(), scratch.path());
            EXPECT_TRUE(kScratchName.match(FileNameOf(call.input)).hasMatch()) << call.input.toStdString();
            EXPECT_TRUE(call.input.endsWith(".png"));
            EXPECT_EQ(QSize(call.inputWidth, call.inputHeight), c.engineInput);
        }
        EXPECT_EQ(processing::ToFilePath(call.output).parent_path(), scratch.path());
        EXPECT_TRUE(kScratchName.match(FileNameOf(call.output)).hasMatch()) << call.output.toStdString();
        EXPECT_TRUE(call.output.endsWith(".ngg"));
        EXPECT_TRUE(ScratchLeft().empty());
    }
}

TEST_F(ScratchFolderTest, RunsThatTakeTheOutputAsIsReturnTheEnginesPixels)
{
    const imaging::ImageBuffer picture = Pattern(21, 13);
    const QString source = WritePicture(pictures, "source.png", picture);
    FakeEngine engine;
    const processing::RunResult result = processing::DenoiseJpeg(engine, source);
    ASSERT_TRUE(result);
    EXPECT_EQ(result.image.pixels, picture.pixels);
}

TEST_F(ScratchFolderTest, AFailedOrStoppedEngineGivesNoImageAndLeavesNoScratchFile)
{
    for (const RunCase& c : NineRuns()) {
        SCOPED_TRACE(c.name);
        const QString source = WritePicture(pictures, "source.png", Pattern(c.source.width(), c.source.height()));
        FakeEngine engine;
        engine.fails = [](int) { return true; };  // it writes its PNG, then reports a failure
        const processing::RunResult result = c.run(engine, source);
        EXPECT_EQ(result.status, RunStatus::EngineFailed);
        EXPECT_TRUE(result.image.empty());
        EXPECT_TRUE(ScratchLeft().empty());
    }
}

TEST_F(ScratchFolderTest, TwoScratchNamesOfOneTickMakeTheEngineWriteOverItsInput)
{
    processing::SetScratchTickSource(PinnedTick);
    const QString source = WritePicture(pictures, "source.png", Pattern(101, 75));
    FakeEngine engine;
    const processing::RunResult result = processing::DenoisePhoto(engine, source);
    ASSERT_EQ(engine.calls.size(), 1u);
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
    WritePng(Pattern(5, 5), processing::ToFilePath(processing::ScratchName() + ".ngg"));
    const QString source = WritePicture(pictures, "source.png", Pattern(20, 10));
    FakeEngine engine;
    const processing::RunResult result = processing::UpscalePhoto(engine, 4, source);
    ASSERT_TRUE(result);
    EXPECT_EQ(SizeOf(result.image), QSize(80, 40));
    EXPECT_TRUE(ScratchLeft().empty());
}

TEST_F(ScratchFolderTest, RunsThatCannotGoOnGiveNoImageWithoutStartingTheEngine)
{
    const QString tiny = WritePicture(pictures, "tiny.png", Pattern(3, 9));
    const QString narrow = WritePicture(pictures, "narrow.png", Pattern(1, 9));
    const QString normal = WritePicture(pictures, "normal.png", Pattern(8, 8));
    struct Case {
        const char* name;
        std::function<processing::RunResult(FakeEngine&)> run;
        RunStatus status;
    };
    const std::vector<Case> cases = {
        {"cartoon smaller than 4", [&](FakeEngine& e) { return processing::DenoiseCartoon(e, tiny); }, RunStatus::TooSmall},
        {"photo smaller than 4", [&](FakeEngine& e) { return processing::DenoisePhoto(e, tiny); }, RunStatus::TooSmall},
        {"soft photo narrower than 2", [&](FakeEngine& e) { return processing::DenoisePhotoSoft(e, narrow); }, RunStatus::TooSmall},
        {"soft cartoon narrower than 2", [&](FakeEngine& e) { return processing::DenoiseCartoonSoft(e, narrow); }, RunStatus::TooSmall},
        {"zoom 3", [&](FakeEngine& e) { return processing::UpscalePhoto(e, 3, normal); }, RunStatus::NoMethod},
        {"zoom 8 of a x4 model", [&](FakeEngine& e) { return processing::UpscaleCartoon(e, 8, normal); }, RunStatus::NoMethod},
        {"upscale method 4", [&](FakeEngine& e) { return processing::RunUpscaleMethod(e, '4', 2, normal); }, RunStatus::NoMethod},
        {"noise method 5", [&](FakeEngine& e) { return processing::RunDenoiseMethod(e, '5', false, normal); }, RunStatus::NoMethod},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeEngine engine;
        const processing::RunResult result = c.run(engine);
        EXPECT_EQ(result.status, c.status);
        EXPECT_TRUE(result.image.empty());
        EXPECT_TRUE(engine.calls.empty());
        EXPECT_TRUE(ScratchLeft().empty());
    }

    // The runs without a pre-shrink take any size.
    FakeEngine engine;
    EXPECT_EQ(SizeOf(processing::DenoiseDither(engine, tiny).image), QSize(3, 9));
}

TEST_F(ScratchFolderTest, ErrorsReachTheCallerAndLeaveNoScratchFile)
{
    const QString garbage = pictures.file("not a picture.png");
    {
        std::ofstream(processing::ToFilePath(garbage)) << "no picture here";
    }
    FakeEngine engine;
    // Prepared runs read the source themselves; the others leave that to the engine.
    EXPECT_THROW(processing::DenoiseCartoon(engine, garbage), imaging::ImageError);
    EXPECT_THROW(processing::DenoisePhotoSoft(engine, QString()), imaging::ImageError);
    EXPECT_TRUE(engine.calls.empty());
    EXPECT_EQ(processing::DenoiseJpeg(engine, garbage).status, RunStatus::EngineFailed);
    EXPECT_TRUE(ScratchLeft().empty());

    // An engine that claims success without leaving its output.
    const QString source = WritePicture(pictures, "source.png", Pattern(16, 16));
    FakeEngine forgetful;
    forgetful.losesOutput = true;
    EXPECT_THROW(processing::DenoisePhoto(forgetful, source), imaging::ImageError);
    EXPECT_THROW(processing::UpscaleText(forgetful, 2, source), imaging::ImageError);
    EXPECT_TRUE(ScratchLeft().empty());
}

// --- The methods of the pages ---

TEST_F(ScratchFolderTest, MethodChoicesSelectTheirRuns)
{
    const QString source = WritePicture(pictures, "source.png", Pattern(101, 75));
    struct Case {
        QString combo;
        bool soft;
        const char* model;
        QSize engineInput;  // empty: the source itself
        QSize result;
    };
    const std::vector<Case> noise = {
        {"1) Cartoon / Anime", false, "cartoon", {25, 18}, {100, 72}},
        {"1) Cartoon / Anime", true, "cartoon", {50, 37}, {100, 74}},
        {"2) Photograph", false, "gen", {25, 18}, {100, 72}},
        {"2) Photograph", true, "gen", {50, 37}, {100, 74}},
        {"3) JPEG Artifacts", false, "jpg1", {}, {101, 75}},
        {"3) JPEG Artifacts", true, "jpg1", {}, {101, 75}},
        {"4) Dithered Colors", false, "gif4", {}, {101, 75}},
        {"4) Dithered Colors", true, "gif4", {}, {101, 75}},
    };
    for (const Case& c : noise) {
        SCOPED_TRACE(c.combo.toStdString() + (c.soft ? " soft" : ""));
        FakeEngine engine;
        const processing::RunResult result =
            processing::RunDenoiseMethod(engine, processing::MethodOf(c.combo), c.soft, source);
        ASSERT_EQ(engine.calls.size(), 1u);
        EXPECT_EQ(engine.calls[0].model, c.model);
        EXPECT_EQ(engine.calls[0].input == source, c.engineInput.isEmpty());
        if (!c.engineInput.isEmpty()) {
            EXPECT_EQ(QSize(engine.calls[0].inputWidth, engine.calls[0].inputHeight), c.engineInput);
        }
        EXPECT_EQ(SizeOf(result.image), c.result);
    }

    const std::vector<std::pair<QString, const char*>> upscale = {
        {"1) Cartoon / Anime", "cartoon"}, {"2) Photograph", "gen"}, {"3) Text", "type"}};
    for (const auto& [combo, model] : upscale)
        for (const QString zoomText : {"x2", "x4"}) {
            SCOPED_TRACE(combo.toStdString() + " " + zoomText.toStdString());
            FakeEngine engine;
            const int zoom = processing::ZoomOf(zoomText);
            const processing::RunResult result =
                processing::RunUpscaleMethod(engine, processing::MethodOf(combo), zoom, source);
            ASSERT_EQ(engine.calls.size(), 1u);
            EXPECT_EQ(engine.calls[0].model, model);
            EXPECT_EQ(engine.calls[0].input, source);
            EXPECT_EQ(SizeOf(result.image), QSize(101 * zoom, 75 * zoom));
        }
    EXPECT_EQ(processing::ZoomOf("x"), -1);
    EXPECT_EQ(processing::ZoomOf("xx"), -1);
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
    imaging::ImageBuffer result(4, 3);
    for (int i = 0; i < 12; ++i) {
        std::uint8_t* pixel = result.pixels.data() + 4 * i;
        pixel[0] = 255, pixel[1] = 0, pixel[2] = 10;
    }
    processing::SoftBlend(result, source);
    ASSERT_EQ(SizeOf(result), QSize(4, 3));
    for (int i = 0; i < 12; ++i) {
        const std::uint8_t* pixel = result.pixels.data() + 4 * i;
        EXPECT_EQ(pixel[0], 128);  // 255 x 128/255
        EXPECT_EQ(pixel[1], 127);  // 255 x 127/255
        EXPECT_EQ(pixel[2], 25);   // (10 x 128 + 40 x 127) / 255 = 24.94
        EXPECT_EQ(pixel[3], 255);
    }
    EXPECT_EQ(SizeOf(source), QSize(2, 1));
}

// --- Output names ---

TEST(BatchOutputName, FollowsEachPathStyle)
{
    using processing::PathStyle;
    struct Case {
        PathStyle style;
        QString folder, entry, output;
    };
    const QString e = "-photo-x2.png";
    const std::vector<Case> cases = {
        {PathStyle::Windows, "D:\\out", "C:\\pics\\cat.jpg", "D:\\out\\cat-photo-x2.png"},
        // No folder: the picture's own.
        {PathStyle::Windows, "", "C:\\pics\\cat.jpg", "C:\\pics\\cat-photo-x2.png"},
        {PathStyle::Windows, "D:\\out\\", "C:\\pics\\cat.jpg", "D:\\out\\cat-photo-x2.png"},
        {PathStyle::Windows, "D:\\out", "C:\\pics\\scan.tar.jpg", "D:\\out\\scan.tar-photo-x2.png"},
        {PathStyle::Windows, "D:\\out", "C:\\pics\\.png", "D:\\out\\.png-photo-x2.png"},
        {PathStyle::Windows, "D:\\out", "C:/pics/README", "D:\\out\\README-photo-x2.png"},
        {PathStyle::Windows, "D:\\out", "C:cat.bmp", "D:\\out\\cat-photo-x2.png"},
        {PathStyle::Windows, "D:\\out", "C:\\pics.v2\\cat", "D:\\out\\cat-photo-x2.png"},
        {PathStyle::Posix, "/out", "/pics/cat.jpg", "/out/cat-photo-x2.png"},
        {PathStyle::Posix, "", "/pics/cat.jpg", "/pics/cat-photo-x2.png"},
        {PathStyle::Posix, "", "cat.jpg", "cat-photo-x2.png"},
        {PathStyle::Posix, "/out/", "/pics/cat.jpg", "/out/cat-photo-x2.png"},
        {PathStyle::Posix, "/out", "/pics/scan.tar.jpg", "/out/scan.tar-photo-x2.png"},
        {PathStyle::Posix, "/out", "/pics/.png", "/out/.png-photo-x2.png"},
        // "\" and ":" are ordinary characters of a POSIX name: 10:30 and 11:30 stay apart.
        {PathStyle::Posix, "/out", "/pics/party 10:30.jpg", "/out/party 10:30-photo-x2.png"},
        {PathStyle::Posix, "/out", "/pics/a\\b.png", "/out/a\\b-photo-x2.png"},
        {PathStyle::Posix, "/out", "/pics.v2/cat", "/out/cat-photo-x2.png"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(processing::BatchOutputName(c.folder, c.entry, e, c.style), c.output)
            << c.folder.toStdString() << " + " << c.entry.toStdString();
}

TEST(BatchOutputEnding, NamesEveryMethodZoomAndFormatApart)
{
    using processing::BatchKind;
    using processing::OutputFormat;
    struct Case {
        BatchKind kind;
        char method;
        int zoom;
        bool soft;
        OutputFormat format;
        QString ending;
    };
    const std::vector<Case> cases = {
        {BatchKind::Upscale, '1', 2, false, OutputFormat::Png, "-cartoon-x2.png"},
        {BatchKind::Upscale, '2', 4, false, OutputFormat::Png, "-photo-x4.png"},
        {BatchKind::Upscale, '3', 2, true, OutputFormat::Jpeg, "-text-x2-soft.jpg"},
        {BatchKind::Denoise, '1', 0, true, OutputFormat::WebP, "-cartoon-soft.webp"},
        {BatchKind::Denoise, '2', 0, false, OutputFormat::Png, "-photo.png"},
        {BatchKind::Denoise, '3', 0, false, OutputFormat::Png, "-jpeg.png"},
        // Soft changes nothing in the JPEG and dither runs, so their names do not say it.
        {BatchKind::Denoise, '3', 0, true, OutputFormat::Png, "-jpeg.png"},
        {BatchKind::Denoise, '4', 0, true, OutputFormat::Jpeg, "-dither.jpg"},
    };
    std::set<QString> seen;
    for (const Case& c : cases) {
        processing::BatchSettings settings;
        settings.kind = c.kind;
        settings.method = QChar(c.method);
        settings.zoom = c.zoom;
        settings.soft = c.soft;
        settings.format = c.format;
        EXPECT_EQ(processing::BatchOutputEnding(settings), c.ending);
        EXPECT_EQ(processing::MethodOfName(c.kind, processing::MethodName(c.kind, settings.method)), settings.method);
    }
    EXPECT_TRUE(processing::MethodOfName(BatchKind::Upscale, "dither").isNull());
    EXPECT_TRUE(processing::MethodOfName(BatchKind::Denoise, "text").isNull());
}

// --- The batch loop ---

// Records every state an entry goes through.
class StateList : public FakeBatchWindow {
public:
    std::vector<std::pair<int, processing::EntryState>> states;
    std::map<int, QString> reasons;
    void SetEntryState(int index, processing::EntryState state, const QString& reason) override
    {
        states.emplace_back(index, state);
        if (!reason.isEmpty())
            reasons[index] = reason;
    }
    processing::EntryState Last(int index) const
    {
        processing::EntryState last = processing::EntryState::Waiting;
        for (const auto& [i, state] : states)
            if (i == index)
                last = state;
        return last;
    }
};

class BatchTest : public ScratchFolderTest {
protected:
    TempDir out;
    FakeEngine engine;
    StateList list;

    processing::BatchSettings Upscale(QChar method = '2', int zoom = 2, bool soft = false)
    {
        processing::BatchSettings settings;
        settings.kind = processing::BatchKind::Upscale;
        settings.method = method;
        settings.zoom = zoom;
        settings.soft = soft;
        settings.folder = processing::ToText(out.path());
        return settings;
    }

    // Entries a.png, b.png ... of distinct sizes, so each output shows which entry made it.
    void AddEntries(int count)
    {
        for (int i = 0; i < count; ++i)
            list.entries << WritePicture(pictures, std::string(1, char('a' + i)) + ".png", Pattern(10 + i, 6 + i, i));
    }

    QSize OutputSize(const std::string& name) const
    {
        return SizeOf(imaging::LoadImage(out.path() / name));
    }

    std::vector<std::string> Written() const
    {
        std::vector<std::string> names = FileNames(out.path());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(BatchTest, WritesOneOutputPerEntryNamedAfterIt)
{
    AddEntries(2);
    list.entries << WritePicture(pictures, "scan.tar.jpg", Pattern(7, 5));
    list.entries << WritePicture(pictures, ".png", Pattern(4, 4));
    const processing::BatchReport report = processing::RunBatch(engine, list, Upscale('3', 4));
    EXPECT_EQ(report.written, 4);
    EXPECT_EQ(report.failed + report.skipped, 0);
    EXPECT_FALSE(report.stopped);
    // The ring counts the entries done: none while the first runs, all four at the end.
    EXPECT_EQ(list.maximum, 4);
    EXPECT_EQ(list.positions, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(OutputSize("a-text-x4.png"), QSize(40, 24));
    EXPECT_EQ(OutputSize("b-text-x4.png"), QSize(44, 28));
    EXPECT_EQ(OutputSize("scan.tar-text-x4.png"), QSize(28, 20));
    EXPECT_EQ(OutputSize(".png-text-x4.png"), QSize(16, 16));
    EXPECT_EQ(engine.calls[0].model, "type");
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(list.Last(i), processing::EntryState::Done);
    EXPECT_EQ(processing::BatchSummary(report), "4 written, 0 failed, 0 skipped");
    EXPECT_TRUE(ScratchLeft().empty());
}

TEST_F(BatchTest, EntriesOfOneNameWriteOneOutputThatTheLaterKeeps)
{
    TempDir other;
    list.entries << WritePicture(pictures, "cat.png", Pattern(10, 10));
    list.entries << WritePicture(other, "cat.png", Pattern(12, 8));
    list.entries << WritePicture(other, "dog.bmp", Pattern(3, 3));
    list.entries << WritePicture(other, "dog.jpg", Pattern(5, 2));
    EXPECT_EQ(processing::RunBatch(engine, list, Upscale()).written, 4);
    EXPECT_EQ(FileNames(out.path()).size(), 2u);
    EXPECT_EQ(OutputSize("cat-photo-x2.png"), QSize(24, 16));
    EXPECT_EQ(OutputSize("dog-photo-x2.png"), QSize(10, 4));
}

TEST_F(BatchTest, AnEmptyFolderWritesBesideEachPicture)
{
    TempDir other;
    list.entries << WritePicture(pictures, "a.png", Pattern(10, 6));
    list.entries << WritePicture(other, "b.png", Pattern(4, 4));
    processing::BatchSettings settings = Upscale();
    settings.folder.clear();
    const processing::BatchReport report = processing::RunBatch(engine, list, settings);
    EXPECT_EQ(report.written, 2);
    EXPECT_EQ(SizeOf(imaging::LoadImage(pictures.path() / "a-photo-x2.png")), QSize(20, 12));
    EXPECT_EQ(SizeOf(imaging::LoadImage(other.path() / "b-photo-x2.png")), QSize(8, 8));
}

// A damaged file, a missing one and a run whose engine fails, among good ones: each is reported
// with its reason, and every good one is written.
TEST_F(BatchTest, FailedEntriesAreReportedAndTheBatchCarriesOn)
{
    AddEntries(5);
    const QString damaged = pictures.file("damaged.png");
    {
        std::ofstream file(processing::ToFilePath(damaged), std::ios::binary);
        file << "\x89PNG\r\n\x1a\nthis is no picture";
    }
    list.entries.insert(1, damaged);
    list.entries.insert(3, pictures.file("missing.png"));
    // Runs: a, damaged, b, missing, c (fails), d, e.
    engine.fails = [](int run) { return run == 4; };
    processing::BatchSettings settings = Upscale();
    const processing::BatchReport report = processing::RunBatch(engine, list, settings);
    EXPECT_EQ(report.written, 4);
    EXPECT_EQ(report.failed, 3);
    EXPECT_EQ(engine.calls.size(), 7u);
    EXPECT_EQ(Written(), (std::vector<std::string>{"a-photo-x2.png", "b-photo-x2.png", "d-photo-x2.png", "e-photo-x2.png"}));
    ASSERT_EQ(report.failures.size(), 3);
    EXPECT_EQ(report.failures[0].entry, damaged);
    EXPECT_EQ(report.failures[1].entry, pictures.file("missing.png"));
    EXPECT_EQ(report.failures[2].entry, list.entries[4]);
    EXPECT_EQ(report.failures[2].reason, "The engine could not process this picture.");
    EXPECT_EQ(list.Last(1), processing::EntryState::Failed);
    EXPECT_EQ(list.Last(4), processing::EntryState::Failed);
    EXPECT_EQ(list.Last(6), processing::EntryState::Done);
    EXPECT_EQ(processing::BatchSummary(report), "4 written, 3 failed, 0 skipped");

    // Noise removal reads the picture itself before the engine: the reason names the file.
    FakeEngine noise;
    list.entries = {damaged, list.entries[0]};
    list.states.clear();
    settings.kind = processing::BatchKind::Denoise;
    settings.method = '2';
    const processing::BatchReport cleaned = processing::RunBatch(noise, list, settings);
    EXPECT_EQ(cleaned.written, 1);
    ASSERT_EQ(cleaned.failures.size(), 1);
    EXPECT_TRUE(cleaned.failures[0].reason.contains("damaged.png")) << cleaned.failures[0].reason.toStdString();
    EXPECT_EQ(list.reasons[0], cleaned.failures[0].reason);
    EXPECT_EQ(noise.calls.size(), 1u);
    EXPECT_TRUE(ScratchLeft().empty());
}

TEST_F(BatchTest, SkipExistingLeavesThoseOutputsAndReplaceAllWritesThem)
{
    AddEntries(3);
    processing::BatchSettings settings = Upscale();
    const fs::path kept = out.path() / "b-photo-x2.png";
    WritePng(Pattern(3, 3), kept);
    EXPECT_EQ(processing::EntriesWithOutputs(list.entries, settings), QStringList{list.entries[1]});
    settings.existing = processing::ExistingOutputs::Skip;
    processing::BatchReport report = processing::RunBatch(engine, list, settings);
    EXPECT_EQ(report.written, 2);
    EXPECT_EQ(report.skipped, 1);
    EXPECT_EQ(engine.calls.size(), 2u);
    EXPECT_EQ(OutputSize("b-photo-x2.png"), QSize(3, 3));
    EXPECT_EQ(list.Last(1), processing::EntryState::Skipped);
    EXPECT_EQ(list.maximum, 3);
    EXPECT_EQ(list.positions.back(), 3);
    EXPECT_EQ(processing::BatchSummary(report), "2 written, 0 failed, 1 skipped");

    settings.existing = processing::ExistingOutputs::Replace;
    report = processing::RunBatch(engine, list, settings);
    EXPECT_EQ(report.written, 3);
    EXPECT_EQ(OutputSize("b-photo-x2.png"), QSize(22, 14));

    // Two pictures of one name: skipping keeps the first one's output, whenever it is written.
    TempDir other;
    fs::remove(out.path() / "a-photo-x2.png");
    list.entries = {list.entries[0], WritePicture(other, "a.png", Pattern(3, 3))};
    settings.existing = processing::ExistingOutputs::Skip;
    report = processing::RunBatch(engine, list, settings);
    EXPECT_EQ(report.written, 1);
    EXPECT_EQ(report.skipped, 1);
    EXPECT_EQ(OutputSize("a-photo-x2.png"), QSize(20, 12));
}

TEST_F(BatchTest, StopBetweenEntriesIsSeenBeforeTheNext)
{
    AddEntries(4);
    engine.afterRun = [this](int run) { list.stop = run == 1; };
    const processing::BatchReport report = processing::RunBatch(engine, list, Upscale());
    EXPECT_EQ(report.written, 2);
    EXPECT_TRUE(report.stopped);
    EXPECT_EQ(engine.calls.size(), 2u);
    EXPECT_EQ(list.Last(2), processing::EntryState::Waiting);
}

// Stop during a run: the engine reports no picture, and that entry is not a failure.
TEST_F(BatchTest, StopDuringARunLeavesThatEntryWaitingAndKeepsTheOutputsWritten)
{
    AddEntries(3);
    engine.fails = [](int run) { return run == 1; };
    engine.afterRun = [this](int run) { list.stop = run == 1; };
    const processing::BatchReport report = processing::RunBatch(engine, list, Upscale());
    EXPECT_EQ(report.written, 1);
    EXPECT_EQ(report.failed, 0);
    EXPECT_TRUE(report.stopped);
    EXPECT_EQ(list.Last(0), processing::EntryState::Done);
    EXPECT_EQ(list.Last(1), processing::EntryState::Waiting);
    EXPECT_EQ(Written(), std::vector<std::string>{"a-photo-x2.png"});
}

TEST_F(BatchTest, TheListMayChangeWhileTheBatchRuns)
{
    // Removing entries shifts the later ones; the loop ends where the list does.
    AddEntries(5);
    const QStringList entries = list.entries;
    engine.afterRun = [this](int run) {
        if (run == 0)
            list.entries.remove(0, 3);  // a, b, c gone: d, e remain
    };
    processing::BatchReport report = processing::RunBatch(engine, list, Upscale());
    EXPECT_EQ(report.written, 2);
    ASSERT_EQ(engine.calls.size(), 2u);
    EXPECT_EQ(engine.calls[1].input, entries[4]);

    // Entries added during a batch lie beyond the count it took.
    FakeEngine second;
    list.entries = entries.mid(0, 2);
    second.afterRun = [&](int) { list.entries << entries[4]; };
    report = processing::RunBatch(second, list, Upscale());
    EXPECT_EQ(report.written, 2);
    EXPECT_EQ(second.calls.size(), 2u);
}

TEST_F(BatchTest, EmptyAndSingleEntryLists)
{
    EXPECT_EQ(processing::RunBatch(engine, list, Upscale()).written, 0);
    EXPECT_EQ(list.maximum, 0);
    EXPECT_EQ(list.positions, std::vector<int>{0});
    EXPECT_TRUE(engine.calls.empty());

    AddEntries(1);
    list.positions.clear();
    EXPECT_EQ(processing::RunBatch(engine, list, Upscale()).written, 1);
    EXPECT_EQ(list.maximum, 1);
    EXPECT_EQ(list.positions, (std::vector<int>{0, 1}));
}

TEST_F(BatchTest, SoftBlendsUpscaledOutputsAndSelectsTheSoftNoiseRuns)
{
    AddEntries(1);
    processing::RunBatch(engine, list, Upscale('2', 2, true));
    const imaging::ImageBuffer blended = imaging::LoadImage(out.path() / "a-photo-x2-soft.png");
    processing::RunResult plain = processing::UpscalePhoto(engine, 2, list.entries[0]);
    imaging::ImageBuffer source = imaging::LoadImage(processing::ToFilePath(list.entries[0]));
    processing::SoftBlend(plain.image, source);
    EXPECT_EQ(blended.pixels, plain.image.pixels);

    FakeEngine noise;
    list.entries = {WritePicture(pictures, "n.png", Pattern(101, 75))};
    processing::BatchSettings settings = Upscale('1', 0, true);
    settings.kind = processing::BatchKind::Denoise;
    processing::RunBatch(noise, list, settings);
    settings.method = '3';
    processing::RunBatch(noise, list, settings);
    ASSERT_EQ(noise.calls.size(), 2u);
    EXPECT_EQ(QSize(noise.calls[0].inputWidth, noise.calls[0].inputHeight), QSize(50, 37));
    EXPECT_EQ(OutputSize("n-cartoon-soft.png"), QSize(100, 74));
    EXPECT_EQ(OutputSize("n-jpeg.png"), QSize(101, 75));
    EXPECT_EQ(noise.calls[1].model, "jpg1");
    EXPECT_EQ(noise.calls[1].input, list.entries[0]);
}

TEST_F(BatchTest, AMissingOutputFolderIsMadeAndOneThatCannotBeFailsEachEntry)
{
    AddEntries(2);
    processing::BatchSettings settings = Upscale();
    settings.folder = processing::ToText(out.path() / "new" / "folder");
    EXPECT_EQ(processing::RunBatch(engine, list, settings).written, 2);
    EXPECT_EQ(FileNames(out.path() / "new" / "folder").size(), 2u);

    // A file where the folder should be.
    WritePng(Pattern(2, 2), out.path() / "blocked");
    settings.folder = processing::ToText(out.path() / "blocked");
    const processing::BatchReport report = processing::RunBatch(engine, list, settings);
    EXPECT_EQ(report.written, 0);
    ASSERT_EQ(report.failed, 2);
    EXPECT_TRUE(report.failures[1].reason.contains("b-photo-x2.png")) << report.failures[1].reason.toStdString();
    EXPECT_TRUE(ScratchLeft().empty());
}

TEST_F(BatchTest, EachOutputFormatIsWrittenAsItsOwnFileType)
{
    AddEntries(1);
    struct Case {
        processing::OutputFormat format;
        int quality;
        bool lossless;
        std::string name;
        imaging::ImageFormat type;
        bool exact;
    };
    for (const Case& c : {Case{processing::OutputFormat::Png, 90, true, "a-photo-x2.png", imaging::ImageFormat::Png, true},
                          Case{processing::OutputFormat::Jpeg, 95, true, "a-photo-x2.jpg", imaging::ImageFormat::Jpeg, false},
                          Case{processing::OutputFormat::WebP, 90, true, "a-photo-x2.webp", imaging::ImageFormat::WebP, true},
                          Case{processing::OutputFormat::WebP, 60, false, "a-photo-x2.webp", imaging::ImageFormat::WebP, false}}) {
        processing::BatchSettings settings = Upscale();
        settings.format = c.format;
        settings.quality = c.quality;
        settings.lossless = c.lossless;
        ASSERT_EQ(processing::RunBatch(engine, list, settings).written, 1);
        const std::vector<std::uint8_t> bytes = imaging::ReadWholeFile(out.path() / c.name);
        EXPECT_EQ(imaging::DetectFormat(bytes.data(), bytes.size()), c.type) << c.name;
        const imaging::ImageBuffer written = imaging::LoadImage(out.path() / c.name);
        EXPECT_EQ(SizeOf(written), QSize(20, 12));
        processing::RunResult expected = processing::UpscalePhoto(engine, 2, list.entries[0]);
        if (c.exact)
            EXPECT_EQ(written.pixels, expected.image.pixels) << c.name;
    }
}

// A JPEG taken on its side (EXIF orientation 6) with a colour profile: every output format carries
// the profile and the EXIF block, the orientation set to upright as the pixels are.
TEST_F(BatchTest, ExifWithOrientationResetAndTheColourProfileAreCarriedOver)
{
    imaging::PictureMetadata source;
    // Big-endian TIFF: IFD0 with Orientation (SHORT 6) and Make (ASCII "Vk").
    source.exif = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 2,
                   0x01, 0x0F, 0, 2, 0, 0, 0, 3, 'V', 'k', 0, 0,
                   0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, 6, 0, 0,
                   0, 0, 0, 0};
    source.icc.resize(70000);  // larger than one JPEG segment: stored in two parts
    for (std::size_t i = 0; i < source.icc.size(); ++i)
        source.icc[i] = std::uint8_t(i * 31 + i / 256);
    const QString picture = pictures.file("sideways.jpg");
    imaging::WriteFileReplacing(processing::ToFilePath(picture),
                                imaging::AddJpegMetadata(imaging::EncodeJpeg(Pattern(12, 8), 95), source));
    {
        const std::vector<std::uint8_t> bytes = imaging::ReadWholeFile(processing::ToFilePath(picture));
        const imaging::PictureMetadata read = imaging::ReadMetadata(bytes.data(), bytes.size());
        ASSERT_EQ(read.icc, source.icc);
        ASSERT_EQ(read.exif, source.exif);
    }
    list.entries = {picture};
    std::vector<std::uint8_t> upright = source.exif;
    upright[31] = 1;
    for (processing::OutputFormat format :
         {processing::OutputFormat::Png, processing::OutputFormat::Jpeg, processing::OutputFormat::WebP}) {
        processing::BatchSettings settings = Upscale();
        settings.format = format;
        ASSERT_EQ(processing::RunBatch(engine, list, settings).written, 1);
        const QString output = processing::BatchOutputFile(settings, picture);
        const std::vector<std::uint8_t> bytes = imaging::ReadWholeFile(processing::ToFilePath(output));
        const imaging::PictureMetadata carried = imaging::ReadMetadata(bytes.data(), bytes.size());
        EXPECT_EQ(carried.icc, source.icc) << output.toStdString();
        EXPECT_EQ(carried.exif, upright) << output.toStdString();
        std::vector<std::uint8_t> segment = {'E', 'x', 'i', 'f', 0, 0};
        segment.insert(segment.end(), carried.exif.begin(), carried.exif.end());
        EXPECT_EQ(imaging::ExifOrientation(segment.data(), segment.size()), 1);
        // The pixels were turned upright when the source was read: 8 x 12, enlarged.
        EXPECT_EQ(SizeOf(imaging::LoadImage(processing::ToFilePath(output))), QSize(16, 24));
    }
}

// PNG pixels are read as stored, not turned by their EXIF orientation: the output keeps it.
TEST_F(BatchTest, APngKeepsItsOrientationAsItsPixelsWereNotTurned)
{
    imaging::PictureMetadata source;
    source.exif = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0};
    const QString picture = pictures.file("turned.png");
    imaging::WriteFileReplacing(processing::ToFilePath(picture),
                                imaging::AddPngMetadata(imaging::EncodePng(Pattern(6, 4), {}), source));
    EXPECT_EQ(processing::SourceMetadata(picture).exif, source.exif);
    list.entries = {picture};
    ASSERT_EQ(processing::RunBatch(engine, list, Upscale()).written, 1);
    const std::vector<std::uint8_t> bytes = imaging::ReadWholeFile(out.path() / "turned-photo-x2.png");
    EXPECT_EQ(imaging::ReadMetadata(bytes.data(), bytes.size()).exif, source.exif);
    EXPECT_EQ(OutputSize("turned-photo-x2.png"), QSize(12, 8));
}

TEST_F(BatchTest, FoldersAreSearchedWithTheirSubFoldersWithoutDuplicates)
{
    const fs::path top = pictures.path() / "Ferien ä 日本";
    fs::create_directories(top / "zweite Ebene" / "tief");
    WritePng(Pattern(4, 4), top / "b.png");
    WritePng(Pattern(5, 5), top / "zweite Ebene" / "Ä.png");
    WritePng(Pattern(6, 6), top / "zweite Ebene" / "tief" / "c.PNG");
    { std::ofstream(top / "notes.txt") << "no picture"; }
    { std::ofstream(top / "zweite Ebene" / "raw.cr2") << "no picture either"; }
    const QString folder = processing::ToText(top);
    const QString loose = processing::ToText(top / "b.png");
    const processing::CollectedPictures collected = processing::CollectPictures({folder, loose, folder}, {loose});
    EXPECT_EQ(collected.pictures, (QStringList{processing::ToText(top / "zweite Ebene" / "tief" / "c.PNG"),
                                               processing::ToText(top / "zweite Ebene" / "Ä.png")}));
    EXPECT_EQ(collected.unsupported, 4);  // two files, each named twice
    EXPECT_EQ(collected.duplicates, 5);  // b.png three times, then the two others again

    list.entries = processing::CollectPictures({folder}).pictures;
    processing::BatchSettings settings = Upscale();
    settings.folder.clear();
    EXPECT_EQ(processing::RunBatch(engine, list, settings).written, 3);
    EXPECT_EQ(SizeOf(imaging::LoadImage(top / "zweite Ebene" / "Ä-photo-x2.png")), QSize(10, 10));
    EXPECT_EQ(SizeOf(imaging::LoadImage(top / "zweite Ebene" / "tief" / "c-photo-x2.png")), QSize(12, 12));
    EXPECT_EQ(SizeOf(imaging::LoadImage(top / "b-photo-x2.png")), QSize(8, 8));
}

TEST(WriteBatchOutput, KeepsTransparencyOnlyWhereThereIsSomeAndReplacesTheFile)
{
    TempDir dir;
    const QString path = dir.file("out.png");
    auto colourType = [&path] {
        std::ifstream file(processing::ToFilePath(path), std::ios::binary);
        std::vector<char> header(26);
        file.read(header.data(), 26);
        return int(header[25]);  // in IHDR: 2 is RGB, 6 is RGBA
    };

    imaging::ImageBuffer clear = Pattern(6, 4);
    clear.row(2)[4 * 3 + 3] = 40;
    processing::WriteBatchOutput(clear, path);
    EXPECT_EQ(colourType(), 6);
    EXPECT_EQ(imaging::LoadImage(processing::ToFilePath(path)).pixels, clear.pixels);

    const imaging::ImageBuffer opaque = Pattern(5, 3, 9);
    processing::WriteBatchOutput(opaque, path);
    EXPECT_EQ(colourType(), 2);
    EXPECT_EQ(imaging::LoadImage(processing::ToFilePath(path)).pixels, opaque.pixels);
    EXPECT_EQ(FileNames(dir.path()), std::vector<std::string>{"out.png"});
}
