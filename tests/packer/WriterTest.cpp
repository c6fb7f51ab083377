/*
 * Checks what SPackWriter and PackFiles leave on disk, each test in its own scratch folder. One
 * compares the closed archive with bytes built by the fixtures, one reads it back through
 * TUnpacker, and one expects a failed pack to leave no file.
 */
#include "engine/packer/SPackWriter.h"
#include "engine/packer/Unpacker.h"
#include "ArchiveFixtures.h"

#include <gtest/gtest.h>

#include <sstream>

using packer::SPackWriter;
using packer::TUnpacker;

namespace {

TEST(WriterTest, WritesTheFormatByteForByte)
{
    fixtures::ScratchFolder scratch;
    SPackWriter writer(scratch / "out.spa");
    writer.Add("gen.param", "abc");
    writer.Add("empty", "");
    // 100 characters is the longest name accepted; the next test has 101 refused.
    writer.Add(std::string(100, 'x'), "z");
    writer.Close();
    EXPECT_EQ(fixtures::ReadFile(scratch / "out.spa"), fixtures::Header() + fixtures::Entry("gen.param", "abc") +
                                                          fixtures::Entry("empty", "") +
                                                          fixtures::Entry(std::string(100, 'x'), "z"));
}

TEST(WriterTest, RefusesBadNamesAndWritesNothingForThem)
{
    fixtures::ScratchFolder scratch;
    SPackWriter writer(scratch / "out.spa");
    writer.Add("Gen.bin", "kept");
    // The explicit length 3 keeps the zero byte inside the name, which would otherwise end at "a".
    // The last two differ from the stored "Gen.bin" only in case, so they count as duplicates.
    const std::string refused[] = {"", std::string(101, 'x'), "a=b", std::string("a\0b", 3), "gen.bin", "GEN.BIN"};
    for (const std::string& name : refused)
        EXPECT_THROW(writer.Add(name, "dropped"), std::runtime_error) << ::testing::PrintToString(name);
    writer.Close();

    TUnpacker archive(scratch / "out.spa");
    ASSERT_EQ(archive.EntryCount(), 1);
    std::ostringstream out;
    archive.ExtractEntry(0, out);
    EXPECT_EQ(out.str(), "kept");
}

TEST(WriterTest, PackFilesChecksEveryNameBeforeWriting)
{
    fixtures::ScratchFolder scratch;
    std::filesystem::create_directories(scratch / "one");
    std::filesystem::create_directories(scratch / "two");
    fixtures::WriteFile(scratch / "one" / "model.bin", "1");
    fixtures::WriteFile(scratch / "two" / "MODEL.bin", "2");
    EXPECT_THROW(packer::PackFiles(scratch / "out.spa", {scratch / "one" / "model.bin", scratch / "two" / "MODEL.bin"}),
                 std::runtime_error);
    // The first picture exists and its name is fine, so the throw comes from the absent second
    // path.
    EXPECT_THROW(packer::PackFiles(scratch / "out.spa", {scratch / "one" / "model.bin", scratch / "absent"}),
                 std::runtime_error);
    EXPECT_FALSE(std::filesystem::exists(scratch / "out.spa"));
    EXPECT_FALSE(std::filesystem::exists(scratch / "out.spa.partial"));
}

} // namespace
