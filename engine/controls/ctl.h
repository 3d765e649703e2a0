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
#include "engine/controls/ctlimg.h"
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

    // The layout places the children at FRAME_MSG_RECT_CHANGED and answers
    // FRAME_MSG_MEASURE (an empty measure leaves the form's size).
    void ArrangeLayout(const FrameMsgRectChanged* rc) {
        FrameRectF rect{0, 0, rc->clientWidth, rc->clientHeight};
        m_layout.Arrange(&rect);
    }
    void MeasureLayout(FrameMsgMeasure* measure) {
        const FrameSize size = m_layout.Measure({measure->availWidth, measure->availHeight});
        if (size.w != 0 && size.h != 0)
            *measure->size = size;
    }
    // Builds the layout again and has the frame measured and laid out anew.
    void RebuildLayout() {
        m_layout.Reset();
        OnLayout(&m_layout);
        FrameRequestLayout(m_frameId);
        FrameInvalidateSize(m_frameId);
        m_rebuildPending = false;
    }
    // Rebuilds the layout once for any number of children's size changes:
    // at a zero-second frame timer of this code, whose FRAME_MSG_TIMER the
    // class answers with RebuildLayout.
    void QueueRebuildLayout(uint32_t timerCode) {
        if (m_rebuildPending)
            return;
        m_rebuildPending = true;
        FrameSetTimer(m_frameId, timerCode, 0);
    }

    uint32_t m_frameId = 0;
    Ui::CLayout m_layout;  // bound to m_frameId
    bool m_rebuildPending = false;  // a QueueRebuildLayout timer is set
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
int CtlSendValue81(uint32_t frameId, uintptr_t value);
int CtlSendValue82(uint32_t frameId, uintptr_t value);
int CtlSendValue83(uint32_t frameId, uintptr_t value);
int CtlSendValue84(uint32_t frameId, uintptr_t value);
int CtlSendValue86(uint32_t frameId, uintptr_t value);
int CtlSendValue88(uint32_t frameId, uintptr_t value);
int CtlSendMsg73(uint32_t frameId);
int CtlSendMsg79(uint32_t frameId);
int CtlSendMsg80(uint32_t frameId);
int CtlSendMsg86(uint32_t frameId);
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
uintptr_t CtlQueryValue77(uint32_t frameId);
uintptr_t CtlQueryValue79(uint32_t frameId);
uintptr_t CtlQueryValue80(uint32_t frameId);
uintptr_t CtlQueryIndexed70(uint32_t frameId, uintptr_t value);
uintptr_t CtlQueryIndexed74(uint32_t frameId, uintptr_t value);
uintptr_t CtlQueryIndexed75(uint32_t frameId, uintptr_t value);
uintptr_t CtlQueryIndexed76(uint32_t frameId, uintptr_t value);
uintptr_t CtlQueryIndexed78(uint32_t frameId, uintptr_t value);
// Copies the two words of the answer to the outputs that are not null.
void CtlQueryPair70(uint32_t frameId, uintptr_t* first, uintptr_t* second);
int CtlSendPair73(uint32_t frameId, uintptr_t first, uintptr_t second);
int CtlSendPair83(uint32_t frameId, uintptr_t first, uintptr_t second);
int CtlSendPair85(uint32_t frameId, uintptr_t first, uintptr_t second);
// Sends a pointer to the value.
int CtlSendArgs80(uint32_t frameId, float value);
// Sends a pointer to a word the receiver fills, and returns the word.
uint32_t CtlGetValueByParam74(uint32_t frameId);
uint32_t CtlGetValueByParam76(uint32_t frameId);
// Sends a pointer to the arguments as a record of words, the first
// argument first.
int CtlSendArgsRecord76(uint32_t frameId, const uintptr_t* words);
template <class... A>
int CtlSendArgs76(uint32_t frameId, A... args) {
    const uintptr_t words[] = {uintptr_t(args)...};
    return CtlSendArgsRecord76(frameId, words);
}

