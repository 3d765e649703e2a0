// The HUD's queue entries (see the header). Every entry starts invisible
// (opacity 0) and counts its time in frame timers: code 0 ends the display
// time, the blurb's code 1 the end of its fade-out.
#include "qv/ui/game/gmhudmsg.h"

#include <algorithm>
#include <string>

#include "base/rtl/array.h"
#include "base/rtl/file.h"
#include "base/rtl/log.h"
#include "engine/controls/ctl.h"
#include "engine/controls/ctlframelist.h"
#include "engine/controls/ctlimg.h"
#include "engine/controls/ctlview.h"
#include "engine/frame/frame.h"
#include "engine/gr/gr.h"
#include "engine/text/text.h"
#include "qv/char/charcli.h"
#include "qv/char/charnotice.h"
#include "qv/char/charskill.h"
#include "qv/comm/commcli.h"
#include "qv/composite/composite.h"
#include "qv/const/constchar.h"
#include "qv/const/constmission.h"
#include "qv/const/constskill.h"
#include "qv/ui/controls/uictl.h"
#include "qv/ui/controls/uictlinstance.h"
#include "qv/ui/game/gmagentwnd.h"
#include "qv/ui/game/gmcontext.h"
#include "qv/ui/game/gmskdesc.h"
#include "qv/ui/game/gmskillwnd.h"
#include "qv/ui/uiart.h"
#include "qv/ui/uiframequeue.h"
#include "qv/ui/uistart.h"

namespace gmhudmsg {

// Also the length of the blurb's TIMER_FADED, so that its hide notice falls at the end of the
// fade.
constexpr float FADE_SECONDS = 1.0f;
constexpr uint32_t TIMER_DISPLAY = 0;
constexpr uint32_t TIMER_FADED = 1;

// Placement flags of the frame system's margins.
constexpr uint32_t PLACE_FILL = FRAME_MARGIN_FILL_WIDTH | FRAME_MARGIN_FILL_HEIGHT;                        // 96
constexpr uint32_t PLACE_TOP_LEFT = FRAME_MARGIN_LEFT | FRAME_MARGIN_TOP;                                   // 20
// The consume flag takes the placed child's width off the margins, so the child placed next gets
// the rest of the row.
constexpr uint32_t PLACE_LEFT_CONSUME = FRAME_MARGIN_LEFT | FRAME_MARGIN_TOP | FRAME_MARGIN_CONSUME_X;      // 148
constexpr uint32_t PLACE_RIGHT_CONSUME = FRAME_MARGIN_RIGHT | FRAME_MARGIN_TOP | FRAME_MARGIN_CONSUME_X;    // 152
constexpr uint32_t PLACE_ROW = FRAME_MARGIN_TOP | FRAME_MARGIN_FILL_WIDTH | FRAME_MARGIN_CONSUME_Y;         // 304
constexpr uint32_t PLACE_TEXT_LAYOUT = FRAME_MARGIN_FILL_WIDTH | FRAME_MARGIN_TOP;                          // 48
constexpr uint32_t PLACE_TEXT_MEASURE = FRAME_MARGIN_LEFT | FRAME_MARGIN_TOP | FRAME_MARGIN_CONSUME_Y;     // 276
constexpr uint32_t EDGE_LEFT_CONSUME = uint32_t(FRAME_EDGE_LEFT) | FRAME_MARGIN_CONSUME_X;                          // 132
constexpr uint32_t EDGE_RIGHT_CONSUME = uint32_t(FRAME_EDGE_RIGHT) | FRAME_MARGIN_CONSUME_X;                        // 136
// FrameMarginsParams: the width and height given are the size to take.
constexpr uint32_t PARAMS_SIZE = 0x9;

constexpr uint32_t MARKUP_STYLES = 0x300;
constexpr uint32_t TITLE_STYLES = 0x80300;
constexpr uint32_t NOTIFY_TEXT_STYLES = 0x24300;
constexpr uint32_t LIST_STYLES = 0x4280;
constexpr uint32_t LINE_STYLES = 0x300;
constexpr uint32_t PICTURE_STYLES = 0x8000;
constexpr uint32_t ITEM_IMAGE_STYLES = 0x2000;
constexpr uint32_t PREVIEW_STYLES = 0xd000;
constexpr uint32_t VIEW_STYLES = 0x20080;
constexpr uint32_t POPUP_STYLE = FRAME_STYLE_POPUP;  // 0x20

constexpr uint32_t HIGHLIGHT_COLOR = 0xFFFFEAB8;
constexpr uint32_t NOTIFY_TEXT_COLOR = 0xFFF0F0F0;
constexpr uint32_t NOTIFY_TEXT_EFFECTS = 8;
constexpr int32_t TEXT_STYLE_BODY = 7;
constexpr int32_t TEXT_STYLE_EMPHASIS = 8;
constexpr int32_t TEXT_STYLE_TITLE = 9;
constexpr int32_t TEXT_STYLE_PLAIN = 0;
constexpr uint32_t SKILL_IMAGE_MSG_SET = 87;
constexpr uint32_t PREVIEW_MSG_SET_MODEL = 74;
constexpr uint32_t PREVIEW_MSG_OPACITY = 78;
constexpr uint32_t BACKGROUND_STYLE_WORD = 1;
constexpr uint32_t CHAT_CHANNEL_NOTICE = 10;
constexpr float BULLET_SIZE = 10.0f;

// The blurb's sound: a short chime of the interface's own.
constexpr const char16_t* BLURB_SOUND = u"Sound/Interface/Blurb.wav";
constexpr uint32_t BLURB_SOUND_FLAGS = 65;

// What differs between the kinds of unlock: the title, the chat line, and the child that serves as
// icon with the size it is laid out at.
struct UnlockKind {
    uint32_t titleTextId;
    uint32_t chatTextId;
    uint32_t iconCode;
    float iconWidth, iconHeight;
};
// Indexed by the notice's kind, so the rows must keep the order of the kind values: hero, item,
// map, skill. GmUnlockBlurbProc asserts the range before a row is read.
constexpr UnlockKind UNLOCK_KINDS[GM_UNLOCK_KINDS] = {
    {55785, 55786, GM_UNLOCK_CHILD_PREVIEW, 64, 64},
    {1154, 1157, GM_UNLOCK_CHILD_ITEM_IMAGE, 52, 64},
    {1155, 1158, GM_UNLOCK_CHILD_MAP, 64, 64},
    {1156, 1159, GM_UNLOCK_CHILD_SKILL, 64, 64},
};
// The narrowest width a description is measured at. A title 120 wide would otherwise squeeze a
// long description into a tall column.
constexpr float UNLOCK_DESCRIPTION_MIN_WIDTH = 200.0f;

// Clears the child's mouse flags so the mouse reaches the entry underneath; the blurb's double
// click depends on this, as its list and line texts lie over it.
void Transparent(uint32_t frameId) {
    if (frameId)
        FrameSetMouseFlags(frameId, 0, 0xFFFFFFFF);
}

// A null text is accepted and gives an empty child. The unlock notice and the blurb lines use that
// when a text fails validation, so the child code exists either way.
uint32_t MakeMarkup(uint32_t parent, uint32_t styles, uint32_t code, const char16_t* coded, int32_t textStyle) {
    const uint32_t text = FrameCreate(parent, styles, code, CtlTextMlProc, const_cast<char16_t*>(coded));
    FrameSetTextStyle(text, textStyle);
    return text;
}

void SetHighlight(uint32_t text) {
    uint32_t color = HIGHLIGHT_COLOR;
    // The colour goes by address, unlike the messages here that carry their value in the pointer
    // itself.
    FrameSendMsg(text, CTLTEXTML_MSG_SET_TEXT_COLOR, &color, nullptr);
}

// Whether the entry is its queue's active one.
bool IsActive(uint32_t frameId) {
    // Starts at 0, so a parent that does not answer counts as not active.
    uint32_t active = 0;
    FrameNotifyParent(frameId, UI_FRAME_QUEUE_NOTIFY_IS_ACTIVE, nullptr, &active);
    return active != 0;
}

// A double click of the first button: its press record.
bool IsDoubleClick(const FrameMsgMouse* mouse) {
    return mouse && mouse->button == 0 && mouse->doubleClick;
}

// The array may or may not count its terminator, and a trailing zero is dropped: six elements
// holding Hello and a zero give a string of length 5. The count is tested first so that an empty
// array is not indexed at -1.
std::u16string DecodedMarkup(uint32_t text) {
    CArray<char16_t> decoded;
    CtlTextMlGetText(text, &decoded);
    return std::u16string(decoded.Ptr(), decoded.Count() && !decoded[decoded.Count() - 1] ? decoded.Count() - 1
                                                                                            : decoded.Count());
}

// The fade-out of the entries that go once they are seen: gone with the
// fade, the queue told at its start.
void FadeOutAndDestroy(uint32_t frameId) {
    // Without this the display timer could still fire during the fade and start it again.
    FrameKillTimer(frameId, TIMER_DISPLAY);
    // The destroy flag ends the frame with the fade, so these entries need no second timer as the
    // blurb does.
    FrameFadeOpacity(frameId, 1, 0, FADE_SECONDS, FRAME_FADE_DESTROY);
    FrameNotifyParent(frameId, UI_FRAME_QUEUE_NOTIFY_DONE_SHOWN, nullptr, nullptr);
}

// Answers the queue's hide query with 0; the callers then start a fade rather than vanish at once.
void HideQuery(void* out) {
    if (out)
        *static_cast<uint32_t*>(out) = 0;
}

// ---- the blurb

class CGmBlurb : public CUiCtlInstance {
public:
    void OnCreate(const FrameMsgCreate* msg) override;
    void OnCloseQuery(int* refuse) override;
    void OnMouseDown(const FrameMsgMouse* msg) override;
    void OnMeasure(const FrameMsgMeasure* msg) override;
    void OnTimer(const FrameMsgTimer* msg) override;

