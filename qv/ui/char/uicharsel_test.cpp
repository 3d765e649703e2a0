// The character select screen inside the pregame: the account's characters
// become the pregame's slots (with the free ones), the chosen character
// stands on the stage, the pregame's own choice comes back without an
// echo, and play names the chosen character.
#include "qv/ui/char/uicharsel.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/rtl/file.h"
#include "base/rtl/str.h"
#include "engine/controls/ctl.h"
#include "engine/event/event.h"
#include "engine/frame/frame.h"
#include "engine/frame/framepriv.h"
#include "engine/model/model.h"
#include "engine/services/postproc/postproc.h"
#include "engine/sound/snd.h"
#include "qv/composite/composite.h"
#include "qv/download/download.h"
#include "qv/download/dltest.h"
#include "qv/net/cli/lscli.h"
#include "qv/net/cli/lspriv.h"
#include "qv/ui/char/uicharmodel.h"
#include "qv/ui/char/uicharsum.h"
#include "qv/ui/pregame/pregame.h"
#include "qv/ui/pregame/pregametest.h"
#include "qv/ui/uitest.h"
#include "testing/testing.h"

namespace {

struct Character {
    std::u16string name;
    uint32_t status = 0;  // non-zero: deleted
};

class UiCharSelect : public UiPregameFixture {
protected:
    void SetUp() override {
        UiPregameFixture::SetUp();
        GcTestReset();
    }
    void TearDown() override {
        DestroyPregame();
        EXPECT_EQ(ModelGetInstanceCount(), 0u) << "every preview released";
        GcTestReset();
        UiPregameFixture::TearDown();
    }
    // The account as the login reply left it with the login-server client.
    static void Account(const std::vector<Character>& characters, const char16_t* current = u"",
                        uint16_t extraSlots = 0) {
        GcClientState& state = GcState();
        for (const Character& c : characters) {
            GcCharSummary summary{};
            // A name may fill its 20 characters without an end.
            std::memcpy(summary.name, c.name.data(), std::min<size_t>(c.name.size(), GC_NAME_CHARS) * 2);
            summary.status = c.status;
            summary.dataBytes = 4;
            state.summaries.Add(summary);
        }
        StrCopy(state.characterName, current, GC_NAME_CHARS);
        if (extraSlots)
            state.features.Add(GcFeatureEntry{1, extraSlots});
    }
    // The pregame after the login, with character select as its child.
    void Open() {
        m_pregame = FrameCreate(m_parent, 0x80, 5, UiPregameProc, nullptr);
        ASSERT_TRUE(m_pregame);
        m_scene = UiPregameGetScene();
        m_select = FrameGetChild(m_pregame, UI_PREGAME_CHILD_CHAR_SELECT);
        ASSERT_TRUE(m_select);
        Take();
    }
    std::vector<std::u16string> SlotNames() {
        std::vector<std::u16string> names;
        for (unsigned i = 0; i < m_scene->m_charSlots.Count(); ++i)
            names.emplace_back(m_scene->m_charSlots[i].preview ? m_scene->m_charSlots[i].name : u"-");
        return names;
    }
    uint32_t Selected() {
        uint32_t slot = 0;
        FrameSendMsg(m_select, UI_CHAR_SELECT_MSG_GET_SLOT, nullptr, &slot);
        return slot;
    }
    // A client event as the frame system hands it to the frames.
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
    void Click(uint32_t code) {
        FrameNotifyParent(FrameGetChild(m_select, code), CTLBTN_NOTIFY_CLICKED, nullptr, nullptr);
    }

