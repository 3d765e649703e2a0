// OS input translation: the game window's raw messages in, the program's
// input records out.
//
// The game window's procedure does not act on keyboard and mouse messages:
// it pushes every message it receives (OsInputPush) into the input queue,
// and the event system pops them on the same thread (OsInputPop), each
// turned into an input record: a small input code (OS_INPUT_*), a position,
// a value and a flag, with keys named by the program's own key codes
// (OS_KEY_*), one per physical key of the US English keyboard whatever
// layout the user has.
//
// The queue. Raw records of one fixed size sit back to back in a byte array;
// a read position marks what has been popped. When the read position reaches
// the end, the queue empties completely. Once per presented frame
// (OsInputFrameEnd) the records already read are dropped, and so are those
// that are still unread two frames after they were queued: a stalled event
// system cannot make the queue grow without bound. Two end marks, used in
// turn, remember where the queue ended one and two frames ago.
//
// Close requests. WM_CLOSE makes no record: popping it destroys its window,
// and dropping it unread in the trim destroys the window passed to the
// trim. The queue remembers where the latest unread WM_CLOSE lies and moves
// that position with the records when the trim drops the ones before it.
//
// Keys. A key's code comes from its scan code translated with the US
// English layout, so the keypad keys keep their keypad codes with Num Lock
// on or off, and the extended bit tells the separate navigation block, the
// right Ctrl and Alt and the keypad's Enter and / apart (the key table maps
// 111 {virtual key | VK_EXTENDED, key code} pairs). Print Screen, which the
// system reports only on release, is told by its virtual key. Alt+F4 and
// Alt+Enter make no key-down record (the system acts on them); neither does
// the input method's process key.
//
// The mouse. A press captures the mouse to the window when no button was
// held; the release of the last held button releases it. Losing the capture
// while buttons are held gives OS_INPUT_CAPTURE_LOST and forgets them; a
// capture change that this layer caused itself and that a later press has
// already undone (the window holds the capture again when the notice is
// read) is not a loss. The first mouse move asks the window system to report
// when the mouse leaves the window. In relative mode (OsInputSaveCursorPos)
// the cursor is hidden and kept at the centre of its clip rectangle, and
// moves report how far the mouse went from the centre.
//
// Input-method records (codes 4-12) come from the input-method layer
// (base/os/win32/ime/ime.h), which also sees every message first.
//
// Everything here runs on the game thread; the queue has no lock.
#pragma once

#include <cstdint>

#include "platform/winsys/winsys.h"

// The program's key codes, by physical key on the US English keyboard.
enum OsKeyCode : uint32_t {
    OS_KEY_ALT = 0,  // left Alt
    OS_KEY_CTRL = 1,  // left Ctrl
    OS_KEY_SHIFT = 2,
    OS_KEY_QUOTE = 3,
    OS_KEY_BACKSLASH = 4,
    OS_KEY_CAPSLOCK = 5,
    OS_KEY_COMMA = 6,
    OS_KEY_MINUS = 7,
    OS_KEY_EQUALS = 8,
    OS_KEY_ESCAPE = 9,
    OS_KEY_LBRACKET = 10,
    OS_KEY_NUMLOCK = 11,
    OS_KEY_PERIOD = 12,
    OS_KEY_RBRACKET = 13,
    OS_KEY_SEMICOLON = 14,
    OS_KEY_SLASH = 15,
    OS_KEY_PRINTSCREEN = 16,
    OS_KEY_BACKQUOTE = 17,
    OS_KEY_BACKSPACE = 18,
    OS_KEY_DELETE = 19,
    OS_KEY_ENTER = 20,
    OS_KEY_SPACE = 21,
    OS_KEY_TAB = 22,
    OS_KEY_END = 23,
    OS_KEY_HOME = 24,
    OS_KEY_INSERT = 25,
    OS_KEY_PAGEDOWN = 26,
    OS_KEY_PAGEUP = 27,
    OS_KEY_DOWN = 28,
    OS_KEY_LEFT = 29,
    OS_KEY_RIGHT = 30,
    OS_KEY_UP = 31,
    OS_KEY_F1 = 32,  // to OS_KEY_F1 + 11 for F12
    OS_KEY_0 = 48,   // digits '0'-'9'
    OS_KEY_A = 65,   // letters 'A'-'Z'
    OS_KEY_PAD_ADD = 91,
    OS_KEY_PAD_DECIMAL = 92,
    OS_KEY_PAD_DIVIDE = 93,
    OS_KEY_PAD_MULTIPLY = 94,
    OS_KEY_PAD_0 = 95,  // to OS_KEY_PAD_0 + 9
    OS_KEY_PAD_ENTER = 105,
    OS_KEY_PAD_SUBTRACT = 106,
    OS_KEY_KANA = 112,  // Kana / Hangul
    OS_KEY_KANJI = 113,  // Kanji / Hanja
    OS_KEY_RALT = 114,
    OS_KEY_RCTRL = 115,
    OS_KEY_OTHER = 116,  // any key without a code of its own
    OS_KEYS = 117,
};

