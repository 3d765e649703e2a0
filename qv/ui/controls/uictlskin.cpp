// The button, tool-tip and background classes of the game's look.
#include <algorithm>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/handle.h"
#include "base/rtl/math.h"
#include "engine/controls/ctl.h"
#include "engine/frame/frame.h"
#include "engine/gr/gr.h"
#include "qv/ui/controls/uictl.h"
#include "qv/ui/controls/uictlpriv.h"

namespace {

constexpr uint32_t TIP_TEXT_STYLES = FRAME_STYLE_FILL_PARENT | FRAME_STYLE_PARENT_SIZE;  // 640
// The top byte is alpha, so 0x80 gives roughly half opacity over white. It is used just for
// backgrounds with the tinted flag.
constexpr uint32_t BACKGROUND_TINT = 0x80FFFFFF;

// Archive art of the tips and backgrounds (nine-slice, 32 x 32).
enum : uint32_t {
    ART_TIP = 143005,
    ART_TIP_COLORED = 284000,
    ART_BACKGROUND_OVERLAY = 144524,
    ART_BACKGROUND_WIDE_EDGES = 156340,
    ART_BACKGROUND_2 = 134696,
    ART_BACKGROUND_4 = 134697,
    ART_BACKGROUND_10 = 191395,
    ART_BACKGROUND = 134698,
};

// Shared by every frame of the tip class. It is made at class registration and closed at
// unregistration, so drawing tests it for null first.
HFrameImageList s_closeImgList;  // the tips' close box
// Has the same lifetime as the close box list, but belongs to the button class.
HFrameImageList s_btnCheckImageList;  // the check box images

// The button's art.
enum : uint32_t {
    ART_BTN_DISABLED = 134703,
    ART_BTN_ALT_DOWN = 195338,  // style 0x404000
    ART_BTN_ALT_UP = 134702,
    ART_BTN_DOWN = 134704,
    ART_BTN_UP = 134705,
    ART_BTN_COMPACT_DISABLED = 134707,
    ART_BTN_COMPACT_DOWN = 134708,
    ART_BTN_COMPACT_UP = 134709,
    ART_BTN_CHECK = 134699,      // six 21 x 21 images in 128 x 32
};
// Two bits, 0x400000 and 0x4000. Both lie above the low 12 bits that UiCtlFramedBtnProc replaces,
// so the style reaches its inner button.
constexpr uint32_t BTN_STYLE_ALT = 0x404000;
constexpr uint32_t FRAMED_BTN_STYLES = FRAME_STYLE_FILL_PARENT | FRAME_STYLE_PARENT_SIZE;  // 0x280
constexpr uint32_t BTN_TEXT_GREY = 0xFFA0A0A0, BTN_TEXT_WHITE = 0xFFFFFFFF;

// Value 72 is the checked state and 73 the pushed state, as CheckImage uses them. A checked button
// therefore keeps its down look after the mouse is released.
bool IsDown(uint32_t frameId) {
    return CtlQueryValue72(frameId) || CtlQueryValue73(frameId);
}

// The order of the tests decides. Compact wins over the alternative style, and disabled wins over
// down, so a disabled button that is checked still shows the disabled art.
uint32_t ButtonArt(const CtlMsgHdr* hdr) {
    const uint32_t id = hdr->frameId;
    const bool down = IsDown(id);
    if (hdr->flags & UI_CTL_BTN_FLAG_COMPACT)
        return !FrameIsEnabled(id) ? ART_BTN_COMPACT_DISABLED : down ? ART_BTN_COMPACT_DOWN : ART_BTN_COMPACT_UP;
    if (!FrameIsEnabled(id))
        return ART_BTN_DISABLED;
    if (hdr->styles & BTN_STYLE_ALT)
        return down ? ART_BTN_ALT_DOWN : ART_BTN_ALT_UP;
    return down ? ART_BTN_DOWN : ART_BTN_UP;
}

// Enabled: 0, 1 pushed, 2 checked, 3 both; disabled: 4 checked, 5 not.
unsigned CheckImage(uint32_t frameId) {
    const bool checked = CtlQueryValue72(frameId);
    // The pushed state is ignored while disabled. The results run from 0 to 5, which matches the
    // six images the list is created with.
    if (!FrameIsEnabled(frameId))
        return checked ? 4 : 5;
    return (checked ? 2 : 0) + (CtlQueryValue73(frameId) ? 1 : 0);
}

// A fill of the colour over the rectangle, in content layer 0.
void AddFill(uint32_t frameId, uint32_t color, const FrameRectF& rect) {
    HGrTexture texture = GrTextureCreateSolidColor(color);
    if (!texture)
        return;
    // The material takes its per-texture settings by address, one entry each, to match the texture
    // count of 1.
    static const unsigned s_op = 7, s_layerFlags = 18;
    HGrMaterial material = GrMaterialCreate(1, &texture, &s_op, &s_layerFlags, nullptr, nullptr, 992, 0);
    // Closed before the material is tested, so the failure path leaks no texture. The material has
    // to hold its own reference from here on; the content does the same for the material below.
    HandleClose(texture);
    if (!material)
        return;
    FrameContentAddMaterial(frameId, &rect, material, {0, 0}, {1, 1}, 0, nullptr);
    HandleClose(material);
}

// Upper bounds, not fixed widths: MeasureTip lets a short text give a smaller tip.
constexpr float TIP_WIDTH_NARROW = 200, TIP_WIDTH_WIDE = 600, TIP_WIDTH = 400;

}  // namespace

