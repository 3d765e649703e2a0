// What a mission shows: the clock on a clock the test moves, the feat
// groups, the progress bars and the game texts, as the windows hear them,
// and what the server cannot make them do.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "base/rtl/handle.h"
#include "base/rtl/log.h"
#include "base/rtl/prop.h"
#include "base/rtl/time.h"
#include "engine/frame/frame.h"
#include "engine/frame/framepriv.h"
#include "engine/gr/grtest.h"
#include "engine/text/text.h"
#include "qv/const/constcolor.h"
#include "qv/const/constmissiontest.h"
#include "qv/mission/missionctx.h"
#include "qv/mission/missionteam.h"
#include "qv/mission/missiontest.h"
#include "qv/party/partycli.h"
#include "qv/party/partytest.h"
#include "testing/testing.h"

namespace {

// One message as the listener heard it, flattened to words and a text so that a whole run of
// messages can be compared with a list in a single EXPECT_EQ.
struct ShowSeen {
    uint32_t id;  // n of 0x10000000 + n
    std::vector<uint32_t> words;
    std::u16string text;
    bool operator==(const ShowSeen&) const = default;
};
// Lets gtest print the lists that differ. Characters are narrowed to char, so a coded text prints
// as raw bytes and only plain text is readable; the comparison itself uses the full 16 bits.
std::ostream& operator<<(std::ostream& os, const ShowSeen& s) {
    os << "{" << s.id << ":";
    for (uint32_t w : s.words)
        os << " " << w;
    return os << " '" << std::string(s.text.begin(), s.text.end()) << "'}";
}
// Shared by the listener, which appends, and Take, which empties it. SetUp clears it so that no
// test sees messages of the one before.
std::vector<ShowSeen> g_showSeen;

// Turns the message structs into ShowSeen by id. Texts are copied into strings of their own, so
// what is recorded does not depend on the sender's memory after the call.
int ShowListener(const FrameMsgHdr* hdr, void* msg, void*) {
    // The base is taken off to keep the expected lists short: a clock message is written as 146, a
    // feat message as 132.
    ShowSeen seen{hdr->msgId - 0x10000000, {}, {}};
    switch (hdr->msgId) {
    case UI_MSG_MISSION_CLOCK: {
        const auto* c = static_cast<const MissionUiClock*>(msg);
        seen.words = {c->flag0, c->flag1};
        seen.text = c->text;
        break;
    }
    case UI_MSG_MISSION_FEAT:
        // The message is two words, the id and the group that were sent with the entries, such as
        // {0x120, 3}.
        seen.words.assign(static_cast<const uint32_t*>(msg), static_cast<const uint32_t*>(msg) + 2);
        break;
    case UI_MSG_MISSION_BAR_ADDED:
    case UI_MSG_MISSION_BAR_REMOVED:
    case UI_MSG_MISSION_BAR_CHANGED:
        seen.words = {*static_cast<const uint32_t*>(msg)};
        break;
    case UI_MSG_MISSION_GAME_TEXT: {
        const auto* t = static_cast<const MissionUiGameText*>(msg);
        // Words hold only integers, so the float is recorded as 1 when it is exactly -1. The first
        // word tells whether there is a second text, which is then put after a bar in the text.
        seen.words = {t->second ? 1u : 0u, t->zero, t->minusOne == -1.0f ? 1u : 0u, t->argb};
        seen.text = t->text;
        if (t->second)
            seen.text += u"|" + std::u16string(t->second);
        break;
    }
    case UI_MSG_MISSION_SYSTEM_TEXT:
        // The message points to a pointer to the text, not to the text itself, hence the extra
        // dereference.
        seen.text = *static_cast<const char16_t* const*>(msg);
        break;
    case UI_MSG_MISSION_SCORE_TIMER: {
        const auto* t = static_cast<const MissionUiScoreTimer*>(msg);
        const MissionScoreTimer& r = *t->record;
        seen.words = {t->timer, r.flags, r.duration, r.value1, r.value2, r.value3, r.value4};
        // The bar is written even when text2 is empty, so a timer with one text is expected as
        // that text and a trailing bar.
        seen.text = std::u16string(r.text1) + u"|" + r.text2;
        break;
    }
    case UI_MSG_MISSION_SCORE_TIMER_REMOVED:
        seen.words = {*static_cast<const uint32_t*>(msg)};
        break;
    // A message without a case, such as the clock's removal, is still recorded below with no words
    // and no text, so tests can count it and check its place in the order.
    default:
        break;
    }
    g_showSeen.push_back(seen);
    return 1;
}

// A property context of its own with a clock the test moves, and a frame
// that hears what the windows would.
class MisShow : public ::testing::Test {
protected:
    void SetUp() override {
        GrFakeInstall();
        m_device = GrDeviceCreate();
        FrameInitialize(m_device);
        const uint32_t frame = FrameCreate(0, 0, 1, ShowListener, nullptr);
        for (uint32_t id : std::initializer_list<uint32_t>{UI_MSG_MISSION_CLOCK, UI_MSG_MISSION_CLOCK_REMOVED, UI_MSG_MISSION_FEAT,
                            UI_MSG_MISSION_BAR_ADDED, UI_MSG_MISSION_BAR_REMOVED, UI_MSG_MISSION_BAR_CHANGED,
                            UI_MSG_MISSION_GAME_TEXT, UI_MSG_MISSION_SYSTEM_TEXT, UI_MSG_MISSION_SCORE_TIMER,
                            UI_MSG_MISSION_SCORE_TIMER_REMOVED})
            FrameRegisterMsg(frame, id);
        g_showSeen.clear();
        m_log = LogQueueOpen(0);
        // Kept so that TearDown can put the caller's context back before the test's own is
        // destroyed.
        m_previous = PropContextGet();
        m_context = PropContextCreate(0);
        PropContextSet(m_context);
        TimeUseContextClock();
        // A fixed start: from here time moves only when a test calls TimeAdvance, so the exact
        // millisecond values expected below are repeatable.
        TimeSetContextTime(TimeSecondsToFileTime(1000000), 100000);
    }
    // The order matters: the mission and party contexts are found through PropGet, so they must go
    // while the test's property context is still current, and that one is destroyed only after the
    // previous one is set again.
    void TearDown() override {
        MissionCliTestResetTeams();
        ConstMissionTestReset();
        MissionCliContextDestroy(PropGet(PROP_SLOT_MISSION));
        // The slot is emptied at once, so nothing run later in TearDown can find the destroyed
        // context through it.
        PropSet(PROP_SLOT_MISSION, nullptr);
        PartyCliContextDestroy(PropGet(PROP_SLOT_PARTY));
        PropSet(PROP_SLOT_PARTY, nullptr);
        TimeUseRealClock();
        PropContextSet(m_previous);
        PropContextDestroy(m_context);
        LogQueueClose(m_log);
        FrameTestReset();
        HandleClose(m_device);
        GrFakeUninstall();
    }
    // Swapping hands over what was heard and leaves the global empty, so each call covers only the
    // messages since the last one. A test that leaves out a Take finds the earlier messages in its
    // next list.
    static std::vector<ShowSeen> Take() {
        std::vector<ShowSeen> out;
        out.swap(g_showSeen);
        return out;
    }
    static uint32_t ClockMs() {
        // An odd start value, so a getter that returns true without writing the time shows up as
        // 12345 rather than as a believable 0.
        uint32_t ms = 12345;
        EXPECT_TRUE(MissionCliGetClockTime(&ms));
        return ms;
    }
    // Calls the handler directly with the bytes of the record and drops its return value; a test
    // that cares about the result calls the handler itself.
    static void Send(MissionTestRec rec, int (*handler)(const uint8_t*, void*)) { handler(rec.Data(), nullptr); }

