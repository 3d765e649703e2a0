// Equipment visuals (messages 109-111) with the costume auras of the
// costume slots, and the messages the character client hands to the views
// unchanged.
#include <cmath>
#include <span>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/calllog.h"
#include "base/rtl/file.h"
#include "engine/agent/agent.h"
#include "engine/frame/frame.h"
#include "engine/model/model.h"
#include "qv/agentview/avcharcli.h"
#include "qv/char/charcliint.h"
#include "qv/char/charmsggen.h"
#include "qv/char/charobj.h"
#include "qv/const/constcostume.h"
#include "qv/const/constskill.h"
#include "qv/item/itemcli.h"
#include "qv/net/gamemsg.h"

namespace {

constexpr uint32_t CHAR_ITEM_TYPE_6 = 6;
// The result of CharCostumeAura when there is no aura; CharEquipSlot tests for it before it looks
// up or queues anything.
constexpr uint32_t CHAR_AURA_NONE = 44;
constexpr unsigned CHAR_VIEW_SLOT_SET = 7;     // full costumes
constexpr unsigned CHAR_VIEW_SLOT_SINGLE = 8;  // single costumes

// Equipment slot to view slot, and back.
constexpr uint32_t CHAR_VIEW_SLOT_OF[CHAR_EQUIP_SLOTS] = {0, 1, 2, 5, 3, 6, 4, 7, 8};
// Has to stay the exact inverse of the table above: equipment slot 3 is view slot 5, and entry 5
// here is 3. Slots 0 to 2, 7 and 8 are the same in both numberings.
constexpr uint32_t CHAR_EQUIP_SLOT_OF[CHAR_EQUIP_SLOTS] = {0, 1, 2, 4, 6, 3, 5, 7, 8};

// The costume tables the auras are looked up in: the game's, or a test's.
std::span<const ConstCostumeSet> s_charCostumeSets;
// An empty span means that the lookups go to the ConstCostume functions without a table. Each of
// the two spans is tested on its own, so one can be replaced without the other.
std::span<const ConstCostumeSingle> s_charCostumeSingles;

// An item the item client does not hold is of no type.
bool CharItemIsType6(uint32_t item) {
    // The order matters: the item data is read only after the id has proved nonzero and valid.
    return item && ItemCliValidate(item) && ItemCliGetData(item).type == CHAR_ITEM_TYPE_6;
}

// Goes from the item to its model file, from the model to a costume number, and from that to the
// aura. Any view slot other than the full costume's is looked up as a single costume, so callers
// pass only 7 or 8.
uint32_t CharCostumeAura(uint32_t viewSlot, uint32_t item) {
    if (!item || !ItemCliValidate(item))
        return CHAR_AURA_NONE;
    const uint32_t model = ItemCliGetData(item).fileId;
    if (viewSlot == CHAR_VIEW_SLOT_SET) {
        // Costume numbers start at 1, which leaves 0 free to mean that the model belongs to no
        // costume.
        const uint32_t set = CharCostumeSetFind(model);
        return set ? CharCostumeSetValue(set) : CHAR_AURA_NONE;
    }
    const uint32_t single = CharCostumeSingleFind(model);
    return single ? CharCostumeSingleValue(single) : CHAR_AURA_NONE;
}

// The common path of messages 109, 110 and 111: stores the item, tells the frames about a weapon
// change, swaps costume auras and queues the visual change. The slot indexes CHAR_VIEW_SLOT_OF
// unchecked, so callers must keep it below CHAR_EQUIP_SLOTS.
void CharEquipSlot(uint32_t agent, uint32_t slot, uint32_t item) {
    CCharCliChar* character = CharCliCharFind(agent);
    // An agent without a character record stores nothing and counts as having had no item, but the
    // broadcasts and view calls below still run for it.
    const uint32_t old = character ? CharCliCharSetEquipment(character, slot, item) : 0;
    // Sending the same item again broadcasts nothing. Replacing one type 6 item with another sends
    // only the set message; the clear message is for a type 6 item giving way to something else.
    if (slot == 0 && item != old) {
        if (CharItemIsType6(item)) {
            uint32_t payload[2] = {agent, item};
            FrameBroadcastMsg(UI_MSG_CHAR_WEAPON_SET, payload, nullptr);
        } else if (CharItemIsType6(old)) {
            FrameBroadcastMsg(UI_MSG_CHAR_WEAPON_CLEAR, &agent, nullptr);
        }
    }
    const uint32_t viewSlot = CHAR_VIEW_SLOT_OF[slot];
    if (viewSlot == CHAR_VIEW_SLOT_SET || viewSlot == CHAR_VIEW_SLOT_SINGLE) {
        const uint32_t oldAura = CharCostumeAura(viewSlot, old);
        // The old aura is queued with 0 before the new one with 1. When both costumes share an
        // aura, the reverse order would leave the 0 as the last word on it.
        if (oldAura != CHAR_AURA_NONE)
            AvCharQueueAura(agent, oldAura, 0);
        const uint32_t newAura = CharCostumeAura(viewSlot, item);
        if (newAura != CHAR_AURA_NONE) {
            // An aura without a model file (the table's placeholders) has
            // nothing to load ahead.
            if (const uint32_t fileId = ConstAuraGet(newAura)->fileId) {
                char16_t path[16];
                FileMakeArchivePathId(fileId, path);
                ModelPreload(path);
            }
            AvCharQueueAura(agent, newAura, 1);
        }
    }
    // Item 0 empties the slot. Any other id is queued as it is, even one that the item client does
    // not hold.
    if (item)
        AvCharQueueEquip(agent, viewSlot, item);
    else
        AvCharQueueUnequip(agent, viewSlot);
}

// Stops at the first NaN or infinity and refuses the message under its id, so that no such value
// reaches the views. An empty list passes.
bool CharFinite(uint32_t msgId, std::initializer_list<float> values) {
    for (float v : values) {
        if (!std::isfinite(v)) {
            CharCliRefuse(msgId, "value not finite; bits", CallLogBits(v));
            return false;
        }
    }
    return true;
}

// Callers compare the result with the character and gadget kinds and do nothing for any other; the
// object pointer that AgentGetDef also fills is dropped.
uint32_t CharAgentDef(uint32_t agent) {
    uint32_t def = 0;
    void* object = nullptr;
    AgentGetDef(agent, &def, &object);
    return def;
}

}  // namespace