    void AddLine(const CharUiDialogButton& line);
    void Show();
    void FadeOut();
    void EndNow();
    uint32_t List() const { return FrameGetChild(m_frameId, GM_BLURB_CHILD_LIST); }

    // FLAG_FADING marks lines that were cleared but stay readable during the fade; the next
    // AddLine empties the list. FLAG_SOUND asks the next Show for the chime.
    enum : uint32_t { FLAG_FADING = 0x1, FLAG_SOUND = 0x2 };
    uint32_t m_flags = 0;
    // Counts up before use, so the first line has code 1. It is not reset when the list is
    // emptied, which keeps a new line's code apart from those of earlier lines.
    uint32_t m_nextCode = 0;
    // Limits the message about dropped lines to one for the blurb's life.
    bool m_dropLogged = false;
};

// Lines that arrived before the blurb existed are taken from the character client here; later ones
// come through the two registered messages, handled in GmBlurbProc.
void CGmBlurb::OnCreate(const FrameMsgCreate*) {
    const uint32_t list = FrameCreate(m_frameId, LIST_STYLES, GM_BLURB_CHILD_LIST, CtlFrameListProc, nullptr);
    Transparent(list);
    FrameRegisterMsg(m_frameId, UI_MSG_CHAR_DIALOG_BUTTON);
    FrameRegisterMsg(m_frameId, UI_MSG_CHAR_DIALOG_CLEAR);
    uint32_t cursor = 0;
    CharUiDialogButton line{};
    bool any = false;
    while (CharCliDialogButtonEnum(&cursor, &line)) {
        AddLine(line);
        any = true;
    }
    // With nothing to show, the queue is told at once, so an empty blurb does not hold its turn.
    if (!any)
        FrameNotifyParent(m_frameId, UI_FRAME_QUEUE_NOTIFY_DONE, nullptr, nullptr);
    FrameSetOpacity(m_frameId, 0);
}

// Adds a line and settles the list around it: starts over when the old lines are done, keeps the
// number of lines bounded and corrects the head line's bullet. It does not show the blurb; the
// caller does that or has it queued again.
void CGmBlurb::AddLine(const CharUiDialogButton& line) {
    const uint32_t list = List();
    if (!list)
        return;
    // After a clear, or when the line itself asks to replace, the list starts over, so lines on
    // their way out do not mix with new ones.
    if ((m_flags & FLAG_FADING) || (line.value & GM_BLURB_LINE_REPLACE)) {
        FrameSendMsg(list, 70, nullptr, nullptr);
        m_flags &= ~FLAG_FADING;
    }
    uint32_t first = 0;
    CtlFrameListGetRelatedItem(list, CTL_FRAMELIST_REL_FIRST, 0, &first, nullptr);
    // An empty list means a new set of lines, which earns the chime; a line added to others does
    // not ask for it here.
    if (!first) {
        m_flags |= FLAG_SOUND;
    } else {
        // The server clears its lines when it likes: the oldest go first.
        unsigned count = 0;
        for (uint32_t item = first; item; item = FrameGetRelative(list, FRAME_REL_NEXT_CHILD, item))
            ++count;
        // Makes room before the new line is added. With exactly GM_BLURB_LINES present, one is
        // destroyed and the addition brings the count back to the limit. The test on first stops
        // the loop should the list run empty.
        while (count-- >= GM_BLURB_LINES && first) {
            if (!m_dropLogged)
                LogMsg(2, "GmBlurb: more than %u lines; the oldest dropped", GM_BLURB_LINES);
            m_dropLogged = true;
            FrameDestroy(first);
            // The destroyed frame's id must not be used again, so the head is asked for anew. The
            // value left here also tells the bullet step below whether older lines remain.
            first = 0;
            CtlFrameListGetRelatedItem(list, CTL_FRAMELIST_REL_FIRST, 0, &first, nullptr);
        }
    }
    CharUiDialogButton copy = line;
    CtlFrameListAddItem(list, LINE_STYLES, ++m_nextCode, GmBlurbLineProc, &copy);
    uint32_t head = 0;
    CtlFrameListGetRelatedItem(list, CTL_FRAMELIST_REL_FIRST, 0, &head, nullptr);
    // A lone line shows no bullet. For the first line, first is 0 and the head, that same line, is
    // told 0; when a second arrives, first is set and the head is told 1. A plain head has no
    // bullet child and ignores the message.
    if (head)
        FrameSendMsg(head, GM_BLURB_LINE_MSG_SHOW_BULLET, reinterpret_cast<void*>(uintptr_t(first ? 1 : 0)), nullptr);
}

// Restarts the display from the beginning, whatever state the blurb is in. Both timers go first: a
// TIMER_FADED left over from an earlier fade would have the queue hide the blurb while it is being
// shown.
void CGmBlurb::Show() {
    FrameKillTimer(m_frameId, TIMER_DISPLAY);
    FrameKillTimer(m_frameId, TIMER_FADED);
    FrameFadeOpacity(m_frameId, 0, 1, FADE_SECONDS, 0);
    FrameSetTimer(m_frameId, TIMER_DISPLAY, GM_BLURB_SECONDS);
    if (m_flags & FLAG_SOUND) {
        // Used up here, so showing the same lines again stays silent.
        m_flags &= ~FLAG_SOUND;
        UiPlaySound(BLURB_SOUND, BLURB_SOUND_FLAGS);
    }
    FrameActivate(m_frameId);
}

// Unlike FadeOutAndDestroy this keeps the frame, since the blurb is shown again for later lines.
// The end of the fade is therefore timed separately and reported from OnTimer.
void CGmBlurb::FadeOut() {
    FrameKillTimer(m_frameId, TIMER_DISPLAY);
    FrameKillTimer(m_frameId, TIMER_FADED);
    FrameFadeOpacity(m_frameId, 1, 0, FADE_SECONDS, 0);
    FrameSetTimer(m_frameId, TIMER_FADED, FADE_SECONDS);
}

// Ends the turn with no fade. Both timers are stopped so that neither reports to the queue after
// the notice sent here.
void CGmBlurb::EndNow() {
    FrameKillTimer(m_frameId, TIMER_DISPLAY);
    FrameKillTimer(m_frameId, TIMER_FADED);
    FrameSetOpacity(m_frameId, 0);
    FrameNotifyParent(m_frameId, UI_FRAME_QUEUE_NOTIFY_DONE, nullptr, nullptr);
}

// Closing is refused because the blurb must outlive its turn and keep listening for lines; a close
// request just ends the current display.
void CGmBlurb::OnCloseQuery(int* refuse) {
    if (refuse)
        *refuse = 1;
    EndNow();
}

void CGmBlurb::OnMouseDown(const FrameMsgMouse* msg) {
    if (IsDoubleClick(msg))
        EndNow();
}

void CGmBlurb::OnMeasure(const FrameMsgMeasure* msg) {
    const uint32_t list = List();
    if (!list || !msg->size)
        return;
    // An available width of 0 or less counts as no limit and gives GM_BLURB_WIDTH; a positive one
    // can make the blurb narrower but not wider.
    const float width = msg->availWidth > 0 ? std::min(msg->availWidth, GM_BLURB_WIDTH) : GM_BLURB_WIDTH;
    *msg->size = FrameCalcSize(list, {width, msg->availHeight});
}

// The turn ends in two steps: when the display time is up the fade begins and the queue hears that
// the blurb was shown; one fade later it is asked to hide it.
void CGmBlurb::OnTimer(const FrameMsgTimer* msg) {
    if (msg->code == TIMER_DISPLAY) {
        FadeOut();
        FrameNotifyParent(m_frameId, UI_FRAME_QUEUE_NOTIFY_DONE_SHOWN, nullptr, nullptr);
    } else if (msg->code == TIMER_FADED) {
        FrameNotifyParent(m_frameId, UI_FRAME_QUEUE_NOTIFY_HIDE, nullptr, nullptr);
    }
}

// ---- the notify text

class CGmNotifyText : public CUiCtlInstance {
public:
    void OnCreate(const FrameMsgCreate* msg) override;
    void OnChildNotify(const FrameMsgNotify* msg) override;
    void OnRectChanged(const FrameMsgRectChanged* msg) override;
    void OnMeasure(const FrameMsgMeasure* msg) override;
    void OnTimer(const FrameMsgTimer* msg) override;
    void Show();

