#!/usr/bin/env python3
"""The data set's model files: descriptions for mdlgen.py's stored form.

Ours: simple shapes made here (boxes, rings, domes), flat-coloured
textures, a ten-bone walker with idle, walk and run in an animation file
of its own, and the composite characters' skeleton and part files. The
data set serves every model in the stored form; the client expands it when
it arrives.

    models.py NAME FORM OUT     FORM: stored, expanded (what the client's
                                expansion makes of it), aux, desc (JSON);
                                "effects kmet" gives the model effects file
    models.py IN OUT            IN: "NAME FORM" lines; one line gives the
                                bytes as above, several give each one's
                                bytes after their 32-bit little-endian count

Z points down: a model stands on z = 0 and its top has negative z.
"""

import json
import math
import struct
import sys
import os

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import layout  # noqa: E402
import mdlgen  # noqa: E402
from mapgen import pseudo_path  # noqa: E402

# File ids (manifest 0). The props' come from the layout table.
CRATE = layout.PROP_MODEL_FILE_IDS["crate"]
TREE = layout.PROP_MODEL_FILE_IDS["tree"]
ROCK = layout.PROP_MODEL_FILE_IDS["rock"]
GRASS = layout.GRASS_MODEL_FILE_ID
WALKER = layout.WALKER_MODEL_FILE_ID          # the character preview's model
WALKER_ANIMS = layout.WALKER_ANIM_FILE_ID     # idle, walk, run
STAGE, RING, SKY = layout.PREGAME_STAGE_FILE_ID, layout.PREGAME_RING_FILE_ID, layout.PREGAME_SKY_FILE_ID
COMPOSITE_SKELETON = layout.COMPOSITE_SKELETON_FILE_ID
COMPOSITE_PART_FILES = layout.COMPOSITE_PART_FILE_IDS  # head, body, legs, hair

# Flat-coloured textures (file id, RGB565).
CRATE_TEXTURE = 0x40101
TEXTURES = {
    "bark": (0x4000140, 0x7A85), "leaves": (0x4000141, 0x2C64), "stone": (0x4000142, 0x8410),
    "grass": (0x4000143, 0x4D07), "skin": (0x4000144, 0xD4EF), "cloth": (0x4000145, 0x3196),
    "cape": (0x4000146, 0xA124), "stage": (0x4000147, 0x6B2D), "ring": (0x4000148, 0xFEA0),
    "sky": (0x4000149, 0x5D7F), "hair": (0x400014A, 0x4A02),
    "coat": (0x400014B, layout.COMPOSITE_WORN[0][1]), "trousers": (0x400014C, layout.COMPOSITE_WORN[1][1]),
    "pole": (0x400014D, 0x8C51),
    # the compass flags' banners: red, blue, green, gold
    "flag0": (0x4000160, 0xC8A3), "flag1": (0x4000161, 0x2B3A), "flag2": (0x4000162, 0x3DA6),
    "flag3": (0x4000163, 0xE5C4),
}
# The compass flags' models (file ids the agent views name), flag 0 first.
FLAG_FILES = [254690, 254695, 254696, 254697]
MODEL_SIGNATURE = 0x51A7E001   # the walker, its animations and the composite parts
VIS_SIGNATURE = 0x51A7E002
SECOND = 100000                # model ticks

# The walker's sequences (layout.WALKER_SEQUENCES): its own pose, and in
# the animation file idle, walk and run.
SEQ = layout.WALKER_SEQUENCES
STAGE_POINT = 36543            # the stage point of the pregame stage
SELECTION_POINT = 39456        # where the selection effect stands on the walker
FIGURE_CAMERA_POINT = 36543    # what the creation cards' camera looks at on a figure
FIGURE_CAMERA_ABOVE_PELVIS = 18.0
FOOTSTEP_SOUND = 0
# The agent views ask a character's skeleton for sounds by key: footsteps
# on surface 1 of professions 1 and 2 (either foot), a cry of pain and a
# swing. All name the footstep file of our own until the data set has
# sounds of its own.
KEYED_SOUNDS = [0xD5197425, 0xD51974AF, 0xD5197636, 0xD51976C0,  # footsteps
                0x9D240AA8,                                      # event 2: pain
                0x3282286F]                                      # event 5: swing


def keyed_sound_records(path_index):
    """Records {path index, word, key} of KEYED_SOUNDS, sorted by key."""
    return [struct.pack("<III", path_index, 0, key).hex() for key in sorted(KEYED_SOUNDS)]


def texture_list(*names):
    return [pseudo_path(CRATE_TEXTURE if n == "crate" else TEXTURES[n][0]) for n in names]


def material(path_index):
    """An opaque one-layer material: stored op 0, which the loader turns
    into the texture op that replaces what lies below (stored op 1 would be
    texture op 3, added onto the frame: the ground would shine through)."""
    return {"layers": [{"op": 0, "path": path_index}]}


def glow_material(path_index):
    """A particle cloud's material: stored op 1, added onto the frame, so
    steam and sparks glow over what lies behind them."""
    return {"layers": [{"op": 1, "path": path_index}]}


# ---------------------------------------------------------------- shapes

