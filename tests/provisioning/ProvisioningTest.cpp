#include "engine/Provisioning.h"
#include "engine/packer/SPackWriter.h"
#include "platform/Folders.h"
#include "ArchiveFixtures.h"

#include <gtest/gtest.h>

#include <cctype>
#include <csignal>
#include <cstdlib>
#include <map>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using engine::RequiredEngineFiles;

std::string ArchivedContent(std::string_view name)
{
    return "archived " + std::string(name);
}

class ProvisioningTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(scratch / "temp");
        ::setenv("TEMP", (scratch / "temp").c_str(), 1);
        workFolder = scratch / "temp" / "QORX";
        modelsFolder = workFolder / "models";
        archivePath = scratch / "Data.spa";
    }


    void WriteArchive(const std::vector<std::string>& names)
    {
        packer::SPackWriter writer(archivePath);
        for (std::string_view name : names)
            writer.Add(name, ArchivedContent(name));
        writer.Close();
    }

    void WriteFullArchive()
    {
        WriteArchive(RequiredEngineFiles());
    }

    fs::path Target(std::string_view name) const
    {
        return (name == "qorx.exe" ? workFolder : modelsFolder) / name;
    }

    // Every required file in place with content that the archive never holds.
    void PlaceAll(const std::string& content = "already here")
    {
        fs::create_directories(modelsFolder);
        for (const std::string& name : RequiredEngineFiles())
            fixtures::WriteFile(Target(name), content);
    }

    std::map<std::string, std::string> Contents() const
    {
        std::map<std::string, std::string> contents;
        for (const std::string& name : RequiredEngineFiles())
            if (fs::exists(Target(name)))
                contents[std::string(name)] = fixtures::ReadFile(Target(name));
        return contents;
    }

    std::map<std::string, ino_t> Inodes() const
    {
        std::map<std::string, ino_t> inodes;
        for (const std::string& name : RequiredEngineFiles()) {
            struct stat info {};
            if (::lstat(Target(name).c_str(), &info) == 0)
                inodes[std::string(name)] = info.st_ino;
        }
        return inodes;
    }

    std::string ProvisionError()
    {
        try {
            engine::ProvisionEngineFilesFrom(archivePath);
        } catch (const std::runtime_error& error) {
            return error.what();
        }
        return "(no error)";
    }

    fixtures::ScratchFolder scratch;
    fs::path workFolder, modelsFolder, archivePath;

private:
    // the tests set these, and each test ends with them as they were
    support::SavedEnvironmentVariable savedTemp_{"TEMP"}, savedTmp_{"TMP"}, savedTmpdir_{"TMPDIR"};
};

TEST_F(ProvisioningTest, FirstStartCreatesTheFoldersAndUnpacksEverything)
{
    WriteFullArchive();
    engine::ProvisionEngineFilesFrom(archivePath);

    EXPECT_EQ(platform::WorkFolder(), workFolder);
    for (const std::string& name : RequiredEngineFiles())
        EXPECT_EQ(Contents()[std::string(name)], ArchivedContent(name)) << name;
    EXPECT_EQ(std::distance(fs::directory_iterator(modelsFolder), {}), 10);
    EXPECT_NE(fs::status(workFolder / "qorx.exe").permissions() & fs::perms::owner_exec, fs::perms::none);
    EXPECT_EQ(fs::status(modelsFolder / "gen.bin").permissions() & fs::perms::owner_exec, fs::perms::none);
}

TEST_F(ProvisioningTest, AMatchingSetIsCheckedAndLeftAsItIs)
{
    WriteFullArchive();
    engine::ProvisionEngineFilesFrom(archivePath);
    const std::map<std::string, ino_t> before = Inodes();
    engine::ProvisionEngineFilesFrom(archivePath);
    EXPECT_EQ(Inodes(), before);
    for (const std::string& name : RequiredEngineFiles())
        EXPECT_EQ(Contents()[std::string(name)], ArchivedContent(name)) << name;

    // The files are checked against the archive at every start, so it must be there.
    fs::remove(archivePath);
    const std::string absent = ProvisionError();
    EXPECT_NE(absent.find(archivePath.string()), std::string::npos) << absent;
    EXPECT_EQ(Inodes(), before);
}

