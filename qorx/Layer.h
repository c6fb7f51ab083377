#pragma once
// The layer interface and the registry of layer types. Each type lives in qorx/layers/.

#include "qorx/Dnn.h"
#include "qorx/ModelFile.h"
#include "qorx/Tensor.h"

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

    // What the layer type allows, set by its constructor. An element-wise layer can write its
    // result over its first input; a layer that passes its input on (Split) hands out that
    // input's memory as its outputs.
    bool supportsInPlace = false;
    bool passesInputOn = false;
    // Decided by the network once, when it is assembled: nothing reads the first input's memory
    // after this layer, so the layer writes its result over it.
    bool inPlace = false;
    // Decided by the network once, too: every layer that reads this one's output takes bfloat16,
    // so it may write its output in it when the convolutions run in bfloat16.
    bool writesBf16 = false;
    // And for int8: every reader takes bytes of this scale (0: not every reader takes bytes).
    float writesS8Scale = 0;

    virtual void loadParams(const ParamDict&) {}
    virtual void loadWeights(WeightReader&) {}
    // Checks the input shapes; throws std::runtime_error with a reason when they do not fit.
    virtual std::vector<Shape> outputShapes(const std::vector<Shape>& in) const = 0;
    virtual void forward(std::vector<Tensor>& in, std::vector<Tensor>& out, RunContext& ctx) = 0;
    virtual FieldEffect field() const { return {}; }
    // Whether `forward` takes inputs in bfloat16; the network gives the others float32.
    virtual bool readsBf16() const { return false; }
    // The scale of the bytes `forward` takes when the convolutions run in int8; 0 for none.
    virtual float readsS8Scale() const { return 0; }

protected:
    // Where an element-wise layer writes its result: over its first input when it runs in place,
    // else a new tensor of the same shape and layout.
    Tensor resultFor(const Tensor& first, RunContext& ctx) const
    {
        return inPlace ? first : ctx.make(first.c, first.h, first.w, first.block);
    }
};

// A new layer of the given type, or nullptr when the type is not known.
std::unique_ptr<Layer> CreateLayer(const std::string& type);

} // namespace qorx