def box(cx, cy, z0, z1, sx, sy, group=0, uv_scale=1.0):
    """A box from z0 (bottom, larger) to z1 (top): 24 vertices, 36 indices."""
    x0, x1, y0, y1 = cx - sx / 2, cx + sx / 2, cy - sy / 2, cy + sy / 2
    faces = [  # four corners (counter-clockwise seen from outside) and normal
        ([(x0, y0, z1), (x1, y0, z1), (x1, y1, z1), (x0, y1, z1)], (0.0, 0.0, -1.0)),
        ([(x0, y1, z0), (x1, y1, z0), (x1, y0, z0), (x0, y0, z0)], (0.0, 0.0, 1.0)),
        ([(x0, y0, z0), (x1, y0, z0), (x1, y0, z1), (x0, y0, z1)], (0.0, -1.0, 0.0)),
        ([(x1, y1, z0), (x0, y1, z0), (x0, y1, z1), (x1, y1, z1)], (0.0, 1.0, 0.0)),
        ([(x0, y1, z0), (x0, y0, z0), (x0, y0, z1), (x0, y1, z1)], (-1.0, 0.0, 0.0)),
        ([(x1, y0, z0), (x1, y1, z0), (x1, y1, z1), (x1, y0, z1)], (1.0, 0.0, 0.0)),
    ]
    verts, idx = [], []
    for corners, n in faces:
        b = len(verts)
        for (x, y, z), (u, v) in zip(corners, ((0, 1), (1, 1), (1, 0), (0, 0))):
            verts.append({"p": [float(x), float(y), float(z)], "n": list(n),
                          "uv": [[u * uv_scale, v * uv_scale]], "g": group})
        idx += [b, b + 1, b + 2, b, b + 2, b + 3]
    return verts, idx


def join(parts):
    verts, idx = [], []
    for v, i in parts:
        idx += [k + len(verts) for k in i]
        verts += v
    return verts, idx


def lathe(profile, segments, inward=False, group=0):
    """A surface of revolution about the z axis: profile [(radius, z)], top first."""
    verts, idx = [], []
    rows = len(profile)
    for r in range(rows):
        rad, z = profile[r]
        # the profile's slope for the normal
        r0, z0 = profile[max(r - 1, 0)]
        r1, z1 = profile[min(r + 1, rows - 1)]
        dr, dz = r1 - r0, z1 - z0
        for s in range(segments + 1):
            a = 2 * math.pi * s / segments
            c, sn = math.cos(a), math.sin(a)
            nx, nz = dz, -dr  # perpendicular to the profile, pointing out
            ln = math.hypot(nx, nz) or 1.0
            n = [c * nx / ln, sn * nx / ln, nz / ln]
            if inward:
                n = [-k for k in n]
            verts.append({"p": [rad * c, rad * sn, float(z)], "n": n,
                          "uv": [[s / segments * 4.0, r / max(rows - 1, 1)]], "g": group})
    for r in range(rows - 1):
        for s in range(segments):
            a = r * (segments + 1) + s
            b = a + segments + 1
            quad = [a, b, b + 1, a, b + 1, a + 1]
            if inward:
                quad = [a, b + 1, b, a, a + 1, b + 1]
            idx += quad
    return verts, idx


def geoset(shape, material_index=0, groups=None, transforms=None):
    verts, idx = shape
    return {"material": material_index, "indices": [idx], "vertices": verts,
            "groups": groups or [1], "transforms": transforms or [0]}


def prop(geosets, textures, height, radius, lod=None, class_flags=0, attach=None, collision_radius=None,
         impostor_distance=None):
    g = {"flags": 0x8, "layered": [material(i) for i in range(len(textures))],
         "geosets": geosets, "classFlags": class_flags}
    if lod:
        g["lod1Error"], g["lod2Error"] = lod
    cylinders = [[0, float(radius), float(height), 0.0]]
    if collision_radius is not None:
        # slot 1: the solid core that decoration placement sizes by
        cylinders.append([1, float(collision_radius), float(height), 0.0])
    s = {"cylinders": cylinders,
         "sequences": [{"id": 1, "start": 0, "end": SECOND}], "scale": 1.0}
    if impostor_distance:
        # header flag 0x2: far away the prop may be drawn as a picture
        s["flags"] = 0x2
        s["impostorDistance"] = float(impostor_distance)
    if attach:
        s["attach"] = attach
        s["bones"] = [{"pivot": [0.0, 0.0, 0.0], "flags": len(attach) << 8}]
    return {"geometry": g, "skeleton": s, "texturePaths": texture_list(*textures)}


# ---------------------------------------------------------------- props

# Sight solids (plane sets of the auxiliary stream, tag 0: blocks both query
# classes): planes {nx, ny, nz, d}, inside where n . p + d <= 0; model
# space has z down.
def prism_planes(sides, apothem, top, bottom=0.0, chamfer=None):
    planes = []
    for k in range(sides):
        a = 2 * math.pi * k / sides
        planes.append([math.cos(a), math.sin(a), 0.0, -apothem])
        if chamfer:
            # slanted faces through the ring (radius, z)
            r, z = chamfer
            n = (math.cos(a), math.sin(a), -1.0)
            length = math.sqrt(sum(c * c for c in n))
            n = [c / length for c in n]
            planes.append(n + [-(n[0] * r * math.cos(a) + n[1] * r * math.sin(a) + n[2] * z)])
    planes.append([0.0, 0.0, 1.0, -bottom])
    planes.append([0.0, 0.0, -1.0, top])
    return planes


SIGHT_PLANES = {
    "crate": [{"tag": 0, "planes": [[1.0, 0.0, 0.0, -40.0], [-1.0, 0.0, 0.0, -40.0], [0.0, 1.0, 0.0, -40.0],
                                    [0.0, -1.0, 0.0, -40.0], [0.0, 0.0, 1.0, 0.0], [0.0, 0.0, -1.0, -80.0]]}],
    "tree": [{"tag": 0, "planes": prism_planes(8, 16.0, -140.0)}],
    "rock": [{"tag": 0, "planes": prism_planes(7, 52.0, -50.0, chamfer=(40.0, -40.0))}],
}


