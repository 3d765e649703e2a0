// The pregame frame: its screens and state, what it passes on to the game
// UI frame, the character slots and their previews, creation's slot, the
// shown character across hiding, deferred composites and the logout.
#include "qv/ui/pregame/pregame.h"

#include <cstring>

#include "base/rtl/file.h"
#include "base/rtl/log.h"
#include "engine/frame/framepriv.h"
#include "engine/model/model.h"
#include "engine/services/postproc/postproc.h"
#include "engine/sound/sndtest.h"
#include "qv/composite/composite.h"
#include "qv/download/download.h"
#include "qv/download/dltest.h"
#include "qv/net/cli/lscli.h"
#include "qv/ui/char/uicharmodel.h"
#include "qv/ui/pregame/pregamescene.h"
#include "base/rtl/str.h"
#include "qv/net/cli/lspriv.h"
#include "qv/ui/pregame/pregametest.h"
#include "qv/ui/uigame.h"
#include "qv/ui/uiroot.h"
#include "qv/ui/uitest.h"
#include "testing/testing.h"

namespace {

// Drives a live pregame frame from both sides and then looks into its scene. FrameSendMsg plays
// the game UI frame above it, FromChild speaks as one of its children, and Take() returns what the
// frame passed up to its parent.
class UiPregameFrame : public UiPregameFixture {
protected:
    void SetUp() override {
        UiPregameFixture::SetUp();
        // One character, so that the select screen does not go straight on
        // to creation.
        GcTestReset();
        GcCharSummary summary{};
        StrCopy(summary.name, u"Aldo", GC_NAME_CHARS);
        GcState().summaries.Add(summary);
        // The account name as the creation parameter makes the frame open on the login screen;
        // with null it opens on the characters instead.
        m_pregame = FrameCreate(m_parent, 0x80, 5, UiPregameProc, const_cast<char16_t*>(u"acct"));
        ASSERT_TRUE(m_pregame);
        // The scene lasts only as long as its frame, so it is fetched after the creation, and
        // again whenever a test creates another frame.
        m_scene = UiPregameGetScene();
        // Drops the notes left from the creation, so that a test counts only those it causes
        // itself.
        Take();
    }
    void TearDown() override {
        // The frame goes first, so that its slots give up their preview references. Releasing the
        // test's own references then frees the previews, and a model count other than 0 shows a
        // leak.
        DestroyPregame();
        EXPECT_EQ(UiPregameGetScene(), nullptr);
        for (UiCharSelectModel* preview : m_previews)
            preview->Release();
        EXPECT_EQ(ModelGetInstanceCount(), 0u);
        GcTestReset();
        UiPregameFixture::TearDown();
    }
    int State() {
        // 0 is none of the UI states, so a query that nobody answers fails every comparison.
        int state = 0;
        FrameSendMsg(m_pregame, UI_PREGAME_MSG_GET_STATE, nullptr, &state);
        return state;
    }
    uint32_t Child(uint32_t code) { return FrameGetChild(m_pregame, code); }
    // The child has to exist at this point, because the notification is sent from its frame.
    void FromChild(uint32_t code, uint32_t id, void* data = nullptr) {
        FrameNotifyParent(Child(code), id, data, nullptr);
    }
    // A character as character select reports it: its summary and preview.
    UiCharSelectModel* AddCharacter(const char16_t* name, unsigned compositeCount = 0,
                                    const uint32_t* composites = nullptr) {
        GcCharSummary summary{};
        // Copies the characters without their terminator; the zeroed summary supplies it, so a
        // name must be shorter than the array.
        std::memcpy(summary.name, name, std::char_traits<char16_t>::length(name) * 2);
        summary.dataBytes = 4;
        UiCharSelectModel* preview = UiCharSelectModel::Create();
        // The reference from Create stays with the test. A preview therefore counts 2 while a slot
        // holds it and 1 once the slot has let go.
        m_previews.push_back(preview);
        UiPregameSlotAdd add{&summary, preview, compositeCount, composites, 0, 0};
        FromChild(UI_PREGAME_CHILD_CHAR_SELECT, UI_CHAR_SELECT_NOTIFY_ADD_SLOT, &add);
        return preview;
    }
    // The zeroed record has a null summary: the slot stays empty but still takes up an index.
    void AddEmpty() {
        UiPregameSlotAdd add{};
        FromChild(UI_PREGAME_CHILD_CHAR_SELECT, UI_CHAR_SELECT_NOTIFY_ADD_SLOT, &add);
    }
    // Character select, whose own slots (the account's free ones) the
    // tests replace with theirs.
    void ToCharSelect() {
        // The login reply has to come first, since the clear is sent from the character select
        // child, which is there only after the login.
        FrameSendMsg(m_pregame, UI_PREGAME_MSG_LOGIN_DONE, nullptr, nullptr);
        FromChild(UI_PREGAME_CHILD_CHAR_SELECT, UI_CHAR_SELECT_NOTIFY_CLEAR);
    }
    void WriteArchiveFile(uint32_t fileId) {
        HFile file = FileOpenInArchive(m_archive.Handle(), fileId, 0, FILE_OPEN_WRITE, nullptr);
        // A failed assertion here leaves only this helper, not the test that called it.
        ASSERT_NE(file, nullptr);
        FileWriteData(file, "data", 4);
        HandleClose(file);
    }

