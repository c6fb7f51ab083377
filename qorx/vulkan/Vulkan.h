#pragma once
// The system's Vulkan loader, opened at run time so that the engine starts on machines without
// one, and the devices it offers for compute.

#ifndef VK_NO_PROTOTYPES
#define VK_NO_PROTOTYPES
#endif
#include <vulkan/vulkan.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace qorx::vk {

// A failure on the device; the text says what failed and why, for the person at the machine.
class VulkanError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The text for a Vulkan result code, with advice where the user can act on it.
std::string ResultText(VkResult r);
// Throws VulkanError "WHAT: REASON" unless r is VK_SUCCESS.
void Check(VkResult r, const char* what);

struct PhysicalDeviceInfo {
    std::string name;
    std::string kind;        // "discrete", "integrated", "software", "virtual" or "other"
    std::uint64_t memory = 0; // bytes of device-local memory
    bool compute = false;     // has a queue that runs compute shaders
    bool fp16Storage = false; // stores 16-bit floats in storage buffers (storageBuffer16BitAccess)
};

// The library the loader is opened from: the system's, unless QORX_VULKAN_LOADER names another
// (tests use it to stand for a machine without a loader).
std::string LoaderName();

// The devices the loader offers, in its order; empty without a loader, a driver or a device.
std::vector<PhysicalDeviceInfo> ListPhysicalDevices();

// Entry points, filled from the loader.
struct Functions {
#define QORX_VK_FUNCTION(name) PFN_##name name = nullptr;
#include "qorx/vulkan/Functions.inc"
#undef QORX_VK_FUNCTION
};

// One logical device with one compute queue, and the instance it comes from. Errors the
// validation layers report (when the user or a test switches them on) are collected and make
// the next Context::check fail.
class Context {
public:
    // `index` counts the loader's devices from 0. With `fp16Storage`, 16-bit storage is switched
    // on where the device has it (fp16Storage() says whether it is). Throws VulkanError.
    explicit Context(int index, bool fp16Storage = true);
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    const Functions& fn() const { return fn_; }
    VkDevice device() const { return device_; }
    VkQueue queue() const { return queue_; }
    std::uint32_t queueFamily() const { return queueFamily_; }
    const PhysicalDeviceInfo& info() const { return info_; }
    const VkPhysicalDeviceLimits& limits() const { return limits_; }
    // Shaders may store 16-bit floats in storage buffers.
    bool fp16Storage() const { return fp16Storage_; }

    // A memory type with all the `wanted` flags among `allowed`, preferring one that also has
    // `preferred`; throws VulkanError when there is none.
    std::uint32_t memoryType(std::uint32_t allowed, VkMemoryPropertyFlags wanted,
                             VkMemoryPropertyFlags preferred) const;

    // True when the driver's or the validation layers' error reports reach checkReports.
    bool reporting() const { return messenger_ != VK_NULL_HANDLE; }
    // Throws VulkanError when the validation layers have reported an error since the last call.
    void checkReports();

private:
    void release();
    static VKAPI_ATTR VkBool32 VKAPI_CALL OnReport(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                   VkDebugUtilsMessageTypeFlagsEXT types,
                                                   const VkDebugUtilsMessengerCallbackDataEXT* data, void* self);

    void* library_ = nullptr;
    Functions fn_;
    VkInstance instance_ = VK_NULL_HANDLE;
    VkDebugUtilsMessengerEXT messenger_ = VK_NULL_HANDLE;
    VkPhysicalDevice physical_ = VK_NULL_HANDLE;
    VkDevice device_ = VK_NULL_HANDLE;
    VkQueue queue_ = VK_NULL_HANDLE;
    std::uint32_t queueFamily_ = 0;
    PhysicalDeviceInfo info_;
    VkPhysicalDeviceLimits limits_{};
    bool fp16Storage_ = false;
    VkPhysicalDeviceMemoryProperties memory_{};
    std::mutex reportsLock_;
    std::vector<std::string> reports_;
};

} // namespace qorx::vk
