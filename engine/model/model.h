// The model system: model instances, the model clock and the model views.
//
// An instance (HModel, type "HModel", key 'mdl ') is one placed copy of a
// model file: it joins the file's shared geometry and skeleton records
// (engine/model/mdlfile.h) and gives them a position, an orientation, a
// uniform scale and an opacity. Owners create instances, place them, and
// each frame ask them (ModelRender) to add their renderer models to a list.
// A handle holds one reference on the instance (and each link to a parent
// one more); the last release destroys it.
//
// An instance is built when its skeleton has a sequence and its geometry a
// part; otherwise it draws a placeholder and stays unbuilt, and every call
// that needs a built instance (opacity, impostor distance) does nothing.
// Files that are missing or broken never fail creation: the loader logs
// them and the instance is unbuilt.
//
// Time: the model clock counts ticks of 10 microseconds (seconds x 100000,
// truncated), advanced only by ModelAdvanceTime. It is 64 bits wide here: a
// 32-bit count would run over after about six hours and break the fade and
// purge comparisons. Key times inside files stay 32-bit.
//
// Rendering: ModelRender animates and places the instance only when one of
// the six flags of MODEL_FLAGS_RENDER_STEP asks for it; a clean static
// instance is only appended. The detail level follows the eye of the model
// view on top of the view stack (ModelViewSetCamera, ModelViewPush,
// ModelViewPop), which every scene that draws models pushes, sets and pops;
// an instance keeps the level it took while neither it nor that eye moves.
//
// Game thread only; nothing here locks.
#pragma once

#include <cstdint>

#include "base/rtl/array.h"
#include "base/rtl/handle.h"
#include "base/rtl/math.h"

using HGrModel = HHandle;
using HGrTexture = HHandle;
using HModel = HHandle;

inline constexpr uint32_t MODEL_HANDLE_KEY = HANDLE_KEY('m', 'd', 'l', ' ');
// An instance that cannot be built draws a white ring placeholder: a
// closed cylinder of MODEL_PLACEHOLDER_RINGS segments, MODEL_PLACEHOLDER_RADIUS
// wide around its position, standing up along -z (which is up)
// MODEL_PLACEHOLDER_HEIGHT high.
inline constexpr uint32_t MODEL_PLACEHOLDER_COLOR = 0xFFFFFFFF;
inline constexpr float MODEL_PLACEHOLDER_RADIUS = 36.0f;
inline constexpr float MODEL_PLACEHOLDER_HEIGHT = 72.0f;
inline constexpr unsigned MODEL_PLACEHOLDER_RINGS = 4;
// The tag of a built renderer model: the skeleton's archive file id with
// one of these (a composited instance has an unnamed geometry).
inline constexpr uint32_t MODEL_TAG_FILE = 0xF0000000;
inline constexpr uint32_t MODEL_TAG_COMPOSITED = 0xE0000000;
inline constexpr unsigned MODEL_NUM_TEX_BLITIDS = 6;
inline constexpr unsigned MODEL_VIEW_ABUSE = 10;
inline constexpr uint32_t MODEL_TICKS_PER_SECOND = 100000;
inline constexpr int32_t MODEL_FADE_TICKS = 40000;
inline constexpr int64_t MODEL_PURGE_TICKS = 1000000;

