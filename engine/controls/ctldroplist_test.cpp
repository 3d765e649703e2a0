/*
 * Drives the drop list the way its surroundings would and checks what it reports back. The fixture
 * makes a parent frame whose hook records the notifications of the latest list made. The tests
 * send keys, a timer and row clicks straight to the frames, then read the count, selection, texts
 * and values through the public wrappers. Item texts are decoded later than they are added, so a
 * test that compares texts or types letters must run TextUpdate first. Popup positions are read
 * after a layout pass.
 */
#include "engine/controls/ctldroplist.h"

#include <string>
#include <vector>

#include "engine/controls/ctlinput.h"
#include "engine/controls/ctllist.h"
#include "engine/frame/frametest.h"
#include "engine/text/text.h"

namespace {

constexpr uint32_t NONE = CTL_DROPLIST_INDEX_NULL;
constexpr uint32_t DOWN = 28, UP = 31;

// Equal texts give 0, so neither belongs after the other and a sort has no reason to go on
// swapping them.
int ByText(const char16_t* a, uint32_t, const char16_t* b, uint32_t) {
    return std::u16string_view(a) > std::u16string_view(b);
}

class CtlDropList : public FrmFixture {
protected:
    void SetUp() override {
        FrmFixture::SetUp();
        m_parent = FrameCreate(0, 0, 0, FrmTopProc, nullptr);
        FrameSetPosition(m_parent, {0, 0}, {600, 600});
        g_frmHooks[{m_parent, FRAME_MSG_CHILD_NOTIFY}] = [this](const FrameMsgHdr*, void* msg,
                                                                  void*) {
            auto* notify = static_cast<FrameMsgNotify*>(msg);
            // Notifications below FRAME_NOTIFY_EX are left out, so the tests can compare whole
            // lists of the control's own ones. m_drop is assigned after FrameCreate returns, so
            // nothing sent during creation is recorded for the new list.
            if (notify->childId == m_drop && notify->notifyId >= FRAME_NOTIFY_EX)
                m_notes.push_back({notify->notifyId, uint32_t(uintptr_t(notify->data))});
            return 0;
        };
    }
    // The texts are one block of zero-terminated strings ended by an empty one: the literals spell
    // out the last item's zero, and the compiler's own terminator ends the block.
    uint32_t Make(uint32_t styles = 0, const char16_t* texts = nullptr, float y = 300) {
        m_drop = FrameCreate(m_parent, styles, 3, CtlDropListProc, const_cast<char16_t*>(texts));
        FrameSetPosition(m_drop, {10, y}, {150, 20});
        return m_drop;
    }
    // The key goes directly to the control with no modifiers, so no test needs to give it the key
    // focus.
    void Key(uint32_t key) {
        FrameMsgKey msg{key, 0, 0};
        FrameSendInternal(FrameFromId(m_drop), FRAME_MSG_KEY_DOWN, &msg, nullptr);
    }
    uint32_t Selection() { return CtlGetValueByParam76(m_drop); }
    std::u16string Text(uint32_t index) {
        char16_t buffer[32];
        CtlDropListGetItemText(m_drop, index, 32, buffer);
        return buffer;
    }
    std::vector<std::u16string> Texts() {
        std::vector<std::u16string> texts;
        for (uint32_t i = 0; i < CtlGetValueByParam74(m_drop); ++i)
            texts.push_back(Text(i));
        return texts;
    }
    std::vector<uint32_t> Ids() {
        std::vector<uint32_t> ids;
        for (auto& note : m_notes)
            ids.push_back(note.first);
        return ids;
    }
    uint32_t Popup() { return FrameGetChild(m_drop, CTL_LIST); }

