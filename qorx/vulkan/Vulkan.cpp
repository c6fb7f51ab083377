/*
 * Opens the Vulkan loader at run time and makes one logical device with one compute queue from it.
 * Instance holds the library and the VkInstance during set-up; ListPhysicalDevices uses one just
 * to look, and the Context constructor empties one into its own members once a device is chosen.
 * Entry points are resolved in stages, first without an instance, then from the instance, then
 * from the device, and the later stages fill only pointers that are still null. Validation errors
 * arrive through OnReport, wait in a list under a mutex and are thrown by checkReports.
 */
#include "qorx/vulkan/Vulkan.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace qorx::vk {

namespace {

#ifdef _WIN32
constexpr const char* kSystemLoader = "vulkan-1.dll";
void* OpenLibrary(const std::string& name) { return reinterpret_cast<void*>(LoadLibraryA(name.c_str())); }
void* Symbol(void* lib, const char* name)
{
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(lib), name));
}
void CloseLibrary(void* lib) { FreeLibrary(static_cast<HMODULE>(lib)); }
#else
constexpr const char* kSystemLoader = "libvulkan.so.1";
// RTLD_NOW makes unresolved symbols fail here instead of at a later call.
void* OpenLibrary(const std::string& name) { return dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL); }
void* Symbol(void* lib, const char* name) { return dlsym(lib, name); }
void CloseLibrary(void* lib) { dlclose(lib); }
#endif

// The loader library and an instance, closed in the right order whatever happens between.
struct Instance {
    void* library = nullptr;
    Functions fn;
    VkInstance instance = VK_NULL_HANDLE;
    // Set when the debug extension was both wanted and offered; Context makes its report hook only
    // then.
    bool debugUtils = false;

    ~Instance()
    {
        // The instance goes before the library, whose code destroys it. The pointer is tested
        // because open can fail after it made the instance but before it found this entry point.
        if (instance != VK_NULL_HANDLE && fn.vkDestroyInstance)
            fn.vkDestroyInstance(instance, nullptr);
        if (library)
            CloseLibrary(library);
    }

    // False when there is no loader or it makes no instance: a machine without Vulkan.
    bool open(bool wantReports)
    {
        // Each early return below leaves what was opened so far in the members, for the destructor
        // to release.
        library = OpenLibrary(LoaderName());
        if (!library)
            return false;
        fn.vkGetInstanceProcAddr = reinterpret_cast<PFN_vkGetInstanceProcAddr>(Symbol(library, "vkGetInstanceProcAddr"));
        if (!fn.vkGetInstanceProcAddr)
            return false;
        // A null instance serves only for the few global entry points; the others need the
        // instance made below.
        auto global = [&](const char* name) { return fn.vkGetInstanceProcAddr(VK_NULL_HANDLE, name); };
        fn.vkCreateInstance = reinterpret_cast<PFN_vkCreateInstance>(global("vkCreateInstance"));
        fn.vkEnumerateInstanceExtensionProperties = reinterpret_cast<PFN_vkEnumerateInstanceExtensionProperties>(
            global("vkEnumerateInstanceExtensionProperties"));
        if (!fn.vkCreateInstance || !fn.vkEnumerateInstanceExtensionProperties)
            return false;

        std::vector<const char*> extensions;
        if (wantReports) {
            std::uint32_t n = 0;
            // Asked twice, for the count and then for the entries. A failure here leaves
            // debugUtils false, and the instance is made without reports.
            if (fn.vkEnumerateInstanceExtensionProperties(nullptr, &n, nullptr) == VK_SUCCESS) {
                std::vector<VkExtensionProperties> props(n);
                if (fn.vkEnumerateInstanceExtensionProperties(nullptr, &n, props.data()) == VK_SUCCESS)
                    for (std::uint32_t i = 0; i < n; ++i)
                        if (std::strcmp(props[i].extensionName, VK_EXT_DEBUG_UTILS_EXTENSION_NAME) == 0)
                            debugUtils = true;
            }
            if (debugUtils)
                extensions.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
        }

        VkApplicationInfo app{};
        app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
        app.pApplicationName = "qorx";
        app.pEngineName = "qorx";
        // Version 1.1 brings vkGetPhysicalDeviceFeatures2 into the core, which Describe uses to
        // ask for 16-bit storage.
        app.apiVersion = VK_API_VERSION_1_1;
        VkInstanceCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
        ci.pApplicationInfo = &app;
        ci.enabledExtensionCount = std::uint32_t(extensions.size());
        ci.ppEnabledExtensionNames = extensions.data();
        if (fn.vkCreateInstance(&ci, nullptr, &instance) != VK_SUCCESS) {
            // Reset so that the destructor does not act on a handle from a failed call.
            instance = VK_NULL_HANDLE;
            return false;
        }
// Functions.inc applies this macro to each entry point it lists: #name is the string to look up
// and PFN_##name its type. The null test keeps the pointers found above.
#define QORX_VK_FUNCTION(name)                                                                                         \
    if (!fn.name)                                                                                                      \
        fn.name = reinterpret_cast<PFN_##name>(fn.vkGetInstanceProcAddr(instance, #name));
#include "qorx/vulkan/Functions.inc"
#undef QORX_VK_FUNCTION
        // These are the entry points that the destructor, devices() and Describe need. The
        // optional vkGetPhysicalDeviceFeatures2 is tested where it is used.
        return fn.vkDestroyInstance && fn.vkEnumeratePhysicalDevices && fn.vkGetPhysicalDeviceProperties
            && fn.vkGetPhysicalDeviceMemoryProperties && fn.vkGetPhysicalDeviceQueueFamilyProperties;
    }

