#version 450
// Activations are stored as ACT: fp16 where the device stores 16-bit values (built with FP16),
// fp32 elsewhere; every sum is worked out in fp32.
#ifdef FP16
#extension GL_EXT_shader_16bit_storage : require
#define ACT float16_t
#else
#define ACT float
#endif
// A convolution with bias and activation. A work group makes an 8 x 8 block of output pixels for
// 8 output channels: it brings the input patch those pixels read, and the weights of the 8
// channels, into shared memory a group of input channels at a time, and every thread sums its
// pixel's 8 channels in fp32 from there.

layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(std430, binding = 0) readonly buffer Src { ACT src[]; };
layout(std430, binding = 1) writeonly buffer Dst { ACT dst[]; };
layout(std430, binding = 2) readonly buffer Weights { float weights[]; }; // [out][in][kh][kw]
layout(std430, binding = 3) readonly buffer Bias { float bias[]; };

layout(push_constant) uniform Params {
    int inC, inH, inW;
    int outC, outH, outW;
    int kw, kh, sw, sh, dw, dh;
    int padL, padT;
    int chunk;          // input channels per pass through shared memory
    int patchW, patchH; // input pixels an 8 x 8 output block reads
    int hasBias;
    int act;            // 0 none, 1 ReLU, 2 leaky ReLU, 3 clip, 4 sigmoid
    float a, b;
    float padValue;
} p;

#define OUT_BLOCK 8
#define PATCH_MAX 2048
#define WEIGHTS_MAX 2048

shared float window[PATCH_MAX];
shared float kernelPart[WEIGHTS_MAX];

void main()
{
    const int lx = int(gl_LocalInvocationID.x), ly = int(gl_LocalInvocationID.y);
    const int lane = ly * 8 + lx;
    const int ox = int(gl_WorkGroupID.x) * 8 + lx;
    const int oy = int(gl_WorkGroupID.y) * 8 + ly;
    const int oc0 = int(gl_WorkGroupID.z) * OUT_BLOCK;
    const int ix0 = int(gl_WorkGroupID.x) * 8 * p.sw - p.padL;
    const int iy0 = int(gl_WorkGroupID.y) * 8 * p.sh - p.padT;
    const int taps = p.kw * p.kh;
    const int area = p.patchW * p.patchH;
    const bool inside = ox < p.outW && oy < p.outH;

    float sum[OUT_BLOCK];
    for (int o = 0; o < OUT_BLOCK; ++o)
        sum[o] = 0.0;

    for (int ic0 = 0; ic0 < p.inC; ic0 += p.chunk) {
        const int n = min(p.chunk, p.inC - ic0);
        for (int i = lane; i < n * area; i += 64) {
            const int c = i / area;
            const int r = i - c * area;
            const int py = r / p.patchW;
            const int px = r - py * p.patchW;
            const int gx = ix0 + px, gy = iy0 + py;
            float v = p.padValue;
            if (gx >= 0 && gx < p.inW && gy >= 0 && gy < p.inH)
                v = float(src[((ic0 + c) * p.inH + gy) * p.inW + gx]);
            window[i] = v;
        }
        const int perOut = n * taps;
        for (int i = lane; i < OUT_BLOCK * perOut; i += 64) {
            const int o = i / perOut;
            const int r = i - o * perOut;
            float v = 0.0;
            if (oc0 + o < p.outC)
                v = weights[((oc0 + o) * p.inC + ic0) * taps + r];
            kernelPart[i] = v;
        }
        barrier();
        if (inside) {
            for (int c = 0; c < n; ++c) {
                for (int ky = 0; ky < p.kh; ++ky) {
                    const int row = c * area + (ly * p.sh + ky * p.dh) * p.patchW + lx * p.sw;
                    for (int kx = 0; kx < p.kw; ++kx) {
                        const float v = window[row + kx * p.dw];
                        const int k = c * taps + ky * p.kw + kx;
                        for (int o = 0; o < OUT_BLOCK; ++o)
                            sum[o] += v * kernelPart[o * perOut + k];
                    }
                }
            }
        }
        barrier();
    }

    if (!inside)
        return;
    for (int o = 0; o < OUT_BLOCK; ++o) {
        const int oc = oc0 + o;
        if (oc >= p.outC)
            break;
        float v = sum[o];
        if (p.hasBias != 0)
            v += bias[oc];
        if (p.act == 1)
            v = max(v, 0.0);
        else if (p.act == 2)
            v = v > 0.0 ? v : v * p.a;
        else if (p.act == 3)
            v = min(max(v, p.a), p.b);
        else if (p.act == 4)
            v = 1.0 / (1.0 + exp(-v));
        dst[(oc * p.outH + oy) * p.outW + ox] = ACT(v);
    }
}
