#version 450
// Activations are stored as ACT: fp16 where the device stores 16-bit values (built with FP16),
// fp32 elsewhere; every sum is worked out in fp32.
#ifdef FP16
#extension GL_EXT_shader_16bit_storage : require
#define ACT float16_t
#else
#define ACT float
#endif
// An activation on every value: ReLU (leaky with a slope), clipping to a range, or the sigmoid.

layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

layout(std430, binding = 0) readonly buffer Src { ACT src[]; };
layout(std430, binding = 1) writeonly buffer Dst { ACT dst[]; };

layout(push_constant) uniform Params {
    int c, h, w;
    int op; // 1 ReLU with slope a, 3 clip to a..b, 4 sigmoid
    float a, b;
} p;

void main()
{
    const int x = int(gl_GlobalInvocationID.x), y = int(gl_GlobalInvocationID.y), c = int(gl_GlobalInvocationID.z);
    if (x >= p.w || y >= p.h || c >= p.c)
        return;
    const int i = (c * p.h + y) * p.w + x;
    float v = float(src[i]);
    if (p.op == 1)
        v = v > 0.0 ? v : v * p.a;
    else if (p.op == 3)
        v = min(max(v, p.a), p.b);
    else
        v = 1.0 / (1.0 + exp(-v));
    dst[i] = ACT(v);
}
