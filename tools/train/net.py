#!/usr/bin/python3
"""The compact network family of the five models, and its writer of the
engine's .param/.bin model files (tests/qorx/torchnet.py reads them back)."""

import struct

import numpy as np
import torch
import torch.nn as nn
import torch.nn.functional as F

SLOPE = 0.1
FP16_TAG = 0x01306B47


class Net(nn.Module):
    """3x3 convolutions with leaky ReLU at the input's resolution, a last
    convolution to 3*scale^2 channels and pixel shuffle, added to a bicubic
    enlargement of the input (half-pixel centres, a = -0.75, edge pixels
    repeated), so that the body only learns what bicubic misses and even a
    briefly trained model starts from bicubic quality. The x1 model adds its
    input itself.

    With down=2 the body works at half the input's resolution: the first
    convolution (4 x 4, stride 2) halves it, and the last one gives 4x as many
    channels for the pixel shuffle to bring back. At the same cost a pixel that
    buys twice the reach and four times the channels squared, which is what
    undoing JPEG blocks needs; such a network wants its input in even sizes."""

    def __init__(self, scale, channels=48, convs=12, down=1, rep=False):
        super().__init__()
        self.scale, self.channels, self.nconvs, self.down, self.rep = scale, channels, convs, down, rep
        layers = [nn.Conv2d(3, channels, 3, padding=1) if down == 1 else
                  nn.Conv2d(3, channels, 2 * down, stride=down, padding=down // 2)]
        layers += [nn.Conv2d(channels, channels, 3, padding=1) for _ in range(convs - 2)]
        layers += [nn.Conv2d(channels, 3 * (scale * down) ** 2, 3, padding=1)]
        self.convs = nn.ModuleList(layers)
        # variance-preserving start for leaky ReLU: with the default start the
        # signal fades through a dozen layers and the deeper models barely learn.
        # The last convolution starts at zero, so a new model gives exactly its
        # skip path: a random residual on top (even scaled down) is larger than
        # what the x1 and x8 models have to add, and they spent their first
        # thousands of steps shrinking their features to silence it, which left
        # them close to dead
        with torch.no_grad():
            for c in self.convs:
                nn.init.kaiming_normal_(c.weight, a=SLOPE, nonlinearity="leaky_relu")
                c.bias.zero_()
            self.convs[-1].weight.zero_()
        # re-parameterizable training: beside each 3x3 convolution a 1x1 one
        # and, where its input and output have the same channels, the
        # identity. All three are linear, so export folds them into one 3x3
        # convolution (folded()) and the engine runs the same layers as ever;
        # the branches only change how training moves through the weights.
        # The 1x1 branches start at zero.
        if rep:
            assert down == 1
            self.ones = nn.ModuleList(nn.Conv2d(c.in_channels, c.out_channels, 1, bias=False) for c in self.convs)
            for o in self.ones:
                nn.init.zeros_(o.weight)

    def _same(self, c):
        return c.in_channels == c.out_channels

    def forward(self, x):
        y = x
        for i, c in enumerate(self.convs):
            if self.rep:
                y = c(y) + self.ones[i](y) + (y if self._same(c) else 0)
            else:
                y = c(y)
            if i + 1 < len(self.convs):
                y = F.leaky_relu(y, SLOPE)
        r = self.scale
        if self.down > 1:
            y = F.pixel_shuffle(y, r * self.down)
            if r == 1:
                return y + x
            return y + F.interpolate(x, scale_factor=r, mode="bicubic", align_corners=False)
        if r == 1:
            return y + x
        return F.pixel_shuffle(y, r) + F.interpolate(x, scale_factor=r, mode="bicubic", align_corners=False)

    def config(self):
        c = {"scale": self.scale, "channels": self.channels, "convs": self.nconvs}
        if self.down > 1:
            c["down"] = self.down
        if self.rep:
            c["rep"] = True
        return c

    def folded(self):
        """The plain network that computes the same: each 3x3 kernel plus its
        1x1 branch at the centre, plus the identity there where it has one."""
        if not self.rep:
            return self
        plain = Net(**{**self.config(), "rep": False})
        with torch.no_grad():
            for c, o, p in zip(self.convs, self.ones, plain.convs):
                p.weight.copy_(c.weight)
                p.weight[:, :, 1, 1] += o.weight[:, :, 0, 0]
                if self._same(c):
                    p.weight[:, :, 1, 1] += torch.eye(c.out_channels)
                p.bias.copy_(c.bias)
        return plain


def unfolded(net):
    """The re-parameterizable network that computes exactly what a plain one
    does: the identity taken out of the 3x3 kernels, the 1x1 branches at zero."""
    rep = Net(**{**net.config(), "rep": True})
    with torch.no_grad():
        for c, r in zip(net.convs, rep.convs):
            r.weight.copy_(c.weight)
            if rep._same(r):
                r.weight[:, :, 1, 1] -= torch.eye(r.out_channels)
            r.bias.copy_(c.bias)
    return rep


def widen(net, channels):
    """A wider copy that computes exactly what net computes: the old weights sit
    in the first channels, the new channels take fresh inputs but give nothing
    onward until training teaches them to."""
    assert net.down == 1 and channels >= net.channels and not net.rep
    wide = Net(net.scale, channels, net.nconvs)
    old = net.channels
    with torch.no_grad():
        for i, (a, b) in enumerate(zip(net.convs, wide.convs)):
            if i + 1 < len(net.convs):
                b.weight[old:] *= 0.5   # a gentle start for the new channels
                b.bias[old:] = 0
                b.weight[:old] = 0
                b.weight[:old, :a.weight.shape[1]] = a.weight
                b.bias[:old] = a.bias
            else:
                b.weight.zero_()
                b.weight[:, :old] = a.weight
                b.bias.copy_(a.bias)
    return wide


def half_rounded(net):
    """A plain copy whose convolution weights carry exactly the fp16 values
    written to the .bin file (biases stay fp32, as written)."""
    net = net.folded()
    copy = Net(**net.config())
    copy.load_state_dict(net.state_dict())
    with torch.no_grad():
        for c in copy.convs:
            c.weight.copy_(c.weight.half().float())
    return copy.eval()


def _fmt(v):
    return "%.6e" % v


def export(net, path_base):
    """Writes path_base.param and path_base.bin."""
    net = net.folded()
    r, n, down = net.scale, len(net.convs), net.down
    lines, blobs = [], ["data"]
    lines.append("Input in 0 1 data")
    lines.append("Split split 1 2 data d0 d1")
    blobs += ["d0", "d1"]
    prev = "d0"
    weights = []
    for i, c in enumerate(net.convs):
        w = c.weight.detach().float().numpy()
        out = "c%d" % i
        act = "" if i + 1 == n else " 9=2 -23310=1,%s" % _fmt(SLOPE)
        k, st, pad = c.kernel_size[0], c.stride[0], c.padding[0]
        shape = " 1=%d 4=%d" % (k, pad) + (" 3=%d" % st if st > 1 else "")
        lines.append("Convolution conv%d 1 1 %s %s 0=%d%s 5=1 6=%d%s" % (i, prev, out, w.shape[0], shape, w.size, act))
        weights.append((w, c.bias.detach().float().numpy()))
        blobs.append(out)
        prev = out
    if down > 1:
        lines.append("PixelShuffle shuffle 1 1 %s ps 0=%d" % (prev, r * down))
        blobs.append("ps")
        prev = "ps"
    if r == 1:
        lines.append("Eltwise skip_add 2 1 %s d1 sum 0=1" % prev)
        blobs.append("sum")
        prev = "sum"
    else:
        if down == 1:
            lines.append("PixelShuffle shuffle 1 1 %s ps 0=%d" % (prev, r))
            blobs.append("ps")
        lines.append("Interp bicubic 1 1 d1 up 0=3 1=%s 2=%s" % (_fmt(r), _fmt(r)))
        lines.append("Eltwise skip_add 2 1 ps up sum 0=1")
        blobs += ["up", "sum"]
        prev = "sum"
    lines.append("Clip clip 1 1 %s output 0=0.0 1=1.0" % prev)
    blobs.append("output")
    with open(path_base + ".param", "w") as f:
        f.write("7767517\n%d %d\n" % (len(lines), len(blobs)))
        f.write("\n".join(lines) + "\n")
    with open(path_base + ".bin", "wb") as f:
        for w, b in weights:
            h = w.astype(np.float16).tobytes()
            f.write(struct.pack("<I", FP16_TAG))
            f.write(h)
            f.write(b"\0" * (-len(h) % 4))
            if b is not None:
                f.write(b.astype("<f4").tobytes())


def work_per_pixel(param_path):
    """Multiply-adds per input pixel of an exported network: each convolution's
    weights once for every pixel it computes, counted at the resolution it runs
    at (a strided convolution divides the pixels after it). The resampling,
    sums and clipping are left out: they are a few operations a pixel beside
    tens of thousands."""
    total, pixels = 0.0, 1.0
    with open(param_path) as f:
        for line in f.read().split("\n")[2:]:
            parts = line.split()
            if not parts or parts[0] != "Convolution":
                continue
            args = dict(p.split("=", 1) for p in parts[6:] if "=" in p)
            pixels /= int(args.get("3", 1)) ** 2
            total += int(args["6"]) * pixels
    return total
