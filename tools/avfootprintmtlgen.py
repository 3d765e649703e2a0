#!/usr/bin/env python3
"""Writes qv/agentview/avfootprintbuiltin.inc: the footprints' built-in
material for devices with vertex and pixel shaders but without material
programs of their own (capability bits 0x8000 and 0x800000, 0x200 clear).

The footprint texture is a normal map of the print (x, y, z as 0.5 + 0.5 n
in red, green, blue, in the print's frame: tangent, binormal, ground
normal), the vertex the 14-float one: position, ground normal, tangent,
binormal, texture set 0. The print shades relative to the flat ground:

    vertex   colour 0 = 0.5 + 0.5 (T.l, B.l, N.l)   the light in the frame
             colour 1 = 0.5 + 0.5 N.l               the ground's own light
    pixel    0.5 + (texel normal . light - N.l)

with l the direction toward the first directional light (minus the light's
direction, grLightDirDir0). A flat print gives the neutral 0.5, and the
output is blended onto the ground as twice the product (source colour x
destination + destination x source colour), so the neutral leaves the
ground as it is and the print's slopes darken or lighten it. Tangent and
binormal scaled by the surface's weight deepen or flatten the print.

One KMAT (tools/mdlmtlgen.py lays out the chunks) of one technique "high"
of one pass, written below as vs_1_1 and ps_1_1 assembly text and
assembled by the terrain generator's assembler.

Run from the repository root:  python3 tools/avfootprintmtlgen.py [output]
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from mdlmtlgen import dx9s_passes, kmat_image, write_images  # noqa: E402
from trnmtlgen import assemble  # noqa: E402

VS_CONSTANTS = [("grWorldViewProj", 0, 4), ("grLightDirDir0", 4, 1)]
PS_CONSTANTS = []

VERTEX = """
vs_1_1
dcl_position v0
dcl_normal v1
dcl_tangent v2
dcl_binormal v3
dcl_texcoord0 v4
def c5, 0.5, 0.5, 0.5, 0.5
m4x4 oPos, v0, c0                   ; grWorldViewProj
dp3 r0.x, v2, -c4                   ; T.l, l toward the light
dp3 r0.y, v3, -c4                   ; B.l
dp3 r0.z, v1, -c4                   ; N.l
mov r0.w, c5.w
mad oD0, r0, c5, c5                 ; 0.5 + 0.5 (T.l, B.l, N.l)
mad oD1, r0.z, c5, c5               ; 0.5 + 0.5 N.l
mov oT0, v4
"""

PIXEL = """
ps_1_1
def c0, 0.5, 0.5, 0.5, 0.5
tex t0
add_x2 r1, t0, -c0                  ; the texel's normal
add_x2 r0, v0, -c0                  ; the light in the print's frame
dp3 r0, r1, r0                      ; texel normal . light
add_x2 r1, v1, -c0                  ; N.l
sub r0, r0, r1
add r0, r0, c0                      ; 0.5 + the difference
"""

# The normal map wrapped and filtered linearly. Blended as twice the
# product (19 source: destination colour 9; 20 destination: source colour
# 3; 27 on); the depth is the material flags' (as on the fixed path).
SAMPLER = [0x60, 2, 2]
STATES = ((19, 9), (20, 3), (27, 1))
SORT_CODE = 3   # sort order 4, as the fixed path's material
FILE_FLAGS = 0x4   # lit: the draw is given the lights (data flag 0x80000)


def image():
    shaders = [(assemble(PIXEL), PS_CONSTANTS), (assemble(VERTEX), VS_CONSTANTS)]
    dx9s = dx9s_passes(shaders, [(0, SAMPLER)], "high", [(0, 1, [0], [0], STATES)])
    return kmat_image(1, SORT_CODE, FILE_FLAGS, dx9s)


def main():
    path = sys.argv[1] if len(sys.argv) > 1 else "qv/agentview/avfootprintbuiltin.inc"
    write_images(path, "tools/avfootprintmtlgen.py", "inside the avfootprint namespace of avfootprint.cpp",
                 [("s_avFootprintMaterial", image())])


if __name__ == "__main__":
    main()
