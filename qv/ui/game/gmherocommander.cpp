/*
 * Gives the player's heroes a limited set of commander slots and keeps a record for each hero that
 * holds one. The context holds both halves of this state: a slot table naming the hero in each
 * slot, with 0 for a free one, and an array of records kept in hero order, each with its slot and
 * its place among the player's heroes in the party. The two must change together, so creating a
 * record fills a slot and dropping one frees it. A sync rebuilds the set from the party list,
 * while a single removal closes the gap in the numbering and broadcasts the change.
 */
#include "qv/ui/game/gmherocommander.h"

#include <algorithm>

#include "base/rtl/log.h"
#include "engine/frame/frame.h"
#include "qv/char/charhero.h"
#include "qv/mission/missioncli.h"
#include "qv/party/partycli.h"
#include "qv/pref/pref.h"
#include "qv/ui/game/gmcontext.h"

namespace gmherocommander {

constexpr uint32_t UI_MSG_COMMANDER_OPEN = 0x10000198;
// The window preferences of the slots: 51-53, then 94-97.
constexpr uint32_t SLOT_PREFS[GM_HERO_COMMANDERS] = {51, 52, 53, 94, 95, 96, 97};

// The own party's heroes of the player before the hero's record, or
// GM_HERO_COMMANDER_NO_ROSTER when the party lists no such hero.
uint32_t RosterIndex(uint32_t hero) {
    // Other players' heroes don't count: with owners P, Q, P and heroes 4, 9, 6, hero 6 of player
    // P gets 1.
    const uint32_t player = MissionCliGetPlayerId();
    uint32_t count = 0;
    for (uint32_t j = 0; const PartyHero* record = PartyCliGetHero(0, j); ++j) {
        if (record->owner != player)
            continue;
        if (record->valueA == hero)
            return count;
        ++count;
    }
    return GM_HERO_COMMANDER_NO_ROSTER;
}

// The record's place in the sorted array: the first hero not below it.
unsigned LowerBound(const CArray<GmHeroCommander>& commanders, uint32_t hero) {
    // For heroes 3, 7, 9 and a new hero 8, the range narrows from 0-3 to 2-3 to 2-2, so 8 goes in
    // at 2, before 9.
    unsigned low = 0, high = commanders.Count();
    while (low < high) {
        const unsigned mid = (low + high) / 2;
        if (commanders[mid].hero < hero)
            low = mid + 1;
        else
            high = mid;
    }
    return low;
}

GmHeroCommander* GetOrCreate(uint32_t hero) {
    if (GmHeroCommander* found = GmHeroCommanderFind(hero))
        return found;
    // A new hero takes the lowest free slot and keeps it, whatever its place in the party. The
    // record starts without a roster place; the callers set it.
    GmContext* context = GmContextGet();
    for (uint32_t slot = 0; slot < GM_HERO_COMMANDERS; ++slot) {
        if (context->heroCommanderSlot[slot])
            continue;
        context->heroCommanderSlot[slot] = hero;
        const unsigned index = LowerBound(context->heroCommanders, hero);
        return context->heroCommanders.Insert(index, {GM_HERO_COMMANDER_NO_ROSTER, slot, hero});
    }
    LogMsg(2, "HeroCommander: hero %u finds every commander slot taken", hero);
    return nullptr;
}

}  // namespace gmherocommander

GmHeroCommander* GmHeroCommanderFind(uint32_t hero) {
    // Few enough to look through; records the view made out of order
    // are found as well.
    for (GmHeroCommander& commander : GmContextGet()->heroCommanders)
        if (commander.hero == hero)
            return &commander;
    return nullptr;
}

// Null means a slot out of range, a free slot or a hero without a record.
const GmHeroCommander* GmHeroCommanderGetSlot(uint32_t slot) {
    if (slot >= GM_HERO_COMMANDERS)
        return nullptr;
    const uint32_t hero = GmContextGet()->heroCommanderSlot[slot];
    return hero ? GmHeroCommanderFind(hero) : nullptr;
}

