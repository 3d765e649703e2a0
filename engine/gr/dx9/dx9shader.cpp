// Shader state objects: the device-state cache of a context with its packed
// state blocks, the registry of shader objects by material program, and
// binding a pass's vertex shader and constants for a draw.
//
// The cache knows, for every render, sampler and texture-stage state that
// blocks manage, whether the device holds its default or another value.
// A block names only states away from their defaults; applying it sends
// the states it names whose values differ from the device's, and puts back
// the defaults of the states the previous block named and this one does
// not. So a pass sends only what changes from the pass before.
#include <algorithm>
#include <cstring>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/log.h"
#include "engine/gr/dx9/dx9shader.h"
#include "engine/gr/dx9/dx9shbinary.h"

using namespace win;

namespace {

// Since -1 marks a missing default, the tables cannot hold a real default of 0xFFFFFFFF.
constexpr int32_t NODEF = SHADER_NODEF;

// Default values indexed by Direct3D state number. Entries are signed so that NODEF can mark the
// states the cache does not manage. Texture-stage states need two rows because stage 0 starts
// enabled and the later stages start disabled.
struct Defaults {
    int32_t rs[SHADER_RS_COUNT];
    int32_t sampler[SHADER_SAMPLER_STATE_COUNT];
    int32_t tss[2][SHADER_TSS_COUNT];  // stage 0, stages 1 and up
};

// Built once, on the first call, inside a function-local static, so callers need no set-up step
// and there is no dependence on static initialisation order.
const Defaults& Tables() {
    static const Defaults s_tables = [] {
        Defaults d;
        std::fill(std::begin(d.rs), std::end(d.rs), NODEF);
        std::fill(std::begin(d.sampler), std::end(d.sampler), NODEF);
        for (auto& stage : d.tss)
            std::fill(std::begin(stage), std::end(stage), NODEF);
        d.rs[8] = 3;    // FILLMODE: solid
        d.rs[15] = 0;   // ALPHATESTENABLE
        d.rs[19] = 2;   // SRCBLEND: one
        d.rs[20] = 1;   // DESTBLEND: zero
        d.rs[22] = 3;   // CULLMODE: counter-clockwise
        d.rs[24] = 0;   // ALPHAREF
        d.rs[25] = 8;   // ALPHAFUNC: always
        d.rs[27] = 0;   // ALPHABLENDENABLE
        d.rs[34] = 0;   // FOGCOLOR
        d.rs[55] = 1;   // STENCILPASS: keep
        d.rs[56] = 8;   // STENCILFUNC: always
        d.sampler[1] = 1;   // ADDRESSU: wrap
        d.sampler[2] = 1;   // ADDRESSV: wrap
        d.sampler[5] = 1;   // MAGFILTER: point
        d.sampler[6] = 1;   // MINFILTER: point
        d.sampler[7] = 0;   // MIPFILTER: none
        d.sampler[8] = 0;   // MIPMAPLODBIAS
        d.sampler[10] = 1;  // MAXANISOTROPY
        // Entry k lands in state 1 + k. Stage 0 modulates texture with current for colour and
        // selects the texture's alpha.
        const int32_t first[] = {4, 2, 1, 2, 2, 1};  // COLOROP .. ALPHAARG2, stage 0
        // Same order as above; the leading 1 and the fourth entry, also 1, disable the colour and
        // alpha operations.
        const int32_t other[] = {1, 2, 1, 1, 2, 1};
        for (unsigned k = 0; k < 6; ++k) {
            d.tss[0][1 + k] = first[k];
            d.tss[1][1 + k] = other[k];
        }
        for (auto& stage : d.tss) {
            for (unsigned k = 7; k <= 10; ++k)
                stage[k] = 0;  // BUMPENVMAT00 .. 11
            stage[24] = 0;     // TEXTURETRANSFORMFLAGS
        }
        d.tss[0][11] = 0;   // TEXCOORDINDEX: the stage number
        // The same value as NODEF, but here it means "the stage's own number".
        // Dx9ShaderStageStateDefault turns it into that number, and the reset loop sends nothing
        // for it.
        d.tss[1][11] = -1;
        return d;
    }();
    return s_tables;
}

unsigned Bits(uint32_t mask) {
    return unsigned(__builtin_popcount(mask));
}

// A block of one 32-bit mask and its values applied to one stage's shadow.
template <class Send, class Default>
void ApplyBlock(uint32_t& setMask, uint32_t* values, uint32_t count, const uint32_t* words,
                Send send, Default defaultOf) {
    ASSERT_TEXT(count >= 1, "count >= 1");
    // The first word names the states, one bit each; the values follow packed, lowest state first.
    // For example 0x60 names states 5 and 6, so the block has three words.
    const uint32_t mask = words[0];
    ASSERT_TEXT(count == 1 + Bits(mask), "count == 1 + bits");
    // Visits the bits the last block set and this one lacks, clearing the lowest each round. With
    // setMask 0x60 and mask 0x40, gone is 0x20 and state 5 returns to its default. The entry in
    // values is left stale, which is harmless because a clear bit means it is not consulted.
    for (uint32_t gone = setMask & ~mask; gone; gone &= gone - 1) {
        uint32_t state = uint32_t(__builtin_ctz(gone));
        send(state, defaultOf(state));
    }
    const uint32_t* value = words + 1;
    for (uint32_t named = mask; named; named &= named - 1) {
        uint32_t state = uint32_t(__builtin_ctz(named));
        // The bit has to be tested before the value: while it is clear the device holds the
        // default and values[state] may be left from an older block.
        if (!(setMask & (1u << state)) || values[state] != *value) {
            send(state, *value);
            values[state] = *value;
        }
        // Advances for skipped states too, since the block carries a value for each named state
        // whether or not it is sent.
        ++value;
    }
    ASSERT_TEXT(value == words + count, "state == term");
    // Replaced only at the end, because both loops compare against the previous block's mask.
    setMask = mask;
}

}  // namespace

