/*
 * Queues the game window's raw messages and turns them into input records when they are popped.
 * OsInputPush shows a message to the input-method layer and appends it to s_queue; OsInputPop
 * takes records off in order and hands them to OsInputTranslate, whose helpers handle keys,
 * buttons and moves. The button mask and leave tracking change at translation time, so they
 * describe the messages read so far, not those still waiting. OsInputFrameEnd has to run every
 * frame to trim what is left.
 */
#include "base/os/win32/exe/input.h"

#include <algorithm>
#include <iterator>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/fpu.h"
#include "base/os/win32/exe/thread.h"
#include "base/os/win32/ime/ime.h"
#include "base/rtl/array.h"
#include "base/rtl/mem.h"

using namespace win;

namespace {

constexpr unsigned kQueueChunk = 4096;  // growth of the queue's byte array

// The positions are byte offsets into data, so removing bytes from the front means rebasing read,
// closePos and both marks together. A closePos other than -1 is never below read, because popping
// that record clears it.
struct InputQueue {
    CArray<uint8_t> data{kQueueChunk};  // raw records back to back
    unsigned read = 0;                  // bytes popped
    unsigned size = 0;                  // bytes a record, fixed by the first push
    int closePos = -1;                  // offset of the latest unread WM_CLOSE, -1 none
    unsigned marks[2] = {0, 0};         // queue ends at the last two frame ends
    unsigned toggle = 0;                // the mark the next trim uses
};

InputQueue s_queue;
unsigned s_buttons;   // bit n: button n held
bool s_tracking;      // leave reports asked for since the last WM_MOUSELEAVE
bool s_relative;      // relative mouse mode
POINT s_savedPos;     // where the cursor was when relative mode began
POINT s_centre;       // where relative moves are measured from

struct KeyPair {
    uint32_t vk;  // with VK_EXTENDED for extended keys
    uint32_t key;
};

// The key table as written: 58 keys by rule, 38 plain keys, 15 extended keys.
constexpr KeyPair kKeyTable[] = {
    {VK_BACK, OS_KEY_BACKSPACE},
    {VK_CAPITAL, OS_KEY_CAPSLOCK},
    {VK_CONTROL, OS_KEY_CTRL},
    {VK_ESCAPE, OS_KEY_ESCAPE},
    {VK_MENU, OS_KEY_ALT},
    {VK_RETURN, OS_KEY_ENTER},
    {VK_SHIFT, OS_KEY_SHIFT},
    {VK_SPACE, OS_KEY_SPACE},
    {VK_TAB, OS_KEY_TAB},
    {VK_KANA, OS_KEY_KANA},
    {VK_KANJI, OS_KEY_KANJI},
    // The keypad: its own keys, and with Num Lock off the navigation keys.
    {VK_ADD, OS_KEY_PAD_ADD},
    {VK_CLEAR, OS_KEY_PAD_0 + 5},
    {VK_DECIMAL, OS_KEY_PAD_DECIMAL},
    {VK_DELETE, OS_KEY_PAD_DECIMAL},
    {VK_DOWN, OS_KEY_PAD_0 + 2},
    {VK_DIVIDE, OS_KEY_PAD_DIVIDE},
    {VK_END, OS_KEY_PAD_0 + 1},
    {VK_HOME, OS_KEY_PAD_0 + 7},
    {VK_INSERT, OS_KEY_PAD_0},
    {VK_LEFT, OS_KEY_PAD_0 + 4},
    {VK_MULTIPLY, OS_KEY_PAD_MULTIPLY},
    {VK_NEXT, OS_KEY_PAD_0 + 3},
    {VK_PRIOR, OS_KEY_PAD_0 + 9},
    {VK_RIGHT, OS_KEY_PAD_0 + 6},
    {VK_SUBTRACT, OS_KEY_PAD_SUBTRACT},
    {VK_UP, OS_KEY_PAD_0 + 8},
    {VK_OEM_1, OS_KEY_SEMICOLON},
    {VK_OEM_PLUS, OS_KEY_EQUALS},
    {VK_OEM_COMMA, OS_KEY_COMMA},
    {VK_OEM_MINUS, OS_KEY_MINUS},
    {VK_OEM_PERIOD, OS_KEY_PERIOD},
    {VK_OEM_2, OS_KEY_SLASH},
    {VK_OEM_3, OS_KEY_BACKQUOTE},
    {VK_OEM_4, OS_KEY_LBRACKET},
    {VK_OEM_5, OS_KEY_BACKSLASH},
    {VK_OEM_6, OS_KEY_RBRACKET},
    {VK_OEM_7, OS_KEY_QUOTE},
    {VK_DELETE | VK_EXTENDED, OS_KEY_DELETE},
    {VK_OEM_2 | VK_EXTENDED, OS_KEY_PAD_DIVIDE},
    {VK_DOWN | VK_EXTENDED, OS_KEY_DOWN},
    {VK_END | VK_EXTENDED, OS_KEY_END},
    {VK_HOME | VK_EXTENDED, OS_KEY_HOME},
    {VK_INSERT | VK_EXTENDED, OS_KEY_INSERT},
    {VK_LEFT | VK_EXTENDED, OS_KEY_LEFT},
    {VK_NEXT | VK_EXTENDED, OS_KEY_PAGEDOWN},
    {VK_NUMLOCK | VK_EXTENDED, OS_KEY_NUMLOCK},
    {VK_PRIOR | VK_EXTENDED, OS_KEY_PAGEUP},
    {VK_RETURN | VK_EXTENDED, OS_KEY_PAD_ENTER},
    {VK_RIGHT | VK_EXTENDED, OS_KEY_RIGHT},
    {VK_UP | VK_EXTENDED, OS_KEY_UP},
    {VK_CONTROL | VK_EXTENDED, OS_KEY_RCTRL},
    {VK_MENU | VK_EXTENDED, OS_KEY_RALT},
};
// Letters, both sets of digits and F1 to F12, which Keys() adds in loops. With the 53 rows above
// that makes 58 + 53 = 111, which fills the arrays exactly.
constexpr unsigned kKeysByRule = 26 + 10 + 10 + 12;
constexpr unsigned kKeyPairs = kKeysByRule + unsigned(std::size(kKeyTable));
static_assert(kKeyPairs == 111, "the key table has 111 pairs");

// The same pairs in two orders, so both directions can use binary search. Virtual keys are unique,
// but a key code may occur twice: OS_KEY_PAD_0 + 2 belongs to VK_NUMPAD0 + 2 and VK_DOWN.
struct KeyTables {
    KeyPair byVk[kKeyPairs];   // sorted by virtual key, for translation
    KeyPair byKey[kKeyPairs];  // sorted by key code, for OsInputMapVirtualKey
};

const KeyTables& Keys() {
    static const KeyTables s_tables = [] {
        KeyTables t;
        unsigned n = 0;
        for (uint32_t i = 0; i < 26; ++i)
            t.byVk[n++] = KeyPair{'A' + i, OS_KEY_A + i};
        for (uint32_t i = 0; i < 10; ++i) {
            t.byVk[n++] = KeyPair{'0' + i, OS_KEY_0 + i};
            t.byVk[n++] = KeyPair{VK_NUMPAD0 + i, OS_KEY_PAD_0 + i};
        }
        for (uint32_t i = 0; i < 12; ++i)
            t.byVk[n++] = KeyPair{VK_F1 + i, OS_KEY_F1 + i};
        for (const KeyPair& p : kKeyTable)
            t.byVk[n++] = p;
        std::copy(std::begin(t.byVk), std::end(t.byVk), t.byKey);
        std::sort(std::begin(t.byVk), std::end(t.byVk),
                  [](const KeyPair& a, const KeyPair& b) { return a.vk < b.vk; });
        // Ties are ordered by virtual key, so a search by key code finds the smallest: for
        // OS_KEY_PAD_0 + 2 that is VK_DOWN (0x28), not the keypad digit (0x62).
        std::stable_sort(std::begin(t.byKey), std::end(t.byKey), [](const KeyPair& a, const KeyPair& b) {
            return a.key < b.key || (a.key == b.key && a.vk < b.vk);
        });
        return t;
    }();
    return s_tables;
}

// lower_bound may stop at a different, larger key, hence the second comparison. The extended bit
// is part of the match: VK_NUMLOCK is listed only with VK_EXTENDED, and without it gives
// OS_KEY_OTHER.
uint32_t KeyCodeOfVk(uint32_t vk) {
    const KeyTables& t = Keys();
    auto it = std::lower_bound(std::begin(t.byVk), std::end(t.byVk), vk,
                               [](const KeyPair& p, uint32_t v) { return p.vk < v; });
    return it != std::end(t.byVk) && it->vk == vk ? it->key : OS_KEY_OTHER;
}

HKL UsEnglish() {
    // Key codes name physical keys, so scan codes are read with the US
    // layout whatever layout the user types with.
    static const HKL s_layout = LoadKeyboardLayoutW(u"00000409", 0);
    return s_layout;
}

// Both marks must go to zero with the data, or a later trim would apply an old queue end to new
// records and drop them early. size stays, since the record size still holds.
void QueueReset() {
    s_queue.data.Clear();
    s_queue.read = 0;
    s_queue.closePos = -1;
    s_queue.marks[0] = s_queue.marks[1] = 0;
}

// Records carry no length, so all must have the size of the first for OsInputPop to step from one
// to the next.
void QueuePush(const void* record, unsigned size) {
    ASSERT_TEXT(!s_queue.size || size == s_queue.size, "!m_size || (size == m_size)");
    s_queue.size = size;
    s_queue.data.Append(static_cast<const uint8_t*>(record), size);
}

// Moves the cursor to the middle of its clip rectangle and remembers it.
bool InputCentre(POINT* basis) {
    ASSERT(basis);
    // Read afresh on each call, so a changed clip rectangle counts from the next move. An
    // unconfined cursor gives the screen's rectangle.
    RECT clip;
    if (!GetClipCursor(&clip))
        return false;
    basis->x = (clip.left + clip.right) / 2;
    basis->y = (clip.top + clip.bottom) / 2;
    SetCursorPos(basis->x, basis->y);
    return true;
}

// Keeps out control characters such as Backspace (8), Tab (9) and Enter (13), which reach the
// program as key records instead.
bool IsPrintable(uint32_t ch) {
    return ch >= 32 && ch != 127;
}

// Identifies the key by scan code, since wParam varies with layout and Num Lock. Keypad 7 has scan
// code 0x47, which maps to VK_HOME: without the extended bit that gives OS_KEY_PAD_0 + 7 = 102,
// with it OS_KEY_HOME.
int TranslateKey(const OsInputRaw& input, OsInputRecord* record) {
    uint32_t key;
    if (input.wParam == VK_SNAPSHOT) {
        key = OS_KEY_PRINTSCREEN;
    } else {
        UINT scan = UINT(input.lParam >> 16) & 0xFF;
        uint32_t vKey = MapVirtualKeyExW(scan, MAPVK_VSC_TO_VK, UsEnglish());
        ASSERT(!(vKey & VK_EXTENDED));
        if (input.lParam & KF_EXTENDED_BIT)
            vKey |= VK_EXTENDED;
        key = KeyCodeOfVk(vKey);
    }
    // The system acts on Alt+Enter and Alt+F4 itself.
    if (input.message == WM_SYSKEYDOWN && (key == OS_KEY_ENTER || key == OS_KEY_F1 + 3))
        return 0;
    // This needs wParam: the scan code still names the physical key and would make a record for a
    // key the input method is using.
    if (input.wParam == VK_PROCESSKEY)
        return 0;  // the input method has the key
    switch (input.message) {
        case WM_KEYDOWN:
        case WM_SYSKEYDOWN:
            record->code = OS_INPUT_KEY_DOWN;
            break;
        case WM_KEYUP:
        case WM_SYSKEYUP:
            record->code = OS_INPUT_KEY_UP;
            break;
        default:
            ASSERT_SWITCH(input.message);
    }
    record->value = key;
    record->flag = (input.lParam & KF_REPEAT_BIT) ? 1 : 0;
    return 1;
}

// The first press takes the capture and the release that empties s_buttons gives it back. Left
// then right down makes the mask 1, then 5; releasing left leaves 4 and keeps the capture,
// releasing right reaches 0.
int TranslateButton(const OsInputRaw& input, OsInputRecord* record, unsigned button, bool down,
                    bool twice) {
    unsigned bit = 1u << button;
    if (down) {
        if (!s_buttons)
            SetCapture(input.window);
        s_buttons |= bit;
        record->code = OS_INPUT_BUTTON_DOWN;
        record->flag = twice;
    } else {
        // Cleared before the test, so the WM_CAPTURECHANGED that ReleaseCapture causes finds an
        // empty mask unless a new press was translated first.
        s_buttons &= ~bit;
        if (!s_buttons)
            ReleaseCapture();
        record->code = OS_INPUT_BUTTON_UP;
    }
    record->x = GET_X_LPARAM(input.lParam);
    record->y = GET_Y_LPARAM(input.lParam);
    record->value = button;
    return 1;
}

int TranslateMove(const OsInputRaw& input, OsInputRecord* record) {
    // A TME_LEAVE request ends when its WM_MOUSELEAVE is sent, so the first move after each leave
    // has to ask again.
    if (!s_tracking) {
        TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, input.window, 0};
        TrackMouseEvent(&track);
        s_tracking = true;
    }
    POINT pt{GET_X_LPARAM(input.lParam), GET_Y_LPARAM(input.lParam)};
    if (s_relative) {
        // s_centre is in screen coordinates. With it at (960, 540), a cursor at (965, 538) gives
        // the motion (5, -2).
        if (!ClientToScreen(input.window, &pt))
            return 0;
        pt.x -= s_centre.x;
        pt.y -= s_centre.y;
        // Going back to the centre after each move leaves room in every direction, so motion does
        // not end at the rectangle's edge.
        if (!InputCentre(&s_centre))
            return 0;
    }
    record->code = OS_INPUT_MOUSE_MOVE;
    record->x = pt.x;
    record->y = pt.y;
    return 1;
}

}  // namespace

