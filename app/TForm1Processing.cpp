// The Start buttons of the four work pages and the batch list. The runs and the batch live in
// processing/; these handlers read the controls, start a job object that moves through its phases
// on events, and report failures. The picture pages and the batch pages share the job bracket and
// the entry states at the top.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QEvent>
#include <QLabel>
#include <QPixmap>
#include <QSpinBox>
#include <QStyle>
#include <algorithm>
#include <QFileDialog>
#include <QFileInfo>
#include <QHash>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QStyledItemDelegate>
#include <functional>
#include <memory>
#include <optional>

#include "engine/run/EngineCommand.h"
#include "Addresses.h"
#include "engine/run/EngineOutput.h"
#include "platform/Folders.h"
#include "platform/qt/Desktop.h"
#include "platform/qt/MessageBox.h"
#include "platform/qt/ProgressRing.h"
#include "processing/BatchJob.h"
#include "processing/DiskSpace.h"
#include "processing/FilePaths.h"
#include "processing/MethodSuggestion.h"
#include "processing/ModelRuns.h"
#include "processing/RegionRuns.h"
#include "processing/ScratchFiles.h"
#include "viewer/ImageOpening.h"
#include "EngineList.h"
#include "engine/run/TimeLeft.h"
#include "platform/qt/WorkThread.h"
#include "MethodChoices.h"
#include "SpaceMessage.h"
#include "TForm1.h"
#include "ViewerLook.h"
#include "Translation.h"

namespace {

// A job's bracket, held by its object from its start until it has ended, an error included;
// EndJob when End is called or at the latest then, so the Start buttons never stay disabled.
class Job {
public:
    Job(TForm1& form, JobState::Kind kind) : form_(form) { form_.EnterJob(kind); }
    ~Job()
    {
        End();
        form_.LeaveJob();
    }
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    void End()
    {
        if (!ended_)
            form_.EndJob();
        ended_ = true;
    }

private:
    TForm1& form_;
    bool ended_ = false;
};

// The role under which a batch entry keeps its state (a processing::EntryState as int).
constexpr int kEntryStateRole = Qt::UserRole + 1;
// An entry's method chosen by hand (a processing::Method as int, or kPageMethod), what its
// picture looks like (an imaging::PictureKind as int), the folder it lies in under the folder that
// brought it into the list, and a mark that the look is still to come.
constexpr int kEntryMethodRole = Qt::UserRole + 2;
constexpr int kEntryLookRole = Qt::UserRole + 3;
constexpr int kEntryFolderRole = Qt::UserRole + 4;
constexpr int kEntrySuggestingRole = Qt::UserRole + 5;
constexpr int kPageMethod = -1;

// The entry's own method: the one chosen by hand, else the one its look suggests with the page's
// method as it is; none runs it with the page's method. So the suggestion for a drawing follows
// the noise page from JPEG artifacts back to the photograph and cartoon methods.
std::optional<processing::Method> OwnMethodOf(const QListWidgetItem* item, processing::MethodKind kind,
                                              processing::Method pageMethod)
{
    if (const QVariant chosen = item->data(kEntryMethodRole); chosen.isValid())
        return chosen.toInt() == kPageMethod ? std::nullopt : std::optional(processing::Method(chosen.toInt()));
    if (const QVariant look = item->data(kEntryLookRole); look.isValid())
        return processing::SuggestedMethod(kind, imaging::PictureKind(look.toInt()), pageMethod);
    return std::nullopt;
}

QString MethodListText(processing::Method method)
{
    return app::TranslateText(QString::fromUtf8(processing::RowOf(method).text));
}

// A batch list's line: the entry, and at its right, as a column, the method it runs. A method
// the entry follows from the page's list is drawn in italics.
class EntryMethodDelegate : public QStyledItemDelegate {
public:
    EntryMethodDelegate(QComboBox* pageMethods, processing::MethodKind kind, QObject* parent)
        : QStyledItemDelegate(parent), pageMethods_(pageMethods), kind_(kind)
    {
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyleOptionViewItem line(option);
        initStyleOption(&line, index);
        const QWidget* widget = line.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        const processing::Method page = app::ChosenMethod(pageMethods_);
        const auto* list = qobject_cast<const QListWidget*>(widget);
        const QListWidgetItem* item = list ? list->item(index.row()) : nullptr;
        const std::optional<processing::Method> own = item ? OwnMethodOf(item, kind_, page) : std::nullopt;
        const processing::Method method = own.value_or(page);
        QFont font = line.font;
        font.setItalic(!own);
        const int column = std::min(ColumnWidth(QFontMetrics(font)), line.rect.width() / 2);

        style->drawPrimitive(QStyle::PE_PanelItemViewItem, &line, painter, widget);
        QStyleOptionViewItem entry(line);
        entry.rect.setRight(line.rect.right() - column);
        // The focus frame goes round the whole line, method included.
        entry.state &= ~QStyle::State_HasFocus;
        style->drawControl(QStyle::CE_ItemViewItem, &entry, painter, widget);
        if (line.state & QStyle::State_HasFocus) {
            QStyleOptionFocusRect focus;
            focus.QStyleOption::operator=(line);
            focus.backgroundColor = line.palette.color(QPalette::Base);
            style->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, widget);
        }

