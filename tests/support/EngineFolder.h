#pragma once
// A window test's engine: TEMP points at the test's own folder, where the engine folder holds a
// stand-in engine program (and an empty models folder), so that the window's start-up finds it
// as unpacked.

#include <QByteArray>
#include <QString>
#include <filesystem>

namespace support {

inline void UseStandInEngine(const QString& temp, const std::filesystem::path& engineProgram)
{
    qputenv("TEMP", temp.toUtf8());
    const std::filesystem::path work = std::filesystem::path(temp.toStdString()) / "QORX";
    std::filesystem::create_directories(work / "models");
    std::filesystem::copy_file(engineProgram, work / "qorx.exe", std::filesystem::copy_options::overwrite_existing);
}

} // namespace support