void OsInputRawInit(OsInputRaw* raw, HWND window, uint32_t message, WPARAM wParam, LPARAM lParam) {
    MemZero(raw, sizeof *raw);
    raw->window = window;
    raw->message = message;
    raw->wParam = wParam;
    raw->lParam = lParam;
}

// The message is queued whatever the input-method layer answers; the result only tells the window
// procedure whether to go on.
int OsInputPush(HWND window, uint32_t message, WPARAM wParam, LPARAM lParam) {
    ASSERT(ThreadIsGameThread());
    OsInputRaw raw;
    OsInputRawInit(&raw, window, message, wParam, lParam);
    int result = ImeFilterMessage(&raw);
    // Taken after the filter call: if that call queued records, an earlier offset would mark one
    // of them instead of the WM_CLOSE.
    unsigned pos = s_queue.data.Count();
    QueuePush(&raw, sizeof raw);
    if (message == WM_CLOSE)
        s_queue.closePos = int(pos);
    return result;
}

void OsInputPushRecord(const OsInputRaw* raw) {
    ASSERT(ThreadIsGameThread());
    ASSERT(raw);
    QueuePush(raw, sizeof *raw);
}

// Messages that make no record are used up on the way, so one call may carry out the side effects
// of several.
int OsInputPop(OsInputRecord* osMsg) {
    ASSERT(ThreadIsGameThread());
    ASSERT(osMsg);
    while (s_queue.read < s_queue.data.Count()) {
        OsInputRaw raw;
        MemCopy(&raw, s_queue.data.Ptr() + s_queue.read, sizeof raw);
        // Compared before read advances. With two closes waiting only the later is marked, so
        // popping the earlier leaves closePos alone.
        bool wasClose = int(s_queue.read) == s_queue.closePos;
        s_queue.read += s_queue.size;
        if (s_queue.read >= s_queue.data.Count())
            QueueReset();
        else if (wasClose)
            s_queue.closePos = -1;
        // Translation may push again (a capture change); the record is ours now.
        if (raw.message == WM_CLOSE) {
            DestroyWindow(raw.window);
            continue;
        }
        if (OsInputTranslate(&raw, osMsg))
            return 1;
    }
    return 0;
}

