/*
 * Holds the record that the game windows share, answers small questions for them about items,
 * missions, skills and party members, and keeps the counted cache of skill icons. GmContextCreate
 * must run before GmContextGet, GmContextReset and the hero commander lookups, which assert that
 * the record exists. The party checks read the game through a table of functions. The icon cache
 * has a life of its own, from the first acquire to the last release.
 */
#include "qv/ui/game/gmcontext.h"

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/bitarray.h"
#include "base/rtl/log.h"
#include "base/rtl/str.h"
#include "qv/agentview/av.h"
#include "qv/agentview/avcharfwdgen.h"
#include "qv/char/charcli.h"
#include "qv/char/charquest.h"
#include "qv/const/constmission.h"
#include "qv/const/constskill.h"
#include "qv/mission/missioncli.h"
#include "qv/party/partycli.h"
#include "qv/pref/pref.h"
#include "qv/pref/prefpriv.h"
#include "qv/ui/game/autotourn/atncontext.h"
#include "qv/ui/game/gmcontextint.h"
#include "qv/ui/game/gmhelpguide.h"
#include "qv/ui/game/gmperson.h"
#include "qv/ui/game/gmskdesc.h"
#include "qv/ui/game/gmsklistctx.h"
#include "qv/ui/game/guild/guildcontext.h"
#include "qv/ui/game/observe/obcontext.h"

Controls::TextureCache* g_skillIconCache;
unsigned g_skillIconCacheRefs;

namespace {

GmContext* s_context;

// Gives the record its starting values, both for a new one and for a reset, so a new field with a
// starting value belongs here.
void ResetRecord(GmContext* context) {
    for (uint32_t& word : context->deckState)
        word = 0;
    context->heroCommanders.Clear();
    for (uint32_t& slot : context->heroCommanderSlot)
        slot = 0;
    context->battleGuideKind = GM_BATTLE_GUIDE_KIND_DEFAULT;
    context->worldMapZoom = 1.0f;
    context->battleGuideTextA.Clear();
    // The single 0 is the terminator: the array then holds an empty text, not nothing at all.
    context->battleGuideTextA.Add(0);
    context->battleGuideTextB.Clear();
    context->battleGuideTextB.Add(0);
    context->partySearchTab = 0;
}

// The character is in a party (a bit of its character flags).
constexpr uint32_t CHAR_FLAG_IN_PARTY = 0x10;

bool ReadObserver() {
    return MissionCliIsObserver();
}

}  // namespace

// GmIsPartyPlayer and GmIsPartyAgent read only through this table for everything but the party
// search, so replacing an entry changes the answers of both. The entries must keep the order of
// the struct's fields.
GmPartyReads g_gmPartyReads = {ReadObserver, MissionCliGetPlayerId, CharCliAgentGetControlled, AvCharGetPlayerId,
                               AvCharGetFlags};

void GmContextCreate() {
    ASSERT_TEXT(!s_context, "!s_context");
    auto* context = new GmContext();
    context->heroCommanders.Reserve(GM_HERO_COMMANDERS);
    ResetRecord(context);
    // The record is in place before the other contexts are made, so GmContextGet already works
    // while they are created.
    s_context = context;
    AtnContextCreate();
    GuildContextCreate();
    GmHelpGuideContextCreate();
    ObContextCreate();
    GmPersonContextCreate();
}

void GmContextDestroy() {
    AtnContextDestroy();
    GuildContextDestroy();
    GmHelpGuideContextDestroy();
    ObContextDestroy();
    GmPersonContextDestroy();
    // Without a record only the other contexts' destroy calls have run, and there is nothing left
    // to free.
    if (!s_context)
        return;
    s_context->battleGuideTextB.Free();
    s_context->battleGuideTextA.Free();
    s_context->heroCommanders.Free();
    delete s_context;
    s_context = nullptr;
}

