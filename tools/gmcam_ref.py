#!/usr/bin/python3
"""Independent reference for the game camera's distance curve.

Reads from the file named first one request a line:

  pitch d near far pitchNear pitchFar
      the pitch the curve gives at distance d: u = (d + 1 - near)^0.35
      (0 below the curve),
      uf = (far + 1 - near)^0.35, w = 0 for u <= 1, 1 for u >= uf, else
      (u - 1) / (uf - 1); pitchNear + (pitchFar - pitchNear) w

and writes one answer a line to the file named second (numpy, double
precision).

Run by the tests: /usr/bin/python3 tools/gmcam_ref.py in out
"""

import sys

import numpy as np


def pitch(d, near, far, a, b):
    u = np.power(max(d + 1 - near, 0.0), 0.35)  # nearer than the curve: its near end
    uf = np.power(far + 1 - near, 0.35)
    w = np.clip((u - 1) / (uf - 1), 0.0, 1.0)
    return a + (b - a) * w


def main():
    out = []
    with open(sys.argv[1]) as f:
        for line in f:
            words = line.split()
            if words and words[0] == "pitch":
                out.append("%.9f" % pitch(*[float(w) for w in words[1:]]))
    with open(sys.argv[2], "w") as f:
        f.write("\n".join(out) + "\n")


main()
