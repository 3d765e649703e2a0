/*
 * Runs the character creation wizard: six states, each with its own set of child pages, from the
 * chapter choice to the name. CharCreateProc owns a CharCreate and its CrContext; child notices
 * change the context's state, and CR_MSG_STATE makes UpdatePages show, create or hide pages.
 * Create goes through ReadName and Submit, which updates the saved slot order before it sends the
 * request. The answer goes to Refused or Accepted, and after Accepted the play result goes to
 * OnPlayed. The step bar at the end follows the same context and can set its state too.
 */
#include "qv/ui/game/charcreate/charcreate.h"

#include <algorithm>
#include <cstring>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/file.h"
#include "base/rtl/log.h"
#include "base/rtl/str.h"
#include "engine/controls/ctl.h"
#include "engine/frame/frame.h"
#include "engine/text/text.h"
#include "qv/char/charreq.h"
#include "qv/composite/composite.h"
#include "qv/mission/missioncli.h"
#include "qv/net/cli/lscli.h"
#include "qv/pref/pref.h"
#include "qv/ui/controls/uictl.h"
#include "qv/ui/game/charcreate/crappearance.h"
#include "qv/ui/game/charcreate/crbody.h"
#include "qv/ui/game/charcreate/crcontext.h"
#include "qv/ui/game/charcreate/crdoll.h"
#include "qv/ui/game/charcreate/critemcolor.h"
#include "qv/ui/game/charcreate/crpages.h"
#include "qv/ui/game/charcreate/crsex.h"
#include "qv/ui/game/uiicon.h"
#include "qv/ui/uiart.h"
#include "qv/ui/uidialog.h"
#include "qv/ui/uiroot.h"
#include "qv/ui/uistart.h"

namespace {

constexpr uint32_t SLOT_VALUES = 256;  // slot + 1 in 1-255

}  // namespace

// Counts the names that sort at or before the new one, so the list need not be sorted and a tie
// puts the new name after its equal. With Ann and Cid listed, Bob gets 1; an empty list gives 0.
uint32_t CharCreateSlotPosition(const char16_t* const* names, uint32_t count, const char16_t* name) {
    ASSERT(name && (names || !count));
    uint32_t position = 0;
    for (uint32_t i = 0; i < count; ++i)
        position += StrCmp(names[i], name) <= 0;
    return position;
}

// The order is a zero-ended string of slot + 1 values, so that slot 0 does not end it. Old {2, 1},
// listed 2, position 1 and slot 2 give {2, 3, 1}: the new 3 goes in at place 1 and the old 1 moves
// on. With old {2}, listed 2, position 0 and slot 0, the first pass gives {1, 2, 0} and the second
// turns the 0 into 3.
uint32_t CharCreateBuildSlotOrder(const char16_t* old, uint32_t listed, uint32_t position, uint32_t slot,
                                  char16_t out[CHAR_CREATE_SLOT_ORDER_CHARS]) {
    ASSERT(out);
    ASSERT_TEXT(position <= listed, "position <= listed");
    ASSERT_TEXT(slot + 1 < SLOT_VALUES, "slot < 255");
    uint32_t oldLength = 0;
    while (old && oldLength < CHAR_CREATE_SLOT_ORDER_MAX && old[oldLength])
        ++oldLength;
    uint32_t length = listed + 1;
    if (length > CHAR_CREATE_SLOT_ORDER_MAX) {
        LogMsg(2, "CharCreate: %u listed characters; the slot order keeps %u", listed, CHAR_CREATE_SLOT_ORDER_MAX);
        length = CHAR_CREATE_SLOT_ORDER_MAX;
    }
    // The places in their new order: an old place (0 where the old order
    // lacks it or holds no slot number), the new slot at its position.
    // A slot number that an earlier place or the new character holds
    // already counts as none.
    bool used[SLOT_VALUES] = {};
    used[slot + 1] = true;
    for (uint32_t at = 0; at < length; ++at) {
        if (at == position) {
            out[at] = char16_t(slot + 1);
            continue;
        }
        // Places after the new one read the old place before them, as the insert moved them on by
        // one.
        const uint32_t from = at < position ? at : at - 1;
        uint32_t value = from < oldLength && old[from] < SLOT_VALUES ? old[from] : 0;
        if (used[value])
            value = 0;
        used[value] = true;
        out[at] = char16_t(value);
    }
    used[0] = true;
    // free only moves forward, since a number once used stays used; the zeros thus take the lowest
    // unused numbers in rising order.
    uint32_t free = 1;
    for (uint32_t at = 0; at < length; ++at) {
        if (out[at])
            continue;
        while (used[free])
            ++free;
        used[free] = true;
        out[at] = char16_t(free);
    }
    out[length] = 0;
    return length;
}

