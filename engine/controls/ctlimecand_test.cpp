#include <string>
#include <vector>

#include "engine/controls/ctlimecand.h"
#include "engine/controls/ctlscroll.h"
#include "engine/controls/ctltest.h"
#include "engine/controls/ctltextsel.h"
#include "platform/winsys/vkeys.h"
#include "platform/winsys/winsys.h"

namespace {

// A record as the frame system hands it on: the words, then the strings
// with their terminators as little-endian bytes.
struct CandRecord {
    std::vector<uint8_t> bytes;
    FrameMsgImeCandidates msg{};
};

std::vector<uint8_t> StringBytes(const std::vector<std::u16string>& strings) {
    std::vector<uint8_t> bytes;
    for (const std::u16string& s : strings)
        for (size_t i = 0; i <= s.size(); ++i) {
            char16_t c = i < s.size() ? s[i] : 0;
            bytes.push_back(uint8_t(c));
            bytes.push_back(uint8_t(c >> 8));
        }
    return bytes;
}

struct Cands {
    uint32_t vertical = 0;
    uint32_t count = 0;
    uint32_t firstLabel = 1;
    uint32_t selected = 0xffffffffu;
    uint32_t start = 0;
    uint32_t pageSize = 9;
    uint32_t curPageSize = 9;
};

class CtlImeCand : public CtlParentFixture {
protected:
    void SetUp() override {
        CtlParentFixture::SetUp();
        m_cand = FrameCreate(m_parent, 0x120, 1, CtlImeCandProc, nullptr);
        FrameSetPosition(m_cand, {0, 0}, {400, 20});
    }
    void TearDown() override {
        // A paging test leaves the key down in the window system.
        win::keybd_event(win::VK_NEXT, 0, win::KEYEVENTF_KEYUP, 0);
        win::keybd_event(win::VK_PRIOR, 0, win::KEYEVENTF_KEYUP, 0);
        CtlParentFixture::TearDown();
    }
    // Sends a page; the strings default to "c<index>" for the page.
    void Send(const Cands& c, std::vector<std::u16string> strings = {}, int cutBytes = 0) {
        if (strings.empty())
            for (uint32_t k = 0; k < c.curPageSize; ++k)
                strings.push_back(u"c" + std::u16string(1, char16_t(u'0' + (c.start + k) % 10)));
        CandRecord r;
        r.bytes = StringBytes(strings);
        r.bytes.resize(r.bytes.size() - size_t(cutBytes));
        uint32_t words[8] = {c.vertical, c.count,       c.firstLabel,           c.selected,
                             c.start,    c.pageSize,    c.curPageSize,          uint32_t(r.bytes.size())};
        std::copy(words, words + 8, r.msg.words);
        r.msg.data = r.bytes.data();
        FrameSendMsg(m_cand, CTL_IMECAND_MSG_SET, &r.msg, nullptr);
    }
    uint32_t Child(uint32_t code) const { return FrameGetChild(m_cand, code); }
    uint32_t Slot(uint32_t k) const { return Child(CTL_IMECAND_CHILD_CANDIDATE_FIRST + k); }
    // Each slot as "<label>:<text>", "-" when hidden, "~" marks a disabled one,
    // "*" the selected one.
    std::string Slots() const {
        std::string out;
        for (uint32_t k = 0; k < CTL_IMECAND_SLOTS; ++k) {
            uint32_t slot = Slot(k);
            if (!FrameIsShown(slot)) {
                out += "- ";
                continue;
            }
            CtlTextSelNumber number{};
            FrameSendMsg(slot, CTLTEXTSEL_MSG_GET_NUMBER, nullptr, &number);
            CArray<char16_t> text;
            CtlTextSelectableGetText(slot, &text);
            std::u16string t = text.Ptr();
            out += std::to_string(number.number) + ":" + std::string(t.begin(), t.end());
            if (!FrameIsEnabled(slot))
                out += "~";
            if (CtlQueryValue74(slot))
                out += "*";
            out += " ";
        }
        return out;
    }
    std::string PageText() const {
        CArray<char16_t> text;
        CtlTextGetText(Child(CTL_IMECAND_CHILD_PAGE_TEXT), &text);
        std::u16string t = text.Ptr();
        return std::string(t.begin(), t.end());
    }
    std::vector<std::string> WindowOps() const {
        std::vector<std::string> ops;
        for (const std::string& entry : GrTestTrace(m_device))
            if (entry.rfind("window:", 0) == 0)
                ops.push_back(entry);
        return ops;
    }
    static bool KeyDown(int vk) { return win::GetAsyncKeyState(vk) & 0x8000; }

