// The frame system: every window of the client is a frame, a record in one
// tree under a single root frame, driven by a chain of message procedures.
//
// Frames are named by frame ids (u32, never 0 for a live frame); callers
// never hold frame records. Where an operation takes a parent, 0 stands for
// the root. A destroyed frame's id is refused at once (FrameIsValid false)
// and is handed out again only after the next tick (FrameTickReleaseIds), so
// a stale id never names a newer frame within a tick. A message, state or
// layout call that reaches a stale id is logged at severity 2 and does
// nothing (getters answer 0); a zero id is a programming error (assertion
// "frameId").
//
// Classes: a frame's procedures form its class chain, index 0 the most
// basic class and the top index the procedure given to FrameCreate. A
// procedure names its base by answering FRAME_MSG_GET_BASE; FrameDefProc
// passes a message to the next lower class. Sending reaches the top class
// that is dispatchable (it has received FRAME_MSG_CREATE and not yet
// FRAME_MSG_DESTROY).
//
// Creation sends, in order: FRAME_MSG_CLASS_REGISTER to each procedure
// attached for the first time in the process, FRAME_MSG_GET_BASE down the
// chain, FRAME_MSG_CREATE to every class from the base up, the
// notification FRAME_NOTIFY_CREATED (FRAME_MSG_NOTIFY to the new frame,
// then FRAME_MSG_CHILD_NOTIFY to its parent) and FRAME_MSG_CREATED.
// Destruction notifies the parent (FRAME_NOTIFY_DESTROYED), destroys the
// children last-created first, then sends FRAME_MSG_DESTROY to every class
// from the top down. Any handler may destroy frames, its own included;
// every step after a message re-tests the id and stops when it is gone.
//
// Coordinates: UI pixels, x to the right and y upward from the bottom-left
// corner of the screen; rectangles are {x0, y0, x1, y1} with y1 the top.
// Each frame has a placement inside its parent's client rectangle (anchor
// flags and four distances); the layout pass, run once per rendered frame,
// computes from it the frame, client and clip rectangles of every queued
// frame, parents before children, and tells frames with messages
// FRAME_MSG_RECT_CHANGED and FRAME_MSG_LAYOUT_DONE.
//
// Everything here runs on the game thread and takes no lock.
#pragma once

#include <cstdint>

#include "base/rtl/array.h"
#include "base/rtl/handle.h"

using HGrDevice = HHandle;
using HGrModel = HHandle;
using HGrMaterial = HHandle;
using HGrTexture = HHandle;
using HFrameImageList = HHandle;

// Message ids the frame system sends; from FRAME_MSG_EX on they belong to
// controls and windows. 60 to 69 are broadcasts.
enum : uint32_t {
    FRAME_MSG_DRAW_CONTENT = 1,
    FRAME_MSG_ACTIVATE = 2,
    FRAME_MSG_CHAR = 3,
    FRAME_MSG_GET_BASE = 4,
    FRAME_MSG_CLASS_REGISTER = 5,
    FRAME_MSG_CLASS_UNREGISTER = 6,
    FRAME_MSG_CLOSE_QUERY = 7,
    FRAME_MSG_DRAW_BACKGROUND = 8,
    FRAME_MSG_CREATE = 9,
    FRAME_MSG_CREATED = 10,
    FRAME_MSG_DESTROY = 11,
    FRAME_MSG_ENABLE = 12,
    FRAME_MSG_ANALOG = 16,  // FrameMsgAnalog: no source on this platform yet
    FRAME_MSG_GET_CLIENT_INSETS = 19,
    FRAME_MSG_HIT_TEST_CLIENT = 20,
    FRAME_MSG_HIT_TEST = 21,
    FRAME_MSG_IME_22 = 22,
    FRAME_MSG_IME_23 = 23,
    FRAME_MSG_IME_24 = 24,
    FRAME_MSG_IME_25 = 25,
    FRAME_MSG_IME_26 = 26,
    FRAME_MSG_IME_27 = 27,
    FRAME_MSG_IME_28 = 28,
    FRAME_MSG_IME_29 = 29,
    FRAME_MSG_KEY_DOWN = 30,
    FRAME_MSG_KEY_FOCUS = 31,
    FRAME_MSG_KEY_UP = 32,
    FRAME_MSG_OPACITY = 33,
    FRAME_MSG_MOUSE_DOWN = 34,
    FRAME_MSG_MOUSE_OVER = 35,
    FRAME_MSG_DRAG_END = 36,
    FRAME_MSG_DRAG_MOVE = 37,
    FRAME_MSG_DROP = 38,
    FRAME_MSG_DRAG_OVER = 39,
    FRAME_MSG_DRAG_QUERY = 40,
    FRAME_MSG_NONCLIENT_STATE = 41,
    FRAME_MSG_MOUSE_MOVE = 42,
    FRAME_MSG_MOUSE_DELTA = 43,
    FRAME_MSG_MOUSE_UP = 44,
    FRAME_MSG_MOUSE_WHEEL = 45,
    FRAME_MSG_CHILD_NOTIFY = 46,
    FRAME_MSG_NOTIFY = 47,
    FRAME_MSG_LAYOUT_DONE = 48,
    FRAME_MSG_CACHE = 49,
    FRAME_MSG_SHOW = 50,
    FRAME_MSG_RECT_CHANGED = 51,
    FRAME_MSG_MEASURE = 52,
    FRAME_MSG_TEXT_STYLE = 53,
    FRAME_MSG_DECODED_TEXT = 54,
    FRAME_MSG_TIMER = 55,
    FRAME_MSG_MOVE_BEGIN = 56,
    FRAME_MSG_MOVE_END = 57,
    FRAME_MSG_SIZE_BEGIN = 58,
    FRAME_MSG_SIZE_END = 59,
    FRAME_MSG_UPDATE = 60,
    FRAME_MSG_TICK = 61,
    FRAME_MSG_IME_STATE = 62,
    FRAME_MSG_KEY_REMAP = 63,
    FRAME_MSG_LANGUAGE = 64,
    FRAME_MSG_HOVER = 65,
    FRAME_MSG_EVENT_66 = 66,
    FRAME_MSG_RENDER = 67,
    FRAME_MSG_RENDER_DONE = 68,
    FRAME_MSG_SCREEN_SIZE = 69,
    FRAME_MSG_EX = 70,
};

