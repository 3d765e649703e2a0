/*
 * Drives the frame list and its selection layer through the test frame system and checks order,
 * layout, measuring, wrapped notifications and selection. CtlFrameList creates a parent named P
 * and lists named L beneath it, and fills them with items whose sizes are set by hand. Outcomes
 * are read back in three ways: Order walks the items, Tops runs a layout pass and reads
 * rectangles, and Heard filters the shared message log. Since that log keeps growing, tests that
 * care about a later step clear it first.
 */
#include "engine/controls/ctlframelist.h"

#include <string>
#include <vector>

#include "engine/frame/frametest.h"

namespace {

// Items compare by their code's tens, so 31 and 32 are equal.
int AfterByTens(uint32_t a, uint32_t b) { return FrameGetCode(a) / 10 > FrameGetCode(b) / 10; }

// The names put in g_frmNames are the ones Heard and the selection test look for in log entries,
// so changing "P", "L" or the "i" prefix means changing those filters as well.
class CtlFrameList : public FrmFixture {
protected:
    void SetUp() override {
        FrmFixture::SetUp();
        m_parent = FrameCreate(0, 0, 0, FrmBaseProc, nullptr);
        g_frmNames[m_parent] = "P";
    }
    // Lists get child code 1 and the same name, so Heard cannot tell two lists of one test apart.
    // The 100 by 100 size is what the full-width check relies on.
    uint32_t List(uint32_t styles = 0, FrameProc proc = CtlFrameListProc) {
        uint32_t list = FrameCreate(m_parent, styles, 1, proc, nullptr);
        FrameSetPosition(list, {0, 0}, {100, 100});
        g_frmNames[list] = "L";
        return list;
    }
    // Height comes before width in the parameters but after it in the stored size. The size is set
    // once the item exists, in time for the layout passes the tests run later.
    uint32_t Add(uint32_t list, uint32_t code, float height = 10, float width = 10) {
        uint32_t item = CtlFrameListAddItem(list, 0, code, FrmBaseProc, nullptr);
        g_frmNames[item] = "i" + std::to_string(code);
        g_frmMeasure[item] = {width, height};
        return item;
    }
    // Starts at the first item and asks for the one after the last code seen until the frame comes
    // back 0. It steps by code, so codes must be unique within a list. Hidden items are included.
    std::vector<uint32_t> Order(uint32_t list) {
        std::vector<uint32_t> codes;
        uint32_t item = 0, code = 0;
        CtlFrameListGetRelatedItem(list, CTL_FRAMELIST_REL_FIRST, 0, &item, &code);
        while (item) {
            codes.push_back(code);
            CtlFrameListGetRelatedItem(list, CTL_FRAMELIST_REL_AFTER, code, &item, &code);
        }
        return codes;
    }
    bool LayoutPending(uint32_t list) {
        return FrameGetState(list) & FRAME_STATE_LAYOUT_PENDING;
    }
    // How far below the list's top each shown item ends, in child order.
    std::vector<float> Tops(uint32_t list) {
        // Brings the rectangles up to date before they are read; it also clears a pending layout,
        // so LayoutPending has to be asked before Tops.
        FrameLayoutPass();
        std::vector<float> tops;
        // Vertical coordinates grow upwards: y1 is the top edge and y0 the bottom one. Heights 10,
        // 20 and 30 therefore read as 10, 30 and 60.
        float top = FrameGetFrameRect(list).y1;
        for (uint32_t code : Order(list)) {
            uint32_t item = CtlFrameListGetItemFrameId(list, code);
            if (FrameIsShown(item))
                tops.push_back(top - FrameGetFrameRect(item).y0);
        }
        return tops;
    }
    // Notifications the parent got from the list: "<id>:<data>".
    std::vector<std::string> Heard() {
        std::vector<std::string> heard;
        for (const std::string& entry : g_frmLog) {
            // The text searched for is 11 characters long, so at + 11 is where the notification id
            // starts. std::stoi stops at the first character after the digits, which turns "8<L"
            // into 8.
            size_t at = entry.find("P.base:46/n");
            // The frame system's own notifications (below 6) are not the list's.
            if (at != std::string::npos && entry.find("<L") != std::string::npos &&
                std::stoi(entry.substr(at + 11)) >= 6)
                heard.push_back(entry.substr(at + 11));
        }
        return heard;
    }
    uint32_t m_parent = 0;
};

TEST_F(CtlFrameList, SortedAddsPlaceItemsAndEqualsGoFirst) {
    uint32_t list = List();
    // The handler is installed while the list is empty, so the order checked below comes from
    // placing items one by one as they are added.
    CtlSendValue84(list, reinterpret_cast<uintptr_t>(&AfterByTens));
    for (uint32_t code : {30u, 10u, 20u})
        Add(list, code);
    EXPECT_EQ(Order(list), (std::vector<uint32_t>{10, 20, 30}));
    Add(list, 11);  // equal to the first: before it
    Add(list, 35);  // equal to the last: after it
    Add(list, 25);  // between
    // By tens, 11 ties with 10 and 35 with 30, yet one lands before its equal and the other after
    // it.
    EXPECT_EQ(Order(list), (std::vector<uint32_t>{11, 10, 20, 25, 30, 35}));
}

TEST_F(CtlFrameList, SortingAllIsStableAndMovesNothingWhenAllAreEqual) {
    uint32_t list = List();
    for (uint32_t code : {31u, 20u, 32u, 10u, 21u, 33u, 11u})
        Add(list, code);
    FrameLayoutPass();
    // With the earlier layout done, a pending layout seen after the handler is installed can only
    // come from the reordering.
    ASSERT_FALSE(LayoutPending(list));
    CtlSendValue84(list, reinterpret_cast<uintptr_t>(&AfterByTens));
    // Items with equal tens keep the order they were added in: 31, 32, 33 stay in that sequence
    // although others stood between them.
    EXPECT_EQ(Order(list), (std::vector<uint32_t>{10, 11, 20, 21, 31, 32, 33}));
    EXPECT_TRUE(LayoutPending(list));

    uint32_t same = List();
    for (uint32_t code : {41u, 44u, 42u, 45u, 43u})
        Add(same, code);
    FrameLayoutPass();
    CtlSendValue84(same, reinterpret_cast<uintptr_t>(&AfterByTens));
    // The tens are 4 for every item here, so neither installing the handler nor message 80 after
    // it may change the order or ask for a layout.
    CtlSendMsg80(same);
    EXPECT_EQ(Order(same), (std::vector<uint32_t>{41, 44, 42, 45, 43}));
    EXPECT_FALSE(LayoutPending(same));
}

TEST_F(CtlFrameList, MovingAndRelatedItems) {
    uint32_t list = List();
    for (uint32_t code : {1u, 2u, 3u, 4u})
        Add(list, code);
    CtlFrameListMoveItem(list, 1, CTL_FRAMELIST_REL_AFTER, 3);
    EXPECT_EQ(Order(list), (std::vector<uint32_t>{2, 3, 1, 4}));
    // From 2, 3, 1, 4 the three moves give 4, 2, 3, 1, then 4, 3, 1, 2, and finally 1, 4, 3, 2.
    CtlFrameListMoveItem(list, 4, CTL_FRAMELIST_REL_FIRST, 0);
    CtlFrameListMoveItem(list, 2, CTL_FRAMELIST_REL_LAST, 0);
    CtlFrameListMoveItem(list, 1, CTL_FRAMELIST_REL_BEFORE, 4);
    EXPECT_EQ(Order(list), (std::vector<uint32_t>{1, 4, 3, 2}));
    // The relations run from 0 to 3, so 4 is the first value that has to assert.
    EXPECT_ASSERT(CtlFrameListMoveItem(list, 1, 4, 0),
                  "No valid case for switch variable 'msg.relation'");

    // Shown items only: steps over hidden ones in the relation's direction.
    CtlSendPair85(list, 4, 0);
    // With 4 and 3 hidden, the order 1, 4, 3, 2 leaves 1 and 2 as shown neighbours, which the next
    // queries check from both sides.
    CtlSendPair85(list, 3, 0);
    uint32_t item = 0, code = 0;
    CtlFrameListGetRelatedShownItem(list, CTL_FRAMELIST_REL_AFTER, 1, &item, &code);
    EXPECT_EQ(code, 2u);
    CtlFrameListGetRelatedShownItem(list, CTL_FRAMELIST_REL_BEFORE, 2, &item, &code);
    EXPECT_EQ(code, 1u);
    EXPECT_EQ(CtlQueryIndexed78(list, 3), 0u);
    EXPECT_EQ(CtlQueryIndexed78(list, 2), 1u);
    CtlSendPair85(list, 1, 0);
    CtlSendPair85(list, 2, 0);
    // Both start at 99 so that the zeros expected below must have been written by the call.
    item = code = 99;
    CtlFrameListGetRelatedShownItem(list, CTL_FRAMELIST_REL_FIRST, 0, &item, &code);
    EXPECT_EQ(item, 0u);
    EXPECT_EQ(code, 0u);
    // Hidden items still count as present: message 77 answers 0 while four hidden items exist, and
    // 1 once message 70 has removed them.
    EXPECT_EQ(CtlQueryValue77(list), 0u);
    CtlSendMsg70(list);
    EXPECT_EQ(CtlQueryValue77(list), 1u);
    EXPECT_EQ(CtlFrameListGetItemFrameId(list, 1), 0u);
}

TEST_F(CtlFrameList, LayoutStacksShownItemsFromTheTop) {
    uint32_t list = List();
    Add(list, 1, 10);
    Add(list, 2, 20);
    Add(list, 3, 30);
    EXPECT_EQ(Tops(list), (std::vector<float>{10, 30, 60}));
    FrameRectF rect;
    CtlFrameListGetItemRect(list, 2, &rect);
    EXPECT_EQ(rect.x1 - rect.x0, 100);  // full width
    // Item 2 lies below 10 units of item 1 and is 20 high, so its bottom edge is 30 below the top.
    EXPECT_EQ(FrameGetFrameRect(list).y1 - rect.y0, 30);

    CtlSendPair85(list, 2, 0);  // hidden: the others close up
    EXPECT_EQ(Tops(list), (std::vector<float>{10, 40}));

    uint32_t keep = List(CTL_FRAMELIST_STYLE_KEEP_HIDDEN);
    Add(keep, 1, 10);
    Add(keep, 2, 20);
    Add(keep, 3, 30);
    // Settles the layout first, so that the check after hiding shows whether the hiding itself
    // asked for a new one.
    FrameLayoutPass();
    CtlSendPair85(keep, 2, 0);
    EXPECT_FALSE(LayoutPending(keep));
    // Item 3 still ends at 10 + 20 + 30 = 60; Tops leaves out the hidden item 2 but not the room
    // kept for it.
    EXPECT_EQ(Tops(keep), (std::vector<float>{10, 60}));  // item 3 keeps its place
}

TEST_F(CtlFrameList, MeasureSumsHeightsAndTakesTheOfferedOrWidestWidth) {
    struct Case { uint32_t styles; float width, height; };
    // Heights are 10, 30 and 50 with the middle item hidden: 10 + 50 = 60 without it, 90 with it.
    // The widest shown item is 70, against 200 offered.
    const Case cases[] = {
        {0, 200, 60},
        {CTL_FRAMELIST_STYLE_FIT_WIDTH, 70, 60},
        {CTL_FRAMELIST_STYLE_KEEP_HIDDEN, 200, 90},
    };
    for (const Case& c : cases) {
        uint32_t list = List(c.styles);
        Add(list, 1, 10, 50);
        Add(list, 2, 30, 40);
        Add(list, 3, 50, 70);
        CtlSendPair85(list, 2, 0);
        FrameSize size = FrameCalcSize(list, {200, 0});
        EXPECT_EQ(size.w, c.width) << c.styles;
        EXPECT_EQ(size.h, c.height) << c.styles;
    }
}

TEST_F(CtlFrameList, ItemNotificationsReachTheParentWrapped) {
    uint32_t list = List();
    uint32_t item = Add(list, 5);
    FrameMsgNotify seen{};
    // The inner record is copied inside the hook, so the checks do not depend on it outliving the
    // notification. Data is read as a FrameMsgNotify only for the wrapping id, since other
    // notifications pass here too.
    g_frmHooks[{m_parent, FRAME_MSG_CHILD_NOTIFY}] = [&](const FrameMsgHdr*, void* msg, void*) {
        auto* notify = static_cast<FrameMsgNotify*>(msg);
        if (notify->notifyId == CTL_FRAMELIST_NOTIFY_ITEM)
            seen = *static_cast<FrameMsgNotify*>(notify->data);
        return 0;
    };
    // Only the addresses matter: the item's data and out pointers must arrive unchanged inside the
    // wrapper.
    int data = 0, out = 0;
    FrameNotifyParent(item, 9, &data, &out);
    EXPECT_EQ(seen.childId, item);
    EXPECT_EQ(seen.childCode, 5u);
    EXPECT_EQ(seen.notifyId, 9u);
    EXPECT_EQ(seen.data, &data);
    EXPECT_EQ(seen.out, &out);
    // The item's own id 9 does not show up at the parent directly; one notification 6 carries it.
    EXPECT_EQ(Heard(), (std::vector<std::string>{"6<L"}));
}

TEST_F(CtlFrameList, SelectionFollowsItemsAndTellsTheParent) {
    uint32_t list = List(CTL_FRAMELIST_STYLE_SELECT_FIRST, CtlFrameListSelectProc);
    uint32_t first = Add(list, 1);
    EXPECT_EQ(Heard(), (std::vector<std::string>{"8<L"}));
    uint32_t code = 0;
    EXPECT_TRUE(CtlFrameListGetSelection(list, &code));
    EXPECT_EQ(code, 1u);
    uint32_t second = Add(list, 2);
    Add(list, 3);
    EXPECT_EQ(Heard().size(), 1u);  // a second add changes nothing

    // An item's 7 selects it and never reaches the parent as an item
    // notification; its 9 does.
    g_frmLog.clear();
    // This 7 is the item's notification id and asks for selection. The 7 expected from the list is
    // CTL_FRAMELIST_NOTIFY_DESELECT, a separate numbering.
    FrameNotifyParent(second, 7, nullptr, nullptr);
    FrameNotifyParent(second, 9, nullptr, nullptr);
    EXPECT_EQ(Heard(), (std::vector<std::string>{"7<L", "8<L", "6<L"}));
    EXPECT_TRUE(CtlFrameListGetSelection(list, &code));
    EXPECT_EQ(code, 2u);
    std::vector<std::string> items;
    for (const std::string& entry : g_frmLog)
        if (entry == "i1.base:70" || entry == "i2.base:71")
            items.push_back(entry);
    // The old item is told before the new one, the same order in which the parent hears 7 and then
    // 8.
    EXPECT_EQ(items, (std::vector<std::string>{"i1.base:70", "i2.base:71"}));
    (void)first;
}

TEST_F(CtlFrameList, RemovingOrHidingTheSelectionMovesItOn) {
    struct Case {
        uint32_t styles;
        bool hide;             // hide instead of remove
        uint32_t remove;       // the selected item's code
        bool selectedAfter;
        uint32_t codeAfter;
    };
    const Case cases[] = {
        {CTL_FRAMELIST_STYLE_RESELECT, false, 3, true, 2},  // the last: the one before
        {CTL_FRAMELIST_STYLE_RESELECT, false, 2, true, 3},  // the next one first
        {CTL_FRAMELIST_STYLE_RESELECT, true, 1, true, 2},
        {0, false, 3, false, 0},
        {0, true, 2, false, 0},
    };
    for (const Case& c : cases) {
        g_frmLog.clear();
        uint32_t list = List(c.styles, CtlFrameListSelectProc);
        for (uint32_t code : {1u, 2u, 3u})
            Add(list, code);
        CtlSendValue88(list, c.remove);
        // Drops the notification caused by selecting the item, so only what removing or hiding it
        // causes is compared.
        g_frmLog.clear();
        if (c.hide)
            CtlSendPair85(list, c.remove, 0);
        else
            CtlSendValue72(list, c.remove);
        // The 99 shows that the code is written as 0 even when nothing is selected.
        uint32_t code = 99;
        EXPECT_EQ(CtlFrameListGetSelection(list, &code), c.selectedAfter) << c.remove;
        EXPECT_EQ(code, c.codeAfter) << c.remove;
        // Losing the selected item is reported as a deselection in every case; a selection follows
        // only when a neighbour takes over.
        std::vector<std::string> expected{"7<L"};
        if (c.selectedAfter)
            expected.push_back("8<L");
        EXPECT_EQ(Heard(), expected) << c.remove;
        FrameDestroy(list);
    }
}

TEST_F(CtlFrameList, ClearingAndRemovingAll) {
    uint32_t list = List(0, CtlFrameListSelectProc);
    Add(list, 1);
    Add(list, 2);
    CtlSendValue88(list, 2);
    CtlSendValue88(list, 2);  // already selected: nothing
    CtlSendMsg86(list);
    CtlSendMsg86(list);  // nothing selected: nothing
    EXPECT_EQ(Heard(), (std::vector<std::string>{"8<L", "7<L"}));
    // Selects again so that removing all items has a selection to end, which the parent must hear
    // as 7.
    CtlSendValue88(list, 1);
    CtlSendMsg70(list);
    uint32_t code = 0;
    EXPECT_FALSE(CtlFrameListGetSelection(list, &code));
    EXPECT_EQ(CtlQueryValue77(list), 1u);
    EXPECT_EQ(Heard().back(), "7<L");
}

}  // namespace
