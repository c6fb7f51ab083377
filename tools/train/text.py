"""Text rendered as pictures: the fonts (the training's and the held-out
ones), the words they set, and pages of documents, code, signs and captions on
photographs, for the text model's pairs and the held-out text pages."""

import glob
import os

import numpy as np
from PIL import Image, ImageDraw, ImageFont

LATIN_FONTS = [
    "dejavu/DejaVuSans", "dejavu/DejaVuSerif", "dejavu/DejaVuSansMono", "dejavu/DejaVuSansCondensed",
    "liberation2/Liberation", "croscore/", "freefont/Free", "noto/NotoSans-", "noto/NotoSerif-",
    "noto/NotoMono", "noto/NotoSansMono-", "urw-base35/",
]
MONO_HINTS = ("Mono", "Cousine", "Courier")

# Font packages that text training never sees; the cross-source text pages use them.
HELD_OUT_FONTS = ("urw-base35/", "croscore/")


def fonts(cross=False):
    """The training fonts, or with cross=True the held-out ones."""
    out = []
    for f in sorted(glob.glob("/usr/share/fonts/truetype/*/*.ttf") + glob.glob("/usr/share/fonts/opentype/*/*.otf")):
        rel = "/".join(f.split("/")[-2:])
        if any(rel.startswith(p) for p in LATIN_FONTS) and "Symbol" not in f and "D050000L" not in f \
                and "Z003" not in f and any(rel.startswith(p) for p in HELD_OUT_FONTS) == cross:
            out.append(f)
    return out


def text_corpus():
    lines = []
    for f in sorted(glob.glob("/usr/share/common-licenses/*")):
        if os.path.isfile(f):
            lines += [l.strip() for l in open(f, errors="ignore") if l.strip()]
    code = []
    for f in sorted(glob.glob("/usr/lib/python3.11/*.py"))[:80]:
        code += [l.rstrip() for l in open(f, errors="ignore") if l.strip()]
    return lines, code


CORPUS = None
FONTS = None


def rand_colour(rng, lo=0, hi=255):
    return tuple(int(v) for v in rng.integers(lo, hi + 1, 3))


def contrast(rng, bg):
    lum = 0.3 * bg[0] + 0.59 * bg[1] + 0.11 * bg[2]
    for _ in range(20):
        c = rand_colour(rng)
        if abs(0.3 * c[0] + 0.59 * c[1] + 0.11 * c[2] - lum) > 90:
            return c
    return (0, 0, 0) if lum > 128 else (255, 255, 255)


def render_text(rng, w, h, px, photo_bg=None, style=None, font_files=None, aliased=False, white=False):
    """A w x h picture of text at a font size of px pixels: a document, code, a
    sign or a caption on a picture; aliased, its letters are drawn without
    smoothing, in whole pixels, as some screens show them; white, a document
    or code is on plain white, as most pages and windows are."""
    global CORPUS, FONTS
    if CORPUS is None:
        CORPUS, FONTS = text_corpus(), fonts()
    prose, code = CORPUS
    style = style or rng.choice(["doc", "doc", "code", "sign", "photo"])
    if style == "photo" and photo_bg is None:
        style = "sign"
    cands = font_files or FONTS
    if style == "code":
        cands = [f for f in cands if any(m in f for m in MONO_HINTS)] or cands
    font = ImageFont.truetype(cands[rng.integers(len(cands))], int(px))
    if style == "doc":
        bg = rand_colour(rng, 225, 255) if rng.random() < 0.8 else rand_colour(rng, 0, 50)
    elif style == "code":
        bg = rand_colour(rng, 0, 45) if rng.random() < 0.6 else rand_colour(rng, 230, 255)
    else:
        bg = rand_colour(rng)
    if white and style in ("doc", "code"):
        bg = (255, 255, 255)
    im = Image.new("RGB", (w, h), bg)
    if style == "photo":
        im = Image.fromarray(photo_bg)
    d = ImageDraw.Draw(im)
    if aliased:
        d.fontmode = "1"
    fg = contrast(rng, bg)
    src = code if style == "code" else prose
    i = int(rng.integers(len(src)))
    lh = int(px * rng.uniform(1.1, 1.6))
    y = int(rng.integers(-lh // 2, max(1, lh // 2)))
    x0 = int(rng.integers(-px, max(1, px)))
    if style == "sign" and rng.random() < 0.5:
        m = int(rng.integers(2, max(3, w // 8)))
        d.rectangle([m, m, w - m, h - m], outline=fg, width=max(1, int(px // 8)))
    while y < h:
        line = src[i % len(src)]
        i += 1
        if style == "sign":
            line = " ".join(line.split()[:3]).upper() if rng.random() < 0.5 else line
        colour = fg if style != "code" or rng.random() < 0.5 else contrast(rng, bg)
        if style == "photo":
            d.text((x0 + 2, y + 2), line, font=font, fill=(0, 0, 0))
            colour = (255, 255, 255) if rng.random() < 0.7 else rand_colour(rng, 128)
        indent = int(rng.integers(0, 4)) * px if style == "code" else 0
        d.text((x0 + indent, y), line, font=font, fill=colour)
        y += lh
    return np.asarray(im)