def with_planes(desc, name):
    desc["aux"] = dict(desc.get("aux", {}), planes=SIGHT_PLANES[name])
    return desc


def crate():
    return with_planes(prop([geoset(box(0, 0, 0, -80, 80, 80))], ["crate"], 80, 57), "crate")


STEAM_POINT = 0x5354454D       # the rock's vent, where its steam rises
SPARK_POINT = 0x5350524B       # the walker's right hand


def cloud(material_index, point, **fields):
    """One particle cloud with one sphere emitter on an attachment point."""
    c = {"material": material_index, "emitters": 1, "transform": -1}
    e = {"kind": 3, "point": point}
    for k, v in fields.items():
        (e if k in ("period", "size", "velocity", "random") else c)[k] = v
    return {"clouds": [c], "emitters": [e]}


def rock():
    # a squat, faceted lump: a lathe of few segments, with a wisp of steam
    # rising from a vent on its top
    shape = lathe([(0.1, -55), (40, -45), (62, -20), (55, 0)], 7)
    desc = prop([geoset(shape)], ["stone", "sky"], 55, 62, collision_radius=45,
                attach=[[STEAM_POINT, 0.0, 0.0, -55.0, 0, 0]], impostor_distance=3000)
    desc["geometry"]["flags"] |= 0x4  # a clouds section
    desc["geometry"]["layered"][1] = glow_material(1)
    desc["geometry"]["clouds"] = cloud(1, 0, period=0.12, size=[6.0, 12.0], velocity=[0.0, 0.0, -30.0],
                                       random=[0.0, 6.0], lifetime=[1.5, 2.5], drag=0.3, scale=1.0)
    return with_planes(desc, "rock")


def tree():
    trunk = lathe([(10, -140), (14, -60), (18, 0)], 8)
    rows = [(math.sin(math.pi * k / 12) * 90 + 0.1, -120 - 150 * (1 - math.cos(math.pi * k / 12)) / 2)
            for k in range(13)]
    rows = [(r, z) for r, z in reversed(rows)]
    canopy = lathe(rows, 24)
    return with_planes(prop([geoset(trunk, 0), geoset(canopy, 1)], ["bark", "leaves"], 270, 90,
                            lod=(40.0, 400.0), collision_radius=18, impostor_distance=3000), "tree")


# The tuft: three crossed cards of blades (the grass texture's alpha cuts
# them out), GRASS_WIDTH wide and GRASS_HEIGHT tall, about the size of the
# ground cover's stand-in card (32 x 32). Texture set 1 carries the sway
# weight in its y: 0 at the roots, GRASS_SWAY at the tips, so the wind
# (up to 16 units at weight 1) bends the tuft's tips by up to 8 units and
# leaves it standing where it grows.
GRASS_WIDTH, GRASS_HEIGHT, GRASS_SWAY = 32.0, 28.0, 0.5


def grass():
    quads = []
    h, half = GRASS_HEIGHT, GRASS_WIDTH / 2
    for k in range(3):
        a = math.pi * k / 3
        c, s = math.cos(a) * half, math.sin(a) * half
        n = [-math.sin(a), math.cos(a), 0.0]
        b = len(quads) * 0
        v = [{"p": [-c, -s, 0.0], "n": n, "uv": [[0.0, 1.0], [0.0, 0.0]]},
             {"p": [c, s, 0.0], "n": n, "uv": [[1.0, 1.0], [0.0, 0.0]]},
             {"p": [c, s, -h], "n": n, "uv": [[1.0, 0.0], [0.0, GRASS_SWAY]]},
             {"p": [-c, -s, -h], "n": n, "uv": [[0.0, 0.0], [0.0, GRASS_SWAY]]}]
        quads.append((v, [b, b + 1, b + 2, b, b + 2, b + 3, b, b + 2, b + 1, b, b + 3, b + 2]))
    # cluster form: class flag 0x1000 (drawn in clusters by the ground cover),
    # one material of the shape clusters take: stored op 4 (the loader's
    # texture op 7) and stored flag 1 (both faces drawn)
    desc = prop([geoset(join(quads))], ["grass"], GRASS_HEIGHT, half, class_flags=0x1000)
    desc["geometry"]["layered"] = [{"flags": 0x1, "layers": [{"op": 4, "path": 0}]}]
    return desc


# ---------------------------------------------------------------- the walker

# Bones: name, pivot, pop count (the hierarchy as a depth-first walk).
WALKER_BONES = [
    ("pelvis", (0, 0, -36), 0), ("spine", (0, 0, -40), 0), ("head", (0, 0, -60), 0),
    ("arm.l", (-11, 0, -58), 1), ("arm.r", (11, 0, -58), 1),
    ("thigh.l", (-5, 0, -36), 2), ("shin.l", (-5, 0, -18), 0),
    ("thigh.r", (5, 0, -36), 2), ("shin.r", (5, 0, -18), 0),
    ("cape", (0, 6, -58), 2),
]
WALKER_FINAL_POP = 2


def walker_parts():
    """The body boxes, each bound to its bone: (name, box, bone)."""
    return [
        ("head", box(0, 0, -58, -72, 10, 10), 2),
        ("body", box(0, 0, -36, -58, 18, 10), 1),
        ("arm.l", box(-12, 0, -36, -58, 5, 5), 3),
        ("arm.r", box(12, 0, -36, -58, 5, 5), 4),
        ("thigh.l", box(-5, 0, -18, -36, 6, 6), 5),
        ("shin.l", box(-5, 0, 0, -18, 6, 6), 6),
        ("thigh.r", box(5, 0, -18, -36, 6, 6), 7),
        ("shin.r", box(5, 0, 0, -18, 6, 6), 8),
    ]