    // Seconds to display; 0 means not known yet, and TimedEntryProc then holds back the showing.
    float m_seconds = 0;
};

void CGmNotifyText::OnCreate(const FrameMsgCreate* msg) {
    const auto* record = static_cast<const GmNotifyText*>(msg->createParam);
    // Set before the check below, so that a rejected entry stays invisible as well.
    FrameSetOpacity(m_frameId, 0);
    // A server's empty text has nothing to show: the entry ends.
    if (!record || !record->codedText || !record->codedText[0] || !TextValidateCoded(record->codedText)) {
        LogMsg(2, "GmNotifyText: notify text without a text; ignored");
        FrameNotifyParent(m_frameId, UI_FRAME_QUEUE_NOTIFY_DONE, nullptr, nullptr);
        return;
    }
    // The text resolves later and reports through OnChildNotify, which is where the display time
    // comes from.
    const uint32_t text = FrameCreate(m_frameId, NOTIFY_TEXT_STYLES, 0, CtlTextProc, const_cast<char16_t*>(record->codedText));
    FrameSetTextStyle(text, TEXT_STYLE_EMPHASIS);
    FrameSendMsg(text, CTLTEXT_MSG_SET_EFFECTS, reinterpret_cast<void*>(uintptr_t(NOTIFY_TEXT_EFFECTS)), nullptr);
    uint32_t color = NOTIFY_TEXT_COLOR;
    FrameSendMsg(text, CTLTEXT_MSG_SET_COLOR, &color, nullptr);
    Transparent(text);
}

// The display time depends on the decoded text, so it is worked out when the text reports itself
// resolved. A time already set is kept, so a later notice cannot restart the display.
void CGmNotifyText::OnChildNotify(const FrameMsgNotify* msg) {
    if (msg->childCode != 0 || msg->notifyId != CTLTEXT_NOTIFY_RESOLVED || m_seconds != 0)
        return;
    CArray<char16_t> decoded;
    CtlTextGetText(FrameGetChild(m_frameId, 0), &decoded);
    // The length is measured on a terminated string; a second terminator would do no harm.
    decoded.Add(0);
    m_seconds = GmTextDisplaySeconds(decoded.Ptr());
    // The text and the queue's turn may come in either order. If the turn came first,
    // TimedEntryProc found no time and did nothing, so the entry is shown from here; if not, the
    // activation will find the time set.
    if (IsActive(m_frameId))
        Show();
}

void CGmNotifyText::Show() {
    FrameFadeOpacity(m_frameId, 0, 1, FADE_SECONDS, 0);
    // One second is added for the fade-in, then the least time applies: a text worth 5 seconds
    // runs for 6, unless GM_NOTIFY_TEXT_MIN_SECONDS is more.
    m_seconds = std::max(m_seconds + 1, GM_NOTIFY_TEXT_MIN_SECONDS);
    FrameKillTimer(m_frameId, TIMER_DISPLAY);
    FrameSetTimer(m_frameId, TIMER_DISPLAY, m_seconds);
}

void CGmNotifyText::OnRectChanged(const FrameMsgRectChanged* msg) {
    FrameRectF margins{0, 0, msg->clientWidth, msg->clientHeight};
    if (const uint32_t text = FrameGetChild(m_frameId, 0))
        FramePlaceInMargins(text, PLACE_FILL, &margins, nullptr);
}

// Measures by a trial placement at the top left and reports the space it took. A rejected entry
// has no text child and measures 0 by 0.
void CGmNotifyText::OnMeasure(const FrameMsgMeasure* msg) {
    FrameRectF margins{0, 0, msg->availWidth, msg->availHeight};
    FrameSize occupied{0, 0};
    if (const uint32_t text = FrameGetChild(m_frameId, 0))
        FrameMarginsPlace(text, PLACE_TOP_LEFT, &margins, &occupied, nullptr);
    *msg->size = occupied;
}

void CGmNotifyText::OnTimer(const FrameMsgTimer* msg) {
    if (msg->code == TIMER_DISPLAY)
        FadeOutAndDestroy(m_frameId);
}

// ---- the hint

class CGmHint : public CUiCtlInstance {
public:
    void OnCreate(const FrameMsgCreate* msg) override;
    void OnChildNotify(const FrameMsgNotify* msg) override;
    void OnLayoutDone(const FrameMsgLayoutDone* msg) override;
    void OnRectChanged(const FrameMsgRectChanged* msg) override;
    void OnMeasure(const FrameMsgMeasure* msg) override;
    void OnTimer(const FrameMsgTimer* msg) override;
    void Show();
    // The picture's child and size: 0 without one.
    uint32_t Picture(float* size) const;

