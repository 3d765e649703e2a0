/*
 * Exercises the Direct3D object as a program would: loaded from the module, asked about its
 * adapters, then told to create devices. The tests share the fixture's module, object and device
 * pointers, along with a list of adapters, a list of injected faults and a trace of calls.
 * Adapters have to be chosen before Bind, because the object reads them when it is created.
 * Injected faults name a method, a result, how often to answer and which arguments to match; the
 * trace then shows what was asked and answered.
 */
#include <cstring>

#include "platform/d3d9/d3dfixture.h"

namespace {

using namespace d3dtest;

using D3dObject = D3dFixture;

TEST_F(D3dObject, BindsThroughTheModuleTableOnlyForSdk32) {
    ASSERT_TRUE(Bind());
    auto create =
        reinterpret_cast<Direct3DCreate9Proc>(GetProcAddress(m_module, "Direct3DCreate9"));
    // D3D_SDK_VERSION is 32, so 31 stands for a program built against another version.
    EXPECT_EQ(create(31), nullptr);
    // Marking the library absent affects loading; the function pointer fetched earlier is still
    // called below.
    ModuleSetPresent("d3d9.dll", false);
    EXPECT_EQ(LoadLibraryA("d3d9.dll"), nullptr);  // a machine without the library
    // The count of 1 makes the fault answer once, and the empty list lets it match any arguments.
    D3dFaultAdd({"Direct3DCreate9", E_FAIL, 1, {}});
    EXPECT_EQ(create(D3D_SDK_VERSION), nullptr);
    // One call from Bind and two from here. The refused and faulted calls are traced too, while
    // the failed LoadLibraryA adds nothing.
    EXPECT_EQ(D3dTraceMethods(), "Direct3DCreate9 Direct3DCreate9 Direct3DCreate9");
}

// The program's adapter is the software device: shader model 2 with 256
// vertex constants, its vertices processed as on hardware.
TEST_F(D3dObject, TheDefaultAdapterIsTheSoftwareDevice) {
    // The reset comes before Bind, so that the new object sees the default adapters.
    D3dTestReset();
    IDirect3D9* d3d = Bind();
    ASSERT_TRUE(d3d);
    D3DADAPTER_IDENTIFIER9 id{};
    ASSERT_EQ(d3d->GetAdapterIdentifier(0, 0, &id), D3D_OK);
    EXPECT_STREQ(id.Description, "Software device");
    D3DCAPS9 caps{};
    ASSERT_EQ(d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps), D3D_OK);
    EXPECT_EQ(caps.PixelShaderVersion, D3DPS_VERSION(2, 0));
    EXPECT_EQ(caps.VertexShaderVersion, D3DVS_VERSION(2, 0));
    EXPECT_EQ(caps.MaxVertexShaderConst, 256u);
    EXPECT_TRUE(caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT);
    // Passes only if the profile has both the hardware transform and the pure device capability.
    ASSERT_EQ(Create(D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_PUREDEVICE), D3D_OK);
}

