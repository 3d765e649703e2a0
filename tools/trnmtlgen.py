#!/usr/bin/env python3
"""Writes engine/map/terrain/trnmtlbuiltin.inc: the terrain's embedded
material images, which devices without pixel programs of their own
(capability bit 0x200 clear) draw the ground with.

Each image is a KMAT (tools/mdlmtlgen.py lays out the chunks) of one
technique whose passes are written below as vs_1_1 and ps_1_1 assembly
text, assembled here into tokens. The ground is lit from two per-frame
constants that the terrain sets from the environment's light:
lightDiffusePlusAmbient, the lit ground colour, and lightAmbient, the
shadowed one. The light map's alpha says how much of a texel lies in
shadow, so every image shows

    colour x lerp(lit, shadowed, light alpha)
      = colour x saturate((1 - light alpha) (lit - shadowed) + shadowed)

where colour is, on the full-detail path, the three tile layers of the
atlas blended by their alphas (lerp(t0, t1, t1.a), then lerp(.., t2,
t2.a)), and on the reduced path the chunk's pre-blended texture.

    s_trnFullDetailPlain[Option]   atlas, atlas, atlas, light (sets 0-3)
    s_trnLowResPlain[Option]       blend, light (both on set 0)
    s_trnFullDetailData[Option]    the plain image with a second pass
    s_trnLowResData[Option]        that lays grey (0.5) over the first at
                                   half strength (the pass's alpha), in
                                   the data view of display mode 4
    s_trnFullDetailLitProgram      the plain images' pixel programs alone,
    s_trnLowResLitProgram          for the program materials (constants
                                   lightDiffusePlusAmbient, lightAmbient)

The option variants (the terrain's alternative materials) draw the same
picture; only their technique's name differs.

Run from the repository root:  python3 tools/trnmtlgen.py [output]
"""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from mdlmtlgen import (ATTROUT, CONST, INPUT, RASTOUT, TEMP, TEXCRDOUT, TEXTURE, OP_ADD, OP_DCL,  # noqa: E402
                       OP_DEF, OP_DP4, OP_END, OP_LRP, OP_M4X4, OP_MAD, OP_MIN, OP_MOV, OP_MUL, OP_TEX,
                       dx9s_passes, kmat_image, reg, write_images)

# ---------------------------------------------------------------- assembler

OPS = {"mov": OP_MOV, "add": OP_ADD, "mad": OP_MAD, "mul": OP_MUL, "dp4": OP_DP4, "min": OP_MIN,
       "lrp": OP_LRP, "m4x4": OP_M4X4, "sub": 3, "frc": 19, "dp3": 8, "max": 11, "rsq": 7, "m4x3": 21, "m3x3": 23}
OP_TEXBEM = 67
USAGES = {"position": 0, "normal": 3, "texcoord": 5, "color": 10}
COMPONENTS = {"x": 0, "y": 1, "z": 2, "w": 3, "r": 0, "g": 1, "b": 2, "a": 3}


def register(text, pixel):
    """(kind, number) of a register name."""
    named = {"opos": (RASTOUT, 0), "ofog": (RASTOUT, 1), "od0": (ATTROUT, 0), "od1": (ATTROUT, 1)}
    low = text.lower()
    if low in named:
        return named[low]
    if low.startswith("ot"):
        return TEXCRDOUT, int(low[2:])
    kinds = {"r": TEMP, "v": INPUT, "c": CONST, "t": TEXTURE, "a": TEXTURE}
    if low[0] not in kinds or (low[0] == "t" and not pixel) or (low[0] == "a" and pixel):
        raise ValueError("register " + text)
    return kinds[low[0]], int(low[1:])


def destination(text, pixel, modifiers):
    name, _, mask_text = text.partition(".")
    mask = 0
    for c in mask_text or "xyzw":
        mask |= 1 << COMPONENTS[c]
    word = reg(*register(name, pixel)) | mask << 16
    if "sat" in modifiers:
        word |= 1 << 20
    if "x2" in modifiers:
        word |= 1 << 24
    return word


def source(text, pixel):
    negate = text.startswith("-")
    name, _, swizzle_text = text.lstrip("-").partition(".")
    picks = [COMPONENTS[c] for c in swizzle_text] or [0, 1, 2, 3]
    picks += [picks[-1]] * (4 - len(picks))
    swizzle = picks[0] | picks[1] << 2 | picks[2] << 4 | picks[3] << 6
    return reg(*register(name, pixel)) | swizzle << 16 | (1 << 24 if negate else 0)


def assemble(text):
    """Tokens of a vs_1_1 or ps_1_1 program in assembly text (one
    instruction a line, ';' starts a comment)."""
    tokens = []
    pixel = None
    for raw in text.splitlines():
        line = raw.split(";")[0].strip()
        if not line:
            continue
        if line in ("vs_1_1", "ps_1_1"):
            pixel = line == "ps_1_1"
            tokens.append(0xFFFF0101 if pixel else 0xFFFE0101)
            continue
        head, _, rest = line.partition(" ")
        args = [a.strip() for a in rest.split(",")] if rest else []
        if head.startswith("dcl_"):
            usage = head[4:].rstrip("0123456789")
            index = int(head[4 + len(usage):] or 0)
            tokens += [OP_DCL, 0x80000000 | USAGES[usage] | index << 16, destination(args[0], pixel, ())]
        elif head == "def":
            tokens += [OP_DEF, destination(args[0], pixel, ())]
            tokens += [struct.unpack("<I", struct.pack("<f", float(a)))[0] for a in args[1:]]
        elif head == "tex":
            tokens += [OP_TEX, destination(args[0], pixel, ())]
        elif head == "texbem":
            tokens += [OP_TEXBEM, destination(args[0], pixel, ()), source(args[1], pixel)]
        else:
            op, *modifiers = head.split("_")
            tokens += [OPS[op], destination(args[0], pixel, modifiers)]
            tokens += [source(a, pixel) for a in args[1:]]
    return tokens + [OP_END]


