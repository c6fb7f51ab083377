#pragma once
// The main window: six pages of work and settings, the shared viewer and lists, the menus.
//
// Its handlers are spread over one source file per subsystem, so each stays small:
//   TForm1.cpp            window, pages, menus, job state
//   TForm1Engine.cpp      engine runs, card discovery, settings file
//   TForm1Viewer.cpp      opening, the comparison view, saving and copying
//   TForm1Zoom.cpp        zoom and pan in the comparison view
//   TForm1Session.cpp     paste, the remembered window place, page and folders
//   TForm1Processing.cpp  the Start buttons of the four work pages, the batch list
//   TForm1Preview.cpp     the preview of a region with each method
//   TForm1StartUp.cpp     start-up, languages, the Language and About windows
//
// The pages are laid out in TForm1.ui. The controls the pages share (the viewer, its ring, the
// Stop button, the batch list's bars) sit in one page's layout and are moved into the empty slot
// of the same place on the page shown.

#include <QMainWindow>
#include <QPointF>
#include <QPointer>
#include <functional>
#include <memory>

#include "engine/run/EngineOutput.h"
#include "EngineList.h"
#include "imaging/PictureKind.h"
#include "viewer/ImageOpening.h"
#include "JobState.h"
#include "processing/Methods.h"
#include "MainWindowState.h"
#include "ui_TForm1.h"

class QCheckBox;
class QLabel;
class QMouseEvent;
class TAboutForm;
class TLangForm;

class TForm1 : public QMainWindow, private MainWindowState {
    Q_OBJECT

public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    Ui::TForm1& Controls() { return ui; }

    // Shows `languages` from the menu, and translates the window to the language chosen there.
    void AttachLanguageWindow(TLangForm* languages);
    // The About window the menu shows, in the window's language.
    void AttachAboutWindow(TAboutForm* about) { AboutForm = about; }
    void SetLanguage(const QString& code);

    // --- What the window holds, for reading; the operations below change it ---
    const QString& Language() const { return LanguageCode; }
    bool PictureOpened() const { return ImageLoaded; }
    const QString& OpenedPath() const { return SourcePath; }
    QSize OpenedSize() const { return {SourceWidth, SourceHeight}; }
    const imaging::ImageBuffer& OpenedPicture() const { return SourceImage; }
    // The result shown, empty when there is none.
    const imaging::ImageBuffer& Result() const { return ResultImage; }
    // Counts the results shown since the window was made.
    std::uint64_t ResultsShown() const { return resultsShown_; }
    // Counts the pictures opened, so that a job's result is shown only beside its own picture.
    std::uint64_t OpenedSerial() const { return OpenedPictureSerial; }
    // The view as drawn, and the screen copies of the source and the result it is drawn from.
    const QImage& ViewPicture() const { return ViewBitmap; }
    const QImage& SourceOnScreen() const { return SourcePreview; }
    const QImage& ResultOnScreen() const { return ResultPreview; }
    // When the comparison's divider last moved, on the program's clock.
    std::uint32_t DividerMovedAt() const { return LastDividerMoveTick; }
    // Save as is writing the result off the window's thread.
    bool SavingPicture() const { return SavingResult; }
    // A picture is being read off the window's thread.
    bool OpeningAPicture() const { return OpeningPicture; }
    // The result shown has not been written by Save as.
    bool HasUnsavedResult() const { return ResultUnsaved; }
    bool UpscaleMethodChosenByHand() const { return UpscaleMethodPickedByHand; }
    // The engine's devices on the Settings page, in the engine's order.
    const QList<QCheckBox*>& DeviceChoices() const { return DeviceItems; }
    // The zoom shown in the status bar.
    QLabel* ZoomText() const { return ZoomLabel; }
    // The ring that shows the progress of the job about to run (a job sets its own).
    void SetActiveRing(platform::ProgressRing* ring) { ActiveProgressBar = ring; }