    // Taken from the record when it gives a time, otherwise from the text once resolved; 0 until
    // then.
    float m_seconds = 0;
    uint32_t m_type = GM_HINT_TYPE_NONE;
    bool m_left = true;  // the picture stands at the left
};

// Makes at most one picture, either the skill in a skill bar slot or an image file, and then the
// text. The record is read without a check because GmHintProc has asserted it.
void CGmHint::OnCreate(const FrameMsgCreate* msg) {
    const auto* record = static_cast<const GmHintRecord*>(msg->createParam);
    // 2500 ms become 2.5 seconds; a record with 0 leaves the time to the text.
    m_seconds = float(record->displayMs) / 1000.0f;
    m_type = record->type;
    FrameSetTextStyle(m_frameId, TEXT_STYLE_BODY);
    // The types in this range name slots of the controlled character's skill bar: the first type
    // is slot 0, the next slot 1.
    if (m_type >= GM_HINT_TYPE_SLOT_FIRST && m_type <= GM_HINT_TYPE_SLOT_LAST) {
        uint32_t skill = 0, copy = 0;
        if (const uint32_t agent = CharCliAgentGetControlled())
            CharCliSkillbarGetHotKey(agent, m_type - GM_HINT_TYPE_SLOT_FIRST, &skill, &copy);
        // With no controlled agent or an empty slot the skill stays 0 and the hint has no picture;
        // the record's image file is not tried for these types.
        if (skill) {
            const uint32_t image = FrameCreate(m_frameId, 0, GM_HINT_CHILD_SKILL, GmSkillImageProc, nullptr);
            Transparent(image);
            FrameSendMsg(image, SKILL_IMAGE_MSG_SET, reinterpret_cast<void*>(uintptr_t(skill)), nullptr);
        }
    } else if (record->imageFileId) {
        // A picture the archive cannot give leaves the hint its text.
        const bool held = !FileHasDefaultArchive() || FileExists(nullptr, record->imageFileId, 0);
        // A file that is not held and one that yields no material both give null here and end in
        // the logged branch.
        if (HGrMaterial material = held ? UiArtMaterial(record->imageFileId, 0, 0x180) : nullptr) {
            const uint32_t image = FrameCreate(m_frameId, PICTURE_STYLES, GM_HINT_CHILD_PICTURE, CtlImgProc, nullptr);
            CtlImgSetMaterial(image, material, {96, 96}, {1, 1}, {0, 0});
            HandleClose(material);
        } else {
            LogMsg(2, "GmHint: hint picture %u is not a texture; shown without it", record->imageFileId);
        }
    }
    if (record->codedText && record->codedText[0])
        Transparent(MakeMarkup(m_frameId, MARKUP_STYLES, GM_HINT_CHILD_TEXT, record->codedText, TEXT_STYLE_BODY));
    FrameSetOpacity(m_frameId, 0);
}

// When the record gave no time, the resolved text decides it. As with the notify text, the hint is
// shown from here if its turn has already come.
void CGmHint::OnChildNotify(const FrameMsgNotify* msg) {
    if (msg->childCode != GM_HINT_CHILD_TEXT || msg->notifyId != CTLTEXTML_NOTIFY_RESOLVED || m_seconds != 0)
        return;
    m_seconds = GmTextDisplaySeconds(DecodedMarkup(msg->childId).c_str());
    if (IsActive(m_frameId))
        Show();
}

// The added second covers the fade-in. m_seconds itself is left alone, so showing the hint again
// gives it the same time, and the broadcast tells listeners which type of hint is now up.
void CGmHint::Show() {
    FrameKillTimer(m_frameId, TIMER_DISPLAY);
    FrameFadeOpacity(m_frameId, 0, 1, FADE_SECONDS, 0);
    FrameSetTimer(m_frameId, TIMER_DISPLAY, m_seconds + 1);
    uint32_t type = m_type;
    FrameBroadcastMsg(UI_MSG_HINT_SHOWN, &type, nullptr);
    FrameActivate(m_frameId);
}

// OnCreate makes one of the two children at most, so the order of the checks does not matter.
// OnMeasure and OnRectChanged both take the size from here, which keeps them in agreement.
uint32_t CGmHint::Picture(float* size) const {
    if (const uint32_t image = FrameGetChild(m_frameId, GM_HINT_CHILD_PICTURE)) {
        *size = 96;
        return image;
    }
    if (const uint32_t skill = FrameGetChild(m_frameId, GM_HINT_CHILD_SKILL)) {
        *size = 64;
        return skill;
    }
    *size = 0;
    return 0;
}

// Chooses the picture's side once the hint's position is known, by comparing its centre with the
// root's. A hint at x 100 and 200 wide has its centre at 200; in a root 1024 wide that is left of
// 512, so the picture stands at the left.
void CGmHint::OnLayoutDone(const FrameMsgLayoutDone* msg) {
    FrameSize root{};
    FrameGetMetrics(0, nullptr, &root, nullptr, nullptr);
    FramePoint corner = FrameTransformPoint({0, 0}, m_frameId, 0);
    const bool left = corner.x + msg->width / 2 < root.w / 2;
    // A new layout is requested only when the side changes; asking on every pass would make
    // layouts follow each other without end.
    if (left != m_left) {
        m_left = left;
        FrameRequestLayout(m_frameId);
    }
}

// The picture takes its square from one side, then a gap of 4, and the text gets the rest: in a
// client 300 wide with a picture of 96 the text has 200.
void CGmHint::OnRectChanged(const FrameMsgRectChanged* msg) {
    FrameRectF margins{0, 0, msg->clientWidth, msg->clientHeight};
    float size = 0;
    if (const uint32_t picture = Picture(&size)) {
        FrameMarginsParams params{PARAMS_SIZE, size, size, 0, 0, 0, 0};
        FramePlaceInMargins(picture, m_left ? PLACE_LEFT_CONSUME : PLACE_RIGHT_CONSUME, &margins, &params);
        FrameMarginsInset(4, m_left ? EDGE_LEFT_CONSUME : EDGE_RIGHT_CONSUME, &margins);
    }
    if (const uint32_t text = FrameGetChild(m_frameId, GM_HINT_CHILD_TEXT))
        FramePlaceInMargins(text, PLACE_TEXT_LAYOUT, &margins, nullptr);
}

// Mirrors OnRectChanged with trial placements, and must keep the same sizes and gap or the text
// would be laid out in a width it was not measured for. A picture of 96 and a text of 180 by 40
// give 280 by 96.
void CGmHint::OnMeasure(const FrameMsgMeasure* msg) {
    FrameRectF margins{0, 0, msg->availWidth, msg->availHeight};
    FrameSize occupied{0, 0};
    float size = 0;
    if (const uint32_t picture = Picture(&size)) {
        FrameMarginsParams params{PARAMS_SIZE, size, size, 0, 0, 0, 0};
        FrameMarginsPlace(picture, m_left ? PLACE_LEFT_CONSUME : PLACE_RIGHT_CONSUME, &margins, &occupied, &params);
        // The gap is counted into the occupied size as well as taken off the margins, so it
        // becomes part of the reported width.
        FrameMarginsConsume(4, m_left ? EDGE_LEFT_CONSUME : EDGE_RIGHT_CONSUME, &margins, &occupied);
    }
    FrameSize text{0, 0};
    if (const uint32_t child = FrameGetChild(m_frameId, GM_HINT_CHILD_TEXT)) {
        // The text is measured into a size of its own, because its width is added to the picture's
        // below and must not be counted twice.
        FrameRectF rest = margins;
        FrameMarginsPlace(child, PLACE_TEXT_MEASURE, &rest, &text, nullptr);
    }
    *msg->size = {occupied.w + text.w, std::max(size, text.h)};
}

void CGmHint::OnTimer(const FrameMsgTimer* msg) {
    if (msg->code == TIMER_DISPLAY)
        FadeOutAndDestroy(m_frameId);
}

// ---- the unlock notice

class CGmUnlockBlurb : public CUiCtlInstance {
public:
    void OnCreate(const FrameMsgCreate* msg) override;
    void OnChildNotify(const FrameMsgNotify* msg) override;
    void OnDestroy() override {
        // The composite belongs to this entry from MakeIcon on and is released here.
        if (m_composite)
            HandleClose(m_composite);
        m_composite = nullptr;
    }
    // Passes the entry's current opacity to the model preview, so the model fades along with the
    // notice. Ticks are registered for the hero kind alone, the one that has a preview.
    void OnTick(const FrameMsgTick*) override {
        if (const uint32_t preview = FrameGetChild(m_frameId, GM_UNLOCK_CHILD_PREVIEW)) {
            float opacity = FrameGetOpacity(m_frameId);
            FrameSendMsg(preview, PREVIEW_MSG_OPACITY, &opacity, nullptr);
        }
    }
    // Goes away at once, without the fade or the notice to the queue that FadeOutAndDestroy sends.
    void OnMouseDown(const FrameMsgMouse* msg) override {
        if (IsDoubleClick(msg))
            FrameDestroy(m_frameId);
    }
    void OnRectChanged(const FrameMsgRectChanged* msg) override;
    void OnMeasure(const FrameMsgMeasure* msg) override;
    void OnTimer(const FrameMsgTimer* msg) override {
        if (msg->code == TIMER_DISPLAY)
            FadeOutAndDestroy(m_frameId);
    }
    void Show();
    void MakeIcon(uint32_t kind, const void* data, const char16_t** name, const char16_t** description);
    FrameSize IconSize() const;

