#!/usr/bin/python3
"""Prepares the training and held-out pictures from Debian's packages, then the
patch pairs of each model.

  prepare.py sources          photographs, drawings and held-out text pages
  prepare.py pairs [MODEL..]  patch pairs for the named models (all by default)

Nothing made here is committed: it all lands in work/, which git ignores.
Everything is seeded, so a rerun makes the same pictures."""

import glob
import os
import random
import subprocess
import sys

import numpy as np
from PIL import Image, ImageDraw, ImageFont

from common import (CROSS, DATA, EVAL, SRC, degrade_sr, dither, jpeg, shrink, to_f, to_u8, resample)
from recipes import RECIPES

SKIMAGE = "/usr/lib/python3/dist-packages/skimage/data"
MPL = "/usr/share/matplotlib/mpl-data/sample_data"
MATE = "/usr/share/backgrounds/mate"
CLIPART = "/usr/share/openclipart/svg"

# Pictures of a Debian package, sorted into photographs and drawings (painted,
# drawn or rendered art) by looking at them: which folders hold what is written
# down in the README. Each package is a source; the pools below draw each
# source equally often, so that a package with thousands of sprites does not
# crowd out one with a dozen wallpapers.
#   name: (package, kind, folder patterns kept, most pictures taken, smallest side)
PACKAGES = {
    "tuxpaint": ("tuxpaint-stamps-default", "sorted", ["/stamps/"], 400, 160),
    "wesnoth": ("wesnoth-1.16-data", "drawing", ["/portraits/", "/units/", "/terrain/", "/story/"], 400, 160),
    "widelands": ("widelands-data", "drawing", ["/tribes/", "/world/", "/images/"], 300, 160),
    "freeciv": ("freeciv-data", "drawing", ["/buildings/", "/wonders/", "/hexemplio/", "/amplio2/", "/misc/"], 150, 96),
    "clipartpng": ("openclipart-png", "drawing", ["/png/"], 300, 200),
    "ukui": ("ukui-wallpapers", "drawing", ["/backgrounds/"], 20, 400),
    "gnome": ("gnome-backgrounds", "drawing", ["/backgrounds/gnome/"], 20, 400),
    "sway": ("sway-backgrounds", "drawing", ["_1920x1080", "_2048x1536.png"], 4, 400),
    "eduart": ("debian-edu-artwork-emerald debian-edu-artwork-homeworld debian-edu-artwork-buster "
               "debian-edu-artwork-softwaves debian-edu-artwork-spacefun", "drawing",
               ["/background.png", "/grub-16x9.png", "/logo+emerald.png"], 20, 400),
    # held out whole: the cross-source set, never trained on
    "flare": ("flare-game", "drawing", ["/images/portraits/"], 10, 160),
    "pingus": ("pingus-data", "drawing", ["/images/textures/", "/core/menu/", "/groundpieces/"], 10, 200),
}
CROSS_SOURCES = ("flare", "pingus")
# Photographs of the two sample-data packages, held out whole as well.
CROSS_PHOTOS = [SKIMAGE + "/" + n for n in (
    "astronaut.png", "chelsea.png", "coffee.png", "rocket.jpg", "motorcycle_left.png", "hubble_deep_field.jpg",
    "ihc.png", "retina.jpg", "camera.png", "coins.png", "moon.png", "gravel.png")] + [MPL + "/grace_hopper.jpg"]
# Font packages that text training never sees; the cross-source text pages use them.
CROSS_FONTS = ("urw-base35/", "croscore/")


def package_files(name):
    pkgs, _, patterns, most, side = PACKAGES[name]
    out = []
    for pkg in pkgs.split():
        listing = subprocess.run(["dpkg", "-L", pkg], capture_output=True, text=True).stdout.split("\n")
        out += [f for f in listing if f.lower().endswith((".png", ".jpg", ".jpeg", ".webp"))
                and any(p in f for p in patterns) and os.path.isfile(f)]
    out = sorted(set(out))
    random.Random(name).shuffle(out)
    keep = []
    for f in out:
        try:
            w, h = Image.open(f).size
        except Exception:
            continue
        if min(w, h) >= side and w * h <= 24_000_000:
            keep.append(f)
        if len(keep) >= most:
            break
    return keep


