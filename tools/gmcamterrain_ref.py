#!/usr/bin/python3
"""Independent reference for the camera's ground tests.

Reads requests from the file named first, one a line:

  sweep ox oy oz r vx vy vz limit ax ay az bx by bz nx ny nz
      a sphere (centre o, radius r) moving along the unit direction v
      for less than limit, against the triangle (a, b, n) seen from the
      side of (n - b) x (a - b). Answers "t kind gap": t the first travel,
      in steps of 0.01, at which the distance from the centre to the
      triangle (projection onto the plane when it falls inside, else the
      nearest point of the clamped edges) is within r, or -1; kind where
      the triangle's nearest point then lies (face, edge or corner, or
      none); gap the least distance minus r over the path (to tell a
      graze from a miss). A sphere that starts behind the plane or within
      r of it answers -1 none.
  circle g b R
      the positive root x of x^2 + (g x + b)^2 = R^2 (numpy.roots), and
      the slope (g x + b) / x of the line through that point. Answers
      "x slope".

and writes one answer a line to the file named second, in double
precision.

Run by the tests: /usr/bin/python3 tools/gmcamterrain_ref.py in out
"""

import sys

import numpy as np

STEP = 0.01


def nearest_on_triangle(p, a, b, c):
    """Nearest points of the triangle to the points p (k x 3) and where they
    lie: 0 inside the face, 1 on an edge, 2 at a corner."""
    normal = np.cross(b - a, c - a)
    normal /= np.linalg.norm(normal)
    depth = (p - a) @ normal
    projected = p - np.outer(depth, normal)
    e1, e2, ap = b - a, c - a, projected - a
    d11, d12, d22 = e1 @ e1, e1 @ e2, e2 @ e2
    p1, p2 = ap @ e1, ap @ e2
    den = d11 * d22 - d12 * d12
    u = (d22 * p1 - d12 * p2) / den
    w = (d11 * p2 - d12 * p1) / den
    inside = (u >= 0) & (w >= 0) & (u + w <= 1)
    best = np.full(len(p), np.inf)
    point = np.zeros_like(p)
    where = np.zeros(len(p), dtype=int)
    for s, e in ((a, b), (b, c), (c, a)):
        d = e - s
        t = np.clip(((p - s) @ d) / (d @ d), 0.0, 1.0)
        q = s + np.outer(t, d)
        dist = np.linalg.norm(p - q, axis=1)
        closer = dist < best
        best = np.where(closer, dist, best)
        point[closer] = q[closer]
        where[closer] = np.where((t[closer] <= 1e-6) | (t[closer] >= 1 - 1e-6), 2, 1)
    face = np.abs(depth)
    point[inside] = projected[inside]
    where[inside] = 0
    return np.where(inside, face, best), where


def sweep(v):
    o, r, d, limit = v[0:3], v[3], v[4:7], v[7]
    a, b, n = v[8:11], v[11:14], v[14:17]
    normal = np.cross(n - b, a - b)
    normal /= np.linalg.norm(normal)
    if not (o - a) @ normal >= r:
        return "-1 none 0"
    t = np.arange(0.0, limit, STEP)
    dist, where = nearest_on_triangle(o + np.outer(t, d), a, b, n)
    gap = (dist - r).min()
    hit = np.nonzero(dist <= r)[0]
    if len(hit) == 0:
        return "-1 none %.6f" % gap
    k = hit[0]
    return "%.6f %s %.6f" % (t[k], ("face", "edge", "corner")[where[k]], gap)


def circle(v):
    g, b, radius = v
    roots = np.roots([g * g + 1, 2 * g * b, b * b - radius * radius])
    x = max(x.real for x in roots if abs(x.imag) < 1e-9 and x.real > 0)
    return "%.9f %.9f" % (x, (g * x + b) / x)


def main():
    out = []
    with open(sys.argv[1]) as f:
        for line in f:
            words = line.split()
            if not words:
                continue
            values = np.array([float(w) for w in words[1:]])
            out.append(sweep(values) if words[0] == "sweep" else circle(values))
    with open(sys.argv[2], "w") as f:
        f.write("\n".join(out) + "\n")


main()
