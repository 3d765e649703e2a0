#!/usr/bin/python3
"""Independent reference for lines draped over the drawn terrain.

Reads from the file named first:

  t (triangle count)
  t lines: ax ay az bx by bz cx cy cz (the drawn triangles under the line)
  the draped points, one a line: x y z

and writes to the file named second one line a point: the largest
difference between its z and the plane of a triangle whose closed
footprint holds its (x, y) (or -1 when none holds it), and its distance
in x and y from the nearest triangle edge. Planes come from numpy's cross
products in double precision, with nothing shared with the program.

Run by the tests: /usr/bin/python3 tools/trnline_ref.py in out
"""

import sys

import numpy as np


def main():
    with open(sys.argv[1]) as f:
        words = f.read().split()
    t = int(words[0])
    tri = np.array([float(w) for w in words[1 : 1 + 9 * t]]).reshape(t, 3, 3)
    points = np.array([float(w) for w in words[1 + 9 * t :]]).reshape(-1, 3)
    a, b, c = tri[:, 0], tri[:, 1], tri[:, 2]
    normal = np.cross(b - a, c - a)
    out = []
    for p in points:
        q = p[:2]
        sides = []
        for u, v in ((a, b), (b, c), (c, a)):
            e = v[:, :2] - u[:, :2]
            w = q - u[:, :2]
            sides.append((e[:, 0] * w[:, 1] - e[:, 1] * w[:, 0]) / np.hypot(e[:, 0], e[:, 1]))
        sides = np.stack(sides, axis=1)
        tol = 1e-3
        inside = np.all(sides >= -tol, axis=1) | np.all(sides <= tol, axis=1)
        if inside.any():
            n = normal[inside]
            z = a[inside, 2] - (n[:, 0] * (q[0] - a[inside, 0]) + n[:, 1] * (q[1] - a[inside, 1])) / n[:, 2]
            err = np.abs(z - p[2]).max()
        else:
            err = -1.0
        # Distance to the nearest edge segment.
        best = np.inf
        for u, v in ((a, b), (b, c), (c, a)):
            e = v[:, :2] - u[:, :2]
            s = np.clip(np.einsum("ij,ij->i", q - u[:, :2], e) / np.einsum("ij,ij->i", e, e), 0.0, 1.0)
            d = np.hypot(*(u[:, :2] + s[:, None] * e - q).T)
            best = min(best, d.min())
        out.append("%.6f %.6f" % (err, best))
    with open(sys.argv[2], "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
