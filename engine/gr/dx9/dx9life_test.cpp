// The Direct3D device's life on the software device's trace: creation and
// its ladder, settings, reset and loss, scenes, present with the frame cap;
// vertex formats, light slots, gamma ramp and haze.
#include <fstream>
#include <sstream>

#include "base/os/win32/exe/errdump/report.h"
#include "engine/gr/dx9/dx9test.h"
#include "testing/testing.h"

namespace dx9test {
namespace {

using namespace win;

// CreateDevice's arguments (d3d9test.h): behaviour, back-buffer format,
// depth format; Reset's: back-buffer format, depth format.
constexpr unsigned kCreateBehaviour = 3, kCreateFormat = 6, kCreateDepth = 10;
constexpr unsigned kResetDepth = 6;

uint64_t g_now;
std::vector<uint32_t> g_sleeps;
uint64_t TestNow() { return g_now; }
void TestSleep(uint32_t ms) {
    g_sleeps.push_back(ms);
    g_now += uint64_t(ms) * 10000;  // a wait takes its time
}

class Dx9Life : public Dx9Fixture {
protected:
    void SetUp() override {
        Dx9Fixture::SetUp();
        g_now = 1000000000;
        g_sleeps.clear();
        Dx9TestSetClock(TestNow, TestSleep);
    }
    // Command 12, then command 17 with the core's dirty settings.
    Dx9Context* Live(uint32_t dirty = DDI_DIRTY_ALL) {
        EXPECT_EQ(Buffer().Create().Run(), DDI_OK);
        Dx9Context* context = Dx9ContextGet(0);
        EXPECT_TRUE(context && !context->device);
        EXPECT_EQ(Settings(dirty), 0u);
        return context;
    }
    static uint32_t Settings(uint32_t dirty) {
        DdiCmdSettings s{};
        s.dirty = dirty;
        return Buffer().Add(DDI_CMD_SETTINGS, s).Run();
    }
    static uint32_t Present(uint32_t skip = 0) {
        DdiCmdPresent p{};
        p.skip = skip;
        return Buffer().Add(DDI_CMD_PRESENT, p).Run();
    }
    // The input records the back end queued: device errors and resets.
    static std::pair<int, int> DeviceRecords() {
        int errors = 0, resets = 0;
        OsInputRecord r{};
        while (OsInputPop(&r)) {
            errors += r.code == OS_INPUT_DEVICE_ERROR;
            resets += r.code == OS_INPUT_DEVICE_RESET;
        }
        return {errors, resets};
    }
    static std::vector<D3dCall> Calls(const char* method) {
        std::vector<D3dCall> out;
        for (D3dCall& c : D3dTrace())
            if (c.method == method)
                out.push_back(c);
        return out;
    }
    static int64_t RenderState(DWORD state) {
        int64_t value = -1;
        for (const D3dCall& c : Calls("SetRenderState"))
            if (c.args[0] == state)
                value = int64_t(c.args[1]);
        return value;
    }
};

TEST_F(Dx9Life, TheFirstSettingsCreateTheDeviceAndPublishWhatItFound) {
    UseProfiles({Profile("sm2")});
    Dx9Context* context = Live();
    ASSERT_TRUE(context->device);
    EXPECT_FALSE(context->devLost);
    EXPECT_TRUE(context->hasStencil);
    // The first rung: hardware vertex processing on a pure device, D24S8.
    D3dCall create = D3dTraceLast("CreateDevice");
    EXPECT_EQ(create.args[kCreateBehaviour], uint64_t(D3DCREATE_HARDWARE_VERTEXPROCESSING |
                                                      D3DCREATE_PUREDEVICE));
    EXPECT_EQ(create.args[kCreateDepth], uint64_t(D3DFMT_D24S8));
    EXPECT_EQ(D3dTraceCount("CreateDevice"), 1u);
    FakeDevice& d = Device(0);
    for (uint32_t mode = 0; mode < GR_MODES; ++mode) {
        EXPECT_EQ(d.metrics[mode][GR_METRIC_VENDOR_ID], 0x10DEu);
        EXPECT_EQ(d.metrics[mode][GR_METRIC_DEVICE_ID], 0x0421u);
        EXPECT_EQ(d.metrics[mode][GR_METRIC_VIDEO_MEMORY], context->adapter.videoMemory);
        EXPECT_EQ(d.metrics[mode][GR_METRIC_GPU_CLASS_A], context->adapter.tierA);
    }
    EXPECT_EQ(d.Get(GR_METRIC_CAPS), context->adapter.devCaps | DX9_CAPS_STENCIL);
    RECT client{};
    GetClientRect(context->devWindow, &client);
    EXPECT_EQ(d.Get(GR_METRIC_WIDTH), uint32_t(client.right));
    EXPECT_EQ(d.Get(GR_METRIC_HEIGHT), uint32_t(client.bottom));
    EXPECT_EQ(context->backBufferDesc.Width, uint32_t(client.right));
    // A creation is no reset: nothing for the game, no reset counted.
    EXPECT_EQ(DeviceRecords(), std::make_pair(0, 0));
    EXPECT_EQ(d.resets, 0u);
    // Material and render states of every reset.
    EXPECT_EQ(RenderState(D3DRS_DITHERENABLE), 0);
    EXPECT_EQ(RenderState(D3DRS_LOCALVIEWER), 0);
    EXPECT_EQ(D3dTraceCount("SetMaterial"), 1u);

    // A settings change of the reset path resets the device it has.
    d.Set(d.mode, GR_METRIC_MULTISAMPLE, 0);
    EXPECT_EQ(Settings(DDI_DIRTY_MULTISAMPLE), 0u);
    EXPECT_EQ(D3dTraceCount("Reset"), 1u);
    EXPECT_EQ(D3dTraceCount("CreateDevice"), 1u);
    EXPECT_EQ(DeviceRecords(), std::make_pair(0, 1));
    EXPECT_EQ(d.resets, 1u);
    // The texture budget counts from the adapter's video memory, not from
    // what the device says is free (which has the render targets taken
    // off already, and the budget takes them off itself).
    EXPECT_EQ(context->vidMemAtReset, context->adapter.videoMemory);
    EXPECT_LT(context->device->GetAvailableTextureMem(), context->vidMemAtReset);
    // One outside it does not.
    EXPECT_EQ(Settings(DDI_DIRTY_TITLE), 0u);
    EXPECT_EQ(D3dTraceCount("Reset"), 1u);
    EXPECT_EQ(DeviceRecords(), std::make_pair(0, 0));

    EXPECT_EQ(Buffer().Destroy().Run(), DDI_OK);
    EXPECT_EQ(Dx9BindGetRefCount(), 0u);
}

// The program's own adapter, as tests start with it: shader model 2 and
// 256 vertex constants give pixel shaders 1.1, 1.4 and 2.0, usable vertex
// shaders, 67 bones and a pure hardware-vertex-processing device; it
// matches no compatibility rule, so nothing forces software processing.
TEST_F(Dx9Life, TheDefaultAdapterProcessesVerticesOnTheDeviceWithSixtySevenBones) {
    D3dTestReset();
    Dx9Context* context = Live();
    ASSERT_TRUE(context->device);
    constexpr uint32_t kShaders =
        DX9_CAPS_PS11 | DX9_CAPS_PS14 | DX9_CAPS_PS20 | DX9_CAPS_VS_USABLE | DX9_CAPS_VS;
    EXPECT_EQ(context->adapter.devCaps & kShaders, kShaders);
    EXPECT_EQ(context->adapter.compatFlags & COMPAT_DISABLE_HARDWARE_VERTEX_PROCESSING, 0u);
    EXPECT_EQ(context->adapter.vsConstCount, 256u);
    EXPECT_EQ(context->maxBones, 67u);
    EXPECT_FALSE(context->softwareVertexProcessing);
    EXPECT_EQ(D3dTraceCount("CreateDevice"), 1u);
    EXPECT_EQ(D3dTraceLast("CreateDevice").args[kCreateBehaviour],
              uint64_t(D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_PUREDEVICE));
    EXPECT_EQ(Device(0).Get(GR_METRIC_CAPS) & kShaders, kShaders);
}

TEST_F(Dx9Life, CreationClimbsDownTheLadder) {
    UseProfiles({Profile("sm2")});
    D3dFaultAdd({"CreateDevice", D3DERR_NOTAVAILABLE, -1, {{kCreateDepth, D3DFMT_D24S8}}});
    D3dFaultAdd({"CreateDevice", D3DERR_NOTAVAILABLE, -1,
                 {{kCreateBehaviour, D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_PUREDEVICE}}});
    Dx9Context* context = Live();
    ASSERT_TRUE(context->device);
    std::vector<std::pair<uint64_t, uint64_t>> rungs;
    for (const D3dCall& c : Calls("CreateDevice"))
        rungs.emplace_back(c.args[kCreateBehaviour], c.args[kCreateDepth]);
    std::vector<std::pair<uint64_t, uint64_t>> expected = {
        {0x50, D3DFMT_D24S8}, {0x40, D3DFMT_D24S8}, {0x20, D3DFMT_D24S8},
        {0x50, D3DFMT_D16},   {0x40, D3DFMT_D16},
    };
    EXPECT_EQ(rungs, expected);
    EXPECT_FALSE(context->hasStencil);
    EXPECT_FALSE(context->softwareVertexProcessing);
    EXPECT_EQ(context->depthFormat, D3DFMT_D16);
    EXPECT_EQ(Device(0).Get(GR_METRIC_CAPS) & DX9_CAPS_STENCIL, 0u);
}

TEST_F(Dx9Life, CreationFailingEverywhereLeavesTheDeviceLost) {
    D3dFaultAdd({"CreateDevice", D3DERR_NOTAVAILABLE, -1, {}});
    EXPECT_EQ(Buffer().Create().Run(), DDI_OK);
    Dx9Context* context = Dx9ContextGet(0);
    EXPECT_EQ(Settings(DDI_DIRTY_ALL), DX9_UPDATE_FAILED);
    EXPECT_TRUE(context->devLost);
    EXPECT_FALSE(context->device);
    // The soft adapter: pure, plain, then the software fallback, once per
    // depth format.
    EXPECT_EQ(D3dTraceCount("CreateDevice"), 6u);
    EXPECT_EQ(Device(0).Get(GR_METRIC_WIDTH), 0u);
}

TEST_F(Dx9Life, ResetFailingTwiceLosesTheDeviceUntilAFrameRecovers) {
    Dx9Context* context = Live();
    DeviceRecords();
    D3dFaultAdd({"Reset", D3DERR_INVALIDCALL, 2, {}});
    // A new size asked for survives the failed reset: the old back
    // buffer's size read back over it would make the retry ask for the
    // old size again.
    FakeDevice& d = Device(0);
    const uint32_t asked = d.Get(GR_METRIC_WIDTH) + 16;
    d.Set(d.mode, GR_METRIC_WIDTH, asked);
    EXPECT_EQ(Settings(DDI_DIRTY_SIZE), DX9_UPDATE_FAILED);
    EXPECT_TRUE(context->devLost);
    EXPECT_EQ(d.Get(GR_METRIC_WIDTH), asked);
    auto resets = Calls("Reset");
    ASSERT_EQ(resets.size(), 2u);
    EXPECT_EQ(resets[0].args[kResetDepth], uint64_t(D3DFMT_D24S8));
    EXPECT_EQ(resets[1].args[kResetDepth], uint64_t(D3DFMT_D16));
    EXPECT_EQ(D3dTraceCount("TestCooperativeLevel"), 2u);
    EXPECT_EQ(DeviceRecords(), std::make_pair(0, 0));

    // The next scene runs a full update, which resets.
    EXPECT_EQ(Dx9BeginScene(context), DX9_OK);
    EXPECT_FALSE(context->devLost);
    EXPECT_TRUE(context->inScene);
    EXPECT_EQ(D3dTraceCount("Reset"), 3u);
    EXPECT_EQ(context->backBufferDesc.Width, asked);
    EXPECT_EQ(D3dTraceCount("BeginScene"), 1u);
    EXPECT_EQ(Dx9BeginScene(context), DX9_OK);  // open already
    EXPECT_EQ(D3dTraceCount("BeginScene"), 1u);
    EXPECT_EQ(Present(), 0u);
    std::string methods = D3dTraceMethods();
    EXPECT_LT(methods.rfind("EndScene"), methods.rfind("Present"));
    EXPECT_EQ(DeviceRecords(), std::make_pair(0, 1));  // exactly once
}

TEST_F(Dx9Life, PresentLosingTheDeviceAndTheSceneThatRecovers) {
    Dx9Context* context = Live();
    DeviceRecords();
    D3dFaultAdd({"Present", D3DERR_DEVICELOST, 1, {}});
    EXPECT_EQ(Dx9BeginScene(context), DX9_OK);
    EXPECT_EQ(Present(), 0u);
    EXPECT_TRUE(context->devLost);
    EXPECT_FALSE(context->inScene);
    // While lost, a batch in an open scene is skipped with success.
    context->inScene = 1;
    DdiCmdDrawBatch batch{};
    batch.byteCount = sizeof batch;
    EXPECT_EQ(Buffer().Add(DDI_CMD_DRAW_BATCH, batch).Run(), 0u);
    context->inScene = 0;

    EXPECT_EQ(Dx9BeginScene(context), DX9_OK);
    EXPECT_FALSE(context->devLost);
    EXPECT_EQ(D3dTraceCount("Reset"), 1u);
    EXPECT_EQ(Present(), 0u);
    EXPECT_EQ(DeviceRecords(), std::make_pair(0, 1));

    // A reset that still fails answers 2 to the scene.
    D3dFaultAdd({"Present", D3DERR_DEVICELOST, 1, {}});
    EXPECT_EQ(Present(), 0u);
    D3dFaultAdd({"Reset", D3DERR_DEVICELOST, -1, {}});
    EXPECT_EQ(Dx9BeginScene(context), DX9_DEVICE_LOST);
    EXPECT_TRUE(context->devLost);
}

TEST_F(Dx9Life, ARequestedResetReachesTheGameAtTheNextPresent) {
    Dx9Context* context = Live();
    DeviceRecords();
    Dx9DeviceRequestReset(context);
    EXPECT_EQ(SlotCount(1), 0u);
    EXPECT_EQ(Present(), 0u);
    EXPECT_FALSE(context->needReset);
    EXPECT_EQ(SlotCount(1), 1u);
    EXPECT_EQ(DeviceRecords(), std::make_pair(1, 0));
    EXPECT_EQ(Present(), 0u);
    EXPECT_EQ(SlotCount(1), 1u);

    // Command 13 resets unless the adapter's rules say no.
    EXPECT_EQ(Buffer().Type(DDI_CMD_RESET).Run(), 0u);
    EXPECT_EQ(D3dTraceCount("Reset"), 1u);
    context->adapter.compatFlags |= COMPAT_NO_RESET_ON_REQUEST;
    EXPECT_EQ(Buffer().Type(DDI_CMD_RESET).Run(), 0u);
    EXPECT_EQ(D3dTraceCount("Reset"), 1u);
}

struct FormatCase {
    uint32_t mode;
    int colorBits;  // -1: not set
    uint32_t compat;
    D3DFORMAT backBuffer;
    uint32_t dither;
    D3DFORMAT depth;
};

TEST_F(Dx9Life, PresentationSettingsByModeAndColourBits) {
    const FormatCase cases[] = {
        {GR_MODE_FULLSCREEN, 24, 0, D3DFMT_X8R8G8B8, 0, D3DFMT_D24S8},
        {GR_MODE_FULLSCREEN, 16, 0, D3DFMT_R5G6B5, 1, D3DFMT_D24S8},
        {GR_MODE_FULLSCREEN, -1, COMPAT_STENCIL_FULLSCREEN_ONLY, D3DFMT_X8R8G8B8, 0,
         D3DFMT_D24S8},
        {GR_MODE_WINDOWED, 16, COMPAT_STENCIL_FULLSCREEN_ONLY, D3DFMT_X8R8G8B8, 0, D3DFMT_D16},
    };
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mode << " " << c.colorBits);
        TearDown();
        SetUp();
        EXPECT_EQ(Buffer().Create().Run(), DDI_OK);
        Dx9Context* context = Dx9ContextGet(0);
        context->adapter.compatFlags |= c.compat;
        FakeDevice& d = Device(0);
        d.mode = c.mode;
        if (c.colorBits >= 0)
            d.Set(c.mode, GR_METRIC_COLOR_BITS, uint32_t(c.colorBits));
        EXPECT_EQ(Settings(DDI_DIRTY_ALL), 0u);
        D3dCall create = D3dTraceLast("CreateDevice");
        EXPECT_EQ(create.args[kCreateFormat], uint64_t(c.backBuffer));
        EXPECT_EQ(create.args[kCreateDepth], uint64_t(c.depth));
        EXPECT_EQ(RenderState(D3DRS_DITHERENABLE), int64_t(c.dither));
        if (c.mode == GR_MODE_FULLSCREEN) {
            EXPECT_EQ(d.Get(GR_METRIC_COLOR_BITS), c.backBuffer == D3DFMT_R5G6B5 ? 16u : 32u);
        }
    }
}

