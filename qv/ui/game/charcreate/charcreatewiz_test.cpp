// The creation wizard under a test parent and a stand-in for the pregame
// scene: the pages of each step, Next, Previous and the step bar, the
// scene's camera, and the submission with the game server's and the login
// server's answers (requests recorded, answers fed in).
#include "qv/ui/game/charcreate/charcreate.h"

#include <cstring>
#include <string>
#include <vector>

#include "base/rtl/log.h"
#include "base/rtl/str.h"
#include "engine/event/event.h"
#include "engine/frame/frame.h"
#include "engine/frame/framepriv.h"
#include "qv/mission/missioncli.h"
#include "qv/net/cli/lscli.h"
#include "qv/pref/pref.h"
#include "qv/ui/game/charcreate/crcontext.h"
#include "qv/ui/game/charcreate/crcontexttest.h"
#include "qv/ui/uitest.h"
#include "testing/testing.h"

namespace {

constexpr uint32_t WIZ_SLOT = 3;
uint32_t g_wizCamera = 99;

// The pregame scene: the new character's slot, and the camera it is told.
int WizSceneProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    if (hdr->msgId == 77 && out) {
        *static_cast<uint32_t*>(out) = WIZ_SLOT;
        return 0;
    }
    if (hdr->msgId == 81) {
        g_wizCamera = uint32_t(reinterpret_cast<uintptr_t>(msg));
        return 0;
    }
    return FrameDefProc(hdr, msg, out);
}

// The Name page until it is built: it holds "New Hero".
int WizNameProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    if (hdr->msgId == CHAR_CREATE_NAME_MSG_GET && out) {
        StrCopy(static_cast<char16_t*>(out), u"New Hero", uint32_t(reinterpret_cast<uintptr_t>(msg)));
        return 0;
    }
    return FrameDefProc(hdr, msg, out);
}

class UiCharCreateWizard : public UiFixture {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        GcTestReset();
        CrTestRecordRequests(true);
        m_scene = FrameCreate(m_parent, 0, 40, WizSceneProc, nullptr);
        g_wizCamera = 99;
    }
    void TearDown() override {
        if (m_wizard && FrameIsValid(m_wizard))
            FrameDestroy(m_wizard);
        FrameDestroy(m_scene);
        CrTestRecordRequests(false);
        GcTestReset();
        UiFixture::TearDown();
    }
    void Open() {
        CharCreateParam param{0, m_scene};
        m_wizard = MakeChild(CharCreateProc, 0, {1024, 768}, &param, 3);
        ASSERT_TRUE(m_wizard);
    }
    uint32_t Child(uint32_t code) { return FrameGetChild(m_wizard, code); }
    // A mouse button goes down on a step of the bar, as the frame system
    // tells the bar.
    void PressStep(uint32_t state, uint32_t button = 0) {
        FrameMsgMouse mouse{};
        mouse.button = button;
        FrameNotifyInternal(FrameFromId(FrameGetChild(Child(CHAR_CREATE_CHILD_STATE), state)), FRAME_NOTIFY_MOUSE_DOWN,
                            &mouse, nullptr);
    }
    void From(uint32_t code, uint32_t id, void* data = nullptr) {
        FrameNotifyParent(Child(code), id, data, nullptr);
    }
    // The rows shown now, as a mask.
    uint32_t Shown() {
        uint32_t mask = 0;
        for (uint32_t row = 0; row < CHAR_CREATE_PAGES; ++row)
            if (uint32_t child = Child(row); child && FrameIsShown(child))
                mask |= 1u << row;
        return mask;
    }
    static uint32_t Query(uint32_t msgId) {
        uint32_t answer = 0;
        FrameBroadcastMsg(msgId, &answer, nullptr);
        return answer;
    }
    static void PostPlayed(int32_t result) {
        struct {
            EventDataMessage head;
            GcEventCharChoose event;
        } message{{GC_EVENT_CHAR_CHOOSE, 0, sizeof(GcEventCharChoose)}, {}};
        message.event.error = result;
        uint32_t handled = 0;
        const EventHdr hdr{0, EVENT_MESSAGE, sizeof message, &handled, nullptr};
        FrameSysOnPosted(&hdr, &message);
    }
    // The Name step with its page holding a name.
    void ToNameStep() {
        PressStep(CREATE_STATE_NAME);
        ASSERT_TRUE(Child(CHAR_CREATE_CHILD_NAME));
        FrameSubclass(Child(CHAR_CREATE_CHILD_NAME), WizNameProc, 0);
    }
    void Accept(uint32_t summaryBytes) {
        static const uint8_t summary[80] = {6, 1, 2, 3, 4};
        MissionUiServerData data{{0x11, 0x22, 0x33, 0x44}, u"New Hero", 9, summaryBytes, summary};
        FrameBroadcastMsg(0x10000094, &data, nullptr);
    }
    void Refuse(uint32_t code) { FrameBroadcastMsg(0x10000095, &code, nullptr); }

    UiTestPrefs m_prefs;
    uint32_t m_scene = 0, m_wizard = 0;
};

