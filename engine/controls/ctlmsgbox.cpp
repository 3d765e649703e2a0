// The message box (see ctlmsgbox.h).
//
// Layout, in frame units with y upward, inside the box's client area:
//
//     +---------------------------------------------+
//     |  10 above the text                          |
//     | [pic 56] 10 text ...................  20    |
//     |         ...                                 |
//     |  [x] check box              (10 above it)   |
//     |  16 below the text (14 without a check box)  |
//     |          [Yes] [No] [OK] [Cancel] (>= 120)  |
//     +---------------------------------------------+
//
// The buttons sit along the bottom edge from the right, Cancel rightmost;
// the picture at the top left; the text takes what is left at its own
// measured size. Measuring walks the same steps without moving anything.
#include "engine/controls/ctlmsgbox.h"

#include <algorithm>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/prop.h"
#include "engine/controls/ctlview.h"
#include "engine/event/event.h"

namespace {

constexpr uint32_t TEXT_STYLE = 0x20300;
constexpr uint32_t CHECK_STYLE = 0x8300;
constexpr uint32_t CLASS_FLAGS = 0x30;
constexpr float BUTTON_MIN_WIDTH = 120;
constexpr float PICTURE_SIZE = 56;
constexpr float PICTURE_GAP = 10;  // between the picture and the text
constexpr float TEXT_RIGHT_GAP = 20;  // right of the text, with a picture
constexpr float TEXT_TOP_GAP = 10;
constexpr float CHECK_TOP_GAP = 10;
constexpr float GAP_WITH_CHECK = 16;  // below the text
constexpr float GAP_WITHOUT_CHECK = 14;
constexpr float NARROW_WIDTH = 360;
constexpr float WIDE_WIDTH = 560;
constexpr float PICTURE_EXTRA_WIDTH = 40;
constexpr float MIN_WIDTH = 330;
constexpr float MIN_HEIGHT = 130;

constexpr uint32_t IMAGE_STYLES =
    DLG_MSG_STYLE_IMAGE_0 | DLG_MSG_STYLE_IMAGE_1 | DLG_MSG_STYLE_IMAGE_2;

HFrameImageList s_imageList;  // the boxes' pictures; null until set

// Buttons in the order they are placed from the right edge.
constexpr uint32_t BUTTONS_FROM_RIGHT[] = {DLG_MSG_CHILD_BTN_CANCEL, DLG_MSG_CHILD_BTN_OK,
                                          DLG_MSG_CHILD_BTN_NO, DLG_MSG_CHILD_BTN_YES};

struct ButtonSpec {
    uint32_t childCode;
    uint32_t style;
};

// The button set of a style word, in creation order; returns the count.
unsigned ButtonSet(uint32_t styles, ButtonSpec set[3]) {
    const bool ok = styles & DLG_MSG_STYLE_BTN_OK;
    const bool cancel = styles & DLG_MSG_STYLE_BTN_CANCEL;
    const bool yesNo = (styles & DLG_MSG_STYLE_BTN_YES) && (styles & DLG_MSG_STYLE_BTN_NO);
    constexpr uint32_t CONFIRM = 0x224300, PLAIN = 0x220300, ESCAPE = 0x222300,
                       BOTH = 0x226300;
    if (ok && cancel) {
        set[0] = {DLG_MSG_CHILD_BTN_OK, CONFIRM};
        set[1] = {DLG_MSG_CHILD_BTN_CANCEL, ESCAPE};
        return 2;
    }
    if (yesNo && cancel) {
        set[0] = {DLG_MSG_CHILD_BTN_YES, CONFIRM};
        set[1] = {DLG_MSG_CHILD_BTN_NO, PLAIN};
        set[2] = {DLG_MSG_CHILD_BTN_CANCEL, ESCAPE};
        return 3;
    }
    if (yesNo) {
        set[0] = {DLG_MSG_CHILD_BTN_YES, CONFIRM};
        set[1] = {DLG_MSG_CHILD_BTN_NO, ESCAPE};
        return 2;
    }
    set[0] = {ok ? DLG_MSG_CHILD_BTN_OK : DLG_MSG_CHILD_BTN_CANCEL, BOTH};
    return 1;
}

// The markup text control showing the box's text: the page of the
// scrolling view that is the text child, so a long text scrolls.
uint32_t TextControl(uint32_t boxId) {
    uint32_t viewId = FrameGetChild(boxId, DLG_MSG_CHILD_TEXT);
    return viewId ? CtlViewGetPage(viewId) : 0;
}

void CreateTextChild(uint32_t boxId) {
    CtlViewPageSpec page{0, CtlTextMlProc, nullptr};
    FrameCreate(boxId, TEXT_STYLE, DLG_MSG_CHILD_TEXT, CtlViewProc, &page);
}

void ExitEventHandler(const EventHdr*, const void*) {
    DlgMsgReleaseImageList();
}

void ShowPicture(uint32_t boxId, uint32_t styles) {
    uint32_t imageId = FrameGetChild(boxId, DLG_MSG_CHILD_IMAGE);
    if (!s_imageList || !imageId)
        return;
    unsigned index = (styles & DLG_MSG_STYLE_IMAGE_2) ? 2 : (styles & DLG_MSG_STYLE_IMAGE_0) ? 0 : 1;
    FramePoint dims = FrameImageListGetDims(s_imageList);
    FramePoint texDims{}, texPos{};
    HGrMaterial material = FrameImageListGetImage(s_imageList, index, &texDims, &texPos);
    if (!material)
        return;  // a list with fewer images: the picture stays empty
    CtlPicture picture{material, texDims.x, texDims.y, texPos.x, texPos.y, dims.x, dims.y};
    FrameSendMsg(imageId, CTL_MSG_IMAGE, &picture, nullptr);
    HandleClose(material);
}

void Build(uint32_t boxId, uint32_t styles, const char16_t* codedText) {
    if (styles & IMAGE_STYLES)
        FrameCreate(boxId, 0, DLG_MSG_CHILD_IMAGE, CtlImgProc, nullptr);
    CreateTextChild(boxId);
    ButtonSpec set[3];
    for (unsigned i = 0, n = ButtonSet(styles, set); i < n; ++i)
        FrameCreate(boxId, set[i].style, set[i].childCode, CtlBtnProc, nullptr);
    if (styles & DLG_MSG_STYLE_BTN_CHECK)
        FrameCreate(boxId, CHECK_STYLE, DLG_MSG_CHILD_BTN_CHECK, CtlBtnProc, nullptr);
    if (codedText)
        if (uint32_t textId = TextControl(boxId))
            CtlTextMlSetCodedText(textId, codedText);
    ShowPicture(boxId, styles);
}

void Skin(uint32_t boxId) {
    DlgMsgSkin skin{};
    FrameSendMsg(boxId, DLG_MSG_MSG_GET_SKIN, nullptr, &skin);
    if (!FrameIsValid(boxId))
        return;
    if (skin.buttonProc)
        for (uint32_t code = DLG_MSG_CHILD_BTN_CANCEL; code <= DLG_MSG_CHILD_BTN_YES; ++code)
            if (uint32_t child = FrameGetChild(boxId, code))
                FrameSubclass(child, skin.buttonProc, 0);
    if (skin.textProc)
        if (uint32_t child = FrameGetChild(boxId, DLG_MSG_CHILD_TEXT))
            FrameSubclass(child, skin.textProc, 0);
}

// The steps shared by layout and measuring. With `place` the children are
// moved; either way the occupied sizes are summed as the measure wants.
struct Walk {
    uint32_t boxId;
    bool place;
    FrameRectF margins;