// The empty braces zero the masks, shadows and pointers, so a new state claims that the device
// holds its defaults. Dx9ShaderResetState is what makes that claim true on the device.
Dx9ShaderState* Dx9ShaderStateOf(Dx9Context* context) {
    if (!context->shaderState)
        context->shaderState = new Dx9ShaderState{};
    return context->shaderState;
}

uint32_t Dx9ShaderStageStateDefault(uint32_t stage, uint32_t index) {
    ASSERT_TEXT(index < SHADER_TSS_COUNT, "index < SHADER_TSS_COUNT");
    int32_t result = Tables().tss[stage ? 1 : 0][index];
    // Must come before the assert, which would otherwise take the -1 for a missing default. Stage
    // 3, for example, answers 3.
    if (index == D3DTSS_TEXCOORDINDEX && result == -1)
        return stage;
    ASSERT_TEXT(result != NODEF, "result != NODEF");
    return uint32_t(result);
}

uint32_t Dx9ShaderRenderStateDefault(uint32_t index) {
    ASSERT_TEXT(index < SHADER_RS_COUNT, "index < SHADER_RS_COUNT");
    int32_t result = Tables().rs[index];
    if (result == NODEF) {
        // Logged first because the assert text cannot say which state was asked for.
        LogMsg(2, "index %u", index);
        ASSERT_TEXT(result != NODEF, "result != NODEF");
    }
    return uint32_t(result);
}

uint32_t Dx9ShaderSamplerStateDefault(uint32_t index) {
    ASSERT_TEXT(index < SHADER_SAMPLER_STATE_COUNT, "index < SHADER_SAMPLER_STATE_COUNT");
    int32_t result = Tables().sampler[index];
    ASSERT_TEXT(result != NODEF, "result != NODEF");
    return uint32_t(result);
}

