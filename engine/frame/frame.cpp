// Frame records: creation, closing and destruction with their message
// order, the state word, showing and enabling, the base procedure of the
// controls, and the start and stop of the frame system.
#include "base/os/win32/exe/errdump/errassert.h"
#include "engine/frame/framepriv.h"
#include "engine/gr/gr.h"

namespace {

bool s_initialized;      // the root exists
HGrDevice s_device;      // the device the frame system draws on (our handle)
CFrame* s_root;          // the root frame while initialized

// Colours of FrameBaseProc's element rectangles by content layer. The
// background stands in transparent: models of one draw call are drawn in
// their material order, so a frame's own background must not depend on
// coming after it.
constexpr uint32_t s_layerColor[FRAME_CONTENT_LAYERS] = {
    0x00000000, 0xFF202020, 0xFF808080, 0xFFFFFFFF, 0xFF808080,
    0xFF808080, 0xFFFFFFFF, 0xFFFFFFFF, 0x20000000, 0x20000000,
};


// A record with its members built, linked under parent and given an id.
CFrame* BuildRecord(CFrame* parent, uint32_t styles, uint32_t childCode, const char16_t* name) {
    auto* frame = new CFrame;
    FrameCacheInit(frame);
    FrameCursorInit(frame);
    FrameMsgInit(frame, childCode);
    FrameRectInit(frame);
    FrameRelationLink(frame, parent, childCode, name);
    frame->styles = styles;
    // The text style is copied once from the parent here, so this function passes on no later
    // change of the parent's style.
    frame->text.style = parent ? parent->text.style : 0;
    return frame;
}

// Goes through FrameSetState, so the other records hear of it only when a bit really changes.
void SetOrClear(CFrame* frame, uint32_t bits, int on) {
    FrameSetState(frame, on ? bits : 0, on ? 0 : bits, 0);
}

CFrame* LookupState(uint32_t frameId) {
    return FrameLookup(frameId);
}

}  // namespace

CFrame* s_keyFocus;
CFrame* s_mouseHover;
CFrame* s_nonClientFocus;

HGrDevice FrameGetDevice() {
    return s_device;
}

CFrame* FrameGetRoot() {
    ASSERT_TEXT(s_root, "s_codeTable.Head()");
    return s_root;
}

// Id 0 stands for the root, which must exist then. Any other id may come back as null, so callers
// still have to check.
CFrame* FrameLookupOrRoot(uint32_t frameId) {
    return frameId ? FrameLookup(frameId) : FrameGetRoot();
}

// Clears first, then sets, then toggles, so a bit in both clear and set ends up set. For example,
// state 5 with clear 1, set 2 and toggle 4 becomes 2, and all three bits count as changed.
void FrameSetState(CFrame* frame, uint32_t set, uint32_t clear, uint32_t toggle) {
    uint32_t old = frame->state;
    frame->state = ((old & ~clear) | set) ^ toggle;
    uint32_t changed = old ^ frame->state;
    // During teardown the word itself is still updated, but nobody is told, because the frame's
    // classes are already going away.
    if (!changed || frame->msg.m_tearingDown)
        return;
    // The render cache, content, key and mouse records hear of the change
    // here, in that order. Any of them may send messages.
    uint32_t id = frame->Id();
    // Id and state are copied before the calls. A handler may change the state again or destroy
    // the frame, and all four listeners should get the same change.
    uint32_t state = frame->state;
    FrameCacheStateChanged(frame, state, changed);
    FrameContentStateChanged(frame, state, changed);
    if (!CMsg::Validate(id))
        return;
    FrameKeyStateChanged(frame, state, changed);
    if (!CMsg::Validate(id))
        return;
    FrameMouseStateChanged(frame, state, changed);
}