        QRect methodRect = line.rect;
        methodRect.setLeft(line.rect.right() - column + kGap);
        const QPalette::ColorGroup group = line.state & QStyle::State_Enabled ? QPalette::Normal : QPalette::Disabled;
        painter->save();
        painter->setFont(font);
        painter->setPen(line.palette.color(group, line.state & QStyle::State_Selected ? QPalette::HighlightedText
                                                                                      : QPalette::Text));
        painter->drawText(methodRect, Qt::AlignLeft | Qt::AlignVCenter,
                          QFontMetrics(font).elidedText(MethodListText(method), Qt::ElideRight, methodRect.width()));
        painter->restore();
    }

private:
    static constexpr int kGap = 8;

    // As wide as the longest method of the page in the language in force, so that the methods
    // of all lines stand in one column.
    int ColumnWidth(const QFontMetrics& metrics) const
    {
        int widest = 0;
        for (const processing::Method method : processing::MethodsOf(kind_))
            widest = std::max(widest, metrics.horizontalAdvance(MethodListText(method)));
        return widest + 2 * kGap;
    }

    QComboBox* pageMethods_;
    processing::MethodKind kind_;
};

// Suggests a method for each entry added to a batch list, one picture after another on a work
// thread, from what the picture looks like. An entry whose method was chosen by hand meanwhile,
// or that left the list, keeps what it has; Drop forgets the suggestions still to come, so that a
// batch runs what its list shows when it starts.
class MethodSuggester : public QObject {
public:
    explicit MethodSuggester(QListWidget* list) : QObject(list), list_(list)
    {
        setObjectName(QStringLiteral("MethodSuggester"));
    }

    static MethodSuggester* Of(const QListWidget* list)
    {
        return dynamic_cast<MethodSuggester*>(
            list->findChild<QObject*>(QStringLiteral("MethodSuggester"), Qt::FindDirectChildrenOnly));
    }

    void Add(QListWidgetItem* item)
    {
        item->setData(kEntrySuggestingRole, true);
        pending_.append({item, item->text()});
        Next();
    }

    void Drop()
    {
        pending_.clear();
        for (int row = 0; row < list_->count(); ++row)
            list_->item(row)->setData(kEntrySuggestingRole, QVariant());
    }

    bool Busy() const { return running_ || !pending_.isEmpty(); }

private:
    struct Pending {
        const QListWidgetItem* item;  // only compared, until found in the list
        QString path;
    };

    void Next()
    {
        if (running_ || pending_.isEmpty())
            return;
        const Pending next = pending_.takeFirst();
        running_ = true;
        platform::RunOnWorkThread(
            this, [path = next.path] { return processing::GuessFileKind(path); },
            [this, next](platform::WorkOutcome<std::optional<imaging::PictureKind>> outcome) {
                running_ = false;
                std::optional<imaging::PictureKind> kind;
                try {
                    kind = outcome.Take();
                } catch (const std::exception&) {
                    // A picture that cannot be read keeps the page's method, and fails in the batch.
                }
                Apply(next, kind);
                Next();
            });
    }

    void Apply(const Pending& done, std::optional<imaging::PictureKind> kind)
    {
        for (int row = 0; row < list_->count(); ++row) {
            QListWidgetItem* item = list_->item(row);
            if (item != done.item || item->text() != done.path || !item->data(kEntrySuggestingRole).toBool())
                continue;
            item->setData(kEntrySuggestingRole, QVariant());
            if (!kind)
                return;
            item->setData(kEntryLookRole, int(*kind));
            return;
        }
    }

    QListWidget* list_;
    QList<Pending> pending_;
    bool running_ = false;
};

QString EntryStateText(processing::EntryState state)
{
    switch (state) {
    case processing::EntryState::Waiting: return app::TranslateText("waiting");
    case processing::EntryState::Working: return app::TranslateText("working");
    case processing::EntryState::Done: return app::TranslateText("done");
    case processing::EntryState::Failed: return app::TranslateText("failed");
    case processing::EntryState::Skipped: return app::TranslateText("skipped");
    case processing::EntryState::Writing: return app::TranslateText("writing");
    case processing::EntryState::Stopped: return app::TranslateText("stopped");
    }
    return {};
}

void ShowEntryState(QListWidgetItem* item, processing::EntryState state, const QString& reason)
{
    QStyle* style = QApplication::style();
    QIcon icon;
    switch (state) {
    case processing::EntryState::Waiting: {
        // An empty icon of the same size, so that rows keep one height whatever their state.
        QPixmap blank(item->listWidget() ? item->listWidget()->iconSize() : QSize(16, 16));
        blank.fill(Qt::transparent);
        icon = QIcon(blank);
        break;
    }
    case processing::EntryState::Working: icon = style->standardIcon(QStyle::SP_MediaPlay); break;
    case processing::EntryState::Done: icon = style->standardIcon(QStyle::SP_DialogApplyButton); break;
    case processing::EntryState::Failed: icon = style->standardIcon(QStyle::SP_MessageBoxCritical); break;
    case processing::EntryState::Skipped: icon = style->standardIcon(QStyle::SP_MediaSkipForward); break;
    case processing::EntryState::Writing: icon = style->standardIcon(QStyle::SP_DialogSaveButton); break;
    case processing::EntryState::Stopped: icon = style->standardIcon(QStyle::SP_MediaStop); break;
    }
    item->setIcon(icon);
    item->setData(kEntryStateRole, int(state));
    const QString word = EntryStateText(state);
    // A done entry names the file it wrote.
    const QString detail = state == processing::EntryState::Done ? QDir::toNativeSeparators(reason)
                                                                 : app::TranslateError(reason);
    item->setToolTip(detail.isEmpty() ? word : word + ": " + detail);
}