// The static text control (CtlTextProc, on CtlDefProc): one text, coded
// (resolved in the current language and again after each language change)
// or plain, with the colour, effects and alignment its style gives. It is
// transparent to the mouse. The
// creation value is the initial coded text, or null. The parent is
// notified CTLTEXT_NOTIFY_RESOLVED (data: the resolution's tag) whenever a
// resolved text arrives.
enum : uint32_t {
    CTLTEXT_STYLE_HCENTER = 0x4000,
    CTLTEXT_STYLE_RIGHT = 0x8000,
    CTLTEXT_STYLE_BOTTOM = 0x10000,
    CTLTEXT_STYLE_VCENTER = 0x20000,
    // Lines break after the last character that fits; an unresolved text
    // measures one font height high.
    CTLTEXT_STYLE_NO_WORD_WRAP = 0x80000,
    // Keeps the glyph models of each draw in the model colour (message 73),
    // which changes without a new layout.
    CTLTEXT_STYLE_MODEL = 0x100000,
};
enum : uint32_t {
    CTLTEXT_MSG_GET_STORED = 70,   // out: CArray<char16_t>, the coded or plain text
    CTLTEXT_MSG_GET_COLOR = 71,    // out: uintptr_t
    CTLTEXT_MSG_GET_TEXT = 72,     // out: CArray<char16_t>, "" while resolving
    CTLTEXT_MSG_SET_MODEL_COLOR = 73,  // msg: pointer to the ARGB colour
    CTLTEXT_MSG_SET_COLOR = 74,    // msg: pointer to the ARGB colour
    CTLTEXT_MSG_SET_EFFECTS = 75,  // msg: the effect word
    CTLTEXT_MSG_SET_CODED = 76,    // msg: coded text
    CTLTEXT_MSG_SET_PLAIN = 77,    // msg: plain text
};
inline constexpr uint32_t CTLTEXT_NOTIFY_RESOLVED = FRAME_NOTIFY_EX;

int CtlTextProc(const CtlMsgHdr* hdr, void* msg, void* out);
// Replaces the text; it is resolved asynchronously and drawn when it arrives.
void CtlTextSetCodedText(uint32_t frameId, const char16_t* codedText);
void CtlTextSetText(uint32_t frameId, const char16_t* text);
// The text shown (terminated; empty while resolving).
void CtlTextGetText(uint32_t frameId, CArray<char16_t>* text);

// The button control (CtlBtnProc, on CtlDefProc): push button, check box
// and radio button. The creation value is the initial coded text, or null.
// A click notifies the parent CTLBTN_NOTIFY_CLICKED, after
// CTLBTN_NOTIFY_CHECKED or CTLBTN_NOTIFY_UNCHECKED when a check box or
// radio button changed; setting the state by message notifies nothing. The
// look comes from the class chain: element 0 of FRAME_MSG_DRAW_CONTENT is
// the face, element 1 the check mark, CTLBTN_MSG_DRAW_TEXT draws the text
// and CTLBTN_MSG_CHECK_METRICS gives the check-box element's size.
enum : uint32_t {
    CTLBTN_STYLE_ESCAPE = 0x2000,
    CTLBTN_STYLE_ENTER = 0x4000,
    CTLBTN_STYLE_CHECKBOX = 0x8000,
    CTLBTN_STYLE_FIRE_ON_PRESS = 0x10000,
    CTLBTN_STYLE_NO_ELEMENT = 0x20000,
    CTLBTN_STYLE_RADIO = 0x40000,
    CTLBTN_STYLE_GROUP = 0x80000,  // starts a radio group
    CTLBTN_STYLE_WIDTH_3 = 0x100000,
    CTLBTN_STYLE_WIDTH_4_5 = 0x200000,  // with WIDTH_3: 6 times the height
    CTLBTN_STYLE_ENTER_PLAIN = 0x400000,
};
enum : uint32_t {
    CTLBTN_MSG_CLICK = 70,
    CTLBTN_MSG_SET_CHECKED = 71,   // msg: value
    CTLBTN_MSG_GET_CHECKED = 72,   // out: uintptr_t
    CTLBTN_MSG_GET_PUSHED = 73,    // out: uintptr_t
    CTLBTN_MSG_SET_IMAGE_INDEX = 74,
    CTLBTN_MSG_SET_IMAGE_LIST = 75,  // msg: HFrameImageList or null
    CTLBTN_MSG_SET_CODED = 76,
    CTLBTN_MSG_BLINK = 77,         // msg: pointer to a period in seconds, or null
    CTLBTN_MSG_SET_PLAIN = 78,
    CTLBTN_MSG_DRAW_TEXT = 79,     // FrameMsgTextArgs; value4 bit 0: hidden
    CTLBTN_MSG_CHECK_METRICS = 80, // out: {height, width, spacing} floats
    CTLBTN_MSG_GET_HOT_KEY = 81,   // out: uintptr_t key code, 0 for none
};
enum : uint32_t {
    CTLBTN_NOTIFY_CLICKED = FRAME_NOTIFY_EX,
    CTLBTN_NOTIFY_CHECKED = FRAME_NOTIFY_EX + 1,
    CTLBTN_NOTIFY_UNCHECKED = FRAME_NOTIFY_EX + 2,
};