// Notification ids (FrameNotifyParent); callers' own start at FRAME_NOTIFY_EX.
enum : uint32_t {
    FRAME_NOTIFY_CLOSE = 1,
    FRAME_NOTIFY_CREATED = 2,
    FRAME_NOTIFY_DESTROYED = 3,
    FRAME_NOTIFY_SIZE = 4,
    FRAME_NOTIFY_MOUSE_DOWN = 5,
    FRAME_NOTIFY_EX = 6,
};

// Style bits given to FrameCreate; from 0x1000 on they belong to the creator.
enum : uint32_t {
    FRAME_STYLE_HIDDEN = 0x1,
    FRAME_STYLE_DISABLED = 0x2,
    FRAME_STYLE_EPHEMERAL = 0x8,
    FRAME_STYLE_MODAL = 0x10,
    FRAME_STYLE_POPUP = 0x20,
    FRAME_STYLE_SCENE = 0x40,
    FRAME_STYLE_FILL_PARENT = 0x80,
    FRAME_STYLE_PARENT_LAYOUT = 0x100,
    FRAME_STYLE_PARENT_SIZE = 0x200,
    FRAME_STYLE_OVERLAY = 0x400,
};

// State bits.
enum : uint32_t {
    FRAME_STATE_CHILD_OFFSET = 0x1,
    FRAME_STATE_CLIPPED = 0x2,
    FRAME_STATE_CREATED = 0x4,
    FRAME_STATE_DESTROYING = 0x8,
    FRAME_STATE_DISABLED = 0x10,
    FRAME_STATE_KEY_FOCUS = 0x20,
    FRAME_STATE_MOUSE_OVER = 0x40,
    FRAME_STATE_DROP_TARGET = 0x80,
    FRAME_STATE_INITIAL = 0x100,  // set at creation, never read
    FRAME_STATE_HIDDEN = 0x200,
    FRAME_STATE_OWN_OPACITY = 0x400,
    FRAME_STATE_LAID_OUT = 0x800,
    FRAME_STATE_NO_DRAW_MSG = 0x1000,
    FRAME_STATE_LAYOUT_PENDING = 0x2000,
    FRAME_STATE_HIDE_WITH_INTERFACE = 0x4000,
    FRAME_STATE_MOVING = 0x8000,
    FRAME_STATE_SIZING = 0x10000,
    FRAME_STATE_TRANSPARENT = 0x20000,
    FRAME_STATE_NOT_SHOWN = FRAME_STATE_CLIPPED | FRAME_STATE_HIDDEN | FRAME_STATE_TRANSPARENT,
};

// Anchor flags of a placement: which parent edges a frame's edges keep
// their distance to. Flag 1 marks a frame placed by its form. The margin
// placement and the tool-tip placement have flag sets of their own below;
// the three never mix.
enum : uint32_t {
    FRAME_ANCHOR_FORM = 0x1,
    FRAME_ANCHOR_LEFT = 0x2,
    FRAME_ANCHOR_BOTTOM = 0x4,
    FRAME_ANCHOR_RIGHT = 0x8,
    FRAME_ANCHOR_TOP = 0x10,
};

// Margin placement flags (FrameCalcPlacement and its kin): where a frame
// goes inside a set of margins and whether it uses them up. Unrelated to the
// anchor flags despite the shared values.
enum : uint32_t {
    FRAME_MARGIN_BOTTOM = 0x1,
    FRAME_MARGIN_CENTER = 0x2,
    FRAME_MARGIN_LEFT = 0x4,
    FRAME_MARGIN_RIGHT = 0x8,
    FRAME_MARGIN_TOP = 0x10,
    FRAME_MARGIN_FILL_WIDTH = 0x20,
    FRAME_MARGIN_FILL_HEIGHT = 0x40,
    FRAME_MARGIN_CONSUME_X = 0x80,
    FRAME_MARGIN_CONSUME_Y = 0x100,
};

// Tool-tip placement: which point of the owner's frame rectangle the tip
// is anchored to (default 12, the top-right corner) and which corner of the
// tip sits there (default 3, its bottom-left corner).
enum : uint32_t {
    FRAME_TIP_ANCHOR_BOTTOM = 0x1,
    FRAME_TIP_ANCHOR_LEFT = 0x2,
    FRAME_TIP_ANCHOR_RIGHT = 0x4,
    FRAME_TIP_ANCHOR_TOP = 0x8,
    FRAME_TIP_ANCHOR_DEFAULT = FRAME_TIP_ANCHOR_RIGHT | FRAME_TIP_ANCHOR_TOP,
    FRAME_TIP_ALIGN_BOTTOM = 0x1,
    FRAME_TIP_ALIGN_LEFT = 0x2,
    FRAME_TIP_ALIGN_RIGHT = 0x4,
    FRAME_TIP_ALIGN_TOP = 0x8,
    FRAME_TIP_ALIGN_DEFAULT = FRAME_TIP_ALIGN_BOTTOM | FRAME_TIP_ALIGN_LEFT,
};

