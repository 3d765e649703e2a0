#!/usr/bin/python3
"""Writes the stripped Terrain chunk (chunk 2) of the local map "meadow".

    terrain.py --meadow OUT          the meadow's chunk, from layout.py
    terrain.py REQUESTS OUT          test requests (below)

All of it is ours: the ground is shaped from the layout table (a plateau
round the spawn, hills, a cliff steeper than 45 degrees, a pond whose floor
lies below the water plane z = 0; z points down), tiles by slope and
height, random cell variants, and shadows ray-marched toward the sun.

Heights are coded as the client decodes them: each 4 x 4 sub-block of a
32 x 32 block is sixteen integer coefficients X with heights
Y = M X M^T, M the matrix of T(a, b, c, d) = (a - b - c, a - b + c,
a + b - d, a + b + d). The writer takes X = M^-1 Y M^-T of the shaped
ground and rounds it, so the heights it stores (M X M^T of the rounded X)
are whole numbers the decoder reproduces exactly. The coefficients are
coded per block with a canonical Huffman code (at most 18 bits a code)
written here from the chunk's description, apart from the client's decoder.

Test requests, one a line:
  random W H SEED SCALE     heights uniform in -SCALE..SCALE; two lines, the
                            stripped chunk in hex and the stored heights
                            (row-major, whole numbers)
  meadow                    one line, the meadow's chunk in hex
Needs numpy (Debian's python3-numpy): run it with /usr/bin/python3.
"""

import heapq
import math
import os
import struct
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import layout  # noqa: E402

MAGIC = 0x87821134
VERSION = 17
ESCAPE = 1023
MAX_CODE = 18

# y = M x for one column or row of a sub-block.
M = np.array([[1, -1, -1, 0], [1, -1, 1, 0], [1, 1, 0, -1], [1, 1, 0, 1]], dtype=np.float64)
M_INV = np.linalg.inv(M)


class BitWriter:
    """Most significant bit first, like the client's reader."""

    def __init__(self):
        self.out = bytearray()
        self.acc = 0
        self.bits = 0

    def write(self, value, n):
        assert 0 <= value < (1 << n), (value, n)
        self.acc = (self.acc << n) | value
        self.bits += n
        while self.bits >= 8:
            self.bits -= 8
            self.out.append((self.acc >> self.bits) & 0xFF)
        self.acc &= (1 << self.bits) - 1

    def align(self):
        if self.bits:
            self.write(0, 8 - self.bits)

    def data(self):
        self.align()
        return bytes(self.out)


