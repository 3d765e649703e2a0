/*
 * Runs the name entry panel as two frame procedures: one for the whole panel, one for a single
 * rule line. A change of mode rebuilds the rule lines and the description and then checks the
 * name; a change in the box only checks the name. The check sends marks to the box, picks the
 * summary text, tells the shown lines whether they passed and stores the verdict the parent can
 * ask for. Lines must exist for the current mode before a check runs. One layout routine serves
 * both measuring and placing, and the rule lines of every panel share one counted icon list.
 */
#include "qv/ui/uinamecreator.h"

#include <algorithm>
#include <vector>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/handle.h"
#include "engine/controls/ctl.h"
#include "engine/controls/ctldroplist.h"
#include "engine/controls/ctledit.h"
#include "engine/controls/ctlimg.h"
#include "engine/frame/frame.h"
#include "engine/text/text.h"
#include "engine/text/textname.h"
#include "qv/net/cli/lscli.h"
#include "qv/ui/controls/uictl.h"
#include "qv/ui/controls/uictledit.h"
#include "qv/ui/controls/uictlpriv.h"

namespace {

constexpr uint32_t CHILD_STYLES = 0x300;
constexpr uint32_t EDIT_STYLES_TAG = 0x922300, EDIT_STYLES_NAME = 0x92E300;
constexpr uint32_t RULE_TEXT_STYLES = 0x20300;
// One past the last rule line's child code: 5 + 6 = 11, so the lines use codes 5 to 10.
constexpr uint32_t CHILD_RULES_CHECK_TERM = uint32_t(UI_NAME_CREATOR_CHILD_RULES) + uint32_t(RULE_CHECKS);
constexpr uint32_t NAME_CHARS = 33;  // what is read of the box, terminator included
// HomeRegion returns 0 to 6, so the region tables are never asked for a region outside that range.
constexpr uint32_t REGIONS = 7;
constexpr float EDIT_MIN_WIDTH = 250;

enum : uint32_t {
    TEXT_UNKNOWN = 3,
    TEXT_MODES_LABEL = 1165,
    // With five modes the labels run from 1166 to 1170, directly below the summary texts; a
    // further mode would collide with 1171.
    TEXT_MODE_LABEL_FIRST = 1166,  // + the mode
    TEXT_SUMMARY_VACANT = 1171,    // %num1%: the characters still available
    TEXT_SUMMARY_FULL = 1172,
    TEXT_SUMMARY_TOO_LONG = 1173,
};
// Indexed by the mode. A zero means the mode has no description, and UpdateDescription hides the
// text for it.
constexpr uint32_t TEXT_DESCRIPTION[NAME_MODES] = {0, 1175, 1176, 1177, 1178};

// The rule table: the flags of each check, in the order of the lines.
struct RuleEntry {
    uint32_t flags;
    uint32_t check;
};
// This order decides how the lines appear on screen, while the check's own number decides its
// child code. The foreign check is number 2 but comes last here, so it is the bottom line.
constexpr RuleEntry RULE_TABLE[] = {
    {NAME_RULE_FLAG_MAXIMUM_CHARS, UI_NAME_RULE_MAXIMUM},
    {NAME_RULE_FLAG_MINIMUM_CHARS, UI_NAME_RULE_MINIMUM},
    {NAME_RULE_FLAG_NATIVE_CHARS, UI_NAME_RULE_NATIVE},
    {NAME_RULE_FLAG_TWO_WORDS, UI_NAME_RULE_TWO_WORDS},
    {NAME_RULE_FLAG_NO_SPACES, UI_NAME_RULE_SPACES},
    {NAME_RULE_FLAG_NO_FOREIGN_CHARS | NAME_RULE_FLAG_NO_DIGITS, UI_NAME_RULE_FOREIGN},
};

// Each entry that shares a bit with the mode's rule flags, in the table's
// order; an entry takes all its bits, so one of a pair is enough.
template <class F>
void WalkRules(uint32_t ruleFlags, F&& visit) {
    for (const RuleEntry& entry : RULE_TABLE) {
        // Flags 0x3B (0x01, 0x02, 0x08, 0x10, 0x20) visit maximum, minimum, two words and foreign.
        // Flags 0x77 visit maximum, minimum, native, spaces and foreign.
        if (!(ruleFlags & entry.flags))
            continue;
        visit(entry);
        // Clears both bits of the foreign entry even when just one was set. Whatever remains after
        // the loop is a flag without a table entry, which the assert reports.
        ruleFlags &= ~entry.flags;
    }
    ASSERT_TEXT(!ruleFlags, "consumedNameRuleFlags");
}

uint32_t RuleFlags(uint32_t creatorType, uint32_t mode) {
    // Guild names share the rule flags of character names; only their lengths and their validation
    // call differ. Tags have flags of their own.
    return creatorType == UI_NAME_CREATOR_GUILD_TAG ? GmGuildTagGetRules(mode) : GmNameGetRules(mode);
}

void Lengths(uint32_t creatorType, uint32_t mode, unsigned* minimum, unsigned* maximum) {
    switch (creatorType) {
    case UI_NAME_CREATOR_CHARACTER: GmNameGetLengths(mode, minimum, maximum); break;
    case UI_NAME_CREATOR_GUILD_NAME: GmGuildNameGetLengths(mode, minimum, maximum); break;
    default: GmGuildTagGetLengths(mode, minimum, maximum); break;
    }
}

// The home region as the login server reported it: unknown (-1) or past the
// regions counts as region 0.
uint32_t HomeRegion() {
    const int32_t region = GcGetHomeRegion();
    return region < 0 || uint32_t(region) >= REGIONS ? 0 : uint32_t(region);
}

// The state of one panel, allocated on creation, kept in the frame's parameter word and deleted on
// destruction. nameIsValid holds the result of the last Validate.
struct Creator {
    uint32_t frameId;
    uint32_t creatorType;
    uint32_t nameIsValid = 0;
};

Creator* CreatorOf(const FrameMsgHdr* hdr) {
    // Gives null while the word is still zero, before creation has stored the state, and again
    // after destruction has cleared it.
    return hdr->param ? reinterpret_cast<Creator*>(*hdr->param) : nullptr;
}

uint32_t NcChild(uint32_t frameId, uint32_t code) {
    return FrameGetChild(frameId, code);
}

// The drop list itself is the record of the chosen mode; Creator keeps no copy. With nothing
// selected the first item counts, so Build must have added at least one item before this is
// called.
uint32_t SelectedMode(const Creator& c) {
    const uint32_t list = NcChild(c.frameId, UI_NAME_CREATOR_CHILD_MODES);
    const uint32_t index = CtlGetValueByParam76(list);
    if (index == CTL_DROPLIST_INDEX_NULL)
        return CtlDropListGetItemValue(list, 0);
    return CtlDropListGetItemValue(list, index);
}

void Build(const Creator& c) {
    const uint32_t id = c.frameId;
    const bool tag = c.creatorType == UI_NAME_CREATOR_GUILD_TAG;
    const uint32_t list = FrameCreate(id, CHILD_STYLES, UI_NAME_CREATOR_CHILD_MODES, UiCtlDropListProc, nullptr);
    FrameCreate(id, tag ? EDIT_STYLES_TAG : EDIT_STYLES_NAME, UI_NAME_CREATOR_CHILD_EDIT, UiCtlEditProc, nullptr);
    FrameCreate(id, CHILD_STYLES, UI_NAME_CREATOR_CHILD_DESCRIPTION, CtlTextProc, nullptr);
    FrameCreate(id, CHILD_STYLES, UI_NAME_CREATOR_CHILD_MODES_LABEL, CtlTextProc,
                const_cast<char16_t*>(TextBuildCodedId(TEXT_MODES_LABEL)));
    FrameCreate(id, CHILD_STYLES, UI_NAME_CREATOR_CHILD_SUMMARY, CtlTextMlProc, nullptr);

    unsigned count = 0;
    // A tag takes the region's default modes, the other two types the full set the region offers.
    const unsigned* modes = tag ? GmRegionGetDefaultNameModes(HomeRegion(), &count)
                                : GmRegionGetNameModes(HomeRegion(), &count);
    ASSERT_TEXT(modes, "nameModes");
    ASSERT_TEXT(count, "nameModeCount");
    for (unsigned i = 0; i < count; ++i)
        CtlDropListAddItem(list, TextBuildCodedId(TEXT_MODE_LABEL_FIRST + modes[i]), modes[i]);
    // Selects the first mode. With a single mode the list is hidden but keeps its item, because
    // SelectedMode still reads the mode from it.
    CtlSendValue81(list, 0);
    if (count == 1) {
        FrameShow(list, 0);
        FrameShow(NcChild(id, UI_NAME_CREATOR_CHILD_MODES_LABEL), 0);
    }
}

// Every line hidden, then the lines of the mode's rules shown in the
// table's order (made when missing) and told the mode.
void RebuildRuleLines(const Creator& c, uint32_t mode) {
    const uint32_t id = c.frameId;
    // Lines of earlier modes remain as children and are only hidden, so going back to a mode
    // reuses them. Codes whose line was never made give 0 and are skipped.
    for (uint32_t code = UI_NAME_CREATOR_CHILD_RULES; code < CHILD_RULES_CHECK_TERM; ++code)
        if (uint32_t line = NcChild(id, code))
            FrameShow(line, 0);
    WalkRules(RuleFlags(c.creatorType, mode), [&](const RuleEntry& entry) {
        const uint32_t code = UI_NAME_CREATOR_CHILD_RULES + entry.check;
        ASSERT_TEXT(code < CHILD_RULES_CHECK_TERM, "childCode < CHILD_RULES_CHECK_TERM");
        uint32_t line = NcChild(id, code);
        if (line) {
            FrameShow(line, 1);
            // Keeps the sibling order equal to the table's order. Going from flags 0x77 to 0x3B
            // makes the two-words line after the foreign line already exists; moving the foreign
            // line when its turn comes puts it last again.
            FrameSetSiblingOrder(line, 1, 0);
        } else {
            // A local is enough here: the line's create handler copies both fields into its own
            // state.
            UiNameCreatorRuleParam param{entry.check, c.creatorType};
            line = FrameCreate(id, CHILD_STYLES, code, UiNameCreatorRuleProc, &param);
        }
        // Sent to reused lines as well, since their text may depend on the mode. Hidden lines are
        // not told and keep the mode they last had.
        FrameSendMsg(line, UI_NAME_RULE_MSG_SET_MODE, reinterpret_cast<void*>(uintptr_t(mode)), nullptr);
    });
    FrameRequestLayout(id);
    FrameInvalidateSize(id);
}

void UpdateDescription(const Creator& c, uint32_t mode) {
    const uint32_t text = NcChild(c.frameId, UI_NAME_CREATOR_CHILD_DESCRIPTION);
    const bool shown = c.creatorType != UI_NAME_CREATOR_GUILD_TAG && mode < NAME_MODES && TEXT_DESCRIPTION[mode];
    if (shown)
        CtlTextSetCodedText(text, TextBuildCodedId(TEXT_DESCRIPTION[mode]));
    // Layout is requested here only when the text appears or disappears. A mere change of wording
    // is covered by the request RebuildRuleLines made just before in ModeChanged.
    if (shown != FrameIsShown(text)) {
        FrameShow(text, shown);
        FrameRequestLayout(c.frameId);
    }
}

// Reads the box, has the text module check it for the creator type and mode, and spreads the
// result to the marks, the summary, the rule lines and nameIsValid. The lines must already match
// the mode, as the walk below asserts that each one exists.
void Validate(Creator* c) {
    const uint32_t id = c->frameId;
    const uint32_t edit = NcChild(id, UI_NAME_CREATOR_CHILD_EDIT);
    const uint32_t mode = SelectedMode(*c);
    // The box may hold more than a name: only what the buffer takes is read.
    char16_t name[NAME_CHARS] = {};
    CtlEditGetText(edit, NAME_CHARS, name);
    char16_t checked[NAME_CHARS] = {};
    uint32_t failed = 0, vacant = 0;
    switch (c->creatorType) {
    case UI_NAME_CREATOR_CHARACTER: GmNameValidate(checked, name, NAME_CHARS, mode, &failed, &vacant); break;
    case UI_NAME_CREATOR_GUILD_NAME: GmGuildNameValidate(checked, name, NAME_CHARS, mode, &failed, &vacant); break;
    default: GmGuildTagValidate(checked, name, NAME_CHARS, mode, &failed, &vacant); break;
    }
    // Guarantees a terminator, so the count below stops at 32 at the latest.
    checked[NAME_CHARS - 1] = 0;

    // Marks: each refused character, and everything past what was checked.
    const auto length = uint32_t(CtlGetValue72(edit));
    uint32_t copied = 0;
    while (copied < NAME_CHARS && checked[copied])
        ++copied;
    std::vector<uint32_t> marks(length);
    // The validation writes # in place of a refused character. The tag "A B", where spaces are not
    // allowed, comes back as "A#B" and gives the marks 0, 1, 0.
    for (uint32_t i = 0; i < length; ++i)
        marks[i] = i >= copied || checked[i] == u'#' ? 1 : 0;
    CtlEditMarks record{length, marks.data()};
    FrameSendMsg(edit, CTLEDIT_MSG_SET_MARKS, &record, nullptr);

    const uint32_t summary = NcChild(id, UI_NAME_CREATOR_CHILD_SUMMARY);
    // Too long is tested first, so it wins over the other two texts. In a mode with a maximum of
    // 19, "Abc1 Defg" has 9 characters and shows 10 as still available, although its digit fails a
    // rule; 19 characters leave none and show the full text.
    if (failed & NAME_RULE_FLAG_MAXIMUM_CHARS)
        CtlTextMlSetCodedText(summary, TextBuildCodedId(TEXT_SUMMARY_TOO_LONG));
    else if (vacant)
        CtlTextMlSetCodedText(summary, TextBuildCoded(TEXT_SUMMARY_VACANT, {{TEXT_PARAM_NUM1, vacant}}));
    else
        CtlTextMlSetCodedText(summary, TextBuildCodedId(TEXT_SUMMARY_FULL));

    WalkRules(RuleFlags(c->creatorType, mode), [&](const RuleEntry& entry) {
        const uint32_t line = NcChild(id, UI_NAME_CREATOR_CHILD_RULES + entry.check);
        ASSERT_TEXT(line, "childFrameId");
        // The foreign line stands for two flags and fails when either is set, so a digit alone is
        // enough.
        const uintptr_t passed = (failed & entry.flags) ? 0 : 1;
        FrameSendMsg(line, UI_NAME_RULE_MSG_SET_PASSED, reinterpret_cast<void*>(passed), nullptr);
    });
    // A single failed flag makes the name invalid. This is stored before the parent is notified,
    // so the parent reads the new verdict.
    c->nameIsValid = failed ? 0 : 1;
}

// The order matters: the lines must be made and told the mode before Validate sends them their
// results.
void ModeChanged(Creator* c) {
    const uint32_t mode = SelectedMode(*c);
    RebuildRuleLines(*c, mode);
    UpdateDescription(*c, mode);
    Validate(c);
}

// The rule lines in the table's order.
template <class F>
void EachShownLine(uint32_t id, F&& visit) {
    for (const RuleEntry& entry : RULE_TABLE) {
        const uint32_t line = NcChild(id, UI_NAME_CREATOR_CHILD_RULES + entry.check);
        // A line that was never made has child 0, and one belonging to another mode is hidden;
        // both are left out of the layout.
        if (line && FrameIsShown(line))
            visit(line);
    }
}

// From the top down, with h the font's height: the mode label and list
// (when shown), h / 4, the box (at least 250 wide), h / 2, the summary, h
// and the description (when shown), then each shown line after h / 2. With
// apply the children are placed in the width; the size taken is returned.
FrameSize Arrange(uint32_t id, float width, float height, bool apply) {
    const float h = FrameGetFontHeight(id);
    // y is the top edge of the next row and falls as rows are added, since positions count upwards
    // from the bottom. place therefore puts a child's lower edge at y minus the row's height.
    float y = height, widest = EDIT_MIN_WIDTH;
    auto place = [&](uint32_t child, float x, float w, float rowHeight) {
        if (apply)
            FrameSetPosition(child, {x, y - rowHeight}, {w, rowHeight});
    };
    auto row = [&](uint32_t child, bool fill) {
        // The child is measured at the available width, so that text which wraps can report the
        // height it needs there.
        const FrameSize size = FrameCalcSize(child, {width, 0});
        widest = std::max(widest, size.w);
        const float w = fill ? std::max(width, EDIT_MIN_WIDTH) : size.w;
        place(child, 0, w, size.h);
        y -= size.h;
    };
    const uint32_t list = NcChild(id, UI_NAME_CREATOR_CHILD_MODES);
    if (FrameIsShown(list)) {
        const uint32_t label = NcChild(id, UI_NAME_CREATOR_CHILD_MODES_LABEL);
        const FrameSize l = FrameIsShown(label) ? FrameCalcSize(label, {0, 0}) : FrameSize{0, 0};
        const FrameSize m = FrameCalcSize(list, {0, 0});
        const float rowHeight = std::max(l.h, m.h), gap = l.w > 0 ? h / 2 : 0;
        // Centres the label in the row: a label 12 high in a row of 20 sits 4 above the row's
        // lower edge.
        if (l.w > 0 && apply)
            FrameSetPosition(label, {0, y - rowHeight + (rowHeight - l.h) / 2}, l);
        place(list, l.w + gap, m.w, rowHeight);
        widest = std::max(widest, l.w + gap + m.w);
        y -= rowHeight + h / 4;
    }
    row(NcChild(id, UI_NAME_CREATOR_CHILD_EDIT), true);
    y -= h / 2;
    row(NcChild(id, UI_NAME_CREATOR_CHILD_SUMMARY), true);
    const uint32_t description = NcChild(id, UI_NAME_CREATOR_CHILD_DESCRIPTION);
    if (FrameIsShown(description)) {
        y -= h;
        row(description, true);
    }
    EachShownLine(id, [&](uint32_t line) {
        y -= h / 2;
        row(line, false);
    });
    // The height used does not depend on the starting height. Measuring starts at 0: with h = 16,
    // a box of 20, the gap of 8 and a summary of 20 bring y to -48, and 48 is returned.
    return {widest, height - y};
}

// The rule lines' shared icons: made with the first line, released with
// the last.
HFrameImageList s_ruleImageList;
// Counts the living rule lines of all panels together, hidden ones included.
unsigned s_ruleLines;

// The state of one rule line. It starts as failed and without a mode, so it shows the failed icon
// and the unknown text until the panel sends both values.
struct RuleLine {
    uint32_t frameId;
    uint32_t creatorType;
    uint32_t rulesCheck;
    uint32_t passed = 0;
    uint32_t nameMode = NAME_MODES;  // none yet
};

enum : uint32_t { RULE_CHILD_ICON = 0, RULE_CHILD_TEXT = 1 };
enum : unsigned { RULE_IMAGE_PASSED = 1, RULE_IMAGE_FAILED = 3 };

// The failed and the passed text of a check in a mode.
struct RuleTexts {
    uint32_t failed, passed;
};
// Needs a real mode; UpdateRuleText handles NAME_MODES before calling this.
RuleTexts RuleTextIds(const RuleLine& r) {
    const uint32_t mode = r.nameMode;
    switch (r.rulesCheck) {
    case UI_NAME_RULE_MAXIMUM: return {1179, 1180};
    case UI_NAME_RULE_MINIMUM: return {1181, 1182};
    case UI_NAME_RULE_TWO_WORDS: return {1191, 1192};
    case UI_NAME_RULE_SPACES: return {1205, 1206};
    case UI_NAME_RULE_NATIVE:
        switch (mode) {
        case NAME_MODE_CHS: return {18430, 18431};
        case NAME_MODE_CHT: return {1185, 1186};
        case NAME_MODE_JPN: return {1187, 1188};
        case NAME_MODE_KOR: return {1189, 1190};
        // English has no native-script rule, so its panel shows no such line. A native line left
        // hidden from another mode is not sent the English mode and does not get here.
        default: ASSERT_TEXT(false, "No valid case for switch variable 'm_nameMode'");
        }
        break;
    case UI_NAME_RULE_FOREIGN:
        if (r.creatorType == UI_NAME_CREATOR_GUILD_TAG)
            return {1203, 1204};
        ASSERT_TEXT(mode < NAME_MODES, "No valid case for switch variable 'm_nameMode'");
        // The ids come in pairs per mode, failed then passed: mode 2 gives 1197 and 1198, mode 4
        // gives 1201 and 1202, just below the tag's own pair.
        return {1193 + 2 * mode, 1194 + 2 * mode};
    default:
        break;
    }
    ASSERT_TEXT(false, "rulesCheck < RULE_CHECKS");
    return {TEXT_UNKNOWN, TEXT_UNKNOWN};
}

void UpdateRuleText(const RuleLine& r) {
    const uint32_t text = NcChild(r.frameId, RULE_CHILD_TEXT);
    if (r.nameMode >= NAME_MODES) {
        CtlTextSetCodedText(text, TextBuildCodedId(TEXT_UNKNOWN));
        return;
    }
    const RuleTexts ids = RuleTextIds(r);
    const uint32_t textId = r.passed ? ids.passed : ids.failed;
    unsigned minimum = 0, maximum = 0;
    Lengths(r.creatorType, r.nameMode, &minimum, &maximum);
    // Only the two length texts carry a number, the limit for this creator type and mode.
    if (r.rulesCheck == UI_NAME_RULE_MAXIMUM || r.rulesCheck == UI_NAME_RULE_MINIMUM) {
        const unsigned number = r.rulesCheck == UI_NAME_RULE_MAXIMUM ? maximum : minimum;
        CtlTextSetCodedText(text, TextBuildCoded(textId, {{TEXT_PARAM_NUM1, number}}));
    } else {
        CtlTextSetCodedText(text, TextBuildCodedId(textId));
    }
}

void ShowRuleImage(const RuleLine& r) {
    // Without the shared list the line keeps its text and simply gets no icon.
    if (!s_ruleImageList)
        return;
    CtlImageListRef ref{s_ruleImageList, r.passed ? RULE_IMAGE_PASSED : RULE_IMAGE_FAILED};
    FrameSendMsg(NcChild(r.frameId, RULE_CHILD_ICON), 73, &ref, nullptr);
}

// The icon a square of the text's height (at least 16) beside the text.
float RuleIconSide(uint32_t id) {
    return std::max(16.0f, FrameGetFontHeight(id));
}

}  // namespace

int UiNameCreatorProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    const uint32_t id = hdr->frameId;
    Creator* self = CreatorOf(hdr);
    switch (hdr->msgId) {
    case FRAME_MSG_CREATE: {
        ASSERT_TEXT(!*hdr->param, "!*hdr.param");
        // The creator type travels in the pointer value itself, so it must not be dereferenced.
        const auto type = uint32_t(reinterpret_cast<uintptr_t>(static_cast<FrameMsgCreate*>(msg)->createParam));
        ASSERT_TEXT(type < NAME_CREATOR_TYPES, "m_creatorType < NAME_CREATOR_TYPES");
        self = new Creator{id, type};
        *hdr->param = reinterpret_cast<uintptr_t>(self);
        // Build comes first because ModeChanged reads the mode from the list and fills the
        // children made there. The empty name is thus checked at once, and the parent can ask for
        // a verdict without having been notified.
        Build(*self);
        ModeChanged(self);
        break;
    }
    case FRAME_MSG_DESTROY:
        delete self;
        *hdr->param = 0;
        break;
    case FRAME_MSG_CHILD_NOTIFY: {
        const auto* notify = static_cast<const FrameMsgNotify*>(msg);
        if (!self || !FrameIsValid(id))
            break;
        const bool modeChanged = notify->childCode == UI_NAME_CREATOR_CHILD_MODES &&
                                 notify->notifyId == CTL_DROPLIST_NOTIFY_CHANGED;
        const bool nameChanged = notify->childCode == UI_NAME_CREATOR_CHILD_EDIT &&
                                 notify->notifyId == CTL_EDIT_NOTIFY_CHANGED;
        // Other notifications go on to the default procedure; the two handled here end with the
        // return below.
        if (!modeChanged && !nameChanged)
            break;
        if (modeChanged)
            ModeChanged(self);
        else
            Validate(self);
        // Sent after the check, so the answers are up to date. The state is not used again after
        // this call.
        FrameNotifyParent(id, UI_NAME_CREATOR_NOTIFY_CHANGED, nullptr, nullptr);
        return 0;
    }
    case FRAME_MSG_ENABLE: {
        // The flag is carried in the message pointer itself. The loop reaches hidden children too,
        // so a line shown later has the same state.
        const int enable = int(reinterpret_cast<intptr_t>(msg));
        for (uint32_t child = FrameGetRelative(id, FRAME_REL_FIRST_CHILD, 0); child;
             child = FrameGetRelative(id, FRAME_REL_NEXT_CHILD, child))
            FrameEnable(child, enable);
        break;
    }
    case FRAME_MSG_KEY_FOCUS:
        // Gaining focus is handed to the box so that the player can type at once; losing it needs
        // no action here.
        if (static_cast<const FrameMsgKeyFocus*>(msg)->focus)
            FrameSetKeyFocus(NcChild(id, UI_NAME_CREATOR_CHILD_EDIT));
        break;
    case FRAME_MSG_RECT_CHANGED: {
        const auto* changed = static_cast<const FrameMsgRectChanged*>(msg);
        Arrange(id, changed->clientWidth, changed->clientHeight, true);
        break;
    }
    case FRAME_MSG_MEASURE: {
        auto* measure = static_cast<FrameMsgMeasure*>(msg);
        *measure->size = Arrange(id, measure->availWidth, 0, false);
        return 0;
    }
    case UI_NAME_CREATOR_MSG_GET_NAME: {
        ASSERT_TEXT(out, "dest");
        // msg is the size of the caller's buffer in characters; with 0 nothing is written to out.
        // The text comes from the box, not from the 33 characters that were checked.
        const auto chars = uint32_t(reinterpret_cast<uintptr_t>(msg));
        if (chars)
            CtlEditGetText(NcChild(id, UI_NAME_CREATOR_CHILD_EDIT), chars, static_cast<char16_t*>(out));
        return 0;
    }
    case UI_NAME_CREATOR_MSG_GET_LENGTH:
        // Reports the length of everything in the box, so it may be more than a valid name can
        // have.
        ASSERT_TEXT(out, "textLen");
        *static_cast<uint32_t*>(out) = uint32_t(CtlGetValue72(NcChild(id, UI_NAME_CREATOR_CHILD_EDIT)));
        return 0;
    // Answers with the stored result and checks nothing anew; without state the name counts as
    // invalid.
    case UI_NAME_CREATOR_MSG_IS_VALID:
        ASSERT_TEXT(out, "nameIsValid");
        *static_cast<uint32_t*>(out) = self ? self->nameIsValid : 0;
        return 0;
    default:
        break;
    }
    return FrameDefProc(hdr, msg, out);
}

int UiNameCreatorRuleProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    const uint32_t id = hdr->frameId;
    auto* self = hdr->param ? reinterpret_cast<RuleLine*>(*hdr->param) : nullptr;
    switch (hdr->msgId) {
    case FRAME_MSG_CREATE: {
        const auto* param = static_cast<const UiNameCreatorRuleParam*>(static_cast<FrameMsgCreate*>(msg)->createParam);
        ASSERT_TEXT(param, "msg.createParam");
        ASSERT_TEXT(param->creatorType < NAME_CREATOR_TYPES, "m_creatorType < NAME_CREATOR_TYPES");
        ASSERT_TEXT(param->rulesCheck < RULE_CHECKS, "rulesCheck < RULE_CHECKS");
        ASSERT_TEXT(!*hdr->param, "!*hdr.param");
        // The count is tested before it rises, so only the step from 0 to 1 makes the icon list.
        if (!s_ruleLines++) {
            ASSERT_TEXT(!s_ruleImageList, "!sm_imageList");
            s_ruleImageList = FrameImageListCreate(17, UI_CTL_ART_VALUE, 18, {32, 32}, {64, 64},
                                                   UiCtlArtPath(UI_NAME_CREATOR_ART_RULE_ICONS).path, 4);
        }
        self = new RuleLine{id, param->creatorType, param->rulesCheck};
        *hdr->param = reinterpret_cast<uintptr_t>(self);
        const uint32_t icon = FrameCreate(id, CHILD_STYLES, RULE_CHILD_ICON, CtlImageListProc, nullptr);
        FrameSetMouseFlags(icon, 0, 0xFFFFFFFF);
        FrameCreate(id, RULE_TEXT_STYLES, RULE_CHILD_TEXT, CtlTextProc, nullptr);
        // Both children must exist by now, as the icon and the text are sent to them.
        ShowRuleImage(*self);
        UpdateRuleText(*self);
        break;
    }
    case FRAME_MSG_DESTROY:
        delete self;
        *hdr->param = 0;
        // The step from 1 to 0 closes the list, and clearing the handle lets the next first line
        // make a new one. A count already at 0 is left alone, so it cannot wrap.
        if (s_ruleLines && !--s_ruleLines) {
            ASSERT_TEXT(s_ruleImageList, "sm_imageList");
            HandleClose(s_ruleImageList);
            s_ruleImageList = nullptr;
        }
        break;
    case UI_NAME_RULE_MSG_SET_MODE: {
        const auto mode = uint32_t(reinterpret_cast<uintptr_t>(msg));
        // NAME_MODES itself is accepted and brings back the unknown text.
        ASSERT_TEXT(mode <= NAME_MODES, "nameMode <= NAME_MODES");
        if (self) {
            self->nameMode = mode;
            UpdateRuleText(*self);
        }
        return 0;
    }
    case UI_NAME_RULE_MSG_SET_PASSED: {
        const uint32_t passed = reinterpret_cast<uintptr_t>(msg) ? 1 : 0;
        // Validate sends the result on every change of the box; the icon and text are touched only
        // when the result flips.
        if (self && passed != self->passed) {
            self->passed = passed;
            ShowRuleImage(*self);
            UpdateRuleText(*self);
        }
        return 0;
    }
    case FRAME_MSG_RECT_CHANGED: {
        const auto* changed = static_cast<const FrameMsgRectChanged*>(msg);
        const float side = RuleIconSide(id), gap = 4;
        const float y = changed->clientHeight;
        FrameSetPosition(NcChild(id, RULE_CHILD_ICON), {0, y - side}, {side, side});
        const float textWidth = std::max(0.0f, changed->clientWidth - side - gap);
        FrameSetPosition(NcChild(id, RULE_CHILD_TEXT), {side + gap, 0}, {textWidth, changed->clientHeight});
        break;
    }
    case FRAME_MSG_MEASURE: {
        auto* measure = static_cast<FrameMsgMeasure*>(msg);
        // The side and gap must equal those used for placing above, or the text would be measured
        // for a width it does not get. With 200 available and a side of 16, the text is measured
        // at 180.
        const float side = RuleIconSide(id), gap = 4;
        const float avail = measure->availWidth > 0 ? std::max(0.0f, measure->availWidth - side - gap) : 0;
        const FrameSize text = FrameCalcSize(NcChild(id, RULE_CHILD_TEXT), {avail, 0});
        *measure->size = {side + gap + text.w, std::max(side, text.h)};
        return 0;
    }
    default:
        break;
    }
    return FrameDefProc(hdr, msg, out);
}
