#!/usr/bin/python3
"""Fits the method suggestion: which of drawing, photograph and text a picture
is, from the cues the program measures (picture_cues prints them).

The training pictures are the packages' own sorting: the photograph pool and
the drawing pool that prepare.py gathered, and text pages rendered in the
training fonts. Each is seen as a user would open it: as it is, shrunk by 2
and by 4 (pictures are enlarged because they are small) and saved as a JPEG.
The held-out pictures of bench/quality (within and cross-source) are measured
the same way and never used for the fit; the accuracy on each kind is printed.

    tools/train/suggest.py --cues build/tools/train/picture_cues          # fit, write, report
    tools/train/suggest.py --cues ... --report                             # report the weights in use
"""

import argparse
import os
import subprocess
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from common import WORK, jpeg, load_rgb, save, shrink  # noqa: E402
from text import render_text  # noqa: E402

KINDS = ("drawing", "photo", "text")   # the program's PictureKind order
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
WEIGHTS = os.path.join(ROOT, "imaging", "PictureKindWeights.inc")
CUES = 10
DRAWINGS_PER_PACKAGE = 40
TEXT_PAGES = 160


def variants(u8, rng):
    """The picture as a user may open it: as it is, shrunk, or as a JPEG."""
    out = [("", u8)]
    for f in (2, 4):
        if min(u8.shape[:2]) >= 32 * f:
            out.append(("x%d" % f, shrink(u8, f, "area")))
    out.append(("q", jpeg(u8, int(rng.integers(60, 95)))))
    return out


def training_pictures(folder):
    """Writes the training pictures' variants under folder; returns [(path, kind)]."""
    rng = np.random.default_rng(7)
    items = []

    def add(kind, name, u8):
        for tag, v in variants(u8, rng):
            path = os.path.join(folder, kind, name + (("-" + tag) if tag else "") + (".jpg" if tag == "q" else ".png"))
            if not os.path.exists(path):
                if tag == "q":
                    os.makedirs(os.path.dirname(path), exist_ok=True)
                    from PIL import Image
                    Image.fromarray(v).save(path, quality=95)
                else:
                    save(v, path)
            items.append((path, kind))

    photos = sorted(os.listdir(os.path.join(WORK, "src", "photo")))
    for name in photos:
        add("photo", name.rsplit(".", 1)[0], load_rgb(os.path.join(WORK, "src", "photo", name)))
    drawings = sorted(os.listdir(os.path.join(WORK, "src", "drawing")))
    by_package = {}
    for name in drawings:
        by_package.setdefault(name.rsplit("-", 1)[0], []).append(name)
    for package, names in sorted(by_package.items()):
        for i in rng.permutation(len(names))[:DRAWINGS_PER_PACKAGE]:
            add("drawing", names[i].rsplit(".", 1)[0], load_rgb(os.path.join(WORK, "src", "drawing", names[i])))
    for i in range(TEXT_PAGES):
        w, h = int(rng.integers(256, 768)), int(rng.integers(192, 576))
        px = int(rng.integers(12, 48))
        bg = None
        if i % 5 == 4:   # a caption on one of the training photographs
            bg = load_rgb(os.path.join(WORK, "src", "photo", photos[i % len(photos)]))
            if bg.shape[0] < h or bg.shape[1] < w:
                continue
            bg = bg[:h, :w]
        add("text", "page%03d" % i, render_text(np.random.default_rng(1000 + i), w, h, px, bg))
    return items


def heldout_pictures(folder):
    """The held-out pictures (within and cross-source) and their shrinks by 2 and 4."""
    items = []
    for split in ("eval", "cross"):
        for kind in KINDS:
            src = os.path.join(WORK, split, kind)
            if not os.path.isdir(src):
                continue
            for name in sorted(os.listdir(src)):
                u8 = load_rgb(os.path.join(src, name))
                for f in (1, 2, 4):
                    path = os.path.join(folder, split, kind, "%s-x%d.png" % (name.rsplit(".", 1)[0], f))
                    if not os.path.exists(path):
                        save(u8 if f == 1 else shrink(u8, f, "area"), path)
                    items.append((path, kind, split, f))
    return items


