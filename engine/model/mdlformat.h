// The model file format: streams, chunks, headers and packed records.
//
// A model is one file id of the data archive (or a disk file). Its streams:
// 0 the stored form the file server delivers, 2 the expanded form the
// loader reads, 11 the auxiliary container (collision shapes, cylinders,
// planes, class flags), and for models with an interface impostor 1 and
// 12. Every stream is a chunk container (base/services/riff.h) of type 2,
// or 5 for a model with an interface impostor (the auxiliary one is always
// type 2).
//
// Inside the chunks everything is little-endian and packed: no padding,
// so 32-bit fields lie at any offset. Nothing here is read by casting: the
// readers below take fields one by one from a CByteReader (base/rtl/bytes.h)
// and report a cut record through the reader's error. They bound nothing
// else: which counts and indices are sane is the loader's business.
//
// The expanded geometry chunk 4000 is an 84-byte header and then the
// sections in the order of MDL_GEOM_SECTION_*: lights, light animations,
// layered materials, binary materials, cloths, lightning, geosets,
// collision layers, section 0x400, streaks, section 0x100, clouds. The
// expanded skeleton chunk 4001 is an 88-byte header and then cylinders,
// attachment points, bone tracks, visibility tracks, the sequence time
// table, sequences, deformers, sound effects, texture animation tracks,
// material colour animations, cloud scale animations, the constant
// animations of lists 0x800, 0x2000 and 0x1000, and the spawn events.
// tools/dataset/mdlgen.py writes the same layout; the two are kept
// together.
#pragma once

#include <cstdint>

#include "base/rtl/bytes.h"
#include "engine/model/mdlfvf.h"

inline constexpr uint32_t MDL_FORMAT_VERSION = 38;

enum : unsigned {
    MDL_STREAM_STORED = 0,
    MDL_STREAM_UI_IMPOSTOR = 1,
    MDL_STREAM_EXPANDED = 2,
    MDL_STREAM_AUX = 11,
    MDL_STREAM_UI_IMPOSTOR2 = 12,
};

enum : unsigned {
    MDL_RIFF_TYPE_MODEL = 2,
    MDL_RIFF_TYPE_MODEL_UI_IMPOSTOR = 5,
};

// Chunk ids.
enum : uint32_t {
    // stored form
    MDL_CHUNK_STORED_GEOMETRY = 3000,
    MDL_CHUNK_STORED_SKELETON = 3001,
    MDL_CHUNK_STORED_COLLISION = 3002,
    MDL_CHUNK_STORED_TEXTURE_PATHS = 3003,
    MDL_CHUNK_STORED_SOUND_PATHS = 3004,
    MDL_CHUNK_STORED_ANIM_FILES = 3005,
    MDL_CHUNK_STORED_SPARE = 3006,
    MDL_CHUNK_STORED_PLANES = 3007,
    MDL_CHUNK_STORED_MATERIAL_FILES = 3008,
    MDL_CHUNK_STORED_SPAWN_NAMES = 3009,
    MDL_CHUNK_UI_IMPOSTOR = 4003,
    MDL_CHUNK_UI_IMPOSTOR2 = 4010,
    // expanded form
    MDL_CHUNK_GEOMETRY = 4000,
    MDL_CHUNK_SKELETON = 4001,
    MDL_CHUNK_TEXTURE_PATHS = 4005,
    MDL_CHUNK_SOUND_PATHS = 4006,
    MDL_CHUNK_ANIM_FILES = 4008,
    MDL_CHUNK_SPARE = 4009,
    MDL_CHUNK_MATERIAL_FILES = 4013,
    MDL_CHUNK_SPAWN_NAMES = 4014,
    // auxiliary container
    MDL_CHUNK_COLLISION = 4004,
    MDL_CHUNK_CYLINDERS = 4007,
    MDL_CHUNK_PLANES = 4011,
    MDL_CHUNK_CLASS_FLAGS = 4012,
};

// Header sizes.
inline constexpr unsigned MDL_GEOM_STORED_HEADER_BYTES = 48;
inline constexpr unsigned MDL_GEOM_HEADER_BYTES = 84;
inline constexpr unsigned MDL_SKEL_STORED_HEADER_BYTES = 44;
inline constexpr unsigned MDL_SKEL_HEADER_BYTES = 88;

