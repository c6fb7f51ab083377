// `vantrel --batch` end to end: the real program, started with no display at all, unpacks the
// real engine and its models from the program folder's archive and processes a folder of
// pictures named relative to the caller's folder. Checks its lines, its outputs and its exit
// status.
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <memory>
#include <vector>

#include <signal.h>
#include <sys/types.h>

#include "imaging/ImageCodecs.h"
#include "processing/FilePaths.h"
#include "ProcessingFakes.h"

namespace {

struct Ran {
    int exitCode = -1;
    QStringList lines;  // standard output
    QString errors;     // standard error
};

QSize SizeOf(const QString& path)
{
    const imaging::ImageBuffer image = imaging::LoadImage(processing::ToFilePath(path));
    return {image.width, image.height};
}

} // namespace

class BatchCommandTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir root;
    QString caller;  // the folder the command is given from

    // As the launcher starts it: in its own folder, with no display.
    void start(QProcess& process, const QStringList& arguments, const QString& temp)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            environment.remove(name);
        environment.insert("TEMP", temp);
        environment.insert("VANTREL_START_DIR", caller);
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(QFileInfo(VANTREL_PROGRAM).path());
        process.start(VANTREL_PROGRAM, QStringList{"--batch"} + arguments);
    }

    Ran run(const QStringList& arguments)
    {
        QProcess process;
        start(process, arguments, root.filePath("temp"));
        Ran ran;
        if (!process.waitForFinished(600000) || process.exitStatus() != QProcess::NormalExit)
            return ran;
        ran.exitCode = process.exitCode();
        ran.lines = QString::fromLocal8Bit(process.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        ran.errors = QString::fromLocal8Bit(process.readAllStandardError());
        return ran;
    }

    QString writePicture(const QString& name, QSize size)
    {
        const QString path = caller + "/" + name;
        QDir().mkpath(QFileInfo(path).path());
        proctest::WritePng(proctest::Pattern(size.width(), size.height()), processing::ToFilePath(path));
        return path;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(root.isValid());
        caller = root.filePath("Aufträge");
        QVERIFY(QDir().mkpath(caller) && QDir().mkpath(root.filePath("temp")));
    }

    void helpAndUsageErrors_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("says");
        QTest::newRow("help") << QStringList{"--help"} << 0 << "--task upscale|denoise";
        QTest::newRow("no task") << QStringList{"--method", "photo", "x.png"} << 2 << "--task is missing";
        QTest::newRow("method of the other task")
            << QStringList{"--task", "upscale", "--method", "dither", "x.png"} << 2 << "unknown method dither";
        QTest::newRow("zoom 3") << QStringList{"--task", "upscale", "--method", "photo", "--zoom", "3", "x.png"} << 2
                                << "--zoom is 2 or 4";
        QTest::newRow("unknown option") << QStringList{"--task", "denoise", "--method", "jpeg", "--fast", "x.png"} << 2
                                        << "unknown option --fast";
        QTest::newRow("no pictures") << QStringList{"--task", "denoise", "--method", "jpeg"} << 2
                                     << "no pictures or folders named";
        QTest::newRow("zoom with noise removal")
            << QStringList{"--task", "denoise", "--method", "jpeg", "--zoom", "2", "x.png"} << 2
            << "--zoom is for --task upscale";
        QTest::newRow("a folder that does not exist")
            << QStringList{"--task", "denoise", "--method", "jpeg", "holiday/"} << 2 << "holiday does not exist";
        QTest::newRow("quality out of range")
            << QStringList{"--task", "denoise", "--method", "jpeg", "--quality", "0", "x.png"} << 2 << "--quality";
    }

    void helpAndUsageErrors()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        QFETCH(QString, says);
        const Ran ran = run(arguments);
        QCOMPARE(ran.exitCode, status);
        QVERIFY2((ran.lines.join('\n') + ran.errors).contains(says), qPrintable(ran.lines.join('\n') + ran.errors));
    }

    void aFolderWithADamagedPictureAndThenSkipExisting()
    {
        const QString a = writePicture("Fotos ä/a.png", {24, 16});
        const QString b = writePicture("Fotos ä/innen 日本/b.png", {20, 20});
        const QString damaged = caller + "/Fotos ä/innen 日本/damaged.png";
        {
            QFile file(damaged);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("\x89PNG\r\n\x1a\nnothing after the signature");
        }
        {
            QFile notes(caller + "/Fotos ä/notes.txt");
            QVERIFY(notes.open(QIODevice::WriteOnly));
        }
        const QString out = caller + "/out";
        const QStringList common = {"--task", "upscale", "--method", "photo", "--zoom", "2", "--output", "out",
                                    "--format", "jpg", "--quality", "85", "--tile", "32"};

        Ran ran = run(common + QStringList{"Fotos ä"});
        QCOMPARE(ran.exitCode, 1);
        QCOMPARE(ran.lines.size(), 4);
        QCOMPARE(ran.lines[0], "done: " + a + " -> " + out + "/a-photo-x2.jpg");
        QCOMPARE(ran.lines[1], "done: " + b + " -> " + out + "/b-photo-x2.jpg");
        QVERIFY2(ran.lines[2].startsWith("failed: " + damaged + ": "), qPrintable(ran.lines[2]));
        QCOMPARE(ran.lines[3], QString("2 written, 1 failed, 0 skipped"));
        QVERIFY2(ran.errors.contains("files left out, of a type Vantrel does not read: 1"), qPrintable(ran.errors));
        // Three pictures: each one a third of the way.
        QVERIFY2(ran.errors.contains("\n0%\n33%\n") && ran.errors.endsWith("\n100%\n"), qPrintable(ran.errors));
        QCOMPARE(QDir(out).entryList(QDir::Files, QDir::Name), QStringList({"a-photo-x2.jpg", "b-photo-x2.jpg"}));
        QCOMPARE(SizeOf(out + "/a-photo-x2.jpg"), QSize(48, 32));
        QCOMPARE(SizeOf(out + "/b-photo-x2.jpg"), QSize(40, 40));

        // The good ones again, their outputs there already; a noise run beside the picture.
        ran = run(common + QStringList{"--skip-existing", "Fotos ä/a.png", "Fotos ä/innen 日本/b.png"});
        QCOMPARE(ran.exitCode, 0);
        QCOMPARE(ran.lines, QStringList({"skipped: " + a + ": The output exists already.",
                                         "skipped: " + b + ": The output exists already.",
                                         "0 written, 0 failed, 2 skipped"}));
        ran = run({"--task", "denoise", "--method", "jpeg", "--format", "webp", "Fotos ä/a.png"});
        QCOMPARE(ran.exitCode, 0);
        QCOMPARE(ran.lines.last(), QString("1 written, 0 failed, 0 skipped"));
        QCOMPARE(SizeOf(caller + "/Fotos ä/a-jpeg.webp"), QSize(24, 16));
    }

    // Pictures of one name from two folders into one output folder, x.png beside x.jpg, and a
    // folder processed into itself that holds a file of the name an output would take: every
    // result is written, none over another output or over one of the pictures.
    void noOutputReplacesAnotherOutputOrAPicture()
    {
        const QString day1 = writePicture("dup/day1/IMG_0001.png", {16, 12});
        const QString day2 = writePicture("dup/day2/IMG_0001.png", {20, 16});
        const QString xJpeg = writePicture("dup/x.jpg", {18, 18});
        const QString xPng = writePicture("dup/x.png", {16, 16});
        const QString out = caller + "/dup out";
        const QStringList photo = {"--task", "upscale", "--method", "photo", "--zoom", "2", "--tile", "32"};
        Ran ran = run(photo + QStringList{"--output", "dup out", "dup"});
        QCOMPARE(ran.exitCode, 0);
        QCOMPARE(ran.lines, QStringList({"done: " + day1 + " -> " + out + "/IMG_0001-photo-x2.png",
                                         "done: " + day2 + " -> " + out + "/IMG_0001-photo-x2-2.png",
                                         "done: " + xJpeg + " -> " + out + "/x-photo-x2.png",
                                         "done: " + xPng + " -> " + out + "/x-photo-x2-2.png",
                                         "4 written, 0 failed, 0 skipped"}));
        QCOMPARE(SizeOf(out + "/IMG_0001-photo-x2.png"), QSize(32, 24));
        QCOMPARE(SizeOf(out + "/IMG_0001-photo-x2-2.png"), QSize(40, 32));
        QCOMPARE(SizeOf(out + "/x-photo-x2.png"), QSize(36, 36));
        QCOMPARE(SizeOf(out + "/x-photo-x2-2.png"), QSize(32, 32));

        const QString a = writePicture("self/a.png", {16, 16});
        const QString unrelated = writePicture("self/a-photo-x2.png", {20, 12});
        QFile file(unrelated);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray unrelatedBytes = file.readAll();
        file.close();
        ran = run(photo + QStringList{"self"});
        QCOMPARE(ran.exitCode, 0);
        QCOMPARE(ran.lines, QStringList({"done: " + unrelated + " -> " + caller + "/self/a-photo-x2-photo-x2.png",
                                         "done: " + a + " -> " + caller + "/self/a-photo-x2-2.png",
                                         "2 written, 0 failed, 0 skipped"}));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), unrelatedBytes);
        QCOMPARE(SizeOf(caller + "/self/a-photo-x2-2.png"), QSize(32, 32));
        QCOMPARE(SizeOf(caller + "/self/a-photo-x2-photo-x2.png"), QSize(40, 24));
    }

    // A name holding a line break keeps to its line, quoted; a name the system's encoding cannot
    // read is counted among the files left out rather than passed over.
    void oddNamesKeepToTheirLinesAndAreCounted()
    {
        const QString broken = writePicture("odd/line\nbreak.png", {12, 8});
        writePicture("odd/plain.png", {10, 6});
        proctest::WritePng(proctest::Pattern(6, 6),
                           processing::ToFilePath(caller + "/odd") / std::string("bad \xFF name.png"));
        const Ran ran = run({"--task", "upscale", "--method", "photo", "odd"});
        QCOMPARE(ran.exitCode, 0);
        const QString quoted = "\"" + caller + "/odd/line\\nbreak";
        QCOMPARE(ran.lines, QStringList({"done: " + quoted + ".png\" -> " + quoted + "-photo-x2.png\"",
                                         "done: " + caller + "/odd/plain.png -> " + caller + "/odd/plain-photo-x2.png",
                                         "2 written, 0 failed, 0 skipped"}));
        QCOMPARE(SizeOf(caller + "/odd/line\nbreak-photo-x2.png"), QSize(24, 16));
        QVERIFY2(ran.errors.contains("files left out, whose names are not valid in the system's encoding: 1"),
                 qPrintable(ran.errors));
        QVERIFY(QFile::exists(broken));
    }

    // A device in config.txt that the engine does not list gives the processor, as the window
    // does, with a message; every picture is written. Asked for on the command line, it is refused.
    void aCardThatIsGoneFallsBackToTheProcessor()
    {
        // A program folder of its own, so that its config.txt is this test's.
        const QString program = root.filePath("program");
        QVERIFY(QDir().mkpath(program));
        const QString built = QFileInfo(VANTREL_PROGRAM).path();
        for (const char* name : {"vantrel", "Data.spa", "logo.png"})
            QVERIFY2(QFile::copy(built + "/" + name, program + "/" + name), name);
        QVERIFY(QFile::setPermissions(program + "/vantrel", QFile::ReadOwner | QFile::ExeOwner | QFile::WriteOwner));
        {
            QFile config(program + "/config.txt");
            QVERIFY(config.open(QIODevice::WriteOnly));
            config.write("64\r\n7\r\nen\r\n");
        }
        writePicture("card/p.png", {10, 8});
        const auto runHere = [&](const QStringList& arguments) {
            QProcess process;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
                environment.remove(name);
            environment.insert("TEMP", root.filePath("temp"));
            environment.insert("VANTREL_START_DIR", caller);
            process.setProcessEnvironment(environment);
            process.setWorkingDirectory(program);
            process.start(program + "/vantrel", QStringList{"--batch"} + arguments);
            Ran ran;
            if (process.waitForFinished(600000) && process.exitStatus() == QProcess::NormalExit)
                ran.exitCode = process.exitCode();
            ran.lines = QString::fromLocal8Bit(process.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
            ran.errors = QString::fromLocal8Bit(process.readAllStandardError());
            return ran;
        };
        Ran ran = runHere({"--task", "denoise", "--method", "jpeg", "card"});
        QCOMPARE(ran.exitCode, 0);
        QCOMPARE(ran.lines.last(), QString("1 written, 0 failed, 0 skipped"));
        QVERIFY2(ran.errors.contains("the device 7 named in " + program + "/config.txt does not exist; the processor "
                                     "(device 0) is used"),
                 qPrintable(ran.errors));
        QVERIFY(QFile::exists(caller + "/card/p-jpeg.png"));

        ran = runHere({"--task", "denoise", "--method", "jpeg", "--card", "7", "--skip-existing", "card"});
        QCOMPARE(ran.exitCode, 2);
        QVERIFY2(ran.errors.contains("--card 7: there is no such device"), qPrintable(ran.errors));
    }

    // Ctrl+C during a batch: the engine's run is ended and that picture is not written, the
    // pictures done stay, the scratch files go, and the program says so and ends with 130 (it
    // used to die on the spot, leaving its scratch files). A picture's output is written while
    // the engine works on the next one and reported done as soon as it is written, so when the
    // first is reported done the engine is at the second.
    void ctrlCStopsAfterEndingTheEngineRun()
    {
        const QString temp = root.filePath("interrupted temp");
        QVERIFY(QDir().mkpath(temp));
        for (const char* name : {"first", "second", "third"})
            writePicture(QString("big/%1.png").arg(name), {900, 700});
        QProcess process;
        start(process, {"--task", "upscale", "--method", "photo", "--zoom", "4", "--tile", "128", "big"}, temp);
        QByteArray said;
        while (!said.contains("done: ") && process.waitForReadyRead(120000))
            said += process.readAllStandardOutput();
        QVERIFY2(said.contains("done: "), said.constData());
        QVERIFY(::kill(pid_t(process.processId()), SIGINT) == 0);
        QVERIFY(process.waitForFinished(120000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 130);
        said += process.readAllStandardOutput();
        const QStringList lines = QString::fromLocal8Bit(said).split('\n', Qt::SkipEmptyParts);
        QVERIFY2(lines.size() == 3, qPrintable(lines.join(" / ")));
        QVERIFY2(lines[0].startsWith("done: " + caller + "/big/first.png"), qPrintable(lines[0]));
        QCOMPARE(lines[1], QString("stopped"));
        QCOMPARE(lines[2], QString("1 written, 0 failed, 0 skipped"));
        QCOMPARE(QDir(caller + "/big").entryList(QDir::Files, QDir::Name),
                 QStringList({"first-photo-x4.png", "first.png", "second.png", "third.png"}));
        QCOMPARE(QDir(temp).entryList({"sysimg*"}, QDir::Files | QDir::Hidden), QStringList());
    }

    // Batches started side by side, as GNU parallel starts them, unpack the engine into one
    // folder that none of them has yet: each waits for the others' unpacking rather than writing
    // the same files at once.
    void batchesSideBySideShareTheEngineFolder()
    {
        const QString temp = root.filePath("fresh temp");
        QVERIFY(QDir().mkpath(temp));
        std::vector<std::unique_ptr<QProcess>> batches;
        for (int i = 0; i < 3; ++i) {
            const QString folder = QString("side %1").arg(i);
            writePicture(folder + "/p.png", {12, 8});
            batches.push_back(std::make_unique<QProcess>());
            start(*batches.back(), {"--task", "denoise", "--method", "jpeg", folder}, temp);
        }
        for (int i = 0; i < 3; ++i) {
            QVERIFY(batches[i]->waitForFinished(600000));
            QCOMPARE(batches[i]->exitCode(), 0);
            QVERIFY(QFile::exists(caller + QString("/side %1/p-jpeg.png").arg(i)));
        }
    }

    // A picture cut short (the first 40 % of a JPEG) used to be written as done, grey where its
    // data was missing. It fails, with what is missing, whether the engine reads it (upscaling)
    // or the program shrinks it first (the photo noise run), and nothing is written for it.
    void aPictureCutShortFailsWithWhatIsMissing()
    {
        const QString path = caller + "/cut/broken.jpg";
        QVERIFY(QDir().mkpath(caller + "/cut"));
        {
            const std::vector<std::uint8_t> jpeg = imaging::EncodeJpeg(proctest::Pattern(200, 150), 92);
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(reinterpret_cast<const char*>(jpeg.data()), qint64(jpeg.size() * 4 / 10));
        }
        for (const QStringList& task : {QStringList{"--task", "upscale", "--method", "photo", "--zoom", "2"},
                                        QStringList{"--task", "denoise", "--method", "photo"}}) {
            const Ran ran = run(task + QStringList{"--tile", "32", "cut/broken.jpg"});
            QCOMPARE(ran.exitCode, 1);
            QCOMPARE(ran.lines.size(), 2);
            QVERIFY2(ran.lines[0].startsWith("failed: " + path + ": "), qPrintable(ran.lines[0]));
            QVERIFY2(ran.lines[0].contains("is damaged: the file ends after"), qPrintable(ran.lines[0]));
            QCOMPARE(ran.lines[1], QString("0 written, 1 failed, 0 skipped"));
        }
        QCOMPARE(QDir(caller + "/cut").entryList(QDir::Files), QStringList{"broken.jpg"});
    }
};

QTEST_GUILESS_MAIN(BatchCommandTest)

#include "BatchCommandTest.moc"
