// The cinematic's frame: the letterbox bars on every screen shape, the skip
// button and count, subtitles, titles and colour fades as the cinematic
// client's messages bring them, and the starts and ends the server may
// repeat or leave out.
#include <string>
#include <vector>

#include "base/rtl/log.h"
#include "base/rtl/prop.h"
#include "engine/controls/ctl.h"
#include "engine/frame/framepriv.h"
#include "qv/cinematic/cinematiccli.h"
#include "qv/cinematic/cinescript.h"
#include "qv/cinematic/cinescripttest.h"
#include "qv/ui/controls/uictl.h"
#include "qv/ui/game/gmhudtest.h"
#include "qv/ui/game/gmlabel.h"
#include "qv/ui/game/gmletterbox.h"

namespace {

constexpr float CINE_TEST_W = 1024, CINE_TEST_H = 768;

class UiGmCinematic : public GmHudFixture {
protected:
    void SetUp() override {
        GmHudFixture::SetUp();
        m_log = LogQueueOpen(0);
        FrameSetPosition(m_parent, {0, 0}, {CINE_TEST_W, CINE_TEST_H});
    }
    void TearDown() override {
        LogQueueClose(m_log);
        GmLabelHideAll();
        MissionCliCtx().playerFlags &= ~MISSION_PLAYER_FLAG2;
        GmHudFixture::TearDown();
    }
    bool Logged(const char16_t* text) { return TestLogHas(TestLogRead(m_log), 2, text); }

    uint32_t MakeEffects(uint32_t styles = 0x80) {
        m_effects = FrameCreate(m_parent, styles, 1, GmCinematicEffectsProc, nullptr);
        Advance(0);
        return m_effects;
    }
    uint32_t Child(uint32_t code) const { return FrameGetChild(m_effects, code); }
    void Advance(float seconds) {
        FrameTimerUpdate(seconds);
        FrameLayoutPass();
        FrameRender(seconds);
    }
    static void Start(bool withRecord) {
        FrameBroadcastMsg(UI_MSG_CINE_START, withRecord ? reinterpret_cast<void*>(uintptr_t(1)) : nullptr, nullptr);
    }
    static void End() { FrameBroadcastMsg(UI_MSG_CINE_END, nullptr, nullptr); }
    static void Subtitle(uint32_t textId, uint32_t milliseconds) {
        UiMsgCineText text{TextBuildCodedId(textId), milliseconds};
        FrameBroadcastMsg(UI_MSG_CINE_TEXT, &text, nullptr);
    }
    static std::u16string StoredMl(uint32_t frameId) {
        CArray<char16_t> coded;
        FrameSendMsg(frameId, CTLTEXTML_MSG_GET_CODED, nullptr, &coded);
        return coded.Count() ? std::u16string(coded.Ptr()) : std::u16string();
    }
    static std::u16string Stored(uint32_t frameId) {
        CArray<char16_t> stored;
        FrameSendMsg(frameId, CTLTEXT_MSG_GET_STORED, nullptr, &stored);
        return stored.Count() ? std::u16string(stored.Ptr()) : std::u16string();
    }
    static FramePoint At(uint32_t frameId) {
        FramePoint at{};
        FrameGetMetrics(frameId, &at, nullptr, nullptr, nullptr);
        return at;
    }
    static FrameSize Size(uint32_t frameId) {
        FrameSize size{};
        FrameGetMetrics(frameId, nullptr, &size, nullptr, nullptr);
        return size;
    }

    LogQueueNode* m_log = nullptr;
    uint32_t m_effects = 0;
};

// Each bar is half the height a 1.85 : 1 picture leaves, kept between an
// eighth and a half of the screen's height.
TEST_F(UiGmCinematic, TheBarsFitA185Picture) {
    struct Case {
        float w, h, bar;
    };
    for (const Case& c : {Case{1024, 768, (768 - 1024 / 1.85f) / 2}, Case{2000, 768, 768.0f / 16},
                          Case{768, 2000, 2000.0f / 4}}) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
        EXPECT_FLOAT_EQ(GmCinematicBarHeight(c.w, c.h), c.bar);
    }
    EXPECT_NEAR(GmCinematicBarHeight(1024, 768), 107.24f, 0.01f);
    FrameRectF insets{-1, -1, -1, -1};
    GmCinematicCalcBars(&insets);
    const FrameSize screen = FrameGetScreenSize();
    const float bar = GmCinematicBarHeight(screen.w, screen.h);
    EXPECT_EQ(insets.x0, 0);
    EXPECT_EQ(insets.x1, 0);
    EXPECT_FLOAT_EQ(insets.y0, bar);
    EXPECT_FLOAT_EQ(insets.y1, bar);
}

