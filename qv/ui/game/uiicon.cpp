/*
 * Loads icon textures through four bounded caches and draws skill pictures into frame image lists.
 * A getter checks its id, looks it up in a cache that loads on a miss, and returns a duplicated
 * handle. UiIconStartup must come before the getters, and UiIconCreateSkillOverlays before any
 * skill image is set. UiIconShutdown empties the caches and drops the overlays, while the cache
 * objects live until the exit handlers run.
 */
#include "qv/ui/game/uiicon.h"

#include "qv/ui/game/uiiconint.h"

#include <cstdlib>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/file.h"
#include "base/rtl/log.h"
#include "engine/frame/frame.h"
#include "engine/gr/gr.h"
#include "qv/composite/composite.h"
#include "qv/const/constitem.h"
#include "qv/const/constskill.h"
#include "qv/ui/uistart.h"

// A limit of 0 would evict each entry as soon as it was added and leave Lookup reading the back of
// an empty list.
UiIconCache::UiIconCache(unsigned maxCount, Source source) : m_maxCount(maxCount), m_source(source) {
    ASSERT_TEXT(maxCount, "maxCount");
    ASSERT_TEXT(source, "source");
}

UiIconCache::~UiIconCache() {
    Clear();
}

// The list runs from least to most recently used, and the map points into it. The handle returned
// still belongs to the cache, so a caller that keeps it must duplicate it. A null from the source
// is cached like a texture, so a failed load is not tried again until the key is forgotten or
// evicted. The variant matters only on a miss, so it must be part of the key if it changes the
// picture.
HGrTexture UiIconCache::Lookup(uint32_t key, uint32_t variant) {
    ASSERT_TEXT(key, "id");
    auto found = m_keys.find(key);
    if (found != m_keys.end()) {
        // Splicing moves the node without copying it, so the iterator in the map stays valid.
        m_use.splice(m_use.end(), m_use, found->second);
        return found->second->texture;
    }
    m_use.push_back({key, m_source(key, variant)});
    m_keys[key] = std::prev(m_use.end());
    // With a limit of 2, looking up 5, 6, 5 and then 7 drops 6. The new entry stands at the back,
    // so it is not the one evicted.
    if (m_use.size() > m_maxCount) {
        const Entry& oldest = m_use.front();
        HandleCloseSafe(oldest.texture);
        // The key is read from the list node, so this has to come before the pop.
        m_keys.erase(oldest.key);
        m_use.pop_front();
    }
    return m_use.back().texture;
}

// An unknown key is ignored. A forgotten one is loaded afresh at its next lookup.
void UiIconCache::Forget(uint32_t key) {
    auto found = m_keys.find(key);
    if (found == m_keys.end())
        return;
    HandleCloseSafe(found->second->texture);
    // The map entry holds the list position, so the list node goes first.
    m_use.erase(found->second);
    m_keys.erase(found);
}

// The cache stays usable and fills again on the next lookup.
void UiIconCache::Clear() {
    for (Entry& entry : m_use)
        HandleCloseSafe(entry.texture);
    m_use.clear();
    m_keys.clear();
}

namespace {

constexpr uint32_t UI_ICON_SKILL_TEXTURE_FLAGS = 80;

HGrTexture UiIconItemSource(uint32_t itemId, uint32_t) {
    return CompositeLoadItemUiTexture(itemId);
}

// A PvP item's icon: its entry's file or composite id (word 0), item flags
// (word 6) and dye colour (word 3), with the variant as the dye byte.
HGrTexture UiIconPvpSource(uint32_t key, uint32_t variant) {
    // Dividing drops the variant packed into the key: with UI_ICON_PVP_ITEMS as N, index 3 and
    // variant 2 make 3N + 2, which divides back to 3.
    const ConstItemPvp* pvp = ConstItemPvpGet(key / UI_ICON_PVP_ITEMS);
    return CompositeLoadUiTextureDyed(pvp->key, pvp->flags, pvp->subType, variant);
}

// An unlock's icon: its entry's file or composite id (word 0) and item
// flags (word 4).
HGrTexture UiIconUnlockSource(uint32_t unlockIndex, uint32_t) {
    const ConstItemPvpUnlock* unlock = ConstItemPvpGetUnlock(unlockIndex);
    return CompositeLoadUiTextureFlags(unlock->key, unlock->flags);
}

}  // namespace