// Offsets in the expanded geometry header.
enum : unsigned {
    MDL_GEOM_VERSION = 0,
    MDL_GEOM_SECTION_FLAGS = 8,
    MDL_GEOM_MODEL_SIGNATURE = 12,
    MDL_GEOM_VIS_SIGNATURE = 16,
    MDL_GEOM_LAYERED_MTLS = 24,        // u8
    MDL_GEOM_BINARY_MTLS = 25,         // u8
    MDL_GEOM_BINARY_CONSTS = 26,       // u16
    MDL_GEOM_LAYERED_LAYERS = 28,      // u8
    MDL_GEOM_BINARY_TEXTURES = 29,     // u8
    MDL_GEOM_BINARY_TRANSFORMS = 30,   // u16
    MDL_GEOM_MTL_VARIANT = 32,
    MDL_GEOM_CLASS_FLAGS = 36,
    MDL_GEOM_LOD1_ERROR = 40,          // f32
    MDL_GEOM_LOD2_ERROR = 44,          // f32
    MDL_GEOM_LIGHTS = 48,              // u8
    MDL_GEOM_STREAK_SYSTEMS = 49,      // u8
    MDL_GEOM_STREAKS = 50,             // u8
    MDL_GEOM_CLOUD_BYTES = 52,
    MDL_GEOM_CLOUDS = 56,
    MDL_GEOM_CLOUD_EMITTERS = 60,
    MDL_GEOM_CLOUD_KEYS = 64,
    MDL_GEOM_GEOSETS = 68,
    MDL_GEOM_SECTION100 = 72,
    MDL_GEOM_COLLISION_LAYERS = 76,    // u16
    MDL_GEOM_SECTION400 = 78,          // u16
    MDL_GEOM_LIGHT_ANIMS = 80,         // u16
    MDL_GEOM_LIGHTNINGS = 82,          // u16
};

// Section flags of the geometry header (offset 8).
enum : uint32_t {
    MDL_GEOM_FLAG_GROUPS = 0x1,  // every geoset carries a group word
    MDL_GEOM_FLAG_LIGHTS = 0x2,
    MDL_GEOM_FLAG_CLOUDS = 0x4,
    MDL_GEOM_FLAG_GEOSETS = 0x8,
    MDL_GEOM_FLAG_COLLISION = 0x10,
    MDL_GEOM_FLAG_CLOTHS = 0x20,
    MDL_GEOM_FLAG_LIGHT_ANIMS = 0x40,
    MDL_GEOM_FLAG_LIGHTNING = 0x80,
    MDL_GEOM_FLAG_SECTION100 = 0x100,
    MDL_GEOM_FLAG_STREAKS = 0x200,
    MDL_GEOM_FLAG_SECTION400 = 0x400,
};

// Class flags of the geometry header (offset 36).
enum : uint32_t {
    MDL_GEOM_CLASS_CLUSTER = 0x1000,
    MDL_GEOM_CLASS_RESERVE_IDENTITY = 0x8000,
    MDL_GEOM_CLASS_RESERVE_PROJECTION = 0x10000,
};

// Offsets in the expanded skeleton header.
enum : unsigned {
    MDL_SKEL_VERSION = 0,
    MDL_SKEL_FLAGS = 8,
    MDL_SKEL_MODEL_SIGNATURE = 12,
    MDL_SKEL_VIS_SIGNATURE = 16,
    MDL_SKEL_CYLINDERS = 20,
    MDL_SKEL_SEQUENCES = 24,
    MDL_SKEL_CLASS_FLAGS = 28,
    MDL_SKEL_IMPOSTOR_DISTANCE = 32,   // f32
    MDL_SKEL_LINK_KEY = 36,
    MDL_SKEL_DEFAULT_SCALE = 40,       // f32
    MDL_SKEL_BONE_TRACKS = 44,
    MDL_SKEL_BONE_WORD = 48,           // low 8 bits: the final pop count
    MDL_SKEL_ATTACH_POINTS = 52,
    MDL_SKEL_VIS_TRACKS = 56,
    MDL_SKEL_SEQUENCE_TIMES = 60,      // u16
    MDL_SKEL_SPAWN_EVENTS = 62,        // u16
    MDL_SKEL_SOUND_EFFECTS = 64,
    MDL_SKEL_SOUND_RECORDS = 68,
    MDL_SKEL_TEX_ANIMS = 72,
    MDL_SKEL_TEX_ANIM_WORD = 76,
    MDL_SKEL_COLOR_ANIMS = 80,         // u16, list 0x40
    MDL_SKEL_DEFORMERS = 82,           // u16, section 0x4000
    MDL_SKEL_CLOUD_SCALE_ANIMS = 84,   // u8, list 0x400
    MDL_SKEL_CONST_ANIMS_800 = 85,     // u8
    MDL_SKEL_CONST_ANIMS_2000 = 86,    // u8
    MDL_SKEL_CONST_ANIMS_1000 = 87,    // u8
};

