// What the controlled character asks of the game server: its position
// reports, a point on the map, the character preference record, and the
// requests of the windows (charreq.h).
#include <algorithm>
#include <cmath>

#include "base/os/win32/exe/errdump/errassert.h"
#include "engine/agent/agent.h"
#include "engine/map/map.h"
#include "qv/char/charcliint.h"
#include "qv/char/charmsg.h"
#include "qv/char/charobj.h"
#include "qv/char/charreq.h"
#include "qv/char/charskill.h"
#include "qv/composite/composite.h"
#include "qv/const/constskill.h"
#include "qv/item/itemcli.h"
#include "qv/mission/missioncli.h"
#include "qv/net/gamemsg.h"
#include "qv/party/partycli.h"

// Nonzero, so callers that test the result in an if treat it as a refusal. CHAR_REFUSED_SKILL has
// the same value, and CharCliDropBundle returns this one when nothing is held, so a 1 alone does
// not tell a caller which rule stopped the request.
constexpr uint32_t CHAR_REFUSED_NO_CHARACTER = 1;

// Writes *out before any test, so it is null without a character and valid for a dead one.
// CharCliReportPosition depends on that to tell the two refusals apart.
uint32_t CharCliControlledRefusal(CCharCliChar** out) {
    CCharCliChar* character = CharCliCtx()->playerControlledChar;
    *out = character;
    if (!character)
        return CHAR_REFUSED_NO_CHARACTER;
    // The shift empties the top four bits of the status word and the complement sets them, so the
    // result cannot be 0 and read as success. A status of 0x30, for example, gives ~0x3 =
    // 0xFFFFFFFC.
    if (character->m_status & CHAR_STATUS_DEAD)
        return ~(character->m_status >> 4);
    return 0;
}

// Without a loaded map no point is inside, and the rectangle is not asked for.
bool CharCliInsideMap(float x, float y) {
    if (!MapIsLoaded())
        return false;
    MapRect rect{};
    MapGetRect(&rect);
    // Lower edges belong to the map, upper edges do not: with x0 = 0 and x1 = 100, x = 0 is inside
    // and x = 100 is outside. A NaN coordinate fails every comparison and so counts as outside.
    return x >= rect.x0 && x < rect.x1 && y >= rect.y0 && y < rect.y1;
}

// Sends message 77 when the controlled character has moved far enough since the last report.
// Having no character is nothing to report and gives 0, while a dead one still gives its refusal
// code.
uint32_t CharCliReportPosition() {
    CCharCliChar* character = nullptr;
    if (const uint32_t refusal = CharCliControlledRefusal(&character))
        return character ? refusal : 0;
    CharCliContext* context = CharCliCtx();
    AgentPoint point;
    AgentGetPoint(&point, character->m_agent);
    // Has to come before the distance test: comparisons with NaN are false there, so such a point
    // would pass for a movement, be stored as the last position and be sent.
    if (!std::isfinite(point.x) || !std::isfinite(point.y))
        return 0;  // a point that is no place is never reported
    const CharCliPoint& last = context->lastPosition;
    // Skips the report only when both axes moved by less than 1 and the plane is the same. The
    // stored point is not updated on a skip, so small steps add up: from x = 10, a step to 10.9 is
    // silent and the next to 11 is reported.
    if (std::fabs(point.x - last.x) < 1 && std::fabs(point.y - last.y) < 1 && point.plane == last.plane)
        return 0;
    // This becomes the reference for the next distance test. The reserved word is kept here but is
    // not part of the position sent below.
    context->lastPosition = {point.x, point.y, point.plane, point.reserved};
    // The report is where the character stands: a pending turn stops here.
    AgentStopRotation(character->m_agent, 0);
    const GamePosition pos{point.x, point.y, point.plane};
    CharMsgSend77(&pos);
    return 0;
}

// A result of 0 does not prove that message 78 went out: a point outside the map, or any point
// while no map is loaded, also gives 0 and sends nothing.
uint32_t CharCliSendMapPoint(float x, float y, uint32_t plane) {
    CCharCliChar* character = nullptr;
    if (const uint32_t refusal = CharCliControlledRefusal(&character))
        return refusal;
    if (!CharCliInsideMap(x, y))
        return 0;
    const GamePosition pos{x, y, plane};
    CharMsgSend78(&pos);
    return 0;
}

