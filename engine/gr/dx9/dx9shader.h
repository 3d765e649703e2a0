// The back end's shaders: the built-in constant names, the vertex-shader
// generator, the shader cache, the device-state cache with its packed state
// blocks, and the shader objects that draw material programs.
//
// Every draw binds one pass of a shader object and a vertex shader. Stage
// shader objects turn a material program's passes (stage definitions read
// through callback 23) into packed words once; drawing a pass applies its
// blocks through the state cache, which sends a state only when it changes.
// The vertex shader comes from the cache, which generates one vs_1_1 token
// stream per request key and keeps it for the device's life.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/rtl/list.h"
#include "engine/gr/dx9/dx9priv.h"

// ---------------------------------------------------------------- built-in constants

// Ids of the named constants every vertex shader reads; material constants
// follow from DX9_CONST_BUILTINS on (id - 54 is the core's constant id).
enum : uint32_t {
    DX9_CONST_PROJECTION = 0,
    DX9_CONST_VIEW = 1,
    DX9_CONST_VIEW_PROJ = 2,
    DX9_CONST_WORLD = 3,
    DX9_CONST_WORLD_VIEW = 4,
    DX9_CONST_WORLD_VIEW_PROJ = 5,
    DX9_CONST_LIGHT_AMBIENT = 6,
    DX9_CONST_LIGHT_DIR_DIFFUSE0 = 7,  // to 14
    DX9_CONST_LIGHT_DIR_DIR0 = 15,     // to 22
    DX9_CONST_LIGHT_PT_DIFFUSE0 = 23,  // to 30
    DX9_CONST_LIGHT_PT_POS0 = 31,      // to 38
    DX9_CONST_TEX_TRANS0 = 39,         // to 46
    DX9_CONST_CAMERA_POSITION = 47,
    DX9_CONST_MODEL_COLOR = 48,
    DX9_CONST_TIME = 49,
    DX9_CONST_HAZE_COLOR = 50,
    DX9_CONST_HAZE_HEIGHT = 51,
    DX9_CONST_HAZE_PARAMS = 52,
    DX9_CONST_BONES = 53,
    DX9_CONST_BUILTINS = 54,
};
// Named constants of a generated shader sit below this register; the bone
// palette starts at it.
inline constexpr uint32_t SHADER_MAX_VS_CONST = 53;

// The id of a constant name: 0-53, or 54 for any name that is not built in.
uint32_t Dx9ShaderConstantLookup(const char* name);
// The name of a built-in id (null beyond 53).
const char* Dx9ShaderConstantName(uint32_t id);

// ---------------------------------------------------------------- generator

// Request bits: light counts, haze mode and the pass's vertex flags.
enum : uint32_t {
    DX9_VS_DIR_LIGHTS_MASK = 0x7,
    DX9_VS_POINT_LIGHTS_SHIFT = 3,
    DX9_VS_POINT_LIGHTS_MASK = 0x38,
    DX9_VS_HAZE_SHIFT = 6,
    DX9_VS_HAZE_MASK = 0xC0,
    DX9_VS_DIFFUSE = 0x100,
    DX9_VS_DUAL_LIGHTING = 0x200,
    DX9_VS_EYE_ANGLE = 0x400,
    DX9_VS_WRAPPED = 0x800,
    DX9_VS_HALVED = 0x1000,
};
enum : uint32_t {
    DX9_HAZE_DISTANCE = 0,
    DX9_HAZE_HEIGHT = 1,
    DX9_HAZE_NONE = 2,
};

// A texture-coordinate generation word (0xFFFFFFFF: unused entry).
enum : uint32_t {
    DX9_TEXGEN_UNUSED = 0xFFFFFFFF,
    DX9_TEXGEN_KIND_MASK = 0xF,  // 0-7 input set, 8 eye, 9 half angle, 10 light, 11 normal,
                                 // 12 position, 13 projected depth
    DX9_TEXGEN_SPACE_SHIFT = 4,  // 0 object, 1 tangent, 2 view, 3 world
    DX9_TEXGEN_SPACE_MASK = 0xF0,
    DX9_TEXGEN_FOUR = 0x100,
    DX9_TEXGEN_THREE = 0x200,
    DX9_TEXGEN_SPHERE = 0x400,
    DX9_TEXGEN_REFLECT = 0x2000,
    DX9_TEXGEN_MATRIX_2D = 0x8000,
    DX9_TEXGEN_MATRIX_3D = 0x10000,
    DX9_TEXGEN_COLOR = 0x20000,
    DX9_TEXGEN_COLOR_WYZX = 0x40000,
};
enum : uint32_t {
    DX9_TEXGEN_EYE = 8,
    DX9_TEXGEN_HALF_ANGLE = 9,
    DX9_TEXGEN_LIGHT = 10,
    DX9_TEXGEN_NORMAL = 11,
    DX9_TEXGEN_POSITION = 12,
    DX9_TEXGEN_DEPTH = 13,
};
inline constexpr unsigned DX9_TEXGEN_MAX = 7;  // words a request may carry