    uint32_t m_cand = 0;
};

TEST_F(CtlImeCand, CtlImeCandLabelsRunOneToNineThenZero) {
    Send({.count = 30, .pageSize = 10, .curPageSize = 10});
    EXPECT_EQ(Slots(), "1:c0 2:c1 3:c2 4:c3 5:c4 6:c5 7:c6 8:c7 9:c8 0:c9 ");
    // A page of nine leaves the tenth slot hidden; a short last page shows
    // its empty slots disabled.
    Send({.count = 25, .start = 18, .pageSize = 9, .curPageSize = 7});
    EXPECT_EQ(Slots(), "1:c8 2:c9 3:c0 4:c1 5:c2 6:c3 7:c4 8:~ 9:~ - ");
    // Labels start where the input method says.
    Send({.count = 3, .firstLabel = 0, .pageSize = 3, .curPageSize = 3});
    EXPECT_EQ(Slots(), "0:c0 1:c1 2:c2 - - - - - - - ");
}

TEST_F(CtlImeCand, CtlImeCandPageTextAndPagingChildren) {
    uint32_t next = Child(CTL_IMECAND_CHILD_PAGE_NEXT), prev = Child(CTL_IMECAND_CHILD_PAGE_PREV);
    uint32_t bar = Child(CTL_IMECAND_CHILD_SCROLL), text = Child(CTL_IMECAND_CHILD_PAGE_TEXT);
    struct Case {
        Cands c;
        const char* pageText;  // null: hidden
        bool buttons, nextOn, prevOn, scroll;
    } const cases[] = {
        // Nothing selected: page number and page count, no paging children.
        {{.count = 20, .start = 9, .pageSize = 9, .curPageSize = 9}, "2/3", false, false, false, false},
        {{.count = 18, .start = 9, .pageSize = 9, .curPageSize = 9}, "2/2", false, false, false, false},
        // Selected: the selection and the count; buttons by the page's place.
        {{.count = 20, .selected = 12, .start = 9, .pageSize = 9, .curPageSize = 9}, "13/20", true, true, true, false},
        {{.count = 20, .selected = 0, .start = 0, .pageSize = 9, .curPageSize = 9}, "1/20", true, true, false, false},
        {{.count = 20, .selected = 19, .start = 18, .pageSize = 9, .curPageSize = 2}, "20/20", true, false, true, false},
        // A page size of 0 is one page, not a division by zero.
        {{.count = 5, .start = 0, .pageSize = 0, .curPageSize = 0}, "1/5", false, false, false, false},
        // A vertical list scrolls instead, and has no page text.
        {{.vertical = 1, .count = 20, .selected = 3, .start = 2, .pageSize = 5, .curPageSize = 5}, nullptr, false, false, false, true},
        {{.vertical = 1, .count = 20, .start = 2, .pageSize = 5, .curPageSize = 5}, nullptr, false, false, false, false},
    };
    for (const Case& c : cases) {
        Send(c.c);
        SCOPED_TRACE(c.pageText ? c.pageText : "vertical");
        EXPECT_EQ(FrameIsShown(text), c.pageText != nullptr);
        if (c.pageText) {
            EXPECT_EQ(PageText(), c.pageText);
        }
        EXPECT_EQ(FrameIsShown(next), c.buttons);
        EXPECT_EQ(FrameIsShown(prev), c.buttons);
        if (c.buttons) {
            EXPECT_EQ(FrameIsEnabled(next), c.nextOn);
            EXPECT_EQ(FrameIsEnabled(prev), c.prevOn);
        }
        EXPECT_EQ(FrameIsShown(bar), c.scroll);
    }
    // The last case but one set the bar up from the record.
    uint32_t min = 9, max = 0;
    Send({.vertical = 1, .count = 20, .selected = 3, .start = 2, .pageSize = 5, .curPageSize = 5});
    CtlQueryPair74(bar, &min, &max);
    EXPECT_EQ(min, 0u);
    EXPECT_EQ(max, 19u);
    EXPECT_EQ(CtlQueryValue72(bar), 5u);
    EXPECT_EQ(CtlQueryValue73(bar), 2u);
}

TEST_F(CtlImeCand, CtlImeCandChoosingASlotSelectsAndCloses) {
    Send({.count = 25, .selected = 18, .start = 18, .pageSize = 9, .curPageSize = 7});
    SendMouse(Slot(2), FRAME_MSG_MOUSE_DOWN, true);
    EXPECT_EQ(WindowOps(), (std::vector<std::string>{"window:3,0,20", "window:2,0,0"}));
    // With nothing selected the slots cannot be chosen.
    Send({.count = 25, .start = 18, .pageSize = 9, .curPageSize = 7});
    SendMouse(Slot(1), FRAME_MSG_MOUSE_DOWN, true);
    EXPECT_EQ(WindowOps().size(), 2u);
}

// The layout flags of the number record once the classes below have seen
// it (the slot class changes the record in place).
int g_numberFlags = -1;

int RecordNumberFlagsProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    int result = FrameDefProc(hdr, msg, out);
    if (hdr->msgId == CTLTEXTSEL_MSG_DRAW_NUMBER)
        g_numberFlags = static_cast<FrameMsgTextArgs*>(msg)->value2;
    return result;
}