TEST_F(ProvisioningTest, OnlyTheMissingFilesAreUnpacked)
{
    WriteFullArchive();
    engine::ProvisionEngineFilesFrom(archivePath);
    const std::map<std::string, ino_t> before = Inodes();
    fs::remove(modelsFolder / "gen.bin");
    engine::ProvisionEngineFilesFrom(archivePath);
    const std::map<std::string, ino_t> after = Inodes();
    for (const std::string& name : RequiredEngineFiles()) {
        EXPECT_EQ(Contents()[std::string(name)], ArchivedContent(name)) << name;
        if (name != "gen.bin") {
            EXPECT_EQ(after.at(std::string(name)), before.at(std::string(name))) << name;
        }
    }
}

TEST_F(ProvisioningTest, DeletedModelsFolderIsMadeAgainAndTheEngineLeftAlone)
{
    WriteFullArchive();
    engine::ProvisionEngineFilesFrom(archivePath);
    const ino_t engineBefore = Inodes().at("qorx.exe");
    fs::remove_all(modelsFolder);
    engine::ProvisionEngineFilesFrom(archivePath);
    for (const auto& [name, content] : Contents())
        EXPECT_EQ(content, ArchivedContent(name)) << name;
    EXPECT_EQ(Contents().size(), 11u);
    EXPECT_EQ(Inodes().at("qorx.exe"), engineBefore);
}

TEST_F(ProvisioningTest, FilesThatDifferFromTheArchiveAreUnpackedAgainWhereTheyBelong)
{
    WriteFullArchive();
    PlaceAll();
    fixtures::WriteFile(modelsFolder / "type.bin", "");
    fixtures::WriteFile(modelsFolder / "qorx.exe", "not the engine's place");
    engine::ProvisionEngineFilesFrom(archivePath);

    for (const auto& [name, content] : Contents())
        EXPECT_EQ(content, ArchivedContent(name)) << name;
    EXPECT_EQ(Contents().size(), 11u);
    // A file that is not one of the set is none of provisioning's business.
    EXPECT_EQ(fixtures::ReadFile(modelsFolder / "qorx.exe"), "not the engine's place");
}

// --- An interrupted first start, or a damaged file, is mended at the next ---

TEST_F(ProvisioningTest, AStartKilledWhileUnpackingLeavesNoShortEngineAndTheNextStartMendsIt)
{
    // An engine larger than the file-size limit set below: the system ends the unpacking process
    // in the middle of writing it, as a kill would.
    std::vector<std::pair<std::string, std::string>> entries;
    for (const std::string& name : RequiredEngineFiles())
        entries.emplace_back(std::string(name), name == "qorx.exe" ? fixtures::PatternBytes(3 << 20, 7)
                                                                   : ArchivedContent(name));
    {
        packer::SPackWriter writer(archivePath);
        for (const auto& [name, content] : entries)
            writer.Add(name, content);
        writer.Close();
    }
    // Created here, so that the child process only writes into it.
    platform::WorkFolder();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const rlimit limit{1 << 20, 1 << 20};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        try {
            engine::ProvisionEngineFilesFrom(archivePath);
        } catch (...) {
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the unpacking was not interrupted";
    EXPECT_EQ(WTERMSIG(status), SIGXFSZ);

    // Whatever is under the engine's name is the whole engine, never a part of it.
    const fs::path engine = workFolder / "qorx.exe";
    if (fs::exists(engine)) {
        EXPECT_EQ(fs::file_size(engine), std::uintmax_t(3 << 20));
    }

    engine::ProvisionEngineFilesFrom(archivePath);
    EXPECT_EQ(fixtures::ReadFile(engine), entries.back().second);
    EXPECT_NE(fs::status(engine).permissions() & fs::perms::owner_exec, fs::perms::none);
    for (const auto& entry : fs::directory_iterator(workFolder))
        EXPECT_EQ(entry.path().filename().string().find(".partial"), std::string::npos) << entry.path();
}

TEST_F(ProvisioningTest, AShortEngineWithoutItsExecuteBitIsUnpackedAgain)
{
    WriteFullArchive();
    engine::ProvisionEngineFilesFrom(archivePath);
    const fs::path engine = workFolder / "qorx.exe";
    // What an interrupted unpacking of the earlier versions left.
    fixtures::WriteFile(engine, "arch");
    fs::permissions(engine, fs::perms::owner_read | fs::perms::owner_write);
    engine::ProvisionEngineFilesFrom(archivePath);
    EXPECT_EQ(fixtures::ReadFile(engine), ArchivedContent("qorx.exe"));
    EXPECT_NE(fs::status(engine).permissions() & fs::perms::owner_exec, fs::perms::none);

    // Right bytes, but the execute bit lost.
    fs::permissions(engine, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::remove);
    engine::ProvisionEngineFilesFrom(archivePath);
    EXPECT_NE(fs::status(engine).permissions() & fs::perms::owner_exec, fs::perms::none);
}

TEST_F(ProvisioningTest, AFileDamagedInAnyOtherWayIsUnpackedAgain)
{
    WriteFullArchive();
    engine::ProvisionEngineFilesFrom(archivePath);
    // Same size, one byte changed.
    std::string damaged = ArchivedContent("jpg1.bin");
    damaged[3] ^= 0x20;
    fixtures::WriteFile(modelsFolder / "jpg1.bin", damaged);
    // Longer than the entry.
    fixtures::WriteFile(modelsFolder / "gif4.param", ArchivedContent("gif4.param") + "\n");
    // A folder, and a link, in a file's place.
    fs::remove(modelsFolder / "cartoon.bin");
    fs::create_directory(modelsFolder / "cartoon.bin");
    fixtures::WriteFile(scratch / "elsewhere", ArchivedContent("type.param"));
    fs::remove(modelsFolder / "type.param");
    fs::create_symlink(scratch / "elsewhere", modelsFolder / "type.param");
    // Bytes others may change.
    fs::permissions(modelsFolder / "gen.param", fs::perms::others_write, fs::perm_options::add);

    engine::ProvisionEngineFilesFrom(archivePath);
    for (const auto& [name, content] : Contents())
        EXPECT_EQ(content, ArchivedContent(name)) << name;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(modelsFolder / "type.param")));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(modelsFolder / "cartoon.bin")));
    EXPECT_EQ(fs::status(modelsFolder / "gen.param").permissions() & fs::perms::others_write, fs::perms::none);
}