TEST_F(Dx9Life, TheFrameCapSleepsTheRestOfTheFrame) {
    Dx9Context* context = Live();
    FakeDevice& d = Device(0);
    d.Set(d.mode, GR_METRIC_FRAME_RATE_MAX, 60);
    EXPECT_EQ(Settings(DDI_DIRTY_FRAME_RATE_MAX), 0u);
    EXPECT_EQ(context->minFrameMs, 16u);
    EXPECT_EQ(Present(), 0u);  // long after the last: no sleep
    EXPECT_TRUE(g_sleeps.empty());
    g_now += 5 * 10000;  // 5 ms later
    EXPECT_EQ(Present(), 0u);
    EXPECT_EQ(g_sleeps, std::vector<uint32_t>{11});
    // The frame after a capped one is timed from the end of the wait: it
    // waits too, so the frames keep the cap's rate.
    g_now += 5 * 10000;
    EXPECT_EQ(Present(), 0u);
    EXPECT_EQ(g_sleeps, (std::vector<uint32_t>{11, 11}));
    // Skipping the present still ends the frame, without a sleep.
    uint32_t frame = context->frameCount;
    unsigned presents = D3dTraceCount("Present");
    g_now += 10000;
    EXPECT_EQ(Present(1), 0u);
    EXPECT_EQ(g_sleeps.size(), 2u);
    EXPECT_EQ(D3dTraceCount("Present"), presents);
    EXPECT_EQ(context->frameCount, frame + 1);
    EXPECT_EQ(SlotCount(20), 4u * 2);  // two video-memory counters a frame
    EXPECT_GT(g_counters[GR_COUNTER_VIDMEM_TOTAL], 0u);

    d.Set(d.mode, GR_METRIC_FRAME_RATE_MAX, 0);
    EXPECT_EQ(Settings(DDI_DIRTY_FRAME_RATE_MAX), 0u);
    EXPECT_EQ(context->minFrameMs, 0u);
    EXPECT_EQ(Present(), 0u);
    EXPECT_EQ(g_sleeps.size(), 2u);

    // The frame count skips 0.
    context->frameCount = 0xFFFFFFFF;
    EXPECT_EQ(Present(), 0u);
    EXPECT_EQ(context->frameCount, 1u);
}

