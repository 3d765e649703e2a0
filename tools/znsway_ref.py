#!/usr/bin/python3
"""Independent reference for the ground-cover sway: sin q in double
precision by numpy.

Reads from the file named first one angle q a line and writes to the file
named second sin q a line (17 significant digits).

Run by the tests: /usr/bin/python3 tools/znsway_ref.py in out
"""

import sys

import numpy as np


def main():
    with open(sys.argv[1]) as f:
        q = np.array([float(w) for w in f.read().split()], dtype=np.float64)
    with open(sys.argv[2], "w") as f:
        f.write("".join("%.17g\n" % v for v in np.sin(q)))


if __name__ == "__main__":
    main()