def walker_geoset(parts):
    verts, idx, groups, transforms = [], [], [], []
    for k, (_, (v, i), bone) in enumerate(parts):
        idx += [j + len(verts) for j in i]
        verts += [dict(x, g=k) for x in v]
        groups.append(1)
        transforms.append(bone)
    return {"material": 0, "indices": [idx], "vertices": verts, "groups": groups,
            "transforms": transforms}


def cape():
    cols, rows = 4, 4
    verts = [[-8.0 + 16.0 * c / cols, 6.0, -58.0 + 34.0 * r / rows, c / cols, r / rows]
             for r in range(rows + 1) for c in range(cols + 1)]
    idx = []
    for r in range(rows):
        for c in range(cols):
            i = r * (cols + 1) + c
            idx += [i, i + 1, i + cols + 2, i, i + cols + 2, i + cols + 1]
    return {"vertices": verts, "indices": idx, "lockCount": cols + 1, "material": 1,
            "transRefs": [9], "groups": [1], "vertexRefs": [0] * (cols + 1), "weight": 1.0,
            "rigidness": 4, "bend": 1}


def walker_bones(keys=None):
    out = []
    for k, (_, pivot, pop) in enumerate(WALKER_BONES):
        b = {"pivot": [float(c) for c in pivot], "flags": pop | ((1 << 8) if k == 0 else 0)}
        if keys:
            b["angles"] = keys.get(k, [])
        out.append(b)
    return out


def walker_skeleton(sequences, times=(), keys=None, sounds=None, keyed_sounds=True):
    """keyed_sounds: the skeleton lists KEYED_SOUNDS under its first sound
    path."""
    s = {"modelSig": MODEL_SIGNATURE, "visSig": VIS_SIGNATURE, "scale": 1.0,
         # slot 1: the body that the agent views size heights and shadows by
         "cylinders": [[0, 18.0, 72.0, 0.0], [1, 18.0, 72.0, 0.0]], "boneWord": WALKER_FINAL_POP,
         "bones": walker_bones(keys), "sequences": sequences, "times": list(times),
         # on the pelvis, as far below its pivot as the feet are
         "attach": [[SELECTION_POINT, 0.0, 0.0, FALL_PELVIS_HEIGHT, 0, 0]]}
    if keyed_sounds:
        sounds = dict(sounds or {}, records=keyed_sound_records(0))
    if sounds:
        s["sounds"] = sounds
    return s


def walker():
    """The walker: geometry, a cape, its own pose sequence, footstep sounds
    and a spray of sparks from its right hand; idle, walk and run come from
    the animation file."""
    parts = walker_parts()
    skeleton = walker_skeleton(
        [{"id": SEQ["pose"], "start": 0, "end": SECOND, "loop": 1}],
        sounds={"effects": [
            {"seqId": seq_id, "occurrence": 0, "path": FOOTSTEP_SOUND, "order": order, "value": 1.0}
            for seq_id in (SEQ["walk"], SEQ["run"], layout.WALKER_VIEW_SEQUENCES["walk"][0],
                           layout.WALKER_VIEW_SEQUENCES["run"][0]) for order in (0, 1)]})
    skeleton["attach"].append([SPARK_POINT, 12.0, 0.0, -36.0, 0, 0])
    skeleton["bones"][4]["flags"] += 1 << 8
    return {
        "geometry": {"flags": 0x8 | 0x4, "modelSig": MODEL_SIGNATURE, "visSig": VIS_SIGNATURE,
                     "layered": [material(0), material(1), material(2), glow_material(3)],
                     "geosets": [walker_geoset(parts)], "cloths": [cape()],
                     "clouds": cloud(3, 1, period=0.04, size=[0.8, 1.6], velocity=[0.0, 0.0, -25.0],
                                     random=[10.0, 20.0], lifetime=[0.3, 0.6], acceleration=[0.0, 0.0, 60.0],
                                     scale=1.0)},
        "skeleton": skeleton,
        "texturePaths": texture_list("cloth", "cape", "skin", "ring"),
        "soundPaths": [pseudo_path(layout.FOOTSTEP_SOUND_FILE_ID)],
        "animFiles": [pseudo_path(WALKER_ANIMS)],
    }


# The walker's spans on the animation file's time axis, in order: name and
# length in model ticks. The fall comes last: the pelvis, which carries the
# whole figure, moves only in it.
WALKER_SPANS = (("idle", SECOND), ("walk", SECOND), ("run", 60000), ("fidget", 120000), ("turn", 60000),
                ("attack", 80000), ("flinch", 40000), ("die", 80000))
# The attack strikes at its middle key (event value 1, the hit the
# character views time the blow by).
ATTACK_HIT_KEY = 2
EVENT_HIT = 1


