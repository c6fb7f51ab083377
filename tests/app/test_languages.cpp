/*
 * Drives the translation functions and the windows that use them, first with small tables written
 * on the spot and then with the shipped ones. The table in force outlives the window it was loaded
 * for: TranslateWindow replaces it and later lookups read it, so the order of calls within a test
 * matters. Before a test, init makes a new scratch directory current and loads an empty table;
 * cleanup leaves that directory and deletes it. The message presenter and the URL opener are also
 * shared by the whole run, so a test that swaps one puts a harmless one back at its end.
 */
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QPlainTextEdit>
#include <QTimer>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QTabBar>
#include <QToolButton>
#include <QTemporaryDir>
#include <QTest>
#include <QSet>
#include <functional>
#include <optional>
#include <memory>

#include "app/TAboutForm.h"
#include "app/TForm1.h"
#include "app/TLangForm.h"
#include "app/Translation.h"
#include "app/VantrelApplication.h"
#include "platform/qt/Caption.h"
#include "platform/qt/Desktop.h"
#include "platform/qt/ImageControl.h"
#include "platform/qt/MessageBox.h"
#include "FileDialogs.h"
#include "LayoutChecks.h"

// The tables are looked up in lang/ under the current directory, so every test works in a
// scratch directory of its own and writes the tables it needs there.
class LanguagesTest : public QObject {
    Q_OBJECT

private:
    // Owns the current test's directory; resetting it deletes the directory with the tables
    // inside.
    std::unique_ptr<QTemporaryDir> scratch;
    // Taken once, before init first changes the directory, so cleanup has somewhere to go back to.
    QString startDirectory;

    // Writes the bytes as they are, so a test can supply broken rows, odd line ends or a
    // byte-order mark. The case of `code` is kept in the file name, and a second call for the same
    // code replaces the table. A failed open is recorded as a test failure but returns from this
    // helper only.
    void writeTable(const QString& code, const QByteArray& content)
    {
        QDir().mkpath("lang");
        QFile file("lang/" + code + ".txt");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    // Takes the key from the program's own function, so row("Start", "Los") gives "5EB87A8B=Los"
    // and a line feed. The translation is not escaped: a bar or an equals sign reaches the table
    // as it is.
    static QByteArray row(const QString& english, const QString& translation)
    {
        return (app::TranslationKey(english) + "=" + translation + "\n").toUtf8();
    }

private slots:
    void initTestCase()
    {
        startDirectory = QDir::currentPath();
        // A real message box would wait for a click and stall the run, so messages are swallowed.
        platform::SetMessagePresenter([](QWidget*, platform::MessageKind, const QString&, const QString&) {});
        platform::SetUrlOpener([](const QUrl&) { return true; });
    }

    // Qt Test calls this before each test function and again before each row of a data-driven one,
    // so rows cannot influence one another.
    void init()
    {
        scratch = std::make_unique<QTemporaryDir>();
        QVERIFY(QDir::setCurrent(scratch->path()));
        // Code that looks up TEMP is pointed at the scratch directory, so what it writes there is
        // deleted with it.
        qputenv("TEMP", scratch->path().toUtf8());
        // Start every test from an empty table.
        writeTable("empty", "");
        // The null window means that only the table is loaded and no captions are changed. The
        // file has to exist: a code without a table would leave the previous test's rows in force.
        app::TranslateWindow("empty", nullptr);
    }

    void cleanup()
    {
        // Leaves the scratch directory before it is deleted, since some systems refuse to remove
        // the current directory.
        QDir::setCurrent(startDirectory);
        scratch.reset();
    }

    void keys_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("key");
        QTest::newRow("empty") << "" << "00000000";
        QTest::newRow("ascii") << "Start" << "5EB87A8B";
        // CBF43926 is the well-known CRC-32 result for these nine digits, which ties the key to
        // the standard checksum and not just to itself.
        QTest::newRow("check value") << "123456789" << "CBF43926";
        QTest::newRow("utf-8") << QString::fromUtf8("zdjęcie") << app::TranslationKey(QString::fromUtf8("zdjęcie"));
    }

    void keys()
    {
        QFETCH(QString, text);
        QFETCH(QString, key);
        QCOMPARE(app::TranslationKey(text), key);
        // Leading zeros must be kept: the empty text gives 00000000, not a single 0.
        QCOMPARE(key.size(), 8);
        QCOMPARE(key, key.toUpper());
    }

