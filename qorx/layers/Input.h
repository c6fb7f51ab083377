#pragma once
// Input: the network's input blob. Its parameters declare a shape (w, h, c) that picture models
// leave at 0; the network reads them itself.

#include "qorx/Layer.h"

namespace qorx {

class InputLayer : public Layer {
public:
    Shape declared;

    void loadParams(const ParamDict& p) override;
    std::vector<Shape> outputShapes(const std::vector<Shape>& in) const override { return in; }
    void forward(std::vector<Tensor>& in, std::vector<Tensor>& out, RunContext&) override { out[0] = in[0]; }
};

} // namespace qorx
