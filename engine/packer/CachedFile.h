#pragma once
// A file opened for reading only, with other processes allowed to read but not to write it while it
// is open, read through a small cache of pages so that many small reads at scattered offsets cost
// one system call per page rather than one per read.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace packer {

class CachedFile {
public:
    static constexpr std::size_t kPageSize = 4096;
    static constexpr std::size_t kPageCount = 8;

    // Throws std::runtime_error naming the file and the system's reason when it cannot be opened.
    explicit CachedFile(const std::filesystem::path& fileName);
    ~CachedFile();
    CachedFile(const CachedFile&) = delete;
    CachedFile& operator=(const CachedFile&) = delete;

    // The size noted when the file was opened.
    std::uint64_t Size() const { return size_; }

    // Copies up to count bytes from position into destination and returns how many it copied;
    // fewer than count only at the end of the file. Throws on a read error.
    std::size_t ReadAt(std::uint64_t position, void* destination, std::size_t count);

private:
    struct Page {
        std::uint64_t index = 0;
        std::size_t length = 0;
        std::uint64_t lastUse = 0;
        bool valid = false;
        std::array<unsigned char, kPageSize> bytes{};
    };

    Page& PageAt(std::uint64_t index);
    std::size_t ReadFromFile(std::uint64_t position, unsigned char* destination, std::size_t count);

    std::filesystem::path fileName_;
#ifdef _WIN32
    void* handle_ = nullptr;
#else
    int descriptor_ = -1;
#endif
    std::uint64_t size_ = 0;
    std::uint64_t useCounter_ = 0;
    std::array<Page, kPageCount> pages_{};
};

} // namespace packer
