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

The shining ground adds a second pass to the plain image (SHINE_* below):
the cube map along the eye reflected about the ground's normal, bumped by
a normal texture or not, times the shine mask of the low ground.

    s_trnFullDetailBumped, s_trnLowResBumped     images of both passes
    s_trnFullDetailReflect, s_trnLowResReflect
    s_trnShine{Bump,Reflect}{Vertex,Pixel}Program  the programs of the
                                   second pass, for the program materials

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
# Texture ops of one source: bump mapping and the 3 x 3 matrix reads.
TEX_OPS = {"texbem": 67, "texm3x3pad": 73, "texm3x3vspec": 77}
USAGES = {"position": 0, "normal": 3, "texcoord": 5, "tangent": 6, "binormal": 7, "color": 10}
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
    signed = "_bx2" in text
    name, _, swizzle_text = text.lstrip("-").replace("_bx2", "").partition(".")
    picks = [COMPONENTS[c] for c in swizzle_text] or [0, 1, 2, 3]
    picks += [picks[-1]] * (4 - len(picks))
    swizzle = picks[0] | picks[1] << 2 | picks[2] << 4 | picks[3] << 6
    modifier = 4 if signed else 1 if negate else 0  # _bx2 (sign), negate
    return reg(*register(name, pixel)) | swizzle << 16 | modifier << 24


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
        elif head in TEX_OPS:
            tokens += [TEX_OPS[head], destination(args[0], pixel, ()), source(args[1], pixel)]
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


# ---------------------------------------------------------------- shine

# The shining ground's second pass. Its programs read the terrain's
# constants, name k in register k (SHINE_CONSTANTS below): the rows of
# the transforms (c0-c3 clip, c4-c6 world), trnShinyHeight (c7, x =
# -1/(2h)), trnShinyStep (c8), grZhot (c9, x 0 and z 1), trnShinyStrength
# (c10), grCamera (c11), trnShinyScale (c12), trnConst0 (c13, the tangent
# frame's reference axis) and trnNScale (c14). The mask is the smooth step
# 1 - t^2 (3 - 2t) of t = clamp((w.z x height.x + step.x) x step.y, 0, 1):
# 1 on the low ground, 0 above it; the primary colour is the mask times
# the strength.
SHINE_CONSTANTS = ["grWorldViewProjT0", "grWorldViewProjT1", "grWorldViewProjT2", "grWorldViewProjT3",
                   "grWorldT0", "grWorldT1", "grWorldT2", "trnShinyHeight", "trnShinyStep", "grZhot",
                   "trnShinyStrength", "grCamera", "trnShinyScale", "trnConst0", "trnNScale"]

SHINE_MASK = """
vs_1_1
dcl_position v0
dcl_normal v1
m4x4 oPos, v0, c0       ; grWorldViewProj
m4x3 r0.xyz, v0, c4     ; w: the world position
mul r1.x, r0.z, c7.x    ; t = clamp((w.z x height + step.x) x step.y, 0, 1)
add r1.x, r1.x, c8.x
mul r1.x, r1.x, c8.y
max r1.x, r1.x, c9.x
min r1.x, r1.x, c9.z
mul r2.x, r1.x, r1.x    ; mask = 1 - t^2 (step.w + step.z t)
mul r3.x, r1.x, c8.z
add r3.x, r3.x, c8.w
mul r2.x, r2.x, r3.x
add r2.x, c9.z, -r2.x
mul oD0, r2.x, c10      ; x strength
add r4.xyz, c11, -r0    ; V = normalize(eye - w)
dp3 r5.x, r4, r4
rsq r5.x, r5.x
mul r4.xyz, r4, r5.x
m3x3 r6.xyz, v1, c4     ; N = normalize(normal x world rotation)
dp3 r5.x, r6, r6
rsq r5.x, r5.x
mul r6.xyz, r6, r5.x
mov oFog.x, c9.z        ; clear of haze
"""

SHINE_REFLECT_VS = SHINE_MASK + """
dp3 r5.x, r6, r4        ; the eye reflected: 2 (N.V) N - V
add r5.x, r5.x, r5.x
mul r7.xyz, r6, r5.x
add oT0.xyz, r7, -r4
"""

SHINE_BUMP_VS = SHINE_MASK + """
mul oT0.xy, r0, c12     ; the normal texture over the world
mul r7.xyz, r6.yzxw, c13.zxyw   ; B = normalize(N x reference)
mad r7.xyz, -r6.zxyw, c13.yzxw, r7
dp3 r5.x, r7, r7
rsq r5.x, r5.x
mul r7.xyz, r7, r5.x
mul r8.xyz, r7.yzxw, r6.zxyw    ; T = B x N
mad r8.xyz, -r7.zxyw, r6.yzxw, r8
mul oT1.x, r8.x, c14.x  ; rows (T s, B s, N, V) of the tangent frame
mul oT1.y, r7.x, c14.x
mov oT1.z, r6.x
mov oT1.w, r4.x
mul oT2.x, r8.y, c14.x
mul oT2.y, r7.y, c14.x
mov oT2.z, r6.y
mov oT2.w, r4.y
mul oT3.x, r8.z, c14.x
mul oT3.y, r7.z, c14.x
mov oT3.z, r6.z
mov oT3.w, r4.z
"""

