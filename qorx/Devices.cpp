/*
 * Lists the processor as device 0 and Vulkan's devices after it, so that a device's index is its
 * place in the list. Names pass through Clean before they are stored, because DeviceLine puts them
 * between square brackets and a bracket inside a name would blur where it ends.
 */
#include "qorx/Devices.h"

#include "qorx/vulkan/Vulkan.h"

#include <cstring>
#include <fstream>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace qorx {

namespace {

// Also folds runs of blanks into one: " Foo[R]  CPU " becomes "Foo(R) CPU". The cast to unsigned
// char keeps the bytes of UTF-8 letters, negative in a signed char, from counting as control
// characters.
std::string Clean(std::string s)
{
    for (char& ch : s) {
        if (ch == '[')
            ch = '(';
        else if (ch == ']')
            ch = ')';
        else if (static_cast<unsigned char>(ch) < 32)
            ch = ' ';
    }
    std::string out;
    for (char ch : s)
        if (ch != ' ' || (!out.empty() && out.back() != ' '))
            out += ch;
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

std::string BrandString()
{
#if defined(__x86_64__) || defined(__i386__)
    unsigned a, b, c, d;
    // The first leaf returns the highest extended one; the name lies in the three up to
    // 0x80000004.
    if (!__get_cpuid(0x80000000u, &a, &b, &c, &d) || a < 0x80000004u)
        return {};
    // Three leaves of 16 bytes make 48, and the last byte stays zero to end the text.
    char brand[49] = {0};
    for (unsigned leaf = 0; leaf < 3; ++leaf) {
        __get_cpuid(0x80000002u + leaf, &a, &b, &c, &d);
        std::memcpy(brand + leaf * 16 + 0, &a, 4);
        std::memcpy(brand + leaf * 16 + 4, &b, 4);
        std::memcpy(brand + leaf * 16 + 8, &c, 4);
        std::memcpy(brand + leaf * 16 + 12, &d, 4);
    }
    return brand;
#else
    return {};
#endif
}

// Gives the first entry's name, with the blank after the colon still on it. Where the file does
// not exist the result is empty, and CpuName turns to BrandString.
std::string ProcCpuinfoName()
{
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("model name", 0) == 0) {
            const auto colon = line.find(':');
            if (colon != std::string::npos)
                return line.substr(colon + 1);
        }
    }
    return {};
}

} // namespace

std::string CpuName()
{
    // The system's own name for the processor first: it is what the user sees elsewhere.
    std::string name = Clean(ProcCpuinfoName());
    if (name.empty())
        name = Clean(BrandString());
    return name.empty() ? "CPU" : name;
}

std::vector<Device> ListDevices(int threads, bool withGraphics)
{
    std::vector<Device> list{Device{0, CpuName(), "kind=processor threads=" + std::to_string(threads)}};
    if (!withGraphics)
        return list;
    // Vulkan's devices follow the processor, in the loader's order: device N is its N-1th.
    for (const auto& d : vk::ListPhysicalDevices()) {
        std::string name = Clean(d.name);
        if (name.empty())
            name = "Vulkan device";
        // The size before the push is the new index, 1 for the first Vulkan device. The shift by
        // 20 turns bytes into MiB: 8589934592 gives 8192.
        list.push_back(Device{int(list.size()), name,
                              "kind=" + d.kind + " memory=" + std::to_string(d.memory >> 20) + "MiB"
                                  + (d.fp16Storage ? " fp16=yes" : "") + (d.compute ? "" : " compute=no")});
    }
    return list;
}

std::string DeviceLine(const Device& d)
{
    std::string line = "[";
    line += std::to_string(d.index);
    line += ' ';
    line += d.name;
    line += "]  ";
    line += d.details;
    return line;
}

} // namespace qorx