    // One reference for each preview, held until TearDown so that tests can still read a preview
    // after its slot has dropped it.
    std::vector<UiCharSelectModel*> m_previews;
};

TEST_F(UiPregameFrame, StateFollowsTheScreens) {
    EXPECT_EQ(State(), UI_STATE_PREGAME_LOGIN);
    EXPECT_TRUE(FrameTestStyles(m_pregame, FRAME_STYLE_SCENE));
    EXPECT_TRUE(Child(UI_PREGAME_CHILD_DNSTAT));
    EXPECT_EQ(m_scene->m_cameraMode, 0u);
    ToCharSelect();
    EXPECT_EQ(State(), UI_STATE_PREGAME_CHAR_SELECT);
    EXPECT_EQ(m_scene->m_cameraMode, 3u);
    AddEmpty();
    FromChild(UI_PREGAME_CHILD_CHAR_SELECT, UI_CHAR_SELECT_NOTIFY_CREATE, nullptr);  // slot 0
    EXPECT_EQ(State(), UI_STATE_PREGAME_CHAR_CREATE_PREPARE);
    EXPECT_FALSE(FrameIsShown(Child(UI_PREGAME_CHILD_CHAR_SELECT)));
    EXPECT_EQ(m_scene->m_cameraMode, 0u);
    FromChild(UI_PREGAME_CHILD_CREATION, 6);  // back
    EXPECT_EQ(State(), UI_STATE_PREGAME_CHAR_SELECT);
    EXPECT_TRUE(FrameIsShown(Child(UI_PREGAME_CHILD_CHAR_SELECT)));
    // Logging out returns to the login screen and also drops the slots, even the empty one added
    // above.
    FromChild(UI_PREGAME_CHILD_CHAR_SELECT, UI_CHAR_SELECT_NOTIFY_LOGOUT);
    EXPECT_EQ(State(), UI_STATE_PREGAME_LOGIN);
    EXPECT_EQ(m_scene->m_charSlots.Count(), 0u);
}

TEST_F(UiPregameFrame, WithoutAnAccountNameItOpensOnTheCharacters) {
    FrameDestroy(m_pregame);
    m_pregame = FrameCreate(m_parent, 0x80, 5, UiPregameProc, nullptr);
    m_scene = UiPregameGetScene();
    EXPECT_EQ(State(), UI_STATE_PREGAME_CHAR_SELECT);
    EXPECT_FALSE(Child(UI_PREGAME_CHILD_LOGIN));
    EXPECT_EQ(m_scene->m_cameraMode, 3u);
}

// Each row gives a child, the id it sends and the id the parent must receive. For example, 14 from
// character select arrives as 12, UI_PREGAME_NOTIFY_PLAY. The creation row stands last because
// opening that page hides character select.
TEST_F(UiPregameFrame, ChildNotificationsBecomeTheGameFramesOwn) {
    struct Case {
        uint32_t child, id, parentId;
    } cases[] = {
        {UI_PREGAME_CHILD_LOGIN, 6, 11}, {UI_PREGAME_CHILD_LOGIN, 7, 6}, {UI_PREGAME_CHILD_LOGIN, 8, 9},
        {UI_PREGAME_CHILD_CHAR_SELECT, 6, 7}, {UI_PREGAME_CHILD_CHAR_SELECT, 14, 12},
        {UI_PREGAME_CHILD_CHAR_SELECT, 16, 13}, {UI_PREGAME_CHILD_CREATION, 7, 14},
    };
    ToCharSelect();
    // Gives creation a free slot to take when its row comes up.
    AddEmpty();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.child << "/" << c.id);
        // The creation page exists only after character select has asked for a new character.
        if (c.child == UI_PREGAME_CHILD_CREATION && !Child(c.child))
            FromChild(UI_PREGAME_CHILD_CHAR_SELECT, UI_CHAR_SELECT_NOTIFY_CREATE, nullptr);
        // The login frame's 6 carries a word that holds the login result's
        // address: the game frame gets the address.
        const void* word = reinterpret_cast<void*>(uintptr_t(42));
        // For this one row the data is the address of the local word, and the frame must read
        // through it: the parent gets 42, not the address. In the other rows 42 itself is passed
        // on unchanged.
        const bool wrapped = c.child == UI_PREGAME_CHILD_LOGIN && c.id == 6;
        FromChild(c.child, c.id, wrapped ? const_cast<void**>(&word) : const_cast<void*>(word));
        const std::vector<CtlNote> notes = Take();
        ASSERT_EQ(notes.size(), 1u);
        EXPECT_EQ(notes[0].id, c.parentId);
        EXPECT_EQ(notes[0].data, 42u);
    }
}