// The new character is passed in, not looked up in the list, as Submit runs this before it sends
// the creation request. The name copies are static, so this must not run on two threads at once.
void CharCreateUpdateSlotOrder(const char16_t* name, uint32_t slot) {
    static char16_t s_names[CHAR_CREATE_SLOT_ORDER_CHARS][GC_NAME_CHARS];
    const char16_t* listedNames[CHAR_CREATE_SLOT_ORDER_CHARS];
    uint32_t listed = 0;
    GcCharSummary summary;
    for (unsigned i = 0; listed < CHAR_CREATE_SLOT_ORDER_CHARS && GcGetCharacterSummaryAt(i, &summary); ++i) {
        // Entries with a nonzero status take no place in the order, so i can run ahead of listed.
        if (summary.status)
            continue;
        StrCopy(s_names[listed], summary.name, GC_NAME_CHARS);
        listedNames[listed] = s_names[listed];
        ++listed;
    }
    char16_t order[CHAR_CREATE_SLOT_ORDER_CHARS];
    const uint32_t position = CharCreateSlotPosition(listedNames, listed, name);
    // The new order goes to a local buffer, since the old string is still being read while it is
    // built.
    CharCreateBuildSlotOrder(PrefGetString(PREF_STRING_SLOT_ORDER), listed, position, slot, order);
    PrefSetString(PREF_STRING_SLOT_ORDER, order);
}

// ---- the wizard

namespace {

constexpr uint32_t STATE_FORMS_COUNT = CREATE_STATES;
// Indexed by state, like the two text tables below, so all three must keep the order of the
// states: 0 chapter, 1 profession, 2 sex, 3 appearance, 4 body, 5 name.
const char16_t* const STATE_FORMS[STATE_FORMS_COUNT] = {
    u"CharCreate-StateChapterSelection", u"CharCreate-StateProfession", u"CharCreate-StateSex",
    u"CharCreate-StateAppearance",       u"CharCreate-StateBody",       u"CharCreate-StateName",
};
constexpr uint32_t TITLE_TEXTS[CREATE_STATES] = {362, 364, 366, 360, 361, 365};
constexpr uint32_t STEP_TEXTS[CREATE_STATES] = {348, 349, 351, 346, 347, 350};
constexpr uint32_t TEXT_NEXT = 28, TEXT_PREV = 27, TEXT_CREATE = 447, TEXT_TITLE = 348;
constexpr uint32_t STYLE_ENTER = 0x4000, STYLE_ESCAPE = 0x2000, STYLE_NO_ELEMENT = 0x20000;
constexpr uint32_t STYLE_TITLE = 0x24000;
constexpr int32_t BUTTON_DEPTH = 2, TITLE_DEPTH = 1, BAR_DEPTH = 1;
constexpr uint32_t FLAG_CANCELLED = 1u << 0, FLAG_WAITING = 1u << 1;
constexpr uint32_t KIND_CREATE_ERROR = 17;
constexpr uint32_t UI_MSG_ITEM_REPLACED = 0x100000F5, UI_MSG_ITEM_ADDED = 0x100000F6,
                   UI_MSG_ITEM_REMOVED = 0x100000F7, UI_MSG_ITEM_UPDATED = 0x100000F9;
constexpr uint32_t UI_MSG_PROFESSIONS_SET = 0x1000004E;
constexpr uint32_t UI_MSG_CREATE_DONE = 0x10000094, UI_MSG_CREATE_REFUSED = 0x10000095;
constexpr uint32_t UI_MSG_CANCELLED_QUERY = 0x10000167, UI_MSG_WAITING_QUERY = 0x10000168;
constexpr uint32_t UI_MSG_SESSION = 0x10000050;
constexpr uint32_t SCENE_MSG_CREATION_SLOT = 77, SCENE_MSG_CAMERA = 81;
constexpr uint32_t EVENT_PLAY = 35;

char16_t* Coded(const char16_t* coded) {
    return const_cast<char16_t*>(coded);
}

// The pages that are still least frames under their names.
int CrPageProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return FrameDefProc(hdr, msg, out);
}

// A step button: the game's button with its text and look.
template <uint32_t TEXT, uint32_t STYLES, bool READY_ONLY>
int CrButtonProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    if (hdr->msgId == FRAME_MSG_GET_BASE) {
        auto* base = static_cast<FrameMsgGetBase*>(msg);
        *base->baseProc = UiCtlBtnProc;
        *base->styles |= STYLES;
        // The create param is the wizard's context, handed over by UpdatePages. This sets only how
        // the button starts: later changes come through CR_MSG_READY and EnablePages.
        if (READY_ONLY && !CrContextIsReady(static_cast<const CrContext*>(base->createParam)))
            *base->styles |= FRAME_STYLE_DISABLED;
        *base->baseCreateParam = Coded(TextBuildCodedId(TEXT));
        return 0;
    }
    return FrameDefProc(hdr, msg, out);
}

