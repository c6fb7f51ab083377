#pragma once
// Split: hands one blob to several layers. The outputs are the input itself, not copies.

#include "qorx/Layer.h"

namespace qorx {

class SplitLayer : public Layer {
public:
    SplitLayer() { passesInputOn = true; }

    std::vector<Shape> outputShapes(const std::vector<Shape>& in) const override;
    void forward(std::vector<Tensor>& in, std::vector<Tensor>& out, RunContext&) override;
};

} // namespace qorx