    // --- Window, pages, menus, job state (TForm1.cpp) ---
    // A job's bracket: EnterJob when a Start handler begins one, LeaveJob when the job's object
    // has ended it. BeginJob and EndJob turn the Start and Stop buttons over.
    void EnterJob(JobState::Kind Kind);
    void LeaveJob();
    void BeginJob();
    void EndJob();
    // True while a job runs, also after Stop until a stopped batch has written what it finished.
    bool JobRunning() const { return job_.Running(); }
    // Whether the Start button `start` may begin a job now. A Start pressed while a stopped job
    // is still winding down is kept, and pressed again once that job has ended (unless the
    // window is closing), so that a Start taken always starts a job.
    bool MayStartJob(QPushButton* start);
    // The job running is one of the single-picture pages', whose result goes into the viewer.
    bool PictureJobRunning() const { return job_.PictureRunning(); }
    bool StopRequested() const { return job_.StopRequested(); }
    // The user chose to quit while a job ran: the window closes once it has ended.
    bool ClosingAfterJob() const { return closeAfterJob_; }
    void StopButtonClick();
    // What Stop does to the running job, set by the job while it runs: it ends the job's engine
    // and its work at once.
    void SetJobStop(std::function<void()> Stop) { jobStop_ = std::move(Stop); }
    void TabSheet1Show();
    void TabSheet2Show();
    void TabSheet8Show();
    void TabSheet3Show();
    void MenuItem6Click();   // Exit
    void MenuItem12Click();  // General
    void MenuItem9Click();   // Help
    void MenuItem11Click();  // Website
    void MenuItem5Click();   // Test folder
    void Label6Click();
    void Label7Click();
    void Label8Click();
    void Label6MouseEnter(QLabel* label);
    void Label6MouseLeave(QLabel* label);

    // --- Engine runs, card discovery, settings (TForm1Engine.cpp) ---
    // How the window's jobs run the engine: the tile size and the device chosen in Settings,
    // progress on the active ring, messages in the window's language.
    app::EngineListSetup WindowEngineSetup();
    void SetProgress(double Value);
    // The label beside the picture pages' ring: the time a run has left, or empty (nothing).
    void ShowTimeLeft(std::optional<long long> Seconds);
    // While a batch runs, how far it has come and the time it has left lead the window's title,
    // so that the task bar shows them; no percentage gives the title back as it was.
    void ShowBatchProgress(std::optional<int> Percent, std::optional<long long> SecondsLeft);
    QString ChosenCardIndex() const;
    void DiscoverCards();
    void ShowUnsupportedCardPanel();
    // The processor's group shows when the engine lists the processor; the card advice (Label2)
    // only when it lists a graphics card.
    void ShowDeviceGroups();
    void LoadSettings();
    void SaveSettings();
    // Writes the settings file now, making its folder where needed; false when it could not.
    bool WriteSettings();
    void Button3Click();  // Settings page: Save
    void GpuCheckItemClick(int Index);

    // --- Viewer (TForm1Viewer.cpp) ---
    // Reads the picture on a work thread and shows it when it has come, unless the user keeps the
    // running job or an unsaved result; Opened, when given, is told then whether it was shown.
    void OpenImage(const QString& FileName, std::function<void(bool Shown)> Opened = {});
    void FormDropFiles(const QStringList& FileNames);
    void AddToBatchList(const QString& FileName);
    void UpdateSizeLabels();
    void ZoomComboChange();
    void MetCombo3Change();
    // Preselects the upscale method that fits an opened picture, unless the user has picked one
    // by hand since the program started (their choice wins), and says what the picture looks like.
    void SuggestUpscaleMethod(imaging::PictureKind kind);
    // The note's room is that of its longest text in the language shown, at its width, so that the
    // controls below it keep their place whichever note a picture brings.
    void ReserveSuggestionRoom();
    void RefreshSourcePreview();
    void RefreshResultPreview();
    // The screen copy of a result for a view of the given size, made with the previews' filter,
    // which becomes the result's. Reads no control, so a job makes it on its worker thread.
    static QImage ResultScreenCopy(imaging::ImageBuffer& Result, QSize View);
    // ScreenCopy: the result's ResultScreenCopy for the view's present size, or null to make it here.
    void ShowResult(imaging::ImageBuffer Result, QImage ScreenCopy = QImage());
    // True when nothing unsaved would be lost, or the user said to go on; `question` is the text
    // of the question, untranslated.
    bool MayDropResult(const char* question);
    void RedrawComparison();
    // The viewer's panel has a new size: the view is fitted into it again.
    void Panel1Resize();
    void Image2MouseDown(QMouseEvent* event);
    void Image2MouseMove(QMouseEvent* event);
    void Image2MouseUp(QMouseEvent* event);
    void MenuItem4Click();   // Open image
    void MenuItem7Click();   // Save as
    void MenuItem15Click();  // Copy to clipboard

