#!/usr/bin/env python3
"""Reference points of the camera's three-point curve in single precision.

    python3 tools/gmcurve_ref.py IN OUT

IN holds lines of ten single-precision bit patterns in hex: t, then the
three points' x, y, z. OUT gets, per line, the curve point's x, y, z as bit
patterns. Every product and sum is rounded to single precision on its own,
in the order w0 = (-0.25 t^3 + 0.75 t^2) - 0.5 t, w1 = (0.5 t^3 - 1.5 t^2) +
1, w2 = (-0.25 t^3 + 0.75 t^2) + 0.5 t, x = (w0 x0 + w1 x1) + w2 x2: a
double holds each exact product or sum of two singles, so one rounding per
operation is what single-precision hardware gives.
"""
import struct
import sys


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def from_bits(h):
    return struct.unpack("<f", struct.pack("<I", int(h, 16)))[0]


def to_bits(x):
    return "%08x" % struct.unpack("<I", struct.pack("<f", x))[0]


def mul(a, b):
    return f32(a * b)


def add(a, b):
    return f32(a + b)


def curve(t, p0, p1, p2):
    t2 = mul(t, t)
    t3 = mul(t2, t)
    w0 = add(add(mul(-0.25, t3), mul(0.75, t2)), -mul(0.5, t))
    w1 = add(add(mul(0.5, t3), -mul(1.5, t2)), 1.0)
    w2 = add(add(mul(-0.25, t3), mul(0.75, t2)), mul(0.5, t))
    return [add(add(mul(w0, p0[i]), mul(w1, p1[i])), mul(w2, p2[i])) for i in range(3)]


def main():
    src, dst = sys.argv[1], sys.argv[2]
    out = []
    with open(src) as f:
        for line in f:
            words = line.split()
            if not words:
                continue
            v = [from_bits(w) for w in words]
            out.append(" ".join(to_bits(x) for x in curve(v[0], v[1:4], v[4:7], v[7:10])))
    with open(dst, "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