TEST_F(Dx9Life, TheDeviceInfoSectionOnceAProcess) {
    UseProfiles({Profile("sm2")});
    Dx9Context* context = Live();
    ErrReport* report = ErrReportCreate();
    ASSERT_TRUE(report);
    ErrReportAppendSections(report);
    std::string text(report->text, report->used);
    ErrReportRelease(report);
    char expected[512];
    snprintf(expected, sizeof expected,
             "*--> DirectX Device Info <--*\r\nVendorId    = 0x10de\r\nDeviceId    = 0x0421\r\n"
             "Version     = 6.14.0011.6921\r\nDescription = Test adapter, shader model 2\r\n"
             "Compat      = 0x%08x\r\nVidMem      = %u MB\r\n",
             unsigned(context->adapter.compatFlags),
             unsigned((uint64_t(context->adapter.videoMemory) + 0x80000) >> 20));
    size_t at = text.rfind("*--> DirectX Device Info");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(text.substr(at, strlen(expected)), expected);
    // A second device adds none.
    EXPECT_EQ(Buffer().Destroy().Run(), DDI_OK);
    Live();
    report = ErrReportCreate();
    ErrReportAppendSections(report);
    std::string again(report->text, report->used);
    ErrReportRelease(report);
    EXPECT_EQ(again.rfind("*--> DirectX Device Info"), at);
}

