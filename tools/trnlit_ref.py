#!/usr/bin/python3
"""Independent reference for the lit ground of a full-detail chunk.

Reads from the file named first:

  side lit_r lit_g lit_b shadowed_r shadowed_g shadowed_b
  side * side light-map alphas (0 to 255, row 0 first)
  side * side tile texels under the pixels as 0xRRGGBB

and writes to the file named second side * side expected pixels, one
0xRRGGBB a line. The chunk fills side x side pixels and its light map has
side x side texels, so pixel (x, y) samples the light map at
(x / side, y / side): the frame's pixel centres lie on whole screen
coordinates, half a texel up and left of the texel centres, and the
bilinear filter reads the four texels around that point (clamped at the
edges). The ground's colour is the tile times
saturate((1 - a) * (lit - shadowed) + shadowed), with a the filtered
light alpha / 255: lerp(lit, shadowed, a).

Run by the tests: /usr/bin/python3 tools/trnlit_ref.py in out
"""

import sys

import numpy as np


def main():
    with open(sys.argv[1]) as f:
        words = f.read().split()
    side = int(words[0])
    lit = np.array([float(w) for w in words[1:4]])
    shadowed = np.array([float(w) for w in words[4:7]])
    n = side * side
    alpha = np.array([int(w) for w in words[7:7 + n]], dtype=np.float64).reshape(side, side) / 255.0
    tiles = np.array([int(w, 16) for w in words[7 + n:7 + 2 * n]], dtype=np.int64).reshape(side, side)
    tile = np.stack([(tiles >> 16) & 255, (tiles >> 8) & 255, tiles & 255], axis=-1) / 255.0

    # Sample point in texel units: x / side * side - 0.5 = x - 0.5.
    coords = np.arange(side, dtype=np.float64) - 0.5
    i0 = np.floor(coords).astype(int)
    frac = coords - i0
    lo = np.clip(i0, 0, side - 1)
    hi = np.clip(i0 + 1, 0, side - 1)
    rows = alpha[lo, :] * (1 - frac)[:, None] + alpha[hi, :] * frac[:, None]
    a = rows[:, lo] * (1 - frac)[None, :] + rows[:, hi] * frac[None, :]

    light = (1 - a)[..., None] * (lit - shadowed) + shadowed
    colour = np.rint(tile * np.clip(light, 0.0, 1.0) * 255).astype(np.int64)
    out = (colour[..., 0] << 16) | (colour[..., 1] << 8) | colour[..., 2]
    with open(sys.argv[2], "w") as f:
        f.write("\n".join("%06x" % v for v in out.reshape(-1)))
        f.write("\n")


if __name__ == "__main__":
    main()