// Dropped silently when there is no active character; the caller gets no sign of it.
void CharCliSendPrefData(unsigned bytes, const void* data) {
    if (CharCliHasActiveCharacter())
        CharMsgSend75(bytes, static_cast<const uint8_t*>(data));
}

// Gives 0, 0 without a controlled character. Both pointers are written in every case, so neither
// may be null.
void CharCliGetHeading(float* x, float* y) {
    const CCharCliChar* character = CharCliCtx()->playerControlledChar;
    *x = character ? character->m_heading[0] : 0;
    *y = character ? character->m_heading[1] : 0;
}

bool CharCliControlledIsFlag0() {
    const CCharCliChar* character = CharCliCtx()->playerControlledChar;
    return character && (character->m_flags & CHAR_FLAG_HELD);
}

bool CharCliControlledActedRecently() {
    const CCharCliChar* character = CharCliCtx()->playerControlledChar;
    // A target time of 0 counts as none recorded; without that test such a character would seem to
    // have acted recently while the timer itself is still below the limit. An age of exactly
    // CHAR_ACTED_RECENTLY_MS is no longer recent.
    return character && character->m_targetTime &&
           AgentTimerGetTime() - character->m_targetTime < CHAR_ACTED_RECENTLY_MS;
}

// Changes only the local flag word and sends no message. Without a controlled character the
// request is lost, not remembered for the next one.
void CharCliSetHiddenByCamera(bool hidden) {
    CCharCliChar* character = CharCliCtx()->playerControlledChar;
    if (!character)
        return;
    if (hidden)
        character->m_flags |= CHAR_FLAG_HIDDEN_BY_CAMERA;
    else
        character->m_flags &= ~CHAR_FLAG_HIDDEN_BY_CAMERA;
}

// ---- the windows' requests

namespace {

constexpr uint32_t CHAR_HOT_KEYS = 8;
// Same value as CHAR_REFUSED_NO_CHARACTER, so a 1 from CharCliUseSkill can mean either.
constexpr uint32_t CHAR_REFUSED_SKILL = 1;
constexpr uint32_t CHAR_SKILL_TYPE_NONE = 0;
constexpr uint32_t CHAR_SKILL_TYPE_UNUSABLE = 17;
constexpr uint32_t CHAR_SKILL_TYPE_45 = 14;  // sent as message 45
constexpr uint32_t CHAR_SKILL_FLAG_NO_STOP = 0x800000;
// The last id itself is included in the search, so CharSkillFindNext adds 1 to get its end.
constexpr uint32_t CHAR_SKILL_LAST = 3421;

// A living controlled character: 0, else the refusal.
uint32_t CharReqAlive(CCharCliChar** character = nullptr) {
    // The out pointer is optional here, but CharCliControlledRefusal writes through its own
    // without a test, hence the local.
    CCharCliChar* found = nullptr;
    const uint32_t refusal = CharCliControlledRefusal(&found);
    if (character)
        *character = found;
    return refusal;
}

// Alive, then stopped where it stands.
uint32_t CharReqAliveStopped() {
    CCharCliChar* character = nullptr;
    if (const uint32_t refusal = CharReqAlive(&character))
        return refusal;
    // Reached only with a living character, so a refused request leaves the movement as it was.
    CharCliCharStop(character);
    return 0;
}

// False, with the map kind as the result, when the map is not of the kind
// asked for (the outpost's kind is 0: a refusal may read as success).
bool CharReqMap(uint32_t kind, uint32_t* result) {
    *result = MissionCliGetMap();
    // *result holds the current kind on a match too, but callers return it only on a mismatch.
    // Asking for a game map while in an outpost therefore gives 0 with nothing sent.
    return *result == kind;
}

// The four listed types never stop the character, whatever their flags. Any other type stops it
// unless the no-stop bit is set: type 5 with flags 0 stops, type 5 with flags 0x800000 does not.
bool CharReqSkillStops(const ConstSkill& skill) {
    switch (skill.type) {
    case 3: case 15: case 16: case 20:
        return false;
    default:
        return !(skill.flags & CHAR_SKILL_FLAG_NO_STOP);
    }
}

// Range rule for arguments that must fit in one byte: 255 passes, 256 asserts.
void CharReqCheckByte(uint32_t value) {
    ASSERT_TEXT(value < 256, "value < 256");
}

}  // namespace

