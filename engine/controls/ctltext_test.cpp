#include <string>
#include <vector>

#include "engine/controls/ctl.h"
#include "engine/frame/frametest.h"
#include "engine/text/text.h"

namespace {

class CtlText : public FrmFixture {
protected:
    void SetUp() override {
        FrmFixture::SetUp();
        m_parent = FrameCreate(0, 0, 0, FrmTopProc, nullptr);
        FrameSetPosition(m_parent, {0, 0}, {400, 400});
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
    EXPECT_EQ(FrameCalcSize(oneLine, {100, 100}).h, FrameGetFontHeight(oneLine));
    EXPECT_EQ(Drawn(empty), u"");
    EXPECT_EQ(Stored(empty), u"");

    CtlTextSetText(empty, u"abc");
    FrameSize size = FrameCalcSize(empty, {100, 100});
    EXPECT_GT(size.w, 0);
    EXPECT_GT(size.h, 0);
    uint32_t red = 0xffff0000;
    CtlSendValue74(empty, reinterpret_cast<uintptr_t>(&red));
    EXPECT_EQ(CtlQueryValue71(empty), red);
    EXPECT_EQ(Drawn(empty), u"abc");
    EXPECT_ASSERT(CtlTextSetText(empty, nullptr), "text");
    EXPECT_ASSERT(CtlTextSetCodedText(empty, nullptr), "codedText");
}

}  // namespace
