/*
 * Shows plain windows and paints them through a back buffer in memory. Each COsWindow is tied by
 * index to a record in s_records, and the system window carries the same index in its user data,
 * so OsWindowProc can find the owner for a message. A paint fills the buffer, lets OnPaint draw
 * into it and copies it to the window's surface; text can be drawn or measured only during
 * OnPaint. OsWindowPumpMessages drives this, at most one message a call. The record lists have no
 * lock; only s_waiters is made for use across threads.
 */
#include "base/os/win32/exe/oswindow.h"

#include <algorithm>
#include <atomic>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/plainfont.h"
#include "base/os/win32/exe/sysinfo.h"
#include "base/rtl/array.h"
#include "base/os/win32/exe/memory.h"
#include "base/rtl/str.h"
#include "platform/winsys/surface.h"

using namespace win;

namespace {

// The threads waiting for window messages, so a stop request can end their
// waits (few at once: the main thread and a context's question).
constexpr unsigned WAITERS = 8;
// Thread ids, 0 for a free slot. Atomic because OsWindowQuitWaits may read them from another
// thread.
std::atomic<uint32_t> s_waiters[WAITERS];

// Keeps the calling thread in s_waiters while it waits (no slot: it is not
// woken, as before).
class CWaiter {
public:
    CWaiter() : m_id(uint32_t(GetCurrentThreadId())) {
        for (std::atomic<uint32_t>& slot : s_waiters) {
            // Set anew for each slot: a failed exchange stores the slot's present value here, and
            // the next try would then compare against another thread's id.
            uint32_t empty = 0;
            if (slot.compare_exchange_strong(empty, m_id)) {
                m_slot = &slot;
                return;
            }
        }
    }
    ~CWaiter() {
        if (m_slot)
            m_slot->store(0);
    }

private:
    uint32_t m_id;
    std::atomic<uint32_t>* m_slot = nullptr;
};

// State of one window, kept apart from COsWindow so that it can be reused. The list holds
// pointers, so a record stays where it is when the list grows. The buffer holds width * height
// pixels of three bytes, blue first, top row first, with no gap between rows.
struct OsWindowRec {
    uint8_t* pixels;               // the back buffer; null until the first paint
    CArray<OsFontMetrics> fonts{32};
    bool painting;                 // OnPaint is running: text may be drawn
    COsWindow* owner;              // null while the record is free
    int width;                     // client size, rounded up to multiples of 4
    int height;
    HWND hwnd;                     // null once the system window is gone
};

const char16_t s_className[] = u"Kestrelo_Dialog_Class";

CArray<OsWindowRec*> s_records;   // every record, free or not
CArray<unsigned> s_free;          // indexes of free records, last freed on top
HWND s_current;                   // the last plain window made, until it goes
char16_t s_appTitle[256] = u"The application";
uint32_t s_appValue;              // given with the title; the crash report shows it

OsWindowRec* Rec(const COsWindow* window) {
    ASSERT(window);
    ASSERT(window->RecordIndex() < s_records.Count());
    return s_records[window->RecordIndex()];
}

// The record whose window this is, read from its user data; null for a
// window that has none (yet, or any more).
OsWindowRec* RecOfWindow(HWND hwnd) {
    // A window whose user data was not set reads as 0, which is also a valid index. The comparison
    // of hwnd below keeps such a window from being taken for the one of record 0.
    uintptr_t index = uintptr_t(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (index >= s_records.Count())
        return nullptr;
    OsWindowRec* rec = s_records[unsigned(index)];
    return rec->owner && rec->hwnd == hwnd ? rec : nullptr;
}

// Does nothing while OnPaint is running, so a redraw requested from inside OnPaint cannot recurse.
// The buffer is allocated on the first paint and after each change of size.
void Paint(OsWindowRec* rec) {
    if (rec->painting || !rec->hwnd)
        return;
    size_t bytes = size_t(rec->width) * size_t(rec->height) * 3;
    if (!rec->pixels)
        rec->pixels = static_cast<uint8_t*>(MemAlloc(bytes, 0, __FILE__, __LINE__));
    // The whole buffer is refilled on every paint, so OnPaint starts from the face colour and not
    // from the previous picture.
    for (size_t i = 0; i < bytes; i += 3) {
        rec->pixels[i] = uint8_t(OS_WINDOW_FACE_COLOUR);
        rec->pixels[i + 1] = uint8_t(OS_WINDOW_FACE_COLOUR >> 8);
        rec->pixels[i + 2] = uint8_t(OS_WINDOW_FACE_COLOUR >> 16);
    }
    rec->painting = true;
    // Kept in a local because OnPaint may destroy the window, and WM_DESTROY then clears
    // rec->hwnd. The IsWindow test below ends the paint in that case.
    HWND hwnd = rec->hwnd;
    rec->owner->OnPaint(rec->pixels, rec->width);
    rec->painting = false;
    WinSurface surface;
    if (!IsWindow(hwnd) || !WinSurfaceGet(hwnd, &surface))
        return;
    // Surface and buffer can differ in size, as the width and height are rounded up, so only the
    // area common to both is copied. The pitch counts pixels, not bytes. Bytes 10 20 30 (hex)
    // become 0x302010.
    for (int y = 0; y < surface.height && y < rec->height; ++y) {
        const uint8_t* src = rec->pixels + size_t(y) * size_t(rec->width) * 3;
        uint32_t* dst = surface.pixels + size_t(y) * size_t(surface.pitch);
        for (int x = 0; x < surface.width && x < rec->width; ++x, src += 3)
            dst[x] = uint32_t(src[2]) << 16 | uint32_t(src[1]) << 8 | src[0];
    }
    WinSurfacePresent(hwnd, nullptr);
}

// Finds the record, does the window's own part of the message, then offers what is not handled to
// the owner's OnInput and last to the system's default procedure.
LRESULT OsWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CREATE) {
        // This message arrives while CreateWindowExW is still running. Linking both ways here,
        // index in the window and handle in the record, lets RecOfWindow succeed for this message
        // and those that follow.
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
        uintptr_t index = uintptr_t(create->lpCreateParams);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, LONG_PTR(index));
        if (index < s_records.Count())
            s_records[unsigned(index)]->hwnd = hwnd;
        s_current = hwnd;
    }
    OsWindowRec* rec = RecOfWindow(hwnd);
    bool handled = false;
    switch (message) {
        case WM_DESTROY:
            // From here on RecOfWindow finds nothing for this handle. The local rec stays set, so
            // the owner can still be offered this message.
            if (rec)
                rec->hwnd = nullptr;
            if (s_current == hwnd)
                s_current = nullptr;
            break;
        case WM_PAINT:
            if (rec)
                Paint(rec);
            // Done even without a record: an area left invalid makes the system send WM_PAINT
            // again and again.
            ValidateRect(hwnd, nullptr);
            handled = true;
            break;
        // The system uses the low four bits of wParam itself, so they are masked off before the
        // comparison.
        case WM_SYSCOMMAND:
            // Alt alone does not open the system menu.
            handled = (wParam & 0xFFF0) == SC_KEYMENU;
            break;
        case WM_LBUTTONDOWN:
            // With the capture held, the button's release reaches this window even when the mouse
            // has left it.
            SetCapture(hwnd);
            break;
        case WM_LBUTTONUP:
            ReleaseCapture();
            break;
        default:
            break;
    }
    if (rec && !handled) {
        OsInputRaw raw;
        OsInputRawInit(&raw, hwnd, message, wParam, lParam);
        OsInputRecord record;
        // Keep this the last use of rec: if OnInput deletes the last COsWindow, the destructor
        // frees every record.
        if (OsInputTranslate(&raw, &record))
            rec->owner->OnInput(&record);
    }
    if (handled)
        return 0;
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