// The record starts zeroed, so a case sets just the fields it needs. Callers must go by the
// result: a code of 0 is also OS_INPUT_CHAR.
int OsInputTranslate(const OsInputRaw* raw, OsInputRecord* record) {
    ASSERT(raw);
    ASSERT(record);
    const OsInputRaw& input = *raw;
    MemZero(record, sizeof *record);
    WPARAM w = input.wParam;
    LPARAM l = input.lParam;
    switch (input.message) {
        case WM_CHAR:
        case WM_APP + 3:
            if (!IsPrintable(LOWORD(w)))
                return 0;
            record->code = input.message == WM_CHAR ? OS_INPUT_CHAR : OS_INPUT_IME_CHAR;
            record->value = LOWORD(w);
            record->flag = (l & KF_REPEAT_BIT) ? 1 : 0;
            return 1;
        case WM_DEVICECHANGE:
            if (w != DBT_DEVICEARRIVAL && w != DBT_DEVICEREMOVECOMPLETE)
                return 0;
            record->code = OS_INPUT_DEVICE;
            record->value = w == DBT_DEVICEARRIVAL;
            return 1;
        case WM_APP:
            record->code = OS_INPUT_DEVICE_ERROR;
            return 1;
        case WM_APP + 1:
            record->code = OS_INPUT_DEVICE_RESET;
            return 1;
        case WM_INPUTLANGCHANGE:
        case WM_IME_SETCONTEXT:
        case WM_IME_NOTIFY:
        case WM_IME_STARTCOMPOSITION:
        case WM_IME_ENDCOMPOSITION:
        case WM_IME_COMPOSITION:
        case WM_APP + 2:
            return ImeTranslate(raw, record);
        case WM_APP + 4:
        case WM_APP + 5:
        case WM_APP + 6:
        case WM_APP + 7:
        case WM_APP + 8:
        case WM_APP + 9:
        case WM_APP + 10:
            return ImeTranslatePrivate(raw, record);
        case WM_KEYDOWN:
        case WM_KEYUP:
        case WM_SYSKEYDOWN:
        case WM_SYSKEYUP:
            return TranslateKey(input, record);
        case WM_KILLFOCUS:
            ImeOnFocusLost(input.window);
            record->code = OS_INPUT_FOCUS_LOST;
            return 1;
        case WM_SETFOCUS:
            ImeOnFocusGained(input.window);
            record->code = OS_INPUT_FOCUS_GAINED;
            return 1;
        // Windows sends the double-click message in place of the second press, so it has to set
        // the button's bit like a press.
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
            return TranslateButton(input, record, 0, true, input.message == WM_LBUTTONDBLCLK);
        case WM_MBUTTONDOWN:
        case WM_MBUTTONDBLCLK:
            return TranslateButton(input, record, 1, true, input.message == WM_MBUTTONDBLCLK);
        case WM_RBUTTONDOWN:
        case WM_RBUTTONDBLCLK:
            return TranslateButton(input, record, 2, true, input.message == WM_RBUTTONDBLCLK);
        case WM_XBUTTONDOWN:
        case WM_XBUTTONDBLCLK:
            return TranslateButton(input, record, HIWORD(w) == XBUTTON1 ? 3 : 4, true,
                                   input.message == WM_XBUTTONDBLCLK);
        case WM_LBUTTONUP:
            return TranslateButton(input, record, 0, false, false);
        case WM_MBUTTONUP:
            return TranslateButton(input, record, 1, false, false);
        case WM_RBUTTONUP:
            return TranslateButton(input, record, 2, false, false);
        case WM_XBUTTONUP:
            return TranslateButton(input, record, HIWORD(w) == XBUTTON1 ? 3 : 4, false, false);
        case WM_CAPTURECHANGED:
            // A release of ours that a later press has already undone is
            // no loss: the window holds the capture again.
            if (!s_buttons || GetCapture() == input.window)
                return 0;
            // With the mask empty, the next press takes the capture again.
            s_buttons = 0;
            record->code = OS_INPUT_CAPTURE_LOST;
            return 1;
        case WM_MOUSELEAVE:
            s_tracking = false;
            record->code = OS_INPUT_MOUSE_LEAVE;
            return 1;
        case WM_MOUSEMOVE:
            return TranslateMove(input, record);
        case WM_MOUSEWHEEL: {
            POINT pt{GET_X_LPARAM(l), GET_Y_LPARAM(l)};
            // Wheel positions arrive in screen coordinates, unlike those of the other mouse
            // messages here.
            ScreenToClient(input.window, &pt);
            record->code = OS_INPUT_WHEEL;
            record->x = pt.x;
            record->y = pt.y;
            // The delta is signed: -120, one notch back, is stored as 0xFFFFFF88 and needs a cast
            // to int32_t when read.
            record->value = uint32_t(GET_WHEEL_DELTA_WPARAM(w));
            return 1;
        }
        case WM_MOVE:
            record->code = OS_INPUT_MOVE;
            record->x = GET_X_LPARAM(l);
            record->y = GET_Y_LPARAM(l);
            return 1;
        case WM_ACTIVATEAPP:
            record->code = OS_INPUT_ACTIVATE_APP;
            record->value = uint32_t(w);
            return 1;
        case WM_ACTIVATE:
            record->code = OS_INPUT_ACTIVATE;
            record->value = LOWORD(w) != 0;
            return 1;
        case WM_SIZE:
            record->code = OS_INPUT_SIZE;
            record->x = LOWORD(uintptr_t(l));
            record->y = HIWORD(uintptr_t(l));
            return 1;
        case WM_TIMER:
            record->code = OS_INPUT_TIMER;
            return 1;
        default:
            return 0;
    }
}

