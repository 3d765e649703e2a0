// The character select screen under a test parent: the cards it asks for
// in each order with the kept slot order, the buttons by selection and
// enable state, Play (the current character at once, another through the
// login server's answer, a character to rename, an error status), deletion
// with the kept order repaired, slots granted while open, and hostile
// counts and records.
#include "qv/ui/char/uicharsel.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/rtl/array.h"
#include "base/rtl/str.h"
#include "engine/controls/ctl.h"
#include "engine/controls/ctldroplist.h"
#include "engine/event/event.h"
#include "engine/frame/frame.h"
#include "engine/frame/framepriv.h"
#include "engine/model/model.h"
#include "qv/net/cli/lscli.h"
#include "qv/net/cli/lspriv.h"
#include "qv/pref/pref.h"
#include "qv/ui/char/uichardlg.h"
#include "qv/ui/char/uicharselector.h"
#include "qv/ui/char/uicharslots.h"
#include "qv/ui/char/uicharsum.h"
#include "qv/ui/game/charcreate/crcontexttest.h"
#include "qv/ui/pregame/pregame.h"
#include "qv/ui/uicardsel.h"
#include "qv/ui/uitest.h"
#include "testing/testing.h"

namespace {

struct SelChar {
    std::u16string name;
    bool pvp = false;
    uint32_t status = 0;       // non-zero: being deleted
    uint32_t serverValue = 0;  // 107: to rename; else an error code
};

class UiCharSelectScreen : public UiFixture {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        GcTestReset();
        CrTestRecordRequests(true);  // the play requests, written down
        m_answer = [this](const FrameMsgNotify& n) { Record(n); };
    }
    void TearDown() override {
        if (m_screen && FrameIsValid(m_screen))
            FrameDestroy(m_screen);
        EXPECT_EQ(UiCardSelectTestCardCount(), 0u);
        EXPECT_EQ(ModelGetInstanceCount(), 0u) << "every figure released";
        CrTestRecordRequests(false);
        GcTestReset();
        UiFixture::TearDown();
    }
    static void Account(const std::vector<SelChar>& characters, const char16_t* current = u"",
                        uint16_t extraSlots = 0) {
        GcClientState& state = GcState();
        for (const SelChar& c : characters) {
            GcCharSummary summary{};
            std::memcpy(summary.name, c.name.data(), std::min<size_t>(c.name.size(), GC_NAME_CHARS) * 2);
            summary.status = c.status;
            summary.serverValue = c.serverValue;
            summary.characterId[0] = uint8_t(c.name[0]);
            UiCharSummary blob;
            const uint8_t none[16] = {};
            blob.Set(c.pvp, 0, 0, 0, none, 0, 2, 0, nullptr, nullptr, nullptr, 0, 1, 0);
            CArray<uint8_t> bytes;
            blob.Encode(&bytes);
            summary.dataBytes = bytes.Count();
            std::memcpy(summary.data, bytes.Ptr(), bytes.Count());
            state.summaries.Add(summary);
        }
        StrCopy(state.characterName, current, GC_NAME_CHARS);
        if (extraSlots)
            state.features.Add(GcFeatureEntry{1, extraSlots});
    }
    static GcCharSummary* Summary(const char16_t* name) {
        for (GcCharSummary& s : GcState().summaries)
            if (StrCmp(s.name, name, GC_NAME_CHARS) == 0)
                return &s;
        return nullptr;
    }
    void Open() {
        m_screen = MakeChild(UiCharSelectProc, 0, {1024, 768});
        ASSERT_TRUE(m_screen);
    }
    void Record(const FrameMsgNotify& n) {
        if (n.childId != m_screen && m_screen)
            return;
        std::u16string line = std::u16string(1, char16_t(u'0' + n.notifyId / 10)) + char16_t(u'0' + n.notifyId % 10);
        switch (n.notifyId) {
        case UI_CHAR_SELECT_NOTIFY_ADD_SLOT: {
            const auto* add = static_cast<const UiPregameSlotAdd*>(n.data);
            line += u":";
            line += add->summary ? Name(add->summary->name) : u"-";
            break;
        }
        case UI_CHAR_SELECT_NOTIFY_CREATE:
            line += u":" + std::u16string(1, char16_t(u'0' + reinterpret_cast<uintptr_t>(n.data)));
            break;
        case UI_CHAR_SELECT_NOTIFY_REMOVE:
        case UI_CHAR_SELECT_NOTIFY_SHOW:
            line += u":";
            line += n.data ? static_cast<const char16_t*>(n.data) : u"(none)";
            break;
        case UI_CHAR_SELECT_NOTIFY_PLAY:
            m_played.push_back(*static_cast<const UiCharPlayRecord*>(n.data));
            line += u":" + Name(m_played.back().name);
            break;
        default:
            break;
        }
        m_notes.push_back(line);
    }
    static std::u16string Name(const char16_t* name) {
        char16_t bounded[GC_NAME_CHARS + 1] = {};
        std::copy(name, name + GC_NAME_CHARS, bounded);
        return bounded;
    }
    // The cards of the last fill, "-" for a free one.
    std::vector<std::u16string> Cards() {
        std::vector<std::u16string> cards;
        for (const std::u16string& n : m_notes) {
            if (n == u"09")
                cards.clear();
            else if (n.rfind(u"07:", 0) == 0)
                cards.push_back(n.substr(3));
        }
        return cards;
    }
    std::vector<std::u16string> TakeNotes() { return std::exchange(m_notes, {}); }
    uint32_t Child(uint32_t code) { return FrameGetChild(m_screen, code); }
    void Click(uint32_t code) { FrameNotifyParent(Child(code), CTLBTN_NOTIFY_CLICKED, nullptr, nullptr); }
    void Choose(const char16_t* name) {
        FrameSendMsg(m_screen, UI_CHAR_SELECT_MSG_SET_NAME, const_cast<char16_t*>(name), nullptr);
    }
    template <class Record>
    static void Post(uint32_t code, const Record& record, uint32_t bytes = sizeof(Record)) {
        struct {
            EventDataMessage head;
            uint8_t data[sizeof(Record)];
        } message{{code, 0, bytes}, {}};
        std::memcpy(message.data, &record, sizeof record);
        uint32_t handled = 0;
        const EventHdr hdr{0, EVENT_MESSAGE, uint32_t(sizeof message.head + bytes), &handled, nullptr};
        FrameSysOnPosted(&hdr, &message);
    }
    static void PostChoose(int32_t result) {
        GcEventCharChoose event{};
        event.error = result;
        Post(GC_EVENT_CHAR_CHOOSE, event);
    }
    static void PostDeleted(const char16_t* name, int32_t result = 0) {
        GcEventCharName event{};
        event.error = result;
        StrCopy(event.name, name, GC_NAME_CHARS);
        Post(GC_EVENT_CHAR_DELETE, event);
    }
    static std::u16string SlotOrder() { return PrefGetString(PREF_STRING_SLOT_ORDER); }

