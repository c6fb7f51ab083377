/*
 * Runs a network as Vulkan compute shaders. Load and FromText parse the model, start the device
 * and its pipelines, and then assemble the layers and upload weights, which needs the command
 * pool. A run plans shapes and blob lifetimes, stages the input in host-visible memory, records
 * the layers into one command buffer, waits for it and converts the result back to floats. The
 * layer objects supply only shapes and parameters here; their forward is not called. Blob buffers
 * outlive a run, so VulkanNet::run holds a lock; peakBytes, budget and tileFor estimate beforehand
 * what fits.
 */
#include "qorx/vulkan/VulkanNet.h"

#include "qorx/layers/BinaryOp.h"
#include "qorx/layers/Clip.h"
#include "qorx/layers/Concat.h"
#include "qorx/layers/Convolution.h"
#include "qorx/layers/Crop.h"
#include "qorx/layers/Eltwise.h"
#include "qorx/layers/Interp.h"
#include "qorx/layers/PixelShuffle.h"
#include "qorx/layers/ReLU.h"
#include "qorx/layers/Sizes.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <mutex>

namespace qorx::vk {

namespace {

// Each kernel with its activations in fp32, and in fp16.
const std::uint32_t kConvSpv[] =
#include "qorx/vulkan/shaders/conv32.spv.inc"
    ;
const std::uint32_t kShuffleSpv[] =
#include "qorx/vulkan/shaders/shuffle32.spv.inc"
    ;
const std::uint32_t kResizeSpv[] =
#include "qorx/vulkan/shaders/resize32.spv.inc"
    ;
const std::uint32_t kBinarySpv[] =
#include "qorx/vulkan/shaders/binary32.spv.inc"
    ;
const std::uint32_t kUnarySpv[] =
#include "qorx/vulkan/shaders/unary32.spv.inc"
    ;
const std::uint32_t kCopySpv[] =
#include "qorx/vulkan/shaders/copy32.spv.inc"
    ;
const std::uint32_t kConv16Spv[] =
#include "qorx/vulkan/shaders/conv16.spv.inc"
    ;
const std::uint32_t kShuffle16Spv[] =
#include "qorx/vulkan/shaders/shuffle16.spv.inc"
    ;
const std::uint32_t kResize16Spv[] =
#include "qorx/vulkan/shaders/resize16.spv.inc"
    ;
const std::uint32_t kBinary16Spv[] =
#include "qorx/vulkan/shaders/binary16.spv.inc"
    ;
const std::uint32_t kUnary16Spv[] =
#include "qorx/vulkan/shaders/unary16.spv.inc"
    ;
const std::uint32_t kCopy16Spv[] =
#include "qorx/vulkan/shaders/copy16.spv.inc"
    ;

// Indexes both kernel tables and the pipeline arrays in Impl, so a new kernel needs its row at the
// same position in both tables. kKernelCount must stay last.
enum Kernel { kConv, kShuffle, kResize, kBinary, kUnary, kCopy, kKernelCount };

// `bindings` counts the storage buffers the shader takes. It may not exceed 4, the size of the
// arrays in makePipelines and dispatch.
struct ShaderKernel {
    const std::uint32_t* code;
    std::size_t bytes;
    std::uint32_t bindings;
    std::uint32_t pushBytes;
};

// Push-constant blocks, laid out as the shaders declare them.
struct ConvPush {
    // All members are four bytes wide, so the block has no gaps: 19 integers and 3 floats make 88
    // bytes, within the 128 that Vulkan guarantees for push constants.
    std::int32_t inC, inH, inW, outC, outH, outW, kw, kh, sw, sh, dw, dh, padL, padT, chunk, patchW, patchH, hasBias,
        act;
    float a, b, padValue;
};
// run fills this by position, so the order of the members matters to it as well as to the shader.
// positionMajor is 0 or 1.
struct ShufflePush {
    std::int32_t outC, outH, outW, r, positionMajor;
};
struct ResizePush {
    std::int32_t c, inH, inW, outH, outW;
};
// With withScalar set, `scalar` takes the place of the second buffer. perChannel says that the
// second operand has one value per channel. ka and kb are the factors of the first and second
// operand.
struct BinaryPush {
    std::int32_t c, h, w, op, withScalar, perChannel;
    float ka, kb, scalar;
};
// run sets op to 1 for ReLU with its slope in a, 3 for Clip with its bounds in a and b, and 4 for
// Sigmoid.
struct UnaryPush {
    std::int32_t c, h, w, op;
    float a, b;
};
// The size of the source and of the destination plane, the extent to copy, then the start in the
// source (sc, sy, sx) and in the destination (dc, dy, dx). Crop sets the first start and Concat
// the second.
struct CopyPush {
    std::int32_t srcH, srcW, dstH, dstW, c, h, w, sc, sy, sx, dc, dy, dx;
};

// Rows follow the order of Kernel. The binding counts must match the buffer lists that run passes
// to dispatch, such as source, result, weights and bias for a convolution.
const ShaderKernel kKernels[kKernelCount] = {
    {kConvSpv, sizeof kConvSpv, 4, sizeof(ConvPush)},       {kShuffleSpv, sizeof kShuffleSpv, 2, sizeof(ShufflePush)},
    {kResizeSpv, sizeof kResizeSpv, 3, sizeof(ResizePush)}, {kBinarySpv, sizeof kBinarySpv, 3, sizeof(BinaryPush)},
    {kUnarySpv, sizeof kUnarySpv, 2, sizeof(UnaryPush)},    {kCopySpv, sizeof kCopySpv, 2, sizeof(CopyPush)},
};
// The push blocks are the same as in kKernels, which lets dispatch take their size from that table
// in both modes.
const ShaderKernel kKernels16[kKernelCount] = {
    {kConv16Spv, sizeof kConv16Spv, 4, sizeof(ConvPush)},
    {kShuffle16Spv, sizeof kShuffle16Spv, 2, sizeof(ShufflePush)},
    {kResize16Spv, sizeof kResize16Spv, 3, sizeof(ResizePush)},
    {kBinary16Spv, sizeof kBinary16Spv, 3, sizeof(BinaryPush)},
    {kUnary16Spv, sizeof kUnary16Spv, 2, sizeof(UnaryPush)},
    {kCopy16Spv, sizeof kCopy16Spv, 2, sizeof(CopyPush)},
};

// IEEE half precision, rounded to the nearest (ties to even); what the shaders' conversions do.
std::uint16_t ToHalf(float value)
{
    // Copying the bits with memcpy avoids reading a float through a pointer of another type.
    std::uint32_t f;
    std::memcpy(&f, &value, 4);
    const std::uint32_t sign = (f >> 16) & 0x8000u;
    const std::uint32_t magnitude = f & 0x7fffffffu;
    if (magnitude >= 0x7f800000u) // infinity, or not a number (kept one)
        return std::uint16_t(sign | 0x7c00u | (magnitude > 0x7f800000u ? 0x200u : 0u));
    // 0x477ff000 is 65520, midway between the largest half, 65504, and 65536. The tie goes to the
    // even side, which is infinity.
    if (magnitude >= 0x477ff000u) // rounds to beyond the largest half
        return std::uint16_t(sign | 0x7c00u);
    if (magnitude < 0x38800000u) { // below the smallest normal half: a subnormal or zero
        // 0x33000000 is 2^-25, half of the smallest subnormal. Anything below rounds to a zero
        // that keeps its sign; 2^-25 itself is a tie and ends at zero through the code below.
        if (magnitude < 0x33000000u)
            return std::uint16_t(sign);
        const std::uint32_t exponent = magnitude >> 23;
        const std::uint32_t mantissa = (magnitude & 0x7fffffu) | 0x800000u;
        // Shifts the mantissa, with its leading 1 made explicit, to units of 2^-24. For 2^-15 the
        // exponent is 112 and the shift 14, and 0x800000 becomes 0x200, which is 512 * 2^-24.
        const std::uint32_t shift = 126 - exponent; // 14 + (112 - exponent) + 0
        std::uint32_t half = mantissa >> shift;
        const std::uint32_t rest = mantissa & ((1u << shift) - 1);
        const std::uint32_t midway = 1u << (shift - 1);
        // Rounding up 0x3ff gives 0x400, which is already the encoding of the smallest normal
        // half, so the carry needs no extra step.
        if (rest > midway || (rest == midway && (half & 1)))
            ++half;
        return std::uint16_t(sign | half);
    }
    // Subtracting 112 << 23 moves the exponent from bias 127 to bias 15. For 1.0, 0x3f800000
    // becomes 0x07800000, and the shift by 13 gives 0x3c00.
    std::uint32_t half = ((magnitude - 0x38000000u) >> 13);
    const std::uint32_t rest = magnitude & 0x1fffu;
    // A carry may run into the exponent, as it should: 0x3f7fffff, just below 1, gives 0x3bff with
    // a rest of 0x1fff and rounds up to 0x3c00. It cannot reach infinity, since those values left
    // above.
    if (rest > 0x1000u || (rest == 0x1000u && (half & 1)))
        ++half;
    return std::uint16_t(sign | half);
}

// Exact, without rounding: each half value is also a float.
float FromHalf(std::uint16_t h)
{
    const std::uint32_t sign = std::uint32_t(h & 0x8000u) << 16;
    const std::uint32_t exponent = (h >> 10) & 0x1fu;
    std::uint32_t mantissa = h & 0x3ffu;
    std::uint32_t f;
    // The top exponent means infinity or not a number; the mantissa is carried over, so the two
    // stay apart.
    if (exponent == 0x1f) {
        f = sign | 0x7f800000u | (mantissa << 13);
    } else if (exponent != 0) {
        // 112 is the difference of the two biases, 127 - 15.
        f = sign | ((exponent + 112) << 23) | (mantissa << 13);
    } else if (mantissa == 0) {
        f = sign;
    } else { // a subnormal half is a normal float
        // Shifts until the leading 1 reaches bit 10, lowering the exponent each time. For h = 1
        // that takes 10 steps, e ends at 103 and the result is 2^-24. The loop ends because the
        // mantissa is not 0 here.
        int e = 113;
        while (!(mantissa & 0x400u)) {
            mantissa <<= 1;
            --e;
        }
        f = sign | (std::uint32_t(e) << 23) | ((mantissa & 0x3ffu) << 13);
    }
    float value;
    std::memcpy(&value, &f, 4);
    return value;
}

// The convolution shader's shared arrays and its block of output channels.
constexpr int kConvWindow = 2048;
// Room for the weights of one block of output channels against a slice of the input channels. With
// a 3 x 3 kernel that slice has at most 2048 / (8 * 9) = 28 channels.
constexpr int kConvWeights = 2048;
// Output channels handled by one work group; run divides the channel count by it.
constexpr int kConvOutBlock = 8;
// Width and height in pixels of the area one convolution work group computes. It also sets how
// much input the group must see at once.
constexpr int kConvPixels = 8;

// Input and Split record no commands. Eltwise and Binary share the kBinary shader, and Crop and
// Concat share kCopy.
enum class OpKind { Input, Split, Conv, Shuffle, Resize, Eltwise, Binary, Unary, Crop, Concat };

// A plain bundle of handles that frees nothing by itself. Copies refer to the same memory, so just
// one holder may pass it to Impl::destroy.
struct Buffer {
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkDeviceSize size = 0;
    VkDeviceSize allocated = 0; // what the memory took, counted against the limit
    // Set only for host-visible buffers, which stay mapped until they are destroyed.
    void* mapped = nullptr;
};

// The layer object is kept for its parameters, blob ids and outputShapes.
struct Op {
    OpKind kind = OpKind::Input;
    std::unique_ptr<Layer> layer;
    int weights = -1, bias = -1; // convolution: indices into the network's constant buffers
};

// The limit in bytes, where 0 stands for no limit. Text that does not start with a number also
// gives 0, as strtoull does then.
std::uint64_t MemoryLimit()
{
    const char* text = std::getenv("QORX_VULKAN_MEMORY_LIMIT");
    if (!text || !*text)
        return 0;
    return std::strtoull(text, nullptr, 10);
}

} // namespace

// Holds the device, the pipelines, the layers and the memory of one network. start must run before
// assemble, and both before planFor or run. The destructor's body frees the Vulkan objects while
// ctx, a member, still exists.
struct VulkanNet::Impl {
    std::unique_ptr<Context> ctx;
    // VulkanNet::run holds it for a whole run, because runs share the blob buffers, the command
    // pool and the queue.
    std::mutex lock;
    // In the order of the model file, which is also the order of running. Plan::lastReader stores
    // indices into it.
    std::vector<Op> ops;
    // A blob's id is its index here; the layers' inputs and outputs hold such ids.
    std::vector<std::string> blobNames;
    int inputBlob = -1, outputBlob = -1;

