#!/usr/bin/python3
"""Exports checkpoints to the engine's model files: export.py [--out DIR] [MODEL ...]
(default: every model that has a checkpoint, into the repository's models/)."""

import argparse
import os

import torch

from common import JOBS, MODELS
from net import export
from train import ckpt_path, load

torch.set_num_threads(1)

if __name__ == "__main__":
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", default=MODELS)
    ap.add_argument("models", nargs="*")
    a = ap.parse_args()
    os.makedirs(a.out, exist_ok=True)
    for m in a.models or [m for m in JOBS if os.path.exists(ckpt_path(m))]:
        net, _, it, _ = load(m)
        export(net, os.path.join(a.out, m))
        print("exported %s (%d iterations)" % (m, it))
