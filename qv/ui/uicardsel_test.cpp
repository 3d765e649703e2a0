// The card carousel: its path against an independent spline, the places
// and scroll of its cards, the pointer and keys on a test clock, and what it
// hands the graphics core's recording driver.
#include "qv/ui/uicardsel.h"

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "engine/frame/framepriv.h"
#include "engine/gr/grtest.h"
#include "engine/sound/sndtest.h"
#include "engine/text/text.h"
#include "qv/ui/uilang.h"
#include "qv/ui/uitest.h"
#include "testing/testarchive.h"
#include "testing/testing.h"

namespace {

// Four visible cards give a path of three points, the middle one lying at the centre of the row.
// Both path tests use this set.
constexpr UiCardSelectParams PAGE_PARAMS{0.6f, 0.6f, -0.2f, 0.0f, 1.0f, 4};

// Runs the reference script with the given arguments and returns all it prints, joined from reads
// of up to 4095 characters, so long lines come through whole. A pipe that does not open, or an
// exit status other than 0, fails the calling test but still returns what was read, so callers
// must cope with short output.
std::string RunRef(const std::string& args) {
    std::string cmd = "/usr/bin/python3 " + TestDataPath("tools/cardsel_ref.py") + " " + args;
    FILE* pipe = popen(cmd.c_str(), "r");
    std::string out;
    char buffer[4096];
    while (pipe && fgets(buffer, sizeof buffer, pipe))
        out += buffer;
    // The pclose call both waits for the script and yields its exit status; it is skipped when
    // popen gave no pipe.
    EXPECT_TRUE(pipe && pclose(pipe) == 0) << cmd;
    return out;
}

// Checks the view size against worked values first, then feeds the width the code computed to the
// script, so the spline comparison rests on a width already checked.
TEST(UiCardSelectPath, MatchesTheTextbookSplineAndFitsTheView) {
    struct Case {
        UiCardSelectParams params;
        float aspect;
        float viewWidth, fov;
    };
    // At aspect 4 a width of 2 would leave a height of 2 / 4 = 0.5, less than 1.2 * 0.6 = 0.72, so
    // the width becomes 4 * 0.72 = 2.88. The factor 0.3836635 is 1 / (2 * 1.3032253): half the
    // width over the eye's distance from z = 0 is the tangent of half the angle.
    const float wide = 2 * std::atan(4 * 0.72f * 0.3836635f);
    const Case cases[] = {
        {{0.6f, 0.6f, -0.2f, 0.0f, 1.0f, 5}, 1.5f, 2.0f, 1.308997f},  // 2 / a above 1.2 h
        {{0.6f, 0.6f, -0.2f, 0.0f, 1.0f, 5}, 4.0f, 2.88f, wide},      // below: the width grows
        {PAGE_PARAMS, 1.3333f, 2.0f, 1.308997f},
        {{0.5f, 0.8f, -0.3f, 0.1f, 1.0f, 7}, 1.0f, 2.0f, 1.308997f},
        {{0.6f, 0.6f, -0.2f, 0.0f, 1.0f, 2}, 1.0f, 2.0f, 1.308997f},  // one point
    };
    // Both ends of the accepted range are included, since 0 and 1 themselves must evaluate without
    // an assertion.
    const float ts[] = {0, 0.1f, 0.25f, 1.0f / 3, 0.5f, 0.6f, 2.0f / 3, 0.75f, 0.99f, 1};
    for (const Case& c : cases) {
        std::vector<CVector3> points;
        float viewWidth = 0, fov = 0;
        UiCardSelectBuildPath(c.params, c.aspect, &points, &viewWidth, &fov);
        SCOPED_TRACE(testing::Message() << "visible " << c.params.visibleCards << " aspect "
                                        << c.aspect);
        EXPECT_NEAR(viewWidth, c.viewWidth, 1e-5f);
        EXPECT_NEAR(fov, c.fov, 1e-5f);
        // The evaluation below needs the right number of points, so a wrong count ends the test
        // here.
        ASSERT_EQ(points.size(), c.params.visibleCards - 1);
        std::ostringstream args;
        // The stream writes six significant digits, so 1/3 reaches the script as 0.333333. That
        // error of about 3e-7 is well inside the 2e-5 tolerance of the comparison.
        args << "path " << c.params.cardWidth << " " << c.params.edgeDepth << " "
             << c.params.centreDepth << " " << c.params.visibleCards << " " << viewWidth;
        for (float t : ts)
            args << " " << t;
        std::istringstream ref(RunRef(args.str()));
        // The values are read back in the order they were sent, six numbers for each t: position
        // x, y, z, then tangent x, y, z. Both loops must run over the same list or the results
        // shift against each other.
        for (float t : ts) {
            double want[6] = {};
            for (double& w : want)
                ref >> w;
            CVector3 p, tangent;
            UiCardSelectPathEval(points, t, &p, &tangent);
            const float got[6] = {p.x, p.y, p.z, tangent.x, tangent.y, tangent.z};
            for (unsigned k = 0; k < 6; ++k)
                EXPECT_NEAR(got[k], want[k], 2e-5) << "t " << t << " component " << k;
        }
    }
    std::vector<CVector3> points;
    float w, fov;
    UiCardSelectBuildPath(PAGE_PARAMS, 1, &points, &w, &fov);
    CVector3 p, tangent;
    // A t just beyond 1 must assert rather than be clamped; the string is the text of the failed
    // condition.
    EXPECT_ASSERT(UiCardSelectPathEval(points, 1.001f, &p, &tangent), "t >= 0.0f && t <= 1.0f");
}

TEST(UiCardSelectPath, GlowMatchesNumpy) {
    uint32_t pixels[UI_CARDSEL_GLOW_SIZE * UI_CARDSEL_GLOW_SIZE];
    UiCardSelectBuildGlow(pixels);
    std::istringstream ref(RunRef("glow"));
    for (uint32_t pixel : pixels) {
        unsigned want = 999;
        ref >> want;
        // Each pixel must be an opaque grey: a reference value of 0x80 stands for 0xFF808080. The
        // assertion stops at the first mismatch instead of reporting up to 1024 of them.
        ASSERT_EQ(pixel, 0xFF000000u | want << 16 | want << 8 | want);
    }
}

// A carousel in a frame of 800 x 600 with cards of solid colours (card i
// of colour 0xFF000010 + i), driven by the render broadcast of the test.
class UiCardSelect : public UiFixture {
protected:
    // One flat form for the three notifications the tests listen to, so that expected sequences
    // can be compared as whole vectors.
    struct Heard {
        uint32_t id, flag, index;
        bool operator==(const Heard&) const = default;
    };
    // The sound state is reset for each test because some tests compare play counts with absolute
    // numbers, such as 0 before the first card appears.
    void SetUp() override {
        UiFixture::SetUp();
        SndTestReset();
        m_answer = [this](const FrameMsgNotify& n) {
            if (n.notifyId == UI_CARDSEL_NOTIFY_UNSELECTABLE) {
                // This notification carries the card index in the pointer value itself, so it must
                // not be dereferenced as a note. Its flag is recorded as 0.
                m_heard.push_back({n.notifyId, 0, uint32_t(reinterpret_cast<uintptr_t>(n.data))});
            } else if (n.notifyId == UI_CARDSEL_NOTIFY_RAISED ||
                       n.notifyId == UI_CARDSEL_NOTIFY_SELECTED) {
                const auto* note = static_cast<const UiCardSelectNote*>(n.data);
                m_heard.push_back({n.notifyId, note->flag, note->index});
            }
        };
    }
    // The frame goes first, so that the count of live cards can prove its destruction released
    // them all. Tests that destroy the frame themselves set m_frame to 0 to keep it from being
    // destroyed twice here.
    void TearDown() override {
        if (m_frame)
            FrameDestroy(m_frame);
        EXPECT_EQ(UiCardSelectTestCardCount(), 0u);
        UiFixture::TearDown();
    }
    // Creates the carousel and adds its cards. The default for unselectable equals no card index,
    // so all cards can then be chosen. The parameters are copied to a member because ScreenX must
    // later rebuild the same path.
    void Make(UiCardSelectParams params, unsigned cards, unsigned unselectable = ~0u) {
        m_params = params;
        m_frame = FrameCreate(m_parent, 0, 2, UiCardSelectProc, &m_params);
        FrameSetPosition(m_frame, {0, 0}, {800, 600});
        Redraw();
        for (unsigned i = 0; i < cards; ++i) {
            // The low byte of the colour, 0x10 + i, lets the drawing test tell which card a
            // recorded draw belongs to.
            HGrMaterial material = GrMaterialCreateSolidColor(0xFF000010 + i);
            UiCardSelectAdd add{i != unselectable, material, {0, 0, 1, 1}};
            FrameSendMsg(m_frame, UI_CARDSEL_MSG_ADD, &add, nullptr);
            // Closes only the test's own reference; the carousel took one of its own while
            // handling the add message.
            HandleClose(material);
        }
    }
    // Sends the render broadcast with a step of dt seconds, the given number of times. Time moves
    // for the carousel only through these calls, so Update(0.1f, 30) is exactly 30 frames, or 3
    // seconds.
    void Update(float dt, unsigned times = 1) {
        for (unsigned k = 0; k < times; ++k) {
            FrameMsgRender render{dt};
            FrameBroadcastInternal(FRAME_MSG_RENDER, &render, nullptr);
        }
    }
    // Marks the pointer as inside the frame before moving it, since the carousel ignores the
    // position of a pointer that has left.
    void Hover(float x, float y) {
        FrameSendInternal(FrameFromId(m_frame), FRAME_MSG_MOUSE_OVER,
                          reinterpret_cast<void*>(uintptr_t(1)), nullptr);
        Move(m_frame, x, y);
    }
    UiCardSelectTestState State() { return UiCardSelectTestGet(m_frame); }
    int32_t Selected() {
        // Starting from -2 tells a message nobody answered from the genuine answer -1 for no
        // selection.
        int32_t selected = -2;
        FrameSendMsg(m_frame, UI_CARDSEL_MSG_GET_SELECTED, nullptr, &selected);
        return selected;
    }
    std::vector<Heard> HeardOf(uint32_t id) {
        std::vector<Heard> out;
        for (const Heard& h : m_heard)
            if (h.id == id)
                out.push_back(h);
        return out;
    }
    // The screen x (-1..1) of the card at t on the path, for a click.
    float ScreenX(float t) {
        std::vector<CVector3> points;
        float w, fov;
        UiCardSelectBuildPath(m_params, 800.0f / 600.0f, &points, &w, &fov);
        CVector3 p, tangent;
        UiCardSelectPathEval(points, t, &p, &tangent);
        // Perspective division: the view's half width at the point's depth is its distance from
        // the eye times tan(fov / 2). At z = 0 that is 1.3032 * 0.7673 = 1, so x is the screen
        // position unchanged; at z = -0.2 it is 1.1032 * 0.7673 = 0.847, and a nearer card lands
        // further out.
        return p.x / ((p.z - UI_CARDSEL_EYE_Z) * std::tan(fov / 2));
    }

