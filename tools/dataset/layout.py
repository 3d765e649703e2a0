"""The local world's one layout table: the numbers of the map "meadow".

Every generator of the local world reads its numbers here (the map writer,
the terrain writer terrain.py, the path build step and the world-script
writer), so the ground, the path data, the props and the server's positions
agree. World x grows right and y up; z points down, so higher ground has
the smaller z. All of it is ours.
"""

# The map rectangle (x0, y0, x1, y1): 256 x 256 terrain samples 96 apart.
MAP_RECT = (0.0, 0.0, 24576.0, 24576.0)
SAMPLE_SPACING = 96
TERRAIN_SAMPLES = (256, 256)

# Map Parameters flags: level 2, floor bit set, 0x8 and 0x20 clear.
MAP_FLAGS = 0x02000001

# Where the player appears: the centre of the plateau, plane 0.
SPAWN = (12288.0, 12288.0)

# Ground shapes (heights are z: negative is up).
PLATEAU_HEIGHT = -200.0      # the level ground round the spawn
PLATEAU_RADIUS = 3000.0      # flat within this distance of the spawn
PLATEAU_BLEND = 1500.0       # then easing into the hills over this distance
HILL_TOP = -900.0            # the highest hills
POND_CENTRE = (17500.0, 7000.0)
POND_RADIUS = 1600.0
POND_FLOOR = 120.0           # the deepest pond floor (over +40 everywhere inside)
WATER_ALTITUDE = 0.0         # the water plane z = 0
CLIFF_X = 5200.0             # a north-south cliff west of the spawn
CLIFF_DROP = 420.0           # z rises by this much over one 96-unit cell: steeper than 45 degrees
CLIFF_Y_RANGE = (9000.0, 17000.0)

# Terrain chunk settings.
VIEW_DISTANCE_CHUNKS = 3
SUN_ELEVATION_BYTE = 114     # 114 pi / 508 radians, about 40 degrees
INTENSITY_BASE_BYTE = 70
INTENSITY_SCALE_BYTE = 89
SHADOW_TINT_RGB565 = 0x1082  # a dark blue-grey

# Tiles: ids 0-3 by slope and height, their layer types and surface codes.
TILE_GRASS, TILE_ROCK, TILE_MUD, TILE_HIGHLAND = 0, 1, 2, 3
TILE_TYPES = (0, 1, 2, 3)
SURFACE_CODES = (4, 8, 12, 16)
ROCK_SLOPE = 0.75            # height change per unit of distance from which ground is rock
HIGHLAND_HEIGHT = -600.0     # ground above this (smaller z) is highland
VARIANT_SEED = 7

# Clouds.
CLOUD_LAYER = 1600.0
CLOUD_FADE = 0.4

# Props stay this far from the spawn, and out of the pond.
PROP_SPAWN_CLEARANCE = 300.0
