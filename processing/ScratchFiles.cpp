#include "ScratchFiles.h"

#include <random>
#include <string>
#include <system_error>

#include "FilePaths.h"
#include "Folders.h"
#include "Ticks.h"

namespace processing {

namespace {

TickSource& CurrentTickSource()
{
    static TickSource source = platform::TickCount;
    return source;
}

} // namespace

std::uint32_t ScratchNumber(std::uint32_t tick)
{
    std::mt19937 generator(tick);
    const std::uint64_t u = generator();
    return std::uint32_t(111111 + (u * 888888 >> 32));
}

QString ScratchName()
{
    const std::uint32_t number = ScratchNumber(CurrentTickSource()());
    return ToText(platform::TempFolder() / ("sysimg." + std::to_string(number)));
}

TickSource SetScratchTickSource(TickSource source)
{
    TickSource previous = CurrentTickSource();
    CurrentTickSource() = source ? source : platform::TickCount;
    return previous;
}

ScratchFiles::~ScratchFiles()
{
    for (const QString& file : files_)
        Delete(file);
}

QString ScratchFiles::Add(const QString& path)
{
    files_.append(path);
    return path;
}

void ScratchFiles::Delete(const QString& path)
{
    std::error_code ignored;
    std::filesystem::remove(ToFilePath(path), ignored);
}

} // namespace processing
