#pragma once
// The two ways the application starts the engine, as argument lists: a model run and card discovery.
// The engine gets its arguments as a list, never through a shell, so paths with blanks, quotes or
// any other characters reach it unchanged.

#include <QString>
#include <QStringList>
#include <filesystem>
#include <optional>

namespace engine {

// The native scale of a model, from the table of models (Models.h). Names are compared exactly,
// with case; any other name has none.
std::optional<int> ModelScale(const QString& model);

// The path the engine writes its PNG to: the output path with the extension of its file name
// replaced by ".png", or ".png" appended when the file name has no ".".
QString EngineOutputName(const QString& output);

// -i INPUT -t TILE -o ENGINE_PNG -g CARD -m MODELS -n MODEL [-s SCALE] [-r REDUCE]: with a reduce
// factor above 1 the engine shrinks the enlarged picture by it (Mitchell) as it writes it.
QStringList ModelRunArguments(const QString& input, int tileSize, const QString& enginePng, const QString& card,
                              const QString& modelsFolder, const QString& model, int reduce = 1);

// -l LIST -t TILE -g CARD -m MODELS -n MODEL [-s SCALE] [-r REDUCE]: the engine loads the model
// once and runs every picture of the list file, a line "INPUT<tab>ENGINE_PNG" per picture.
QStringList ListRunArguments(const QString& listFile, int tileSize, const QString& card, const QString& modelsFolder,
                             const QString& model, int reduce = 1);

// -i logo.png -o test.png -g 999 -m MODELS -n gen: the two files are relative to the current
// directory, and card 999 makes the engine list its cards and end.
QStringList CardDiscoveryArguments(const QString& modelsFolder);

// The program and its arguments as one line for messages; arguments with blanks or quotes are
// shown in double quotes.
QString CommandLineText(const QString& program, const QStringList& arguments);

// The engine executable in the working folder, and the models folder, as the engine is given them.
QString EngineProgramPath();
QString EngineModelsPath();

} // namespace engine
