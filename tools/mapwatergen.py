#!/usr/bin/env python3
"""Writes engine/map/mapwaterbuiltin.inc: the water's shader techniques 3
and 4, ours, as vs_1_1 and ps_1_1 assembly text assembled into tokens by
tools/trnmtlgen.py's assembler.

Every program reads the water's 25 constants, name k in register k:

    c0-c3   grWorldViewProjT0-T3   clip position
    c4-c6   grWorldViewT0-T2       view-space position
    c7      grZhot                 (0, 0, 1, 0): z the w of positions
    c8-c9   grTexTrans0T0-T1       the pass's first texture transform
    c10-c12 grTexTrans1T0-T2       the pass's second, projective
    c13-c14 grTexTrans3T0-T1       (unused)
    c15-c17 grWorldT0-T2           world position
    c18     grCamera               the eye
    c19     waterFresnel           (w7, w7, w7, w7)
    c20     waterPattern           colour B
    c21     waterAbsorption        colour A
    c22     grFogColor             (unused)
    c23     grOne                  (1, 1, 1, 1)
    c24     waterSpecularColor     the sun's colour x w8

A pixel program reads only eight constants, so the vertex programs hand
the colours on as the vertex colours. The textures of the first pass are
the perturbation (t0, at the pattern's coordinates), the reflection target
(t1, projected through the pass's second transform), the fresnel ramp
(t2, at the cosine of the eye's angle to the water, times w7) and the
pattern (t3, bent by the perturbation through its stage's bump matrix):

    colour = lerp(pattern x colour B, reflection x colour A, fresnel alpha)
    alpha  = lerp(colour B alpha, colour A alpha, fresnel alpha)

blended over the scene by its alpha. Technique 4's second pass adds the
glint: the specular spot (t1, projected through that pass's second
transform, the glint's) times the sun's colour and the fresnel alpha.

    s_mapWaterPixel, s_mapWaterVertex         the first pass's programs
    s_mapWaterGlintPixel, s_mapWaterGlintVertex  the glint pass's
    s_mapWaterData   the first pass as a material image (KMAT of one
                     technique) for devices without programs of their own

Run from the repository root:  python3 tools/mapwatergen.py [output]
"""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from mdlmtlgen import dx9s_passes, kmat_image, write_images  # noqa: E402
from trnmtlgen import assemble  # noqa: E402

CONSTANTS = ["grWorldViewProjT0", "grWorldViewProjT1", "grWorldViewProjT2", "grWorldViewProjT3",
             "grWorldViewT0", "grWorldViewT1", "grWorldViewT2", "grZhot", "grTexTrans0T0", "grTexTrans0T1",
             "grTexTrans1T0", "grTexTrans1T1", "grTexTrans1T2", "grTexTrans3T0", "grTexTrans3T1", "grWorldT0",
             "grWorldT1", "grWorldT2", "grCamera", "waterFresnel", "waterPattern", "waterAbsorption",
             "grFogColor", "grOne", "waterSpecularColor"]

# The eye's angle: the cosine between the water's normal and the way to
# the eye, times w7, as the fresnel ramp's column (row in the middle).
FRESNEL = """
m4x3 r1.xyz, v0, c15     ; world position
add r1.xyz, c18, -r1     ; to the eye
dp3 r2.x, r1, r1
rsq r2.x, r2.x
mul r1.xyz, r1, r2.x     ; V
dp3 r3.x, v1, r1         ; N.V
max r3.x, r3.x, -r3.x
mul oT2.x, r3.x, c19.x   ; x w7
mov oT2.y, c7.x
"""

VIEW = """
vs_1_1
dcl_position v0
dcl_normal v1
m4x4 oPos, v0, c0        ; grWorldViewProj
m4x3 r0.xyz, v0, c4      ; view-space position
mov r0.w, c7.z           ; w = 1
"""

VERTEX = VIEW + """
dp4 oT0.x, r0, c8        ; perturbation and pattern: transform 0
dp4 oT0.y, r0, c9
dp4 oT3.x, r0, c8
dp4 oT3.y, r0, c9
dp4 oT1.x, r0, c10       ; reflection, projective: its w in z and w
dp4 oT1.y, r0, c11
dp4 oT1.z, r0, c12
dp4 oT1.w, r0, c12
""" + FRESNEL + """
mov oD0, c21             ; colour A, the absorption
mov oD1, c20             ; colour B, the pattern's
mov oFog.x, c23.x        ; clear of haze
"""

