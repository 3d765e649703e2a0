// Titles, title tiers, statistics and the character windows' server words
// (chartitle.h), filled by the character channel's messages.
#include "qv/char/chartitle.h"

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/log.h"
#include "engine/text/text.h"
#include "qv/agentview/avcharfwdgen.h"
#include "qv/char/charcliint.h"
#include "qv/char/charmsggen.h"
#include "qv/char/charobj.h"
#include "qv/comm/commcli.h"

namespace {

// Takes what the character channel's messages bring, stores it in the shared context behind
// CharCliCtx and broadcasts UI messages telling the windows to read it again through the getters
// below. Titles and tiers live in arrays indexed by server id, which a message extends when it
// names a higher id. Statistics keep two values: 234 sets both, while 239 moves only the shown one
// and queues TitleStatRefresh, which later confirms it and tells the windows. The pendingStat flag
// links those two steps, so it must be set before the callback is queued.
constexpr uint32_t CHAR_TEXT_RANK_DECIMAL = 33145;
constexpr uint32_t CHAR_TEXT_RANK = 4;
constexpr uint32_t CHAR_TEXT_TIER_RANK = 33146;
constexpr uint32_t CHAR_TEXT_TIER_LEAD_FLAG = 10;  // flag not 0
constexpr uint32_t CHAR_TEXT_TIER_LEAD = 11;       // flag 0
constexpr uint32_t CHAR_TEXT_STAT_CHAT = 84410;

// The statistics the controlled character shows a gain of: statistic 0 as
// plain text, the others in a colour of their own.
struct TitleStatGain {
    uint32_t stat;
    uint32_t colour;
};
// A statistic missing here, such as 9, still changes and reaches the windows; it merely puts no
// text on the character.
constexpr TitleStatGain s_titleStatGainColours[] = {{1, 0}, {3, 1}, {5, 3}, {11, 2}};

void TitleFree(CharCliTitle* title) {
    CharCliTextFree(&title->name);
    CharCliTextFree(&title->secondName);
}

// The id decides how far a record array is extended, so handlers must ask this first and return on
// false, before touching the array.
bool TitleCheckId(uint32_t msgId, const char* what, uint32_t id) {
    if (id < CHAR_ID_BITS_LIMIT)
        return true;
    CharCliRefuse(msgId, what, id);
    return false;
}

// The windows hear of every statistic whose shown value moved since they
// were last told; statistic 9 also speaks in the chat. Runs once per
// refresh asked for; one the reset made moot finds nothing pending.
void TitleStatRefresh(void*) {
    CharCliContext* c = CharCliCtx();
    // A reset clears the flag but the queued callback still arrives, so zero here is an ordinary
    // case and not an error.
    if (!c->pendingStat)
        return;
    --c->pendingStat;
    ASSERT_TEXT(!c->pendingStat, "!context->pendingStat");
    bool changed[CHAR_STATS] = {};
    // Every value is confirmed before the first broadcast, so a window that answers one message by
    // reading other statistics already gets the new set. A gain of 3 followed by a loss of 3
    // leaves the two values equal and is not announced.
    for (uint32_t i = 0; i < CHAR_STATS; ++i) {
        changed[i] = c->stat[i].shown != c->stat[i].confirmed;
        c->stat[i].confirmed = c->stat[i].shown;
    }
    for (uint32_t i = 0; i < CHAR_STATS; ++i) {
        if (!changed[i])
            continue;
        CharCliBroadcastWord(UI_MSG_CHAR_STAT, i);
        if (i != CHAR_STAT_CHAT_LINE)
            continue;
        const uint32_t value = c->stat[i].confirmed;
        // The bounds are exclusive: 10 gives 5, 11 and 15 give 10, and 16 gives 15.
        const uint32_t step = value < 11 ? 5 : value < 16 ? 10 : 15;
        CommCliPostChatLine(CHAR_CHAT_CHANNEL_STAT,
                            TextBuildCoded(CHAR_TEXT_STAT_CHAT, {{TEXT_PARAM_NUM1, value}, {TEXT_PARAM_NUM1 + 1, step}}));
    }
}

}  // namespace

// The records hold plain pointers and have no destructor, so their names must be freed before the
// arrays are. Without tiers, the tier descriptions survive and only the titles go.
void CharCliTitlesRelease(CharCliContext* context, bool tiers) {
    for (CharCliTitle& title : context->titles)
        TitleFree(&title);
    context->titles.Free();
    if (!tiers)
        return;
    for (CharCliTitleTier& tier : context->titleTiers)
        CharCliTextFree(&tier.name);
    context->titleTiers.Free();
}

// ---- titles and tiers

void CharCliOnMsg247(uint32_t id, const uint32_t* words, const char16_t* name, const char16_t* second) {
    if (!TitleCheckId(247, "title id beyond the title ids", id))
        return;
    CharCliTitle& title = CharCliRecordAt(&CharCliCtx()->titles, id);
    for (uint32_t i = 0; i < CHAR_TITLE_WORDS; ++i)
        title.words[i] = words[i];
    // A title sent without a second name ends up with a null one, which is what 246 checks before
    // it accepts a value.
    CharCliTextSet(&title.name, CharCliCodedFromServer(name));
    CharCliTextSet(&title.secondName, CharCliCodedFromServer(second));
    CharCliBroadcastWord(UI_MSG_CHAR_TITLE, id);
}

