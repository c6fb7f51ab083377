/*
 * Builds small archives in memory, writes them to a scratch folder and checks what TUnpacker makes
 * of them. An archive is a 12-byte header followed by entries, each a 104-byte record and then its
 * data, so joining Header, Entry and Record in order gives a complete file. Using Record alone
 * lets a size disagree with the data behind it. Structural damage shows up when the archive is
 * opened, while data that is cut short shows up only on extraction.
 */
#include "engine/packer/Unpacker.h"
#include "ArchiveFixtures.h"

#include <gtest/gtest.h>

#include <climits>
#include <sstream>

using fixtures::Entry;
using fixtures::Header;
using fixtures::Record;
using packer::TUnpacker;

namespace {

class UnpackerTest : public ::testing::Test {
protected:
    // Writes to the same file unless a name is given, so a second call replaces the first archive.
    // Loops rely on this and open a new reader for each version.
    std::filesystem::path Archive(std::string_view bytes, const char* name = "test.spa")
    {
        std::filesystem::path path = scratch / name;
        fixtures::WriteFile(path, bytes);
        return path;
    }

    static std::string Extracted(TUnpacker& archive, std::int32_t index)
    {
        std::ostringstream out;
        archive.ExtractEntry(index, out);
        return out.str();
    }

    // Returns a fixed text when the archive opens, so that a comparison with an expected error
    // fails with a readable value.
    static std::string ErrorOpening(const std::filesystem::path& path)
    {
        try {
            TUnpacker archive(path);
        } catch (const std::runtime_error& error) {
            return error.what();
        }
        return "(opened)";
    }

