/*
 * Exercises the plain text control through the frame system: coded texts that resolve late, sizes,
 * colours, glyph models and clicks. The fixture's parent frame has a hook that records child
 * notifications, and Make puts a text control under it. A coded text stays empty until TextUpdate
 * delivers the answer, so the tests check the state before and after that call. Shown reads the
 * resolved text, Stored the text as set, and Drawn renders and reads the glyph models back.
 */
#include <string>
#include <vector>

#include "engine/controls/ctl.h"
#include "engine/frame/frameinputtest.h"
#include "engine/text/text.h"

namespace {

class CtlText : public InFixture {
protected:
    void SetUp() override {
        InFixture::SetUp();
        m_parent = FrameCreate(0, 0, 0, FrmTopProc, nullptr);
        FrameSetPosition(m_parent, {0, 0}, {400, 400});
        // Ids below FRAME_NOTIFY_EX are dropped, so m_notes holds just the extended notifications,
        // with their data narrowed to 32 bits.
        g_frmHooks[{m_parent, FRAME_MSG_CHILD_NOTIFY}] = [this](const FrameMsgHdr*, void* msg,
                                                                  void*) {
            auto* notify = static_cast<FrameMsgNotify*>(msg);
            if (notify->notifyId >= FRAME_NOTIFY_EX)
                m_notes.push_back({notify->notifyId, uint32_t(uintptr_t(notify->data))});
            return 0;
        };
    }
    uint32_t Make(uint32_t styles, const char16_t* coded) {
        uint32_t id = FrameCreate(m_parent, styles, 0, CtlTextProc, const_cast<char16_t*>(coded));
        FrameSetPosition(id, {0, 0}, {200, 40});
        // Whatever creation and placement sent is dropped here. Notes of controls made earlier go
        // too, so make all controls before the step to be checked.
        m_notes.clear();
        return id;
    }
    std::u16string Shown(uint32_t id) {
        CArray<char16_t> text;
        CtlTextGetText(id, &text);
        return text.Ptr();
    }
    std::u16string Stored(uint32_t id) {
        CArray<char16_t> text;
        CtlSendOut70(id, &text);
        return text.Ptr();
    }
    std::u16string Drawn(uint32_t id) {
        // The models come from a render pass, so it has to run before the query.
        FrameRender(0);
        const HGrModel* models;
        std::u16string out;
        for (unsigned i = 0, n = FrameContentGetModels(id, 6, &models); i < n; ++i)
            out += GrTestModelText(models[i]);
        return out;
    }

