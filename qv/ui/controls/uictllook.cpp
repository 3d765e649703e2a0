// The game's looks of the engine's sliders, scroll bars, tabbed pages,
// lists, selectable texts, labels, bullets and drop lists, the expand
// button, and the text that fades while the mouse is over a sibling.
#include <memory>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/handle.h"
#include "engine/controls/ctl.h"
#include "engine/controls/ctldroplist.h"
#include "engine/controls/ctlimg.h"
#include "engine/controls/ctllist.h"
#include "engine/controls/ctlpage.h"
#include "engine/controls/ctlscroll.h"
#include "engine/controls/ctlslider.h"
#include "engine/controls/ctltextsel.h"
#include "engine/frame/frame.h"
#include "qv/ui/controls/uictl.h"
#include "qv/ui/controls/uictlpriv.h"
#include "qv/ui/uiart.h"

namespace {

constexpr uint32_t TEXT_WHITE = 0xFFFFFFFF, TEXT_NORMAL = 0xFFF0F0F0, TEXT_GREY = 0xFFA0A0A0,
                   TEXT_SELECTED = 0xFFFFEAB8;
constexpr unsigned TEXT_LAYER = 6;

// Art of the slider, the scroll bars, the tabbed pages and the drop list.
enum : uint32_t {
    ART_SLIDER_TRACK = 205451,
    ART_SLIDER_TRACK_DISABLED = 134729,
    ART_SLIDER_THUMB = 205452,
    ART_SLIDER_THUMB_DISABLED = 134730,
    ART_PAGE = 134720,
    ART_TAB_CHECKED = 134721,
    ART_TAB = 134722,
    ART_BULLET = 108147,
    ART_EXPAND = 193142,
    ART_DROPLIST_OPEN = 134715,
    ART_DROPLIST = 134713,
    ART_DROPLIST_DISABLED = 300838,
    ART_DROPLIST_POPUP = 134714,
};
// Per set (style 0x2000 picks the second): arrows, thumb, track.
constexpr uint32_t SCROLL_ART[2][3] = {{134723, 134725, 134727}, {134724, 134726, 134728}};
constexpr uint32_t SCROLL_STYLE_SECOND_SET = 0x2000;

// Opacity runs between 1 and 0.2. The fade back in is given three times the duration of the fade
// out, 0.6 against 0.2.
constexpr float SHY_FADED = 0.2f, SHY_FADE_OUT = 0.2f, SHY_FADE_IN = 0.6f;

// One arrow list for each art set, shared by all scroll bars. The lists are made when the class is
// registered and closed when it is unregistered, not per frame.
HFrameImageList s_scrollArrows[2];
HFrameImageList s_bulletImageList;
HFrameImageList s_imageList;  // the expand button's

// Answers a base query by writing through the pointer in the message. Callers return at once
// afterwards, so the query does not go on to FrameDefProc.
void SetBase(void* msg, FrameProc base) {
    *static_cast<FrameMsgGetBase*>(msg)->baseProc = base;
}

void SetInsets(void* out, FrameRectF insets) {
    *static_cast<FrameRectF*>(out) = insets;
}

// One cell of size x size at the art's corner, into the request's rectangle.
void AddCell(uint32_t frameId, const FrameMsgDraw* draw, uint32_t art, float size) {
    FrameContentAddArt(frameId, &draw->rect, UiCtlArtPath(art).path, {size, size}, {0, 0}, {size, size},
                       UI_CTL_ART_VALUE, 0, draw->layer, draw->outModel);
}

// A packed text record (FrameMsgTextArgs) with the given additions.
void SetTextArgs(uint32_t frameId, const void* msg, uint32_t layoutAdd, uint32_t flagsAdd, uint32_t color) {
    // The additions are summed, not ORed, so the bits added must not already be set in the record.
    // Adding 0x10 to flags that hold 0x10 would give 0x20, a different flag. In this record value2
    // carries the layout flags and value3 the font flags.
    auto* args = static_cast<const FrameMsgTextArgs*>(msg);
    FrameSetText(frameId, args->text, args->value, &args->rect, uint32_t(args->value2) + layoutAdd,
                 FRAME_TEXT_STYLE_DEFAULT, uint32_t(args->value3) + flagsAdd, color,
                 static_cast<FrameTextParams*>(args->data), static_cast<CArray<HGrModel>*>(args->outArray),
                 TEXT_LAYER);
}

// A text record (FrameTextRecord) with the given additions.
void SetTextRecord(uint32_t frameId, const void* msg, uint32_t layoutAdd, uint32_t flagsAdd, uint32_t color) {
    // The same summing rule applies as in SetTextArgs: layoutAdd and flagsAdd must be bits the
    // record does not hold yet.
    auto* record = static_cast<const FrameTextRecord*>(msg);
    FrameSetText(frameId, record->text, record->maxChars, &record->rect, record->layoutFlags + layoutAdd,
                 FRAME_TEXT_STYLE_DEFAULT, record->fontFlags + flagsAdd, color, record->params, record->models,
                 TEXT_LAYER);
}

// The shy text's record: the child code of the watched sibling.
struct ShyText {
    // A child code under the common parent, not a frame id. Any negative value means that nothing
    // is watched.
    int32_t watched = -1;
};

// Whether the frame under the mouse is the watched sibling or inside it.
bool OverWatched(uint32_t frameId, int32_t code, uint32_t mouseOver) {
    // Nothing watched or no frame under the mouse both count as not over. This lets the callers
    // compare old and new states without treating these cases specially.
    if (code < 0 || !mouseOver)
        return false;
    const uint32_t parentFrameId = FrameGetParent(frameId);
    // The sibling is found through the common parent, so the text itself must have one.
    ASSERT_TEXT(parentFrameId, "parentFrameId");
    // The code is resolved on each call, so the sibling may be created after the watch is set.
    // Until it exists the answer is false.
    const uint32_t watched = FrameGetChild(parentFrameId, uint32_t(code));
    return watched && (watched == mouseOver || FrameIsAncestorOf(watched, mouseOver));
}

// Each fade starts from a fixed opacity, not from the current one. Calling this without a real
// change of state would make the text jump and fade again, so callers first check that the state
// has changed.
void FadeShy(uint32_t frameId, bool over) {
    if (over)
        FrameFadeOpacity(frameId, 1, SHY_FADED, SHY_FADE_OUT, 0);
    else
        FrameFadeOpacity(frameId, SHY_FADED, 1, SHY_FADE_IN, 0);
}

}  // namespace