    UiTestPrefs m_prefs;
    uint32_t m_screen = 0;
    std::vector<std::u16string> m_notes;
    std::vector<UiCharPlayRecord> m_played;
};

// The cards come in the kept slot order (repaired and written back when it
// does not hold), by name or by kind, and a new order is kept.
TEST_F(UiCharSelectScreen, CardsFollowTheKeptSlotOrderAndTheChosenSort) {
    Account({{u"Cira", true}, {u"Aldo"}, {u"Bero", true}, {u"Gone", false, 3600}}, u"", 2);
    // Aldo in slot 2, Bero in slot 0, Bero again (ignored): Cira takes the
    // lowest free slot, 1.
    PrefSetString(PREF_STRING_SLOT_ORDER, u"\x03\x01\x01");
    Open();
    EXPECT_EQ(Cards(), (std::vector<std::u16string>{u"Bero", u"Cira", u"Aldo", u"-"}));
    EXPECT_EQ(SlotOrder(), u"\x03\x01\x02") << "the inconsistent order is written again";

    struct Case {
        uintptr_t order;
        std::vector<std::u16string> cards;
    } cases[] = {
        {1, {u"Aldo", u"Bero", u"Cira", u"-"}},
        {2, {u"Bero", u"Cira", u"Aldo", u"-"}},  // PvP first
        {0, {u"Bero", u"Cira", u"Aldo", u"-"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.order);
        FrameNotifyParent(Child(UI_CHAR_SELECT_CHILD_SORT), CTL_DROPLIST_NOTIFY_CHANGED, reinterpret_cast<void*>(c.order),
                          nullptr);
        EXPECT_EQ(Cards(), c.cards);
        EXPECT_EQ(PrefGetEnumIndex(PREF_ENUM_CHAR_SORT_ORDER), c.order);
    }
    // A consistent order that is shorter than the list is left alone.
    PrefSetString(PREF_STRING_SLOT_ORDER, u"\x02");
    FrameNotifyParent(Child(UI_CHAR_SELECT_CHILD_SORT), CTL_DROPLIST_NOTIFY_CHANGED, nullptr, nullptr);
    EXPECT_EQ(Cards(), (std::vector<std::u16string>{u"Bero", u"Aldo", u"Cira", u"-"}));
    EXPECT_EQ(SlotOrder(), u"\x02");
}

TEST_F(UiCharSelectScreen, ButtonsFollowTheSelectionTheEnableStateAndTheFreeSlots) {
    enum { SHOWN = 1, ENABLED = 2 };
    struct Case {
        const char* what;
        std::vector<SelChar> characters;
        uint16_t extraSlots;
        const char16_t* chosen;
        bool enabled;
        // Play, PlayNoChar, CharCreate, CharCreateNoChar, CharDelete, EditAcct, StatusOverride
        int buttons[7];
    } cases[] = {
        // A hidden twin is enabled by the same rule as the shown one.
        {"chosen, free slot", {{u"Aldo"}}, 0, u"Aldo", true,
         {SHOWN | ENABLED, ENABLED, SHOWN | ENABLED, ENABLED, SHOWN | ENABLED, SHOWN | ENABLED, SHOWN | ENABLED}},
        {"chosen, slots full", {{u"Aldo"}, {u"Bero"}}, 0, u"Bero", true,
         {SHOWN | ENABLED, ENABLED, SHOWN, 0, SHOWN | ENABLED, SHOWN | ENABLED, SHOWN | ENABLED}},
        {"none chosen", {{u"Aldo"}}, 0, nullptr, true,
         {0, SHOWN, ENABLED, SHOWN | ENABLED, SHOWN, SHOWN | ENABLED, SHOWN}},
        {"disabled", {{u"Aldo"}}, 1, u"Aldo", false, {SHOWN, 0, SHOWN, 0, SHOWN, SHOWN, SHOWN}},
    };
    const uint32_t codes[] = {UI_CHAR_SELECT_CHILD_PLAY,   UI_CHAR_SELECT_CHILD_PLAY_NO_CHAR,
                              UI_CHAR_SELECT_CHILD_CREATE, UI_CHAR_SELECT_CHILD_CREATE_NO_CHAR,
                              UI_CHAR_SELECT_CHILD_DELETE, UI_CHAR_SELECT_CHILD_EDIT_ACCOUNT,
                              UI_CHAR_SELECT_CHILD_STATUS};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GcTestReset();
        Account(c.characters, u"", c.extraSlots);
        Open();
        Choose(c.chosen);
        FrameEnable(m_screen, c.enabled ? 1 : 0);
        for (size_t i = 0; i < std::size(codes); ++i) {
            SCOPED_TRACE(codes[i]);
            const uint32_t child = Child(codes[i]);
            ASSERT_TRUE(child);
            EXPECT_EQ(FrameIsShown(child), (c.buttons[i] & SHOWN) != 0);
            EXPECT_EQ(FrameIsEnabled(child), (c.buttons[i] & ENABLED) != 0);
        }
        EXPECT_EQ(Child(UI_CHAR_SELECT_CHILD_INFO) != 0, c.chosen != nullptr) << "the panel comes with a choice";
        FrameDestroy(m_screen);
        m_screen = 0;
    }
}

