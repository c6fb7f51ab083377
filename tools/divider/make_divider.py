#!/usr/bin/python3
"""Writes the comparison view's divider picture: 55 x 2000 pixels, a 4-bit palette of three
entries (transparent, white, black).

A vertical black-white-black line runs over the full height; half way down a black handle with a
white frame carries two white triangles pointing outwards. The picture is written byte for byte
by this script, so the same script always gives the same file.

Usage: make_divider.py OUTPUT.png
"""

import struct
import sys
import zlib

WIDTH, HEIGHT = 55, 2000
TRANSPARENT, WHITE, BLACK = 0, 1, 2
PALETTE = [(0, 0, 0), (255, 255, 255), (0, 0, 0)]

LINE_COLUMNS = {26: BLACK, 27: WHITE, 28: BLACK}
HANDLE_TOP, HANDLE_BOTTOM = 978, 1022          # inclusive
TRIANGLE_MIDDLE, TRIANGLE_REACH = 999, 15       # rows 984 to 1014
LEFT_FLAT, LEFT_POINT = 24, 9
RIGHT_FLAT, RIGHT_POINT = 31, 46


def draw():
    pixels = [[TRANSPARENT] * WIDTH for _ in range(HEIGHT)]

    for y in range(HEIGHT):
        for x, colour in LINE_COLUMNS.items():
            pixels[y][x] = colour

    for y in range(HANDLE_TOP, HANDLE_BOTTOM + 1):
        for x in range(WIDTH):
            pixels[y][x] = BLACK
    # The white frame sits one pixel inside the handle's edge.
    for x in range(1, WIDTH - 1):
        pixels[HANDLE_TOP + 1][x] = WHITE
        pixels[HANDLE_BOTTOM - 1][x] = WHITE
    for y in range(HANDLE_TOP + 1, HANDLE_BOTTOM):
        pixels[y][1] = WHITE
        pixels[y][WIDTH - 2] = WHITE
    # The handle's outer rows keep the line's white centre so the line looks unbroken.
    pixels[HANDLE_TOP][27] = WHITE
    pixels[HANDLE_BOTTOM][27] = WHITE

    for y in range(TRIANGLE_MIDDLE - TRIANGLE_REACH, TRIANGLE_MIDDLE + TRIANGLE_REACH + 1):
        shrink = abs(y - TRIANGLE_MIDDLE)
        for x in range(LEFT_POINT + shrink, LEFT_FLAT + 1):
            pixels[y][x] = WHITE
        for x in range(RIGHT_FLAT, RIGHT_POINT - shrink + 1):
            pixels[y][x] = WHITE
    return pixels


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def encode(pixels):
    raw = bytearray()
    for row in pixels:
        raw.append(0)  # no filter
        padded = row + [0] * (len(row) % 2)
        for i in range(0, len(padded), 2):
            raw.append(padded[i] << 4 | padded[i + 1])
    header = struct.pack(">IIBBBBB", WIDTH, HEIGHT, 4, 3, 0, 0, 0)
    palette = b"".join(bytes(entry) for entry in PALETTE)
    alpha = bytes([0])  # only the first entry is see-through; the others stay opaque
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"PLTE", palette)
            + chunk(b"tRNS", alpha) + chunk(b"IDAT", zlib.compress(bytes(raw), 9))
            + chunk(b"IEND", b""))


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__.strip().splitlines()[-1])
    with open(sys.argv[1], "wb") as out:
        out.write(encode(draw()))


if __name__ == "__main__":
    main()