def quantise(heights):
    """Rounded coefficients (h/4, w/4, 4, 4) and the heights they decode to."""
    h, w = heights.shape
    sub = heights.reshape(h // 4, 4, w // 4, 4).transpose(0, 2, 1, 3)
    x = np.rint(M_INV @ sub @ M_INV.T).astype(np.int64)
    y = (M.astype(np.int64) @ x @ M.T.astype(np.int64))
    stored = y.transpose(0, 2, 1, 3).reshape(h, w)
    return x, stored


def huffman_lengths(freq):
    """Code lengths of a Huffman code for the symbol counts in freq."""
    symbols = [s for s, f in freq.items() if f]
    if len(symbols) == 1:
        return {symbols[0]: 1}
    heap = [(f, i, [s]) for i, (s, f) in enumerate(sorted(freq.items())) if f]
    heapq.heapify(heap)
    lengths = {s: 0 for s in symbols}
    order = len(heap)
    while len(heap) > 1:
        f1, _, a = heapq.heappop(heap)
        f2, _, b = heapq.heappop(heap)
        for s in a + b:
            lengths[s] += 1
        heapq.heappush(heap, (f1 + f2, order, a + b))
        order += 1
    assert max(lengths.values()) <= MAX_CODE
    return lengths


def canonical_codes(lengths):
    """(symbol list in stream order, {symbol: (code, length)}) as the decoder assigns them."""
    ordered = sorted(lengths, key=lambda s: (lengths[s], s))
    codes = {}
    code = 0
    for length in range(1, MAX_CODE + 1):
        for s in ordered:
            if lengths[s] == length:
                codes[s] = (code, length)
                code += 1
        code <<= 1
    return ordered, codes


def encode_block(coeffs):
    """The code of one 32 x 32 block: coeffs is (8, 8, 4, 4) integers."""
    subs = coeffs.reshape(64, 16)
    dc = subs[:, 0]
    dc_base = int(dc.min())
    dc_width = max(1, int(dc.max() - dc_base).bit_length())
    assert -32768 <= dc_base < 32768 and dc_width <= 16
    ac = subs[:, 1:]
    escaped = ac[(ac < -512) | (ac > 510)]
    esc_base = int(escaped.min()) if escaped.size else 0
    esc_width = max(1, int(escaped.max() - esc_base).bit_length()) if escaped.size else 1
    assert -32768 <= esc_base < 32768 and esc_width <= 16
    symbols = np.where((ac < -512) | (ac > 510), ESCAPE, ac + 512)
    freq = {}
    for s in symbols.ravel():
        freq[int(s)] = freq.get(int(s), 0) + 1
    lengths = huffman_lengths(freq)
    ordered, codes = canonical_codes(lengths)
    counts = [0] * (MAX_CODE + 1)
    for s in ordered:
        counts[lengths[s]] += 1
    count_bits = max(1, max(counts).bit_length())

    out = BitWriter()
    out.write(dc_base & 0xFFFF, 16)
    out.write(dc_width - 1, 4)
    out.write(esc_base & 0xFFFF, 16)
    out.write(esc_width - 1, 4)
    out.align()
    out.write(count_bits - 1, 8)
    for length in range(1, MAX_CODE + 1):
        out.write(counts[length], count_bits)
    for s in ordered:
        out.write(s, 10)
    for i in range(64):
        out.write(int(dc[i] - dc_base), dc_width)
        for k in range(15):
            s = int(symbols[i, k])
            code, length = codes[s]
            out.write(code, length)
            if s == ESCAPE:
                out.write(int(ac[i, k]) - esc_base, esc_width)
    return out.data()


def encode_heights(coeffs, w, h):
    """The height code of all blocks in block order."""
    data = bytearray()
    for by in range(h // 32):
        for bx in range(w // 32):
            block = coeffs[by * 8:(by + 1) * 8, bx * 8:(bx + 1) * 8]
            data += encode_block(block)
    return bytes(data)


def to_blocks(grid):
    """Rows of samples to 32 x 32 blocks in block order."""
    h, w = grid.shape
    return grid.reshape(h // 32, 32, w // 32, 32).transpose(0, 2, 1, 3).reshape(-1)


def packed_list(values):
    if not values:
        return bytes([0])
    width = max(1, max(values).bit_length())
    out = BitWriter()
    out.write(len(values), 8)
    out.write(width, 3)
    for v in values:
        out.write(v, width)
    return out.data()


def row_runs(bits):
    """Run bytes of one row of 0/1 values."""
    out = bytearray()
    if bits[0]:
        out.append(0)
    change = np.flatnonzero(np.diff(bits)) + 1
    edges = np.concatenate([[0], change, [len(bits)]])
    for run in np.diff(edges):
        run = int(run)
        while run > 254:
            out.append(255)
            run -= 254
        out.append(run)
    return out


def shadow_section(heights, elevation, w, h):
    """Per chunk: u32 n, n run bytes of its 272 x 272-bit bitmap, 128 mask bytes."""
    # Texel centres at 8 a cell; the map edge repeats for the chunks' borders.
    z = np.pad(heights.astype(np.float64), ((0, 1), (0, 1)), mode="edge")
    t = (np.arange(-8, w * 8 + 8) + 0.5) / 8.0
    u = (np.arange(-8, h * 8 + 8) + 0.5) / 8.0
    tc = np.clip(t, 0, w - 1e-6)
    uc = np.clip(u, 0, h - 1e-6)
    x0, y0 = np.floor(tc).astype(int), np.floor(uc).astype(int)
    fx, fy = tc - x0, uc - y0
    za = z[y0][:, x0] * (1 - fx) + z[y0][:, x0 + 1] * fx
    zb = z[y0 + 1][:, x0] * (1 - fx) + z[y0 + 1][:, x0 + 1] * fx
    up = -(za * (1 - fy[:, None]) + zb * fy[:, None])  # height above, per texel
    # The lit slopes face -x: the sun stands toward -x. Sweep each row from
    # there, keeping the highest ray that reaches the texel.
    drop = 12.0 * math.tan(elevation)  # per texel of 12 units
    horizon = np.full(up.shape[0], -np.inf)
    shade = np.zeros(up.shape, dtype=np.uint8)
    for col in range(up.shape[1]):
        shade[:, col] = horizon > up[:, col] + 0.5
        horizon = np.maximum(horizon - drop, up[:, col])
    out = bytearray()
    for cy in range(h // 32):
        for cx in range(w // 32):
            bitmap = shade[cy * 256:cy * 256 + 272, cx * 256:cx * 256 + 272]
            runs = bytearray()
            for row in bitmap:
                runs += row_runs(row)
            cells = bitmap[8:264, 8:264].reshape(32, 8, 32, 8).all(axis=(1, 3)).ravel()
            mask = np.packbits(cells.astype(np.uint8))
            out += struct.pack("<I", len(runs)) + runs + mask.tobytes()
    return bytes(out)


def stripped_chunk(heights, tile_ids, tile_types, surface_codes, variants, view_chunks, sun_byte, tint,
                   base_byte, scale_byte, shadows=None):
    """heights: integer-representable (h, w) float array; the rest as stored."""
    h, w = heights.shape
    coeffs, stored = quantise(heights)
    assert np.array_equal(stored, heights), "heights must be representable"
    packed = (view_chunks & 0x3F) | 2 << 6 | layout.SAMPLE_SPACING << 8 | (h // 32 - 1) << 16 | (w // 32 - 1) << 24
    out = bytearray(struct.pack("<II", MAGIC, VERSION))
    out += bytes([0]) + struct.pack("<IBHBB", packed, sun_byte, tint, base_byte, scale_byte)
    out += bytes([1]) + encode_heights(coeffs, w, h)
    out += bytes([2]) + to_blocks(tile_ids).astype(np.uint8).tobytes()
    out += bytes([4]) + packed_list(list(tile_types))
    out += bytes([5]) + packed_list(list(surface_codes))
    out += bytes([3]) + variants
    if shadows is not None:
        out += bytes([7]) + shadows
    out += bytes([255])
    return bytes(out)


def variant_map(w, h, seed):
    """Two random bits a cell, in tiles of 32 x 32 cells of 32 rows of 8 bytes."""
    rng = np.random.default_rng(seed)
    return rng.integers(0, 256, size=w * h // 4, dtype=np.uint8).tobytes()


def meadow_heights():
    w, h = layout.TERRAIN_SAMPLES
    x0, _, _, y1 = layout.MAP_RECT
    d = layout.SAMPLE_SPACING
    xs = x0 + d * np.arange(w)
    ys = y1 - d * np.arange(h)
    X, Y = np.meshgrid(xs, ys)
    # Rolling hills from a few long waves, between -250 and the hill tops.
    waves = (np.sin(X / 2300.0) * np.cos(Y / 3100.0) + 0.6 * np.sin((X + 2 * Y) / 4100.0)
             + 0.4 * np.cos((3 * X - Y) / 2700.0))
    hills = -250.0 + (layout.HILL_TOP + 250.0) * (waves - waves.min()) / (waves.max() - waves.min())
    sx, sy = layout.SPAWN
    r = np.hypot(X - sx, Y - sy)
    blend = np.clip((r - layout.PLATEAU_RADIUS) / layout.PLATEAU_BLEND, 0.0, 1.0)
    blend = blend * blend * (3 - 2 * blend)
    z = layout.PLATEAU_HEIGHT * (1 - blend) + hills * blend
    # The cliff: ground west of it stands higher, fading out at its ends.
    ya, yb = layout.CLIFF_Y_RANGE
    along = np.clip(np.minimum(Y - ya, yb - Y) / 1500.0, 0.0, 1.0)
    z = z - np.where(X < layout.CLIFF_X, layout.CLIFF_DROP * along, 0.0)
    # The pond: a shore near the water plane, then a bowl below it.
    px, py = layout.POND_CENTRE
    pr = np.hypot(X - px, Y - py)
    rim = np.clip((pr - layout.POND_RADIUS) / 800.0, 0.0, 1.0)
    rim = rim * rim * (3 - 2 * rim)
    z = np.where(pr < layout.POND_RADIUS + 800.0, -20.0 * (1 - rim) + z * rim, z)
    bowl = 50.0 + (layout.POND_FLOOR - 50.0) * (1 - (pr / layout.POND_RADIUS) ** 2)
    z = np.where(pr < layout.POND_RADIUS, bowl, z)
    _, stored = quantise(np.rint(z))
    stored = stored.astype(np.float64)
    assert (stored[pr < layout.POND_RADIUS] > 40).all()
    assert (stored[r <= layout.PLATEAU_RADIUS - 600] == layout.PLATEAU_HEIGHT).all()
    return stored, pr


def meadow_tiles(z, pond_distance):
    gy, gx = np.gradient(z, layout.SAMPLE_SPACING)
    slope = np.hypot(gx, gy)
    ids = np.full(z.shape, layout.TILE_GRASS, dtype=np.uint8)
    ids[z < layout.HIGHLAND_HEIGHT] = layout.TILE_HIGHLAND
    ids[pond_distance < layout.POND_RADIUS + 300] = layout.TILE_MUD
    ids[slope > layout.ROCK_SLOPE] = layout.TILE_ROCK
    return ids


def meadow_chunk():
    w, h = layout.TERRAIN_SAMPLES
    z, pond = meadow_heights()
    elevation = layout.SUN_ELEVATION_BYTE * math.pi / 508
    return stripped_chunk(z, meadow_tiles(z, pond), layout.TILE_TYPES, layout.SURFACE_CODES,
                          variant_map(w, h, layout.VARIANT_SEED), layout.VIEW_DISTANCE_CHUNKS,
                          layout.SUN_ELEVATION_BYTE, layout.SHADOW_TINT_RGB565, layout.INTENSITY_BASE_BYTE,
                          layout.INTENSITY_SCALE_BYTE, shadow_section(z, elevation, w, h))


def random_request(w, h, seed, scale):
    rng = np.random.default_rng(seed)
    _, stored = quantise(rng.uniform(-scale, scale, size=(h, w)))
    stored = stored.astype(np.float64)
    ids = rng.integers(0, 3, size=(h, w), dtype=np.uint8)
    chunk = stripped_chunk(stored, ids, (0, 1, 2), (4, 8, 12), variant_map(w, h, seed), 3, 114, 0x1082, 70, 89,
                           shadow_section(stored, 114 * math.pi / 508, w, h))
    return chunk, stored


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--meadow":
        with open(sys.argv[2], "wb") as f:
            f.write(meadow_chunk())
        return
    with open(sys.argv[1]) as src, open(sys.argv[2], "w") as out:
        for line in src:
            parts = line.split()
            if not parts:
                continue
            if parts[0] == "meadow":
                out.write(meadow_chunk().hex() + "\n")
            elif parts[0] == "random":
                w, h, seed, scale = int(parts[1]), int(parts[2]), int(parts[3]), float(parts[4])
                chunk, stored = random_request(w, h, seed, scale)
                out.write(chunk.hex() + "\n")
                out.write(" ".join(str(int(v)) for v in stored.ravel()) + "\n")


if __name__ == "__main__":
    main()
