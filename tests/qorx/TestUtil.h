#pragma once
// Small helpers for building networks and tensors in the engine's tests.

#include "qorx/Net.h"

#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace qorx::test {

// A shell command's exit code (1000 + the signal when one ended it) and its joined output.
struct Outcome {
    int code = -1;
    std::string output;
};

inline Outcome Shell(const std::string& line)
{
    Outcome o;
    FILE* p = popen((line + " 2>&1").c_str(), "r");
    if (!p)
        return o;
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        o.output.append(buf, n);
    const int status = pclose(p);
    o.code = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    return o;
}

// The bytes of a .bin file, array by array.
struct Bin {
    std::vector<std::uint8_t> bytes;

    void word(std::uint32_t v)
    {
        const auto* p = reinterpret_cast<const std::uint8_t*>(&v);
        bytes.insert(bytes.end(), p, p + 4);
    }
    Bin& raw(const std::vector<float>& v)
    {
        const auto* p = reinterpret_cast<const std::uint8_t*>(v.data());
        bytes.insert(bytes.end(), p, p + v.size() * 4);
        return *this;
    }
    Bin& tagged(const std::vector<float>& v)
    {
        word(0);
        return raw(v);
    }
    // Half floats, for values that a half holds exactly or nearly.
    Bin& half(const std::vector<float>& v)
    {
        word(0x01306B47u);
        for (float f : v) {
            std::uint32_t x;
            std::memcpy(&x, &f, 4);
            const std::uint32_t sign = (x >> 16) & 0x8000u;
            const int exponent = int((x >> 23) & 0xff) - 127 + 15;
            std::uint32_t mantissa = (x >> 13) & 0x3ffu;
            if (((x >> 12) & 1u) != 0)
                ++mantissa; // round half up; enough for test values
            std::uint16_t h;
            if ((x & 0x7fffffffu) == 0 || exponent <= 0)
                h = std::uint16_t(sign);
            else
                h = std::uint16_t(sign | (std::uint32_t(exponent) << 10)) + std::uint16_t(mantissa);
            bytes.push_back(std::uint8_t(h & 0xff));
            bytes.push_back(std::uint8_t(h >> 8));
        }
        while (bytes.size() % 4)
            bytes.push_back(0);
        return *this;
    }
};

inline std::vector<float> Random(std::size_t n, std::uint32_t seed, float scale = 1.f)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-scale, scale);
    std::vector<float> v(n);
    for (auto& x : v)
        x = d(rng);
    return v;
}

// A plain tensor filled from `values` (planar c, h, w order).
inline Tensor Planar(BufferPool& pool, int c, int h, int w, const std::vector<float>& values)
{
    Tensor t = pool.make(c, h, w, 1);
    std::memcpy(t.data(), values.data(), std::min(values.size(), t.size()) * 4);
    return t;
}

inline std::vector<float> Values(const Tensor& t)
{
    std::vector<float> v;
    for (int c = 0; c < t.c; ++c)
        for (int y = 0; y < t.h; ++y)
            for (int x = 0; x < t.w; ++x)
                v.push_back(t.at(c, y, x));
    return v;
}

// Builds a test network (not a picture model) and runs it once.
struct Runner {
    BufferPool pool;
    RunContext ctx;
    std::unique_ptr<Net> net;

    Runner(const std::string& param, const Bin& bin = {})
    {
        ctx.pool = &pool;
        net = Net::FromText(param, bin.bytes, "test", false);
    }
    Tensor run(int c, int h, int w, const std::vector<float>& values)
    {
        return net->run(Planar(pool, c, h, w, values), ctx);
    }
};

} // namespace qorx::test
