// The Start buttons of the four work pages and the batch list. The runs and the batch loop live in
// processing/; these handlers read the controls, bracket the work in a job and report failures.
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QSet>
#include <functional>
#include <memory>
#include <optional>

#include "BatchJob.h"
#include "Desktop.h"
#include "DiskSpace.h"
#include "EngineCommand.h"
#include "FilePaths.h"
#include "Folders.h"
#include "MessageBox.h"
#include "ModelRuns.h"
#include "OffThread.h"
#include "ProgressRing.h"
#include "SpaceMessage.h"
#include "TForm1.h"
#include "Translation.h"

namespace {

// The key code of Delete, as the batch list's key handler receives it.
constexpr int kDeleteKey = 46;

// The windows whose job is still on the stack. Stop ends a job at once, so Start is enabled again
// while the stopped job winds down inside the engine run; a Start taken then would begin a job
// inside the old one, clear StopRequested and let the stopped engine run on.
QSet<const TForm1*>& WindowsInJob()
{
    static QSet<const TForm1*> windows;
    return windows;
}

// BeginJob now; EndJob when End is called or, at the latest, when the handler is left, an error
// included, so the Start buttons never stay disabled.
class Job {
public:
    // picture: a single-picture job, whose result goes into the viewer.
    Job(TForm1& form, bool picture) : form_(form)
    {
        WindowsInJob().insert(&form_);
        form_.PictureJobRunning = picture;
        form_.BeginJob();
    }
    ~Job()
    {
        End();
        WindowsInJob().remove(&form_);
        form_.PictureJobRunning = false;
        form_.JobLeft();
    }
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    void End()
    {
        if (!ended_)
            form_.EndJob();
        ended_ = true;
    }