void GmContextReset() {
    AtnContextReset();
    GuildContextReset();
    GmHelpGuideContextReset();
    ObContextValidate();
    GmPersonClear();
    SkillListContextClear();
    ASSERT_TEXT(s_context, "s_context");
    // The record is refilled, not replaced, so a pointer from GmContextGet outlives a reset.
    // Pointers to single hero commanders do not, because their array is cleared.
    ResetRecord(s_context);
}

GmContext* GmContextGet() {
    ASSERT_TEXT(s_context, "s_context");
    return s_context;
}

// The result points into the context's array, so it should not be kept across a change to that
// array. A hero without an entry gives null.
const GmHeroCommander* GmHeroCommanderFind(uint32_t hero) {
    for (const GmHeroCommander& commander : GmContextGet()->heroCommanders)
        if (commander.hero == hero)
            return &commander;
    return nullptr;
}

const GmHeroCommander* GmHeroCommanderGetSlot(uint32_t slot) {
    if (slot >= GM_HERO_COMMANDERS)
        return nullptr;
    // The slot holds a hero's id, not an index, and 0 marks it empty. A hero who is in a slot but
    // has no commander entry also gives null.
    const uint32_t hero = GmContextGet()->heroCommanderSlot[slot];
    return hero ? GmHeroCommanderFind(hero) : nullptr;
}

float GmTextDisplaySeconds(const char16_t* text) {
    ASSERT_TEXT(text, "text");
    // One second plus 0.075 for each character: a text of 40 characters stays for 4 seconds, an
    // empty one for 1.
    return 1.0f + 0.075f * float(StrLen(text));
}

uint32_t GmItemGetTypeTextId(uint32_t itemType, uint32_t itemFlags) {
    constexpr uint32_t FLAG_FIRST = 0x10000, FLAG_SECOND = 0x100000, FLAG_ANY = 0x4000000;
    // Types named by one text or another as the item's flags say.
    struct Pair {
        // A first of 0 means that the type has no text for the first flag.
        uint32_t type, first, second;
    };
    static constexpr Pair PAIRS[] = {
        {2, 8624, 8636},    {5, 8625, 8637},    {15, 8626, 8638},   {26, 8627, 8639},
        {27, 8628, 8640},   {32, 21694, 21697}, {35, 39535, 39539}, {36, 39536, 39540},
        {12, 0, 39659},     {22, 0, 39660},     {24, 0, 39661},
    };
    // This flag outranks the type and both other flags.
    if (itemFlags & FLAG_ANY)
        return 39906;
    // These six types always get a text, whichever flags are set, and never reach the table.
    switch (itemType) {
        case 0: case 4: case 7: case 13: case 16: case 19:
            return itemFlags & FLAG_FIRST ? 53717 : 8629;
        default:
            break;
    }
    for (const Pair& p : PAIRS) {
        if (p.type != itemType)
            continue;
        // The first text wins when both flags are set. Flags 0x110000 give 8624 for type 2, but
        // 39659 for type 12, which has no first text.
        if (p.first && (itemFlags & FLAG_FIRST))
            return p.first;
        if (itemFlags & FLAG_SECOND)
            return p.second;
        // Each type has one row, so a match with neither flag set ends the search and gives the
        // none text.
        break;
    }
    return GM_ITEM_TYPE_TEXT_NONE;
}

bool GmIsPartyPlayer(uint32_t player) {
    const GmPartyReads& reads = g_gmPartyReads;
    if (!player)
        return false;
    // For an observer every player other than 0 counts as a party member.
    if (reads.isObserver())
        return true;
    const uint32_t own = reads.ownPlayer();
    if (!own)
        return false;
    // One's own player counts even without a party, so this comes before the party flag is looked
    // at.
    if (player == own)
        return true;
    // The party is searched only when the controlled agent exists and carries the party flag.
    const uint32_t agent = reads.controlledAgent();
    return agent && (reads.agentFlags(agent) & CHAR_FLAG_IN_PARTY) && PartyCliFindPlayer(0, player, nullptr);
}