// Sits on top of CtlBtnProc and replaces its look. Cases that return 0 keep the message from the
// base class; the rest reaches it through FrameDefProc.
int UiCtlBtnProc(const CtlMsgHdr* hdr, void* msg, void* out) {
    const uint32_t id = hdr->frameId;
    // Framed comes from the frame's styles, while compact is a subclass flag that
    // UiCtlFramedBtnProc sets on its inner button after creating it.
    const bool framed = hdr->styles & UI_CTL_BTN_STYLE_FRAMED;
    const bool compact = hdr->flags & UI_CTL_BTN_FLAG_COMPACT;
    switch (hdr->msgId) {
    case FRAME_MSG_GET_BASE:
        *static_cast<FrameMsgGetBase*>(msg)->baseProc = CtlBtnProc;
        return 0;
    case FRAME_MSG_CLASS_REGISTER:
        // A second registration without an unregistration between would overwrite the handle and
        // leak the list.
        ASSERT_TEXT(!s_btnCheckImageList, "!s_btnCheckImageList");
        // Six images of 21 take 126 of the 128 pixels, so they all sit in one row.
        s_btnCheckImageList = FrameImageListCreate(17, UI_CTL_ART_VALUE, 18, {21, 21}, {128, 32},
                                                   UiCtlArtPath(ART_BTN_CHECK).path, 6);
        return 0;
    case FRAME_MSG_CLASS_UNREGISTER:
        if (s_btnCheckImageList)
            HandleClose(s_btnCheckImageList);
        // Cleared so that the class can be registered again without tripping the assertion.
        s_btnCheckImageList = nullptr;
        return 0;
    case FRAME_MSG_DRAW_CONTENT: {
        auto* draw = static_cast<FrameMsgDraw*>(msg);
        // Element 0 is the button's body and element 1 its check image. An unframed button draws
        // no body, yet still returns 0, so the base class adds none either.
        if (draw->element == 0) {
            if (framed) {
                UiCtlAddNineSlice(id, draw->rect, ButtonArt(hdr), {32, 32}, draw->layer, draw->outModel);
                if (FrameIsMouseOver(id))
                    UiCtlAddHighlight(id, draw->rect, draw->layer);
            }
            return 0;
        }
        if (draw->element == 1) {
            if (s_btnCheckImageList)
                FrameContentAddImage(id, &draw->rect, s_btnCheckImageList, CheckImage(id), draw->layer,
                                     draw->outModel);
            return 0;
        }
        break;
    }
    case FRAME_MSG_GET_CLIENT_INSETS:
        if (framed) {
            // While down, the insets shift but their sums stay the same, so the content moves by a
            // pixel and keeps its size. Compact: {6, 5, 8, 6} becomes {6, 4, 8, 7}. Normal: {10,
            // 11, 10, 9} becomes {11, 10, 9, 10}.
            FrameRectF insets = compact ? FrameRectF{6, 5, 8, 6} : FrameRectF{10, 11, 10, 9};
            if (IsDown(id))
                MathRectAdd(insets, compact ? FrameRectF{0, -1, 0, 1} : FrameRectF{1, -1, -1, 1});
            *static_cast<FrameRectF*>(out) = insets;
        }
        return 0;
    case FRAME_MSG_MEASURE: {
        // The base class has to write the size first, since the minimum only widens it: 80 becomes
        // 100, while 140 stays. With both flags set, the 100 minimum applies.
        const int result = FrameDefProc(hdr, msg, out);
        FrameSize* size = static_cast<FrameMsgMeasure*>(msg)->size;
        if (hdr->flags & UI_CTL_BTN_FLAG_MIN_WIDTH_100)
            size->w = std::max(size->w, 100.0f);
        else if (hdr->flags & UI_CTL_BTN_FLAG_MIN_WIDTH_120)
            size->w = std::max(size->w, 120.0f);
        return result;
    }
    case CTLBTN_MSG_DRAW_TEXT: {
        auto* args = static_cast<const FrameMsgTextArgs*>(msg);
        // Bit 0 of value4 asks for grey text even on an enabled button.
        const uint32_t color = !FrameIsEnabled(id) || (args->value4 & 1) ? BTN_TEXT_GREY : BTN_TEXT_WHITE;
        FrameSetText(id, args->text, args->value, &args->rect, uint32_t(args->value2), FRAME_TEXT_STYLE_DEFAULT,
                     uint32_t(args->value3) + 0x40, color, static_cast<FrameTextParams*>(args->data),
                     static_cast<CArray<HGrModel>*>(args->outArray), 6);
        return 0;
    }
    case CTLBTN_MSG_CHECK_METRICS: {
        // The caller must supply room for three floats.
        auto* metrics = static_cast<float*>(out);
        metrics[0] = 18, metrics[1] = 18, metrics[2] = 4;
        return 0;
    }
    default:
        break;
    }
    return FrameDefProc(hdr, msg, out);
}