    // Indexed by Kernel and zero at first, so the destructor can free a set that makePipelines
    // left half built.
    VkDescriptorSetLayout setLayouts[kKernelCount] = {};
    VkPipelineLayout pipelineLayouts[kKernelCount] = {};
    VkPipeline pipelines[kKernelCount] = {};
    VkCommandPool commandPool = VK_NULL_HANDLE;

    std::vector<Buffer> constants;  // weights and biases
    std::vector<Buffer> blobBuffers; // kept from run to run, handed out again
    // Bytes of device memory now allocated through create, host-visible buffers included. create
    // adds to it and destroy subtracts.
    std::uint64_t held = 0;
    // Read from the environment once for each network, when it is constructed.
    std::uint64_t limit = MemoryLimit();
    // Bytes of one stored activation: 2 where the device stores fp16, else 4.
    std::size_t valueBytes = 4;

    ~Impl()
    {
        // ctx is still null when opening the device threw; then there is nothing to free.
        if (!ctx)
            return;
        const Functions& f = ctx->fn();
        VkDevice d = ctx->device();
        if (d == VK_NULL_HANDLE)
            return;
        // Buffers and pipelines may not be destroyed while the queue can still use them.
        f.vkDeviceWaitIdle(d);
        for (auto& b : constants)
            destroy(b);
        for (auto& b : blobBuffers)
            destroy(b);
        if (commandPool)
            f.vkDestroyCommandPool(d, commandPool, nullptr);
        for (int k = 0; k < kKernelCount; ++k) {
            if (pipelines[k])
                f.vkDestroyPipeline(d, pipelines[k], nullptr);
            if (pipelineLayouts[k])
                f.vkDestroyPipelineLayout(d, pipelineLayouts[k], nullptr);
            if (setLayouts[k])
                f.vkDestroyDescriptorSetLayout(d, setLayouts[k], nullptr);
        }
    }

    const Functions& fn() const { return ctx->fn(); }
    VkDevice dev() const { return ctx->device(); }

