#include "platform/module/module.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

namespace {

using namespace win;

class ModTable : public ::testing::Test {
protected:
    void SetUp() override { ModuleReset(); }
    void TearDown() override { ModuleReset(); }
};

int Answer() {
    return 42;
}

const ModuleExport kExports[] = {{"Answer", ModuleProc(Answer)}};

TEST_F(ModTable, ProvidersAreRegisteredAndNamesIgnoreCase) {
    for (const char* name : {"d3d9.dll", "D3D9.DLL", "imm32.dll", "Imm32.Dll"}) {
        HMODULE m = LoadLibraryA(name);
        ASSERT_TRUE(m) << name;
        EXPECT_TRUE(FreeLibrary(m));
    }
    HMODULE d3d = LoadLibraryA("d3d9.dll");
    EXPECT_TRUE(GetProcAddress(d3d, "Direct3DCreate9"));
    EXPECT_FALSE(GetProcAddress(d3d, "direct3dcreate9"));  // export names keep their case
    EXPECT_FALSE(GetProcAddress(d3d, "ImmGetContext"));
    EXPECT_FALSE(LoadLibraryA("ddraw.dll"));
    EXPECT_FALSE(LoadLibraryA(nullptr));
    EXPECT_TRUE(FreeLibrary(d3d));
}

// A name pointer below 0x10000 is an ordinal, never read as a string: it
// finds the export named "#<ordinal>".
TEST_F(ModTable, OrdinalsFindTheirExports) {
    const ModuleExport exports[] = {{"Answer", ModuleProc(Answer)}, {"#1", ModuleProc(Answer)}};
    ModuleRegister(ModuleDesc{"ordinals.dll", exports, 2, false, 0, 0});
    HMODULE m = LoadLibraryA("ordinals.dll");
    ASSERT_TRUE(m);
    auto ordinal = [](uintptr_t n) { return reinterpret_cast<const char*>(n); };
    EXPECT_EQ(GetProcAddress(m, ordinal(1)), ModuleProc(Answer));
    EXPECT_FALSE(GetProcAddress(m, ordinal(2)));
    EXPECT_FALSE(GetProcAddress(m, ordinal(0xFFFF)));
    EXPECT_TRUE(GetProcAddress(m, "Answer"));
    EXPECT_TRUE(FreeLibrary(m));
    ModuleUnregister("ordinals.dll");
}

TEST_F(ModTable, ReferencesCountAndAFreedModuleFindsNothing) {
    HMODULE a = LoadLibraryA("d3d9.dll");
    HMODULE b = LoadLibraryA("d3d9.dll");
    EXPECT_EQ(a, b);
    EXPECT_EQ(ModuleLoadCount("d3d9.dll"), 2u);
    EXPECT_TRUE(FreeLibrary(a));
    EXPECT_TRUE(GetProcAddress(a, "Direct3DCreate9"));
    EXPECT_TRUE(FreeLibrary(a));
    EXPECT_FALSE(GetProcAddress(a, "Direct3DCreate9"));
    EXPECT_FALSE(FreeLibrary(a));
    EXPECT_EQ(ModuleLoadCount("d3d9.dll"), 0u);
}

TEST_F(ModTable, ASwitchedOffModuleIsMissingButEarlierLoadsStay) {
    HMODULE before = LoadLibraryA("d3d9.dll");
    ModuleSetPresent("d3d9.dll", false);
    EXPECT_FALSE(LoadLibraryA("d3d9.dll"));
    EXPECT_TRUE(GetProcAddress(before, "Direct3DCreate9"));
    ModuleSetPresent("d3d9.dll", true);
    HMODULE again = LoadLibraryA("d3d9.dll");
    EXPECT_EQ(again, before);
    FreeLibrary(again);
    FreeLibrary(before);
    // A reset brings every provider back, present and unloaded.
    ModuleSetPresent("imm32.dll", false);
    ModuleReset();
    HMODULE imm = LoadLibraryA("imm32.dll");
    EXPECT_TRUE(imm);
    FreeLibrary(imm);
}

TEST_F(ModTable, RegisteredModulesExportAndCarryTheirVersion) {
    ModuleRegister(ModuleDesc{"pathing.dll", kExports, 1, true, 0x00020001, 0x00070000});
    HMODULE m = LoadLibraryA("PATHING.dll");
    ASSERT_TRUE(m);
    auto answer = reinterpret_cast<int (*)()>(GetProcAddress(m, "Answer"));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer(), 42);

    DWORD handle = 1;
    DWORD size = GetFileVersionInfoSizeA("pathing.dll", &handle);
    EXPECT_EQ(handle, 0u);
    ASSERT_GT(size, 0u);
    std::vector<uint8_t> block(size);
    EXPECT_FALSE(GetFileVersionInfoA("pathing.dll", 0, size - 1, block.data()));  // too small
    ASSERT_TRUE(GetFileVersionInfoA("pathing.dll", 0, size, block.data()));
    void* value = nullptr;
    UINT bytes = 0;
    EXPECT_FALSE(VerQueryValueA(block.data(), "\\StringFileInfo", &value, &bytes));
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\", &value, &bytes));
    ASSERT_EQ(bytes, sizeof(VS_FIXEDFILEINFO));
    auto* fixed = static_cast<VS_FIXEDFILEINFO*>(value);
    EXPECT_EQ(fixed->dwSignature, VS_FFI_SIGNATURE);
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00020001u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0x00070000u);
    block[16] ^= 1;  // a damaged block (its signature) is not read
    EXPECT_FALSE(VerQueryValueA(block.data(), "\\", &value, &bytes));
    EXPECT_EQ(GetFileVersionInfoSizeA("d3d9.dll", nullptr), 0u);  // no version resource

    // Gone for good: the old handle finds nothing, even if the name returns.
    ModuleUnregister("pathing.dll");
    EXPECT_FALSE(GetProcAddress(m, "Answer"));
    EXPECT_FALSE(LoadLibraryA("pathing.dll"));
    ModuleRegister(ModuleDesc{"pathing.dll", kExports, 1, false, 0, 0});
    EXPECT_FALSE(GetProcAddress(m, "Answer"));
    HMODULE fresh = LoadLibraryA("pathing.dll");
    EXPECT_NE(fresh, m);
    EXPECT_TRUE(GetProcAddress(fresh, "Answer"));
}

// The input-method facility and the graphics device load from different
// threads; the counts stay exact.
TEST_F(ModTable, LoadsFromSeveralThreadsKeepTheirCounts) {
    auto churn = [](const char* name) {
        for (int i = 0; i < 2000; ++i) {
            HMODULE m = LoadLibraryA(name);
            ASSERT_TRUE(GetProcAddress(m, name[0] == 'd' ? "Direct3DCreate9" : "ImmGetContext"));
            ASSERT_TRUE(FreeLibrary(m));
        }
    };
    HMODULE held = LoadLibraryA("d3d9.dll");
    std::thread a(churn, "d3d9.dll");
    std::thread b(churn, "imm32.dll");
    churn("d3d9.dll");
    a.join();
    b.join();
    EXPECT_EQ(ModuleLoadCount("d3d9.dll"), 1u);
    EXPECT_EQ(ModuleLoadCount("imm32.dll"), 0u);
    FreeLibrary(held);
}

}  // namespace
