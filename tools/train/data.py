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
    def __init__(self, model):
        recipe = RECIPES[model]
        self.batch_size, self.crop, self.step = recipe.batch, recipe.window, recipe.grid
        self.lr = np.load(os.path.join(DATA, model + "_lr.npy"), mmap_mode="r")
        self.hr = np.load(os.path.join(DATA, model + "_hr.npy"), mmap_mode="r")
        assert self.lr.shape[1] == recipe.patch, "%s: pairs of %d pixels, the record says %d" % (
            model, self.lr.shape[1], recipe.patch)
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
        crop = self.crop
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
