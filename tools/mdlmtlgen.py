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

It also writes engine/map/mapenvskybuiltin.inc: the sky domes' material
images and programs (see "the sky" below).

Run from the repository root:  python3 tools/mdlmtlgen.py
"""
import struct
import sys

# ---------------------------------------------------------------- tokens

TEMP, INPUT, CONST, TEXTURE, RASTOUT, ATTROUT, TEXCRDOUT = 0, 1, 2, 3, 4, 5, 6
OP_MOV, OP_ADD, OP_MAD, OP_MUL, OP_DP4, OP_MIN, OP_MAX, OP_LRP, OP_M4X4, OP_DCL, OP_DEF, OP_TEX, OP_END = \
    1, 2, 4, 5, 9, 10, 11, 18, 20, 31, 81, 66, 0xFFFF
NEGATE = 1 << 24  # a source modifier
MOD_X2 = 1 << 24  # result shift in a ps_1_x destination


def reg(kind, number):
    return 0x80000000 | (kind & 7) << 28 | (kind >> 3 & 3) << 11 | number


def dst(kind, number, mask=0xF, shift=0):
    return reg(kind, number) | mask << 16 | shift


def src(kind, number):
    return reg(kind, number) | 0xE4 << 16  # .xyzw


def src_w(kind, number):
    return reg(kind, number) | 0xFF << 16  # .wwww (the alpha replicated)


def src_z(kind, number):
    return reg(kind, number) | 0xAA << 16  # .zzzz


def src_x(kind, number):
    return reg(kind, number) | 0x00 << 16  # .xxxx


def src_y(kind, number):
    return reg(kind, number) | 0x55 << 16  # .yyyy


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


def dx9s_chunk(shaders, samplers, technique_name, render_states=()):
    """One technique (ps and vs 1.1) of one pass: pixel shader 0, vertex
    shader 1, samplers 0..n-1, one coordinate set per sampler; the pass's
    render states as (state, value) pairs, states below 32 in ascending
    order (none: the defaults)."""
    n = len(samplers)
    return dx9s_passes(shaders, samplers, technique_name,
                       [(0, 1, list(range(n)), list(range(n)), render_states)])


def dx9s_passes(shaders, samplers, technique_name, passes):
    """One technique (ps and vs 1.1) of the given passes, each (pixel
    shader index, vertex shader index, its sampler records, the coordinate
    set of each of its samplers, its render states as above)."""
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
    record = w.put([TECH_ID, 0, 0, 0, len(passes), 0, 0x0101 | 0x0101 << 16])
    w.point(technique_table, record)
    w.point(record + 8, w.text(technique_name))
    pass_table = w.words(len(passes))
    w.point(record + 20, pass_table)
    for k, pass_record in enumerate(passes):
        pixel, vertex, pass_samplers, coords, render_states = pass_record[:5]
        # Optional: the pass flags and each coordinate set's texture
        # transform word (an index into the material's transform list).
        pass_flags, transforms = pass_record[5:] if len(pass_record) > 5 else (0, [0xFFFFFFFF] * len(coords))
        n = len(pass_samplers)
        rs = []
        if render_states:
            rs = [sum(1 << state for state, _ in render_states), 0] + [value for _, value in render_states]
        p = w.put([PASS_ID, 0, len(rs), 0, n, 0, pixel, vertex, len(coords), 0, 0, 0, pass_flags])
        w.point(pass_table + 4 * k, p)
        w.point(p + 12, w.put(rs))
        w.point(p + 20, w.put(list(pass_samplers)))
        w.point(p + 36, w.put(list(coords)))                # coordinate set of each sampler
        w.point(p + 40, w.put(list(transforms)))
    w.set(4, w.here() - 8)
    return bytes(w.b)


# ---------------------------------------------------------------- KMAT

def chunk(cid, data):
    return cid.encode("ascii") + struct.pack("<I", len(data)) + data


def kmat(textures, sort_code, double, third_add, name):
    return kmat_of(textures, sort_code, vertex_program(textures), pixel_program(textures, double, third_add), name)


def kmat_of(textures, sort_code, vs, ps, name, file_flags=0, render_states=(), clamp_v=()):
    # Sampler blocks: mask 0x60 (min and mag filter) linear.
    # With clamp_v, address v clamped (mask bit 2, value 3) on those.
    samplers = [(i, [0x64, 3, 2, 2] if i in clamp_v else [0x60, 2, 2]) for i in range(textures)]
    return kmat_image(textures, sort_code, file_flags, dx9s_chunk([ps, vs], samplers, name, render_states))


def kmat_image(textures, sort_code, file_flags, dx9s, transforms=0):
    """A KMAT of the GRMT summary, the GRSN layers (in file terms: op 0
    load, then op 1 modulate, each on its own coordinate set and texture)
    and the given DX9S chunk. transforms: the texture transform words the
    material's creator gives (the summary's transform range)."""
    summary = struct.pack("<BBBBHH", 0, textures, transforms, sort_code, file_flags, 0) + struct.pack("<4I", *([0xFFFFFFFF] * 4))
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
    body = chunk("GRMT", summary) + chunk("GRSN", layers) + dx9s
    return b"KMAT" + struct.pack("<I", 4) + body


# ---------------------------------------------------------------- impostors

# The impostor quad (engine/model/mdlimpostor.cpp) shows its picture, a
# rectangle of a shared render-target sheet: texture set 0 goes through the
# quad's texture transform 0 (the material's one transform word), the
# picture's alpha times the quad's colour alpha (grModelColor) blends it
# over the scene, and pixels the picture left empty are not drawn at all
# (alpha test), so they write no depth. The haze is the height haze of the
# generated shaders: min(distance fog, height fog), at least the depth term
# of the height haze.
IMPOSTOR_VS_CONSTANTS = [("grWorldViewProj", 0, 4), ("grWorldView", 4, 4), ("grWorld", 8, 4),
                         ("grTexTrans0", 12, 4), ("grHazeParams", 16, 1), ("grHazeHeight", 17, 1),
                         ("grModelColor", 18, 1), ("grHazeColor", 19, 1)]


def impostor_vertex():
    # The device writes all four rows of a texture transform.
    return [0xFFFE0101,
            OP_DCL, 0x80000000, dst(INPUT, 0),
            OP_DCL, 0x80000005, dst(INPUT, 1),
            OP_DEF, dst(CONST, 20), 0x3F800000, 0x3F800000, 0x3F800000, 0x3F800000,
            OP_M4X4, dst(RASTOUT, 0), src(INPUT, 0), src(CONST, 0),
            # texture set 0: (u, v, 1, 1) through the transform's first two rows
            OP_MOV, dst(TEMP, 0, mask=0x3), src(INPUT, 1),
            OP_MOV, dst(TEMP, 0, mask=0xC), src(CONST, 20),
            OP_DP4, dst(TEXCRDOUT, 0, mask=0x1), src(TEMP, 0), src(CONST, 12),
            OP_DP4, dst(TEXCRDOUT, 0, mask=0x2), src(TEMP, 0), src(CONST, 13),
            OP_MOV, dst(ATTROUT, 0), src(CONST, 18),
            # haze: view depth d (row 2 of the world-view), world height z
            OP_DP4, dst(TEMP, 1, mask=0x1), src(INPUT, 0), src(CONST, 6),
            OP_DP4, dst(TEMP, 1, mask=0x2), src(INPUT, 0), src(CONST, 10),
            OP_MAD, dst(TEMP, 2, mask=0x1), src_x(TEMP, 1) | NEGATE, src_z(CONST, 16), src_w(CONST, 16),
            OP_MAD, dst(TEMP, 2, mask=0x2), src_y(TEMP, 1) | NEGATE, src_z(CONST, 17), src_w(CONST, 17),
            OP_MAD, dst(TEMP, 2, mask=0x4), src_x(TEMP, 1) | NEGATE, src_y(CONST, 17), src_x(CONST, 20),
            OP_MIN, dst(TEMP, 2, mask=0x1), src_x(TEMP, 2), src_y(TEMP, 2),
            OP_MAX, dst(RASTOUT, 1, mask=0x1), src_x(TEMP, 2), src_z(TEMP, 2),
            OP_END]


def impostor_pixel():
    return [0xFFFF0101,
            OP_TEX, dst(TEXTURE, 0),
            OP_MUL, dst(TEMP, 0), src(TEXTURE, 0), src(INPUT, 0),
            OP_END]


def impostor_image():
    # Blending by source alpha (19 source 5, 20 inverse 6, 27 on) and the
    # alpha test (15 on, 24 reference 0, 25 greater 5). Pass flag 0x800:
    # the pass reads texture transforms; the coordinate code 0x8000 asks
    # for a 2-D matrix.
    states = ((15, 1), (19, 5), (20, 6), (24, 0), (25, 5), (27, 1))
    samplers = [(0, [0x64, 3, 2, 2])]
    dx9s = dx9s_passes([(impostor_pixel(), []), (impostor_vertex(), IMPOSTOR_VS_CONSTANTS)], samplers,
                       "impostor", [(0, 1, [0], [0x8000], states, 0x800, [0])])
    return kmat_image(1, 4, 0x80, dx9s, transforms=1)


# Sort codes of the summary: 1 is sort order 2, 7 is sort order 10.
IMAGES = [
    ("s_mdlBuiltinTwoLayer", kmat(2, 1, False, False, "two")),
    ("s_mdlBuiltinTwoLayerTexMode", kmat(2, 1, True, False, "two-texmode")),
    ("s_mdlBuiltinTwoLayerBlend", kmat(2, 7, False, False, "two-blend")),
    ("s_mdlBuiltinTwoLayerBlendTexMode", kmat(2, 7, True, False, "two-blend-texmode")),
    ("s_mdlBuiltinThreeLayerTexMode", kmat(3, 1, True, True, "three-texmode")),
    ("s_mdlBuiltinImpostor", impostor_image()),
]


# ---------------------------------------------------------------- the sky

# The map's sky domes (engine/map/mapenvsky.cpp). Dome 1 shows each layer's
# gradient with its first cloud texture over it (the cloud's alpha), the
# clouds scrolled along u by skyCloudScroll1; dome 2, blended over it,
# shows the second cloud texture scrolled by skyCloudScroll2. With two
# layers the two are cross-faded by skyBlendWeights0 and skyBlendWeights1
# (the device constants' w). Textures are in the order gradient, cloud of
# layer 0, then of layer 1 (dome 1), or the clouds alone (dome 2).

def sky_haze(haze, one):
    """The sky's own haze as its fog factor: with 1 - v the height above the
    horizon (0 there, 1 at the top), oFog = min(1, (1 - v - offset)^2 x
    scale), skyHazeScale (scale, -offset) in c[haze], 1 in c[one].x; a
    scale of 1e8 (no haze height) leaves only the horizon in the haze."""
    return [OP_DEF, dst(CONST, one), 0x3F800000, 0, 0, 0,
            OP_ADD, dst(TEMP, 0, mask=0x1), src_x(CONST, one), src_y(INPUT, 1) | NEGATE,
            OP_ADD, dst(TEMP, 0, mask=0x1), src_x(TEMP, 0), src_y(CONST, haze),
            OP_MUL, dst(TEMP, 0, mask=0x1), src_x(TEMP, 0), src_x(TEMP, 0),
            OP_MUL, dst(TEMP, 0, mask=0x1), src_x(TEMP, 0), src_x(CONST, haze),
            OP_MIN, dst(RASTOUT, 1, mask=0x1), src_x(TEMP, 0), src_x(CONST, one)]


def sky_vertex(outputs):
    """vs_1_1: oPos = v0 x grWorldViewProj (c0-c3); per output set n, oTn =
    v1, plus the scroll in c4 where it scrolls; the haze of c5 as the fog."""
    t = [0xFFFE0101,
         OP_DCL, 0x80000000, dst(INPUT, 0),
         OP_DCL, 0x80000005, dst(INPUT, 1),
         OP_M4X4, dst(RASTOUT, 0), src(INPUT, 0), src(CONST, 0)] + sky_haze(5, 6)
    for n, scrolled in enumerate(outputs):
        if scrolled:
            t += [OP_ADD, dst(TEXCRDOUT, n), src(INPUT, 1), src(CONST, 4)]
        else:
            t += [OP_MOV, dst(TEXCRDOUT, n), src(INPUT, 1)]
    return t + [OP_END]


def sky_dome1_pixel(layers, weight_registers):
    """Per layer the cloud over the gradient by its alpha; two layers mixed
    by the weights' w (weight_registers: the constants of layer 0 and 1,
    or one register whose w weighs layer 0 against layer 1)."""
    t = [0xFFFF0101]
    for n in range(2 * layers):
        t += [OP_TEX, dst(TEXTURE, n)]
    t += [OP_LRP, dst(TEMP, 0), src_w(TEXTURE, 1), src(TEXTURE, 1), src(TEXTURE, 0)]
    if layers == 2:
        t += [OP_LRP, dst(TEMP, 1), src_w(TEXTURE, 3), src(TEXTURE, 3), src(TEXTURE, 2)]
        if len(weight_registers) == 2:
            t += [OP_MUL, dst(TEMP, 0), src(TEMP, 0), src_w(CONST, weight_registers[0]),
                  OP_MAD, dst(TEMP, 0), src(TEMP, 1), src_w(CONST, weight_registers[1]), src(TEMP, 0)]
        else:
            t += [OP_LRP, dst(TEMP, 0), src_w(CONST, weight_registers[0]), src(TEMP, 0), src(TEMP, 1)]
    return t + [OP_END]


def sky_dome2_pixel(layers, weight_registers):
    t = [0xFFFF0101]
    for n in range(layers):
        t += [OP_TEX, dst(TEXTURE, n)]
    if layers == 1:
        t += [OP_MOV, dst(TEMP, 0), src(TEXTURE, 0)]
    elif len(weight_registers) == 2:
        t += [OP_MUL, dst(TEMP, 0), src(TEXTURE, 0), src_w(CONST, weight_registers[0]),
              OP_MAD, dst(TEMP, 0), src(TEXTURE, 1), src_w(CONST, weight_registers[1]), src(TEMP, 0)]
    else:
        t += [OP_LRP, dst(TEMP, 0), src_w(CONST, weight_registers[0]), src(TEXTURE, 0), src(TEXTURE, 1)]
    return t + [OP_END]


SKY_VS_CONSTANTS = {1: [("grWorldViewProj", 0, 4), ("skyCloudScroll1", 4, 1), ("skyHazeScale", 5, 1)],
                    2: [("grWorldViewProj", 0, 4), ("skyCloudScroll2", 4, 1), ("skyHazeScale", 5, 1)]}
SKY_PS_CONSTANTS = [("skyBlendWeights0", 0, 1), ("skyBlendWeights1", 1, 1)]


def sky_image(dome, layers):
    if dome == 1:
        outputs = [False, True] * layers
        ps = sky_dome1_pixel(layers, (0, 1))
        sort_code, flags = 2, 0         # sort order 3, opaque
    else:
        outputs = [True] * layers
        ps = sky_dome2_pixel(layers, (0, 1))
        sort_code, flags = 4, 0x80      # sort order 7, translucent
    vs = (sky_vertex(outputs), SKY_VS_CONSTANTS[dome])
    # Dome 2 is blended over dome 1 by its clouds' alpha.
    blend = ((19, 5), (20, 6), (27, 1)) if dome == 2 else ()  # source alpha, its inverse, blending on
    # The gradients run from the zenith (v = 0) to the horizon (1): v is
    # clamped so that neither end wraps into the other.
    ramps = range(0, len(outputs), 2) if dome == 1 else ()
    return kmat_of(len(outputs), sort_code, vs, (ps, SKY_PS_CONSTANTS if layers == 2 else []),
                   "h-sky%d-%d" % (dome, layers), flags, blend, ramps)


# The programs' constants, by the index of their name (the material
# program's registers): three rows of the world-view-projection, the two
# scrolls, the haze scale, the fog colour and the first layer's weight
# (the second's is the rest: the weights add up to 1).
SKY_PROGRAM_CONSTANTS = ["grWorldViewProjT0", "grWorldViewProjT1", "grWorldViewProjT2", "skyCloudScroll1",
                         "skyHazeScale", "skyCloudScroll2", "grFogColor", "skyBlendWeights0"]


def sky_pass_program(dome):
    """vs_1_1 of a dome's pass: x and y by rows 0 and 1, z and w both by row
    2 (the sky lies on the far plane); the haze as the images have it;
    oT0-oT3 as the images scroll them."""
    scroll = 3 if dome == 1 else 5
    outputs = [False, True, False, True] if dome == 1 else [True, True]
    t = [0xFFFE0101,
         OP_DCL, 0x80000000, dst(INPUT, 0),
         OP_DCL, 0x80000005, dst(INPUT, 1),
         OP_DP4, dst(RASTOUT, 0, mask=0x1), src(INPUT, 0), src(CONST, 0),
         OP_DP4, dst(RASTOUT, 0, mask=0x2), src(INPUT, 0), src(CONST, 1),
         OP_DP4, dst(RASTOUT, 0, mask=0xC), src(INPUT, 0), src(CONST, 2)] + sky_haze(4, 8)
    for n, scrolled in enumerate(outputs):
        if scrolled:
            t += [OP_ADD, dst(TEXCRDOUT, n), src(INPUT, 1), src(CONST, scroll)]
        else:
            t += [OP_MOV, dst(TEXCRDOUT, n), src(INPUT, 1)]
    return t + [OP_END]


SKY_IMAGES = [
    ("s_envSkyDome1One", sky_image(1, 1)),
    ("s_envSkyDome1Two", sky_image(1, 2)),
    ("s_envSkyDome2One", sky_image(2, 1)),
    ("s_envSkyDome2Two", sky_image(2, 2)),
]
SKY_PROGRAMS = [
    ("s_envSkyDome1OneProgram", sky_dome1_pixel(1, (7,))),
    ("s_envSkyDome1TwoProgram", sky_dome1_pixel(2, (7,))),
    ("s_envSkyDome2OneProgram", sky_dome2_pixel(1, (7,))),
    ("s_envSkyDome2TwoProgram", sky_dome2_pixel(2, (7,))),
    ("s_envSkyDome2PassProgram", sky_pass_program(2)),
    ("s_envSkyDome1PassProgram", sky_pass_program(1)),
]


def sky_text():
    out = ["// Generated by tools/mdlmtlgen.py: do not edit.",
           "// Included inside the mapenvsky namespace of mapenvsky.cpp.", ""]
    for name, data in SKY_IMAGES:
        out.append(c_array(name, data))
        out.append("")
    for name, tokens in SKY_PROGRAMS:
        out.append(c_array(name, struct.pack("<%dI" % len(tokens), *tokens)))
        out.append("")
    out.append("constexpr const char* s_envSkyConstants[%d] = {" % len(SKY_PROGRAM_CONSTANTS))
    for name in SKY_PROGRAM_CONSTANTS:
        out.append('    "%s",' % name)
    out.append("};")
    return "\n".join(out) + "\n"


def c_array(name, data):
    lines = ["constexpr uint8_t %s[%d] = {" % (name, len(data))]
    for i in range(0, len(data), 16):
        lines.append("    " + ", ".join("0x%02X" % b for b in data[i:i + 16]) + ",")
    lines.append("};")
    return "\n".join(lines)


def write_images(path, generator, where, images):
    """Writes the (name, bytes) images as C arrays into the file at path:
    the generated file the generator (a path) writes, included where says."""
    out = ["// Generated by %s: do not edit." % generator, "// Included %s." % where, ""]
    for name, data in images:
        out.append(c_array(name, data))
        out.append("")
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")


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
    # No argument: both files in place; one: the model's file there; two:
    # the model's and the sky's there.
    path = sys.argv[1] if len(sys.argv) > 1 else "engine/model/mdlbuiltin.inc"
    with open(path, "w") as f:
        f.write(text)
    if len(sys.argv) != 2:
        with open(sys.argv[2] if len(sys.argv) > 2 else "engine/map/mapenvskybuiltin.inc", "w") as f:
            f.write(sky_text())


if __name__ == "__main__":
    main()
