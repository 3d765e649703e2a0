"""Decoration zones of our own: the Zones chunk writer and the references
the zone tests compare with.

The Zones chunk (stripped form, what the file servers deliver): u32
signature 0x59220320, u8 version 10; tag 1 (tag byte only, an unused u32,
u32 count, per definition u32 id, its name as a zero-terminated UTF-16
string, u32 N layers, u32 M models, then the per-layer arrays fade class
u32, radius, clearance, density and scale f32, pattern u8, models per
layer u32 and the per-model thresholds f32 and flags u32); tag 2 (tag, u32
size, u8 K, K u32 name indices, ceil(K/2) bytes of 4-bit size codes, low
nibble first); tag 3 (tag byte only, u32 count, per zone u32 definition
id, u8 seed, u16 height code (height = code x 50000 / 65536 - 25000), u32
n, n (f32 x, f32 y)); tag 255 (tag, u32 size 0). The model names are the
chunk's dependency list, in definition order.

As a program (python3 zonegen.py IN OUT) it answers a test's JSON request:
  {"op": "polygon", "polygon": [[x, y], ...], "points": [...], "segments":
   [[x0, y0, x1, y1], ...], "circles": [[x, y, r], ...], "cells": [[cx, cy],
   ...]} -> shapely's answers: points inside; segments (some part inside,
   no part outside); circles inside; cells (192 units) 3 within the
   polygon, 0 apart from it, 1 crossed by its boundary, -1 otherwise.
  {"op": "stripped", ...} -> a stripped payload of definitions, ground
   cover and zones given as in stripped_payload().
  {"op": "scatter", ...} -> the scatter of chunks in float32 (scatter()).
Ours, not game data.
"""

import json
import math
import struct
import sys
import os

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import layout  # noqa: E402

SIGNATURE, VERSION = 0x59220320, 10
# The density noise's 16 x 16 lattice, row y = r holding x = 0..15.
NOISE_LATTICE = (
    0.0607, 0.5044, 0.0287, 0.6449, 0.9366, 0.6452, 0.6232, 0.2550, 0.4150, 0.0197, 0.2829, 0.0151, 0.8296, 0.4967, 0.9001, 0.3855,
    0.8260, 0.8870, 0.5059, 0.0007, 0.9588, 0.4669, 0.3176, 0.8010, 0.1507, 0.7345, 0.3134, 0.9681, 0.4908, 0.9051, 0.4209, 0.2831,
    0.8239, 0.2238, 0.6723, 0.5786, 0.1021, 0.4450, 0.9774, 0.4402, 0.0601, 0.0001, 0.8146, 0.7065, 0.2339, 0.0603, 0.6804, 0.0047,
    0.0504, 0.7173, 0.3066, 0.2297, 0.9792, 0.3121, 0.9130, 0.7358, 0.7350, 0.0031, 0.4273, 0.8366, 0.6424, 0.9750, 0.7517, 0.9394,
    0.4879, 0.6982, 0.5572, 0.3746, 0.9147, 0.0665, 0.0618, 0.2859, 0.6194, 0.7753, 0.0128, 0.7540, 0.8851, 0.6702, 0.0463, 0.1983,
    0.2238, 0.2691, 0.7770, 0.0006, 0.2358, 0.3878, 0.5813, 0.1606, 0.3750, 0.1143, 0.8891, 0.9503, 0.8275, 0.7313, 0.2632, 0.0203,
    0.4767, 0.0162, 0.1824, 0.6397, 0.6144, 0.7920, 0.5244, 0.1978, 0.2423, 0.7357, 0.9890, 0.3080, 0.8184, 0.1633, 0.6970, 0.7214,
    0.1232, 0.6777, 0.9814, 0.0371, 0.8081, 0.5370, 0.9423, 0.4055, 0.8440, 0.8534, 0.0535, 0.1396, 0.3668, 0.9520, 0.1516, 0.5431,
    0.7414, 0.1613, 0.3261, 0.4239, 0.9205, 0.6285, 0.9007, 0.6115, 0.3350, 0.7022, 0.8385, 0.0352, 0.6659, 0.4445, 0.8046, 0.5055,
    0.7220, 0.8373, 0.2951, 0.1888, 0.4123, 0.0536, 0.5965, 0.0102, 0.1659, 0.7909, 0.9141, 0.7990, 0.5490, 0.5227, 0.2337, 0.6504,
    0.0066, 0.7916, 0.1294, 0.9731, 0.0575, 0.0015, 0.3080, 0.3616, 0.6376, 0.6362, 0.6364, 0.5782, 0.9566, 0.6150, 0.7316, 0.5220,
    0.7208, 0.3106, 0.4354, 0.5064, 0.9113, 0.8995, 0.0416, 0.9726, 0.2059, 0.1462, 0.1052, 0.7022, 0.7686, 0.7614, 0.0000, 0.3824,
    0.9721, 0.0099, 0.3964, 0.0032, 0.4603, 0.7563, 0.7832, 0.3205, 0.6875, 0.6340, 0.7505, 0.4118, 0.4060, 0.5276, 0.5136, 0.0039,
    0.9432, 0.4697, 0.0839, 0.5478, 0.7322, 0.0602, 0.1588, 0.0335, 0.7617, 0.7378, 0.5673, 0.5659, 0.6901, 0.4698, 0.0307, 0.0386,
    0.8381, 0.8615, 0.2984, 0.3056, 0.7223, 0.0037, 0.4518, 0.3850, 0.4412, 0.8482, 0.4455, 0.3593, 0.8469, 0.3103, 0.1348, 0.7006,
    0.0170, 0.7615, 0.9713, 0.8771, 0.5563, 0.0118, 0.5173, 0.7998, 0.2819, 0.9838, 0.5867, 0.9075, 0.8004, 0.0873, 0.6122, 0.2420,
)
HEIGHT_ZERO = 32768  # the code of water height 0.0