    static bool Running(const TForm1& form) { return WindowsInJob().contains(&form); }

private:
    TForm1& form_;
    bool ended_ = false;
};

class WindowEngine : public processing::EngineRunner {
public:
    explicit WindowEngine(TForm1& form) : form_(form) {}
    bool RunEngine(const QString& input, const QString& output, const QString& model, int reduce) override
    {
        // A run that fails must never be reported with what an earlier run printed.
        form_.LastEngineOutput.clear();
        return form_.RunEngine(input, output, model, reduce);
    }

private:
    TForm1& form_;
};

// The batch list and the position ring, shared by both batch pages.
class WindowBatch : public processing::BatchWindow {
public:
    explicit WindowBatch(TForm1& form) : form_(form), ui_(form.Controls()) {}
    int EntryCount() const override { return ui_.ListBox1->count(); }
    QString Entry(int index) const override { return ui_.ListBox1->item(index)->text(); }
    void SetPositionMaximum(int maximum) override { ui_.Bar2->setMaxValue(maximum); }
    void SetPosition(int index) override { ui_.Bar2->setValue(index); }
    bool StopRequested() const override { return form_.StopRequested; }
    void StopRun() override { form_.StopRequested = true; }

private:
    TForm1& form_;
    Ui::TForm1& ui_;
};

// A run that gave no image although nobody pressed Stop: the user is told which picture and why,
// once the job has ended. A stopped run stays silent.
void ReportNoImage(TForm1& form, processing::RunStatus status, const QString& picture, bool batch)
{
    QString text;
    switch (status) {
    case processing::RunStatus::EngineFailed: {
        if (form.StopRequested)
            return;
        text = app::TranslateText("The engine could not process this picture:") + "\n" +
               QDir::toNativeSeparators(picture);
        const QString details = engine::EngineFailureDetails(form.LastEngineOutput, form.LastEngineEnd, app::TranslateText);
        if (!details.isEmpty())
            text += "\n\n" + details;
        break;
    }
    case processing::RunStatus::TooSmall:
        text = app::TranslateText("This picture is too small for the chosen method:") + "\n" +
               QDir::toNativeSeparators(picture);
        break;
    case processing::RunStatus::Done:
    case processing::RunStatus::NoMethod:
        return;
    }
    if (batch)
        text += "\n\n" + app::TranslateText("The batch ended at this picture; the pictures after it were not processed.");
    platform::ShowWarning(&form, app::TranslateText("Processing failed"), text);
}

// Both single-picture pages: the result goes into the viewer, the job ends, and then the view is
// redrawn or the user told why there is no result. A result whose picture is no longer the one
// opened is dropped: it must never be shown, or saved, as another picture's.
void ShowSingleResult(TForm1& form, Job& job, processing::RunResult& run, QImage screenCopy, const QString& picture,
                      std::uint64_t pictureSerial)
{
    if (form.OpenedPictureSerial != pictureSerial) {
        // The ring, too, belongs to the picture opened now.
        form.Controls().Bar1->setValue(0);
        return;
    }
    if (run)
        form.ShowResult(std::move(run.image), std::move(screenCopy));
    job.End();
    if (run)
        form.RedrawComparison();
    else
        ReportNoImage(form, run.status, picture, false);
}

// What the worker hands back after the engine: the result and its screen copy.
struct LoadedResult {
    processing::RunResult run;
    QImage screenCopy;
};

// The engine writes its output to the temporary folder: one that has no room for it is told before
// anything starts (no job, no engine), rather than at the end of a long run.
bool ScratchRoomFor(TForm1& form, const processing::RunPlan& plan)
{
    if (plan.refusal != processing::RunStatus::Done)
        return true;
    const int scale = engine::ModelScale(plan.model).value_or(1);
    const std::uint64_t needed = processing::RunScratchBytesBound(plan, scale, form.SourceWidth, form.SourceHeight,
                                                                  form.SourceImage.hasTransparency());
    const QString folder = processing::ToText(platform::TempFolder());
    const std::optional<processing::SpaceShortage> shortage = processing::CheckFreeSpace(folder, needed);
    if (shortage)
        app::WarnSpaceShortage(&form, *shortage);
    return !shortage;
}

// Both single-picture pages. The engine runs under the window's own event handling; everything
// heavy around it (preparing the input, loading the engine's output, the soft blend, the screen
// copy) runs on a worker while the window goes on handling its events, so Stop is honoured at
// every moment and a stopped job never delivers its result.
void RunSinglePicture(TForm1& form, const processing::RunPlan& plan, bool blend)
{
    if (!ScratchRoomFor(form, plan))
        return;
    Job job(form, true);
    const std::uint64_t serial = form.OpenedPictureSerial;
    form.ActiveProgressBar = form.Controls().Bar1;
    // The run and the blend take the picture opened now; a result that outlives it is dropped.
    const QString picture = form.SourcePath;
    const std::function<bool()> stopped = [&form] { return form.StopRequested; };
    const auto stoppedOff = [&form] {
        // Stopped is not done, whatever the engine reached.
        form.Controls().Bar1->setValue(0);
    };

    std::optional<processing::StartedRun> started =
        app::RunOffWindowThread([plan, picture] { return processing::PrepareRun(plan, picture); }, stopped);
    if (!started)
        return stoppedOff();
    if (started->status == processing::RunStatus::Done) {
        WindowEngine engine(form);
        processing::RunPreparedEngine(engine, plan, *started);
    }
    if (started->status != processing::RunStatus::Done) {
        processing::RunResult none{started->status, {}};
        started.reset();
        ShowSingleResult(form, job, none, {}, picture, serial);
        return;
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
    if (!loaded || form.StopRequested)
        return stoppedOff();
    ShowSingleResult(form, job, loaded->run, std::move(loaded->screenCopy), picture, serial);
}

// Both batch pages: the list, the position ring and the engine ring are shared; only the settings
// read from the page differ.
void StartBatch(TForm1& form, const processing::BatchSettings& settings)
{
    if (Job::Running(form))
        return;
    Job job(form, false);
    form.ActiveProgressBar = form.Controls().Bar3;
    WindowEngine engine(form);
    WindowBatch list(form);
    const processing::BatchReport report = processing::RunBatch(engine, list, settings);
    job.End();
    ReportNoImage(form, report.status, report.entry, true);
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
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            form_.ListBox1KeyDown(key == Qt::Key_Delete ? kDeleteKey : key);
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
    ui.ListBox1->installEventFilter(new ListKeyWatcher(*this));
}

// A Start on a single-picture page with no picture opened starts nothing.
static bool PictureOpened(TForm1& form)
{
    if (form.ImageLoaded)
        return true;
    platform::ShowWarning(&form, app::TranslateText("No picture"), app::TranslateText("Open a picture first"));
    return false;
}

bool TForm1::JobRunning() const
{
    return Job::Running(*this);
}

// A Save as writing the result holds it: a picture job would replace it under the writer.
static bool ResultFree(const TForm1& form)
{
    return !form.SavingResult;
}

void TForm1::Button4Click()
{
    if (Job::Running(*this) || !ResultFree(*this) || !PictureOpened(*this))
        return;
    const int zoom = processing::ZoomOf(ui.ZoomCombo->currentText());
    RunSinglePicture(*this, processing::UpscaleMethodPlan(processing::MethodOf(ui.MetCombo->currentText()), zoom),
                     ui.CheckBox1->isChecked());
}

void TForm1::Button7Click()
{
    if (Job::Running(*this) || !ResultFree(*this) || !PictureOpened(*this))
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
    StartBatch(*this, settings);
}

void TForm1::Button13Click()
{
    processing::BatchSettings settings;
    settings.kind = processing::BatchKind::Denoise;
    settings.method = processing::MethodOf(ui.MetCombo4->currentText());
    settings.soft = ui.CheckBox4->isChecked();
    settings.folder = ui.Edit5->text();
    StartBatch(*this, settings);
}

void TForm1::ListBox1KeyDown(int Key)
{
    if (Key != kDeleteKey)
        return;
    const QList<QListWidgetItem*> selected = ui.ListBox1->selectedItems();
    if (!selected.isEmpty())
        delete ui.ListBox1->takeItem(ui.ListBox1->row(selected.first()));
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
