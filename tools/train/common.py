#!/usr/bin/python3
"""Shared helpers of the training pipeline: folders, resampling filters, the
degradations the models learn to undo, the measures, and the process's memory
setting. What each model is lives in recipes.py."""

import ctypes
import io
import math
import os

import numpy as np
from PIL import Image, ImageFilter

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
WORK = os.path.join(HERE, "work")
SRC = os.path.join(WORK, "src")        # prepared training pictures, by kind
EVAL = os.path.join(WORK, "eval")      # held-out pictures, never trained on
CROSS = os.path.join(WORK, "cross")    # held-out pictures from sources training never sees
DATA = os.path.join(WORK, "data")      # patch pairs, one set per model
CKPT = os.path.join(HERE, "checkpoints")
MODELS = os.path.join(TOP, "models")


# ---------------------------------------------------------------- resampling

def mitchell(x):
    """Mitchell-Netravali cubic with B = C = 1/3."""
    b = c = 1.0 / 3.0
    x = abs(x)
    if x < 1:
        return ((12 - 9 * b - 6 * c) * x ** 3 + (-18 + 12 * b + 6 * c) * x ** 2 + (6 - 2 * b)) / 6
    if x < 2:
        return ((-b - 6 * c) * x ** 3 + (6 * b + 30 * c) * x ** 2 + (-12 * b - 48 * c) * x + (8 * b + 24 * c)) / 6
    return 0.0


def lanczos2(x):
    x = abs(x)
    if x < 1e-9:
        return 1.0
    if x >= 2:
        return 0.0
    px = math.pi * x
    return 2 * math.sin(px) * math.sin(px / 2) / (px * px)


def _weights(n_in, n_out, kernel, support):
    """Row-stochastic matrix of a separable resample along one axis. When
    shrinking, the kernel is widened by the reduction so that every source pixel
    contributes; taps past the edge fall on the edge pixel."""
    scale = n_in / n_out
    widen = max(scale, 1.0)
    m = np.zeros((n_out, n_in), np.float64)
    for i in range(n_out):
        centre = (i + 0.5) * scale
        lo = int(math.floor(centre - support * widen))
        hi = int(math.ceil(centre + support * widen))
        for j in range(lo, hi + 1):
            w = kernel((j + 0.5 - centre) / widen)
            if w != 0.0:
                m[i, min(max(j, 0), n_in - 1)] += w
        m[i] /= m[i].sum()
    return m.astype(np.float32)


_wcache = {}


def resample(img, w, h, kernel=mitchell, support=2.0):
    """Resamples an H x W x C float array (0..1) to h x w."""
    key_y = (img.shape[0], h, kernel)
    key_x = (img.shape[1], w, kernel)
    for key in (key_y, key_x):
        if key not in _wcache:
            _wcache[key] = _taps(_weights(key[0], key[1], kernel, support))
    out = _apply(_wcache[key_y], img.astype(np.float32))
    return _apply(_wcache[key_x], out.transpose(1, 0, 2)).transpose(1, 0, 2).copy()


def _taps(m):
    """A resample matrix as its few taps a row: (source indices, weights),
    each n_out x K. A dense product spends nearly all its work on zeros (a
    wallpaper took minutes)."""
    k = max(1, int((m != 0).sum(1).max()))
    idx = np.zeros((m.shape[0], k), np.intp)
    w = np.zeros((m.shape[0], k), np.float32)
    for i, row in enumerate(m):
        nz = np.nonzero(row)[0]
        idx[i, :len(nz)], w[i, :len(nz)] = nz, row[nz]
    return idx, w


def _apply(m, img):
    """Resamples along the first axis of img."""
    if not isinstance(m, tuple):
        m = _taps(m)
    idx, w = m
    out = np.zeros((idx.shape[0],) + img.shape[1:], np.float32)
    for t in range(idx.shape[1]):
        out += w[:, t, None, None] * img[idx[:, t]]
    return out


def downscale_by(img, factor):
    """The application's shrink of an engine result or a noisy source: Mitchell,
    sizes truncated."""
    h, w = img.shape[0] // factor, img.shape[1] // factor
    return resample(img, w, h, mitchell, 2.0)


