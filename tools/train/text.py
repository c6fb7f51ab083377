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


def _wrap(font, words, width):
    """Words set in lines no wider than width."""
    lines, line = [], ""
    for word in words:
        trial = (line + " " + word).strip()
        if line and font.getlength(trial) > width:
            lines.append(line)
            line = word
        else:
            line = trial
    return lines + ([line] if line else [])


def render_layout(rng, w, h, px, aliased=False, font_files=None):
    """A w x h page laid out as documents, help pages and windows are: a
    margin, a heading, paragraphs of print px pixels high, code in a tinted
    box, a framed notice, buttons, check boxes and fields, and as much empty
    page as the text leaves. Mostly dark on white or a light tint; some dark."""
    global CORPUS, FONTS
    if CORPUS is None:
        CORPUS, FONTS = text_corpus(), fonts()
    prose, code = CORPUS
    cands = font_files or FONTS
    monos = [f for f in cands if any(m in f for m in MONO_HINTS)] or cands
    bolds = [f for f in cands if "Bold" in f] or cands

    def font(files, size):
        return ImageFont.truetype(files[rng.integers(len(files))], max(6, int(size)))

    r = rng.random()
    bg = (255, 255, 255) if r < 0.55 else rand_colour(rng, 225, 255) if r < 0.85 else rand_colour(rng, 20, 60)
    dark = bg[0] < 128
    ink = rand_colour(rng, 200, 255) if dark else rand_colour(rng, 0, 60)
    accent = contrast(rng, bg)
    im = Image.new("RGB", (w, h), bg)
    d = ImageDraw.Draw(im)
    if aliased:
        d.fontmode = "1"
    body = font(cands, px)
    margin = int(rng.integers(4, max(5, w // 12)))
    width = w - 2 * margin
    y = margin
    end = h * rng.uniform(0.55, 1.1)   # pages often stop short of the window's foot
    i = int(rng.integers(len(prose)))
    while y < end:
        kind = rng.choice(["heading", "para", "para", "para", "code", "notice", "widgets", "list"])
        lh = int(px * rng.uniform(1.15, 1.5))
        if kind == "heading":
            f = font(bolds, px * rng.uniform(1.2, 2.0))
            d.text((margin, y), " ".join(prose[i % len(prose)].split()[:5]), font=f,
                   fill=accent if rng.random() < 0.3 else ink)
            y += int(f.size * 1.5)
        elif kind in ("para", "list"):
            lines = int(rng.integers(1, 7))
            words = " ".join(prose[(i + k) % len(prose)] for k in range(lines)).split()
            indent = int(px * 1.5) if kind == "list" else 0
            for n, line in enumerate(_wrap(body, words, width - indent)[:lines]):
                if kind == "list" and n % 2 == 0:
                    d.ellipse([margin + px // 3, y + px // 3, margin + px // 3 + max(2, px // 3), y + px // 3 + max(2, px // 3)],
                              fill=ink)
                d.text((margin + indent, y), line, font=body, fill=ink)
                y += lh
        elif kind == "code":
            f = font(monos, px * rng.uniform(0.85, 1.0))
            lines = int(rng.integers(2, 6))
            box = rng.random() < 0.6
            top = y
            if box:
                tint = tuple(int(np.clip(c + (-12 if not dark else 15), 0, 255)) for c in bg)
                d.rectangle([margin, y, w - margin, y + lines * lh + px // 2], fill=tint)
            colour = contrast(rng, bg) if rng.random() < 0.5 else ink
            for k in range(lines):
                d.text((margin + px // 2 + int(rng.integers(0, 3)) * px, top + px // 4 + k * lh),
                       code[(i + k) % len(code)].strip()[:120], font=f, fill=colour)
            y = top + lines * lh + px
        elif kind == "notice":
            f = font(bolds, px * 1.15)
            words = prose[(i + 1) % len(prose)].split()
            lines = _wrap(body, words, width - px)[:2]
            bottom = y + int(f.size * 1.4) + len(lines) * lh + px // 2
            d.rectangle([margin, y, w - margin, bottom], outline=accent, width=max(1, px // 7))
            d.text((margin + px // 2, y + px // 3), " ".join(words[:2]).upper(), font=f, fill=accent)
            for k, line in enumerate(lines):
                d.text((margin + px // 2, y + px // 3 + int(f.size * 1.4) + k * lh), line, font=body, fill=accent)
            y = bottom + px
        else:  # a row of a dialog: buttons, check boxes and fields with their labels
            x = margin
            face = tuple(int(v) for v in rng.integers(200, 245, 3)) if not dark else rand_colour(rng, 50, 90)
            while x < w - margin - 4 * px:
                label = " ".join(prose[int(rng.integers(len(prose)))].split()[:2])[:18] or "OK"
                tw = int(body.getlength(label))
                what = rng.integers(3)
                if what == 0:
                    d.rectangle([x, y, x + tw + px, y + lh + px // 2], fill=face, outline=ink)
                    d.text((x + px // 2, y + px // 4), label, font=body, fill=ink)
                    x += tw + 2 * px
                elif what == 1:
                    d.rectangle([x, y + px // 4, x + px, y + px + px // 4], outline=ink, fill=bg)
                    if rng.random() < 0.5:
                        d.line([x + 2, y + px // 2 + px // 4, x + px // 2, y + px], fill=accent, width=max(1, px // 8))
                    d.text((x + int(px * 1.4), y), label, font=body, fill=ink)
                    x += tw + 3 * px
                else:
                    d.text((x, y), label + ":", font=body, fill=ink)
                    fx = x + tw + px
                    d.rectangle([fx, y, fx + 6 * px, y + lh], fill=(255, 255, 255) if not dark else bg, outline=ink)
                    x = fx + 7 * px
            y += lh + px
        i += 7
        y += int(px * rng.uniform(0.3, 1.2))
    return np.asarray(im)


# Screenshots of dialogs and settings pages in kstars-data's English handbook, sorted by
# looking at them: interface and text only, not the sky charts, plots and pictures of the sky.
# marble-data's handbook has the same kind of dialogs; suggest.py holds those out as a check.
SCREENSHOTS = "/usr/share/doc/HTML/en/kstars"
SCREENSHOT_NAMES = (
    "Add_Object_to_Session_plan Another_way4 Another_way5 Another_way6 Another_way_to_add "
    "Another_way_to_add_part3 Delete_all_images KStars_Neptune Savin_session add_object advanced_page "
    "astrometry_indexes_settings astrometry_settings astrometry_windows_ansvr calc-angdist calc-apcoords "
    "calc-daylength calc-ecliptic calc-eqgal calc-geodetic calc-horizontal calc-julian calc-planetcoords "
    "calc-sidereal calibration_settings capture_settings catalog_details color_editor colors_page "
    "complete_info_ldn create_catalog csv_import csv_import_populated csv_openngc dark_library "
    "delete_catalog detaildialog devicemanager dso_manager dss ekos_page ekos_profile_guider_select "
    "ekos_scheduler execute_session_nt execute_session_the_nt file_settings filter_settings find find2 "
    "fits_page fits_settings focus_ccdfw_group focus_mechanics focus_process focus_settings focuser_group "
    "fovdialog guide_calibration_settings guide_guide_settings guides_page import_catalog indi_page "
    "indicapture indiclient indicontrolpanel limit_settings load_catalog mosaic_adjust_grid "
    "mosaic_confirm_equipment mosaic_create_jobs mosaic_select_grid newfov open_dialog_ldn open_ldn "
    "overwrite_catalog profile_editor profile_editor_scripts satellites_page scriptbuilder sds "
    "sequence_settings solarsystem_page solver_settings supernovae_page terrain_page viewops wut "
    "xplanet_page").split()
HELD_OUT_SCREENSHOTS = "/usr/share/doc/HTML/en/marble"
HELD_OUT_SCREENSHOT_NAMES = (
    "configure-cacheproxy configure-dateandtime configure-navigation configure-plugins configure-routing "
    "configure-synchronization configure-view movie-1 routing-6").split()
