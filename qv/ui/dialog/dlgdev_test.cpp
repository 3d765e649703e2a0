// The developer windows: the sound window's distances and categories (one
// window at a time, the distances kept between openings, applied to the
// sound system), the text window's style descriptions, and their printed
// numbers against coreutils' printf.
#include "qv/ui/dialog/dlgdev.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/rtl/array.h"
#include "base/rtl/str.h"
#include "engine/controls/ctl.h"
#include "engine/controls/ctlframelist.h"
#include "engine/controls/ctlslider.h"
#include "engine/controls/ctlview.h"
#include "engine/frame/frame.h"
#include "engine/sound/snd.h"
#include "engine/sound/sndtest.h"
#include "engine/text/text.h"
#include "qv/const/constfont.h"
#include "qv/ui/controls/uictl.h"
#include "qv/ui/uitest.h"
#include "testing/testing.h"

namespace dlgdevtest {

// What coreutils' printf prints for the format and arguments (given as
// words of the shell command, so they contain no quote).
std::string CoreutilsPrintf(const std::string& format, const std::string& args) {
    const std::string command = "/usr/bin/printf '" + format + "' " + args;
    FILE* pipe = popen(command.c_str(), "r");
    EXPECT_TRUE(pipe) << command;
    if (!pipe)
        return {};
    std::string out;
    char buf[256];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0)
        out.append(buf, n);
    EXPECT_EQ(pclose(pipe), 0) << command;
    return out;
}

std::string Narrow(const std::u16string& s) {
    return std::string(s.begin(), s.end());  // our formats print ASCII only
}

const char16_t* Literal(const char16_t* text) {
    return TextBuildCoded(8, {{TEXT_PARAM_STR1, text}});
}

class DlgDevSound : public UiFixture {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        SndTestResetStopped();
        m_rec = SndTestRecDevice();
        SndTestSetDsoundDevice(&m_rec->device);
        SndSetDevicePref(SND_DEVICE_DSOUND);
        SndInitialize(1);
    }
    void TearDown() override {
        UiFixture::TearDown();
        SndTestReset();
        SndTestSetDsoundDevice(nullptr);
    }
    uint32_t Open() { return FrameCreate(m_parent, 0, 1, DlgDevSoundProc, nullptr); }
    static void Drag(uint32_t window, uint32_t code, intptr_t value) {
        const uint32_t slider = FrameGetChild(window, code);
        FrameSendMsg(slider, CTL_SLIDER_MSG_SET_VALUE, reinterpret_cast<void*>(value), nullptr);
        FrameNotifyParent(slider, CTL_SLIDER_NOTIFY_CHANGED, reinterpret_cast<void*>(value), nullptr);
    }
    static std::u16string Stored(uint32_t window, uint32_t code) {
        CArray<char16_t> stored;
        FrameSendMsg(FrameGetChild(window, code), CTLTEXT_MSG_GET_STORED, nullptr, &stored);
        return stored.Count() ? std::u16string(stored.Ptr()) : std::u16string();
    }
    static intptr_t SliderValue(uint32_t window, uint32_t code) {
        intptr_t value = -99999;
        FrameSendMsg(FrameGetChild(window, code), CTL_SLIDER_MSG_GET_VALUE, nullptr, &value);
        return value;
    }

    SndRecDevice* m_rec = nullptr;
};