// Changes word 1 alone and never extends the array. An id past the end, or a gap record that no
// 247 has filled, is ignored without a log entry, unlike the refusals of 247 and 244.
void CharCliOnMsg246(uint32_t id, uint32_t value) {
    CArray<CharCliTitle>& titles = CharCliCtx()->titles;
    if (id >= titles.Count() || !titles[id].secondName)
        return;
    titles[id].words[1] = value;
    CharCliBroadcastWord(UI_MSG_CHAR_TITLE, id);
}

// Nothing is broadcast for a tier; windows see the new description the next time they ask for it.
void CharCliOnMsg244(uint32_t index, const uint32_t* flagsAndRank, const char16_t* name) {
    if (!TitleCheckId(244, "title tier beyond the tier ids", index))
        return;
    CharCliTitleTier& tier = CharCliRecordAt(&CharCliCtx()->titleTiers, index);
    tier.flags = flagsAndRank[0];
    tier.rank = flagsAndRank[1];
    CharCliTextSet(&tier.name, CharCliCodedFromServer(name));
}

// Replaces the name only and leaves flags and rank alone, creating the record if needed. The id
// comes from a caller and not from a message, so a bad one asserts where 244 would refuse it.
void CharCliSetTitleTierName(uint32_t tier, const char16_t* name) {
    ASSERT(tier < CHAR_ID_BITS_LIMIT);
    CharCliTextSet(&CharCliRecordAt(&CharCliCtx()->titleTiers, tier).name, name);
}

// The reference points into the array, so don't keep it beyond the next title message or release.
const CharCliTitle& CharCliTitleGet(uint32_t title) {
    const CArray<CharCliTitle>& titles = CharCliCtx()->titles;
    ASSERT_TEXT(title < titles.Count(), "index < m_count");
    return titles[title];
}

uint32_t CharCliTitleEnum(uint32_t* cursor) {
    ASSERT(cursor);
    const CArray<CharCliTitle>& titles = CharCliCtx()->titles;
    while (*cursor < titles.Count()) {
        // The cursor moves past the id before it is returned, so the next call resumes behind it.
        // With a value only on title 5, the first call returns 5 and leaves the cursor at 6.
        const uint32_t id = (*cursor)++;
        if (titles[id].words[1])
            return id;
    }
    return CHAR_TITLE_NONE;
}

const char16_t* CharCliTitleGetName(uint32_t title) {
    return CharCliTitleGet(title).name;
}

const char16_t* CharCliTitleGetSecondName(uint32_t title) {
    return CharCliTitleGet(title).secondName;
}

uint32_t CharCliTitleGetValue(uint32_t title) {
    const CArray<CharCliTitle>& titles = CharCliCtx()->titles;
    return title < titles.Count() ? titles[title].words[1] : 0;
}

const CharCliTitleTier& CharCliTitleTierGet(uint32_t tier) {
    const CArray<CharCliTitleTier>& tiers = CharCliCtx()->titleTiers;
    ASSERT_TEXT(tier < tiers.Count(), "index < m_count");
    return tiers[tier];
}

// With the decimal flag 125 is split into 12 and 5; without it the number goes in whole.
const char16_t* CharCliFormatRank(uint32_t flags, uint32_t n) {
    if (flags & CHAR_TIER_FLAG_DECIMAL)
        return TextBuildCoded(CHAR_TEXT_RANK_DECIMAL, {{TEXT_PARAM_NUM1, n / 10}, {TEXT_PARAM_NUM1 + 1, n % 10}});
    return TextBuildCoded(CHAR_TEXT_RANK, {{TEXT_PARAM_NUM1, n}});
}

const char16_t* CharCliTitleTierGetName(uint32_t tier, uint32_t flag, uint32_t format) {
    // Players' nameplates ask for tiers the server may not have described.
    const CArray<CharCliTitleTier>& tiers = CharCliCtx()->titleTiers;
    if (tier >= tiers.Count() || !tiers[tier].name)
        return nullptr;
    const CharCliTitleTier& record = tiers[tier];
    // Without format the caller gets the record's own string, which lasts only until the name is
    // replaced or released.
    if (!format)
        return record.name;
    const char16_t* rank = CharCliFormatRank(record.flags, record.rank);
    return TextAppendCoded(TextBuildCodedId(flag ? CHAR_TEXT_TIER_LEAD_FLAG : CHAR_TEXT_TIER_LEAD),
                           CHAR_TEXT_TIER_RANK, {{TEXT_PARAM_CODED1, record.name}, {TEXT_PARAM_CODED1 + 1, rank}});
}

// ---- statistics