// True only when code page group and language belong to the same pair; group 932 with Korean gives
// false. OsWindowDrawText then breaks lines between any two characters instead of at spaces.
bool IsEastAsianText() {
    struct Pair { int group, language; };
    static const Pair pairs[] = {
        {OS_CP_GROUP_932, OS_LANG_JAPANESE},
        {OS_CP_GROUP_949, OS_LANG_KOREAN},
        {OS_CP_GROUP_950, OS_LANG_CHINESE_TRADITIONAL},
        {OS_CP_GROUP_936, OS_LANG_CHINESE_SIMPLIFIED},
    };
    int group = OsGetCodePageGroup(), language = OsGetUserLanguage();
    for (const Pair& p : pairs) {
        if (p.group == group && p.language == language)
            return true;
    }
    return false;
}

// Null for an unknown index: drawing and measuring ignore it, while OsWindowGetFontHeight asserts.
const OsFontMetrics* Font(OsWindowRec* rec, unsigned fontIndex) {
    return fontIndex < rec->fonts.Count() ? &rec->fonts[fontIndex] : nullptr;
}

unsigned CountChars(const char* text, unsigned bytes) {
    unsigned n = 0;
    for (unsigned i = 0; i < bytes; i += OsFontCharBytes(text + i))
        ++n;
    return n;
}