    PropContext* m_previous = nullptr;
    PropContext* m_context = nullptr;
    HGrDevice m_device = nullptr;
    LogQueueNode* m_log = nullptr;
};

// Coded texts of one text id each, and one that joins another to it.
const std::u16string kShowText5 = u"\x0105";
const std::u16string kShowText6 = u"\x0106";
// Appended to kShowText5 this gives the units 0105 0002 0106, which is what the game text test
// expects of two messages joined.
const std::u16string kShowJoin6 = u"\x0002\x0106";

// Flags 3 come out as the words {1, 1} and flags 0 as {0, 0}. The elapsed time and the duration
// are in milliseconds.
MissionTestRec ShowClock(const std::u16string& text, uint32_t flags, uint32_t elapsed, uint32_t duration) {
    return MissionTestRec(390).S(text, 122).U(flags).U(elapsed).U(duration);
}
// The word 0xFE is read back as the value -2, so it is taken as a signed byte. 7 and 8 become
// wordA and wordB, and the second text is left empty.
MissionTestRec ShowBar(uint32_t id, const std::u16string& text1, float rate, float fill) {
    return MissionTestRec(421).U(id).S(text1, 122).S(u"", 122).U(0xFE).F(rate).F(fill).U(7).U(8);
}

}  // namespace

