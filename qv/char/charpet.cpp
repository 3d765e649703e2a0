// Pets, morale and professions: three per-agent tables of the character
// client's record.
//   - Pets: an array sorted by agent; each pet owns its name. Added (179),
//     renamed (181) and removed (180, and with its agent, 249) by the
//     server, which also sets its behaviour mode (98) and target (99);
//     those two messages also serve heroes (charhero.cpp), and say nothing
//     for an agent that is neither.
//   - Morale: a hash table by agent, one signed value each (157); entries
//     stay until the records are reset.
//   - Professions: an array sorted by agent of {primary, secondary,
//     secondary bits}. Setting the professions (184) keeps the bits (183)
//     and brings the agent's attribute list in line (charattrib.cpp).
// Every change is broadcast (UI messages 71 and 73 to 78, 171).
//
// Outside input: agent ids are bounded by the agent limit; a pet name is
// kept to its field's room, a profession past the last reads as none, and
// the morale table keeps at most CHAR_MORALE_MAX agents. What the tables
// cannot take (a pet added twice, a pet or profession record the server
// never made) is logged at severity 2 and changes nothing.
#include "qv/char/charpet.h"

#include <algorithm>

#include "base/rtl/log.h"
#include "base/rtl/str.h"
#include "engine/frame/frame.h"
#include "qv/char/charcliint.h"
#include "qv/char/charmsggen.h"

namespace {

CharCliPet* CharPetFind(uint32_t agent, unsigned* at = nullptr) {
    return CharCliCtx()->pets.FindSorted(agent, at);
}

CharProfessionRecord* CharProfessionFind(uint32_t agent, unsigned* at = nullptr) {
    return CharCliCtx()->professions.FindSorted(agent, at);
}

// The name as the record keeps it: within its field's room.
char16_t* CharPetNameCopy(const char16_t* name) {
    char16_t bounded[CHAR_PET_NAME_CHARS];
    StrCopy(bounded, name ? name : u"", CHAR_PET_NAME_CHARS);
    return StrDupW(bounded);
}

void CharPetBroadcast(uint32_t msgId, uint32_t agent, uint32_t value) {
    uint32_t payload[2] = {agent, value};
    FrameBroadcastMsg(msgId, payload, nullptr);
}

void CharPetBroadcastAgent(uint32_t msgId, uint32_t agent) {
    FrameBroadcastMsg(msgId, reinterpret_cast<void*>(uintptr_t(agent)), nullptr);
}

void CharPetRemoveAt(unsigned at) {
    CArray<CharCliPet>& pets = CharCliCtx()->pets;
    const uint32_t agent = pets[at].agent;
    CharCliTextFree(&pets[at].name);
    pets.RemoveAt(at);
    CharPetBroadcastAgent(UI_MSG_CHAR_PET_REMOVED, agent);
}

void CharPetSetWord(uint32_t agent, uint32_t CharCliPet::*field, uint32_t value, uint32_t uiMsg) {
    if (CharCliPet* pet = CharPetFind(agent)) {
        pet->*field = value;
        CharPetBroadcast(uiMsg, agent, value);
    }
}

uint32_t CharProfessionBound(uint32_t profession) {
    return std::min(profession, CHAR_PROFESSION_NO_RECORD);
}

}  // namespace

bool CharCliPetGetInfo(uint32_t agent, CharCliPet* pet) {
    const CharCliPet* record = CharPetFind(agent);
    if (!record)
        return false;
    *pet = *record;
    return true;
}

bool CharCliPetEnum(uint32_t* cursor, CharCliPet* pet) {
    const CArray<CharCliPet>& pets = CharCliCtx()->pets;
    if (*cursor >= pets.Count())
        return false;
    *pet = pets[(*cursor)++];
    return true;
}

int32_t CharCliMoraleGet(uint32_t agent) {
    const CharCliMoraleNode* node = CharCliCtx()->morale.Find(THashKeyVal<uint32_t>(agent));
    return node ? node->morale : 0;
}

uint32_t CharCliAgentGetPrimaryProfession(uint32_t agent) {
    const CharProfessionRecord* record = CharProfessionFind(agent);
    return record ? record->primary : CHAR_PROFESSION_NO_RECORD;
}

uint32_t CharCliAgentGetSecondaryProfession(uint32_t agent) {
    const CharProfessionRecord* record = CharProfessionFind(agent);
    return record ? record->secondary : CHAR_PROFESSION_NO_RECORD;
}

uint32_t CharCliAgentGetSecondaryBits(uint32_t agent) {
    const CharProfessionRecord* record = CharProfessionFind(agent);
    return record ? record->secondaryBits : 0;
}

bool CharCliAgentHasProfession(uint32_t agent, uint32_t profession) {
    const CharProfessionRecord* record = CharProfessionFind(agent);
    return record && (record->primary == profession || record->secondary == profession);
}