def looks_photographic(u8, opaque):
    """True for a photograph (or a photo cut-out): its opaque pixels spread over
    many colours, where a drawing's sit on a few flat ones."""
    px = (u8[opaque] >> 3).astype(np.int32)
    if len(px) < 4096:
        return False
    codes = px[:, 0] * 1024 + px[:, 1] * 32 + px[:, 2]
    counts = np.sort(np.bincount(codes))[::-1]
    return counts[:12].sum() < 0.3 * len(px) and np.count_nonzero(counts) > 500


def load_rgba(path):
    im = Image.open(path).convert("RGBA")
    return np.asarray(im)


# Held out for evaluation: never cut into training patches.
EVAL_PHOTOS = [
    SKIMAGE + "/astronaut.png", SKIMAGE + "/coffee.png", SKIMAGE + "/chelsea.png",
    SKIMAGE + "/rocket.jpg", SKIMAGE + "/motorcycle_left.png", MPL + "/grace_hopper.jpg",
    MATE + "/nature/Storm.jpg", MATE + "/nature/FreshFlower.jpg",
]
# Near-copies of held-out pictures, kept out of training as well.
EXCLUDED = {SKIMAGE + "/motorcycle_right.png"}
TRAIN_PHOTOS = (
    [MATE + "/abstract/Elephants_5640x3172.jpg"]
    + sorted(p for p in glob.glob(MATE + "/nature/*.jpg") if p not in EVAL_PHOTOS)
)
# Rendered backgrounds: flat colours and gradients, closer to drawings.
RENDERED = sorted(glob.glob(MATE + "/desktop/*.png") + glob.glob(MATE + "/abstract/*.png"))

LATIN_FONTS = [
    "dejavu/DejaVuSans", "dejavu/DejaVuSerif", "dejavu/DejaVuSansMono", "dejavu/DejaVuSansCondensed",
    "liberation2/Liberation", "croscore/", "freefont/Free", "noto/NotoSans-", "noto/NotoSerif-",
    "noto/NotoMono", "noto/NotoSansMono-", "urw-base35/",
]
MONO_HINTS = ("Mono", "Cousine", "Courier")


def fonts(cross=False):
    """The training fonts, or with cross=True the held-out ones."""
    out = []
    for f in sorted(glob.glob("/usr/share/fonts/truetype/*/*.ttf") + glob.glob("/usr/share/fonts/opentype/*/*.otf")):
        rel = "/".join(f.split("/")[-2:])
        if any(rel.startswith(p) for p in LATIN_FONTS) and "Symbol" not in f and "D050000L" not in f \
                and "Z003" not in f and any(rel.startswith(p) for p in CROSS_FONTS) == cross:
            out.append(f)
    return out


def load_rgb(path):
    im = Image.open(path)
    if im.mode in ("RGBA", "LA", "P"):
        im = im.convert("RGBA")
        bg = Image.new("RGBA", im.size, (255, 255, 255, 255))
        im = Image.alpha_composite(bg, im)
    return np.asarray(im.convert("RGB"))


def save(u8, path):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    Image.fromarray(u8).save(path)


def fit(u8, longest):
    h, w = u8.shape[:2]
    s = longest / max(h, w)
    if s >= 1:
        return u8
    return to_u8(resample(to_f(u8), int(round(w * s)), int(round(h * s))))


def crop8(u8):
    h, w = u8.shape[:2]
    return u8[:h - h % 8, :w - w % 8]


# ------------------------------------------------------------------- text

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


def render_text(rng, w, h, px, photo_bg=None, style=None, font_files=None):
    """A w x h picture of text at a font size of px pixels: a document, code, a
    sign or a caption on a picture."""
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
    im = Image.new("RGB", (w, h), bg)
    if style == "photo":
        im = Image.fromarray(photo_bg)
    d = ImageDraw.Draw(im)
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


# ---------------------------------------------------------------- sources