    // Each row is a whole table file, a text to look up and the answer. Where the expected answer
    // is "Start" itself, the lookup must find nothing usable and hand back the English.
    void tableRows_data()
    {
        QTest::addColumn<QByteArray>("table");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        const QString start = app::TranslationKey("Start");
        QTest::newRow("plain") << row("Start", "Los") << "Start" << "Los";
        QTest::newRow("lower-case key") << (start.toLower() + "=Los\n").toUtf8() << "Start" << "Los";
        QTest::newRow("first of two rows wins") << row("Start", "Los") + row("Start", "Anfang") << "Start" << "Los";
        // Only the first equals sign separates key from text, so the second one here stays in the
        // translation.
        QTest::newRow("equals sign in the text") << row("Start", "a=b") << "Start" << "a=b";
        // The key read from this line is nine characters long with its blank, so it does not match
        // the eight of "Start".
        QTest::newRow("blank before the equals sign is part of the key")
            << (start + " =Los\n").toUtf8() << "Start" << "Start";
        QTest::newRow("blank after it is part of the text") << row("Start", " Los") << "Start" << " Los";
        QTest::newRow("bar is a line break") << row("Start", "Los|jetzt") << "Start" << "Los\r\njetzt";
        // If the mark were not skipped it would become part of the first key, and the first row of
        // the file would never match.
        QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF") + row("Start", "Los") << "Start" << "Los";
        // Looks up the second row on purpose: if a lone CR did not end a line, "Stop" would be
        // buried in the text of "Start".
        QTest::newRow("CR line ends") << (start + "=Los\r" + app::TranslationKey("Stop") + "=Halt\r").toUtf8()
                                      << "Stop" << "Halt";
        QTest::newRow("empty translation keeps English") << row("Start", "") << "Start" << "Start";
        QTest::newRow("no row") << row("Stop", "Halt") << "Start" << "Start";
        QTest::newRow("line without equals sign") << start.toUtf8() + "\n" << "Start" << "Start";
    }

    void tableRows()
    {
        QFETCH(QByteArray, table);
        QFETCH(QString, text);
        QFETCH(QString, expected);
        writeTable("xx", table);
        app::TranslateWindow("xx", nullptr);
        QCOMPARE(app::TranslateText(text), expected);
    }

    void switchingLanguagesAlwaysStartsFromEnglish()
    {
        // The last row's English is the empty text, so its key is 00000000.
        writeTable("de", row("Start", "Los") + row("Settings", "Einstellungen") + row("", "LEER"));
        writeTable("pl", row("Start", "Uruchom"));
        TForm1 form;
        Ui::TForm1& ui = form.Controls();

        app::TranslateWindow("de", &form);
        QCOMPARE(ui.Button4->text(), QString("Los"));
        // The tab and the menu below share the English "Settings", so one row translates both.
        QCOMPARE(ui.PageControl1->tabText(5), QString("Einstellungen"));
        QCOMPARE(platform::WithoutMnemonic(ui.MenuItem8->title()), QString("Einstellungen"));
        // Key 00000000 reaches every designed caption that is empty.
        QCOMPARE(ui.ResLabel->text(), QString("LEER"));

        // The program changes a caption; the next language starts from the recorded English.
        ui.ResLabel->setText("640 x 480 px");
        // This table has rows for neither "Settings" nor the empty text, so both captions must go
        // back to English. For ResLabel that is the empty designed text, and the "640 x 480 px"
        // set above is dropped.
        app::TranslateWindow("pl", &form);
        QCOMPARE(ui.Button4->text(), QString("Uruchom"));
        QCOMPARE(ui.PageControl1->tabText(5), QString("Settings"));
        QCOMPARE(ui.ResLabel->text(), QString(""));

        app::TranslateWindow("de", &form);
        // A form that has only ever seen German serves as the yardstick: going through Polish and
        // back must leave the first form with the same captions.
        TForm1 direct;
        app::TranslateWindow("de", &direct);
        QCOMPARE(ui.Button4->text(), direct.Controls().Button4->text());
        QCOMPARE(ui.ResLabel->text(), direct.Controls().ResLabel->text());
    }

