"""Measures a model on the held-out pictures, in the job that the application
gives it, against conventional resampling.

evaluate() takes any runner (a function from an input picture to the model's
raw output), so the same cases measure the engine's results too (see
bench/quality)."""

import numpy as np
import torch
from PIL import Image, ImageFilter

from common import dither, downscale_by, jpeg, psnr_y, shrink, ssim_y, to_f, to_u8
from data import held_out
from net import half_rounded
from recipes import RECIPES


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
    recipe = RECIPES[model]
    f = recipe.finish
    finish = (lambda o: o) if f == 1 else (lambda o: to_u8(downscale_by(to_f(o), f)))
    pics = [p for kind in recipe.held_out for p in held_out(kind, split)]
    if quick and recipe.quick_pictures:
        pics = pics[:recipe.quick_pictures]
    for i, hr in enumerate(pics):
        if quick and i % recipe.quick_every:
            continue
        name = recipe.case % i
        if recipe.damage == "shrink":
            hr = cut(hr, 4)
            lr = shrink(hr, 4, "bicubic")
            yield (name, hr, lr,
                   {"bicubic": pil_up(lr, 4, Image.BICUBIC), "lanczos": pil_up(lr, 4, Image.LANCZOS)}, finish)
        elif recipe.damage == "jpeg":
            for q in (recipe.quick_qualities if quick else recipe.qualities):
                j = jpeg(hr, q)
                yield ("%s q%d" % (name, q), hr, j, {"jpeg": j}, finish)
        elif recipe.damage == "dither":
            clean = cut(hr, 4)
            d = dither(clean, np.random.default_rng(1000 + i))
            yield (name, clean, d, {"dithered": d}, finish)
        else:
            raise ValueError("%s: unknown damage %r" % (model, recipe.damage))


def gaussian(u8, sigma):
    return np.asarray(Image.fromarray(u8).filter(ImageFilter.GaussianBlur(sigma)))


def evaluate(model, runner, quick=False, verbose=False, split="within", per_picture=None):
    """Mean PSNR/SSIM (Y, 4-pixel border shaved) of the model and the baselines;
    a dict given as per_picture receives each case's figures."""
    blur_baseline = RECIPES[model].blur_baseline
    rows = {}
    blur_inputs = []
    for name, ref, inp, base, finish in cases(model, quick, split):
        out = finish(runner(inp))
        assert out.shape == ref.shape, (name, out.shape, ref.shape)
        res = {"ours": (psnr_y(out, ref), ssim_y(out, ref) if not quick else 0.0)}
        for b, pic in base.items():
            res[b] = (psnr_y(pic, ref), ssim_y(pic, ref) if not quick else 0.0)
        if blur_baseline:
            blur_inputs.append((inp, ref))
        rows[name] = res
        if verbose:
            print("  %-14s " % name + "  ".join("%s %.2f" % (k, v[0]) for k, v in res.items()), flush=True)
    if blur_baseline:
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
    if per_picture is not None:
        per_picture.update(rows)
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


def report(model, net, quick=True, splits=("within", "cross"), per_picture=False):
    """Prints a network's figures on the held-out sets, measured on its weights
    rounded to fp16 as the exporter writes them; with per_picture, each
    picture's figures first, which show where a mean is lost."""
    runner = torch_runner(half_rounded(net))
    for split in splits:
        res = evaluate(model, runner, quick, verbose=per_picture, split=split)
        print("VALID %s %s: " % (model, split) + "  ".join("%s %.2f" % (k, v[0]) for k, v in res.items()), flush=True)
    return res
