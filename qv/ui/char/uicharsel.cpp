#include "qv/ui/char/uicharsel.h"

#include <algorithm>

#include "base/rtl/str.h"
#include "engine/controls/ctl.h"
#include "engine/frame/frame.h"
#include "engine/text/text.h"
#include "qv/net/cli/lscli.h"
#include "qv/ui/char/uicharmodel.h"
#include "qv/ui/char/uicharsum.h"
#include "qv/ui/controls/uictl.h"
#include "qv/ui/pregame/pregame.h"

#include <cstring>

namespace {

constexpr uint32_t PLAY_STYLES = 0x224000;  // framed, Enter, wide
constexpr uint32_t NAME_STYLES = 0x200000;  // framed
constexpr uint32_t TEXT_LITERAL = 8;
constexpr float ROW_HEIGHT = 32, ROW_WIDTH = 240, TOP = 120, LEFT = 40;
// Slots every account has before extra-slot features.
constexpr unsigned BASE_SLOTS = 2;
constexpr uint16_t FEATURE_EXTRA_SLOTS = 1;

// The screen's characters (one screen exists at a time, as its parent
// keeps one character select child): their names in button order and the
// selected one.
char16_t s_names[UI_CHAR_SELECT_MAX][GC_NAME_CHARS + 1];
unsigned s_count = 0;
uint32_t s_selected = UI_CHAR_SELECT_NONE;

unsigned Count(uint32_t frameId) {
    unsigned n = 0;
    while (n < UI_CHAR_SELECT_MAX && FrameGetChild(frameId, UI_CHAR_SELECT_CHILD_FIRST + n))
        ++n;
    return n;
}

bool SameName(const char16_t* a, const char16_t* b) {
    return StrCmp(a, b, GC_NAME_CHARS + 1) == 0;
}

// The index of a listed name, none for null or an unknown name (the name
// comes from the parent, which had it from us, but is bounded anyway).
uint32_t Find(const char16_t* name) {
    if (!name || !name[0])
        return UI_CHAR_SELECT_NONE;
    char16_t bounded[GC_NAME_CHARS + 1];
    StrCopy(bounded, name, GC_NAME_CHARS + 1);
    for (unsigned i = 0; i < s_count; ++i)
        if (SameName(s_names[i], bounded))
            return i;
    return UI_CHAR_SELECT_NONE;
}

const char16_t* SelectedName() {
    return s_selected < s_count ? s_names[s_selected] : nullptr;
}

// Selecting a character (or none): Play follows it, and with notify the
// parent stages the character.
void Select(uint32_t frameId, uint32_t index, bool notify) {
    s_selected = index < s_count ? index : UI_CHAR_SELECT_NONE;
    if (uint32_t play = FrameGetChild(frameId, UI_CHAR_SELECT_CHILD_PLAY))
        FrameEnable(play, SelectedName() ? 1 : 0);
    if (notify)
        FrameNotifyParent(frameId, UI_CHAR_SELECT_NOTIFY_SHOW, const_cast<char16_t*>(SelectedName()), nullptr);
}

// The slots the account has: its characters and the free places for new
// ones (the server's extra-slot count is bounded by what the screen shows).
unsigned SlotCount(unsigned characters) {
    const uint32_t extra = GcGetAccountFeatureCount(FEATURE_EXTRA_SLOTS);
    const unsigned slots = extra < UI_CHAR_SELECT_MAX - BASE_SLOTS ? BASE_SLOTS + extra : UI_CHAR_SELECT_MAX;
    return characters > slots ? characters : slots;
}

// The parent gets one slot per character, with the summary the login
// server gave and a fresh preview (the parent takes its own reference),
// then the free slots; the screen a button per character.
void FillSlots(uint32_t frameId) {
    FrameNotifyParent(frameId, UI_CHAR_SELECT_NOTIFY_CLEAR, nullptr, nullptr);
    s_count = 0;
    GcCharSummary summary;
    for (unsigned i = 0; s_count < UI_CHAR_SELECT_MAX && i < GC_CHAR_SUMMARIES_MAX &&
                         GcGetCharacterSummaryAt(i, &summary);
         ++i) {
        char16_t* name = s_names[s_count];
        StrCopy(name, summary.name, GC_NAME_CHARS + 1);
        // Deleted characters (and nameless records) are not listed.
        if (!name[0] || summary.status != 0 || Find(name) != UI_CHAR_SELECT_NONE)
            continue;
        const uint32_t button =
            FrameCreate(frameId, NAME_STYLES, UI_CHAR_SELECT_CHILD_FIRST + s_count, UiCtlBtnProc,
                        const_cast<char16_t*>(TextBuildCoded(TEXT_LITERAL, {{TEXT_PARAM_STR1, name}})));
        FrameSetPosition(button, {LEFT, TOP + s_count * ROW_HEIGHT}, {ROW_WIDTH, ROW_HEIGHT - 4});
        ++s_count;
        UiCharSelectModel* preview = UiCharSelectModel::Create();
        // The composites the character wears, as its summary keeps them.
        UiCharSummary decoded;
        uint32_t ids[COMPOSITE_SUMMARY_ITEMS] = {};
        unsigned count = 0;
        uint32_t colour = 0;
        if (decoded.Decode(summary.data, std::min<uint32_t>(summary.dataBytes, sizeof summary.data)))
            while (count < COMPOSITE_SUMMARY_ITEMS && decoded.GetItem(count, &ids[count], &colour, nullptr))
                ++count;
        UiPregameSlotAdd add{&summary, preview, count, ids, decoded.GetProfession(), decoded.GetCampaign()};
        FrameNotifyParent(frameId, UI_CHAR_SELECT_NOTIFY_ADD_SLOT, &add, nullptr);
        preview->Release();
    }
    for (unsigned slot = s_count, slots = SlotCount(s_count); slot < slots; ++slot) {
        UiPregameSlotAdd empty{};
        FrameNotifyParent(frameId, UI_CHAR_SELECT_NOTIFY_ADD_SLOT, &empty, nullptr);
    }
}

// Chooses after a fill: the given name while it is listed, else the
// character last played, else the first; the parent is told.
void Reselect(uint32_t frameId, const char16_t* keep) {
    uint32_t found = Find(keep);
    if (found == UI_CHAR_SELECT_NONE) {
        char16_t current[GC_NAME_CHARS + 1] = {};
        GcGetCurrentCharacterName(current, GC_NAME_CHARS + 1);
        found = Find(current);
    }
    Select(frameId, found != UI_CHAR_SELECT_NONE ? found : 0, true);
}

void Build(uint32_t frameId) {
    s_selected = UI_CHAR_SELECT_NONE;
    const uint32_t play = FrameCreate(frameId, PLAY_STYLES, UI_CHAR_SELECT_CHILD_PLAY, UiCtlBtnProc,
                                      const_cast<char16_t*>(TextBuildCodedId(UI_CHAR_SELECT_TEXT_PLAY)),
                                      u"BtnPlay");
    FrameEnable(play, 0);
    FillSlots(frameId);
    Reselect(frameId, nullptr);
    FrameApplyForm(frameId, u"UiCharSelect");
    // The outcome of deletions and renames comes as client events.
    FrameRegisterMsg(frameId, FRAME_MSG_EVENT_66);
}

// The login server deleted a character: the parent drops its slot, then
// gets the account's slots again (the deleted one no longer listed).
void OnDeleted(uint32_t frameId, const char16_t* deleted) {
    const uint32_t index = Find(deleted);
    if (index == UI_CHAR_SELECT_NONE)
        return;
    char16_t name[GC_NAME_CHARS + 1], keep[GC_NAME_CHARS + 1] = {};
    StrCopy(name, s_names[index], GC_NAME_CHARS + 1);
    if (const char16_t* selected = SelectedName())
        StrCopy(keep, selected, GC_NAME_CHARS + 1);
    FrameNotifyParent(frameId, UI_CHAR_SELECT_NOTIFY_REMOVE, name, nullptr);
    if (!FrameIsValid(frameId))
        return;
    for (unsigned i = 0; i < s_count; ++i)
        if (uint32_t button = FrameGetChild(frameId, UI_CHAR_SELECT_CHILD_FIRST + i))
            FrameDestroy(button);
    FillSlots(frameId);
    Reselect(frameId, keep);
}

// The login server renamed a character: the parent's slot and the button
// take the new name.
void OnRenamed(uint32_t frameId, const char16_t* oldName, const char16_t* newName) {
    const uint32_t index = Find(oldName);
    char16_t name[GC_NAME_CHARS + 1];
    StrCopy(name, newName, GC_NAME_CHARS + 1);
    if (index == UI_CHAR_SELECT_NONE || !name[0] || Find(name) != UI_CHAR_SELECT_NONE)
        return;
    UiPregameRename rename{s_names[index], name};
    FrameNotifyParent(frameId, UI_CHAR_SELECT_NOTIFY_RENAME, &rename, nullptr);
    if (!FrameIsValid(frameId))
        return;
    StrCopy(s_names[index], name, GC_NAME_CHARS + 1);
    if (uint32_t button = FrameGetChild(frameId, UI_CHAR_SELECT_CHILD_FIRST + index))
        CtlBtnSetCodedText(button, TextBuildCoded(TEXT_LITERAL, {{TEXT_PARAM_STR1, name}}));
}

// Client events: only whole records of the login server's delete and
// rename replies that succeeded.
void OnPosted(uint32_t frameId, const FrameMsgPosted* posted) {
    if (!posted || !posted->data)
        return;
    if (posted->code == GC_EVENT_CHAR_DELETE && posted->bytes >= sizeof(GcEventCharName)) {
        GcEventCharName event;
        std::memcpy(&event, posted->data, sizeof event);
        char16_t name[GC_NAME_CHARS + 1];
        StrCopy(name, event.name, GC_NAME_CHARS + 1);
        if (event.error == 0)
            OnDeleted(frameId, name);
    } else if (posted->code == GC_EVENT_CHAR_RENAME && posted->bytes >= sizeof(GcEventCharRename)) {
        GcEventCharRename event;
        std::memcpy(&event, posted->data, sizeof event);
        char16_t oldName[GC_NAME_CHARS + 1], newName[GC_NAME_CHARS + 1];
        StrCopy(oldName, event.oldName, GC_NAME_CHARS + 1);
        StrCopy(newName, event.newName, GC_NAME_CHARS + 1);
        if (event.error == 0)
            OnRenamed(frameId, oldName, newName);
    }
}

void Play(uint32_t frameId) {
    if (const char16_t* selected = SelectedName()) {
        char16_t name[GC_NAME_CHARS + 1];
        StrCopy(name, selected, GC_NAME_CHARS + 1);
        FrameNotifyParent(frameId, UI_CHAR_SELECT_NOTIFY_PLAY, name, nullptr);
    }
}

}  // namespace

