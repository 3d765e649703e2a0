/*
 * Drives the multi-column list through frame messages and checks what it reports back, what it
 * draws and how it scrolls. Make creates the list under the fixture's parent with a skin laid over
 * it, and Add fills it. The parent's hook plays the owner: it measures items at a fixed size and
 * stores draw requests and notifications for the tests to compare. Draw checks need a Render after
 * the change, since that empties the old records and lays out before drawing. Text checks need
 * TextUpdate, which brings in the decoded answers.
 */
#include "engine/controls/ctllist.h"

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/rtl/prop.h"
#include "engine/controls/ctlscroll.h"
#include "engine/frame/frametest.h"
#include "engine/text/text.h"

namespace {

// The look a skin laid over the list gives it, and what it was asked to draw.
CtlListMetrics g_metrics;
// SetUp zeroes this; a test that compares two renders must zero it again in between, because
// Render does not.
unsigned g_selectionBars;
// Answers the metrics request from g_metrics, so a test that wants borders or spacing fills
// g_metrics before it calls Make. Other messages go on to FrameDefProc, including the draws
// counted here.
int Skin(const FrameMsgHdr* hdr, void* msg, void* out) {
    if (hdr->msgId == CTL_LIST_MSG_METRICS) {
        *static_cast<CtlListMetrics*>(out) = g_metrics;
        return 0;
    }
    if (hdr->msgId == FRAME_MSG_DRAW_CONTENT && static_cast<FrameMsgDraw*>(msg)->element == 1)
        ++g_selectionBars;
    return FrameDefProc(hdr, msg, out);
}

// The list's -1 (no row, no selection) as it looks in a uint32_t.
constexpr uint32_t LIST_NONE = 0xFFFFFFFFu;

// One parent frame per test, and one current list in m_list. Coordinates have y growing upwards,
// so in the default 100-high list the first 10-high row covers y 90 to 100.
class CtlList : public FrmFixture {
protected:
    struct Drawn {
        uint32_t row, column;
        FrameRectF rect;
        FramePoint position;
    };

    void SetUp() override {
        FrmFixture::SetUp();
        g_metrics = {};
        g_selectionBars = 0;
        m_parent = FrameCreate(0, 0, 0, FrmTopProc, nullptr);
        FrameSetPosition(m_parent, {0, 0}, {400, 400});
        // Set before the list exists. The hook captures this and reads m_list at each call, so it
        // follows whichever list Make created last and ignores the parent's other children.
        g_frmHooks[{m_parent, FRAME_MSG_CHILD_NOTIFY}] = [this](const FrameMsgHdr*, void* msg,
                                                                  void*) {
            auto* notify = static_cast<FrameMsgNotify*>(msg);
            if (notify->childId != m_list)
                return 0;
            switch (notify->notifyId) {
            case CTL_LIST_NOTIFY_MEASURE_ITEM: {
                // The same size for every item: with the default 10-high rows, a list 100 high
                // shows ten.
                auto* record = static_cast<CtlListNotifyMeasureItem*>(notify->data);
                *record->size = {m_itemWidth, m_rowHeight};
                break;
            }
            case CTL_LIST_NOTIFY_DRAW_ITEM: {
                auto* record = static_cast<CtlListNotifyDrawItem*>(notify->data);
                m_drawn.push_back({record->row, record->column, record->rect, record->position});
                break;
            }
            // These two carry a row index in the data pointer itself. Cutting it to 32 bits turns
            // the list's -1 into LIST_NONE.
            case CTL_LIST_NOTIFY_SELECT:
            case CTL_LIST_NOTIFY_ROW_DELETED:
                m_notes.push_back({notify->notifyId, uint32_t(uintptr_t(notify->data))});
                break;
            default:
                // Here data is not taken as a row index, so just the id is kept with a 0. Measure
                // and draw requests were handled above and do not reach m_notes.
                if (notify->notifyId >= FRAME_NOTIFY_EX)
                    m_notes.push_back({notify->notifyId, 0});
            }
            return 0;
        };
    }

