#!/usr/bin/python3
"""Trains the five models in turns from their checkpoints.

  train.py [--slice MINUTES] [--hours H] [MODEL ...]

Each model in turn is loaded from checkpoints/NAME.pt (or started fresh),
trained for one slice, checkpointed and validated; then the next model gets its
turn, round and round until the time is up. A checkpoint is written every few
minutes through a temporary file and a rename, so an interruption at any moment
loses at most those minutes. Models whose patch pairs are not prepared yet are
skipped until they are. Uses one thread unless told otherwise (--threads)."""

import argparse
import math
import sys
import time

import numpy as np
import torch
import torch.nn.functional as F

from checkpoint import load, save
from common import keep_heap, mitchell
from data import Pairs
from measure import report
from recipes import RECIPES

SAVE_EVERY = 180  # seconds


def lr_at(it, opts):
    """The learning rate at an iteration: --lr-scale multiplies it (a lower
    rate for a last, settling turn); --anneal N makes it a cosine fall to the
    floor over the first N iterations, else it halves every 40k iterations,
    down to a twentieth."""
    if opts.anneal:
        a = opts.anneal
        return opts.lr_scale * (2.5e-5 + (5e-4 - 2.5e-5) * 0.5 * (1 + math.cos(math.pi * min(it, a) / a)))
    return opts.lr_scale * max(2.5e-5, 5e-4 * 0.5 ** (it / 40000))


_mitchell = {}


def mitchell_down(t, f):
    """The application's Mitchell shrink by f of an N x 3 x H x W batch, edge
    pixels repeated."""
    if f not in _mitchell:
        d = np.arange(-3 * f // 2, 5 * f // 2)
        w = np.array([mitchell((k + 0.5 - 0.5 * f) / f) for k in d])
        w = torch.tensor(w / w.sum(), dtype=torch.float32)
        _mitchell[f] = (w.view(1, 1, 1, -1).repeat(3, 1, 1, 1), w.view(1, 1, -1, 1).repeat(3, 1, 1, 1))
    wx, wy = _mitchell[f]
    p = 3 * f // 2
    t = F.pad(t, (p, p, p, p), mode="replicate")
    t = F.conv2d(t, wx, stride=(1, f), groups=3)
    return F.conv2d(t, wy, stride=(f, 1), groups=3)


def loss_fn(recipe, out, hr):
    """The model's loss as its record gives it (see recipes.py for the reasons).
    A target smaller than the output is the picture the application's shrink
    must give: then only the shrunk terms count."""
    if recipe.loss == "mse":
        return F.mse_loss(out, hr)
    loss = F.l1_loss(out, hr) if hr.shape[-1] == out.shape[-1] else 0
    for f, target, weight in recipe.shrunk_loss:
        if target == "as is":
            want = hr
        else:
            want = mitchell_down(hr, f) if target == "mitchell" else F.avg_pool2d(hr, f)
        term = F.l1_loss(mitchell_down(out, f), want)
        loss = loss + (term if weight == 1 else weight * term)
    return loss


def keep(model, loss, previous):
    """False when training has blown up since the last checkpoint: then the
    checkpoint is reloaded instead of overwritten."""
    if previous is not None and not loss < 2.0 * previous + 0.01:
        print("%s: loss %.4f against %.4f before, going back to the checkpoint" % (model, loss, previous), flush=True)
        return False
    return True


def train_slice(model, seconds, deadline, opts):
    net, opt, it, log = load(model)
    # seeded by the model and the step it resumes from: a run from the same
    # checkpoint draws the same batches
    data = Pairs(model, seed=(opts.seed, sum(map(ord, model)), it))
    torch.manual_seed(opts.seed * 1000003 + it)
    # channels-last runs the convolutions about 1.4x faster here than the
    # default layout; bfloat16 autocast runs 4x slower on a processor without
    # bfloat16 units (train_speed.py measures all three)
    net = net.to(memory_format=torch.channels_last)
    net.train()
    bf16 = model in opts.bf16.split(",")
    start = last_save = time.time()
    run_loss, n, skipped = 0.0, 0, 0
    win_loss, win_n, prev_win = 0.0, 0, log[-1][1] if log else None
    while True:
        now = time.time()
        if now - start > seconds or now > deadline:
            break
        for g in opt.param_groups:
            g["lr"] = lr_at(it, opts)
        lr, hr = data.batch()
        with torch.autocast("cpu", dtype=torch.bfloat16, enabled=bf16):
            out = net(lr.contiguous(memory_format=torch.channels_last))
        loss = loss_fn(RECIPES[model], out.float(), hr)
        opt.zero_grad()
        if not torch.isfinite(loss):
            skipped += 1
            continue
        loss.backward()
        torch.nn.utils.clip_grad_norm_(net.parameters(), 1.0)
        opt.step()
        it += 1
        run_loss += loss.item()
        win_loss += loss.item()
        n += 1
        win_n += 1
        if now - last_save > SAVE_EVERY:
            if not keep(model, win_loss / win_n, prev_win):
                net, opt, it, log = load(model)
                net = net.to(memory_format=torch.channels_last)
                net.train()
            else:
                log.append((it, win_loss / win_n))
                save(model, net, opt, it, log)
                prev_win = win_loss / win_n
            print("%s it %d loss %.5f (%.1f it/s)" % (model, it, win_loss / win_n, n / (time.time() - start)), flush=True)
            win_loss, win_n = 0.0, 0
            last_save = time.time()
    if win_n and keep(model, win_loss / win_n, prev_win):
        log.append((it, win_loss / win_n))
        save(model, net, opt, it, log)
    print("%s slice done: it %d, %d this slice, loss %.5f, %d steps skipped (loss not finite)"
          % (model, it, n, run_loss / max(n, 1), skipped), flush=True)
    return net


def main():
    keep_heap()
    ap = argparse.ArgumentParser()
    ap.add_argument("--slice", type=float, default=10.0, help="minutes per turn")
    ap.add_argument("--hours", type=float, default=100.0)
    ap.add_argument("--validate", action="store_true", help="validate after each turn")
    ap.add_argument("--threads", type=int, default=1)
    ap.add_argument("--lr-scale", type=float, default=1.0,
                    help="multiplies the learning rate, e.g. 0.2 for a last turn that settles the weights")
    ap.add_argument("--anneal", type=int, default=0,
                    help="cosine learning-rate fall over this many iterations (0: the slow halving)")
    ap.add_argument("--seed", type=int, default=0, help="with the model and its step, seeds the batches")
    ap.add_argument("--bf16", default="", metavar="MODEL,...",
                    help="models trained in bfloat16 autocast: faster for the wide ones where the processor "
                         "multiplies bfloat16 (train_speed.py measures it)")
    ap.add_argument("models", nargs="*", help="models in turn (name one twice to give it two turns a round)")
    a = ap.parse_args()
    torch.set_num_threads(a.threads)
    models = a.models or list(RECIPES)
    deadline = time.time() + a.hours * 3600
    while time.time() < deadline:
        ran = False
        for m in models:
            if not Pairs.ready(m) or time.time() > deadline:
                continue
            net = train_slice(m, a.slice * 60, deadline, a)
            ran = True
            if a.validate:
                report(m, net)
        if not ran:
            time.sleep(30)


if __name__ == "__main__":
    sys.exit(main())
