"""The training pictures: Debian's packages sorted into photographs and
drawings (painted, drawn or rendered art), written to work/src/KIND. Which
pictures are held out instead is heldout.py's to say."""

import glob
import io
import os
import random
import subprocess
import zipfile

import numpy as np
from PIL import Image

import heldout
import qtresources
from common import SRC, fit, load_rgb, save, shrink
from text import rand_colour

MATE = heldout.MATE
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
    # held out whole (heldout.CROSS_SOURCES): the cross-source set, never trained on
    "flare": ("flare-game", "drawing", ["/images/portraits/"], 10, 160),
    "pingus": ("pingus-data", "drawing", ["/images/textures/", "/core/menu/", "/groundpieces/"], 10, 200),
    # photographs: fields, snowy woods, the sea and the Mars and Moon panoramas of stellarium's
    # landscapes (their skies are transparent and cut off), its deep-sky photographs, and
    # ufoai's photographic ground and material textures (inside its .pk3, a zip)
    "stelland": ("stellarium-data", "photo", ["/landscapes/garching/garching-gl", "/grossmugl_leeberg_crop11",
                                              "/landscapes/ocean/ocean", "/landscapes/mars/mars.png",
                                              "/landscapes/moon/apollo17.png"]
                 + ["/guereins/guereins%d.png" % i for i in range(1, 9)]
                 + ["/hurricane/hurricane%d.png" % i for i in (1, 7, 8)], 40, 256),
    "nebulae": ("stellarium-data", "photo", ["/nebulae/default/"], 40, 512),
    "ufoai": ("ufoai-textures", "photo", ["textures/tex_nature/", "textures/tex_material/"], 150, 256),
}
# What a source's folders hold that is not what it is taken for, by name: ufoai's texture maps
# that are no pictures of anything (surface normals), its painted paths and ground transitions,
# its plain colours and its drawn water, windows and rails.
LEFT_OUT = {"ufoai": ("_nm.", "_nm_", "_way", "dirt_se", "c_", "_gray", "circle", "water", "window", "railway")}
# gcompris-qt-data's photographs, inside its Qt resource files: which files hold
# photographs was sorted by looking at them (see the README). They are lossy
# WebP and JPEG, so they are shrunk by 2 before they serve as originals.
#   resource file: source name
GCOMPRIS_RCC = "/usr/share/gcompris-qt/rcc"
GCOMPRIS = {
    "erase": "gcanimals",               # animals in nature, 1920 x 1080
    "explore_monuments": "gcmonuments",  # monuments and landscapes, 1024
    "explore_farm_animals": "gcfarm",
    "clickgame": "gcsea",               # underwater scenes
    "explore_world_animals": "gcwild",  # animals
    "explore_world_music": "gcmusic",   # people, instruments and concerts
}
TRAIN_PHOTOS = (
    [MATE + "/abstract/Elephants_5640x3172.jpg"]
    + sorted(p for p in glob.glob(MATE + "/nature/*.jpg") if p not in heldout.WITHIN_PHOTOS)
)
# Rendered backgrounds: flat colours and gradients, closer to drawings.
RENDERED = sorted(glob.glob(MATE + "/desktop/*.png") + glob.glob(MATE + "/abstract/*.png"))


def is_picture(f, patterns, left_out):
    return (f.lower().endswith((".png", ".jpg", ".jpeg", ".webp")) and any(p in f for p in patterns)
            and not any(m in os.path.basename(f).lower() for m in left_out))


def open_listed(f):
    """A picture of package_files: a file, or ARCHIVE!MEMBER inside a game's .pk3 (a zip)."""
    if "!" in f:
        archive, member = f.split("!", 1)
        with zipfile.ZipFile(archive) as z:
            return Image.open(io.BytesIO(z.read(member)))
    return Image.open(f)


def package_files(name):
    pkgs, _, patterns, most, side = PACKAGES[name]
    left_out = LEFT_OUT.get(name, ())
    out = []
    for pkg in pkgs.split():
        listing = subprocess.run(["dpkg", "-L", pkg], capture_output=True, text=True).stdout.split("\n")
        out += [f for f in listing if is_picture(f, patterns, left_out) and os.path.isfile(f)]
        for archive in (f for f in listing if f.endswith(".pk3") and os.path.isfile(f)):
            with zipfile.ZipFile(archive) as z:
                out += [archive + "!" + m for m in z.namelist() if is_picture(m, patterns, left_out)]
    out = sorted(set(out))
    random.Random(name).shuffle(out)
    keep = []
    for f in out:
        try:
            w, h = open_listed(f).size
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