    // A failed query and a machine without devices both give an empty list, so callers handle one
    // case.
    std::vector<VkPhysicalDevice> devices() const
    {
        std::uint32_t n = 0;
        if (fn.vkEnumeratePhysicalDevices(instance, &n, nullptr) != VK_SUCCESS || n == 0)
            return {};
        std::vector<VkPhysicalDevice> list(n);
        // VK_INCOMPLETE is positive and passes: the entries that were written are valid even if
        // the number of devices changed between the calls, and the resize drops the rest.
        if (fn.vkEnumeratePhysicalDevices(instance, &n, list.data()) < 0)
            return {};
        list.resize(n);
        return list;
    }
};

const char* Kind(VkPhysicalDeviceType type)
{
    switch (type) {
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU:
        return "discrete";
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU:
        return "integrated";
    case VK_PHYSICAL_DEVICE_TYPE_CPU:
        return "software";
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU:
        return "virtual";
    default:
        return "other";
    }
}

// The device's description, and its first queue family that runs compute (-1 when none does).
PhysicalDeviceInfo Describe(const Functions& fn, VkPhysicalDevice pd, int* computeFamily)
{
    VkPhysicalDeviceProperties props{};
    fn.vkGetPhysicalDeviceProperties(pd, &props);
    VkPhysicalDeviceMemoryProperties mem{};
    fn.vkGetPhysicalDeviceMemoryProperties(pd, &mem);
    PhysicalDeviceInfo info;
    // Bounded by the array's size, so a name without a terminator is not read past its end.
    info.name.assign(props.deviceName, strnlen(props.deviceName, VK_MAX_PHYSICAL_DEVICE_NAME_SIZE));
    info.kind = Kind(props.deviceType);
    // Adds up the device-local heaps: 8 GiB and 256 MiB give 8.25 GiB. VulkanNet::budget starts
    // from half of this sum.
    for (std::uint32_t h = 0; h < mem.memoryHeapCount; ++h)
        if (mem.memoryHeaps[h].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT)
            info.memory += mem.memoryHeaps[h].size;
    std::uint32_t n = 0;
    fn.vkGetPhysicalDeviceQueueFamilyProperties(pd, &n, nullptr);
    std::vector<VkQueueFamilyProperties> families(n);
    fn.vkGetPhysicalDeviceQueueFamilyProperties(pd, &n, families.data());
    *computeFamily = -1;
    // The first match wins, even when a later family would run nothing but compute.
    for (std::uint32_t i = 0; i < n; ++i) {
        if (families[i].queueCount > 0 && (families[i].queueFlags & VK_QUEUE_COMPUTE_BIT)) {
            *computeFamily = int(i);
            break;
        }
    }
    info.compute = *computeFamily >= 0;
    // Features of Vulkan 1.1, asked only of a device that has it.
    if (fn.vkGetPhysicalDeviceFeatures2 && props.apiVersion >= VK_API_VERSION_1_1) {
        // The driver fills this structure through the pNext chain of the features query. On a
        // device where the query is skipped, fp16Storage stays false.
        VkPhysicalDevice16BitStorageFeatures storage{};
        storage.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_16BIT_STORAGE_FEATURES;
        VkPhysicalDeviceFeatures2 features{};
        features.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
        features.pNext = &storage;
        fn.vkGetPhysicalDeviceFeatures2(pd, &features);
        info.fp16Storage = storage.storageBuffer16BitAccess == VK_TRUE;
    }
    return info;
}

} // namespace