// Input codes of the input records.
enum OsInputCode : uint32_t {
    OS_INPUT_CHAR = 0,          // value: character; flag: repeat
    OS_INPUT_DEVICE = 1,        // value: 1 arrival, 0 removal
    OS_INPUT_DEVICE_ERROR = 2,  // the graphics device needs a reset
    OS_INPUT_DEVICE_RESET = 3,  // the graphics device was reset
    OS_INPUT_IME_CAND_OPEN = 4,
    OS_INPUT_IME_CAND_CHANGE = 5,
    OS_INPUT_IME_CAND_CLOSE = 6,
    OS_INPUT_IME_CHAR = 7,  // value: character; flag: repeat
    OS_INPUT_IME_STATUS = 8,
    OS_INPUT_IME_READING = 9,
    OS_INPUT_IME_READING_CLOSE = 10,
    OS_INPUT_IME_SELECTION = 11,
    OS_INPUT_IME_COMPOSITION = 12,
    OS_INPUT_KEY_DOWN = 13,     // value: key code; flag: repeat
    OS_INPUT_KEY_UP = 14,       // value: key code; flag: previous state
    OS_INPUT_FOCUS_LOST = 15,
    OS_INPUT_BUTTON_DOWN = 16,  // x, y: client position; value: button; flag: double-click
    OS_INPUT_MOUSE_LEAVE = 17,
    OS_INPUT_MOUSE_MOVE = 18,  // x, y: client position, or the motion in relative mode
    OS_INPUT_BUTTON_UP = 19,   // x, y: client position; value: button
    OS_INPUT_CAPTURE_LOST = 20,
    OS_INPUT_WHEEL = 21,  // x, y: client position; value: signed delta
    OS_INPUT_MOVE = 22,   // x, y: client origin
    OS_INPUT_ACTIVATE_APP = 23,  // value: active
    OS_INPUT_ACTIVATE = 24,      // value: 1 active, 0 inactive
    OS_INPUT_FOCUS_GAINED = 25,
    OS_INPUT_SIZE = 26,  // x, y: client width, height
    OS_INPUT_TIMER = 27,
    OS_INPUT_CODES = 28,
};

// Mouse buttons of the button records: 0 left, 1 middle, 2 right, 3 and 4
// the extra buttons.
inline constexpr unsigned OS_INPUT_BUTTONS = 5;

// Marks an extended key in the key table's virtual keys.
inline constexpr uint32_t VK_EXTENDED = 0x80000000;

// A window message as the window procedure received it.
struct OsInputRaw {
    win::HWND window;
    uint32_t message;
    win::WPARAM wParam;
    win::LPARAM lParam;
    uint32_t reserved;  // 0
};
// A raw record of the message, every other byte zero.
void OsInputRawInit(OsInputRaw* raw, win::HWND window, uint32_t message, win::WPARAM wParam,
                    win::LPARAM lParam);

struct OsInputRecord {
    uint32_t code;  // OsInputCode
    int32_t x;
    int32_t y;
    uint32_t value;
    uint32_t flag;
    void* payload;  // input-method records: a MemAlloc block the event layer frees
};

// Queues a window message; returns non-zero when the input-method layer took
// it, and then the window procedure must not pass it to the default.
int OsInputPush(win::HWND window, uint32_t message, win::WPARAM wParam, win::LPARAM lParam);
void OsInputPushRecord(const OsInputRaw* raw);  // a record the input-method layer built
// 1 with the next record, 0 when no queued message makes one.
int OsInputPop(OsInputRecord* osMsg);
// 1 when the message makes a record.
int OsInputTranslate(const OsInputRaw* raw, OsInputRecord* record);
// The per-frame trim; the graphics layer calls it once per presented frame.
void OsInputFrameEnd(win::HWND window);
// Retrieves, translates and dispatches one waiting window message of the
// thread; 0 when none was waiting. *quit becomes 1 on the quit message.
int OsInputPump(int* quit);

// Relative mouse mode on (1 on success, or when it was on already) and off.
int OsInputSaveCursorPos();
void OsInputRestoreCursorPos();

// Whether the key is down now: OS_KEY_ALT, CTRL, SHIFT, SPACE or RIGHT.
int OsInputGetAsyncModifiers(uint32_t key);
// Shift as of the message being handled; only for OS_KEY_SHIFT.
int OsInputIsShiftDown(uint32_t key);
// The Caps Lock toggle; only for OS_KEY_CAPSLOCK.
int OsInputIsCapsLock(uint32_t key);
// The character the key at that position makes in the current layout; 0 for
// a key code outside the table.
char16_t OsInputMapVirtualKey(uint32_t keyCode);
// Hand the window system a key-down of Page Down / Page Up (no release
// follows), for list controls and candidate paging.
void OsInputSendPageDown();
void OsInputSendPageUp();

// The focused edit control's text, caret rectangle (window pixels) and
// selection, for the input-method layer.
void OsImeSetText(const char16_t* text, unsigned count);
void OsImeSetCaretRect(int left, int top, int right, int bottom);
void OsImeSetSelection(unsigned cursor, unsigned start, unsigned end);

// Empties the queue and forgets held buttons, leave tracking and relative
// mode (without touching the cursor). For tests.
void OsInputReset();
