#!/usr/bin/env python3
"""Draws the application icon, resources/images/app_icon.png (256 x 256 RGBA):
a glowing persistence map of a busy band under a bright spectrum trace, on a
dark rounded tile. Standard library only; run it again after changing it.
--size draws the same picture at another size (the 512 px desktop icon,
resources/desktop/icons/512x512/org.glintwave.Glintwave.png); smaller desktop
icons are scaled down from the 256 px one.

    python3 tools/make_icon.py [--size N] [output.png]
"""

import math
import os
import random
import struct
import sys
import zlib

SIZE = 256
K = 1.0              # SIZE / 256: every length below is in pixels of the 256 px icon
MARGIN = 14          # tile edge to canvas edge
RADIUS = 46          # tile corner radius
PLOT = (34, 40, 222, 212)  # x0, y0, x1, y1 of the plot inside the tile


def set_size(size):
    global SIZE, K, MARGIN, RADIUS, PLOT
    SIZE, K = size, size / 256
    MARGIN, RADIUS = 14 * K, 46 * K
    PLOT = tuple(round(v * K) for v in (34, 40, 222, 212))


def turbo(x):
    """Polynomial fit of the turbo colour map, x in 0..1."""
    x = min(max(x, 0.0), 1.0)
    r = 0.13572138 + x * (4.61539260 + x * (-42.66032258 + x * (132.13108234 + x * (-152.94239396 + x * 59.28637943))))
    g = 0.09140261 + x * (2.19418839 + x * (4.84296658 + x * (-14.18503333 + x * (4.27729857 + x * 2.82956604))))
    b = 0.10667330 + x * (12.64194608 + x * (-60.58204836 + x * (110.36276771 + x * (-89.90310912 + x * 27.34824973))))
    return tuple(min(max(c, 0.0), 1.0) for c in (r, g, b))


def spectrum(u, burst):
    """Level (0 bottom .. 1 top) of the band at u in 0..1: noise floor, a
    strong carrier, a weaker one and a wide channel that is on only sometimes."""
    level = 0.16 + 0.025 * math.sin(u * 19.0) * math.sin(u * 7.0)
    level += 0.62 * math.exp(-((u - 0.60) / 0.018) ** 2)
    level += 0.30 * math.exp(-((u - 0.86) / 0.014) ** 2)
    if burst:
        hump = 0.30 / (1.0 + math.exp((abs(u - 0.27) - 0.12) / 0.012))
        level = max(level, 0.16 + hump)
    return level


def smoothstep(e0, e1, x):
    t = min(max((x - e0) / (e1 - e0), 0.0), 1.0)
    return t * t * (3 - 2 * t)


def rounded_rect_coverage(x, y):
    """Anti-aliased coverage of the tile at pixel centre (x, y)."""
    x0, y0, x1, y1 = MARGIN, MARGIN, SIZE - MARGIN, SIZE - MARGIN
    cx = min(max(x, x0 + RADIUS), x1 - RADIUS)
    cy = min(max(y, y0 + RADIUS), y1 - RADIUS)
    d = math.hypot(x - cx, y - cy) - RADIUS
    return 1.0 - smoothstep(-0.75, 0.75, d), d


def blur(img, w, h, radius):
    """Separable box blur, three passes (close to Gaussian)."""
    for _ in range(3):
        out = [0.0] * (w * h)
        for y in range(h):
            row = img[y * w:(y + 1) * w]
            acc = sum(row[0:radius + 1]) + row[0] * radius
            for x in range(w):
                out[y * w + x] = acc / (2 * radius + 1)
                acc += row[min(x + radius + 1, w - 1)] - row[max(x - radius, 0)]
        img = out
        out = [0.0] * (w * h)
        for x in range(w):
            col = img[x::w]
            acc = sum(col[0:radius + 1]) + col[0] * radius
            for y in range(h):
                out[y * w + x] = acc / (2 * radius + 1)
                acc += col[min(y + radius + 1, h - 1)] - col[max(y - radius, 0)]
        img = out
    return img


