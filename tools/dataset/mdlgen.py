#!/usr/bin/env python3
"""Writes model files in the expanded form from a small description.

Ours: a generator for the data set and for the model system's tests, written
from the model file format; it reads nothing of anyone else's.

Usage: mdlgen.py DESC.json OUT     (DESC may also be '-' for standard input)
       mdlgen.py --many LIST.json OUT
                                 LIST is a JSON array of descriptions; the
                                 files go to OUT.0, OUT.1, ... (Python starts
                                 once for them all)

The description is a JSON object; every key is optional:

  "type": 2 | 5                  container type (default 2)
  "form": "expanded" | "aux"     stream 2 (default) or the auxiliary stream 11;
         | "storedCloths"        or only stored cloth records, one after another,
                                 from "cloths" (see stored_cloth);
         | "kmet"                or a model effects file from "kmet" (see kmet)
  "texturePaths", "soundPaths", "materialFiles", "spawnNames", "lineage":
                                 name lists (chunks 4005, 4006, 4013, 4014, 4008)
  "skeleton": {...}              chunk 4001 (see skeleton_chunk)
  "geometry": {...}              chunk 4000 (see geometry_chunk)
  "aux": {...}                   the auxiliary chunks (see aux_container)
  "patch": [{"chunk": id, "offset": n, "u8"|"u16"|"u32"|"f32": v}, ...]
  "truncate": {"4001": n, ...}   drops the last n bytes of a chunk
  "append": {"4000": "hex"}      adds bytes at the end of a chunk
  "raw": {"4003": "hex"}         a chunk of the given bytes

Record words given as a list take ints as u32 (negative ones two's
complement) and floats as f32, so write 1.0 for a float one.

The layouts are those of engine/model/mdlformat.h; the two change together.
"""

import json
import math
import struct
import sys

VERSION = 38


def words(values):
    out = b""
    for v in values:
        if isinstance(v, float):
            out += struct.pack("<f", v)
        else:
            out += struct.pack("<I", v & 0xFFFFFFFF)
    return out


# Named fields of the cloud records, in word order (engine/model/mdlformat.h,
# MDL_CLOUD_* and MDL_EMITTER_*): a field of n > 1 words takes a list. A
# record given as a list is taken as its words.
CLOUD_FIELDS = [("flags", 1, 0), ("transform", 1, -1), ("material", 1, 0), ("scaleKey", 1, 0),
                ("scale", 1, 1.0), ("unused5", 1, 0), ("drag", 1, 0.0),
                ("force", 3, [0.0, 0.0, 0.0]), ("acceleration", 3, [0.0, 0.0, 0.0]),
                ("lifetime", 2, [1.0, 1.0]), ("cellsX", 1, 0), ("cellsY", 1, 0),
                ("flipStart", 1, 0), ("flipCount", 1, 0), ("fps", 1, 0.0),
                ("emitters", 1, 0), ("keys", 1, 0)]
EMITTER_FIELDS = [("kind", 1, 0), ("period", 1, 0.1), ("size", 2, [1.0, 1.0]), ("point", 1, 0),
                  ("velocity", 3, [0.0, 0.0, 0.0]), ("inherited", 2, [0.0, 0.0]),
                  ("radial", 2, [0.0, 0.0]), ("random", 2, [0.0, 0.0]), ("mass", 2, [1.0, 1.0]),
                  ("unused", 4, [0, 0, 0, 0])]


def record_words(record, fields):
    if isinstance(record, list):
        return record
    out = []
    for name, n, default in fields:
        v = record.get(name, default)
        out += v if n > 1 else [v]
    return out


def name_list(names):
    out = struct.pack("<I", len(names))
    for n in names:
        out += n.encode("utf-16-le") + b"\0\0"
    return out


def key_run(keys, fmt):
    """keys: [[time, v...], ...] -> times then values."""
    out = b"".join(struct.pack("<i", k[0]) for k in keys)
    for k in keys:
        out += struct.pack("<" + fmt, *k[1:])
    return out


def value_list(tracks, fmt):
    out = b""
    for t in tracks:
        out += struct.pack("<II", t["key"], len(t["keys"])) + key_run(t["keys"], fmt)
    return out


# ---------------------------------------------------------------- skeleton

def skeleton_chunk(s):
    cyl = s.get("cylinders", [])
    attach = s.get("attach", [])
    bones = s.get("bones", [{"pivot": [0.0, 0.0, 0.0], "flags": 0}])
    vis = s.get("vis", [])
    times = s.get("times", [])
    seqs = s.get("sequences", [{"id": 1, "start": 0, "end": 100000}])
    deformers = s.get("deformers", [])
    sounds = s.get("sounds", {})
    effects = sounds.get("effects", [])
    records = sounds.get("records", [])
    texanims = s.get("texAnims", [])
    color = s.get("colorAnims", [])
    cloudscale = s.get("cloudScaleAnims", [])
    c800 = s.get("const800", [])
    c2000 = s.get("const2000", [])
    c1000 = s.get("const1000", [])
    spawn = s.get("spawn", [])

    h = bytearray(88)
    struct.pack_into("<IIIIIIIIfIf", h, 0, s.get("version", VERSION), 0, s.get("flags", 0),
                     s.get("modelSig", 0), s.get("visSig", 0), len(cyl),
                     s.get("sequenceCount", len(seqs)), s.get("classFlags", 0),
                     s.get("impostorDistance", 0.0), s.get("linkKey", 0), s.get("scale", 1.0))
    struct.pack_into("<IIII", h, 44, s.get("boneCount", len(bones)), s.get("boneWord", 0),
                     len(attach), len(vis))
    struct.pack_into("<HHII", h, 60, len(times), len(spawn), len(effects), len(records))
    struct.pack_into("<II", h, 72, len(texanims), s.get("texAnimWord", 0))
    struct.pack_into("<HHBBBB", h, 80, len(color), len(deformers), len(cloudscale), len(c800),
                     len(c2000), len(c1000))
    out = bytes(h)
    for c in cyl:
        out += struct.pack("<Ifff", c[0], c[1], c[2], c[3])
    for a in attach:
        out += struct.pack("<IfffII", a[0], a[1], a[2], a[3], a[4], a[5])
    # bone tracks: the head table, then each key block
    for b in bones:
        out += struct.pack("<fffI", *b["pivot"], b["flags"])
    for b in bones:
        t, r, sc = b.get("trans", []), b.get("rot", []), b.get("scale", [])
        out += struct.pack("<HHH", len(t), len(r), len(sc))
        out += key_run(t, "fff") + key_run(r, "ffff") + key_run(sc, "fff")
    for v in vis:
        out += struct.pack("<III", v.get("parent", 0), len(v["times"]), v.get("initial", 0))
        out += b"".join(struct.pack("<i", t) for t in v["times"])
    out += b"".join(struct.pack("<i", t[0]) for t in times)
    out += bytes(t[1] for t in times)
    for q in seqs:
        out += struct.pack("<BIIIBBIf", q.get("anim", 0), q["id"], q.get("start", 0),
                           q.get("end", 0), q.get("first", 0), q.get("endEvent", 0),
                           q.get("loop", 0), q.get("value", 0.0))
    for d in deformers:
        refs = d.get("refs", [])
        out += struct.pack("<IIII", d.get("h0", 0), d.get("h1", 0), d.get("h2", 0), len(refs))
        out += b"".join(struct.pack("<I", x) for x in refs)
    # sound effects: the sequence indices, the 18-byte effects, the records
    for e in effects:
        out += struct.pack("<I", e["seq"])
    for e in effects:
        out += struct.pack("<IIfhhh", e.get("order", 0), e["path"], e.get("value", 1.0),
                           *e.get("offset", [0, 0, 0]))
    for r in records:
        out += bytes.fromhex(r)
    for t in texanims:
        out += struct.pack("<fffII", *t.get("base", [0.0, 0.0, 0.0]), t.get("flags", 0),
                           t.get("word", 0))
    for t in texanims:
        tr, sc = t.get("trans", []), t.get("scale", [])
        out += struct.pack("<HH", len(tr), len(sc)) + key_run(tr, "fff") + key_run(sc, "fff")
    out += value_list(color, "I") + value_list(cloudscale, "f") + value_list(c800, "f")
    out += value_list(c2000, "B") + value_list(c1000, "ffff")
    out += b"".join(struct.pack("<I", e[0]) for e in spawn)
    out += b"".join(struct.pack("<II", e[1], e[2]) for e in spawn)
    return out


