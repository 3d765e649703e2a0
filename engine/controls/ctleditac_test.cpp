#include "engine/controls/ctleditac.h"

#include <string>
#include <vector>

#include "base/os/win32/exe/input.h"
#include "engine/controls/ctledittest.h"
#include "engine/controls/ctlframelist.h"
#include "engine/controls/ctltextsel.h"
#include "engine/text/text.h"

namespace {

constexpr uint32_t EDITAC_DOWN = 28;

class CtlEditAc : public CtlEditFixture {
protected:
    uint32_t MakeAc(uint32_t styles = 0, float y = 300) {
        uint32_t id = FrameCreate(m_parent, styles, 0, CtlEditAutoCompleteProc, nullptr);
        FrameSetPosition(id, {10, y}, {108, 30});
        FrameLayoutPass();
        SetCandidates(id, {u"Alpha", u"alpine", u"Beta"});
        return id;
    }
    static void SetCandidates(uint32_t id, const std::vector<std::u16string>& texts) {
        std::u16string strings;
        for (const std::u16string& text : texts)
            strings += text + u'\0';
        CtlAutoCompleteSetCandidates(id, strings.c_str(), uint32_t(strings.size()));
    }
    static uint32_t List(uint32_t edit) { return FrameGetChild(edit, CTL_EDITAC_CHILD_LIST); }
    // The rows shown, in list order.
    static std::vector<std::u16string> Shown(uint32_t edit) {
        std::vector<std::u16string> shown;
        uint32_t list = List(edit);
        uint32_t item = 0, code = 0;
        if (list)
            CtlFrameListGetRelatedShownItem(list, CTL_FRAMELIST_REL_FIRST, 0, &item, &code);
        while (item) {
            CArray<char16_t> text;
            CtlTextSelectableGetText(item, &text);
            shown.push_back(text.Ptr());
            CtlFrameListGetRelatedShownItem(list, CTL_FRAMELIST_REL_AFTER, code, &item, &code);
        }
        return shown;
    }
    static uint32_t Row(uint32_t edit, uint32_t code) {
        return CtlFrameListGetItemFrameId(List(edit), code);
    }
};

TEST_F(CtlEditAc, TypingCompletesFromTheFirstShownCandidate) {
    uint32_t e = MakeAc();
    ASSERT_TRUE(FrameSetKeyFocus(e));
    EXPECT_EQ(List(e), 0u);  // nothing typed yet
    Type(e, u"a");
    ASSERT_NE(List(e), 0u);
    TextUpdate(0);  // the rows' texts arrive and are filtered
    EXPECT_EQ(Shown(e), (std::vector<std::u16string>{u"Alpha", u"alpine"}));
    Type(e, u"l");
    EXPECT_EQ(Text(e), u"Alpha");
    EXPECT_EQ(Sel(e), (std::pair<uint32_t, uint32_t>{5, 2}));  // the completed part
    Type(e, u"i");  // replaces the completed part; nothing begins with "Ali"
    EXPECT_EQ(Text(e), u"Ali");
    EXPECT_TRUE(Shown(e).empty());
    EXPECT_NE(m_notes.find("6"), std::string::npos);  // the parent still hears the changes

    // The text emptied: the list goes.
    for (int i = 0; i < 3; ++i)
        Key(e, OS_KEY_BACKSPACE);
    EXPECT_EQ(Text(e), u"");
    EXPECT_EQ(List(e), 0u);
}

TEST_F(CtlEditAc, BackspaceNeverCompletes) {
    uint32_t e = MakeAc();
    FrameSetKeyFocus(e);
    Type(e, u"a");
    TextUpdate(0);
    Type(e, u"l");
    ASSERT_EQ(Text(e), u"Alpha");
    Key(e, OS_KEY_BACKSPACE);  // the completed part "pha" goes
    EXPECT_EQ(Text(e), u"Al");
    EXPECT_EQ(Shown(e), (std::vector<std::u16string>{u"Alpha", u"alpine"}));
}

TEST_F(CtlEditAc, DownWalksTheShownRowsAndPastTheEndRestoresTheTypedText) {
    uint32_t e = MakeAc();
    FrameSetKeyFocus(e);
    Type(e, u"a");
    TextUpdate(0);
    Type(e, u"l");
    Key(e, EDITAC_DOWN);
    EXPECT_EQ(Text(e), u"Alpha");
    Key(e, EDITAC_DOWN);
    EXPECT_EQ(Text(e), u"alpine");
    uint32_t code = 99;
    EXPECT_TRUE(CtlFrameListGetSelection(List(e), &code));
    EXPECT_EQ(code, 1u);
    Key(e, EDITAC_DOWN);  // past the end
    EXPECT_EQ(Text(e), u"al");
    EXPECT_FALSE(CtlFrameListGetSelection(List(e), &code));
}

TEST_F(CtlEditAc, ANewCandidateListKeepsTheRowsItNamesAgain) {
    uint32_t e = MakeAc(CTL_EDIT_STYLE_SHOW_CANDIDATES);
    FrameSetKeyFocus(e);  // an empty edit with this style lists every candidate
    TextUpdate(0);
    EXPECT_EQ(Shown(e), (std::vector<std::u16string>{u"Alpha", u"Beta", u"alpine"}));
    uint32_t alpha = Row(e, 0), alpine = Row(e, 1), beta = Row(e, 2);
    ASSERT_TRUE(alpha && alpine && beta);
    SetCandidates(e, {u"alpha", u"alpine", u"Beta"});  // the same, in any case
    EXPECT_EQ(Row(e, 0), alpha);
    EXPECT_EQ(Row(e, 1), alpine);
    EXPECT_EQ(Row(e, 2), beta);
    SetCandidates(e, {u"Alpha", u"alpine", u"Gamma", u""});
    EXPECT_EQ(Row(e, 0), alpha);
    EXPECT_EQ(Row(e, 1), alpine);
    EXPECT_EQ(Row(e, 2), 0u);  // Beta's row went
    EXPECT_NE(Row(e, 3), 0u);  // Gamma's came
    FrameSetKeyFocus(0);
    EXPECT_EQ(List(e), 0u);
}

TEST_F(CtlEditAc, AClickedCandidateIsTakenAndTheListCloses) {
    uint32_t e = MakeAc();
    FrameSetKeyFocus(e);
    Type(e, u"b");
    TextUpdate(0);
    ASSERT_EQ(Shown(e), (std::vector<std::u16string>{u"Beta"}));
    FrameMsgMouse mouse{};
    FrameNotifyParent(Row(e, 2), CTLTEXTSEL_NOTIFY_ACTIVATE, &mouse, nullptr);
    EXPECT_EQ(Text(e), u"Beta");
    EXPECT_EQ(Sel(e), (std::pair<uint32_t, uint32_t>{4, 0}));
    EXPECT_EQ(List(e), 0u);
}

TEST_F(CtlEditAc, AListThatWouldLeaveTheScreenOpensAbove) {
    for (float y : {300.0f, 5.0f}) {
        uint32_t e = MakeAc(CTL_EDIT_STYLE_SHOW_CANDIDATES, y);
        FrameSetKeyFocus(e);
        TextUpdate(0);
        FrameLayoutPass();
        FrameRectF edit = FrameGetFrameRect(e);
        FrameRectF list = FrameGetFrameRect(List(e));
        EXPECT_GT(list.y1 - list.y0, 0) << y;
        if (y > 100)
            EXPECT_LE(list.y1, edit.y0 + 0.5f) << y;
        else
            EXPECT_GE(list.y0, edit.y1 - 0.5f) << y;
        FrameDestroy(e);
    }
}

}  // namespace