    uint32_t m_parent = 0, m_drop = 0;
    std::vector<std::pair<uint32_t, uint32_t>> m_notes;  // {notification, data}
};

TEST_F(CtlDropList, CreationStringsGiveItemsAndTheFirstIsSelected) {
    Make(0, u"One\0Two\0Three\0");
    EXPECT_EQ(CtlGetValueByParam74(m_drop), 3u);
    EXPECT_EQ(Selection(), 0u);
    EXPECT_EQ(Text(1), u"");  // not decoded yet
    TextUpdate(0);
    EXPECT_EQ(Texts(), (std::vector<std::u16string>{u"One", u"Two", u"Three"}));
    EXPECT_EQ(CtlDropListGetItemValue(m_drop, 2), 0u);

    Make();
    EXPECT_EQ(Selection(), NONE);
    CtlDropListAddItem(m_drop, u"x", 42);
    CtlSendPair83(m_drop, NONE, 43);  // the last item
    EXPECT_EQ(CtlDropListGetItemValue(m_drop, 0), 43u);
    EXPECT_ASSERT(CtlDropListGetItemValue(m_drop, 1), "msg->index < prop->items.Count()");
}

TEST_F(CtlDropList, KeysOpenMoveAndClose) {
    Make();
    Key(DOWN);  // opens
    ASSERT_TRUE(CtlDropListHasPopup(m_drop));
    Key(UP);
    Key(DOWN);
    EXPECT_EQ(Selection(), NONE);  // an empty list has nothing to select
    Key(CTL_KEY_ESCAPE);
    EXPECT_FALSE(CtlDropListHasPopup(m_drop));
    EXPECT_EQ(Ids(), (std::vector<uint32_t>{CTL_DROPLIST_NOTIFY_OPENED, CTL_DROPLIST_NOTIFY_CLOSED}));

    // Disabled rows are shown as such, but the keys still reach them.
    m_notes.clear();
    CtlDropListAddItem(m_drop, u"a", 1);
    CtlDropListAddItemEx(m_drop, u"b", 2);
    Key(DOWN);
    uint32_t popup = Popup();
    ASSERT_NE(popup, 0u);
    CtlListItem row{};
    // The mask names the fields wanted; without it the state would not be asked for.
    row.fieldMask = CtlListItem::FIELD_STATE;
    row.index = 1;
    FrameSendMsg(popup, CTL_LIST_MSG_GET_FIELDS, &row, nullptr);
    EXPECT_EQ(row.state & CTL_LIST_STATE_DISABLED, CTL_LIST_STATE_DISABLED);
    // The list opened with nothing selected. These two keys take the selection from none to 0 and
    // then to 1, and the first Up below takes it back to 0: three changes, hence the three 6s
    // expected at the end.
    Key(DOWN);
    Key(DOWN);
    EXPECT_EQ(Selection(), 1u);
    Key(DOWN);  // at the end: stays, nothing said
    Key(UP);
    Key(UP);  // 0 stays 0
    EXPECT_EQ(Selection(), 0u);
    EXPECT_EQ(CtlQueryValue80(popup), 0u);  // the popup's row follows
    EXPECT_EQ(Ids(), (std::vector<uint32_t>{CTL_DROPLIST_NOTIFY_OPENED, 6, 6, 6}));
}

TEST_F(CtlDropList, TypingFindsTheFirstItemByItsFirstLetters) {
    // The tab-stop style is needed here, since only such lists search by typed letters.
    Make(CTL_STYLE_TABSTOP, u"Alpha\0Bob\0bEar\0Echo\0");
    TextUpdate(0);
    CtlSendMsg79(m_drop);  // opens without a notification
    EXPECT_TRUE(CtlDropListHasPopup(m_drop));
    EXPECT_TRUE(m_notes.empty());
    Key('B');
    EXPECT_EQ(Selection(), 1u);
    Key('E');
    EXPECT_EQ(Selection(), 2u);  // "be" in any case
    // The pause ends the search "be". Without it the next E would make "bee", which no item starts
    // with.
    FrameMsgTimer timer{0, 1.0f};  // a second without typing
    FrameSendInternal(FrameFromId(m_drop), FRAME_MSG_TIMER, &timer, nullptr);
    Key('E');
    EXPECT_EQ(Selection(), 3u);  // a new search
    Key(CTL_KEY_ENTER);
    EXPECT_FALSE(CtlDropListHasPopup(m_drop));
    Key('A');  // closed: typing does nothing
    EXPECT_EQ(Selection(), 3u);
}

TEST_F(CtlDropList, ChoosingARowNotifiesOnlyAChange) {
    Make(0, u"a\0b\0c\0");
    TextUpdate(0);
    CtlSendValue81(m_drop, 2);
    CtlSendValue81(m_drop, NONE);  // the last: already selected
    EXPECT_TRUE(m_notes.empty());
    auto choose = [&](uint32_t row) {
        CtlSendMsg79(m_drop);
        // The click is raised as the popup's own notification to its parent, the drop list, so no
        // mouse position is needed.
        CtlListNotifyClick click{row, 0, {0, 0}};
        FrameNotifyParent(Popup(), CTL_LIST_NOTIFY_CLICK, &click, nullptr);
    };
    choose(2);
    EXPECT_EQ(Ids(), (std::vector<uint32_t>{CTL_DROPLIST_NOTIFY_CLOSED}));
    m_notes.clear();
    choose(0);
    EXPECT_EQ(m_notes, (std::vector<std::pair<uint32_t, uint32_t>>{
                           {CTL_DROPLIST_NOTIFY_CHANGED, 0}, {CTL_DROPLIST_NOTIFY_CLOSED, 0}}));
    EXPECT_FALSE(CtlDropListHasPopup(m_drop));
}

TEST_F(CtlDropList, APopupThatWouldLeaveTheScreenOpensAbove) {
    // Heights grow upwards from the bottom of the screen. A box at 300 has room for four rows
    // beneath it, while at 5 the popup would pass the bottom edge.
    for (float y : {300.0f, 5.0f}) {
        Make(0, u"a\0b\0c\0d\0", y);
        TextUpdate(0);
        CtlSendMsg79(m_drop);
        FrameLayoutPass();
        FrameRectF box = FrameGetFrameRect(m_drop);
        FrameRectF popup = FrameGetFrameRect(Popup());
        EXPECT_GT(popup.y1 - popup.y0, 0) << y;
        if (y > 100)
            EXPECT_LE(popup.y1, box.y0 + 0.5f) << y;  // below the box
        else
            EXPECT_GE(popup.y0, box.y1 - 0.5f) << y;  // above it
    }
}

TEST_F(CtlDropList, SortingFollowsDecodingAndTheSelectedIndexStays) {
    Make(0, u"delta\0bravo\0charlie\0");
    TextUpdate(0);
    // Two more arrive undecoded: the sort skips them and still ends.
    CtlDropListAddItem(m_drop, u"alpha", 1);
    CtlDropListAddItem(m_drop, u"echo", 2);
    // Only delta, bravo and charlie are decoded at this point, so bravo comes first; alpha takes
    // its place once it is decoded.
    CtlSendValue82(m_drop, reinterpret_cast<uintptr_t>(&ByText));
    EXPECT_EQ(Text(0), u"bravo");
    TextUpdate(0);
    EXPECT_EQ(Texts(), (std::vector<std::u16string>{u"alpha", u"bravo", u"charlie", u"delta",
                                                     u"echo"}));
    // Index 3 is delta in sorted order. The language change empties the texts and the list is
    // sorted again as they return, yet the selection must still read 3.
    CtlSendValue81(m_drop, 3);
    FrameSetLanguage(2, 3);
    EXPECT_EQ(Text(0), u"");  // asked again
    TextUpdate(0);
    EXPECT_EQ(Texts(), (std::vector<std::u16string>{u"alpha", u"bravo", u"charlie", u"delta",
                                                     u"echo"}));
    EXPECT_EQ(Selection(), 3u);
    CtlSendMsg72(m_drop);
    EXPECT_EQ(CtlGetValueByParam74(m_drop), 0u);
    EXPECT_EQ(Selection(), NONE);
}

}  // namespace
