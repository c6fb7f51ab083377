#!/usr/bin/python3
"""Fits the method suggestion: which of drawing, photograph and text a picture
is, from the cues the program measures (picture_cues prints them).

The training pictures are the packages' own sorting: the whole photograph pool
and the whole drawing pool that prepare.py gathered, text pages rendered in
the training fonts (from the small print of screenshots to headings, some drawn
in whole pixels without smoothing; filled with text, or laid out as documents
and dialogs are) and the screenshots of dialogs in a handbook. Each is seen as a user may open it: as it
is, shrunk by 2 and by 4 (pictures are enlarged because they are small), saved
as a JPEG, in grey (old photographs, pencil drawings and scans), and softened
as a picture that was enlarged once before is. Each package counts by the square root of
its number of pictures within its kind, and the three kinds count alike, so
that a few painted wallpapers weigh beside hundreds of clip-art drawings.

The classifier is a few tiny networks (the cues, one hidden layer of tanh
units, the three kinds) whose probabilities are averaged; each starts from
its own seed, so the fit is the same every run. The held-out pictures (within
and cross-source) are measured the same way and never used for the fit; the
confusion tables (rows: the true kind, columns: the guess) are printed for
them as they are and shrunk by 2 and by 4.

    tools/train/suggest.py --cues build/tools/train/picture_cues          # fit, write, report
    tools/train/suggest.py --cues ... --report                             # report the weights in use
"""

import argparse
import collections
import os
import subprocess
import sys
import zlib

import numpy as np
from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from common import WORK, jpeg, load_rgb, save, shrink  # noqa: E402
from text import (HELD_OUT_SCREENSHOT_NAMES, HELD_OUT_SCREENSHOTS, SCREENSHOT_NAMES, SCREENSHOTS,  # noqa: E402
                  render_layout, render_text)

KINDS = ("drawing", "photo", "text")   # the program's PictureKind order
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
WEIGHTS = os.path.join(ROOT, "imaging", "PictureKindWeights.inc")
TEXT_PAGES = 160
LAYOUT_PAGES = 160
HIDDEN = 16       # tanh units of each network
NETWORKS = 3      # networks averaged
STEPS = 3000      # full-batch Adam steps
L2 = 1e-3


def variant(tag, name, u8):
    """The picture as a user may open it; None where it is too small for that."""
    if tag == "":
        return u8
    if tag in ("x2", "x4"):
        f = int(tag[1])
        return shrink(u8, f, "area") if min(u8.shape[:2]) >= 32 * f else None
    if tag == "q":   # the quality follows from the name, so a variant written earlier is the same
        return jpeg(u8, 60 + zlib.crc32(name.encode()) % 35)
    if tag == "g":
        grey = np.round(u8.astype(np.float32) @ np.array([0.299, 0.587, 0.114], np.float32))
        return np.repeat(grey.astype(np.uint8)[..., None], 3, 2)
    if tag == "s":   # shrunk by 2 and enlarged again (bicubic)
        if min(u8.shape[:2]) < 64:
            return None
        h, w = u8.shape[0] // 2 * 2, u8.shape[1] // 2 * 2
        return np.asarray(Image.fromarray(shrink(u8, 2, "area")).resize((w, h), Image.BICUBIC))
    raise ValueError(tag)


TAGS = ("", "x2", "x4", "q", "g", "s")


