// The exit dialog and the options toggle by UI state.
#include "qv/ui/uicommand.h"

#include <vector>

#include "engine/controls/ctlmsgbox.h"
#include "qv/mission/missioncli.h"
#include "qv/ui/controls/uictl.h"
#include "qv/ui/uigame.h"
#include "qv/ui/uiroot.h"
#include "qv/ui/uistart.h"
#include "qv/ui/uitest.h"

namespace {

// What UiGetState sees in these tests, by way of WorldProc.
int g_state;
std::vector<UiMsgLeave> g_leaves;

// Answers the state query and records the leave notices.
int WorldProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    if (hdr->msgId == UI_MSG_GET_STATE) {
        *static_cast<int*>(msg) = g_state;
        return 0;
    }
    // A notice without a payload is not a leave notice and goes on to the default procedure.
    if (hdr->msgId == UI_MSG_UI_READY && msg) {
        g_leaves.push_back(*static_cast<const UiMsgLeave*>(msg));
        return 0;
    }
    return FrameDefProc(hdr, msg, out);
}

// m_parent plays the root frame and m_world the rest of the UI. A test sets the state, sends a
// command key to m_parent and then looks at its children and at g_leaves.
class UiCommand : public UiFixture {
protected:
    void SetUp() override {
        // The base comes first because m_parent is used below; g_leaves is global and would
        // otherwise carry notices over from an earlier test.
        UiFixture::SetUp();
        g_leaves.clear();
        m_world = FrameCreate(0, 0, 0, WorldProc, nullptr);
        FrameRegisterMsg(m_world, UI_MSG_GET_STATE);
        FrameRegisterMsg(m_world, UI_MSG_UI_READY);
        FrameSubclass(m_parent, UiRootCommandProc, 0);
    }
    void TearDown() override {
        FrameDestroy(m_world);
        UiFixture::TearDown();
    }
    // The state has to be set before the key, because the command procedure asks for it while it
    // handles the key.
    void Command(int state, uint32_t command) {
        g_state = state;
        Key(m_parent, command);
    }
    // Looked up afresh at each call, so it gives 0 once the dialog is gone.
    uint32_t Exit() { return FrameGetChild(m_parent, UI_ROOT_CHILD_EXIT); }
    uint32_t Options() { return FrameGetChild(m_parent, UI_ROOT_CHILD_OPTIONS); }
    // Stands in for a click on a button, and needs an open dialog.
    void Press(uint32_t notifyId) {
        DlgMsgClose(Exit(), notifyId, 0);
    }

    UiTestPrefs m_prefs;  // the options dialog keeps its place there
    uint32_t m_world = 0;
};

TEST_F(UiCommand, ExitDialogButtonsByState) {
    for (int state : {0, 1, 7, 9}) {
        Command(state, UI_COMMAND_EXIT);
        EXPECT_FALSE(Exit()) << state;
    }
    // State 5 is neither refused nor the game's state 8, so it stands for the screens outside the
    // game.
    Command(5, UI_COMMAND_EXIT);
    ASSERT_TRUE(Exit());
    EXPECT_TRUE(FrameHasClass(Exit(), UiCtlDlgProc));
    EXPECT_EQ(FrameTestStyles(Exit(), 0xfff000), uint32_t(UI_EXIT_DIALOG_STYLE));  // the creator's bits
    EXPECT_TRUE(FrameGetChild(Exit(), DLG_MSG_CHILD_BTN_YES));
    EXPECT_TRUE(FrameGetChild(Exit(), DLG_MSG_CHILD_BTN_NO));
    EXPECT_FALSE(FrameGetChild(Exit(), DLG_MSG_CHILD_BTN_CANCEL));
    // No outside the game only closes it.
    Press(DLG_MSG_NOTIFY_NO);
    EXPECT_FALSE(Exit());
    EXPECT_TRUE(g_leaves.empty());

    Command(8, UI_COMMAND_EXIT);
    ASSERT_TRUE(Exit());
    EXPECT_TRUE(FrameGetChild(Exit(), DLG_MSG_CHILD_BTN_CANCEL));
    Press(DLG_MSG_NOTIFY_CANCEL);
    EXPECT_FALSE(Exit());
    EXPECT_TRUE(g_leaves.empty());

    // In the game No goes back to the characters, closes the options and
    // forgets the account's creation rights.
    MissionCliSetCreationAccess(false, false);
    Command(8, UI_COMMAND_OPTIONS);
    ASSERT_TRUE(Options());
    // Opened over the options, so that both frames are there when No is pressed.
    Command(8, UI_COMMAND_EXIT);
    Press(DLG_MSG_NOTIFY_NO);
    EXPECT_FALSE(Exit());
    EXPECT_FALSE(Options());
    // Both rights were set to false above, so true here shows that the reset ran.
    EXPECT_TRUE(MissionCliCanCreateWorldCharacter());
    EXPECT_TRUE(MissionCliCanCreatePvpCharacter());
    ASSERT_EQ(g_leaves.size(), 1u);
    EXPECT_EQ(g_leaves[0].leaving, 1u);
    EXPECT_EQ(g_leaves[0].toCharacters, 1u);

    // Yes quits.
    Command(5, UI_COMMAND_EXIT);
    Press(DLG_MSG_NOTIFY_YES);
    EXPECT_FALSE(Exit());
    // The list runs on through the test: entry 0 came from No in the game, entry 1 from this Yes.
    ASSERT_EQ(g_leaves.size(), 2u);
    EXPECT_EQ(g_leaves[1].toCharacters, 0u);

    // The buttons do nothing while leaving; a load screen ends the dialog.
    Command(5, UI_COMMAND_EXIT);
    // Changed directly, after the dialog is open, because a command in state 9 would not open one.
    g_state = 9;
    Press(DLG_MSG_NOTIFY_YES);
    EXPECT_TRUE(Exit());
    UiLoadScreenBegin begin{};
    FrameBroadcastMsg(UI_MSG_LOAD_SCREEN_BEGIN, &begin, nullptr);
    EXPECT_FALSE(Exit());
}

TEST_F(UiCommand, OptionsToggleByStateAndCommand) {
    // State 8 gives each command its own styles, state 5 answers only one of them, and state 10 is
    // refused as UI_STATE_NONE.
    struct Case {
        int state;
        uint32_t command;
        uint32_t styles;  // 0: nothing opens
    } cases[] = {
        {5, UI_COMMAND_OPTIONS, 0x1020}, {5, UI_COMMAND_OPTIONS_MENU, 0}, {8, UI_COMMAND_OPTIONS, 0x20},
        {8, UI_COMMAND_OPTIONS_MENU, 0x2020}, {7, UI_COMMAND_OPTIONS, 0}, {10, UI_COMMAND_OPTIONS, 0},
    };
    for (const Case& c : cases) {
        Command(c.state, c.command);
        // Nothing can be left open from the case before, as each case that opens the frame also
        // closes it.
        if (!c.styles) {
            EXPECT_FALSE(Options()) << c.state << "/" << c.command;
            continue;
        }
        ASSERT_TRUE(Options()) << c.state << "/" << c.command;
        EXPECT_EQ(FrameTestStyles(Options(), 0xffff), c.styles);
        EXPECT_EQ(FrameGetChildByName(m_parent, u"Options"), Options());
        // The same command in the same state a second time must close what it opened.
        Command(c.state, c.command);
        EXPECT_FALSE(Options());
    }
}

}  // namespace
