#!/usr/bin/python3
"""Writes the local map's ground texture tiles: our own, made here.

    tilegen.py OUT_DIR       the four tiles as tile<N>.kttx (N the tile id)
    tilegen.py IN OUT        test requests: each line "tile N" answers the
                             tile's file in hex

A tile is a 256 x 256 DXT3 texture in the KTTX format with level 0 only, as
a map's tiles arrive before the client bloats them. Its four 128 x 128
quadrants are colour variants of one ground (noise over a base colour) and
carry in their alpha the transition shapes the blending expects: quadrant
(0, 0) covers the lower edge, (1, 0) the upper-right corner, (0, 1) the
left edge and (1, 1) the lower-right corner, each fading to transparent
over a noisy boundary.

The DXT3 encoder is ours: 4-bit alpha rounded per texel; colour endpoints
the texels of least and greatest R + 5G + 3B, quantised to RGB565 with
colour 0 the larger; each texel the nearest of the four palette steps
along the endpoint line. The KTTX level record is the plain form: flags 0,
every alpha half in block order, then every block's colour word 0, then
every colour word 1.
Needs numpy (Debian's python3-numpy): run it with /usr/bin/python3.
"""

import os
import struct
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import layout  # noqa: E402

SIDE = 256
KTTX_MAGIC = 0x5854544B

# Base colours (R, G, B) by tile id: grass, rock, dirt, sand, in the order
# of layout.TILE_* (grass, rock, mud, highland).
BASE = {
    layout.TILE_GRASS: (74, 128, 52),
    layout.TILE_ROCK: (118, 114, 108),
    layout.TILE_MUD: (112, 84, 58),
    layout.TILE_HIGHLAND: (196, 178, 128),
}
# Each quadrant a variant: a shift of the base colour.
VARIANT_SHIFT = ((0, 0, 0), (10, 6, -4), (-8, 4, 6), (6, -6, 2))


def noise(rng, side, scale):
    """Smooth value noise: a coarse random grid bilinearly enlarged, plus fine grain."""
    coarse = rng.random((side // scale + 2, side // scale + 2))
    y, x = np.mgrid[0:side, 0:side] / scale
    x0, y0 = x.astype(int), y.astype(int)
    fx, fy = x - x0, y - y0
    top = coarse[y0, x0] * (1 - fx) + coarse[y0, x0 + 1] * fx
    bottom = coarse[y0 + 1, x0] * (1 - fx) + coarse[y0 + 1, x0 + 1] * fx
    return top * (1 - fy) + bottom * fy + 0.15 * rng.random((side, side))


def quadrant_alpha(q, rng):
    """The transition shape of quadrant q = (qx, qy) over 128 x 128 texels, 0..1."""
    n = 128
    y, x = (np.mgrid[0:n, 0:n] + 0.5) / n  # 0 at the upper left
    wobble = 0.18 * (noise(rng, n, 16) - 0.55)
    if q == (0, 0):
        d = 1.0 - y          # lower edge: covered near the bottom
    elif q == (1, 0):
        d = np.hypot(1.0 - x, y)          # upper-right corner
    elif q == (0, 1):
        d = x                # left edge
    else:
        d = np.hypot(1.0 - x, 1.0 - y)    # lower-right corner
    return np.clip((0.62 - d + wobble) / 0.2, 0.0, 1.0)


def tile_rgba(tile_id):
    rng = np.random.default_rng(1000 + tile_id)
    rgba = np.zeros((SIDE, SIDE, 4))
    base = np.array(BASE[tile_id], dtype=np.float64)
    for qy in range(2):
        for qx in range(2):
            shift = np.array(VARIANT_SHIFT[qy * 2 + qx], dtype=np.float64)
            grain = noise(rng, 128, 8) - 0.6
            colour = base + shift + 60.0 * grain[..., None] * np.array([0.8, 1.0, 0.7])
            sl = np.s_[qy * 128:(qy + 1) * 128, qx * 128:(qx + 1) * 128]
            rgba[sl + (np.s_[0:3],)] = colour
            rgba[sl + (3,)] = 255.0 * quadrant_alpha((qx, qy), rng)
    return np.clip(np.rint(rgba), 0, 255).astype(np.uint8)


def rgb565(c):
    r, g, b = (int(v) for v in c)
    return ((r * 31 + 127) // 255) << 11 | ((g * 63 + 127) // 255) << 5 | ((b * 31 + 127) // 255)


def expand565(v):
    r, g, b = v >> 11, v >> 5 & 63, v & 31
    return np.array([r << 3 | r >> 2, g << 2 | g >> 4, b << 3 | b >> 2], dtype=np.float64)


def encode_block(px):
    """16 RGBA texels (row-major) -> the 16 bytes of a DXT3 block."""
    alpha = np.rint(px[:, 3].astype(np.float64) * 15 / 255).astype(int)
    alpha_bytes = bytes(int(alpha[2 * i]) | int(alpha[2 * i + 1]) << 4 for i in range(8))
    rgb = px[:, :3].astype(np.int64)
    key = (rgb[:, 0] + 5 * rgb[:, 1] + 3 * rgb[:, 2]) * 16 + np.arange(16)
    c0, c1 = rgb565(rgb[int(np.argmax(key))]), rgb565(rgb[int(np.argmin(key))])
    if c0 < c1:
        c0, c1 = c1, c0
    if c0 == c1:
        codes = [0] * 16
    else:
        e0, e1 = expand565(c0), expand565(c1)
        palette = np.array([e0, e1, (2 * e0 + e1) / 3, (e0 + 2 * e1) / 3])
        d = ((rgb[:, None, :] - palette[None, :, :]) ** 2).sum(axis=2)
        codes = [int(c) for c in np.argmin(d, axis=1)]
    code_bytes = bytes(codes[4 * r] | codes[4 * r + 1] << 2 | codes[4 * r + 2] << 4 | codes[4 * r + 3] << 6
                       for r in range(4))
    return alpha_bytes + struct.pack("<HH", c0, c1) + code_bytes


def kttx(rgba):
    blocks = []
    for by in range(SIDE // 4):
        for bx in range(SIDE // 4):
            blocks.append(encode_block(rgba[4 * by:4 * by + 4, 4 * bx:4 * bx + 4].reshape(16, 4)))
    body = b"".join(b[:8] for b in blocks) + b"".join(b[8:12] for b in blocks) + b"".join(b[12:] for b in blocks)
    head = struct.pack("<I4sHH", KTTX_MAGIC, b"DXT3", SIDE, SIDE)
    return head + struct.pack("<II", 8 + len(body), 0) + body


def tile_file(tile_id):
    return kttx(tile_rgba(tile_id))


def tiles():
    """(tile id, file id, name, bytes) of every tile, in tile-id order."""
    return [(t, layout.TILE_FILE_IDS[t], "tile%d.kttx" % t, tile_file(t)) for t in layout.TILE_TYPES]


def main(argv):
    if len(argv) == 2:
        os.makedirs(argv[1], exist_ok=True)
        for _, _, name, data in tiles():
            with open(os.path.join(argv[1], name), "wb") as f:
                f.write(data)
        return 0
    with open(argv[1]) as f, open(argv[2], "w") as out:
        for line in f:
            words = line.split()
            if words and words[0] == "tile":
                out.write(tile_file(int(words[1])).hex() + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