struct FvfCase {
    uint32_t grfvf;
    uint32_t code;
    uint32_t size;
    bool declaration;
};

TEST_F(Dx9Life, VertexFormatsAndTheirDeclarations) {
    const FvfCase cases[] = {
        {0x305, 0x212, 40, false},
        {0x3, 0x8006, 16, false},
        {0x141, 0x40102, 32, true},
        {0x0, 0x0, 0, false},
        {0x1 | 0x4 | 0x10 | 0x20 | 0x8, 0x30052, 52, true},
    };
    for (const FvfCase& c : cases) {
        EXPECT_EQ(Dx9FvfTranslate(c.grfvf), c.code) << c.grfvf;
        EXPECT_EQ(Dx9FvfVertexSize(c.grfvf), c.size) << c.grfvf;
    }
    EXPECT_ASSERT(Dx9FvfTranslate(GR_FVF_GROUP), "currFlag");
    EXPECT_ASSERT(Dx9FvfTranslate(GR_FVF_TANGENT_FRAME | GR_FVF_NORMAL),
                  "!(grfvf & (GR_FVF_NORMAL | GR_FVF_TANGENT | GR_FVF_BITANGENT))");

    Dx9Context* context = Live();
    Dx9FvfSet(context, 0x212);
    EXPECT_EQ(D3dTraceLast("SetFVF").args[0], 0x212u);
    EXPECT_EQ(D3dTraceCount("CreateVertexDeclaration"), 0u);
    Dx9FvfSet(context, 0x40102);
    Dx9FvfSet(context, 0x40102);
    EXPECT_EQ(D3dTraceCount("CreateVertexDeclaration"), 1u);
    EXPECT_EQ(D3dTraceCount("SetVertexDeclaration"), 2u);
    EXPECT_EQ(Dx9FvfCachedCount(context), 1u);
    IDirect3DVertexDeclaration9* decl = Dx9FvfCreateDeclaration(context, 0x40102);
    ASSERT_TRUE(decl);
    D3DVERTEXELEMENT9 elements[MAXD3DDECLLENGTH + 1]{};
    UINT count = MAXD3DDECLLENGTH + 1;
    ASSERT_EQ(decl->GetDeclaration(elements, &count), D3D_OK);
    decl->Release();
    ASSERT_EQ(count, 6u);  // five and the end
    const unsigned offsets[] = {0, 12, 16, 20, 24};
    const BYTE usages[] = {D3DDECLUSAGE_POSITION, D3DDECLUSAGE_NORMAL, D3DDECLUSAGE_TANGENT,
                           D3DDECLUSAGE_BINORMAL, D3DDECLUSAGE_TEXCOORD};
    for (unsigned i = 0; i < 5; ++i) {
        EXPECT_EQ(elements[i].Offset, offsets[i]) << i;
        EXPECT_EQ(elements[i].Usage, usages[i]) << i;
    }
    EXPECT_EQ(elements[4].Type, D3DDECLTYPE_FLOAT2);
    EXPECT_EQ(elements[5].Stream, 0xFF);

    // A refused declaration is not kept and the next call tries again.
    D3dFaultAdd({"CreateVertexDeclaration", D3DERR_INVALIDCALL, 1, {}});
    unsigned sets = D3dTraceCount("SetVertexDeclaration");
    Dx9FvfSet(context, 0x30052);
    EXPECT_EQ(D3dTraceCount("SetVertexDeclaration"), sets);
    Dx9FvfSet(context, 0x30052);
    EXPECT_EQ(D3dTraceCount("SetVertexDeclaration"), sets + 1);
    EXPECT_EQ(Dx9FvfCachedCount(context), 2u);
    // A reset frees them with the device's resources.
    EXPECT_EQ(Buffer().Type(DDI_CMD_RESET).Run(), 0u);
    EXPECT_EQ(Dx9FvfCachedCount(context), 0u);
}

