// A stand-in for the engine that really processes pictures, so the window's jobs can be tested
// without a trained network: it enlarges its input by the -s scale (box filter) and writes the
// PNG that the real engine would write, printing percentages as it goes.
//
// Environment, all optional:
//   PICTURE_ENGINE_LOG    append one line per picture: model, scale, input, output, the input's
//                         width and height (-1 when it is not read), the device (-g) and the
//                         engine's process id, separated by tabs
//   PICTURE_ENGINE_DEVICES  the device list printed for card 999, instead of one card
//   PICTURE_ENGINE_CARD_FAIL  when the input path contains this text and the device is not the
//                         processor (-g 0): run out of graphics memory, as the real engine says it
//   PICTURE_ENGINE_FAIL   when the input path contains this text: print a failure line, exit 1
//   PICTURE_ENGINE_HANG   when the input path contains this text: print 10%, then wait until killed
//   PICTURE_ENGINE_KILL   when the input path contains this text: print 31.25%, then be killed
//                         (SIGKILL), as the system does to a process that runs out of memory
//   PICTURE_ENGINE_DELAY  milliseconds to wait before writing the output
//   PICTURE_ENGINE_PACE   milliseconds between the percentages 55% to 95% (in steps of 5) that
//                         follow the 50%, as the tiles of a long run come in
// Asked for card 999, it lists one card and ends, as the real engine does. Given -l LIST, it runs
// every picture of the list in one process, as the real engine's list mode does.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "imaging/ImageBuffer.h"

namespace {

std::string Argument(const std::vector<std::string>& arguments, const std::string& option)
{
    for (std::size_t i = 0; i + 1 < arguments.size(); ++i)
        if (arguments[i] == option)
            return arguments[i + 1];
    return {};
}

std::string Environment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

bool Contains(const std::string& text, const std::string& part)
{
    return !part.empty() && text.find(part) != std::string::npos;
}

void Say(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// One picture: 0 when its output is written, else the exit code a run of its own would end with.
int RunPicture(const std::vector<std::string>& arguments, const std::string& input, const std::string& output)
{
    const std::string model = Argument(arguments, "-n");
    const int scale = std::atoi(Argument(arguments, "-s").c_str());
    const std::string device = Argument(arguments, "-g");
    auto log = [&](int width, int height) {
        if (const std::string file = Environment("PICTURE_ENGINE_LOG"); !file.empty())
            std::ofstream(file, std::ios::app) << model << '\t' << scale << '\t' << input << '\t' << output << '\t'
                                               << width << '\t' << height << '\t' << device << '\t' << ::getpid() << '\n';
    };

    if (device != "0" && Contains(input, Environment("PICTURE_ENGINE_CARD_FAIL"))) {
        log(-1, -1);
        Say("12.50%");
        Say("upscale on device " + device + " failed: allocate 4096 KiB on llvmpipe: out of graphics memory (choose a "
            "smaller tile size, or run on the processor)");
        return 1;
    }

    if (Contains(input, Environment("PICTURE_ENGINE_FAIL"))) {
        log(-1, -1);
        Say("25.00%");
        Say("process " + input + " failed: told to fail");
        return 1;
    }
    if (Contains(input, Environment("PICTURE_ENGINE_KILL"))) {
        log(-1, -1);
        Say("31.25%");
        std::raise(SIGKILL);
    }
    if (Contains(input, Environment("PICTURE_ENGINE_HANG"))) {
        log(-1, -1);
        Say("10.00%");
        for (;;)
            std::this_thread::sleep_for(std::chrono::hours(1));
    }

    imaging::ImageBuffer picture;
    try {
        picture = imaging::LoadImage(input);
    } catch (const std::exception& error) {
        log(-1, -1);
        Say(std::string("decode image failed: ") + error.what());
        return 2;
    }
    log(picture.width, picture.height);
    Say("50.00%");
    if (const int delay = std::atoi(Environment("PICTURE_ENGINE_DELAY").c_str()); delay > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    if (const int pace = std::atoi(Environment("PICTURE_ENGINE_PACE").c_str()); pace > 0)
        for (int percent = 55; percent < 100; percent += 5) {
            std::this_thread::sleep_for(std::chrono::milliseconds(pace));
            Say(std::to_string(percent) + ".00%");
        }
    if (scale < 1) {
        Say("unknown scale failed");
        return 3;
    }
    picture.filter = imaging::ResampleFilter::Box;
    imaging::ImageBuffer enlarged = imaging::Resample(picture, picture.width * scale, picture.height * scale);
    if (const std::string reduce = Argument(arguments, "-r"); !reduce.empty() && std::atoi(reduce.c_str()) > 1) {
        enlarged.filter = imaging::ResampleFilter::Mitchell;
        enlarged = imaging::Resample(enlarged, enlarged.width / std::atoi(reduce.c_str()),
                                     enlarged.height / std::atoi(reduce.c_str()));
    }
    imaging::SaveImage(enlarged, output);
    Say("100.00%");
    return 0;
}

// As the real engine's list mode: a line per picture before it and "done: OUTPUT" after it, a
// picture that fails is reported and the rest go on. "-" reads the list from the standard input,
// each picture as its line comes.
int RunList(const std::vector<std::string>& arguments, const std::string& listFile)
{
    std::ifstream file;
    if (listFile != "-")
        file.open(listFile);
    std::istream& list = listFile == "-" ? std::cin : file;
    int failures = 0;
    std::string line;
    for (int number = 1; std::getline(list, line);) {
        const std::size_t tab = line.find('\t');
        if (tab == std::string::npos)
            continue;
        const std::string input = line.substr(0, tab), output = line.substr(tab + 1);
        Say("picture " + std::to_string(number++) + ": " + input);
        if (RunPicture(arguments, input, output) != 0)
            ++failures;
        else
            Say("done: " + output);
    }
    if (failures == 0)
        return 0;
    Say(std::to_string(failures) + " failed");
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (Argument(arguments, "-g") == "999") {
        std::string devices = Environment("PICTURE_ENGINE_DEVICES");
        if (devices.empty())
            devices = "[0 Picture stand-in]";
        Say(devices);
        return 1;
    }
    if (const std::string list = Argument(arguments, "-l"); !list.empty())
        return RunList(arguments, list);
    return RunPicture(arguments, Argument(arguments, "-i"), Argument(arguments, "-o"));
}
