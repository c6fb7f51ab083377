#pragma once
// Reading the two files of a model: the network text (.param) and its weights (.bin).

#include <cstdint>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace qorx {

// A model that cannot be used; the text names the file and the reason.
class ModelError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The KEY=VALUE parameters of one layer line.
class ParamDict {
public:
    struct Value {
        bool isFloat = false;
        double number = 0;
    };

    // Both throw ModelError for a value of the wrong kind (a fraction where a count is wanted).
    int getInt(int key, int fallback) const;
    float getFloat(int key, float fallback) const;
    std::vector<float> getArray(int key) const;
    bool has(int key) const { return scalars_.count(key) != 0; }
    bool hasArray(int key) const { return arrays_.count(key) != 0; }

    // Parses one "K=V" token; throws ModelError with a reason when malformed.
    void parse(const std::string& token);

private:
    std::map<int, Value> scalars_;
    std::map<int, std::vector<Value>> arrays_;
};

struct LayerDesc {
    std::string type;
    std::string name;
    std::vector<std::string> inputs;
    std::vector<std::string> outputs;
    ParamDict params;
    int line = 0;
};

struct NetDesc {
    std::vector<LayerDesc> layers;
    int declaredBlobs = 0;
};

// Parses the text of a .param file; `where` names it in error messages.
NetDesc ParseParamText(const std::string& text, const std::string& where);
NetDesc ReadParamFile(const std::filesystem::path& file);

// Reads the arrays of a .bin file in order.
class WeightReader {
public:
    WeightReader(std::vector<std::uint8_t> bytes, std::string where);
    static WeightReader FromFile(const std::filesystem::path& file);

    // `count` float32 values with nothing before them.
    std::vector<float> raw(std::size_t count, const std::string& layer);
    // A tag word, then `count` values as float32 or IEEE half.
    std::vector<float> tagged(std::size_t count, const std::string& layer);
    // Throws unless every byte has been read.
    void expectEnd() const;

private:
    void need(std::size_t bytes, const std::string& layer) const;
    std::vector<std::uint8_t> bytes_;
    std::size_t pos_ = 0;
    std::string where_;
};

float HalfToFloat(std::uint16_t h);

} // namespace qorx
