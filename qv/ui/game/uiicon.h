// The interface's icon caches: item icons, PvP item icons, PvP unlock icons
// and skill icons, each keeping its most recently used textures up to a
// maximum. They are built by the client's start-up list and destroyed at
// exit in the reverse order; UiIconShutdown empties them when the
// interface lets its icons go. Game thread only.
#pragma once

#include <cstdint>
#include <list>
#include <unordered_map>

#include "base/rtl/handle.h"

using HGrTexture = HHandle;
using HFrameImageList = HHandle;

// A most-recently-used cache of textures by key: a lookup of a missing key
// makes the texture through the cache's source and, with the cache full,
// releases the least recently used one, so it never holds more than its
// maximum.
class UiIconCache {
public:
    // A new texture for a key (and the variant of the lookup).
    using Source = HGrTexture (*)(uint32_t key, uint32_t variant);
    UiIconCache(unsigned maxCount, Source source);
    ~UiIconCache();
    UiIconCache(const UiIconCache&) = delete;
    UiIconCache& operator=(const UiIconCache&) = delete;

    // The texture of key (not 0), cached; no reference is added.
    HGrTexture Lookup(uint32_t key, uint32_t variant = 0);
    // Releases the key's texture, if cached.
    void Forget(uint32_t key);
    void Clear();
    unsigned Count() const { return unsigned(m_use.size()); }
    bool Has(uint32_t key) const { return m_keys.count(key) != 0; }

private:
    struct Entry {
        uint32_t key;
        HGrTexture texture;
    };
    unsigned m_maxCount;
    Source m_source;
    std::list<Entry> m_use;  // least recently used first
    std::unordered_map<uint32_t, std::list<Entry>::iterator> m_keys;
};

inline constexpr unsigned UI_ICON_ITEMS_MAX = 54;
inline constexpr unsigned UI_ICON_PVP_ITEMS_MAX = 54;
inline constexpr unsigned UI_ICON_UNLOCKS_MAX = 54;
inline constexpr unsigned UI_ICON_SKILLS_MAX = 64;
// PvP item icons are keyed by index x UI_ICON_PVP_ITEMS + variant.
inline constexpr uint32_t UI_ICON_PVP_ITEMS = 340;
inline constexpr uint32_t UI_MSG_ICON_FORGOTTEN = 0x10000172;

// Builds the four caches (the client's start-up list; once) and has them
// destroyed at exit.
void UiIconStartup();
// Icons with a reference the caller releases.
HGrTexture UiIconGetItemTexture(uint32_t itemId);
HGrTexture UiIconGetPvpItemTexture(uint32_t pvpIndex, uint32_t variant);
HGrTexture UiIconGetUnlockTexture(uint32_t unlockIndex);
HGrTexture UiIconGetSkillTexture(uint32_t skill);
// The item's icon goes (its data changed); the notifying form then tells
// the frames (UI_MSG_ICON_FORGOTTEN with the item id), cached or not.
void UiIconForget(uint32_t itemId);
void UiIconForgetAndNotify(uint32_t itemId);
// Skill icons in image lists of 56 x 56 images: a list of count images
// (flags bit 0 the second layout), the overlays the skill images are framed
// with (once, until UiIconShutdown), and a skill's framed icon in a slot.
// Flags of the skill image: 0x4 the empty slot picture, 0x10 and 0x8 the
// two marks, 0x1 dimmed.
inline constexpr unsigned UI_ICON_IMAGE_SIZE = 56;
inline constexpr uint32_t UI_ICON_SKILL_EMPTY = 0x4;
inline constexpr uint32_t UI_ICON_SKILL_MARK_3 = 0x8;
inline constexpr uint32_t UI_ICON_SKILL_MARK_4 = 0x10;
inline constexpr uint32_t UI_ICON_SKILL_DIMMED = 0x1;
HFrameImageList UiIconCreateImageList(unsigned count, uint32_t flags);
void UiIconCreateSkillOverlays();
void UiIconSetSkillImage(HFrameImageList list, unsigned index, uint32_t skill, uint32_t flags);
// A picture file (a file name or an archive pseudo path) in a slot from its
// top left, framed like a skill.
void UiIconSetImageFromFile(HFrameImageList list, unsigned index, const char16_t* filename);
// Releases every cached icon, the overlays and the empty slot picture.
void UiIconShutdown();
// The caches, for tests (null before the start-up list ran).
UiIconCache* UiIconGetItemCache();
// Tests: the skill icons' source (null: the skills' icon files), with an
// empty skill cache.
void UiIconTestSetSkillSource(UiIconCache::Source source);
