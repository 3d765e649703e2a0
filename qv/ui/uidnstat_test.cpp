// The download status control on a test clock with downloads the test
// plays, its tip and ping picture; the clock control by preference 40; the
// wizard buttons.
#include "qv/ui/uidnstat.h"

#include <memory>
#include <string>
#include <vector>

#include "base/os/win32/exe/sockaddr.h"
#include "base/os/win32/exe/time.h"
#include "base/rtl/time.h"
#include "engine/controls/ctlmsgbox.h"
#include "qv/const/consttime.h"
#include "qv/mission/missiontest.h"
#include "qv/mission/missioncli.h"
#include "qv/net/cli/lscli.h"
#include "qv/net/cli/lspriv.h"
#include "qv/pref/pref.h"
#include "qv/ui/controls/uictl.h"
#include "qv/ui/uiclock.h"
#include "qv/ui/uitest.h"
#include "qv/ui/uiwizbtn.h"

namespace {

// The downloads as the test plays them.
struct Downloads {
    // The test sets busy and bytes; the control's calls raise begins and ends.
    bool busy = false;
    uint32_t bytes = 0;
    unsigned begins = 0, ends = 0;
};
Downloads g_dl;
const DnStatDownloads s_dnstatFake = {
    [] { return g_dl.busy; },
    [] { return g_dl.bytes; },
    [] { ++g_dl.begins; },
    [] { ++g_dl.ends; },
};

class UiDnStat : public UiFixture {
protected:
    // The played downloads are in place before any control is made, because creating one already
    // reads the byte count.
    void SetUp() override {
        UiFixture::SetUp();
        g_dl = Downloads{};
        DnStatSetDownloads(&s_dnstatFake);
        MissionCliSetServerAddress(nullptr);
    }
    void TearDown() override {
        // Disabled while the played downloads are still installed: if a test left tracking on, its
        // trackEnd goes to them and not to the real manager.
        DnStatSetEnabled(false);
        UiFixture::TearDown();
        DnStatSetDownloads(nullptr);
        MissionCliSetServerAddress(nullptr);
        GcTestReset();
    }
    // Gives the control its 16 x 16 place and draws once, so a test starts from a control that is
    // laid out.
    uint32_t Make() {
        uint32_t id = FrameCreate(m_parent, 0, 3, DnStatEntryProc, nullptr, u"DnStat");
        FrameSetPosition(id, {10, 10}, {16, 16});
        Redraw();
        return id;
    }
    static bool IconShown(uint32_t id) { return FrameIsShown(FrameGetChild(id, 0)); }
};

}  // namespace

TEST_F(UiDnStat, TheIconFollowsTheDownloadsOnTheTicks) {
    struct Step {
        bool enabled, busy;
        uint32_t bytes;
        float seconds;
        bool shown, tracking;
    };
    // Each step: the state before a tick of `seconds`, then what shows.
    const Step steps[] = {
        {false, true, 100, 1.0f, false, false},  // tracking disabled: never shown
        {false, true, 900, 5.0f, false, false},
        {true, true, 1000, 0.5f, true, true},    // the first outstanding download
        {true, false, 2000, 1.0f, true, true},   // moving
        {true, false, 2000, 1.0f, true, true},   // stopped: 1 s
        {true, false, 2000, 1.0f, true, true},   // 2 s
        {true, false, 2000, 1.0f, true, true},   // 3.0 s: still
        {true, false, 2000, 0.5f, false, false},  // 3.5 s: gone, tracking ended
        {true, true, 2000, 0.5f, true, true},    // outstanding again
        {true, true, 2000, 10.0f, true, true},   // no progress, but still outstanding
        {false, true, 3000, 0.1f, false, false},  // disabled while tracking
    };
    // Created while disabled and with 0 bytes. The byte counts of the first two steps are never
    // taken over, so the third step sees both an outstanding download and a change from 0 to 1000.
    uint32_t id = Make();
    for (size_t i = 0; i < std::size(steps); ++i) {
        const Step& s = steps[i];
        // Set before the tick: disabling ends the tracking right here, while the icon needs the
        // tick to disappear.
        DnStatSetEnabled(s.enabled);
        g_dl.busy = s.busy;
        g_dl.bytes = s.bytes;
        Tick(s.seconds);
        EXPECT_EQ(IconShown(id), s.shown) << "step " << i;
        EXPECT_EQ(DnStatIsTracking(), s.tracking) << "step " << i;
    }
    // Counting steps from 0 as the failure messages do, tracking begins in steps 2 and 8 and ends
    // in steps 7 (idle too long) and 10 (disabled).
    EXPECT_EQ(g_dl.begins, 2u);
    EXPECT_EQ(g_dl.ends, 2u);  // each tracking begun was ended once
    FrameDestroy(id);
}

