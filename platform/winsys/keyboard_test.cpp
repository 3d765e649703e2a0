/*
 * Checks the keyboard tables through the public calls, with no window or message queue involved.
 * The first test converts between scan codes, virtual keys and characters, then loads a layout by
 * name. The second gives ToUnicodeEx a made-up key state and compares the character that comes
 * back. Both run from tables of cases, so a new key needs only a new row.
 */
#include "platform/winsys/testwin.h"

namespace wintest {
namespace {

using WinKeyboard = WinFixture;

TEST_F(WinKeyboard, ScanCodesMapAsTheLayoutSays) {
    struct Case {
        UINT code;
        UINT type;
        UINT expected;
    } cases[] = {
        {0x1E, MAPVK_VSC_TO_VK, 'A'},
        {0x47, MAPVK_VSC_TO_VK, VK_HOME},  // the keypad gives navigation keys, Num Lock or not
        {0x4C, MAPVK_VSC_TO_VK, VK_CLEAR},
        {0x2A, MAPVK_VSC_TO_VK, VK_SHIFT},
        {0x36, MAPVK_VSC_TO_VK, VK_SHIFT},
        {0x37, MAPVK_VSC_TO_VK, VK_MULTIPLY},
        {0x45, MAPVK_VSC_TO_VK, VK_NUMLOCK},
        {0xF2, MAPVK_VSC_TO_VK, VK_HANGUL},
        {0x5B, MAPVK_VSC_TO_VK, 0},  // only with the prefix
        {0x36, MAPVK_VSC_TO_VK_EX, VK_RSHIFT},
        {0xE01D, MAPVK_VSC_TO_VK_EX, VK_RCONTROL},
        {0x1D, MAPVK_VSC_TO_VK_EX, VK_LCONTROL},
        {0xE05B, MAPVK_VSC_TO_VK_EX, VK_LWIN},
        {VK_NUMPAD4, MAPVK_VK_TO_VSC, 0x4B},
        {VK_LEFT, MAPVK_VK_TO_VSC, 0x4B},
        {VK_NEXT, MAPVK_VK_TO_VSC, 0x51},
        {VK_RSHIFT, MAPVK_VK_TO_VSC, 0x36},
        {VK_DIVIDE, MAPVK_VK_TO_VSC, 0x35},
        {'A', MAPVK_VK_TO_CHAR, 'A'},
        {VK_OEM_2, MAPVK_VK_TO_CHAR, '/'},
        {VK_NUMPAD7, MAPVK_VK_TO_CHAR, '7'},
        {VK_HOME, MAPVK_VK_TO_CHAR, 0},
        {0x1E, 9, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MapVirtualKeyExW(c.code, c.type, nullptr), c.expected)
            << std::hex << c.code << " type " << c.type;
    // The null layout above must work before a layout is loaded here.
    HKL us = LoadKeyboardLayoutW(u"00000409", 0);
    ASSERT_TRUE(us);
    EXPECT_EQ(MapVirtualKeyExW(0x10, MAPVK_VSC_TO_VK, us), UINT('Q'));
    // A refused layout leaves the loaded one in force, which the next line checks.
    EXPECT_EQ(LoadKeyboardLayoutW(u"00000407", 0), nullptr);
    EXPECT_EQ(GetKeyboardLayout(0), us);
}

TEST_F(WinKeyboard, KeysMakeCharactersWithShiftCapsAndCtrl) {
    // One bit per modifier, so a row can combine them: CTRL | SHIFT is 5.
    enum { SHIFT = 1, CAPS = 2, CTRL = 4, ALT = 8 };
    struct Case {
        UINT vk;
        int mods;
        char16_t expected;  // 0: no character
    } cases[] = {
        {'A', 0, 'a'},           {'A', SHIFT, 'A'},         {'A', CAPS, 'A'},
        {'A', CAPS | SHIFT, 'a'}, {'1', SHIFT, '!'},        {'1', CAPS, '1'},
        {VK_OEM_7, SHIFT, '"'},  {VK_OEM_3, 0, '`'},        {VK_SPACE, 0, ' '},
        {VK_RETURN, 0, '\r'},    {VK_BACK, 0, '\b'},        {VK_NUMPAD5, SHIFT, '5'},
        {VK_DECIMAL, 0, '.'},    {'C', CTRL, 3},            {VK_OEM_4, CTRL, 27},
        {'6', CTRL | SHIFT, 30}, {VK_OEM_MINUS, CTRL | SHIFT, 31},
        {VK_BACK, CTRL, 127},    {VK_RETURN, CTRL, '\n'},   {'1', CTRL, 0},
        {'A', CTRL | ALT, 0},    {VK_LEFT, 0, 0},           {VK_F1, 0, 0},
    };
    for (const Case& c : cases) {
        // A fresh state per row keeps modifiers from leaking into the next one.
        BYTE keys[256] = {};
        if (c.mods & SHIFT)
            keys[VK_SHIFT] = 0x80;
        // Caps Lock counts by its toggle, the low bit; the held keys use the high bit, 0x80.
        if (c.mods & CAPS)
            keys[VK_CAPITAL] = 1;
        if (c.mods & CTRL)
            keys[VK_CONTROL] = 0x80;
        if (c.mods & ALT)
            keys[VK_MENU] = 0x80;
        // Filled with a value no row expects, so an output left unwritten cannot pass for a
        // character.
        char16_t out[2] = {0xFFFF, 0xFFFF};
        int n = ToUnicodeEx(c.vk, 0, keys, out, 2, 0, nullptr);
        EXPECT_EQ(n, c.expected ? 1 : 0) << std::hex << c.vk << " mods " << c.mods;
        if (c.expected) {
            EXPECT_EQ(out[0], c.expected) << std::hex << c.vk << " mods " << c.mods;
        }
    }
}

}  // namespace
}  // namespace wintest
