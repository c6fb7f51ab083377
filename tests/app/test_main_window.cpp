/*
 * Drives a shown TForm1 with clicks, keys and menu triggers and checks what its widgets, message
 * boxes and opened addresses hold afterwards. Before each test init() puts recorders in place of
 * the message presenter and the URL opener and builds a fresh window, so the tests read two lists
 * instead of meeting dialogs or a browser; cleanup() takes both away again. Tests that look at a
 * page bring it to the front first and let pending events run, since shared controls change their
 * parent with the page. The application object and the scratch TEMP folder have to exist before
 * the first window is made.
 */
#include <QAction>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSet>
#include <QSignalSpy>
#include <QTabBar>
#include <QTemporaryDir>
#include <QFile>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "app/TForm1.h"
#include "app/VantrelApplication.h"
#include "platform/Folders.h"
#include "platform/qt/Caption.h"
#include "platform/qt/Desktop.h"
#include "platform/qt/MessageBox.h"
#include "platform/qt/ProgressRing.h"
#include "LayoutChecks.h"

namespace {

// One call of the message presenter. The parent widget is dropped, since the tests ask only for
// the kind and the words.
struct Shown {
    platform::MessageKind kind;
    QString caption;
    QString text;
};

} // namespace

class MainWindowTest : public QObject {
    Q_OBJECT

private:
    // Lives from init() to cleanup(), so each test works on a window of its own and must not keep
    // widget pointers beyond its end.
    std::unique_ptr<TForm1> form;
    QList<Shown> messages;
    QList<QUrl> opened;

    // Dereferences form without a check, so it can be used only while the window exists.
    Ui::TForm1& ui() { return form->Controls(); }

    // The page changes at once, but layout work for it may still wait in the event queue. Running
    // the events lets sizes and positions settle before a test reads them.
    void showPage(QWidget* page)
    {
        ui().PageControl1->setCurrentWidget(page);
        QCoreApplication::processEvents();
    }

    // A job locks these four together and a stop frees all four, whichever page is in front, so
    // the tests loop over the whole list.
    QList<QPushButton*> startButtons() { return {ui().Button4, ui().Button7, ui().Button8, ui().Button13}; }

    // The Stop button stands right of the page's Start button, in its row.
    void verifyStopBeside(QPushButton* start)
    {
        // Positions count from the parent, so x and y can be compared only once both parents are
        // known to be equal. right() is the last column inside the button: with x 10 and width 80
        // it is 89, and Stop may start at 90. A failed check returns from this helper only, not
        // from the test that called it.
        QCOMPARE(ui().StopButton->parentWidget(), start->parentWidget());
        QCOMPARE(ui().StopButton->y(), start->y());
        QVERIFY(ui().StopButton->x() > start->geometry().right());
    }

private slots:
    // Qt Test runs this before every test function and again before every data row.
    void init()
    {
        messages.clear();
        opened.clear();
        // The recorders go in before the window is built, because start-up itself already shows a
        // message.
        platform::SetMessagePresenter([this](QWidget*, platform::MessageKind kind, const QString& caption,
                                             const QString& text) { messages.append({kind, caption, text}); });
        platform::SetUrlOpener([this](const QUrl& url) {
            opened.append(url);
            return true;
        });
        form = std::make_unique<TForm1>();
        form->show();
        // Visibility, geometry and key checks need a window that is really on screen, so this
        // waits for the window system rather than trusting show().
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        messages.clear();  // start-up finds no engine archive beside the test and says so
    }

    void cleanup()
    {
        // The window goes first, while the recorders still stand, so anything it reports on its
        // way out is caught. The empty functions then drop the lambdas, which point at this
        // object.
        form.reset();
        platform::SetMessagePresenter({});
        platform::SetUrlOpener({});
    }