unsigned UiCharSelectCount(uint32_t frameId) {
    return Count(frameId);
}

int UiCharSelectProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    switch (hdr->msgId) {
    case FRAME_MSG_CREATE:
        Build(hdr->frameId);
        break;
    case FRAME_MSG_DESTROY:
        s_count = 0;
        s_selected = UI_CHAR_SELECT_NONE;
        break;
    case FRAME_MSG_CHILD_NOTIFY: {
        const auto* notify = static_cast<const FrameMsgNotify*>(msg);
        if (notify->notifyId != CTLBTN_NOTIFY_CLICKED)
            break;
        if (notify->childCode == UI_CHAR_SELECT_CHILD_PLAY) {
            Play(hdr->frameId);
            return 0;
        }
        if (notify->childCode >= UI_CHAR_SELECT_CHILD_FIRST &&
            notify->childCode < UI_CHAR_SELECT_CHILD_FIRST + UI_CHAR_SELECT_MAX) {
            Select(hdr->frameId, notify->childCode - UI_CHAR_SELECT_CHILD_FIRST, true);
            return 0;
        }
        break;
    }
    case FRAME_MSG_EVENT_66:
        OnPosted(hdr->frameId, static_cast<const FrameMsgPosted*>(msg));
        break;
    case UI_CHAR_SELECT_MSG_GET_SLOT:
        if (out)
            *static_cast<uint32_t*>(out) = s_selected;
        return 0;
    case UI_CHAR_SELECT_MSG_PLAY_NAME:
        Select(hdr->frameId, Find(static_cast<const char16_t*>(msg)), false);
        Play(hdr->frameId);
        return 0;
    case UI_CHAR_SELECT_MSG_SET_NAME:
        Select(hdr->frameId, Find(static_cast<const char16_t*>(msg)), false);
        return 0;
    case UI_CHAR_SELECT_MSG_73:
        // The pregame passes its message 82 on as this one; the screen
        // takes it and nothing here acts on it.
        return 0;
    default:
        break;
    }
    return FrameDefProc(hdr, msg, out);
}

int UiCharCreateProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return FrameDefProc(hdr, msg, out);
}