PIXEL = """
ps_1_1
tex t0                   ; perturbation
tex t1                   ; reflection
tex t2                   ; fresnel
texbem t3, t0            ; pattern, bent
mul r1, t3, v1           ; pattern x colour B
mul r0, t1, v0           ; reflection x colour A
lrp r0.rgb, t2.a, r0, r1
lrp r0.a, t2.a, v0, v1
"""

GLINT_VERTEX = VIEW + """
dp4 oT1.x, r0, c10       ; the glint, projective
dp4 oT1.y, r0, c11
dp4 oT1.z, r0, c12
dp4 oT1.w, r0, c12
""" + FRESNEL + """
mov oD0, c24             ; the sun's colour x w8
mov oFog.x, c23.x
"""

GLINT_PIXEL = """
ps_1_1
tex t1                   ; the glint's spot
tex t2                   ; fresnel
mul r0, t1, v0
mul r0, r0, t2.a
"""

# The material image: the first pass over perturbation, target, fresnel
# and pattern, its constants where the programs' names put them.
VS_CONSTANTS = [("grWorldViewProj", 0, 4), ("grWorldView", 4, 3), ("grZhot", 7, 1), ("grTexTrans0", 8, 2),
                ("grTexTrans1", 10, 3), ("grWorld", 15, 3), ("grCameraPosition", 18, 1), ("waterFresnel", 19, 1),
                ("waterPattern", 20, 1), ("waterAbsorption", 21, 1), ("grOne", 23, 1)]
WRAP = [0x60, 2, 2]           # mag and min filter linear
CLAMP = [0x66, 3, 3, 2, 2]    # address u and v clamped, linear
SAMPLERS = [(0, WRAP), (1, CLAMP), (2, CLAMP), (3, WRAP)]
# Coordinate codes: view-space positions through 3-D matrices; the
# reflection's projected. Transform words: the material's list (pattern,
# reflection, the pattern's bump slot) and 0x100 for a bump matrix.
COORDS = [0x2C | 0x10000, 0x2C | 0x10000 | 0x100, 0x2C | 0x200, 0x2C | 0x10000]
TRANSFORMS = [0, 1, 0xFFFFFFFF, 2 | 0x100]
PASS_FLAGS = 0x800 | 0x400    # texture transforms, bump matrices
BLEND = ((19, 5), (20, 6), (27, 1))  # source alpha, its inverse, blending on
SORT_CODE = 5                        # sort order 5


def tokens_bytes(tokens):
    return struct.pack("<%dI" % len(tokens), *tokens)


def data_image():
    shaders = [(assemble(PIXEL), []), (assemble(VERTEX), VS_CONSTANTS)]
    dx9s = dx9s_passes(shaders, SAMPLERS, "h-water",
                       [(0, 1, [0, 1, 2, 3], COORDS, BLEND, PASS_FLAGS, TRANSFORMS)])
    return kmat_image(len(SAMPLERS), SORT_CODE, 0, dx9s, transforms=3)


IMAGES = [
    ("s_mapWaterPixel", tokens_bytes(assemble(PIXEL))),
    ("s_mapWaterVertex", tokens_bytes(assemble(VERTEX))),
    ("s_mapWaterGlintPixel", tokens_bytes(assemble(GLINT_PIXEL))),
    ("s_mapWaterGlintVertex", tokens_bytes(assemble(GLINT_VERTEX))),
    ("s_mapWaterData", data_image()),
]


def main():
    path = sys.argv[1] if len(sys.argv) > 1 else "engine/map/mapwaterbuiltin.inc"
    write_images(path, "tools/mapwatergen.py", "inside the mapwater namespace of mapwater.cpp", IMAGES)
    with open(path, "a") as f:
        f.write("constexpr const char* s_mapWaterConstants[%d] = {\n" % len(CONSTANTS))
        for name in CONSTANTS:
            f.write('    "%s",\n' % name)
        f.write("};\n")


if __name__ == "__main__":
    main()
