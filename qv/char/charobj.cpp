/*
 * Keeps the client's object for each character agent, from creation to deletion, and ties it to
 * the agent view and to the context's controlled character. CharCliCharCreate allocates the
 * object, links it into the context's list and hands back CharCliCharNotify, through which the
 * agent's later events arrive. The create event gives the object its view and perhaps control, and
 * the destroy event undoes both before the object is deleted. The functions at the end apply
 * control, status, values and equipment to an existing object. The context's playerControlledChar
 * and the object's CHAR_FLAG_CONTROLLED are set together.
 */
#include "qv/char/charobj.h"

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/log.h"
#include "base/rtl/math.h"
#include "base/rtl/prop.h"
#include "engine/frame/frame.h"
#include "engine/text/text.h"
#include "qv/agentview/av.h"
#include "qv/agentview/avcharcli.h"
#include "qv/agentview/avmanager.h"
#include "qv/char/charcliint.h"
#include "qv/char/charmsg.h"
#include "qv/item/itemcli.h"
#include "qv/mission/missioncli.h"

namespace {


// Part of the object that the server's data must agree with before the
// object takes a view or control: a log line and no view otherwise.
void CharObjRefuse(uint32_t agent, const char* why, uint32_t value) {
    LogMsg(2, "Char: agent %u: %s %#x; made without view or control", agent, why, value);
}

// Splits m_class into a base and an index, which is the player id for players and the position in
// context->npcs for monsters. A refusal leaves the object in the list, but with no view.
void CharObjCreated(CCharCliChar* character) {
    CharCliContext* context = CharCliCtx();
    const uint32_t agent = character->m_agent;
    CVector2 direction;
    AgentGetDirection(&direction, agent);
    character->m_heading[0] = direction.x;
    character->m_heading[1] = direction.y;
    const uint32_t index = character->m_class & ~CHAR_CLASS_BASE_MASK;
    switch (character->m_class & CHAR_CLASS_BASE_MASK) {
    case CHAR_CLASS_PLAYER_BASE:
        // Index 0 never takes control, so a localPlayerId of 0 matches no character. Players other
        // than the local one skip the team check and only get a view.
        if (index && index == context->localPlayerId) {
            if (AgentGetTeamToken(agent) != context->playerTeamToken) {
                CharObjRefuse(agent, "the player's agent is on another team than", context->playerTeamToken);
                return;
            }
            character->m_flags |= CHAR_FLAG_CONTROLLED;
            context->playerControlledChar = character;
        }
        AvCreatePlayerChar(agent, character->m_class, index);
        break;
    case CHAR_CLASS_MONSTER_BASE: {
        // The index comes from the agent's class, so it is checked before it subscripts the
        // records: with 3 records, index 3 is refused.
        if (index >= context->npcs.Count()) {
            CharObjRefuse(agent, "NPC index past the NPC records", index);
            return;
        }
        // The record's bits are tested independently: flags of 0x1010 set both CHAR_FLAG_NPC_10
        // and CHAR_FLAG_NPC_1000.
        const uint32_t flags = context->npcs[index].summary.flags;
        if (flags & 0x10)
            character->m_flags |= CHAR_FLAG_NPC_10;
        if (flags & 0x20)
            character->m_flags |= CHAR_FLAG_NPC_20;
        if (flags & 0x1000)
            character->m_flags |= CHAR_FLAG_NPC_1000;
        if (MissionCliGetMap() == CHAR_MAP_GAME && CharCliAgentHasDisplay(agent))
            character->m_flags |= CHAR_FLAG_DISPLAYED;
        AvCreateChar(agent, character->m_class);
        break;
    }
    default:
        CharObjRefuse(agent, "class of no valid base", character->m_class);
        break;
    }
}

void CharObjDestroyed(CCharCliChar* character) {
    CharCliContext* context = CharCliCtx();
    const uint32_t agent = character->m_agent;
    // The context must drop its pointer here, because the object is deleted as soon as this
    // function returns. The last position goes with it, so a later character is not measured
    // against this one's.
    if (context->playerControlledChar == character) {
        context->lastPosition = {CHAR_POINT_NONE, CHAR_POINT_NONE, 0, 0};
        context->playerControlledChar = nullptr;
    }
    if (!character->IsPlayer()) {
        const bool keptInOutpost =
            (character->m_flags & CHAR_FLAG_NPC_10) && MissionCliGetMap() == CHAR_MAP_OUTPOST;
        CharCliCharRecord* record = CharCliCharRecordFind(agent);
        // An NPC's record is cleared only if it exists, the agent has no display, and it is not a
        // CHAR_FLAG_NPC_10 character on the outpost map.
        if (record && !keptInOutpost && !CharCliAgentHasDisplay(agent))
            record->Clear();
    } else if (AgentGetTeamToken(agent) != context->playerTeamToken) {
        AvCharDataResetApi(agent);
    }
    AvRemoveChar(agent);
}

}  // namespace

