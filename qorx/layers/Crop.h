#pragma once
// Crop: a region given by offsets and sizes along channels, rows and columns.

#include "qorx/Layer.h"

namespace qorx {

class CropLayer : public Layer {
public:
    int woff = 0, hoff = 0, coff = 0, ow = 0, oh = 0, oc = 0;

    void loadParams(const ParamDict& p) override;
    std::vector<Shape> outputShapes(const std::vector<Shape>& in) const override;
    void forward(std::vector<Tensor>& in, std::vector<Tensor>& out, RunContext& ctx) override;

private:
    Shape region(const Shape& s) const;
};

} // namespace qorx