// Relation kinds of FrameGetRelative.
enum : uint32_t {
    FRAME_REL_FIRST_DEPTH = 0,
    FRAME_REL_FIRST_CHILD = 1,
    FRAME_REL_NEXT_DEPTH = 2,
    FRAME_REL_LAST_CHILD = 3,
    FRAME_REL_PREV_DEPTH = 4,
    FRAME_REL_NEXT_CHILD = 5,
    FRAME_REL_PREV_CHILD = 6,
    FRAME_REL_LAST_DEPTH = 7,
    FRAME_RELS
};

inline constexpr uint32_t CLASS_FLAG_DISPATCHABLE = 0x80000000u;
inline constexpr uint32_t FRAME_CODE_TOOLTIP = 0xFFFFFFFFu;
inline constexpr uint32_t FRAME_CODE_DRAG = 0xFFFFFFFEu;
inline constexpr unsigned FRAME_CONTENT_LAYERS = 10;

struct FramePoint {
    float x, y;
};
struct FrameSize {
    float w, h;
};
struct FrameRectF {
    float x0, y0, x1, y1;
};

// The header of every message; built afresh for every call.
struct FrameMsgHdr {
    uint32_t frameId;
    uint32_t msgId;
    uintptr_t* param;   // the receiving class's own slot in the frame
    uint32_t styles;
    uint32_t flags;     // the receiving class's flags
    uint32_t reserved;  // the receiving class's index; FrameDefProc goes below it
};

using FrameProc = int (*)(const FrameMsgHdr* hdr, void* msg, void* out);

// Message records.
struct FrameMsgGetBase {  // FRAME_MSG_GET_BASE
    uint32_t parentId;
    uint32_t* styles;
    void* createParam;
    FrameProc* baseProc;
    uint32_t* baseFlags;
    void** baseCreateParam;
};
struct FrameMsgKeyFocus {  // FRAME_MSG_KEY_FOCUS
    uint32_t focus;          // 1 gained, 0 lost
};
struct FrameMsgCreate {  // FRAME_MSG_CREATE
    void* createParam;
};
struct FrameMsgNotify {  // FRAME_MSG_NOTIFY and FRAME_MSG_CHILD_NOTIFY
    uint32_t childId;
    uint32_t childCode;
    uint32_t notifyId;
    void* data;
    void* out;
};
struct FrameMsgDraw {  // FRAME_MSG_DRAW_CONTENT
    uint32_t element;
    uint32_t value;
    FrameRectF rect;
    uint32_t layer;
    HGrModel* outModel;
};
struct FrameMsgLayoutDone {  // FRAME_MSG_LAYOUT_DONE
    float x, y;  // frame corner from the parent's client corner
    float width, height;
    float parentWidth, parentHeight;
};
struct FrameMsgRectChanged {  // FRAME_MSG_RECT_CHANGED
    float clientWidth, clientHeight;
    FrameRectF frame;  // relative to the client rectangle's corner
};
struct FrameMsgMeasure {  // FRAME_MSG_MEASURE
    float availWidth, availHeight;
    FrameSize* size;  // preset to 0
};
struct FrameMsgTextArgs {  // FrameSendTextMsg
    const char16_t* text;
    uint32_t value;
    FrameRectF rect;
    int value2, value3, value4;
    void* data;
    void* outArray;
};

// Input records. Positions are UI pixels from the bottom-left corner of
// the receiving frame's client rectangle, y upward; a scene frame (style
// FRAME_STYLE_SCENE) gets them scaled to -1..1 across its client rectangle.
struct FrameMsgChar {  // FRAME_MSG_CHAR
    uint16_t ch;
    uint32_t repeat;
    uint32_t modifiers;
};
struct FrameMsgAnalog {  // FRAME_MSG_ANALOG: a game controller's two sticks
    float moveX, moveY;      // walking, relative to the camera; (0, 0) none
    float rotateX, rotateY;  // turning the camera, per second
};
struct FrameMsgKey {  // FRAME_MSG_KEY_DOWN, FRAME_MSG_KEY_UP
    uint32_t key;     // as delivered: after remapping for a registration
    uint32_t repeat;
    uint32_t modifiers;
};
struct FrameMsgMouse {  // FRAME_MSG_MOUSE_DOWN, _MOVE, _DELTA, _UP, _WHEEL
    uint32_t button;       // the wheel delta for FRAME_MSG_MOUSE_WHEEL
    uint32_t doubleClick;
    float x, y;            // the motion itself for FRAME_MSG_MOUSE_DELTA
    uint32_t value;        // 1: the frame is the one under the mouse
    uint32_t buttonState;  // bit per button down after the event
    uint32_t modifiers;
};
struct FrameMsgHitTest {  // FRAME_MSG_HIT_TEST (frame rectangle), _CLIENT
    float x, y;           // from the rectangle's bottom-left corner
    float width, height;
    int* element;         // FRAME_ELEMENT_*; 0 lets the point through
};
struct FrameMsgDragSource {  // FRAME_MSG_DRAG_END, FRAME_MSG_DRAG_MOVE
    float x, y;
    uint32_t kind;
    void* data;
    int32_t accepted;  // -1 no target answered, 0 refused, else the target's answer
    uint32_t modifiers;
    uint32_t doubleClick;
};
struct FrameMsgDragTarget {  // FRAME_MSG_DRAG_QUERY, FRAME_MSG_DROP
    float x, y;
    uint32_t kind;
    void* data;
    int32_t* accepted;  // a target sets it non-zero to accept
    uint32_t modifiers;
    uint32_t doubleClick;
};
struct FrameMsgNonClientState {  // FRAME_MSG_NONCLIENT_STATE
    uint32_t modifiers;
    uint32_t changed;  // bit per old and new element that changed
    uint32_t click;    // the element pressed, 0 when none
    uint32_t track;    // the element under the mouse or being dragged
    uint32_t doubleClick;  // 1 when the press that set `click` was a double click
};
struct FrameMsgTimer {  // FRAME_MSG_TIMER
    uint32_t code;
    float elapsed;  // at least the duration: the overshoot is included
};
// Text-input (input method) messages, to the key focus.
struct FrameMsgImeCandidates {  // FRAME_MSG_IME_22, FRAME_MSG_IME_24
    uint32_t words[8];
    const void* data;  // words[7] bytes
};
struct FrameMsgImeMode {  // FRAME_MSG_IME_25
    uint32_t mode, language;
};
struct FrameMsgImeReading {  // FRAME_MSG_IME_27
    uint32_t words[4];
    const void* data;  // words[3] bytes
};
struct FrameMsgImeSelection {  // FRAME_MSG_IME_28
    uint32_t words[3];
};
struct FrameMsgImeComposition {  // FRAME_MSG_IME_29
    uint32_t words[5];
    const char16_t* text;
    uint32_t textChars;
    const void* runs;  // null without runs
    uint32_t runCount;
};
// Broadcast records.
struct FrameMsgUpdate {  // FRAME_MSG_UPDATE
    float elapsed, raw;
    void* param;  // the render event's parameter
};
struct FrameMsgTick {  // FRAME_MSG_TICK
    float elapsed, raw;
};
struct FrameMsgImeLanguage {  // FRAME_MSG_IME_STATE
    uint32_t oldLanguage, newLanguage;
};
struct FrameMsgHover {  // FRAME_MSG_HOVER
    uint32_t newId, oldId;
};
struct FrameMsgPosted {  // FRAME_MSG_EVENT_66
    uint32_t code, source, bytes;
    const void* data;
};
struct FrameMsgRender {  // FRAME_MSG_RENDER
    float renderElapsed;  // at most 1
};