CCharCliChar::CCharCliChar() {
    ClearPath();
}

bool CCharCliChar::IsPlayer() const {
    return (m_class & CHAR_CLASS_BASE_MASK) == CHAR_CLASS_PLAYER_BASE;
}

// Fills the whole path with the invalid point, which marks a slot as empty; the constructor relies
// on this to start without a path.
void CCharCliChar::ClearPath() {
    for (AgentPoint& point : m_path)
        point = AGENT_INVALID_POINT;
}

void CharCliCharCreate(uint32_t agent, uint32_t defValue, void*, AgentNotifyFunc* notifyFunc,
                       void** object, float*, uint32_t*) {
    auto* character = new CCharCliChar;
    character->m_agent = agent;
    character->m_class = defValue;
    CharCliContext* context = CharCliCtx();
    // Status may have reached the pool before the object exists, so it is picked up here. An agent
    // past the end of the pool keeps the member's initial status.
    if (agent < context->poolRecords.Count())
        character->m_status = context->poolRecords[agent].status;
    context->chars.InsertTail(character);
    *notifyFunc = CharCliCharNotify;
    *object = character;
}

void CharCliCharNotify(const AgentNotify* notify) {
    auto* character = static_cast<CCharCliChar*>(notify->targetObject);
    ASSERT_TEXT(character, "targetChar");
    // The create event is exempt from the agent comparison; every other event must name the agent
    // this object was made for.
    ASSERT_TEXT(notify->code == NOTIFY_CREATE || notify->targetAgent == character->m_agent,
                "(notify.code == notify.NOTIFY_CREATE) || (notify.targetAgent == targetChar->m_agent)");
    switch (notify->code) {
    case NOTIFY_CREATE:
        CharObjCreated(character);
        break;
    case NOTIFY_DESTROY:
        CharObjDestroyed(character);
        // Deletion comes last, since CharObjDestroyed still reads the agent, class and flags.
        delete character;
        break;
    case NOTIFY_SERVER_VALUE:
        CharCliCharSetControlled(character, notify->value);
        break;
    case NOTIFY_TEAM:
        AvCharQueueAllegiance(character->m_agent, CharCliAgentGetAllegiance(character->m_agent));
        break;
    case NOTIFY_MOVE_STOPPED:
        character->ClearPath();
        character->ArmTurnCheck();
        break;
    case NOTIFY_MOVE_DONE:
        CharCliCharFollowPath(character, notify->value);
        break;
    default:
        break;
    }
}

// Returns null unless the agent is a character whose object is in the context's list. The pointers
// are compared before anything is read through them, at the cost of a walk over the list.
CCharCliChar* CharCliCharFind(uint32_t agent) {
    uint32_t def = 0;
    void* object = nullptr;
    if (!AgentGetDef(agent, &def, &object) || def != QV_AGENTDEF_CHAR || !object)
        return nullptr;
    // Only an object this client made: another maker of character agents
    // (a tool or a test world) leaves objects of its own kind.
    for (CCharCliChar* character : CharCliCtx()->chars)
        if (character == object)
            return character;
    return nullptr;
}

