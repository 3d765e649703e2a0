#!/usr/bin/python3
"""Random polygons with holes as segment sets, for the path build's tests.

Reads from the file named first one line per set: a seed and a shape count.
Each set is the union (shapely) of that many random shapes on a whole-unit
grid, axis-aligned boxes and diamonds (squares turned by 45 degrees), less a
few smaller boxes as holes. Writes to the file named second one line per
set: the boundary segments of every ring as x0 y0 x1 y1, shuffled.
"""
import random
import sys

from shapely.geometry import Polygon, box
from shapely.ops import unary_union


def shape(rng):
    x, y = rng.randint(0, 80), rng.randint(0, 80)
    if rng.random() < 0.5:
        return box(x, y, x + rng.randint(4, 30), y + rng.randint(4, 30))
    r = rng.randint(3, 15)
    return Polygon([(x + r, y), (x + 2 * r, y + r), (x + r, y + 2 * r), (x, y + r)])


def segments(seed, count):
    rng = random.Random(seed)
    area = unary_union([shape(rng) for _ in range(count)])
    for _ in range(count // 3):
        x, y = rng.randint(0, 90), rng.randint(0, 90)
        area = area.difference(box(x, y, x + rng.randint(2, 8), y + rng.randint(2, 8)))
    out = []
    for part in getattr(area, "geoms", [area]):
        for ring in [part.exterior, *part.interiors]:
            c = list(ring.coords)
            out += [(c[i], c[i + 1]) for i in range(len(c) - 1) if c[i] != c[i + 1]]
    rng.shuffle(out)
    return out


def main():
    lines = []
    for line in open(sys.argv[1]):
        if line.split():
            seed, count = (int(v) for v in line.split())
            lines.append(" ".join("%.6g %.6g %.6g %.6g" % (a[0], a[1], b[0], b[1]) for a, b in segments(seed, count)))
    open(sys.argv[2], "w").write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
