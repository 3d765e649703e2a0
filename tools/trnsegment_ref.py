#!/usr/bin/python3
"""Independent reference for rays striking the terrain's cells.

Reads from the file named first:

  n (cells a side) cell (units) y1 (the map's upper edge)
  (n + 1) * (n + 1) heights, row 0 first (sample (i, j) lies at
  (cell i, y1 - cell j), z down)
  rays, one a line: ox oy oz dx dy dz length

and writes to the file named second one line a ray: the distance along
the unit direction to the first cell triangle struck from above within
length, or -1. Every cell (i, j) is the two triangles (TL, TR, BL) and
(BR, TR, BL); each ray is tested against all of them at once in double
precision (Moller-Trumbore), keeping crossings where the ray comes down
onto the triangle's upper side.

Run by the tests: /usr/bin/python3 tools/trnsegment_ref.py in out
"""

import sys

import numpy as np


def main():
    with open(sys.argv[1]) as f:
        lines = f.read().split("\n")
    n, cell, y1 = lines[0].split()
    n, cell, y1 = int(n), float(cell), float(y1)
    heights = np.array([float(w) for w in lines[1].split()]).reshape(n + 1, n + 1)
    j, i = np.meshgrid(np.arange(n + 1), np.arange(n + 1), indexing="ij")
    points = np.stack([cell * i, y1 - cell * j, heights], axis=-1)
    tl, tr, bl, br = points[:-1, :-1], points[:-1, 1:], points[1:, :-1], points[1:, 1:]
    a = np.concatenate([tl.reshape(-1, 3), br.reshape(-1, 3)])
    b = np.concatenate([tr.reshape(-1, 3), tr.reshape(-1, 3)])
    c = np.concatenate([bl.reshape(-1, 3), bl.reshape(-1, 3)])
    e1, e2 = b - a, c - a
    normal = np.cross(e1, e2)
    normal *= np.where(normal[:, 2] > 0, -1.0, 1.0)[:, None]  # up: z negative
    out = []
    for line in lines[2:]:
        if not line.strip():
            continue
        v = np.array([float(w) for w in line.split()])
        o, d, length = v[0:3], v[3:6], v[6]
        p = np.cross(d, e2)
        det = np.einsum("ij,ij->i", e1, p)
        with np.errstate(divide="ignore", invalid="ignore"):
            inv = 1.0 / det
            s = o - a
            u = np.einsum("ij,ij->i", s, p) * inv
            q = np.cross(s, e1)
            w = (q @ d) * inv
            t = np.einsum("ij,ij->i", e2, q) * inv
        down = normal @ d < 0
        hit = down & (u >= 0) & (w >= 0) & (u + w <= 1) & (t >= 0) & (t <= length) & np.isfinite(t)
        out.append("%.6f" % (t[hit].min() if hit.any() else -1.0))
    with open(sys.argv[2], "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
