// Textures on the software device: byte sizes, format choice and probing,
// creation and upload through the fake core's images, rectangle updates,
// preloading, release and restore; the memory budget and the sampler
// stages.
#include "engine/gr/dx9/dx9restest.h"
#include "testing/testing.h"

namespace dx9test {
namespace {

using namespace win;

constexpr uint32_t MiB = 1u << 20;

// The ARGB colour of texel (x, y) of a level of a texture on the device.
uint32_t Texel(IDirect3DTexture9* texture, uint32_t level, uint32_t x, uint32_t y) {
    D3DLOCKED_RECT locked{};
    if (texture->LockRect(level, &locked, nullptr, D3DLOCK_READONLY) < 0)
        return 0xDEAD;
    uint32_t c;
    std::memcpy(&c, static_cast<uint8_t*>(locked.pBits) + size_t(y) * locked.Pitch + 4 * x, 4);
    texture->UnlockRect(level);
    return c;
}

class Dx9Tex : public Dx9Res {
protected:
    void SetUp() override {
        Dx9Res::SetUp();
        m_context = Live("sm2", 64, 64);
    }
    DxTexture* Make(uint32_t id) { return Dx9TextureObtain(m_context, id); }
    // A record with the given sizes over a small managed texture of 4
    // levels, as if the core had such a texture, used in this frame.
    DxTexture* Record(uint32_t id, uint32_t side, uint32_t levels, uint32_t skip, float key,
                      uint32_t flags = 0) {
        auto* t = new DxTexture{};
        IDirect3DTexture9* small = nullptr;
        EXPECT_EQ(m_context->device->CreateTexture(8, 8, 4, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED,
                                                   &small, nullptr),
                  D3D_OK);
        t->m_texture = small;
        t->m_context = m_context;
        t->m_pool = D3DPOOL_MANAGED;
        t->m_width = t->m_height = side;
        t->m_levels = levels;
        t->m_skip = skip;
        t->m_format = GR_FORMAT_ARGB8888;
        t->m_bitsPerPixel = 32;
        t->m_flags = flags;
        t->m_detailKey = key;
        t->m_textureId = id;
        t->m_lastUsedFrame = m_context->frameCount;
        t->m_bytes = Dx9TextureCalcBytes(t, skip);
        if (m_context->texArray.size() <= id)
            m_context->texArray.resize(id + 1, nullptr);
        m_context->texArray[id] = t;
        Dx9TextureListAppend(m_context, t);
        if (skip > m_context->texQualitySkip)
            ++m_context->texReducedCount;
        return t;
    }
    Dx9Context* m_context = nullptr;
};

TEST(Dx9TexBytes, TheByteSizeFollowsTheSkipAndTheLevelCount) {
    struct Case {
        uint32_t w, h, bits, levels, skip, bytes;
    };
    const Case cases[] = {
        {256, 256, 4, 9, 0, 43690}, {256, 256, 4, 9, 2, 2730}, {256, 256, 4, 1, 0, 32768},
        {256, 256, 4, 1, 5, 32768}, {8, 2, 32, 4, 3, 5},       {4, 4, 0, 1, 0, 0},
    };
    for (const Case& c : cases) {
        DxTexture t{};
        t.m_width = c.w;
        t.m_height = c.h;
        t.m_bitsPerPixel = c.bits;
        t.m_levels = c.levels;
        EXPECT_EQ(Dx9TextureCalcBytes(&t, c.skip), c.bytes) << c.w << "x" << c.h << " " << c.skip;
    }
    D3DSURFACE_DESC desc{};
    desc.Format = D3DFMT_R5G6B5;
    desc.Width = 10;
    desc.Height = 3;
    EXPECT_EQ(Dx9SurfaceCalcBytes(desc), 60u);
    desc.Format = D3DFMT_D24S8;
    EXPECT_EQ(Dx9SurfaceCalcBytes(desc), 0u);
    EXPECT_EQ(Dx9FormatBitsPerPixel(D3DFMT_DXT1), 4u);
    EXPECT_EQ(Dx9FormatBitsPerPixel(D3DFMT_R8G8B8), 24u);
}

TEST_F(Dx9Tex, ATextureIsCreatedInTheFirstFormatTheDeviceTakesAndFilledLevelByLevel) {
    FakeTexture t = MakeTexture(16, 8, 3, GR_FORMAT_ARGB8888, 0xFF112233);
    // The core's own format first, then its fallbacks: DXTA has no device
    // format, so the device gets ARGB 8888.
    t.choices = {GR_FORMAT_DXTA, GR_FORMAT_ARGB8888};
    t.bits = {8, 32};
    t.flags = DDI_TEXTURE_TRANSFER_DEVICE;
    g_core.textures[3] = t;
    DxTexture* made = Make(3);
    ASSERT_TRUE(made->m_texture);
    EXPECT_EQ(made->m_format, uint32_t(GR_FORMAT_ARGB8888));
    EXPECT_EQ(made->m_pool, uint32_t(D3DPOOL_MANAGED));
    EXPECT_EQ(made->m_bytes, 16u * 8 * 4 * 4 / 3);
    EXPECT_EQ(D3dTraceLast("CreateTexture").args,
              (std::vector<uint64_t>{16, 8, 3, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED}));
    EXPECT_EQ(SlotCount(31), 3u);
    EXPECT_EQ(Texel(made->Tex2d(), 0, 15, 7), 0xFF112233u);
    EXPECT_EQ(Texel(made->Tex2d(), 2, 3, 1), 0xFF112233u);
    EXPECT_EQ(g_core.textures[3].transfers, 1u);
    EXPECT_EQ(g_core.marks.back(), std::make_pair(uint32_t(DDI_TEXTURE), 3u));
    // Creation counts as the frame's use: touching it adds nothing.
    Dx9TextureTouch(made);
    EXPECT_EQ(m_context->frameResourceBytes, 0u);
    DxTexture spare{};
    EXPECT_ASSERT(Dx9TextureCreate(&spare, m_context, 3), "!context->texArray[textureId]");
}

TEST_F(Dx9Tex, ChoicesArePassedOverByTheDriversRulesAndNothingLeftGivesThePlaceholder) {
    // DXT1 is avoided for flagged textures where the driver wants it.
    FakeTexture a = MakeTexture(8, 8, 1, GR_FORMAT_DXT1, 0xFF000000);
    a.choices = {GR_FORMAT_DXT1, GR_FORMAT_DXT5};
    a.bits = {4, 8};
    a.flags = 0x80;
    g_core.textures[1] = a;
    g_core.textures[2] = a;
    EXPECT_EQ(Make(1)->m_format, uint32_t(GR_FORMAT_DXT1));
    m_context->adapter.compatFlags |= 0x200000;
    EXPECT_EQ(Make(2)->m_format, uint32_t(GR_FORMAT_DXT5));
    // 16-bit targets only over a 16-bit display where the driver wants it.
    FakeTexture rt;
    rt.width = rt.height = 16;
    rt.flags = DDI_TEXTURE_RENDER_TARGET;
    rt.choices = {GR_FORMAT_RGB565, GR_FORMAT_ARGB8888};
    rt.bits = {16, 32};
    g_core.textures[7] = rt;
    g_core.textures[8] = rt;
    EXPECT_EQ(Make(7)->m_format, uint32_t(GR_FORMAT_RGB565));
    m_context->adapter.compatFlags |= 0x4;
    EXPECT_EQ(Make(8)->m_format, uint32_t(GR_FORMAT_ARGB8888));
    EXPECT_EQ(Make(8)->m_pool, uint32_t(D3DPOOL_DEFAULT));
    // No acceptable format the device takes: a 4 x 4 placeholder of no
    // bytes, no longer a render target.
    FakeTexture none;
    none.width = none.height = 32;
    none.choices = {GR_FORMAT_P8, GR_FORMAT_AL8};
    none.flags = DDI_TEXTURE_RENDER_TARGET;
    g_core.textures[4] = none;
    DxTexture* placeholder = Make(4);
    ASSERT_TRUE(placeholder->m_texture);
    EXPECT_EQ(placeholder->m_format, uint32_t(GR_FORMATS));
    EXPECT_EQ(placeholder->m_bytes, 0u);
    EXPECT_FALSE(placeholder->m_flags & DDI_TEXTURE_RENDER_TARGET);
    EXPECT_EQ(D3dTraceLast("CreateTexture").args,
              (std::vector<uint64_t>{4, 4, 1, 0, D3DFMT_A4R4G4B4, D3DPOOL_MANAGED}));
    // A refused texture stays registered without one.
    g_core.textures[5] = MakeTexture(8, 8, 1, GR_FORMAT_ARGB8888, 0);
    D3dFaultAdd({"CreateTexture", D3DERR_OUTOFVIDEOMEMORY, 1, {}});
    DxTexture* refused = Make(5);
    EXPECT_FALSE(refused->m_texture);
    EXPECT_EQ(Texture(5), refused);
}

TEST_F(Dx9Tex, TheProbeFollowsTheAdapterAndItsCompatibilityFlags) {
    uint32_t all = m_context->texSupportedFormats;
    EXPECT_TRUE(all & (1u << GR_FORMAT_ARGB8888));
    EXPECT_TRUE(all & (1u << GR_FORMAT_DXT5));
    EXPECT_FALSE(all & (1u << GR_FORMAT_P8));
    EXPECT_FALSE(all & (1u << GR_FORMAT_RGB888));  // no adapter here takes it
    EXPECT_TRUE(m_context->texSupportedRenderTargets & (1u << GR_FORMAT_ARGB8888));
    EXPECT_FALSE(m_context->texSupportedRenderTargets & (1u << GR_FORMAT_DXT1));
    EXPECT_TRUE(m_context->adapter.devCaps & 0x80000);
    EXPECT_TRUE(m_context->adapter.devCaps & 0x100000);
    EXPECT_TRUE(Device(0).Get(GR_METRIC_CAPS) & 0x100000);
    m_context->adapter.compatFlags |= 0x8000 | 0x1000;
    Dx9TextureProbeFormats(m_context);
    EXPECT_FALSE(m_context->texSupportedFormats & (1u << GR_FORMAT_ARGB8888));
    EXPECT_FALSE(m_context->texSupportedFormats & (1u << GR_FORMAT_XRGB8888));
    EXPECT_TRUE(m_context->texSupportedFormats & (1u << GR_FORMAT_RGB565));
    EXPECT_EQ(m_context->texSupportedRenderTargets, 0u);
    EXPECT_FALSE(m_context->adapter.devCaps & 0x180000);
}

TEST_F(Dx9Tex, PreloadingCreatesEachWantedTextureFromTheHighestBitDown) {
    for (uint32_t id : {0u, 31u, 33u})
        g_core.textures[id] = MakeTexture(8, 8, 1, GR_FORMAT_ARGB8888, 0xFF000000 | id);
    ASSERT_EQ(Want({0x80000001, 0x2}), 0u);
    std::vector<uint32_t> order;
    for (const auto& mark : g_core.marks)
        order.push_back(mark.second);
    EXPECT_EQ(order, (std::vector<uint32_t>{31, 0, 33}));
    EXPECT_GE(m_context->texArray.size(), 65u);
    EXPECT_EQ(Texel(Texture(33)->Tex2d(), 0, 1, 1), 0xFF000021u);
    // Wanted again, nothing is created; a lost device wants nothing.
    ASSERT_EQ(Want({0x80000001}), 0u);
    EXPECT_EQ(g_core.marks.size(), 3u);
    g_core.textures[1] = MakeTexture(8, 8, 1, GR_FORMAT_ARGB8888, 0);
    m_context->devLost = 1;
    ASSERT_EQ(Want({0x2}), 0u);
    EXPECT_FALSE(Texture(1));
    // Command 28 destroys a texture; unknown ids are ignored.
    m_context->devLost = 0;
    ASSERT_EQ(Release(DDI_TEXTURE, 31), 0u);
    EXPECT_FALSE(Texture(31));
    EXPECT_EQ(Release(DDI_TEXTURE, 5000), 0u);
}

TEST_F(Dx9Tex, AChangedRectangleIsClampedAndConvertedIntoEveryLevel) {
    g_core.textures[2] = MakeTexture(8, 8, 2, GR_FORMAT_ARGB8888, 0xFF0000FF);
    DxTexture* t = Make(2);
    // The core's image changes; the rectangle (2, 0)-(100, 4) is sent.
    FakeTexture changed = MakeTexture(8, 8, 2, GR_FORMAT_ARGB8888, 0xFFFF0000);
    g_core.textures[2].images = changed.images;
    auto update = [](uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) {
        DdiCmdTextureChanged c{};
        c.textureId = 2;
        c.rect[0] = x0;
        c.rect[1] = y0;
        c.rect[2] = x1;
        c.rect[3] = y1;
        return Buffer().Add(DDI_CMD_TEXTURE_CHANGED, c).Run();
    };
    D3dTraceClear();
    ASSERT_EQ(update(2, 0, 100, 4), 0u);
    EXPECT_EQ(Texel(t->Tex2d(), 0, 7, 0), 0xFFFF0000u);
    EXPECT_EQ(Texel(t->Tex2d(), 0, 2, 3), 0xFFFF0000u);
    EXPECT_EQ(Texel(t->Tex2d(), 0, 1, 0), 0xFF0000FFu);
    EXPECT_EQ(Texel(t->Tex2d(), 0, 2, 4), 0xFF0000FFu);
    EXPECT_EQ(Texel(t->Tex2d(), 1, 1, 0), 0xFFFF0000u);  // the level below, halved
    EXPECT_EQ(D3dTraceLast("AddDirtyRect").args.size() >= 1, true);
    std::vector<D3dCall> locks = Calls("LockRect");
    ASSERT_GE(locks.size(), 2u);
    EXPECT_EQ(locks[0].args.back(), uint64_t(D3DLOCK_NO_DIRTY_UPDATE));
    // An empty rectangle converts nothing.
    unsigned converted = SlotCount(32);
    ASSERT_EQ(update(4, 0, 4, 8), 0u);
    ASSERT_EQ(update(9, 0, 20, 8), 0u);
    EXPECT_EQ(SlotCount(32), converted);
    // While the device is lost a change releases the texture instead.
    m_context->devLost = 1;
    ASSERT_EQ(update(0, 0, 8, 8), 0u);
    EXPECT_FALSE(Texture(2));
}

TEST_F(Dx9Tex, ACubeTextureTakesEveryFaceAndLevelThroughTheCubeService) {
    g_core.textures[6] = MakeTexture(8, 8, 2, GR_FORMAT_ARGB8888, 0xFF445566, DDI_TEXTURE_CUBE);
    DxTexture* t = Make(6);
    ASSERT_TRUE(t->m_texture);
    EXPECT_EQ(t->m_type, uint32_t(DDI_TEXTURE_CUBE));
    EXPECT_EQ(D3dTraceLast("CreateCubeTexture").args,
              (std::vector<uint64_t>{8, 2, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED}));
    EXPECT_EQ(SlotCount(33), 12u);
    auto* cube = static_cast<IDirect3DCubeTexture9*>(t->m_texture);
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(cube->LockRect(5, 1, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    uint32_t c;
    std::memcpy(&c, locked.pBits, 4);
    cube->UnlockRect(5, 1);
    EXPECT_EQ(c, 0xFF445566u);
}

TEST_F(Dx9Tex, AResetRestoresTargetsLargestFirstThenTheResidentOnes) {
    auto target = [](uint32_t id, uint32_t w, uint32_t h) {
        FakeTexture t;
        t.width = w;
        t.height = h;
        t.flags = DDI_TEXTURE_RENDER_TARGET;
        t.choices = {GR_FORMAT_ARGB8888};
        t.bits = {32};
        g_core.textures[id] = t;
    };
    target(1, 512, 512);    // 1 MB
    target(2, 1024, 1024);  // 4 MB
    target(3, 1024, 512);   // 2 MB
    for (uint32_t id : {1u, 2u, 3u})
        EXPECT_EQ(Make(id)->m_pool, uint32_t(D3DPOOL_DEFAULT));
    FakeTexture resident = MakeTexture(64, 64, 1, GR_FORMAT_ARGB8888, 0xFF00FF00);
    resident.flags = 0x200;
    g_core.textures[4] = resident;
    D3dFaultAdd({"CreateTexture", D3DERR_OUTOFVIDEOMEMORY, 1, {{0, 64}}});
    EXPECT_FALSE(Make(4)->m_texture);
    D3dTraceClear();
    ASSERT_EQ(Settings(DDI_DIRTY_MULTISAMPLE), 0u);
    EXPECT_EQ(D3dTraceLast("Reset").result, D3D_OK);
    std::vector<std::pair<uint64_t, uint64_t>> sizes;
    for (const D3dCall& c : Calls("CreateTexture"))
        sizes.emplace_back(c.args[0], c.args[1]);
    EXPECT_EQ(sizes, (std::vector<std::pair<uint64_t, uint64_t>>{
                         {1024, 1024}, {1024, 512}, {512, 512}, {64, 64}}));
    for (uint32_t id : {1u, 2u, 3u, 4u})
        EXPECT_TRUE(Texture(id)->m_texture) << id;
    // The resident one is made resident and filled.
    EXPECT_EQ(D3dTraceCount("PreLoad"), 1u);
    EXPECT_EQ(Texel(Texture(4)->Tex2d(), 0, 0, 0), 0xFF00FF00u);
}

TEST_F(Dx9Tex, TheQualitySkipReachesNewAndExistingTexturesButNotTheSmallOrTheFixed) {
    g_core.textures[1] = MakeTexture(64, 64, 7, GR_FORMAT_ARGB8888, 0);
    g_core.textures[2] = MakeTexture(64, 64, 7, GR_FORMAT_ARGB8888, 0);
    g_core.textures[2].flags = DX9_TEXTURE_EXTRA_LEVEL;
    g_core.textures[3] = MakeTexture(4, 4, 3, GR_FORMAT_ARGB8888, 0);
    g_core.textures[4] = MakeTexture(64, 64, 7, GR_FORMAT_ARGB8888, 0);
    g_core.textures[4].flags = DX9_TEXTURE_FULL_DETAIL;
    g_core.textures[5] = MakeTexture(64, 64, 2, GR_FORMAT_ARGB8888, 0);
    g_core.textures[6] = MakeTexture(64, 64, 7, GR_FORMAT_ARGB8888, 0);
    g_core.textures[6].flags = DX9_TEXTURE_NO_BUDGET;  // outside the budget, not the quality
    Device(0).Set(GR_MODE_WINDOWED, GR_METRIC_TEXTURE_LOD, 2);
    ASSERT_EQ(Settings(DDI_DIRTY_TEXTURE_LOD), 0u);
    EXPECT_EQ(m_context->texQualitySkip, 2u);
    const uint32_t expect[] = {0, 2, 1, 0, 0, 1, 2};
    for (uint32_t id = 1; id <= 6; ++id)
        EXPECT_EQ(Make(id)->m_skip, expect[id]) << id;
    EXPECT_EQ(Make(1)->m_bytes, Dx9TextureCalcBytes(Make(1), 2));
    // The budget took one further; quality 1 sets them all back to it.
    ASSERT_EQ(Dx9TextureSetSkip(Make(1), 3), 1);
    EXPECT_EQ(m_context->texReducedCount, 1u);
    Device(0).Set(GR_MODE_WINDOWED, GR_METRIC_TEXTURE_LOD, 1);
    ASSERT_EQ(Settings(DDI_DIRTY_TEXTURE_LOD), 0u);
    const uint32_t after[] = {0, 1, 0, 0, 0, 1, 1};
    for (uint32_t id = 1; id <= 6; ++id)
        EXPECT_EQ(Make(id)->m_skip, after[id]) << id;
    EXPECT_EQ(m_context->texReducedCount, 0u);
}

TEST_F(Dx9Tex, OverBudgetTheLeastReducedAndLeastNeededLoseALevelUntilItFits) {
    m_context->vidMemAtReset = 256 * MiB;
    // 1024 x 1024 at 32 bits with a full chain: 4 MiB x 4 / 3; one level
    // less saves 4 MiB.
    DxTexture* a = Record(1, 1024, 11, 0, 1.0f);
    DxTexture* b = Record(2, 1024, 11, 0, 2.0f);
    DxTexture* c = Record(3, 1024, 11, 1, 9.0f);
    DxTexture* d = Record(4, 1024, 11, 0, 0.5f);
    DxTexture* fixed = Record(5, 1024, 11, 0, 99.0f, DX9_TEXTURE_NO_BUDGET);
    DxTexture* last = Record(6, 1024, 4, 3, 99.0f);  // no level left to drop
    DxTexture* old = Record(7, 1024, 11, 0, 99.0f);
    old->m_lastUsedFrame = m_context->frameCount - 1;
    DxTexture* tiny = Record(8, 4, 3, 0, 99.0f);
    // 8 MiB of targets and 250 MiB of textures: the largest key at the
    // lowest skip loses one level, and that is enough.
    m_context->frameResourceBytes = 250 * MiB;
    Dx9TextureBudgetUpkeep(m_context, 8 * MiB);
    EXPECT_EQ(b->m_skip, 1u);
    EXPECT_EQ(a->m_skip + c->m_skip + d->m_skip, 1u);
    EXPECT_EQ(m_context->texLastReductionFrame, m_context->frameCount);
    EXPECT_EQ(m_context->texReducedCount, 3u);  // c, last and now b
    // 22 MiB over: four reductions at most, in that order.
    b->m_skip = 0;
    b->m_bytes = Dx9TextureCalcBytes(b, 0);
    m_context->texReducedCount = 2;
    m_context->frameResourceBytes = 270 * MiB;
    Dx9TextureBudgetUpkeep(m_context, 8 * MiB);
    EXPECT_EQ(b->m_skip, 1u);
    EXPECT_EQ(a->m_skip, 1u);
    EXPECT_EQ(d->m_skip, 1u);
    EXPECT_EQ(c->m_skip, 2u);
    for (DxTexture* untouched : {fixed, old})
        EXPECT_EQ(untouched->m_skip, 0u);
    EXPECT_EQ(last->m_skip, 3u);
    EXPECT_EQ(Dx9TextureSetSkip(tiny, 2), 0);
    // Targets of seven eighths of the memory switch the budget off.
    m_context->frameResourceBytes = 400 * MiB;
    Dx9TextureBudgetUpkeep(m_context, 224 * MiB);
    EXPECT_EQ(b->m_skip, 1u);
}

TEST_F(Dx9Tex, LevelsComeBackOneAFrameFrom601FramesAfterThePressure) {
    m_context->vidMemAtReset = 256 * MiB;
    DxTexture* a = Record(1, 1024, 11, 2, 1.0f);
    DxTexture* b = Record(2, 1024, 11, 1, 0.5f);
    m_context->texLastReductionFrame = m_context->frameCount;
    auto frame = [&](uint32_t advance, uint32_t textures) {
        m_context->frameCount += advance;
        a->m_lastUsedFrame = b->m_lastUsedFrame = m_context->frameCount;
        m_context->frameResourceBytes = textures;
        Dx9TextureBudgetUpkeep(m_context, 8 * MiB);
    };
    frame(600, 10 * MiB);
    EXPECT_EQ(a->m_skip + b->m_skip, 3u);
    frame(1, 10 * MiB);  // 601 frames later: the most reduced first
    EXPECT_EQ(a->m_skip, 1u);
    EXPECT_EQ(b->m_skip, 1u);
    frame(1, 10 * MiB);  // one a frame; among equals the smaller key
    EXPECT_EQ(b->m_skip, 0u);
    EXPECT_EQ(a->m_skip, 1u);
    // Only while the result stays 1 MiB below the memory.
    frame(1, 256 * MiB - 8 * MiB - MiB - 1);
    EXPECT_EQ(a->m_skip, 1u);
    frame(1, 10 * MiB);
    EXPECT_EQ(a->m_skip, 0u);
    EXPECT_EQ(m_context->texReducedCount, 0u);
}

TEST_F(Dx9Tex, SamplersChangeOnlyTheStagesWhoseTextureChangesFromTheHighestDown) {
    for (uint32_t id : {3u, 5u, 7u, 9u})
        g_core.textures[id] = MakeTexture(8, 8, 1, GR_FORMAT_ARGB8888, 0);
    const uint32_t first[] = {5, 9, 3};
    Dx9TextureBindSamplers(m_context, 3, first, 4.0f);
    std::vector<D3dCall> sets = Calls("SetTexture");
    ASSERT_EQ(sets.size(), 3u);
    EXPECT_EQ(sets[0].args[0], 2u);
    EXPECT_EQ(sets[2].args[0], 0u);
    D3dTraceClear();
    const uint32_t second[] = {5, 7};
    Dx9TextureBindSamplers(m_context, 2, second, 1.0f);
    sets = Calls("SetTexture");
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_EQ(sets[0].args, (std::vector<uint64_t>{2, 0}));
    EXPECT_EQ(sets[1].args[0], 1u);
    EXPECT_EQ(sets[1].args[1], uint64_t(reinterpret_cast<uintptr_t>(Texture(7)->m_texture)));
    // Texture 5 stayed on its stage: its key was not lowered.
    EXPECT_EQ(Texture(5)->m_detailKey, 4.0f);
    EXPECT_EQ(Texture(7)->m_detailKey, 1.0f);
    // Created during the frame, none of them added to the frame's bytes.
    EXPECT_EQ(m_context->frameResourceBytes, 0u);
    // A texture bound again in a later frame counts, with the new key.
    ++m_context->frameCount;
    const uint32_t third[] = {9};
    Dx9TextureBindSamplers(m_context, 1, third, 2.0f);
    EXPECT_EQ(m_context->frameResourceBytes, Texture(9)->m_bytes);
    EXPECT_EQ(Texture(9)->m_detailKey, 2.0f);
    EXPECT_EQ(m_context->texLruLast, Texture(9));
    D3dTraceClear();
    Dx9TextureUnbindAll(m_context);
    EXPECT_EQ(D3dTraceCount("SetTexture"), 1u);  // stage 1 was emptied already
    EXPECT_EQ(m_context->texBoundCount, 0u);
    const uint32_t bad[] = {DDI_INVALID_ID, 3};
    EXPECT_ASSERT(Dx9TextureBindSamplers(m_context, 8, bad, 0), "samplerCount <= SHADER_MAX_STAGES");
}

}  // namespace
}  // namespace dx9test
