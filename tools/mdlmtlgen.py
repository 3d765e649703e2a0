#!/usr/bin/env python3
"""Writes engine/model/mdlbuiltin.inc: the model system's built-in material
images and its glow program.

The model material builders draw shader materials on devices with the
shader path (capability bit 0x8000) from five KMAT images compiled into the
program and, with bit 0x200 as well, from one pixel program. The images are
ours: a "KMAT" header, version 4, a GRMT summary, a GRSN of the texture
layers and a DX9S chunk of one technique of one pass (a vs_1_1 and a
ps_1_1 token stream with their constant tables, one sampler per texture),
laid out as the back end's precompiled-shader reader expects (self-relative
offsets, records one after another).

    two-layer, opaque         t0 x t1 x the vertex colour (sort 2)
    two-layer, blended        the same with the alpha of t0 x v0 (sort 10)
    three-layer (texture mode) t0 x t1 + t2 (sort 2)

The texture-mode variants of the two-layer images double the result
(mul_x2), as the texture mode brightens its layers.

Run from the repository root:  python3 tools/mdlmtlgen.py
"""
import struct
import sys

# ---------------------------------------------------------------- tokens

TEMP, INPUT, CONST, TEXTURE, RASTOUT, ATTROUT, TEXCRDOUT = 0, 1, 2, 3, 4, 5, 6
OP_MOV, OP_ADD, OP_MUL, OP_M4X4, OP_DCL, OP_TEX, OP_END = 1, 2, 5, 20, 31, 66, 0xFFFF
MOD_X2 = 1 << 24  # result shift in a ps_1_x destination


def reg(kind, number):
    return 0x80000000 | (kind & 7) << 28 | (kind >> 3 & 3) << 11 | number


def dst(kind, number, mask=0xF, shift=0):
    return reg(kind, number) | mask << 16 | shift


def src(kind, number):
    return reg(kind, number) | 0xE4 << 16  # .xyzw


def vertex_program(textures):
    """vs_1_1: oPos = v0 x grWorldViewProj (c0-c3), oD0 = grModelColor (c4),
    oTn = v1 for every texture."""
    t = [0xFFFE0101,
         OP_DCL, 0x80000000, dst(INPUT, 0),
         OP_DCL, 0x80000005, dst(INPUT, 1),
         OP_M4X4, dst(RASTOUT, 0), src(INPUT, 0), src(CONST, 0),
         OP_MOV, dst(ATTROUT, 0), src(CONST, 4)]
    for n in range(textures):
        t += [OP_MOV, dst(TEXCRDOUT, n), src(INPUT, 1)]
    return t + [OP_END], [("grWorldViewProj", 0, 4), ("grModelColor", 4, 1)]


def pixel_program(textures, double, third_add):
    t = [0xFFFF0101]
    for n in range(textures):
        t += [OP_TEX, dst(TEXTURE, n)]
    shift = MOD_X2 if double else 0
    t += [OP_MUL, dst(TEMP, 0), src(TEXTURE, 0), src(TEXTURE, 1)]
    if third_add:
        t += [OP_ADD, dst(TEMP, 0, shift=shift), src(TEMP, 0), src(TEXTURE, 2)]
    else:
        t += [OP_MUL, dst(TEMP, 0, shift=shift), src(TEMP, 0), src(INPUT, 0)]
    return t + [OP_END], [("grModelColor", 0, 1)]


def glow_program():
    """ps_1_1 of the glow material: the second texture tinted by the glow
    colour and its animation over the first in the constant colour, lit by
    the vertex colour. 104 bytes (constants by the index of their name)."""
    t = [0xFFFF0101,
         OP_TEX, dst(TEXTURE, 0),
         OP_TEX, dst(TEXTURE, 1),
         OP_MUL, dst(TEMP, 1), src(TEXTURE, 1), src(CONST, 4),   # mdlGlowColor
         OP_MUL, dst(TEMP, 1), src(TEMP, 1), src(CONST, 3),      # mdlGlowAnim
         OP_MUL, dst(TEMP, 0), src(TEXTURE, 0), src(CONST, 0),   # grConstColor
         OP_ADD, dst(TEMP, 0), src(TEMP, 0), src(TEMP, 1),
         OP_MUL, dst(TEMP, 0), src(TEMP, 0), src(INPUT, 0),
         OP_END]
    return t


GLOW_CONSTANTS = ["grConstColor", "mdlGlowExtrude", "grCamera", "mdlGlowAnim", "mdlGlowColor", "grZhot",
                  "grViewProjT0", "grViewProjT1", "grViewProjT2", "grViewProjT3", "grOne", "grHalf"]

# ---------------------------------------------------------------- DX9S


class Writer:
    def __init__(self):
        self.b = bytearray()

    def here(self):
        return len(self.b)

    def words(self, n):
        at = len(self.b)
        self.b += b"\0" * (4 * n)
        return at

    def set(self, at, v):
        struct.pack_into("<I", self.b, at, v & 0xFFFFFFFF)

    def point(self, at, target):
        self.set(at, target - at)

    def put(self, ws):
        at = self.words(len(ws))
        for i, w in enumerate(ws):
            self.set(at + 4 * i, w)
        return at

    def text(self, s):
        at = len(self.b)
        self.b += s.encode("ascii") + b"\0"
        while len(self.b) % 4:
            self.b += b"\0"
        return at


DX9S_ID = 0x53395844
TECH_ID = 0x48434554
PASS_ID = 0x53534150