def main():
    args = sys.argv[1:]
    if len(args) >= 2 and args[0] == '--size':
        set_size(int(args[1]))
        args = args[2:]
    out_path = args[0] if args else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), '..', 'resources', 'images', 'app_icon.png')
    rng = random.Random(7)
    px0, py0, px1, py1 = PLOT
    pw, ph = px1 - px0, py1 - py0

    def to_y(level):
        return py1 - level * ph

    # Persistence: many noisy sweeps of the band, counted per cell.
    hits = [0.0] * (SIZE * SIZE)
    for frame in range(900):
        burst = frame % 10 < 3
        prev = None
        for i in range(pw + 1):
            u = i / pw
            level = spectrum(u, burst) + rng.gauss(0.0, 0.035) * (1.0 + 0.8 * (u < 0.45 and burst))
            y = to_y(level)
            x = px0 + i
            if prev is not None:
                lo, hi = sorted((prev, y))
                for yy in range(int(lo), int(hi) + 1):
                    if py0 <= yy < py1:
                        hits[yy * SIZE + x] += 1.0 / (1 + int(hi) - int(lo))
            prev = y
    hits = blur(hits, SIZE, SIZE, round(1 * K))
    peak = sorted(hits)[int(len(hits) * 0.995)]
    heat = [min(1.0, math.log1p(h * 40 / peak) / math.log1p(40)) if h > 0 else 0.0 for h in hits]
    bloom = blur(heat, SIZE, SIZE, round(4 * K))  # soft light around the map, the "glow"

    # The averaged trace: distance field of its polyline, thick enough to stay a line at 32 px.
    pts = [(px0 + i, to_y(spectrum(i / pw, False) + 0.02)) for i in range(0, pw + 1)]
    dist = [1e9] * (SIZE * SIZE)
    reach = round(14 * K)
    for (ax, ay), (bx, by) in zip(pts, pts[1:]):
        for y in range(int(min(ay, by)) - reach, int(max(ay, by)) + reach + 1):
            if not 0 <= y < SIZE:
                continue
            for x in range(int(min(ax, bx)) - reach, int(max(ax, bx)) + reach + 1):
                if not 0 <= x < SIZE:
                    continue
                cx, cy = x + 0.5, y + 0.5
                dx, dy = bx - ax, by - ay
                t = ((cx - ax) * dx + (cy - ay) * dy) / (dx * dx + dy * dy)
                t = min(max(t, 0.0), 1.0)
                d = math.hypot(cx - (ax + t * dx), cy - (ay + t * dy))
                if d < dist[y * SIZE + x]:
                    dist[y * SIZE + x] = d

    rows = []
    for y in range(SIZE):
        row = bytearray([0])  # filter type: none
        for x in range(SIZE):
            cx, cy = x + 0.5, y + 0.5
            cover, edge = rounded_rect_coverage(cx, cy)
            # Tile: deep blue-black, a little lighter at the top, with a faint rim.
            g = cy / SIZE
            r, gg, b = 0.035 + 0.03 * (1 - g), 0.045 + 0.035 * (1 - g), 0.09 + 0.06 * (1 - g)
            rim = math.exp(-((edge + 2.0 * K) / (1.6 * K)) ** 2) * 0.35
            r, gg, b = r + rim * 0.35, gg + rim * 0.45, b + rim * 0.7

            # Faint grid inside the plot.
            if px0 <= cx <= px1 and py0 <= cy <= py1:
                on_grid = min(abs((cx - px0) % (pw / 4)), abs((cy - py0) % (ph / 4))) < 0.6 * K
                if on_grid:
                    r, gg, b = r + 0.04, gg + 0.05, b + 0.08

            # Glowmap over its own bloom.
            bl = bloom[y * SIZE + x] * 0.9
            if bl > 0.003:
                cr, cg, cb = turbo(0.25 + 0.5 * bl)
                r, gg, b = r + cr * bl * 0.6, gg + cg * bl * 0.6, b + cb * bl * 0.6
            h = heat[y * SIZE + x]
            if h > 0.02:
                cr, cg, cb = turbo(0.12 + 0.88 * h)
                a = min(1.0, 0.25 + 0.9 * h)
                r, gg, b = r * (1 - a) + cr * a, gg * (1 - a) + cg * a, b * (1 - a) + cb * a

            # Trace: white core, cyan halo.
            d = dist[y * SIZE + x]
            halo = math.exp(-(d / (7.0 * K)) ** 2) * 0.55
            core = 1.0 - smoothstep(3.0 * K, 4.2 * K, d)
            r, gg, b = r + halo * 0.25, gg + halo * 0.8, b + halo * 1.0
            r, gg, b = r * (1 - core) + 1.0 * core, gg * (1 - core) + 0.98 * core, b * (1 - core) + 0.92 * core

            pixel = [min(255, int(c * 255 + 0.5)) for c in (r, gg, b)]
            row += bytes(pixel) + bytes([int(cover * 255 + 0.5)])
        rows.append(bytes(row))

    def chunk(kind, data):
        body = kind + data
        return struct.pack('>I', len(data)) + body + struct.pack('>I', zlib.crc32(body) & 0xffffffff)

    png = b'\x89PNG\r\n\x1a\n'
    png += chunk(b'IHDR', struct.pack('>IIBBBBB', SIZE, SIZE, 8, 6, 0, 0, 0))
    png += chunk(b'IDAT', zlib.compress(b''.join(rows), 9))
    png += chunk(b'IEND', b'')
    with open(out_path, 'wb') as f:
        f.write(png)


if __name__ == '__main__':
    main()
