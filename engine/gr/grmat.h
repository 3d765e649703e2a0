// Materials inside the core: programs and their constant names, the stage
// planner, material data and material objects.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/rtl/hash.h"
#include "engine/gr/grid.h"
#include "engine/gr/grpriv.h"

inline constexpr uint32_t GR_KEY_MATERIAL_PROGRAM = HANDLE_KEY('g', 'r', 'm', 'p');

// ---------------------------------------------------------------- programs

// A shared list of constant names, in the caller's order.
struct CIGrConstantNamesKey {
    std::vector<std::string> m_names;
    uint32_t GetHash() const;
    bool operator==(const CIGrConstantNamesKey& other) const;
};
class CIGrConstantNames : public CHandleObject, public CIGrConstantNamesKey {
public:
    ~CIGrConstantNames() override;
    std::vector<const char*> m_pointers;  // into m_names, for the back end
    CHashLink m_shareLink;
};

// Bytecode and kind as the share key of a program.
struct CIGrProgramKey {
    std::vector<uint8_t> m_bytes;
    bool m_vertexProgram = false;
    uint32_t GetHash() const;
    bool operator==(const CIGrProgramKey& other) const;
};
class CIGrMaterialProgram : public GrIdObject, public CIGrProgramKey {
public:
    CIGrMaterialProgram(bool vertexProgram, const void* bytes, size_t byteCount);
    ~CIGrMaterialProgram() override;
    CIGrConstantNames* m_constants = nullptr;  // a reference, or none
    CHashLink m_shareLink;
};

CIGrMaterialProgram* IGrMaterialProgramLookup(HGrMaterialProgram program);

// Driver callbacks 24 (GrMaterialConstantRegister itself), 25, 27 and 28.
const char* DdiMaterialConstantGetName(uint32_t constantId);
void DdiPixelProgramGetData(uint32_t programId, uint32_t* byteCount, const void** bytes,
                            uint32_t* constantCount, const char* const** constantNames);
void DdiVertexProgramGetData(uint32_t programId, uint32_t* byteCount, const void** bytes,
                             uint32_t* constantCount, const char* const** constantNames);
uint32_t DdiMaterialConstantRegister(const char* name, uint32_t registerCount);

// For tests (test support): forgets every constant (no program may hold
// one by id).
void IGrMaterialConstantTestReset();
// For tests (test support): the register count of a name, 0 when unknown.
unsigned IGrMaterialConstantTestRegisters(const char* name);

// ---------------------------------------------------------------- stages

inline constexpr unsigned GR_TEXOP_LOAD = 0;
inline constexpr unsigned GR_TEXOP_FIRST_EFFECT = 16;
inline constexpr unsigned GR_TEXOP_KEEP = 16;  // in a record: the channel is not computed
inline constexpr unsigned GR_TEXOPS = 24;      // in a record's alpha op: the terminator

inline constexpr uint32_t GR_TEXFLAG_OP_ARG_MASK = 0x7;
inline constexpr uint32_t GR_TEXFLAG_MODULATE_2X_ARG = 0x4;
inline constexpr uint32_t GR_TEXFLAG_ARG_COLOR_CONSTANT = 0x08;
inline constexpr uint32_t GR_TEXFLAG_ARG_ALPHA_CONSTANT = 0x10;
inline constexpr uint32_t GR_TEXFLAG_ARG_COLOR_VERTEX = 0x20;
inline constexpr uint32_t GR_TEXFLAG_ARG_ALPHA_VERTEX = 0x40;
inline constexpr uint32_t GR_TEXFLAG_ARG_COLOR_MASK = 0x28;
inline constexpr uint32_t GR_TEXFLAG_ARG_ALPHA_MASK = 0x50;
inline constexpr uint32_t GR_TEXFLAG_TRANSFORM = 0x800;
inline constexpr uint32_t GR_TEXFLAG_NO_BLEND_TRANSLUCENCY = 0x40000;
inline constexpr uint32_t GR_TEXFLAG_CARRIED = 0x80000;
inline constexpr uint32_t GR_TEXFLAG_DXTL = 0x100000;
inline constexpr uint32_t GR_TEXFLAG_TEXTURE_IDENTITY = 0x200000;
inline constexpr uint32_t GR_TEXFLAG_NEW_PASS = 0x400000;
inline constexpr uint32_t GR_TEXFLAG_BUMP = 0x800000;
inline constexpr uint32_t DDI_TEXFLAG_PROCEDURAL_3D = 0x1000000;