// Instance flags (the low ones are the creation flags the caller passes).
enum : uint32_t {
    MODEL_FLAG_COMPOSITED = 0x1,
    MODEL_FLAG_NO_IMPOSTOR = 0x2,
    MODEL_FLAG_NO_BUILD_SOUNDS = 0x4,
    MODEL_FLAG_EVENT_SOUND_2000 = 0x8,
    MODEL_FLAG_HIGH_DETAIL = 0x10,
    MODEL_FLAG_NO_FADE = 0x20,
    MODEL_FLAG_IMPOSTOR_40 = 0x40,
    MODEL_FLAG_TEXTURE_80 = 0x80,
    MODEL_FLAG_DEBUG_FOLLOWS = 0x400,
    MODEL_FLAG_MAIN_SET_ALWAYS = 0x1000,
    MODEL_FLAG_FOLLOW_OPACITY = 0x2000,
    MODEL_FLAG_FOLLOW_SEQUENCES = 0x4000,
    MODEL_FLAG_LINK_WORLD = 0x8000,
    MODEL_FLAG_BLENDING = 0x10000,
    MODEL_FLAG_ORIENTED = 0x20000,
    MODEL_FLAG_DYNAMIC = 0x40000,
    MODEL_FLAG_ONE_SHOT = 0x80000,
    MODEL_FLAG_PARTICLES_ONLY = 0x100000,
    MODEL_FLAG_LINK_HIDDEN = 0x200000,
    MODEL_FLAG_SOUNDS = 0x400000,
    MODEL_FLAG_LINKED = 0x800000,
    MODEL_FLAG_BUILT = 0x1000000,
    MODEL_FLAG_ANIMATED = 0x2000000,
    MODEL_FLAG_DIRTY = 0x4000000,
    MODEL_FLAG_IMPOSTOR = 0x8000000,
    MODEL_FLAG_PARTICLES = 0x10000000,
    MODEL_FLAG_COLORS_CHANGED = 0x20000000,
    MODEL_FLAG_COLOR_ANIMS = 0x40000000,
    MODEL_FLAG_CONST_ANIMS = 0x80000000,
    // Any of these makes ModelRender place and animate the instance.
    MODEL_FLAGS_RENDER_STEP = 0xFC000000,
};

// Render flags of ModelRender.
enum : uint32_t {
    MODEL_RENDER_IMPOSTOR_ONLY = 0x1,
    MODEL_RENDER_KEEP_DETAIL = 0x2,
    MODEL_RENDER_HIDE_CLOUDS = 0x4,
    MODEL_RENDER_NO_APPEND = 0x8,
    MODEL_RENDER_HIDE_GEOSETS = 0x10,
};

// Render state bits.
enum : uint32_t {
    MODEL_RENDER_STATE_LEVELS = 0x7,  // 1, 2 or 4: the detail level in use
    MODEL_RENDER_STATE_CLOTH_LOD = 0x8,  // the cloths run their coarse level
    MODEL_RENDER_STATE_FADE_PENDING = 0x10,
    MODEL_RENDER_STATE_FADE_DECIDED = 0x20,
};

// ------------------------------------------------------------ instances

// fileName is a disk path or an archive pseudo path; blitTextures is null
// or six textures (each given one duplicated).
HModel ModelCreate(const char16_t* fileName, const CVector3& position, uint32_t flags,
                   const HGrTexture* blitTextures);
HModel ModelCreateBasic(const char16_t* fileName, const CVector3& position);
// Asks for a model file ahead of its first use: the archive reads its
// expanded stream in the background and, once it is in, a hidden instance
// keeps the file loaded. 1 when nothing is left to wait for (a disk path,
// a file loaded already or without an expanded stream, an entry whose
// model exists), 0 while the data are on the way. The newest 32 entries
// stay (ModelPreloadUpdate, from ModelAdvanceTime); pending ones always.
int ModelPreload(const char16_t* fileName);
void ModelPreloadUpdate();
// Destroys every entry (ModelShutdown).
void ModelPreloadClear();
unsigned ModelPreloadGetCount();
bool ModelPreloadHas(const char16_t* fileName);
// A nesting count the map's warm-up draw sets around its one draw.
void ModelSetPreloadMode(int on);
int ModelGetPreloadMode();
// The ground cover's models: per file its one full-detail geoset (a new
// handle, or null for a missing or unusable file), the index of its
// texture and its cluster flags (1: a cluster geometry, 2: texture
// coordinates); the distinct textures (new handles) in textures[0 ..
// *textureCount), the rest null. Each output holds fileNameCount entries.
using HGrGeoset = HHandle;
void GetClusterInfo(unsigned fileNameCount, const char16_t* const* fileNames, HGrGeoset* geosets,
                    unsigned* textureCount, uint32_t* textureIndices, HGrTexture* textures, uint32_t* clusterFlags);
