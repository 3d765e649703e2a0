"""Writes the data set's model textures: small DXT1 and DXT5 DDS files of
our own, each with its whole mip chain, from a pattern function.

Every 4 x 4 block of a pattern holds at most two colours (and, for DXT5,
two alpha values), so the blocks code it exactly: colour 0 is the larger
565 value of the two, which keeps DXT1 blocks in their four-colour mode,
and index 0 or 1 picks one; alpha 0 is the larger alpha. A reader that
decodes the file gives back the pattern's colours as 565 expands them
((c << 3) | (c >> 2) for five bits, (c << 2) | (c >> 4) for six).

    pattern(level, x, y) -> (r, g, b, a)    at the level's own coordinates
"""
import math
import struct

DDSD_FLAGS = 0x1 | 0x2 | 0x4 | 0x1000 | 0x20000 | 0x80000  # caps, sizes, format, mips, linear size
DDPF_FOURCC = 0x4
DDSCAPS = 0x1000 | 0x8 | 0x400000  # texture, complex, mip map


def rgb565(r, g, b):
    return (r >> 3) << 11 | (g >> 2) << 5 | (b >> 3)


def expand565(c):
    r, g, b = c >> 11, (c >> 5) & 0x3F, c & 0x1F
    return (r << 3 | r >> 2, g << 2 | g >> 4, b << 3 | b >> 2)


