// Mouse routing.
//
// Mouse events carry a position normalised to the window (x from the left,
// y from the bottom; an infinite coordinate means no position), which the
// router scales by the screen size in UI pixels. A hit test walks the draw
// list from the topmost frame down, testing frames whose mouse flags hold
// the whole mask (FRAME_MOUSE_*): the point must lie in the area the frame
// is clipped to, and the frame answers FRAME_MSG_HIT_TEST (and, inside its
// client area, FRAME_MSG_HIT_TEST_CLIENT) with an element; nothing below a
// modal frame is ever hit.
//
// Three frames matter: the hover frame (s_mouseHover, element 1 under the
// mouse with no button down), the non-client focus (s_nonClientFocus, the
// frame under the mouse whose borders, title and close box track it; see
// framenc.cpp), and the frames holding buttons. A press goes to the hover
// frame, which keeps the button (capture) until its release: while a
// button is down every holder hears each motion once and hover does not
// change. The held buttons are one list in press order.
//
// Drag and drop: a source starts a drag; motion finds a target among the
// frames that take drops, asks it (FRAME_MSG_DRAG_QUERY) and tells the
// source; the drop comes on a release of the drag button, or on its next
// press for click-to-drop drags; Escape cancels.
//
// Ephemeral frames (FRAME_STYLE_EPHEMERAL) close on a press outside them
// and on Escape.
//
// Every message may destroy frames: ids are re-tested after deliveries and
// lists walked while messages go out are copies. Events are outside input:
// payloads of the wrong size and unknown buttons are logged and dropped.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/log.h"
#include "base/os/win32/exe/memory.h"
#include "engine/frame/framepriv.h"

