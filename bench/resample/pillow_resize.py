"""Times Pillow's LANCZOS resize of one picture; prints the best time in seconds.

Usage: pillow_resize.py PICTURE WIDTH HEIGHT REPEATS
"""
import sys
import time

from PIL import Image


def main():
    path, width, height, repeats = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    picture = Image.open(path)
    picture.load()
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        picture.resize((width, height), Image.LANCZOS)
        best = min(best, time.perf_counter() - start)
    print(f"{best:.6f}")


if __name__ == "__main__":
    main()
