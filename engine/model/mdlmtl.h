// Model materials: material sets per model file and the builders of their
// materials (mdlmtl.cpp).
#pragma once

#include <cstdint>

#include "base/rtl/array.h"
#include "base/rtl/handle.h"
#include "engine/model/mdleffects.h"
#include "engine/model/mdlfile.h"
#include "engine/model/model.h"

using HGrMaterial = HHandle;
using HGrTexture = HHandle;

inline constexpr unsigned MODEL_MTL_MAX_LAYERS = 16;
inline constexpr int32_t MODEL_MTL_GRACE_TICKS = 1000000;

// The special effect keys.
inline constexpr uint32_t MODEL_MTL_KEY_FADE = 1;
inline constexpr uint32_t MODEL_MTL_KEY_2 = 2;
inline constexpr uint32_t MODEL_MTL_KEY_MIPVIEW = 0xFFFFFFFF;
inline constexpr uint32_t MODEL_MTL_KEY_COMPLEXITY = 0xFFFFFFFE;

// Bits a set gives its instance's flag word.
enum : uint32_t {
    MODEL_MTL_SET_PROJECTED = 0x800,
    MODEL_MTL_SET_COLOR = 0x1000,
    MODEL_MTL_SET_FADE = 0x20000000,
};

// The shared placeholder textures and materials.
enum : unsigned {
    MODEL_MTL_TEX_CLEAR,
    MODEL_MTL_TEX_GREY,
    MODEL_MTL_TEX_LIGHT_GREY,
    MODEL_MTL_TEX_DARK_GREEN,
    MODEL_MTL_TEX_MISSING,
    MODEL_MTL_TEX_WHITE,
    MODEL_MTL_TEX_SHADE,
    MODEL_MTL_TEX_TRANSLUCENT_RED,
    MODEL_MTL_TEX_TRANSLUCENT_GREEN,
    MODEL_MTL_TEX_TRANSLUCENT_BLUE,
    MODEL_MTL_TEX_RED,
    MODEL_MTL_TEX_GREEN,
    MODEL_MTL_TEX_COUNT
};
enum : unsigned {
    MODEL_MTL_RED,
    MODEL_MTL_GREEN,
    MODEL_MTL_WHITE,
    MODEL_MTL_WHITE_FLAGGED,
    MODEL_MTL_ERROR,
    MODEL_MTL_TRANSLUCENT_RED,
    MODEL_MTL_TRANSLUCENT_GREEN,
    MODEL_MTL_TRANSLUCENT_BLUE,
    MODEL_MTL_COMPLEXITY,
    MODEL_MTL_COUNT
};

// One material per material of a file (layered first, then binary) for one
// key, six blit textures and set flags.
struct ModelMtlSet {
    ModelGeometryFile* file = nullptr;
    uint32_t key = 0;
    HGrTexture blitTexs[MODEL_NUM_TEX_BLITIDS] = {};  // compared, not owned
    uint32_t setFlags = 0;
    uint32_t flags = 0;  // MODEL_MTL_SET_*
    CArray<HGrMaterial> mtls;
    // Per material: the slice of anims that animates it; per binary
    // material: its effect record (empty where none applies), inside the
    // effects table whose header effectsData was.
    CArray<uint32_t> animStart, animEnd;
    CArray<ModelEffectBinary> effectRecords;
    const uint8_t* effectsData = nullptr;
    CArray<uint32_t> anims;  // indexes into the file's binary-material constants
    int32_t refCount = 0;
    int32_t releaseStamp = 0;
};

// The shader path of capability metric bits: built-in material images
// without the glow bit, the glow program with it.
enum : uint32_t {
    MODEL_MTL_CAPS_GLOW = 0x200,
    MODEL_MTL_CAPS_SHADERS = 0x8000,
};
namespace mdlmtl {
// The built-in material images: two layers (sort 2 without fade, else
// blended), each plain and in the texture mode, and three layers in the
// texture mode.
enum Builtin : unsigned {
    BUILTIN_TWO,
    BUILTIN_TWO_TEXMODE,
    BUILTIN_TWO_BLEND,
    BUILTIN_TWO_BLEND_TEXMODE,
    BUILTIN_THREE_TEXMODE,
    BUILTIN_COUNT
};
}  // namespace mdlmtl
struct ModelMtlBuiltinData {
    const uint8_t* bytes;
    unsigned size;
};
ModelMtlBuiltinData ModelMtlBuiltin(unsigned which);
// The impostor quads' material image: one texture, the picture, through
// texture transform 0, blended by its alpha and the quad's colour alpha.
ModelMtlBuiltinData ModelMtlImpostorImage();
using HGrMaterialProgram = HHandle;
// The glow program (the shared placeholders' lifetime).
HGrMaterialProgram ModelMtlGlowProgram();

