// Titles, tiers, statistics and the server words as the server's messages
// fill them, the statistics' feedback on the controlled character and their
// deferred refresh behind the character views' pending events, and the
// character data tables.
#include "qv/char/chartitle.h"

#include <string>
#include <utility>
#include <vector>

#include "base/rtl/bytes.h"
#include "base/rtl/calllog.h"
#include "base/rtl/log.h"
#include "base/rtl/prop.h"
#include "engine/frame/frame.h"
#include "engine/text/text.h"
#include "qv/agentview/avchar.h"
#include "qv/agentview/avcharaction.h"
#include "qv/agentview/avcharfwdgen.h"
#include "qv/agentview/avtest.h"
#include "qv/char/chardata.h"
#include "qv/char/charcliint.h"
#include "qv/char/charmsggen.h"
#include "qv/char/charobj.h"
#include "qv/comm/commcli.h"

namespace {

// Drives the message handlers directly and checks three outlets: the stored records, the UI
// messages a listening frame notes down, and the recorded calls to the agent view. The fixture
// CharCliTitles builds a property context of its own, registers TitleNoteProc for the messages of
// interest and opens a log queue for refusals. Tests then send messages, take the notes gathered
// so far and compare them in order. Refresh tests queue a world event to hold the callback back
// and cancel it to let the callback run. The last test covers the character data tables and needs
// none of the messages.
struct TitleUiNote {
    uint32_t msgId;
    std::vector<uint32_t> words;
    bool operator==(const TitleUiNote&) const = default;
};
// Kept in order of arrival, since the tests compare the sequence as well as the content.
std::vector<TitleUiNote> g_titleNotes;
// The chat lines posted to the windows: channel and coded text.
std::vector<std::pair<uint32_t, std::u16string>> g_titleChatLines;

// The frame hears only what it registers for, so a message that TitleNoteProc should note must
// also be listed here.
constexpr uint32_t kTitleUiMsgs[] = {UI_MSG_CHAR_TITLE,         UI_MSG_CHAR_STAT,          UI_MSG_CHAR_WORD235,
                                     UI_MSG_CHAR_WORD235 + 1,   UI_MSG_CHAR_WORD235 + 2,   UI_MSG_CHAR_WORD235 + 3,
                                     UI_MSG_CHAR_VISIBILITY,    UI_MSG_CHAR_WORDS253};

// Notes a message and still passes it to the default handler, so listening does not change how the
// frame behaves.
int TitleNoteProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    TitleUiNote note{hdr->msgId, {}};
    switch (hdr->msgId) {
    case UI_MSG_COMM_CHAT_LINE: {
        auto* line = static_cast<const CommChatLine*>(msg);
        // Chat lines go to a list of their own, so statistic 9 speaking does not disturb the
        // comparison of notes. The text is copied because the test reads it after the message is
        // over.
        g_titleChatLines.emplace_back(line->channel, line->text);
        return FrameDefProc(hdr, msg, out);
    }
    case UI_MSG_CHAR_TITLE:
    case UI_MSG_CHAR_STAT:
        // For these two the pointer itself carries the word and must not be followed.
        note.words = {uint32_t(reinterpret_cast<uintptr_t>(msg))};
        break;
    case UI_MSG_CHAR_VISIBILITY:
    case UI_MSG_CHAR_WORDS253: {
        auto* p = static_cast<const uint32_t*>(msg);
        // Here the payload is an array on the sender's stack, so both words are copied while the
        // message is being handled.
        note.words = {p[0], p[1]};
        break;
    }
    default:
        // The messages for 235 to 238 have consecutive ids, so one range check covers all four;
        // anything else passes through without a note.
        if (hdr->msgId < UI_MSG_CHAR_WORD235 || hdr->msgId > UI_MSG_CHAR_WORD235 + 3)
            return FrameDefProc(hdr, msg, out);
        // These messages carry no payload, and their notes keep an empty word list.
        EXPECT_EQ(msg, nullptr);
    }
    g_titleNotes.push_back(note);
    return FrameDefProc(hdr, msg, out);
}

// A call of the log: its name, words and texts in order.
struct TitleCall {
    std::string name;
    std::vector<uint32_t> words;
    std::vector<std::u16string> texts;
    bool operator==(const TitleCall&) const = default;
};

