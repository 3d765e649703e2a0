#!/usr/bin/python3
"""Writes the local map's ground texture tiles: our own, made here.

    tilegen.py OUT_DIR       the four tiles as tile<N>.kttx (N the tile id)
    tilegen.py IN OUT        test requests: each line "tile N" answers the
                             tile's file in hex

A tile is a 256 x 256 DXT3 texture in the KTTX format with level 0 only, as
a map's tiles arrive before the client bloats them. Its four 128 x 128
quadrants are variants of one ground (noise over a base colour) and carry
in their alpha the transition shapes the blending expects: quadrant (0, 0)
covers the lower edge, (1, 0) the upper-right corner, (0, 1) the left edge
and (1, 1) the lower-right corner, each fading to transparent over a noisy
boundary.

A cell of the ground shows one quadrant, turned by 180 degrees or not,
from the centre of its texel 8 to the centre of its texel 119 (the rest is
margin for the smaller levels): 111 texels. So that any quadrant meets any
other at every cell edge, turned or not, with the same mean colour, the
ground is a value noise of period 111 texels whose lattice holds a point
on each cell edge: the lattice values on those edges are shared by the
four quadrants and read the same both ways along the edge, so every edge
of every quadrant shows one profile; the smooth interpolation leaves no
slope across an edge, so no crease shows either. The lattice inside the
edges is each quadrant's own, and a bump that vanishes at the edges gives
every quadrant the same mean over the part a cell shows.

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
# What a cell shows of a quadrant: the centres of texels 8 to 119.
WINDOW_FIRST = 8
PERIOD = 111
# The ground noise's octaves: lattice points per period and weight.
OCTAVES = ((6, 1.0), (12, 0.5), (24, 0.3), (48, 0.2))
# The noise's reach either way of the base colour, by channel.
GRAIN = 70.0 * np.array([0.8, 1.0, 0.7])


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


def edge_lattices(rng):
    """Per octave, the lattice values on the cell edges (index 0 of each
    axis), the same read forwards and backwards: (column 0, row 0)."""
    edges = []
    for k, _ in OCTAVES:
        column, row = rng.random(k), rng.random(k)
        column[0] = row[0]  # the corner both edges share
        back = (-np.arange(k)) % k
        edges.append((np.maximum(column, column[back]), np.maximum(row, row[back])))
    return edges


def ground_noise(rng, edges):
    """A quadrant's noise over 128 x 128 texels, [row, column], about 0."""
    s = np.arange(128) - WINDOW_FIRST  # 0 at the window's first texel centre
    total = np.zeros((128, 128))
    for (k, weight), (column, row) in zip(OCTAVES, edges):
        lattice = rng.random((k, k))
        lattice[:, 0] = column  # lattice[j, i]: row j, column i
        lattice[0, :] = row
        f = s * k / PERIOD
        i0 = np.floor(f).astype(int)
        t = f - i0
        t = t * t * (3 - 2 * t)
        a, b = i0 % k, (i0 + 1) % k
        # Along x (columns) for the rows a and b of the lattice, then along y.
        ra = lattice[a][:, a] * (1 - t) + lattice[a][:, b] * t
        rb = lattice[b][:, a] * (1 - t) + lattice[b][:, b] * t
        total += weight * (ra * (1 - t[:, None]) + rb * t[:, None])
    return total / sum(w for _, w in OCTAVES) - 0.5


def even_mean(field):
    """The field with the mean over the window moved to 0 by a bump that is
    0, and flat, at the window's edges."""
    s = (np.arange(128) - WINDOW_FIRST) / PERIOD
    bump = np.sin(np.pi * s) ** 2
    bump = bump[:, None] * bump[None, :]
    w = np.s_[WINDOW_FIRST:WINDOW_FIRST + PERIOD + 1]
    return field - field[w, w].mean() / bump[w, w].mean() * bump


def tile_rgba(tile_id):
    rng = np.random.default_rng(1000 + tile_id)
    rgba = np.zeros((SIDE, SIDE, 4))
    base = np.array(BASE[tile_id], dtype=np.float64)
    edges = edge_lattices(rng)
    for qy in range(2):
        for qx in range(2):
            grain = even_mean(ground_noise(rng, edges))
            colour = base + 2.0 * grain[..., None] * GRAIN
            sl = np.s_[qy * 128:(qy + 1) * 128, qx * 128:(qx + 1) * 128]
            rgba[sl + (np.s_[0:3],)] = colour
            rgba[sl + (3,)] = 255.0 * quadrant_alpha((qx, qy), rng)
    return np.clip(np.rint(rgba), 0, 255).astype(np.uint8)


def rgb565(rgb):
    """RGB565 words of integer colours (..., 3)."""
    r, g, b = rgb[..., 0], rgb[..., 1], rgb[..., 2]
    return ((r * 31 + 127) // 255) << 11 | ((g * 63 + 127) // 255) << 5 | ((b * 31 + 127) // 255)


def expand565(v):
    """The colours (..., 3) as float64 of RGB565 words (...)."""
    r, g, b = v >> 11, v >> 5 & 63, v & 31
    return np.stack([r << 3 | r >> 2, g << 2 | g >> 4, b << 3 | b >> 2], axis=-1).astype(np.float64)


def encode_blocks(px):
    """Blocks of 16 RGBA texels (n, 16, 4), row-major -> their DXT3 parts:
    the 8 alpha bytes, the two end colours and the 4 index bytes of each.
    Every block is coded on its own, all at once: the ends are the texels
    of highest and lowest weighted brightness (their place in the block
    breaks ties), the indices the nearest of the four palette colours (the
    first on a tie)."""
    n = px.shape[0]
    alpha = np.rint(px[:, :, 3].astype(np.float64) * 15 / 255).astype(np.int64)
    alpha_bytes = (alpha[:, 0::2] | alpha[:, 1::2] << 4).astype(np.uint8)
    rgb = px[:, :, :3].astype(np.int64)
    key = (rgb[:, :, 0] + 5 * rgb[:, :, 1] + 3 * rgb[:, :, 2]) * 16 + np.arange(16)
    rows = np.arange(n)
    c0 = rgb565(rgb[rows, np.argmax(key, axis=1)])
    c1 = rgb565(rgb[rows, np.argmin(key, axis=1)])
    c0, c1 = np.maximum(c0, c1), np.minimum(c0, c1)
    e0, e1 = expand565(c0), expand565(c1)
    palette = np.stack([e0, e1, (2 * e0 + e1) / 3, (e0 + 2 * e1) / 3], axis=1)
    d = ((rgb[:, :, None, :] - palette[:, None, :, :]) ** 2).sum(axis=3)
    codes = np.argmin(d, axis=2)
    codes[c0 == c1] = 0
    codes = codes.reshape(n, 4, 4)
    code_bytes = (codes[:, :, 0] | codes[:, :, 1] << 2 | codes[:, :, 2] << 4 | codes[:, :, 3] << 6).astype(np.uint8)
    ends = np.stack([c0, c1], axis=1).astype("<u2")
    return alpha_bytes, ends, code_bytes


def kttx(rgba):
    blocks = rgba.reshape(SIDE // 4, 4, SIDE // 4, 4, 4).transpose(0, 2, 1, 3, 4).reshape(-1, 16, 4)
    alpha_bytes, ends, code_bytes = encode_blocks(blocks)
    body = alpha_bytes.tobytes() + ends.tobytes() + code_bytes.tobytes()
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
