/*
 * Builds the real main window again and again and checks what its start-up and its end leave on
 * disk and on screen. Construction of TForm1 unpacks Data.spa into TEMP, lists the devices and
 * applies config.txt, so each test function prepares these first. Saved settings are read back
 * only after the scope holding the window has closed. The fixture gives every test function fresh
 * folders, while config.txt and the archive stay beside the test program and have to be put right
 * after each one.
 */
#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QGroupBox>
#include <QTemporaryDir>
#include <QTest>
#include <filesystem>

#include "app/TForm1.h"
#include "app/VantrelApplication.h"
#include "platform/Folders.h"
#include "platform/qt/MessageBox.h"

namespace fs = std::filesystem;

class StartUpTest : public QObject {
    Q_OBJECT

private:
    // Texts of the messages shown since init cleared the list, so it speaks for one test function
    // or data row only.
    QStringList errors;
    std::unique_ptr<QTemporaryDir> temp;     // TEMP: the engine's working folder goes here
    std::unique_ptr<QTemporaryDir> current;  // the current directory, with lang/
    QString startDirectory;

    static QString exeFile(const char* name)
    {
        return QString::fromStdString((platform::ExeFolder() / name).string());
    }

    // A failed QVERIFY in here leaves only this helper: the test is marked as failed, but its
    // caller goes on.
    static void writeConfig(const QByteArray& content)
    {
        QFile file(exeFile("config.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    static QByteArray readConfig()
    {
        QFile file(exeFile("config.txt"));
        // The marker keeps a missing file apart from an empty one in a failed comparison.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
    }

    // The Settings page's devices in the engine's numbering: the processor (device 0) under its
    // own label, then the graphics cards.
    static QList<QCheckBox*> devices(TForm1& form)
    {
        return form.Controls().CpuCheck->findChildren<QCheckBox*>() +
               form.Controls().GpuCheck->findChildren<QCheckBox*>();
    }

private slots:
    void initTestCase()
    {
        startDirectory = QDir::currentPath();
        // Messages are recorded instead of shown, since a modal box would wait for someone to
        // close it.
        platform::SetMessagePresenter([this](QWidget*, platform::MessageKind, const QString&, const QString& text) {
            errors << text;
        });
        QVERIFY2(QFile::exists(exeFile("Data.spa")), "Data.spa is built beside the test");
    }

    void init()
    {
        errors.clear();
        temp = std::make_unique<QTemporaryDir>();
        current = std::make_unique<QTemporaryDir>();
        qputenv("TEMP", temp->path().toUtf8());
        QVERIFY(QDir::setCurrent(current->path()));
        // A relative path, so the current directory has to be switched before this and the copying
        // below.
        QDir().mkpath("lang");
        const QDir shipped(VANTREL_LANG_DIR);
        for (const QString& table : shipped.entryList({"*.txt"}, QDir::Files))
            QVERIFY(QFile::copy(shipped.filePath(table), "lang/" + table));
    }

    void cleanup()
    {
        // Leaves the temporary directory before the next init replaces, and so deletes, it.
        QDir::setCurrent(startDirectory);
        QFile::remove(exeFile("config.txt"));
        // A failed check returns from its test function at once, so the archive is put back here;
        // otherwise every later test would start without it.
        if (QFile::exists(exeFile("Data.spa.away")))
            QFile::rename(exeFile("Data.spa.away"), exeFile("Data.spa"));
    }

    void firstStartUnpacksDiscoversAndAppliesTheSettings()
    {
        writeConfig("256\r\n0\r\nDE\r\n");
        {
            TForm1 form;
            QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));

            const fs::path work = fs::path(temp->path().toStdString()) / "QORX";
            QVERIFY(fs::is_regular_file(work / "qorx.exe"));
            int models = 0;
            for (const auto& entry : fs::directory_iterator(work / "models"))
                models += entry.is_regular_file();
            QCOMPARE(models, 10);

            const QList<QCheckBox*> listed = devices(form);
            QVERIFY(!listed.isEmpty());
            QVERIFY(!listed[0]->text().trimmed().isEmpty());
            QVERIFY(listed[0]->isChecked());
            // The window is never shown, so isVisible() would be false for all its controls;
            // isVisibleTo asks whether the control would show along with the form.
            QVERIFY(!form.Controls().DisabledPanel->isVisibleTo(&form));

            QCOMPARE(form.Controls().UpDown1->position(), 256);
            QCOMPARE(form.Language(), QString("DE"));
            QCOMPARE(form.Controls().PageControl1->tabText(5), QString("Einstellungen"));
            QCOMPARE(form.Controls().MenuItem1->title(), QString("&Datei"));

            // Differs from the 256 loaded, so that the 64 read back below can only come from
            // saving, not from the file written above.
            form.Controls().UpDown1->setPosition(64);
        }
        QCOMPARE(readConfig(), QByteArray("64\r\n0\r\nDE\r\n"));

        // A second start checks everything against the archive and finds it in place.
        const QString engine = temp->filePath("QORX/qorx.exe");
        const QDateTime unpacked = QFileInfo(engine).lastModified();
        {
            TForm1 form;
            QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
            QVERIFY(!devices(form).isEmpty());
        }
        // An unchanged modification time is the sign that the second start did not write the
        // engine again.
        QCOMPARE(QFileInfo(engine).lastModified(), unpacked);
    }

    // An engine cut short by a kill during the first start is mended.
    void anEngineCutShortIsUnpackedAgain()
    {
        {
            TForm1 form;
            QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
        }
        const QString engine = temp->filePath("QORX/qorx.exe");
        const qint64 size = QFileInfo(engine).size();
        {
            QFile file(engine);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.resize(size / 3));
            // Takes the execute right away as well, so the check of isExecutable below shows that
            // mending restores the rights and not just the length.
            QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
        }
        TForm1 form;
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
        QCOMPARE(QFileInfo(engine).size(), size);
        QVERIFY(QFileInfo(engine).isExecutable());
        QVERIFY(!devices(form).isEmpty());
    }