// Creates the record on first use and refreshes its order on every call, even for a hero the party
// doesn't list. Null comes back for hero 0 or when no slot is free.
GmHeroCommander* GmHeroCommanderGetByHero(uint32_t hero) {
    // Hero 0 marks a free slot: it is nobody's.
    if (!hero) {
        LogMsg(2, "HeroCommander: hero 0 gets no commander");
        return nullptr;
    }
    const uint32_t roster = gmherocommander::RosterIndex(hero);
    GmHeroCommander* commander = gmherocommander::GetOrCreate(hero);
    if (commander)
        commander->order = roster;
    return commander;
}

void GmHeroCommanderSync() {
    using namespace gmherocommander;
    const uint32_t player = MissionCliGetPlayerId();
    uint32_t heroes[GM_HERO_COMMANDERS];
    uint32_t count = 0;
    for (uint32_t j = 0; const PartyHero* record = PartyCliGetHero(0, j); ++j)
        if (record->owner == player && record->valueA && count < GM_HERO_COMMANDERS)
            heroes[count++] = record->valueA;
    GmContext* context = GmContextGet();
    CArray<GmHeroCommander>& commanders = context->heroCommanders;
    // Departed heroes go first, so that newcomers can take their slots. Walking backwards keeps
    // the indexes still to be visited valid after a removal.
    for (unsigned index = commanders.Count(); index-- > 0;) {
        const GmHeroCommander& commander = commanders[index];
        if (std::find(heroes, heroes + count, commander.hero) != heroes + count)
            continue;
        // The slot is cleared before RemoveAt, since the reference points into the array.
        if (commander.slotIndex < GM_HERO_COMMANDERS)
            context->heroCommanderSlot[commander.slotIndex] = 0;
        commanders.RemoveAt(index);
    }
    for (uint32_t roster = 0; roster < count; ++roster) {
        GmHeroCommander* commander = GetOrCreate(heroes[roster]);
        if (!commander)
            continue;
        commander->order = roster;
        if (commander->slotIndex < GM_HERO_COMMANDERS && PrefIsWindowVisible(SLOT_PREFS[commander->slotIndex]))
            FrameBroadcastMsg(UI_MSG_COMMANDER_OPEN, reinterpret_cast<void*>(uintptr_t(heroes[roster])), nullptr);
    }
}

void GmHeroCommanderRemove(uint32_t hero) {
    GmContext* context = GmContextGet();
    CArray<GmHeroCommander>& commanders = context->heroCommanders;
    unsigned index = 0;
    while (index < commanders.Count() && commanders[index].hero != hero)
        ++index;
    if (index == commanders.Count())
        return;
    // Copied out now, because the record is gone once the orders below are compared.
    const uint32_t roster = commanders[index].order;
    if (commanders[index].slotIndex < GM_HERO_COMMANDERS)
        context->heroCommanderSlot[commanders[index].slotIndex] = 0;
    commanders.RemoveAt(index);
    if (roster == GM_HERO_COMMANDER_NO_ROSTER)
        return;
    // Removing order 1 from 0, 1, 2 leaves 0 alone and turns 2 into 1. Records without a roster
    // place are skipped so their marker isn't decremented.
    for (GmHeroCommander& other : commanders) {
        if (other.order == GM_HERO_COMMANDER_NO_ROSTER || other.order <= roster)
            continue;
        // The order drops before the broadcast, so a listener already reads the new number, and it
        // drops even when there is no agent to name.
        --other.order;
        // A hero the pool no longer has in the map has no panel to tell.
        const CharCliHeroData* data = CharCliHeroDataGet(other.hero);
        if (!data || !data->agentId)
            continue;
        FrameBroadcastMsg(UI_MSG_HERO_COMMANDER_RENUMBERED, reinterpret_cast<void*>(uintptr_t(data->agentId)),
                          nullptr);
    }
}
