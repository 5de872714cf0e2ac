#!/usr/bin/env python3
"""Draws the application's icons into desktop-icons/.

A dark-red rounded square with a soft shadow below it, a light map pin in the middle and a
small gold badge at the lower right. Every shape is described analytically in a 32-unit
design space and sampled on a regular supersampling grid per pixel, so all sizes come from
the same drawing. Standard library only; the output is byte-for-byte reproducible.

    python3 tools/draw-icons.py [OUTPUT_DIR]
"""
import math
import os
import struct
import sys
import zlib

# Design space: 32 x 32 units, y downwards.
SQUARE = (0.0, 0.0, 32.0, 31.0)  # left, top, right, bottom
SQUARE_RADIUS = 7.0
SHADOW_OFFSET = 1.0
SHADOW_SOFTNESS = 2.6
SHADOW_ALPHA = 0.30
TOP_COLOR = (0x9e, 0x1c, 0x24)
BOTTOM_COLOR = (0x7a, 0x12, 0x1a)

PIN_CENTER = (16.0, 14.5)
PIN_RADIUS = 7.0
PIN_HOLE = 3.0
PIN_TIP = (16.0, 26.5)
PIN_COLOR = (0xf6, 0xee, 0xe4)

BADGE_CENTER = (25.0, 25.0)
BADGE_RADIUS = 4.3
BADGE_RING = 1.0
BADGE_COLOR = (0xf2, 0xb1, 0x34)


def rounded_rect_distance(x, y, rect, radius):
    """Signed distance to a rounded rectangle (negative inside)."""
    left, top, right, bottom = rect
    cx, cy = (left + right) / 2, (top + bottom) / 2
    hx, hy = (right - left) / 2 - radius, (bottom - top) / 2 - radius
    qx, qy = abs(x - cx) - hx, abs(y - cy) - hy
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - radius


def pin_tangents():
    """The two points where the lines from the tip touch the pin's head."""
    cx, cy = PIN_CENTER
    tx, ty = PIN_TIP
    d = math.hypot(tx - cx, ty - cy)
    angle = math.atan2(ty - cy, tx - cx)
    spread = math.acos(PIN_RADIUS / d)
    return [(cx + PIN_RADIUS * math.cos(angle + s), cy + PIN_RADIUS * math.sin(angle + s))
            for s in (spread, -spread)]


TANGENTS = pin_tangents()


def in_triangle(x, y, a, b, c):
    def side(p, q):
        return (q[0] - p[0]) * (y - p[1]) - (q[1] - p[1]) * (x - p[0])
    s1, s2, s3 = side(a, b), side(b, c), side(c, a)
    return (s1 >= 0 and s2 >= 0 and s3 >= 0) or (s1 <= 0 and s2 <= 0 and s3 <= 0)


def in_pin(x, y):
    dx, dy = x - PIN_CENTER[0], y - PIN_CENTER[1]
    r2 = dx * dx + dy * dy
    if r2 <= PIN_HOLE * PIN_HOLE:
        return False
    return r2 <= PIN_RADIUS * PIN_RADIUS or in_triangle(x, y, PIN_TIP, TANGENTS[0], TANGENTS[1])


def sample(x, y):
    """Colour (r, g, b) and coverage of one sample point, square and shadow composited."""
    d = rounded_rect_distance(x, y, SQUARE, SQUARE_RADIUS)
    if d <= 0:
        t = (y - SQUARE[1]) / (SQUARE[3] - SQUARE[1])
        color = tuple(a + (b - a) * t for a, b in zip(TOP_COLOR, BOTTOM_COLOR))
        bx, by = x - BADGE_CENTER[0], y - BADGE_CENTER[1]
        br = math.hypot(bx, by)
        if br <= BADGE_RADIUS - BADGE_RING:
            color = BADGE_COLOR
        elif br <= BADGE_RADIUS:
            color = PIN_COLOR
        elif in_pin(x, y):
            color = PIN_COLOR
        return color, 1.0
    # Outside the square only its shadow shows: a blurred copy moved down.
    sd = rounded_rect_distance(x, y - SHADOW_OFFSET, SQUARE, SQUARE_RADIUS)
    shadow = SHADOW_ALPHA * max(0.0, 1.0 - max(sd, 0.0) / SHADOW_SOFTNESS) ** 2
    return (0.0, 0.0, 0.0), shadow


def render(size):
    grid = max(4, 256 // size)  # samples per pixel side: 8 at 32 px, 4 from 64 px up
    scale = 32.0 / size
    pixels = bytearray()
    for py in range(size):
        for px in range(size):
            r = g = b = a = 0.0
            for sy in range(grid):
                y = (py + (sy + 0.5) / grid) * scale
                for sx in range(grid):
                    x = (px + (sx + 0.5) / grid) * scale
                    (cr, cg, cb), ca = sample(x, y)
                    r += cr * ca
                    g += cg * ca
                    b += cb * ca
                    a += ca
            n = grid * grid
            alpha = a / n
            if alpha <= 0:
                pixels += b"\0\0\0\0"
                continue
            # Colours averaged by weight of coverage, then stored unpremultiplied.
            pixels += bytes((round(r / a), round(g / a), round(b / a), round(alpha * 255)))
    return pixels


def png(size, rgba):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    stride = size * 4
    raw = b"".join(b"\0" + bytes(rgba[y * stride:(y + 1) * stride]) for y in range(size))
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def ico(images):
    """An ICO file whose entries are PNG images (size, png bytes)."""
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, bodies = b"", b""
    for size, data in images:
        dim = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        bodies += data
        offset += len(data)
    return header + entries + bodies


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "desktop-icons")
    os.makedirs(out, exist_ok=True)
    rendered = {}
    for size in (16, 32, 48, 128, 256, 512):
        rendered[size] = png(size, render(size))
    files = {"32x32.png": rendered[32], "128x128.png": rendered[128],
             "128x128@2x.png": rendered[256], "icon.png": rendered[512],
             "icon.ico": ico([(s, rendered[s]) for s in (16, 32, 48, 256)])}
    for name, data in files.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
