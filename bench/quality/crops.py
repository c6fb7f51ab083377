#!/usr/bin/python3
"""Side-by-side crops of one held-out picture per model, for looking at:
conventional result | engine result | original, each crop shown at 2x.

  crops.py OUTDIR [--qorx PATH] [--models DIR] [--split cross|within]"""

import argparse
import os
import sys

import numpy as np
from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from quality import TOP, Engine  # noqa: E402
from measure import cases  # noqa: E402

PICK = {"gen": 0, "cartoon": 1, "type": 0, "jpg1": 0, "gif4": 0}  # which case of each model


def best_window(ref, size):
    """The window with the most detail, where differences show."""
    g = ref.astype(np.float32).mean(2)
    best, at = -1, (0, 0)
    for y in range(0, ref.shape[0] - size + 1, size // 4):
        for x in range(0, ref.shape[1] - size + 1, size // 4):
            v = np.abs(np.diff(g[y:y + size, x:x + size], axis=1)).mean()
            if v > best:
                best, at = v, (y, x)
    return at


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("outdir")
    ap.add_argument("--qorx", default=os.path.join(TOP, "build", "qorx", "qorx"))
    ap.add_argument("--models", default=os.path.join(TOP, "models"))
    ap.add_argument("--split", default="cross", choices=("cross", "within"))
    a = ap.parse_args()
    os.makedirs(a.outdir, exist_ok=True)
    eng = Engine(a.qorx, a.models, 2)
    for m, pick in PICK.items():
        for i, (name, ref, inp, base, finish) in enumerate(cases(m, split=a.split)):
            if i == pick:
                break
        ours = finish(eng.runner(m)(inp))
        other = base.get("lanczos", next(iter(base.values())))
        size = 96
        y, x = best_window(ref, size)
        tiles = [p[y:y + size, x:x + size] for p in (other, ours, ref)]
        gap = np.full((size, 4, 3), 255, np.uint8)
        strip = np.concatenate([tiles[0], gap, tiles[1], gap, tiles[2]], 1)
        strip = np.asarray(Image.fromarray(strip).resize((strip.shape[1] * 2, size * 2), Image.NEAREST))
        path = os.path.join(a.outdir, "%s-%s.png" % (m, a.split))
        Image.fromarray(strip).save(path)
        print(path)


if __name__ == "__main__":
    main()