    void missingTablesKeepWhatIsInForce()
    {
        writeTable("de", row("Start", "Los"));
        TForm1 form;
        app::TranslateWindow("de", &form);
        app::TranslateWindow("zz", &form);  // no such table
        QCOMPARE(form.Controls().Button4->text(), QString("Los"));

        // Losing the whole directory must count as a missing table, not as an error or a return to
        // English.
        QDir("lang").removeRecursively();
        app::TranslateWindow("de", &form);
        QCOMPARE(form.Controls().Button4->text(), QString("Los"));
    }

    // The file is pl.txt and the code is PL, so on a file system that tells case apart the name
    // cannot simply be opened as given.
    void codesMatchTablesInEitherCase()
    {
        writeTable("pl", row("Start", "Uruchom"));
        TForm1 form;
        app::TranslateWindow("PL", &form);
        QCOMPARE(form.Controls().Button4->text(), QString("Uruchom"));
    }

    // The code comes from config.txt, which the user may edit: it names a table in lang/ and is
    // never taken as a path to a file elsewhere.
    void codesAreNeverPaths()
    {
        // German is put in force first, so a refused code shows as "Los" left unchanged.
        writeTable("de", row("Start", "Los"));
        // Lies one level above lang/, where "lang/" + "../planted" + ".txt" would lead. Its row is
        // valid, so following the path would turn the button into "PLANTED".
        QFile elsewhere("planted.txt");
        QVERIFY(elsewhere.open(QIODevice::WriteOnly));
        elsewhere.write(row("Start", "PLANTED"));
        // Closing writes the buffered row to disk; otherwise the file could look empty and the
        // test would pass for the wrong reason.
        elsewhere.close();
        TForm1 form;
        app::TranslateWindow("de", &form);
        for (const char* code : {"../planted", "./../planted"}) {
            app::TranslateWindow(code, &form);
            QCOMPARE(form.Controls().Button4->text(), QString("Los"));
        }
    }

    // The buttons of a question box are Qt's own; they follow the language of the table in force
    // where Qt translates them, as a language without a table of ours leaves them alone.
    void questionButtonsSpeakTheTablesLanguage()
    {
        // Makes a new box on each call, so the text is what Qt supplies at that moment. The
        // mnemonic mark is removed because its place differs between languages.
        const auto noButton = [] {
            QMessageBox box(QMessageBox::Question, "", "", QMessageBox::Yes | QMessageBox::No);
            return box.button(QMessageBox::No)->text().remove('&');
        };
        // The rows hardly matter here; the files only have to exist for their codes to be
        // accepted.
        for (const char* code : {"de", "NO", "sv", "en"})
            writeTable(code, row("Start", "x"));
        QCOMPARE(noButton(), QString("No"));
        app::TranslateWindow("de", nullptr);
        QCOMPARE(noButton(), QString("Nein"));
        app::TranslateWindow("zz", nullptr);  // no such table: German stays in force
        QCOMPARE(noButton(), QString("Nein"));
        app::TranslateWindow("NO", nullptr);  // the code Dutch carries
        QCOMPARE(noButton(), QString("Nee"));
        app::TranslateWindow("sv", nullptr);  // Qt has no Swedish of its own
        QCOMPARE(noButton(), QString("No"));
        // Puts German back first, so that "en" has something to undo: after Swedish the button
        // already reads "No".
        app::TranslateWindow("de", nullptr);
        app::TranslateWindow("en", nullptr);
        QCOMPARE(noButton(), QString("No"));
    }

    void unreadableTableRaisesAndKeepsTheTable()
    {
        writeTable("de", row("Start", "Los"));
        app::TranslateWindow("de", nullptr);
        // Even root cannot read process memory at address 0, so this file exists but fails to read.
        QVERIFY(QFile::link("/proc/self/mem", "lang/xx.txt"));
        // The link can be found and opened, so this is a read error and not a missing table, and
        // it must reach the caller. The lookup below shows that the old rows are kept until the
        // new ones have been read.
        QVERIFY_THROWS_EXCEPTION(std::exception, app::TranslateWindow("xx", nullptr));
        QCOMPARE(app::TranslateText("Start"), QString("Los"));
    }