    // Makes a buffer with its own memory. Host buffers are mapped and coherent, so writes and
    // reads need no flush; the others prefer device-local memory but accept another type. The
    // caller owns the result and must destroy it.
    Buffer create(VkDeviceSize bytes, bool host)
    {
        // Vulkan allows no buffer of size 0.
        bytes = std::max<VkDeviceSize>(bytes, 16);
        // The limit is tested with the requested size, while `held` grows by the size the driver
        // asks for, which can be a little larger. Failing with the driver's own out-of-memory text
        // lets the limit stand for a smaller card.
        if (limit && held + bytes > limit)
            throw VulkanError("allocate " + std::to_string(bytes >> 10) + " KiB on " + ctx->info().name + ": "
                              + ResultText(VK_ERROR_OUT_OF_DEVICE_MEMORY));
        Buffer b;
        b.size = bytes;
        VkBufferCreateInfo bi{};
        bi.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
        bi.size = bytes;
        // One set of uses for all buffers: shaders read and write them, and copies go both from
        // and to them.
        bi.usage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
        bi.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
        Check(fn().vkCreateBuffer(dev(), &bi, nullptr, &b.buffer), "create a buffer");
        try {
            VkMemoryRequirements req{};
            fn().vkGetBufferMemoryRequirements(dev(), b.buffer, &req);
            VkMemoryAllocateInfo ai{};
            ai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
            ai.allocationSize = req.size;
            // For host buffers cached memory is preferred because run reads the output back
            // through the mapping, which is slow from uncached memory.
            ai.memoryTypeIndex = host ? ctx->memoryType(req.memoryTypeBits,
                                                        VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT
                                                            | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT,
                                                        VK_MEMORY_PROPERTY_HOST_CACHED_BIT)
                                      : ctx->memoryType(req.memoryTypeBits, 0, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
            Check(fn().vkAllocateMemory(dev(), &ai, nullptr, &b.memory),
                  ("allocate " + std::to_string(req.size >> 10) + " KiB on " + ctx->info().name).c_str());
            Check(fn().vkBindBufferMemory(dev(), b.buffer, b.memory, 0), "bind a buffer's memory");
            if (host)
                Check(fn().vkMapMemory(dev(), b.memory, 0, VK_WHOLE_SIZE, 0, &b.mapped), "map a buffer");
            // Set together with `held` and only after the last call that can throw, so that
            // destroy in the catch block subtracts 0 for a buffer that was never counted.
            b.allocated = req.size;
            held += req.size;
        } catch (...) {
            destroy(b);
            throw;
        }
        return b;
    }

    // Accepts an empty or half-made buffer, which create and upload rely on in their catch blocks.
    // The order is unmap, destroy the buffer, free its memory.
    void destroy(Buffer& b)
    {
        if (b.mapped)
            fn().vkUnmapMemory(dev(), b.memory);
        if (b.buffer)
            fn().vkDestroyBuffer(dev(), b.buffer, nullptr);
        if (b.memory) {
            fn().vkFreeMemory(dev(), b.memory, nullptr);
            // The min keeps the unsigned counter from wrapping below 0.
            held -= std::min<std::uint64_t>(held, b.allocated);
        }
        // Clears the handles, so destroying the same object twice does nothing the second time.
        b = Buffer{};
    }

    // A device buffer holding `values` floats, through a host-visible copy.
    int upload(const std::vector<float>& values)
    {
        // An empty vector still gets room for one float.
        const VkDeviceSize bytes = std::max<std::size_t>(values.size(), 1) * sizeof(float);
        Buffer staging = create(bytes, true);
        Buffer target;
        try {
            std::memcpy(staging.mapped, values.data(), values.size() * sizeof(float));
            target = create(bytes, false);
            // submit returns only when the copy has run, so the staging buffer can be destroyed
            // right after it.
            submit([&](VkCommandBuffer cb) {
                VkBufferCopy region{0, 0, bytes};
                fn().vkCmdCopyBuffer(cb, staging.buffer, target.buffer, 1, &region);
            });
        } catch (...) {
            destroy(staging);
            destroy(target);
            throw;
        }
        destroy(staging);
        // From here the network owns the buffer; the index stays valid because constants are only
        // ever appended.
        constants.push_back(target);
        return int(constants.size() - 1);
    }

    // Records commands with `record`, runs them and waits for the end.
    void submit(const std::function<void(VkCommandBuffer)>& record)
    {
        VkCommandBufferAllocateInfo ai{};
        ai.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
        ai.commandPool = commandPool;
        ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        ai.commandBufferCount = 1;
        VkCommandBuffer cb = VK_NULL_HANDLE;
        Check(fn().vkAllocateCommandBuffers(dev(), &ai, &cb), "allocate a command buffer");
        VkFence fence = VK_NULL_HANDLE;
        // Shared by both ways out. The fence is tested because the recording can throw before it
        // exists.
        auto release = [&] {
            if (fence)
                fn().vkDestroyFence(dev(), fence, nullptr);
            fn().vkFreeCommandBuffers(dev(), commandPool, 1, &cb);
        };
        try {
            VkCommandBufferBeginInfo bi{};
            bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
            bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
            Check(fn().vkBeginCommandBuffer(cb, &bi), "begin a command buffer");
            // `record` may throw, as run's does for a tile that is too large; nothing has been
            // submitted by then and the command buffer is freed below.
            record(cb);
            Check(fn().vkEndCommandBuffer(cb), "record the commands");
            VkFenceCreateInfo fi{};
            fi.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
            Check(fn().vkCreateFence(dev(), &fi, nullptr, &fence), "create a fence");
            VkSubmitInfo si{};
            si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
            si.commandBufferCount = 1;
            si.pCommandBuffers = &cb;
            Check(fn().vkQueueSubmit(ctx->queue(), 1, &si, fence), ("run on " + ctx->info().name).c_str());
            // Waits without a time limit. After this the host may read results and free what the
            // commands used.
            Check(fn().vkWaitForFences(dev(), 1, &fence, VK_TRUE, UINT64_MAX), ("run on " + ctx->info().name).c_str());
        } catch (...) {
            // After a lost device nothing waits any more; otherwise let the work end first.
            fn().vkDeviceWaitIdle(dev());
            release();
            throw;
        }
        // The command buffer and fence are freed before checkReports, which throws when the
        // validation layers found errors.
        release();
        ctx->checkReports();
    }

    // valueBytes must be set before makePipelines, which picks the fp16 or fp32 shaders by it. A
    // device without 16-bit storage falls back to 4 bytes even when fp16 was asked for.
    void start(int device, Storage storage)
    {
        ctx = std::make_unique<Context>(device, storage != Storage::Fp32);
        valueBytes = ctx->fp16Storage() ? 2 : 4;
        makePipelines();
    }

    // Builds the command pool and one pipeline per kernel. Handles go straight into the member
    // arrays, so when a step throws the destructor frees those already made.
    void makePipelines()
    {
        VkCommandPoolCreateInfo pi{};
        pi.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
        pi.queueFamilyIndex = ctx->queueFamily();
        pi.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
        Check(fn().vkCreateCommandPool(dev(), &pi, nullptr, &commandPool), "create a command pool");
        for (int k = 0; k < kKernelCount; ++k) {
            const ShaderKernel& shader = valueBytes == 2 ? kKernels16[k] : kKernels[k];
            VkDescriptorSetLayoutBinding bindings[4] = {};
            // Binding i is the i-th buffer in the list that run gives to dispatch.
            for (std::uint32_t i = 0; i < shader.bindings; ++i) {
                bindings[i].binding = i;
                bindings[i].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
                bindings[i].descriptorCount = 1;
                bindings[i].stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
            }
            VkDescriptorSetLayoutCreateInfo li{};
            li.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
            li.bindingCount = shader.bindings;
            li.pBindings = bindings;
            Check(fn().vkCreateDescriptorSetLayout(dev(), &li, nullptr, &setLayouts[k]), "create a descriptor layout");
            VkPushConstantRange range{VK_SHADER_STAGE_COMPUTE_BIT, 0, shader.pushBytes};
            VkPipelineLayoutCreateInfo pli{};
            pli.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
            pli.setLayoutCount = 1;
            pli.pSetLayouts = &setLayouts[k];
            pli.pushConstantRangeCount = 1;
            pli.pPushConstantRanges = &range;
            Check(fn().vkCreatePipelineLayout(dev(), &pli, nullptr, &pipelineLayouts[k]), "create a pipeline layout");
            VkShaderModuleCreateInfo mi{};
            mi.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
            mi.codeSize = shader.bytes;
            mi.pCode = shader.code;
            VkShaderModule module = VK_NULL_HANDLE;
            Check(fn().vkCreateShaderModule(dev(), &mi, nullptr, &module), "load a compute shader");
            VkComputePipelineCreateInfo ci{};
            ci.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
            ci.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
            ci.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
            ci.stage.module = module;
            ci.stage.pName = "main";
            ci.layout = pipelineLayouts[k];
            // The result is kept and checked only after the module is destroyed; a throw before
            // that would leak it. A finished pipeline no longer needs its module.
            const VkResult r = fn().vkCreateComputePipelines(dev(), VK_NULL_HANDLE, 1, &ci, nullptr, &pipelines[k]);
            fn().vkDestroyShaderModule(dev(), module, nullptr);
            Check(r, "build a compute shader");
        }
    }

    // Blob shapes for one input, the memory each blob lives in (a Split hands its input's memory
    // on), and the last layer that reads each memory.
    struct Plan {
        // Indexed by blob id.
        std::vector<Shape> shapes;
        // For each blob, the id of the blob whose memory it uses; its own id unless a Split made
        // it.
        std::vector<int> memory;
        // Indexed by memory, not by blob. It holds an index into ops, -1 when nothing reads the
        // memory, or ops.size() for the network's output.
        std::vector<int> lastReader;
    };
    Plan planFor(const Shape& input) const;
    std::uint64_t peakBytes(const Shape& input) const;

    void assemble(const NetDesc& desc, WeightReader& weights, const std::string& where);
    Tensor run(const Tensor& input, RunContext& rc);
};

// Walks the layers once in order for the shapes and once for the last readers. Shapes depend on
// the input size, so this is done again for each run and estimate. A layer whose outputShapes
// rejects its inputs makes it throw.
VulkanNet::Impl::Plan VulkanNet::Impl::planFor(const Shape& input) const
{
    const std::size_t nb = blobNames.size();
    Plan plan;
    plan.shapes.resize(nb);
    plan.memory.resize(nb);
    for (std::size_t b = 0; b < nb; ++b)
        plan.memory[b] = int(b);
    plan.shapes[std::size_t(inputBlob)] = input;
    for (const Op& op : ops) {
        if (op.kind == OpKind::Input)
            continue;
        // These shapes are already known, since assemble refuses a layer that reads a blob no
        // earlier layer makes.
        std::vector<Shape> in;
        for (int b : op.layer->inputs)
            in.push_back(plan.shapes[std::size_t(b)]);
        const auto out = op.layer->outputShapes(in);
        for (std::size_t i = 0; i < op.layer->outputs.size() && i < out.size(); ++i)
            plan.shapes[std::size_t(op.layer->outputs[i])] = out[i];
        // Taking the memory of the input, not its id, resolves chains: if blob 1 is split into 2
        // and 3, and 2 into 4 and 5, all of them use memory 1.
        if (op.kind == OpKind::Split)
            for (int b : op.layer->outputs)
                plan.memory[std::size_t(b)] = plan.memory[std::size_t(op.layer->inputs[0])];
    }
    plan.lastReader.assign(nb, -1);
    // Indices rise, so the last assignment is the last reader. Going through `memory` lets a blob
    // live until the last of its Split copies has been read.
    for (std::size_t i = 0; i < ops.size(); ++i)
        for (int b : ops[i].layer->inputs)
            plan.lastReader[std::size_t(plan.memory[std::size_t(b)])] = int(i);
    // No layer has this index, so the output's buffer is not given back before it is copied out.
    plan.lastReader[std::size_t(plan.memory[std::size_t(outputBlob)])] = int(ops.size());
    return plan;
}

std::uint64_t VulkanNet::Impl::peakBytes(const Shape& input) const
{
    // The blobs alive at the widest moment of a run, one more for a sum of several inputs, and
    // the host-visible copies of the input and the output.
    const Plan plan = planFor(input);
    // Multiplied in 64 bits, as the product of three sizes can exceed an int.
    auto bytes = [this](const Shape& s) {
        return std::uint64_t(s.c) * std::uint64_t(s.h) * std::uint64_t(s.w) * valueBytes;
    };
    // Bytes still counted for each memory; 0 once given back.
    std::vector<std::uint64_t> live(blobNames.size(), 0);
    live[std::size_t(plan.memory[std::size_t(inputBlob)])] = bytes(input);
    std::uint64_t now = bytes(input), peak = now;
    for (std::size_t i = 0; i < ops.size(); ++i) {
        const Layer& L = *ops[i].layer;
        if (ops[i].kind != OpKind::Input && ops[i].kind != OpKind::Split) {
            const std::uint64_t b = bytes(plan.shapes[std::size_t(L.outputs[0])]);
            live[std::size_t(plan.memory[std::size_t(L.outputs[0])])] = b;
            now += b;
            // A layer with more than two inputs, such as a sum, holds a partial result and the
            // next one together. Two buffers take turns, so one extra is enough for further inputs
            // too.
            peak = std::max(peak, now + (L.inputs.size() > 2 ? b : 0));
        }
        // Inputs are subtracted after the output was added, in the order in which run places and
        // releases buffers.
        for (int in : L.inputs) {
            const int m = plan.memory[std::size_t(in)];
            if (plan.lastReader[std::size_t(m)] == int(i)) {
                // When a layer reads one memory twice, the second pass subtracts 0.
                now -= live[std::size_t(m)];
                live[std::size_t(m)] = 0;
            }
        }
    }
    // With an input of 100 bytes, one inner blob of 400 and an output of 100, the peak is 500 and
    // the result 700 with both host copies. Resize tables and weights are not counted.
    return peak + bytes(input) + bytes(plan.shapes[std::size_t(outputBlob)]);
}

// Builds the layers and their blob ids from the parsed text, then reads and uploads the
// convolution weights, then finds the output blob. `where` is the model's path without extension
// and starts most messages.
void VulkanNet::Impl::assemble(const NetDesc& desc, WeightReader& weights, const std::string& where)
{
    std::map<std::string, int> ids;
    std::vector<bool> made;
    // Gives a blob name its id, adding it at first sight; blobNames and `made` grow together, so
    // an id indexes both.
    auto blob = [&](const std::string& n) {
        auto [it, added] = ids.emplace(n, int(blobNames.size()));
        if (added) {
            blobNames.push_back(n);
            made.push_back(false);
        }
        return it->second;
    };
    // The layer types that the kernels here can run. Deconvolution and PReLU are in the registry
    // but not in this table, so a model with them fails at loading.
    static const std::map<std::string, OpKind> kinds = {
        {"Input", OpKind::Input},     {"Split", OpKind::Split},      {"Convolution", OpKind::Conv},
        {"PixelShuffle", OpKind::Shuffle}, {"Interp", OpKind::Resize}, {"Eltwise", OpKind::Eltwise},
        {"BinaryOp", OpKind::Binary}, {"ReLU", OpKind::Unary},       {"Clip", OpKind::Unary},
        {"Sigmoid", OpKind::Unary},   {"Crop", OpKind::Crop},        {"Concat", OpKind::Concat},
    };
    for (const LayerDesc& d : desc.layers) {
        const std::string at = where + ".param: line " + std::to_string(d.line) + ": layer \"" + d.name + "\"";
        const auto kind = kinds.find(d.type);
        if (kind == kinds.end())
            throw ModelError(at + ": layer type \"" + d.type + "\" does not run on graphics devices yet");
        Op op;
        op.kind = kind->second;
        op.layer = CreateLayer(d.type);
        if (!op.layer)
            throw ModelError(at + ": unknown layer type \"" + d.type + "\"");
        // The name and line go into the messages of ShapeError, which may be thrown much later,
        // during a run.
        op.layer->name = d.name;
        op.layer->line = d.line;
        try {
            op.layer->loadParams(d.params);
        } catch (const ModelError& e) {
            throw ModelError(at + ": " + e.what());
        }
        for (const auto& b : d.inputs) {
            const int id = blob(b);
            // Inputs are handled before this layer's outputs are marked, so a layer cannot read a
            // blob that only it makes. The check is what lets planFor and run go through the
            // layers in a single pass.
            if (!made[std::size_t(id)])
                throw ModelError(at + ": reads blob \"" + b + "\" that no earlier layer makes");
            op.layer->inputs.push_back(id);
        }
        for (const auto& b : d.outputs) {
            const int id = blob(b);
            made[std::size_t(id)] = true;
            op.layer->outputs.push_back(id);
        }
        if (op.kind == OpKind::Input) {
            if (op.layer->outputs.size() != 1)
                throw ModelError(at + ": an Input layer makes exactly one blob");
            inputBlob = op.layer->outputs[0];
        } else if (op.layer->inputs.empty() || op.layer->outputs.empty()) {
            throw ModelError(at + ": needs an input and an output blob");
        }
        // run and peakBytes look only at outputs[0] of a layer that computes something; a Split
        // may have several outputs because they share one memory.
        if (op.kind != OpKind::Split && op.kind != OpKind::Input && op.layer->outputs.size() != 1)
            throw ModelError(at + ": makes more than one blob");
        ops.push_back(std::move(op));
    }
    if (inputBlob < 0)
        throw ModelError(where + ".param: the network has no Input layer");

    // Weights come in layer order, each convolution's weights before its bias, and must be read in
    // that order. No other layer kind here has any.
    for (Op& op : ops) {
        if (op.kind != OpKind::Conv)
            continue;
        auto& conv = static_cast<ConvolutionLayer&>(*op.layer);
        std::vector<float> w = weights.tagged(std::size_t(conv.weightDataSize), conv.name);
        std::vector<float> b;
        if (conv.biasTerm)
            b = weights.raw(std::size_t(conv.numOutput), conv.name);
        // Stops a damaged weight file at loading; one infinity or NaN would spread through the
        // later layers.
        if (!std::all_of(w.begin(), w.end(), [](float x) { return std::isfinite(x); })
            || !std::all_of(b.begin(), b.end(), [](float x) { return std::isfinite(x); }))
            throw ModelError("layer \"" + conv.name + "\" has weights that are not numbers");
        // The shader's shared arrays must hold at least one input channel at a time. A 16 x 16
        // kernel needs 8 * 256 = 2048 weights and just fits, while 17 x 17 needs 2312 and is
        // refused. The second test bounds the input area for 8 x 8 pixels; for 3 x 3 with stride
        // and dilation 1 that is 10 * 10 = 100.
        const int taps = conv.kw * conv.kh;
        if (kConvOutBlock * taps > kConvWeights
            || ((kConvPixels - 1) * conv.sw + (conv.kw - 1) * conv.dw + 1)
                    * ((kConvPixels - 1) * conv.sh + (conv.kh - 1) * conv.dh + 1)
                > kConvWindow)
            throw ModelError("layer \"" + conv.name + "\": a " + std::to_string(conv.kw) + " x "
                             + std::to_string(conv.kh) + " kernel with this stride and dilation is too large for "
                             + "graphics devices");
        op.weights = upload(w);
        // The shader has four bindings in any case, so a convolution without bias gets a buffer
        // with a single 0, and hasBias tells the shader to leave it out.
        op.bias = upload(b.empty() ? std::vector<float>{0.f} : b);
    }
    // Data left over means that the weights do not belong to this model text.
    weights.expectEnd();

    // Counts how often each blob is read, to find the output when no blob is named "output".
    std::vector<int> consumers(blobNames.size(), 0);
    for (const Op& op : ops)
        for (int b : op.layer->inputs)
            ++consumers[std::size_t(b)];
    const auto named = ids.find("output");
    if (named != ids.end()) {
        outputBlob = named->second;
    } else {
        for (std::size_t b = 0; b < consumers.size(); ++b) {
            // An unread blob is the candidate, and a second one makes the choice ambiguous. The
            // input is passed over, so an unused input is not taken for the result.
            if (consumers[b] == 0 && int(b) != inputBlob) {
                if (outputBlob >= 0)
                    throw ModelError(where + ".param: two blobs are unused; name the output blob \"output\"");
                outputBlob = int(b);
            }
        }
    }
    if (outputBlob < 0 || outputBlob == inputBlob)
        throw ModelError(where + ".param: the network has no output blob");
}

// Plans, records and runs the network for one input. The bookkeeping of busy buffers is local, so
// a run that throws leaves none reserved; blob buffers made so far stay in blobBuffers for the
// next run. The caller must hold the lock.
Tensor VulkanNet::Impl::run(const Tensor& input, RunContext& rc)
{
    // The copy into the staging buffer is linear, so channels must lie one after another and not
    // be interleaved in blocks.
    if (input.block != 1)
        throw std::logic_error("the device path takes plain tensors");
    const std::size_t nb = blobNames.size();
    const Plan plan = planFor(input.shape());
    const std::vector<Shape>& shapes = plan.shapes;
    const std::vector<int>& memory = plan.memory;
    const std::vector<int>& lastReader = plan.lastReader;

    auto floats = [](const Shape& s) { return std::size_t(s.c) * std::size_t(s.h) * std::size_t(s.w); };

    // Blob buffers: kept from earlier runs and handed out again once nothing reads them, so a run
    // holds about as much as its widest moment needs. Every dispatch is followed by a barrier,
    // which also keeps a reused buffer from being written before its last reader has run.
    std::vector<bool> busy(blobBuffers.size(), false);
    // Indexed by memory id: the position in blobBuffers that holds it now, or -1 before it is made
    // and after its last reader.
    std::vector<int> bufferOf(nb, -1);
    // Takes the smallest free buffer that is large enough. With free buffers of 4, 10 and 20 MiB,
    // a request for 6 MiB gets the one of 10. The result is an index, since the vector may move
    // when it grows.
    auto acquire = [&](std::size_t values) {
        const VkDeviceSize bytes = std::max<std::size_t>(values, 1) * valueBytes;
        int best = -1;
        for (std::size_t i = 0; i < blobBuffers.size(); ++i)
            if (!busy[i] && blobBuffers[i].size >= bytes
                && (best < 0 || blobBuffers[i].size < blobBuffers[std::size_t(best)].size))
                best = int(i);
        if (best < 0) {
            // Nothing free is large enough. The free ones stay: commands recorded earlier in
            // this run may use them.
            blobBuffers.push_back(create(bytes, false));
            busy.push_back(false);
            best = int(blobBuffers.size() - 1);
        }
        busy[std::size_t(best)] = true;
        return best;
    };
    // Gives back the inputs that this layer reads last. Setting bufferOf to -1 makes a second
    // mention of the same input do nothing.
    auto releaseAfter = [&](int opIndex) {
        for (int b : ops[std::size_t(opIndex)].layer->inputs) {
            const int m = memory[std::size_t(b)];
            if (lastReader[std::size_t(m)] == opIndex && bufferOf[std::size_t(m)] >= 0) {
                busy[std::size_t(bufferOf[std::size_t(m)])] = false;
                bufferOf[std::size_t(m)] = -1;
            }
        }
    };

    // Host-visible buffers for this run only: the input, the output and resize tables.
    std::vector<Buffer> temporary;
    VkDescriptorPool pool = VK_NULL_HANDLE;
    // Runs only after submit has returned or thrown, so no command still uses these objects.
    // Destroying the pool frees its descriptor sets too.
    auto cleanup = [&] {
        for (auto& b : temporary)
            destroy(b);
        if (pool)
            fn().vkDestroyDescriptorPool(dev(), pool, nullptr);
    };
    try {
        // Every dispatch gets its own descriptor set; count them first.
        std::uint32_t dispatches = 0;
        for (const Op& op : ops) {
            if (op.kind == OpKind::Input || op.kind == OpKind::Split)
                continue;
            // Concat copies each input by its own dispatch. Eltwise needs one fewer than its
            // inputs, or one for a single input, so this count is enough.
            dispatches += op.kind == OpKind::Concat || op.kind == OpKind::Eltwise
                ? std::uint32_t(op.layer->inputs.size())
                : 1;
        }
        // Four buffers per set is the largest number, used by the convolution; the max avoids an
        // empty pool, which Vulkan does not allow.
        VkDescriptorPoolSize size{VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, std::max(1u, dispatches * 4)};
        VkDescriptorPoolCreateInfo dpi{};
        dpi.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
        dpi.maxSets = std::max(1u, dispatches);
        dpi.poolSizeCount = 1;
        dpi.pPoolSizes = &size;
        Check(fn().vkCreateDescriptorPool(dev(), &dpi, nullptr, &pool), "create a descriptor pool");

        temporary.push_back(create(input.size() * valueBytes, true));
        // A copy of the handles, not a reference, because `temporary` grows while resize layers
        // are recorded and may move its elements. The vector's entry remains the one that gets
        // destroyed.
        const Buffer inStaging = temporary.back();
        // The conversion is done here on the host, so the input reaches the device in the width
        // its shaders use.
        if (valueBytes == 2) {
            auto* halves = static_cast<std::uint16_t*>(inStaging.mapped);
            for (std::size_t i = 0; i < input.size(); ++i)
                halves[i] = ToHalf(input.data()[i]);
        } else {
            std::memcpy(inStaging.mapped, input.data(), input.size() * sizeof(float));
        }
        const Shape outShape = shapes[std::size_t(outputBlob)];
        temporary.push_back(create(floats(outShape) * valueBytes, true));
        const Buffer outStaging = temporary.back();

        // The first buffer taken, so that the input counts as busy while the later blobs find
        // their places.
        const int inputBuffer = acquire(floats(input.shape()));
        bufferOf[std::size_t(memory[std::size_t(inputBlob)])] = inputBuffer;

        // The whole network goes into one command buffer. Nothing runs until the recording is
        // complete, so the code inside decides only order and placement.
        submit([&](VkCommandBuffer cb) {
            auto barrier = [&](VkPipelineStageFlags from, VkAccessFlags fromAccess, VkPipelineStageFlags to,
                               VkAccessFlags toAccess) {
                VkMemoryBarrier mb{};
                mb.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
                mb.srcAccessMask = fromAccess;
                mb.dstAccessMask = toAccess;
                fn().vkCmdPipelineBarrier(cb, from, to, 0, 1, &mb, 0, nullptr, 0, nullptr);
            };
            // Records one kernel call: a new descriptor set for the buffers in binding order, the
            // push constants and the group counts. A set cannot be reused with other buffers,
            // because commands recorded earlier still refer to it.
            auto dispatch = [&](Kernel k, std::initializer_list<VkBuffer> buffers, const void* push, std::uint32_t gx,
                                std::uint32_t gy, std::uint32_t gz) {
                VkDescriptorSetAllocateInfo ai{};
                ai.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
                ai.descriptorPool = pool;
                ai.descriptorSetCount = 1;
                ai.pSetLayouts = &setLayouts[k];
                VkDescriptorSet set = VK_NULL_HANDLE;
                // The pool was sized by the count above, so a layer that records more dispatches
                // than counted there would fail here.
                Check(fn().vkAllocateDescriptorSets(dev(), &ai, &set), "allocate a descriptor set");
                VkDescriptorBufferInfo infos[4] = {};
                VkWriteDescriptorSet writes[4] = {};
                std::uint32_t i = 0;
                for (VkBuffer b : buffers) {
                    infos[i] = {b, 0, VK_WHOLE_SIZE};
                    writes[i].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
                    writes[i].dstSet = set;
                    writes[i].dstBinding = i;
                    writes[i].descriptorCount = 1;
                    writes[i].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
                    writes[i].pBufferInfo = &infos[i];
                    ++i;
                }
                fn().vkUpdateDescriptorSets(dev(), i, writes, 0, nullptr);
                fn().vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_COMPUTE, pipelines[k]);
                fn().vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_COMPUTE, pipelineLayouts[k], 0, 1, &set, 0,
                                             nullptr);
                fn().vkCmdPushConstants(cb, pipelineLayouts[k], VK_SHADER_STAGE_COMPUTE_BIT, 0, kKernels[k].pushBytes,
                                        push);
                // Counts beyond the device's limit are not allowed in vkCmdDispatch, so this
                // becomes an error that advises a smaller tile. gz is the channel count for most
                // kernels, so wide layers count as well.
                const auto& most = ctx->limits().maxComputeWorkGroupCount;
                if (gx > most[0] || gy > most[1] || gz > most[2])
                    throw VulkanError("run on " + ctx->info().name
                                      + ": the tile is too large for the device (choose a smaller tile size)");
                fn().vkCmdDispatch(cb, gx, gy, gz);
                // Later writes are covered as well as reads, since the next dispatch may write
                // into a buffer that has just been given back.
                barrier(VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_ACCESS_SHADER_WRITE_BIT,
                        VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT);
            };
            // Rounds up, so a partial group at the edge is still run: 1000 pixels by 16 give 63
            // groups.
            auto groups = [](int n, int per) { return std::uint32_t((n + per - 1) / per); };
            auto bufferFor = [&](int blobId) { return blobBuffers[std::size_t(bufferOf[std::size_t(memory[std::size_t(blobId)])])].buffer; };

            VkBufferCopy whole{0, 0, input.size() * valueBytes};
            fn().vkCmdCopyBuffer(cb, inStaging.buffer, blobBuffers[std::size_t(inputBuffer)].buffer, 1, &whole);
            // The first shader may not read the input before the copy into its buffer is finished.
            barrier(VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                    VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT);

            for (std::size_t i = 0; i < ops.size(); ++i) {
                const Op& op = ops[i];
                if (op.kind == OpKind::Input || op.kind == OpKind::Split) {
                    // A Split can be the last reader of its input's memory, when nothing reads its
                    // outputs.
                    releaseAfter(int(i));
                    continue;
                }
                const Layer& L = *op.layer;
                const Shape& x = shapes[std::size_t(L.inputs[0])];
                const int outBlob = L.outputs[0];
                const Shape& y = shapes[std::size_t(outBlob)];
                // The output is placed before the inputs are given back: no layer writes over what it reads.
                const int outBuffer = acquire(floats(y));
                // Registered at once, so that later layers find the output through bufferFor.
                // Placing it first is safe for the inputs, as they are still marked busy.
                bufferOf[std::size_t(memory[std::size_t(outBlob)])] = outBuffer;
                const VkBuffer dst = blobBuffers[std::size_t(outBuffer)].buffer;
                const VkBuffer src = bufferFor(L.inputs[0]);
                // The kernels other than convolution work on 16 x 16 pixels of one channel per
                // group.
                const std::uint32_t gx = groups(y.w, 16), gy = groups(y.h, 16), gz = std::uint32_t(y.c);

                switch (op.kind) {
                case OpKind::Conv: {
                    const auto& c = static_cast<const ConvolutionLayer&>(L);
                    ConvPush p{};
                    p.inC = x.c, p.inH = x.h, p.inW = x.w, p.outC = y.c, p.outH = y.h, p.outW = y.w;
                    p.kw = c.kw, p.kh = c.kh, p.sw = c.sw, p.sh = c.sh, p.dw = c.dw, p.dh = c.dh;
                    // "Same" padding resolves against the input size, the odd pixel after or before.
                    auto same = [](int size, int extent, int stride, int form) {
                        // (size - 1) / stride is the number of steps between outputs, so total is
                        // what the last window reaches beyond the input, or 0. For size 4, extent
                        // 3 and stride 2 it is 3 + 2 - 4 = 1: none before with kSamePadAfter, 1
                        // before otherwise.
                        const int total = int(std::max(0LL, extent + (long long)(size - 1) / stride * stride - size));
                        return form == kSamePadAfter ? total / 2 : total - total / 2;
                    };
                    // A negative pad is no amount but the marker for one of the "same" forms,
                    // which is why it is passed on as `form`.
                    p.padL = c.padLeft < 0 ? same(x.w, (c.kw - 1) * c.dw + 1, c.sw, c.padLeft) : c.padLeft;
                    p.padT = c.padTop < 0 ? same(x.h, (c.kh - 1) * c.dh + 1, c.sh, c.padTop) : c.padTop;
                    // The span of input pixels that 8 neighbouring outputs read, which assemble
                    // has bounded: 7 * 1 + 2 * 1 + 1 = 10 for a 3-wide kernel with stride and
                    // dilation 1.
                    p.patchW = (kConvPixels - 1) * c.sw + (c.kw - 1) * c.dw + 1;
                    p.patchH = (kConvPixels - 1) * c.sh + (c.kh - 1) * c.dh + 1;
                    // Input channels taken per pass, limited by both shared arrays. For a 3 x 3
                    // kernel and 64 input channels the limits are 2048 / 100 = 20 and 2048 / 72 =
                    // 28, so the chunk is 20.
                    p.chunk = std::max(1, std::min({x.c, kConvWindow / (p.patchW * p.patchH),
                                                    kConvWeights / (kConvOutBlock * c.kw * c.kh)}));
                    p.hasBias = c.biasTerm ? 1 : 0;
                    // The activation runs inside the convolution shader; its kind is passed as a
                    // plain number, so the enum's values and the shader's must agree.
                    p.act = int(c.act.kind);
                    p.a = c.act.a, p.b = c.act.b, p.padValue = c.padValue;
                    dispatch(kConv,
                             {src, dst, constants[std::size_t(op.weights)].buffer, constants[std::size_t(op.bias)].buffer},
                             &p, groups(y.w, kConvPixels), groups(y.h, kConvPixels), groups(y.c, kConvOutBlock));
                    if (rc.profile)
                        rc.convMacs += double(y.c) * y.h * y.w * x.c * c.kw * c.kh;
                    break;
                }
                case OpKind::Shuffle: {
                    const auto& s = static_cast<const PixelShuffleLayer&>(L);
                    ShufflePush p{y.c, y.h, y.w, s.r, s.order == ShuffleOrder::PositionMajor ? 1 : 0};
                    dispatch(kShuffle, {src, dst}, &p, gx, gy, gz);
                    break;
                }
                case OpKind::Resize: {
                    const auto& r = static_cast<const InterpLayer&>(L);
                    // The taps for columns come first and those for rows are appended, so one
                    // buffer serves both directions.
                    auto across = ResizeTaps(r.type, x.w, y.w);
                    const auto down = ResizeTaps(r.type, x.h, y.h);
                    across.insert(across.end(), down.begin(), down.end());
                    // Kept in `temporary` until cleanup, because the device reads the table only
                    // when the commands run, after this block has ended.
                    temporary.push_back(create(across.size() * sizeof(Taps), true));
                    std::memcpy(temporary.back().mapped, across.data(), across.size() * sizeof(Taps));
                    ResizePush p{y.c, x.h, x.w, y.h, y.w};
                    dispatch(kResize, {src, dst, temporary.back().buffer}, &p, gx, gy, gz);
                    break;
                }
                case OpKind::Eltwise:
                case OpKind::Binary: {
                    BinaryPush p{};
                    p.c = y.c, p.h = y.h, p.w = y.w;
                    p.ka = p.kb = 1.f;
                    std::vector<float> k;
                    if (op.kind == OpKind::Eltwise) {
                        const auto& e = static_cast<const EltwiseLayer&>(L);
                        // 0 is the sum, 2 the product and 4 the maximum, in the numbering the
                        // binary shader shares with BinaryOp.
                        p.op = e.op == EltwiseOp::Prod ? 2 : e.op == EltwiseOp::Sum ? 0 : 4;
                        // Only a sum has coefficients; for the others k stays empty and the
                        // factors stay 1.
                        if (e.op == EltwiseOp::Sum)
                            k = e.coeffs;
                    } else {
                        const auto& b = static_cast<const BinaryOpLayer&>(L);
                        p.op = int(b.op);
                        p.withScalar = b.withScalar ? 1 : 0;
                        p.scalar = b.scalar;
                    }
                    if (L.inputs.size() < 2 && !p.withScalar) {
                        // A single input: combined with the operation's neutral value.
                        p.withScalar = 1;
                        // For a sum 0 is added and for a product 1 is multiplied, so what remains
                        // is the input, times its coefficient in a sum. For a maximum minus
                        // infinity never wins.
                        p.scalar = p.op == 2 ? 1.f : p.op == 4 ? -std::numeric_limits<float>::infinity() : 0.f;
                    }
                    const bool scalar = p.withScalar != 0;
                    if (!scalar) {
                        const Shape& z = shapes[std::size_t(L.inputs[1])];
                        // The second input either has the first one's shape or is c x 1 x 1 with
                        // the same c. The roles are not swapped: 64 x 1 x 1 with 64 x 8 x 8 is
                        // refused.
                        p.perChannel = z == x ? 0 : 1;
                        if (p.perChannel && !(z.h == 1 && z.w == 1 && z.c == x.c))
                            throw std::runtime_error("layer \"" + L.name + "\": " + ShapeText(x) + " with "
                                                     + ShapeText(z) + " does not run on graphics devices");
                    }
                    // Missing coefficients count as 1.
                    if (!k.empty())
                        p.ka = k[0], p.kb = k.size() > 1 ? k[1] : 1.f;
                    // The shader's layout has three bindings even for a scalar, so the first input
                    // fills the unused one.
                    const VkBuffer second = scalar ? src : bufferFor(L.inputs[1]);
                    dispatch(kBinary, {src, second, dst}, &p, gx, gy, gz);
                    // Further inputs of a sum, product or maximum: one at a time onto the result.
                    int acc = outBuffer;
                    // For inputs A, B, C the first dispatch wrote A and B into outBuffer; this one
                    // combines that with C into another buffer. The partial result keeps factor 1,
                    // so coefficients are applied once.
                    for (std::size_t j = 2; j < L.inputs.size(); ++j) {
                        const int next = acquire(floats(y));
                        p.ka = 1.f;
                        p.kb = k.size() > j ? k[j] : 1.f;
                        p.perChannel = 0;
                        dispatch(kBinary, {blobBuffers[std::size_t(acc)].buffer, bufferFor(L.inputs[j]),
                                           blobBuffers[std::size_t(next)].buffer},
                                 &p, gx, gy, gz);
                        // Given back only after `next` was taken, so source and result differ; the
                        // following round may take this buffer again.
                        busy[std::size_t(acc)] = false;
                        acc = next;
                    }
                    // The result may have ended in another buffer than the one registered above,
                    // and later layers must find that one.
                    bufferOf[std::size_t(memory[std::size_t(outBlob)])] = acc;
                    break;
                }
                case OpKind::Unary: {
                    UnaryPush p{y.c, y.h, y.w, 0, 0.f, 0.f};
                    if (L.type == "ReLU") {
                        p.op = 1;
                        p.a = static_cast<const ReLULayer&>(L).slope;
                    } else if (L.type == "Clip") {
                        p.op = 3;
                        p.a = static_cast<const ClipLayer&>(L).lo;
                        p.b = static_cast<const ClipLayer&>(L).hi;
                    } else {
                        // Only Sigmoid is left, as assemble maps no other type to Unary.
                        p.op = 4;
                    }
                    dispatch(kUnary, {src, dst}, &p, gx, gy, gz);
                    break;
                }
                case OpKind::Crop: {
                    const auto& c = static_cast<const CropLayer&>(L);
                    // The extent equals the output's size. The crop's offsets are the start in the
                    // source, and the copy lands at 0 in the destination.
                    CopyPush p{x.h, x.w, y.h, y.w, y.c, y.h, y.w, c.coff, c.hoff, c.woff, 0, 0, 0};
                    dispatch(kCopy, {src, dst}, &p, gx, gy, gz);
                    break;
                }
                case OpKind::Concat: {
                    const auto axis = static_cast<const ConcatLayer&>(L).axis;
                    // Where the next input starts along the joined axis: channels of 64 and 32 are
                    // written at 0 and at 64. The inputs go to separate places of one output
                    // buffer.
                    int offset = 0;
                    for (int b : L.inputs) {
                        const Shape& s = shapes[std::size_t(b)];
                        CopyPush p{s.h, s.w, y.h, y.w, s.c, s.h, s.w, 0, 0, 0, 0, 0, 0};
                        (axis == ConcatAxis::Channels ? p.dc : axis == ConcatAxis::Height ? p.dy : p.dx) = offset;
                        offset += axis == ConcatAxis::Channels ? s.c : axis == ConcatAxis::Height ? s.h : s.w;
                        dispatch(kCopy, {bufferFor(b), dst}, &p, groups(s.w, 16), groups(s.h, 16), std::uint32_t(s.c));
                    }
                    break;
                }
                case OpKind::Input:
                case OpKind::Split:
                    break;
                }
                // Only now, after the layer's last dispatch is recorded, may its inputs' buffers
                // serve as outputs of later layers.
                releaseAfter(int(i));
            }
            // The last shader's writes must be complete before the copy reads them.
            barrier(VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_ACCESS_SHADER_WRITE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                    VK_ACCESS_TRANSFER_READ_BIT);
            VkBufferCopy back{0, 0, floats(outShape) * valueBytes};
            fn().vkCmdCopyBuffer(cb, bufferFor(outputBlob), outStaging.buffer, 1, &back);
            // Makes the copied bytes visible to the host, which reads them through the mapping
            // once submit has waited for the fence.
            barrier(VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_HOST_BIT,
                    VK_ACCESS_HOST_READ_BIT);
        });

