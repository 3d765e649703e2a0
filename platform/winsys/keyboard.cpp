// Keyboard layouts: scan codes to virtual keys to characters.
//
// A layout has three tables. The plain table gives the virtual key of each
// scan code sent without a prefix; on the keypad it gives the navigation
// keys (Home, Up, ... Delete, and Clear for 5), which is what the keypad
// types with Num Lock off and what MapVirtualKeyExW reports for those scan
// codes whatever the lock. The extended table gives the keys sent with the
// 0xE0 prefix (the separate navigation block, keypad Enter and /, right Ctrl
// and Alt, Print Screen, Num Lock, the system keys). The character table
// gives each virtual key's character without and with Shift.
//
// The device side differs from the tables in two places, as keyboards do:
// with Num Lock on, the unprefixed keypad keys make the keypad digits and
// the decimal point; and scan code 0x45 without the prefix is Pause (Num
// Lock arrives with the prefix).
//
// Characters: Caps Lock flips the case of letters only; Ctrl with a letter
// makes the control character 1-26, with [ \ ] 27-29, with Shift+6 30, with
// Shift+- 31, with Backspace 127 and with Enter a line feed; Ctrl with Alt
// makes nothing (this layout has no AltGr characters).
//
// The US English layout "00000409" is installed and is the current layout
// until another is activated. Other layouts (input-method layouts among
// them) can be installed by handle; they share the US English tables.
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/winsys/internal.h"

