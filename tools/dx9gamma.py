#!/usr/bin/env python3
"""Writes the full-screen gamma ramps the Direct3D 9 back end must hand
over, computed independently in numpy single precision.

    tools/dx9gamma.py    write engine/gr/dx9/testdata/gamma.txt

Each line: the gamma setting as 16.16 fixed point, then the 256 entries of
the ramp, v = trunc((i / 255) ^ (1 / g) * 65535) with every step in float32;
the power is the float32 nearest the exact power of the float32 operands
(taken through float64), since numpy's own float32 power may be a last bit
off.
"""
import os

import numpy as np

SETTINGS = [0x10000, 0x20000, 0x18000]


def ramp(setting):
    g = np.float32(setting) / np.float32(65536) if setting else np.float32(1)
    exponent = np.float32(1) / g
    i = np.arange(256, dtype=np.float32)
    base = i / np.float32(255)
    power = np.power(base.astype(np.float64), np.float64(exponent)).astype(np.float32)
    v = power * np.float32(65535)
    return np.trunc(v.astype(np.float32)).astype(np.uint32)


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    out = os.path.join(root, "engine", "gr", "dx9", "testdata", "gamma.txt")
    with open(out, "w") as f:
        for s in SETTINGS:
            f.write("%d %s\n" % (s, " ".join(str(int(x)) for x in ramp(s))))


if __name__ == "__main__":
    main()
