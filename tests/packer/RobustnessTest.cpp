// Damaged archives: every truncation of a good archive, and flipped bits and overwritten bytes. The
// reader must refuse or report them cleanly; under the sanitizers any out-of-bounds read fails too.

#include "engine/packer/Unpacker.h"
#include "ArchiveFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <sstream>
#include <vector>

using packer::TUnpacker;

namespace {

// Where one entry lies in the good archive: recordAt is the offset of its 104-byte record, and
// dataEnd is one past its last data byte. The data therefore starts at recordAt + 104.
struct Layout {
    std::string name;
    std::string data;
    std::size_t recordAt = 0;
    std::size_t dataEnd = 0;
};

class DamagedArchiveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The entries cover the edge cases of the format: one without data, one large enough for
        // many sampled cuts, and a name of 100 bytes that leaves no room for a terminator in its
        // field.
        entries = {
            {"gen.param", fixtures::PatternBytes(50, 1)},
            {"empty", ""},
            {"big.bin", fixtures::PatternBytes(9000, 2)},
            {std::string(100, 'L'), fixtures::PatternBytes(20, 3)},
        };
        good = fixtures::Header();
        for (Layout& entry : entries) {
            // Offsets are taken while the archive grows: the first record is at 12 and its data
            // ends at 12 + 104 + 50 = 166, where the second record starts.
            entry.recordAt = good.size();
            good += fixtures::Entry(entry.name, entry.data);
            entry.dataEnd = good.size();
        }
    }

    // Opens bytes as an archive and extracts every entry, checking what must hold whatever the
    // damage: the reported size is what an extraction writes, or an extraction fails having written
    // less. Returns the reader's error text, or empty when it opened.
    std::string OpenAndExtractAll(const std::string& bytes)
    {
        fixtures::WriteFile(path, bytes);
        std::unique_ptr<TUnpacker> archive;
        try {
            archive = std::make_unique<TUnpacker>(path);
        } catch (const std::runtime_error& error) {
            // Only a std::runtime_error counts as a refusal; an exception of another type leaves
            // this function and fails the test.
            return error.what();
        }
        for (std::int32_t i = 0; i < archive->EntryCount(); ++i) {
            std::string name;
            std::int32_t size = 0;
            archive->GetEntryInfo(i, name, size);
            EXPECT_LE(name.size(), 100u);
            // Damage can make two names equal, and a lookup then answers with the earlier entry,
            // so the index may be below i but not above it.
            EXPECT_LE(archive->IndexOf(name), i);
            std::ostringstream out;
            bool failed = false;
            try {
                archive->ExtractEntry(i, out);
            } catch (const std::runtime_error&) {
                failed = true;
            }
            if (failed) {
                // The cast restores the unsigned size from the record. Flipping the top bit of
                // size 50 makes the reported value negative, yet the bound here is 2147483698.
                EXPECT_LT(out.str().size(), std::uint32_t(size));
            } else {
                EXPECT_EQ(out.str().size(), std::uint32_t(size));
            }
        }
        return "";
    }

    std::vector<Layout> entries;
    std::string good;
    fixtures::ScratchFolder scratch;
    // Initialized from scratch, so it must stay declared after it.
    std::filesystem::path path = scratch / "damaged.spa";
};

