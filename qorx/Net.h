#pragma once
// A network loaded from a model's two files, ready to run on tensors.

#include "qorx/Layer.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace qorx {

class Net {
public:
    // Throws ModelError naming the file and the reason.
    static std::unique_ptr<Net> Load(const std::filesystem::path& paramFile, const std::filesystem::path& binFile);
    // A picture model takes and gives 3 channels and enlarges by a whole factor. Other networks
    // (tests of single layers) are checked on the input shape their Input layer declares.
    // A picture model's last layers run as one where they can (EnlargingTailLayer); fuseTail
    // false keeps them apart, for tests that compare the two.
    static std::unique_ptr<Net> FromText(const std::string& paramText, std::vector<std::uint8_t> weights,
                                         const std::string& where = "model", bool pictureModel = true,
                                         bool fuseTail = true);

    // Runs the network on a plain (block 1) input; the result is plain too.
    Tensor run(const Tensor& input, RunContext& ctx);
    Shape outputShape(const Shape& input) const;

    int inputChannels() const { return inputChannels_; }
    // How many output pixels one input pixel becomes along each axis, worked out from the shapes.
    int scale() const { return scale_; }
    // Context each tile needs around it so that its centre comes out as in a run on the whole picture.
    int margin() const { return margin_; }
    // Tile corners must fall on multiples of this (networks that subsample inside).
    int alignment() const { return alignment_; }
    std::size_t layerCount() const { return layers_.size(); }
    // Whether some layer has int8 scales in the model file.
    bool hasInt8Scales() const;

private:
    Net() = default;
    void assemble(const NetDesc& desc, WeightReader& weights, const std::string& paramName, bool pictureModel,
                  bool fuseTail);
    std::vector<Shape> blobShapes(const Shape& input) const;
    void planInPlace();
    void planNumberFormats();
    void analyseField();
    void measureScale();

    std::vector<std::unique_ptr<Layer>> layers_;
    std::vector<std::string> blobNames_;
    int inputBlob_ = -1;
    int outputBlob_ = -1;
    int inputChannels_ = 3;
    Shape probe_{3, 64, 64};
    int scale_ = 1;
    int margin_ = 0;
    int alignment_ = 1;
};

} // namespace qorx