    UiCardSelectParams m_params{};
    uint32_t m_frame = 0;
    std::vector<Heard> m_heard;
};

// The expected places follow from the formula for t(i) at scroll 0: with 3 cards of 5 visible,
// card 0 sits at 0.5 - 2 * 0.5 / 4 = 0.25 and each next card 1/4 further on.
TEST_F(UiCardSelect, CardsSitOnThePathAndScrollOnlyWhenTheyOverflowIt) {
    struct Case {
        unsigned visible, cards;
        std::vector<float> t;
        float limit;
    };
    const Case cases[] = {
        {5, 5, {0, 0.25f, 0.5f, 0.75f, 1}, 0.375f},
        {5, 3, {0.25f, 0.5f, 0.75f}, 0},  // 3 is not more than 5 - 2
        {4, 2, {1.0f / 3, 2.0f / 3}, 0},
        {2, 1, {0.5f}, 1},                // one point and a lone card
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cards << " of " << c.visible);
        Make({0.6f, 0.6f, -0.2f, 0.0f, 1.0f, c.visible}, c.cards);
        // Three seconds carry every card through the fade-in, so all of them are shown and drawn
        // when checked.
        Update(0.1f, 30);
        UiCardSelectTestState state = State();
        ASSERT_EQ(state.cards.size(), c.t.size());
        for (size_t i = 0; i < c.t.size(); ++i) {
            EXPECT_NEAR(state.cards[i].t, c.t[i], 1e-6f) << i;
            EXPECT_TRUE(state.cards[i].flags & UI_CARD_SHOWN) << i;
            EXPECT_TRUE(state.cards[i].flags & UI_CARD_DRAWN) << i;
            uint32_t visible = 0;
            FrameSendMsg(m_frame, UI_CARDSEL_MSG_IS_VISIBLE, reinterpret_cast<void*>(i), &visible);
            EXPECT_EQ(visible, 1u);
        }
        // Holding the pointer at the left edge scrolls to the limit and no
        // further; inside the frame the scroll stays where it settled.
        Hover(-0.95f, 0.9f);
        // Positive scroll moves the row to the right, so the left edge drives it up to +limit.
        // Where the limit is 0 the row must not move at all.
        Update(0.1f, 40);
        EXPECT_NEAR(State().scroll, c.limit, 1e-6f);
        Hover(0, 0.9f);
        float settled = State().scroll;
        Update(0.1f, 5);
        // Compared exactly, because away from the edges not even a small drift is allowed.
        EXPECT_EQ(State().scroll, settled);
        Hover(0.95f, 0.9f);
        // Twice as many frames as before, since the scroll now has to cross from +limit to -limit.
        Update(0.1f, 80);
        EXPECT_NEAR(State().scroll, -c.limit, 1e-6f);
        FrameDestroy(m_frame);
        m_frame = 0;
    }
}