// Says which states show a page and how it is made. A row's index is also its child code, so the
// rows must stay in the order of the CHAR_CREATE_CHILD_ constants. Bit n of mask stands for state
// n: the doll's 0x38 is states 3, 4 and 5.
struct PageRow {
    const char16_t* name;
    FrameProc proc;
    uint32_t mask;
    int32_t depth;  // 0: none
    bool keyFocus;
};
// Cancel (state 0) and StatePrev (1 to 5) never share a state, nor do StateNext (0 to 4) and
// StateCreate (5), so each state shows one button with the escape style and one with the enter
// style.
const PageRow s_charCreatePages[CHAR_CREATE_PAGES] = {
    {u"Appearance", CrAppearanceProc, 0x08, 0, false},
    {u"BodyScale", CrBodyScaleProc, 0x10, 0, false},
    {u"CameraHelp", CrCameraHelpProc, 0x20, 0, false},
    {u"Chapter", CrChapterProc, 0x01, 0, false},
    {u"Doll", CrDollProc, 0x38, 0, false},
    {u"ItemColor", CrItemColorProc, 0x10, 0, false},
    {u"Name", CrNameProc, 0x20, 0, true},
    {u"Profession", CrProfessionProc, 0x02, 0, false},
    {u"Sex", CrSexProc, 0x04, 0, true},
    {u"State", CrStateBarProc, 0x3F, 0, false},
    {u"StateCancel", CrButtonProc<TEXT_PREV, STYLE_ESCAPE | STYLE_NO_ELEMENT, false>, 0x01, BUTTON_DEPTH, false},
    {u"StateCreate", CrButtonProc<TEXT_CREATE, STYLE_ENTER | STYLE_NO_ELEMENT, true>, 0x20, BUTTON_DEPTH, false},
    {u"StateNext", CrButtonProc<TEXT_NEXT, STYLE_ENTER | STYLE_NO_ELEMENT, false>, 0x1F, BUTTON_DEPTH, false},
    {u"StatePrev", CrButtonProc<TEXT_PREV, STYLE_ESCAPE | STYLE_NO_ELEMENT, false>, 0x3E, BUTTON_DEPTH, false},
    {u"StateTitle", CrTitleProc, 0xFFFFFFFF, TITLE_DEPTH, false},
};

// The frame's param word holds the pointer from FRAME_MSG_CREATE to FRAME_MSG_DESTROY, where the
// object and its context are deleted.
struct CharCreate {
    CrContext* m_context = nullptr;
    uint32_t m_frameId = 0;
    uint32_t m_flags = 0;
    CharCreateRecord m_record{};  // the name read from the Name page until the answer
};

CharCreate* Wizard(const FrameMsgHdr* hdr) {
    return reinterpret_cast<CharCreate*>(*hdr->param);
}

void Click() {
    UiPlaySoundFile(CHAR_CREATE_SOUND_FILE_ID);
}

// Brings the children in line with the context's state. A page is made when a state first needs it
// and after that only shown or hidden, so leaving a step does not destroy it. A state out of range
// changes nothing, which keeps the shift and the table lookups in bounds.
void UpdatePages(CharCreate* w) {
    const uint32_t state = CrContextGetState(w->m_context);
    if (state >= CREATE_STATES)
        return;
    for (uint32_t row = 0; row < CHAR_CREATE_PAGES; ++row) {
        const PageRow& page = s_charCreatePages[row];
        uint32_t child = FrameGetChild(w->m_frameId, row);
        if (!(page.mask & (1u << state))) {
            if (child)
                FrameShow(child, 0);
            continue;
        }
        if (child) {
            FrameShow(child, 1);
        } else {
            child = FrameCreate(w->m_frameId, 0, row, page.proc, w->m_context, page.name);
            if (page.keyFocus)
                FrameSubclass(child, CtlDefDlgProc, 0);
            if (page.depth)
                FrameSetDepth(child, page.depth);
        }
        if (page.keyFocus)
            FrameSetKeyFocus(child);
        // The title frame stays through all the states, so its text has to be set anew for each.
        if (row == CHAR_CREATE_CHILD_TITLE)
            FrameSendMsg(child, CHAR_CREATE_TITLE_MSG_SET, Coded(TextBuildCodedId(TITLE_TEXTS[state])), nullptr);
    }
    FrameApplyForm(w->m_frameId, STATE_FORMS[state]);
}

// Goes over all rows, hidden pages too. Create also needs a ready context, so enabling the pages
// does not switch it on too early.
void EnablePages(CharCreate* w, bool enable) {
    for (uint32_t row = 0; row < CHAR_CREATE_PAGES; ++row) {
        if (uint32_t child = FrameGetChild(w->m_frameId, row)) {
            const bool on = row == CHAR_CREATE_CHILD_CREATE ? enable && CrContextIsReady(w->m_context) : enable;
            FrameEnable(child, on ? 1 : 0);
        }
    }
}

// The name the Name page holds, into the record; false without the page.
bool ReadName(CharCreate* w) {
    const uint32_t page = FrameGetChild(w->m_frameId, CHAR_CREATE_CHILD_NAME);
    if (!page)
        return false;
    // One longer than the capacity the page is told, and zeroed, so the text still ends in a zero
    // at full length. The copy into the record leaves that last place out, which is why Submit
    // adds it again.
    char16_t name[CHAR_CREATE_NAME_CHARS + 1] = {};
    FrameSendMsg(page, CHAR_CREATE_NAME_MSG_GET, reinterpret_cast<void*>(uintptr_t(CHAR_CREATE_NAME_CHARS)), name);
    std::copy(name, name + CHAR_CREATE_NAME_CHARS, w->m_record.name);
    return true;
}