// Non-client elements a frame answers to FRAME_MSG_HIT_TEST.
enum : int {
    FRAME_ELEMENT_NONE = 0,
    FRAME_ELEMENT_CLIENT = 1,
    FRAME_ELEMENT_CLOSE = 2,
    FRAME_ELEMENT_TOP_LEFT = 4,
    FRAME_ELEMENT_TOP_RIGHT = 5,
    FRAME_ELEMENT_BOTTOM_RIGHT = 6,
    FRAME_ELEMENT_BOTTOM_LEFT = 7,
    FRAME_ELEMENT_TOP = 8,
    FRAME_ELEMENT_RIGHT = 9,
    FRAME_ELEMENT_BOTTOM = 10,
    FRAME_ELEMENT_LEFT = 11,
    FRAME_ELEMENT_TITLE = 12,
};

// Key registration flags.
enum : uint32_t {
    FRAME_KEY_OUTRANK_FOCUS = 0x1,
    FRAME_KEY_ALT = 0x2,
    FRAME_KEY_ANY_MODIFIERS = 0x4,
    FRAME_KEY_CTRL = 0x8,
    FRAME_KEY_REPEAT = 0x10,
    FRAME_KEY_SHIFT = 0x20,
    FRAME_KEY_FUNCTION = 0x40,  // added to every FrameRegisterKey
};
inline constexpr unsigned FRAME_KEYS = 117;
inline constexpr uint32_t FRAME_KEY_MOUSE_BUTTON3 = 110;  // extra mouse buttons as keys
inline constexpr uint32_t FRAME_KEY_MOUSE_BUTTON4 = 111;

// Mouse flags: what hit tests a frame takes part in.
enum : uint32_t {
    FRAME_MOUSE_BUTTON0 = 0x1,
    FRAME_MOUSE_BUTTON1 = 0x2,
    FRAME_MOUSE_BUTTON2 = 0x4,
    FRAME_MOUSE_DROP = 0x8,
    FRAME_MOUSE_MOTION = 0x10,
    FRAME_MOUSE_WHEEL = 0x20,
    FRAME_MOUSE_ALL = 0x3F,
};
// Drag flags: bit 0 picks click-to-drop instead of release-to-drop.
enum : uint32_t { FRAME_DRAG_CLICK_TO_DROP = 0x1 };

inline constexpr unsigned FRAME_CURSORS = 6;

// Placement as FrameGetPlacement copies it: anchor flags and four distances.
struct FramePlacement {
    uint32_t flags;
    float a, b, c, d;
};

// Frame system start and stop; the root exists between them. Started
// inside an event context, the frame system registers its handlers there
// (tick, render, keys, mouse, text input, cursor, posted messages, window
// size), takes the window's size and, in a playback with a "Capture"
// folder, captures every rendered frame; outside one it is driven by plain
// calls. The screen is 1024 x 768 pixels until the window has a size.
void FrameInitialize(HGrDevice device);
void FrameShutdown();
bool FrameIsInitialized();
// Returns the ids of frames destroyed since the last call to the pool; the
// tick does this before it broadcasts FRAME_MSG_TICK.
void FrameTickReleaseIds();
// The game window's client size in pixels changed (both non-zero).
void FrameSetWindowSize(unsigned width, unsigned height);