def prepare_sources():
    """The training pictures of every source, into work/src/KIND, and the
    held-out ones where heldout.py puts them."""
    rng = np.random.default_rng(1)
    # photographs: the big ones at two scales, so that HR detail is clean and varied
    heldout.within_photos()
    n = 0
    for p in TRAIN_PHOTOS:
        im = load_rgb(p)
        longest = max(im.shape[:2])
        for target in (1600, 900) if longest > 1700 else (longest,):
            save(fit(im, target), os.path.join(SRC, "photo", "mate-%03d.png" % n))
            n += 1
    for i, p in enumerate(RENDERED):
        save(fit(load_rgb(p), 1200), os.path.join(SRC, "drawing", "matebg-%02d.png" % i))
    print("photos:", n, "held out:", len(heldout.WITHIN_PHOTOS))
    prepare_gcompris()

    # drawings: a seeded sample of the clip art, rendered at varied sizes
    svgs = sorted(glob.glob(CLIPART + "/**/*.svg", recursive=True))
    random.Random(7).shuffle(svgs)
    made, held = 0, 0
    for s in svgs:
        if made >= 360 and held >= heldout.WITHIN_DRAWINGS:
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
        if held < heldout.WITHIN_DRAWINGS:
            heldout.save_held(u8, "within", "drawing", "d%d" % held)
            held += 1
        else:
            save(u8, os.path.join(SRC, "drawing", "clipart-%03d.png" % made))
            made += 1
    os.remove(os.path.join(SRC, "tmp.png"))
    print("drawings:", made, "held out:", held)

    heldout.within_text_pages()
    prepare_packages(rng)
    heldout.cross_photos_and_text()


def prepare_gcompris():
    """The photographs of gcompris's resource files, shrunk by 2: training
    pictures, a few held out as "within" pictures, and whole files held out
    as cross-source ones."""
    for rcc, name in GCOMPRIS.items():
        found = sorted((n, raw) for n, raw in qtresources.files(os.path.join(GCOMPRIS_RCC, rcc + ".rcc"))
                       if n.lower().endswith((".webp", ".jpg", ".jpeg")))
        random.Random(name).shuffle(found)
        made = 0
        for n, raw in found:
            im = Image.open(io.BytesIO(raw))
            if min(im.size) < 300:
                continue
            u8 = shrink(np.asarray(im.convert("RGB")), 2, "area")
            split = heldout.gcompris_split(name, made)
            if split:
                heldout.save_held(u8, split, "photo", "%s-%d" % (name, made))
            else:
                save(u8, os.path.join(SRC, "photo", "%s-%03d.png" % (name, made)))
            made += 1
        print(name, "photos:", made, "held out:", heldout.GCOMPRIS.get(name, 0))


def opaque_rows(rgba, side=128):
    """A photograph's longest run of wholly opaque rows (a landscape without its cut-off sky), or
    None when that is less than `side` rows."""
    whole = np.concatenate([[False], (rgba[..., 3] == 255).all(axis=1), [False]])
    edges = np.flatnonzero(whole[1:] != whole[:-1]).reshape(-1, 2)
    if len(edges) == 0:
        return None
    top, bottom = max(edges, key=lambda e: e[1] - e[0])
    return np.ascontiguousarray(rgba[top:bottom, :, :3]) if bottom - top >= side else None


def prepare_packages(rng, names=None):
    """Training pictures of the packages, and the drawings of the held-out ones.
    Cut-outs go on white, now and then on a light colour."""
    for name in names or PACKAGES:
        kind = PACKAGES[name][1]
        cross = name in heldout.CROSS_SOURCES
        made = {"photo": 0, "drawing": 0}
        for f in package_files(name):
            try:
                rgba = np.asarray(open_listed(f).convert("RGBA"))
            except Exception:
                continue
            if kind == "photo":
                u8 = opaque_rows(rgba)
                if u8 is None or u8.std() < 8:
                    continue
                save(fit(u8, 1600), os.path.join(SRC, "photo", "%s-%03d.png" % (name, made["photo"])))
                made["photo"] += 1
                continue
            opaque = rgba[..., 3] > 127
            k = kind if kind != "sorted" else ("photo" if looks_photographic(rgba[..., :3], opaque) else "drawing")
            a = rgba[..., 3:].astype(np.float32) / 255
            bg = np.array((255, 255, 255) if rng.random() < 0.8 else rand_colour(rng, 180), np.float32)
            u8 = (rgba[..., :3] * a + bg * (1 - a) + 0.5).astype(np.uint8)
            if cross:
                if u8.std() < 25 or made[k] >= heldout.CROSS_PER_SOURCE:
                    continue
                heldout.save_held(u8, "cross", k, "%s-%d" % (name, made[k]))
            else:
                save(fit(u8, 1600), os.path.join(SRC, k, "%s%s-%03d.png" % (name, "photo" if kind == "sorted" and k == "photo" else "", made[k])))
            made[k] += 1
        print(name, "photos:", made["photo"], "drawings:", made["drawing"], "(held out)" if cross else "")