    // Places (or measures) a child; returns its placed size.
    FrameSize Put(uint32_t childId, uint32_t flags, FrameMarginsParams* params) {
        FrameMarginsParams local{};
        if (!params)
            params = &local;
        if (place) {
            FramePlaceInMargins(childId, flags, &margins, params);
        } else {
            FrameSize occupied{0, 0};
            FrameMarginsPlace(childId, flags, &margins, &occupied, params);
        }
        return {params->outWidth, params->outHeight};
    }
};

// Returns the box's preferred size; with place, also moves the children
// inside width x height.
FrameSize LayOut(uint32_t boxId, uint32_t styles, float width, float height, bool place) {
    const uint32_t imageId = FrameGetChild(boxId, DLG_MSG_CHILD_IMAGE);
    const uint32_t checkId = FrameGetChild(boxId, DLG_MSG_CHILD_BTN_CHECK);
    const uint32_t textId = FrameGetChild(boxId, DLG_MSG_CHILD_TEXT);
    if (!place)
        width = ((styles & DLG_MSG_STYLE_WIDE) ? WIDE_WIDTH : NARROW_WIDTH) +
                (imageId ? PICTURE_EXTRA_WIDTH : 0);
    Walk walk{boxId, place, {0, 0, width, height}};

    // Buttons along the bottom, from the right.
    float buttonsWidth = 0, buttonHeight = 0;
    for (uint32_t code : BUTTONS_FROM_RIGHT) {
        uint32_t buttonId = FrameGetChild(boxId, code);
        if (!buttonId)
            continue;
        FrameMarginsParams params{};
        params.inputMask = 0x4;  // width at least
        params.width = BUTTON_MIN_WIDTH;
        FrameSize size = walk.Put(buttonId, FRAME_MARGIN_RIGHT | FRAME_MARGIN_BOTTOM |
                                                FRAME_MARGIN_CONSUME_X,
                                  &params);
        buttonsWidth += size.w;
        buttonHeight = std::max(buttonHeight, size.h);
    }
    walk.margins = {0, 0, width, height};
    FrameMarginsInset(buttonHeight, FRAME_EDGE_BOTTOM, &walk.margins);

    // The picture at the top left.
    float pictureWidth = 0, pictureHeight = 0;
    if (imageId) {
        FrameMarginsParams params{};
        params.inputMask = 0x1 | 0x8;  // fixed size
        params.width = params.height = PICTURE_SIZE;
        walk.Put(imageId, FRAME_MARGIN_LEFT | FRAME_MARGIN_TOP | FRAME_MARGIN_CONSUME_X, &params);
        FrameMarginsInset(PICTURE_GAP, FRAME_EDGE_LEFT, &walk.margins);
        pictureWidth = PICTURE_SIZE + PICTURE_GAP;
        pictureHeight = PICTURE_SIZE;
    }

    // The check box above the buttons.
    float checkWidth = 0, checkHeight = GAP_WITHOUT_CHECK;
    if (checkId) {
        FrameMarginsInset(CHECK_TOP_GAP, FRAME_EDGE_BOTTOM, &walk.margins);
        FrameSize size = walk.Put(
            checkId, FRAME_MARGIN_LEFT | FRAME_MARGIN_BOTTOM | FRAME_MARGIN_CONSUME_Y, nullptr);
        checkWidth = size.w;
        checkHeight = CHECK_TOP_GAP + size.h + GAP_WITH_CHECK;
    }
    FrameMarginsInset(checkId ? GAP_WITH_CHECK : GAP_WITHOUT_CHECK, FRAME_EDGE_BOTTOM,
                      &walk.margins);

    FrameMarginsInset(TEXT_TOP_GAP, FRAME_EDGE_TOP, &walk.margins);
    const float rightGap = imageId ? TEXT_RIGHT_GAP : 0;
    if (imageId)
        FrameMarginsInset(TEXT_RIGHT_GAP, FRAME_EDGE_RIGHT, &walk.margins);

    FrameSize textSize{0, 0};
    if (textId)
        textSize = walk.Put(textId, FRAME_MARGIN_LEFT | FRAME_MARGIN_TOP | FRAME_MARGIN_CONSUME_Y,
                            nullptr);

    FrameSize size{std::max(textSize.w + rightGap + pictureWidth, std::max(buttonsWidth, checkWidth)),
                   checkHeight + buttonHeight + std::max(pictureHeight, textSize.h + TEXT_TOP_GAP)};
    size.w = std::max(size.w, MIN_WIDTH);
    size.h = std::max(size.h, MIN_HEIGHT);
    return size;
}

void SetButtonText(uint32_t boxId, uint32_t childCode, const char16_t* codedText) {
    uint32_t buttonId = FrameGetChild(boxId, childCode);
    if (!buttonId)
        return;
    CtlBtnSetCodedText(buttonId, codedText);
    FrameInvalidate(boxId);
}

// What a child's notification means to the box.
void OnChildNotify(uint32_t boxId, const FrameMsgNotify* notify) {
    const uintptr_t data = reinterpret_cast<uintptr_t>(notify->data);
    switch (notify->childCode) {
    case DLG_MSG_CHILD_TEXT:
        if (notify->notifyId == CTLTEXTML_NOTIFY_LINK_CLICKED)
            DlgMsgClose(boxId, DLG_MSG_NOTIFY_LINK, data);
        break;
    case DLG_MSG_CHILD_BTN_CHECK:
        if (notify->notifyId == CTLBTN_NOTIFY_CHECKED)
            FrameNotifyParent(boxId, DLG_MSG_NOTIFY_CHECK, reinterpret_cast<void*>(uintptr_t(1)),
                              nullptr);
        else if (notify->notifyId == CTLBTN_NOTIFY_UNCHECKED)
            FrameNotifyParent(boxId, DLG_MSG_NOTIFY_CHECK, nullptr, nullptr);
        break;
    case DLG_MSG_CHILD_BTN_CANCEL:
    case DLG_MSG_CHILD_BTN_NO:
    case DLG_MSG_CHILD_BTN_OK:
    case DLG_MSG_CHILD_BTN_YES: {
        if (notify->notifyId != CTLBTN_NOTIFY_CLICKED)
            break;
        const uint32_t notifyId = notify->childCode == DLG_MSG_CHILD_BTN_CANCEL ? DLG_MSG_NOTIFY_CANCEL
                                  : notify->childCode == DLG_MSG_CHILD_BTN_NO   ? DLG_MSG_NOTIFY_NO
                                  : notify->childCode == DLG_MSG_CHILD_BTN_OK   ? DLG_MSG_NOTIFY_OK
                                                                                : DLG_MSG_NOTIFY_YES;
        DlgMsgClose(boxId, notifyId, 0);
        break;
    }
    }
}

void Handle(const CtlMsgHdr* hdr, void* msg, void* out) {
    const uint32_t id = hdr->frameId;
    switch (hdr->msgId) {
    case FRAME_MSG_GET_BASE: {
        auto* base = static_cast<FrameMsgGetBase*>(msg);
        *base->baseProc = CtlDefDlgProc;
        *base->baseFlags = CLASS_FLAGS;
        // A box stands centred on the screen and holds the input until it is
        // answered: its owners give it no placement of its own.
        *base->styles |= FRAME_STYLE_POPUP | FRAME_STYLE_MODAL;
        break;
    }
    case FRAME_MSG_CREATE:
        Build(id, hdr->styles, static_cast<const char16_t*>(
                                   static_cast<FrameMsgCreate*>(msg)->createParam));
        break;
    case FRAME_MSG_CREATED:
        Skin(id);
        break;
    case FRAME_MSG_CHILD_NOTIFY:
        OnChildNotify(id, static_cast<const FrameMsgNotify*>(msg));
        break;
    case FRAME_MSG_RECT_CHANGED: {
        auto* changed = static_cast<const FrameMsgRectChanged*>(msg);
        LayOut(id, hdr->styles, changed->clientWidth, changed->clientHeight, true);
        break;
    }
    case FRAME_MSG_MEASURE: {
        auto* measure = static_cast<FrameMsgMeasure*>(msg);
        *measure->size = LayOut(id, hdr->styles, 0, measure->availHeight, false);
        break;
    }
    case DLG_MSG_MSG_GET_CHECKED:
        ASSERT_TEXT(out, "isChecked");
        ASSERT_TEXT(hdr->styles & DLG_MSG_STYLE_BTN_CHECK, "styles & DLG_MSG_STYLE_BTN_CHECK");
        *static_cast<uintptr_t*>(out) =
            CtlQueryValue72(FrameGetChild(id, DLG_MSG_CHILD_BTN_CHECK)) ? 1 : 0;
        break;
    case DLG_MSG_MSG_SET_TEXT:
        if (uint32_t textId = TextControl(id)) {
            ASSERT_TEXT(msg, "codedText");
            CtlTextMlSetCodedText(textId, static_cast<const char16_t*>(msg));
        }
        FrameInvalidate(id);
        break;
    case DLG_MSG_MSG_SET_CHECKED:
        ASSERT_TEXT(hdr->styles & DLG_MSG_STYLE_BTN_CHECK, "styles & DLG_MSG_STYLE_BTN_CHECK");
        CtlSendValue71(FrameGetChild(id, DLG_MSG_CHILD_BTN_CHECK), msg ? 1 : 0);
        break;
    case DLG_MSG_MSG_SET_CANCEL_TEXT:
        SetButtonText(id, DLG_MSG_CHILD_BTN_CANCEL, static_cast<const char16_t*>(msg));
        break;
    case DLG_MSG_MSG_SET_CHECK_TEXT:
        SetButtonText(id, DLG_MSG_CHILD_BTN_CHECK, static_cast<const char16_t*>(msg));
        break;
    case DLG_MSG_MSG_SET_NO_TEXT:
        SetButtonText(id, DLG_MSG_CHILD_BTN_NO, static_cast<const char16_t*>(msg));
        break;
    case DLG_MSG_MSG_SET_OK_TEXT:
        SetButtonText(id, DLG_MSG_CHILD_BTN_OK, static_cast<const char16_t*>(msg));
        break;
    case DLG_MSG_MSG_SET_YES_TEXT:
        SetButtonText(id, DLG_MSG_CHILD_BTN_YES, static_cast<const char16_t*>(msg));
        break;
    case DLG_MSG_MSG_SET_IMAGE:
        if (uint32_t imageId = FrameGetChild(id, DLG_MSG_CHILD_IMAGE)) {
            ASSERT_TEXT(msg, "picture");
            FrameSendMsg(imageId, CTL_MSG_IMAGE, msg, nullptr);
            FrameInvalidate(id);
        }
        break;
    }
}

}  // namespace

