// Adapters: capability and compatibility words from caps profiles, the
// compatibility tables, video memory and the commands that read them.
#include "engine/gr/dx9/dx9test.h"
#include "platform/module/providers.h"
#include "testing/testing.h"

namespace dx9test {
namespace {

using namespace win;

// Most tests here edit a caps profile, enumerate it afresh and check the resulting record. Video
// memory is the exception to a fresh start: it survives a rebind until Dx9TestForgetVideoMemory is
// called.
class Dx9Adapters : public Dx9Fixture {
protected:
    // The first adapter as the back end records it for this profile.
    static Dx9Adapter Enumerate(const D3dProfile& profile) {
        UseProfiles({profile});
        // Unbinding first makes Dx9Bind build the adapter list again from the new profile, so one
        // test can call Enumerate several times.
        Dx9TestUnbindAll();
        EXPECT_TRUE(Dx9Bind());
        Dx9Adapter a{};
        // If the list is empty the record stays all zero, and the caller's own checks then fail as
        // well.
        EXPECT_TRUE(Dx9AdapterGet(0, &a));
        return a;
    }
    // A driver of 0 keeps the version in the base profile. The system defaults to 5.1, Windows XP.
    static D3dProfile With(const char* base, DWORD vendor, DWORD device, uint64_t driver = 0,
                           DWORD osMajor = 5, DWORD osMinor = 1) {
        D3dProfile p = Profile(base);
        p.vendorId = vendor;
        p.deviceId = device;
        if (driver)
            p.driverVersion = driver;
        p.osMajor = osMajor;
        p.osMinor = osMinor;
        return p;
    }
    // Sixteen bits a part, the most significant first, so versions compare as integers:
    // 6.14.10.5664 becomes 0x0006000E000A1620.
    static uint64_t Driver(unsigned a, unsigned b, unsigned c, unsigned d) {
        return uint64_t(a) << 48 | uint64_t(b) << 32 | uint64_t(c) << 16 | d;
    }
};

TEST_F(Dx9Adapters, TheTablesHoldEveryRecord) {
    // Exact counts, so adding or dropping a table record means changing these numbers too.
    EXPECT_EQ(Dx9CompatChips().count, 129u);
    EXPECT_EQ(Dx9CompatRules().count, 62u);
    EXPECT_EQ(Dx9CompatVendors().count, 10u);
    EXPECT_EQ(Dx9CompatOsCodes().count, 6u);
    EXPECT_EQ(Dx9CompatTiers().count, 13u);
    struct Case {
        // Vendor and device go in, and the last two columns are the expected answers. A known
        // vendor with an unlisted device still gets its code, with class 0, while an unknown
        // vendor gets 0 for both.
        uint32_t vendor, device, code, chipClass;
    };
    // The first record that holds the device wins.
    for (const Case& c : std::vector<Case>{{0x1002, 0x4337, 3, 10},
                                           {0x10DE, 0x031A, 6, 46},
                                           {0x10DE, 0x031B, 6, 46},
                                           {0x10DE, 0x0324, 6, 47},
                                           {0x10DE, 0x0325, 6, 48},
                                           {0x8086, 0x2582, 4, 30},
                                           {0x12D2, 0x0019, 6, 38},
                                           {0x1023, 0x9850, 9, 0},  // its range holds nothing
                                           {0x10DE, 0x9999, 6, 0},
                                           {0xFFFE, 0x0001, 0, 0}}) {
        // No row expects 99, so a lookup that leaves an output unwritten fails.
        uint32_t code = 99, chipClass = 99;
        Dx9CompatFindChip(c.vendor, c.device, &code, &chipClass);
        EXPECT_EQ(code, c.code) << std::hex << c.vendor << " " << c.device;
        EXPECT_EQ(chipClass, c.chipClass) << std::hex << c.vendor << " " << c.device;
    }
    // The major version is in the low byte and the minor in the next, as GetVersion returns them:
    // 0x5A04 is major 4, minor 0x5A = 90.
    EXPECT_EQ(Dx9CompatOsCode(0x5A04), 3u);   // 4.90
    EXPECT_EQ(Dx9CompatOsCode(0x0006), 6u);   // 6.0
    EXPECT_EQ(Dx9CompatOsCode(0x0106), 0u);   // 6.1
    EXPECT_EQ(Dx9CompatOsCode(0x12340105), 5u);  // the low word only
}

TEST_F(Dx9Adapters, RulesApplyWithinTheirDriverRange) {
    // nVidia class 46 between 6.14.10.5664 (in) and 6.14.10.5673 (out).
    EXPECT_EQ(Dx9CompatRuleFlags(6, 46, 5, Driver(6, 14, 10, 5664)) & 0x208, 0x208u);
    // The mask singles out two bits, so flags from other rules that match the same chip do not
    // disturb the check.
    EXPECT_EQ(Dx9CompatRuleFlags(6, 46, 5, Driver(6, 14, 10, 5673)) & 0x208, 0u);
    EXPECT_EQ(Dx9CompatRuleFlags(6, 46, 5, Driver(6, 14, 10, 5663)) & 0x208, 0u);
    // Before 6.0 every nVidia driver loses the stencil in a window.
    EXPECT_TRUE(Dx9CompatRuleFlags(6, 0, 0, Driver(5, 99, 0, 0)) & 0x4000);
    EXPECT_EQ(Dx9CompatRuleFlags(0, 0, 0, Driver(1, 0, 0, 1)), 0u);
}

TEST_F(Dx9Adapters, TheProgramsOwnAdapterMatchesNoChipOrRule) {
    Dx9Adapter a = Enumerate(Profile("soft"));
    // Compares the whole word, so any flag from the tables would fail it. The one bit left comes
    // from the profile having no user clip planes.
    EXPECT_EQ(a.compatFlags, COMPAT_USER_CLIP_IN_SHADER);
    EXPECT_EQ(a.tierA, 2u);
    EXPECT_EQ(a.tierB, 2u);
    EXPECT_EQ(a.vendorName[0], 0);
    EXPECT_EQ(a.vsConstCount, 256u);
    EXPECT_EQ(a.videoMemory, 256u << 20);
    // Vertex shaders without pixel shaders are not used.
    D3dProfile noPixel = Profile("soft");
    // The profile still offers vertex shaders. They go because the enumeration drops them when
    // pixel shaders 1.1 are missing.
    noPixel.pixelShaderVersion = 0;
    a = Enumerate(noPixel);
    EXPECT_FALSE(a.devCaps & (DX9_CAPS_VS | DX9_CAPS_VS_USABLE | DX9_CAPS_PS11));
    // The count is filled in only for an adapter that keeps its vertex shaders.
    EXPECT_EQ(a.vsConstCount, 0u);
}

TEST_F(Dx9Adapters, OldSystemsLoseBothShaderKinds) {
    // The control case: the same chip on the default system keeps all three bits, so the losses
    // below come from the system version alone.
    Dx9Adapter modern = Enumerate(With("sm2", 0x1002, 0x9442));
    EXPECT_EQ(modern.devCaps & (DX9_CAPS_PS11 | DX9_CAPS_VS | DX9_CAPS_VS_USABLE),
              uint32_t(DX9_CAPS_PS11 | DX9_CAPS_VS | DX9_CAPS_VS_USABLE));
    // Versions 4.0, 4.10 and 4.90 are Windows 95 or NT 4, 98 and Me.
    for (auto [major, minor] : {std::pair{4u, 0u}, {4u, 10u}, {4u, 90u}}) {
        Dx9Adapter a = Enumerate(With("sm2", 0x1002, 0x9442, 0, major, minor));
        EXPECT_FALSE(a.devCaps & (DX9_CAPS_PS11 | DX9_CAPS_VS | DX9_CAPS_VS_USABLE))
            << major << "." << minor;
        EXPECT_EQ(a.vsConstCount, 0u);
    }
}

TEST_F(Dx9Adapters, NvidiaOnVistaKeepsItsDeviceThroughResetRequests) {
    // Version 6.0 is Vista and 6.1 is Windows 7. Only the system differs between the two lines, so
    // the flag must hang on it.
    EXPECT_TRUE(Enumerate(With("sm2", 0x10DE, 0x0421, 0, 6, 0)).compatFlags & 0x2000);
    EXPECT_FALSE(Enumerate(With("sm2", 0x10DE, 0x0421, 0, 6, 1)).compatFlags & 0x2000);
}

TEST_F(Dx9Adapters, IntelClass30RunsVertexShaders11InSoftwareWith64MB) {
    Dx9Adapter a = Enumerate(With("sm2", 0x8086, 0x2582));
    // Requires all three bits at once; a nonzero test would pass with just one.
    EXPECT_EQ(a.compatFlags & 0x14000040u, 0x14000040u);
    EXPECT_EQ(a.vsVersion, 0xFFFE0101u);
    EXPECT_EQ(a.devCaps & 0xC00100u, 0xC00100u);
    // The figure comes from the compatibility flag, not from a probe. It holds only while video
    // memory is still undecided when this adapter is enumerated.
    EXPECT_EQ(a.videoMemory, 64u << 20);
    EXPECT_EQ(a.vendorName, std::u16string(u"intel"));
    EXPECT_EQ(a.tierA, 1u);
    EXPECT_EQ(a.tierB, 1u);
}

TEST_F(Dx9Adapters, NonMaskableAntialiasingWithOneQualityLevel) {
    D3dProfile ati = With("sm3", 0x1002, 0x9442);
    ati.maxMultiSample = 1;  // no 2, 3 or 4 samples
    ati.multiSampleQualities = 1;
    Dx9Adapter a = Enumerate(ati);
    // 0x3C00 covers the four antialiasing levels. A single quality level gives levels 1 and 3
    // here, but levels 1 and 2 with the NVIDIA vendor id below.
    EXPECT_EQ(a.devCaps & 0x3C00u, uint32_t(DX9_CAPS_AA1 | DX9_CAPS_AA3));
    EXPECT_EQ(a.msaaNonMaskable, 1u);
    EXPECT_EQ(std::vector<uint32_t>(a.msaaQualityTable, a.msaaQualityTable + 5),
              (std::vector<uint32_t>{0, 0, 0, 1, 1}));
    D3dProfile nv = ati;
    nv.vendorId = 0x10DE;
    nv.deviceId = 0x0421;
    a = Enumerate(nv);
    EXPECT_EQ(a.devCaps & 0x3C00u, uint32_t(DX9_CAPS_AA1 | DX9_CAPS_AA2));
    EXPECT_EQ(std::vector<uint32_t>(a.msaaQualityTable, a.msaaQualityTable + 5),
              (std::vector<uint32_t>{0, 0, 1, 2, 2}));
    nv.multiSampleQualities = 2;
    // The second quality level adds level 3: 0x1C00 is the first three of the four bits.
    EXPECT_EQ(Enumerate(nv).devCaps & 0x3C00u, 0x1C00u);
    // Real sample counts: no non-maskable table.
    a = Enumerate(With("sm3", 0x1002, 0x9442));
    // With 2, 3 or 4 real samples available the enumeration returns before it asks for the
    // non-maskable type.
    EXPECT_EQ(a.devCaps & 0x3C00u, 0x3C00u);
    EXPECT_EQ(a.msaaNonMaskable, 0u);
}

TEST_F(Dx9Adapters, CapabilityBitsFollowTheDevice) {
    Dx9Adapter a = Enumerate(With("sm3", 0x1002, 0x9442));
    // Filters, gamma, HAL, 4 and 8 samples, any texture size, pixel shaders 1.1-2.0.
    EXPECT_EQ(a.devCaps & 0x3F1FF, 0x3F1FFu);
    EXPECT_TRUE(a.devCaps & DX9_CAPS_NONPOW2);
    // The smaller of the profile's blend stages and simultaneous textures.
    EXPECT_EQ(a.maxStages, 8u);
    // compat 0x10 (an ATI class 13 chip) drops anisotropy however the device filters.
    a = Enumerate(With("sm3", 0x1002, 0x4237));
    EXPECT_TRUE(a.compatFlags & COMPAT_NO_ANISOTROPY);
    // 0xE covers the three anisotropy bits, for 4, 8 and 16.
    EXPECT_EQ(a.devCaps & 0xE, 0u);
    EXPECT_EQ(a.tierA, 1u);
    EXPECT_EQ(a.tierB, 0u);
    EXPECT_EQ(a.vendorName, std::u16string(u"ati"));
}

TEST_F(Dx9Adapters, VertexShaderConstantsAreClampedTo96Through256) {
    // One value below the range, its lower edge, one inside and one above.
    for (auto [reported, used] : {std::pair{64u, 96u}, {96u, 96u}, {200u, 200u}, {1024u, 256u}}) {
        D3dProfile p = With("sm3", 0x1002, 0x9442);
        p.maxVertexShaderConst = reported;
        Dx9Adapter a = Enumerate(p);
        EXPECT_EQ(a.vsConstCount, used) << reported;
        EXPECT_EQ(a.vsConstBase, 128u);
    }
}

TEST_F(Dx9Adapters, AdaptersThatCannotRasteriseAreLeftOut) {
    D3dProfile soft = Profile("soft");
    // Clears the hardware rasterisation bit, without which a HAL adapter is not recorded.
    soft.devCaps = 0;
    UseProfiles({soft, Profile("sm2")});
    ASSERT_TRUE(Dx9Bind());
    ASSERT_EQ(Dx9AdapterCount(), 1u);
    Dx9Adapter a{};
    ASSERT_TRUE(Dx9AdapterGet(0, &a));
    // List position 0 now holds Direct3D ordinal 1, so the two numbers cannot be used for one
    // another.
    EXPECT_EQ(a.ordinal, 1u);
    EXPECT_FALSE(Dx9AdapterGet(1, &a));
}

TEST_F(Dx9Adapters, VideoMemoryComesOnceFromTheDiagnosticsThenDirectDraw) {
    D3dProfile p = Profile("soft");
    // 4096 << 20 is 2^32, which is 0 in 32 bits.
    p.videoMemory = 4096ull << 20;  // saturates instead of wrapping to 0
    EXPECT_EQ(Enumerate(p).videoMemory, 0xFFF00000u);
    p.videoMemory = 512ull << 20;   // decided once a process
    EXPECT_EQ(Enumerate(p).videoMemory, 0xFFF00000u);
    Dx9TestForgetVideoMemory();
    // Without saturation 6144 MB would wrap to a believable 2048 MB, so this catches what a mere
    // test for 0 would miss.
    p.videoMemory = 6144ull << 20;
    EXPECT_EQ(Enumerate(p).videoMemory, 0xFFF00000u);

    // Without the diagnostics and without DirectDraw: nothing known.
    Dx9TestForgetVideoMemory();
    // This fault lasts to the end of the test, so each later figure can only come from DirectDraw.
    D3dFaultAdd(D3dFault{"DxDiagDisplayMemory", E_FAIL, -1, {}});
    p.videoMemory = 128ull << 20;
    EXPECT_EQ(Enumerate(p).videoMemory, 0u);
    // DirectDraw answers when a test installs it, unless it fails too.
    Dx9TestForgetVideoMemory();
    ModuleRegister(DdrawModuleDesc());
    EXPECT_EQ(Enumerate(p).videoMemory, 128u << 20);
    // Shows that the LoadLibraryA in the DirectDraw probe is matched by its FreeLibrary.
    EXPECT_EQ(ModuleLoadCount("ddraw.dll"), 0u);  // freed again
    Dx9TestForgetVideoMemory();
    // Both sources now fail. The DirectDraw probe has to return 0, not whatever total held when
    // the call failed.
    D3dFaultAdd(D3dFault{"GetAvailableVidMem", E_FAIL, 1, {}});
    EXPECT_EQ(Enumerate(p).videoMemory, 0u);
}

TEST_F(Dx9Adapters, ProbeAndModeCommandsReadTheList) {
    UseProfiles({Profile("sm2")});
    // Eight characters leave room for seven and the terminator, hence the name cut to "Test ad".
    char16_t name[8];
    uint32_t caps = 0, memory = 0;
    ASSERT_EQ(Buffer().Probe(0, &caps, &memory, name, 8).Run(), DDI_OK);
    EXPECT_EQ(std::u16string(name), u"Test ad");
    EXPECT_TRUE(caps & DX9_CAPS_HAL);
    EXPECT_EQ(memory, 256u << 20);
    uint32_t width = 0, height = 0, bits = 0, rate = 0;
    // Writes into the variables above, so after the loop they describe the last mode that was
    // read.
    auto mode = [&](uint32_t adapter, uint32_t index) {
        DdiCmdEnumMode cmd{};
        cmd.adapter = adapter;
        cmd.mode = index;
        cmd.width = &width;
        cmd.height = &height;
        cmd.colorBits = &bits;
        cmd.refreshRate = &rate;
        return Buffer().Add(DDI_CMD_ENUM_MODE, cmd).Run();
    };
    for (uint32_t i = 0; i < 6; ++i) {
        ASSERT_EQ(mode(0, i), DDI_OK) << i;
        EXPECT_EQ(bits, 24u);  // only X8R8G8B8 modes are listed
    }
    // These are the values of mode 5, the last of the six.
    EXPECT_EQ(width, 1600u);
    EXPECT_EQ(height, 1200u);
    EXPECT_EQ(rate, 60u);
    // Index 6 is one past the last mode, and adapter 1 is one past the only adapter.
    EXPECT_EQ(mode(0, 6), DDI_NO_MODE);
    EXPECT_EQ(mode(1, 0), DDI_NO_DEVICE);
}

TEST_F(Dx9Adapters, VendorCommandAndDisabledCaps) {
    // An ATI driver that misreports: command 7 says so.
    UseProfiles({With("sm3", 0x1002, 0x9442, Driver(6, 14, 10, 6000))});
    ASSERT_EQ(Buffer().Create().Run(), DDI_OK);
    // Neither 0 nor 1, so the check below proves that the command wrote it.
    uint32_t usable = 9;
    // Just large enough for "ati" and its terminator.
    char16_t name[4];
    DdiCmdGetVendor vendor{};
    vendor.usable = &usable;
    vendor.nameChars = 4;
    vendor.name = name;
    EXPECT_EQ(Buffer().Add(DDI_CMD_GET_VENDOR, vendor).Run(), DDI_OK);
    EXPECT_EQ(usable, 0u);
    EXPECT_EQ(std::u16string(name), u"ati");

    Dx9Context* context = Dx9ContextGet(0);
    uint32_t before = context->adapter.devCaps;
    ASSERT_TRUE(before & DX9_CAPS_VS_USABLE);
    // Set by hand so that the published word must differ from the context's own by the stencil
    // bit.
    context->hasStencil = 1;
    DdiCmdDisableCaps disable{};
    // Names DX9_CAPS_VS alone; the command has to take DX9_CAPS_VS_USABLE away with it.
    disable.mask = DX9_CAPS_VS;
    EXPECT_EQ(Buffer().Add(DDI_CMD_DISABLE_CAPS, disable).Run(), DDI_OK);
    EXPECT_EQ(context->adapter.devCaps, before & ~uint32_t(DX9_CAPS_VS | DX9_CAPS_VS_USABLE));
    FakeDevice& d = Device(0);
    EXPECT_TRUE(d.Valid(GR_METRIC_CAPS));
    EXPECT_EQ(d.Get(GR_METRIC_CAPS), context->adapter.devCaps | DX9_CAPS_STENCIL);
    // Outside the three bits that may be disabled, so the command asserts.
    disable.mask = DX9_CAPS_HAL;
    EXPECT_ASSERT(Buffer().Add(DDI_CMD_DISABLE_CAPS, disable).Run(),
                  "cmd.disabledDevCaps & allowDisable");
}

TEST_F(Dx9Adapters, CreationCopiesTheChosenAdapterAndSizesTheBones) {
    // Two adapters, so that creating with index 1 shows the chosen record is copied and not simply
    // the first.
    UseProfiles({Profile("soft"), With("sm3", 0x1002, 0x9442)});
    ASSERT_EQ(Buffer().Create(1).Run(), DDI_OK);
    Dx9Context* context = Dx9ContextGet(0);
    EXPECT_EQ(context->adapter.ordinal, 1u);
    // (256 - 53) / 3 is 67 in whole numbers, with 2 constants left over.
    EXPECT_EQ(context->maxBones, (256u - 53) / 3);
    // Index 2 is past the end of the list. The create fails, yet a destroy afterwards must still
    // succeed.
    EXPECT_EQ(Buffer().Create(2).Run(1), DDI_NO_DEVICE);
    EXPECT_EQ(Buffer().Destroy().Run(1), DDI_OK);
}

}  // namespace
}  // namespace dx9test