// The output format row shared by both batch pages.
void ReadOutputFormat(TForm1& form, processing::BatchSettings& settings)
{
    const Ui::TForm1& ui = form.Controls();
    static const processing::OutputFormat formats[] = {processing::OutputFormat::Png, processing::OutputFormat::Jpeg,
                                                        processing::OutputFormat::WebP};
    settings.format = formats[std::clamp(ui.FormatCombo->currentIndex(), 0, 2)];
    settings.quality = ui.QualitySpin->value();
    settings.lossless = ui.LosslessCheck->isChecked();
}

// A batch page's list and position ring. Each entry shows its state as an icon, with its reason
// (or, once done, its output file) in the tooltip.
class WindowBatch : public processing::BatchWindow {
public:
    WindowBatch(TForm1& form, QListWidget* list, platform::ProgressRing* position, const processing::BatchSettings& settings)
        : form_(form), list_(list), position_(position), kind_(settings.kind), pageMethod_(settings.method)
    {
    }
    int EntryCount() const override { return list_->count(); }
    QString Entry(int index) const override
    {
        QListWidgetItem* item = list_->item(index);
        reached_[index] = item;
        return item->text();
    }
    void SetPositionMaximum(int maximum) override { position_->setMaxValue(maximum); }
    void SetPosition(int index) override { position_->setValue(index); }
    bool StopRequested() const override { return form_.StopRequested(); }
    std::optional<processing::Method> EntryMethod(int index) const override
    {
        return OwnMethodOf(list_->item(index), kind_, pageMethod_);
    }
    QString EntryFolder(int index) const override { return list_->item(index)->data(kEntryFolderRole).toString(); }
    // The first output written, whose folder the end of the batch offers to open.
    const QString& FirstOutput() const { return firstOutput_; }
    void SetEntryState(int index, processing::EntryState state, const QString& reason) override
    {
        if (state == processing::EntryState::Done && firstOutput_.isEmpty())
            firstOutput_ = reason;
        // Entries deleted while the engine ran move the others up: the state goes to the entry
        // the batch read at that index, wherever it is now, and nowhere once it is gone. Items
        // are only compared, never used, until found in the list.
        const QListWidgetItem* reached = reached_.value(index);
        for (int row = 0; row < list_->count(); ++row)
            if (list_->item(row) == reached) {
                ShowEntryState(list_->item(row), state, reason);
                return;
            }
    }

private:
    TForm1& form_;
    QListWidget* list_;
    platform::ProgressRing* position_;
    const processing::MethodKind kind_;
    const processing::Method pageMethod_;  // as the batch started
    mutable QHash<int, const QListWidgetItem*> reached_;
    QString firstOutput_;
};

// The advice of the driver page, for a run that failed on the graphics card.
QString GraphicsCardAdvice()
{
    QString text = app::TranslateText("The graphics card failed. A smaller tile size in Settings needs less of its memory, and a newer graphics driver may help:");
    const std::pair<const char*, const char*> pages[] = {
        {"AMD: ", app::AmdDriversAddress}, {"Intel: ", app::IntelDriversAddress}, {"NVIDIA: ", app::NvidiaDriversAddress}};
    for (const auto& [maker, address] : pages)
        if (*address)
            text += "\n" + QLatin1String(maker) + QLatin1String(address);
    return text;
}

// A run that gave no image although nobody pressed Stop: the user is told which picture and why,
// once the job has ended. A stopped run stays silent. `details` is what the engine said of it. A
// picture whose run failed on the graphics card may be run again on the processor from the
// message (`offerProcessor`): true when the user asks for it.
bool ReportNoImage(TForm1& form, processing::RunStatus status, const QString& picture, const QString& details,
                   bool onCard, bool offerProcessor)
{
    QString text;
    switch (status) {
    case processing::RunStatus::EngineFailed: {
        if (form.StopRequested())
            return false;
        text = app::TranslateText("The engine could not process this picture:") + "\n" +
               QDir::toNativeSeparators(picture);
        if (!details.isEmpty())
            text += "\n\n" + details;
        if (onCard)
            text += "\n\n" + GraphicsCardAdvice();
        break;
    }
    case processing::RunStatus::TooSmall:
        onCard = false;
        text = app::TranslateText("This picture is too small for the chosen method:") + "\n" +
               QDir::toNativeSeparators(picture);
        break;
    case processing::RunStatus::Done:
    case processing::RunStatus::NoMethod:
        return false;
    }
    if (onCard && offerProcessor)
        return platform::AskChoice(&form, app::TranslateText("Processing failed"), text,
                                   {app::TranslateText("Run on the processor"), app::TranslateText("Close")}) == 0;
    platform::ShowWarning(&form, app::TranslateText("Processing failed"), text);
    return false;
}

// What the worker hands back after the engine: the result and its screen copy.
struct LoadedResult {
    processing::RunResult run;
    QImage screenCopy;
};

// The engine writes its output to the scratch folder: one that has no room for it is told before
// anything starts (no job, no engine), rather than at the end of a long run.
bool ScratchRoomFor(TForm1& form, const processing::RunPlan& plan)
{
    if (plan.refusal != processing::RunStatus::Done)
        return true;
    const int scale = engine::ModelScale(plan.model).value_or(1);
    const std::uint64_t needed = processing::RunScratchBytesBound(plan, scale, form.OpenedSize().width(), form.OpenedSize().height(),
                                                                  form.OpenedPicture().hasTransparency());
    const QString folder = processing::ToText(platform::ScratchFolder());
    const std::optional<processing::SpaceShortage> shortage = processing::CheckFreeSpace(folder, needed);
    if (shortage)
        app::WarnSpaceShortage(&form, *shortage);
    return !shortage;
}