// Each profile answers through every query the adapter probe makes.
TEST_F(D3dObject, ProfilesAnswerCapsIdentifierModesAndFormats) {
    // These expectations are written out by hand, so a wrong edit of a profile shows; most other
    // values below are compared with the profile itself.
    struct Case {
        const char* profile;
        bool hwVertex;
        bool r32fTarget;
        bool multisample;
    };
    const Case cases[] = {
        {"soft", true, true, false},
        {"sm2", true, true, true},
        {"sm3", true, true, true},
        {"sm1", true, false, true},
        {"fixed", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile);
        const D3dProfile& p = *D3dProfileFind(c.profile);
        // Two adapters with the same profile make index 1 valid and index 2 the first one out of
        // range.
        D3dTestSetAdapters({p, p});
        IDirect3D9* d3d = m_d3d = nullptr;
        // Each profile needs a new object, as an existing one keeps the adapters it was created
        // with.
        ASSERT_TRUE(d3d = Bind());
        EXPECT_EQ(d3d->GetAdapterCount(), 2u);

        D3DCAPS9 caps{};
        ASSERT_EQ(d3d->GetDeviceCaps(1, D3DDEVTYPE_HAL, &caps), D3D_OK);
        // The ordinal comes from the index asked for, not from the profile, which is why the caps
        // are read from the second adapter.
        EXPECT_EQ(caps.AdapterOrdinal, 1u);
        EXPECT_EQ(caps.VertexShaderVersion, p.vertexShaderVersion);
        EXPECT_EQ(caps.PixelShaderVersion, p.pixelShaderVersion);
        EXPECT_EQ(caps.MaxVertexShaderConst, p.maxVertexShaderConst);
        EXPECT_EQ((caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT) != 0, c.hwVertex);
        EXPECT_EQ(caps.MaxAnisotropy, p.maxAnisotropy);
        EXPECT_EQ(caps.TextureFilterCaps, p.textureFilterCaps);
        EXPECT_EQ(d3d->GetDeviceCaps(2, D3DDEVTYPE_HAL, &caps), D3DERR_INVALIDCALL);

        D3DADAPTER_IDENTIFIER9 id{};
        ASSERT_EQ(d3d->GetAdapterIdentifier(0, 0, &id), D3D_OK);
        EXPECT_EQ(id.VendorId, p.vendorId);
        EXPECT_EQ(id.DeviceId, p.deviceId);
        EXPECT_EQ(uint64_t(id.DriverVersion), p.driverVersion);
        EXPECT_STREQ(id.Description, p.description);

        ASSERT_EQ(d3d->GetAdapterModeCount(0, D3DFMT_X8R8G8B8), p.modeCount);
        // The modes are listed for X8R8G8B8 alone, so a 16-bit format counts none.
        EXPECT_EQ(d3d->GetAdapterModeCount(0, D3DFMT_R5G6B5), 0u);
        D3DDISPLAYMODE mode{};
        for (unsigned i = 0; i < p.modeCount; ++i) {
            ASSERT_EQ(d3d->EnumAdapterModes(0, D3DFMT_X8R8G8B8, i, &mode), D3D_OK);
            EXPECT_EQ(std::memcmp(&mode, &p.modes[i], sizeof mode), 0);
        }
        // One past the last mode is how a program that enumerates without a count finds the end.
        EXPECT_EQ(d3d->EnumAdapterModes(0, D3DFMT_X8R8G8B8, p.modeCount, &mode),
                  D3DERR_INVALIDCALL);
        ASSERT_EQ(d3d->GetAdapterDisplayMode(0, &mode), D3D_OK);
        EXPECT_EQ(mode.Width, p.desktop.Width);

        D3DFORMAT x8 = D3DFMT_X8R8G8B8;
        // Fixes the adapter, display format and resource type, leaving the two arguments that
        // choose the list and the entry.
        auto check = [&](DWORD usage, D3DFORMAT f) {
            return d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, x8, usage, D3DRTYPE_TEXTURE, f);
        };
        // The first two formats are in both the new and the old texture list, and R8G8B8 is in
        // neither.
        EXPECT_EQ(check(0, D3DFMT_A8R8G8B8), D3D_OK);
        EXPECT_EQ(check(0, D3DFMT_DXT5), D3D_OK);
        EXPECT_EQ(check(0, D3DFMT_R8G8B8), D3DERR_NOTAVAILABLE);
        EXPECT_EQ(check(D3DUSAGE_RENDERTARGET, D3DFMT_R32F),
                  c.r32fTarget ? D3D_OK : D3DERR_NOTAVAILABLE);
        EXPECT_EQ(d3d->CheckDepthStencilMatch(0, D3DDEVTYPE_HAL, x8, x8, D3DFMT_D24S8), D3D_OK);
        // Differs from the call above in the depth argument alone, so the refusal can come only
        // from there.
        EXPECT_EQ(d3d->CheckDepthStencilMatch(0, D3DDEVTYPE_HAL, x8, x8, D3DFMT_A8R8G8B8),
                  D3DERR_NOTAVAILABLE);

        DWORD qualities = 0;
        // Four samples is exactly the maximum of "sm1" and below the 8 of "sm2" and "sm3".
        EXPECT_EQ(d3d->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, x8, 0, 4, &qualities),
                  c.multisample ? D3D_OK : D3DERR_NOTAVAILABLE);
        HRESULT nonMaskable = d3d->CheckDeviceMultiSampleType(
            0, D3DDEVTYPE_HAL, x8, 0, D3DMULTISAMPLE_NONMASKABLE, &qualities);
        EXPECT_EQ(nonMaskable, c.multisample ? D3D_OK : D3DERR_NOTAVAILABLE);
        // The count is written on success only, so after a refusal there is nothing to compare.
        if (c.multisample) {
            EXPECT_EQ(qualities, p.multiSampleQualities);
        }
        // Sixteen is a legal type but above every profile's maximum, hence NOTAVAILABLE and not
        // INVALIDCALL. It also shows that the qualities pointer may be null.
        EXPECT_EQ(d3d->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, x8, 0, 16, nullptr),
                  D3DERR_NOTAVAILABLE);
        // The object goes before the module that made it, and the pointers are cleared so that the
        // fixture keeps none to something released.
        d3d->Release();
        m_d3d = nullptr;
        FreeLibrary(m_module);
        m_module = nullptr;
    }
}