// The texts follow a colon in a longer message, as in Check. VulkanNet's create also borrows the
// one for VK_ERROR_OUT_OF_DEVICE_MEMORY when its own limit stops an allocation.
std::string ResultText(VkResult r)
{
    switch (r) {
    case VK_ERROR_OUT_OF_DEVICE_MEMORY:
        return "out of graphics memory (choose a smaller tile size, or run on the processor)";
    case VK_ERROR_OUT_OF_HOST_MEMORY:
        return "out of memory (choose a smaller tile size)";
    case VK_ERROR_DEVICE_LOST:
        return "the graphics device was lost (the driver stopped it; update the graphics driver, or run on the "
               "processor)";
    case VK_ERROR_INITIALIZATION_FAILED:
        return "the graphics driver could not start the device (update the graphics driver)";
    case VK_ERROR_INCOMPATIBLE_DRIVER:
        return "the graphics driver is too old (update the graphics driver)";
    case VK_ERROR_TOO_MANY_OBJECTS:
        return "the graphics driver refused more objects";
    case VK_ERROR_FEATURE_NOT_PRESENT:
    case VK_ERROR_EXTENSION_NOT_PRESENT:
        return "the graphics driver lacks a feature the engine needs (update the graphics driver)";
    default:
        return "Vulkan error " + std::to_string(int(r));
    }
}

// Positive codes such as VK_TIMEOUT or VK_INCOMPLETE count as failures here too, so a caller that
// can accept them must test the result itself.
void Check(VkResult r, const char* what)
{
    if (r != VK_SUCCESS)
        throw VulkanError(std::string(what) + ": " + ResultText(r));
}

std::string LoaderName()
{
    const char* name = std::getenv("QORX_VULKAN_LOADER");
    // A variable that is set but empty counts as not set.
    return name && *name ? name : kSystemLoader;
}

// Devices without compute stay in the list, so that a position in it is the index Context takes.
// The device handles end with inst on return; only the descriptions leave.
std::vector<PhysicalDeviceInfo> ListPhysicalDevices()
{
    Instance inst;
    if (!inst.open(false))
        return {};
    std::vector<PhysicalDeviceInfo> list;
    for (VkPhysicalDevice pd : inst.devices()) {
        int family = -1;
        list.push_back(Describe(inst.fn, pd, &family));
    }
    return list;
}

// Cleans up in two phases. Until the handles are taken over, Instance releases them when something
// throws; after that the catch block does, because no destructor runs for an object whose
// constructor threw.
Context::Context(int index, bool fp16Storage)
{
    auto inst = std::make_unique<Instance>();
    if (!inst->open(true))
        throw VulkanError("open the Vulkan loader " + LoaderName()
                          + ": there is no Vulkan driver on this system (install or update the graphics driver)");
    const auto devices = inst->devices();
    if (index < 0 || std::size_t(index) >= devices.size())
        throw VulkanError("select Vulkan device " + std::to_string(index) + ": the driver offers "
                          + std::to_string(devices.size()) + " devices");
    physical_ = devices[std::size_t(index)];
    int family = -1;
    info_ = Describe(inst->fn, physical_, &family);
    if (family < 0)
        throw VulkanError("select " + info_.name
                          + ": the device does not run compute shaders (update the graphics driver)");
    queueFamily_ = std::uint32_t(family);
    VkPhysicalDeviceProperties props{};
    // Describe keeps only its summary of the properties, so the limits are fetched again here.
    inst->fn.vkGetPhysicalDeviceProperties(physical_, &props);
    limits_ = props.limits;
    inst->fn.vkGetPhysicalDeviceMemoryProperties(physical_, &memory_);

    // From here on the context owns the instance and the library.
    fn_ = inst->fn;
    library_ = inst->library;
    instance_ = inst->instance;
    const bool debugUtils = inst->debugUtils;
    // Cleared before the reset, or Instance's destructor would destroy the instance and unload the
    // library that fn_ points into.
    inst->library = nullptr;
    inst->instance = VK_NULL_HANDLE;
    inst.reset();

    try {
        // Without the extension messenger_ stays null, which is what reporting() tests.
        if (debugUtils && fn_.vkCreateDebugUtilsMessengerEXT) {
            VkDebugUtilsMessengerCreateInfoEXT mi{};
            mi.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT;
            mi.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
            mi.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT
                | VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
            mi.pfnUserCallback = &Context::OnReport;
            // OnReport finds this object by its address, which stays fixed because Context cannot
            // be copied.
            mi.pUserData = this;
            Check(fn_.vkCreateDebugUtilsMessengerEXT(instance_, &mi, nullptr, &messenger_), "create the report hook");
        }

        // Passed by pointer through qi, so it must live until vkCreateDevice returns; the same
        // holds for storage below.
        const float priority = 1.f;
        VkDeviceQueueCreateInfo qi{};
        qi.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
        qi.queueFamilyIndex = queueFamily_;
        qi.queueCount = 1;
        qi.pQueuePriorities = &priority;
        VkDeviceCreateInfo di{};
        di.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
        di.queueCreateInfoCount = 1;
        di.pQueueCreateInfos = &qi;
        VkPhysicalDevice16BitStorageFeatures storage{};
        storage.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_16BIT_STORAGE_FEATURES;
        // On only when the caller asks for it and the device has it. VulkanNet chooses its value
        // size and its shaders by this flag.
        fp16Storage_ = fp16Storage && info_.fp16Storage;
        if (fp16Storage_) {
            storage.storageBuffer16BitAccess = VK_TRUE;
            di.pNext = &storage;
        }
        Check(fn_.vkCreateDevice(physical_, &di, nullptr, &device_), ("start " + info_.name).c_str());
// The second pass over the list fills only what the instance could not resolve.
#define QORX_VK_FUNCTION(name)                                                                                         \
    if (!fn_.name)                                                                                                     \
        fn_.name = reinterpret_cast<PFN_##name>(fn_.vkGetDeviceProcAddr(device_, #name));
#include "qorx/vulkan/Functions.inc"
#undef QORX_VK_FUNCTION
        // Tested here so that a driver without them fails at the start and not through a null
        // pointer in the middle of a run.
        if (!fn_.vkCmdDispatch || !fn_.vkQueueSubmit || !fn_.vkCreateComputePipelines)
            throw VulkanError("start " + info_.name + ": the driver lacks compute entry points");
        fn_.vkGetDeviceQueue(device_, queueFamily_, 0, &queue_);
    } catch (...) {
        release();
        throw;
    }
}