namespace uiicon {

// A skill with no file gives null, which the cache then keeps.
HGrTexture UiIconSkillSource(uint32_t skill, uint32_t) {
    const uint32_t file = UiGetSkillIconFile(skill);
    if (!file)
        return nullptr;
    char16_t path[4];
    FileMakeArchivePathId(file, path);
    return GrTextureCreateFromFile(path, UI_ICON_SKILL_TEXTURE_FLAGS);
}

// Built in this order by the start-up list, destroyed in the reverse one.
UiIconCache* s_uiIconItems;
UiIconCache* s_uiIconPvpItems;
UiIconCache* s_uiIconUnlocks;
UiIconCache* s_uiIconSkills;

}  // namespace uiicon

using namespace uiicon;

namespace {

// The exit handler is a plain function pointer, so it can capture nothing; each lambda therefore
// names its own global cache.
void UiIconMake(UiIconCache** cache, unsigned maxCount, UiIconCache::Source source, void (*destroy)()) {
    *cache = new UiIconCache(maxCount, source);
    std::atexit(destroy);
}

// Gives the caller a handle of its own to close, one that outlasts eviction from the cache. Null
// passes through as no picture.
HGrTexture UiIconReferenced(HGrTexture texture) {
    return texture ? HandleDuplicate(texture) : nullptr;
}

// The skill images' overlays (frame, empty slot, elite, two marks) and the
// empty slot's picture, kept once loaded; both go with UiIconShutdown.
constexpr uint32_t UI_ICON_OVERLAY_FILE = 104946;
constexpr FrameImageDims UI_ICON_OVERLAY_ART = {256, 128};
constexpr unsigned UI_ICON_OVERLAYS = 5;
constexpr uint32_t UI_ICON_EMPTY_SKILL_FILE = 122685;
constexpr unsigned UI_ICON_EMPTY_SKILL_TEXTURE_FLAGS = 16;
// Copy flags of the frame module: bit 1 the upper layer, bit 0 blended.
constexpr unsigned UI_ICON_COPY_FRAME = 2;
constexpr unsigned UI_ICON_COPY_MARK = 3;
// The slot of a skill icon lies 4 texels into its file's picture.
constexpr FramePoint UI_ICON_SKILL_TEXPOS = {4, 4};

// Null before UiIconCreateSkillOverlays and again after UiIconShutdown.
HFrameImageList s_overlaysSkills;
// Loaded the first time an empty slot is drawn.
HGrTexture s_emptySkillTexture;

void UiIconOverlay(HFrameImageList list, unsigned index, unsigned overlay, unsigned copyFlags) {
    FrameImageListCopy(list, index, s_overlaysSkills, overlay, copyFlags);
}

}  // namespace

// The first cache stands for all four, as they are made together, so a repeated call neither
// replaces them nor registers the handlers twice.
void UiIconStartup() {
    if (s_uiIconItems)
        return;
    UiIconMake(&s_uiIconItems, UI_ICON_ITEMS_MAX, UiIconItemSource, [] {
        delete s_uiIconItems;
        // Nulling the pointer lets a later UiIconForget or UiIconShutdown skip the deleted cache.
        s_uiIconItems = nullptr;
    });
    UiIconMake(&s_uiIconPvpItems, UI_ICON_PVP_ITEMS_MAX, UiIconPvpSource, [] {
        delete s_uiIconPvpItems;
        s_uiIconPvpItems = nullptr;
    });
    UiIconMake(&s_uiIconUnlocks, UI_ICON_UNLOCKS_MAX, UiIconUnlockSource, [] {
        delete s_uiIconUnlocks;
        s_uiIconUnlocks = nullptr;
    });
    UiIconMake(&s_uiIconSkills, UI_ICON_SKILLS_MAX, UiIconSkillSource, [] {
        delete s_uiIconSkills;
        s_uiIconSkills = nullptr;
    });
}