// Turns the call log into values that can be compared. Each entry holds its arguments one after
// another, each led by a tag byte, and words and texts are gathered separately, so their order
// relative to one another is lost.
std::vector<TitleCall> TitleCalls() {
    std::vector<TitleCall> out;
    for (unsigned i = 0; i < CallLogCount(); ++i) {
        const CallLogEntry* e = CallLogGet(i);
        TitleCall call{e->name, {}, {}};
        CByteReader r(e->data, e->bytes);
        while (r.Offset() < e->bytes && !r.Error()) {
            const uint8_t tag = r.U8();
            if (tag == CALLLOG_ARG_WORD) {
                call.words.push_back(r.U32());
            } else if (tag == CALLLOG_ARG_TEXT) {
                // A text is stored as its length in 16-bit units followed by the units themselves,
                // so the string is sized first and then filled.
                std::u16string text(r.U32(), u'\0');
                for (char16_t& unit : text)
                    unit = r.U16();
                call.texts.push_back(text);
            } else {
                // The length of an unknown argument can't be told, so the rest of the entry is
                // given up; what was read before it is still reported.
                break;
            }
        }
        out.push_back(call);
    }
    return out;
}

// Titles and statistics over the agent views, whose play order holds the
// statistics' refresh while character events are pending.
class CharCliTitles : public AvViews {
protected:
    // The new property context must be current before the text context is placed in it and the
    // views are set up, because those steps work on whichever context is current.
    void SetUp() override {
        m_previous = PropContextGet();
        m_context = PropContextCreate(PROP_CONTEXT_NO_RECORDS | PROP_CONTEXT_INTERACTIVE);
        PropContextSet(m_context);
        PropSet(PROP_SLOT_TEXT, TextContextCreate());
        AvViews::SetUp();
        AvCharInit();
        g_titleNotes.clear();
        const uint32_t listener = FrameCreate(0, 0, 0, TitleNoteProc, nullptr);
        for (uint32_t id : kTitleUiMsgs)
            FrameRegisterMsg(listener, id);
        FrameRegisterMsg(listener, UI_MSG_COMM_CHAT_LINE);
        g_titleChatLines.clear();
        // Opened at the end, so that the queue gathers what the test itself causes and not what
        // the setup logs.
        m_log = LogQueueOpen(0);
        CallLogClear();
    }
    // The records are reset and the views torn down while the test's context is still current;
    // only then is the previous one restored and this one destroyed.
    void TearDown() override {
        AvFwdSetRecording(false);
        LogQueueClose(m_log);
        CharCliResetRecords();
        CallLogClear();
        AvViews::TearDown();
        PropContextSet(m_previous);
        PropContextDestroy(m_context);
    }
    // True when the log holds a severity 2 entry naming the message. The colon closes the number,
    // so 24 would not match an entry for 247.
    bool Refused(uint32_t msgId) {
        const std::u16string text = TestWide("message " + std::to_string(msgId) + ":");
        return TestLogHas(TestLogRead(m_log), 2, text.c_str());
    }
    // Hands over the notes and leaves the list empty, so each check sees only what came since the
    // one before.
    std::vector<TitleUiNote> TakeNotes() { return std::exchange(g_titleNotes, {}); }
    static void Stats(std::vector<uint32_t> values) {
        // Message 234 reads a value for every statistic, so a short list is filled up with zeros
        // to the full length.
        values.resize(CHAR_STATS);
        CharCliOnMsg234(values.data());
    }

    PropContext* m_previous = nullptr;
    PropContext* m_context = nullptr;
    LogQueueNode* m_log = nullptr;
};