def prepare_sources():
    rng = np.random.default_rng(1)
    # photographs: the big ones at two scales, so that HR detail is clean and varied
    for p in EVAL_PHOTOS:
        save(crop8(fit(load_rgb(p), 640)), os.path.join(EVAL, "photo", os.path.basename(p).rsplit(".", 1)[0] + ".png"))
    n = 0
    for p in TRAIN_PHOTOS:
        im = load_rgb(p)
        longest = max(im.shape[:2])
        for target in (1600, 900) if longest > 1700 else (longest,):
            save(fit(im, target), os.path.join(SRC, "photo", "mate-%03d.png" % n))
            n += 1
    for i, p in enumerate(RENDERED):
        save(fit(load_rgb(p), 1200), os.path.join(SRC, "drawing", "matebg-%02d.png" % i))
    print("photos:", n, "held out:", len(EVAL_PHOTOS))

    # drawings: a seeded sample of the clip art, rendered at varied sizes
    svgs = sorted(glob.glob(CLIPART + "/**/*.svg", recursive=True))
    random.Random(7).shuffle(svgs)
    made, held = 0, 0
    for s in svgs:
        if made >= 360 and held >= 6:
            break
        width = int(rng.integers(500, 1000))
        out = os.path.join(SRC, "tmp.png")
        try:
            subprocess.run(["rsvg-convert", "-w", str(width), "-o", out, s], check=True, timeout=20,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            im = Image.open(out).convert("RGBA")
        except Exception:
            continue
        if im.size[1] < 200 or im.size[1] > 2000:
            continue
        bg = Image.new("RGBA", im.size, (255, 255, 255, 255) if rng.random() < 0.7
                       else tuple(rand_colour(rng, 180)) + (255,))
        u8 = np.asarray(Image.alpha_composite(bg, im).convert("RGB"))
        if u8.std() < 20 or (u8 < 250).mean() < 0.1:
            continue
        if held < 6:
            save(crop8(fit(u8, 640)), os.path.join(EVAL, "drawing", "d%d.png" % held))
            held += 1
        else:
            save(u8, os.path.join(SRC, "drawing", "clipart-%03d.png" % made))
            made += 1
    os.remove(os.path.join(SRC, "tmp.png"))
    print("drawings:", made, "held out:", held)

    # text pages for evaluation, at sizes where the shrunk page still reads
    photos = sorted(glob.glob(os.path.join(EVAL, "photo", "*.png")))
    for i in range(4):
        px = [28, 36, 44, 56][i]
        bg = load_rgb(photos[i])[:384, :512] if i == 3 else None
        page = render_text(np.random.default_rng(100 + i), 512, 384, px, bg)
        save(page, os.path.join(EVAL, "text", "t%d.png" % i))
    print("text pages: 4 held out")
    prepare_packages(rng)
    prepare_cross()


def prepare_packages(rng, names=None):
    """Training pictures of the packages, and the drawings of the held-out ones.
    Cut-outs go on white, now and then on a light colour."""
    for name in names or PACKAGES:
        kind = PACKAGES[name][1]
        cross = name in CROSS_SOURCES
        made = {"photo": 0, "drawing": 0}
        for f in package_files(name):
            try:
                rgba = load_rgba(f)
            except Exception:
                continue
            opaque = rgba[..., 3] > 127
            k = kind if kind != "sorted" else ("photo" if looks_photographic(rgba[..., :3], opaque) else "drawing")
            a = rgba[..., 3:].astype(np.float32) / 255
            bg = np.array((255, 255, 255) if rng.random() < 0.8 else rand_colour(rng, 180), np.float32)
            u8 = (rgba[..., :3] * a + bg * (1 - a) + 0.5).astype(np.uint8)
            if cross:
                if u8.std() < 25 or made[k] >= 8:
                    continue
                save(crop8(fit(u8, 640)), os.path.join(CROSS, k, "%s-%d.png" % (name, made[k])))
            else:
                save(fit(u8, 1600), os.path.join(SRC, k, "%s%s-%03d.png" % (name, "photo" if kind == "sorted" and k == "photo" else "", made[k])))
            made[k] += 1
        print(name, "photos:", made["photo"], "drawings:", made["drawing"], "(held out)" if cross else "")


def prepare_cross():
    """The cross-source set: photographs and text from sources that training
    never sees (the drawings come from prepare_packages)."""
    for p in CROSS_PHOTOS:
        save(crop8(fit(load_rgb(p), 640)), os.path.join(CROSS, "photo", os.path.basename(p).rsplit(".", 1)[0] + ".png"))
    photos = sorted(glob.glob(os.path.join(CROSS, "photo", "*.png")))
    held = fonts(cross=True)
    # small print: an x-height of about 3 to 8 pixels once shrunk by 4
    for i, (px, style) in enumerate([(24, "doc"), (28, "sign"), (32, "doc"), (36, "code"), (44, "photo"),
                                     (52, "doc"), (28, "photo"), (64, "sign")]):
        rng = np.random.default_rng(200 + i)
        bg = load_rgb(photos[i % len(photos)])[:384, :512] if style == "photo" else None
        if bg is not None and bg.shape[:2] != (384, 512):
            bg = to_u8(resample(to_f(bg), 512, 384))
        save(render_text(rng, 512, 384, px, bg, style, held), os.path.join(CROSS, "text", "t%d.png" % i))
    print("cross-source: photos", len(CROSS_PHOTOS), "text pages 8")


# ------------------------------------------------------------------ pairs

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


def make_pairs(model, count):
    scale, kinds, lr_size = RECIPES[model].scale, RECIPES[model].kinds, RECIPES[model].patch
    rng = np.random.default_rng(sum(map(ord, model)))
    hr_size = lr_size * scale
    lrs = np.zeros((count, lr_size, lr_size, 3), np.uint8)
    hrs = np.zeros((count, hr_size, hr_size, 3), np.uint8)
    pool = Pool([k for k in kinds if k != "text"] or ["photo"], rng)
    # one pool per kind where the kind is drawn first: there are ten times as
    # many drawings as photographs, and a shared pool would hand out drawings
    pools = {k: Pool([k], rng) for k in ("photo", "drawing")}
    n = 0
    while n < count:
        if model == "type":
            # most of it small print: an x-height of 3 to 8 pixels once shrunk
            px = int(rng.integers(5, 17) if rng.random() < 0.7 else rng.integers(17, 29)) * scale
            bg = pool.region(hr_size) if rng.random() < 0.3 else None
            hr = render_text(rng, hr_size, hr_size, px, bg)
            lr = degrade_sr(hr, scale, rng, "text")
            pieces = [(lr, hr)]
        elif model == "jpg1":
            # mostly photographs at the low qualities that show blocks, which is
            # what the model is measured on; some drawings, text and better
            # qualities so that it leaves those alone
            kind = rng.choice(["photo"] * 17 + ["drawing", "drawing", "text"])
            if kind == "text":
                hr = render_text(rng, 4 * lr_size, 4 * lr_size, int(rng.integers(10, 40)))
            else:
                hr = pools[kind].region(4 * lr_size)
                if kind == "photo" and rng.random() < 0.5:
                    hr = shrink(pools[kind].region(8 * lr_size), 2, "area")
            hr = augment(hr, rng)
            q = int(rng.integers(41, 91)) if rng.random() < 0.15 else int(rng.integers(10, 41))
            lr = jpeg(hr, q, 0 if rng.random() < 0.15 else -1)
            # pieces start on the 8 x 8 block grid, as a picture's corner does
            pieces = [(lr[y:y + lr_size, x:x + lr_size], hr[y:y + lr_size, x:x + lr_size])
                      for y in (0, lr_size, 2 * lr_size) for x in (0, lr_size, 2 * lr_size) if rng.random() < 0.5]
        elif model == "gif4":
            big = augment(pools[rng.choice(["photo", "drawing"])].region(4 * hr_size), rng)
            clean = shrink(big, scale, rng.choice(["mitchell", "mitchell", "area", "bicubic"]))
            lr = dither(clean, rng)
            pieces = [(lr[y:y + lr_size, x:x + lr_size], big[y * scale:(y + lr_size) * scale, x * scale:(x + lr_size) * scale])
                      for y in (0, lr_size, 2 * lr_size, 3 * lr_size) for x in (0, 2 * lr_size)]
        else:
            big = pool.region(2 * hr_size)
            if model == "gen" and rng.random() < 0.3:
                big = shrink(pool.region(4 * hr_size), 2, "area")
            big = augment(big, rng)
            lr = degrade_sr(big, scale, rng, "photo" if model == "gen" else "drawing")
            pieces = [(lr[y:y + lr_size, x:x + lr_size], big[y * scale:(y + lr_size) * scale, x * scale:(x + lr_size) * scale])
                      for y in (0, lr_size) for x in (0, lr_size)]
        for lr, hr in pieces:
            if n < count:
                lrs[n], hrs[n] = lr, hr
                n += 1
        if n % 1000 < len(pieces):
            print(model, n, flush=True)
    os.makedirs(DATA, exist_ok=True)
    for suffix, arr in (("_lr", lrs), ("_hr", hrs)):
        path = os.path.join(DATA, model + suffix)
        np.save(path + ".tmp.npy", arr)
        os.replace(path + ".tmp.npy", path + ".npy")


if __name__ == "__main__":
    if len(sys.argv) < 2 or sys.argv[1] not in ("sources", "pairs"):
        sys.exit(__doc__)
    if sys.argv[1] == "sources":
        prepare_sources()
    else:
        for m in sys.argv[2:] or list(RECIPES):
            make_pairs(m, RECIPES[m].pairs)