    fixtures::ScratchFolder scratch;
};

TEST_F(UnpackerTest, RefusesAnythingButTheExactMagic)
{
    // The lengths are given explicitly because the literal holds a zero byte, which would
    // otherwise end the string after "SP". The result is a full 12-byte header that is wrong in
    // its third byte only.
    const std::string refused[] = {
        "",
        "SPac",
        std::string("SP\0ck", 5) + std::string(7, '\0'),
        Header("SPACK"),
        Header("Spack"),
        Header("spack"),
        Header("XPack") + Entry("gen.bin", "data"),
    };
    for (const std::string& bytes : refused)
        EXPECT_EQ(ErrorOpening(Archive(bytes)), "Corrupted file") << "bytes: " << ::testing::PrintToString(bytes);
}

TEST_F(UnpackerTest, HeaderAloneOrShortHeaderGivesAnEmptyDirectory)
{
    // Only the five magic bytes are needed and checked. The rest of the header may be missing, cut
    // short or filled with other values, and the directory is empty in each case.
    for (std::string bytes : {std::string("SPack"), std::string("SPack\x01\x02"), Header(),
                              std::string("SPack\xff\xff\xff\xff\xff\xff\xff")}) {
        TUnpacker archive(Archive(bytes));
        EXPECT_EQ(archive.EntryCount(), 0);
        EXPECT_EQ(archive.IndexOf("gen.bin"), -1);
        EXPECT_EQ(archive.IndexOf(""), -1);
    }
}

TEST_F(UnpackerTest, FindsNamesWithoutRegardToCaseAndTheEarlierOfTwo)
{
    TUnpacker archive(Archive(Header() + Entry("gen.param", "p") + Entry("Model.bin", "first") +
                              Entry("model.BIN", "second")));
    EXPECT_EQ(archive.IndexOf("GEN.PARAM"), 0);
    EXPECT_EQ(archive.IndexOf("Model.bin"), 1);
    // The exact spelling belongs to entry 2, but the earlier match wins even over an exact one.
    // Entry 2 can then be reached only by its index.
    EXPECT_EQ(archive.IndexOf("model.BIN"), 1);
    EXPECT_EQ(archive.IndexOf("gen.par"), -1);
    EXPECT_EQ(archive.IndexOf("gen.param "), -1);

    std::string name;
    std::int32_t size = 0;
    archive.GetEntryInfo(2, name, size);
    EXPECT_EQ(name, "model.BIN");
    EXPECT_EQ(size, 6);
    EXPECT_EQ(Extracted(archive, archive.IndexOf("MODEL.bin")), "first");
}

TEST_F(UnpackerTest, InvalidIndexGivesNothing)
{
    TUnpacker archive(Archive(Header() + Entry("a", "xyz")));
    for (std::int32_t index : {-1, 1, INT_MIN, INT_MAX}) {
        // Starts with values that a call must overwrite, so that leaving the arguments untouched
        // would be noticed.
        std::string name = "stale";
        std::int32_t size = 7;
        archive.GetEntryInfo(index, name, size);
        EXPECT_EQ(name, "");
        EXPECT_EQ(size, -1);

        // The stream writes from its start, so a single byte of output would already change
        // "kept".
        std::ostringstream out("kept");
        archive.ExtractEntry(index, out);
        EXPECT_EQ(out.str(), "kept");
        archive.ExtractEntry(index, scratch / "never.bin");
        EXPECT_FALSE(std::filesystem::exists(scratch / "never.bin"));
    }
}

TEST_F(UnpackerTest, NameFillingTheWholeFieldIsReadWhole)
{
    // A name of 100 bytes leaves no terminator. Reading on to the next zero byte would take in the
    // size field, whose low byte is 7 here.
    const std::string longName(100, 'n');
    TUnpacker archive(Archive(Header() + Entry(longName, "payload") + Entry("next", "z")));
    ASSERT_EQ(archive.EntryCount(), 2);
    std::string name;
    std::int32_t size = 0;
    archive.GetEntryInfo(0, name, size);
    EXPECT_EQ(name, longName);
    EXPECT_EQ(size, 7);
    EXPECT_EQ(archive.IndexOf(std::string(100, 'N')), 0);
    EXPECT_EQ(Extracted(archive, 0), "payload");
    EXPECT_EQ(Extracted(archive, 1), "z");
}

TEST_F(UnpackerTest, BytesAfterTheNameTerminatorAreNotRead)
{
    std::string record = Record("gen.bin", 2);
    // The name takes bytes 0 to 6 and its terminator byte 7, so the junk starts at 8. Replacing
    // five bytes with five keeps the record at 104 bytes.
    record.replace(8, 5, "junk=");
    TUnpacker archive(Archive(Header() + record + "ok"));
    std::string name;
    std::int32_t size = 0;
    archive.GetEntryInfo(0, name, size);
    EXPECT_EQ(name, "gen.bin");
    EXPECT_EQ(Extracted(archive, 0), "ok");
}

TEST_F(UnpackerTest, EmptyEntryLeavesTheTargetUnchanged)
{
    TUnpacker archive(Archive(Header() + Entry("empty.bin", "") + Entry("after", "data") + Entry("last", "")));
    ASSERT_EQ(archive.EntryCount(), 3);
    std::ostringstream out("before");
    // A stream made from a string writes at its start; moving to the end makes it append like a
    // target already in use.
    out.seekp(0, std::ios::end);
    archive.ExtractEntry(0, out);
    archive.ExtractEntry(2, out);
    EXPECT_EQ(out.str(), "before");
    EXPECT_EQ(Extracted(archive, 1), "data");

    // Extracting to a path differs from a stream here: the file is still created, with no bytes in
    // it.
    archive.ExtractEntry(0, scratch / "empty.bin");
    EXPECT_TRUE(std::filesystem::exists(scratch / "empty.bin"));
    EXPECT_EQ(std::filesystem::file_size(scratch / "empty.bin"), 0u);
}

TEST_F(UnpackerTest, RepeatedExtractionsGiveIdenticalBytesInAnyOrder)
{
    // Larger than one extraction chunk and not page-aligned, so reads cross pages and chunks.
    const std::string big = fixtures::PatternBytes(300001, 1);
    const std::string small = fixtures::PatternBytes(5000, 2);
    TUnpacker archive(Archive(Header() + Entry("small", small) + Entry("big", big) + Entry("tail", "t")));
    EXPECT_EQ(Extracted(archive, 1), big);
    EXPECT_EQ(Extracted(archive, 2), "t");
    EXPECT_EQ(Extracted(archive, 0), small);
    // Extracted again after the other two, to show that no read position carries over between
    // calls.
    EXPECT_EQ(Extracted(archive, 1), big);

    archive.ExtractEntry(1, scratch / "big.out");
    EXPECT_EQ(fixtures::ReadFile(scratch / "big.out"), big);
}

TEST_F(UnpackerTest, EntryRunningPastTheEndFailsOnlyWhenExtracted)
{
    // The second record declares 1000 bytes but only the 9 of "only part" follow. The archive must
    // still open, and the entry before it must stay readable.
    TUnpacker archive(Archive(Header() + Entry("whole", "fine") + Record("cut.bin", 1000) + "only part"));
    ASSERT_EQ(archive.EntryCount(), 2);
    EXPECT_EQ(Extracted(archive, 0), "fine");

    std::ostringstream out;
    try {
        archive.ExtractEntry(1, out);
        FAIL() << "extraction past the end succeeded";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("cut.bin"), std::string::npos) << error.what();
    }
    // A stream keeps the bytes written before the failure, while a failed extraction to a path
    // leaves no file.
    EXPECT_EQ(out.str(), "only part");