// A mark is used two calls after it was set. With 40-byte records, one pushed per frame and none
// popped, the first call marks 40 and the second 80; the third, with 120 bytes queued, drops the
// first 40 and rebases the marks to 40 and 80.
void OsInputFrameEnd(HWND window) {
    ASSERT(ThreadIsGameThread());
    InputQueue& q = s_queue;
    q.toggle ^= 1;
    unsigned n = std::max(q.read, q.marks[q.toggle]);
    q.marks[q.toggle] = q.data.Count();
    if (!n)
        return;
    n = std::min(n, q.data.Count());
    unsigned left = q.data.Count() - n;
    MemMove(q.data.Ptr(), q.data.Ptr() + n, left);
    q.data.SetCount(left);
    // Clamps at 0, because a position before the cut, such as 40 with n = 80, would wrap round in
    // unsigned arithmetic.
    auto shift = [n](unsigned v) { return v > n ? v - n : 0; };
    q.read = shift(q.read);
    q.marks[0] = shift(q.marks[0]);
    q.marks[1] = shift(q.marks[1]);
    if (q.closePos < 0)
        return;
    if (unsigned(q.closePos) >= n) {
        q.closePos -= int(n);  // still queued: it moves with its record
        return;
    }
    q.closePos = -1;  // dropped unread: the close still happens
    // Done last: DestroyWindow sends messages to the window procedure before returning, and
    // pushing those needs the offsets already settled.
    DestroyWindow(window);
}

