#pragma once
// PixelShuffle: r x r channels become one channel r times as high and wide.

#include "qorx/Layer.h"

namespace qorx {

// mode (key 1) in a model file: which input channel lands at offset (i, j) of output channel c.
enum class ShuffleOrder : int {
    ChannelMajor = 0,  // c * r * r + i * r + j
    PositionMajor = 1, // (i * r + j) * output channels + c
};

class PixelShuffleLayer : public Layer {
public:
    int r = 1;
    ShuffleOrder order = ShuffleOrder::ChannelMajor;

    void loadParams(const ParamDict& p) override;
    std::vector<Shape> outputShapes(const std::vector<Shape>& in) const override;
    void forward(std::vector<Tensor>& in, std::vector<Tensor>& out, RunContext& ctx) override;
};

} // namespace qorx
