// OS input to events.
//
// At the start of every run of the interactive context the OS step empties
// the thread's window-message queue, then turns the input records the game
// window collected into events of the context's queue. Two copies of the
// input state exist: the translation state (s_trans), which the OS step
// keeps to build events (held keys and buttons, modifiers, the last mouse
// position normalised to the client area, relative mouse mode), and the
// dispatch state (s_asyncState), updated as events are dispatched, from
// which the key and button queries answer, so in a replay they reflect the
// replayed events.
//
// Positions: x = X / w and y = 1 - (Y + 1) / h in the client area (y up),
// 0 while the size is 0. In relative mode (mouse look, held by one or more
// buttons) moves report deltas, presses report x = +infinity and the wheel
// is ignored.
//
// Both states are process globals touched only by the thread that runs the
// interactive context. Key codes and buttons in dispatched events are
// bounded before they index the state: a replayed recording is outside
// input.
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/input.h"
#include "base/os/win32/exe/memory.h"
#include "base/os/win32/ime/ime.h"
#include "base/rtl/bitarray.h"
#include "base/rtl/prop.h"
#include "engine/event/evtpriv.h"

namespace {

inline constexpr uint32_t KEYS = OS_KEYS;
// Button numbers are used as bit positions in 32-bit masks, and 1u << BUTTONS is computed too, so
// this must stay below 32.
inline constexpr uint32_t BUTTONS = OS_INPUT_BUTTONS;

// Changes as records are translated, so it can be ahead of s_asyncState while events still wait in
// the queue.
struct TransState {
    CBitArray keys;            // held key codes
    uint32_t modifiers = 0;    // EVENT_MOD_*
    uint32_t buttons = 0;      // held buttons
    // x becomes +infinity on a press in relative mode and stays so until a record with a client
    // position replaces it.
    float x = 0, y = 0;        // last position, 0..1
    uint32_t width = 0, height = 0;  // client size
    // Nonzero means relative mode. It is a subset of buttons: a bit is set only for a held button
    // and cleared no later than that button's own bit.
    uint32_t relButtons = 0;   // buttons holding relative mode
    uint32_t imeLanguage = 0;
    uint32_t imeMode = 0;
};

// Written by EventInputUpdate and EventInputReset only, so it describes the input as of the event
// being processed.
struct AsyncState {
    CBitArray keys;
    uint32_t modifiers = 0;
    float x = 0, y = 0;
    uint32_t buttonState = 0;
    uint32_t width = 0, height = 0;
};

TransState s_trans;       // the OS step's state
AsyncState s_asyncState;  // the state as dispatched

void Push(EventQueue* queue, uint32_t id, uint32_t bytes = 0, const void* data = nullptr) {
    EventQueuePush(queue, id, bytes, data);
}

// In an 800 x 600 client area, Y = 599 gives y = 0 and Y = 0 gives about 0.998, so the top row
// stays just below 1. Nothing is clamped: a position outside the client area gives a value outside
// that range.
void Normalise(int32_t X, int32_t Y, float* x, float* y) {
    *x = s_trans.width ? float(X) / float(s_trans.width) : 0.0f;
    *y = s_trans.height ? 1.0f - float(Y + 1) / float(s_trans.height) : 0.0f;
}

// The caller passes the button mask because a lost capture reports 0 rather than the held set; the
// modifiers come from the translation state.
void PushMouse(EventQueue* queue, uint32_t id, uint32_t button, uint32_t flag, float x, float y,
               uint32_t buttons) {
    EventDataMouse data = {button, flag, x, y, buttons, s_trans.modifiers};
    Push(queue, id, sizeof data, &data);
}

// The modifiers are a parameter because deactivation releases keys with 0 instead of the tracked
// value.
void PushKey(EventQueue* queue, uint32_t id, uint32_t key, uint32_t repeat, uint32_t modifiers) {
    EventDataKey data = {key, repeat, modifiers};
    Push(queue, id, sizeof data, &data);
}

// Only the low 16 bits of the record's value are kept as the character.
void PushChar(EventQueue* queue, uint32_t id, const OsInputRecord* r) {
    EventDataChar data = {uint16_t(r->value), 0, r->flag, s_trans.modifiers};
    Push(queue, id, sizeof data, &data);
}

void PushValue(EventQueue* queue, uint32_t id, uint32_t value) {
    Push(queue, id, sizeof value, &value);
}

// An input-method record (ime.h): its header of `head` bytes, then as many
// further bytes as the header's word at `countOffset` names (bounded by the
// payload's block).
void PushPayload(EventQueue* queue, uint32_t id, const OsInputRecord* r, uint32_t head,
                 size_t countOffset) {
    // The count is read out of the header, so it must lie wholly inside the bytes that the size
    // check below guarantees.
    ASSERT(countOffset + sizeof(uint32_t) <= head);
    if (!r->payload)
        return;
    const auto* payload = static_cast<const uint8_t*>(r->payload);
    size_t size = MemSize(payload);
    // A block too short for its header makes no event, but it is still freed: once a payload is
    // present, this function releases it on every path.
    if (size < head) {
        MemFree(r->payload);
        return;
    }
    uint32_t more;
    std::memcpy(&more, payload + countOffset, sizeof more);
    // With a 20-byte header in a 50-byte block, a count of 100 is cut to 30, so the push never
    // reads past the block.
    if (more > size - head)
        more = uint32_t(size - head);
    EventQueuePush(queue, id, head, payload, more, payload + head,
                   (queue->flags & EVENT_QUEUE_STAMP_SOURCE) != 0);
    MemFree(r->payload);
}

// The composition's event: the record's header and the count of bytes that
// follow it (text and runs, bounded by the payload's block), then those bytes.
struct CompositionEventHead {
    ImeCompositionRecord record;
    uint32_t bytes;
};
// The struct is pushed as raw bytes, so its size is part of the event's layout: 32 bytes ahead of
// the count, then the count.
static_assert(sizeof(CompositionEventHead) == 36);

// Unlike PushPayload, the length here is the sum of two counts in the record, so a separate total
// is added to the header. The payload is freed on every path that has one.
void PushComposition(EventQueue* queue, const OsInputRecord* r) {
    if (!r->payload)
        return;
    const auto* payload = static_cast<const uint8_t*>(r->payload);
    size_t size = MemSize(payload);
    if (size < sizeof(ImeCompositionRecord)) {
        MemFree(r->payload);
        return;
    }
    CompositionEventHead head;
    std::memcpy(&head.record, payload, sizeof head.record);
    // Summed in 64 bits because two large 32-bit counts could wrap to a small total and slip under
    // the bound.
    uint64_t more = uint64_t(head.record.textBytes) + head.record.runBytes;
    if (more > size - sizeof head.record)
        more = size - sizeof head.record;
    // Stored after the bound is applied, so it matches the bytes that follow. The record's own
    // textBytes and runBytes go out unchanged and may name more.
    head.bytes = uint32_t(more);
    EventQueuePush(queue, EVENT_IME_COMPOSITION, sizeof head, &head, head.bytes,
                   payload + sizeof head.record, (queue->flags & EVENT_QUEUE_STAMP_SOURCE) != 0);
    MemFree(r->payload);
}

// Ends the mode for all holding buttons at once, with one EVENT_MOUSE_LOOK of value 1; value 0
// marks the start.
void LeaveRelative(EventQueue* queue) {
    OsInputRestoreCursorPos();
    s_trans.relButtons = 0;
    PushValue(queue, EVENT_MOUSE_LOOK, 1);
}

}  // namespace

