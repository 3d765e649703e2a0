#!/usr/bin/env python3
"""Character summary blobs of versions 3 to 6, written with struct from the
layouts alone, and the record each must decode to.

Writes qv/mission/testdata/charsummary.txt: one case per line,
    <name> <blob hex> <ok 0/1> <upgraded 0/1> <28 record words in hex>
(the record is all zero where the decode must fail). The client's decoder
is tested against it, and its encoder against the version-6 lines.
"""
import struct
import sys
from pathlib import Path

from genfresh import generator_main

ROOT = Path(__file__).resolve().parent.parent
OUT = "qv/mission/testdata/charsummary.txt"


def record(a=0, b=0, m=(0, 0, 0, 0), entries=(), d=0, e=0, f=0, g=0, h=0, i=0):
    words = [a, b, *m, len(entries)]
    firsts = [x[0] for x in entries] + [0] * (5 - len(entries))
    seconds = [x[1] for x in entries] + [0] * (5 - len(entries))
    thirds = [x[2] if len(x) > 2 else 0 for x in entries] + [0] * (5 - len(entries))
    return words + firsts + seconds + thirds + [d, e, f, g, h, i]


def v6(a, b, m, entries, d, e, f, g, h, i, count=None):
    packed = b | d << 4 | g << 9 | h << 10 | i << 14
    head = struct.pack("<HHII4IIBI", 6, e, f, a, *m, packed,
                       len(entries) if count is None else count, 0)
    return head + b"".join(struct.pack("<HHB", *x) for x in entries)


def v45(version, a, packed, m, entries, e, f):
    head = struct.pack("<HHII4IIBI", version, e, f, a, *m, packed, len(entries), 0)
    return head + b"".join(struct.pack("<HH", *x) for x in entries)


def v3(a, m, entries, e, f, unused=0xDEADBEEF, count=None):
    head = struct.pack("<HHIII4IB", 3, e, f, a, unused, *m,
                       len(entries) if count is None else count)
    return head + b"".join(struct.pack("<HH", *x) for x in entries)


def cases():
    m = (0x11111111, 0x22222222, 0x33333333, 0x44444444)
    full = [(0x1234, 0xABCD, 0x7F), (1, 2, 3), (0xFFFF, 0, 0xFF), (7, 8, 9), (10, 11, 12)]
    two = [(0x0102, 0x0304), (0x0506, 0x0708)]
    yield ("v6-full", v6(0x00712345, 9, m, full, 31, 0xBEEF, 0xCAFEF00D, 1, 15, 1), True, False,
           record(0x00712345, 9, m, full, 31, 0xBEEF, 0xCAFEF00D, 1, 15, 1))
    yield ("v6-empty", v6(5, 1, m, [], 0, 0, 0, 0, 0, 0), True, False, record(5, 1, m))
    # Word A's bits 20-23 choose field B of an old blob: 7 and 8 give 2.
    for kind, b in ((7, 2), (8, 2), (6, 1), (9, 1), (0, 1)):
        a = kind << 20 | 0x345
        yield ("v3-kind%d" % kind, v3(a, m, two, 0x0A0B, 77), True, True,
               record(a, b, m, [x + (0,) for x in two], 0, 0x0A0B, 77, 0, 0, 1))
    # A version-3 blob without entries has a 33-byte layout, but the
    # converter takes none shorter than 37 bytes.
    yield ("v3-empty", v3(0x00800000, m, [], 3, 4) + bytes(4), True, True,
           record(0x00800000, 2, m, [], 0, 3, 4, 0, 0, 1))
    yield ("v3-empty-33", v3(0x00800000, m, [], 3, 4), False, False, record())
    yield ("v3-empty-36", v3(0x00800000, m, [], 3, 4) + bytes(3), False, False, record())
    # Version 4 keeps its packed bits and gains flag I; version 5 keeps both.
    packed = 3 | 17 << 4 | 1 << 9 | 12 << 10
    yield ("v4", v45(4, 42, packed, m, two, 5, 6), True, False,
           record(42, 3, m, [x + (0,) for x in two], 17, 5, 6, 1, 12, 1))
    yield ("v5-flag-clear", v45(5, 42, packed, m, two, 5, 6), True, False,
           record(42, 3, m, [x + (0,) for x in two], 17, 5, 6, 1, 12, 0))
    zero = record()
    yield ("one-byte", b"\x06", False, False, zero)
    yield ("version-7", struct.pack("<H", 7) + bytes(40), False, False, zero)
    yield ("version-2", struct.pack("<H", 2) + bytes(40), False, False, zero)
    yield ("v6-count-6", v6(0, 0, m, full + [(1, 1, 1)], 0, 0, 0, 0, 0, 0), False, False, zero)
    yield ("v6-count-5-short", v6(0, 0, m, full, 0, 0, 0, 0, 0, 0)[:61], False, False, zero)
    yield ("v6-header-short", v6(0, 0, m, [], 0, 0, 0, 0, 0, 0)[:36], False, False, zero)
    yield ("v3-short-entries", v3(0, m, two, 0, 0)[:-1], False, False, zero)
    yield ("v3-count-6", v3(0, m, two, 0, 0, count=6) + bytes(20), False, False, zero)
    yield ("v3-header-short", v3(0, m, [], 0, 0)[:32], False, False, zero)
    yield ("v5-short", v45(5, 1, 0, m, two, 0, 0)[:-2], False, False, zero)


def generate(root):
    lines = []
    for name, blob, ok, upgraded, words in cases():
        assert len(words) == 28
        lines.append("%s %s %d %d %s" % (name, blob.hex(), ok, upgraded,
                                          " ".join("%x" % w for w in words)))
    path = Path(root) / OUT
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text("\n".join(lines) + "\n")
    return [OUT]


if __name__ == "__main__":
    sys.exit(generator_main("charsummary_ref", __doc__.splitlines()[0], generate, ROOT,
                            ValueError))
