"""A shore band written independently of the client with numpy: the point
normals (left of travel, segment perpendiculars summed over a window and
normalised) and the strip's vertices and indices for one cell, every
triangle facing up (normal z below 0, z pointing down), a group's two
triangles reversed by their index order where the second faced down.
Usage: python3 mapshore_ref.py IN OUT; IN is {"rect": [x0, y0, x1, y1],
"points": [[x, y], ...], "height": h, "loop": 0 or 1, "texture": [w, h],
"opacity": a}. Writes "v x y z colour u v" lines, then "i" index lines."""

import json
import sys

import numpy as np


def normal(p, loop, k):
    n = len(p)
    w = 1 if loop and n < 8 else 2
    s = np.zeros(2)
    for c in range(k - w, k + w):
        a, b = c, c + 1
        if loop:
            a, b = a % n, b % n
        elif a < 0 or b >= n:
            continue
        d = p[b] - p[a]
        s += np.array([-d[1], d[0]])
    length = np.hypot(*s)
    return s / length if length > 0 else s


def strip(rect, p, h, loop, tw, th, a):
    p = np.asarray(p, dtype=np.float64)
    n = len(p)
    k_width = th * 96.0 / 112.0
    inner_z, outer_z = h - 1.0, (h - 1.0) / 2
    inner = (int(np.floor(a * 255)) << 24) | 0xFFFFFF
    outer = 0x00FFFFFF
    verts, idx, u = [], [], 0.0
    segments = n if loop else n - 1
    inside = lambda q: rect[0] <= q[0] < rect[2] and rect[1] <= q[1] < rect[3]  # noqa: E731
    for i in range(segments):
        P, Q = p[i], p[(i + 1) % n]
        if not inside(P):
            continue
        base = len(verts)
        N = normal(p, loop, i)
        verts.append((*(P + k_width * N), outer_z, outer, u, 1.0))
        verts.append((*P, inner_z, inner if loop or i > 0 else outer, u, 0.0))
        u += np.hypot(*(Q - P)) / 96.0 * 112.0 / tw
        idx += [base, base + 3, base + 1, base, base + 2, base + 3]
        if i + 1 == segments or not inside(Q):
            k = (i + 1) % n if loop else min(i + 1, n - 1)
            N2 = normal(p, loop, k)
            verts.append((*(Q + k_width * N2), outer_z, outer, u, 1.0))
            verts.append((*Q, inner_z, outer if not loop and i + 1 == segments else inner, u, 0.0))
    pos = np.array([v[:3] for v in verts]) if verts else np.zeros((0, 3))
    for g in range(0, len(idx), 6):
        v1, v2, v3 = pos[idx[g + 3]], pos[idx[g + 4]], pos[idx[g + 5]]
        if np.cross(v2 - v1, v3 - v1)[2] >= 0:  # facing down (z points down)
            idx[g + 1], idx[g + 2] = idx[g + 2], idx[g + 1]
            idx[g + 4], idx[g + 5] = idx[g + 5], idx[g + 4]
    return verts, idx


def main():
    with open(sys.argv[1]) as f:
        r = json.load(f)
    verts, idx = strip(r["rect"], r["points"], r["height"], r["loop"], *r["texture"], r["opacity"])
    with open(sys.argv[2], "w") as f:
        for x, y, z, c, u, v in verts:
            f.write("v %.6f %.6f %.6f %d %.6f %.6f\n" % (x, y, z, c, u, v))
        for i in idx:
            f.write("i %d\n" % i)


if __name__ == "__main__":
    main()