// Turns one record into zero or more events. The tracked state is updated before the push, so a
// key or button event carries the modifiers and buttons as they are after the change. Payloads of
// input-method records are freed on the way.
void EventTranslateInput(EventQueue* queue, const OsInputRecord* r) {
    const bool relative = s_trans.relButtons != 0;
    switch (r->code) {
        case OS_INPUT_CHAR:
            PushChar(queue, EVENT_CHAR, r);
            break;
        case OS_INPUT_DEVICE_ERROR:
            Push(queue, EVENT_GR_DEVICE_ERROR);
            break;
        case OS_INPUT_DEVICE_RESET:
            Push(queue, EVENT_GR_DEVICE_RESET);
            break;
        case OS_INPUT_IME_CAND_OPEN:
            PushPayload(queue, EVENT_IME_CAND_OPEN, r, IME_CAND_HEADER_BYTES,
                        offsetof(ImeCandidateRecord, textBytes));
            break;
        case OS_INPUT_IME_CAND_CHANGE:
            PushPayload(queue, EVENT_IME_CAND_CHANGE, r, IME_CAND_HEADER_BYTES,
                        offsetof(ImeCandidateRecord, textBytes));
            break;
        case OS_INPUT_IME_CAND_CLOSE:
            Push(queue, EVENT_IME_CAND_CLOSE);
            break;
        case OS_INPUT_IME_CHAR:
            PushChar(queue, EVENT_IME_CHAR, r);
            break;
        case OS_INPUT_IME_STATUS: {
            // Kept here only; EventInputUpdate has no case for it, so the getters see the new mode
            // before the event is dispatched.
            s_trans.imeMode = r->value;
            s_trans.imeLanguage = r->flag;
            uint32_t data[3] = {uint32_t(r->x), r->value, r->flag};
            Push(queue, EVENT_IME_STATUS, sizeof data, data);
            break;
        }
        case OS_INPUT_IME_READING:
            PushPayload(queue, EVENT_IME_READING, r, sizeof(ImeReadingRecord),
                        offsetof(ImeReadingRecord, textBytes));
            break;
        case OS_INPUT_IME_READING_CLOSE:
            Push(queue, EVENT_IME_READING_CLOSE);
            break;
        case OS_INPUT_IME_SELECTION: {
            uint32_t data[3] = {uint32_t(r->x), r->value, r->flag};
            Push(queue, EVENT_IME_SELECTION, sizeof data, data);
            break;
        }
        case OS_INPUT_IME_COMPOSITION:
            PushComposition(queue, r);
            break;
        case OS_INPUT_KEY_DOWN: {
            uint32_t key = r->value;
            ASSERT(key < KEYS);
            s_trans.keys.Set(key);
            // Codes up to OS_KEY_SHIFT are the modifiers, and the code itself is the bit number.
            // This relies on those codes being the lowest and in the order of the EVENT_MOD_*
            // bits.
            if (key <= OS_KEY_SHIFT)
                s_trans.modifiers |= 1u << key;
            PushKey(queue, EVENT_KEY_DOWN, key, r->flag, s_trans.modifiers);
            break;
        }
        case OS_INPUT_KEY_UP: {
            uint32_t key = r->value;
            ASSERT(key < KEYS);
            // A release with no tracked press is dropped. That covers a key still physically down
            // when the window was deactivated: its EVENT_KEY_UP was already sent then, and the
            // real release must not send a second.
            if (!s_trans.keys.BitTest(key)) {
                // Print Screen arrives only as a release.
                if (key != OS_KEY_PRINTSCREEN)
                    break;
                // The press is made up so that handlers see a down before the up. The key isn't
                // marked held, as the release follows at once.
                PushKey(queue, EVENT_KEY_DOWN, key, 0, s_trans.modifiers);
            }
            s_trans.keys.ClearBit(key);
            if (key <= OS_KEY_SHIFT)
                s_trans.modifiers &= ~(1u << key);
            PushKey(queue, EVENT_KEY_UP, key, r->flag, s_trans.modifiers);
            break;
        }
        case OS_INPUT_FOCUS_LOST:
            Push(queue, EVENT_FOCUS_LOST);
            break;
        case OS_INPUT_BUTTON_DOWN: {
            uint32_t button = r->value;
            ASSERT(button < BUTTONS);
            // A repeated press of a held button is dropped, so each EVENT_BUTTON_DOWN starts from
            // a released button. Key presses are not filtered this way and pass their repeat value
            // on.
            if (s_trans.buttons & (1u << button))
                break;
            // Infinity marks a press that has no client position; y keeps its last value.
            if (relative)
                s_trans.x = std::numeric_limits<float>::infinity();
            else
                Normalise(r->x, r->y, &s_trans.x, &s_trans.y);
            s_trans.buttons |= 1u << button;
            PushMouse(queue, EVENT_BUTTON_DOWN, button, r->flag, s_trans.x, s_trans.y,
                      s_trans.buttons);
            break;
        }
        case OS_INPUT_MOUSE_LEAVE:
            Push(queue, EVENT_MOUSE_LEAVE);
            break;
        case OS_INPUT_MOUSE_MOVE: {
            // The record holds a movement here, not a position, so there is no + 1 and y only
            // changes sign. In an 800 x 600 area, 8 right and 6 down give 0.01 and -0.01. The
            // stored position is left alone.
            if (relative) {
                float dx = s_trans.width ? float(r->x) / float(s_trans.width) : 0.0f;
                float dy = s_trans.height ? -float(r->y) / float(s_trans.height) : 0.0f;
                PushMouse(queue, EVENT_MOUSE_RELATIVE, 5, 0, dx, dy, s_trans.buttons);
                break;
            }
            float x, y;
            Normalise(r->x, r->y, &x, &y);
            // Exact comparison is enough, since both values come from the same formula. A stored
            // +infinity never equals a finite x, so the first move after relative mode is
            // reported.
            if (x == s_trans.x && y == s_trans.y)
                break;
            s_trans.x = x;
            s_trans.y = y;
            PushMouse(queue, EVENT_MOUSE_MOVE, 5, 0, x, y, s_trans.buttons);
            break;
        }
        case OS_INPUT_BUTTON_UP: {
            uint32_t button = r->value;
            ASSERT(button < BUTTONS);
            // After a lost capture the buttons were already reported as released, so their real
            // releases end here.
            if (!(s_trans.buttons & (1u << button)))
                break;
            // The cursor goes back only when the last holder is released, but EVENT_MOUSE_LOOK is
            // sent for each. With buttons 0 and 1 holding, releasing 0 leaves the mode on and
            // releasing 1 restores the cursor. The event comes ahead of EVENT_BUTTON_UP, which
            // reports the stored position.
            if (s_trans.relButtons & (1u << button)) {
                s_trans.relButtons &= ~(1u << button);
                if (!s_trans.relButtons)
                    OsInputRestoreCursorPos();
                PushValue(queue, EVENT_MOUSE_LOOK, 1);
            } else {
                Normalise(r->x, r->y, &s_trans.x, &s_trans.y);
            }
            s_trans.buttons &= ~(1u << button);
            PushMouse(queue, EVENT_BUTTON_UP, button, 0, s_trans.x, s_trans.y, s_trans.buttons);
            break;
        }
        case OS_INPUT_CAPTURE_LOST:
            // Leaving relative mode first queues EVENT_MOUSE_LOOK ahead of the releases. Those use
            // the last stored position, and all carry an empty button mask.
            if (relative)
                LeaveRelative(queue);
            for (uint32_t button = 0; button < BUTTONS; ++button)
                if (s_trans.buttons & (1u << button))
                    PushMouse(queue, EVENT_BUTTON_UP, button, 0, s_trans.x, s_trans.y, 0);
            s_trans.buttons = 0;
            break;
        case OS_INPUT_WHEEL:
            if (relative)
                break;
            Normalise(r->x, r->y, &s_trans.x, &s_trans.y);
            // The button field carries the record's wheel value here, so it must not be used as a
            // button number.
            PushMouse(queue, EVENT_WHEEL, r->value, 0, s_trans.x, s_trans.y, s_trans.buttons);
            break;
        case OS_INPUT_MOVE: {
            int32_t data[2] = {r->x, r->y};
            Push(queue, EVENT_WINDOW_MOVE, sizeof data, data);
            break;
        }
        case OS_INPUT_ACTIVATE_APP:
            PushValue(queue, EVENT_ACTIVATE_APP, r->value != 0);
            break;
        case OS_INPUT_ACTIVATE:
            // Only deactivation matters: each tracked key is released, because its real release
            // may go to another window. Mouse buttons are left to the capture-lost record.
            if (r->value)
                break;
            for (uint32_t key = 0; key < KEYS; ++key)
                if (s_trans.keys.BitTest(key))
                    PushKey(queue, EVENT_KEY_UP, key, 0, 0);
            s_trans.keys.Clear();
            s_trans.modifiers = 0;
            break;
        case OS_INPUT_FOCUS_GAINED:
            Push(queue, EVENT_FOCUS_GAINED);
            break;
        case OS_INPUT_SIZE: {
            // Takes effect at once, so later mouse records in the same pass are normalised to the
            // new size, while EventGetClientSize changes only when the event is dispatched.
            s_trans.width = uint32_t(r->x);
            s_trans.height = uint32_t(r->y);
            uint32_t data[2] = {s_trans.width, s_trans.height};
            Push(queue, EVENT_CLIENT_SIZE, sizeof data, data);
            break;
        }
        default:  // device changes, timers and codes no rule names make nothing
            break;
    }
}