    // Set m_columns to create->columns as well when there is a record, because Add sizes its item
    // array from it. Skin is subclassed before the list gets its size.
    uint32_t Make(uint32_t styles, const CtlListCreateRecord* create = nullptr,
                  FrameSize size = {200, 100}) {
        m_list = FrameCreate(m_parent, styles, 5, CtlListProc, const_cast<CtlListCreateRecord*>(create));
        FrameSubclass(m_list, Skin, 0);
        FrameSetPosition(m_list, {0, 0}, size);
        return m_list;
    }
    // Gives every column of the new row the same text, state and param. The array must hold
    // m_columns items, since the list takes one per column.
    uint32_t Add(const char16_t* text = u"row", uint32_t state = 0, uintptr_t param = 0) {
        std::vector<CtlListItem> items(m_columns);
        for (CtlListItem& item : items) {
            item = {};
            item.fieldMask = CtlListItem::FIELD_TEXT | CtlListItem::FIELD_STATE |
                             CtlListItem::FIELD_PARAM;
            item.text = const_cast<char16_t*>(text);
            item.state = state;
            item.param = param;
        }
        return CtlListAddRow(m_list, items.data());
    }
    void AddRows(unsigned count) {
        for (unsigned i = 0; i < count; ++i)
            Add();
    }
    uint32_t Selection() { return uint32_t(CtlQueryValue80(m_list)); }
    uint32_t Top() { return uint32_t(CtlQueryValue79(m_list)); }
    uint32_t Bar() { return FrameGetChild(m_list, 0); }
    // Leaves in m_drawn the requests of this one pass. The layout pass runs first so that
    // rendering sees current sizes and positions.
    void Render() {
        m_drawn.clear();
        FrameLayoutPass();
        FrameRender(0);
    }
    unsigned Selects() {
        unsigned n = 0;
        for (auto& note : m_notes)
            n += note.first == CTL_LIST_NOTIFY_SELECT;
        return n;
    }
    // Reads column 0 of a row through GET_FIELDS. The buffer is filled with '?' beforehand, so an
    // empty result shows that the list wrote a terminator.
    std::u16string Text(uint32_t row, uint32_t chars = 64) {
        std::vector<char16_t> buffer(chars, u'?');
        CtlListItem item{};
        item.fieldMask = CtlListItem::FIELD_TEXT;
        item.index = row;
        item.textChars = chars;
        item.text = buffer.data();
        FrameSendMsg(m_list, CTL_LIST_MSG_GET_FIELDS, &item, nullptr);
        return buffer.data();
    }
    // Frame messages as the frame system delivers them.
    void Deliver(uint32_t msgId, void* msg) {
        FrameSendInternal(FrameFromId(m_list), msgId, msg, nullptr);
    }
    void Key(uint32_t key) {
        FrameMsgKey msg{key, 0, 0};
        Deliver(FRAME_MSG_KEY_DOWN, &msg);
    }
    // Plays the scroll bar's part: the notification is raised from the bar and goes to its parent,
    // the list.
    void ScrollNotify(uint32_t notifyId, uintptr_t value = 0) {
        FrameNotifyParent(Bar(), notifyId, reinterpret_cast<void*>(value), nullptr);
    }

