// The drop menu with the ready-made button: filling on open, choosing,
// the one-update latch after a close, refilling and disabling.
#include "qv/ui/controls/uictldropmenu.h"

#include <vector>

#include "engine/controls/ctl.h"
#include "engine/controls/ctlframelist.h"
#include "engine/frame/framepriv.h"
#include "qv/ui/uitest.h"

namespace {

std::vector<uint32_t> g_entries;  // the entry frames in the order made

int EntryRecorder(const FrameMsgHdr* hdr, void* msg, void* out) {
    if (hdr->msgId == FRAME_MSG_CREATE)
        g_entries.push_back(hdr->frameId);
    return UiCtlDropMenuEntryProc(hdr, msg, out);
}

class UiCtlDropMenu : public UiFixture {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        UiCtlDropMenuParam param{UiCtlDropMenuBtnProc, reinterpret_cast<void*>(uintptr_t(1))};
        m_menu = MakeChild(UiCtlDropMenuProc, 0, {24, 24}, &param, 3);
        m_button = FrameGetChild(m_menu, UI_CTL_DROP_MENU_CHILD_BUTTON);
        // The owner fills the list whenever asked: an entry, a rule, a
        // disabled entry.
        m_answer = [this](const FrameMsgNotify& n) {
            if (n.notifyId != UI_CTL_DROP_MENU_NOTIFY_FILL)
                return;
            ++m_fills;
            g_entries.clear();
            UiCtlDropMenuEntry open{11, EntryRecorder, nullptr, nullptr, TextBuildCodedId(23)};
            UiCtlDropMenuEntry locked{12, EntryRecorder, nullptr, nullptr, TextBuildCodedId(24)};
            FrameSendMsg(m_menu, UI_CTL_DROP_MENU_MSG_ADD_ENTRY, &open, nullptr);
            FrameSendMsg(m_menu, UI_CTL_DROP_MENU_MSG_ADD_SEPARATOR, nullptr, nullptr);
            FrameSendMsg(m_menu, UI_CTL_DROP_MENU_MSG_ADD_DISABLED, &locked, nullptr);
        };
    }
    uint32_t List() const { return FrameGetChild(m_menu, UI_CTL_DROP_MENU_CHILD_LIST); }
    void Click() { Mouse(m_button, FRAME_MSG_MOUSE_DOWN, 5, 5, 1); }
    static void Update() {
        FrameMsgUpdate update{0.016f, 0.016f, nullptr};
        FrameBroadcastInternal(FRAME_MSG_UPDATE, &update, nullptr);
    }
    std::vector<uintptr_t> Chosen() {
        std::vector<uintptr_t> chosen;
        for (const CtlNote& n : Take())
            if (n.id == UI_CTL_DROP_MENU_NOTIFY_CHOSEN)
                chosen.push_back(n.data);
        return chosen;
    }

    uint32_t m_menu = 0, m_button = 0;
    unsigned m_fills = 0;
};

}  // namespace

TEST_F(UiCtlDropMenu, AnEnabledEntryReportsItsValueAndClosesTheList) {
    Click();
    ASSERT_NE(List(), 0u);
    EXPECT_EQ(m_fills, 1u);
    ASSERT_EQ(g_entries.size(), 2u);
    const uint32_t open = g_entries[0], locked = g_entries[1];
    EXPECT_EQ(FrameGetUserData(open), 11u);
    EXPECT_TRUE(FrameIsEnabled(open));
    EXPECT_EQ(FrameGetUserData(locked), 12u);
    EXPECT_FALSE(FrameIsEnabled(locked));
    Take();
    // A right button does nothing; the left one chooses.
    Mouse(open, FRAME_MSG_MOUSE_UP, 5, 5, 0, 1);
    EXPECT_NE(List(), 0u);
    Mouse(open, FRAME_MSG_MOUSE_UP, 5, 5, 0);
    EXPECT_EQ(List(), 0u);
    EXPECT_EQ(Chosen(), std::vector<uintptr_t>{11});
}