TEST_F(MisShow, ACountdownReadsWhatIsLeftAndRunsOutAtZero) {
    Send(ShowClock(kShowText5, 3, 59000, 60000), MissionCliOnMsg390);
    EXPECT_EQ(ClockMs(), 1000u);
    // One second was left (60000 - 59000) and two go by, so the reading must stop at 0 and not
    // wrap round as an unsigned number. Take below also shows that running out sends no message.
    TimeAdvance(2000);
    EXPECT_EQ(ClockMs(), 0u);
    EXPECT_EQ(Take(), (std::vector<ShowSeen>{{146, {1, 1}, kShowText5}}));

    // A start moved earlier is ignored; a later one taken.
    Send(MissionTestRec(389).U(70000), MissionCliOnMsg389);
    // The clock stands at 61000 counted (59000 + 2000), so 70000 would mean an earlier start.
    EXPECT_TRUE(Take().empty());
    // 30000 counted is less than the 61000 reached, so it is taken, and 60000 - 30000 leaves
    // 30000.
    Send(MissionTestRec(389).U(30000), MissionCliOnMsg389);
    EXPECT_EQ(ClockMs(), 30000u);
    EXPECT_EQ(Take().size(), 1u);

    // Stopped at 10 s: it keeps reading 50 s; 389 moves it only to another time.
    Send(MissionTestRec(391).U(10000), MissionCliOnMsg391);
    TimeAdvance(5000);
    EXPECT_EQ(ClockMs(), 50000u);
    Send(MissionTestRec(389).U(10000), MissionCliOnMsg389);
    // Empty for two reasons: stopping the clock sent nothing, and setting a stopped clock to the
    // 10000 it already holds is no change.
    EXPECT_TRUE(Take().empty());
    // Here 20000 is more than the 10000 held, which a running clock would refuse. A stopped one
    // takes it and reads 60000 - 20000 = 40000.
    Send(MissionTestRec(389).U(20000), MissionCliOnMsg389);
    EXPECT_EQ(ClockMs(), 40000u);
    // Replaces the text and the first flag only: the clock is heard with {0, 1}, the second flag
    // still as message 390 set it.
    Send(MissionTestRec(392).S(kShowText6, 122).U(0), MissionCliOnMsg392);
    EXPECT_EQ(Take(), (std::vector<ShowSeen>{{146, {1, 1}, kShowText5}, {146, {0, 1}, kShowText6}}));

    // A new clock replaces the old; a count-up clock reads the time counted.
    Send(ShowClock(u"", 0, 100, 0), MissionCliOnMsg390);
    TimeAdvance(50);
    // With flags 0 the 100 ms it began with and the 50 ms gone by are added, and the duration of 0
    // does not limit it.
    EXPECT_EQ(ClockMs(), 150u);
    Send(MissionTestRec(388), MissionCliOnMsg388);
    // The second removal and the stop after it find no clock. Both must pass without a message, as
    // the list at the end shows.
    Send(MissionTestRec(388), MissionCliOnMsg388);
    Send(MissionTestRec(391).U(1), MissionCliOnMsg391);
    // Set to something other than 0 to prove that the getter writes 0 when it fails.
    uint32_t ms = 7;
    EXPECT_FALSE(MissionCliGetClockTime(&ms));
    EXPECT_EQ(ms, 0u);
    // The first 145 is the old clock going when the new one arrived, the last is the removal asked
    // for.
    EXPECT_EQ(Take(), (std::vector<ShowSeen>{{145, {}, u""}, {146, {0, 0}, u""}, {145, {}, u""}}));
}