# ---------------------------------------------------------------- geometry

FVF_SIZES = [(0x1, 12), (0x2, 4), (0x4, 12), (0x8, 4), (0x10, 12), (0x20, 12)]


def graphics_flags(model):
    return ((model & 0xFF0) << 4) | ((model >> 8) & 0x30) | (model & 0xF)


def vertex_bytes(gflags, v):
    """v: {"p": [3], "g": int, "n": [3], "c": argb, "t": [3], "b": [3], "uv": [[u, v]...]}"""
    out = b""
    fields = {0x1: ("fff", "p"), 0x2: ("I", "g"), 0x4: ("fff", "n"), 0x8: ("I", "c"),
              0x10: ("fff", "t"), 0x20: ("fff", "b")}
    for bit, _ in FVF_SIZES:
        if gflags & bit:
            fmt, key = fields[bit]
            val = v.get(key, 0 if fmt == "I" else [0.0, 0.0, 0.0])
            out += struct.pack("<" + fmt, *(val if isinstance(val, list) else [val]))
    sets = 0
    while gflags & (0x100 << sets):
        sets += 1
    uvs = v.get("uv", [])
    for i in range(sets):
        out += struct.pack("<ff", *(uvs[i] if i < len(uvs) else [0.0, 0.0]))
    return out


def geoset(g):
    idx = g["indices"]
    full = idx[0]
    l1 = idx[1] if len(idx) > 1 else full
    l2 = idx[2] if len(idx) > 2 else l1
    mflags = g.get("vertexFlags", 0x5)
    verts = g["vertices"]
    groups = g.get("groups", [1])  # transforms used by each vertex group
    transforms = g.get("transforms", [0])
    seams = g.get("seams", [])
    out = struct.pack("<HHIIIIIIII", g.get("material", 0), g.get("flags", 0), len(full), len(l1),
                      len(l2), g.get("vertexCount", len(verts)), mflags, len(groups),
                      len(transforms), len(seams))
    out += b"".join(struct.pack("<H", i) for i in full)
    if len(l1) != len(full):
        out += b"".join(struct.pack("<H", i) for i in l1)
    if len(l2) != len(l1):
        out += b"".join(struct.pack("<H", i) for i in l2)
    gf = graphics_flags(mflags)
    out += b"".join(vertex_bytes(gf, v) for v in verts)
    out += b"".join(struct.pack("<I", n) for n in groups)
    out += b"".join(struct.pack("<I", n) for n in transforms)
    out += b"".join(struct.pack("<III", *s) for s in seams)
    return out


def cloth(c):
    """An expanded cloth record (the cloth decoder's output layout); "raw"
    gives its bytes in hex outright (a record the decoder wrote)."""
    if "raw" in c:
        return bytes.fromhex(c["raw"])
    t = c.get("texSets", 1)
    verts = c["vertices"]  # [x, y, z, u0, v0, ...]
    n = len(verts)
    locks = c.get("lockCount", 1)
    idx = c["indices"]
    springs = c.get("springs", [])
    soft = c.get("softLocks", [])
    e0, e1 = c.get("edges0", []), c.get("edges1", [])
    cidx = c.get("coarseIndices", [])
    bary = c.get("bary", [])
    flags = c.get("flags", 0x2 if not cidx else 0)
    groups = c.get("groups", [1])
    trans = c.get("transRefs", [0])
    vrefs = c.get("vertexRefs", [0] * (n if flags & 0x40 else locks))
    out = struct.pack("<IIIBfBBBHIIIHHHHI", len(groups), len(trans), c.get("material", 0), flags,
                      c.get("weight", 1.0), c.get("rigidness", 4), c.get("bend", 0), t, n,
                      len(idx), locks, len(springs), len(soft), len(e0), len(e1),
                      c.get("coarseVertexCount", 0), len(cidx))
    out += b"".join(struct.pack("<I", x) for x in groups + trans + vrefs)
    for v in verts:
        out += struct.pack("<" + "f" * (3 + 2 * t), *v)
    out += b"".join(struct.pack("<H", i) for i in idx)
    for s in springs:
        out += struct.pack("<IIfffffff", *s)
    out += b"".join(struct.pack("<f", w) for w in soft)
    for edges in (e0, e1):
        out += b"".join(struct.pack("<HH", e[0], e[1]) for e in edges)
        out += b"".join(struct.pack("<f", e[2]) for e in edges)
    out += b"".join(struct.pack("<H", i) for i in cidx)
    out += b"".join(struct.pack("<fff", *b[:3]) for b in bary)
    out += b"".join(struct.pack("<HHH", *b[3:]) for b in bary)
    return out


