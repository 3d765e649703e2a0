// Heroes: the pool (an array sorted by hero id) and the activated heroes (an
// array sorted by agent), both in the character client's record. The pool
// records stay until the context is reset; an activated record lives from
// the activation (114) to the deactivation (117) or the agent's removal
// (249), and keeps its pool record's agent while it lives.
//
// Outside input: hero ids must lie in 1..CHAR_HEROES and agent ids below
// the agent limit; a name is kept to its field. What the tables cannot
// take (a hero added or activated twice, an activation of a hero the pool
// lacks, a change of a hero or agent they do not hold) is logged at
// severity 2 and changes nothing.
#include "qv/char/charhero.h"

#include <algorithm>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/log.h"
#include "base/rtl/str.h"
#include "engine/frame/frame.h"
#include "qv/char/charcliint.h"
#include "qv/char/charmsggen.h"
#include "qv/char/charpet.h"
#include "qv/item/itemcli.h"
#include "qv/item/itemmsg.h"
#include "qv/mission/missioncli.h"
#include "qv/net/gamemsg.h"

namespace {

// The equip slots of the player's inventory a copy of its look reads: the
// five worn pieces (look slots 0-4), then the costume set and the single
// costume.
constexpr uint32_t CHAR_HERO_LOOK_FIRST_SLOT = 2;
constexpr uint32_t CHAR_HERO_COSTUME_SET_SLOT = 7;
constexpr uint32_t CHAR_HERO_COSTUME_SINGLE_SLOT = 8;
// Bits of the visibility word: costume sets and single costumes are shown.
constexpr uint32_t CHAR_VIS_COSTUME_SET = 0x10;
constexpr uint32_t CHAR_VIS_COSTUME_SINGLE = 0x40;
// Look slots a costume set fills, with the set's slot for each.
constexpr uint32_t CHAR_HERO_SET_LOOK_SLOTS[] = {0, 1, 3, 4};
constexpr uint32_t CHAR_HERO_SET_ITEM_SLOTS[] = {3, 1, 0, 2};
constexpr uint32_t CHAR_HERO_SINGLE_LOOK_SLOT = 2;

CharCliHeroData* CharHeroDataFind(uint32_t hero, unsigned* at = nullptr) {
    return CharCliCtx()->heroPool.FindSorted(hero, at);
}

// The activated record of the agent, or null with *at where it would go.
CharCliHero* CharHeroFind(uint32_t agent, unsigned* at = nullptr) {
    CArray<CharCliHero>& heroes = CharCliCtx()->heroesActive;
    CharCliHero* it = std::lower_bound(heroes.begin(), heroes.end(), agent,
                                       [](const CharCliHero& h, uint32_t a) { return h.agent < a; });
    if (at)
        *at = unsigned(it - heroes.begin());
    return it != heroes.end() && it->agent == agent ? it : nullptr;
}

bool CharHeroCheckId(uint32_t msgId, uint32_t hero) {
    if (hero != CHAR_HERO_UNUSED && hero <= CHAR_HEROES)
        return true;
    CharCliRefuse(msgId, "hero id outside 1..38", hero);
    return false;
}

// The pool record of an activated hero, which activation made sure of.
CharCliHeroData* CharHeroPoolOf(const char* operation, const CharCliHero& hero) {
    CharCliHeroData* data = CharHeroDataFind(hero.hero);
    if (!data)
        LogMsg(2, "%s (hero %d, agent %d): Hero not in hero pool", operation, int(hero.hero), int(hero.agent));
    return data;
}

void CharHeroBroadcast(uint32_t msgId, const void* record) {
    FrameBroadcastMsg(msgId, const_cast<void*>(record), nullptr);
}

// HeroDeactivate, with its log line or without.
void CharHeroDeactivate(uint32_t agent, bool logMissing) {
    unsigned at = 0;
    CharCliHero* hero = CharHeroFind(agent, &at);
    if (!hero) {
        if (logMissing)
            LogMsg(2, "HeroDeactivate (agent %d): Hero not activated", int(agent));
        return;
    }
    if (CharCliHeroData* data = CharHeroPoolOf("HeroDeactivate", *hero))
        data->agentId = 0;
    const CharCliHero copy = *hero;
    CharCliCtx()->heroesActive.RemoveAt(at);
    CharHeroBroadcast(UI_MSG_CHAR_HERO_DEACTIVATED, &copy);
}

// HeroDisable and HeroEnable.
void CharHeroSetDisabled(uint32_t msgId, uint32_t hero, bool disabled) {
    if (!CharHeroCheckId(msgId, hero))
        return;
    CharCliHeroData* data = CharHeroDataFind(hero);
    if (!data) {
        LogMsg(2, disabled ? "HeroDisable (hero %d): Hero not in hero pool" : "HeroEnable (hero %d): Hero not in hero pool",
               int(hero));
        return;
    }
    if (disabled)
        data->flags |= CHAR_HERO_FLAG_DISABLED;
    else
        data->flags &= ~CHAR_HERO_FLAG_DISABLED;
    CharHeroBroadcast(disabled ? UI_MSG_CHAR_HERO_DISABLED : UI_MSG_CHAR_HERO_ENABLED, data);
}

// An item's look word: its model with its variant byte in bits 16-23.
uint32_t CharHeroLookWord(uint32_t model, const ItemData& item) {
    return (model & ~0x00FF0000u) | uint32_t(item.dyeByte) << 16;
}

// The item in the slot as the look reads it: null for an empty slot or an
// id the item client does not hold.
const ItemData* CharHeroSlotItem(const uint32_t* slotItems, uint32_t slot) {
    const uint32_t item = slotItems[slot];
    return item && ItemCliValidate(item) ? &ItemCliGetData(item) : nullptr;
}

}  // namespace

