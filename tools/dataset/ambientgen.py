"""Writes three small chunks of the map: the Sound chunk (ambient sound
regions), the CubeMap chunk (cube textures sampled at points) and the
Occluders chunk (flat polygons that hide what lies behind them), and the
meadow's own ones. Ours, not game data.

Payloads are little-endian and packed; each sub-chunk is a one-byte tag
without a size:

    Sound      u32 'dnsm' (0x6D736E64), u32 version 2,
               tag 0: u16 blend default, u16 dominant default (name indices),
               tag 1: u16 count, count x {u16 blend, u16 dominant, f32 x, f32 y,
                      u32 inner, u32 outer, u32 middle}, tag 255
    CubeMap    u32 "CUBE" (0x45425543), u32 version 2,
               tag 0: u16 count, count x {u32 n, f32 x, y, z, u32 flags, n bytes DDS cube},
               tag 255
    Occluders  u32 "BCUF" (0x46554342), u32 version 1,
               tag 0: u16 count, count x {u8 n, u32 id, n x f32 x, y, z}, tag 255

A name index counts into the chunk's dependency list; 0xFFFF is none.

mapgen.py answers these requests (python3 mapgen.py IN OUT, IN the JSON
request, OUT the bytes):
      {"op": "sound", "defaults": [b, d], "regions": [[b, d, x, y, inner, outer, middle], ...]}
      {"op": "cubemap", "samples": [{"x", "y", "z", "flags", "dds": hex | "cube": [argb x 6]}, ...]}
      {"op": "occluders", "occluders": [[id, [[x, y, z], ...]], ...]}
    "version" and "signature" override the header; "end": false leaves the end tag out.
"""
import struct

import layout

SOUND_SIGNATURE, SOUND_VERSION = 0x6D736E64, 2
CUBE_SIGNATURE, CUBE_VERSION = 0x45425543, 2
OCCLUDERS_SIGNATURE, OCCLUDERS_VERSION = 0x46554342, 1
NO_SOUND = 0xFFFF
END = bytes([255])


def sound_payload(defaults, regions, version=SOUND_VERSION, signature=SOUND_SIGNATURE, end=True):
    out = struct.pack("<IIBHH", signature, version, 0, *defaults)
    out += struct.pack("<BH", 1, len(regions))
    for blend, dominant, x, y, inner, outer, middle in regions:
        out += struct.pack("<HHffIII", blend, dominant, x, y, inner, outer, middle)
    return out + (END if end else b"")


def cube_dds(colors, side=8):
    """An uncompressed ARGB 8888 DDS cube of one level: each face one
    colour (0xAARRGGBB), faces in the file's order +x, -x, +y, -y, +z, -z."""
    flags = 0x1 | 0x2 | 0x4 | 0x8 | 0x1000  # caps, sizes, pitch, format
    header = struct.pack("<7I", 124, flags, side, side, side * 4, 0, 1) + b"\0" * 44
    header += struct.pack("<II4s5I", 32, 0x41, b"\0\0\0\0", 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000)
    header += struct.pack("<5I", 0x1000 | 0x8, 0x200 | 0xFC00, 0, 0, 0)
    body = b"".join(struct.pack("<I", c) * (side * side) for c in colors)
    return b"DDS " + header + body


def cubemap_payload(samples, version=CUBE_VERSION, signature=CUBE_SIGNATURE, end=True):
    """samples: (x, y, z, flags, image bytes)."""
    out = struct.pack("<IIBH", signature, version, 0, len(samples))
    for x, y, z, flags, image in samples:
        out += struct.pack("<IfffI", len(image), x, y, z, flags) + image
    return out + (END if end else b"")


def occluders_payload(occluders, version=OCCLUDERS_VERSION, signature=OCCLUDERS_SIGNATURE, end=True):
    """occluders: (id, [(x, y, z), ...])."""
    out = struct.pack("<IIBH", signature, version, 0, len(occluders))
    for oid, points in occluders:
        out += struct.pack("<BI", len(points), oid)
        for p in points:
            out += struct.pack("<fff", *p)
    return out + (END if end else b"")


# ---------------------------------------------------------------- the meadow

def meadow_sound(pseudo_path):
    """The meadow's ambient sound: the wind loop everywhere (the blend
    default), the water loop by the pond (its region's first sound, so it
    blends with the wind), the pond's lapping as the region's dominant
    sound near the water, and the music script as the dominant default, so
    the music plays away from the pond and fades out towards its shore. The
    loops are scripts that play their files looping. Names are archive file
    ids of ours."""
    names = [pseudo_path(f) for f in (layout.WIND_SCRIPT_FILE_ID, layout.POND_SCRIPT_FILE_ID,
                                      layout.POND_LAP_SCRIPT_FILE_ID, layout.MUSIC_SCRIPT_FILE_ID)]
    inner, middle, outer = layout.POND_SOUND_RADII
    region = (1, 2, layout.POND_CENTRE[0], layout.POND_CENTRE[1], inner, outer, middle)
    return sound_payload((0, 3), [region]), names


def meadow_cubemap():
    """One sample over the spawn: a sky-blue cube, flagged for the character
    preview."""
    x, y = layout.SPAWN
    return cubemap_payload([(x, y, layout.PLATEAU_HEIGHT - 200.0, 1, cube_dds(layout.CUBE_FACE_COLORS))])


def meadow_occluders(heights):
    """One quad inside the hill behind the grove as seen from the spawn: a
    vertical plane along OCCLUDER_LINE whose top lies deeper than the
    ground anywhere along it, so whatever it hides the hill hides."""
    (x, y0), (_, y1) = layout.OCCLUDER_LINE
    rows = heights.shape[0]

    cols = heights.shape[1]

    def ground(px, py):
        # The lowest of the four samples around the point: the surface
        # between them lies no lower.
        r, c = int((layout.MAP_RECT[3] - py) / layout.TILE), int((px - layout.MAP_RECT[0]) / layout.TILE)
        return max(float(heights[min(rows - 1, r + i), min(cols - 1, c + j)]) for i in (0, 1) for j in (0, 1))

    steps = int((y1 - y0) / layout.TILE) + 1
    lowest = max(ground(x, y0 + k * (y1 - y0) / steps) for k in range(steps + 1))
    top = lowest + layout.OCCLUDER_DEPTH
    bottom = layout.PLATEAU_HEIGHT
    assert bottom > top, "the hill behind the grove must stand above the plateau"
    quad = [(x, y0, top), (x, y1, top), (x, y1, bottom), (x, y0, bottom)]
    return occluders_payload([(1, quad)])


OPS = ("sound", "cubemap", "occluders")


def answer(request):
    op = request["op"]
    head = {k: request[k] for k in ("version", "signature", "end") if k in request}
    if op == "sound":
        return sound_payload(request["defaults"], request["regions"], **head)
    if op == "cubemap":
        samples = [(s["x"], s["y"], s["z"], s.get("flags", 0),
                    bytes.fromhex(s["dds"]) if "dds" in s else cube_dds(s["cube"])) for s in request["samples"]]
        return cubemap_payload(samples, **head)
    if op == "occluders":
        return occluders_payload([(o[0], o[1]) for o in request["occluders"]], **head)
    raise ValueError(op)