def training_pictures(folder):
    """Writes the training pictures' variants under folder (once); returns [(path, kind, source)]."""
    items = []

    def add(kind, source, name, load):
        picture = None
        for tag in TAGS:
            path = os.path.join(folder, kind, name + (("-" + tag) if tag else "") + (".jpg" if tag == "q" else ".png"))
            skipped = path + ".none"
            if not os.path.exists(path) and not os.path.exists(skipped):
                if picture is None:
                    picture = load()
                v = variant(tag, name, picture)
                if v is None:
                    os.makedirs(os.path.dirname(path), exist_ok=True)
                    open(skipped, "w").close()
                elif tag == "q":
                    os.makedirs(os.path.dirname(path), exist_ok=True)
                    Image.fromarray(v).save(path, quality=95)
                else:
                    save(v, path)
            if os.path.exists(path):
                items.append((path, kind, source))

    photos = sorted(os.listdir(os.path.join(WORK, "src", "photo")))
    for name in photos:
        add("photo", name.split("-")[0], name.rsplit(".", 1)[0],
            lambda name=name: load_rgb(os.path.join(WORK, "src", "photo", name)))
    for name in sorted(os.listdir(os.path.join(WORK, "src", "drawing"))):
        add("drawing", name.rsplit("-", 1)[0], name.rsplit(".", 1)[0],
            lambda name=name: load_rgb(os.path.join(WORK, "src", "drawing", name)))
    rng = np.random.default_rng(11)
    for i in range(TEXT_PAGES):
        w, h = int(rng.integers(256, 768)), int(rng.integers(192, 576))
        # From the small print of screenshots to headings, as many below 20 pixels as above.
        px = int(round(np.exp(rng.uniform(np.log(8), np.log(48)))))

        aliased = i % 4 == 1   # letters in whole pixels, as in some screenshots
        white = i % 2 == 0     # pages and windows are mostly plain white

        def page(i=i, w=w, h=h, px=px, aliased=aliased, white=white):
            bg = None
            if i % 5 == 4:   # a caption on one of the training photographs
                bg = load_rgb(os.path.join(WORK, "src", "photo", photos[i % len(photos)]))
                bg = bg[:h, :w] if bg.shape[0] >= h and bg.shape[1] >= w else None
            return render_text(np.random.default_rng(1000 + i), w, h, px, bg, aliased=aliased, white=white)
        add("text", "text", "page%03d-%dpx%s%s" % (i, px, "-aliased" if aliased else "", "-white" if white else ""), page)
    rng = np.random.default_rng(12)
    for i in range(LAYOUT_PAGES):
        # Help pages, documents and dialogs as laid out, mostly in small print.
        w, h = int(rng.integers(256, 900)), int(rng.integers(192, 700))
        px = int(round(np.exp(rng.uniform(np.log(8), np.log(28)))))
        aliased = i % 4 == 1
        add("text", "text", "layout%03d-%dpx%s" % (i, px, "-aliased" if aliased else ""),
            lambda i=i, w=w, h=h, px=px, aliased=aliased: render_layout(np.random.default_rng(2000 + i), w, h, px,
                                                                        aliased=aliased))
    for name in SCREENSHOT_NAMES:
        add("text", "screens", "screen-" + name,
            lambda name=name: load_rgb(os.path.join(SCREENSHOTS, name + ".png")))
    return items


SPLITS = (("eval", "within"), ("cross", "cross-source"), ("screens", "screenshots of another handbook"))


def heldout_pictures(folder):
    """The held-out pictures (within and cross-source, and screenshots from a handbook that the
    fit never sees) and their shrinks by 2 and 4."""
    items = []
    for split, _ in SPLITS:
        for kind in KINDS:
            if split == "screens":
                files = [os.path.join(HELD_OUT_SCREENSHOTS, n + ".png") for n in HELD_OUT_SCREENSHOT_NAMES] \
                    if kind == "text" else []
            else:
                src = os.path.join(WORK, split, kind)
                files = [os.path.join(src, n) for n in sorted(os.listdir(src))] if os.path.isdir(src) else []
            for file in files:
                name = os.path.basename(file)
                u8 = load_rgb(file)
                for f in (1, 2, 4):
                    path = os.path.join(folder, split, kind, "%s-x%d.png" % (name.rsplit(".", 1)[0], f))
                    if not os.path.exists(path):
                        save(u8 if f == 1 else shrink(u8, f, "area"), path)
                    items.append((path, kind, split, f))
    return items


def measure(cues_tool, paths):
    out = {}
    for i in range(0, len(paths), 200):
        batch = paths[i:i + 200]
        run = subprocess.run([cues_tool] + batch, capture_output=True, text=True)
        if run.returncode != 0:
            sys.exit("picture_cues failed: " + run.stderr.strip())
        for path, line in zip(batch, run.stdout.splitlines()):   # one line a picture, in order
            out[path] = np.array([float(v) for v in line[len(path):].split()], np.float64)
    return np.stack([out[p] for p in paths])


def weights_for(train):
    """Each kind counts alike; within a kind, each source by the square root of its pictures."""
    y = np.array([KINDS.index(t[1]) for t in train])
    count = collections.Counter((t[1], t[2]) for t in train)
    w = np.array([np.sqrt(count[(t[1], t[2])]) / count[(t[1], t[2])] for t in train])
    for k in range(len(KINDS)):
        w[y == k] *= len(y) / (len(KINDS) * w[y == k].sum())
    return y, w


def forward(net, z):
    w1, b1, w2, b2 = net
    h = np.tanh(z @ w1.T + b1)
    return h @ w2.T + b2, h


def fit_network(z, y, weight, seed):
    """One network, full-batch Adam on the weighted cross-entropy with a little L2."""
    rng = np.random.default_rng(seed)
    n, k = len(y), len(KINDS)
    net = [rng.normal(0, 1 / np.sqrt(z.shape[1]), (HIDDEN, z.shape[1])), np.zeros(HIDDEN),
           rng.normal(0, 1 / np.sqrt(HIDDEN), (k, HIDDEN)), np.zeros(k)]
    onehot = np.eye(k)[y]
    m1 = [np.zeros_like(p) for p in net]
    m2 = [np.zeros_like(p) for p in net]
    for step in range(1, STEPS + 1):
        logit, h = forward(net, z)
        p = np.exp(logit - logit.max(1, keepdims=True))
        p /= p.sum(1, keepdims=True)
        g = (p - onehot) * weight[:, None] / n
        gh = (g @ net[2]) * (1 - h * h)
        grads = [gh.T @ z + L2 * net[0], gh.sum(0), g.T @ h + L2 * net[2], g.sum(0)]
        for i, gr in enumerate(grads):
            m1[i] = 0.9 * m1[i] + 0.1 * gr
            m2[i] = 0.999 * m2[i] + 0.001 * gr * gr
            net[i] -= 0.02 * (m1[i] / (1 - 0.9 ** step)) / (np.sqrt(m2[i] / (1 - 0.999 ** step)) + 1e-8)
    return net