TEST_F(MisShow, FeatEntriesKeepTheirTextsAndACompletedGroupStartsOver) {
    // Builds one entry of the group (0x120, 3). The record has a fixed layout, so unused argument
    // slots are still written, as empty texts, after the count that says how many are real.
    auto entry = [](uint32_t index, const std::u16string& text, std::vector<std::u16string> args) {
        MissionTestRec r(407);
        r.U(0x120).U(9).U(3).U(index).U(0xABCD).S(text, 64).U(uint32_t(args.size()));
        for (unsigned i = 0; i < MISSION_FEAT_ARGS; ++i)
            r.S(i < args.size() ? args[i] : u"", 20);
        return r;
    };
    // Index 2 is sent before 0 and index 1 not at all: entries are found by their index, not by
    // the order they came in, and the gap reads as null.
    Send(entry(2, u"Hold the gate", {u"Bridge", u"Twenty characters!!!"}), MissionCliOnMsg407);
    Send(entry(0, u"First", {}), MissionCliOnMsg407);
    const MissionFeatEntry* e = MissionCliFeatGetEntry(0x120, 3, 2);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(std::u16string(e->text), u"Hold the gate");
    ASSERT_EQ(e->argCount, 2u);
    EXPECT_EQ(std::u16string(e->args[0]), u"Bridge");
    EXPECT_EQ(std::u16string(e->args[1]), u"Twenty characters!!") << "19 characters and the end";
    EXPECT_EQ(e->args[2], nullptr);
    EXPECT_EQ(std::vector<uint32_t>({e->value, e->extra}), std::vector<uint32_t>({9, 0xABCD}));
    EXPECT_EQ(MissionCliFeatGetEntry(0x120, 3, 1), nullptr);
    EXPECT_EQ(MissionCliFeatGetEntry(0x120, 4, 2), nullptr);

    Send(MissionTestRec(408).U(0x120).U(3), MissionCliOnMsg408);
    Send(MissionTestRec(408).U(0x121).U(3), MissionCliOnMsg408);  // no such group
    // One message for the whole group: the entries themselves announced nothing, only the
    // completion of a group that is held did.
    EXPECT_EQ(Take(), (std::vector<ShowSeen>{{132, {0x120, 3}, u""}}));
    // The age of a completed group decides who answers a request. At 59 s what is held is
    // announced again; 2 s later, at 61 s, it is too old and nothing is heard.
    TimeAdvance(59000);
    MissionCliFeatRequest(0x120, 3);
    EXPECT_EQ(Take(), (std::vector<ShowSeen>{{132, {0x120, 3}, u""}})) << "answered at once";
    TimeAdvance(2000);
    MissionCliFeatRequest(0x120, 3);
    EXPECT_TRUE(Take().empty()) << "asked of the server";

    Send(entry(1, u"Again", {}), MissionCliOnMsg407);
    EXPECT_EQ(MissionCliFeatGetEntry(0x120, 3, 2), nullptr) << "the completed group's entries went";
    EXPECT_NE(MissionCliFeatGetEntry(0x120, 3, 1), nullptr);
}

