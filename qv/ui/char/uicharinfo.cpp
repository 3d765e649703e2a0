/*
 * Turns one character's login summary into a stack of text lines and keeps a few decoded values to
 * answer the screen's questions. Show does the state changes: it looks the name up, decodes the
 * blob, picks which children are visible, fills them and asks for a new layout. OnMeasure and
 * OnRectChanged then walk the same child order and skip hidden children, so measured size and
 * placement stay in step. UiCharInfoProc sends the panel's own message range to OnControl, which
 * either calls Show or reads the values Show left behind.
 */
#include "qv/ui/char/uicharinfo.h"

#include <algorithm>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/log.h"
#include "base/rtl/str.h"
#include "engine/controls/ctl.h"
#include "engine/frame/frame.h"
#include "engine/text/text.h"
#include "qv/char/chardata.h"
#include "qv/const/constchar.h"
#include "qv/const/constmission.h"
#include "qv/net/cli/lscli.h"
#include "qv/ui/char/uicharsum.h"
#include "qv/ui/controls/uictlinstance.h"

namespace {

constexpr uint32_t LINE_STYLES = 0x300;
constexpr int32_t NAME_TEXT_STYLE = 8;
constexpr uint32_t APPEARANCE_SLOT_SEX = 6;
constexpr uint32_t LAST_CAMPAIGN = 5;
// EDGE_INSET is taken off the left in both layout passes and added again on the right of the
// measured width; the two minimums are floors for the measured size.
constexpr float EDGE_INSET = 15, MIN_WIDTH = 256, MIN_HEIGHT = 140;
constexpr uint32_t PLACEMENT = FRAME_MARGIN_TOP | FRAME_MARGIN_LEFT | FRAME_MARGIN_CONSUME_Y;  // 276
// INFO_PVP has to stay bit 0, because the IS_PVP answer is the masked word itself and is read as 0
// or 1.
constexpr uint32_t INFO_VALID = 0x2, INFO_PVP = 0x1, INFO_STATS = 0x4;
// Created, laid out and measured in this order.
constexpr uint32_t ORDER[UI_CHAR_INFO_CHILDREN] = {
    UI_CHAR_INFO_CHILD_NAME,     UI_CHAR_INFO_CHILD_PROFESSIONS, UI_CHAR_INFO_CHILD_TYPE,
    UI_CHAR_INFO_CHILD_CAMPAIGN, UI_CHAR_INFO_CHILD_LEVEL,       UI_CHAR_INFO_CHILD_LOCATION,
    UI_CHAR_INFO_CHILD_INVALID,
};

class CUiCharInfo : public CUiCtlInstance {
public:
    void OnCreate(const FrameMsgCreate* msg) override;
    void OnRectChanged(const FrameMsgRectChanged* msg) override;
    void OnMeasure(const FrameMsgMeasure* msg) override;
    int OnControl(uint32_t msgId, void* msg, void* out);

private:
    uint32_t Child(uint32_t code) const { return FrameGetChild(m_frameId, code); }
    // Sends a line to a child with the current m_sexTextId appended, so that id must be settled
    // before the first call for a character.
    void SetLine(uint32_t code, const char16_t* coded);
    void Show(const char16_t* name);

