#!/usr/bin/env python3
"""Turns the Layer III tables (tools/mp3tables.txt) into C++.

    tools/mp3tablegen.py            write engine/sound/mp3/mp3tables.inc
    tools/mp3tablegen.py --check    compare a fresh run with the committed
                                    output; 1 on a difference

Before writing, every table is checked for what a transcription slip would
break: each Huffman code table must be a complete prefix code (Kraft sum 1)
of the right size, each band table must rise to its line count, and the
window must be smooth (a wrong digit stands out against its neighbours).
The reference scripts of the tests read the same source through
read_tables().
"""
import argparse
import math
import os
import sys
from fractions import Fraction

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.join(HERE, "mp3tables.txt")
OUTPUT = os.path.join(HERE, "..", "engine", "sound", "mp3", "mp3tables.inc")

VERSIONS = ("mpeg1", "mpeg2", "mpeg25")
CODE_TABLES = (1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 16, 24, 32, 33)
ENTRY_END = 0x64  # first byte of the entry that ends a run


def read_blocks(path=SOURCE):
    blocks = {}
    current = None
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.split("#")[0].strip()
            if not line:
                continue
            if line.startswith("@"):
                current = tuple(line[1:].split())
                if current in blocks:
                    sys.exit("%s:%d: block %s twice" % (path, number, " ".join(current)))
                blocks[current] = []
                continue
            if current is None:
                sys.exit("%s:%d: numbers before the first block" % (path, number))
            blocks[current] += line.split()
    return blocks


def ints(blocks, *key, count=None):
    values = [int(v) for v in blocks[key]]
    if count is not None and len(values) != count:
        sys.exit("block %s: %d values, expected %d" % (" ".join(key), len(values), count))
    return values


