#include "ArchiveFixtures.h"
#include "Folders.h"
#include "Provisioning.h"
#include "packer/SPackWriter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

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

    void WriteArchive(const std::vector<std::string_view>& names)
    {
        packer::SPackWriter writer(archivePath);
        for (std::string_view name : names)
            writer.Add(name, ArchivedContent(name));
        writer.Close();
    }

    void WriteFullArchive()
    {
        WriteArchive(std::vector<std::string_view>(RequiredEngineFiles.begin(), RequiredEngineFiles.end()));
    }

    fs::path Target(std::string_view name) const
    {
        return (name == "qorx.exe" ? workFolder : modelsFolder) / name;
    }

    // Every required file in place with content that the archive never holds.
    void PlaceAll(const std::string& content = "already here")
    {
        fs::create_directories(modelsFolder);
        for (std::string_view name : RequiredEngineFiles)
            fixtures::WriteFile(Target(name), content);
    }

    std::map<std::string, std::string> Contents() const
    {
        std::map<std::string, std::string> contents;
        for (std::string_view name : RequiredEngineFiles)
            if (fs::exists(Target(name)))
                contents[std::string(name)] = fixtures::ReadFile(Target(name));
        return contents;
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
};

TEST_F(ProvisioningTest, FirstStartCreatesTheFoldersAndUnpacksEverything)
{
    WriteFullArchive();
    engine::ProvisionEngineFilesFrom(archivePath);

    EXPECT_EQ(platform::WorkFolder(), workFolder);
    for (std::string_view name : RequiredEngineFiles)
        EXPECT_EQ(Contents()[std::string(name)], ArchivedContent(name)) << name;
    EXPECT_EQ(std::distance(fs::directory_iterator(modelsFolder), {}), 10);
    EXPECT_NE(fs::status(workFolder / "qorx.exe").permissions() & fs::perms::owner_exec, fs::perms::none);
    EXPECT_EQ(fs::status(modelsFolder / "gen.bin").permissions() & fs::perms::owner_exec, fs::perms::none);
}

TEST_F(ProvisioningTest, AllPresentWritesNothingAndNeedsNoArchive)
{
    PlaceAll();
    ASSERT_FALSE(fs::exists(archivePath));
    engine::ProvisionEngineFilesFrom(archivePath);
    engine::ProvisionEngineFiles();
    for (const auto& [name, content] : Contents())
        EXPECT_EQ(content, "already here") << name;
    EXPECT_EQ(Contents().size(), 11u);
}

TEST_F(ProvisioningTest, OnlyTheMissingFilesAreUnpacked)
{
    WriteFullArchive();
    PlaceAll();
    fs::remove(modelsFolder / "gen.bin");
    engine::ProvisionEngineFilesFrom(archivePath);
    for (const auto& [name, content] : Contents())
        EXPECT_EQ(content, name == "gen.bin" ? ArchivedContent(name) : "already here") << name;
}

TEST_F(ProvisioningTest, DeletedModelsFolderIsMadeAgainAndTheEngineLeftAlone)
{
    WriteFullArchive();
    PlaceAll();
    fs::remove_all(modelsFolder);
    engine::ProvisionEngineFilesFrom(archivePath);
    for (const auto& [name, content] : Contents())
        EXPECT_EQ(content, name == "qorx.exe" ? "already here" : ArchivedContent(name)) << name;
    EXPECT_EQ(Contents().size(), 11u);
}

TEST_F(ProvisioningTest, PresenceIsExistenceInTheRightFolder)
{
    WriteFullArchive();
    fs::create_directories(modelsFolder);
    fixtures::WriteFile(modelsFolder / "type.bin", "");
    fixtures::WriteFile(modelsFolder / "qorx.exe", "not the engine's place");
    engine::ProvisionEngineFilesFrom(archivePath);

    EXPECT_EQ(fixtures::ReadFile(modelsFolder / "type.bin"), "");
    EXPECT_EQ(fixtures::ReadFile(modelsFolder / "qorx.exe"), "not the engine's place");
    EXPECT_EQ(fixtures::ReadFile(workFolder / "qorx.exe"), ArchivedContent("qorx.exe"));
    EXPECT_EQ(fixtures::ReadFile(modelsFolder / "type.param"), ArchivedContent("type.param"));
}

TEST_F(ProvisioningTest, MissingEntryNamesTheFileAndTheArchiveAndKeepsWhatCameBefore)
{
    std::vector<std::string_view> names(RequiredEngineFiles.begin(), RequiredEngineFiles.end());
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
    for (std::string_view name : RequiredEngineFiles)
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

    fixtures::WriteFile(archivePath, "not an archive");
    EXPECT_EQ(ProvisionError(), "Corrupted file");

    // Something that is not a folder where the models belong: the file cannot be created.
    WriteFullArchive();
    fs::remove_all(modelsFolder);
    fixtures::WriteFile(modelsFolder, "in the way");
    const std::string blocked = ProvisionError();
    EXPECT_NE(blocked.find("gen.param"), std::string::npos) << blocked;
    EXPECT_FALSE(fs::exists(workFolder / "qorx.exe"));
}

} // namespace
