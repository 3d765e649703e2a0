// Character animation data: which model sequence plays each of the 63
// character animations for each of the 12 weapon classes.
//
// A model's sequences are named by 32-bit ids; the id of an animation's base
// id B for weapon class w is (B x 23 + L(w) - 0x20000000) mod 2^32, L the
// class letter's number (AvSeqLetterVariant). CAvCharAnim holds, per model
// file, the model's sequences grouped by id (the list is sorted by id, equal
// ids are variants of one another), its attachment keys, and a cache of the
// resolved group of every (animation, weapon class) pair: resolving tries
// the animation's base ids, each with its fallback ids (AvSeqFallback), and
// for each id the class's fallback order, then the classes outside it. A
// pair is resolved once per model file; all views of the file share it.
//
// The objects are reference-counted and cached by file name (ASCII case
// ignored): the cache holds one reference, each user one more. An object
// only the cache holds waits on the idle list and is dropped 60 s after its
// last user let it go (looked at, at most every 15 s, when objects are got
// or released); a user who comes back within that time takes it again.
//
// The tables (weapon classes, animations, locomotion rows, poses, idle
// variants) are generated from avcharanim.txt by tools/avanimgen.py.
//
// Game thread only.
#pragma once

#include <cstdint>

#include "base/rtl/array.h"
#include "base/rtl/handle.h"
#include "base/rtl/hash.h"
#include "base/rtl/list.h"

using HModel = HHandle;

inline constexpr unsigned CHAR_ANIMATIONS = 63;
inline constexpr unsigned CHAR_ANIMATION_NONE = 63;  // no current animation
inline constexpr unsigned CHAR_WEAPON_CLASSES = 12;
inline constexpr unsigned CHAR_WEAPON_ORDER = 8;  // classes of a fallback order
inline constexpr unsigned CHAR_ANIM_SLOTS = CHAR_ANIMATIONS * CHAR_WEAPON_CLASSES;
inline constexpr unsigned CHAR_LOCO_ROWS = 5;
inline constexpr unsigned CHAR_POSES = 6;  // pose byte 0 (none) to 5
inline constexpr unsigned CHAR_IDLE_VARIANTS = 6;
// An idle variant's id: ((id - 0x30000000) mod 2^32) mod 23 is this.
inline constexpr uint32_t CHAR_IDLE_VARIANT_REMAINDER = 4;
inline constexpr uint32_t CHAR_SEQ_NONE = 0xFFFFFFFF;  // no base id, no sequence id
// Groups a model may have (a model file with more gets none, logged).
inline constexpr unsigned CHAR_ANIM_GROUP_LIMIT = 1u << 16;
// The idle list: objects released longer ago than the keep time go, looked
// at no more often than the purge interval (milliseconds).
inline constexpr uint32_t CHAR_ANIM_KEEP_MS = 60000;
inline constexpr uint32_t CHAR_ANIM_PURGE_MS = 15000;
inline constexpr unsigned CHAR_ANIM_NAME_CHARS = 260;

// Locomotion rows (g_charLocomotion).
enum : unsigned {
    CHAR_LOCO_STATUS,      // status bit 0x8
    CHAR_LOCO_RUN_PLAYER,  // a player running at speed^2 >= 99225
    CHAR_LOCO_RUN_COMBAT,  // speed^2 >= 22500 in combat stance
    CHAR_LOCO_RUN,         // speed^2 >= 22500
    CHAR_LOCO_WALK,        // slower
};

struct CharWeaponClass {
    char letter;
    uint8_t order[CHAR_WEAPON_ORDER];  // the class itself first
};
struct CharAnimRow {
    uint32_t baseA, baseB;  // CHAR_SEQ_NONE: none; other negatives never resolve
    uint16_t priority;
    uint8_t exact;  // 1: the first attempt tries the held class only
    uint32_t set;   // animation flags set while it plays
    uint32_t set2;
    uint32_t keep;  // 0x20: the ready bit is not cleared when it starts
    uint8_t seqFlags;  // the model's play flags of its sequence
};
extern const CharWeaponClass g_charWeaponClasses[CHAR_WEAPON_CLASSES];
extern const CharAnimRow g_charAnimTable[CHAR_ANIMATIONS];
extern const uint8_t g_charLocomotion[CHAR_LOCO_ROWS][8];
extern const uint32_t g_charPoseSequences[CHAR_POSES];  // 0: none
extern const uint32_t g_charIdleVariants[CHAR_IDLE_VARIANTS];  // ascending

// The sequence id of base id B for a weapon class.
uint32_t AvCharAnimSequenceId(uint32_t baseId, unsigned weaponClass);

// Slot cache entries: not resolved yet, no sequence; a resolved group is
// stored as its index plus one, and from 254 on plus two, so that neither
// value above names a group.
inline constexpr uint32_t CHAR_ANIM_SLOT_UNRESOLVED = 0;
inline constexpr uint32_t CHAR_ANIM_SLOT_NONE = 255;

class CAvCharAnim : public CHandleObject, public CHashKeyStrI {
public:
    struct Group {
        uint32_t id;
        uint32_t first;  // sequence index of the first variant
        uint32_t count;
    };

    // The group of the pair (resolved on first use): its id and one of its
    // sequence indices (a random one of two or more). False, with id
    // CHAR_SEQ_NONE and index 0, when the model has none.
    bool ResolveSlot(unsigned weaponClass, unsigned animation, uint32_t* seqId, int* seqIndex);
    // The first sequence index of base id B for the class, then the second
    // and third class of its order, then class 'u'; false and 0 when none.
    bool FindSkillSequence(unsigned weaponClass, uint32_t baseId, int* seqIndex) const;
    bool HasKey(uint32_t key) const;
    // A random idle variant's sequence id, CHAR_SEQ_NONE when the model has
    // none (or was got without them).
    uint32_t RandomIdleVariant() const;
    // The group of a sequence id, null when the model has none.
    const Group* FindGroup(uint32_t sequenceId) const;

    const char16_t* Name() const { return m_name; }
    uint32_t SlotEntry(unsigned weaponClass, unsigned animation) const;
    const CArray<Group>& Groups() const { return m_dataArray; }
    const CArray<uint32_t>& IdleVariants() const { return m_idleVariants; }

    CHashLink m_hashLink;
    CListLink m_idleLink;
    uint32_t m_releaseTime = 0;

private:
    friend CAvCharAnim* AvCharAnimGet(HModel model, bool idleVariants);
    CAvCharAnim(const char16_t* name, HModel model, bool idleVariants);

    char16_t m_name[CHAR_ANIM_NAME_CHARS];
    uint32_t m_slots[CHAR_ANIM_SLOTS];
    CArray<Group> m_dataArray;
    CArray<uint32_t> m_idleVariants;
    CArray<int32_t> m_attachKeys;  // ascending as signed numbers
};

// The shared object of the model's file (built on first use from the
// model's sequences and attachment keys, so the model must be built); the
// caller holds one reference.
CAvCharAnim* AvCharAnimGet(HModel model, bool idleVariants);
// Drops the caller's reference.
void AvCharAnimRelease(CAvCharAnim* anim);
// At the module's end: every object must be the cache's alone.
void AvCharAnimShutdown();

// Tests: the millisecond clock (null: TimeGetMs), and the cache's count.
void AvCharAnimSetClock(uint32_t (*clock)());
unsigned AvCharAnimGetCachedCount();