def span_pose(name, q):
    """The angles {bone: (a0, a1, a2)} at key q (0..4) of a span other than
    the fall; every span starts and ends standing."""
    phase = [0.0, 1.0, 0.0, -1.0, 0.0][q]
    swing = {"walk": 0.5, "run": 0.9, "turn": 0.25}.get(name, 0.0)
    pose = {5: (swing * phase, 0.0, 0.0), 7: (-swing * phase, 0.0, 0.0),
            6: (max(0.0, -swing * phase) * 0.8, 0.0, 0.0), 8: (max(0.0, swing * phase) * 0.8, 0.0, 0.0),
            3: (-swing * phase * 0.7, 0.0, 0.0), 4: (swing * phase * 0.7, 0.0, 0.0),
            1: (0.04 * phase if name == "idle" else 0.0, 0.0, 0.0), 9: (0.1 + swing * 0.3, 0.0, 0.0)}
    if name == "fidget":  # looks round to one side, then the other
        pose[1] = (0.0, 0.0, [0.0, 0.35, 0.35, -0.2, 0.0][q])
    elif name == "attack":  # the right arm raised, brought down through the blow, back
        pose[4] = ([0.0, -2.4, 0.9, 0.4, 0.0][q], 0.0, 0.0)
        pose[1] = (0.0, 0.0, [0.0, -0.25, 0.3, 0.1, 0.0][q])
    elif name == "flinch":  # recoils and recovers
        pose[1] = ([0.0, -0.35, -0.2, -0.05, 0.0][q], 0.0, 0.0)
        pose[3] = ([0.0, 0.4, 0.3, 0.1, 0.0][q], 0.0, 0.0)
        pose[4] = ([0.0, 0.4, 0.3, 0.1, 0.0][q], 0.0, 0.0)
    return pose


