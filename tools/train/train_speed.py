#!/usr/bin/python3
"""Training speed of one model's step in float32, with channels_last, and in
bfloat16 autocast, measured side by side on random batches of the model's own
shape (the modes take turns, so a busy machine slows them alike).

  train_speed.py [--threads N] [--steps N] MODEL"""

import argparse
import time

import torch
import torch.nn.functional as F

from net import Net
from recipes import RECIPES


def step(net, opt, lr, hr, mode):
    with torch.autocast("cpu", dtype=torch.bfloat16, enabled=(mode == "bf16")):
        out = net(lr)
    loss = F.l1_loss(out.float(), hr)
    opt.zero_grad()
    loss.backward()
    opt.step()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--threads", type=int, default=2)
    ap.add_argument("--steps", type=int, default=20)
    ap.add_argument("model")
    a = ap.parse_args()
    torch.set_num_threads(a.threads)
    recipe = RECIPES[a.model]
    scale, crop, n = recipe.scale, recipe.window, recipe.batch
    lr = torch.rand(n, 3, crop, crop)
    hr = torch.rand(n, 3, crop * scale, crop * scale)
    modes = ("fp32", "channels_last", "bf16")
    nets = {}
    for m in modes:
        net = Net(scale, **recipe.arch)
        if m == "channels_last":
            net = net.to(memory_format=torch.channels_last)
        nets[m] = (net, torch.optim.Adam(net.parameters(), 1e-4))
    times = {m: 0.0 for m in modes}
    for i in range(a.steps + 2):
        for m in modes:
            x = lr.contiguous(memory_format=torch.channels_last) if m == "channels_last" else lr
            t = time.perf_counter()
            step(*nets[m], x, hr, m)
            if i >= 2:  # the first steps warm up
                times[m] += time.perf_counter() - t
    base = times["fp32"]
    for m in modes:
        print("%-14s %.1f it/s  (%.2fx fp32)" % (m, a.steps / times[m], base / times[m]))


if __name__ == "__main__":
    main()