// Bytes up to the first line break or the end, neither counted: "ab\ncd" gives 2.
unsigned LineBytes(const char* text) {
    unsigned n = 0;
    while (text[n] && text[n] != '\n')
        ++n;
    return n;
}

}  // namespace

// Takes the record freed last, or adds one, and fills it in before the window is created, because
// messages already arrive during creation. If creation fails, hwnd stays null and the methods that
// need a window do nothing.
COsWindow::COsWindow(const char16_t* title, int width, int height, bool closeBox) {
    ASSERT(width > 0 && height > 0);
    if (s_free.Count()) {
        m_index = s_free.Top();
        s_free.SetCount(s_free.Count() - 1);
    } else {
        m_index = s_records.Add(new OsWindowRec{});
    }
    OsWindowRec* rec = s_records[m_index];
    rec->owner = this;
    // Rounds up to a multiple of 4: 101 becomes 104, while 104 stays.
    rec->width = (width + 3) & ~3;
    rec->height = (height + 3) & ~3;

    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = OsWindowProc;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = s_className;
    RegisterClassExW(&wc);  // fails harmlessly when already registered

    DWORD style = WS_CAPTION | WS_MINIMIZEBOX | WS_VISIBLE | (closeBox ? DWORD(WS_SYSMENU) : 0u);
    RECT frame{0, 0, rec->width, rec->height};
    // Grows the client rectangle by caption and borders, so that the client area, not the outer
    // frame, gets the size asked for.
    AdjustWindowRectEx(&frame, style, 0, 0);
    int w = frame.right - frame.left, h = frame.bottom - frame.top;
    int x = (GetSystemMetrics(SM_CXSCREEN) - w) / 2, y = (GetSystemMetrics(SM_CYSCREEN) - h) / 2;
    CreateWindowExW(0, s_className, title, style, x < 0 ? 0 : x, y < 0 ? 0 : y, w, h, nullptr,
                    nullptr, nullptr, reinterpret_cast<void*>(uintptr_t(m_index)));
}

COsWindow::~COsWindow() {
    OsWindowRec* rec = Rec(this);
    MemFree(rec->pixels);
    rec->pixels = nullptr;
    // Font indexes belong to one owner; the next user of the record starts with an empty list.
    rec->fonts.Clear();
    ASSERT_TEXT(!rec->painting, "!data->memDc");
    // Sends WM_DESTROY before it returns, so the owner is cleared only afterwards; RecOfWindow
    // needs it to find the record.
    if (rec->hwnd)
        DestroyWindow(rec->hwnd);
    rec->owner = nullptr;
    rec->hwnd = nullptr;
    s_free.Add(m_index);
    // No window is left, so all records go and both lists are emptied together. The free list must
    // not keep indexes of deleted records.
    if (s_free.Count() == s_records.Count()) {
        for (OsWindowRec* r : s_records)
            delete r;
        s_records.Free();
        s_free.Free();
    }
}

HWND COsWindow::Window() const {
    return Rec(this)->hwnd;
}
int COsWindow::Width() const {
    return Rec(this)->width;
}
int COsWindow::Height() const {
    return Rec(this)->height;
}

void COsWindow::StartTimer(unsigned ms) {
    // Timer 1 is the only one used per window, so starting again replaces the running interval.
    if (HWND hwnd = Rec(this)->hwnd)
        SetTimer(hwnd, 1, ms, nullptr);
}