// A single-picture page's job, in three phases that follow one another on events: the input is
// prepared on a work thread, the engine runs (its output and end come as signals), and its output
// is loaded, blended and given its screen copy on a work thread. The window handles its events
// throughout, so Stop ends the job at once in any phase; what a stopped phase still delivers is
// dropped. The result goes into the viewer only beside the picture it was made of.
// A preview's run: on the region's crop, its result going to the view as the preview of its method.
struct PreviewRequest {
    processing::RegionRun region;
    processing::Method method{};
    int zoom = 0;
    bool soft = false;
};

class PictureJob : public QObject {
public:
    PictureJob(TForm1& form, processing::RunPlan plan, bool blend, QString device,
               std::optional<PreviewRequest> preview = std::nullopt)
        : QObject(&form), form_(form), plan_(std::move(plan)), blend_(blend), device_(std::move(device)),
          preview_(std::move(preview))
    {
        setObjectName(QString::fromLatin1(kJobObjectName));
    }

    void Start()
    {
        // Offered only where the run was on a card: a failure on the processor has nowhere else to go.
        offerProcessor_ = device_ != QLatin1String("0");
        job_.emplace(form_, JobState::Kind::Picture);
        form_.SetJobStop([this] { Stop(); });
        serial_ = form_.OpenedSerial();
        form_.SetActiveRing(form_.Controls().Bar1);
        // The run and the blend take the picture opened now; a result that outlives it is dropped.
        picture_ = form_.OpenedPath();
        input_ = picture_;
        if (preview_) {
            // The crop takes the picture's place; it goes when the job and its work threads have.
            crop_ = std::make_shared<processing::ScratchFiles>();
            input_ = crop_->Add(processing::ScratchName() + QStringLiteral(".png"));
        }
        platform::RunOnWorkThread(
            this,
            [plan = plan_, picture = picture_, input = input_, crop = crop_,
             area = preview_ ? preview_->region.crop : QRect()] {
                if (crop)
                    processing::WriteRegionInput(picture, area, input);
                return processing::PrepareRun(plan, input);
            },
            [this](platform::WorkOutcome<processing::StartedRun> outcome) { Prepared(std::move(outcome)); });
    }

private:
    void Prepared(platform::WorkOutcome<processing::StartedRun> outcome)
    {
        if (ended_)
            return;
        try {
            run_ = std::make_shared<processing::StartedRun>(outcome.Take());
        } catch (...) {
            Fail();
            throw;
        }
        if (run_->status != processing::RunStatus::Done) {
            Show(processing::RunResult{run_->status, {}}, {});
            return;
        }
        app::EngineListSetup setup = form_.WindowEngineSetup();
        setup.card = device_;
        setup.alone = true;
        // The time left is told from the pace of the percentages since the engine started.
        sinceStart_.start();
        setup.progress = [this](double percent) {
            form_.SetProgress(percent);
            if (percent > 0 && percent < 100) {
                timeLeft_.Reading(percent, sinceStart_.elapsed());
                form_.ShowTimeLeft(timeLeft_.SecondsLeft());
            }
        };
        engine_ = std::make_unique<app::EngineLists>([setup] { return setup; });
        processing::EngineListEvents events;
        events.next = [this, given = false]() mutable -> std::optional<processing::EngineListItem> {
            if (std::exchange(given, true))
                return std::nullopt;
            return processing::EngineListItem{run_->input, run_->output};
        };
        events.ended = [this](bool succeeded) { engineSucceeded_ = succeeded; };
        events.listEnded = [this](std::exception_ptr error) {
            // Told from inside the engine's run: the job goes on from the event loop.
            QMetaObject::invokeMethod(this, [this, error] { EngineEnded(error); }, Qt::QueuedConnection);
        };
        form_.ShowTimeLeft(std::nullopt);
        engine_->StartEngineList(plan_.model, plan_.postShrink, std::move(events));
    }

    void EngineEnded(std::exception_ptr error)
    {
        if (ended_)
            return;
        form_.ShowTimeLeft(std::nullopt);
        if (error) {
            form_.SetProgress(0);
            Fail();
            std::rethrow_exception(error);
        }
        if (!engineSucceeded_) {
            const QString output = engine_->PictureOutput();
            onCard_ = engine::FailedOnGraphicsDevice(output);
            details_ = engine_->FailureDetails();
            Show(processing::RunResult{processing::RunStatus::EngineFailed, {}}, {});
            return;
        }
        if (run_->inputPrepared)
            processing::ScratchFiles::Delete(run_->input);
        const QSize view = form_.Controls().Image1->size();
        platform::RunOnWorkThread(
            this,
            [run = run_, blend = blend_, input = input_, crop = crop_, view,
             region = preview_ ? std::optional<QRect>(preview_->region.inCrop) : std::nullopt] {
                LoadedResult loaded{processing::FinishRun(std::move(*run)), {}};
                if (loaded.run && blend)
                    processing::SoftBlendWithFile(loaded.run.image, input);
                if (loaded.run && region)
                    loaded.run.image = processing::CopyArea(loaded.run.image, *region);
                else if (loaded.run)
                    loaded.screenCopy = TForm1::ResultScreenCopy(loaded.run.image, view);
                return loaded;
            },
            [this](platform::WorkOutcome<LoadedResult> outcome) {
                if (ended_)
                    return;
                try {
                    LoadedResult loaded = outcome.Take();
                    Show(std::move(loaded.run), std::move(loaded.screenCopy));
                } catch (...) {
                    Fail();
                    throw;
                }
            });
    }