    void startState()
    {
        QCOMPARE(form->windowTitle(), QString("Vantrel"));
        QCOMPARE(ui().PageControl1->currentWidget(), ui().TabSheet1);
        QVERIFY(!ui().StopButton->isEnabled());
        for (QPushButton* start : startButtons())
            QVERIFY2(start->isEnabled(), qPrintable(start->objectName()));
        QVERIFY(!form->StopRequested());
        QVERIFY(!form->PictureOpened());
        // With no picture open the width is 0 and both paths are empty, so this state can be told
        // from the values alone.
        QCOMPARE(form->OpenedSize().width(), 0);
        QVERIFY(form->OpenedPicture().empty());
        QVERIFY(form->Result().empty());

        // Panel1, Bar1 and StopButton exist once and wander between pages; they begin on the page
        // in front. ListBox1 and its two rings are at home on TabSheet8 from the start, though
        // that page has not been shown yet.
        QCOMPARE(ui().Panel1->parentWidget(), ui().TabSheet1);
        QCOMPARE(ui().Bar1->parentWidget(), ui().TabSheet1);
        QCOMPARE(ui().StopButton->parentWidget(), ui().TabSheet1);
        QCOMPARE(ui().ListBox1->parentWidget(), ui().TabSheet8);
        QCOMPARE(ui().Bar2->parentWidget(), ui().TabSheet8);
        QCOMPARE(ui().Bar3->parentWidget(), ui().TabSheet8);

        // The designed pages are 770 x 503 whatever the style's frames take.
        QCOMPARE(ui().TabSheet1->size(), QSize(770, 503));

        // The whole texts are compared, numbers included, so a reordered or reworded entry fails
        // here as well as a changed default.
        QCOMPARE(ui().MetCombo->currentText(), QString("2) Photograph"));
        QCOMPARE(ui().ZoomCombo->currentText(), QString("x4"));
        QCOMPARE(ui().MetCombo3->currentText(), QString("3) JPEG Artifacts"));
        QCOMPARE(ui().MetCombo1->currentText(), QString("2) Photograph"));
        QCOMPARE(ui().ZoomCombo1->currentText(), QString("x2"));
        QCOMPARE(ui().MetCombo4->currentText(), QString("2) Photograph"));
        // The spinner and the edit box hold the same tile size in two widgets, so both are
        // checked.
        QCOMPARE(ui().UpDown1->position(), 128);
        QCOMPARE(ui().Edit3->text(), QString("128"));
        QVERIFY(!ui().DisabledPanel->isVisible());
        QVERIFY(!ui().Image1->isVisible());
        QCOMPARE(ui().Image2->tag(), -1);
    }

    // The page is hidden, not removed. It keeps index 4 and its title, so the pages behind it keep
    // their indexes, and code that walks the tabs has to ask for visibility.
    void generateImageTabIsNeverOffered()
    {
        int index = ui().PageControl1->indexOf(ui().TabSheet5);
        QCOMPARE(index, 4);
        QVERIFY(!ui().PageControl1->isTabVisible(index));
        QCOMPARE(ui().PageControl1->tabText(index), QString("Generate image"));
        // count() includes hidden tabs, so each index is asked in turn; the five titles left must
        // come in tab order.
        QStringList visibleTabs;
        for (int i = 0; i < ui().PageControl1->count(); ++i)
            if (ui().PageControl1->isTabVisible(i))
                visibleTabs << ui().PageControl1->tabText(i);
        QCOMPARE(visibleTabs, QStringList({"Upscale image", "Remove noise", "Batch upscaling", "Batch noise removal",
                                           "Settings"}));
    }

    void stopDuringJobReenablesStartAtOnce()
    {
        // Calling BeginJob() directly puts the window into the middle of a job without any engine,
        // so the click below meets the same button states as in a real run.
        form->BeginJob();
        QVERIFY(ui().StopButton->isEnabled());
        for (QPushButton* start : startButtons())
            QVERIFY(!start->isEnabled());

        // The click alone has to swap the buttons back; EndJob() has not been called yet when they
        // are checked.
        QTest::mouseClick(ui().StopButton, Qt::LeftButton);
        QVERIFY(form->StopRequested());
        QVERIFY(!ui().StopButton->isEnabled());
        for (QPushButton* start : startButtons())
            QVERIFY(start->isEnabled());

        // The flag holds until the next job begins, and the job's own EndJob changes nothing.
        form->EndJob();
        // Were the flag cleared at the end of the job, code asking afterwards could not tell a
        // stopped job from a finished one.
        QVERIFY(form->StopRequested());
        // A new job has to clear the flag, or it would count as stopped from its first moment.
        form->BeginJob();
        QVERIFY(!form->StopRequested());
        form->EndJob();
    }

