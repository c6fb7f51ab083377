// The real engine program, run the way the application runs it. One file over 600 lines: every
// case drives the program through the one fixture below (its runner, pictures and PNG reader).

#include "TestUtil.h"
#include "qorx/Devices.h"
#include "qorx/Dnn.h"

#include "imaging/ImageBuffer.h"
#include "imaging/ImageCodecs.h"
#include "imaging/Resample.h"
#include <png.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace fs = std::filesystem;

namespace {

using qorx::test::Outcome;

// Runs one command line through the shell, standard output and error joined, as the
// application's child process does.
Outcome Shell(const std::string& commandLine)
{
    return qorx::test::Shell("cd \"" + fs::temp_directory_path().string() + "\" && " + commandLine);
}

std::string Q(const fs::path& p)
{
    std::string quoted = "\"";
    quoted += p.string();
    quoted += '"';
    return quoted;
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream s(text);
    std::string l;
    while (std::getline(s, l))
        out.push_back(l);
    return out;
}

// The application's reading of the card list: the text between a line's first blank and its
// first "]", trimmed.
std::vector<std::string> CardNames(const std::string& output)
{
    std::vector<std::string> names;
    for (const auto& line : Lines(output)) {
        const auto blank = line.find(' ');
        const std::size_t start = blank == std::string::npos ? 0 : blank + 1;
        const auto close = line.find(']');
        if (close == std::string::npos || close <= start)
            continue;
        std::string name = line.substr(start, close - start);
        name.erase(0, name.find_first_not_of(" \t"));
        name.erase(name.find_last_not_of(" \t") + 1);
        if (!name.empty())
            names.push_back(name);
    }
    return names;
}

std::vector<double> Percentages(const std::string& output)
{
    std::vector<double> v;
    const std::regex re("^\\s*([0-9]+([.,][0-9]+)?)%\\s*$");
    for (const auto& line : Lines(output)) {
        std::smatch m;
        if (std::regex_match(line, m, re))
            v.push_back(std::stod(m[1]));
    }
    return v;
}

imaging::ImageBuffer Picture(int w, int h, bool alpha)
{
    imaging::ImageBuffer img(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = img.row(y) + x * 4;
            p[0] = std::uint8_t(x * 5);
            p[1] = std::uint8_t(y * 9);
            p[2] = std::uint8_t((x ^ y) * 3);
            p[3] = alpha && x > w / 2 ? std::uint8_t(100) : std::uint8_t(255);
        }
    return img;
}

void WriteGreyAndPalettePngs(const fs::path& grey, const fs::path& palette)
{
    std::vector<std::uint8_t> pixels(24 * 16);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = std::uint8_t(i % 4 * 60);
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    img.width = 24;
    img.height = 16;
    img.format = PNG_FORMAT_GRAY;
    ASSERT_TRUE(png_image_write_to_file(&img, grey.c_str(), 0, pixels.data(), 0, nullptr));
    std::uint8_t colours[4 * 3] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 250, 250, 250};
    for (auto& p : pixels)
        p = std::uint8_t(p / 60);
    png_image pal{};
    pal.version = PNG_IMAGE_VERSION;
    pal.width = 24;
    pal.height = 16;
    pal.format = PNG_FORMAT_RGB_COLORMAP;
    pal.colormap_entries = 4;
    ASSERT_TRUE(png_image_write_to_file(&pal, palette.c_str(), 0, pixels.data(), 0, colours));
}

class Engine : public ::testing::Test {
protected:
    static inline fs::path work;
    static inline fs::path models;

    static void SetUpTestSuite()
    {
        // A folder name with blanks and letters beyond ASCII, as users' folders have.
        work = fs::temp_directory_path() / ("qorx e2e Zoë " + std::to_string(getpid()));
        models = work / "models";
        fs::create_directories(models);
        const fs::path data = QORX_TEST_DATA;
        const std::vector<std::pair<std::string, std::string>> names = {
            {"gen", "standin-x4"}, {"cartoon", "standin-x4"}, {"gif4", "standin-x4"}, {"type", "standin-x8"},
            {"jpg1", "standin-x1"}};
        for (const auto& [name, source] : names)
            for (const char* ext : {".param", ".bin"})
                fs::copy_file(data / (source + ext), models / (name + ext));
        imaging::SaveImage(Picture(37, 23, false), work / "photo ü.png");
        imaging::SaveImage(Picture(37, 23, false), work / "photo.jpg");
        imaging::SaveImage(Picture(20, 12, true), work / "alpha.png");
    }
    static void TearDownTestSuite() { fs::remove_all(work); }

    // The application's model-run command line, two blanks before -t included.
    static std::string RunLine(const fs::path& in, const fs::path& out, const std::string& model, int scale,
                               int tile = 32, int device = 0)
    {
        return Q(QORX_BINARY) + " -i " + Q(in) + "  -t " + std::to_string(tile) + " -o " + Q(out) + " -g "
            + std::to_string(device) + " -m " + Q(models) + " -n " + model + " -s " + std::to_string(scale);
    }
};

} // namespace

TEST_F(Engine, CardDiscoveryListsTheProcessorAndFails)
{
    const Outcome o = Shell(Q(QORX_BINARY) + " -i \"logo.png\" -o test.png -g 999 -m " + Q(models) + " -n gen");
    EXPECT_NE(o.code, 0);
    EXPECT_NE(o.output.find("invalid gpu device"), std::string::npos) << o.output;
    EXPECT_NE(o.output.find("failed"), std::string::npos);
    // The processor first, then whatever graphics devices this machine has.
    std::vector<std::string> names;
    for (const auto& d : qorx::ListDevices(1))
        names.push_back(d.name);
    EXPECT_EQ(names.front(), qorx::CpuName());
    EXPECT_EQ(CardNames(o.output), names) << o.output;
    EXPECT_FALSE(fs::exists(fs::temp_directory_path() / "test.png"));
}

