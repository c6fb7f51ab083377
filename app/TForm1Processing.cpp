// The Start buttons of the four work pages and the batch list. The runs and the batch loop live in
// processing/; these handlers read the controls, bracket the work in a job and report failures.
// A little over 600 lines: the picture pages and the batch pages share the job bracket and the
// engine adapter at the top.
#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QComboBox>
#include <QDir>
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
#include "processing/ModelRuns.h"
#include "viewer/ImageOpening.h"
#include "EngineList.h"
#include "OffThread.h"
#include "SpaceMessage.h"
#include "TForm1.h"
#include "Translation.h"

namespace {

// The job on the stack from now until the handler is left, an error included; EndJob when End is
// called or at the latest then, so the Start buttons never stay disabled.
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

class WindowEngine : public processing::EngineRunner {
public:
    explicit WindowEngine(TForm1& form) : form_(form) {}
    bool RunEngine(const QString& input, const QString& output, const QString& model, int reduce) override
    {
        // A run that fails must never be reported with what an earlier run printed.
        form_.LastEngineOutput.clear();
        listFailure_.reset();
        return form_.RunEngine(input, output, model, reduce);
    }
    void RunEngineList(const QString& model, int reduce, const processing::EngineListEvents& events) override
    {
        app::EngineListSetup setup;
        setup.tile = form_.Controls().UpDown1->position();
        setup.card = form_.ChosenCardIndex();
        setup.handleEvents = [] { QCoreApplication::processEvents(); };
        setup.stopRequested = [this] { return form_.StopRequested(); };
        setup.progress = [this](double percent) { form_.SetProgress(percent); };
        setup.translate = [](const QString& text) { return app::TranslateText(text); };
        listFailure_.emplace();
        app::RunEngineList(model, reduce, events, setup, *listFailure_);
    }
    QString FailureReason() const override
    {
        const QString details = listFailure_ ? *listFailure_
                                             : engine::EngineFailureDetails(form_.LastEngineOutput, form_.LastEngineEnd,
                                                                            app::TranslateText);
        const QString failed = app::TranslateText("The engine could not process this picture.");
        return details.isEmpty() ? failed : failed + " " + details;
    }

private:
    TForm1& form_;
    // Why the last picture of a list failed, while lists are run.
    std::optional<QString> listFailure_;
};

// A batch page's list and position ring. Each entry shows its state as an icon, with its reason
// (or, once done, its output file) in the tooltip.
class WindowBatch : public processing::BatchWindow {
public:
    WindowBatch(TForm1& form, QListWidget* list, platform::ProgressRing* position)
        : form_(form), list_(list), position_(position)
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
    void SetEntryState(int index, processing::EntryState state, const QString& reason) override
    {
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
    mutable QHash<int, const QListWidgetItem*> reached_;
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
// once the job has ended. A stopped run stays silent. A picture whose run failed on the graphics
// card may be run again on the processor from the message (`offerProcessor`): true when the user
// asks for it.
bool ReportNoImage(TForm1& form, processing::RunStatus status, const QString& picture, bool batch,
                   bool offerProcessor = false)
{
    QString text;
    bool onCard = false;
    switch (status) {
    case processing::RunStatus::EngineFailed: {
        if (form.StopRequested())
            return false;
        text = app::TranslateText("The engine could not process this picture:") + "\n" +
               QDir::toNativeSeparators(picture);
        const QString details = engine::EngineFailureDetails(form.LastEngineOutput, form.LastEngineEnd, app::TranslateText);
        if (!details.isEmpty())
            text += "\n\n" + details;
        onCard = engine::FailedOnGraphicsDevice(form.LastEngineOutput);
        if (onCard)
            text += "\n\n" + GraphicsCardAdvice();
        break;
    }
    case processing::RunStatus::TooSmall:
        text = app::TranslateText("This picture is too small for the chosen method:") + "\n" +
               QDir::toNativeSeparators(picture);
        break;
    case processing::RunStatus::Done:
    case processing::RunStatus::NoMethod:
        return false;
    }
    if (batch)
        text += "\n\n" + app::TranslateText("The batch ended at this picture; the pictures after it were not processed.");
    if (onCard && offerProcessor)
        return platform::AskChoice(&form, app::TranslateText("Processing failed"), text,
                                   {app::TranslateText("Run on the processor"), app::TranslateText("Close")}) == 0;
    platform::ShowWarning(&form, app::TranslateText("Processing failed"), text);
    return false;
}

// Both single-picture pages: the result goes into the viewer, the job ends, and then the view is
// redrawn or the user told why there is no result. A result whose picture is no longer the one
// opened is dropped: it must never be shown, or saved, as another picture's.
// True when the run failed on the graphics card and the user asks to run it on the processor.
bool ShowSingleResult(TForm1& form, Job& job, processing::RunResult& run, QImage screenCopy, const QString& picture,
                      std::uint64_t pictureSerial, bool offerProcessor)
{
    if (form.OpenedPictureSerial != pictureSerial) {
        // The ring, too, belongs to the picture opened now.
        form.Controls().Bar1->setValue(0);
        return false;
    }
    if (run)
        form.ShowResult(std::move(run.image), std::move(screenCopy));
    job.End();
    if (run)
        form.RedrawComparison();
    else
        return ReportNoImage(form, run.status, picture, false, offerProcessor);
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
    const std::uint64_t needed = processing::RunScratchBytesBound(plan, scale, form.SourceWidth, form.SourceHeight,
                                                                  form.SourceImage.hasTransparency());
    const QString folder = processing::ToText(platform::ScratchFolder());
    const std::optional<processing::SpaceShortage> shortage = processing::CheckFreeSpace(folder, needed);
    if (shortage)
        app::WarnSpaceShortage(&form, *shortage);
    return !shortage;
}

// Both single-picture pages. The engine runs under the window's own event handling; everything
// heavy around it (preparing the input, loading the engine's output, the soft blend, the screen
// copy) runs on a worker while the window goes on handling its events, so Stop is honoured at
// every moment and a stopped job never delivers its result. True when the run failed on the
// graphics card and the user asked to run it again on the processor.
bool RunSinglePictureOnce(TForm1& form, const processing::RunPlan& plan, bool blend)
{
    if (!ScratchRoomFor(form, plan))
        return false;
    // Offered only where the run was on a card: a failure on the processor has nowhere else to go.
    const bool offerProcessor = form.EngineDevice() != QLatin1String("0");
    Job job(form, JobState::Kind::Picture);
    const std::uint64_t serial = form.OpenedPictureSerial;
    form.ActiveProgressBar = form.Controls().Bar1;
    // The run and the blend take the picture opened now; a result that outlives it is dropped.
    const QString picture = form.SourcePath;
    const std::function<bool()> stopped = [&form] { return form.StopRequested(); };
    const auto stoppedOff = [&form] {
        // Stopped is not done, whatever the engine reached.
        form.Controls().Bar1->setValue(0);
    };

    std::optional<processing::StartedRun> started =
        app::RunOffWindowThread([plan, picture] { return processing::PrepareRun(plan, picture); }, stopped);
    if (!started) {
        stoppedOff();
        return false;
    }
    if (started->status == processing::RunStatus::Done) {
        WindowEngine engine(form);
        processing::RunPreparedEngine(engine, plan, *started);
    }
    if (started->status != processing::RunStatus::Done) {
        processing::RunResult none{started->status, {}};
        started.reset();
        return ShowSingleResult(form, job, none, {}, picture, serial, offerProcessor);
    }

    const QSize view = form.Controls().Image1->size();
    auto run = std::make_shared<processing::StartedRun>(std::move(*started));
    started.reset();
    std::optional<LoadedResult> loaded = app::RunOffWindowThread(
        [run, blend, picture, view] {
            LoadedResult loaded{processing::FinishRun(std::move(*run)), {}};
            if (loaded.run && blend)
                processing::SoftBlendWithFile(loaded.run.image, picture);
            if (loaded.run)
                loaded.screenCopy = TForm1::ResultScreenCopy(loaded.run.image, view);
            return loaded;
        },
        stopped);
    if (!loaded || form.StopRequested()) {
        stoppedOff();
        return false;
    }
    return ShowSingleResult(form, job, loaded->run, std::move(loaded->screenCopy), picture, serial, offerProcessor);
}

void RunSinglePicture(TForm1& form, const processing::RunPlan& plan, bool blend)
{
    if (RunSinglePictureOnce(form, plan, blend)) {
        // The same job once more on the processor, the engine's device 0; the settings keep the card.
        form.EngineDeviceOverride = QStringLiteral("0");
        try {
            RunSinglePictureOnce(form, plan, blend);
        } catch (...) {
            form.EngineDeviceOverride.clear();
            throw;
        }
        form.EngineDeviceOverride.clear();
    }
}

// Both batch pages, each with its own list and rings; the output format is shared. Outputs that
// exist already are the subject of one question before the batch; at its end a summary lists what
// failed.
void StartBatch(TForm1& form, QPushButton* start, processing::BatchSettings settings, QListWidget* list,
                platform::ProgressRing* position, platform::ProgressRing* engineRing)
{
    if (!form.MayStartJob(start))
        return;
    settings.translate = [](const QString& text) { return app::TranslateText(text); };
    ReadOutputFormat(form, settings);
    QStringList entries;
    for (int i = 0; i < list->count(); ++i)
        entries << list->item(i)->text();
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
    for (int i = 0; i < list->count(); ++i)
        ShowEntryState(list->item(i), processing::EntryState::Waiting, {});

    Job job(form, JobState::Kind::Batch);
    form.ActiveProgressBar = engineRing;
    WindowEngine engine(form);
    WindowBatch batch(form, list, position);
    const processing::BatchReport report = processing::RunBatch(engine, batch, settings);
    job.End();
    if (entries.isEmpty() || form.ClosingAfterJob())
        return;
    QString text = processing::BatchSummary(report, settings.translate);
    if (report.stopped)
        text += "\n" + app::TranslateText("Stopped.");
    if (!report.failures.isEmpty()) {
        text += "\n\n" + app::TranslateText("Failed:");
        for (const processing::BatchFailure& failure : report.failures)
            text += "\n" + QDir::toNativeSeparators(failure.entry) + "\n    " + app::TranslateError(failure.reason);
    }
    platform::ShowInformation(&form, app::TranslateText("Batch finished"), text);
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
}

QListWidget* TForm1::ShownBatchList()
{
    return ui.PageControl1->currentWidget() == ui.TabSheet3 ? ui.ListBox2 : ui.ListBox1;
}

void TForm1::AddPicturesToBatch(const QStringList& paths)
{
    QStringList present;
    const QListWidget* list = ShownBatchList();
    for (int i = 0; i < list->count(); ++i)
        present << list->item(i)->text();
    const processing::CollectedPictures collected = processing::CollectPictures(paths, present);
    for (const QString& picture : collected.pictures)
        AddToBatchList(picture);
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

// The add dialogs open where the program was started from, not in its own folder.
static QString AddDialogStartFolder()
{
    return qEnvironmentVariable("VANTREL_START_DIR", QDir::homePath());
}

void TForm1::AddFilesButtonClick()
{
    // The pictures Vantrel reads, as the Open dialog offers them; any other file would only be
    // left out again after it was chosen.
    const QStringList files = QFileDialog::getOpenFileNames(this, app::TranslateText("Add files…"),
                                                            AddDialogStartFolder(),
                                                            app::TranslatedFileFilters(viewer::OpenDialogFilters()).join(QStringLiteral(";;")));
    if (!files.isEmpty())
        AddPicturesToBatch(files);
}

void TForm1::AddFolderButtonClick()
{
    const QString folder =
        QFileDialog::getExistingDirectory(this, app::TranslateText("Add folder…"), AddDialogStartFolder());
    if (!folder.isEmpty())
        AddPicturesToBatch({folder});
}

// A Start on a single-picture page with no picture opened starts nothing.
static bool PictureOpened(TForm1& form)
{
    if (form.ImageLoaded)
        return true;
    platform::ShowWarning(&form, app::TranslateText("No picture"), app::TranslateText("Open a picture first"));
    return false;
}

// A Save as writing the result holds it: a picture job would replace it under the writer. A
// picture being opened is not yet the one a job would run on.
static bool ResultFree(const TForm1& form)
{
    return !form.SavingResult && !form.OpeningPicture;
}

void TForm1::Button4Click()
{
    if (!MayStartJob(ui.Button4) || !ResultFree(*this) || !PictureOpened(*this))
        return;
    const int zoom = processing::ZoomOf(ui.ZoomCombo->currentText());
    RunSinglePicture(*this, processing::UpscaleMethodPlan(processing::MethodOf(ui.MetCombo->currentText()), zoom),
                     ui.CheckBox1->isChecked());
}

void TForm1::Button7Click()
{
    if (!MayStartJob(ui.Button7) || !ResultFree(*this) || !PictureOpened(*this))
        return;
    RunSinglePicture(*this,
                     processing::DenoiseMethodPlan(processing::MethodOf(ui.MetCombo3->currentText()),
                                                   ui.CheckBox3->isChecked()),
                     false);
}

void TForm1::Button8Click()
{
    processing::BatchSettings settings;
    settings.kind = processing::BatchKind::Upscale;
    settings.method = processing::MethodOf(ui.MetCombo1->currentText());
    settings.soft = ui.CheckBox2->isChecked();
    settings.zoom = processing::ZoomOf(ui.ZoomCombo1->currentText());
    settings.folder = ui.Edit4->text();
    StartBatch(*this, ui.Button8, settings, ui.ListBox1, ui.Bar2, ui.Bar3);
}

void TForm1::Button13Click()
{
    processing::BatchSettings settings;
    settings.kind = processing::BatchKind::Denoise;
    settings.method = processing::MethodOf(ui.MetCombo4->currentText());
    settings.soft = ui.CheckBox4->isChecked();
    settings.folder = ui.Edit5->text();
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
    const QList<QListWidgetItem*> selected = List->selectedItems();
    if (!selected.isEmpty())
        delete List->takeItem(List->row(selected.first()));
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
