#!/usr/bin/env python3
"""Skill and equipment template codes, written bit by bit from the format
alone, with the record each must decode to.

Writes qv/template/testdata/templatecodes.txt: one case per line,
    <kind skill/equip> <name> <code> <canonical 0/1> <valid 0/1> <record words in hex>
canonical: the client's encoder must write exactly this code for the
record. The record is all zero where decoding must fail (35 words for a
skill template, 50 for an equipment template).

Skills are judged against a stand-in table shared with the test: skill id
s is a player's skill when s % 4 != 0, of profession s % 11. Attributes
come from qv/const/data/attrib.txt.
"""
import random
import sys
from pathlib import Path

from genfresh import generator_main

ROOT = Path(__file__).resolve().parent.parent
OUT = "qv/template/testdata/templatecodes.txt"
ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
SKILLS = 3422


def skill_playable(s):
    return s % 4 != 0


def skill_profession(s):
    return s % 11


def attributes():
    """(profession, primary) by attribute id."""
    rows = []
    lines = (ROOT / "qv/const/data/attrib.txt").read_text().splitlines()
    start = next(i for i, line in enumerate(lines) if line.startswith("rows ")) + 1
    for line in lines[start:]:
        if not line or line.startswith("#"):
            continue
        fields = line.split()
        rows.append((int(fields[0].rstrip("?")), int(fields[4].rstrip("?"))))
    if len(rows) != 51:
        raise ValueError("attrib.txt: %d rows, not 51" % len(rows))
    return rows