TEST_F(Engine, EachModelRunsAtItsScaleWithProgress)
{
    const std::vector<std::pair<std::string, int>> models = {
        {"gen", 4}, {"cartoon", 4}, {"type", 8}, {"jpg1", 1}, {"gif4", 4}};
    for (const auto& [name, scale] : models) {
        SCOPED_TRACE(name);
        const fs::path out = work / ("sysimg.12345" + std::to_string(scale) + " " + name + ".png");
        const Outcome o = Shell(RunLine(work / "photo ü.png", out, name, scale));
        ASSERT_EQ(o.code, 0) << o.output;
        EXPECT_EQ(o.output.find("failed"), std::string::npos);
        const auto image = imaging::LoadImage(out);
        EXPECT_EQ(image.width, 37 * scale);
        EXPECT_EQ(image.height, 23 * scale);
        EXPECT_FALSE(image.hasTransparency());
        const auto p = Percentages(o.output);
        ASSERT_EQ(p.size(), 3u); // 0, then one per tile: 37 x 23 in tiles of 32 is 2 x 1
        EXPECT_TRUE(std::is_sorted(p.begin(), p.end()));
        EXPECT_EQ(p.back(), 100.0);
        EXPECT_NE(o.output.find("50.00%"), std::string::npos);
        fs::remove(out);
    }
}

TEST_F(Engine, PicturesOfEveryKind)
{
    WriteGreyAndPalettePngs(work / "grey.png", work / "palette.png");
    struct Case {
        const char* file;
        int w, h;
        bool alpha;
    };
    for (const Case& c : {Case{"photo.jpg", 37, 23, false}, Case{"alpha.png", 20, 12, true},
                          Case{"grey.png", 24, 16, false}, Case{"palette.png", 24, 16, false}}) {
        SCOPED_TRACE(c.file);
        const fs::path out = work / "kind.png";
        const Outcome o = Shell(RunLine(work / c.file, out, "gen", 4, 0));
        ASSERT_EQ(o.code, 0) << o.output;
        const auto image = imaging::LoadImage(out);
        EXPECT_EQ(image.width, c.w * 4);
        EXPECT_EQ(image.height, c.h * 4);
        EXPECT_EQ(image.hasTransparency(), c.alpha);
        if (c.alpha) {
            EXPECT_EQ(image.row(10)[4 * 4 + 3], 255);
            EXPECT_EQ(image.row(10)[70 * 4 + 3], 100);
        }
    }
}

TEST_F(Engine, ShrinkingAsItWritesGivesTheApplicationsShrink)
{
    // -r shrinks the enlarged picture row by row; the application used to load it whole and shrink
    // it with the Mitchell filter. Every upscale method at x2 and x4 with the shipped models, on a
    // picture more than 8 tiles tall, and a translucent one with the stand-ins.
    imaging::SaveImage(Picture(37, 300, false), work / "tall.png");
    imaging::SaveImage(Picture(21, 75, true), work / "tall alpha.png");
    const fs::path shipped = QORX_MODELS;
    struct Case {
        const char* file;
        const char* model;
        int scale, reduce;
        fs::path modelDir;
    };
    for (const Case& c : {Case{"tall.png", "cartoon", 4, 2, shipped}, Case{"tall.png", "cartoon", 4, 1, shipped},
                          Case{"tall.png", "gen", 4, 2, shipped}, Case{"tall.png", "gen", 4, 1, shipped},
                          Case{"tall.png", "type", 8, 4, shipped}, Case{"tall.png", "type", 8, 2, shipped},
                          Case{"tall alpha.png", "cartoon", 4, 2, models}, Case{"tall alpha.png", "gif4", 4, 4, models}}) {
        // x4 of cartoon and photo is the engine's own scale: nothing to shrink, -r 1 must change nothing
        SCOPED_TRACE(std::string(c.file) + " " + c.model + " -r " + std::to_string(c.reduce));
        const fs::path whole = work / "whole.png", shrunk = work / "shrunk.png";
        std::string line = RunLine(work / c.file, whole, c.model, c.scale);
        line.replace(line.find(Q(models)), Q(models).size(), Q(c.modelDir));
        ASSERT_EQ(Shell(line).code, 0);
        line.replace(line.find(Q(whole)), Q(whole).size(), Q(shrunk));
        const Outcome o = Shell(line + " -r " + std::to_string(c.reduce));
        ASSERT_EQ(o.code, 0) << o.output;
        imaging::ImageBuffer full = imaging::LoadImage(whole);
        full.filter = imaging::ResampleFilter::Mitchell;
        const imaging::ImageBuffer want = c.reduce == 1 ? full
                                                       : imaging::Resample(full, full.width / c.reduce, full.height / c.reduce);
        const imaging::ImageBuffer got = imaging::LoadImage(shrunk);
        ASSERT_EQ(got.width, want.width);
        ASSERT_EQ(got.height, want.height);
        int worst = 0;
        for (std::size_t i = 0; i < got.pixels.size(); ++i)
            worst = std::max(worst, std::abs(int(got.pixels[i]) - int(want.pixels[i])));
        EXPECT_LE(worst, 1);
        EXPECT_EQ(Percentages(o.output).back(), 100.0);
    }
    // a factor the picture cannot take fails before anything is written
    const Outcome tiny = Shell(RunLine(work / "alpha.png", work / "tiny.png", "jpg1", 1) + " -r 16");
    EXPECT_NE(tiny.code, 0);
    EXPECT_NE(tiny.output.find("failed"), std::string::npos);
    EXPECT_FALSE(fs::exists(work / "tiny.png"));
}

