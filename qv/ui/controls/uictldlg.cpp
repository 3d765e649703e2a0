// The dialog class with the page title and the scrolling view, the game's
// message box and the network wait dialog.
#include <algorithm>
#include <string>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/file.h"
#include "base/rtl/handle.h"
#include "base/rtl/math.h"
#include "base/rtl/mem.h"
#include "base/rtl/str.h"
#include "engine/controls/ctl.h"
#include "engine/controls/ctlmsgbox.h"
#include "engine/controls/ctlview.h"
#include "engine/frame/frame.h"
#include "engine/gr/gr.h"
#include "engine/text/text.h"
#include "qv/pref/pref.h"
#include "qv/ui/controls/uictl.h"
#include "qv/ui/controls/uictlpriv.h"

namespace {

// This is the frame system's own key code, not the Win32 virtual key, which is 27 for Escape.
constexpr uint32_t KEY_ESCAPE = 9;
constexpr unsigned PREF_FLAG_NO_ESCAPE_CLOSE = 69;  // Escape closes no dialog
constexpr uint32_t NET_CANCEL_STYLES = uint32_t(FRAME_STYLE_HIDDEN) | DLG_MSG_STYLE_BTN_CANCEL |
                                       DLG_MSG_STYLE_NO_DESTROY;
constexpr uint32_t NET_CANCEL_TIMER = 0;

// Messages must read the flags through here and not from hdr->flags, or a sizable dialog would
// lose its title. Only the low eight bits count, and either sizing flag brings in the title, since
// only the titled body has art for resizing.
uint32_t DialogFlags(uint32_t classFlags) {
    uint32_t flags = classFlags & 0xFF;
    if (flags & (UI_CTL_DLG_FLAG_SIZE_X | UI_CTL_DLG_FLAG_SIZE_Y))
        flags |= UI_CTL_DLG_FLAG_TITLE;
    return flags;
}

// Space between the frame and its client area, y counted upwards. A plain dialog gets 14, 16, 14,
// 10 and a thin one 9, 10, 9, 3. A title adds 20 at the top, giving 30 or 23.
FrameRectF DialogInsets(uint32_t flags) {
    FrameRectF insets{9, 10, 9, 3};  // left, bottom, right, top
    if (!(flags & UI_CTL_DLG_FLAG_THIN))
        MathRectAdd(insets, FrameRectF{5, 6, 5, 7});
    // The title is tested first because the close box then sits inside the strip and needs no room
    // of its own. Without a title the close box sets the top to 16 outright, so thin and normal
    // dialogs end up equal there.
    if (flags & UI_CTL_DLG_FLAG_TITLE)
        insets.y1 += 20;
    else if (flags & UI_CTL_DLG_FLAG_CLOSE)
        insets.y1 = 16;
    return insets;
}

constexpr unsigned ART_VALUE = UI_CTL_ART_VALUE;
constexpr uint32_t TRANSLUCENT_TINT = 0x50FFFFFF;
constexpr unsigned MATERIAL_FLAGS = 992;
constexpr unsigned TITLE_MAX_CHARS = 64;
constexpr uint32_t TITLE_LAYOUT = FRAME_TEXT_VCENTER | FRAME_TEXT_SINGLE_LINE;  // 20
constexpr int32_t TITLE_TEXT_STYLE = 1;
constexpr uint32_t TITLE_FONT_FLAGS = 64;
constexpr uint32_t TITLE_COLOR = 0xFFDCDCDC;
constexpr float TITLE_HEIGHT = 20;
constexpr float GRIP_W = 28, GRIP_H = 24;
constexpr float CLOSE_SIZE = 16;
// The page title control.
constexpr uint32_t TITLE_CONTROL_COLOR = 0xFFFFFFFF;
constexpr uint32_t TITLE_CONTROL_EFFECTS = 16;
constexpr int32_t TITLE_CONTROL_TEXT_STYLE = 8;
constexpr FrameRectF TITLE_CONTROL_INSETS{12, 8, 12, 8};

// Archive art of the dialog.
enum : uint32_t {
    ART_BORDER = 134710,           // untitled border, nine-slice 128 x 128
    ART_TITLE_STRIP = 134731,      // title strip, nine-slice 128 x 32
    ART_BODY_FIXED = 134712,       // titled body that cannot be resized
    ART_BODY_COLORED = 158484,     // resizable body with a background colour
    ART_BODY_SIZE_XY = 134711,     // resizable in both directions
    ART_BODY_SIZE_X = 293020,      // in width only
    ART_BODY_SIZE_Y = 293021,      // in height only
    ART_TITLE_CONTROL = 164469,    // the page title's nine-slice, 512 x 32
};

// Content layers and their rebuild-mask bits.
enum : unsigned { LAYER_FILL = 0, LAYER_ART = 1, LAYER_CLOSE = 2, LAYER_TITLE = 3 };
constexpr uint32_t Mask(unsigned layer) {
    return 1u << layer;
}

// Made when the class registers and closed when it unregisters; while it is null, DrawCloseBox
// draws nothing.
HFrameImageList s_imgList;  // the close box, shared by every dialog

bool IsTitled(uint32_t flags) {
    return flags & UI_CTL_DLG_FLAG_TITLE;
}

// Where the close box sits from the frame's upper-right corner.
FramePoint CloseOffset(uint32_t flags) {
    // HitTest and DrawCloseBox both take the box from here, which keeps the clickable square under
    // the picture. With y upwards, the untitled offset of 2 puts the box's upper edge 2 above the
    // frame.
    return IsTitled(flags) ? FramePoint{-8, -2} : FramePoint{-10, 2};
}

// The top byte is alpha; a colour of 0 therefore means that no background is filled.
bool HasAlpha(uint32_t color) {
    return color >> 24;
}

// If model is given, it receives a handle that the caller has to close, as DrawUntitled does.
void AddNineSlice(uint32_t frameId, const FrameRectF& rect, uint32_t fileId, FramePoint dims, unsigned layer,
                  HGrModel* model = nullptr) {
    UiCtlAddNineSlice(frameId, rect, fileId, dims, layer, model);
}

// Names the frame element under a point measured from the lower-left corner. The tests run from
// the smallest target to the largest, and the first match wins.
int HitTest(uint32_t flags, const FrameMsgHitTest& hit) {
    const float x = hit.x, y = hit.y, w = hit.width, h = hit.height;
    const uint32_t sizing = flags & (UI_CTL_DLG_FLAG_SIZE_X | UI_CTL_DLG_FLAG_SIZE_Y);
    // The grip is the lower-right 28 x 24 of the frame. In a frame 200 wide it covers x from 172
    // up to, but not including, 200.
    if (sizing && x >= w - GRIP_W && x < w && y >= 0 && y < GRIP_H) {
        // A dialog sizable in one direction reports that single edge, so the same corner grip
        // drags only the width or only the height.
        if (sizing == (UI_CTL_DLG_FLAG_SIZE_X | UI_CTL_DLG_FLAG_SIZE_Y))
            return FRAME_ELEMENT_BOTTOM_RIGHT;
        return sizing == UI_CTL_DLG_FLAG_SIZE_X ? FRAME_ELEMENT_RIGHT : FRAME_ELEMENT_BOTTOM;
    }
    const FramePoint c = CloseOffset(flags);
    // This has to come before the title test, as the box lies within the strip. For a titled 200 x
    // 100 frame the box is x 176 to 192 and y 82 to 98, while the strip starts at y 80.
    if ((flags & UI_CTL_DLG_FLAG_CLOSE) && x >= w + c.x - CLOSE_SIZE && x < w + c.x &&
        y >= h + c.y - CLOSE_SIZE && y < h + c.y)
        return FRAME_ELEMENT_CLOSE;
    if (IsTitled(flags) && x >= 0 && x < w && y >= h - TITLE_HEIGHT && y < h)
        return FRAME_ELEMENT_TITLE;
    return FRAME_ELEMENT_NONE;
}

// The title with its hot key in brackets, cut to what the strip holds.
std::u16string TitleText(uint32_t frameId) {
    std::u16string text = FrameGetTitle(frameId);
    const char16_t* hotkey = FrameGetHotkey(frameId);
    // The hot key string is read without a null test, so a frame with no hot key has to yield an
    // empty string. The title "Map" with the key "M" becomes "Map  [M]".
    if (*hotkey)
        text = text + u"  [" + hotkey + u"]";
    // The limit counts UTF-16 units and applies after the hot key is added, so a long title loses
    // characters of the hot key part first.
    if (text.size() > TITLE_MAX_CHARS)
        text.resize(TITLE_MAX_CHARS);
    return text;
}

// Rebuilds just the layers named in the mask. Every part checks its own bit, because adding
// content to a layer that was not cleared for rebuilding would double it.
void DrawTitled(uint32_t frameId, uint32_t flags, uint32_t color, const FrameMsgRebuild& rebuild) {
    const FrameRectF& r = rebuild.frameRect;
    const uint32_t layers = rebuild.layers;
    if (layers & Mask(LAYER_ART))
        AddNineSlice(frameId, {r.x0 - 3, r.y1 - TITLE_HEIGHT, r.x1 + 3, r.y1 + 12}, ART_TITLE_STRIP,
                     {128, 32}, LAYER_ART);
    // The fill has its own layer below the art and stays inside the body: 7 in from the sides, 9
    // up from the bottom and ending where the title strip begins.
    if ((layers & Mask(LAYER_FILL)) && HasAlpha(color)) {
        if (HGrMaterial fill = GrMaterialCreateSolidColorFlags(color, MATERIAL_FLAGS, 0)) {
            const FrameRectF rect{r.x0 + 7, r.y0 + 9, r.x1 - 7, r.y1 - TITLE_HEIGHT};
            FrameContentAddMaterial(frameId, &rect, fill, {0, 0}, {1, 1}, LAYER_FILL, nullptr);
            // The material is made anew at each rebuild, so this function's handle is given up as
            // soon as the content has been added.
            HandleClose(fill);
        }
    }
    if (layers & Mask(LAYER_ART)) {
        const uint32_t sizing = flags & (UI_CTL_DLG_FLAG_SIZE_X | UI_CTL_DLG_FLAG_SIZE_Y);
        // The order of the cases matters. A fixed dialog keeps its art whatever the colour, and a
        // visible colour outranks the sizing direction: width-only sizing with colour 0 takes
        // ART_BODY_SIZE_X, with 0x80000000 it takes ART_BODY_COLORED.
        const uint32_t body = !sizing                                                   ? ART_BODY_FIXED
                              : HasAlpha(color)                                         ? ART_BODY_COLORED
                              : sizing == (UI_CTL_DLG_FLAG_SIZE_X | UI_CTL_DLG_FLAG_SIZE_Y) ? ART_BODY_SIZE_XY
                              : sizing == UI_CTL_DLG_FLAG_SIZE_X                        ? ART_BODY_SIZE_X
                                                                                        : ART_BODY_SIZE_Y;
        AddNineSlice(frameId, {r.x0 - 3, r.y0 - 5, r.x1 + 3, r.y1 - TITLE_HEIGHT}, body, {128, 128},
                     LAYER_ART);
    }
    if (layers & Mask(LAYER_TITLE)) {
        const std::u16string text = TitleText(frameId);
        // The close box covers 8 to 24 in from the right edge, so stopping at 28 leaves the text a
        // gap of 4.
        const float right = r.x1 - ((flags & UI_CTL_DLG_FLAG_CLOSE) ? 28 : 16);
        const FrameRectF rect{r.x0 + 16, r.y1 - TITLE_HEIGHT, right, r.y1};
        FrameSetText(frameId, text.c_str(), 0xFFFFFFFFu, &rect, TITLE_LAYOUT, TITLE_TEXT_STYLE,
                     TITLE_FONT_FLAGS, TITLE_COLOR, nullptr, nullptr, LAYER_TITLE);
    }
}

// An untitled dialog stands on its border art, which reaches a little
// beyond the frame (most above it); a translucent one tints it pale and
// see-through. It never shows the background colour.
void DrawUntitled(uint32_t frameId, uint32_t flags, const FrameMsgRebuild& rebuild) {
    if (!(rebuild.layers & Mask(LAYER_ART)))
        return;
    const FrameRectF& r = rebuild.frameRect;
    HGrModel model = nullptr;
    // The model is asked for only when it will be tinted; otherwise it stays null and the block
    // below is skipped.
    AddNineSlice(frameId, {r.x0 - 3, r.y0 - 5, r.x1 + 3, r.y1 + 12}, ART_BORDER, {128, 128}, LAYER_ART,
                 (flags & UI_CTL_DLG_FLAG_TRANSLUCENT) ? &model : nullptr);
    if (model) {
        GrModelSetColor(model, TRANSLUCENT_TINT);
        HandleClose(model);
    }
}

void DrawCloseBox(uint32_t frameId, uint32_t flags, const FrameMsgRebuild& rebuild) {
    if (!(flags & UI_CTL_DLG_FLAG_CLOSE) || !(rebuild.layers & Mask(LAYER_CLOSE)) || !s_imgList)
        return;
    // The picture is chosen anew at each rebuild, so a change of the box's state shows only after
    // LAYER_CLOSE is invalidated, which FRAME_MSG_NONCLIENT_STATE does.
    const unsigned image = UiCtlCloseImage(frameId);
    const FrameRectF& r = rebuild.frameRect;
    const FramePoint c = CloseOffset(flags);
    const FrameRectF rect{r.x1 + c.x - CLOSE_SIZE, r.y1 + c.y - CLOSE_SIZE, r.x1 + c.x, r.y1 + c.y};
    FrameContentAddImage(frameId, &rect, s_imgList, image, LAYER_CLOSE, nullptr);
}

// The button and view classes the game's message boxes put on their
// children; never changed.
const DlgMsgSkin s_msgSkin = {UiCtlBtnProc, UiCtlViewProc};

}  // namespace