// The maximum at 1500% of 90 writes 1350.00 into the derived maximum and
// goes to the sound system; a second window asserts; the distances
// survive closing, the categories start at 0 again.
TEST_F(DlgDevSound, DistancesApplyAndSurviveReopeningCategoriesDoNot) {
    uint32_t window = Open();
    ASSERT_TRUE(window);
    const FrameRectF insets = FrameGetClientInsets(window);
    EXPECT_EQ(FrameGetSize(window).w - insets.x0 - insets.x1, 404);
    EXPECT_EQ(FrameGetSize(window).h - insets.y0 - insets.y1, 29 * 24);
    for (uint32_t code = 0; code < DLG_DEV_SOUND_CONTROLS; ++code)
        EXPECT_TRUE(FrameGetChild(window, code)) << code;
    // The form places the rows 24 apart: the last category's value text
    // ends the last row at the window's right.
    FrameSetPosition(window, {0, 0}, FrameGetSize(window));
    FrameLayoutPass();
    const FrameRectF client = FrameGetClientRect(window);
    const FrameRectF last = FrameGetFrameRect(FrameGetChild(window, DLG_DEV_SOUND_CONTROLS - 1));
    EXPECT_EQ(client.y1 - last.y1, 28 * 24);  // y grows upwards
    EXPECT_EQ(last.x1 - client.x0, 404);
    EXPECT_EQ(SliderValue(window, DLG_DEV_SOUND_CHILD_FALLOFF), DlgDevSoundGetSettings().falloff);
    EXPECT_EQ(Stored(window, DLG_DEV_SOUND_CHILD_FALLOFF + 1), Literal(u"1.00"));

    const unsigned calls = SndTestRecCount(m_rec, "SetListenerParams");
    Drag(window, DLG_DEV_SOUND_CHILD_DEF_DIST, 90);
    Drag(window, DLG_DEV_SOUND_CHILD_MAX_DIST, 1500);
    EXPECT_EQ(SndTestRecCount(m_rec, "SetListenerParams"), calls + 2);
    EXPECT_EQ(DlgDevSoundGetSettings().maxPercent, 1500);
    EXPECT_EQ(Stored(window, DLG_DEV_SOUND_CHILD_MAX_DIST + 1), Literal(u"1500%"));
    EXPECT_EQ(Stored(window, DLG_DEV_SOUND_CHILD_DEF_MAX), Literal(u"DefMaxDist: 1350.00'"));
    Drag(window, DLG_DEV_SOUND_CHILD_MIN_DIST, 45);
    EXPECT_EQ(Stored(window, DLG_DEV_SOUND_CHILD_DEF_MIN), Literal(u"DefMinDist: 40.50'"));

    const uint32_t lastCategory = DLG_DEV_SOUND_CHILD_CATEGORY + 3 * (DLG_DEV_SOUND_CATEGORIES - 1);
    Drag(window, lastCategory, -1234);
    EXPECT_EQ(DlgDevSoundGetCategory(DLG_DEV_SOUND_CATEGORIES - 1), -1234);
    EXPECT_EQ(Stored(window, lastCategory + 1), Literal(u"-1234"));
    EXPECT_EQ(Stored(window, lastCategory - 1), Literal(u"speech"));
    EXPECT_EQ(SndTestRecCount(m_rec, "SetListenerParams"), calls + 3);  // categories are not distances

    // A second window: the assertion (in a child process, as it leaves the
    // second frame half made).
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            try {
                Open();
            } catch (const ErrAssertFailure& failure) {
                std::fprintf(stderr, "assert: %s\n", failure.expression.c_str());
                std::_Exit(3);
            }
            std::_Exit(0);
        },
        testing::ExitedWithCode(3), "assert: !s_instance\\+\\+");
    FrameDestroy(window);
    window = Open();
    EXPECT_EQ(SliderValue(window, DLG_DEV_SOUND_CHILD_MAX_DIST), 1500);
    EXPECT_EQ(Stored(window, DLG_DEV_SOUND_CHILD_DEF_MAX), Literal(u"DefMaxDist: 1350.00'"));
    EXPECT_EQ(SliderValue(window, lastCategory), 0);
    EXPECT_EQ(DlgDevSoundGetCategory(DLG_DEV_SOUND_CATEGORIES - 1), 0);
    // Put back the program's start values for the other tests.
    Drag(window, DLG_DEV_SOUND_CHILD_MAX_DIST, 1200);
    Drag(window, DLG_DEV_SOUND_CHILD_MIN_DIST, 30);
    FrameDestroy(window);
}