TEST_F(UiPregameFrame, SlotsAreAddedRenamedShownAndRemoved) {
    ToCharSelect();
    UiCharSelectModel* first = AddCharacter(u"Aldo");
    AddEmpty();  // keeps its place
    UiCharSelectModel* third = AddCharacter(u"Cira");
    ASSERT_EQ(m_scene->m_charSlots.Count(), 3u);
    EXPECT_EQ(m_scene->m_charSlots[1].preview, nullptr);
    EXPECT_EQ(m_scene->m_charSlots[2].preview, third);
    // One reference is the test's and the other the slot's.
    EXPECT_EQ(third->RefCount(), 2u);

    UiPregameRename rename{u"Cira", u"Cirabel"};
    FromChild(UI_PREGAME_CHILD_CHAR_SELECT, UI_CHAR_SELECT_NOTIFY_RENAME, &rename);
    FromChild(UI_PREGAME_CHILD_CHAR_SELECT, UI_CHAR_SELECT_NOTIFY_SHOW, const_cast<char16_t*>(u"Cirabel"));
    EXPECT_EQ(m_scene->m_shownSlot, 2u);
    EXPECT_EQ(m_scene->m_stagePreview, third);
    // The shown character fades in with the stage's frames; the others
    // stay as they were.
    EXPECT_EQ(third->m_fade, 0);
    m_scene->Update(0.1f);
    // A step of 0.1 takes the fade from 0 to 0.4. The first character was never shown, so its fade
    // stays at 1.
    EXPECT_NEAR(third->m_fade, 0.4f, 1e-6);
    EXPECT_EQ(first->m_fade, 1);
    // "Cira" names nobody now: nothing is removed.
    FromChild(UI_PREGAME_CHILD_CHAR_SELECT, UI_CHAR_SELECT_NOTIFY_REMOVE, const_cast<char16_t*>(u"Cira"));
    EXPECT_EQ(m_scene->m_charSlots[2].preview, third);
    FromChild(UI_PREGAME_CHILD_CHAR_SELECT, UI_CHAR_SELECT_NOTIFY_REMOVE, const_cast<char16_t*>(u"Cirabel"));
    // Removal empties the slot in place. The count stays 3 and the other characters keep their
    // indices, while the shown slot falls back to none.
    EXPECT_EQ(m_scene->m_charSlots.Count(), 3u);
    EXPECT_EQ(m_scene->m_charSlots[2].preview, nullptr);
    EXPECT_EQ(m_scene->m_shownSlot, PREGAME_NO_SLOT);
    EXPECT_EQ(third->RefCount(), 1);

    FromChild(UI_PREGAME_CHILD_CHAR_SELECT, UI_CHAR_SELECT_NOTIFY_CLEAR);
    EXPECT_EQ(m_scene->m_charSlots.Count(), 0u);
    EXPECT_EQ(first->RefCount(), 1);
}

