#!/usr/bin/env python3
"""Writes a small data set for the local file server and the client.

    tools/dataset/make_dataset.py SERVER_DIR CLIENT_DIR

SERVER_DIR receives the files and "files.txt" for qv-fileserver, and
"accounts.txt", the local world's demo account with its characters, which
qv-portalpeer, qv-loginserver and qv-gameserver all read
(tools/dataset/worldaccounts.h), and "world.txt", the game server's world
script (tools/gameserver/gsworld.h: map entry and every later world fact,
positions from layout.py), and "cinematic.txt", a script of the same kind
that sends a short cinematic of ours (tests send it; the local world plays
none); CLIENT_DIR (the client's folder) receives
"manifest.ini", the manifests that the client's updater asks for. The files are our own: texts and tables of
numbers, with dependencies between them, the interface's forms file
(forms.ini beside this script), the interface art that the shared
widgets name (plain TGA pictures of our own at the sizes the widgets cut
them, each cell a flat colour with a frame so a picked image is told apart
at a glance), the loading screen's region backgrounds and band (plain
gradients), all of them in manifest 0 so the updater fetches them before
the game starts, and, when CLIENT_DIR holds the built program "quorvane", a
copy of it under the client's own program file id, so the updater finds
the current program and only fetches the data, and an install ("-install")
installs the real program. Without a built program the data set has no
program file, and an install says so.

The model files are ours too (tools/dataset/models.py, written by
mdlgen.py in the stored form the file server delivers; the client expands
each on arrival): the props, a grass tuft, the walker under the character
preview's file id with its animation file, the composite characters'
skeleton and parts, the pregame stage, ring and sky, and the target
cursor (9097), with their flat-coloured textures, all in manifest 0. So are the pond's water
textures (ddsgen.py): its ripple pattern and the 32 frames of its noise.
The sound files are ours (make_sounds.py, from formulas, encoded by
lame): the pregame stage's start chime, ambience and interface blips in
manifest 0, the meadow's footstep, wind, pond water, lapping, fireworks'
bang, a blow's impact and the gadget's sound with the meadow's files.
The sound category profile (file 0x102AF57, manifest 0) is ours: the
sections "default", "music", "ui", "effect", "voice" and "ambient" with
volumes, voice counts and types of our own choosing. So is the sound
environment profile (file 0x102AF56, manifest 0): an open field and a
small stone room.

The English string files (language 0) hold texts of our own
(texts-en.txt beside this script, coded by tools/textgen.py): every
text id reads as "#ID" unless the source gives it words. They sit under
the file ids that the client's constants name for English
(qv/const/data/textfile.txt), 1024 texts a file, and no manifest lists
them: the client fetches each file when it first needs one of its texts.
The mouse cursors are 32 x 32 pictures of our own with transparent
surroundings, and the selection rings (9089 whole, 9091 dashed) 64 x 64
white rings of our own, and the shadow blob (9087), a 64 x 64 soft white
disc of our own, in manifest 0.

The interface fonts' glyph files are ours too: DejaVu Sans (Debian's
fonts-dejavu-core; its licence is tools/fntgen/DEJAVU-LICENSE.txt)
rendered by tools/fntgen at each font's cell size, one file for each file
id of the constants' font table (qv/const/data/font.txt) holding every
character of its range in order, all in manifest 0. The generator is the
one built beside the client (CLIENT_DIR/qv-fntgen) when it is newer than
its source, else it is compiled into CLIENT_DIR here (g++ and FreeType, a
second or two). "fonts.txt" in SERVER_DIR says how each file was rendered
(file id, name, face, pixel size, baseline row, cell width and height,
first and terminating character), for the tests.
"""
import functools
import math
import os
import re
import struct
import subprocess
import sys
import zlib

PROGRAM_FILE_ID = 381143   # the client's own program file id
PROGRAM_BASE_ID = 0x1006
EFFECTS_FILE_ID = 206255   # the model effects file the client reads at start
# The sound category profile the client reads at start (qv/main/client.h):
# one section a category, volumes, voice counts and types of our own.
SOUND_CATEGORY_FILE_ID = 0x102AF57
SOUND_CATEGORIES = [
    # name, volume, effects, min sounds, max sounds, sound type, 3-D mode
    ("default", 0, -10000, 4, 12, 0, 0),
    ("music", 0, -10000, 1, 2, 3, 0),
    ("ui", 0, -10000, 2, 6, 1, 0),
    ("effect", 0, -1000, 6, 16, 0, 1),
    ("voice", 0, -2000, 2, 4, 4, 1),
    ("ambient", -300, -1000, 4, 8, 2, 2),
]


# The sound environment profile the client reads at start (qv/main/client.h):
# one section a preset, in the order the scripts signal them, values of our
# own inside each key's limits; keys left out take the engine's defaults.
SOUND_ENVIRONMENT_FILE_ID = 0x102AF56
SOUND_ENVIRONMENTS = [
    ("OpenField", [("RoomEffect", -1800), ("RoomEffectHF", -600), ("DecayTime", 1.5), ("DecayHFRatio", 0.7),
                   ("Reflections", -3000), ("ReflectionsDelay", 0.02), ("ReflectionsPan", (0, 0, 0)),
                   ("Reverb", -1500), ("ReverbDelay", 0.03), ("ReverbPan", (0, 0, 0)),
                   ("EnvironmentDiffusion", 0.5), ("AirAbsorptionHF", -5)]),
    ("StoneRoom", [("RoomEffect", -600), ("RoomEffectHF", -300), ("DecayTime", 2.4), ("DecayHFRatio", 0.6),
                   ("Reflections", -400), ("ReflectionsDelay", 0.008), ("EchoTime", 0.15), ("EchoDepth", 0.1),
                   ("Reverb", 200), ("ReverbDelay", 0.012), ("ReverbPan", (0, 0, 0)),
                   ("EnvironmentDiffusion", 1.0), ("AirAbsorptionHF", -8)]),
]


def sound_environments():
    """The environment profile, UTF-16 with its byte-order mark."""
    lines = ["; Sound environments of our own (tools/dataset/make_dataset.py)."]
    for name, keys in SOUND_ENVIRONMENTS:
        lines.append("[%s]" % name)
        for key, value in keys:
            values = value if isinstance(value, tuple) else (value,)
            lines.append("%s=%s" % (key, ", ".join("%g" % v for v in values)))
    return "\ufeff".encode("utf-16-le") + "\r\n".join(lines + [""]).encode("utf-16-le")


def sound_categories():
    """The category profile, UTF-16 with its byte-order mark."""
    lines = ["; Sound categories of our own (tools/dataset/make_dataset.py)."]
    for name, volume, effects, low, high, sound_type, mode in SOUND_CATEGORIES:
        lines += ["[%s]" % name, "Volume=%d" % volume, "Effects=%d" % effects,
                  "MinSounds=%d" % low, "MaxSounds=%d" % high, "SoundType=%d" % sound_type,
                  "3DMode=%d" % mode]
    return "\ufeff".encode("utf-16-le") + "\r\n".join(lines + [""]).encode("utf-16-le")
# The models' textures and the character markers' bar and pointer
# (qv/agentview/avchar.h), ours (tools/dataset/ddsgen.py): file id, name,
# writer.
MODEL_TEXTURES = ((0x40101, "crate.dds", "crate_dds"), (0x40102, "glow.dds", "glow_dds"),
                  (0x4000170, "marker_bar.dds", "marker_bar_dds"), (0x4000171, "marker_pointer.dds", "marker_pointer_dds"))
# The dependency table the server builds from the listing. Its file id
# follows the listing, as a changed table is a new file: a client keeps the
# table it has under the id the server names, so a table changed under the
# same id would leave it blind to the files added since.
TABLE_FILE_ID_FIRST = 0x3000000
TABLE_FILE_IDS = 0x100000
FORMS_FILE_ID = 0x1017A50  # the interface's forms file
FORMS_BASE_ID = 0x1017A00
HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.dirname(HERE))
import textgen  # noqa: E402  (the string-file writer)
import mdlgen  # noqa: E402  (the model files' writer)
import ddsgen  # noqa: E402  (the model textures' writer)
import layout  # noqa: E402  (the local world's numbers)
import tilegen  # noqa: E402  (the ground tiles)
import mapgen  # noqa: E402  (the local world's map)
import compdatagen  # noqa: E402  (the composite data's writer)
import models  # noqa: E402  (the data set's model files)
import make_sounds  # noqa: E402  (the sound files, encoded by lame)
# The meadow's sky and clouds (ours, ddsgen.py), by the Environment chunk's
# names (layout.ENV_TEXTURE_FILE_IDS): gradient, sky clouds 1 and 2, sun,
# the cloud layer.
SKY_TEXTURES = tuple(zip(layout.ENV_TEXTURE_FILE_IDS,
                         ("sky_gradient.dds", "sky_clouds1.dds", "sky_clouds2.dds", "sun.dds", "cloud_layer.dds"),
                         ("sky_gradient_dds", "sky_clouds1_dds", "sky_clouds2_dds", "sun_dds", "cloud_layer_dds")))

STRINGS_PER_FILE = 1024    # the client's strings a file
TEXT_SOURCE = os.path.join(HERE, "texts-en.txt")


def pseudo_random(seed, count):
    x = (seed * 2654435761 + 1) & 0xFFFFFFFF
    out = bytearray()
    for _ in range(count):
        x = (x * 1103515245 + 12345) & 0xFFFFFFFF
        out.append((x >> 16) & 0xFF)
    return bytes(out)


# The start menu's art (ours; qv/ui/game/gmstartmenu.h): the bar's four
# looks, the pop-up list's nine-slice frame, the item icons (18 slots of
# four looks, 24 x 24 each) and the cursors of a drag out of the list and
# over an icon.
START_MENU_BAR_ART = 0x4000C40
START_MENU_LIST_ART = 0x4000C41
START_MENU_ICON_ART = 0x4000C42
START_MENU_CURSOR_REFUSED = 0x4000C43
START_MENU_CURSOR_DROP = 0x4000C44
START_MENU_CURSOR_HOVER = 0x4000C45


