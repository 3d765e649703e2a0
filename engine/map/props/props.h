// Props: the models a map's author placed in the map.
//
// One props object per loaded map holds every prop in chunk order (the prop
// index is the position in propArray) and the props' shared records:
//   - key records: the keys scripts and the game server name props by,
//     hashed with HashComputeDword (PropFindIndex);
//   - model data: one record per model file name (case-insensitive), with
//     the bounding cylinder read once from the first instance built;
//   - colour adjustments and blit callbacks, pooled; entry 0 of each means
//     none.
// A prop's model is built the first time the prop is drawn in either view
// and kept until the props object goes.
//
// Frame: PropsUpdate lists the props the camera may see (the partition's
// cells near the eye whose visibility bits are set, plus the always-visible
// props) for the main view and the reflection; PropsRender draws a list
// and, in the main view, fades props that hide the camera's target.
//
// Everything runs on the game thread. Prop indices and keys come checked
// from the chunk import.
#pragma once

#include <cstdint>

#include "base/rtl/array.h"
#include "base/rtl/blockpool.h"
#include "base/rtl/handle.h"
#include "base/rtl/hash.h"
#include "base/rtl/math.h"
#include "engine/map/map.h"
#include "engine/services/partition.h"

using HModel = HHandle;
using HGrModel = HHandle;
using HGrTexture = HHandle;

enum : uint32_t {
    PROP_FLAG_NO_COLLISION = 0x01,
    PROP_FLAG_ALWAYS_VISIBLE = 0x02,
    PROP_FLAG_KEEP_IMPOSTOR = 0x04,
    PROP_FLAG_CREATE_0x40 = 0x08,
    PROP_FLAG_KEYED = 0x10,
    PROP_FLAG_CUBE_MAP = 0x20,
    PROP_FLAG_POST_TARGET = 0x40,
    PROP_FLAG_NO_SIGHT = 0x80,
};
enum : uint32_t {
    PROP_DATA_CYLINDER_READ = 0x1,
    PROP_DATA_CLASS_0x40 = 0x2,
};
inline constexpr unsigned PROP_BLIT_SLOTS = 6;
inline constexpr unsigned PROPS_VIS_MODES = 7;
inline constexpr float PROP_DEFAULT_RADIUS = 200.0f;
inline constexpr float PROP_FADE_DELAY = 1.5f;
inline constexpr float PROP_CLEAR_DELAY = 0.5f;
inline constexpr float PROP_MIN_OPACITY = 0.2f;

using PropBlitCallback = void (*)(HGrTexture texture, uint32_t context, int slot2);

struct MsProgress;

struct PropKeyRecord {
    uint32_t key;
    uint32_t propIndex;
    CHashLink link;
    uint32_t GetHash() const { return HashComputeDword(key); }
    bool operator==(const PropKeyRecord& other) const { return key == other.key; }
};

struct PropModelData : CHashKeyStrI {
    char16_t* fileName;
    float radius, top, bottom;  // cylinder 0, zero until read
    uint32_t flags;             // PROP_DATA_*
    CHashLink link;
};

struct PropColorAdjust {
    uint32_t hash;
    float values[5];
};

struct PropBlitEntry {
    uint32_t context;
    PropBlitCallback callback;
};

class IProps {
public:
    struct Prop {
        uint16_t colorAdjust;
        uint16_t blitCallback;
        IPartition::Entry tags;
        uint32_t viewStamp, reflectionStamp;
        uint32_t index;
        CVector3 position, forward, up;
        float scale;
        PropModelData* modelData;
        HModel model;
        uint32_t lastAnimatedFrame;
        uint32_t renderedFrame;
        uint32_t grIndex, grCount;
        uint32_t sequenceId, sequenceFlags;
        uint32_t flags;
        float opacity;
        float fadeTimer;
        uint32_t pointCount, firstPoint;
        PropKeyRecord* keyRecord;
        char16_t* blitTextureName;
    };
};

// A prop as the chunk import places it.
struct PropPlacement {
    const char16_t* fileName;
    CVector3 position, forward, up;
    float scale;
    float radius;  // 0: from the model data
    uint32_t flags;
    const char16_t* blitTextureName;  // or null
};

// The path-building data of a prop chunk (filled by the import during
// expansion).
// A collision point as the bloated chunk stores it (24 bytes): layer 0 the
// ground, else a map-wide layer id; flags those of the outline point, 0x4
// when linked, 0x2 on a prop's last explicit point; link 0 none.
struct PropCollisionPoint {
    float x, y, z;
    uint32_t layer;
    uint32_t flags;
    uint16_t link, linkLayer;
};
static_assert(sizeof(PropCollisionPoint) == 24);
struct PropPortalPoint {
    float x, y;
};

// What the sight build needs of a prop.
struct PropSightPlacement {
    const char16_t* fileName;
    CVector3 position, forward, up;
    float scale;
    uint32_t key;  // -1 without
    uint32_t flags;
    uint32_t propIndex;
};

