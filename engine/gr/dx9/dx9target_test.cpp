// Clearing, render targets, the viewport, clip planes, the back-buffer copy
// and the frame read-back, on the software device and its trace.
#include "engine/gr/dx9/dx9restest.h"
#include "testing/testing.h"

namespace dx9test {
namespace {

using namespace win;

// What the read-back callback received.
struct ReadBack {
    unsigned calls = 0;
    bool bits = false;
    uint32_t format = 0, width = 0, height = 0, pitch = 0;
    std::vector<uint8_t> rows;  // the source rows, packed
};
// Shared by the tests and the callback: its address travels as the command's user pointer, and
// ReadFrame replaces it before each run, so calls counts one run only.
ReadBack g_read;

void TargetRecord(void* user, uint32_t value, uint32_t width, uint32_t height, const void* source,
            uint32_t sourceFormat, uint32_t sourceWidth, uint32_t sourceHeight, uint32_t pitch) {
    // The caller's words come back unchanged.
    EXPECT_EQ(user, &g_read);
    // 77, 5 and 6 are the words ReadFrame puts into the command. They differ from the real format
    // and size, so a back end passing on its own values here would fail.
    EXPECT_EQ(value, 77u);
    EXPECT_EQ(width, 5u);
    EXPECT_EQ(height, 6u);
    ++g_read.calls;
    g_read.bits = source != nullptr;
    g_read.format = sourceFormat;
    g_read.width = sourceWidth;
    g_read.height = sourceHeight;
    g_read.pitch = pitch;
    g_read.rows.clear();
    // A null source still counts as a call and has its format, size and pitch recorded; only rows
    // stays empty.
    if (!source)
        return;
    // Bytes of pixels in a row, without padding: 48 pixels of a 16-bit format give 48 * 16 / 8 =
    // 96. The source advances by pitch, which may be larger, so the padding never reaches rows.
    uint32_t row = sourceWidth * ImgFmtGetBitCount(sourceFormat) / 8;
    for (uint32_t y = 0; y < sourceHeight; ++y) {
        auto* p = static_cast<const uint8_t*>(source) + size_t(y) * pitch;
        g_read.rows.insert(g_read.rows.end(), p, p + row);
    }
}

uint32_t ReadFrame() {
    g_read = ReadBack{};
    DdiCmdReadFrame c{};
    c.convert = TargetRecord;
    c.format = 77;
    c.width = 5;
    c.height = 6;
    c.bits = &g_read;
    return Buffer().Add(DDI_CMD_READ_FRAME, c).Run();
}

// The colour in an image-library format, by the image library.
std::vector<uint8_t> Encode(uint32_t color, uint32_t format) {
    // Four bytes hold one pixel of the widest format used here; the resize below trims them to the
    // format's own size, two bytes for a 16-bit one.
    std::vector<uint8_t> out(4);
    uint8_t* dest = out.data();
    auto* source = reinterpret_cast<uint8_t*>(&color);
    uint32_t pitch = 4, sourcePitch = 4;
    ImgBlt(&dest, nullptr, format, &pitch, &source, nullptr, GR_FORMAT_ARGB8888, &sourcePitch,
           Coord2u{1, 1}, 1, 0, nullptr);
    out.resize(ImgFmtGetBitCount(format) / 8);
    return out;
}

bool AllPixels(const std::vector<uint8_t>& rows, const std::vector<uint8_t>& pixel) {
    // Empty rows fail, so a callback without bits cannot pass for a match. Refusing a partial last
    // pixel also keeps std::equal inside rows.
    if (rows.empty() || rows.size() % pixel.size())
        return false;
    for (size_t i = 0; i < rows.size(); i += pixel.size())
        if (!std::equal(pixel.begin(), pixel.end(), rows.begin() + ptrdiff_t(i)))
            return false;
    return true;
}

class Dx9Target : public Dx9Res {
protected:
    // A render-target texture of w x h in ARGB 8888.
    static void ScriptTarget(uint32_t id, uint32_t w, uint32_t h) {
        // The images stay empty, as a target gets its contents from clears and copies. BltLevel
        // would index past them if the back end asked for this texture's pixels.
        FakeTexture t;
        t.width = w;
        t.height = h;
        t.flags = DDI_TEXTURE_RENDER_TARGET;
        t.choices = {GR_FORMAT_ARGB8888};
        t.bits = {32};
        g_core.textures[id] = t;
    }
    // Arguments are indexed from 0 in the order of the Direct3D method's parameters, without the
    // interface itself: index 3 of CreateOffscreenPlainSurface is the pool, index 4 of StretchRect
    // the filter.
    static std::vector<uint64_t> LastArgs(const char* method) {
        return D3dTraceLast(method).args;
    }
};

TEST_F(Dx9Target, AClearedFrameReadsBackAsTheColoursEncodingInEveryDisplayFormat) {
    struct Case {
        D3DFORMAT display;
        uint32_t format;
    };
    const Case cases[] = {
        {D3DFMT_X8R8G8B8, GR_FORMAT_ARGB8888},
        {D3DFMT_R5G6B5, GR_FORMAT_RGB565},
        {D3DFMT_X1R5G5B5, GR_FORMAT_ARGB1555},
        {D3DFMT_A4R4G4B4, GR_FORMAT_ARGB4444},
    };
    // Red, green and blue all differ, so swapped channels show up in the comparison.
    const uint32_t color = 0xFF3070C0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.display);
        Dx9Context* context = Live("sm2", 48, 20, c.display);
        ASSERT_EQ(Clear(GR_CLEAR_COLOR | GR_CLEAR_DEPTH, color), 0u);
        ASSERT_EQ(ReadFrame(), 0u);
        EXPECT_EQ(g_read.calls, 1u);
        EXPECT_TRUE(g_read.bits);
        EXPECT_EQ(g_read.format, c.format);
        EXPECT_EQ(g_read.width, 48u);
        EXPECT_EQ(g_read.height, 20u);
        EXPECT_GE(g_read.pitch, 48 * ImgFmtGetBitCount(c.format) / 8);
        EXPECT_TRUE(AllPixels(g_read.rows, Encode(color, c.format)));
        // The read ended the scene; the surface stays for the next read.
        EXPECT_FALSE(context->inScene);
        ASSERT_TRUE(context->readbackSurface);
        ASSERT_EQ(ReadFrame(), 0u);
        // The count spans both reads, so 1 means that the second read created nothing.
        EXPECT_EQ(D3dTraceCount("CreateOffscreenPlainSurface"), 1u);
        EXPECT_EQ(LastArgs("CreateOffscreenPlainSurface")[3], uint64_t(D3DPOOL_SYSTEMMEM));
        // SetUp runs once for the whole loop, so each case has to destroy its device and reset the
        // software Direct3D before the next one goes live.
        EXPECT_EQ(Buffer().Destroy().Run(), 0u);
        D3dTestReset();
    }
}

