#!/usr/bin/python3
"""A reference for the image library's bicubic scaling, written from the
filter's formulas in double precision, for the tests to compare with.

  img_scale_ref.py IN SW SH OUT DW DH SHARPNESS

IN holds SW x SH pixels as little-endian ARGB words (blue byte first);
OUT receives DW x DH such words. The image repeats past its edges; colour
is weighted by alpha unless the resulting alpha rounds to 0 or 255.
"""
import math
import struct
import sys


def weights(t, s):
    return (-s * t * (t - 1) ** 2,
            (2 - s) * t ** 3 + (s - 3) * t ** 2 + 1,
            (s - 2) * t ** 3 + (3 - 2 * s) * t ** 2 + s * t,
            s * t ** 2 * (t - 1))


def taps(d, src, dst, s):
    pos = (d + 0.5) * src / dst - 0.5
    i = math.floor(pos)
    return [((i - 1 + k) % src, w) for k, w in enumerate(weights(pos - i, s))]


def clamp_round(v):
    v = min(max(v, 0.0), 255.0)
    # Round half to even, as the program's float-to-unsigned rounding does.
    return int(round(v))


def main(argv):
    path_in, sw, sh, path_out, dw, dh, s = argv[0], *map(int, argv[1:3]), argv[3], \
        *map(int, argv[4:6]), float(argv[6])
    with open(path_in, "rb") as f:
        src = struct.unpack("<%dI" % (sw * sh), f.read())
    out = []
    for y in range(dh):
        rows = taps(y, sh, dh, s)
        for x in range(dw):
            cols = taps(x, sw, dw, s)
            a = 0.0
            sums = [0.0, 0.0, 0.0]
            plain = [0.0, 0.0, 0.0]
            for r, wr in rows:
                for c, wc in cols:
                    p = src[r * sw + c]
                    w = wr * wc
                    pa = p >> 24
                    a += w * pa
                    for ch in range(3):
                        v = (p >> (8 * ch)) & 0xFF
                        sums[ch] += w * pa * v
                        plain[ch] += w * v
            a = min(max(a, 0.0), 255.0)
            alpha = clamp_round(a)
            word = alpha << 24
            for ch in range(3):
                v = sums[ch] / a if alpha not in (0, 255) else plain[ch]
                word |= clamp_round(v) << (8 * ch)
            out.append(word)
    with open(path_out, "wb") as f:
        f.write(struct.pack("<%dI" % len(out), *out))


if __name__ == "__main__":
    main(sys.argv[1:])
