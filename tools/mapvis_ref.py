#!/usr/bin/python3
"""Independent reference for the visibility grid's levels: each level is
the 2 x 2 `any` reduction of the level below, with numpy.

Reads from the file named first the words of a level-0 grid as hexadecimal
numbers separated by white space: 400 rows of 13 little-endian 32-bit words
(cell x of a row is bit x mod 32 of word x / 32). Writes to the file named
second the words of levels 1 to 4, one level a line, each row padded with
zero bits to whole words (7, 4, 2 and 1 words a row).

Run by the tests: /usr/bin/python3 tools/mapvis_ref.py in out
"""

import sys

import numpy as np

SIDE = 400


def unpack(words, rows, per_row, cells):
    w = np.array(words, dtype=np.uint32).reshape(rows, per_row)
    bits = ((w[:, :, None] >> np.arange(32, dtype=np.uint32)) & 1).astype(bool)
    return bits.reshape(rows, per_row * 32)[:, :cells]


def pack(bits):
    rows, cells = bits.shape
    per_row = (cells + 31) // 32
    padded = np.zeros((rows, per_row * 32), dtype=np.uint64)
    padded[:, :cells] = bits
    weights = (np.uint64(1) << np.arange(32, dtype=np.uint64))
    return (padded.reshape(rows, per_row, 32) * weights).sum(axis=2).astype(np.uint64).ravel()


def main(argv):
    with open(argv[1]) as f:
        words = [int(t, 16) for t in f.read().split()]
    bits = unpack(words, SIDE, 13, SIDE)
    lines = []
    for _ in range(4):
        n = bits.shape[0] // 2
        bits = bits.reshape(n, 2, n, 2).any(axis=(1, 3))
        lines.append(" ".join("%x" % int(w) for w in pack(bits)))
    with open(argv[2], "w") as f:
        f.write("\n".join(lines) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
