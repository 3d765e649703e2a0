/*
 * Keeps one record per user of which skill-list groups are open, and tells the open lists by
 * broadcast when one changes. Agents are mapped to users first, then a group is looked up by pref
 * type, sort method and key, with a computed default where nothing is stored. Rank updates take
 * the same path as explicit settings, but are first compared with a remembered set of ranked
 * attributes. SkillListContextStartup has to run before group states are read or changed for a
 * user.
 */
#include "qv/ui/game/gmsklistctx.h"
#include "qv/ui/game/gmsklistctxint.h"

#include <cstdlib>
#include <unordered_map>
#include <vector>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/bitarray.h"
#include "base/rtl/hash.h"
#include "engine/frame/frame.h"
#include "qv/char/charcli.h"
#include "qv/char/charhero.h"
#include "qv/const/constchar.h"
#include "qv/mission/missioncli.h"

namespace {

using SkillListContext::SKILL_LIST_USERS;

// The highest attribute; groups keyed by an attribute of pref type 1 and
// sort method 0 start collapsed.
constexpr uint32_t SKILL_LIST_ATTRIBUTE_LAST = 50;
constexpr uint32_t SKILL_LIST_PREF_ATTRIBUTES = 1;

struct GroupKey {
    uint32_t prefType, sortMethod, key;
    bool operator==(const GroupKey&) const = default;
};

struct GroupKeyHash {
    size_t operator()(const GroupKey& k) const {
        const uint32_t words[3] = {k.prefType, k.sortMethod, k.key};
        return HashComputeBytes(words, sizeof words);
    }
};

struct UserEntry {
    std::unordered_map<GroupKey, uint32_t, GroupKeyHash> states{8};
    CBitArray ranked;  // the attributes the user has a rank in
};

std::vector<UserEntry>* s_skillListContext;

uint32_t SkillListDefaultState(const GroupKey& k) {
    // Pref type 1 with sort method 0 gives 0 for key 50 and 1 for key 51; the same key 50 under
    // sort method 2 gives 1.
    return k.prefType == SKILL_LIST_PREF_ATTRIBUTES && k.sortMethod == 0 && k.key <= SKILL_LIST_ATTRIBUTE_LAST
               ? 0
               : 1;
}

GroupKey SkillListGroupKey(uint32_t prefType, uint32_t sortMethod, uint32_t groupKey) {
    ASSERT_TEXT(prefType < GM_CTL_SKILL_LIST_PREF_TYPES, "prefType < GM_CTL_SKILL_LIST_PREF_TYPES");
    ASSERT_TEXT(sortMethod < SKILL_LIST_SORT_METHODS, "sortMethod < SKILL_LIST_SORT_METHODS");
    return {prefType, sortMethod, groupKey};
}

UserEntry& SkillListUserOf(uint32_t agent) {
    ASSERT_TEXT(s_skillListContext, "s_skillListContext");
    const unsigned user = SkillListContextGetUser(agent);
    ASSERT_TEXT(user < SKILL_LIST_USERS, "userIndex < SKILL_LIST_USERS");
    return (*s_skillListContext)[user];
}

void SkillListBroadcast(uint32_t agent, const GroupKey& k, uint32_t state) {
    GmSkillListGroupStateMsg msg{agent, k.prefType, k.sortMethod, k.key, state};
    FrameBroadcastMsg(GM_MSG_SKILL_LIST_GROUP_STATE, &msg, nullptr);
}

}  // namespace

void SkillListContextStartup() {
    if (s_skillListContext)
        return;
    s_skillListContext = new std::vector<UserEntry>(SKILL_LIST_USERS);
    // The pointer is nulled after the delete, so a later clear or record count finds no context
    // and does nothing.
    std::atexit([] {
        delete s_skillListContext;
        s_skillListContext = nullptr;
    });
}

unsigned (*g_skillListUserProc)(uint32_t agent);

unsigned SkillListContextGetUser(uint32_t agent) {
    if (g_skillListUserProc)
        return g_skillListUserProc(agent);
    if (agent && agent == CharCliAgentGetControlled())
        return 0;
    const CharCliHero* hero = CharCliHeroGetByAgent(agent);
    // Hero 37 becomes user 38, the last entry; hero 38 would be 39, the count itself, and so has
    // no user.
    if (hero && hero->hero + 1 < SKILL_LIST_USERS)
        return hero->hero + 1;
    return SKILL_LIST_USERS;
}

void SkillListContextClear() {
    if (!s_skillListContext)
        return;
    for (UserEntry& user : *s_skillListContext) {
        // Nothing is broadcast here. With the ranks forgotten as well, the next refresh sees each
        // held rank as new and opens its group again.
        user.states.clear();
        user.ranked.Free();
    }
}

