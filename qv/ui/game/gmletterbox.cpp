/*
 * Runs the picture of a cinematic over the game view: black bars, skip button and count, subtitle,
 * title label and a full-cover colour overlay, each a child frame found again by its code. The
 * frame procedure passes cinematic messages to OnUiMsg, which creates, changes or destroys those
 * children; Layout places them whenever the frame's size changes or a layout is requested. What is
 * on screen is told by which children exist, and the one flag kept besides says whether End must
 * remove the title. Helpers accept a missing child, so starts and ends may come repeated or
 * unpaired.
 */
#include "qv/ui/game/gmletterbox.h"

#include <algorithm>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/handle.h"
#include "base/rtl/log.h"
#include "engine/controls/ctl.h"
#include "engine/gr/gr.h"
#include "engine/gr/grmat.h"
#include "engine/text/text.h"
#include "qv/cinematic/cinematiccli.h"
#include "qv/cinematic/cinescript.h"
#include "qv/mission/missioncli.h"
#include "qv/ui/controls/uictl.h"
#include "qv/ui/game/gmlabel.h"

namespace gmletterbox {

constexpr float PICTURE_ASPECT = 1.85f;
constexpr uint32_t KEY_FLAGS = 41;
constexpr uint32_t BLACK = 0xFF000000;
constexpr uint32_t WHITE = 0xFFFFFFFF;
constexpr uint32_t BLEND_ALPHA = 7;
constexpr uint32_t OVERLAY_MATERIAL_FLAGS = 18;
constexpr float END_FADE_SECONDS = 0.5f;
constexpr float SUBTITLE_WIDTH = 0.8f;
constexpr uint32_t SUBTITLE_TIMER = 0;

constexpr uint32_t SKIP_STYLES = 0x222100;
constexpr uint32_t SKIP_COUNT_STYLES = FRAME_STYLE_PARENT_LAYOUT | FRAME_STYLE_HIDDEN;
constexpr uint32_t BAR_STYLES = FRAME_STYLE_PARENT_LAYOUT;
constexpr uint32_t SUBTITLE_STYLES = FRAME_STYLE_PARENT_LAYOUT;
constexpr int32_t SUBTITLE_TEXT_STYLE = 11;
constexpr uintptr_t SUBTITLE_EFFECTS = 16;
// Depths rank the overlay lowest at -1, then the title at 0, the bars at 1, and the button, count
// and subtitle at 2. Keep that order when adding a child.
constexpr int32_t CONTROL_DEPTH = 2;
constexpr int32_t BAR_DEPTH = 1;
constexpr int32_t TITLE_DEPTH = 0;
constexpr int32_t OVERLAY_DEPTH = -1;

constexpr uint32_t TEXT_SKIP = 755;
constexpr uint32_t TEXT_SKIP_COUNT = 756;  // %num1% of %num2%
constexpr uint32_t TEXT_TITLE = 47340;
constexpr uint32_t TEXT_TITLE_SUB = 47341;
// In seconds, about 83 minutes, and below the label's limit of 65535: the title stands until End
// destroys it instead of timing out.
constexpr float TITLE_SECONDS = 5000;

// Each message listed here has a case in OnUiMsg. A new one needs both: the registration in Create
// and the case.
constexpr uint32_t MESSAGES[] = {
    UI_MSG_CINE_NOTIFY,   UI_MSG_CINE_START,    UI_MSG_CINE_TEXT,    UI_MSG_CINE_CAPTION,
    UI_MSG_CINE_BARS,     UI_MSG_CINE_END,      UI_MSG_CINE_FLAGGED, UI_MSG_CINE_FADE_IN,
    UI_MSG_CINE_FADE_OUT, UI_MSG_MISSION_PLAYER_FLAGS,
};

// The frame's own state, in its class slot.
struct Effects {
    // The running cinematic's start came without a record: its end takes
    // the title label the start put up.
    bool titleFromStart = false;
};

// Valid only between Create, which fills the slot, and the destroy message, which frees and zeroes
// it; asserts on an empty slot.
Effects& State(const FrameMsgHdr* hdr) {
    ASSERT_TEXT(*hdr->param, "effects");
    return *reinterpret_cast<Effects*>(*hdr->param);
}

void* Coded(const char16_t* coded) {
    return const_cast<char16_t*>(coded);
}

// The bars key is registered only while the mission flag is set, so this must run again, after
// dropping the old keys, whenever the player flags change.
void RegisterKeys(uint32_t frameId) {
    if (MissionCliGetFlag2())
        FrameRegisterKey(frameId, GM_CINE_KEY_BARS, KEY_FLAGS);
}

// Repeating a state does nothing. The two bars are made and destroyed together, so the bottom one
// alone tells whether they stand; a missing top bar then asserts.
void Bars(uint32_t frameId, bool on) {
    if (on) {
        if (FrameGetChild(frameId, GM_CINE_CHILD_BAR_BOTTOM))
            return;
        const HGrMaterial black = GrMaterialCreateSolidColorFlags(BLACK, 0, 0);
        for (uint32_t code : {GM_CINE_CHILD_BAR_BOTTOM, GM_CINE_CHILD_BAR_TOP}) {
            const uint32_t bar = FrameCreate(frameId, BAR_STYLES, code, CtlImgProc, nullptr);
            FrameSetDepth(bar, BAR_DEPTH);
            CtlImgSetMaterial(bar, black, {1, 1}, {1, 1}, {0, 0});
        }
        // Both bars share the one material, so the handle is closed only after the loop.
        HandleCloseSafe(black);
        // The new bars have no position until Layout runs.
        FrameRequestLayout(frameId);
        return;
    }
    const uint32_t bottom = FrameGetChild(frameId, GM_CINE_CHILD_BAR_BOTTOM);
    if (!bottom)
        return;
    const uint32_t top = FrameGetChild(frameId, GM_CINE_CHILD_BAR_TOP);
    ASSERT_TEXT(top, "barTopFrameId");
    FrameDestroy(bottom);
    FrameDestroy(top);
}

// Child 3 covers the view in one colour: faded in over the seconds, or at
// once.
void Overlay(uint32_t frameId, uint32_t color, uint32_t blend, float seconds) {
    uint32_t overlay = FrameGetChild(frameId, GM_CINE_CHILD_OVERLAY);
    if (!overlay) {
        overlay = FrameCreate(frameId, FRAME_STYLE_FILL_PARENT, GM_CINE_CHILD_OVERLAY, CtlImgProc, nullptr);
        // Starts invisible so that a new overlay does not show before its fade below sets the
        // opacity.
        FrameSetOpacity(overlay, 0);
        FrameSetDepth(overlay, OVERLAY_DEPTH);
    }
    // The blend comes straight from the fade-out message, so values from the first effect
    // operation upwards are replaced before the material is built.
    if (blend >= GR_TEXOP_FIRST_EFFECT) {
        LogMsg(2, "GmCinematic: overlay blend %u is no layer operation; blended by alpha", blend);
        blend = BLEND_ALPHA;
    }
    const HGrTexture texture = GrTextureCreateSolidColor(color);
    const HGrMaterial material =
        GrMaterialCreate(1, &texture, &blend, nullptr, nullptr, nullptr, OVERLAY_MATERIAL_FLAGS, 0);
    HandleCloseSafe(texture);
    CtlImgSetMaterial(overlay, material, {1, 1}, {1, 1}, {0, 0});
    HandleCloseSafe(material);
    // A new fade replaces one still running (a fade-out would destroy it).
    if (seconds > 0)
        FrameFadeOpacity(overlay, 0, 1, seconds, FRAME_FADE_FROM_SOURCE);
    else
        FrameFadeOpacity(overlay, 1, 1, 0, FRAME_FADE_FROM_SOURCE);
}

// Fades the overlay to nothing and destroys it at the end of the fade; negative seconds count as
// 0. Without an overlay nothing happens.
void OverlayOut(uint32_t frameId, float seconds) {
    if (const uint32_t overlay = FrameGetChild(frameId, GM_CINE_CHILD_OVERLAY))
        FrameFadeOpacity(overlay, 1, 0, seconds > 0 ? seconds : 0, FRAME_FADE_DESTROY);
}

void RemoveSubtitle(uint32_t frameId) {
    // The timer belongs to the parent frame, not to the subtitle, so destroying the subtitle would
    // not stop it; left running, it would take down the next subtitle early.
    FrameKillTimer(frameId, SUBTITLE_TIMER);
    if (const uint32_t subtitle = FrameGetChild(frameId, GM_CINE_CHILD_SUBTITLE))
        FrameDestroy(subtitle);
}

// GmLabelShow fades out every other label first, so a caption replaces the title before it. Flag 0
// keeps the sub text in the plain style, and seconds of 0 or less show for 4.
uint32_t ShowTitle(uint32_t frameId, const char16_t* text, const char16_t* subText, float seconds) {
    const GmLabelRequest request{text, subText, 0, seconds, WHITE};
    const uint32_t title = GmLabelShow(frameId, GM_CINE_CHILD_TITLE, &request);
    FrameSetDepth(title, TITLE_DEPTH);
    return title;
}

// A start while a skip button stands (a start the server repeated) keeps
// the button and count it finds and does the rest.
void Start(const FrameMsgHdr* hdr, bool withRecord) {
    const uint32_t id = hdr->frameId;
    // Button and count are checked separately, so if just one is left over, the other is still
    // created.
    const bool skip = FrameGetChild(id, GM_CINE_CHILD_SKIP);
    const bool count = FrameGetChild(id, GM_CINE_CHILD_SKIP_COUNT);
    if (skip || count)
        LogMsg(2, "GmCinematic: a cinematic starts while the last one's skip button stands; kept");
    if (!skip) {
        const uint32_t button =
            FrameCreate(id, SKIP_STYLES, GM_CINE_CHILD_SKIP, UiCtlBtnProc, Coded(TextBuildCodedId(TEXT_SKIP)));
        FrameSetDepth(button, CONTROL_DEPTH);
    }
    if (!count) {
        const uint32_t text = FrameCreate(id, SKIP_COUNT_STYLES, GM_CINE_CHILD_SKIP_COUNT, CtlTextProc, nullptr);
        FrameSetDepth(text, CONTROL_DEPTH);
    }
    Bars(id, true);
    // Without a record there is nothing else to show, so the view goes black at once and the stock
    // title stands on it.
    if (!withRecord) {
        Overlay(id, BLACK, BLEND_ALPHA, 0);
        ShowTitle(id, TextBuildCodedId(TEXT_TITLE), TextBuildCodedId(TEXT_TITLE_SUB), TITLE_SECONDS);
    }
    // Set on every start, so the latest one decides whether End removes the title.
    State(hdr).titleFromStart = !withRecord;
    FrameRequestLayout(id);
}

// An end without a start (the server's) finds no skip button and does the
// rest.
void End(const FrameMsgHdr* hdr) {
    const uint32_t id = hdr->frameId;
    const uint32_t skip = FrameGetChild(id, GM_CINE_CHILD_SKIP);
    const uint32_t count = FrameGetChild(id, GM_CINE_CHILD_SKIP_COUNT);
    if (!skip || !count)
        LogMsg(2, "GmCinematic: a cinematic ends without its skip button");
    if (skip)
        FrameDestroy(skip);
    if (count)
        FrameDestroy(count);
    Bars(id, false);
    RemoveSubtitle(id);
    // The overlay outlives this call by its half-second fade and destroys itself.
    OverlayOut(id, END_FADE_SECONDS);
    Effects& state = State(hdr);
    // Labels from captions are otherwise left to run out by their own display time.
    if (state.titleFromStart) {
        state.titleFromStart = false;
        if (const uint32_t title = FrameGetChild(id, GM_CINE_CHILD_TITLE))
            FrameDestroy(title);
    }
}

// Ignored before a start has made the count text or when the message has no record. A count of 2
// with a total of 5 fills the two numbers in that order and shows the text; a count of 0 hides it
// again.
void SkipCount(uint32_t frameId, const UiMsgCineSkipCount* msg) {
    const uint32_t text = FrameGetChild(frameId, GM_CINE_CHILD_SKIP_COUNT);
    if (!text || !msg)
        return;
    CtlTextSetCodedText(text, TextBuildCoded(TEXT_SKIP_COUNT, {{TEXT_PARAM_NUM1, msg->count},
                                                               {TEXT_PARAM_NUM1 + 1, msg->total}}));
    FrameShow(text, msg->count != 0);
}

// Texts of the server's script: coded strings, checked before a window
// takes them.
bool TextOk(const char16_t* coded) {
    return coded && TextValidateCoded(coded);
}

// A missing or invalid text returns before the removal, so the subtitle already standing keeps its
// place and its timer. A valid one replaces it and restarts the timer: 2500 milliseconds become
// 2.5 seconds.
void Subtitle(uint32_t frameId, const UiMsgCineText* msg) {
    if (!msg || !TextOk(msg->text))
        return;
    RemoveSubtitle(frameId);
    const uint32_t subtitle =
        FrameCreate(frameId, SUBTITLE_STYLES, GM_CINE_CHILD_SUBTITLE, CtlTextMlProc, nullptr);
    FrameSetDepth(subtitle, CONTROL_DEPTH);
    FrameSetTextStyle(subtitle, SUBTITLE_TEXT_STYLE);
    FrameSendMsg(subtitle, CTLTEXTML_MSG_SET_EFFECTS, reinterpret_cast<void*>(SUBTITLE_EFFECTS), nullptr);
    CtlTextMlSetCodedText(subtitle, msg->text);
    FrameSetTimer(frameId, SUBTITLE_TIMER, float(msg->milliseconds) / 1000.0f);
    FrameRequestLayout(frameId);
}

void Caption(uint32_t frameId, const UiMsgCineCaption* msg) {
    if (!msg || !TextOk(msg->a))
        return;
    // An invalid main text drops the whole caption, but an empty or invalid sub text only drops
    // the sub text.
    const char16_t* sub = msg->b && *msg->b && TextOk(msg->b) ? msg->b : nullptr;
    ShowTitle(frameId, msg->a, sub, float(msg->value) / 1000.0f);
}

// Negative room is raised to 0 before the child is asked for its size.
FrameSize Measure(uint32_t frameId, float width, float height) {
    return FrameCalcSize(frameId, {std::max(width, 0.0f), std::max(height, 0.0f)});
}

// y grows upwards: the bottom bar lies at 0, the top one at height - bar. The bar height is used
// even while no bars stand, so texts and button keep their places when the bars are toggled. At
// 1920 x 1080 a bar is 67.5 high, so the top bar starts at 1012.5.
void Layout(uint32_t frameId, float width, float height) {
    const float bar = GmCinematicBarHeight(width, height);
    if (const uint32_t bottom = FrameGetChild(frameId, GM_CINE_CHILD_BAR_BOTTOM))
        FrameSetPosition(bottom, {0, 0}, {width, bar});
    if (const uint32_t top = FrameGetChild(frameId, GM_CINE_CHILD_BAR_TOP))
        FrameSetPosition(top, {0, height - bar}, {width, bar});
    if (const uint32_t skip = FrameGetChild(frameId, GM_CINE_CHILD_SKIP)) {
        const FrameSize size = Measure(skip, width, bar);
        FrameSetPosition(skip, {width - size.w, 0}, size);
    }
    if (const uint32_t count = FrameGetChild(frameId, GM_CINE_CHILD_SKIP_COUNT)) {
        const FrameSize size = Measure(count, width, bar);
        // Centred in the top bar's band: at 1080 high with a bar of 67.5, a text 40 high gets y =
        // 1080 - 33.75 - 20 = 1026.25.
        FrameSetPosition(count, {(width - size.w) / 2, height - bar / 2 - size.h / 2}, size);
    }
    if (const uint32_t subtitle = FrameGetChild(frameId, GM_CINE_CHILD_SUBTITLE)) {
        // The subtitle gets at most 80% of the width to wrap in, 1536 of 1920, and is centred in
        // the bottom bar's band.
        const FrameSize size = Measure(subtitle, width * SUBTITLE_WIDTH, bar);
        FrameSetPosition(subtitle, {(width - size.w) / 2, bar / 2 - size.h / 2}, size);
    }
}

// The state goes into the slot before the messages are registered, since Start and End assert on
// it.
void Create(const FrameMsgHdr* hdr) {
    const uint32_t id = hdr->frameId;
    *hdr->param = reinterpret_cast<uintptr_t>(new Effects);
    FrameSetMouseFlags(id, 0, FRAME_MOUSE_ALL);
    RegisterKeys(id);
    // A frame made with this style begins covered in black, until a fade-in message or the
    // cinematic's end clears it.
    if (FrameTestStyles(id, GM_CINE_STYLE_BLACK))
        Overlay(id, BLACK, BLEND_ALPHA, 0);
    for (uint32_t msgId : MESSAGES)
        FrameRegisterMsg(id, msgId);
}

// Answers the cinematic's messages; false for any other.
bool OnUiMsg(const FrameMsgHdr* hdr, void* msg) {
    const uint32_t id = hdr->frameId;
    switch (hdr->msgId) {
        case UI_MSG_CINE_NOTIFY:
            SkipCount(id, static_cast<const UiMsgCineSkipCount*>(msg));
            return true;
        case UI_MSG_CINE_START:
            Start(hdr, msg != nullptr);
            return true;
        case UI_MSG_CINE_TEXT:
            Subtitle(id, static_cast<const UiMsgCineText*>(msg));
            return true;
        case UI_MSG_CINE_CAPTION:
            Caption(id, static_cast<const UiMsgCineCaption*>(msg));
            return true;
        case UI_MSG_CINE_BARS:
            if (msg)
                Bars(id, static_cast<const UiMsgCineBars*>(msg)->on != 0);
            return true;
        case UI_MSG_CINE_END:
            End(hdr);
            return true;
        // Only disables the button; it stays in place until End destroys it.
        case UI_MSG_CINE_FLAGGED:
            if (const uint32_t skip = FrameGetChild(id, GM_CINE_CHILD_SKIP))
                FrameEnable(skip, 0);
            return true;
        // Fading the picture in means fading the overlay out, and the fade-out message below puts
        // the overlay up.
        case UI_MSG_CINE_FADE_IN:
            if (msg)
                OverlayOut(id, static_cast<const UiMsgCineFadeIn*>(msg)->seconds);
            return true;
        case UI_MSG_CINE_FADE_OUT:
            if (const auto* fade = static_cast<const UiMsgCineFadeOut*>(msg))
                Overlay(id, fade->color, fade->mode, fade->seconds);
            return true;
        case UI_MSG_MISSION_PLAYER_FLAGS:
            // Old keys are dropped first, so the bars key is neither registered twice nor kept
            // after the flag is cleared.
            FrameUnregisterAllKeys(id);
            RegisterKeys(id);
            return true;
        default:
            return false;
    }
}

}  // namespace gmletterbox