void CharCliHeroSetBehavior(uint32_t agent, uint32_t mode) {
    ASSERT_TEXT(mode < CHAR_AI_MODES, "mode < CHAR_AI_MODES");
    CharMsgSend23(agent, mode);
}

void CharCliHeroSetTarget(uint32_t agent, uint32_t target) {
    CharMsgSend24(agent, target);
}

void CharCliHeroClearTarget(uint32_t agent) {
    CharMsgSend25(agent);
}

uint32_t CharCliHeroAdd(uint32_t hero) {
    // Strictly below the bound: CHAR_HEROES itself means all heroes when kicking and cannot join.
    ASSERT_TEXT(hero < CHAR_HEROES, "hero < HEROES");
    ASSERT_TEXT(hero != CHAR_HERO_UNUSED, "hero != HERO_UNUSED");
    // The outpost's kind is 0, so the kind returned for a wrong map is nonzero here and cannot be
    // mistaken for success.
    if (uint32_t map = 0; !CharReqMap(CHAR_MAP_OUTPOST, &map))
        return map;
    CharMsgSend35(hero);
    return 0;
}

uint32_t CharCliHeroKick(uint32_t hero) {
    // Unlike in CharCliHeroAdd the bound itself is accepted, as the value that removes all heroes.
    ASSERT_TEXT(hero <= CHAR_HEROES, "hero <= HEROES");
    ASSERT_TEXT(hero != CHAR_HERO_UNUSED, "hero != HERO_UNUSED");
    if (uint32_t map = 0; !CharReqMap(CHAR_MAP_OUTPOST, &map))
        return map;
    CharMsgSend36(hero);
    return 0;
}

// Local state first, then the server: the handler of message 118 is run directly, the look is set
// to 0, and 92 is sent with 0. The result of the kick is ignored, so outside an outpost no kick is
// sent but the look change still goes out.
void CharCliHeroClearPlayerLook(uint32_t hero) {
    ASSERT_TEXT(hero <= CHAR_HEROES, "hero <= HEROES");
    ASSERT_TEXT(hero != CHAR_HERO_UNUSED, "hero != HERO_UNUSED");
    CharCliOnMsg118(hero);
    CharCliHeroSetPlayerLook(hero, 0);
    CharCliHeroKick(hero);
    CharMsgSend92(hero, 0);
}

// Copies the appearance from the summary that CompositeGetSummary fills, then follows the same
// path as clearing: kick, with its result ignored, then message 92.
void CharCliHeroApplyPlayerLook(uint32_t hero, uint32_t value) {
    ASSERT_TEXT(hero <= CHAR_HEROES, "hero <= HEROES");
    ASSERT_TEXT(hero != CHAR_HERO_UNUSED, "hero != HERO_UNUSED");
    CompositeSummary summary{};
    CompositeGetSummary(nullptr, &summary);
    CharCliHeroSetPlayerLook(hero, summary.appearance);
    CharCliHeroKick(hero);
    // The 1 is added because 0 in this message means the look is cleared: value 0 goes out as 1,
    // value 4 as 5. A value of 0xFFFFFFFF would wrap to 0 and read as clearing.
    CharMsgSend92(hero, value + 1);
}

// Sends without looking at map, character or recharge; CharCliUseSkill is the request that makes
// those checks.
void CharCliSkillbarUseSkill(uint32_t agent, uint32_t hotKey) {
    ASSERT_TEXT(hotKey < CHAR_HOT_KEYS, "hotKey < CHAR_SKILL_HOTKEYS");
    CharMsgSend28(agent, hotKey);
}

