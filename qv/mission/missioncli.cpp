// The mission client's record: its life in slot 17 and its reads.
#include "qv/mission/missioncli.h"

#include <cstring>

#include "base/rtl/prop.h"
#include "base/rtl/time.h"
#include "qv/const/constmission.h"
#include "qv/mission/missionctx.h"
#include "qv/mission/missionsummary.h"
#include "qv/net/cli/lscli.h"

namespace missioncli {

// The game types by type flag and mission type; the first matching row wins.
struct GameKindRow {
    uint32_t typeFlag;
    uint32_t gameType;
    uint32_t missionTypes[5];
    // How many of missionTypes are in use. The unused slots are zero, and 0 is itself a mission
    // type: without the count, type 0 with flag 1 would match the {20} row and give 16 instead of
    // 6.
    unsigned count;
};
// The same mission type can give different game types under the two flags: type 5 gives 3 with
// flag 0 and 4 with flag 1. Type 10 is listed for flag 0 only.
constexpr GameKindRow GAME_KINDS[] = {
    {0, 5, {1, 0, 6, 7, 15}, 5}, {0, 15, {19}, 1},  {0, 0, {13}, 1},
    {0, 3, {5, 8, 9, 10, 11}, 5}, {0, 2, {4}, 1},   {0, 7, {12}, 1},
    {1, 16, {20}, 1},             {1, 6, {16, 1, 0, 6, 7}, 5}, {1, 4, {5, 8, 9, 11}, 4},
    {1, 1, {2, 14, 18}, 3},       {1, 10, {3}, 1},  {1, 8, {12}, 1},
};

constexpr uint32_t MISSION_KIND_5 = 5;
constexpr uint32_t MISSION_TYPE_EXEMPT = 4;
constexpr uint32_t MISSION_TYPE_GAME_EXEMPT = 6;
constexpr uint32_t MISSION_FLAG_EXEMPT = 0x40000;
constexpr int32_t REGION_EXEMPT = -2;

// Needs a real mission id in the record. After creation or a reset the id is MISSIONS, which has
// no constant data, so the reads built on this must wait for a map.
const ConstMissionClientData& Current() {
    return *ConstMissionGetClientData(MissionCliCtx().missionId);
}

}  // namespace missioncli

// ---- the record ---------------------------------------------------------------------

void MissionCliContextRegister() {
    PropRegisterCreate(PROP_SLOT_MISSION, MissionCliContextCreate);
    PropRegisterDestroy(PROP_SLOT_MISSION, MissionCliContextDestroy);
}

// The braces zero the record first. The fields set afterwards are those where 0 would be a real
// value, such as map 0 for an outpost, so they start at a value outside their range instead.
void* MissionCliContextCreate() {
    auto* c = new MissionCliContext{};
    c->manifestMission = MISSIONS;
    c->manifestPhase = MISSION_MANIFEST_PHASE_NONE;
    c->manifestType = MISSION_MANIFEST_TYPE_NONE;
    c->district = -1;
    c->districtLanguage = MISSION_LANGUAGES;
    c->missionId = MISSIONS;
    c->playerMissionId = MISSIONS;
    c->map = MISSION_MAPS;
    c->playerMap = MISSION_MAPS;
    for (int32_t& word : c->location)
        word = -1;
    return c;
}

// The cast back to the real type is needed: deleting through void* is undefined and would not run
// the destructors of the record's containers.
void MissionCliContextDestroy(void* context) {
    delete static_cast<MissionCliContext*>(context);
}

// Clears the record in place, so references from MissionCliCtx stay good. Fields not assigned here
// keep their values, among them playerId, playerMissionId, playerMap, location and
// displayedNumber. A new field that must not carry over to the next server has to be added here as
// well as given its start value in MissionCliContextCreate.
void MissionCliContextReset(void* context) {
    auto* c = static_cast<MissionCliContext*>(context);
    c->show = MissionShowState{};
    c->teams = MissionTeamTable{};
    c->characterName[0] = 0;
    c->manifestMission = MISSIONS;
    c->manifestPhase = MISSION_MANIFEST_PHASE_NONE;
    c->manifestType = MISSION_MANIFEST_TYPE_NONE;
    c->state = 0;
    c->district = -1;
    c->districtLanguage = MISSION_LANGUAGES;
    c->missionId = MISSIONS;
    c->map = MISSION_MAPS;
    c->lastObserveListMs = 0;
    c->observeQueued.clear();
    c->observeGames.clear();
    c->observeByKey.clear();
    c->playerFlags = 0;
    c->serverTimeOffset = 0;
    c->itemValue = 0;
    c->systemText.clear();
    c->tournament = MissionTournamentState{};
}