        // Made only after submit has succeeded, with block 1 like the input.
        Tensor result = rc.make(outShape, 1);
        if (valueBytes == 2) {
            const auto* halves = static_cast<const std::uint16_t*>(outStaging.mapped);
            for (std::size_t i = 0; i < floats(outShape); ++i)
                result.data()[i] = FromHalf(halves[i]);
        } else {
            std::memcpy(result.data(), outStaging.mapped, floats(outShape) * sizeof(float));
        }
        cleanup();
        return result;
    } catch (...) {
        cleanup();
        throw;
    }
}

// Only an empty Impl is made here; Load and FromText open the device and fill it.
VulkanNet::VulkanNet() : impl_(std::make_unique<Impl>()) {}
// Defined here, where Impl is a complete type, as unique_ptr needs that to delete it.
VulkanNet::~VulkanNet() = default;

// Both files are opened before the device is started, so a missing or broken model is reported
// without touching the driver. When a later step throws, `net` releases whatever was made.
std::unique_ptr<VulkanNet> VulkanNet::Load(int device, const std::filesystem::path& paramFile,
                                           const std::filesystem::path& binFile, Storage storage)
{
    const NetDesc desc = ReadParamFile(paramFile);
    WeightReader weights = WeightReader::FromFile(binFile);
    std::unique_ptr<VulkanNet> net(new VulkanNet);
    net->impl_->start(device, storage);
    // A copy, because replace_extension changes the path it is called on: "net.param" becomes
    // "net", to which messages add ".param" again.
    auto where = paramFile;
    net->impl_->assemble(desc, weights, where.replace_extension().string());
    return net;
}

