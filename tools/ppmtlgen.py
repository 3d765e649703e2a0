#!/usr/bin/env python3
"""Writes engine/services/postproc/postprocbuiltin.inc: the ten material
images post-processing draws its full-screen passes with.

Each image is a KMAT (tools/mdlmtlgen.py lays out the chunks) of one
technique of one pass, its programs written below as vs_1_1 and ps_1_1
assembly and assembled by tools/trnmtlgen.py's assembler. Every pass is
drawn on post-processing's unit quad or 40 x 40 grid, positions (x, y, 0)
with x and y from 0 to 1 and no texture coordinates, under identity
transforms: the vertex programs map the unit square onto the whole target
themselves (x to the right, y down) and take the texture coordinates from
the position.

Pixel centres lie on whole pixel coordinates, so a quad over the whole
clip square samples every texel half a texel off. Each vertex program
moves its quad half a destination pixel left and up, from the one
"1 / size" constant the pass can read:

    copy, blur 1, blur 2       their source is as large as the target
    downsample                 its source is four times the target
    bloom passes, distortion,  ScreenDimsInv as the downsample of the same
    motion blur                frame (or the last one) left it: the full
                               frame, the size of the target

The passes, over textures t0 (the scene, or the pass's source) and t1 (the
blurred scene), with k = BloomAmount, s = PostProcSaturation, C =
PostProcTintColorComp (1 - tint colour, tint a):

    bloom add                  t0 + k t1
    bloom add-smooth           t0 + k t1 (1 - t0)   (a screen blend)
    bloom with saturation      lerp(grey, c, s), c = t0 + k t1
    .. and tint                that minus C.rgb x it x C.a
    distortion                 the last, its coordinates waved on the grid:
                               u += A/100 sin(F y + P), v += A/100 sin(F x + P)
                               (DistortAFT = A, F, P)
    blur 1, blur 2             four taps 1.5 and 0.5 texels either side,
                               along x (1) or y (2), times BlurParams.w
    copy                       t0
    downsample                 the mean of four taps one texel diagonally
                               off the centre of each 4 x 4 block: with
                               linear filtering, all 16 texels
    motion blur                the last frame zoomed about the centre,
                               uv (2 - b) + (b - 1) / 2, blended over the
                               new one at alpha a (MotionBlur)

Run from the repository root:  python3 tools/ppmtlgen.py [output]
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from mdlmtlgen import dx9s_passes, kmat_image, write_images  # noqa: E402
from trnmtlgen import assemble  # noqa: E402

# The unit square to the clip square, half a destination pixel left and
# up: c10 (2, -2, -1, 1); c11 (-n, n, 0, 1), n the source-to-target size
# ratio; the pass's "1 / size" constant in register DIMS.
PLACE = """
dcl_position v0
def c10, 2, -2, -1, 1
def c11, -{ratio}, {ratio}, 0, 1
mad r0.xy, v0.xy, c10.xy, c10.zw
mov r1, c{dims}
mad oPos.xy, r1.xy, c11.xy, r0.xy
mov oPos.zw, c11.zw
"""


def vertex(dims, ratio, body):
    return "vs_1_1\n" + PLACE.format(dims=dims, ratio=ratio) + body


# Samplers: clamped at the edges, filtered linearly (mask 0x66: address u
# and v, mag and min filter).
CLAMPED = [0x66, 3, 3, 2, 2]

# The motion blur pass is blended by its alpha over the new frame.
ALPHA_BLEND = ((19, 5), (20, 6), (27, 1))

SORT_CODE = 0


def image(name, vs, vs_constants, ps, ps_constants, textures, taps=None, render_states=()):
    """taps: the texture each sampler reads (default one sampler a
    texture)."""
    taps = taps if taps is not None else list(range(textures))
    samplers = [(t, CLAMPED) for t in taps]
    shaders = [(assemble(ps), ps_constants), (assemble(vs), vs_constants)]
    n = len(samplers)
    passes = [(0, 1, list(range(n)), list(range(n)), render_states)]
    return kmat_image(textures, SORT_CODE, 0, dx9s_passes(shaders, samplers, name, passes))


# ---------------------------------------------------------------- vertex programs

# The whole frame's size is ScreenDimsInv, in c0.
SCREEN = [("ScreenDimsInv", 0, 1)]

PLAIN_VS = vertex(0, 1, """
mov oT0, v0
mov oT1, v0
""")

DOWNSAMPLE_VS = vertex(0, 4, """
def c12, -1, 1, 0, 0
mov r2, c0
mad oT0.xy, r2.xy, c12.xx, v0.xy
mad oT1.xy, r2.xy, c12.yx, v0.xy
mad oT2.xy, r2.xy, c12.xy, v0.xy
mad oT3.xy, r2.xy, c12.yy, v0.xy
""")

BLUR_CONSTANTS = [("BlurParams", 0, 1)]


def blur_vs(axis):
    """Taps at -1.5, -0.5, 0.5 and 1.5 texels along the axis."""
    pick = "xx" if axis == "x" else "yy"
    other = "y" if axis == "x" else "x"
    body = "def c12, -1.5, -0.5, 0.5, 1.5\nmov r2, c0\nmov r3, v0\n"
    for k, w in enumerate("xyzw"):
        body += "mul r4, r2.%s, c12.%s\n" % (pick, w)
        body += "add r5.%s, r3.%s, r4.%s\n" % (axis, axis, axis)
        body += "mov r5.%s, r3.%s\n" % (other, other)
        body += "mov oT%d.xy, r5.xy\n" % k
    return vertex(0, 1, body)


DISTORT_CONSTANTS = [("DistortAFT", 0, 1), ("ScreenDimsInv", 1, 1)]

# sin by a degree-9 polynomial on [-pi, pi): the argument is brought there
# as frc(arg / 2 pi + 1/2) 2 pi - pi, whose sine is -sin(arg).
DISTORT_VS = vertex(1, 1, """
def c12, 0.15915494, 0.5, 6.2831853, -3.1415927
def c13, -0.16666667, 0.0083333333, -0.0001984127, 0.0000027557319
def c14, -0.01, 0, 0, 0
mov r2, c0
mad r3.xy, v0.yx, r2.yy, r2.zz
mad r3.xy, r3.xy, c12.xx, c12.yy
frc r3.xy, r3.xy
mad r3.xy, r3.xy, c12.zz, c12.ww
mul r4.xy, r3.xy, r3.xy
mad r5.xy, r4.xy, c13.ww, c13.zz
mad r5.xy, r5.xy, r4.xy, c13.yy
mad r5.xy, r5.xy, r4.xy, c13.xx
mad r5.xy, r5.xy, r4.xy, c10.ww
mul r5.xy, r5.xy, r3.xy
mul r6, r2.xx, c14.xx
mov r7, v0
mad r7.xy, r5.xy, r6.xy, r7.xy
mov oT0, r7
mov oT1, r7
""")

MOTION_CONSTANTS = [("MotionBlur", 0, 1), ("ScreenDimsInv", 1, 1)]

MOTION_VS = vertex(1, 1, """
mov r2, c0
mov r3, v0
mad r3.xy, r3.xy, r2.yy, r2.xx
mov oT0, r3
""")

# ---------------------------------------------------------------- pixel programs

BLOOM_ADD_PS = """
ps_1_1
tex t0
tex t1
mad r0, t1, c0, t0
"""

BLOOM_ADD_SMOOTH_PS = """
ps_1_1
def c1, 1, 1, 1, 1
tex t0
tex t1
sub r1, c1, t0
mul r1, r1, t1
mad r0, r1, c0, t0
"""

SATURATION_PS = """
ps_1_1
def c5, 0.299, 0.587, 0.114, 0
tex t0
tex t1
mad r0, t1, c0, t0
dp3 r1, r0, c5
lrp r0.rgb, c1, r0, r1
"""

TINT_PS = SATURATION_PS + """
mul r1, r0, c3
mad r0.rgb, -r1, c3.a, r0
"""

BLOOM_CONSTANTS = [("BloomAmount", 0, 1)]
SATURATION_CONSTANTS = BLOOM_CONSTANTS + [("PostProcSaturation", 1, 1)]
TINT_CONSTANTS = SATURATION_CONSTANTS + [("PostProcTintColor", 2, 1), ("PostProcTintColorComp", 3, 1)]

BLUR_PS = """
ps_1_1
def c1, 0.5, 0.5, 0.5, 0.5
tex t0
tex t1
tex t2
tex t3
lrp r0, c1, t0, t1
lrp r1, c1, t2, t3
lrp r0, c1, r0, r1
mul r0, r0, c0.a
"""

DOWNSAMPLE_PS = """
ps_1_1
def c1, 0.5, 0.5, 0.5, 0.5
tex t0
tex t1
tex t2
tex t3
lrp r0, c1, t0, t1
lrp r1, c1, t2, t3
lrp r0, c1, r0, r1
"""

COPY_PS = """
ps_1_1
tex t0
mov r0, t0
"""

MOTION_PS = """
ps_1_1
tex t0
mov r0.rgb, t0
mov r0.a, c0.a
"""

# In the order of the pass table (engine/services/postproc/postprocpass.h).
IMAGES = [
    ("s_ppBloomAdd", image("pp-bloom-add", PLAIN_VS, SCREEN, BLOOM_ADD_PS, BLOOM_CONSTANTS, 2)),
    ("s_ppBloomAddSmooth", image("pp-bloom-add-smooth", PLAIN_VS, SCREEN, BLOOM_ADD_SMOOTH_PS,
                                 BLOOM_CONSTANTS, 2)),
    ("s_ppBloomSaturation", image("pp-bloom-saturation", PLAIN_VS, SCREEN, SATURATION_PS,
                                  SATURATION_CONSTANTS, 2)),
    ("s_ppBloomSaturationTint", image("pp-bloom-saturation-tint", PLAIN_VS, SCREEN, TINT_PS,
                                      TINT_CONSTANTS, 2)),
    ("s_ppDistortion", image("pp-distortion", DISTORT_VS, DISTORT_CONSTANTS, TINT_PS, TINT_CONSTANTS, 2)),
    ("s_ppBlur1", image("pp-blur-1", blur_vs("x"), BLUR_CONSTANTS, BLUR_PS, BLUR_CONSTANTS, 1,
                        taps=[0, 0, 0, 0])),
    ("s_ppBlur2", image("pp-blur-2", blur_vs("y"), BLUR_CONSTANTS, BLUR_PS, BLUR_CONSTANTS, 1,
                        taps=[0, 0, 0, 0])),
    ("s_ppCopy", image("pp-copy", PLAIN_VS, SCREEN, COPY_PS, [], 1)),
    ("s_ppDownsample", image("pp-downsample", DOWNSAMPLE_VS, SCREEN, DOWNSAMPLE_PS, [], 1,
                             taps=[0, 0, 0, 0])),
    ("s_ppMotionBlur", image("pp-motion-blur", MOTION_VS, MOTION_CONSTANTS, MOTION_PS,
                             [("MotionBlur", 0, 1)], 1, render_states=ALPHA_BLEND)),
]


def main():
    path = sys.argv[1] if len(sys.argv) > 1 else "engine/services/postproc/postprocbuiltin.inc"
    write_images(path, "tools/ppmtlgen.py", "inside an anonymous namespace of postproc.cpp", IMAGES)

if __name__ == "__main__":
    main()
