#!/usr/bin/python3
"""Independent reference for the terrain's sun intensity tests.

Reads requests from the file named first and writes one line of numbers per
request to the file named second. A request is one line:

  w h elevation heights(w*h, row-major)

and the answer is the w*h intensities, row-major. Computed with numpy in
double precision from the definition, not by the C++ code's steps: the
normal of a sample is the normalised sum of the unit normals of its four
faces (north-west, north-east, south-west, south-east of the sample, as
cross products (c - b) x (a - b)), a missing neighbour takes the sample's
own height; d = N.x cos e + N.z sin e clamped to [0, 1]; intensity
round(255 (1 - (1 - d)^4)).

Run by the tests: /usr/bin/python3 tools/trnintensity_ref.py in out
"""

import sys

import numpy as np


def unit(v):
    return v / np.linalg.norm(v, axis=-1, keepdims=True)


def intensities(w, h, e, heights):
    z = np.asarray(heights, dtype=np.float64).reshape(h, w)
    padded = np.pad(z, 1, mode="edge")
    hc = z
    hn = padded[0:h, 1:w + 1]
    hs = padded[2:h + 2, 1:w + 1]
    hw = padded[1:h + 1, 0:w]
    he = padded[1:h + 1, 2:w + 2]
    # For a missing neighbour the edge padding repeats the sample itself.
    shape = (h, w)

    def point(x, y, zz):
        return np.stack([np.full(shape, float(x)), np.full(shape, float(y)), zz], axis=-1)

    p0, p1, p2 = point(0, -96, hn), point(-96, 0, hw), point(0, 0, hc)
    p3, p4 = point(96, 0, he), point(0, 96, hs)

    def face(a, b, c):
        return unit(np.cross(c - b, a - b))

    n = unit(face(p0, p2, p1) + face(p0, p3, p2) + face(p1, p2, p4) + face(p2, p3, p4))
    d = np.clip(n[..., 0] * np.cos(e) + n[..., 2] * np.sin(e), 0.0, 1.0)
    return np.rint(255.0 * (1.0 - (1.0 - d) ** 4)).astype(int).ravel()


def main():
    with open(sys.argv[1]) as src, open(sys.argv[2], "w") as out:
        for line in src:
            parts = line.split()
            if not parts:
                continue
            w, h, e = int(parts[0]), int(parts[1]), float(parts[2])
            values = intensities(w, h, e, [float(v) for v in parts[3:3 + w * h]])
            out.write(" ".join(str(v) for v in values) + "\n")


if __name__ == "__main__":
    main()