// The base class of UiTipProc, UiTipFactoryProc and UiCtlFramedBtnProc. Its picture is split over
// three content layers, colour fill, border art and close box, so that each can be rebuilt alone.
int UiCtlTipProc(const CtlMsgHdr* hdr, void* msg, void* out) {
    const bool hasClose = hdr->flags & UI_CTL_TIP_FLAG_CLOSE;
    switch (hdr->msgId) {
    case FRAME_MSG_CLASS_REGISTER:
        ASSERT_TEXT(!s_closeImgList, "!s_closeImgList");
        // Three 16 pixel images take 48 of the 64 pixels in the row.
        s_closeImgList = FrameImageListCreate(0, UI_CTL_ART_VALUE, 18, {16, 16}, {64, 16},
                                              UiCtlArtPath(UI_CTL_ART_CLOSE_LIST).path, 3);
        break;
    case FRAME_MSG_CLASS_UNREGISTER:
        if (s_closeImgList)
            HandleClose(s_closeImgList);
        s_closeImgList = nullptr;
        break;
    case FRAME_MSG_DRAW_BACKGROUND: {
        const auto* rebuild = static_cast<const FrameMsgRebuild*>(msg);
        const FrameRectF& r = rebuild->frameRect;
        // The frame's data word holds the colour. An alpha of zero means no colour: the fill is
        // left out and the plain border art is used.
        const auto color = uint32_t(*hdr->param);
        // The fill stays 2 units inside the frame on each side, so a 100 x 50 tip is filled from
        // (2, 2) to (98, 48).
        if ((rebuild->layers & 0x1) && (color >> 24))
            AddFill(hdr->frameId, color, {r.x0 + 2, r.y0 + 2, r.x1 - 2, r.y1 - 2});
        if (rebuild->layers & 0x2)
            UiCtlAddNineSlice(hdr->frameId, r, (color >> 24) ? ART_TIP_COLORED : ART_TIP, {32, 32}, 1);
        if ((rebuild->layers & 0x4) && hasClose && s_closeImgList) {
            // A 16 x 16 box, the size of one image, 4 units from the x1 and y1 edges. The hit test
            // repeats these numbers, so change both together.
            const FrameRectF box{r.x1 - 20, r.y1 - 20, r.x1 - 4, r.y1 - 4};
            FrameContentAddImage(hdr->frameId, &box, s_closeImgList, UiCtlCloseImage(hdr->frameId), 2, nullptr);
        }
        break;
    }
    // With a close box, the y1 side grows from 9 to 20, exactly the depth the box reaches into the
    // frame, so the content can't run under it.
    case FRAME_MSG_GET_CLIENT_INSETS:
        *static_cast<FrameRectF*>(out) = FrameRectF{7, 9, 7, hasClose ? 20.0f : 9.0f};
        return 0;
    case FRAME_MSG_HIT_TEST: {
        const auto* hit = static_cast<const FrameMsgHitTest*>(msg);
        // The far edges are exclusive. In a 100 x 60 tip the box covers x from 80 up to but not
        // including 96, and y from 40 up to but not including 56. Elsewhere the element is left as
        // it was.
        if (hasClose && hit->x >= hit->width - 20 && hit->x < hit->width - 4 && hit->y >= hit->height - 20 &&
            hit->y < hit->height - 4)
            *hit->element = FRAME_ELEMENT_CLOSE;
        return 0;
    }
    case FRAME_MSG_NONCLIENT_STATE:
        // The mask has one bit per element. Only the close box's layer is rebuilt, which leaves
        // the fill and border alone.
        if (static_cast<const FrameMsgNonClientState*>(msg)->changed & (1u << FRAME_ELEMENT_CLOSE))
            FrameInvalidateLayers(hdr->frameId, 0x4);
        break;
    case UI_CTL_TIP_MSG_SET_COLOR:
        UiCtlSetColorWord(hdr, msg);
        break;
    default:
        break;
    }
    return FrameDefProc(hdr, msg, out);
}