bool GmIsPartyAgent(uint32_t agent) {
    const GmPartyReads& reads = g_gmPartyReads;
    if (!agent)
        return false;
    if (reads.isObserver())
        return true;
    const uint32_t controlled = reads.controlledAgent();
    // Worked out once for both branches below. It limits only the searches: one's own player or
    // agent is accepted without it.
    const bool inParty = controlled && (reads.agentFlags(controlled) & CHAR_FLAG_IN_PARTY);
    // An agent that belongs to a player is judged by that player alone and is never looked up as a
    // henchman or hero.
    if (const uint32_t player = reads.agentPlayer(agent)) {
        const uint32_t own = reads.ownPlayer();
        if (!own)
            return false;
        if (player == own)
            return true;
        return inParty && PartyCliFindPlayer(0, player, nullptr);
    }
    if (!controlled)
        return false;
    if (agent == controlled)
        return true;
    // An agent without a player can still belong to the party as a henchman or a hero.
    return inParty && (PartyCliFindHenchman(0, agent, nullptr) || PartyCliFindHero(0, agent, nullptr));
}

uint32_t GmMissionGetDisplayType(uint32_t mission) {
    constexpr uint32_t MISSION_SPLIT = 38;
    // Together 0x700000. All three bits must be set in the same array; two in one and the third in
    // the other do not count.
    constexpr uint32_t SPLIT_BITS = 0x100000 | 0x200000 | 0x400000;
    constexpr uint32_t DISPLAY_SPLIT_DONE = 5, DISPLAY_LOCKED = 10;
    constexpr uint32_t PREREQUISITE_NONE = 1440;
    if (mission == MISSION_SPLIT) {
        // The fourth word of either array; shorter arrays have none set.
        for (const CBitArray* bits : {&CharCliGetMissionBitArray(), &CharCliGetMissionBitArrayAlt()})
            if (bits->Count() > 3 && ((*bits)[3] & SPLIT_BITS) == SPLIT_BITS)
                return DISPLAY_SPLIT_DONE;
        return DISPLAY_LOCKED;
    }
    const ConstMissionClientData* r = ConstMissionGetClientData(mission);
    // The mission shows as locked only if every condition below holds: one of two kinds, the flag
    // set, no progress yet, and a real prerequisite whose bit is still clear. Any progress is
    // enough to show the mission's own type.
    const uint32_t prerequisite = r->unknown14;
    if ((r->unknown1 == 4 || r->unknown1 == 5) && (r->flags & 0x100) && !CharCliGetMissionProgress(mission) &&
        prerequisite != PREREQUISITE_NONE && !CharCliGetMissionBitArray5().BitTest(prerequisite))
        return DISPLAY_LOCKED;
    return r->type;
}

const char16_t* GmSkillGetShortDescription(uint32_t skill, uint32_t argument) {
    constexpr uint8_t TITLE_NONE = 48;
    // A skill with a title gets the full description even here; only those without one get the
    // short form.
    const uint32_t flags = ConstSkillGet(skill)->title == TITLE_NONE ? GM_SKILL_DESC_SHORT : GM_SKILL_DESC_FULL;
    return GmSkillGetDescription(skill, 0, flags, argument);
}

// The tables are static, so the caller may keep the pointer and must not free it. A preference
// without a table gives null and a count of 0.
void GmGetPartySortChoices(unsigned pref, const PrefMapPair** table, unsigned* count) {
    // The tournament window's two orders; the skill list's filter and view
    // mode; its sort methods.
    static constexpr PrefMapPair PARTY_SORT[] = {{1, 0}, {0, 1}};
    static constexpr PrefMapPair FILTER_OR_VIEW[] = {{2, 2}, {0, 0}, {1, 1}};
    // The two halves of a pair differ from the fourth row on (3 with 7, 4 with 3), so one cannot
    // stand in for the other.
    static constexpr PrefMapPair SORT_METHOD[] = {{0, 0}, {1, 1}, {2, 2}, {3, 7},
                                                  {4, 3}, {5, 4}, {6, 5}, {7, 6}};
    *table = nullptr;
    *count = 0;
    switch (pref) {
        case PREF_VALUE_AUTO_TOURN_PARTY_SORT:
            *table = PARTY_SORT;
            *count = std::size(PARTY_SORT);
            break;
        case PREF_VALUE_SKILL_LIST_FILTER_RARITY:
        case PREF_VALUE_SKILL_LIST_VIEW_MODE:
            *table = FILTER_OR_VIEW;
            *count = std::size(FILTER_OR_VIEW);
            break;
        case PREF_VALUE_SKILL_LIST_SORT_METHOD:
            *table = SORT_METHOD;
            *count = std::size(SORT_METHOD);
            break;
        default:
            break;
    }
}

