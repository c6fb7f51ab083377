#pragma once
// Scratch files: the prepared inputs and engine outputs of one model run, in the temporary folder.

#include <QString>
#include <QStringList>
#include <cstdint>

namespace processing {

// The six-digit number of a scratch name: MT19937 seeded with the tick count, its first output u,
// 111111 + floor(u * 888888 / 2^32).
std::uint32_t ScratchNumber(std::uint32_t tick);

// A new scratch base name without extension: the temporary folder, then "sysimg." and the number
// for the tick count read now. The generator is seeded anew on every call, so two calls within
// one millisecond give the same name.
QString ScratchName();

// Tests pin the tick count that ScratchName reads; returns the previous source.
using TickSource = std::uint32_t (*)();
TickSource SetScratchTickSource(TickSource source);

// Deletes the files it was given when it goes out of scope, whatever ended the run: success,
// an engine that failed or was stopped, or an error. Files already gone are no matter.
class ScratchFiles {
public:
    ScratchFiles() = default;
    ScratchFiles(const ScratchFiles&) = delete;
    ScratchFiles& operator=(const ScratchFiles&) = delete;
    ~ScratchFiles();

    // Registers the file for deletion and returns its path.
    QString Add(const QString& path);
    // Deletes one file now (and keeps it registered, which is harmless).
    static void Delete(const QString& path);

private:
    QStringList files_;
};

} // namespace processing
