/*
 * Exercises the rich text control through a parent frame whose hook records the notifications it
 * receives, so each test can compare what the control reported. A test creates a control from
 * coded text, runs one text update and one render, then inspects the child frames made for links
 * and images. Synthetic mouse messages go straight to those children, and the results come back
 * through the recorded notes. The recorders are shared by the whole fixture, so a test clears them
 * before the step it wants to observe.
 */
#include <string>
#include <vector>

#include "engine/controls/ctl.h"
#include "engine/controls/ctlinput.h"
#include "engine/frame/frametest.h"
#include "engine/text/text.h"

namespace {

class CtlTextMlCtl : public FrmFixture {
protected:
    void SetUp() override {
        FrmFixture::SetUp();
        m_parent = FrameCreate(0, 0, 0, FrmTopProc, nullptr);
        FrameSetPosition(m_parent, {0, 0}, {400, 400});
        g_frmHooks[{m_parent, FRAME_MSG_CHILD_NOTIFY}] = [this](const FrameMsgHdr*, void* msg,
                                                                  void*) {
            auto* notify = static_cast<FrameMsgNotify*>(msg);
            if (notify->notifyId == CTLTEXTML_NOTIFY_LINKS) {
                auto* links = static_cast<const CtlTextMlLinks*>(notify->data);
                m_links.clear();
                // Kept apart from the list itself, because an empty m_links cannot tell a null
                // item pointer from a valid pointer with a count of zero.
                m_linkItemsNull = links->items == nullptr;
                for (uint32_t i = 0; i < links->count; ++i)
                    m_links.push_back(std::to_string(links->items[i].linkId) + ":" +
                                      Narrow(links->items[i].text));
            } else if (notify->notifyId >= FRAME_NOTIFY_EX) {
                // The data pointer is read as a plain number here, not followed: for a link click
                // it holds the link id, for a language change the tag.
                m_notes.push_back({notify->notifyId, uint32_t(uintptr_t(notify->data))});
            }
            return 0;
        };
    }
    // Cuts each UTF-16 unit down to one char, which suits the ASCII strings used in these tests
    // but would garble other text.
    static std::string Narrow(std::u16string_view text) {
        return std::string(text.begin(), text.end());
    }
    // The text update has to come before the render: it delivers the resolved text, and the render
    // then lays it out and makes the child frames the tests look for. The default width of 100 is
    // narrow enough to wrap the longer link text.
    uint32_t Make(uint32_t styles, const char16_t* coded, float width = 100) {
        uint32_t id = FrameCreate(m_parent, styles, 0, CtlTextMlProc, const_cast<char16_t*>(coded));
        FrameSetPosition(id, {0, 0}, {width, 200});
        TextUpdate(0);
        FrameRender(0);
        return id;
    }
    // Walks the direct children and keeps those with the given code. The tests find link text
    // under 2, images inside a link under 1 and other images under 0.
    std::vector<uint32_t> Children(uint32_t id, uint32_t code) {
        std::vector<uint32_t> out;
        for (uint32_t c = FrameGetRelative(id, FRAME_REL_FIRST_CHILD, 0); c;
             c = FrameGetRelative(id, FRAME_REL_NEXT_CHILD, c))
            if (FrameGetCode(c) == code)
                out.push_back(c);
        return out;
    }