TEST_F(CharCliTitles, TitlesTakeValuesOnlyWithASecondName) {
    const std::u16string first = TextBuildCodedId(601), second = TextBuildCodedId(602);
    // Word 1 is the value and starts at 0, so title 5 gains one only through 246.
    const uint32_t words[8] = {1, 0, 3, 4, 5, 6, 7, 8};
    CharCliOnMsg247(5, words, first.c_str(), second.c_str());
    // Id 2 comes after 5 and falls inside the array that 5 has already extended, so it fills an
    // existing gap.
    CharCliOnMsg247(2, words, first.c_str(), u"");
    CharCliOnMsg246(5, 70);
    CharCliOnMsg246(2, 70);  // no second name
    CharCliOnMsg246(9, 70);  // past the end
    CharCliOnMsg246(3, 70);  // never written
    // Two notes come from 247 and the third from the one accepted 246; the three ignored ones
    // leave no trace.
    EXPECT_EQ(TakeNotes(), (std::vector<TitleUiNote>{
                               {UI_MSG_CHAR_TITLE, {5}}, {UI_MSG_CHAR_TITLE, {2}}, {UI_MSG_CHAR_TITLE, {5}}}));
    EXPECT_EQ(CharCliTitleGetValue(5), 70u);
    EXPECT_EQ(CharCliTitleGetValue(2), 0u);
    EXPECT_EQ(CharCliTitleGetValue(900), 0u);
    EXPECT_EQ(CharCliTitleGet(5).words[2], 3u);
    EXPECT_EQ(std::u16string(CharCliTitleGetName(2)), first);
    EXPECT_EQ(CharCliTitleGetSecondName(2), nullptr);
    EXPECT_EQ(std::u16string(CharCliTitleGetSecondName(5)), second);
    uint32_t cursor = 0;
    // Title 2 lies before 5 but is skipped, since its value is still 0.
    EXPECT_EQ(CharCliTitleEnum(&cursor), 5u) << "the first with a value";
    EXPECT_EQ(CharCliTitleEnum(&cursor), CHAR_TITLE_NONE);
    // The highest id is 5, so the array holds six records and 6 is the first one missing.
    EXPECT_ASSERT(CharCliTitleGet(6), "index < m_count");

    CharCliOnMsg247(70000, words, first.c_str(), second.c_str());
    EXPECT_TRUE(Refused(247));
    const uint32_t tier[2] = {1, 2};
    CharCliOnMsg244(65536, tier, first.c_str());
    EXPECT_TRUE(Refused(244));
    // The refused id was turned away before the array could grow to hold it.
    EXPECT_EQ(CharCliCtx()->titles.Count(), 6u);
    EXPECT_TRUE(TakeNotes().empty());
}

TEST_F(CharCliTitles, TierNamesWithAndWithoutTheirRank) {
    const std::u16string name = TextBuildCodedId(610);
    // The rank counts tenths here, so 125 should read as 12 and 5.
    const uint32_t decimal[2] = {CHAR_TIER_FLAG_DECIMAL, 125};
    const uint32_t whole[2] = {0, 7};
    CharCliOnMsg244(3, decimal, name.c_str());
    CharCliOnMsg244(4, whole, name.c_str());
    CharCliOnMsg244(5, whole, u"");
    // Tiers are stored without telling the windows.
    EXPECT_TRUE(TakeNotes().empty());
    EXPECT_EQ(CharCliTitleTierGet(3).rank, 125u);
    EXPECT_EQ(std::u16string(CharCliTitleTierGetName(3, 1, 0)), name);
    // The missing name wins over the request for a rank, so there is no text with a rank alone.
    EXPECT_EQ(CharCliTitleTierGetName(5, 0, 1), nullptr) << "no name, nothing to show";
    EXPECT_EQ(CharCliTitleTierGetName(9, 0, 1), nullptr);
    // Asking for the record asserts where asking for the name just above gives null.
    EXPECT_ASSERT(CharCliTitleTierGet(9), "index < m_count");

    const std::u16string tenths = TextBuildCoded(33145, {{1, 12}, {2, 5}});
    EXPECT_EQ(std::u16string(CharCliFormatRank(CHAR_TIER_FLAG_DECIMAL, 125)), tenths);
    const std::u16string plain = TextBuildCoded(4, {{1, 7}});
    EXPECT_EQ(std::u16string(CharCliFormatRank(0, 7)), plain);
    // The flag of 2 shows that any value other than 0 selects text 10, not just 1.
    struct Case {
        uint32_t tier, flag, lead;
        const std::u16string& rank;
    } cases[] = {{3, 0, 11, tenths}, {3, 1, 10, tenths}, {4, 2, 10, plain}};
    for (const Case& c : cases) {
        const std::u16string want =
            TextAppendCoded(TextBuildCodedId(c.lead), 33146, {{10, name.c_str()}, {11, c.rank.c_str()}});
        EXPECT_EQ(std::u16string(CharCliTitleTierGetName(c.tier, c.flag, 1)), want) << c.tier << " " << c.flag;
    }
}