int UiCtlTextShyProc(const CtlMsgHdr* hdr, void* msg, void* out) {
    const uint32_t id = hdr->frameId;
    // Null for messages without a data word, and also before creation and after destruction, when
    // the word is 0. The handlers that use the record test for this.
    auto* shy = hdr->param ? reinterpret_cast<ShyText*>(*hdr->param) : nullptr;
    switch (hdr->msgId) {
    case FRAME_MSG_GET_BASE:
        SetBase(msg, CtlTextProc);
        return 0;
    case FRAME_MSG_CREATE:
        ASSERT_TEXT(!*hdr->param, "!*hdr.param");
        *hdr->param = reinterpret_cast<uintptr_t>(new ShyText);
        // Asks for the hover message, on which the fading depends.
        FrameRegisterMsg(id, FRAME_MSG_HOVER);
        break;
    case FRAME_MSG_DESTROY:
        // The data word is cleared as well, so a later message finds no record instead of a freed
        // one.
        delete shy;
        *hdr->param = 0;
        break;
    case FRAME_MSG_HOVER: {
        const auto* hover = static_cast<const FrameMsgHover*>(msg);
        if (!shy || shy->watched < 0)
            break;
        // The state is worked out for both the new and the old frame under the mouse, and only a
        // difference starts a fade. Moving from the watched sibling to one of its children gives
        // true both times, so the text stays faded.
        const bool now = OverWatched(id, shy->watched, hover->newId);
        if (now != OverWatched(id, shy->watched, hover->oldId))
            FadeShy(id, now);
        break;
    }
    case UI_CTL_TEXT_SHY_MSG_WATCH: {
        const auto code = int32_t(reinterpret_cast<intptr_t>(msg));
        // The message word is the child code itself. Setting the code already watched changes
        // nothing.
        if (!shy || code == shy->watched)
            return 0;
        const uint32_t mouseOver = FrameGetMouseOverFrame();
        // Changing the watch can change the state while the mouse stands still, so the old and new
        // codes are compared against the same frame. Going from -1 to 3 with the mouse inside
        // child 3 fades the text out at once; going back to -1 fades it in.
        const bool now = OverWatched(id, code, mouseOver);
        if (now != OverWatched(id, shy->watched, mouseOver))
            FadeShy(id, now);
        // Stored only after the comparison above, which needs the previous code.
        shy->watched = code;
        return 0;
    }
    default:
        break;
    }
    return FrameDefProc(hdr, msg, out);
}