def stored_cloth(c):
    """A stored cloth record, as the cloth block of a stored geometry chunk
    holds it (the cloth decoder's input layout). "grid": [cols, rows] makes
    the vertices and triangles of a flat grid of unit quads in the x-y plane
    (texture coordinates x / cols, y / rows), its first row being the first
    vertices; "vertices" and "indices" give them outright."""
    t = c.get("texSets", 1)
    if "grid" in c:
        cols, rows = c["grid"]
        verts = [[float(x), float(y), 0.0] + [x / cols, y / rows] * t
                 for y in range(rows + 1) for x in range(cols + 1)]
        idx = []
        for y in range(rows):
            for x in range(cols):
                i = y * (cols + 1) + x
                idx += [i, i + 1, i + cols + 2, i, i + cols + 2, i + cols + 1]
    else:
        verts, idx = c["vertices"], c["indices"]
    verts = c.get("vertices", verts)
    idx = c.get("indices", idx)
    n = c.get("vertexCount", len(verts))
    locks = c.get("lockCount", 1)
    flags = c.get("flags", 0)
    groups = c.get("groups", [1])
    trans = c.get("transRefs", [0])
    vrefs = c.get("vertexRefs", list(range(n if flags & 0x40 else locks)))
    springs = c.get("springs", [])
    soft = c.get("softLocks", [])  # [vertex, weight 0..255]
    out = struct.pack("<IIIBfBBBHIHBH", len(groups), len(trans), c.get("material", 0), flags,
                      c.get("weight", 1.0), c.get("rigidness", 4), c.get("bend", 0), t, n,
                      c.get("indexCount", len(idx)), locks, len(springs), len(soft))
    out += b"".join(struct.pack("<I", x) for x in groups + trans + vrefs)
    for v in verts:
        out += struct.pack("<" + "f" * (3 + 2 * t), *v)
    out += b"".join(struct.pack("<H", i) for i in idx)
    for s in springs:
        out += struct.pack("<IIfffffff", *s)
    out += b"".join(struct.pack("<HB", v, w) for v, w in soft)
    return out


def geometry_chunk(g):
    lights = g.get("lights", [])
    lanims = g.get("lightAnims", [])
    layered = g.get("layered", [])
    binary = g.get("binary", [])
    cloths = g.get("cloths", [])
    lightnings = g.get("lightnings", [])
    geosets = g.get("geosets", [])
    collision = g.get("collision", [])
    s400 = g.get("section400", [])
    streaks = g.get("streaks", {"systems": [], "records": []})
    s100 = g.get("section100", [])
    clouds = g.get("clouds", None)
    variant = g.get("variant", 0)

    layers = [ly for m in layered for ly in m["layers"]]
    btex = [t for m in binary for t in m.get("textures", [])]
    bconst = [k for m in binary for k in m.get("consts", [])]
    bxf = [x for m in binary for x in m.get("transforms", [])]
    flags = g.get("flags", 0)
    if cloths:
        flags |= 0x20

    h = bytearray(84)
    struct.pack_into("<IIIIII", h, 0, g.get("version", VERSION), 0, flags, g.get("modelSig", 0),
                     g.get("visSig", 0), 0)
    struct.pack_into("<BBHBBHIIff", h, 24, len(layered), len(binary), len(bconst), len(layers),
                     len(btex), len(bxf), variant, g.get("classFlags", 0),
                     g.get("lod1Error", 0.0), g.get("lod2Error", 0.0))
    struct.pack_into("<BBBB", h, 48, len(lights), len(streaks["systems"]), len(streaks["records"]), 0)
    if clouds:
        cs, es, ks = clouds["clouds"], clouds["emitters"], clouds.get("keys", [])
        struct.pack_into("<IIII", h, 52, 88 * len(cs) + 80 * len(es) + 24 * len(ks), len(cs),
                         len(es), len(ks))
    struct.pack_into("<IIHHHH", h, 68, len(geosets), len(s100), len(collision), len(s400),
                     len(lanims), len(lightnings))
    out = bytes(h)
    for li in lights:
        out += words(li) if isinstance(li, list) else bytes.fromhex(li)
    for a in lanims:
        col, f0, f1, f2 = (a.get(k, []) for k in ("color", "intensity", "near", "far"))
        out += struct.pack("<IIIIII", a["light"], 0, len(col), len(f0), len(f1), len(f2))
        out += b"".join(struct.pack("<f", k[0]) for k in col)
        out += b"".join(bytes(k[1:4]) for k in col)
        for tr in (f0, f1, f2):
            out += b"".join(struct.pack("<f", k[0]) for k in tr)
            out += b"".join(struct.pack("<f", k[1]) for k in tr)
    # layered materials: records, then the layer arrays over all layers
    for m in layered:
        out += struct.pack("<BBIBB", m.get("flags", 0), m.get("sort", 0), m.get("key", 0),
                           m.get("shader", 0), m.get("shaderCount", len(m["layers"])))
    if layered:
        out += b"".join(struct.pack("<H", ly.get("flags", 0)) for ly in layers)
        out += b"".join(struct.pack("<b", ly.get("array", 0)) for ly in layers)
        out += b"".join(struct.pack("<I", ly.get("hash", 0)) for ly in layers)
        out += bytes(ly.get("op", 0) for ly in layers)
        out += bytes(ly.get("path", 0) for ly in layers)
        if variant:
            out += bytes(ly.get("slot", 0) for ly in layers)
    for m in binary:
        out += struct.pack("<BBIBBB", m.get("flags", 0), m.get("kmat", 0), m.get("key", 0),
                           len(m.get("textures", [])), len(m.get("consts", [])),
                           len(m.get("transforms", [])))
    if binary:
        out += b"".join(struct.pack("<H", t.get("flags", 0)) for t in btex)
        out += bytes(t.get("path", 0) for t in btex)
        if variant:
            out += bytes(t.get("slot", 0) for t in btex)
        out += b"".join(struct.pack("<I", k.get("flags", 0)) for k in bconst)
        out += b"".join(struct.pack("<I", k.get("key", 0)) for k in bconst)
        out += b"".join(k["name"].encode() + b"\0" for k in bconst)
        out += b"".join(struct.pack("<I", x.get("flags", 0)) for x in bxf)
        out += b"".join(struct.pack("<I", x.get("hash", 0)) for x in bxf)
    if cloths:
        data = b"".join(cloth(c) for c in cloths)
        out += struct.pack("<II", len(data), len(cloths)) + data
    if lightnings:
        out += b"".join(words(ln["words"]) for ln in lightnings)
        out += b"".join(words(s) for ln in lightnings for s in ln["sources"])
        out += b"".join(words(t) for ln in lightnings for t in ln["targets"])
    out += b"".join(geoset(gs) for gs in geosets)
    for c in collision:
        out += struct.pack("<II", len(c["indices"]), len(c["vertices"]))
        out += b"".join(struct.pack("<H", i) for i in c["indices"])
        out += b"".join(struct.pack("<fff", *v) for v in c["vertices"])
    for r in s400:
        out += bytes.fromhex(r)
    if streaks["systems"]:
        out += b"".join(words(s) for s in streaks["systems"])
        out += b"".join(words(r) for r in streaks["records"])
    for r in s100:
        out += struct.pack("<I", len(r)) + b"".join(struct.pack("<II", *p) for p in r)
    if clouds:
        out += b"".join(words(record_words(c, CLOUD_FIELDS)) for c in clouds["clouds"])
        out += b"".join(words(record_words(e, EMITTER_FIELDS)) for e in clouds["emitters"])
        ks = clouds.get("keys", [])
        out += b"".join(words(k["record"]) for k in ks)
        out += b"".join(words([k["value"]]) for k in ks)
        out += b"".join(struct.pack("<I", k["kind"]) for k in ks)
    return out


