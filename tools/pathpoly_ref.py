#!/usr/bin/python3
"""Random polygons with holes as segment sets, for the path build's tests.

Reads from the file named first one line per set: a seed and a shape count.
Each set is the union (shapely) of that many random shapes on a whole-unit
grid, axis-aligned boxes and diamonds (squares turned by 45 degrees), less a
few smaller boxes as holes. Writes to the file named second one line per
set: the boundary segments of every ring as x0 y0 x1 y1, shuffled.

A set line with a third word "part" is written as three lines: the area
of the polygon that holds a point inside it, and that point; then random
points more than 0.02 from every edge, each as x y and 1 when that polygon
holds it, else 0; then the segments.
"""
import random
import sys

from shapely.geometry import Point, Polygon, box
from shapely.ops import unary_union


def shape(rng):
    x, y = rng.randint(0, 80), rng.randint(0, 80)
    if rng.random() < 0.5:
        return box(x, y, x + rng.randint(4, 30), y + rng.randint(4, 30))
    r = rng.randint(3, 15)
    return Polygon([(x + r, y), (x + 2 * r, y + r), (x + r, y + 2 * r), (x, y + r)])


def area_of(seed, count):
    rng = random.Random(seed)
    area = unary_union([shape(rng) for _ in range(count)])
    for _ in range(count // 3):
        x, y = rng.randint(0, 90), rng.randint(0, 90)
        area = area.difference(box(x, y, x + rng.randint(2, 8), y + rng.randint(2, 8)))
    return area, rng


def segments(seed, count):
    area, rng = area_of(seed, count)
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
            words = line.split()
            seed, count = int(words[0]), int(words[1])
            if len(words) > 2:
                area, _ = area_of(seed, count)
                part = max(getattr(area, "geoms", [area]), key=lambda g: g.area)
                inside = part.representative_point()
                lines.append("%.17g %.17g %.17g" % (part.area, inside.x, inside.y))
                rng = random.Random(seed * 7919)
                points = []
                while len(points) < 300:
                    p = Point(rng.uniform(-5, 105), rng.uniform(-5, 105))
                    if part.boundary.distance(p) > 0.02:
                        points.append("%.17g %.17g %d" % (p.x, p.y, 1 if part.contains(p) else 0))
                lines.append(" ".join(points))
            lines.append(" ".join("%.6g %.6g %.6g %.6g" % (a[0], a[1], b[0], b[1]) for a, b in segments(seed, count)))
    open(sys.argv[2], "w").write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
