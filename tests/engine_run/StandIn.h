#pragma once
// Setting up the scripted stand-in engine for a test: where it goes, what it is told to do, what
// it reports back.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace standin {

inline std::filesystem::path Program()
{
    return STANDIN_ENGINE_PATH;
}

// Copies the stand-in to TEMP/QORX/qorx.exe, where the application looks for the engine.
inline std::filesystem::path Install(const std::filesystem::path& temp)
{
    namespace fs = std::filesystem;
    const fs::path folder = temp / "QORX";
    fs::create_directories(folder / "models");
    const fs::path engine = folder / "qorx.exe";
    fs::copy_file(Program(), engine, fs::copy_options::overwrite_existing);
    fs::permissions(engine, fs::perms::owner_all, fs::perm_options::add);
    return engine;
}

// What the stand-in does next time it is started (see StandInEngine.cpp for the commands).
inline void SetScript(const QString& script)
{
    qputenv("STANDIN_ENGINE_SCRIPT", script.toUtf8());
}

// The arguments the stand-in wrote with "echo-args FILE".
inline QStringList Arguments(const QString& file)
{
    QFile input(file);
    if (!input.open(QIODevice::ReadOnly))
        throw std::runtime_error("the stand-in engine wrote no arguments");
    QStringList arguments;
    for (const QByteArray& piece : input.readAll().split('\0'))
        arguments << QString::fromUtf8(piece);
    arguments.removeLast();  // the text after the last NUL
    return arguments;
}

inline QByteArray FileBytes(const QString& file)
{
    QFile input(file);
    return input.open(QIODevice::ReadOnly) ? input.readAll() : QByteArray();
}

inline long long ProcessId(const QString& pidFile)
{
    return FileBytes(pidFile).trimmed().toLongLong();
}

} // namespace standin