TEST_F(Dx9Life, LightSlots) {
    Live();
    DdiCmdLight light{};
    light.slot = 31;
    light.lightType = GR_LIGHT_OMNI;
    light.color[0] = 0.25f, light.color[1] = 0.5f, light.color[2] = 1.0f;
    light.color2[0] = 0.1f, light.color2[1] = 0.2f, light.color2[2] = 0.3f;
    light.position[0] = -0.0f, light.position[1] = 2, light.position[2] = 3;
    light.farDistance = 64;
    EXPECT_EQ(Buffer().Add(DDI_CMD_LIGHT, light).Run(), 0u);
    const Dx9Light& slot = Dx9ContextGet(0)->lights[31];
    EXPECT_EQ(slot.type, GR_LIGHT_OMNI);
    EXPECT_EQ(slot.diffuseColor[0], 1.0f);
    EXPECT_EQ(slot.diffuseColor[1], 0.5f);
    EXPECT_EQ(slot.diffuseColor[2], 0.25f);
    EXPECT_EQ(slot.diffuseColor[3], 0.0f);
    EXPECT_EQ(slot.ambientColor[0], 0.3f);
    EXPECT_EQ(slot.ambientColor[2], 0.1f);
    EXPECT_EQ(slot.position[0], 0x80000000u);  // the bits as they came
    EXPECT_EQ(slot.rangeScale, 0.5f);
    EXPECT_EQ(slot.range, 64.0f);
    light.slot = 0;
    light.farDistance = 3e19f;
    EXPECT_EQ(Buffer().Add(DDI_CMD_LIGHT, light).Run(), 0u);
    const Dx9Light& far = Dx9ContextGet(0)->lights[0];
    EXPECT_EQ(far.range, 1e19f);
    EXPECT_EQ(far.rangeScale, 32.0f / 3e19f);
}