    uint32_t m_kind = 0;
    // Display time before the extra second of the fade-in; 0 while the description is still
    // unresolved.
    float m_seconds = 0;
    // An own copy, because Show needs the name for the chat line after the creating call, and with
    // it the sender's record, is over.
    std::u16string m_name;  // coded
    HComposite m_composite = nullptr;
};

// Makes the icon child for the kind and hands back the coded name and description. An unknown
// hero, mission or skill is logged and leaves both null, yet still gets its icon child, so the
// layout stays the same.
void CGmUnlockBlurb::MakeIcon(uint32_t kind, const void* data, const char16_t** name,
                              const char16_t** description) {
    const uint32_t id = m_frameId;
    switch (kind) {
    case GM_UNLOCK_HERO: {
        const auto* hero = static_cast<const GmUnlockHero*>(data);
        if (hero->hero < CONST_HEROES) {
            const ConstHero* row = ConstHeroGetClientData(hero->hero);
            *name = TextBuildCodedId(row->nameTextId);
            *description = TextBuildCodedId(row->textId2);
        } else {
            LogMsg(2, "GmUnlockBlurb: hero unlock of unknown hero %u", hero->hero);
        }
        const uint32_t preview = FrameCreate(id, PREVIEW_STYLES, GM_UNLOCK_CHILD_PREVIEW, GmModelPreviewProc, nullptr);
        FrameSubclass(preview, UiCtlBackgroundProc, BACKGROUND_STYLE_WORD);
        // A hero without a model file shows an empty preview, as does one
        // whose files (the server's words) the archive cannot name.
        if (hero->fileIds[0] > FILE_ID_PATH_MAX || hero->fileIds[1] > FILE_ID_PATH_MAX) {
            LogMsg(2, "GmUnlockBlurb: hero unlock with model file %#x and geometry file %#x past the archive",
                   hero->fileIds[0], hero->fileIds[1]);
        } else if (hero->fileIds[0]) {
            HModel model = nullptr;
            // A geometry file of its own accompanies the model file. The composite is kept in the
            // entry and closed on destruction, while the model handle is closed as soon as the
            // preview has been given it.
            m_composite = CompositeCreateMonster(hero->fileIds[0], hero->fileIds[1], CVector3{0, 0, 0}, &model, nullptr);
            // The model handle is ours (the composite keeps its own): the
            // preview takes a reference of its own if it keeps the model.
            if (model) {
                FrameSendMsg(preview, PREVIEW_MSG_SET_MODEL, model, nullptr);
                HandleClose(model);
            }
        }
        // Starts the ticks by which OnTick keeps the preview's opacity in step.
        FrameRegisterMsg(id, FRAME_MSG_TICK);
        break;
    }
    case GM_UNLOCK_ITEM: {
        const auto* item = static_cast<const GmUnlockItem*>(data);
        *name = item->codedName;
        *description = item->codedDescription;
        const uint32_t image = FrameCreate(id, ITEM_IMAGE_STYLES, GM_UNLOCK_CHILD_ITEM_IMAGE, CtlImgProc, nullptr);
        // A texture id of 0 is not looked up; the image child then stays empty but keeps its 52 by
        // 64 place.
        if (HGrMaterial material = item->textureFileId ? UiArtMaterial(item->textureFileId, 0, 0x180) : nullptr) {
            CtlImgSetMaterial(image, material, {52, 64}, {1, 1}, {0, 0});
            HandleClose(material);
        }
        if (!item->codedDescription || !item->codedDescription[0])
            m_seconds = GM_UNLOCK_MIN_SECONDS;
        break;
    }
    case GM_UNLOCK_MAP: {
        const auto* map = static_cast<const GmUnlockMap*>(data);
        uint32_t mission = map->mission;
        if (ConstMissionIsValid(mission)) {
            const ConstMissionClientData* row = ConstMissionGetClientData(mission);
            *name = TextBuildCodedId(row->nameTextId);
            *description = TextBuildCodedId(row->descTextId);
        } else {
            LogMsg(2, "GmUnlockBlurb: map unlock of unknown mission %u", mission);
            // The map image is given MISSIONS in place of the unknown id, so it does not receive
            // an id outside the table.
            mission = MISSIONS;
        }
        FrameCreate(id, 0, GM_UNLOCK_CHILD_MAP, UiMapImageProc, &mission);
        break;
    }
    case GM_UNLOCK_SKILL: {
        const auto* skill = static_cast<const GmUnlockSkill*>(data);
        // Skill 0 is turned away before the validity check and is logged like an unknown one.
        if (skill->skill && ConstSkillIsValid(skill->skill)) {
            *name = TextBuildCodedId(ConstSkillGet(skill->skill)->nameTextId);
            *description = GmSkillGetDefaultDescription(skill->skill);
        } else {
            LogMsg(2, "GmUnlockBlurb: skill unlock of unknown skill %u", skill->skill);
        }
        const uint32_t image = FrameCreate(id, 0, GM_UNLOCK_CHILD_SKILL, GmSkillImageProc, nullptr);
        FrameSendMsg(image, SKILL_IMAGE_MSG_SET, reinterpret_cast<void*>(uintptr_t(skill->skill)), nullptr);
        break;
    }
    default:
        ASSERT_TEXT(false, "No valid case for switch variable 'unlock.type'");
    }
}

// The icon comes first, since MakeIcon supplies the name and description the text children are
// made from. Kind and data are used unchecked here because GmUnlockBlurbProc has asserted them.
void CGmUnlockBlurb::OnCreate(const FrameMsgCreate* msg) {
    const auto* unlock = static_cast<const GmUnlockNotice*>(msg->createParam);
    m_kind = unlock->kind;
    const uint32_t id = m_frameId;
    const char16_t* name = nullptr;
    const char16_t* description = nullptr;
    MakeIcon(m_kind, unlock->data, &name, &description);
    // The texts are the sender's: the name stays for the chat line.
    if (name && TextValidateCoded(name))
        m_name = name;
    MakeMarkup(id, TITLE_STYLES, GM_UNLOCK_CHILD_TITLE, TextBuildCodedId(UNLOCK_KINDS[m_kind].titleTextId),
               TEXT_STYLE_TITLE);
    // A missing or invalid name leaves m_name empty: the child is then made without text, and Show
    // posts no chat line.
    const uint32_t nameText =
        MakeMarkup(id, TITLE_STYLES, GM_UNLOCK_CHILD_NAME, m_name.empty() ? nullptr : m_name.c_str(), TEXT_STYLE_EMPHASIS);
    SetHighlight(nameText);
    FrameSetUserData(nameText, m_kind);
    // Null, empty and invalid descriptions are treated alike: the child stays empty and the time
    // is fixed below, not taken from a resolved text.
    const bool described = description && description[0] && TextValidateCoded(description);
    MakeMarkup(id, MARKUP_STYLES, GM_UNLOCK_CHILD_DESCRIPTION, described ? description : nullptr, TEXT_STYLE_PLAIN);
    FrameSetOpacity(id, 0);
    // Without a description no text arrives to time it by: the least time.
    if (!described)
        m_seconds = GM_UNLOCK_MIN_SECONDS;
}

// The description alone sets the time, with GM_UNLOCK_MIN_SECONDS as the floor; the resolving of
// the title or the name is ignored. If the queue's turn has already come, the notice is shown from
// here.
void CGmUnlockBlurb::OnChildNotify(const FrameMsgNotify* msg) {
    if (msg->childCode != GM_UNLOCK_CHILD_DESCRIPTION || msg->notifyId != CTLTEXTML_NOTIFY_RESOLVED ||
        m_seconds != 0)
        return;
    m_seconds = std::max(GM_UNLOCK_MIN_SECONDS, GmTextDisplaySeconds(DecodedMarkup(msg->childId).c_str()));
    if (IsActive(m_frameId))
        Show();
}

// Besides fading in, this posts the unlock to the chat, with the kept name set into the kind's
// sentence. The line therefore appears when the notice is shown, not when it is queued.
void CGmUnlockBlurb::Show() {
    FrameKillTimer(m_frameId, TIMER_DISPLAY);
    FrameFadeOpacity(m_frameId, 0, 1, FADE_SECONDS, 0);
    FrameSetTimer(m_frameId, TIMER_DISPLAY, m_seconds + 1);
    if (!m_name.empty())
        CommCliPostChatLine(CHAT_CHANNEL_NOTICE, TextBuildCoded(UNLOCK_KINDS[m_kind].chatTextId,
                                                                {{TEXT_PARAM_CODED1, m_name.c_str()}}));
    FrameActivate(m_frameId);
}

// Zero by zero when the kind's icon child is not there, so that measuring reserves no room for it.
FrameSize CGmUnlockBlurb::IconSize() const {
    const UnlockKind& kind = UNLOCK_KINDS[m_kind];
    return FrameGetChild(m_frameId, kind.iconCode) ? FrameSize{kind.iconWidth, kind.iconHeight} : FrameSize{0, 0};
}

// Places the icon at the left, then stacks the texts beside it: title, name, a blank line and the
// description in what remains.
void CGmUnlockBlurb::OnRectChanged(const FrameMsgRectChanged* msg) {
    const uint32_t id = m_frameId;
    FrameRectF margins{0, 0, msg->clientWidth, msg->clientHeight};
    const FrameSize icon = IconSize();
    if (const uint32_t child = FrameGetChild(id, UNLOCK_KINDS[m_kind].iconCode)) {
        FrameMarginsParams params{PARAMS_SIZE, icon.w, icon.h, 0, 0, 0, 0};
        FramePlaceInMargins(child, PLACE_LEFT_CONSUME, &margins, &params);
    }
    // This gap is taken with or without an icon, matching the 8 that OnMeasure adds
    // unconditionally.
    FrameMarginsInset(8, FRAME_EDGE_LEFT, &margins);
    if (const uint32_t title = FrameGetChild(id, GM_UNLOCK_CHILD_TITLE))
        FramePlaceInMargins(title, PLACE_ROW, &margins, nullptr);
    FrameMarginsInset(2, FRAME_EDGE_TOP, &margins);
    if (const uint32_t name = FrameGetChild(id, GM_UNLOCK_CHILD_NAME))
        FramePlaceInMargins(name, PLACE_ROW, &margins, nullptr);
    // One line of the entry's font separates the name from the description; OnMeasure counts the
    // same height.
    FrameMarginsInset(FrameGetFontHeight(id), FRAME_EDGE_TOP, &margins);
    if (const uint32_t description = FrameGetChild(id, GM_UNLOCK_CHILD_DESCRIPTION))
        FramePlaceInMargins(description, PLACE_FILL, &margins, nullptr);
}

// Title and name set the width at which the description is measured, but not below 200. With title
// 120 by 20, name 150 by 16, description 190 by 48, icon 64 by 64 and a font height of 14, the
// width is 190 + 64 + 8 = 262 and the height 20 + 16 + 4 + 14 + 48 = 102.
void CGmUnlockBlurb::OnMeasure(const FrameMsgMeasure* msg) {
    const uint32_t id = m_frameId;
    const auto measure = [id, msg](uint32_t code, float width) {
        const uint32_t child = FrameGetChild(id, code);
        return child ? FrameCalcSize(child, {width, msg->availHeight}) : FrameSize{0, 0};
    };
    const FrameSize title = measure(GM_UNLOCK_CHILD_TITLE, msg->availWidth);
    const FrameSize name = measure(GM_UNLOCK_CHILD_NAME, msg->availWidth);
    const float wide = std::max(title.w, name.w);
    const FrameSize description = measure(GM_UNLOCK_CHILD_DESCRIPTION, std::max(UNLOCK_DESCRIPTION_MIN_WIDTH, wide));
    const FrameSize icon = IconSize();
    *msg->size = {std::max(wide, description.w) + icon.w + 8,
                  std::max(icon.h, title.h + name.h + 4 + FrameGetFontHeight(id) + description.h)};
}

// The entries that go once seen share their turn: shown when their time
// is known, faded out and gone when the queue hides them.
template <class T>
int TimedEntryProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    // The instance exists only once the create message has been handled, so until then everything
    // goes straight to the instance procedure.
    if (hdr->msgId != FRAME_MSG_CREATE && hdr->param && *hdr->param) {
        auto* entry = static_cast<T*>(UiCtlInstanceGet(hdr));
        switch (hdr->msgId) {
        case UI_FRAME_QUEUE_CHILD_ACTIVATED:
            // An unknown time means the text has not resolved yet; OnChildNotify then does the
            // showing, as the entry is active by that time.
            if (entry->m_seconds != 0)
                entry->Show();
            return 1;
        case UI_FRAME_QUEUE_CHILD_HIDE_QUERY:
            HideQuery(out);
            FadeOutAndDestroy(hdr->frameId);
            return 1;
        default:
            break;
        }
    }
    return UiCtlInstanceProc<T>(hdr, msg, out);
}