# ---------------------------------------------------------------- containers

def container(rtype, chunks):
    out = b"fftk" + bytes([rtype])
    for cid, data in chunks:
        if data:  # an empty chunk is left out: readers treat both alike
            out += struct.pack("<II", cid, len(data)) + data
    return out


def aux_container(a):
    chunks = [(4012, struct.pack("<III", 1, a.get("geomClassFlags", 0), a.get("skelClassFlags", 0)))]
    shapes = a.get("collision", [])
    if shapes:
        chunks.append((4004, struct.pack("<II", 2, len(shapes)) +
                       b"".join(struct.pack("<BBBBfff", *s) for s in shapes)))
    cyl = a.get("cylinders", [])
    if cyl:
        chunks.append((4007, struct.pack("<II", 1, len(cyl)) +
                       b"".join(struct.pack("<Ifff", *c) for c in cyl)))
    planes = a.get("planes", [])
    if planes:
        data = struct.pack("<II", 1, len(planes))
        for p in planes:
            data += struct.pack("<II", p["tag"], len(p["planes"]))
            data += b"".join(struct.pack("<ffff", *q) for q in p["planes"])
        chunks.append((4011, data))
    return container(2, chunks)


class Blob:
    """Bytes with rel fields: each holds the offset from itself to a label."""

    def __init__(self):
        self.data = bytearray()
        self.labels = {}
        self.fixups = []

    def u32(self, value):
        self.data += struct.pack("<I", value & 0xFFFFFFFF)

    def f32(self, value):
        self.data += struct.pack("<f", value)

    def rel(self, label):
        self.fixups.append((len(self.data), label))
        self.u32(0)

    def mark(self, label):
        self.labels[label] = len(self.data)

    def words(self, label, values):
        self.mark(label)
        for v in values:
            self.u32(v)

    def utf16(self, label, text):
        self.mark(label)
        self.data += text.encode("utf-16-le") + b"\0\0"

    def done(self):
        for pos, label in self.fixups:
            target = self.labels.get(label, pos) if label else pos
            struct.pack_into("<i", self.data, pos, target - pos)
        return bytes(self.data)


def kmet(k):
    """A model effects file ("KMET"); every key is optional:

      "flags": n                 bit 0: texture and binary names are file ids
      "effects": [{"key", "flags", "layers": [{"texOp", "texType", "texIndex",
                   "texFlags", "texArray"}]}]          keys ascending
      "binaryNames": [path | id]                        ascending
      "binary": [[record per binary name] per effect]: {"material": path | id,
                 "textures": [[source, index]], "params": [[name, kind, value]]}
      "constantNames": [text], "constantValues": [[f, f, f, f]],
      "textures": [path | id], "colors": [argb]
      "sizeCheck": n             the word at 8 (default 0)
      "patch": [{"offset", "u32"}], "truncate": n   damage for the tests
    """
    ids = k.get("flags", 0) & 1
    effects = k.get("effects", [])
    names = k.get("binaryNames", [])
    tables = k.get("binary", [])
    b = Blob()
    b.data += b"KMET"
    b.u32(1)
    b.u32(k.get("sizeCheck", 0))
    b.u32(k.get("flags", 0))
    b.u32(len(effects))
    b.rel("keys")
    b.u32(0)
    b.rel("effects")
    b.u32(len(names))
    b.rel("binaryNames")
    b.rel("binaryTables")
    b.u32(0)
    b.rel("constantNames")
    b.u32(len(k.get("textures", [])))
    b.rel("textures")
    b.u32(len(k.get("colors", [])))
    b.rel("colors")
    b.u32(0)
    b.rel("constantValues")
    b.words("keys", [e["key"] for e in effects])
    b.mark("effects")
    for i in range(len(effects)):
        b.rel("effect%d" % i)
    fields = ("texOp", "texType", "texIndex", "texFlags", "texArray")
    for i, e in enumerate(effects):
        layers = e.get("layers", [])
        b.mark("effect%d" % i)
        b.u32(e.get("flags", 0))
        b.u32(len(layers))
        for f in fields:
            b.rel("e%d%s" % (i, f))
        for f in fields:
            b.words("e%d%s" % (i, f), [layer.get(f, 0) for layer in layers])
    b.mark("binaryNames")
    for i, n in enumerate(names):
        if ids:
            b.u32(n)
        else:
            b.rel("bname%d" % i)
    for i, n in enumerate(names):
        if not ids:
            b.utf16("bname%d" % i, n)
    b.mark("binaryTables")
    for i in range(len(tables)):
        b.rel("btable%d" % i)
    for i, table in enumerate(tables):
        b.mark("btable%d" % i)
        for j, r in enumerate(table):
            p = "b%d_%d" % (i, j)
            if ids:
                b.u32(r.get("material", 0))
            else:
                b.rel(p + "mat")
            b.u32(len(r.get("textures", [])))
            b.rel(p + "src")
            b.rel(p + "tex")
            b.u32(len(r.get("params", [])))
            b.rel(p + "pname")
            b.rel(p + "pkind")
            b.rel(p + "pvalue")
        for j, r in enumerate(table):
            p = "b%d_%d" % (i, j)
            if not ids:
                b.utf16(p + "mat", r.get("material", ""))
            b.words(p + "src", [t[0] for t in r.get("textures", [])])
            b.words(p + "tex", [t[1] for t in r.get("textures", [])])
            for n, f in enumerate(("pname", "pkind", "pvalue")):
                b.words(p + f, [q[n] for q in r.get("params", [])])
    b.mark("constantNames")
    for i in range(len(k.get("constantNames", []))):
        b.rel("cname%d" % i)
    for i, n in enumerate(k.get("constantNames", [])):
        b.mark("cname%d" % i)
        b.data += n.encode("ascii") + b"\0"
    b.mark("textures")
    for i, t in enumerate(k.get("textures", [])):
        if ids:
            b.u32(t)
        else:
            b.rel("tex%d" % i)
    for i, t in enumerate(k.get("textures", [])):
        if not ids:
            b.utf16("tex%d" % i, t)
    b.words("colors", k.get("colors", []))
    b.mark("constantValues")
    for v in k.get("constantValues", []):
        for f in v:
            b.f32(f)
    data = bytearray(b.done())
    for p in k.get("patch", []):
        struct.pack_into("<I", data, p["offset"], p["u32"] & 0xFFFFFFFF)
    if k.get("truncate"):
        data = data[:-k["truncate"]]
    return bytes(data)

