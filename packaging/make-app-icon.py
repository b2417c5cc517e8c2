#!/usr/bin/env python3
"""Draws the bundle's icon, packaging/AppIcon.png: a 256 x 256 RGBA picture of a white "Q" on a
rounded square with a blue-to-violet gradient. Run once after changing the drawing and commit
the result; the output is the same on every run (standard library only: zlib and struct).

    packaging/make-app-icon.py [OUT]      (default: AppIcon.png beside this script)
"""
import math
import os
import struct
import sys
import zlib

SIZE = 256
# Samples per pixel along each axis: edges are anti-aliased by coverage.
SAMPLES = 4

TOP = (47, 128, 237)      # gradient at the top edge
BOTTOM = (91, 63, 209)    # and at the bottom edge
GLYPH = (255, 255, 255)


def rounded_square(x, y):
    """Signed distance to the background: a square with a 16-pixel margin and round corners."""
    half, radius = 112.0, 52.0
    qx = abs(x - 128.0) - half + radius
    qy = abs(y - 128.0) - half + radius
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - radius


def segment(x, y, ax, ay, bx, by, width):
    """Signed distance to a stroke from (ax, ay) to (bx, by) with round ends."""
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(x - ax - t * dx, y - ay - t * dy) - width / 2.0


def glyph(x, y):
    """Signed distance to the "Q": a ring and a tail through its lower right."""
    ring = abs(math.hypot(x - 124.0, y - 120.0) - 62.0) - 12.0
    tail = segment(x, y, 146.0, 146.0, 186.0, 188.0, 26.0)
    return min(ring, tail)


def pixel(px, py):
    background = covered_glyph = 0
    for sy in range(SAMPLES):
        for sx in range(SAMPLES):
            x = px + (sx + 0.5) / SAMPLES
            y = py + (sy + 0.5) / SAMPLES
            if rounded_square(x, y) <= 0.0:
                background += 1
                if glyph(x, y) <= 0.0:
                    covered_glyph += 1
    total = SAMPLES * SAMPLES
    if background == 0:
        return (0, 0, 0, 0)
    t = (py + 0.5) / SIZE
    base = [TOP[i] + (BOTTOM[i] - TOP[i]) * t for i in range(3)]
    share = covered_glyph / background
    colour = [round(base[i] + (GLYPH[i] - base[i]) * share) for i in range(3)]
    return (colour[0], colour[1], colour[2], round(255 * background / total))


def png(width, height, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + bytes(row) for row in rows)
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)  # 8-bit RGBA, no interlace
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) +
            chunk(b"IEND", b""))


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "AppIcon.png")
    rows = []
    for py in range(SIZE):
        row = []
        for px in range(SIZE):
            row.extend(pixel(px, py))
        rows.append(row)
    data = png(SIZE, SIZE, rows)
    # Written beside the target and renamed, so an interrupted run leaves the old icon whole.
    temporary = out + ".partial"
    with open(temporary, "wb") as file:
        file.write(data)
    os.replace(temporary, out)


if __name__ == "__main__":
    main()
