// The control framework, and the least controls built on it so far.
//
// A control is a frame whose class chain holds a control procedure: it
// names its base in FRAME_MSG_GET_BASE (as a rule CtlDefProc), handles its
// messages and passes them on with FrameDefProc, so a class laid over it
// sees every message first and CtlDefProc sees the keys and clicks the
// classes above let through. Control message ids (from FRAME_MSG_EX, 70)
// are private to each control and are sent through the wrapper family
// below; user actions reach the parent as notifications from
// FRAME_NOTIFY_EX (6) on.
//
// Dialogs. A frame whose chain holds CtlDefDlgProc holds the focus cycle
// of the controls below it: Tab and Shift+Tab move the key focus to the
// next or previous enabled, shown control with CTL_STYLE_TABSTOP, wrapping
// inside the nearest dialog, and a click or an activation pulls the focus
// in when it lies elsewhere. The walk is post-order (a container's
// controls before the container); frames without CtlDefProc are never
// offered, their children are. The cycle is computed anew on each move.
//
// Instances. CtlInstanceProc<T> binds one T (derived from CCtlInstance) to
// a frame class: made at FRAME_MSG_CREATE, deleted at FRAME_MSG_DESTROY,
// kept in the class's slot.
//
// Everything runs on the game thread; nothing is locked.
#pragma once

#include <cstdint>
#include <new>
#include <type_traits>

#include "base/os/win32/exe/memory.h"
#include "engine/controls/layout.h"
#include "engine/frame/frame.h"

using CtlMsgHdr = FrameMsgHdr;

// Any control with this style is a tab stop; the style bits from 0x2000 up
// belong to each control.
inline constexpr uint32_t CTL_STYLE_TABSTOP = 0x1000;
inline constexpr uint32_t CTL_STYLE_FIRST = 0x2000;

// The default procedures: CtlDefProc ends every control's chain (its base
// is FrameBaseProc); CtlDefDlgProc is the base of every dialog and names
// none.
int CtlDefProc(const CtlMsgHdr* hdr, void* msg, void* out);
int CtlDefDlgProc(const CtlMsgHdr* hdr, void* msg, void* out);

// The focus walk.
enum : uint32_t {
    CTL_FOCUS_BACKWARD = 0x1,    // last child and previous sibling first
    CTL_FOCUS_SKIP_START = 0x2,  // the start frame and its subtree are not offered
};
using CtlFocusVisitor = uint32_t (*)(uint32_t frameId, uintptr_t param);
// Offers the frames around startId, in walk order, to visitor until it
// answers non-zero and returns that answer; returns startId when the walk
// came round to the start, 0 when it left every dialog (or startId is 0).
uint32_t CtlDefMoveFocus(uint32_t startId, uint32_t flags, CtlFocusVisitor visitor,
                         uintptr_t param);
// The default visitor: a tab stop takes the key focus (1); others give 0.
uint32_t CtlDefFocusIfTabStop(uint32_t frameId, uintptr_t param = 0);
// Enables or disables every descendant in child order, leaving out popup
// children (FRAME_STYLE_POPUP) with their whole subtrees.
void CtlDefEnableDescendants(uint32_t frameId, int enable);

// The instance of a control class written with CtlInstanceProc.
class CCtlInstance {
public:
    virtual ~CCtlInstance() = default;
    // The layout hook: called with the instance's layout once it is made.
    virtual void OnLayout(Ui::CLayout* layout) { (void)layout; }

    // Handlers a derived class hides with its own; the template calls T's.
    void OnCreate(const CtlMsgHdr* hdr, void* createParam) { (void)hdr, (void)createParam; }
    void OnDestroy(const CtlMsgHdr* hdr) { (void)hdr; }
    // Any other message; it is passed on afterwards.
    void OnMsg(const CtlMsgHdr* hdr, void* msg, void* out) { (void)hdr, (void)msg, (void)out; }

    uint32_t m_frameId = 0;
    Ui::CLayout m_layout;  // bound to m_frameId
};

// The instance in the class's slot (asserted to exist).
CCtlInstance* CtlInstanceGet(const CtlMsgHdr* hdr);