TEST_F(UiCharSelectScreen, AnEmptyAccountGoesStraightToCreation) {
    Account({{u"Gone", false, 3600}}, u"Gone");
    Open();
    EXPECT_EQ(Cards(), (std::vector<std::u16string>{u"-", u"-"}));
    const std::vector<std::u16string> notes = TakeNotes();
    EXPECT_NE(std::find(notes.begin(), notes.end(), u"15:(none)"), notes.end()) << "a character being deleted is not chosen";
    EXPECT_EQ(notes.back(), u"08:0");
}

// Play: the current character at once with the chosen status; another
// through the login server's answer; a character to rename opens the
// rename dialog, an error status the error dialog.
TEST_F(UiCharSelectScreen, PlayTheCurrentCharacterAtOnceAndAnotherAfterTheLoginServer) {
    Account({{u"Aldo"}, {u"Bero"}, {u"Cira", false, 0, 107}, {u"Dart", false, 0, 5}}, u"Aldo", 2);
    Open();
    uint32_t selection = 1;  // "Away", value 3
    FrameSendMsg(Child(UI_CHAR_SELECT_CHILD_STATUS), CTL_DROPLIST_MSG_SELECT, reinterpret_cast<void*>(uintptr_t(selection)),
                 nullptr);
    Click(UI_CHAR_SELECT_CHILD_PLAY);
    ASSERT_EQ(m_played.size(), 1u);
    EXPECT_EQ(Name(m_played[0].name), u"Aldo");
    EXPECT_EQ(m_played[0].friendStatus, 3u);
    EXPECT_EQ(m_played[0].characterId[0], uint8_t(u'A'));
    EXPECT_EQ(m_played[0].summaryBytes, Summary(u"Aldo")->dataBytes);
    EXPECT_FALSE(Child(UI_CHAR_SELECT_CHILD_PLAY_WAIT)) << "no request for the current character";

    // Another: wait, then the answer: 12 is an error, 1 a cancel, 0 plays.
    Choose(u"Bero");
    struct Answer {
        int32_t result;
        bool plays, error;
    } answers[] = {{12, false, true}, {1, false, false}, {0, true, false}};
    for (const Answer& a : answers) {
        SCOPED_TRACE(a.result);
        m_played.clear();
        if (uint32_t error = Child(UI_CHAR_SELECT_CHILD_ERROR))
            FrameDestroy(error);
        Click(UI_CHAR_SELECT_CHILD_PLAY);
        EXPECT_EQ(CrTestTakeRequests(), (std::vector<CrTestRequest>{{35, 0, 0, u"Bero"}}));
        EXPECT_TRUE(Child(UI_CHAR_SELECT_CHILD_PLAY_WAIT));
        EXPECT_FALSE(FrameIsEnabled(m_screen));
        EXPECT_TRUE(m_played.empty());
        PostChoose(a.result);
        EXPECT_FALSE(Child(UI_CHAR_SELECT_CHILD_PLAY_WAIT));
        EXPECT_TRUE(FrameIsEnabled(m_screen));
        EXPECT_EQ(m_played.size(), a.plays ? 1u : 0u);
        EXPECT_EQ(Child(UI_CHAR_SELECT_CHILD_ERROR) != 0, a.error);
    }
    EXPECT_EQ(Name(m_played.at(0).name), u"Bero");
    EXPECT_EQ(m_played[0].friendStatus, 3u);

    // The character went before the answer: nothing plays.
    Click(UI_CHAR_SELECT_CHILD_PLAY);
    Summary(u"Bero")->name[0] = u'X';
    m_played.clear();
    PostChoose(0);
    EXPECT_TRUE(m_played.empty());
    Summary(u"Xero")->name[0] = u'B';

    // Marked for renaming: the rename dialog; an error status: the error.
    FrameSendMsg(m_screen, UI_CHAR_SELECT_MSG_PLAY_NAME, const_cast<char16_t*>(u"Cira"), nullptr);
    EXPECT_TRUE(Child(UI_CHAR_SELECT_CHILD_RENAME_DIALOG));
    EXPECT_FALSE(FrameIsEnabled(m_screen)) << "while the rename dialog is up";
    FrameDestroy(Child(UI_CHAR_SELECT_CHILD_RENAME_DIALOG));
    EXPECT_TRUE(FrameIsEnabled(m_screen));
    EXPECT_FALSE(Child(UI_CHAR_SELECT_CHILD_ERROR));
    FrameSendMsg(m_screen, UI_CHAR_SELECT_MSG_PLAY_NAME, const_cast<char16_t*>(u"Dart"), nullptr);
    EXPECT_TRUE(Child(UI_CHAR_SELECT_CHILD_ERROR));
    EXPECT_FALSE(Child(UI_CHAR_SELECT_CHILD_PLAY_WAIT));
    EXPECT_TRUE(m_played.empty());
}

