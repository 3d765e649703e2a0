// The GDI drawing the performance display needs: 32-bit top-down DIB
// sections, memory device contexts, the black stock brush, fonts by height
// and TextOutW. Text is drawn with the glyph procedure the program hands
// in (its built-in bitmap font at the font's height, whatever the face);
// without one TextOutW draws nothing and fails.
#include <algorithm>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "platform/winsys/internal.h"

namespace win {
namespace {

using namespace detail;

struct Dib {
    int width, height;
    std::vector<uint32_t> pixels;  // top-down X8R8G8B8
};
struct Dc {
    uintptr_t bitmap = 0;
    uintptr_t font = 0;
    COLORREF text = 0;
    COLORREF back = 0xFFFFFF;
};

// Guarded by the state lock.
std::map<uintptr_t, Dib> s_dibs;
std::map<uintptr_t, Dc> s_dcs;
std::map<uintptr_t, int> s_fonts;  // height in pixels
uintptr_t s_nextObject = 0x70010;
WinGlyphProc s_glyph;

constexpr uintptr_t kScreenDc = 0x70001;
constexpr uintptr_t kBlackBrush = 0x70002;

uint32_t Argb(COLORREF c) {
    return (c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF);
}

}  // namespace

namespace detail {
bool GdiDeleteLocked(uintptr_t handle) {
    return s_dibs.erase(handle) || s_fonts.erase(handle);
}
void GdiResetLocked() {
    s_dibs.clear();
    s_dcs.clear();
    s_fonts.clear();
}
}  // namespace detail

void WinGdiSetGlyphProc(WinGlyphProc proc) {
    Lock l(S().lock);
    s_glyph = proc;
}

HDC GetDC(HWND window) {
    // Only the screen's: the display draws into bitmaps, not windows.
    return window ? nullptr : reinterpret_cast<HDC>(kScreenDc);
}

int ReleaseDC(HWND, HDC dc) {
    return reinterpret_cast<uintptr_t>(dc) == kScreenDc ? 1 : 0;
}

HDC CreateCompatibleDC(HDC) {
    Lock l(S().lock);
    uintptr_t handle = s_nextObject++;
    s_dcs[handle] = Dc{};
    return reinterpret_cast<HDC>(handle);
}

BOOL DeleteDC(HDC dc) {
    Lock l(S().lock);
    return s_dcs.erase(reinterpret_cast<uintptr_t>(dc)) ? 1 : 0;
}

HBITMAP CreateDIBSection(HDC, const BITMAPINFO* info, UINT usage, void** bits, HANDLE, DWORD) {
    if (bits)
        *bits = nullptr;
    if (!info || usage != DIB_RGB_COLORS || info->bmiHeader.biSize < sizeof(BITMAPINFOHEADER))
        return nullptr;
    const BITMAPINFOHEADER& h = info->bmiHeader;
    // 32-bit top-down RGB only, and of a sane size.
    if (h.biBitCount != 32 || h.biCompression != BI_RGB || h.biPlanes != 1 || h.biWidth <= 0 ||
        h.biHeight >= 0 || h.biWidth > 4096 || -h.biHeight > 4096) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    Lock l(S().lock);
    uintptr_t handle = s_nextObject++;
    Dib& d = s_dibs[handle];
    d.width = h.biWidth;
    d.height = -h.biHeight;
    d.pixels.assign(size_t(d.width) * size_t(d.height), 0);
    if (bits)
        *bits = d.pixels.data();
    return reinterpret_cast<HBITMAP>(handle);
}

HFONT CreateFontW(int height, int, int, int, int, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD,
                  DWORD, DWORD, const char16_t*) {
    Lock l(S().lock);
    uintptr_t handle = s_nextObject++;
    s_fonts[handle] = height < 0 ? -height : height ? height : 16;
    return reinterpret_cast<HFONT>(handle);
}

HGDIOBJ GetStockObject(int object) {
    return object == BLACK_BRUSH ? reinterpret_cast<HGDIOBJ>(kBlackBrush) : nullptr;
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
    Lock l(S().lock);
    auto found = s_dcs.find(reinterpret_cast<uintptr_t>(dc));
    auto handle = reinterpret_cast<uintptr_t>(object);
    if (found == s_dcs.end())
        return nullptr;
    uintptr_t* slot = s_dibs.count(handle) ? &found->second.bitmap
                      : s_fonts.count(handle) ? &found->second.font
                                              : nullptr;
    if (!slot)
        return nullptr;
    uintptr_t old = *slot;
    *slot = handle;
    // A fresh context holds a stand-in bitmap and the system font: give
    // back something the caller can select again.
    return reinterpret_cast<HGDIOBJ>(old ? old : kScreenDc);
}

COLORREF SetTextColor(HDC dc, COLORREF color) {
    Lock l(S().lock);
    auto found = s_dcs.find(reinterpret_cast<uintptr_t>(dc));
    if (found == s_dcs.end())
        return CLR_INVALID;
    return std::exchange(found->second.text, color);
}

COLORREF SetBkColor(HDC dc, COLORREF color) {
    Lock l(S().lock);
    auto found = s_dcs.find(reinterpret_cast<uintptr_t>(dc));
    if (found == s_dcs.end())
        return CLR_INVALID;
    return std::exchange(found->second.back, color);
}

int FillRect(HDC dc, const RECT* rect, HBRUSH brush) {
    Lock l(S().lock);
    auto found = s_dcs.find(reinterpret_cast<uintptr_t>(dc));
    if (!rect || found == s_dcs.end() || reinterpret_cast<uintptr_t>(brush) != kBlackBrush)
        return 0;
    auto dib = s_dibs.find(found->second.bitmap);
    if (dib == s_dibs.end())
        return 0;
    Dib& d = dib->second;
    for (LONG y = std::max(rect->top, LONG(0)); y < std::min(rect->bottom, LONG(d.height)); ++y)
        for (LONG x = std::max(rect->left, LONG(0)); x < std::min(rect->right, LONG(d.width)); ++x)
            d.pixels[size_t(y) * size_t(d.width) + size_t(x)] = 0;
    return 1;
}

BOOL TextOutW(HDC dc, int x, int y, const char16_t* text, int count) {
    Lock l(S().lock);
    auto found = s_dcs.find(reinterpret_cast<uintptr_t>(dc));
    if (!text || count < 0 || found == s_dcs.end() || !s_glyph)
        return 0;
    auto dib = s_dibs.find(found->second.bitmap);
    auto font = s_fonts.find(found->second.font);
    if (dib == s_dibs.end())
        return 0;
    int height = font == s_fonts.end() ? 16 : font->second;
    Dib& d = dib->second;
    uint32_t color = Argb(found->second.text);
    for (int i = 0; i < count; ++i)
        x += s_glyph(height, text[i], d.pixels.data(), d.width, d.height, x, y, color);
    return 1;
}

BOOL GdiFlush() {
    return 1;
}

}  // namespace win
