"""The pictures the models learn from and are measured on: the patch pairs
that prepare.py stores in work/data/ (NAME_lr.npy and NAME_hr.npy, N x H x W x 3
uint8), served as training batches, and the held-out pictures."""

import glob
import os

import numpy as np
import torch
from PIL import Image

from common import CROSS, DATA, EVAL
from recipes import RECIPES

SPLITS = {"within": EVAL, "cross": CROSS}


def held_out(kind, split="within"):
    """Held-out pictures of a kind: "within" those of the training's own
    sources, "cross" those of sources that training never sees."""
    return [np.asarray(Image.open(f).convert("RGB"))
            for f in sorted(glob.glob(os.path.join(SPLITS[split], kind, "*.png")))]


class Pairs:
    def __init__(self, model, seed=None):
        recipe = RECIPES[model]
        self.batch_size, self.crop, self.step = recipe.batch, recipe.window, recipe.grid
        self.lr = np.load(os.path.join(DATA, model + "_lr.npy"), mmap_mode="r")
        self.hr = np.load(os.path.join(DATA, model + "_hr.npy"), mmap_mode="r")
        assert self.lr.shape[1] == recipe.patch, "%s: pairs of %d pixels, the record says %d" % (
            model, self.lr.shape[1], recipe.patch)
        self.rng = np.random.default_rng(seed)

    @staticmethod
    def ready(model):
        try:
            for s in ("_lr.npy", "_hr.npy"):
                np.load(os.path.join(DATA, model + s), mmap_mode="r")
            return True
        except (OSError, ValueError):
            return False

    def batch(self):
        # each sample of the batch its own pair, window, rotation and flip:
        # one window and one turn for a whole batch made its samples alike
        n, size, crop, r = self.batch_size, self.lr.shape[1], self.crop, self.hr.shape[1] // self.lr.shape[1]
        idx = np.sort(self.rng.choice(len(self.lr), n, replace=False))
        spots = self.rng.integers(0, (size - crop) // self.step + 1, (n, 2)) * self.step
        turns, flips = self.rng.integers(4, size=n), self.rng.random(n) < 0.5
        lrs, hrs = [], []
        for i, (y, x), k, f in zip(idx, spots, turns, flips):
            lr = np.rot90(self.lr[i, y:y + crop, x:x + crop], k)
            hr = np.rot90(self.hr[i, y * r:(y + crop) * r, x * r:(x + crop) * r], k)
            if f:
                lr, hr = lr[:, ::-1], hr[:, ::-1]
            lrs.append(lr)
            hrs.append(hr)
        lr = torch.from_numpy(np.stack(lrs).astype(np.float32) / 255).permute(0, 3, 1, 2)
        hr = torch.from_numpy(np.stack(hrs).astype(np.float32) / 255).permute(0, 3, 1, 2)
        return lr.contiguous(), hr.contiguous()