def fit(x, y, weight):
    mean, spread = x.mean(0), x.std(0) + 1e-6
    z = (x - mean) / spread
    return mean, spread, [fit_network(z, y, weight, seed) for seed in range(NETWORKS)]


def predict(x, model):
    mean, spread, nets = model
    z = (x - mean) / spread
    prob = 0
    for net in nets:
        logit = forward(net, z)[0]
        p = np.exp(logit - logit.max(1, keepdims=True))
        prob = prob + p / p.sum(1, keepdims=True)
    return np.argmax(prob, 1)


def read_weights():
    values = {}
    for line in open(WEIGHTS).read().splitlines():
        if "=" in line:
            name = line.split("[", 1)[0].split()[-1]
            body = line.split("=", 1)[1]
            for c in "{};,":
                body = body.replace(c, " ")
            values[name] = np.array([float(v.rstrip("f")) for v in body.split()])
    mean, spread = values["kCueMean"], values["kCueSpread"]
    cues, k = len(mean), len(KINDS)
    nets = []
    for i in range(len(values["kHiddenBias"]) // HIDDEN):
        nets.append([values["kHiddenWeight"].reshape(-1, HIDDEN, cues)[i], values["kHiddenBias"].reshape(-1, HIDDEN)[i],
                     values["kOutputWeight"].reshape(-1, k, HIDDEN)[i], values["kOutputBias"].reshape(-1, k)[i]])
    return mean, spread, nets


def write_weights(model):
    mean, spread, nets = model

    def row(v):
        return "{" + ", ".join("%.6ff" % x for x in np.ravel(v)) + "}"

    def rows(m):
        return "{" + ", ".join(row(r) for r in m) + "}"
    with open(WEIGHTS, "w") as f:
        f.write("// Written by tools/train/suggest.py; do not edit.\n")
        f.write("constexpr int kNetworks = %d;\n" % len(nets))
        f.write("constexpr int kHidden = %d;\n" % HIDDEN)
        f.write("constexpr float kCueMean[kPictureCueCount] = %s;\n" % row(mean))
        f.write("constexpr float kCueSpread[kPictureCueCount] = %s;\n" % row(spread))
        f.write("constexpr float kHiddenWeight[kNetworks][kHidden][kPictureCueCount] = {%s};\n"
                % ", ".join(rows(n[0]) for n in nets))
        f.write("constexpr float kHiddenBias[kNetworks][kHidden] = %s;\n" % rows([n[1] for n in nets]))
        f.write("constexpr float kOutputWeight[kNetworks][3][kHidden] = {%s};\n" % ", ".join(rows(n[2]) for n in nets))
        f.write("constexpr float kOutputBias[kNetworks][3] = %s;\n" % rows([n[3] for n in nets]))


def report(model, held, x_held):
    pred = predict(x_held, model)
    print("held-out confusion (rows: the true kind; columns: guessed %s), as it is | shrunk by 2 | by 4:"
          % "/".join(k[0] for k in KINDS))
    for split, title in SPLITS:
        print("  %s" % title)
        for kind in KINDS:
            if not any(h[2] == split and h[1] == kind for h in held):
                continue
            cells = []
            for f in (1, 2, 4):
                idx = [i for i, h in enumerate(held) if h[2] == split and h[1] == kind and h[3] == f]
                counts = np.bincount(pred[idx], minlength=len(KINDS)) if idx else np.zeros(len(KINDS), int)
                cells.append(" ".join("%3d" % c for c in counts) + "  %2d/%-2d" % (counts[KINDS.index(kind)], len(idx)))
            print("    %-8s %s" % (kind, "  |  ".join(cells)))
    for i in range(len(held)):
        if KINDS[pred[i]] != held[i][1]:
            print("  wrong: %s taken for %s" % (os.path.relpath(held[i][0], WORK), KINDS[pred[i]]))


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
    train = training_pictures(os.path.join(folder, "fit"))
    x = measure(args.cues, [t[0] for t in train])
    y, weight = weights_for(train)
    model = fit(x, y, weight)
    acc = (predict(x, model) == y).mean()
    print("training pictures: %s, accuracy %.3f" % (
        ", ".join("%d %s" % ((y == k).sum(), KINDS[k]) for k in range(len(KINDS))), acc))
    write_weights(model)
    report(model, held, x_held)


if __name__ == "__main__":
    main()
