// libFuzzer entry: arbitrary bytes as an archive. Opening either succeeds or throws a
// std::runtime_error; every listed entry is looked up and extracted.

#include "engine/packer/Unpacker.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

namespace {

// One in-memory file for the whole run, reopened by path for each input, so no disk is touched.
int ScratchFile()
{
    static int descriptor = ::memfd_create("spack-fuzz", 0);
    if (descriptor < 0)
        std::abort();
    return descriptor;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const int descriptor = ScratchFile();
    if (::ftruncate(descriptor, 0) != 0 || ::pwrite(descriptor, data, size, 0) != ssize_t(size))
        std::abort();
    const std::string path = "/proc/self/fd/" + std::to_string(descriptor);

    try {
        packer::TUnpacker archive(path);
        for (std::int32_t i = 0; i < archive.EntryCount(); ++i) {
            std::string name;
            std::int32_t entrySize = 0;
            archive.GetEntryInfo(i, name, entrySize);
            if (name.size() > 100 || archive.IndexOf(name) > i)
                std::abort();
            std::ostringstream out;
            try {
                archive.ExtractEntry(i, out);
                if (out.str().size() != std::uint32_t(entrySize))
                    std::abort();
            } catch (const std::runtime_error&) {
                if (out.str().size() >= std::uint32_t(entrySize))
                    std::abort();
            }
        }
    } catch (const std::runtime_error&) {
    }
    return 0;
}
