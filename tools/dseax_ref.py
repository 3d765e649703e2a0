#!/usr/bin/python3
"""Independent reference of the EAX 2.0 and 3.0 property blocks.

Reads lines "<block> <word> <word> ..." from the file named first: block is
listener20, listener30 (the 23 words of an environment record) or buffer20,
buffer30 (the 12 words of a per-sound record), each word as 8 hex digits of
its 32 bits. Writes, per line, the block Python's struct packs from those
words in the order the EAX property sets take their fields, as hex.

Run by the tests: /usr/bin/python3 tools/dseax_ref.py in out
"""

import struct
import sys

# The environment record's words: which are integers, which floats.
ENV_INTS = {0, 1, 2, 7, 16}
# The per-sound record's words.
SOUND_INTS = {0, 1, 2, 3, 5, 8, 10}


def values(words, ints):
    out = []
    for i, w in enumerate(words):
        raw = struct.pack("<I", w)
        out.append(struct.unpack("<i" if i in ints else "<f", raw)[0])
    return out


def listener20(w):
    return struct.pack(
        "<ii" "fff" "if" "if" "I" "fff" "I",
        w[0], w[1], w[3], w[4], w[5], w[7], w[8], w[16], w[17],
        0, 7.5, w[21], w[22], 0x20)


def listener30(w):
    return struct.pack(
        "<Iff" "iii" "fff" "if3f" "if3f" "ff" "ff" "ffff" "I",
        0, 7.5, w[21],
        w[0], w[1], w[2],
        w[4], w[5], w[6],
        w[7], w[8], w[9], w[10], w[11],
        w[16], w[17], w[18], w[19], w[20],
        w[12], w[13],
        w[14], w[15],
        w[22], 5000.0, 250.0, w[3], 0x20)


def buffer20(w):
    return struct.pack(
        "<iiii" "f" "if" "if" "f" "i" "f" "I",
        w[0], w[1], w[2], w[3], w[4], w[5], w[7], w[8], w[9],
        0.5, 0, 0.0, 7)


def buffer30(w):
    return struct.pack(
        "<iiii" "if" "if" "ff" "if" "i" "ffff" "I",
        w[0], w[1], w[2], w[3], w[5], w[7], w[8], w[9],
        1.5, 1.0, w[10], w[11], 0, 0.0, 0.0, 0.0, 1.0, 7)


BLOCKS = {
    "listener20": (listener20, 23, ENV_INTS, 56),
    "listener30": (listener30, 23, ENV_INTS, 112),
    "buffer20": (buffer20, 12, SOUND_INTS, 52),
    "buffer30": (buffer30, 12, SOUND_INTS, 72),
}


def main(argv):
    out = []
    with open(argv[1]) as f:
        for line in f:
            parts = line.split()
            if not parts:
                continue
            pack, count, ints, size = BLOCKS[parts[0]]
            words = [int(p, 16) for p in parts[1:]]
            assert len(words) == count, line
            block = pack(values(words, ints))
            assert len(block) == size
            out.append(block.hex())
    with open(argv[2], "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main(sys.argv)
