#!/usr/bin/python3
"""An independent reading of a model's .param/.bin pair into PyTorch, written
from the model file format alone. The engine's layer tests compare against it,
and the engine benchmark times PyTorch on the very same network and weights.

  torchnet.py MODEL.param MODEL.bin IN.raw OUT.raw [MODEL.param ...]
      Runs each group of four in turn (PyTorch starts slowly, so one call
      serves many networks). IN.raw / OUT.raw: three int32 (c, h, w) then
      c*h*w float32, planar.
"""

import struct
import sys

import numpy as np
import torch
import torch.nn.functional as F


def parse_value(text):
    if any(ch in text for ch in ".eE"):
        return float(text)
    return int(text)


def parse_params(tokens):
    params = {}
    for tok in tokens:
        key, value = tok.split("=", 1)
        key = int(key)
        if key <= -23300:
            items = value.split(",")
            params[-23300 - key] = [parse_value(v) for v in items[1:]]
        else:
            params[key] = parse_value(value)
    return params


class Weights:
    def __init__(self, data):
        self.data = data
        self.pos = 0

    def raw(self, count):
        out = np.frombuffer(self.data, "<f4", count, self.pos).astype(np.float32)
        self.pos += 4 * count
        return out

    def tagged(self, count):
        tag = struct.unpack_from("<I", self.data, self.pos)[0]
        self.pos += 4
        if tag == 0:
            return self.raw(count)
        assert tag == 0x01306B47, "unsupported tag"
        out = np.frombuffer(self.data, "<f2", count, self.pos).astype(np.float32)
        self.pos += (2 * count + 3) // 4 * 4
        return out


def activation(x, kind, params):
    if kind == 1:
        return F.relu(x)
    if kind == 2:
        return F.leaky_relu(x, params[0] if params else 0.0)
    if kind == 3:
        return torch.clamp(x, params[0], params[1])
    if kind == 4:
        return torch.sigmoid(x)
    return x