// The spans are kept without copying the rows, so the arrays behind them must outlive their use
// here. Passing empty spans brings back the game's own tables.
void CharCliSetCostumeTables(std::span<const ConstCostumeSet> sets,
                             std::span<const ConstCostumeSingle> singles) {
    s_charCostumeSets = sets;
    s_charCostumeSingles = singles;
}

// Model 0 is no model: it names no costume (the tables hold 0 where an
// item is not known).
uint32_t CharCostumeSetFind(uint32_t model) {
    if (!model)
        return 0;
    return s_charCostumeSets.empty() ? ConstCostumeSetFind(model, 0) : ConstCostumeSetFind(s_charCostumeSets, model, 0);
}

uint32_t CharCostumeSetItem(uint32_t set, uint32_t slot, uint32_t professionIndex) {
    if (s_charCostumeSets.empty())
        return ConstCostumeSetGetItem(set, slot, professionIndex);
    // Set numbers are one-based. Set 0 wraps to 0xFFFFFFFF in the subtraction, so this single
    // comparison covers both ends of the range.
    ASSERT_TEXT(set - 1 < s_charCostumeSets.size(), "set - 1 < COSTUME_BODY_COUNT");
    return s_charCostumeSets[set - 1].Item(professionIndex, slot);
}

uint32_t CharCostumeSetValue(uint32_t set) {
    if (s_charCostumeSets.empty())
        return ConstCostumeSetGetValue(set);
    ASSERT_TEXT(set - 1 < s_charCostumeSets.size(), "set - 1 < COSTUME_BODY_COUNT");
    return s_charCostumeSets[set - 1].value;
}