    // --- Looking into the view (TForm1Zoom.cpp), paste and the remembered window (TForm1Session.cpp) ---
    // Zooms to `zoom` (screen pixels per picture pixel) keeping the picture point under `anchor`
    // (a position in Panel1) in its place; the fit's zoom returns to the fit.
    void ZoomViewTo(double zoom, QPointF anchor);
    void FitView();
    void PanView(QPoint by);
    bool ViewZoomed() const;
    double ViewZoom() const;
    // The picture point shown at a position in Panel1 (result pixels while a result is shown).
    QPointF ViewPicturePoint(QPointF panelPoint) const;
    void ViewWheel(int eighthsOfDegree, QPointF panelPoint);
    void ViewPanPress(Qt::MouseButton button, QPoint panelPoint);
    bool ViewPanMove(QPoint panelPoint);     // true when a pan took the move
    bool ViewPanRelease(Qt::MouseButton button);
    void ZoomInClick();
    void ZoomOutClick();
    void ActualPixelsClick();
    void FitClick();
    void PasteClick();
    void UpdatePasteItem();
    void UpdateZoomLabel();
    // Keeps the window's place and size, its page and the last folders in `file` between runs:
    // read now, applied when the window is first shown, written when it goes.
    void RememberWindowIn(const QString& file);
    void RestoreWindowPlace();
    void SaveWindowState();
    void RedrawZoomed();
    // The opened picture read at full size for the zoomed view, taken when it belongs to the
    // picture still open.
    void TakeWholeSource(imaging::ImageBuffer Picture, std::uint64_t PictureSerial);
    bool ViewHasWholeSource() const;
    QSize ViewPictureSize() const;  // the result's while one is shown, else the source's

    // --- Preview (TForm1Preview.cpp; the job in TForm1Processing.cpp) ---
    // Runs the method of the picture page shown on the region of the picture in view, through the
    // same engine run as Start on a crop with the context the run needs, so that its pixels are
    // those of the same region in a run on the whole picture; shown over the source at once.
    void PreviewClick();
    // The region a preview takes now, in the picture's pixels: the part in view, at most 512 x 512
    // around its centre, or around the pointer when the pointer is over the view.
    QRect PreviewRegion() const;
    // A preview has come: it is kept beside the other methods' previews of its region (those of
    // another region go) and shown.
    void ShowPreview(processing::Method Method, int Zoom, bool Soft, QRect Region, QRect InWhole,
                     imaging::ImageBuffer Pixels);
    // Shows the preview of the method, zoom and soft chosen on the page when there is one, so that
    // changing the method flips between the previews of one region; else the whole result when
    // that choice made it; else the source alone.
    void ShowChosenPreview();
    // The preview shown, or null; its place in the whole picture's result; what the status line says.
    const imaging::ImageBuffer* ShownPreview() const;
    QRect ShownPreviewPlace() const;
    QString PreviewText() const;

    // --- Processing (TForm1Processing.cpp) ---
    void Button4Click();
    void Button7Click();
    void Button8Click();
    void Button13Click();
    // Delete removes the selected entries of the batch list shown (of `List` in the second form).
    void ListBox1KeyDown(int Key);
    void BatchListKeyDown(QListWidget* List, int Key);
    // Each batch page has its own list and rings: ListBox1, Bar2 and Bar3 on "Batch upscaling",
    // ListBox2, Bar4 and Bar5 on "Batch noise removal". The list of the page shown, or the
    // upscaling page's when neither is shown.
    QListWidget* ShownBatchList();
    void Button9Click();
    void Button1Click();
    void Button10Click();
    void Button12Click();
    // The batch list: pictures and folders added by the buttons beside it or dropped on it.
    void AddPicturesToBatch(const QStringList& Paths);
    void AddFilesButtonClick();
    void AddFolderButtonClick();
    // Empties the batch list shown.
    void ClearListButtonClick();
    // Methods are still being suggested for entries added to a batch list.
    bool SuggestingMethods() const;
    // The method a batch entry of ListBox1 or ListBox2 runs when it is not the page's: chosen by
    // hand in the list's menu, or suggested by what its picture looks like.
    std::optional<processing::Method> BatchEntryMethod(const QListWidget* List, int Row) const;

