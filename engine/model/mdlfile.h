// Model file records: one geometry record and one skeleton record per model
// file, shared by every instance that uses the file.
//
// A model file name is a disk path or an archive pseudo path. ModelLoadFile
// finds the records of a name in the registry (keyed by kind and name,
// ignoring case) or makes them and fills them from the expanded stream
// (stream 2, expanded from stream 0 when missing; a disk file is read as it
// stands). A record is empty (new, or cleared after a failed load), loaded,
// or unused: its last user released it and it waits on the unused list,
// oldest first, until ModelPurgeUnusedFiles finds its expiry (1000 ms after
// the release) passed. Records are never loaded twice while registered: a
// failed one stays empty until it is purged, so a broken file is read and
// logged once.
//
// The file is outside input. Every section is read through a bounded
// reader; a count times a record size is checked against the bytes left
// before anything is allocated; and every value that later code indexes
// with (vertex indices, event ranges, material, path and light indices,
// bone pops, cloth records) is checked here, so the builders and the
// animation can trust a loaded record. A check that fails fails its
// section with the section's error number and one log line, and the record
// is cleared.
//
// Each record keeps one copy of its chunk (m_data); record pointers below
// point into it and stay valid for the record's life. Names inside the
// file (lineage, sounds, textures) are resolved by FileResolveName
// (base/rtl/filename.h).
//
// Game thread only; nothing here locks.
#pragma once

#include <cstdint>

#include "base/rtl/array.h"
#include "base/rtl/handle.h"
#include "base/rtl/hash.h"
#include "base/rtl/list.h"
#include "engine/model/mdlformat.h"

using HFile = HHandle;
using HGrGeoset = HHandle;
using HGrTexture = HHandle;

enum : uint32_t {
    MODEL_FILE_SKELETON = 0,
    MODEL_FILE_GEOMETRY = 1,
};

// Load errors (logged as "Model: load failed on '%S' (%u)").
enum : uint32_t {
    MODEL_ERROR_NONE = 0,
    MODEL_ERROR_LINEAGE_EMPTY = 2,
    MODEL_ERROR_HEADER = 3,
    MODEL_ERROR_LEFTOVER = 4,
    MODEL_ERROR_VERSION = 6,
    MODEL_ERROR_SEQUENCES = 8,
    MODEL_ERROR_ATTACH_POINTS = 9,
    MODEL_ERROR_MATERIALS = 11,
    MODEL_ERROR_BONE_TRACKS = 12,
    MODEL_ERROR_TEX_ANIMS = 13,
    MODEL_ERROR_GEOSETS = 14,
    MODEL_ERROR_CLOUDS = 15,
    MODEL_ERROR_CLOTHS = 16,
    MODEL_ERROR_VIS_TRACKS = 17,
    MODEL_ERROR_COLOR_ANIMS = 18,
    MODEL_ERROR_CYLINDERS = 19,
    MODEL_ERROR_LIGHTS = 20,
    MODEL_ERROR_SEQUENCE_TIMES = 23,
    MODEL_ERROR_SOUNDS = 25,
    MODEL_ERROR_LIGHTNING = 27,
    MODEL_ERROR_SECTION100 = 28,
    MODEL_ERROR_STREAKS = 29,
    MODEL_ERROR_CONST_ANIMS_800 = 30,
    MODEL_ERROR_CONST_ANIMS_2000 = 31,
    MODEL_ERROR_CONST_ANIMS_1000 = 32,
    MODEL_ERROR_DEFORMERS = 33,
    MODEL_ERROR_SPAWN_EVENTS = 34,
};

// m_geometryFlags.
enum : uint32_t {
    MODEL_GEOMETRY_FLAG_UNTRANSFORMED = 0x1,  // parts on the default transform
    MODEL_GEOMETRY_FLAG_EFFECTS = 0x2,        // clouds, cloths or lightning
    MODEL_GEOMETRY_FLAG_RESERVE_TEX_IDENTITY_TRANSFORM = 0x4,
    MODEL_GEOMETRY_FLAG_RESERVE_TEX_PROJECTION_TRANSFORM = 0x8,
    MODEL_GEOMETRY_FLAG_COMPOSITED = 0x10,
    MODEL_GEOMETRY_FLAG_CLUSTER = 0x20,
    MODEL_GEOMETRY_FLAG_DISK = 0x40,
};

