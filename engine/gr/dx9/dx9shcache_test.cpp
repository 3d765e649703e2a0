// The shader cache on the software device: precompiled records shared by
// id and reference count, variants by key, and the simplification of
// generated shaders that the device refuses (by its own vs_1_1 limits and
// by injected failures).
#include <algorithm>
#include <cstring>

#include "base/rtl/log.h"
#include "engine/gr/dx9/dx9shader.h"
#include "engine/gr/dx9/dx9test.h"
#include "testing/testing.h"

namespace dx9test {
namespace {

using namespace win;

// A precompiled record: the 28-byte header, the tokens, one entry and one
// name offset per constant, then the names.
std::vector<uint8_t> Record(const std::vector<uint32_t>& tokens,
                            const std::vector<std::pair<std::string, uint32_t>>& constants) {
    std::vector<uint32_t> words(7);
    const size_t tokensAt = 28, entriesAt = tokensAt + 4 * tokens.size();
    const size_t offsetsAt = entriesAt + 4 * constants.size();
    size_t namesAt = offsetsAt + 4 * constants.size();
    words.insert(words.end(), tokens.begin(), tokens.end());
    for (auto& c : constants)
        words.push_back(c.second);
    std::string names;
    for (size_t k = 0; k < constants.size(); ++k) {
        size_t at = offsetsAt + 4 * k;
        words.push_back(uint32_t(namesAt + names.size() - at));
        names += constants[k].first;
        names += '\0';
    }
    std::vector<uint8_t> bytes(words.size() * 4);
    std::memcpy(bytes.data(), words.data(), bytes.size());
    bytes.insert(bytes.end(), names.begin(), names.end());
    auto put = [&](size_t at, uint32_t v) { std::memcpy(bytes.data() + at, &v, 4); };
    put(4, uint32_t(bytes.size() - 8));
    put(8, uint32_t(tokens.size()));
    put(12, uint32_t(tokensAt - 12));
    put(16, uint32_t(constants.size()));
    put(20, uint32_t(entriesAt - 20));
    put(24, uint32_t(offsetsAt - 24));
    return bytes;
}

// m4x4 oPos, v0, c0 with one more instruction that tells records apart.
std::vector<uint32_t> VertexTokens(uint32_t literalBits = 0) {
    return {0xFFFE0101, 0x0000001F, 0x80000000, 0x900F0000, 0x00000051, 0xA00F0010,
            literalBits, 0, 0, 0, 0x00000014, 0xC00F0000, 0x90E40000, 0xA0E40000, 0x0000FFFF};
}
const std::vector<uint32_t> kPixelTokens = {0xFFFF0101, 0x00000001, 0x800F0000, 0x90E40000,
                                            0x0000FFFF};

class Dx9ShaderCacheTest : public Dx9Fixture {
protected:
    void SetUp() override {
        Dx9Fixture::SetUp();
        UseProfiles({Profile("sm2")});
        ASSERT_EQ(Buffer().Create().Run(), DDI_OK);
        DdiCmdSettings s{};
        s.dirty = DDI_DIRTY_ALL;
        ASSERT_EQ(Buffer().Add(DDI_CMD_SETTINGS, s).Run(), DDI_OK);
        m_context = Dx9ContextGet(0);
        ASSERT_TRUE(m_context && m_context->device);
        m_cache = Dx9ShaderStateOf(m_context)->shaderCache;
        ASSERT_TRUE(m_cache);
        D3dTraceClear();
    }
    void TearDown() override {
        // The cache asserts that no record is still referenced when it goes.
        for (uint32_t id : m_held)
            Dx9ShaderCacheRelease(m_cache, id);
        Dx9Fixture::TearDown();
    }
    uint32_t Add(const std::vector<uint8_t>& record) {
        uint32_t id = Dx9ShaderCacheAddShader(m_cache, record.data(), record.size());
        if (id != DX9_SHADER_ID_NONE)
            m_held.push_back(id);
        return id;
    }
    void Release(uint32_t id) {
        auto found = std::find(m_held.begin(), m_held.end(), id);
        if (found != m_held.end())
            m_held.erase(found);
        Dx9ShaderCacheRelease(m_cache, id);
    }
    std::vector<uint32_t> m_held;
    IDirect3DVertexShader9* Generated(uint32_t bits, uint32_t fvf,
                                      std::vector<uint32_t> texGen = {},
                                      const Dx9ShaderConstList** list = nullptr) {
        const Dx9ShaderConstList* out = nullptr;
        IDirect3DVertexShader9* vs = Dx9ShaderCacheGetVertexShader(
            m_cache, &out, DX9_SHADER_GENERATED, bits, fvf, uint32_t(texGen.size()),
            texGen.data(), m_context->maxBones);
        if (list)
            *list = out;
        return vs;
    }
    Dx9Context* m_context = nullptr;
    Dx9ShaderCache* m_cache = nullptr;
};

TEST_F(Dx9ShaderCacheTest, RecordsAreSharedByContentAndIdsReusedLastFreedFirst) {
    auto a = Record(VertexTokens(1), {{"grWorldViewProj", 0x40000}});
    auto b = Record(VertexTokens(2), {{"grWorldViewProj", 0x40000}});
    uint32_t idA = Add(a);
    EXPECT_EQ(Add(a), idA);
    EXPECT_EQ(Dx9ShaderCacheTestRefCount(m_cache, idA), 2u);
    uint32_t idB = Add(b);
    EXPECT_NE(idB, idA);
    // Another constant name makes another record.
    uint32_t idC = Add(Record(VertexTokens(1), {{"grWorldView", 0x40000}}));
    EXPECT_NE(idC, idA);
    Release(idA);
    EXPECT_EQ(Dx9ShaderCacheTestRefCount(m_cache, idA), 1u);
    Release(idA);
    EXPECT_EQ(Dx9ShaderCacheTestRefCount(m_cache, idA), 0u);
    Release(idB);
    // B was freed last: the next new record takes its id, then A's.
    EXPECT_EQ(Add(Record(VertexTokens(3), {})), idB);
    EXPECT_EQ(Add(Record(VertexTokens(4), {})), idA);
    EXPECT_ASSERT(Release(99), "index < m_count");
}

TEST_F(Dx9ShaderCacheTest, ReleasingVertexDataKillsItsVariants) {
    auto record = Record(VertexTokens(1), {{"grWorldViewProj", 0x40000}, {"gMine", 0x10004}});
    uint32_t id = Add(record);
    const Dx9ShaderConstList* list = nullptr;
    IDirect3DVertexShader9* vs =
        Dx9ShaderCacheGetVertexShader(m_cache, &list, id, 0x123, 0x2, 0, nullptr, 0);
    ASSERT_TRUE(vs);
    // Sorted by id: the built-in first, the material constant after it.
    EXPECT_EQ(*list, (Dx9ShaderConstList{5, 0x40000, 54 + g_constantIds.at("gMine"), 0x10004}));
    EXPECT_EQ(Dx9ShaderCacheTestVariants(m_cache), 1u);
    Release(id);
    EXPECT_EQ(Dx9ShaderCacheTestVariants(m_cache), 0u);
    // The id comes back for new data; its variant is made afresh.
    EXPECT_EQ(Add(Record(VertexTokens(9), {})), id);
    unsigned before = D3dTraceCount("CreateVertexShader");
    EXPECT_TRUE(Dx9ShaderCacheGetVertexShader(m_cache, &list, id, 0, 0, 0, nullptr, 0));
    EXPECT_EQ(D3dTraceCount("CreateVertexShader"), before + 1);
    EXPECT_TRUE(list->empty());
}

TEST_F(Dx9ShaderCacheTest, PixelShadersAreMadeOnFirstRequest) {
    uint32_t id = Add(Record(kPixelTokens, {{"gTint", 0x10002}, {"grTime", 0x10001}}));
    EXPECT_EQ(D3dTraceCount("CreatePixelShader"), 0u);
    const Dx9ShaderConstList* list = nullptr;
    IDirect3DPixelShader9* ps = Dx9ShaderCacheGetPixelShader(m_cache, id, &list);
    ASSERT_TRUE(ps);
    EXPECT_EQ(Dx9ShaderCacheGetPixelShader(m_cache, id, &list), ps);
    EXPECT_EQ(D3dTraceCount("CreatePixelShader"), 1u);
    EXPECT_EQ(*list, (Dx9ShaderConstList{49, 0x10001, 54 + g_constantIds.at("gTint"), 0x10002}));
    Release(id);
}

TEST_F(Dx9ShaderCacheTest, RecordsThatLeaveTheirBytesAreRefused) {
    auto good = Record(VertexTokens(1), {{"grTime", 0x10001}});
    struct Case {
        const char* what;
        size_t at;
        uint32_t value;
    };
    const Case cases[] = {
        {"byte count past the data", 4, 0x10000},
        {"no tokens", 8, 0},
        {"tokens past the end", 8, 0x1000},
        {"token offset outside", 12, 0x7FFFFFF0},
        {"token offset unaligned", 12, 17},
        {"constants past the end", 16, 0x40000000},
        {"name offset outside", 28 + 4 * 15 + 4, 0x800},
    };
    LogQueueNode* reader = LogQueueOpen(0);
    for (const Case& c : cases) {
        auto bad = good;
        std::memcpy(bad.data() + c.at, &c.value, 4);
        EXPECT_EQ(Add(bad), DX9_SHADER_ID_NONE) << c.what;
    }
    // A name without its terminator inside the record.
    auto cut = good;
    cut.pop_back();
    uint32_t size = uint32_t(cut.size() - 8);
    std::memcpy(cut.data() + 4, &size, 4);
    EXPECT_EQ(Add(cut), DX9_SHADER_ID_NONE);
    // Shorter than its header.
    EXPECT_EQ(Add(std::vector<uint8_t>(good.begin(), good.begin() + 20)), DX9_SHADER_ID_NONE);
    auto lines = TestLogRead(reader);
    LogQueueClose(reader);
    EXPECT_TRUE(TestLogHas(lines, 2, u"Invalid shader data"));
    EXPECT_NE(Add(good), DX9_SHADER_ID_NONE);
}

TEST_F(Dx9ShaderCacheTest, VariantsAreFoundByTheirKey) {
    const uint32_t key = 0x80 | DX9_VS_DIFFUSE;
    std::vector<uint32_t> words = {0, 1, 0x55555555};
    const Dx9ShaderConstList* list = nullptr;
    IDirect3DVertexShader9* vs = Generated(key, 0x302, {0, 1}, &list);
    ASSERT_TRUE(vs);
    // Words beyond the count are not part of the key.
    const Dx9ShaderConstList* again = nullptr;
    EXPECT_EQ(Dx9ShaderCacheGetVertexShader(m_cache, &again, DX9_SHADER_GENERATED, key, 0x302, 2,
                                            words.data(), m_context->maxBones),
              vs);
    EXPECT_EQ(again, list);
    EXPECT_EQ(D3dTraceCount("CreateVertexShader"), 1u);
    EXPECT_NE(Generated(key, 0x302, {1, 0}), vs);
    EXPECT_NE(Generated(key | 1, 0x302, {0, 1}), vs);
    EXPECT_EQ(Dx9ShaderCacheTestVariants(m_cache), 3u);
    EXPECT_ASSERT(Generated(key, 0x302, std::vector<uint32_t>(8, 0)),
                  "texGenCount < arrsize(key.texGen)");
}

// The token counts of the shaders the ladder should try, in order.
std::vector<uint64_t> LadderSizes(const std::vector<uint32_t>& bits, uint32_t fvf,
                                  uint32_t maxBones) {
    std::vector<uint64_t> sizes;
    for (uint32_t b : bits) {
        std::vector<uint32_t> tokens, list;
        Dx9ShaderGenRun(&tokens, &list, b, fvf, 0, nullptr, maxBones);
        sizes.push_back(tokens.size());
    }
    return sizes;
}

TEST_F(Dx9ShaderCacheTest, ARefusedShaderLosesLightsThenHaze) {
    // Two point lights, one directional, distance haze: every creation
    // fails until nothing is left to simplify.
    const uint32_t fvf = 0x12, key = DX9_VS_DIFFUSE | 2 << 3 | 1;
    D3dFaultAdd(D3dFault{"CreateVertexShader", D3DERR_INVALIDCALL, 4, {}});
    LogQueueNode* reader = LogQueueOpen(0);
    const Dx9ShaderConstList* list = nullptr;
    IDirect3DVertexShader9* vs = Generated(key, fvf, {}, &list);
    auto lines = TestLogRead(reader);
    LogQueueClose(reader);
    ASSERT_TRUE(vs);
    const uint32_t steps[] = {key, DX9_VS_DIFFUSE | 1 << 3 | 1, DX9_VS_DIFFUSE | 1,
                              DX9_VS_DIFFUSE, DX9_VS_DIFFUSE | 0x80};
    std::vector<uint64_t> tried;
    for (const D3dCall& c : D3dTrace())
        if (c.method == "CreateVertexShader")
            tried.push_back(c.args[1]);
    EXPECT_EQ(tried, LadderSizes({std::begin(steps), std::end(steps)}, fvf, m_context->maxBones));
    unsigned logs = 0;
    for (auto& line : lines)
        logs += line.second.find(u"Failed to create vertex shader, reducing complexity.") !=
                std::u16string::npos;
    EXPECT_EQ(logs, 4u);
    // Only ambient remains in the list; the key asked for finds it at once.
    EXPECT_EQ(*list, (Dx9ShaderConstList{5, 0x40000, 6, 0x10004}));
    EXPECT_EQ(Generated(key, fvf), vs);
    EXPECT_EQ(D3dTraceCount("CreateVertexShader"), 5u);
}

TEST_F(Dx9ShaderCacheTest, TheDevicesOwnLimitsDriveTheLadder) {
    // Seven lights of each kind with height haze overrun vs_1_1's 128
    // instruction slots; six point lights fit.
    const uint32_t fvf = 0x12, key = DX9_VS_DIFFUSE | 0x40 | 7 << 3 | 7;
    ASSERT_TRUE(Generated(key, fvf));
    std::vector<D3dCall> creates;
    for (const D3dCall& c : D3dTrace())
        if (c.method == "CreateVertexShader")
            creates.push_back(c);
    ASSERT_EQ(creates.size(), 2u);
    EXPECT_EQ(creates[0].result, D3DERR_INVALIDCALL);
    EXPECT_EQ(creates[1].result, D3D_OK);
    EXPECT_EQ(creates[1].args[1], LadderSizes({DX9_VS_DIFFUSE | 0x40 | 6 << 3 | 7}, fvf, 0)[0]);

    // Tangent-space vectors for seven coordinate sets need more than twelve
    // temporaries, which no simplification of lights or haze cures: the key
    // keeps an empty shader and is not generated again.
    D3dTraceClear();
    const uint32_t kFrame = 0x40002;
    const std::vector<uint32_t> words = {0x18, 0x19, 0x1A, 0x29, 0x28, 0x1B, 0x3A};
    EXPECT_FALSE(Generated(DX9_VS_DIFFUSE | 1, kFrame, words));
    unsigned creates1 = D3dTraceCount("CreateVertexShader");
    EXPECT_EQ(creates1, 3u);  // one light, none, no haze
    EXPECT_FALSE(Generated(DX9_VS_DIFFUSE | 1, kFrame, words));
    EXPECT_EQ(D3dTraceCount("CreateVertexShader"), creates1);
}

TEST_F(Dx9ShaderCacheTest, DestroyingNoCacheDoesNothing) {
    Dx9ShaderCacheDestroy(nullptr);
    // A cache destroyed with variants and released records goes quietly.
    uint32_t id = Add(Record(VertexTokens(1), {}));
    Release(id);
    ASSERT_TRUE(Generated(0x80, 0x2));
    Dx9ShaderDestroyAll(m_context);
    EXPECT_FALSE(Dx9ShaderStateOf(m_context)->shaderCache);
}

}  // namespace
}  // namespace dx9test
