#!/usr/bin/env python3
"""Reference values for the math and random-number tests.

Writes base/rtl/testdata/math_reference.txt and random_reference.txt. Every
value is computed here from the definitions, in exact integer and rational
arithmetic, never by the C++ code's methods (no bias trick, no float
hardware): the tests then check the C++ results against these tables.

Run from the tree's root: python3 tools/numref.py
"""

import math
import os
import random
import struct
from fractions import Fraction

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "base", "rtl", "testdata")

MASK32 = 0xFFFFFFFF


# ---------------------------------------------------------------- float32

def bits_to_fraction(b):
    """The exact value of the single-precision number with bits b."""
    sign = -1 if b >> 31 else 1
    exp = (b >> 23) & 0xFF
    frac = b & 0x7FFFFF
    assert exp != 0xFF
    if exp == 0:
        return sign * Fraction(frac, 1 << 149)
    return sign * Fraction((1 << 23) | frac) * Fraction(2) ** (exp - 150)


def fraction_to_bits(x):
    """Rounds a positive rational (normal range) to single precision, ties to
    even, by integer arithmetic."""
    assert x > 0
    e = math.floor(math.log2(x))
    # Correct the estimate so that 2^e <= x < 2^(e+1).
    while Fraction(2) ** e > x:
        e -= 1
    while Fraction(2) ** (e + 1) <= x:
        e += 1
    scaled = x / Fraction(2) ** (e - 23)  # in [2^23, 2^24)
    q, r = divmod(scaled.numerator, scaled.denominator)
    twice = 2 * r
    if twice > scaled.denominator or (twice == scaled.denominator and q & 1):
        q += 1
    if q == 1 << 24:
        q >>= 1
        e += 1
    return ((e + 127) << 23) | (q & 0x7FFFFF)


def sqrt_to_bits(x, reciprocal=False):
    """Single-precision bits of sqrt(x) (or 1/sqrt(x)) for a positive rational
    x, correctly rounded: integer square roots with 64 guard bits decide the
    rounding, and an exact root is detected."""
    if reciprocal:
        x = 1 / x
    # sqrt(n/d) = sqrt(n*d)/d
    n, d = x.numerator, x.denominator
    shift = 200
    root = math.isqrt(n * d << (2 * shift))
    exact = root * root == (n * d << (2 * shift))
    approx = Fraction(root, d << shift)
    if exact:
        return fraction_to_bits(approx)
    # The true root lies strictly inside (approx, approx + 2^-shift/d); at
    # this precision no float tie can fall inside that interval.
    lo = fraction_to_bits(approx)
    hi = fraction_to_bits(approx + Fraction(1, d << shift))
    assert lo == hi
    return lo


def f32(value):
    """Bits of a Python float that is a single-precision value."""
    return struct.unpack("<I", struct.pack("<f", value))[0]


# ---------------------------------------------------------- conversions

def round_half_even(x):
    fl = math.floor(x)
    diff = x - fl
    if diff > Fraction(1, 2) or (diff == Fraction(1, 2) and fl % 2):
        return fl + 1
    return fl


def conversions(b):
    """One row: the signed and unsigned conversions of the float with bits b,
    or '<' (lower bound fails) / '>' (upper bound fails)."""
    exp = (b >> 23) & 0xFF
    if exp == 0xFF:
        nan = b & 0x7FFFFF
        # NaN fails the lower bound first; infinities fail their side.
        if nan:
            return ["<"] * 6
        return ["<"] * 6 if b >> 31 else [">"] * 6
    x = bits_to_fraction(b)
    if x < -0x1FFFFF:
        signed = ["<"] * 3
    elif x > 0x1FFFFF:
        signed = [">"] * 3
    else:
        signed = [str(round_half_even(x)), str(math.ceil(x)), str(math.floor(x))]
    unsigned = []
    for lower, value in ((Fraction(-1, 2), round_half_even(x)),
                         (Fraction(-1, 2), math.ceil(x)),
                         (Fraction(0), math.floor(x))):
        if x < lower:
            unsigned.append("<")
        elif x > 0x3FFFFF:
            unsigned.append(">")
        else:
            unsigned.append(str(value))
    return signed + unsigned