# ---------------------------------------------------------------- stored form
#
# The form the file server delivers (stream 0): the same description, with
# the geosets' vertex streams packed (directions in two u16, texture
# coordinates as integer runs and u16 fractions), key times as delta-delta
# VLE integers, bone rotations as three angle words ("angles": [[time, a0,
# a1, a2], ...] in radians, R = Rx Ry Rz), name lists behind a version
# word, and the count words in the sections. expanded_of_stored() gives the
# expanded form the client's expansion makes of it, from the same packed
# values, so the two can be compared byte for byte (reduced levels and
# animation files aside: those need the client's reduction and the other
# files).

def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


K_DIR_X = f32(2.0 / 65535.0)
K_DIR_Y = f32(2.0 / 32767.0)
K_UV = 65537.0 / 4294967296.0


def pack_direction(n):
    x, y, z = n
    u0 = max(0, min(65535, int(round((x + 1.0) * 65535.0 / 2.0))))
    u1 = max(0, min(32767, int(round((y + 1.0) * 32767.0 / 2.0))))
    return u0, u1 | (0x8000 if z < 0 else 0)


def unpack_direction(u0, u1):
    x = f32(f32(u0 * K_DIR_X) - 1.0)
    y = f32(f32((u1 & 0x7FFF) * K_DIR_Y) - 1.0)
    s = min(f32(f32(x * x) + f32(y * y)), 1.0)
    z = f32(math.sqrt(f32(1.0 - s)))
    return [x, y, -z if u1 & 0x8000 else z]


def uv_code(c):
    whole = math.floor(c)
    frac = int(round((c - whole) * 65535.0))
    if frac > 65535:
        whole, frac = whole + 1, 0
    return int(whole), frac


def uv_decode(whole, frac):
    return f32(f32(frac * K_UV) + whole)


def runs(parts):
    out = []
    for p in parts:
        if out and out[-1][0] == p and out[-1][1] < 65535:
            out[-1][1] += 1
        else:
            out.append([p, 1])
    return out


def vle_times(times):
    """A key time list as unsigned delta-delta VLE integers."""
    out = bytearray()
    p1 = p2 = 0
    for t in times:
        t &= 0xFFFFFFFF
        pred = (2 * p1 - p2) & 0xFFFFFFFF
        d = (t - pred) & 0xFFFFFFFF
        sign = 0x40
        if d >= 0x80000000:
            d, sign = (pred - t) & 0xFFFFFFFF, 0
        b = [(d & 0x3F) | sign]
        rest, shift = d >> 6, 0
        while rest:
            if len(b) == 4:
                b.append(rest & 0x1F)
                rest = 0
                break
            b.append(rest & 0x7F)
            rest >>= 7
        for i in range(len(b) - 1):
            b[i] |= 0x80
        out += bytes(b)
        p2, p1 = p1, t
    return bytes(out)


def vle_word(value, previous):
    """One signed delta VLE word: value against previous (16-bit)."""
    d = (value - previous) & 0xFFFF
    sign = 0
    if d >= 0x8000:
        d, sign = (previous - value) & 0xFFFF, 0x40
    b = [(d & 0x3F) | sign]
    if d >> 6:
        b.append((d >> 6) & 0x7F)
        if d >> 13:
            b.append(d >> 13)
    for i in range(len(b) - 1):
        b[i] |= 0x80
    return bytes(b)


def angle_word(a):
    return int(round((a + math.pi) * 65535.0 / (2.0 * math.pi))) % 65536


def quaternion(words_):
    """The client's quaternion of three angle words, in double, then f32."""
    c, s = [], []
    for w in words_:
        a = w * (2.0 * math.pi / 65535.0) - math.pi
        c.append(math.cos(a))
        s.append(math.sin(a))
    rx = [[1, 0, 0], [0, c[0], s[0]], [0, -s[0], c[0]]]
    ry = [[c[1], 0, -s[1]], [0, 1, 0], [s[1], 0, c[1]]]
    rz = [[c[2], s[2], 0], [-s[2], c[2], 0], [0, 0, 1]]
    t = [[rx[i][0] * ry[0][j] + rx[i][1] * ry[1][j] + rx[i][2] * ry[2][j] for j in range(3)]
         for i in range(3)]
    r = [[t[i][0] * rz[0][j] + t[i][1] * rz[1][j] + t[i][2] * rz[2][j] for j in range(3)]
         for i in range(3)]
    trace = r[0][0] + r[1][1] + r[2][2]
    if trace > 0:
        e = math.sqrt(trace + 1)
        k = 0.5 / e
        q = [(r[1][2] - r[2][1]) * k, (r[2][0] - r[0][2]) * k, (r[0][1] - r[1][0]) * k, e / 2]
    elif r[0][0] > r[1][1] and r[0][0] > r[2][2]:
        e = math.sqrt(r[0][0] - r[1][1] - r[2][2] + 1)
        k = 0.5 / e if e else 0
        q = [e / 2, (r[0][1] + r[1][0]) * k, (r[0][2] + r[2][0]) * k, (r[1][2] - r[2][1]) * k]
    elif r[1][1] > r[2][2]:
        e = math.sqrt(r[1][1] - r[0][0] - r[2][2] + 1)
        k = 0.5 / e if e else 0
        q = [(r[0][1] + r[1][0]) * k, e / 2, (r[1][2] + r[2][1]) * k, (r[2][0] - r[0][2]) * k]
    else:
        e = math.sqrt(r[2][2] - r[0][0] - r[1][1] + 1)
        k = 0.5 / e if e else 0
        q = [(r[0][2] + r[2][0]) * k, (r[1][2] + r[2][1]) * k, e / 2, (r[0][1] - r[1][0]) * k]
    return [f32(v) for v in q]