// The same steps as Load for a model held in memory; `where` only serves in messages.
std::unique_ptr<VulkanNet> VulkanNet::FromText(int device, const std::string& paramText,
                                               std::vector<std::uint8_t> weightBytes, const std::string& where,
                                               Storage storage)
{
    const NetDesc desc = ParseParamText(paramText, where + ".param");
    WeightReader weights(std::move(weightBytes), where + ".bin");
    std::unique_ptr<VulkanNet> net(new VulkanNet);
    net->impl_->start(device, storage);
    net->impl_->assemble(desc, weights, where);
    return net;
}

Tensor VulkanNet::run(const Tensor& input, RunContext& ctx)
{
    // Runs on one network follow one another, even when several threads ask for them.
    std::lock_guard<std::mutex> lock(impl_->lock);
    return impl_->run(input, ctx);
}

// The reference is valid as long as this network lives.
const PhysicalDeviceInfo& VulkanNet::device() const { return impl_->ctx->info(); }

bool VulkanNet::fp16() const { return impl_->valueBytes == 2; }

std::uint64_t VulkanNet::bytesHeld() const { return impl_->held; }

// An estimate for one input shape without weights; it allocates nothing on the device but throws
// when a layer rejects the shape.
std::uint64_t VulkanNet::bytesFor(const Shape& input) const { return impl_->peakBytes(input); }