namespace {

// Valid buttons are 0 to 4. The number 5 stands for no button in s_last, and (1 << BUTTONS) - 1
// keeps the five usable bits of a button mask.
constexpr uint32_t BUTTONS = 5;

// One frame may appear in several nodes, one for each button it holds. The pointer is not owned,
// so ReleaseFrame has to take a frame's nodes out before the frame goes away.
struct ButtonNode {
    uint32_t button;
    CFrame* frame;
};

std::vector<ButtonNode> s_mouseHeld;  // every held button, press order
CFrame* s_ephemeral;             // the current ephemeral frame
// Not null exactly while a drag runs. Handlers can end the drag, so the code tests this again
// after sending messages.
CFrame* s_dragSource;
CFrame* s_dragTarget;            // state bit FRAME_STATE_DROP_TARGET on it
uint32_t s_dragButton, s_dragFlags, s_dragKind;
void* s_dragData;                // owned when s_dragBytes is not 0
uint32_t s_dragBytes;
// Set to -1 when a drag begins and to 0 before each query. The target writes it through the
// pointer in its record and the source reads the value.
int32_t s_accepted;              // the drag's accepted word
// The infinite position makes every hit test miss until a first motion has been stored.
EventDataMouse s_last{5, 0, std::numeric_limits<float>::infinity(),
                      std::numeric_limits<float>::infinity(), 0, 0};
// FrameMouseRetest replays the last motion when this is set, so hover can follow frames that move,
// appear or vanish under a still mouse.
bool s_retest;                   // what lies under the mouse may have changed

// The pointer can go stale as soon as a message is sent, so callers keep the frame's id beside it
// and validate that.
struct Hit {
    CFrame* frame = nullptr;
    int element = 0;
};

FramePoint RootPoint(float x, float y) {
    FrameSize screen = FrameGetScreenSize();
    return {x * screen.w, y * screen.h};
}

// The point in the frame's message coordinates.
FramePoint FramePointOf(const CFrame* frame, FramePoint root) {
    // Ordinary frames get pixels from the client area's lower-left corner. Scene frames get -1 to
    // 1 across it: 50 pixels into a width of 200 is 2 * 50 / 200 - 1 = -0.5. An empty client area
    // yields 0 instead of a division by zero.
    const FrameRectF& c = frame->rect.client;
    FramePoint p{root.x - c.x0, root.y - c.y0};
    if (frame->styles & FRAME_STYLE_SCENE) {
        float w = c.x1 - c.x0, h = c.y1 - c.y0;
        p.x = w > 0 ? 2 * p.x / w - 1 : 0;
        p.y = h > 0 ? 2 * p.y / h - 1 : 0;
    }
    return p;
}

// The upper edges are excluded, so a point on the border shared by two adjoining frames belongs to
// just one of them.
bool Inside(const FrameRectF& r, FramePoint p) {
    return p.x >= r.x0 && p.x < r.x1 && p.y >= r.y0 && p.y < r.y1;
}

// Gives the element under the point, or 0 when the point is clipped away or the frame died while
// answering. Frames without a parent, popups and overlays are clipped by the screen alone, others
// by their parent's clip area.
int PointTest(CFrame* frame, FramePoint p) {
    bool screenClipped = !frame->Parent() || (frame->styles & (FRAME_STYLE_POPUP | FRAME_STYLE_OVERLAY));
    FrameSize screen = FrameGetScreenSize();
    FrameRectF area = screenClipped ? FrameRectF{0, 0, screen.w, screen.h} : frame->Parent()->rect.clip;
    if (!Inside(area, p))
        return 0;
    uint32_t id = frame->Id();
    const FrameRectF& r = frame->rect.frame;
    // This is the answer if the frame does not object. Handlers get a pointer to it and may change
    // it, even to claim a point outside the rectangle.
    int element = Inside(r, p) ? FRAME_ELEMENT_CLIENT : FRAME_ELEMENT_NONE;
    FrameMsgHitTest msg{p.x - r.x0, p.y - r.y0, r.x1 - r.x0, r.y1 - r.y0, &element};
    FrameSendInternal(frame, FRAME_MSG_HIT_TEST, &msg, nullptr);
    if (!CMsg::Validate(id))
        return 0;
    // The second question is asked only if the first left the point in the client area, and its
    // handler may still change the element.
    if (element == FRAME_ELEMENT_CLIENT) {
        const FrameRectF& c = frame->rect.client;
        FrameMsgHitTest client{p.x - c.x0, p.y - c.y0, c.x1 - c.x0, c.y1 - c.y0, &element};
        FrameSendInternal(frame, FRAME_MSG_HIT_TEST_CLIENT, &client, nullptr);
        if (!CMsg::Validate(id))
            return 0;
    }
    return element;
}

// Returns an empty hit when nothing answers. Callers must treat the frame as possibly disabled,
// since that is not tested here.
Hit HitTest(float x, float y, uint32_t mask) {
    Hit hit;
    if (!std::isfinite(x) || !std::isfinite(y))
        return hit;
    FramePoint p = RootPoint(x, y);
    unsigned count;
    const CFrame* const* list = FrameCacheGetDrawList(&count);
    // Hit-test messages may change the tree and so the draw list.
    std::vector<uint32_t> ids(count);
    for (unsigned i = 0; i < count; ++i)
        ids[i] = list[i]->Id();
    // The last entry is the topmost frame. Decrementing inside the condition lets the unsigned
    // index stop at 0 and copes with an empty list.
    for (size_t i = ids.size(); i-- > 0;) {
        if (!CMsg::Validate(ids[i]))
            continue;
        CFrame* frame = FrameFromId(ids[i]);
        if ((frame->mouse.flags & mask) == mask) {
            int element = PointTest(frame, p);
            if (element && CMsg::Validate(ids[i]))
                return {frame, element};
        }
        // A living modal frame ends the search even if it lacks the mask or the point missed it.
        // One destroyed by its own hit test no longer blocks.
        if (CMsg::Validate(ids[i]) && (frame->styles & FRAME_STYLE_MODAL))
            break;
    }
    return hit;
}

uint32_t ButtonMask(uint32_t button) {
    return 1u << button;  // FRAME_MOUSE_BUTTON0..2 for buttons 0..2
}

// The record carries the buttons this frame holds, read at the time of the call, so callers update
// the frame's mask first. The meaning of value depends on the message: for releases and captured
// motion it tells whether the mouse is over the frame.
FrameMsgMouse Record(const CFrame* frame, const EventDataMouse& evt, uint32_t value) {
    FramePoint p = FramePointOf(frame, RootPoint(evt.x, evt.y));
    return {evt.button, evt.flag & 1, p.x, p.y, value, frame->mouse.buttons, evt.modifiers};
}

void DeliverPress(CFrame* frame, const EventDataMouse& evt) {
    uint32_t id = frame->Id();
    // The hold is recorded before any message goes out. If the handler disables or destroys the
    // frame, ReleaseFrame then finds the button and can release it.
    s_mouseHeld.push_back({evt.button, frame});
    frame->mouse.buttons |= 1u << evt.button;
    FrameMsgMouse msg = Record(frame, evt, 1);
    FrameSendInternal(frame, FRAME_MSG_MOUSE_DOWN, &msg, nullptr);
    if (CMsg::Validate(id))
        FrameNotifyInternal(frame, FRAME_NOTIFY_MOUSE_DOWN, &msg, nullptr);
}

// The caller must already have removed the node with TakeNode. The bit is cleared before the
// record is built, so the handler sees only the buttons still held.
void DeliverRelease(CFrame* frame, const EventDataMouse& evt, uint32_t value) {
    ASSERT_TEXT(frame->mouse.buttons & (1u << evt.button), "m_buttonState & (1 << evt.button)");
    frame->mouse.buttons &= ~(1u << evt.button);
    FrameMsgMouse msg = Record(frame, evt, value);
    FrameSendInternal(frame, FRAME_MSG_MOUSE_UP, &msg, nullptr);
}

// Removes the oldest matching press and copies it out; a null frame matches any holder. Each call
// searches from the start, so callers may loop over it while handlers change the list.
bool TakeNode(uint32_t button, CFrame* frame, ButtonNode* out) {
    for (auto it = s_mouseHeld.begin(); it != s_mouseHeld.end(); ++it) {
        if (it->button == button && (!frame || it->frame == frame)) {
            *out = *it;
            s_mouseHeld.erase(it);
            return true;
        }
    }
    return false;
}

void SetHover(CFrame* next) {
    if (next == s_mouseHover)
        return;
    CFrame* old = s_mouseHover;
    uint32_t oldId = old ? old->Id() : 0;
    uint32_t nextId = next ? next->Id() : 0;
    // Cleared before the old frame is told, so a hover frame chosen by its handler can be
    // recognised below.
    s_mouseHover = nullptr;
    if (old) {
        FrameSetState(old, 0, FRAME_STATE_MOUSE_OVER, 0);
        FrameSendInternal(old, FRAME_MSG_MOUSE_OVER, reinterpret_cast<void*>(intptr_t(0)), nullptr);
    }
    if (s_mouseHover)
        return;  // a handler chose a hover frame: it stays
    if (next) {
        if (!CMsg::Validate(nextId))
            return;
        s_mouseHover = next;
        FrameSetState(next, FRAME_STATE_MOUSE_OVER, 0, 0);
        FrameSendInternal(next, FRAME_MSG_MOUSE_OVER, reinterpret_cast<void*>(intptr_t(1)), nullptr);
    }
    // Built after the deliveries, so it names the hover frame as handlers left it, and uses 0 for
    // a previous frame that is gone.
    FrameMsgHover msg{s_mouseHover ? s_mouseHover->Id() : 0,
                      oldId && CMsg::Validate(oldId) ? oldId : 0};
    FrameBroadcastInternal(FRAME_MSG_HOVER, &msg, nullptr);
    FrameCursorActivate(s_mouseHover);
}

void SetNonClientFocus(CFrame* next) {
    if (next == s_nonClientFocus)
        return;
    CFrame* old = s_nonClientFocus;
    // The new focus is in place before the old frame is told, so a nested call sees the current
    // state.
    s_nonClientFocus = next;
    if (old)
        FrameNcLeave(old);
}

// The source gets the accepted word by value and cannot alter it here. TargetRecord passes its
// address instead, which is how a target answers.
FrameMsgDragSource SourceRecord(const EventDataMouse& evt) {
    FramePoint p = FramePointOf(s_dragSource, RootPoint(evt.x, evt.y));
    return {p.x, p.y, s_dragKind, s_dragData, s_accepted, evt.modifiers, evt.flag & 1};
}

FrameMsgDragTarget TargetRecord(const CFrame* target, const EventDataMouse& evt) {
    FramePoint p = FramePointOf(target, RootPoint(evt.x, evt.y));
    return {p.x, p.y, s_dragKind, s_dragData, &s_accepted, evt.modifiers, evt.flag & 1};
}

void EndDrag() {
    ASSERT_TEXT(s_dragSource, "s_dragSource");
    CFrame* source = s_dragSource;
    FrameMsgDragSource msg = SourceRecord(s_last);
    void* owned = s_dragBytes ? s_dragData : nullptr;
    CFrame* target = s_dragTarget;
    // The drag state is emptied before any message, so a DRAG_END handler that begins another drag
    // does not end this one a second time. What is still needed was copied to locals above.
    s_dragSource = nullptr;
    s_dragTarget = nullptr;
    s_dragData = nullptr;
    s_dragBytes = 0;
    uint32_t targetId = target ? target->Id() : 0;
    FrameSendInternal(source, FRAME_MSG_DRAG_END, &msg, nullptr);
    // Freed only after DRAG_END, whose record still points at the data. Data passed without a size
    // is not ours and is left alone.
    if (owned)
        MemFree(owned);
    FrameCursorActivate(s_mouseHover);
    FrameDestroyDragFrame();
    if (target && CMsg::Validate(targetId)) {
        FrameSetState(target, 0, FRAME_STATE_DROP_TARGET, 0);
        FrameSendInternal(target, FRAME_MSG_DRAG_OVER, reinterpret_cast<void*>(intptr_t(0)), nullptr);
    }
    // Hover was not tracked during the drag, so what lies under the mouse must be looked up again.
    s_retest = true;
}

// A button event during a drag: true when it dropped.
bool DropTest(const EventDataMouse& evt) {
    // With drag button 0 and evt.buttons = 1 the button is down: a click-to-drop drag drops now,
    // an ordinary one goes on. With evt.buttons = 0 it is the other way round.
    bool dragButtonDown = evt.buttons & (1u << s_dragButton);
    bool drop = (s_dragFlags & FRAME_DRAG_CLICK_TO_DROP) ? dragButtonDown : !dragButtonDown;
    if (!drop)
        return false;
    // An acceptance from an earlier motion does not count: the target has to accept again at the
    // moment of the drop.
    s_accepted = 0;
    if (CFrame* target = s_dragTarget) {
        uint32_t id = target->Id();
        FrameMsgDragTarget msg = TargetRecord(target, evt);
        FrameSendInternal(target, FRAME_MSG_DRAG_QUERY, &msg, nullptr);
        // The query handler may have destroyed the target or cancelled the drag, and then no drop
        // is sent.
        if (s_accepted && CMsg::Validate(id) && s_dragSource) {
            msg = TargetRecord(target, evt);
            FrameSendInternal(target, FRAME_MSG_DROP, &msg, nullptr);
        }
    }
    // The drag ends whether or not the drop was accepted. The source learns the outcome from the
    // accepted word in DRAG_END.
    if (s_dragSource)
        EndDrag();
    return true;
}

void SetDragTarget(CFrame* next) {
    if (next == s_dragTarget)
        return;
    CFrame* old = s_dragTarget;
    uint32_t nextId = next ? next->Id() : 0;
    s_dragTarget = nullptr;
    if (old) {
        FrameSetState(old, 0, FRAME_STATE_DROP_TARGET, 0);
        FrameSendInternal(old, FRAME_MSG_DRAG_OVER, reinterpret_cast<void*>(intptr_t(0)), nullptr);
    }
    // Telling the old target may have destroyed the next one, ended the drag or set another
    // target, and each of these stops the switch.
    if (next && CMsg::Validate(nextId) && s_dragSource && !s_dragTarget) {
        s_dragTarget = next;
        FrameSetState(next, FRAME_STATE_DROP_TARGET, 0, 0);
        FrameSendInternal(next, FRAME_MSG_DRAG_OVER, reinterpret_cast<void*>(intptr_t(1)), nullptr);
    }
}

void HandleMotion(const EventDataMouse& evt) {
    // Cleared before routing, so a tree change made by a handler during this motion sets it again
    // and is not lost.
    s_retest = false;
    // During a drag the motion goes to the target and the source only. Capture, hover and the
    // non-client focus are skipped until the drag ends.
    if (s_dragSource) {
        Hit hit = HitTest(evt.x, evt.y, FRAME_MOUSE_DROP);
        FrameTipMotion(hit.frame, RootPoint(evt.x, evt.y));
        CFrame* target = hit.frame && CMsg::Validate(hit.frame->Id()) && FrameEnabledInTree(hit.frame)
                             ? hit.frame
                             : nullptr;
        SetDragTarget(target);
        if (!s_dragSource)
            return;
        s_accepted = 0;
        if (CFrame* t = s_dragTarget) {
            FrameMsgDragTarget msg = TargetRecord(t, evt);
            FrameSendInternal(t, FRAME_MSG_DRAG_QUERY, &msg, nullptr);
        }
        if (s_dragSource) {
            FrameMsgDragSource msg = SourceRecord(evt);
            FrameSendInternal(s_dragSource, FRAME_MSG_DRAG_MOVE, &msg, nullptr);
        }
        return;
    }
    Hit hit = HitTest(evt.x, evt.y, FRAME_MOUSE_MOTION);
    FrameTipMotion(hit.frame, RootPoint(evt.x, evt.y));
    if (hit.frame && (!CMsg::Validate(hit.frame->Id()) || !FrameEnabledInTree(hit.frame)))
        hit = {};
    uint32_t hitId = hit.frame ? hit.frame->Id() : 0;
    if (evt.buttons) {
        // Capture: every holder of a button that is down hears the motion once.
        std::vector<uint32_t> holders;
        for (const ButtonNode& node : s_mouseHeld) {
            uint32_t id = node.frame->Id();
            if ((evt.buttons & (1u << node.button)) &&
                std::find(holders.begin(), holders.end(), id) == holders.end())
                holders.push_back(id);
        }
        // The ids were collected beforehand because a handler may release buttons or destroy
        // frames and so change s_mouseHeld.
        for (uint32_t id : holders) {
            if (!CMsg::Validate(id))
                continue;
            CFrame* frame = FrameFromId(id);
            FrameMsgMouse msg = Record(frame, evt, id == hitId);
            FrameSendInternal(frame, FRAME_MSG_MOUSE_MOVE, &msg, nullptr);
        }
    } else {
        SetNonClientFocus(hit.frame);
        if (hitId && !CMsg::Validate(hitId))
            hit = {};
        // Only the client element gives hover. Over a border or title the frame has the non-client
        // focus while the hover frame is cleared.
        SetHover(hit.element == FRAME_ELEMENT_CLIENT ? hit.frame : nullptr);
        if (CFrame* hover = s_mouseHover) {
            FrameMsgMouse msg = Record(hover, evt, 1);
            FrameSendInternal(hover, FRAME_MSG_MOUSE_MOVE, &msg, nullptr);
        }
    }
    // Runs with and without buttons held. A focused frame that is no longer under the mouse gets
    // element 0.
    if (CFrame* nc = s_nonClientFocus) {
        bool isHit = hitId && CMsg::Validate(hitId) && nc == hit.frame;
        FrameNcMotion(nc, isHit ? hit.element : 0, evt);
    }
}

template <class T>
bool MouseReadPayload(const EventHdr* hdr, const void* data, T* out) {
    // The size must match exactly before the copy, and out stays untouched on failure. Copying the
    // bytes also avoids relying on the payload's alignment.
    if (hdr->bytes != sizeof(T) || !data) {
        LogMsg(2, "Frame: event %u with %u bytes ignored", hdr->id, hdr->bytes);
        return false;
    }
    std::memcpy(out, data, sizeof(T));
    return true;
}

bool ReadButtonEvent(const EventHdr* hdr, const void* data, EventDataMouse* evt) {
    if (!MouseReadPayload(hdr, data, evt))
        return false;
    if (evt->button >= BUTTONS) {
        LogMsg(2, "Frame: mouse event %u for button %u ignored", hdr->id, evt->button);
        return false;
    }
    evt->buttons &= (1u << BUTTONS) - 1;
    return true;
}

// Releases everything the frame holds (it is being disabled or destroyed).
void ReleaseFrame(CFrame* frame) {
    uint32_t id = frame->Id();
    ButtonNode node;
    // One button is released per round and the frame is validated each time, since any release
    // handler may destroy it.
    while (frame->mouse.buttons) {
        bool found = false;
        for (uint32_t button = 0; button < BUTTONS && !found; ++button)
            found = TakeNode(button, frame, &node);
        if (!found) {
            // A set bit without a node in the list would keep the loop running forever, so the
            // mask is cleared.
            frame->mouse.buttons = 0;
            break;
        }
        // No real event caused this release, so the last known position and modifiers are used,
        // and value 0 reports that the mouse is not over the frame.
        EventDataMouse evt = s_last;
        evt.button = node.button;
        DeliverRelease(frame, evt, 0);
        if (!CMsg::Validate(id))
            return;
    }
    if (frame == s_dragSource) {
        s_accepted = 0;
        EndDrag();
        if (!CMsg::Validate(id))
            return;
    }
    // The drag itself goes on without a target, and a later motion can find a new one.
    if (frame == s_dragTarget) {
        s_dragTarget = nullptr;
        FrameSetState(frame, 0, FRAME_STATE_DROP_TARGET, 0);
        FrameSendInternal(frame, FRAME_MSG_DRAG_OVER, reinterpret_cast<void*>(intptr_t(0)), nullptr);
        if (!CMsg::Validate(id))
            return;
    }
    if (frame == s_mouseHover) {
        SetHover(nullptr);
        if (!CMsg::Validate(id))
            return;
    }
    if (frame == s_nonClientFocus) {
        s_nonClientFocus = nullptr;
        FrameNcLeave(frame);
    }
}

}  // namespace

