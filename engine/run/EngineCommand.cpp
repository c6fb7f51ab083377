/*
 * Turns paths, a tile size, a card and a model into the argument lists the engine is started with,
 * and works out the name of the PNG it writes. The two kinds of model run put their own input
 * arguments first and then pass through one helper for the shared tail, so device, model, scale
 * and reduction are given alike in both. Card discovery has a fixed list in which just the models
 * folder varies. Nothing here keeps state or starts a process.
 */
#include "EngineCommand.h"

#include <algorithm>

#include "engine/Models.h"
#include "platform/Folders.h"
#include "platform/qt/PathText.h"

namespace engine {

std::optional<int> ModelScale(const QString& model)
{
    const std::string name = model.toStdString();
    return ModelScale(std::string_view(name));
}

QString EngineOutputName(const QString& output)
{
    // Without a slash lastIndexOf gives -1, so the name starts at 0.
    qsizetype nameStart = output.lastIndexOf(QLatin1Char('/')) + 1;
#ifdef _WIN32
    nameStart = std::max(nameStart, output.lastIndexOf(QLatin1Char('\\')) + 1);
#endif
    const qsizetype dot = output.lastIndexOf(QLatin1Char('.'));
    // A dot before the name belongs to a folder: in "/a.b/pic" the dot is at 2 and the name starts
    // at 5, so the result is "/a.b/pic.png". A missing dot, -1, takes this branch too.
    if (dot < nameStart)
        return output + QLatin1String(".png");
    return output.left(dot) + QLatin1String(".png");
}

namespace {

// What every model run names after its input and output: the device, the models and the model
// with its scale, and the shrink after it.
QStringList WithModel(QStringList arguments, const QString& card, const QString& modelsFolder, const QString& model,
                      int reduce)
{
    arguments << QStringLiteral("-g") << card << QStringLiteral("-m") << modelsFolder << QStringLiteral("-n") << model;
    // A model without a known scale is still run, just without -s.
    if (auto scale = ModelScale(model))
        arguments << QStringLiteral("-s") << QString::number(*scale);
    // A factor of 1 or less means no shrinking and leaves -r out.
    if (reduce > 1)
        arguments << QStringLiteral("-r") << QString::number(reduce);
    return arguments;
}

} // namespace

QStringList ModelRunArguments(const QString& input, int tileSize, const QString& enginePng, const QString& card,
                              const QString& modelsFolder, const QString& model, int reduce)
{
    return WithModel({QStringLiteral("-i"), input, QStringLiteral("-t"), QString::number(tileSize),
                      QStringLiteral("-o"), enginePng},
                     card, modelsFolder, model, reduce);
}

QStringList ListRunArguments(const QString& listFile, int tileSize, const QString& card, const QString& modelsFolder,
                             const QString& model, int reduce)
{
    return WithModel({QStringLiteral("-l"), listFile, QStringLiteral("-t"), QString::number(tileSize)}, card,
                     modelsFolder, model, reduce);
}

QStringList CardDiscoveryArguments(const QString& modelsFolder)
{
    return {QStringLiteral("-i"), QStringLiteral("logo.png"), QStringLiteral("-o"), QStringLiteral("test.png"),
            QStringLiteral("-g"), QStringLiteral("999"),      QStringLiteral("-m"), modelsFolder,
            QStringLiteral("-n"), QStringLiteral("gen")};
}

QString CommandLineText(const QString& program, const QStringList& arguments)
{
    QString line;
    auto add = [&line](const QString& piece) {
        if (!line.isEmpty())
            line += QLatin1Char(' ');
        // An empty argument is shown as "" so that it stays visible in the message.
        const bool quote = piece.isEmpty() || piece.contains(QLatin1Char(' ')) || piece.contains(QLatin1Char('"'));
        line += quote ? QLatin1Char('"') + piece + QLatin1Char('"') : piece;
    };
    add(program);
    for (const QString& argument : arguments)
        add(argument);
    return line;
}

QString EngineProgramPath()
{
    return platform::ToText(platform::WorkFolder() / platform::kEngineFileName);
}

QString EngineModelsPath()
{
    return platform::ToText(platform::ModelsFolder());
}

} // namespace engine