const CharCliHero* CharCliHeroEnum(uint32_t* cursor) {
    const CArray<CharCliHero>& heroes = CharCliCtx()->heroesActive;
    return *cursor < heroes.Count() ? &heroes[(*cursor)++] : nullptr;
}

uint32_t CharCliHeroCount() {
    return CharCliCtx()->heroesActive.Count();
}

const CharCliHero* CharCliHeroGetByAgent(uint32_t agent) {
    return CharHeroFind(agent);
}

const CharCliHeroData* CharCliHeroDataGet(uint32_t hero) {
    return CharHeroDataFind(hero);
}

const CharCliHeroData* CharCliHeroDataEnum(uint32_t* cursor) {
    const CArray<CharCliHeroData>& pool = CharCliCtx()->heroPool;
    return *cursor < pool.Count() ? &pool[(*cursor)++] : nullptr;
}

uint32_t CharCliHeroDataCount() {
    return CharCliCtx()->heroPool.Count();
}

bool CharCliHeroDataTestFlag(uint32_t hero, uint32_t flag) {
    const CharCliHeroData* data = CharHeroDataFind(hero);
    return data && (data->flags & flag);
}

void CharCliHeroSetPlayerLook(uint32_t hero, uint32_t look) {
    CharCliHeroData* data = CharHeroDataFind(hero);
    if (!data) {
        LogMsg(2, "HeroEnable (hero %d): Hero not in hero pool", int(hero));
        return;
    }
    data->playerLook = look;
    if (!look) {
        std::fill(std::begin(data->equipment), std::end(data->equipment), 0u);
        std::fill(std::begin(data->dyes), std::end(data->dyes), 0u);
        return;
    }
    if (!ItemCliHasPlayerInventory())
        return;
    const uint32_t inventory = ItemCliGetPlayerInventory();
    uint32_t slotItems[ITEM_EQUIP_SLOTS] = {};
    for (uint32_t slot = CHAR_HERO_LOOK_FIRST_SLOT; slot < ITEM_EQUIP_SLOTS; ++slot) {
        bool shown = false;
        slotItems[slot] = ItemCliGetEquippedItem(inventory, slot, &shown);
    }
    CharHeroLookFromItems(data, slotItems, CharCliAgentGetPrimaryProfession(CharCliAgentGetControlled()),
                          CharCliGetVisibilityFlags());
}

