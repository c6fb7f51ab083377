#version 450
// Activations are stored as ACT: fp16 where the device stores 16-bit values (built with FP16),
// fp32 elsewhere; every sum is worked out in fp32.
#ifdef FP16
#extension GL_EXT_shader_16bit_storage : require
#define ACT float16_t
#else
#define ACT float
#endif
// A box of one blob copied into another at an offset: crops, and the parts of a concatenation.

layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

layout(std430, binding = 0) readonly buffer Src { ACT src[]; };
layout(std430, binding = 1) writeonly buffer Dst { ACT dst[]; };

layout(push_constant) uniform Params {
    int srcH, srcW;
    int dstH, dstW;
    int c, h, w;       // the box
    int sc, sy, sx;    // where it starts in the source
    int dc, dy, dx;    // and in the destination
} p;

void main()
{
    const int x = int(gl_GlobalInvocationID.x), y = int(gl_GlobalInvocationID.y), c = int(gl_GlobalInvocationID.z);
    if (x >= p.w || y >= p.h || c >= p.c)
        return;
    dst[((p.dc + c) * p.dstH + p.dy + y) * p.dstW + p.dx + x] = src[((p.sc + c) * p.srcH + p.sy + y) * p.srcW + p.sx + x];
}