uint32_t CharCliUseSkill(uint32_t agent, uint32_t hotKey, uint32_t target, uint32_t flag) {
    return CharSkillUse(ConstSkillGetTable(), agent, hotKey, target, flag);
}

// The refusals run from map to character to hot key to skill, and nothing is changed until all
// have passed. Only then does the character stop, the pending entry get added and the message go
// out. The table is a parameter, so the rules here do not depend on the global one.
uint32_t CharSkillUse(std::span<const ConstSkill> skills, uint32_t agent, uint32_t hotKey, uint32_t target,
                      uint32_t flag) {
    ASSERT_TEXT(hotKey < CHAR_HOT_KEYS, "hotKey < CHAR_SKILL_HOTKEYS");
    CharReqCheckByte(flag);
    if (uint32_t map = 0; !CharReqMap(CHAR_MAP_GAME, &map))
        return map;
    CCharCliChar* character = nullptr;
    if (const uint32_t refusal = CharReqAlive(&character))
        return refusal;
    uint32_t skill = 0, copy = 0;
    CharCliSkillbarGetHotKey(agent, hotKey, &skill, &copy);
    // An empty hot key, or an id past the end of the table, gives 0 with nothing sent. The bound
    // also protects the index into skills below.
    if (!skill || skill >= skills.size())
        return 0;
    // The remaining time is returned as it is, so a nonzero result is not always a refusal code.
    // It is tested before the type, so a recharging skill of an unusable type reports its time,
    // not 1.
    if (const uint32_t recharge = CharCliSkillbarGetRecharge(agent, hotKey))
        return recharge;
    const ConstSkill& record = skills[skill];
    if (record.type == CHAR_SKILL_TYPE_NONE || record.type == CHAR_SKILL_TYPE_UNUSABLE)
        return CHAR_REFUSED_SKILL;
    if (CharReqSkillStops(record))
        CharCliCharStop(character);
    // The pending entry is made before the message is sent and carries the same skill and copy.
    CharCliSkillbarPendingAdd(agent, skill, copy);
    if (record.type == CHAR_SKILL_TYPE_45)
        CharMsgSend45(skill, copy, target, flag);
    else
        CharMsgSend76(skill, copy, target, flag);
    return 0;
}

bool CharCliSkillFindNext(uint32_t profession, uint32_t attribute, uint32_t* cursor) {
    return CharSkillFindNext(ConstSkillGetTable(), profession, attribute, cursor);
}

// Walks upward from the id after *cursor. Start with 0 to search from id 1, then pass the same
// cursor again to continue. When nothing is found the cursor stays where it was, so calling again
// with the same arguments gives false again.
bool CharSkillFindNext(std::span<const ConstSkill> skills, uint32_t profession, uint32_t attribute,
                       uint32_t* cursor) {
    // The smaller of table size and last id plus 1: a table of 5000 records is searched up to id
    // 3421, one of 100 records up to id 99.
    const uint32_t end = std::min<uint32_t>(uint32_t(skills.size()), CHAR_SKILL_LAST + 1);
    for (uint32_t skill = *cursor + 1; skill < end; ++skill) {
        const ConstSkill& record = skills[skill];
        if (record.playable == 1 && record.profession == profession && record.attribute == attribute) {
            *cursor = skill;
            return true;
        }
    }
    return false;
}

uint32_t CharCliSkillTrainingCost(uint32_t n) {
    return CharMsgGetCostStep(n);
}

uint32_t CharCliGetCreationAgent() {
    return CharCliCtx()->type64Agent;
}