// A popup on the given base.
void PopupOn(void* msg, FrameProc base) {
    // The base is replaced, but the popup style is added to whatever styles are already there.
    auto* getBase = static_cast<FrameMsgGetBase*>(msg);
    *getBase->baseProc = base;
    *getBase->styles |= POPUP_STYLE;
}

}  // namespace gmhudmsg

using namespace gmhudmsg;

// Creation runs first, so the instance stands before the tip procedure is laid over the frame.
// After that the queue's messages and the dialog's are handled here, and the rest goes to the
// instance.
int GmBlurbProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    if (hdr->msgId == FRAME_MSG_CREATE) {
        const int result = UiCtlInstanceProc<CGmBlurb>(hdr, msg, out);
        FrameSubclass(hdr->frameId, UiCtlTipProc, 0);
        return result;
    }
    if (hdr->param && *hdr->param) {
        auto* blurb = static_cast<CGmBlurb*>(UiCtlInstanceGet(hdr));
        switch (hdr->msgId) {
        case UI_FRAME_QUEUE_CHILD_ACTIVATED:
            blurb->Show();
            return 1;
        case UI_FRAME_QUEUE_CHILD_HIDE_QUERY:
            HideQuery(out);
            blurb->FadeOut();
            return 1;
        case UI_MSG_CHAR_DIALOG_BUTTON:
            if (const auto* line = static_cast<const CharUiDialogButton*>(msg)) {
                blurb->AddLine(*line);
                // An active blurb starts its display time over so the new line can be read. One
                // that is not active asks for another turn, and Show follows when the queue
                // activates it.
                if (IsActive(hdr->frameId)) {
                    blurb->Show();
                } else {
                    // Set even when older lines are still listed, because a blurb returning to the
                    // screen should be heard.
                    blurb->m_flags |= CGmBlurb::FLAG_SOUND;
                    FrameNotifyParent(hdr->frameId, UI_FRAME_QUEUE_NOTIFY_REQUEUE, nullptr, nullptr);
                }
            }
            return 0;
        case UI_MSG_CHAR_DIALOG_CLEAR:
            // The lines are not removed yet, so they can still be seen fading; the flag has the
            // next line empty the list.
            blurb->m_flags |= CGmBlurb::FLAG_FADING;
            blurb->FadeOut();
            // FadeOut has stopped the display timer, whose handler would normally send this
            // notice, so it is sent from here.
            FrameNotifyParent(hdr->frameId, UI_FRAME_QUEUE_NOTIFY_DONE_SHOWN, nullptr, nullptr);
            return 0;
        default:
            break;
        }
    }
    return UiCtlInstanceProc<CGmBlurb>(hdr, msg, out);
}