// m_buildCheck: decided at the first build of a geometry record.
enum : uint32_t {
    MODEL_BUILD_CHECK_NONE = 0,
    MODEL_BUILD_CHECK_GOOD = 1,
    MODEL_BUILD_CHECK_BAD = 2,
};

// m_skeletonFlags.
enum : uint32_t {
    MODEL_SKELETON_FLAG_IMPOSTOR = 0x1,
    MODEL_SKELETON_FLAG_ANIMATED = 0x2,
    MODEL_SKELETON_FLAG_COMPOSITED = 0x4,
};
// Flags of a texture animation head.
enum : uint32_t {
    MODEL_TEX_ANIM_FLAG_PROJECTION_REMAP = 0x20000000, // a projected layer uses it
};

inline constexpr float MODEL_CYLINDER_DEFAULT_RADIUS = 36.0f;
inline constexpr float MODEL_CYLINDER_DEFAULT_TOP = 72.0f;
inline constexpr float MODEL_CYLINDER_DEFAULT_BOTTOM = 0.0f;
inline constexpr uint32_t MODEL_UNUSED_EXPIRY_MS = 1000;

// A list of names from a name-list chunk (u32 count, zero-terminated UTF-16
// names), copied into one block.
class ModelNameList {
public:
    unsigned Count() const { return m_offsets.Count(); }
    const char16_t* Name(unsigned i) const { return m_chars.Ptr() + m_offsets[i]; }
    // Reads a chunk; a cut list is empty.
    void Read(const void* data, unsigned bytes);
    void Free();

private:
    CArray<char16_t> m_chars;
    CArray<unsigned> m_offsets;
};

// The registry key: kind and name, case ignored.
class ModelFileKey {
public:
    ModelFileKey(uint32_t kind, const char16_t* name) : m_kind(kind), m_keyName(name) {}
    uint32_t GetHash() const;
    bool operator==(const ModelFileKey& other) const;

protected:
    uint32_t m_kind;
    const char16_t* m_keyName;
};

class ModelFileRecord : public ModelFileKey {
public:
    ModelFileRecord(uint32_t kind, const char16_t* name);
    virtual ~ModelFileRecord();
    // Frees what a load filled; the record stays registered.
    virtual void Clear() = 0;

    uint32_t Kind() const { return m_kind; }
    const char16_t* Name() const { return m_name.Ptr(); }

    CArray<char16_t> m_name;
    int m_instanceCount = 0;
    CArray<uint8_t> m_data;  // the copy of the chunk the records point into
    uint32_t m_expiry = 0;
    CListLink m_unusedLink;
    CHashLink m_registryLink;
};

// ---------------------------------------------------------------- geometry

struct ModelMtlSet;

struct ModelLayeredMtl {
    uint32_t flags;
    uint32_t extraFlags;  // 0x1 colour-animated layers, 0x8 a cloud's
    uint32_t shaderCount;
    uint32_t sort;
    uint32_t key;
    uint32_t animBinding;  // 1-based colour animation, set at the first build
    uint32_t pixelShaderId;
    uint32_t firstLayer;
};

// The seven per-layer arrays of the layered materials, over all layers.
struct ModelLayerArrays {
    CArray<uint32_t> blitSlot;
    CArray<uint32_t> texFlags;
    CArray<int32_t> texArray;
    CArray<uint32_t> texTransformHash;
    CArray<uint32_t> texTransform;
    CArray<uint32_t> texOp;
    CArray<uint32_t> texPathIndex;
};

struct ModelBinaryMtl {
    uint32_t flags;
    uint32_t extraFlags;
    uint32_t kmatPathIndex;
    uint32_t texCount;
    uint32_t key;
    uint32_t animBinding;
    uint32_t firstConst, endConst;
    uint32_t transformCount;
    uint32_t firstTexture, firstTransform;
};

struct ModelBinaryTexture {
    uint32_t texFlags, pathByte, blitSlot;
};
struct ModelBinaryConst {
    uint32_t flags, key;
    uint32_t listBinding;  // 1-based index in its animation list, set at the first build
    uint32_t constantId;
    const char* name;      // in m_data
};
struct ModelBinaryTransform {
    uint32_t flags, slot, hash;
};

