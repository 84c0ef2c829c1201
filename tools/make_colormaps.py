#!/usr/bin/env python3
"""Writes the glowmap colour maps resources/cmap/{jet,turbo,gnuplot2,inferno,viridis,magma,hot}.

Each map has 2048 lines "R G B A": line 0 is transparent black, line e
(1..2047) is colour e // 8 of matplotlib's 256-colour map of that name, in the
8-bit form matplotlib gives for its own samples (bytes=True truncates), opaque.
Run by hand (needs python3-matplotlib); the output is committed.
"""
import pathlib
import sys

import matplotlib
import numpy as np

NAMES = ("jet", "turbo", "gnuplot2", "inferno", "viridis", "magma", "hot")
ENTRIES = 2048


def rows(name):
    cmap = matplotlib.colormaps[name].resampled(256)
    colours = cmap(np.arange(256), bytes=True)
    yield "0 0 0 0"
    for e in range(1, ENTRIES):
        r, g, b, _ = colours[e // 8]
        yield f"{r} {g} {b} 255"


def main():
    out = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parent.parent / "resources" / "cmap")
    out.mkdir(parents=True, exist_ok=True)
    for name in NAMES:
        (out / name).write_text("\n".join(rows(name)) + "\n")


if __name__ == "__main__":
    main()
