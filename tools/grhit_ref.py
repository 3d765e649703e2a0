#!/usr/bin/python3
"""Independent reference for the geoset intersection queries.

Reads requests from the file named first, one a line, and writes one line per
request to the file named second: the depth (along the unit direction) of the
first contact of the query with one triangle, or "none" when there is none.
Everything is computed in world space with numpy in double precision, never
through a ray frame or the C++ code's quadratics:

  ray   o(3) d(3) tri(9)      plane intersection t = n.(p0 - o) / n.d, kept
                              when the point's barycentric coordinates are
                              all >= 0
  cyl   o(3) d(3) r tri(9)    the nearest depth of the triangle's part inside
  cone  o(3) d(3) k tri(9)    the cylinder of radius r, or the cone of slope k
                              (radius k x depth), around the ray: the nearer
                              of the vertices that lie inside and a dense
                              sampling of the volume's surface lines (200000
                              around the axis) where they cross the triangle

Only triangles facing the ray count: the normal (p2 - p1) x (p0 - p1) must
not point along d. The direction must be a unit vector.

Run by the tests: /usr/bin/python3 tools/grhit_ref.py in out
"""

import sys

import numpy as np

SAMPLES = 200000
THETA = np.linspace(0, 2 * np.pi, SAMPLES, endpoint=False)
COS, SIN = np.cos(THETA), np.sin(THETA)
BLOCK = 8000


def barycentric_inside(q, p0, p1, p2):
    """Whether the points q (n x 3) on the triangle's plane lie inside it."""
    v0, v1 = p1 - p0, p2 - p0
    w = q - p0
    d00, d01, d11 = v0 @ v0, v0 @ v1, v1 @ v1
    d20, d21 = w @ v0, w @ v1
    den = d00 * d11 - d01 * d01
    b1 = (d11 * d20 - d01 * d21) / den
    b2 = (d00 * d21 - d01 * d20) / den
    eps = 1e-12
    return (b1 >= -eps) & (b2 >= -eps) & (1 - b1 - b2 >= -eps)


def inside_by_dots(d20, d21, v0, v1):
    """barycentric_inside for points q given by d20 = (q - p0).v0 and
    d21 = (q - p0).v1, with v0 = p1 - p0 and v1 = p2 - p0."""
    d00, d01, d11 = v0 @ v0, v0 @ v1, v1 @ v1
    den = d00 * d11 - d01 * d01
    b1 = (d11 * d20 - d01 * d21) / den
    b2 = (d00 * d21 - d01 * d20) / den
    eps = 1e-12
    return (b1 >= -eps) & (b2 >= -eps) & (1 - b1 - b2 >= -eps)


def basis(d):
    """Two unit vectors perpendicular to d and to each other."""
    a = np.array([1.0, 0, 0]) if abs(d[0]) < 0.9 else np.array([0, 1.0, 0])
    u = np.cross(d, a)
    u /= np.linalg.norm(u)
    return u, np.cross(d, u)


def answer(kind, o, d, size, tri):
    p0, p1, p2 = tri
    n = np.cross(p2 - p1, p0 - p1)
    if n @ d > 0:
        return np.inf
    if kind == "ray":
        den = n @ d
        if den == 0:
            return np.inf
        t = n @ (p0 - o) / den
        q = (o + t * d)[None, :]
        return t if barycentric_inside(q, p0, p1, p2)[0] else np.inf
    best = np.inf
    for p in tri:
        depth = (p - o) @ d
        radial = np.linalg.norm((p - o) - depth * d)
        limit = size if kind == "cyl" else size * depth
        if depth > 0 and radial <= limit:
            best = min(best, depth)
    u, v = basis(d)
    # The surface lines in terms of the sample angle: every dot product a
    # line's point needs is a fixed mix of cos and sin, so the samples are
    # flat arrays rather than points. They are taken in blocks small enough
    # to stay in the processor's cache: the same samples, far less traffic.
    v0, v1 = p1 - p0, p2 - p0
    base = o - p0
    for start in range(0, SAMPLES, BLOCK):
        cu, sv = COS[start:start + BLOCK], SIN[start:start + BLOCK]
        if kind == "cyl":
            # lines o + size (cos u + sin v) + s d
            with np.errstate(divide="ignore", invalid="ignore"):
                s = ((p0 - o) @ n - size * (cu * (u @ n) + sv * (v @ n))) / (d @ n)
                w0 = base @ v0 + size * (cu * (u @ v0) + sv * (v @ v0)) + s * (d @ v0)
                w1 = base @ v1 + size * (cu * (u @ v1) + sv * (v @ v1)) + s * (d @ v1)
        else:
            # lines o + s (d + size (cos u + sin v)): depth along d is s itself
            den = d @ n + size * (cu * (u @ n) + sv * (v @ n))
            with np.errstate(divide="ignore", invalid="ignore"):
                s = ((p0 - o) @ n) / den
                w0 = base @ v0 + s * (d @ v0 + size * (cu * (u @ v0) + sv * (v @ v0)))
                w1 = base @ v1 + s * (d @ v1 + size * (cu * (u @ v1) + sv * (v @ v1)))
        ok = np.isfinite(s) & (s > 0)
        with np.errstate(invalid="ignore"):
            ok &= inside_by_dots(w0, w1, v0, v1)
        if ok.any():
            best = min(best, float(s[ok].min()))
    return best


def main():
    with open(sys.argv[1]) as f:
        lines = [line.split() for line in f if line.strip()]
    out = []
    for words in lines:
        kind, values = words[0], np.array([float(x) for x in words[1:]])
        o, d = values[0:3], values[3:6]
        if kind == "ray":
            size, rest = 0.0, values[6:]
        else:
            size, rest = values[6], values[7:]
        tri = rest.reshape(3, 3)
        depth = float(answer(kind, o, d, size, tri))
        out.append(repr(depth) if np.isfinite(depth) else "none")
    with open(sys.argv[2], "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