TEST_F(UiCardSelect, EdgeScrollingMovesAtTheRateOfItsDepthIntoTheEdge) {
    // Nine cards overflow a path for five, so the row is free to scroll and one short step stays
    // clear of the limit.
    Make({0.6f, 0.6f, -0.2f, 0.0f, 1.0f, 5}, 9);
    Hover(-0.85f, 0);
    // One frame only: 0.4 * 0.4 * 8 / 5 * 0.1 = 0.0256.
    Update(0.1f);
    // g = 0.4, g^2 * 8 / 5 * dt
    EXPECT_NEAR(State().scroll, 0.4f * 0.4f * 8 / 5 * 0.1f, 1e-6f);
    // A pointer that has left the frame scrolls nothing.
    FrameSendInternal(FrameFromId(m_frame), FRAME_MSG_MOUSE_OVER, nullptr, nullptr);
    // The last known position is still at the edge; only the message that the pointer has left
    // keeps the row still.
    float before = State().scroll;
    Update(0.1f, 3);
    EXPECT_EQ(State().scroll, before);
}

TEST_F(UiCardSelect, FadeInBringsCardsInOneAfterAnotherWithTheirSound) {
    // Three cards spread over 0.5 s start at 0, 0.25 and 0.5 s.
    Make({0.6f, 0.6f, -0.2f, 0.0f, 1.0f, 5}, 3);
    Update(0.1f);  // state 0 -> 1
    Update(0.1f);  // 1 -> 2: the time starts with the next frame
    EXPECT_EQ(State().fadeState, 2u);
    EXPECT_EQ(SndGetState().plays, 0u);
    Update(0.1f);  // time 0.1: card 0 only (card 1 at 0.25, card 2 at 0.5)
    UiCardSelectTestState state = State();
    EXPECT_TRUE(state.cards[0].flags & UI_CARD_SHOWN);
    EXPECT_FALSE(state.cards[1].flags & UI_CARD_SHOWN);
    EXPECT_GT(state.cards[0].fade, 0);
    EXPECT_EQ(state.cards[1].fade, 0);
    EXPECT_EQ(SndGetState().plays, 1u);
    Update(0.1f, 4);  // time 0.5: card 2 waits for more than 0.5
    EXPECT_FALSE(State().cards[2].flags & UI_CARD_SHOWN);
    Update(0.1f);
    EXPECT_TRUE(State().cards[2].flags & UI_CARD_SHOWN);
    // The sound plays once for each card as it appears, not once for each frame.
    EXPECT_EQ(SndGetState().plays, 3u);
    // Message 76 starts it all again.
    FrameSendMsg(m_frame, UI_CARDSEL_MSG_RESTART, nullptr, nullptr);
    // Read without an update in between: the restart itself must hide the cards and clear their
    // fade.
    state = State();
    EXPECT_EQ(state.fadeState, 0u);
    for (const UiCardSelectTestCard& card : state.cards) {
        EXPECT_EQ(card.fade, 0);
        EXPECT_FALSE(card.flags & (UI_CARD_SHOWN));
    }
}