void SkillListContextUpdateAttribute(uint32_t agent, uint32_t attribute) {
    ASSERT_TEXT(agent, "agentId");
    UserEntry& user = SkillListUserOf(agent);
    const bool ranked = CharCliAttribGet(agent, attribute).baseValue != 0;
    // Only gaining or losing the rank touches the group. If the player collapses a group by hand
    // and the rank then goes from 3 to 5, the bit already matches and the group stays collapsed.
    if (user.ranked.BitTest(attribute) == ranked)
        return;
    if (ranked)
        user.ranked.Set(attribute);
    else
        user.ranked.ClearBit(attribute);  // drops the zero words at the end
    // An attribute's group opens when the character gains a rank in it and
    // closes when the rank is gone.
    SkillListContextSetGroupState(agent, SKILL_LIST_PREF_ATTRIBUTES, 0, attribute, ranked);
}

void SkillListContextUpdateAgent(uint32_t agent, uint32_t attribute) {
    // These checks come before the update because it asserts on agent 0 and on an agent without a
    // user.
    if (!agent || SkillListContextGetUser(agent) >= SKILL_LIST_USERS || !CharCliAttribExists(agent) ||
        attribute >= CHAR_ATTRIBS)
        return;
    SkillListContextUpdateAttribute(agent, attribute);
}

void SkillListContextRefreshUser(uint32_t agent) {
    ASSERT_TEXT(SkillListContextGetUser(agent) < SKILL_LIST_USERS, "userIndex < SKILL_LIST_USERS");
    // Counts from CHAR_ATTRIBS - 1 down to 0; testing before the decrement ends the unsigned loop
    // after 0. Broadcasts follow that order: new ranks in 0 and 9 announce 9 first.
    for (uint32_t attribute = CHAR_ATTRIBS; attribute-- > 0;)
        SkillListContextUpdateAttribute(agent, attribute);
}

void SkillListContextRefreshAll() {
    // The heroes join here once the character client keeps their records.
    const uint32_t controlled = CharCliAgentGetControlled();
    if (controlled && CharCliAttribExists(controlled))
        SkillListContextRefreshUser(controlled);
}

void SkillListContextUpdatePartyMember(uint32_t agent, uint32_t player) {
    // The party names heroes the character client may not have activated
    // yet: those wait for their own refresh.
    if (!agent || player != MissionCliGetPlayerId() || SkillListContextGetUser(agent) >= SKILL_LIST_USERS ||
        !CharCliAttribExists(agent))
        return;
    SkillListContextRefreshUser(agent);
}

uint32_t SkillListContextGetGroupState(uint32_t agent, uint32_t prefType, uint32_t sortMethod,
                                       uint32_t groupKey) {
    // Has to come before the key is built: pref type 5 would fail its assert, which takes 0 to 4,
    // and agent 0 need not have a user.
    if (!agent || prefType == GM_CTL_SKILL_LIST_PREF_EXPANDED)
        return 1;
    const GroupKey k = SkillListGroupKey(prefType, sortMethod, groupKey);
    const UserEntry& user = SkillListUserOf(agent);
    auto found = user.states.find(k);
    return found != user.states.end() ? found->second : SkillListDefaultState(k);
}

void SkillListContextToggleGroupState(uint32_t agent, uint32_t prefType, uint32_t sortMethod,
                                      uint32_t groupKey) {
    const GroupKey k = SkillListGroupKey(prefType, sortMethod, groupKey);
    UserEntry& user = SkillListUserOf(agent);
    // An existing record is kept and flipped; a missing one starts from its default, so the first
    // toggle of a collapsed attribute group stores 1.
    uint32_t& state = user.states.try_emplace(k, SkillListDefaultState(k)).first->second;
    state = !state;
    SkillListBroadcast(agent, k, state);
}

void SkillListContextSetGroupState(uint32_t agent, uint32_t prefType, uint32_t sortMethod,
                                   uint32_t groupKey, uint32_t state) {
    const GroupKey k = SkillListGroupKey(prefType, sortMethod, groupKey);
    UserEntry& user = SkillListUserOf(agent);
    auto found = user.states.find(k);
    if (found == user.states.end()) {
        if (state == SkillListDefaultState(k))
            return;
        // Inserted with the default first, so the comparison below sees a difference and the
        // change is broadcast.
        found = user.states.emplace(k, SkillListDefaultState(k)).first;
    }
    if (found->second == state)
        return;
    found->second = state;
    SkillListBroadcast(agent, k, state);
}

unsigned SkillListContextGetRecordCount() {
    unsigned count = 0;
    if (s_skillListContext)
        for (const UserEntry& user : *s_skillListContext)
            count += unsigned(user.states.size());
    return count;
}
