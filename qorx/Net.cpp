/*
 * Builds a runnable network from its description and weights, then runs it one layer at a time.
 * Blob names become indices into tables shared by loading, planning and running. A layer may read
 * only blobs made by earlier layers, so one pass in file order is enough to work out shapes,
 * memory use and results. Planning fixes which layers overwrite their input, the tile margin and
 * alignment, the scale and the number formats; running then relies on those plans and on a count
 * of readers left for each blob.
 */
#include "qorx/Net.h"

#include "qorx/layers/EnlargingTail.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <map>
#include <numeric>
#include <stdexcept>

namespace qorx {

namespace {

std::string Where(const std::string& file, const LayerDesc& l)
{
    return file + ": line " + std::to_string(l.line) + ": layer \"" + l.name + "\"";
}

} // namespace

std::unique_ptr<Net> Net::Load(const std::filesystem::path& paramFile, const std::filesystem::path& binFile)
{
    const NetDesc desc = ReadParamFile(paramFile);
    WeightReader weights = WeightReader::FromFile(binFile);
    std::unique_ptr<Net> net(new Net);
    net->assemble(desc, weights, paramFile.string(), true, true);
    return net;
}

// With pictureModel false the input may have any channel count, and the tile margin, alignment,
// scale and tail fusing are left out.
std::unique_ptr<Net> Net::FromText(const std::string& paramText, std::vector<std::uint8_t> weightBytes,
                                   const std::string& where, bool pictureModel, bool fuseTail)
{
    const NetDesc desc = ParseParamText(paramText, where + ".param");
    WeightReader weights(std::move(weightBytes), where + ".bin");
    std::unique_ptr<Net> net(new Net);
    net->assemble(desc, weights, where + ".param", pictureModel, fuseTail);
    return net;
}

// The steps depend on each other: blobs need ids before the output can be chosen, shapes need the
// output, and the plans need both. A throw leaves the network half built, and the caller's
// unique_ptr then discards it.
void Net::assemble(const NetDesc& desc, WeightReader& weights, const std::string& paramName, bool pictureModel,
                   bool fuseTail)
{
    std::map<std::string, int> blobIds;
    std::vector<int> producer;
    // Gives a name its index on first sight. blobNames_ and producer grow together, so an id is
    // valid in both; -1 marks a blob that no layer has made yet.
    auto blobId = [&](const std::string& n) {
        auto [it, added] = blobIds.emplace(n, int(blobNames_.size()));
        if (added) {
            blobNames_.push_back(n);
            producer.push_back(-1);
        }
        return it->second;
    };

    for (const LayerDesc& d : desc.layers) {
        auto layer = CreateLayer(d.type);
        if (!layer)
            throw ModelError(Where(paramName, d) + ": unknown layer type \"" + d.type + "\"");
        layer->name = d.name;
        layer->line = d.line;
        try {
            layer->loadParams(d.params);
        } catch (const ModelError& e) {
            throw ModelError(Where(paramName, d) + ": " + e.what());
        }
        for (const auto& b : d.inputs) {
            const int id = blobId(b);
            // Makes file order a valid run order without sorting and rules out cycles. A layer
            // cannot read its own output either, since outputs are registered after inputs.
            if (producer[std::size_t(id)] < 0)
                throw ModelError(Where(paramName, d) + ": reads blob \"" + b + "\" that no earlier layer makes");
            layer->inputs.push_back(id);
        }
        for (const auto& b : d.outputs) {
            const int id = blobId(b);
            // run keeps one tensor for each id, so a second producer would overwrite a blob that
            // others may still have to read.
            if (producer[std::size_t(id)] >= 0)
                throw ModelError(Where(paramName, d) + ": blob \"" + b + "\" is made twice");
            // The layer is appended at the end of this pass, so the current size is its index.
            producer[std::size_t(id)] = int(layers_.size());
            layer->outputs.push_back(id);
        }
        if (d.type == "Input") {
            if (inputBlob_ >= 0)
                throw ModelError(Where(paramName, d) + ": a second Input layer");
            if (layer->outputs.size() != 1 || !layer->inputs.empty())
                throw ModelError(Where(paramName, d) + ": an Input layer makes exactly one blob");
            inputBlob_ = layer->outputs[0];
            // Keys 2, 1 and 0 give channels, height and width. Zero channels means not declared,
            // which a picture model accepts.
            const int c = d.params.getInt(2, 0);
            if (!pictureModel)
                probe_ = {c, d.params.getInt(1, 0), d.params.getInt(0, 0)};
            else if (c != 0 && c != 3)
                throw ModelError(Where(paramName, d) + ": the network takes " + std::to_string(c)
                                 + " channels; pictures give 3");
        } else if (layer->outputs.empty()) {
            throw ModelError(Where(paramName, d) + ": makes no blob");
        }
        layers_.push_back(std::move(layer));
    }
    if (inputBlob_ < 0)
        throw ModelError(paramName + ": the network has no Input layer");

    // A separate pass in file order, because the reader has a single cursor and each layer takes
    // its arrays from where the previous one stopped.
    for (auto& layer : layers_)
        layer->loadWeights(weights);
    weights.expectEnd();

    std::vector<int> consumers(blobNames_.size(), 0);
    for (auto& layer : layers_)
        for (int b : layer->inputs)
            ++consumers[std::size_t(b)];
    // A blob named "output" wins even if some layer reads it. Without one, the output is the
    // single blob that nobody reads, and two candidates are an error because neither can be
    // preferred.
    auto named = blobIds.find("output");
    if (named != blobIds.end()) {
        outputBlob_ = named->second;
    } else {
        for (std::size_t b = 0; b < consumers.size(); ++b) {
            if (consumers[b] == 0 && int(b) != inputBlob_) {
                if (outputBlob_ >= 0)
                    throw ModelError(paramName + ": blobs \"" + blobNames_[std::size_t(outputBlob_)] + "\" and \""
                                     + blobNames_[b] + "\" are both unused; name the output blob \"output\"");
                outputBlob_ = int(b);
            }
        }
    }
    // Also refuses a network whose "output" is the input blob itself.
    if (outputBlob_ < 0 || outputBlob_ == inputBlob_)
        throw ModelError(paramName + ": the network has no output blob");

    try {
        // Walks the shapes before any planning, so layers that do not fit together fail at load
        // time and not in the first run.
        const Shape out = outputShape(probe_);
        if (pictureModel && out.c != 3)
            throw ModelError("the network gives " + std::to_string(out.c) + " channels; pictures need 3");
        planInPlace();
        if (pictureModel) {
            // The field comes first because measureScale sizes its trial picture with alignment_.
            // A fuse that returns true makes the earlier in-place plan stale, so it is made again.
            analyseField();
            measureScale();
            // After the field and scale are known from the model's own layers.
            if (fuseTail && FuseEnlargingTail(layers_, outputBlob_))
                planInPlace();
        }
        // Comes last so that the formats are agreed between the layers that will really run.
        planNumberFormats();
    } catch (const ModelError& e) {
        throw ModelError(paramName + ": " + e.what());
    } catch (const std::runtime_error& e) {
        // Plain runtime errors, such as the one from blobShapes, become ModelError here, so a
        // caller can catch one type.
        throw ModelError(paramName + ": " + e.what());
    }
}

// Carries shapes through the network in layer order without touching pixel data. Layers without
// inputs are skipped, and the input blob's shape comes from the argument.
std::vector<Shape> Net::blobShapes(const Shape& input) const
{
    std::vector<Shape> shapes(blobNames_.size());
    shapes[std::size_t(inputBlob_)] = input;
    for (const auto& layer : layers_) {
        if (layer->inputs.empty())
            continue;
        std::vector<Shape> in;
        for (int b : layer->inputs)
            in.push_back(shapes[std::size_t(b)]);
        const auto out = layer->outputShapes(in);
        for (const Shape& s : out) {
            // A blob's values are counted in 64 bits; no model of ours comes near this.
            std::uint64_t values = 0;
            // Signs are tested first, since a negative size cast to unsigned would look huge. The
            // product is then limited to 2 to the power 40 values.
            if (s.c <= 0 || s.h <= 0 || s.w <= 0 ||
                __builtin_mul_overflow(std::uint64_t(s.c) * std::uint64_t(s.h), std::uint64_t(s.w), &values) ||
                values > (std::uint64_t(1) << 40))
                throw std::runtime_error("line " + std::to_string(layer->line) + ": layer \"" + layer->name +
                                         "\" (" + layer->type + "): gives " + std::to_string(s.c) + " x " +
                                         std::to_string(s.h) + " x " + std::to_string(s.w) + " values");
        }
        for (std::size_t i = 0; i < layer->outputs.size() && i < out.size(); ++i)
            shapes[std::size_t(layer->outputs[i])] = out[i];
    }
    return shapes;
}

// True as soon as one layer asks for int8 input at a positive scale.
bool Net::hasInt8Scales() const
{
    return std::any_of(layers_.begin(), layers_.end(), [](const auto& l) { return l->readsS8Scale() > 0; });
}

// Walks the whole network on each call.
Shape Net::outputShape(const Shape& input) const { return blobShapes(input)[std::size_t(outputBlob_)]; }

void Net::planInPlace()
{
    // The memory each blob is held in: a layer that passes its input on (Split) hands out its
    // input's memory; every other layer makes new memory, or takes over memory that nothing reads
    // any more, which is as good as new.
    std::vector<int> memory(blobNames_.size());
    std::iota(memory.begin(), memory.end(), 0);
    // Going in layer order resolves chains: a Split of a Split ends up at the memory of the first
    // one's input.
    for (const auto& layer : layers_)
        if (layer->passesInputOn && !layer->inputs.empty())
            for (int b : layer->outputs)
                memory[std::size_t(b)] = memory[std::size_t(layer->inputs[0])];

    // The last layer that reads each memory, in the order the layers run. The caller holds the
    // input and takes the output: those are read after every layer.
    const int afterAll = int(layers_.size());
    std::vector<int> lastReader(blobNames_.size(), -1);
    // Later layers overwrite earlier entries, which leaves the last reader.
    for (std::size_t i = 0; i < layers_.size(); ++i)
        for (int b : layers_[i]->inputs)
            lastReader[std::size_t(memory[std::size_t(b)])] = int(i);
    // afterAll equals no layer's index, so the comparison below never lets a layer overwrite the
    // input or the output.
    lastReader[std::size_t(memory[std::size_t(inputBlob_)])] = afterAll;
    lastReader[std::size_t(memory[std::size_t(outputBlob_)])] = afterAll;

    // A layer that can runs in place when it is the last to read its first input's memory and
    // reads that memory through no other input.
    for (std::size_t i = 0; i < layers_.size(); ++i) {
        Layer& layer = *layers_[i];
        // Reset first, because this plan can be made twice and an old answer must not survive.
        layer.inPlace = false;
        if (!layer.supportsInPlace || layer.inputs.empty())
            continue;
        const int mine = memory[std::size_t(layer.inputs[0])];
        // If layers 3 and 5 both read a blob, only 5 may overwrite it. Should layer 5 take that
        // memory as its second input as well, it may not, since it would destroy values it has yet
        // to read.
        bool alone = lastReader[std::size_t(mine)] == int(i);
        for (std::size_t k = 1; k < layer.inputs.size(); ++k)
            alone = alone && memory[std::size_t(layer.inputs[k])] != mine;
        layer.inPlace = alone;
    }
}

void Net::planNumberFormats()
{
    // A convolution's result stays in bfloat16 when only convolutions that take it read it; the
    // network's output, the enlarging tail and every other layer get float32.
    std::vector<bool> takesBf16(blobNames_.size(), true);
    // Starting from true, each reader can only veto. The output is vetoed here because its reader
    // is the caller, whom the loop does not see.
    takesBf16[std::size_t(outputBlob_)] = false;
    for (const auto& layer : layers_)
        for (int b : layer->inputs)
            if (!layer->readsBf16())
                takesBf16[std::size_t(b)] = false;
    for (auto& layer : layers_)
        layer->writesBf16 = layer->type == "Convolution" && layer->outputs.size() == 1
            && takesBf16[std::size_t(layer->outputs[0])];

    // Likewise in int8, where every reader takes bytes of one scale.
    std::vector<float> s8Scale(blobNames_.size(), -1.f);
    s8Scale[std::size_t(outputBlob_)] = 0;
    for (const auto& layer : layers_)
        for (int b : layer->inputs) {
            float& s = s8Scale[std::size_t(b)];
            // The first reader sets the scale and the others must match it exactly: 0.5 and 0.5
            // stay 0.5, while 0.5 and 0.25 give 0. Once at 0 it stays there, whatever later
            // readers ask for.
            s = s < 0 || s == layer->readsS8Scale() ? layer->readsS8Scale() : 0.f;
        }
    // The max turns -1, a result that nobody reads, into 0.
    for (auto& layer : layers_)
        layer->writesS8Scale = layer->type == "Convolution" && layer->outputs.size() == 1
            ? std::max(0.f, s8Scale[std::size_t(layer->outputs[0])])
            : 0.f;
}

// Works out how many input pixels around a place can affect the output there, and which multiple
// tile sizes must keep to. The probe is a 64 x 64 picture of which only the shapes are computed.
void Net::analyseField()
{
    const int probeSize = 64;
    const std::vector<Shape> shapes = blobShapes({3, probeSize, probeSize});
    std::vector<double> halo(blobNames_.size(), 0.0);
    for (const auto& layer : layers_) {
        if (layer->inputs.empty())
            continue;
        // With several inputs, the one that looks furthest decides.
        double base = 0;
        for (int b : layer->inputs)
            base = std::max(base, halo[std::size_t(b)]);
        const Shape& first = shapes[std::size_t(layer->inputs[0])];
        // Converts a layer's reach from its own pixels to input pixels. On a 32 x 32 blob the
        // resolution is 0.5, so a reach of 1 costs 2 input pixels; on a 128 x 128 blob it costs
        // half a pixel.
        const double resolution = double(std::min(first.w, first.h)) / probeSize;
        const double reach = layer->field().reach / resolution;
        for (int b : layer->outputs)
            halo[std::size_t(b)] = base + reach;
    }
    // The small subtraction keeps rounding noise from lifting a sum just above a whole number to
    // the next one.
    const double reach = std::ceil(halo[std::size_t(outputBlob_)] - 1e-9);
    // Tiles carry this much context on each side; beyond it the numbers below would wrap.
    constexpr int kLargestMargin = 1 << 16;
    // Written as a negated comparison so that a NaN is refused as well as a value that is too
    // large.
    if (!(reach <= kLargestMargin))
        throw ModelError("the network looks too far around each pixel to be run in tiles");
    margin_ = int(reach);

    long long alignment = 1;
    for (const Shape& s : shapes) {
        if (s.w > 0 && s.w < probeSize) {
            // A blob 32 wide gives a step of 2 and one 16 wide a step of 4, so together the
            // alignment is 4. The limit is tested inside the loop, which also keeps lcm far from
            // overflow.
            const long long step = std::max(1L, std::lround(double(probeSize) / s.w));
            alignment = std::lcm(alignment, step);
            if (alignment > probeSize)
                throw ModelError("the network works at too small a fraction of the picture's resolution");
        }
    }
    alignment_ = int(alignment);
    // Rounds up to a multiple of the alignment: a margin of 10 with alignment 4 becomes 12. Adding
    // it to an aligned position then gives an aligned position.
    margin_ = (margin_ + alignment_ - 1) / alignment_ * alignment_;
}

// Needs alignment_ from analyseField, so that layers working at reduced resolution get sizes they
// divide evenly.
void Net::measureScale()
{
    // From the shapes alone: a trial run would make kernels and weight layouts for a size that no
    // picture has, which cost more than the rest of the loading.
    const int w = 16 * alignment_, h = 12 * alignment_;
    const Shape out = outputShape({3, h, w});
    // Width and height differ so that each is tested on its own. With alignment 4 the trial is 64
    // x 48: 128 x 96 gives scale 2, while 128 x 144 is refused. A factor of 1 is allowed.
    if (out.w % w != 0 || out.h % h != 0 || out.w / w != out.h / h || out.w < w)
        throw ModelError("the network turns " + std::to_string(w) + " x " + std::to_string(h) + " into "
                         + std::to_string(out.w) + " x " + std::to_string(out.h)
                         + ", not an enlargement by a whole factor");
    scale_ = out.w / w;
}

// Runs the layers in order and lets go of each blob at its last read, so memory follows what is
// still needed and not the length of the network.
Tensor Net::run(const Tensor& input, RunContext& ctx)
{
    std::vector<int> remaining(blobNames_.size(), 0);
    for (auto& layer : layers_)
        for (int b : layer->inputs)
            ++remaining[std::size_t(b)];
    // One extra count stands for the caller, so the output survives even when layers read it too.
    ++remaining[std::size_t(outputBlob_)];

    std::vector<Tensor> blobs(blobNames_.size());
    blobs[std::size_t(inputBlob_)] = input;
    std::vector<Tensor> in, out;
    for (auto& layer : layers_) {
        if (layer->inputs.empty())
            continue;
        in.clear();
        for (int b : layer->inputs) {
            // The last read moves the tensor out, leaving no second holder in blobs, which the
            // in-place check below depends on. A layer that reads one blob twice gets a copy first
            // and the moved tensor second.
            if (--remaining[std::size_t(b)] == 0)
                in.push_back(std::move(blobs[std::size_t(b)]));
            else
                in.push_back(blobs[std::size_t(b)]);
            // Converts the layer's own entry and not the stored blob, so other readers still find
            // the planned format.
            if ((in.back().bf16 && !layer->readsBf16()) || (in.back().s8 && layer->readsS8Scale() == 0))
                in.back() = ToFloat(in.back(), *ctx.pool);
        }
        out.assign(layer->outputs.size(), Tensor());
        // Nothing else may hold what a layer overwrites; this holds unless planInPlace is wrong.
        if (layer->inPlace && !in[0].unique())
            throw std::logic_error("layer \"" + layer->name + "\" was to run in place on a blob still in use");
        if (ctx.profile) {
            // Wall time and processor time are summed by layer type. The clock counts the
            // process's threads together where it follows POSIX, so busy workers can push it above
            // the wall time.
            const auto t0 = std::chrono::steady_clock::now();
            const std::clock_t c0 = std::clock();
            layer->forward(in, out, ctx);
            ctx.secondsByType[layer->type] += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            ctx.cpuSecondsByType[layer->type] += double(std::clock() - c0) / CLOCKS_PER_SEC;
        } else {
            layer->forward(in, out, ctx);
        }
        // Releases the inputs now; after the last layer they would otherwise be held through the
        // final conversion.
        in.clear();
        // An output without readers is not stored. The network's output always is, thanks to its
        // extra count.
        for (std::size_t i = 0; i < out.size(); ++i)
            if (remaining[std::size_t(layer->outputs[i])] > 0)
                blobs[std::size_t(layer->outputs[i])] = std::move(out[i]);
    }
    // Whatever format and layout the last layer left, the caller receives float32 with a block of
    // 1. The stored tensor is dropped before the layout change so that blobs does not keep it
    // alive meanwhile.
    Tensor result = ToFloat(blobs[std::size_t(outputBlob_)], *ctx.pool);
    blobs[std::size_t(outputBlob_)] = Tensor();
    if (result.block != 1)
        result = ConvertLayout(result, 1, *ctx.pool);
    return result;
}

} // namespace qorx