def rotation_keys(angles):
    """[[time, a0, a1, a2]] -> (stored words per key, expanded [[time, x, y, z, w]])."""
    keys, out, prev = [], [], None
    for k in angles:
        w = [angle_word(a) for a in k[1:4]]
        q = quaternion(w)
        if prev is None:
            neg = q[3] < 0
        else:
            dot = 0.0
            for a, b in zip(q, prev):
                dot = f32(dot + f32(a * b))
            neg = dot < 0
        if neg:
            q = [-v for v in q]
        prev = q
        keys.append(w)
        out.append([k[0]] + q)
    return keys, out


def fvf_make(tangents, bitangents, groups_always, sets, groups):
    model = ((1 << sets) - 1) << 4 | 0x1 | 0x4
    if tangents:
        model |= 0x1000
    if bitangents:
        model |= 0x2000
    if groups_always or groups > 1:
        model |= 0x2
    return model


def geoset_parts(g, groups_always):
    """(stored bytes, the expanded description) of a geoset description."""
    verts = g["vertices"]
    n = len(verts)
    sets = g.get("texSets", len(verts[0].get("uv", [])) if verts else 0)
    tang = "t" in verts[0]
    bitang = "b" in verts[0]
    groups = g.get("groups", [1])
    transforms = g.get("transforms", [0])
    seams = g.get("seams", [])
    full = g["indices"][0]
    g0 = (0x8 if tang else 0) | (0x10 if bitang else 0) | (0x20 if g.get("flags", 0) & 1 else 0)
    g0 |= (0x2 if g.get("noLevel1") else 0) | (0x4 if g.get("noLevel2") else 0)
    out = struct.pack("<8I", g0, g.get("material", 0), len(full), n, sets, len(groups),
                      len(transforms), len(seams))
    out += b"".join(struct.pack("<H", i) for i in full)
    out += b"".join(struct.pack("<fff", *v["p"]) for v in verts)
    dec = [dict(v) for v in verts]
    for key in ("n", "t", "b"):
        if key == "n" or key in verts[0]:
            for v, d in zip(verts, dec):
                u = pack_direction(v.get(key, [0.0, 0.0, 1.0]))
                out += struct.pack("<HH", *u)
                d[key] = unpack_direction(*u)
    codes = [[uv_code(c) for c in (v["uv"][s] if s < len(v.get("uv", [])) else [0.0, 0.0])]
             for s in range(sets) for v in verts]
    ru = runs([c[0][0] for c in codes])
    rv = runs([c[1][0] for c in codes])
    out += struct.pack("<HH", len(ru), len(rv))
    out += b"".join(struct.pack("<H", r[1]) for r in ru + rv)
    out += b"".join(struct.pack("<h", r[0]) for r in ru + rv)
    out += b"".join(struct.pack("<HH", c[0][1], c[1][1]) for c in codes)
    for d in dec:
        d["uv"] = []
    for i, c in enumerate(codes):
        dec[i % n]["uv"].append([uv_decode(*c[0]), uv_decode(*c[1])])
    counts = [sum(1 for v in verts if v.get("g", 0) == k) for k in range(len(groups))]
    out += b"".join(struct.pack("<H", c) for c in counts)
    out += bytes(groups) + bytes(transforms)
    out += b"".join(struct.pack("<III", *s) for s in seams)
    exp = {"material": g.get("material", 0), "flags": g.get("flags", 0) & 1, "indices": [full],
           "vertices": dec, "groups": groups, "transforms": transforms, "seams": seams,
           "vertexFlags": fvf_make(tang, bitang, groups_always, sets, len(groups))}
    return out, exp


def stored_geometry(g):
    """(chunk 3000, the expanded description of its geometry)."""
    exp = dict(g)
    full = geometry_chunk(g)  # the copied sections, with their counts moved
    flags = struct.unpack_from("<I", full, 8)[0] | (0x20 if g.get("cloths") else 0)
    parts = [geoset_parts(gs, flags & 1) for gs in g.get("geosets", [])]
    exp["geosets"] = [p[1] for p in parts]
    if g.get("geosets"):
        flags |= 0x8
    exp["flags"] = flags & ~0x20
    body = geometry_chunk(dict(exp, geosets=[], cloths=[]))[84:]
    h = bytearray(full[:48])
    struct.pack_into("<I", h, 8, flags)
    lights, lanims = g.get("lights", []), g.get("lightAnims", [])
    # Re-cut the expanded sections and put the count words back in.
    cursor = 0

    def take(n):
        nonlocal cursor
        cursor += n
        return body[cursor - n:cursor]
    out = bytes(h)
    if flags & 0x2:
        out += struct.pack("<I", len(lights)) + take(28 * len(lights))
    if flags & 0x40:
        out += struct.pack("<I", len(lanims))
        for _ in lanims:
            hd = take(24)
            c, a, b, d = struct.unpack_from("<4I", hd, 8)
            out += hd + take(7 * c + 8 * (a + b + d))
    rest = body[cursor:]
    # Materials up to the cloths come next; recompute their sizes.
    lay, bina, consts, layers, tex, xf, variant = (h[24], h[25], struct.unpack_from("<H", h, 26)[0],
                                                   h[28], h[29], struct.unpack_from("<H", h, 30)[0],
                                                   struct.unpack_from("<I", h, 32)[0])
    size = 0
    if lay:
        size += lay * 8 + layers * 9 + (layers if variant else 0)
    if bina:
        size += bina * 9 + tex * (4 if variant else 3) + consts * 8
        pos = size
        for _ in range(consts):
            pos = rest.index(b"\0", pos) + 1
        size = pos + xf * 8
    out += rest[:size]
    rest = rest[size:]
    if g.get("cloths"):
        data = b"".join(stored_cloth(c) for c in g["cloths"])
        out += struct.pack("<II", len(data), len(g["cloths"])) + data
    lightnings = g.get("lightnings", [])
    if lightnings:
        srcs = sum(len(ln["sources"]) for ln in lightnings)
        tgts = sum(len(ln["targets"]) for ln in lightnings)
        n = 48 * len(lightnings) + 24 * srcs + 16 * tgts
        out += struct.pack("<III", len(lightnings), srcs, tgts) + rest[:n]
        rest = rest[n:]
    if flags & 0x8:
        out += struct.pack("<I", len(parts)) + b"".join(p[0] for p in parts)
    collision, s400 = g.get("collision", []), g.get("section400", [])
    streaks, s100 = g.get("streaks", {"systems": [], "records": []}), g.get("section100", [])
    clouds = g.get("clouds")
    tail = b""
    if flags & 0x10:
        tail += struct.pack("<I", len(collision))
    for c in collision:
        tail += struct.pack("<II", len(c["indices"]), len(c["vertices"]))
        tail += b"".join(struct.pack("<H", i) for i in c["indices"])
        tail += b"".join(struct.pack("<fff", *v) for v in c["vertices"])
    if flags & 0x400:
        tail += struct.pack("<I", len(s400)) + b"".join(bytes.fromhex(r) for r in s400)
    if streaks["systems"]:
        tail += struct.pack("<II", len(streaks["systems"]), len(streaks["records"]))
        tail += b"".join(words(s) for s in streaks["systems"])
        tail += b"".join(words(r) for r in streaks["records"])
    if flags & 0x100:
        tail += struct.pack("<I", len(s100))
    for r in s100:
        tail += struct.pack("<I", len(r)) + b"".join(struct.pack("<II", *p) for p in r)
    if clouds:
        tail += full[52:68]
        tail += b"".join(words(record_words(c, CLOUD_FIELDS)) for c in clouds["clouds"])
        tail += b"".join(words(record_words(e, EMITTER_FIELDS)) for e in clouds["emitters"])
        ks = clouds.get("keys", [])
        tail += b"".join(words(k["record"]) for k in ks)
        tail += b"".join(words([k["value"]]) for k in ks)
        tail += b"".join(struct.pack("<I", k["kind"]) for k in ks)
    return out + tail, exp