// Registers or unregisters Escape from the current state of all three conditions, so it can be
// called again whenever one changes. UiCtlDlgProc calls it at creation and on each change of the
// preference.
void UiCtlDlgUpdateEscapeKey(uint32_t frameId, bool hasClose, bool escapeAllowed) {
    // Before the preferences are loaded (start-up screens) Escape works.
    const bool prefOff = PrefIsLoaded() && PrefGetFlag(PREF_FLAG_NO_ESCAPE_CLOSE);
    if (hasClose && escapeAllowed && !prefOff)
        FrameRegisterKey(frameId, KEY_ESCAPE, 0);
    else
        FrameUnregisterKey(frameId, KEY_ESCAPE, 0);
}

// Frame procedure of the dialog: it draws the frame, answers hit tests and handles closing. The
// frame's data word holds the background colour, which the drawing reads back. Cases that break
// still go on to FrameDefProc; those that return have answered in full.
int UiCtlDlgProc(const CtlMsgHdr* hdr, void* msg, void* out) {
    const uint32_t flags = DialogFlags(hdr->flags);
    switch (hdr->msgId) {
    case FRAME_MSG_CLASS_REGISTER:
        ASSERT_TEXT(!s_imgList, "!s_imgList");
        s_imgList = FrameImageListCreate(0, ART_VALUE, 18, {16, 16}, {64, 16}, UiCtlArtPath(UI_CTL_ART_CLOSE_LIST).path, 3);
        break;
    case FRAME_MSG_CLASS_UNREGISTER:
        if (s_imgList)
            HandleClose(s_imgList);
        // Cleared so that a later registration passes the assertion above.
        s_imgList = nullptr;
        break;
    case FRAME_MSG_CREATE:
        UiCtlDlgUpdateEscapeKey(hdr->frameId, flags & UI_CTL_DLG_FLAG_CLOSE,
                                !(flags & UI_CTL_DLG_FLAG_NO_ESCAPE));
        // Subscribing to preference changes lets an open dialog gain or lose its Escape key
        // without being made again.
        FrameRegisterMsg(hdr->frameId, PREF_MSG_FLAG);
        break;
    case PREF_MSG_FLAG:
        if (static_cast<const UiMsgPrefFlag*>(msg)->id == PREF_FLAG_NO_ESCAPE_CLOSE)
            UiCtlDlgUpdateEscapeKey(hdr->frameId, flags & UI_CTL_DLG_FLAG_CLOSE,
                                    !(flags & UI_CTL_DLG_FLAG_NO_ESCAPE));
        break;
    case FRAME_MSG_KEY_DOWN:
        // The flags are not looked at here; whether Escape may close was settled when the key was
        // registered.
        if (static_cast<const FrameMsgKey*>(msg)->key == KEY_ESCAPE) {
            FrameClose(hdr->frameId);
            return 1;
        }
        break;
    case FRAME_MSG_GET_CLIENT_INSETS:
        *static_cast<FrameRectF*>(out) = DialogInsets(flags);
        return 0;
    case FRAME_MSG_HIT_TEST: {
        const auto* hit = static_cast<const FrameMsgHitTest*>(msg);
        // The element is written only on a hit, so a miss leaves the value the sender put there.
        if (int element = HitTest(flags, *hit))
            *hit->element = element;
        return 0;
    }
    case FRAME_MSG_NONCLIENT_STATE:
        // The mask has one bit per frame element. Testing for the close box alone avoids a redraw
        // when another element changes.
        if (static_cast<const FrameMsgNonClientState*>(msg)->changed & (1u << FRAME_ELEMENT_CLOSE))
            FrameInvalidateLayers(hdr->frameId, Mask(LAYER_CLOSE));
        break;
    case FRAME_MSG_MOVE_END:
    case FRAME_MSG_SIZE_END:
        if (!(flags & UI_CTL_DLG_FLAG_NO_PLACEMENT_MSG)) {
            // The broadcast carries the address of this local, so a receiver has to read the id
            // during the call and not keep the pointer.
            uint32_t frameId = hdr->frameId;
            FrameBroadcastMsg(UI_CTL_DLG_MSG_PLACEMENT_CHANGED, &frameId, nullptr);
        }
        break;
    case FRAME_MSG_DRAW_BACKGROUND: {
        const auto* rebuild = static_cast<const FrameMsgRebuild*>(msg);
        if (IsTitled(flags))
            DrawTitled(hdr->frameId, flags, uint32_t(*hdr->param), *rebuild);
        else
            DrawUntitled(hdr->frameId, flags, *rebuild);
        // The close box has a layer of its own above the art, which lets a hover redraw it without
        // rebuilding the body.
        DrawCloseBox(hdr->frameId, flags, *rebuild);
        break;
    }
    case UI_CTL_DLG_MSG_SET_COLOR:
        UiCtlSetColorWord(hdr, msg);
        break;
    default:
        break;
    }
    return FrameDefProc(hdr, msg, out);
}

