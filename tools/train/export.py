#!/usr/bin/python3
"""Exports checkpoints to the engine's model files: export.py [--out DIR] [MODEL ...]
(default: every model that has a checkpoint, into the repository's models/)."""

import argparse
import os

import torch

import checkpoint
from common import MODELS
from net import export
from recipes import RECIPES

torch.set_num_threads(1)

if __name__ == "__main__":
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", default=MODELS)
    ap.add_argument("models", nargs="*")
    a = ap.parse_args()
    os.makedirs(a.out, exist_ok=True)
    for m in a.models or [m for m in RECIPES if os.path.exists(checkpoint.path(m))]:
        net, it = checkpoint.stored(m)
        export(net, os.path.join(a.out, m))
        print("exported %s (%d iterations)" % (m, it))
