/*
 * These tests play a scripted input method against a focused window and check what the program can
 * read back. One follows a composition from typed text through a candidate list to its commit,
 * comparing both the kept state and the posted messages. The other installs an input-method file
 * and reads its name, exports and version. Script state outlives a single test, so the fixture
 * resets it before and after each one.
 */
#include "platform/ime/imm.h"

#include <vector>

#include "platform/ime/imefile.h"
#include "platform/ime/script.h"
#include "platform/winsys/testwin.h"

namespace {

using namespace win;
using wintest::WinFixture;

class ImeManager : public WinFixture {
protected:
    void SetUp() override {
        WinFixture::SetUp();
        ImmScriptReset();
        m_window = Make(0, 0, 100, 100);
        // Script actions work on the focus window's context; without focus they return false.
        SetFocus(m_window);
    }
    void TearDown() override {
        ImmScriptReset();
        WinFixture::TearDown();
    }
    HWND m_window = nullptr;
};

TEST_F(ImeManager, ScriptedInputReadsBackAsTheManagerKeepsIt) {
    HIMC himc = ImmGetContext(m_window);
    ASSERT_TRUE(himc);
    ASSERT_TRUE(ImmScriptSetComposition(u"ab", nullptr, nullptr, 0, 1));
    char16_t buf[8];
    // A size of 0 asks for the bytes needed: two char16_t units make 4, with no terminator
    // counted.
    EXPECT_EQ(ImmGetCompositionStringW(himc, GCS_COMPSTR, nullptr, 0), 4);
    EXPECT_EQ(ImmGetCompositionStringW(himc, GCS_COMPSTR, buf, sizeof buf), 4);
    EXPECT_EQ(ImmGetCompositionStringW(himc, GCS_CURSORPOS, nullptr, 0), 1);
    const char16_t* cands[] = {u"x", u"yy", u"z"};
    // Selection 2 with page size 2 falls on the second page, which starts at 2 / 2 * 2 = 2.
    ASSERT_TRUE(ImmScriptOpenCandidates(cands, 3, 2, 2));
    DWORD bytes = ImmGetCandidateListW(himc, 0, nullptr, 0);
    std::vector<uint8_t> mem(bytes);
    auto* list = reinterpret_cast<CANDIDATELIST*>(mem.data());
    ASSERT_EQ(ImmGetCandidateListW(himc, 0, list, bytes), bytes);
    EXPECT_EQ(list->dwCount, 3u);
    EXPECT_EQ(list->dwPageStart, 2u);  // the page holding the selection
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(mem.data() + list->dwOffset[1])), u"yy");
    // Completing takes the selected candidate "z", not the composition "ab", so the result is 2
    // bytes, and it closes the list.
    EXPECT_TRUE(ImmNotifyIME(himc, NI_COMPOSITIONSTR, CPS_COMPLETE, 0));
    EXPECT_EQ(ImmGetCompositionStringW(himc, GCS_RESULTSTR, buf, sizeof buf), 2);
    EXPECT_EQ(buf[0], u'z');
    EXPECT_EQ(ImmGetCandidateListW(himc, 0, nullptr, 0), 0u);
    // The two notices are the list opening and closing; the closing one comes before the result.
    std::vector<UINT> want = {WM_IME_STARTCOMPOSITION, WM_IME_COMPOSITION, WM_IME_NOTIFY,
                              WM_IME_NOTIFY, WM_IME_COMPOSITION, WM_IME_ENDCOMPOSITION};
    std::vector<UINT> got;
    for (const MSG& m : Drain()) {
        // Painting depends on the window's invalid area, not on the input method.
        if (m.message != WM_PAINT)
            got.push_back(m.message);
    }
    EXPECT_EQ(got, want);
    // No context, no typing.
    ImmAssociateContext(m_window, nullptr);
    EXPECT_FALSE(ImmScriptBeginComposition());
}

TEST_F(ImeManager, ModulesAndVersionsOfInstalledMethods) {
    HKL layout = reinterpret_cast<HKL>(uintptr_t(0xE0080404));
    ImmScriptInstallIme(ImmScriptIme{layout, "ABC.IME", 0x00050002, 7, true});
    char file[32];
    EXPECT_EQ(ImmGetIMEFileNameA(layout, file, sizeof file), 7u);
    // The lower-case name must still find "ABC.IME".
    HMODULE ime = LoadLibraryA("abc.ime");
    ASSERT_TRUE(ime);
    EXPECT_TRUE(GetProcAddress(ime, "GetReadingString"));
    EXPECT_FALSE(GetProcAddress(ime, "ImmGetContext"));
    DWORD handle;
    DWORD size = GetFileVersionInfoSizeA(file, &handle);
    std::vector<uint8_t> info(size);
    ASSERT_TRUE(GetFileVersionInfoA(file, handle, size, info.data()));
    void* value;
    UINT bytes;
    ASSERT_TRUE(VerQueryValueA(info.data(), "\\", &value, &bytes));
    // Major 5 sits in the high word, minor 2 in the low.
    EXPECT_EQ(static_cast<VS_FIXEDFILEINFO*>(value)->dwFileVersionMS, 0x00050002u);
    EXPECT_TRUE(FreeLibrary(ime));
    EXPECT_FALSE(GetProcAddress(ime, "GetReadingString"));  // gone with its last reference
    // The reset in TearDown makes the library available again.
    ImmScriptSetLibraryPresent(false);
    EXPECT_EQ(LoadLibraryA("imm32.dll"), nullptr);
}

}  // namespace