// The selection key sits centred in its column.
TEST_F(CtlImeCand, CtlImeCandLabelIsCentredInItsColumn) {
    Send({.vertical = 1, .count = 1, .selected = 0, .pageSize = 1, .curPageSize = 1}, {u"ab"});
    FrameSubclass(Slot(0), RecordNumberFlagsProc, 0);
    FrameSetPosition(m_cand, {0, 0}, FrameCalcSize(m_cand, {0, 0}));
    FrameLayoutPass();
    g_numberFlags = -1;
    FrameRender(0);
    ASSERT_NE(g_numberFlags, -1);
    EXPECT_TRUE(g_numberFlags & FRAME_TEXT_CENTER);
}

TEST_F(CtlImeCand, CtlImeCandHighlightFollowsTheSelection) {
    Send({.count = 20, .selected = 10, .start = 9, .pageSize = 9, .curPageSize = 9});
    EXPECT_EQ(Slots(), "1:c9 2:c0* 3:c1 4:c2 5:c3 6:c4 7:c5 8:c6 9:c7 - ");
    Send({.count = 20, .selected = 13, .start = 9, .pageSize = 9, .curPageSize = 9});
    EXPECT_EQ(Slots(), "1:c9 2:c0 3:c1 4:c2 5:c3* 6:c4 7:c5 8:c6 9:c7 - ");
    // Off the page, and then no selection at all: nothing is marked.
    Send({.count = 20, .selected = 2, .start = 9, .pageSize = 9, .curPageSize = 9});
    EXPECT_EQ(Slots(), "1:c9 2:c0 3:c1 4:c2 5:c3 6:c4 7:c5 8:c6 9:c7 - ");
    Send({.count = 20, .selected = 13, .start = 9, .pageSize = 9, .curPageSize = 9});
    Send({.count = 20, .start = 9, .pageSize = 9, .curPageSize = 9});
    EXPECT_EQ(Slots(), "1:c9 2:c0 3:c1 4:c2 5:c3 6:c4 7:c5 8:c6 9:c7 - ");
    EXPECT_FALSE(CtlQueryValue73(Slot(4)));  // and not selectable
}

TEST_F(CtlImeCand, CtlImeCandPagingButtonsPressPageKeys) {
    Send({.count = 20, .selected = 12, .start = 9, .pageSize = 9, .curPageSize = 9});
    EXPECT_FALSE(KeyDown(win::VK_NEXT));
    CtlBtnClick(Child(CTL_IMECAND_CHILD_PAGE_NEXT));
    EXPECT_TRUE(KeyDown(win::VK_NEXT));
    EXPECT_FALSE(KeyDown(win::VK_PRIOR));
    CtlBtnClick(Child(CTL_IMECAND_CHILD_PAGE_PREV));
    EXPECT_TRUE(KeyDown(win::VK_PRIOR));
    EXPECT_TRUE(WindowOps().empty());
}