// The procedure of a control class with instance T. T names its base with
// a static member `BaseProc` (none: the class has no base).
template <class T>
int CtlInstanceProc(const CtlMsgHdr* hdr, void* msg, void* out) {
    static_assert(std::is_base_of_v<CCtlInstance, T>);
    switch (hdr->msgId) {
    case FRAME_MSG_GET_BASE:
        if constexpr (requires { T::BaseProc; })
            *static_cast<FrameMsgGetBase*>(msg)->baseProc = T::BaseProc;
        return FrameDefProc(hdr, msg, out);
    case FRAME_MSG_CLASS_REGISTER:
    case FRAME_MSG_CLASS_UNREGISTER:
        return FrameDefProc(hdr, msg, out);
    case FRAME_MSG_CREATE: {
        ASSERT_TEXT(!*hdr->param, "!*hdr.param");
        T* instance = ::new (MEMALLOC(sizeof(T), 0)) T;
        CCtlInstance* base = instance;
        *hdr->param = reinterpret_cast<uintptr_t>(base);
        ASSERT_TEXT(CtlInstanceGet(hdr) == base, "Ptr(hdr) == ptr");
        instance->m_frameId = hdr->frameId;
        instance->m_layout.SetFrame(hdr->frameId);
        instance->OnCreate(hdr, static_cast<FrameMsgCreate*>(msg)->createParam);
        instance->OnLayout(&instance->m_layout);
        return 0;
    }
    case FRAME_MSG_DESTROY:
        if (*hdr->param) {
            T* instance = static_cast<T*>(reinterpret_cast<CCtlInstance*>(*hdr->param));
            instance->OnDestroy(hdr);
            *hdr->param = 0;
            instance->~T();
            MemFree(instance);
        }
        return 0;
    default:
        ASSERT_TEXT(!hdr->param || *hdr->param, "hdr.param == NULL || *hdr.param != NULL");
        if (hdr->param)
            static_cast<T*>(reinterpret_cast<CCtlInstance*>(*hdr->param))->OnMsg(hdr, msg, out);
        return FrameDefProc(hdr, msg, out);
    }
}

// The wrapper family: every control message is sent through one of these
// shapes; the meaning is the receiving control's. Words are pointer-sized
// (a control may answer with a handle or a pointer). Queries preset their
// word to 0, which is what they return when no class answers.
int CtlSendMsg70(uint32_t frameId);
int CtlSendMsg72(uint32_t frameId);
int CtlSendMsg81(uint32_t frameId);
int CtlSendValue71(uint32_t frameId, uintptr_t value);
int CtlSendValue72(uint32_t frameId, uintptr_t value);
int CtlSendValue73(uint32_t frameId, uintptr_t value);
int CtlSendValue74(uint32_t frameId, uintptr_t value);
int CtlSendValue75(uint32_t frameId, uintptr_t value);
int CtlSendValue76(uint32_t frameId, uintptr_t value);
int CtlSendValue77(uint32_t frameId, uintptr_t value);
int CtlSendValue78(uint32_t frameId, uintptr_t value);
int CtlSendValue79(uint32_t frameId, uintptr_t value);
int CtlSendValue80(uint32_t frameId, uintptr_t value);
int CtlSendOut70(uint32_t frameId, void* out);
int CtlSendOut73(uint32_t frameId, void* out);
uintptr_t CtlQueryValue70(uint32_t frameId);
uintptr_t CtlQueryValue71(uint32_t frameId);
uintptr_t CtlQueryValue72(uint32_t frameId);
uintptr_t CtlQueryValue73(uint32_t frameId);
uintptr_t CtlQueryValue74(uint32_t frameId);
uintptr_t CtlGetValue71(uint32_t frameId);
uintptr_t CtlGetValue73(uint32_t frameId);
uintptr_t CtlGetValue74(uint32_t frameId);
uintptr_t CtlQueryIndexed70(uint32_t frameId, uintptr_t value);
// Copies the two words of the answer to the outputs that are not null.
void CtlQueryPair70(uint32_t frameId, uintptr_t* first, uintptr_t* second);
int CtlSendPair73(uint32_t frameId, uintptr_t first, uintptr_t second);
// Sends a pointer to the arguments as a record of words, the first
// argument first.
int CtlSendArgsRecord76(uint32_t frameId, const uintptr_t* words);
template <class... A>
int CtlSendArgs76(uint32_t frameId, A... args) {
    const uintptr_t words[] = {uintptr_t(args)...};
    return CtlSendArgsRecord76(frameId, words);
}

// The least controls: static text, image and progress bar. Each keeps its
// instance record in its class slot and draws into its content layers.

// Control messages (from FRAME_MSG_EX on).
enum : uint32_t {
    CTL_MSG_IMAGE = 72,     // CtlImgProc: a CtlPicture
    CTL_MSG_VALUE_74 = 74,  // CtlTextProc: the text colour (ARGB, by pointer)
    CTL_MSG_VALUE_75 = 75,  // text: a display value; progress: the percent
};

// The picture of an image control.
struct CtlPicture {
    HGrMaterial material;  // the control takes a reference of its own
    float u0, v0, u1, v1;  // texture coordinates: top-left and bottom-right
    float width, height;   // the preferred size
};

// Creation value: the initial coded text, or null.
int CtlTextProc(const CtlMsgHdr* hdr, void* msg, void* out);
// Creation value: a CtlPicture, or null.
int CtlImgProc(const CtlMsgHdr* hdr, void* msg, void* out);
int CtlProgressProc(const CtlMsgHdr* hdr, void* msg, void* out);

// Replaces the text; it is decoded asynchronously and drawn when it arrives.
void CtlTextSetCodedText(uint32_t frameId, const char16_t* codedText);