def conversion_inputs():
    values = set()
    for k in range(-12, 13):
        for frac in (0, 0.25, 0.5, 0.75):
            values.add(f32(k + frac))
    edges = [0x1FFFFF, 0x1FFFFF - 0.5, 0x1FFFFF + 0.5, 0x1FFFFF + 1, 0x200000,
             0x3FFFFF, 0x3FFFFF - 0.5, 0x3FFFFF + 0.5, 0x400000, 0x400000 + 1,
             2.0001, 2097150.5, 2097149.5, 1048575.5, 1048576.5, 1e9, 3.0e38,
             1e-30, 1e-45, 0.49999997, 0.50000006, 1.4999999, 4194302.5]
    for e in edges:
        values.add(f32(e))
        values.add(f32(-e))
    values.add(0x80000000)           # -0.0
    values.add(0x00000001)           # smallest denormal
    values.add(0x80000001)
    values.add(f32(-0.5) + 1)        # just below -0.5
    values.add(f32(-0.5) - 1)        # just above -0.5
    values.add(0x7F800000)           # +inf
    values.add(0xFF800000)           # -inf
    values.add(0x7FC00000)           # NaN
    rng = random.Random(20240611)
    for _ in range(1000):
        values.add(f32(rng.uniform(-2.2e6, 4.3e6)))
    for _ in range(400):
        # Halves and quarters throughout the range, where ties decide.
        values.add(f32(rng.randint(-4194304, 8388608) / 2))
        values.add(f32(rng.randint(-200000, 200000) / 4 + 0.5))
    return sorted(values)


# ----------------------------------------------------------- fast tables

def table_m(i):
    j = i & 127
    m = 1 + Fraction(j + 1, 128)
    return 2 * m if i < 128 else m


def fast_tables():
    recip = [fraction_to_bits(2 / (1 + Fraction(2 * i + 1, 512))) & 0x7FFFFF
             for i in range(256)]
    rsqrt = [sqrt_to_bits(table_m(i), True) - (0x3E800000 if i < 128 else 0x3F000000)
             for i in range(256)]
    root = [sqrt_to_bits(table_m(i)) - (0x3F800000 if i < 128 else 0x3F000000)
            for i in range(256)]
    return recip, rsqrt, root


def fast_results(b, tables):
    """The approximations as the design defines them on the bits of x."""
    recip = (tables["recip"][(b >> 15) & 0xFF] - (b & 0xFF800000) + 0x7E800001) & MASK32
    rsqrt = (tables["rsqrt"][(b >> 16) & 0xFF] - ((b >> 24) << 23) + 0x5E800000) & MASK32
    root = (tables["sqrt"][(b >> 16) & 0xFF] + (((b >> 24) + 63) << 23)) & MASK32
    return {"recip": recip, "rsqrt": rsqrt, "sqrt": root}


def fast_inputs():
    values = {f32(v) for v in (0.0, 1.0, 2.0, 4.0, 0.5, 3.99, 1e-20, 1e20, 123.456)}
    # Every entry of each table: the reciprocal's index is the top 8
    # fraction bits, the roots' the lowest exponent bit and the top 7.
    for i in range(256):
        values.add((100 << 23) | (i << 15) | 0x1234)
        values.add((((i >> 7) + 126) << 23) | ((i & 127) << 16) | 0x5A5A)
    values.add(f32(-2.0))
    return sorted(values)


# ---------------------------------------------------------------- random

def mwc(seed_w, seed_z, count):
    w = seed_w or 0x1F123BB5
    z = seed_z or 0x159A55E5
    out = []
    for _ in range(count):
        z = (36969 * (z & 0xFFFF) + (z >> 16)) & MASK32
        if z == 0:
            z = 0x159A55E5
        w = (18000 * (w & 0xFFFF) + (w >> 16)) & MASK32
        if w == 0:
            w = 0x1F123BB5
        out.append(((z << 16) + w) & MASK32)
    return out


def random_float_bits(value):
    # float(value) rounded to 24 bits, times (2^-32 - 2^-56), rounded.
    v = bits_to_fraction(fraction_to_bits(Fraction(value))) if value else Fraction(0)
    product = v * (Fraction(1, 1 << 32) - Fraction(1, 1 << 56))
    return fraction_to_bits(product) if product else 0


def minstd(seed, count):
    """This program's rule: Schrage's quotient, then 2^31 added to a
    negative intermediate."""
    s = seed & MASK32 or 123459876
    out = []
    for _ in range(count):
        q = s // 44488
        t = (48271 * s - q * 0x7FFFFFFF) & MASK32
        if t > 0x7FFFFFFF:
            t = (t + 0x80000000) & MASK32
        if t == 0:
            t = 123459876
        s = t
        out.append(t)
    return out