// Sends the name held in m_record, so ReadName must have run before: the Create button calls it
// just ahead, and for another try from the error dialog Refused has done so. The pages go off
// while the answer is awaited.
void Submit(CharCreate* w) {
    Click();
    const uint32_t words[2] = {CrContextGetWord(w->m_context), 0};
    EnablePages(w, false);
    char16_t name[CHAR_CREATE_NAME_CHARS + 1] = {};
    std::copy(w->m_record.name, w->m_record.name + CHAR_CREATE_NAME_CHARS, name);
    // Keeps this value when there is no scene frame or it gives no slot, and then fails the range
    // test below.
    uint32_t slot = 0xFFFFFFFF;
    if (const uint32_t scene = CrContextGetSceneFrame(w->m_context))
        FrameSendMsg(scene, SCENE_MSG_CREATION_SLOT, nullptr, &slot);
    // Slot 254 is the last that fits, as slot + 1 must stay below 256. Without a usable slot only
    // the order is left alone; the request is still sent.
    if (slot < SLOT_VALUES - 1)
        CharCreateUpdateSlotOrder(name, slot);
    else
        LogMsg(2, "CharCreate: no slot (%u) for the new character in the slot order", slot);
    MissionCliCreateCharacter(name, words);
}

// Gives the pages back before the error shows. The name is read again so that m_record has it if
// the error dialog asks for another try, which calls Submit directly.
void Refused(CharCreate* w, int32_t code) {
    EnablePages(w, true);
    ReadName(w);
    UiShowNetError(w->m_frameId, CHAR_CREATE_CHILD_CREATE_ERROR, code, KIND_CREATE_ERROR);
}

// Checks the summary before anything changes: its size is capped, and the bytes may be null only
// when the size is 0. Bad data is handled as a refusal with code 0. Otherwise the record is filled
// here, but the parent gets it only when OnPlayed sees result 0.
void Accepted(CharCreate* w, const MissionUiServerData* data) {
    if (!data || data->byteCount > CHAR_CREATE_SUMMARY_MAX || (data->byteCount && !data->bytes)) {
        LogMsg(2, "CharCreate: a created character's summary of %u bytes refused", data ? data->byteCount : 0);
        Refused(w, 0);
        return;
    }
    char16_t name[CHAR_CREATE_NAME_CHARS + 1] = {};
    if (data->text)
        StrCopy(name, data->text, CHAR_CREATE_NAME_CHARS + 1);
    PrefSetString(PREF_STRING_SECURITY_CHARACTER_NAME, name);
    EnablePages(w, false);
    CrContextSetCreating(w->m_context);
    FrameCreate(w->m_frameId, 0, CHAR_CREATE_CHILD_WAIT, DlgNetCancelProc, nullptr);
    UiMsgChatStart none{0, 0};
    FrameBroadcastMsg(UI_MSG_SESSION, &none, nullptr);
    CharCreateRecord& r = w->m_record;
    std::copy(data->words, data->words + 4, r.words);
    std::copy(name, name + CHAR_CREATE_NAME_CHARS, r.name);
    r.extra = data->value;
    r.summaryBytes = data->byteCount;
    std::memset(r.summary, 0, sizeof r.summary);
    if (data->byteCount)
        std::memcpy(r.summary, data->bytes, data->byteCount);
    // Registered and flagged before the character is chosen, so that a result which comes back
    // during that call is not missed. The message is not in s_wizardMsgs because it matters only
    // while waiting.
    FrameRegisterMsg(w->m_frameId, FRAME_MSG_EVENT_66);
    w->m_flags |= FLAG_WAITING;
    GcChooseCharacter(name);
}

// Result 0 hands the record to the parent, 1 ends the wizard, and any other value shows an error
// whose answers lead to CHAR_CREATE_NOTIFY_ENDED in OnChild. A result too short for the 32-bit
// value is dropped and the wait goes on.
void OnPlayed(CharCreate* w, const FrameMsgPosted* posted) {
    if (!(w->m_flags & FLAG_WAITING) || posted->code != EVENT_PLAY)
        return;
    if (!posted->data || posted->bytes < sizeof(int32_t)) {
        LogMsg(2, "CharCreate: a play result of %u bytes ignored", posted->bytes);
        return;
    }
    int32_t result;
    std::memcpy(&result, posted->data, sizeof result);
    // The wait ends before the parent or the user hears of the result, so a second one is dropped
    // by the first test.
    w->m_flags &= ~FLAG_WAITING;
    FrameUnregisterMsg(w->m_frameId, FRAME_MSG_EVENT_66);
    if (uint32_t wait = FrameGetChild(w->m_frameId, CHAR_CREATE_CHILD_WAIT))
        FrameDestroy(wait);
    if (result == 0) {
        FrameNotifyParent(w->m_frameId, CHAR_CREATE_NOTIFY_CREATED, &w->m_record, nullptr);
    } else if (result == 1) {
        FrameNotifyParent(w->m_frameId, CHAR_CREATE_NOTIFY_ENDED, nullptr, nullptr);
    } else {
        UiErrorRecord record{};
        record.code = result;
        UiShowError(w->m_frameId, CHAR_CREATE_CHILD_LOGIN_ERROR, EVENT_PLAY, &record);
    }
}