TEST_F(MisShow, ProgressBarsFillByTheirRateWithin0And1) {
    Send(ShowBar(4, kShowText5, -0.5f, 0.25f), MissionCliOnMsg421);
    // 31 is the highest id a bar can have; 32 is refused in the last test.
    Send(ShowBar(31, u"", 0.5f, 0.75f), MissionCliOnMsg421);
    MissionProgressBar bar;
    ASSERT_TRUE(MissionCliGetProgressBar(4, &bar));
    EXPECT_EQ(std::u16string(bar.text1), kShowText5);
    EXPECT_EQ(bar.text2, nullptr) << "an empty text is none";
    EXPECT_EQ(bar.value, -2);
    EXPECT_EQ(std::vector<uint32_t>({bar.id, bar.wordA, bar.wordB}), std::vector<uint32_t>({4, 7, 8}));
    // The step is multiplied by the rate: 0.25 - 0.5 * 0.25 = 0.125 for bar 4. The next step of 2
    // would take it to -0.875 and bar 31 to 1.875, so both ends of the range are tried.
    MissionCliProgressAdvance(0.25f);
    MissionCliGetProgressBar(4, &bar);
    EXPECT_FLOAT_EQ(bar.fill, 0.125f);
    MissionCliProgressAdvance(2.0f);
    MissionCliGetProgressBar(4, &bar);
    EXPECT_EQ(bar.fill, 0.0f) << "a negative rate stops at 0";
    MissionCliGetProgressBar(31, &bar);
    EXPECT_EQ(bar.fill, 1.0f);

    // The two updates cover different fields: 423 sets the value, rate, fill and words, and 424
    // the texts alone, so the numbers of the first must survive the second.
    Send(MissionTestRec(423).U(4).U(5).F(0.0f).F(0.5f).U(1).U(2), MissionCliOnMsg423);
    Send(MissionTestRec(424).U(4).S(u"", 122).S(kShowText6, 122), MissionCliOnMsg424);
    MissionCliGetProgressBar(4, &bar);
    EXPECT_EQ(bar.text1, nullptr);
    EXPECT_EQ(std::u16string(bar.text2), kShowText6);
    EXPECT_EQ(std::vector<uint32_t>({uint32_t(bar.value), bar.wordA, bar.wordB}), std::vector<uint32_t>({5, 1, 2}));
    Send(MissionTestRec(422).U(4), MissionCliOnMsg422);
    // The struct still holds the values of the last good call, so the zeros and the null text
    // checked next show that a failed get clears it.
    EXPECT_FALSE(MissionCliGetProgressBar(4, &bar));
    EXPECT_EQ(bar.id + bar.wordA + uint32_t(bar.value), 0u);
    EXPECT_EQ(bar.text1, nullptr);
    // Advancing the bars sent no message: the list holds just two additions, two changes and a
    // removal.
    EXPECT_EQ(Take(), (std::vector<ShowSeen>{{172, {4}, u""}, {172, {31}, u""}, {174, {4}, u""}, {174, {4}, u""},
                                             {173, {4}, u""}}));
}

TEST_F(MisShow, GameTextsAreJoinedUntilShownAndThenEmptied) {
    Send(MissionTestRec(436).S(kShowText5, 122), MissionCliOnMsg436);
    Send(MissionTestRec(436).S(kShowJoin6, 122), MissionCliOnMsg436);
    // Message 383 shows what has been gathered and empties it, so the next text starts afresh. Its
    // word picks the colour: 1 green, 0 red.
    Send(MissionTestRec(383).U(1), MissionCliOnMsg383);
    Send(MissionTestRec(436).S(kShowText6, 122), MissionCliOnMsg436);
    Send(MissionTestRec(383).U(0), MissionCliOnMsg383);
    Send(MissionTestRec(436).S(kShowText5, 122), MissionCliOnMsg436);
    // Also shows and empties the gathered text, but as a system text, which carries no colour or
    // second text.
    Send(MissionTestRec(384), MissionCliOnMsg384);
    EXPECT_EQ(Take(), (std::vector<ShowSeen>{{41, {0, 0, 1, MISSION_ARGB_GREEN}, kShowText5 + kShowJoin6},
                                             {41, {0, 0, 1, MISSION_ARGB_RED}, kShowText6},
                                             {160, {}, kShowText5}}));
    EXPECT_TRUE(MissionCliCtx().systemText.empty());
}