int CtlBtnProc(const CtlMsgHdr* hdr, void* msg, void* out);
// Clicks the button as the user would: nothing when it is disabled.
void CtlBtnClick(uint32_t frameId);
void CtlBtnSetCodedText(uint32_t frameId, const char16_t* codedText);
void CtlBtnSetText(uint32_t frameId, const char16_t* text);
// The key code marked by the first '_' of the text (a digit or a letter,
// upper-cased), or 0.
uint32_t CtlBtnGetHotKey(uint32_t frameId);

// The text button (CtlTextBtnProc, on CtlDefProc): a clickable text, in
// its colour or (under the mouse) its hover colour. It fires on release
// (mouse button 0 inside, Enter, Space) or, with
// CTLTEXTBTN_STYLE_FIRE_ON_PRESS, on press; the parent is notified
// CTLTEXTBTN_NOTIFY_CLICKED. The creation value is a coded text, or null.
enum : uint32_t {
    CTLTEXTBTN_STYLE_FIRE_ON_PRESS = 0x2000,
    CTLTEXTBTN_STYLE_TINT = 0x4000,  // keeps the glyph models of each draw
};
// A text and a length in characters (a buffer's, or at most this many).
struct CtlTextBuffer {
    char16_t* text;
    uint32_t length;
};
enum : uint32_t {
    CTLTEXTBTN_MSG_CLICK = 70,
    CTLTEXTBTN_MSG_GET_COLOR = 71,        // msg: uint32_t*
    CTLTEXTBTN_MSG_GET_HOVER_COLOR = 72,  // msg: uint32_t*
    CTLTEXTBTN_MSG_GET_TEXT = 73,         // msg: CtlTextBuffer, always terminated
    CTLTEXTBTN_MSG_GET_LENGTH = 74,       // msg: uint32_t*, 0 while resolving
    CTLTEXTBTN_MSG_SET_COLOR = 75,        // msg: const uint32_t*
    CTLTEXTBTN_MSG_SET_EFFECTS = 76,      // msg: const uint32_t*
    CTLTEXTBTN_MSG_SET_HOVER_COLOR = 77,  // msg: const uint32_t*
    CTLTEXTBTN_MSG_SET_TINT = 78,         // msg: const uint32_t*
    CTLTEXTBTN_MSG_SET_CODED = 79,        // msg: const char16_t* const*
    CTLTEXTBTN_MSG_SET_PLAIN = 80,        // msg: CtlTextBuffer; nothing invalidated
};
enum : uint32_t {
    CTLTEXTBTN_NOTIFY_CLICKED = FRAME_NOTIFY_EX,
    CTLTEXTBTN_NOTIFY_HOVER = FRAME_NOTIFY_EX + 1,     // data: the frame system's record
    CTLTEXTBTN_NOTIFY_RESOLVED = FRAME_NOTIFY_EX + 2,  // data: the resolution's tag
};

