#pragma once
// The three folders the program finds its files in.

#include <filesystem>

namespace platform {

// The folder of the running executable (settings, Data.spa, test pictures).
std::filesystem::path ExeFolder();

// The temporary directory: TEMP, else TMP, each only when it names an existing folder; else, on
// POSIX, PrivateTempFolder(). Empty when TEMP and TMP are both empty on Windows.
std::filesystem::path TempFolder();

// A folder of this user's own under the system temporary directory (TMPDIR when it names a
// folder, else /tmp): "vantrel-UID", mode 0700. When that name is taken by another user, or is
// not a private folder, another name is used without a word: one found at an earlier start
// ("vantrel-UID-" and six characters, ours and private), else a new one nobody can guess.
// Throws only when no private folder can be made at all.
std::filesystem::path PrivateTempFolder();

// The engine's working folder, created (one level, mode 0700) when missing: TempFolder()/QORX
// when that folder belongs to this user and nobody else can change it (FolderOnlyOwnerCanChange);
// otherwise PrivateTempFolder()/QORX, so that a folder planted by someone else in a shared
// temporary directory is never used. The path returned has its links resolved: it is the path
// that was checked, so that a link someone else controls (TEMP naming one) cannot be turned
// elsewhere between the check and the use.
std::filesystem::path WorkFolder();

// Where scratch files go: TempFolder() when it belongs to this user and nobody else can change
// it, else PrivateTempFolder(); a folder others may write (a shared /tmp) is never used. Links
// resolved, as WorkFolder.
std::filesystem::path ScratchFolder();

// WorkFolder()/models. Not created here.
std::filesystem::path ModelsFolder();

// True when folder is a folder (not a symbolic link) owned by this user that neither its group
// nor others may write, and nobody else can rename it away or swap it: every folder above it
// (symbolic links resolved) belongs to this user or to the administrator and is either not
// writable by group and others or sticky, as /tmp is. Always true on Windows, where TEMP is
// the user's own.
bool FolderOnlyOwnerCanChange(const std::filesystem::path& folder);

// The engine executable's file name inside WorkFolder().
inline constexpr const char* kEngineFileName = "qorx.exe";

} // namespace platform