TEST_F(CharCliTitles, AFullSetOfStatisticsSpeaksOnlyOfChangesFromAKnownValue) {
    Stats({0, 5, 0, 9});
    EXPECT_TRUE(TakeNotes().empty()) << "old values 0: silent";
    Stats({4, 5, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2});
    EXPECT_EQ(TakeNotes(), (std::vector<TitleUiNote>{{UI_MSG_CHAR_STAT, {3}}})) << "1 is unchanged, 0 and 14 were 0";
    EXPECT_EQ(CharCliGetStat(3), 10u);
    // A full set moves both values, so no difference remains for a later refresh.
    EXPECT_EQ(CharCliCtx()->stat[3].shown, 10u);
    EXPECT_ASSERT(CharCliGetStat(CHAR_STATS), "stat < arrsize(context->stat)");
    // The last case has both at 0, which still counts as equal and gives 4.
    struct Case {
        uint32_t s1, s3, result;
    } cases[] = {{5, 5, 4}, {5, 6, 1}, {6, 5, 0}, {0, 0, 4}};
    for (const Case& c : cases) {
        Stats({0, c.s1, 0, c.s3});
        EXPECT_EQ(CharCliCompareStats(), c.result) << c.s1 << " " << c.s3;
    }

    // Visibility and the server words.
    CharCliOnMsg240(0x0F, 0xFF);
    CharCliOnMsg240(0x30, 0x13);
    EXPECT_EQ(CharCliGetVisibilityFlags(), 0x3Cu);
    EXPECT_TRUE(CharCliStatIsVisible(5));
    EXPECT_FALSE(CharCliStatIsVisible(0));
    EXPECT_ASSERT(CharCliStatIsVisible(CHAR_STATS_VIS), "vis < CHAR_STATS_VIS");
    CharCliOnMsg235(1);
    CharCliOnMsg236(2);
    CharCliOnMsg237(3);
    CharCliOnMsg238(4);
    CharCliOnMsg253(5, 6);
    EXPECT_EQ((std::vector<uint32_t>{CharCliGetWord235(), CharCliGetWord236(), CharCliGetWord237(),
                                     CharCliGetWord238(), CharCliGetWord253a(), CharCliGetWord253b()}),
              (std::vector<uint32_t>{1, 2, 3, 4, 5, 6}));
    // Drops the notes left by the statistics and words above, so the next comparison holds just
    // three messages.
    TakeNotes();
    // Bits of 0 with mask 0x4 only clear: 0x3C becomes 0x38, and the payload carries that merged
    // word.
    CharCliOnMsg240(0, 0x4);
    CharCliOnMsg236(9);
    CharCliOnMsg253(7, 8);
    EXPECT_EQ(TakeNotes(), (std::vector<TitleUiNote>{{UI_MSG_CHAR_VISIBILITY, {0x4, 0x38}},
                                                     {UI_MSG_CHAR_WORD235 + 1, {}},
                                                     {UI_MSG_CHAR_WORDS253, {7, 8}}}));
    // The reset keeps 238's word only.
    CharCliReset();
    EXPECT_EQ(CharCliGetWord238(), 4u);
    EXPECT_EQ(CharCliGetWord236() + CharCliGetWord253a() + CharCliGetVisibilityFlags() + CharCliGetStat(3), 0u);
}