// A start without a record blacks the view out and shows the title; its
// end takes the button, count, bars, subtitle and title away and fades the
// black out over half a second.
TEST_F(UiGmCinematic, AStartWithoutARecordBlacksOutAndShowsTheTitleUntilTheEnd) {
    MakeEffects();
    EXPECT_EQ(FrameGetMouseFlags(m_effects), 0u);
    EXPECT_EQ(Child(GM_CINE_CHILD_OVERLAY), 0u);
    Start(false);
    Advance(0);
    const uint32_t skip = Child(GM_CINE_CHILD_SKIP);
    ASSERT_NE(skip, 0u);
    EXPECT_TRUE(FrameHasClass(skip, UiCtlBtnProc));
    EXPECT_TRUE(FrameIsEnabled(skip));
    ASSERT_NE(Child(GM_CINE_CHILD_SKIP_COUNT), 0u);
    EXPECT_FALSE(FrameIsShown(Child(GM_CINE_CHILD_SKIP_COUNT))) << "no one asked to skip yet";
    const uint32_t overlay = Child(GM_CINE_CHILD_OVERLAY);
    ASSERT_NE(overlay, 0u);
    EXPECT_EQ(FrameGetOpacity(overlay), 1.0f) << "black at once";
    const uint32_t title = Child(GM_CINE_CHILD_TITLE);
    ASSERT_NE(title, 0u);
    EXPECT_TRUE(FrameHasClass(title, GmLabelProc));
    EXPECT_EQ(CodedTextId(Stored(FrameGetChild(title, GM_LABEL_CHILD_TEXT)).c_str()), 47340u);
    EXPECT_EQ(CodedTextId(Stored(FrameGetChild(title, GM_LABEL_CHILD_SUB_TEXT)).c_str()), 47341u);

    // The bars across the bottom and the top, the button at the lower
    // bar's right end.
    const float bar = GmCinematicBarHeight(CINE_TEST_W, CINE_TEST_H);
    const uint32_t bottom = Child(GM_CINE_CHILD_BAR_BOTTOM), top = Child(GM_CINE_CHILD_BAR_TOP);
    ASSERT_NE(bottom, 0u);
    ASSERT_NE(top, 0u);
    EXPECT_EQ(At(bottom).y, 0);
    EXPECT_FLOAT_EQ(Size(bottom).h, bar);
    EXPECT_EQ(Size(bottom).w, CINE_TEST_W);
    EXPECT_FLOAT_EQ(At(top).y, CINE_TEST_H - bar);
    EXPECT_FLOAT_EQ(At(skip).x + Size(skip).w, CINE_TEST_W);
    EXPECT_EQ(At(skip).y, 0);
    EXPECT_GT(Size(skip).w, 0);

    Subtitle(6013, 3000);
    ASSERT_NE(Child(GM_CINE_CHILD_SUBTITLE), 0u);
    End();
    for (uint32_t code : {GM_CINE_CHILD_SKIP, GM_CINE_CHILD_SKIP_COUNT, GM_CINE_CHILD_BAR_BOTTOM,
                          GM_CINE_CHILD_BAR_TOP, GM_CINE_CHILD_SUBTITLE, GM_CINE_CHILD_TITLE})
        EXPECT_EQ(Child(code), 0u) << code;
    ASSERT_TRUE(FrameIsValid(overlay));
    Advance(0.25f);
    EXPECT_LT(FrameGetOpacity(overlay), 1.0f);
    Advance(0.3f);
    Advance(0);
    EXPECT_FALSE(FrameIsValid(overlay));
    EXPECT_FALSE(Logged(u"GmCinematic")) << "a start and its end that pair log nothing";
}

