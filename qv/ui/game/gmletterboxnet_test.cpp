// The cinematic's frame over the local game server on loopback: the data
// set's cinematic played through the cinematic client shows letterboxed,
// with the skip button and its subtitle, and its end takes them away.
#include <gtest/gtest.h>

#include <string>

#include "base/rtl/array.h"
#include "engine/controls/ctl.h"
#include "qv/cinematic/cinenettest.h"
#include "qv/ui/controls/uictl.h"
#include "qv/ui/game/gmletterbox.h"
#include "qv/ui/uitest.h"

namespace {

class UiGmCinematicNet : public CineNetFixture {
protected:
    // The frame goes while its texts' context stands.
    void TearDown() override {
        if (m_effects && g_clientProp)
            Client([&] { FrameDestroy(m_effects); });
        CineNetFixture::TearDown();
    }
    // The frame's children as the client sees them, with its timers and a
    // layout and render after each step of the cinematic.
    struct Seen {
        bool skip, bottom, top, subtitle;
        std::u16string subtitleText;
    };
    Seen Look() {
        return AsClientValue<Seen>([&] {
            Seen seen{};
            seen.skip = FrameGetChild(m_effects, GM_CINE_CHILD_SKIP) != 0;
            seen.bottom = FrameGetChild(m_effects, GM_CINE_CHILD_BAR_BOTTOM) != 0;
            seen.top = FrameGetChild(m_effects, GM_CINE_CHILD_BAR_TOP) != 0;
            if (const uint32_t subtitle = FrameGetChild(m_effects, GM_CINE_CHILD_SUBTITLE)) {
                seen.subtitle = true;
                CArray<char16_t> coded;
                FrameSendMsg(subtitle, CTLTEXTML_MSG_GET_CODED, nullptr, &coded);
                if (coded.Count())
                    seen.subtitleText = coded.Ptr();
            }
            return seen;
        });
    }
    bool Step(float seconds) {
        return AsClientValue<bool>([&] {
            CVector3 position, lookAt;
            float fov = 0;
            uint32_t flags = 0;
            CinematicCliUpdate(seconds, &position, &lookAt, &fov, &flags);
            FrameTimerUpdate(seconds);
            FrameLayoutPass();
            FrameRender(seconds);
            return (flags & CINEMATIC_UPDATE_ENDED) != 0;
        });
    }

    UiTestPrefs m_prefs;
    uint32_t m_effects = 0;
};

TEST_F(UiGmCinematicNet, TheDataSetsCinematicPlaysLetterboxedWithSkipAndSubtitle) {
    ASSERT_NO_FATAL_FAILURE(ReceiveTheDataSetsCinematic([&] {
        // The client runs the interface here, as the game thread does.
        PropContextGet()->nonInteractive = 0;
        m_effects = FrameCreate(0, 0x80, 1, GmCinematicEffectsProc, nullptr);
        FrameSetPosition(m_effects, {0, 0}, FrameGetScreenSize());
    }));
    ASSERT_NE(m_effects, 0u);
    // The start came with the script: the bars and the skip button stand
    // before the first frame.
    Seen seen = Look();
    EXPECT_TRUE(seen.skip);
    EXPECT_TRUE(seen.bottom);
    EXPECT_TRUE(seen.top);
    EXPECT_FALSE(seen.subtitle);
    EXPECT_TRUE(AsClientValue<bool>([&] {
        const uint32_t skip = FrameGetChild(m_effects, GM_CINE_CHILD_SKIP);
        return FrameHasClass(skip, UiCtlBtnProc) && FrameIsEnabled(skip);
    }));

    bool subtitled = false, ended = false;
    float t = 0;
    for (const float step = 0.25f; !ended; t += step) {
        SCOPED_TRACE(t);
        ASSERT_LT(t, 10.0f) << "the cinematic never ended";
        ended = Step(step);
        seen = Look();
        if (ended)
            break;
        EXPECT_TRUE(seen.skip);
        EXPECT_TRUE(seen.bottom);
        EXPECT_TRUE(seen.top);
        if (seen.subtitle) {
            EXPECT_EQ(seen.subtitleText, kCineNetSubtitle);
            subtitled = true;
        }
    }
    EXPECT_TRUE(subtitled) << "the script's subtitle showed in the lower bar";
    // Its end takes the frame's pieces away.
    EXPECT_FALSE(seen.skip);
    EXPECT_FALSE(seen.bottom);
    EXPECT_FALSE(seen.top);
    EXPECT_FALSE(seen.subtitle);
    EXPECT_FALSE(TestLogHas(TestLogRead(m_log), 2, u"GmCinematic")) << "the server's start and end pair";
}

}  // namespace