// Collects the facts about the target once, then each target type combines them. A target that is
// no character returns false before the asserts on the controlled character, so those apply only
// to character targets.
bool CharCliTargetTypeAccepts(uint32_t targetType, uint32_t targetAgent) {
    ASSERT_TEXT(targetAgent, "targetAgent");
    const CCharCliChar* target = CharCliCharFind(targetAgent);
    if (!target)
        return false;
    const uint32_t controlled = CharCliAgentGetControlled();
    ASSERT_TEXT(controlled, "controlledAgent");
    ASSERT_TEXT(CharCliCharFind(controlled), "targetDef == QV_AGENTDEF_CHAR");
    CharCliCharRecordAt(targetAgent);
    const uint32_t allegiance = CharCliAgentGetAllegiance(targetAgent);
    // Allegiance 3 alone counts as hostile; every other value is treated as friendly.
    const bool friendly = allegiance != 3;
    const bool alive = !(target->m_status & CHAR_STATUS_DEAD);
    const bool self = targetAgent == controlled;
    const uint32_t flags = CharCliAgentGetClassData(targetAgent).flags;
    // The masked part of the class word marks a player. The remaining bits are the number by which
    // case 6 looks the player up in the party.
    const bool player = (target->m_class & CHAR_CLASS_BASE_MASK) == CHAR_CLASS_PLAYER_BASE;
    switch (targetType) {
    case 0: return alive && self;
    case 1: return alive;
    case 2: return alive && !self;
    case 3: return friendly && alive;
    case 4: return friendly && alive && !self;
    case 5: case 16: return !friendly && alive;
    // A dead party member other than oneself. Players are found by player number, other characters
    // by agent.
    case 6: {
        if (alive || self)
            return false;
        const PartyMember* member =
            player ? PartyCliFindMemberByPlayer(0, target->m_class & ~CHAR_CLASS_BASE_MASK)
                   : PartyCliFindMemberByAgent(0, targetAgent);
        return member != nullptr;
    }
    // A dead pet whose owner is the controlled character; a target without pet information is
    // refused.
    case 7: {
        CharCliPet pet{};
        return !alive && CharCliPetGetInfo(targetAgent, &pet) && pet.owner == controlled;
    }
    case 8: case 10: return false;
    case 9: return alive && (flags & 0x200);
    // The one case that also needs status bit 0x4 clear: a dead target whose class flags contain
    // 0x8.
    case 11: return !alive && !(target->m_status & 0x4) && (flags & 0x8);
    case 12: return alive && player;
    case 13: return alive && player && !self;
    case 14: return friendly && alive && (flags & 0x100);
    case 15: return friendly && !alive && !self;
    case 18: return friendly && alive && (flags & 0x4000);
    case 19: return alive && (flags & 0x4000);
    // Type 17 and everything above 19 have no rule and assert. A new target type needs its own
    // case before a skill that uses it gets here.
    default:
        ErrAssert("No valid case for switch variable 'targetType'", __FILE__, __LINE__);
    }
}

uint32_t CharCliSendAgentPing(uint32_t agent, float x, float y, uint32_t value) {
    if (uint32_t map = 0; !CharReqMap(CHAR_MAP_GAME, &map))
        return map;
    // The value travels in the third field of the position, where CharCliSendMapPoint puts the
    // plane.
    const GamePosition pos{x, y, value};
    CharMsgSend30(agent, &pos);
    return 0;
}

uint32_t CharCliSendPointPing(float x, float y, uint32_t value) {
    if (uint32_t map = 0; !CharReqMap(CHAR_MAP_GAME, &map))
        return map;
    const GamePosition pos{x, y, value};
    CharMsgSend31(&pos);
    return 0;
}

void CharCliSendObserveCommand(uint32_t value) {
    CharReqCheckByte(value);
    CharMsgSend37(value);
}

void CharCliSendEffectCommand(uint32_t agent, uint32_t value) {
    CharMsgSend38(agent, value);
}

void CharCliSendEffectCommand2(uint32_t agent, uint32_t value) {
    CharMsgSend39(agent, value);
}

void CharCliSendAgentAction(uint32_t action, uint32_t agent) {
    CharReqCheckByte(action);
    CharMsgSend40(action, agent);
}

void CharCliSendSkillMonitor(uint32_t agent, uint32_t value) {
    CharMsgSend42(agent, value);
}

void CharCliSendWeaponSet(uint32_t agent, uint32_t value1, uint32_t value2) {
    CharMsgSend43(agent, value1, value2);
}