void CharCliViewReset(CharCliContext* context) {
    CharTextValueListClear(context);
    context->lastPosition = {CHAR_POINT_NONE, CHAR_POINT_NONE, 0, 0};
    const uint32_t player = context->localPlayerId;
    // Without a local player, appearance 0 is used and no player record is looked up.
    const uint32_t appearance = player ? CharCliPlayerRecordAt(player).summary.appearance : 0;
    TextSetPlayerFemale(CharDataAppearanceGetSlot(6, appearance) != 0);
}

// Bit 1 takes control and bit 2 resets the view; 3 does both. Both refusals come before any
// change, so a refused call leaves the context as it was, even if bit 2 was set.
void CharCliCharSetControlled(CCharCliChar* character, uint32_t bits) {
    CharCliContext* context = CharCliCtx();
    const uint32_t agent = character->m_agent;
    if ((bits & 1) && !character->IsPlayer()) {
        CharObjRefuse(agent, "control of a character of class", character->m_class);
        return;
    }
    if ((bits & 1) && AgentGetTeamToken(agent) != context->playerTeamToken) {
        CharObjRefuse(agent, "control of the player's agent on another team than", context->playerTeamToken);
        return;
    }
    if (bits & 2)
        CharCliViewReset(context);
    if (bits & 1) {
        character->m_flags |= CHAR_FLAG_CONTROLLED;
        context->playerControlledChar = character;
        // The class is known to have the player base here, so the subtraction leaves just the
        // player id. It is stored before the broadcasts, so their receivers find the new
        // controlled character in place.
        context->localPlayerId = character->m_class - CHAR_CLASS_PLAYER_BASE;
    }
    if (bits & 2)
        FrameBroadcastMsg(UI_MSG_AGENT_INIT_REPORTING, nullptr, nullptr);
    if (bits & 1)
        FrameBroadcastMsg(UI_MSG_CHAR_CONTROLLED, reinterpret_cast<void*>(uintptr_t(context->localPlayerId)),
                          nullptr);
    AvSetControlledAgent(agent);
}

void CharCliCharSetStatusFlags(CCharCliChar* character, uint32_t status) {
    // The XOR leaves the bits that differ, so each branch below acts on a transition only:
    // repeating a dead status does not halt the character again.
    const uint32_t changed = character->m_status ^ status;
    if ((changed & CHAR_STATUS_DEAD) && (status & CHAR_STATUS_DEAD)) {
        CharCliCharHalt(character);
        character->m_rotationInput = 0;
    }
    if ((changed & CHAR_STATUS_STILL) && (status & CHAR_STATUS_STILL))
        CharCliCharHalt(character);
    character->m_status = status;
    // Runs after m_status is stored, so the turn check is armed on a character already marked
    // alive.
    if ((changed & CHAR_STATUS_DEAD) && !(status & CHAR_STATUS_DEAD))
        character->ArmTurnCheck();
}

void CharCliCharOnValue(CCharCliChar* character, uint32_t type, uint32_t source, uint32_t value) {
    switch (type) {
    case 4:
    case 50:
        if (source && AgentExists(source)) {
            AgentGetPoint(&character->m_targetPoint, source);
            const uint32_t now = AgentTimerGetTime();
            // A clock reading of 0 is stored as 1, so a recorded time is never 0.
            character->m_targetTime = now ? now : 1;
        }
        break;
    case 8:
        if (value) {
            character->m_flags |= CHAR_FLAG_HELD;
            CharCliCharRotate(character, 0);
        } else {
            character->m_flags &= ~CHAR_FLAG_HELD;
            character->ArmTurnCheck();
        }
        break;
    case 13:
        character->m_extra = value;
        break;
    default:
        break;
    }
}

uint32_t CharCliCharSetEquipment(CCharCliChar* character, uint32_t slot, uint32_t item) {
    ASSERT(slot < CHAR_EQUIP_SLOTS);
    const uint32_t old = character->m_equipment[slot];
    character->m_equipment[slot] = item;
    // Slot 0 alone decides the weapon type. An empty slot or an item that fails validation gives
    // CHAR_WEAPON_NONE, and the type is worked out only at this call, not when the item's data
    // changes later.
    if (slot == 0)
        character->m_weaponType = item && ItemCliValidate(item) ? ItemCliGetData(item).type : CHAR_WEAPON_NONE;
    return old;
}