std::vector<std::vector<uint32_t>> ReadGammaData() {
    std::ifstream in(TestDataPath("engine/gr/dx9/testdata/gamma.txt"));
    std::vector<std::vector<uint32_t>> rows;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::vector<uint32_t> row;
        uint32_t v;
        while (fields >> v)
            row.push_back(v);
        rows.push_back(row);
    }
    return rows;
}

TEST_F(Dx9Life, GammaRampsMatchAnIndependentSinglePrecisionComputation) {
    auto rows = ReadGammaData();
    ASSERT_EQ(rows.size(), 3u);
    for (const auto& row : rows) {
        ASSERT_EQ(row.size(), 257u);
        D3DGAMMARAMP ramp{};
        Dx9GammaBuild(row[0], &ramp);
        // 1.0 and 2.0 are exact; elsewhere the power may differ in its last bit.
        uint32_t tolerance = row[0] == 0x18000 ? 1 : 0;
        for (unsigned i = 0; i < 256; ++i) {
            EXPECT_LE(std::abs(int(ramp.red[i]) - int(row[i + 1])), int(tolerance))
                << row[0] << " at " << i;
            EXPECT_EQ(ramp.green[i], ramp.red[i]);
            EXPECT_EQ(ramp.blue[i], ramp.red[i]);
        }
    }
    D3DGAMMARAMP zero{}, one{};
    Dx9GammaBuild(0, &zero);
    Dx9GammaBuild(0x10000, &one);
    EXPECT_EQ(memcmp(&zero, &one, sizeof one), 0);
}

TEST_F(Dx9Life, TheGammaRampHandedOverDiffersFromTheOneInForce) {
    UseProfiles({Profile("sm2")});
    FakeDevice& d = Device(0);
    d.mode = GR_MODE_FULLSCREEN;
    d.Set(GR_MODE_FULLSCREEN, GR_METRIC_GAMMA, 0x10000);
    EXPECT_EQ(Buffer().Create().Run(), DDI_OK);
    d.Set(GR_MODE_FULLSCREEN, GR_METRIC_WIDTH, 1024);  // a mode of the display
    d.Set(GR_MODE_FULLSCREEN, GR_METRIC_HEIGHT, 768);
    EXPECT_EQ(Settings(DDI_DIRTY_ALL), 0u);
    Dx9Context* context = Dx9ContextGet(0);
    ASSERT_TRUE(context->device);
    ASSERT_TRUE(context->adapter.devCaps & DX9_CAPS_GAMMA);
    // The device starts with the linear ramp, which gamma 1.0 asks for
    // again: the reset hands it over with entry 255 one off; the update's own
    // gamma step then finds that one in force and hands over the exact ramp.
    EXPECT_EQ(D3dTraceCount("SetGammaRamp"), 2u);
    D3DGAMMARAMP ramp{};
    context->device->GetGammaRamp(0, &ramp);
    EXPECT_EQ(ramp.red[255], 65535);
    EXPECT_EQ(ramp.red[254], 254 * 257);
    EXPECT_EQ(Settings(DDI_DIRTY_GAMMA), 0u);
    context->device->GetGammaRamp(0, &ramp);
    EXPECT_EQ(ramp.red[255], 65534);
    EXPECT_EQ(ramp.green[255], 65534);
    EXPECT_EQ(ramp.blue[255], 65534);
    EXPECT_EQ(ramp.red[254], 254 * 257);
    // Without the gamma metric nothing is handed over.
    d.valid[GR_MODE_FULLSCREEN][GR_METRIC_GAMMA] = false;
    EXPECT_EQ(Settings(DDI_DIRTY_GAMMA), 0u);
    EXPECT_EQ(D3dTraceCount("SetGammaRamp"), 3u);
    D3dCall set = D3dTraceLast("SetGammaRamp");
    EXPECT_EQ(set.args[0], 0u);  // swap chain 0
}