TEST_F(UiCardSelect, ClicksChooseSelectableCardsAndReportTheOthers) {
    // Three cards of five visible sit at t = 0.25, 0.5 and 0.75, which is where the clicks below
    // aim; card 0 cannot be chosen.
    Make({0.6f, 0.6f, -0.2f, 0.0f, 1.0f, 5}, 3, 0);
    Update(0.1f, 30);
    m_heard.clear();
    Press(m_frame, ScreenX(0.25f), 0);  // card 0, not selectable
    EXPECT_EQ(HeardOf(UI_CARDSEL_NOTIFY_UNSELECTABLE), (std::vector<Heard>{{8, 0, 0}}));
    EXPECT_EQ(HeardOf(UI_CARDSEL_NOTIFY_SELECTED).size(), 0u);
    EXPECT_EQ(Selected(), -1);

    Press(m_frame, ScreenX(0.75f), 0);  // card 2
    EXPECT_EQ(HeardOf(UI_CARDSEL_NOTIFY_SELECTED), (std::vector<Heard>{{7, 0, 2}}));
    EXPECT_EQ(Selected(), 2);
    EXPECT_TRUE(State().cards[2].flags & UI_CARD_SELECTED);
    Press(m_frame, 0.0f, 0.99f);  // above the cards
    // A click that meets no card keeps the selection instead of clearing it.
    EXPECT_EQ(Selected(), 2);

    // Disabling the selected card moves the selection on, wrapping past the
    // end and over the card that is not selectable.
    m_heard.clear();
    FrameSendMsg(m_frame, UI_CARDSEL_MSG_DISABLE, reinterpret_cast<void*>(uintptr_t(2)), nullptr);
    // From card 2 the search wraps to card 0, passes over it as not selectable, and stops at card
    // 1. The parent hears of this change as it does of a click.
    EXPECT_EQ(Selected(), 1);
    EXPECT_EQ(HeardOf(UI_CARDSEL_NOTIFY_SELECTED), (std::vector<Heard>{{7, 0, 1}}));
    EXPECT_FALSE(State().cards[2].flags & (UI_CARD_SELECTABLE | UI_CARD_SELECTED));
    // With three cards the index 3 is the first one out of range.
    EXPECT_ASSERT(FrameSendMsg(m_frame, UI_CARDSEL_MSG_DISABLE,
                               reinterpret_cast<void*>(uintptr_t(3)), nullptr),
                  "msg.index < m_cards.Count()");
}