def bind_sounds(effects, seq_ids):
    """The client's binding of stored effects to a sequence list sorted by id."""
    import bisect
    bound = []
    for e in effects:
        i = bisect.bisect_left(seq_ids, e["seqId"]) + e.get("occurrence", 0)
        if i < len(seq_ids) and seq_ids[i] == e["seqId"]:
            bound.append((i, e.get("order", 0), e))
        elif e["seqId"] == 0xD3BDF2C9:
            bound.append((0x10000, 0, e))
    bound.sort(key=lambda b: (b[0], b[1] - (1 << 32) if b[1] & 0x80000000 else b[1]))
    return [dict(b[2], seq=b[0], order=b[1]) for b in bound]


def stored_skeleton(s):
    """(chunk 3001, the expanded description of its skeleton)."""
    exp = dict(s)
    cyl = s.get("cylinders", [])
    attach = s.get("attach", [])
    bones = s.get("bones", [{"pivot": [0.0, 0.0, 0.0], "flags": 0}])
    vis = s.get("vis", [])
    times = s.get("times", [])
    seqs = s.get("sequences", [{"id": 1, "start": 0, "end": 100000}])
    deformers = s.get("deformers", [])
    sounds = s.get("sounds", {})
    effects = sounds.get("effects", [])
    records = sounds.get("records", [])
    texanims = s.get("texAnims", [])
    color = s.get("colorAnims", [])
    cloudscale = s.get("cloudScaleAnims", [])
    c800, c2000, c1000 = s.get("const800", []), s.get("const2000", []), s.get("const1000", [])
    spawn = s.get("spawn", [])
    flags = s.get("flags", 0) & 0x7
    for bit, present in ((0x8, attach), (0x10, bones), (0x100, times), (0x4000, deformers),
                         (0x200, effects or records), (0x40, color), (0x20, texanims),
                         (0x800, c800), (0x2000, c2000), (0x1000, c1000), (0x8000, spawn),
                         (0x80, vis), (0x400, cloudscale)):
        if present:
            flags |= bit
    exp["flags"] = flags
    out = struct.pack("<IIIIIIIIfIf", s.get("version", VERSION), 0, flags, s.get("modelSig", 0),
                      s.get("visSig", 0), len(cyl), len(seqs), s.get("classFlags", 0),
                      s.get("impostorDistance", 0.0), s.get("linkKey", 0), s.get("scale", 1.0))
    for c in cyl:
        out += struct.pack("<Ifff", c[0], c[1], c[2], c[3])
    if attach:
        out += struct.pack("<I", len(attach))
        for a in attach:
            out += struct.pack("<IfffII", a[0], a[1], a[2], a[3], a[4], a[5])
    if flags & 0x10:
        out += struct.pack("<II", len(bones), s.get("boneWord", 0))
        ebones = []
        for b in bones:
            t, sc = b.get("trans", []), b.get("scale", [])
            keys, rot = rotation_keys(b.get("angles", []))
            out += struct.pack("<fffIHHH", *b["pivot"], b["flags"], len(t), len(keys), len(sc))
            out += vle_times([k[0] for k in t])
            out += b"".join(struct.pack("<fff", *k[1:]) for k in t)
            out += vle_times([k[0] for k in rot])
            prev = [0, 0, 0]
            for w in keys:
                for i in range(3):
                    out += vle_word(w[i], prev[i])
                prev = w
            out += vle_times([k[0] for k in sc])
            out += b"".join(struct.pack("<fff", *k[1:]) for k in sc)
            ebones.append(dict(b, rot=rot))
        exp["bones"] = ebones
    if times:
        out += struct.pack("<I", len(times)) + b"".join(struct.pack("<i", t[0]) for t in times)
        out += bytes(t[1] for t in times)
    for q in seqs:
        out += struct.pack("<IIIBBfI", q["id"], q.get("start", 0), q.get("end", 0), q.get("first", 0),
                           q.get("endEvent", 0), q.get("value", 0.0), q.get("loop", 0))
    if deformers:
        out += struct.pack("<I", len(deformers))
        for d in deformers:
            refs = d.get("refs", [])
            out += struct.pack("<IIII", d.get("h0", 0), d.get("h1", 0), d.get("h2", 0), len(refs))
            out += b"".join(struct.pack("<I", x) for x in refs)
    if flags & 0x200:
        out += struct.pack("<II", len(effects), len(records))
        for e in effects:
            out += struct.pack("<IIBBfhhh", e.get("order", 0), e["seqId"], e.get("occurrence", 0),
                               e["path"], e.get("value", 1.0), *e.get("offset", [0, 0, 0]))
        out += b"".join(bytes.fromhex(r) for r in records)
        exp["sounds"] = {"effects": bind_sounds(effects, [q["id"] for q in seqs]), "records": records}
    if color:
        out += struct.pack("<I", len(color)) + value_list(color, "I")
    if texanims:
        out += struct.pack("<II", len(texanims), s.get("texAnimWord", 0))
        for t in texanims:
            tr, sc = t.get("trans", []), t.get("scale", [])
            out += struct.pack("<fffIIHH", *t.get("base", [0.0, 0.0, 0.0]), t.get("flags", 0),
                               t.get("word", 0), len(tr), len(sc))
            out += vle_times([k[0] for k in tr]) + b"".join(struct.pack("<fff", *k[1:]) for k in tr)
            out += vle_times([k[0] for k in sc]) + b"".join(struct.pack("<fff", *k[1:]) for k in sc)
    for lst, fmt in ((c800, "f"), (c2000, "B"), (c1000, "ffff")):
        if lst:
            out += struct.pack("<I", len(lst)) + value_list(lst, fmt)
    if spawn:
        out += struct.pack("<I", len(spawn)) + b"".join(struct.pack("<I", e[0]) for e in spawn)
        out += bytes(e[1] for e in spawn) + bytes(e[2] for e in spawn)
    if vis:
        out += struct.pack("<I", len(vis))
        for v in vis:
            out += struct.pack("<III", v.get("parent", 0), len(v["times"]), v.get("initial", 0))
            out += b"".join(struct.pack("<i", t) for t in v["times"])
    if cloudscale:
        out += struct.pack("<I", len(cloudscale)) + value_list(cloudscale, "f")
    return out, exp


