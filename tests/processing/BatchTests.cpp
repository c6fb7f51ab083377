// The batch: output names, the loop over the list with an in-process engine, the output formats
// and the metadata carried over, and folders added with their sub-folders.
#include <gtest/gtest.h>

#include <QFileInfo>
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
#include "processing/ScratchFiles.h"
#include "MethodRuns.h"
#include "ProcessingFakes.h"
#include "ScratchFolderTest.h"

using namespace proctest;
using processing::RunStatus;

// --- Output names ---

TEST(BatchOutputName, FollowsEachPathStyle)
{
    using processing::PathStyle;
    // One row per rule: the path style decides which separators count, an empty folder stands for
    // the entry's own, and output is the whole path expected from folder, entry name and ending.
    struct Case {
        PathStyle style;
        QString folder, entry, output;
    };
    // The ending is the same for each row, so a mismatch can come only from how the folder and the
    // entry's name were taken apart.
    const QString e = "-photo-x2.png";
    // Only the last extension goes: scan.tar.jpg keeps scan.tar. A name that is nothing but a
    // leading dot and letters, such as .png, is kept whole, and a dot in a folder name (pics.v2)
    // is not taken for the start of an extension. Windows rows also accept "/" in the entry and
    // drop a drive prefix without a separator, as in C:cat.bmp.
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
    // The message prints folder and entry because many rows differ in just one of the two, and the
    // expected value alone would not tell which row failed.
    for (const Case& c : cases)
        EXPECT_EQ(processing::BatchOutputName(c.folder, c.entry, e, c.style), c.output)
            << c.folder.toStdString() << " + " << c.entry.toStdString();
}

// An ending is made of the method's word, the zoom for upscaling, a soft mark and the extension,
// in that order. Zoom 0, used by the noise methods, leaves no mark: soft cartoon noise removal as
// WebP gives -cartoon-soft.webp, while cartoon upscaling by 2 as PNG gives -cartoon-x2.png.
TEST(BatchOutputEnding, NamesEveryMethodZoomAndFormatApart)
{
    using processing::BatchKind;
    using processing::Method;
    using processing::OutputFormat;
    struct Case {
        BatchKind kind;
        Method method;
        int zoom;
        bool soft;
        OutputFormat format;
        QString ending;
    };
    // The words cartoon and photo occur under both kinds, so the zoom mark is what keeps an
    // upscaled output apart from a cleaned one of the same picture.
    const std::vector<Case> cases = {
        {BatchKind::Upscale, Method::UpscaleCartoon, 2, false, OutputFormat::Png, "-cartoon-x2.png"},
        {BatchKind::Upscale, Method::UpscalePhoto, 4, false, OutputFormat::Png, "-photo-x4.png"},
        {BatchKind::Upscale, Method::UpscaleText, 2, true, OutputFormat::Jpeg, "-text-x2-soft.jpg"},
        {BatchKind::Denoise, Method::DenoiseCartoon, 0, true, OutputFormat::WebP, "-cartoon-soft.webp"},
        {BatchKind::Denoise, Method::DenoisePhoto, 0, false, OutputFormat::Png, "-photo.png"},
        {BatchKind::Denoise, Method::DenoiseJpeg, 0, false, OutputFormat::Png, "-jpeg.png"},
        // Soft changes nothing in the JPEG and dither runs, so their names do not say it.
        {BatchKind::Denoise, Method::DenoiseJpeg, 0, true, OutputFormat::Png, "-jpeg.png"},
        {BatchKind::Denoise, Method::DenoiseDither, 0, true, OutputFormat::Jpeg, "-dither.jpg"},
    };
    std::set<QString> seen;
    for (const Case& c : cases) {
        processing::BatchSettings settings;
        settings.kind = c.kind;
        settings.method = c.method;
        settings.zoom = c.zoom;
        settings.soft = c.soft;
        settings.format = c.format;
        EXPECT_EQ(processing::BatchOutputEnding(settings), c.ending);
        // The method's name must lead back to the same method. The kind is passed along because a
        // word by itself does not say whether upscaling or noise removal is meant.
        EXPECT_EQ(processing::MethodOfName(c.kind, processing::MethodName(settings.method)), settings.method);
    }
    // A word that belongs to the other kind gives no method, rather than a method that does not
    // fit the kind: dither exists for noise removal alone, text for upscaling alone.
    EXPECT_FALSE(processing::MethodOfName(BatchKind::Upscale, "dither"));
    EXPECT_FALSE(processing::MethodOfName(BatchKind::Denoise, "text"));
}

// --- Output-name templates ---

TEST(NameTemplate, TheDefaultGivesTheNamesOfTheEndingsAndFieldsFillIn)
{
    using processing::BatchKind;
    using processing::Method;
    // Two dots in the name make sure that the name field also drops just the last extension.
    const QString entry = "/pics/scan.tar.jpg";
    // All 7 methods, with and without soft, in 3 formats: 42 settings in which the template left
    // at its default must give the same path as the ending joined on by BatchOutputName. If one of
    // the two ways of naming changes, the other has to follow.
    for (const Method method :
         {Method::UpscaleCartoon, Method::UpscalePhoto, Method::UpscaleText, Method::DenoiseCartoon, Method::DenoisePhoto,
          Method::DenoiseJpeg, Method::DenoiseDither})
        for (const bool soft : {false, true})
            for (const auto format :
                 {processing::OutputFormat::Png, processing::OutputFormat::Jpeg, processing::OutputFormat::WebP}) {
                processing::BatchSettings settings;
                settings.kind = processing::KindOf(method);
                settings.method = method;
                // Zoom applies to upscaling only; noise methods carry 0, as in the ending cases
                // above.
                settings.zoom = settings.kind == BatchKind::Upscale ? 4 : 0;
                settings.soft = soft;
                settings.format = format;
                settings.folder = "/out";
                EXPECT_EQ(processing::BatchOutputFile(settings, entry),
                          processing::BatchOutputName("/out", entry, processing::BatchOutputEnding(settings)));
            }

    // Method and kind stay at their defaults here, and the -photo in the expected names shows that
    // the default is photo upscaling.
    processing::BatchSettings settings;
    settings.zoom = 4;
    settings.soft = true;
    settings.folder = "/out";
    // The fields are out of their usual order and have plain characters between them, which must
    // come through unchanged.
    settings.nameTemplate = "{zoom}_{name}{method}.{ext}";
    // The fields bring their own marks: zoom gives -x4, method gives -photo, and ext gives
    // -soft.png, soft mark and dot included. That is why the literal dot before {ext} ends up in
    // front of -soft.
    EXPECT_EQ(processing::BatchOutputFile(settings, entry), "/out/-x4_scan.tar-photo.-soft.png");
    // Each entry's own method names its output; an entry's folder is kept under the output folder
    // only when asked, and an output beside its picture stays there.
    settings.nameTemplate = "{name}{method}{ext}";
    // The entry's own method, text, wins over the photo method of the settings. The zoom of 4 does
    // not show in the names below because this template has no zoom field.
    const processing::BatchEntry deep{"/pics/day1/raw/cat.png", Method::UpscaleText, "day1/raw"};
    EXPECT_EQ(processing::BatchOutputFile(settings, deep), "/out/cat-text-soft.png");
    settings.keepFolders = true;
    EXPECT_EQ(processing::BatchOutputFile(settings, deep), "/out/day1/raw/cat-text-soft.png");
    // keepFolders is still on, but without an output folder there is nothing to rebuild the
    // sub-folder under, so day1/raw is not added a second time.
    settings.folder.clear();
    EXPECT_EQ(processing::BatchOutputFile(settings, deep), "/pics/day1/raw/cat-text-soft.png");
}

