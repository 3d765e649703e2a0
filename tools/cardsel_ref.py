#!/usr/bin/python3
"""Independent references for the card carousel, computed with numpy in
double precision from the textbook definitions, never by the C++ method:

  path  cardWidth edgeDepth centreDepth visibleCards viewWidth t...
        the half ellipse of visibleCards - 1 points (x = -r cos, z = d sin +
        edge, r = cardWidth / 2 + viewWidth / 2, d = r (centre - edge)) as a
        uniform Catmull-Rom spline (the basis matrix, end points doubled):
        per t a line "x y z tx ty tz" of position and tangent per unit of
        the spline parameter
  glow  the 32 x 32 glow's grey values, row by row, one line

Run by the tests: /usr/bin/python3 tools/cardsel_ref.py path|glow ...
"""
import sys

import numpy as np

BASIS = 0.5 * np.array([[0, 2, 0, 0], [-1, 0, 1, 0], [2, -5, 4, -1], [-1, 3, -3, 1]], dtype=np.float64)


def path(args):
    width, edge, centre, visible, view = (float(a) for a in args[:5])
    n = int(visible) - 1
    r = width / 2 + view / 2
    d = r * (centre - edge)
    theta = np.linspace(0, np.pi, n) if n > 1 else np.array([np.pi / 2])
    pts = np.stack([-r * np.cos(theta), np.zeros(n), d * np.sin(theta) + edge], axis=1)
    out = []
    for t in (float(a) for a in args[5:]):
        b = t * (n - 1)
        i = min(int(np.floor(b)), max(n - 2, 0))
        u = b - i
        idx = [max(i - 1, 0), i, min(i + 1, n - 1), min(i + 2, n - 1)]
        g = pts[idx]
        pos = np.array([1, u, u * u, u ** 3]) @ BASIS @ g
        tan = np.array([0, 1, 2 * u, 3 * u * u]) @ BASIS @ g
        out.append(' '.join(repr(float(v)) for v in np.concatenate([pos, tan])))
    print('\n'.join(out))


def glow():
    c = (np.arange(32, dtype=np.float64) / 32 - 0.5) * 2
    x, y = np.meshgrid(c, c)
    f = np.maximum(0, 1 - np.sqrt(x * x + y * y))
    print(' '.join(str(int(v)) for v in np.floor(200 * f * f).ravel()))


if sys.argv[1] == 'path':
    path(sys.argv[2:])
else:
    glow()