void CharCliOnMsg234(const uint32_t* values) {
    CharCliStat* stats = CharCliCtx()->stat;
    for (uint32_t i = 0; i < CHAR_STATS; ++i) {
        // An old value of 0 counts as not yet known, so the first full set fills in silently: 0 to
        // 4 says nothing, 9 to 10 is announced.
        const uint32_t old = stats[i].confirmed;
        // Setting both values together means a refresh still queued finds no difference left to
        // report for these statistics.
        stats[i] = {values[i], values[i]};
        if (old && old != values[i])
            CharCliBroadcastWord(UI_MSG_CHAR_STAT, i);
    }
}

void CharCliOnMsg239(uint32_t stat, uint32_t delta) {
    if (stat >= CHAR_STATS) {
        CharCliRefuse(239, "statistic beyond the statistics", stat);
        return;
    }
    CharCliContext* c = CharCliCtx();
    // A loss arrives as a wrapped number: adding 0xFFFFFFFF takes one off.
    c->stat[stat].shown += delta;
    const CCharCliChar* controlled = c->playerControlledChar;
    // The sign test keeps losses off the character; a delta of 0 passes it and is shown as a gain
    // of 0.
    if (controlled && int32_t(delta) >= 0) {
        if (stat == 0)
            AvCharQueueStatGainText(controlled->m_agent, delta);
        for (const TitleStatGain& gain : s_titleStatGainColours)
            if (gain.stat == stat)
                AvCharQueueStatGainTextColour(controlled->m_agent, gain.colour, delta);
    }
    // A refresh already queued compares all statistics when it runs, so it covers this change too.
    if (c->pendingStat)
        return;
    // The flag has to be set before queueing, because with no events pending the callback runs
    // inside the call. Set afterwards, it would stay at 1 with nothing queued, and later changes
    // would never reach the windows.
    c->pendingStat = 1;
    AvCharQueueCallback(TitleStatRefresh, nullptr);
}

void CharCliOnMsg240(uint32_t bits, uint32_t mask) {
    uint32_t& visible = CharCliCtx()->statVisible;
    // The mask only chooses which old bits are dropped; bits outside it can still be switched on.
    // From 0x0F, bits 0x30 with mask 0x13 keep 0x0C and give 0x3C.
    visible = bits | (visible & ~mask);
    const uint32_t msg[2] = {mask, visible};
    CharCliBroadcast(UI_MSG_CHAR_VISIBILITY, msg);
}

namespace {

// Index 0 to 3 selects both the word and its message, and the id after the fourth already belongs
// to the visibility message. The payload is empty, so the word must be stored before windows are
// told to read it.
void TitleSetStatWord(uint32_t index, uint32_t value) {
    CharCliCtx()->statWords[index] = value;
    CharCliBroadcast(UI_MSG_CHAR_WORD235 + index, nullptr);
}

}  // namespace

void CharCliOnMsg235(uint32_t value) {
    TitleSetStatWord(0, value);
}

void CharCliOnMsg236(uint32_t value) {
    TitleSetStatWord(1, value);
}

void CharCliOnMsg237(uint32_t value) {
    TitleSetStatWord(2, value);
}

void CharCliOnMsg238(uint32_t value) {
    TitleSetStatWord(3, value);
}

void CharCliOnMsg253(uint32_t a, uint32_t b) {
    uint32_t* words = CharCliCtx()->words253;
    words[0] = a;
    words[1] = b;
    const uint32_t msg[2] = {a, b};
    CharCliBroadcast(UI_MSG_CHAR_WORDS253, msg);
}

// Lags behind 239 until the refresh has run, so it agrees with what the windows were last told.
uint32_t CharCliGetStat(uint32_t stat) {
    ASSERT_TEXT(stat < CHAR_STATS, "stat < arrsize(context->stat)");
    return CharCliCtx()->stat[stat].confirmed;
}

uint32_t CharCliCompareStats() {
    const CharCliStat* stats = CharCliCtx()->stat;
    if (stats[1].confirmed == stats[3].confirmed)
        return 4;
    return stats[3].confirmed > stats[1].confirmed ? 1 : 0;
}

bool CharCliStatIsVisible(uint32_t vis) {
    ASSERT_TEXT(vis < CHAR_STATS_VIS, "vis < CHAR_STATS_VIS");
    // The shift binds tighter than the mask, so this picks bit vis; the assert above keeps the
    // shift in range.
    return (CharCliCtx()->statVisible >> vis & 1) != 0;
}

uint32_t CharCliGetVisibilityFlags() {
    return CharCliCtx()->statVisible;
}

uint32_t CharCliGetWord235() {
    return CharCliCtx()->statWords[0];
}

uint32_t CharCliGetWord236() {
    return CharCliCtx()->statWords[1];
}

uint32_t CharCliGetWord237() {
    return CharCliCtx()->statWords[2];
}

uint32_t CharCliGetWord238() {
    return CharCliCtx()->statWords[3];
}

uint32_t CharCliGetWord253a() {
    return CharCliCtx()->words253[0];
}

uint32_t CharCliGetWord253b() {
    return CharCliCtx()->words253[1];
}
