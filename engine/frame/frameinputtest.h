// Test support for frame input: a frame procedure that logs the input,
// timer and broadcast messages it gets in a compact form, answers hit tests
// like a window (title, borders, close box) when asked to, and accepts
// drops; and the event handlers called as the event context would call
// them, with positions given in UI pixels.
#pragma once

#include <cmath>
#include <cstring>
#include <set>

#include "engine/frame/frametest.h"

// Frames that answer FRAME_MSG_HIT_TEST like a window: a 20-pixel title
// along the top with a 16 x 16 close box at its right end, 4-pixel borders
// and corners; the rest is client area.
inline std::set<uint32_t> g_inWindows;
// What a drop target answers to FRAME_MSG_DRAG_QUERY, by frame id.
inline std::map<uint32_t, int32_t> g_inAccept;

// Measures from the frame's lower left corner with y growing upward, so y < 4 is the bottom border
// and y >= h - 4 the top. In a 100 x 100 frame (98, 98) is the top right corner, (85, 85) the
// close box, (50, 85) the title and (50, 50) client area.
inline int InWindowElement(const FrameMsgHitTest* hit) {
    float x = hit->x, y = hit->y, w = hit->width, h = hit->height;
    // A point outside gives back the element already in the message, so the caller's assignment
    // changes nothing.
    if (x < 0 || y < 0 || x >= w || y >= h)
        return *hit->element;
    bool left = x < 4, right = x >= w - 4, bottom = y < 4, top = y >= h - 4;
    // Corners are tested before edges, since a corner point also satisfies both edge tests.
    if (top && left)
        return FRAME_ELEMENT_TOP_LEFT;
    if (top && right)
        return FRAME_ELEMENT_TOP_RIGHT;
    if (bottom && right)
        return FRAME_ELEMENT_BOTTOM_RIGHT;
    if (bottom && left)
        return FRAME_ELEMENT_BOTTOM_LEFT;
    if (top)
        return FRAME_ELEMENT_TOP;
    if (right)
        return FRAME_ELEMENT_RIGHT;
    if (bottom)
        return FRAME_ELEMENT_BOTTOM;
    if (left)
        return FRAME_ELEMENT_LEFT;
    // The borders have returned by now, so of the 20-pixel strip 16 rows are left, and x from w -
    // 20 up to w - 4 gives the 16-pixel close box.
    if (y >= h - 20)
        return x >= w - 20 ? FRAME_ELEMENT_CLOSE : FRAME_ELEMENT_TITLE;
    return FRAME_ELEMENT_CLIENT;
}

// Rounds to the nearest integer, because a position divided by the screen size and multiplied back
// may come out as 49.9997 and must still log as 50.
inline std::string InNum(float v) {
    return std::to_string(int(std::lround(v)));
}