TEST_F(CtlImeCand, CtlImeCandScrollBarStepsMoveThePageStart) {
    uint32_t bar = Child(CTL_IMECAND_CHILD_SCROLL);
    struct Case {
        uint32_t start, notifyId;
        uintptr_t value;
        const char* op;
    } const cases[] = {
        {5, CTL_SCROLL_NOTIFY_STEP_FORWARD, 0, "window:4,0,6"},
        {5, CTL_SCROLL_NOTIFY_STEP_BACK, 0, "window:4,0,4"},
        {5, CTL_SCROLL_NOTIFY_PAGE_FORWARD, 0, "window:4,0,9"},
        {5, CTL_SCROLL_NOTIFY_PAGE_BACK, 0, "window:4,0,1"},
        {5, CTL_SCROLL_NOTIFY_POSITION, 12, "window:4,0,12"},
        // At the ends the bar's range holds the page start.
        {0, CTL_SCROLL_NOTIFY_STEP_BACK, 0, "window:4,0,0"},
        {2, CTL_SCROLL_NOTIFY_PAGE_BACK, 0, "window:4,0,0"},
        {25, CTL_SCROLL_NOTIFY_STEP_FORWARD, 0, "window:4,0,25"},  // the last page
    };
    for (const Case& c : cases) {
        Send({.vertical = 1, .count = 30, .selected = c.start, .start = c.start, .pageSize = 5,
              .curPageSize = 5});
        size_t before = WindowOps().size();
        FrameNotifyParent(bar, c.notifyId, reinterpret_cast<void*>(c.value), nullptr);
        ASSERT_EQ(WindowOps().size(), before + 1) << c.op;
        EXPECT_EQ(WindowOps().back(), c.op);
    }
}

// The input method's page sizes and strings are outside input.
TEST_F(CtlImeCand, CtlImeCandRecordIsBounded) {
    std::vector<std::u16string> many;
    for (int i = 0; i < 25; ++i)
        many.push_back(u"x" + std::u16string(1, char16_t(u'a' + i)));
    Send({.count = 100, .selected = 3, .start = 0, .pageSize = 25, .curPageSize = 25}, many);
    EXPECT_EQ(Slots(), "1:xa 2:xb 3:xc 4:xd* 5:xe 6:xf 7:xg 8:xh 9:xi 0:xj ");
    // Strings cut by the record's length: the last is cut, the rest empty.
    Send({.count = 4, .pageSize = 4, .curPageSize = 4}, {u"ab", u"cd"}, 3);
    EXPECT_EQ(Slots(), "1:ab 2:c 3: 4: - - - - - - ");
    // A selection past every page start does not overflow into the page.
    Send({.count = 100, .selected = 5, .start = 0xfffffffe, .pageSize = 9, .curPageSize = 9});
    EXPECT_EQ(Slots().find('*'), std::string::npos);
}