// One line of the blurb's list. It keeps no instance: what it needs to remember is whether the
// bullet child exists and is shown, and both layout cases read it from there.
int GmBlurbLineProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    const uint32_t id = hdr->frameId;
    switch (hdr->msgId) {
    case FRAME_MSG_CREATE: {
        const auto* line = static_cast<const CharUiDialogButton*>(static_cast<FrameMsgCreate*>(msg)->createParam);
        ASSERT_TEXT(line, "msg.createParam");
        const bool plain = line->value & GM_BLURB_LINE_PLAIN;
        // A line whose text is missing or invalid is still made, with an empty text.
        const char16_t* text = line->text && TextValidateCoded(line->text) ? line->text : nullptr;
        const uint32_t markup = MakeMarkup(id, 0x200, GM_BLURB_LINE_CHILD_TEXT, text,
                                           plain ? TEXT_STYLE_EMPHASIS : TEXT_STYLE_BODY);
        Transparent(markup);
        // Plain lines are highlighted and have no bullet at all. The others start with one, and
        // AddLine hides it while the line stands alone.
        if (plain) {
            SetHighlight(markup);
        } else {
            const uint32_t bullet = FrameCreate(id, 0, GM_BLURB_LINE_CHILD_BULLET, UiCtlBulletProc, nullptr);
            FrameSendMsg(bullet, UI_CTL_BULLET_MSG_SET_VALUE, nullptr, nullptr);
        }
        break;
    }
    // Two units are kept free above and below, so neighbouring lines stand four apart.
    case FRAME_MSG_GET_CLIENT_INSETS:
        if (out)
            *static_cast<FrameRectF*>(out) = {0, 2, 0, 2};
        return 0;
    case GM_BLURB_LINE_MSG_SHOW_BULLET:
        if (const uint32_t bullet = FrameGetChild(id, GM_BLURB_LINE_CHILD_BULLET)) {
            // The message pointer is the flag itself. A new layout is needed because the text
            // moves over by the bullet's width.
            FrameShow(bullet, msg ? 1 : 0);
            FrameRequestLayout(id);
        }
        return 0;
    case FRAME_MSG_RECT_CHANGED: {
        const auto* changed = static_cast<const FrameMsgRectChanged*>(msg);
        FrameRectF margins{0, 0, changed->clientWidth, changed->clientHeight};
        const uint32_t bullet = FrameGetChild(id, GM_BLURB_LINE_CHILD_BULLET);
        // A hidden bullet takes no room. The measure case makes the same test; if the two
        // differed, the text would wrap at another width than the one it was measured for.
        if (bullet && FrameIsShown(bullet)) {
            FrameMarginsParams params{PARAMS_SIZE, BULLET_SIZE, BULLET_SIZE, 0, 0, 0, 0};
            FramePlaceInMargins(bullet, PLACE_LEFT_CONSUME, &margins, &params);
        }
        if (const uint32_t text = FrameGetChild(id, GM_BLURB_LINE_CHILD_TEXT))
            FramePlaceInMargins(text, PLACE_FILL, &margins, nullptr);
        break;
    }
    // The text is measured in what the bullet leaves, and the widths are added: with 200 available
    // and a bullet of 10 the text has 190, and a text 150 by 28 gives a line of 160 by 28.
    case FRAME_MSG_MEASURE: {
        auto* measure = static_cast<FrameMsgMeasure*>(msg);
        FrameRectF margins{0, 0, measure->availWidth, measure->availHeight};
        FrameSize occupied{0, 0};
        const uint32_t bullet = FrameGetChild(id, GM_BLURB_LINE_CHILD_BULLET);
        if (bullet && FrameIsShown(bullet)) {
            FrameMarginsParams params{PARAMS_SIZE, BULLET_SIZE, BULLET_SIZE, 0, 0, 0, 0};
            FrameMarginsPlace(bullet, PLACE_LEFT_CONSUME, &margins, &occupied, &params);
        }
        FrameSize text{0, 0};
        if (const uint32_t child = FrameGetChild(id, GM_BLURB_LINE_CHILD_TEXT))
            FrameMarginsPlace(child, PLACE_TOP_LEFT, &margins, &text, nullptr);
        *measure->size = {occupied.w + text.w, std::max(occupied.h, text.h)};
        return 0;
    }
    default:
        break;
    }
    return FrameDefProc(hdr, msg, out);
}