    uint32_t m_select = 0;
};

TEST_F(UiCharSelect, TheAccountsCharactersBecomeThePregamesSlots) {
    struct Case {
        const char* what;
        std::vector<Character> characters;
        const char16_t* current;
        uint16_t extraSlots;
        std::vector<std::u16string> slots;  // "-" for a free slot
        uint32_t shown;
    } cases[] = {
        {"no character: the free slots, nobody shown", {}, u"", 0, {u"-", u"-"}, PREGAME_NO_SLOT},
        {"one: first shown", {{u"Aldo"}}, u"", 0, {u"Aldo", u"-"}, 0},
        {"the last played is shown", {{u"Aldo"}, {u"Bero"}, {u"Cira"}}, u"Bero", 0,
         {u"Aldo", u"Bero", u"Cira"}, 1},
        {"extra slots, a deleted one left out", {{u"Aldo"}, {u"Gone", 3600}, {u"Cira"}}, u"Cira", 2,
         {u"Aldo", u"Cira", u"-", u"-"}, 1},
        {"an unknown last played shows the first", {{u"Aldo"}}, u"Zed", 0, {u"Aldo", u"-"}, 0},
        {"a 20-character name", {{u"Abcdefghijklmnopqrst"}}, u"", 0, {u"Abcdefghijklmnopqrst", u"-"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GcTestReset();
        Account(c.characters, c.current, c.extraSlots);
        Open();
        EXPECT_EQ(SlotNames(), c.slots);
        EXPECT_EQ(m_scene->m_shownSlot, c.shown);
        EXPECT_EQ(Selected(), c.shown == PREGAME_NO_SLOT ? UI_CHAR_SELECT_NONE : c.shown);
        EXPECT_EQ(m_scene->m_stagePreview,
                  c.shown == PREGAME_NO_SLOT ? nullptr : m_scene->m_charSlots[c.shown].preview);
        // The pregame holds the only reference to each preview.
        for (unsigned i = 0; i < m_scene->m_charSlots.Count(); ++i) {
            if (UiCharSelectModel* preview = m_scene->m_charSlots[i].preview) {
                EXPECT_EQ(preview->RefCount(), 1u);
            }
        }
        const uint32_t play = FrameGetChild(m_select, UI_CHAR_SELECT_CHILD_PLAY);
        EXPECT_EQ(FrameIsEnabled(play), c.shown != PREGAME_NO_SLOT);
        EXPECT_EQ(UiCharSelectCount(m_select), c.slots.size() - size_t(std::count(c.slots.begin(), c.slots.end(), u"-")));
        FrameDestroy(m_pregame);
        m_pregame = 0;
    }
}

// The worn composites of a character's summary reach its pregame slot.
TEST_F(UiCharSelect, ASlotTakesTheCompositesItsSummaryKeeps) {
    UiCharSummary written;
    const uint32_t ids[] = {28, 29}, colours[] = {0, 5}, values[] = {0, 0};
    const uint8_t hall[16] = {};
    written.Set(0, 1, 12, 1, hall, 2u << 20, 1, 2, ids, colours, values, 0, 20, 1);
    CArray<uint8_t> blob;
    written.Encode(&blob);
    Account({{u"Aldo"}});
    GcCharSummary& summary = GcState().summaries[0];
    ASSERT_LE(blob.Count(), sizeof summary.data);
    std::memcpy(summary.data, blob.Ptr(), blob.Count());
    summary.dataBytes = blob.Count();
    Open();
    const PregameSlot& slot = m_scene->m_charSlots[0];
    ASSERT_EQ(slot.compositeCount, 2u);
    EXPECT_EQ(slot.composites[0], 28u);
    EXPECT_EQ(slot.composites[1], 29u);
    EXPECT_EQ(slot.profession, 2u);
}

TEST_F(UiCharSelect, ChoosingShowsTheSlotAndThePregamesChoiceComesBackQuietly) {
    Account({{u"Aldo"}, {u"Bero"}, {u"Cira"}});
    Open();
    ASSERT_EQ(m_scene->m_shownSlot, 0u);

    // A click stages the character.
    Click(UI_CHAR_SELECT_CHILD_FIRST + 2);
    EXPECT_EQ(m_scene->m_shownSlot, 2u);
    EXPECT_EQ(m_scene->m_stagePreview, m_scene->m_charSlots[2].preview);
    EXPECT_EQ(Selected(), 2u);

    // The pregame's message 72 selects without telling it again: the stage
    // stays, unknown names and none select nobody.
    struct Case {
        const char16_t* name;
        uint32_t selected;
    } cases[] = {{u"Bero", 1}, {u"Nobody", UI_CHAR_SELECT_NONE}, {nullptr, UI_CHAR_SELECT_NONE}, {u"Aldo", 0}};
    for (const Case& c : cases) {
        FrameSendMsg(m_select, UI_CHAR_SELECT_MSG_SET_NAME, const_cast<char16_t*>(c.name), nullptr);
        EXPECT_EQ(Selected(), c.selected);
        EXPECT_EQ(m_scene->m_shownSlot, 2u);
        EXPECT_EQ(FrameIsEnabled(FrameGetChild(m_select, UI_CHAR_SELECT_CHILD_PLAY)),
                  c.selected != UI_CHAR_SELECT_NONE);
    }
    // The pregame's message 82 reaches the screen as 73 and changes nothing.
    FrameSendMsg(m_pregame, UI_PREGAME_MSG_82, nullptr, nullptr);
    EXPECT_EQ(Selected(), 0u);
    EXPECT_TRUE(Take().empty());
}

TEST_F(UiCharSelect, PlayNamesTheChosenCharacter) {
    Account({{u"Aldo"}, {u"Bero"}});
    Open();
    std::vector<std::u16string> played;
    m_answer = [&](const FrameMsgNotify& notify) {
        if (notify.notifyId == UI_PREGAME_NOTIFY_PLAY)
            played.emplace_back(static_cast<const char16_t*>(notify.data));
    };
    Click(UI_CHAR_SELECT_CHILD_FIRST + 1);
    Click(UI_CHAR_SELECT_CHILD_PLAY);
    // Message 71 chooses and plays; an unknown name plays nobody.
    FrameSendMsg(m_select, UI_CHAR_SELECT_MSG_PLAY_NAME, const_cast<char16_t*>(u"Aldo"), nullptr);
    FrameSendMsg(m_select, UI_CHAR_SELECT_MSG_PLAY_NAME, const_cast<char16_t*>(u"Nobody"), nullptr);
    EXPECT_EQ(played, (std::vector<std::u16string>{u"Bero", u"Aldo"}));
}

TEST_F(UiCharSelect, DeletionsAndRenamesReachThePregamesSlots) {
    Account({{u"Aldo"}, {u"Bero"}, {u"Cira"}}, u"Bero", 2);
    Open();
    UiCharSelectModel* cira = m_scene->m_charSlots[2].preview;
    ASSERT_EQ(m_scene->m_shownSlot, 1u);

    auto renamed = [](const char16_t* oldName, const char16_t* newName, int32_t error = 0) {
        GcEventCharRename event{};
        event.error = error;
        StrCopy(event.oldName, oldName, GC_NAME_CHARS);
        StrCopy(event.newName, newName, GC_NAME_CHARS);
        return event;
    };
    // Failed, unknown, clashing, empty or cut-short renames change nothing.
    struct Ignored {
        const char* what;
        GcEventCharRename event;
        uint32_t bytes;
    } ignored[] = {
        {"failed", renamed(u"Cira", u"Cirabel", 7), sizeof(GcEventCharRename)},
        {"unknown", renamed(u"Nobody", u"Cirabel"), sizeof(GcEventCharRename)},
        {"clash", renamed(u"Cira", u"Aldo"), sizeof(GcEventCharRename)},
        {"empty", renamed(u"Cira", u""), sizeof(GcEventCharRename)},
        {"short", renamed(u"Cira", u"Cirabel"), sizeof(GcEventCharRename) - 2},
    };
    for (const Ignored& c : ignored) {
        SCOPED_TRACE(c.what);
        Post(GC_EVENT_CHAR_RENAME, c.event, c.bytes);
        EXPECT_EQ(SlotNames(), (std::vector<std::u16string>{u"Aldo", u"Bero", u"Cira", u"-"}));
    }
    StrCopy(GcState().summaries[2].name, u"Cirabel", GC_NAME_CHARS);  // as the client keeps it
    Post(GC_EVENT_CHAR_RENAME, renamed(u"Cira", u"Cirabel"));
    EXPECT_EQ(SlotNames(), (std::vector<std::u16string>{u"Aldo", u"Bero", u"Cirabel", u"-"}));
    EXPECT_EQ(m_scene->m_charSlots[2].preview, cira);
    // The new name is the one the screen knows from now on.
    FrameSendMsg(m_select, UI_CHAR_SELECT_MSG_SET_NAME, const_cast<char16_t*>(u"Cirabel"), nullptr);
    EXPECT_EQ(Selected(), 2u);
    FrameSendMsg(m_select, UI_CHAR_SELECT_MSG_SET_NAME, const_cast<char16_t*>(u"Bero"), nullptr);

    // The login server deleted the shown character: its slot goes, the
    // slots come again without it, and the first character is shown.
    GcEventCharName deleted{};
    StrCopy(deleted.name, u"Bero", GC_NAME_CHARS);
    deleted.error = 7;
    Post(GC_EVENT_CHAR_DELETE, deleted);
    EXPECT_EQ(SlotNames().size(), 4u) << "a failed deletion changes nothing";
    deleted.error = 0;
    GcState().summaries[1].status = 3600;  // as the client marks it
    Post(GC_EVENT_CHAR_DELETE, deleted);
    EXPECT_EQ(SlotNames(), (std::vector<std::u16string>{u"Aldo", u"Cirabel", u"-", u"-"}));
    EXPECT_EQ(m_scene->m_charSlots[1].preview->RefCount(), 1u);
    EXPECT_EQ(UiCharSelectCount(m_select), 2u);
    EXPECT_EQ(m_scene->m_shownSlot, 0u);
    EXPECT_EQ(Selected(), 0u);
}

}  // namespace