TEST_F(UiPregameFrame, CreationTakesTheChosenSlotOrTheFirstEmptyOne) {
    struct Case {
        uint32_t chosen, expected;
    } cases[] = {{1, 1}, {0, 1}, {2, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosen);
        ToCharSelect();
        AddCharacter(u"Aldo");
        AddEmpty();
        AddCharacter(u"Cira");
        FromChild(UI_PREGAME_CHILD_CHAR_SELECT, UI_CHAR_SELECT_NOTIFY_CREATE,
                  reinterpret_cast<void*>(uintptr_t(c.chosen)));
        FrameSendMsg(m_pregame, UI_PREGAME_MSG_BEGIN_CREATION, nullptr, nullptr);
        // A value no slot has here, so a message that writes nothing cannot pass.
        uint32_t slot = 99;
        FrameSendMsg(m_pregame, UI_PREGAME_MSG_GET_CREATION_SLOT, nullptr, &slot);
        EXPECT_EQ(slot, c.expected);
        ASSERT_NE(m_scene->m_creationPreview, nullptr);
        float height = 0;
        FrameSendMsg(m_pregame, UI_PREGAME_MSG_CREATION_HEIGHT, nullptr, &height);
        EXPECT_EQ(height, 0);  // nothing built before its appearance
        // The creation screens dress the preview, the controlled composite.
        const unsigned polls = CompositeGetPollCount();
        FrameSendMsg(m_pregame, UI_PREGAME_MSG_APPEARANCE, reinterpret_cast<void*>(uintptr_t(0x1234)), nullptr);
        CompositeSummary dressed;
        ASSERT_EQ(CompositeGetSummary(nullptr, &dressed), 1);
        EXPECT_EQ(dressed.appearance, 0x1234u);
        EXPECT_EQ(CompositeGetPollCount(), polls + 1);
        // The stage point model has to take on the preview's scale along with the new appearance.
        EXPECT_EQ(ModelGetScale(m_scene->m_models[PREGAME_MODEL_STAGE_POINT]),
                  m_scene->m_creationPreview->GetAnimScale());
        // Back to the page frees the creation slot again.
        FrameSendMsg(m_pregame, UI_PREGAME_MSG_RETURN, nullptr, nullptr);
        FrameSendMsg(m_pregame, UI_PREGAME_MSG_GET_CREATION_SLOT, nullptr, &slot);
        EXPECT_EQ(slot, PREGAME_NO_SLOT);
        // The slot itself stays in the list, empty again, so another creation could take it.
        EXPECT_EQ(m_scene->m_charSlots[c.expected].preview, nullptr);
        FromChild(UI_PREGAME_CHILD_CREATION, 6);
        // Ends the round at the login screen with no slots, which is where ToCharSelect starts the
        // next one.
        FromChild(UI_PREGAME_CHILD_CHAR_SELECT, UI_CHAR_SELECT_NOTIFY_LOGOUT);
    }
}