// Keys (events 3, 15-23, 25, 26): the focus, the modal stack, key
// registrations ranked against the focus, held keys bound to the frame that
// received their press, and the remap table.
void FrameRegisterKey(uint32_t frameId, uint32_t key, uint32_t flags);
void FrameUnregisterKey(uint32_t frameId, uint32_t key, uint32_t flags);
void FrameRegisterAnyKey(uint32_t frameId, uint32_t flags);
void FrameUnregisterAnyKey(uint32_t frameId);
void FrameUnregisterAllKeys(uint32_t frameId);
void FrameSetKeyRemapTable(unsigned count, const uint32_t* table);
void FrameGetKeyRemapTable(unsigned count, uint32_t* table);
bool FrameEnumKeyRemap(uint32_t key, unsigned* enumIndex, uint32_t* osKey);
bool FrameIsKeyDown(uint32_t key);
bool FrameIsKeyDownAsync(uint32_t key);

// Mouse (events 28-33): hit tests over the draw list, hover, capture of
// held buttons, drag and drop, ephemeral frames.
void FrameSetMouseFlags(uint32_t frameId, uint32_t set, uint32_t clear);
uint32_t FrameGetMouseFlags(uint32_t frameId);
void FrameBeginDrag(uint32_t sourceFrameId, uint32_t button, uint32_t dragFlags, uint32_t kind,
                    const void* data, uint32_t dataBytes);
void FrameCancelDrag();
uint32_t FrameGetDragSource();
uint32_t FrameGetMouseOverFrame();
uint32_t FrameGetEphemeral();
bool FrameIsButtonDown(uint32_t button);
void FrameBeginMouseLook(uint32_t button);
// Forgets every held button: no frame holds one any more and their
// releases reach no one (a screen change that tears the holders down).
// The frames hear nothing.
void FrameResetMouseButtons();

// Cursors: six system slots (slot 0 the arrow; 2 to 5 the sizing and
// moving shapes) and a frame's own cursor, shown while it is hovered; the
// hardware cursor when the adapter has one, else a model drawn last.
void FrameSetSystemCursor(unsigned cursor, const char16_t* filename, FramePoint hotspot);
void FrameSetCursor(uint32_t frameId, unsigned cursor);
void FrameSetCursorFile(uint32_t frameId, const char16_t* filename);
void FrameSetCursorTexture(uint32_t frameId, HGrTexture texture);
void FrameSetCursorArt(uint32_t frameId, const char16_t* filename, FramePoint hotspot);
void FrameClearCursor(uint32_t frameId);
void FrameShowCursor(int show);
uint32_t FrameCreateDragFrame(uint32_t styles, FrameProc frameProc, void* createParam,
                              FrameSize size, FramePoint grabOffset);
void FrameDestroyDragFrame();

// Non-client areas: titles and hot keys arrive coded and are decoded by the
// text service (again after a language change); moving by the title,
// sizing by borders and closing by the close box follow the elements a
// frame answers to FRAME_MSG_HIT_TEST.
void FrameSetTitle(uint32_t frameId, const char16_t* encodedTitle);
void FrameSetHotkey(uint32_t frameId, const char16_t* encodedHotkey);
const char16_t* FrameGetTitle(uint32_t frameId);   // empty until decoded
const char16_t* FrameGetHotkey(uint32_t frameId);
// The pressed and tracked elements while the frame tracks the mouse, else 0.
void FrameGetNonClientElements(uint32_t frameId, int* clickElement, int* trackElement);

// Frame timers (one-shot, FRAME_MSG_TIMER after seconds of UI time) and
// tool tips (a popup made next to the frame under the mouse).
void FrameSetTimer(uint32_t frameId, uint32_t code, float seconds);
void FrameKillTimer(uint32_t frameId, uint32_t code);
void FrameSetTooltip(uint32_t frameId, uint32_t tipFlags, FrameProc tipProc, void* createParam,
                     uint32_t createBytes);
void FrameSetTooltipPlacement(uint32_t frameId, uint32_t anchorFlags, uint32_t alignFlags,
                              FramePoint offset);
void FrameClearTooltip(uint32_t frameId);
bool FrameHasTooltip(uint32_t frameId);

// Frames.
uint32_t FrameCreate(uint32_t parentId, uint32_t styles, uint32_t childCode, FrameProc frameProc,
                     void* createParam, const char16_t* name = nullptr);
void FrameDestroy(uint32_t frameId);
void FrameDestroyChildren(uint32_t frameId);
void FrameClose(uint32_t frameId);
bool FrameIsValid(uint32_t frameId);
void FrameAssertValid(uint32_t frameId);
int FrameShow(uint32_t frameId, int show);
bool FrameIsShown(uint32_t frameId);
bool FrameIsShownInTree(uint32_t frameId);
int FrameEnable(uint32_t frameId, int enable);
bool FrameIsEnabled(uint32_t frameId);
bool FrameIsEnabledInTree(uint32_t frameId);
bool FrameIsDestroying(uint32_t frameId);
bool FrameHasKeyFocus(uint32_t frameId);
// Moves the keyboard focus (0 clears it); refused (0) for a frame not shown.
int FrameSetKeyFocus(uint32_t frameId);
uint32_t FrameGetKeyFocus();
bool FrameIsMouseOver(uint32_t frameId);
void FrameSetHideWithInterface(uint32_t frameId, int hide);
// Whether the frame is drawn while the interface is hidden.
inline void FrameSetAlwaysDrawn(uint32_t frameId, int drawn) {
    FrameSetHideWithInterface(frameId, !drawn);
}
void FrameSetOwnOpacity(uint32_t frameId, int on);
void FrameEnableDrawMsg(uint32_t frameId, int on);
uint32_t FrameTestStyles(uint32_t frameId, uint32_t mask);
uint32_t FrameGetCode(uint32_t frameId);
uint32_t FrameGetUserData(uint32_t frameId);
void FrameSetUserData(uint32_t frameId, uint32_t value);
uint32_t FrameGetState(uint32_t frameId);
// The base procedure of the controls: draws element rectangles (message 1)
// into content layers and passes everything else down.
int FrameBaseProc(const FrameMsgHdr* hdr, void* msg, void* out);
// The models a frame's content layer holds (FrameBaseProc adds to them).
unsigned FrameContentGetModels(uint32_t frameId, unsigned layer, const HGrModel** models);