// CheckNameTemplate returns nothing for a template that can be used, and otherwise a reason
// together with the piece of the template at fault. The detail is filled for unknown fields and
// stays empty for the empty and path reasons.
TEST(NameTemplate, ThoseThatWouldMakeAPathOrHoldUnknownFieldsAreRefused)
{
    struct Case {
        QString nameTemplate;
        const char* says;  // a word of the reason; none: taken
        QString detail;
    };
    // The name field is not required: "plain" is taken although each entry would get the same
    // name, since BatchOutputs numbers names alike. Blanks alone count as empty, two dots are
    // refused at any place, and so are control characters such as a newline or a zero. Field names
    // are matched by case, and a brace without its partner is reported as an unknown field.
    const std::vector<Case> cases = {
        {"{name}{method}{zoom}{ext}", nullptr, {}},
        {"{method}_{name}{ext}", nullptr, {}},
        {"{name}.{ext}", nullptr, {}},
        {"plain", nullptr, {}},
        {"", "empty", {}},
        {"   ", "empty", {}},
        {"sub/{name}{ext}", "path", {}},
        {"sub\\{name}{ext}", "path", {}},
        {"..{name}{ext}", "path", {}},
        {"{name}..{ext}", "path", {}},
        {".", "path", {}},
        {"{name}\n{ext}", "path", {}},
        {QString("{name}") + QChar(0) + "{ext}", "path", {}},
        {"{nme}{ext}", "unknown field", "{nme}"},
        {"{name}{Ext}", "unknown field", "{Ext}"},
        {"{name}{ext", "unknown field", "{ext"},
        {"{name}}{ext}", "unknown field", "}"},
        {"{name}{}", "unknown field", "{}"},
    };
    for (const Case& c : cases) {
        const std::optional<processing::NameTemplateProblem> problem = processing::CheckNameTemplate(c.nameTemplate);
        const std::string what = c.nameTemplate.toStdString();
        if (!c.says) {
            EXPECT_FALSE(problem) << what;
            continue;
        }
        // A fatal check, because the lines after it read through the optional.
        ASSERT_TRUE(problem) << what;
        // Just a word of the reason is looked for, so its wording may change as long as it still
        // names the kind of problem.
        EXPECT_NE(std::string(problem->text).find(c.says), std::string::npos) << what << ": " << problem->text;
        EXPECT_EQ(problem->detail, c.detail) << what;
    }
}

// Names that come out alike are numbered before the extension, which a template may leave out:
// the number then ends the name, even in a folder whose name holds a dot.
TEST(NameTemplate, OutputsAlikeAreNumberedWithOrWithoutAnExtension)
{
    // The method is left at its default, photo, so a template without the name field gives -photo
    // for each picture.
    processing::BatchSettings settings;
    settings.zoom = 2;
    settings.folder = "/out.d";
    settings.nameTemplate = "{method}{ext}";
    // BatchOutputs is given the whole list at once, because a number depends on the entries that
    // come earlier: the first keeps the plain name, the second gets -2, the third -3.
    processing::BatchOutputs outputs(QStringList{"/p/a.png", "/p/b.png", "/p/C.png"}, settings);
    EXPECT_EQ(outputs.Of("/p/a.png"), "/out.d/-photo.png");
    EXPECT_EQ(outputs.Of("/p/b.png"), "/out.d/-photo-2.png");
    EXPECT_EQ(outputs.Of("/p/C.png"), "/out.d/-photo-3.png");
    settings.nameTemplate = "{name}";
    // Cat and cat count as alike, so the second becomes Cat-2 with its own spelling kept. Looking
    // for the last dot in the whole path would put the number into out.d instead.
    processing::BatchOutputs bare(QStringList{"/p/cat.png", "/q/Cat.jpg"}, settings);
    EXPECT_EQ(bare.Of("/p/cat.png"), "/out.d/cat");
    EXPECT_EQ(bare.Of("/q/Cat.jpg"), "/out.d/Cat-2");
    // One picture listed with two methods has two outputs.
    settings.nameTemplate = processing::kDefaultNameTemplate;
    // An entry without a method takes the one of the settings, so the two entries name photo and
    // text outputs and neither needs a number. The lookup therefore needs the method as well as
    // the path.
    processing::BatchOutputs twice(QList<processing::BatchEntry>{{"/p/cat.png", std::nullopt, {}},
                                                                 {"/p/cat.png", processing::Method::UpscaleText, {}}},
                                   settings);
    EXPECT_EQ(twice.Of({"/p/cat.png", std::nullopt, {}}), "/out.d/cat-photo-x2.png");
    EXPECT_EQ(twice.Of({"/p/cat.png", processing::Method::UpscaleText, {}}), "/out.d/cat-text-x2.png");
}

// --- The batch loop ---

// Records every state an entry goes through.
class StateList : public FakeBatchWindow {
public:
    // Index and state in the order reported, with nothing overwritten, so that tests can check the
    // order of events as well as the final state.
    std::vector<std::pair<int, processing::EntryState>> states;
    // The latest text that was not empty for each index: the failure reason of a failed entry, or
    // the output path of a done one. It is kept across batches until overwritten.
    std::map<int, QString> reasons;
    void SetEntryState(int index, processing::EntryState state, const QString& reason) override
    {
        states.emplace_back(index, state);
        if (!reason.isEmpty())
            reasons[index] = reason;
    }
    // The last state reported for an index. An entry for which nothing was reported counts as
    // Waiting, which is how tests recognise entries that the loop did not reach.
    processing::EntryState Last(int index) const
    {
        processing::EntryState last = processing::EntryState::Waiting;
        for (const auto& [i, state] : states)
            if (i == index)
                last = state;
        return last;
    }
};

// Common ground of the batch tests: inputs go into the scratch folder called pictures, outputs
// into a folder of their own, and the fake engine stands in for the real one. Tests fill the list,
// run the batch over it, then compare the report, the recorded states and the files on disk.
class BatchTest : public ScratchFolderTest {
protected:
    // Kept apart from the input folder so that Written() sees outputs alone, unless a test puts
    // something else there.
    TempDir out;
    FakeEngine engine;
    StateList list;