def measure(cues_tool, paths):
    out = {}
    for i in range(0, len(paths), 200):
        run = subprocess.run([cues_tool] + paths[i:i + 200], capture_output=True, text=True)
        if run.returncode != 0:
            sys.exit("picture_cues failed: " + run.stderr.strip())
        for line in run.stdout.splitlines():
            parts = line.rsplit(" ", CUES)
            out[parts[0]] = np.array([float(v) for v in parts[1:]], np.float64)
    return np.stack([out[p] for p in paths])


def fit(x, y, l2=1e-3, steps=4000, lr=0.5):
    """Multinomial logistic regression, classes weighted to count alike."""
    mean, spread = x.mean(0), x.std(0) + 1e-6
    z = (x - mean) / spread
    n, k = len(y), len(KINDS)
    onehot = np.eye(k)[y]
    weight = (n / (k * np.bincount(y, minlength=k)))[y]
    w, b = np.zeros((k, x.shape[1])), np.zeros(k)
    for _ in range(steps):
        logit = z @ w.T + b
        p = np.exp(logit - logit.max(1, keepdims=True))
        p /= p.sum(1, keepdims=True)
        g = (p - onehot) * weight[:, None] / n
        w -= lr * (g.T @ z + l2 * w)
        b -= lr * g.sum(0)
    return mean, spread, w, b


def predict(x, model):
    mean, spread, w, b = model
    return np.argmax(((x - mean) / spread) @ w.T + b, 1)


def read_weights():
    text = open(WEIGHTS).read()
    vals = []
    for line in text.splitlines():
        if "=" in line:
            body = line.split("=", 1)[1].replace("{", " ").replace("}", " ").replace(";", " ")
            vals.append(np.array([float(v.rstrip("f")) for v in body.replace(",", " ").split()]))
    return vals[0], vals[1], vals[2].reshape(len(KINDS), CUES), vals[3]


def write_weights(model):
    mean, spread, w, b = model

    def row(v):
        return "{" + ", ".join("%.6ff" % x for x in v) + "}"
    with open(WEIGHTS, "w") as f:
        f.write("// Written by tools/train/suggest.py; do not edit.\n")
        f.write("constexpr float kCueMean[kPictureCueCount] = %s;\n" % row(mean))
        f.write("constexpr float kCueSpread[kPictureCueCount] = %s;\n" % row(spread))
        f.write("constexpr float kWeight[3][kPictureCueCount] = {%s};\n" % ", ".join(row(r) for r in w))
        f.write("constexpr float kBias[3] = %s;\n" % row(b))


def report(model, held, x_held):
    pred = predict(x_held, model)
    print("held-out accuracy (picture as it is / shrunk by 2 / by 4):")
    for split in ("eval", "cross"):
        for kind in KINDS:
            cells = []
            for f in (1, 2, 4):
                idx = [i for i, h in enumerate(held) if h[2] == split and h[1] == kind and h[3] == f]
                if idx:
                    ok = sum(KINDS[pred[i]] == kind for i in idx)
                    cells.append("%d/%d" % (ok, len(idx)))
            if cells:
                print("  %-5s %-8s %s" % ("within" if split == "eval" else "cross", kind, "  ".join(cells)))
    wrong = [(held[i][0], KINDS[pred[i]]) for i in range(len(held)) if KINDS[pred[i]] != held[i][1]]
    for path, said in wrong:
        print("  wrong: %s taken for %s" % (os.path.relpath(path, WORK), said))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cues", required=True, help="the built picture_cues program")
    ap.add_argument("--report", action="store_true", help="only report the weights in use")
    args = ap.parse_args()
    folder = os.path.join(WORK, "suggest")
    held = heldout_pictures(os.path.join(folder, "heldout"))
    x_held = measure(args.cues, [h[0] for h in held])
    if args.report:
        report(read_weights(), held, x_held)
        return
    train = training_pictures(os.path.join(folder, "train"))
    x = measure(args.cues, [t[0] for t in train])
    y = np.array([KINDS.index(t[1]) for t in train])
    model = fit(x, y)
    acc = (predict(x, model) == y).mean()
    print("training pictures: %s, accuracy %.3f" % (
        ", ".join("%d %s" % ((y == k).sum(), KINDS[k]) for k in range(len(KINDS))), acc))
    write_weights(model)
    report(model, held, x_held)


if __name__ == "__main__":
    main()