def same_pads(size, extent, stride, form):
    total = max(0, extent + (size - 1) // stride * stride - size)
    small, big = total // 2, total - total // 2
    return (small, big) if form == -233 else (big, small)


class Layer:
    def __init__(self, kind, name, inputs, outputs, p, w):
        self.kind, self.name, self.inputs, self.outputs, self.p = kind, name, inputs, outputs, p
        if kind in ("Convolution", "Deconvolution"):
            self.oc = p[0]
            self.kw = p[1]
            self.kh = p.get(11, self.kw)
            size = p[6]
            ic = size // (self.oc * self.kw * self.kh)
            self.weight = torch.from_numpy(w.tagged(size).reshape(self.oc, ic, self.kh, self.kw).copy())
            self.bias = torch.from_numpy(w.raw(self.oc).copy()) if p.get(5, 0) else None
        elif kind == "PReLU":
            self.slope = torch.from_numpy(w.raw(p[0]).copy())

    def conv(self, x):
        p = self.p
        dw = p.get(2, 1); dh = p.get(12, dw)
        sw = p.get(3, 1); sh = p.get(13, sw)
        pl = p.get(4, 0); pt = p.get(14, pl); pr = p.get(15, pl); pb = p.get(16, pt)
        ew = (self.kw - 1) * dw + 1
        eh = (self.kh - 1) * dh + 1
        if pl < 0:
            pl, pr = same_pads(x.shape[3], ew, sw, pl)
        if pt < 0:
            pt, pb = same_pads(x.shape[2], eh, sh, pt)
        value = float(p.get(18, 0.0))
        if pl == pr and pt == pb and value == 0.0:
            # As a PyTorch user writes it: padding inside the convolution, which keeps the
            # channels-last layout and its fast kernels.
            y = F.conv2d(x, self.weight, self.bias, (sh, sw), (pt, pl), (dh, dw))
        else:
            x = F.pad(x, (pl, pr, pt, pb), value=value)
            y = F.conv2d(x, self.weight, self.bias, (sh, sw), 0, (dh, dw))
        return activation(y, p.get(9, 0), p.get(10, []))

    def deconv(self, x):
        p = self.p
        dw = p.get(2, 1); dh = p.get(12, dw)
        sw = p.get(3, 1); sh = p.get(13, sw)
        pl = p.get(4, 0); pt = p.get(14, pl); pr = p.get(15, pl); pb = p.get(16, pt)
        opr = p.get(18, 0); opb = p.get(19, opr)
        ow = p.get(20, 0); oh = p.get(21, ow)
        # PyTorch wants [in][out][kh][kw]; the scatter itself is the same.
        y = F.conv_transpose2d(x, self.weight.transpose(0, 1).contiguous(), None, (sh, sw), 0, 0, 1, (dh, dw))
        y = F.pad(y, (0, opr, 0, opb))
        if self.bias is not None:
            y = y + self.bias.view(1, -1, 1, 1)
        y = activation(y, p.get(9, 0), p.get(10, []))
        H, W = y.shape[2], y.shape[3]
        if pl > 0 or pr > 0 or pt > 0 or pb > 0:
            l, t = max(pl, 0), max(pt, 0)
            return y[:, :, t:H - max(pb, 0), l:W - max(pr, 0)]
        if ow > 0 and oh > 0:
            wc, hc = W - ow, H - oh
            if pl == -234 or pt == -234:
                l, t = wc - wc // 2, hc - hc // 2
            else:
                l, t = wc // 2, hc // 2
            return y[:, :, t:t + oh, l:l + ow]
        return y

    def forward(self, xs):
        k, p = self.kind, self.p
        x = xs[0] if xs else None
        if k == "Convolution":
            return [self.conv(x)]
        if k == "Deconvolution":
            return [self.deconv(x)]
        if k == "ReLU":
            s = float(p.get(0, 0.0))
            return [F.relu(x) if s == 0 else F.leaky_relu(x, s)]
        if k == "PReLU":
            s = self.slope if self.slope.numel() > 1 else self.slope.expand(x.shape[1])
            return [torch.where(x > 0, x, x * s.view(1, -1, 1, 1))]
        if k == "Clip":
            return [torch.clamp(x, float(p.get(0, -3.4e38)), float(p.get(1, 3.4e38)))]
        if k == "Sigmoid":
            return [torch.sigmoid(x)]
        if k == "BinaryOp":
            op = p.get(0, 0)
            b = torch.tensor(float(p.get(2, 0.0))) if p.get(1, 0) else xs[1]
            fns = [torch.add, torch.sub, torch.mul, torch.div, torch.maximum, torch.minimum]
            return [fns[op](x, b)]
        if k == "Eltwise":
            op = p.get(0, 0)
            coeffs = p.get(1, [])
            if op == 1:
                if coeffs:
                    return [sum(c * t for c, t in zip(coeffs, xs))]
                return [sum(xs)]
            out = xs[0]
            for t in xs[1:]:
                out = out * t if op == 0 else torch.maximum(out, t)
            return [out]
        if k == "Concat":
            axis = p.get(0, 0)
            if axis < 0:
                axis += 3
            return [torch.cat(xs, 1 + axis)]
        if k == "Split":
            return [x] * len(self.outputs)
        if k == "PixelShuffle":
            r = p.get(0, 1)
            if p.get(1, 0) == 0:
                return [F.pixel_shuffle(x, r)]
            n, c, h, w = x.shape
            oc = c // (r * r)
            y = x.view(n, r, r, oc, h, w).permute(0, 3, 4, 1, 5, 2)
            return [y.reshape(n, oc, h * r, w * r)]
        if k == "Interp":
            t = p.get(0, 0)
            if len(xs) == 2:
                size = (xs[1].shape[2], xs[1].shape[3])
            elif p.get(3, 0) and p.get(4, 0):
                size = (p[3], p[4])
            else:
                size = (int(x.shape[2] * p.get(1, 1.0)), int(x.shape[3] * p.get(2, 1.0)))
            if t == 1:
                return [F.interpolate(x, size=size, mode="nearest")]
            mode = "bilinear" if t == 2 else "bicubic"
            return [F.interpolate(x, size=size, mode=mode, align_corners=False)]
        if k == "Crop":
            wo, ho, co = p.get(0, 0), p.get(1, 0), p.get(2, 0)
            ow, oh, oc = p.get(3, 0), p.get(4, 0), p.get(5, 0)
            c, h, w = x.shape[1:]
            ow = min(ow, w - wo) if ow > 0 else w - wo
            oh = min(oh, h - ho) if oh > 0 else h - ho
            oc = min(oc, c - co) if oc > 0 else c - co
            return [x[:, co:co + oc, ho:ho + oh, wo:wo + ow]]
        raise ValueError("unknown layer type " + k)


class Net(torch.nn.Module):
    def __init__(self, param_path, bin_path):
        super().__init__()
        with open(param_path, encoding="utf-8") as f:
            lines = [l.split() for l in f.read().splitlines() if l.strip()]
        assert lines[0] == ["7767517"]
        with open(bin_path, "rb") as f:
            w = Weights(f.read())
        self.layers = []
        consumed = set()
        produced = []
        for parts in lines[2:]:
            kind, name, ni, no = parts[0], parts[1], int(parts[2]), int(parts[3])
            ins = parts[4:4 + ni]
            outs = parts[4 + ni:4 + ni + no]
            layer = Layer(kind, name, ins, outs, parse_params(parts[4 + ni + no:]), w)
            self.layers.append(layer)
            consumed.update(ins)
            produced.extend(outs)
        assert w.pos == len(w.data), "weights file length does not match"
        self.input = next(l.outputs[0] for l in self.layers if l.kind == "Input")
        self.output = "output" if "output" in produced else [b for b in produced if b not in consumed][0]

    def forward(self, x):
        blobs = {self.input: x}
        for layer in self.layers:
            if layer.kind == "Input":
                continue
            outs = layer.forward([blobs[b] for b in layer.inputs])
            for name, t in zip(layer.outputs, outs):
                blobs[name] = t
        return blobs[self.output]


def read_raw(path):
    with open(path, "rb") as f:
        c, h, w = struct.unpack("<3i", f.read(12))
        return np.frombuffer(f.read(), "<f4").reshape(c, h, w)


def write_raw(path, a):
    with open(path, "wb") as f:
        f.write(struct.pack("<3i", *a.shape))
        f.write(np.ascontiguousarray(a, dtype="<f4").tobytes())


def run_one(param, binf, inp, outp):
    net = Net(param, binf)
    x = torch.from_numpy(read_raw(inp).copy())[None].double()
    for layer in net.layers:
        for attr in ("weight", "bias", "slope"):
            v = getattr(layer, attr, None)
            if v is not None:
                setattr(layer, attr, v.double())
    with torch.inference_mode():
        y = net(x)[0].float().numpy()
    write_raw(outp, y)


def main():
    torch.set_num_threads(1)
    args = sys.argv[1:]
    for i in range(0, len(args) - 3, 4):
        run_one(*args[i:i + 4])


if __name__ == "__main__":
    main()