    // The image and the label of a language are separate controls whose names end in the same
    // code, so a click on ImgPL or on LabPL must give "PL".
    void languageWindowSetsTheCodeFromTheControlName()
    {
        writeTable("pl", row("Start", "Uruchom"));
        writeTable("no", row("Start", "Start maar"));
        TForm1 form;
        TLangForm languages;
        form.AttachLanguageWindow(&languages);
        Ui::TLangForm& ui = languages.Controls();
        languages.show();
        QVERIFY(QTest::qWaitForWindowExposed(&languages));

        QTest::mouseClick(ui.ImgPL, Qt::LeftButton);
        QCOMPARE(form.Language(), QString("PL"));
        QCOMPARE(form.Controls().Button4->text(), QString("Uruchom"));
        // Moves the code away from PL, so the label's click has to set it again and cannot pass on
        // what the image's click left behind.
        form.SetLanguage("EN");
        QTest::mouseClick(ui.LabPL, Qt::LeftButton);
        QCOMPARE(form.Language(), QString("PL"));

        QTest::mouseClick(ui.LabNO, Qt::LeftButton);
        QCOMPARE(form.Language(), QString("NO"));
        QCOMPARE(form.Controls().Button4->text(), QString("Start maar"));
        // Choosing a language leaves the window open, so another can be tried at once.
        QVERIFY(languages.isVisible());

        // The Language window itself is never translated.
        QCOMPARE(ui.LabPL->text(), QString("Polish"));
        QCOMPARE(languages.windowTitle(), QString("Language"));
        QVERIFY(!ui.ImgSV->picture().isNull());
    }

    void aboutWindowLinkAndClose()
    {
        QList<QUrl> opened;
        // Records the links instead of opening them, so the test can show that none was followed.
        platform::SetUrlOpener([&](const QUrl& url) {
            opened << url;
            return true;
        });
        TAboutForm about;
        Ui::TAboutForm& ui = about.Controls();
        about.show();
        QVERIFY(QTest::qWaitForWindowExposed(&about));
        QCOMPARE(ui.Label1->text(), QString("Vantrel 1.6"));
        QVERIFY(ui.Memo1->toPlainText().startsWith("All test images are released under CC0 licence."));
        QVERIFY(ui.Memo1->isReadOnly());

        // Enter and leave events are sent straight to the label, because a hidden control gets
        // none from the mouse. sendEvent returns after they are handled, so the colour can be read
        // at once.
        QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
        QCoreApplication::sendEvent(ui.Label2, &enter);
        QCOMPARE(ui.Label2->palette().color(QPalette::WindowText), QColor(Qt::red));
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(ui.Label2, &leave);
        QCOMPARE(ui.Label2->palette().color(QPalette::WindowText), QColor(Qt::black));
        // With no web site of ours there is no link to show or follow.
        QVERIFY(!ui.Label2->isVisible());
        // A hidden label cannot be clicked, so the handler is called directly; even then it must
        // open nothing.
        about.Label2Click();
        QVERIFY(opened.isEmpty());

        QTest::mouseClick(ui.Button1, Qt::LeftButton);
        QVERIFY(!about.isVisible());
        about.show();
        QVERIFY(about.isVisible());
        // The window was closed and shown again, so the key press waits until it is active.
        QVERIFY(QTest::qWaitForWindowActive(&about));
        QTest::keyClick(&about, Qt::Key_Escape);
        QVERIFY(!about.isVisible());
        // The recorder refers to the local list, so it is replaced before that list goes out of
        // scope.
        platform::SetUrlOpener([](const QUrl&) { return true; });
    }

    void menuShowsTheSecondaryWindows()
    {
        TForm1 form;
        TAboutForm about;
        TLangForm languages;
        form.AttachAboutWindow(&about);
        form.AttachLanguageWindow(&languages);
        form.show();
        form.Controls().MenuItem13->trigger();
        QVERIFY(languages.isVisible());
        form.Controls().MenuItem10->trigger();
        QVERIFY(about.isVisible());
        // The About window speaks the main window's language, shown or not; the Language window
        // names the languages in English whatever the main window speaks.
        writeTable("de", row("About", "Über") + row("Language", "Sprache") + row("Close", "Schließen"));
        // The table was written after both windows were opened, so their captions must change
        // while they are on screen.
        form.SetLanguage("de");
        // The table's row is for "About" and has no mnemonic mark, so the key is made without the
        // mark and the mark is put back on the translation.
        QCOMPARE(form.Controls().MenuItem10->text(), QString("&Über"));
        QCOMPARE(about.windowTitle(), QString("Über"));
        QCOMPARE(about.Controls().Button1->text(), QString("Schließen"));
        QCOMPARE(about.Controls().Label1->text(), QString("Vantrel 1.6"));
        QCOMPARE(languages.windowTitle(), QString("Language"));
        // Attached after the language was chosen, so no later language change will reach it; it
        // must be in German by the time the menu has shown it.
        TAboutForm later;
        form.AttachAboutWindow(&later);
        form.Controls().MenuItem10->trigger();
        QCOMPARE(later.Controls().Button1->text(), QString("Schließen"));
    }