// An instance on a private copy of a skeleton file, with no geometry yet.
HModel ModelCreateSkeletal(const char16_t* skelFileName, const CVector3& position, uint32_t flags,
                           const HGrTexture* blitTextures);
// Gives a composited instance (or one whose skeleton has no sequence) the
// combination of new geometry files and builds it again; output (null or
// geomCount words) receives what the combination reports of each file:
// its class flags when it joined, else 0 (engine/model/mdlcombine.h). When
// nothing combines the instance draws the placeholder.
void ModelSetGeometry(HModel model, unsigned geomCount, const char16_t* const* geomFileNames,
                      uint32_t* output);
// The same with archive file ids.
void ModelSetGeometryByFileId(HModel model, unsigned count, const uint32_t* fileIds, uint32_t* output);
void ModelShutdown();

// What ModelRender reads of every instance each frame, kept apart from the
// instance in the model system's dense table, which the handle's record
// numbers (HandleRec::ownerSlot): 32 bytes, two to a cache line in
// creation order. Only the model system writes it.
struct ModelHot {
    uint32_t flags = 0;
    uint32_t renderState = 0;
    // The number of the view's eye under which the instance was last found
    // clean and drawn whole with nothing to hide: for a built one, the eye
    // its detail level in renderState was taken under, while the instance
    // has not moved since. 0 when the next render must look again.
    uint32_t levelEye = 0;
    int32_t currentOpacity = 255;
    HGrModel grModel = nullptr;
    HGrModel grEffectModel = nullptr;
};
static_assert(sizeof(ModelHot) == 32);

// The dense table of hot records, and the number of the eye of the view
// stack's top (never 0) that a built instance's levelEye must equal for its
// detail level to hold. Kept by model.cpp; read by ModelRender's inline
// part.
extern ModelHot* g_modelHot;
extern uint32_t g_modelEye;

// Whether the instance is clean: nothing to place, animate, fade or
// level. An unbuilt instance is clean unless a step flag is set; a built
// one also needs the level taken under the eye in use and nothing to hide.
inline bool ModelHotClean(const ModelHot& h, uint32_t renderFlags) {
    const uint32_t stale =
        (h.levelEye ^ g_modelEye) | (renderFlags & (MODEL_RENDER_HIDE_CLOUDS | MODEL_RENDER_HIDE_GEOSETS));
    return !((h.flags & (MODEL_FLAGS_RENDER_STEP | MODEL_FLAG_PARTICLES_ONLY)) |
             ((h.flags & MODEL_FLAG_BUILT) ? stale : 0));
}

// Everything ModelRender does but the clean instance's one append.
void ModelRenderFull(HModel model, float seconds, CArray<HGrModel>* list, uint32_t renderFlags);

// Advances the instance's sequences by seconds (the frame's time, not the
// clock) and, with a list, places, poses and appends its renderer models
// and its linked children's. Without a list only the sequences move.
//
// Most instances a scene draws are clean and static: nothing to place,
// animate, fade or level (unbuilt, or built with the level taken under the
// eye in use and nothing to hide), drawn whole with no effect model. Such
// an instance only appends its renderer model, and that is done here in
// the caller, from the handle's record and the hot record, with no call.
// A handle that is not a live model's goes out of line and asserts there.
inline void ModelRender(HModel model, float seconds, CArray<HGrModel>* list, uint32_t renderFlags) {
    if (model && model->object && model->accessKey == MODEL_HANDLE_KEY && list) [[likely]] {
        const ModelHot& h = g_modelHot[model->ownerSlot];
        // Clean under this eye, built or not (ModelRenderFull marks an
        // unbuilt one so), and one renderer model to append, with room.
        if (!(h.flags & (MODEL_FLAGS_RENDER_STEP | MODEL_FLAG_PARTICLES_ONLY)) && h.levelEye == g_modelEye &&
            !(renderFlags & (MODEL_RENDER_HIDE_CLOUDS | MODEL_RENDER_HIDE_GEOSETS)) && h.currentOpacity &&
            !h.grEffectModel && list->Count() + 1 <= list->Alloc()) [[likely]] {
            list->Add(h.grModel);
            return;
        }
    }
    ModelRenderFull(model, seconds, list, renderFlags);
}
void ModelAdvanceTime(float seconds);