TEST_F(CharCliTitles, StatisticGainsShowAtOnceAndTheWindowsHearOnceTheEventsHavePlayed) {
    CCharCliChar controlled;
    controlled.m_agent = 12;
    // The character lives on this test's stack, so the context must let go of it before the test
    // ends.
    CharCliCtx()->playerControlledChar = &controlled;
    AvFwdSetRecording(true);
    CallLogClear();
    // A pending world event holds the refresh.
    AvCharQueueWorldKey(40, 0);
    CharCliOnMsg239(0, 3);
    // Statistic 9 has no gain text; it shows up later, in the chat.
    CharCliOnMsg239(9, 12);
    CharCliOnMsg239(11, 2);
    CharCliOnMsg239(5, uint32_t(-1));  // a loss shows nothing
    // A gain of 0 still queues its text, which is the third recorded call below.
    CharCliOnMsg239(3, 0);             // nor does it change anything for the windows
    EXPECT_TRUE(TakeNotes().empty());
    // The words are the agent, then the colour where there is one, then the gain, in the order the
    // messages came.
    EXPECT_EQ(TitleCalls(), (std::vector<TitleCall>{{"AvCharQueueStatGainText", {12, 3}, {}},
                                                    {"AvCharQueueStatGainTextColour", {12, 2, 2}, {}},
                                                    {"AvCharQueueStatGainTextColour", {12, 1, 0}, {}}}));
    EXPECT_EQ(CharCliGetStat(9), 0u) << "told once the refresh runs";
    CallLogClear();
    // Cancelling the held event lets the queue play on, and the refresh runs before this call
    // returns.
    EXPECT_TRUE(AvCharCancelWorldKey(40));
    // Statistic 3 is absent because adding 0 left its two values equal. The rest come by index and
    // not in the order they changed.
    EXPECT_EQ(TakeNotes(), (std::vector<TitleUiNote>{{UI_MSG_CHAR_STAT, {0}},
                                                     {UI_MSG_CHAR_STAT, {5}},
                                                     {UI_MSG_CHAR_STAT, {9}},
                                                     {UI_MSG_CHAR_STAT, {11}}}))
        << "one refresh, one message per changed statistic";
    EXPECT_EQ(CharCliGetStat(9), 12u);
    // One taken from 0 wraps around; the statistic is stored without a sign.
    EXPECT_EQ(CharCliGetStat(5), 0xFFFFFFFFu);
    // The value 12 lies between 11 and 15, so the second number is 10.
    const std::u16string line = TextBuildCoded(84410, {{1, 12}, {2, 10}});
    EXPECT_TRUE(TitleCalls().empty());
    EXPECT_EQ(g_titleChatLines, (std::vector<std::pair<uint32_t, std::u16string>>{{CHAR_CHAT_CHANNEL_STAT, line}}));
    EXPECT_EQ(CharCliCtx()->pendingStat, 0u);

    // Without pending events the refresh runs at once; the chat line's
    // second number follows the value.
    CallLogClear();
    // Starting from 12, the two deltas give 10 and then 16, the values just outside the middle
    // band on either side.
    for (const auto& [delta, step] : std::vector<std::pair<uint32_t, uint32_t>>{{uint32_t(-2), 5}, {6, 15}}) {
        CharCliOnMsg239(9, delta);
        const uint32_t value = CharCliGetStat(9);
        // Stops here when no line was posted, because taking the last element of an empty list is
        // undefined.
        ASSERT_FALSE(g_titleChatLines.empty());
        EXPECT_EQ(g_titleChatLines.back(),
                  (std::pair<uint32_t, std::u16string>{CHAR_CHAT_CHANNEL_STAT, TextBuildCoded(84410, {{1, value}, {2, step}})}))
            << value;
    }
    CharCliCtx()->playerControlledChar = nullptr;
    // The index is refused before any statistic is touched, and that does not depend on a
    // controlled character.
    CharCliOnMsg239(CHAR_STATS, 1);
    EXPECT_TRUE(Refused(239));
}

TEST_F(CharCliTitles, AResetBeforeAPendingRefreshLeavesItNothingToDo) {
    AvCharQueueWorldKey(41, 0);
    // Queues the first callback, which the reset does not withdraw.
    CharCliOnMsg239(2, 5);
    CharCliReset();
    CharCliOnMsg239(4, 1);  // asks for a refresh of its own
    // Drops whatever the reset and the new change have sent, so that only the refresh is measured.
    TakeNotes();
    EXPECT_TRUE(AvCharCancelWorldKey(41));
    // The first callback uses up the flag set by the second request and reports statistic 4, while
    // statistic 2 was wiped by the reset. The second callback finds the flag at 0 and returns.
    EXPECT_EQ(TakeNotes(), (std::vector<TitleUiNote>{{UI_MSG_CHAR_STAT, {4}}})) << "and the second finds none";
    EXPECT_EQ(CharCliCtx()->pendingStat, 0u);
}

