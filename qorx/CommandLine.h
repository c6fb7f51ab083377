#pragma once
// The engine's command line.

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace qorx {

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Number format of the convolutions. Bf16 rounds their inputs and weights to bfloat16 and sums in
// FP32; only processors that multiply bfloat16 natively have it. Int8 rounds them to bytes of the
// scales the model file gives, where it gives them.
enum class Precision { Auto, Fp32, Bf16, Int8 };

struct Options {
    std::filesystem::path input;
    std::filesystem::path output;
    std::filesystem::path modelDir = "models";
    std::string model = "gen";
    int tile = 0;
    int device = 0;
    int scale = 0; // 0: whatever the model gives
    int threads = 0; // 0: every hardware thread
    int reduce = 1;  // the enlarged picture is shrunk by this factor (Mitchell) as it is written
    Precision precision = Precision::Auto;
    std::filesystem::path list; // -l: pairs of input and output names, one pair a line
    bool verbose = false;       // -v: where the time went, on the error stream
    bool help = false;
    bool hasInput = false;
    bool hasOutput = false;
    bool hasList = false;
};

extern const char* const kUsage;

// Arguments as UTF-8 text, without the program name. Throws UsageError.
Options ParseCommandLine(const std::vector<std::string>& args);

// A path from UTF-8 text, on every system.
std::filesystem::path PathFromUtf8(const std::string& text);

} // namespace qorx