# The interface art: archive file id, width, height and the cell size the
# widgets cut it by (each cell its own colour). Each file is the only one of
# its base id.
ART = [
    (143762, 128, 32, 21, 21),   # title buttons: exit, restore, minimize, each up and down
    (151338, 64, 32, 32, 16),    # small button: up, lit, disabled
    (122679, 16, 16, 16, 16),    # selection border: selected
    (122681, 16, 16, 16, 16),    # highlighted
    (122683, 16, 16, 16, 16),    # highlighted and selected
    (164426, 256, 64, 256, 64),  # page background strip
    (164437, 128, 128, 128, 128),  # panel frame
    (192402, 16, 16, 16, 16),    # bullet
    (282827, 32, 32, 32, 32),    # matrix-card cell
    (8976, 16, 16, 16, 16),      # download activity icon
    (277147, 64, 16, 16, 16),    # ping quality: good, fair, poor
    (205455, 512, 128, 512, 128),  # load-screen banner
    (0x1023796, 256, 64, 64, 64),  # message-box pictures (three)
    (0x101A030, 256, 128, 256, 128),  # rating notice
    (0x102F291, 16, 16, 16, 16),   # picture that markup texts share
    (164471, 256, 256, 128, 128),  # creation card: a character of the world
    (164473, 256, 256, 256, 128),  # creation card: a player-versus-player character
    (164483, 256, 256, 64, 64),    # the map picture of map 0
    (layout.MAP_PICTURE_FILE_ID, 256, 256, 32, 32),  # the picture of the local world's map
    (164397, 128, 32, 32, 16),     # card border, scrolling around the card
    (164307, 32, 32, 32, 32),      # card ornament art under the glow
    (54560, 64, 64, 64, 64),       # interface picture of a model without one
    (54561, 64, 64, 64, 64),       # and its dye mask
    (104946, 256, 128, 56, 56),    # skill icon overlays: frame, empty, elite, two marks
    (122685, 64, 64, 56, 56),      # the empty skill slot
    (143760, 32, 4, 32, 1),        # separator rule
    (329728, 32, 4, 32, 1),        # second separator rule
    (107270, 64, 128, 64, 128),    # the tabard overlay
    (134737, 512, 128, 512, 128),  # the login screen's logo
    (191398, 256, 256, 256, 256),  # account page art
    (191400, 256, 256, 256, 256),  # account page art, the other look
    (192400, 512, 64, 512, 64),    # the account creation's banner
    (106033, 256, 128, 85, 128),   # content rating: three images of 85 x 128
    (164398, 128, 128, 128, 128),  # the empty character card's frame
    (200570, 512, 512, 512, 512),  # the character cards' bottom strip
    (296984, 256, 256, 256, 256),  # the character info panel's backdrop
    (164400, 128, 128, 128, 128),  # the card picture of region 0 (the data set's maps)
    (164404, 128, 128, 128, 128),  # the card picture of region 7 (unknown places)
    (0x4000300, 64, 64, 32, 32),   # creation step bar: four step images (ours)
    (0x4000301, 64, 32, 16, 32),   # the current step's bar: caps and middle (ours)
    # The wizard's pictures (ours; qv/ui/game/charcreate/crpages.h): the
    # campaign cards, the profession cards, the camera help and the
    # campaign advertisements.
    (0x4000310, 128, 128, 128, 128), (0x4000311, 128, 128, 128, 128), (0x4000312, 128, 128, 128, 128),
] + [(0x4000320 + k, 128, 128, 128, 128) for k in range(10)] + [
    (0x4000330, 64, 128, 64, 128),
    (0x4000331, 256, 128, 256, 128), (0x4000332, 256, 128, 256, 128), (0x4000333, 256, 128, 256, 128),
    # The doll's download indicator: eight 32 x 32 piece icons (ours;
    # qv/ui/game/charcreate/crdoll.h).
    (0x40003D0, 128, 64, 32, 32),
    (0x4000561, 256, 64, 256, 64),  # the appearance pickers' label strip (ours)
    # The music library's status icons: four 64 x 64 (qv/ui/dialog/dlgoptsound.h).
    (153578, 128, 128, 64, 64),
    # The colour page's label art (ours; qv/ui/game/charcreate/critemcolor.h).
    (0x40003E0, 256, 64, 256, 64),
    # The sex cards' pictures, the body scale slider's track and its
    # gradient band (ours; qv/ui/game/charcreate/crsex.h, crbody.h).
    (0x4000340, 256, 512, 256, 512), (0x4000341, 256, 512, 256, 512),
    (0x4000342, 128, 32, 128, 32),
    (0x4000344, 256, 256, 16, 256),
    (START_MENU_BAR_ART, 128, 128, 128, 27),  # the start menu's bar: normal, hot, pushed, both (ours)
    (START_MENU_ICON_ART, 256, 256, 24, 24),  # the start menu's 72 icon cells (ours)
]
# The interface's nine-slice art (the frame system keeps a third of the
# picture at each edge and stretches the middle): archive file id, width,
# height, middle colour (r, g, b, a) and whether the lower-right corner
# carries a resize grip. Each picture is a light band a third of its size
# wide round a flat middle, each file its own colour so that the pieces and
# states of a widget are told apart on the screen; highlights are
# translucent, and a body that a colour fill shows through is clear in the
# middle.
NINE_SLICE_ART = [
    (134710, 128, 128, (0x42, 0x3C, 0x30, 0xFF), False),   # border of a dialog without title bar
    (192406, 128, 128, (0x1E, 0x26, 0x34, 0xE0), False),   # message of the day panel
    (134731, 128, 32, (0x2E, 0x4A, 0x7A, 0xFF), False),    # dialog title strip
    (134732, 128, 32, (0x4A, 0x3A, 0x22, 0xFF), False),    # titled panel's title bar
    (134712, 128, 128, (0x34, 0x3A, 0x46, 0xFF), False),   # titled dialog body, fixed size
    (158484, 128, 128, (0x30, 0x30, 0x30, 0x00), True),    # resizable body with a colour fill
    (134711, 128, 128, (0x30, 0x42, 0x38, 0xFF), True),    # body resizable in both directions
    (293020, 128, 128, (0x46, 0x36, 0x34, 0xFF), True),    # in width only
    (293021, 128, 128, (0x3A, 0x36, 0x4E, 0xFF), True),    # in height only
    (164469, 512, 32, (0x6A, 0x50, 0x2A, 0xFF), False),    # page title control
    (143005, 32, 32, (0x1E, 0x22, 0x2A, 0xFF), False),     # tool tip
    (284000, 32, 32, (0x1E, 0x22, 0x2A, 0x00), False),     # tool tip over its colour fill
    (134698, 32, 32, (0x26, 0x2C, 0x34, 0xFF), False),     # framed background
    (294789, 32, 16, (0x3C, 0x36, 0x2A, 0xFF), False),     # separator bar
    (134696, 32, 32, (0x2C, 0x34, 0x26, 0xFF), False),     # framed background 0x02
    (134697, 32, 32, (0x34, 0x2C, 0x26, 0xFF), False),     # framed background 0x04
    (191395, 32, 32, (0x30, 0x26, 0x34, 0xFF), False),     # framed background 0x10
    (156340, 32, 32, (0x24, 0x30, 0x34, 0xFF), False),     # framed background with wide edges
    (144524, 32, 32, (0x80, 0x80, 0x80, 0x40), False),     # overlay background (translucent)
    (205424, 32, 32, (0x00, 0x00, 0x00, 0x00), False),     # action bar border (clear middle)
    (205423, 32, 32, (0xFF, 0xF0, 0xA0, 0x60), False),     # action bar flash 0 (translucent)
    (205425, 32, 32, (0xA0, 0xD0, 0xFF, 0x60), False),     # action bar flash 1
    (198583, 16, 16, (0x00, 0x00, 0x00, 0x00), False),     # colour bar border, white so it tints
    (205437, 32, 32, (0x00, 0x00, 0x00, 0x00), False),     # stat bar's wide border
    (205438, 16, 16, (0x00, 0x00, 0x00, 0x00), False),     # stat bar border
    (205439, 16, 16, (0xFF, 0xFF, 0xFF, 0x50), False),     # stat bar flash, first bit
    (205440, 16, 16, (0xFF, 0x60, 0x40, 0x50), False),     # second bit
    (205441, 16, 16, (0xFF, 0xC0, 0x40, 0x60), False),     # both
    (134705, 32, 32, (0x4A, 0x5A, 0x78, 0xFF), False),     # button: up
    (134704, 32, 32, (0x2E, 0x3A, 0x52, 0xFF), False),     # down (checked or pushed)
    (134703, 32, 32, (0x44, 0x44, 0x44, 0xFF), False),     # disabled
    (134702, 32, 32, (0x6A, 0x58, 0x30, 0xFF), False),     # the other set: up
    (195338, 32, 32, (0x4A, 0x3C, 0x20, 0xFF), False),     # the other set: down
    (134709, 32, 32, (0x4A, 0x6A, 0x5A, 0xFF), False),     # compact button: up
    (134708, 32, 32, (0x2E, 0x48, 0x3A, 0xFF), False),     # compact: down
    (134707, 32, 32, (0x40, 0x40, 0x40, 0xFF), False),     # compact: disabled
    (134700, 32, 32, (0xFF, 0xF0, 0xC0, 0x50), False),     # button under the mouse (translucent)
    (205451, 32, 16, (0x30, 0x3A, 0x4C, 0xFF), False),     # slider track
    (134729, 32, 16, (0x38, 0x38, 0x38, 0xFF), False),     # slider track, disabled
    (205452, 32, 32, (0x8A, 0x9A, 0xB8, 0xFF), False),     # slider thumb
    (134730, 32, 32, (0x60, 0x60, 0x60, 0xFF), False),     # slider thumb, disabled
    (134725, 16, 16, (0x6A, 0x7A, 0x98, 0xFF), False),     # scroll thumb
    (134726, 16, 16, (0x7A, 0x6A, 0x58, 0xFF), False),     # scroll thumb, other set
    (134727, 16, 16, (0x1A, 0x20, 0x2A, 0xFF), False),     # scroll track
    (134728, 16, 16, (0x2A, 0x22, 0x1A, 0xFF), False),     # scroll track, other set
    (134720, 32, 32, (0x22, 0x28, 0x32, 0xFF), False),     # tabbed page
    (134721, 32, 32, (0x2E, 0x38, 0x4A, 0xFF), False),     # tab of the shown page
    (134722, 32, 32, (0x1C, 0x22, 0x2C, 0xFF), False),     # other tabs
    (134713, 128, 32, (0x2A, 0x34, 0x46, 0xFF), False),    # drop list box
    (134715, 128, 32, (0x3A, 0x48, 0x60, 0xFF), False),    # drop list box, open
    (300838, 128, 32, (0x3C, 0x3C, 0x3C, 0xFF), False),    # drop list box, disabled
    (134714, 32, 32, (0x16, 0x1A, 0x22, 0xFF), False),     # drop list pop-up
    (151817, 32, 32, (0x24, 0x30, 0x40, 0xFF), False),     # hint box
    (151819, 32, 32, (0x4A, 0x22, 0x1C, 0xFF), False),     # hint box, warning
    (344369, 32, 32, (0x24, 0x3C, 0x2A, 0xFF), False),     # hint box, third look
    (134716, 32, 16, (0x12, 0x16, 0x1C, 0xFF), False),     # edit box
    (134717, 32, 16, (0x1A, 0x22, 0x30, 0xFF), False),     # edit box with the key focus
    (142998, 32, 32, (0x16, 0x1A, 0x22, 0xFF), False),     # auto-complete list (open edge at the top)
    (0x4000560, 128, 128, (0x22, 0x2A, 0x36, 0xE0), False),  # appearance picker's panel (ours)
    (0x4000562, 64, 64, (0x00, 0x00, 0x00, 0x00), False),    # appearance preview's frame, clear middle (ours)
    (0x4000343, 32, 32, (0x60, 0x50, 0x30, 0x80), False),  # body scale marker (ours)
    (START_MENU_LIST_ART, 128, 128, (0x26, 0x2A, 0x3A, 0xF0), False),  # the start menu's list (ours)
]
# Image sheets drawn by shape, each cell on a transparent ground:
# {file id: (width, height, cell size, [shape of each cell])}. Scroll
# arrows: the second (up or left) arrow, the first, each pressed; bullets:
# full and hollow; the expand button: plus, plus lit, minus, minus lit.
SHEETS = {
    134723: (64, 16, 16, [("up", 0), ("down", 0), ("up", 1), ("down", 1)]),
    134724: (64, 16, 16, [("left", 0), ("right", 0), ("left", 1), ("right", 1)]),
    108147: (32, 16, 13, [("dot", 0), ("ring", 0)]),
    193142: (32, 32, 16, [("plus", 0), ("plus", 1), ("minus", 0), ("minus", 1)]),
}


def sheet_shape(shape, lit, u, v, size):
    """The colour (r, g, b, a) of a cell's pixel (u right, v down)."""
    c = (size - 1) / 2
    light = (0xFF, 0xF0, 0xB0) if lit else (0xE0, 0xE0, 0xE0)
    if shape in ("up", "down", "left", "right"):
        ground = (0x20, 0x28, 0x38) if lit else (0x34, 0x40, 0x58)
        if u in (0, size - 1) or v in (0, size - 1):
            return (0x80, 0x88, 0x98, 0xFF)
        along, across = {"up": (v, u), "down": (size - 1 - v, u), "left": (u, v), "right": (size - 1 - u, v)}[shape]
        if 4 <= along <= 11 and abs(across - c) <= (along - 4) * 0.6:
            return light + (0xFF,)
        return ground + (0xFF,)
    if shape in ("dot", "ring"):
        d = ((u - c) ** 2 + (v - c) ** 2) ** 0.5
        if d <= 5.5 and (shape == "dot" or d >= 3.5):
            return (0xF0, 0xD0, 0x70, 0xFF)
        return (0, 0, 0, 0)
    if u in (1, size - 2) or v in (1, size - 2):
        return light + (0xFF,)
    if u in (0, size - 1) or v in (0, size - 1):
        return (0, 0, 0, 0)
    if abs(v - c) <= 1 and 4 <= u <= 11 or shape == "plus" and abs(u - c) <= 1 and 4 <= v <= 11:
        return light + (0xFF,)
    return (0x28, 0x34, 0x48, 0xFF)


def sheet_tga(width, height, size, cells):
    header = struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, width, height, 32, 0x28)
    per_row = width // size
    pixels = bytearray()
    for y in range(height):
        for x in range(width):
            cell = (y // size) * per_row + x // size
            if x // size >= per_row or cell >= len(cells):
                pixels += bytes((0, 0, 0, 0))
                continue
            r, g, b, a = sheet_shape(*cells[cell], x % size, y % size, size)
            pixels += bytes((b, g, r, a))
    return header + bytes(pixels)
# The check box's images: six 21 x 21 cells in a 128 x 32 art: unchecked,
# pushed, checked, checked and pushed, disabled checked, disabled.
CHECK_IMAGES = 134699


def check_images_tga():
    header = struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, 128, 32, 32, 0x28)
    cells = [(False, False, False), (False, True, False), (True, False, False), (True, True, False),
             (True, False, True), (False, False, True)]  # checked, pushed, disabled
    pixels = bytearray()
    for y in range(32):
        for x in range(128):
            cell, u = divmod(x, 21)
            row, v = divmod(y, 21)
            if row or cell >= len(cells):
                pixels += bytes((0, 0, 0, 0))
                continue
            checked, pushed, disabled = cells[cell]
            edge = (0x90, 0x90, 0x90) if disabled else (0xE0, 0xE0, 0xE0)
            ground = (0x50, 0x50, 0x50) if disabled else (0x18, 0x20, 0x30) if pushed else (0x28, 0x34, 0x48)
            mark = (0xA0, 0xA0, 0xA0) if disabled else (0xF0, 0xE0, 0x70)
            if u < 2 or v < 2 or u > 18 or v > 18:
                pixels += bytes((0, 0, 0, 0))
            elif u in (2, 18) or v in (2, 18):
                pixels += bytes((edge[2], edge[1], edge[0], 0xFF))
            elif checked and 5 <= u <= 15 and 5 <= v <= 15 and (
                    (u <= 9 and abs(v - (u + 4)) <= 1) or (u >= 9 and abs(v - (22 - u)) <= 1)):
                pixels += bytes((mark[2], mark[1], mark[0], 0xFF))
            else:
                pixels += bytes((ground[2], ground[1], ground[0], 0xFF))
    return header + bytes(pixels)
# The edit box's input-method indicator: 24 images of 17 x 17 in a 128 x
# 128 art, cut row by row (7 to a row): 0 closed ("A"), 1 Korean ("K"), 2
# traditional and 3 simplified Chinese ("T", "S"), 4 Japanese ("J"); 5-15
# the traditional modes 1-11 and 16-23 the simplified modes 1-8, each its
# language's letter over the mode's number. Our own pictures.
IME_INDICATORS = 8959
IME_INDICATOR_SIZE = 17
IME_GLYPHS = {  # 3 x 5
    "A": ["###", "#.#", "###", "#.#", "#.#"], "K": ["#.#", "##.", "#..", "##.", "#.#"],
    "T": ["###", ".#.", ".#.", ".#.", ".#."], "S": ["###", "#..", "###", "..#", "###"],
    "J": ["..#", "..#", "..#", "#.#", "###"],
    "0": ["###", "#.#", "#.#", "#.#", "###"], "1": [".#.", "##.", ".#.", ".#.", "###"],
    "2": ["###", "..#", "###", "#..", "###"], "3": ["###", "..#", "###", "..#", "###"],
    "4": ["#.#", "#.#", "###", "..#", "..#"], "5": ["###", "#..", "###", "..#", "###"],
    "6": ["###", "#..", "###", "#.#", "###"], "7": ["###", "..#", "..#", "..#", "..#"],
    "8": ["###", "#.#", "###", "#.#", "###"], "9": ["###", "#.#", "###", "..#", "###"],
}
IME_BADGES = {"A": (0x50, 0x50, 0x50), "K": (0x2E, 0x5E, 0xAA), "T": (0x9B, 0x2D, 0x30),
              "S": (0x3A, 0x7D, 0x44), "J": (0x7A, 0x4E, 0x9C)}


def ime_indicator_labels():
    """Per image: the letter and the mode number ("" for none)."""
    labels = [(letter, "") for letter in "AKTSJ"]
    labels += [("T", str(mode)) for mode in range(1, 12)]
    labels += [("S", str(mode)) for mode in range(1, 9)]
    return labels