void FrameMouseCreate(CFrame* frame) {
    if (!(frame->styles & FRAME_STYLE_EPHEMERAL))
        return;
    // An ephemeral frame created inside the current one leaves it open, so they can nest. Any
    // other one closes the current frame first.
    if (s_ephemeral && !FrameIsAncestor(s_ephemeral, frame))
        FrameDestroyInternal(s_ephemeral);
    s_ephemeral = frame;
}

void FrameMouseDestroy(CFrame* frame) {
    uint32_t id = frame->Id();
    ReleaseFrame(frame);
    if (!CMsg::Validate(id))
        return;
    if (frame == s_ephemeral) {
        s_ephemeral = nullptr;
        // The nearest ephemeral ancestor becomes current again, so closing nested frames steps
        // outwards one level at a time.
        for (CFrame* walk = frame->Parent(); walk; walk = walk->Parent()) {
            if (walk->styles & FRAME_STYLE_EPHEMERAL) {
                s_ephemeral = walk;
                break;
            }
        }
    }
    s_retest = true;
    // From here on no pointer to this frame may remain in the mouse state, because the frame is
    // about to go away.
    ASSERT_TEXT(frame != s_dragSource, "Frame::FromMouse(this) != s_dragSource");
    ASSERT_TEXT(frame != s_dragTarget, "Frame::FromMouse(this) != s_dragTarget");
    ASSERT_TEXT(frame != s_ephemeral, "Frame::FromMouse(this) != s_ephemeral");
    ASSERT_TEXT(frame != s_mouseHover, "Frame::FromMouse(this) != s_focus");
    ASSERT_TEXT(frame != s_nonClientFocus, "Frame::FromMouse(this) != s_nonclientFocus");
    ASSERT_TEXT(!frame->mouse.buttons, "!m_buttonState");
}