// The step buttons change only the context's state; the pages follow when CR_MSG_STATE arrives.
void OnChild(CharCreate* w, const FrameMsgNotify* n) {
    const uint32_t state = CrContextGetState(w->m_context);
    switch (n->childCode) {
    // A notice from the first three choice pages steps on just as StateNext does. The name state,
    // 5, has no further step.
    case CHAR_CREATE_CHILD_CHAPTER:
    case CHAR_CREATE_CHILD_PROFESSION:
    case CHAR_CREATE_CHILD_SEX:
    case CHAR_CREATE_CHILD_NEXT:
        if (n->notifyId == FRAME_NOTIFY_EX) {
            Click();
            if (state < CREATE_STATE_NAME)
                CrContextSetState(w->m_context, state + 1);
        }
        break;
    case CHAR_CREATE_CHILD_PREV:
        if (n->notifyId == FRAME_NOTIFY_EX) {
            Click();
            if (state > CREATE_STATE_CHAPTER_SELECTION && state < CREATE_STATES)
                CrContextSetState(w->m_context, state - 1);
        }
        break;
    case CHAR_CREATE_CHILD_CANCEL:
        if (n->notifyId == FRAME_NOTIFY_EX) {
            Click();
            w->m_flags |= FLAG_CANCELLED;
            FrameNotifyParent(w->m_frameId, CHAR_CREATE_NOTIFY_CANCELLED, nullptr, nullptr);
        }
        break;
    case CHAR_CREATE_CHILD_CREATE:
        if (n->notifyId == FRAME_NOTIFY_EX) {
            if (ReadName(w))
                Submit(w);
            else
                LogMsg(2, "CharCreate: Create without the Name page");
        }
        break;
    case CHAR_CREATE_CHILD_CREATE_ERROR:
        // The higher code tries again with the name kept in m_record, without reading the page;
        // the other goes back to editing.
        if (n->notifyId == FRAME_NOTIFY_EX + 1)
            Submit(w);
        else if (n->notifyId == FRAME_NOTIFY_EX)
            EnablePages(w, true);
        break;
    case CHAR_CREATE_CHILD_LOGIN_ERROR:
        if (n->notifyId == FRAME_NOTIFY_EX || n->notifyId == FRAME_NOTIFY_EX + 1)
            FrameNotifyParent(w->m_frameId, CHAR_CREATE_NOTIFY_ENDED, nullptr, nullptr);
        break;
    default:
        break;
    }
}

const uint32_t s_wizardMsgs[] = {
    CR_MSG_STATE,          CR_MSG_READY,           FRAME_MSG_UPDATE,       UI_MSG_PROFESSIONS_SET,
    UI_MSG_CREATE_REFUSED, UI_MSG_CREATE_DONE,     UI_MSG_ITEM_ADDED,      UI_MSG_ITEM_REMOVED,
    UI_MSG_ITEM_UPDATED,   UI_MSG_ITEM_REPLACED,   UI_MSG_CANCELLED_QUERY, UI_MSG_WAITING_QUERY,
};

uint32_t ItemOf(const void* msg) {
    uint32_t item = 0;
    if (msg)
        std::memcpy(&item, msg, sizeof item);
    return item;
}

}  // namespace

uint32_t CharCreateTitleText(uint32_t state) {
    return state < CREATE_STATES ? TITLE_TEXTS[state] : 0;
}

uint32_t CharCreateStepText(uint32_t state) {
    return state < CREATE_STATES ? STEP_TEXTS[state] : 0;
}

// Appearance, body and name have values of their own. The earlier states give 0 on the first way
// through, but 3 once a later state was reached: back on the profession step after appearance,
// state 1 with reachedLater set gives 3.
uint32_t CharCreateCamera(uint32_t state, bool reachedLater) {
    switch (state) {
    case CREATE_STATE_APPEARANCE: return 2;
    case CREATE_STATE_BODY: return 1;
    case CREATE_STATE_NAME: return 3;
    default: return reachedLater ? 3 : 0;
    }
}

int CrTitleProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    switch (hdr->msgId) {
    case FRAME_MSG_GET_BASE: {
        auto* base = static_cast<FrameMsgGetBase*>(msg);
        *base->baseProc = UiCtlTitleProc;
        *base->styles |= STYLE_TITLE;
        *base->baseCreateParam = Coded(TextBuildCodedId(TEXT_TITLE));
        return 0;
    }
    default:
        break;
    }
    return FrameDefProc(hdr, msg, out);
}

