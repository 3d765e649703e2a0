#include "qv/char/charcli.h"

#include <map>
#include <set>

#include "base/os/win32/exe/errdump/errassert.h"
#include "qv/char/charmsg.h"

namespace {

struct CharCliStore {
    std::map<uint32_t, CharCliAgentRecord> agents;
    std::map<uint32_t, CharClassData> classes;
    std::map<uint32_t, CharCliPlayerRecord> players;
    std::map<uint32_t, const char16_t*> tierNames;
    std::map<uint32_t, CharCliMarker> markers;
    std::set<uint32_t> allies;
    uint32_t ownTagSwitch = 0;
};

CharCliStore s_charStore;
const CharCliAgentRecord s_noAgent{};
const CharClassData s_noClass{};
const CharCliPlayerRecord s_noPlayer{};

template <class Map, class Value>
const Value& CharCliFind(const Map& map, uint32_t id, const Value& none) {
    auto it = map.find(id);
    return it == map.end() ? none : it->second;
}

const CharCliAgentRecord& CharCliAgent(uint32_t agent) {
    return CharCliFind(s_charStore.agents, agent, s_noAgent);
}

}  // namespace

const char16_t* CharCliAgentGetName(uint32_t agent) {
    return CharCliAgent(agent).name;
}
uint32_t CharCliAgentGetSummary(uint32_t agent) {
    return CharCliAgent(agent).summary;
}
uint32_t CharCliAgentGetEquipItem(uint32_t agent, unsigned n) {
    ASSERT_TEXT(n < CHAR_EQUIP_VISIBLE, "id < 5");
    return CharCliAgent(agent).equipItem[n];
}
uint32_t CharCliAgentGetEquipColor(uint32_t agent, unsigned n) {
    ASSERT_TEXT(n < CHAR_EQUIP_VISIBLE, "id < 5");
    return CharCliAgent(agent).equipColor[n];
}
uint32_t CharCliAgentGetEquippedItem(uint32_t agent, unsigned hand) {
    ASSERT(hand < CHAR_HELD_ITEMS);
    return CharCliAgent(agent).heldItem[hand];
}
const CharClassData& CharCliAgentGetClassData(uint32_t agent) {
    return CharCliCharClassGetData(CharCliAgent(agent).classId);
}
uint32_t CharCliAgentGetAllegiance(uint32_t agent) {
    uint32_t allegiance = CharCliAgent(agent).allegiance;
    return allegiance ? allegiance : 1;
}
const CharClassData& CharCliCharClassGetData(uint32_t classId) {
    return CharCliFind(s_charStore.classes, classId, s_noClass);
}
uint32_t CharCliAppearanceGetSlot(uint32_t slot, uint32_t word) {
    return CharDataAppearanceGetSlot(slot, word);
}
uint32_t CharCliPlayerGetAgent(uint32_t player) {
    return CharCliPlayerGetRecord(player).agent;
}
const CharCliPlayerRecord& CharCliPlayerGetRecord(uint32_t player) {
    return CharCliFind(s_charStore.players, player, s_noPlayer);
}
uint32_t CharCliPlayerGetTitleTier(uint32_t player) {
    return CharCliPlayerGetRecord(player).titleTier;
}
const char16_t* CharCliTitleTierGetName(uint32_t tier, uint32_t) {
    auto it = s_charStore.tierNames.find(tier);
    return it == s_charStore.tierNames.end() ? nullptr : it->second;
}
bool CharCliIsAlly(uint32_t agent) {
    return s_charStore.allies.count(agent) != 0;
}
uint32_t CharCliGetOwnTagSwitch() {
    return s_charStore.ownTagSwitch;
}
bool CharCliMarkerGet(uint32_t markerId, CharCliMarker* out) {
    *out = {};
    auto it = s_charStore.markers.find(markerId);
    if (it == s_charStore.markers.end())
        return false;
    *out = it->second;
    ASSERT_TEXT(out->markerId == markerId, "marker.markerId == markerId");
    return true;
}

void CharCliSetAgent(uint32_t agent, const CharCliAgentRecord& record) {
    s_charStore.agents[agent] = record;
}
void CharCliSetClass(uint32_t classId, const CharClassData& data) {
    s_charStore.classes[classId] = data;
}
void CharCliSetPlayer(uint32_t player, const CharCliPlayerRecord& record) {
    s_charStore.players[player] = record;
}
void CharCliSetTitleTierName(uint32_t tier, const char16_t* name) {
    s_charStore.tierNames[tier] = name;
}
void CharCliSetAlly(uint32_t agent, bool ally) {
    if (ally)
        s_charStore.allies.insert(agent);
    else
        s_charStore.allies.erase(agent);
}
void CharCliSetOwnTagSwitch(uint32_t value) {
    s_charStore.ownTagSwitch = value;
}
void CharCliSetMarker(const CharCliMarker& marker) {
    s_charStore.markers[marker.markerId] = marker;
}
void CharCliResetRecords() {
    s_charStore = CharCliStore();
}