// A click on a selectable card is heard: its sound (archive file 175330,
// an interface one-shot) reaches the device; a click on one that cannot be
// selected plays nothing.
class UiCardSelectHeard : public UiCardSelect {
protected:
    void SetUp() override {
        // The archive is opened before the base fixture starts and closed after it ends, so it is
        // there for as long as the carousel lives.
        ASSERT_TRUE(m_archive.Open());  // in the program's own context
        UiCardSelect::SetUp();
    }
    void TearDown() override {
        UiCardSelect::TearDown();
        m_archive.Close();
    }
    TestArchive m_archive;
};

TEST_F(UiCardSelectHeard, AClickOnASelectableCardIsHeard) {
    SndRecDevice* rec = SndTestRecDevice();
    // The recording device and the preference for it are set before the sound system starts, so
    // that initialization picks up the recorder.
    SndTestSetDsoundDevice(&rec->device);
    SndSetDevicePref(SND_DEVICE_DSOUND);
    SndInitialize(1);
    char16_t select[4];
    FileMakeArchivePath(UI_CARDSEL_SOUND_SELECT, 0, select);
    SndTestPutSound(select, 1, 120);
    Make({0.6f, 0.6f, -0.2f, 0.0f, 1.0f, 5}, 3, 0);
    // Lets the fade-in finish and its sounds reach the device before the counts are taken, so that
    // only the clicks add to them.
    Update(0.1f, 30);
    SndUpdate();
    const unsigned before = SndTestRecCount(rec, "PlaySound");
    const size_t plays = SndTestGetSounds().size();
    Press(m_frame, ScreenX(0.25f), 0);  // card 0, not selectable
    SndUpdate();
    EXPECT_EQ(SndTestGetSounds().size(), plays);
    Press(m_frame, ScreenX(0.75f), 0);  // card 2
    SndUpdate();
    ASSERT_EQ(SndTestGetSounds().size(), plays + 1);
    EXPECT_EQ(std::u16string(SndTestGetSounds().back().name), std::u16string(select));
    EXPECT_EQ(SndTestGetSounds().back().flags, 0x2042u);
    // Exactly one more device call after both clicks, which also shows that the click on card 0
    // never reached the device.
    EXPECT_EQ(SndTestRecCount(rec, "PlaySound"), before + 1);
    SndTestReset();
    SndTestSetDsoundDevice(nullptr);
}

