#!/usr/bin/python3
"""Draws the language flags and the About window's artwork into resources/.

Everything is plain geometry and text drawn here, so the pictures are ours. Run it again after a
change; the outputs are committed.
"""
import math
import os
import sys

from PIL import Image, ImageDraw, ImageFilter, ImageFont

HERE = os.path.dirname(os.path.abspath(__file__))
RESOURCES = os.path.normpath(os.path.join(HERE, "..", "..", "resources"))

# Flags are drawn large and reduced, which smooths the diagonals.
W, H = 570, 350


def new_flag():
    return Image.new("RGB", (W, H), "white")


def horizontal(colours, weights=None):
    image = new_flag()
    draw = ImageDraw.Draw(image)
    weights = weights or [1] * len(colours)
    total = sum(weights)
    y = 0.0
    for colour, weight in zip(colours, weights):
        h = H * weight / total
        draw.rectangle([0, round(y), W, round(y + h)], fill=colour)
        y += h
    return image


def vertical(colours):
    image = new_flag()
    draw = ImageDraw.Draw(image)
    for i, colour in enumerate(colours):
        draw.rectangle([round(W * i / len(colours)), 0, round(W * (i + 1) / len(colours)), H], fill=colour)
    return image


def nordic_cross(field, cross, width=0.2, offset=0.36):
    image = new_flag()
    draw = ImageDraw.Draw(image)
    draw.rectangle([0, 0, W, H], fill=field)
    t = H * width
    cx = W * offset
    draw.rectangle([cx - t / 2, 0, cx + t / 2, H], fill=cross)
    draw.rectangle([0, H / 2 - t / 2, W, H / 2 + t / 2], fill=cross)
    return image


def union():
    blue, red = "#012169", "#C8102E"
    image = new_flag()
    draw = ImageDraw.Draw(image)
    draw.rectangle([0, 0, W, H], fill=blue)
    diagonal = H / 5
    for (x0, y0, x1, y1) in ((0, 0, W, H), (0, H, W, 0)):
        draw.line([(x0, y0), (x1, y1)], fill="white", width=round(diagonal))
    for (x0, y0, x1, y1) in ((0, 0, W, H), (0, H, W, 0)):
        draw.line([(x0, y0), (x1, y1)], fill=red, width=round(diagonal / 3))
    draw.rectangle([W / 2 - H / 6, 0, W / 2 + H / 6, H], fill="white")
    draw.rectangle([0, H / 2 - H / 6, W, H / 2 + H / 6], fill="white")
    draw.rectangle([W / 2 - H / 10, 0, W / 2 + H / 10, H], fill=red)
    draw.rectangle([0, H / 2 - H / 10, W, H / 2 + H / 10], fill=red)
    return image


def czech():
    image = horizontal(["white", "#D7141A"])
    ImageDraw.Draw(image).polygon([(0, 0), (W / 2, H / 2), (0, H)], fill="#11457E")
    return image


def slovak():
    image = horizontal(["white", "#0B4EA2", "#EE1C25"])
    draw = ImageDraw.Draw(image)
    # The shield: white-edged red, a white double cross on blue hills.
    x0, y0, x1 = W * 0.17, H * 0.2, W * 0.43
    bottom = H * 0.84
    def shield(inset, colour):
        left, right, top = x0 + inset, x1 - inset, y0 + inset
        mid = (left + right) / 2
        points = [(left, top), (right, top), (right, H * 0.6)]
        for k in range(0, 11):
            a = k / 10 * math.pi / 2
            points.append((mid + (right - mid) * math.cos(a), H * 0.6 + (bottom - inset - H * 0.6) * math.sin(a)))
        for k in range(10, -1, -1):
            a = k / 10 * math.pi / 2
            points.append((mid - (mid - left) * math.cos(a), H * 0.6 + (bottom - inset - H * 0.6) * math.sin(a)))
        points.append((left, top))
        draw.polygon(points, fill=colour)
    shield(0, "white")
    shield(H * 0.025, "#EE1C25")
    mid = (x0 + x1) / 2
    draw.ellipse([mid - W * 0.1, H * 0.62, mid + W * 0.1, H * 0.9], fill="#0B4EA2")
    arm = H * 0.035
    draw.rectangle([mid - arm, H * 0.27, mid + arm, H * 0.68], fill="white")
    draw.rectangle([mid - W * 0.07, H * 0.36 - arm, mid + W * 0.07, H * 0.36 + arm], fill="white")
    draw.rectangle([mid - W * 0.09, H * 0.49 - arm, mid + W * 0.09, H * 0.49 + arm], fill="white")
    return image


FLAGS = {
    "EN": union,
    "PL": lambda: horizontal(["white", "#DC143C"]),
    "DE": lambda: horizontal(["black", "#DD0000", "#FFCE00"]),
    "CS": czech,
    "FR": lambda: vertical(["#002395", "white", "#ED2939"]),
    "SK": slovak,
    "IT": lambda: vertical(["#009246", "white", "#CE2B37"]),
    "NO": lambda: horizontal(["#AE1C28", "white", "#21468B"]),  # the Dutch table is named NO
    "ES": lambda: horizontal(["#AA151B", "#F1BF00", "#AA151B"], [1, 2, 1]),
    "SV": lambda: nordic_cross("#006AA7", "#FECC02"),
}


def artwork():
    """The tall picture along the About window's left edge: a photograph-like gradient turning
    from coarse pixels at the top into a smooth image at the bottom, with the product name."""
    width, height = 168, 553
    scale = 2
    big = Image.new("RGB", (width * scale, height * scale))
    px = big.load()
    for y in range(height * scale):
        t = y / (height * scale)
        for x in range(width * scale):
            u = x / (width * scale)
            r = 20 + 60 * t + 40 * math.sin(u * 3 + t * 5)
            g = 40 + 90 * t + 30 * math.cos(u * 4 - t * 3)
            b = 110 + 120 * (1 - t) + 20 * math.sin(u * 6)
            px[x, y] = (int(max(0, min(255, r))), int(max(0, min(255, g))), int(max(0, min(255, b))))
    image = big.resize((width, height), Image.LANCZOS)
    # Upper part shown as coarse blocks, the way a small picture looks before it is enlarged.
    block_rows = [(0, 90, 24), (90, 170, 12), (170, 230, 6)]
    for top, bottom, block in block_rows:
        band = image.crop((0, top, width, bottom))
        small = band.resize((max(1, width // block), max(1, (bottom - top) // block)), Image.BOX)
        image.paste(small.resize(band.size, Image.NEAREST), (0, top))
    draw = ImageDraw.Draw(image)
    font_path = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"
    font = ImageFont.truetype(font_path, 34) if os.path.exists(font_path) else ImageFont.load_default()
    text = Image.new("RGBA", (height, 60), (0, 0, 0, 0))
    ImageDraw.Draw(text).text((300, 8), "VANTREL", font=font, fill=(255, 255, 255, 230))
    text = text.rotate(90, expand=True)
    image.paste(text, (width - 70, 0), text)
    draw.line([(width - 1, 0), (width - 1, height)], fill=(210, 210, 210))
    return image


def main():
    os.makedirs(os.path.join(RESOURCES, "flags"), exist_ok=True)
    for code, make in FLAGS.items():
        flag = make().resize((114, 70), Image.LANCZOS)
        ImageDraw.Draw(flag).rectangle([0, 0, 113, 69], outline=(160, 160, 160))
        flag.save(os.path.join(RESOURCES, "flags", code.lower() + ".png"), optimize=True)
    artwork().save(os.path.join(RESOURCES, "about.png"), optimize=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