def minstd_float_bits(value):
    # float(value) rounded to 24 bits, times 2^-31 (exact).
    return fraction_to_bits(bits_to_fraction(fraction_to_bits(Fraction(value))) / (1 << 31))


def minstd_textbook(seed, count):
    s = seed or 123459876
    out = []
    for _ in range(count):
        s = s * 48271 % 0x7FFFFFFF
        out.append(s)
    return out


def write(name, lines):
    with open(os.path.join(OUT, name), "w") as f:
        f.write("\n".join(lines) + "\n")


def main():
    lines = ["# Generated by tools/numref.py; do not edit.",
             "# conv <float bits> <round int> <ceil int> <floor int> <round unsigned>"
             " <ceil unsigned> <floor unsigned>; '<' / '>': the lower / upper bound"
             " assertion fails"]
    for b in conversion_inputs():
        lines.append("conv %08x %s" % (b, " ".join(conversions(b))))
    recip, rsqrt, root = fast_tables()
    # Known rows of the tables the program has shipped with; ours are
    # correctly rounded and may differ from them by one unit.
    shipped = {("recip", 0): 0x7F8040, ("recip", 255): 0x2008,
               ("rsqrt", 0): 0xB450FD, ("rsqrt", 127): 0x800000, ("rsqrt", 128): 0x7F017F,
               ("sqrt", 0): 0x35B99D, ("sqrt", 127): 0x7FFFFF, ("sqrt", 128): 0x807FC0,
               ("sqrt", 255): 0xB504F3}
    tables = {"recip": recip, "rsqrt": rsqrt, "sqrt": root}
    for (name, i), value in shipped.items():
        assert abs(tables[name][i] - value) <= 1, (name, i)
    lines.append("# fast <name> <input bits> <result bits>: the fast approximations")
    for b in fast_inputs():
        for name, result in fast_results(b, tables).items():
            lines.append("fast %s %08x %08x" % (name, b, result))
    write("math_reference.txt", lines)

    lines = ["# Generated by tools/numref.py; do not edit.",
             "# mwc <seed w> <seed z> <first values>; mwcfloat: the float bits of the"
             " same draws",
             "# minstd <seed> <first values>; minstdfloat: their float bits",
             "# minstdpart <seed> <index (hex) of the first value that differs from the"
             " textbook sequence> <ours> <textbook>"]
    for seed_w, seed_z in ((0, 0), (1, 2), (0xFFFFFFFF, 0xFFFFFFFF), (0x12345678, 0)):
        values = mwc(seed_w, seed_z, 16)
        lines.append("mwc %x %x %s" % (seed_w, seed_z, " ".join("%x" % v for v in values)))
        lines.append("mwcfloat %x %x %s" % (seed_w, seed_z,
                                             " ".join("%08x" % random_float_bits(v) for v in values)))
    for seed in (0, 1, 42, 0x7FFFFFFE, 0x80000001, 0xFFFFFFFF):
        values = minstd(seed, 16)
        lines.append("minstd %x %s" % (seed, " ".join("%x" % v for v in values)))
        lines.append("minstdfloat %x %s" % (seed, " ".join(
            "%08x" % minstd_float_bits(v) for v in values)))
    for seed in (0, 1, 42):
        ours = minstd(seed, 100000)
        book = minstd_textbook(seed, 100000)
        index = next(k for k in range(len(ours)) if ours[k] != book[k])
        lines.append("minstdpart %x %x %x %x" % (seed, index, ours[index], book[index]))
    # Seeds whose first draw is at the top of the range, where the float
    # form reaches 1.
    lines.append("# minstdtop <seed> <first value> <its float bits>")
    inverse = pow(48271, -1, 0x7FFFFFFF)
    for value in (0x7FFFFFBF, 0x7FFFFFC0, 0x7FFFFFFE):
        # Where the intermediate is negative this program's step gives one
        # above the textbook's.
        seed = next(s for s in (value * inverse % 0x7FFFFFFF, (value - 1) * inverse % 0x7FFFFFFF)
                    if minstd(s, 1)[0] == value)
        lines.append("minstdtop %x %x %08x" % (seed, value, minstd_float_bits(value)))
    write("random_reference.txt", lines)


if __name__ == "__main__":
    main()