int UiCtlSliderProc(const CtlMsgHdr* hdr, void* msg, void* out) {
    const uint32_t id = hdr->frameId;
    switch (hdr->msgId) {
    case FRAME_MSG_GET_BASE:
        SetBase(msg, CtlSliderProc);
        return 0;
    case FRAME_MSG_DRAW_CONTENT: {
        const auto* draw = static_cast<const FrameMsgDraw*>(msg);
        const bool enabled = FrameIsEnabled(id);
        // The track is a nine-slice that fits any rectangle, while the thumb is a single 32 by 32
        // cell. Other elements go on to FrameDefProc.
        if (draw->element == CTL_SLIDER_DRAW_TRACK) {
            UiCtlAddNineSlice(id, draw->rect, enabled ? ART_SLIDER_TRACK : ART_SLIDER_TRACK_DISABLED, {32, 16},
                              draw->layer, draw->outModel);
            return 0;
        }
        if (draw->element == CTL_SLIDER_DRAW_THUMB) {
            AddCell(id, draw, enabled ? ART_SLIDER_THUMB : ART_SLIDER_THUMB_DISABLED, 32);
            return 0;
        }
        break;
    }
    case FRAME_MSG_ENABLE:
        // The art is chosen by the enabled state, so the content has to be drawn again when that
        // changes. The message still goes on to FrameDefProc.
        FrameInvalidate(id);
        break;
    case CTL_SLIDER_MSG_METRICS:
        *static_cast<CtlSliderMetrics*>(out) = {16, 32, 32};
        return 0;
    default:
        break;
    }
    return FrameDefProc(hdr, msg, out);
}

int UiCtlScrollProc(const CtlMsgHdr* hdr, void* msg, void* out) {
    const uint32_t id = hdr->frameId;
    // Worked out from the styles of the frame at hand, so bars of both sets can exist side by side
    // while sharing the class-wide lists.
    const unsigned set = (hdr->styles & SCROLL_STYLE_SECOND_SET) ? 1 : 0;
    switch (hdr->msgId) {
    case FRAME_MSG_GET_BASE:
        SetBase(msg, CtlScrollProc);
        return 0;
    case FRAME_MSG_CLASS_REGISTER:
        // Each set's arrow art is 64 by 16 and holds four 16 by 16 images. Both slots must be
        // empty here, which the unregister case ensures by setting them to null.
        for (unsigned i = 0; i < 2; ++i) {
            ASSERT_TEXT(!s_scrollArrows[i], "!s_scrollArrows");
            s_scrollArrows[i] = FrameImageListCreate(17, UI_CTL_ART_VALUE, 18, {16, 16}, {64, 16},
                                                     UiCtlArtPath(SCROLL_ART[i][0]).path, 4);
        }
        break;
    case FRAME_MSG_CLASS_UNREGISTER:
        for (HFrameImageList& list : s_scrollArrows) {
            if (list)
                HandleClose(list);
            list = nullptr;
        }
        break;
    case FRAME_MSG_DRAW_CONTENT: {
        const auto* draw = static_cast<const FrameMsgDraw*>(msg);
        // This is compared with the CTL_SCROLL_ELEMENT values, whereas the draw request uses the
        // CTL_SCROLL_DRAW values. The two sets must not be mixed.
        const uintptr_t pressed = CtlQueryValue71(id);
        switch (draw->element) {
        case CTL_SCROLL_DRAW_FAR_ARROW:
        case CTL_SCROLL_DRAW_NEAR_ARROW: {
            const bool far = draw->element == CTL_SCROLL_DRAW_FAR_ARROW;
            // Image 0 is the near arrow and 1 the far arrow, with 2 added for the pressed form. A
            // pressed far arrow is therefore 1 + 2 = 3.
            const unsigned image = far ? (pressed == CTL_SCROLL_ELEMENT_FAR_ARROW ? 3 : 1)
                                       : (pressed == CTL_SCROLL_ELEMENT_NEAR_ARROW ? 2 : 0);
            // Without a list the arrow is simply not drawn. The request still counts as handled
            // and does not reach FrameDefProc.
            if (s_scrollArrows[set])
                FrameContentAddImage(id, &draw->rect, s_scrollArrows[set], image, draw->layer, draw->outModel);
            return 0;
        }
        case CTL_SCROLL_DRAW_THUMB:
            AddCell(id, draw, SCROLL_ART[set][1], 16);
            return 0;
        case CTL_SCROLL_DRAW_TRACK:
            UiCtlAddNineSlice(id, draw->rect, SCROLL_ART[set][2], {16, 16}, draw->layer, draw->outModel);
            return 0;
        default:
            break;
        }
        break;
    }
    case CTL_SCROLL_MSG_METRICS:
        *static_cast<CtlScrollMetrics*>(out) = {16, 16};
        return 0;
    default:
        break;
    }
    return FrameDefProc(hdr, msg, out);
}