void COsWindow::StopTimer() {
    if (HWND hwnd = Rec(this)->hwnd)
        KillTimer(hwnd, 1);
}

unsigned OsWindowAddFont(COsWindow* window, int height, bool bold, bool underline) {
    return Rec(window)->fonts.Add(OsFontMake(height, bold, underline));
}

int OsWindowGetFontHeight(COsWindow* window, unsigned fontIndex) {
    const OsFontMetrics* font = Font(Rec(window), fontIndex);
    ASSERT(font);
    return font->height;
}

// Classes by height: up to 11 is 1, 12 to 17 is 2, above that 3; 0 when code page group or
// language is 0. The font index must be valid even then, since the height is read first.
int OsWindowGetFontClass(COsWindow* window, unsigned fontIndex) {
    int height = OsWindowGetFontHeight(window, fontIndex);
    if (OsGetCodePageGroup() == 0 || OsGetUserLanguage() == 0)
        return 0;
    return height <= 11 ? 1 : height <= 17 ? 2 : 3;
}

// Draws one line of text and reports through next where the following line starts. Outside
// OnPaint, or with an unknown font, *next stays at text, so a loop that draws until the text ends
// must run during a paint.
void OsWindowDrawText(COsWindow* window, unsigned fontIndex, uint32_t colour, const RECT* rect,
                      uint32_t flags, const char* text, const char** next) {
    ASSERT(rect);
    ASSERT(text);
    if (next)
        *next = text;
    OsWindowRec* rec = Rec(window);
    const OsFontMetrics* font = Font(rec, fontIndex);
    if (!rec->painting || !font)
        return;
    unsigned lineBytes = LineBytes(text);
    unsigned count = lineBytes;
    if (flags & OS_TEXT_WRAP) {
        int room = rect->right - rect->left;
        unsigned fit = 0;
        // used is the width including the next character. With 50 pixels of room and an advance of
        // 8, six characters fit: 48 is within the room, 56 is not.
        for (int used = font->advance; fit < lineBytes && used <= room; used += font->advance)
            fit += OsFontCharBytes(text + fit);
        if (fit < lineBytes) {
            // The cut stays inside the rectangle; at least one character goes
            // on each line, so a caller drawing line after line always ends.
            count = fit ? fit : OsFontCharBytes(text);
            if (text[count] != ' ' && !IsEastAsianText()) {
                // The cut fell inside a word, so go back to just after the last space. If "hello
                // big world" has room for 11 characters, the line becomes "hello big " and "world"
                // is left over. Without a space after the first byte the word is cut where the
                // room ends.
                for (unsigned i = count - 1; i >= 1; --i) {
                    if (text[i] == ' ') {
                        count = i + 1;
                        break;
                    }
                }
            }
        }
    }

    int width = int(CountChars(text, count)) * font->advance;
    int x = rect->left, y = rect->top;
    if (flags & OS_TEXT_RIGHT)
        x = rect->right - width;
    else if (flags & OS_TEXT_CENTER)
        x = rect->left + (rect->right - rect->left - width) / 2;
    // Bottom wins over centring. Text as tall as the rectangle or taller is not centred but starts
    // at its top.
    if (flags & OS_TEXT_BOTTOM)
        y = rect->bottom - font->height;
    else if ((flags & OS_TEXT_VCENTER) && font->height < rect->bottom - rect->top)
        y = rect->top + (rect->bottom - rect->top - font->height) / 2;

    // Wrapped text is clipped only to the window, so its lines may run below the rectangle; other
    // text is held to the part of the rectangle inside the window.
    int clip[4] = {0, 0, rec->width, rec->height};
    if (!(flags & OS_TEXT_WRAP)) {
        clip[0] = rect->left > 0 ? rect->left : 0;
        clip[1] = rect->top > 0 ? rect->top : 0;
        clip[2] = rect->right < rec->width ? rect->right : rec->width;
        clip[3] = rect->bottom < rec->height ? rect->bottom : rec->height;
    }
    uint8_t red = uint8_t(colour >> 16), green = uint8_t(colour >> 8), blue = uint8_t(colour);
    for (unsigned i = 0; i < count; i += OsFontCharBytes(text + i), x += font->advance)
        OsFontDrawChar(*font, text + i, rec->pixels, rec->width * 3, x, y, clip, red, green, blue);

    if (next) {
        const char* rest = text + count;
        while (*rest == ' ')
            ++rest;
        // The line break is consumed only when the whole line was drawn. For "ab\ncd" next points
        // at "cd"; an empty line moves on by its break alone.
        if (count == lineBytes && *rest == '\n')
            ++rest;
        *next = rest;
    }
}

