/*
 * Dresses the engine's edit boxes and the input method's windows in the game's look. The two edit
 * procedures each name an engine procedure as their base and push UiCtlEditBoxProc over the new
 * frame; that shared procedure draws the box's parts and text, and names the procedures for the
 * child windows. The candidate and reading windows take their background from a pushed background
 * class instead. Messages that a look does not answer go on down to the base. Caret, selection and
 * indicator drawing depends on handles made when the edit box class registers and released when it
 * unregisters.
 */
#include "qv/ui/controls/uictledit.h"

#include <utility>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/ime/ime.h"
#include "base/rtl/handle.h"
#include "base/rtl/log.h"
#include "engine/controls/ctl.h"
#include "engine/controls/ctledit.h"
#include "engine/controls/ctleditac.h"
#include "engine/controls/ctlimecand.h"
#include "engine/controls/ctltextsel.h"
#include "engine/event/event.h"
#include "engine/gr/gr.h"
#include "engine/text/text.h"
#include "qv/ui/controls/uictl.h"
#include "qv/ui/controls/uictlpriv.h"

namespace {

constexpr uint32_t EDIT_TEXT_COLOR = 0xFFF0F0F0, EDIT_TEXT_DISABLED = 0xFFA0A0A0;
constexpr unsigned EDIT_TEXT_LAYER = 6;

constexpr uint32_t CARET_COLOR = 0xFFF0F0F0, SELECT_COLOR = 0x60A096DC;
constexpr unsigned LOOK_MATERIAL_FLAGS = 0x3E0;

enum : uint32_t {
    ART_EDIT = 134716,
    ART_EDIT_FOCUSED = 134717,
    ART_IME_INDICATORS = 8959,  // 24 images of 17 x 17 in 128 x 128
    ART_AUTOCOMPLETE = 142998,
    ART_IMECAND_BTN_PUSHED = 134698,
    ART_IMECAND_BTN_HOT = 134696,
    ART_IMECAND_CHECK = 157942,  // the check mark is the cell at (32, 0) of 64 x 64
};
constexpr unsigned IME_INDICATOR_IMAGES = 24;
constexpr uint32_t IME_MODES_CHT = 11, IME_MODES_CHS = 8;
// Mode 0 never uses these offsets. Modes 1 to 11 of the first set give images 5 to 15, modes 1 to
// 8 of the second give 16 to 23, which is the last of the 24 images. Raising a mode limit without
// new images would make the ranges overlap or run past the end.
constexpr uint32_t IME_FIRST_CHT = 4, IME_FIRST_CHS = 15;  // image = mode + first

constexpr uint32_t IME_WINDOW_BACKGROUND = 4;  // UiCtlBackgroundProc's look
constexpr uint32_t IME_PAGE_TEXT_FLAGS = 17;

// One set for every edit box: from the look's first use to the frame
// system's end.
HGrMaterial s_editCaretMaterial;
HGrMaterial s_editSelectMaterial;
HFrameImageList s_editImeImageList;
// The last state the indicator refused, so a refused state is logged once
// however often the boxes redraw.
std::pair<uint32_t, uint32_t> s_refusedImeState{0, 0};

// Runs once per class registration. The assertion catches a second set being made over a live one;
// ReleaseShared nulls the handles, so registering again after an unregister passes.
void CreateShared() {
    ASSERT_TEXT(!s_editCaretMaterial, "!s_editCaretMaterial");
    s_editCaretMaterial = GrMaterialCreateSolidColorFlags(CARET_COLOR, LOOK_MATERIAL_FLAGS, 0);
    s_editSelectMaterial = GrMaterialCreateSolidColorFlags(SELECT_COLOR, LOOK_MATERIAL_FLAGS, 0);
    s_editImeImageList = FrameImageListCreate(17, 7, 0, {17, 17}, {128, 128}, UiCtlArtPath(ART_IME_INDICATORS).path,
                                              IME_INDICATOR_IMAGES);
}

// Takes the handle by reference so that the shared variable itself becomes null. A handle that is
// already null is not closed, and drawing code that tests for null then skips the part.
template <class H>
void ReleaseHandle(H& handle) {
    if (handle)
        HandleClose(handle);
    handle = nullptr;
}

void ReleaseShared() {
    ReleaseHandle(s_editCaretMaterial);
    ReleaseHandle(s_editSelectMaterial);
    ReleaseHandle(s_editImeImageList);
    // Forgetting the refused state lets it be logged again after the class registers anew.
    s_refusedImeState = {0, 0};
}

// The rectangle here holds four distances, one for each side, and not two corners.
void WriteInsets(void* out, FrameRectF insets) {
    *static_cast<FrameRectF*>(out) = insets;
}

// The message carries a pointer to the asker's variable, so the base is written through it and not
// into the message.
void NameBase(void* msg, FrameProc base) {
    *static_cast<FrameMsgGetBase*>(msg)->baseProc = base;
}


// The indicator's image for the input method's language and state word,
// or -1 for none. The state is the desktop's: a mode the images do not
// cover is refused, not trusted.
int ImeIndicatorImage(uint32_t language, uint32_t state) {
    // The edit marks a language of its own while it switches the input
    // method on; only the input method's languages have images.
    if (language == IME_LANG_OTHER || language > IME_LANG_JAPANESE)
        return -1;
    // The high 16 bits are the mode. A state of 0x00030001 has mode 3, which for IME_LANG_CHT
    // gives image 3 + 4 = 7.
    const uint32_t mode = state >> 16;
    // Without a mode the low bits decide: any bit set shows the image numbered as the language,
    // and a state of 0 shows image 0.
    if (!mode)
        return state ? int(language) : 0;
    if (language == IME_LANG_CHT && mode <= IME_MODES_CHT)
        return int(mode + IME_FIRST_CHT);
    if (language == IME_LANG_CHS && mode <= IME_MODES_CHS)
        return int(mode + IME_FIRST_CHS);
    // A mode above its language's limit ends here, and so does any nonzero mode of a language that
    // has no mode images.
    if (s_refusedImeState != std::pair{language, state}) {
        s_refusedImeState = {language, state};
        LogMsg(2, "Edit: input-method mode %u of language %u has no indicator", unsigned(mode), unsigned(language));
    }
    return -1;
}

void AddMaterial(uint32_t frameId, const FrameMsgDraw* draw, HGrMaterial material) {
    if (material)
        FrameContentAddMaterial(frameId, &draw->rect, material, {0, 0}, {1, 1}, draw->layer, draw->outModel);
}

// The parts the look draws itself (true); the others go on down.
bool DrawEditPart(uint32_t frameId, const FrameMsgDraw* draw) {
    // True means the part is settled, even when nothing was drawn for it; the message then stops
    // at the look and the engine's own version of the part does not appear.
    switch (draw->element) {
    case CTL_EDIT_ELEMENT_BACKGROUND: {
        // A box with a nonzero CtlGetValue70 keeps the plain art even while it has the key focus.
        const bool focused = FrameHasKeyFocus(frameId) && !CtlGetValue70(frameId);
        UiCtlAddNineSlice(frameId, draw->rect, focused ? ART_EDIT_FOCUSED : ART_EDIT, {32, 16}, draw->layer,
                          draw->outModel);
        return true;
    }
    case CTL_EDIT_ELEMENT_CARET:
        AddMaterial(frameId, draw, s_editCaretMaterial);
        return true;
    case CTL_EDIT_ELEMENT_SELECTION:
        AddMaterial(frameId, draw, s_editSelectMaterial);
        return true;
    case CTL_EDIT_ELEMENT_INDICATOR: {
        if (!FrameHasKeyFocus(frameId))
            return true;
        const int image = ImeIndicatorImage(EventGetImeLanguage(), EventGetImeMode());
        // Either a refused state (-1) or a missing image list leaves the indicator blank. The sign
        // must be tested before the cast to unsigned, which would turn -1 into a huge index.
        if (image >= 0 && s_editImeImageList)
            FrameContentAddImage(frameId, &draw->rect, s_editImeImageList, unsigned(image), draw->layer,
                                 draw->outModel);
        return true;
    }
    default:
        return false;
    }
}

// Both kinds of edit frame wear the same look.
void PushEditLook(uint32_t frameId) {
    // The pushed procedure hears messages ahead of the one that created the frame, and passes on
    // what it leaves open with FrameDefProc.
    FrameSubclass(frameId, UiCtlEditBoxProc, 0);
}

}  // namespace

