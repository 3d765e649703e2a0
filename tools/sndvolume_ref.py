"""Reference for the sound engine's volume conversion: for each linear
volume (a 32-bit float, as the engine is given it, written as its bit
pattern in hex), the level in hundredths of a decibel: -10000 below 0.01
(as a 32-bit float too), else 2000 * log10(v) truncated toward zero. Usage: sndvolume_ref.py IN OUT."""
import math
import struct
import sys


FLOAT_0_01 = struct.unpack("<f", struct.pack("<f", 0.01))[0]


def level(bits):
    v = struct.unpack("<f", struct.pack("<I", bits))[0]
    if v < FLOAT_0_01:
        return -10000
    return int(2000.0 * math.log10(v))


def main():
    with open(sys.argv[1]) as f:
        words = f.read().split()
    with open(sys.argv[2], "w") as out:
        out.write(" ".join(str(level(int(w, 16))) for w in words))


if __name__ == "__main__":
    main()
