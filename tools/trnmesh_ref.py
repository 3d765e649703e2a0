#!/usr/bin/python3
"""Independent reference of the ground height under a circle on a drawn mesh.

Reads the file named first and writes one line per query to the file named
second. Input lines:

  t x1 y1 z1 x2 y2 z2 x3 y3 z3   a drawn triangle (world units, z down)
  q x y r                        a query circle

The answer is the smallest z of the mesh over the disk, or "none" when no
triangle meets it. The smallest z of a plane over a triangle cut by a disk
lies at a corner inside the disk, where an edge crosses the circle, or at
the point of the circle where the plane is lowest when that point lies in
the triangle; numpy evaluates all three in double precision.

Run by the tests: /usr/bin/python3 tools/trnmesh_ref.py in out
"""

import sys

import numpy as np


def answer(tris, cx, cy, r):
    c = np.array([cx, cy])
    lo = tris[:, :, :2].min(axis=1)
    hi = tris[:, :, :2].max(axis=1)
    near = np.all(lo <= c + r, axis=1) & np.all(hi >= c - r, axis=1)
    best = None
    for t in tris[near]:
        p = t[:, :2] - c
        cands = []
        for k in range(3):
            if p[k] @ p[k] < r * r:
                cands.append(t[k, 2])
        for k in range(3):
            a, b = p[k], p[(k + 1) % 3]
            d = b - a
            qa, qb, qc = d @ d, 2 * (a @ d), a @ a - r * r
            disc = qb * qb - 4 * qa * qc
            if qa == 0 or disc < 0:
                continue
            for s in ((-qb - np.sqrt(disc)) / (2 * qa), (-qb + np.sqrt(disc)) / (2 * qa)):
                if 0 <= s <= 1:
                    cands.append(t[k, 2] + s * (t[(k + 1) % 3, 2] - t[k, 2]))
        # The plane z = g . (x, y) + z0 over the triangle.
        m = np.column_stack([t[:, :2], np.ones(3)])
        g = np.linalg.solve(m, t[:, 2])
        grad = g[:2]
        n = np.linalg.norm(grad)
        low = c - r * grad / n if n > 0 else c
        bary = np.linalg.solve(m.T, np.append(low, 1.0))
        if np.all(bary >= -1e-9):
            cands.append(g[0] * low[0] + g[1] * low[1] + g[2])
        if cands:
            z = min(cands)
            best = z if best is None else min(best, z)
    return best


def main():
    tris, out = [], []
    with open(sys.argv[1]) as f:
        lines = [line.split() for line in f if line.strip()]
    tris = np.array([[float(v) for v in w[1:]] for w in lines if w[0] == "t"]).reshape(-1, 3, 3)
    for w in lines:
        if w[0] == "q":
            z = answer(tris, float(w[1]), float(w[2]), float(w[3]))
            out.append("none" if z is None else repr(float(z)))
    with open(sys.argv[2], "w") as f:
        f.write("\n".join(out) + "\n")


main()