void ModelMtlSharedCreate();
void ModelMtlSharedDestroy();
HGrTexture ModelMtlSharedTexture(unsigned which);
HGrMaterial ModelMtlSharedMaterial(unsigned which);

// 15 for sort 11 or a first texture op of 1, 2, 7 or 8; else 11.
unsigned ModelMtlSortOrder(unsigned sort, unsigned firstTexOp);
// A layer's texture: the missing texture past the file's paths, the
// instance's blit texture of the slot, else the file's base texture (white
// for a composite's empty slot).
HGrTexture ModelMtlLayerTexture(const ModelGeometryFile* geom, uint32_t pathByte, uint32_t blitSlot,
                                const HGrTexture* blitTexs);
// The core's layered material; in texture mode layers with both 0x2 and
// 0x20 get 0x4 for 0x2, and the material 0x2000.
HGrMaterial ModelMtlCreate(unsigned count, const HGrTexture* textures, const unsigned* texOp,
                           const uint32_t* texFlags, const int* texArray, const int* texTransform,
                           uint32_t flags, unsigned sort);
// A layered material with the layers of the key's effect (0: none) appended
// up to 16; the error material when the key has no effect.
HGrMaterial ModelMtlBuildLayered(const ModelGeometryFile* geom, const ModelLayeredMtl& mtl, uint32_t key,
                                 const HGrTexture* blitTexs, int projTransform, uint32_t setFlags,
                                 uint32_t* setFlagWord, const ModelEffectsTable* table);
// A binary material: its own material file without a key (or with an empty
// table), else the material file of its record under the key, *record set
// to it; the error material when the key or the record is missing.
HGrMaterial ModelMtlBuildBinary(const ModelGeometryFile* geom, const ModelBinaryMtl& mtl,
                                const HGrTexture* blitTexs, uint32_t setFlags, uint32_t key,
                                const ModelEffectsTable* table, ModelEffectBinary* record);
// A binary material in the mip-level view: its own material file with the
// mip-level textures of its texture records, its own flags.
HGrMaterial ModelMtlBuildBinaryMipView(const ModelGeometryFile* geom, const ModelBinaryMtl& mtl);
// A material file named by base's file (null base: kmatPath as it stands);
// null when the name is refused or the file cannot be made.
HGrMaterial ModelMtlCreateFromFile(const char16_t* base, const char16_t* kmatPath, unsigned texCount,
                                   const HGrTexture* textures, unsigned transformCount,
                                   const uint32_t* transforms, uint32_t flags);

ModelMtlSet* ModelMtlSetCreate(unsigned count, uint32_t key, const HGrTexture* blitTexs, uint32_t setFlags);
void ModelMtlSetDestroy(ModelMtlSet* set);
// The file's sets go with it (its instances are gone).
void ModelMtlSetDestroyAll(ModelGeometryFile* geom);
// The set flags an instance flag word asks for.
uint32_t ModelMtlSetFlags(uint32_t flagWord);
// Points *held at the file's set for the request (found or built), giving
// back the set it held; the held set's bits leave *flagWord, the new ones
// join it.
void ModelMtlSetAcquire(ModelGeometryFile* geom, uint32_t key, const HGrTexture* blitTexs, int projTransform,
                        ModelMtlSet** held, uint32_t* flagWord);