void CharHeroLookFromItems(CharCliHeroData* data, const uint32_t* slotItems, uint32_t profession,
                           uint32_t visibility) {
    for (uint32_t i = 0; i < CHAR_HERO_LOOK_SLOTS; ++i) {
        const ItemData* item = CharHeroSlotItem(slotItems, CHAR_HERO_LOOK_FIRST_SLOT + i);
        data->equipment[i] = item ? CharHeroLookWord(item->fileId, *item) : 0;
        data->dyes[i] = item ? item->dyeColor : 0;
    }
    // The costumes are chosen by the character's profession; a character
    // without one (0, or none) wears no costume here.
    if (profession != 0 && profession < CHAR_PROFESSION_NO_RECORD) {
        const uint32_t index = profession - 1;
        const ItemData* set = CharHeroSlotItem(slotItems, CHAR_HERO_COSTUME_SET_SLOT);
        if ((visibility & CHAR_VIS_COSTUME_SET) && set) {
            if (const uint32_t found = CharCostumeSetFind(set->fileId)) {
                for (uint32_t i = 0; i < std::size(CHAR_HERO_SET_LOOK_SLOTS); ++i) {
                    const uint32_t slot = CHAR_HERO_SET_LOOK_SLOTS[i];
                    data->equipment[slot] =
                        CharHeroLookWord(CharCostumeSetItem(found, CHAR_HERO_SET_ITEM_SLOTS[i], index), *set);
                    data->dyes[slot] = set->dyeColor;
                }
            }
        }
        const ItemData* single = CharHeroSlotItem(slotItems, CHAR_HERO_COSTUME_SINGLE_SLOT);
        if ((visibility & CHAR_VIS_COSTUME_SINGLE) && single) {
            if (const uint32_t found = CharCostumeSingleFind(single->fileId)) {
                data->equipment[CHAR_HERO_SINGLE_LOOK_SLOT] =
                    CharHeroLookWord(CharCostumeSingleItem(found, index), *single);
                data->dyes[CHAR_HERO_SINGLE_LOOK_SLOT] = single->dyeColor;
            }
        }
    }
    const char16_t* name = CharCliPlayerGetCharName(MissionCliGetPlayerId());
    StrCopy(data->name, name ? name : u"", CHAR_HERO_NAME_CHARS);
}

void CharCliHeroAgentRemove(uint32_t agent) {
    CharHeroDeactivate(agent, false);
}

void CharHeroOnAiMode(uint32_t agent, uint32_t aiMode) {
    if (CharCliHero* hero = CharHeroFind(agent)) {
        hero->aiMode = aiMode;
        CharHeroBroadcast(UI_MSG_CHAR_HERO_AI_MODE, hero);
    }
}

void CharHeroOnTarget(uint32_t agent, uint32_t target) {
    if (CharCliHero* hero = CharHeroFind(agent)) {
        hero->targetAgent = target;
        CharHeroBroadcast(UI_MSG_CHAR_HERO_TARGET, hero);
    }
}

void CharHeroOnLevel(uint32_t agent, uint32_t level) {
    if (const CharCliHero* hero = CharHeroFind(agent))
        if (CharCliHeroData* data = CharHeroPoolOf("HeroSetLevel", *hero))
            data->level = level;
}