// Messages and classes.
int FrameSendMsg(uint32_t frameId, uint32_t msgId, void* msg, void* out);
int FrameSendTextMsg(uint32_t frameId, uint32_t msgId, const char16_t* text, uint32_t value,
                     const FrameRectF* rect, int value2, int value3, int value4, void* data,
                     void* outArray);
void FrameBroadcastMsg(uint32_t msgId, void* msg, void* out);
void FrameRegisterMsg(uint32_t frameId, uint32_t msgId);
void FrameUnregisterMsg(uint32_t frameId, uint32_t msgId);
int FrameNotifyParent(uint32_t childId, uint32_t notifyId, void* data, void* out);
int FrameDefProc(const FrameMsgHdr* hdr, void* msg, void* out);
unsigned FrameSubclass(uint32_t frameId, FrameProc proc, uint32_t flags);
void FrameSetSubclass(uint32_t frameId, unsigned index, FrameProc proc, uint32_t flags);
void FrameSetSubclassFlags(uint32_t frameId, FrameProc proc, uint32_t set, uint32_t clear);
void FrameUnsubclass(uint32_t frameId, unsigned index);
bool FrameHasClass(uint32_t frameId, FrameProc proc);
int FrameSendDrawMsg(uint32_t frameId, uint32_t element, uint32_t value, const FrameRectF* rect,
                     uint32_t layer, HGrModel* outModel);

// Relations.
uint32_t FrameGetParent(uint32_t frameId);
uint32_t FrameGetChild(uint32_t parentId, uint32_t childCode);
uint32_t FrameGetChildByName(uint32_t parentId, const char16_t* name);
uint32_t FrameGetRelative(uint32_t frameId, uint32_t kind, uint32_t relativeToId);
bool FrameIsAncestorOf(uint32_t frameId, uint32_t otherId);
void FrameSetDepth(uint32_t frameId, int32_t depth);
void FrameSetSiblingOrder(uint32_t frameId, uint32_t where, uint32_t siblingId);
void FrameActivate(uint32_t frameId);
// The popups in activation order (the last is active) and the overlays in
// creation order; each returns the count and fills at most max ids.
unsigned FrameGetPopups(uint32_t* ids, unsigned max);
unsigned FrameGetOverlays(uint32_t* ids, unsigned max);

// Rectangles and layout.
void FrameSetPosition(uint32_t frameId, FramePoint position, FrameSize size);
void FrameSetAnchoredPosition(uint32_t frameId, FramePoint position, FrameSize size,
                              uint32_t flags);
void FrameMove(uint32_t frameId, FramePoint position);
void FrameSetSize(uint32_t frameId, float w, float h);
void FrameSetWidth(uint32_t frameId, float w);
void FrameSetHeight(uint32_t frameId, float h);
void FrameGetPlacement(uint32_t frameId, FramePlacement* position);
// An explicit placement replaces the form's, as a move by the user does:
// the frame's form no longer places it (until the form is applied again).
void FrameSetPlacement(uint32_t frameId, const FramePlacement* placement);
void FrameSetDefSize(uint32_t frameId, FrameSize size);
FrameSize FrameGetDefSize(uint32_t frameId);
void FrameSetMaxSize(uint32_t frameId, FrameSize size);
FrameSize FrameGetSize(uint32_t frameId);
FrameSize FrameCalcSize(uint32_t frameId, FrameSize maxSize);
FrameRectF FrameGetClientInsets(uint32_t frameId);
FrameRectF FrameGetClientRect(uint32_t frameId);
FrameRectF FrameGetFrameRect(uint32_t frameId);
FrameRectF FrameGetClipRect(uint32_t frameId);
// The frame (0: the root) as the last layout left it: its position in its
// parent's client rectangle, its size, that client rectangle's size (the
// screen's for the root) and its anchor flags. Every out may be null.
void FrameGetMetrics(uint32_t frameId, FramePoint* position, FrameSize* size,
                     FrameSize* parentSize, uint32_t* anchors);
// Gives the frame a 3-D perspective for its models: field of view (radians,
// above 0), far plane (above 0) and flags (2 is the game view's setting).
// Drawing projects the frame's content through it with the aspect 4:3
// adjustment; FrameGetPerspective reads it back (false: none set).
void FrameSetPerspective(uint32_t frameId, float fov, float zFar, uint32_t flags);
bool FrameGetPerspective(uint32_t frameId, float* fov, float* zFar, uint32_t* flags);
FrameSize FrameGetScreenSize();
void FrameInvalidateSize(uint32_t frameId);
void FrameRequestLayout(uint32_t frameId);
void FrameSetChildOffset(uint32_t frameId, FramePoint offset);
FramePoint FrameTransformPoint(FramePoint point, uint32_t srcFrameId, uint32_t dstFrameId);
FramePoint FrameNormalizedToPoint(uint32_t frameId, FramePoint point);
void FrameAddLayoutItem(uint32_t frameId, uint32_t childCode, uint32_t flags, int siblingKey);
// Works off the layout queue: parents before children.
void FrameLayoutPass();
void FrameSetUiScale(int level);
int FrameGetUiScaleLevel();
bool FrameIsUiScaleAuto();
void FrameSetLanguage(unsigned language, unsigned use);
float FrameGetUiScale();
float FrameRoundToPixel(float x);
FramePoint FrameSnapPoint(FramePoint point);
FrameRectF FrameSnapRect(FrameRectF rect);