int UiCtlTitleProc(const CtlMsgHdr* hdr, void* msg, void* out) {
    switch (hdr->msgId) {
    case FRAME_MSG_GET_BASE:
        *static_cast<FrameMsgGetBase*>(msg)->baseProc = CtlTextProc;
        break;
    case FRAME_MSG_CREATE: {
        // The colour is sent by address, whereas the effects below travel as the pointer value
        // itself.
        uint32_t color = TITLE_CONTROL_COLOR;
        FrameSendMsg(hdr->frameId, CTLTEXT_MSG_SET_COLOR, &color, nullptr);
        FrameSendMsg(hdr->frameId, CTLTEXT_MSG_SET_EFFECTS, reinterpret_cast<void*>(uintptr_t(TITLE_CONTROL_EFFECTS)),
                     nullptr);
        FrameSetTextStyle(hdr->frameId, TITLE_CONTROL_TEXT_STYLE);
        break;
    }
    case FRAME_MSG_DRAW_BACKGROUND: {
        const auto* rebuild = static_cast<const FrameMsgRebuild*>(msg);
        // Only the number of LAYER_CLOSE is used here: this control has no close box and puts its
        // background nine-slice on that layer.
        if (rebuild->layers & Mask(LAYER_CLOSE))
            AddNineSlice(hdr->frameId, rebuild->frameRect, ART_TITLE_CONTROL, {512, 32}, LAYER_CLOSE);
        break;
    }
    case FRAME_MSG_GET_CLIENT_INSETS: {
        // The base class answers first and its insets are then replaced; in the other order it
        // could overwrite them.
        int result = FrameDefProc(hdr, msg, out);
        *static_cast<FrameRectF*>(out) = TITLE_CONTROL_INSETS;
        return result;
    }
    default:
        break;
    }
    return FrameDefProc(hdr, msg, out);
}

