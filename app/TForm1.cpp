#include "TForm1.h"
#include "platform/qt/WorkThread.h"

#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QMenuBar>
#include <QShowEvent>
#include <utility>

#include "platform/Folders.h"
#include "platform/qt/Caption.h"
#include "platform/qt/Desktop.h"
#include "platform/qt/MessageBox.h"
#include "processing/ScratchFiles.h"
#include "Addresses.h"
#include "TAboutForm.h"
#include "TLangForm.h"
#include "MethodChoices.h"
#include "Translation.h"

namespace {
// The size the pages are first shown at, when their layouts need no more.
constexpr int kDesignPageWidth = 770;
constexpr int kDesignPageHeight = 503;
} // namespace

TForm1::TForm1(QWidget* parent) : QMainWindow(parent)
{
    ui.setupUi(this);

    // The method and zoom lists come from the table of methods, whatever the form lists.
    app::FillMethodChoices(ui.MetCombo, processing::MethodKind::Upscale, processing::Method::UpscalePhoto);
    app::FillZoomChoices(ui.ZoomCombo, 4);
    app::FillMethodChoices(ui.MetCombo3, processing::MethodKind::Denoise, processing::Method::DenoiseJpeg);
    app::FillMethodChoices(ui.MetCombo1, processing::MethodKind::Upscale, processing::Method::UpscalePhoto);
    app::FillZoomChoices(ui.ZoomCombo1, 2);
    app::FillMethodChoices(ui.MetCombo4, processing::MethodKind::Denoise, processing::Method::DenoisePhoto);

    // The "Generate image" page exists but is never offered. A hidden tab is still reached by
    // Ctrl+Tab and the arrow keys; a disabled one is passed over.
    ui.PageControl1->setTabVisible(ui.PageControl1->indexOf(ui.TabSheet5), false);
    ui.PageControl1->setTabEnabled(ui.PageControl1->indexOf(ui.TabSheet5), false);

    // Separators carry names too, so that every component can be found by its name.
    const QList<QAction*> fileActions = ui.MenuItem1->actions();
    for (QAction* action : fileActions)
        if (action->isSeparator())
            action->setObjectName("Separator2");
    const QList<QAction*> helpActions = ui.MenuItem3->actions();
    for (QAction* action : helpActions)
        if (action->isSeparator())
            action->setObjectName("Separator3");

    QFont viewerFont = ui.Panel1->font();
    viewerFont.setPixelSize(21);
    ui.Panel1->setFont(viewerFont);

    QFont panelFont = ui.DisabledPanel->font();
    panelFont.setPixelSize(16);
    for (QLabel* label : {ui.Label5, ui.Label6, ui.Label7, ui.Label8})
        label->setFont(panelFont);
    ui.Label6->setText(QStringLiteral("AMD: ") + app::AmdDriversAddress);
    ui.Label7->setText(QStringLiteral("Intel: ") + app::IntelDriversAddress);
    ui.Label8->setText(QStringLiteral("NVIDIA: ") + app::NvidiaDriversAddress);
    for (QLabel* label : {ui.Label6, ui.Label7, ui.Label8})
        label->installEventFilter(this);
    ui.SuggestionLabel->installEventFilter(this);

    ui.UpDown1->setAssociate(ui.Edit3);
    // The arrows stand beside the edit box, no taller than it.
    ui.UpDown1->setMaximumHeight(ui.Edit3->sizeHint().height());
    ui.UpDown1->setPosition(128);
    // Until discovery has listed the devices, the Settings page shows the card group as designed.
    ShowDeviceGroups();

    ui.MenuItem4->setShortcut(QKeySequence::Open);
    ui.MenuItem7->setShortcut(QKeySequence::Save);
    ui.MenuItem15->setShortcut(QKeySequence::Copy);
    ui.MenuItem6->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    platform::AssignMnemonics(ui.MainMenu1);

    ConnectHandlers();
    FormCreate();
}

TForm1::~TForm1()
{
    // A job still running goes while the controls it shows on are still there.
    for (QObject* job : findChildren<QObject*>(QString::fromLatin1(kJobObjectName), Qt::FindDirectChildrenOnly))
        delete job;
    // A result being written is read from here until it is written.
    if (SavingResult)
        platform::WaitForWorkThreads();
    FormDestroy();
}

