// Opening an archive of 10,000 entries holding 1 GiB of data must read only the entry records.
// Prints the time to open it against a plain stat of the same file, and the bytes the process read
// from the system while opening (from /proc/self/io) against the file's size; and, for scale, the
// time of one pass over the whole file.
//
//   archive_bench [FOLDER]   the archive is made there (sparse, so it takes little disk), default: temp

#include "engine/packer/SPackFormat.h"
#include "engine/packer/Unpacker.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kEntries = 10000;
constexpr std::uint64_t kDataBytes = 1ull << 30;

struct IoCounters {
    std::uint64_t bytesRead = 0;
    std::uint64_t readCalls = 0;
};

IoCounters ReadIoCounters()
{
    IoCounters counters;
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value;
    while (io >> key >> value) {
        if (key == "rchar:")
            counters.bytesRead = value;
        else if (key == "syscr:")
            counters.readCalls = value;
    }
    return counters;
}

// Records written in place, data left as holes: the file has its full size but costs little disk.
void MakeSparseArchive(const fs::path& path)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    char header[packer::kHeaderSize] = {};
    std::copy(packer::kMagic.begin(), packer::kMagic.end(), header);
    file.write(header, sizeof header);
    std::uint64_t position = packer::kHeaderSize;
    for (std::uint32_t i = 0; i < kEntries; ++i) {
        std::uint32_t size = std::uint32_t(kDataBytes / kEntries + (i + 1 == kEntries ? kDataBytes % kEntries : 0));
        char record[packer::kRecordSize] = {};
        std::snprintf(record, packer::kNameSize, "entry-%05u.bin", i);
        for (int b = 0; b < 4; ++b)
            record[packer::kNameSize + b] = char((size >> (8 * b)) & 0xFF);
        file.seekp(std::streamoff(position));
        file.write(record, sizeof record);
        position += packer::kRecordSize + size;
    }
    file.close();
    fs::resize_file(path, position);
}

template <typename F>
double MedianSeconds(int runs, F&& work)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        work();
        times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    const fs::path folder = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
    const fs::path path = folder / ("vantrel-bench-" + std::to_string(::getpid()) + ".spa");
    MakeSparseArchive(path);
    const std::uint64_t fileSize = fs::file_size(path);

    std::int32_t count = 0;
    const IoCounters before = ReadIoCounters();
    {
        packer::TUnpacker archive(path);
        count = archive.EntryCount();
    }
    const IoCounters after = ReadIoCounters();

    const double openSeconds = MedianSeconds(9, [&] {
        packer::TUnpacker archive(path);
        count = archive.EntryCount();
    });
    struct stat info {};
    const double statSeconds = MedianSeconds(9, [&] {
        for (int i = 0; i < 1000; ++i)
            ::stat(path.c_str(), &info);
    }) / 1000;

    // What opening would cost if it read the data: one pass over the whole file.
    std::vector<char> buffer(1 << 20);
    const double readAllSeconds = MedianSeconds(1, [&] {
        std::ifstream file(path, std::ios::binary);
        while (file.read(buffer.data(), std::streamsize(buffer.size())) || file.gcount() > 0) {
        }
    });

    const IoCounters beforeExtract = ReadIoCounters();
    std::ostringstream sink;
    {
        packer::TUnpacker archive(path);
        archive.ExtractEntry(archive.IndexOf("entry-05000.bin"), sink);
    }
    const IoCounters afterExtract = ReadIoCounters();
    fs::remove(path);

    const std::uint64_t opened = after.bytesRead - before.bytesRead;
    const std::uint64_t records = std::uint64_t(kEntries) * packer::kRecordSize + packer::kHeaderSize;
    std::cout << "archive: " << count << " entries, " << fileSize << " bytes\n"
              << "open (median of 9): " << openSeconds * 1e3 << " ms; stat: " << statSeconds * 1e6
              << " us; open / stat = " << openSeconds / statSeconds << "\n"
              << "reading the whole file: " << readAllSeconds * 1e3
              << " ms; open / read whole file = " << openSeconds / readAllSeconds << "\n"
              << "bytes read to open: " << opened << " in " << (after.readCalls - before.readCalls)
              << " reads = " << double(opened) / double(fileSize) * 100 << " % of the file, "
              << double(opened) / double(records) << " x the records' " << records << " bytes\n"
              << "bytes read to open and extract one entry of " << sink.str().size()
              << ": " << (afterExtract.bytesRead - beforeExtract.bytesRead) << "\n";
    return count == std::int32_t(kEntries) ? 0 : 1;
}