// Builds the record, lets the procedure chain adjust the styles, then creates the sub-records and
// the classes and announces the frame. Handlers run at several of these steps and may destroy the
// frame, so the id is validated after them and null is returned when it is gone.
CFrame* FrameCreateInternal(CFrame* parent, uint32_t styles, uint32_t childCode, FrameProc proc,
                            void* createParam, const char16_t* name) {
    ASSERT(parent);
    // Checked again once the chain may have changed the styles.
    ASSERT_TEXT(!((styles & FRAME_STYLE_POPUP) && (styles & FRAME_STYLE_OVERLAY)),
                "A frame cannot be both a popup and an overlay.");
    CFrame* frame = BuildRecord(parent, styles, childCode, name);
    uint32_t id = frame->Id();
    // Filled while the chain is built and handed to FrameMsgCreateClasses further down, so it has
    // to live across all the steps between.
    CArray<void*> params(16);
    FrameMsgBuildChain(frame, proc, createParam, &params);
    // The sub-records take the styles as FRAME_MSG_GET_BASE left them.
    FrameInvalidateSizeInternal(frame, true);
    FrameRelationApplyStyles(frame);
    // Reads frame->styles and not the argument, since the chain may have changed them. The bits
    // are written directly, so the starting state sends no change messages.
    if (frame->styles & FRAME_STYLE_HIDDEN)
        frame->state |= FRAME_STATE_HIDDEN;
    if (frame->styles & FRAME_STYLE_DISABLED)
        frame->state |= FRAME_STATE_DISABLED;
    FrameContentInit(frame);
    // A modal frame takes the focus away and an ephemeral frame closes the
    // one it replaces before its classes are created.
    FrameKeyCreate(frame);
    if (!CMsg::Validate(id))
        return nullptr;
    FrameMouseCreate(frame);
    if (!CMsg::Validate(id))
        return nullptr;
    if (!FrameMsgCreateClasses(frame, params))
        return nullptr;
    // FrameDestroyInternal asserts this bit, so it has to be set before the notifications below,
    // whose handlers may destroy the frame.
    frame->state |= FRAME_STATE_CREATED;
    FrameNotifyInternal(frame, FRAME_NOTIFY_CREATED, nullptr, nullptr);
    if (!CMsg::Validate(id))
        return nullptr;
    FrameSendInternal(frame, FRAME_MSG_CREATED, nullptr, nullptr);
    return CMsg::Validate(id) ? frame : nullptr;
}

// Parent id 0 means the root. Returns 0 when the parent is unknown or the frame did not survive
// its creation.
uint32_t FrameCreate(uint32_t parentId, uint32_t styles, uint32_t childCode, FrameProc frameProc,
                     void* createParam, const char16_t* name) {
    CFrame* parent = parentId ? FrameLookup(parentId) : FrameGetRoot();
    if (!parent)
        return 0;
    CFrame* frame = FrameCreateInternal(parent, styles, childCode, frameProc, createParam, name);
    return frame ? frame->Id() : 0;
}