    // The Open dialog's "All supported" filter speaks the language in force, also after a change.
    void openDialogFilterSpeaksTheLanguage()
    {
        writeTable("de", row("All supported", "Alle unterstützten"));
        writeTable("cs", row("All supported", "Všechny podporované"));
        // One form serves both languages, so a filter text kept from the first opening would show
        // up in the second.
        TForm1 form;
        form.show();
        QStringList firstFilters;
        for (const char* code : {"de", "cs"}) {
            form.SetLanguage(code);
            // The answer has to be in place before the menu item is triggered, because that is
            // what opens the dialog.
            support::AnswerNextFileDialog(&form, [&firstFilters](QFileDialog* dialog) {
                // Keeps what stands before the first " (", so "Name (*.a *.b)" gives "Name".
                // value(0) gives an empty text when there are no filters, which then fails the
                // comparison at the end.
                firstFilters << dialog->nameFilters().value(0).section(" (", 0, 0);
                return false;
            });
            form.Controls().MenuItem4->trigger();
        }
        QCOMPARE(firstFilters, QStringList({"Alle unterstützten", QString::fromUtf8("Všechny podporované")}));
    }

    // A message box is wide enough for its title beside the title bar's icon and buttons, so a
    // translated title longer than its message is not cut off.
    void messageBoxesMakeRoomForTheirTitle()
    {
        // The presenter of initTestCase would swallow the message, so it is taken out to get a
        // real box and kept to be put back afterwards.
        const platform::MessagePresenter tests = platform::SetMessagePresenter({});
        const QString title = QString::fromUtf8("Stapelverarbeitung vollständig abgeschlossen");
        int width = 0;
        // Must be queued before ShowInformation, which does not return until the box is closed;
        // the timer fires in the box's own event loop. If no box is found, width stays 0 and the
        // last check fails too.
        QTimer::singleShot(0, [&width] {
            QWidget* box = QApplication::activeModalWidget();
            QVERIFY(box);
            width = box->width();
            box->close();
        });
        // A message of one character leaves the title as the only reason for the box to be wide.
        platform::ShowInformation(nullptr, title, "1");
        platform::SetMessagePresenter(tests);
        // Measures the title in bold with the title bar's font. The 150 pixels added below are the
        // room required beside the text.
        QFont bold = QApplication::font("QMdiSubWindowTitleBar");
        bold.setBold(true);
        QVERIFY2(width >= QFontMetrics(bold).horizontalAdvance(title) + 150, qPrintable(QString::number(width)));
    }

