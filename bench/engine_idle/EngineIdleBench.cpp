// How much CPU the application itself spends while a silent engine run is in progress, as a share
// of one core, next to a blocking wait for the same silent engine (the least any waiting can
// cost, though the window would be frozen). Usage: engine_idle_bench [seconds, default 20]
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sys/resource.h>

#include "app/EngineList.h"
#include "app/TForm1.h"
#include "tests/support/EngineListWait.h"
#include "app/VantrelApplication.h"
#include "platform/qt/MessageBox.h"
#include "platform/qt/ProgressRing.h"

namespace {

// User plus system time of all threads of this process. RUSAGE_SELF leaves child processes out, so
// the engine's own work never enters the figure.
double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Measure {
    double cpu = 0;
    double wall = 0;
};

// Takes differences around the call, so CPU spent earlier, such as on building the window, is not
// counted.
template <typename Work>
Measure Measured(Work work)
{
    QElapsedTimer wall;
    const double cpuBefore = CpuSeconds();
    wall.start();
    work();
    // Braced initialisers are evaluated left to right, so the CPU reading is taken before the wall
    // clock is read.
    return {CpuSeconds() - cpuBefore, double(wall.nsecsElapsed()) / 1e9};
}

} // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 20;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    VantrelApplication application(argc, argv);

    namespace fs = std::filesystem;
    QTemporaryDir temp;
    qputenv("TEMP", temp.path().toUtf8());
    const fs::path work = fs::path(temp.path().toStdString()) / "QORX";
    fs::create_directories(work / "models");
    fs::copy_file(STANDIN_ENGINE_PATH, work / "qorx.exe");
    fs::permissions(work / "qorx.exe", fs::perms::owner_all, fs::perm_options::add);
    // Child processes inherit this variable, so it must be set before either engine starts. The
    // sleep is in milliseconds: the default 20 seconds gives "sleep 20000".
    qputenv("STANDIN_ENGINE_SCRIPT", "sleep " + QByteArray::number(seconds * 1000) + "\nexit 0");

    platform::SetMessagePresenter([](QWidget*, platform::MessageKind, const QString&, const QString&) {});
    TForm1 form;
    form.show();
    form.SetActiveRing(form.Controls().Bar1);
    form.BeginJob();

    app::EngineListSetup setup = form.WindowEngineSetup();
    setup.alone = true;
    app::EngineLists lists([setup] { return setup; });
    // Only the cost of waiting matters here, so the run's result is dropped; in.png is never
    // created.
    const Measure run = Measured([&] {
        support::RunOnePicture(lists, temp.filePath("in.png"), temp.filePath("out.ngg"), QStringLiteral("gen"));
    });
    // The same program sleeps equally long here, but waitForFinished(-1) blocks this thread
    // without a time limit and runs no event loop.
    const Measure blocking = Measured([&] {
        QProcess engine;
        engine.start(QString::fromStdString((work / "qorx.exe").string()), {});
        engine.waitForFinished(-1);
    });

    const double share = run.cpu / run.wall;
    std::printf("silent engine run of %.1f s: vantrel used %.3f s of CPU, %.2f %% of one core (target: under 2 %%)\n",
                run.wall, run.cpu, share * 100);
    std::printf("blocking wait of %.1f s (reference): %.3f s of CPU, %.2f %% of one core\n", blocking.wall,
                blocking.cpu, blocking.cpu / blocking.wall * 100);
    // A CPU difference of zero would divide by zero, so the ratio is then printed as 0.0.
    std::printf("ratio, run / reference CPU: %.1f\n", blocking.cpu > 0 ? run.cpu / blocking.cpu : 0.0);
    // The exit code carries the verdict: 0.3 s of CPU over 20 s is 0.015 and gives 0, while 0.5 s
    // is 0.025 and gives 1.
    return share < 0.02 ? 0 : 1;
}
