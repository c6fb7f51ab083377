#pragma once
// The engine's working folder for a benchmark: a temporary folder that TEMP names, holding QORX
// with the real engine and a models folder, as the program's start-up would leave it.

#include <QTemporaryDir>
#include <filesystem>
#include <string>

#include "processing/FilePaths.h"

namespace bench {

// Returns the QORX folder; the models go to its "models" folder (see CopyModel).
inline std::filesystem::path UseEngineFolder(const QTemporaryDir& temp, const std::filesystem::path& engine)
{
    qputenv("TEMP", temp.path().toUtf8());
    const std::filesystem::path work = processing::ToFilePath(temp.path()) / "QORX";
    std::filesystem::create_directories(work / "models");
    std::filesystem::copy_file(engine, work / "qorx.exe");
    return work;
}

// from/FROM.param and .bin become the engine's model `name`.
inline void CopyModel(const std::filesystem::path& work, const std::filesystem::path& from, const std::string& name)
{
    for (const char* extension : {".param", ".bin"})
        std::filesystem::copy_file(from.string() + extension, work / "models" / (name + extension));
}

} // namespace bench