// Wraps a compact button, child 0, in the tip's border. The outer frame passes messages down and
// notifications up, so its owner needn't know of the inner button.
int UiCtlFramedBtnProc(const CtlMsgHdr* hdr, void* msg, void* out) {
    const uint32_t id = hdr->frameId;
    // Tested before the switch, so messages in this range never reach the tip class below. Without
    // a button the answer is 0.
    if (hdr->msgId >= FRAME_MSG_EX) {
        // The page talks to the framed button as to a button.
        const uint32_t button = FrameGetChild(id, 0);
        return button ? FrameSendMsg(button, hdr->msgId, msg, out) : 0;
    }
    switch (hdr->msgId) {
    case FRAME_MSG_GET_BASE:
        *static_cast<FrameMsgGetBase*>(msg)->baseProc = UiCtlTipProc;
        return 0;
    case FRAME_MSG_CREATE: {
        // The low 12 bits give way to the fill styles and the higher ones carry over: 0x404123
        // becomes 0x404280.
        const uint32_t styles = (hdr->styles & ~0xFFFu) | FRAMED_BTN_STYLES;
        const uint32_t button = FrameCreate(id, styles, 0, UiCtlBtnProc, static_cast<FrameMsgCreate*>(msg)->createParam);
        if (button)
            FrameSetSubclassFlags(button, UiCtlBtnProc, UI_CTL_BTN_FLAG_COMPACT, 0);
        break;
    }
    case FRAME_MSG_ENABLE: {
        // The message pointer itself is the flag here and must not be dereferenced.
        const bool enabled = reinterpret_cast<uintptr_t>(msg);
        const uint32_t button = FrameGetChild(id, 0);
        if (button)
            FrameEnable(button, enabled);
        // Both frames need the change, or the one left out would still catch the mouse. A missing
        // button is 0 and is skipped.
        for (uint32_t frame : {id, button}) {
            if (!frame)
                continue;
            // Disabled, clicks reach what lies below.
            if (enabled)
                FrameSetMouseFlags(frame, FRAME_MOUSE_BUTTON0 | FRAME_MOUSE_MOTION, 0);
            else
                FrameSetMouseFlags(frame, 0, 0xFFFFFFFF);
        }
        break;
    }
    case FRAME_MSG_GET_CLIENT_INSETS: {
        // The tip class fills in its insets first, then each shrinks by 2: {7, 9, 7, 9} becomes
        // {5, 7, 5, 7}.
        const int result = FrameDefProc(hdr, msg, out);
        MathRectAdd(*static_cast<FrameRectF*>(out), FrameRectF{-2, -2, -2, -2});
        return result;
    }
    case FRAME_MSG_CHILD_NOTIFY: {
        const auto* notify = static_cast<const FrameMsgNotify*>(msg);
        // Sent on under this frame's own id, so the parent sees the framed button as the source.
        // Lower notifications are not forwarded here.
        if (notify->notifyId >= FRAME_NOTIFY_EX)
            FrameNotifyParent(id, notify->notifyId, notify->data, notify->out);
        break;
    }
    case FRAME_MSG_MEASURE: {
        auto* measure = static_cast<FrameMsgMeasure*>(msg);
        // The button's size is the whole answer and the tip class isn't asked. Without a button
        // the size stays untouched.
        if (const uint32_t button = FrameGetChild(id, 0))
            *measure->size = FrameCalcSize(button, {measure->availWidth, measure->availHeight});
        return 0;
    }
    default:
        break;
    }
    return FrameDefProc(hdr, msg, out);
}