TEST_F(MisShow, ScoreTimersStopAndRunOnlyFromTheOtherState) {
    // The 1 lies between the two texts in the record, while 2, 3 and 4 follow the second; they are
    // heard as value1 to value4.
    auto timer = [](uint32_t id, uint32_t flags, uint32_t duration) {
        return MissionTestRec(427).U(id).U(flags).U(duration).S(kShowText5, 122).U(1).S(u"", 122).U(2).U(3).U(4);
    };
    Send(timer(3, MISSION_SCORE_COUNTING, 30000), MissionCliOnMsg427);
    Send(timer(5, 0, 0), MissionCliOnMsg427);
    EXPECT_EQ(Take(), (std::vector<ShowSeen>{{175, {3, 10, 30000, 1, 2, 3, 4}, kShowText5 + u"|"},
                                             {175, {5, 0, 0, 1, 2, 3, 4}, kShowText5 + u"|"}}));
    TimeAdvance(10000);
    EXPECT_EQ(MissionCliGetScoreTimer(3), 20000u);
    Send(MissionTestRec(429).U(3).U(0), MissionCliOnMsg429);  // already running
    EXPECT_EQ(MissionCliGetScoreTimer(3), 20000u);
    Send(MissionTestRec(430).U(3).U(10000), MissionCliOnMsg430);
    TimeAdvance(5000);
    EXPECT_EQ(MissionCliGetScoreTimer(3), 20000u) << "stopped at 10 s";
    // Taken, it would leave 30000 - 25000 = 5000.
    Send(MissionTestRec(430).U(3).U(25000), MissionCliOnMsg430);  // already stopped
    EXPECT_EQ(MissionCliGetScoreTimer(3), 20000u);
    // Running again goes on from the 10 s counted at the stop: a second later 30000 - 10000 - 1000
    // = 19000 is left.
    Send(MissionTestRec(429).U(3).U(0), MissionCliOnMsg429);
    TimeAdvance(1000);
    EXPECT_EQ(MissionCliGetScoreTimer(3), 19000u);
    TimeAdvance(60000);
    EXPECT_EQ(MissionCliGetScoreTimer(3), 0u);
    EXPECT_EQ(MissionCliGetScoreTimer(5), 0u) << "a timer that does not count";
    Send(MissionTestRec(428).U(3), MissionCliOnMsg428);
    Send(MissionTestRec(428).U(3), MissionCliOnMsg428);
    Send(MissionTestRec(429).U(9).U(0), MissionCliOnMsg429);
    // A timer that is gone reads 0 just like one that has run out, so the getter alone cannot tell
    // them apart.
    EXPECT_EQ(MissionCliGetScoreTimer(3), 0u);
    // Stopping and running again sent nothing, nor did the second removal or the message for timer
    // 9, which was never added.
    EXPECT_EQ(Take(), (std::vector<ShowSeen>{{176, {3}, u""}}));
}