struct ModelGeoset {
    MdlGeosetHead head;     // head.vertexFlags holds the graphics vertex flags
    const uint8_t* indices[3];  // full, first and second reduced (shared when equal)
    const uint8_t* vertices;
    uint32_t stride;
    const uint8_t* groupTransformCounts;  // head.groupCount u32
    const uint8_t* transformIndices;      // head.transformCount u32
    const uint8_t* seams;                 // head.seamCount x 12 bytes
};

// The sections of an expanded cloth record, found (and checked) by the
// loader, in record order; any may sit at an odd offset of the file copy.
struct ModelCloth {
    MdlClothHead head;
    const uint8_t* record;  // the whole expanded record, head first
    uint32_t bytes;
    const uint8_t* groups;         // head.groupCount u32: transforms per group
    const uint8_t* transforms;     // head.transCount u32
    const uint8_t* vertexRefs;     // u32 per locked vertex (every vertex with flag 0x40)
    const uint8_t* vertices;       // f32 x (3 + 2 x texCoordSets) each
    const uint8_t* indices;        // head.indexCount u16
    const uint8_t* springs;        // head.springCount x 36 bytes: colliders
    const uint8_t* softLocks;      // head.softLockCount f32
    const uint8_t* edges[2];       // u16 pairs, per mesh
    const uint8_t* edgeLengths[2]; // f32, per mesh
    const uint8_t* coarseIndices;  // head.coarseIndexCount u16 (with a coarse mesh)
    const uint8_t* weights;        // f32 x 3 per vertex past the coarse ones
    const uint8_t* bary;           // u16 x 3 per vertex past the coarse ones
};

struct ModelCollisionLayer {
    uint32_t indexCount, vertexCount;
    const uint8_t* indices;
    const uint8_t* vertices;
    HGrGeoset geoset;
};

struct ModelClouds {
    unsigned count = 0, emitterCount = 0, keyCount = 0;
    const uint8_t* clouds = nullptr;  // count x 88 bytes
    CArray<uint8_t> emitters;         // emitterCount x 80 bytes, ordered by byte 16
    const uint8_t* keys = nullptr;    // keyCount x 16 bytes
    const uint8_t* keyValues = nullptr;  // keyCount x 4 bytes
    CArray<uint32_t> keyKinds;        // 0 to 3
    CArray<uint8_t> emitterCloud;     // per emitter: the cloud that claimed it
    CArray<uint8_t> emitterNumber;    // per emitter: its number in that cloud
};

inline constexpr int32_t MODEL_DEBUG_NOT_MADE = -2;

class ModelGeometryFile : public ModelFileRecord {
public:
    explicit ModelGeometryFile(const char16_t* name);
    ~ModelGeometryFile() override;
    void Clear() override;

