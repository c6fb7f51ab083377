#pragma once
// Layout of an SPack archive, shared by the reader and the writer.
//
// A 12-byte header (the five bytes "SPack", then seven reserved bytes), followed by entries back to
// back up to the end of the file. Each entry is a 104-byte record (a 100-byte name ending at its first
// zero byte, or unterminated when it fills all 100; then the data size as an unsigned 32-bit
// little-endian value) immediately followed by that many data bytes. All offsets and sizes are
// unsigned 32-bit values, so an archive must stay below 4 GiB.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace packer {

inline constexpr std::string_view kMagic = "SPack";
inline constexpr std::size_t kHeaderSize = 12;
inline constexpr std::size_t kNameSize = 100;
inline constexpr std::size_t kRecordSize = kNameSize + 4;
inline constexpr std::uint64_t kMaxArchiveSize = 0xFFFFFFFFu;

// Data is copied out of an archive in pieces of at most this many bytes.
inline constexpr std::size_t kExtractChunkSize = 131072;

// Names are single-byte text compared without regard to ASCII letter case.
bool SameName(std::string_view a, std::string_view b);

} // namespace packer