    // The result goes into the viewer, the job ends, and then the view is redrawn or the user
    // told why there is no result. A result whose picture is no longer the one opened is dropped:
    // it must never be shown, or saved, as another picture's.
    void Show(processing::RunResult run, QImage screenCopy)
    {
        if (form_.OpenedSerial() != serial_) {
            // The ring, too, belongs to the picture opened now.
            Fail();
            return;
        }
        if (run && preview_) {
            End();
            form_.ShowPreview(preview_->method, preview_->zoom, preview_->soft, preview_->region.region,
                              preview_->region.inWhole, std::move(run.image));
            return;
        }
        if (run)
            form_.ShowResult(std::move(run.image), std::move(screenCopy));
        End();
        if (run) {
            form_.RedrawComparison();
            return;
        }
        if (ReportNoImage(form_, run.status, picture_, details_, onCard_, offerProcessor_)) {
            // The same job once more on the processor, the engine's device 0; the settings keep the card.
            auto* again = new PictureJob(form_, plan_, blend_, QStringLiteral("0"), preview_);
            again->Start();
        }
    }

    void Stop()
    {
        if (ended_)
            return;
        if (engine_)
            engine_->StopEngineList();
        Fail();
    }

    // Stopped, failed or dropped is not done, whatever the engine reached.
    void Fail()
    {
        form_.Controls().Bar1->setValue(0);
        End();
    }

    void End()
    {
        if (std::exchange(ended_, true))
            return;
        form_.SetJobStop(nullptr);
        job_.reset();
        // The scratch files go now, unless a work thread still has them.
        engine_.reset();
        run_.reset();
        deleteLater();
    }

    TForm1& form_;
    const processing::RunPlan plan_;
    const bool blend_;
    const QString device_;
    const std::optional<PreviewRequest> preview_;
    // What the engine's run is given: the picture, or a preview's crop of it.
    QString input_;
    std::shared_ptr<processing::ScratchFiles> crop_;
    bool offerProcessor_ = false;
    std::optional<Job> job_;
    std::uint64_t serial_ = 0;
    QString picture_;
    std::shared_ptr<processing::StartedRun> run_;
    std::unique_ptr<app::EngineLists> engine_;
    bool engineSucceeded_ = false;
    QString details_;
    bool onCard_ = false;
    QElapsedTimer sinceStart_;
    engine::TimeLeft timeLeft_;
    bool ended_ = false;
};

void RunSinglePicture(TForm1& form, const processing::RunPlan& plan, bool blend)
{
    if (!ScratchRoomFor(form, plan))
        return;
    auto* job = new PictureJob(form, plan, blend, form.ChosenCardIndex());
    job->Start();
}

// A batch page's job: the batch moves on the engine's and the writers' events, and at its end a
// summary lists what failed.
class BatchPageJob : public QObject {
public:
    BatchPageJob(TForm1& form, processing::BatchSettings settings, QListWidget* list,
                 platform::ProgressRing* position, platform::ProgressRing* engineRing)
        : QObject(&form), form_(form), settings_(std::move(settings)), engineRing_(engineRing), position_(position),
          engine_([this] {
              app::EngineListSetup setup = form_.WindowEngineSetup();
              setup.progress = [this](double percent) {
                  form_.SetProgress(percent);
                  Progressed(percent);
              };
              return setup;
          }),
          batch_(form, list, position, settings_),
          run_(engine_, batch_, settings_, [this](const processing::BatchReport& report) { Ended(report); })
    {
        setObjectName(QString::fromLatin1(kJobObjectName));
        empty_ = list->count() == 0;
    }

    void Start()
    {
        job_.emplace(form_, JobState::Kind::Batch);
        form_.SetJobStop([this] { run_.Stop(); });
        form_.SetActiveRing(engineRing_);
        sinceStart_.start();
        run_.Start();
    }

private:
    // The batch's share done: the entries finished and the one in hand.
    void Progressed(double enginePercent)
    {
        const int count = position_->maxValue();
        if (count <= 0)
            return;
        const double percent = 100.0 * (position_->value() + std::clamp(enginePercent, 0.0, 100.0) / 100) / count;
        timeLeft_.Reading(percent, sinceStart_.elapsed());
        form_.ShowBatchProgress(int(percent), timeLeft_.SecondsLeft());
    }

    void Ended(const processing::BatchReport& report)
    {
        form_.ShowBatchProgress(std::nullopt, std::nullopt);
        form_.SetJobStop(nullptr);
        job_.reset();
        deleteLater();
        if (empty_ || form_.ClosingAfterJob())
            return;
        QString text = processing::BatchSummary(report, settings_.translate);
        if (report.stopped)
            text += "\n" + app::TranslateText("Stopped.");
        if (!report.failures.isEmpty()) {
            text += "\n\n" + app::TranslateText("Failed:");
            for (const processing::BatchFailure& failure : report.failures)
                text += "\n" + QDir::toNativeSeparators(failure.entry) + "\n    " + app::TranslateError(failure.reason);
        }
        // Outputs beside their pictures are shown in the folder of the first one written.
        const QString folder = !settings_.folder.isEmpty() ? QFileInfo(settings_.folder).absoluteFilePath()
                               : !batch_.FirstOutput().isEmpty() ? QFileInfo(batch_.FirstOutput()).absolutePath()
                                                                 : QString();
        if (report.written == 0 || folder.isEmpty()) {
            platform::ShowInformation(&form_, app::TranslateText("Batch finished"), text);
            return;
        }
        if (platform::ShowInformation(&form_, app::TranslateText("Batch finished"), text,
                                      {app::TranslateText("Open output folder")}) == 0)
            platform::OpenFolder(folder);
    }

