#pragma once
// The compute devices the engine can run on.

#include <string>
#include <vector>

namespace qorx {

struct Device {
    int index = 0;
    std::string name;    // never contains "[" or "]"
    std::string details;
};

// The processor, then Vulkan's devices. Without the graphics devices (a run on the processor),
// the loader is not started at all: it costs a fresh process more than a small picture's network.
std::vector<Device> ListDevices(int threads, bool withGraphics = true);
// "[INDEX NAME]  DETAILS"
std::string DeviceLine(const Device& d);
// The processor's model name, brackets replaced, blanks trimmed; "CPU" when unknown.
std::string CpuName();

} // namespace qorx
