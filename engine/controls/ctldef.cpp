// The default control and dialog procedures, the focus walk between tab
// stops and the instance lookup.
//
// The walk runs on frame ids and asks the frame system for every step, so
// a visitor that creates or destroys frames (a focus change may) never
// leaves it holding a stale record: a dead id ends that branch, and a dead
// start frame ends the walk.
#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/input.h"
#include "engine/controls/ctl.h"

namespace {

constexpr uint32_t MODIFIER_MASK = 0x7;
constexpr uint32_t MODIFIER_SHIFT = 0x4;

uint32_t FirstChild(uint32_t frameId, bool backward) {
    return FrameGetRelative(frameId, backward ? FRAME_REL_LAST_CHILD : FRAME_REL_FIRST_CHILD, 0);
}

uint32_t NextSibling(uint32_t parentId, uint32_t frameId, bool backward) {
    return FrameGetRelative(parentId, backward ? FRAME_REL_PREV_CHILD : FRAME_REL_NEXT_CHILD,
                            frameId);
}

// Offers frameId's subtree, children first; meeting stopId (not 0) ends
// the walk, which has come round to its start.
uint32_t VisitTree(uint32_t frameId, uint32_t stopId, bool backward, CtlFocusVisitor visitor,
                   uintptr_t param) {
    if (stopId && frameId == stopId)
        return stopId;
    for (uint32_t child = FirstChild(frameId, backward); child;
         child = NextSibling(frameId, child, backward)) {
        if (uint32_t result = VisitTree(child, stopId, backward, visitor, param))
            return result;
    }
    if (FrameHasClass(frameId, CtlDefProc) && FrameIsEnabledInTree(frameId) &&
        FrameIsShownInTree(frameId))
        return visitor(frameId, param);
    return 0;
}

bool IsInDialog(uint32_t frameId) {
    for (uint32_t walk = FrameGetParent(frameId); walk; walk = FrameGetParent(walk))
        if (FrameHasClass(walk, CtlDefDlgProc))
            return true;
    return false;
}

void FocusFirstTabStop(uint32_t dialogId) {
    CtlDefMoveFocus(FirstChild(dialogId, false), 0, CtlDefFocusIfTabStop, 0);
}

// A click on a dialog, or its activation, pulls the focus into it.
void PullFocus(uint32_t dialogId) {
    if (!FrameIsAncestorOf(dialogId, FrameGetKeyFocus()))
        FocusFirstTabStop(dialogId);
}

}  // namespace

uint32_t CtlDefMoveFocus(uint32_t startId, uint32_t flags, CtlFocusVisitor visitor,
                         uintptr_t param) {
    if (!startId)
        return 0;
    ASSERT(visitor);
    bool backward = flags & CTL_FOCUS_BACKWARD;
    if (!(flags & CTL_FOCUS_SKIP_START)) {
        if (uint32_t result = VisitTree(startId, 0, backward, visitor, param))
            return result;
    }
    for (uint32_t current = startId;;) {
        if (!FrameIsValid(startId))
            return 0;  // nothing left to come round to
        uint32_t parent = FrameGetParent(current);
        if (!parent)
            return 0;
        uint32_t sibling = NextSibling(parent, current, backward);
        if (!sibling) {
            if (!FrameHasClass(parent, CtlDefDlgProc)) {
                current = parent;  // the parent itself is not offered
                continue;
            }
            sibling = FirstChild(parent, backward);
            ASSERT(sibling);
        }
        if (sibling == startId)
            return startId;
        if (uint32_t result = VisitTree(sibling, startId, backward, visitor, param))
            return result;
        current = sibling;
    }
}

uint32_t CtlDefFocusIfTabStop(uint32_t frameId, uintptr_t) {
    if (!FrameTestStyles(frameId, CTL_STYLE_TABSTOP))
        return 0;
    FrameSetKeyFocus(frameId);
    return 1;
}

void CtlDefEnableDescendants(uint32_t frameId, int enable) {
    for (uint32_t child = FirstChild(frameId, false); child;
         child = NextSibling(frameId, child, false)) {
        if (FrameTestStyles(child, FRAME_STYLE_POPUP))
            continue;
        FrameEnable(child, enable);
        CtlDefEnableDescendants(child, enable);
    }
}

CCtlInstance* CtlInstanceGet(const CtlMsgHdr* hdr) {
    ASSERT_TEXT(hdr->param, "hdr.param");
    ASSERT_TEXT(*hdr->param, "*hdr.param");
    return reinterpret_cast<CCtlInstance*>(*hdr->param);
}

int CtlDefProc(const CtlMsgHdr* hdr, void* msg, void* out) {
    switch (hdr->msgId) {
    case FRAME_MSG_DRAW_CONTENT:
        // The background element is the skin's to draw; a bare control has
        // none.
        if (static_cast<const FrameMsgDraw*>(msg)->element == 0)
            return 0;
        break;
    case FRAME_MSG_GET_BASE:
        *static_cast<FrameMsgGetBase*>(msg)->baseProc = FrameBaseProc;
        break;
    case FRAME_MSG_CREATE:
        ASSERT_TEXT(FrameHasClass(hdr->frameId, CtlDefProc),
                    "FrameHasClass(frameId, CtlDefProc)");
        break;
    case FRAME_MSG_KEY_DOWN: {
        auto* key = static_cast<const FrameMsgKey*>(msg);
        if (key->key != OS_KEY_TAB || !IsInDialog(hdr->frameId))
            break;
        uint32_t modifiers = key->modifiers & MODIFIER_MASK;
        if (modifiers == 0)
            CtlDefMoveFocus(hdr->frameId, CTL_FOCUS_SKIP_START, CtlDefFocusIfTabStop, 0);
        else if (modifiers == MODIFIER_SHIFT)
            CtlDefMoveFocus(hdr->frameId, CTL_FOCUS_SKIP_START | CTL_FOCUS_BACKWARD,
                            CtlDefFocusIfTabStop, 0);
        break;
    }
    case FRAME_MSG_MOUSE_DOWN:
        if (static_cast<const FrameMsgMouse*>(msg)->button == 0 &&
            FrameTestStyles(hdr->frameId, CTL_STYLE_TABSTOP))
            FrameSetKeyFocus(hdr->frameId);
        break;
    }
    return FrameDefProc(hdr, msg, out);
}

int CtlDefDlgProc(const CtlMsgHdr* hdr, void* msg, void* out) {
    switch (hdr->msgId) {
    case FRAME_MSG_ACTIVATE:
        if (msg)
            PullFocus(hdr->frameId);
        break;
    case FRAME_MSG_CREATE:
        ASSERT_TEXT(FrameHasClass(hdr->frameId, CtlDefDlgProc),
                    "FrameHasClass(frameId, CtlDefDlgProc)");
        break;
    case FRAME_MSG_ENABLE:
        CtlDefEnableDescendants(hdr->frameId, int(reinterpret_cast<intptr_t>(msg)));
        break;
    case FRAME_MSG_KEY_FOCUS:
        if (static_cast<const FrameMsgKeyFocus*>(msg)->focus) {
            FocusFirstTabStop(hdr->frameId);
            // A dialog without a tab stop keeps no focus itself.
            if (FrameGetKeyFocus() == hdr->frameId)
                FrameSetKeyFocus(0);
        }
        break;
    case FRAME_MSG_MOUSE_DOWN:
        PullFocus(hdr->frameId);
        break;
    }
    return FrameDefProc(hdr, msg, out);
}
