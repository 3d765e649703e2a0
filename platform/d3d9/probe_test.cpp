// The system version, the diagnostic provider's memory text and DirectDraw's
// memory query, all from the first adapter profile.
#include "platform/d3d9/d3dfixture.h"
#include "platform/module/providers.h"

namespace d3dtest {
namespace {

// Adds nothing to the fixture; the name groups these tests, which change the adapter profiles,
// faults and registered modules that the probes read.
class D3dProbe : public D3dFixture {};

TEST_F(D3dProbe, TheSystemVersionIsTheFirstProfilesOperatingSystem) {
    D3dProfile p = *D3dProfileFind("soft");
    D3dTestSetAdapters({p});
    EXPECT_EQ(GetVersion(), 0x0106u);  // 6.1: minor in the high byte
    p.osMajor = 4;
    p.osMinor = 90;
    // The second profile must not affect the answer. From the first, 90 is 0x5A in the high byte
    // and 4 stays in the low one, giving 0x5A04.
    D3dTestSetAdapters({p, *D3dProfileFind("sm2")});
    EXPECT_EQ(GetVersion(), 0x5A04u);
}

TEST_F(D3dProbe, TheDiagnosticsGiveTheMemoryInMegabytesAndCanFail) {
    char16_t text[16];
    ASSERT_EQ(DxDiagGetDisplayMemoryEnglish(text, 16), D3D_OK);
    EXPECT_EQ(std::u16string(text), u"256 MB");
    // Three characters hold two digits and the terminator, and the cut still counts as success.
    ASSERT_EQ(DxDiagGetDisplayMemoryEnglish(text, 3), D3D_OK);
    EXPECT_EQ(std::u16string(text), u"25");  // cut and terminated
    D3dFaultAdd(D3dFault{"DxDiagDisplayMemory", E_FAIL, 1, {}});
    EXPECT_EQ(DxDiagGetDisplayMemoryEnglish(text, 16), E_FAIL);
    // The failed call counts too, since the trace entry is made before the fault is looked at: two
    // successes and one failure.
    EXPECT_EQ(D3dTraceCount("DxDiagDisplayMemory"), 3u);
}

TEST_F(D3dProbe, DirectDrawIsAbsentUntilATestInstallsIt) {
    EXPECT_EQ(LoadLibraryA("ddraw.dll"), nullptr);
    ModuleRegister(DdrawModuleDesc());
    HMODULE module = LoadLibraryA("ddraw.dll");
    ASSERT_TRUE(module);
    auto create = reinterpret_cast<DirectDrawCreateProc>(GetProcAddress(module, "DirectDrawCreate"));
    ASSERT_TRUE(create);
    IDirectDraw* draw = nullptr;
    ASSERT_EQ(create(nullptr, &draw, nullptr), D3D_OK);
    IDirectDraw7* draw7 = nullptr;
    GUID other = IID_IDirectDraw7;
    // Flipping one bit makes an ID that differs from the real one as little as possible, so the
    // query must compare it exactly.
    other.data1 ^= 1;
    EXPECT_EQ(draw->QueryInterface(other, reinterpret_cast<void**>(&draw7)), E_NOINTERFACE);
    ASSERT_EQ(draw->QueryInterface(IID_IDirectDraw7, reinterpret_cast<void**>(&draw7)), D3D_OK);
    DDSCAPS2 caps{DDSCAPS_3DDEVICE | DDSCAPS_LOCALVIDMEM, 0, 0, 0};
    DWORD total = 0, free = 0;
    EXPECT_EQ(draw7->GetAvailableVidMem(&caps, &total, &free), D3D_OK);
    // The same 256 MB that the diagnostic text reports, here in bytes: 268435456.
    EXPECT_EQ(total, 256u << 20);
    D3dFaultAdd(D3dFault{"GetAvailableVidMem", D3DERR_INVALIDCALL, 1, {}});
    EXPECT_EQ(draw7->GetAvailableVidMem(&caps, &total, &free), D3DERR_INVALIDCALL);
    // Zero from both releases shows that the two objects are counted apart and neither holds a
    // reference to the other.
    EXPECT_EQ(draw7->Release(), 0u);
    EXPECT_EQ(draw->Release(), 0u);
    FreeLibrary(module);
}

}  // namespace
}  // namespace d3dtest