// Handles one message, so a caller drains the thread by looping until 0. *quit is set but not
// cleared here, so it must start at 0.
int OsInputPump(int* quit) {
    ASSERT(ThreadIsGameThread());
    ASSERT(quit);
    MSG msg;
    if (!ImePeekMessage(&msg))
        return 0;
    int swallow = 0;
    if (!ImeGetMessage(&msg, &swallow))
        *quit = 1;
    if (!swallow) {
        // Window procedures may change the precision and not put it back.
        unsigned precision = OsFpuGetPrecision();
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
        if (OsFpuGetPrecision() != precision)
            OsFpuSetPrecision(precision);
    }
    return 1;
}

// The position is saved before InputCentre moves the cursor. ShowCursor counts its calls, so the
// s_relative checks here and in OsInputRestoreCursorPos pair one hide with one show.
int OsInputSaveCursorPos() {
    if (s_relative)
        return 1;
    if (!GetCursorPos(&s_savedPos) || !InputCentre(&s_centre))
        return 0;
    ShowCursor(0);
    s_relative = true;
    return 1;
}

void OsInputRestoreCursorPos() {
    if (!s_relative)
        return;
    SetCursorPos(s_savedPos.x, s_savedPos.y);
    s_relative = false;
    ShowCursor(1);
}