// forward and up must be unit vectors (logged and replaced otherwise).
void ModelSetPosition(HModel model, const CVector3& position, const CVector3& forward,
                      const CVector3& up);
// forward must be a unit vector: callers normalise a difference of points.
void ModelSetPositionForward(HModel model, const CVector3& position, const CVector3& forward);
void ModelSetPositionOnly(HModel model, const CVector3& position);
void ModelSetScale(HModel model, float scale);
float ModelGetScale(HModel model);
// Only the low 8 bits count.
void ModelSetOpacity(HModel model, uint32_t opacity);
void ModelSetRenderGroup(HModel model, unsigned group);
void ModelSetImpostorDistance(HModel model, float distance);
// Nesting counters: true adds one, false takes one back.
void ModelDisableImpostors(int on);
void ModelForceHighDetail(int on);
// The model system's debug flag, which a game master toggles; the new state.
bool ModelToggleDebug();
bool ModelIsDebug();
// The map brackets its one-off renders (the snapshot) with it: while the
// depth is above 0 materials count as ready, so nothing waits to fade in.
void ModelSetPlainRender(int enter);
int ModelGetPlainRender();

bool ModelIsBuilt(HModel model);
bool ModelIsAnimated(HModel model);
uint32_t ModelGetFileFlags(HModel model);
void ModelGetFileName(HModel model, unsigned chars, char16_t* buffer);
float ModelGetFileScale(HModel model);
uint32_t ModelGetSkeletonFlags(HModel model);

// Stores a variable of the instance's sounds and passes it to each of them
// (and to every sound the instance starts later).
void ModelSetSoundVar(HModel model, uint32_t id, int32_t value);

// The longest particle life left (seconds) over the instance's clouds and,
// recursively, its linked children's; hide first makes each of them show
// only its particles.
float ModelGetParticleLife(HModel model, int hide);

// Keep cached model files after the last instance goes (the client's start
// sets it).
void ModelSetKeepFiles(int keep);

// ------------------------------------------------------------ model views

void ModelViewSetCamera(const CVector3& eye, const CVector3& direction);
void ModelViewPush();
void ModelViewPop();

// ------------------------------------------------------------ expansion

// Expands the stored form of a model file (data, bytes: stream 0's image)
// into streams 2 and 11 of fileId, and for a type-5 file streams 1 and 12
// (engine/model/mdlexpand.h). state is null, or the address of a pointer,
// null before the first call, that a type-5 file keeps its progress in
// between a first call (streams 2 and 11) and a second (streams 1 and 12);
// it is null again once finished. 1 when every chunk expanded; a container
// of another type, or streams that cannot be written, give 1 and nothing.
int ModelBloatFile(uint32_t fileId, uint32_t bytes, const void* data, void** state);

// ------------------------------------------------------------ not built yet


// The impostor cache lives between startup (once the device exists) and
// shutdown; without render targets no instance uses an impostor.
void ModelImpostorStartup();
void ModelImpostorShutdown();
// Loads the effects file (an archive file id) with an optional path.
void ModelEffectsLoad(uint32_t fileId, const char16_t* path);
// The wind that moves cloths; the texture mode of the material builders.
void ModelSetWind(const CVector3& wind);
void ModelSetTextureMode(int on);

// ------------------------------------------------------------ sequences by id