// Fonts: registered per language, UI scale level and font id, built on
// first use. A missing name is an empty archive file name (no glyphs for
// that range). charRanges holds fileCount pairs {first, terminator}.
void FrameRegisterFont(unsigned language, unsigned scaleLevel, unsigned fontId, uint32_t value,
                       const uint32_t extents[2], unsigned fileCount,
                       const char16_t* const* fileNames, const uint32_t (*charRanges)[2]);
float FrameGetUiFontScale();

// Content layers. A frame's content is built on demand: invalid layers are
// rebuilt at the next render (FrameRender) by sending the frame
// FRAME_MSG_DRAW_CONTENT (element 0, the background) and
// FRAME_MSG_DRAW_BACKGROUND (FrameMsgRebuild); the adding calls below work
// only from inside those messages, on the layers being rebuilt. Layers 0-3
// and 9 are clipped to the frame rectangle, 4-8 to the client rectangle;
// coordinates are relative to the client rectangle's lower-left corner.
// Layer 6 takes FrameSetTextRecord's text, layer 7 is the caret (shown only
// in the key-focus frame, blinking).
struct FrameMsgRebuild {  // FRAME_MSG_DRAW_BACKGROUND; all from the client corner
    uint32_t layers;
    float width, height;   // the client rectangle's
    FrameRectF frameRect;  // the frame rectangle around the client
    FrameRectF clientRect; // {0, 0, width, height}
};
struct FrameContentRect {  // FrameContentAddRect
    uint32_t frameId;
    FrameRectF rect;
    uint32_t color;
    uint32_t value;
    uint32_t layer;
    HGrModel* outModel;
};
enum : uint32_t {
    FRAME_FADE_DESTROY = 0x1,
    FRAME_FADE_FOCUS = 0x2,
    FRAME_FADE_FROM_SOURCE = 0x4,
};
void FrameContentAddImage(uint32_t frameId, const FrameRectF* rect, HFrameImageList imgList,
                          unsigned imageIndex, unsigned layer, HGrModel* outModel);
void FrameContentAddMaterial(uint32_t frameId, const FrameRectF* rect, HGrMaterial material,
                             FramePoint texPos, FramePoint texSize, unsigned layer,
                             HGrModel* outModel);
void FrameContentAddArt(uint32_t frameId, const FrameRectF* rect, const char16_t* artFilename,
                        FramePoint artDims, FramePoint artPos, FramePoint artSize,
                        unsigned materialValue, unsigned materialFlags, unsigned layer,
                        HGrModel* outModel);
void FrameContentAddArtFramed(uint32_t frameId, const FrameRectF* rect,
                              const FrameRectF* borderRect, const char16_t* artFilename,
                              FramePoint artDims, unsigned materialValue, unsigned materialFlags,
                              unsigned layer, HGrModel* outModel);
void FrameContentAddArtNineSlice(uint32_t frameId, const FrameRectF* rect,
                                 const char16_t* artFilename, FramePoint artDims,
                                 unsigned materialValue, unsigned materialFlags, unsigned layer,
                                 HGrModel* outModel);
void FrameContentAddRect(const FrameContentRect* record);
void FrameContentSetModels(uint32_t frameId, unsigned modelCount, const HGrModel* models,
                           unsigned layer);
void FrameInvalidate(uint32_t frameId);
void FrameInvalidateLayers(uint32_t frameId, uint32_t layerFlags);
void FrameSetOpacity(uint32_t frameId, float opacity);
float FrameGetOpacity(uint32_t frameId);
void FrameFadeOpacity(uint32_t frameId, float sourceOpacity, float targetOpacity, float seconds,
                      uint32_t fadeFlags);

// Frame models: the cache of art textures by file name.
void FrameReleaseAllModels();

// The render cache and the interface show count. FrameRender runs the
// content update (rebuilds, destroys, caret, fades, shades) and then draws
// the cached command list on the frame system's device, sending it at once.
void FrameShowInterface(int show);
bool FrameIsInterfaceShown();
void FrameRender(float renderElapsed);
struct FrameMsgCache {  // FRAME_MSG_CACHE, to scene frames
    float renderElapsed;
    float x0, y0, x1, y1;  // the viewport, fractions of the screen
};

// Text layout. Rectangles are {left, bottom, right, top}; the first line
// sits nearest the top.
enum : uint32_t {
    FRAME_TEXT_CENTER = 0x1,
    FRAME_TEXT_RIGHT = 0x2,
    FRAME_TEXT_VCENTER = 0x4,
    FRAME_TEXT_BOTTOM = 0x8,
    FRAME_TEXT_SINGLE_LINE = 0x10,
};
inline constexpr int32_t FRAME_TEXT_STYLE_DEFAULT = -1;
struct FrameTextLine {
    const char16_t* start;
    uint32_t drawn;     // characters drawn
    uint32_t consumed;  // characters consumed (a swallowed break included)
    float x0, y0, x1, y1;
};
struct FrameTextParams {
    enum : uint32_t { BOUNDS = 0x1, CHARS = 0x2, LINES = 0x4, PEN = 0x8 };
    uint32_t flags;
    FrameRectF* bounds;
    uint32_t* chars;
    CArray<FrameTextLine>* lineData;
    FramePoint* pen;
};
struct FrameTextRecord {  // FrameSetTextRecord
    const char16_t* text;
    uint32_t maxChars;
    FrameRectF rect;
    uint32_t layoutFlags;
    uint32_t fontFlags;
    FrameTextParams* params;
    CArray<HGrModel>* models;
};
struct FrameMsgDecodedText {  // FRAME_MSG_DECODED_TEXT
    uint32_t tag;
    const char16_t* text;
};
void FrameSetText(uint32_t frameId, const char16_t* text, uint32_t maxChars,
                  const FrameRectF* rect, uint32_t layoutFlags, int32_t style, uint32_t fontFlags,
                  uint32_t color, FrameTextParams* params, CArray<HGrModel>* models,
                  unsigned layer);