TEST_F(Dx9Target, AReadBackThatCannotLockCallsOnceWithoutBitsAndALostDeviceNotAtAll) {
    Live("sm2", 32, 16);
    ASSERT_EQ(Clear(GR_CLEAR_COLOR, 0xFF102030), 0u);
    D3dFaultAdd({"LockRect", D3DERR_INVALIDCALL, 1, {}});
    // The command itself answers 0 although the lock failed; the callback learns of it from the
    // null source and zero pitch, while the format is still reported.
    ASSERT_EQ(ReadFrame(), 0u);
    EXPECT_EQ(g_read.calls, 1u);
    EXPECT_FALSE(g_read.bits);
    EXPECT_EQ(g_read.pitch, 0u);
    EXPECT_EQ(g_read.format, uint32_t(GR_FORMAT_ARGB8888));
    // A failed copy still reaches the lock: the callback comes with what
    // the surface holds.
    D3dFaultAdd({"GetRenderTargetData", D3DERR_NOTAVAILABLE, 1, {}});
    ReadFrame();
    EXPECT_EQ(g_read.calls, 1u);
    Dx9ContextGet(0)->devLost = 1;
    // ReadFrame has cleared the record, so the zero below means that the callback did not run, not
    // that an old count was kept.
    ASSERT_EQ(ReadFrame(), 0u);
    EXPECT_EQ(g_read.calls, 0u);
}