    // The keys are those the running window computes from its captions, not those of the form
    // file: every designed caption must come out as one of the table's translations.
    void shippedTablesTranslateEveryCaption()
    {
        const QDir shipped(QStringLiteral(VANTREL_LANG_DIR));
        const QStringList tables = shipped.entryList({"*.txt"}, QDir::Files);
        // Fixes the number of tables, so one that is lost, or added without updating the tests, is
        // noticed.
        QCOMPARE(tables.size(), 10);
        QDir().mkpath("lang");
        TForm1 form;
        TAboutForm about;
        // Read before the first translation, so that credits left in English can be told apart
        // below.
        const QString credits = about.Controls().Memo1->toPlainText();
        QStringList untranslated;
        for (const QString& table : tables) {
            QVERIFY(QFile::copy(shipped.filePath(table), "lang/" + table));
            QFile file("lang/" + table);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QSet<QString> translations;
            for (const QString& line : QString::fromUtf8(file.readAll()).split('\n')) {
                const qsizetype separator = line.indexOf('=');
                // Skips lines with no equals sign (-1) and lines with an empty key (0).
                if (separator > 0)
                    translations << line.mid(separator + 1).trimmed().replace('|', '\n');
            }
            const QString code = table.left(table.size() - 4);
            if (code == "en")  // its rows are empty: English stays
                continue;
            // Loads the table as well as translating the form, so it has to come before
            // TranslateCaptions, which has no code of its own. The About window is not attached to
            // the form here and needs that second call.
            app::TranslateWindow(code, &form);
            app::TranslateCaptions(&about);
            // Visits a component and then its children, objects that are not widgets included. It
            // is a std::function so that the lambda can call itself by name.
            std::function<void(QObject*)> walk = [&](QObject* component) {
                // A dialog is left out together with everything below it.
                if (component->inherits("QDialog"))
                    return;
                const QString name = component->objectName();
                // The method lists speak the language too, and keep the numbers the English items show.
                if (auto* combo = qobject_cast<QComboBox*>(component); combo && name.startsWith("MetCombo"))
                    for (int i = 0; i < combo->count(); ++i) {
                        // The English item is kept beside the shown one. Their first three
                        // characters must agree, so a translation that changes or drops the number
                        // is reported even when the table contains it.
                        const QString english = combo->itemData(i, app::kEnglishItemRole).toString();
                        if (!translations.contains(combo->itemText(i)) || english.left(3) != combo->itemText(i).left(3))
                            untranslated << code + " " + name + " item: " + combo->itemText(i);
                    }
                const std::optional<QString> caption = platform::CaptionOf(component);
                // Labels that are not expected to be in the tables, such as the About window's
                // "Vantrel 1.6". The lists are kept per window because the same control name can
                // stand for an ordinary caption in the other one.
                const bool ownName = component->parent() == &about ? QStringList({"Label1", "Label2"}).contains(name)
                                                                   : QStringList({"Label6", "Label7", "Label8"}).contains(name);
                // The caption is brought to the form used in the set: no mnemonic, LF line breaks
                // and no outer blanks. A row "Los|jetzt" is stored with an LF while the window
                // shows CR LF, so without this the two would differ.
                if (caption && !caption->isEmpty() && *caption != "Vantrel" && !name.isEmpty() && !name.startsWith("qt_") &&
                    !ownName &&
                    !translations.contains(platform::WithoutMnemonic(*caption).replace("\r\n", "\n").trimmed()))
                    untranslated << code + " " + name + ": " + caption->left(40);
                for (QObject* child : component->children())
                    walk(child);
            };
            walk(&form);
            walk(&about);
            if (!translations.contains(about.Controls().Memo1->toPlainText()) || about.Controls().Memo1->toPlainText() == credits)
                untranslated << code + " About credits";
        }
        // Misses are collected over all tables and windows, so one failing run lists them all.
        QVERIFY2(untranslated.isEmpty(), qPrintable(untranslated.join('\n')));
    }

