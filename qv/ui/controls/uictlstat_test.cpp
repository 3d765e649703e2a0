// The stat line: its signed value's text, the value box's least width and
// the line's measured width; the plus button's width.
#include "qv/ui/controls/uictlstat.h"

#include <climits>
#include <string>

#include "base/rtl/array.h"
#include "engine/controls/ctl.h"
#include "qv/ui/controls/uictl.h"
#include "qv/ui/uitest.h"

namespace {

class UiCtlStat : public UiFixture {
protected:
    // Reads back the coded text rather than the displayed one, so a comparison covers both the
    // text id and its parameter.
    static std::u16string Stored(uint32_t text) {
        CArray<char16_t> stored;
        FrameSendMsg(text, CTLTEXT_MSG_GET_STORED, nullptr, &stored);
        return stored.Count() ? std::u16string(stored.Ptr()) : std::u16string();
    }
};

}  // namespace

TEST_F(UiCtlStat, ASignedValueShowsItsMagnitudeUnderTheTextOfItsSign) {
    const uint32_t id = MakeChild(UiCtlStatProc, 0, {300, 30});
    const uint32_t value = FrameGetChild(id, UI_CTL_STAT_CHILD_VALUE);
    ASSERT_TRUE(FrameHasClass(value, UiCtlStatValueProc));
    // Zero belongs to the non-negative text, and INT32_MIN has a magnitude that does not fit in
    // int32_t.
    const struct {
        int32_t n;
        uint32_t textId, magnitude;
    } cases[] = {{-7, 5, 7}, {0, 4, 0}, {12, 4, 12}, {INT32_MIN, 5, 2147483648u}};
    for (const auto& c : cases) {
        FrameSendMsg(id, UI_CTL_STAT_MSG_SET_VALUE, reinterpret_cast<void*>(intptr_t(c.n)), nullptr);
        EXPECT_EQ(Stored(value), std::u16string(TextBuildCoded(c.textId, {{TEXT_PARAM_NUM1, c.magnitude}}))) << c.n;
    }
    // A missing name has to trip the assertion instead of reaching the child.
    EXPECT_ASSERT(FrameSendMsg(id, UI_CTL_STAT_MSG_SET_NAME, nullptr, nullptr), "codedName");
}

TEST_F(UiCtlStat, TheLineMeasuresNameGapAndAValueBoxOfAtLeast23) {
    const uint32_t id = MakeChild(UiCtlStatProc, 0, {300, 30});
    const uint32_t name = FrameGetChild(id, UI_CTL_STAT_CHILD_NAME);
    const uint32_t value = FrameGetChild(id, UI_CTL_STAT_CHILD_VALUE);
    // An empty box is its insets (12) wide without the least width.
    EXPECT_EQ(FrameCalcSize(value, {300, 30}).w, 23.0f);
    CtlTextSetText(name, u"A rather long statistic name");
    CtlTextSetText(value, u"12345678");
    const float box = FrameCalcSize(value, {300, 30}).w;
    // Being past 23 shows that the text, not the least width, decides the box in the sum below.
    EXPECT_GT(box, 23.0f);
    // The line and the name are measured in the same available size, so only the gap and the box
    // separate them.
    const float line = FrameCalcSize(id, {400, 30}).w;
    EXPECT_FLOAT_EQ(line, FrameCalcSize(name, {400, 30}).w + 5 + box);
}

TEST_F(UiCtlStat, ThePlusButtonIsSixteenWiderThanItsCaption) {
    const uint32_t plus = MakeChild(UiCtlPlusBtnProc, 0, {40, 20});
    const uint32_t plain = FrameCreate(m_parent, UI_CTL_BTN_STYLE_FRAMED, 2, UiCtlBtnProc,
                                       const_cast<char16_t*>(TextBuildCoded(8, {{TEXT_PARAM_STR1, u"+"}})));
    // The plus button gets the compact flag through its base flags; the plain one needs it set by
    // hand. With the same caption and flag, the 16 is the only difference expected.
    FrameSetSubclassFlags(plain, UiCtlBtnProc, UI_CTL_BTN_FLAG_COMPACT, 0);
    EXPECT_FLOAT_EQ(FrameCalcSize(plus, {200, 40}).w, FrameCalcSize(plain, {200, 40}).w + 16);
}