// A rename reaches the parent, the cards and the selection.
TEST_F(UiCharSelectScreen, ARenameReachesTheParentAndTheCards) {
    Account({{u"Aldo"}, {u"Cira", false, 0, 107}});
    Open();
    Choose(u"Cira");
    TakeNotes();
    UiCharRenameDone done{};
    StrCopy(done.oldName, u"Cira", GC_NAME_CHARS + 1);
    StrCopy(done.newName, u"Cirabel", GC_NAME_CHARS + 1);
    StrCopy(Summary(u"Cira")->name, u"Cirabel", GC_NAME_CHARS);  // as the client keeps it
    FrameCreate(m_screen, 48, UI_CHAR_SELECT_CHILD_RENAME_DIALOG, FrameDefProc, nullptr);
    FrameNotifyParent(Child(UI_CHAR_SELECT_CHILD_RENAME_DIALOG), UI_CHAR_RENAME_NOTIFY_DONE, &done, nullptr);
    EXPECT_EQ(TakeNotes(), std::vector<std::u16string>{u"13"});
    int32_t card = -1;
    FrameSendMsg(Child(UI_CHAR_SELECT_CHILD_SELECTOR), UI_CHAR_SELECTOR_MSG_GET_SELECTED, nullptr, &card);
    Choose(u"Aldo");
    Choose(u"Cirabel");
    FrameSendMsg(Child(UI_CHAR_SELECT_CHILD_SELECTOR), UI_CHAR_SELECTOR_MSG_GET_SELECTED, nullptr, &card);
    EXPECT_EQ(card, 1) << "the card answers to the new name";
}