def wide0(name):
    return name.encode("utf-16-le", "surrogatepass") + b"\0\0"


def stripped_payload(defs, cover, zones):
    """defs: [{"id", "name", "layers": [{"fade", "radius", "clearance",
    "density", "scale", "pattern", "models": [[threshold, flags], ...]}]}];
    cover: [[name index, size code], ...]; zones: [{"def", "seed",
    "height_code", "points": [[x, y], ...]}]."""
    out = bytearray(struct.pack("<IB", SIGNATURE, VERSION))
    out += bytes([1]) + struct.pack("<II", 0, len(defs))
    for d in defs:
        layers = d["layers"]
        models = [m for layer in layers for m in layer["models"]]
        out += struct.pack("<I", d["id"]) + wide0(d.get("name", "")) + struct.pack("<II", len(layers), len(models))
        for key, fmt in (("fade", "<I"), ("radius", "<f"), ("clearance", "<f"), ("density", "<f"),
                         ("scale", "<f"), ("pattern", "<B")):
            out += b"".join(struct.pack(fmt, layer[key]) for layer in layers)
        out += b"".join(struct.pack("<I", len(layer["models"])) for layer in layers)
        out += b"".join(struct.pack("<f", m[0]) for m in models)
        out += b"".join(struct.pack("<I", m[1]) for m in models)
    body = bytearray([len(cover)]) + b"".join(struct.pack("<I", i) for i, _ in cover)
    for k in range(0, len(cover), 2):
        low = cover[k][1]
        high = cover[k + 1][1] if k + 1 < len(cover) else 0
        body.append(low | high << 4)
    out += bytes([2]) + struct.pack("<I", len(body)) + body
    out += bytes([3]) + struct.pack("<I", len(zones))
    for z in zones:
        out += struct.pack("<IBHI", z["def"], z["seed"], z["height_code"], len(z["points"]))
        out += b"".join(struct.pack("<ff", x, y) for x, y in z["points"])
    out += bytes([255]) + struct.pack("<I", 0)
    return bytes(out)


def meadow_zones(pseudo_path):
    """The meadow's Zones chunk (stripped) and its dependency names: a field
    of tufts and rocks round the spawn, a grove of trees in the west."""
    tuft = pseudo_path(layout.GRASS_MODEL_FILE_ID)
    rock = pseudo_path(layout.PROP_MODEL_FILE_IDS["rock"])
    tree = pseudo_path(layout.PROP_MODEL_FILE_IDS["tree"])
    defs = [
        {"id": 1, "name": "field", "layers": [
            {"fade": 1, "radius": 8.0, "clearance": 0.0, "density": 0.8, "scale": 0.2, "pattern": 2,
             "models": [[1.0, 0]]},
            {"fade": 1, "radius": 30.0, "clearance": 20.0, "density": 0.3, "scale": 0.3, "pattern": 0,
             "models": [[1.0, 0x10]]}]},
        {"id": 2, "name": "grove", "layers": [
            {"fade": 2, "radius": 100.0, "clearance": 60.0, "density": 0.9, "scale": 0.25, "pattern": 0,
             "models": [[1.0, 0x10]]}]},
    ]
    names = [tuft, rock, tree]
    cx, cy = layout.SPAWN
    r = layout.ZONE_FIELD_RADIUS
    # Clockwise (x right, y up): the inside lies right of every edge.
    field = [[cx + r * math.cos(-2 * math.pi * k / 24), cy + r * math.sin(-2 * math.pi * k / 24)] for k in range(24)]
    gx, gy = layout.GROVE_CENTRE
    h = layout.ZONE_GROVE_HALF
    grove = [[gx - h, gy - h], [gx - h, gy + h], [gx + h, gy + h], [gx + h, gy - h]]
    zones = [{"def": 1, "seed": 17, "height_code": HEIGHT_ZERO, "points": field},
             {"def": 2, "seed": 91, "height_code": HEIGHT_ZERO, "points": grove}]
    return stripped_payload(defs, [[0, 2]], zones), names