uint32_t CharCliSendCoreAction44(uint32_t agent, uint32_t flag) {
    if (uint32_t map = 0; !CharReqMap(CHAR_MAP_GAME, &map))
        return map;
    // Only the presence of a character is tested, so a dead one may send this action. The other
    // core actions go through CharReqAliveStopped and refuse it.
    CCharCliChar* character = CharCliCtx()->playerControlledChar;
    if (!character)
        return CHAR_REFUSED_NO_CHARACTER;
    CharCliCharStop(character);
    CharReqCheckByte(flag);
    CharMsgSend44(agent, flag);
    return 0;
}

uint32_t CharCliSendCoreAction57(uint32_t agent) {
    if (const uint32_t refusal = CharReqAliveStopped())
        return refusal;
    CharMsgSend57(agent);
    return 0;
}

uint32_t CharCliSendCoreAction63(uint32_t agent, uint32_t flag) {
    if (const uint32_t refusal = CharReqAliveStopped())
        return refusal;
    CharReqCheckByte(flag);
    CharMsgSend63(agent, flag);
    return 0;
}

uint32_t CharCliSendCoreAction69(uint32_t agent, uint32_t flag) {
    if (const uint32_t refusal = CharReqAliveStopped())
        return refusal;
    CharReqCheckByte(flag);
    CharMsgSend69(agent, flag);
    return 0;
}

uint32_t CharCliSendCoreAction87(uint32_t agent, uint32_t flag) {
    if (const uint32_t refusal = CharReqAliveStopped())
        return refusal;
    CharReqCheckByte(flag);
    CharMsgSend87(agent, flag);
    return 0;
}

namespace charreqcancel {
// Starts at 0, is raised by CharCliCancelPending and wraps to 0 after 0xFFFFFFFF, so compare two
// readings for a difference, not for which is greater.
uint32_t s_cancelPending;
}

// Sends nothing and leaves the unsent request in the context untouched.
void CharCliCancelPending() {
    ++charreqcancel::s_cancelPending;
}

uint32_t CharCliCancelPendingCount() {
    return charreqcancel::s_cancelPending;
}

// Needs a living character but, unlike the core actions, does not stop it locally.
uint32_t CharCliSendCancel() {
    if (const uint32_t refusal = CharReqAlive())
        return refusal;
    CharMsgSend46();
    return 0;
}

// Works for a dead character too: only its presence is tested.
uint32_t CharCliSendEffectCancel(uint32_t value) {
    if (!CharCliCtx()->playerControlledChar)
        return CHAR_REFUSED_NO_CHARACTER;
    CharMsgSend47(value);
    return 0;
}

void CharCliSendMinimapDrawing(uint32_t value, uint32_t knotCount, const int32_t* knots) {
    CharMsgSend49(value, knotCount, knots);
}

uint32_t CharCliSendInteract(uint32_t value, uint32_t flag) {
    if (uint32_t map = 0; !CharReqMap(CHAR_MAP_GAME, &map))
        return map;
    CharReqCheckByte(flag);
    CharMsgSend50(value, flag);
    return 0;
}

// The two-argument form sends only on a game map, so a message sent this way carries CHAR_MAP_GAME
// as its flag.
uint32_t CharCliSendInteract(uint32_t value) {
    return CharCliSendInteract(value, MissionCliGetMap());
}

uint32_t CharCliDropBundle() {
    const CCharCliChar* character = CharCliCtx()->playerControlledChar;
    // Holding nothing is answered with the same code as having no character. Death is not tested.
    if (!character || character->m_holdState != CHAR_HOLD_STATE_HOLDING)
        return CHAR_REFUSED_NO_CHARACTER;
    CharMsgSend52();
    return 0;
}

// Replaces the whole record, with the unused field set to 0, so an earlier request that was not
// yet read is lost. The four requests that follow work the same way.
void CharCliDropItem(uint32_t item) {
    CharCliCtx()->unsent = {CHAR_UNSENT_DROP_ITEM, item, 0};
}

void CharCliDropItemAmount(uint32_t item, uint32_t amount) {
    CharCliCtx()->unsent = {CHAR_UNSENT_DROP_ITEM_AMOUNT, item, amount};
}

void CharCliDropGold(uint32_t amount) {
    CharCliCtx()->unsent = {CHAR_UNSENT_DROP_GOLD, amount, 0};
}

