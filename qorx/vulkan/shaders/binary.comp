#version 450
// Activations are stored as ACT: fp16 where the device stores 16-bit values (built with FP16),
// fp32 elsewhere; every sum is worked out in fp32.
#ifdef FP16
#extension GL_EXT_shader_16bit_storage : require
#define ACT float16_t
#else
#define ACT float
#endif
// Two blobs of one shape, a blob and one value per channel, or a blob and a number, combined element by element:
// op(ka * a, kb * b).

layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

layout(std430, binding = 0) readonly buffer A { ACT a[]; };
layout(std430, binding = 1) readonly buffer B { ACT b[]; };
layout(std430, binding = 2) writeonly buffer Dst { ACT dst[]; };

layout(push_constant) uniform Params {
    int c, h, w;
    int op; // 0 add, 1 subtract, 2 multiply, 3 divide, 4 max, 5 min
    int withScalar;
    int perChannel; // b holds one value per channel
    float ka, kb, scalar;
} p;

void main()
{
    const int x = int(gl_GlobalInvocationID.x), y = int(gl_GlobalInvocationID.y), c = int(gl_GlobalInvocationID.z);
    if (x >= p.w || y >= p.h || c >= p.c)
        return;
    const int i = (c * p.h + y) * p.w + x;
    const float u = p.ka * float(a[i]);
    const float v = p.withScalar != 0 ? p.scalar : p.kb * float(b[p.perChannel != 0 ? c : i]);
    float r;
    if (p.op == 0)
        r = u + v;
    else if (p.op == 1)
        r = u - v;
    else if (p.op == 2)
        r = u * v;
    else if (p.op == 3)
        r = u / v;
    else if (p.op == 4)
        r = max(u, v);
    else
        r = min(u, v);
    dst[i] = ACT(r);
}