    char16_t m_characterName[GC_NAME_CHARS + 1] = {};
    // Holds -1 while no valid summary is shown; otherwise it is the summary's campaign number, not
    // limited to the range that has a text.
    int32_t m_chapter = -1;
    uint32_t m_infoFlags = 0;
    uint32_t m_profPrimary = UI_CHAR_INFO_NO_PROFESSION;
    uint32_t m_profSecondary = UI_CHAR_INFO_NO_PROFESSION;
    uint32_t m_sexTextId = UI_CHAR_INFO_TEXT_SEX_0;
};

// The children must exist before Show runs, since Show looks them up by code to fill and toggle
// them.
void CUiCharInfo::OnCreate(const FrameMsgCreate* msg) {
    for (uint32_t code : ORDER)
        FrameCreate(m_frameId, code == UI_CHAR_INFO_CHILD_INVALID ? 0 : LINE_STYLES, code, CtlTextProc, nullptr);
    FrameSetTextStyle(Child(UI_CHAR_INFO_CHILD_NAME), NAME_TEXT_STYLE);
    Show(static_cast<const char16_t*>(msg->createParam));
}

void CUiCharInfo::SetLine(uint32_t code, const char16_t* coded) {
    FrameSendMsg(Child(code), CTLTEXT_MSG_SET_CODED, const_cast<char16_t*>(TextAppendCodedId(coded, m_sexTextId)),
                 nullptr);
}

// Maps 11 and above to 0, so a bad value from the summary never reaches the text lookup: 4 stays
// 4, while 11 and 14 both become 0 and read as no profession.
uint32_t Profession(uint32_t value) {
    return value < UI_CHAR_INFO_NO_PROFESSION ? value : 0;
}

void CUiCharInfo::Show(const char16_t* name) {
    StrCopy(m_characterName, name ? name : u"", GC_NAME_CHARS + 1);
    // Zeroed so that a lookup that fills nothing leaves an empty name, which cannot match a
    // non-empty request.
    GcCharSummary info{};
    GcGetCharacterSummary(m_characterName, &info);
    UiCharSummary summary;
    bool outdated = false;
    bool valid = false;
    // The name check comes first, so another character's blob is not decoded. The byte count is
    // capped at the buffer's size, and a blob reported as outdated counts as invalid even when it
    // decodes.
    if (StrCmp(m_characterName, info.name, GC_NAME_CHARS) != 0)
        // Deleted or renamed since the screen asked for it.
        LogMsgW(2, u"UiCharInfo: no summary for the character %s", m_characterName);
    else
        valid = summary.Decode(info.data, std::min<uint32_t>(info.dataBytes, GC_SUMMARY_DATA_BYTES), &outdated) &&
                !outdated;
    // Drops whatever a failed or outdated decode left behind, so the appearance read below comes
    // from a default summary.
    if (!valid)
        summary = UiCharSummary();
    m_sexTextId =
        CharCliAppearanceGetSlot(APPEARANCE_SLOT_SEX, summary.GetAppearance()) ? UI_CHAR_INFO_TEXT_SEX_1 : UI_CHAR_INFO_TEXT_SEX_0;

    // The name goes straight to its child, without the suffix SetLine adds, and is shown for an
    // invalid summary too.
    FrameSendMsg(Child(UI_CHAR_INFO_CHILD_NAME), CTLTEXT_MSG_SET_CODED,
                 const_cast<char16_t*>(TextBuildCoded(UI_CHAR_INFO_TEXT_NAME, {{TEXT_PARAM_STR1, m_characterName}})),
                 nullptr);
    // The five detail lines and the invalid line exclude each other; the campaign line may still
    // be hidden again further down.
    for (uint32_t code : {UI_CHAR_INFO_CHILD_CAMPAIGN, UI_CHAR_INFO_CHILD_LEVEL, UI_CHAR_INFO_CHILD_LOCATION,
                          UI_CHAR_INFO_CHILD_PROFESSIONS, UI_CHAR_INFO_CHILD_TYPE})
        FrameShow(Child(code), valid ? 1 : 0);
    FrameShow(Child(UI_CHAR_INFO_CHILD_INVALID), valid ? 0 : 1);

    // Resets the cached answers as well as the display, so the getters stop describing the
    // character shown before.
    if (!valid) {
        m_chapter = -1;
        m_profPrimary = m_profSecondary = UI_CHAR_INFO_NO_PROFESSION;
        m_infoFlags = 0;
        SetLine(UI_CHAR_INFO_CHILD_INVALID, TextBuildCodedId(UI_CHAR_INFO_TEXT_INVALID));
        FrameRequestLayout(m_frameId);
        return;
    }
    const uint32_t primary = Profession(summary.GetProfession());
    const uint32_t secondary = Profession(summary.GetSecondaryProfession());
    m_chapter = int32_t(summary.GetCampaign());
    // The stored values cap at 11 where the text values fall to 0: a raw 14 is answered as 11 but
    // displayed as no profession.
    m_profPrimary = std::min(summary.GetProfession(), UI_CHAR_INFO_NO_PROFESSION);
    m_profSecondary = std::min(summary.GetSecondaryProfession(), UI_CHAR_INFO_NO_PROFESSION);
    m_infoFlags = INFO_VALID | (summary.IsPvp() ? INFO_PVP : 0) | (summary.GetStatsVisible() ? INFO_STATS : 0);

    // A location id wins over the map. The map must be non-zero and below MISSIONS before it
    // serves as a table index.
    uint32_t locationText = 0;
    if (summary.HasLocationId())
        locationText = UI_CHAR_INFO_TEXT_GUILD_HALL;
    else if (summary.GetMap() && summary.GetMap() < MISSIONS)
        locationText = ConstMissionGetClientData(summary.GetMap())->nameTextId;
    if (locationText)
        SetLine(UI_CHAR_INFO_CHILD_LOCATION,
                TextBuildCoded(UI_CHAR_INFO_TEXT_LOCATION, {{TEXT_PARAM_CODED1, TextBuildCodedId(locationText)}}));

    const uint32_t campaign = summary.GetCampaign();
    if (summary.IsPvp()) {
        SetLine(UI_CHAR_INFO_CHILD_TYPE, TextBuildCodedId(UI_CHAR_INFO_TEXT_TYPE_PVP));
        FrameShow(Child(UI_CHAR_INFO_CHILD_CAMPAIGN), 0);
    } else {
        SetLine(UI_CHAR_INFO_CHILD_TYPE, TextBuildCodedId(UI_CHAR_INFO_TEXT_TYPE));
        // Only campaigns 1 to 5 get a line; 0 or 6 hides the child that the loop above has just
        // shown.
        if (campaign >= 1 && campaign <= LAST_CAMPAIGN)
            SetLine(UI_CHAR_INFO_CHILD_CAMPAIGN, TextBuildCodedId(ConstChapterGetTextId2(campaign)));
        else
            FrameShow(Child(UI_CHAR_INFO_CHILD_CAMPAIGN), 0);
    }
    SetLine(UI_CHAR_INFO_CHILD_LEVEL, TextBuildCoded(UI_CHAR_INFO_TEXT_LEVEL, {{TEXT_PARAM_NUM1, summary.GetLevel()}}));
    // The secondary is tested first because it needs the two-part text; a primary alone uses its
    // own name without that wrapper.
    if (secondary)
        SetLine(UI_CHAR_INFO_CHILD_PROFESSIONS,
                TextBuildCoded(UI_CHAR_INFO_TEXT_PROFESSIONS,
                               {{TEXT_PARAM_CODED1, TextBuildCodedId(ConstCharGetProfessionTextId(primary))},
                                {TEXT_PARAM_CODED1 + 1, TextBuildCodedId(ConstCharGetProfessionTextId(secondary))}}));
    else if (primary)
        SetLine(UI_CHAR_INFO_CHILD_PROFESSIONS, TextBuildCodedId(ConstCharGetProfessionTextId(primary)));
    else
        SetLine(UI_CHAR_INFO_CHILD_PROFESSIONS, TextBuildCodedId(UI_CHAR_INFO_TEXT_NO_PROFESSION));
    // The set of visible lines may have changed, so both size and positions need working out
    // again.
    FrameRequestLayout(m_frameId);
}

void CUiCharInfo::OnRectChanged(const FrameMsgRectChanged* msg) {
    if (!msg->clientWidth || !msg->clientHeight)
        return;
    const float half = FrameGetFontHeight(m_frameId) / 2;
    FrameRectF margins{0, 0, msg->clientWidth, msg->clientHeight};
    FrameMarginsInset(EDGE_INSET, FRAME_EDGE_LEFT, &margins);
    // A hidden child takes neither its half-line gap nor any height, so the lines below it move
    // up.
    for (uint32_t code : ORDER) {
        const uint32_t child = Child(code);
        if (!child || !FrameIsShown(child))
            continue;
        FrameMarginsInset(half, FRAME_EDGE_TOP, &margins);
        FramePlaceInMargins(child, PLACEMENT, &margins, nullptr);
    }
}

// Repeats the steps of OnRectChanged with calls that also add up the space used; a change to gaps
// or order in one has to be made in the other.
void CUiCharInfo::OnMeasure(const FrameMsgMeasure* msg) {
    const float half = FrameGetFontHeight(m_frameId) / 2;
    FrameRectF margins{0, 0, msg->availWidth, msg->availHeight};
    FrameSize occupied{0, 0};
    FrameMarginsConsume(EDGE_INSET, FRAME_EDGE_LEFT, &margins, &occupied);
    for (uint32_t code : ORDER) {
        const uint32_t child = Child(code);
        if (!child || !FrameIsShown(child))
            continue;
        FrameMarginsConsume(half, FRAME_EDGE_TOP, &margins, &occupied);
        FrameMarginsPlace(child, PLACEMENT, &margins, &occupied, nullptr);
    }
    // One more half line pads the bottom. An occupied width of 230 gives 245 and is raised to 256,
    // while 300 gives 315.
    FrameMarginsConsume(half, FRAME_EDGE_TOP, &margins, &occupied);
    *msg->size = {std::max(occupied.w + EDGE_INSET, MIN_WIDTH), std::max(occupied.h, MIN_HEIGHT)};
}

int CUiCharInfo::OnControl(uint32_t msgId, void* msg, void* out) {
    // Indexed by message id minus 70, so the order must follow the message values: 72 gives index
    // 2, "profPrimary".
    static const char* const s_names[] = {"chapter", "isPvp", "profPrimary", "profSecondary", "summaryIsValid"};
    // Handled before the assert because this message needs no out pointer, and its index, 5, would
    // lie past the end of s_names.
    if (msgId == UI_CHAR_INFO_MSG_SHOW) {
        Show(static_cast<const char16_t*>(msg));
        return 0;
    }
    ASSERT_TEXT(out, s_names[msgId - UI_CHAR_INFO_MSG_GET_CHAPTER]);
    auto* word = static_cast<uint32_t*>(out);
    switch (msgId) {
    case UI_CHAR_INFO_MSG_GET_CHAPTER:
        *static_cast<int32_t*>(out) = m_chapter;
        break;
    case UI_CHAR_INFO_MSG_IS_PVP:
        *word = m_infoFlags & INFO_PVP;
        break;
    case UI_CHAR_INFO_MSG_GET_PROF_PRIMARY:
        *word = m_profPrimary;
        break;
    case UI_CHAR_INFO_MSG_GET_PROF_SECONDARY:
        *word = m_profSecondary;
        break;
    // With the range check in UiCharInfoProc and SHOW handled above, only IS_VALID arrives here.
    default:
        *word = (m_infoFlags & INFO_VALID) ? 1 : 0;
        break;
    }
    return 0;
}

}  // namespace

int UiCharInfoProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    if (hdr->msgId >= UI_CHAR_INFO_MSG_GET_CHAPTER && hdr->msgId <= UI_CHAR_INFO_MSG_SHOW)
        return static_cast<CUiCharInfo*>(UiCtlInstanceGet(hdr))->OnControl(hdr->msgId, msg, out);
    return UiCtlInstanceProc<CUiCharInfo>(hdr, msg, out);
}