// The probe asserts on anything but OK and NOTAVAILABLE, so an injected
// answer must reach it unchanged, and only for the format it names.
TEST_F(D3dObject, InjectedFormatAnswersReachTheCaller) {
    ASSERT_TRUE(Bind());
    // The -1 sets no limit on how often the fault answers, and the pair matches argument 5, the
    // format. The DXT3 call passes between two DXT1 calls that both fail.
    D3dFaultAdd({"CheckDeviceFormat", D3DERR_NOTAVAILABLE, -1, {{5, D3DFMT_DXT1}}});
    D3DFORMAT x8 = D3DFMT_X8R8G8B8;
    EXPECT_EQ(m_d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, x8, 0, D3DRTYPE_TEXTURE, D3DFMT_DXT1),
              D3DERR_NOTAVAILABLE);
    EXPECT_EQ(m_d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, x8, 0, D3DRTYPE_TEXTURE, D3DFMT_DXT3),
              D3D_OK);
    EXPECT_EQ(m_d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, x8, 0, D3DRTYPE_TEXTURE, D3DFMT_DXT1),
              D3DERR_NOTAVAILABLE);
    D3dFaultAdd({"GetAdapterDisplayMode", D3DERR_DEVICELOST, 1, {}});
    D3DDISPLAYMODE mode{};
    EXPECT_EQ(m_d3d->GetAdapterDisplayMode(0, &mode), D3DERR_DEVICELOST);
    // The fault above was good for one call, so the second gets the real answer.
    EXPECT_EQ(m_d3d->GetAdapterDisplayMode(0, &mode), D3D_OK);
    // The trace holds the injected result with the arguments as passed, just as for a real answer.
    D3dCall last = D3dTraceLast("CheckDeviceFormat");
    EXPECT_EQ(last.args, (std::vector<uint64_t>{0, D3DDEVTYPE_HAL, x8, 0, D3DRTYPE_TEXTURE,
                                                D3DFMT_DXT1}));
    EXPECT_EQ(last.result, D3DERR_NOTAVAILABLE);
}

// The back end's creation ladder: pure hardware, hardware, software, each
// with D24S8 then D16. Faults per behaviour and depth format drive it.
TEST_F(D3dObject, CreationFollowsBehaviourAndDepthFaults) {
    DWORD pure = D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_PUREDEVICE;
    // The pair compares the whole behaviour value, so this rule leaves plain hardware creation
    // alone.
    D3dFaultAdd({"CreateDevice", D3DERR_NOTAVAILABLE, -1, {{3, pure}}});
    // Both pairs must match: hardware with D24S8 fails, and hardware with D16 gets through.
    D3dFaultAdd({"CreateDevice", D3DERR_OUTOFVIDEOMEMORY, -1,
                 {{3, D3DCREATE_HARDWARE_VERTEXPROCESSING}, {10, D3DFMT_D24S8}}});
    struct Step {
        DWORD behaviour;
        D3DFORMAT depth;
        HRESULT want;
    };
    const Step ladder[] = {
        {pure, D3DFMT_D24S8, D3DERR_NOTAVAILABLE},
        {pure, D3DFMT_D16, D3DERR_NOTAVAILABLE},
        {D3DCREATE_HARDWARE_VERTEXPROCESSING, D3DFMT_D24S8, D3DERR_OUTOFVIDEOMEMORY},
        {D3DCREATE_HARDWARE_VERTEXPROCESSING, D3DFMT_D16, D3D_OK},
    };
    for (const Step& s : ladder) {
        // Fresh parameters for each step, because creation writes the final sizes and format back
        // into them.
        D3DPRESENT_PARAMETERS pp = Windowed(s.depth);
        EXPECT_EQ(CreateWith(pp, s.behaviour), s.want);
        // CreateDevice clears the pointer first, so a failed step leaves null. The last step
        // leaves a live device, which is released below.
        EXPECT_EQ(m_device != nullptr, s.want == D3D_OK);
    }
    // Windowed with zero sizes: the client area and the desktop format.
    D3DPRESENT_PARAMETERS pp = Windowed(D3DFMT_D16);
    EXPECT_EQ(pp.BackBufferWidth, 0u);
    m_device->Release();
    m_device = nullptr;
    ASSERT_EQ(CreateWith(pp), D3D_OK);
    // The zero sizes were replaced by the client area of the fixture's window, 64 by 48.
    EXPECT_EQ(pp.BackBufferWidth, 64u);
    EXPECT_EQ(pp.BackBufferHeight, 48u);
    EXPECT_EQ(pp.BackBufferFormat, D3DFMT_X8R8G8B8);
    D3dCall last = D3dTraceLast("CreateDevice");
    EXPECT_EQ(last.args[3], D3DCREATE_HARDWARE_VERTEXPROCESSING);
    // Argument 10 of the traced call is the automatic depth format.
    EXPECT_EQ(last.args[10], D3DFMT_D16);
}

