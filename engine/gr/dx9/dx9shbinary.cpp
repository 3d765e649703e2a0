// Shader objects of material programs that carry precompiled shaders: the
// DX9S chunk of a material file, organised as techniques of passes. The
// object checks the chunk, picks the technique that suits the adapter and
// the shader-quality setting, registers its shaders with the cache and
// prepares each pass; when none fits, the stage shaders take over.
//
// The chunk comes from a downloaded file and its tokens run in our
// process: before anything of it is used, every record, table, block,
// token array and name it refers to must lie inside it, the counts must
// fit what a pass holds, and the shaders must be of the kind their place
// says. Whatever fails that check draws with stage shaders instead.
#include <algorithm>
#include <cstring>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/bytes.h"
#include "base/rtl/log.h"
#include "engine/gr/dx9/dx9shader.h"
#include "engine/gr/dx9/dx9shbinary.h"

using namespace win;

namespace {

// Sizes in bytes of the fixed parts. Once Entry has shown that so many bytes lie inside the chunk,
// the fields may be read without further checks; the last word of a pass, for example, is at 48.
constexpr uint32_t kSamplerRecord = 12;
constexpr uint32_t kShaderRecord = 28;
constexpr uint32_t kTechniqueRecord = 28;
constexpr uint32_t kPassRecord = 52;

// Sampler state numbers as Direct3D defines them. They are also the bit positions in a sampler
// block's mask.
constexpr uint32_t kSampMinFilter = 6, kSampMipFilter = 7, kSampMaxAnisotropy = 10;
constexpr uint32_t kFilterNone = 0, kFilterPoint = 1, kFilterLinear = 2, kFilterAnisotropic = 3;
constexpr uint32_t kCullNone = 1, kCullCw = 2, kCullCcw = 3;
constexpr uint32_t kRsCullMode = 22, kRsFogColor = 34;

// The number of set bits is the number of values that follow a mask, so it gives both the length
// of a block and the position of a value in it.
unsigned ShbinaryBits(uint32_t mask) {
    return unsigned(__builtin_popcount(mask));
}

// Reads a chunk with every position checked against its end.
class ChunkReader {
public:
    ChunkReader(const uint8_t* chunk, size_t size) : m_chunk(chunk), m_size(size) {}
    size_t Size() const { return m_size; }
    uint32_t Word(size_t at) const { return ByteLoadLe32(m_chunk + at); }
    // `bytes` bytes from `at` lie inside the chunk.
    bool Holds(int64_t at, uint64_t bytes) const {
        // The position is compared first, so the subtraction cannot wrap. In a chunk of 100 bytes,
        // 4 bytes at 96 fit and 5 do not. A position of -1 fails here.
        return at >= 0 && uint64_t(at) <= m_size && bytes <= m_size - uint64_t(at);
    }
    // Where the self-relative offset at `at` leads (checked: the offset
    // word itself must be inside), -1 outside the chunk.
    int64_t Follow(size_t at) const {
        if (!Holds(int64_t(at), 4))
            return -1;
        // The offset is signed and counts from its own position, so it may lead backwards: 12
        // stored at 20 leads to 32. A target equal to the size is already outside.
        int64_t target = int64_t(at) + int32_t(Word(at));
        return target >= 0 && uint64_t(target) < m_size ? target : -1;
    }
    // A table of n self-relative offsets at the offset of `at`; -1 when it
    // does not fit.
    int64_t Table(size_t at, uint32_t n) const {
        int64_t table = Follow(at);
        // The product is taken in 64 bits because 4 * 0x40000000 would be 0 in 32. A table of no
        // entries still needs an offset that leads inside the chunk.
        return Holds(table, 4 * uint64_t(n)) ? table : -1;
    }
    // Entry i of a table: the record it designates, which must hold
    // `bytes` bytes.
    int64_t Entry(int64_t table, uint32_t i, uint64_t bytes) const {
        // The table must be a position that Table accepted and i must be below its count, since -1
        // would become a huge index here.
        int64_t record = Follow(size_t(table) + 4 * size_t(i));
        return Holds(record, bytes) ? record : -1;
    }
    bool Name(int64_t at) const {
        // The search stops at the end of the chunk, so a name counts just when its terminator is
        // inside. Later code can then read at least one character.
        return at >= 0 && std::memchr(m_chunk + at, 0, m_size - size_t(at)) != nullptr;
    }
    // Copies the words, so the result does not depend on the chunk's lifetime, its alignment or
    // the byte order of the machine.
    std::vector<uint32_t> Words(int64_t at, uint32_t n) const {
        std::vector<uint32_t> out(n);
        for (uint32_t i = 0; i < n; ++i)
            out[i] = Word(size_t(at) + 4 * size_t(i));
        return out;
    }
    const uint8_t* At(int64_t at) const { return m_chunk + at; }

private:
    const uint8_t* m_chunk;
    size_t m_size;
};

// The shader record at table entry i: its position, or -1 when it or its
// tokens do not lie inside the chunk.
int64_t ShaderRecord(const ChunkReader& r, int64_t table, uint32_t i) {
    int64_t record = r.Entry(table, i, kShaderRecord);
    if (record < 0)
        return -1;
    // The size word does not count the 8 bytes before its end: a record of 121 bytes stores 113.
    // The sum is made in 64 bits so that a size near the 32-bit limit cannot wrap to a small one.
    uint64_t size = 8 + uint64_t(r.Word(size_t(record) + 4));
    if (!r.Holds(record, size))
        return -1;
    return record;
}

bool CheckShader(const ChunkReader& r, int64_t record) {
    uint32_t tokenCount = r.Word(size_t(record) + 8);
    int64_t tokens = r.Follow(size_t(record) + 12);
    // Tokens, entries and names have to lie inside the chunk, not necessarily inside the record. A
    // shader without tokens is refused, because ShaderVersion reads the first one.
    if (!tokenCount || !r.Holds(tokens, 4 * uint64_t(tokenCount)))
        return false;
    uint32_t constCount = r.Word(size_t(record) + 16);
    // Without constants the two offsets are not looked at, so they may hold anything.
    if (!constCount)
        return true;
    int64_t entries = r.Follow(size_t(record) + 20);
    int64_t names = r.Follow(size_t(record) + 24);
    if (!r.Holds(entries, 4 * uint64_t(constCount)) || !r.Holds(names, 4 * uint64_t(constCount)))
        return false;
    for (uint32_t k = 0; k < constCount; ++k) {
        // The high half of an entry is its register count, as in 0x40000 for four registers from
        // c0. A count of zero is refused.
        if (!(r.Word(size_t(entries) + 4 * k) >> 16))
            return false;
        if (!r.Name(r.Follow(size_t(names) + 4 * k)))
            return false;
    }
    return true;
}

// The version token of the shader at table entry i (checked records only).
uint32_t ShaderVersion(const ChunkReader& r, uint32_t i) {
    // Neither result is tested here, so CheckPass may run only after CheckShader has accepted the
    // whole shader table.
    int64_t record = ShaderRecord(r, r.Table(20, r.Word(16)), i);
    return r.Word(size_t(r.Follow(size_t(record) + 12)));
}

// The caller has shown that the 52 bytes of the pass are inside the chunk. What passes here is
// later read by LoadTechnique without a second look.
bool CheckPass(const ChunkReader& r, int64_t pass, uint32_t samplerRecords, uint32_t shaderCount) {
    uint32_t rsWords = r.Word(size_t(pass) + 8);
    // Zero words means no block at all; LoadTechnique then puts two empty masks in its place.
    if (rsWords) {
        int64_t block = r.Follow(size_t(pass) + 12);
        if (rsWords < 2 || !r.Holds(block, 8))
            return false;
        uint32_t low = r.Word(size_t(block)), high = r.Word(size_t(block) + 4);
        // The masks dictate the length: with bit 27 alone set in the first, the block must be 3
        // words. A longer one is refused as well as a shorter one.
        if (!r.Holds(block, 4 * uint64_t(rsWords)) || rsWords != 2 + ShbinaryBits(low) + ShbinaryBits(high))
            return false;
        // A state the cache has no default for could not be put back when
        // the next pass drops it.
        for (uint32_t state = 0; state < SHADER_RS_COUNT; ++state)
            if (((state < 32 ? low : high) >> (state & 31) & 1) &&
                !Dx9ShaderRenderStateHasDefault(state))
                return false;
    }
    uint32_t samplers = r.Word(size_t(pass) + 16);
    // The sampler's position in the list becomes the stage number in ApplyPass, so there cannot be
    // more samplers than stages.
    if (samplers > SHADER_MAX_STAGES)
        return false;
    if (samplers) {
        int64_t indices = r.Follow(size_t(pass) + 20);
        if (!r.Holds(indices, 4 * uint64_t(samplers)))
            return false;
        // These are indices into the chunk's sampler table; LoadTechnique uses them for a lookup
        // without comparing them again.
        for (uint32_t i = 0; i < samplers; ++i)
            if (r.Word(size_t(indices) + 4 * i) >= samplerRecords)
                return false;
    }
    uint32_t pixel = r.Word(size_t(pass) + 24);
    // A pass must have a pixel shader, and the high half of its version token must be 0xFFFF.
    // Without shaders in the chunk no index is low enough, so no pass can be accepted.
    if (pixel >= shaderCount || ShaderVersion(r, pixel) >> 16 != 0xFFFF)
        return false;
    uint32_t vertex = r.Word(size_t(pass) + 28);
    // A vertex index past the table is no error: it means that the pass uses a generated vertex
    // shader. An index inside it must lead to a 0xFFFE token.
    if (vertex < shaderCount && ShaderVersion(r, vertex) >> 16 != 0xFFFE)
        return false;
    uint32_t coords = r.Word(size_t(pass) + 32);
    if (coords > 7)
        return false;
    // Codes and transforms are two arrays of the same length. ApplyPass hands both out under one
    // count.
    if (coords && (!r.Holds(r.Follow(size_t(pass) + 36), 4 * uint64_t(coords)) ||
                   !r.Holds(r.Follow(size_t(pass) + 40), 4 * uint64_t(coords))))
        return false;
    return true;
}

// A pass copied out of the chunk and made ready to apply, so that drawing does not return to the
// file data. The ids start at values that mean no shader held; ReleasePasses skips those, which
// lets it clean up a half-loaded technique.
struct RuntimePass {
    uint32_t cullMode = kCullNone;
    uint32_t pixelShaderId = DX9_SHADER_ID_NONE;
    uint32_t vertexShaderId = DX9_SHADER_GENERATED;
    uint32_t vertexFlags = 0;
    uint32_t passFlags = 0;
    std::vector<uint32_t> samplerTextures;
    std::vector<uint32_t> texCoordCodes;
    std::vector<uint32_t> texTransforms;
    // The packed form made by Dx9ShaderBinaryBuildSamplers: a count, one offset for each sampler,
    // then the blocks.
    std::vector<uint32_t> samplerStates;
    std::vector<uint32_t> renderStates;
};

// The constructor does the loading and the methods after it just read the prepared passes. The
// object holds cache references for its shaders until ReleasePasses. It is valid when a technique
// was loaded with at least one pass; otherwise m_technique is 0xFFFFFFFF.
class DxShaderBinary final : public IDx9::DxShader {
public:
    DxShaderBinary(Dx9Context* context, uint32_t shaderId);
    ~DxShaderBinary() override { ReleasePasses(); }