// The value texts and the style description print as C's printf does.
TEST(DlgDevFormat, NumbersPrintAsCoreutilsPrintf) {
    for (int32_t v : {0, 1, 5, 99, 100, 105, 999, 1000}) {
        SCOPED_TRACE(v);
        char arg[32];
        std::snprintf(arg, sizeof arg, "%d.%02d", v / 100, v % 100);
        EXPECT_EQ(Narrow(DlgDevSoundFormatValue(DLG_DEV_SOUND_CHILD_FALLOFF + 1, v)), CoreutilsPrintf("%.2f", arg));
    }
    for (int32_t v : {0, 1, 30, 1200, 10000}) {
        EXPECT_EQ(Narrow(DlgDevSoundFormatValue(DLG_DEV_SOUND_CHILD_MAX_DIST + 1, v)),
                  CoreutilsPrintf("%u%%", std::to_string(v)));
        EXPECT_EQ(Narrow(DlgDevSoundFormatValue(DLG_DEV_SOUND_CHILD_DEF_DIST + 1, v)),
                  CoreutilsPrintf("%u\\047", std::to_string(v)));
    }
    for (int32_t v : {-4000, -1, 0})
        EXPECT_EQ(Narrow(DlgDevSoundFormatValue(DLG_DEV_SOUND_CHILD_CATEGORY + 1, v)),
                  CoreutilsPrintf("%d", std::to_string(v)));

    const struct {
        uint32_t flags, red, green, blue;
    } styles[] = {{0, 0, 0, 0}, {0x1, 240, 240, 240}, {0x42, 15, 15, 15}, {0x1ff, 255, 9, 160}, {0x201, 16, 0, 1}};
    for (const auto& s : styles) {
        SCOPED_TRACE(s.flags);
        const ConstTextStyle style{3, 4, s.flags, s.red, s.green, s.blue, u""};
        const std::string text = Narrow(DlgDevTextDescribe(3, style, 12.25f));
        const std::string rgb = std::to_string(s.red) + " " + std::to_string(s.green) + " " + std::to_string(s.blue);
        const std::string effects = CoreutilsPrintf("    * Effects: %#x", std::to_string(s.flags));
        const std::string color =
            CoreutilsPrintf("    * Color (RGB): 0x%X%X%X (%u, %u, %u)\\n", rgb + " " + rgb);
        EXPECT_NE(text.find("\n" + effects), std::string::npos) << text;
        EXPECT_NE(text.find("\n" + color), std::string::npos) << text;
        EXPECT_NE(text.find(CoreutilsPrintf("    * Height: %.1f\\n\\n", "12.25")), std::string::npos) << text;
    }
}

// The description names the style, its font and each effect bit in table
// order; bits beyond the table end it with "?)".
TEST(DlgDevFormat, StyleDescriptionNamesEffectsAndUnknownBits) {
    const ConstTextStyle style{9, 6, 0x201, 235, 215, 160, u"BannerSub"};
    EXPECT_EQ(DlgDevTextDescribe(9, style, 20.0f),
              u"    * Style: BANNER_SUB (9)\n    * Font: BANNER_SUB (6)\n"
              u"    * Effects: 0x201 (Bold, ?)\n"
              u"    * Color (RGB): 0xEBD7A0 (235, 215, 160)\n    * Height: 20.0\n\n");
    const ConstTextStyle plain{12, 8, 0x50, 1, 2, 3, u""};
    EXPECT_EQ(DlgDevTextDescribe(12, plain, 0.0f),
              u"    * Style: ? (12)\n    * Font: ? (8)\n    * Effects: 0x50 (Shadow, Shadow Soft)\n"
              u"    * Color (RGB): 0x123 (1, 2, 3)\n    * Height: 0.0\n\n");
}

// The text window: a sample and a description per style, then a markup
// sample per colour name; it measures as its view.
class DlgDevText : public UiFixture {};

TEST_F(DlgDevText, TextWindowListsEveryStyleAndColour) {
    const uint32_t window = FrameCreate(m_parent, 0, 2, DlgDevTextProc, nullptr);
    ASSERT_TRUE(window);
    EXPECT_TRUE(FrameHasClass(window, UiCtlDlgProc));
    const uint32_t view = FrameGetChild(window, 0);
    ASSERT_TRUE(view);
    const uint32_t list = CtlViewGetPage(view);
    ASSERT_TRUE(list);
    const uint32_t items = 2 * CONST_TEXT_STYLES + DLG_DEV_TEXT_MARKUP_COLORS;
    for (uint32_t code = 0; code < items; ++code)
        EXPECT_TRUE(CtlFrameListGetItemFrameId(list, code)) << code;
    EXPECT_FALSE(CtlFrameListGetItemFrameId(list, items));

    CArray<char16_t> stored;
    FrameSendMsg(CtlFrameListGetItemFrameId(list, 2 * 7 + 1), CTLTEXT_MSG_GET_STORED, nullptr, &stored);
    EXPECT_EQ(std::u16string(stored.Ptr()), Literal(DlgDevTextStyleInfo(7).c_str()));
    CArray<char16_t> markup;
    FrameSendMsg(CtlFrameListGetItemFrameId(list, items - 1), CTLTEXTML_MSG_GET_CODED, nullptr, &markup);
    EXPECT_EQ(std::u16string(markup.Ptr()), Literal(u"<c=@Warning>@Warning</c>"));
    FrameDestroy(window);
}

}  // namespace dlgdevtest