    // Settings for an upscaling batch into the out folder. Tests of noise removal start from these
    // too, but must then set the kind themselves, as it is fixed to Upscale here whatever the
    // method.
    processing::BatchSettings Upscale(processing::Method method = processing::Method::UpscalePhoto, int zoom = 2,
                                      bool soft = false)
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
        // Entry i is 10+i by 6+i: a is 10 x 6, b is 11 x 7, c is 12 x 8. Upscaled by 2, b must
        // therefore be 22 x 14, and an output made from the wrong entry shows in its size.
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
        // Sorted because a directory listing has no fixed order, and the tests compare the whole
        // list.
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(BatchTest, WritesOneOutputPerEntryNamedAfterIt)
{
    AddEntries(2);
    // Names with two dots or with nothing before the dot go through the full batch here, not just
    // through the naming function.
    list.entries << WritePicture(pictures, "scan.tar.jpg", Pattern(7, 5));
    list.entries << WritePicture(pictures, ".png", Pattern(4, 4));
    const processing::BatchReport report = proctest::RunBatch(engine, list, Upscale(processing::Method::UpscaleText, 4));
    EXPECT_EQ(report.written, 4);
    EXPECT_EQ(report.failed + report.skipped, 0);
    EXPECT_FALSE(report.stopped);
    // The ring counts the entries done: none while the first runs, all four at the end.
    EXPECT_EQ(list.maximum, 4);
    EXPECT_EQ(list.positions, (std::vector<int>{0, 1, 2, 3, 4}));
    // 10 x 6 enlarged by 4 gives 40 x 24; the other sizes follow in the same way from 11 x 7, 7 x
    // 5 and 4 x 4.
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

// Entries with methods of their own, and the folders they lie in under the folder added.
class MethodList : public StateList {
public:
    // Both maps are sparse: an index missing from methods falls back to the method of the
    // settings, and one missing from folders has no sub-folder.
    std::map<int, processing::Method> methods;
    std::map<int, QString> folders;
    std::optional<processing::Method> EntryMethod(int index) const override
    {
        const auto found = methods.find(index);
        return found == methods.end() ? std::nullopt : std::optional(found->second);
    }
    QString EntryFolder(int index) const override
    {
        const auto found = folders.find(index);
        return found == folders.end() ? QString() : found->second;
    }
};

// Runs each list through another engine, and notes the model and the pictures of each list.
class ListsSeen : public processing::ListEngine {
public:
    // The wrapped engine is held by reference and must outlive this object; the test passes the
    // fixture's engine.
    explicit ListsSeen(processing::ListEngine& engine) : engine_(engine) {}
    struct List {
        QString model;
        int reduce;
        QStringList inputs;
    };
    // One record per list started, in order of starting. Inputs are added while the list runs, as
    // the engine asks for them.
    std::vector<List> lists;

    // Passes the list on to the wrapped engine with one change: the callback that hands out the
    // next picture is replaced by one that notes the picture first. The other callbacks go through
    // as they came.
    void StartEngineList(const QString& model, int reduce, processing::EngineListEvents events) override
    {
        lists.push_back({model, reduce, {}});
        // The callback keeps an index and not a reference, because a later list added to the
        // vector may move the records in memory.
        const std::size_t index = lists.size() - 1;
        // The original callback is taken out before events.next is assigned anew; the new one
        // holds it and calls it, so the items and their order stay the same.
        auto next = std::move(events.next);
        events.next = [this, index, next]() -> std::optional<processing::EngineListItem> {
            std::optional<processing::EngineListItem> item = next();
            // An empty item means that the list has ended; it is passed on but not noted.
            if (item)
                lists[index].inputs << QFileInfo(item->input).fileName();
            return item;
        };
        engine_.StartEngineList(model, reduce, std::move(events));
    }
    void StopEngineList() override { engine_.StopEngineList(); }

private:
    processing::ListEngine& engine_;
};

// Each entry runs its own method: consecutive entries of one model share a list, and a list ends
// where the model changes; the outputs are named after each entry's method and told in the
// list's order. Kept sub-folders are made under the output folder.
TEST_F(BatchTest, EachEntryRunsItsOwnMethodInListsOfOneModel)
{
    // Used in place of the fixture's list, whose entries have no methods or folders of their own.
    MethodList mixed;
    for (int i = 0; i < 5; ++i)
        mixed.entries << WritePicture(pictures, std::string(1, char('a' + i)) + ".png", Pattern(10 + i, 6 + i, i));
    // Entries 0 and 1 have no method and take photo from the settings. Entry 4 names photo itself,
    // so it needs the same model as the first two but comes after two others, which puts it in a
    // list of its own.
    mixed.methods = {{2, processing::Method::UpscaleCartoon}, {3, processing::Method::UpscaleText},
                     {4, processing::Method::UpscalePhoto}};
    // Entry 1 alone lies in a sub-folder, so its output alone is expected below day1/raw.
    mixed.folders = {{1, "day1/raw"}};
    ListsSeen engineLists(engine);
    processing::BatchSettings settings = Upscale(processing::Method::UpscalePhoto, 4);
    settings.keepFolders = true;
    const processing::BatchReport report = proctest::RunBatch(engineLists, mixed, settings);
    EXPECT_EQ(report.written, 5);
    // Fatal, since the loop and the reduce check below index into the four lists.
    ASSERT_EQ(engineLists.lists.size(), 4u);
    // Photo runs on gen, cartoon on cartoon and text on type. Gen appears twice: lists are not
    // regrouped by model, as that would change the order in which entries are done.
    const std::vector<std::pair<QString, QStringList>> expected = {
        {"gen", {"a.png", "b.png"}}, {"cartoon", {"c.png"}}, {"type", {"d.png"}}, {"gen", {"e.png"}}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(engineLists.lists[i].model, expected[i].first) << i;
        EXPECT_EQ(engineLists.lists[i].inputs, expected[i].second) << i;
    }
    // The text model enlarges by 8, shrunk to the zoom after it.
    EXPECT_EQ(engineLists.lists[2].reduce, 2);
    EXPECT_EQ(OutputSize("a-photo-x4.png"), QSize(40, 24));
    EXPECT_EQ(OutputSize("day1/raw/b-photo-x4.png"), QSize(44, 28));
    EXPECT_EQ(OutputSize("c-cartoon-x4.png"), QSize(48, 32));
    EXPECT_EQ(OutputSize("d-text-x4.png"), QSize(52, 36));
    EXPECT_EQ(OutputSize("e-photo-x4.png"), QSize(56, 40));
    // Taken from the recorded states in the order reported, so this also fails if an entry of a
    // later list finishes before one of an earlier list.
    std::vector<int> done;
    for (const auto& [index, state] : mixed.states)
        if (state == processing::EntryState::Done)
            done.push_back(index);
    EXPECT_EQ(done, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_TRUE(ScratchLeft().empty());
}

// No output replaces another output of the batch, or one of its pictures: the later of two names
// alike gets a number. Every picture's result is there after the batch, each one its own.
TEST_F(BatchTest, NoOutputReplacesAnotherOutputOrAPictureOfTheBatch)
{
    // Two sub-folders let pictures with the same file name sit in one batch.
    const fs::path day1 = pictures.path() / "dup" / "day1", day2 = pictures.path() / "dup" / "day2";
    fs::create_directories(day1);
    fs::create_directories(day2);
    list.entries << processing::ToText(day1 / "IMG_0001.png") << processing::ToText(day2 / "IMG_0001.png");
    WritePng(Pattern(10, 10), day1 / "IMG_0001.png");
    WritePng(Pattern(12, 8), day2 / "IMG_0001.png");
    // The extension is dropped from the output name, so x.png and x.jpg both ask for
    // x-photo-x2.png.
    list.entries << WritePicture(pictures, "x.png", Pattern(3, 3)) << WritePicture(pictures, "x.jpg", Pattern(5, 2));
    // Names that differ in letter case only are one name where the output folder ignores case.
    list.entries << WritePicture(pictures, "Cat.png", Pattern(4, 4));
    list.entries << processing::ToText(day1 / "cat.png");
    WritePng(Pattern(6, 4), day1 / "cat.png");
    // One of the pictures has the name another's output would take.
    list.entries << WritePicture(pictures, "y.png", Pattern(7, 7));
    // This file lies in the output folder, is an entry itself, and has just the name that y.png
    // would be given. The output of y.png must step aside to -2, or an input of the batch would be
    // lost.
    const fs::path unrelated = out.path() / "y-photo-x2.png";
    WritePng(Pattern(9, 3), unrelated);
    list.entries << processing::ToText(unrelated);
    // Read before the batch, to show afterwards that the file is unchanged byte for byte, not
    // merely still there.
    const std::vector<std::uint8_t> unrelatedBytes = imaging::ReadWholeFile(unrelated);

    const processing::BatchReport report = proctest::RunBatch(engine, list, Upscale());
    EXPECT_EQ(report.written, 8);
    // Nine files for eight entries: the eight outputs and the picture that was there before. The
    // order is that of the bytes, so capitals come first and "-2.png" sorts before ".png".
    EXPECT_EQ(Written(), (std::vector<std::string>{"Cat-photo-x2.png", "IMG_0001-photo-x2-2.png", "IMG_0001-photo-x2.png",
                                                   "cat-photo-x2-2.png", "x-photo-x2-2.png", "x-photo-x2.png",
                                                   "y-photo-x2-2.png", "y-photo-x2-photo-x2.png", "y-photo-x2.png"}));
    // The sizes show who got which name: the earlier 10 x 10 picture has the plain name at 20 x
    // 20, the later 12 x 8 one has the number at 24 x 16.
    EXPECT_EQ(OutputSize("IMG_0001-photo-x2.png"), QSize(20, 20));
    EXPECT_EQ(OutputSize("IMG_0001-photo-x2-2.png"), QSize(24, 16));
    EXPECT_EQ(OutputSize("x-photo-x2.png"), QSize(6, 6));
    EXPECT_EQ(OutputSize("x-photo-x2-2.png"), QSize(10, 4));
    EXPECT_EQ(OutputSize("Cat-photo-x2.png"), QSize(8, 8));
    EXPECT_EQ(OutputSize("cat-photo-x2-2.png"), QSize(12, 8));
    EXPECT_EQ(OutputSize("y-photo-x2-2.png"), QSize(14, 14));
    EXPECT_EQ(OutputSize("y-photo-x2-photo-x2.png"), QSize(18, 6));
    EXPECT_EQ(imaging::ReadWholeFile(unrelated), unrelatedBytes);

    // The names follow from the list alone: the same batch again names the same files, all there
    // now, and a picture listed twice has one output.
    processing::BatchOutputs again(list.entries, Upscale());
    // The outputs exist by now, yet the number is still 2 and not 3: files on disk that are not
    // entries of the batch play no part in the numbering.
    EXPECT_EQ(again.Of(list.entries[1]), processing::ToText(out.path() / "IMG_0001-photo-x2-2.png"));
    // The same picture written with a detour through ".." must be recognised as the same entry and
    // not get a name of its own.
    EXPECT_EQ(again.Of(processing::ToText(day2 / ".." / "day2" / "IMG_0001.png")),
              processing::ToText(out.path() / "IMG_0001-photo-x2-2.png"));
    // All eight entries are returned, because each output name, numbered ones included, is now
    // found on disk.
    EXPECT_EQ(processing::EntriesWithOutputs(list.entries, Upscale()), list.entries);
}

// Beside each picture, a folder processed into itself: the same rules hold.
TEST_F(BatchTest, AFolderProcessedIntoItselfKeepsItsPictures)
{
    list.entries << WritePicture(pictures, "a.png", Pattern(5, 5));
    // The name that a.png would be given is already taken by another entry, this time in the same
    // folder as the pictures.
    const fs::path unrelated = pictures.path() / "a-photo-x2.png";
    WritePng(Pattern(3, 2), unrelated);
    const std::vector<std::uint8_t> unrelatedBytes = imaging::ReadWholeFile(unrelated);
    list.entries << processing::ToText(unrelated);
    processing::BatchSettings settings = Upscale();
    // An empty folder sends each output beside its own picture.
    settings.folder.clear();
    EXPECT_EQ(proctest::RunBatch(engine, list, settings).written, 2);
    EXPECT_EQ(imaging::ReadWholeFile(unrelated), unrelatedBytes);
    // The 5 x 5 picture becomes 10 x 10 under the numbered name, and the 3 x 2 one becomes 6 x 4
    // under its own longer name.
    EXPECT_EQ(SizeOf(imaging::LoadImage(pictures.path() / "a-photo-x2-2.png")), QSize(10, 10));
    EXPECT_EQ(SizeOf(imaging::LoadImage(pictures.path() / "a-photo-x2-photo-x2.png")), QSize(6, 4));
}

TEST_F(BatchTest, AnEmptyFolderWritesBesideEachPicture)
{
    // A second input folder shows that the place is chosen per picture and not once for the batch.
    TempDir other;
    list.entries << WritePicture(pictures, "a.png", Pattern(10, 6));
    list.entries << WritePicture(other, "b.png", Pattern(4, 4));
    processing::BatchSettings settings = Upscale();
    settings.folder.clear();
    const processing::BatchReport report = proctest::RunBatch(engine, list, settings);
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
        // The inner block closes the stream, so the bytes are on disk before the batch reads them.
        std::ofstream file(processing::ToFilePath(damaged), std::ios::binary);
        // The file begins with the PNG signature and goes on with plain text, so it looks like a
        // PNG at its start but cannot be decoded.
        file << "\x89PNG\r\n\x1a\nthis is no picture";
    }
    // After this insert the list is a, damaged, b, c, d, e; the next one puts the missing file at
    // 3, which moves c to index 4.
    list.entries.insert(1, damaged);
    list.entries.insert(3, pictures.file("missing.png"));
    // Runs: a, damaged, b, missing, c (fails), d, e.
    engine.fails = [](int run) { return run == 4; };
    processing::BatchSettings settings = Upscale();
    const processing::BatchReport report = proctest::RunBatch(engine, list, settings);
    EXPECT_EQ(report.written, 4);
    EXPECT_EQ(report.failed, 3);
    // Upscaling hands the damaged and the missing file to the engine as well, so there are seven
    // runs for seven entries and run numbers match list positions.
    EXPECT_EQ(engine.calls.size(), 7u);
    EXPECT_EQ(Written(), (std::vector<std::string>{"a-photo-x2.png", "b-photo-x2.png", "d-photo-x2.png", "e-photo-x2.png"}));
    ASSERT_EQ(report.failures.size(), 3);
    EXPECT_EQ(report.failures[0].entry, damaged);
    EXPECT_EQ(report.failures[1].entry, pictures.file("missing.png"));
    // Index 4 is c, a good picture whose run was made to fail, so the reason comes from the engine
    // and not from the file.
    EXPECT_EQ(report.failures[2].entry, list.entries[4]);
    EXPECT_EQ(report.failures[2].reason, "The engine could not process this picture.");
    EXPECT_EQ(list.Last(1), processing::EntryState::Failed);
    EXPECT_EQ(list.Last(4), processing::EntryState::Failed);
    EXPECT_EQ(list.Last(6), processing::EntryState::Done);
    EXPECT_EQ(processing::BatchSummary(report), "4 written, 3 failed, 0 skipped");

    // Noise removal reads the picture itself before the engine: the reason names the file.
    FakeEngine noise;
    // The right side is built from the old list before it is assigned, so entries[0] still means
    // a.png.
    list.entries = {damaged, list.entries[0]};
    // The indices now refer to another list, so the states of the first batch must not mix with
    // the new ones.
    list.states.clear();
    // Kind and method have to change together, as the helper set both for upscaling.
    settings.kind = processing::BatchKind::Denoise;
    settings.method = processing::Method::DenoisePhoto;
    const processing::BatchReport cleaned = proctest::RunBatch(noise, list, settings);
    EXPECT_EQ(cleaned.written, 1);
    ASSERT_EQ(cleaned.failures.size(), 1);
    EXPECT_TRUE(cleaned.failures[0].reason.contains("damaged.png")) << cleaned.failures[0].reason.toStdString();
    // The reason shown at the entry is the same text as in the report; it replaces the output path
    // that index 0 held after the first batch.
    EXPECT_EQ(list.reasons[0], cleaned.failures[0].reason);
    // One run for two entries: the damaged picture failed before it reached the engine.
    EXPECT_EQ(noise.calls.size(), 1u);
    EXPECT_TRUE(ScratchLeft().empty());
}

TEST_F(BatchTest, SkipExistingLeavesThoseOutputsAndReplaceAllWritesThem)
{
    AddEntries(3);
    processing::BatchSettings settings = Upscale();
    const fs::path kept = out.path() / "b-photo-x2.png";
    WritePng(Pattern(3, 3), kept);
    // Asking which entries already have outputs names b alone, before anything has run.
    EXPECT_EQ(processing::EntriesWithOutputs(list.entries, settings), QStringList{list.entries[1]});
    settings.existing = processing::ExistingOutputs::Skip;
    processing::BatchReport report = proctest::RunBatch(engine, list, settings);
    EXPECT_EQ(report.written, 2);
    EXPECT_EQ(report.skipped, 1);
    // The skipped entry costs no engine run.
    EXPECT_EQ(engine.calls.size(), 2u);
    EXPECT_EQ(OutputSize("b-photo-x2.png"), QSize(3, 3));
    EXPECT_EQ(list.Last(1), processing::EntryState::Skipped);
    // Skipped entries count towards the ring, which still ends at 3 of 3 with two pictures
    // written.
    EXPECT_EQ(list.maximum, 3);
    EXPECT_EQ(list.positions.back(), 3);
    EXPECT_EQ(processing::BatchSummary(report), "2 written, 0 failed, 1 skipped");

    settings.existing = processing::ExistingOutputs::Replace;
    report = proctest::RunBatch(engine, list, settings);
    EXPECT_EQ(report.written, 3);
    EXPECT_EQ(OutputSize("b-photo-x2.png"), QSize(22, 14));

    // One picture listed twice: skipping keeps the first one's output, whenever it is written.
    fs::remove(out.path() / "a-photo-x2.png");
    // Both entries share one output name. The first run creates the file, and the second entry
    // must find it taken even though it was not there when the batch began.
    list.entries = {list.entries[0], list.entries[0]};
    settings.existing = processing::ExistingOutputs::Skip;
    report = proctest::RunBatch(engine, list, settings);
    EXPECT_EQ(report.written, 1);
    EXPECT_EQ(report.skipped, 1);
    EXPECT_EQ(OutputSize("a-photo-x2.png"), QSize(20, 12));
}

TEST_F(BatchTest, StopBetweenEntriesIsSeenBeforeTheNext)
{
    AddEntries(4);
    // Runs are counted from 0, so stop is raised after the second one.
    engine.afterRun = [this](int run) { list.stop = run == 1; };
    const processing::BatchReport report = proctest::RunBatch(engine, list, Upscale());
    // The picture finished before the stop was seen is still written; stopping drops just what has
    // not begun.
    EXPECT_EQ(report.written, 2);
    EXPECT_TRUE(report.stopped);
    EXPECT_EQ(engine.calls.size(), 2u);
    // Entry 2 stays Waiting, not Stopped, as it was not given to the engine.
    EXPECT_EQ(list.Last(2), processing::EntryState::Waiting);
}

// Stop during a run: the engine reports no picture, and that entry is not a failure: it shows
// stopped, and the entries after it, never reached, still wait.
TEST_F(BatchTest, StopDuringARunMarksThatEntryStoppedAndKeepsTheOutputsWritten)
{
    AddEntries(3);
    // The same run both yields no picture and raises stop. The stop flag is what makes the loop
    // report this entry as stopped; without it, the same result would be a failure.
    engine.fails = [](int run) { return run == 1; };
    engine.afterRun = [this](int run) { list.stop = run == 1; };
    const processing::BatchReport report = proctest::RunBatch(engine, list, Upscale());
    EXPECT_EQ(report.written, 1);
    EXPECT_EQ(report.failed, 0);
    EXPECT_TRUE(report.stopped);
    EXPECT_EQ(list.Last(0), processing::EntryState::Done);
    EXPECT_EQ(list.Last(1), processing::EntryState::Stopped);
    EXPECT_EQ(list.Last(2), processing::EntryState::Waiting);
    // Just the first output is there: the interrupted run leaves no file, and the finished one is
    // kept.
    EXPECT_EQ(Written(), std::vector<std::string>{"a-photo-x2.png"});
}

// An entry's output is written while the engine works on the next one, but only the entry in the
// engine's hands shows as working; a done entry names the file it wrote.
TEST_F(BatchTest, OneEntryAtATimeIsWorkingAndADoneOneNamesItsOutput)
{
    AddEntries(3);
    int mostWorking = 0;
    // Called after each run, while the batch is under way. The recorded states are replayed from
    // the start, a later one overwriting an earlier one, which gives the current state of each
    // entry at that moment.
    engine.afterRun = [&](int) {
        std::map<int, processing::EntryState> latest;
        for (const auto& [index, state] : list.states)
            latest[index] = state;
        // The type is spelled out because count_if returns a wider integer than int, and max needs
        // both arguments to be of one type.
        mostWorking = std::max<int>(mostWorking, std::count_if(latest.begin(), latest.end(), [](const auto& entry) {
                                        return entry.second == processing::EntryState::Working;
                                    }));
    };
    EXPECT_EQ(proctest::RunBatch(engine, list, Upscale()).written, 3);
    // Exactly one: zero would mean that the working state was never seen, two that an entry still
    // being written was shown as working.
    EXPECT_EQ(mostWorking, 1);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(list.Last(i), processing::EntryState::Done);
        const QString name = QString(QChar('a' + i)) + "-photo-x2.png";
        EXPECT_EQ(list.reasons[i], processing::ToText(out.path() / name.toStdString()));
    }
}

TEST_F(BatchTest, TheListMayChangeWhileTheBatchRuns)
{
    // Removing entries shifts the later ones; the loop ends where the list does.
    AddEntries(5);
    // A copy, as the hook below removes entries from the list itself while the checks still need
    // the old positions.
    const QStringList entries = list.entries;
    engine.afterRun = [this](int run) {
        // The loop goes on by index. After run 0 the list is d, e and the next index is 1, so e
        // runs; d has moved to index 0, which is already past. Two outputs result, a's and e's.
        if (run == 0)
            list.entries.remove(0, 3);  // a, b, c gone: d, e remain
    };
    processing::BatchReport report = proctest::RunBatch(engine, list, Upscale());
    EXPECT_EQ(report.written, 2);
    ASSERT_EQ(engine.calls.size(), 2u);
    EXPECT_EQ(engine.calls[1].input, entries[4]);

    // Entries added during a batch lie beyond the count it took.
    FakeEngine second;
    list.entries = entries.mid(0, 2);
    // Each run adds one more entry, so a loop that asked for the length again each time would not
    // end by itself.
    second.afterRun = [&](int) { list.entries << entries[4]; };
    report = proctest::RunBatch(second, list, Upscale());
    EXPECT_EQ(report.written, 2);
    EXPECT_EQ(second.calls.size(), 2u);
}

TEST_F(BatchTest, EmptyAndSingleEntryLists)
{
    EXPECT_EQ(proctest::RunBatch(engine, list, Upscale()).written, 0);
    EXPECT_EQ(list.maximum, 0);
    // Even an empty batch reports position 0 once, with a maximum of 0, and does not call the
    // engine.
    EXPECT_EQ(list.positions, std::vector<int>{0});
    EXPECT_TRUE(engine.calls.empty());

    AddEntries(1);
    // Positions add up over batches, so those of the empty one are dropped before the next check.
    list.positions.clear();
    EXPECT_EQ(proctest::RunBatch(engine, list, Upscale()).written, 1);
    EXPECT_EQ(list.maximum, 1);
    EXPECT_EQ(list.positions, (std::vector<int>{0, 1}));
}

TEST_F(BatchTest, SoftBlendsUpscaledOutputsAndSelectsTheSoftNoiseRuns)
{
    AddEntries(1);
    // The last argument turns soft on; the rest of this part works out the expected pixels by
    // hand.
    proctest::RunBatch(engine, list, Upscale(processing::Method::UpscalePhoto, 2, true));
    const imaging::ImageBuffer blended = imaging::LoadImage(out.path() / "a-photo-x2-soft.png");
    // The same picture through the same engine without soft. The comparison relies on the fake
    // engine giving equal pixels for equal input.
    processing::RunResult plain = support::UpscalePhoto(engine, 2, list.entries[0]);
    imaging::ImageBuffer source = imaging::LoadImage(processing::ToFilePath(list.entries[0]));
    // The blend changes its first argument in place, so plain.image holds the expected result from
    // here on.
    processing::SoftBlend(plain.image, source);
    EXPECT_EQ(blended.pixels, plain.image.pixels);

    FakeEngine noise;
    // Both sides are odd, which makes the halving of the soft noise run visible in the sizes.
    list.entries = {WritePicture(pictures, "n.png", Pattern(101, 75))};
    processing::BatchSettings settings = Upscale(processing::Method::DenoiseCartoon, 0, true);
    // The helper has set the kind to Upscale, which does not fit a noise method.
    settings.kind = processing::BatchKind::Denoise;
    proctest::RunBatch(noise, list, settings);
    // Soft stays on, to show that the JPEG method ignores it in the run as well as in the name.
    settings.method = processing::Method::DenoiseJpeg;
    proctest::RunBatch(noise, list, settings);
    ASSERT_EQ(noise.calls.size(), 2u);
    // The soft run works on half the size, rounded down: 101 x 75 becomes 50 x 37. Its output is
    // twice that, 100 x 74, so the odd column and row are lost.
    EXPECT_EQ(QSize(noise.calls[0].inputWidth, noise.calls[0].inputHeight), QSize(50, 37));
    EXPECT_EQ(OutputSize("n-cartoon-soft.png"), QSize(100, 74));
    EXPECT_EQ(OutputSize("n-jpeg.png"), QSize(101, 75));
    EXPECT_EQ(noise.calls[1].model, "jpg1");
    // The JPEG run gets the source file itself, not a reduced copy, and keeps the full 101 x 75.
    EXPECT_EQ(noise.calls[1].input, list.entries[0]);
}

TEST_F(BatchTest, AMissingOutputFolderIsMadeAndOneThatCannotBeFailsEachEntry)
{
    AddEntries(2);
    processing::BatchSettings settings = Upscale();
    // Two levels are missing, so the parent has to be made as well.
    settings.folder = processing::ToText(out.path() / "new" / "folder");
    EXPECT_EQ(proctest::RunBatch(engine, list, settings).written, 2);
    EXPECT_EQ(FileNames(out.path() / "new" / "folder").size(), 2u);

    // A file where the folder should be.
    WritePng(Pattern(2, 2), out.path() / "blocked");
    // The path exists but is a file, so no folder can be made there and no output written below
    // it.
    settings.folder = processing::ToText(out.path() / "blocked");
    const processing::BatchReport report = proctest::RunBatch(engine, list, settings);
    EXPECT_EQ(report.written, 0);
    // Each entry fails by itself and the batch goes on to the next; the check is fatal because the
    // second failure is read below.
    ASSERT_EQ(report.failed, 2);
    EXPECT_TRUE(report.failures[1].reason.contains("b-photo-x2.png")) << report.failures[1].reason.toStdString();
    // Nothing may stay behind in the scratch folder, even when the finished picture could not be
    // written.
    EXPECT_TRUE(ScratchLeft().empty());
}

TEST_F(BatchTest, EachOutputFormatIsWrittenAsItsOwnFileType)
{
    AddEntries(1);
    // The field exact says whether the written pixels must equal the engine's result; for lossy
    // files the type and the size are checked alone.
    struct Case {
        processing::OutputFormat format;
        int quality;
        bool lossless;
        std::string name;
        imaging::ImageFormat type;
        bool exact;
    };
    // Lossless is set for JPEG too and has no effect there, hence exact is false. The two WebP
    // rows share one name, so the second run replaces the file of the first.
    for (const Case& c : {Case{processing::OutputFormat::Png, 90, true, "a-photo-x2.png", imaging::ImageFormat::Png, true},
                          Case{processing::OutputFormat::Jpeg, 95, true, "a-photo-x2.jpg", imaging::ImageFormat::Jpeg, false},
                          Case{processing::OutputFormat::WebP, 90, true, "a-photo-x2.webp", imaging::ImageFormat::WebP, true},
                          Case{processing::OutputFormat::WebP, 60, false, "a-photo-x2.webp", imaging::ImageFormat::WebP, false}}) {
        processing::BatchSettings settings = Upscale();
        settings.format = c.format;
        settings.quality = c.quality;
        settings.lossless = c.lossless;
        ASSERT_EQ(proctest::RunBatch(engine, list, settings).written, 1);
        const std::vector<std::uint8_t> bytes = imaging::ReadWholeFile(out.path() / c.name);
        // The type is read from the bytes, so a file with the right extension but the wrong
        // contents fails.
        EXPECT_EQ(imaging::DetectFormat(bytes.data(), bytes.size()), c.type) << c.name;
        const imaging::ImageBuffer written = imaging::LoadImage(out.path() / c.name);
        EXPECT_EQ(SizeOf(written), QSize(20, 12));
        processing::RunResult expected = support::UpscalePhoto(engine, 2, list.entries[0]);
        if (c.exact)
            EXPECT_EQ(written.pixels, expected.image.pixels) << c.name;
    }
}

// A JPEG taken on its side (EXIF orientation 6) with a colour profile: every output format carries
// the profile and the EXIF block, the orientation set to upright as the pixels are.
TEST_F(BatchTest, ExifWithOrientationResetAndTheColourProfileAreCarriedOver)
{
    // The profile and the EXIF block are built by hand, so the output can be compared byte for
    // byte.
    imaging::PictureMetadata source;
    // Big-endian TIFF: IFD0 with Orientation (SHORT 6) and Make (ASCII "Vk").
    source.exif = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 2,
                   0x01, 0x0F, 0, 2, 0, 0, 0, 3, 'V', 'k', 0, 0,
                   0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, 6, 0, 0,
                   0, 0, 0, 0};
    source.icc.resize(70000);  // larger than one JPEG segment: stored in two parts
    // The first term alone repeats every 256 bytes; adding i / 256 makes neighbouring blocks
    // differ, so parts joined in the wrong order or at the wrong place would show.
    for (std::size_t i = 0; i < source.icc.size(); ++i)
        source.icc[i] = std::uint8_t(i * 31 + i / 256);
    const QString picture = pictures.file("sideways.jpg");
    imaging::WriteFileReplacing(processing::ToFilePath(picture),
                                imaging::AddJpegMetadata(imaging::EncodeJpeg(Pattern(12, 8), 95), source));
    {
        // Checks the test picture first: if the metadata had not been stored or read back
        // properly, the checks on the outputs would mean nothing.
        const std::vector<std::uint8_t> bytes = imaging::ReadWholeFile(processing::ToFilePath(picture));
        const imaging::PictureMetadata read = imaging::ReadMetadata(bytes.data(), bytes.size());
        ASSERT_EQ(read.icc, source.icc);
        ASSERT_EQ(read.exif, source.exif);
    }
    list.entries = {picture};
    std::vector<std::uint8_t> upright = source.exif;
    // Byte 31 is the low byte of the orientation value: 8 header bytes, 2 for the count, 12 for
    // the Make entry, then 8 for the tag, type and count of the Orientation entry put the
    // big-endian value at 30 and 31. The rest of the block must stay as it was.
    upright[31] = 1;
    for (processing::OutputFormat format :
         {processing::OutputFormat::Png, processing::OutputFormat::Jpeg, processing::OutputFormat::WebP}) {
        processing::BatchSettings settings = Upscale();
        settings.format = format;
        ASSERT_EQ(proctest::RunBatch(engine, list, settings).written, 1);
        const QString output = processing::BatchOutputFile(settings, picture);
        const std::vector<std::uint8_t> bytes = imaging::ReadWholeFile(processing::ToFilePath(output));
        const imaging::PictureMetadata carried = imaging::ReadMetadata(bytes.data(), bytes.size());
        EXPECT_EQ(carried.icc, source.icc) << output.toStdString();
        EXPECT_EQ(carried.exif, upright) << output.toStdString();
        // ReadMetadata gives the bare TIFF block, while ExifOrientation is handed a JPEG segment,
        // which starts with "Exif" and two zeros, so the prefix is put back.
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
    // Little-endian TIFF with a single entry in IFD0: Orientation, SHORT, value 8. Such a value
    // means a picture lying on its side, so turning it would swap width and height.
    source.exif = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0};
    const QString picture = pictures.file("turned.png");
    imaging::WriteFileReplacing(processing::ToFilePath(picture),
                                imaging::AddPngMetadata(imaging::EncodePng(Pattern(6, 4), {}), source));
    // The metadata is checked at its source first: the orientation comes back as stored and is not
    // set to upright for a PNG.
    EXPECT_EQ(processing::SourceMetadata(picture).exif, source.exif);
    list.entries = {picture};
    ASSERT_EQ(proctest::RunBatch(engine, list, Upscale()).written, 1);
    const std::vector<std::uint8_t> bytes = imaging::ReadWholeFile(out.path() / "turned-photo-x2.png");
    EXPECT_EQ(imaging::ReadMetadata(bytes.data(), bytes.size()).exif, source.exif);
    // 6 x 4 becomes 12 x 8 with the sides in the same order, which shows that the pixels were not
    // turned. Resetting the orientation here would make viewers show the picture on its side.
    EXPECT_EQ(OutputSize("turned-photo-x2.png"), QSize(12, 8));
}

