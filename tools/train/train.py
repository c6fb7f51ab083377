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
import ctypes
import math
import os
import sys
import time

import numpy as np
import torch
import torch.nn.functional as F

from common import CKPT, DATA, JOBS, WORK, mitchell
from net import Net, widen

BATCH = 8
SAVE_EVERY = 180  # seconds
LOSS_VERSION = 3  # raise when a loss changes, so old figures are not compared with new ones
CROP = {48: 32, 32: 24, 64: 48}  # stored low-resolution patch size: trained window
# sized for the engine's budget of about 2 s per input megapixel on two cores
# (at the default tile of 128, gen's 32 channels cost about 1.6 s per megapixel
# on two AVX2 cores; 48 channels cost 1.8x that, over the budget there. A
# checkpoint of a narrower network than ARCH asks for is widened without
# changing what it computes, see load)
ARCH = {m: {"channels": 32, "convs": 10} for m in JOBS}
# jpg1 works at half resolution (see Net): the same cost a pixel as 32 channels
# at full resolution, with twice the reach, which blocks of 8 x 8 need
ARCH["jpg1"] = {"channels": 64, "convs": 14, "down": 2}
# jpg1 learns from larger batches: its squared-error loss is ruled by the few
# windows with strong edges, and small batches make its steps noisy
BATCHES = {"jpg1": 16}


LR_SCALE = 1.0  # --lr-scale: a lower rate for a last, settling turn
ANNEAL = 0  # --anneal N: a cosine fall to the floor over the first N iterations


def lr_at(it):
    if ANNEAL:
        return LR_SCALE * (2.5e-5 + (5e-4 - 2.5e-5) * 0.5 * (1 + math.cos(math.pi * min(it, ANNEAL) / ANNEAL)))
    # halves every 40k iterations, down to a twentieth
    return LR_SCALE * max(2.5e-5, 5e-4 * 0.5 ** (it / 40000))


def ckpt_path(model):
    return os.path.join(CKPT, model + ".pt")


def opt_path(model):
    """The optimizer's state, kept beside the pairs and never committed: a
    checkpoint in git holds the weights and the step only."""
    return os.path.join(WORK, "optimizer", model + ".pt")


def load(model):
    scale = JOBS[model][0]
    path = ckpt_path(model)
    if os.path.exists(path):
        st = torch.load(path, map_location="cpu")
        net = Net(**st["config"])
        net.load_state_dict(st["net"])
        want = ARCH[model]
        if want.get("down", 1) == net.down and want["convs"] == net.nconvs and want["channels"] > net.channels:
            net = widen(net, want["channels"])
        opt = torch.optim.Adam(net.parameters(), lr=lr_at(st["iter"]))
        # the optimizer resumes only where it belongs to these very weights;
        # otherwise Adam starts afresh, which costs a few hundred steps
        if os.path.exists(opt_path(model)):
            ost = torch.load(opt_path(model), map_location="cpu")
            if ost.get("iter") == st["iter"] and ost.get("config") == net.config():
                opt.load_state_dict(ost["opt"])
        elif "opt" in st and st["config"] == net.config():
            opt.load_state_dict(st["opt"])
        log = st.get("log", []) if st.get("loss_version") == LOSS_VERSION else []
        return net, opt, st["iter"], log
    torch.manual_seed(sum(map(ord, model)))
    net = Net(scale, **ARCH[model])
    return net, torch.optim.Adam(net.parameters(), lr=lr_at(0)), 0, []


def save(model, net, opt, it, log):
    os.makedirs(CKPT, exist_ok=True)
    path = ckpt_path(model)
    tmp = path + ".tmp"
    os.makedirs(os.path.dirname(opt_path(model)), exist_ok=True)
    otmp = opt_path(model) + ".tmp"
    torch.save({"config": net.config(), "iter": it, "opt": opt.state_dict()}, otmp)
    os.replace(otmp, opt_path(model))
    torch.save({"config": net.config(), "net": net.state_dict(),
                "iter": it, "log": log[-200:],
                "loss_version": LOSS_VERSION}, tmp)
    os.replace(tmp, path)