int OsInputGetAsyncModifiers(uint32_t key) {
    UINT vk;
    switch (key) {
        case OS_KEY_ALT: vk = VK_MENU; break;
        case OS_KEY_CTRL: vk = VK_CONTROL; break;
        case OS_KEY_SHIFT: vk = VK_SHIFT; break;
        case OS_KEY_SPACE: vk = VK_SPACE; break;
        case OS_KEY_RIGHT: vk = VK_RIGHT; break;
        default: ASSERT_SWITCH(key);
    }
    return (GetAsyncKeyState(int(vk)) & 0x8000) != 0;
}

int OsInputIsShiftDown(uint32_t key) {
    switch (key) {
        case OS_KEY_SHIFT: return (GetKeyState(VK_SHIFT) & 0x8000) != 0;
        default: ASSERT_SWITCH(key);
    }
}

int OsInputIsCapsLock(uint32_t key) {
    switch (key) {
        case OS_KEY_CAPSLOCK: return GetKeyState(VK_CAPITAL) & 1;
        default: ASSERT_SWITCH(key);
    }
}

// Goes from key code to scan code by the US layout, then to a character by the user's. The code
// for Q gives scan code 0x10, which a French AZERTY layout turns into 'A'.
char16_t OsInputMapVirtualKey(uint32_t keyCode) {
    const KeyTables& t = Keys();
    auto it = std::lower_bound(std::begin(t.byKey), std::end(t.byKey), keyCode,
                               [](const KeyPair& p, uint32_t k) { return p.key < k; });
    if (it == std::end(t.byKey) || it->key != keyCode)
        return 0;
    UINT scan = MapVirtualKeyExW(it->vk & ~VK_EXTENDED, MAPVK_VK_TO_VSC, UsEnglish());
    HKL current = GetKeyboardLayout(0);
    UINT vk = MapVirtualKeyExW(scan, MAPVK_VSC_TO_VK, current);
    // For a dead key the system also sets the result's top bit; the mask leaves just the
    // character.
    return char16_t(MapVirtualKeyExW(vk, MAPVK_VK_TO_CHAR, current) & 0xFFFF);
}