// The skeleton's sequences are sorted by id; an id may have several
// (variants). The range of an id: how many and the index of the first
// (0 and 0 when none, or without a skeleton).
void ModelGetSequenceRange(HModel model, uint32_t sequenceId, unsigned* seqCount, unsigned* seqStartIndex);
struct ModelSequenceInfo {
    uint32_t id;
    float duration;  // seconds
    float value;
};
// An index beyond the table is logged and reads the first sequence; a
// skeleton without sequences gives all zero.
void ModelGetSequenceInfo(HModel model, unsigned index, ModelSequenceInfo* data);
// Starts the first sequence of an id, else of its fallback id (one step),
// else the first sequence, with play flags (mdlanim.h: 0x1 from the end,
// 0x2 no cross-fade, 0x4 held, 0x8 frozen, 0x10 no restart of the current
// one). A change cross-fades over 20000 ticks from the pose it leaves
// (unless a running cross-fade still weighs that pose at half or more),
// or shortens a running timed blend; children that follow their parent's
// sequences play the id too. A skeleton without sequences ignores it.
void ModelPlaySequence(HModel model, uint32_t sequenceId, uint32_t flags);
// The same for a record by index (an index past the table asserts).
void ModelPlaySequenceIndex(HModel model, unsigned index, uint32_t flags);
// Blends the record at index over the current sequence for blendTime
// seconds, ramping in and out, at most blendRatio, from start + offset
// (at most its end); ignored while a timed blend runs.
void ModelBlendSequence(HModel model, unsigned index, float startOffset, float blendTime, float rampInTime,
                        float rampOutTime, float blendRatio);
// Plays the first record of an id on the bones its animation file lists
// for it, weight clamped to 0..1 (deformers of it already playing take
// the flags and, without 0x10, restart); logged at severity 0 when the id
// or its bones are missing.
void ModelApplySequenceDeformers(HModel model, uint32_t sequenceId, float weight, uint32_t flags);
// Moves the deformers of an id to a fraction (0..1) of its record.
void ModelSetDeformerTime(HModel model, uint32_t sequenceId, float fraction);
// Sets the weight of the deformers of an id that play, clamped to 0..1 (a
// weight that is no number is 0).
void ModelSetSequenceDeformerWeight(HModel model, uint32_t sequenceId, float weight);
void ModelRemoveSequenceDeformers(HModel model, uint32_t sequenceId);
// Appends the id of every sequence in table order (sorted by id; none
// without a skeleton).
void ModelGetSequenceArray(HModel model, CArray<uint32_t>* sequenceArray);
// Appends the key of every attachment point of the skeleton, in its order.
void ModelGetAttachKeys(HModel model, CArray<uint32_t>* keys);
// The sequence's events {value, seconds}; none and 0 past the table.
struct ModelSeqEvent;
const ModelSeqEvent* ModelGetSequenceEvents(HModel model, unsigned index, unsigned* count);
// The program's fallback ids for sequences a skeleton lacks: installed
// once (a second installation asserts), then read by id (-1: none).
struct ModelSequenceFallback {
    uint32_t id;
    uint32_t fallback;
};
void ModelSetSequenceFallback(unsigned count, const ModelSequenceFallback* entries);
uint32_t ModelGetSequenceFallback(uint32_t sequenceId);
unsigned ModelGetSequenceFallbackCount();
void ModelSetBlitTexture(HModel model, unsigned slot, HGrTexture texture);
// A new handle on the instance's blit texture of a slot, or null.
HGrTexture ModelGetBlitTexture(HModel model, unsigned slot);
// New handles (or null) on the instance's blit texture of a slot and on
// the file's second texture of that slot; either output may be null.
void ModelGetBlitTexture(HModel model, unsigned slot, HGrTexture* instanceTexture, HGrTexture* fileTexture);
// Copies the file's texture of the slot into the instance's texture of
// the slot at (0, 0), when there are both.
void ModelUpdateBlitTexture(HModel model, unsigned slot);
// Bounding cylinder slot (0 to 2) of the skeleton: radius, top, bottom.
bool ModelGetCylinder(HModel model, unsigned slot, float* radius, float* top, float* bottom);
// Appends the sound paths the skeleton lists for a key (valid while the
// instance lives).
void ModelGetKeyedSounds(HModel model, uint32_t key, CArray<const char16_t*>* files);
// Collision layers count from 1. The height of a layer's surface under a
// circle of radius (0: a point), looked for from 12000 above the point;
// false for a layer 0 or past the layers, or no surface.
bool ModelQueryHeight(HModel model, unsigned layer, const CVector3& point, float radius, float* altitude);
// The first layer (not the nearest) hit by the segment within *distance
// along it: its number and the distance of its hit; else false and 0.
bool ModelIntersectLine(HModel model, const CVector3& start, const CVector3& end, float radius,
                        float* distance, unsigned* layer);