def ime_indicators_tga():
    n, per_row, size = IME_INDICATOR_SIZE, 128 // IME_INDICATOR_SIZE, 128
    header = struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, size, size, 32, 0x28)
    labels = ime_indicator_labels()
    pixels = bytearray()
    for y in range(size):
        for x in range(size):
            cell = (y // n) * per_row + x // n
            u, v = x % n, y % n
            if x // n >= per_row or cell >= len(labels):
                pixels += bytes((0, 0, 0, 0))
                continue
            letter, number = labels[cell]
            colour = IME_BADGES[letter]
            if u in (0, n - 1) or v in (0, n - 1):
                colour = (0xE8, 0xE8, 0xE8)
            ink = False
            text = letter if not number else letter + number
            width = 4 * len(text) - 1
            left, top = (n - width) // 2, (n - 5) // 2
            gx, gy = u - left, v - top
            if 0 <= gx < width and 0 <= gy < 5 and gx % 4 < 3:
                ink = IME_GLYPHS[text[gx // 4]][gy][gx % 4] == "#"
            if ink:
                colour = (0xF4, 0xF4, 0xF4)
            pixels += bytes((colour[2], colour[1], colour[0], 0xFF))
    return header + bytes(pixels)


# The check mark of the input-method candidate buttons and the account
# pages' rule marks: the 32 x 32 cell at (32, 0) of a 64 x 64 art (image 1,
# the rule holds) a check mark, the cell at (32, 32) (image 3, the rule
# fails) a red cross; the other cells are empty.
IME_CHECK = 157942


def ime_check_tga():
    header = struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, 64, 64, 32, 0x28)
    pixels = bytearray()
    for y in range(64):
        for x in range(64):
            u, v = x - 32, y
            mark = 0 <= u < 32 and v < 32 and (
                (6 <= u <= 13 and abs(v - (u + 8)) <= 2) or (13 <= u <= 26 and abs(v - (34 - u)) <= 2))
            cross = 0 <= u < 32 and v >= 32 and 6 <= u <= 25 and 6 <= v - 32 <= 25 and (
                abs(u - (v - 32)) <= 2 or abs(u + (v - 32) - 31) <= 2)
            if mark:
                pixels += bytes((0x70, 0xE0, 0xF0, 0xFF))
            elif cross:
                pixels += bytes((0x30, 0x30, 0xE0, 0xFF))
            else:
                pixels += bytes((0, 0, 0, 0))
    return header + bytes(pixels)


# The name creator's rule marks: four 32 x 32 cells of a 64 x 64 picture,
# 1 passed (a green tick), 3 failed (a red cross), 0 and 2 empty. Our own
# picture under an id of ours (qv/ui/uinamecreator.h).
NAME_RULE_ICONS = 0x4000530


def name_rule_icons_tga():
    header = struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, 64, 64, 32, 0x28)
    pixels = bytearray()
    for y in range(64):
        for x in range(64):
            cell, u, v = (y // 32) * 2 + x // 32, x % 32, y % 32
            mark = False
            if cell == 1:
                colour = (0x50, 0xC8, 0x50)
                mark = (6 <= u <= 13 and abs(v - (u + 8)) <= 2) or (13 <= u <= 26 and abs(v - (34 - u)) <= 2)
            elif cell == 3:
                colour = (0xE0, 0x40, 0x38)
                mark = 7 <= u <= 24 and 7 <= v <= 24 and (abs(u - v) <= 2 or abs(u + v - 31) <= 2)
            pixels += bytes((colour[2], colour[1], colour[0], 0xFF)) if mark else bytes((0, 0, 0, 0))
    return header + bytes(pixels)



# The colour picker's swatch art: four 32 x 32 cells of a 128 x 32 picture:
# 0 the swatch frame (a grey edge), 1 unused, 2 the highlighted frame (a
# light gold edge), 3 a white square that each colour tints, inset inside
# the frame. Our own picture under an id of ours
# (qv/ui/game/controls/gmctlcolorpick.h).
COLOR_PICK_SWATCHES = 0x4000540


def color_pick_swatches_tga():
    header = struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, 128, 32, 32, 0x28)
    pixels = bytearray()
    for y in range(32):
        for x in range(128):
            cell, u, v = x // 32, x % 32, y
            edge = min(u, v, 31 - u, 31 - v)
            colour = (0, 0, 0, 0)
            if cell == 0 and edge < 2:
                colour = (0x70, 0x70, 0x70, 0xFF)
            elif cell == 2 and edge < 3:
                colour = (0xF0, 0xD8, 0x80, 0xFF)
            elif cell == 3 and edge >= 2:
                colour = (0xFF, 0xFF, 0xFF, 0xFF)
            pixels += bytes((colour[2], colour[1], colour[0], colour[3]))
    return header + bytes(pixels)

# The item slots' art (qv/ui/game/controls/gmctlitemimage.h), pictures of
# ours in the slot's layouts: the slot frame and the state overlay as 2 x 2
# cells of 52 x 64 in 128 x 128 (the frame white, so a rarity colour tints
# it), the key characters as 24 x 24 cells in 128 x 128 ('1'-'9', '0' in
# cells 0-9), the stack digits 0-9 as 20 x 20 cells in 128 x 64 with mark
# A in cell 11, mark B in 32 x 32, the replacement icon and the loading
# picture in 64 x 64.
ITEM_SLOT_FRAME, ITEM_SLOT_OVERLAY, ITEM_SLOT_KEYS, ITEM_SLOT_DIGITS = 108152, 108154, 143031, 107278
ITEM_SLOT_MARK_B, ITEM_SLOT_REPLACEMENT, ITEM_SLOT_LOADING = 337391, 197730, 257172
ITEM_SLOT_DIGIT_GLYPHS = [
    [".###.", "#...#", "#..##", "#.#.#", "##..#", "#...#", ".###."],
    ["..#..", ".##..", "..#..", "..#..", "..#..", "..#..", ".###."],
    [".###.", "#...#", "....#", "...#.", "..#..", ".#...", "#####"],
    ["####.", "....#", "....#", ".###.", "....#", "....#", "####."],
    ["...#.", "..##.", ".#.#.", "#..#.", "#####", "...#.", "...#."],
    ["#####", "#....", "####.", "....#", "....#", "#...#", ".###."],
    [".###.", "#....", "#....", "####.", "#...#", "#...#", ".###."],
    ["#####", "....#", "...#.", "..#..", ".#...", ".#...", ".#..."],
    [".###.", "#...#", "#...#", ".###.", "#...#", "#...#", ".###."],
    [".###.", "#...#", "#...#", ".####", "....#", "....#", ".###."],
]


def item_slot_glyph(digit, u, v, size, scale):
    """Whether (u, v) of a cell of size lies on the digit drawn scale-fold,
    centred."""
    x0, y0 = (size - 5 * scale) // 2, (size - 7 * scale) // 2
    gx, gy = (u - x0) // scale, (v - y0) // scale
    return 0 <= gx < 5 and 0 <= gy < 7 and u >= x0 and v >= y0 and ITEM_SLOT_DIGIT_GLYPHS[digit][gy][gx] == "#"


def item_slot_tga(file_id):
    sizes = {ITEM_SLOT_FRAME: (128, 128), ITEM_SLOT_OVERLAY: (128, 128), ITEM_SLOT_KEYS: (128, 128),
             ITEM_SLOT_DIGITS: (128, 64), ITEM_SLOT_MARK_B: (32, 32), ITEM_SLOT_REPLACEMENT: (64, 64),
             ITEM_SLOT_LOADING: (64, 64)}
    width, height = sizes[file_id]
    header = struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, width, height, 32, 0x28)
    pixels = bytearray()
    for y in range(height):
        for x in range(width):
            colour = (0, 0, 0, 0)
            if file_id in (ITEM_SLOT_FRAME, ITEM_SLOT_OVERLAY):
                cell, u, v = (y // 64) * 2 + x // 52, x % 52, y % 64
                edge = min(u, v, 51 - u, 63 - v)
                if x < 104 and file_id == ITEM_SLOT_FRAME and edge < 3:
                    colour = (0xFF, 0xFF, 0xFF, 0xFF) if cell != 2 else (0xF0, 0xD8, 0x80, 0xFF)
                elif x < 104 and file_id == ITEM_SLOT_FRAME and cell == 3 and edge < 6:
                    colour = (0xFF, 0xFF, 0xFF, 0xFF)
                elif x < 104 and file_id == ITEM_SLOT_OVERLAY and cell in (1, 2, 3) and edge >= 3:
                    colour = [None, (0xFF, 0xFF, 0xFF, 0x30), (0x00, 0x00, 0x00, 0x80), (0xFF, 0xE0, 0x80, 0x40)][cell]
            elif file_id == ITEM_SLOT_KEYS:
                cell, u, v = (y // 24) * 5 + x // 24, x % 24, y % 24
                if x < 120 and cell < 10 and item_slot_glyph((cell + 1) % 10, u, v, 24, 2):
                    colour = (0xFF, 0xFF, 0xFF, 0xFF)
                elif x < 120 and cell < 10 and min(u, v, 23 - u, 23 - v) < 2:
                    colour = (0x20, 0x20, 0x20, 0xC0)
            elif file_id == ITEM_SLOT_DIGITS:
                cell, u, v = (y // 20) * 6 + x // 20, x % 20, y % 20
                if x < 120 and cell < 10 and item_slot_glyph(cell, u, v, 20, 2):
                    colour = (0xFF, 0xFF, 0xFF, 0xFF)
                elif x < 120 and cell < 10 and any(item_slot_glyph(cell, u + du, v + dv, 20, 2)
                                                   for du, dv in ((1, 0), (-1, 0), (0, 1), (0, -1))):
                    colour = (0, 0, 0, 0xFF)
                elif x < 120 and cell == 11 and (u - 9.5) ** 2 + (v - 9.5) ** 2 < 64:
                    colour = (0x40, 0xC0, 0xF0, 0xFF)
            elif file_id == ITEM_SLOT_MARK_B:
                if abs(x - 15.5) + abs(y - 15.5) < 12:
                    colour = (0xF0, 0x50, 0x40, 0xFF)
            elif file_id == ITEM_SLOT_REPLACEMENT:
                if 8 <= x < 44 and 10 <= y < 54:
                    colour = (0x9B, 0x2D, 0x30, 0xFF) if (x // 6 + y // 6) % 2 else (0xD9, 0xA4, 0x41, 0xFF)
            else:  # the loading picture: a ring of dots on a dark square
                d = ((x - 27.5) ** 2 + (y - 27.5) ** 2) ** 0.5
                if x < 56 and y < 56:
                    colour = (0xE0, 0xE0, 0xE0, 0xFF) if 14 < d < 20 and (x // 6 + y // 6) % 2 else (0x18, 0x18, 0x20, 0xC0)
            pixels += bytes((colour[2], colour[1], colour[0], colour[3]))
    return header + bytes(pixels)


ITEM_SLOT_ART = [ITEM_SLOT_FRAME, ITEM_SLOT_OVERLAY, ITEM_SLOT_KEYS, ITEM_SLOT_DIGITS, ITEM_SLOT_MARK_B,
                 ITEM_SLOT_REPLACEMENT, ITEM_SLOT_LOADING]

# The dialogs' icons (reconnect, vote, salvage): three 64 x 64 pictures in
# a 256 x 64 art, each a round badge with its sign on transparent ground:
# 0 a warning, 1 a question (the reconnect and vote dialogs show it), 2 a
# notice; the fourth cell is empty.
DIALOG_ICONS = 144535
DIALOG_ICON_SIZE = 64
DIALOG_ICON_SIGNS = [
    # sign, badge colour, sign colour; the signs on a 5 x 7 grid
    (["..#..", "..#..", "..#..", "..#..", "..#..", ".....", "..#.."], (0xD9, 0xA4, 0x41), (0x30, 0x20, 0x08)),
    ([".###.", "#...#", "....#", "...#.", "..#..", ".....", "..#.."], (0x2E, 0x5E, 0xAA), (0xF4, 0xF4, 0xF4)),
    (["..#..", ".....", ".##..", "..#..", "..#..", "..#..", ".###."], (0x3A, 0x7D, 0x44), (0xF4, 0xF4, 0xF4)),
]
# The environment cube of composite characters shown without a map (the
# character screens): a flat grey cube.
ENVIRONMENT_CUBE_FILE_ID = 296939

# The mouse cursors: archive file id, hot spot, shape. Each is 32 x 32, a
# white shape with a black outline on transparent ground, so the hot spot
# is where the shape points.
CURSOR_SIZE = 32
CURSORS = [
    (0x10023FC, (0, 0), "arrow"),       # the default pointer
    (0x1021119, (8, 0), "hand"),        # over links
    (0x102111F, (16, 16), "sizewe"),    # sizing: left and right edges
    (0x1021121, (16, 16), "sizens"),    # top and bottom edges
    (0x1021123, (16, 16), "sizenesw"),  # top-right and bottom-left corners
    (0x1021125, (16, 16), "sizenwse"),  # top-left and bottom-right corners
    (9075, (0, 0), "agent"),            # over an agent of the world: the arrow with a ring
    (9077, (0, 0), "foe"),              # over a hostile character: the arrow with a cross
    (START_MENU_CURSOR_REFUSED, (16, 16), "refused"),  # a drag over no place that takes it (ours)
    (START_MENU_CURSOR_DROP, (8, 0), "hand"),         # a drag over a place that takes it (ours)
    (START_MENU_CURSOR_HOVER, (7, 14), "hand"),       # over a start-menu icon (ours)
]
CELL_COLOURS = [(0x3A, 0x7D, 0x44), (0xD9, 0xA4, 0x41), (0x9B, 0x2D, 0x30), (0x2E, 0x5E, 0xAA),
                (0x7A, 0x4E, 0x9C), (0x4C, 0x9A, 0x9A)]
BLANK = (0x20, 0x20, 0x20)


def tga(width, height, cell_w, cell_h):
    """An uncompressed 32-bit TGA, rows from the top: per cell a flat colour
    inside a one-pixel light frame; what no whole cell covers is dark."""
    header = struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, width, height, 32, 0x28)
    across = width // cell_w
    pixels = bytearray()
    for y in range(height):
        for x in range(width):
            cx, cy = x // cell_w, y // cell_h
            if cx >= across or cy >= height // cell_h:
                r, g, b = BLANK
            elif x % cell_w in (0, cell_w - 1) or y % cell_h in (0, cell_h - 1):
                r, g, b = 0xE8, 0xE8, 0xE8
            else:
                r, g, b = CELL_COLOURS[(cy * across + cx) % len(CELL_COLOURS)]
            pixels += bytes((b, g, r, 0xFF))
    return header + bytes(pixels)


# The dialogs' close box: 16 x 16 images of a cross on a square, normal,
# lit (under the mouse) and pressed, in a 64 x 16 art.
CLOSE_BOX = 134733
CLOSE_BOX_SQUARES = [(0x7A, 0x2A, 0x26), (0xC8, 0x3A, 0x30), (0x4A, 0x18, 0x16)]


# The hint boxes' close buttons: normal and hot, in a 32 x 16 art.
HINT_CLOSE_BOXES = {151818: [(0x3A, 0x4A, 0x6A), (0x5A, 0x72, 0xA0)], 151820: [(0x7A, 0x2A, 0x26), (0xC8, 0x3A, 0x30)]}


def close_box_tga(width=64, squares=CLOSE_BOX_SQUARES):
    header = struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, width, 16, 32, 0x28)
    pixels = bytearray()
    for y in range(16):
        for x in range(width):
            cell, u = divmod(x, 16)
            if cell >= len(squares) or u in (0, 15) or y in (0, 15):
                pixels += bytes((0, 0, 0, 0))
            elif 4 <= u <= 11 and 4 <= y <= 11 and (u - y in (-1, 0, 1) or u + y in (14, 15, 16)):
                pixels += bytes((0xF0, 0xF0, 0xF0, 0xFF))
            else:
                r, g, b = squares[cell]
                pixels += bytes((b, g, r, 0xFF))
    return header + bytes(pixels)


# The progress bars' fills: file id, size, the two columns that bracket the
# end of the fill (a bright band there), the fill's colour left of it; right
# of the band the bar's empty part, dark.
PROGRESS_FILLS = [
    (205419, 256, 16, 180, 186, (0xC8, 0x8C, 0x28)),   # action skins 0-3
    (205420, 256, 16, 180, 186, (0x3C, 0x8C, 0xC8)),
    (205421, 256, 16, 180, 186, (0x46, 0xB4, 0x50)),
    (205422, 256, 16, 180, 186, (0xB4, 0x3C, 0x3C)),
    (198581, 16, 16, 5, 6, (0xF0, 0xF0, 0xF0)),        # colour bar: base (white: tinted)
    (198582, 16, 16, 5, 6, (0xFF, 0xFF, 0xFF)),        # and marker
    (205426, 16, 16, 4, 5, (0xC8, 0x32, 0x32)),        # stat skins: health
    (205427, 16, 16, 4, 5, (0x32, 0x50, 0xDC)),        # energy
    (205428, 16, 16, 4, 5, (0xD2, 0xB4, 0x28)),
    (205429, 16, 16, 4, 5, (0x8C, 0x3C, 0xB4)),
    (205430, 16, 16, 4, 5, (0x3C, 0xB4, 0x8C)),
    (205431, 16, 16, 4, 5, (0x50, 0xA0, 0x3C)),
    (205432, 16, 16, 4, 5, (0xB4, 0x64, 0x28)),
    (205433, 16, 16, 4, 5, (0xE6, 0xE6, 0xE6)),        # the marker
    (205434, 16, 16, 4, 5, (0x64, 0x64, 0x78)),
    (205436, 16, 16, 4, 5, (0x28, 0x8C, 0xA0)),
    (205435, 16, 16, 4, 5, (0xFF, 0xFF, 0xFF)),        # the team fill: white, tinted per team
]
RATE_ARROWS = 31522  # 32 x 16: a falling arrow 10 x 16 at 0, a rising one at 10


def progress_fill_tga(width, height, c1, c2, colour):
    header = struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, width, height, 32, 0x28)
    lo, hi = min(c1, c2), max(c1, c2)
    pixels = bytearray()
    for y in range(height):
        edge = y in (0, height - 1)
        for x in range(width):
            if lo <= x <= hi:
                r, g, b = 0xFF, 0xFF, 0xE0
            elif x < lo:
                shade = 0.8 if edge else 1.0
                r, g, b = (int(c * shade) for c in colour)
            else:
                r, g, b = 0x18, 0x18, 0x1C
            pixels += bytes((b, g, r, 0xFF))
    return header + bytes(pixels)


def rate_arrows_tga():
    header = struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, 32, 16, 32, 0x28)
    pixels = bytearray()
    for y in range(16):
        half = 7 - abs(y - 7.5) + 0.5  # the triangle's half-width at this row
        for x in range(32):
            cell, u = divmod(x, 10)
            reach = (9 - u) if cell == 0 else u  # from the arrow's point
            lit = cell < 2 and 2 <= y <= 13 and reach >= 0 and 9 - reach <= half * 1.2
            pixels += bytes((0x60, 0xE0, 0xF0, 0xFF) if lit else (0, 0, 0, 0))
    return header + bytes(pixels)


# Borders laid over progress bars: over a bar a few units high the band
# of a third would cover the whole bar, so these draw only a thin line at
# the outer edge and are clear inside it.
BAR_BORDERS = {205424, 205437, 205438, 198583}
BAR_BORDER_LINE = 2


def nine_slice_tga(width, height, colour, grip, thin=False):
    """An uncompressed 32-bit TGA, rows from the top: a band a third of the
    size wide that runs from light at the outer edge to the middle's colour
    at the inner one, round a flat middle; the band is as translucent as
    the middle, but where the middle is clear it shows. With grip, three light diagonal strokes fill the
    lower-right corner. Thin: only a light line BAR_BORDER_LINE pixels wide
    along the edge, clear inside."""
    header = struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, width, height, 32, 0x28)
    r, g, b, a = colour
    band_x, band_y = width // 3, height // 3
    light = [c + (0xF0 - c) * 9 // 20 for c in (r, g, b)]
    pixels = bytearray()
    for y in range(height):
        for x in range(width):
            # How far into the band (0 at the outer edge, 1 at the inner).
            depth = min(x / band_x, (width - 1 - x) / band_x, y / band_y, (height - 1 - y) / band_y)
            if thin:
                edge = min(x, width - 1 - x, y, height - 1 - y)
                line = [c + (0xF0 - c) * 4 // 5 for c in (r, g, b)]
                pixel = (line[2], line[1], line[0], 0xE0) if edge < BAR_BORDER_LINE else (0, 0, 0, 0)
            elif depth >= 1:
                pixel = (b, g, r, a)
            else:
                rgb = [round(lc + (c - lc) * depth) for lc, c in zip(light, (r, g, b))]
                pixel = (rgb[2], rgb[1], rgb[0], a if a else 0xC0)
            if grip:
                # Strokes across the corner, 4 pixels apart, within its 24 pixels.
                dx, dy = width - 1 - x, height - 1 - y
                if dx < 24 and dy < 24 and dx + dy >= 6 and (dx + dy) % 6 < 2 and dx + dy < 26:
                    pixel = (0xE0, 0xE0, 0xE0, 0xFF)
            pixels += bytes(pixel)
    return header + bytes(pixels)


# The loading screen's pictures: the background of each map region (a
# 1024 x 768 picture kept in a 1024 x 512 texture), by region 0-26 as the
# loading screen names their files, and the band along the bottom of the
# screen. Ours: plain gradients, each region its own hue.
REGION_PICTURES = [
    134761, 134767, 134771, 134773, 134769, 134763, 134775, 134765, 164522,
    164516, 164520, 164518, 205497, 205495, 205491, 205493, 205499, 283969,
    283975, 283971, 283973, 293929, 337363, 337357, 337361, 337359, 369352,
]
REGION_PICTURE_SIZE = (1024, 512)
LOADING_BAND = 205453
LOADING_BAND_SIZE = (8, 32)


def tga_rle_rows(width, rows):
    """A run-length coded 32-bit TGA, rows from the top, each row one
    colour (b, g, r, a): a few bytes a row, however wide."""
    header = struct.pack("<BBBHHBHHHHBB", 0, 0, 10, 0, 0, 0, 0, 0, width, len(rows), 32, 0x28)
    out = bytearray(header)
    for pixel in rows:
        left = width
        while left:
            run = min(left, 128)
            out += bytes((0x80 | (run - 1),)) + bytes(pixel)
            left -= run
    return bytes(out)


def region_picture(region):
    """A sky-to-ground gradient in the region's own hue."""
    width, height = REGION_PICTURE_SIZE
    hue = CELL_COLOURS[region % len(CELL_COLOURS)]
    rows = []
    for y in range(height):
        t = y / (height - 1)
        # Light at the top, the hue at the horizon, dark at the bottom.
        if t < 0.5:
            k = t * 2
            rgb = [round(0xE0 + (c - 0xE0) * k) for c in hue]
        else:
            k = (t - 0.5) * 2
            rgb = [round(c + (0x18 - c) * k) for c in hue]
        rows.append((rgb[2], rgb[1], rgb[0], 0xFF))
    return tga_rle_rows(width, rows)


def loading_band():
    """A dark band, see-through at its top edge, solid at its bottom."""
    width, height = LOADING_BAND_SIZE
    return tga_rle_rows(width, [(0x10, 0x10, 0x10, round(0xE0 * y / (height - 1)))
                                for y in range(height)])


def double_arrow(u, v):
    """A double arrow along u, centred, 24 pixels long."""
    au, av = abs(u), abs(v)
    return au <= 12 and (av <= 1.5 or (au >= 6 and av <= 12 - au))


def cursor_shape(shape, x, y):
    """Whether pixel (x, y) (from the top-left) belongs to the shape."""
    dx, dy = x + 0.5 - 16, y + 0.5 - 16
    if shape == "arrow":
        lean = (y - 12) * 0.4
        return (y < 17 and x <= y * 0.7) or (12 <= y <= 22 and 3 + lean <= x <= 6.5 + lean)
    if shape in ("agent", "foe"):
        # The mark sits in the lower right, clear of the arrow.
        mx, my = x + 0.5 - 23, y + 0.5 - 23
        if shape == "agent":
            mark = 3.5 <= math.hypot(mx, my) <= 6.5
        else:
            mark = max(abs(mx), abs(my)) <= 6.5 and (abs(mx - my) <= 1.5 or abs(mx + my) <= 1.5)
        return cursor_shape("arrow", x, y) or mark
    if shape == "refused":
        # A ring with a bar across it.
        r = math.hypot(dx, dy)
        return 9.5 <= r <= 13.5 or (r <= 13.5 and abs(dx + dy) <= 2.0)
    if shape == "hand":
        return (6 <= x <= 10 and y <= 14) or (6 <= x <= 20 and 12 <= y <= 26)
    if shape == "sizewe":
        return double_arrow(dx, dy)
    if shape == "sizens":
        return double_arrow(dy, dx)
    r = math.sqrt(0.5)
    if shape == "sizenesw":
        return double_arrow((dx - dy) * r, (dx + dy) * r)
    return double_arrow((dx + dy) * r, (dx - dy) * r)


# The selection rings laid on the ground under targets: 64 x 64 pictures of
# our own, a white ring with soft edges on a transparent ground, whole or
# cut into 16 dashes.
SELECT_RINGS = [(9089, False), (9091, True)]
SELECT_RING_SIZE = 64


def dialog_icons_tga():
    """The dialogs' icons (DIALOG_ICONS): per cell a badge of radius 28
    with a light rim, its edge smoothed over a pixel, and its sign drawn in
    5-pixel squares in the middle; transparent elsewhere."""
    n = DIALOG_ICON_SIZE
    width = 4 * n
    header = struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, width, n, 32, 0x28)
    pixels = bytearray()
    for y in range(n):
        for x in range(width):
            cell, cx = divmod(x, n)
            if cell >= len(DIALOG_ICON_SIGNS):
                pixels += bytes((0, 0, 0, 0))
                continue
            sign, badge, ink = DIALOG_ICON_SIGNS[cell]
            r = math.hypot(cx + 0.5 - n / 2, y + 0.5 - n / 2)
            cover = max(0.0, min(1.0, 28.5 - r))
            gx, gy = (cx - (n - 25) // 2) // 5, (y - (n - 35) // 2) // 5
            inside = 0 <= cx - (n - 25) // 2 and 0 <= y - (n - 35) // 2 and gx < 5 and gy < 7
            if inside and sign[gy][gx] == "#":
                colour = ink
            elif r > 25.5:
                colour = (0xE8, 0xE8, 0xE8)
            else:
                colour = badge
            pixels += bytes((colour[2], colour[1], colour[0], round(0xFF * cover)))
    return header + bytes(pixels)


def select_ring_tga(dashed):
    """A ring between 0.72 and 0.94 of the half size, alpha falling off
    over a pixel at both edges; the dashed one keeps every other 16th of a
    turn."""
    n = SELECT_RING_SIZE
    half = n / 2
    header = struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, n, n, 32, 0x28)
    pixels = bytearray()
    for y in range(n):
        for x in range(n):
            dx, dy = x + 0.5 - half, y + 0.5 - half
            r = math.hypot(dx, dy)
            cover = max(0.0, min(1.0, r - 0.72 * half + 0.5, 0.94 * half - r + 0.5))
            if dashed and int((math.atan2(dy, dx) + math.pi) / (2 * math.pi) * 32) % 2:
                cover = 0.0
            pixels += bytes((0xFF, 0xFF, 0xFF, round(0xFF * cover)))
    return header + bytes(pixels)


# The characters' shadow blob: a 64 x 64 soft round picture of our own.
# The overlay darkens by the texture's colour (the complement modulates) and
# blends by its alpha: both fall from the middle to nothing at the rim.
SHADOW_BLOB = 9087
SHADOW_BLOB_SIZE = 64


def shadow_blob_tga():
    n = SHADOW_BLOB_SIZE
    half = n / 2
    header = struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, n, n, 32, 0x28)
    pixels = bytearray()
    for y in range(n):
        for x in range(n):
            r = math.hypot(x + 0.5 - half, y + 0.5 - half) / half
            cover = max(0.0, 1.0 - r) ** 0.7 if r < 1 else 0.0
            level = round(0xFF * cover)
            pixels += bytes((level, level, level, level))
    return header + bytes(pixels)