def polygon_answers(request):
    from shapely.geometry import LineString, Point, Polygon, box
    poly = Polygon(request["polygon"])
    out = {"points": [poly.contains(Point(x, y)) for x, y in request.get("points", [])]}
    segs = []
    for x0, y0, x1, y1 in request.get("segments", []):
        line = LineString([(x0, y0), (x1, y1)])
        segs.append([line.intersection(poly).length > 0, line.difference(poly).length == 0])
    out["segments"] = segs
    out["circles"] = [poly.contains(Point(x, y).buffer(r, 256)) for x, y, r in request.get("circles", [])]
    cells = []
    for cx, cy in request.get("cells", []):
        b = box(192 * cx, 192 * cy, 192 * cx + 192, 192 * cy + 192)
        if poly.contains(b):
            cells.append(3)
        elif not poly.intersects(b):
            cells.append(0)
        elif b.exterior.crosses(poly.exterior) or b.exterior.intersection(poly.exterior).length > 0:
            cells.append(1)
        else:
            cells.append(-1)
    out["cells"] = cells
    return out


LATTICE = None


def noise(cx, cy, frequency):
    """The density noise in single precision (numpy float32)."""
    import numpy as np
    global LATTICE
    if LATTICE is None:
        LATTICE = np.array(NOISE_LATTICE, dtype=np.float32).reshape(16, 16)
    f32 = np.float32
    fx, fy = f32(cx) * f32(frequency), f32(cy) * f32(frequency)
    ix, iy = int(np.floor(fx)), int(np.floor(fy))
    tx, ty = fx - f32(ix), fy - f32(iy)

    def t(a, b):
        return LATTICE[b & 15][a & 15]
    top = t(ix, iy) + (t(ix + 1, iy) - t(ix, iy)) * tx
    bottom = t(ix, iy + 1) + (t(ix + 1, iy + 1) - t(ix, iy + 1)) * tx
    return top + (bottom - top) * ty


def scatter(request):
    """The props one layer grows in chunks wholly inside its zone on flat,
    dry ground of the map (0, 0, 6144, 6144) with no coarser props: per chunk [slot, x, y, forward x,
    forward y, scale], each float as its bits in hex. A transcription of the
    scatter in float32 with the generator of tools/numref.py."""
    import numpy as np
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    import numref
    f32 = np.float32
    level, seed = request["level"], request["seed"]
    radius, density, scale, pattern = (f32(request[k]) for k in ("radius", "density", "scale", "pattern"))
    pattern = int(pattern)
    span = f32(96 * (1 << level))
    jitter = span * f32(0.4) - f32(2) * radius
    slots = [(0.6, 0.8), (0.8, 0.2), (0.4, 0.4), (0.0, 0.6), (0.2, 0.0)]
    bits = lambda v: "%08x" % int(np.array([v], dtype=np.float32).view(np.uint32)[0])
    out = []
    for x, y in request["chunks"]:
        key = (((((x << 4) ^ y) << 8 ^ level) << 12) ^ seed) & 0xFFFFFFFF
        values = iter(numref.minstd(key, 64))
        draw = lambda: f32(next(values)) * f32(2.0 ** -31)
        nx, ny = x ^ seed, y ^ seed
        props = []
        for i, (sx, sy) in enumerate(slots):
            if pattern == 0:
                v = draw()
            elif pattern == 1:
                v = noise(nx, ny, 0.5) + noise(nx, ny, 0.125)
            elif pattern == 2:
                v = f32(2) * noise(nx, ny, 0.5)
            elif pattern == 3:
                v = f32(2.5) * noise(nx, ny, 0.5)
            else:
                v = f32(1)
            if v > 1:
                continue
            if pattern == 4:
                jx = jy = jitter
            else:
                if density * v < draw():
                    continue
                jx = draw() * jitter
                jy = draw() * jitter
            x0, y0 = f32(x) * span, f32(y) * span
            px = x0 + span * f32(sx) + (radius + jx)
            py = y0 + span * f32(sy) + (radius + jy)
            draw()  # the model
            # the terrain test's first step: on the map (0, 0, 6144, 6144)
            if not (0 <= px < 6144 and 0 <= py < 6144):
                continue
            angle = draw() * f32(6.2831855)
            s = f32(1)
            if scale != 0:
                t = f32(2) * draw() - f32(1)
                s = f32(np.rint(f32(250) * (f32(1) + scale * t))) * f32(0.004)
            props.append([i, bits(px), bits(py), bits(np.cos(angle)), bits(np.sin(angle)), bits(s)])
        out.append(props)
    return out


def main():
    request = json.load(open(sys.argv[1]))
    if request["op"] == "polygon":
        data = json.dumps(polygon_answers(request)).encode()
    elif request["op"] == "scatter":
        data = json.dumps(scatter(request)).encode()
    elif request["op"] == "stripped":
        data = stripped_payload(request["defs"], request["cover"], request["zones"])
    else:
        raise SystemExit("unknown op " + request["op"])
    open(sys.argv[2], "wb").write(data)


if __name__ == "__main__":
    main()