int UiCtlEditProc(const CtlMsgHdr* hdr, void* msg, void* out) {
    switch (hdr->msgId) {
    case FRAME_MSG_GET_BASE:
        NameBase(msg, CtlEditProc);
        return 0;
    case FRAME_MSG_CREATE:
        // The look is pushed before the create message goes on, so it is already in place when
        // CtlEditProc receives that message.
        PushEditLook(hdr->frameId);
        break;
    default:
        break;
    }
    return FrameDefProc(hdr, msg, out);
}

int UiCtlEditAutoCompleteProc(const CtlMsgHdr* hdr, void* msg, void* out) {
    switch (hdr->msgId) {
    case FRAME_MSG_GET_BASE:
        NameBase(msg, CtlEditAutoCompleteProc);
        return 0;
    case FRAME_MSG_CREATE:
        PushEditLook(hdr->frameId);
        break;
    // Answered in full here and not passed on. The values are matched to the fields by position,
    // so they must follow the order in which CtlAutoCompleteMetrics declares them.
    case CTL_EDITAC_MSG_METRICS:
        ASSERT_TEXT(out, "param");
        *static_cast<CtlAutoCompleteMetrics*>(out) = {UiCtlTextItemProc, UiCtlAutoCompleteListProc, 1, -1, 0, 0, 100};
        return 0;
    default:
        break;
    }
    return FrameDefProc(hdr, msg, out);
}