# The footprints' pictures (ours): four columns by two rows of prints, one
# foot each (the agent views mirror it for the other). Columns 0 and 1 are
# two boot soles, columns 2 and 3 two paws; row 0 is a light print, row 1 a
# deep one. The fixed path's picture is a dark print whose alpha is its
# depth; the shader path's is the same prints as a normal map of the
# pressed-in ground (RGB the normal, alpha the depth).
FOOTPRINT_FIXED = 87548
FOOTPRINT_NORMALS = 191423
FOOTPRINT_CELL = 32


def footprint_depth(column, row, x, y):
    """The print's depth (0..1) at cell pixel (x, y), the toes at the top."""
    n = FOOTPRINT_CELL
    u, v = (x + 0.5) / n - 0.5, (y + 0.5) / n - 0.5
    strength = 0.55 if row == 0 else 1.0
    if column < 2:
        # a sole and a heel; the second boot is narrower
        w = 0.16 if column == 0 else 0.13
        sole = (u / w) ** 2 + ((v + 0.12) / 0.26) ** 2
        heel = (u / (w * 0.9)) ** 2 + ((v - 0.3) / 0.12) ** 2
        d = max(1 - sole, 1 - heel)
    else:
        # a pad and four toes; the second paw spreads them wider
        spread = 0.13 if column == 2 else 0.17
        d = 1 - (u / 0.17) ** 2 - ((v - 0.12) / 0.15) ** 2
        for k in range(4):
            tx, ty = (k - 1.5) * spread * 0.8, -0.2 - (0.06 if k in (1, 2) else 0.0)
            d = max(d, 1 - ((u - tx) / 0.045) ** 2 - ((v - ty) / 0.07) ** 2)
    return strength * max(0.0, min(1.0, d * 2.5))