    uint32_t m_parent = 0;
    std::vector<std::pair<uint32_t, uint32_t>> m_notes;  // {notification, data}
};

TEST_F(CtlText, ResolvesCodedTextsAgainAfterALanguageChange) {
    uint32_t coded = Make(0, u"Hello");
    uint32_t plain = Make(0, nullptr);
    CtlTextSetText(plain, u"Plain");
    EXPECT_EQ(Shown(coded), u"");  // still resolving
    EXPECT_EQ(Stored(coded), u"Hello");
    EXPECT_EQ(Drawn(coded), u"");
    TextUpdate(0);
    EXPECT_EQ(Shown(coded), u"Hello");
    EXPECT_EQ(Drawn(coded), u"Hello");
    EXPECT_EQ(Shown(plain), u"Plain");
    EXPECT_EQ(Drawn(plain), u"Plain");
    // One note in all: the coded text reports its resolution with tag 0, while setting the plain
    // text sends none.
    EXPECT_EQ(m_notes, (std::vector<std::pair<uint32_t, uint32_t>>{{6, 0}}));

    // Only the coded text is resolved again, with the broadcast's tag.
    m_notes.clear();
    FrameSetLanguage(2, 3);  // tag 1, the screen left as it is
    EXPECT_EQ(Shown(coded), u"");
    EXPECT_EQ(Stored(coded), u"Hello");
    TextUpdate(0);
    EXPECT_EQ(Shown(coded), u"Hello");
    EXPECT_EQ(Shown(plain), u"Plain");
    EXPECT_EQ(m_notes, (std::vector<std::pair<uint32_t, uint32_t>>{{6, 1}}));

    // A plain text set while a coded one resolves is not replaced by the
    // late answer.
    CtlTextSetCodedText(plain, u"Late");
    CtlTextSetText(plain, u"Kept");
    TextUpdate(0);
    EXPECT_EQ(Shown(plain), u"Kept");
    EXPECT_EQ(Stored(plain), u"Kept");

    // A new coded text replaces the old one; nothing is left of it.
    CtlTextSetCodedText(coded, u"Bye");
    TextUpdate(0);
    EXPECT_EQ(Shown(coded), u"Bye");
    EXPECT_EQ(Stored(coded), u"Bye");
    EXPECT_EQ(Drawn(coded), u"Bye");
}

TEST_F(CtlText, EmptyMeasuresAndColours) {
    uint32_t empty = Make(0, nullptr);
    uint32_t oneLine = Make(CTLTEXT_STYLE_NO_WORD_WRAP, nullptr);
    EXPECT_EQ(FrameCalcSize(empty, {100, 100}).w, 0);
    EXPECT_EQ(FrameCalcSize(empty, {100, 100}).h, 0);
    // Without word wrap an empty text still measures one line high; the wrapping control above
    // measures zero.
    EXPECT_EQ(FrameCalcSize(oneLine, {100, 100}).h, FrameGetFontHeight(oneLine));
    EXPECT_EQ(Drawn(empty), u"");
    EXPECT_EQ(Stored(empty), u"");

    CtlTextSetText(empty, u"abc");
    FrameSize size = FrameCalcSize(empty, {100, 100});
    EXPECT_GT(size.w, 0);
    EXPECT_GT(size.h, 0);
    uint32_t red = 0xffff0000;
    // The colour travels by address, so it has to sit in a variable.
    CtlSendValue74(empty, reinterpret_cast<uintptr_t>(&red));
    EXPECT_EQ(CtlQueryValue71(empty), red);
    EXPECT_EQ(Drawn(empty), u"abc");
    EXPECT_ASSERT(CtlTextSetText(empty, nullptr), "text");
    EXPECT_ASSERT(CtlTextSetCodedText(empty, nullptr), "codedText");
}

// The model variant keeps its glyph models and recolours them in place.
TEST_F(CtlText, ModelColourRecoloursWithoutALayout) {
    uint32_t text = Make(CTLTEXT_STYLE_MODEL, nullptr);
    CtlTextSetText(text, u"Gold");
    EXPECT_EQ(Drawn(text), u"Gold");
    const HGrModel* models;
    ASSERT_EQ(FrameContentGetModels(text, 6, &models), 1u);
    // The handle is copied so that the later check looks at this same model, not at one fetched
    // again.
    HGrModel drawn = models[0];
    EXPECT_EQ(GrTestModelColor(drawn), 0xffffffffu);
    uint32_t gold = 0x80ffd700;
    FrameSendMsg(text, CTLTEXT_MSG_SET_MODEL_COLOR, &gold, nullptr);
    EXPECT_EQ(GrTestModelColor(drawn), gold);  // no render in between
    CtlTextSetText(text, u"Silver");           // a new layout keeps the colour
    EXPECT_EQ(Drawn(text), u"Silver");
    ASSERT_EQ(FrameContentGetModels(text, 6, &models), 1u);
    EXPECT_EQ(GrTestModelColor(models[0]), gold);

    uint32_t plain = Make(0, nullptr);
    // The message is valid only for controls created with the model style; others assert.
    EXPECT_ASSERT(FrameSendMsg(plain, CTLTEXT_MSG_SET_MODEL_COLOR, &gold, nullptr),
                  "FrameTestStyles(hdr.frameId, CTLTEXT_STYLE_MODEL)");
}

// A label lets the mouse through: a click on it reaches the frame below.
TEST_F(CtlText, ClicksPassThroughToTheFrameBelow) {
    uint32_t window = Win("W", 0, 500, 0, 200, 200);
    uint32_t label = FrameCreate(window, 0, 0, CtlTextProc, nullptr);
    CtlTextSetText(label, u"Label");
    // The label covers x 510 to 610 and y 10 to 30, so the click at (520, 15) falls on it. The
    // window starts at x 500 and gets the point as (20, 15).
    FrameSetPosition(label, {10, 10}, {100, 20});
    FrameLayoutPass();
    m_skipNonClient = true;
    // Empties the log, so the expected list begins with the move.
    Take();
    Move(520, 15);
    Down(0, 520, 15, 1);
    Up(0, 520, 15, 0);
    std::vector<std::string> expected{"W:35/1", "W:42/b5,v1,(20,15)", "W:34/b0,v1,(20,15)",
                                      "W:44/b0,v1,(20,15)"};
    EXPECT_EQ(Take(), expected);
    EXPECT_FALSE(FrameIsMouseOver(label));
}

}  // namespace