int CtlTextBtnProc(const CtlMsgHdr* hdr, void* msg, void* out);
void CtlTextBtnGetText(uint32_t frameId, char16_t* buffer, uint32_t length);
void CtlTextBtnSetCodedText(uint32_t frameId, const char16_t* codedText);
void CtlTextBtnSetText(uint32_t frameId, const char16_t* text, uint32_t length);

// The markup text control (CtlTextMlProc, no base class): a coded text
// resolved and laid out by the markup language (engine/controls/ctltextml.h),
// links as text-button children (child code 2) and images as image
// children (code 1 inside a link, 0 outside). The creation value is a coded
// text, or null.
enum : uint32_t {
    CTLTEXTML_STYLE_BREAK_ANYWHERE = 0x2000,
    // Links are neither drawn nor made into children; the parent gets the
    // link list (CTLTEXTML_NOTIFY_LINKS) after each resolution.
    CTLTEXTML_STYLE_LINK_LIST = 0x4000,
    CTLTEXTML_STYLE_LINKS_ON_PRESS = 0x8000,
};
struct CtlTextMlLink {
    uint32_t linkId;
    const char16_t* text;
};
struct CtlTextMlLinks {  // CTLTEXTML_NOTIFY_LINKS data
    const CtlTextMlLink* items;  // null when the text has no link
    uint32_t count;
};
struct CtlTextMlLinkRequest {  // messages 71 and 72; out: the buffer
    uint32_t linkId;
    uint32_t length;
};
struct CtlTextMlImages {  // CTLTEXTML_MSG_SET_WITH_IMAGES
    const char16_t* codedText;
    uint32_t imageCount;
    const char16_t* const* imageFilenames;  // texture files, "<img=n>" names the n-th
};
enum : uint32_t {
    CTLTEXTML_MSG_REFILTER = 70,
    CTLTEXTML_MSG_GET_LINK_TEXT = 71,   // the texts of every child of the link, joined
    CTLTEXTML_MSG_GET_LINK_PARAM = 72,  // the link's "text=" parameter
    CTLTEXTML_MSG_GET_TEXT = 73,        // out: CArray<char16_t>
    CTLTEXTML_MSG_GET_CODED = 74,       // out: CArray<char16_t>
    CTLTEXTML_MSG_SET_LINK_COLOR = 75,  // msg: const uint32_t*
    CTLTEXTML_MSG_SET_LINK_EFFECTS = 76,
    CTLTEXTML_MSG_SET_LINK_HOVER_COLOR = 77,  // msg: const uint32_t*
    CTLTEXTML_MSG_SET_TEXT_COLOR = 78,        // msg: const uint32_t*
    CTLTEXTML_MSG_SET_FILTER = 79,
    CTLTEXTML_MSG_SET_EFFECTS = 80,
    CTLTEXTML_MSG_SET_CODED = 82,
    CTLTEXTML_MSG_SET_WITH_IMAGES = 83,
};
enum : uint32_t {
    CTLTEXTML_NOTIFY_LINKS = FRAME_NOTIFY_EX,             // data: CtlTextMlLinks
    CTLTEXTML_NOTIFY_LINK_CLICKED = FRAME_NOTIFY_EX + 1,  // data: the link id
    CTLTEXTML_NOTIFY_FILTER = FRAME_NOTIFY_EX + 2,        // out: CArray<char16_t> to edit
    CTLTEXTML_NOTIFY_RESOLVED = FRAME_NOTIFY_EX + 3,      // data: the resolution's tag
};

int CtlTextMlProc(const CtlMsgHdr* hdr, void* msg, void* out);
void CtlTextMlSetCodedText(uint32_t frameId, const char16_t* codedText);
void CtlTextMlGetText(uint32_t frameId, CArray<char16_t>* text);
void CtlTextMlGetCodedText(uint32_t frameId, CArray<char16_t>* text);
void CtlTextMlGetAnchorText(uint32_t frameId, uint32_t linkId, char16_t* buffer,
                            uint32_t length);
void CtlTextMlGetAnchorParam(uint32_t frameId, uint32_t linkId, char16_t* buffer,
                             uint32_t length);
