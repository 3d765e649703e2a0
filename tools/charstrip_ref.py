#!/usr/bin/python3
"""Independent reference for the select screen's bottom strip, computed with
numpy from the layout as described, never by the C++ method.

Input: one frame width per line. Output: per width the 8 vertices as lines
"x y u v" in the order (0, bottom), (0, top), (cap, bottom), (cap, top),
(width - cap, bottom), ..., (width, top): y up, the bottom edge at 0 and the
top at 256; caps 502 wide with u from 1/1024 to 0.98046875 (the right cap
mirrored back to 0), v 511/512 at the top and 1/512 at the bottom. When
width - 502 < 502 the caps meet at width / 2 and their u ends at
(width / 2) / 502.

Run by the tests: /usr/bin/python3 tools/charstrip_ref.py IN OUT
"""
import sys

import numpy as np

CAP, HEIGHT = 502.0, 256.0


def strip(width):
    cap, cap_u = CAP, 0.98046875
    if width - CAP < CAP:
        cap = width / 2
        cap_u = cap / CAP
    xs = np.array([0.0, cap, width - cap, width])
    us = np.array([1.0 / 1024.0, cap_u, cap_u, 0.0])
    rows = []
    for x, u in zip(xs, us):
        rows.append((x, 0.0, u, 1.0 / 512.0))
        rows.append((x, HEIGHT, u, 511.0 / 512.0))
    return np.array(rows, dtype=np.float64)


def main():
    widths = [float(w) for w in open(sys.argv[1]).read().split()]
    with open(sys.argv[2], "w") as out:
        for w in widths:
            for row in strip(w):
                out.write(" ".join("%.9g" % c for c in row) + "\n")


if __name__ == "__main__":
    main()