// The "fixed" profile has no hardware vertices and no multisampling, so it can refuse the most.
// The first four cases are stopped by the checks in CreateDevice before a device exists; the later
// refusals come from the device's Init.
TEST_F(D3dObject, CreationRefusesWhatTheAdapterOrParametersForbid) {
    UseProfile("fixed");
    struct Case {
        const char* what;
        DWORD behaviour;
        // A plain function pointer, so the lambdas below cannot capture anything.
        void (*edit)(D3DPRESENT_PARAMETERS&);
        HRESULT want;
    };
    auto none = [](D3DPRESENT_PARAMETERS&) {};
    const Case cases[] = {
        {"hardware vertices without the cap", D3DCREATE_HARDWARE_VERTEXPROCESSING, none,
         D3DERR_INVALIDCALL},
        {"no vertex processing chosen", 0, none, D3DERR_INVALIDCALL},
        {"two kinds of vertex processing",
         D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_HARDWARE_VERTEXPROCESSING, none,
         D3DERR_INVALIDCALL},
        {"pure without hardware", D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_PUREDEVICE,
         none, D3DERR_INVALIDCALL},
        {"multisampling the adapter lacks", D3DCREATE_SOFTWARE_VERTEXPROCESSING,
         [](D3DPRESENT_PARAMETERS& p) { p.MultiSampleType = 2; }, D3DERR_INVALIDCALL},
        {"a colour format for depth", D3DCREATE_SOFTWARE_VERTEXPROCESSING,
         [](D3DPRESENT_PARAMETERS& p) { p.AutoDepthStencilFormat = D3DFMT_A8R8G8B8; },
         D3DERR_INVALIDCALL},
        {"full screen in no listed mode", D3DCREATE_SOFTWARE_VERTEXPROCESSING,
         [](D3DPRESENT_PARAMETERS& p) {
             p.Windowed = 0;
             // 1000x700 is in no mode table, so full screen has nothing to switch to.
             p.BackBufferWidth = 1000;
             p.BackBufferHeight = 700;
             p.BackBufferFormat = D3DFMT_X8R8G8B8;
         },
         D3DERR_INVALIDCALL},
        {"full screen 16-bit in a listed mode", D3DCREATE_SOFTWARE_VERTEXPROCESSING,
         [](D3DPRESENT_PARAMETERS& p) {
             // 800x600 is listed with X8R8G8B8 only, yet the 16-bit format is accepted at that
             // size: full screen is not tied to the format of the listed mode.
             p.Windowed = 0;
             p.BackBufferWidth = 800;
             p.BackBufferHeight = 600;
             p.BackBufferFormat = D3DFMT_R5G6B5;
         },
         D3D_OK},
        {"software vertices", D3DCREATE_SOFTWARE_VERTEXPROCESSING, none, D3D_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        D3DPRESENT_PARAMETERS pp = Windowed();
        c.edit(pp);
        EXPECT_EQ(CreateWith(pp, c.behaviour), c.want);
        // The cases that succeed leave a device, which must go before the next case creates its
        // own.
        if (m_device) {
            m_device->Release();
            m_device = nullptr;
        }
    }
}

}  // namespace