SHINE_REFLECT_PS = """
ps_1_1
tex t0                  ; the cube along the reflected eye
mul r0, t0, v0          ; x the mask
"""

SHINE_BUMP_PS = """
ps_1_1
tex t0                  ; the normal
texm3x3pad t1, t0_bx2
texm3x3pad t2, t0_bx2
texm3x3vspec t3, t0_bx2 ; the cube along the eye reflected about it
mul r0, t3, v0          ; x the mask
"""

# The images hold grZhot and the step constants as literals.
SHINE_LITERALS = """
def c8, -0.472, 17.857141, -2, 3
def c9, 0, 0, 1, 0
"""
SHINE_VS_CONSTANTS = [("grWorldViewProj", 0, 4), ("grWorld", 4, 3), ("trnShinyHeight", 7, 1),
                      ("trnShinyStrength", 10, 1), ("grCameraPosition", 11, 1), ("trnShinyScale", 12, 1),
                      ("trnConst0", 13, 1), ("trnNScale", 14, 1)]
CUBE_SAMPLER = [0x66, 3, 3, 2, 2]
SHINE_BLEND = ((19, 2), (20, 2), (27, 1))  # one, one, blending on: added


def with_literals(text):
    head, rest = text.split("m4x4 oPos", 1)
    return head + SHINE_LITERALS.strip() + "\nm4x4 oPos" + rest


def shine_image(full_detail, bumped, name):
    """The plain image's pass, then the shine added: the bumped reflection
    (normal, normal, normal, cube) or the reflection (cube)."""
    plain = [(0, TILE_SAMPLER), (1, TILE_SAMPLER), (2, TILE_SAMPLER), (3, LIGHT_SAMPLER)] if full_detail \
        else [(0, TILE_SAMPLER), (1, LIGHT_SAMPLER)]
    n = len(plain)
    coords = [0, 1, 2, 3] if full_detail else [0, 0]
    vs, ps = (FULL_DETAIL_VS, FULL_DETAIL_PS) if full_detail else (LOW_RES_VS, LOW_RES_PS)
    if bumped:
        extra = [(n, TILE_SAMPLER), (n, TILE_SAMPLER), (n, TILE_SAMPLER), (n + 1, CUBE_SAMPLER)]
        shine_vs, shine_ps = SHINE_BUMP_VS, SHINE_BUMP_PS
    else:
        extra = [(n, CUBE_SAMPLER)]
        shine_vs, shine_ps = SHINE_REFLECT_VS, SHINE_REFLECT_PS
    samplers = plain + extra
    shaders = [(assemble(ps), PS_CONSTANTS), (assemble(vs), VS_CONSTANTS), (assemble(shine_ps), []),
               (assemble(with_literals(shine_vs)), SHINE_VS_CONSTANTS)]
    second = list(range(n, n + len(extra)))
    passes = [(0, 1, list(range(n)), coords, ()), (2, 3, second, list(range(len(extra))), SHINE_BLEND)]
    dx9s = dx9s_passes(shaders, samplers, name, passes)
    return kmat_image(n + (2 if bumped else 1), SORT_CODE, DATA_FLAGS, dx9s)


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
    # The shining ground: images for devices without programs, then the
    # four programs of the second pass.
    ("s_trnFullDetailBumped", shine_image(True, True, "h-trn-full-bumped")),
    ("s_trnLowResBumped", shine_image(False, True, "h-trn-low-bumped")),
    ("s_trnFullDetailReflect", shine_image(True, False, "h-trn-full-reflect")),
    ("s_trnLowResReflect", shine_image(False, False, "h-trn-low-reflect")),
    ("s_trnShineBumpVertexProgram", program(SHINE_BUMP_VS)),
    ("s_trnShineBumpPixelProgram", program(SHINE_BUMP_PS)),
    ("s_trnShineReflectVertexProgram", program(SHINE_REFLECT_VS)),
    ("s_trnShineReflectPixelProgram", program(SHINE_REFLECT_PS)),
]


def main():
    path = sys.argv[1] if len(sys.argv) > 1 else "engine/map/terrain/trnmtlbuiltin.inc"
    write_images(path, "tools/trnmtlgen.py", "inside the trnmtl namespace of trnmtl.cpp", IMAGES)

if __name__ == "__main__":
    main()