    TForm1& form_;
    const processing::BatchSettings settings_;
    platform::ProgressRing* engineRing_;
    platform::ProgressRing* position_;
    QElapsedTimer sinceStart_;
    engine::TimeLeft timeLeft_;
    bool empty_ = false;
    std::optional<Job> job_;
    app::EngineLists engine_;
    WindowBatch batch_;
    processing::BatchRun run_;
};

// Both batch pages, each with its own list and rings; the output format is shared. Outputs that
// exist already are the subject of one question before the batch.
void StartBatch(TForm1& form, QPushButton* start, processing::BatchSettings settings, QListWidget* list,
                platform::ProgressRing* position, platform::ProgressRing* engineRing)
{
    if (!form.MayStartJob(start))
        return;
    if (const std::optional<processing::NameTemplateProblem> problem = processing::CheckNameTemplate(settings.nameTemplate)) {
        const QString text = app::TranslateText(QString::fromUtf8(problem->text));
        platform::ShowWarning(&form, app::TranslateText("Output names"),
                              problem->detail.isEmpty() ? text : text.arg(problem->detail));
        return;
    }
    settings.translate = [](const QString& text) { return app::TranslateText(text); };
    ReadOutputFormat(form, settings);
    QList<processing::BatchEntry> entries;
    for (int i = 0; i < list->count(); ++i)
        entries << processing::BatchEntry{list->item(i)->text(), OwnMethodOf(list->item(i), settings.kind, settings.method),
                                          list->item(i)->data(kEntryFolderRole).toString()};
    const QStringList existing = processing::EntriesWithOutputs(entries, settings);
    if (!existing.isEmpty()) {
        const int choice = platform::AskChoice(
            &form, app::TranslateText("Outputs exist already"),
            app::TranslateText("%1 of the outputs exist already.").arg(existing.size()),
            {app::TranslateText("Replace all"), app::TranslateText("Skip existing"), app::TranslateText("Cancel")},
            1);
        if (choice == 2)
            return;
        settings.existing = choice == 1 ? processing::ExistingOutputs::Skip : processing::ExistingOutputs::Replace;
    }
    // The batch runs what the list shows now: suggestions still to come are not waited for.
    if (MethodSuggester* suggester = MethodSuggester::Of(list))
        suggester->Drop();
    for (int i = 0; i < list->count(); ++i)
        ShowEntryState(list->item(i), processing::EntryState::Waiting, {});
    auto* job = new BatchPageJob(form, std::move(settings), list, position, engineRing);
    job->Start();
}

void ChooseFolder(TForm1& form, QLineEdit* field)
{
    auto* dialog = form.findChild<QFileDialog*>(QStringLiteral("SelectDirectoryDialog1"));
    if (!dialog || dialog->exec() != QDialog::Accepted)
        return;
    const QStringList chosen = dialog->selectedFiles();
    if (!chosen.isEmpty())
        field->setText(QDir::toNativeSeparators(chosen.first()));
}

void OpenOutputFolder(const QLineEdit* field)
{
    // An empty field writes the outputs to the current directory, so that is the folder shown.
    const QString folder = field->text().isEmpty() ? QStringLiteral(".") : field->text();
    platform::OpenFolder(QFileInfo(folder).absoluteFilePath());
}

// Hands the batch list's key presses to its handler without consuming them.
class ListKeyWatcher : public QObject {
public:
    explicit ListKeyWatcher(TForm1& form) : QObject(&form), form_(form) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress)
            if (auto* list = qobject_cast<QListWidget*>(watched)) {
                form_.BatchListKeyDown(list, static_cast<QKeyEvent*>(event)->key());
            }
        return QObject::eventFilter(watched, event);
    }

private:
    TForm1& form_;
};

} // namespace

