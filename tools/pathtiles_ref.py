#!/usr/bin/python3
"""Independent reference for the path-tiles picture: a tile map of 0 and 1
bytes scaled by area-weighted means into a power-of-two RGB565 image, with
numpy in double precision.

Reads from the file named first: columns, rows, then columns x rows bytes
(0 or 1, row 0 first), all as numbers separated by white space. Writes to
the file named second: width, height, then the width x height pixels.

Each pixel's red level: the walkable share M = round(256 x the pixel's
area-weighted mean of the tiles it overlaps), level = (M x 15 + 128) >> 8,
pixel = level << 11; at equal sizes 30720 for a walkable tile, else 0.

Run by the tests: /usr/bin/python3 tools/pathtiles_ref.py in out
"""

import sys

import numpy as np


def pow2(n):
    p = 1
    while p < n:
        p *= 2
    return p


def main(argv):
    with open(argv[1]) as f:
        words = [int(t) for t in f.read().split()]
    cols, rows = words[0], words[1]
    tiles = np.array(words[2:2 + cols * rows], dtype=np.float64).reshape(rows, cols)
    h = pow2(rows)
    w = max(pow2(cols), h)
    if (w, h) == (cols, rows):
        out = np.where(tiles != 0, 30720, 0).astype(np.int64)
    else:
        # Supersample exactly: each tile split into h x w sub-cells and
        # each pixel into rows x cols of them, so overlaps are whole counts.
        fine = np.kron(tiles, np.ones((h, w)))  # rows*h x cols*w
        blocks = fine.reshape(h, rows, w, cols).mean(axis=(1, 3))
        m = np.floor(blocks * 256.0 + 0.5).astype(np.int64)
        out = ((m * 15 + 128) >> 8) << 11
    with open(argv[2], "w") as f:
        f.write("%d %d\n" % (w, h))
        f.write(" ".join(str(int(v)) for v in out.ravel()) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