TEST_F(BatchTest, FoldersAreSearchedWithTheirSubFoldersWithoutDuplicates)
{
    // A space, an umlaut and Japanese characters in the path check that names survive the way from
    // the file system to text and back.
    const fs::path top = pictures.path() / "Ferien ä 日本";
    fs::create_directories(top / "zweite Ebene" / "tief");
    WritePng(Pattern(4, 4), top / "b.png");
    WritePng(Pattern(5, 5), top / "zweite Ebene" / "Ä.png");
    WritePng(Pattern(6, 6), top / "zweite Ebene" / "tief" / "c.PNG");
    { std::ofstream(top / "notes.txt") << "no picture"; }
    { std::ofstream(top / "zweite Ebene" / "raw.cr2") << "no picture either"; }
    const QString folder = processing::ToText(top);
    const QString loose = processing::ToText(top / "b.png");
    // The folder is given twice with one of its files in between, and that file is also passed as
    // already listed. So b.png is not returned at all, and the other two are returned once.
    const processing::CollectedPictures collected = processing::CollectPictures({folder, loose, folder}, {loose});
    EXPECT_EQ(collected.pictures, (QStringList{processing::ToText(top / "zweite Ebene" / "tief" / "c.PNG"),
                                               processing::ToText(top / "zweite Ebene" / "Ä.png")}));
    // One folder per picture, in the same order, relative to the folder added and joined with "/".
    // This is the sub-folder that keepFolders rebuilds under the output folder.
    EXPECT_EQ(collected.folders, (QStringList{"zweite Ebene/tief", "zweite Ebene"}));
    EXPECT_EQ(collected.unsupported, 4);  // two files, each named twice
    EXPECT_EQ(collected.duplicates, 5);  // b.png three times, then the two others again

    // Without a list of pictures already present, b.png is included and all three are found.
    list.entries = processing::CollectPictures({folder}).pictures;
    processing::BatchSettings settings = Upscale();
    settings.folder.clear();
    EXPECT_EQ(proctest::RunBatch(engine, list, settings).written, 3);
    EXPECT_EQ(SizeOf(imaging::LoadImage(top / "zweite Ebene" / "Ä-photo-x2.png")), QSize(10, 10));
    EXPECT_EQ(SizeOf(imaging::LoadImage(top / "zweite Ebene" / "tief" / "c-photo-x2.png")), QSize(12, 12));
    EXPECT_EQ(SizeOf(imaging::LoadImage(top / "b-photo-x2.png")), QSize(8, 8));

    // The folder again: the outputs just written are not pictures to process, but a file of that
    // kind of name that no batch wrote is, and so is an output named by itself.
    WritePng(Pattern(2, 2), top / "d-photo-x2.png");
    const processing::CollectedPictures again = processing::CollectPictures({folder});
    EXPECT_EQ(again.pictures, (QStringList{processing::ToText(top / "b.png"), processing::ToText(top / "d-photo-x2.png"),
                                           processing::ToText(top / "zweite Ebene" / "tief" / "c.PNG"),
                                           processing::ToText(top / "zweite Ebene" / "Ä.png")}));
    // The three outputs of the batch above are left out and counted on their own; d-photo-x2.png
    // is not among them.
    EXPECT_EQ(again.outputs, 3);
    const QString named = processing::ToText(top / "b-photo-x2.png");
    // The filter applies to what a folder search finds; a file given by its own path is taken even
    // if a batch wrote it.
    EXPECT_EQ(processing::CollectPictures({named}).pictures, QStringList{named});
}