// The triangles of a layer under a circle around point, in world space, as
// a geoset of their own: 1 (and the geoset and checksum replaced, or
// closed and 0 when none is there) unless the checksum of the corners is
// the one given, then 0 and nothing changes.
using HGrGeoset = HHandle;
int ModelGetCollisionGeoset(HModel model, const CVector3& point, unsigned layer, float radius, HGrGeoset* geoset,
                            uint32_t* checksum, int* geosetChanged);
// Shows the instance with the overlay of a debug view (0 none; kept over
// rebuilds): 1 when an overlay was made for it.
unsigned ModelSetDebugView(HModel model, unsigned view);
unsigned ModelGetDebugView(HModel model);
// Effects 1 to 255 on a built instance: at most four, the largest first.
void ModelEffectAdd(HModel model, unsigned id);
void ModelEffectRemove(HModel model, unsigned id);
// Materials as made (0), their mip levels (1) or coloured by the model's
// complexity (2); 0 for another mode.
int ModelSetMaterialMode(HModel model, unsigned mode);
// Value index (< 4) of four words; value 0's first three floats are the
// colour the instance's effects may ask for.
void ModelSetParam(HModel model, unsigned index, const uint32_t value[4]);
// A model's user-interface images (first from stream or chunk 4003, second
// from stream 12); both null when it has none.
void ModelLoadUiTextures(const char16_t* modelFileName, HGrTexture* first, uint32_t firstFlags, HGrTexture* second,
                         uint32_t secondFlags);
// ------------------------------------------------------------ links

// Link options.
enum : uint32_t {
    MODEL_LINK_ONE_SHOT = 0x1,        // plays the parent's sequence once, then goes (a built child only)
    MODEL_LINK_OWN_OPACITY = 0x2,     // else the child follows the parent's opacity
    MODEL_LINK_SHOW_HIDDEN = 0x4,     // placed even while its point is hidden
    MODEL_LINK_WORLD = 0x8,           // placed in world space and drawn by itself
    MODEL_LINK_OWN_SEQUENCES = 0x10,  // else the child plays the parent's sequence ids
};
// The attachment key of the point a model's third cylinder is centred on.
inline constexpr uint32_t MODEL_ATTACH_CYLINDER_CENTER = 0x64B0B3FA;

// Hangs link on the first attachment point of model with key (nothing
// when none has it; a child linked already is logged and refused). The
// link holds a reference on the child until it is unlinked, the parent
// goes, or a one-shot child has finished.
void ModelLink(HModel model, uint32_t key, HModel link, uint32_t options);
// Takes link off the points of model with key (nothing when not there).
void ModelUnlink(HModel model, uint32_t key, HModel link);
// The key of the parent's point a model is meant to hang on.
uint32_t ModelGetLinkKey(HModel model);
// For slot 2 only: 1 with the position of the one attachment point keyed
// MODEL_ATTACH_CYLINDER_CENTER and the radius of cylinder 2; 0 otherwise.
int ModelGetCylinderCenter(HModel model, unsigned slot, CVector3* position, float* radius);

// Appends the positions and directions of the attachment points of key,
// in skeleton order, on a built instance: where the last pose placed them,
// or the instance's position and forward before its first pose.
void ModelFindAttachPoints(HModel model, uint32_t key, CArray<CVector3>* positions,
                           CArray<CVector3>* directions);

// Live instances (to check that owners close theirs).
unsigned ModelGetInstanceCount();
