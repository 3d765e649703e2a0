#!/usr/bin/python3
"""Independent reference for walking routes in corridor mazes.

Reads mazes from the file named first, one a line: n, then n runs a b (row
i is the rectangle a..b by 10 i..10 (i + 1)), then the start x y and the
goal x y. Writes to the file named second one line per maze: the length of
the shortest path from start to goal inside the union of the rows, found by
networkx's Dijkstra over the visibility graph of the start, the goal and
every run corner. A segment is visible when, in every row it passes
through, its x-interval over the row's y-span lies inside the row's run
(on a row line, inside the union of the two runs there).
"""
import math
import sys

import networkx as nx

H = 10.0
EPS = 1e-4


def inside(runs, p, q):
    (x0, y0), (x1, y1) = p, q
    lo, hi = min(y0, y1), max(y0, y1)
    n = len(runs)
    if lo < -EPS or hi > n * H + EPS:
        return False

    def x_at(y):
        if abs(y1 - y0) < 1e-12:
            return None
        return x0 + (x1 - x0) * (y - y0) / (y1 - y0)

    if hi - lo < 1e-9:
        # Horizontal: inside its row's run, or on a row line inside the
        # union of the two runs that meet there.
        a, b = min(x0, x1), max(x0, x1)
        line = round(lo / H)
        if abs(lo - line * H) < EPS:
            rows = [r for r in (line - 1, line) if 0 <= r < n]
        else:
            rows = [min(int(lo // H), n - 1)]
        left = min(runs[r][0] for r in rows)
        right = max(runs[r][1] for r in rows)
        return left - EPS <= a and b <= right + EPS
    for r in range(n):
        ya, yb = max(lo, r * H), min(hi, (r + 1) * H)
        if yb - ya < 1e-9:
            continue
        xa, xb = x_at(ya), x_at(yb)
        a, b = min(xa, xb), max(xa, xb)
        if a < runs[r][0] - EPS or b > runs[r][1] + EPS:
            return False
    return True


def shortest(runs, s, g):
    nodes = [s, g]
    for i, (a, b) in enumerate(runs):
        for y in (i * H, (i + 1) * H):
            nodes += [(a, y), (b, y)]
    graph = nx.Graph()
    for i in range(len(nodes)):
        for j in range(i + 1, len(nodes)):
            if inside(runs, nodes[i], nodes[j]):
                graph.add_edge(i, j, weight=math.dist(nodes[i], nodes[j]))
    return nx.dijkstra_path_length(graph, 0, 1)


def main():
    out = []
    for line in open(sys.argv[1]):
        v = [float(t) for t in line.split()]
        if not v:
            continue
        n = int(v[0])
        runs = [(v[1 + 2 * i], v[2 + 2 * i]) for i in range(n)]
        s = (v[1 + 2 * n], v[2 + 2 * n])
        g = (v[3 + 2 * n], v[4 + 2 * n])
        out.append("%.6f" % shortest(runs, s, g))
    open(sys.argv[2], "w").write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