def walker_animations():
    """The spans of WALKER_SPANS one after another on one time axis, with
    footstep events (values 2 and 6) in walk and run and the hit (value 1)
    in the attack in the sequence time table. idle, walk and run are listed
    under their own ids (WALKER_SEQUENCES); the spans under the ids the
    character views play (WALKER_VIEW_SEQUENCES)."""
    spans, t0 = [], 0
    for name, length in WALKER_SPANS:
        spans.append((name, t0, t0 + length))
        t0 += length
    keys, moves = {}, {}

    def add(bone, t, a0, a1=0.0, a2=0.0):
        keys.setdefault(bone, []).append([t, a0, a1, a2])

    for name, t0, t1 in spans:
        d = t1 - t0
        if name == "die":
            add_fall(add, moves, t0, d)
            continue
        for q in range(5):
            t = t0 + d * q // 4 - (1 if q == 4 else 0)  # key times strictly increase
            for bone, angles in sorted(span_pose(name, q).items()):
                add(bone, t, *angles)
    times, seqs, span_seq = [], [], {}
    for name, t0, t1 in spans:
        first = len(times)
        if name in ("walk", "run"):
            times += [[(t1 - t0) // 4, 2], [3 * (t1 - t0) // 4, 6]]
        elif name == "attack":
            times += [[(t1 - t0) * ATTACK_HIT_KEY // 4, EVENT_HIT]]
        span_seq[name] = {"start": t0, "end": t1, "first": first, "endEvent": len(times), "loop": 1}
        if name in SEQ:
            seqs.append(dict(span_seq[name], id=SEQ[name]))
    seqs += [dict(span_seq[span], id=seq_id) for seq_id, span in layout.WALKER_VIEW_SEQUENCES.values()]
    seqs.sort(key=lambda q: q["id"])
    skeleton = walker_skeleton(seqs, times, keys, keyed_sounds=False)
    for bone, trans in moves.items():
        skeleton["bones"][bone]["trans"] = trans
    return {"skeleton": skeleton}


# The fall: the whole figure tips over backwards about its feet like a
# plank, faster as it goes, and comes to rest on its back; the limbs go
# slack on the way.
FALL_KEYS = 8
FALL_PELVIS_HEIGHT = 36.0   # the pelvis bone's pivot above the feet
FALL_REST_LIFT = 5.0        # half the body's depth: the back rests on the ground


def add_fall(add, moves, t0, d):
    """Rotation keys (through add) and the pelvis' translation keys (into
    moves) of the fall over [t0, t0 + d). The pelvis carries every bone; its
    translation keeps the feet where they stood while it turns about its
    own pivot, lifted at the end so the body lies on the ground."""
    # still before the fall (the pelvis has keys only for it)
    add(0, 0, 0.0)
    pelvis = [[0, 0.0, 0.0, 0.0]]
    for q in range(FALL_KEYS + 1):
        f = q / FALL_KEYS
        t = t0 + d * q // FALL_KEYS - (1 if q == FALL_KEYS else 0)
        a = math.pi / 2 * f * f
        add(0, t, a)
        pelvis.append([t, 0.0, -FALL_PELVIS_HEIGHT * math.sin(a),
                       FALL_PELVIS_HEIGHT * (1.0 - math.cos(a)) - FALL_REST_LIFT * f])
        slack = 0.5 * f
        add(1, t, 0.0)
        add(3, t, -slack, 0.0, -slack)
        add(4, t, -slack, 0.0, slack)
        add(5, t, slack * 0.2)
        add(7, t, slack * 0.1)
        add(6, t, 0.0)
        add(8, t, 0.0)
        add(9, t, 0.1)
    moves[0] = pelvis


# ---------------------------------------------------------------- composite parts

def composite_skeleton():
    skeleton = dict(walker_skeleton([{"id": SEQ["pose"], "start": 0, "end": SECOND, "loop": 1}]), flags=0x1)
    # The creation cards' camera point (ours): on the pelvis, at the chest,
    # so that a card's portrait takes the figure from the waist up.
    skeleton["attach"].append([FIGURE_CAMERA_POINT, 0.0, 0.0, -FIGURE_CAMERA_ABOVE_PELVIS, 0, 0])
    skeleton["bones"][0]["flags"] += 1 << 8
    return {"skeleton": skeleton,
            "soundPaths": [pseudo_path(layout.FOOTSTEP_SOUND_FILE_ID)],
            "animFiles": [pseudo_path(WALKER_ANIMS)]}


def hands_and_feet():
    """The composite's hands below the sleeves and feet reaching forward
    (-y) from the shins, on the arms' and shins' bones; no face of theirs
    lies in a face of the body's or the legs' boxes but the soles."""
    return [
        ("hand.l", box(-12, 0, -31.5, -36.5, 4, 4), 3),
        ("hand.r", box(12, 0, -31.5, -36.5, 4, 4), 4),
        ("foot.l", box(-5, -2.5, 0, -3, 7, 9), 6),
        ("foot.r", box(5, -2.5, 0, -3, 7, 9), 8),
    ]


def composite_part(which):
    """A part's geometry; the worn coat and trousers are the body and the
    legs in their own colours."""
    parts = {p[0]: p for p in walker_parts() + hands_and_feet()}
    names = {"head": ["head"], "body": ["body", "arm.l", "arm.r"],
             "legs": ["thigh.l", "shin.l", "thigh.r", "shin.r"],
             "hands": ["hand.l", "hand.r"], "feet": ["foot.l", "foot.r"]}
    names.update(coat=names["body"], trousers=names["legs"])
    tex = {"head": "skin", "body": "cloth", "legs": "cloth", "hair": "hair", "coat": "coat",
           "trousers": "trousers", "hands": "skin", "feet": "hair"}[which]
    if which == "hair":
        chosen = [("hair", box(0, 0, -70, -74, 11, 11), 2)]
    else:
        chosen = [parts[n] for n in names[which]]
    # Every vertex carries its group word (flag 0x1), as the combiner needs.
    return {"geometry": {"flags": 0x9, "modelSig": MODEL_SIGNATURE, "visSig": VIS_SIGNATURE,
                         "layered": [material(0)], "geosets": [walker_geoset(chosen)]},
            "texturePaths": texture_list(tex)}


def composite_cape():
    """Not in the data set: the walker's cape as a part of its own, a cloth
    without geosets."""
    return {"geometry": {"flags": 0x9, "modelSig": MODEL_SIGNATURE, "visSig": VIS_SIGNATURE,
                         "layered": [material(0)], "cloths": [dict(cape(), material=0)]},
            "texturePaths": texture_list("cape")}


def composite_reference(caped=False):
    """Not in the data set: the composite walker's head, body and legs (and
    with caped its cape) as one geometry file on the composite skeleton's
    bones, which the combined parts must draw like."""
    parts = [composite_part(p) for p in ("head", "body", "legs")]
    geosets, paths = [], []
    for part in parts:
        path = part["texturePaths"][0]
        if path not in paths:
            paths.append(path)
        geosets.append(dict(part["geometry"]["geosets"][0], material=paths.index(path)))
    cloths = []
    if caped:
        paths += composite_cape()["texturePaths"]
        cloths.append(dict(cape(), material=len(paths) - 1))
    skeleton = composite_skeleton()
    skeleton["skeleton"] = dict(skeleton["skeleton"], flags=0)
    return dict(skeleton, geometry={"flags": 0x9, "modelSig": MODEL_SIGNATURE, "visSig": VIS_SIGNATURE,
                                    "layered": [material(i) for i in range(len(paths))], "geosets": geosets,
                                    "cloths": cloths},
                texturePaths=paths)


# ---------------------------------------------------------------- pregame scene

def stage():
    disc = lathe([(0.1, -20), (300, -20), (320, 0)], 32)
    d = prop([geoset(disc)], ["stage"], 20, 320,
             attach=[[STAGE_POINT, 0.0, 0.0, -20.0, 0, 0]])
    return d


def stage_rim():
    # a low rim round the stage's edge
    return prop([geoset(lathe([(322, -24), (336, -24), (340, 0)], 32))], ["ring"], 24, 340)


def stage_step():
    # a broad lower step round the stage
    return prop([geoset(lathe([(320, -6), (400, -6), (410, 0)], 32))], ["stage"], 6, 410)


def stage_band():
    # a thin band on the ground further out
    return prop([geoset(lathe([(470, -1), (490, -1)], 48))], ["ring"], 1, 490)


def stage_point_plate():
    # the stage-point model: a thin plate under the shown character's feet,
    # inside the selection ring (radius 34 to 44, a unit above it)
    return prop([geoset(lathe([(0.1, -0.5), (30, -0.5), (31, 0)], 32))], ["stone"], 1, 31)


def post_surface():
    # the post-processing surface: our scene has no pass of its own for it,
    # so it is a small plate out of sight under the stage
    return prop([geoset(box(0, 0, 1, 2, 1, 1))], ["stage"], 1, 1)


def flag(colour):
    """A pole with a banner near its top, in one of four colours."""
    pole = box(0, 0, 0, -160, 4, 4)
    banner = box(27, 0, -110, -150, 50, 2)
    return prop([geoset(pole, 0), geoset(banner, 1)], ["pole", "flag%d" % colour], 160, 30)


def ring():
    # a low band round the feet: the pregame camera looks at it from
    # barely above the stage, where a flat ring would be a mere line
    shape = lathe([(34, -4), (44, -4), (44, 0)], 32)
    return prop([geoset(shape)], ["ring"], 4, 44)


def sky():
    rows = [(math.sin(math.pi / 2 * k / 8) * 20000 + 1.0, -math.cos(math.pi / 2 * k / 8) * 20000)
            for k in range(9)]
    dome = lathe(rows, 24, inward=True)
    return prop([geoset(dome)], ["sky"], 20000, 20000)


# The target cursor where the player points: a small flat ring on the
# ground whose one sequence (id 0) lasts a second, as long as it shows.
TARGET_CURSOR = 9097


def target_cursor():
    desc = prop([geoset(lathe([(10, -1), (16, -1)], 24))], ["ring"], 1, 16)
    desc["skeleton"]["sequences"] = [{"id": 0, "start": 0, "end": SECOND}]
    return desc


# ---------------------------------------------------------------- gadgets and items

# The gadget and item views' sequences and keys (qv/agentview/avgadget.h).
CHEST_OPEN, CHEST_REST, CHEST_LAUNCH = 0x35E6AE29, 0x36F05E31, 0x6EBF21C4
ITEM_REST = 0x303E5306
EXECUTE_KEY = 1
LAUNCH_POINT = 34894


def chest():
    """A chest: its body and its lid. It opens (key 1, where what it holds
    drops out, at 0.4 s), rests and launches (key 1, where the shot leaves
    the launch point on its lid, at 0.3 s); a model's sequences go in id
    order."""
    body = box(0, 0, 0, -40, 70, 46)
    lid = box(0, 0, -40, -52, 74, 50)
    desc = prop([geoset(body, 0), geoset(lid, 1)], ["bark", "cape"], 52, 40,
                attach=[[LAUNCH_POINT, 0.0, 0.0, -56.0, 0, 0]])
    desc["skeleton"]["sequences"] = [
        {"id": CHEST_OPEN, "start": 0, "end": SECOND, "first": 1, "endEvent": 2},
        {"id": CHEST_REST, "start": 0, "end": SECOND},
        {"id": CHEST_LAUNCH, "start": 0, "end": SECOND, "first": 0, "endEvent": 1}]
    desc["skeleton"]["times"] = [[SECOND * 3 // 10, EXECUTE_KEY], [SECOND * 4 // 10, EXECUTE_KEY]]
    return desc


def pouch():
    """An item on the ground: a small pouch with its rest sequence."""
    desc = prop([geoset(lathe([(0.1, -22), (10, -18), (14, -8), (12, 0)], 10))], ["cape"], 22, 14)
    desc["skeleton"]["sequences"] = [{"id": ITEM_REST, "start": 0, "end": SECOND}]
    return desc


def item_sparkle():
    """The glint over an item on the ground: a small glowing diamond."""
    desc = prop([geoset(lathe([(0.1, -40), (5, -32), (0.1, -24)], 4))], ["ring"], 40, 5)
    desc["geometry"]["layered"][0] = glow_material(0)
    return desc


def item_release():
    """The burst an item is released with: sequence 0 whose key 1 (at
    0.3 s) is where the item appears."""
    desc = prop([geoset(lathe([(0.1, -30), (12, -15), (0.1, 0)], 6))], ["ring"], 30, 12)
    desc["geometry"]["layered"][0] = glow_material(0)
    desc["skeleton"]["sequences"] = [{"id": 0, "start": 0, "end": SECOND // 2, "first": 0, "endEvent": 1}]
    desc["skeleton"]["times"] = [[SECOND * 3 // 10, EXECUTE_KEY]]
    return desc


# The ripple's sequences (qv/agentview/avchar.h): wading, standing.
RIPPLE_MOVING, RIPPLE_STANDING = 0x58EF8DB8, 0xC45A93E0


def splash():
    """The burst where a character enters water: sequence 0, half a
    second, glowing."""
    desc = prop([geoset(lathe([(0.1, -26), (16, -10), (22, 0)], 10))], ["sky"], 26, 22)
    desc["geometry"]["layered"][0] = glow_material(0)
    desc["skeleton"]["sequences"] = [{"id": 0, "start": 0, "end": SECOND // 2}]
    return desc


def splash_ripple():
    """The ring on the water round a wading character: its moving and its
    standing sequence, a second each (in id order)."""
    desc = prop([geoset(lathe([(18, -1), (26, -1)], 24))], ["sky"], 1, 26)
    desc["geometry"]["layered"][0] = glow_material(0)
    desc["skeleton"]["sequences"] = [{"id": RIPPLE_MOVING, "start": 0, "end": SECOND},
                                     {"id": RIPPLE_STANDING, "start": 0, "end": SECOND}]
    return desc


# ---------------------------------------------------------------- the list

def models():
    """(file id, name, description) of every model file of the data set,
    animation files before the models that list them."""
    out = [(CRATE, "crate", crate()), (TREE, "tree", tree()), (ROCK, "rock", rock()),
           (GRASS, "grass", grass()), (WALKER_ANIMS, "walker_anims", walker_animations()),
           (WALKER, "walker", walker()), (COMPOSITE_SKELETON, "composite_skeleton", composite_skeleton()),
           (STAGE, "stage", stage()), (RING, "ring", ring()), (SKY, "sky", sky()),
           (TARGET_CURSOR, "target_cursor", target_cursor())]
    rim_plain, rim_rich = layout.PREGAME_ELEMENT_FILE_IDS["rim"]
    out += [(rim_plain, "stage_rim", stage_rim()), (rim_rich, "stage_rim_rich", stage_rim()),
            (layout.PREGAME_ELEMENT_FILE_IDS["step"], "stage_step", stage_step()),
            (layout.PREGAME_ELEMENT_FILE_IDS["band"], "stage_band", stage_band()),
            (layout.PREGAME_POST_SURFACE_FILE_ID, "post_surface", post_surface()),
            (layout.PREGAME_STAGE_POINT_FILE_ID, "stage_point", stage_point_plate())]
    out += [(file_id, "flag%d" % k, flag(k)) for k, file_id in enumerate(FLAG_FILES)]
    out += [(layout.CHEST_MODEL_FILE_ID, "chest", chest()), (layout.POUCH_MODEL_FILE_ID, "pouch", pouch()),
            (layout.ITEM_SPARKLE_FILE_ID, "item_sparkle", item_sparkle()),
            (layout.ITEM_RELEASE_FILE_ID, "item_release", item_release()),
            (layout.SPLASH_FILE_ID, "splash", splash()), (layout.SPLASH_RIPPLE_FILE_ID, "splash_ripple", splash_ripple())]
    for file_id, part in zip(COMPOSITE_PART_FILES + layout.COMPOSITE_WORN_FILE_IDS +
                             layout.COMPOSITE_HANDS_FEET_FILE_IDS,
                             ("head", "body", "legs", "hair", "coat", "trousers", "hands", "feet")):
        out.append((file_id, "part_" + part, composite_part(part)))
    return out


# Textures of the models that are not flat colours (ddsgen.py writes them).
PATTERNED_TEXTURES = {"grass": "grass_dds"}


def textures():
    """(file id, RGB565) of the models' flat-coloured textures."""
    return sorted(v for n, v in TEXTURES.items() if n not in PATTERNED_TEXTURES)


def patterned_textures():
    """(file id, name, ddsgen writer) of the models' patterned textures."""
    return [(TEXTURES[n][0], n + ".dds", w) for n, w in sorted(PATTERNED_TEXTURES.items())]


# ---------------------------------------------------------------- effects

# The model effects the character views add (the client's ids).
EFFECT_STATUS = 3       # a status the character is under
EFFECT_PREVIEW = 4      # ours: the character previews of the pregame stage wear it; white multiplied on leaves them as they are
EFFECT_HIGHLIGHT = 5    # the mouse is over the character
EFFECT_HIT_FLASH = 8    # the character was just hit
EFFECT_COLOUR = 10      # team colour or glow: the instance's colour value

# Stored layer ops and flags of the effects file (the client converts them
# to the graphics core's): op 1 adds the layer onto what lies below, op 4
# blends it over what lies below by the layer's alpha, op 6 multiplies, op
# 7 multiplies twice over; flags 0x2 | 0x4 take the layer's colour times
# the instance's colour value.
OP_ADD, OP_BLEND, OP_MODULATE, OP_MODULATE_2X = 1, 4, 6, 7
FLAGS_TIMES_COLOUR = 0x6

# Solid colours of the effect layers (ARGB), by index.
EFFECT_COLOURS = [0xFFFFFFFF,   # white
                  0xC0FF2818,   # the hit flash: a hot red, three quarters over
                  0xFF484848,   # the highlight: grey added on, a brightening
                  0xFF5878D0]   # the status: cool blue, twice over (a tint)


def colour_layer(op, colour, flags=0):
    return {"texOp": op, "texType": 0, "texIndex": colour, "texFlags": flags}


def effects():
    """The model effects file: one texture layer on each layered material
    per effect. Effect 7 asks for the instance's colour and effect 9
    projects a texture (no view adds them; the model system's tests read
    them); one binary material has an entry under effect 7."""
    table = [
        (EFFECT_STATUS, 0, colour_layer(OP_MODULATE_2X, 3)),
        (EFFECT_PREVIEW, 0, colour_layer(OP_MODULATE, 0)),
        (EFFECT_HIGHLIGHT, 0, colour_layer(OP_ADD, 2)),
        (7, 1, {"texOp": 1, "texType": 0, "texIndex": 0, "texFlags": 0x1}),
        (EFFECT_HIT_FLASH, 0, colour_layer(OP_BLEND, 1)),
        (9, 2, {"texOp": 1, "texType": 2, "texFlags": 0x1, "texArray": -1}),
        # White times the colour value, multiplied onto the material.
        (EFFECT_COLOUR, 1, colour_layer(OP_MODULATE, 0, FLAGS_TIMES_COLOUR)),
    ]
    return mdlgen.kmet({
        "effects": [{"key": key, "flags": flags, "layers": [layer]} for key, flags, layer in table],
        "binaryNames": ["mtl/glow.kmat"],
        "binary": [[{"material": "mtl/glow_tinted.kmat", "params": [[0, 3, 0]]} if key == 7 else {}]
                   for key, _, _ in table],
        "constantNames": ["Tint"], "constantValues": [[1.0, 0.8, 0.4, 1.0]],
        "colors": EFFECT_COLOURS})


def by_name(name):
    for file_id, n, desc in models():
        if n == name:
            return file_id, desc
    if name == "composite_reference":
        return None, composite_reference()
    if name == "composite_reference_caped":
        return None, composite_reference(caped=True)
    if name == "part_cape":
        return None, composite_cape()
    raise KeyError(name)


def model_bytes(name, form):
    if name == "effects":
        return effects() if form == "kmet" else None
    _, desc = by_name(name)
    if form == "stored":
        return mdlgen.stored(desc)[0]
    if form == "expanded":
        return mdlgen.expanded_of_stored(desc)
    if form == "aux":
        return mdlgen.aux_of_stored(desc)
    if form == "desc":
        return json.dumps(desc).encode()
    return None


def main(argv):
    if len(argv) == 3:  # IN OUT: IN holds "NAME FORM" lines
        with open(argv[1]) as f:
            requests = [line.split() for line in f if line.strip()]
        out = argv[2]
    elif len(argv) == 4:
        requests = [argv[1:3]]
        out = argv[3]
    else:
        sys.stderr.write(__doc__)
        return 2
    results = []
    for name, form in requests:
        data = model_bytes(name, form)
        if data is None:
            sys.stderr.write(__doc__)
            return 2
        results.append(data)
    with open(out, "wb") as f:
        if len(results) == 1:
            f.write(results[0])
        else:
            for data in results:
                f.write(struct.pack("<I", len(data)) + data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