# ---------------------------------------------------------------- programs

FULL_DETAIL_VS = """
vs_1_1
dcl_position v0
dcl_texcoord0 v1
dcl_texcoord1 v2
dcl_texcoord2 v3
dcl_texcoord3 v4
def c4, 1, 1, 1, 1
m4x4 oPos, v0, c0       ; grWorldViewProj
mov oFog.x, c4.x        ; clear of haze
mov oT0, v1             ; the three atlas layers
mov oT1, v2
mov oT2, v3
mov oT3, v4             ; the light map over the chunk
"""

LOW_RES_VS = """
vs_1_1
dcl_position v0
dcl_texcoord0 v1
def c4, 1, 1, 1, 1
m4x4 oPos, v0, c0       ; grWorldViewProj
mov oFog.x, c4.x        ; clear of haze
mov oT0, v1             ; the blend and the light map, both over the chunk
mov oT1, v1
"""

FULL_DETAIL_PS = """
ps_1_1
tex t0
tex t1
tex t2
tex t3
lrp r0, t1.a, t1, t0    ; the layers over each other by their alphas
lrp r0, t2.a, t2, r0
lrp r1, t3.a, c1, c0    ; lerp(lit, shadowed, light alpha)
mul r0, r0, r1
"""

LOW_RES_PS = """
ps_1_1
tex t0
tex t1
lrp r1, t1.a, c1, c0    ; lerp(lit, shadowed, light alpha)
mul r0, t0, r1
"""

GREY_PS = """
ps_1_1
def c0, 0.5, 0.5, 0.5, 0.5
mov r0, c0
"""

VS_CONSTANTS = [("grWorldViewProj", 0, 4)]
PS_CONSTANTS = [("lightDiffusePlusAmbient", 0, 1), ("lightAmbient", 1, 1)]

# Sampler blocks (mask of sampler states 1 address u, 2 address v, 5 mag,
# 6 min and 7 mip filter, then their values): the tiles wrap, the light
# map is clamped to its chunk; all filtered linearly.
TILE_SAMPLER = [0x60, 2, 2]
LIGHT_SAMPLER = [0x66, 3, 3, 2, 2]
# The grey pass: blended by its alpha over the first (source alpha, its
# inverse, blending on).
GREY_BLEND = ((19, 5), (20, 6), (27, 1))

PLAIN_FLAGS, DATA_FLAGS = 0x00, 0x10  # 0x10: the image has passes
SORT_CODE = 0                         # sort order 1


def image(full_detail, data, name):
    if full_detail:
        samplers = [(0, TILE_SAMPLER), (1, TILE_SAMPLER), (2, TILE_SAMPLER), (3, LIGHT_SAMPLER)]
        coords = [0, 1, 2, 3]
        vs, ps = FULL_DETAIL_VS, FULL_DETAIL_PS
    else:
        samplers = [(0, TILE_SAMPLER), (1, LIGHT_SAMPLER)]
        coords = [0, 0]
        vs, ps = LOW_RES_VS, LOW_RES_PS
    shaders = [(assemble(ps), PS_CONSTANTS), (assemble(vs), VS_CONSTANTS)]
    indices = list(range(len(samplers)))
    passes = [(0, 1, indices, coords, ())]
    if data:
        shaders.append((assemble(GREY_PS), []))
        passes.append((2, 1, [], [], GREY_BLEND))
    dx9s = dx9s_passes(shaders, samplers, name, passes)
    return kmat_image(len(samplers), SORT_CODE, DATA_FLAGS if data else PLAIN_FLAGS, dx9s)


def program(text):
    tokens = assemble(text)
    return struct.pack("<%dI" % len(tokens), *tokens)


IMAGES = [
    ("s_trnFullDetailPlain", image(True, False, "h-trn-full")),
    ("s_trnFullDetailPlainOption", image(True, False, "h-trn-full-option")),
    ("s_trnLowResPlain", image(False, False, "h-trn-low")),
    ("s_trnLowResPlainOption", image(False, False, "h-trn-low-option")),
    ("s_trnFullDetailData", image(True, True, "h-trn-full-data")),
    ("s_trnFullDetailDataOption", image(True, True, "h-trn-full-data-option")),
    ("s_trnLowResData", image(False, True, "h-trn-low-data")),
    ("s_trnLowResDataOption", image(False, True, "h-trn-low-data-option")),
    # The pixel programs of the program materials of devices with programs
    # of their own: the plain images' own, reading the two light constants
    # in the order of PS_CONSTANTS.
    ("s_trnFullDetailLitProgram", program(FULL_DETAIL_PS)),
    ("s_trnLowResLitProgram", program(LOW_RES_PS)),
]


def main():
    path = sys.argv[1] if len(sys.argv) > 1 else "engine/map/terrain/trnmtlbuiltin.inc"
    write_images(path, "tools/trnmtlgen.py", "inside the trnmtl namespace of trnmtl.cpp", IMAGES)

if __name__ == "__main__":
    main()