TEST_F(Dx9Target, AMultisampledBackBufferIsResolvedBeforeItIsRead) {
    Dx9Context* context = Live("sm2", 40, 24, 0, 1);
    // Guards the premise: on a back buffer without multisampling the checks below would say
    // nothing about resolving.
    ASSERT_NE(context->backBufferDesc.MultiSampleType, uint32_t(D3DMULTISAMPLE_NONE));
    ASSERT_EQ(Clear(GR_CLEAR_COLOR, 0xFF804020), 0u);
    // Drops the calls made while the device was set up, so those found below belong to the read.
    D3dTraceClear();
    ASSERT_EQ(ReadFrame(), 0u);
    std::vector<uint64_t> made = LastArgs("CreateRenderTarget");
    ASSERT_EQ(made.size(), 6u);
    EXPECT_EQ(made[0], 40u);
    EXPECT_EQ(made[1], 24u);
    EXPECT_EQ(made[3], uint64_t(D3DMULTISAMPLE_NONE));
    EXPECT_EQ(made[5], 0u);  // not lockable
    EXPECT_EQ(LastArgs("StretchRect")[4], uint64_t(D3DTEXF_POINT));
    EXPECT_EQ(g_read.calls, 1u);
    EXPECT_TRUE(AllPixels(g_read.rows, Encode(0xFF804020, GR_FORMAT_ARGB8888)));
    // Without room for the resolving surface the back buffer is read as it
    // is: the device refuses that copy, and the callback still comes.
    D3dFaultAdd({"CreateRenderTarget", D3DERR_OUTOFVIDEOMEMORY, 2, {}});
    ReadFrame();
    EXPECT_EQ(D3dTraceCount("EvictManagedResources"), 1u);
    EXPECT_EQ(g_read.calls, 1u);
}

TEST_F(Dx9Target, TheViewportIsAFractionOfTheTargetMeasuredFromTheBottom) {
    Live("sm2", 800, 600);
    struct Case {
        float x0, y0, x1, y1;
        uint64_t x, y, w, h;
    };
    // Fractions count y upwards, Direct3D counts it downwards from the top, so y = (1 - y1) *
    // height. In the last case x = 0.25 * 800 = 200, y = (1 - 0.5) * 600 = 300, the width is 0.5 *
    // 800 = 400 and the height 0.5 * 600 = 300.
    const Case cases[] = {
        {0, 0, 1, 1, 0, 0, 800, 600},
        {0, 0.5f, 1, 1, 0, 0, 800, 300},
        {0.25f, 0, 0.75f, 0.5f, 200, 300, 400, 300},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(Viewport(c.x0, c.y0, c.x1, c.y1), 0u);
        std::vector<uint64_t> v = LastArgs("SetViewport");
        EXPECT_EQ(v, (std::vector<uint64_t>{c.x, c.y, c.w, c.h, D3dFloatArg(0), D3dFloatArg(1)}));
    }
    // Without the apply flag the fractions wait for the next settings.
    D3dTraceClear();
    ASSERT_EQ(Viewport(0, 0, 0.5f, 0.5f, 0), 0u);
    EXPECT_EQ(D3dTraceCount("SetViewport"), 0u);
    ASSERT_EQ(Settings(DDI_DIRTY_VIEWPORT), 0u);
    // 0.5 * 800 = 400 shows that the fractions stored by the unapplied command are the ones used.
    EXPECT_EQ(LastArgs("SetViewport")[2], 400u);
}