    uint32_t m_parent = 0, m_list = 0;
    unsigned m_columns = 1;
    float m_itemWidth = 20, m_rowHeight = 10;
    std::vector<std::pair<uint32_t, uint32_t>> m_notes;
    std::vector<Drawn> m_drawn;
};

// Without borders the full 200 is shared out: 0.3 of it is 60, the last column takes the remaining
// 140, and it starts at x 60.
TEST_F(CtlList, ColumnWidthsComeFromTheCreateRecord) {
    const float widths[] = {0.3f};
    CtlListCreateRecord create{2, widths, nullptr};
    m_columns = 2;
    Make(CTL_LIST_STYLE_OWNER_DRAW, &create);
    Add();
    Render();
    ASSERT_EQ(m_drawn.size(), 2u);
    EXPECT_FLOAT_EQ(m_drawn[0].rect.x1, 60);
    EXPECT_FLOAT_EQ(m_drawn[1].rect.x1, 140);
    EXPECT_FLOAT_EQ(m_drawn[1].position.x, 60);
}

// The selection follows the row, not the index. Inserting at 2 pushes selected row 3 to 4, and
// moving row 4 to 0 takes the selection along.
TEST_F(CtlList, InsertingAndMovingKeepTheSelectedRowWithoutNotifying) {
    Make(0);
    AddRows(5);
    CtlSendValue88(m_list, 3);
    CtlListItem item{};
    item.fieldMask = CtlListItem::FIELD_INSERT | CtlListItem::FIELD_TEXT;
    item.index = 2;
    item.text = const_cast<char16_t*>(u"new");
    EXPECT_EQ(CtlListAddRow(m_list, &item), 2u);
    EXPECT_EQ(Selection(), 4u);
    CtlListMove move{4, 0};
    FrameSendMsg(m_list, CTL_LIST_MSG_MOVE_ROW, &move, nullptr);
    EXPECT_EQ(Selection(), 0u);
    move = {1, 3};  // the selection is not between: it stays
    FrameSendMsg(m_list, CTL_LIST_MSG_MOVE_ROW, &move, nullptr);
    EXPECT_EQ(Selection(), 0u);
    EXPECT_EQ(Selects(), 0u);
    EXPECT_EQ(CtlQueryValue77(m_list), 6u);
}

// The expected indexes count the rows left after the deletion. In the last case {1, 0, 1, 0} loses
// row 1 and becomes {1, 1, 0}: the row now at 1 is disabled, so is row 0 above it, and the search
// ends at row 2 below.
TEST_F(CtlList, DeletingTheSelectedRowSelectsTheNearestEnabledOne) {
    struct Case {
        std::vector<uint32_t> states;  // per row
        uint32_t selected, expected;
    };
    const Case cases[] = {
        {{0, 0, 0}, 2, 1},                 // the last row: the new last one
        {{0, 1, 0}, 2, 0},                 // ... or the nearest enabled above it
        {{1, 1, 0}, 2, LIST_NONE},              // none left
        {{0, 0, 1, 0}, 1, 0},              // the row that took its place is disabled: above
        {{1, 0, 1, 0}, 1, 2},              // nothing above: below
    };
    for (const Case& c : cases) {
        Make(0);
        for (uint32_t state : c.states)
            Add(u"row", state);
        // Disabled rows cannot be selected; select through an enabled state.
        CtlSendValue88(m_list, c.selected);
        ASSERT_EQ(Selection(), c.selected);
        m_notes.clear();
        CtlSendValue72(m_list, LIST_NONE);  // the selection
        EXPECT_EQ(Selection(), c.expected) << c.selected;
        // The order matters: the deletion is reported first, with the old index, then the new
        // selection, which is sent even when it is LIST_NONE.
        EXPECT_EQ(m_notes, (std::vector<std::pair<uint32_t, uint32_t>>{
                               {CTL_LIST_NOTIFY_ROW_DELETED, c.selected},
                               {CTL_LIST_NOTIFY_SELECT, c.expected}}));
        FrameDestroy(m_list);
    }
}

// Row 1 is disabled, so the selection moves between 0 and 2. The first key starts from no
// selection and picks row 0; the third and fifth find no further row and leave the selection where
// it is.
TEST_F(CtlList, KeysSkipDisabledRowsAndStayAtTheEnds) {
    Make(0);
    Add(u"a");
    Add(u"b", CTL_LIST_STATE_DISABLED);
    Add(u"c");
    struct Step { uint32_t key, selection; };
    const Step steps[] = {{28, 0}, {30, 2}, {28, 2}, {31, 0}, {29, 0}};
    for (const Step& step : steps) {
        Key(step.key);
        EXPECT_EQ(Selection(), step.selection) << step.key;
    }
    EXPECT_EQ(Selects(), 5u);  // also when the selection stayed

    // Without selection, Up starts from the end.
    Make(0);
    Add(u"a");
    Add(u"b");
    // The hook now answers for this second list, although the first one still exists under the
    // same parent.
    Key(31);
    EXPECT_EQ(Selection(), 1u);
}

// Tries a select message, a key and a mouse press in turn; none may select a row or send a
// notification. The render comes first so that the rows are laid out when the press arrives.
TEST_F(CtlList, ANoSelectListNeverSelects) {
    Make(CTL_LIST_STYLE_NO_SELECT | CTL_LIST_STYLE_OWNER_DRAW);
    AddRows(3);
    Render();
    CtlSendValue88(m_list, 1);
    Key(28);
    FrameMsgMouse press{};
    press.x = 5;
    press.y = 95;  // the first row, at the top
    press.buttonState = 1;
    Deliver(FRAME_MSG_MOUSE_DOWN, &press);
    EXPECT_EQ(Selection(), LIST_NONE);
    EXPECT_EQ(Selects(), 0u);
}

TEST_F(CtlList, TextsAreShownOnceDecodedAndReadBackWithinTheBuffer) {
    Make(0);
    Add(u"First", 0, 7);
    EXPECT_EQ(Text(0), u"");  // not decoded yet
    CtlListItem set{};
    set.fieldMask = CtlListItem::FIELD_TEXT;
    set.index = 0;
    set.text = const_cast<char16_t*>(u"Second");
    FrameSendMsg(m_list, CTL_LIST_MSG_SET_FIELDS, &set, nullptr);
    TextUpdate(0);  // both answers arrive; only the second request's counts
    EXPECT_EQ(Text(0), u"Second");
    // A buffer of 4 holds three characters and the terminator.
    EXPECT_EQ(Text(0, 4), u"Sec");

    Add(u"Other", 0, 9);
    TextUpdate(0);
    CtlListItem find{};
    find.fieldMask = CtlListItem::FIELD_TEXT;
    find.text = const_cast<char16_t*>(u"Other");
    FrameSendMsg(m_list, CTL_LIST_MSG_FIND_ROW, &find, nullptr);
    EXPECT_EQ(find.index, 1u);
    find.fieldMask = CtlListItem::FIELD_PARAM;
    find.param = 7;
    FrameSendMsg(m_list, CTL_LIST_MSG_FIND_ROW, &find, nullptr);
    EXPECT_EQ(find.index, 0u);
    // Neither row carries 8 (they have 7 and 9), so the index comes back as -1 instead of keeping
    // the 0 of the previous search.
    find.param = 8;
    FrameSendMsg(m_list, CTL_LIST_MSG_FIND_ROW, &find, nullptr);
    EXPECT_EQ(find.index, LIST_NONE);

    // A language change asks again; until the answer the text reads empty.
    FrameSetLanguage(2, 3);
    EXPECT_EQ(Text(1), u"");
    TextUpdate(0);
    EXPECT_EQ(Text(1), u"Other");
}

// A text the text cache holds is answered while its row is being added
// (a drop list's popup asks again for texts its box decoded): the row
// keeps it instead of staying a separator.
TEST_F(CtlList, ARowWhoseTextTheCacheHoldsShowsIt) {
    // The test swaps in a text context of its own, so its cache starts without the shared one's
    // texts. The old pointer is kept to be put back at the end.
    void* previous = PropGet(PROP_SLOT_TEXT);
    void* context = TextContextCreate();
    PropSet(PROP_SLOT_TEXT, context);
    std::vector<std::u16string> paths;
    for (int f = 0; f < 3; ++f)
        paths.push_back(TestWide(TestDataPath("engine/text/testdata/strings/en" + std::to_string(f) + ".bin")));
    // These pointers reach into paths, which therefore must stay unchanged while the files are in
    // use.
    const char16_t* files[3] = {paths[0].c_str(), paths[1].c_str(), paths[2].c_str()};
    TextSetDownloadFunc([](uint32_t) {}, 16);
    TextSetLanguageFiles(0, 3, files);
    TextSetLanguage(0);

    Make(0);
    std::u16string coded = TextBuildCodedId(1);  // "Hello"
    Add(coded.c_str());
    // The file is read on the file system's workers: the first answer comes
    // with an update, at most 5 s on.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (Text(0).empty() && std::chrono::steady_clock::now() < end) {
        TextUpdate(0);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(Text(0), u"Hello");
    Add(coded.c_str());  // cached now
    TextUpdate(0);
    EXPECT_EQ(Text(1), u"Hello");
    // Two text rows must fit in the measured height. Had the second row stayed a separator, it
    // would add just 3.
    EXPECT_GE(FrameCalcSize(m_list, {200, 400}).h, 2 * FrameGetFontHeight(m_list));

    // The list goes first, while the context it draws its text from is still in the slot. The
    // context is destroyed last, once the slot points to the previous one again.
    FrameDestroy(m_list);
    TextResolveReset();
    PropSet(PROP_SLOT_TEXT, previous);
    TextContextDestroy(context);
}

TEST_F(CtlList, UndecodedItemsAreSeparatorsThreeHigh) {
    Make(0);
    Add(u"pending");
    FrameSize size = FrameCalcSize(m_list, {200, 0});
    EXPECT_EQ(size.h, 3);
    Render();
    const HGrModel* models = nullptr;
    EXPECT_EQ(FrameContentGetModels(m_list, 6, &models), 1u);  // the line
}

TEST_F(CtlList, BordersAndSpacingShapeTheInnerWidthAndTheMeasure) {
    // In field order: no scroll skin, left border 4, bottom 0, right 4, top 0, row spacing 0,
    // column spacing 2.
    g_metrics = {nullptr, 4, 0, 4, 0, 0, 2};
    const float widths[] = {0.5f, 0.25f};
    CtlListCreateRecord create{3, widths, nullptr};
    m_columns = 3;
    Make(CTL_LIST_STYLE_OWNER_DRAW, &create);
    Add();
    Render();
    ASSERT_EQ(m_drawn.size(), 3u);
    float inner = 0;
    for (const Drawn& d : m_drawn)
        inner += d.rect.x1;
    // 200 less the two borders of 4 and one spacing of 2 per column: 200 - 8 - 6 = 186. Half of
    // that gives the first column its 93.
    EXPECT_FLOAT_EQ(inner, 186);
    EXPECT_FLOAT_EQ(m_drawn[0].position.x, 4);
    EXPECT_FLOAT_EQ(m_drawn[1].position.x, 4 + 93 + 2);
    // Three items of 20: two gaps and the borders.
    EXPECT_EQ(FrameCalcSize(m_list, {200, 0}).w, 60 + 4 + 8);
}

// 30 rows with 10 in view, so the top row can go no further than 20. Paging forward moves 9 rows
// (1, 10, 19, then 28 cut to 20), paging back moves 11 (20 to 9).
TEST_F(CtlList, ScrollBarStepsPagesAndTheWheel) {
    Make(CTL_LIST_STYLE_OWNER_DRAW);
    AddRows(30);
    Render();
    EXPECT_TRUE(FrameIsShown(Bar()));
    EXPECT_EQ(CtlQueryValue72(Bar()), 10u);  // page rows
    struct Step { uint32_t notify; uintptr_t value; uint32_t top; };
    const Step steps[] = {
        {CTL_SCROLL_NOTIFY_STEP_FORWARD, 0, 1},
        {CTL_SCROLL_NOTIFY_PAGE_FORWARD, 0, 10},  // visible rows - 1
        {CTL_SCROLL_NOTIFY_PAGE_FORWARD, 0, 19},
        {CTL_SCROLL_NOTIFY_PAGE_FORWARD, 0, 20},  // clamped to rows - page rows
        {CTL_SCROLL_NOTIFY_PAGE_BACK, 0, 9},      // visible rows + 1
        {CTL_SCROLL_NOTIFY_STEP_BACK, 0, 8},
        {CTL_SCROLL_NOTIFY_POSITION, 15, 15},
    };
    for (const Step& step : steps) {
        // Rendered before each step, as the page sizes depend on the rows in view.
        Render();
        ScrollNotify(step.notify, step.value);
        EXPECT_EQ(Top(), step.top) << step.notify;
        EXPECT_EQ(CtlQueryValue73(Bar()), step.top) << step.notify;
    }
    FrameMsgMouse wheel{};
    // The wheel distance is signed but travels in an unsigned field. One notch of -120 moves one
    // row forward, and +120 one row back.
    wheel.button = uint32_t(-120);
    Deliver(FRAME_MSG_MOUSE_WHEEL, &wheel);
    EXPECT_EQ(Top(), 16u);
    wheel.button = 120;
    Deliver(FRAME_MSG_MOUSE_WHEEL, &wheel);
    EXPECT_EQ(Top(), 15u);

    // Only the visible rows are drawn.
    Render();
    EXPECT_EQ(m_drawn.size(), 10u);
    EXPECT_EQ(m_drawn.front().row, 15u);
}

TEST_F(CtlList, OriginBottomStacksUpAndRunsTheScrollBarTheOtherWay) {
    Make(CTL_LIST_STYLE_OWNER_DRAW | CTL_LIST_STYLE_ORIGIN_BOTTOM);
    AddRows(30);
    Render();
    ASSERT_FALSE(m_drawn.empty());
    EXPECT_EQ(m_drawn[0].row, 0u);
    EXPECT_FLOAT_EQ(m_drawn[0].position.y, 0);  // on the bottom edge
    EXPECT_FLOAT_EQ(m_drawn[1].position.y, 10);
    CtlSendValue86(m_list, 5);
    EXPECT_EQ(Top(), 5u);
    // The bar runs opposite to the rows: 30 rows - 10 per page - top row 5 = 15. That is also why
    // a step forward on the bar lowers the top row from 6 to 5.
    EXPECT_EQ(CtlQueryValue73(Bar()), 15u);  // rows - page rows - top
    FrameMsgMouse wheel{};
    wheel.button = 120;  // up: towards later rows here
    Deliver(FRAME_MSG_MOUSE_WHEEL, &wheel);
    EXPECT_EQ(Top(), 6u);
    Render();
    ScrollNotify(CTL_SCROLL_NOTIFY_STEP_FORWARD);
    EXPECT_EQ(Top(), 5u);
}

// The header takes one of the ten visible lines, leaving nine for data rows. Since data rows start
// at 1, top row 3 puts row 4 directly below the header.
TEST_F(CtlList, TheHeaderStaysOnTopAndTheSelectionBarFollowsTheView) {
    CtlListItem headerItem{};
    headerItem.fieldMask = CtlListItem::FIELD_TEXT;
    headerItem.text = const_cast<char16_t*>(u"Name");
    CtlListCreateRecord create{1, nullptr, &headerItem};
    Make(CTL_LIST_STYLE_OWNER_DRAW | CTL_LIST_STYLE_HEADER, &create);
    AddRows(30);
    CtlSendValue88(m_list, 2);
    Render();
    EXPECT_EQ(g_selectionBars, 1u);
    CtlSendValue86(m_list, 3);
    g_selectionBars = 0;
    Render();
    ASSERT_GE(m_drawn.size(), 2u);
    EXPECT_EQ(m_drawn[0].row, 0u);  // the header, at the top
    EXPECT_FLOAT_EQ(m_drawn[0].position.y, 90);
    EXPECT_EQ(m_drawn[1].row, 4u);  // top row + 1
    EXPECT_FLOAT_EQ(m_drawn[1].position.y, 80);
    EXPECT_EQ(g_selectionBars, 0u);  // row 2 scrolled off

    // The header is never selected, by key or message.
    CtlSendValue88(m_list, 0);
    // Asking for the header clears the selection that was on row 2.
    EXPECT_EQ(Selection(), LIST_NONE);
    Key(31);
    EXPECT_EQ(Selection(), 30u);
    // 30 data rows less the 9 that fit below the header; rows 22 to 30 are then in view.
    EXPECT_EQ(Top(), 21u);  // scrolled into view: the last page
    // Selecting a row above the view scrolls it in.
    Render();
    CtlSendValue88(m_list, 1);
    EXPECT_EQ(Top(), 0u);
}

// Expected order: a press gives SELECT and PRESS; a double click gives SELECT again, though the
// row is the same, and DOUBLE_CLICK; the release gives CLICK. Moving to another row ends the old
// hover before the new one starts, and the last message ends the hover that is left.
TEST_F(CtlList, PressesHoverAndReleasesBecomeNotifications) {
    Make(CTL_LIST_STYLE_OWNER_DRAW);
    AddRows(3);
    Render();
    FrameMsgMouse mouse{};
    mouse.x = 5;
    mouse.y = 85;  // the second row
    mouse.buttonState = 1;
    m_notes.clear();
    Deliver(FRAME_MSG_MOUSE_DOWN, &mouse);
    EXPECT_EQ(Selection(), 1u);
    mouse.doubleClick = 1;
    Deliver(FRAME_MSG_MOUSE_DOWN, &mouse);
    mouse.doubleClick = 0;
    mouse.buttonState = 0;
    Deliver(FRAME_MSG_MOUSE_UP, &mouse);
    Deliver(FRAME_MSG_MOUSE_MOVE, &mouse);
    mouse.y = 95;
    Deliver(FRAME_MSG_MOUSE_MOVE, &mouse);
    Deliver(FRAME_MSG_MOUSE_OVER, nullptr);
    std::vector<uint32_t> ids;
    for (auto& note : m_notes)
        ids.push_back(note.first);
    EXPECT_EQ(ids, (std::vector<uint32_t>{CTL_LIST_NOTIFY_SELECT, CTL_LIST_NOTIFY_PRESS,
                                          CTL_LIST_NOTIFY_SELECT, CTL_LIST_NOTIFY_DOUBLE_CLICK,
                                          CTL_LIST_NOTIFY_CLICK, CTL_LIST_NOTIFY_HOVER,
                                          CTL_LIST_NOTIFY_UNHOVER, CTL_LIST_NOTIFY_HOVER,
                                          CTL_LIST_NOTIFY_UNHOVER}));
    // Starts at 0, a valid row, so reading LIST_NONE afterwards shows that the hit test wrote its
    // answer.
    uint32_t row = 0, column = 0;
    // Three rows cover y 70 to 100, so 55 lies in the empty part.
    CtlListHit hit{5, 55, &row, &column};
    FrameSendMsg(m_list, CTL_LIST_MSG_HIT_TEST, &hit, nullptr);
    EXPECT_EQ(row, LIST_NONE);  // below the last row
}

}  // namespace
