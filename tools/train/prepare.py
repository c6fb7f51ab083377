#!/usr/bin/python3
"""Prepares the training and held-out pictures from Debian's packages, then the
patch pairs of each model.

  prepare.py sources          photographs, drawings and held-out text pages
  prepare.py sources NAME..   the training pictures of the named packages alone (pictures.PACKAGES)
  prepare.py pairs [MODEL..]  patch pairs for the named models (all by default)

Nothing made here is committed: it all lands in work/, which git ignores.
Everything is seeded, so a rerun makes the same pictures. The work is done by
pictures.py (sources and their sorting), heldout.py (the held-out sets),
text.py (text rendering) and pairs.py (a pair-maker per model)."""

import sys

import numpy as np

from pairs import make_pairs
from pictures import prepare_packages, prepare_sources
from recipes import RECIPES

if __name__ == "__main__":
    if len(sys.argv) < 2 or sys.argv[1] not in ("sources", "pairs"):
        sys.exit(__doc__)
    if sys.argv[1] == "sources" and len(sys.argv) > 2:
        prepare_packages(np.random.default_rng(1), sys.argv[2:])
    elif sys.argv[1] == "sources":
        prepare_sources()
    else:
        for m in sys.argv[2:] or list(RECIPES):
            make_pairs(m, RECIPES[m].pairs)
