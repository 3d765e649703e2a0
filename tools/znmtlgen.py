#!/usr/bin/env python3
"""Writes engine/map/zones/znclusterbuiltin.inc: the ground-cover clusters'
built-in material images, which devices with vertex and pixel shaders but
without material programs of their own (capability bit 0x200 clear) draw
lit clusters with, and the program pair of devices that have them.

Each image is a KMAT (tools/mdlmtlgen.py lays out the chunks) of one
technique "high" of one pass, written below as vs_1_1 and ps_1_1 assembly
text and assembled by the terrain generator's assembler. Textures: the
terrain chunk's light texture on stage 0, the ground-cover atlas on stage 1.

    light coordinate   the unswayed position through texture transform 0
                       (the cluster's light transform: its terrain chunk)
    atlas coordinate   set 0
    colour             a x (atlas x lightAmbient)
                         + (1 - a) x (atlas x lightDiffusePlusAmbient)
                       with a the light texture's alpha (its shadow);
                       alpha = atlas alpha x the model colour's alpha
    haze               max(1 - d h.y, min(p.w - d p.z, h.w - z h.z)), d the
                       view depth, z the height before the sway

Swaying images move x and y by weight x 16 x sin q per component, with
q = 0.2 x (set 2's x, y) + the sway phase and the weight set 1's y; sin is
a cosine polynomial of the range-reduced angle:

    t = 2 pi x frac(q / (2 pi) + 1/4) - pi
    sin q = 1 + t^2 (-1/2 + t^2 (k4 + t^2 (k6 + t^2 (k8 + t^2 k10))))

with (k10, k8, k6, k4) the bit patterns of ZN_CONST2 below. 16, 0.2 and the
phase come from the device constant znAfs (x, y, w); the images hold the
other numbers as constants of their own, the programs read them from
znConst1 to znConst3, which the zones write once.

    s_znClusterLit[V]        not swaying
    s_znClusterLitSway[V]    swaying
    (V: the same blend as a product and a multiply-add, for maps with flag
    bit 5)

Run from the repository root:  python3 tools/znmtlgen.py [output]
"""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from mdlmtlgen import c_array, dx9s_passes, kmat_image  # noqa: E402
from trnmtlgen import assemble  # noqa: E402

ZN_CONST1 = (6.2831855, -3.1415927, 1.0, -0.5)
ZN_CONST2_BITS = (0xB4878163, 0x37CFB5A1, 0xBAB609BA, 0x3D2AAAA4)
ZN_CONST3 = (0.15915494, 0.25, 0.001, 0.0)


def f32(bits):
    return struct.unpack("<f", struct.pack("<I", bits))[0]


ZN_CONST2 = tuple(f32(b) for b in ZN_CONST2_BITS)


def defs(register, values):
    return "def c%d, %s" % (register, ", ".join(repr(v) for v in values))


# The sway of r3 (starting as the position): c[k1], c[k2], c[k3] hold the
# three constant vectors above, c[afs] znAfs.
def sway_text(afs, k1, k2, k3):
    return """
mad r0.xy, v3, c{afs}.y, c{afs}.w   ; q = 0.2 x phase coordinates + phase
mad r0.xy, r0, c{k3}.x, c{k3}.y     ; q / 2pi + 1/4
frc r0.xy, r0
mad r0.xy, r0, c{k1}.x, c{k1}.y     ; t in [-pi, pi)
mul r1.xy, r0, r0                   ; t^2
mad r2.xy, r1, c{k2}.x, c{k2}.y     ; k10 t^2 + k8
mad r2.xy, r2, r1, c{k2}.z          ; .. + k6
mad r2.xy, r2, r1, c{k2}.w          ; .. + k4
mad r2.xy, r2, r1, c{k1}.w          ; .. - 1/2
mad r2.xy, r2, r1, c{k1}.z          ; .. + 1 = sin q
mul r2.xy, r2, c{afs}.x             ; x 16
mad r3.xy, r2, v2.y, r3             ; + weight x 16 sin q (r3: the position)
""".format(afs=afs, k1=k1, k2=k2, k3=k3)


# Material images: c0-c3 grWorldViewProj, c4-c7 grWorldView, c8-c11
# grTexTrans0, c12 grHazeParams, c13 grHazeHeight, c14 znAfs, c15
# grModelColor; c16-c18 the numbers of znConst1 to znConst3.
IMAGE_VS_CONSTANTS = [("grWorldViewProj", 0, 4), ("grWorldView", 4, 4), ("grTexTrans0", 8, 4),
                      ("grHazeParams", 12, 1), ("grHazeHeight", 13, 1), ("znAfs", 14, 1),
                      ("grModelColor", 15, 1)]
IMAGE_PS_CONSTANTS = [("lightAmbient", 0, 1), ("lightDiffusePlusAmbient", 1, 1)]


def image_vs(sway):
    text = """
vs_1_1
dcl_position v0
dcl_texcoord0 v1
dcl_texcoord1 v2
dcl_texcoord2 v3
{c1}
{c2}
{c3}
mov r3, v0
{sway}
m4x4 oPos, r3, c0                   ; grWorldViewProj
dp4 oT0.x, v0, c8                   ; the light texture over the chunk
dp4 oT0.y, v0, c9
mov oT1, v1                         ; the atlas
mov oD0, c15                        ; grModelColor
dp4 r4.x, r3, c6                    ; view depth
mad r5.x, -r4.x, c12.z, c12.w       ; p.w - d p.z
mad r5.y, -v0.z, c13.z, c13.w       ; h.w - z h.z
mul r5.z, r4.x, c13.y               ; 1 - d h.y (vs_1_1 reads one constant
sub r5.z, c16.z, r5.z               ; register an instruction)
min r5.x, r5.x, r5.y
max oFog.x, r5.x, r5.z
""".format(c1=defs(16, ZN_CONST1), c2=defs(17, ZN_CONST2), c3=defs(18, ZN_CONST3),
           sway=sway_text(14, 16, 17, 18) if sway else "")
    return assemble(text)