TEST_F(CtlImeCand, CtlImeCandLayoutFromTheRightEdge) {
    Send({.count = 20, .selected = 12, .start = 9, .pageSize = 3, .curPageSize = 3});
    FrameSize size = FrameCalcSize(m_cand, {0, 0});
    FrameSetPosition(m_cand, {0, 0}, size);
    FrameLayoutPass();
    auto rect = [&](uint32_t code) { return FrameGetFrameRect(Child(code)); };
    FrameRectF window = FrameGetFrameRect(m_cand);
    FrameRectF text = rect(CTL_IMECAND_CHILD_PAGE_TEXT), next = rect(CTL_IMECAND_CHILD_PAGE_NEXT),
               prev = rect(CTL_IMECAND_CHILD_PAGE_PREV);
    // Page text at the right edge, 6 to its left the next button, then
    // the previous button with no gap, then 2 and the slots.
    EXPECT_FLOAT_EQ(text.x1, window.x1);
    EXPECT_FLOAT_EQ(next.x1, text.x0 - 6);
    EXPECT_FLOAT_EQ(prev.x1, next.x0);
    float x = window.x0;
    for (uint32_t k = 0; k < 3; ++k) {
        FrameRectF slot = FrameGetFrameRect(Slot(k));
        EXPECT_FLOAT_EQ(slot.x0, x) << k;
        EXPECT_FLOAT_EQ(slot.y1 - slot.y0, window.y1 - window.y0) << k;
        x = slot.x1;
    }
    EXPECT_FLOAT_EQ(x, prev.x0 - 2);

    // Vertical: slots stacked from the top, as wide as the room left of
    // the scroll bar; the window at least 60 wide.
    Send({.vertical = 1, .count = 20, .selected = 12, .start = 9, .pageSize = 3, .curPageSize = 3});
    size = FrameCalcSize(m_cand, {0, 0});
    EXPECT_GE(size.w, 60.0f);
    FrameSetPosition(m_cand, {0, 0}, size);
    FrameLayoutPass();
    window = FrameGetFrameRect(m_cand);
    FrameRectF bar = rect(CTL_IMECAND_CHILD_SCROLL);
    EXPECT_FLOAT_EQ(bar.x1, window.x1);
    float y = window.y1;
    for (uint32_t k = 0; k < 3; ++k) {
        FrameRectF slot = FrameGetFrameRect(Slot(k));
        EXPECT_FLOAT_EQ(slot.y1, y) << k;
        EXPECT_FLOAT_EQ(slot.x0, window.x0) << k;
        EXPECT_FLOAT_EQ(slot.x1, bar.x0) << k;
        y = slot.y0;
    }
    FrameRender(0);  // draws the background and the rows
}

// What the reading window draws, as a class laid over it sees it: the
// highlight (draw element 1) and the string records.
struct ReadingDraw {
    uint32_t what;  // 1 highlight, 71 a string
    FrameRectF rect;
    uint32_t layerOrFlags;
};
std::vector<ReadingDraw> g_readingDrawn;

int RecordReadingProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    if (hdr->msgId == FRAME_MSG_DRAW_CONTENT) {
        auto* draw = static_cast<const FrameMsgDraw*>(msg);
        if (draw->element == 1)
            g_readingDrawn.push_back({1, draw->rect, draw->layer});
    } else if (hdr->msgId == CTL_IMEREADING_MSG_DRAW_TEXT) {
        auto* record = static_cast<const FrameTextRecord*>(msg);
        g_readingDrawn.push_back({71, record->rect, record->layoutFlags});
    }
    return FrameDefProc(hdr, msg, out);
}

class CtlImeReading : public CtlParentFixture {
protected:
    void SetUp() override {
        CtlParentFixture::SetUp();
        m_reading = FrameCreate(m_parent, 0x120, 2, CtlImeReadingProc, nullptr);
    }
    void Send(uint32_t sideBySide, uint32_t count, uint32_t highlight,
              const std::vector<std::u16string>& strings, uint32_t cutBytes = 0) {
        std::vector<uint8_t> bytes = StringBytes(strings);
        bytes.resize(bytes.size() - cutBytes);
        FrameMsgImeReading msg{{sideBySide, count, highlight, uint32_t(bytes.size())}, bytes.data()};
        FrameSendMsg(m_reading, CTL_IMEREADING_MSG_SET, &msg, nullptr);
    }
    FrameSize Size() { return FrameCalcSize(m_reading, {0, 0}); }
    FrameSize Text(const std::u16string& s) {
        FrameRectF box{0, 0, 1e6f, 1e6f};
        return FrameMeasureText(m_reading, s.c_str(), 0xffffffffu, &box, FRAME_TEXT_SINGLE_LINE,
                                FRAME_TEXT_STYLE_DEFAULT, 0, nullptr);
    }
    uint32_t m_reading = 0;
};

TEST_F(CtlImeReading, CtlImeReadingStackedIsFourLinesTall) {
    const float h = FrameGetFontHeight(m_reading);
    ASSERT_GT(h, 0);
    Send(0, 1, 0, {u"ka"});
    FrameSize one = Size();
    FrameSize ka = Text(u"ka");
    ASSERT_FLOAT_EQ(ka.h, h);
    // Insets: 3 left and right, 2 top and bottom.
    EXPECT_FLOAT_EQ(one.h, 4 * h + 6 + 4);
    EXPECT_FLOAT_EQ(one.w, std::max(h, ka.w) + 6);
    // Five strings: their heights and 2 between each.
    Send(0, 5, 0, {u"a", u"b", u"c", u"d", u"e"});
    EXPECT_FLOAT_EQ(Size().h, 5 * h + 8 + 4);
    Send(0, 0, 0, {});
    EXPECT_FLOAT_EQ(Size().h, 4 * h + 6 + 4);
}

