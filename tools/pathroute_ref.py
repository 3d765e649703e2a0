#!/usr/bin/python3
"""Independent reference for walking routes in mazes of axis-aligned cells.

Reads mazes from the file named first, one a line: n rows, then for each
row i its run count k and k runs a b (each the rectangle a..b by 10 i ..
10 (i + 1)), then the start x y and the goal x y. Writes to the file named
second one line per maze: the length of the shortest path from start to
goal inside the union of the rectangles (shapely), found by networkx's
Dijkstra over the visibility graph of the start, the goal and every corner
of that polygon.
"""
import math
import sys

import networkx as nx
from shapely.geometry import LineString, box
from shapely.ops import unary_union
from shapely.prepared import prep

H = 10.0


def corners(area):
    parts = getattr(area, "geoms", [area])
    for part in parts:
        for ring in [part.exterior, *part.interiors]:
            yield from ring.coords[:-1]


def shortest(rows, s, g):
    area = unary_union([box(a, i * H, b, (i + 1) * H) for i, runs in enumerate(rows) for a, b in runs])
    inside = prep(area.buffer(1e-6))
    nodes = [s, g] + sorted(set(corners(area)))
    graph = nx.Graph()
    graph.add_nodes_from(range(len(nodes)))
    for i in range(len(nodes)):
        for j in range(i + 1, len(nodes)):
            if inside.covers(LineString([nodes[i], nodes[j]])):
                graph.add_edge(i, j, weight=math.dist(nodes[i], nodes[j]))
    return nx.dijkstra_path_length(graph, 0, 1)


def main():
    out = []
    for line in open(sys.argv[1]):
        v = [float(t) for t in line.split()]
        if not v:
            continue
        at = 1
        rows = []
        for _ in range(int(v[0])):
            k = int(v[at])
            rows.append([(v[at + 1 + 2 * r], v[at + 2 + 2 * r]) for r in range(k)])
            at += 1 + 2 * k
        s, g = (v[at], v[at + 1]), (v[at + 2], v[at + 3])
        out.append("%.6f" % shortest(rows, s, g))
    open(sys.argv[2], "w").write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
