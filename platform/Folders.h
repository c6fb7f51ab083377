#pragma once
// The three folders the program finds its files in.

#include <filesystem>

namespace platform {

// The folder of the running executable (settings, Data.spa, test pictures).
std::filesystem::path ExeFolder();

// The temporary directory: TEMP, else TMP; else, on POSIX, a folder private to this user under
// the system temporary directory (mode 0700; one owned by someone else is refused with an error).
// Empty when TEMP and TMP are both empty on Windows.
std::filesystem::path TempFolder();

// TempFolder()/QORX, created (one level) each time it is asked for and missing.
std::filesystem::path WorkFolder();

// WorkFolder()/models. Not created here.
std::filesystem::path ModelsFolder();

// The engine executable's file name inside WorkFolder().
inline constexpr const char* kEngineFileName = "qorx.exe";

} // namespace platform