void CharCliUseOnAgent(uint32_t agent, uint32_t object) {
    CharCliCtx()->unsent = {CHAR_UNSENT_USE_ON_AGENT, agent, object};
}

void CharCliOfferTrade(uint32_t agent) {
    CharCliCtx()->unsent = {CHAR_UNSENT_OFFER_TRADE, agent, 0};
}

// Refers to the live record in the context: the next request changes what the caller sees, so copy
// it to keep it.
const CharCliUnsentRequest& CharCliGetUnsentRequest() {
    return CharCliCtx()->unsent;
}

void CharCliSendMsg53(uint32_t value) {
    CharMsgSend53(value);
}

void CharCliUseItem(uint32_t item) {
    CharMsgSend54(item);
}

void CharCliUseItemOnAgent(uint32_t agent, uint32_t item) {
    CharMsgSend55(agent, item);
}

void CharCliSwapWeaponSet(uint32_t slot) {
    CharReqCheckByte(slot);
    CharMsgSend56(slot);
}

uint32_t CharCliSendServiceOrder(uint32_t value, uint32_t flag, uint32_t itemCount, const uint32_t* items) {
    ASSERT_TEXT(itemCount <= 4, "itemCount <= 4");
    if (const uint32_t refusal = CharReqAlive())
        return refusal;
    CharReqCheckByte(flag);
    // The flag goes ahead of the value, the reverse of this function's own parameters. Both are
    // uint32_t, so a swap would compile unnoticed.
    CharMsgSend58(flag, value, itemCount, items);
    return 0;
}

uint32_t CharCliSendVendorAdjust(uint32_t value1, uint32_t flag, uint32_t value2) {
    if (const uint32_t refusal = CharReqAlive())
        return refusal;
    CharReqCheckByte(flag);
    CharMsgSend59(value1, flag, value2);
    return 0;
}

uint32_t CharCliSendVendorRegister(uint32_t value, const char16_t* name, const char16_t* tag) {
    if (const uint32_t refusal = CharReqAlive())
        return refusal;
    // A null name or tag is sent as an empty string, so the sender gets a valid pointer for both.
    CharMsgSend60(value, name ? name : u"", tag ? tag : u"");
    return 0;
}

uint32_t CharCliSendVendorEmblem(uint32_t value, const uint32_t* block) {
    if (const uint32_t refusal = CharReqAlive())
        return refusal;
    CharMsgSend62(value, block);
    return 0;
}

uint32_t CharCliSendDialogChoice(uint32_t choice) {
    if (const uint32_t refusal = CharReqAlive())
        return refusal;
    CharMsgSend65(choice);
    return 0;
}

uint32_t CharCliSendSkillPlace(uint32_t value) {
    if (const uint32_t refusal = CharReqAlive())
        return refusal;
    CharMsgSend66(value);
    return 0;
}

void CharCliSendDeckSkill(uint32_t value, uint32_t flag) {
    CharReqCheckByte(flag);
    CharMsgSend71(value, flag);
}

void CharCliSendAgentCommand72(uint32_t agent) {
    CharMsgSend72(agent);
}

void CharCliSendMapTravel(uint32_t value) {
    CharReqCheckByte(value);
    CharMsgSend73(value);
}

void CharCliSendMsg74(uint32_t value) {
    CharMsgSend74(value);
}

uint32_t CharCliSendAgentCommand79(uint32_t agent) {
    if (const uint32_t refusal = CharReqAliveStopped())
        return refusal;
    CharMsgSend79(agent);
    return 0;
}