    uint32_t m_parent = 0;
    std::vector<std::pair<uint32_t, uint32_t>> m_notes;
    std::vector<std::string> m_links;
    bool m_linkItemsNull = false;
};

TEST_F(CtlTextMlCtl, ALinkOverTwoLinesMakesTwoButtons) {
    uint32_t ml = Make(0, u"see <a=5 text=go>aaaa bbbb cccc dddd</a> end");
    std::vector<uint32_t> links = Children(ml, 2);
    ASSERT_EQ(links.size(), 2u);
    char16_t buffer[64];
    CtlTextMlGetAnchorText(ml, 5, buffer, 64);
    // The text of both buttons comes back joined. Finding "aaaa" at position 0 also shows that the
    // leading "see " is not counted as part of the link.
    std::string joined = Narrow(buffer);
    EXPECT_EQ(joined.find("aaaa"), 0u) << joined;
    EXPECT_NE(joined.find("dddd"), std::string::npos) << joined;
    CtlTextMlGetAnchorParam(ml, 5, buffer, 64);
    EXPECT_EQ(std::u16string(buffer), u"go");
    // Plants a marker, so that a call which writes even an empty string for the unknown id 6 would
    // be noticed.
    buffer[0] = u'!';
    CtlTextMlGetAnchorText(ml, 6, buffer, 64);  // no such link: untouched
    EXPECT_EQ(buffer[0], u'!');
    // The two lines sit one below the other.
    EXPECT_GT(FrameGetFrameRect(links[0]).y0, FrameGetFrameRect(links[1]).y0);

    // Clicking either line reports the link.
    for (uint32_t link : links) {
        m_notes.clear();
        FrameMsgMouse mouse{};
        mouse.value = 1;
        FrameSendInternal(FrameFromId(link), FRAME_MSG_MOUSE_DOWN, &mouse, nullptr);
        FrameSendInternal(FrameFromId(link), FRAME_MSG_MOUSE_UP, &mouse, nullptr);
        // Comparing the whole vector also proves that a press and release together give one note,
        // not two: notification 7 with link id 5.
        EXPECT_EQ(m_notes, (std::vector<std::pair<uint32_t, uint32_t>>{{7, 5}}));
    }
    // The text outside the link is drawn by the control itself.
    const HGrModel* models;
    EXPECT_GE(FrameContentGetModels(ml, 6, &models), 1u);
}

TEST_F(CtlTextMlCtl, LinkListStyleAndEmptyText) {
    uint32_t listed = Make(CTLTEXTML_STYLE_LINK_LIST, u"x <a=3>one</a> <a=4>two</a>");
    EXPECT_TRUE(Children(listed, 2).empty());
    EXPECT_EQ(m_links, (std::vector<std::string>{"3:one", "4:two"}));
    // The previous control left two entries in m_links, so finding it empty afterwards proves that
    // a list was sent even for text without links.
    Make(CTLTEXTML_STYLE_LINK_LIST, u"no links");
    EXPECT_TRUE(m_links.empty());
    EXPECT_TRUE(m_linkItemsNull);

    // Null coded text must behave as empty text: no width, no models in layer 6, and a terminated
    // empty string when the text is read.
    uint32_t empty = Make(0, nullptr);
    EXPECT_EQ(FrameCalcSize(empty, {100, 100}).w, 0);
    const HGrModel* models;
    EXPECT_EQ(FrameContentGetModels(empty, 6, &models), 0u);
    CtlSendMsg70(empty);  // no filter, no text: nothing
    CArray<char16_t> text;
    CtlTextMlGetText(empty, &text);
    EXPECT_EQ(std::u16string(text.Ptr()), u"");
}

TEST_F(CtlTextMlCtl, LanguageChangeAndColours) {
    uint32_t ml = Make(0, u"a <a=1>b</a>");
    m_notes.clear();
    FrameSetLanguage(3, 3);  // tag 1
    CArray<char16_t> coded;
    // Read before the next text update, so this checks that the coded text stays available while
    // its new resolution is still pending.
    CtlTextMlGetCodedText(ml, &coded);
    EXPECT_EQ(std::u16string(coded.Ptr()), u"a <a=1>b</a>");
    TextUpdate(0);
    EXPECT_EQ(m_notes, (std::vector<std::pair<uint32_t, uint32_t>>{{9, 1}}));
    FrameRender(0);
    ASSERT_EQ(Children(ml, 2).size(), 1u);
    // The child's frame id serves as its identity: a new layout makes a new button with another
    // id, so equal ids mean the old button was kept.
    uint32_t before = Children(ml, 2)[0];
    uint32_t same = 0xff64beeb;
    CtlSendValue75(ml, reinterpret_cast<uintptr_t>(&same));
    FrameRender(0);
    EXPECT_EQ(Children(ml, 2)[0], before);  // unchanged: not laid out again
    uint32_t red = 0xffff0000, got = 0;
    CtlSendValue75(ml, reinterpret_cast<uintptr_t>(&red));
    FrameRender(0);
    ASSERT_EQ(Children(ml, 2).size(), 1u);
    EXPECT_NE(Children(ml, 2)[0], before);
    FrameSendMsg(Children(ml, 2)[0], CTLTEXTBTN_MSG_GET_COLOR, &got, nullptr);
    EXPECT_EQ(got, red);
}

// An image inside a link is pressed like the link; one outside lets the
// mouse through.
TEST_F(CtlTextMlCtl, ImagesInsideLinksArePressable) {
    uint32_t ml = Make(0, nullptr, 300);
    const char16_t* files[] = {u"art/pic.tga"};
    // Both tags name image 0, so a single file entry is enough for two separate child frames.
    CtlTextMlImages images{u"<a=3><img=0 size=(16,16)></a> and <img=0 size=(16,16)>", 1, files};
    FrameSendMsg(ml, CTLTEXTML_MSG_SET_WITH_IMAGES, &images, nullptr);
    TextUpdate(0);
    FrameRender(0);
    std::vector<uint32_t> inLink = Children(ml, 1), plain = Children(ml, 0);
    ASSERT_EQ(inLink.size(), 1u);
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_EQ(FrameGetMouseFlags(inLink[0]), uint32_t(FRAME_MOUSE_BUTTON0 | FRAME_MOUSE_MOTION));
    EXPECT_EQ(FrameGetMouseFlags(plain[0]), 0u);
    EXPECT_EQ(FrameGetSize(inLink[0]).w, 16);
    m_notes.clear();
    FrameMsgMouse mouse{};
    mouse.value = 1;
    FrameSendInternal(FrameFromId(inLink[0]), FRAME_MSG_MOUSE_DOWN, &mouse, nullptr);
    // No release was sent, so an image in a link reports its click on the press alone.
    EXPECT_EQ(m_notes, (std::vector<std::pair<uint32_t, uint32_t>>{
                           {CTLTEXTML_NOTIFY_LINK_CLICKED, 3}}));
}

}  // namespace