// A view whose scroll bars are the game's own: when the base class asks which procedure its bars
// should use, UiCtlScrollProc is the answer.
int UiCtlViewProc(const CtlMsgHdr* hdr, void* msg, void* out) {
    switch (hdr->msgId) {
    case FRAME_MSG_GET_BASE:
        *static_cast<FrameMsgGetBase*>(msg)->baseProc = CtlViewProc;
        break;
    case CTL_VIEW_MSG_BAR_PROC:
        *static_cast<FrameProc*>(out) = UiCtlScrollProc;
        break;
    default:
        break;
    }
    return FrameDefProc(hdr, msg, out);
}

// The message box with the game's look. The skin is copied into the caller's structure, so
// s_msgSkin itself stays unchanged.
int UiDlgMsgProc(const CtlMsgHdr* hdr, void* msg, void* out) {
    switch (hdr->msgId) {
    case FRAME_MSG_GET_BASE:
        *static_cast<FrameMsgGetBase*>(msg)->baseProc = DlgMsgProc;
        break;
    case DLG_MSG_MSG_GET_SKIN:
        *static_cast<DlgMsgSkin*>(out) = s_msgSkin;
        break;
    default:
        break;
    }
    return FrameDefProc(hdr, msg, out);
}

// A wait dialog that starts hidden and appears when its timer fires, so a wait that ends with the
// frame destroyed before then shows nothing. Its data word is 1 while the key focus is still owed,
// otherwise 0.
int DlgNetCancelProc(const CtlMsgHdr* hdr, void* msg, void* out) {
    switch (hdr->msgId) {
    case FRAME_MSG_GET_BASE: {
        // The styles are added with OR, which keeps those already set by the creator.
        auto* base = static_cast<FrameMsgGetBase*>(msg);
        *base->baseProc = UiDlgMsgProc;
        *base->styles |= NET_CANCEL_STYLES;
        break;
    }
    case FRAME_MSG_CREATE:
        FrameSendMsg(hdr->frameId, DLG_MSG_MSG_SET_CANCEL_TEXT,
                     const_cast<char16_t*>(TextBuildCodedId(UI_TEXT_ID_CANCEL)), nullptr);
        FrameSendMsg(hdr->frameId, DLG_MSG_MSG_SET_TEXT,
                     const_cast<char16_t*>(TextBuildCodedId(DLG_NET_CANCEL_TEXT_ID)), nullptr);
        FrameSetTimer(hdr->frameId, NET_CANCEL_TIMER, DLG_NET_CANCEL_DELAY);
        // The subclass puts the dialog's frame and close box around the message box, whose own
        // behaviour comes from the base class.
        FrameSubclass(hdr->frameId, UiCtlDlgProc, 0);
        break;
    case FRAME_MSG_TIMER:
        ASSERT_TEXT(static_cast<const FrameMsgTimer*>(msg)->code == NET_CANCEL_TIMER,
                    "((FrameMsgTimer const *)msg)->code == 0");
        FrameShow(hdr->frameId, 1);
        // A frame shown from hidden counts as shown only once a layout pass
        // placed it; until then the focus is refused, so it is taken then.
        if (!FrameSetKeyFocus(hdr->frameId))
            *hdr->param = 1;
        break;
    case FRAME_MSG_LAYOUT_DONE:
        // The word is cleared before the focus is taken, so later layout passes do not pull the
        // focus back to this dialog.
        if (*hdr->param) {
            *hdr->param = 0;
            FrameSetKeyFocus(hdr->frameId);
        }
        break;
    default:
        break;
    }
    return FrameDefProc(hdr, msg, out);
}