def dx9s_chunk(shaders, samplers, technique_name):
    """One technique (ps and vs 1.1) of one pass: pixel shader 0, vertex
    shader 1, samplers 0..n-1, one coordinate set per sampler."""
    w = Writer()
    w.put([DX9S_ID, 0, len(samplers), 0, len(shaders), 0, 1, 0])
    sampler_table = w.words(len(samplers))
    shader_table = w.words(len(shaders))
    technique_table = w.words(1)
    w.point(12, sampler_table)
    w.point(20, shader_table)
    w.point(28, technique_table)
    for i, (texture, block) in enumerate(samplers):
        record = w.put([texture, len(block), 0])
        w.point(sampler_table + 4 * i, record)
        w.point(record + 8, w.put(block))
    for i, (tokens, constants) in enumerate(shaders):
        record = w.put([0, 0, len(tokens), 0, len(constants), 0, 0])
        w.point(shader_table + 4 * i, record)
        w.point(record + 12, w.put(tokens))
        w.point(record + 20, w.put([r | c << 16 for (_, r, c) in constants]))
        names = w.words(len(constants))
        w.point(record + 24, names)
        for k, (name, _, _) in enumerate(constants):
            w.point(names + 4 * k, w.text(name))
        w.set(record + 4, w.here() - record - 8)
    record = w.put([TECH_ID, 0, 0, 0, 1, 0, 0x0101 | 0x0101 << 16])
    w.point(technique_table, record)
    w.point(record + 8, w.text(technique_name))
    pass_table = w.words(1)
    w.point(record + 20, pass_table)
    n = len(samplers)
    p = w.put([PASS_ID, 0, 0, 0, n, 0, 0, 1, n, 0, 0, 0, 0])
    w.point(pass_table, p)
    w.point(p + 12, w.put([]))
    w.point(p + 20, w.put(list(range(n))))
    w.point(p + 36, w.put(list(range(n))))       # coordinate set i
    w.point(p + 40, w.put([0xFFFFFFFF] * n))     # no texture transform
    w.set(4, w.here() - 8)
    return bytes(w.b)


# ---------------------------------------------------------------- KMAT

def chunk(cid, data):
    return cid.encode("ascii") + struct.pack("<I", len(data)) + data


def kmat(textures, sort_code, double, third_add, name):
    summary = struct.pack("<BBBBHH", 0, textures, 0, sort_code, 0, 0) + struct.pack("<4I", *([0xFFFFFFFF] * 4))
    # GRSN: the layers in file terms (op 0 load, then op 1 modulate), each
    # on its own coordinate set and texture.
    n = textures
    layers = struct.pack("<I", n)
    for a in range(5):
        layers += struct.pack("<I", 24 + 4 * n * a - (4 + 4 * a))
    ops = [0] + [1] * (n - 1)
    layers += struct.pack("<%dI" % n, *ops)
    layers += struct.pack("<%di" % n, *range(n))
    layers += struct.pack("<%dI" % n, *([0xFFFFFFFF] * n))
    layers += struct.pack("<%dI" % n, *([0] * n))
    layers += struct.pack("<%di" % n, *range(n))
    vs = vertex_program(textures)
    ps = pixel_program(textures, double, third_add)
    # Sampler blocks: mask 0x60 (min and mag filter) linear.
    samplers = [(i, [0x60, 2, 2]) for i in range(textures)]
    body = chunk("GRMT", summary) + chunk("GRSN", layers) + dx9s_chunk([ps, vs], samplers, name)
    return b"KMAT" + struct.pack("<I", 4) + body


# Sort codes of the summary: 1 is sort order 2, 7 is sort order 10.
IMAGES = [
    ("s_mdlBuiltinTwoLayer", kmat(2, 1, False, False, "two")),
    ("s_mdlBuiltinTwoLayerTexMode", kmat(2, 1, True, False, "two-texmode")),
    ("s_mdlBuiltinTwoLayerBlend", kmat(2, 7, False, False, "two-blend")),
    ("s_mdlBuiltinTwoLayerBlendTexMode", kmat(2, 7, True, False, "two-blend-texmode")),
    ("s_mdlBuiltinThreeLayerTexMode", kmat(3, 1, True, True, "three-texmode")),
]


def c_array(name, data):
    lines = ["constexpr uint8_t %s[%d] = {" % (name, len(data))]
    for i in range(0, len(data), 16):
        lines.append("    " + ", ".join("0x%02X" % b for b in data[i:i + 16]) + ",")
    lines.append("};")
    return "\n".join(lines)


def main():
    out = ["// Generated by tools/mdlmtlgen.py: do not edit.",
           "// Included inside the mdlmtl namespace of mdlmtl.cpp.", ""]
    for name, data in IMAGES:
        out.append(c_array(name, data))
        out.append("")
    glow = glow_program()
    assert len(glow) * 4 == 104, len(glow) * 4
    out.append(c_array("s_mdlGlowProgram", struct.pack("<%dI" % len(glow), *glow)))
    out.append("")
    out.append("constexpr const char* s_mdlGlowConstants[%d] = {" % len(GLOW_CONSTANTS))
    for name in GLOW_CONSTANTS:
        out.append('    "%s",' % name)
    out.append("};")
    text = "\n".join(out) + "\n"
    path = sys.argv[1] if len(sys.argv) > 1 else "engine/model/mdlbuiltin.inc"
    with open(path, "w") as f:
        f.write(text)


if __name__ == "__main__":
    main()