// The nine-word stage record the back end reads through slot 23.
struct GrStageRecord {
    uint32_t args;
    uint32_t colorOp;
    uint32_t alphaOp;
    uint32_t texFlags;
    int32_t texLayer;
    int32_t texArray;
    int32_t texTransform;
    int32_t program[2];
};
static_assert(sizeof(GrStageRecord) == 36, "nine words");

bool GrTexOpIsCommutative(unsigned op);
bool GrTexOpIsChainable(unsigned op);
unsigned GrTexOpReverse(unsigned op);  // GR_TEXOPS for none
bool CheckLoadOp(unsigned op);
unsigned GrTexFlagsArgOp(uint32_t flags);  // GR_TEXOPS for none
// The rules a caller's layer flags must keep: the first one broken (its
// text), or null; and the same rules as assertions.
const char* GrStageLayerFlagsFault(unsigned layerCount, const uint32_t* flags);
void GrStageCheckLayerFlags(unsigned layerCount, const uint32_t* flags);
// The rule a pass or program material's stage texture arrays keep: those
// that name an array (0 and up) lie below 32 and together are every one
// from 0 to the largest. Its text when broken, or null.
const char* GrStageArraysFault(unsigned stageCount, const int* texArray);

// Plans pass `pass` of a layer stack into stages (records of stageCounts
// [pass] at most, its limit; earlier passes' counts as given back before).
// Writes the pass's records, its count and whether it is the last. With
// strict unset (layers from a file) a broken rule fails the plan instead
// of asserting.
bool GrStagePlan(unsigned layerCount, const unsigned* ops, const uint32_t* flags, unsigned pass,
                 uint32_t* stageCounts, GrStageRecord* stages, int* lastPass, bool strict = true);

// The texture fields of the layers for filling in.
struct GrStageLayerTexture {
    int32_t texArray;
    int32_t texTransform;
    int32_t texLayer;  // the value the record shows (the file's for binary data)
};
// Completes argument words and texture fields of a planned pass.
void GrStageFillIn(GrStageRecord* stages, unsigned count, unsigned layerCount,
                   const GrStageLayerTexture* layers, bool binary);

// ---------------------------------------------------------------- material data

class CIGrMaterialFileData;

inline constexpr uint32_t GR_DATA_FLAGS_SHARED_MASK = 0x3381B9FE;
inline constexpr uint32_t GR_DATA_BUMP = 0x4000;
inline constexpr uint32_t GR_DATA_CONSTANT_COLOR = 0x20000;
inline constexpr uint32_t GR_DATA_DXTL = 0x40000;
inline constexpr uint32_t GR_DATA_VERTEX_COLOR = 0x80000;
inline constexpr uint32_t GR_DATA_SPECIAL_TEXTURE = 0x100000;
inline constexpr uint32_t GR_DATA_MIXED = 0x400000;
inline constexpr uint32_t GR_DATA_TRANSLUCENT = 0x4000000;
inline constexpr uint32_t GR_DATA_BLENDS_FIRST_PASS = 0x8000000;
inline constexpr uint32_t GR_DATA_PROGRAM = 0x10000000;
inline constexpr uint32_t GR_DATA_VERTEX_PROGRAM = 0x20000000;
inline constexpr uint32_t GR_DATA_PASS_BREAKS = 0x40000000;
inline constexpr uint32_t GR_MATERIAL_BINARY_INVALID_FLAGS = 0x718418;

// The share key of material data: its variant, masked flags and contents.
struct CIGrMaterialDataKey {
    std::vector<uint32_t> m_key;
    uint32_t GetHash() const;
    bool operator==(const CIGrMaterialDataKey& other) const;
};

class CIGrMaterialData : public GrIdObject, public CIGrMaterialDataKey {
public:
    ~CIGrMaterialData() override;
    // Pass `pass` into stages (held by the data until the next call): its
    // record count in stageCounts[pass] (the limit on entry), last pass.
    virtual bool GetPassStages(unsigned pass, uint32_t* stageCounts,
                               const GrStageRecord** stages, int* lastPass) = 0;
    virtual uint32_t GetTextureMask(unsigned quality) { (void)quality; return 0xFFFFFFFF; }
    virtual bool IsBinary() const { return false; }

    uint32_t m_dataFlags = 0;
    unsigned m_texArrayRange = 0;
    unsigned m_texTransformRange = 0;
    CHashLink m_shareLink;
};

uint32_t IGrMaterialConvertFlags(uint32_t materialFlags, unsigned sortOrder, bool binary);