    uint32_t ApplyPass(uint32_t pass, Dx9PassOutputs* out) override;
    uint32_t PassCount() const override { return uint32_t(m_passes.size()); }
    void GetVertexInfo(uint32_t pass, uint32_t* vsId, uint32_t* vertexFlags,
                       uint32_t* texCoordCount, const uint32_t** texCoordCodes) const override;
    bool IsValid() const override { return m_technique != 0xFFFFFFFF; }

private:
    bool LoadTechnique(const ChunkReader& r, uint32_t materialFlags, uint32_t transformCount,
                       const uint32_t* transforms);
    void ReleasePasses();

    uint32_t m_technique = 0xFFFFFFFF;
    std::vector<RuntimePass> m_passes;
};

// Gives 0 unless the texture filter metric is 1, and also when a metric cannot be read. With
// several capabilities the largest counts: 4x and 8x together give 8.
uint32_t AnisotropyLevel(Dx9Context* context) {
    const DdiCallbacks& cb = context->callbacks;
    uint32_t filter = 0, caps = 0;
    if (!cb.deviceGetModeMetric(context->deviceIndex, GR_METRIC_TEXTURE_FILTER, &filter))
        filter = 0;
    if (filter != 1)
        return 0;
    if (!cb.deviceGetModeMetric(context->deviceIndex, GR_METRIC_CAPS, &caps))
        caps = 0;
    return (caps & DX9_CAPS_ANISO16) ? 16 : (caps & DX9_CAPS_ANISO8) ? 8 : (caps & DX9_CAPS_ANISO4) ? 4 : 0;
}

// Validation comes first because choosing and loading read the chunk unchecked. Three outcomes
// leave the object invalid without a message: no chunk, no technique that fits and a technique
// without passes. Data that fails the check or a shader that cannot be made is logged.
DxShaderBinary::DxShaderBinary(Dx9Context* context, uint32_t shaderId)
    : DxShader(context, shaderId) {
    const DdiCallbacks& cb = context->callbacks;
    uint32_t materialFlags = 0, transformCount = 0;
    const uint32_t* transforms = nullptr;
    auto* chunk = static_cast<const uint8_t*>(
        cb.shaderGetBinary(shaderId, DX9S_CHUNK_ID, &materialFlags, &transformCount, &transforms));
    if (chunk) {
        ChunkReader r(chunk, 8 + size_t(ByteLoadLe32(chunk + 4)));
        bool valid = Dx9ShaderBinaryValidateData(chunk, r.Size());
        uint32_t technique = valid ? Dx9ShaderBinaryChooseTechnique(
                                         chunk, context->shaderQuality,
                                         context->adapter.psVersion & 0xFFFF,
                                         context->adapter.vsVersion & 0xFFFF, shaderId)
                                   : 0xFFFFFFFF;
        if (technique != 0xFFFFFFFF) {
            // Set before the call because LoadTechnique takes the technique's index from the
            // member.
            m_technique = technique;
            valid = LoadTechnique(r, materialFlags, transformCount, transforms);
        }
        if (!valid) {
            LogMsg(2, "Invalid shader data for %u.", unsigned(shaderId));
            ReleasePasses();
        }
    }
    // Marked for the device only when passes were loaded. In the other case the index is cleared
    // too, which is what IsValid looks at after a failed load.
    if (!m_passes.empty())
        cb.idMark(context->deviceIndex, DDI_MATERIAL_DATA, shaderId);
    else
        m_technique = 0xFFFFFFFF;
}

void DxShaderBinary::ReleasePasses() {
    Dx9ShaderCache* cache = m_context->shaderState ? m_context->shaderState->shaderCache : nullptr;
    for (RuntimePass& p : m_passes) {
        // Without shader state there is no cache to give the ids back to, but the passes are still
        // cleared below. A second call then finds an empty list.
        if (!cache)
            break;
        if (p.pixelShaderId != DX9_SHADER_ID_NONE)
            Dx9ShaderCacheRelease(cache, p.pixelShaderId);
        if (p.vertexShaderId != DX9_SHADER_GENERATED)
            Dx9ShaderCacheRelease(cache, p.vertexShaderId);
    }
    m_passes.clear();
}

// Works on validated data and therefore does not test positions. It returns false when a shader
// cannot be added or made, leaving the passes loaded so far for the caller to release.
bool DxShaderBinary::LoadTechnique(const ChunkReader& r, uint32_t materialFlags,
                                   uint32_t transformCount, const uint32_t* transforms) {
    Dx9ShaderCache* cache = Dx9ShaderStateOf(m_context)->shaderCache;
    ASSERT_TEXT(cache, "cache");
    const uint32_t shaderCount = r.Word(16);
    const int64_t shaderTable = r.Table(20, shaderCount);
    const int64_t samplerTable = r.Table(12, r.Word(8));
    int64_t technique = r.Entry(r.Table(28, r.Word(24)), m_technique, kTechniqueRecord);
    uint32_t passCount = r.Word(size_t(technique) + 16);
    int64_t passTable = r.Table(size_t(technique) + 20, passCount);
    // Sized at once, so p stays valid through the loop and the passes not yet reached hold their
    // defaults if loading stops early.
    m_passes.resize(passCount);
    // Read once for the technique: the level is built into the sampler blocks, so a later change
    // of the filter setting does not reach this object.
    const uint32_t level = AnisotropyLevel(m_context);
    for (uint32_t j = 0; j < passCount; ++j) {
        int64_t pass = r.Entry(passTable, j, kPassRecord);
        RuntimePass& p = m_passes[j];
        uint32_t passFlags = r.Word(size_t(pass) + 48);
        p.passFlags = passFlags;
        // The material's flags come before the pass's own: material flag 0x8 with pass flag 0x1
        // culls clockwise. With no flag on either side nothing is culled.
        p.cullMode = (materialFlags & 0x4)   ? kCullCcw
                     : (materialFlags & 0x8) ? kCullCw
                     : (materialFlags & 0x10) ? kCullNone
                     : (passFlags & 0x1)     ? kCullCcw
                     : (passFlags & 0x2)     ? kCullCw
                                             : kCullNone;
        uint32_t rsWords = r.Word(size_t(pass) + 8);
        // Two empty masks instead of no block, because applying them is what puts back the states
        // that the previous block had changed.
        p.renderStates = rsWords ? r.Words(r.Follow(size_t(pass) + 12), rsWords)
                                 : std::vector<uint32_t>{0, 0};
        uint32_t samplers = r.Word(size_t(pass) + 16);
        std::vector<std::vector<uint32_t>> blocks;
        if (samplers) {
            int64_t indices = r.Follow(size_t(pass) + 20);
            for (uint32_t i = 0; i < samplers; ++i) {
                int64_t record =
                    r.Entry(samplerTable, r.Word(size_t(indices) + 4 * i), kSamplerRecord);
                p.samplerTextures.push_back(r.Word(size_t(record)));
                uint32_t words = r.Word(size_t(record) + 4);
                // One empty mask for the same purpose, and because Dx9ShaderBinaryBuildSamplers
                // reads the first word of each block.
                blocks.push_back(words ? r.Words(r.Follow(size_t(record) + 8), words)
                                       : std::vector<uint32_t>{0});
            }
        }
        uint32_t coords = r.Word(size_t(pass) + 32);
        if (coords) {
            p.texCoordCodes = r.Words(r.Follow(size_t(pass) + 36), coords);
            for (uint32_t word : r.Words(r.Follow(size_t(pass) + 40), coords)) {
                // The low byte is an index into the material's transforms. Word 0x102 with three
                // transforms gives transforms[2] with bit 0x100 kept. An index out of range
                // becomes no transform and does not fail the pass; an entry is added either way,
                // so the list stays as long as the codes.
                if (word == 0xFFFFFFFF || (word & 0xFF) >= transformCount || !transforms)
                    p.texTransforms.push_back(0xFFFFFFFF);
                else
                    p.texTransforms.push_back(transforms[word & 0xFF] | (word & 0x100));
            }
        }
        auto add = [&](uint32_t index) {
            int64_t record = ShaderRecord(r, shaderTable, index);
            // The length given is what remains of the chunk from the record on, not the record's
            // own size, because its offsets may lead past its end.
            return Dx9ShaderCacheAddShader(cache, r.At(record), r.Size() - size_t(record));
        };
        // Stored in the pass straight away, so that a failure further down still finds the id and
        // releases it.
        p.pixelShaderId = add(r.Word(size_t(pass) + 24));
        if (p.pixelShaderId == DX9_SHADER_ID_NONE)
            return false;
        uint32_t vertex = r.Word(size_t(pass) + 28);
        if (vertex < shaderCount) {
            p.vertexShaderId = add(vertex);
            if (p.vertexShaderId == DX9_SHADER_ID_NONE)
                return false;
            // Made now, so a shader the device refuses drops the technique
            // here rather than in the middle of a draw.
            const Dx9ShaderConstList* list = nullptr;
            if (!Dx9ShaderCacheGetVertexShader(cache, &list, p.vertexShaderId, 0, 0, 0, nullptr,
                                               m_context->maxBones))
                return false;
        }
        // Material flag 0x1000 adds 0x10 to the flags the pass carries itself.
        p.vertexFlags = r.Word(size_t(pass) + 44) | ((materialFlags & 0x1000) ? 0x10u : 0u);
        p.samplerStates = Dx9ShaderBinaryBuildSamplers(blocks, level);
    }
    return true;
}

// Puts a pass on the device through the state cache and fills the outputs. It returns 0 for a pass
// past the last one. The pointers in out lead into this object's vectors and go stale when the
// object is destroyed.
uint32_t DxShaderBinary::ApplyPass(uint32_t pass, Dx9PassOutputs* out) {
    if (pass >= m_passes.size())
        return 0;
    ASSERT_TEXT(m_technique != 0xFFFFFFFF, "m_technique != (unsigned)-1");
    RuntimePass& p = m_passes[pass];
    const uint32_t samplers = uint32_t(p.samplerTextures.size());
    const uint32_t coords = uint32_t(p.texCoordCodes.size());
    out->samplerCount = samplers;
    out->textures = p.samplerTextures.data();
    out->texCoordCount = coords;
    out->texCoordCodes = p.texCoordCodes.data();
    out->texTransforms = p.texTransforms.data();
    out->passFlags = p.passFlags;
    Dx9ShaderApplyRenderStates(m_context, uint32_t(p.renderStates.size()), p.renderStates.data());
    // Has to follow the block: applying it can return CULLMODE to its default if the previous
    // block named that state, and a value in the pass's own block must yield to the mode chosen at
    // load time.
    Dx9ShaderSetRenderState(m_context, kRsCullMode, p.cullMode);
    // Bit 24 is the texture transform state and 0x100 its projected flag, so the hardware divides
    // the coordinates.
    static const uint32_t kProjected[] = {0x1000000, 0x100};
    static const uint32_t kEmpty[] = {0};
    for (uint32_t i = 0; i < samplers; ++i) {
        // There may be more samplers than coordinate codes, hence the range test. The test for
        // 0xFFFFFFFF is needed because that value has bit 0x100 set too.
        bool projected = i < coords && p.texCoordCodes[i] != 0xFFFFFFFF &&
                         (p.texCoordCodes[i] & 0x100);
        if (projected)
            Dx9ShaderApplyStageStates(m_context, i, 2, kProjected);
        else
            Dx9ShaderApplyStageStates(m_context, i, 1, kEmpty);
    }
    for (uint32_t i = 0; i < samplers; ++i) {
        // Word 1 + i is the block's offset from the start of the vector. With no samplers the
        // vector is empty and the loop does not run.
        uint32_t at = p.samplerStates[1 + i];
        const uint32_t* block = p.samplerStates.data() + at;
        Dx9ShaderApplySamplerStates(m_context, i, 1 + ShbinaryBits(block[0]), block);
    }
    Dx9ShaderState* s = Dx9ShaderStateOf(m_context);
    const Dx9ShaderConstList* list = nullptr;
    IDirect3DPixelShader9* shader =
        Dx9ShaderCacheGetPixelShader(s->shaderCache, p.pixelShaderId, &list);
    out->pixelConstants = list;
    // The device is called only when the shader differs from the current one, so any other code
    // that sets a pixel shader has to keep curPixelShader in step.
    if (shader != s->curPixelShader) {
        s->curPixelShader = shader;
        DX9_CHECK(m_context->device->SetPixelShader(shader));
    }
    if (m_context->hazeEnabled) {
        // The lowest of the three flags wins if several are set: black, then grey, then white, and
        // otherwise the haze colour. With haze off, the fog colour stays as it was.
        uint32_t fog = (p.passFlags & 0x80)    ? 0x00000000
                       : (p.passFlags & 0x100) ? 0xff7f7f7f
                       : (p.passFlags & 0x200) ? 0xffffffff
                                               : m_context->hazeColor;
        if (fog != s->rsValue[kRsFogColor]) {
            // The cache entry is written together with the device call; if they parted, later
            // comparisons would skip changes that are needed.
            s->rsValue[kRsFogColor] = fog;
            DX9_CHECK(m_context->device->SetRenderState(kRsFogColor, fog));
        }
    }
    return 1;
}

void DxShaderBinary::GetVertexInfo(uint32_t pass, uint32_t* vsId, uint32_t* vertexFlags,
                                   uint32_t* texCoordCount,
                                   const uint32_t** texCoordCodes) const {
    ASSERT_TEXT(pass < m_passes.size(), "passIndex < m_passes.Count()");
    ASSERT_TEXT(m_technique != 0xFFFFFFFF, "m_technique != (unsigned)-1");
    // The codes returned point into this pass, so they last as long as the object keeps its
    // passes.
    const RuntimePass& p = m_passes[pass];
    *vsId = p.vertexShaderId;
    *vertexFlags = p.vertexFlags;
    *texCoordCount = uint32_t(p.texCoordCodes.size());
    *texCoordCodes = p.texCoordCodes.data();
}

}  // namespace