    // The pages are visited in a fixed order and later checks rest on earlier visits: Panel1 is
    // expected on TabSheet2 while TabSheet3 is in front only because TabSheet2 was shown before.
    void sharedControlsFollowThePages()
    {
        showPage(ui().TabSheet2);
        QCOMPARE(ui().Panel1->parentWidget(), ui().TabSheet2);
        QCOMPARE(ui().Bar1->parentWidget(), ui().TabSheet2);
        QCOMPARE(ui().StopButton->parentWidget(), ui().TabSheet2);
        QVERIFY(ui().Panel1->isVisible());
        // These labels do not wander; each page keeps its own.
        QCOMPARE(ui().ResLabel->parentWidget(), ui().TabSheet1);
        QCOMPARE(ui().ResLabel2->parentWidget(), ui().TabSheet2);
        verifyStopBeside(ui().Button7);
        QVERIFY(support::LayoutFaults(ui().TabSheet2).isEmpty());

        // Each batch page keeps its own list and rings; the Stop button goes along.
        showPage(ui().TabSheet3);
        // TabSheet8 is behind now, and its list and rings must not follow the Stop button to the
        // other batch page.
        QCOMPARE(ui().ListBox1->parentWidget(), ui().TabSheet8);
        QCOMPARE(ui().Bar2->parentWidget(), ui().TabSheet8);
        QCOMPARE(ui().Bar3->parentWidget(), ui().TabSheet8);
        QCOMPARE(ui().ListBox2->parentWidget(), ui().TabSheet3);
        QCOMPARE(ui().Bar4->parentWidget(), ui().TabSheet3);
        QCOMPARE(ui().Bar5->parentWidget(), ui().TabSheet3);
        QVERIFY(ui().ListBox2->isVisible());
        verifyStopBeside(ui().Button13);
        // The list's bars go along, above and below the page's own list.
        for (QWidget* bar : {ui().BatchFormatBar, ui().BatchBar}) {
            QCOMPARE(bar->parentWidget(), ui().TabSheet3);
            QVERIFY(bar->isVisible());
        }
        // bottom() is the last pixel row inside a widget, so the strict comparisons prove that the
        // bars and the list share no row.
        QVERIFY(ui().BatchFormatBar->geometry().bottom() < ui().ListBox2->y());
        QVERIFY(ui().BatchBar->y() > ui().ListBox2->geometry().bottom());
        QVERIFY(!ui().TabSheet8->isAncestorOf(ui().BatchBar));
        QVERIFY(support::LayoutFaults(ui().TabSheet3).isEmpty());
        // The viewer stays where it was last shown.
        QCOMPARE(ui().Panel1->parentWidget(), ui().TabSheet2);

        // A batch job running: showing "Upscale image" brings the live Stop button there.
        form->BeginJob();
        showPage(ui().TabSheet1);
        verifyStopBeside(ui().Button4);
        QVERIFY(ui().StopButton->isVisible());
        QVERIFY(ui().StopButton->isEnabled());
        QTest::mouseClick(ui().StopButton, Qt::LeftButton);
        QVERIFY(form->StopRequested());
        // Button8 is on none of the pages shown here, yet a stop has to free it like the others.
        QVERIFY(ui().Button8->isEnabled());
    }