void FrameMouseStateChanged(CFrame* frame, uint32_t newState, uint32_t changed) {
    if (changed & (FRAME_STATE_NOT_SHOWN | FRAME_STATE_DISABLED))
        s_retest = true;
    // Buttons, drag, hover and focus are given up only when the frame becomes disabled. Enabling
    // it, or a change in being shown, just asks for a retest.
    if ((changed & FRAME_STATE_DISABLED) && (newState & FRAME_STATE_DISABLED))
        ReleaseFrame(frame);
}

void FrameMouseInvalidate() {
    s_retest = true;
}

void FrameMouseRetest() {
    if (s_retest)
        HandleMotion(s_last);
}

// The position is normalised to the window, not in pixels, and is infinite before the first
// motion.
FramePoint FrameMouseGetPosition() {
    return {s_last.x, s_last.y};
}

// One call undoes one thing, a running drag before an ephemeral frame. The result tells whether
// Escape was used up.
bool FrameMouseEscape() {
    if (s_dragSource) {
        s_accepted = 0;
        EndDrag();
        return true;
    }
    if (s_ephemeral) {
        FrameDestroyInternal(s_ephemeral);
        return true;
    }
    return false;
}

void FrameMouseOnButtonDown(const EventHdr* hdr, const void* data) {
    EventDataMouse evt;
    if (!ReadButtonEvent(hdr, data, &evt))
        return;
    // Buttons 3 and 4 are handled as keys, numbered from FRAME_KEY_MOUSE_BUTTON3, and take no part
    // in hover or capture.
    if (evt.button >= 3) {
        FrameKeyPress(FRAME_KEY_MOUSE_BUTTON3 + evt.button - 3, 0, evt.modifiers);
        return;
    }
    // A press that drops is used up and reaches no frame. Any other press during a drag goes on as
    // usual.
    if (s_dragSource && DropTest(evt))
        return;
    Hit hit = HitTest(evt.x, evt.y, ButtonMask(evt.button));
    uint32_t hitId = hit.frame ? hit.frame->Id() : 0;
    if (hit.frame) {
        FrameActivate(hitId);
        if (!CMsg::Validate(hitId))
            hit = {};
    }
    if (s_ephemeral) {
        CFrame* eph = s_ephemeral;
        // A press on the ephemeral frame's parent counts as inside and does not close it.
        bool inside = hit.frame && (FrameIsAncestor(eph, hit.frame) || hit.frame == eph->Parent());
        if (!inside) {
            FrameDestroyInternal(eph);
            if (hit.frame && !CMsg::Validate(hitId))
                hit = {};
        }
    }
    // True only for the first button to go down, such as evt.buttons = 2 for button 1. With a
    // second button the hover frame stays, so both presses go to the same frame.
    if (evt.buttons == (1u << evt.button)) {
        CFrame* focus = hit.frame && FrameEnabledInTree(hit.frame) ? hit.frame : nullptr;
        SetNonClientFocus(focus);
        if (focus && !CMsg::Validate(focus->Id()))
            focus = nullptr;
        SetHover(focus && hit.element == FRAME_ELEMENT_CLIENT ? focus : nullptr);
    }
    // The press goes to the hover frame rather than the hit frame. The two can differ while
    // another button is held.
    if (CFrame* hover = s_mouseHover)
        DeliverPress(hover, evt);
    if (hit.frame && !CMsg::Validate(hitId))
        hit = {};
    if (CFrame* nc = s_nonClientFocus)
        FrameNcPress(nc, nc == hit.frame ? hit.element : 0, evt);
}