// Out-of-range indices answer false instead of asserting, so this can be used to test a state
// before asking for its default.
bool Dx9ShaderRenderStateHasDefault(uint32_t index) {
    return index < SHADER_RS_COUNT && Tables().rs[index] != NODEF;
}

bool Dx9ShaderSamplerStateHasDefault(uint32_t index) {
    return index < SHADER_SAMPLER_STATE_COUNT && Tables().sampler[index] != NODEF;
}

// Changes one state outside a block while keeping the shadow true, so the next block applied still
// knows what to restore.
void Dx9ShaderSetRenderState(Dx9Context* context, uint32_t renderState, uint32_t value) {
    ASSERT_TEXT(renderState < SHADER_RS_COUNT, "renderState < SHADER_RS_COUNT");
    Dx9ShaderState* s = Dx9ShaderStateOf(context);
    // The 64 states span two mask words: state 56 is bit 24 of word 1.
    const uint32_t bit = 1u << (renderState & 31);
    uint32_t& mask = s->rsSetMask[renderState >> 5];
    // Widened to 64 bits so that NODEF stays -1 and cannot equal a value of 0xFFFFFFFF. In 32 bits
    // the two would match and the call would be dropped as redundant.
    const int64_t defaultValue = Tables().rs[renderState];  // may be NODEF
    const int64_t current = (mask & bit) ? int64_t(s->rsValue[renderState]) : defaultValue;
    if (current == int64_t(value))
        return;
    context->device->SetRenderState(renderState, value);
    // A clear bit stands for "at default", so going back to the default drops the bit, and a later
    // block has nothing to restore.
    if (int64_t(value) == defaultValue) {
        mask &= ~bit;
    } else {
        mask |= bit;
        s->rsValue[renderState] = value;
    }
}

// Like ApplyBlock, but with two mask words in front, for states 0 to 31 and 32 to 63, followed by
// the values in ascending state order across both.
void Dx9ShaderApplyRenderStates(Dx9Context* context, uint32_t count, const uint32_t* words) {
    ASSERT_TEXT(count >= 2, "count >= 2");
    ASSERT_TEXT(count == 2 + Bits(words[0]) + Bits(words[1]), "count == 2 + bits");
    Dx9ShaderState* s = Dx9ShaderStateOf(context);
    IDirect3DDevice9* device = context->device;
    for (unsigned half = 0; half < 2; ++half) {
        // Restores what the previous block or a single set left behind and this block does not
        // name. The masks must still be the old ones here.
        for (uint32_t gone = s->rsSetMask[half] & ~words[half]; gone; gone &= gone - 1) {
            uint32_t state = 32 * half + uint32_t(__builtin_ctz(gone));
            DX9_CHECK(device->SetRenderState(state, Dx9ShaderRenderStateDefault(state)));
        }
    }
    const uint32_t* value = words + 2;
    for (unsigned half = 0; half < 2; ++half) {
        for (uint32_t named = words[half]; named; named &= named - 1) {
            uint32_t state = 32 * half + uint32_t(__builtin_ctz(named));
            // A state whose bit is clear is sent even if the value equals its default, since the
            // shadow value may be stale.
            if (!(s->rsSetMask[half] & (1u << (state & 31))) || s->rsValue[state] != *value) {
                DX9_CHECK(device->SetRenderState(state, *value));
                s->rsValue[state] = *value;
            }
            ++value;
        }
    }
    ASSERT_TEXT(value == words + count, "state == term");
    // From here on the shadow describes this block, and the next one is compared against it.
    s->rsSetMask[0] = words[0];
    s->rsSetMask[1] = words[1];
}

