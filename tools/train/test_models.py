#!/usr/bin/python3
"""Runs every shipped model through the engine on a tiny picture and checks the
output size and that the result is closer to the original than conventional
resampling (or than the damaged input, for the restoration models): a coarse
check that each file holds the right, trained weights.

  test_models.py --qorx PATH --models DIR"""

import argparse
import math
import os
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image, ImageDraw, ImageFont

FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"


def drawing(w, h):
    """Flat colours, hard edges and a few letters: something every model should
    do better on than blind resampling."""
    im = Image.new("RGB", (w, h), (250, 246, 235))
    d = ImageDraw.Draw(im)
    d.ellipse([w * 0.08, h * 0.1, w * 0.55, h * 0.8], fill=(220, 60, 40), outline=(20, 20, 20), width=max(2, w // 60))
    d.rectangle([w * 0.5, h * 0.45, w * 0.92, h * 0.9], fill=(40, 110, 200), outline=(20, 20, 20), width=max(2, w // 60))
    d.line([0, h * 0.95, w, h * 0.2], fill=(30, 140, 60), width=max(2, w // 40))
    font = ImageFont.truetype(FONT, max(8, h // 3))
    d.text((w * 0.1, h * 0.02), "Ab", font=font, fill=(10, 10, 10))
    return np.asarray(im)


def psnr(a, b):
    mse = np.mean((a.astype(np.float64) - b.astype(np.float64)) ** 2)
    return 99.0 if mse == 0 else 10 * math.log10(255 ** 2 / mse)


def shrink(u8, f, how=Image.BICUBIC):
    h, w = u8.shape[:2]
    return np.asarray(Image.fromarray(u8).resize((w // f, h // f), how))


def lanczos_up(u8, f):
    h, w = u8.shape[:2]
    return np.asarray(Image.fromarray(u8).resize((w * f, h * f), Image.LANCZOS))


def ordered_dither(u8, levels=4):
    """A 4x4 Bayer dither to `levels` values per channel (64 colours)."""
    m = np.array([[0, 8, 2, 10], [12, 4, 14, 6], [3, 11, 1, 9], [15, 7, 13, 5]]) / 16.0 + 1 / 32 - 0.5
    h, w = u8.shape[:2]
    t = np.tile(m, (h // 4 + 1, w // 4 + 1))[:h, :w, None]
    step = 255 / (levels - 1)
    q = np.floor(u8 / step + 0.5 + t)
    return np.clip(q * step, 0, 255).astype(np.uint8)


def jpeg(u8, q, path):
    Image.fromarray(u8).save(path, "JPEG", quality=q)
    return np.asarray(Image.open(path).convert("RGB"))


def run(qorx, models, name, scale, inp_path, tmp):
    out = os.path.join(tmp, name + "-out.png")
    cmd = [qorx, "-i", inp_path, "-o", out, "-t", "0", "-g", "0", "-m", models, "-n", name, "-s", str(scale)]
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=300)
    text = r.stdout.decode(errors="replace")
    if r.returncode != 0 or "failed" in text:
        raise AssertionError("%s: engine run failed (%d): %s" % (name, r.returncode, text[-400:]))
    return np.asarray(Image.open(out).convert("RGB"))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--qorx", required=True)
    ap.add_argument("--models", required=True)
    a = ap.parse_args()
    failures, passed = [], 0
    with tempfile.TemporaryDirectory() as tmp:
        for name, scale in (("gen", 4), ("cartoon", 4), ("type", 8), ("jpg1", 1), ("gif4", 4)):
            inp = os.path.join(tmp, name + "-in.png")
            if name in ("gen", "cartoon", "type"):
                original = drawing(32 * scale, 24 * scale)
                small = shrink(original, scale)
                Image.fromarray(small).save(inp)
                baseline, what = lanczos_up(small, scale), "Lanczos"
            elif name == "jpg1":
                # odd sizes: the model works at half resolution, and the engine evens them out
                original = drawing(97, 81)
                inp = os.path.join(tmp, name + "-in.jpg")
                small = baseline = jpeg(original, 20, inp)
                what = "the JPEG input"
            else:
                original = shrink(drawing(96 * 4, 80 * 4), 4, Image.BOX)
                small = baseline = ordered_dither(original)
                Image.fromarray(small).save(inp)
                what = "the dithered input"
            try:
                out = run(a.qorx, a.models, name, scale, inp, tmp)
                want = (small.shape[0] * scale, small.shape[1] * scale, 3)
                if out.shape != want:
                    raise AssertionError("%s: output %s, expected %s" % (name, out.shape, want))
                if name == "gif4":
                    out = shrink(out, 4, Image.BOX)
                ours, theirs = psnr(out, original), psnr(baseline, original)
                print("%-8s %6.2f dB, %s %6.2f dB" % (name, ours, what, theirs))
                if ours <= theirs:
                    raise AssertionError("%s: not closer to the original than %s" % (name, what))
                passed += 1
            except AssertionError as e:
                failures.append(str(e))
    for f in failures:
        print("FAIL", f)
    print("%d passed, %d failed" % (passed, len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