// Width of the first line only; 0 outside OnPaint or for an unknown font.
int OsWindowTextWidth(COsWindow* window, unsigned fontIndex, const char* text) {
    ASSERT(text);
    OsWindowRec* rec = Rec(window);
    const OsFontMetrics* font = Font(rec, fontIndex);
    if (!rec->painting || !font)
        return 0;
    return int(CountChars(text, LineBytes(text))) * font->advance;
}

// Paints at once, without waiting for WM_PAINT.
void OsWindowRedraw(COsWindow* window) {
    Paint(Rec(window));
}

void OsWindowSetClientSize(COsWindow* window, int width, int height) {
    ASSERT(width > 0 && height > 0);
    OsWindowRec* rec = Rec(window);
    // OnPaint holds a pointer to the buffer that is freed below.
    ASSERT(!rec->painting);
    int oldWidth = rec->width, oldHeight = rec->height;
    rec->width = (width + 3) & ~3;
    rec->height = (height + 3) & ~3;
    MemFree(rec->pixels);
    rec->pixels = nullptr;
    RECT r;
    if (!rec->hwnd || !GetWindowRect(rec->hwnd, &r))
        return;
    int dw = rec->width - oldWidth, dh = rec->height - oldHeight;
    // The frame grows by as much as the client area, and half of the change goes to each side, so
    // the window keeps its centre: 40 pixels wider moves the left edge 20 to the left.
    SetWindowPos(rec->hwnd, nullptr, r.left - dw / 2, r.top - dh / 2, r.right - r.left + dw,
                 r.bottom - r.top + dh, SWP_NOZORDER);
    InvalidateRect(rec->hwnd, nullptr, 0);
}

// Ends only the system window. The COsWindow and its record live on, with hwnd cleared by
// WM_DESTROY.
void OsWindowDestroyWindow(COsWindow* window) {
    if (HWND hwnd = Rec(window)->hwnd)
        DestroyWindow(hwnd);
}

// Returns 1 while the caller should go on, and 0 when no window is left or the thread is asked to
// quit. Owners get OnIdle only when the queue is empty; with wait false the call then returns
// without blocking.
int OsWindowPumpMessages(bool wait) {
    bool any = false;
    for (OsWindowRec* rec : s_records)
        any = any || (rec->owner && rec->hwnd);
    if (!any)
        return 0;
    MSG msg;
    if (!PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
        // An owner may destroy windows from its idle call: walk by index.
        for (unsigned i = 0; i < s_records.Count(); ++i) {
            OsWindowRec* rec = s_records[i];
            if (rec->owner && rec->hwnd)
                rec->owner->OnIdle();
        }
        if (!wait)
            return 1;
    }
    BOOL got;
    {
        // The slot is held only for the wait itself. A nested loop started while the message is
        // dispatched therefore registers on its own.
        CWaiter waiter;
        got = GetMessageW(&msg, nullptr, 0, 0);
    }
    if (got > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    } else if (msg.message == WM_QUIT) {
        // The thread is asked to stop (a stop signal while a window is up):
        // every window loop ends, and the loop that owns the thread sees it.
        PostQuitMessage(int(msg.wParam));
        return 0;
    }
    return 1;
}

void OsWindowQuitWaits() {
    for (std::atomic<uint32_t>& slot : s_waiters) {
        if (uint32_t thread = slot.load())
            PostThreadMessageW(thread, WM_QUIT, 0, 0);
    }
}