def to_u8(img):
    return (np.clip(img, 0, 1) * 255 + 0.5).astype(np.uint8)


def to_f(u8):
    return u8.astype(np.float32) / 255


PIL_FILTERS = {
    "area": Image.BOX,
    "bilinear": Image.BILINEAR,
    "bicubic": Image.BICUBIC,
    "lanczos": Image.LANCZOS,
}


def shrink(u8, factor, how):
    """Shrinks an H x W x 3 uint8 array by an integer factor with a named filter."""
    h, w = u8.shape[0] // factor, u8.shape[1] // factor
    if how == "mitchell":
        return to_u8(resample(to_f(u8), w, h))
    return np.asarray(Image.fromarray(u8).resize((w, h), PIL_FILTERS[how]))


# -------------------------------------------------------------- degradations

def jpeg(u8, quality, subsampling=-1):
    buf = io.BytesIO()
    kw = {"quality": int(quality)}
    if subsampling >= 0:
        kw["subsampling"] = subsampling
    Image.fromarray(u8).save(buf, "JPEG", **kw)
    buf.seek(0)
    return np.asarray(Image.open(buf).convert("RGB"))


def blur(u8, sigma):
    if sigma <= 0.05:
        return u8
    return np.asarray(Image.fromarray(u8).filter(ImageFilter.GaussianBlur(sigma)))


def add_noise(u8, rng, sigma):
    f = u8.astype(np.float32)
    if rng.random() < 0.3:   # grey (luma) noise
        n = rng.normal(0, sigma, u8.shape[:2] + (1,))
    else:
        n = rng.normal(0, sigma, u8.shape)
    return np.clip(f + n + 0.5, 0, 255).astype(np.uint8)


def degrade_sr(hr, factor, rng, kind):
    """Low-resolution input for a x2/x4/x8 model: a shrink with one of the
    common filters, with mild blur, noise and light JPEG now and then;
    photographs and drawings are a clean shrink six times in ten. A noisy
    source shrunk with Mitchell stands for the noise-removal paths, which
    shrink the source before the model sees it.

    The blur is kept light for photographs and drawings: a model taught that a
    soft input stands for a sharp original sharpens pictures that are soft to
    begin with (painted textures, out-of-focus photographs) and rings there."""
    x = hr
    path = rng.random()
    if path < 0.15:
        # noise removal: noisy or blocky full-size source, Mitchell pre-shrink
        if rng.random() < 0.6:
            x = add_noise(x, rng, rng.uniform(2, 25))
        else:
            x = jpeg(x, rng.integers(20, 80))
        return shrink(x, factor, "mitchell")
    if kind != "text" and rng.random() < 0.7:
        # a clean downsized picture, what most pictures brought for enlarging are
        return shrink(x, factor, rng.choice(["bicubic", "bicubic", "lanczos", "area", "mitchell"]))
    if rng.random() < 0.3:
        x = blur(x, rng.uniform(0.2, (0.5 if kind == "text" else 0.3) * factor))
    how = rng.choice(["area", "bilinear", "bicubic", "lanczos", "mitchell"])
    lr = shrink(x, factor, how)
    if rng.random() < 0.25:
        lr = add_noise(lr, rng, rng.uniform(0.5, 4 if kind == "photo" else 2))
    if rng.random() < 0.2:
        lr = jpeg(lr, rng.integers(70, 96))
    return lr


BAYER8 = None


def bayer(n):
    m = np.array([[0]])
    while m.shape[0] < n:
        m = np.block([[4 * m, 4 * m + 2], [4 * m + 3, 4 * m + 1]])
    return (m + 0.5) / (n * n)