// Announces the destruction, destroys the children, then the classes, then the sub-records, and
// frees the record last. Almost every step may run handlers that destroy this same frame. The id
// is therefore kept apart and checked, and the function returns without touching the frame once
// the id is invalid.
void FrameDestroyInternal(CFrame* frame) {
    ASSERT_TEXT(frame->Test(FRAME_STATE_CREATED), "frame->state.Test(FRAME_STATE_CREATED)");
    // A frame whose classes are being destroyed is already on its way out;
    // destroying it again from a FRAME_MSG_DESTROY handler changes nothing.
    if (frame->msg.m_tearingDown)
        return;
    uint32_t id = frame->Id();
    bool wasDestroying = frame->Test(FRAME_STATE_DESTROYING);
    FrameSetState(frame, FRAME_STATE_DESTROYING, 0, 0);
    // A second call that arrives before the classes go down, say from the notification, does the
    // whole job without announcing it again. The outer call then finds the id invalid and stops.
    if (!wasDestroying)
        FrameNotifyInternal(frame, FRAME_NOTIFY_DESTROYED, nullptr, nullptr);
    if (!CMsg::Validate(id))
        return;
    // The last child is looked up afresh on each pass, because destroying one child may remove or
    // add others.
    while (CFrame* child = FrameRelative(frame, FRAME_REL_LAST_CHILD, nullptr)) {
        FrameDestroyInternal(child);
        if (!CMsg::Validate(id))
            return;
    }
    FrameRelationLeaveLists(frame);
    // The id is tested first, since the frame may only be read while it is valid. The second test
    // stops this call when a nested one has already begun on the classes.
    if (!CMsg::Validate(id) || frame->msg.m_tearingDown)
        return;
    FrameMsgDestroyClasses(frame);

    // Sub-records go in this order. The key and mouse releases may send
    // messages to other frames, which may destroy this one.
    FrameKeyDestroy(frame);
    if (!CMsg::Validate(id))
        return;
    FrameMouseDestroy(frame);
    if (!CMsg::Validate(id))
        return;
    FrameTextDestroy(frame);
    FrameTipDestroy(frame);
    if (!CMsg::Validate(id))
        return;
    FrameTimerDestroy(frame);
    FrameRelationUnlink(frame);
    FrameRectRelease(frame);
    FrameNcDestroy(frame);
    FrameMsgRelease(frame);
    // The frame owns its layout items, so they are deleted before the array that points to them is
    // released.
    for (CFrameLayoutItem* item : frame->layoutItems)
        delete item;
    frame->layoutItems.Free();
    frame->layoutLink.Unlink();
    FrameCursorDestroy(frame);
    FrameContentDestroy(frame);
    FrameCacheDestroy(frame);
    // Cleared only just before the record is freed, so handlers that run earlier in the teardown
    // can still ask for the root.
    if (frame == s_root)
        s_root = nullptr;
    delete frame;
}

void FrameDestroy(uint32_t frameId) {
    if (CFrame* frame = FrameLookup(frameId))
        FrameDestroyInternal(frame);
}

// Empties the frame but keeps the frame itself; id 0 empties the root. The loop also takes
// children added while it runs, and it stops if a handler destroys the parent.
void FrameDestroyChildren(uint32_t frameId) {
    CFrame* frame = FrameLookupOrRoot(frameId);
    if (!frame)
        return;
    uint32_t id = frame->Id();
    while (CFrame* child = FrameRelative(frame, FRAME_REL_LAST_CHILD, nullptr)) {
        FrameDestroyInternal(child);
        if (!CMsg::Validate(id))
            return;
    }
}

// Asks the frame first and then sends the close notification; either may refuse. Returns 0 only on
// a refusal, while 1 means the close went through or a handler had already destroyed the frame.
int FrameCloseInternal(CFrame* frame) {
    uint32_t id = frame->Id();
    int refused = 0;
    FrameSendInternal(frame, FRAME_MSG_CLOSE_QUERY, nullptr, &refused);
    if (!CMsg::Validate(id))
        return 1;
    if (refused)
        return 0;
    FrameNotifyInternal(frame, FRAME_NOTIFY_CLOSE, nullptr, &refused);
    if (!CMsg::Validate(id))
        return 1;
    if (refused)
        return 0;
    FrameDestroyInternal(frame);
    return 1;
}

void FrameClose(uint32_t frameId) {
    if (CFrame* frame = FrameLookup(frameId))
        FrameCloseInternal(frame);
}

// Without a change it returns the current visibility, otherwise whatever the FRAME_MSG_SHOW
// handler returns. An unknown frame gives 0.
int FrameShow(uint32_t frameId, int show) {
    CFrame* frame = LookupState(frameId);
    if (!frame)
        return 0;
    bool shown = !frame->Test(FRAME_STATE_HIDDEN);
    // Converted to bool first, so any nonzero argument, such as 2, counts as show.
    if (bool(show) == shown)
        return shown;
    // Toggling is enough, because the wanted visibility is known to differ from the current one
    // here.
    FrameSetState(frame, 0, 0, FRAME_STATE_HIDDEN);
    return FrameSendInternal(frame, FRAME_MSG_SHOW, reinterpret_cast<void*>(intptr_t(show)),
                             nullptr);
}

