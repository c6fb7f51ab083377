#!/usr/bin/python3
"""Makes the sample pictures in test-images/ and the program's logo.png.

Photographs come from the sample data of Debian's python3-skimage whose authors released them into
the public domain or under CC0 (see test-images/SOURCES.md); everything else is drawn here.
"""
import math
import os
import sys

from PIL import Image, ImageDraw, ImageFont

TOP = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
OUT = os.path.join(TOP, "test-images")
SKIMAGE = "/usr/lib/python3/dist-packages/skimage/data"
FONTS = "/usr/share/fonts/truetype/dejavu"


def photo(name):
    path = os.path.join(SKIMAGE, name)
    if not os.path.exists(path):
        sys.exit("missing %s: install python3-skimage" % path)
    return Image.open(path)


def drawing():
    """A small flat-colour drawing with dark outlines, the kind the drawing model is for."""
    w, h = 320, 240
    image = Image.new("RGB", (w, h), "#8fd3f4")
    d = ImageDraw.Draw(image)
    line = "#1d1d1d"
    d.rectangle([0, 170, w, h], fill="#7cc36b", outline=line, width=2)
    d.ellipse([238, 18, 292, 72], fill="#ffd84d", outline=line, width=3)
    for k in range(8):
        a = k * math.pi / 4
        d.line([(265 + 34 * math.cos(a), 45 + 34 * math.sin(a)), (265 + 46 * math.cos(a), 45 + 46 * math.sin(a))],
               fill=line, width=3)
    d.rectangle([60, 110, 170, 190], fill="#f2a65a", outline=line, width=3)
    d.polygon([(50, 112), (115, 60), (180, 112)], fill="#c0392b", outline=line)
    d.line([(50, 112), (115, 60), (180, 112), (50, 112)], fill=line, width=3)
    d.rectangle([100, 145, 128, 190], fill="#6d4c41", outline=line, width=3)
    d.rectangle([72, 125, 92, 145], fill="#d6f0ff", outline=line, width=2)
    d.rectangle([140, 125, 160, 145], fill="#d6f0ff", outline=line, width=2)
    d.rectangle([222, 140, 234, 196], fill="#8d6e63", outline=line, width=2)
    d.ellipse([200, 96, 256, 152], fill="#2e9e44", outline=line, width=3)
    for x, y in ((30, 40), (120, 25)):
        d.ellipse([x, y, x + 60, y + 24], fill="white", outline=line, width=2)
    font = ImageFont.truetype(os.path.join(FONTS, "DejaVuSans-Bold.ttf"), 18)
    d.text((14, 204), "Home, sweet home", font=font, fill=line)
    return image


def text_page():
    """A page of small print, the kind the text model is for."""
    w, h = 360, 260
    image = Image.new("RGB", (w, h), "white")
    d = ImageDraw.Draw(image)
    title = ImageFont.truetype(os.path.join(FONTS, "DejaVuSerif-Bold.ttf"), 16)
    body = ImageFont.truetype(os.path.join(FONTS, "DejaVuSerif.ttf"), 10)
    mono = ImageFont.truetype(os.path.join(FONTS, "DejaVuSansMono.ttf"), 9)
    d.text((14, 10), "Enlarging small pictures", font=title, fill="black")
    paragraph = ("A picture taken from an old web page is often only a few hundred pixels wide. "
                 "Stretched to fill a modern screen it turns into soft blocks, and small print "
                 "becomes unreadable. A network trained on sharp pictures can restore edges that "
                 "plain resampling only blurs: letters keep their shape, lines stay thin.")
    y, line = 36, ""
    for word in paragraph.split():
        trial = (line + " " + word).strip()
        if d.textlength(trial, font=body) > w - 28:
            d.text((14, y), line, font=body, fill="black")
            y, line = y + 13, word
        else:
            line = trial
    d.text((14, y), line, font=body, fill="black")
    y += 22
    for code in ("for (int y = 0; y < height; ++y)", "    blend(row(y), source.row(y), 127);", "return result;"):
        d.text((20, y), code, font=mono, fill="#1a237e")
        y += 12
    y += 10
    d.rectangle([14, y, w - 14, y + 44], outline="#b71c1c", width=2)
    d.text((22, y + 6), "NOTICE", font=ImageFont.truetype(os.path.join(FONTS, "DejaVuSans-Bold.ttf"), 13), fill="#b71c1c")
    d.text((22, y + 25), "Keep copies of the pictures you care about.", font=body, fill="#b71c1c")
    return image


def logo():
    """The program's logo: a small square turning into a large one, on a transparent background."""
    size = 128
    image = Image.new("RGBA", (size, size), (0, 0, 0, 0))
    d = ImageDraw.Draw(image)
    d.rounded_rectangle([4, 4, size - 5, size - 5], radius=22, fill=(33, 66, 170, 255))
    for i, (x, y, s) in enumerate(((20, 78, 18), (42, 50, 30), (72, 18, 40))):
        shade = 150 + i * 45
        d.rectangle([x, y, x + s, y + s], fill=(shade, 220, 255, 255))
    return image


def main():
    os.makedirs(OUT, exist_ok=True)
    photo("astronaut.png").save(os.path.join(OUT, "astronaut.jpg"), quality=92)
    photo("chelsea.png").save(os.path.join(OUT, "cat.png"), optimize=True)
    photo("coffee.png").save(os.path.join(OUT, "coffee.jpg"), quality=92)
    photo("rocket.jpg").save(os.path.join(OUT, "rocket.jpg"), quality=92)
    photo("camera.png").save(os.path.join(OUT, "camera.png"), optimize=True)
    drawing().save(os.path.join(OUT, "drawing.png"), optimize=True)
    text_page().save(os.path.join(OUT, "text.png"), optimize=True)
    # The same cat saved at a very low quality: blocks and ringing for the artifact remover.
    photo("chelsea.png").save(os.path.join(OUT, "cat-artifacts.jpg"), quality=12)
    # Coffee reduced to 16 colours with error diffusion, the way old GIFs look.
    photo("coffee.png").quantize(colors=16, dither=Image.Dither.FLOYDSTEINBERG).save(os.path.join(OUT, "coffee-dithered.gif"))
    logo().save(os.path.join(TOP, "resources", "logo.png"), optimize=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
