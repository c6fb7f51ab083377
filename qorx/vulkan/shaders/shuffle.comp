#version 450
// Activations are stored as ACT: fp16 where the device stores 16-bit values (built with FP16),
// fp32 elsewhere; every sum is worked out in fp32.
#ifdef FP16
#extension GL_EXT_shader_16bit_storage : require
#define ACT float16_t
#else
#define ACT float
#endif
// Pixel shuffle: channel groups of r x r become r x r blocks of pixels.

layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

layout(std430, binding = 0) readonly buffer Src { ACT src[]; };
layout(std430, binding = 1) writeonly buffer Dst { ACT dst[]; };

layout(push_constant) uniform Params {
    int outC, outH, outW;
    int r;
    int positionMajor; // 0: channel c * r * r + i * r + j; 1: (i * r + j) * outC + c
} p;

void main()
{
    const int x = int(gl_GlobalInvocationID.x), y = int(gl_GlobalInvocationID.y), c = int(gl_GlobalInvocationID.z);
    if (x >= p.outW || y >= p.outH || c >= p.outC)
        return;
    const int i = y % p.r, j = x % p.r;
    const int inH = p.outH / p.r, inW = p.outW / p.r;
    const int ic = p.positionMajor != 0 ? (i * p.r + j) * p.outC + c : (c * p.r + i) * p.r + j;
    dst[(c * p.outH + y) * p.outW + x] = src[(ic * inH + y / p.r) * inW + x / p.r];
}
