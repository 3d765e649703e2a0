/*
 * Runs the character selection screen: a frame with one card per account slot, an info panel for
 * the chosen character and buttons to play, create and delete. The chosen character is held by
 * name, and nearly every step looks its summary up again from the login server's list instead of
 * keeping a copy. A full refresh reads slots, characters and the kept order, then clears and
 * refills the parent's figures and the selector's cards in step. Choosing and deleting are
 * asynchronous: the screen disables itself behind a wait dialog until the posted result arrives.
 * Notifying the parent can end in this frame being destroyed, so the frame is checked before work
 * goes on.
 */
#include "qv/ui/char/uicharsel.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "base/rtl/file.h"
#include "base/rtl/log.h"
#include "base/rtl/str.h"
#include "engine/controls/ctl.h"
#include "engine/controls/ctldroplist.h"
#include "engine/controls/ctlmsgbox.h"
#include "engine/frame/frame.h"
#include "engine/text/text.h"
#include "qv/pref/pref.h"
#include "qv/ui/char/uichardlg.h"
#include "qv/ui/char/uicharinfo.h"
#include "qv/ui/char/uicharmodel.h"
#include "qv/ui/char/uicharselector.h"
#include "qv/ui/char/uicharslots.h"
#include "qv/ui/char/uicharsum.h"
#include "qv/ui/controls/uictl.h"
#include "qv/ui/controls/uictlinstance.h"
#include "qv/ui/pregame/pregame.h"
#include "qv/ui/uiart.h"
#include "qv/ui/uidialog.h"
#include "qv/ui/uiroot.h"
#include "qv/ui/uistart.h"

namespace {

constexpr char16_t FORM[] = u"UiCharSelect";
constexpr uint32_t TITLE_STYLES = 0x24000;
constexpr uint32_t LOGOUT_STYLES = 0x222000;
constexpr uint32_t SHOWN_BUTTON_STYLES = 0x620000;  // Play, CharCreateNoChar
constexpr uint32_t BUTTON_STYLES = 0x220000;
constexpr uint32_t CHAR_DELETE_STYLES = 0x220002;  // created disabled
constexpr uint32_t DIALOG_STYLES = 48;
constexpr uint32_t SLOT_COUNT_STYLES = 0x4000;
constexpr uintptr_t SLOT_COUNT_EFFECTS = 8;
constexpr uint32_t SORT_STYLES = 768;
constexpr int32_t SELECTOR_DEPTH = -1, SORT_DEPTH = 2, INFO_DEPTH = 1;
constexpr float FADE_SECONDS = 0.25f, CROSS_FADE_SECONDS = 0.5f;
constexpr float INFO_BACKDROP_BELOW = 36;
constexpr uint32_t LAYER_0 = 1;
// Valid orders are 0 to 2. The screen ignores a larger value from the chooser, and the chooser
// clamps a larger stored preference to the last order.
constexpr uint32_t SORT_ORDERS = 3;

char16_t* SelCoded(const char16_t* coded) {
    return const_cast<char16_t*>(coded);
}

// A login-server name: 20 characters, perhaps without an end.
void CopyName(char16_t* dest, const char16_t* source) {
    // Exactly GC_NAME_CHARS units are read, even past an earlier end, so the source must be a full
    // name field and the destination needs room for one unit more.
    std::copy(source, source + GC_NAME_CHARS, dest);
    dest[GC_NAME_CHARS] = 0;
}

// Each byte becomes one unit, going through uint8_t so that a high byte is not sign-extended: 0xFF
// turns into 0x00FF, not 0xFFFF. SlotOrderBytes depends on this, because it takes units of 0x100
// and above for no slot.
std::u16string Widen(const std::string& bytes) {
    std::u16string wide;
    for (char c : bytes)
        wide.push_back(char16_t(uint8_t(c)));
    return wide;
}

// The kept slot order as its bytes (a unit past a byte is no slot).
std::string SlotOrderBytes() {
    // A missing preference gives an empty string. A unit that fits no byte is kept as a zero byte
    // instead of being dropped, so that the entries after it stay at their positions.
    std::string bytes;
    if (const char16_t* order = PrefGetString(PREF_STRING_SLOT_ORDER))
        for (; *order; ++order)
            bytes.push_back(*order < 0x100 ? char(uint8_t(*order)) : '\0');
    return bytes;
}

void SaveSlotOrder(const std::string& bytes) {
    PrefSetString(PREF_STRING_SLOT_ORDER, Widen(bytes).c_str());
}

// The account's characters as the login server listed them; `alsoName`
// keeps one that is being deleted.
std::vector<GcCharSummary> Characters(const char16_t* alsoName = nullptr) {
    // Reading stops at the first index the login client refuses. Clearing the status of `alsoName`
    // makes that character look like an ordinary one to the code that builds the slots.
    std::vector<GcCharSummary> list;
    GcCharSummary summary;
    for (unsigned i = 0; i < GC_CHAR_SUMMARIES_MAX && GcGetCharacterSummaryAt(i, &summary); ++i) {
        if (alsoName && StrCmp(summary.name, alsoName, GC_NAME_CHARS) == 0)
            summary.status = 0;
        list.push_back(summary);
    }
    return list;
}

// The slots the account has: 2 and the extra-slot feature's count, capped
// at what the kept slot order can hold.
unsigned SlotCount() {
    const unsigned slots = UI_CHAR_SELECT_BASE_SLOTS + GcGetAccountFeatureCount(UI_CHAR_SELECT_FEATURE_SLOTS);
    if (slots > UI_CHAR_SLOTS_MAX) {
        LogMsg(2, "UiCharSelect: %u character slots capped at %u", slots, UI_CHAR_SLOTS_MAX);
        return UI_CHAR_SLOTS_MAX;
    }
    return slots;
}

// The info panel's backdrop: its art over the panel, reaching further down.
int InfoBackdropProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    // Drawn only for layer 0, on a copy of the frame's rectangle. y0 is the lower edge, so with y0
    // at 100 the art starts at 64 while the upper edge stays where it is. The message goes on to
    // FrameDefProc in either case.
    if (hdr->msgId == FRAME_MSG_DRAW_BACKGROUND) {
        const auto* rebuild = static_cast<const FrameMsgRebuild*>(msg);
        if (rebuild->layers & LAYER_0) {
            FrameRectF rect = rebuild->frameRect;
            rect.y0 -= INFO_BACKDROP_BELOW;
            char16_t path[4];  // an archive path: the id coded in its characters
            FileMakeArchivePath(UI_CHAR_SELECT_ART_INFO_FILE_ID, 0, path);
            FrameContentAddArt(hdr->frameId, &rect, path, {256, 256}, {0, 0}, {256, 256}, 7, 0, 0, nullptr);
        }
    }
    return FrameDefProc(hdr, msg, out);
}