// Writes a vs_1_1 shader for the request into tokens (emptied first) and
// appends its {constant id, register | count << 16} pairs to constList, in
// the order of first use. fvf is the back end's extended code, maxBones
// the number of bone matrices the constant file holds from register 53.
// Answers false when the shader cannot work: named constants beyond
// register 52, or a skinned shader whose literals would reach the bone
// palette. The device refuses the rest.
bool Dx9ShaderGenRun(std::vector<uint32_t>* tokens, std::vector<uint32_t>* constList,
                     uint32_t bits, uint32_t fvf, uint32_t texGenCount, const uint32_t* texGen,
                     uint32_t maxBones);

// ---------------------------------------------------------------- cache

struct Dx9ShaderCache;
using Dx9ShaderConstList = std::vector<uint32_t>;  // pairs {id, register | count << 16}
// The core's material-constant registration (callback 24).
using Dx9ConstantRegisterProc = uint32_t (*)(const char* name, uint32_t registerCount);

inline constexpr uint32_t DX9_SHADER_GENERATED = 0xFFFFFFFF;  // no precompiled shader
inline constexpr uint32_t DX9_SHADER_ID_NONE = 0xFFFFFFFF;

Dx9ShaderCache* Dx9ShaderCacheCreate(win::IDirect3DDevice9* device,
                                     Dx9ConstantRegisterProc registerConstant);
void Dx9ShaderCacheDestroy(Dx9ShaderCache* cache);  // null: nothing
// Registers a precompiled shader record (bytes of it available from
// record on), or finds the identical one, adding a reference; answers its
// id, or DX9_SHADER_ID_NONE (logged) for a record that does not hold
// together inside its own byte count.
uint32_t Dx9ShaderCacheAddShader(Dx9ShaderCache* cache, const void* record, size_t bytes);
void Dx9ShaderCacheRelease(Dx9ShaderCache* cache, uint32_t id);
win::IDirect3DPixelShader9* Dx9ShaderCacheGetPixelShader(Dx9ShaderCache* cache, uint32_t id,
                                                         const Dx9ShaderConstList** constList);
win::IDirect3DVertexShader9* Dx9ShaderCacheGetVertexShader(
    Dx9ShaderCache* cache, const Dx9ShaderConstList** constList, uint32_t vertexShaderId,
    uint32_t bits, uint32_t fvf, uint32_t texGenCount, const uint32_t* texGen, uint32_t maxBones);
// For tests (test support): the references of a registered id (0 when
// free), and the number of live variants.
uint32_t Dx9ShaderCacheTestRefCount(const Dx9ShaderCache* cache, uint32_t id);
unsigned Dx9ShaderCacheTestVariants(const Dx9ShaderCache* cache);

// ---------------------------------------------------------------- state cache

inline constexpr uint32_t SHADER_RS_COUNT = 64;
inline constexpr uint32_t SHADER_SAMPLER_STATE_COUNT = 32;
inline constexpr uint32_t SHADER_TSS_COUNT = 32;
inline constexpr uint32_t SHADER_MAX_STAGES = DX9_SAMPLER_STAGES;
inline constexpr uint32_t SHADER_MAX_PASSES = 8;
inline constexpr int32_t SHADER_NODEF = -1;

uint32_t Dx9ShaderStageStateDefault(uint32_t stage, uint32_t index);
uint32_t Dx9ShaderRenderStateDefault(uint32_t index);
uint32_t Dx9ShaderSamplerStateDefault(uint32_t index);
// Whether the cache knows a state's default (and so may manage it).
bool Dx9ShaderRenderStateHasDefault(uint32_t index);
bool Dx9ShaderSamplerStateHasDefault(uint32_t index);
void Dx9ShaderSetRenderState(Dx9Context* context, uint32_t renderState, uint32_t value);
void Dx9ShaderApplyRenderStates(Dx9Context* context, uint32_t count, const uint32_t* words);
void Dx9ShaderApplySamplerStates(Dx9Context* context, uint32_t stage, uint32_t count,
                                 const uint32_t* words);
void Dx9ShaderApplyStageStates(Dx9Context* context, uint32_t stage, uint32_t count,
                               const uint32_t* words);
void Dx9ShaderResetState(Dx9Context* context);
void Dx9ShaderSetOverlayState(Dx9Context* context);

// ---------------------------------------------------------------- shader objects

// What a pass hands the draw batch.
struct Dx9PassOutputs {
    const Dx9ShaderConstList* pixelConstants;  // null for stage shaders
    uint32_t samplerCount;
    const uint32_t* textures;  // one word per sampler
    uint32_t texCoordCount;
    const uint32_t* texCoordCodes;
    const uint32_t* texTransforms;
    uint32_t passFlags;
};

// Pass flags the draw batch acts on.
enum : uint32_t {
    DX9_PASS_LESSEQUAL = 0x10,
    DX9_PASS_NO_COLOR = 0x04,
    DX9_PASS_ALPHA_ONLY = 0x08,
    DX9_PASS_TEX_TRANSFORMS = 0x800,
    DX9_PASS_PERTURB = 0x400,
};