void CharCliPetAgentRemove(uint32_t agent) {
    unsigned at = 0;
    if (CharPetFind(agent, &at))
        CharPetRemoveAt(at);
    if (CharProfessionFind(agent, &at))
        CharCliCtx()->professions.RemoveAt(at);
}

void CharCliPetsRelease(CharCliContext* context) {
    for (CharCliPet& pet : context->pets)
        CharCliTextFree(&pet.name);
    context->pets.Free();
    while (CharCliMoraleNode* node = context->morale.Head())
        delete node;  // its link leaves the table
    context->moraleCount = 0;
    context->professions.Free();
}

// PetAdd.
void CharCliOnMsg179(uint32_t agent, uint32_t owner, const char16_t* name, uint32_t value1, uint32_t value2,
                     uint32_t aiMode) {
    if (!CharCliCheckAgent(179, agent))
        return;
    unsigned at = 0;
    if (CharPetFind(agent, &at)) {
        LogMsg(2, "PetAdd (agent %d, aiMode %d): Pet already added", int(agent), int(aiMode));
        return;
    }
    CharCliCtx()->pets.Insert(at, {agent, owner, CharPetNameCopy(name), value1, value2, aiMode, 0});
    CharPetBroadcast(UI_MSG_CHAR_PET_ADDED, agent, aiMode);
}

// PetRemove.
void CharCliOnMsg180(uint32_t agent) {
    if (!CharCliCheckAgent(180, agent))
        return;
    unsigned at = 0;
    if (!CharPetFind(agent, &at)) {
        LogMsg(2, "PetRemove (agent %d): Pet not added", int(agent));
        return;
    }
    CharPetRemoveAt(at);
}

// PetRename.
void CharCliOnMsg181(uint32_t agent, const char16_t* name) {
    if (!CharCliCheckAgent(181, agent))
        return;
    CharCliPet* pet = CharPetFind(agent);
    if (!pet) {
        LogMsg(2, "PetRename (agent %d): Pet data not reported", int(agent));
        return;
    }
    CharCliTextFree(&pet->name);
    pet->name = CharPetNameCopy(name);
    CharPetBroadcastAgent(UI_MSG_CHAR_PET_RENAMED, agent);
}

// The behaviour mode (98) and target (99) of a pet or an activated hero:
// an agent that is neither is no fault here.
void CharCliOnMsg98(uint32_t agent, uint32_t aiMode) {
    if (!CharCliCheckAgent(98, agent))
        return;
    CharPetSetWord(agent, &CharCliPet::aiMode, aiMode, UI_MSG_CHAR_PET_AI_MODE);
    CharHeroOnAiMode(agent, aiMode);
}

void CharCliOnMsg99(uint32_t agent, uint32_t target) {
    if (!CharCliCheckAgent(99, agent))
        return;
    CharPetSetWord(agent, &CharCliPet::targetAgent, target, UI_MSG_CHAR_PET_TARGET);
    CharHeroOnTarget(agent, target);
}

void CharCliOnMsg157(uint32_t agent, uint32_t morale) {
    if (!CharCliCheckAgent(157, agent))
        return;
    CharCliContext* c = CharCliCtx();
    CharCliMoraleNode* node = c->morale.Find(THashKeyVal<uint32_t>(agent));
    if (!node) {
        if (c->moraleCount >= CHAR_MORALE_MAX) {
            CharCliRefuse(157, "morale of more agents than the table keeps; agent", agent);
            return;
        }
        node = new CharCliMoraleNode;
        node->SetValue(agent);
        c->morale.Add(node);
        ++c->moraleCount;
    }
    node->morale = int32_t(morale);
    CharPetBroadcast(UI_MSG_CHAR_MORALE, agent, morale);
}

// OnProfessionSecondaryBits.
void CharCliOnMsg183(uint32_t agent, uint32_t secondaryBits) {
    if (!CharCliCheckAgent(183, agent))
        return;
    CharProfessionRecord* record = CharProfessionFind(agent);
    if (!record) {
        LogMsg(2, "OnProfessionSecondaryBits (agent %d, secondaryBits %d): Agent not found in sort array",
               int(agent), int(secondaryBits));
        return;
    }
    record->secondaryBits = secondaryBits;
    CharPetBroadcast(UI_MSG_CHAR_SECONDARY_BITS, agent, secondaryBits);
}

// The professions; the further byte is not used.
void CharCliOnMsg184(uint32_t agent, uint32_t primary, uint32_t secondary, uint32_t) {
    if (!CharCliCheckAgent(184, agent))
        return;
    unsigned at = 0;
    CharProfessionRecord* record = CharProfessionFind(agent, &at);
    if (!record)
        record = CharCliCtx()->professions.Insert(at, {agent, 0, 0, 0});
    record->primary = CharProfessionBound(primary);
    record->secondary = CharProfessionBound(secondary);
    uint32_t payload[3] = {agent, record->primary, record->secondary};
    FrameBroadcastMsg(UI_MSG_CHAR_PROFESSIONS_SET, payload, nullptr);
    CharCliAttribRefreshList(agent);
}
