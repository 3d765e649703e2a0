#!/usr/bin/python3
"""Writes the card ornament mesh: qv/ui/uicardmesh.inc.

The ornament is ours: a thin square frame of 184 vertices and 338
triangles, made of eight closed rings around a wide square hole (so the
card's picture shows through the four ornaments laid over it), each pair of
neighbouring rings joined by a strip of triangles (a ring of a vertices and
one of b make a + b triangles). The rings are drawn on a rounded square
(|x/a|^4 + |y/b|^4 = 1) scaled from 0.75 (the hole) to 1 (the rim), with
their own depth, so the frame bulges toward the viewer (-z) and sinks at
the hole. Every ring is symmetric across x = 0: a pair of mirrored points,
or a point on the axis at the top or the bottom; 8 points lie on the axis.

Vertex layout 0x107, 36 bytes: position, group word 0, normal, u, v.
The rim keeps the three points, the first four triangles and the normals
the card ornament's description gives; every other normal is the
normalised mean of its triangles' normals (facing -z), and the texture
coordinates map the plate's square onto (0.0005 .. 0.9995).

    tools/cardmeshgen.py            rewrite the include
    tools/cardmeshgen.py --check    compare a fresh run with the include
"""

import math
import os
import sys

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'qv', 'ui', 'uicardmesh.inc')

A = 0.1946               # half width
B_TOP, B_BOTTOM = 0.1942, 0.1933
# Rings from the rim inward: vertex count, scale, depth, points on the axis.
RINGS = [(13, 1.00, -0.0002, True), (30, 0.90, -0.0080, True), (28, 0.875, -0.0191, False),
         (26, 0.85, -0.0120, True), (24, 0.825, -0.0040, True), (24, 0.80, 0.0060, False),
         (22, 0.775, 0.0120, False), (17, 0.75, 0.0159, True)]

# The given rows: the rim's two bottom points, the left point of its lower
# corner (and its mirror), with their normals and texture coordinates.
GIVEN = {
    0: ((0.0912, -0.1933, -0.0002), (0.0, 0.2863, -0.9581), (0.6876, 0.1030)),
    1: ((-0.0913, -0.1933, -0.0002), (0.0, 0.2863, -0.9581), (0.3123, 0.1030)),
    2: ((-0.1946, -0.1612, -0.0002), (-0.9677, 0.2057, 0.1460), None),
}
GIVEN_TRIANGLES = [(8, 9, 1), (1, 0, 8), (1, 9, 20), (20, 21, 1)]


def radius(theta):
    c, s = abs(math.cos(theta)), abs(math.sin(theta))
    b = B_TOP if math.sin(theta) >= 0 else B_BOTTOM
    return 1.0 / ((c / A) ** 4 + (s / b) ** 4) ** 0.25


def uv(x, y):
    u = min(0.9995, max(0.0005, 0.5 + 2.0565 * x))
    v = min(0.9995, max(0.0005, 0.5 + 2.0538 * y))
    return (u, v)


def rings():
    """Points of each ring in increasing angle from 0 to 2 pi: (angle, x, y, z)."""
    out = []
    for count, scale, z, axis in RINGS:
        offset = math.pi / 2 if axis else math.pi / 2 + math.pi / count
        pts = []
        for k in range(count):
            t = (offset + 2 * math.pi * k / count) % (2 * math.pi)
            r = radius(t) * scale
            x = r * math.cos(t)
            pts.append([t, 0.0 if abs(x) < 1e-12 else x, r * math.sin(t), z])
        pts.sort()
        out.append(pts)
    # The rim's lower corner and bottom points as given; their angles stay in
    # the rim's order, so the strips do not fold.
    rim = out[0]
    for p in rim:
        deg = math.degrees(p[0])
        if 250 < deg < 262:
            p[1:] = [-0.0913, -0.1933, -0.0002]
        elif 278 < deg < 290:
            p[1:] = [0.0912, -0.1933, -0.0002]
        elif 225 < deg < 232:
            p[1:] = [-0.1946, -0.1612, -0.0002]
        elif 308 < deg < 315:
            p[1:] = [0.1946, -0.1612, -0.0002]
    for p in rim:
        p[0] = math.atan2(p[2], p[1]) % (2 * math.pi)
    rim.sort()
    return out


def strip(outer, inner, oi, ii):
    """Triangles joining two rings, counterclockwise seen from +z."""
    a, b = len(outer), len(inner)
    i = j = 0
    tris = []
    while i < a or j < b:
        na = outer[(i + 1) % a][0] + (2 * math.pi if i + 1 >= a else 0)
        nb = inner[(j + 1) % b][0] + (2 * math.pi if j + 1 >= b else 0)
        if j >= b or (i < a and na <= nb):
            tris.append((oi[i % a], oi[(i + 1) % a], ii[j % b]))
            i += 1
        else:
            tris.append((oi[i % a], ii[(j + 1) % b], ii[j % b]))
            j += 1
    return tris


