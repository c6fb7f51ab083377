// spack: writes SPack archives and reads them back.
//   spack pack OUT.spa FILE...       stores each FILE under its base name
//   spack list ARCHIVE               prints each entry's size and name, in file order
//   spack extract ARCHIVE NAME OUT   copies the entry NAME (letter case aside) into the file OUT

#include "engine/packer/SPackWriter.h"
#include "engine/packer/Unpacker.h"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int kFailure = 1;
constexpr int kUsageError = 2;

int Usage()
{
    std::cerr << "usage: spack pack OUT.spa FILE...\n"
                 "       spack list ARCHIVE\n"
                 "       spack extract ARCHIVE NAME OUTFILE\n";
    return kUsageError;
}

int List(const fs::path& archivePath)
{
    packer::TUnpacker archive(archivePath);
    for (std::int32_t i = 0; i < archive.EntryCount(); ++i) {
        std::string name;
        std::int32_t size;
        archive.GetEntryInfo(i, name, size);
        std::cout << std::uint32_t(size) << '\t' << name << '\n';
    }
    std::cout.flush();
    if (!std::cout)
        throw std::runtime_error("Cannot write the listing");
    return 0;
}

int Extract(const fs::path& archivePath, const std::string& name, const fs::path& outFile)
{
    packer::TUnpacker archive(archivePath);
    std::int32_t index = archive.IndexOf(name);
    if (index < 0)
        throw std::runtime_error("The archive \"" + archivePath.string() + "\" holds no entry \"" + name + "\"");
    archive.ExtractEntry(index, outFile);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (args.size() >= 2 && args[0] == "pack") {
            packer::PackFiles(args[1], std::vector<fs::path>(args.begin() + 2, args.end()));
            return 0;
        }
        if (args.size() == 2 && args[0] == "list")
            return List(args[1]);
        if (args.size() == 4 && args[0] == "extract")
            return Extract(args[1], args[2], args[3]);
        return Usage();
    } catch (const std::exception& error) {
        std::cerr << "spack: " << error.what() << '\n';
        return kFailure;
    }
}
