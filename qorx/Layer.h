#pragma once
// The layer interface and the registry of layer types.

#include "Dnn.h"
#include "ModelFile.h"
#include "Tensor.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qorx {

// Everything a run needs besides the layers: where blobs come from, and optional timing.
struct RunContext {
    BufferPool* pool = nullptr;
    bool profile = false;
    std::map<std::string, double> secondsByType;    // wall time, filled when profile is set
    std::map<std::string, double> cpuSecondsByType; // all threads' processor time, likewise
    double convMacs = 0;                          // filled when profile is set

    Tensor make(int c, int h, int w, int block) { return pool->make(c, h, w, block); }
    Tensor make(const Shape& s, int block) { return pool->make(s, block); }
};

// How a layer widens what an output pixel depends on, in pixels of its first input.
struct FieldEffect {
    double reach = 0;
};

class Layer {
public:
    virtual ~Layer() = default;

    std::string type;
    std::string name;
    int line = 0;             // of the .param file, for messages
    std::vector<int> inputs;  // blob indices
    std::vector<int> outputs; // blob indices

    virtual void loadParams(const ParamDict&) {}
    virtual void loadWeights(WeightReader&) {}
    // Checks the input shapes; throws std::runtime_error with a reason when they do not fit.
    virtual std::vector<Shape> outputShapes(const std::vector<Shape>& in) const = 0;
    // `in` holds the inputs; a layer may take over an input's memory when it is the only holder.
    virtual void forward(std::vector<Tensor>& in, std::vector<Tensor>& out, RunContext& ctx) = 0;
    virtual FieldEffect field() const { return {}; }
};

// A new layer of the given type, or nullptr when the type is not known.
std::unique_ptr<Layer> CreateLayer(const std::string& type);

float Activate(const Activation& act, float v);

// Source positions and weights of one output coordinate of a resize with half-pixel centres:
// type 1 nearest, 2 bilinear, 3 bicubic (A = -0.75, edge pixels repeated).
struct Taps {
    int index[4];
    float weight[4];
};
std::vector<Taps> ResizeTaps(int type, int inSize, int outSize);

// Pieces of the layers that the network assembly uses to fuse layers together.
class ConvolutionLayer;
ConvolutionLayer* AsConvolution(Layer* layer);
bool FuseActivation(ConvolutionLayer* conv, const Activation& act);
// Lets the convolution add its result to a second input instead of a separate add layer.
void FuseSum(ConvolutionLayer* conv);
// The activation an activation-only layer applies, if it is one that can be fused.
bool ActivationOf(const Layer* layer, Activation& act);
// True for a two-input plain sum (BinaryOp add, Eltwise sum with unit coefficients).
bool IsPlainSum(const Layer* layer);

} // namespace qorx