// The extended flag selects the navigation block's key; without it TranslateKey would read the
// same scan code as keypad 3.
void OsInputSendPageDown() {
    keybd_event(VK_NEXT, BYTE(MapVirtualKeyExW(VK_NEXT, MAPVK_VK_TO_VSC, UsEnglish())),
                KEYEVENTF_EXTENDEDKEY, 0);
}

void OsInputSendPageUp() {
    keybd_event(VK_PRIOR, BYTE(MapVirtualKeyExW(VK_PRIOR, MAPVK_VK_TO_VSC, UsEnglish())),
                KEYEVENTF_EXTENDEDKEY, 0);
}

void OsImeSetText(const char16_t* text, unsigned count) {
    ImeSetText(text, count);
}

void OsImeSetCaretRect(int left, int top, int right, int bottom) {
    ImeSetTextRect(left, top, right, bottom);
}

void OsImeSetSelection(unsigned cursor, unsigned start, unsigned end) {
    ImeSetSelection(cursor, start, end);
}

// Unlike QueueReset it also frees the array and zeroes size, so the next push fixes the record
// size anew. A mouse capture still held is not released.
void OsInputReset() {
    ASSERT(ThreadIsGameThread());
    QueueReset();
    s_queue.data.Free();
    s_queue.size = 0;
    s_queue.toggle = 0;
    s_buttons = 0;
    s_tracking = false;
    s_relative = false;
}