// Looks at the frame's own bit only, so a frame under a hidden parent still counts as shown here.
bool FrameIsShown(uint32_t frameId) {
    CFrame* frame = LookupState(frameId);
    return frame && !frame->Test(FRAME_STATE_HIDDEN);
}

bool FrameIsShownInTree(uint32_t frameId) {
    CFrame* frame = LookupState(frameId);
    return frame && FrameShownInTree(frame);
}

// Works like FrameShow on the disabled bit: no message goes out without a change, and the current
// setting is returned then.
int FrameEnable(uint32_t frameId, int enable) {
    CFrame* frame = LookupState(frameId);
    if (!frame)
        return 0;
    bool enabled = !frame->Test(FRAME_STATE_DISABLED);
    if (bool(enable) == enabled)
        return enabled;
    FrameSetState(frame, 0, 0, FRAME_STATE_DISABLED);
    return FrameSendInternal(frame, FRAME_MSG_ENABLE, reinterpret_cast<void*>(intptr_t(enable)),
                             nullptr);
}

bool FrameIsEnabled(uint32_t frameId) {
    CFrame* frame = LookupState(frameId);
    return frame && !frame->Test(FRAME_STATE_DISABLED);
}

// Walks up until a disabled frame, a popup or overlay, or the top is found. A button in an enabled
// popup stays enabled even when the window that owns the popup is disabled.
bool FrameEnabledInTree(const CFrame* frame) {
    for (const CFrame* walk = frame; walk; walk = walk->Parent()) {
        // Tested before the style check below, so a disabled popup still disables itself and its
        // children.
        if (walk->Test(FRAME_STATE_DISABLED))
            return false;
        if (walk->styles & (FRAME_STYLE_POPUP | FRAME_STYLE_OVERLAY))
            break;  // a disabled window does not disable its popups
    }
    return true;
}

bool FrameIsEnabledInTree(uint32_t frameId) {
    CFrame* frame = LookupState(frameId);
    return frame && FrameEnabledInTree(frame);
}

// False also for a frame that is already gone, so false does not prove that the frame is alive.
bool FrameIsDestroying(uint32_t frameId) {
    CFrame* frame = LookupState(frameId);
    return frame && frame->Test(FRAME_STATE_DESTROYING);
}

bool FrameHasKeyFocus(uint32_t frameId) {
    CFrame* frame = LookupState(frameId);
    return frame && frame->Test(FRAME_STATE_KEY_FOCUS);
}

bool FrameIsMouseOver(uint32_t frameId) {
    CFrame* frame = LookupState(frameId);
    return frame && frame->Test(FRAME_STATE_MOUSE_OVER);
}

void FrameSetHideWithInterface(uint32_t frameId, int hide) {
    if (CFrame* frame = LookupState(frameId))
        SetOrClear(frame, FRAME_STATE_HIDE_WITH_INTERFACE, hide);
}

void FrameSetOwnOpacity(uint32_t frameId, int on) {
    if (CFrame* frame = LookupState(frameId))
        SetOrClear(frame, FRAME_STATE_OWN_OPACITY, on);
}

// The state bit means no draw messages, so the argument is inverted.
void FrameEnableDrawMsg(uint32_t frameId, int on) {
    if (CFrame* frame = LookupState(frameId))
        SetOrClear(frame, FRAME_STATE_NO_DRAW_MSG, !on);
}

// Returns the matching style bits, not a bool, so with a mask of several bits the result can be a
// part of the mask. An unknown frame gives 0.
uint32_t FrameTestStyles(uint32_t frameId, uint32_t mask) {
    CFrame* frame = LookupState(frameId);
    return frame ? frame->styles & mask : 0;
}