// A start with a record leaves the picture and makes no title; a title the
// script asks for stays past the end.
TEST_F(UiGmCinematic, AStartWithARecordLeavesTheTitleToTheScript) {
    MakeEffects();
    Start(true);
    EXPECT_EQ(Child(GM_CINE_CHILD_TITLE), 0u);
    EXPECT_EQ(Child(GM_CINE_CHILD_OVERLAY), 0u);
    const std::u16string text = TextBuildCodedId(3008), sub = TextBuildCodedId(819);
    UiMsgCineCaption caption{text.c_str(), sub.c_str(), 2600};
    FrameBroadcastMsg(UI_MSG_CINE_CAPTION, &caption, nullptr);
    const uint32_t title = Child(GM_CINE_CHILD_TITLE);
    ASSERT_NE(title, 0u);
    EXPECT_EQ(CodedTextId(Stored(FrameGetChild(title, GM_LABEL_CHILD_SUB_TEXT)).c_str()), 819u);
    End();
    EXPECT_EQ(Child(GM_CINE_CHILD_TITLE), title);

    // A caption whose text is no coded string is refused.
    UiMsgCineCaption bad{u"plain", nullptr, 1000};
    FrameBroadcastMsg(UI_MSG_CINE_CAPTION, &bad, nullptr);
    EXPECT_EQ(Child(GM_CINE_CHILD_TITLE), title);
}

// A second subtitle replaces the first and restarts the timer; the
// subtitle sits centred in the lower bar, at most 0.8 of the width wide.
TEST_F(UiGmCinematic, ASecondSubtitleReplacesTheFirstAndRestartsItsTimer) {
    MakeEffects();
    Start(true);
    Subtitle(6013, 3000);
    const uint32_t first = Child(GM_CINE_CHILD_SUBTITLE);
    ASSERT_NE(first, 0u);
    EXPECT_EQ(CodedTextId(StoredMl(first).c_str()), 6013u);
    Advance(2.0f);
    Subtitle(6012, 3000);
    const uint32_t second = Child(GM_CINE_CHILD_SUBTITLE);
    ASSERT_NE(second, 0u);
    EXPECT_FALSE(FrameIsValid(first));
    EXPECT_EQ(CodedTextId(StoredMl(second).c_str()), 6012u);
    Advance(2.0f);
    ASSERT_EQ(Child(GM_CINE_CHILD_SUBTITLE), second) << "its own 3 s, not the first's";
    const float bar = GmCinematicBarHeight(CINE_TEST_W, CINE_TEST_H);
    EXPECT_LE(Size(second).w, 0.8f * CINE_TEST_W);
    EXPECT_FLOAT_EQ(At(second).x, (CINE_TEST_W - Size(second).w) / 2);
    EXPECT_FLOAT_EQ(At(second).y, bar / 2 - Size(second).h / 2);
    Advance(1.0f);
    EXPECT_EQ(Child(GM_CINE_CHILD_SUBTITLE), 0u);
}

// The count of players who asked to skip shows while it is not 0, centred
// in the upper bar.
TEST_F(UiGmCinematic, TheSkipCountShowsWhileSomeoneAsked) {
    MakeEffects();
    Start(true);
    UiMsgCineSkipCount count{2, 4};
    FrameBroadcastMsg(UI_MSG_CINE_NOTIFY, &count, nullptr);
    Advance(0);
    const uint32_t text = Child(GM_CINE_CHILD_SKIP_COUNT);
    EXPECT_TRUE(FrameIsShown(text));
    EXPECT_EQ(CodedTextId(Stored(text).c_str()), 756u);
    const float bar = GmCinematicBarHeight(CINE_TEST_W, CINE_TEST_H);
    EXPECT_FLOAT_EQ(At(text).y, CINE_TEST_H - bar / 2 - Size(text).h / 2);
    count = {0, 4};
    FrameBroadcastMsg(UI_MSG_CINE_NOTIFY, &count, nullptr);
    EXPECT_FALSE(FrameIsShown(text));
}

// A click on skip disables the button and asks the server once; a flagged
// cinematic disables it too.
TEST_F(UiGmCinematic, SkipIsRequestedOnceAndTheButtonDisabled) {
    PropSet(PROP_SLOT_CINEMATIC, CinematicCliContextCreate());
    CineTestSetDoubles(true);
    MakeEffects();
    CinematicCliOnBegin(0);  // an empty script starts: the frame hears it
    const uint32_t skip = Child(GM_CINE_CHILD_SKIP);
    ASSERT_NE(skip, 0u);
    CineTestTakeCalls();
    FrameNotifyParent(skip, CTLBTN_NOTIFY_CLICKED, nullptr, nullptr);
    FrameNotifyParent(skip, CTLBTN_NOTIFY_CLICKED, nullptr, nullptr);
    EXPECT_FALSE(FrameIsEnabled(skip));
    unsigned requests = 0;
    for (const CineTestCall& call : CineTestTakeCalls())
        requests += call.name == "CinematicMsgSend105";
    EXPECT_EQ(requests, 1u);
    CinematicCliContextDestroy(PropGet(PROP_SLOT_CINEMATIC));
    PropSet(PROP_SLOT_CINEMATIC, nullptr);
    CineTestSetDoubles(false);

    Start(true);
    const uint32_t again = Child(GM_CINE_CHILD_SKIP);
    FrameBroadcastMsg(UI_MSG_CINE_FLAGGED, nullptr, nullptr);
    EXPECT_FALSE(FrameIsEnabled(again));
}

