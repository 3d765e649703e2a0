#!/usr/bin/python3
"""Independent reference of a model instance's world matrix.

Reads requests from the file named first, one a line, and writes the twelve
numbers of the 3 x 4 world matrix per request to the file named second:

  place  position(3) forward(3) up(3) scale

The instance is placed by the rotation whose rows are (-c.x, c.y, -c.z),
(-f.x, f.y, -f.z) and (-u.x, u.y, -u.z) with c = f x u, the position as the
translation column, and then scaled uniformly about its own origin: numpy
multiplies the two affine 4 x 4 matrices (placement @ scale) in double
precision.

Run by the tests: /usr/bin/python3 tools/mdlrows_ref.py in out
"""

import sys

import numpy as np


def place(position, forward, up, scale):
    f = np.array(forward, dtype=np.float64)
    u = np.array(up, dtype=np.float64)
    c = np.cross(f, u)
    flip = np.array([-1.0, 1.0, -1.0])
    m = np.identity(4)
    m[:3, :3] = np.vstack([flip * c, flip * f, flip * u])
    m[:3, 3] = position
    return m @ np.diag([scale, scale, scale, 1.0])


def main():
    out = []
    for line in open(sys.argv[1]).read().split("\n"):
        if not line.strip():
            continue
        op, *args = line.split()
        a = [float(v) for v in args]
        if op != "place" or len(a) != 10:
            raise SystemExit("bad request: " + line)
        m = place(a[0:3], a[3:6], a[6:9], a[9])
        out.append(" ".join(repr(float(v)) for v in m[:3, :].ravel()))
    open(sys.argv[2], "w").write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