def image_ps(product):
    if product:
        blend = """
sub r0, r0, r1                      ; a (ambient - lit) + lit
mad r0, t0.a, r0, r1
"""
    else:
        blend = """
lrp r0, t0.a, r0, r1                ; a ambient + (1 - a) lit
"""
    return assemble("""
ps_1_1
tex t0
tex t1
mul r0, t1, c0                      ; atlas x lightAmbient
mul r1, t1, c1                      ; atlas x lightDiffusePlusAmbient
""" + blend + """
mul r0, r0, v0                      ; the model colour: white, its alpha the fade
""")


# The light texture clamped to its chunk, the atlas wrapped; both filtered
# linearly. Blended by source alpha (19 source 5, 20 inverse 6, 27 on),
# pixels of alpha 0 not drawn (alpha test: 15 on, 24 reference 0, 25
# greater 5). Pass flag 0x800: the pass reads texture transform 0 (the
# light coordinate's, taken as a whole 4 x 4 matrix, code 0x10000, since
# the shader multiplies the position (x, y, z, 1) by it).
LIGHT_SAMPLER = [0x66, 3, 3, 2, 2]
ATLAS_SAMPLER = [0x60, 2, 2]
STATES = ((15, 1), (19, 5), (20, 6), (24, 0), (25, 5), (27, 1))
SORT_CODE = 7   # sort order 10
FILE_FLAGS = 0x80


def image(sway, product):
    samplers = [(0, LIGHT_SAMPLER), (1, ATLAS_SAMPLER)]
    shaders = [(image_ps(product), IMAGE_PS_CONSTANTS), (image_vs(sway), IMAGE_VS_CONSTANTS)]
    dx9s = dx9s_passes(shaders, samplers, "high",
                       [(0, 1, [0, 1], [0x10000, 0], STATES, 0x800, [0, 0xFFFFFFFF])])
    return kmat_image(2, SORT_CODE, FILE_FLAGS, dx9s)


# ---------------------------------------------------------------- programs

# The program pair's constants: register i holds the i-th name.
PROGRAM_CONSTANTS = ["grConstColor", "lightAmbient", "lightDiffusePlusAmbient", "znAfs", "znConst3", "znConst1",
                     "znConst2", "grZhot", "grViewProjT0", "grViewProjT1", "grViewProjT2", "grViewProjT3",
                     "grWorldViewT0", "grWorldViewT1", "grWorldViewT2", "grTexTrans0T0", "grTexTrans0T1"]

PROGRAM_PS = """
ps_1_1
tex t0
tex t1
mul r1, t1, c0                      ; c = atlas x grConstColor
mul r0, r1, c1                      ; c x lightAmbient
mul r1, r1, c2                      ; c x lightDiffusePlusAmbient
lrp r0, t0.a, r0, r1
"""

# The swaying program: the sway also lifts z by weight x grZhot.x and takes
# grZhot.z as w; the light coordinate comes from the unswayed position
# (w = 1) through grTexTrans0T0 and T1: the cluster's world transform is
# the identity and its texture transform 0 maps the world to its terrain
# chunk's light texture, so no view space is needed between them.
PROGRAM_VS = """
vs_1_1
dcl_position v0
dcl_texcoord0 v1
dcl_texcoord1 v2
dcl_texcoord2 v3
mov r3, v0
""" + sway_text(3, 5, 6, 4) + """
mad r3.z, v2.y, c7.x, r3.z
mov r3.w, c7.z
m4x4 oPos, r3, c8                   ; grViewProjT0-3
dp4 oT0.x, v0, c15                  ; grTexTrans0T0, T1
dp4 oT0.y, v0, c16
mov oT1, v1
"""


def program_bytes(text):
    tokens = assemble(text)
    return struct.pack("<%dI" % len(tokens), *tokens)


def main():
    path = sys.argv[1] if len(sys.argv) > 1 else "engine/map/zones/znclusterbuiltin.inc"
    images = [("s_znClusterLit", image(False, False)), ("s_znClusterLitV", image(False, True)),
              ("s_znClusterLitSway", image(True, False)), ("s_znClusterLitSwayV", image(True, True)),
              ("s_znClusterPixelProgram", program_bytes(PROGRAM_PS)),
              ("s_znClusterVertexProgram", program_bytes(PROGRAM_VS))]
    out = ["// Generated by tools/znmtlgen.py: do not edit.",
           "// Included inside the zncluster namespace of zncluster.cpp.", ""]
    for name, data in images:
        out.append(c_array(name, data))
        out.append("")
    out.append("constexpr const char* s_znClusterConstants[%d] = {" % len(PROGRAM_CONSTANTS))
    out += ['    "%s",' % name for name in PROGRAM_CONSTANTS]
    out.append("};")
    out.append("constexpr uint32_t s_znConst1[4] = {%s};" % ", ".join(
        "0x%08X" % struct.unpack("<I", struct.pack("<f", v))[0] for v in ZN_CONST1))
    out.append("constexpr uint32_t s_znConst2[4] = {%s};" % ", ".join("0x%08X" % b for b in ZN_CONST2_BITS))
    out.append("constexpr uint32_t s_znConst3[4] = {%s};" % ", ".join(
        "0x%08X" % struct.unpack("<I", struct.pack("<f", v))[0] for v in ZN_CONST3))
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