// Messages are pumped first because handling them produces the records read below. A quit ends the
// pumping early, but records already collected are still translated, and EVENT_QUIT goes in last
// so that it follows them.
void EventOsStep(EventQueue* queue) {
    int quit = 0;
    while (!quit && OsInputPump(&quit)) {
    }
    OsInputRecord record;
    while (OsInputPop(&record))
        EventTranslateInput(queue, &record);
    if (quit)
        Push(queue, EVENT_QUIT);
}

// EventProcess calls this before it dispatches, so a handler that asks for a key or button sees
// the state with its own event applied. An event of the wrong size or with a key out of range
// leaves the state as it was.
void EventInputUpdate(uint32_t id, uint32_t bytes, const void* data) {
    switch (id) {
        case EVENT_KEY_DOWN:
        case EVENT_KEY_UP: {
            EventDataKey key;
            if (bytes != sizeof key)
                return;
            std::memcpy(&key, data, sizeof key);
            if (key.key >= KEYS)
                return;
            if (id == EVENT_KEY_DOWN)
                s_asyncState.keys.Set(key.key);
            else
                s_asyncState.keys.ClearBit(key.key);
            s_asyncState.modifiers = key.modifiers & (EVENT_MOD_ALT | EVENT_MOD_CTRL | EVENT_MOD_SHIFT);
            break;
        }
        // EVENT_MOUSE_RELATIVE is absent because its x and y are deltas and would overwrite the
        // position.
        case EVENT_BUTTON_DOWN:
        case EVENT_MOUSE_MOVE:
        case EVENT_BUTTON_UP:
        case EVENT_WHEEL: {
            EventDataMouse mouse;
            if (bytes != sizeof mouse)
                return;
            std::memcpy(&mouse, data, sizeof mouse);
            s_asyncState.x = mouse.x;
            s_asyncState.y = mouse.y;
            // Bits at or above BUTTONS are dropped, so only valid buttons can be stored.
            s_asyncState.buttonState = mouse.buttons & ((1u << BUTTONS) - 1);
            break;
        }
        case EVENT_CLIENT_SIZE: {
            uint32_t size[2];
            if (bytes != sizeof size)
                return;
            std::memcpy(size, data, sizeof size);
            s_asyncState.width = size[0];
            s_asyncState.height = size[1];
            break;
        }
        default:
            break;
    }
}