TEST_F(DamagedArchiveTest, EveryTruncationOpensWhatIsWholeAndRefusesACutRecord)
{
    // Every cut inside the header or a record; inside data, the cuts next to its ends and a sample.
    std::vector<std::size_t> lengths;
    for (std::size_t length = 0; length <= good.size(); ++length) {
        bool inData = false, nearEnd = false;
        for (const Layout& entry : entries) {
            std::size_t dataAt = entry.recordAt + 104;
            if (length > dataAt && length < entry.dataEnd) {
                inData = true;
                // Keeps the first two and last two cuts inside the data. A cut exactly at either
                // end is not inside, so it is kept anyway.
                nearEnd = length <= dataAt + 2 || length + 2 >= entry.dataEnd;
            }
        }
        if (!inData || nearEnd || length % 97 == 0)
            lengths.push_back(length);
    }

    for (std::size_t length : lengths) {
        SCOPED_TRACE("length " + std::to_string(length));
        const std::string cut = good.substr(0, length);
        fixtures::WriteFile(path, cut);

        // Fewer than five bytes cannot hold the magic. From 5 to 12 bytes the archive opens with
        // no entries.
        bool cutInRecord = length < 5;
        std::size_t listed = 0;
        for (const Layout& entry : entries) {
            if (length <= entry.recordAt)
                break;
            if (length < entry.recordAt + 104) {
                cutInRecord = true;
                break;
            }
            ++listed;
            // The cut falls in this entry's data, so the entry is listed but nothing after it can
            // be.
            if (length < entry.dataEnd)
                break;
        }
        if (cutInRecord) {
            EXPECT_EQ(OpenAndExtractAll(cut), "Corrupted file");
            continue;
        }

        TUnpacker archive(path);
        ASSERT_EQ(archive.EntryCount(), std::int32_t(listed));
        for (std::size_t i = 0; i < listed; ++i) {
            const Layout& entry = entries[i];
            EXPECT_EQ(archive.IndexOf(entry.name), std::int32_t(i));
            std::ostringstream out;
            if (length >= entry.dataEnd) {
                archive.ExtractEntry(std::int32_t(i), out);
                EXPECT_EQ(out.str(), entry.data);
            } else {
                EXPECT_THROW(archive.ExtractEntry(std::int32_t(i), out), std::runtime_error);
                // What was present is written before the failure. A cut at 388 lies in big.bin,
                // whose record is at 270, so 388 - 270 - 104 = 14 bytes come out.
                EXPECT_EQ(out.str(), entry.data.substr(0, length - entry.recordAt - 104));
            }
        }
    }
}

TEST_F(DamagedArchiveTest, FlippedBitsInHeaderNamesAndSizesAreHandled)
{
    std::vector<std::size_t> structural;
    for (std::size_t i = 0; i < 12; ++i)
        structural.push_back(i);
    for (const Layout& entry : entries) {
        // Takes the name and its terminator, offsets 0 to 9 for gen.param. A 100-byte name has no
        // terminator, so 99 is the last offset.
        for (std::size_t i = 0; i <= std::min<std::size_t>(entry.name.size(), 99); ++i)
            structural.push_back(entry.recordAt + i);
        for (std::size_t i = 100; i < 104; ++i)
            structural.push_back(entry.recordAt + i);
    }

    for (std::size_t at : structural) {
        for (int bit = 0; bit < 8; ++bit) {
            SCOPED_TRACE("byte " + std::to_string(at) + " bit " + std::to_string(bit));
            std::string bytes = good;
            bytes[at] = char(bytes[at] ^ (1 << bit));
            std::string error = OpenAndExtractAll(bytes);
            // Damage to the magic must be refused. Elsewhere a flip may still give a readable
            // archive, so only the checks inside OpenAndExtractAll apply.
            if (at < 5) {
                EXPECT_EQ(error, "Corrupted file");
            }
        }
    }
}

TEST_F(DamagedArchiveTest, OverwrittenBytesAreHandled)
{
    std::mt19937 random(20240601);
    // Starts behind the five magic bytes, so that the damage reaches the record parsing instead of
    // being refused at once. Both bounds are inclusive.
    std::uniform_int_distribution<std::size_t> position(5, good.size() - 1);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int round = 0; round < 400; ++round) {
        std::string bytes = good;
        for (int n = 0; n < 1 + round % 8; ++n)
            bytes[position(random)] = char(byte(random));
        SCOPED_TRACE("round " + std::to_string(round));
        OpenAndExtractAll(bytes);
        // One broken round is enough to study; the trace above names it.
        if (HasFailure())
            break;
    }
}

} // namespace