// Flags of the skeleton header (offset 8) besides the section flags.
enum : uint32_t {
    MDL_SKEL_FLAG_COMPOSITED = 0x1,
    MDL_SKEL_FLAG_IMPOSTOR_A = 0x2,
    MDL_SKEL_FLAG_IMPOSTOR_B = 0x4,
};

// Record sizes.
enum : unsigned {
    MDL_LIGHT_BYTES = 28,
    MDL_LIGHT_ANIM_HEAD_BYTES = 24,
    MDL_LAYERED_MTL_BYTES = 8,
    MDL_BINARY_MTL_BYTES = 9,
    MDL_CLOTH_BLOCK_HEAD_BYTES = 8,
    MDL_LIGHTNING_BYTES = 48,
    MDL_LIGHTNING_SOURCE_BYTES = 24,
    MDL_LIGHTNING_TARGET_BYTES = 16,
    MDL_GEOSET_HEAD_BYTES = 36,
    MDL_STREAK_SYSTEM_BYTES = 16,
    MDL_STREAK_BYTES = 84,
    MDL_CLOUD_BYTES = 88,
    MDL_CLOUD_EMITTER_BYTES = 80,
    MDL_CLOUD_KEY_BYTES = 16,
    MDL_CYLINDER_BYTES = 16,
    MDL_ATTACH_POINT_BYTES = 24,
    MDL_VIS_TRACK_HEAD_BYTES = 12,
    MDL_SEQUENCE_BYTES = 23,
    MDL_DEFORMER_HEAD_BYTES = 16,
    MDL_SOUND_EFFECT_BYTES = 18,
    MDL_SOUND_RECORD_BYTES = 12,
    MDL_BONE_TRACK_HEAD_BYTES = 16,
    MDL_TEX_ANIM_HEAD_BYTES = 20,
    MDL_VALUE_TRACK_HEAD_BYTES = 8,
    MDL_SPAWN_EVENT_BYTES = 8,
    MDL_COLLISION_SHAPE_BYTES = 16,
    MDL_PLANE_BYTES = 16,
    MDL_CLOTH_HEAD_BYTES = 46,
    MDL_CLOTH_SPRING_BYTES = 36,
};

// Blit slots of a model (a slot byte's low five bits; 6 and above: none).
inline constexpr unsigned MDL_BLIT_SLOTS = 6;

// Bone flags: bits 0-7 the pop count, 8-12 the attachment points on the bone.
enum : uint32_t {
    MDL_BONE_FLAG_LIGHT = 0x4000000,  // the next light of the geometry rides on the bone
};

// Words of a cloud record (tools/dataset/mdlgen.py writes the same).
enum : unsigned {
    MDL_CLOUD_FLAGS,
    MDL_CLOUD_TRANSFORM,      // i32; negative: the default transform
    MDL_CLOUD_MATERIAL,
    MDL_CLOUD_SCALE_KEY,      // key of a cloud scale animation, 0 for none
    MDL_CLOUD_SCALE,          // f32, not negative
    MDL_CLOUD_UNUSED5,
    MDL_CLOUD_DRAG,           // f32
    MDL_CLOUD_FORCE,          // f32 x 3
    MDL_CLOUD_ACCELERATION = 10,  // f32 x 3
    MDL_CLOUD_LIFETIME = 13,  // f32 min, max
    MDL_CLOUD_FLIPBOOK_X = 15,
    MDL_CLOUD_FLIPBOOK_Y,
    MDL_CLOUD_FLIPBOOK_START,
    MDL_CLOUD_FLIPBOOK_COUNT,
    MDL_CLOUD_FLIPBOOK_FPS,   // f32
    MDL_CLOUD_EMITTER_COUNT,
    MDL_CLOUD_KEY_COUNT,
};
// Words of a cloud emitter record: its kind, then the settings in the
// order the graphics core's emitter takes them, with the attachment point
// at byte 16.
enum : unsigned {
    MDL_EMITTER_KIND,  // 0 ring, 1 line, 2 surface, 3 sphere, 4 rectangle
    MDL_EMITTER_PERIOD,
    MDL_EMITTER_SIZE,          // f32 min, max
    MDL_EMITTER_ATTACH_POINT = 4,
    MDL_EMITTER_VELOCITY,      // f32 x 3
    MDL_EMITTER_INHERITED = 8, // f32 min, max
    MDL_EMITTER_RADIAL = 10,   // f32 min, max
    MDL_EMITTER_RANDOM = 12,   // f32 min, max
    MDL_EMITTER_MASS = 14,     // f32 min, max
};
inline constexpr uint32_t MDL_EMITTER_KIND_SURFACE = 2;
// A cloud key is an obstacle: its 16 bytes are the plane (normal, d), its
// kind the obstacle type (0 bounce, 1 slide, 2 stick, 3 kill), its value
// the damping (f32).