void TForm1::ConnectProcessingHandlers()
{
    connect(ui.Button4, &QPushButton::clicked, this, &TForm1::Button4Click);
    connect(ui.Button7, &QPushButton::clicked, this, &TForm1::Button7Click);
    connect(ui.Button8, &QPushButton::clicked, this, &TForm1::Button8Click);
    connect(ui.Button13, &QPushButton::clicked, this, &TForm1::Button13Click);
    connect(ui.Button9, &QPushButton::clicked, this, &TForm1::Button9Click);
    connect(ui.Button11, &QPushButton::clicked, this, &TForm1::Button1Click);
    connect(ui.Button10, &QPushButton::clicked, this, &TForm1::Button10Click);
    connect(ui.Button12, &QPushButton::clicked, this, &TForm1::Button12Click);
    auto* keys = new ListKeyWatcher(*this);
    ui.ListBox1->installEventFilter(keys);
    ui.ListBox2->installEventFilter(keys);
    ConnectBatchFormat();
    connect(ui.AddFilesButton, &QPushButton::clicked, this, &TForm1::AddFilesButtonClick);
    connect(ui.AddFolderButton, &QPushButton::clicked, this, &TForm1::AddFolderButtonClick);
    connect(ui.ClearListButton, &QPushButton::clicked, this, &TForm1::ClearListButtonClick);
    // Each list's entries carry their own methods: shown in a column, suggested as they come in,
    // and chosen for the selected entries in the list's menu.
    const std::pair<QListWidget*, QComboBox*> pages[] = {{ui.ListBox1, ui.MetCombo1}, {ui.ListBox2, ui.MetCombo4}};
    for (const auto& [list, methods] : pages) {
        const processing::MethodKind kind = list == ui.ListBox1 ? processing::MethodKind::Upscale
                                                                : processing::MethodKind::Denoise;
        list->setItemDelegate(new EntryMethodDelegate(methods, kind, list));
        new MethodSuggester(list);
        connect(methods, &QComboBox::currentIndexChanged, list->viewport(), qOverload<>(&QWidget::update));
        auto* menu = new QMenu(QString::fromUtf8(QT_TR_NOOP("Method")), list);
        menu->setObjectName(list->objectName() + QStringLiteral("Method"));
        const auto choose = [list = list](std::optional<processing::Method> method) {
            for (QListWidgetItem* item : list->selectedItems()) {
                item->setData(kEntryMethodRole, method ? int(*method) : kPageMethod);
                // Chosen by hand: a suggestion still to come does not replace it.
                item->setData(kEntrySuggestingRole, QVariant());
            }
        };
        for (const processing::Method method : processing::MethodsOf(kind)) {
            QAction* item = menu->addAction(QString::fromUtf8(processing::RowOf(method).text));
            item->setObjectName(menu->objectName() + processing::MethodName(method));
            connect(item, &QAction::triggered, list, [choose, method] { choose(method); });
        }
        menu->addSeparator();
        QAction* ofPage = menu->addAction(QString::fromUtf8(QT_TR_NOOP("The page's method")));
        ofPage->setObjectName(menu->objectName() + QStringLiteral("OfPage"));
        connect(ofPage, &QAction::triggered, list, [choose] { choose(std::nullopt); });
        // A batch reads the methods as it goes: they stay as they are while one runs.
        connect(menu, &QMenu::aboutToShow, this, [this, menu] { menu->setEnabled(!JobRunning()); });
        list->addAction(menu->menuAction());
    }
    // Each list's menu: select all (Ctrl+A as well) and clear.
    for (QListWidget* list : {ui.ListBox1, ui.ListBox2}) {
        auto* selectAll = new QAction(QString::fromUtf8(QT_TR_NOOP("Select all")), list);
        selectAll->setObjectName(list->objectName() + QStringLiteral("SelectAll"));
        connect(selectAll, &QAction::triggered, list, &QListWidget::selectAll);
        auto* clear = new QAction(QString::fromUtf8(QT_TR_NOOP("Clear list")), list);
        clear->setObjectName(list->objectName() + QStringLiteral("Clear"));
        connect(clear, &QAction::triggered, list, &QListWidget::clear);
        list->addActions({selectAll, clear});
        list->setContextMenuPolicy(Qt::ActionsContextMenu);
    }
}

QListWidget* TForm1::ShownBatchList()
{
    return ui.PageControl1->currentWidget() == ui.TabSheet3 ? ui.ListBox2 : ui.ListBox1;
}

void TForm1::AddPicturesToBatch(const QStringList& paths)
{
    QStringList present;
    for (int i = 0; i < ShownBatchList()->count(); ++i)
        present << ShownBatchList()->item(i)->text();
    const processing::CollectedPictures collected = processing::CollectPictures(paths, present);
    QListWidget* list = ShownBatchList();
    MethodSuggester* suggester = MethodSuggester::Of(list);
    for (qsizetype i = 0; i < collected.pictures.size(); ++i) {
        AddToBatchList(collected.pictures[i]);
        QListWidgetItem* item = list->item(list->count() - 1);
        if (!collected.folders[i].isEmpty())
            item->setData(kEntryFolderRole, collected.folders[i]);
        if (suggester)
            suggester->Add(item);
    }
    QStringList leftOut;
    if (collected.unsupported > 0)
        leftOut << app::TranslateText("Files left out, of a type Vantrel does not read: %1").arg(collected.unsupported);
    if (collected.undecodable > 0)
        leftOut << app::TranslateText("Files left out, whose names are not valid in the system's encoding: %1")
                       .arg(collected.undecodable);
    if (!collected.missing.isEmpty())
        leftOut << app::TranslateText("Files left out, which do not exist: %1").arg(collected.missing.size());
    if (!leftOut.isEmpty())
        platform::ShowWarning(this, app::TranslateText("Unsupported"), leftOut.join(QLatin1Char('\n')));
}

// The add dialogs open where they were last used, or else where the program was started from,
// not in its own folder.
static QString AddDialogStartFolder(const QString& remembered)
{
    if (!remembered.isEmpty() && QFileInfo(remembered).isDir())
        return remembered;
    return qEnvironmentVariable("VANTREL_START_DIR", QDir::homePath());
}

void TForm1::AddFilesButtonClick()
{
    // The pictures Vantrel reads, as the Open dialog offers them; any other file would only be
    // left out again after it was chosen.
    const QStringList files = QFileDialog::getOpenFileNames(this, app::TranslateText("Add files…"),
                                                            AddDialogStartFolder(Look->addFilesFolder),
                                                            app::TranslatedFileFilters(viewer::OpenDialogFilters()).join(QStringLiteral(";;")));
    if (files.isEmpty())
        return;
    Look->addFilesFolder = QFileInfo(files.first()).absolutePath();
    AddPicturesToBatch(files);
}

void TForm1::AddFolderButtonClick()
{
    const QString folder = QFileDialog::getExistingDirectory(this, app::TranslateText("Add folder…"),
                                                             AddDialogStartFolder(Look->addFolderFolder));
    if (folder.isEmpty())
        return;
    // The next folder is most likely beside this one.
    Look->addFolderFolder = QFileInfo(folder).absolutePath();
    AddPicturesToBatch({folder});
}