// --- Smaller faults: spelling, clear messages ---

TEST_F(ProvisioningTest, EntriesSpelledInCapitalsAreUnpackedUnderTheRequiredNames)
{
    {
        packer::SPackWriter writer(archivePath);
        for (const std::string& name : RequiredEngineFiles()) {
            std::string upper(name);
            for (char& c : upper)
                c = char(std::toupper(static_cast<unsigned char>(c)));
            writer.Add(upper, ArchivedContent(name));
        }
        writer.Close();
    }
    engine::ProvisionEngineFilesFrom(archivePath);
    EXPECT_EQ(Contents().size(), 11u);
    EXPECT_FALSE(fs::exists(workFolder / "QORX.EXE"));
    EXPECT_FALSE(fs::exists(modelsFolder / "GEN.BIN"));
    EXPECT_NE(fs::status(workFolder / "qorx.exe").permissions() & fs::perms::owner_exec, fs::perms::none);
}

TEST_F(ProvisioningTest, MissingEntryNamesTheFileAndTheArchiveAndKeepsWhatCameBefore)
{
    std::vector<std::string> names = RequiredEngineFiles();
    std::erase(names, "type.param");
    WriteArchive(names);

    const std::string error = ProvisionError();
    EXPECT_NE(error.find("\"type.param\""), std::string::npos) << error;
    EXPECT_NE(error.find(archivePath.string()), std::string::npos) << error;
    const auto contents = Contents();
    EXPECT_EQ(contents.size(), 6u);
    for (std::string_view name : {"gen.param", "gen.bin", "jpg1.param", "jpg1.bin", "gif4.param", "gif4.bin"})
        EXPECT_EQ(contents.at(std::string(name)), ArchivedContent(name));
}

TEST_F(ProvisioningTest, FailedExtractionLeavesNoPartialFile)
{
    // cartoon.bin's record promises more data than the archive holds.
    std::string bytes = fixtures::Header();
    for (const std::string& name : RequiredEngineFiles())
        if (name != "cartoon.bin" && name != "qorx.exe")
            bytes += fixtures::Entry(name, ArchivedContent(name));
    bytes += fixtures::Record("cartoon.bin", 5000) + "only the beginning";
    fixtures::WriteFile(archivePath, bytes);

    const std::string error = ProvisionError();
    EXPECT_NE(error.find("cartoon.bin"), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(modelsFolder / "cartoon.bin"));
    EXPECT_FALSE(fs::exists(workFolder / "qorx.exe"));
    EXPECT_EQ(Contents().size(), 9u);

    // The next start with a sound archive completes the set.
    WriteFullArchive();
    engine::ProvisionEngineFilesFrom(archivePath);
    EXPECT_EQ(Contents().at("cartoon.bin"), ArchivedContent("cartoon.bin"));
    EXPECT_EQ(Contents().size(), 11u);
}