void TForm1::ConnectHandlers()
{
    connect(ui.StopButton, &QPushButton::clicked, this, &TForm1::StopButtonClick);
    connect(ui.PageControl1, &QTabWidget::currentChanged, this, [this](int index) {
        QWidget* page = ui.PageControl1->widget(index);
        if (page == ui.TabSheet1)
            TabSheet1Show();
        else if (page == ui.TabSheet2)
            TabSheet2Show();
        else if (page == ui.TabSheet8)
            TabSheet8Show();
        else if (page == ui.TabSheet3)
            TabSheet3Show();
    });

    connect(ui.MenuItem6, &QAction::triggered, this, &TForm1::MenuItem6Click);
    connect(ui.MenuItem12, &QAction::triggered, this, &TForm1::MenuItem12Click);
    connect(ui.MenuItem9, &QAction::triggered, this, &TForm1::MenuItem9Click);
    connect(ui.MenuItem11, &QAction::triggered, this, &TForm1::MenuItem11Click);
    // Without a web site of ours there is nothing for Website to open.
    ui.MenuItem11->setVisible(*app::WebSiteAddress != '\0');
    connect(ui.MenuItem5, &QAction::triggered, this, &TForm1::MenuItem5Click);

    ConnectEngineHandlers();
    ConnectViewerHandlers();
    ConnectPreviewHandlers();
    ConnectProcessingHandlers();
    ConnectStartUpHandlers();
}

void TForm1::ConnectBatchFormat()
{
    // Quality means something for JPEG and lossy WebP only; lossless for WebP only.
    const auto enable = [this] {
        const int format = ui.FormatCombo->currentIndex();
        ui.LosslessCheck->setEnabled(format == 2);
        ui.QualitySpin->setEnabled(format == 1 || (format == 2 && !ui.LosslessCheck->isChecked()));
    };
    connect(ui.FormatCombo, &QComboBox::currentIndexChanged, this, enable);
    connect(ui.LosslessCheck, &QCheckBox::toggled, this, enable);
    enable();
}

void TForm1::FormCreate()
{
    ImageLoaded = false;
    LastDividerMoveTick = 0;
    SourceImage = imaging::ImageBuffer();
    ResultImage = imaging::ImageBuffer();
    SourcePreview = QImage();
    ResultPreview = QImage();
    ViewBitmap = QImage();
    StartUp();
}

void TForm1::FormDestroy()
{
    SaveSettings();
    SaveWindowState();
    if (!PastedPicture.isEmpty())
        processing::ScratchFiles::Delete(PastedPicture);
}

void TForm1::EnterJob(JobState::Kind Kind)
{
    job_.Begin(Kind);
    BeginJob();
}

void TForm1::LeaveJob()
{
    job_.End();
    // A close that waited for the job goes ahead now; else a Start pressed after Stop does.
    if (closeAfterJob_)
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
    else if (QPushButton* start = std::exchange(startAfterJob_, nullptr))
        QMetaObject::invokeMethod(start, &QPushButton::click, Qt::QueuedConnection);
}

bool TForm1::MayStartJob(QPushButton* start)
{
    if (!JobRunning())
        return true;
    // Stop gave the Start buttons back while the stopped batch still writes its outputs: a job
    // begun meanwhile would clear its Stop, so the Start is taken up once it has ended.
    if (StopRequested())
        startAfterJob_ = start;
    return false;
}

void TForm1::BeginJob()
{
    for (QPushButton* start : {ui.Button13, ui.Button8, ui.Button7, ui.Button4, ui.PreviewButton})
        start->setEnabled(false);
    job_.ClearStop();
    ui.StopButton->setEnabled(true);
}

void TForm1::EndJob()
{
    for (QPushButton* start : {ui.Button13, ui.Button8, ui.Button7, ui.Button4, ui.PreviewButton})
        start->setEnabled(true);
    ui.StopButton->setEnabled(false);
}

void TForm1::StopButtonClick()
{
    job_.Stop();
    EndJob();
    if (const std::function<void()> stop = std::exchange(jobStop_, nullptr))
        stop();
}

// Closing the window (its close box, Exit, Ctrl+Q) while a job runs would only hide it: the job
// runs in the window's handler, which goes on with the engine and the rest of a batch unseen.
// So the user is asked first, the job is stopped, and the window closes once the job has ended.
void TForm1::closeEvent(QCloseEvent* event)
{
    // The result being written is read from the window until it is written.
    if (SavingResult) {
        event->ignore();
        closeAfterSave_ = true;
        return;
    }
    // A close that waited for a job was asked about already.
    if (!closeAfterJob_ && !MayDropResult(QT_TR_NOOP("The result has not been saved. Quit anyway?"))) {
        event->ignore();
        return;
    }
    if (JobRunning()) {
        event->ignore();
        if (closeAfterJob_)
            return;
        if (!platform::AskYesNo(this, windowTitle(), app::TranslateText("A job is running. Stop it and quit?")))
            return;
        closeAfterJob_ = true;
        // The job went on while the question was up, and may have ended meanwhile.
        if (JobRunning())
            StopButtonClick();
        else
            QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
        return;
    }
    // The secondary windows would keep the program running without its main window.
    if (AboutForm)
        AboutForm->close();
    if (LangForm)
        LangForm->close();
    QMainWindow::closeEvent(event);
}