int UiCtlPageProc(const CtlMsgHdr* hdr, void* msg, void* out) {
    switch (hdr->msgId) {
    case FRAME_MSG_GET_BASE:
        SetBase(msg, CtlPageProc);
        return 0;
    case FRAME_MSG_GET_CLIENT_INSETS:
        SetInsets(out, {0, 0, 0, 0});
        return 0;
    // A non-null message word asks for the hidden tab row. Otherwise the answer names
    // UiCtlPageFrameProc and UiCtlPageTabProc, which is how those two procedures come into use.
    case CTL_PAGE_MSG_METRICS:
        // A hidden tab row has no look and no spacing at all.
        *static_cast<CtlPageMetrics*>(out) = msg ? CtlPageMetrics{}
                                                 : CtlPageMetrics{UiCtlPageFrameProc, UiCtlPageTabProc, 8, 0, -2, 26, 0};
        return 0;
    default:
        break;
    }
    return FrameDefProc(hdr, msg, out);
}

int UiCtlPageTabProc(const CtlMsgHdr* hdr, void* msg, void* out) {
    const uint32_t id = hdr->frameId;
    switch (hdr->msgId) {
    case FRAME_MSG_DRAW_CONTENT:
        return 0;  // the tab art is the whole look
    case FRAME_MSG_DRAW_BACKGROUND: {
        const auto* rebuild = static_cast<const FrameMsgRebuild*>(msg);
        // The layers word has one bit per layer. The art goes into layer 0, so it is added only
        // when bit 0x1 says that this layer is being rebuilt.
        if (rebuild->layers & 0x1)
            UiCtlAddNineSlice(id, rebuild->frameRect, CtlQueryValue72(id) ? ART_TAB_CHECKED : ART_TAB, {32, 32}, 0);
        break;
    }
    // The vertical insets add up to 16 in both states, 12 + 4 and 14 + 2. Checking a tab therefore
    // shifts its text without changing the room it needs.
    case FRAME_MSG_GET_CLIENT_INSETS:
        // The shown page's tab holds its text 2 lower.
        SetInsets(out, CtlQueryValue72(id) ? FrameRectF{16, 12, 16, 4} : FrameRectF{16, 14, 16, 2});
        return 0;
    case CTLBTN_MSG_DRAW_TEXT:
        // Only the colour follows the enabled state. The flag 0x40 is summed onto the record's
        // font flags, so the record must not hold it already.
        SetTextArgs(id, msg, 0, 0x40, FrameIsEnabled(id) ? TEXT_WHITE : TEXT_GREY);
        return 0;
    default:
        break;
    }
    return FrameDefProc(hdr, msg, out);
}

int UiCtlPageFrameProc(const CtlMsgHdr* hdr, void* msg, void* out) {
    switch (hdr->msgId) {
    case FRAME_MSG_DRAW_BACKGROUND: {
        const auto* rebuild = static_cast<const FrameMsgRebuild*>(msg);
        // As with the tab, the art belongs to layer 0 and is added only when that layer is
        // rebuilt. The default processing follows in either case.
        if (rebuild->layers & 0x1)
            UiCtlAddNineSlice(hdr->frameId, rebuild->frameRect, ART_PAGE, {32, 32}, 0);
        break;
    }
    case FRAME_MSG_GET_CLIENT_INSETS:
        SetInsets(out, {8, 8, 8, 12});
        return 0;
    default:
        break;
    }
    return FrameDefProc(hdr, msg, out);
}