TEST_F(UiCtlDropMenu, AClickThatClosesTheListDoesNotOpenItAgainInTheSameUpdate) {
    Click();
    ASSERT_NE(List(), 0u);
    // The button pressed again closes it.
    Click();
    EXPECT_EQ(List(), 0u);
    Click();  // same update: latched
    EXPECT_EQ(List(), 0u);
    EXPECT_EQ(m_fills, 1u);
    Update();
    Click();
    EXPECT_NE(List(), 0u);
    EXPECT_EQ(m_fills, 2u);

    // The list closed from outside (as a tip closes on a click elsewhere),
    // then the click lands on the button: still closed.
    FrameDestroy(List());
    Click();
    EXPECT_EQ(List(), 0u);
    Update();
    Click();
    EXPECT_NE(List(), 0u);
}

TEST_F(UiCtlDropMenu, RefillAsksAgainOnlyWhileOpenAndDisablingCloses) {
    FrameSendMsg(m_menu, UI_CTL_DROP_MENU_MSG_REFILL, nullptr, nullptr);
    EXPECT_EQ(m_fills, 0u);
    Click();
    const uint32_t list = List();
    ASSERT_NE(list, 0u);
    const uint32_t before = g_entries.at(0);
    FrameSendMsg(m_menu, UI_CTL_DROP_MENU_MSG_REFILL, nullptr, nullptr);
    EXPECT_EQ(m_fills, 2u);
    EXPECT_EQ(List(), list);
    EXPECT_FALSE(FrameIsValid(before));  // the old entries went
    EXPECT_EQ(g_entries.size(), 2u);

    FrameEnable(m_menu, 0);
    EXPECT_EQ(List(), 0u);
    EXPECT_FALSE(FrameIsEnabled(m_button));
    FrameEnable(m_menu, 1);
    EXPECT_TRUE(FrameIsEnabled(m_button));

    uint32_t button = 0;
    FrameSendMsg(m_menu, UI_CTL_DROP_MENU_MSG_GET_BUTTON, nullptr, &button);
    EXPECT_EQ(button, m_button);
    // Without its create value (called as the frame system would).
    FrameMsgHdr hdr{0, FRAME_MSG_CREATE, nullptr, 0, 0, 0};
    FrameMsgCreate create{nullptr};
    EXPECT_ASSERT(UiCtlDropMenuProc(&hdr, &create, nullptr), "msg.createParam");
}

TEST_F(UiCtlDropMenu, TheButtonIsASquareOfAtMost24) {
    EXPECT_EQ(FrameCalcSize(m_button, {100, 18}).w, 18.0f);
    EXPECT_EQ(FrameCalcSize(m_button, {100, 100}).h, 24.0f);
    EXPECT_EQ(FrameCalcSize(m_menu, {10, 100}).w, 10.0f);
}

// Entries' texts arrive after the list was filled (coded texts resolve
// later): the list grows to hold them, measured at their own size.
TEST_F(UiCtlDropMenu, TheOpenListFollowsItsEntriesAsTheirTextsArrive) {
    Click();
    const uint32_t list = List();
    ASSERT_NE(list, 0u);
    const FrameRectF before = FrameGetFrameRect(list);
    const uint32_t text = FrameGetChild(g_entries.at(0), UI_CTL_DROP_MENU_ENTRY_CHILD_TEXT);
    ASSERT_NE(text, 0u);
    CtlTextSetText(text, u"An entry of many words, longer than before");
    FrameLayoutPass();
    const FrameRectF after = FrameGetFrameRect(list);
    const FrameSize wanted = FrameCalcSize(list, {0, 0});
    EXPECT_GT(after.x1 - after.x0, before.x1 - before.x0 + 40);
    EXPECT_FLOAT_EQ(after.x1 - after.x0, wanted.w);
    EXPECT_FLOAT_EQ(after.y1 - after.y0, wanted.h);
    EXPECT_LT(after.x1 - after.x0, 600.0f) << "the entry's own width, not all there is";
}