// Draws one nine-slice, in layer 9 as an overlay and otherwise in layer 0.
int UiCtlBackgroundProc(const CtlMsgHdr* hdr, void* msg, void* out) {
    const uint32_t flags = hdr->flags;
    const bool overlay = flags & UI_CTL_BACKGROUND_OVERLAY;
    switch (hdr->msgId) {
    case FRAME_MSG_DRAW_BACKGROUND: {
        const auto* rebuild = static_cast<const FrameMsgRebuild*>(msg);
        const unsigned layer = overlay ? 9 : 0;
        if (!(rebuild->layers & (1u << layer)))
            break;
        // The first match wins, so flags of 0x06 give ART_BACKGROUND_2, and an overlay ignores the
        // other art flags.
        const uint32_t art = overlay                                 ? ART_BACKGROUND_OVERLAY
                             : (flags & UI_CTL_BACKGROUND_WIDE_EDGES) ? ART_BACKGROUND_WIDE_EDGES
                             : (flags & 0x02)                        ? ART_BACKGROUND_2
                             : (flags & 0x04)                        ? ART_BACKGROUND_4
                             : (flags & 0x10)                        ? ART_BACKGROUND_10
                                                                     : ART_BACKGROUND;
        // Overlay is excluded here because its art also wins over the wide edges above; the value
        // has to go with the art chosen.
        const unsigned value = (!overlay && (flags & UI_CTL_BACKGROUND_WIDE_EDGES)) ? 4 : UI_CTL_ART_VALUE;
        // The model is requested only for a tint. The handle received is ours to close once the
        // colour is set.
        HGrModel model = nullptr;
        UiCtlAddNineSlice(hdr->frameId, rebuild->frameRect, art, {32, 32}, layer,
                          (flags & UI_CTL_BACKGROUND_TINTED) ? &model : nullptr, value);
        if (model) {
            GrModelSetColor(model, BACKGROUND_TINT);
            HandleClose(model);
        }
        break;
    }
    case FRAME_MSG_GET_CLIENT_INSETS:
        // An overlay sets no insets of its own and leaves them to the default handling.
        if (overlay)
            break;
        *static_cast<FrameRectF*>(out) = (flags & UI_CTL_BACKGROUND_WIDE_EDGES) ? FrameRectF{4, 9, 4, 10}
                                                                                : FrameRectF{6, 4, 6, 4};
        return 0;
    default:
        break;
    }
    return FrameDefProc(hdr, msg, out);
}

namespace {

// The text child of a tip: a markup text the mouse passes through.
void CreateTipText(uint32_t frameId, const char16_t* coded) {
    // Measuring and text updates find this child again with FrameGetChild(frameId, 0). The text
    // may be null when a factory yields no content.
    uint32_t child = FrameCreate(frameId, TIP_TEXT_STYLES, 0, CtlTextMlProc, const_cast<char16_t*>(coded));
    FrameSetMouseFlags(child, 0, 0xFFFFFFFF);
}

// The size of a tip: its text within the tip's width bound.
int MeasureTip(const CtlMsgHdr* hdr, void* msg, void* out) {
    // The lower classes measure first; the text's size is the answer.
    int result = FrameDefProc(hdr, msg, out);
    auto* measure = static_cast<FrameMsgMeasure*>(msg);
    // Narrow is tested first and wins if both styles are set. With 300 available, a narrow tip
    // gets 200 and a default one 300; with 0 available, the default tip gets 400.
    const float max = (hdr->styles & UI_TIP_STYLE_NARROW) ? TIP_WIDTH_NARROW
                      : (hdr->styles & UI_TIP_STYLE_WIDE) ? TIP_WIDTH_WIDE
                                                          : TIP_WIDTH;
    // An available width of 0 is no bound at all.
    const float width = measure->availWidth > 0 ? std::min(measure->availWidth, max) : max;
    // Overwrites the size from the lower classes. If there is no child, theirs stands.
    if (uint32_t child = FrameGetChild(hdr->frameId, 0))
        *measure->size = FrameCalcSize(child, FrameSize{width, measure->availHeight});
    return result;
}

// Owned by the frame through its data word: made on create, and deleted on destroy together with
// the content, which may be null.
struct TipFactoryRecord {
    uint32_t frameId;
    UiTipContent* content;
};

}  // namespace