    EXPECT_THROW(archive.ExtractEntry(1, scratch / "cut.bin"), std::runtime_error);
    EXPECT_FALSE(std::filesystem::exists(scratch / "cut.bin"));
}

TEST_F(UnpackerTest, SizesFromTwoGiBUpComeOutNegative)
{
    // The second record falls inside the 2 GiB that the first one claims, so it counts as data and
    // only one entry is listed.
    TUnpacker archive(Archive(Header() + Record("huge", 0x80000000u) + Record("x", 0)));
    ASSERT_EQ(archive.EntryCount(), 1);
    std::string name;
    std::int32_t size = 0;
    archive.GetEntryInfo(0, name, size);
    // The stored 32 bits are reported as a signed number, so 0x80000000 becomes -2147483648.
    EXPECT_EQ(size, INT32_MIN);
}

TEST_F(UnpackerTest, TrailingFragmentShorterThanARecordIsRefused)
{
    const std::string archive = Header() + Entry("a", "data");
    // The fragments are the shortest possible one, one that ends within the name and one that
    // lacks only the last size byte.
    for (std::size_t fragment : {1, 50, 103})
        EXPECT_EQ(ErrorOpening(Archive(archive + Record("b", 0).substr(0, fragment))), "Corrupted file")
            << fragment << " trailing bytes";
    EXPECT_EQ(ErrorOpening(Archive(Header() + "x")), "Corrupted file");
}

TEST_F(UnpackerTest, NameHoldingEqualsAnswersToItsFirstPart)
{
    // The name ends at the equals sign, both for lookup and when reported, so the full stored name
    // finds nothing.
    TUnpacker archive(Archive(Header() + Entry("a=b", "v")));
    EXPECT_EQ(archive.IndexOf("a"), 0);
    EXPECT_EQ(archive.IndexOf("a=b"), -1);
    std::string name;
    std::int32_t size = 0;
    archive.GetEntryInfo(0, name, size);
    EXPECT_EQ(name, "a");
    EXPECT_EQ(size, 1);
}

TEST_F(UnpackerTest, FileThatCannotBeOpenedIsNamed)
{
    const std::string missing = ErrorOpening(scratch / "absent.spa");
    EXPECT_NE(missing.find("absent.spa"), std::string::npos) << missing;
    // A folder exists but is no archive file, and the error must still name its path.
    const std::string folder = ErrorOpening(scratch.path());
    EXPECT_NE(folder.find(scratch.path().string()), std::string::npos) << folder;
}

TEST_F(UnpackerTest, ArchiveOfFourGiBIsRefused)
{
    const auto path = Archive(Header() + Record("a", 0));
    std::error_code error;
    // Extends the file to exactly 4 GiB, one byte more than the largest 32-bit value. Where the
    // file system stores holes this takes almost no disk space; if the resize fails, the test is
    // skipped.
    std::filesystem::resize_file(path, 0x100000000ull, error);
    if (error)
        GTEST_SKIP() << "no sparse file of 4 GiB here: " << error.message();
    const std::string message = ErrorOpening(path);
    EXPECT_NE(message.find("4 GiB"), std::string::npos) << message;
    EXPECT_NE(message.find("test.spa"), std::string::npos) << message;
}

} // namespace