inline constexpr unsigned MDL_MAX_GEOSETS = 254;
inline constexpr unsigned MDL_MAX_MTL_SHADERS = 16;
inline constexpr unsigned MDL_MAX_BONE_DEPTH = 29;  // the transform stack holds 30 levels
inline constexpr uint32_t MDL_SOUND_NO_SEQUENCE = 0x10000;

// Bytes per value of the skeleton's value-track lists.
enum : unsigned {
    MDL_VALUE_BYTES_COLOR = 4,   // list 0x40
    MDL_VALUE_BYTES_F32 = 4,     // lists 0x400, 0x800
    MDL_VALUE_BYTES_BYTE = 1,    // list 0x2000
    MDL_VALUE_BYTES_VEC4 = 16,   // list 0x1000
};

// ------------------------------------------------------------ packed records

// Head of an expanded geoset (36 bytes).
struct MdlGeosetHead {
    uint16_t material;
    uint16_t flags;        // bit 0: hit-tested only at the finer levels
    uint32_t indexCount[3];  // full, first reduced, second reduced
    uint32_t vertexCount;
    uint32_t vertexFlags;  // the model vertex flag word
    uint32_t groupCount;
    uint32_t transformCount;
    uint32_t seamCount;
};

// Expanded sequence record (23 bytes).
struct MdlSequenceRecord {
    uint8_t animFile;  // 0: the skeleton's own
    uint32_t id;
    uint32_t start, end;
    uint8_t firstEvent, endEvent;  // into the sequence time table
    uint32_t loopOffset;
    float value;
};

// Bounding cylinder record (16 bytes).
struct MdlCylinderRecord {
    uint32_t slot;
    float radius, top, bottom;
};

// Attachment point record (24 bytes).
struct MdlAttachPointRecord {
    uint32_t key;
    float position[3];
    uint32_t transform;
    uint32_t visibility;
};

// Expanded cloth record head (46 bytes); the sections follow it.
struct MdlClothHead {
    uint32_t groupCount;
    uint32_t transCount;
    uint32_t material;
    uint8_t flags;  // 0x1, 0x40 to the graphics cloth; 0x2 no coarse mesh
    float weight;
    uint8_t rigidness;
    uint8_t bendEdges;
    uint8_t texCoordSets;
    uint16_t vertexCount;
    uint32_t indexCount;
    uint32_t lockCount;
    uint32_t springCount;
    uint16_t softLockCount;
    uint16_t edgeCount[2];
    uint16_t coarseVertexCount;
    uint32_t coarseIndexCount;
};

inline void MdlRead(CByteReader& r, MdlGeosetHead* h) {
    h->material = r.U16();
    h->flags = r.U16();
    for (uint32_t& count : h->indexCount)
        count = r.U32();
    h->vertexCount = r.U32();
    h->vertexFlags = r.U32();
    h->groupCount = r.U32();
    h->transformCount = r.U32();
    h->seamCount = r.U32();
}

inline void MdlRead(CByteReader& r, MdlSequenceRecord* s) {
    s->animFile = r.U8();
    s->id = r.U32();
    s->start = r.U32();
    s->end = r.U32();
    s->firstEvent = r.U8();
    s->endEvent = r.U8();
    s->loopOffset = r.U32();
    s->value = r.F32();
}

inline void MdlRead(CByteReader& r, MdlCylinderRecord* c) {
    c->slot = r.U32();
    c->radius = r.F32();
    c->top = r.F32();
    c->bottom = r.F32();
}

inline void MdlRead(CByteReader& r, MdlAttachPointRecord* a) {
    a->key = r.U32();
    for (float& v : a->position)
        v = r.F32();
    a->transform = r.U32();
    a->visibility = r.U32();
}

inline void MdlRead(CByteReader& r, MdlClothHead* c) {
    c->groupCount = r.U32();
    c->transCount = r.U32();
    c->material = r.U32();
    c->flags = r.U8();
    c->weight = r.F32();
    c->rigidness = r.U8();
    c->bendEdges = r.U8();
    c->texCoordSets = r.U8();
    c->vertexCount = r.U16();
    c->indexCount = r.U32();
    c->lockCount = r.U32();
    c->springCount = r.U32();
    c->softLockCount = r.U16();
    c->edgeCount[0] = r.U16();
    c->edgeCount[1] = r.U16();
    c->coarseVertexCount = r.U16();
    c->coarseIndexCount = r.U32();
}