TEST_F(Engine, OutputMayReplaceItsOwnInput)
{
    // Two scratch names drawn at the same tick give the engine one name for input and output.
    const fs::path same = work / "sysimg.555555.png";
    imaging::SaveImage(Picture(9, 7, false), same);
    const Outcome o = Shell(RunLine(same, same, "gen", 4));
    ASSERT_EQ(o.code, 0) << o.output;
    EXPECT_EQ(imaging::LoadImage(same).width, 36);
}

TEST_F(Engine, EveryFailureSaysFailedAndLeavesNoOutput)
{
    {
        std::ofstream(work / "not a picture.png") << "hello";
        fs::create_directories(work / "broken");
        fs::copy_file(models / "gen.param", work / "broken" / "gen.param");
        std::ofstream(work / "broken" / "gen.bin") << "short";
        fs::create_directories(work / "a folder.png");
    }
    const fs::path out = work / "never.png";
    const fs::path in = work / "photo ü.png";
    const std::string q = Q(QORX_BINARY);
    struct Case {
        const char* what;
        std::string line;
        const char* mentions;
    };
    const std::vector<Case> cases = {
        {"missing input", RunLine(work / "nothing here.png", out, "gen", 4), "decode image"},
        {"undecodable input", RunLine(work / "not a picture.png", out, "gen", 4), "decode image"},
        {"input cut short", RunLine(work / "cut.jpg", out, "gen", 4), "the picture is damaged: the file ends after"},
        {"missing model", RunLine(in, out, "nosuch", 4), "load model nosuch"},
        {"broken model", q + " -i " + Q(in) + " -o " + Q(out) + " -m " + Q(work / "broken") + " -n gen -s 4",
         "gen.bin"},
        {"wrong scale", RunLine(in, out, "gen", 2), "enlarges by 4"},
        {"unknown device", RunLine(in, out, "gen", 4, 32, 99), "invalid gpu device"},
        {"unwritable output", RunLine(in, work / "no such folder" / "x.png", "gen", 4), "write image"},
        {"output is a folder", RunLine(in, work / "a folder.png", "gen", 4), "write image"},
        {"bad tile", q + " -i " + Q(in) + " -o " + Q(out) + " -t big", "usage"},
        {"no input", q + " -o " + Q(out), "usage"},
        {"out of memory", "ulimit -v 1200000; " + RunLine(work / "big.png", out, "gen", 4, 0), "upscale failed"},
    };
    imaging::SaveImage(Picture(1600, 1200, false), work / "big.png");
    {
        const std::vector<std::uint8_t> jpeg = imaging::EncodeJpeg(Picture(200, 150, false), 92);
        std::ofstream(work / "cut.jpg", std::ios::binary)
            .write(reinterpret_cast<const char*>(jpeg.data()), std::streamsize(jpeg.size() * 4 / 10));
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome o = Shell(c.line);
        EXPECT_NE(o.code, 0) << o.output;
        EXPECT_LT(o.code, 128) << "ended by a signal";
        EXPECT_NE(o.output.find("failed"), std::string::npos) << o.output;
        EXPECT_NE(o.output.find(c.mentions), std::string::npos) << o.output;
        EXPECT_FALSE(fs::exists(out));
    }
    for (const auto& e : fs::directory_iterator(work))
        EXPECT_EQ(e.path().string().find(".tmp"), std::string::npos) << e.path();
}

TEST_F(Engine, AStoppedRunLeavesNoFileBehind)
{
    const fs::path dir = work / "stopped";
    fs::create_directories(dir);
    imaging::SaveImage(Picture(600, 400, false), dir / "in.png");
    for (int sig : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(sig);
        int pipeFd[2];
        ASSERT_EQ(pipe(pipeFd), 0);
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(pipeFd[1], 1);
            dup2(pipeFd[1], 2);
            close(pipeFd[0]);
            const std::string bin = QORX_BINARY, i = (dir / "in.png").string(), o = (dir / "out.png").string(),
                              m = models.string();
            execl(bin.c_str(), bin.c_str(), "-i", i.c_str(), "-o", o.c_str(), "-t", "16", "-m", m.c_str(), "-n", "gen",
                  "-j", "1", nullptr);
            _exit(127);
        }
        close(pipeFd[1]);
        // Stop it once it has written a few tiles' worth of rows.
        std::string seen;
        char buf[256];
        ssize_t n;
        while (Percentages(seen).size() < 60 && (n = read(pipeFd[0], buf, sizeof buf)) > 0)
            seen.append(buf, std::size_t(n));
        kill(pid, sig);
        int status = 0;
        waitpid(pid, &status, 0);
        close(pipeFd[0]);
        EXPECT_TRUE(WIFSIGNALED(status)) << seen;
        EXPECT_FALSE(fs::exists(dir / "out.png"));
        if (sig == SIGTERM) {
            int files = 0;
            for (const auto& e : fs::directory_iterator(dir))
                files += e.path().filename() != "in.png";
            EXPECT_EQ(files, 0) << "a temporary file was left behind";
        }
    }
}