// The gate for the rest of the code here: the technique choice and LoadTechnique read without
// checks and depend on a true result. One bad record anywhere refuses the whole chunk, even if it
// belongs to a technique that would not be chosen.
bool Dx9ShaderBinaryValidateData(const void* data, size_t bytes) {
    // The header is eight words, so the fixed reads up to offset 28 need 32 bytes.
    if (!data || bytes < 32)
        return false;
    ChunkReader r(static_cast<const uint8_t*>(data), bytes);
    if (r.Word(0) != DX9S_CHUNK_ID || 8 + uint64_t(r.Word(4)) > bytes)
        return false;
    // From here the chunk's own length is the limit, not the buffer's, so an offset into bytes
    // behind the chunk fails.
    r = ChunkReader(static_cast<const uint8_t*>(data), 8 + size_t(r.Word(4)));
    // Tested again because the declared length may be less than the header: a size word of 10
    // gives 18 bytes.
    if (r.Size() < 32)
        return false;
    const uint32_t samplerCount = r.Word(8), shaderCount = r.Word(16), techniques = r.Word(24);
    int64_t samplers = r.Table(12, samplerCount);
    // With no shaders the offset is not followed, and 0 just gets past the test below.
    int64_t shaders = shaderCount ? r.Table(20, shaderCount) : 0;
    int64_t techniqueTable = r.Table(28, techniques);
    if (samplers < 0 || shaders < 0 || techniqueTable < 0)
        return false;
    for (uint32_t i = 0; i < samplerCount; ++i) {
        int64_t record = r.Entry(samplers, i, kSamplerRecord);
        if (record < 0)
            return false;
        uint32_t words = r.Word(size_t(record) + 4);
        if (words) {
            int64_t block = r.Follow(size_t(record) + 8);
            if (!r.Holds(block, 4 * uint64_t(words)))
                return false;
            uint32_t mask = r.Word(size_t(block));
            // A mask of 0xE0 has three bits, so the block must be four words.
            if (words != 1 + ShbinaryBits(mask))
                return false;
            for (uint32_t state = 0; state < SHADER_SAMPLER_STATE_COUNT; ++state)
                if ((mask >> state & 1) && !Dx9ShaderSamplerStateHasDefault(state))
                    return false;
        }
    }
    // Has to run before the techniques: CheckPass reads version tokens through records that it
    // takes as checked.
    for (uint32_t i = 0; i < shaderCount; ++i) {
        int64_t record = ShaderRecord(r, shaders, i);
        if (record < 0 || !CheckShader(r, record))
            return false;
    }
    for (uint32_t t = 0; t < techniques; ++t) {
        int64_t technique = r.Entry(techniqueTable, t, kTechniqueRecord);
        // The name must end inside the chunk, since the technique choice reads its first letter.
        if (technique < 0 || r.Word(size_t(technique)) != KMAT_DATA_CHUNK_TECHNIQUE ||
            !r.Name(r.Follow(size_t(technique) + 8)))
            return false;
        uint32_t passCount = r.Word(size_t(technique) + 16);
        if (passCount > SHADER_MAX_PASSES)
            return false;
        int64_t passTable = r.Table(size_t(technique) + 20, passCount);
        if (passTable < 0)
            return false;
        for (uint32_t j = 0; j < passCount; ++j) {
            int64_t pass = r.Entry(passTable, j, kPassRecord);
            if (pass < 0 || r.Word(size_t(pass)) != KMAT_DATA_CHUNK_PASS ||
                !CheckPass(r, pass, samplerCount, shaderCount))
                return false;
        }
    }
    return true;
}