// Builds the entry as name:id plus a payload part after a slash, and logs it before any hook or
// the base procedure runs, so messages sent from a hook come later in the log than the one that
// caused them.
inline int InProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    std::string entry = FrmName(hdr->frameId) + ":" + std::to_string(hdr->msgId);
    // For the messages that use this, the msg pointer itself carries the number and must not be
    // dereferenced.
    auto value = [&] { return std::to_string(uintptr_t(msg)); };
    auto mouse = [&] {
        auto* m = static_cast<FrameMsgMouse*>(msg);
        return "/b" + std::to_string(m->button) + ",v" + std::to_string(m->value) + ",(" +
               InNum(m->x) + "," + InNum(m->y) + ")";
    };
    bool logged = true;
    switch (hdr->msgId) {
        case FRAME_MSG_KEY_DOWN:
        case FRAME_MSG_KEY_UP: {
            // The key is the code delivered to the frame, which is the mapped one when a remapped
            // registration won the press. A release forced by disabling or destroying the frame
            // logs zero for repeat and modifiers.
            auto* k = static_cast<FrameMsgKey*>(msg);
            entry += "/" + std::to_string(k->key) + "," + std::to_string(k->repeat) + "," +
                     std::to_string(k->modifiers);
            break;
        }
        case FRAME_MSG_CHAR: {
            auto* c = static_cast<FrameMsgChar*>(msg);
            // The cast keeps the low byte, so tests should stay with ASCII: U+0141 would log as A.
            entry += "/" + std::string(1, char(c->ch)) + "," + std::to_string(c->repeat);
            break;
        }
        case FRAME_MSG_KEY_FOCUS:
            entry += "/" + std::to_string(static_cast<FrameMsgKeyFocus*>(msg)->focus);
            break;
        case FRAME_MSG_ACTIVATE:
        case FRAME_MSG_MOUSE_OVER:
        case FRAME_MSG_DRAG_OVER:
            entry += "/" + value();
            break;
        case FRAME_MSG_MOUSE_DOWN:
        case FRAME_MSG_MOUSE_MOVE:
        case FRAME_MSG_MOUSE_DELTA:
        case FRAME_MSG_MOUSE_UP:
        case FRAME_MSG_MOUSE_WHEEL:
            entry += mouse();
            break;
        case FRAME_MSG_DRAG_END:
        case FRAME_MSG_DRAG_MOVE:
            entry += "/" + std::to_string(static_cast<FrameMsgDragSource*>(msg)->accepted);
            break;
        case FRAME_MSG_DRAG_QUERY: {
            auto found = g_inAccept.find(hdr->frameId);
            // Without an entry the accepted value stays as the sender set it; the query is logged
            // either way.
            if (found != g_inAccept.end())
                *static_cast<FrameMsgDragTarget*>(msg)->accepted = found->second;
            break;
        }
        case FRAME_MSG_NONCLIENT_STATE: {
            auto* n = static_cast<FrameMsgNonClientState*>(msg);
            entry += "/" + std::to_string(n->click) + "," + std::to_string(n->track);
            if (n->doubleClick)
                entry += ",double";
            break;
        }
        case FRAME_MSG_TIMER: {
            auto* t = static_cast<FrameMsgTimer*>(msg);
            // Elapsed time is scaled by 1000 and rounded, so 0.25 logs as 250.
            entry += "/" + std::to_string(t->code) + "," + InNum(t->elapsed * 1000);
            break;
        }
        case FRAME_MSG_IME_25: {
            auto* m = static_cast<FrameMsgImeMode*>(msg);
            entry += "/" + std::to_string(m->mode) + "," + std::to_string(m->language);
            break;
        }
        case FRAME_MSG_IME_STATE: {
            auto* m = static_cast<FrameMsgImeLanguage*>(msg);
            entry += "/" + std::to_string(m->oldLanguage) + "," + std::to_string(m->newLanguage);
            break;
        }
        case FRAME_MSG_HOVER: {
            auto* m = static_cast<FrameMsgHover*>(msg);
            // Id 0 stands for no frame and is written as 0 without a name lookup.
            entry += "/" + (m->newId ? FrmName(m->newId) : "0") + "," +
                     (m->oldId ? FrmName(m->oldId) : "0");
            break;
        }
        // Hit tests are answered but kept out of the log, and still go on to the hook or base
        // procedure below.
        case FRAME_MSG_HIT_TEST:
            if (g_inWindows.count(hdr->frameId)) {
                auto* hit = static_cast<FrameMsgHitTest*>(msg);
                *hit->element = InWindowElement(hit);
            }
            logged = false;
            break;
        // These log the bare name:id. Some, such as FRAME_MSG_IME_23 and FRAME_MSG_KEY_REMAP, are
        // sent with a null msg, so nothing here may read the payload.
        case FRAME_MSG_IME_22:
        case FRAME_MSG_IME_23:
        case FRAME_MSG_IME_24:
        case FRAME_MSG_IME_26:
        case FRAME_MSG_IME_27:
        case FRAME_MSG_IME_28:
        case FRAME_MSG_IME_29:
        case FRAME_MSG_DROP:
        case FRAME_MSG_MOVE_BEGIN:
        case FRAME_MSG_MOVE_END:
        case FRAME_MSG_SIZE_BEGIN:
        case FRAME_MSG_SIZE_END:
        case FRAME_MSG_CLOSE_QUERY:
        case FRAME_MSG_UPDATE:
        case FRAME_MSG_TICK:
        case FRAME_MSG_KEY_REMAP:
        case FRAME_MSG_EVENT_66:
        case FRAME_MSG_RENDER:
        case FRAME_MSG_RENDER_DONE:
            break;
        default:
            logged = false;
            break;
    }
    if (logged)
        g_frmLog.push_back(entry);
    // A hook for this frame and message replaces the base procedure; it has to call FrameBaseProc
    // itself if the default handling is wanted.
    auto hook = g_frmHooks.find({hdr->frameId, hdr->msgId});
    if (hook != g_frmHooks.end())
        return FrmHook(hook->second)(hdr, msg, out);
    return FrameBaseProc(hdr, msg, out);
}