namespace {

// FNV-1a over the decoded pixels and the size: equal pictures, equal numbers.
std::uint64_t PixelHash(const fs::path& png)
{
    const auto image = imaging::LoadImage(png);
    std::uint64_t h = 1469598103934665603ull;
    auto mix = [&](std::uint8_t b) {
        h ^= b;
        h *= 1099511628211ull;
    };
    for (int v : {image.width, image.height})
        for (int i = 0; i < 4; ++i)
            mix(std::uint8_t(v >> (8 * i)));
    for (std::uint8_t b : image.pixels)
        mix(b);
    return h;
}

std::string FileBytes(const fs::path& p)
{
    std::ifstream f(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// A copy of a model in `dir` with int8 scales on every convolution but the first, which reads the
// picture: each output channel's weights scaled to 127, and its input's values to `input` each.
void CopyWithInt8Scales(const fs::path& param, const fs::path& bin, const fs::path& dir, float input)
{
    const qorx::NetDesc desc = qorx::ReadParamFile(param);
    qorx::WeightReader weights = qorx::WeightReader::FromFile(bin);
    std::map<int, std::string> scales; // by line
    bool first = true;
    for (const auto& l : desc.layers) {
        if (l.type != "Convolution")
            continue;
        const int outputs = l.params.getInt(0, 0);
        const std::vector<float> w = weights.tagged(std::size_t(l.params.getInt(6, 0)), l.name);
        if (l.params.getInt(5, 0))
            weights.raw(std::size_t(outputs), l.name);
        if (std::exchange(first, false))
            continue;
        std::string text = " 30=" + std::to_string(input) + " -23331=" + std::to_string(outputs);
        const std::size_t per = w.size() / std::size_t(outputs);
        for (std::size_t o = 0; o < std::size_t(outputs); ++o) {
            float largest = 0;
            for (std::size_t i = 0; i < per; ++i)
                largest = std::max(largest, std::fabs(w[o * per + i]));
            char number[32];
            std::snprintf(number, sizeof number, ",%.8e", double(largest > 0 ? largest / 127 : 1.f / 127));
            text += number;
        }
        scales[l.line] = text;
    }
    fs::create_directories(dir);
    std::ifstream in(param);
    std::ofstream out(dir / param.filename());
    std::string line;
    for (int number = 1; std::getline(in, line); ++number)
        out << line << (scales.count(number) ? scales[number] : "") << '\n';
    fs::copy_file(bin, dir / bin.filename(), fs::copy_options::overwrite_existing);
}

bool HasAvx2()
{
#if defined(__x86_64__) || defined(__i386__)
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
    return false;
#endif
}

} // namespace

// The results the engine gave before its loading and kernels were reworked, restricted to the
// AVX2 kernels so that they do not depend on the processor. FP32 must go on giving exactly these,
// also from model files that carry int8 scales.
TEST_F(Engine, Fp32GivesTheSameBytesAsBefore)
{
    if (!HasAvx2())
        GTEST_SKIP() << "the recorded results are those of the AVX2 kernels; this processor has none";
    imaging::SaveImage(Picture(70, 45, false), work / "fp32 in.png");
    const fs::path scaled = work / "models with int8 scales";
    for (const char* name : {"gen", "type", "jpg1", "cartoon"})
        CopyWithInt8Scales(models / (std::string(name) + ".param"), models / (std::string(name) + ".bin"), scaled,
                           0.02f);
    struct Case {
        const char* model;
        int scale;
        const char* picture;
        int tile;
        std::uint64_t hash;
    };
    const Case cases[] = {
        {"gen", 4, "fp32 in.png", 0, 12684883268914832969ull},
        {"gen", 4, "fp32 in.png", 32, 12684883268914832969ull},
        {"type", 8, "photo ü.png", 16, 2038985022841033168ull},
        {"jpg1", 1, "fp32 in.png", 24, 9516675628144913228ull},
        {"cartoon", 4, "alpha.png", 0, 3819303024042205704ull},
    };
    for (const Case& c : cases) {
        for (const std::string& precision : std::vector<std::string>{"", " -p fp32", " -p fp32 -m " + Q(scaled)}) {
            SCOPED_TRACE(std::string(c.model) + " tile " + std::to_string(c.tile) + precision);
            const fs::path out = work / "fp32 out.png";
            const Outcome o = Shell("DNNL_MAX_CPU_ISA=AVX2 " + RunLine(work / c.picture, out, c.model, c.scale, c.tile)
                                    + precision);
            ASSERT_EQ(o.code, 0) << o.output;
            EXPECT_EQ(PixelHash(out), c.hash) << std::hex << PixelHash(out);
            fs::remove(out);
        }
    }
}

TEST_F(Engine, ListRunsEveryPictureAndGoesOnPastAFailingOne)
{
    const fs::path dir = work / "list";
    fs::create_directories(dir);
    imaging::SaveImage(Picture(37, 23, false), dir / "first.png");
    std::ofstream(dir / "broken.png") << "not a picture";
    imaging::SaveImage(Picture(20, 12, true), dir / "third.png");
    {
        std::ofstream list(dir / "list.txt", std::ios::binary);
        list << (dir / "first.png").string() << '\t' << (dir / "first out.png").string() << "\n\n"
             << (dir / "broken.png").string() << '\t' << (dir / "broken out.png").string() << "\r\n"
             << (dir / "third.png").string() << '\t' << (dir / "third out.png").string() << "\n";
    }
    const std::string engine = Q(QORX_BINARY) + " -m " + Q(models) + " -n gen -s 4 -t 16";
    const Outcome o = Shell(engine + " -v -l " + Q(dir / "list.txt"));
    EXPECT_NE(o.code, 0) << o.output;
    EXPECT_LT(o.code, 128) << o.output;
    const auto failedAt = o.output.find("decode image " + (dir / "broken.png").string() + " failed");
    const auto firstDone = o.output.find("done: " + (dir / "first out.png").string());
    const auto thirdDone = o.output.find("done: " + (dir / "third out.png").string());
    ASSERT_NE(failedAt, std::string::npos) << o.output;
    ASSERT_NE(firstDone, std::string::npos) << o.output;
    ASSERT_NE(thirdDone, std::string::npos) << o.output;
    EXPECT_LT(firstDone, failedAt);
    EXPECT_LT(failedAt, thirdDone);
    EXPECT_NE(o.output.find("2 pictures done, 1 failed"), std::string::npos) << o.output;
    EXPECT_FALSE(fs::exists(dir / "broken out.png"));
    // -v: where each finished picture's time went.
    const std::regex timeLine("time \\(ms\\): start [-0-9]+, load [0-9.]+, primitives [0-9.]+, decode [0-9.]+, "
                              "network [0-9.]+, encode [0-9.]+, write [0-9.]+, other -?[0-9.]+, total [0-9.]+.*");
    int timeLines = 0;
    for (const auto& line : Lines(o.output))
        timeLines += std::regex_match(line, timeLine);
    EXPECT_EQ(timeLines, 2) << o.output;

    // One network for pictures of several sizes, some with transparency, gives what separate runs give.
    for (const char* name : {"first", "third"}) {
        SCOPED_TRACE(name);
        const fs::path alone = dir / (std::string(name) + " alone.png");
        const Outcome single = Shell(engine + " -i " + Q(dir / (std::string(name) + ".png")) + " -o " + Q(alone));
        ASSERT_EQ(single.code, 0) << single.output;
        EXPECT_EQ(single.output.find("time (ms)"), std::string::npos) << "timings without -v";
        EXPECT_EQ(FileBytes(alone), FileBytes(dir / (std::string(name) + " out.png")));
    }

    // The same list from the standard input: each picture as its line comes, numbered without a
    // total, and a line that does not fit fails alone.
    fs::remove(dir / "first out.png");
    fs::rename(dir / "third out.png", dir / "third from the file.png");
    {
        std::ofstream list(dir / "list.txt", std::ios::app | std::ios::binary);
        list << "no tab here\n";
    }
    const Outcome streamed = Shell("cat " + Q(dir / "list.txt") + " | " + engine + " -l -");
    EXPECT_EQ(streamed.code, 1) << streamed.output;
    EXPECT_NE(streamed.output.find("picture 1: " + (dir / "first.png").string()), std::string::npos) << streamed.output;
    EXPECT_NE(streamed.output.find("picture 3: " + (dir / "third.png").string()), std::string::npos) << streamed.output;
    EXPECT_NE(streamed.output.find("line 5 of the standard input"), std::string::npos) << streamed.output;
    EXPECT_NE(streamed.output.find("2 pictures done, 2 failed"), std::string::npos) << streamed.output;
    EXPECT_EQ(FileBytes(dir / "third out.png"), FileBytes(dir / "third from the file.png"));

    // A list that does not say what goes where is refused before any picture is run.
    fs::remove(dir / "first out.png");
    {
        std::ofstream list(dir / "bad list.txt", std::ios::binary);
        list << (dir / "first.png").string() << '\t' << (dir / "first out.png").string() << "\n"
             << (dir / "third.png").string() << "  " << (dir / "third out.png").string() << "\n";
    }
    const Outcome bad = Shell(engine + " -l " + Q(dir / "bad list.txt"));
    EXPECT_EQ(bad.code, 2) << bad.output;
    EXPECT_NE(bad.output.find("read list failed"), std::string::npos) << bad.output;
    EXPECT_NE(bad.output.find("line 2"), std::string::npos) << bad.output;
    EXPECT_FALSE(fs::exists(dir / "first out.png"));
}

namespace {

// Peak signal-to-noise ratio of a picture against the original, over R, G and B.
double Psnr(const imaging::ImageBuffer& a, const imaging::ImageBuffer& b)
{
    double sum = 0;
    std::size_t n = 0;
    for (std::size_t i = 0; i < a.pixels.size(); i += 4)
        for (std::size_t k = 0; k < 3; ++k) {
            const double d = double(a.pixels[i + k]) - double(b.pixels[i + k]);
            sum += d * d;
            ++n;
        }
    return sum == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / (sum / double(n)));
}

// Each shipped model with a picture of its kind, for the comparisons of number formats.
struct ModelCase {
    const char* model;
    int scale;
    const char* original;
    const char* input; // nullptr: the original made smaller by the scale
};
const ModelCase kModelCases[] = {{"gen", 4, "cat.png", nullptr},
                                 {"cartoon", 4, "drawing.png", nullptr},
                                 {"type", 8, "text.png", nullptr},
                                 {"gif4", 4, "coffee-dithered.gif", nullptr},
                                 {"jpg1", 1, "cat.png", "cat-artifacts.jpg"}};

// A model case's original (the part that whole steps of the scale cover) and the engine's
// command line on its input, short of the output and the number format.
struct ModelInput {
    imaging::ImageBuffer original;
    std::string line;
};

ModelInput PrepareModelInput(const ModelCase& c, const fs::path& work, const char* inputName)
{
    const fs::path images = QORX_TEST_IMAGES;
    const imaging::ImageBuffer whole = imaging::LoadImage(images / c.original);
    const int w = whole.width / c.scale, h = whole.height / c.scale;
    ModelInput in{imaging::ImageBuffer(w * c.scale, h * c.scale), {}};
    for (int y = 0; y < in.original.height; ++y)
        std::copy_n(whole.row(y), std::size_t(in.original.width) * 4, in.original.row(y));
    fs::path input = images / (c.input ? c.input : "");
    if (!c.input) {
        input = work / inputName;
        imaging::SaveImage(imaging::ShrinkByBox(in.original, c.scale, c.scale), input);
    }
    in.line = Q(QORX_BINARY) + " -i " + Q(input) + " -t 128 -m " + Q(QORX_MODELS) + " -n " + c.model + " -s " +
              std::to_string(c.scale);
    return in;
}

} // namespace

// Each shipped model on a picture of its kind, as it would see one: made smaller by its scale
// (or, for jpg1, saved as a poor JPEG). bfloat16 may cost at most 0.05 dB against the original.
TEST_F(Engine, Bf16AgreesWithFp32OnEachModel)
{
    if (!qorx::Bf16Native())
        GTEST_SKIP() << "this processor does not multiply bfloat16 natively: nothing to compare";
    for (const ModelCase& c : kModelCases) {
        SCOPED_TRACE(c.model);
        const ModelInput in = PrepareModelInput(c, work, "bf16 in.png");
        const imaging::ImageBuffer& original = in.original;
        const std::string& line = in.line;
        const fs::path fp32 = work / "fp32.png", bf16 = work / "bf16.png";
        const Outcome a = Shell(line + " -o " + Q(fp32) + " -p fp32");
        const Outcome b = Shell(line + " -o " + Q(bf16) + " -p bf16");
        ASSERT_EQ(a.code, 0) << a.output;
        ASSERT_EQ(b.code, 0) << b.output;
        const auto outA = imaging::LoadImage(fp32), outB = imaging::LoadImage(bf16);
        for (const auto* out : {&outA, &outB}) {
            ASSERT_EQ(out->width, original.width);
            ASSERT_EQ(out->height, original.height);
        }
        const double loss = Psnr(original, outA) - Psnr(original, outB);
        EXPECT_LE(loss, 0.05) << "fp32 " << Psnr(original, outA) << " dB, bf16 " << Psnr(original, outB) << " dB";
        EXPECT_NE(FileBytes(fp32), FileBytes(bf16)) << "bf16 gave exactly what fp32 gave: was it used?";
        // Tiles see the same bfloat16 values as the whole picture does.
        const fs::path untiled = work / "bf16 untiled.png";
        const Outcome u = Shell(line + " -o " + Q(untiled) + " -p bf16 -t 0");
        ASSERT_EQ(u.code, 0) << u.output;
        EXPECT_EQ(FileBytes(untiled), FileBytes(bf16)) << "bf16 depends on the tile size";
    }
}

// Where the processor lacks bfloat16 (here made to look so by holding the library to AVX2),
// -p bf16 is refused and the engine picks FP32 by itself; -v names the features and the path.
TEST_F(Engine, Bf16IsRefusedWhereTheProcessorLacksIt)
{
    const fs::path out = work / "never.png";
    const std::string avx2 = "DNNL_MAX_CPU_ISA=AVX2 ";
    const Outcome o = Shell(avx2 + RunLine(work / "photo ü.png", out, "gen", 4) + " -p bf16");
    EXPECT_EQ(o.code, 2) << o.output;
    EXPECT_NE(o.output.find("bf16 failed"), std::string::npos) << o.output;
    EXPECT_FALSE(fs::exists(out));

    const Outcome chosen = Shell(avx2 + RunLine(work / "photo ü.png", out, "gen", 4) + " -v");
    ASSERT_EQ(chosen.code, 0) << chosen.output;
    EXPECT_NE(chosen.output.find("processor: "), std::string::npos) << chosen.output;
    EXPECT_NE(chosen.output.find("path: fp32 (no bfloat16 kernels"), std::string::npos) << chosen.output;
    fs::remove(out);
}

// Each shipped model that has int8 scales, as the bfloat16 test runs it: int8 may cost at most
// 0.1 dB against the original, and does not depend on the tile size.
TEST_F(Engine, Int8AgreesWithFp32OnEachModel)
{
    if (!qorx::Int8Native())
        GTEST_SKIP() << "the convolution library has no int8 kernels for this processor (AVX2 or later)";
    int measured = 0;
    for (const ModelCase& c : kModelCases) {
        SCOPED_TRACE(c.model);
        const ModelInput in = PrepareModelInput(c, work, "int8 in.png");
        const imaging::ImageBuffer& original = in.original;
        const std::string& line = in.line;
        const fs::path fp32 = work / "fp32.png", int8 = work / "int8.png";
        const Outcome b = Shell(line + " -o " + Q(int8) + " -p int8");
        if (b.code == 2 && b.output.find("has no int8 scales") != std::string::npos)
            continue; // int8 is not offered for this model
        ++measured;
        const Outcome a = Shell(line + " -o " + Q(fp32) + " -p fp32");
        ASSERT_EQ(a.code, 0) << a.output;
        ASSERT_EQ(b.code, 0) << b.output;
        const auto outA = imaging::LoadImage(fp32), outB = imaging::LoadImage(int8);
        for (const auto* out : {&outA, &outB}) {
            ASSERT_EQ(out->width, original.width);
            ASSERT_EQ(out->height, original.height);
        }
        const double loss = Psnr(original, outA) - Psnr(original, outB);
        EXPECT_LE(loss, 0.1) << "fp32 " << Psnr(original, outA) << " dB, int8 " << Psnr(original, outB) << " dB";
        EXPECT_NE(FileBytes(fp32), FileBytes(int8)) << "int8 gave exactly what fp32 gave: was it used?";
        const fs::path untiled = work / "int8 untiled.png";
        const Outcome u = Shell(line + " -o " + Q(untiled) + " -p int8 -t 0");
        ASSERT_EQ(u.code, 0) << u.output;
        EXPECT_EQ(FileBytes(untiled), FileBytes(int8)) << "int8 depends on the tile size";
    }
    if (measured == 0)
        GTEST_SKIP() << "no shipped model has int8 scales";
}

// -p int8 is refused where the model has no int8 scales, and where the library has no int8
// kernels for the processor (made to look so by holding it to SSE4.1); -v names the int8 path.
TEST_F(Engine, Int8IsRefusedWhereItCannotRun)
{
    const fs::path out = work / "never.png";
    const Outcome none = Shell(RunLine(work / "photo ü.png", out, "gen", 4) + " -p int8");
    EXPECT_EQ(none.code, 2) << none.output;
    EXPECT_NE(none.output.find("select precision int8 failed: model gen has no int8 scales"), std::string::npos)
        << none.output;
    EXPECT_FALSE(fs::exists(out));

    const fs::path scaled = work / "int8 stand-in";
    CopyWithInt8Scales(models / "gen.param", models / "gen.bin", scaled, 0.02f);
    const Outcome old = Shell("DNNL_MAX_CPU_ISA=SSE41 " + RunLine(work / "photo ü.png", out, "gen", 4) + " -m "
                              + Q(scaled) + " -p int8");
    EXPECT_EQ(old.code, 2) << old.output;
    EXPECT_NE(old.output.find("int8 failed"), std::string::npos) << old.output;
    EXPECT_FALSE(fs::exists(out));

    if (!qorx::Int8Native())
        return;
    const Outcome ran = Shell(RunLine(work / "photo ü.png", out, "gen", 4) + " -m " + Q(scaled) + " -p int8 -v");
    ASSERT_EQ(ran.code, 0) << ran.output;
    EXPECT_NE(ran.output.find("path: int8 (-p int8)"), std::string::npos) << ran.output;
    fs::remove(out);
}

// A fresh program brings in the memory of its first pass whole where the system gives 2 MiB pages:
// the activations, the output band, the convolutions' scratch and the output file's buffer, not a
// fault for each 4 KiB page of them, which a virtual machine pays dearly for. On a 256 x 256
// picture the program took 3300 to 4300 faults in all, now about 850.
TEST_F(Engine, AFreshRunBringsItsMemoryInWhole)
{
    std::ifstream thp("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string modes;
    if (!std::getline(thp, modes) || modes.find("[never]") != std::string::npos)
        GTEST_SKIP() << "the system gives no 2 MiB pages (transparent huge pages: \"" << modes << "\")";
    imaging::SaveImage(Picture(256, 256, false), work / "fresh.png");
    const fs::path out = work / "fresh out.png";
    rusage before{}, after{};
    getrusage(RUSAGE_CHILDREN, &before);
    const Outcome o = Shell(RunLine(work / "fresh.png", out, "gen", 4, 0));
    getrusage(RUSAGE_CHILDREN, &after);
    ASSERT_EQ(o.code, 0) << o.output;
    EXPECT_LT(after.ru_minflt - before.ru_minflt, 2000);
    fs::remove(out);
}

TEST_F(Engine, VerboseSaysWhichPathRan)
{
    const fs::path out = work / "v.png";
    const Outcome fp32 = Shell(RunLine(work / "photo ü.png", out, "gen", 4) + " -p fp32 -v");
    ASSERT_EQ(fp32.code, 0) << fp32.output;
    EXPECT_NE(fp32.output.find("path: fp32 (-p fp32)"), std::string::npos) << fp32.output;
    const bool avx2 = HasAvx2();
    EXPECT_EQ(fp32.output.find("processor: AVX2") != std::string::npos, avx2) << fp32.output;
    if (!qorx::Bf16Native())
        return;
    const Outcome bf16 = Shell(RunLine(work / "photo ü.png", out, "gen", 4) + " -p bf16 -v");
    ASSERT_EQ(bf16.code, 0) << bf16.output;
    EXPECT_NE(bf16.output.find("path: bf16 (-p bf16)"), std::string::npos) << bf16.output;
    EXPECT_NE(bf16.output.find(" BF16"), std::string::npos) << bf16.output;
}

// Without -p the engine takes the path measured to pay for the model on this processor: bfloat16
// where the library multiplies that, else FP32; int8 scales in the model do not make it take int8,
// which has not been measured to pay by default. Other processors are made to look so by holding
// the library to their instruction set; -v names the path and why.
TEST_F(Engine, TheProcessorDecidesThePath)
{
    const fs::path scaled = work / "decides";
    for (const char* name : {"gen", "cartoon"})
        CopyWithInt8Scales(models / (std::string(name) + ".param"), models / (std::string(name) + ".bin"), scaled,
                           0.02f);
    struct Case {
        const char* isa; // DNNL_MAX_CPU_ISA, or nothing: this processor
        const char* model;
        bool withScales;
        bool applies; // this processor has what the case needs
        const char* path;
    };
    const bool bf16 = qorx::Bf16Native(), vnni = qorx::Int8Vnni();
    const Case cases[] = {
        {"", "gen", true, bf16, "bf16 (measured to pay for gen)"},
        {"", "gen", false, bf16, "bf16 (measured to pay for gen)"},
        {"", "cartoon", true, bf16, "bf16 (measured to pay for cartoon)"},
        {"AVX512_CORE_VNNI", "gen", true, vnni, "fp32 (no bfloat16 kernels for this processor)"},
        {"AVX2", "gen", true, HasAvx2(), "fp32 (no bfloat16 kernels for this processor)"},
    };
    int ran = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.isa) + " " + c.model + (c.withScales ? " with int8 scales" : ""));
        if (!c.applies)
            continue;
        ++ran;
        const fs::path out = work / "decided.png";
        const std::string env = *c.isa ? std::string("DNNL_MAX_CPU_ISA=") + c.isa + " " : "";
        const Outcome o = Shell(env + RunLine(work / "photo ü.png", out, c.model, 4)
                                + (c.withScales ? " -m " + Q(scaled) : "") + " -v");
        ASSERT_EQ(o.code, 0) << o.output;
        EXPECT_NE(o.output.find(std::string("path: ") + c.path), std::string::npos) << o.output;
        fs::remove(out);
    }
    if (ran == 0)
        GTEST_SKIP() << "this processor has none of AVX2, VNNI and BF16: every path is FP32";
}