TEST_F(CtlImeReading, CtlImeReadingSideBySideWidth) {
    const float h = FrameGetFontHeight(m_reading);
    Send(1, 3, 1, {u"ni", u"hao", u"ma"});
    FrameSize size = Size();
    EXPECT_FLOAT_EQ(size.w, Text(u"ni").w + Text(u"hao").w + Text(u"ma").w + 6 + 6);
    EXPECT_FLOAT_EQ(size.h, h + 4);
    Send(1, 1, 0, {u"ni"});
    EXPECT_FLOAT_EQ(Size().w, Text(u"ni").w + 6);
}

TEST_F(CtlImeReading, CtlImeReadingDrawsStringsInPlace) {
    const float h = FrameGetFontHeight(m_reading);
    FrameSubclass(m_reading, RecordReadingProc, 0);
    // Stacked: from the top down, 2 apart, the highlighted one marked
    // across the width in content layer 4.
    Send(0, 3, 1, {u"a", u"bb", u"c"});
    FrameSetPosition(m_reading, {0, 0}, {100, 4 * h + 10});
    FrameLayoutPass();
    g_readingDrawn.clear();
    FrameRender(0);
    const float top = 4 * h + 6;  // the client height
    ASSERT_EQ(g_readingDrawn.size(), 4u);
    EXPECT_EQ(g_readingDrawn[0].what, 71u);
    EXPECT_FLOAT_EQ(g_readingDrawn[0].rect.y1, top);
    EXPECT_EQ(g_readingDrawn[0].layerOrFlags, uint32_t(FRAME_TEXT_SINGLE_LINE));
    EXPECT_EQ(g_readingDrawn[1].what, 1u);
    EXPECT_EQ(g_readingDrawn[1].layerOrFlags, 4u);
    EXPECT_FLOAT_EQ(g_readingDrawn[1].rect.y1, top - h - 2);
    EXPECT_FLOAT_EQ(g_readingDrawn[1].rect.y0, top - 2 * h - 2);
    EXPECT_FLOAT_EQ(g_readingDrawn[1].rect.x0, 0);
    EXPECT_FLOAT_EQ(g_readingDrawn[1].rect.x1, 94);
    EXPECT_EQ(g_readingDrawn[2].what, 71u);
    EXPECT_FLOAT_EQ(g_readingDrawn[2].rect.y1, top - h - 2);
    EXPECT_FLOAT_EQ(g_readingDrawn[3].rect.y1, top - 2 * h - 4);

    // Side by side: each string 3 right of the one before, no highlight.
    Send(1, 2, 0, {u"ab", u"c"});
    g_readingDrawn.clear();
    FrameRender(0);
    ASSERT_EQ(g_readingDrawn.size(), 2u);
    EXPECT_FLOAT_EQ(g_readingDrawn[0].rect.x0, 0);
    EXPECT_FLOAT_EQ(g_readingDrawn[1].rect.x0, Text(u"ab").w + 3);
    EXPECT_EQ(g_readingDrawn[1].layerOrFlags,
              uint32_t(FRAME_TEXT_SINGLE_LINE | FRAME_TEXT_VCENTER));
}

TEST_F(CtlImeReading, CtlImeReadingRecordIsBounded) {
    std::vector<std::u16string> many(30, u"w");
    Send(0, 30, 25, many);
    const float h = FrameGetFontHeight(m_reading);
    EXPECT_FLOAT_EQ(Size().h, 20 * h + 38 + 4);  // twenty strings at most
    // Strings past the record's end are empty; the count stands.
    Send(1, 3, 0, {u"abc", u"de"}, 5);
    EXPECT_FLOAT_EQ(Size().w, Text(u"abc").w + 6 + 6);
    FrameSetPosition(m_reading, {0, 0}, Size());
    FrameRender(0);
}

}  // namespace