namespace win {
namespace {

struct Layout {
    HKL hkl;
    const char16_t* id;
    BYTE plain[256];      // scan code -> virtual key
    BYTE extended[256];   // scan code after 0xE0 -> virtual key
    char16_t chars[256][2];  // virtual key -> character without, with Shift
};

Layout MakeUsLayout() {
    Layout k;
    std::memset(&k, 0, sizeof k);
    k.hkl = reinterpret_cast<HKL>(uintptr_t(0x04090409));
    k.id = u"00000409";

    static const char kRow1[] = "1234567890";
    for (int i = 0; i < 10; ++i)
        k.plain[0x02 + i] = BYTE(kRow1[i]);
    static const char kQ[] = "QWERTYUIOP", kA[] = "ASDFGHJKL", kZ[] = "ZXCVBNM";
    for (int i = 0; kQ[i]; ++i)
        k.plain[0x10 + i] = BYTE(kQ[i]);
    for (int i = 0; kA[i]; ++i)
        k.plain[0x1E + i] = BYTE(kA[i]);
    for (int i = 0; kZ[i]; ++i)
        k.plain[0x2C + i] = BYTE(kZ[i]);
    static const struct {
        BYTE scan;
        BYTE vk;
    } kPlain[] = {
        {0x01, VK_ESCAPE}, {0x0C, VK_OEM_MINUS}, {0x0D, VK_OEM_PLUS}, {0x0E, VK_BACK},
        {0x0F, VK_TAB}, {0x1A, VK_OEM_4}, {0x1B, VK_OEM_6}, {0x1C, VK_RETURN},
        {0x1D, VK_CONTROL}, {0x27, VK_OEM_1}, {0x28, VK_OEM_7}, {0x29, VK_OEM_3},
        {0x2A, VK_SHIFT}, {0x2B, VK_OEM_5}, {0x33, VK_OEM_COMMA}, {0x34, VK_OEM_PERIOD},
        {0x35, VK_OEM_2}, {0x36, VK_SHIFT}, {0x37, VK_MULTIPLY}, {0x38, VK_MENU},
        {0x39, VK_SPACE}, {0x3A, VK_CAPITAL}, {0x45, VK_NUMLOCK}, {0x46, VK_SCROLL},
        {0x47, VK_HOME}, {0x48, VK_UP}, {0x49, VK_PRIOR}, {0x4A, VK_SUBTRACT},
        {0x4B, VK_LEFT}, {0x4C, VK_CLEAR}, {0x4D, VK_RIGHT}, {0x4E, VK_ADD},
        {0x4F, VK_END}, {0x50, VK_DOWN}, {0x51, VK_NEXT}, {0x52, VK_INSERT},
        {0x53, VK_DELETE}, {0x56, VK_OEM_102}, {0x57, VK_F11}, {0x58, VK_F12},
        {0x70, VK_KANA}, {0x76, VK_F24}, {0x79, VK_CONVERT}, {0x7B, VK_NONCONVERT},
        // The Korean keys send single codes without a release.
        {0xF1, VK_HANJA}, {0xF2, VK_HANGUL},
    };
    for (const auto& e : kPlain)
        k.plain[e.scan] = e.vk;
    for (int i = 0; i < 10; ++i)
        k.plain[0x3B + i] = BYTE(VK_F1 + i);
    for (int i = 0; i < 11; ++i)
        k.plain[0x64 + i] = BYTE(VK_F13 + i);

    static const struct {
        BYTE scan;
        BYTE vk;
    } kExtended[] = {
        {0x1C, VK_RETURN}, {0x1D, VK_CONTROL}, {0x35, VK_DIVIDE}, {0x37, VK_SNAPSHOT},
        {0x38, VK_MENU}, {0x45, VK_NUMLOCK}, {0x47, VK_HOME}, {0x48, VK_UP},
        {0x49, VK_PRIOR}, {0x4B, VK_LEFT}, {0x4D, VK_RIGHT}, {0x4F, VK_END},
        {0x50, VK_DOWN}, {0x51, VK_NEXT}, {0x52, VK_INSERT}, {0x53, VK_DELETE},
        {0x5B, VK_LWIN}, {0x5C, VK_RWIN}, {0x5D, VK_APPS}, {0x5F, VK_SLEEP},
    };
    for (const auto& e : kExtended)
        k.extended[e.scan] = e.vk;

    for (int i = 0; i < 26; ++i) {
        k.chars['A' + i][0] = char16_t('a' + i);
        k.chars['A' + i][1] = char16_t('A' + i);
    }
    static const char kShiftedDigits[] = ")!@#$%^&*(";
    for (int i = 0; i < 10; ++i) {
        k.chars['0' + i][0] = char16_t('0' + i);
        k.chars['0' + i][1] = char16_t(kShiftedDigits[i]);
        k.chars[VK_NUMPAD0 + i][0] = k.chars[VK_NUMPAD0 + i][1] = char16_t('0' + i);
    }
    static const struct {
        BYTE vk;
        char normal;
        char shifted;
    } kChars[] = {
        {VK_OEM_1, ';', ':'}, {VK_OEM_PLUS, '=', '+'}, {VK_OEM_COMMA, ',', '<'},
        {VK_OEM_MINUS, '-', '_'}, {VK_OEM_PERIOD, '.', '>'}, {VK_OEM_2, '/', '?'},
        {VK_OEM_3, '`', '~'}, {VK_OEM_4, '[', '{'}, {VK_OEM_5, '\\', '|'},
        {VK_OEM_6, ']', '}'}, {VK_OEM_7, '\'', '"'}, {VK_OEM_102, '\\', '|'},
        {VK_SPACE, ' ', ' '}, {VK_RETURN, '\r', '\r'}, {VK_BACK, '\b', '\b'},
        {VK_TAB, '\t', '\t'}, {VK_ESCAPE, 0x1B, 0x1B}, {VK_MULTIPLY, '*', '*'},
        {VK_ADD, '+', '+'}, {VK_SUBTRACT, '-', '-'}, {VK_DECIMAL, '.', '.'},
        {VK_DIVIDE, '/', '/'},
    };
    for (const auto& e : kChars) {
        k.chars[e.vk][0] = char16_t(e.normal);
        k.chars[e.vk][1] = char16_t(e.shifted);
    }
    return k;
}

// Layouts installed besides US English. Their own lock, never held while
// taking the state lock: layouts are looked up with the state lock held.
std::mutex s_layoutLock;
std::vector<HKL> s_extraLayouts;
// The user's layouts as displays reported them. A layout once made is never
// freed (readers use it without the lock); one with the same tables as an
// earlier one is that one again, so the list stays as short as the set of
// layouts the user switched between.
std::vector<Layout*>& s_userLayouts = *new std::vector<Layout*>;  // never destroyed either

const Layout& Us() {
    static const Layout s_us = MakeUsLayout();
    return s_us;
}

// The layout behind a handle; null handle: US English.
const Layout* FindLayout(HKL hkl) {
    if (!hkl || hkl == Us().hkl)
        return &Us();
    std::lock_guard<std::mutex> l(s_layoutLock);
    for (const Layout* k : s_userLayouts) {
        if (k->hkl == hkl)
            return k;
    }
    for (HKL h : s_extraLayouts) {
        if (h == hkl)
            return &Us();
    }
    return nullptr;
}

// The keys of the main block whose characters a user's layout changes.
bool IsTypingScan(UINT scan) {
    return (scan >= 0x02 && scan <= 0x0D) || (scan >= 0x10 && scan <= 0x1B) ||
           (scan >= 0x1E && scan <= 0x29) || (scan >= 0x2B && scan <= 0x35) || scan == 0x56;
}

// The US layout with the characters of chars (by scan code): a key that
// types a letter takes that letter's virtual key, as layouts do; a key whose
// US letter went to another key takes a free OEM key.
Layout MakeUserLayout(const char16_t (*chars)[2]) {
    Layout k = Us();
    bool letterTaken[256] = {};
    for (UINT scan = 0; scan < 128; ++scan) {
        if (!IsTypingScan(scan))
            continue;
        k.chars[Us().plain[scan]][0] = k.chars[Us().plain[scan]][1] = 0;
        char16_t c = chars[scan][0];
        if (c >= 'a' && c <= 'z') {
            k.plain[scan] = BYTE(c - 'a' + 'A');
            letterTaken[c - 'a' + 'A'] = true;
        }
    }
    static const BYTE kOem[] = {VK_OEM_1, VK_OEM_2, VK_OEM_3, VK_OEM_4, VK_OEM_5, VK_OEM_6,
                                VK_OEM_7, 0xDF /* OEM_8 */, VK_OEM_102};
    for (UINT scan = 0; scan < 128; ++scan) {
        char16_t c = chars[scan][0];
        if (!IsTypingScan(scan) || (c >= 'a' && c <= 'z'))
            continue;
        BYTE vk = Us().plain[scan];
        if (vk >= 'A' && vk <= 'Z' && letterTaken[vk]) {
            vk = 0;
            for (BYTE oem : kOem) {
                bool used = false;
                for (UINT other = 0; other < 128; ++other)
                    used = used || k.plain[other] == oem;
                if (!used) {
                    vk = oem;
                    break;
                }
            }
        }
        k.plain[scan] = vk;
    }
    for (UINT scan = 0; scan < 128; ++scan) {
        if (IsTypingScan(scan) && k.plain[scan]) {
            k.chars[k.plain[scan]][0] = chars[scan][0];
            k.chars[k.plain[scan]][1] = chars[scan][1];
        }
    }
    return k;
}

bool SameTables(const Layout& a, const Layout& b) {
    return !std::memcmp(a.plain, b.plain, sizeof a.plain) &&
           !std::memcmp(a.extended, b.extended, sizeof a.extended) &&
           !std::memcmp(a.chars, b.chars, sizeof a.chars);
}

bool IsKeypadNavigationScan(UINT scan) {
    return scan >= 0x47 && scan <= 0x53 && scan != 0x4A && scan != 0x4E;
}

UINT KeypadDigitVk(UINT scan) {
    static const BYTE kDigits[] = {
        VK_NUMPAD7, VK_NUMPAD8, VK_NUMPAD9, 0,          VK_NUMPAD4, VK_NUMPAD5,
        VK_NUMPAD6, 0,          VK_NUMPAD1, VK_NUMPAD2, VK_NUMPAD3, VK_NUMPAD0, VK_DECIMAL,
    };
    return kDigits[scan - 0x47];
}

UINT ScanOfVk(const Layout& k, UINT vk) {
    switch (vk) {
        case VK_LSHIFT: return 0x2A;
        case VK_RSHIFT: return 0x36;
        case VK_LCONTROL:
        case VK_RCONTROL: return 0x1D;
        case VK_LMENU:
        case VK_RMENU: return 0x38;
        case VK_PAUSE: return 0x45;
        default: break;
    }
    if ((vk >= VK_NUMPAD0 && vk <= VK_NUMPAD9) || vk == VK_DECIMAL) {
        for (UINT scan = 0x47; scan <= 0x53; ++scan) {
            if (IsKeypadNavigationScan(scan) && KeypadDigitVk(scan) == vk)
                return scan;
        }
    }
    for (UINT scan = 1; scan < 256; ++scan) {
        if (k.plain[scan] == vk)
            return scan;
    }
    for (UINT scan = 1; scan < 256; ++scan) {
        if (k.extended[scan] == vk)
            return scan;
    }
    return 0;
}

}  // namespace

namespace detail {

UINT SidedVk(UINT vk, UINT scan, bool extended) {
    constexpr UINT kScanRightShift = 0x36;  // the right Shift has its own scan code, not the prefix
    switch (vk) {
        case VK_SHIFT: return scan == kScanRightShift ? VK_RSHIFT : VK_LSHIFT;
        case VK_CONTROL: return extended ? VK_RCONTROL : VK_LCONTROL;
        case VK_MENU: return extended ? VK_RMENU : VK_LMENU;
        default: return 0;
    }
}

HKL UsLayout() {
    return Us().hkl;
}

void LayoutReset() {
    std::lock_guard<std::mutex> l(s_layoutLock);
    s_extraLayouts.clear();
}

UINT LayoutDeviceVk(UINT scan, bool extended, bool numLock) {
    const Layout* current = FindLayout(S().layout);
    const Layout& k = current ? *current : Us();
    if (scan > 0xFF)
        return 0;
    if (extended)
        return k.extended[scan];
    if (scan == 0x45)
        return VK_PAUSE;
    if (numLock && IsKeypadNavigationScan(scan))
        return KeypadDigitVk(scan);
    return k.plain[scan];
}

bool LayoutCharKey(char16_t ch, bool capsLock, UINT* vk, bool* shift) {
    const Layout& k = Us();
    for (UINT v = 1; v < 256; ++v) {
        // The keypad types digits only with Num Lock on; the main keys always do.
        if (v >= VK_NUMPAD0 && v <= VK_DIVIDE)
            continue;
        for (int s = 0; s < 2; ++s) {
            if (k.chars[v][s] != ch)
                continue;
            *vk = v;
            bool letter = v >= 'A' && v <= 'Z';
            *shift = letter ? (s == 1) != capsLock : s == 1;
            return true;
        }
    }
    return false;
}

}  // namespace detail

UINT MapVirtualKeyExW(UINT code, UINT mapType, HKL layout) {
    const Layout* k = FindLayout(layout);
    if (!k)
        return 0;
    switch (mapType) {
        case MAPVK_VK_TO_VSC:
            return code < 256 ? ScanOfVk(*k, code) : 0;
        case MAPVK_VSC_TO_VK:
            return code < 256 ? k->plain[code] : 0;
        case MAPVK_VK_TO_CHAR:
            if (code >= 'A' && code <= 'Z')
                return code;
            return code < 256 ? k->chars[code][0] : 0;
        case MAPVK_VSC_TO_VK_EX: {
            bool extended = (code & 0xFF00) == 0xE000;
            UINT scan = code & 0xFF;
            if ((code & 0xFF00) && !extended)
                return 0;
            UINT vk = extended ? k->extended[scan] : k->plain[scan];
            UINT sided = vk ? detail::SidedVk(vk, scan, extended) : 0;
            return sided ? sided : vk;
        }
        default:
            return 0;
    }
}

UINT MapVirtualKeyW(UINT code, UINT mapType) {
    return MapVirtualKeyExW(code, mapType, nullptr);
}

int ToUnicodeEx(UINT vk, UINT scan, const BYTE* keyState, char16_t* buffer, int chars, UINT,
                HKL layout) {
    const Layout* k = FindLayout(layout);
    if (!k || !keyState || !buffer || chars <= 0 || vk >= 256 || (scan & 0x8000))
        return 0;
    bool ctrl = keyState[VK_CONTROL] & 0x80;
    bool alt = keyState[VK_MENU] & 0x80;
    bool shift = keyState[VK_SHIFT] & 0x80;
    bool caps = keyState[VK_CAPITAL] & 1;
    char16_t c = 0;
    if (ctrl && alt)
        return 0;
    if (ctrl) {
        if (vk >= 'A' && vk <= 'Z')
            c = char16_t(vk - 'A' + 1);
        else if (vk == VK_OEM_4)
            c = 27;
        else if (vk == VK_OEM_5 || vk == VK_OEM_102)
            c = 28;
        else if (vk == VK_OEM_6)
            c = 29;
        else if (vk == '6' && shift)
            c = 30;
        else if (vk == VK_OEM_MINUS && shift)
            c = 31;
        else if (vk == VK_BACK)
            c = 127;
        else if (vk == VK_RETURN)
            c = '\n';
        else if (vk == VK_SPACE)
            c = ' ';
        else if (vk == VK_ESCAPE)
            c = 0x1B;
    } else {
        c = k->chars[vk][shift ? 1 : 0];
        if (caps && vk >= 'A' && vk <= 'Z')
            c = k->chars[vk][shift ? 0 : 1];
    }
    if (!c)
        return 0;
    buffer[0] = c;
    if (chars > 1)
        buffer[1] = 0;
    return 1;
}

HKL LoadKeyboardLayoutW(const char16_t* layoutId, UINT flags) {
    if (!layoutId)
        return nullptr;
    const Layout& k = Us();
    for (size_t i = 0;; ++i) {
        if (layoutId[i] != k.id[i])
            return nullptr;
        if (!layoutId[i])
            break;
    }
    if (flags & KLF_ACTIVATE)
        ActivateKeyboardLayout(k.hkl, 0);
    return k.hkl;
}

HKL GetKeyboardLayout(DWORD) {
    detail::Lock l(detail::S().lock);
    return detail::S().layout ? detail::S().layout : Us().hkl;
}

HKL ActivateKeyboardLayout(HKL layout, UINT) {
    if (!FindLayout(layout) || !layout)
        return nullptr;
    detail::Lock l(detail::S().lock);
    HKL old = detail::S().layout ? detail::S().layout : Us().hkl;
    detail::S().layout = layout;
    return old;
}

HKL WinInjectSetUserLayout(const char16_t (*chars)[2]) {
    HKL hkl = Us().hkl;
    if (chars) {
        Layout k = MakeUserLayout(chars);
        if (!SameTables(k, Us())) {
            std::lock_guard<std::mutex> l(s_layoutLock);
            const Layout* found = nullptr;
            for (const Layout* u : s_userLayouts) {
                if (SameTables(*u, k))
                    found = u;
            }
            if (!found) {
                // 0xF in the top four bits: no input method, and no handle
                // a layout of the system could have.
                k.hkl = reinterpret_cast<HKL>(uintptr_t(0xF0000409) |
                                              uintptr_t(s_userLayouts.size() + 1) << 16);
                s_userLayouts.push_back(new Layout(k));
                found = s_userLayouts.back();
            }
            hkl = found->hkl;
        }
    }
    ActivateKeyboardLayout(hkl, 0);
    return hkl;
}

void WinInjectInstallLayout(HKL layout) {
    if (!layout || FindLayout(layout))
        return;
    std::lock_guard<std::mutex> l(s_layoutLock);
    s_extraLayouts.push_back(layout);
}

}  // namespace win