int UiCtlEditBoxProc(const CtlMsgHdr* hdr, void* msg, void* out) {
    const uint32_t id = hdr->frameId;
    switch (hdr->msgId) {
    case FRAME_MSG_CLASS_REGISTER:
        CreateShared();
        break;
    case FRAME_MSG_CLASS_UNREGISTER:
        ReleaseShared();
        break;
    case FRAME_MSG_DRAW_CONTENT:
        // Only parts that DrawEditPart declines travel on to the engine's procedure.
        if (DrawEditPart(id, static_cast<const FrameMsgDraw*>(msg)))
            return 0;
        break;
    // The text colour is chosen from FrameIsEnabled while CTLEDIT_MSG_DISPLAY_TEXT is handled, so
    // a change shows only after a redraw. The message still goes on to the base.
    case FRAME_MSG_ENABLE:
        FrameInvalidate(id);  // the text changes colour
        break;
    case FRAME_MSG_GET_CLIENT_INSETS:
        WriteInsets(out, {6, 3, 6, 3});
        return 0;
    case CTLEDIT_MSG_DISPLAY_TEXT: {
        // The argument record is a general one: value2 holds the text flags, and outArray is
        // untyped and must point to an array of model handles, to which the cast below commits.
        const auto* args = static_cast<const FrameMsgTextArgs*>(msg);
        FrameSetText(id, args->text, args->value, &args->rect, uint32_t(args->value2), FRAME_TEXT_STYLE_DEFAULT,
                     uint32_t(args->value3), FrameIsEnabled(id) ? EDIT_TEXT_COLOR : EDIT_TEXT_DISABLED, nullptr,
                     static_cast<CArray<HGrModel>*>(args->outArray), EDIT_TEXT_LAYER);
        return 0;
    }
    // The answer is filled in first and the message then goes on, so procedures further down find
    // it already set. The const_cast only fits the coded text to a field that is not const.
    case CTLEDIT_MSG_CAPS_WARNING: {
        ASSERT_TEXT(out, "param");
        auto* warning = static_cast<CtlEditCapsWarning*>(out);
        warning->createParam = const_cast<char16_t*>(TextBuildCodedId(UI_CTL_EDIT_TEXT_CAPS_LOCK));
        warning->proc = UiCtlTipProc;
        break;
    }
    case CTLEDIT_MSG_CHILD_PROCS:
        ASSERT_TEXT(out, "param");
        *static_cast<CtlEditChildProcs*>(out) = {UiCtlImeCandProc, UiCtlImeReadingProc, UiCtlScrollProc};
        break;
    default:
        break;
    }
    return FrameDefProc(hdr, msg, out);
}

// Compares the sums of the vertical edges, which are twice the centres, so no halving is needed. A
// list from 40 to 100 under a box from 100 to 120 gives 140 < 220, hence below. Equal centres
// count as not below. The frame's parent must be the edit box.
bool UiCtlAutoCompleteListIsBelow(uint32_t frameId) {
    const uint32_t parent = FrameGetParent(frameId);
    const FrameRectF own = FrameGetFrameRect(frameId);
    const FrameRectF above = FrameGetFrameRect(parent);
    return own.y0 + own.y1 < above.y0 + above.y1;
}