// HeroActivate.
void CharCliOnMsg114(uint32_t hero, uint32_t agent, uint32_t inventory, uint32_t aiMode) {
    if (!CharHeroCheckId(114, hero) || !CharCliCheckAgent(114, agent))
        return;
    unsigned at = 0;
    if (CharHeroFind(agent, &at)) {
        LogMsg(2, "HeroActivate (hero %d, agent %d, inventoryId %d, aiMode %d): Hero already activated", int(hero),
               int(agent), int(inventory), int(aiMode));
        return;
    }
    CharCliHeroData* data = CharHeroDataFind(hero);
    if (!data) {
        LogMsg(2, "HeroActivate (hero %d, agent %d, inventoryId %d, aiMode %d): Hero not in hero pool", int(hero),
               int(agent), int(inventory), int(aiMode));
        return;
    }
    data->agentId = agent;
    const CharCliHero* record = CharCliCtx()->heroesActive.Insert(
        at, {hero, agent, inventory, aiMode, CHAR_POINT_NONE, CHAR_POINT_NONE, 0, 0, 0});
    CharHeroBroadcast(UI_MSG_CHAR_HERO_ACTIVATED, record);
}

// HeroDataAdd (115 without the player look, 116 with it).
void CharCliOnMsg115(uint32_t hero, uint32_t level, uint32_t primary, uint32_t secondary, uint32_t appearance1,
                     uint32_t appearance2, uint32_t extra, uint32_t disabled, uint32_t playerLook,
                     const uint32_t* equipment, const uint32_t* dyes, const char16_t* name) {
    if (!CharHeroCheckId(115, hero))
        return;
    unsigned at = 0;
    if (CharHeroDataFind(hero, &at)) {
        LogMsg(2, "HeroDataAdd (hero %d, level %d): Hero already added", int(hero), int(level));
        return;
    }
    CharCliHeroData data = {};
    data.hero = hero;
    data.level = level;
    data.primary = primary;
    data.secondary = secondary;
    data.appearance1 = appearance1;
    data.appearance2 = appearance2;
    data.extra = extra;
    data.flags = disabled ? CHAR_HERO_FLAG_DISABLED : 0;
    data.playerLook = playerLook;
    if (equipment)
        std::copy_n(equipment, CHAR_HERO_LOOK_SLOTS, data.equipment);
    if (dyes)
        std::copy_n(dyes, CHAR_HERO_LOOK_SLOTS, data.dyes);
    if (playerLook && name)
        StrCopy(data.name, name, CHAR_HERO_NAME_CHARS);
    CharHeroBroadcast(UI_MSG_CHAR_HERO_ADDED, CharCliCtx()->heroPool.Insert(at, data));
}

// HeroDeactivate.
void CharCliOnMsg117(uint32_t agent) {
    if (CharCliCheckAgent(117, agent))
        CharHeroDeactivate(agent, true);
}

void CharCliOnMsg118(uint32_t hero) {
    CharHeroSetDisabled(118, hero, true);
}

void CharCliOnMsg119(uint32_t hero) {
    CharHeroSetDisabled(119, hero, false);
}

// The hero's second appearance word.
void CharCliOnMsg121(uint32_t hero, uint32_t appearance2) {
    if (!CharHeroCheckId(121, hero))
        return;
    CharCliHeroData* data = CharHeroDataFind(hero);
    if (!data) {
        LogMsg(2, "HeroEnable (hero %d): Hero not in hero pool", int(hero));
        return;
    }
    data->appearance2 = appearance2;
    CharHeroBroadcast(UI_MSG_CHAR_HERO_APPEARANCE, data);
}

// CommandMoveToPoint.
void CharCliOnMsg102(uint32_t agent, const GamePositionRecord* point) {
    if (!CharCliCheckAgent(102, agent))
        return;
    CharCliHero* hero = CharHeroFind(agent);
    if (!hero) {
        LogMsg(2, "CommandMoveToPoint (agent %d, point %f, %f): Hero not activated", int(agent), double(point->x),
               double(point->y));
        return;
    }
    hero->moveX = point->x;
    hero->moveY = point->y;
    hero->movePlane = point->plane;
    hero->moveWord = 0;
    CharUiHeroMove payload = {agent, point->x, point->y, point->plane, 0};
    FrameBroadcastMsg(UI_MSG_CHAR_HERO_MOVE, &payload, nullptr);
}
