#!/usr/bin/python3
"""Measures the checkpoints on the held-out pictures, each in the job that the
application gives it, against conventional resampling (see measure.py).

  validate.py [--full] [--per-picture] [MODEL ...]    measures the checkpoints in PyTorch"""

import argparse

import torch

import checkpoint
from measure import report
from recipes import RECIPES

if __name__ == "__main__":
    torch.set_num_threads(1)
    ap = argparse.ArgumentParser()
    ap.add_argument("--full", action="store_true")
    ap.add_argument("--per-picture", action="store_true", help="each held-out picture's figures as well")
    ap.add_argument("models", nargs="*")
    a = ap.parse_args()
    for m in a.models or list(RECIPES):
        net, _, it, _ = checkpoint.load(m)
        print("%s at %d iterations" % (m, it))
        report(m, net, quick=not a.full, per_picture=a.per_picture)
