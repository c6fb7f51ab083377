#include "EngineList.h"

#include <QFile>
#include <QRegularExpression>
#include <memory>
#include <optional>
#include <stdexcept>

#include "engine/run/EngineCommand.h"
#include "engine/run/EngineOutput.h"
#include "engine/run/EngineProcess.h"
#include "engine/run/EngineRunner.h"

namespace app {

namespace {

bool ListLineHolds(const QString& name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('\t')) && !name.contains(QLatin1Char('\n')) &&
           !name.contains(QLatin1Char('\r'));
}

bool Stopped(const EngineListSetup& setup)
{
    return setup.stopRequested && setup.stopRequested();
}

void Progress(const EngineListSetup& setup, double percent)
{
    if (setup.progress)
        setup.progress(percent);
}

// The engine's PNG taken to the item's output name; false, with the reason, when it cannot be.
bool TakeResult(const processing::EngineListItem& item, QString& failure)
{
    try {
        engine::TakeEngineResult(engine::EngineOutputName(item.output), item.output);
        return true;
    } catch (const std::runtime_error& error) {
        failure = QString::fromUtf8(error.what());
        return false;
    }
}

// One picture on its own, as a single run.
bool RunAlone(const processing::EngineListItem& item, const QString& model, int reduce, const EngineListSetup& setup,
              QString& failure)
{
    QString output;
    engine::EngineRunHooks hooks;
    hooks.handleEvents = setup.handleEvents;
    hooks.stopRequested = [&setup] { return Stopped(setup); };
    hooks.outputRead = [&](const QString& text) {
        output = text;
        const engine::ProgressReading reading = engine::ReadProgress(text);
        if (reading.percent)
            Progress(setup, *reading.percent);
        return !reading.failed;
    };
    engine::EngineEnd end;
    hooks.ended = [&end](const engine::EngineEnd& e) { end = e; };
    const QString enginePng = engine::EngineOutputName(item.output);
    const bool succeeded = engine::RunEngineProcess(
        engine::EngineProgramPath(),
        engine::ModelRunArguments(item.input, setup.tile, enginePng, setup.card, engine::EngineModelsPath(), model, reduce),
        hooks);
    failure = engine::EngineFailureDetails(output, end, setup.translate);
    return succeeded && TakeResult(item, failure);
}

// What the engine says about the picture in hand.
struct PictureWatch {
    bool inHand = false;  // its "picture N:" line has come
    bool ended = false;
    bool succeeded = false;
    QString lines;        // what it printed since the last picture ended
    QString failure;
};

std::unique_ptr<engine::EngineRunner> StartListEngine(const QString& model, int reduce, const EngineListSetup& setup,
                                                      PictureWatch& watch)
{
    static const QRegularExpression pictureLine(QStringLiteral("^picture \\d+( of \\d+)?:"));
    auto runner = std::make_unique<engine::EngineRunner>();
    runner->Start(engine::EngineProgramPath(), engine::ListRunArguments(QStringLiteral("-"), setup.tile, setup.card,
                                                                        engine::EngineModelsPath(), model, reduce));
    engine::EngineRunner* engine = runner.get();
    QObject::connect(engine, &engine::EngineRunner::lineRead, engine, [&watch, &setup](const QString& line) {
        if (watch.ended)
            return;
        if (pictureLine.match(line).hasMatch()) {
            watch.inHand = true;
            watch.lines.clear();
            return;
        }
        watch.lines += line + QLatin1Char('\n');
        if (!watch.inHand)
            return;
        if (line.startsWith(QLatin1String("done: "))) {
            watch.ended = watch.succeeded = true;
        } else if (engine::ReadProgress(line).failed) {
            watch.ended = true;
            watch.failure = engine::EngineFailureDetails(watch.lines, {}, setup.translate);
        }
    });
    QObject::connect(engine, &engine::EngineRunner::progressed, engine, [&watch, &setup](double percent) {
        if (watch.inHand && !watch.ended)
            Progress(setup, percent);
    });
    return runner;
}

} // namespace

void RunEngineList(const QString& model, int reduce, const processing::EngineListEvents& events,
                   const EngineListSetup& setup, QString& failure)
{
    PictureWatch watch;
    // The list's engine, started for the first picture that needs it and again after it ended.
    std::unique_ptr<engine::EngineRunner> runner;
    const auto waitFor = [&](const std::function<bool()>& done) {
        while (!done()) {
            if (setup.handleEvents)
                setup.handleEvents();
            if (Stopped(setup)) {
                runner->StopNow();
                return false;
            }
            runner->WaitForActivity(engine::kOutputWaitSliceMs);
        }
        return true;
    };
    while (const std::optional<processing::EngineListItem> item = events.next()) {
        Progress(setup, 0);
        if (!ListLineHolds(item->input) || !ListLineHolds(item->output)) {
            const bool succeeded = RunAlone(*item, model, reduce, setup, failure);
            Progress(setup, succeeded ? 100 : 0);
            events.ended(succeeded);
            continue;
        }
        if (!runner || runner->Finished()) {
            runner.reset();
            watch = {};
            runner = StartListEngine(model, reduce, setup, watch);
        }
        watch.inHand = watch.ended = watch.succeeded = false;
        watch.failure.clear();
        runner->Write(QFile::encodeName(item->input) + '\t' + QFile::encodeName(engine::EngineOutputName(item->output)) +
                      '\n');
        if (!waitFor([&] { return watch.ended || runner->Finished(); })) {
            failure.clear();
            Progress(setup, 0);
            events.ended(false);
            return;
        }
        bool succeeded = false;
        if (watch.ended) {
            failure = watch.failure;
            succeeded = watch.succeeded && TakeResult(*item, failure);
        } else {
            // The engine ended with the picture in hand, or before it came to it.
            failure = engine::EngineFailureDetails(watch.lines, runner->End(), setup.translate);
        }
        watch.lines.clear();
        Progress(setup, succeeded ? 100 : 0);
        events.ended(succeeded);
    }
    if (runner && !runner->Finished()) {
        // The end of the list: the engine ends by itself once its input has.
        runner->CloseInput();
        waitFor([&] { return runner->Finished(); });
    }
}

} // namespace app