TEST_F(UiPregameFrame, HidingCharacterSelectForgetsAndShowingRestoresTheShownSlot) {
    ToCharSelect();
    AddCharacter(u"Aldo");
    UiCharSelectModel* second = AddCharacter(u"Bero");
    FromChild(UI_PREGAME_CHILD_CHAR_SELECT, UI_CHAR_SELECT_NOTIFY_SHOW, const_cast<char16_t*>(u"Bero"));
    FrameSendMsg(m_pregame, UI_PREGAME_MSG_SHOW, nullptr, nullptr);
    EXPECT_FALSE(FrameIsShown(Child(UI_PREGAME_CHILD_CHAR_SELECT)));
    EXPECT_EQ(m_scene->m_shownSlot, PREGAME_NO_SLOT);
    EXPECT_EQ(m_scene->m_stagePreview, nullptr);
    // Only null or non-null counts here; the 1 is not an address. The test sends no new show
    // notification, yet slot 1 and its preview must come back.
    FrameSendMsg(m_pregame, UI_PREGAME_MSG_SHOW, reinterpret_cast<void*>(uintptr_t(1)), nullptr);
    EXPECT_TRUE(FrameIsShown(Child(UI_PREGAME_CHILD_CHAR_SELECT)));
    EXPECT_EQ(m_scene->m_shownSlot, 1u);
    EXPECT_EQ(m_scene->m_stagePreview, second);
}

TEST_F(UiPregameFrame, ADeferredSlotWaitsASecondAtATimeForItsFiles) {
    // Composite 1, a body part whose geometry is archive file 777001.
    const std::string catalogue =
        TestRunReference("tools/dataset/compdatagen.py", R"({"items": [{}, {"type": 3, "files": {"0": 777001}}]})");
    ASSERT_TRUE(CompositeDataLoadBytes(catalogue.data(), catalogue.size()));
    ToCharSelect();
    const uint32_t composites[] = {1};
    AddCharacter(u"Aldo", 1, composites);
    EXPECT_EQ(m_scene->m_listDeferred.Count(), 1u);
    // As long as the file is missing, each one-second step must leave the slot on the deferred
    // list.
    for (int second = 0; second < 3; ++second) {
        FrameTimerUpdate(1.0f);
        EXPECT_EQ(m_scene->m_listDeferred.Count(), 1u);
    }
    // Once the file is in the archive, the next one-second step takes the slot off the list
    // without any further message.
    WriteArchiveFile(777001);
    FrameTimerUpdate(1.0f);
    EXPECT_EQ(m_scene->m_listDeferred.Count(), 0u);
}

TEST_F(UiPregameFrame, LeavingFromCreationReturnsAndLogsOut) {
    ToCharSelect();
    AddEmpty();
    FromChild(UI_PREGAME_CHILD_CHAR_SELECT, UI_CHAR_SELECT_NOTIFY_CREATE, nullptr);
    // The travel cancellation says "not leaving": nothing happens.
    FrameBroadcastMsg(UI_MSG_TRAVEL_CANCELLED, nullptr, nullptr);
    EXPECT_EQ(State(), UI_STATE_PREGAME_CHAR_CREATE_PREPARE);
    // Leaving is 1 this time, so a single broadcast must do both steps: close the creation page
    // and log out, which drops the slots as well.
    UiPregameLeaving leaving{1, 0};
    FrameBroadcastMsg(UI_MSG_UI_READY, &leaving, nullptr);
    EXPECT_EQ(State(), UI_STATE_PREGAME_LOGIN);
    EXPECT_FALSE(Child(UI_PREGAME_CHILD_CREATION));
    EXPECT_EQ(m_scene->m_charSlots.Count(), 0u);
}

TEST_F(UiPregameFrame, TheAmbientSoundStartsOnceItsFileIsThere) {
    // These are the flags of the last sound played while SetUp created the frame.
    EXPECT_EQ(SndGetState().lastPlayFlags, 0x41u);
    FrameTimerUpdate(0.01f);  // timer 2 at 0 seconds: no file yet
    // Read after the first timer step, so that the comparison below counts only what plays once
    // the file exists.
    const unsigned plays = SndGetState().plays;
    WriteArchiveFile(134812);
    FrameTimerUpdate(1.0f);
    EXPECT_EQ(SndGetState().plays, plays + 1);
    // Differs from the 0x41 of the earlier play by the bit 0x2, which tells the two sounds apart.
    EXPECT_EQ(SndGetState().lastPlayFlags, 0x43u);
}

}  // namespace