def window_d(half):
    """D[0..511] in units of 2^-16 from the prototype's first half: the
    prototype is symmetric about 256, and the window turns the sign of
    every other block of 64 values."""
    proto = half + half[-2:0:-1]
    return [(-1 if (i // 64) % 2 else 1) * proto[i] for i in range(512)]


def read_tables(path=SOURCE):
    """Every table as plain Python values (the reference scripts use it)."""
    b = read_blocks(path)
    t = {}
    t["bitrate"] = [ints(b, "bitrate", v, count=15) for v in ("mpeg1", "mpeg2")]
    t["samplerate"] = [ints(b, "samplerate", v, count=3) for v in VERSIONS]
    t["long"] = [ints(b, "sfb-long", v, str(i), count=23) for v in VERSIONS for i in range(3)]
    t["short"] = [ints(b, "sfb-short", v, str(i), count=14) for v in VERSIONS for i in range(3)]
    t["pretab"] = ints(b, "pretab", count=22)
    t["slen"] = [ints(b, "slen1", count=16), ints(b, "slen2", count=16)]
    t["nr_of_sfb"] = ints(b, "nr-of-sfb", count=72)
    t["alias_ci"] = [float(v) for v in b[("alias-ci",)]]
    t["window_half"] = ints(b, "window-d", count=257)
    t["window"] = window_d(t["window_half"])
    codes = {}
    for n in CODE_TABLES:
        lengths, values = ints(b, "hlen", str(n)), ints(b, "hcod", str(n))
        codes[n] = (lengths, values)
    t["codes"] = codes
    rows = b[("tables",)]
    t["tables"] = [(int(rows[i]), None if rows[i + 1] == "-" else int(rows[i + 1]), int(rows[i + 2]))
                   for i in range(0, len(rows), 3)]
    check(t)
    return t


def check(t):
    for lengths, values in t["codes"].values():
        if len(lengths) != len(values) or len(lengths) not in (4, 9, 16, 36, 64, 256):
            sys.exit("a code table has %d lengths and %d codes" % (len(lengths), len(values)))
    for n, (lengths, values) in t["codes"].items():
        if sum(Fraction(1, 1 << l) for l in lengths) != 1:
            sys.exit("code table %d is not a complete code" % n)
        words = sorted(format(v, "0%db" % l) for v, l in zip(values, lengths))
        for v, l in zip(values, lengths):
            if not 1 <= l <= 19 or v >> l or (l > 16 and v >> 16):
                sys.exit("code table %d: code %d of length %d" % (n, v, l))
        for a, c in zip(words, words[1:]):
            if c.startswith(a):
                sys.exit("code table %d: %s is a prefix of %s" % (n, a, c))
    for bands in t["long"] + t["short"]:
        if bands[0] != 0 or any(a >= c for a, c in zip(bands, bands[1:])):
            sys.exit("a band table does not rise")
    if any(b[-1] != 576 for b in t["long"]) or any(b[-1] != 192 for b in t["short"]):
        sys.exit("a band table does not end at the granule's lines")
    h = t["window_half"]
    for i in range(2, 255):
        guess = (-h[i - 2] + 4 * h[i - 1] + 4 * h[i + 1] - h[i + 2]) / 6
        if abs(h[i] - guess) > 2:
            sys.exit("window value D[%d] = %d does not follow its neighbours" % (i, h[i]))
    numbers = [row[0] for row in t["tables"]]
    if numbers != list(range(34)):
        sys.exit("the decoder's tables must be numbered 0..33 in order")


def reorder(short):
    """Destination of each line of a short-block granule: from band order
    (band by band, windows 0, 1, 2) to the short IMDCT's order (subband by
    subband, 6 lines of each window)."""
    dest = []
    for band in range(13):
        start, width = short[band], short[band + 1] - short[band]
        for window in range(3):
            for i in range(width):
                line = start + i
                dest.append((line // 6) * 18 + window * 6 + line % 6)
    assert sorted(dest) == list(range(576))
    return dest


def huffman_runs(t):
    """The 5-byte entries {x, y, length, code (16 bits, first bit lowest)}
    of each code table, each run ended by an entry whose x is 0x64."""
    data, offsets = [], {}
    for n in CODE_TABLES:
        lengths, values = t["codes"][n]
        side = int(math.isqrt(len(lengths)))
        offsets[n] = len(data)
        for index, (length, value) in enumerate(zip(lengths, values)):
            if n >= 32:
                x, y = index, 0  # count1: the quadruple vwxy in x
            else:
                x, y = index // side, index % side
            bits = format(value, "0%db" % length)[max(0, length - 16):]
            stored = int(bits[::-1], 2)  # the first bit read is the lowest
            data += [x, y, length, stored & 0xFF, stored >> 8]
        data += [ENTRY_END, 0, 0, 0, 0]
    return data, offsets


def c_list(values, per_line=16, fmt=str):
    out = []
    for i in range(0, len(values), per_line):
        out.append("    " + ", ".join(fmt(v) for v in values[i:i + per_line]) + ",")
    return "\n".join(out)


def generate(t):
    out = ["// Generated by tools/mp3tablegen.py from tools/mp3tables.txt: do not edit.",
           "// Rates are indexed by version (MPEG-1, MPEG-2, MPEG-2.5) x 3 + sampling-frequency index.",
           ""]
    data, offsets = huffman_runs(t)
    out.append("const uint8_t s_mp3HuffRuns[%d] = {" % len(data))
    out.append(c_list(data, 20))
    out.append("};")
    out.append("// The decoder's tables: offset of the run in s_mp3HuffRuns (-1 none), linbits.")
    out.append("const Mp3HuffSource s_mp3HuffSources[MP3_HUFF_TABLES] = {")
    for number, source, linbits in t["tables"]:
        out.append("    {%d, %d},  // %d" % (-1 if source is None else offsets[source], linbits, number))
    out.append("};")
    out.append("// Bit rates in kbit/s: MPEG-1, then MPEG-2 and 2.5.")
    out.append("const uint16_t s_mp3BitRates[2][15] = {")
    for row in t["bitrate"]:
        out.append("    {" + ", ".join(map(str, row)) + "},")
    out.append("};")
    rates = [0] * 12
    for version, row in zip((1, 0, 2), t["samplerate"]):  # ID + 2 x MPEG-2.5 flag
        rates[version * 4:version * 4 + 3] = row
    out.append("// Sampling rates by (ID + 2 x MPEG-2.5 flag) x 4 + sampling-frequency index.")
    out.append("const int32_t s_mp3SampleRates[12] = {" + ", ".join(map(str, rates)) + "};")
    out.append("const uint16_t s_mp3LongBands[9][23] = {")
    out += ["    {" + ", ".join(map(str, b)) + "}," for b in t["long"]]
    out.append("};")
    out.append("const uint16_t s_mp3ShortBands[9][14] = {")
    out += ["    {" + ", ".join(map(str, b)) + "}," for b in t["short"]]
    out.append("};")
    out.append("// Destination of each line of a short-block granule (band order to IMDCT order).")
    out.append("const uint16_t s_mp3Reorder[9][576] = {")
    for short in t["short"]:
        out.append("  {")
        out.append(c_list(reorder(short), 24))
        out.append("  },")
    out.append("};")
    out.append("const uint8_t s_mp3Pretab[22] = {" + ", ".join(map(str, t["pretab"])) + "};")
    out.append("// MPEG-1 slen1 and slen2 by scalefac_compress.")
    out.append("const uint8_t s_mp3Slen[2][16] = {")
    out += ["    {" + ", ".join(map(str, row)) + "}," for row in t["slen"]]
    out.append("};")
    out.append("// MPEG-2 band counts: [slen group][long, short, mixed][4].")
    n = t["nr_of_sfb"]
    out.append("const uint8_t s_mp3NrOfSfb[6][3][4] = {")
    for g in range(6):
        out.append("    {" + ", ".join("{" + ", ".join(map(str, n[g * 12 + k * 4:g * 12 + k * 4 + 4])) + "}"
                                       for k in range(3)) + "},")
    out.append("};")
    cs = [1 / math.sqrt(1 + c * c) for c in t["alias_ci"]]
    ca = [c / math.sqrt(1 + c * c) for c in t["alias_ci"]]
    out.append("const float s_mp3AliasCs[8] = {" + ", ".join("%.9ef" % v for v in cs) + "};")
    out.append("const float s_mp3AliasCa[8] = {" + ", ".join("%.9ef" % v for v in ca) + "};")
    out.append("// The synthesis window D[0..511] in units of 2^-16.")
    out.append("const int32_t s_mp3WindowD[512] = {")
    out.append(c_list(t["window"], 16))
    out.append("};")
    return "\n".join(out) + "\n"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--check", action="store_true",
                        help="compare with the committed output instead of writing it")
    args = parser.parse_args()
    text = generate(read_tables())
    if args.check:
        with open(OUTPUT, encoding="utf-8") as f:
            if f.read() != text:
                print("%s differs from a fresh run of %s" % (OUTPUT, sys.argv[0]), file=sys.stderr)
                return 1
        return 0
    with open(OUTPUT, "w", encoding="utf-8") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
