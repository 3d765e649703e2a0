"""The local world's one layout table: the numbers of the map "meadow".
Ours, not game data.

Every generator of the local world reads its numbers here (mapgen.py, the
map file; terrain.py, the Terrain chunk and its tiles; the path build; the
world-script writer of make_dataset.py), so the ground, the path data, the
props and the game server's positions agree. Change a number here and every
part moves with it; check() holds the rules the numbers must keep.

Units are world units: a terrain sample (tile) is 96, a map chunk 3072.
World x grows right and y up; z points down, so higher ground has the
smaller z.
"""

import math

TILE = 96
CHUNK = 3072
SAMPLE_SPACING = TILE

# The map rectangle (x0, y0, x1, y1): 256 x 256 terrain samples 96 apart.
MAP_RECT = (0.0, 0.0, 24576.0, 24576.0)
TERRAIN_SAMPLES = (int((MAP_RECT[2] - MAP_RECT[0]) / TILE), int((MAP_RECT[3] - MAP_RECT[1]) / TILE))
SAMPLES = TERRAIN_SAMPLES

# Map Parameters flags: level 2 in the top byte, the floor bit (0x1) set,
# 0x8 and 0x20 clear (the path build's slope classes 40, 45 and 10 degrees).
MAP_FLAGS = 0x02000001
# The guid words as the Map Parameters chunk stores them.
MAP_GUID = (0x6D656164, 0x6F770001, 0x00000000, 0x00000001)

# The map file's base id in the data set (each version of it has a file id
# of its own, which follows its bytes: make_dataset.py), and the mission the
# local game server plays it as (the map-entry message names both).
MAP_FILE_ID = 0x4000001
MISSION = 12

# Where the player enters: the centre of the plateau, plane 0. The first
# entry of the Mission chunk's start list 0, the path data's start point,
# the map-entry message's x and y, and agent 1's position.
SPAWN = (12288.0, 12288.0)
SPAWN_PLANE = 0
# The map entry's rotation byte (2 pi / 255 a step): 0 faces +x, so the
# camera starts behind the player looking along +x, toward the pond.
SPAWN_ROTATION = 0
# The path data's start points: the client floods the walkable ground from
# them while it converts the map (the pond, the cliff and the steep hills
# stay outside). PATH_CHECKSUM is the checksum of the path data the
# client's build gives for this map (the map test says the value when the
# build or the ground changes); a stale one makes the client log its path
# data as out of sync with the server's.
PATH_STARTS = (SPAWN,)
PATH_CHECKSUM = 0x5829366F
# The mission's default camera (the loading screen's snapshot): south of
# the spawn and above it, looking at the spawn on the plateau.
MISSION_CAMERA_EYE = (SPAWN[0], SPAWN[1] - 1200.0, -900.0)
MISSION_CAMERA_TARGET = (SPAWN[0], SPAWN[1], -200.0)

# A short cinematic of ours that tests send through the game server (the
# local world plays none: the game camera that would show it comes later).
# Track 1 defines the spawn on the plateau as point 1 and looks at it, the
# camera circles it once at one distance and pitch (keyframes of (ms, yaw
# in degrees), each turning the shorter way, 120 degrees a step), a
# subtitle shows (ms, text id, seconds), and a wait marker keeps the
# cinematic alive until its time.
CINEMATIC_TRACK = 1
CINEMATIC_POINT = 1
CINEMATIC_DISTANCE = 600
CINEMATIC_PITCH = 20
CINEMATIC_YAWS = ((0, 0), (2000, 120), (4000, -120), (6000, 0))
CINEMATIC_SUBTITLE = (500, 6013, 3)  # (ms, text id: texts-en.txt, seconds)
CINEMATIC_WAIT_MS = 6500

# The map's two point lights (x, y, z, near, far, (blue, green, red),
# intensity byte: byte x 0.234375 - 30), lanterns beside the spawn.
MAP_LIGHTS = (
    (12588, 12288, -350, 100, 900, (0x40, 0xA0, 0xFF), 170),
    (11988, 12288, -350, 100, 900, (0xFF, 0xC0, 0x80), 150),
)

# A fence on the plateau, north-east of the spawn and clear of it: one
# collision polyline without marked points (marks start portals to prop
# layers, which the meadow has none of).
FENCE = ((13300, 13300), (14300, 13300), (13800, 13900))