// Only the give quantities are compared with what the items hold; the receive quantities pass
// through as given. giveItems, and giveQuantities if not null, must have at least giveCount
// entries.
uint32_t CharCliTransactionRequest(uint32_t service, uint32_t gold, uint32_t giveCount, const uint32_t* giveItems,
                                   const uint32_t* giveQuantities, uint32_t value, uint32_t recvCount,
                                   const uint32_t* recvItems, const uint32_t* recvQuantities) {
    ASSERT_TEXT(giveCount <= CHAR_MAX_TRANSACT_ITEM_COUNT, "giveItemCount <= CHAR_MAX_TRANSACT_ITEM_COUNT");
    ASSERT_TEXT(recvCount <= CHAR_MAX_TRANSACT_ITEM_COUNT, "recvItemCount <= CHAR_MAX_TRANSACT_ITEM_COUNT");
    if (const uint32_t refusal = CharReqAlive())
        return refusal;
    CharReqCheckByte(service);
    // Quantities that are what the items hold say nothing: the items go whole.
    if (giveQuantities) {
        bool all = true;
        // Stops at the first difference, and one is enough to keep the whole array. For items
        // holding 5 and 1, quantities 5 and 1 are dropped, while 3 and 1 are both sent. With a
        // count of 0 the loop does not run and the array is dropped.
        for (uint32_t i = 0; i < giveCount && all; ++i)
            all = giveQuantities[i] == ItemCliGetItemQuantity(giveItems[i]);
        if (all)
            giveQuantities = nullptr;
    }
    CharMsgSend80(service, gold, giveCount, giveItems, giveQuantities, value, recvCount, recvItems, recvQuantities);
    return 0;
}

uint32_t CharCliSendMerchantRequest(uint32_t value) {
    if (const uint32_t refusal = CharReqAlive())
        return refusal;
    CharReqCheckByte(value);
    CharMsgSend81(value);
    return 0;
}

uint32_t CharCliSendMerchantQuote(uint32_t kind, uint32_t flag, uint32_t giveValue, uint32_t giveCount,
                                  const uint32_t* giveItems, uint32_t recvValue, uint32_t recvCount,
                                  const uint32_t* recvItems) {
    if (const uint32_t refusal = CharReqAlive())
        return refusal;
    CharReqCheckByte(kind);
    CharMsgSend82(kind, flag, giveValue, giveCount, giveItems, recvValue, recvCount, recvItems);
    return 0;
}

uint32_t CharCliSendAccountNameSet(uint32_t value, const char16_t* name) {
    if (const uint32_t refusal = CharReqAlive())
        return refusal;
    CharReqCheckByte(value);
    CharMsgSend84(value, name ? name : u"");
    return 0;
}

void CharCliItemCommand(uint32_t value1, uint32_t value2, uint32_t value3) {
    CharMsgSend85(value1, value2, value3);
}

void CharCliItemAgentCommand(uint32_t agent, uint32_t value1, uint32_t value2, uint32_t value3) {
    CharMsgSend86(agent, value1, value2, value3);
}

uint32_t CharCliSendAgentCommand88(uint32_t agent, uint32_t value) {
    if (const uint32_t refusal = CharReqAliveStopped())
        return refusal;
    CharMsgSend88(agent, value);
    return 0;
}

// Needs a living character and leaves its movement alone, in contrast to
// CharCliSendAgentCommand88.
uint32_t CharCliSendNpcInteract(uint32_t value) {
    if (const uint32_t refusal = CharReqAlive())
        return refusal;
    CharMsgSend89(value);
    return 0;
}

void CharCliSendNpcChoice(uint32_t value) {
    CharMsgSend91(value);
}

void CharCliSendAttribTip(uint32_t value1, uint32_t value2) {
    CharMsgSend93(value1, value2);
}

void CharCliTitleSelect(uint32_t title) {
    CharMsgSend94(title);
}

void CharCliTitleClear() {
    CharMsgSend95();
}

void CharCliSkillCaptureCancel() {
    CharMsgSend96();
}

void CharCliSkillCaptureSelect(uint32_t value) {
    CharMsgSend97(value);
}

// Does not ask for a controlled character, so it does not depend on one existing while a character
// is being made.
void CharCliSendCreateCommand(uint32_t campaign, uint32_t profession) {
    CharReqCheckByte(campaign);
    CharReqCheckByte(profession);
    CharMsgSend102(campaign, profession);
}

// Votes 0 to 5 pass the assert. A null player is sent as an empty name.
void CharCliSendVote(const char16_t* player, uint32_t vote) {
    ASSERT_TEXT(vote < CHAR_VOTES, "vote < CHAR_VOTES");
    CharMsgSend199(player ? player : u"", vote);
}