// The object behind one selection frame. Its own state is the chosen name, the counts and the sort
// order; the cards live in the selector and the figures with the parent, and both are kept in step
// through messages.
class CUiCharSelect : public CUiCtlInstance {
public:
    void OnCreate(const FrameMsgCreate* msg) override;
    void OnDrawLayers(const FrameMsgRebuild* msg) override;
    void OnEnable(uintptr_t enabled) override;
    void OnShow(uintptr_t shown) override;
    void OnClientEvent(const FrameMsgPosted* msg) override;
    void OnChildNotify(const FrameMsgNotify* msg) override;

    uint32_t SelectedSlot() const { return m_selectedSlot; }
    unsigned CharCount() const { return m_charCount; }
    void SelectName(const char16_t* name, bool notify);
    void Play();
    void AccountRefresh();

private:
    // Children such as the info panel, the title and the wait dialogs come and go, so callers test
    // the result for 0 where the child may be absent.
    uint32_t Child(uint32_t code) const { return FrameGetChild(m_frameId, code); }
    void Notify(uint32_t id, const void* data) { FrameNotifyParent(m_frameId, id, const_cast<void*>(data), nullptr); }
    void Selector(uint32_t msgId, const void* msg, void* out = nullptr) {
        FrameSendMsg(Child(UI_CHAR_SELECT_CHILD_SELECTOR), msgId, const_cast<void*>(msg), out);
    }
    void CreateTitle();
    void CreateChildren();
    void UpdateSlotText();
    void Rebuild(uint32_t order);
    void AddSlot(const GcCharSummary* summary);
    void ShowInfo(const char16_t* name);
    void HideInfo();
    void UpdateButtons();
    void SendPlayRecord();
    void OnPlayResult(const FrameMsgPosted* msg);
    void OnDeleteResult(const FrameMsgPosted* msg);
    void DeletionDone(const char16_t* name);
    void Create();
    void Fade(uint32_t code, bool in);
    void OnFadePair(const FrameMsgNotify* msg);

    unsigned m_charCount = 0;
    // Turns the second fading child still has to take. Until a count arrives it is -1, which
    // counting down only moves further from 0, so the pair goes on alternating.
    int32_t m_fadeCount = -1;
    // Empty means that no character is chosen. The buttons, Play and Rebuild all decide by the
    // first unit, so clearing that one unit is enough to drop the choice.
    char16_t m_selectedChar[GC_NAME_CHARS + 1] = {};
    // The selector's card index as last reported, with a negative one kept as 0. Create falls back
    // on it when the selector has no card selected.
    uint32_t m_selectedSlot = 0;
    unsigned m_slotCount = 0;
    uint32_t m_sortOrder = 0;
};

// Kept apart from CreateChildren because AccountRefresh destroys the title and makes it again.
void CUiCharSelect::CreateTitle() {
    FrameCreate(m_frameId, TITLE_STYLES, UI_CHAR_SELECT_CHILD_TITLE, UiCtlTitleProc,
                SelCoded(TextBuildCodedId(UI_CHAR_SELECT_TEXT_TITLE)), u"Title");
}

// Play and Create each exist twice, one button for when a character is chosen and one for when
// none is. UpdateButtons shows one of each pair, so both must be created here.
void CUiCharSelect::CreateChildren() {
    const uint32_t id = m_frameId;
    CreateTitle();
    struct Button {
        uint32_t code, text, styles;
        const char16_t* name;
    };
    static const Button buttons[] = {
        {UI_CHAR_SELECT_CHILD_LOGOUT, UI_CHAR_SELECT_TEXT_LOGOUT, LOGOUT_STYLES, u"Logout"},
        {UI_CHAR_SELECT_CHILD_PLAY, UI_CHAR_SELECT_TEXT_PLAY, SHOWN_BUTTON_STYLES, u"Play"},
        {UI_CHAR_SELECT_CHILD_PLAY_NO_CHAR, UI_CHAR_SELECT_TEXT_PLAY, BUTTON_STYLES, u"PlayNoChar"},
        {UI_CHAR_SELECT_CHILD_CREATE, UI_CHAR_SELECT_TEXT_CREATE, BUTTON_STYLES, u"CharCreate"},
        {UI_CHAR_SELECT_CHILD_CREATE_NO_CHAR, UI_CHAR_SELECT_TEXT_CREATE, SHOWN_BUTTON_STYLES, u"CharCreateNoChar"},
        {UI_CHAR_SELECT_CHILD_DELETE, UI_CHAR_SELECT_TEXT_DELETE, CHAR_DELETE_STYLES, u"CharDelete"},
        {UI_CHAR_SELECT_CHILD_EDIT_ACCOUNT, UI_CHAR_SELECT_TEXT_EDIT_ACCOUNT, BUTTON_STYLES, u"EditAcct"},
    };
    for (const Button& b : buttons)
        FrameCreate(id, b.styles, b.code, UiCtlBtnProc, SelCoded(TextBuildCodedId(b.text)), b.name);
    const uint32_t status = FrameCreate(id, 0, UI_CHAR_SELECT_CHILD_STATUS, UiCtlDropListProc, nullptr,
                                        u"StatusOverride");
    for (const auto& item : UI_CHAR_SELECT_STATUS_ITEMS)
        CtlDropListAddItem(status, TextBuildCodedId(item[0]), item[1]);
    // The first status is selected from the start. The index travels in the pointer value itself.
    FrameSendMsg(status, CTL_DROPLIST_MSG_SELECT, reinterpret_cast<void*>(uintptr_t(0)), nullptr);
    const uint32_t selector = FrameCreate(id, 0, UI_CHAR_SELECT_CHILD_SELECTOR, UiCharSelectorProc, nullptr,
                                          u"Selector");
    FrameSetDepth(selector, SELECTOR_DEPTH);
    const uint32_t slots = FrameCreate(id, SLOT_COUNT_STYLES, UI_CHAR_SELECT_CHILD_SLOT_COUNT, CtlTextProc,
                                       nullptr, u"SlotCount");
    FrameSendMsg(slots, CTLTEXT_MSG_SET_EFFECTS, reinterpret_cast<void*>(SLOT_COUNT_EFFECTS), nullptr);
    const uint32_t sort = FrameCreate(id, SORT_STYLES, UI_CHAR_SELECT_CHILD_SORT, UiCharSortProc, nullptr, u"Sort");
    FrameSetDepth(sort, SORT_DEPTH);
}

