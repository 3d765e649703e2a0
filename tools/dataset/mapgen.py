"""Map files of our own: the local world's map and the maps tests load.

A map file is a chunk container ("fftk", a type byte, then chunks {u32 id,
u32 size, payload}, little-endian). A chunk id is base | kind << 24 |
stage << 28: kind 0 is a component's data, kind 1 its dependency list (u32
signature 0x29939830, u8 version 1, then UTF-16 names each with its 0);
stage 0 is Raw, 1 Stripped (what the file servers deliver), 2 Bloated (what
the client makes and loads). Inside payloads a record is a tag byte, and
except at the Stripped stage a u32 size of the bytes that follow.

This module writes those pieces; each component that gets its chunk adds its
payload writer here (the Terrain chunk comes from terrain.py, the Path chunk
from the path build). The numbers of the local world's map come from
layout.py, the one table every generator reads.

As a program it answers a test's request (python3 mapgen.py IN OUT): IN is
JSON, {"op": "write", ...} writes a map image to OUT, {"op": "meadow"}
the local world's map, {"op": "meadow_path_points"} the points its pathing
maps must and must not hold (meadow_path_points), {"op": "environment", "environment": {...}} an
Environment chunk's payload (environment_payload), {"op":
"polygon_weights"} shapely's weights of points in a polygon, {"op":
"meadow_water"} the pond's first water setting as numbers, {"op": "read",
"image": hex} writes the image's chunks as JSON with dependency lists
decoded by Python's own utf-16-le codec. With --meadow OUT it writes the
local world's map in its downloaded (Stripped) form.
"""

import json
import struct
import sys
import os

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import layout  # noqa: E402
import zonegen  # noqa: E402
import ambientgen  # noqa: E402

STAGE_RAW, STAGE_STRIP, STAGE_BLOAT = 0, 1, 2
KIND_DATA, KIND_DEPS = 0, 1

HEADER, EDITOR_OLD, TERRAIN, ZONES, PROPS = 0, 1, 2, 3, 4
WATER, MISSION, PATH, ENVIRONMENT, LOCATIONS = 6, 7, 8, 9, 10
PARAMS, EDITOR, COLLISION, LIGHT, SHORE, SIGHT = 12, 13, 14, 15, 16, 17
SOUND, CUBEMAP, VISDATA, OCCLUDERS, NAVMESH = 18, 19, 20, 21, 22

# The client map's chunks in the order the client loads them.
CLIENT_CHUNKS = (HEADER, PARAMS, PROPS, ZONES, COLLISION, CUBEMAP, TERRAIN, MISSION, WATER, PATH,
                 ENVIRONMENT, LOCATIONS, LIGHT, SHORE, SIGHT, SOUND, VISDATA, OCCLUDERS, NAVMESH)
CLIENT_CONTAINER = 3

HEADER_SIGNATURE, HEADER_VERSION = 0x39871124, 3
DEPS_SIGNATURE, DEPS_SIGNATURE_OLD, DEPS_VERSION = 0x29939830, 0x76981124, 1
PARAMS_SIGNATURE, PARAMS_VERSION = 0x5943EEEF, 2
MISSION_SIGNATURE, MISSION_VERSION = 0x40010020, 10
LOCATIONS_SIGNATURE, LOCATIONS_END = 0x090923F8, 255
LIGHT_SIGNATURE, LIGHT_VERSION = 0x4554494C, 2
VISDATA_SIGNATURE = 0x44534956
COLLISION_SIGNATURE, COLLISION_VERSION = 0xFA9A8550, 0
ENV_SIGNATURE, ENV_VERSION = 0x92991030, 0x10
ENV_TABLES = ("cloud", "post", "haze", "light", "extra", "sky", "water", "wind")


def chunk_id(base, kind, stage):
    assert 0 <= base < (1 << 24) and kind in (0, 1) and 0 <= stage < 16
    return base | kind << 24 | stage << 28


def container(type_byte, chunks):
    """An image of (id, payload) chunks in the given order."""
    out = bytearray(b"fftk" + bytes([type_byte]))
    for cid, payload in chunks:
        out += struct.pack("<II", cid, len(payload)) + payload
    return bytes(out)


