#!/usr/bin/python3
"""Checks the exporter: networks of each scale, with random weights, written to
.param/.bin, read back by the engine tests' independent reader
(tests/qorx/torchnet.py) and, when an engine is given, run through it; every
pixel must match PyTorch within 1/255.

  test_export.py [--qorx PATH]"""

import argparse
import os
import subprocess
import sys
import tempfile

os.environ.setdefault("OMP_NUM_THREADS", "1")
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(HERE)), "tests", "qorx"))

import numpy as np
import torch
import torch.nn.functional as F
from PIL import Image

import torchnet
from net import Net, export, half_rounded, unfolded, widen

torch.set_num_threads(1)


def random_net(scale, seed, down=1):
    torch.manual_seed(seed)
    net = Net(scale, channels=16, convs=5, down=down)
    with torch.no_grad():
        for c in net.convs:
            c.weight.normal_(0, 0.12)
            c.bias.normal_(0, 0.05)
    return net


def read(base):
    return torchnet.Net(base + ".param", base + ".bin")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--qorx")
    a = ap.parse_args()
    failures, passed = [], 0
    rng = np.random.default_rng(3)
    with tempfile.TemporaryDirectory() as tmp:
        # an odd size, so that tiling and borders are exercised off the even grid
        pic = (rng.random((19, 23, 3)) * 255).astype(np.uint8)
        pic[4:12, 5:15] = (240, 30, 30)
        inp = os.path.join(tmp, "in.png")
        Image.fromarray(pic).save(inp)
        x = torch.from_numpy(pic.astype(np.float32) / 255).permute(2, 0, 1)[None]
        for scale, down in ((1, 1), (4, 1), (8, 1), (1, 2)):
            name = "x%d" % scale + ("h" if down > 1 else "")
            net = random_net(scale, scale + down, down)
            export(net, os.path.join(tmp, name))
            # a network at half resolution takes even sizes: the engine repeats the last row and
            # column, and leaves out what they give
            h, w = x.shape[2], x.shape[3]
            xp = F.pad(x, (0, -w % down, 0, -h % down), mode="replicate")
            with torch.no_grad():
                want = half_rounded(net)(xp).clamp(0, 1)[:, :, :h * scale, :w * scale]
                got = read(os.path.join(tmp, name))(xp)[:, :, :h * scale, :w * scale]
            err = (want - got).abs().max().item()
            if want.shape != got.shape or err > 1e-6:
                failures.append("%s: reader gives %s, max difference %g" % (name, tuple(got.shape), err))
            else:
                passed += 1
            if want.abs().sum() == 0 or (want.std() < 0.02):
                failures.append("%s: degenerate test network (output nearly constant)" % name)
            if not a.qorx:
                continue
            # whole picture, and small tiles whose margins must hide every seam
            for tile in ("0", "8"):
                out = os.path.join(tmp, name + "-out.png")
                r = subprocess.run([a.qorx, "-i", inp, "-o", out, "-t", tile, "-g", "0", "-m", tmp, "-n", name,
                                    "-s", str(scale)], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
                if r.returncode != 0:
                    failures.append("%s: engine failed: %s" % (name, r.stdout.decode(errors="replace")[-300:]))
                    continue
                eng = np.asarray(Image.open(out).convert("RGB")).astype(np.float32) / 255
                ref = want[0].permute(1, 2, 0).numpy()
                if eng.shape != ref.shape:
                    failures.append("%s: engine output %s, expected %s" % (name, eng.shape, ref.shape))
                    continue
                diff = np.abs(eng - ref).max()
                print("%s tile %s: engine vs PyTorch max difference %.2f/255" % (name, tile, diff * 255))
                if diff > 1 / 255 + 1e-6:
                    failures.append("%s tile %s: engine differs from PyTorch by %.2f/255" % (name, tile, diff * 255))
                else:
                    passed += 1
        # a widened network computes what the narrow one did, and its new channels can learn
        narrow = random_net(4, 11)
        wide = widen(narrow, 24)
        with torch.no_grad():
            err = (wide(x) - narrow(x)).abs().max().item()
        wide(x).square().mean().backward()
        if err > 1e-5 or wide.convs[-1].weight.grad[:, 16:].abs().sum() == 0:
            failures.append("widen: output differs by %g, or the new channels get no gradient" % err)
        else:
            passed += 1
        # the re-parameterizable form of a network computes what it did, and once
        # its branches have learnt something, the exported plain layers give the
        # same as the branches
        rep = unfolded(narrow)
        with torch.no_grad():
            start = (rep(x) - narrow(x)).abs().max().item()
            for o in rep.ones:
                o.weight.normal_(0, 0.05)
            want = rep(x).clamp(0, 1)
        export(rep, os.path.join(tmp, "rep"))
        with torch.no_grad():
            err = (read(os.path.join(tmp, "rep"))(x) - want).abs().max().item()
        # the exported weights are fp16: the plain copy differs by their rounding only
        if start > 1e-5 or err > 2e-3:
            failures.append("re-parameterized: starts %g off the plain network, exports %g off" % (start, err))
        else:
            passed += 1
        # a truncated .bin must not read as a model
        data = open(os.path.join(tmp, "x4.bin"), "rb").read()
        open(os.path.join(tmp, "x4.bin"), "wb").write(data[:-4])
        try:
            read(os.path.join(tmp, "x4"))
            failures.append("a truncated .bin was read without complaint")
        except (AssertionError, ValueError, IndexError):
            passed += 1
    for f in failures:
        print("FAIL", f)
    print("%d passed, %d failed" % (passed, len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