void CUiCharSelect::OnCreate(const FrameMsgCreate*) {
    FrameSetMouseFlags(m_frameId, 0, 0xFFFFFFFF);
    CreateChildren();
    m_selectedChar[0] = 0;
    // The children must exist by now, because Rebuild fills the selector and the slot text and
    // sets the buttons.
    Rebuild(PrefGetEnumIndex(PREF_ENUM_CHAR_SORT_ORDER));
    // Rebuild notifies the parent several times, and the parent may close this screen in answer.
    // The same holds for the step to character creation below.
    if (!FrameIsValid(m_frameId))
        return;
    FrameFadeOpacity(m_frameId, 0, 1, FADE_SECONDS, 0);
    // An empty account goes straight to character creation.
    if (m_charCount == 0)
        FrameSendMsg(Child(UI_CHAR_SELECT_CHILD_CREATE), CTLBTN_MSG_CLICK, nullptr, nullptr);
    if (!FrameIsValid(m_frameId))
        return;
    // The form is applied once the children exist. Code that creates the title or the info panel
    // later has to apply it again.
    FrameApplyForm(m_frameId, FORM);
    FrameRegisterMsg(m_frameId, UI_MSG_ACCOUNT_ACCESS);
    FrameRegisterMsg(m_frameId, FRAME_MSG_EVENT_66);
}

void CUiCharSelect::OnDrawLayers(const FrameMsgRebuild* msg) {
    if (msg->layers & LAYER_0)
        UiArtAddBackground(m_frameId, &msg->clientRect, 0);
}

// The argument is not needed, since UpdateButtons asks the frame itself whether it is enabled.
void CUiCharSelect::OnEnable(uintptr_t) {
    UpdateButtons();
}

void CUiCharSelect::OnShow(uintptr_t shown) {
    if (uint32_t selector = Child(UI_CHAR_SELECT_CHILD_SELECTOR))
        FrameShow(selector, shown ? 1 : 0);
}

// The slots are the first number and the characters the second: five slots holding three
// characters pass 5, then 3.
void CUiCharSelect::UpdateSlotText() {
    CtlTextSetCodedText(Child(UI_CHAR_SELECT_CHILD_SLOT_COUNT),
                        TextBuildCoded(UI_CHAR_SELECT_TEXT_SLOT_COUNT,
                                       {{TEXT_PARAM_NUM1, m_slotCount}, {TEXT_PARAM_NUM1 + 1, m_charCount}}));
}

// One card: the character's summary and a fresh figure (the pregame and the
// selector take references of their own), or an empty slot.
void CUiCharSelect::AddSlot(const GcCharSummary* summary) {
    // Every call adds one entry to the parent and one to the selector, for an empty slot too.
    // Create hands the selector's card index to the parent as a slot, so the two lists must have
    // the same length and order.
    if (!summary) {
        UiPregameSlotAdd empty{};
        Notify(UI_CHAR_SELECT_NOTIFY_ADD_SLOT, &empty);
        UiCharSelectorAdd add{nullptr, nullptr};
        Selector(UI_CHAR_SELECTOR_MSG_ADD, &add);
        return;
    }
    UiCharSelectModel* figure = UiCharSelectModel::Create();
    // The composites the character wears, as its summary keeps them.
    UiCharSummary decoded;
    uint32_t ids[COMPOSITE_SUMMARY_ITEMS] = {};
    unsigned count = 0;
    uint32_t colour = 0;
    // The summary's byte count is capped at the size of its data buffer, so a larger count cannot
    // make Decode read past it. If decoding fails the card is still added, with no items and with
    // profession and campaign 0.
    const bool read = decoded.Decode(summary->data, std::min<uint32_t>(summary->dataBytes, GC_SUMMARY_DATA_BYTES));
    // Items are read until GetItem refuses one or the array is full. The colour is overwritten on
    // each turn and not passed on; only the ids are used.
    if (read)
        while (count < COMPOSITE_SUMMARY_ITEMS && decoded.GetItem(count, &ids[count], &colour, nullptr))
            ++count;
    UiPregameSlotAdd add{summary, figure, count, ids, read ? decoded.GetProfession() : 0,
                         read ? decoded.GetCampaign() : 0};
    Notify(UI_CHAR_SELECT_NOTIFY_ADD_SLOT, &add);
    UiCharSelectorAdd card{summary, figure};
    Selector(UI_CHAR_SELECTOR_MSG_ADD, &card);
    // This function's own reference is dropped last, after both receivers have had the chance to
    // take theirs.
    figure->Release();
}