// Height of one bar: half of what is left over beside a 1.85:1 picture, held between 1/16 and 1/4
// of the height. 1920 x 1080 leaves about 42, less than 1080 / 8 = 135, so a bar is 67.5; 1000 x
// 1000 leaves about 459, so a bar is about 230; 500 x 1000 leaves about 730, cut to 500, so a bar
// is 250.
float GmCinematicBarHeight(float width, float height) {
    using namespace gmletterbox;
    return std::max(height / 8, std::min(height - width / PICTURE_ASPECT, height / 2)) / 2;
}

// Worked out from the whole screen, whether or not bars are shown; the insets match the frame's
// own bars when its client area is as large as the screen.
void GmCinematicCalcBars(FrameRectF* insets) {
    ASSERT_TEXT(insets, "insets");
    const FrameSize root = FrameGetScreenSize();
    const float bar = GmCinematicBarHeight(root.w, root.h);
    *insets = {0, bar, 0, bar};
}

int GmCinematicEffectsProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    using namespace gmletterbox;
    const uint32_t id = hdr->frameId;
    switch (hdr->msgId) {
        case FRAME_MSG_CREATE:
            Create(hdr);
            break;
        case FRAME_MSG_DESTROY:
            delete reinterpret_cast<Effects*>(*hdr->param);
            *hdr->param = 0;
            break;
        case FRAME_MSG_KEY_DOWN: {
            const auto* key = static_cast<const FrameMsgKey*>(msg);
            // The flag is tested again at the press, not only when the key was registered. A press
            // that toggles the bars returns 1 and skips the default procedure.
            if (key->key == GM_CINE_KEY_BARS && MissionCliGetFlag2()) {
                Bars(id, !FrameGetChild(id, GM_CINE_CHILD_BAR_BOTTOM));
                return 1;
            }
            break;
        }
        case FRAME_MSG_CHILD_NOTIFY: {
            const auto* notify = static_cast<const FrameMsgNotify*>(msg);
            // Disabling the button before the request means one skip request per button: later
            // clicks fail the enabled test.
            if (notify->childCode == GM_CINE_CHILD_SKIP && notify->notifyId == CTLBTN_NOTIFY_CLICKED &&
                FrameIsEnabled(notify->childId)) {
                FrameEnable(notify->childId, 0);
                CinematicCliRequestSkip();
            }
            break;
        }
        case FRAME_MSG_TIMER:
            if (static_cast<const FrameMsgTimer*>(msg)->code == SUBTITLE_TIMER)
                RemoveSubtitle(id);
            return 0;
        case FRAME_MSG_RECT_CHANGED: {
            const auto* changed = static_cast<const FrameMsgRectChanged*>(msg);
            Layout(id, changed->clientWidth, changed->clientHeight);
            break;
        }
        // The frame takes all the room it is offered, as it has to span the whole view.
        case FRAME_MSG_MEASURE: {
            const auto* measure = static_cast<const FrameMsgMeasure*>(msg);
            *measure->size = {measure->availWidth, measure->availHeight};
            return 0;
        }
        default:
            // Only ids above FRAME_MSG_EX can be the cinematic's messages. The answered ones end
            // here, while the rest, creation and destruction included, go on to the default
            // procedure.
            if (hdr->msgId > FRAME_MSG_EX && OnUiMsg(hdr, msg))
                return 0;
            break;
    }
    return FrameDefProc(hdr, msg, out);
}