    // --- Start-up and languages (TForm1StartUp.cpp) ---
    void StartUp();          // provisioning, discovery, settings, translation
    void MenuItem13Click();  // Language
    void MenuItem10Click();  // About

protected:
    bool ShowOpenedPicture(const QString& FileName, viewer::OpenedPicture Opened);
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void FormCreate();
    void FormDestroy();
    void ConnectHandlers();
    // Each subsystem's file binds its own controls' events.
    void ConnectEngineHandlers();
    void ConnectViewerHandlers();
    void ConnectProcessingHandlers();
    void ConnectStartUpHandlers();
    // The output format row above the batch list: quality and lossless where the format has them.
    void ConnectBatchFormat();
    void ConnectPreviewHandlers();
    // Forgets the previews (another picture, or a whole result, has come).
    void DropPreviews();
    // Start on a picture page: what it runs is what the result it brings was made with.
    void NoteRunChoice();
    // A zoomed view whose picture pixels have changed between the source's and the result's keeps
    // what is where on the screen.
    void KeepViewPlace(QSize before);
    // Draws the preview shown over `view` from column `split` on; the picture's top-left corner
    // lies at `origin` of the view, at `zoom` view pixels per picture pixel.
    void DrawPreview(QImage& view, QPointF origin, double zoom, int split);
    void UpdatePreviewLabel();
    QLabel* PreviewLabel = nullptr;
    // Appends the controls to `slot`, a layout of the page shown, unless they are in it already.
    void MoveSharedControls(QBoxLayout* slot, std::initializer_list<QWidget*> controls);

    // The secondary windows, created after the main window; not owned.
    TAboutForm* AboutForm = nullptr;
    TLangForm* LangForm = nullptr;
    std::uint64_t OpenedPictureSerial = 0;
    // The engine's devices, in its order (the index it takes): the processor's item stands in
    // CpuCheck, the graphics cards' in GpuCheck.
    QList<QCheckBox*> DeviceItems;
    // Set once LoadSettings has run: settings never loaded are never saved over the user's file.
    bool SettingsLoaded = false;
    // The user picked the upscale method by hand: suggestions leave it alone from then on.
    bool UpscaleMethodPickedByHand = false;
    // Save as is writing ResultImage off the window's thread: a picture job may not replace it.
    bool SavingResult = false;
    // OpenImage is reading a picture off the window's thread: Start waits for it to be shown.
    bool OpeningPicture = false;
    // The result shown has not been written by Save as: opening another picture (Open, Paste,
    // Drop) or quitting asks first.
    bool ResultUnsaved = false;
    QLabel* ZoomLabel = nullptr;
    // The picture opened by Paste: a scratch file, removed when another picture takes its place
    // and at the end.
    QString PastedPicture;
    struct ViewerLook;
    std::shared_ptr<ViewerLook> Look;  // shared_ptr: complete only in TForm1Viewer.cpp

    Ui::TForm1 ui;
    JobState job_;
    bool firstShow_ = true;
    // The user chose to stop the running job and quit: the window closes once the job has ended.
    bool closeAfterJob_ = false;
    // A Start pressed while a stopped job wound down, pressed again when it has ended.
    QPointer<QPushButton> startAfterJob_;
    std::function<void()> jobStop_;
    // Closing while Save as writes the result: the window closes once it is written.
    bool closeAfterSave_ = false;
    // The title before a batch's progress led it.
    QString titleBeforeBatch_;
    // Counts the results shown, so that a save marks saved only the result it wrote.
    std::uint64_t resultsShown_ = 0;
};