// Reads the slots, the characters and the kept order anew, empties the parent's and the selector's
// lists, refills both in the sorted order and then restores the choice. The cards must be in place
// before SelectName, which asks the selector to select one of them.
void CUiCharSelect::Rebuild(uint32_t order) {
    m_sortOrder = order;
    m_slotCount = SlotCount();
    std::vector<UiCharSlot> list = UiCharSlotsBuild(Characters(), m_slotCount);
    // Counted from the built slots and not from the login server's list, so a character that
    // UiCharSlotsBuild leaves out does not count as taking a slot.
    m_charCount = unsigned(std::count_if(list.begin(), list.end(),
                                         [](const UiCharSlot& s) { return s.kind != UI_CHAR_SLOT_EMPTY; }));
    UpdateSlotText();
    std::string newOrder;
    // The preference is written only when the sort reports a changed order.
    if (UiCharSlotsSort(&list, order, SlotOrderBytes(), &newOrder))
        SaveSlotOrder(newOrder);
    Notify(UI_CHAR_SELECT_NOTIFY_CLEAR, nullptr);
    Selector(UI_CHAR_SELECTOR_MSG_CLEAR, nullptr);
    for (const UiCharSlot& entry : list)
        AddSlot(entry.kind == UI_CHAR_SLOT_EMPTY ? nullptr : &entry.summary);
    if (m_selectedChar[0]) {
        // SelectName copies its argument into m_selectedChar, so passing that member directly
        // would copy a buffer onto itself. The local copy keeps source and destination apart.
        char16_t name[GC_NAME_CHARS + 1];
        StrCopy(name, m_selectedChar, GC_NAME_CHARS + 1);
        SelectName(name, true);
    } else {
        // The character last played, unless it is being deleted or gone.
        char16_t current[GC_NAME_CHARS + 1] = {};
        GcGetCurrentCharacterName(current, GC_NAME_CHARS + 1);
        GcCharSummary summary;
        const bool listed = current[0] && GcGetCharacterSummary(current, &summary) && summary.status == 0;
        SelectName(listed ? current : nullptr, true);
    }
    // The preset -1 stands for no selected card and is stored as slot 0.
    int32_t card = -1;
    Selector(UI_CHAR_SELECTOR_MSG_GET_SELECTED, nullptr, &card);
    m_selectedSlot = card < 0 ? 0 : uint32_t(card);
}

// The one path for changing the choice: the name is copied first, then the info panel, the
// buttons, the parent and the selector follow it. Null and an empty name both mean no choice and
// reach the others as null. `notify` is false when the parent itself sent the name.
void CUiCharSelect::SelectName(const char16_t* name, bool notify) {
    StrCopy(m_selectedChar, name ? name : u"", GC_NAME_CHARS + 1);
    if (m_selectedChar[0])
        ShowInfo(m_selectedChar);
    else
        HideInfo();
    UpdateButtons();
    if (notify)
        Notify(UI_CHAR_SELECT_NOTIFY_SHOW, m_selectedChar[0] ? m_selectedChar : nullptr);
    // The parent may have destroyed the frame while handling the notification above.
    if (FrameIsValid(m_frameId))
        Selector(UI_CHAR_SELECTOR_MSG_SELECT, m_selectedChar[0] ? m_selectedChar : nullptr);
}

void CUiCharSelect::ShowInfo(const char16_t* name) {
    // A panel that exists is given the new name and faded in again. HideInfo only fades it out, so
    // the panel is normally created once and then reused.
    if (uint32_t info = Child(UI_CHAR_SELECT_CHILD_INFO)) {
        FrameSendMsg(info, UI_CHAR_INFO_MSG_SHOW, const_cast<char16_t*>(name), nullptr);
        FrameFadeOpacity(info, 0, 1, FADE_SECONDS, 0);
        return;
    }
    const uint32_t info =
        FrameCreate(m_frameId, 0, UI_CHAR_SELECT_CHILD_INFO, UiCharInfoProc, const_cast<char16_t*>(name), u"Info");
    FrameApplyForm(m_frameId, FORM);
    FrameSubclass(info, InfoBackdropProc, 0);
    FrameSetDepth(info, INFO_DEPTH);
    FrameFadeOpacity(info, 0, 1, FADE_SECONDS, 0);
}

// The panel stays a child of the screen at opacity 0, where the next ShowInfo finds it.
void CUiCharSelect::HideInfo() {
    if (uint32_t info = Child(UI_CHAR_SELECT_CHILD_INFO))
        FrameFadeOpacity(info, 1, 0, FADE_SECONDS, 0);
}

// Derives every button's state from three facts: whether the frame is enabled, whether a character
// is chosen and whether a slot is free. It must run after any of them changes. With nothing
// chosen, PlayNoChar takes Play's place and stays disabled, since enabling it also needs a choice.
void CUiCharSelect::UpdateButtons() {
    const bool enabled = FrameIsEnabled(m_frameId);
    const bool selected = m_selectedChar[0] != 0;
    auto set = [this](uint32_t code, bool show, bool enable) {
        if (uint32_t child = Child(code)) {
            FrameShow(child, show ? 1 : 0);
            FrameEnable(child, enable ? 1 : 0);
        }
    };
    auto enable = [this](uint32_t code, bool on) {
        if (uint32_t child = Child(code))
            FrameEnable(child, on ? 1 : 0);
    };
    // With five slots, four characters leave creation open and five close it.
    const bool canCreate = enabled && m_charCount < m_slotCount;
    set(UI_CHAR_SELECT_CHILD_PLAY, selected, enabled && selected);
    set(UI_CHAR_SELECT_CHILD_PLAY_NO_CHAR, !selected, enabled && selected);
    set(UI_CHAR_SELECT_CHILD_CREATE, selected, canCreate);
    set(UI_CHAR_SELECT_CHILD_CREATE_NO_CHAR, !selected, canCreate);
    enable(UI_CHAR_SELECT_CHILD_DELETE, enabled && m_charCount > 0 && selected);
    enable(UI_CHAR_SELECT_CHILD_EDIT_ACCOUNT, enabled);
    enable(UI_CHAR_SELECT_CHILD_LOGOUT, enabled);
    enable(UI_CHAR_SELECT_CHILD_STATUS, enabled && selected);
}