HGrTexture UiIconGetItemTexture(uint32_t itemId) {
    ASSERT_TEXT(itemId, "itemId");
    return UiIconReferenced(s_uiIconItems->Lookup(itemId));
}

// The variant's bound also keeps keys apart: a variant equal to UI_ICON_PVP_ITEMS on index 3 would
// share its key with variant 0 of index 4.
HGrTexture UiIconGetPvpItemTexture(uint32_t pvpIndex, uint32_t variant) {
    ASSERT_TEXT(pvpIndex, "pvpIndex");
    // Indexes and variants come from servers.
    if (pvpIndex >= ITEM_PVP_ITEM_COUNT || variant >= UI_ICON_PVP_ITEMS) {
        LogMsg(2, "Icon: PvP item %u (variant %u) past the PvP item table; no picture", pvpIndex, variant);
        return nullptr;
    }
    return UiIconReferenced(s_uiIconPvpItems->Lookup(pvpIndex * UI_ICON_PVP_ITEMS + variant, variant));
}

HGrTexture UiIconGetUnlockTexture(uint32_t unlockIndex) {
    ASSERT_TEXT(unlockIndex, "unlockIndex");
    if (unlockIndex >= ITEM_PVP_UNLOCK_COUNT) {
        LogMsg(2, "Icon: unlock %u past the unlock table; no picture", unlockIndex);
        return nullptr;
    }
    return UiIconReferenced(s_uiIconUnlocks->Lookup(unlockIndex));
}

// Id 0 is a caller's error and asserts, while an id past the table is logged and gives null.
HGrTexture UiIconGetSkillTexture(uint32_t skill) {
    ASSERT_TEXT(skill, "skill");
    // Skill ids come from servers and templates.
    if (!ConstSkillIsValid(skill)) {
        LogMsg(2, "Icon: skill %u past the skill table; no picture", skill);
        return nullptr;
    }
    return UiIconReferenced(s_uiIconSkills->Lookup(skill));
}

// Does nothing before start-up or after the exit handler. Handles already given out are separate
// duplicates and are not closed here.
void UiIconForget(uint32_t itemId) {
    if (s_uiIconItems)
        s_uiIconItems->Forget(itemId);
}

// Forgets first, so that a window asking again on the message gets a new load and not the old
// texture. The item id travels as the pointer's value and must not be dereferenced.
void UiIconForgetAndNotify(uint32_t itemId) {
    UiIconForget(itemId);
    FrameBroadcastMsg(UI_MSG_ICON_FORGOTTEN, reinterpret_cast<void*>(uintptr_t(itemId)), nullptr);
}

// Only bit 0 of the flags is read; it picks between two layer set-ups. The list is not kept here,
// so the caller owns it.
HFrameImageList UiIconCreateImageList(unsigned count, uint32_t flags) {
    constexpr FrameImageDims dims = {UI_ICON_IMAGE_SIZE, UI_ICON_IMAGE_SIZE};
    HFrameImageList list;
    if (flags & 1) {
        list = FrameImageListCreateEmpty(15, 7, 18, dims, count);
        FrameImageListAdd(list, 0, 7, 18);
    } else {
        list = FrameImageListCreateEmpty(21, 0, 0x100000, dims, count);
        FrameImageListAdd(list, 0, 7, 0);
    }
    FrameImageListSetMaterialFlags(list, 2, 0);
    return list;
}

// A second call asserts unless UiIconShutdown came between.
void UiIconCreateSkillOverlays() {
    ASSERT_TEXT(!s_overlaysSkills, "!s_overlaysSkills");
    char16_t path[4];
    FileMakeArchivePathId(UI_ICON_OVERLAY_FILE, path);
    s_overlaysSkills = FrameImageListCreate(0, 7, 18, {UI_ICON_IMAGE_SIZE, UI_ICON_IMAGE_SIZE}, UI_ICON_OVERLAY_ART,
                                            path, UI_ICON_OVERLAYS);
}

