#!/usr/bin/env python3
"""Reference values for the Layer III kernel tests, by direct sums of the
standards' formulas in double precision (numpy), never by the decoder's
factorizations.

    python3 tools/mp3kernel_ref.py IN OUT

Each line of IN is one request; OUT gets one line of numbers for each:
    long BLOCKTYPE SUBBAND X...   36 lines (two granules of 18): the two
                                  granules' 18 output samples, then the
                                  overlap left after the second
    short SUBBAND X...            the same for short blocks (3 windows of 6
                                  lines per granule)
    synth SLOTS S...              32 subband samples per slot: the PCM of
                                  the standard's synthesis x 32767, rounded
    window                        the largest error of the standard's
                                  analysis and synthesis filter banks in
                                  series on noise (near-perfect
                                  reconstruction checks the transcribed
                                  synthesis window)
"""
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mp3tablegen  # noqa: E402

PI = np.pi


def long_window(block_type):
    i = np.arange(36)
    w = np.sin(PI / 36 * (i + 0.5))
    if block_type == 1:
        w[18:24] = 1
        w[24:30] = np.sin(PI / 12 * (i[24:30] - 18 + 0.5))
        w[30:] = 0
    elif block_type == 3:
        w[:6] = 0
        w[6:12] = np.sin(PI / 12 * (i[6:12] - 6 + 0.5))
        w[12:18] = 1
    return w


def imdct(x, n):
    """The standard's IMDCT: n outputs from n/2 lines."""
    i = np.arange(n)[:, None]
    k = np.arange(n // 2)[None, :]
    return (np.cos(PI / (2 * n) * (2 * i + 1 + n / 2) * (2 * k + 1)) * x[None, :]).sum(1)


def long_block(x, block_type):
    return imdct(x, 36) * long_window(block_type)


def short_block(x):
    z = np.zeros(36)
    w = np.sin(PI / 12 * (np.arange(12) + 0.5))
    for win in range(3):
        z[6 + 6 * win:18 + 6 * win] += imdct(x[6 * win:6 * win + 6], 12) * w
    return z


def granules(values, subband, block):
    overlap = np.zeros(18)
    out = []
    for g in range(2):
        z = block(values[18 * g:18 * g + 18])
        samples = z[:18] + overlap
        overlap = z[18:]
        if subband % 2:
            samples[1::2] *= -1
        out += list(samples)
    return out + list(overlap)


def window_d():
    return np.array(mp3tablegen.read_tables()["window"], float) / 65536


def synthesis(subbands, slots):
    d = window_d()
    i = np.arange(64)[:, None]
    k = np.arange(32)[None, :]
    n = np.cos((16 + i) * (2 * k + 1) * PI / 64)
    v = np.zeros(1024)
    out = []
    for s in range(slots):
        v = np.concatenate([n @ subbands[32 * s:32 * s + 32], v[:-64]])
        u = np.zeros(512)
        for j in range(8):
            u[64 * j:64 * j + 32] = v[128 * j:128 * j + 32]
            u[64 * j + 32:64 * j + 64] = v[128 * j + 96:128 * j + 128]
        out += list(np.rint((u * d).reshape(16, 32).sum(0) * 32767))
    return out


def reconstruction_error():
    d = window_d()
    c = d / 32
    rng = np.random.default_rng(7)
    count = 32 * 120
    x = rng.uniform(-0.5, 0.5, count)
    i = np.arange(64)[:, None]
    k = np.arange(32)[None, :]
    m = np.cos((2 * k + 1) * (i - 16) * PI / 64).T
    n = np.cos((16 + i) * (2 * k + 1) * PI / 64)
    xs = np.zeros(512)
    v = np.zeros(1024)
    y = []
    for s in range(count // 32):
        xs = np.concatenate([x[32 * s:32 * s + 32][::-1], xs[:-32]])
        z = (c * xs).reshape(8, 64).sum(0)
        v = np.concatenate([n @ (m @ z), v[:-64]])
        u = np.zeros(512)
        for j in range(8):
            u[64 * j:64 * j + 32] = v[128 * j:128 * j + 32]
            u[64 * j + 32:64 * j + 64] = v[128 * j + 96:128 * j + 128]
        y += list((u * d).reshape(16, 32).sum(0))
    y = np.array(y)
    delay = 481  # the two filter banks' combined delay in samples
    return np.abs(y[delay:] - x[:count - delay]).max()


def main():
    lines_in, out_path = open(sys.argv[1]).read().splitlines(), sys.argv[2]
    out = []
    for line in lines_in:
        words = line.split()
        if not words:
            continue
        kind = words[0]
        if kind == "long":
            bt, sb = int(words[1]), int(words[2])
            x = np.array(words[3:], float)
            values = granules(x, sb, lambda v: long_block(v, bt))
        elif kind == "short":
            sb = int(words[1])
            values = granules(np.array(words[2:], float), sb, short_block)
        elif kind == "synth":
            slots = int(words[1])
            values = synthesis(np.array(words[2:], float), slots)
        elif kind == "window":
            values = [reconstruction_error()]
        else:
            sys.exit("unknown request " + kind)
        out.append(" ".join("%.12g" % v for v in values))
    with open(out_path, "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
