/*
 * Feeds pictures one at a time to an engine process and turns what it prints into progress and
 * end-of-picture events. Next asks the caller for a picture and either writes it as a line to the
 * shared list engine or gives it a process of its own. The engine's signals then lead to
 * PictureEnded, which queues Next again. inHand_ ties this together: it is set while a picture is
 * under way and cleared before its end is told, so each picture ends once. EngineLists keeps the
 * latest run, whose reason and output stay readable after the list has ended.
 */
#include "EngineList.h"

#include <QCoreApplication>
#include <QFile>
#include <QMetaObject>
#include <QPointer>
#include <QRegularExpression>
#include <stdexcept>

#include "engine/run/EngineCommand.h"
#include "engine/run/EngineOutput.h"
#include "engine/run/EngineProcess.h"
#include "engine/run/EngineRunner.h"

namespace app {

namespace {

bool ListLineHolds(const QString& name)
{
    // A list line is input, tab, output, newline, so a name with one of these characters would
    // shift the fields or split the line.
    return !name.isEmpty() && !name.contains(QLatin1Char('\t')) && !name.contains(QLatin1Char('\n')) &&
           !name.contains(QLatin1Char('\r'));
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

// An engine let go of: told nothing more, and ended now if it still runs.
void LetGo(std::unique_ptr<engine::EngineRunner>& runner)
{
    if (!runner)
        return;
    // Disconnected first, so that ending the process cannot call back into the run as a finished
    // picture.
    runner->disconnect();
    runner.reset();
}

} // namespace

EngineListRun::EngineListRun(QString model, int reduce, processing::EngineListEvents events, EngineListSetup setup)
    : model_(std::move(model)), reduce_(reduce), events_(std::move(events)), setup_(std::move(setup))
{
    if (!setup_.translate)
        setup_.translate = [](const QString& text) { return text; };
}

EngineListRun::~EngineListRun()
{
    LetGo(list_);
    LetGo(alone_);
}

void EngineListRun::Progress(double percent)
{
    if (setup_.progress)
        setup_.progress(percent);
}

void EngineListRun::Start()
{
    Next();
}

void EngineListRun::Next()
{
    if (ended_)
        return;
    // The permission is used up as it is read: the first pass hands over a continuation and
    // returns, the continuation sets the flag and comes back through here, and the next picture
    // has to ask again.
    if (events_.beforeNext && !std::exchange(nextAllowed_, false)) {
        events_.beforeNext([run = QPointer<EngineListRun>(this)] {
            if (!run)
                return;
            run->nextAllowed_ = true;
            run->Next();
        });
        return;
    }
    const std::optional<processing::EngineListItem> item = events_.next();
    // The callback may have called Stop; without this second look an engine would be started for a
    // list already told as ended.
    if (ended_)
        return;
    if (!item) {
        if (list_ && !list_->Finished()) {
            // The end of the list: the engine ends by itself once its input has.
            closing_ = true;
            list_->CloseInput();
            return;
        }
        End(nullptr);
        return;
    }
    inHand_ = *item;
    lines_.clear();
    failure_.clear();
    Progress(0);
    try {
        if (setup_.alone || !ListLineHolds(item->input) || !ListLineHolds(item->output)) {
            RunAlone(*item);
            return;
        }
        if (!list_ || list_->Finished())
            StartListEngine();
    } catch (...) {
        // A start that throws is told through the list's end alone, with no ended event for this
        // picture.
        inHand_.reset();
        End(std::current_exception());
        return;
    }
    // Reset for each picture, so that a late line about the one before cannot end this one.
    pictureSeen_ = false;
    list_->Write(QFile::encodeName(item->input) + '\t' + QFile::encodeName(engine::EngineOutputName(item->output)) +
                 '\n');
}

void EngineListRun::RunAlone(const processing::EngineListItem& item)
{
    LetGo(alone_);
    alone_ = std::make_unique<engine::EngineRunner>();
    alone_->Start(engine::EngineProgramPath(),
                  engine::ModelRunArguments(item.input, setup_.tile, engine::EngineOutputName(item.output), setup_.card,
                                            engine::EngineModelsPath(), model_, reduce_));
    engine::EngineRunner* runner = alone_.get();
    connect(runner, &engine::EngineRunner::outputRead, this, [this, runner](const QString& output) {
        lines_ = output;
        const engine::ProgressReading reading = engine::ReadProgress(output);
        if (reading.failed)
            runner->Stop();
        else if (reading.percent)
            Progress(*reading.percent);
    });
    connect(runner, &engine::EngineRunner::finished, this, [this, runner](bool) {
        // A failure it reported stopped it: it failed all the same, and says why.
        const bool reported = engine::ReadProgress(lines_).failed;
        failure_ = engine::EngineFailureDetails(lines_, runner->End(), setup_.translate);
        // The order matters: the output is taken only after a run that succeeded, and a failure to
        // take it replaces the reason set above.
        PictureEnded(!reported && runner->Succeeded() && TakeResult(*inHand_, failure_));
    });
}

void EngineListRun::StartListEngine()
{
    // Matches "picture 3:" as well as "picture 3 of 10:".
    static const QRegularExpression pictureLine(QStringLiteral("^picture \\d+( of \\d+)?:"));
    LetGo(list_);
    list_ = std::make_unique<engine::EngineRunner>();
    closing_ = false;
    list_->Start(engine::EngineProgramPath(), engine::ListRunArguments(QStringLiteral("-"), setup_.tile, setup_.card,
                                                                       engine::EngineModelsPath(), model_, reduce_));
    engine::EngineRunner* runner = list_.get();
    connect(runner, &engine::EngineRunner::lineRead, this, [this](const QString& line) {
        if (!inHand_)
            return;
        if (pictureLine.match(line).hasMatch()) {
            pictureSeen_ = true;
            lines_.clear();
            return;
        }
        // Kept even before the picture's own line, so that an engine that dies while starting
        // still leaves its words for the failure.
        lines_ += line + QLatin1Char('\n');
        if (!pictureSeen_)
            return;
        if (line.startsWith(QLatin1String("done: "))) {
            PictureEnded(TakeResult(*inHand_, failure_));
        } else if (engine::ReadProgress(line).failed) {
            // The process is still running here, so there is no way of ending to pass, only its
            // lines.
            failure_ = engine::EngineFailureDetails(lines_, {}, setup_.translate);
            PictureEnded(false);
        }
    });
    connect(runner, &engine::EngineRunner::progressed, this, [this](double percent) {
        if (inHand_ && pictureSeen_)
            Progress(percent);
    });
    connect(runner, &engine::EngineRunner::finished, this, [this, runner](bool) {
        // With no picture in hand and the input still open, nothing is told: Next finds the engine
        // finished and starts another.
        if (inHand_) {
            // The engine ended with the picture in hand, or before it came to it.
            failure_ = engine::EngineFailureDetails(lines_, runner->End(), setup_.translate);
            PictureEnded(false);
        } else if (closing_) {
            End(nullptr);
        }
    });
}

void EngineListRun::PictureEnded(bool succeeded)
{
    if (!inHand_ || ended_)
        return;
    // Cleared before the event, so that a Stop called from it does not tell the same picture
    // twice.
    inHand_.reset();
    Progress(succeeded ? 100 : 0);
    events_.ended(succeeded);
    // The next picture is asked for from the event loop: the engine whose signal told this end
    // may be replaced for it.
    QMetaObject::invokeMethod(this, [this] { Next(); }, Qt::QueuedConnection);
}

void EngineListRun::Stop()
{
    if (ended_)
        return;
    LetGo(list_);
    LetGo(alone_);
    if (inHand_) {
        inHand_.reset();
        failure_.clear();
        Progress(0);
        events_.ended(false);
    }
    End(nullptr);
}

void EngineListRun::End(std::exception_ptr error)
{
    // Stop and the engine's own end can both arrive here; only the first is told.
    if (std::exchange(ended_, true))
        return;
    events_.listEnded(error);
}

EngineLists::~EngineLists()
{
    // The application is the run's parent and would delete it too, so this object must be
    // destroyed before the application.
    delete run_;
}

void EngineLists::StartEngineList(const QString& model, int reduce, processing::EngineListEvents events)
{
    // A list that ended may still be telling its end: it goes once that is done.
    if (run_)
        run_->deleteLater();
    run_ = new EngineListRun(model, reduce, std::move(events), setup_());
    // Whatever is left to delete later goes with the application at the latest.
    run_->setParent(QCoreApplication::instance());
    // Started only once run_ is set, since events told during the start may ask this object for
    // the reason or stop the list.
    run_->Start();
}

void EngineLists::StopEngineList()
{
    if (run_)
        run_->Stop();
}

QString EngineLists::FailureReason() const
{
    const EngineListSetup setup = setup_();
    const QString text = QString::fromUtf8(QT_TR_NOOP("The engine could not process this picture."));
    // A setup read here may lack a translator; the run fills in a default only in its own copy.
    const QString failed = setup.translate ? setup.translate(text) : text;
    const QString details = run_ ? run_->Failure() : QString();
    return details.isEmpty() ? failed : failed + " " + details;
}

QString EngineLists::FailureDetails() const
{
    return run_ ? run_->Failure() : QString();
}

QString EngineLists::PictureOutput() const
{
    return run_ ? run_->PictureOutput() : QString();
}

} // namespace app
