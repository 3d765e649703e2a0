#!/usr/bin/env python3
"""Writes the test vector tables of base/crypt from Python's own integers.

    tools/gen_crypt_vectors.py            rewrite the tables
    tools/gen_crypt_vectors.py --check    exit 1 when a table is out of date

bignum_vectors.txt holds big-integer cases (products, squares, divisions,
shifts, comparisons, modular powers, seeded random numbers) computed with
Python's arbitrary-precision integers; keybytes_vectors.txt holds cases of
the key-byte derivation. The random numbers and the key bytes depend on the
constants in base/crypt/cryptsettings.h, which this script reads, so rerun
it after changing them. The cases are drawn from a fixed seed: the output is
the same on every run.
"""
import random
import re
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
SETTINGS = ROOT / "base/crypt/cryptsettings.h"
OUT_DIR = ROOT / "base/crypt/testdata"
MASK32 = 0xFFFFFFFF


def settings():
    text = SETTINGS.read_text()
    found = dict(re.findall(r"constexpr uint32_t (\w+) = (0x[0-9A-Fa-f]+);", text))
    return {k: int(v, 16) for k, v in found.items()}


def digits(x):
    out = []
    while x:
        out.append(x & MASK32)
        x >>= 32
    return out


def from_digits(ds):
    return sum(d << (32 * i) for i, d in enumerate(ds))


def hexnum(x):
    return format(x, "x")


# --- numbers to test with -----------------------------------------------

SPECIAL_DIGITS = [0, 1, 2, 0x7FFFFFFF, 0x80000000, 0x80000001, 0xFFFFFFFE, 0xFFFFFFFF]


def number(rng, ndigits, structured=False, top_bit=False):
    if ndigits == 0:
        return 0
    ds = []
    for _ in range(ndigits):
        if structured and rng.random() < 0.7:
            ds.append(rng.choice(SPECIAL_DIGITS))
        else:
            ds.append(rng.getrandbits(32))
    if top_bit:
        ds[-1] |= 0x80000000
    while ds[-1] == 0:
        ds[-1] = rng.getrandbits(32)
    return from_digits(ds)


def rand_number(rng, max_digits, top_bit=False):
    return number(rng, rng.randint(1, max_digits), rng.random() < 0.5, top_bit)


# --- the division's rare path ----------------------------------------------

def add_backs(a, b):
    """How often long division of a by b (normalised as the library does it)
    overestimates a quotient digit by one and must add the divisor back."""
    s = 31 - (digits(b)[-1].bit_length() - 1)
    u = digits(a << s)
    v = digits(b << s)
    n = len(v)
    if n < 2 or len(u) < n:
        return 0
    u.append(0)
    count = 0
    for j in range(len(u) - n - 1, -1, -1):
        num = (u[j + n] << 32) | u[j + n - 1]
        qhat, rhat = divmod(num, v[n - 1])
        while qhat >= 1 << 32 or qhat * v[n - 2] > ((rhat << 32) | u[j + n - 2]):
            qhat -= 1
            rhat += v[n - 1]
            if rhat >= 1 << 32:
                break
        part = from_digits(u[j:j + n + 1]) - qhat * from_digits(v)
        if part < 0:
            count += 1
            part += from_digits(v)
        pd = digits(part) + [0] * (n + 1)
        u[j:j + n + 1] = pd[:n + 1]
    return count


def add_back_cases(rng, want, top_bit):
    found = []
    while len(found) < want:
        n = rng.randint(2, 4)
        b = number(rng, n, True, top_bit)
        a = number(rng, n + rng.randint(0, 3), True)
        if add_backs(a, b):
            found.append((a, b))
    return found


# --- the seeded random number ----------------------------------------------