// A Start on a single-picture page with no picture opened starts nothing.
static bool PictureToRun(TForm1& form)
{
    if (form.PictureOpened())
        return true;
    platform::ShowWarning(&form, app::TranslateText("No picture"), app::TranslateText("Open a picture first"));
    return false;
}

// A Save as writing the result holds it: a picture job would replace it under the writer. A
// picture being opened is not yet the one a job would run on.
static bool ResultFree(const TForm1& form)
{
    return !form.SavingPicture() && !form.OpeningAPicture();
}

void TForm1::Button4Click()
{
    if (!MayStartJob(ui.Button4) || !ResultFree(*this) || !PictureToRun(*this))
        return;
    RunSinglePicture(*this, processing::UpscaleMethodPlan(app::ChosenMethod(ui.MetCombo), app::ChosenZoom(ui.ZoomCombo)),
                     ui.CheckBox1->isChecked());
}

void TForm1::Button7Click()
{
    if (!MayStartJob(ui.Button7) || !ResultFree(*this) || !PictureToRun(*this))
        return;
    RunSinglePicture(*this,
                     processing::DenoiseMethodPlan(app::ChosenMethod(ui.MetCombo3), ui.CheckBox3->isChecked()),
                     false);
}

void TForm1::PreviewClick()
{
    const bool upscale = ui.PageControl1->currentWidget() == ui.TabSheet1;
    if (!upscale && ui.PageControl1->currentWidget() != ui.TabSheet2)
        return;
    if (!MayStartJob(ui.PreviewButton) || !ResultFree(*this) || !PictureToRun(*this))
        return;
    PreviewRequest request;
    request.method = app::ChosenMethod(upscale ? ui.MetCombo : ui.MetCombo3);
    request.zoom = upscale ? app::ChosenZoom(ui.ZoomCombo) : 0;
    request.soft = (upscale ? ui.CheckBox1 : ui.CheckBox3)->isChecked();
    const processing::RunPlan plan = upscale ? processing::UpscaleMethodPlan(request.method, request.zoom)
                                             : processing::DenoiseMethodPlan(request.method, request.soft);
    const std::optional<processing::RegionRun> region = processing::PlanRegionRun(
        plan, engine::ModelScale(plan.model).value_or(0), QSize(SourceWidth, SourceHeight), PreviewRegion());
    if (plan.refusal != processing::RunStatus::Done) {
        // A choice the runs do not offer: the same word as Start gives.
        RunSinglePicture(*this, plan, false);
        return;
    }
    if (!region)
        return;
    request.region = *region;
    auto* job = new PictureJob(*this, plan, upscale && request.soft, ChosenCardIndex(), request);
    job->Start();
}

void TForm1::Button8Click()
{
    processing::BatchSettings settings;
    settings.kind = processing::BatchKind::Upscale;
    settings.method = app::ChosenMethod(ui.MetCombo1);
    settings.soft = ui.CheckBox2->isChecked();
    settings.zoom = app::ChosenZoom(ui.ZoomCombo1);
    settings.folder = ui.Edit4->text();
    settings.nameTemplate = ui.NameEdit8->text();
    settings.keepFolders = ui.KeepFoldersCheck8->isChecked();
    StartBatch(*this, ui.Button8, settings, ui.ListBox1, ui.Bar2, ui.Bar3);
}

void TForm1::Button13Click()
{
    processing::BatchSettings settings;
    settings.kind = processing::BatchKind::Denoise;
    settings.method = app::ChosenMethod(ui.MetCombo4);
    settings.soft = ui.CheckBox4->isChecked();
    settings.folder = ui.Edit5->text();
    settings.nameTemplate = ui.NameEdit3->text();
    settings.keepFolders = ui.KeepFoldersCheck3->isChecked();
    StartBatch(*this, ui.Button13, settings, ui.ListBox2, ui.Bar4, ui.Bar5);
}

void TForm1::ListBox1KeyDown(int Key)
{
    BatchListKeyDown(ShownBatchList(), Key);
}

void TForm1::BatchListKeyDown(QListWidget* List, int Key)
{
    if (Key != Qt::Key_Delete)
        return;
    // Every entry selected goes; a batch running on the list goes on with the others.
    for (QListWidgetItem* item : List->selectedItems())
        delete List->takeItem(List->row(item));
}

std::optional<processing::Method> TForm1::BatchEntryMethod(const QListWidget* List, int Row) const
{
    const bool upscale = List == ui.ListBox1;
    return OwnMethodOf(List->item(Row), upscale ? processing::MethodKind::Upscale : processing::MethodKind::Denoise,
                       app::ChosenMethod(upscale ? ui.MetCombo1 : ui.MetCombo4));
}

bool TForm1::SuggestingMethods() const
{
    for (const QListWidget* list : {ui.ListBox1, ui.ListBox2})
        if (const MethodSuggester* suggester = MethodSuggester::Of(list); suggester && suggester->Busy())
            return true;
    return false;
}

void TForm1::ClearListButtonClick()
{
    ShownBatchList()->clear();
}

void TForm1::Button9Click()
{
    ChooseFolder(*this, ui.Edit4);
}

void TForm1::Button1Click()
{
    ChooseFolder(*this, ui.Edit5);
}

void TForm1::Button10Click()
{
    OpenOutputFolder(ui.Edit4);
}

void TForm1::Button12Click()
{
    OpenOutputFolder(ui.Edit5);
}
