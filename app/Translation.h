#pragma once
// Translation tables: "lang/<code>.txt" holds rows KEY=TEXT, KEY being the CRC-32 of the English
// text in eight hexadecimal digits. Captions are always translated from the English text
// recorded the first time a component was translated, so languages can be switched freely.

#include <QString>
#include <QStringList>

class QObject;

namespace app {

// CRC-32 (zlib's) of the UTF-8 text, as eight upper-case hexadecimal digits.
QString TranslationKey(const QString& text);

// The translation of the text in the table in force, or the text itself.
QString TranslateText(const QString& text);

// Loads lang/<code>.txt (relative to the current directory) when the folder holds a table of that
// name (a code is never taken as a path), with Qt's own texts in
// the same language where Qt has them, then translates the window's caption and the captions of
// everything it owns. A file that exists but cannot be read
// raises an error and leaves the table in force.
void TranslateWindow(const QString& code, QObject* window);
// Translates a window with the table in force, as TranslateWindow does after loading it.
void TranslateCaptions(QObject* window);
void TranslateComponent(QObject* component);
void TranslateOwnedComponents(QObject* owner);

// The items of drop-down lists are translated too; each keeps its English text in this role.
inline constexpr int kEnglishItemRole = Qt::UserRole + 77;

// File-dialog filters with their names translated where the tables have them ("All supported").
QStringList TranslatedFileFilters(const QStringList& filters);

// An error of the picture library, "WHAT "FILE": REASON", in the language in force: the sentence
// is ours, and so are the reasons the tables hold; any other reason is a decoder's or the
// system's own words, kept as they are, in quotes. Other texts come back unchanged.
QString TranslateError(const QString& text);

// Replaces the table with the file's rows; throws when the file cannot be read.
void LoadTranslationTable(const QString& file);

} // namespace app
