#!/usr/bin/env python3
"""Writes the packed-vector cases of the vertex code tests.

Each component c becomes bits 15-22 of the single-precision value of
c * 0.4999995231628418 + 1.5; Python's struct does the float32 rounding, so
the table does not share the engine's arithmetic.

    tools/fvf_pack_table.py > engine/gr/grfvf_pack_table.inc
"""
import random
import struct

K = 0.4999995231628418  # 0.5 - 2**-21


def f32(x):
    return struct.unpack('<f', struct.pack('<f', x))[0]


def byte(c):
    bits = struct.unpack('<I', struct.pack('<f', c * K + 1.5))[0]
    return (bits >> 15) & 0xFF


def pack(v):
    return byte(v[0]) << 16 | byte(v[1]) << 8 | byte(v[2])


def main():
    rng = random.Random(20261214)
    cases = [(0.5, -0.5, 0.0), (1.0, 0.0, 0.0), (0.0, 0.0, 0.0), (-1.0, -1.0, -1.0),
             (1.0, 1.0, 1.0), (2.0**-24, -2.0**-24, 0.99999994)]
    # Components on and around every byte boundary, then random ones.
    for n in range(256):
        edge = f32((n / 256.0 - 0.5) * 2.0)
        cases.append((edge, f32(edge + 2.0**-23), f32(edge - 2.0**-23)))
    for _ in range(200):
        cases.append(tuple(f32(rng.uniform(-1.0, 1.0)) for _ in range(3)))
    print('// Written by tools/fvf_pack_table.py: {x, y, z, packed word}.')
    for v in cases:
        v = tuple(max(-1.0, min(1.0, f32(c))) for c in v)
        print('{%s, %s, %s, 0x%08X},' % (tuple(repr(float(c)) + 'f' for c in v) + (pack(v),)))


main()