# The visibility grid's height parameter and one ground profile: the
# spawn's map chunk, every cell at the plateau's height (byte 1 over a base
# one unit below it).
VIS_HEIGHT_PARAM = 240.0
VIS_PROFILE_CHUNK = (int(SPAWN[0] // CHUNK), int(SPAWN[1] // CHUNK))

# Ground shapes (heights are z: negative is up); terrain.py shapes them.
PLATEAU_HEIGHT = -200.0      # the level ground round the spawn
PLATEAU_RADIUS = 3000.0      # flat within this distance of the spawn
PLATEAU_BLEND = 1500.0       # then easing into the hills over this distance
HILL_TOP = -900.0            # the highest hills
# The pond: its floor lies below the water plane (heights over +40), the
# water altitude is 0 (plane z = 0) and the shores follow its rim. It lies
# straight ahead of the player entering the map (the map entry's rotation
# 0 faces +x), as near as the plateau's flat ground allows (its shore
# eases up from the rim over 800 units), so a player who walks forward
# sees it over the plateau's edge within a few seconds (the data set's
# tests check that view).
POND_CENTRE = (SPAWN[0] + 4800.0, SPAWN[1])
POND_RADIUS = 1600.0
POND_FLOOR = 120.0           # the deepest pond floor (over +40 everywhere inside)
WATER_ALTITUDE = 0.0         # the water plane z = 0
# The map's atmosphere (mapgen writes it as the Environment chunk; values as
# stored: bytes are fractions of 256, angles 2 pi / 256 a step). "textures"
# are the chunk's names by file id: sky gradient, sky clouds 1 and 2, sun,
# cloud layer. The global settings use record 0 of every table: a pale
# blue haze from 4000 to 16000, the sun at 45 degrees, a light breeze,
# water at altitude 0 (WATER_ALTITUDE), clouds at 1600 fading over the hills.
# Local: the grove west of the spawn (a circle, tag 1) with a denser green
# haze and more wind; the pond (a polygon a little wider than its rim,
# fading in over 300 units, tag 2) with water of its own.
ENV_TEXTURE_FILE_IDS = (0x4000120, 0x4000121, 0x4000122, 0x4000123, 0x4000124)
# The pond's water: its pattern (the environment's water texture A, name 5
# of the Environment chunk) and the 32 frames of its noise (the Water
# chunk's names); textures of ours (ddsgen.py).
WATER_PATTERN_FILE_ID = 0x4000380
WATER_NOISE_FILE_IDS = tuple(range(0x4000381, 0x4000381 + 32))
WATER_REFLECT_QUALITY = 1    # the Water chunk's reflection quality: high

# The picture of the mission's map (word 5 of its row in the mission table,
# qv/const/data/mission.txt), 256 x 256, of ours.
MAP_PICTURE_FILE_ID = 0x4000520

# The pond's surf (the Shore chunk): a closed loop of 12 points on the rim,
# running anticlockwise so its band lies on the water, and an open chain
# along the southern bank rolling at its own pace, both with the surf
# texture of ours (128 x 128).
SURF_TEXTURE_FILE_ID = 0x4000500
SHORE_LOOP = (1, 0.0, 0.85, 0.25, tuple(
    (POND_CENTRE[0] + POND_RADIUS * math.cos(k * math.pi / 6),
     POND_CENTRE[1] + POND_RADIUS * math.sin(k * math.pi / 6)) for k in range(12)))
SHORE_BANK = (0, -0.5, 0.6, 0.4, tuple(
    (POND_CENTRE[0] + (POND_RADIUS - 20.0) * math.cos(math.pi * (1.15 + 0.1 * k)),
     POND_CENTRE[1] + (POND_RADIUS - 20.0) * math.sin(math.pi * (1.15 + 0.1 * k))) for k in range(7)))
GROVE_CENTRE = (10900.0, 11300.0)
GROVE_RADII = (600, 1400)
# Decoration zones (zonegen.py writes the Zones chunk): a 24-sided field of
# grass tufts and rocks round the spawn, and the grove, a square of trees
# about its centre; both at water height 0, so dry ground above z = -16
# grows them.
ZONE_FIELD_RADIUS = 2400.0
ZONE_GROVE_HALF = 900.0
POND_ENV_FADE = 300
POND_ENV_POINTS = tuple(
    (POND_CENTRE[0] + (POND_RADIUS + 100.0) * math.cos(k * math.pi / 4),
     POND_CENTRE[1] + (POND_RADIUS + 100.0) * math.sin(k * math.pi / 4)) for k in range(8))
ENVIRONMENT = {
    "version": 0x00010010,
    "textures": ENV_TEXTURE_FILE_IDS + (WATER_PATTERN_FILE_ID,),
    "cloud": [[192, 102, 1600, 34, 64, 4]],
    "post": [[0, 255, 0, [255, 255, 255]]],
    "haze": [[[0xE0, 0xC8, 0xB0], 4000, 16000, -1000, -1000],
             [[0x90, 0xB0, 0x98], 1500, 8000, -1000, -1000]],
    "light": [[[0xFF, 0xC8, 0xC8], 179, [0x90, 0xF0, 0xFF], 210]],
    "extra": [None],
    "sky": [[255, 0, 1, 2, 3, 0, 32768 + 1024, 32768 + 512, 40, 0]],
    "water": [[1, 7, [WATER_ALTITUDE, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 0.5, 0.0, 0.5], 0xC080B0D0, 0x60808080, 5, None],
              [1, 7, [WATER_ALTITUDE, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 0.5, 0.0, 0.5], 0xC070A0C0, 0x60708090, 5, None]],
    "wind": [[32, 0, 20, 26], [32, 0, 80, 77]],
    "global": [[0] * 8, 32],
    "locals": [[[0, 0, 1, 0, 0, 0, 0, 1], int(GROVE_CENTRE[0]), int(GROVE_CENTRE[1]), *GROVE_RADII],
               [[0, 0, 0, 0, 0, 0, 1, 0], 0, 0, POND_ENV_FADE, 0]],
    "tags": [[1, 0, 0], [2, 1, 0]],
    "polygons": [[1, [list(p) for p in POND_ENV_POINTS]]],
}
# The map's located points (x, y, angle byte, u16 value): list 0 the spawn,
# list 1 the pond's centre.
LOCATIONS = (
    ((SPAWN[0], SPAWN[1], 0, 1),),
    ((POND_CENTRE[0], POND_CENTRE[1], 64, 2),),
)
# A north-south cliff west of the spawn, steeper than 45 degrees (the path
# build must find it unwalkable).
CLIFF_X = 5200.0
CLIFF_DROP = 420.0           # z rises by this much over one 96-unit cell
CLIFF_Y_RANGE = (9000.0, 17000.0)

# A fireworks show's files, as the game's mission message names them: the
# glow (row 0), the spark (rows 1 and 3, and the night sky), the trail
# (row 2), all 64 x 64, and the bang's name.
FIREWORKS_TEXTURE_FILE_IDS = (0x4000510, 0x4000511, 0x4000512)
FIREWORKS_SOUND_FILE_ID = 0x4000513

# Terrain chunk settings.
VIEW_DISTANCE_CHUNKS = 3
SUN_ELEVATION_BYTE = 114     # 114 pi / 508 radians, about 40 degrees
INTENSITY_BASE_BYTE = 70
INTENSITY_SCALE_BYTE = 89
SHADOW_TINT_RGB565 = 0x1082  # a dark blue-grey

# Tiles: ids 0-3 by slope and height, their layer types and surface codes
# (the footstep sound classes).
TILE_GRASS, TILE_ROCK, TILE_MUD, TILE_HIGHLAND = 0, 1, 2, 3
TILE_TYPES = (0, 1, 2, 3)
# The tiles' texture files (tools/dataset/tilegen.py), by tile id; the map's
# Terrain dependency list names them in this order.
TILE_FILE_IDS = (0x2A01, 0x2A02, 0x2A03, 0x2A04)
SURFACE_CODES = (4, 8, 12, 16)
ROCK_SLOPE = 0.75            # height change per unit of distance from which ground is rock
HIGHLAND_HEIGHT = -600.0     # ground above this (smaller z) is highland
VARIANT_SEED = 7

# Props: the data set's models standing at terrain height, all on the level
# plateau (within PLATEAU_RADIUS - 600 of the spawn); none within
# PROP_CLEARANCE of the spawn (the path build floods from it), none in the
# pond, none on the cliff. Models by archive file id (the data set serves
# them once its prop models exist; until then the client places the props
# with placeholder models and logs each missing model once while it
# expands the map).
PROP_CLEARANCE = 300.0
PROP_SPAWN_CLEARANCE = PROP_CLEARANCE
PROP_MODEL_FILE_IDS = {"crate": 0x4000101, "tree": 0x4000102, "rock": 0x4000103}
# The other model files of the data set (tools/dataset/models.py, all in
# manifest 0, served in the stored form): a grass tuft in cluster form, the
# walker under the character preview's file id with its idle, walk and run
# in an animation file of its own, the composite characters' skeleton and
# their head, body, legs and hair files, and the pregame scene's stage
# (stage point 36543), stage-point plate, selection ring and sky.
GRASS_MODEL_FILE_ID = 0x4000104
# The gadget and item views' models: a chest (it rests, opens and
# launches; its launch point is attachment key 34894), a pouch that lies on
# the ground, and the files the item views name themselves: the sparkle
# over an item and the effect an item is released with (sequence 0, key 1
# where the item appears).
CHEST_MODEL_FILE_ID = 0x4000105
POUCH_MODEL_FILE_ID = 0x4000106
ITEM_SPARKLE_FILE_ID = 23098
ITEM_RELEASE_FILE_ID = 84584
# The controlled character's splash as it enters water (every water kind):
# a burst, and the ripple that stays round it while it wades (its moving
# and standing sequences). File ids the character view names.
SPLASH_FILE_ID = 0x4000137
SPLASH_RIPPLE_FILE_ID = 0x400013A
# The walker has a file id of its own: 164377 is the pregame stage's
# stage-point model (PREGAME_STAGE_POINT_FILE_ID), which stands where the
# shown character stands.
WALKER_MODEL_FILE_ID = 0x400013B
WALKER_ANIM_FILE_ID = 0x4000125  # after the sky textures
COMPOSITE_SKELETON_FILE_ID = 0x4000130
COMPOSITE_PART_FILE_IDS = (0x4000131, 0x4000132, 0x4000133, 0x4000134)
# The base parts of types 5 and 6: the hands' and the feet's geometry.
COMPOSITE_HANDS_FEET_FILE_IDS = (0x4000135, 0x4000136)
# The worn parts' geometry (COMPOSITE_WORN): the coat's and the trousers'.
COMPOSITE_WORN_FILE_IDS = (0x4000138, 0x4000139)
PREGAME_STAGE_FILE_ID = 301007
PREGAME_RING_FILE_ID = 301072
PREGAME_SKY_FILE_ID = 301069
# The pregame scene's other models: the stage's element for plain devices
# and for rich ones (a low rim), two more stage elements (a lower step and
# an outer band) and the post-processing surface, a small plate under the
# stage here (without them placeholders would stand on the stage).
PREGAME_ELEMENT_FILE_IDS = {"rim": (300852, 300851), "step": 301016, "band": 301026}
PREGAME_POST_SURFACE_FILE_ID = 229360
# The stage-point model, set at the stage point under the shown character:
# a thin plate there, below the selection ring.
PREGAME_STAGE_POINT_FILE_ID = 164377
# The walker's sequence ids: its own pose, and idle, walk and run of the
# animation file (walk falls back to idle, run to walk in the character
# view's table).
WALKER_SEQUENCES = {"pose": 0x33e47bf0, "idle": 0x3712868a, "walk": 0x337c96c1, "run": 0x34d2901f}


def empty_hands_variant(base):
    """The sequence id the character views ask a model for when a character
    with empty hands plays an animation of base id `base`: the base's
    variant for weapon letter 'u' (number 19), which every weapon class
    tries when its own is missing."""
    return (base * 23 + 19 - 0x20000000) & 0xFFFFFFFF


# The animation file's sequences under the ids the character views play
# (their animation table's base ids for empty hands), on the spans of the
# sequences above and of the figure's other spans (models.py): standing,
# its weapon-ready form and the held pose on idle, walk, run, a fidget,
# turning in place, a blow struck, a flinch, and falling dead (played once
# and held: the dead lie in its last pose). An animation the model lacks plays the model's first
# sequence (the lowest id): the held pose's id sorts before the fall's, so
# that is standing still.
WALKER_VIEW_SEQUENCES = {
    "pose": (empty_hands_variant(0x3001ce8e), "idle"),
    "stand": (empty_hands_variant(0x33e46f23), "idle"),
    "ready": (empty_hands_variant(0x3712868a), "idle"),
    "walk": (empty_hands_variant(0x365be353), "walk"),
    "run": (empty_hands_variant(0x365bea51), "run"),
    "fidget": (empty_hands_variant(0x33e46e31), "fidget"),
    "turn left": (empty_hands_variant(0x36ff1a97), "turn"),
    "turn right": (empty_hands_variant(0x304fef10), "turn"),
    "attack": (empty_hands_variant(0x337c96c1), "attack"),
    "flinch": (empty_hands_variant(0x338019b5), "flinch"),
    "die": (empty_hands_variant(0x30213bc4), "die"),
}
# The walker's footstep sound (an archive file id; make_sounds.py writes
# the file).
FOOTSTEP_SOUND_FILE_ID = 0x4000126
# The map's ambient sound (ambientgen.py writes the Sound chunk): a wind
# loop everywhere, and by the pond a water loop blending in from the outer
# radius and the lapping of the shore from the middle one (radii inner,
# middle, outer around POND_CENTRE). Archive file ids of ours;
# make_sounds.py writes the files.
WIND_SOUND_FILE_ID = 0x4000150
POND_SOUND_FILE_ID = 0x4000151
POND_LAP_SOUND_FILE_ID = 0x4000152
POND_SOUND_RADII = (1700, 2300, 3200)
# The map plays its region sounds as they are, without a loop of its own:
# each loop is a sound script (ours) that plays its file looping for as
# long as the map keeps the script's sound. The chunk names these scripts;
# the music script (below) is the map's dominant default, so the music the
# music state selects plays wherever no region's own sound takes its place.
WIND_SCRIPT_FILE_ID = 0x4000153
POND_SCRIPT_FILE_ID = 0x4000154
POND_LAP_SCRIPT_FILE_ID = 0x4000155
# The music (ours): a sound script that streams the chord track as music
# while the music mode is not 0 (1 in an outpost, 2 in combat, the states
# the mission server sends), fades it out over 2 s once the mode is 0
# again, and looks again every second. Archive file ids of ours;
# make_sounds.py writes both files.
MUSIC_SCRIPT_FILE_ID = 0x40004a0
MUSIC_TRACK_FILE_ID = 0x40004a1
MUSIC_TRACK_SECONDS = 30
MUSIC_FADE_MS = 2000
# The CubeMap chunk's one sample, over the spawn: face colours 0xAARRGGBB
# (+x, -x, +y, -y, +z, -z), sky above, ground below.
CUBE_FACE_COLORS = (0xFF8CB4DC, 0xFF8CB4DC, 0xFF8CB4DC, 0xFF8CB4DC, 0xFFB4D2F0, 0xFF5A6E3C)
# The Occluders chunk's quad: a vertical plane inside the hill west of the
# grove (x, y from and to), its top OCCLUDER_DEPTH below the ground.
OCCLUDER_LINE = ((7800.0, 10500.0), (7800.0, 12500.0))
OCCLUDER_DEPTH = 40.0
# The blit texture one crate shows (an archive file id).
PROP_BLIT_TEXTURE_FILE_ID = 0x4000110
# (model, x, y, yaw byte (units of 2 pi / 256), scale code
# (s x 1.9921875 / 256 + 1/128), flags): six crates and four trees around
# the spawn, two rocks; the last rock has flag 0x01 (no collision outline).
PROPS = (
    ("crate", 13500.0, 11500.0, 0, 128, 0),
    ("crate", 13800.0, 11750.0, 32, 128, 0),
    ("crate", 11000.0, 13300.0, 64, 160, 0),
    ("crate", 10900.0, 13650.0, 0, 128, 0),
    ("crate", 12300.0, 13800.0, 16, 128, 0),
    ("crate", 11300.0, 11000.0, 0, 128, 0),
    ("tree", 10500.0, 12300.0, 0, 128, 0),
    ("tree", 14200.0, 12900.0, 96, 150, 0),
    ("tree", 12500.0, 10400.0, 200, 110, 0),
    ("tree", 10700.0, 10900.0, 40, 140, 0),
    ("rock", 10600.0, 13800.0, 10, 128, 0),
    ("rock", 14000.0, 11000.0, 180, 200, 0x01),
)
# The keyed crate (key, prop index), the crate with the blit texture (prop
# index) and the crate with explicit collision points (prop index, points
# relative to it).
PROP_KEYS = ((0x1234, 4),)
PROP_BLIT_TEXTURE_PROP = 4
PROP_POINTS = (5, ((-60, -60), (60, -60), (60, 60), (-60, 60)))

# Who is in the game instance (the character client's identity lines of the
# world script, sent on the ready message). The account name record's name;
# the player: player id 1 whose character is agent 1 on team token 1, an
# appearance word of race 0 with its primary profession in bits 20-23, its
# level and flags; the NPC classes 0x20000000 + n of the agents n the server
# creates besides the player (a patrol, a turner, a walker), each displayed
# on the NPC team with its class. Model file 0 until the data set serves the
# walker model under an id of its own.
ACCOUNT_NAME = "Demo"
PLAYER_ID = 1
PLAYER_AGENT = 1
PLAYER_TEAM = 1
# The player's own party (ours): the server builds it with the player alone,
# and the player leads it.
PLAYER_PARTY = 1
# The player's guild (ours): its index and key on the server, name and tag,
# status (an emblem, no hall), the emblem's seven words as the server sends
# them (three packed guild colours, shape 0, pattern 1, emblem 2 of the
# guild tables, emblem style 0), the player's rank (the leader), and the
# announcement the server sends when the player is in.
PLAYER_GUILD = 1
PLAYER_GUILD_KEY = bytes(range(0xA0, 0xB0))
PLAYER_GUILD_NAME = "Meadow Wardens"
PLAYER_GUILD_TAG = "MDW"
PLAYER_GUILD_STATUS = 20
PLAYER_GUILD_EMBLEM = (0x12, 0x34, 0x56, 0, 1, 2, 0)
PLAYER_GUILD_RANK = 5
GUILD_ANNOUNCEMENT = "Meet at the meadow's well at dusk."
GUILD_ANNOUNCEMENT_AUTHOR = "Orla Venn"
# The guild's members (ours): the player and one more, each (name, rank,
# presence status, minutes); one event in its log; an allied guild (index,
# key, name, tag, status, emblem words, alliance kind 2); and two
# territories, each (territory key, side, holder's guild index).
GUILD_MEMBERS = (("Demo Ranger", 5, 1, 0), ("Orla Venn", 4, 0, 90))
GUILD_EVENT = (1, "Orla Venn joined the guild.")
ALLIED_GUILD = (2, bytes(range(0xC0, 0xD0)), "Brook Keepers", "BRK", 20, (0x21, 0x43, 0x65, 0, 2, 1, 0), 2)
GUILD_TERRITORIES = ((1, 0, 1), (2, 1, 2))
# The account's unlocks (ours, until the game data come): two words of
# general unlock flags, three PvP unlocks in ascending order, each with a
# modifier list that holds only its end (no upgrade chosen), and the
# account's unlocked skills (the player's own). The account's text, sent
# when the server has the key.
ACCOUNT_FLAG_WORDS = (0x5, 0x80000000)
ACCOUNT_PVP_UNLOCKS = ((2, (0xC0000000,)), (5, (0xC0000000,)), (11, (0xC0000000,)))
ACCOUNT_TEXT = "Welcome back to the meadow."
PLAYER_PROFESSION = 2
PLAYER_APPEARANCE = PLAYER_PROFESSION << 20
PLAYER_LEVEL = 20
PLAYER_FLAGS = 0
# The player's skills (ours: the skill table's rows are placeholders until
# the game data come): the skills its character has, the one it has two
# copies of, and the bar the server gives its agent, (skill, copy) per hot
# key. The game server answers each use of a hot key with a recharge of
# its own (tools/gameserver/gsagents.h).
PLAYER_SKILLS = (1, 2, 3, 4, 5, 6, 7)
PLAYER_SKILL_TWICE = 3
PLAYER_BAR = ((1, 0), (2, 0), (3, 0), (4, 0), (3, 1), (5, 0), (6, 0), (7, 0))
NPC_AGENTS = (2, 3, 4, 5, 6)
NPC_CLASS_BASE = 0x20000000
NPC_TEAM = 2
NPC_MODEL_FILE_ID = WALKER_MODEL_FILE_ID  # the server's characters walk as the figure too
NPC_SIZE_AND_TINT = 100 << 24  # normal size, no tint
NPC_PROFESSION = 0
NPC_LEVEL = 5
# The player's pools (the agent value updates that follow the lines that
# create the agents): the ranges of pool 0 and pool 1, their fill fractions
# and their regeneration rates as fractions of the range per second.
PLAYER_POOL_RANGES = (40, 480)
PLAYER_POOL_FRACTIONS = (0.8, 1.0)
PLAYER_POOL_RATES = (0.02, 0.01)
# The player's professions and attributes (ours): the secondary
# profession, the attribute points available and in total, and the levels
# (bought, with bonuses) of the primary profession's attributes (ids of
# the attribute table's profession 2); morale 0.
PLAYER_SECONDARY_PROFESSION = 1
PLAYER_ATTRIB_POINTS = (10, 30)
PLAYER_ATTRIBUTES = ((22, 3, 3), (23, 4, 5), (24, 1, 1), (25, 2, 2))
PLAYER_MORALE = 0
# The player's control of its agent (the agent channel's server value,
# message 35, after the lines that create the agents): bit 0 the local
# player controls the agent, bit 1 the game view takes over.
PLAYER_CONTROL_BITS = 0x3
# The player's heroes (ours: hero ids of the hero table, levels and names
# of our own), after the skill lines: one copies the player's look (116:
# the player's professions and appearance word, look word 1, the worn
# parts as its first two equipment words with their colours as dyes, its
# own name), the other is disabled (115, professions 1 and 4, appearance
# words 0).
HERO_LOOK = 28
HERO_LOOK_LEVEL = 20
HERO_LOOK_NAME = "Demo Twin"
HERO_DISABLED = 29
HERO_DISABLED_LEVEL = 10
# A timed buff on the player's agent (66, ours): skill, value, buff id and
# its seconds.
PLAYER_BUFF = (1, 5, 1, 30.0)
# The player's progress (ours; the character client's messages 73 and 76,
# 139 and 138, 149, 234, 247 and 244). A quest at the pond's centre on the
# meadow's map: its id, flags, the text ids of its three names and two
# descriptions (words of ours in texts-en.txt) and its last value. The
# explored cells of the world map: an image of WORLD_MAP_CELLS, each group
# of 16 rows its runs of cells, unexplored and explored in turn. The
# mission bits M1-M5, a tuple of mission ids each.
# The fifteen statistics. A title (id, its eight words: word 1 its value,
# word 2 its tier; the text ids of its two names) and that tier (index,
# flags, rank, the text id of its name).
PLAYER_QUEST = 7
PLAYER_QUEST_FLAGS = 0x4
PLAYER_QUEST_TEXTS = (6001, 6002, 6003)
PLAYER_QUEST_DESCRIPTIONS = (6004, 6005)
PLAYER_QUEST_VALUE = 0xBEEF
WORLD_MAP_CELLS = (64, 32)
WORLD_MAP_GROUP_RUNS = ((96, 928), (1024,))
PLAYER_MISSION_BITS = ((MISSION,), (), (MISSION, 40), (40,), (3,))
PLAYER_STATS = (120, 4, 0, 4, 0, 9, 0, 0, 0, 12, 0, 3, 0, 0, 0)
PLAYER_TITLE = (3, (0, 250, 2, 0, 0, 0, 0, 0), (6006, 6007))
PLAYER_TITLE_TIER = (2, 0x1, 125, 6008)

# What the server says once the player is in (ours): a welcome line of
# player 1 on chat channel 0 (its text id; texts-en.txt has its words), an
# NPC dialog with two buttons (text id, value: the string file's Yes and
# No), and a reward notice: its entry (kind, three words) and its text.
WELCOME_TEXT = 6010
WELCOME_PLAYER = 1
WELCOME_CHANNEL = 0
NPC_DIALOG_BUTTONS = ((25, 1), (26, 2))
REWARD_ENTRY = (4, 250, 0, 2)
REWARD_TEXT = 6011
# Then an error line on chat channel 7, which the game view shows in red
# over the screen and fades after 1.5 s (its text id).
ERROR_LINE_TEXT = 6012
ERROR_LINE_CHANNEL = 7


# The agents (the game server's [ready] lines and its agent world,
# tools/gameserver/gsagents.h). The server's clock starts here and wraps a
# minute into play. Agent 1 is the player's character at the spawn; agents
# 2-4 (a patrol walking a 500-unit square from its place, a turner and a
# walker to agent 1) stand 300-600 units from it. All are characters
# (definition 1) that collide (flags 0x1), facing +x; their definition
# values are the character client's: 0x30000001 the player, 0x20000000 + n
# the others.
AGENT_CLOCK_START = 0xFFFF0000
AGENT_DEF_CHAR = 1
AGENT_FLAGS = 0x1
AGENT_BASE_SPEED = 288.0
AGENT_RADIUS = 24.0
AGENT_TEAM_RADIUS = 12.0
PATROL_SIDE = 500.0
# (agent, definition value, x, y, team)
AGENTS = (
    (PLAYER_AGENT, 0x30000000 + PLAYER_ID, SPAWN[0], SPAWN[1], PLAYER_TEAM),
    (2, NPC_CLASS_BASE + 2, SPAWN[0] + 400.0, SPAWN[1] - 200.0, NPC_TEAM),
    (3, NPC_CLASS_BASE + 3, SPAWN[0] - 450.0, SPAWN[1] + 100.0, NPC_TEAM),
    (4, NPC_CLASS_BASE + 4, SPAWN[0] - 200.0, SPAWN[1] - 500.0, NPC_TEAM),
    (5, NPC_CLASS_BASE + 5, SPAWN[0] + 320.0, SPAWN[1] + 40.0, NPC_TEAM),
    (6, NPC_CLASS_BASE + 6, SPAWN[0] + 320.0, SPAWN[1] + 110.0, NPC_TEAM),
)
# A chest stands in front of the player, to the side of the straight walk
# to the pond (where it stood in the way): the server describes its gadget
# kind (message 266: the chest model, targetable flags 0x2, unscaled, its
# name) and makes agent 7 of it (agent definition 2, the kind as the
# definition value); the gadget client shows it (qv/gadget/gadgetcli.h).
AGENT_DEF_GADGET = 2
CHEST_KIND = 1
CHEST_AGENT = 7
CHEST_FLAGS = 0x2
CHEST_SCALE = 100
CHEST_NAME = "Chest"
CHEST_POSITION = (SPAWN[0] + 240.0, SPAWN[1] - 200.0)
# The chest starts open (message 280: agent, state flags, bit 0 open) and
# the game server's `run chest` closes and opens it in turn every 30 s
# (tools/gameserver/gsagents.h). The keyed crate takes colour 2 (message
# 274: prop key, colour id).
CHEST_STATE_OPEN = 0x1
KEYED_CRATE_COLOR = 2
# A pouch lies on the ground beside it: the server's item record (message
# 354: the pouch model, item type 19, no dye) and agent 8 of it (agent
# definition 4, the item id as the definition value); the item client
# shows it (qv/item/itemcli.h).
AGENT_DEF_ITEM = 4
POUCH_ITEM_ID = 1001
POUCH_AGENT = 8
POUCH_TYPE = 19
POUCH_POSITION = (SPAWN[0] + 190.0, SPAWN[1] + 20.0)
# The pouch's details (message 356: definition, quantity, base name) and
# its assignment to the player's agent for a while (312, seconds); the
# game server's `run pickup` (tools/gameserver/gsagents.h) then sends the
# walker, agent 4, to pick it up once the assignment is over.
POUCH_NAME = "Pouch"
POUCH_ASSIGN_SECONDS = 5.0
POUCH_PICKER = 4
# A book page's texts (315: book row, page, title, title while missing,
# body, cipher; eight characters each at most) and one market list (347:
# item, two words, age in seconds; 348: list, value).
BOOK_CELL = (0, 0, "Meadow", "Unread", "Grass", "Qrnqbj")
MARKET_ENTRY = (POUCH_ITEM_ID, 3, 250, 60)
MARKET_LIST = (0, 1)
# Agents 5 and 6 spar in front of the player (the game server's `run
# fight`, tools/gameserver/gsagents.h): their attack speeds (message 54:
# seconds per attack and its modifier) and the ranges of their pools (0
# energy, 1 health), lines of the script before the fight starts.
SPARRERS = (5, 6)
SPAR_ATTACK_SPEED = (1.5, 1.0)
SPAR_POOL_RANGES = (20, 300)

# The catalogue of appearance parts (the composite data, archive file
# 13290, fetched with manifest 0): one race set; for the professions of the
# demo characters (the player's and the NPCs') skeletons (types 1 and 2), body
# parts (3-6), faces and hair of both sexes (10-13) and an emblem part (9);
# item parts of types 14-19 and one part marked DEV. Each part's texture is
# a small picture of ours under its own file id N, its half-resolution
# twin under N + 1. Rows: (type, profession, DEV); the parts' ids follow
# the rows from 1. Their skeleton and geometry are the composite
# characters' model files (COMPOSITE_SKELETON_FILE_ID and
# COMPOSITE_PART_FILE_IDS).
COMPOSITE_DATA_FILE_ID = 13290
COMPOSITE_TEXTURE_BASE = 0x4100000
COMPOSITE_TEXTURE_SIZE = 16
# The demo character wears two parts of its profession, in colours of
# their own: a coat (type 15, in the body's place) and trousers (type 14,
# in the legs' place); COMPOSITE_WORN_IDS are their ids.
COMPOSITE_WORN = ((15, 0xF800), (14, 0x001F))
_COMPOSITE_PARTS_FIRST = (
    [(t, p, False) for p in sorted({PLAYER_PROFESSION, NPC_PROFESSION})
     for t in (1, 3, 4, 5, 6, 9, 10, 11, 12, 13)] +
    [(t, 0, False) for t in range(14, 20)] +
    [(14, 0, True)] +
    [(t, PLAYER_PROFESSION, False) for t, _ in COMPOSITE_WORN])
COMPOSITE_WORN_IDS = tuple(range(len(_COMPOSITE_PARTS_FIRST) - len(COMPOSITE_WORN) + 1,
                                 len(_COMPOSITE_PARTS_FIRST) + 1))
# The second skeleton (type 2) of each profession, which the character
# previews dress (the same skeleton file), after the others so that the
# earlier ids stay.
COMPOSITE_PARTS = tuple(_COMPOSITE_PARTS_FIRST +
                        [(2, p, False) for p in sorted({PLAYER_PROFESSION, NPC_PROFESSION})])
# The starter pieces the character-creation instance equips (ours;
# tools/gameserver/gscreation.cpp CREATION_PIECE_PART), composite items of
# the catalogue in the order head, torso, legs, hands, feet: the hood
# (type 17), the coat and the trousers (COMPOSITE_WORN_IDS), the gloves
# (16) and the boots (18). Their files are in manifest 0, so a new
# character stands dressed at once.
CREATION_PIECE_PARTS = (COMPOSITE_PARTS.index((17, 0, False)) + 1, COMPOSITE_WORN_IDS[0], COMPOSITE_WORN_IDS[1],
                        COMPOSITE_PARTS.index((16, 0, False)) + 1, COMPOSITE_PARTS.index((18, 0, False)) + 1)
# The player's inventory (ours): inventory 1 (its own), an equipment bag
# (bag 1, the nine equip slots) and a backpack (bag 2, carried bag slot 0,
# 20 slots), 2500 gold. Its items (messages 357 and 321): a weapon in the
# main hand (weapon set 0, the active one), the worn parts
# (COMPOSITE_WORN_IDS, composite items of flag 4) in the equip slots of
# their types, and a spare weapon and a second coat in the backpack. Rows:
# (item id, name, type, file id, flags, bag id, slot). The data set has no
# weapon model: the pouch's stands in.
PLAYER_INVENTORY = 1
PLAYER_GOLD = 2500
EQUIP_BAG_ID = 1
EQUIP_BAG_SIZE = 9
BACKPACK_BAG_ID = 2
BACKPACK_BAG_SLOT = 0
BACKPACK_SIZE = 20
WEAPON_ITEM_ID = 1002
WEAPON_TYPE = 2  # equip slot 0
WORN_ITEM_TYPES = (4, 13)  # the coat's (equip slot 5) and the trousers' (6)
PLAYER_ITEMS = (
    (WEAPON_ITEM_ID, "Meadow Sword", WEAPON_TYPE, POUCH_MODEL_FILE_ID, 0, EQUIP_BAG_ID, 0),
    (1003, "Ranger Coat", WORN_ITEM_TYPES[0], COMPOSITE_WORN_IDS[0], 0x4, EQUIP_BAG_ID, 5),
    (1004, "Ranger Trousers", WORN_ITEM_TYPES[1], COMPOSITE_WORN_IDS[1], 0x4, EQUIP_BAG_ID, 6),
    (1005, "Spare Sword", WEAPON_TYPE, POUCH_MODEL_FILE_ID, 0, BACKPACK_BAG_ID, 0),
    (1006, "Spare Coat", WORN_ITEM_TYPES[0], COMPOSITE_WORN_IDS[0], 0x4, BACKPACK_BAG_ID, 3),
)

# Guild tabards: pictures of ours at the file ids the guild tables give
# (shape 0 and its overlay, patterns 0-2, emblems 0-2), fetched when a
# banner or a team texture first draws them. Rows: (file id, width,
# height); shapes, overlays and patterns cover the emblem texture (256 x
# 128), emblems the square at its middle.
GUILD_PICTURES = (
    (90043, 256, 128), (170907, 256, 128),
    (64405, 256, 128), (64407, 256, 128), (65794, 256, 128),
    (64335, 64, 64), (64337, 64, 64), (64339, 64, 64))

# The cloud layer.
CLOUD_ALTITUDE = 1600.0
CLOUD_LAYER = CLOUD_ALTITUDE
CLOUD_FADE = 0.4


def check():
    """The rules the table must keep; the generators call it first."""
    import math

    assert TERRAIN_SAMPLES[0] % 32 == 0 and TERRAIN_SAMPLES[1] % 32 == 0
    x0, y0, x1, y1 = MAP_RECT
    assert 0 < MAP_FILE_ID < 0x80000000 and 0 < MISSION < 877
    assert x0 < SPAWN[0] < x1 and y0 < SPAWN[1] < y1
    assert MISSION_CAMERA_TARGET == (SPAWN[0], SPAWN[1], PLATEAU_HEIGHT)
    assert PATH_STARTS[0] == SPAWN and 0 <= PATH_CHECKSUM < 1 << 32
    for x, y in PATH_STARTS:  # inside the map, and where the path build takes them
        assert x0 < x < x1 and y0 < y < y1 and abs(x) < 131071 and abs(y) < 131071
    assert MISSION_CAMERA_EYE[2] < PLATEAU_HEIGHT  # above the ground (z points down)
    for x, y in FENCE:
        assert PROP_CLEARANCE < math.hypot(x - SPAWN[0], y - SPAWN[1]) < PLATEAU_RADIUS - 600
    for name, x, y, *_ in PROPS:
        assert name in PROP_MODEL_FILE_IDS
        assert math.hypot(x - SPAWN[0], y - SPAWN[1]) <= PLATEAU_RADIUS - 600, name
        assert math.hypot(x - SPAWN[0], y - SPAWN[1]) >= PROP_CLEARANCE, name
        assert math.hypot(x - POND_CENTRE[0], y - POND_CENTRE[1]) > POND_RADIUS, name
        assert x0 <= x <= x1 and y0 <= y <= y1, name
        assert not (x < CLIFF_X + TILE and CLIFF_Y_RANGE[0] <= y <= CLIFF_Y_RANGE[1]), name
    assert math.hypot(POND_CENTRE[0] - SPAWN[0], POND_CENTRE[1] - SPAWN[1]) > POND_RADIUS + PLATEAU_RADIUS
    assert AGENTS[0][:4] == (1, 0x30000001, SPAWN[0], SPAWN[1])
    for agent, _, x, y, _ in AGENTS[1:]:
        assert 300 <= math.hypot(x - SPAWN[0], y - SPAWN[1]) <= 600, agent
    # The patrol's square stays on the plateau and clear of the props.
    px, py = AGENTS[1][2], AGENTS[1][3]
    for cx, cy in ((px, py), (px + PATROL_SIDE, py), (px + PATROL_SIDE, py + PATROL_SIDE),
                   (px, py + PATROL_SIDE)):
        assert math.hypot(cx - SPAWN[0], cy - SPAWN[1]) < PLATEAU_RADIUS
        for name, x, y, *_ in PROPS:
            assert math.hypot(cx - x, cy - y) > PROP_CLEARANCE, name
    assert PLAYER_AGENT not in NPC_AGENTS and PLAYER_TEAM != NPC_TEAM
    assert len(PLAYER_BAR) == 8 and PLAYER_SKILL_TWICE in PLAYER_SKILLS
    for skill, copy in PLAYER_BAR:
        assert skill in PLAYER_SKILLS and copy < (2 if skill == PLAYER_SKILL_TWICE else 1)
    assert len(set(PLAYER_BAR)) == len(PLAYER_BAR)
    assert tuple(a[0] for a in AGENTS[1:]) == NPC_AGENTS
    assert set(SPARRERS) <= set(NPC_AGENTS)
    # The sparrers stand clear of the patrol's square.
    for agent, _, x, y, _ in AGENTS:
        if agent in SPARRERS:
            assert px - x > 2 * AGENT_RADIUS + 24, agent
    assert PLAYER_APPEARANCE >> 20 & 15 == PLAYER_PROFESSION and PLAYER_ID < 0x10000
    assert all(r > 0 for r in PLAYER_POOL_RANGES) and all(0 <= f <= 1 for f in PLAYER_POOL_FRACTIONS)
    assert PLAYER_SECONDARY_PROFESSION not in (0, PLAYER_PROFESSION) and PLAYER_SECONDARY_PROFESSION < 11
    assert all(0 <= base <= 12 and value >= base for _, base, value in PLAYER_ATTRIBUTES)
    assert all(p < 256 for p in PLAYER_ATTRIB_POINTS) and 3 * len(PLAYER_ATTRIBUTES) <= 48
    assert 1 <= HERO_LOOK < 38 and 1 <= HERO_DISABLED < 38 and HERO_LOOK != HERO_DISABLED
    assert len(HERO_LOOK_NAME) < 20 and len(COMPOSITE_WORN) <= 5
    assert PLAYER_BUFF[0] in PLAYER_SKILLS and PLAYER_BUFF[3] >= 0
    # The progress fits its messages: 16-bit map ids, whole words of cells
    # in whole groups of rows, every group's runs its cells, mission bits
    # within the 32 words of message 149, a title's tier among the tiers.
    assert MISSION < 0x10000 and PLAYER_QUEST_VALUE < 0x10000
    assert WORLD_MAP_CELLS[0] % 32 == 0 and WORLD_MAP_CELLS[1] % 16 == 0
    assert len(WORLD_MAP_GROUP_RUNS) == WORLD_MAP_CELLS[1] // 16
    assert all(sum(runs) == 16 * WORLD_MAP_CELLS[0] and all(runs[1:]) for runs in WORLD_MAP_GROUP_RUNS)
    assert len(PLAYER_MISSION_BITS) == 5 and all(m < 32 * 32 for bits in PLAYER_MISSION_BITS for m in bits)
    assert len(PLAYER_STATS) == 15 and PLAYER_TITLE[1][2] == PLAYER_TITLE_TIER[0]


check()
