#!/usr/bin/python3
"""Independent check of the ground flood's traced boundary, with shapely.

Reads from the file named first lines of whitespace-separated numbers:
  T x0 y0 x1 y1 x2 y2     a triangle the flood reached
  L x0 y0 x1 y1 ...       an emitted loop (its last point repeats the first)
  P x y                   a point to classify
and writes to the file named second:
  line 1: the reached area (the triangles' union), the area the loops
          enclose, the largest distance from a point of either boundary to
          the other (Hausdorff), and 1 when every point where the two areas
          differ lies within 137 units of the reached area's boundary, else 0;
  then one line per P point: 1 when the loops' area holds it, else 0, then
          its distance to the reached area's boundary.

The loops keep the reached area on their right: an outer boundary runs
clockwise and a hole's counter-clockwise, so the area is the clockwise
loops' union less the counter-clockwise loops' union.
"""
import sys

from shapely.geometry import Point, Polygon
from shapely.ops import unary_union


def main():
    triangles, outer, holes, points = [], [], [], []
    for line in open(sys.argv[1]):
        parts = line.split()
        if not parts:
            continue
        values = [float(v) for v in parts[1:]]
        pairs = list(zip(values[0::2], values[1::2]))
        if parts[0] == "T":
            triangles.append(Polygon(pairs))
        elif parts[0] == "L":
            ring = Polygon(pairs)
            signed = 0.0
            for (ax, ay), (bx, by) in zip(pairs, pairs[1:]):
                signed += ax * by - bx * ay
            (outer if signed < 0 else holes).append(ring.buffer(0))
        elif parts[0] == "P":
            points.append(Point(pairs[0]))
    reached = unary_union(triangles)
    loops = unary_union(outer).difference(unary_union(holes)) if outer else Polygon()
    distance = reached.boundary.hausdorff_distance(loops.boundary) if not loops.is_empty else -1
    differ = reached.symmetric_difference(loops)
    inside = reached.boundary.buffer(137).contains(differ) if not differ.is_empty else True
    with open(sys.argv[2], "w") as out:
        out.write("%.3f %.3f %.3f %d\n" % (reached.area, loops.area, distance, 1 if inside else 0))
        for p in points:
            out.write("%d %.3f\n" % (1 if loops.contains(p) else 0, reached.boundary.distance(p)))


if __name__ == "__main__":
    main()