constexpr uint32_t Bit(uint32_t row) {
    return 1u << row;
}
constexpr uint32_t ALWAYS = Bit(CHAR_CREATE_CHILD_STATE) | Bit(CHAR_CREATE_CHILD_TITLE);

// Each step shows its pages and buttons; Next stops at the name step,
// Previous at the first; the bar jumps anywhere; the scene's camera follows.
TEST_F(UiCharCreateWizard, StepsShowTheirPagesAndMoveByButtonsAndTheBar) {
    Open();
    const uint32_t steps[CREATE_STATES] = {
        ALWAYS | Bit(CHAR_CREATE_CHILD_CHAPTER) | Bit(CHAR_CREATE_CHILD_CANCEL) | Bit(CHAR_CREATE_CHILD_NEXT),
        ALWAYS | Bit(CHAR_CREATE_CHILD_PROFESSION) | Bit(CHAR_CREATE_CHILD_NEXT) | Bit(CHAR_CREATE_CHILD_PREV),
        ALWAYS | Bit(CHAR_CREATE_CHILD_SEX) | Bit(CHAR_CREATE_CHILD_NEXT) | Bit(CHAR_CREATE_CHILD_PREV),
        ALWAYS | Bit(CHAR_CREATE_CHILD_APPEARANCE) | Bit(CHAR_CREATE_CHILD_DOLL) | Bit(CHAR_CREATE_CHILD_NEXT) |
            Bit(CHAR_CREATE_CHILD_PREV),
        ALWAYS | Bit(CHAR_CREATE_CHILD_BODY_SCALE) | Bit(CHAR_CREATE_CHILD_ITEM_COLOR) | Bit(CHAR_CREATE_CHILD_DOLL) |
            Bit(CHAR_CREATE_CHILD_NEXT) | Bit(CHAR_CREATE_CHILD_PREV),
        ALWAYS | Bit(CHAR_CREATE_CHILD_CAMERA_HELP) | Bit(CHAR_CREATE_CHILD_NAME) | Bit(CHAR_CREATE_CHILD_DOLL) |
            Bit(CHAR_CREATE_CHILD_CREATE) | Bit(CHAR_CREATE_CHILD_PREV),
    };
    const uint32_t cameras[CREATE_STATES] = {0, 0, 0, 2, 1, 3};
    EXPECT_TRUE(Child(CHAR_CREATE_CHILD_DOLL)) << "the doll dresses the figure from the start";
    for (uint32_t state = 0; state < CREATE_STATES; ++state) {
        SCOPED_TRACE(state);
        EXPECT_EQ(Shown(), steps[state]);
        EXPECT_EQ(g_wizCamera, cameras[state]);
        From(CHAR_CREATE_CHILD_NEXT, FRAME_NOTIFY_EX);
    }
    EXPECT_EQ(Shown(), steps[CREATE_STATE_NAME]) << "Next in the last step changes nothing";
    for (uint32_t state = CREATE_STATE_NAME; state-- > 0;) {
        From(CHAR_CREATE_CHILD_PREV, FRAME_NOTIFY_EX);
        EXPECT_EQ(Shown(), steps[state]);
    }
    From(CHAR_CREATE_CHILD_PREV, FRAME_NOTIFY_EX);
    EXPECT_EQ(Shown(), steps[0]) << "Previous in the first step changes nothing";
    EXPECT_EQ(g_wizCamera, 3u) << "the first steps keep the later camera once it was used";

    // The bar: a left click on the last step jumps there; another button
    // does nothing.
    PressStep(CREATE_STATE_NAME, 1);
    EXPECT_EQ(Shown(), steps[0]);
    PressStep(CREATE_STATE_NAME);
    EXPECT_EQ(Shown(), steps[CREATE_STATE_NAME]);
    EXPECT_EQ(Take().size(), 0u) << "moving tells the parent nothing";
}

TEST_F(UiCharCreateWizard, CancelTellsTheParentAndAnswersTheQuery) {
    Open();
    CrTestTakeRequests();  // the campaign cards' profession request
    EXPECT_EQ(Query(0x10000167), 0u);
    From(CHAR_CREATE_CHILD_CANCEL, FRAME_NOTIFY_EX);
    EXPECT_EQ(TakeIds(), std::vector<uint32_t>{CHAR_CREATE_NOTIFY_CANCELLED});
    EXPECT_EQ(Query(0x10000167), 1u);
    EXPECT_TRUE(CrTestTakeRequests().empty());
}

