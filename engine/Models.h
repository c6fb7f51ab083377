#pragma once
// The engine's models, in one table: the application's runs, the engine's command line, the
// unpacking of Data.spa, the build's packing of it (tools/spack reads the rows below) and the
// tests all take the names and scales from here. A new model is one new row.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Folders.h"

namespace engine {

struct Model {
    std::string_view name;  // the files models/NAME.param and models/NAME.bin
    int scale;              // how many times wider and taller the engine's output is than its input
};

// One row a line, as {"name", scale}: the build reads them.
inline constexpr std::array<Model, 5> Models = {{
    {"gen", 4},      // photographs
    {"jpg1", 1},     // JPEG artifacts
    {"gif4", 4},     // dithered colours
    {"type", 8},     // text
    {"cartoon", 4},  // drawings
}};

// The scale of the model of that name (exact, with case); none for any other name.
constexpr std::optional<int> ModelScale(std::string_view name)
{
    for (const Model& model : Models)
        if (model.name == name)
            return model.scale;
    return std::nullopt;
}

// The files an installed engine needs, in the order in which they are checked and unpacked: each
// model's .param and .bin in the table's order, the engine program last.
inline std::vector<std::string> RequiredEngineFiles()
{
    std::vector<std::string> files;
    for (const Model& model : Models)
        for (std::string_view extension : {".param", ".bin"})
            files.push_back(std::string(model.name) + std::string(extension));
    files.emplace_back(platform::kEngineFileName);
    return files;
}

} // namespace engine