    // The hidden "Generate image" page is never reached from the keyboard either.
    void keyboardPassesTheHiddenPage()
    {
        // TabSheet3 is the last page before the hidden one, so a step forward from it and a step
        // back from TabSheet6 both have to jump over index 4.
        QTabBar* tabs = ui().PageControl1->tabBar();
        showPage(ui().TabSheet3);
        QTest::keyClick(ui().PageControl1, Qt::Key_Tab, Qt::ControlModifier);
        QCOMPARE(ui().PageControl1->currentWidget(), ui().TabSheet6);
        // Qt delivers Shift+Tab as Key_Backtab, so the backward step needs that key as well as the
        // Shift modifier.
        QTest::keyClick(ui().PageControl1, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(ui().PageControl1->currentWidget(), ui().TabSheet3);
        // The tab widget handles Ctrl+Tab, but the arrow keys belong to its tab bar, so the jump
        // is checked on this second path too.
        tabs->setFocus();
        QTest::keyClick(tabs, Qt::Key_Right);
        QCOMPARE(ui().PageControl1->currentWidget(), ui().TabSheet6);
        QTest::keyClick(tabs, Qt::Key_Left);
        QCOMPARE(ui().PageControl1->currentWidget(), ui().TabSheet3);
    }

    // TabSheet6 has no Start button for Stop to stand beside. Stop therefore stays on TabSheet8,
    // shown just before, and Panel1 stays on TabSheet1 because the batch page did not take it
    // either.
    void settingsPageMovesNothing()
    {
        showPage(ui().TabSheet8);
        showPage(ui().TabSheet6);
        QCOMPARE(ui().StopButton->parentWidget(), ui().TabSheet8);
        QCOMPARE(ui().ListBox1->parentWidget(), ui().TabSheet8);
        QCOMPARE(ui().Panel1->parentWidget(), ui().TabSheet1);
        QVERIFY(!ui().TabSheet6->isAncestorOf(ui().StopButton));
        // isVisible() takes the parents into account, so a button on a page that is behind counts
        // as not visible.
        QVERIFY(!ui().StopButton->isVisible());
    }

    void generalMenuShowsSettings()
    {
        ui().MenuItem12->trigger();
        QCOMPARE(ui().PageControl1->currentWidget(), ui().TabSheet6);
    }

    // The layouts give what a larger window adds to the list and the view, and keep Save in the
    // page's corner.
    void layoutsFollowTheWindow()
    {
        showPage(ui().TabSheet6);
        QWidget* page = ui().TabSheet6;
        // right() and bottom() lie one pixel inside the button's edge, so a button touching the
        // page's border gives 1 and one reaching past it gives 0 or less. Gaps from 1 to 19 pass.
        const QSize corner = page->size() - QSize(ui().Button3->geometry().right(), ui().Button3->geometry().bottom());
        QVERIFY2(corner.width() > 0 && corner.width() < 20 && corner.height() > 0 && corner.height() < 20,
                 qPrintable(QString("%1x%2").arg(corner.width()).arg(corner.height())));
        showPage(ui().TabSheet8);
        // Each size is taken with its own page in front, when its layout is up to date.
        const QSize list = ui().ListBox1->size();
        showPage(ui().TabSheet1);
        const QSize panel = ui().Panel1->size();

        form->resize(form->size() + QSize(200, 100));
        QCoreApplication::processEvents();
        // The whole growth has to arrive: 200 x 100 more window means 200 x 100 more panel, with
        // nothing lost to bars or margins.
        QCOMPARE(ui().Panel1->size(), panel + QSize(200, 100));
        showPage(ui().TabSheet6);
        QCOMPARE(page->size() - QSize(ui().Button3->geometry().right(), ui().Button3->geometry().bottom()), corner);
        showPage(ui().TabSheet8);
        QCOMPARE(ui().ListBox1->size(), list + QSize(200, 100));
        // This page was not shown before the window grew, so its list is measured against the one
        // on TabSheet8; both batch pages must give their lists the same size and top.
        showPage(ui().TabSheet3);
        QCOMPARE(ui().ListBox2->size(), list + QSize(200, 100));
        QCOMPARE(ui().ListBox2->y(), ui().ListBox1->y());
    }

    // The window's minimum is the layouts' (the same on every page), and at that size every page
    // holds its controls whole, inside the page and apart.
    void theWindowNeverShrinksBelowItsControls()
    {
        // Asks for far less than the controls need; Qt holds a resize at the window's minimum
        // size.
        form->resize(200, 150);
        QCoreApplication::processEvents();
        QCOMPARE(form->minimumSize(), form->minimumSizeHint());
        QCOMPARE(form->size(), form->minimumSize());
        QVERIFY(form->width() > 200 && form->height() > 150);
        // TabSheet5 is left out because its tab is hidden.
        for (QWidget* page : {ui().TabSheet1, ui().TabSheet2, ui().TabSheet8, ui().TabSheet3, ui().TabSheet6}) {
            showPage(page);
            QCOMPARE(form->size(), form->minimumSize());
            // A page on which the helper found no controls would have no faults either, so this
            // keeps the next check from passing on nothing.
            QVERIFY(support::LaidOutControls(page).size() > 5);
            const QStringList faults = support::LayoutFaults(page);
            QVERIFY2(faults.isEmpty(), qPrintable(page->objectName() + ": " + faults.join("; ")));
        }
    }

    // The column called address holds only the words in front of the address. The test joins them
    // to the URL that was opened and must get the label's full text back.
    void driverLinksTurnRedUnderThePointer_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("address");
        QTest::newRow("AMD") << "Label6" << "AMD: ";
        QTest::newRow("Intel") << "Label7" << "Intel: ";
        QTest::newRow("NVIDIA") << "Label8" << "NVIDIA: ";
    }