def versioned(names):
    return struct.pack("<I", 1) + name_list(names)


def stored(desc):
    """(the stored container, the description of its expanded form)."""
    exp = dict(desc)
    chunks = []
    if "geometry" in desc:
        data, exp["geometry"] = stored_geometry(desc["geometry"])
        chunks.append((3000, data))
    if "skeleton" in desc:
        data, exp["skeleton"] = stored_skeleton(desc["skeleton"])
        chunks.append((3001, data))
    aux = desc.get("aux", {})
    if aux.get("collision"):
        chunks.append((3002, struct.pack("<II", 2, len(aux["collision"])) +
                       b"".join(struct.pack("<BBBBfff", *s) for s in aux["collision"])))
    for key, cid in (("texturePaths", 3003), ("soundPaths", 3004), ("materialFiles", 3008),
                     ("spawnNames", 3009)):
        if key in desc:
            chunks.append((cid, versioned(desc[key])))
    if desc.get("animFiles"):
        chunks.append((3005, versioned(desc["animFiles"])))
    if aux.get("planes"):
        data = struct.pack("<II", 1, len(aux["planes"]))
        for p in aux["planes"]:
            data += struct.pack("<II", p["tag"], len(p["planes"]))
            data += b"".join(struct.pack("<ffff", *q) for q in p["planes"])
        chunks.append((3007, data))
    for cid, hexbytes in desc.get("raw", {}).items():
        chunks.append((int(cid), bytes.fromhex(hexbytes)))
    exp.pop("raw", None)
    exp.pop("animFiles", None)
    return container(desc.get("type", 2), sorted(chunks)), exp


def expanded_of_stored(desc):
    """The expanded form (stream 2) the client makes of stored(desc)."""
    return build(stored(desc)[1])


def aux_of_stored(desc):
    """The auxiliary container (stream 11) the client makes of stored(desc)."""
    s = desc.get("skeleton", {})
    g = desc.get("geometry", {})
    aux = dict(desc.get("aux", {}), cylinders=s.get("cylinders", []),
               geomClassFlags=g.get("classFlags", 0), skelClassFlags=s.get("classFlags", 0))
    return aux_container(aux)



def build(desc):
    if desc.get("form") == "stored":
        return stored(desc)[0]
    if desc.get("form") == "expandedOfStored":
        return expanded_of_stored(desc)
    if desc.get("form") == "auxOfStored":
        return aux_of_stored(desc)
    if desc.get("form") == "kmet":
        return kmet(desc.get("kmet", {}))
    if desc.get("form") == "aux":
        return aux_container(desc.get("aux", {}))
    if desc.get("form") == "storedCloths":
        return b"".join(stored_cloth(c) for c in desc.get("cloths", []))
    chunks = {}
    if "geometry" in desc:
        chunks[4000] = geometry_chunk(desc["geometry"])
    if "skeleton" in desc:
        chunks[4001] = skeleton_chunk(desc["skeleton"])
    for key, cid in (("texturePaths", 4005), ("soundPaths", 4006), ("materialFiles", 4013),
                     ("spawnNames", 4014)):
        if key in desc:
            chunks[cid] = name_list(desc[key])
    if desc.get("lineage"):
        chunks[4008] = name_list(desc["lineage"])
    for p in desc.get("patch", []):
        data = bytearray(chunks[p["chunk"]])
        for fmt, kind in (("<B", "u8"), ("<H", "u16"), ("<I", "u32"), ("<f", "f32"), ("<i", "i32")):
            if kind in p:
                struct.pack_into(fmt, data, p["offset"], p[kind])
        chunks[p["chunk"]] = bytes(data)
    for cid, n in desc.get("truncate", {}).items():
        chunks[int(cid)] = chunks[int(cid)][:-n]
    for cid, hexbytes in desc.get("append", {}).items():
        chunks[int(cid)] = chunks[int(cid)] + bytes.fromhex(hexbytes)
    for cid, hexbytes in desc.get("raw", {}).items():
        chunks[int(cid)] = bytes.fromhex(hexbytes)
    return container(desc.get("type", 2), sorted(chunks.items()))


def main(argv):
    if len(argv) == 4 and argv[1] == "--many":
        with open(argv[2], encoding="utf-8") as src:
            descs = json.load(src)
        for i, desc in enumerate(descs):
            with open("%s.%d" % (argv[3], i), "wb") as f:
                f.write(build(desc))
        return 0
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    src = sys.stdin if argv[1] == "-" else open(argv[1], encoding="utf-8")
    with src:
        desc = json.load(src)
    with open(argv[2], "wb") as f:
        f.write(build(desc))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