void Dx9ShaderApplySamplerStates(Dx9Context* context, uint32_t stage, uint32_t count,
                                 const uint32_t* words) {
    ASSERT_TEXT(stage < SHADER_MAX_STAGES, "stage < SHADER_MAX_STAGES");
    Dx9ShaderState* s = Dx9ShaderStateOf(context);
    IDirect3DDevice9* device = context->device;
    // Each stage has its own mask and values, so a block for one stage leaves the others
    // untouched.
    ApplyBlock(
        s->samplerSetMask[stage], s->samplerValue[stage], count, words,
        [&](uint32_t state, uint32_t value) {
            DX9_CHECK(device->SetSamplerState(stage, state, value));
        },
        [](uint32_t state) { return Dx9ShaderSamplerStateDefault(state); });
}

void Dx9ShaderApplyStageStates(Dx9Context* context, uint32_t stage, uint32_t count,
                               const uint32_t* words) {
    ASSERT_TEXT(stage < SHADER_MAX_STAGES, "stage < SHADER_MAX_STAGES");
    Dx9ShaderState* s = Dx9ShaderStateOf(context);
    IDirect3DDevice9* device = context->device;
    ApplyBlock(
        s->tssSetMask[stage], s->tssValue[stage], count, words,
        [&](uint32_t state, uint32_t value) {
            DX9_CHECK(device->SetTextureStageState(stage, state, value));
        },
        [stage](uint32_t state) { return Dx9ShaderStageStateDefault(stage, state); });
}

// Brings device and shadows back into agreement after the device is created or reset. It sends the
// defaults directly instead of through the cache, which would skip them as already in place.
void Dx9ShaderResetState(Dx9Context* context) {
    Dx9ShaderState* s = Dx9ShaderStateOf(context);
    IDirect3DDevice9* device = context->device;
    // Declares every state to be at its default; the loops below send those defaults.
    s->rsSetMask[0] = s->rsSetMask[1] = 0;
    std::fill(std::begin(s->samplerSetMask), std::end(s->samplerSetMask), 0u);
    std::fill(std::begin(s->tssSetMask), std::end(s->tssSetMask), 0u);
    // Made on the first reset, or again after Dx9ShaderDestroyAll; otherwise the existing cache is
    // kept.
    if (!s->shaderCache)
        s->shaderCache = Dx9ShaderCacheCreate(device, context->callbacks.materialConstantRegister);
    std::fill(std::begin(s->rsValue), std::end(s->rsValue), 0u);
    // A created or reset device holds no shaders and no vertex layout:
    // the next bind must set them again.
    s->curPixelShader = nullptr;
    s->curVertexShader = nullptr;
    s->curVertexFormat = 0;
    const Defaults& d = Tables();
    for (uint32_t state = 0; state < SHADER_RS_COUNT; ++state) {
        if (d.rs[state] != NODEF)
            device->SetRenderState(state, uint32_t(d.rs[state]));
    }
    for (uint32_t stage = 0; stage < 8; ++stage) {
        for (uint32_t state = 0; state < SHADER_SAMPLER_STATE_COUNT; ++state) {
            if (d.sampler[state] != NODEF)
                device->SetSamplerState(stage, state, uint32_t(d.sampler[state]));
        }
        for (uint32_t state = 0; state < SHADER_TSS_COUNT; ++state) {
            int32_t value = d.tss[stage ? 1 : 0][state];
            // Skips states without a default and also TEXCOORDINDEX of stages 1 and up, whose -1
            // stands for the stage number.
            if (value != -1)
                device->SetTextureStageState(stage, state, uint32_t(value));
        }
    }
    // The constant shadows are sent to the device, not cleared. Dx9ShaderBindVertexShader skips
    // values equal to its shadow, so registers that differed from it would stay wrong.
    device->SetPixelShaderConstantF(0, &s->psConstShadow[0][0], 8);
    device->SetVertexShaderConstantF(0, &s->vsConstShadow[0][0], SHADER_MAX_VS_CONST);
}