def footprint_tga(normals):
    n = FOOTPRINT_CELL
    width, height = 4 * n, 2 * n
    header = struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, width, height, 32, 0x28)
    depth = [[footprint_depth(x // n, y // n, x % n, y % n) for x in range(width)] for y in range(height)]
    pixels = bytearray()
    for y in range(height):
        for x in range(width):
            d = depth[y][x]
            if not normals:
                pixels += bytes((0x18, 0x24, 0x30, round(0xFF * d)))  # BGRA: a dark earth brown
                continue
            dx = depth[y][min(x + 1, width - 1)] - depth[y][max(x - 1, 0)]
            dy = depth[min(y + 1, height - 1)][x] - depth[max(y - 1, 0)][x]
            nx, ny, nz = dx * 2, dy * 2, 1.0
            length = math.sqrt(nx * nx + ny * ny + nz * nz)
            r, g, b = (round(0xFF * (c / length * 0.5 + 0.5)) for c in (nx, ny, nz))
            pixels += bytes((b, g, r, round(0xFF * d)))
    return header + bytes(pixels)


def cursor_tga(shape):
    """A 32 x 32 TGA with alpha, rows from the top: the shape white, its
    edge black, the rest transparent."""
    n = CURSOR_SIZE
    inside = [[cursor_shape(shape, x, y) for x in range(n)] for y in range(n)]

    def edge(x, y):
        return any(not (0 <= x + ox < n and 0 <= y + oy < n) or not inside[y + oy][x + ox]
                   for ox, oy in ((1, 0), (-1, 0), (0, 1), (0, -1)))

    header = struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, n, n, 32, 0x28)
    pixels = bytearray()
    for y in range(n):
        for x in range(n):
            if not inside[y][x]:
                pixels += bytes((0, 0, 0, 0))
            elif edge(x, y):
                pixels += bytes((0, 0, 0, 0xFF))
            else:
                pixels += bytes((0xFF, 0xFF, 0xFF, 0xFF))
    return header + bytes(pixels)


def english_file_ids():
    """The file ids of the English string files, in string-file order, from
    the constants' source: a run "{FIRST..LAST:STEP?}  # 0 English"."""
    with open(os.path.join(ROOT, "qv/const/data/textfile.txt"), encoding="utf-8") as f:
        for line in f:
            m = re.match(r"\{(0x[0-9A-Fa-f]+)\.\.(0x[0-9A-Fa-f]+):(\d+)\?\}\s*#\s*0 English", line)
            if m:
                first, last, step = int(m.group(1), 16), int(m.group(2), 16), int(m.group(3))
                return list(range(first, last + 1, step))
    raise SystemExit("make_dataset.py: no English row in qv/const/data/textfile.txt")


def string_id_count():
    """The number of text ids: that of the enciphered-id bit set."""
    with open(os.path.join(ROOT, "qv/const/data/encrypted.txt"), encoding="utf-8") as f:
        m = re.search(r"^bits (\d+)$", f.read(), re.M)
    if not m:
        raise SystemExit("make_dataset.py: no bit count in qv/const/data/encrypted.txt")
    return int(m.group(1))


def english_string_files():
    """(file id, base id, name, data) of each English string file. The
    client asks the download system for a string file by the number its
    text table names, which the download system takes as a base id: each
    file's base id is its file id, as the glyph files' are."""
    ids = english_file_ids()
    count = string_id_count()
    strings = textgen.read_strings(TEXT_SOURCE)
    beyond = [i for i in strings if i >= count]
    if beyond:
        raise SystemExit("make_dataset.py: %s names text %d; the ids end at %d"
                         % (TEXT_SOURCE, beyond[0], count - 1))
    blobs = textgen.string_files(strings, STRINGS_PER_FILE, len(ids), count)
    for f, (file_id, blob) in enumerate(zip(ids, blobs)):
        yield file_id, file_id, "text-en-%02d.bin" % f, blob


# Each other language's name in that language (languages 1-10), the only
# text their string files hold: the options' language lists wait for all of
# them. Our own words; the scripts our font lacks are written in Latin
# letters. {language: (text id of its name, name)}.
NATIVE_NAMES = {
    1: (2564, "Hangugeo"), 2: (2565, "Fran\u00e7ais"), 3: (2566, "Deutsch"), 4: (2567, "Italiano"),
    5: (2568, "Espa\u00f1ol"), 6: (2569, "Zhongwen (fanti)"), 7: (2570, "Zhongwen (jianti)"),
    8: (57795, "Nihongo"), 9: (44179, "Polski"),
    10: (58781, "\u0420\u0443\u0441\u0441\u043a\u0438\u0439"),
}


def language_file_ids(language):
    """The file ids of a language's string files, from the constants' source."""
    with open(os.path.join(ROOT, "qv/const/data/textfile.txt"), encoding="utf-8") as f:
        for line in f:
            m = re.match(r"\{(0x[0-9A-Fa-f]+)\.\.(0x[0-9A-Fa-f]+):(\d+)\?\}\s*#\s*%d " % language, line)
            if m:
                first, last, step = int(m.group(1), 16), int(m.group(2), 16), int(m.group(3))
                return list(range(first, last + 1, step))
    raise SystemExit("make_dataset.py: no row of language %d in qv/const/data/textfile.txt" % language)


def native_name_files():
    """(file id, base id, name, data) of the one string file of each other
    language that holds its name; every other text of it reads as its id."""
    count = string_id_count()
    for language, (text_id, name) in sorted(NATIVE_NAMES.items()):
        ids = language_file_ids(language)
        f = text_id // STRINGS_PER_FILE
        strings = {text_id: (name, "auto", None)}
        blob = textgen.string_files(strings, STRINGS_PER_FILE, f + 1, count)[f]
        yield ids[f], ids[f], "text-%02d-%02d.bin" % (language, f), blob


FONT_FACE = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
FNTGEN_SOURCE = os.path.join(ROOT, "tools/fntgen/main.cpp")


def font_table():
    """(file id, cell width, cell height, first, term) of each glyph file of
    the constants' font table: rows "GROUP SIZE FONT FLAGS W H {FILES}" whose
    files are runs "FIRST..LAST" and "null*N", one slot per character range
    (qv/const/data/charrange.txt). A '?' marks our placeholders."""
    def rows(name):
        with open(os.path.join(ROOT, "qv/const/data", name), encoding="utf-8") as f:
            for line in f:
                line = line.split("#", 1)[0].strip()
                if line and line[0] in "0123456789{":
                    yield line.replace("?", "")
    ranges = [tuple(int(v, 0) for v in row.strip("{}").split()) for row in rows("charrange.txt")]
    out = []
    for row in rows("font.txt"):
        head, files = row.split("{", 1)
        _, _, _, _, width, height = (int(v, 0) for v in head.split())
        slot = 0
        for item in files.rstrip("}").split():
            if item.startswith("null"):
                slot += int(item.split("*")[1]) if "*" in item else 1
                continue
            first, _, last = item.partition("..")
            for file_id in range(int(first, 0), int(last or first, 0) + 1):
                out.append((file_id, width, height) + ranges[slot])
                slot += 1
    return out


def fntgen(client):
    """The glyph generator: the one beside the client when it is newer than
    its source, else compiled there."""
    program = os.path.join(client, "qv-fntgen")
    if os.path.isfile(program) and os.path.getmtime(program) >= os.path.getmtime(FNTGEN_SOURCE):
        return program
    subprocess.run(["g++", "-std=c++20", "-O1", "-I/usr/include/freetype2", FNTGEN_SOURCE, "-o", program,
                    "-lfreetype"], check=True)
    return program


def glyph_files(server, client):
    """(file id, name) of each glyph file, written into SERVER_DIR with
    "fonts.txt" beside them."""
    table = font_table()
    names = {file_id: "glyph%x.bin" % file_id for file_id, *_ in table}
    jobs = "".join("%s %s %d %d %#x %#x\n" % (os.path.join(server, names[file_id]), FONT_FACE,
                                               width, height, first, term)
                   for file_id, width, height, first, term in table)
    done = subprocess.run([fntgen(client), "--jobs"], input=jobs, check=True,
                          capture_output=True, text=True).stdout.split("\n")
    lines = ["# Written by tools/dataset/make_dataset.py: how each glyph file was rendered:",
             "# file id, name, face, pixel size, baseline row, cell width and height, first, term"]
    for (file_id, width, height, first, term), answer in zip(table, done):
        _, pixels, baseline = answer.split()
        lines.append("%#x %s %s %s %s %d %d %#x %#x" % (file_id, names[file_id], FONT_FACE, pixels,
                                                         baseline, width, height, first, term))
    with open(os.path.join(server, "fonts.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")
    return [(file_id, names[file_id]) for file_id, *_ in table]


def dds_dxt1(size, rgb565, width=None):
    """A DXT1 picture of one flat colour, one level: size x size, or width
    wide and size high."""
    width = width or size
    blocks = (size // 4) * (width // 4)
    header = struct.pack("<4s7I44x13I", b"DDS ", 124, 0x81007, size, width, blocks * 8, 0, 1,
                         32, 0x4, 0x31545844, 0, 0, 0, 0, 0, 0x1000, 0, 0, 0, 0)
    return header + struct.pack("<HHI", rgb565, rgb565, 0) * blocks


def dds_dxt1_cube(size, rgb565):
    """A DXT1 cube texture of one flat colour, one level: six size x size
    faces."""
    blocks = (size // 4) * (size // 4)
    header = struct.pack("<4s7I44x13I", b"DDS ", 124, 0x81007, size, size, blocks * 8, 0, 1,
                         32, 0x4, 0x31545844, 0, 0, 0, 0, 0, 0x1008, 0xFE00, 0, 0, 0)
    return header + struct.pack("<HHI", rgb565, rgb565, 0) * (blocks * 6)


@functools.lru_cache(maxsize=None)
def composite_parts():
    """The composite data file and the parts' pictures: (data, [(file id,
    picture)], {part id: its file ids})."""
    items = [{}]
    pictures = []
    lists = {}
    for n, (part_type, profession, dev) in enumerate(layout.COMPOSITE_PARTS, 1):
        files = {}
        # Geometry of our model files: the skeleton for both sexes; faces
        # the head, hair the hair, the base parts the body, the legs, the
        # hands and the feet (types 3, 4, 5, 6: each shows beside the
        # others, so no two share geometry; a copy of the body would lie on
        # the worn coat, which takes the body's place only).
        head, body, legs, hair = layout.COMPOSITE_PART_FILE_IDS
        hands, feet = layout.COMPOSITE_HANDS_FEET_FILE_IDS
        geometry = {1: layout.COMPOSITE_SKELETON_FILE_ID, 2: layout.COMPOSITE_SKELETON_FILE_ID, 10: head, 11: head, 12: hair, 13: hair,
                    3: body, 4: legs, 5: hands, 6: feet}.get(part_type)
        # The worn parts: the coat's and the trousers' geometry.
        if n in layout.COMPOSITE_WORN_IDS:
            geometry = layout.COMPOSITE_WORN_FILE_IDS[layout.COMPOSITE_WORN_IDS.index(n)]
        if geometry:
            for sex in {10: (1,), 12: (1,), 11: (0,), 13: (0,)}.get(part_type, (0, 1)):
                files[str(5 * sex)] = geometry
        if part_type not in (1, 2):
            # Texture 0 of the part, for each sex the type serves: faces and
            # hair of sex 1 are types 10 and 12, of sex 0 11 and 13.
            sexes = {10: (1,), 12: (1,), 11: (0,), 13: (0,)}.get(part_type, (0, 1))
            for sex in sexes:
                file_id = layout.COMPOSITE_TEXTURE_BASE + 2 * len(pictures)
                colour = (n * 0x1F3D + sex * 0x0841) & 0xFFFF
                if n in layout.COMPOSITE_WORN_IDS:
                    colour = layout.COMPOSITE_WORN[layout.COMPOSITE_WORN_IDS.index(n)][1]
                pictures.append((file_id, dds_dxt1(layout.COMPOSITE_TEXTURE_SIZE, colour)))
                pictures.append((file_id + 1, dds_dxt1(layout.COMPOSITE_TEXTURE_SIZE // 2, colour)))
                files[str(1 + 5 * sex)] = file_id
        items.append({"type": part_type, "profession": profession, "flags": (1 << 17) if dev else 0,
                      "files": files})
        if not dev:
            lists.setdefault((0, profession, part_type), []).append(n)
    desc = {"sets": 1, "lists": [[s, p, t, ids] for (s, p, t), ids in sorted(lists.items())], "items": items}
    part_files = {n: sorted(item["files"].values()) for n, item in enumerate(items) if n}
    return compdatagen.compdata(desc), pictures, part_files


def creation_piece_files():
    """The files of the creation instance's starter pieces: each part's
    geometry and textures, with the textures' half-resolution twins."""
    _, _, part_files = composite_parts()
    textures = {file_id for file_id, _ in composite_parts()[1]}
    files = set()
    for part in layout.CREATION_PIECE_PARTS:
        for file_id in part_files[part]:
            files.add(file_id)
            if file_id in textures:
                files.add(file_id + 1)
    return sorted(files)


@functools.lru_cache(maxsize=None)
def meadow():
    return mapgen.meadow()


# The meadow's versions: its base id is the layout's map file id, each
# version's file id follows its bytes. A client whose archive holds an
# earlier meadow (before its pathing maps, say) fetches the new one and
# expands it again rather than keep the old.
MEADOW_VERSION_FIRST = 0x4200000
MEADOW_VERSIONS = 0x100000


def meadow_file_id():
    return MEADOW_VERSION_FIRST + zlib.crc32(meadow()) % MEADOW_VERSIONS


# Territory 0's English terms of use (qv/const/data/eula.txt), our own.
EULA_FILE_ID = 0x7E800


def eula_text():
    """The agreement as the archive keeps it: UTF-16 with its mark."""
    text = ("Terms of Use of the local world\n\n"
            "This is a small world of our own for trying the client. Nothing in it is kept "
            "for long: characters, items and names may be reset at any time.\n\n"
            "1. Be kind to the other players.\n"
            "2. Do not try to break the servers.\n"
            "3. Report what goes wrong.\n\n"
            "Accept to go on to your characters; Decline logs you out.\n")
    return "\ufeff".encode("utf-16-le") + text.encode("utf-16-le")


def files(client):
    """(file id, base id, name, data, dependency base ids)."""
    words = b"Quorvane data set: a small world of our own. " * 400
    yield 0x2001, 0x2000, "world.txt", words, [0x2100, 0x2200]
    yield 0x2101, 0x2100, "numbers.bin", b"".join(struct.pack("<I", i * i) for i in range(30000)), []
    yield 0x2201, 0x2200, "colours.bin", bytes(range(256)) * 64, []
    yield 0x2301, 0x2300, "noise.bin", pseudo_random(3, 200000), [0x2100]
    yield 0x2401, 0x2400, "crc.bin", struct.pack("<I", zlib.crc32(words)) * 256, []
    # Not in manifest 0: fetched only with the whole table.
    yield 0x2501, 0x2500, "extra.bin", pseudo_random(11, 50000), []
    yield EFFECTS_FILE_ID, EFFECTS_FILE_ID, "effects.kmet", models.effects(), []
    yield SOUND_CATEGORY_FILE_ID, SOUND_CATEGORY_FILE_ID, "sound_categories.ini", sound_categories(), []
    yield SOUND_ENVIRONMENT_FILE_ID, SOUND_ENVIRONMENT_FILE_ID, "sound_environments.ini", sound_environments(), []
    for file_id, name, writer in MODEL_TEXTURES + tuple(models.patterned_textures()):
        yield file_id, file_id, name, getattr(ddsgen, writer)(), []
    # Our model files in the stored form the client expands on arrival
    # (animation files first), and their flat-coloured textures.
    for file_id, name, desc in models.models():
        yield file_id, file_id, "%s.mdl" % name, mdlgen.stored(desc)[0], []
    for file_id, colour in models.textures():
        yield file_id, file_id, "tex%x.dds" % file_id, dds_dxt1(16, colour), []
    for file_id, name, writer in SKY_TEXTURES:
        yield file_id, file_id, name, getattr(ddsgen, writer)(), []
    yield layout.WATER_PATTERN_FILE_ID, layout.WATER_PATTERN_FILE_ID, "water_pattern.dds", ddsgen.water_pattern_dds(), []
    yield layout.SURF_TEXTURE_FILE_ID, layout.SURF_TEXTURE_FILE_ID, "surf.dds", ddsgen.surf_dds(), []
    for kind, file_id in enumerate(layout.FIREWORKS_TEXTURE_FILE_IDS):
        yield file_id, file_id, "fireworks%d.dds" % kind, ddsgen.fireworks_dds(kind), []
    for frame, file_id in enumerate(layout.WATER_NOISE_FILE_IDS):
        yield file_id, file_id, "water_noise%02d.dds" % frame, ddsgen.water_noise_dds(frame), []
    with open(os.path.join(HERE, "forms.ini"), "rb") as f:
        yield FORMS_FILE_ID, FORMS_BASE_ID, "forms.ini", f.read(), []
    for file_id, width, height, cell_w, cell_h in ART:
        yield file_id, file_id, "art%d.tga" % file_id, tga(width, height, cell_w, cell_h), []
    for file_id, width, height, colour, grip in NINE_SLICE_ART:
        yield (file_id, file_id, "art%d.tga" % file_id,
               nine_slice_tga(width, height, colour, grip, file_id in BAR_BORDERS), [])
    yield CLOSE_BOX, CLOSE_BOX, "art%d.tga" % CLOSE_BOX, close_box_tga(), []
    for file_id, width, height, c1, c2, colour in PROGRESS_FILLS:
        yield file_id, file_id, "art%d.tga" % file_id, progress_fill_tga(width, height, c1, c2, colour), []
    yield RATE_ARROWS, RATE_ARROWS, "art%d.tga" % RATE_ARROWS, rate_arrows_tga(), []
    for file_id, squares in HINT_CLOSE_BOXES.items():
        yield file_id, file_id, "art%d.tga" % file_id, close_box_tga(32, squares), []
    yield CHECK_IMAGES, CHECK_IMAGES, "art%d.tga" % CHECK_IMAGES, check_images_tga(), []
    for file_id, (width, height, size, cells) in SHEETS.items():
        yield file_id, file_id, "art%d.tga" % file_id, sheet_tga(width, height, size, cells), []
    yield DIALOG_ICONS, DIALOG_ICONS, "art%d.tga" % DIALOG_ICONS, dialog_icons_tga(), []
    yield IME_INDICATORS, IME_INDICATORS, "art%d.tga" % IME_INDICATORS, ime_indicators_tga(), []
    yield IME_CHECK, IME_CHECK, "art%d.tga" % IME_CHECK, ime_check_tga(), []
    yield NAME_RULE_ICONS, NAME_RULE_ICONS, "art%d.tga" % NAME_RULE_ICONS, name_rule_icons_tga(), []
    yield COLOR_PICK_SWATCHES, COLOR_PICK_SWATCHES, "art%d.tga" % COLOR_PICK_SWATCHES, color_pick_swatches_tga(), []
    for file_id in ITEM_SLOT_ART:
        yield file_id, file_id, "art%d.tga" % file_id, item_slot_tga(file_id), []
    for file_id, _, shape in CURSORS:
        yield file_id, file_id, "cursor%d.tga" % file_id, cursor_tga(shape), []
    for file_id, dashed in SELECT_RINGS:
        yield file_id, file_id, "ring%d.tga" % file_id, select_ring_tga(dashed), []
    yield SHADOW_BLOB, SHADOW_BLOB, "shadow%d.tga" % SHADOW_BLOB, shadow_blob_tga(), []
    for file_id, normals in ((FOOTPRINT_FIXED, False), (FOOTPRINT_NORMALS, True)):
        yield file_id, file_id, "footprint%d.tga" % file_id, footprint_tga(normals), []
    for region, file_id in enumerate(REGION_PICTURES):
        yield file_id, file_id, "region%d.tga" % file_id, region_picture(region), []
    yield LOADING_BAND, LOADING_BAND, "band%d.tga" % LOADING_BAND, loading_band(), []
    for file_id, base_id, name, data in english_string_files():
        yield file_id, base_id, name, data, []
    yield EULA_FILE_ID, EULA_FILE_ID, "eula-en.txt", eula_text(), []
    for file_id, base_id, name, data in native_name_files():
        yield file_id, base_id, name, data, []
    # The local world's map, as the file servers deliver a map (Stripped);
    # the client expands it when it arrives. It needs its ground tiles: the
    # file client fetches them with it (the terrain opens only what the
    # archive holds).
    yield (meadow_file_id(), layout.MAP_FILE_ID, "meadow.map", meadow(),
           list(layout.TILE_FILE_IDS) + [file_id for file_id, _, _, stage in make_sounds.sounds() if not stage])
    for file_id, name, data, _ in make_sounds.sounds():
        yield file_id, file_id, name, data, []
    # Its ground tiles, as they arrive before the client bloats them.
    for _, file_id, name, data in tilegen.tiles():
        yield file_id, file_id, name, data, []
    data, pictures, _ = composite_parts()
    yield layout.COMPOSITE_DATA_FILE_ID, layout.COMPOSITE_DATA_FILE_ID, "compdata.bin", data, []
    yield ENVIRONMENT_CUBE_FILE_ID, ENVIRONMENT_CUBE_FILE_ID, "envcube.dds", dds_dxt1_cube(16, 0x8410), []
    for file_id, picture in pictures:
        yield file_id, file_id, "part%x.dds" % file_id, picture, []
    for n, (file_id, width, height) in enumerate(layout.GUILD_PICTURES):
        colour = (0x7BEF + n * 0x2945) & 0xFFFF
        yield file_id, file_id, "guild%d.dds" % file_id, dds_dxt1(height, colour, width), []
    program = os.path.join(client, "quorvane")
    if os.path.isfile(program):
        with open(program, "rb") as f:
            yield PROGRAM_FILE_ID, PROGRAM_BASE_ID, "program.bin", f.read(), []


# The territory the local login server reports (0: the one without a
# rating panel).
LOGIN_TERRITORY = 0

# The local world's demo account: our own invented values, for the local
# servers only. The portal user id and the token are those the portal peer
# has always served.
DEMO_ACCOUNT = {
    "email": "player@example.test",
    "password": "demo",
    "portal_user_id": bytes(range(0xA0, 0xB0)),
    "token": bytes(range(0x10, 0x20)),
    "account_id": bytes([0x51]) * 16,
    # What the login server tells of it: the home region (territory 0), the
    # version of the terms of use it accepted (territory 0's current, so no
    # agreement is asked) and its e-mail validation status (none).
    "region": 0,
    "terms": 17,
    "mail_status": 0,
    "features": [(1, 2)],
    "characters": [("Demo Ranger", bytes([0xC1]) * 16), ("Demo Mender", bytes([0xC2]) * 16),
                   ("Demo Seeker", bytes([0xC3]) * 16)],
}
# A second account of ours, guarded by a security matrix card and never
# having accepted the terms of use (version 0): its login shows the terms,
# then asks for the card's digits of three cells.
GUARDED_ACCOUNT = {
    "email": "guard@example.test",
    "password": "card",
    "portal_user_id": bytes(range(0xB0, 0xC0)),
    "token": bytes(range(0x20, 0x30)),
    "account_id": bytes([0x52]) * 16,
    # Row by row, 9 by 9; cells 3, 41 and 79 hold 2, 8 and 4.
    "matrix": "".join(str((n * 37 + 11) % 10) for n in range(81)),
    "challenge": (3, 41, 79),
    "characters": [("Gate Warden", bytes([0xC9]) * 16)],
}
# Two more accounts of ours: one whose validation mail came back (e-mail
# status 3, so its login offers to change the address or send the mail
# again), and one whose sign-in the portal asks a second factor of.
RETURNED_MAIL_ACCOUNT = {
    "email": "bounce@example.test",
    "password": "mail",
    "portal_user_id": bytes(range(0xC0, 0xD0)),
    "token": bytes(range(0x30, 0x40)),
    "account_id": bytes([0x53]) * 16,
    "terms": 17,
    "mail_status": 3,
    "characters": [("Stray Courier", bytes([0xCA]) * 16)],
}
SECOND_FACTOR_ACCOUNT = {
    "email": "factor@example.test",
    "password": "code",
    "portal_user_id": bytes(range(0xD0, 0xE0)),
    "token": bytes(range(0x40, 0x50)),
    "account_id": bytes([0x54]) * 16,
    "terms": 17,
    "second_factor": "24680",
    "characters": [("Lock Keeper", bytes([0xCB]) * 16)],
}


# The demo characters the login server asks to be renamed before they play
# (ours): the select screen opens its rename dialog for them.
DEMO_RENAME = {"Demo Seeker"}
# What the character screens show of each demo character before it is
# played: its primary profession, campaign and level, last on the meadow.
DEMO_SUMMARIES = {
    "Demo Ranger": {"profession": layout.PLAYER_PROFESSION, "campaign": 1, "level": 20},
    "Demo Mender": {"profession": 3, "campaign": 1, "level": 12},
    "Demo Seeker": {"profession": 2, "campaign": 1, "level": 3},
}


# The demo account's friends: category (1 friends), presence status (1
# online), the friend's name and the character they play. Ours.
DEMO_FRIENDS = [(1, 1, "Wren", "Wren Halloway")]


def character_summary(profession, campaign, level, district=1):
    """The character summary blob, version 6: version, map, location code
    (the district), appearance word, guild-hall id (none), packed campaign
    and level, item count, reserved word, then per worn item its composite
    id, dye colour (none) and dye byte (none): the player's profession
    wears the data set's worn parts."""
    packed = campaign | level << 4
    worn = layout.COMPOSITE_WORN_IDS if profession == layout.PLAYER_PROFESSION else ()
    return struct.pack("<HHII16sIBI", 6, layout.MISSION, district, profession << 20, bytes(16),
                       packed, len(worn), 0) + b"".join(struct.pack("<HHB", i, 0, 0) for i in worn)


def accounts_text():
    a = DEMO_ACCOUNT
    lines = ["# Written by tools/dataset/make_dataset.py: the local world's accounts (ours).",
             # The territory the login server's welcome reports.
             "territory %d" % LOGIN_TERRITORY,
             "account %s %s %s %s %s" % (a["email"], a["password"], a["portal_user_id"].hex(),
                                         a["token"].hex(), a["account_id"].hex()),
             "region %d" % a["region"],
             "terms %d" % a["terms"],
             "mailstatus %d" % a["mail_status"]]
    # Its features (ours): two extra character slots (feature 1), so that
    # one slot stays free for a new character.
    for feature, count in a["features"]:
        lines.append("feature %d %d" % (feature, count))
    for name, character_id in a["characters"]:
        lines.append("character %s %s" % (character_id.hex(), name))
        lines.append("summary %s" % character_summary(**DEMO_SUMMARIES[name]).hex())
        if name in DEMO_RENAME:
            lines.append("rename")
    # The demo account's friend list (ours): one friend, online.
    for category, status, friend_name, character_name in DEMO_FRIENDS:
        lines.append("friend %d %d %s %s" % (category, status, friend_name, character_name))
    g = GUARDED_ACCOUNT
    lines += ["account %s %s %s %s %s" % (g["email"], g["password"], g["portal_user_id"].hex(),
                                          g["token"].hex(), g["account_id"].hex())]
    for name, character_id in g["characters"]:
        lines.append("character %s %s" % (character_id.hex(), name))
        lines.append("summary %s" % character_summary(layout.PLAYER_PROFESSION, 1, 5).hex())
    lines.append("matrix %s %s" % (g["matrix"], " ".join(str(c) for c in g["challenge"])))
    for a in (RETURNED_MAIL_ACCOUNT, SECOND_FACTOR_ACCOUNT):
        lines.append("account %s %s %s %s %s" % (a["email"], a["password"], a["portal_user_id"].hex(),
                                                 a["token"].hex(), a["account_id"].hex()))
        lines.append("terms %d" % a["terms"])
        if "mail_status" in a:
            lines.append("mailstatus %d" % a["mail_status"])
        if "second_factor" in a:
            lines.append("secondfactor %s" % a["second_factor"])
        for name, character_id in a["characters"]:
            lines.append("character %s %s" % (character_id.hex(), name))
            lines.append("summary %s" % character_summary(layout.PLAYER_PROFESSION, 1, 5).hex())
    return "\n".join(lines) + "\n"


def world_text(map_file_id=None):
    """The game server's world script (tools/gameserver/gsworld.h): every
    fact of the local world the game server sends, one message a line in
    the server's letter code, positions from the layout table. The map
    entry names the meadow's current version unless map_file_id is given."""
    if map_file_id is None:
        map_file_id = meadow_file_id()
    x, y = layout.SPAWN
    lines = [
        "# Written by tools/dataset/make_dataset.py: the local world's script (ours).",
        "mission %d" % layout.MISSION,
        "[keyed]",
        # A connection of the creation game type builds a character
        # instead (tools/gameserver/gameserver.h): the routine ends the
        # section for it.
        "run creation",
        '395 "MsgQueueFlushMs" 16',
        # Map entry: mission, kind 0, district 1, language 0, not observing,
        # the meadow's file id, its spawn, plane, rotation, spawn 0, the
        # character's name (the connection's character's) and the server's
        # file time.
        '425 1 %d 0 1 0 0 %#x %r %r %d %d 0 player now' % (layout.MISSION, map_file_id, x, y,
                                                          layout.SPAWN_PLANE, layout.SPAWN_ROTATION),
    ] + map_manifest_lines() + [
        "414 1 %d 0 1 0 0" % layout.MISSION,
        # The outpost's music state.
        "416 1",
        '23 "%s"' % layout.ACCOUNT_TEXT,
        "[ready]",
        "371 0",
        # The server's manifest values: mission 13's differs from an empty
        # cache's, so the client asks for its manifest (154).
        "420 {%d %d}" % (MANIFEST_MISSION, MANIFEST_VALUE),
    ]
    lines += identity_lines()
    lines += agent_lines()
    lines += gadget_lines()
    lines += item_lines()
    lines += pouch_lines()
    lines += pool_lines()
    lines += attribute_lines()
    lines += worn_lines()
    lines += control_lines()
    lines += skill_lines()
    lines += hero_lines()
    lines += buff_lines()
    lines += party_lines()
    lines += guild_lines()
    lines += account_lines()
    lines += progress_lines()
    lines += speech_lines()
    lines += ["run agents"]
    lines += fight_lines()
    lines += ["# The walker picks the pouch up once its assignment is over.", "run pickup"]
    lines += ["run chest"]
    lines += ["[on 77]", "run agent-report"]
    lines += ["[on 32]", "run recharge"]
    lines += ["[on 120]", "run item-move", "[on 111]", "run item-destroy"]
    lines += ["[on 106]", "run chat-forward"]
    lines += ["[on 102]", "run profession", "[on 138]", "run dye", "[on 145]", "run create"]
    lines += ["[on 184]", "run travel"]
    # Mission 13's manifest, in the background: two of the data set's files.
    lines += ["[on 154]", "413 1", "411 %s" % manifest_list(MANIFEST_MISSION_FILES),
              "412 3 %d %d" % (MANIFEST_MISSION, MANIFEST_VALUE)]
    return "\n".join(lines) + "\n"


# The manifests the game server sends (ours): mission 13 is any other
# mission whose manifest the client keeps in its cache.
MANIFEST_MISSION = 13
MANIFEST_VALUE = 1
MANIFEST_MISSION_FILES = (0x2100, 0x2200)


def manifest_list(ids):
    """Base ids in the manifests' coding, as hex: u16 count, u32 first id,
    then per further id a byte b <= 253 (adds b + 1), 254 and a u16 v (adds
    v + 255) or 255 and a u32 v (adds v)."""
    ids = sorted(set(ids))
    out = struct.pack("<HI", len(ids), ids[0])
    for previous, current in zip(ids, ids[1:]):
        step = current - previous
        if step <= 254:
            out += struct.pack("<B", step - 1)
        elif step - 255 <= 0xFFFF:
            out += struct.pack("<BH", 254, step - 255)
        else:
            out += struct.pack("<BI", 255, step)
    return out.hex()


def map_manifest_lines():
    """The meadow's manifest, after its map entry: phase 1 the map's files
    (the map and its ground tiles), phase 0 the composite parts its
    characters wear, then complete (type 0, the world's mission, value 1)."""
    return ["413 1", "411 %s" % manifest_list([layout.MAP_FILE_ID] + list(layout.TILE_FILE_IDS)),
            "413 0", "411 %s" % manifest_list(layout.COMPOSITE_WORN_IDS),
            "412 0 %d 1" % layout.MISSION]


def cinematic_bytes():
    """The layout's cinematic as the game server's script bytes: a format
    byte (0: statements without a group byte), the point, then track 1's
    statements, each its code, track, time in ms and operands,
    little-endian (qv/cinematic/cinestmt.cpp reads them)."""
    track = layout.CINEMATIC_TRACK
    x, y = layout.SPAWN
    out = bytearray([0])
    # 8: a point of its own height: number, x, y, z (signed words).
    out += struct.pack("<BBiii", 8, layout.CINEMATIC_POINT, int(x), int(y), int(layout.PLATEAU_HEIGHT))
    # 30: look at the point, held (mode 0).
    out += struct.pack("<BBIBB", 30, track, 0, layout.CINEMATIC_POINT, 0)
    # 23: distance, yaw and pitch in degrees, mode (how the camera comes to
    # this keyframe from the one before: 1 moving, the shorter way round;
    # 0 on the first, which is taken at once).
    for i, (ms, yaw) in enumerate(layout.CINEMATIC_YAWS):
        mode = 1 if i else 0
        out += struct.pack("<BBIHhbB", 23, track, ms, layout.CINEMATIC_DISTANCE, yaw, layout.CINEMATIC_PITCH, mode)
    # 34: a coded text (UTF-16, zero-terminated: the text id's value word)
    # and its seconds.
    ms, text_id, seconds = layout.CINEMATIC_SUBTITLE
    assert 0 < text_id < 0x7F00
    out += struct.pack("<BBIHH", 34, track, ms, 0x100 + text_id, 0) + bytes([seconds])
    # 1: the wait marker.
    out += struct.pack("<BBII", 1, track, layout.CINEMATIC_WAIT_MS, 0)
    return bytes(out)


CINEMATIC_PIECE = 1024  # the most one message 262 carries


def cinematic_text():
    """A game-server script (tools/gameserver/gsworld.h) that sends the
    cinematic after the client's ready message: its bytes in pieces of at
    most CINEMATIC_PIECE, the empty piece that ends the transfer, the start,
    its track, and the end once its actions have run. Tests send it; the
    local world's script does not."""
    data = cinematic_bytes()
    lines = ["# Written by tools/dataset/make_dataset.py: a cinematic of ours for tests.", "[ready]"]
    for at in range(0, len(data), CINEMATIC_PIECE):
        lines.append("262 %s" % data[at:at + CINEMATIC_PIECE].hex())
    lines += ['262 ""', "261", "258 %d" % layout.CINEMATIC_TRACK, "263"]
    return "\n".join(lines) + "\n"

def agent_lines():
    """The world script's agents: the clock (32) and a create (33) per
    agent of the layout table in [ready]; world_text then runs the server's
    agent world, which reads them back (tools/gameserver/gsagents.h), and
    its answer to the client's position reports."""
    def bits(f):
        return "%#x" % float_bits(f)
    lines = ["# The agents: the server's clock, agent 1 the player's character,",
             "# 2-4 a patrol, a turner and a walker to agent 1.",
             "32 %#x" % layout.AGENT_CLOCK_START]
    for agent, value, x, y, team in layout.AGENTS:
        # agent, value, definition, flags, position, plane, direction, mode
        # 1, base speed, fraction 1, radius, team, team radius, standing
        # (stop and turn 0) at the start clock, no detour, no velocity, the
        # target and segment points its own position, no target agent.
        lines.append("33 %d %#x %d %#x %r %r 0 1 0 1 %r 1 %s %d %s 0 0 %#x 0 0 0 %r %r 0 0 %r %r 0" % (
            agent, value, layout.AGENT_DEF_CHAR, layout.AGENT_FLAGS, x, y, layout.AGENT_BASE_SPEED,
            bits(layout.AGENT_RADIUS), team, bits(layout.AGENT_TEAM_RADIUS),
            layout.AGENT_CLOCK_START, x, y, x, y))
    return lines


def standing_agent_line(agent, value, definition, point):
    """A create (33) of an agent that stands at point without a team, like
    the others at the start clock."""
    x, y = point
    return "33 %d %d %d %#x %r %r 0 1 0 1 %r 1 %#x 0 %#x 0 0 %#x 0 0 0 %r %r 0 0 %r %r 0" % (
        agent, value, definition, layout.AGENT_FLAGS, x, y, layout.AGENT_BASE_SPEED,
        float_bits(layout.AGENT_RADIUS), float_bits(layout.AGENT_TEAM_RADIUS), layout.AGENT_CLOCK_START,
        x, y, x, y)


def gadget_lines():
    """The chest: its gadget kind (266: kind, model, flags, scale, name),
    then its agent (definition 2, the kind as the definition value), open
    (280), and the keyed crate's colour (274); the
    pouch beside it: its item record (354: item, file, type, dye byte, dye
    colour, formula, formula count, flags, value), then its agent
    (definition 4, the item id as the definition value). The agent world
    reads both back and leaves them where they stand."""
    return ["# A chest in front of the player and a pouch beside it: records, then agents.",
            '266 %d %#x %#x %d "%s"' % (layout.CHEST_KIND, layout.CHEST_MODEL_FILE_ID, layout.CHEST_FLAGS,
                                       layout.CHEST_SCALE, layout.CHEST_NAME),
            standing_agent_line(layout.CHEST_AGENT, layout.CHEST_KIND, layout.AGENT_DEF_GADGET,
                                layout.CHEST_POSITION),
            "280 %d %#x" % (layout.CHEST_AGENT, layout.CHEST_STATE_OPEN),
            "274 %#x %d" % (layout.PROP_KEYS[0][0], layout.KEYED_CRATE_COLOR),
            "354 %d %#x %d 0 0 0 0 0 0" % (layout.POUCH_ITEM_ID, layout.POUCH_MODEL_FILE_ID, layout.POUCH_TYPE),
            standing_agent_line(layout.POUCH_AGENT, layout.POUCH_ITEM_ID, layout.AGENT_DEF_ITEM,
                                layout.POUCH_POSITION)]


def item_name(text):
    """An item's base name as a coded string: text 8 (an argument shown as
    it is) with the literal text as its argument (marker 0x107, the units,
    the end of the run), written as the script's UTF-8."""
    return "\u0108\u0107" + text + "\u0001"


def item_lines():
    """The player's inventory (layout.PLAYER_ITEMS): the inventory (327:
    id, not own 0), its equipment bag and backpack (322: inventory, bag
    type, bag slot, bag id, size, no bag item), the items with their
    details (357: item, file, type, dye byte, dye colour, formula, formula
    count, flags, value, then definition, quantity, base name and no code
    words), their places (321: inventory, item, bag, slot), weapon set 0
    (330: inventory, set, main hand, off hand), the active set (331) and
    the gold (323)."""
    inv = layout.PLAYER_INVENTORY
    lines = ["# The player's inventory: bags, items in their places, the weapon set, gold.",
             "327 %d 0" % inv,
             "322 %d 2 21 %d %d 0" % (inv, layout.EQUIP_BAG_ID, layout.EQUIP_BAG_SIZE),
             "322 %d 1 %d %d %d 0" % (inv, layout.BACKPACK_BAG_SLOT, layout.BACKPACK_BAG_ID, layout.BACKPACK_SIZE)]
    for item, name, type_, file_id, flags, _, _ in layout.PLAYER_ITEMS:
        lines.append('357 %d %#x %d 0 0 0 0 %#x 0 %d 1 "%s"' % (item, file_id, type_, flags, item, item_name(name)))
    for item, _, _, _, _, bag, slot in layout.PLAYER_ITEMS:
        lines.append("321 %d %d %d %d" % (inv, item, bag, slot))
    lines += ["330 %d 0 %d 0" % (inv, layout.WEAPON_ITEM_ID),
              "331 %d 0" % inv,
              "323 %d %d" % (inv, layout.PLAYER_GOLD)]
    return lines


def pouch_lines():
    """The pouch beside the player: its details (356: item, definition,
    quantity, base name, no code words), its assignment to the player's
    agent (312: item, assignee, seconds as float bits), a book page's texts
    (315: row, page, four texts) and one market list (347: item, a, b, age;
    348: list, value). `run pickup`, after `run agents`, hands it over."""
    row, page, *texts = layout.BOOK_CELL
    return ["# The pouch's details and its assignment; a book page; a market list.",
            '356 %d %d 1 "%s"' % (layout.POUCH_ITEM_ID, layout.POUCH_ITEM_ID, item_name(layout.POUCH_NAME)),
            "312 %d %d %#x" % (layout.POUCH_ITEM_ID, layout.PLAYER_AGENT, float_bits(layout.POUCH_ASSIGN_SECONDS)),
            "315 %d %d %s" % (row, page, " ".join('"%s"' % t for t in texts)),
            "347 %d %d %d %d" % layout.MARKET_ENTRY,
            "348 %d %d" % layout.MARKET_LIST]


def float_bits(value):
    """A float as the u32 bits the float fields of messages carry."""
    return struct.unpack("<I", struct.pack("<f", value))[0]


def pool_lines():
    """The player's pools: the ranges (agent value updates 160 of types 41
    and 42), the fill fractions (163 of types 33 and 34), the regeneration
    rates (163 of types 43 and 44), its level (160 of type 36) and its
    status, alive (241)."""
    a = layout.PLAYER_AGENT
    lines = ["# The player's pools, level and status."]
    for type_, value in zip((41, 42), layout.PLAYER_POOL_RANGES):
        lines.append("160 %d %d %d" % (type_, a, value))
    for type_, value in zip((33, 34), layout.PLAYER_POOL_FRACTIONS):
        lines.append("163 %d %d %#x" % (type_, a, float_bits(value)))
    for type_, value in zip((43, 44), layout.PLAYER_POOL_RATES):
        lines.append("163 %d %d %#x" % (type_, a, float_bits(value)))
    lines.append("160 36 %d %d" % (a, layout.PLAYER_LEVEL))
    lines.append("241 %d 0" % a)
    return lines


def attribute_lines():
    """The player's professions (184: agent, primary, secondary, a spare
    byte), its attribute points (56: agent, available, total), the levels of
    its primary profession's attributes (59: agent, the ids, then the
    bought levels, then the levels with bonuses, as u32 elements) and its
    morale (157)."""
    a = layout.PLAYER_AGENT
    ids, bases, values = zip(*layout.PLAYER_ATTRIBUTES)
    elements = "".join(struct.pack("<I", w).hex() for w in ids + bases + values)
    return ["# The player's professions, attributes and morale.",
            "184 %d %d %d 0" % (a, layout.PLAYER_PROFESSION, layout.PLAYER_SECONDARY_PROFESSION),
            "56 %d %d %d" % ((a,) + layout.PLAYER_ATTRIB_POINTS),
            "59 %d %s" % (a, elements),
            "157 %d %d" % (a, layout.PLAYER_MORALE)]


def fight_lines():
    """The sparring pair: their attack speeds (54: agent, seconds, modifier),
    the ranges of their pools (160 of types 41 and 42), then the server's
    fight (tools/gameserver/gsagents.h), after `run agents`."""
    lines = ["# Agents 5 and 6 spar: attack speeds, pool ranges, the fight."]
    interval, modifier = layout.SPAR_ATTACK_SPEED
    for agent in layout.SPARRERS:
        lines.append("54 %d %#x %#x" % (agent, float_bits(interval), float_bits(modifier)))
        for type_, value in zip((41, 42), layout.SPAR_POOL_RANGES):
            lines.append("160 %d %d %d" % (type_, agent, value))
    lines.append("run fight")
    return lines


def worn_lines():
    """What the player's character looks like to the game view: its
    composite summary (agent value update 160 of type 0, the appearance
    word) and its visible worn parts (161 of type 14: entry n, the
    composite id)."""
    a = layout.PLAYER_AGENT
    lines = ["# The player's look: its appearance and the parts it wears."]
    lines.append("160 0 %d %#x" % (a, layout.PLAYER_APPEARANCE))
    for n, part in enumerate(layout.COMPOSITE_WORN_IDS):
        lines.append("161 14 %d %d %d" % (a, n, part))
    return lines


def control_lines():
    """The player takes control of its agent: the agent channel's server
    value (35) for agent 1 with both control bits, after its create and its
    pools. The character client makes the agent the controlled character
    and the game view replaces the load screen."""
    return ["# The player controls its agent; the game view takes over.",
            "35 %d %#x" % (layout.PLAYER_AGENT, layout.PLAYER_CONTROL_BITS)]


def skill_lines():
    """The player's skills: the inventory's bits (220), the copies of the
    skill it has twice (221), and its agent's bar of eight copies (219 with
    the create flag). A use of a hot key (the client's 32) is answered by
    the server's `run recharge` in [on 32]."""
    words = [0] * (max(layout.PLAYER_SKILLS) // 32 + 1)
    for skill in layout.PLAYER_SKILLS:
        words[skill // 32] |= 1 << (skill % 32)
    skills = [skill for skill, _ in layout.PLAYER_BAR]
    copies = [copy for _, copy in layout.PLAYER_BAR]

    def hex_words(values):
        return struct.pack("<%dI" % len(values), *values).hex()
    return ["# The player's skills, the copies of one of them, and its bar.",
            "220 %s" % hex_words(words),
            "221 %d 2" % layout.PLAYER_SKILL_TWICE,
            "219 %d %s %s 1" % (layout.PLAYER_AGENT, hex_words(skills), hex_words(copies))]


def hero_lines():
    """The player's heroes in the pool: the one that copies the player's
    look (116: hero, level, primary and secondary professions, appearance
    words, extra byte, disabled, look word, five equipment words, five
    dyes, name), then the disabled one (115: the first eight fields)."""
    worn = list(layout.COMPOSITE_WORN_IDS) + [0] * (5 - len(layout.COMPOSITE_WORN_IDS))
    dyes = [colour for _, colour in layout.COMPOSITE_WORN] + [0] * (5 - len(layout.COMPOSITE_WORN))
    return ["# The player's heroes: one copies the player's look, one is disabled.",
            '116 %d %d %d %d %#x 0 0 0 1 %s %s "%s"' % (
                layout.HERO_LOOK, layout.HERO_LOOK_LEVEL, layout.PLAYER_PROFESSION,
                layout.PLAYER_SECONDARY_PROFESSION, layout.PLAYER_APPEARANCE,
                " ".join(str(w) for w in worn), " ".join("%#x" % d for d in dyes), layout.HERO_LOOK_NAME),
            "115 %d %d 1 4 0 0 0 1" % (layout.HERO_DISABLED, layout.HERO_DISABLED_LEVEL)]


def buff_lines():
    """A timed buff on the player's agent (66: agent, skill, value, buff
    id, its seconds as float bits)."""
    skill, value, buff, seconds = layout.PLAYER_BUFF
    return ["# A timed buff on the player's agent.",
            "66 %d %d %d %d %#x" % (layout.PLAYER_AGENT, skill, value, buff, float_bits(seconds))]


def party_lines():
    """The player's party: the server builds it (471) with the player in it
    (464, state bit 0 set), finishes it (472) and makes it the own party
    with the player leading (439)."""
    party = layout.PLAYER_PARTY
    return ["# The player's own party, which the player leads.",
            "471 %d" % party,
            "464 %d %d 1" % (party, layout.PLAYER_ID),
            "472 %d" % party,
            "439 %d 1" % party]


def guild_lines():
    """The player's guild: its full record (292: index, key, name, tag,
    status, region none, the emblem's words, faction none, amount and the
    three info values 0, no flags), the player joining it (283: index, key,
    rank), the guild's announcement (306: text, author) and the connect
    value the next game-server connect passes on (310); then its members
    (298: name, no display or third name, no note, a spare value, minutes,
    date 0, status, rank), an event (290: value, text), the allied guild's
    record and its place in the alliance (281: index, key, kind, value 0),
    and the territories (285 each: key, value 0, side, value 0, the
    holder's name, tag and emblem) with their completion (286: 0, 1)."""
    def full(index, key, name, tag, status, emblem):
        words = " ".join("%d" % w for w in emblem)
        return '292 %d %s "%s" "%s" %d 7 %s 4 0 0 0 0 0' % (index, key.hex(), name, tag, status, words)

    own = (layout.PLAYER_GUILD, layout.PLAYER_GUILD_KEY, layout.PLAYER_GUILD_NAME, layout.PLAYER_GUILD_TAG,
           layout.PLAYER_GUILD_STATUS, layout.PLAYER_GUILD_EMBLEM)
    ally = layout.ALLIED_GUILD
    guilds = {own[0]: own, ally[0]: ally[:6]}
    lines = ["# The player's guild, the player its leader, and its announcement.",
             full(*own),
             "283 %d %s %d" % (layout.PLAYER_GUILD, layout.PLAYER_GUILD_KEY.hex(), layout.PLAYER_GUILD_RANK),
             '306 "%s" "%s"' % (layout.GUILD_ANNOUNCEMENT, layout.GUILD_ANNOUNCEMENT_AUTHOR),
             "310 1",
             "# Its members, an event, the allied guild and two territories."]
    for name, rank, status, minutes in layout.GUILD_MEMBERS:
        lines.append('298 "%s" "" "" "" 0 %d 0 %d %d' % (name, minutes, status, rank))
    lines.append('290 %d "%s"' % layout.GUILD_EVENT)
    lines.append(full(*ally[:6]))
    lines.append("281 %d %s %d 0" % (ally[0], ally[1].hex(), ally[6]))
    for key, side, holder in layout.GUILD_TERRITORIES:
        _, _, name, tag, _, emblem = guilds[holder]
        lines.append('285 %d 0 %d 0 "%s" "%s" %s' % (key, side, name, tag, " ".join("%d" % w for w in emblem)))
    lines.append("286 0 1")
    return lines


def account_lines():
    """The account's unlocks: its general flags (25: the words), its PvP
    unlocks as one list (27 each: unlock, its modifier words; 28 commits
    them) and its unlocked skills (30: the words)."""
    def hex_words(values):
        return struct.pack("<%dI" % len(values), *values).hex()

    skills = [0] * (max(layout.PLAYER_SKILLS) // 32 + 1)
    for skill in layout.PLAYER_SKILLS:
        skills[skill // 32] |= 1 << skill % 32
    lines = ["# The account's unlocks: flags, a committed PvP list, skills.",
             "25 %s" % hex_words(layout.ACCOUNT_FLAG_WORDS)]
    for unlock, words in layout.ACCOUNT_PVP_UNLOCKS:
        lines.append("27 %d %s" % (unlock, " ".join("{%#x}" % w for w in words)))
    lines += ["28", "30 %s" % hex_words(skills)]
    return lines


def coded_text(text_id):
    """The coded string of a text without arguments, as a quoted text of
    the world script: its id's value word (one below 0x7F00)."""
    assert 0 < text_id < 0x7F00
    return '"%s"' % chr(0x100 + text_id)


def map_image():
    """The world map's exploration image (layout.WORLD_MAP_GROUP_RUNS): per
    group of 16 rows a u16 length and its runs, each run a sum of bytes
    (255 continues it), every run after the first one less."""
    image = b""
    for runs in layout.WORLD_MAP_GROUP_RUNS:
        group = b""
        for i, run in enumerate(runs):
            n = run - (1 if i else 0)
            group += b"\xff" * (n // 255) + bytes([n % 255])
        image += struct.pack("<H", len(group)) + group
    return image


def progress_lines():
    """The player's progress (layout.PLAYER_QUEST and after): its quest
    (73: quest, position, plane, map, flags, three names, last value) with
    its descriptions (76); the world map's explored cells, announced (139:
    width, height, bytes) and sent in chunks of at most 64 words (138);
    the mission bits (149, five word arrays), the statistics (234), a title
    (247) and its tier (244)."""
    x, y = layout.POND_CENTRE
    quest = layout.PLAYER_QUEST
    names = " ".join(coded_text(t) for t in layout.PLAYER_QUEST_TEXTS)
    descriptions = " ".join(coded_text(t) for t in layout.PLAYER_QUEST_DESCRIPTIONS)
    lines = ["# The player's progress: a quest, the explored map, missions, statistics, a title.",
             "73 %d %r %r 0 %d %#x %s %d" % (quest, x, y, layout.MISSION, layout.PLAYER_QUEST_FLAGS, names,
                                            layout.PLAYER_QUEST_VALUE),
             "76 %d %s" % (quest, descriptions)]
    image = map_image()
    lines.append("139 %d %d %d" % (layout.WORLD_MAP_CELLS + (len(image),)))
    padded = image + b"\0" * (-len(image) % 4)
    for at in range(0, len(padded), 256):
        lines.append("138 %s" % padded[at:at + 256].hex())

    def bit_words(missions):
        words = [0] * (max(missions, default=0) // 32 + 1)
        for m in missions:
            words[m // 32] |= 1 << (m % 32)
        return struct.pack("<%dI" % len(words), *words).hex()
    lines.append("149 %s" % " ".join(bit_words(bits) for bits in layout.PLAYER_MISSION_BITS))
    lines.append("234 %s" % " ".join(str(v) for v in layout.PLAYER_STATS))
    title, words, title_names = layout.PLAYER_TITLE
    lines.append("247 %d %s %s" % (title, " ".join(str(w) for w in words),
                                   " ".join(coded_text(t) for t in title_names)))
    tier, flags, rank, tier_name = layout.PLAYER_TITLE_TIER
    lines.append("244 %d %#x %d %s" % (tier, flags, rank, coded_text(tier_name)))
    return lines


def speech_lines():
    """What the server says once the player is in (layout.WELCOME_TEXT and
    after): the welcome line, its coded text accumulated (93) and spoken by
    the player on a channel (94); an NPC dialog opened (185) with its
    buttons (186); a reward notice, its entry (153) and its text (152); an
    error line on its channel (93, 94)."""
    lines = ["# The welcome line, an NPC dialog and a reward notice.",
             "93 %s" % coded_text(layout.WELCOME_TEXT),
             "94 %d %d" % (layout.WELCOME_PLAYER, layout.WELCOME_CHANNEL),
             "185"]
    lines += ["186 %s %d" % (coded_text(text), value) for text, value in layout.NPC_DIALOG_BUTTONS]
    lines += ["153 %d %d %d %d" % layout.REWARD_ENTRY, "152 0 %s" % coded_text(layout.REWARD_TEXT)]
    lines += ["93 %s" % coded_text(layout.ERROR_LINE_TEXT), "94 0 %d" % layout.ERROR_LINE_CHANNEL]
    return lines


def identity_lines():
    """Who is in the game instance: the account name record, the team of
    the local player, the player with its character agent, and the NPC
    classes of the other agents with their display records (the character
    client's messages 49, 243, 89, 86 and 171). They come before the lines
    that create the agents."""
    lines = [
        "# Who is in the game: account name record, team, player, NPC classes.",
        '49 "%s" 0 0 0 0 0 0' % layout.ACCOUNT_NAME,
        "243 %d" % layout.PLAYER_TEAM,
        '89 %d %d %#x %d %d 0 player' % (layout.PLAYER_ID, layout.PLAYER_AGENT, layout.PLAYER_APPEARANCE,
                                         layout.PLAYER_LEVEL, layout.PLAYER_FLAGS),
    ]
    for agent in layout.NPC_AGENTS:
        lines.append('86 %d %d 0 %#x 0 0 %d %d ""' % (agent, layout.NPC_MODEL_FILE_ID, layout.NPC_SIZE_AND_TINT,
                                                     layout.NPC_PROFESSION, layout.NPC_LEVEL))
        lines.append("171 %d %d %#x" % (agent, layout.NPC_TEAM, layout.NPC_CLASS_BASE + agent))
    return lines


def motd_text():
    """The login server's message-of-the-day file (ours): UTF-16 with its
    byte-order mark, one entry per section, the chat filter's own section
    beside them. The local world's territory is 0."""
    return "\r\n".join([
        "; The local world's message of the day (tools/dataset/make_dataset.py).",
        "[Welcome]",
        "header = Welcome to the local world",
        "text = Everything you see here runs on this machine: the servers and the data as well as the world.",
        "[LocalNews]",
        "exact = LangEnglish LocAmerica",
        "header = News for English players of this territory",
        "text = The meadow has new walkers and the pond its surf. Press the arrow keys to walk.",
        "[Elsewhere]",
        "partial = LocKorea LocJPN",
        "header = News for other territories",
        "text = This entry is not shown in the local world's territory.",
        "[Website]",
        "header = The project's pages",
        "text = Read about the project on <a=1 text=https://quorvane.example/>its home page</a>.",
        "[ChatFilter]",
        "grumbleweed = Censor",
        "",
    ])


def main():
    if len(sys.argv) != 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    server, client = sys.argv[1], sys.argv[2]
    os.makedirs(server, exist_ok=True)
    os.makedirs(client, exist_ok=True)
    lines = []
    # A program file of an earlier run must not outlive a missing program.
    stale = os.path.join(server, "program.bin")
    if os.path.exists(stale):
        os.remove(stale)
    seen_files, seen_bases = {}, {}
    for file_id, base_id, name, data, deps in files(client):
        # Two files under one id (or one base id) would make the file server
        # refuse the whole set: say which two at once.
        for seen, key in ((seen_files, file_id), (seen_bases, base_id)):
            if key in seen:
                raise SystemExit("make_dataset.py: %s and %s share the id %#x" % (seen[key], name, key))
            seen[key] = name
        with open(os.path.join(server, name), "wb") as f:
            f.write(data)
        lines.append(" ".join(["%#x" % file_id, "%#x" % base_id, name] + ["%#x" % d for d in deps]))
    # Each glyph file is the only one of its base id.
    glyphs = glyph_files(server, client)
    for file_id, name in glyphs:
        lines.append("%#x %#x %s" % (file_id, file_id, name))
    table = TABLE_FILE_ID_FIRST + zlib.crc32("\n".join(lines).encode()) % TABLE_FILE_IDS
    lines = ["# Written by tools/dataset/make_dataset.py", "table %#x" % table] + lines
    with open(os.path.join(server, "files.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")
    with open(os.path.join(server, "accounts.txt"), "w") as f:
        f.write(accounts_text())
    with open(os.path.join(server, "world.txt"), "w", encoding="utf-8") as f:
        f.write(world_text())
    with open(os.path.join(server, "cinematic.txt"), "w", encoding="utf-8") as f:
        f.write(cinematic_text())
    with open(os.path.join(server, "motd.ini"), "wb") as f:
        f.write(motd_text().encode("utf-16"))
    # The interface's pictures come with the data before the game starts, as
    # the fonts do: nothing else asks for them.
    pictures = ([file_id for file_id, *_ in ART] + [file_id for file_id, *_ in NINE_SLICE_ART] + [CLOSE_BOX, CHECK_IMAGES, DIALOG_ICONS, IME_INDICATORS, IME_CHECK, NAME_RULE_ICONS, COLOR_PICK_SWATCHES] + ITEM_SLOT_ART + list(HINT_CLOSE_BOXES) + list(SHEETS) + [file_id for file_id, *_ in CURSORS] +
                REGION_PICTURES + [LOADING_BAND] + [file_id for file_id, _ in SELECT_RINGS] + [SHADOW_BLOB] +
                [FOOTPRINT_FIXED, FOOTPRINT_NORMALS])
    manifest0 = ([0x2000, 0x2300, 0x2400, FORMS_BASE_ID, EFFECTS_FILE_ID, SOUND_CATEGORY_FILE_ID,
                  SOUND_ENVIRONMENT_FILE_ID] + pictures +
                 [file_id for file_id, _ in glyphs] + [layout.MAP_FILE_ID, layout.COMPOSITE_DATA_FILE_ID] +
                 [ENVIRONMENT_CUBE_FILE_ID] +
                 [file_id for file_id, _, _ in models.models()] +
                 [file_id for file_id, _ in models.textures()] + [file_id for file_id, *_ in MODEL_TEXTURES] +
                 [file_id for file_id, *_ in models.patterned_textures()] +
                 [file_id for file_id, *_ in SKY_TEXTURES] +
                 [layout.WATER_PATTERN_FILE_ID, layout.SURF_TEXTURE_FILE_ID] + list(layout.WATER_NOISE_FILE_IDS) +
                 list(layout.FIREWORKS_TEXTURE_FILE_IDS) + creation_piece_files() +
                 [file_id for file_id, _, _, stage in make_sounds.sounds() if stage] +
                 # The characters' parts: an outpost's manifest names every
                 # part the client lacks, and in the game such files wait
                 # for the next load screen, and the map's report with them.
                 [file_id for file_id, _ in composite_parts()[1]] +
                 # The terms of use, which the login shows from the archive
                 # without waiting for a download.
                 [EULA_FILE_ID])
    # Each file once, in the order first named.
    manifest0 = list(dict.fromkeys(manifest0))
    with open(os.path.join(client, "manifest.ini"), "w") as f:
        f.write("[Manifest]\n0=%s\n" % ",".join(str(i) for i in manifest0))
    return 0


if __name__ == "__main__":
    sys.exit(main())