namespace {

constexpr uint32_t TIMEOUT_STYLES = 0x14000;
constexpr float TIMEOUT_STEP = 1.0f;

// The count-down's own state beside the message box's word, made by the
// first message that finds the frame without one.
struct TimeoutRecord {
    char16_t* text;     // the message, coded; null: none
    // The message box gets the address of this field as its hdr->param and so never sees the
    // record.
    uintptr_t boxWord;  // the message box's data word
};

void TimeoutStep(const CtlMsgHdr* hdr, const TimeoutRecord* record, const FrameMsgTimer* timer) {
    const uint32_t frameId = hdr->frameId;
    // The timer's code is the seconds left when it was started; what it
    // reports as elapsed (its duration and any delay) is taken off, so a
    // late timer skips the numbers it missed.
    const float passed = std::clamp(timer->elapsed, 0.0f, float(0x3FFFFF));
    // With code 10, an elapsed 1.02 leaves 9 and an elapsed 3.4 leaves 7. The minimum stops the
    // subtraction from wrapping: code 1 with 5 elapsed gives 0.
    const uint32_t left = timer->code - std::min(MathRoundToUnsigned(passed), timer->code);
    FrameSendMsg(frameId, DLG_MSG_MSG_SET_TEXT,
                 const_cast<char16_t*>(TextBuildCoded(
                     DLG_TIMEOUT_TEXT_ID,
                     {record->text ? TextParam{TEXT_PARAM_CODED1, record->text}
                                   : TextParam{TEXT_PARAM_STR1, u""},
                      {TEXT_PARAM_NUM1, left}})),
                 nullptr);
    // Running out counts as the answer "no". The parent may destroy the frame while handling the
    // notification, hence the validity test. FRAME_MSG_DESTROY frees the record, so neither it nor
    // a new timer may be touched after this point.
    if (left == 0) {
        FrameNotifyParent(frameId, DLG_MSG_NOTIFY_NO, nullptr, nullptr);
        if (FrameIsValid(frameId))
            FrameDestroy(frameId);
        return;
    }
    FrameSetTimer(frameId, left, TIMEOUT_STEP);
}

}  // namespace

