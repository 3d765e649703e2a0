"""A fireworks particle's square written independently of the client with
numpy float32: the half-axes from the view direction (R half the
horizontal right, U half of D x that right), the size at the age's fraction
of the life, the corners about the position and the alpha of the fade
(fade-in, hold, then down to 0 at the end).
Usage: python3 mapfireworks_ref.py IN OUT; IN is {"view": [x, y, z],
"position": [x, y, z], "lifetime": l, "sizes": [birth, death], "color": c,
"fade_in": f, "hold": h, "ages": [...]}. Writes per age four
"v x y z colour u v" lines."""

import json
import sys

import numpy as np

f32 = np.float32


def axes(d):
    d = np.asarray(d, dtype=f32)
    flat = np.array([d[1], -d[0]], dtype=f32)
    length = np.sqrt(flat @ flat)
    flat = flat / length if length > 0 else flat
    r = np.array([flat[0], flat[1], 0], dtype=f32)
    u = np.cross(d, r).astype(f32)
    return r * f32(0.5), u * f32(0.5)


def fade(t, f, h):
    """In float32, as the particle's fields are."""
    t, f, h = f32(t), f32(f), f32(h)
    if f != 0 and t < f:
        return f32(t / f)
    g = f32(f + h)
    if t < g:
        return f32(1)
    return min(f32(1), max(f32(0), f32(1) - (t - g) / (f32(1) - g)))


def main():
    with open(sys.argv[1]) as src:
        spec = json.load(src)
    r, u = axes(spec["view"])
    p = np.asarray(spec["position"], dtype=f32)
    birth, death = spec["sizes"]
    colour = spec["color"]
    out = []
    for age in spec["ages"]:
        t = min(f32(1), max(f32(0), f32(age) / f32(spec["lifetime"])))
        size = f32(birth) + t * (f32(death) - f32(birth))
        alpha = (colour >> 24) * int(np.floor(fade(t, spec["fade_in"], spec["hold"]) * f32(255))) // 255
        c = (alpha << 24) | (colour & 0xFFFFFF)
        corners = [p + (u - r) * size, p + (u + r) * size, p + (r - u) * size, p - (r + u) * size]
        for corner, (cu, cv) in zip(corners, ((0, 0), (1, 0), (1, 1), (0, 1))):
            out.append("v %.6f %.6f %.6f %d %g %g" % (*corner, c, cu, cv))
    with open(sys.argv[2], "w") as dst:
        dst.write("\n".join(out) + "\n")


main()