struct CProps {
    CTypedPool<PropKeyRecord> keyPool;
    CHashTableDecl<PropKeyRecord, &PropKeyRecord::link> keyTable;
    CHashTableDecl<PropModelData, &PropModelData::link> modelDataTable;
    CArray<PropColorAdjust> colorAdjusts;
    CArray<PropBlitEntry> blitCallbacks;
    // The camera of the last update.
    float cameraDistance;
    CVector3 cameraEye, cameraDelta, cameraDir;
    CArray<CVector2> points;
    float viewDistance;
    int32_t fadingSuspended;
    int32_t visMode;
    CArray<IProps::Prop*> alwaysVisible;
    IPartition partition;
    uint32_t visibleRadius;
    uint32_t partitionLevel;
    uint32_t frameCounter;
    CArray<HGrModel> grModels;
    CArray<IProps::Prop*> viewList, reflectionList;
    CArray<IProps::Prop*> propArray{64};
    CArray<PropCollisionPoint> collisionPoints;
    CArray<uint16_t> pathLayers;
    CArray<PropPortalPoint> portalPoints;
    HGrTexture postTarget;      // our reference on the target last handed to the 0x40 props
    HGrTexture postTargetSeen;  // the post-processing system's own handle of it, compared only
    CTypedPool<IProps::Prop> propPool;
};

CProps* PropsCreate(const MapRect& rect);
void PropsDestroy(CProps* props);
// The Props chunk (signature 0x39583392, version 17 or 18; 17 written).
// The import reads the bloated stage into a new (empty) props object: the
// props with their explicit points, the path-building arrays (kept only
// with keepPathData, but checked always), the keys and the blit texture
// names; false when any record is malformed, runs past the data or names
// a prop or model that is not there (the caller destroys the object).
inline constexpr uint32_t PROPS_CHUNK_SIGNATURE = 0x39583392;
inline constexpr uint8_t PROPS_CHUNK_VERSION = 17;
inline constexpr uint8_t PROPS_CHUNK_VERSION_NEWER = 18;
bool PropsImport(CProps* props, unsigned bytes, const void* data, const char16_t* names, bool keepPathData);
// Expands the stripped stage (byte angles and scales, relative points)
// into the bloated stage appended to dst, with the collision outlines of
// the props' models; false on malformed data.
bool PropsBloat(unsigned bytes, const void* data, const char16_t* names, MsProgress* progress,
                CArray<uint8_t>* dst);
// A stripped prop's orientation and scale from its bytes: angles in units
// of 2 pi / 256, scale code s giving s x 1.9921875 / 256 + 1 / 128.
void PropsDecodeOrientation(uint8_t a, uint8_t b, uint8_t c, CVector3* forward, CVector3* up);
float PropsDecodeScale(uint8_t code);
// Places a prop (the import's step for each record); its index.
unsigned PropsAddProp(CProps* props, const PropPlacement& placement);
// Names the prop with a key.
void PropsAddKey(CProps* props, uint32_t key, unsigned propIndex);

// Process-wide: max(level, 1); props objects created afterwards see
// min(level x 21504, 36864) units.
void PropsSetDetailLevel(unsigned level);
unsigned PropsGetDetailLevel();
void PropsEnableFading(CProps* props, bool enable);
void PropsUpdate(CProps* props, const CVector3& eye, const CVector3& target, float farLimit);
// mode 0: the main view (second list or null: 0x40 props' models as well);
// any other: the reflection.
void PropsRender(CProps* props, unsigned mode, float seconds, uint32_t frameId, CArray<HGrModel>* models,
                 CArray<HGrModel>* secondModels);

unsigned PropsGetCount(const CProps* props);
const char16_t* PropGetFileName(const CProps* props, unsigned propIndex);
HModel PropGetModel(const CProps* props, unsigned index);
int PropQueryAltitude(const CProps* props, unsigned index, unsigned layer, const CVector3& point, float radius,
                      float* altitude);
int PropIntersectCylinder(const CProps* props, unsigned propIndex, const CVector3& origin,
                          const CVector3& direction, float* dist);
int PropIntersectRenderModels(const CProps* props, unsigned propIndex, const CVector3& origin,
                              const CVector3& direction, float* dist);
int PropsIntersectSegment(const CProps* props, const CVector3& start, const CVector3& end, float* distance,
                          unsigned* propIndex, unsigned* propLayer);
void PropBlitTexture(CProps* props, unsigned index, unsigned slot);
void PropPlaySequence(CProps* props, unsigned index, uint32_t sequence, uint32_t flags);
void PropSetColorAdjust(CProps* props, unsigned index, const float values[5]);
void PropSetBlitCallback(CProps* props, unsigned index, uint32_t context, PropBlitCallback callback);
void PropsCycleVisMode(CProps* props);
int PropFindIndex(const CProps* props, uint32_t key);
const uint16_t* PropGetPathLayers(const CProps* props, unsigned* count);
void PropGetPathSegments(const CProps* props, CArray<PropCollisionPoint>* collisionPoints,
                         CArray<PropPortalPoint>* portalPoints);
void PropsGetSightPlacements(const CProps* props, CArray<PropSightPlacement>* placements);

// The occlusion fade of one prop over seconds (the test of whether it
// hides the camera's target is the caller's): true when the opacity
// changed.
bool PropFadeStep(IProps::Prop* prop, bool occluded, float seconds);
