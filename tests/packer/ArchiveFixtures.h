#pragma once
// Small helpers for tests that make archives of their own: a private scratch folder, whole-file
// reads and writes, and the raw bytes of headers and records for archives no writer would make.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include <unistd.h>

#include "ScratchFolder.h"

namespace fixtures {

namespace fs = std::filesystem;

using ScratchFolder = support::ScratchFolder;

inline void WriteFile(const fs::path& path, std::string_view bytes)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), std::streamsize(bytes.size()));
    if (!file)
        throw std::runtime_error("test fixture: cannot write " + path.string());
}

inline std::string ReadFile(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw std::runtime_error("test fixture: cannot read " + path.string());
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// Twelve header bytes: the given magic, padded with zeros.
inline std::string Header(std::string_view magic = "SPack")
{
    std::string header(magic);
    header.resize(12, '\0');
    return header;
}

// One 104-byte entry record: the name, zero-padded to 100 bytes, then the size little-endian.
inline std::string Record(std::string_view name, std::uint32_t size)
{
    std::string record(name);
    record.resize(100, '\0');
    for (int i = 0; i < 4; ++i)
        record.push_back(char((size >> (8 * i)) & 0xFF));
    return record;
}

inline std::string Entry(std::string_view name, std::string_view data)
{
    return Record(name, std::uint32_t(data.size())) + std::string(data);
}

// Bytes that differ from entry to entry and cover every byte value.
inline std::string PatternBytes(std::size_t count, unsigned seed)
{
    std::string bytes(count, '\0');
    std::uint32_t state = seed * 2654435761u + 1;
    for (char& c : bytes) {
        state = state * 1664525u + 1013904223u;
        c = char(state >> 24);
    }
    return bytes;
}

} // namespace fixtures
