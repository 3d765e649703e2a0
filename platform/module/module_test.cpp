/*
 * Checks the module table only through its public calls, from loading and export lookup to version
 * blocks and the system folder. The table is shared by the whole process, so the fixture rebuilds
 * it around each case and a handle means nothing beyond its own case. Cases use either the modules
 * of the start-up list or ones they register themselves. Version queries work on a block copied
 * out beforehand, so they see a changed description only after a new copy. The last case runs
 * loads from several threads against the table's lock.
 */
#include "platform/module/module.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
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

// At namespace scope because the table keeps only a pointer to the exports, which must outlive
// each registration that uses it.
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
    // The lookup stays within the exports of the handle's own module, so a name that belongs to
    // imm32.dll is not found here.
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
    // Makes the number itself the pointer value; nothing may dereference it.
    auto ordinal = [](uintptr_t n) { return reinterpret_cast<const char*>(n); };
    EXPECT_EQ(GetProcAddress(m, ordinal(1)), ModuleProc(Answer));
    EXPECT_FALSE(GetProcAddress(m, ordinal(2)));
    // The largest ordinal: "#65535" with its terminator takes 7 of the 8 characters GetProcAddress
    // formats it into.
    EXPECT_FALSE(GetProcAddress(m, ordinal(0xFFFF)));
    EXPECT_TRUE(GetProcAddress(m, "Answer"));
    EXPECT_TRUE(FreeLibrary(m));
    // The table still points at the local exports array, so the entry is dropped before the array
    // goes out of scope.
    ModuleUnregister("ordinals.dll");
}

TEST_F(ModTable, ReferencesCountAndAFreedModuleFindsNothing) {
    HMODULE a = LoadLibraryA("d3d9.dll");
    HMODULE b = LoadLibraryA("d3d9.dll");
    // A handle is the entry's address, so both loads give the same one, and freeing a twice below
    // also takes back b's reference.
    EXPECT_EQ(a, b);
    EXPECT_EQ(ModuleLoadCount("d3d9.dll"), 2u);
    EXPECT_TRUE(FreeLibrary(a));
    EXPECT_TRUE(GetProcAddress(a, "Direct3DCreate9"));
    EXPECT_TRUE(FreeLibrary(a));
    EXPECT_FALSE(GetProcAddress(a, "Direct3DCreate9"));
    // An entry with no references is not found by its handle, so the count cannot wrap below zero.
    EXPECT_FALSE(FreeLibrary(a));
    EXPECT_EQ(ModuleLoadCount("d3d9.dll"), 0u);
}

TEST_F(ModTable, ASwitchedOffModuleIsMissingButEarlierLoadsStay) {
    HMODULE before = LoadLibraryA("d3d9.dll");
    ModuleSetPresent("d3d9.dll", false);
    EXPECT_FALSE(LoadLibraryA("d3d9.dll"));
    // Only LoadLibraryA looks at the present flag; export lookup asks just for a reference, which
    // this handle still has.
    EXPECT_TRUE(GetProcAddress(before, "Direct3DCreate9"));
    ModuleSetPresent("d3d9.dll", true);
    HMODULE again = LoadLibraryA("d3d9.dll");
    EXPECT_EQ(again, before);
    FreeLibrary(again);
    FreeLibrary(before);
    // A reset brings every provider back, present and unloaded.
    ModuleSetPresent("imm32.dll", false);
    // This destroys the entries, so handles taken earlier must not be used again.
    ModuleReset();
    HMODULE imm = LoadLibraryA("imm32.dll");
    EXPECT_TRUE(imm);
    FreeLibrary(imm);
}

TEST_F(ModTable, RegisteredModulesExportAndCarryTheirVersion) {
    // Version 2.1, build 7, private part 0, with no translation or company name.
    ModuleRegister(ModuleDesc{"pathing.dll", kExports, 1, true, 0x00020001, 0x00070000});
    HMODULE m = LoadLibraryA("PATHING.dll");
    ASSERT_TRUE(m);
    auto answer = reinterpret_cast<int (*)()>(GetProcAddress(m, "Answer"));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer(), 42);

    // Starts at 1 so the check below shows that the call cleared it.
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
    // The size, the offset and two reserved words take 4 bytes each, so byte 16 is the first of
    // the fixed part.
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
    // The forgotten entry stays allocated without a name, so the new entry cannot receive its
    // address.
    EXPECT_NE(fresh, m);
    EXPECT_TRUE(GetProcAddress(fresh, "Answer"));
}

