#pragma once
// config.txt: line 1 the tile size, line 2 the chosen card's index, line 3 the
// language code, each line ended by CR LF. Reading and writing it never report a failure.

#include <QString>

namespace app {

// A signed 32-bit decimal integer, leading blanks allowed and nothing after it; otherwise
// defaultValue.
int ParseNumber(const QString& text, int defaultValue);

struct StoredSettings {
    int tileSize = 128;                         // as written in the file, not yet brought into range
    int cardIndex = -1;                         // -1: no card chosen
    QString languageCode = QStringLiteral("en");  // as written, blanks and case kept
};

// The file's settings; a missing or unreadable file, or a line that is not a number, gives the
// defaults for what is missing. Lines after the third are ignored.
StoredSettings ReadSettingsFile(const QString& file);

// Replaces the file with the three lines in one step: they are written to a temporary file in the
// same folder, which then takes the file's name, so a crash or a full disk never leaves a
// half-written file behind. False when it could not be written; the old file then stays.
bool WriteSettingsFile(const QString& file, int tileSize, int cardIndex, const QString& languageCode);

// Removes what an interrupted save left in folder, the one that holds config.txt: files of this
// user named "config.txt." and six letters or digits (the temporary names of the save), unless
// written in the last minute, when another copy of the program may be saving. Failures are
// ignored. Returns how many went.
int RemoveStraySettingsFiles(const QString& folder);

// config.txt in the program's folder when the user may write there (as in a folder unpacked or
// built by the user); otherwise, as under an install prefix, in the user's configuration folder:
// $XDG_CONFIG_HOME/vantrel (~/.config/vantrel), on Windows the roaming application-data folder's
// vantrel. That folder may not exist yet. An installed program folder (one that holds the
// VANTREL_INSTALLED_MARK file) is never written: its settings always go to the user's folder.
QString SettingsFilePath();
QString SettingsFilePathFor(const QString& programFolder);

// The window's own file beside config.txt: its place and size, its page, the last folders.
QString WindowStateFilePath();

} // namespace app
