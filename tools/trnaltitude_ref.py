#!/usr/bin/python3
"""Independent reference for the terrain's altitude query tests.

Reads requests from the file named first and writes one line per query to
the file named second. Requests:

  field W H heights((W+1)*(H+1), row-major, row 0 the map's upper edge)
  query X Y R

The map rectangle is (0, 0, 96 W, 96 H); sample (i, j) lies at
(96 i, 96 H - 96 j). Each query answers "contact altitude nx ny nz", computed
in double precision with numpy: every cell is the triangles (TL, TR, BL) and
(TR, BR, BL); the radius is max(R, 1); a triangle's candidate heights are
the ends of each edge whose ends both lie strictly inside the circle, the
crossings of the circle with the other edges, and, when the triangle holds
it, the point of the circle where its plane is highest (taken always when no
edge touches and the centre lies inside the triangle); a triangle none of
whose edges touches but one of whose corners lies inside gives its
corners. The altitude is the smallest z over the touched triangles (0 when
none), the normal the normalised sum of their up normals (z < 0; (0, 0, -1)
for level ones).

Run by the tests: /usr/bin/python3 tools/trnaltitude_ref.py in out
"""

import math
import sys

import numpy as np


def inside(t, q):
    for a, b in ((t[0], t[1]), (t[1], t[2]), (t[2], t[0])):
        if (b[0] - a[0]) * (q[1] - a[1]) - (b[1] - a[1]) * (q[0] - a[0]) > 1e-9:
            return False
    return True


def triangle(t, r):
    """(touched, candidate heights, up normal) of one triangle relative to the centre."""
    cands = []
    edge_touch = False
    for p, q in ((t[0], t[1]), (t[1], t[2]), (t[2], t[0])):
        pin = p[0] ** 2 + p[1] ** 2 < r * r
        qin = q[0] ** 2 + q[1] ** 2 < r * r
        if pin and qin:
            edge_touch = True
            cands += [p[2], q[2]]
            continue
        d = q - p
        a = d[0] ** 2 + d[1] ** 2
        b = 2 * (p[0] * d[0] + p[1] * d[1])
        c = p[0] ** 2 + p[1] ** 2 - r * r
        disc = b * b - 4 * a * c
        if disc < 0:
            continue
        for s in ((-b - math.sqrt(disc)) / (2 * a), (-b + math.sqrt(disc)) / (2 * a)):
            if 0 <= s <= 1:
                edge_touch = True
                cands.append(p[2] + s * d[2])
    n = np.cross(t[2] - t[1], t[0] - t[1])
    normal = np.array([0.0, 0.0, -1.0]) if t[0][2] == t[1][2] == t[2][2] else n / np.linalg.norm(n)
    if not edge_touch:
        if any(v[0] ** 2 + v[1] ** 2 < r * r for v in t):
            return True, [min(v[2] for v in t)], normal
        if not inside(t, (0.0, 0.0)):
            return False, [], normal
    if normal[0] == 0 and normal[1] == 0:
        cands.append(t[0][2])
    else:
        # z = -(nx x + ny y + d) / nz is highest (smallest) on the rim here.
        g = np.array([-n[0] / n[2], -n[1] / n[2]])
        point = -r * g / np.linalg.norm(g)
        dz = np.dot(n, t[0])
        z = -(n[0] * point[0] + n[1] * point[1] - dz) / n[2]
        if not edge_touch or inside(t, point):
            cands.append(z)
    return True, cands, normal


def query(w, h, z, x, y, r):
    r = max(r, 1.0)
    contact = False
    best = math.inf
    total = np.zeros(3)
    for j in range(h):
        for i in range(w):
            cx, cy = 96.0 * i - x, 96.0 * (h - j) - y
            if cx > r or cx + 96 < -r or cy < -r or cy - 96 > r:
                continue
            tl = np.array([cx, cy, z[j, i]])
            tr = np.array([cx + 96, cy, z[j, i + 1]])
            bl = np.array([cx, cy - 96, z[j + 1, i]])
            br = np.array([cx + 96, cy - 96, z[j + 1, i + 1]])
            for t in ((tl, tr, bl), (tr, br, bl)):
                touched, cands, normal = triangle(t, r)
                if touched:
                    contact = True
                    if cands:
                        best = min(best, min(cands))
                    total += normal
    if not contact:
        return "0 0 0 0 0"
    total /= np.linalg.norm(total)
    return "1 %.6f %.6f %.6f %.6f" % (best, total[0], total[1], total[2])


def main():
    with open(sys.argv[1]) as src, open(sys.argv[2], "w") as out:
        w = h = 0
        z = None
        for line in src:
            parts = line.split()
            if not parts:
                continue
            if parts[0] == "field":
                w, h = int(parts[1]), int(parts[2])
                z = np.array([float(v) for v in parts[3:]]).reshape(h + 1, w + 1)
            elif parts[0] == "query":
                out.write(query(w, h, z, float(parts[1]), float(parts[2]), float(parts[3])) + "\n")


if __name__ == "__main__":
    main()