void FrameSetTextRecord(uint32_t frameId, const FrameTextRecord* record);
void FrameLayoutText(uint32_t frameId, const char16_t* text, uint32_t maxChars,
                     const FrameRectF* rect, uint32_t layoutFlags, int32_t style,
                     uint32_t fontFlags, uint32_t color, FrameTextParams* params,
                     CArray<HGrModel>* models);
FrameSize FrameMeasureText(uint32_t frameId, const char16_t* text, uint32_t maxChars,
                           const FrameRectF* rect, uint32_t layoutFlags, int32_t style,
                           uint32_t fontFlags, FrameTextParams* params);
void FrameSetTextStyle(uint32_t frameId, int32_t style);
float FrameGetFontHeight(uint32_t frameId);
float FrameGetTextStyleHeight(int32_t style);
void FrameSetMarkupFontTag(int32_t style, unsigned fontId, uint32_t flags, uint32_t color,
                           const char16_t* tagName);
int32_t FrameFindMarkupFontTag(const char16_t* tagName);
void FrameDecodeText(uint32_t frameId, uint32_t tag, const char16_t* codedString);

// Forms: designed layouts of a window's children, loaded from a form file
// (INI) or registered from a table.
struct FrameFormControl {
    uint32_t childCode;
    uint32_t x, y, w, h;  // x and y read as signed 16-bit values
    uint32_t flags;
    uint32_t defW, defH;
};
enum : uint32_t {
    FRAME_FORM_B = 0x1,
    FRAME_FORM_L = 0x2,
    FRAME_FORM_R = 0x4,
    FRAME_FORM_T = 0x8,
    FRAME_FORM_S = 0x10,
};
void FrameLoadForms(const char16_t* filename);
void FrameRegisterForm(uint32_t frameId, const char16_t* formName, FrameSize defSize,
                       unsigned controlCount, const FrameFormControl* controls);
void FrameApplyForm(uint32_t frameId, const char16_t* formName);

// Margin placement.
struct FrameMarginsParams {
    enum : uint32_t { INPUT_ILLEGAL_BIT_FIRST = 0x40 };
    uint32_t inputMask;
    float width, height;
    float outX, outY, outWidth, outHeight;
};
enum : uint32_t {
    FRAME_EDGE_BOTTOM = 0x1,
    FRAME_EDGE_LEFT = 0x4,
    FRAME_EDGE_RIGHT = 0x8,
    FRAME_EDGE_TOP = 0x10,
    EDGE_FLAGS = 0x1D,
};
void FrameCalcPlacement(uint32_t frameId, uint32_t flags, FrameRectF* margins,
                        FrameMarginsParams* params, bool apply);
void FramePlaceInMargins(uint32_t frameId, uint32_t flags, FrameRectF* margins,
                         FrameMarginsParams* params);
void FrameMarginsPlace(uint32_t frameId, uint32_t flags, FrameRectF* margins,
                       FrameSize* occupiedDims, FrameMarginsParams* params);
void FrameMarginsConsume(float x, uint32_t marginsFlags, FrameRectF* margins,
                         FrameSize* occupiedDims);
void FrameMarginsInset(float x, uint32_t marginsFlags, FrameRectF* margins);

// Image lists: equally sized images packed into page textures, addressed
// by index; cut from one art file or created empty and filled image by
// image. In the copy operations bit 1 of flags picks the destination layer
// and bit 0 blends instead of replacing.
struct FrameImageDims {
    unsigned x, y;
};
HFrameImageList FrameImageListCreate(unsigned format, unsigned textureOp, unsigned layerFlags,
                                     FrameImageDims imgDims, FrameImageDims artDims,
                                     const char16_t* artFilename, unsigned imageCount);
HFrameImageList FrameImageListCreateEmpty(unsigned format, unsigned textureOp,
                                          unsigned layerFlags, FrameImageDims imgDims,
                                          unsigned count);
void FrameImageListAdd(HFrameImageList list, unsigned format, unsigned textureOp,
                       unsigned layerFlags);
unsigned FrameImageListAlloc(HFrameImageList list);
void FrameImageListFree(HFrameImageList list, unsigned index);
FramePoint FrameImageListGetDims(HFrameImageList list);
// The page's material (one reference for the caller) and the cell's
// texture coordinates, inset by half a texel; null for a bad index.
HGrMaterial FrameImageListGetImage(HFrameImageList list, unsigned index, FramePoint* texDims,
                                   FramePoint* texPos);
void FrameImageListSet(HFrameImageList list, unsigned index, FramePoint offset,
                       HGrTexture texture, const int srcRect[4], unsigned flags);
void FrameImageListSetImage(HFrameImageList list, unsigned index, HGrTexture texture,
                            FramePoint texPos, unsigned flags);
void FrameImageListCopy(HFrameImageList dstList, unsigned dstIndex, HFrameImageList srcList,
                        unsigned srcIndex, unsigned flags);
HGrTexture FrameImageListCreateImageTexture(HFrameImageList list, unsigned index,
                                            FramePoint* imgDims, FramePoint* imgPos);
void FrameImageListSetMaterialFlags(HFrameImageList list, unsigned materialFlags,
                                    int sortOrder);