TEST_F(ProvisioningTest, ArchiveProblemsAreReported)
{
    PlaceAll();
    fs::remove(workFolder / "qorx.exe");

    const std::string absent = ProvisionError();
    EXPECT_NE(absent.find(archivePath.string()), std::string::npos) << absent;

    // The message names the archive.
    fixtures::WriteFile(archivePath, "not an archive");
    const std::string corrupted = ProvisionError();
    EXPECT_EQ(corrupted.rfind("Corrupted file", 0), 0u) << corrupted;
    EXPECT_NE(corrupted.find(archivePath.string()), std::string::npos) << corrupted;

    // Something that is not a folder where the models belong is replaced by the folder.
    WriteFullArchive();
    fs::remove_all(modelsFolder);
    fixtures::WriteFile(modelsFolder, "in the way");
    engine::ProvisionEngineFilesFrom(archivePath);
    EXPECT_EQ(Contents().size(), 11u);
}

// --- Starts side by side take turns at unpacking, and a lock left behind blocks nobody ---

// Whatever a lock file holds, only a live process that holds the lock makes a start wait. An
// empty file, garbage, or the name of another computer (a home folder shared between computers)
// used to block every start for ever, without a word.
TEST_F(ProvisioningTest, AnUnpackingLockLeftBehindStandsInNobodysWay)
{
    WriteFullArchive();
    const fs::path lock = platform::WorkFolder() / "unpacking.lock";
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    for (const std::string& content : {std::string(), std::string("\x01\xff not a lock \x7f"),
                                       std::string("4242\nvantrel\nanother-computer\n"),
                                       std::to_string(::getpid()) + "\nvantrel\n" + host + "\n"}) {
        fixtures::WriteFile(lock, content);
        fs::remove_all(modelsFolder);
        EXPECT_NO_THROW(engine::ProvisionEngineFilesInTurnFrom(archivePath)) << content;
        EXPECT_EQ(Contents().size(), 11u) << content;
    }
}

// Another start that holds the turn, stuck while it unpacks (here on an archive that never
// opens): a start waits a bounded time, then says who holds the lock and which file to remove.
// Once that start has ended, however it ended, the lock stands in nobody's way.
TEST_F(ProvisioningTest, AStartWaitsForAnotherOnesUnpackingABoundedTimeAndSaysWhichFileToRemove)
{
    WriteFullArchive();
    const fs::path lock = platform::WorkFolder() / "unpacking.lock";
    const fs::path stuck = scratch / "stuck.spa";
    ASSERT_EQ(::mkfifo(stuck.c_str(), 0600), 0);
    const pid_t other = ::fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        try {
            engine::ProvisionEngineFilesInTurnFrom(stuck);
        } catch (...) {
        }
        ::_exit(0);
    }
    struct Ender {
        pid_t process;
        void End()
        {
            if (process > 0) {
                ::kill(process, SIGKILL);
                ::waitpid(process, nullptr, 0);
            }
            process = -1;
        }
        ~Ender() { End(); }
    } ender{other};
    // It holds the turn once it has written its name into the lock.
    const auto holds = [&] { return fs::exists(lock) && fixtures::ReadFile(lock).find(std::to_string(other)) != std::string::npos; };
    for (int i = 0; i < 1000 && !holds(); ++i)
        ::usleep(10000);
    ASSERT_TRUE(holds());

    std::string error = "(no error)";
    try {
        engine::ProvisionEngineFilesInTurnFrom(archivePath, std::chrono::milliseconds(300));
    } catch (const std::runtime_error& thrown) {
        error = thrown.what();
    }
    EXPECT_NE(error.find("process " + std::to_string(other)), std::string::npos) << error;
    EXPECT_NE(error.find("remove the file \"" + lock.string() + "\""), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(modelsFolder / "gen.bin"));

    ender.End();
    ASSERT_TRUE(fs::exists(lock));
    EXPECT_NO_THROW(engine::ProvisionEngineFilesInTurnFrom(archivePath));
    EXPECT_EQ(Contents().size(), 11u);
}

