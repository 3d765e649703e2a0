#!/usr/bin/python3
"""Independent reference for the map overlays' texture transforms.

Reads requests from the file named first, one a line, and writes one line of
12 numbers per request to the file named second, computed with numpy in
double precision from the overlay's geometry:

  view(12) x y s c x0 y0 x1 y1 sx sy

view is the 3x4 view matrix (camera = view x world point, column vectors);
the overlay lies at (x, y) turned by the angle whose sine and cosine are s
and c, its rectangle (x0, y0, x1, y1) in its own frame, and the texture
spans 1 / sx by 1 / sy of that frame around the rectangle's centre (a
negative sy puts the picture's top row at y1). The answer is the 3x4 matrix
that takes a camera-space point to (u, v, z): the world point back from the
camera (numpy.linalg.inv of the view), into the overlay's frame (the
inverse of the turn), then centred and scaled into [0, 1].

Run by the tests: /usr/bin/python3 tools/mapoverlay_ref.py in out
"""

import sys

import numpy as np


def affine(values):
    m = np.identity(4)
    m[:3, :] = np.array(values, dtype=np.float64).reshape(3, 4)
    return m


def texture_matrix(view, x, y, s, c, x0, y0, x1, y1, sx, sy):
    to_frame = np.identity(4)  # world -> overlay frame: subtract the position, turn back
    turn = np.array([[c, -s], [s, c]])
    to_frame[:2, :2] = turn.T
    to_frame[:2, 3] = -turn.T.dot([x, y])
    to_texture = np.identity(4)
    to_texture[0, 0], to_texture[1, 1] = sx, sy
    to_texture[0, 3] = 0.5 - sx * (x0 + x1) / 2
    to_texture[1, 3] = 0.5 - sy * (y0 + y1) / 2
    return to_texture.dot(to_frame).dot(np.linalg.inv(view))


def main():
    with open(sys.argv[1]) as src, open(sys.argv[2], "w") as dst:
        for line in src:
            v = [float(t) for t in line.split()]
            if not v:
                continue
            m = texture_matrix(affine(v[:12]), *v[12:])
            dst.write(" ".join(repr(float(e)) for e in m[:3, :].reshape(-1)) + "\n")


if __name__ == "__main__":
    main()