MissionCliContext& MissionCliCtx() {
    auto* context = static_cast<MissionCliContext*>(PropGet(PROP_SLOT_MISSION));
    if (!context) {
        // A thread outside the event contexts (start-up, tests) keeps its
        // record in the default context.
        context = static_cast<MissionCliContext*>(MissionCliContextCreate());
        // Storing the record makes later calls find this one; otherwise each call would make
        // another blank record and lose what was written before.
        PropSet(PROP_SLOT_MISSION, context);
    }
    return *context;
}

// ---- reads --------------------------------------------------------------------------

uint32_t MissionCliGameKindOfType(uint32_t missionType, uint32_t typeFlag) {
    for (const missioncli::GameKindRow& row : missioncli::GAME_KINDS) {
        if (row.typeFlag != typeFlag)
            continue;
        for (unsigned i = 0; i < row.count; ++i)
            if (row.missionTypes[i] == missionType)
                return row.gameType;
    }
    // 0 cannot stand for no match, because it is the game type of mission type 13 with flag 0.
    return MISSION_GAME_TYPES;
}

uint32_t MissionCliGetGameKind(uint32_t missionId, uint32_t typeFlag) {
    return MissionCliGameKindOfType(ConstMissionGetClientData(missionId)->type, typeFlag);
}

uint64_t MissionCliGetServerFileTime() {
    // The cast lets a negative offset work through unsigned wrap-around: with an offset of -5, a
    // local time of 100 gives 95.
    return TimeGetFileTime() + uint64_t(MissionCliCtx().serverTimeOffset);
}

int32_t MissionCliGetDistrict() {
    return MissionCliCtx().district;
}
uint32_t MissionCliGetDistrictLanguage() {
    return MissionCliCtx().districtLanguage;
}
uint32_t MissionCliGetPlayerId() {
    return MissionCliCtx().playerId;
}
bool MissionCliGetFlag2() {
    return MissionCliCtx().playerFlags & MISSION_PLAYER_FLAG2;
}
bool MissionCliIsGameMaster() {
    return MissionCliCtx().playerFlags & MISSION_PLAYER_GAME_MASTER;
}
bool MissionCliIsObserver() {
    return MissionCliCtx().playerFlags & MISSION_PLAYER_OBSERVER;
}
uint32_t MissionCliGetItemValue() {
    return MissionCliCtx().itemValue;
}
uint32_t MissionCliGetDisplayedNumber() {
    return MissionCliCtx().displayedNumber;
}
uint32_t MissionCliGetMissionFlags() {
    return missioncli::Current().flags;
}
uint32_t MissionCliGetMissionType() {
    return missioncli::Current().type;
}
uint32_t MissionCliGetMissionRegion() {
    return missioncli::Current().region;
}
// Compares the record's chapter, not its type word.
bool MissionCliIsMissionKind5() {
    return missioncli::Current().chapter == missioncli::MISSION_KIND_5;
}
// Type 4 and region -2 exempt on either map kind, while the flag bit and type 6 count on a game
// map only: a type 6 mission in an outpost is not exempt by its type. The mission record is
// fetched before the tests, so a current mission is needed even when the region alone would
// decide.
bool MissionCliIsRegionExempt() {
    using namespace missioncli;
    const ConstMissionClientData& m = Current();
    return m.type == MISSION_TYPE_EXEMPT || GcGetRegion() == REGION_EXEMPT ||
           (MissionCliCtx().map == MISSION_MAP_GAME &&
            ((m.flags & MISSION_FLAG_EXEMPT) || m.type == MISSION_TYPE_GAME_EXEMPT));
}
bool MissionCliUseAltContent() {
    const int32_t home = GcGetHomeRegion();
    return home == 5 || home == 6;
}

void MissionCliEncodeCharSummary(const MissionCharSummary& summary, CArray<uint8_t>* out) {
    MissionSummaryEncode(summary, out);
}
bool MissionCliDecodeCharSummary(unsigned bytes, const void* blob, MissionCharSummary* summary,
                                 bool* upgraded) {
    return MissionSummaryDecode(bytes, blob, summary, upgraded);
}