def read_container(image):
    """(type byte, [(id, payload)]) of an image; chunks that overrun end it."""
    assert image[:4] == b"fftk"
    chunks, pos = [], 5
    while pos + 8 <= len(image):
        cid, size = struct.unpack_from("<II", image, pos)
        pos += 8
        if size > len(image) - pos:
            break
        chunks.append((cid, image[pos:pos + size]))
        pos += size
    return image[4], chunks


def wide(name):
    # Pseudo paths hold characters from 0x100 up, surrogate values included.
    return name.encode("utf-16-le", "surrogatepass")


def deps_payload(names, signature=DEPS_SIGNATURE, version=DEPS_VERSION, terminate_last=True):
    out = bytearray(struct.pack("<IB", signature, version))
    for i, name in enumerate(names):
        out += wide(name)
        if terminate_last or i + 1 < len(names):
            out += b"\0\0"
    return bytes(out)


def read_deps(payload):
    """The complete names of a dependency list (an unterminated tail is not one)."""
    signature, version = struct.unpack_from("<IB", payload, 0)
    assert signature in (DEPS_SIGNATURE, DEPS_SIGNATURE_OLD) and version == DEPS_VERSION
    text = payload[5:]
    text = text[:len(text) // 2 * 2].decode("utf-16-le", "surrogatepass")
    parts = text.split("\0")
    return parts[:-1]  # the last part is empty or unterminated


def pseudo_path(file_id, stream=0):
    """The archive pseudo path of a file id (and stream 1-255)."""
    assert 1 <= file_id <= 0xFE010000 and 0 <= stream < 256
    name = chr((file_id - 1) % 0xFF00 + 0x100) + chr((file_id - 1) // 0xFF00 + 0x100)
    if stream:
        name += chr(0x100 | stream)
    return name


def record(stage, tag, payload=b""):
    """One sub-chunk record: the tag alone at the Stripped stage."""
    assert 0 <= tag < 256
    if stage == STAGE_STRIP:
        return bytes([tag]) + payload
    return struct.pack("<BI", tag, len(payload)) + payload


def header_payload(version=HEADER_VERSION, signature=HEADER_SIGNATURE):
    return struct.pack("<II", signature, version)


def params_payload(rect=layout.MAP_RECT, flags=layout.MAP_FLAGS, guid=layout.MAP_GUID):
    """The Map Parameters payload; guid holds the words as stored (scrambled)."""
    return struct.pack("<IB4fI4I", PARAMS_SIGNATURE, PARAMS_VERSION, *rect, flags, *guid)


def mission_payload(eye, target, starts=((), ()), pairs=None):
    """The Mission payload: the camera, lists 0 and 1 of (x, y, angle byte,
    id) with integer x and y, and list 2 of (x, y) float pairs (left out
    when pairs is None)."""
    out = bytearray(struct.pack("<IB3f3f", MISSION_SIGNATURE, MISSION_VERSION, *eye, *target))
    for entries in starts:
        out += struct.pack("<H", len(entries))
        for x, y, angle, ident in entries:
            out += struct.pack("<iibI", x, y, angle, ident)
    if pairs is not None:
        out += struct.pack("<H", len(pairs))
        for x, y in pairs:
            out += struct.pack("<2f", x, y)
    return bytes(out)


PATH_MAGIC, PATH_TYPE = 0xEEFE704C, 12
PATH_TAG_START, PATH_TAG_CHECKSUM, PATH_TAG_END = 7, 14, 255


def path_payload(starts, checksum, sequence=1):
    """The Path payload at the Stripped stage: the header, the start points
    (x, y floats) the client's path build floods the ground from, the
    checksum of the path data the client's build gives (CRC of its pathing
    maps XOR CRC of its obstacle grid) and the end. The pathing maps are
    never shipped: the client builds them while it converts the map."""
    out = bytearray(struct.pack("<IBI", PATH_MAGIC, PATH_TYPE, sequence))
    out += struct.pack("<BH", PATH_TAG_START, len(starts))
    for x, y in starts:
        out += struct.pack("<2f", x, y)
    out += struct.pack("<BIB", PATH_TAG_CHECKSUM, checksum, 0)
    out += struct.pack("<B", PATH_TAG_END)
    return bytes(out)


def locations_payload(stage, lists, end=True):
    """The Locations payload: at the Stripped stage each point is (x, y,
    angle byte, u16 value), else (x, y, value, angle) as floats."""
    out = bytearray(struct.pack("<II", LOCATIONS_SIGNATURE, 0))
    for tag, points in enumerate(lists):
        if stage == STAGE_STRIP:
            body = struct.pack("<H", len(points)) + b"".join(struct.pack("<2fBH", *p) for p in points)
        else:
            body = struct.pack("<H", len(points)) + b"".join(struct.pack("<4f", *p) for p in points)
        out += record(stage, tag, body)
    if end:
        out += record(stage, LOCATIONS_END)
    return bytes(out)


def light_payload(lights, count=None):
    """The Light payload: each light (x, y, z, near, far, (b, g, r),
    intensity byte); count overrides the stored count."""
    out = bytearray(struct.pack("<IBH", LIGHT_SIGNATURE, LIGHT_VERSION, len(lights) if count is None else count))
    for x, y, z, near, far, bgr, intensity in lights:
        out += struct.pack("<3i2I4B", x, y, z, near, far, *bgr, intensity)
    return bytes(out)


def visdata_payload(parameter, columns, rows, profiles, count=None):
    """The VisData payload: profiles are (x, y, base, scale, stream bytes)
    for chunks of a columns x rows grid; the others have none (-1). count
    overrides the declared byte count."""
    offsets = [-1] * (columns * rows)
    body = bytearray()
    for x, y, base, scale, stream in profiles:
        offsets[y * columns + x] = columns * rows * 4 + len(body)
        body += struct.pack("<2f", base, scale) + bytes(stream)
    data = struct.pack("<%di" % len(offsets), *offsets) + body
    return struct.pack("<IIfI", VISDATA_SIGNATURE, 0, parameter, len(data) if count is None else count) + data


def collision_payload(polylines, total=None, count=None):
    """The Collision payload: polylines of (x, y, flags) points; total and
    count override the declared point total and polyline count."""
    points = sum(len(line) for line in polylines)
    out = bytearray(struct.pack("<IBHH", COLLISION_SIGNATURE, COLLISION_VERSION,
                                len(polylines) if count is None else count, points if total is None else total))
    for line in polylines:
        out += struct.pack("<B", len(line)) + b"".join(struct.pack("<iiB", *p) for p in line)
    return bytes(out)


def environment_payload(env):
    """The Environment chunk from a dict of raw record values (bytes as
    stored, not decoded): the eight tables by name (ENV_TABLES; a missing
    table has count 0), "global" [indices, sun angle byte], "locals"
    [[indices, cx, cy, inner, outer]], "tags" [[id, index, flags]], then
    "polygons" [[index, [[x, y], ...]]] when present. "version" (default
    0x10) with a high half gives 16-byte sky records; "count" overrides the
    local count and "end" False drops the end tag."""
    version = env.get("version", ENV_VERSION)
    sky16 = version >> 16 != 0
    nc = lambda n: 0xFFFF if n is None else n  # noqa: E731
    coders = {
        "cloud": lambda r: struct.pack("<BBIBBH", r[0], r[1], r[2], r[3], r[4], nc(r[5])),
        "post": lambda r: struct.pack("<BBB3B", r[0], r[1], r[2], *r[3]),
        "haze": lambda r: struct.pack("<3BIIii", *r[0], r[1], r[2], r[3], r[4]),
        "light": lambda r: struct.pack("<3BB3BB", *r[0], r[1], *r[2], r[3]),
        "extra": lambda r: struct.pack("<H", nc(r)),
        "sky": lambda r: struct.pack("<BHHHHBHHB", r[0], nc(r[1]), nc(r[2]), nc(r[3]), nc(r[4]), r[5], r[6], r[7],
                                     r[8]) + (struct.pack("<B", r[9]) if sky16 else b""),
        "water": lambda r: struct.pack("<BB3x10fIIHH", r[0], r[1], *r[2], r[3], r[4], nc(r[5]), nc(r[6])),
        "wind": lambda r: struct.pack("<4B", *r),
    }
    out = struct.pack("<II", ENV_SIGNATURE, version)
    for tag, name in enumerate(ENV_TABLES):
        rows = env.get(name, [])
        out += struct.pack("<BH", tag, len(rows)) + b"".join(coders[name](r) for r in rows)
    indices, angle = env["global"]
    out += struct.pack("<B8HB", 8, *indices, angle)
    locals_ = env.get("locals", [])
    out += struct.pack("<BH", 9, env.get("count", len(locals_)))
    for idx, cx, cy, inner, outer in locals_:
        out += struct.pack("<8HiiII", *idx, cx, cy, inner, outer)
    tags = env.get("tags", [])
    out += struct.pack("<BH", 11, len(tags)) + b"".join(struct.pack("<HHB", *t) for t in tags)
    if "polygons" in env:
        out += struct.pack("<BH", 12, len(env["polygons"]))
        for index, points in env["polygons"]:
            out += struct.pack("<BH", len(points), index) + b"".join(struct.pack("<ff", x, y) for x, y in points)
    if env.get("end", True):
        out += bytes([255])
    return out


def water_payload(quality):
    """The Water chunk: version 1 and the reflection quality byte."""
    return struct.pack("<IB", 1, quality)


def meadow_environment():
    """The meadow's atmosphere (layout.ENVIRONMENT) and its texture names."""
    e = layout.ENVIRONMENT
    names = [pseudo_path(file_id) for file_id in e["textures"]]
    return environment_payload(e), names


def client_map(stage, data, deps=None, order=CLIENT_CHUNKS):
    """A client map image: data and deps map a base id to a payload and to a
    list of names; chunks come in the client's order."""
    deps = deps or {}
    chunks = []
    for base in order:
        if base in deps:
            chunks.append((chunk_id(base, KIND_DEPS, stage), deps_payload(deps[base])))
        if base in data:
            chunks.append((chunk_id(base, KIND_DATA, stage), data[base]))
    return container(CLIENT_CONTAINER, chunks)


PROPS_SIGNATURE, PROPS_VERSION = 0x39583392, 17
PROPS_TAG_PROPS, PROPS_TAG_COLLISION, PROPS_TAG_LAYERS, PROPS_TAG_PORTALS = 0, 1, 2, 3
PROPS_TAG_KEYS, PROPS_TAG_TEXTURES, PROPS_TAG_END = 4, 6, 255


def props_payload(stage, props, keys=(), textures=None, version=PROPS_VERSION, paths=((), (), ())):
    """The Props chunk payload. At the Stripped stage a prop is a dict
    {name, pos (x, y, z), angles (a, b, c), scale (code), flags, points
    [(dx, dy)]}; at the Bloated stage {name, pos, up, forward, scale,
    radius, flags, points [(x, y)]} and paths gives the collision points
    (24-byte records as tuples x, y, z, layer, flags, link, link layer), the
    layer table and the portal points. keys are (key, prop index) pairs;
    textures (prop index, name index) pairs, or None for no tag 6."""
    out = bytearray(struct.pack("<IB", PROPS_SIGNATURE, version))
    body = bytearray(struct.pack("<H", len(props)))
    for p in props:
        points = p.get("points", ())
        if stage == STAGE_STRIP:
            body += struct.pack("<H3f6B", p["name"], *p["pos"], *p.get("angles", (0, 0, 0)), p.get("scale", 128),
                                p.get("flags", 0), len(points))
            body += b"".join(struct.pack("<hh", dx, dy) for dx, dy in points)
        else:
            body += struct.pack("<H3f3f3fffBB", p["name"], *p["pos"], *p.get("up", (0, 0, -1)),
                                *p.get("forward", (0, 1, 0)), p.get("scale", 1.0), p.get("radius", 0.0),
                                p.get("flags", 0), len(points))
            body += b"".join(struct.pack("<ff", x, y) for x, y in points)
    out += record(stage, PROPS_TAG_PROPS, bytes(body))
    if stage != STAGE_STRIP:
        collision, layers, portals = paths
        out += record(stage, PROPS_TAG_COLLISION, struct.pack("<I", len(collision)) + b"".join(
            struct.pack("<3fIIHH", *c) for c in collision))
        out += record(stage, PROPS_TAG_LAYERS, struct.pack("<I", len(layers)) + b"".join(
            struct.pack("<H", v) for v in layers))
        out += record(stage, PROPS_TAG_PORTALS, struct.pack("<I", len(portals)) + b"".join(
            struct.pack("<ff", x, y) for x, y in portals))
    out += record(stage, PROPS_TAG_KEYS, struct.pack("<H", len(keys)) + b"".join(
        struct.pack("<HH", k, i) for k, i in keys))
    if textures is not None:
        out += record(stage, PROPS_TAG_TEXTURES, struct.pack("<BH", 0, len(textures)) + b"".join(
            struct.pack("<HH", i, n) for i, n in textures))
    out += record(stage, PROPS_TAG_END)
    return bytes(out)


def meadow_props(heights):
    """The meadow's Props chunk (Stripped) and its names: each prop at the
    ground height of the sample nearest to it."""
    models = sorted(set(name for name, *_ in layout.PROPS))
    names = [pseudo_path(layout.PROP_MODEL_FILE_IDS[m]) for m in models]
    names.append(pseudo_path(layout.PROP_BLIT_TEXTURE_FILE_ID))
    x0, _, _, y1 = layout.MAP_RECT
    rows, columns = heights.shape
    props = []
    for index, (model, x, y, yaw, scale, flags) in enumerate(layout.PROPS):
        i = min(max(int(round((x - x0) / layout.TILE)), 0), columns - 1)
        j = min(max(int(round((y1 - y) / layout.TILE)), 0), rows - 1)
        prop = {"name": models.index(model), "pos": (x, y, float(heights[j, i])), "angles": (0, 0, yaw),
                "scale": scale, "flags": flags}
        if index == layout.PROP_POINTS[0]:
            prop["points"] = layout.PROP_POINTS[1]
        props.append(prop)
    textures = ((layout.PROP_BLIT_TEXTURE_PROP, len(names) - 1),)
    return props_payload(STAGE_STRIP, props, layout.PROP_KEYS, textures), names


def props_orientation():
    """forward and up of every angle byte on each of the three angles alone,
    in single precision (numpy float32): lines "a b c forward up", the
    vectors' six components printed exactly (%.9g)."""
    import numpy as np
    unit = np.float32(6.2831854) / np.float32(256)
    out = []
    for axis in range(3):
        for byte in range(256):
            abc = [0, 0, 0]
            abc[axis] = byte
            u, v, w = (np.float32(b) * unit for b in abc)
            su, cu, sv, cv, sw, cw = np.sin(u), np.cos(u), np.sin(v), np.cos(v), np.sin(w), np.cos(w)
            forward = (sw * cv - cw * su * sv, cw * cu, -sw * sv - cw * su * cv)
            up = (-sv * cu, -su, -cv * cu)
            out.append(" ".join(["%d" % b for b in abc] + ["%.9g" % np.float32(f) for f in forward + up]))
    return "\n".join(out) + "\n"


def _chunks_across():
    x0, y0, x1, y1 = layout.MAP_RECT
    return int(-(-(x1 - x0) // layout.CHUNK)), int(-(-(y1 - y0) // layout.CHUNK))


SIGHT_SIGNATURE, SIGHT_VERSION = 0x53474854, 2


SHORE_SIGNATURE, SHORE_VERSION = 0x53484F52, 3


def shore_payload(chains):
    """The Shore chunk: each chain (flags, band height, opacity, frequency,
    points) names texture 0 of the chunk's list."""
    out = bytearray(struct.pack("<III", SHORE_SIGNATURE, SHORE_VERSION, len(chains)))
    for flags, height, opacity, frequency, points in chains:
        out += struct.pack("<I3fI", flags, height, opacity, frequency, len(points))
        for x, y in points:
            out += struct.pack("<2f", x, y)
        out += struct.pack("<I", 0)
    return bytes(out) + struct.pack("<BI", 255, 0)


def sight_payload():
    """The stripped Sight chunk: the header and the end tag; the client
    builds the sight data from the props and the zones."""
    return struct.pack("<II", SIGHT_SIGNATURE, SIGHT_VERSION) + bytes([255])


def meadow(stage=STAGE_STRIP):
    """The local world's map: its ground from terrain.py, the mission's
    camera above the spawn and the spawn as start list 0's first entry, two
    lights, the located points, the path data's start points, a fence, a ground profile for the spawn's chunk, the props (with their
    names), and the empty navigation-mesh chunk the loader expects."""
    import terrain  # numpy: only the whole map needs it
    layout.check()
    spawn = (int(layout.SPAWN[0]), int(layout.SPAWN[1]), 0, 0)
    props, prop_names = meadow_props(terrain.meadow_heights()[0])
    env, env_names = meadow_environment()
    zones, zone_names = zonegen.meadow_zones(pseudo_path)
    sound, sound_names = ambientgen.meadow_sound(pseudo_path)
    return client_map(stage, {
        HEADER: header_payload(),
        PARAMS: params_payload(),
        PROPS: props,
        TERRAIN: terrain.meadow_chunk(),
        MISSION: mission_payload(layout.MISSION_CAMERA_EYE, layout.MISSION_CAMERA_TARGET, ((spawn,), ())),
        LOCATIONS: locations_payload(stage, layout.LOCATIONS),
        PATH: path_payload(layout.PATH_STARTS, layout.PATH_CHECKSUM),
        LIGHT: light_payload(layout.MAP_LIGHTS),
        COLLISION: collision_payload([[(x, y, 0) for x, y in layout.FENCE]]),
        VISDATA: visdata_payload(layout.VIS_HEIGHT_PARAM, *_chunks_across(),
                                 [(*layout.VIS_PROFILE_CHUNK, layout.PLATEAU_HEIGHT - 1.0, 1.0, (1, 1, 254))]),
        ENVIRONMENT: env,
        WATER: water_payload(layout.WATER_REFLECT_QUALITY),
        SHORE: shore_payload([layout.SHORE_LOOP, layout.SHORE_BANK]),
        ZONES: zones,
        SIGHT: sight_payload(),
        NAVMESH: b"",
        SOUND: sound,
        CUBEMAP: ambientgen.meadow_cubemap(),
        OCCLUDERS: ambientgen.meadow_occluders(terrain.meadow_heights()[0]),
    }, {SOUND: sound_names, PROPS: prop_names, ZONES: zone_names, TERRAIN: [pseudo_path(file_id) for file_id in layout.TILE_FILE_IDS],
        ENVIRONMENT: env_names, WATER: [pseudo_path(file_id) for file_id in layout.WATER_NOISE_FILE_IDS],
        SHORE: [pseudo_path(layout.SURF_TEXTURE_FILE_ID)]})


def meadow_path_points():
    """Where the meadow's pathing must and must not lead, one "x y walkable"
    line each: the path data's start points, the corners of the patrol's
    square (agent 2 walks it), the pond's centre and the foot of the cliff
    halfway along it. The map tests ask the client's pathing maps."""
    lines = ["%g %g 1" % p for p in layout.PATH_STARTS]
    px, py = layout.AGENTS[1][2], layout.AGENTS[1][3]
    side = layout.PATROL_SIDE
    lines += ["%g %g 1" % c for c in ((px, py), (px + side, py), (px + side, py + side), (px, py + side))]
    lines.append("%g %g 0" % layout.POND_CENTRE if not layout.MAP_FLAGS & 1 else "%g %g 1" % layout.POND_CENTRE)
    lines.append("%g %g 0" % (layout.CLIFF_X, sum(layout.CLIFF_Y_RANGE) / 2))
    return "\n".join(lines) + "\n"


def _payload(spec, stage):
    if "hex" in spec:
        return bytes.fromhex(spec["hex"])
    if spec.get("header"):
        return header_payload(spec.get("version", HEADER_VERSION), spec.get("signature", HEADER_SIGNATURE))
    if "params" in spec:
        p = spec["params"]
        return params_payload(tuple(p["rect"]), p["flags"], tuple(p.get("guid", (0, 0, 0, 0))))
    if "names" in spec:
        names = [pseudo_path(n) if isinstance(n, int) else n for n in spec["names"]]
        return deps_payload(names, spec.get("signature", DEPS_SIGNATURE), spec.get("version", DEPS_VERSION),
                            spec.get("terminated", True))
    if "mission" in spec:
        m = spec["mission"]
        return mission_payload(m["eye"], m["target"], m.get("starts", ((), ())), m.get("pairs"))
    if "collision" in spec:
        c = spec["collision"]
        return collision_payload(c["polylines"], c.get("total"), c.get("count"))
    if "visdata" in spec:
        v = spec["visdata"]
        return visdata_payload(v["parameter"], v["columns"], v["rows"], v["profiles"], v.get("count"))
    if "lights" in spec:
        return light_payload(spec["lights"], spec.get("count"))
    if "locations" in spec:
        loc = spec["locations"]
        return locations_payload(stage, loc["lists"], loc.get("end", True))
    if "props" in spec:
        p = spec["props"]
        paths = (p.get("collision", ()), p.get("layers", ()), p.get("portals", ()))
        return props_payload(stage, p["list"], p.get("keys", ()), p.get("textures"), p.get("version", PROPS_VERSION),
                             paths)
    if "environment" in spec:
        return environment_payload(spec["environment"])
    if "records" in spec:
        return b"".join(record(stage, r["tag"], bytes.fromhex(r.get("hex", ""))) for r in spec["records"])
    return b""


def answer(request):
    if request["op"] in ambientgen.OPS:
        return ambientgen.answer(request)
    if request["op"] == "write":
        chunks = []
        for spec in request["chunks"]:
            stage = spec.get("stage", STAGE_BLOAT)
            kind = KIND_DEPS if "names" in spec else spec.get("kind", KIND_DATA)
            chunks.append((chunk_id(spec["base"], kind, stage), _payload(spec, stage)))
        return container(request.get("type", CLIENT_CONTAINER), chunks)
    if request["op"] == "props_orientation":
        return props_orientation().encode()
    if request["op"] == "environment":
        return environment_payload(request["environment"])
    if request["op"] == "meadow_environment":
        return meadow_environment()[0]
    if request["op"] == "polygon_weights":
        # Shapely's answer for points in a fading polygon: [found, weight]
        # each, the weight min(1, d^2 / fade^2) of the distance to the rim.
        from shapely.geometry import Point, Polygon
        poly = Polygon(request["polygon"])
        fade = request["fade"]
        out = []
        for x, y in request["points"]:
            inside = poly.contains(Point(x, y))
            d = poly.exterior.distance(Point(x, y))
            out.append([inside, 1.0 if fade == 0 else min(1.0, d * d / (fade * fade))])
        return json.dumps(out).encode()
    if request["op"] == "meadow":
        return meadow(request.get("stage", STAGE_STRIP))
    if request["op"] == "meadow_path_points":
        return meadow_path_points().encode()
    if request["op"] == "meadow_water":
        # The pond's first water setting: its ten values, then its two colours.
        kind, technique, values, color_a, color_b = layout.ENVIRONMENT["water"][0][:5]
        return " ".join([repr(float(v)) for v in values] + [str(color_a), str(color_b)]).encode()
    if request["op"] == "read":
        type_byte, chunks = read_container(bytes.fromhex(request["image"]))
        out = {"type": type_byte, "chunks": []}
        for cid, payload in chunks:
            entry = {"id": cid, "bytes": len(payload)}
            if cid >> 24 & 0xF == KIND_DEPS:
                entry["names"] = [[ord(c) for c in n] for n in read_deps(payload)]
            else:
                entry["hex"] = payload.hex()
            out["chunks"].append(entry)
        return json.dumps(out).encode()
    raise ValueError(request["op"])


def main(argv):
    if len(argv) == 3 and argv[1] == "--meadow":
        with open(argv[2], "wb") as f:
            f.write(meadow())
        return 0
    if len(argv) != 3:
        print(__doc__)
        return 2
    with open(argv[1], "rb") as f:
        request = json.loads(f.read())
    with open(argv[2], "wb") as f:
        f.write(answer(request))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