// No assertion on the create value here: OnCreate accepts a null record and ends the entry by
// itself.
int GmNotifyTextProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return TimedEntryProc<CGmNotifyText>(hdr, msg, out);
}

// The base query is answered before the shared handling, as it needs no instance. The record is
// asserted on creation because CGmHint reads it without a check.
int GmHintProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    if (hdr->msgId == FRAME_MSG_GET_BASE) {
        PopupOn(msg, UiCtlHintProc);
        return 0;
    }
    if (hdr->msgId == FRAME_MSG_CREATE)
        ASSERT_TEXT(static_cast<FrameMsgCreate*>(msg)->createParam, "msg.createParam");
    return TimedEntryProc<CGmHint>(hdr, msg, out);
}

int GmUnlockBlurbProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    if (hdr->msgId == FRAME_MSG_GET_BASE) {
        PopupOn(msg, UiCtlTipProc);
        return 0;
    }
    // These three conditions are what CGmUnlockBlurb relies on: MakeIcon casts the data by kind,
    // and the kind indexes UNLOCK_KINDS.
    if (hdr->msgId == FRAME_MSG_CREATE) {
        const auto* unlock = static_cast<const GmUnlockNotice*>(static_cast<FrameMsgCreate*>(msg)->createParam);
        ASSERT_TEXT(unlock, "msg.createParam");
        ASSERT_TEXT(unlock->data, "unlock.data");
        ASSERT_TEXT(unlock->kind < GM_UNLOCK_KINDS, "No valid case for switch variable 'unlock.type'");
    }
    return TimedEntryProc<CGmUnlockBlurb>(hdr, msg, out);
}

// A dialog with a single view in it, whose page is the announcement's markup. It keeps no state,
// so everything happens at creation.
int GmAnnouncementProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    switch (hdr->msgId) {
    case FRAME_MSG_GET_BASE:
        *static_cast<FrameMsgGetBase*>(msg)->baseProc = CtlDefDlgProc;
        break;
    case FRAME_MSG_CREATE: {
        const auto* coded = static_cast<const char16_t*>(static_cast<FrameMsgCreate*>(msg)->createParam);
        ASSERT_TEXT(coded, "msg.createParam");
        const uint32_t view = FrameCreate(hdr->frameId, VIEW_STYLES, 0, UiCtlViewProc, nullptr);
        // A text that fails validation leaves the page blank; the dialog is made all the same.
        const CtlViewPageSpec page{0, CtlTextMlProc, TextValidateCoded(coded) ? const_cast<char16_t*>(coded) : nullptr};
        FrameSendMsg(view, CTL_VIEW_MSG_SET_PAGE, const_cast<CtlViewPageSpec*>(&page), nullptr);
        break;
    }
    default:
        break;
    }
    return FrameDefProc(hdr, msg, out);
}