int UiCtlAutoCompleteListProc(const CtlMsgHdr* hdr, void* msg, void* out) {
    const uint32_t id = hdr->frameId;
    switch (hdr->msgId) {
    case FRAME_MSG_GET_CLIENT_INSETS:
        // Hanging below its edit box, the list's open edge is at the top.
        WriteInsets(out, UiCtlAutoCompleteListIsBelow(id) ? FrameRectF{4, 4, 4, 2} : FrameRectF{4, 2, 4, 4});
        return 0;
    case FRAME_MSG_DRAW_CONTENT: {
        const auto* draw = static_cast<const FrameMsgDraw*>(msg);
        // Element 0 is the list's background; other elements leave the switch and are drawn by
        // UiCtlViewProc.
        if (draw->element != 0)
            break;
        FrameRectF rect = draw->rect;
        // Exchanging the vertical edges turns the art upside down, so one image serves a list on
        // either side of the box: 40 to 100 becomes 100 to 40. The swap works on a copy because
        // the message is const.
        if (UiCtlAutoCompleteListIsBelow(id))
            std::swap(rect.y0, rect.y1);
        UiCtlAddNineSlice(id, rect, ART_AUTOCOMPLETE, {32, 32}, draw->layer, draw->outModel);
        return 0;
    }
    default:
        break;
    }
    return UiCtlViewProc(hdr, msg, out);
}

int UiCtlImeCandProc(const CtlMsgHdr* hdr, void* msg, void* out) {
    switch (hdr->msgId) {
    case FRAME_MSG_GET_BASE:
        NameBase(msg, CtlImeCandProc);
        return 0;
    case FRAME_MSG_CREATE:
        // The background class must be pushed at creation, since this procedure swallows
        // FRAME_MSG_DRAW_BACKGROUND below and the window would otherwise have no background.
        FrameSubclass(hdr->frameId, UiCtlBackgroundProc, IME_WINDOW_BACKGROUND);
        break;
    case FRAME_MSG_DRAW_BACKGROUND:
        return 0;  // the background class above drew the game's
    case CTL_IMECAND_MSG_METRICS:
        ASSERT_TEXT(out, "param");
        *static_cast<CtlImeCandMetrics*>(out) = {UiCtlImeCandNextProc, UiCtlImeCandPrevProc, UiCtlImeCandEntryProc,
                                                 UiCtlScrollProc,      UiCtlImeCandPageProc, 2,
                                                 3,                    6,                    16,
                                                 60,                   24};
        return 0;
    default:
        break;
    }
    return FrameDefProc(hdr, msg, out);
}

namespace {

// The pressed shift of the candidate window's buttons: the content moves
// 2 right and 2 down while the button is held.
FrameRectF PressedShift(uint32_t frameId, float inset) {
    if (!CtlQueryValue73(frameId))
        return {inset, inset, inset, inset};
    // What two sides gain the other two lose, so the content keeps its size while it moves: an
    // inset of 4 becomes 6, 6, 2, 2, still 8 across each axis.
    return {inset + 2, inset + 2, inset - 2, inset - 2};
}

int ImeCandPageButton(const CtlMsgHdr* hdr, void* msg, void* out, const char16_t* text) {
    switch (hdr->msgId) {
    case FRAME_MSG_CREATE: {
        // The button handles its creation first, so the text is set on a button that has already
        // been through its own create step. Its result is kept and returned as the answer to the
        // message.
        const int result = UiCtlImeCandBtnProc(hdr, msg, out);
        CtlBtnSetText(hdr->frameId, text);
        return result;
    }
    case FRAME_MSG_GET_CLIENT_INSETS:
        // Answered before UiCtlImeCandBtnProc sees it, so the page buttons get an inset of 4 in
        // place of that procedure's 10.
        WriteInsets(out, PressedShift(hdr->frameId, 4));
        return 0;
    default:
        break;
    }
    return UiCtlImeCandBtnProc(hdr, msg, out);
}

}  // namespace

// The next and previous buttons differ only in their text; everything else, including the base
// they name, comes from the shared helper and UiCtlImeCandBtnProc.
int UiCtlImeCandNextProc(const CtlMsgHdr* hdr, void* msg, void* out) {
    return ImeCandPageButton(hdr, msg, out, u">");
}

