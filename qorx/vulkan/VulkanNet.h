#pragma once
// A model's network run on a Vulkan device, each layer a compute shader. It reads the same model
// files as the processor's network and gives the same output for the same tile.

#include "qorx/Layer.h"
#include "qorx/vulkan/Vulkan.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace qorx::vk {

// How activations are stored between layers: fp16 where the device can (Best), or always fp32.
// Sums are worked out in fp32 either way; the weights stay fp32.
enum class Storage { Best, Fp32 };

class VulkanNet {
public:
    // `device` counts the loader's devices from 0. Throws ModelError for a model this path cannot
    // run (naming the layer), VulkanError for the device.
    static std::unique_ptr<VulkanNet> Load(int device, const std::filesystem::path& paramFile,
                                           const std::filesystem::path& binFile, Storage storage = Storage::Best);
    static std::unique_ptr<VulkanNet> FromText(int device, const std::string& paramText,
                                               std::vector<std::uint8_t> weights, const std::string& where = "model",
                                               Storage storage = Storage::Best);
    ~VulkanNet();

    // Runs the network on one plain (block 1) input and gives a plain result. Calls from several
    // threads take turns. Throws VulkanError, or std::runtime_error for shapes that do not fit.
    Tensor run(const Tensor& input, RunContext& ctx);

    const PhysicalDeviceInfo& device() const;
    // Activations are stored in fp16 on this device.
    bool fp16() const;
    // Bytes of device memory the network's weights and the largest run so far have taken.
    std::uint64_t bytesHeld() const;
    // Bytes of device memory a run on an input of this shape takes besides the weights.
    std::uint64_t bytesFor(const Shape& input) const;
    // Bytes a run may take: half the device's memory (or QORX_VULKAN_MEMORY_LIMIT) less the weights.
    std::uint64_t budget() const;
    // The tile size for a picture when the user leaves it to the engine: 0 (the whole picture at
    // once) when that fits the budget, else the largest tile that does.
    int tileFor(int width, int height, int margin, int alignment) const;

    struct Impl;

private:
    VulkanNet();
    std::unique_ptr<Impl> impl_;
};

} // namespace qorx::vk