TEST_F(CharCliTitles, TheCharacterDataTables) {
    // The low bound belongs to the bracket and the high one doesn't: 1999 is still in the first,
    // 2000 opens the next. In the last row another 15000 would pass the 32-bit limit, so the high
    // bound stops at 0xFFFFFFFF.
    struct Range {
        uint32_t experience, low, high;
    } ranges[] = {
        {0, 0, 2000},           {1999, 0, 2000},           {2000, 2000, 4600},
        {168000, 168000, 182600}, {182599, 168000, 182600}, {182600, 182600, 197600},
        {4294952599u, 4294937600u, 4294952600u}, {0xFFFFFFFF, 4294952600u, 0xFFFFFFFF},
    };
    for (const Range& r : ranges) {
        // Starting from 1 reveals a bound that is never written, since the first bracket expects a
        // low of 0.
        uint32_t low = 1, high = 1;
        CharCliExperienceGetSkillRange(r.experience, &low, &high);
        EXPECT_EQ(low, r.low) << r.experience;
        EXPECT_EQ(high, r.high) << r.experience;
    }
    // Every bracket's bounds, through the quadratic steps and past them.
    for (uint32_t n = 0; n < 40; ++n) {
        const uint32_t at = CharDataExperienceGetSkillRequirement(n), next = CharDataExperienceGetSkillRequirement(n + 1);
        // The first and last experience of a bracket must both lead back to the same bounds.
        for (uint32_t e : {at, next - 1}) {
            uint32_t low, high;
            CharDataExperienceGetSkillRange(e, &low, &high);
            EXPECT_EQ(low, at) << e;
            EXPECT_EQ(high, next) << e;
        }
    }
    EXPECT_EQ(CharDataExperienceGetSkillRequirement(21), 168000u);
    EXPECT_EQ(CharDataExperienceGetSkillRequirement(22), 182600u);
    // At 15000 a step, 300000 steps pass the 32-bit limit, so the result must be held at the top
    // and not wrap.
    EXPECT_EQ(CharDataExperienceGetSkillRequirement(300000), 0xFFFFFFFFu);
    EXPECT_EQ(CharDataAttribPointsNextLevel(12), 0xFFFFFFFFu);
    EXPECT_EQ(CharDataAttribPointsAtLevel(0), 0u);

    EXPECT_EQ(CharDataAppearanceGetSlot(2, 0xFF000000), 63u);
    for (uint32_t slot = 0; slot < CHAR_APPEARANCE_SLOTS; ++slot) {
        // Writing all ones leaves exactly the bits that belong to the slot, so the word doubles as
        // its mask. Shifted down by its trailing zeros, it is the largest value the slot can hold.
        const uint32_t word = CharCliAppearanceSetSlot(slot, 0xFFFFFFFF);
        EXPECT_EQ(CharCliAppearanceGetSlot(slot, word), word >> __builtin_ctz(word)) << slot;
        // The complement has every bit except the slot's own, so anything but 0 would mean reading
        // a neighbour.
        EXPECT_EQ(CharDataAppearanceGetSlot(slot, ~word), 0u) << slot;
    }
    uint32_t all = 0;
    for (uint32_t slot = 0; slot < CHAR_APPEARANCE_SLOTS; ++slot) {
        // The union of the earlier slots must share no bit with the next one; otherwise setting
        // one slot would alter another.
        EXPECT_EQ(all & CharDataAppearanceSetSlot(slot, 0xFFFFFFFF), 0u) << "slots do not overlap: " << slot;
        all |= CharDataAppearanceSetSlot(slot, 0xFFFFFFFF);
    }
    EXPECT_EQ(all, 0xFFFFFFFFu) << "and fill the word";
    EXPECT_ASSERT(CharDataAppearanceSetSlot(8, 1), "slot < arrsize(s_appearanceSlot)");
}

}  // namespace