TEST_F(UiCardSelect, TheCardUnderThePointerRisesAndTellsTheParent) {
    Make({0.6f, 0.6f, -0.2f, 0.0f, 1.0f, 5}, 3);
    Update(0.1f, 30);
    m_heard.clear();
    unsigned plays = SndGetState().plays;
    Hover(ScreenX(0.5f), 0);
    // One short frame is enough for the note and the sound; the growth to 1.1 takes the further
    // frames below.
    Update(0.02f);
    EXPECT_EQ(HeardOf(UI_CARDSEL_NOTIFY_RAISED), (std::vector<Heard>{{6, 1, 1}}));
    EXPECT_EQ(SndGetState().plays, plays + 1);
    Update(0.1f, 20);
    EXPECT_NEAR(State().cards[1].scale, 1.1f, 1e-3f);
    EXPECT_NEAR(State().cards[0].scale, 1.0f, 1e-6f);
    Hover(0, 0.99f);
    Update(0.02f);
    // When the pointer leaves, a second note comes with flag 0 and the index of the card that had
    // been raised.
    EXPECT_EQ(HeardOf(UI_CARDSEL_NOTIFY_RAISED),
              (std::vector<Heard>{{6, 1, 1}, {6, 0, 1}}));
}

TEST_F(UiCardSelect, KeysWalkTheSelectableCardsAndWrap) {
    Make({0.6f, 0.6f, -0.2f, 0.0f, 1.0f, 5}, 4, 1);
    struct Step {
        uint32_t key;
        int32_t selected;
    };
    // Right from none: the first card; Left from none: the last.
    const Step steps[] = {{30, 0}, {30, 2}, {31, 3}, {30, 0}, {29, 3}, {28, 2}, {29, 0}};
    for (const Step& s : steps) {
        Key(m_frame, s.key);
        EXPECT_EQ(Selected(), s.selected) << "key " << s.key;
    }
    FrameSendMsg(m_frame, UI_CARDSEL_MSG_CLEAR, nullptr, nullptr);
    FrameSendMsg(m_frame, UI_CARDSEL_MSG_SET_SELECTED, reinterpret_cast<void*>(uintptr_t(0)),
                 nullptr);
    Key(m_frame, 30);  // no cards: nothing to walk
    // The selected index can be set while the row is empty, and the key leaves it as it was.
    EXPECT_EQ(Selected(), 0);
    EXPECT_EQ(UiCardSelectTestCardCount(), 0u);
}