int UiCtlListProc(const CtlMsgHdr* hdr, void* msg, void* out) {
    const uint32_t id = hdr->frameId;
    switch (hdr->msgId) {
    case FRAME_MSG_GET_BASE:
        SetBase(msg, CtlListProc);
        return 0;
    case FRAME_MSG_DRAW_CONTENT: {
        const auto* draw = static_cast<const FrameMsgDraw*>(msg);
        // Only element 1, drawn here as the selection border, is replaced. The other elements go
        // on to FrameDefProc.
        if (draw->element != 1)
            break;
        const FrameRectF& r = draw->rect;
        // The border lies outside the item and is wider on one side. An item from 10 to 110 across
        // and 20 to 40 down gets a border from 7 to 115 and 19 to 41.
        const FrameRectF around{r.x0 - 3, r.y0 - 1, r.x1 + 5, r.y1 + 1};
        UiArtAddSelectionBorder(id, &around, 4, false, true, 0);
        return 0;
    }
    // The first entry is the scroll bar procedure, which gives the list's scroll bar the game's
    // look too.
    case CTL_LIST_MSG_METRICS:
        *static_cast<CtlListMetrics*>(out) = {UiCtlScrollProc, 4, 2, 4, 2, 2, 2};
        return 0;
    // The three text messages differ only in colour; the layout and the added font flag are the
    // same, so the text does not move when its state changes.
    case CTL_LIST_MSG_DRAW_TEXT:
        SetTextRecord(id, msg, 0, 0x10, TEXT_NORMAL);
        return 0;
    case CTL_LIST_MSG_DRAW_TEXT_DISABLED:
        SetTextRecord(id, msg, 0, 0x10, TEXT_GREY);
        return 0;
    case CTL_LIST_MSG_DRAW_TEXT_SELECTED:
        SetTextRecord(id, msg, 0, 0x10, TEXT_SELECTED);
        return 0;
    default:
        break;
    }
    return FrameDefProc(hdr, msg, out);
}

int UiCtlTextItemProc(const CtlMsgHdr* hdr, void* msg, void* out) {
    const uint32_t id = hdr->frameId;
    switch (hdr->msgId) {
    case FRAME_MSG_GET_BASE:
        SetBase(msg, CtlTextSelectableProc);
        return 0;
    case FRAME_MSG_GET_CLIENT_INSETS:
        SetInsets(out, {1, 2, 1, 0});
        return 0;
    case CTLTEXTSEL_MSG_DRAW_TEXT:
    case CTLTEXTSEL_MSG_DRAW_NUMBER: {
        // The disabled state is tested first, so a disabled item is grey even when it is selected.
        const uint32_t color = !FrameIsEnabled(id) ? TEXT_GREY : CtlGetValue74(id) ? TEXT_SELECTED : TEXT_NORMAL;
        // Text adds 16 to the font flags and a number adds 17, the same flag plus bit 1.
        SetTextArgs(id, msg, 4, hdr->msgId == CTLTEXTSEL_MSG_DRAW_TEXT ? 16 : 17, color);
        return 0;
    }
    case CTLTEXTSEL_MSG_DRAW_HIGHLIGHT: {
        // The engine's own selection look is never drawn.
        const auto* rebuild = static_cast<const FrameMsgRebuild*>(msg);
        // The border goes into layer 5, whose bit is 0x20 (1 shifted left by 5). The hover look
        // needs both a nonzero value 73 and the mouse over the item.
        if (rebuild->layers & 0x20)
            UiArtAddSelectionBorder(id, &rebuild->frameRect, 5, CtlGetValue73(id) && FrameIsMouseOver(id),
                                    CtlGetValue74(id), 0);
        return 0;
    }
    default:
        break;
    }
    return FrameDefProc(hdr, msg, out);
}