void TForm1::MoveSharedControls(QBoxLayout* slot, std::initializer_list<QWidget*> controls)
{
    for (QWidget* control : controls) {
        if (slot->indexOf(control) >= 0)
            continue;
        // The layout takes the control out of the other page's layout and gives it the new page as
        // parent; it shows again unless it was hidden on purpose.
        const bool hidden = control->isHidden() && control->testAttribute(Qt::WA_WState_ExplicitShowHide);
        slot->addWidget(control);
        control->setVisible(!hidden);
    }
}

// Each page holds its shared controls in slots of the same names and places: ViewSlot, ZoomSlot,
// RingSlot and StartStop on the picture pages, FormatSlot, BarSlot and StartStop on the batch pages.
void TForm1::TabSheet1Show()
{
    MoveSharedControls(ui.ViewSlot1, {ui.Panel1});
    MoveSharedControls(ui.ZoomSlot1, {PreviewLabel, ZoomLabel});
    MoveSharedControls(ui.RingSlot1, {ui.Bar1, ui.TimeLeftLabel});
    MoveSharedControls(ui.StartStop1, {ui.StopButton});
    MoveSharedControls(ui.PreviewSlot1, {ui.PreviewButton});
}

void TForm1::TabSheet2Show()
{
    MoveSharedControls(ui.ViewSlot2, {ui.Panel1});
    MoveSharedControls(ui.ZoomSlot2, {PreviewLabel, ZoomLabel});
    MoveSharedControls(ui.RingSlot2, {ui.Bar1, ui.TimeLeftLabel});
    MoveSharedControls(ui.StartStop2, {ui.StopButton});
    MoveSharedControls(ui.PreviewSlot2, {ui.PreviewButton});
}

void TForm1::TabSheet8Show()
{
    MoveSharedControls(ui.StartStop8, {ui.StopButton});
    MoveSharedControls(ui.FormatSlot8, {ui.BatchFormatBar});
    MoveSharedControls(ui.BarSlot8, {ui.BatchBar});
}

void TForm1::TabSheet3Show()
{
    MoveSharedControls(ui.StartStop3, {ui.StopButton});
    MoveSharedControls(ui.FormatSlot3, {ui.BatchFormatBar});
    MoveSharedControls(ui.BarSlot3, {ui.BatchBar});
}

void TForm1::MenuItem6Click()
{
    close();
}

void TForm1::MenuItem12Click()
{
    ui.PageControl1->setCurrentWidget(ui.TabSheet6);
}

void TForm1::MenuItem9Click()
{
    // The guide installed with the program, read in the browser; no network needed.
    platform::OpenLocalFile(QString::fromStdString((platform::ExeFolder() / "guide" / "index.html").string()));
}

void TForm1::MenuItem11Click()
{
    if (*app::WebSiteAddress == '\0')
        return;
    platform::OpenAddress(app::WebSiteAddress);
}

void TForm1::MenuItem5Click()
{
    platform::OpenFolder(QString::fromStdString((platform::ExeFolder() / "test-images").string()));
}

void TForm1::Label6Click()
{
    platform::OpenAddress(app::AmdDriversAddress);
}

void TForm1::Label7Click()
{
    platform::OpenAddress(app::IntelDriversAddress);
}

void TForm1::Label8Click()
{
    platform::OpenAddress(app::NvidiaDriversAddress);
}

void TForm1::Label6MouseEnter(QLabel* label)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor(255, 0, 0));
    label->setPalette(palette);
}

void TForm1::Label6MouseLeave(QLabel* label)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor(0, 0, 0));
    label->setPalette(palette);
}

bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ui.SuggestionLabel && event->type() == QEvent::Resize)
        ReserveSuggestionRoom();
    if (auto* label = qobject_cast<QLabel*>(watched);
        label && (label == ui.Label6 || label == ui.Label7 || label == ui.Label8)) {
        switch (event->type()) {
        case QEvent::Enter:
            Label6MouseEnter(label);
            break;
        case QEvent::Leave:
            Label6MouseLeave(label);
            break;
        case QEvent::MouseButtonRelease:
            if (label == ui.Label6)
                Label6Click();
            else if (label == ui.Label7)
                Label7Click();
            else
                Label8Click();
            break;
        default:
            break;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void TForm1::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent* event)
{
    QStringList files;
    const QList<QUrl> urls = event->mimeData()->urls();
    for (const QUrl& url : urls)
        if (url.isLocalFile())
            files << url.toLocalFile();
    if (files.isEmpty())
        return;
    event->acceptProposedAction();
    FormDropFiles(files);
}

void TForm1::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // With the driver panel in place of the pages there is no page to measure; the window keeps
    // its designed size then.
    if (firstShow_ && ui.PageControl1->isVisibleTo(this)) {
        firstShow_ = false;
        // The pages first come out at 770 x 503, or larger where the language in force needs it:
        // the layouts keep the window's minimum size (their minimumSizeHint), which grows and
        // shrinks with the texts of each language, and a resize never goes below it.
        QSize page = ui.PageControl1->currentWidget()->size();
        resize(size() + QSize(kDesignPageWidth, kDesignPageHeight) - page);
        RestoreWindowPlace();
    }
}