def random_step(c):
    return ((c * 48271) + c // 44488) & 0x7FFFFFFF


def bignum_random(bits, seed_digits, mix):
    seed = list(seed_digits) or [0]
    k = (bits + 31) // 32
    out = []
    i = 0
    for j in range(k):
        c = seed[i]
        if i == j:
            c ^= mix
        c = random_step(c)
        low = c & 0xFFFF
        c = random_step(c)
        out.append(low | (c & 0xFFFF) << 16)
        seed[i] = c
        i = (i + 1) % len(seed)
    if bits % 32:
        out[-1] &= (1 << (bits % 32)) - 1
    seed = seed[i:] + seed[:i]
    return from_digits(out), seed


# --- the key-byte derivation -----------------------------------------------

def rotl(x, r):
    return ((x << r) | (x >> (32 - r))) & MASK32


def make_key_bytes(material, c):
    key = bytearray(material[i % len(material)] for i in range(20))
    for i in range(20, len(material)):
        key[i % 20] ^= material[i]
    w = [int.from_bytes(key[4 * i:4 * i + 4], "little") for i in range(5)]
    f = (w[0] - c["CRYPT_KEYMIX_K1"]) & MASK32
    g = (w[1] + rotl(f, 5) + c["CRYPT_KEYMIX_K2"]) & MASK32
    h = (rotl(g, 5) + w[2] + (~(f & c["CRYPT_KEYMIX_M1"]) & c["CRYPT_KEYMIX_M2"])
         - c["CRYPT_KEYMIX_K3"]) & MASK32
    w[2] = (w[2] + rotl(h, 30)) & MASK32
    l = rotl(g, 30)
    m = rotl(f, 30)
    m3 = c["CRYPT_KEYMIX_M3"]
    g2 = (w[3] + rotl(h, 5) + ((g & (m ^ m3)) ^ m3) - c["CRYPT_KEYMIX_K4"]) & MASK32
    w[0] = (w[4] + ((h & (m ^ l)) ^ m) + rotl(g2, 5) + w[0] - c["CRYPT_KEYMIX_K5"]) & MASK32
    w[1] = (w[1] + g2) & MASK32
    w[3] = (w[3] + l) & MASK32
    w[4] = (w[4] + m) & MASK32
    return b"".join(x.to_bytes(4, "little") for x in w)


# --- the tables ------------------------------------------------------------

BIGNUM_HEADER = """\
# Big-integer cases computed with Python's integers by
# tools/gen_crypt_vectors.py; do not edit by hand.
# One case a line: operation, operands, '=', results. Every number is
# hexadecimal, most significant digit first, 0 for zero.
#   mul a b = a*b          sqr a = a*a
#   div a b = q r          (b's top 32-bit digit has its top bit set)
#   mod a b = q r          (any nonzero b)
#   shl a s = a<<s         shr a s = a>>s          (s below 0x20)
#   cmp a b = c            (c is -1, 0 or 1)
#   pow b e m = b^e mod m
#   rand n seed = value seed'   (n bits; seed' padded to its digit count)
"""


def bignum_lines(rng, mix):
    lines = []

    def add(op, args, results):
        lines.append(" ".join([op] + [hexnum(x) for x in args] + ["="] +
                              [r if isinstance(r, str) else hexnum(r) for r in results]))

    edge = [0, 1, MASK32, 1 << 32, (1 << 64) - 1, (1 << 64), (1 << 96) - 1]
    for a in edge:
        for b in edge:
            add("mul", [a, b], [a * b])
    for _ in range(30):
        a, b = rand_number(rng, 20), rand_number(rng, 20)
        add("mul", [a, b], [a * b])

    for a in edge + [rand_number(rng, 40) for _ in range(25)]:
        add("sqr", [a], [a * a])

    norm_edge = [0x80000000, MASK32, (1 << 64) - 1, 0x80000000 << 32, (1 << 96) - 1]
    for b in norm_edge:
        for a in [0, 1, b - 1, b, b + 1, b * b, (b << 64) + 12345]:
            add("div", [a, b], list(divmod(a, b)))
    for _ in range(30):
        b = rand_number(rng, 12, top_bit=True)
        a = rand_number(rng, 24)
        add("div", [a, b], list(divmod(a, b)))
    for a, b in add_back_cases(rng, 8, True):
        add("div", [a, b], list(divmod(a, b)))

    for b in [1, 2, 3, 10, 0x7FFFFFFF, 1 << 32, (1 << 32) + 1, (1 << 63) + 1]:
        for a in [0, 1, b - 1, b, (1 << 128) - 1, 0xDEADBEEF << 200]:
            add("mod", [a, b], list(divmod(a, b)))
    for _ in range(30):
        b = rand_number(rng, 12)
        a = rand_number(rng, 24)
        add("mod", [a, b], list(divmod(a, b)))
    for a, b in add_back_cases(rng, 8, False):
        add("mod", [a, b], list(divmod(a, b)))

    for a in [0, 1, MASK32, 1 << 63] + [rand_number(rng, 10) for _ in range(10)]:
        for s in [0, 1, 13, 31]:
            add("shl", [a, s], [a << s])
            add("shr", [a, s], [a >> s])

    for a, b in [(0, 0), (0, 1), (1, 0), (1 << 32, MASK32), (MASK32, 1 << 32),
                 ((1 << 64) - 1, (1 << 64) - 1), ((5 << 64) + 1, (5 << 64) + 2),
                 ((5 << 64) + 2, (4 << 64) + 3), (7 << 40, 7 << 40)]:
        add("cmp", [a, b], [str((a > b) - (a < b))])

    small_mods = [1, 2, 3, 97, MASK32, 1 << 32, (1 << 32) + 1, (1 << 64) - 59]
    for m in small_mods:
        for b, e in [(0, 0), (0, 5), (5, 0), (2, 1), (m + 3, 2), (m - 1, 3),
                     (0x123456789ABCDEF, 0xFFFFFFFF), (7, (1 << 64) + 3)]:
            add("pow", [b, e, m], [pow(b, e, m)])
    for bits in [512, 512, 512, 1024, 1024, 2048]:
        m = rng.getrandbits(bits) | (1 << (bits - 1)) | 1
        b = rng.getrandbits(bits) % m
        e = rng.getrandbits(512)
        add("pow", [b, e, m], [pow(b, e, m)])
    for _ in range(12):
        m = rand_number(rng, 8)
        b = rand_number(rng, 12)
        e = rand_number(rng, 3)
        add("pow", [b, e, m], [pow(b, e, m)])

    seeds = [0, 1, mix, 0x12345678, (1 << 160) - 1, rng.getrandbits(160) | 1 << 159,
             rng.getrandbits(64) | 1 << 63, rng.getrandbits(640) | 1 << 639]
    for seed in seeds:
        for n in [0, 1, 31, 32, 33, 64, 100, 512]:
            value, seed2 = bignum_random(n, digits(seed), mix)
            add("rand", [n, seed], [value, "".join(format(d, "08x") for d in reversed(seed2))])
    return lines


KEYBYTES_HEADER = """\
# Key-byte derivation cases computed by tools/gen_crypt_vectors.py from the
# constants in base/crypt/cryptsettings.h; do not edit by hand.
# One case a line: key material = 20 key bytes, both as bytes in hexadecimal.
"""


def keybytes_lines(rng, consts):
    lines = []
    for n in [1, 2, 5, 19, 20, 21, 25, 40, 41, 64, 100]:
        material = bytes(rng.getrandbits(8) for _ in range(n))
        lines.append(f"{material.hex()} = {make_key_bytes(material, consts).hex()}")
    for material in [b"\x00" * 20, b"\xff" * 20, b"\x5a"]:
        lines.append(f"{material.hex()} = {make_key_bytes(material, consts).hex()}")
    return lines


def main():
    consts = settings()
    rng = random.Random(0x51C4)
    tables = {
        "bignum_vectors.txt": BIGNUM_HEADER +
        "\n".join(bignum_lines(rng, consts["BIGNUM_RANDOM_SEED_MIX"])) + "\n",
        "keybytes_vectors.txt": KEYBYTES_HEADER + "\n".join(keybytes_lines(rng, consts)) + "\n",
    }
    check = "--check" in sys.argv[1:]
    stale = False
    for name, text in tables.items():
        path = OUT_DIR / name
        if check:
            if not path.exists() or path.read_text() != text:
                print(f"{path.relative_to(ROOT)} is out of date", file=sys.stderr)
                stale = True
        else:
            path.write_text(text)
    return 1 if stale else 0


if __name__ == "__main__":
    sys.exit(main())