class Pairs:
    def __init__(self, model):
        self.batch_size = BATCHES.get(model, BATCH)
        # x1 pairs are stored starting on the JPEG block grid: windows keep to it
        self.step = 8 if JOBS[model][0] == 1 else 1
        self.lr = np.load(os.path.join(DATA, model + "_lr.npy"), mmap_mode="r")
        self.hr = np.load(os.path.join(DATA, model + "_hr.npy"), mmap_mode="r")
        self.rng = np.random.default_rng()

    @staticmethod
    def ready(model):
        try:
            for s in ("_lr.npy", "_hr.npy"):
                np.load(os.path.join(DATA, model + s), mmap_mode="r")
            return True
        except (OSError, ValueError):
            return False

    def batch(self):
        # a random window of each stored pair: more variety for the same data,
        # and smaller steps than the whole stored patch
        idx = np.sort(self.rng.choice(len(self.lr), self.batch_size, replace=False))
        size = self.lr.shape[1]
        crop = CROP[size]
        r = self.hr.shape[1] // size
        y, x = self.rng.integers(0, (size - crop) // self.step + 1, 2) * self.step
        lr = self.lr[idx, y:y + crop, x:x + crop]
        hr = self.hr[idx, y * r:(y + crop) * r, x * r:(x + crop) * r]
        lr = torch.from_numpy(lr.astype(np.float32) / 255).permute(0, 3, 1, 2)
        hr = torch.from_numpy(hr.astype(np.float32) / 255).permute(0, 3, 1, 2)
        k = int(self.rng.integers(4))
        if k:
            lr, hr = torch.rot90(lr, k, (2, 3)), torch.rot90(hr, k, (2, 3))
        if self.rng.random() < 0.5:
            lr, hr = lr.flip(3), hr.flip(3)
        return lr.contiguous(), hr.contiguous()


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


def loss_fn(model, out, hr):
    if model == "jpg1":
        # Squared error, not L1: a third of a JPEG's pixels come back exact and
        # half within one level, so the median of what is left to correct is
        # zero nearly everywhere and an L1-trained network learns to add
        # nothing. The squared error's optimum, the mean, is what lifts PSNR.
        return F.mse_loss(out, hr)
    loss = F.l1_loss(out, hr)
    if model == "gif4":
        # the application shrinks this model's output by 4: weigh that view too
        loss = loss + F.l1_loss(mitchell_down(out, 4), mitchell_down(hr, 4))
    elif model == "type":
        # x4 and x2 text are this output shrunk by 2 and 4 with Mitchell, which
        # softens: learn to give a picture that is sharp after that shrink
        loss = loss + F.l1_loss(mitchell_down(out, 2), F.avg_pool2d(hr, 2)) \
            + 0.5 * F.l1_loss(mitchell_down(out, 4), F.avg_pool2d(hr, 4))
    return loss


def keep(model, loss, previous):
    """False when training has blown up since the last checkpoint: then the
    checkpoint is reloaded instead of overwritten."""
    if previous is not None and not loss < 2.0 * previous + 0.01:
        print("%s: loss %.4f against %.4f before, going back to the checkpoint" % (model, loss, previous), flush=True)
        return False
    return True


def train_slice(model, seconds, deadline):
    net, opt, it, log = load(model)
    data = Pairs(model)
    # channels-last runs the convolutions about 1.4x faster here than the
    # default layout; bfloat16 autocast runs 4x slower on a processor without
    # bfloat16 units (train_speed.py measures all three)
    net = net.to(memory_format=torch.channels_last)
    net.train()
    start = last_save = time.time()
    run_loss, n = 0.0, 0
    win_loss, win_n, prev_win = 0.0, 0, log[-1][1] if log else None
    while True:
        now = time.time()
        if now - start > seconds or now > deadline:
            break
        for g in opt.param_groups:
            g["lr"] = lr_at(it)
        lr, hr = data.batch()
        out = net(lr.contiguous(memory_format=torch.channels_last))
        loss = loss_fn(model, out, hr)
        opt.zero_grad()
        if not torch.isfinite(loss):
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
    print("%s slice done: it %d, %d this slice, loss %.5f" % (model, it, n, run_loss / max(n, 1)), flush=True)
    return net


def keep_heap():
    """Asks glibc to keep freed memory instead of handing it back after every
    step: a training step frees and reallocates the same large buffers, and
    returning them costs a page fault per page on the next step (seen as a third
    of the run's time spent in the kernel, and three times fewer iterations)."""
    try:
        libc = ctypes.CDLL("libc.so.6")
    except OSError:
        return
    m_trim_threshold, m_top_pad = -1, -2
    libc.mallopt(m_trim_threshold, 1 << 30)
    libc.mallopt(m_top_pad, 256 << 20)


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
    ap.add_argument("models", nargs="*", help="models in turn (name one twice to give it two turns a round)")
    a = ap.parse_args()
    torch.set_num_threads(a.threads)
    global LR_SCALE
    LR_SCALE = a.lr_scale
    global ANNEAL
    ANNEAL = a.anneal
    models = a.models or list(JOBS)
    deadline = time.time() + a.hours * 3600
    while time.time() < deadline:
        ran = False
        for m in models:
            if not Pairs.ready(m) or time.time() > deadline:
                continue
            net = train_slice(m, a.slice * 60, deadline)
            ran = True
            if a.validate:
                import validate
                validate.report(m, net)
        if not ran:
            time.sleep(30)


if __name__ == "__main__":
    sys.exit(main())
