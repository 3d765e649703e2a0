// The in-game interface's context: the state that outlives single windows
// and map changes (hero commander slots, the deck builder's choice per
// skill-bar owner, the world map's zoom, the battle guide's kind and texts,
// the party search tab). The UI context makes it when the interface starts,
// resets it when the account or character changes and frees it at
// shutdown; the area contexts of the tournament, guild, help-guide,
// observer and person modules live and reset with it.
//
// Around it: the small services that windows of several areas share (text
// display time, item type names, party-membership tests, a mission's
// display type, a skill's short description, the party sort choices of the
// mapped value preferences) and the life of the skill icon cache. Game
// thread only.
#pragma once

#include <cstdint>

#include "base/rtl/array.h"

struct PrefMapPair;

inline constexpr unsigned GM_DECK_OWNERS = 8;       // the controlled character and 7 heroes
inline constexpr unsigned GM_HERO_COMMANDERS = 7;   // commander slots
inline constexpr unsigned GM_PARTY_SEARCH_LISTS = 3;
inline constexpr uint32_t GM_BATTLE_GUIDE_KIND_DEFAULT = 11;
inline constexpr uint32_t GM_ITEM_TYPE_TEXT_NONE = 100298;

struct GmHeroCommander {
    uint32_t order;
    uint32_t slotIndex;
    uint32_t hero;
};

struct GmContext {
    uint32_t deckState[GM_DECK_OWNERS];
    CArray<GmHeroCommander> heroCommanders;
    uint32_t heroCommanderSlot[GM_HERO_COMMANDERS];  // 0: free
    float worldMapZoom;
    uint32_t battleGuideKind;
    CArray<char16_t> battleGuideTextA;  // a zero-terminated text, never missing
    CArray<char16_t> battleGuideTextB;
    uint32_t partySearchTab;  // below GM_PARTY_SEARCH_LISTS
};

// A second create asserts ("!s_context"); reset and the reads assert
// ("s_context") without a context; destroy without one frees nothing.
void GmContextCreate();
void GmContextDestroy();
void GmContextReset();
GmContext* GmContextGet();
// The commander of a hero, and the one whose hero holds a commander slot
// (0-6); null when none.
const GmHeroCommander* GmHeroCommanderFind(uint32_t hero);
const GmHeroCommander* GmHeroCommanderGetSlot(uint32_t slot);

// How long a text stays up: 1 s plus 0.075 s a character.
float GmTextDisplaySeconds(const char16_t* text);
// The coded text id naming an item's type (GM_ITEM_TYPE_TEXT_NONE: none).
uint32_t GmItemGetTypeTextId(uint32_t itemType, uint32_t itemFlags);
// Whether a player or an agent belongs to the own side: everyone for an
// observer, the own player and character, and the own party's players,
// heroes and henchmen while the character is in a party.
bool GmIsPartyPlayer(uint32_t player);
bool GmIsPartyAgent(uint32_t agent);
// The number the map label and the world map choose their looks by.
uint32_t GmMissionGetDisplayType(uint32_t mission);
// The skill's description in its short form.
const char16_t* GmSkillGetShortDescription(uint32_t skill, uint32_t argument);

// The {client value, stored value} pairs of the mapped value preferences
// (0 the party sort, 16-18 the skill list's filter, sort method and view
// mode), the first pair the default; (null, 0) for every other preference.
void GmGetPartySortChoices(unsigned pref, const PrefMapPair** table, unsigned* count);

// The skill icon cache, shared by reference: the game UI frame holds one
// while it lives, leaving a map trims it to GM_SKILL_ICON_CACHE_KEEP
// icons, and the icons a map announces are loaded into it.
inline constexpr unsigned GM_SKILL_ICON_CACHE_KEEP = 100;
inline constexpr unsigned SKILL_ICON_PRELOAD_MAX = 1024;
void SkillImageIconCacheAcquire();
void SkillImageIconCacheRelease();
void SkillImageIconCacheTrim();
void GmPreloadSkillIcons(unsigned count, const uint32_t* iconFileIds);

namespace Controls {
// Skill icon textures by icon file id, most recently used last. Until the
// icons are drawn from it, it keeps the file ids.
class TextureCache {
public:
    void Add(uint32_t iconFileId);
    // Keeps the count most recently used icons.
    void Trim(unsigned count);
    unsigned Count() const { return m_icons.Count(); }
    bool Has(uint32_t iconFileId) const;

private:
    CArray<uint32_t> m_icons;
};

namespace SkillImage {
void PreloadIcons(unsigned count, const uint32_t* iconFileIds);
}
}  // namespace Controls