void FrameMouseOnButtonUp(const EventHdr* hdr, const void* data) {
    EventDataMouse evt;
    if (!ReadButtonEvent(hdr, data, &evt))
        return;
    if (evt.button >= 3) {
        FrameKeyRelease(FRAME_KEY_MOUSE_BUTTON3 + evt.button - 3, 0, evt.modifiers);
        return;
    }
    // The result is ignored on purpose: even after a drop, the frame that took the press must
    // still hear its release.
    if (s_dragSource)
        DropTest(evt);
    Hit hit = HitTest(evt.x, evt.y, ButtonMask(evt.button));
    uint32_t hitId = hit.frame ? hit.frame->Id() : 0;
    if (CFrame* nc = s_nonClientFocus)
        FrameNcRelease(nc, nc == hit.frame ? hit.element : 0, evt);
    ButtonNode node;
    // The release reaches its holders wherever the mouse is, and isHit tells each one whether it
    // is under the mouse.
    while (TakeNode(evt.button, nullptr, &node)) {
        bool isHit = hitId && CMsg::Validate(hitId) && node.frame == hit.frame;
        DeliverRelease(node.frame, evt, isHit);
    }
}

void FrameMouseOnMove(const EventHdr* hdr, const void* data) {
    EventDataMouse evt;
    if (!MouseReadPayload(hdr, data, &evt))
        return;
    evt.buttons &= (1u << BUTTONS) - 1;
    FrameCursorMouseMoved(evt.x, evt.y);
    HandleMotion(evt);
    // Stored after routing, so s_last still holds the previous motion while handlers run.
    s_last = evt;
}