// Builds the image from the bottom up: picture, frame or empty slot, marks, then dimming.
// UI_ICON_SKILL_EMPTY wins over the skill, and skill 0 without it draws overlay 1 alone.
void UiIconSetSkillImage(HFrameImageList list, unsigned index, uint32_t skill, uint32_t flags) {
    ASSERT_TEXT(s_overlaysSkills, "s_overlaysSkills");
    // Skill ids come from servers and templates: one past the table draws
    // as no skill.
    if (skill && !ConstSkillIsValid(skill)) {
        LogMsg(2, "Icon: skill %u past the skill table; drawn as no skill", skill);
        // Also keeps the bad id away from the cache and ConstSkillGet below.
        skill = 0;
    }
    if (flags & UI_ICON_SKILL_EMPTY) {
        // A failed load leaves this null, so the next empty slot tries again.
        if (!s_emptySkillTexture) {
            char16_t path[4];
            FileMakeArchivePathId(UI_ICON_EMPTY_SKILL_FILE, path);
            s_emptySkillTexture = GrTextureCreateFromFile(path, UI_ICON_EMPTY_SKILL_TEXTURE_FLAGS);
        }
        FrameImageListSetImage(list, index, s_emptySkillTexture, {0, 0}, 0);
        UiIconOverlay(list, index, 0, UI_ICON_COPY_FRAME);
    } else if (skill) {
        // A skill without a picture (no file yet) shows the frame alone.
        if (HGrTexture icon = s_uiIconSkills->Lookup(skill))
            FrameImageListSetImage(list, index, icon, UI_ICON_SKILL_TEXPOS, 0);
        UiIconOverlay(list, index, 0, UI_ICON_COPY_FRAME);
        if (ConstSkillGet(skill)->flags & SKILLFLAG_ELITE)
            UiIconOverlay(list, index, 2, UI_ICON_COPY_MARK);
    } else {
        UiIconOverlay(list, index, 1, UI_ICON_COPY_FRAME);
    }
    if (flags & UI_ICON_SKILL_MARK_4)
        UiIconOverlay(list, index, 4, UI_ICON_COPY_MARK);
    if (flags & UI_ICON_SKILL_MARK_3)
        UiIconOverlay(list, index, 3, UI_ICON_COPY_MARK);
    // Comes last because it takes the image as built so far, adjusts that copy and sets it back.
    if (flags & UI_ICON_SKILL_DIMMED) {
        FramePoint dims, pos;
        HGrTexture image = FrameImageListCreateImageTexture(list, index, &dims, &pos);
        if (image) {
            GrTextureAdjust(image, 0, 1, 0, 0.25f, 1);
            FrameImageListSetImage(list, index, image, {0, 0}, 0);
            // This texture was made here, so it is closed here; the icon from the cache above is
            // not, as the cache still owns it.
            HandleClose(image);
        }
    }
}

// Bypasses the caches, so each call loads the file again. If the load fails, the frame is still
// drawn.
void UiIconSetImageFromFile(HFrameImageList list, unsigned index, const char16_t* filename) {
    ASSERT_TEXT(filename && filename[0], "filename && filename[0]");
    ASSERT_TEXT(s_overlaysSkills, "s_overlaysSkills");
    if (HGrTexture picture = GrTextureCreateFromFile(filename, UI_ICON_SKILL_TEXTURE_FLAGS)) {
        FrameImageListSetImage(list, index, picture, {0, 0}, 0);
        HandleClose(picture);
    }
    UiIconOverlay(list, index, 0, UI_ICON_COPY_FRAME);
}

// Clearing the pointers lets the overlays be created again. The caches are emptied but not
// deleted, since their exit handlers do that, and the null check covers a shutdown without a
// start-up.
void UiIconShutdown() {
    HandleCloseSafe(s_overlaysSkills);
    s_overlaysSkills = nullptr;
    HandleCloseSafe(s_emptySkillTexture);
    s_emptySkillTexture = nullptr;
    for (UiIconCache* cache : {s_uiIconItems, s_uiIconPvpItems, s_uiIconUnlocks, s_uiIconSkills})
        if (cache)
            cache->Clear();
}

// Lends the cache itself, which stays owned here; null until UiIconStartup has run.
UiIconCache* UiIconGetItemCache() {
    return s_uiIconItems;
}