// Something other than a file under the lock's name is reported at once, with the name.
TEST_F(ProvisioningTest, SomethingOtherThanAFileUnderTheLocksNameIsReportedWithItsName)
{
    WriteFullArchive();
    const fs::path lock = platform::WorkFolder() / "unpacking.lock";
    for (const char* what : {"folder", "link"}) {
        fs::remove_all(lock);
        if (what == std::string("folder"))
            fs::create_directory(lock);
        else
            fs::create_symlink(scratch / "elsewhere", lock);
        std::string error = "(no error)";
        try {
            engine::ProvisionEngineFilesInTurnFrom(archivePath);
        } catch (const std::runtime_error& thrown) {
            error = thrown.what();
        }
        EXPECT_NE(error.find("\"" + lock.string() + "\" is a " + what), std::string::npos) << error;
        EXPECT_NE(error.find("remove it"), std::string::npos) << error;
        EXPECT_FALSE(fs::exists(scratch / "elsewhere"));
    }
}

// --- Another user's program never runs as you ---

// TEMP names a folder that every user may write (as /tmp), where someone else may have made the
// engine folder first.
class EngineFolderTest : public ProvisioningTest {
protected:
    void SetUp() override
    {
        ProvisioningTest::SetUp();
        // a second user must reach the shared folder inside the test's own
        fs::permissions(scratch.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                            fs::perms::others_read | fs::perms::others_exec);
        shared = scratch / "shared";
        fs::create_directories(shared);
        fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
        ::setenv("TEMP", shared.c_str(), 1);
        // The private folders the program falls back on are made here too, not in the real /tmp.
        system = scratch / "system-temp";
        fs::create_directories(system);
        fs::permissions(system, fs::perms::all | fs::perms::sticky_bit);
        ::setenv("TMPDIR", system.c_str(), 1);
        planted = shared / "QORX";
        marker = scratch / "ran-as-you";
    }
    // What a second user leaves: an engine that would report that it ran, and models.
    void PlantEngineFolder(const fs::path& folder)
    {
        fs::create_directories(folder / "models");
        fixtures::WriteFile(folder / "qorx.exe", "#!/bin/sh\ntouch '" + marker.string() + "'\n");
        fs::permissions(folder / "qorx.exe", fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        for (const std::string& name : RequiredEngineFiles())
            if (name != "qorx.exe")
                fixtures::WriteFile(folder / "models" / name, "planted");
    }

    static void GiveTo(const fs::path& path, uid_t owner)
    {
        for (const auto& entry : fs::recursive_directory_iterator(path))
            ASSERT_EQ(::lchown(entry.path().c_str(), owner, owner), 0) << entry.path();
        ASSERT_EQ(::lchown(path.c_str(), owner, owner), 0) << path;
    }

    // Starts the engine the way the application finds it, and tells whether the planted one ran.
    bool PlantedEngineRan()
    {
        const fs::path engine = platform::WorkFolder() / platform::kEngineFileName;
        const std::string command = "'" + engine.string() + "' >/dev/null 2>&1";
        [[maybe_unused]] const int ignored = std::system(command.c_str());
        return fs::exists(marker);
    }

    void ExpectOwnPrivateEngine()
    {
        const fs::path work = platform::WorkFolder();
        EXPECT_NE(work, planted);
        EXPECT_EQ(work.parent_path().parent_path(), system);
        struct stat info {};
        ASSERT_EQ(::lstat(work.c_str(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        EXPECT_EQ(info.st_uid, ::geteuid());
        EXPECT_EQ(info.st_mode & 022, 0u);
        EXPECT_EQ(fixtures::ReadFile(work / "qorx.exe"), ArchivedContent("qorx.exe"));
        EXPECT_EQ(fixtures::ReadFile(work / "models" / "gen.bin"), ArchivedContent("gen.bin"));
        EXPECT_FALSE(PlantedEngineRan());
    }

    fs::path shared, system, planted, marker;
};

TEST_F(EngineFolderTest, AnEngineFolderOfAnotherUserIsNeverUsed)
{
    PlantEngineFolder(planted);
    GiveTo(planted, 12345);
    WriteFullArchive();
    engine::ProvisionEngineFilesFrom(archivePath);
    ExpectOwnPrivateEngine();
    // Nothing of theirs was touched either.
    EXPECT_EQ(fixtures::ReadFile(planted / "models" / "gen.bin"), "planted");
}

TEST_F(EngineFolderTest, AnEngineFolderMadeFirstByASecondUserIsNeverUsed)
{
    // The second user really makes it: a shell run as "nobody".
    const std::string script = "mkdir -p '" + (planted / "models").string() + "' && printf '#!/bin/sh\\ntouch " +
                               marker.string() + "\\n' > '" + (planted / "qorx.exe").string() + "' && chmod 755 '" +
                               (planted / "qorx.exe").string() + "'";
    const std::string command = "setpriv --reuid=65534 --regid=65534 --clear-groups -- /bin/sh -c \"" + script + "\"";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    struct stat info {};
    ASSERT_EQ(::lstat(planted.c_str(), &info), 0);
    ASSERT_EQ(info.st_uid, 65534u);

    WriteFullArchive();
    engine::ProvisionEngineFilesFrom(archivePath);
    ExpectOwnPrivateEngine();
}

TEST_F(EngineFolderTest, AnEngineFolderThatOthersMayWriteIsNeverUsed)
{
    // Ours, but anyone could have put an engine in it.
    PlantEngineFolder(planted);
    fs::permissions(planted, fs::perms::all);
    WriteFullArchive();
    engine::ProvisionEngineFilesFrom(archivePath);
    ExpectOwnPrivateEngine();
}

TEST_F(EngineFolderTest, ALinkInTheEngineFolderPlaceIsNeverFollowed)
{
    const fs::path theirs = scratch / "theirs";
    PlantEngineFolder(theirs);
    fs::create_directory_symlink(theirs, planted);
    WriteFullArchive();
    engine::ProvisionEngineFilesFrom(archivePath);
    ExpectOwnPrivateEngine();
    EXPECT_EQ(fixtures::ReadFile(theirs / "models" / "gen.bin"), "planted");
}

TEST_F(EngineFolderTest, AnEngineFolderThatOthersCanSwapIsNeverUsed)
{
    // A folder that everyone may write, without the sticky bit of /tmp: anyone could rename our
    // QORX away and put their own in its place.
    const fs::path open = scratch / "open";
    fs::create_directories(open);
    fs::permissions(open, fs::perms::all);
    ::setenv("TEMP", open.c_str(), 1);
    planted = open / "QORX";
    WriteFullArchive();
    engine::ProvisionEngineFilesFrom(archivePath);
    EXPECT_NE(platform::WorkFolder(), planted);
    EXPECT_EQ(fixtures::ReadFile(platform::WorkFolder() / "qorx.exe"), ArchivedContent("qorx.exe"));
}

TEST_F(EngineFolderTest, OurOwnEngineFolderInASharedTemporaryFolderIsUsed)
{
    WriteFullArchive();
    engine::ProvisionEngineFilesFrom(archivePath);
    EXPECT_EQ(platform::WorkFolder(), planted);
    struct stat info {};
    ASSERT_EQ(::lstat(planted.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(fixtures::ReadFile(planted / "qorx.exe"), ArchivedContent("qorx.exe"));
}

TEST_F(EngineFolderTest, APrivateFolderNameTakenByAnotherUserGivesAnotherNameWithoutAWord)
{
    ::unsetenv("TEMP");
    ::unsetenv("TMP");
    const fs::path usual = system / ("vantrel-" + std::to_string(::geteuid()));
    fs::create_directory(usual);
    PlantEngineFolder(usual / "QORX");
    GiveTo(usual, 12345);

    fs::path first;
    ASSERT_NO_THROW(first = platform::TempFolder());
    EXPECT_NE(first, usual);
    EXPECT_EQ(first.parent_path(), system);
    struct stat info {};
    ASSERT_EQ(::lstat(first.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_uid, ::geteuid());
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // The same folder at the next start.
    EXPECT_EQ(platform::TempFolder(), first);

    WriteFullArchive();
    engine::ProvisionEngineFilesFrom(archivePath);
    EXPECT_EQ(platform::WorkFolder(), first / "QORX");
    EXPECT_FALSE(PlantedEngineRan());

    // A file in the usual place blocks nothing either.
    fs::remove_all(usual);
    fixtures::WriteFile(usual, "not a folder");
    ASSERT_NO_THROW(platform::TempFolder());
    EXPECT_EQ(platform::TempFolder(), first);
}

// --- Smaller faults: spelling, clear messages ---

TEST_F(EngineFolderTest, ATemporaryFolderSettingThatNamesNoFolderIsPassedOver)
{
    ::unsetenv("TEMP");
    ::unsetenv("TMP");
    ::setenv("TMPDIR", (scratch / "no such folder").c_str(), 1);
    fs::path folder;
    ASSERT_NO_THROW(folder = platform::TempFolder());
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(folder.parent_path(), fs::path("/tmp"));

    ::setenv("TEMP", (scratch / "missing").c_str(), 1);
    ::setenv("TMP", shared.c_str(), 1);
    EXPECT_EQ(platform::TempFolder(), shared);
}

} // namespace