uint32_t CharCostumeSingleFind(uint32_t model) {
    if (!model)
        return 0;
    return s_charCostumeSingles.empty() ? ConstCostumeSingleFind(model, 0)
                                        : ConstCostumeSingleFind(s_charCostumeSingles, model, 0);
}

uint32_t CharCostumeSingleItem(uint32_t single, uint32_t professionIndex) {
    if (s_charCostumeSingles.empty())
        return ConstCostumeSingleGetItem(single, professionIndex);
    ASSERT_TEXT(single - 1 < s_charCostumeSingles.size(), "set - 1 < COSTUME_HAT_COUNT");
    // The profession index counts from 0 and is not checked here; the hero look code passes the
    // profession minus 1 after ruling out 0 and the values without a record.
    return s_charCostumeSingles[single - 1].items[professionIndex];
}

uint32_t CharCostumeSingleValue(uint32_t single) {
    if (s_charCostumeSingles.empty())
        return ConstCostumeSingleGetValue(single);
    ASSERT_TEXT(single - 1 < s_charCostumeSingles.size(), "set - 1 < COSTUME_HAT_COUNT");
    return s_charCostumeSingles[single - 1].value;
}

// Takes the view's slot number and reads the record by equipment slot, so view slot 5 returns
// m_equipment[3]. Unlike CharEquipSlot, it requires the agent to have a character record.
uint32_t CharCliAgentGetViewSlotItem(uint32_t agent, uint32_t viewSlot) {
    if (viewSlot >= CHAR_EQUIP_SLOTS)
        ErrAssert("No valid case for switch variable 'prop'", __FILE__, __LINE__);
    const CCharCliChar* character = CharCliCharFind(agent);
    ASSERT_TEXT(character, "targetDef == QV_AGENTDEF_CHAR");
    return character->m_equipment[CHAR_EQUIP_SLOT_OF[viewSlot]];
}

// Updates equipment slots 0 and 1 only; the others keep their items. The array must hold two ids.
void CharCliOnMsg109(uint32_t agent, const uint32_t* items) {
    if (!CharCliCheckAgent(109, agent))
        return;
    for (uint32_t slot = 0; slot < 2; ++slot)
        CharEquipSlot(agent, slot, items[slot]);
}

void CharCliOnMsg110(uint32_t agent, const uint32_t* items) {
    if (!CharCliCheckAgent(110, agent))
        return;
    // The ids come in equipment slot order, not view order, and a 0 among them unequips its slot.
    for (uint32_t slot = 0; slot < CHAR_EQUIP_SLOTS; ++slot)
        CharEquipSlot(agent, slot, items[slot]);
}

void CharCliOnMsg111(uint32_t agent, uint32_t slot, uint32_t item) {
    if (!CharCliCheckAgent(111, agent))
        return;
    // The slot comes straight from the message and must be checked before CharEquipSlot uses it as
    // an index.
    if (slot >= CHAR_EQUIP_SLOTS) {
        CharCliRefuse(111, "equipment slot above 8", slot);
        return;
    }
    CharEquipSlot(agent, slot, item);
}

// ---- forwarded to the views

void CharCliOnMsg54(uint32_t agent, float base, float modifier) {
    if (CharCliCheckAgent(54, agent) && CharFinite(54, {base, modifier}))
        AvCharSetAttackSpeed(agent, base, modifier);
}

void CharCliOnMsg72(uint32_t agent, uint32_t visible) {
    if (CharCliCheckAgent(72, agent))
        AvCharSetNearNameMask(agent, visible);
}