// Sets up plain alpha-blended, textured drawing without a pixel shader. It goes through the cache,
// so render states left by the last pass return to their defaults and the next pass sees a true
// shadow.
void Dx9ShaderSetOverlayState(Dx9Context* context) {
    Dx9ShaderState* s = Dx9ShaderStateOf(context);
    if (s->curPixelShader) {
        s->curPixelShader = nullptr;
        context->device->SetPixelShader(nullptr);
    }
    // Bits 19, 20 and 27: SRCBLEND 5 (source alpha), DESTBLEND 6 (inverse source alpha),
    // ALPHABLENDENABLE 1. The second mask word is empty.
    static const uint32_t kRender[] = {0x08180000, 0, 5, 6, 1};
    // Bits 5 and 6: point filtering for magnification and minification.
    static const uint32_t kSampler[] = {0x60, 1, 1};
    // Bits 1 to 5: colour is texture times diffuse, and alpha is modulated with the texture as
    // first argument. ALPHAARG2 is not named, so it takes its default, current, which at stage 0
    // means diffuse.
    static const uint32_t kStage[] = {0x3e, 4, 2, 0, 4, 2};
    Dx9ShaderApplyRenderStates(context, uint32_t(std::size(kRender)), kRender);
    Dx9ShaderApplySamplerStates(context, 0, uint32_t(std::size(kSampler)), kSampler);
    Dx9ShaderApplyStageStates(context, 0, uint32_t(std::size(kStage)), kStage);
}

// ---------------------------------------------------------------- shader objects

namespace IDx9 {

// Registers the object in its slot and in the list, so creators need not store the pointer. The
// array must already reach shaderId; Dx9ShaderGet grows it first.
DxShader::DxShader(Dx9Context* context, uint32_t shaderId)
    : m_context(context), m_shaderId(shaderId) {
    Dx9ShaderState* s = Dx9ShaderStateOf(context);
    ASSERT_TEXT(shaderId < s->shaderArray.size(), "index < m_count");
    s->shaderArray[shaderId] = this;
    s->shaderList.InsertTail(this);
}

// Undoes the registration, so deleting a shader is enough to remove it. The context's state must
// therefore outlive its shaders.
DxShader::~DxShader() {
    Dx9ShaderState* s = m_context->shaderState;
    ASSERT_TEXT(s && m_shaderId < s->shaderArray.size() && s->shaderArray[m_shaderId] == this,
                "m_context->shaderArray[m_shaderId] == this");
    s->shaderArray[m_shaderId] = nullptr;
    m_link.Unlink();
}

}  // namespace IDx9

// Finds the shader of a material program, creating it on first request. The array grows to the
// highest id asked for, with null in the gaps.
IDx9::DxShader* Dx9ShaderGet(Dx9Context* context, uint32_t shaderId) {
    Dx9ShaderState* s = Dx9ShaderStateOf(context);
    if (s->shaderArray.size() < size_t(shaderId) + 1)
        s->shaderArray.resize(size_t(shaderId) + 1, nullptr);
    ASSERT_TEXT(shaderId < s->shaderArray.size(), "index < m_count");
    if (IDx9::DxShader* shader = s->shaderArray[shaderId])
        return shader;
    // Precompiled shaders when the program has them and a technique fits;
    // stage shaders otherwise.
    if (context->callbacks.materialIsBinary && context->callbacks.materialIsBinary(shaderId)) {
        IDx9::DxShader* binary = Dx9ShaderBinaryCreate(context, shaderId);
        // An object without passes cannot draw. Deleting it empties the slot its constructor
        // filled, which leaves the slot free for the stage shader.
        if (binary->PassCount())
            return binary;
        delete binary;
        ASSERT_TEXT(!s->shaderArray[shaderId], "!shader");
    }
    Dx9ShaderStageCreate(context, shaderId);
    // Read back from the slot, where the base constructor has put the new object.
    IDx9::DxShader* shader = s->shaderArray[shaderId];
    ASSERT_TEXT(shader, "shader");
    return shader;
}

