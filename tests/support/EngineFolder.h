#pragma once
// A window test's engine: TEMP points at the test's own folder, where the engine folder holds a
// stand-in engine program (and an empty models folder), so that the window's start-up finds it
// as unpacked.

#include <QByteArray>
#include <QString>
#include <filesystem>
#include <functional>
#include <string>

#include "engine/Models.h"

namespace support {

inline void UseStandInEngine(const QString& temp, const std::filesystem::path& engineProgram)
{
    qputenv("TEMP", temp.toUtf8());
    const std::filesystem::path work = std::filesystem::path(temp.toStdString()) / "QORX";
    std::filesystem::create_directories(work / "models");
    std::filesystem::copy_file(engineProgram, work / "qorx.exe", std::filesystem::copy_options::overwrite_existing);
}

// The real engine program in the engine folder, with each model's files copied from
// modelFiles(model) + ".param" and ".bin" (a shipped model, or a stand-in of its scale).
inline void UseRealEngine(const QString& temp, const std::filesystem::path& engineProgram,
                          const std::function<std::filesystem::path(const engine::Model&)>& modelFiles)
{
    UseStandInEngine(temp, engineProgram);
    const std::filesystem::path models = std::filesystem::path(temp.toStdString()) / "QORX" / "models";
    for (const engine::Model& model : engine::Models)
        for (const char* extension : {".param", ".bin"})
            std::filesystem::copy_file(modelFiles(model).string() + extension,
                                       models / (std::string(model.name) + extension));
}

} // namespace support