// A tip whose text is fixed at creation, passed as a coded string in the create parameter.
int UiTipProc(const CtlMsgHdr* hdr, void* msg, void* out) {
    switch (hdr->msgId) {
    case FRAME_MSG_GET_BASE:
        *static_cast<FrameMsgGetBase*>(msg)->baseProc = UiCtlTipProc;
        break;
    case FRAME_MSG_CREATE: {
        // The record is only the frame id: its presence marks a built tip.
        ASSERT_TEXT(!*hdr->param, "!obj");
        void* text = static_cast<FrameMsgCreate*>(msg)->createParam;
        ASSERT_TEXT(text, "msg.createParam");
        *hdr->param = hdr->frameId;
        CreateTipText(hdr->frameId, static_cast<const char16_t*>(text));
        break;
    }
    case FRAME_MSG_DESTROY:
        *hdr->param = 0;
        break;
    case FRAME_MSG_MEASURE:
        return MeasureTip(hdr, msg, out);
    default:
        break;
    }
    return FrameDefProc(hdr, msg, out);
}

// A tip whose text comes from a content object. The object names the messages it wants, and the
// text is composed again when it reports a change.
int UiTipFactoryProc(const CtlMsgHdr* hdr, void* msg, void* out) {
    // Class registration has no data word.
    auto* record = hdr->param ? reinterpret_cast<TipFactoryRecord*>(*hdr->param) : nullptr;
    switch (hdr->msgId) {
    case FRAME_MSG_GET_BASE:
        *static_cast<FrameMsgGetBase*>(msg)->baseProc = UiCtlTipProc;
        break;
    case FRAME_MSG_CREATE: {
        ASSERT_TEXT(!record, "!obj");
        const auto* param = static_cast<const UiTipFactoryParam*>(static_cast<FrameMsgCreate*>(msg)->createParam);
        ASSERT_TEXT(param, "msg.createParam");
        ASSERT_TEXT(param->factory, "createParam.factory");
        UiTipContent* content = param->factory(param);
        // Stored before the child is created, so messages that arrive during the rest of the setup
        // already find the record.
        record = new TipFactoryRecord{hdr->frameId, content};
        *hdr->param = reinterpret_cast<uintptr_t>(record);
        CreateTipText(hdr->frameId, content ? content->Compose() : nullptr);
        if (content) {
            CArray<uint32_t> ids{64};
            // Registers this frame for each message the content lists; they then arrive in the
            // default case below, which hands them to Handle.
            content->ListMsgIds(&ids);
            for (uint32_t id : ids)
                FrameRegisterMsg(hdr->frameId, id);
        }
        break;
    }
    case FRAME_MSG_DESTROY:
        // The content goes first, since the record holds the only pointer to it here. Clearing the
        // data word makes any later message see no record.
        if (record) {
            delete record->content;
            delete record;
        }
        *hdr->param = 0;
        break;
    case FRAME_MSG_MEASURE:
        return MeasureTip(hdr, msg, out);
    default:
        // The content sees just the messages without a case of their own above. A true result
        // means that its text must be composed again; either way the message still goes on to the
        // lower classes.
        if (record && record->content && record->content->Handle(hdr, msg, out)) {
            if (uint32_t child = FrameGetChild(hdr->frameId, 0))
                CtlTextMlSetCodedText(child, record->content->Compose());
        }
        break;
    }
    return FrameDefProc(hdr, msg, out);
}