uint32_t Dx9ShaderApplyPass(Dx9Context* context, uint32_t shaderId, uint32_t pass,
                            Dx9PassOutputs* out, uint32_t* isLastPass) {
    IDx9::DxShader* shader = Dx9ShaderGet(context, shaderId);
    uint32_t n = shader->PassCount();
    // Checked before n - 1 is formed, which would wrap for zero. Neither output is written in this
    // case.
    if (!n)
        return 0;
    *isLastPass = pass == n - 1;
    return shader->ApplyPass(pass, out);
}

// Packs the request bits for the vertex-shader cache: directional lights in bits 0 to 2, point
// lights in 3 to 5, haze in 6 and 7, vertex flags from 8 up. Vertex flags 1 with distance haze,
// two point lights and one directional light give 0x111.
uint32_t Dx9ShaderVertexKey(const Dx9Context* context, uint32_t vertexFlags, uint32_t itemFlags,
                            uint32_t directionalLightCount, uint32_t pointLightCount) {
    // Shifted down by 8 because the flags are shifted up by 8 when the key is put together.
    if (itemFlags & DX9_ITEM_WRAPPED)
        vertexFlags |= DX9_VS_WRAPPED >> 8;
    // No haze wins over both modes, whether it is off for the context or refused by the item;
    // height is looked at only after that.
    uint32_t haze = !context->hazeEnabled || (itemFlags & DX9_ITEM_NO_HAZE) ? DX9_HAZE_NONE
                    : context->hazeHeightEnabled                           ? DX9_HAZE_HEIGHT
                                                                           : DX9_HAZE_DISTANCE;
    // The key has three bits a kind: eight gathered lights become seven,
    // not none.
    return vertexFlags << 8 | haze << DX9_VS_HAZE_SHIFT |
           std::min(pointLightCount, 7u) << DX9_VS_POINT_LIGHTS_SHIFT |
           std::min(directionalLightCount, 7u);
}