void FrameMouseOnRelative(const EventHdr* hdr, const void* data) {
    EventDataMouse evt;
    if (!MouseReadPayload(hdr, data, &evt))
        return;
    evt.buttons &= (1u << BUTTONS) - 1;
    // Relative motion is delivered to button holders only, so without a button there is nobody to
    // hear it.
    if (!evt.buttons) {
        LogMsg(2, "Frame: relative motion without a button ignored");
        return;
    }
    FrameSize screen = FrameGetScreenSize();
    std::vector<uint32_t> holders;
    for (const ButtonNode& node : s_mouseHeld) {
        uint32_t id = node.frame->Id();
        if ((evt.buttons & (1u << node.button)) &&
            std::find(holders.begin(), holders.end(), id) == holders.end())
            holders.push_back(id);
    }
    for (uint32_t id : holders) {
        if (!CMsg::Validate(id))
            continue;
        CFrame* frame = FrameFromId(id);
        // The coordinate fields carry a distance in UI pixels here, not a position: 0.01 on a
        // screen 1000 wide is 10.
        FrameMsgMouse msg{evt.button, 0, evt.x * screen.w, evt.y * screen.h, 1,
                          frame->mouse.buttons, evt.modifiers};
        FrameSendInternal(frame, FRAME_MSG_MOUSE_DELTA, &msg, nullptr);
    }
}