    void driverLinksTurnRedUnderThePointer()
    {
        QFETCH(QString, name);
        QFETCH(QString, address);
        auto* label = form->findChild<QLabel*>(name);
        QVERIFY(label);
        QVERIFY(label->text().startsWith(address));
        // The events are sent straight to the label, so the outcome does not depend on where the
        // real pointer happens to be.
        QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
        QCoreApplication::sendEvent(label, &enter);
        QCOMPARE(label->palette().color(QPalette::WindowText), QColor(255, 0, 0));
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(label, &leave);
        QCOMPARE(label->palette().color(QPalette::WindowText), QColor(0, 0, 0));

        QTest::mouseClick(label, Qt::LeftButton);
        // One click must open one address, and it must be the very one the label shows.
        QCOMPARE(opened.size(), 1);
        QCOMPARE(address + opened.first().toString(), label->text());
    }

    // Help opens the guide that sits beside the program (beside this test, a copy of the build's),
    // a page that is really there. With no web site of ours, Website is not offered.
    void helpOpensTheGuideBesideTheProgram()
    {
        ui().MenuItem9->trigger();
        QCOMPARE(opened.size(), 1);
        QVERIFY(opened[0].isLocalFile());
        QCOMPARE(std::filesystem::path(opened[0].toLocalFile().toStdString()),
                 platform::ExeFolder() / "guide" / "index.html");
        // The recorder opens nothing, so the file is read here to prove that the address leads to
        // the guide.
        QFile page(opened[0].toLocalFile());
        QVERIFY(page.open(QIODevice::ReadOnly));
        QVERIFY(page.readAll().contains("Using Vantrel</h2>"));

        QVERIFY(!ui().MenuItem11->isVisible());
        // Triggering the hidden item from code must open nothing as well: the count stays at the
        // one that Help made.
        ui().MenuItem11->trigger();
        QCOMPARE(opened.size(), 1);
    }

    void testFolderOpensBesideTheExecutable()
    {
        ui().MenuItem5->trigger();
        QCOMPARE(opened.size(), 1);
        QVERIFY(opened[0].isLocalFile());
        // Comparing as paths goes part by part, so a doubled separator would not make the two
        // differ.
        QCOMPARE(std::filesystem::path(opened[0].toLocalFile().toStdString()),
                 platform::ExeFolder() / "test-images");
    }

    void exitClosesTheWindow()
    {
        ui().MenuItem6->trigger();
        // Closing hides the window but must not delete it, since form still owns it and cleanup()
        // destroys it.
        QVERIFY(!form->isVisible());
    }

    // An entry is the object name, a colon and the text without its Alt mark, so a renamed,
    // reworded or moved item shows up. Separators have no text and end at the colon.
    void menuHoldsEveryItem()
    {
        QStringList names;
        for (QAction* menu : ui().MainMenu1->actions()) {
            names << menu->menu()->objectName() + ":" + platform::WithoutMnemonic(menu->text());
            for (QAction* item : menu->menu()->actions())
                names << item->objectName() + ":" + platform::WithoutMnemonic(item->text());
        }
        QCOMPARE(names, QStringList({"MenuItem1:File", "MenuItem4:Open image", "MenuItem7:Save as", "Separator2:",
                                     "MenuItem6:Exit", "MenuItem14:Edit", "MenuItem15:Copy to clipboard",
                                     "PasteItem:Paste", "ViewMenu:View", "ZoomInItem:Zoom in", "ZoomOutItem:Zoom out",
                                     "ActualPixelsItem:Actual pixels", "FitItem:Fit to window", "MenuItem8:Settings", "MenuItem12:General", "MenuItem13:Language",
                                     "MenuItem3:Help", "MenuItem9:Help", "MenuItem5:Test folder",
                                     "MenuItem11:Website", "Separator3:", "MenuItem10:About"}));
    }

    // Every menu and every item has an Alt letter of its own, and Alt with it opens the menu.
    void menusHaveAltLetters()
    {
        QStringList titles;
        for (QAction* menu : ui().MainMenu1->actions()) {
            titles << menu->text();
            QStringList items;
            for (QAction* item : menu->menu()->actions())
                if (!item->isSeparator())
                    items << item->text();
            // titles grows by one with each menu, so the menu bar's own letters are checked again
            // every time, at last in full.
            for (const QStringList& group : {titles, items}) {
                QSet<QString> letters;
                for (const QString& text : group) {
                    QCOMPARE(text.count('&'), 1);
                    // Takes the letter after the mark, so "&File" gives "f". Equal letters fall
                    // together in the set, which then ends up smaller than the group.
                    letters << text.mid(text.indexOf('&') + 1, 1).toLower();
                }
                QCOMPARE(letters.size(), group.size());
            }
        }
        QCOMPARE(titles, QStringList({"&File", "&Edit", "&View", "&Settings", "&Help"}));
        // Alt+F works as a shortcut of the active window, so activation has to come first.
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        QTest::keyClick(form.get(), Qt::Key_F, Qt::AltModifier);
        QTRY_VERIFY(ui().MenuItem1->isVisible());
        QTest::keyClick(ui().MenuItem1, Qt::Key_Escape);
    }

