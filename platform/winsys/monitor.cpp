// Monitors with their work areas, the system parameters the game window
// reads and sets, SetParent, the process priority and cursors made from
// bit planes.
#include <algorithm>
#include <cstring>
#include <map>

#include "platform/winsys/internal.h"

namespace win {
namespace {

using namespace detail;

// Guarded by the state lock.
std::vector<WinMonitor> s_monitors;  // empty: the whole screen
// The first member is the structure's own size, so a copy handed to a caller already carries a
// valid cbSize.
STICKYKEYS s_stickyKeys{sizeof(STICKYKEYS), SKF_AVAILABLE | SKF_HOTKEYACTIVE};
DWORD s_priority = NORMAL_PRIORITY_CLASS;
struct MadeCursor {
    bool transparent;
    bool destroyed;  // the shape stays with whatever took it
    // Colour cursors: 0xAARRGGBB pixels and the hot spot.
    std::vector<uint32_t> pixels;
    int width = 0, height = 0;
    POINT hot{};
};
// Entries stay after DestroyCursor; only a reset removes them.
std::map<uintptr_t, MadeCursor> s_cursors;
// Not rewound by a reset, so a handle from before it cannot name a cursor made later.
uintptr_t s_nextCursor = 0x60010;
struct Bitmap {
    int width, height;
    unsigned bits;
    std::vector<uint8_t> data;
};
std::map<uintptr_t, Bitmap> s_bitmaps;
uintptr_t s_nextBitmap = 0x50010;

// Bytes in one bitmap row, rounded up to whole 16-bit words. At 1 bit per pixel, 2 pixels take 2
// bytes and 17 take 4; at 16 bits, 3 pixels take 6.
size_t BitmapPitch(int width, unsigned bits) {
    return ((size_t(width) * bits + 15) / 16) * 2;
}

// Monitor handles are 1-based indexes.
std::vector<WinMonitor> MonitorsLocked() {
    // Returns a copy with at least one entry, so callers may read element 0 unchecked. The
    // fallback is built on each call and so follows the current screen size.
    if (!s_monitors.empty())
        return s_monitors;
    RECT screen{0, 0, S().screenWidth, S().screenHeight};
    return {WinMonitor{screen, screen}};
}

// Shared area in pixels. Both sides must be positive before they are multiplied: rectangles apart
// in both directions give two negative numbers, whose product would look like an overlap.
LONG Overlap(const RECT& a, const RECT& b) {
    LONG w = std::min(a.right, b.right) - std::max(a.left, b.left);
    LONG h = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
    return w > 0 && h > 0 ? w * h : 0;
}

// Squared distance between two rectangles (0 when they touch or overlap).
int64_t Distance(const RECT& a, const RECT& b) {
    // At most one of the two gaps on an axis is positive, and 0 wins when the spans meet. A window
    // from x 3000 to 3100 beside a monitor from 1024 to 2048 gives 3000 - 2048 = 952. The 64-bit
    // type keeps the squares from overflowing.
    int64_t dx = std::max<int64_t>({0, int64_t(b.left) - a.right, int64_t(a.left) - b.right});
    int64_t dy = std::max<int64_t>({0, int64_t(b.top) - a.bottom, int64_t(a.top) - b.bottom});
    return dx * dx + dy * dy;
}

}  // namespace

namespace detail {
// Returns this file's state to its defaults for the next test. The caller holds the state lock;
// the handle counters run on.
void MonitorResetLocked() {
    s_monitors.clear();
    s_stickyKeys = STICKYKEYS{sizeof(STICKYKEYS), SKF_AVAILABLE | SKF_HOTKEYACTIVE};
    s_priority = NORMAL_PRIORITY_CLASS;
    s_cursors.clear();
    s_bitmaps.clear();
    GdiResetLocked();
}
}  // namespace detail

// The first monitor given becomes the primary. A count of 0 empties the list, which brings back
// the single monitor covering the screen.
void WinInjectSetMonitors(const WinMonitor* monitors, unsigned count) {
    Lock l(S().lock);
    s_monitors.assign(monitors, monitors + count);
}

// Picks the monitor sharing the largest area with the window; flags matter only when none shares
// any. The result is the index plus one, so that null can mean no monitor.
HMONITOR MonitorFromWindow(HWND hwnd, DWORD flags) {
    Lock l(S().lock);
    Window* w = FindOrFailLocked(hwnd);
    if (!w)
        return nullptr;
    RECT r = WindowScreenRectLocked(w);
    std::vector<WinMonitor> monitors = MonitorsLocked();
    size_t best = 0;
    LONG bestArea = 0;
    for (size_t i = 0; i < monitors.size(); ++i) {
        LONG area = Overlap(r, monitors[i].rect);
        // Strictly greater, so equal shares go to the earlier monitor. A window 300 high from x
        // 900 to 1300, over monitors that meet at 1024, scores 124 * 300 = 37200 and 276 * 300 =
        // 82800, and the second wins.
        if (area > bestArea) {
            bestArea = area;
            best = i + 1;
        }
    }
    if (!best) {
        if (flags == MONITOR_DEFAULTTONULL)
            return nullptr;
        // The primary is the answer for the remaining flags and also the starting point of the
        // nearest search, which therefore begins at index 1.
        best = 1;
        if (flags == MONITOR_DEFAULTTONEAREST) {
            for (size_t i = 1; i < monitors.size(); ++i)
                if (Distance(r, monitors[i].rect) < Distance(r, monitors[best - 1].rect))
                    best = i + 1;
        }
    }
    return reinterpret_cast<HMONITOR>(best);
}

BOOL GetMonitorInfoA(HMONITOR monitor, MONITORINFO* info) {
    Lock l(S().lock);
    std::vector<WinMonitor> monitors = MonitorsLocked();
    auto index = reinterpret_cast<uintptr_t>(monitor);
    // The handle is checked against the list as it is now, so one kept from a longer list fails. A
    // larger cbSize is accepted, and only the fields of MONITORINFO are written.
    if (!info || info->cbSize < sizeof(MONITORINFO) || !index || index > monitors.size()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    info->rcMonitor = monitors[index - 1].rect;
    info->rcWork = monitors[index - 1].work;
    info->dwFlags = index == 1 ? MONITORINFOF_PRIMARY : 0;
    return 1;
}

// Leaving the switch by break leads to the shared failure at the end; a handled action returns
// from its case. The work area is that of the primary monitor.
BOOL SystemParametersInfoW(UINT action, UINT, void* data, UINT) {
    Lock l(S().lock);
    switch (action) {
        case SPI_GETWORKAREA:
            if (!data)
                break;
            *static_cast<RECT*>(data) = MonitorsLocked()[0].work;
            return 1;
        case SPI_GETSTICKYKEYS: {
            auto* keys = static_cast<STICKYKEYS*>(data);
            // The size must match exactly here, since the whole structure is copied over the
            // caller's, cbSize included.
            if (!keys || keys->cbSize != sizeof(STICKYKEYS))
                break;
            *keys = s_stickyKeys;
            return 1;
        }
        case SPI_SETSTICKYKEYS: {
            auto* keys = static_cast<const STICKYKEYS*>(data);
            if (!keys || keys->cbSize != sizeof(STICKYKEYS))
                break;
            s_stickyKeys = *keys;
            return 1;
        }
        default:
            break;
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
}

// Moves a window under another parent without moving it on the screen. Null is returned on
// failure, but also on success when the window had no parent before, so the result alone does not
// tell them apart.
HWND SetParent(HWND hwnd, HWND parent) {
    Lock l(S().lock);
    Window* w = FindOrFailLocked(hwnd);
    if (!w)
        return nullptr;
    Window* p = nullptr;
    if (parent && !(p = FindOrFailLocked(parent)))
        return nullptr;
    // Climbs from the new parent to the top. Starting at the parent itself also refuses a window
    // as its own parent; a loop in the chain would keep this walk and others like it from ending.
    for (Window* a = p; a; a = a->parent ? FindLocked(a->parent) : nullptr) {
        if (a == w) {  // a window cannot go inside itself
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
    }
    // Read before the parent changes, because a child's rect is relative to its parent's client
    // area and would be measured from the wrong origin afterwards.
    RECT screen = WindowScreenRectLocked(w);
    HWND old = w->parent;
    w->parent = parent;
    // With the parent's client area at (100, 100), a window at 150, 160, 200, 200 on the screen is
    // stored as 50, 60, 100, 100. Without a parent, or without WS_CHILD, the rect stays in screen
    // coordinates.
    if (p && (w->style & WS_CHILD)) {
        RECT origin = ClientScreenRectLocked(p);
        w->rect = RECT{screen.left - origin.left, screen.top - origin.top,
                       screen.right - origin.left, screen.bottom - origin.top};
    } else {
        w->rect = screen;
    }
    return old;
}

// A fixed pseudo-handle, not an entry in a table; the priority calls recognise the process by
// comparing with it.
HANDLE GetCurrentProcess() {
    return reinterpret_cast<HANDLE>(intptr_t(-1));
}

// The class is checked before the handle, so an unknown class reports an invalid parameter even
// for another process. A refused call leaves the stored class as it was.
BOOL SetPriorityClass(HANDLE process, DWORD priorityClass) {
    Lock l(S().lock);
    switch (priorityClass) {
        case NORMAL_PRIORITY_CLASS: case IDLE_PRIORITY_CLASS: case HIGH_PRIORITY_CLASS:
        case BELOW_NORMAL_PRIORITY_CLASS: case ABOVE_NORMAL_PRIORITY_CLASS:
            break;
        default:
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
    }
    if (process != GetCurrentProcess()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    s_priority = priorityClass;
    return 1;
}

DWORD GetPriorityClass(HANDLE process) {
    Lock l(S().lock);
    return process == GetCurrentProcess() ? s_priority : 0;
}

// Works out from the planes only whether the cursor shows anything. The pixels stay empty, which
// is how WinCursorGetImage knows to refuse it.
HCURSOR CreateCursor(HINSTANCE, int hotX, int hotY, int width, int height, const void* andPlane,
                     const void* xorPlane) {
    if (width <= 0 || height <= 0 || width > 256 || height > 256 || hotX < 0 || hotY < 0 ||
        hotX >= width || hotY >= height || !andPlane || !xorPlane) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    size_t rowBytes = (size_t(width + 7) / 8 + 3) & ~size_t(3);
    auto* a = static_cast<const uint8_t*>(andPlane);
    auto* x = static_cast<const uint8_t*>(xorPlane);
    bool transparent = true;
    for (int row = 0; row < height && transparent; ++row) {
        for (int col = 0; col < width; ++col) {
            size_t byte = row * rowBytes + col / 8;
            unsigned bit = 0x80 >> (col % 8);
            // A pixel shows nothing only with its AND bit set and its XOR bit clear. One pixel of
            // another kind settles the answer, and the outer loop's condition then stops the scan.
            if (!(a[byte] & bit) || (x[byte] & bit)) {
                transparent = false;
                break;
            }
        }
    }
    // Taken only now: the scan reads nothing but the caller's planes, so other threads need not
    // wait for it.
    Lock l(S().lock);
    uintptr_t handle = s_nextCursor++;
    s_cursors[handle] = MadeCursor{transparent, false, {}, 0, 0, {}};
    return reinterpret_cast<HCURSOR>(handle);
}

BOOL DestroyCursor(HCURSOR cursor) {
    Lock l(S().lock);
    auto found = s_cursors.find(reinterpret_cast<uintptr_t>(cursor));
    if (found == s_cursors.end() || found->second.destroyed) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Only marked, so a window still using the cursor keeps its shape, while a second destroy is
    // refused.
    found->second.destroyed = true;
    return 1;
}

uintptr_t GetClassLongPtrW(HWND hwnd, int index) {
    Lock l(S().lock);
    Window* w = FindOrFailLocked(hwnd);
    if (!w)
        return 0;
    if (index != GCLP_HCURSOR) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return reinterpret_cast<uintptr_t>(w->cls->cursor);
}

// The cursor belongs to the class, so the change reaches every window of that class. The old value
// is returned for putting back later; 0 can mean failure or a class without a cursor.
uintptr_t SetClassLongPtrW(HWND hwnd, int index, uintptr_t value) {
    Lock l(S().lock);
    Window* w = FindOrFailLocked(hwnd);
    if (!w)
        return 0;
    if (index != GCLP_HCURSOR) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    auto old = reinterpret_cast<uintptr_t>(w->cls->cursor);
    w->cls->cursor = reinterpret_cast<HCURSOR>(value);
    return old;
}

HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void* bits) {
    if (width <= 0 || height <= 0 || width > 256 || height > 256 || planes != 1 ||
        (bitsPerPixel != 1 && bitsPerPixel != 16 && bitsPerPixel != 32)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    Bitmap b{width, height, bitsPerPixel, {}};
    // Zeroed first, so a null bits pointer gives a defined bitmap. Otherwise the caller's buffer
    // must hold full padded rows: 2 x 2 at 1 bit is 4 bytes, at 32 bits 16.
    b.data.assign(BitmapPitch(width, bitsPerPixel) * size_t(height), 0);
    if (bits)
        std::memcpy(b.data.data(), bits, b.data.size());
    Lock l(S().lock);
    uintptr_t handle = s_nextBitmap++;
    s_bitmaps[handle] = std::move(b);
    return reinterpret_cast<HBITMAP>(handle);
}

BOOL DeleteObject(HBITMAP bitmap) {
    Lock l(S().lock);
    // Bitmaps are tried first, and the GDI objects are asked only when no bitmap had the handle.
    if (!s_bitmaps.erase(reinterpret_cast<uintptr_t>(bitmap)) &&
        !GdiDeleteLocked(reinterpret_cast<uintptr_t>(bitmap))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return 1;
}

// Joins a 1-bit mask and a 16 or 32-bit colour bitmap of the same size into 0xAARRGGBB pixels. The
// result sits in the cursor table, so DestroyCursor and the WinCursor calls accept it too.
HICON CreateIconIndirect(const ICONINFO* info) {
    Lock l(S().lock);
    auto mask = info ? s_bitmaps.find(reinterpret_cast<uintptr_t>(info->hbmMask))
                     : s_bitmaps.end();
    auto color = info ? s_bitmaps.find(reinterpret_cast<uintptr_t>(info->hbmColor))
                      : s_bitmaps.end();
    // The two end tests must come first, as the others read through the iterators.
    if (mask == s_bitmaps.end() || color == s_bitmaps.end() || mask->second.bits != 1 ||
        color->second.bits == 1 || mask->second.width != color->second.width ||
        mask->second.height != color->second.height ||
        int(info->xHotspot) >= color->second.width || int(info->yHotspot) >= color->second.height) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const Bitmap& m = mask->second;
    const Bitmap& c = color->second;
    MadeCursor made{true, false, {}, c.width, c.height, POINT{LONG(info->xHotspot),
                                                             LONG(info->yHotspot)}};
    made.pixels.resize(size_t(c.width) * size_t(c.height));
    size_t maskPitch = BitmapPitch(m.width, 1), colorPitch = BitmapPitch(c.width, c.bits);
    for (int y = 0; y < c.height; ++y) {
        for (int x = 0; x < c.width; ++x) {
            // The leftmost pixel is the top bit of its byte: a mask byte of 0x40 makes x = 1
            // see-through.
            bool clear = m.data[size_t(y) * maskPitch + size_t(x) / 8] & (0x80 >> (x % 8));
            const uint8_t* p = c.data.data() + size_t(y) * colorPitch;
            uint32_t rgb;
            // The fourth byte is dropped; opacity comes from the mask alone.
            if (c.bits == 32) {
                uint32_t v;
                std::memcpy(&v, p + size_t(x) * 4, 4);
                rgb = v & 0xFFFFFF;
            } else {
                uint32_t v = uint32_t(p[size_t(x) * 2]) | uint32_t(p[size_t(x) * 2 + 1]) << 8;
                uint32_t r = v >> 11 & 0x1F, g = v >> 5 & 0x3F, b = v & 0x1F;
                // Widens 5-6-5 colour to 8 bits by repeating each channel's top bits at the
                // bottom, so full stays full: 31 becomes 0xF8 | 7 = 255, where a plain shift would
                // stop at 248. 0xF800 gives 0xFF0000.
                rgb = (r << 3 | r >> 2) << 16 | (g << 2 | g >> 4) << 8 | (b << 3 | b >> 2);
            }
            made.pixels[size_t(y) * size_t(c.width) + size_t(x)] = clear ? 0 : 0xFF000000 | rgb;
            // Stays true only if every pixel is clear.
            made.transparent = made.transparent && clear;
        }
    }
    uintptr_t handle = s_nextCursor++;
    // The pixels are the cursor's own, so both bitmaps may be deleted from here on.
    s_cursors[handle] = std::move(made);
    return reinterpret_cast<HICON>(handle);
}

// Gives the image of a colour cursor, destroyed or not. On false the outputs are untouched.
bool WinCursorGetImage(HCURSOR cursor, std::vector<uint32_t>* pixels, int* width, int* height,
                       POINT* hotSpot) {
    Lock l(S().lock);
    auto found = s_cursors.find(reinterpret_cast<uintptr_t>(cursor));
    if (found == s_cursors.end() || found->second.pixels.empty())
        return false;
    *pixels = found->second.pixels;
    *width = found->second.width;
    *height = found->second.height;
    *hotSpot = found->second.hot;
    return true;
}

// An unknown handle answers false, so it counts as a cursor that shows something.
bool WinCursorIsTransparent(HCURSOR cursor) {
    Lock l(S().lock);
    auto found = s_cursors.find(reinterpret_cast<uintptr_t>(cursor));
    return found != s_cursors.end() && found->second.transparent;
}

}  // namespace win
