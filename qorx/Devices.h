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

std::vector<Device> ListDevices(int threads);
// "[INDEX NAME]  DETAILS"
std::string DeviceLine(const Device& d);
// The processor's model name, brackets replaced, blanks trimmed; "CPU" when unknown.
std::string CpuName();

} // namespace qorx