def levels(width, height):
    n = 1
    while width > 1 or height > 1:
        width, height = max(1, width // 2), max(1, height // 2)
        n += 1
    return n


def color_block(texels):
    """Eight bytes of two 565 colours (the larger first) and the indices."""
    colors = sorted({rgb565(r, g, b) for r, g, b, _ in texels}, reverse=True)
    assert len(colors) <= 2, "more than two colours in a block"
    c0 = colors[0]
    c1 = colors[1] if len(colors) > 1 else c0
    indices = 0
    for i, (r, g, b, _) in enumerate(texels):
        if rgb565(r, g, b) != c0:
            indices |= 1 << (2 * i)
    return struct.pack("<HHI", c0, c1, indices)


def alpha_block(texels):
    alphas = sorted({a for *_, a in texels}, reverse=True)
    assert len(alphas) <= 2, "more than two alpha values in a block"
    a0 = alphas[0]
    a1 = alphas[1] if len(alphas) > 1 else a0
    indices = 0
    for i, (*_, a) in enumerate(texels):
        if a != a0:
            indices |= 1 << (3 * i)
    return struct.pack("<BB", a0, a1) + indices.to_bytes(6, "little")


def dds(width, height, fourcc, pattern):
    """A DDS of the pattern: fourcc b"DXT1" or b"DXT5", every level."""
    block_bytes = 8 if fourcc == b"DXT1" else 16
    count = levels(width, height)
    body = b""
    w, h = width, height
    for level in range(count):
        for by in range(0, max(h, 4), 4):
            for bx in range(0, max(w, 4), 4):
                # Texels outside a level smaller than a block repeat its edge.
                texels = [pattern(level, min(bx + i % 4, w - 1), min(by + i // 4, h - 1)) for i in range(16)]
                if fourcc == b"DXT5":
                    body += alpha_block(texels)
                body += color_block(texels)
        w, h = max(1, w // 2), max(1, h // 2)
    top = max(1, (width + 3) // 4) * max(1, (height + 3) // 4) * block_bytes
    header = struct.pack("<7I", 124, DDSD_FLAGS, height, width, top, 0, count) + b"\0" * 44
    header += struct.pack("<II4s5I", 32, DDPF_FOURCC, fourcc, 0, 0, 0, 0, 0)
    header += struct.pack("<5I", DDSCAPS, 0, 0, 0, 0)
    assert len(header) == 124
    return b"DDS " + header + body


# The crate: boards of light wood with dark seams every 16 texels across
# and 32 down at the top level (seams two texels wide, halving per level
# down to one), which every level shows at its own scale.
CRATE_LIGHT = (176, 124, 64, 255)
CRATE_DARK = (96, 64, 32, 255)


def crate_pattern(level, x, y):
    period_y, period_x = max(4, 16 >> level), max(4, 32 >> level)
    seam = 2 if level == 0 else 1
    dark = y % period_y < seam or x % period_x < seam
    return CRATE_DARK if dark else CRATE_LIGHT


# The glow: white, opaque inside a square of half the side around the
# middle, clear around it, at every level (whole blocks at the top).
def glow_pattern(level, x, y):
    side = max(1, 32 >> level)
    inside = side // 4 <= x < side - side // 4 and side // 4 <= y < side - side // 4
    return (255, 255, 255, 255 if inside or side < 4 else 0)


def crate_dds():
    return dds(64, 64, b"DXT1", crate_pattern)


def glow_dds():
    return dds(32, 32, b"DXT5", glow_pattern)


# The grass tuft's blades: 16 x 16, DXT5, green blades on clear ground,
# each blade a column of texels from the bottom row up to its height (the
# tips lighter than the roots: rows above the middle, whole blocks of
# four rows, take the light green). Lower levels sample the top level.
GRASS_LIGHT = (104, 168, 64)
GRASS_DARK = (56, 116, 40)
GRASS_BLADES = {1: 10, 3: 15, 4: 12, 6: 8, 8: 14, 9: 11, 11: 16, 13: 9, 14: 13}  # column: height


def grass_pattern(level, x, y):
    x, y = x << level, y << level
    colour = GRASS_LIGHT if y < 8 else GRASS_DARK
    blade = 16 - y <= GRASS_BLADES.get(x, 0)
    return colour + (255 if blade else 0,)


def grass_dds():
    return dds(16, 16, b"DXT5", grass_pattern)


# ---------------------------------------------------------------- the sky
#
# The meadow's sky, ours: uncompressed ARGB 8888 DDS files (a gradient
# needs more than two colours a block), each level the box-filtered half of
# the one above. Clouds are tileable value noise (the textures wrap as they
# scroll), white with the noise as their alpha.

DDSD_ARGB_FLAGS = 0x1 | 0x2 | 0x4 | 0x8 | 0x1000 | 0x20000  # caps, sizes, pitch, format, mips
DDPF_RGB_ALPHA = 0x40 | 0x1


def argb_dds(width, height, pixel):
    """pixel(x, y) -> (r, g, b, a) of the top level; every level below it."""
    level = [[pixel(x, y) for x in range(width)] for y in range(height)]
    count = levels(width, height)
    body = bytearray()
    w, h = width, height
    for n in range(count):
        for row in level:
            for r, g, b, a in row:
                body += bytes((b, g, r, a))
        if n + 1 < count:
            nw, nh = max(1, w // 2), max(1, h // 2)
            level = [[tuple((sum(level[min(h - 1, 2 * y + dy)][min(w - 1, 2 * x + dx)][c]
                                 for dy in (0, 1) for dx in (0, 1)) + 2) // 4 for c in range(4))
                      for x in range(nw)] for y in range(nh)]
            w, h = nw, nh
    header = struct.pack("<7I", 124, DDSD_ARGB_FLAGS, height, width, width * 4, 0, count) + b"\0" * 44
    header += struct.pack("<II4s5I", 32, DDPF_RGB_ALPHA, b"\0\0\0\0", 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000)
    header += struct.pack("<5I", DDSCAPS, 0, 0, 0, 0)
    assert len(header) == 124
    return b"DDS " + header + bytes(body)


# The character marker bar's picture, 256 x 128 in four rows of 32 texels
# (the bar reads 252 x 28 of each, 2 texels in from every edge): the
# frame (a dark edge 2 texels wide round a white middle), the highlighted
# frame (white throughout), the filled bar (white) and the empty bar (dark,
# half see-through). The marker colour tints it.
MARKER_ROW_FRAME, MARKER_ROW_HIGHLIGHT, MARKER_ROW_FILLED, MARKER_ROW_EMPTY = range(4)


def marker_bar_pixel(x, y):
    row, inside_y = y // 32, y % 32
    if row == MARKER_ROW_FILLED:
        return (255, 255, 255, 255)
    if row == MARKER_ROW_EMPTY:
        return (64, 64, 64, 160)
    edge = not (4 <= x < 252 and 4 <= inside_y < 28)
    if row == MARKER_ROW_FRAME and edge:
        return (0, 0, 0, 255)
    return (255, 255, 255, 255)


# The selection pointer: a white arrow pointing down, its tip at the
# bottom middle, clear around it.
def marker_pointer_pixel(x, y, size=32):
    inside = abs(x + 0.5 - size / 2.0) <= (size - y) / 2.0
    return (255, 255, 255, 255 if inside else 0)


def marker_bar_dds():
    return argb_dds(256, 128, marker_bar_pixel)


def marker_pointer_dds():
    return argb_dds(32, 32, marker_pointer_pixel)


def _lattice(seed, period, i, j):
    """A value in [0, 1) for lattice point (i, j), repeating every period."""
    n = (i % period) * 73856093 ^ (j % period) * 19349663 ^ seed * 83492791
    n = (n ^ (n >> 13)) * 1274126177 & 0xFFFFFFFF
    return ((n ^ (n >> 16)) & 0xFFFF) / 65536.0


def value_noise(seed, size, x, y, octaves=4, base=4):
    """Tileable fractal noise in [0, 1) at texel (x, y) of a size-wide tile."""
    total, weight, amplitude = 0.0, 0.0, 1.0
    for o in range(octaves):
        period = base << o
        fx, fy = x * period / size, y * period / size
        i, j = int(fx), int(fy)
        tx, ty = fx - i, fy - j
        tx, ty = tx * tx * (3 - 2 * tx), ty * ty * (3 - 2 * ty)
        a, b = _lattice(seed + o, period, i, j), _lattice(seed + o, period, i + 1, j)
        c, d = _lattice(seed + o, period, i, j + 1), _lattice(seed + o, period, i + 1, j + 1)
        total += amplitude * ((a * (1 - tx) + b * tx) * (1 - ty) + (c * (1 - tx) + d * tx) * ty)
        weight += amplitude
        amplitude *= 0.5
    return total / weight


SKY_TOP = (46, 98, 178)        # the zenith
SKY_HORIZON = (196, 218, 236)  # the haze at the horizon


def sky_gradient_pixel(x, y, height=64):
    """v (the row) runs from the zenith (0) to the horizon (1)."""
    v = (y + 0.5) / height
    t = v ** 1.6
    return tuple(int(round(a + (b - a) * t)) for a, b in zip(SKY_TOP, SKY_HORIZON)) + (255,)


def cloud_alpha(seed, size, x, y, cover, softness, opacity):
    n = value_noise(seed, size, x, y)
    a = min(1.0, max(0.0, (n - cover) / softness))
    return int(round(255 * opacity * a))


def sky_gradient_dds():
    return argb_dds(4, 64, sky_gradient_pixel)


def sky_clouds1_dds():
    return argb_dds(128, 64, lambda x, y: (255, 255, 255, cloud_alpha(5, 128, x, 2 * y, 0.5, 0.25, 0.9)))


def sky_clouds2_dds():
    return argb_dds(64, 64, lambda x, y: (250, 250, 255, cloud_alpha(9, 64, x, y, 0.55, 0.3, 0.6)))


def sun_pixel(x, y, size=32):
    d = math.hypot(x + 0.5 - size / 2, y + 0.5 - size / 2) / (size / 2)
    core = 1.0 if d < 0.35 else max(0.0, 1.0 - (d - 0.35) / 0.65) ** 2
    return (255, 250, 225, int(round(255 * core)))


def sun_dds():
    return argb_dds(32, 32, sun_pixel)


def cloud_layer_dds():
    return argb_dds(128, 128, lambda x, y: (255, 255, 255, cloud_alpha(17, 128, x, y, 0.45, 0.3, 1.0)))


# The pond's water. The pattern: pale ripples (a tileable noise sharpened
# into bands), opaque; the water's colour B tints it and gives its alpha.
# The noise frames: grey around 128 whose light and dark drift through 32
# frames and come back to the first (two noise fields mixed by a cosine
# and a sine of the frame's angle).

def water_pattern_pixel(x, y, size=64):
    n = value_noise(23, size, x, y, octaves=3, base=4)
    ripple = 0.5 + 0.5 * math.sin(n * 18.0)
    light = int(round(150 + 105 * ripple ** 3))
    return (min(255, light - 20), min(255, light - 5), light, 255)


def water_pattern_dds():
    return argb_dds(64, 64, water_pattern_pixel)


def surf_pixel(x, y, size=128):
    """White foam: a ragged crest line across v near the top, fading down
    the band, broken along u by noise."""
    n = value_noise(41, size, x, y, octaves=3, base=4)
    v = y / size
    crest = math.exp(-((v - 0.18 - 0.06 * (n - 0.5)) / 0.07) ** 2)
    wash = max(0.0, 1.0 - v / 0.8) * 0.45 * n
    a = min(1.0, crest * (0.6 + 0.6 * n) + wash)
    return (255, 255, 255, int(round(255 * a)))


def surf_dds():
    return argb_dds(128, 128, surf_pixel)


def fireworks_dds(kind, size=64):
    """The show's particles, white for the palette to colour: a soft glow
    (0), a star-shaped spark (1) and a faint puff of trail smoke (2)."""
    def pixel(x, y):
        dx, dy = (x + 0.5) / size * 2 - 1, (y + 0.5) / size * 2 - 1
        r = math.hypot(dx, dy)
        if kind == 0:
            a = max(0.0, 1 - r) ** 2
        elif kind == 1:
            star = max(0.0, 1 - 6 * min(abs(dx), abs(dy))) * max(0.0, 1 - r)
            a = min(1.0, max(0.0, 1 - 2.5 * r) ** 1.5 + star)
        else:
            a = 0.5 * max(0.0, 1 - r) ** 1.5 * (0.6 + 0.4 * value_noise(53, size, x, y, octaves=2))
        return (255, 255, 255, int(round(255 * a)))
    return argb_dds(size, size, pixel)


def water_noise_dds(frame, size=32):
    angle = 2 * math.pi * frame / 32

    def pixel(x, y):
        a = value_noise(31, size, x, y, octaves=2) - 0.5
        b = value_noise(37, size, x, y, octaves=2) - 0.5
        g = int(round(128 + 150 * (a * math.cos(angle) + b * math.sin(angle))))
        g = max(64, min(192, g))
        return (g, g, g, 255)
    return argb_dds(size, size, pixel)