namespace IDx9 {

class DxShader {
public:
    DxShader(Dx9Context* context, uint32_t shaderId);
    virtual ~DxShader();
    DxShader(const DxShader&) = delete;
    DxShader& operator=(const DxShader&) = delete;

    virtual uint32_t ApplyPass(uint32_t pass, Dx9PassOutputs* out) = 0;
    virtual uint32_t PassCount() const = 0;
    // vsId DX9_SHADER_GENERATED: generate one.
    virtual void GetVertexInfo(uint32_t pass, uint32_t* vsId, uint32_t* vertexFlags,
                               uint32_t* texCoordCount, const uint32_t** texCoordCodes) const = 0;
    virtual bool IsValid() const = 0;

    CListLink m_link;  // in the context's shader list
    Dx9Context* m_context;
    uint32_t m_shaderId;
};

}  // namespace IDx9

// The shader state of a context: the device-state shadows, the shader
// objects and the shader cache.
struct Dx9ShaderState {
    uint32_t rsSetMask[2];
    uint32_t rsValue[SHADER_RS_COUNT];
    uint32_t samplerSetMask[SHADER_MAX_STAGES];
    uint32_t samplerValue[SHADER_MAX_STAGES][SHADER_SAMPLER_STATE_COUNT];
    uint32_t tssSetMask[SHADER_MAX_STAGES];
    uint32_t tssValue[SHADER_MAX_STAGES][SHADER_TSS_COUNT];
    float psConstShadow[8][4];
    float vsConstShadow[SHADER_MAX_VS_CONST][4];
    win::IDirect3DPixelShader9* curPixelShader;
    win::IDirect3DVertexShader9* curVertexShader;
    uint32_t curVertexFormat;
    std::vector<IDx9::DxShader*> shaderArray;  // by shader id
    CListDecl<IDx9::DxShader, &IDx9::DxShader::m_link> shaderList;
    Dx9ShaderCache* shaderCache;
};
// The context's shader state, made on first use.
Dx9ShaderState* Dx9ShaderStateOf(Dx9Context* context);

IDx9::DxShader* Dx9ShaderGet(Dx9Context* context, uint32_t shaderId);
// 1 when the pass was applied; 0 when the shader has no passes or not that
// one (outputs unset).
uint32_t Dx9ShaderApplyPass(Dx9Context* context, uint32_t shaderId, uint32_t pass,
                            Dx9PassOutputs* out, uint32_t* isLastPass);
// A material constant value of a draw: {index, x, y, z, w}, sorted by index.
struct Dx9MaterialConstant {
    uint32_t index;
    float value[4];
};
static_assert(sizeof(Dx9MaterialConstant) == 20, "the core's entries");
inline constexpr unsigned DX9_REGISTER_TABLE = DX9_CONST_BUILTINS;
void Dx9ShaderBindVertexShader(Dx9Context* context, uint32_t shaderId, uint32_t itemFlags,
                               uint32_t pass, uint32_t vertexFormat,
                               uint32_t directionalLightCount, uint32_t pointLightCount,
                               const Dx9MaterialConstant* materialConstants,
                               uint32_t materialConstantCount,
                               int32_t registerTable[DX9_REGISTER_TABLE]);
void Dx9ShaderRelease(Dx9Context* context, uint32_t shaderId);
uint32_t Dx9ShaderValidate(Dx9Context* context, uint32_t shaderId);
void Dx9ShaderDestroyAll(Dx9Context* context);
// DestroyAll, then the state itself: when the context goes.
void Dx9ShaderFreeState(Dx9Context* context);
// The vertex-shader key of a pass (for tests and the draw batch).
uint32_t Dx9ShaderVertexKey(const Dx9Context* context, uint32_t vertexFlags, uint32_t itemFlags,
                            uint32_t directionalLightCount, uint32_t pointLightCount);

// ---------------------------------------------------------------- stage shaders

// Item flag bits read when binding a vertex shader.
enum : uint32_t {
    DX9_ITEM_NO_HAZE = 0x100,
    DX9_ITEM_WRAPPED = 0x800,
};

IDx9::DxShader* Dx9ShaderStageCreate(Dx9Context* context, uint32_t shaderId);

// Builds the words of one pass from its n stage definitions (the last the
// output stage) into words; false when the pass cannot be built with these
// definitions (the caller retries with fewer). anisotropic is the texture
// filter setting (metric 12).
bool Dx9ShaderStageBuildPass(uint32_t pass, uint32_t n, const DdiStageDef* defs,
                             uint32_t materialFlags, uint32_t devCaps, uint32_t compatFlags,
                             bool trilinear, bool anisotropic, std::vector<uint32_t>* words);
// A material program of the core (its tokens and constant names, name k
// in register k) as a shader-cache record; empty when the bytes are not
// whole tokens. Rows of a built-in matrix named from T0 on in consecutive
// registers become one entry of that matrix.
std::vector<uint8_t> Dx9ShaderProgramRecord(const void* bytes, uint32_t byteCount,
                                            uint32_t constantCount,
                                            const char* const* constantNames);
// The frame blend table's forced fog colour of a blend mode (false: none).
bool Dx9ShaderForcedFogColor(uint32_t blendMode, uint32_t* color);