int EventIsKeyDown(uint32_t key) {
    ASSERT(key < KEYS);
    return s_asyncState.keys.BitTest(key);
}

int EventIsButtonDown(uint32_t button) {
    ASSERT(button < BUTTONS);
    return (s_asyncState.buttonState >> button) & 1;
}

// Asks the OS layer instead of either state, so dispatched or replayed events have no part in the
// answer.
int EventIsKeyDownAsync(uint32_t key) {
    ASSERT(key < KEYS);
    return OsInputIsCapsLock(key);
}

// Gives the size as last dispatched: 0 by 0 until an EVENT_CLIENT_SIZE has been processed.
void EventGetClientSize(uint32_t* width, uint32_t* height) {
    *width = s_asyncState.width;
    *height = s_asyncState.height;
}

// Answers from the translation state, unlike the key and button queries, so a replayed
// EVENT_IME_STATUS does not change it.
uint32_t EventGetImeLanguage() {
    return s_trans.imeLanguage;
}

uint32_t EventGetImeMode() {
    return s_trans.imeMode;
}

// Queues no event. The next OS_INPUT_IME_STATUS record overwrites what is set here.
void EventSetImeState(const EventImeState* state) {
    s_trans.imeMode = state->mode;
    s_trans.imeLanguage = state->language;
}