Context::~Context() { release(); }

// Undoes the constructor in reverse, children before parents. Null handles are skipped and used
// ones are nulled, so it also works after a constructor that stopped half-way.
void Context::release()
{
    if (device_ != VK_NULL_HANDLE) {
        // A device may be destroyed only when its queue has no work left.
        fn_.vkDeviceWaitIdle(device_);
        fn_.vkDestroyDevice(device_, nullptr);
        device_ = VK_NULL_HANDLE;
    }
    if (messenger_ != VK_NULL_HANDLE) {
        fn_.vkDestroyDebugUtilsMessengerEXT(instance_, messenger_, nullptr);
        messenger_ = VK_NULL_HANDLE;
    }
    if (instance_ != VK_NULL_HANDLE) {
        fn_.vkDestroyInstance(instance_, nullptr);
        instance_ = VK_NULL_HANDLE;
    }
    if (library_) {
        // Last, because the entry points called above are code in this library.
        CloseLibrary(library_);
        library_ = nullptr;
    }
}

// Scans the types in the device's order and returns the first one with both sets of flags; the
// first with only the wanted flags is kept in case none follows. If type 0 is visible and coherent
// and type 2 is cached as well, preferring cached gives 2, or 0 when bit 2 of `allowed` is clear.
std::uint32_t Context::memoryType(std::uint32_t allowed, VkMemoryPropertyFlags wanted,
                                  VkMemoryPropertyFlags preferred) const
{
    int fallback = -1;
    for (std::uint32_t i = 0; i < memory_.memoryTypeCount; ++i) {
        if (!(allowed & (1u << i)))
            continue;
        const VkMemoryPropertyFlags f = memory_.memoryTypes[i].propertyFlags;
        if ((f & wanted) != wanted)
            continue;
        if ((f & preferred) == preferred)
            return i;
        if (fallback < 0)
            fallback = int(i);
    }
    if (fallback < 0)
        throw VulkanError("allocate memory on " + info_.name + ": the device offers no suitable memory");
    return std::uint32_t(fallback);
}

VKAPI_ATTR VkBool32 VKAPI_CALL Context::OnReport(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                 VkDebugUtilsMessageTypeFlagsEXT,
                                                 const VkDebugUtilsMessengerCallbackDataEXT* data, void* self)
{
    if (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT) {
        auto* ctx = static_cast<Context*>(self);
        // Reports arrive on the thread whose Vulkan call caused them, which need not be the one
        // that runs checkReports.
        std::lock_guard<std::mutex> lock(ctx->reportsLock_);
        ctx->reports_.push_back(data && data->pMessage ? data->pMessage : "(no text)");
    }
    // VK_FALSE lets the Vulkan call that caused the report go on; the error surfaces later, in
    // checkReports.
    return VK_FALSE;
}

void Context::checkReports()
{
    std::lock_guard<std::mutex> lock(reportsLock_);
    if (reports_.empty())
        return;
    // The text takes its copy of the first report before the list is cleared. Clearing before the
    // throw keeps the same reports from failing the next check too.
    std::string text = "the Vulkan validation layers reported " + std::to_string(reports_.size()) + " error"
        + (reports_.size() == 1 ? "" : "s") + ": " + reports_.front();
    reports_.clear();
    throw VulkanError(text);
}

} // namespace qorx::vk