TEST_F(UiCardSelect, SelectingACardNearTheEndGlidesItInward) {
    // With 6 cards on a path for 4, card i starts at t = 0.5 - 5 * 0.5 / 3 + i / 3 = (i - 1) / 3.
    Make({0.6f, 0.6f, -0.2f, 0.0f, 1.0f, 4}, 6);
    Update(0.1f, 10);
    // Card 5 lies beyond the path (t = 4/3, card 1 the first on it at 0);
    // the selection aims it at card 2's place (visible + first - 3), 1/3,
    // and the scroll limit 5/6 stops it at 1/2.
    Key(m_frame, 29);
    EXPECT_EQ(Selected(), 5);
    UiCardSelectTestState state = State();
    // The key only sets the target; the cards move with the updates. The target is 1/3 - 4/3 = -1,
    // kept as it is although it lies beyond the limit of 5/6.
    EXPECT_NEAR(state.cards[5].t, 4.0f / 3, 1e-5f);
    EXPECT_NEAR(state.scrollTarget, -1.0f, 1e-5f);
    Update(0.1f, 40);
    // The limit holds the scroll itself, not the target: 4/3 - 5/6 = 1/2.
    EXPECT_NEAR(State().cards[5].t, 0.5f, 1e-5f);
    EXPECT_NEAR(State().scroll, -5.0f / 6, 1e-5f);
    // Selecting the first card again brings the row back.
    Key(m_frame, 30);
    EXPECT_EQ(Selected(), 0);
    Update(0.1f, 40);
    // Card 0 starts at -1/3, so reaching 0.1 takes a scroll of at least 0.4333, up from -5/6.
    EXPECT_GE(State().cards[0].t, 0.1f - 1e-5f);
}

TEST_F(UiCardSelect, DrawsTheSelectedCardLargerWithItsBorderAndGreyCaptions) {
    Make({0.6f, 0.6f, -0.2f, 0.0f, 1.0f, 5}, 3, 0);
    for (uint32_t i = 0; i < 3; ++i) {
        UiCardSelectCaption caption{i, 0, 0, TextBuildCodedId(380 + i)};
        FrameSendMsg(m_frame, UI_CARDSEL_MSG_SET_CAPTION, &caption, nullptr);
        std::u16string text = u"Card" + std::u16string(1, char16_t(u'0' + i));
        // Delivers the decoded text by hand, with the card index telling which caption it belongs
        // to.
        FrameMsgDecodedText decoded{i, text.c_str()};
        FrameSendInternal(FrameFromId(m_frame), FRAME_MSG_DECODED_TEXT, &decoded, nullptr);
    }
    Update(0.1f, 30);
    Hover(ScreenX(0.75f), 0);  // card 2 raised
    // From no selection the key takes the first selectable card, 1, while the pointer stays on
    // card 2. This gives one card in each look: plain, selected and raised.
    Key(m_frame, 30);         // card 1 selected (card 0 is not selectable)
    Update(0.1f, 30);
    // Drops the draws recorded so far, so the counts below cover a single redraw.
    GrTestClearDrawn(m_device);
    Redraw();
    const std::vector<GrTestDraw>& drawn = GrTestDrawn(m_device);
    float scale[3] = {};
    unsigned borders = 0, ornaments = 0;
    std::vector<std::pair<std::u16string, uint32_t>> captions;
    for (const GrTestDraw& d : drawn) {
        // The length of the matrix's first column is the scale whatever way the card is turned
        // along the path.
        const float s = std::sqrt(d.world.m[0][0] * d.world.m[0][0] +
                                  d.world.m[1][0] * d.world.m[1][0] +
                                  d.world.m[2][0] * d.world.m[2][0]);
        // Draws are told apart by their number of submodels and their text: one submodel in a
        // card's colour is a picture, two a border, four an ornament. Counting only submodel 0
        // counts each border or ornament once.
        if (d.submodels == 1 && d.text.empty() && (d.color & 0xFFFFFF00) == 0xFF000000)
            scale[(d.color & 0xFF) - 0x10] = s;
        else if (d.submodels == 2 && d.submodel == 0)
            ++borders;
        else if (d.submodels == 4 && d.submodel == 0)
            ++ornaments;
        else if (!d.text.empty())
            captions.emplace_back(d.text, d.color);
    }
    EXPECT_NEAR(scale[0], 1.0f, 1e-3f);
    EXPECT_NEAR(scale[1], 1.2f, 1e-3f);
    EXPECT_NEAR(scale[2], 1.1f, 1e-3f);
    EXPECT_EQ(borders, 1u);
    EXPECT_EQ(ornaments, 3u);
    // The order of the recorded draws is not that of the cards, so the captions are sorted before
    // comparing.
    std::sort(captions.begin(), captions.end());
    EXPECT_EQ(captions, (std::vector<std::pair<std::u16string, uint32_t>>{
                            {u"Card0", 0xFFA0A0A0}, {u"Card1", 0xFFFFFFFF},
                            {u"Card2", 0xFFFFFFFF}}));
}