uint32_t FrameGetCode(uint32_t frameId) {
    CFrame* frame = LookupState(frameId);
    return frame ? frame->msg.m_code : 0;
}

// 0 can mean an unknown frame as well as a stored 0.
uint32_t FrameGetUserData(uint32_t frameId) {
    CFrame* frame = LookupState(frameId);
    return frame ? frame->userData : 0;
}

void FrameSetUserData(uint32_t frameId, uint32_t value) {
    if (CFrame* frame = LookupState(frameId))
        frame->userData = value;
}

uint32_t FrameGetState(uint32_t frameId) {
    CFrame* frame = LookupState(frameId);
    return frame ? frame->state : 0;
}

// Turns a draw request into a plain rectangle in its layer's colour and leaves every other message
// to FrameDefProc. Layer 0 gets the transparent background entry, layer 1 the first opaque one.
int FrameBaseProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    if (hdr->msgId != FRAME_MSG_DRAW_CONTENT)
        return FrameDefProc(hdr, msg, out);
    auto* add = static_cast<FrameMsgDraw*>(msg);
    ASSERT_TEXT(add->layer < FRAME_CONTENT_LAYERS, "add.layer < arrsize(s_layerColor)");
    CFrame* frame = FrameLookup(hdr->frameId);
    if (!frame)
        return 0;
    FrameContentRect record{hdr->frameId, add->rect, s_layerColor[add->layer], add->value,
                            add->layer, add->outModel};
    FrameContentAddRect(&record);
    return 0;
}

// Lets code outside the procedures request an element through the frame's own message handling.
// The message lives on this stack and holds a copy of the rectangle, so a handler must not keep a
// pointer to it.
int FrameSendDrawMsg(uint32_t frameId, uint32_t element, uint32_t value, const FrameRectF* rect,
                     uint32_t layer, HGrModel* outModel) {
    CFrame* frame = FrameLookup(frameId);
    if (!frame)
        return 0;
    ASSERT(rect);
    FrameMsgDraw draw{element, value, *rect, layer, outModel};
    return FrameSendInternal(frame, FRAME_MSG_DRAW_CONTENT, &draw, nullptr);
}

// Hands out the layer's own array without copying, so the pointer is good only until that layer
// changes or the frame is destroyed. An unknown frame gives null and a count of 0.
unsigned FrameContentGetModels(uint32_t frameId, unsigned layer, const HGrModel** models) {
    ASSERT(layer < FRAME_CONTENT_LAYERS);
    CFrame* frame = FrameLookup(frameId);
    if (!frame) {
        *models = nullptr;
        return 0;
    }
    *models = frame->content.layers[layer].Ptr();
    return frame->content.layers[layer].Count();
}

void FrameInitialize(HGrDevice device) {
    ASSERT(!s_initialized);
    ASSERT(device);
    // A handle of our own, closed again in FrameShutdown, so the caller keeps and closes its own.
    s_device = HandleDuplicate(device);
    // Playback capture, the event handlers and the window's size.
    FrameSysStart(device);
    // The root has no parent and no procedure, so it skips FrameCreateInternal and sends no
    // creation messages.
    s_root = BuildRecord(nullptr, 0, 0, nullptr);
    // Set by hand, because FrameShutdown destroys the root through FrameDestroyInternal, which
    // asserts this bit.
    s_root->state |= FRAME_STATE_CREATED;
    FrameContentInit(s_root);
    s_initialized = true;
}

// Does nothing when not initialized, so a repeated call is harmless. The frame tree goes first,
// while the system, the font cache and the device its handlers may still use are in place; the
// device handle is closed last.
void FrameShutdown() {
    if (!s_initialized)
        return;
    FrameDestroyInternal(s_root);
    s_root = nullptr;
    FrameSysStop();
    FrameFontEmptyCache();
    FrameReleaseAllModels();
    HandleClose(s_device);
    s_device = nullptr;
    s_initialized = false;
}

bool FrameIsInitialized() {
    return s_initialized;
}
