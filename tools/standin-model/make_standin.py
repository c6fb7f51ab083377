#!/usr/bin/python3
"""Writes stand-in model pairs (.param + .bin) for tests and benchmarks that do
not need a trained model.

  make_standin.py OUTDIR NAME --scale 4 [--fp16]
      A small network: a bilinear enlargement of the input (the global skip)
      plus a faint fixed detail branch (two 3x3 convolutions with a leaky ReLU
      between them and a pixel shuffle), so the output is the bilinear
      resampling of the input within a few levels, and the convolutions still
      decide the last digits (what tiling tests need to see).

  make_standin.py OUTDIR NAME --scale 4 --features 64 --blocks 8
      The shape of network the trained models have, with random weights: a
      3x3 convolution to FEATURES channels, BLOCKS 3x3 convolutions
      FEATURES -> FEATURES with leaky ReLU, one to 3*scale^2 channels, a pixel
      shuffle and the bilinear skip. For benchmarks.
"""

import argparse
import os
import struct

import numpy as np


def tagged(weights, fp16):
    flat = np.ascontiguousarray(weights, dtype=np.float32).ravel()
    if fp16:
        data = flat.astype("<f2").tobytes()
        data += b"\0" * (-len(data) % 4)
        return struct.pack("<I", 0x01306B47) + data
    return struct.pack("<I", 0) + flat.astype("<f4").tobytes()


def raw(values):
    return np.ascontiguousarray(values, dtype="<f4").tobytes()


def build(scale, features, blocks, detail, fp16, seed):
    rng = np.random.default_rng(seed)
    layers = []
    weights = b""
    out_c = 3 * scale * scale

    def conv(name, src, dst, cin, cout, act, gain):
        nonlocal weights
        w = rng.standard_normal((cout, cin, 3, 3)).astype(np.float32)
        w *= gain * np.sqrt(2.0 / (cin * 9))
        b = (rng.standard_normal(cout) * 0.01 * gain).astype(np.float32)
        extra = " 9=2 -23310=1,1.000000e-01" if act else ""
        layers.append(f"Convolution {name} 1 1 {src} {dst} 0={cout} 1=3 4=-233 5=1 6={cout * cin * 9}{extra}")
        weights += tagged(w, fp16) + raw(b)

    layers.append("Input in 0 1 data 0=0 1=0 2=3")
    layers.append("Split split 1 2 data d0 d1")
    layers.append(f"Interp skip 1 1 d0 up 0=2 1={float(scale)} 2={float(scale)}")
    if detail:
        conv("c1", "d1", "f1", 3, 8, True, 1.0)
        conv("c2", "f1", "f2", 8, out_c, False, 0.02)
        last = "f2"
    else:
        conv("head", "d1", "h0", 3, features, True, 1.0)
        src = "h0"
        for i in range(blocks):
            conv(f"body{i}", src, f"h{i + 1}", features, features, True, 1.0)
            src = f"h{i + 1}"
        conv("tail", src, "t", features, out_c, False, 0.1)
        last = "t"
    layers.append(f"PixelShuffle shuffle 1 1 {last} s 0={scale}")
    layers.append("BinaryOp add 2 1 up s output 0=0")

    blobs = set()
    for line in layers:
        parts = line.split()
        n_in, n_out = int(parts[2]), int(parts[3])
        blobs.update(parts[4:4 + n_in + n_out])
    text = "7767517\n%d %d\n" % (len(layers), len(blobs)) + "\n".join(layers) + "\n"
    return text, weights


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("outdir")
    ap.add_argument("name")
    ap.add_argument("--scale", type=int, default=4)
    ap.add_argument("--features", type=int, default=64)
    ap.add_argument("--blocks", type=int, default=0, help="0 makes the small detail network")
    ap.add_argument("--fp16", action="store_true", help="store convolution weights as half floats")
    ap.add_argument("--seed", type=int, default=7)
    a = ap.parse_args()
    text, weights = build(a.scale, a.features, a.blocks, a.blocks == 0, a.fp16, a.seed)
    os.makedirs(a.outdir, exist_ok=True)
    with open(os.path.join(a.outdir, a.name + ".param"), "w", encoding="utf-8") as f:
        f.write(text)
    with open(os.path.join(a.outdir, a.name + ".bin"), "wb") as f:
        f.write(weights)


if __name__ == "__main__":
    main()