// Wraps the message box by calling its procedure directly with an altered header. The real data
// word points to the record, and the box works on the word inside it, so the two never overwrite
// each other.
int DlgTimeoutProc(const CtlMsgHdr* hdr, void* msg, void* out) {
    if (hdr->msgId == FRAME_MSG_GET_BASE)
        *static_cast<FrameMsgGetBase*>(msg)->styles |= TIMEOUT_STYLES;
    if (!hdr->param)  // the class's own messages, before and after its frames
        return UiDlgMsgProc(hdr, msg, out);
    auto* record = reinterpret_cast<TimeoutRecord*>(*hdr->param);
    if (!record && hdr->msgId != FRAME_MSG_DESTROY) {
        // Zeroed memory gives a null text and starts the box's word at 0.
        record = static_cast<TimeoutRecord*>(MEMALLOC(sizeof(TimeoutRecord), MEM_FLAG_ZERO));
        *hdr->param = reinterpret_cast<uintptr_t>(record);
    }
    ASSERT_TEXT(record, "prop");
    // The header copy lasts for one message only, but its param points into the record, so what
    // the box stores there survives to the next message.
    CtlMsgHdr boxHdr = *hdr;
    boxHdr.param = &record->boxWord;
    switch (hdr->msgId) {
    case FRAME_MSG_CREATE: {
        // The string is duplicated because every step of the count-down builds the text from it
        // again, long after the creator's pointer may have gone.
        auto* text = static_cast<const char16_t*>(static_cast<FrameMsgCreate*>(msg)->createParam);
        if (text)
            record->text = StrDupW(text);
        break;
    }
    case FRAME_MSG_DESTROY: {
        // The box has to finish first, since its data word lives in the record that is freed next.
        const int result = UiDlgMsgProc(&boxHdr, msg, out);
        MemFree(record->text);
        MemFree(record);
        *hdr->param = 0;
        return result;
    }
    case FRAME_MSG_TIMER:
        // The timer belongs to the count-down and is not passed on to the message box.
        TimeoutStep(hdr, record, static_cast<const FrameMsgTimer*>(msg));
        return 0;
    default:
        break;
    }
    return UiDlgMsgProc(&boxHdr, msg, out);
}

// A duration of 0 makes the first step come at once with almost nothing elapsed: a start at 10
// shows 10 first, then 9 a second later. A start at 0 ends the dialog at that first step.
void DlgTimeoutStart(uint32_t frameId, uint32_t seconds) {
    FrameSetTimer(frameId, seconds, 0);
}