void OsWindowCenter(HWND hwnd) {
    RECT r;
    if (!GetWindowRect(hwnd, &r))
        return;
    auto place = [](int screen, int size) {
        // Centres on the screen, but a window larger than the screen starts at 0: size 1000 on 800
        // gives -100, then -200, then 0, so the caption stays in view.
        int pos = (screen - size) / 2;
        if (pos > screen - size)
            pos = screen - size;
        return pos < 0 ? 0 : pos;
    };
    int w = r.right - r.left, h = r.bottom - r.top;
    SetWindowPos(hwnd, nullptr, place(GetSystemMetrics(SM_CXSCREEN), w),
                 place(GetSystemMetrics(SM_CYSCREEN), h), 0, 0, SWP_NOSIZE | SWP_NOZORDER);
}

void OsWindowMinimize(HWND hwnd) {
    if (IsWindow(hwnd) && !IsIconic(hwnd))
        ShowWindow(hwnd, SW_MINIMIZE);
}

void OsWindowRestore(HWND hwnd) {
    if (IsWindow(hwnd))
        ShowWindow(hwnd, SW_RESTORE);
}

// Null after that window is destroyed, even if older ones are still open.
HWND OsGetCurrentPlainWindow() {
    return s_current;
}

void OsSetAppTitle(const char16_t* title, uint32_t value) {
    StrCopy(s_appTitle, title ? title : u"", 256);
    s_appValue = value;
}

// Points at the stored text itself, which the next OsSetAppTitle overwrites.
const char16_t* OsGetAppTitle() {
    return s_appTitle;
}

uint32_t OsGetAppValue() {
    return s_appValue;
}

// Right and bottom are exclusive, and the rectangle is clipped to the picture, so callers may pass
// one that is partly or wholly outside.
void OsPixelsFill(uint8_t* pixels, int width, int height, const win::RECT& r, uint32_t rgb) {
    const int left = std::max<int>(r.left, 0), right = std::min<int>(r.right, width);
    for (int y = std::max<int>(r.top, 0); y < r.bottom && y < height; ++y) {
        uint8_t* p = pixels + (size_t(y) * size_t(width) + size_t(left)) * 3;
        for (int x = left; x < right; ++x, p += 3) {
            p[0] = uint8_t(rgb);
            p[1] = uint8_t(rgb >> 8);
            p[2] = uint8_t(rgb >> 16);
        }
    }
}

// The dark sides are drawn last and so own the corners they share with the light ones, top right
// and bottom left.
void OsPixelsEdge(uint8_t* pixels, int width, int height, const win::RECT& r, uint32_t light,
                  uint32_t dark) {
    OsPixelsFill(pixels, width, height, {r.left, r.top, r.right, r.top + 1}, light);
    OsPixelsFill(pixels, width, height, {r.left, r.top, r.left + 1, r.bottom}, light);
    OsPixelsFill(pixels, width, height, {r.left, r.bottom - 1, r.right, r.bottom}, dark);
    OsPixelsFill(pixels, width, height, {r.right - 1, r.top, r.right, r.bottom}, dark);
}

// Sets every second pixel, counted from the left and top edges: a width of 5 gives columns 0, 2
// and 4. Going through OsPixelsFill clips each dot.
void OsPixelsDotted(uint8_t* pixels, int width, int height, const win::RECT& r, uint32_t rgb) {
    for (int x = r.left; x < r.right; x += 2) {
        OsPixelsFill(pixels, width, height, {x, r.top, x + 1, r.top + 1}, rgb);
        OsPixelsFill(pixels, width, height, {x, r.bottom - 1, x + 1, r.bottom}, rgb);
    }
    for (int y = r.top; y < r.bottom; y += 2) {
        OsPixelsFill(pixels, width, height, {r.left, y, r.left + 1, y + 1}, rgb);
        OsPixelsFill(pixels, width, height, {r.right - 1, y, r.right, y + 1}, rgb);
    }
}

// Reads the back buffer, not the screen. Returns 0, the same as black, for a point outside or
// before the first paint.
uint32_t OsWindowGetPixel(COsWindow* window, int x, int y) {
    OsWindowRec* rec = Rec(window);
    if (!rec->pixels || x < 0 || y < 0 || x >= rec->width || y >= rec->height)
        return 0;
    const uint8_t* p = rec->pixels + (size_t(y) * size_t(rec->width) + size_t(x)) * 3;
    return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}