    // Every caption of the main window, in every shipped language, fits its control with the
    // window at its smallest: the layouts make that as large as the language in force needs.
    void shippedTranslationsFitTheirControls()
    {
        const QDir shipped(QStringLiteral(VANTREL_LANG_DIR));
        QVERIFY(shipped.exists());
        QDir().mkpath("lang");
        const QStringList tables = shipped.entryList({"*.txt"}, QDir::Files);
        QCOMPARE(tables.size(), 10);
        for (const QString& table : tables)
            QVERIFY(QFile::copy(shipped.filePath(table), "lang/" + table));

        TForm1 form;
        // The form has to be on screen, because hidden controls are skipped below and layouts
        // settle only when shown.
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // Started in a font world of one family (tests/fonts), the test must really measure with it.
        const QString font = qEnvironmentVariable("VANTREL_TEST_FONT");
        if (!font.isEmpty())
            QCOMPARE(QFontInfo(form.font()).family(), font);
        QStringList overflows;
        QStringList smallest;
        QTabWidget* pages = form.Controls().PageControl1;
        for (const QString& table : tables) {
            const QString code = table.left(table.size() - 4);
            app::TranslateWindow(code, &form);
            // Lets the layouts take in the new captions first; otherwise the resize would stop at
            // the previous language's minimum.
            QCoreApplication::processEvents();
            // Asks for less than is possible, so the window stops at its minimum size.
            form.resize(1, 1);
            QCoreApplication::processEvents();
            // The second comparison catches a minimum that was set by hand or left over and no
            // longer follows the layouts.
            if (form.size() != form.minimumSize() || form.minimumSize() != form.minimumSizeHint())
                overflows << code + " window not at the layouts' minimum";
            smallest << QString("%1 %2x%3").arg(code).arg(form.width()).arg(form.height());
            for (int index = 0; index < pages->count(); ++index) {
                if (!pages->isTabEnabled(index))
                    continue;
                QWidget* page = pages->widget(index);
                // Controls on the other pages are not visible, so a page must be current and laid
                // out before it is measured.
                pages->setCurrentWidget(page);
                QCoreApplication::processEvents();
                for (const QString& fault : support::LayoutFaults(page))
                    overflows << code + " " + fault;
                const QList<QWidget*> widgets = page->findChildren<QWidget*>();
                for (QWidget* widget : widgets) {
                    // Designed controls only, as they show on the page: Qt's own inner widgets have
                    // no caption of ours.
                    if (widget->objectName().isEmpty() || widget->objectName().startsWith("qt_") ||
                        qobject_cast<QToolButton*>(widget) || !widget->isVisible())
                        continue;
                    QFontMetrics metrics(widget->font());
                    QString text;
                    int room = widget->width();
                    int height = widget->height();
                    bool wraps = false;
                    if (auto* label = qobject_cast<QLabel*>(widget)) {
                        text = label->text();
                        wraps = label->wordWrap();
                    } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
                        text = button->text();
                        // A push button gives up 8 pixels of its width to its frame.
                        room = widget->width() - (qobject_cast<QPushButton*>(widget) ? 8 : 0);
                        // A button may reach past its parent's edge, where it is cut off. One 120
                        // wide at x = 200 in a parent 300 wide has only 100 to show its text.
                        room = std::min(room, button->parentWidget()->width() - button->x());
                        // Check boxes and the like are judged by their size hint, which includes
                        // the indicator, with 8 pixels of tolerance; the plain text measurement
                        // further down is then skipped for them.
                        if (button->sizeHint().width() > room + 8 && !qobject_cast<QPushButton*>(widget))
                            overflows << code + " " + widget->objectName() + ": " + text;
                        if (!qobject_cast<QPushButton*>(widget))
                            continue;
                    } else if (auto* group = qobject_cast<QGroupBox*>(widget)) {
                        text = group->title();
                    } else {
                        continue;
                    }
                    if (text.isEmpty())
                        continue;
                    // Wrapped text is laid out in the real width with ample height, which yields
                    // the height it needs. Other text gets ample width, which yields its natural
                    // width.
                    QRect needed = wraps ? metrics.boundingRect(QRect(0, 0, room, 10000), Qt::TextWordWrap, text)
                                         : metrics.boundingRect(QRect(0, 0, 100000, 1000), 0, text);
                    // Wrapped text can still be too wide when a single word is longer than the
                    // room. Height is checked for wrapped text only.
                    if (needed.width() > room || (wraps && needed.height() > height))
                        overflows << QString("%1 %2: needs %3x%4, has %5x%6: %7")
                                         .arg(code, widget->objectName())
                                         .arg(needed.width())
                                         .arg(needed.height())
                                         .arg(room)
                                         .arg(height)
                                         .arg(text.left(40));
                }
            }
            // Tabs must all stay visible side by side.
            QTabBar* tabs = form.Controls().PageControl1->tabBar();
            int tabWidth = 0;
            for (int i = 0; i < tabs->count(); ++i)
                if (tabs->isTabVisible(i))
                    tabWidth += tabs->tabRect(i).width();
            // When the tabs together are wider than the control, the bar can no longer show them
            // all at once. The report gives the width of each tab, to show which translation to
            // shorten.
            if (tabWidth > form.Controls().PageControl1->width()) {
                QStringList widths;
                for (int i = 0; i < tabs->count(); ++i)
                    widths << tabs->tabText(i) + "=" + QString::number(tabs->tabRect(i).width());
                overflows << code + " tabs: " + QString::number(tabWidth) + " " + widths.join(", ");
            }
        }
        qInfo().noquote() << "smallest windows:" << smallest.join(", ");
        // The full list goes to the log, unquoted so that its line breaks survive; the failure
        // message itself gives only the count.
        if (!overflows.isEmpty())
            qWarning().noquote() << overflows.join('\n');
        QVERIFY2(overflows.isEmpty(), qPrintable(QString::number(overflows.size()) + " captions overflow"));
    }
};

// Written out in place of Qt's ready-made test main, so the windows run under the program's own
// application class. That object must exist before any widget is made. The result is the number of
// failed tests, 0 when all pass.
int main(int argc, char** argv)
{
    VantrelApplication application(argc, argv);
    LanguagesTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_languages.moc"