// Creation stands apart because there is no object yet. Whenever the param word holds none,
// messages go straight to the default proc. Cases that return 0 end the handling there; those that
// break also reach the default proc.
int CharCreateProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    const uint32_t id = hdr->frameId;
    if (hdr->msgId == FRAME_MSG_CREATE) {
        const auto* param = static_cast<const CharCreateParam*>(static_cast<const FrameMsgCreate*>(msg)->createParam);
        ASSERT_TEXT(param, "param");
        auto* w = new CharCreate;
        *hdr->param = reinterpret_cast<uintptr_t>(w);
        w->m_frameId = id;
        UiIconCreateSkillOverlays();
        w->m_context = new CrContext(param->sceneFrame);
        CrContextSetPvp(w->m_context, param->pvp != 0);
        // The doll is made ahead of its turn, so it exists in every state; UpdatePages then hides
        // it unless the state is 3, 4 or 5.
        FrameCreate(id, 0, CHAR_CREATE_CHILD_DOLL, s_charCreatePages[CHAR_CREATE_CHILD_DOLL].proc, w->m_context,
                    s_charCreatePages[CHAR_CREATE_CHILD_DOLL].name);
        UpdatePages(w);
        for (uint32_t m : s_wizardMsgs)
            FrameRegisterMsg(id, m);
        return FrameDefProc(hdr, msg, out);
    }
    CharCreate* w = hdr->param ? Wizard(hdr) : nullptr;
    if (!w)
        return FrameDefProc(hdr, msg, out);
    switch (hdr->msgId) {
    case FRAME_MSG_DESTROY:
        CompositeReset();
        UiIconShutdown();
        // The context goes before the object that points to it, and the param word is cleared so
        // that a later message finds no object.
        delete w->m_context;
        delete w;
        *hdr->param = 0;
        break;
    case FRAME_MSG_CHILD_NOTIFY:
        OnChild(w, static_cast<const FrameMsgNotify*>(msg));
        return 0;
    case FRAME_MSG_UPDATE:
        CrContextUpdate(w->m_context);
        break;
    case FRAME_MSG_EVENT_66:
        if (msg)
            OnPlayed(w, static_cast<const FrameMsgPosted*>(msg));
        break;
    case CR_MSG_STATE:
        UpdatePages(w);
        return 0;
    case CR_MSG_READY:
        if (uint32_t create = FrameGetChild(id, CHAR_CREATE_CHILD_CREATE))
            FrameEnable(create, CrContextIsReady(w->m_context) ? 1 : 0);
        return 0;
    case UI_MSG_PROFESSIONS_SET: {
        // The first word is the agent and the second goes on as its profession; other agents'
        // changes are skipped. The zero test keeps a message without data from matching if the
        // creation agent is 0 as well.
        uint32_t words[3] = {};
        if (msg)
            std::memcpy(words, msg, sizeof words);
        if (words[0] && words[0] == CharCliGetCreationAgent())
            CrContextOnProfession(w->m_context, words[1]);
        return 0;
    }
    case UI_MSG_ITEM_ADDED:
        CrContextOnItemAdded(w->m_context, ItemOf(msg));
        return 0;
    case UI_MSG_ITEM_REMOVED:
        CrContextOnItemRemoved(w->m_context, ItemOf(msg));
        return 0;
    case UI_MSG_ITEM_REPLACED:
    case UI_MSG_ITEM_UPDATED:
        // A changed item is taken out and put in again, so the context needs no separate update
        // step.
        CrContextOnItemRemoved(w->m_context, ItemOf(msg));
        CrContextOnItemAdded(w->m_context, ItemOf(msg));
        return 0;
    case UI_MSG_CREATE_REFUSED: {
        uint32_t code = 0;
        if (msg)
            std::memcpy(&code, msg, sizeof code);
        Refused(w, int32_t(code));
        return 0;
    }
    case UI_MSG_CREATE_DONE:
        Accepted(w, static_cast<const MissionUiServerData*>(msg));
        return 0;
    case UI_MSG_CANCELLED_QUERY:
        // The answer is written only when it is yes, so the asker has to set its variable to 0
        // first; the waiting query below works alike.
        if (msg && (w->m_flags & FLAG_CANCELLED))
            *static_cast<uint32_t*>(msg) = 1;
        return 0;
    case UI_MSG_WAITING_QUERY:
        if (msg && (w->m_flags & FLAG_WAITING))
            *static_cast<uint32_t*>(msg) = 1;
        return 0;
    default:
        break;
    }
    return FrameDefProc(hdr, msg, out);
}

// ---- the step bar