// The game event texts by type for the player's own team, another team's
// player and an observer, with their colours.
TEST_F(MisShow, GameEventTextsFollowTheTeamTheViewerAndTheType) {
    // The teams count only on a game map, as the end of this test shows, so the kind is set before
    // any event is sent.
    MissionCliSetMapKind(MISSION_MAP_GAME);
    ASSERT_TRUE(MissionCliTestAddTeamParty(3, 0x77, 2));  // the player's party
    ASSERT_TRUE(MissionCliTestAddTeamParty(4, 0x88, 0));  // another, without a colour
    PartyTestMakeOwnParty(3, {10});
    ConstMissionClientData mission{};
    mission.type = 5;
    ConstMissionTestSetRecord(40, &mission);
    MissionCliTestSetMission(40);
    // The number that goes into text 2652, which the type 16 row for the player's own team expects
    // as its second text.
    MissionCliCtx().displayedNumber = 12;
    uint32_t light2 = 0;
    ConstColorGetArgbLight(&light2, 2);
    const uint32_t name2 = ConstColorGetTextId(2);
    constexpr uint32_t G = MISSION_ARGB_GREEN, R = MISSION_ARGB_RED, W = MISSION_ARGB_WHITE;
    // Token 0x77 is the player's team, 0x88 the other one, 0 no team and 0x99 a team that was not
    // added. To a player, token 0 in type 2 reads as another team (2631, red); an observer gets
    // the team's colour name and its light colour, or name 3 and green where there is no colour.
    struct Row {
        uint32_t type, token;
        bool observer;
        uint32_t textId, nameId;  // 0: nothing shown; no name
        uint32_t argb;
        uint32_t second;  // its text id, 0 none
    } rows[] = {
        {0, 0x88, false, 0, 0, 0, 0},       {0, 0x77, false, 2628, 0, R, 0},
        {2, 0x77, false, 2630, 0, G, 0},    {2, 0x88, false, 2631, 0, R, 0},
        {2, 0, false, 2631, 0, R, 0},       {2, 0x77, true, 2632, name2, light2, 0},
        {2, 0x88, true, 2632, 3, G, 0},     {2, 0, true, 2632, 3, G, 0},
        {4, 0x88, false, 2638, 3, R, 0},    {4, 0x77, true, 2636, 0, light2, 0},
        {6, 0x88, false, 0, 0, 0, 0},       {6, 0x77, false, 2639, 0, R, 0},
        {6, 0x88, true, 2640, 3, G, 0},     {11, 0x77, false, 54746, 0, R, 0},
        {11, 0x88, false, 54745, 0, G, 0},  {11, 0x88, true, 54747, 3, W, 0},
        {12, 0x77, true, 58608, 0, R, 0},   {7, 0x88, false, 2641, 0, W, 0},
        {14, 0, true, 2646, 0, W, 2653},    {16, 0x77, false, 2648, 0, G, 2652},
        {16, 0x88, false, 0, 0, 0, 0},      {17, 0x88, true, 2651, 3, G, 0},
        {13, 0x77, false, 0, 0, 0, 0},      {18, 0x77, false, 0, 0, 0, 0},
        {2, 0x99, true, 0, 0, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "type " << row.type << " token " << row.token << " observer "
                                        << row.observer);
        // Only the observer bit is changed, since the flags carry over from row to row.
        if (row.observer)
            MissionCliCtx().playerFlags |= MISSION_PLAYER_OBSERVER;
        else
            MissionCliCtx().playerFlags &= ~MISSION_PLAYER_OBSERVER;
        Send(MissionTestRec(405).U(row.type).U(row.token), MissionCliOnMsg405);
        const std::vector<ShowSeen> seen = Take();
        if (!row.textId) {
            EXPECT_TRUE(seen.empty());
            continue;
        }
        ASSERT_EQ(seen.size(), 1u);
        // The team name is a coded text placed inside the event text as a parameter, so the
        // expected text is built with the same functions and not written out.
        std::u16string want = row.nameId ? TextBuildCoded(row.textId, {{TEXT_PARAM_CODED1, TextBuildCodedId(row.nameId)}})
                                         : TextBuildCodedId(row.textId);
        // 2652 is the one second text that takes a number; 2653 is expected as a bare id.
        if (row.second == 2652)
            want += u"|" + std::u16string(TextBuildCoded(2652, {{TEXT_PARAM_NUM1, 12}}));
        else if (row.second)
            want += u"|" + std::u16string(TextBuildCodedId(row.second));
        EXPECT_EQ(seen[0].text, want);
        EXPECT_EQ(seen[0].words, (std::vector<uint32_t>{row.second ? 1u : 0u, 0, 1, row.argb}));
    }

    // Missions of types 0, 3 and 16 carry no number; off a game map the
    // teams are not known.
    mission.type = 3;
    ConstMissionTestSetRecord(40, &mission);
    // The last row left the observer bit set, and the event sent next is the player's own.
    MissionCliCtx().playerFlags &= ~MISSION_PLAYER_OBSERVER;
    Send(MissionTestRec(405).U(16).U(0x77), MissionCliOnMsg405);
    std::vector<ShowSeen> seen = Take();
    ASSERT_EQ(seen.size(), 1u);
    // The same event carried text 2652 in the table above while the mission had type 5; now the
    // first word says there is no second text.
    EXPECT_EQ(seen[0].words[0], 0u);
    MissionCliSetMapKind(0);
    Send(MissionTestRec(405).U(2).U(0x77), MissionCliOnMsg405);
    // Type 2 with 0x77 gave text 2630 in the table, so only the change of map kind can have
    // silenced it.
    EXPECT_TRUE(Take().empty());
}