// Checks the choice against the current list before anything is sent. The summary's server value
// then decides: the rename value opens the rename dialog, any other value but 0 is shown as an
// error code, and 0 lets the character play.
void CUiCharSelect::Play() {
    if (!m_selectedChar[0]) {
        LogMsg(2, "UiCharSelect: play without a character chosen");
        return;
    }
    GcCharSummary summary;
    if (!GcGetCharacterSummary(m_selectedChar, &summary)) {
        LogMsgW(2, u"UiCharSelect: %s is no longer listed", m_selectedChar);
        return;
    }
    if (summary.serverValue == UI_CHAR_SELECT_VALUE_RENAME) {
        // The creation parameter is the address of this pointer, not the name itself.
        const char16_t* name = m_selectedChar;  // the dialog copies it
        const uint32_t dialog = FrameCreate(m_frameId, DIALOG_STYLES, UI_CHAR_SELECT_CHILD_RENAME_DIALOG,
                                            UiCharRenameProc, &name);
        FrameSubclass(dialog, UiCtlDlgProc, 0);
        return;
    }
    if (summary.serverValue != 0) {
        UiShowErrorCode(m_frameId, UI_CHAR_SELECT_CHILD_ERROR, int32_t(summary.serverValue));
        return;
    }
    char16_t current[GC_NAME_CHARS + 1] = {};
    GcGetCurrentCharacterName(current, GC_NAME_CHARS + 1);
    // The chosen character is already the current one, so no request is needed and the play record
    // goes out at once.
    if (StrCmp(current, m_selectedChar, GC_NAME_CHARS + 1) == 0) {
        SendPlayRecord();
        return;
    }
    // The frame stays disabled while the request runs; OnPlayResult removes the wait dialog and
    // enables it again.
    FrameEnable(m_frameId, 0);
    FrameCreate(m_frameId, 0, UI_CHAR_SELECT_CHILD_PLAY_WAIT, DlgNetCancelProc, nullptr);
    UiMsgChatStart none{0, 0};
    FrameBroadcastMsg(UI_MSG_CHAT_START, &none, nullptr);
    GcChooseCharacter(m_selectedChar);
}

// Reached straight from Play or later from OnPlayResult. The summary is fetched again because the
// character may have left the list while the request was running.
void CUiCharSelect::SendPlayRecord() {
    GcCharSummary summary;
    if (!GcGetCharacterSummary(m_selectedChar, &summary) || StrCmp(summary.name, m_selectedChar, GC_NAME_CHARS) != 0) {
        LogMsgW(2, u"UiCharSelect: %s went before it could play", m_selectedChar);
        return;
    }
    // Zeroed first, so the part of the summary buffer past summaryBytes holds zeros.
    UiCharPlayRecord record{};
    std::memcpy(record.characterId, summary.characterId, sizeof record.characterId);
    std::memcpy(record.name, summary.name, sizeof record.name);
    record.summaryBytes = std::min<uint32_t>(summary.dataBytes, GC_SUMMARY_DATA_BYTES);
    std::memcpy(record.summary, summary.data, record.summaryBytes);
    // The friend status of the chosen item (the first one's without).
    const uint32_t status = Child(UI_CHAR_SELECT_CHILD_STATUS);
    uint32_t index = CTL_DROPLIST_INDEX_NULL;
    FrameSendMsg(status, CTL_DROPLIST_MSG_SELECTION, &index, nullptr);
    // The first item's value is the default. With an item selected, the list gets a pointer to
    // this field and can write that item's value over it.
    record.friendStatus = UI_CHAR_SELECT_STATUS_ITEMS[0][1];
    if (index != CTL_DROPLIST_INDEX_NULL) {
        CtlDropListValue value{index, &record.friendStatus};
        FrameSendMsg(status, CTL_DROPLIST_MSG_ITEM_VALUE, &value, nullptr);
    }
    Notify(UI_CHAR_SELECT_NOTIFY_PLAY, &record);
}

void CUiCharSelect::OnPlayResult(const FrameMsgPosted* msg) {
    if (!msg->data || msg->bytes < sizeof(int32_t)) {
        LogMsg(2, "UiCharSelect: a play result of %u bytes ignored", msg->bytes);
        return;
    }
    int32_t result;
    // Copied out, because the posted data is plain bytes with no promise of alignment.
    std::memcpy(&result, msg->data, sizeof result);
    if (uint32_t wait = Child(UI_CHAR_SELECT_CHILD_PLAY_WAIT))
        FrameDestroy(wait);
    FrameEnable(m_frameId, 1);
    // Zero means the choice succeeded, and the record is sent if a character is still chosen. A
    // result of 1 ends the wait without a message, and any other is shown as an error.
    if (result == 0) {
        if (m_selectedChar[0])
            SendPlayRecord();
    } else if (result != 1) {
        UiErrorRecord record{};
        record.code = result;
        UiShowError(m_frameId, UI_CHAR_SELECT_CHILD_ERROR, GC_EVENT_CHAR_CHOOSE, &record);
    }
}

void CUiCharSelect::OnDeleteResult(const FrameMsgPosted* msg) {
    if (!msg->data || msg->bytes < sizeof(GcEventCharName)) {
        LogMsg(2, "UiCharSelect: a delete result of %u bytes ignored", msg->bytes);
        return;
    }
    GcEventCharName event;
    std::memcpy(&event, msg->data, sizeof event);
    if (uint32_t wait = Child(UI_CHAR_SELECT_CHILD_DELETE_WAIT))
        FrameDestroy(wait);
    FrameEnable(m_frameId, 1);
    // Read like a play result: 0 is success, 1 ends quietly and the rest is shown. The event's
    // name may fill its field without an end, hence CopyName.
    if (event.error == 0) {
        char16_t name[GC_NAME_CHARS + 1];
        CopyName(name, event.name);
        DeletionDone(name);
    } else if (event.error != 1) {
        UiErrorRecord record{};
        record.code = event.error;
        UiShowError(m_frameId, UI_CHAR_SELECT_CHILD_ERROR, GC_EVENT_CHAR_DELETE, &record);
    }
}

