#!/usr/bin/python3
"""Writes the scales of the engine's int8 path into exported models, without
retraining: each convolution's weights per output channel (the largest weight
of a channel becomes 127), and the values each convolution reads, measured on
pieces of the training pictures made as the model's training pairs are made
(the same seed: the first pairs of its training).

  int8_scales.py [--models DIR] [--out DIR] [--pieces N] [--percentile P] [MODEL ...]

Only NAME.param changes: keys 30 (the input's scale) and -23331 (the weights'
scales) on each convolution line but the first, whose input is the picture, and
the last, whose output is the picture's (rounding either to bytes cost up to
0.5 dB on the drawings' held-out sets). Runs where the engine reads no int8
scales leave these keys alone."""

import argparse
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(HERE)), "tests", "qorx"))
os.environ.setdefault("OMP_NUM_THREADS", "2")

import numpy as np
import torch

import torchnet
from common import MODELS
from pairs import MAKERS, Job
from recipes import RECIPES

INPUT_KEY, WEIGHTS_KEY = "30", "-23331"


def calibration_pieces(model, count):
    """The model's first `count` training inputs, as its pair-maker makes them."""
    job = Job(model)
    pieces = []
    while len(pieces) < count:
        pieces += [lr for lr, _ in MAKERS[model](job)]
    return pieces[:count]


def picture_fed(net):
    """The blobs that hold the picture itself: the input and its copies."""
    fed = {net.input}
    for layer in net.layers:
        if layer.kind == "Split" and layer.inputs[0] in fed:
            fed.update(layer.outputs)
    return fed


def int8_convolutions(net):
    """The convolutions between the first and the last: those that neither read
    the picture nor give their results to a layer of another kind."""
    fed = picture_fed(net)
    readers = {}
    for layer in net.layers:
        for b in layer.inputs:
            readers.setdefault(b, []).append(layer.kind)
    return [l for l in net.layers if l.kind == "Convolution" and l.inputs[0] not in fed
            and all(k == "Convolution" for k in readers.get(l.outputs[0], ["output"]))]


def input_ranges(net, pieces, percentile):
    """For each convolution that runs in int8, the `percentile` of the
    magnitudes of the values it reads."""
    convs = int8_convolutions(net)
    seen = {l.name: [] for l in convs}
    wrapped = {}
    for l in convs:
        def hooked(x, l=l, conv=l.conv):
            # a sample of each piece's values keeps the count bounded
            flat = x.detach().abs().flatten()
            step = max(1, flat.numel() // 200000)
            seen[l.name].append(flat[::step].numpy().copy())
            return conv(x)
        wrapped[l.name] = l.conv
        l.conv = hooked
    with torch.inference_mode():
        for u8 in pieces:
            net(torch.from_numpy(u8.astype(np.float32) / 255).permute(2, 0, 1)[None])
    for l in convs:
        l.conv = wrapped[l.name]
    return {name: float(np.percentile(np.concatenate(v), percentile)) for name, v in seen.items()}


def weight_scales(layer):
    largest = layer.weight.abs().flatten(1).max(1).values.double().numpy()
    return [float(m) / 127 if m > 0 else 1.0 / 127 for m in largest]


def without_scales(line):
    return " ".join(t for t in line.split() if not t.startswith((INPUT_KEY + "=", WEIGHTS_KEY + "=")))


def with_scales(line, input_scale, weights):
    tokens = without_scales(line).split()
    tokens.append("%s=%.6e" % (INPUT_KEY, input_scale))
    tokens.append("%s=%d,%s" % (WEIGHTS_KEY, len(weights), ",".join("%.8e" % s for s in weights)))
    return " ".join(tokens)


def write_scales(model, models, out, pieces, percentile):
    param, binf = os.path.join(models, model + ".param"), os.path.join(models, model + ".bin")
    net = torchnet.Net(param, binf)
    ranges = input_ranges(net, calibration_pieces(model, pieces), percentile)
    layers = {l.name: l for l in net.layers}
    with open(param, encoding="utf-8") as f:
        lines = f.read().splitlines()
    written = []
    for i, line in enumerate(lines):
        parts = line.split()
        if len(parts) > 1 and parts[0] == "Convolution" and parts[1] in ranges:
            # a layer that reads only zeros keeps the smallest scale the engine takes
            scale = max(ranges[parts[1]] / 127, 1e-6)
            lines[i] = with_scales(line, scale, weight_scales(layers[parts[1]]))
            written.append("%s %.4g" % (parts[1], ranges[parts[1]]))
        elif len(parts) > 1 and parts[0] == "Convolution":
            lines[i] = without_scales(line)
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, model + ".param"), "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")
    print("%s: %d convolutions, the %.3f percentile of their inputs: %s"
          % (model, len(written), percentile, ", ".join(written)), flush=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--models", default=MODELS, help="where NAME.param and NAME.bin are read")
    ap.add_argument("--out", help="where NAME.param is written (the models folder when not given)")
    ap.add_argument("--pieces", type=int, default=96, help="training inputs to measure on")
    ap.add_argument("--percentile", type=float, default=99.99,
                    help="of each layer's input magnitudes, which becomes 127")
    ap.add_argument("models_to_scale", nargs="*", metavar="MODEL")
    a = ap.parse_args()
    torch.set_num_threads(2)
    for m in a.models_to_scale or list(RECIPES):
        write_scales(m, a.models, a.out or a.models, a.pieces, a.percentile)


if __name__ == "__main__":
    main()