// What a run may use: the room on the device less the weights already there, and 0 when they take
// it all. With 8 GiB and 100 MiB of weights it is 3996 MiB.
std::uint64_t VulkanNet::budget() const
{
    const std::uint64_t memory = impl_->ctx->info().memory;
    // Half the device's own memory: the screen and other programs share the card.
    std::uint64_t room = memory / 2;
    // A limit from the environment replaces the halved memory, even when it is the larger of the
    // two.
    if (impl_->limit)
        room = impl_->limit;
    std::uint64_t weights = 0;
    for (const auto& b : impl_->constants)
        weights += b.size;
    return room > weights ? room - weights : 0;
}

// Returns 0 when the whole image fits in one piece, otherwise a tile size. Estimates come from
// planFor alone, so trying sizes costs no device work.
int VulkanNet::tileFor(int width, int height, int margin, int alignment) const
{
    auto fits = [&](int tile) {
        // The tile is clipped to the image first and then gets the margin on both sides: a tile of
        // 496 with margin 10 gives 516.
        const int tw = std::min(width, tile) + 2 * margin, th = std::min(height, tile) + 2 * margin;
        // Rounds up to a multiple of the alignment: 516 becomes 544 with alignment 32.
        auto up = [&](int v) { return (v + alignment - 1) / alignment * alignment; };
        try {
            // A quarter more for buffers kept from earlier tiles that fit no later blob exactly.
            return bytesFor({3, up(th), up(tw)}) / 4 * 5 <= budget();
        } catch (const std::runtime_error&) {
            return false; // too small for the network
        }
    };
    if (fits(std::max(width, height)))
        return 0;
    // The largest tile that fits, in steps of 16 pixels; the smallest one when none does, so that
    // the run names the memory it lacked.
    int lo = 16, hi = std::max(width, height);
    if (!fits(lo))
        return lo;
    // lo always fits and hi never does. For an image 1000 wide the first step tries (16 + 1000) /
    // 2 = 508, rounded down to 496.
    while (hi - lo > 16) {
        const int mid = (lo + hi) / 2 / 16 * 16;
        // Rounding down can bring mid back to lo; without this exit the loop would not end.
        if (mid <= lo)
            break;
        (fits(mid) ? lo : hi) = mid;
    }
    return lo;
}

} // namespace qorx::vk
