// The registry of layer types: the name a model file gives each type, and the class behind it.

#include "qorx/Layer.h"

#include "qorx/layers/BinaryOp.h"
#include "qorx/layers/Clip.h"
#include "qorx/layers/Concat.h"
#include "qorx/layers/Convolution.h"
#include "qorx/layers/Crop.h"
#include "qorx/layers/Deconvolution.h"
#include "qorx/layers/Eltwise.h"
#include "qorx/layers/Input.h"
#include "qorx/layers/Interp.h"
#include "qorx/layers/PReLU.h"
#include "qorx/layers/PixelShuffle.h"
#include "qorx/layers/ReLU.h"
#include "qorx/layers/Sigmoid.h"
#include "qorx/layers/Split.h"

namespace qorx {

namespace {

// Gives the table below one plain function pointer per layer class, all with the same signature.
template <typename T>
std::unique_ptr<Layer> Make()
{
    return std::make_unique<T>();
}

} // namespace

// Returns a new layer, owned by the caller, with only its type filled in; name, line, blobs and
// parameters are the caller's work. An unknown name gives null, which VulkanNet's assemble turns
// into a ModelError.
std::unique_ptr<Layer> CreateLayer(const std::string& type)
{
    // Built once, at the first call. Names match exactly, so "relu" finds nothing.
    static const std::map<std::string, std::unique_ptr<Layer> (*)()> registry{
        {"Input", &Make<InputLayer>},
        {"Convolution", &Make<ConvolutionLayer>},
        {"Deconvolution", &Make<DeconvolutionLayer>},
        {"ReLU", &Make<ReLULayer>},
        {"PReLU", &Make<PReLULayer>},
        {"Clip", &Make<ClipLayer>},
        {"Sigmoid", &Make<SigmoidLayer>},
        {"BinaryOp", &Make<BinaryOpLayer>},
        {"Eltwise", &Make<EltwiseLayer>},
        {"Concat", &Make<ConcatLayer>},
        {"Split", &Make<SplitLayer>},
        {"PixelShuffle", &Make<PixelShuffleLayer>},
        {"Interp", &Make<InterpLayer>},
        {"Crop", &Make<CropLayer>},
    };
    auto it = registry.find(type);
    if (it == registry.end())
        return nullptr;
    auto layer = it->second();
    // VulkanNet compares this string to tell ReLU, Clip and Sigmoid apart, since they share one
    // shader.
    layer->type = type;
    return layer;
}

} // namespace qorx