// Names the system's encoding cannot read are skipped by the folder listing: they are counted as
// left out, as is a named path that does not exist (never counted as a file of another type).
TEST_F(BatchTest, UndecodableNamesAndMissingPathsAreCountedApart)
{
    const fs::path top = pictures.path() / "mixed";
    // The bytes FE and FF do not occur in UTF-8, so neither this folder name nor the file name
    // below can be turned into text and back.
    fs::create_directories(top / std::string("\xFE folder"));
    WritePng(Pattern(4, 4), top / "good.png");
    WritePng(Pattern(4, 4), top / std::string("bad \xFF.png"));
    WritePng(Pattern(4, 4), top / std::string("\xFE folder") / "inside.png");
    const QString missing = processing::ToText(pictures.path() / "holiday");
    const processing::CollectedPictures collected = processing::CollectPictures({processing::ToText(top), missing});
    EXPECT_EQ(collected.pictures, QStringList{processing::ToText(top / "good.png")});
    // The folder and the file beside good.png make two. The picture inside the folder is not
    // counted, because a folder that is skipped is not entered.
    EXPECT_EQ(collected.undecodable, 2);
    EXPECT_EQ(collected.missing, QStringList{missing});
    EXPECT_EQ(collected.unsupported, 0);
}

TEST(WriteBatchOutput, KeepsTransparencyOnlyWhereThereIsSomeAndReplacesTheFile)
{
    TempDir dir;
    const QString path = dir.file("out.png");
    // Reads the colour type from the file itself, as a loaded picture would not show whether alpha
    // was stored. It is at byte 25: 8 of signature, 8 of chunk length and type, 4 each of width
    // and height, then the bit depth at 24.
    auto colourType = [&path] {
        std::ifstream file(processing::ToFilePath(path), std::ios::binary);
        std::vector<char> header(26);
        file.read(header.data(), 26);
        return int(header[25]);  // in IHDR: 2 is RGB, 6 is RGBA
    };

    imaging::ImageBuffer clear = Pattern(6, 4);
    // Makes one pixel partly clear: with 4 bytes per pixel, 4 * 3 + 3 is the alpha byte of the
    // pixel at x 3 in row 2. A single such pixel is enough to keep the alpha channel.
    clear.row(2)[4 * 3 + 3] = 40;
    processing::WriteBatchOutput(clear, path);
    EXPECT_EQ(colourType(), 6);
    EXPECT_EQ(imaging::LoadImage(processing::ToFilePath(path)).pixels, clear.pixels);

    // Another size and pattern than the first picture, written to the same path, so remains of the
    // old file would show.
    const imaging::ImageBuffer opaque = Pattern(5, 3, 9);
    processing::WriteBatchOutput(opaque, path);
    EXPECT_EQ(colourType(), 2);
    // The file holds no alpha, yet the loaded pixels match in full: an opaque picture loses
    // nothing when stored as RGB.
    EXPECT_EQ(imaging::LoadImage(processing::ToFilePath(path)).pixels, opaque.pixels);
    // Only the output is in the folder: the second write replaced the first and left no temporary
    // file beside it.
    EXPECT_EQ(FileNames(dir.path()), std::vector<std::string>{"out.png"});
}