// Goes through the techniques in file order and returns the first that suits both adapter and
// quality, or else the last one the adapter can run. The data must have passed validation. Quality
// 0 or an empty table gives 0xFFFFFFFF, and the stage shaders take over.
uint32_t Dx9ShaderBinaryChooseTechnique(const void* data, uint32_t quality, uint32_t psVersion,
                                        uint32_t vsVersion, uint32_t shaderId) {
    ChunkReader r(static_cast<const uint8_t*>(data), 8 + size_t(ByteLoadLe32(
                                                         static_cast<const uint8_t*>(data) + 4)));
    const uint32_t techniques = r.Word(24);
    if (!quality || !techniques)
        return 0xFFFFFFFF;
    int64_t table = r.Table(28, techniques);
    uint32_t best = 0xFFFFFFFF;
    for (uint32_t i = 0; i < techniques; ++i) {
        int64_t t = r.Entry(table, i, kTechniqueRecord);
        uint32_t versions = r.Word(size_t(t) + 24);
        // The low half is the pixel version needed and the high half the vertex version.
        // 0x02000200 is passed over on an adapter whose pixel version is 0x0104.
        if ((versions & 0xFFFF) > psVersion || versions >> 16 > vsVersion)
            continue;
        // Remembered before the quality test. With quality 1 and techniques h and m alone, neither
        // returns from the switch and m, the last that fits, is the answer.
        best = i;
        char c = char(*r.At(r.Follow(size_t(t) + 8)));
        switch (c) {
            // The first letter sets the quality needed: 3 for h, 2 for m, 1 for l. With quality 2
            // and the order h, m, l, the first is skipped and the second returned.
            case 'h':
                if (quality >= 3)
                    return i;
                break;
            case 'm':
                if (quality >= 2)
                    return i;
                break;
            case 'l':
                if (quality >= 1)
                    return i;
                break;
            default:
                LogMsg(2, "Invalid shader technique name for %u.", unsigned(shaderId));
                // An unknown letter is logged but the technique is still taken at once, whatever
                // the quality.
                return i;
        }
    }
    return best;
}