TEST_F(Dx9Target, ATextureTargetGetsADepthSurfaceThatGrowsToCoverEveryTarget) {
    Dx9Context* context = Live("sm2", 800, 600);
    // Targets 1 and 2 each exceed the 800 x 600 back buffer in at least one direction and so need
    // a depth surface of their own; target 3 fits inside it.
    ScriptTarget(1, 1024, 1024);
    ScriptTarget(2, 512, 2048);
    ScriptTarget(3, 256, 256);
    ASSERT_EQ(Target(1), 0u);
    EXPECT_EQ(context->devRenderTarget, 1u);
    std::vector<uint64_t> depth = LastArgs("CreateDepthStencilSurface");
    EXPECT_EQ(depth[0], 1024u);
    EXPECT_EQ(depth[1], 1024u);
    EXPECT_EQ(depth[2], uint64_t(context->depthFormat));
    EXPECT_EQ(depth[5], 1u);  // discardable
    ASSERT_EQ(Target(2), 0u);
    depth = LastArgs("CreateDepthStencilSurface");
    // Each side grows separately to the larger of old and new: max(1024, 512) = 1024 and max(1024,
    // 2048) = 2048. The surface therefore still covers target 1.
    EXPECT_EQ(depth[0], 1024u);
    EXPECT_EQ(depth[1], 2048u);
    // A target inside the back buffer uses the device's own depth buffer.
    D3dTraceClear();
    ASSERT_EQ(Target(3), 0u);
    EXPECT_EQ(D3dTraceCount("CreateDepthStencilSurface"), 0u);
    EXPECT_EQ(LastArgs("SetDepthStencilSurface")[0],
              uint64_t(reinterpret_cast<uintptr_t>(context->depthSurface)));
    // The viewport follows the target's size.
    ASSERT_EQ(Viewport(0, 0, 1, 0.5f), 0u);
    // The upper bound 0.5 is now taken of the 256-high texture: 0.5 * 256 = 128.
    EXPECT_EQ(LastArgs("SetViewport")[3], 128u);
    // Without depth a target has none, and clearing depth is refused.
    ASSERT_EQ(Target(3, 0), 0u);
    EXPECT_EQ(LastArgs("SetDepthStencilSurface")[0], 0u);
    // The second argument is the text of the asserted condition, so rewording that assertion in
    // the back end means changing it here too.
    EXPECT_ASSERT(Clear(GR_CLEAR_DEPTH, 0), "!context->depthDisabled");
    // Back to the back buffer.
    ASSERT_EQ(Target(DDI_INVALID_ID), 0u);
    EXPECT_FALSE(context->depthDisabled);
    // No viewport command was sent since the switch: the kept fractions are applied again to the
    // new target, 1 * 800 = 800.
    EXPECT_EQ(LastArgs("SetViewport")[2], 800u);
    // A texture that is no target answers 7; a driver error asks for a reset.
    g_core.textures[4] = MakeTexture(8, 8, 1, GR_FORMAT_ARGB8888, 0);
    EXPECT_EQ(Target(4), uint32_t(DDI_NOT_SUPPORTED));
    DdiCmdRenderTarget rt{};
    D3dFaultAdd({"SetRenderTarget", D3DERR_DRIVERINTERNALERROR, 1, {}});
    rt.textureId = 3;
    EXPECT_EQ(Dx9RenderTargetSet(context, &rt), uint32_t(DX9_TARGET_FAILED));
    EXPECT_TRUE(context->needReset);
    // Out of video memory for the depth surface: the target is set all the same.
    rt.textureId = 1;
    rt.useDepthBuffer = 1;
    // Target 1 must need a new depth surface for the fault to be reached. With the old size kept,
    // 1024 x 2048 would already cover it and nothing would be created. The pointer is cleared
    // because its reference has just been given up.
    context->targetDepthSurface->Release();
    context->targetDepthSurface = nullptr;
    context->rtDepthWidth = context->rtDepthHeight = 0;
    D3dFaultAdd({"CreateDepthStencilSurface", D3DERR_OUTOFVIDEOMEMORY, 1, {}});
    EXPECT_EQ(Dx9RenderTargetSet(context, &rt), uint32_t(DX9_OUT_OF_VIDEO_MEMORY));
    EXPECT_EQ(context->devRenderTarget, 1u);
    // Target 1 is still current, and a texture may not be released while it is the render target.
    EXPECT_ASSERT(Release(DDI_TEXTURE, 1), "textureId != IDxDeviceGetRenderTarget(context)");
}

TEST_F(Dx9Target, DepthClearsTakeTheBackBuffersColourOnlyUnderTheCompatibilityFlag) {
    Dx9Context* context = Live("sm2", 64, 64);
    ScriptTarget(1, 32, 32);
    struct Case {
        uint32_t compat, target;
        uint64_t flags;
    };
    // The last two cases share the flag and differ only in the target: colour joins the depth
    // clear for the back buffer, not for a texture.
    const Case cases[] = {
        {0, DDI_INVALID_ID, D3DCLEAR_ZBUFFER},
        {0x80000, DDI_INVALID_ID, D3DCLEAR_ZBUFFER | D3DCLEAR_TARGET},
        {0x80000, 1, D3DCLEAR_ZBUFFER},
    };
    for (const Case& c : cases) {
        // Written straight into the live context, so one device serves all the cases; the flag has
        // to be read at each clear for this to work.
        context->adapter.compatFlags = c.compat;
        ASSERT_EQ(Target(c.target), 0u);
        ASSERT_EQ(Clear(GR_CLEAR_DEPTH, 0), 0u);
        EXPECT_EQ(LastArgs("Clear")[2], c.flags) << c.compat << " " << c.target;
        EXPECT_EQ(LastArgs("Clear")[4], D3dFloatArg(1.0f));
    }
    // Stencil only with a stencil buffer.
    ASSERT_EQ(Clear(GR_CLEAR_STENCIL, 0), 0u);
    EXPECT_EQ(LastArgs("Clear")[2] & D3DCLEAR_STENCIL, context->hasStencil ? D3DCLEAR_STENCIL : 0u);
}

