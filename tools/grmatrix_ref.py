#!/usr/bin/python3
"""Independent references for the graphics core's matrix, transform and bound tests.

Reads requests from the file named first, one a line, and writes one line of
numbers per request to the file named second. Everything is computed with
numpy in double precision from the textbook definitions, never by the C++
code's methods:

  inv   m(12)                    inverse of the affine 3x4 (numpy.linalg.inv of
                                 the 4x4), or "zero" when det <= 1e-8
  mul   a(12) b(12)              a x b with implied fourth rows
  look  eye(3) target(3) up(3)   the standard left-handed look-at, as the 4x4
                                 that takes row vectors
  proj  fovy aspect far          the standard left-handed perspective with depth
                                 0..1, near = far / 1024, as the 4x4 for row
                                 vectors
  fov   fov aspect from to       the field of view of the same frustum measured
                                 another way (0 diagonal, 1 horizontal, 2
                                 vertical), from the half extents
  snap  eye(3) target(3) up(3) fovy aspect far
                                 back-projection of the far corners and the eye
                                 through the inverse of view x projection, then
                                 the four side planes and the far plane with
                                 outward unit normals: 15 corner values, 20
                                 plane values
  vis   planes(20) x y z r       1 when the sphere lies within every plane's
                                 reach (distance <= r), else 0

Run by the tests: /usr/bin/python3 tools/grmatrix_ref.py in out
"""

import math
import sys

import numpy as np


def affine(values):
    m = np.identity(4)
    m[:3, :] = np.array(values, dtype=np.float64).reshape(3, 4)
    return m


def fmt(values):
    return " ".join(repr(float(v)) for v in values)


def look_at_lh(eye, target, up):
    eye, target, up = (np.array(v, dtype=np.float64) for v in (eye, target, up))
    z = target - eye
    z /= np.linalg.norm(z)
    x = np.cross(up, z)
    x /= np.linalg.norm(x)
    y = np.cross(z, x)
    m = np.identity(4)
    m[:3, 0], m[:3, 1], m[:3, 2] = x, y, z
    m[3, :3] = [-x.dot(eye), -y.dot(eye), -z.dot(eye)]
    return m


def perspective_lh(fovy, aspect, far):
    near = far / 1024.0
    ys = 1.0 / math.tan(fovy / 2)
    xs = ys / aspect
    m = np.zeros((4, 4))
    m[0, 0], m[1, 1] = xs, ys
    m[2, 2] = far / (far - near)
    m[2, 3] = 1.0
    m[3, 2] = -near * far / (far - near)
    return m


def half_extents(fov, aspect, kind):
    """Half width and half height at distance 1."""
    t = math.tan(fov / 2)
    if kind == 0:
        g = t / math.sqrt(aspect * aspect + 1)
        return g * aspect, g
    if kind == 1:
        return t, t / aspect
    return t * aspect, t


def convert_fov(fov, aspect, src, dst):
    h, g = half_extents(fov, aspect, src)
    return 2 * math.atan([math.hypot(h, g), h, g][dst])


def plane(p0, p1, p2):
    n = np.cross(p2 - p1, p0 - p1)
    n /= np.linalg.norm(n)
    return list(n) + [-n.dot(p0)]


def snapshot(eye, target, up, fovy, aspect, far):
    vp = look_at_lh(eye, target, up) @ perspective_lh(fovy, aspect, far)
    inv = np.linalg.inv(vp)

    def unproject(x, y, z):
        v = np.array([x, y, z, 1.0]) @ inv
        return v[:3] / v[3]

    c = [np.array(eye, dtype=np.float64)] + [unproject(x, y, 1.0) for x, y in
                                             ((-1, -1), (1, -1), (1, 1), (-1, 1))]
    # Outward planes: left, bottom, right, top through the eye; far.
    planes = [plane(c[1], c[4], c[0]), plane(c[2], c[1], c[0]), plane(c[3], c[2], c[0]),
              plane(c[4], c[3], c[0]), plane(c[1], c[2], c[3])]
    inside = sum(c[1:]) / 4 * 0.5 + c[0] * 0.5
    for p in planes:
        assert np.dot(p[:3], inside) + p[3] < 0, "planes must face outward"
    return [v for corner in c for v in corner] + [v for p in planes for v in p]


def main():
    lines = open(sys.argv[1]).read().split("\n")
    out = []
    for line in lines:
        if not line.strip():
            continue
        op, *args = line.split()
        a = [float(v) for v in args]
        if op == "inv":
            m = affine(a)
            if np.linalg.det(m[:3, :3]) <= 1e-8:
                out.append("zero")
            else:
                out.append(fmt(np.linalg.inv(m)[:3, :].ravel()))
        elif op == "mul":
            out.append(fmt((affine(a[:12]) @ affine(a[12:]))[:3, :].ravel()))
        elif op == "look":
            out.append(fmt(look_at_lh(a[0:3], a[3:6], a[6:9]).ravel()))
        elif op == "proj":
            out.append(fmt(perspective_lh(a[0], a[1], a[2]).ravel()))
        elif op == "fov":
            out.append(fmt([convert_fov(a[0], a[1], int(a[2]), int(a[3]))]))
        elif op == "snap":
            out.append(fmt(snapshot(a[0:3], a[3:6], a[6:9], a[9], a[10], a[11])))
        elif op == "vis":
            planes = np.array(a[:20]).reshape(5, 4)
            centre, r = np.array(a[20:23]), a[23]
            dist = planes[:, :3] @ centre + planes[:, 3]
            out.append("1" if np.all(dist <= r) else "0")
        else:
            raise SystemExit("unknown request " + op)
    open(sys.argv[2], "w").write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