    // A throw out of a click handler would normally end a Qt program. Here it has to come out as a
    // single error message that carries the exception's text.
    void errorsEscapingAHandlerAreReportedAndTheProgramGoesOn()
    {
        QPushButton button("throw");
        connect(&button, &QPushButton::clicked, [] { throw std::runtime_error("Disk on fire"); });
        QTest::mouseClick(&button, Qt::LeftButton);
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages[0].kind, platform::MessageKind::Error);
        QCOMPARE(messages[0].text, QString("Disk on fire"));
        // The window still answers.
        form->BeginJob();
        QTest::mouseClick(ui().StopButton, Qt::LeftButton);
        QVERIFY(ui().Button4->isEnabled());
    }

    // Values are held between the two limits: 150 becomes 100 and -3 becomes 0.
    void progressRingClampsAndStartsAtZero()
    {
        platform::ProgressRing* ring = ui().Bar1;
        QCOMPARE(ring->minValue(), 0);
        QCOMPARE(ring->maxValue(), 100);
        QCOMPARE(ring->value(), 0);
        ring->setValue(150);
        QCOMPARE(ring->value(), 100);
        ring->setValue(-3);
        QCOMPARE(ring->value(), 0);
        // A maximum of -1 lies below the minimum of 0. The minimum has to win, so setting 5 gives
        // 0 and not -1.
        ring->setMaxValue(-1);  // an empty batch list
        ring->setValue(5);
        QCOMPARE(ring->value(), 0);
    }

    // Numbers outside the range stop at its ends, 0 and 1024. Text that is not wholly a number
    // leaves the spinner at its starting 128; a leading blank is accepted, trailing letters are
    // not.
    void tileSizeSpinnerReadsItsEditBox_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("position");
        QTest::newRow("number") << "256" << 256;
        QTest::newRow("above") << "5000" << 1024;
        QTest::newRow("below") << "-8" << 0;
        QTest::newRow("leading blank") << " 64" << 64;
        QTest::newRow("letters keep the last") << "abc" << 128;
        QTest::newRow("trailing text") << "64px" << 128;
    }

    void tileSizeSpinnerReadsItsEditBox()
    {
        QFETCH(QString, text);
        QFETCH(int, position);
        // Changing the text alone has to move the spinner, without Enter or a change of focus.
        ui().Edit3->setText(text);
        QCOMPARE(ui().UpDown1->position(), position);
    }

    void workFolderFollowsTmpAndIsRecreated()
    {
        QTemporaryDir temp;
        QVERIFY(temp.isValid());
        // Kept to be put back below, because main() points TEMP at its scratch folder and later
        // windows should go on using that.
        QByteArray oldTemp = qgetenv("TEMP"), oldTmp = qgetenv("TMP");
        // With TEMP set, TMP would not decide the outcome, so TEMP has to go first.
        qunsetenv("TEMP");
        qputenv("TMP", temp.path().toUtf8());
        std::filesystem::path expected = std::filesystem::path(temp.path().toStdString()) / "QORX";
        QCOMPARE(platform::WorkFolder(), expected);
        QVERIFY(std::filesystem::is_directory(expected));
        // The next call has to make the folder anew, so WorkFolder() cannot rely on having created
        // it once.
        std::filesystem::remove_all(expected);
        QCOMPARE(platform::WorkFolder(), expected);
        QVERIFY(std::filesystem::is_directory(expected));
        QCOMPARE(platform::ModelsFolder(), expected / "models");
        qputenv("TEMP", oldTemp);
        qputenv("TMP", oldTmp);
    }
};

int main(int argc, char** argv)
{
    VantrelApplication application(argc, argv);
    // The engine's working folder goes to a scratch place, never the user's.
    QTemporaryDir temp;
    // Set before any window is made, so start-up already finds the scratch folder. temp lives
    // until main() returns and then removes it.
    qputenv("TEMP", temp.path().toUtf8());
    MainWindowTest test;
    // qExec() returns the number of failed tests, so the program's exit code is 0 only when all
    // passed.
    return QTest::qExec(&test, argc, argv);
}

#include "test_main_window.moc"
