#!/usr/bin/python3
"""Measures the models on the held-out pictures, each in the job that the
application gives it, against conventional resampling.

  validate.py [--full] [MODEL ...]    measures the checkpoints in PyTorch

evaluate() takes any runner (a function from an input picture to the model's
raw output), so the same cases measure the engine's results too."""

import argparse
import glob
import os

import numpy as np
import torch
from PIL import Image, ImageFilter

from common import CROSS, EVAL, JOBS, dither, downscale_by, jpeg, psnr_y, shrink, ssim_y, to_f, to_u8


SPLITS = {"within": EVAL, "cross": CROSS}


def held_out(kind, split="within"):
    """Held-out pictures of a kind: "within" those of the training's own
    sources, "cross" those of sources that training never sees."""
    return [np.asarray(Image.open(f).convert("RGB"))
            for f in sorted(glob.glob(os.path.join(SPLITS[split], kind, "*.png")))]


def pil_up(u8, factor, how):
    h, w = u8.shape[:2]
    return np.asarray(Image.fromarray(u8).resize((w * factor, h * factor), how))


def cut(u8, m):
    h, w = u8.shape[:2]
    return u8[:h - h % m, :w - w % m]


def cases(model, quick=False, split="within"):
    """Yields (name, reference, engine input, {baseline name: baseline picture},
    finish) where finish turns the model's raw output into the picture to
    compare, as the application does."""
    if model in ("gen", "cartoon"):
        for i, hr in enumerate(held_out("photo" if model == "gen" else "drawing", split)):
            if quick and i % 2:
                continue
            hr = cut(hr, 4)
            lr = shrink(hr, 4, "bicubic")
            yield ("%s%d" % (model, i), hr, lr,
                   {"bicubic": pil_up(lr, 4, Image.BICUBIC), "lanczos": pil_up(lr, 4, Image.LANCZOS)}, lambda o: o)
    elif model == "type":
        for i, hr in enumerate(held_out("text", split)):
            hr = cut(hr, 4)
            lr = shrink(hr, 4, "bicubic")
            yield ("text%d x4" % i, hr, lr,
                   {"bicubic": pil_up(lr, 4, Image.BICUBIC), "lanczos": pil_up(lr, 4, Image.LANCZOS)},
                   lambda o: to_u8(downscale_by(to_f(o), 2)))
    elif model == "jpg1":
        pics = held_out("photo", split)
        for i, hr in enumerate(pics[:4] if quick else pics):
            for q in ((20, 40) if quick else (10, 20, 30, 40)):
                j = jpeg(hr, q)
                yield ("photo%d q%d" % (i, q), hr, j, {"jpeg": j}, lambda o: o)
    elif model == "gif4":
        pics = held_out("photo", split) + held_out("drawing", split)
        for i, clean in enumerate(pics):
            if quick and i % 3:
                continue
            clean = cut(clean, 4)
            d = dither(clean, np.random.default_rng(1000 + i))
            yield ("pic%d" % i, clean, d, {"dithered": d}, lambda o: to_u8(downscale_by(to_f(o), 4)))


def gaussian(u8, sigma):
    return np.asarray(Image.fromarray(u8).filter(ImageFilter.GaussianBlur(sigma)))


def evaluate(model, runner, quick=False, verbose=False, split="within"):
    """Mean PSNR/SSIM (Y, 4-pixel border shaved) of the model and the baselines."""
    rows = {}
    blur_inputs = []
    for name, ref, inp, base, finish in cases(model, quick, split):
        out = finish(runner(inp))
        assert out.shape == ref.shape, (name, out.shape, ref.shape)
        res = {"ours": (psnr_y(out, ref), ssim_y(out, ref) if not quick else 0.0)}
        for b, pic in base.items():
            res[b] = (psnr_y(pic, ref), ssim_y(pic, ref) if not quick else 0.0)
        if model == "gif4":
            blur_inputs.append((inp, ref))
        rows[name] = res
        if verbose:
            print("  %-14s " % name + "  ".join("%s %.2f" % (k, v[0]) for k, v in res.items()), flush=True)
    if model == "gif4":
        # the best single Gaussian blur over the whole set, as a stronger baseline
        best = None
        for sigma in (0.5, 0.7, 0.9, 1.1, 1.4, 1.8):
            vals = [(psnr_y(gaussian(i, sigma), r), r, i) for i, r in blur_inputs]
            m = np.mean([v[0] for v in vals])
            if best is None or m > best[0]:
                best = (m, sigma)
        for (name, res), (i, r) in zip(rows.items(), blur_inputs):
            g = gaussian(i, best[1])
            res["blur %.1f" % best[1]] = (psnr_y(g, r), ssim_y(g, r) if not quick else 0.0)
    keys = list(next(iter(rows.values())).keys())
    return {k: (float(np.mean([r[k][0] for r in rows.values()])),
                float(np.mean([r[k][1] for r in rows.values()]))) for k in keys}


def torch_runner(net):
    net = net.eval()

    def run(u8):
        x = torch.from_numpy(u8.astype(np.float32) / 255).permute(2, 0, 1)[None]
        with torch.no_grad():
            y = net(x).clamp(0, 1)[0].permute(1, 2, 0).numpy()
        return to_u8(y)
    return run


def report(model, net, quick=True, splits=("within", "cross")):
    from net import half_rounded
    runner = torch_runner(half_rounded(net))
    for split in splits:
        res = evaluate(model, runner, quick, split=split)
        print("VALID %s %s: " % (model, split) + "  ".join("%s %.2f" % (k, v[0]) for k, v in res.items()), flush=True)
    return res


if __name__ == "__main__":
    from train import load
    torch.set_num_threads(1)
    ap = argparse.ArgumentParser()
    ap.add_argument("--full", action="store_true")
    ap.add_argument("models", nargs="*")
    a = ap.parse_args()
    for m in a.models or list(JOBS):
        net, _, it, _ = load(m)
        print("%s at %d iterations" % (m, it))
        report(m, net, quick=not a.full)
