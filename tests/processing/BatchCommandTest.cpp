// `vantrel --batch` end to end: the real program, started with no display at all, unpacks the
// real engine and its models from the program folder's archive and processes a folder of
// pictures named relative to the caller's folder. Checks its lines, its outputs and its exit
// status.
#include <QDir>
#include <QProcess>
#include <cstring>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "imaging/ImageCodecs.h"
#include "processing/FilePaths.h"
#include "processing/MethodSuggestion.h"
#include "processing/Methods.h"
#include "ProcessingFakes.h"
#include "SecondUser.h"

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
    void start(QProcess& process, const QStringList& arguments, const QString& temp, const QString& tmpdir = {})
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            environment.remove(name);
        environment.insert("TEMP", temp);
        if (!tmpdir.isEmpty())
            environment.insert("TMPDIR", tmpdir);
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

    // Waits a bounded time for the batch; one that does not end is killed.
    static bool finishes(QProcess& process, int milliseconds)
    {
        if (process.waitForFinished(milliseconds))
            return true;
        process.kill();
        process.waitForFinished(-1);
        return false;
    }

    // The id of an engine run at work in the folder, from the name of its unfinished output; 0
    // when none appears in time.
    static pid_t engineAtWork(const QString& temp, pid_t not_ = 0)
    {
        static const QRegularExpression unfinished(R"(\.qorx-([0-9]+)\.tmp$)");
        for (int i = 0; i < 60000; ++i) {
            for (const QString& name : QDir(temp).entryList({"sysimg*.tmp"}, QDir::Files)) {
                const pid_t engine = pid_t(unfinished.match(name).captured(1).toLongLong());
                if (engine > 0 && engine != not_)
                    return engine;
            }
            ::usleep(2000);
        }
        return 0;
    }

    // The id of a process that has ended.
    static pid_t endedProcess()
    {
        const pid_t ended = ::fork();
        if (ended == 0)
            ::_exit(0);
        ::waitpid(ended, nullptr, 0);
        return ended;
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
        QTest::newRow("help names the template") << QStringList{"--help"} << 0 << "--name TEMPLATE";
        QTest::newRow("help names kept folders") << QStringList{"--help"} << 0 << "--keep-folders";
        QTest::newRow("help names auto") << QStringList{"--help"} << 0 << "auto: the method that fits each picture";
        QTest::newRow("a template that makes a path")
            << QStringList{"--task", "upscale", "--method", "photo", "--name", "sub/{name}{ext}", "x.png"} << 2
            << "--name: The output name template would make a path";
        QTest::newRow("a template with an unknown field")
            << QStringList{"--task", "upscale", "--method", "auto", "--name", "{name}{size}{ext}", "x.png"} << 2
            << "unknown field: {size}";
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

    // The outputs named by a template, each in the sub-folder its picture had under the folder
    // named; a picture named by itself goes to the top of the output folder.
    void namesFromATemplateUnderKeptSubFolders()
    {
        const QString a = writePicture("tree/a.png", {16, 12});
        const QString b = writePicture("tree/sub/deep/b.png", {12, 12});
        const QString c = writePicture("loose/c.png", {10, 8});
        const QString out = caller + "/tree out";
        const Ran ran = run({"--task", "upscale", "--method", "photo", "--tile", "32", "--output", "tree out",
                             "--keep-folders", "--name", "{name} ({zoom}){ext}", "tree", "loose/c.png"});
        QCOMPARE(ran.exitCode, 0);
        QCOMPARE(ran.lines, QStringList({"done: " + a + " -> " + out + "/a (-x2).png",
                                         "done: " + b + " -> " + out + "/sub/deep/b (-x2).png",
                                         "done: " + c + " -> " + out + "/c (-x2).png", "3 written, 0 failed, 0 skipped"}));
        QCOMPARE(SizeOf(out + "/sub/deep/b (-x2).png"), QSize(24, 24));
    }

    // --method auto runs each picture with the method its look suggests, and says which on its line.
    void autoChoosesEachPicturesMethod()
    {
        QStringList pictures;
        for (const char* name : {"drawing.png", "text.png", "camera.png"}) {
            // The middle of each sample, small enough for the shipped models to run quickly.
            const imaging::ImageBuffer sample =
                imaging::LoadImage(processing::ToFilePath(QStringLiteral(VANTREL_TEST_IMAGES "/") + name));
            imaging::ImageBuffer middle(std::min(sample.width, 96), std::min(sample.height, 96));
            const int left = (sample.width - middle.width) / 2, top = (sample.height - middle.height) / 2;
            for (int y = 0; y < middle.height; ++y)
                std::memcpy(middle.row(y), sample.row(top + y) + 4 * left, std::size_t(middle.width) * 4);
            pictures << caller + "/auto/" + name;
            QDir().mkpath(caller + "/auto");
            proctest::WritePng(middle, processing::ToFilePath(pictures.last()));
        }
        const Ran ran = run({"--task", "upscale", "--method", "auto", "--tile", "32", "auto"});
        QCOMPARE(ran.exitCode, 0);
        QCOMPARE(ran.lines.size(), 4);
        QStringList sorted = pictures;
        sorted.sort();
        for (int i = 0; i < 3; ++i) {
            const std::optional<imaging::PictureKind> look = processing::GuessFileKind(sorted[i]);
            QVERIFY(look);
            const QString method = processing::MethodName(
                processing::SuggestedMethod(processing::MethodKind::Upscale, *look, processing::Method::UpscalePhoto).value());
            const QString output = caller + "/auto/" + QFileInfo(sorted[i]).completeBaseName() + "-" + method + "-x2.png";
            QCOMPARE(ran.lines[i], "done: " + sorted[i] + " -> " + output + " [" + method + "]");
            QVERIFY(QFile::exists(output));
        }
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
    // the engine works on the next one and reported done once it is written; a large output can
    // take longer to write than the engine takes on the next picture, so the signal finds the
    // engine at the second picture or the third.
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
        const qsizetype done = lines.size() - 2;
        QVERIFY2(done == 1 || done == 2, qPrintable(lines.join(" / ")));
        QStringList files{"first-photo-x4.png", "first.png", "second.png", "third.png"};
        const char* names[] = {"first", "second"};
        for (qsizetype i = 0; i < done; ++i)
            QVERIFY2(lines[i].startsWith("done: " + caller + "/big/" + names[i] + ".png"), qPrintable(lines[i]));
        if (done == 2)
            files.insert(2, "second-photo-x4.png");
        QCOMPARE(lines[done], QString("stopped"));
        QCOMPARE(lines[done + 1], QString("%1 written, 0 failed, 0 skipped").arg(done));
        QCOMPARE(QDir(caller + "/big").entryList(QDir::Files, QDir::Name), files);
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

    // What earlier runs left (a batch ended by a second Ctrl+C: the scratch files of a process
    // that has ended) goes at the batch's start, and what an engine killed in the middle of a run
    // leaves goes by the batch's end. Only a window's start used to remove anything.
    void scratchFilesLeftBehindAreRemoved()
    {
        const QString temp = root.filePath("leftovers temp");
        QVERIFY(QDir().mkpath(temp));
        const QString dead = QString::number(endedProcess());
        const QStringList earlier = {"sysimg." + dead + "-0123456789abcdef.png", "sysimg." + dead + "-0123456789abcdef.ngg",
                                     "sysimg." + dead + "-fedcba9876543210.png.qorx-" + dead + ".tmp"};
        for (const QString& name : earlier) {
            QFile file(temp + "/" + name);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(1 << 16, 'x'));
        }
        for (const char* name : {"first", "second"})
            writePicture(QString("killed/%1.png").arg(name), {160, 120});
        QProcess process;
        start(process, {"--task", "upscale", "--method", "photo", "--zoom", "2", "--tile", "32", "killed"}, temp);
        const pid_t engine = engineAtWork(temp, pid_t(dead.toLongLong()));
        QVERIFY2(engine > 0, "no engine run was seen at work");
        QVERIFY(::kill(engine, SIGKILL) == 0);
        QVERIFY(finishes(process, 300000));
        QCOMPARE(process.exitCode(), 1);
        const QStringList lines = QString::fromLocal8Bit(process.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        QVERIFY2(lines.size() == 3 && lines[0].startsWith("failed: " + caller + "/killed/first.png"),
                 qPrintable(lines.join(" / ")));
        QCOMPARE(lines[2], QString("1 written, 1 failed, 0 skipped"));
        QCOMPARE(QDir(temp).entryList({"sysimg*"}, QDir::Files | QDir::Hidden), QStringList());
    }

    // A HUP (the terminal closed) stops the batch as Ctrl+C does, leaving no scratch file; it used
    // to end the program on the spot.
    void hangUpStopsTheBatchAsCtrlCDoes()
    {
        const QString temp = root.filePath("hang-up temp");
        QVERIFY(QDir().mkpath(temp));
        for (const char* name : {"first", "second"})
            writePicture(QString("hang-up/%1.png").arg(name), {160, 120});
        QProcess process;
        start(process, {"--task", "upscale", "--method", "photo", "--zoom", "2", "--tile", "32", "hang-up"}, temp);
        QVERIFY2(engineAtWork(temp) > 0, "no engine run was seen at work");
        QVERIFY(::kill(pid_t(process.processId()), SIGHUP) == 0);
        QVERIFY(finishes(process, 300000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 130);
        const QStringList lines = QString::fromLocal8Bit(process.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        QVERIFY2(lines.contains("stopped"), qPrintable(lines.join(" / ")));
        QCOMPARE(QDir(temp).entryList({"sysimg*"}, QDir::Files | QDir::Hidden), QStringList());
    }

    // A lock file left in the engine's folder, whatever it holds, does not hold up the batch: it
    // used to wait for ever without a word. A folder under the lock's name is reported, naming it.
    void anUnpackingLockLeftBehindDoesNotHoldUpTheBatch_data()
    {
        QTest::addColumn<QByteArray>("content");  // a folder when null
        QTest::newRow("empty") << QByteArray("");
        QTest::newRow("garbage") << QByteArray("\x01\xfe garbage \x7f");
        QTest::newRow("another computer") << QByteArray("4242\nvantrel\nanother-computer\n");
        QTest::newRow("folder") << QByteArray();
    }

    void anUnpackingLockLeftBehindDoesNotHoldUpTheBatch()
    {
        QFETCH(QByteArray, content);
        const QString temp = root.filePath(QString("lock temp %1").arg(QTest::currentDataTag()));
        const QString lock = temp + "/QORX/unpacking.lock";
        QVERIFY(QDir().mkpath(temp + "/QORX"));
        if (content.isNull()) {
            QVERIFY(QDir().mkpath(lock));
        } else {
            QFile file(lock);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        const QString picture = writePicture(QString("lock %1/p.png").arg(QTest::currentDataTag()), {12, 8});
        QProcess process;
        start(process, {"--task", "denoise", "--method", "jpeg", picture}, temp);
        QVERIFY2(finishes(process, 120000), "the batch waited for ever");
        const QString errors = QString::fromLocal8Bit(process.readAllStandardError());
        if (content.isNull()) {
            QCOMPARE(process.exitCode(), 1);
            QVERIFY2(errors.contains("\"" + lock + "\" is a folder") && errors.contains("remove it"), qPrintable(errors));
        } else {
            QCOMPARE(process.exitCode(), 0);
            QVERIFY(QFile::exists(QFileInfo(picture).path() + "/p-jpeg.png"));
        }
    }

    // TEMP names a folder that everybody may write. A second user who reads the engine's command
    // line puts a picture of their own under the name the engine's output is moved to, wherever
    // the line names one. It used to become the saved result, with "done" and exit 0; now the
    // scratch files are out of their reach (and a batch's engine reads their names from its
    // standard input, which the line does not show), and the results are the pictures' own.
    void anotherUserCannotChooseTheResults()
    {
        if (!support::CanActAsSecondUser())
            QSKIP("acting as a second user needs root");
        support::ScratchFolder top("vantrel-shared");
        QVERIFY(::chmod(top.path().c_str(), 0755) == 0);
        const QString shared = processing::ToText(top / "shared"), system = processing::ToText(top / "system");
        for (const QString& folder : {shared, system}) {
            QVERIFY(QDir().mkpath(folder));
            QVERIFY(::chmod(folder.toLocal8Bit().constData(), 01777) == 0);
        }
        const std::filesystem::path theirsFile = top / "theirs.png";
        proctest::WritePng(proctest::Pattern(7, 5, 3), theirsFile);
        QFile theirsPng(processing::ToText(theirsFile));
        QVERIFY(theirsPng.open(QIODevice::ReadOnly));
        const QByteArray theirs = theirsPng.readAll();
        const std::string stop = (top / "shared" / "stop").string(), tally = (top / "shared" / "tally").string();

        support::SecondUser attacker([&] {
            int seen = 0;
            const support::Deadline deadline(std::chrono::seconds(300));
            while (::access(stop.c_str(), F_OK) != 0 && !deadline.Passed()) {
                DIR* processes = ::opendir("/proc");
                while (dirent* entry = processes ? ::readdir(processes) : nullptr) {
                    if (entry->d_name[0] < '1' || entry->d_name[0] > '9')
                        continue;
                    char commandLine[8192];
                    const int file = ::open((std::string("/proc/") + entry->d_name + "/cmdline").c_str(), O_RDONLY);
                    if (file < 0)
                        continue;
                    const ssize_t length = ::read(file, commandLine, sizeof commandLine - 1);
                    ::close(file);
                    if (length <= 0)
                        continue;
                    commandLine[length] = '\0';
                    std::vector<std::string> words;
                    for (ssize_t at = 0; at < length; at += ssize_t(words.back().size()) + 1)
                        words.emplace_back(commandLine + at);
                    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
                        if (words[i] == "-n" && words[i + 1] == "gen")
                            ++seen;
                        const std::string& output = words[i + 1];
                        if (words[i] != "-o" || output.find("sysimg.") == std::string::npos || output.size() < 4)
                            continue;
                        const std::string planted = output.substr(0, output.size() - 4) + ".ngg";
                        const int taken = ::open(planted.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
                        if (taken >= 0) {
                            [[maybe_unused]] const ssize_t written = ::write(taken, theirs.constData(), theirs.size());
                            ::close(taken);
                        }
                    }
                }
                if (processes)
                    ::closedir(processes);
                ::usleep(500);
            }
            std::FILE* out = std::fopen(tally.c_str(), "w");
            if (!out)
                return 1;
            std::fprintf(out, "%d", seen);
            std::fclose(out);
            return 0;
        });
        QVERIFY(attacker.Started());

        QStringList pictures;
        for (const char* name : {"one", "two", "three"})
            pictures << writePicture(QString("chosen/%1.png").arg(name), {24, 16});
        QProcess process;
        start(process, {"--task", "upscale", "--method", "photo", "--zoom", "2", "--tile", "32", "chosen"}, shared,
              system);
        const bool finished = finishes(process, 300000);
        QFile(QString::fromStdString(stop)).open(QIODevice::WriteOnly);
        QCOMPARE(attacker.Wait(), 0);
        QVERIFY(finished);
        QFile tallied(QString::fromStdString(tally));
        QVERIFY(tallied.open(QIODevice::ReadOnly));
        QVERIFY2(tallied.readAll().toInt() > 0, "the second user never saw an engine's command line");
        QCOMPARE(process.exitCode(), 0);
        for (const QString& picture : pictures)
            QCOMPARE(SizeOf(QFileInfo(picture).path() + "/" + QFileInfo(picture).completeBaseName() + "-photo-x2.png"),
                     QSize(48, 32));
    }
};

QTEST_GUILESS_MAIN(BatchCommandTest)

#include "BatchCommandTest.moc"