    uint32_t m_geometryFlags = 0;
    uint32_t m_modelSignature = 0, m_visSignature = 0;
    uint32_t m_classFlags = 0;
    unsigned m_lightCount = 0;
    const uint8_t* m_lights = nullptr;  // 28-byte records
    // The debug views' collision volumes (mdldebug.cpp), made at the first
    // use: a geoset and a colour per volume.
    int32_t m_debugVolumeCount = MODEL_DEBUG_NOT_MADE;
    CArray<HGrGeoset> m_debugVolumes;
    CArray<uint32_t> m_debugVolumeColors;
    // The outlines of the auxiliary stream's collision chains: walls of
    // unlinked and linked segments; flat strips of both and point squares
    // (each none when the file has no such record). The normal lines and
    // skin colours of each geoset (none where a geoset has no positions).
    bool m_debugOutlinesMade = false;
    HGrGeoset m_debugOutlines[2] = {};
    HGrGeoset m_debugFlatOutlines[3] = {};
    CArray<HGrGeoset> m_debugNormals;
    CArray<HGrGeoset> m_debugSkins;
    CArray<uint8_t*> m_lightAnims;      // key times in ticks
    unsigned m_transformCount = 0;      // also the default transform's index
    ModelClouds m_sClouds;
    CArray<ModelCloth> m_cloths;
    unsigned m_lightningSystemCount = 0;
    const uint8_t* m_lightnings = nullptr;  // 48-byte records
    unsigned m_lightningSourceCount = 0, m_lightningTargetCount = 0;
    const uint8_t* m_lightningSources = nullptr;
    const uint8_t* m_lightningTargets = nullptr;
    unsigned m_streakSystemCount = 0, m_streakCount = 0;
    const uint8_t* m_streakSystems = nullptr;
    const uint8_t* m_streaks = nullptr;
    CArray<ModelGeoset> m_geosets;
    unsigned m_geoCount = 0;
    CArray<HGrGeoset> m_geosetLevels;  // made at the first build: levels 1, 2, 4
    uint32_t m_buildCheck = 0;         // MODEL_BUILD_CHECK_*: whether builds can use the data
    CArray<ModelCollisionLayer> m_collision;
    unsigned m_collisionCount = 0;
    CArray<const uint8_t*> m_section100;
    ModelNameList m_texturePaths;
    CArray<HGrTexture> m_baseTexs;
    CArray<HGrTexture> m_mipTexs;  // the mip-level views, made by the first request
    // The file's default texture of each blit slot, shared by its instances
    // until they get their own, and the texture of the path after it.
    HGrTexture m_slotTexs[MDL_BLIT_SLOTS] = {};
    HGrTexture m_secondSlotTexs[MDL_BLIT_SLOTS] = {};
    ModelNameList m_materialFiles;
    struct {
        unsigned mtlCount = 0, layerCount = 0, variant = 0;
        CArray<ModelLayeredMtl> mtls;
        ModelLayerArrays shaders;
        bool tableMade = false;
    } m_layeredMtls;
    struct {
        unsigned mtlCount = 0, texCount = 0, constCount = 0, transformCount = 0, variant = 0;
        CArray<ModelBinaryMtl> mtls;
        CArray<ModelBinaryTexture> textures;
        CArray<ModelBinaryConst> consts;
        CArray<ModelBinaryTransform> transforms;
    } m_binaryMtls;
    // The material sets, the most recently released last.
    CArray<ModelMtlSet*> m_lMtls;

    unsigned PartCount() const {
        return m_geoCount + m_sClouds.count + m_cloths.Count() + m_lightningSystemCount +
               m_streakSystemCount;
    }
};

// ---------------------------------------------------------------- skeleton

struct ModelCylinder {
    float radius, top, bottom;
};

struct ModelSeqEvent {
    uint32_t value;
    float time;  // seconds
};

struct ModelSequence {
    uint32_t id;
    uint32_t animFile;  // 0: the skeleton, n: its n-th lineage file
    uint32_t start, end;
    float value;
    uint32_t loopOffset;
    uint32_t eventCount;
    uint32_t firstEvent;  // into m_events
};

struct ModelBoneTrack {
    float pivot[3];
    uint32_t flags;
    uint16_t keyCounts[3];  // translation, rotation, scale
    const uint8_t* keys;    // the key block: the three u16 counts, then the keys
};

class ModelSkeletonFile : public ModelFileRecord {
public:
    explicit ModelSkeletonFile(const char16_t* name);
    ~ModelSkeletonFile() override;
    void Clear() override;
    // A skeleton with at least one sequence.
    bool IsValid() const { return m_seqCount != 0; }