// ---- the skill icon cache

void Controls::TextureCache::Add(uint32_t iconFileId) {
    // An icon that is already listed is taken out and added again at the end, which keeps the list
    // free of duplicates and in order of last use. With A, B, C listed, adding A gives B, C, A.
    for (unsigned i = 0; i < m_icons.Count(); ++i) {
        if (m_icons[i] == iconFileId) {
            m_icons.RemoveAt(i);
            break;
        }
    }
    m_icons.Add(iconFileId);
}

void Controls::TextureCache::Trim(unsigned count) {
    if (m_icons.Count() <= count)
        return;
    // The newest icons are at the end, so the front is dropped. Trimming five icons to three moves
    // entries 2, 3 and 4 to 0, 1 and 2; copying upwards from the front never overwrites an entry
    // still to be read.
    const unsigned drop = m_icons.Count() - count;
    for (unsigned i = 0; i < count; ++i)
        m_icons[i] = m_icons[i + drop];
    m_icons.SetCount(count);
}

// Looking an icon up does not count as a use and leaves the order alone.
bool Controls::TextureCache::Has(uint32_t iconFileId) const {
    for (uint32_t icon : m_icons)
        if (icon == iconFileId)
            return true;
    return false;
}

// Each acquire needs one release. Only the first makes the cache; the others just raise the count.
void SkillImageIconCacheAcquire() {
    if (g_skillIconCacheRefs) {
        ++g_skillIconCacheRefs;
        return;
    }
    ASSERT_TEXT(!g_skillIconCache, "!Controls::SkillImage::s_iconTextureCache");
    g_skillIconCache = new Controls::TextureCache;
    g_skillIconCacheRefs = 1;
}

void SkillImageIconCacheRelease() {
    // Checked before the count is lowered, because an unsigned 0 would wrap round to a huge count
    // and the cache would never be freed.
    ASSERT_TEXT(g_skillIconCacheRefs, "Controls::SkillImage::s_iconTextureCacheReferenceCount");
    if (--g_skillIconCacheRefs)
        return;
    ASSERT_TEXT(g_skillIconCache, "Controls::SkillImage::s_iconTextureCache");
    delete g_skillIconCache;
    g_skillIconCache = nullptr;
}

void SkillImageIconCacheTrim() {
    ASSERT_TEXT(g_skillIconCache, "Controls::SkillImage::s_iconTextureCache");
    g_skillIconCache->Trim(GM_SKILL_ICON_CACHE_KEEP);
}

void GmPreloadSkillIcons(unsigned count, const uint32_t* iconFileIds) {
    Controls::SkillImage::PreloadIcons(count, iconFileIds);
}

void Controls::SkillImage::PreloadIcons(unsigned count, const uint32_t* iconFileIds) {
    // This comes before the test for an empty list, so even a request for no icons needs an
    // acquired cache.
    ASSERT_TEXT(g_skillIconCache, "Controls::SkillImage::s_iconTextureCache");
    if (!count)
        return;
    ASSERT_TEXT(iconFileIds, "iconFileIdFirst");
    // A list that is too long is refused as a whole, not cut to the limit.
    if (count > SKILL_ICON_PRELOAD_MAX) {
        LogMsg(2, "SkillImage: %u icons to preload, more than %u; none loaded", count, SKILL_ICON_PRELOAD_MAX);
        return;
    }
    // Icons are added in list order, so the last one counts as the newest and is the last to go in
    // a trim.
    for (unsigned i = 0; i < count; ++i)
        g_skillIconCache->Add(iconFileIds[i]);
}
