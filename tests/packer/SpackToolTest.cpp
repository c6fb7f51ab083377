// The spack program as a user runs it: pack, list and extract, and its refusals.

#include "engine/packer/Unpacker.h"
#include "ArchiveFixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <sys/wait.h>

namespace {

namespace fs = std::filesystem;

// What one run of the program left behind. An exitCode of -1 means that it did not exit normally,
// for example because a signal ended the shell.
struct Outcome {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs the real program through the shell, with its input files, archives and captured output all
// kept in one scratch folder.
class SpackToolTest : public ::testing::Test {
protected:
    // Wraps text in single quotes, so the shell passes it on unchanged. A quote inside closes the
    // string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
    static std::string Quote(const std::string& text)
    {
        std::string quoted = "'";
        for (char c : text) {
            if (c == '\'')
                quoted += "'\\''";
            else
                quoted += c;
        }
        quoted += '\'';
        return quoted;
    }

    Outcome Spack(const std::vector<std::string>& args)
    {
        std::string command = Quote(SPACK_PROGRAM);
        for (const std::string& arg : args) {
            command += ' ';
            command += Quote(arg);
        }
        // Each run truncates the same two capture files, so their contents are read into the
        // Outcome before another run can replace them.
        command += " >";
        command += Quote((scratch / "stdout").string());
        command += " 2>";
        command += Quote((scratch / "stderr").string());
        int status = std::system(command.c_str());
        Outcome outcome;
        // std::system returns a wait status, not the exit code itself, so the code has to be taken
        // out of it.
        outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        outcome.out = fixtures::ReadFile(scratch / "stdout");
        outcome.err = fixtures::ReadFile(scratch / "stderr");
        return outcome;
    }

    // Creates an input file under "in", with its parent folders, and returns the full path for use
    // as an argument.
    std::string Make(const std::string& relative, const std::string& bytes)
    {
        fs::path path = scratch / "in" / relative;
        fs::create_directories(path.parent_path());
        fixtures::WriteFile(path, bytes);
        return path.string();
    }

    fixtures::ScratchFolder scratch;
};

TEST_F(SpackToolTest, PackListExtractRoundTrip)
{
    const std::string binary = fixtures::PatternBytes(200000, 7);
    const std::string archivePath = (scratch / "Data.spa").string();
    Outcome packed = Spack({"pack", archivePath, Make("gen.param", "7767517\n"), Make("sub/qorx.exe", binary),
                            Make("empty.bin", "")});
    ASSERT_EQ(packed.exitCode, 0) << packed.err;

    Outcome listed = Spack({"list", archivePath});
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    // Each line is size, tab and name, in packing order. The folder is dropped: sub/qorx.exe is
    // stored as qorx.exe.
    EXPECT_EQ(listed.out, "8\tgen.param\n200000\tqorx.exe\n0\tempty.bin\n");

    // The first name differs in case from the stored one, so extraction by name must ignore case
    // too.
    const std::pair<std::string, std::string> wanted[] = {
        {"QORX.EXE", binary}, {"gen.param", "7767517\n"}, {"empty.bin", ""}};
    for (const auto& [name, bytes] : wanted) {
        const std::string outFile = (scratch / ("out-" + name)).string();
        Outcome extracted = Spack({"extract", archivePath, name, outFile});
        ASSERT_EQ(extracted.exitCode, 0) << extracted.err;
        EXPECT_EQ(fixtures::ReadFile(outFile), bytes) << name;
    }

    // Reads the archive with the library as well, so the result does not rest on the program's own
    // extract command alone.
    packer::TUnpacker archive(archivePath);
    ASSERT_EQ(archive.EntryCount(), 3);
    std::ostringstream out;
    archive.ExtractEntry(archive.IndexOf("qorx.exe"), out);
    EXPECT_EQ(out.str(), binary);
}

TEST_F(SpackToolTest, EveryErrorIsReportedWithANonZeroExit)
{
    const std::string archivePath = (scratch / "good.spa").string();
    ASSERT_EQ(Spack({"pack", archivePath, Make("a.bin", "a")}).exitCode, 0);
    // The magic is case-sensitive: SPACK is not SPack.
    const std::string corrupted = Make("bad.spa", "SPACK-not-an-archive");
    const std::string newArchive = (scratch / "new.spa").string();

    // One refused command line, with a piece of text that stderr must contain.
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"pack", newArchive, Make("x/model.bin", "1"), Make("y/MODEL.BIN", "2")}, "same name"},
        {{"pack", newArchive, Make("a=b.bin", "1")}, "\"=\""},
        {{"pack", newArchive, Make(std::string(101, 'n'), "1")}, "longer than 100 bytes"},
        {{"pack", newArchive, (scratch / "in" / "absent.bin").string()}, "absent.bin"},
        {{"list", (scratch / "absent.spa").string()}, "absent.spa"},
        {{"list", corrupted}, "Corrupted file"},
        {{"extract", archivePath, "missing.bin", (scratch / "out").string()}, "missing.bin"},
        {{"extract", archivePath, "a.bin", (scratch / "no-folder" / "out").string()}, "no-folder"},
        {{}, "usage"},
        {{"pack"}, "usage"},
        {{"list", archivePath, "extra"}, "usage"},
        {{"unpack", archivePath}, "usage"},
    };
    for (const Case& c : cases) {
        std::string shown;
        // Shortens long arguments in the failure message only; the program gets them whole.
        for (const std::string& arg : c.args)
            shown += arg.substr(0, 40) + " ";
        Outcome outcome = Spack(c.args);
        EXPECT_NE(outcome.exitCode, 0) << shown;
        EXPECT_NE(outcome.err.find(c.message), std::string::npos) << shown << "\nstderr: " << outcome.err;
    }
    // The refused pack commands must not leave an archive behind, nor a failed extract its output
    // file.
    EXPECT_FALSE(fs::exists(newArchive));
    EXPECT_FALSE(fs::exists(scratch / "out"));
}

} // namespace