// Only hover ends. Held buttons stay captured, so their holders still get the release.
void FrameMouseOnLeave(const EventHdr*, const void*) {
    SetHover(nullptr);
}

void FrameMouseOnWheel(const EventHdr* hdr, const void* data) {
    EventDataMouse evt;
    if (!MouseReadPayload(hdr, data, &evt))
        return;
    Hit hit = HitTest(evt.x, evt.y, FRAME_MOUSE_WHEEL);
    // If the topmost frame that takes the wheel is disabled, the event is dropped and not passed
    // to a frame below.
    if (!hit.frame || !FrameEnabledInTree(hit.frame))
        return;
    FrameMsgMouse msg = Record(hit.frame, evt, 1);
    FrameSendInternal(hit.frame, FRAME_MSG_MOUSE_WHEEL, &msg, nullptr);
}

// Puts the state back without sending messages, and frees the drag data if it was copied.
void FrameMouseReset() {
    s_mouseHeld.clear();
    s_ephemeral = s_dragSource = s_dragTarget = nullptr;
    if (s_dragBytes)
        MemFree(s_dragData);
    s_dragData = nullptr;
    s_dragBytes = 0;
    s_dragButton = s_dragFlags = s_dragKind = 0;
    s_accepted = 0;
    s_last = {5, 0, std::numeric_limits<float>::infinity(),
              std::numeric_limits<float>::infinity(), 0, 0};
    s_retest = false;
}