int UiCtlLabelProc(const CtlMsgHdr* hdr, void* msg, void* out) {
    switch (hdr->msgId) {
    case FRAME_MSG_GET_BASE:
        SetBase(msg, CtlTextProc);
        return 0;
    case FRAME_MSG_CREATE:
        // Set before the message goes on to FrameDefProc, so the base control already has the text
        // style when it handles its own creation.
        FrameSetTextStyle(hdr->frameId, 8);
        break;
    case FRAME_MSG_GET_CLIENT_INSETS: {
        // The default runs first because its insets are replaced below. Only its result is kept.
        const int result = FrameDefProc(hdr, msg, out);
        // A padded label gets half a font height on both vertical sides: a font height of 18 gives
        // 9 and 9, one extra line in all. Other labels get 0.
        const float half = (hdr->styles & UI_CTL_LABEL_STYLE_PADDED) ? FrameGetFontHeight(hdr->frameId) / 2 : 0;
        SetInsets(out, {0, half, 0, half});
        return result;
    }
    default:
        break;
    }
    return FrameDefProc(hdr, msg, out);
}

int UiCtlBulletProc(const CtlMsgHdr* hdr, void* msg, void* out) {
    const uint32_t id = hdr->frameId;
    switch (hdr->msgId) {
    case FRAME_MSG_GET_BASE:
        SetBase(msg, CtlImageListProc);
        return 0;
    case FRAME_MSG_CLASS_REGISTER:
        // One list serves all bullets. It holds two images, and UI_CTL_BULLET_MSG_SET_VALUE
        // chooses between them.
        ASSERT_TEXT(!s_bulletImageList, "!s_bulletImageList");
        s_bulletImageList = FrameImageListCreate(2, UI_CTL_ART_VALUE, 18, {13, 13}, {32, 16},
                                                 UiCtlArtPath(ART_BULLET).path, 2);
        break;
    case FRAME_MSG_CLASS_UNREGISTER:
        if (s_bulletImageList)
            HandleClose(s_bulletImageList);
        s_bulletImageList = nullptr;
        break;
    case FRAME_MSG_CREATED:
        if (s_bulletImageList) {
            // The reference is a local that lasts only for the duration of the send. The bullet
            // starts with image 0.
            CtlImageListRef ref{s_bulletImageList, 0};
            FrameSendMsg(id, 73, &ref, nullptr);
        }
        break;
    case FRAME_MSG_GET_CLIENT_INSETS:
        SetInsets(out, {0, 0, 2, 0});
        break;
    // The size is fixed at 10 by 10 whatever room is offered, and FrameDefProc is not asked.
    case FRAME_MSG_MEASURE:
        *static_cast<FrameMsgMeasure*>(msg)->size = {10, 10};
        return 0;
    case UI_CTL_BULLET_MSG_SET_VALUE:
        // The sense is inverted: a nonzero value selects image 0 and zero selects image 1. The
        // value is the message word itself.
        FrameSendMsg(id, 72, reinterpret_cast<void*>(uintptr_t(msg ? 0 : 1)), nullptr);
        break;
    default:
        break;
    }
    return FrameDefProc(hdr, msg, out);
}

int UiCtlBtnExpandProc(const CtlMsgHdr* hdr, void* msg, void* out) {
    const uint32_t id = hdr->frameId;
    switch (hdr->msgId) {
    // Builds on the game's own button instead of an engine control. The extra styles are ORed in,
    // so those already present are kept.
    case FRAME_MSG_GET_BASE: {
        auto* base = static_cast<FrameMsgGetBase*>(msg);
        *base->baseProc = UiCtlBtnProc;
        *base->styles |= UI_CTL_BTN_EXPAND_STYLES;
        return 0;
    }
    case FRAME_MSG_CLASS_REGISTER:
        ASSERT_TEXT(!s_imageList, "!s_imageList");
        // The 32 by 32 art holds four 16 by 16 images, one for each combination of checked and
        // hovered.
        s_imageList = FrameImageListCreate(17, UI_CTL_ART_VALUE, 26, {16, 16}, {32, 32},
                                           UiCtlArtPath(ART_EXPAND).path, 4);
        break;
    case FRAME_MSG_CLASS_UNREGISTER:
        ASSERT_TEXT(s_imageList, "s_imageList");
        if (s_imageList)
            HandleClose(s_imageList);
        s_imageList = nullptr;
        break;
    case FRAME_MSG_DRAW_CONTENT: {
        const auto* draw = static_cast<const FrameMsgDraw*>(msg);
        if (draw->element == 0 && s_imageList) {
            // Checked adds 2 and hovered adds 1, so a checked button under the mouse shows image 3
            // and an idle unchecked one image 0.
            const unsigned image = (CtlQueryValue72(id) ? 2 : 0) + (FrameIsMouseOver(id) ? 1 : 0);
            FrameContentAddImage(id, &draw->rect, s_imageList, image, draw->layer, draw->outModel);
        }
        // Returns for the other elements too, so nothing of the underlying button's content is
        // drawn.
        return 0;
    }
    case FRAME_MSG_GET_CLIENT_INSETS:
        SetInsets(out, {0, 0, 0, 0});
        return 0;
    default:
        break;
    }
    return FrameDefProc(hdr, msg, out);
}