// model files whose sizes overflow once made the engine divide by zero
// (SIGFPE). They are refused like any broken model, naming the line.
TEST_F(Engine, AModelWhoseSizesOverflowIsRefusedWithItsLine)
{
    const fs::path dir = work / "overflowing";
    fs::create_directories(dir);
    auto weights = [](std::size_t count, std::size_t bias) {
        std::string bytes(4, '\0');
        bytes.append(count * 4, '\0');
        bytes.append(bias * 4, '\0');
        return bytes;
    };
    struct Case {
        const char* what;
        std::string param, bin;
    };
    const std::vector<Case> cases = {
        {"pixel shuffle of 65536",
         "7767517\n3 3\nInput in 0 1 data 0=0 1=0 2=3\nConvolution c 1 1 data f 0=12 1=3 4=-233 5=1 6=324\n"
         "PixelShuffle ps 1 1 f output 0=65536\n",
         weights(324, 12)},
        {"convolution of 2^64 weights a channel",
         "7767517\n2 2\nInput in 0 1 data 0=0 1=0 2=3\n"
         "Convolution c 1 1 data output 0=4194304 1=2097152 11=2097152 6=1\n",
         weights(1, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(dir / "gen.param") << c.param;
        std::ofstream(dir / "gen.bin", std::ios::binary) << c.bin;
        const Outcome o = Shell(Q(QORX_BINARY) + " -i " + Q(work / "photo ü.png") + " -o " + Q(work / "never.png") +
                                " -m " + Q(dir) + " -n gen -s 4");
        EXPECT_EQ(o.code, 1) << o.output;
        EXPECT_NE(o.output.find("load model gen failed"), std::string::npos) << o.output;
        EXPECT_NE(o.output.find("gen.param: line"), std::string::npos) << o.output;
        EXPECT_FALSE(fs::exists(work / "never.png"));
    }
}

// an output the disk has no room for is refused before anything is written,
// with a message that says so and where.
TEST_F(Engine, AnOutputTheDiskHasNoRoomForIsRefusedBeforeWriting)
{
    const fs::path disk = work / "small disk";
    fs::create_directories(disk);
    if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=16m") != 0)
        GTEST_SKIP() << "cannot mount a small file system here";
    imaging::SaveImage(Picture(1024, 1024, false), work / "large.png");
    const Outcome o = Shell(RunLine(work / "large.png", disk / "sysimg.999999.png", "gen", 4, 128));
    ::umount2(disk.c_str(), MNT_DETACH);
    EXPECT_EQ(o.code, 1) << o.output;
    EXPECT_NE(o.output.find("write image"), std::string::npos) << o.output;
    EXPECT_NE(o.output.find("failed"), std::string::npos) << o.output;
    EXPECT_NE(o.output.find("not enough disk space"), std::string::npos) << o.output;
    EXPECT_NE(o.output.find(disk.string()), std::string::npos) << o.output;
    // Refused before the first tile.
    EXPECT_TRUE(Percentages(o.output).empty()) << o.output;
}

// the output is on the disk before it takes its name, so a crash of the system
// never leaves an empty or partial file under it.
TEST_F(Engine, TheOutputIsFlushedToTheDiskBeforeItTakesItsName)
{
    const fs::path log = work / "calls.txt";
    const fs::path out = work / "flushed.png";
    const Outcome o = Shell("strace -f -y -e trace=fsync,fdatasync,rename,renameat,renameat2 -o " + Q(log) + " " +
                            RunLine(work / "photo ü.png", out, "gen", 4));
    if (o.code != 0 && !fs::exists(out))
        GTEST_SKIP() << "cannot trace the engine here: " << o.output;
    ASSERT_EQ(o.code, 0) << o.output;
    std::ifstream calls(log);
    std::string line;
    bool synced = false, renamed = false;
    while (std::getline(calls, line)) {
        if (line.find(".qorx-") == std::string::npos)
            continue;
        if (line.find("fsync(") != std::string::npos || line.find("fdatasync(") != std::string::npos)
            synced = true;
        if (line.find("rename") != std::string::npos) {
            renamed = true;
            EXPECT_TRUE(synced) << "renamed before it was flushed: " << line;
        }
    }
    EXPECT_TRUE(renamed);
    fs::remove(out);
}