// The strings a report reads: the translation and the company name by
// the key the translation makes, in both forms, and a file under the
// system folder found by its path there.
TEST_F(ModTable, VersionStringsAndTheSystemFolder) {
    char dir[64];
    // 19 characters for the folder and one for the terminator.
    EXPECT_EQ(GetSystemDirectoryA(dir, 4), 20u) << "too small: the characters needed";
    ASSERT_EQ(GetSystemDirectoryA(dir, sizeof dir), 19u);
    char16_t wdir[64];
    ASSERT_EQ(GetSystemDirectoryW(wdir, 64), 19u);
    EXPECT_EQ(std::u16string(wdir), std::u16string(dir, dir + 19));

    ModuleDesc desc{"drivers\\card.sys", nullptr, 0, true, 0x00050001, 0x00020003};
    // 1033 is 0x0409 and 1200 is 0x04b0, which together make the key "040904b0" queried below.
    desc.language = 1033;
    desc.codePage = 1200;
    desc.companyName = "Card Works";
    ModuleRegister(desc);
    const std::string path = std::string(dir) + "\\DRIVERS\\card.sys";
    const std::u16string wpath(path.begin(), path.end());
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(wpath.c_str(), &handle);
    ASSERT_GT(size, 0u);
    EXPECT_EQ(GetFileVersionInfoSizeA(path.c_str(), &handle), size);
    // This path leaves the system folder's prefix at "card.sys", so it is looked up whole and
    // matches no registered name.
    EXPECT_EQ(GetFileVersionInfoSizeA("C:\\Windows\\card.sys", &handle), 0u);
    std::vector<uint8_t> block(size);
    ASSERT_TRUE(GetFileVersionInfoW(wpath.c_str(), handle, size, block.data()));

    void* value = nullptr;
    UINT bytes = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), u"\\", &value, &bytes));
    EXPECT_EQ(static_cast<VS_FIXEDFILEINFO*>(value)->dwFileVersionLS, 0x00020003u);
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", &value, &bytes));
    ASSERT_EQ(bytes, 4u);
    EXPECT_EQ(static_cast<uint16_t*>(value)[0], 1033);
    EXPECT_EQ(static_cast<uint16_t*>(value)[1], 1200);
    // Keys are compared without regard to case, so upper-case hex digits match too.
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\StringFileInfo\\040904B0\\CompanyName", &value,
                               &bytes));
    EXPECT_EQ(bytes, 11u);
    EXPECT_STREQ(static_cast<char*>(value), "Card Works");
    ASSERT_TRUE(VerQueryValueW(block.data(), u"\\StringFileInfo\\040904b0\\CompanyName", &value,
                               &bytes));
    // The wide form counts characters, not bytes, terminator included; hence the 1 taken off.
    EXPECT_EQ(std::u16string(static_cast<char16_t*>(value), bytes - 1), u"Card Works");
    EXPECT_FALSE(VerQueryValueA(block.data(), "\\StringFileInfo\\040704b0\\CompanyName", &value,
                                &bytes))
        << "another language's table";

    // Without a translation neither string is there.
    desc.language = desc.codePage = 0;
    // The name is already known, so its entry gets the new description in place.
    ModuleRegister(desc);
    ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, block.data()));
    EXPECT_FALSE(VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", &value, &bytes));
    // The key is what a 0, 0 translation would format to, but the query gives up before it builds
    // one.
    EXPECT_FALSE(VerQueryValueA(block.data(), "\\StringFileInfo\\00000000\\CompanyName", &value,
                                &bytes));
    EXPECT_TRUE(VerQueryValueA(block.data(), "\\", &value, &bytes));
}

// The input-method facility and the graphics device load from different
// threads; the counts stay exact.
TEST_F(ModTable, LoadsFromSeveralThreadsKeepTheirCounts) {
    auto churn = [](const char* name) {
        for (int i = 0; i < 2000; ++i) {
            HMODULE m = LoadLibraryA(name);
            // Each thread's own reference keeps the module loaded here, whatever the others free
            // meanwhile.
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
    // The 4000 loads of d3d9.dll by two threads were each freed, which leaves just the held one.
    EXPECT_EQ(ModuleLoadCount("d3d9.dll"), 1u);
    EXPECT_EQ(ModuleLoadCount("imm32.dll"), 0u);
    FreeLibrary(held);
}

}  // namespace