// What the server cannot make the client do or hold: each message is logged
// and changes nothing.
TEST_F(MisShow, BarsNotHeldNumbersThatAreNotAndFloodsAreLoggedAndDropped) {
    // Bar 4 must be held first: one case adds it again and another sends it an infinite fill, and
    // its 0.5 is checked after the loop.
    Send(ShowBar(4, u"", 0.5f, 0.5f), MissionCliOnMsg421);
    Take();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        MissionTestRec rec;
        int (*handler)(const uint8_t*, void*);
        const char16_t* logged;
    } cases[] = {
        {ShowBar(32, u"", 0, 0), MissionCliOnMsg421, u"progress bar 32 dropped: id < 32"},
        {ShowBar(4, u"", 0, 0), MissionCliOnMsg421, u"progress bar 4 dropped: it exists"},
        {ShowBar(5, u"", nan, 0), MissionCliOnMsg421, u"not a number"},
        {MissionTestRec(423).U(4).U(0).F(0).F(inf).U(0).U(0), MissionCliOnMsg423, u"not a number"},
        {MissionTestRec(422).U(6), MissionCliOnMsg422, u"progress bar 6, which is not held"},
        {MissionTestRec(423).U(300).U(0).F(0).F(0).U(0).U(0), MissionCliOnMsg423, u"bar 300"},
        {MissionTestRec(424).U(7), MissionCliOnMsg424, u"bar 7"},
        {MissionTestRec(407).U(1).U(0).U(0).U(0).U(0).S(u"x", 64).U(9), MissionCliOnMsg407, u"9 arguments"},
        {MissionTestRec(427).U(256), MissionCliOnMsg427, u"score timer 256"},
    };
    for (Case& c : cases) {
        // Empties the log before the call, so a line left by the case before cannot satisfy this
        // one.
        TestLogRead(m_log);
        // A dropped message still returns 1, so the return value does not show the refusal; the
        // log line and the silence do.
        EXPECT_EQ(c.handler(c.rec.Data(), nullptr), 1);
        EXPECT_TRUE(TestLogHas(TestLogRead(m_log), 2, c.logged)) << std::string(c.logged, c.logged + 12);
        EXPECT_TRUE(Take().empty());
    }
    MissionProgressBar bar;
    ASSERT_TRUE(MissionCliGetProgressBar(4, &bar));
    // Neither the second addition, with fill 0, nor the infinite fill got through.
    EXPECT_EQ(bar.fill, 0.5f);
    EXPECT_FALSE(MissionCliGetProgressBar(5, &bar));
    // The entry with 9 arguments was refused before its group came into being.
    EXPECT_EQ(MissionCliFeatGetEntry(1, 0, 0), nullptr);

    // Floods stop at their bounds.
    for (uint32_t group = 0; group < MISSION_FEAT_GROUPS_MAX + 5; ++group)
        Send(MissionTestRec(407).U(group % 0x10000).U(0).U(group >> 16).U(0).U(0).S(u"x", 64).U(0), MissionCliOnMsg407);
    // The counter was split into its low 16 bits and the rest, so every entry opened a group of
    // its own. The five past the bound are refused, and those already held stay.
    EXPECT_EQ(MissionCliCtx().show.feats.size(), MISSION_FEAT_GROUPS_MAX);
    // 121 characters and the end fill the field of 122, the longest text one message can add.
    MissionTestRec part = MissionTestRec(436).S(std::u16string(121, u'a'), 122);
    // At 121 characters a message, this many would run well past the bound if nothing were
    // dropped.
    for (size_t i = 0; i < MISSION_SYSTEM_TEXT_MAX / 121 + 5; ++i)
        Send(part, MissionCliOnMsg436);
    // At most, not equal: the bound need not be a multiple of 121, and a part that does not fit is
    // dropped.
    EXPECT_LE(MissionCliCtx().systemText.size(), MISSION_SYSTEM_TEXT_MAX);
    EXPECT_TRUE(TestLogHas(TestLogRead(m_log), 2, u"game text dropped"));
}
