#!/usr/bin/python3
"""Independent references for the back end's draw matrices.

Reads requests from the file named first, one a line, and writes one line of
numbers per request to the file named second. Everything is computed with
numpy in double precision from the textbook definitions (4 x 4 matrices,
row-major, used with row vectors: p' = p M), never by the C++ code's method:

  inv   m(16)                          numpy.linalg.inv, or sixteen zeros when
                                       the matrix is singular (its condition
                                       number above 1e7)
  mul   a(16) b(16)                    a @ b
  clip  view(16) proj(16) plane(4) p(3 x n)
                                       for each point: the clip-space z and w
                                       a projection must give when the plane
                                       replaces its near plane: z = the
                                       plane's value at the point, and w the
                                       w of (p, 1) view proj

Run by the tests: /usr/bin/python3 tools/dx9draw_ref.py in out
"""

import sys

import numpy as np


def mat(values):
    return np.array(values, dtype=np.float64).reshape(4, 4)


def fmt(values):
    return " ".join(repr(float(v)) for v in values)


def main():
    out = []
    with open(sys.argv[1]) as f:
        for line in f:
            words = line.split()
            if not words:
                continue
            kind, v = words[0], [float(w) for w in words[1:]]
            if kind == "inv":
                m = mat(v[:16])
                if np.linalg.cond(m) > 1e7:
                    out.append(fmt([0.0] * 16))
                else:
                    out.append(fmt(np.linalg.inv(m).reshape(16)))
            elif kind == "mul":
                out.append(fmt((mat(v[:16]) @ mat(v[16:32])).reshape(16)))
            elif kind == "clip":
                view, proj, plane = mat(v[:16]), mat(v[16:32]), np.array(v[32:36])
                points = np.array(v[36:]).reshape(-1, 3)
                values = []
                for p in points:
                    h = np.append(p, 1.0)
                    values += [float(h @ plane), float((h @ view @ proj)[3])]
                out.append(fmt(values))
            else:
                raise SystemExit("unknown request " + kind)
    with open(sys.argv[2], "w") as f:
        f.write("\n".join(out) + "\n")


main()