int UiCtlDropListProc(const CtlMsgHdr* hdr, void* msg, void* out) {
    const uint32_t id = hdr->frameId;
    switch (hdr->msgId) {
    case FRAME_MSG_GET_BASE:
        SetBase(msg, CtlDropListProc);
        return 0;
    case FRAME_MSG_DRAW_CONTENT: {
        const auto* draw = static_cast<const FrameMsgDraw*>(msg);
        if (draw->element != 0)
            break;
        // An open popup takes precedence over the enabled state, so the disabled art appears only
        // while no popup is open.
        const uint32_t art = CtlDropListHasPopup(id) ? ART_DROPLIST_OPEN
                             : FrameIsEnabled(id)    ? ART_DROPLIST
                                                     : ART_DROPLIST_DISABLED;
        UiCtlAddNineSlice(id, draw->rect, art, {128, 32}, 0);
        if (FrameIsMouseOver(id)) {
            const FrameRectF& r = draw->rect;
            // The highlight stays 3 inside the box on each side: a box of 100 by 30 gets a
            // highlight of 94 by 24.
            const FrameRectF inner{r.x0 + 3, r.y0 + 3, r.x1 - 3, r.y1 - 3};
            UiCtlAddHighlight(id, inner, draw->layer);
        }
        return 0;
    }
    case FRAME_MSG_ENABLE:
    // Both the art and the highlight depend on these states, so either change needs a redraw.
    case FRAME_MSG_MOUSE_OVER:
        FrameInvalidate(id);
        break;
    case FRAME_MSG_GET_CLIENT_INSETS:
        SetInsets(out, {14, 9, 36, 11});
        return 0;
    // Names UiCtlDropListPopupProc as the popup's procedure, which is how the opened list gets its
    // look.
    case CTL_DROPLIST_MSG_POPUP_METRICS:
        *static_cast<CtlDropListPopupMetrics*>(out) = {UiCtlDropListPopupProc, 4, -4, 5, -5};
        break;
    case CTL_DROPLIST_MSG_DRAW_TEXT:
        SetTextRecord(id, msg, 4, 0x10, FrameIsEnabled(id) ? TEXT_WHITE : TEXT_GREY);
        return 0;
    default:
        break;
    }
    return FrameDefProc(hdr, msg, out);
}

// Sits on top of UiCtlListProc, which sits on CtlListProc. Only the background and the insets are
// replaced here; item text, metrics and the selection border come from UiCtlListProc.
int UiCtlDropListPopupProc(const CtlMsgHdr* hdr, void* msg, void* out) {
    switch (hdr->msgId) {
    case FRAME_MSG_GET_BASE:
        SetBase(msg, UiCtlListProc);
        return 0;
    case FRAME_MSG_DRAW_CONTENT: {
        const auto* draw = static_cast<const FrameMsgDraw*>(msg);
        // Element 0 is the popup's background. Element 1 has to go on, because UiCtlListProc draws
        // the selection border for it.
        if (draw->element != 0)
            break;
        UiCtlAddNineSlice(hdr->frameId, draw->rect, ART_DROPLIST_POPUP, {32, 32}, draw->layer, draw->outModel);
        return 0;
    }
    case FRAME_MSG_GET_CLIENT_INSETS:
        SetInsets(out, {4, 4, 4, 2});
        return 0;
    default:
        break;
    }
    return FrameDefProc(hdr, msg, out);
}