// Does nothing in a playback, where the recorded events drive the mode. The assert requires a
// button held in the dispatched state, so this is meant to be called while handling a press.
void EventBeginMouseLook(uint32_t button) {
    if (EventIsPlayback())
        return;
    ASSERT(s_asyncState.buttonState);
    ASSERT(button < BUTTONS);
    EventContext* context = EventContextGetActive();
    // The translation state may already have seen the release while the press was being
    // dispatched. Starting the mode then would leave it on, with no later release to end it.
    if (!context || !(s_trans.buttons & (1u << button)))
        return;
    // The bit is set only after the cursor position is saved, because leaving the mode restores
    // that position.
    if (!OsInputSaveCursorPos())
        return;
    s_trans.relButtons |= 1u << button;
    PushValue(&context->queue, EVENT_MOUSE_LOOK, 0);
}

// Clears both states together without queuing releases. With the size back at 0, positions
// normalise to 0 until the next OS_INPUT_SIZE record.
void EventInputReset() {
    s_trans.keys.Clear();
    s_trans.modifiers = s_trans.buttons = s_trans.relButtons = 0;
    s_trans.x = s_trans.y = 0;
    s_trans.width = s_trans.height = 0;
    s_trans.imeLanguage = s_trans.imeMode = 0;
    s_asyncState.keys.Clear();
    s_asyncState.modifiers = s_asyncState.buttonState = 0;
    s_asyncState.x = s_asyncState.y = 0;
    s_asyncState.width = s_asyncState.height = 0;
}