// Takes the character out of the parent's figures first, then out of the selector, then out of the
// kept order, and ends with a full Rebuild.
void CUiCharSelect::DeletionDone(const char16_t* name) {
    // Refusing a count of 0 also keeps the decrement further down from wrapping the unsigned
    // value.
    if (!m_charCount || !name[0]) {
        LogMsgW(2, u"UiCharSelect: the deletion of %s, with %u characters listed, ignored", name, m_charCount);
        return;
    }
    // Held in a local so that the checks after each notification need not read a member of an
    // object that may have gone with its frame.
    const uint32_t id = m_frameId;
    Notify(UI_CHAR_SELECT_NOTIFY_REMOVE, name);
    if (!FrameIsValid(id))
        return;
    Selector(UI_CHAR_SELECTOR_MSG_REMOVE, name);
    if (!FrameIsValid(id))
        return;
    m_selectedChar[0] = 0;
    UpdateButtons();
    HideInfo();
    // The kept order without the deleted character (the login server's
    // list already marks it deleted: it is read in again to find its place).
    std::vector<UiCharSlot> list = UiCharSlotsBuild(Characters(name), m_slotCount);
    // The order is applied while the deleted character is still in the list, so that the remaining
    // ones get their right places before it is erased.
    UiCharSlotsApplyOrder(&list, SlotOrderBytes());
    list.erase(std::remove_if(list.begin(), list.end(),
                              [name](const UiCharSlot& s) { return StrCmp(s.summary.name, name, GC_NAME_CHARS) == 0; }),
               list.end());
    // Saved before Rebuild, which reads the kept order back.
    SaveSlotOrder(UiCharSlotsOrderText(list));
    // Deleting the last character takes the count from 1 to 0 and asks the parent for character
    // creation. If the frame survives that, Rebuild still runs and shows the empty slots.
    if (--m_charCount == 0) {
        m_selectedChar[0] = 0;
        HideInfo();
        UpdateButtons();
        Selector(UI_CHAR_SELECTOR_MSG_SELECT, nullptr);
        Notify(UI_CHAR_SELECT_NOTIFY_CREATE, nullptr);  // slot 0
        if (!FrameIsValid(id))
            return;
    }
    Rebuild(m_sortOrder);
}

// The slot number is sent in the pointer value. Since the name is cleared, a later Rebuild falls
// back on the current character and not on the earlier choice.
void CUiCharSelect::Create() {
    int32_t card = -1;
    Selector(UI_CHAR_SELECTOR_MSG_GET_SELECTED, nullptr, &card);
    const uint32_t slot = card < 0 ? m_selectedSlot : uint32_t(card);
    m_selectedChar[0] = 0;
    Notify(UI_CHAR_SELECT_NOTIFY_CREATE, reinterpret_cast<void*>(uintptr_t(slot)));
}

void CUiCharSelect::Fade(uint32_t code, bool in) {
    if (uint32_t child = Child(code))
        FrameFadeOpacity(child, in ? 0.0f : 1.0f, in ? 1.0f : 0.0f, CROSS_FADE_SECONDS, 0);
}

// Children 3 and 4 of a form cross-fade: 3 hands over to 4 (6), tells how
// many turns 4 takes (7), and 4 ends a turn (8).
void CUiCharSelect::OnFadePair(const FrameMsgNotify* msg) {
    // The notification's data is a number carried in the pointer, not an address.
    const auto word = int32_t(reinterpret_cast<uintptr_t>(msg->data));
    if (msg->childCode == UI_CHAR_SELECT_CHILD_FADE_A) {
        if (msg->notifyId == 6) {
            Fade(UI_CHAR_SELECT_CHILD_FADE_B, true);
            Fade(UI_CHAR_SELECT_CHILD_FADE_A, false);
        } else if (msg->notifyId == 7) {
            m_fadeCount = word;
            if (word)
                Fade(UI_CHAR_SELECT_CHILD_FADE_A, true);
        }
    } else if (msg->notifyId == 8) {
        // With a count of 2, the first counted end leaves 1 and fades child 3 in again; the second
        // leaves 0, and child 3 is faded out as well. An end whose word is 0 does not use up a
        // turn.
        if (word)
            --m_fadeCount;
        Fade(UI_CHAR_SELECT_CHILD_FADE_A, m_fadeCount != 0);
        Fade(UI_CHAR_SELECT_CHILD_FADE_B, false);
    }
}

