#!/usr/bin/env python3
"""Draws the page's logo (ui/logo.png): a 96 x 96 RGBA image of a compass vane in the maker's
colours, Night and Ignition. Run from the repository's root: python3 tools/logo/make_logo.py"""
import math
import struct
import sys
import zlib

SIZE = 96
SAMPLES = 4  # per axis, for smooth edges
NIGHT = (0x0F, 0x1B, 0x2D)
IGNITION = (0xF2, 0x55, 0x1B)
WHITE = (0xFF, 0xFF, 0xFF)
MIST = (0x9F, 0xB0, 0xC8)
CX = CY = SIZE / 2


def in_rounded_square(x, y, margin=2.0, radius=20.0):
    lo, hi = margin, SIZE - margin
    if not (lo <= x <= hi and lo <= y <= hi):
        return False
    nx = min(max(x, lo + radius), hi - radius)
    ny = min(max(y, lo + radius), hi - radius)
    return (x - nx) ** 2 + (y - ny) ** 2 <= radius ** 2


def in_triangle(p, a, b, c):
    def side(p1, p2, p3):
        return (p1[0] - p3[0]) * (p2[1] - p3[1]) - (p2[0] - p3[0]) * (p1[1] - p3[1])
    d1, d2, d3 = side(p, a, b), side(p, b, c), side(p, c, a)
    negative = d1 < 0 or d2 < 0 or d3 < 0
    positive = d1 > 0 or d2 > 0 or d3 > 0
    return not (negative and positive)


# The vane points up and to the right, toward north-east.
d = (math.cos(math.radians(45)), -math.sin(math.radians(45)))
n = (-d[1], d[0])
TIP = (CX + 33 * d[0], CY + 33 * d[1])
TAIL = (CX - 33 * d[0], CY - 33 * d[1])
SIDE_A = (CX + 9 * n[0], CY + 9 * n[1])
SIDE_B = (CX - 9 * n[0], CY - 9 * n[1])


def colour_at(x, y):
    """The colour (r, g, b, a) of one sample point."""
    if not in_rounded_square(x, y):
        return (0, 0, 0, 0)
    r = math.hypot(x - CX, y - CY)
    if r <= 4.5:
        return NIGHT + (255,)
    if in_triangle((x, y), TIP, SIDE_A, SIDE_B):
        return IGNITION + (255,)
    if in_triangle((x, y), TAIL, SIDE_A, SIDE_B):
        return MIST + (255,)
    if 29.5 <= r <= 33.0:
        return WHITE + (255,)
    # Four short ticks on the ring at the compass points.
    for angle in (0, 90, 180, 270):
        ux, uy = math.cos(math.radians(angle)), math.sin(math.radians(angle))
        along = (x - CX) * ux + (y - CY) * uy
        across = abs(-(x - CX) * uy + (y - CY) * ux)
        if 36.0 <= along <= 41.0 and across <= 1.6:
            return WHITE + (255,)
    return NIGHT + (255,)


def pixels():
    rows = []
    step = 1.0 / SAMPLES
    for py in range(SIZE):
        row = bytearray([0])  # filter: none
        for px in range(SIZE):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    c = colour_at(px + (sx + 0.5) * step, py + (sy + 0.5) * step)
                    a = c[3] / 255.0
                    acc[0] += c[0] * a
                    acc[1] += c[1] * a
                    acc[2] += c[2] * a
                    acc[3] += a
            count = SAMPLES * SAMPLES
            alpha = acc[3] / count
            if alpha > 0:
                rgb = [round(acc[i] / acc[3]) for i in range(3)]
            else:
                rgb = [0, 0, 0]
            row += bytes(rgb + [round(alpha * 255)])
        rows.append(bytes(row))
    return b"".join(rows)


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def png():
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(pixels(), 9)) +
            chunk(b"IEND", b""))


if __name__ == "__main__":
    target = sys.argv[1] if len(sys.argv) > 1 else "ui/logo.png"
    with open(target, "wb") as f:
        f.write(png())
