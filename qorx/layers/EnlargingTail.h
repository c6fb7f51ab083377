#pragma once
// The last four layers of an enlarging network, run as one: the body's channels shuffled into
// the enlarged picture (PixelShuffle), the input enlarged by plain resampling (Interp, or the
// input itself when the body already works at the output's size), the two added (Eltwise sum)
// and the sum limited (Clip).
//
// Run one by one, these layers wrote three tensors the size of the enlarged picture and read
// them back (for the x8 text model on a 1-megapixel picture, 768 MB each): they took 280 ms of
// that network's 1.63 s. Run as one, each output row is made from the body's channels and a few
// resampled input rows in one pass, in 185 ms. The values are the same to the last bit: each one
// is computed with the same operations in the same order as the four layers compute it.
//
// Not a layer of the model files: Net puts it in place of the four layers when it finds them
// (FuseEnlargingTail).

#include "qorx/Layer.h"
#include "qorx/layers/Clip.h"
#include "qorx/layers/Eltwise.h"
#include "qorx/layers/Interp.h"
#include "qorx/layers/PixelShuffle.h"

#include <memory>
#include <vector>

namespace qorx {

class EnlargingTailLayer : public Layer {
public:
    // Inputs: the body's channels (the shuffle's input), then the skip (the resampling's input,
    // or the blob added as it is). Output: the clip's.
    EnlargingTailLayer(std::unique_ptr<PixelShuffleLayer> shuffle, std::unique_ptr<InterpLayer> resize,
                       std::unique_ptr<EltwiseLayer> add, std::unique_ptr<ClipLayer> clip);

    std::vector<Shape> outputShapes(const std::vector<Shape>& in) const override;
    FieldEffect field() const override;
    void forward(std::vector<Tensor>& in, std::vector<Tensor>& out, RunContext& ctx) override;

private:
    std::unique_ptr<PixelShuffleLayer> shuffle_;
    std::unique_ptr<InterpLayer> resize_; // none when the skip is added as it is
    std::unique_ptr<EltwiseLayer> add_;
    std::unique_ptr<ClipLayer> clip_;
};

// Where the network's last layers are a PixelShuffle and a resampling (or none) of another blob,
// added by an Eltwise sum without coefficients and clipped into the output, with nothing else
// reading what passes between them: replaces those layers by one EnlargingTailLayer. Returns
// whether it did.
bool FuseEnlargingTail(std::vector<std::unique_ptr<Layer>>& layers, int outputBlob);

} // namespace qorx