// Sorts notifications by the child they come from. Cases that notify the parent and still have
// work to do check the frame before going on.
void CUiCharSelect::OnChildNotify(const FrameMsgNotify* msg) {
    const uint32_t id = msg->notifyId;
    if (id == CTLBTN_NOTIFY_CLICKED && msg->childCode != UI_CHAR_SELECT_CHILD_TITLE)
        UiPlaySoundFile(UI_CHAR_SELECT_SOUND_FILE_ID);
    switch (msg->childCode) {
    case UI_CHAR_SELECT_CHILD_FADE_A:
    case UI_CHAR_SELECT_CHILD_FADE_B:
        OnFadePair(msg);
        break;
    case UI_CHAR_SELECT_CHILD_LOGOUT:
        if (id == CTLBTN_NOTIFY_CLICKED)
            Notify(UI_CHAR_SELECT_NOTIFY_LOGOUT, nullptr);
        break;
    case UI_CHAR_SELECT_CHILD_EDIT_ACCOUNT:
        if (id == CTLBTN_NOTIFY_CLICKED)
            Notify(UI_CHAR_SELECT_NOTIFY_EDIT_ACCOUNT, nullptr);
        break;
    case UI_CHAR_SELECT_CHILD_PLAY:
    case UI_CHAR_SELECT_CHILD_PLAY_NO_CHAR:
        if (id == CTLBTN_NOTIFY_CLICKED)
            Play();
        break;
    case UI_CHAR_SELECT_CHILD_CREATE:
    case UI_CHAR_SELECT_CHILD_CREATE_NO_CHAR:
        if (id == CTLBTN_NOTIFY_CLICKED)
            Create();
        break;
    case UI_CHAR_SELECT_CHILD_DELETE:
        if (id == CTLBTN_NOTIFY_CLICKED && m_selectedChar[0]) {
            const char16_t* name = m_selectedChar;  // the dialog copies it
            const uint32_t dialog = FrameCreate(m_frameId, DIALOG_STYLES, UI_CHAR_SELECT_CHILD_DELETE_DIALOG,
                                                UiCharDeleteProc, &name);
            FrameSubclass(dialog, UiCtlDlgProc, 0);
        }
        break;
    // The dialog's creation and destruction disable and enable the screen, so nothing behind it
    // can be used while it is open. A click that carries a name confirms the deletion.
    case UI_CHAR_SELECT_CHILD_DELETE_DIALOG:
        if (id == FRAME_NOTIFY_CREATED) {
            FrameEnable(m_frameId, 0);
        } else if (id == FRAME_NOTIFY_DESTROYED) {
            FrameEnable(m_frameId, 1);
        } else if (id == CTLBTN_NOTIFY_CLICKED && msg->data) {
            // The name is copied out of the dialog's message before the wait dialog is created and
            // the request is made.
            char16_t name[GC_NAME_CHARS + 1];
            StrCopy(name, static_cast<const char16_t*>(msg->data), GC_NAME_CHARS + 1);
            FrameEnable(m_frameId, 0);
            FrameCreate(m_frameId, 0, UI_CHAR_SELECT_CHILD_DELETE_WAIT, DlgNetCancelProc, nullptr);
            GcDeleteCharacter(name);
        }
        break;
    case UI_CHAR_SELECT_CHILD_RENAME_DIALOG:
        if (id == FRAME_NOTIFY_CREATED) {
            FrameEnable(m_frameId, 0);
        } else if (id == FRAME_NOTIFY_DESTROYED) {
            FrameEnable(m_frameId, 1);
        } else if (id == UI_CHAR_RENAME_NOTIFY_DONE && msg->data) {
            // The choice stays on the same character under its new name. The parent and the
            // selector rename their entries in place, so no Rebuild is needed here.
            const auto* done = static_cast<const UiCharRenameDone*>(msg->data);
            HideInfo();
            ShowInfo(done->newName);
            StrCopy(m_selectedChar, done->newName, GC_NAME_CHARS + 1);
            UiPregameRename names{done->oldName, done->newName};
            Notify(UI_CHAR_SELECT_NOTIFY_RENAME, &names);
            if (!FrameIsValid(m_frameId))
                break;
            UiCharSelectorRename rename{};
            std::copy(done->oldName, done->oldName + GC_NAME_CHARS, rename.oldName);
            std::copy(done->newName, done->newName + GC_NAME_CHARS, rename.newName);
            Selector(UI_CHAR_SELECTOR_MSG_RENAME, &rename);
        }
        break;
    case UI_CHAR_SELECT_CHILD_SELECTOR:
        if (id == UI_CHAR_SELECTOR_NOTIFY_CHOSEN && msg->data) {
            const auto* chosen = static_cast<const UiCharSelectorChosen*>(msg->data);
            // The fields are read out before SelectName, which sends messages to the parent and
            // back to the selector, after which the selector's record may no longer hold.
            const bool named = chosen->name != nullptr;
            const bool activate = chosen->activate != 0;
            const uint32_t index = chosen->index;
            SelectName(chosen->name, true);
            if (!FrameIsValid(m_frameId))
                break;
            m_selectedSlot = int32_t(index) < 0 ? 0 : index;
            // Activating a card acts like pressing a button: Play for a named card, Create for an
            // empty one. SelectName has already run, so Play finds its character.
            if (activate)
                FrameSendMsg(Child(named ? UI_CHAR_SELECT_CHILD_PLAY : UI_CHAR_SELECT_CHILD_CREATE), CTLBTN_MSG_CLICK,
                             nullptr, nullptr);
        }
        break;
    case UI_CHAR_SELECT_CHILD_SORT:
        if (id == CTL_DROPLIST_NOTIFY_CHANGED) {
            const auto order = uint32_t(reinterpret_cast<uintptr_t>(msg->data));
            if (order < SORT_ORDERS) {
                // Stored so that the next time the screen is created it starts in this order.
                PrefSetEnum(PREF_ENUM_CHAR_SORT_ORDER, int32_t(order));
                Rebuild(order);
            }
        }
        break;
    case UI_CHAR_SELECT_CHILD_DELETE_WAIT:
    case UI_CHAR_SELECT_CHILD_PLAY_WAIT:
        // Cancelling only withdraws the request. The wait dialog is not destroyed here;
        // OnPlayResult and OnDeleteResult do that when a result arrives.
        if (id == DLG_MSG_NOTIFY_CANCEL)
            GcCancelTransactions(msg->childCode == UI_CHAR_SELECT_CHILD_DELETE_WAIT ? UI_CHAR_SELECT_KIND_DELETE
                                                                                    : UI_CHAR_SELECT_KIND_PLAY);
        break;
    default:
        break;
    }
}

// The account's slots changed: the title anew, and a free card for each
// slot granted (the cards already there stay).
void CUiCharSelect::AccountRefresh() {
    if (uint32_t title = Child(UI_CHAR_SELECT_CHILD_TITLE))
        FrameDestroy(title);
    CreateTitle();
    FrameApplyForm(m_frameId, FORM);
    const unsigned slots = SlotCount();
    // Going from 2 slots to 4 adds two empty cards, for slots 2 and 3. Nothing is added when the
    // count is the same or lower.
    for (unsigned slot = m_slotCount; slot < slots; ++slot) {
        AddSlot(nullptr);
        if (!FrameIsValid(m_frameId))
            return;
    }
    // The count does not shrink here, because no card is taken away; a lower one takes effect with
    // the next Rebuild.
    m_slotCount = std::max(m_slotCount, slots);
    UpdateSlotText();
    UpdateButtons();
}

// Account changes only add cards, while a changed character summary rebuilds the whole list in the
// order in use.
void CUiCharSelect::OnClientEvent(const FrameMsgPosted* msg) {
    switch (msg->code) {
    case GC_EVENT_CHAR_CHOOSE:
        OnPlayResult(msg);
        break;
    case GC_EVENT_CHAR_DELETE:
        OnDeleteResult(msg);
        break;
    case UI_CHAR_SELECT_EVENT_ACCOUNT_DATA:
    case GC_EVENT_ACCESS:
        AccountRefresh();
        break;
    case GC_EVENT_CHAR_SUMMARY:
        Rebuild(m_sortOrder);
        break;
    default:
        break;
    }
}

