#!/usr/bin/python3
"""Independent reference for walled worlds of the path build's tests.

Reads worlds from the file named first, one a line: the outer box x0 y0 x1
y1; the wall count, then for each wall its corner count k and k corners x
y; the seed x y; the query count, then the queries x y. The free space is
the box less the union of the walls (shapely); the seed's area is the part
of it that holds the seed.

Writes to the file named second one line per world, two numbers per query:
whether the seed's area holds it (1), does not (0), or the answer hangs on
the resolution of the build (-1: the query lies within 0.05 of an edge, or
only a passage narrower than 0.1 joins it to the seed); and, for a query
held, the length of the shortest path to it from the seed inside the seed's
area (networkx's Dijkstra over the visibility graph of the seed, the query
and the area's corners), else -1.
"""
import math
import sys

import networkx as nx
from shapely.geometry import LineString, Point, Polygon, box
from shapely.ops import unary_union
from shapely.prepared import prep

from pathroute_ref import corners

EDGE = 0.05
PASSAGE = 0.1


def part_holding(area, p):
    for part in getattr(area, "geoms", [area]):
        if part.contains(p):
            return part
    return None


def world(v):
    at = 0
    outer = box(*v[0:4])
    at = 4
    walls = []
    for _ in range(int(v[at])):
        k = int(v[at + 1])
        pts = [(v[at + 2 + 2 * i], v[at + 3 + 2 * i]) for i in range(k)]
        walls.append(Polygon(pts))
        at += 1 + 2 * k
    at += 1
    seed = Point(v[at], v[at + 1])
    n = int(v[at + 2])
    queries = [(v[at + 3 + 2 * i], v[at + 4 + 2 * i]) for i in range(n)]
    free = outer.difference(unary_union(walls)) if walls else outer
    area = part_holding(free, seed)
    narrow = free.buffer(-PASSAGE / 2).buffer(PASSAGE / 2 - 1e-6)
    wide = part_holding(narrow, seed)
    out = []
    graph = None
    nodes = []
    if area is not None:
        inside = prep(area.buffer(1e-6))
        nodes = [(seed.x, seed.y)] + sorted(set(corners(area)))
        graph = nx.Graph()
        graph.add_nodes_from(range(len(nodes)))
        for i in range(len(nodes)):
            for j in range(i + 1, len(nodes)):
                if inside.covers(LineString([nodes[i], nodes[j]])):
                    graph.add_edge(i, j, weight=math.dist(nodes[i], nodes[j]))
    for q in queries:
        p = Point(q)
        if free.boundary.distance(p) <= EDGE or area is None:
            out.append("-1 -1")
            continue
        held = area.contains(p)
        if held != (wide is not None and wide.contains(p)):
            out.append("-1 -1")
            continue
        if not held:
            out.append("0 -1")
            continue
        g = graph.copy()
        q_node = len(nodes)
        g.add_node(q_node)
        for i, n in enumerate(nodes):
            if inside.covers(LineString([n, q])):
                g.add_edge(i, q_node, weight=math.dist(n, q))
        out.append("1 %.6f" % nx.dijkstra_path_length(g, 0, q_node))
    return " ".join(out)


def main():
    lines = []
    for line in open(sys.argv[1]):
        v = [float(t) for t in line.split()]
        if v:
            lines.append(world(v))
    open(sys.argv[2], "w").write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
