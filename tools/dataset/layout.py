"""The layout of the local world's one map ("meadow"): ours, not game data.

Every generator that writes a part of the map or of the world script reads
its numbers here, so the ground, the path data, the props and the game
server's positions agree: mapgen.py (the map file), terrain.py (the Terrain
chunk and its tiles), the path build and the world-script writer of
make_dataset.py. Change a number here and every part moves with it.

Units are world units: a terrain sample (tile) is 96, a map chunk 3072; z
points down, so heights above the ground plane are negative.
"""

TILE = 96
CHUNK = 3072

# The map rectangle x0, y0, x1, y1: 256 x 256 terrain samples.
MAP_RECT = (0.0, 0.0, 24576.0, 24576.0)
SAMPLES = (int((MAP_RECT[2] - MAP_RECT[0]) / TILE), int((MAP_RECT[3] - MAP_RECT[1]) / TILE))

# Map Parameters: level 2 in the top byte, the floor bit (0x1) set, 0x8 and
# 0x20 clear (the path build's slope classes 40, 45 and 10 degrees).
MAP_FLAGS = 0x02000001
# The guid words as the Map Parameters chunk stores them.
MAP_GUID = (0x6D656164, 0x6F770001, 0x00000000, 0x00000001)

# Where the player enters: the centre of the plateau, plane 0. The first
# entry of the Mission chunk's start list 0, the path data's start point,
# the map-entry message's x and y, and agent 1's position.
SPAWN = (12288.0, 12288.0)
SPAWN_PLANE = 0
PLATEAU_HEIGHT = -200.0  # z of the plateau around the spawn
PLATEAU_RADIUS = 1536.0

# The pond: its floor lies below the water plane (heights over +40), the
# water altitude is 0 (plane z = 0) and the shores follow its rim.
POND_CENTRE = (6144.0, 18432.0)
POND_RADIUS = 1152.0
POND_FLOOR = 40.0
WATER_ALTITUDE = 0.0

# A ridge of hills and a cliff steeper than 45 degrees (terrain.py shapes
# them; the path build must find the cliff unwalkable).
HILLS = ((18432.0, 18432.0, 2400.0, -900.0), (4608.0, 4608.0, 1800.0, -600.0))  # x, y, radius, peak z
CLIFF = ((15360.0, 6144.0), (21504.0, 6144.0), -700.0)  # from, to, drop in z over one tile

# Terrain tiles: ids and types 0-3 and their surface codes (the footstep
# sound classes) 4, 8, 12 and 16.
TILE_TYPES = (0, 1, 2, 3)
SURFACE_CODES = (4, 8, 12, 16)

# Props: the data set's models standing at terrain height; none within
# PROP_CLEARANCE of the spawn and none in the pond.
PROP_CLEARANCE = 300.0
PROPS = (
    ("crate", 13824.0, 12288.0),
    ("tree", 9216.0, 15360.0),
    ("tree", 16896.0, 10752.0),
    ("rock", 10752.0, 9216.0),
    ("grass", 12288.0, 14336.0),
)

# The cloud layer.
CLOUD_ALTITUDE = 1600.0
CLOUD_FADE = 0.4


def check():
    """The rules the table must keep; the generators call it first."""
    import math

    assert SAMPLES[0] % 32 == 0 and SAMPLES[1] % 32 == 0
    x0, y0, x1, y1 = MAP_RECT
    assert x0 < SPAWN[0] < x1 and y0 < SPAWN[1] < y1
    for name, x, y in PROPS:
        assert math.hypot(x - SPAWN[0], y - SPAWN[1]) >= PROP_CLEARANCE, name
        assert math.hypot(x - POND_CENTRE[0], y - POND_CENTRE[1]) > POND_RADIUS, name
        assert x0 <= x <= x1 and y0 <= y <= y1, name
    assert math.hypot(POND_CENTRE[0] - SPAWN[0], POND_CENTRE[1] - SPAWN[1]) > POND_RADIUS + PLATEAU_RADIUS


check()