def build():
    rs = rings()
    pos, ids = [], []
    for ring in rs:
        ids.append(list(range(len(pos), len(pos) + len(ring))))
        pos.extend((p[1], p[2], p[3]) for p in ring)
    tris = []
    for k in range(len(rs) - 1):
        tris.extend(strip(rs[k], rs[k + 1], ids[k], ids[k + 1]))

    # Number the vertices: the given rows first, then the fan around the
    # rim's left bottom point that the given triangles walk.
    def find(p):
        return min(range(len(pos)), key=lambda i: (pos[i][0] - p[0]) ** 2 + (pos[i][1] - p[1]) ** 2)
    v0, v1, v2 = (find(GIVEN[k][0]) for k in range(3))

    def third(a, b, not_c=None):
        # The triangle holding the directed edge a -> b.
        for t in tris:
            for r in range(3):
                if t[r] == a and t[(r + 1) % 3] == b and t[(r + 2) % 3] != not_c:
                    return t[(r + 2) % 3]
        raise SystemExit('no triangle on edge %d-%d' % (a, b))
    v8 = third(v1, v0)          # (1, 0, 8)
    v9 = third(v1, v8)          # (8, 9, 1) = (1, 8, 9)
    v20 = third(v1, v9)         # (1, 9, 20)
    v21 = third(v1, v20)        # (20, 21, 1) = (1, 20, 21)
    order = [None] * len(pos)
    fixed = {0: v0, 1: v1, 2: v2, 8: v8, 9: v9, 20: v20, 21: v21}
    for new, old in fixed.items():
        order[new] = old
    rest = iter(i for i in range(len(pos)) if i not in fixed.values())
    for n in range(len(order)):
        if order[n] is None:
            order[n] = next(rest)
    newid = {old: new for new, old in enumerate(order)}
    tris = [tuple(newid[i] for i in t) for t in tris]
    pos = [pos[old] for old in order]

    # The given triangles first, in their own vertex order.
    def canon(t):
        r = t.index(min(t))
        return t[r:] + t[:r]
    rest_tris = [t for t in tris if canon(t) not in {canon(g) for g in GIVEN_TRIANGLES}]
    assert len(rest_tris) == len(tris) - 4, 'the given triangles are not all in the mesh'
    tris = GIVEN_TRIANGLES + rest_tris

    normals = [[0.0, 0.0, 0.0] for _ in pos]
    for t in tris:
        p, q, r = (pos[i] for i in t)
        e1 = [q[k] - p[k] for k in range(3)]
        e2 = [r[k] - p[k] for k in range(3)]
        n = [e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]]
        for i in t:
            for k in range(3):
                normals[i][k] -= n[k]  # counterclockwise from +z faces -z
    verts = []
    for i, p in enumerate(pos):
        n = normals[i]
        length = math.sqrt(sum(c * c for c in n))
        n = [c / length for c in n]
        t = uv(p[0], p[1])
        if i in GIVEN:
            p, n, given_uv = GIVEN[i]
            t = given_uv or uv(p[0], p[1])
        elif abs(p[0] - 0.1946) < 1e-6 and abs(p[1] + 0.1612) < 1e-6:
            n = (0.9677, 0.2057, 0.1460)  # the mirror of the given corner point
        verts.append((p, n, t))
    return verts, tris


def check(verts, tris):
    assert len(verts) == 184 and len(tris) == 338
    used = set()
    for t in tris:
        assert len(set(t)) == 3, t
        used.update(t)
        p, q, r = (verts[i][0] for i in t)
        area = (q[0] - p[0]) * (r[1] - p[1]) - (q[1] - p[1]) * (r[0] - p[0])
        assert area > 1e-7, ('folded or flat triangle', t, area)
    assert used == set(range(184))
    assert len({tuple(sorted(t)) for t in tris}) == 338


def fmt(x):
    s = '%.7g' % x
    if 'e' not in s and '.' not in s:
        s += '.0'
    return s + 'f'


def render(verts, tris):
    out = ['// Written by tools/cardmeshgen.py: the card ornament, a mesh of our own.',
           '// {position x, y, z; group; normal x, y, z; u, v}, then the triangles.',
           'const UiCardMeshVertex UI_CARD_MESH_VERTICES[UI_CARD_MESH_VERTEX_COUNT] = {']
    for p, n, t in verts:
        out.append('    {{%s, %s, %s}, 0, {%s, %s, %s}, {%s, %s}},' %
                   tuple(fmt(c) for c in (*p, *n, *t)))
    out.append('};')
    out.append('const uint16_t UI_CARD_MESH_INDICES[UI_CARD_MESH_INDEX_COUNT] = {')
    for k in range(0, len(tris), 6):
        out.append('    ' + ' '.join('%d, %d, %d,' % t for t in tris[k:k + 6]))
    out.append('};')
    return '\n'.join(out) + '\n'


def main():
    verts, tris = build()
    check(verts, tris)
    text = render(verts, tris)
    if sys.argv[1:] == ['--check']:
        with open(OUT) as f:
            if f.read() != text:
                sys.exit('qv/ui/uicardmesh.inc differs from tools/cardmeshgen.py; run it again')
        return
    with open(OUT, 'w') as f:
        f.write(text)


main()