namespace {

constexpr uint32_t STEP_STYLES = 256;
constexpr uint32_t STEP_LAYOUT_TYPE = 1, STEP_LAYOUT_TYPES = 3;
constexpr uintptr_t STEP_LABEL_FLAGS = 16;
constexpr uint32_t STEP_LABEL_STYLES = 0x20300;
constexpr int32_t STEP_TEXT_STYLE = 7, BAR_TEXT_STYLE = 8;
constexpr float STEP_SIZE = 32, STEP_LABEL_Y = 9, STEP_CAP = 16;
constexpr uint32_t STEP_ICONS_FILE_ID = 0x4000300;  // four 32 x 32 images in 64 x 64
constexpr uint32_t STEP_BAR_FILE_ID = 0x4000301;    // the current step's bar, 64 x 32
constexpr uint32_t LAYER_0 = 1;
constexpr uint32_t STEP_MSG_LABEL_FLAGS = 76;

struct CrStepParam {
    uint32_t state, layoutType;
};
// A step's data word: its state, and 0x100 while it is the current step,
// 0x200 once the current one lies after it.
constexpr uintptr_t STEP_CURRENT = 0x100, STEP_DONE = 0x200, STEP_STATE_MASK = 0xFF;

// The bar's data word: its creation record, and whether 3-5 was reached
// (bit 0 of the pointer is free: the record is aligned).
CrContext* BarContext(uintptr_t word) {
    return reinterpret_cast<CrContext*>(word & ~uintptr_t(1));
}

void ArtCell(uint32_t frameId, const FrameRectF& rect, uint32_t fileId, FramePoint dims, FramePoint pos,
             FramePoint size) {
    char16_t path[4];
    FileMakeArchivePath(fileId, 0, path);
    FrameContentAddArt(frameId, &rect, path, dims, pos, size, 7, 0x12, 0, nullptr);
}

void IconCell(uint32_t frameId, const FrameRectF& rect, uint32_t image) {
    ArtCell(frameId, rect, STEP_ICONS_FILE_ID, {64, 64}, {float(image % 2) * 32, float(image / 2) * 32}, {32, 32});
}

// Runs at creation and on each state or profession message. The steps learn the state before the
// layout request, because a step's width depends on whether it is current.
void BarUpdate(uint32_t barId, uintptr_t* word) {
    CrContext* context = BarContext(*word);
    const uint32_t state = CrContextGetState(context);
    if (state >= CREATE_STATES)
        return;
    for (uint32_t i = 0; i < CREATE_STATES; ++i)
        if (uint32_t step = FrameGetChild(barId, i))
            FrameSendMsg(step, CR_STEP_MSG_STATE, reinterpret_cast<void*>(uintptr_t(state)), nullptr);
    FrameRequestLayout(barId);
    // The bit is not cleared again, so going back to states 0 to 2 gives camera 3 rather than 0.
    if (state >= CREATE_STATE_APPEARANCE)
        *word |= 1;
    const uint32_t camera = CharCreateCamera(state, (*word & 1) != 0);
    if (const uint32_t scene = CrContextGetSceneFrame(context))
        FrameSendMsg(scene, SCENE_MSG_CAMERA, reinterpret_cast<void*>(uintptr_t(camera)), nullptr);
}

// A frame's measured size within w x h.
FrameSize Measured(uint32_t frameId, float w, float h) {
    FrameRectF margins{0, 0, w, h};
    FrameMarginsParams params{};
    FrameCalcPlacement(frameId, FRAME_MARGIN_LEFT | FRAME_MARGIN_BOTTOM, &margins, &params, false);
    return {params.outWidth, params.outHeight};
}

// Two passes, since the left edge needs the total width first. In a width of 400, five steps of 32
// and a current one of 132 make 292, so the row starts at 54. A total above the width makes the
// start negative, and the row sticks out equally on both sides.
void BarLayout(uint32_t barId, float width) {
    FrameSize sizes[CREATE_STATES] = {};
    float total = 0;
    for (uint32_t i = 0; i < CREATE_STATES; ++i) {
        if (uint32_t step = FrameGetChild(barId, i)) {
            sizes[i] = Measured(step, width, STEP_SIZE);
            total += sizes[i].w;
        }
    }
    float x = (width - total) / 2;
    for (uint32_t i = 0; i < CREATE_STATES; ++i) {
        if (uint32_t step = FrameGetChild(barId, i)) {
            FrameSetPosition(step, {x, 0}, sizes[i]);
            x += sizes[i].w;
        }
    }
}

float LabelWidth(uint32_t stepId) {
    const uint32_t label = FrameGetChild(stepId, 1);
    if (!label)
        return 0;
    // Measured in a box 1000 wide, not in the step's own width, since that width is itself worked
    // out from this one.
    return Measured(label, 1000, STEP_SIZE).w;
}

}  // namespace

int CrStateBarProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    const uint32_t id = hdr->frameId;
    switch (hdr->msgId) {
    case FRAME_MSG_CREATE: {
        auto* context = static_cast<CrContext*>(static_cast<const FrameMsgCreate*>(msg)->createParam);
        ASSERT_TEXT(context, "context");
        *hdr->param = reinterpret_cast<uintptr_t>(context);
        // The child code is the state number, by which BarUpdate and BarLayout find the steps and
        // a click names its state. The param is on the stack, so a step must copy what it needs
        // during creation.
        for (uint32_t state = 0; state < CREATE_STATES; ++state) {
            CrStepParam param{state, STEP_LAYOUT_TYPE};
            const uint32_t step = FrameCreate(id, STEP_STYLES, state, CrStateStepProc, &param);
            FrameSetTextStyle(step, BAR_TEXT_STYLE);
            FrameSendMsg(step, STEP_MSG_LABEL_FLAGS, reinterpret_cast<void*>(STEP_LABEL_FLAGS), nullptr);
        }
        FrameRegisterMsg(id, CR_MSG_STATE);
        FrameRegisterMsg(id, CR_MSG_PROFESSION);
        FrameSetDepth(id, BAR_DEPTH);
        BarUpdate(id, hdr->param);
        break;
    }
    case CR_MSG_STATE:
    case CR_MSG_PROFESSION:
        if (*hdr->param)
            BarUpdate(id, hdr->param);
        return 0;
    case FRAME_MSG_RECT_CHANGED:
        BarLayout(id, static_cast<const FrameMsgRectChanged*>(msg)->clientWidth);
        break;
    case FRAME_MSG_DRAW_BACKGROUND: {
        const auto* rebuild = static_cast<const FrameMsgRebuild*>(msg);
        if (rebuild->layers & LAYER_0)
            UiArtAddBackground(id, &rebuild->clientRect, 0);
        break;
    }
    case FRAME_MSG_CHILD_NOTIFY: {
        const auto* n = static_cast<const FrameMsgNotify*>(msg);
        const auto* mouse = static_cast<const FrameMsgMouse*>(n->data);
        // A press of button 0 asks for that step's state directly, forward or back. The data
        // counts as a mouse record only for this notice, so the id is tested before the button.
        if (n->notifyId == FRAME_NOTIFY_MOUSE_DOWN && mouse && mouse->button == 0 && n->childCode < CREATE_STATES &&
            *hdr->param) {
            CrContextSetState(BarContext(*hdr->param), n->childCode);
            Click();
            return 0;
        }
        break;
    }
    default:
        break;
    }
    return FrameDefProc(hdr, msg, out);
}

int CrStateStepProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    const uint32_t id = hdr->frameId;
    switch (hdr->msgId) {
    case FRAME_MSG_CREATE: {
        const auto* param = static_cast<const CrStepParam*>(static_cast<const FrameMsgCreate*>(msg)->createParam);
        ASSERT_TEXT(param && param->state < CREATE_STATES, "state < CREATE_STATES");
        ASSERT_TEXT(param->layoutType < STEP_LAYOUT_TYPES, "layoutType < LAYOUT_TYPES");
        *hdr->param = param->state;
        const uint32_t label = FrameCreate(id, STEP_LABEL_STYLES | FRAME_STYLE_HIDDEN, 1, CtlTextProc,
                                           Coded(TextBuildCodedId(STEP_TEXTS[param->state])));
        FrameSetTextStyle(label, STEP_TEXT_STYLE);
        break;
    }
    case CR_STEP_MSG_STATE: {
        // The state comes as the pointer value itself. With state 3 current, step 1 becomes 0x201,
        // step 3 becomes 0x103 and step 5 stays 5. The old flags are masked off first so that none
        // outlasts its state.
        const auto current = uint32_t(reinterpret_cast<uintptr_t>(msg));
        const uintptr_t state = *hdr->param & STEP_STATE_MASK;
        *hdr->param = state | (state == current ? STEP_CURRENT : 0) | (state < current ? STEP_DONE : 0);
        if (uint32_t label = FrameGetChild(id, 1))
            FrameShow(label, state == current ? 1 : 0);
        FrameInvalidateLayers(id, LAYER_0);
        return 0;
    }
    case STEP_MSG_LABEL_FLAGS:
        return 0;
    case FRAME_MSG_MEASURE: {
        const auto* measure = static_cast<const FrameMsgMeasure*>(msg);
        // Only the current step makes room for its label: one 100 wide gives 132, while the other
        // steps stay at 32.
        const bool current = (*hdr->param & STEP_CURRENT) != 0;
        *measure->size = {STEP_SIZE + (current ? LabelWidth(id) : 0), STEP_SIZE};
        return 0;
    }
    case FRAME_MSG_RECT_CHANGED: {
        const auto* changed = static_cast<const FrameMsgRectChanged*>(msg);
        if (uint32_t label = FrameGetChild(id, 1)) {
            // Centred across the step: in a 132 x 32 client, a label 100 wide lies at x 16 and y 9
            // and is 23 high.
            const float width = LabelWidth(id);
            FrameSetPosition(label, {(changed->clientWidth - width) / 2, (changed->clientHeight - STEP_SIZE) / 2 + STEP_LABEL_Y},
                             {width, STEP_SIZE - STEP_LABEL_Y});
        }
        break;
    }
    case FRAME_MSG_DRAW_BACKGROUND: {
        const auto* rebuild = static_cast<const FrameMsgRebuild*>(msg);
        if (!(rebuild->layers & LAYER_0))
            break;
        const float w = rebuild->width, h = rebuild->height, y = (h - STEP_SIZE) / 2;
        if (*hdr->param & STEP_CURRENT) {
            // The image's two 16-wide ends keep their width and its middle 32 is stretched between
            // them: at width 132 the cells are 0-16, 16-116 and 116-132. The half-width limit
            // keeps the ends from crossing; at width 20 each is 10 and the middle is empty.
            const float cap = std::min(STEP_CAP, w / 2);
            ArtCell(id, {0, y, cap, y + STEP_SIZE}, STEP_BAR_FILE_ID, {64, 32}, {0, 0}, {STEP_CAP, 32});
            ArtCell(id, {cap, y, w - cap, y + STEP_SIZE}, STEP_BAR_FILE_ID, {64, 32}, {STEP_CAP, 0}, {32, 32});
            ArtCell(id, {w - cap, y, w, y + STEP_SIZE}, STEP_BAR_FILE_ID, {64, 32}, {48, 0}, {STEP_CAP, 32});
        } else {
            // The icon stays 32 square and centred whatever the step's size. Each step that is not
            // current gets image 2, and one already passed gets image 1 added after it.
            const FrameRectF cell{(w - STEP_SIZE) / 2, y, (w + STEP_SIZE) / 2, y + STEP_SIZE};
            IconCell(id, cell, 2);
            if (*hdr->param & STEP_DONE)
                IconCell(id, cell, 1);
        }
        break;
    }
    default:
        break;
    }
    return FrameDefProc(hdr, msg, out);
}
