"""The patch pairs each model learns from, made from the training pictures and
written to work/data/ (NAME_lr.npy and NAME_hr.npy) as they are made. One
pair-maker a model; each is seeded, so a rerun makes the same pairs."""

import glob
import os

import numpy as np

from common import DATA, SRC, degrade_sr, dither, jpeg, load_rgb, shrink
from recipes import RECIPES
from text import render_text


def pictures(kind):
    return sorted(glob.glob(os.path.join(SRC, kind, "*.png")))


class Pool:
    """Loads training pictures lazily and hands out random regions."""

    def __init__(self, kinds, rng):
        self.groups = {}
        for f in (f for k in kinds for f in pictures(k)):
            self.groups.setdefault(os.path.basename(f).split("-")[0], []).append(f)
        self.names = sorted(self.groups)
        # a source is drawn by the square root of its size: a large one counts
        # for more, but a few wallpapers still get a fair share beside
        # thousands of sprites
        w = np.sqrt([len(self.groups[n]) for n in self.names])
        self.weights = w / w.sum()
        self.cache = {}
        self.rng = rng

    def region(self, size):
        for _ in range(50):
            group = self.groups[self.names[self.rng.choice(len(self.names), p=self.weights)]]
            f = group[self.rng.integers(len(group))]
            if f not in self.cache:
                self.cache[f] = load_rgb(f)
            im = self.cache[f]
            h, w = im.shape[:2]
            if h < size or w < size:
                continue
            y, x = self.rng.integers(0, h - size + 1), self.rng.integers(0, w - size + 1)
            r = im[y:y + size, x:x + size]
            if r.std() > 6 or self.rng.random() < 0.1:
                return r
        return r


def augment(hr, rng):
    k = int(rng.integers(4))
    hr = np.rot90(hr, k)
    if rng.random() < 0.5:
        hr = hr[:, ::-1]
    return np.ascontiguousarray(hr)


class Job:
    """What a pair-maker draws from: the model's sizes, its random numbers, a
    pool of its kinds of picture and one pool per kind."""

    def __init__(self, model):
        recipe = RECIPES[model]
        self.model, self.scale, self.lr_size = model, recipe.scale, recipe.patch
        self.rng = np.random.default_rng(sum(map(ord, model)))
        # the target's side: the network's output, or for a model measured after
        # the application's shrink, the picture that shrink must give
        self.hr_size = self.lr_size if recipe.finished_target else self.lr_size * self.scale
        self.pool = Pool([k for k in recipe.kinds if k != "text"] or ["photo"], self.rng)
        # one pool per kind where the kind is drawn first: there are ten times as
        # many drawings as photographs, and a shared pool would hand out drawings
        self.pools = {k: Pool([k], self.rng) for k in ("photo", "drawing")}


def text_pairs(job):
    rng, scale, hr_size = job.rng, job.scale, job.hr_size
    # most of it small print: an x-height of 3 to 8 pixels once shrunk
    px = int(rng.integers(5, 17) if rng.random() < 0.7 else rng.integers(17, 29)) * scale
    bg = job.pool.region(hr_size) if rng.random() < 0.3 else None
    hr = render_text(rng, hr_size, hr_size, px, bg)
    return [(degrade_sr(hr, scale, rng, "text"), hr)]


def jpeg_pairs(job):
    # mostly photographs at the low qualities that show blocks, which is what
    # the model is measured on; some drawings, text and better qualities so
    # that it leaves those alone
    rng, n = job.rng, job.lr_size
    kind = rng.choice(["photo"] * 17 + ["drawing", "drawing", "text"])
    if kind == "text":
        hr = render_text(rng, 4 * n, 4 * n, int(rng.integers(10, 40)))
    else:
        hr = job.pools[kind].region(4 * n)
        if kind == "photo" and rng.random() < 0.5:
            hr = shrink(job.pools[kind].region(8 * n), 2, "area")
    hr = augment(hr, rng)
    q = int(rng.integers(41, 91)) if rng.random() < 0.15 else int(rng.integers(10, 41))
    lr = jpeg(hr, q, 0 if rng.random() < 0.15 else -1)
    # pieces start on the 8 x 8 block grid, as a picture's corner does
    return [(lr[y:y + n, x:x + n], hr[y:y + n, x:x + n])
            for y in (0, n, 2 * n) for x in (0, n, 2 * n) if rng.random() < 0.5]


def dither_pairs(job):
    # the application's path: the dithered picture at its own size is enlarged
    # x4 and shrunk by 4, and the loss compares that with the picture before
    # dithering. Pictures are dithered at full size, and a third of them after
    # a shrink, as a small GIF is
    rng, n = job.rng, job.lr_size
    kind = rng.choice(["photo", "drawing"])
    if rng.random() < 1 / 3:
        # a region of twice the patch's side, so that the smaller pictures serve too
        f = int(rng.integers(2, 5))
        clean = shrink(job.pools[kind].region(2 * n * f), f, rng.choice(["mitchell", "area", "bicubic"]))
    else:
        clean = job.pools[kind].region(4 * n)
        if kind == "photo":
            # the photographs are lossy: shrunk by 2 they serve as originals
            clean = shrink(job.pools[kind].region(8 * n), 2, "area")
    clean = augment(clean, rng)
    lr = dither(clean, rng, plain=0.15)
    side = clean.shape[0]
    return [(lr[y:y + n, x:x + n], clean[y:y + n, x:x + n])
            for y in range(0, side, n) for x in range(0, side, n) if rng.random() < 0.5]


def enlarging_pairs(job):
    rng, scale, n, model = job.rng, job.scale, job.lr_size, job.model
    # gen's pairs are one region each: its larger patches would leave out the
    # photographs under 512 pixels if four shared a region
    side = 1 if model == "gen" else 2
    big = job.pool.region(side * job.hr_size)
    if model == "gen" and rng.random() < 0.3:
        big = shrink(job.pool.region(2 * side * job.hr_size), 2, "area")
    big = augment(big, rng)
    lr = degrade_sr(big, scale, rng, "photo" if model == "gen" else "drawing")
    return [(lr[y:y + n, x:x + n], big[y * scale:(y + n) * scale, x * scale:(x + n) * scale])
            for y in range(0, side * n, n) for x in range(0, side * n, n)]


MAKERS = {"gen": enlarging_pairs, "cartoon": enlarging_pairs, "type": text_pairs, "jpg1": jpeg_pairs,
          "gif4": dither_pairs}


def make_pairs(model, count):
    job = Job(model)
    n_lr, n_hr = job.lr_size, job.hr_size
    os.makedirs(DATA, exist_ok=True)
    paths = [os.path.join(DATA, model + s) for s in ("_lr", "_hr")]
    lrs = np.lib.format.open_memmap(paths[0] + ".tmp.npy", "w+", np.uint8, (count, n_lr, n_lr, 3))
    hrs = np.lib.format.open_memmap(paths[1] + ".tmp.npy", "w+", np.uint8, (count, n_hr, n_hr, 3))
    n = 0
    while n < count:
        pieces = MAKERS[model](job)
        for lr, hr in pieces:
            if n < count:
                lrs[n], hrs[n] = lr, hr
                n += 1
        if n % 1000 < len(pieces):
            print(model, n, flush=True)
    for path, arr in zip(paths, (lrs, hrs)):
        arr.flush()
        os.replace(path + ".tmp.npy", path + ".npy")