TEST_F(UiDnStat, PingPicturesByTheLatestPing) {
    struct Case {
        uint32_t latest, average;
        unsigned image;
    };
    // The values lie on both sides of 250 and 750. The average matters only for telling "no ping"
    // apart: {250, 10} is picture 1 despite its low average, and {0, 40} is picture 0.
    const Case cases[] = {{0, 0, DNSTAT_PING_NONE}, {249, 300, 0}, {250, 10, 1}, {749, 0, 1},
                          {750, 0, 2}, {5000, 5000, 2}, {0, 40, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(DnStatPingImage(c.latest, c.average), c.image) << c.latest;
}

TEST_F(UiDnStat, TheTipTellsFramesPingServerAndAmount) {
    CArray<char16_t> tip;
    auto text = [&] { return std::u16string(tip.Ptr()); };
    auto frames = [] { return std::u16string(TextBuildCoded(DNSTAT_TEXT_FRAMES, {TextParam(1, 30)})); };

    DnStatBuildTip(&tip, 30, 0, 0, nullptr, 0);
    // The frame rate is the one part that is always there, with no line breaks after it.
    EXPECT_EQ(text(), frames());  // no pings, no server, nothing downloaded

    struct Case {
        uint32_t bytes;
        uint32_t textId, a, b;
    };
    // The KB are the bytes divided by 1024, rounded down: 1023 gives 0, 1023999 gives 999, and
    // 1024000 gives 1000, the first amount told in MB, as 1 and 0. For 12345 KB the parts are
    // 12345 / 1000 = 12 and 123 % 10 = 3.
    const Case cases[] = {{1023, DNSTAT_TEXT_KB, 0, 0},
                          {1023999, DNSTAT_TEXT_KB, 999, 0},
                          {1024000, DNSTAT_TEXT_MB, 1, 0},
                          {1024 * 12345, DNSTAT_TEXT_MB, 12, 3}};
    SocketAddr server{};
    // The port is given here but is not expected in the tip.
    ASSERT_TRUE(SocketAddrParse(&server, u"127.0.0.9", 6112));
    for (const Case& c : cases) {
        DnStatBuildTip(&tip, 30, 120, 80, &server, c.bytes);
        // The expected tip is put together with the same text functions, so the test checks the
        // order of the parts, their separators and their numbers, whatever the texts say.
        CArray<char16_t> want;
        TextAppendCodedBuf(&want, DNSTAT_TEXT_FRAMES, {TextParam(1, 30)});
        TextAppendCodedBufId(&want, 2);
        TextAppendCodedBufId(&want, 2);
        TextAppendCodedBuf(&want, DNSTAT_TEXT_PING, {TextParam(1, 120), TextParam(2, 80)});
        TextAppendCodedBufId(&want, 2);
        TextAppendCodedBufId(&want, 2);
        TextAppendCodedBuf(&want, DNSTAT_TEXT_SERVER, {TextParam(TEXT_PARAM_STR1, u"127.0.0.9")});
        TextAppendCodedBufId(&want, 2);
        TextAppendCodedBufId(&want, 2);
        const char16_t* line = c.textId == DNSTAT_TEXT_KB
                                   ? TextBuildCoded(c.textId, {TextParam(1, c.a)})
                                   : TextBuildCoded(c.textId, {TextParam(1, c.a), TextParam(2, c.b)});
        // The amount is coded text of its own and goes in as a parameter of text 8, not appended
        // directly.
        TextAppendCodedBuf(&want, 8, {TextParam(TEXT_PARAM_CODED1, line)});
        EXPECT_EQ(text(), std::u16string(want.Ptr())) << c.bytes;
    }
}

TEST_F(UiDnStat, ThePingPictureAndTipFollowTheGameConnectionEverySecond) {
    uint32_t id = Make();
    // Creating the control already sets the tip; it does not wait for the first timer.
    EXPECT_TRUE(FrameHasTooltip(id));
    const HGrModel* models = nullptr;
    EXPECT_EQ(FrameContentGetModels(id, 0, &models), 0u);  // no ping yet: no picture
    GcState().pings[0] = 300;
    GcState().pings[1] = 200;
    // One second fires the control's timer, which reads the new pings. That only marks the frame
    // for redrawing, so the picture appears with the Redraw that follows.
    FrameTimerUpdate(1.0f);
    Redraw();
    ASSERT_EQ(FrameContentGetModels(id, 0, &models), 1u);
    FrameDestroy(id);
}

namespace {

class UiClock : public UiFixture {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        m_prefs = std::make_unique<UiTestPrefs>();
        MissionCliSetServerAddress(nullptr);
    }
    // The preferences outlive the UI: the frames go first, then the preferences made for the test.
    void TearDown() override {
        UiFixture::TearDown();
        m_prefs.reset();
        MissionCliSetServerAddress(nullptr);
    }
    // The clock's text is its child 0. A hidden one gives a marker that no time text equals, so
    // one comparison covers both the visibility and the text.
    static std::u16string Shown(uint32_t clock) {
        uint32_t text = FrameGetChild(clock, 0);
        if (!FrameIsShown(text))
            return u"(hidden)";
        CArray<char16_t> stored;
        FrameSendMsg(text, CTLTEXT_MSG_GET_STORED, nullptr, &stored);
        return std::u16string(stored.Ptr());
    }
    // The texts a clock may show when it read the time between two reads.
    static std::vector<std::u16string> Around(uint64_t before, uint64_t after, uint32_t flags) {
        // If the displayed time moves on between the two reads, the clock may rightly show either
        // text.
        return {ConstTimeFormatTime(before, flags), ConstTimeFormatTime(after, flags)};
    }
    static bool OneOf(const std::u16string& s, const std::vector<std::u16string>& set) {
        return std::find(set.begin(), set.end(), s) != set.end();
    }
    std::unique_ptr<UiTestPrefs> m_prefs;
};

}  // namespace

TEST_F(UiClock, ShowsLocalOrServerTimeAndAPreferenceChangeRefreshesAtOnce) {
    // Set before the clock is created, so it starts in this mode.
    PrefSetValue(PREF_VALUE_CLOCK_MODE, UI_CLOCK_LOCAL);
    uint32_t clock = FrameCreate(m_parent, 0, 1, UiClockProc, nullptr, u"StClock");
    FrameSetPosition(clock, {0, 0}, {120, 20});
    Redraw();
    uint64_t before = TimeGetFileTime();
    FrameTimerUpdate(1.0f);
    uint64_t after = TimeGetFileTime();
    const uint32_t flags = OsGetTimeFormatFlags();
    EXPECT_TRUE(OneOf(Shown(clock), Around(before, after, flags)));

    // The server's time, an hour ahead, in UTC; shown without waiting.
    constexpr uint64_t HOUR = 36000000000ull;
    // File time counts steps of 100 ns, so an hour is 3600 * 10000000 = 36000000000.
    MissionTestSetServerTime(TimeGetFileTime() + HOUR);
    before = MissionCliGetServerFileTime();
    PrefSetValue(PREF_VALUE_CLOCK_MODE, UI_CLOCK_SERVER);
    // No time passes here, so the one-second refresh cannot be what changes the text; the change
    // of preference has to do it.
    FrameTimerUpdate(0.0f);
    after = MissionCliGetServerFileTime();
    EXPECT_TRUE(OneOf(Shown(clock), Around(before, after, flags | CONST_TIME_UTC)));

    PrefSetValue(PREF_VALUE_CLOCK_MODE, 0);
    FrameTimerUpdate(0.0f);
    EXPECT_EQ(Shown(clock), u"(hidden)");
    FrameDestroy(clock);
}

TEST_F(UiDnStat, WizardButtonsAreFramedGameButtonsWithTheirLabels) {
    struct Case {
        FrameProc proc;
        uint32_t styles;
    };
    // Of the three style bits tested, 0x20000 is set on all the buttons; Next has 0x4000 where the
    // other two have 0x2000.
    const Case cases[] = {{UiBtnCancelProc, 0x22000}, {UiBtnNextProc, 0x24000}, {UiBtnPrevProc, 0x22000}};
    for (const Case& c : cases) {
        uint32_t btn = FrameCreate(m_parent, 0, 7, c.proc, nullptr);
        EXPECT_EQ(FrameTestStyles(btn, 0x26000), c.styles);
        // Each button has to be built on both button classes, the UI's and the engine's.
        EXPECT_TRUE(FrameHasClass(btn, UiCtlBtnProc));
        EXPECT_TRUE(FrameHasClass(btn, CtlBtnProc));
        CtlBtnClick(btn);
        // The whole list is compared, so one click must give exactly one notification and nothing
        // else.
        EXPECT_EQ(TakeIds(), std::vector<uint32_t>{CTLBTN_NOTIFY_CLICKED});
        FrameDestroy(btn);
    }
}