// Deleting: the dialog, the wait, the login server's answer; the kept
// order loses the deleted character's place only, and the last one gone
// asks for a character in slot 0.
TEST_F(UiCharSelectScreen, DeletionKeepsTheOtherSlotsAndTheLastOneAsksForCreation) {
    Account({{u"Aldo"}, {u"Bero"}, {u"Cira"}}, u"", 1);
    PrefSetString(PREF_STRING_SLOT_ORDER, u"\x03\x01\x02");  // Aldo 2, Bero 0, Cira 1
    Open();
    EXPECT_EQ(Cards(), (std::vector<std::u16string>{u"Bero", u"Cira", u"Aldo"}));
    Choose(u"Cira");
    Click(UI_CHAR_SELECT_CHILD_DELETE);
    const uint32_t dialog = Child(UI_CHAR_SELECT_CHILD_DELETE_DIALOG);
    ASSERT_TRUE(dialog);
    EXPECT_FALSE(FrameIsEnabled(m_screen));
    FrameNotifyParent(dialog, 6, const_cast<char16_t*>(u"Cira"), nullptr);
    FrameDestroy(dialog);
    EXPECT_EQ(CrTestTakeRequests(), (std::vector<CrTestRequest>{{33, 0, 0, u"Cira"}}));
    EXPECT_TRUE(Child(UI_CHAR_SELECT_CHILD_DELETE_WAIT));

    // A cut-short answer and a refusal change nothing.
    Post(GC_EVENT_CHAR_DELETE, uint16_t(0), 2);
    EXPECT_TRUE(Child(UI_CHAR_SELECT_CHILD_DELETE_WAIT));
    TakeNotes();
    PostDeleted(u"Cira", 7);
    EXPECT_FALSE(Child(UI_CHAR_SELECT_CHILD_DELETE_WAIT));
    EXPECT_TRUE(Child(UI_CHAR_SELECT_CHILD_ERROR));
    EXPECT_TRUE(TakeNotes().empty());

    Summary(u"Cira")->status = 3600;  // as the client marks it
    PostDeleted(u"Cira");
    ASSERT_FALSE(m_notes.empty());
    EXPECT_EQ(m_notes.front(), u"10:Cira");
    EXPECT_EQ(Cards(), (std::vector<std::u16string>{u"Bero", u"-", u"Aldo"}));
    EXPECT_EQ(SlotOrder(), u"\x03\x01");
    EXPECT_EQ(UiCharSelectCount(m_screen), 2u);

    for (const char16_t* name : {u"Aldo", u"Bero"}) {
        Summary(name)->status = 3600;
        PostDeleted(name);
    }
    const std::vector<std::u16string> notes = TakeNotes();
    EXPECT_NE(std::find(notes.begin(), notes.end(), u"08:0"), notes.end());
    EXPECT_EQ(UiCharSelectCount(m_screen), 0u);
    // A deletion with nothing listed is logged and ignored.
    PostDeleted(u"Aldo");
    EXPECT_TRUE(TakeNotes().empty());
}

// Slots granted while the screen is open add free cards and nothing else;
// a slot count past a byte is capped.
TEST_F(UiCharSelectScreen, GrantedSlotsAppendFreeCardsAndHugeCountsAreCapped) {
    Account({{u"Aldo"}, {u"Bero"}}, u"Aldo");
    Open();
    EXPECT_FALSE(FrameIsEnabled(Child(UI_CHAR_SELECT_CHILD_CREATE)));
    TakeNotes();
    GcState().features.Add(GcFeatureEntry{1, 2});
    Post(GC_EVENT_ACCESS, uint32_t(0), 0);
    EXPECT_EQ(TakeNotes(), (std::vector<std::u16string>{u"07:-", u"07:-"}));
    EXPECT_TRUE(FrameIsEnabled(Child(UI_CHAR_SELECT_CHILD_CREATE)));
    EXPECT_TRUE(Child(UI_CHAR_SELECT_CHILD_TITLE));

    GcState().features[0].count = 60000;
    FrameBroadcastMsg(UI_MSG_ACCOUNT_ACCESS, nullptr, nullptr);
    EXPECT_EQ(TakeNotes().size(), size_t(UI_CHAR_SLOTS_MAX - 4));
}

}  // namespace
