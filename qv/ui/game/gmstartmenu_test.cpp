// The start menu's bar, list, rows and icons: opening and placing the
// list, tracking a press dragged across it, activating and cancelling
// entries, dragging an entry out onto the HUD and an icon about it.
#include <string>

#include "engine/controls/ctl.h"
#include "engine/frame/framepriv.h"
#include "qv/pref/pref.h"
#include "qv/ui/game/gmctlselection.h"
#include "qv/ui/game/gmdialog.h"
#include "qv/ui/game/gmhudtest.h"
#include "qv/ui/game/gmstartmenu.h"
#include "qv/ui/game/gmstartmenubase.h"

namespace {

constexpr uint32_t ITEM_INVENTORY = 7, ITEM_ATTRIBUTES = 1, ITEM_SKILLS = 2;

class UiGameStartMenuBar : public GmHudFixture {
protected:
    void TearDown() override {
        FrameCancelDrag();
        GmHudFixture::TearDown();
    }
    // An outpost's view with its bar laid out; the bar's list opened.
    uint32_t Bar(uint32_t mapKind = MISSION_MAP_OUTPOST, bool observer = false) {
        MakeView(mapKind, observer);
        FrameLayoutPass();
        m_bar = Child(GMVIEW_START_MENU_BAR_CODE);
        EXPECT_NE(m_bar, 0u);
        return m_bar;
    }
    uint32_t Open() {
        FrameSendMsg(m_bar, START_MENU_MSG_TOGGLE, nullptr, nullptr);
        FrameLayoutPass();
        return FrameGetChild(m_bar, 0);
    }
    uint32_t List() const { return FrameGetChild(m_bar, 0); }
    uint32_t Row(uint32_t item) const { return FrameGetChild(List(), item); }
    // The middle of an item's row in the bar's coordinates.
    FramePoint RowMiddle(uint32_t item) const {
        FramePoint pos{};
        FrameSize size{};
        FrameGetMetrics(Row(item), &pos, &size, nullptr, nullptr);
        return FrameTransformPoint({pos.x + size.w / 2, pos.y + size.h / 2}, List(), m_bar);
    }
    bool Hovered(uint32_t item) const {
        uintptr_t state = 0;
        FrameSendMsg(FrameGetChild(Row(item), 1), GM_CTL_SELECTION_MSG_GET_STATE, nullptr, &state);
        return state & 1;
    }
    bool InventoryOpen() const { return Child(GMVIEW_DIALOG_CODE_BASE + DLG_INVENTORY) != 0; }
    static void DragEnd(uint32_t source, FramePoint at, int32_t accepted, uint32_t kind, uint32_t item) {
        FrameMsgDragSource end{at.x, at.y, kind, reinterpret_cast<void*>(uintptr_t(item)), accepted, 0, 0};
        FrameSendInternal(FrameFromId(source), FRAME_MSG_DRAG_END, &end, nullptr);
    }
    static int32_t DropAnswer(uint32_t target, uint32_t kind) {
        int32_t accepted = 0;
        FrameMsgDragTarget query{1, 1, kind, nullptr, &accepted, 0, 0};
        FrameSendInternal(FrameFromId(target), FRAME_MSG_DRAG_QUERY, &query, nullptr);
        return accepted;
    }
    static void KeyAction(uint32_t row, uintptr_t action) {
        FrameSendInternal(FrameFromId(row), START_MENU_MSG_KEY_ACTION, reinterpret_cast<void*>(action), nullptr);
    }
    static uint32_t PrefFlags(uint32_t item) {
        PrefWindow window{};
        PrefGetWindow(GmStartMenuGetWindowPref(item), &window);
        return window.flags;
    }
    uint32_t m_bar = 0;
};

// A press on the bar tracks the list once the pointer has gone 4 units:
// the row under it is lit, and the release activates it. Less than that
// is a plain press, and the release leaves the list open.
TEST_F(UiGameStartMenuBar, PressDraggedAcrossTheListActivatesOnRelease) {
    struct Case {
        float distance;
        bool activated;
    };
    for (const Case c : {Case{3, false}, Case{4, true}}) {
        SCOPED_TRACE(c.distance);
        Bar();
        ASSERT_NE(Open(), 0u);
        const FramePoint target = RowMiddle(ITEM_INVENTORY);
        FrameSendMsg(m_bar, START_MENU_MSG_TOGGLE, nullptr, nullptr);
        Press(m_bar, target.x - c.distance, target.y);  // opens it again
        ASSERT_NE(List(), 0u);
        FrameLayoutPass();
        Move(m_bar, target.x, target.y);
        EXPECT_EQ(Hovered(ITEM_INVENTORY), c.activated);
        Release(m_bar, target.x, target.y);
        EXPECT_EQ(InventoryOpen(), c.activated);
        EXPECT_EQ(List() == 0, c.activated) << "an activation closes the list";
    }
}

// Tracking lights one row at a time; a release over no row does nothing.
TEST_F(UiGameStartMenuBar, TrackingMovesTheHighlightFromRowToRow) {
    Bar();
    Press(m_bar, 5, 5);
    FrameLayoutPass();
    const FramePoint inventory = RowMiddle(ITEM_INVENTORY), attributes = RowMiddle(ITEM_ATTRIBUTES);
    Move(m_bar, inventory.x, inventory.y);
    Move(m_bar, attributes.x, attributes.y);
    EXPECT_FALSE(Hovered(ITEM_INVENTORY));
    EXPECT_TRUE(Hovered(ITEM_ATTRIBUTES));
    Move(m_bar, -500, -500);
    EXPECT_FALSE(Hovered(ITEM_ATTRIBUTES));
    Release(m_bar, -500, -500);
    EXPECT_NE(List(), 0u);
    uintptr_t checked = 0;
    FrameSendMsg(m_bar, CTLBTN_MSG_GET_CHECKED, nullptr, &checked);
    EXPECT_EQ(checked, 1u) << "the bar shows pushed while its list is open";
    Press(m_bar, 5, 5);
    EXPECT_EQ(List(), 0u);
    FrameSendMsg(m_bar, CTLBTN_MSG_GET_CHECKED, nullptr, &checked);
    EXPECT_EQ(checked, 0u);
}

// The list opens upward from a bar in the lower half and downward from one
// in the upper, aligned with the bar's nearer side; its 24-unit inset
// faces the bar.
TEST_F(UiGameStartMenuBar, TheListOpensTowardsTheScreensMiddle) {
    Bar();
    const FrameSize screen = FrameGetScreenSize();
    struct Case {
        FramePoint at;
        bool up, left;
    };
    const Case cases[] = {
        {{10, 10}, true, true},
        {{screen.w - 94, 10}, true, false},
        {{10, screen.h - 31}, false, true},
        {{screen.w - 94, screen.h - 31}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.at.x << ", " << c.at.y);
        FrameSetPosition(m_bar, c.at, {84, 21});
        FrameLayoutPass();
        ASSERT_NE(Open(), 0u);
        FramePoint pos{};
        FrameSize size{};
        FrameGetMetrics(List(), &pos, &size, nullptr, nullptr);
        EXPECT_FLOAT_EQ(pos.y, c.up ? 21 - 15 : 15 - size.h);
        EXPECT_FLOAT_EQ(pos.x, c.left ? 0 : 84 - size.w);
        const FrameRectF insets = FrameGetClientInsets(List());
        EXPECT_FLOAT_EQ(c.up ? insets.y0 : insets.y1, 24);
        EXPECT_FLOAT_EQ(c.left ? insets.x0 : insets.x1, 4);
        FrameSendMsg(m_bar, START_MENU_MSG_TOGGLE, nullptr, nullptr);
        EXPECT_EQ(List(), 0u);
    }
}

// A disabled entry is grey, name and key, and its activation is dropped
// with the list left open; the key actions accept and cancel.
TEST_F(UiGameStartMenuBar, DisabledEntriesAndKeyActions) {
    Bar(MISSION_MAP_GAME, true);  // observing: the inventory is listed, not usable
    ASSERT_NE(Open(), 0u);
    uintptr_t color = 0;
    FrameSendMsg(FrameGetChild(Row(ITEM_INVENTORY), 2), CTLTEXT_MSG_GET_COLOR, nullptr, &color);
    EXPECT_EQ(color, 0xFFA0A0A0u);
    if (const uint32_t key = FrameGetChild(Row(ITEM_INVENTORY), 3)) {
        FrameSendMsg(key, CTLTEXT_MSG_GET_COLOR, nullptr, &color);
        EXPECT_EQ(color, 0xFFA0A0A0u);
    }
    KeyAction(Row(ITEM_INVENTORY), 1);
    EXPECT_NE(List(), 0u);
    EXPECT_FALSE(InventoryOpen());

    Bar();
    ASSERT_NE(Open(), 0u);
    FrameSendMsg(FrameGetChild(Row(ITEM_INVENTORY), 2), CTLTEXT_MSG_GET_COLOR, nullptr, &color);
    EXPECT_EQ(color, 0xFFFFEAB8u);
    KeyAction(Row(ITEM_INVENTORY), 2);
    EXPECT_EQ(List(), 0u) << "cancel closes the list";
    EXPECT_FALSE(InventoryOpen());
    ASSERT_NE(Open(), 0u);
    KeyAction(Row(ITEM_INVENTORY), 1);
    EXPECT_EQ(List(), 0u);
    EXPECT_TRUE(InventoryOpen());
}

// A bound key's name stands centred in a 26-unit column at the row's
// right end.
TEST_F(UiGameStartMenuBar, KeyNamesStandInTheirColumn) {
    Bar();
    ASSERT_NE(Open(), 0u);
    uint32_t osKey = START_MENU_NO_OS_KEY;
    GmStartMenuGetItemKey(ITEM_INVENTORY, nullptr, &osKey);
    ASSERT_LT(osKey, START_MENU_NO_OS_KEY) << "the default keys bind the inventory";
    const uint32_t key = FrameGetChild(Row(ITEM_INVENTORY), 3);
    ASSERT_NE(key, 0u);
    const FrameRectF row = FrameGetClientRect(Row(ITEM_INVENTORY)), name = FrameGetFrameRect(key);
    ASSERT_LE(name.x1 - name.x0, 26);
    EXPECT_FLOAT_EQ((name.x0 + name.x1) / 2, row.x1 - 13);
    // The name is a coded text: it is decoded, never shown as it is coded.
    CArray<char16_t> shown;
    CtlTextGetText(key, &shown);
    EXPECT_EQ(std::u16string(shown.Ptr()).find(ConstKeyGetName(osKey)[0]), std::u16string::npos);
}

// An entry dragged 4 units out of the list carries its icon; dropped where
// nothing takes it no icon is made, dropped on the HUD the icon stands at
// the drop point and its place is kept.
TEST_F(UiGameStartMenuBar, AnEntryDraggedOntoTheHudBecomesAnIcon) {
    Bar();
    ASSERT_NE(Open(), 0u);
    const uint32_t row = Row(ITEM_SKILLS);
    Press(row, 30, 12);
    Move(row, 33, 12);
    EXPECT_EQ(FrameGetDragSource(), 0u) << "3 units is no drag";
    Move(row, 34, 12);
    EXPECT_EQ(FrameGetDragSource(), row);
    FrameCancelDrag();
    EXPECT_EQ(Child(START_MENU_ICON_CODE_BASE + ITEM_SKILLS), 0u);
    EXPECT_NE(List(), 0u);

    Press(row, 30, 12);
    Move(row, 50, 12);
    ASSERT_EQ(FrameGetDragSource(), row);
    const FrameRectF rowRect = FrameGetClientRect(row);
    DragEnd(row, {40, 20}, START_MENU_DRAG_ENTRY, START_MENU_DRAG_ENTRY, ITEM_SKILLS);
    FrameCancelDrag();
    EXPECT_EQ(List(), 0u) << "a drop closes the list";
    FrameLayoutPass();
    const uint32_t icon = Child(START_MENU_ICON_CODE_BASE + ITEM_SKILLS);
    ASSERT_NE(icon, 0u);
    const FrameRectF placed = FrameGetClientRect(icon);
    EXPECT_FLOAT_EQ(placed.x0, rowRect.x0 + 40 - 12);
    EXPECT_FLOAT_EQ(placed.y0, rowRect.y0 + 20 - 12);
    EXPECT_EQ(PrefFlags(ITEM_SKILLS) & (START_MENU_PREF_PLACED | START_MENU_PREF_HIDDEN), uint32_t(START_MENU_PREF_PLACED));
}

// The bar takes a dragged icon to remove it and an icon takes one to move
// it there; neither takes an entry of the list. The icon's own drag ends
// as its target answered.
TEST_F(UiGameStartMenuBar, IconsAreMovedOrRemovedByWhereTheyAreDropped) {
    Bar();
    EXPECT_EQ(DropAnswer(m_bar, START_MENU_DRAG_ICON), 9);
    EXPECT_EQ(DropAnswer(m_bar, START_MENU_DRAG_ENTRY), 0);
    const uint32_t code = START_MENU_ICON_CODE_BASE + ITEM_INVENTORY;
    GmStartMenuPlaceIcon(ITEM_INVENTORY, m_view, code, {100, 100});
    GmStartMenuPlaceIcon(ITEM_ATTRIBUTES, m_view, START_MENU_ICON_CODE_BASE + ITEM_ATTRIBUTES, {200, 100});
    FrameLayoutPass();
    EXPECT_EQ(DropAnswer(Child(code), START_MENU_DRAG_ICON), 10);
    EXPECT_EQ(DropAnswer(Child(code), START_MENU_DRAG_ENTRY), 0);
    EXPECT_TRUE(FrameHasTooltip(Child(code))) << "a HUD icon names its item";

    uint32_t icon = Child(code);
    Press(icon, 12, 12);
    Move(icon, 19, 12);
    EXPECT_EQ(FrameGetDragSource(), 0u) << "an icon drags from 8 units";
    Move(icon, 20, 12);
    EXPECT_EQ(FrameGetDragSource(), icon);
    const FrameRectF before = FrameGetClientRect(icon);
    DragEnd(icon, {112, 62}, START_MENU_DRAG_ICON, START_MENU_DRAG_ICON, ITEM_INVENTORY);
    FrameCancelDrag();
    FrameLayoutPass();
    icon = Child(code);
    ASSERT_NE(icon, 0u);
    EXPECT_FLOAT_EQ(FrameGetClientRect(icon).x0, before.x0 + 100);
    EXPECT_FLOAT_EQ(FrameGetClientRect(icon).y0, before.y0 + 50);

    Press(icon, 12, 12);
    Move(icon, 40, 12);
    DragEnd(icon, {0, 0}, START_MENU_NOTIFY_REMOVE, START_MENU_DRAG_ICON, ITEM_INVENTORY);
    FrameCancelDrag();
    EXPECT_EQ(Child(code), 0u);
    EXPECT_FALSE(GmStartMenuIsIconPlaced(ITEM_INVENTORY));
    EXPECT_NE(Child(START_MENU_ICON_CODE_BASE + ITEM_ATTRIBUTES), 0u) << "the other icon stays";
}

// The icons share one picture list: made by the first, gone with the last;
// a row's icon has no tip of its own, and its drag model is a picture.
TEST_F(UiGameStartMenuBar, IconsShareTheirPicturesWhileAnyLives) {
    Bar();
    const unsigned before = GmStartMenuIconInstances();
    ASSERT_NE(Open(), 0u);
    const uint32_t listed = FrameGetChild(Row(ITEM_INVENTORY), 0);
    ASSERT_NE(listed, 0u);
    EXPECT_GT(GmStartMenuIconInstances(), before);
    EXPECT_FALSE(FrameHasTooltip(listed));
    HGrModel model = GmStartMenuIconBuildDragModel(listed, {{24, 24}, {12, 12}});
    EXPECT_NE(model, nullptr);
    if (model)
        HandleClose(model);
    FrameSendMsg(m_bar, START_MENU_MSG_TOGGLE, nullptr, nullptr);
    EXPECT_EQ(GmStartMenuIconInstances(), before);
    FrameDestroy(m_view);
    m_view = 0;
    EXPECT_EQ(GmStartMenuIconInstances(), 0u);
}

}  // namespace