TEST_F(Dx9Life, HazeIsOnlyOnWithADepthRange) {
    Dx9Context* context = Live();
    DdiCmdHaze haze{};
    haze.color = 0x00FF8000;
    haze.nearDistance = 10;
    haze.farDistance = 50;
    EXPECT_EQ(Buffer().Add(DDI_CMD_HAZE, haze).Run(), 0u);
    EXPECT_TRUE(context->hazeEnabled);
    EXPECT_EQ(context->hazeParams[2], 1.0f / 40);
    EXPECT_EQ(context->hazeParams[3], 50.0f / 40);
    EXPECT_EQ(context->hazeColorVec[0], 1.0f);
    EXPECT_EQ(context->hazeColorVec[1], 128 * (1.0f / 255));
    EXPECT_EQ(context->hazeColorVec[2], 0.0f);
    EXPECT_EQ(context->hazeColorVec[3], 1.0f);
    // Far 0, or far equal to near (which would divide by zero), is off; the
    // values stay.
    for (float farDistance : {0.0f, 10.0f}) {
        haze.farDistance = farDistance;
        haze.color = 0;
        EXPECT_EQ(Buffer().Add(DDI_CMD_HAZE, haze).Run(), 0u);
        EXPECT_FALSE(context->hazeEnabled);
        EXPECT_EQ(context->hazeColor, 0x00FF8000u);
        EXPECT_EQ(context->hazeParams[1], 50.0f);
    }

    DdiCmdHazeHeight height{};
    height.lower = 2;
    height.upper = 6;
    EXPECT_EQ(Buffer().Add(DDI_CMD_HAZE_HEIGHT, height).Run(), 0u);
    EXPECT_TRUE(context->hazeHeightEnabled);
    const float expected[4] = {2, 1.0f / 8, 1.0f / 4, 6.0f / 4};
    for (unsigned i = 0; i < 4; ++i)
        EXPECT_EQ(context->hazeHeightParams[i], expected[i]) << i;
    context->adapter.compatFlags |= COMPAT_NO_HAZE_HEIGHT;
    height.upper = 1;
    EXPECT_EQ(Buffer().Add(DDI_CMD_HAZE_HEIGHT, height).Run(), 0u);
    EXPECT_TRUE(context->hazeHeightEnabled);  // ignored
}

}  // namespace
}  // namespace dx9test

namespace dx9test {
namespace {

using namespace win;

class Dx9LifeSwitch : public Dx9Fixture {
protected:
    // A live windowed device whose full-screen settings ask for a refresh
    // rate the display lacks.
    Dx9Context* LiveWithBadRate() {
        EXPECT_EQ(Buffer().Create().Run(), DDI_OK);
        FakeDevice& d = Device(0);
        d.Set(GR_MODE_FULLSCREEN, GR_METRIC_WIDTH, 1024);
        d.Set(GR_MODE_FULLSCREEN, GR_METRIC_HEIGHT, 768);
        d.Set(GR_MODE_FULLSCREEN, GR_METRIC_REFRESH_RATE, 85);
        DdiCmdSettings s{};
        s.dirty = DDI_DIRTY_ALL;
        EXPECT_EQ(Buffer().Add(DDI_CMD_SETTINGS, s).Run(), 0u);
        Dx9Context* context = Dx9ContextGet(0);
        EXPECT_TRUE(context->device);
        return context;
    }
    static void AltEnter(Dx9Context* context) {
        SendMessageW(context->devWindow, WM_SYSCOMMAND, SC_KEYMENU, 13);
    }
};

TEST_F(Dx9LifeSwitch, AltEnterRetriesFullScreenAtTheDefaultRate) {
    Dx9Context* context = LiveWithBadRate();
    AltEnter(context);
    EXPECT_EQ(context->devMode, GR_MODE_FULLSCREEN);
    EXPECT_FALSE(context->devLost);
    EXPECT_EQ(Device(0).metrics[GR_MODE_FULLSCREEN][GR_METRIC_REFRESH_RATE], 0u);
    // 85 Hz refused with either depth format, then the default taken.
    EXPECT_EQ(D3dTraceCount("Reset"), 3u);
    EXPECT_EQ(D3dTraceLast("Reset").args[4], 0u);  // not windowed
}

TEST_F(Dx9LifeSwitch, AltEnterGoesBackToTheWindowWhenFullScreenFails) {
    Dx9Context* context = LiveWithBadRate();
    D3dFaultAdd({"Reset", D3DERR_INVALIDCALL, -1, {{4, 0}}});  // every full-screen reset
    AltEnter(context);
    EXPECT_EQ(context->devMode, GR_MODE_WINDOWED);
    EXPECT_FALSE(context->devLost);
    EXPECT_EQ(Device(0).metrics[GR_MODE_FULLSCREEN][GR_METRIC_REFRESH_RATE], 85u);
    EXPECT_EQ(D3dTraceCount("Reset"), 5u);
    EXPECT_EQ(D3dTraceLast("Reset").args[4], 1u);
}

}  // namespace
}  // namespace dx9test

