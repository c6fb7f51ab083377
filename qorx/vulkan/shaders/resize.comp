#version 450
// Activations are stored as ACT: fp16 where the device stores 16-bit values (built with FP16),
// fp32 elsewhere; every sum is worked out in fp32.
#ifdef FP16
#extension GL_EXT_shader_16bit_storage : require
#define ACT float16_t
#else
#define ACT float
#endif
// Resizing with up to four taps per axis, worked out on the host: across first, then down.

layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

struct Taps {
    ivec4 index;
    vec4 weight;
};

layout(std430, binding = 0) readonly buffer Src { ACT src[]; };
layout(std430, binding = 1) writeonly buffer Dst { ACT dst[]; };
layout(std430, binding = 2) readonly buffer Table { Taps taps[]; }; // outW across, then outH down

layout(push_constant) uniform Params {
    int c, inH, inW, outH, outW;
} p;

void main()
{
    const int x = int(gl_GlobalInvocationID.x), y = int(gl_GlobalInvocationID.y), c = int(gl_GlobalInvocationID.z);
    if (x >= p.outW || y >= p.outH || c >= p.c)
        return;
    const Taps tx = taps[x];
    const Taps ty = taps[p.outW + y];
    float v = 0.0;
    for (int i = 0; i < 4; ++i) {
        const int row = (c * p.inH + ty.index[i]) * p.inW;
        float h = 0.0;
        for (int j = 0; j < 4; ++j)
            h += tx.weight[j] * float(src[row + tx.index[j]]);
        v += ty.weight[i] * h;
    }
    dst[(c * p.outH + y) * p.outW + x] = ACT(v);
}
