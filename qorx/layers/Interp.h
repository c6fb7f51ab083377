#pragma once
// Interp: resizing by scale factors, to a fixed size, or to the size of a second input, with
// half-pixel centres. The resize kernels also enlarge a picture's alpha plane (qorx/Upscale.cpp).

#include "qorx/Layer.h"

#include <vector>

namespace qorx {

// resize_type (key 0) in a model file.
enum class ResizeType : int { Nearest = 1, Bilinear = 2, Bicubic = 3 };

// Source positions and weights of one output coordinate; bicubic uses A = -0.75 and repeats the
// edge pixels.
struct Taps {
    int index[4];
    float weight[4];
};
std::vector<Taps> ResizeTaps(ResizeType type, int inSize, int outSize);

class InterpLayer : public Layer {
public:
    ResizeType type = ResizeType::Bilinear;
    float scaleH = 1, scaleW = 1;
    int outH = 0, outW = 0;

    void loadParams(const ParamDict& p) override;
    std::vector<Shape> outputShapes(const std::vector<Shape>& in) const override;
    FieldEffect field() const override { return {type == ResizeType::Bicubic ? 2.0 : 1.0}; }
    void forward(std::vector<Tensor>& in, std::vector<Tensor>& out, RunContext& ctx) override;

private:
    Shape target(const std::vector<Shape>& in) const;
};

} // namespace qorx