int DlgMsgProc(const CtlMsgHdr* hdr, void* msg, void* out) {
    Handle(hdr, msg, out);
    return FrameDefProc(hdr, msg, out);
}

void DlgMsgSetImageList(HFrameImageList imageList) {
    ASSERT_TEXT(imageList, "imageList");
    HFrameImageList held = HandleDuplicate(imageList);
    HandleCloseSafe(s_imageList);
    s_imageList = held;
    // Outside an event context (tools, tests) there is no exit to wait for:
    // the owner releases the list itself.
    if (PropContextGet() && EventContextGetActive()) {
        EventUnregisterHandler(EVENT_QUIT, ExitEventHandler);
        EventRegisterHandler(EVENT_QUIT, ExitEventHandler, 0);
    }
}

void DlgMsgReleaseImageList() {
    HandleCloseSafe(s_imageList);
    s_imageList = nullptr;
}

void DlgMsgClose(uint32_t boxId, uint32_t notifyId, uintptr_t value) {
    FrameNotifyParent(boxId, notifyId, reinterpret_cast<void*>(value), nullptr);
    // The parent may have destroyed the box while handling the notification.
    if (FrameIsValid(boxId) && !FrameTestStyles(boxId, DLG_MSG_STYLE_NO_DESTROY))
        FrameDestroy(boxId);
}