class Bits:
    def __init__(self):
        self.bits = []

    def put(self, width, value):
        assert 0 <= value < (1 << width), (width, value)
        self.bits += [(value >> i) & 1 for i in range(width)]
        return self

    def to_bytes(self):
        out = bytearray((len(self.bits) + 7) // 8)
        for k, bit in enumerate(self.bits):
            out[k // 8] |= bit << (k % 8)
        return bytes(out)


def to_text(data):
    bits = [(data[k // 8] >> (k % 8)) & 1 for k in range(8 * len(data))]
    chars = (len(bits) + 5) // 6
    bits += [0] * (6 * chars - len(bits))
    return "".join(ALPHABET[sum(bits[6 * i + j] << j for j in range(6))] for i in range(chars))


def width(m):
    return max(m, 1).bit_length()


def skill_words(primary, secondary, pairs, skills):
    ids = [a for a, _ in pairs] + [0] * (12 - len(pairs))
    values = [v for _, v in pairs] + [0] * (12 - len(pairs))
    return [primary, secondary, len(pairs)] + ids + values + list(skills)


def skill_code(primary, secondary, pairs, skills, c=None, a=None, s=None, header=(14, 0)):
    """The code of a skill template; widths as the format's writer picks
    them unless given."""
    b = Bits()
    b.put(4, header[0])
    if header[1] is not None:
        b.put(4, header[1])
    if c is None:
        n = width(max(primary, secondary))
        c = 0 if n < 5 else (n - 3) // 2
    b.put(2, c).put(2 * c + 4, primary).put(2 * c + 4, secondary).put(4, len(pairs))
    if a is None:
        n = width(max([x for x, _ in pairs] + [1]))
        a = n - 4 if n >= 5 else 0
    b.put(4, a)
    for attr, value in pairs:
        b.put(a + 4, attr).put(4, value)
    if s is None:
        n = width(max(skills))
        s = n - 8 if n >= 9 else 0
    b.put(4, s)
    for skill in skills:
        b.put(s + 8, skill)
    return to_text(b.to_bytes())


def equip_words(items):
    words = [len(items)]
    for slot, index, unlocks, color in items:
        words += [slot, index, len(unlocks)] + list(unlocks) + [0] * (3 - len(unlocks)) + [color]
    return words + [0] * (50 - len(words))


def equip_code(items, wi=9, wu=9, header=(15, 0)):
    b = Bits()
    b.put(4, header[0])
    if header[1] is not None:
        b.put(4, header[1])
    b.put(4, wi).put(4, wu).put(3, len(items))
    for slot, index, unlocks, color in items:
        b.put(3, slot).put(wi, index).put(2, len(unlocks)).put(4, color)
        for unlock in unlocks:
            b.put(wu, unlock)
    return to_text(b.to_bytes())


def random_skill(rng, attrs):
    primary = rng.randint(1, 10)
    secondary = rng.randint(0, 10)
    allowed = [i for i, (p, prim) in enumerate(attrs)
               if p == primary or (p == secondary and not (prim and p != primary))]
    pairs = [(a, rng.randint(0, 12)) for a in rng.sample(allowed, rng.randint(0, min(11, len(allowed))))]
    fitting = [s for s in range(1, SKILLS)
               if skill_playable(s) and skill_profession(s) in (0, primary, secondary)]
    skills = [rng.choice(fitting) if rng.random() < 0.8 else 0 for _ in range(8)]
    return primary, secondary, pairs, skills


def random_equip(rng):
    return [(rng.randint(0, 7), rng.randint(0, 339),
             [rng.randint(0, 389) for _ in range(rng.randint(0, 3))],
             rng.choice([0] + list(range(2, 14)))) for _ in range(rng.randint(0, 7))]


def cases():
    attrs = attributes()
    zero_skill, zero_equip = [0] * 35, [0] * 50
    empty = [0] * 8
    # The format's own examples.
    yield "skill", "primary-1", skill_code(1, 0, [], empty), 1, 1, skill_words(1, 0, [], empty)
    yield "equip", "empty", equip_code([]), 1, 1, equip_words([])

    rng = random.Random(20261216)
    for i in range(40):
        t = random_skill(rng, attrs)
        yield "skill", "random-%d" % i, skill_code(*t), 1, 1, skill_words(*t)
    for i in range(40):
        items = random_equip(rng)
        yield "equip", "random-%d" % i, equip_code(items), 1, 1, equip_words(items)

    # Widths the writer would not pick, and the older headers, still read.
    t = random_skill(rng, attrs)
    yield "skill", "wide-fields", skill_code(*t, c=3, a=15, s=15), 0, 1, skill_words(*t)
    # Without skills, so that the compiled table agrees.
    t = t[:3] + (empty,)
    yield "skill", "legacy-0", skill_code(*t, header=(0, None)), 0, 1, skill_words(*t)
    yield "skill", "legacy-13", skill_code(*t, header=(13, None)), 0, 1, skill_words(*t)
    items = random_equip(rng)
    yield "equip", "widths-12-10", equip_code(items, wi=12, wu=10), 0, 1, equip_words(items)
    yield "equip", "widths-15-15", equip_code(items, wi=15, wu=15), 0, 1, equip_words(items)
    yield "equip", "legacy-1", equip_code(items, header=(1, None)), 0, 1, equip_words(items)
    yield "equip", "legacy-7", equip_code(items, header=(7, None)), 0, 1, equip_words(items)

    # Invalid skill templates, one fault each.
    a_primary_1 = next(i for i, (p, prim) in enumerate(attrs) if p == 1 and not prim)
    a_primary_2 = next(i for i, (p, prim) in enumerate(attrs) if p == 2 and prim)
    a_third = next(i for i, (p, _) in enumerate(attrs) if p == 3)
    a_none = next(i for i, (p, _) in enumerate(attrs) if p == 11)
    bad = [
        ("primary-0", (0, 1, [], empty)),
        ("primary-11", (11, 0, [], empty)),
        ("secondary-11", (1, 11, [], empty)),
        ("attribute-51", (1, 0, [(51, 3)], empty)),
        ("value-13", (1, 0, [(a_primary_1, 13)], empty)),
        ("third-profession", (1, 2, [(a_third, 3)], empty)),
        ("profession-less", (1, 2, [(a_none, 3)], empty)),
        ("secondary-primary-attribute", (1, 2, [(a_primary_2, 3)], empty)),
        ("count-12", (1, 0, [(a_primary_1, 1)] * 12, empty)),
        ("skill-3422", (1, 0, [], [3422] + empty[1:])),
        ("skill-not-playable", (1, 0, [], [4] + empty[1:])),
        ("skill-other-profession", (1, 2, [], [3] + empty[1:])),
    ]
    for name, t in bad:
        yield "skill", name, skill_code(*t), 0, 0, zero_skill
    yield "skill", "version-1", skill_code(1, 0, [], empty, header=(14, 1)), 0, 0, zero_skill
    good = skill_code(1, 0, [(a_primary_1, 12)], [1] + empty[1:])
    yield "skill", "cut", good[:-3], 0, 0, zero_skill
    yield "skill", "equip-header", equip_code([]), 0, 0, zero_skill

    for name, item in [("colour-1", (0, 0, [], 1)), ("colour-14", (0, 0, [], 14)),
                       ("colour-15", (0, 0, [], 15)), ("index-340", (0, 340, [], 0)),
                       ("unlock-390", (0, 0, [389, 390], 0))]:
        yield "equip", name, equip_code([(1, 5, [2], 3), item]), 0, 0, zero_equip
    yield "equip", "version-1", equip_code([], header=(15, 1)), 0, 0, zero_equip
    yield "equip", "cut", equip_code(random_equip(random.Random(7)) or [(0, 1, [], 0)])[:-2], 0, 0, zero_equip
    yield "equip", "skill-header", skill_code(1, 0, [], empty), 0, 0, zero_equip


def generate(root):
    lines = []
    for kind, name, code, canonical, valid, words in cases():
        assert len(words) == (35 if kind == "skill" else 50)
        lines.append("%s %s %s %d %d %s" % (kind, name, code, canonical, valid,
                                            " ".join("%x" % w for w in words)))
    path = Path(root) / OUT
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text("\n".join(lines) + "\n")
    return [OUT]


if __name__ == "__main__":
    sys.exit(generator_main("templatecode_ref", __doc__.splitlines()[0], generate, ROOT,
                            ValueError))