    // What a kill during saving left beside config.txt goes at the next start.
    void aSaveInterruptedByAKillLeavesNothingBehind()
    {
        writeConfig("64\r\n0\r\nen\r\n");
        const QString stray = exeFile("config.txt.Ab12Cd");
        const QString fresh = exeFile("config.txt.Zz99Yy");
        const QString other = exeFile("config.txt.backup");
        for (const QString& name : {stray, fresh, other}) {
            QFile file(name);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("64\r\n");
        }
        {
            QFile file(stray);
            QVERIFY(file.open(QIODevice::ReadWrite));
            // Only the age, one hour, sets this file apart from the fresh one, whose name has the
            // same form. setFileTime needs the file open.
            QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
        }
        {
            TForm1 form;
            QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
            QCOMPARE(form.Controls().UpDown1->position(), 64);
        }
        QVERIFY(!QFile::exists(stray));
        // One being written right now by another copy of the program, and a name of someone
        // else's, stay.
        QVERIFY(QFile::exists(fresh));
        QVERIFY(QFile::exists(other));
        // cleanup does not know these two names, so they are removed here.
        QFile::remove(fresh);
        QFile::remove(other);
    }

    void missingArchiveIsReportedAndLeavesTheSettingsAlone_data()
    {
        QTest::addColumn<bool>("unpackedBefore");
        QTest::newRow("first start") << false;
        // The files in place are checked against the archive at every start.
        QTest::newRow("later start") << true;
    }

    void missingArchiveIsReportedAndLeavesTheSettingsAlone()
    {
        QFETCH(bool, unpackedBefore);
        // Leaves an unpacked engine in this row's TEMP; init runs for each row, so the other row
        // finds the folder empty.
        if (unpackedBefore) {
            TForm1 form;
            QVERIFY(errors.isEmpty());
        }
        const QByteArray saved("64\r\n1\r\nPL\r\n");
        // Written after the window above has gone, as a window's end can write config.txt itself.
        writeConfig(saved);
        QVERIFY(QFile::rename(exeFile("Data.spa"), exeFile("Data.spa.away")));
        {
            TForm1 form;
            QCOMPARE(errors.size(), 1);
            QVERIFY2(errors[0].contains("Data.spa"), qPrintable(errors[0]));
            QVERIFY(devices(form).isEmpty());
            QVERIFY(!form.Controls().DisabledPanel->isVisibleTo(&form));
            QVERIFY(form.Controls().PageControl1->isVisibleTo(&form));
            QCOMPARE(form.Controls().PageControl1->tabText(5), QString("Settings"));
            QCOMPARE(form.Controls().UpDown1->position(), 128);
        }
        // The window showed 128 and English texts while the file holds 64 and PL, so saving what
        // was shown would be caught here.
        QCOMPARE(readConfig(), saved);
    }
};

int main(int argc, char** argv)
{
    // Has to exist before any widget is made, and outlives the test object because it is declared
    // first.
    VantrelApplication application(argc, argv);
    StartUpTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_startup.moc"