// A vertical caption turns its line a quarter down the card; in Chinese
// simplified its characters stand one under the other instead, at most a
// caption's worth of them however long the string file's text.
TEST_F(UiCardSelect, VerticalCaptionsTurnOrStackByLanguage) {
    UiTestPrefs prefs;
    const std::u16string flood(1000, u'A');
    struct Case {
        unsigned language;
        std::u16string text;
        unsigned models;
        std::vector<std::u16string> drawn;  // those in view
    };
    // Turned text stays one model for the whole line; stacked text needs a model for each
    // character. The flood of 1000 characters must stop at 256, and its empty list means that only
    // the model count is checked.
    const Case cases[] = {{0, u"AB", 1, {u"AB"}}, {7, u"AB", 2, {u"A", u"B"}}, {7, flood, 256, {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "language " << c.language << ", "
                                        << c.text.size() << " characters");
        UiLangTestReset();
        UiLanguageApply(c.language, 0);
        Make({0.6f, 0.6f, -0.2f, 0.0f, 1.0f, 4}, 1);
        UiCardSelectCaption caption{0, UI_CARDSEL_CAPTION_VERTICAL, 0, TextBuildCodedId(380)};
        FrameSendMsg(m_frame, UI_CARDSEL_MSG_SET_CAPTION, &caption, nullptr);
        FrameMsgDecodedText decoded{0, c.text.c_str()};
        FrameSendInternal(FrameFromId(m_frame), FRAME_MSG_DECODED_TEXT, &decoded, nullptr);
        Update(0.1f, 30);
        EXPECT_EQ(State().cards[0].captionModels, c.models);
        // The early exit must also destroy the frame and clear m_frame, as the end of the loop
        // does, because the next pass creates a new one.
        if (c.drawn.empty()) {
            FrameDestroy(m_frame);
            m_frame = 0;
            continue;
        }
        GrTestClearDrawn(m_device);
        Redraw();
        // In the order of the text (the batches are sorted by the core).
        std::vector<std::u16string> texts;
        std::vector<GrMatrix> worlds;
        // Takes the first draw of each wanted text. One that is missing leaves the list short, so
        // the assertion on texts fails before worlds is indexed.
        for (const std::u16string& want : c.drawn)
            for (const GrTestDraw& d : GrTestDrawn(m_device))
                if (d.text == want) {
                    texts.push_back(d.text);
                    worlds.push_back(d.world);
                    break;
                }
        unsigned captions = 0;
        for (const GrTestDraw& d : GrTestDrawn(m_device))
            captions += !d.text.empty();
        // Counting all captions drawn rules out extra ones, which the search above would not
        // notice.
        EXPECT_EQ(captions, c.drawn.size());
        ASSERT_EQ(texts, c.drawn);
        if (c.language == 0) {
            // The line's x axis runs down the card, from its upper left.
            EXPECT_NEAR(worlds[0].m[0][0], 0, 1e-6f);
            // A quarter turn sends the line's x axis to (0, -1), down the card. The last column
            // holds the origin: left of the centre and above it.
            EXPECT_LT(worlds[0].m[1][0], 0);
            EXPECT_LT(worlds[0].m[0][3], 0);
            EXPECT_GT(worlds[0].m[1][3], 0);
        } else {
            // Stacked characters stay upright, so their x axis still points right.
            EXPECT_GT(worlds[0].m[0][0], 0);
            EXPECT_NEAR(worlds[0].m[0][3], worlds[1].m[0][3], 1e-4f);  // centred alike
            EXPECT_GT(worlds[0].m[1][3], worlds[1].m[1][3]);           // the first above
        }
        FrameDestroy(m_frame);
        m_frame = 0;
    }
    UiLangTestReset();
}

}  // namespace