namespace dx9test {
namespace {

using namespace win;

class Dx9Cursor : public Dx9Fixture {};

TEST_F(Dx9Cursor, TheCursorTextureBecomesTheWindowsCursor) {
    std::memset(g_texturePixels, 0, sizeof g_texturePixels);
    g_texturePixels[0] = 0x80123456;       // alpha 128: opaque
    g_texturePixels[1] = 0x7FFFFFFF;       // alpha 127: transparent
    g_texturePixels[31 * 32 + 31] = 0xFFABCDEF;
    EXPECT_EQ(Buffer().Create().Run(), DDI_OK);
    DdiCmdSettings settings{};
    settings.dirty = DDI_DIRTY_ALL;
    EXPECT_EQ(Buffer().Add(DDI_CMD_SETTINGS, settings).Run(), 0u);
    Dx9Context* context = Dx9ContextGet(0);
    ASSERT_TRUE(context->device);
    ASSERT_TRUE(context->adapter.devCaps & DX9_CAPS_HAL);
    EXPECT_FALSE(context->hwCursor);  // no texture yet

    DdiCmdCursor cursor{};
    cursor.textureId = 5;
    cursor.hotX = 3;
    cursor.hotY = 4;
    EXPECT_EQ(Buffer().Add(DDI_CMD_CURSOR, cursor).Run(), 0u);
    HCURSOR made = context->hwCursor;
    ASSERT_TRUE(made);
    EXPECT_EQ(GetCursor(), made);
    EXPECT_EQ(GetClassLongPtrW(context->devWindow, GCLP_HCURSOR), reinterpret_cast<uintptr_t>(made));
    std::vector<uint32_t> pixels;
    int w = 0, h = 0;
    POINT hot{};
    ASSERT_TRUE(WinCursorGetImage(made, &pixels, &w, &h, &hot));
    EXPECT_EQ(w, 32);
    EXPECT_EQ(h, 32);
    EXPECT_EQ(hot.x, 3);
    EXPECT_EQ(hot.y, 4);
    EXPECT_EQ(pixels[0], 0xFF123456u);
    EXPECT_EQ(pixels[1], 0u);
    EXPECT_EQ(pixels[2], 0u);
    EXPECT_EQ(pixels[31 * 32 + 31], 0xFFABCDEFu);

    // The window sets it again when the mouse moves over it.
    SetCursor(nullptr);
    SendMessageW(context->devWindow, WM_MOUSEMOVE, 0, 0);
    EXPECT_EQ(GetCursor(), made);

    // Without a hardware device: 7, the cursor stays.
    context->adapter.devCaps &= ~DX9_CAPS_HAL;
    cursor.textureId = 6;
    EXPECT_EQ(Buffer().Add(DDI_CMD_CURSOR, cursor).Run(), DX9_NOT_SUPPORTED);
    EXPECT_EQ(context->hwCursor, made);
    EXPECT_EQ(context->cursorTexture, 5u);
    context->adapter.devCaps |= DX9_CAPS_HAL;

    // A 16-bit display: the colours go through R5G6B5.
    context->displayMode.Format = D3DFMT_R5G6B5;
    Dx9CursorBuild(context);
    ASSERT_TRUE(WinCursorGetImage(context->hwCursor, &pixels, &w, &h, &hot));
    EXPECT_EQ(pixels[31 * 32 + 31], 0xFFADCFEFu);
    EXPECT_EQ(pixels[1], 0u);

    // No texture: no cursor at all.
    cursor.textureId = DDI_INVALID_ID;
    EXPECT_EQ(Buffer().Add(DDI_CMD_CURSOR, cursor).Run(), 0u);
    EXPECT_FALSE(context->hwCursor);
    EXPECT_EQ(GetCursor(), nullptr);
    EXPECT_EQ(GetClassLongPtrW(context->devWindow, GCLP_HCURSOR), 0u);
}

}  // namespace
}  // namespace dx9test