// The server's starts and ends need not pair: a repeated start keeps the
// button it finds, an end without a start still lifts the bars and the
// colour; each is logged.
TEST_F(UiGmCinematic, UnpairedStartsAndEndsAreLoggedAndHandled) {
    MakeEffects();
    Start(true);
    const uint32_t skip = Child(GM_CINE_CHILD_SKIP);
    Start(false);
    EXPECT_TRUE(Logged(u"skip button stands"));
    EXPECT_EQ(Child(GM_CINE_CHILD_SKIP), skip);
    EXPECT_NE(Child(GM_CINE_CHILD_TITLE), 0u) << "the rest of the start is done";
    End();
    EXPECT_EQ(Child(GM_CINE_CHILD_TITLE), 0u);

    UiMsgCineBars on{1};
    FrameBroadcastMsg(UI_MSG_CINE_BARS, &on, nullptr);
    UiMsgCineFadeOut colour{0, 0xFF102030, 7};
    FrameBroadcastMsg(UI_MSG_CINE_FADE_OUT, &colour, nullptr);
    ASSERT_NE(Child(GM_CINE_CHILD_BAR_BOTTOM), 0u);
    const uint32_t overlay = Child(GM_CINE_CHILD_OVERLAY);
    End();
    EXPECT_TRUE(Logged(u"without its skip button"));
    EXPECT_EQ(Child(GM_CINE_CHILD_BAR_BOTTOM), 0u);
    Advance(0.6f);
    Advance(0);
    EXPECT_FALSE(FrameIsValid(overlay));
}

// Colour fades: in over the seconds from nothing (made when missing), out
// over the seconds to destruction; a new colour while one fades out keeps
// the overlay. Created black, the frame starts covered.
TEST_F(UiGmCinematic, TheColourOverlayFadesInAndOut) {
    MakeEffects(0x80 | GM_CINE_STYLE_BLACK);
    uint32_t overlay = Child(GM_CINE_CHILD_OVERLAY);
    ASSERT_NE(overlay, 0u);
    EXPECT_EQ(FrameGetOpacity(overlay), 1.0f);
    UiMsgCineFadeIn in{1.0f};
    FrameBroadcastMsg(UI_MSG_CINE_FADE_IN, &in, nullptr);
    Advance(0.5f);
    EXPECT_GT(FrameGetOpacity(overlay), 0.0f);
    UiMsgCineFadeOut colour{2.0f, 0xFFFFFFFF, 99};  // no layer operation: alpha
    FrameBroadcastMsg(UI_MSG_CINE_FADE_OUT, &colour, nullptr);
    EXPECT_TRUE(Logged(u"blend 99"));
    EXPECT_EQ(FrameGetOpacity(overlay), 0.0f);
    Advance(1.0f);
    EXPECT_NEAR(FrameGetOpacity(overlay), 0.5f, 0.01f);
    Advance(1.5f);
    ASSERT_TRUE(FrameIsValid(overlay)) << "the fade-out it replaced destroys nothing";
    EXPECT_EQ(FrameGetOpacity(overlay), 1.0f);
}

// Key 66 turns the bars on and off where the mission allows it.
TEST_F(UiGmCinematic, TheBarsKeyWorksOnlyWhereTheMissionAllowsIt) {
    MakeEffects();
    Key(m_effects, GM_CINE_KEY_BARS);
    EXPECT_EQ(Child(GM_CINE_CHILD_BAR_BOTTOM), 0u);
    MissionCliCtx().playerFlags |= MISSION_PLAYER_FLAG2;
    FrameBroadcastMsg(UI_MSG_MISSION_PLAYER_FLAGS, nullptr, nullptr);
    Key(m_effects, GM_CINE_KEY_BARS);
    EXPECT_NE(Child(GM_CINE_CHILD_BAR_BOTTOM), 0u);
    EXPECT_NE(Child(GM_CINE_CHILD_BAR_TOP), 0u);
    Key(m_effects, GM_CINE_KEY_BARS);
    EXPECT_EQ(Child(GM_CINE_CHILD_BAR_BOTTOM), 0u);
    EXPECT_EQ(Child(GM_CINE_CHILD_BAR_TOP), 0u);
}

}  // namespace
