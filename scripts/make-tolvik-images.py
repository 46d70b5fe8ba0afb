#!/usr/bin/env python3
"""Draws the updater's pictures into the folder given as the only argument (its "resources" folder):
imagelogo.png and imageupdate.png (180 x 180, the left of the window), imageerror.png and imagesuccess.png
(48 x 48, beside the outcome), imagenote.png (24 x 24, beside the backup note) and spinner.png (eight 16 x 16
frames of the busy indicator side by side). Pure Python: shapes by distance, antialiased by coverage."""

import math
import os
import struct
import sys
import zlib


def png(path, width, height, pixel):
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            rows.extend(pixel(x + 0.5, y + 0.5))
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(bytes(rows), 9)))
        f.write(chunk(b"IEND", b""))


def cover(distance):
    """Coverage of a pixel whose centre lies at this signed distance from an edge (negative inside)."""
    return max(0.0, min(1.0, 0.5 - distance))


def over(top, bottom):
    ta = top[3] / 255.0
    ba = bottom[3] / 255.0
    a = ta + ba * (1 - ta)
    if a == 0:
        return (0, 0, 0, 0)
    return tuple(int((top[i] * ta + bottom[i] * ba * (1 - ta)) / a) for i in range(3)) + (int(a * 255),)


def with_alpha(colour, coverage):
    return colour[:3] + (int(colour[3] * coverage),)


def segment_distance(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - ax - t * dx, py - ay - t * dy)


def badge(size, colour, strokes, width):
    """A filled circle with white strokes (line segments in fractions of the size)."""
    c = size / 2.0
    def pixel(x, y):
        result = with_alpha(colour, cover(math.hypot(x - c, y - c) - (c - 1)))
        d = min(segment_distance(x, y, a * size, b * size, e * size, f * size) for a, b, e, f in strokes)
        return over(with_alpha((255, 255, 255, 255), cover(d - width * size / 2)), result)
    return pixel


def ring_with_arrow(size, colour, inner_colour, turn=0.0):
    """A ring open at one place with an arrow head, on a soft disc: the update picture and spinner frames."""
    c = size / 2.0
    r = size * 0.34
    w = size * 0.07
    def pixel(x, y):
        result = with_alpha(inner_colour, cover(math.hypot(x - c, y - c) - (c - 1)))
        angle = (math.atan2(y - c, x - c) / (2 * math.pi) + 1 - turn) % 1.0
        if angle < 0.85:
            result = over(with_alpha(colour, cover(abs(math.hypot(x - c, y - c) - r) - w)), result)
        tip = 2 * math.pi * (0.85 + turn)
        tx, ty = c + r * math.cos(tip), c + r * math.sin(tip)
        nx, ny = -math.sin(tip), math.cos(tip)
        ox, oy = math.cos(tip), math.sin(tip)
        corners = [(tx + nx * w * 3.2, ty + ny * w * 3.2), (tx + ox * w * 2.6, ty + oy * w * 2.6),
                   (tx - ox * w * 2.6, ty - oy * w * 2.6)]
        inside = True
        for i in range(3):
            (ax, ay), (bx, by) = corners[i], corners[(i + 1) % 3]
            if (bx - ax) * (y - ay) - (by - ay) * (x - ax) > 0:
                inside = False
        if inside:
            result = over(colour, result)
        return result
    return pixel


def logo(size):
    """A rounded square in the product's blue with a white magnifier over a photo frame."""
    blue = (32, 96, 176, 255)
    def pixel(x, y):
        m = size * 0.06
        qx = max(abs(x - size / 2) - (size / 2 - m - size * 0.12), 0)
        qy = max(abs(y - size / 2) - (size / 2 - m - size * 0.12), 0)
        result = with_alpha(blue, cover(math.hypot(qx, qy) - size * 0.12))
        cx, cy, r = size * 0.44, size * 0.42, size * 0.2
        result = over(with_alpha((255, 255, 255, 255), cover(abs(math.hypot(x - cx, y - cy) - r) - size * 0.035)), result)
        d = segment_distance(x, y, cx + r * 0.72, cy + r * 0.72, size * 0.74, size * 0.74)
        result = over(with_alpha((255, 255, 255, 255), cover(d - size * 0.045)), result)
        return result
    return pixel


def main(folder):
    os.makedirs(folder, exist_ok=True)
    p = lambda name: os.path.join(folder, name)
    png(p("imagelogo.png"), 180, 180, logo(180))
    png(p("imageupdate.png"), 180, 180, ring_with_arrow(180, (32, 96, 176, 255), (225, 236, 250, 255)))
    png(p("imageerror.png"), 48, 48, badge(48, (200, 40, 40, 255), [(0.32, 0.32, 0.68, 0.68), (0.68, 0.32, 0.32, 0.68)], 0.1))
    png(p("imagesuccess.png"), 48, 48, badge(48, (40, 150, 70, 255), [(0.28, 0.52, 0.44, 0.68), (0.44, 0.68, 0.74, 0.34)], 0.1))
    png(p("imagenote.png"), 24, 24, badge(24, (40, 110, 200, 255), [(0.5, 0.44, 0.5, 0.76), (0.5, 0.27, 0.5, 0.28)], 0.14))
    frames = [ring_with_arrow(16, (32, 96, 176, 255), (0, 0, 0, 0), turn=i / 8.0) for i in range(8)]
    png(p("spinner.png"), 16 * 8, 16, lambda x, y: frames[int(x // 16)](x % 16, y))


if __name__ == "__main__":
    main(sys.argv[1])
