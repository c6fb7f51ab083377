// The main window offscreen across a session: a picture pasted from the clipboard and processed
// by a stand-in engine that really enlarges, and what the window remembers from one run to the next.
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <filesystem>
#include <functional>

#include "tests/support/JobWait.h"
#include "app/TForm1.h"
#include "app/VantrelApplication.h"
#include "platform/qt/MessageBox.h"
#include "viewer/DisplayBitmap.h"
#include "EngineFolder.h"
#include "FileDialogs.h"
#include "TestFiles.h"

class ViewerSessionTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir temp;  // TEMP: the scratch files and the engine's working folder
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<TForm1> form;
    QStringList messages;
    QStringList questions;
    bool answer = true;  // to every question
    std::unique_ptr<QObject> timers;

    Ui::TForm1& ui() { return form->Controls(); }

    QStringList scratchFiles() const
    {
        return QDir(temp.path()).entryList({"sysimg.*"}, QDir::Files);
    }

    void answerNextDialog(std::function<bool(QFileDialog*)> fill)
    {
        support::AnswerNextFileDialog(timers.get(), std::move(fill));
    }

    // The folder and the name that the next dialog offers; the dialog is cancelled.
    QPair<QString, QString> offeredBy(QAction* command)
    {
        QPair<QString, QString> offered;
        answerNextDialog([&offered](QFileDialog* dialog) {
            offered.first = dialog->directory().absolutePath();
            if (auto* field = dialog->findChild<QLineEdit*>("fileNameEdit"))
                offered.second = field->text();
            return false;
        });
        command->trigger();
        return offered;
    }

    void start(const QString& stateFile = QString())
    {
        form = std::make_unique<TForm1>();
        if (!stateFile.isEmpty())
            form->RememberWindowIn(stateFile);
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        messages.clear();  // start-up finds no engine archive beside the test
    }

    // File > Save as into `saved`, typed into the name field as a user does; true when it was written.
    bool saveResultAs(const QString& saved)
    {
        answerNextDialog([saved](QFileDialog* dialog) {
            support::TypeFileName(dialog, saved);
            return true;
        });
        ui().MenuItem7->trigger();
        support::WaitForWindow(*form);
        return QFile::exists(saved);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(temp.isValid());
        support::UseStandInEngine(temp.path(), PICTURE_ENGINE_PATH);
        platform::SetMessagePresenter([this](QWidget*, platform::MessageKind, const QString&, const QString& text) {
            messages << text;
        });
        platform::SetQuestionPresenter([this](QWidget*, const QString&, const QString& text) {
            questions << text;
            return answer;
        });
    }

    void init()
    {
        questions.clear();
        answer = true;
        timers = std::make_unique<QObject>();
        support::FailOnForgottenDialogs(timers.get());
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
    }

    void cleanup()
    {
        timers.reset();
        form.reset();
    }

    void cleanupTestCase()
    {
        platform::SetMessagePresenter({});
        platform::SetQuestionPresenter({});
    }

    // Paste opens the clipboard's picture as if from a file: a scratch file for the engine,
    // enlarged by Start, offered to Save as under a name of its own, and gone once another
    // picture takes its place or the program ends.
    void pasteOpensTheClipboardsPictureThroughAScratchFile()
    {
        start();
        // Text is no picture: Paste says so rather than doing nothing.
        QGuiApplication::clipboard()->setText("no picture here");
        QVERIFY(ui().PasteItem->isEnabled());
        ui().PasteItem->trigger();
        support::WaitForWindow(*form);
        QVERIFY(!form->PictureOpened());
        QCOMPARE(messages, QStringList({"The clipboard holds no picture and no picture file."}));
        messages.clear();

        const imaging::ImageBuffer pasted = viewertest::Coded(40, 30);
        QGuiApplication::clipboard()->setImage(viewer::ToQImage(pasted));
        QVERIFY(ui().PasteItem->isEnabled());
        QCOMPARE(ui().PasteItem->shortcut(), QKeySequence(QKeySequence::Paste));
        ui().PasteItem->trigger();
        support::WaitForWindow(*form);
        QVERIFY(form->PictureOpened());
        QCOMPARE(form->OpenedSize(), QSize(40, 30));
        const QString first = form->OpenedPath();
        QCOMPARE(QFileInfo(first).absolutePath(), QDir(temp.path()).absolutePath());
        QCOMPARE(scratchFiles(), QStringList({QFileInfo(first).fileName()}));
        QVERIFY(imaging::LoadImage(viewer::ToFilePath(first)).pixels == pasted.pixels);

        ui().ZoomCombo->setCurrentText("x4");
        QVERIFY(support::ClickStart(*form, ui().Button4));
        QCOMPARE(QSize(form->Result().width, form->Result().height), QSize(160, 120));
        QVERIFY(!ui().Image2->isHidden());
        QVERIFY(messages.isEmpty());
        // The engine's own scratch files are gone; the pasted picture stays while it is open.
        QCOMPARE(scratchFiles(), QStringList({QFileInfo(first).fileName()}));
        // A pasted picture has no folder: Save as offers the pictures folder and a name of its own.
        QCOMPARE(offeredBy(ui().MenuItem7).second, QString("pasted-x4.png"));

        // Pasting again takes the first scratch file's place, the result not saved with a question.
        QGuiApplication::clipboard()->setImage(viewer::ToQImage(viewertest::Coded(24, 12)));
        ui().PasteItem->trigger();
        support::WaitForWindow(*form);
        QCOMPARE(questions, QStringList({"The result has not been saved. Open the picture anyway?"}));
        const QString second = form->OpenedPath();
        QVERIFY(second != first);
        QCOMPARE(scratchFiles(), QStringList({QFileInfo(second).fileName()}));

        // Opening a file removes it too; so does the end of the program.
        viewertest::WritePng(dir->filePath("file.png"), viewertest::Coded(10, 10));
        support::OpenAndWait(*form, dir->filePath("file.png"));
        QVERIFY(scratchFiles().isEmpty());
        ui().PasteItem->trigger();
        support::WaitForWindow(*form);
        QCOMPARE(scratchFiles().size(), 1);
        form.reset();
        QVERIFY(scratchFiles().isEmpty());
    }

    // A finished result that was not saved is not dropped without a question, by Open, Paste, Drop
    // or Quit. Refused, the picture and its result stay. Save as keeps the result, and a new result
    // is asked about again.
    void anUnsavedResultIsNotDroppedWithoutAQuestion_data()
    {
        QTest::addColumn<QString>("how");
        for (const char* how : {"open", "paste", "drop", "quit"})
            QTest::newRow(how) << QString(how);
    }

    void anUnsavedResultIsNotDroppedWithoutAQuestion()
    {
        QFETCH(QString, how);
        const QString first = dir->filePath("first.png");
        const QString second = dir->filePath("second.png");
        viewertest::WritePng(first, viewertest::Coded(20, 10));
        viewertest::WritePng(second, viewertest::Coded(12, 12));
        const QString question = how == "quit" ? "The result has not been saved. Quit anyway?"
                                               : "The result has not been saved. Open the picture anyway?";
        const auto leave = [&] {
            if (how == "open") {
                answerNextDialog([second](QFileDialog* dialog) {
                    dialog->selectFile(second);
                    return true;
                });
                ui().MenuItem4->trigger();
            } else if (how == "paste") {
                QGuiApplication::clipboard()->setImage(viewer::ToQImage(viewertest::Coded(12, 12)));
                ui().PasteItem->trigger();
                support::WaitForWindow(*form);
            } else if (how == "drop") {
                form->FormDropFiles({second});
            } else {
                form->close();
            }
            support::WaitForWindow(*form);
        };
        const auto left = [&] {
            return how == "quit" ? !form->isVisible()
                                 : form->OpenedPath() != first && form->OpenedSize() == QSize(12, 12);
        };
        const auto stayed = [&] {
            return form->isVisible() && form->OpenedPath() == first && !ui().Image2->isHidden() &&
                   form->Result().width == 40;
        };
        const auto saveAs = [&](const QString& name) { QVERIFY(saveResultAs(dir->filePath(name))); };

        start();
        ui().ZoomCombo->setCurrentText("x2");
        support::OpenAndWait(*form, first);
        QVERIFY(support::ClickStart(*form, ui().Button4));
        QVERIFY(stayed());
        answer = false;
        leave();
        QCOMPARE(questions, QStringList({question}));
        QVERIFY(stayed());

        // Saved, then a new result: asked again.
        saveAs("kept.png");
        QVERIFY(support::ClickStart(*form, ui().Button4));
        questions.clear();
        leave();
        QCOMPARE(questions, QStringList({question}));
        QVERIFY(stayed());

        // Saved: nothing to ask.
        saveAs("kept again.png");
        questions.clear();
        leave();
        QVERIFY(questions.isEmpty());
        QVERIFY(left());

        // Asked and answered Yes.
        start();
        ui().ZoomCombo->setCurrentText("x2");
        support::OpenAndWait(*form, first);
        QVERIFY(support::ClickStart(*form, ui().Button4));
        QVERIFY(stayed());
        answer = true;
        questions.clear();
        leave();
        QCOMPARE(questions, QStringList({question}));
        QVERIFY(left());
        QVERIFY(messages.isEmpty());
    }

    // Files copied in a file manager reach the clipboard as a list of addresses: Paste opens the
    // first picture, or on a batch page adds them to that page's list, as a drop would.
    void pasteOpensFilesCopiedInAFileManager()
    {
        start();
        const QString first = dir->filePath("copied one.png");
        const QString second = dir->filePath("copied two.png");
        viewertest::WritePng(first, viewertest::Coded(20, 10));
        viewertest::WritePng(second, viewertest::Coded(30, 10));
        auto* copied = new QMimeData;
        copied->setUrls({QUrl::fromLocalFile(first), QUrl::fromLocalFile(second)});
        copied->setText(first + "\n" + second);
        QGuiApplication::clipboard()->setMimeData(copied);
        QVERIFY(ui().PasteItem->isEnabled());
        ui().PasteItem->trigger();
        support::WaitForWindow(*form);
        QCOMPARE(form->OpenedPath(), first);
        QCOMPARE(form->OpenedSize(), QSize(20, 10));
        QVERIFY(scratchFiles().isEmpty());  // the file itself is opened, not a copy

        ui().PageControl1->setCurrentWidget(ui().TabSheet8);
        ui().PasteItem->trigger();
        support::WaitForWindow(*form);
        QCOMPARE(ui().ListBox1->count(), 2);
        QCOMPARE(ui().ListBox1->item(1)->text(), second);
        QVERIFY(messages.isEmpty());
    }

    // Place and size, the page and the last folders of Open, Save as and the batch come back.
    // The methods, zooms, batch output format, output-name templates and "Keep sub-folders"
    // come back after a restart; the upscale page's
    // method only when the user picked it, and then it wins over the suggestion for a picture.
    void theChoicesOfEachPageComeBackAfterARestart()
    {
        const QString state = dir->filePath("choices/window.ini");
        start(state);
        ui().MetCombo3->setCurrentIndex(2);  // "3) JPEG Artifacts"
        ui().MetCombo1->setCurrentIndex(2);  // "3) Text"
        ui().ZoomCombo1->setCurrentIndex(1); // "x4"
        ui().MetCombo4->setCurrentIndex(3);  // "4) Dithered Colors"
        ui().ZoomCombo->setCurrentIndex(0);  // "x2"
        ui().FormatCombo->setCurrentIndex(2);  // WebP
        ui().LosslessCheck->setChecked(false);
        ui().QualitySpin->setValue(70);
        QCOMPARE(ui().NameEdit8->text(), QString("{name}{method}{zoom}{ext}"));
        QVERIFY(!ui().KeepFoldersCheck8->isChecked());
        ui().NameEdit8->setText("{name}_{method}{ext}");
        ui().KeepFoldersCheck8->setChecked(true);
        ui().NameEdit3->setText("clean {name}{ext}");
        // Not picked by hand: the upscale page's method is left to the suggestion next time.
        ui().MetCombo->setCurrentIndex(2);
        form.reset();

        start(state);
        QCOMPARE(ui().MetCombo3->currentText(), QString("3) JPEG Artifacts"));
        QCOMPARE(ui().MetCombo1->currentText(), QString("3) Text"));
        QCOMPARE(ui().ZoomCombo1->currentText(), QString("x4"));
        QCOMPARE(ui().MetCombo4->currentText(), QString("4) Dithered Colors"));
        QCOMPARE(ui().ZoomCombo->currentText(), QString("x2"));
        QCOMPARE(ui().FormatCombo->currentText(), QString("WebP"));
        QVERIFY(!ui().LosslessCheck->isChecked());
        QCOMPARE(ui().QualitySpin->value(), 70);
        QCOMPARE(ui().NameEdit8->text(), QString("{name}_{method}{ext}"));
        QVERIFY(ui().KeepFoldersCheck8->isChecked());
        QCOMPARE(ui().NameEdit3->text(), QString("clean {name}{ext}"));
        QVERIFY(!ui().KeepFoldersCheck3->isChecked());
        QCOMPARE(ui().MetCombo->currentText(), QString("2) Photograph"));
        QVERIFY(!form->UpscaleMethodChosenByHand());

        // Picked by hand, it comes back and stays over what a photograph suggests.
        ui().MetCombo->setCurrentIndex(2);
        emit ui().MetCombo->activated(2);
        form.reset();
        start(state);
        QCOMPARE(ui().MetCombo->currentText(), QString("3) Text"));
        QVERIFY(form->UpscaleMethodChosenByHand());
        support::OpenAndWait(*form, QStringLiteral(VANTREL_TEST_IMAGES "/drawing.png"));
        QCOMPARE(ui().MetCombo->currentText(), QString("3) Text"));
        form.reset();
    }

    void theWindowComesBackAsItWasLeft()
    {
        const QString state = dir->filePath("settings/window.ini");
        QVERIFY(QDir().mkpath(dir->filePath("pictures")));
        QVERIFY(QDir().mkpath(dir->filePath("saved")));
        QVERIFY(QDir().mkpath(dir->filePath("batch")));
        const QString picture = dir->filePath("pictures/photo.png");
        viewertest::WritePng(picture, viewertest::Coded(32, 16));

        start(state);
        const QRect designed = form->geometry();
        answerNextDialog([picture](QFileDialog* dialog) {
            dialog->selectFile(picture);
            return true;
        });
        ui().MenuItem4->trigger();
        support::WaitForWindow(*form);
        QCOMPARE(form->OpenedPath(), picture);
        form->ShowResult(viewertest::Coded(64, 32));
        form->RedrawComparison();
        QCOMPARE(offeredBy(ui().MenuItem7),
                 qMakePair(QDir(dir->filePath("pictures")).absolutePath(), QString("photo-x2.png")));
        const QString saved = dir->filePath("saved/kept.png");
        QVERIFY(saveResultAs(saved));
        ui().Edit4->setText(dir->filePath("batch"));
        ui().PageControl1->setCurrentWidget(ui().TabSheet2);
        const QRect moved(designed.topLeft() + QPoint(40, 30), designed.size() + QSize(120, 80));
        form->setGeometry(moved);
        QCoreApplication::processEvents();
        form.reset();
        QVERIFY(QFile::exists(state));

        start(state);
        QCOMPARE(form->geometry(), moved);
        QCOMPARE(ui().PageControl1->currentWidget(), ui().TabSheet2);
        QCOMPARE(ui().Edit4->text(), dir->filePath("batch"));
        QVERIFY(ui().Edit5->text().isEmpty());
        QCOMPARE(offeredBy(ui().MenuItem4).first, QDir(dir->filePath("pictures")).absolutePath());
        // A pasted picture has no folder of its own: Save as goes to the last folder saved to.
        QGuiApplication::clipboard()->setImage(viewer::ToQImage(viewertest::Coded(8, 8)));
        ui().PasteItem->trigger();
        support::WaitForWindow(*form);
        form->ShowResult(viewertest::Coded(8, 8));
        ui().MetCombo3->setCurrentIndex(2);  // a result of the same size: a noise removal's
        form->ShowResult(viewertest::Coded(8, 8));
        QCOMPARE(offeredBy(ui().MenuItem7), qMakePair(QDir(dir->filePath("saved")).absolutePath(), QString("pasted-jpeg.png")));
        form.reset();

        // Without the file the window opens as designed.
        QVERIFY(QFile::remove(state));
        start(state);
        QCOMPARE(form->size(), designed.size());
        QCOMPARE(ui().PageControl1->currentWidget(), ui().TabSheet1);
    }
};

int main(int argc, char** argv)
{
    VantrelApplication application(argc, argv);
    ViewerSessionTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_viewer_session.moc"