class InFixture : public FrmFixture {
protected:
    void SetUp() override {
        FrmFixture::SetUp();
        // The root takes no part in hit tests: the mouse over no frame is over nothing.
        FrameGetRoot()->mouse.flags = 0;
    }
    void TearDown() override {
        // Both tables are globals keyed by frame id, so entries left behind could apply to a frame
        // of the next test.
        g_inWindows.clear();
        g_inAccept.clear();
        FrmFixture::TearDown();
    }
    // A frame of InProc placed at (x, y) with size (w, h), laid out.
    uint32_t Win(const std::string& name, uint32_t parent, float x, float y, float w, float h,
                 uint32_t styles = 0, uint32_t code = 0) {
        // A failed Make gives 0, which is returned without placing anything. Otherwise layout runs
        // at once, so input sent next meets the final geometry.
        uint32_t id = Make(name, parent, styles, code, InProc);
        if (id) {
            FrameSetPosition(id, {x, y}, {w, h});
            FrameLayoutPass();
        }
        return id;
    }
    // Calls the handler synchronously, so the header and payload can live on the stack. The byte
    // count must be the exact payload size, or the key handlers drop the event; the handled word
    // is discarded.
    static void Dispatch(void (*handler)(const EventHdr*, const void*), uint32_t id,
                         const void* data, uint32_t bytes) {
        uint32_t handled = 0;
        EventHdr hdr{0, id, bytes, &handled, nullptr};
        handler(&hdr, data);
    }
    // A second press with repeat 0 before KeyUp is ignored, because the key is still in the held
    // table; pass a nonzero repeat to imitate auto-repeat.
    static void KeyDown(uint32_t key, uint32_t repeat = 0, uint32_t mods = 0) {
        EventDataKey data{key, repeat, mods};
        Dispatch(FrameKeyOnKeyDown, EVENT_KEY_DOWN, &data, sizeof data);
    }
    static void KeyUp(uint32_t key, uint32_t mods = 0) {
        EventDataKey data{key, 0, mods};
        Dispatch(FrameKeyOnKeyUp, EVENT_KEY_UP, &data, sizeof data);
    }
    // With no character registration, the focus gets the character only while it holds a key it
    // received, so call KeyDown first.
    static void Char(char16_t ch, uint32_t repeat = 0) {
        EventDataChar data{ch, 0, repeat, 0};
        Dispatch(FrameKeyOnChar, EVENT_CHAR, &data, sizeof data);
    }
    // Mouse events at (x, y) UI pixels; buttons = the state after the event.
    static EventDataMouse M(uint32_t button, float x, float y, uint32_t buttons,
                            uint32_t mods = 0) {
        FrameSize screen = FrameGetScreenSize();
        // Events carry positions as fractions of the screen: x = 400 on a 1600-pixel-wide screen
        // is sent as 0.25.
        return {button, 0, x / screen.w, y / screen.h, buttons, mods};
    }
    static void Move(float x, float y, uint32_t buttons = 0) {
        EventDataMouse data = M(5, x, y, buttons);
        Dispatch(FrameMouseOnMove, EVENT_MOUSE_MOVE, &data, sizeof data);
    }
    // The buttons mask is not derived from button: it must already include the pressed one here,
    // and no longer include the released one in Up.
    static void Down(uint32_t button, float x, float y, uint32_t buttons) {
        EventDataMouse data = M(button, x, y, buttons);
        Dispatch(FrameMouseOnButtonDown, EVENT_BUTTON_DOWN, &data, sizeof data);
    }
    static void Up(uint32_t button, float x, float y, uint32_t buttons) {
        EventDataMouse data = M(button, x, y, buttons);
        Dispatch(FrameMouseOnButtonUp, EVENT_BUTTON_UP, &data, sizeof data);
    }
    static void Wheel(int32_t delta, float x, float y) {
        // The signed delta travels in the unsigned button field; -120 becomes 4294967176 and
        // converts back to -120.
        EventDataMouse data = M(uint32_t(delta), x, y, 0);
        Dispatch(FrameMouseOnWheel, EVENT_WHEEL, &data, sizeof data);
    }
    // The log so far, without the non-client state messages when m_skipNonClient.
    std::vector<std::string> Take() {
        std::vector<std::string> log;
        // The filter relies on the entry format of InProc, where the id sits between the colon and
        // the payload's slash.
        for (const std::string& entry : g_frmLog)
            if (!m_skipNonClient || entry.find(":41/") == std::string::npos)
                log.push_back(entry);
        // Filtered entries are cleared too, so each call returns just what was logged since the
        // last one.
        g_frmLog.clear();
        return log;
    }
    // Applied when the log is taken, not when messages arrive, so it may be set any time before
    // Take.
    bool m_skipNonClient = false;
};