void ModelMtlSetRelease(ModelGeometryFile* geom, ModelMtlSet* set);
// Advances the material clock; frees the sets unreferenced for the grace
// period, or all of them when the clock turns negative.
void ModelMtlSetPurge(int32_t elapsedTicks);
void ModelMtlSetPurgeUnused();
// No unreferenced sets, no placeholder textures and materials, the clock
// and plain-render depth at 0; the sets kept unreferenced (test support,
// model_testsupport.cpp).
void ModelMtlTestReset();
unsigned ModelMtlSetUnusedCount();

class ModelInstance;
// The material index of submodel i (geosets, clouds, cloths, lightning
// systems, streak systems) and its material in a set.
unsigned ModelSubmodelMaterialIndex(const ModelGeometryFile* geom, unsigned submodel);
HGrMaterial ModelSubmodelMaterial(const ModelMtlSet* set, const ModelGeometryFile* geom, unsigned submodel);
// The four effect bytes as one little-endian word.
uint32_t ModelEffectKey(const ModelInstance* m);
// The main set for the effect key and the fade set for key 1.
void ModelAcquireMtls(ModelInstance* m);
// The submodels take the set in use: the fade set below opacity 255 (unless
// the instance keeps its main set), else the main set.
void ModelReassignMtls(ModelInstance* m);
bool ModelMtlSetsReady(const ModelInstance* m);
// The texture-transform slot projected effect layers read.
int ModelProjectionSlot(const ModelInstance* m);

// Instance operations behind the handle calls.
void ModelEffectAddTo(ModelInstance* m, unsigned id);
void ModelEffectRemoveFrom(ModelInstance* m, unsigned id);
void ModelMtlSetBindConstants(ModelInstance* m, const ModelMtlSet* set);
// The complexity view: the pieces counted (at most 15) and their colour.
unsigned ModelComplexityPieces(const ModelGeometryFile* geom);
uint32_t ModelComplexityColor(unsigned pieces);
// 0 normal, 1 mip-level view, 2 complexity view; false for another mode.
bool ModelSetMaterialModeOf(ModelInstance* m, unsigned mode);
void ModelSetParamOf(ModelInstance* m, unsigned index, const uint32_t value[4]);
struct ModelEffect;
// Explicit passes of a shader material's layers (layer 0 unused): null for
// fewer than two layers or a material the device cannot draw.
HGrMaterial ModelMtlCreatePasses(unsigned count, const HGrTexture* textures, const unsigned* texOp,
                                 const uint32_t* texFlags, const int* texArray, const int* texTransform,
                                 uint32_t flags, unsigned sort, const ModelEffect* effect, bool fade);
HGrMaterial ModelMtlCreateShader(unsigned count, const HGrTexture* textures, const unsigned* texOp,
                                 const uint32_t* texFlags, const int* texArray, const int* texTransform,
                                 uint32_t flags, unsigned sort, const ModelEffect* effect, bool fade);
// The fade set's single pass (buffer op 7) for a first layer of op 0, 1, 2,
// 7 or 8 under at most three layers of op 13 or 14, or for a loading first
// layer under an op-5 layer with 0x22; null for other layers or when the
// device cannot draw it.
HGrMaterial ModelMtlCreateFadeStages(unsigned count, const HGrTexture* textures, const unsigned* texOp,
                                     const uint32_t* texFlags, const int* texArray, const int* texTransform,
                                     uint32_t flags, unsigned sort);
// The fade set's layered material (key 1): the shader path with sort 15, a
// blended copy of pure blends, else the ordinary material without effect.
HGrMaterial ModelMtlBuildFade(const ModelGeometryFile* geom, const ModelLayeredMtl& mtl, const HGrTexture* blitTexs,
                              int projTransform, uint32_t setFlags, uint32_t* setFlagWord);
// Key 2: a white layer for a loading first layer, else the layers under a
// clear one; flags the set flags and 0x10.
HGrMaterial ModelMtlBuildKey2(const ModelGeometryFile* geom, const ModelLayeredMtl& mtl, const HGrTexture* blitTexs,
                              uint32_t setFlags);
// The mip-level views of the file's texture paths, made once.
void ModelMtlLoadMipTextures(ModelGeometryFile* geom);
// A layered material with the mip-level views of its paths (the missing
// texture past them), layer flags 0x10000.
HGrMaterial ModelMtlBuildMipView(const ModelGeometryFile* geom, const ModelLayeredMtl& mtl);