TEST_F(Dx9Target, ClipPlanesAreKeptOnALostDeviceAndCountedAtTheNextUpdate) {
    Dx9Context* context = Live("sm2", 64, 64);
    // Sends one clip-plane command followed by four floats a plane, numbered 0, 1, 2 and so on.
    // Two planes end with 7, which is what clipPlaneArray[7] is checked for.
    auto planes = [](uint32_t count, uint32_t apply) {
        Buffer b;
        DdiCmdClipPlanes c{};
        c.applyNow = apply;
        c.count = count;
        b.Add(DDI_CMD_CLIP_PLANES, c);
        for (uint32_t i = 0; i < 4 * count; ++i) {
            float f = float(i);
            auto* p = reinterpret_cast<uint8_t*>(&f);
            b.Bytes().insert(b.Bytes().end(), p, p + 4);
        }
        // Add wrote the size of the fixed struct only. The size is the command's first word and
        // has to cover the floats behind it, so it is patched once they are in place.
        uint32_t size = uint32_t(b.Bytes().size());
        std::memcpy(b.Bytes().data(), &size, 4);
        return b.Run();
    };
    ASSERT_EQ(planes(1, 1), 0u);
    EXPECT_EQ(context->clipPlanes, 1u);
    context->devLost = 1;
    ASSERT_EQ(planes(2, 1), 0u);
    EXPECT_EQ(context->clipPlaneArray.size(), 8u);
    EXPECT_EQ(context->clipPlaneArray[7], 7.0f);
    // While the device is lost the new planes are stored, but the count in use stays at the one
    // plane set before.
    EXPECT_EQ(context->clipPlanes, 1u);
    context->devLost = 0;
    ASSERT_EQ(Settings(DDI_DIRTY_CLIP_PLANES), 0u);
    EXPECT_EQ(context->clipPlanes, 2u);
    // The frustum form keeps its id.
    float matrix[16] = {};
    Dx9ClipSetFrustum(context, matrix, 9);
    EXPECT_EQ(Dx9GetFrustumId(context), 9u);
    // A null matrix is accepted only together with DDI_INVALID_ID.
    EXPECT_ASSERT(Dx9ClipSetFrustum(context, nullptr, 3), "frustumId == DDI_INVALID_ID || matrix");
}

TEST_F(Dx9Target, TheBackBufferIsCopiedIntoATextureOfItsSizeOnly) {
    Dx9Context* context = Live("sm2", 64, 32);
    ScriptTarget(1, 64, 32);
    ScriptTarget(2, 32, 32);
    ASSERT_EQ(Clear(GR_CLEAR_COLOR, 0xFF00FF00), 0u);
    DdiCmdCopyToTexture copy{};
    copy.textureId = 1;
    EXPECT_EQ(Dx9BackBufferCopy(context, &copy), uint32_t(DX9_OK));
    // Source and texture have the same size, so no filter is asked for, unlike the point filter of
    // the multisample resolve.
    EXPECT_EQ(LastArgs("StretchRect")[4], uint64_t(D3DTEXF_NONE));
    copy.textureId = 2;
    EXPECT_EQ(Dx9BackBufferCopy(context, &copy), uint32_t(DX9_NOT_SUPPORTED));
    // What was copied reads back from the texture once it is the target,
    // through its system-memory copy.
    ASSERT_EQ(Target(1), 0u);
    ASSERT_EQ(ReadFrame(), 0u);
    EXPECT_EQ(g_read.calls, 1u);
    EXPECT_EQ(g_read.format, uint32_t(GR_FORMAT_ARGB8888));
    EXPECT_EQ(g_read.width, 64u);
    EXPECT_TRUE(AllPixels(g_read.rows, Encode(0xFF00FF00, GR_FORMAT_ARGB8888)));
    ASSERT_TRUE(Texture(1)->m_bufferStaging);
    // A driver error reading the target asks for a reset; no callback.
    D3dFaultAdd({"GetRenderTargetData", D3DERR_DRIVERINTERNALERROR, 1, {}});
    // This read bypasses ReadFrame, so the record is cleared by hand; otherwise the one call of
    // the earlier read would still be counted.
    g_read = ReadBack{};
    DdiCmdReadFrame read{};
    read.convert = TargetRecord;
    read.bits = &g_read;
    EXPECT_EQ(Dx9FrameRead(context, &read), uint32_t(DX9_TARGET_FAILED));
    EXPECT_TRUE(context->needReset);
    EXPECT_EQ(g_read.calls, 0u);
    // Texture 1 is still the target, and the copy requires the back buffer to be current.
    EXPECT_ASSERT(Dx9BackBufferCopy(context, &copy), "context->devRenderTarget == DDI_INVALID_ID");
    context->devLost = 1;
    // The target is unchanged, yet the answer is a plain error code: the lost device is noticed
    // before the target is asserted.
    EXPECT_EQ(Dx9BackBufferCopy(context, &copy), uint32_t(DX9_DEVICE_LOST));
}

}  // namespace
}  // namespace dx9test