def ordered_dither(u8, pal_img, ncolors, rng):
    """Bayer-matrix dither onto the palette of pal_img (a P image)."""
    n = int(rng.choice([2, 4, 8]))
    thr = bayer(n) - 0.5
    h, w = u8.shape[:2]
    t = np.tile(thr, (h // n + 1, w // n + 1))[:h, :w, None]
    spread = 255.0 / (ncolors ** (1 / 3)) * rng.uniform(0.6, 1.2)
    f = np.clip(u8.astype(np.float32) + t * spread, 0, 255).astype(np.uint8)
    return np.asarray(Image.fromarray(f).quantize(palette=pal_img, dither=Image.NONE).convert("RGB"))


def dither(u8, rng, plain=0.0):
    """Reduces a picture to 256, 64 or 16 colours with error diffusion or an
    ordered dither, as GIF files often are; with the chance `plain`, to the
    nearest colour of the palette with no dither at all (drawn last, so that
    the held-out pictures, made with plain=0, stay as they were)."""
    ncolors = int(rng.choice([256, 64, 16]))
    im = Image.fromarray(u8)
    if rng.random() < 0.15:
        pal = Image.new("P", (1, 1))
        web = [v for r in range(6) for g in range(6) for b in range(6) for v in (r * 51, g * 51, b * 51)]
        pal.putpalette(web + [0] * (768 - len(web)))
        ncolors = 216
    else:
        method = Image.MEDIANCUT if rng.random() < 0.7 else Image.FASTOCTREE
        pal = im.quantize(ncolors, method=method, dither=Image.NONE)
    if plain and rng.random() < plain:
        return np.asarray(im.quantize(palette=pal, dither=Image.NONE).convert("RGB"))
    if rng.random() < 0.6:
        return np.asarray(im.quantize(palette=pal, dither=Image.FLOYDSTEINBERG).convert("RGB"))
    return ordered_dither(u8, pal, ncolors, rng)


# ------------------------------------------------------------------ measures

def luma(u8):
    f = u8.astype(np.float64)
    return (65.481 * f[..., 0] + 128.553 * f[..., 1] + 24.966 * f[..., 2]) / 255 + 16


def psnr_y(a, b, border=4):
    ya, yb = luma(a), luma(b)
    if border:
        ya, yb = ya[border:-border, border:-border], yb[border:-border, border:-border]
    mse = np.mean((ya - yb) ** 2)
    return 99.0 if mse == 0 else 10 * math.log10(255 ** 2 / mse)


def _gauss_filter(x, sigma=1.5, radius=5):
    """The usual 11 x 11 Gaussian window of SSIM, valid part only."""
    k = np.exp(-0.5 * (np.arange(-radius, radius + 1) / sigma) ** 2)
    k /= k.sum()
    n = 2 * radius
    rows = sum(k[i] * x[i:x.shape[0] - n + i] for i in range(n + 1))
    return sum(k[i] * rows[:, i:x.shape[1] - n + i] for i in range(n + 1))


def ssim_y(a, b, border=4):
    ya, yb = luma(a), luma(b)
    if border:
        ya, yb = ya[border:-border, border:-border], yb[border:-border, border:-border]
    c1, c2 = (0.01 * 255) ** 2, (0.03 * 255) ** 2
    mu_a, mu_b = _gauss_filter(ya), _gauss_filter(yb)
    saa = _gauss_filter(ya * ya) - mu_a ** 2
    sbb = _gauss_filter(yb * yb) - mu_b ** 2
    sab = _gauss_filter(ya * yb) - mu_a * mu_b
    m = ((2 * mu_a * mu_b + c1) * (2 * sab + c2)) / ((mu_a ** 2 + mu_b ** 2 + c1) * (saa + sbb + c2))
    return float(m.mean())


# ------------------------------------------------------------------- process

def keep_heap():
    """Asks glibc to keep freed memory instead of handing it back after every
    step: a training step frees and reallocates the same large buffers, and
    returning them costs a page fault per page on the next step (seen as a third
    of the run's time spent in the kernel, and three times fewer iterations)."""
    try:
        libc = ctypes.CDLL("libc.so.6")
    except OSError:
        return
    m_trim_threshold, m_top_pad = -1, -2
    libc.mallopt(m_trim_threshold, 1 << 30)
    libc.mallopt(m_top_pad, 256 << 20)


# ------------------------------------------------------------ picture files

def load_rgba(path):
    im = Image.open(path).convert("RGBA")
    return np.asarray(im)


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