// Each returns the shared data with a reference added.
CIGrMaterialData* IGrMaterialDataLayered(unsigned layerCount, const unsigned* ops,
                                         const uint32_t* flags, const int* texArray,
                                         const int* texTransform, uint32_t dataFlags);
CIGrMaterialData* IGrMaterialDataPasses(unsigned passCount, const unsigned* bufferOps,
                                        const unsigned* stageCounts, unsigned stageTotalCount,
                                        const int* stageSlots, const uint32_t* stageArgs,
                                        const unsigned* texColorOps, const unsigned* texAlphaOps,
                                        const uint32_t* texFlags, const int* texArray,
                                        const int* texTransform, uint32_t dataFlags);
CIGrMaterialData* IGrMaterialDataProgram(unsigned passCount, CIGrMaterialProgram* const* pixel,
                                         CIGrMaterialProgram* const* vertex,
                                         const unsigned* textureCounts, const uint32_t* texFlags,
                                         const int* texArray, const int* texTransform,
                                         const unsigned* frameBlend, uint32_t dataFlags);
CIGrMaterialData* IGrMaterialDataBinary(CIGrMaterialFileData* file,
                                        const std::vector<uint32_t>& transforms,
                                        uint32_t dataFlags);
// Binary data's parts.
CIGrMaterialFileData* IGrMaterialDataFile(CIGrMaterialData* data);
const std::vector<uint32_t>& IGrMaterialDataTransforms(CIGrMaterialData* data);

// The two records the back end draws when a pass cannot be given.
const GrStageRecord* GrMaterialFallbackPass();

// Driver callbacks 23, 26 and 29.
int DdiMaterialGetPass(uint32_t materialDataId, uint32_t pass, uint32_t* stageCount,
                       const void** stages, uint32_t* dataFlags, uint32_t* lastPass);
const void* DdiShaderGetBinary(uint32_t materialDataId, uint32_t chunkId, uint32_t* dataFlags,
                               uint32_t* transformCount, const uint32_t** transformIndices);
int DdiMaterialIsBinary(uint32_t materialDataId);

// ---------------------------------------------------------------- materials

inline constexpr unsigned GR_SORTS = 17;
inline constexpr unsigned GR_SORT_DEFAULT = 0;
inline constexpr uint32_t GR_MATERIAL_WAIT_TEXTURES = 0x2;

// The textures of materials, shared by their order; DDI id of kind 0.
struct CIGrTextureSetKey {
    std::vector<CIGrTexture*> m_textures;
    uint32_t GetHash() const;
    bool operator==(const CIGrTextureSetKey& other) const;
};
class CIGrTextureSet : public GrIdObject, public CIGrTextureSetKey {
public:
    ~CIGrTextureSet() override;
    void RefreshIds();  // re-reads the ids when the texture generation moved
    std::vector<uint32_t> m_ids;
    uint32_t m_generation = 0;
    uint32_t m_cubeMask = 0;
    bool m_loaded = false;
    CHashLink m_shareLink;
};
// The shared set of the textures (a reference added; each texture holds one
// reference from the set).
CIGrTextureSet* IGrTextureSetGet(unsigned count, CIGrTexture* const* textures);
void DdiTextureSetGetTextures(uint32_t textureSetId, uint32_t* count, const uint32_t** ids);

// The sort order a material gets: a choice for 0, a refused one replaced
// (logged).
unsigned IGrMaterialSortOrder(unsigned sortOrder, uint32_t materialFlags, uint32_t dataFlags);

// A layered material from texture objects (a reference added on the
// shared material); for fonts and debug drawing.
CGrMaterial* GrMaterialCreateRef(unsigned layerCount, CIGrTexture* const* textures,
                                 const unsigned* texOp, const uint32_t* texFlags,
                                 const int* texArray, const int* texTransform,
                                 uint32_t materialFlags, unsigned sortOrder);

struct GrMaterialDrawInfo {
    uint32_t dataId;
    uint32_t dataFlags;
    uint32_t textureSetId;
    uint32_t materialFlags;
    unsigned sortOrder;
};
GrMaterialDrawInfo GrMaterialGetDrawInfo(CGrMaterial* material);
unsigned GrMaterialGetTexArrayRange(CGrMaterial* material);
unsigned GrMaterialGetTexTransformRange(CGrMaterial* material);
bool GrMaterialIsValid(CGrMaterial* material);
bool GrMaterialIsReady(CGrMaterial* material);
void GrMaterialMarkTextures(CGrMaterial* material, uint32_t deviceIndex, unsigned quality,
                            float depth);
