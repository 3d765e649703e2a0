"""References for the sight tests: the hull vertices of the data set's
sight solids (models.SIGHT_PLANES) by qhull (scipy's
HalfspaceIntersection), from an interior point found by linear
programming (the centre of the largest inscribed ball).

As a program (python3 sightref.py IN OUT) it answers {"op": "hulls"} with
text: per solid a line "NAME P V", P lines "nx ny nz d", V lines "x y z".
Ours, not game data.
"""

import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import models  # noqa: E402


def hull(planes):
    import numpy as np
    from scipy.optimize import linprog
    from scipy.spatial import HalfspaceIntersection
    h = np.array(planes, dtype=float)
    norms = np.linalg.norm(h[:, :3], axis=1)
    # maximise r with n . x + d + r |n| <= 0
    c = np.zeros(4)
    c[3] = -1
    a = np.hstack([h[:, :3], norms[:, None]])
    res = linprog(c, A_ub=a, b_ub=-h[:, 3], bounds=[(None, None)] * 3 + [(0, None)])
    inside = res.x[:3]
    vertices = HalfspaceIntersection(h, inside).intersections
    unique = []
    for v in vertices:
        if not any(np.linalg.norm(v - u) < 1e-3 for u in unique):
            unique.append(v)
    return [[float(x) for x in v] for v in unique]


def main():
    request = json.load(open(sys.argv[1]))
    assert request["op"] == "hulls"
    lines = []
    for name, sets in models.SIGHT_PLANES.items():
        for s in sets:
            vertices = hull(s["planes"])
            lines.append("%s %d %d" % (name, len(s["planes"]), len(vertices)))
            lines += ["%.9g %.9g %.9g %.9g" % tuple(p) for p in s["planes"]]
            lines += ["%.9g %.9g %.9g" % tuple(v) for v in vertices]
    open(sys.argv[2], "w").write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
