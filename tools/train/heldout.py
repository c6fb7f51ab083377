"""The held-out pictures, never cut into training pairs: the "within" set,
held out from the training's own sources, and the "cross" set of whole sources
that training never sees. The two share no picture. pictures.py asks here
where each picture it finds belongs."""

import os

import numpy as np

from common import CROSS, EVAL, crop8, fit, load_rgb, resample, save, to_f, to_u8
from text import HELD_OUT_FONTS, fonts, render_text

SKIMAGE = "/usr/lib/python3/dist-packages/skimage/data"
MPL = "/usr/share/matplotlib/mpl-data/sample_data"
MATE = "/usr/share/backgrounds/mate"

# The "within" photographs of the MATE wallpapers (gcompris's are counted in
# GCOMPRIS below).
WITHIN_PHOTOS = [MATE + "/nature/Storm.jpg", MATE + "/nature/FreshFlower.jpg"]
# The first clip-art drawings that render well are "within" drawings.
WITHIN_DRAWINGS = 6
# Packages held out whole as cross-source drawings, and how many of each.
CROSS_SOURCES = ("flare", "pingus")
CROSS_PER_SOURCE = 8
# Photographs of the two sample-data packages, held out whole.
CROSS_PHOTOS = [SKIMAGE + "/" + n for n in (
    "astronaut.png", "chelsea.png", "coffee.png", "rocket.jpg", "motorcycle_left.png", "hubble_deep_field.jpg",
    "ihc.png", "retina.jpg", "camera.png", "coins.png", "moon.png", "gravel.png")] + [MPL + "/grace_hopper.jpg"]
# gcompris's photographs, by source name: "within" pictures held out of a
# source that is trained on, or the whole source held out as cross-source
GCOMPRIS = {"gcanimals": 3, "gcmonuments": 3, "gcwild": "cross", "gcmusic": "cross"}
CROSS_FONTS = HELD_OUT_FONTS


def held_file(split, kind, name):
    return os.path.join(EVAL if split == "within" else CROSS, kind, name + ".png")


def save_held(u8, split, kind, name):
    """A held-out picture, at most 640 pixels on its longer side and cut to
    multiples of 8."""
    save(crop8(fit(u8, 640)), held_file(split, kind, name))


def gcompris_split(source, index):
    """Where gcompris's index-th photograph of a source goes: "within",
    "cross", or None for training."""
    held = GCOMPRIS.get(source, 0)
    if held == "cross":
        return "cross"
    return "within" if index < held else None


def within_photos():
    for p in WITHIN_PHOTOS:
        save_held(load_rgb(p), "within", "photo", os.path.basename(p).rsplit(".", 1)[0])


def within_text_pages():
    """Text pages at sizes where the page shrunk by 4 still reads, one on a
    "within" photograph."""
    photos = sorted(os.listdir(os.path.join(EVAL, "photo")))
    for i in range(4):
        px = [28, 36, 44, 56][i]
        bg = load_rgb(os.path.join(EVAL, "photo", photos[i]))[:384, :512] if i == 3 else None
        page = render_text(np.random.default_rng(100 + i), 512, 384, px, bg)
        save(page, held_file("within", "text", "t%d" % i))
    print("text pages: 4 held out")


def cross_photos_and_text():
    """The cross-source photographs of the sample packages, and text pages in
    fonts that training never sees (the cross-source drawings and gcompris's
    photographs come with their packages)."""
    for p in CROSS_PHOTOS:
        save_held(load_rgb(p), "cross", "photo", os.path.basename(p).rsplit(".", 1)[0])
    # the text pages' backgrounds: the sample packages' photographs, as before
    # gcompris's joined the set
    photos = sorted(held_file("cross", "photo", os.path.basename(p).rsplit(".", 1)[0]) for p in CROSS_PHOTOS)
    held = fonts(cross=True)
    # small print: an x-height of about 3 to 8 pixels once shrunk by 4
    for i, (px, style) in enumerate([(24, "doc"), (28, "sign"), (32, "doc"), (36, "code"), (44, "photo"),
                                     (52, "doc"), (28, "photo"), (64, "sign")]):
        rng = np.random.default_rng(200 + i)
        bg = load_rgb(photos[i % len(photos)])[:384, :512] if style == "photo" else None
        if bg is not None and bg.shape[:2] != (384, 512):
            bg = to_u8(resample(to_f(bg), 512, 384))
        save(render_text(rng, 512, 384, px, bg, style, held), held_file("cross", "text", "t%d" % i))
    print("cross-source: photos", len(CROSS_PHOTOS), "text pages 8")