CUiCharSelect* Instance(const FrameMsgHdr* hdr) {
    return static_cast<CUiCharSelect*>(UiCtlInstanceGet(hdr));
}

// The sort chooser's placement: the label, half a font height, the list.
void PlaceSort(uint32_t frameId, FrameRectF margins, FrameSize* occupied) {
    constexpr uint32_t LABEL_PLACEMENT = 134, LIST_PLACEMENT = 148;
    const uint32_t list = FrameGetChild(frameId, 0), label = FrameGetChild(frameId, 1);
    const float half = FrameGetFontHeight(frameId) / 2;
    // With `occupied` the function only measures and adds up the space taken; without it the
    // children are really placed. Both branches must keep the same steps, or the measured size
    // will not fit the layout. A font height of 16 gives a gap of 8.
    if (occupied) {
        if (label)
            FrameMarginsPlace(label, LABEL_PLACEMENT, &margins, occupied, nullptr);
        FrameMarginsConsume(half, FRAME_EDGE_LEFT, &margins, occupied);
        if (list)
            FrameMarginsPlace(list, LIST_PLACEMENT, &margins, occupied, nullptr);
    } else {
        if (label)
            FramePlaceInMargins(label, LABEL_PLACEMENT, &margins, nullptr);
        FrameMarginsInset(half, FRAME_EDGE_LEFT, &margins);
        if (list)
            FramePlaceInMargins(list, LIST_PLACEMENT, &margins, nullptr);
    }
}

}  // namespace

// A frame that wraps the drop list and its label. The list must be child 0 and the label child 1,
// since PlaceSort and the notification filter find them by those codes.
int UiCharSortProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    const uint32_t id = hdr->frameId;
    switch (hdr->msgId) {
    case FRAME_MSG_CREATE: {
        const uint32_t list = FrameCreate(id, SORT_STYLES, 0, UiCtlDropListProc, nullptr);
        for (uint32_t text : UI_CHAR_SELECT_SORT_TEXTS)
            CtlDropListAddItem(list, TextBuildCodedId(text), 0);
        // A stored order out of range selects the last one: 7 becomes 2.
        const uintptr_t order = std::min<unsigned>(PrefGetEnumIndex(PREF_ENUM_CHAR_SORT_ORDER), SORT_ORDERS - 1);
        FrameSendMsg(list, CTL_DROPLIST_MSG_SELECT, reinterpret_cast<void*>(order), nullptr);
        const uint32_t label =
            FrameCreate(id, 0x8300, 1, CtlTextProc, SelCoded(TextBuildCodedId(UI_CHAR_SELECT_TEXT_SORT)));
        FrameSetTextStyle(label, 8);
        break;
    }
    case FRAME_MSG_CHILD_NOTIFY: {
        const auto* notify = static_cast<const FrameMsgNotify*>(msg);
        // The list's notifications above 5 are passed on with their data, so the screen receives
        // them as coming from its sort child. The others get the default handling.
        if (notify->childCode == 0 && notify->notifyId > 5) {
            FrameNotifyParent(id, notify->notifyId, notify->data, nullptr);
            return 0;
        }
        break;
    }
    case FRAME_MSG_RECT_CHANGED: {
        const auto* changed = static_cast<const FrameMsgRectChanged*>(msg);
        PlaceSort(id, {0, 0, changed->clientWidth, changed->clientHeight}, nullptr);
        break;
    }
    case FRAME_MSG_MEASURE: {
        const auto* measure = static_cast<const FrameMsgMeasure*>(msg);
        FrameSize occupied{0, 0};
        PlaceSort(id, {0, 0, measure->availWidth, measure->availHeight}, &occupied);
        *measure->size = occupied;
        return 0;
    }
    default:
        break;
    }
    return FrameDefProc(hdr, msg, out);
}

// Gives 0 if the frame does not answer the message.
unsigned UiCharSelectCount(uint32_t frameId) {
    unsigned count = 0;
    FrameSendMsg(frameId, UI_CHAR_SELECT_MSG_COUNT, nullptr, &count);
    return count;
}

// Answers the screen's own messages from the instance and leaves the rest to the shared instance
// handler. The instance is used without a test, so these messages may only be sent while the
// screen exists.
int UiCharSelectProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    switch (hdr->msgId) {
    case UI_CHAR_SELECT_MSG_GET_SLOT:
        if (out)
            *static_cast<uint32_t*>(out) = Instance(hdr)->SelectedSlot();
        return 0;
    case UI_CHAR_SELECT_MSG_PLAY_NAME:
    case UI_CHAR_SELECT_MSG_SET_NAME: {
        // The pregame had the name from us; one no longer listed is none.
        char16_t name[GC_NAME_CHARS + 1] = {};
        GcCharSummary summary;
        if (msg)
            StrCopy(name, static_cast<const char16_t*>(msg), GC_NAME_CHARS + 1);
        // A name that is unknown or has a status other than 0 is treated as no name, which clears
        // the choice instead of keeping the old one.
        if (!name[0] || !GcGetCharacterSummary(name, &summary) || summary.status != 0)
            name[0] = 0;
        CUiCharSelect* screen = Instance(hdr);
        // No notification goes back, because the parent is the one that sent the name. If the name
        // was cleared, Play only logs a message and returns.
        screen->SelectName(name, false);
        if (hdr->msgId == UI_CHAR_SELECT_MSG_PLAY_NAME && FrameIsValid(hdr->frameId))
            screen->Play();
        return 0;
    }
    case UI_CHAR_SELECT_MSG_73:
        // The pregame passes its message 82 on as this one; nothing here
        // acts on it.
        return 0;
    case UI_CHAR_SELECT_MSG_COUNT:
        if (out)
            *static_cast<unsigned*>(out) = Instance(hdr)->CharCount();
        return 0;
    case UI_MSG_ACCOUNT_ACCESS:
        // Refreshes only when the message points to a value other than 0; the message then still
        // goes to the instance handler.
        if (hdr->param && *hdr->param)
            Instance(hdr)->AccountRefresh();
        break;
    default:
        break;
    }
    return UiCtlInstanceProc<CUiCharSelect>(hdr, msg, out);
}