void CharCliOnMsg92(uint32_t agent, uint32_t a, uint32_t) {
    if (!CharCliCheckAgent(92, agent) || !agent)
        return;
    // Only the controlled agent's badge is passed on, and other agents are dropped without a
    // refusal. The value is cut to its low byte, so 0x1FF would arrive as 0xFF.
    if (agent == CharCliAgentGetControlled())
        AvCharQueueBadge(agent, static_cast<uint8_t>(a));
}

void CharCliOnMsg135(uint32_t index, uint32_t a, uint32_t b, const uint32_t* words, const uint32_t* halves,
                     const uint32_t* bytes) {
    AvMannequinCreateApi(index, a, b, words, halves, bytes);
}

void CharCliOnMsg136(uint32_t index) {
    AvMannequinRemoveApi(index);
}

void CharCliOnMsg137(uint32_t index, const float* three, const float* two) {
    // Reads three floats from the first array and two from the second; one value that is not
    // finite drops the whole placement. The index goes on unchecked.
    if (CharFinite(137, {three[0], three[1], three[2], two[0], two[1]}))
        AvMannequinPlaceApi(index, three, two);
}

void CharCliOnMsg162(const GamePositionRecord* pos, uint32_t agent, uint32_t a, uint32_t b, uint32_t c) {
    if (CharCliCheckAgent(162, agent) && CharFinite(162, {pos->x, pos->y}))
        AvCharQueuePointEffect(pos->x, pos->y, pos->plane, agent, a, b, c);
}

// The launch: the target point, the flight seconds, the effect and the key
// that what waits for the landing awaits (message 168); the last byte is
// not used.
void CharCliOnMsg165(uint32_t agent, const GamePositionRecord* pos, float seconds, uint32_t effect, uint32_t key,
                     uint32_t) {
    if (!CharCliCheckAgent(165, agent) || !CharFinite(165, {pos->x, pos->y, seconds}))
        return;
    // Characters and gadgets have separate launch queues; an agent of any other kind is ignored
    // without a refusal.
    const uint32_t def = CharAgentDef(agent);
    if (def == QV_AGENTDEF_CHAR)
        AvCharQueueLaunch(agent, pos->x, pos->y, pos->plane, seconds, effect, key);
    else if (def == QV_AGENTDEF_GADGET)
        AvGadgetQueueLaunch(agent, pos->x, pos->y, pos->plane, seconds, effect, key);
}

void CharCliOnMsg167(uint32_t agent, uint32_t primary, uint32_t secondary) {
    if (!CharCliCheckAgent(167, agent))
        return;
    if (!agent) {
        CharCliRefuse(167, "professions for agent", agent);
        return;
    }
    AvCharSetProfessions(agent, primary, secondary);
}

void CharCliOnMsg168(uint32_t agent, uint32_t key, uint32_t value) {
    if (!CharCliCheckAgent(168, agent))
        return;
    const uint32_t def = CharAgentDef(agent);
    if (def == QV_AGENTDEF_CHAR)
        AvCharQueueAwaitKey(agent, key, value);
    else if (def == QV_AGENTDEF_GADGET)
        AvGadgetQueueKey(agent, key, value);
}

void CharCliOnMsg170(uint32_t agent, uint32_t fileId) {
    if (!CharCliCheckAgent(170, agent))
        return;
    // Refuses 0 and ids with the top bit set before a path is built from them; 0x7FFFFFFF is the
    // highest id that passes.
    if (!fileId || (fileId & 0x80000000u)) {
        CharCliRefuse(170, "voice file id", fileId);
        return;
    }
    char16_t path[16];
    FileMakeArchivePathId(fileId, path);
    // The archive path is digits and separators: narrowed as it stands.
    char narrow[16];
    size_t n = 0;
    // Copies at most 15 characters, which keeps the last byte free for the terminator written
    // after the loop.
    for (; n + 1 < sizeof narrow && path[n]; ++n)
        narrow[n] = static_cast<char>(path[n]);
    narrow[n] = 0;
    AvCharPlayVoice(agent, narrow, 4);
}