// Packs the blocks into one array: the count, an offset for each block, then the blocks. Two empty
// blocks at level 0 give 2, 3, 4, 0, 0. With a level above 0, samplers whose own filters allow it
// become anisotropic. Each input block needs at least its mask word.
std::vector<uint32_t> Dx9ShaderBinaryBuildSamplers(const std::vector<std::vector<uint32_t>>& blocks,
                                                   uint32_t level) {
    const uint32_t n = uint32_t(blocks.size());
    std::vector<uint32_t> out;
    if (!n)
        return out;
    const uint32_t anisoBits = 1u << kSampMinFilter | 1u << kSampMipFilter |
                               1u << kSampMaxAnisotropy;
    out.push_back(n);
    out.resize(1 + size_t(n));
    for (uint32_t i = 0; i < n; ++i) {
        const std::vector<uint32_t>& b = blocks[i];
        const uint32_t mask = b[0];
        // Finds a value by counting the set bits below its state: with mask 0xE0, state 6 has one
        // bit below it and its value is in b[2]. A state the block does not name leaves v alone.
        auto value = [&](uint32_t state, uint32_t* v) {
            if (!(mask & (1u << state)))
                return false;
            *v = b[1 + ShbinaryBits(mask & ((1u << state) - 1))];
            return true;
        };
        uint32_t v = 0;
        bool aniso = level != 0;
        // A block that asks for point sampling, for no mip levels or for more anisotropy than the
        // level keeps its own values. With level 8, a block that names 16 is copied unchanged.
        if (value(kSampMinFilter, &v) && v == kFilterPoint)
            aniso = false;
        if (value(kSampMipFilter, &v) && (v == kFilterPoint || v == kFilterNone))
            aniso = false;
        if (value(kSampMaxAnisotropy, &v) && v > level)
            aniso = false;
        uint32_t newMask = mask | (aniso ? anisoBits : 0);
        out[1 + i] = uint32_t(out.size());
        size_t start = out.size();
        out.resize(start + 1 + ShbinaryBits(newMask));
        out[start] = newMask;
        auto slot = [&](uint32_t state) {
            // Counts in the new mask, since added bits move the values behind them. Mask 0x20
            // grows to 0x4E0: state 5 stays right behind the mask and state 10 becomes the fourth
            // value.
            return start + 1 + ShbinaryBits(newMask & ((1u << state) - 1));
        };
        // Takes the named states from the lowest bit up, clearing one bit each round, and moves
        // each value to its new slot.
        for (uint32_t named = mask; named; named &= named - 1) {
            auto state = uint32_t(__builtin_ctz(named));
            value(state, &v);
            out[slot(state)] = v;
        }
        // Comes after the copy, which would otherwise put the block's own MIN, MIP and anisotropy
        // values back over these.
        if (aniso) {
            out[slot(kSampMinFilter)] = kFilterAnisotropic;
            out[slot(kSampMipFilter)] = kFilterLinear;
            out[slot(kSampMaxAnisotropy)] = level;
        }
    }
    return out;
}

// An object comes back even when the material has no chunk or an unusable one, so callers have to
// ask IsValid before they use its passes.
IDx9::DxShader* Dx9ShaderBinaryCreate(Dx9Context* context, uint32_t shaderId) {
    return new DxShaderBinary(context, shaderId);
}