// Needs a shader object that already exists, as after Dx9ShaderApplyPass; it does not create one.
// Material constants are sent here, while for built-in constants only the registers are reported,
// through registerTable, for the caller to fill.
void Dx9ShaderBindVertexShader(Dx9Context* context, uint32_t shaderId, uint32_t itemFlags,
                               uint32_t pass, uint32_t vertexFormat,
                               uint32_t directionalLightCount, uint32_t pointLightCount,
                               const Dx9MaterialConstant* materialConstants,
                               uint32_t materialConstantCount,
                               int32_t registerTable[DX9_REGISTER_TABLE]) {
    Dx9ShaderState* s = Dx9ShaderStateOf(context);
    ASSERT_TEXT(shaderId < s->shaderArray.size(), "shaderId < context->shaderArray.Count()");
    IDx9::DxShader* shader = s->shaderArray[shaderId];
    ASSERT_TEXT(shader, "shader");
    uint32_t vsId = 0, vertexFlags = 0, texCoordCount = 0;
    const uint32_t* codes = nullptr;
    shader->GetVertexInfo(pass, &vsId, &vertexFlags, &texCoordCount, &codes);
    uint32_t key = Dx9ShaderVertexKey(context, vertexFlags, itemFlags, directionalLightCount,
                                      pointLightCount);
    const Dx9ShaderConstList* constList = nullptr;
    IDirect3DVertexShader9* vertexShader =
        Dx9ShaderCacheGetVertexShader(s->shaderCache, &constList, vsId, key, vertexFormat,
                                      texCoordCount, codes, context->maxBones);
    ASSERT_TEXT(vertexShader, "vertexShader");
    if (vertexShader != s->curVertexShader) {
        s->curVertexShader = vertexShader;
        DX9_CHECK(context->device->SetVertexShader(vertexShader));
    }
    // Tracked apart from the shader, since either can change between draws without the other.
    if (vertexFormat != s->curVertexFormat) {
        Dx9FvfSet(context, vertexFormat);
        s->curVertexFormat = vertexFormat;
    }
    uint32_t deviceCount = 0;
    const DdiConstant* deviceValues = nullptr;
    context->callbacks.deviceGetConstants(context->deviceIndex, &deviceCount, &deviceValues);
    // Built-ins the shader does not use stay at -1.
    std::fill(registerTable, registerTable + DX9_REGISTER_TABLE, -1);
    for (size_t k = 0; k + 1 < constList->size(); k += 2) {
        uint32_t id = (*constList)[k], reg = (*constList)[k + 1];
        if (id < DX9_CONST_BUILTINS) {
            // The whole word is stored, register in the low half and register count in the high
            // half: four registers from 8 on read 0x00040008.
            registerTable[id] = int32_t(reg);
            continue;
        }
        // Id 57 is material constant 3. The mask drops the register count, as one register is sent
        // per material constant.
        uint32_t index = id - DX9_CONST_BUILTINS, r = reg & 0xFFFF;
        float value[4];
        const Dx9MaterialConstant* end = materialConstants + materialConstantCount;
        // The binary search relies on the draw's constants being sorted by index. A value found
        // here takes precedence over the device's value for the same index.
        const Dx9MaterialConstant* found = std::lower_bound(
            materialConstants, end, index,
            [](const Dx9MaterialConstant& c, uint32_t i) { return c.index < i; });
        if (found != end && found->index == index)
            std::memcpy(value, found->value, sizeof value);
        else if (index < deviceCount && deviceValues)
            std::memcpy(value, deviceValues[index].words, sizeof value);
        else
            continue;  // the register keeps what it holds
        if (r >= SHADER_MAX_VS_CONST) {
            // Outside the shadowed registers (precompiled shaders may
            // place constants there): sent as it is.
            context->device->SetVertexShaderConstantF(r, value, 1);
            continue;
        }
        // The bound check above keeps this index inside the shadow array.
        float* shadow = s->vsConstShadow[r];
        bool same = true;
        for (unsigned c = 0; c < 4; ++c)
            same = same && shadow[c] == value[c];  // a NaN always differs
        // Shadow and device are updated together; changing one alone would make later comparisons
        // skip values that are needed.
        if (!same) {
            std::memcpy(shadow, value, sizeof value);
            context->device->SetVertexShaderConstantF(r, value, 1);
        }
    }
}

// Reads the state pointer directly so that releasing does not create a state. Unknown ids and
// shaders already released are ignored.
void Dx9ShaderRelease(Dx9Context* context, uint32_t shaderId) {
    Dx9ShaderState* s = context->shaderState;
    if (!s || shaderId >= s->shaderArray.size() || !s->shaderArray[shaderId])
        return;
    // The destructor empties the slot, so a later Dx9ShaderGet builds the shader anew.
    delete s->shaderArray[shaderId];
    ASSERT_TEXT(!s->shaderArray[shaderId], "context->shaderArray[shaderId] == NULL");
}

uint32_t Dx9ShaderValidate(Dx9Context* context, uint32_t shaderId) {
    // Creates the shader if it does not exist yet, and it stays registered afterwards.
    return Dx9ShaderGet(context, shaderId)->IsValid() ? DX9_OK : DX9_NOT_SUPPORTED;
}

void Dx9ShaderDestroyAll(Dx9Context* context) {
    Dx9ShaderState* s = context->shaderState;
    if (!s)
        return;
    for (IDx9::DxShader* shader : s->shaderList)
        delete shader;
    // Destroyed after the shader objects. The pointer is cleared so that the next
    // Dx9ShaderResetState makes a new cache.
    Dx9ShaderCacheDestroy(s->shaderCache);
    s->shaderCache = nullptr;
}

void Dx9ShaderFreeState(Dx9Context* context) {
    // Has to run before the delete, because shader destructors reach the array through the
    // context's state pointer. With no state both steps do nothing, so a second call is harmless.
    Dx9ShaderDestroyAll(context);
    delete context->shaderState;
    context->shaderState = nullptr;
}