    uint32_t m_skeletonFlags = 0;
    uint32_t m_modelSignature = 0, m_visSignature = 0;
    uint32_t m_classFlags = 0;
    ModelCylinder m_cylinders[3];
    unsigned m_seqCount = 0;
    CArray<ModelSequence> m_sequences;
    unsigned m_soundEffectCount = 0, m_soundRecordCount = 0;
    const uint8_t* m_soundSequences = nullptr;  // u32 per effect
    const uint8_t* m_soundEffects = nullptr;    // 18-byte records
    const uint8_t* m_soundRecords = nullptr;    // 12-byte records
    ModelNameList m_soundPaths;
    CArray<ModelSeqEvent> m_events;
    unsigned m_spawnEventCount = 0;
    const uint8_t* m_spawnTimes = nullptr;
    const uint8_t* m_spawnRecords = nullptr;
    ModelNameList m_spawnNames;
    CArray<const uint8_t*> m_deformers;
    uint32_t m_boneWord = 0;
    CArray<ModelBoneTrack> m_boneTracks;
    CArray<const uint8_t*> m_visTracks;
    unsigned m_texAnimCount = 0;
    // 20 bytes each: base offset (f32 x 3), flags, key; the first build of
    // a geometry with projected layers adds the projection remap flag.
    const uint8_t* m_texAnimHeads = nullptr;
    CArray<const uint8_t*> m_texAnimKeys;
    CArray<const uint8_t*> m_cloudScaleAnims;  // list 0x400
    CArray<const uint8_t*> m_colorAnims;       // list 0x40
    CArray<const uint8_t*> m_constAnims800, m_constAnims1000, m_constAnims2000;
    unsigned m_attachPointCount = 0;
    const uint8_t* m_attachPoints = nullptr;  // 24-byte records
    uint32_t m_linkKey = 0;
    float m_defaultScale = 0;
    float m_impostorDistance = 0;
    bool m_impostorLogged = false;  // its cylinder gave impostors no frame, said once
    // The pushes of the world transform its bone walk makes at most: a
    // bone's depth, and two more under a bone that places attachment points
    // (a linked child's or an emitter's placement).
    unsigned m_walkDepth = 0;
    ModelNameList m_lineageNames;
    CArray<ModelSkeletonFile*> m_lineage;
    // Set while the lineage's files load: a file among them that names this
    // one closes a circle of references, which is refused.
    bool m_lineageLoading = false;
    ModelSkeletonFile* m_parent = nullptr;
};

// ---------------------------------------------------------------- interface

// Finds or makes the records of fileName and loads new ones. Each output
// may be null; *stream (when asked) gets the open expanded stream or null.
void ModelLoadFile(const char16_t* fileName, ModelGeometryFile** geom, ModelSkeletonFile** skel,
                   HFile* stream);
bool ModelIsFileLoaded(uint32_t kind, const char16_t* fileName);
void ModelFileAddRef(ModelFileRecord* record);
// At 0 users the record is destroyed (destroyNow) or waits on the unused
// list for MODEL_UNUSED_EXPIRY_MS.
void ModelFileRelease(ModelFileRecord* record, bool destroyNow);
// Destroys the unused records whose expiry has passed.
void ModelPurgeUnusedFiles();
// Destroys every unused record at once (the last instance gone without
// keep-files, and the shutdown).
void ModelDestroyUnusedFiles();
void ModelSetKeepFiles(int keep);
int ModelGetKeepFiles();

// The expanded stream; flag MODEL_OPEN_NO_EXPAND skips the expansion of a
// missing one (and its log line).
enum : uint32_t { MODEL_OPEN_NO_EXPAND = 0x2 };
HFile ModelOpenFileStream(const char16_t* fileName, uint32_t flags);
HFile ModelOpenAuxStream(const char16_t* fileName, uint32_t* error);

struct ModelCollisionShape {
    uint8_t layer, flags, link, linkLayer;
    float position[3];
};
struct ModelCylinderRecord {
    uint32_t slot;
    float radius, top, bottom;
};
struct ModelPlane {
    float normal[3];
    float d;
};
void ModelFileReadCollision(HFile aux, uint32_t* geomClassFlags, uint32_t* skelClassFlags,
                            CArray<ModelCollisionShape>* shapes,
                            CArray<ModelCylinderRecord>* cylinders);
void ModelFileReadPlanes(HFile aux, CArray<uint32_t>* flags, CArray<uint32_t>* planeCounts,
                         CArray<ModelPlane>* planes);

// The default impostor distance of a first cylinder.
float ModelDefaultImpostorDistance(const ModelCylinder& cylinder);
// s kept within 3000 .. 16000.
float ModelClampImpostorDistance(float s);

// Material conversions of the file's stored bytes (shared with the
// model-effects file).
void ModelConvertMtlFlags(uint8_t stored, uint32_t* flags, uint32_t* extraFlags);
uint32_t ModelConvertLayerFlags(uint32_t stored);
uint32_t ModelConvertTexOp(uint32_t stored);
uint32_t ModelConvertSort(uint32_t stored);
uint32_t ModelConvertBlitSlot(uint8_t stored, uint32_t pathIndex, unsigned variant);

// Tests: the registry emptied with every record destroyed, and the records
// registered and unused (test support, model_testsupport.cpp).
void ModelFileTestReset();
unsigned ModelFileGetRegisteredCount();
unsigned ModelFileGetUnusedCount();