// Create: the request with the name and the appearance word, the new slot
// in the kept order; a refusal resubmits or returns to editing; an
// acceptance plays the character on the login server and reports it.
TEST_F(UiCharCreateWizard, SubmissionRefusalResubmitAcceptanceAndThePlayResult) {
    Open();
    PrefSetString(PREF_STRING_SLOT_ORDER, u"");
    ToNameStep();
    CrTestTakeRequests();

    From(CHAR_CREATE_CHILD_CREATE, FRAME_NOTIFY_EX);
    std::vector<CrTestRequest> requests = CrTestTakeRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].id, 145u);
    EXPECT_EQ(requests[0].b, 0u);
    EXPECT_EQ(requests[0].name, u"New Hero");
    EXPECT_EQ(std::u16string(PrefGetString(PREF_STRING_SLOT_ORDER)), std::u16string{WIZ_SLOT + 1});
    EXPECT_FALSE(FrameIsEnabled(Child(CHAR_CREATE_CHILD_PREV))) << "pages off while the request runs";

    // Refused: editing again with the error on top; its 7 sends again, its 6
    // returns to editing.
    for (uint32_t answer : {7u, 6u}) {
        SCOPED_TRACE(answer);
        Refuse(22);
        EXPECT_TRUE(FrameIsEnabled(Child(CHAR_CREATE_CHILD_PREV)));
        ASSERT_TRUE(Child(CHAR_CREATE_CHILD_CREATE_ERROR));
        From(CHAR_CREATE_CHILD_CREATE_ERROR, answer);
        FrameDestroy(Child(CHAR_CREATE_CHILD_CREATE_ERROR));
        EXPECT_EQ(CrTestTakeRequests().size(), answer == 7 ? 1u : 0u);
        EXPECT_EQ(FrameIsEnabled(Child(CHAR_CREATE_CHILD_PREV)), answer == 6);
    }

    // Accepted: the wait for the login server, which plays the new name.
    From(CHAR_CREATE_CHILD_CREATE, FRAME_NOTIFY_EX);
    CrTestTakeRequests();
    Accept(5);
    requests = CrTestTakeRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0], (CrTestRequest{35, 0, 0, u"New Hero"}));
    EXPECT_TRUE(Child(CHAR_CREATE_CHILD_WAIT));
    EXPECT_EQ(Query(0x10000168), 1u);
    EXPECT_EQ(std::u16string(PrefGetString(PREF_STRING_SECURITY_CHARACTER_NAME)), u"New Hero");
    Take();
    std::vector<CharCreateRecord> created;
    m_answer = [&](const FrameMsgNotify& n) {
        if (n.notifyId == CHAR_CREATE_NOTIFY_CREATED)
            created.push_back(*static_cast<const CharCreateRecord*>(n.data));
    };
    PostPlayed(0);
    EXPECT_FALSE(Child(CHAR_CREATE_CHILD_WAIT));
    EXPECT_EQ(Query(0x10000168), 0u);
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0].words[3], 0x44u);
    EXPECT_EQ(std::u16string(created[0].name, 8), u"New Hero");
    EXPECT_EQ(created[0].extra, 9u);
    ASSERT_EQ(created[0].summaryBytes, 5u);
    EXPECT_EQ(created[0].summary[4], 4u);
    PostPlayed(0);
    EXPECT_EQ(created.size(), 1u) << "no longer waiting";
}

TEST_F(UiCharCreateWizard, TheLoginServersOtherAnswersEndTheWizard) {
    struct Case {
        int32_t result;
        bool dialog;
    } cases[] = {{1, false}, {12, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        Open();
        ToNameStep();
        From(CHAR_CREATE_CHILD_CREATE, FRAME_NOTIFY_EX);
        Accept(5);
        Take();
        PostPlayed(c.result);
        EXPECT_EQ(Child(CHAR_CREATE_CHILD_LOGIN_ERROR) != 0, c.dialog);
        if (c.dialog) {
            EXPECT_TRUE(TakeIds().empty());
            From(CHAR_CREATE_CHILD_LOGIN_ERROR, 7);
        }
        EXPECT_EQ(TakeIds(), std::vector<uint32_t>{CHAR_CREATE_NOTIFY_ENDED});
        FrameDestroy(m_wizard);
        m_wizard = 0;
        CrTestTakeRequests();
    }
}

// Hostile: a summary past its 64 bytes is a refusal; a cut-short play
// result is ignored.
TEST_F(UiCharCreateWizard, AnOversizedSummaryIsARefusal) {
    LogQueueNode* log = LogQueueOpen(0);
    Open();
    ToNameStep();
    From(CHAR_CREATE_CHILD_CREATE, FRAME_NOTIFY_EX);
    CrTestTakeRequests();
    Accept(65);
    EXPECT_TRUE(Child(CHAR_CREATE_CHILD_CREATE_ERROR));
    EXPECT_FALSE(Child(CHAR_CREATE_CHILD_WAIT));
    EXPECT_EQ(Query(0x10000168), 0u);
    EXPECT_TRUE(CrTestTakeRequests().empty());
    EXPECT_TRUE(TestLogHas(TestLogRead(log), 2, u"65 bytes"));
    LogQueueClose(log);
}

}  // namespace