// Forgets every hold on both sides, the list and the frames' masks. No release message is sent.
void FrameResetMouseButtons() {
    for (const ButtonNode& node : s_mouseHeld)
        node.frame->mouse.buttons &= ~(1u << node.button);
    s_mouseHeld.clear();
}

void FrameSetMouseFlags(uint32_t frameId, uint32_t set, uint32_t clear) {
    if (CFrame* frame = FrameLookup(frameId)) {
        // Clearing comes first, so a bit named in both arguments ends up set. Flags 3 with set 4
        // and clear 1 become 6.
        frame->mouse.flags = set | (frame->mouse.flags & ~clear);
        s_retest = true;
    }
}

uint32_t FrameGetMouseFlags(uint32_t frameId) {
    CFrame* frame = FrameLookup(frameId);
    return frame ? frame->mouse.flags : 0;
}

void FrameBeginDrag(uint32_t sourceFrameId, uint32_t button, uint32_t dragFlags, uint32_t kind,
                    const void* data, uint32_t dataBytes) {
    ASSERT_TEXT(sourceFrameId, "sourceFrame");
    CFrame* source = FrameLookup(sourceFrameId);
    if (!source)
        return;
    ASSERT(button < BUTTONS);
    // A drag still running ends as not accepted. Its handlers may destroy the new source, so the
    // id is checked again.
    if (s_dragSource) {
        s_accepted = 0;
        EndDrag();
        if (!CMsg::Validate(sourceFrameId))
            return;
    }
    s_dragSource = source;
    s_dragButton = button;
    s_dragFlags = dragFlags;
    s_dragKind = kind;
    s_accepted = -1;
    // With a size the data is copied and belongs to the drag. Without one the bare pointer is
    // passed on, and what it points to must stay valid until the drag ends.
    if (dataBytes) {
        s_dragData = MEMALLOC(dataBytes, 0);
        std::memcpy(s_dragData, data, dataBytes);
        s_dragBytes = dataBytes;
    } else {
        s_dragData = const_cast<void*>(data);
        s_dragBytes = 0;
    }
    if (source != s_mouseHover)
        SetHover(source);
    if (s_dragSource)
        HandleMotion(s_last);
}

void FrameCancelDrag() {
    if (!s_dragSource)
        return;
    s_accepted = 0;
    EndDrag();
}

uint32_t FrameGetDragSource() {
    return s_dragSource ? s_dragSource->Id() : 0;
}

uint32_t FrameGetMouseOverFrame() {
    return s_mouseHover ? s_mouseHover->Id() : 0;
}

uint32_t FrameGetEphemeral() {
    return s_ephemeral ? s_ephemeral->Id() : 0;
}

bool FrameIsButtonDown(uint32_t button) {
    return EventIsButtonDown(button) != 0;
}

void FrameBeginMouseLook(uint32_t button) {
    EventBeginMouseLook(button);
}