int UiCtlImeCandPrevProc(const CtlMsgHdr* hdr, void* msg, void* out) {
    return ImeCandPageButton(hdr, msg, out, u"<");
}

int UiCtlImeCandBtnProc(const CtlMsgHdr* hdr, void* msg, void* out) {
    const uint32_t id = hdr->frameId;
    switch (hdr->msgId) {
    case FRAME_MSG_GET_BASE:
        NameBase(msg, UiCtlBtnProc);
        return 0;
    case FRAME_MSG_DRAW_CONTENT: {
        const auto* draw = static_cast<const FrameMsgDraw*>(msg);
        // The pushed art wins over the hot art when both apply. An idle button draws nothing, yet
        // the part still counts as handled, so UiCtlBtnProc adds no background of its own.
        if (draw->element == 0) {
            if (CtlQueryValue73(id))
                UiCtlAddNineSlice(id, draw->rect, ART_IMECAND_BTN_PUSHED, {32, 32}, 0, draw->outModel);
            else if (FrameIsMouseOver(id))
                UiCtlAddNineSlice(id, draw->rect, ART_IMECAND_BTN_HOT, {32, 32}, 0, draw->outModel);
            return 0;
        }
        // The check mark's part is claimed whether or not the button is checked, which keeps the
        // base from drawing its own mark.
        if (draw->element == 1) {
            if (CtlQueryValue72(id))
                FrameContentAddArt(id, &draw->rect, UiCtlArtPath(ART_IMECAND_CHECK).path, {64, 64}, {32, 0},
                                   {32, 32}, UI_CTL_ART_VALUE, 0, 4, draw->outModel);
            return 0;
        }
        break;
    }
    case FRAME_MSG_GET_CLIENT_INSETS:
        WriteInsets(out, PressedShift(id, 10));
        return 0;
    case CTLBTN_MSG_CHECK_METRICS: {
        ASSERT_TEXT(out, "param");
        // The answer is a bare run of three floats, so the caller's buffer must have room for
        // them. The first two match the 32 by 32 cell that the check mark is drawn from.
        auto* metrics = static_cast<float*>(out);
        metrics[0] = 32, metrics[1] = 32, metrics[2] = 8;
        return 0;
    }
    default:
        break;
    }
    return FrameDefProc(hdr, msg, out);
}

int UiCtlImeCandEntryProc(const CtlMsgHdr* hdr, void* msg, void* out) {
    if (hdr->msgId == CTLTEXTSEL_MSG_DRAW_NUMBER) {
        // The selection key sits centred in its column.
        FrameMsgTextArgs args = *static_cast<const FrameMsgTextArgs*>(msg);
        // The centring flag is added to a copy of the arguments, which leaves the sender's record
        // as it was; flags already set are kept.
        args.value2 |= int(FRAME_TEXT_CENTER);
        return UiCtlTextItemProc(hdr, &args, out);
    }
    return UiCtlTextItemProc(hdr, msg, out);
}

int UiCtlImeCandPageProc(const CtlMsgHdr* hdr, void* msg, void* out) {
    switch (hdr->msgId) {
    case FRAME_MSG_GET_BASE:
        NameBase(msg, CtlTextProc);
        return 0;
    case FRAME_MSG_CREATE:
        // The frame sends this value to itself before the create message goes on to CtlTextProc.
        CtlSendValue75(hdr->frameId, IME_PAGE_TEXT_FLAGS);
        break;
    default:
        break;
    }
    return FrameDefProc(hdr, msg, out);
}

int UiCtlImeReadingProc(const CtlMsgHdr* hdr, void* msg, void* out) {
    switch (hdr->msgId) {
    case FRAME_MSG_GET_BASE:
        NameBase(msg, CtlImeReadingProc);
        return 0;
    case FRAME_MSG_CREATE:
        FrameSubclass(hdr->frameId, UiCtlBackgroundProc, IME_WINDOW_BACKGROUND);
        break;
    case FRAME_MSG_DRAW_CONTENT:
        // Only element 0 is swallowed; the window's other parts still reach CtlImeReadingProc
        // through FrameDefProc.
        if (static_cast<const FrameMsgDraw*>(msg)->element == 0)
            return 0;  // the background class above drew the game's
        break;
    default:
        break;
    }
    return FrameDefProc(hdr, msg, out);
}
