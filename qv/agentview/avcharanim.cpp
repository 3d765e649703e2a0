/*
 * Turns a model's sorted sequence list into groups and answers which sequence a character should
 * play. AvCharAnimGet finds or builds the object for a model file; ResolveSlot then searches the
 * groups on the first request for a pair and keeps the group's index, or the failure, in m_slots,
 * while the variant is drawn anew on each call. The objects live in s_cache, which Get, Release
 * and Shutdown change together with the reference counts. Each Get needs one Release, and Shutdown
 * must come after the last of them.
 */
#include "qv/agentview/avcharanim.h"

#include <algorithm>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/log.h"
#include "base/rtl/random.h"
#include "base/rtl/str.h"
#include "base/rtl/time.h"
#include "engine/model/model.h"
#include "qv/agentview/avseq.h"

namespace avcharanim {

// An object is in the table for as long as the cache holds it, and on the idle list as well while
// its reference count is 1.
struct Cache {
    CHashTableDecl<CAvCharAnim, &CAvCharAnim::m_hashLink> table;
    CListDecl<CAvCharAnim, &CAvCharAnim::m_idleLink> idle;  // held by the cache alone
    uint32_t lastPurge = 0;
    bool purged = false;  // lastPurge is set
    uint32_t (*clock)() = nullptr;
};
Cache s_cache;

uint32_t Now() {
    return s_cache.clock ? s_cache.clock() : TimeGetMs();
}

// Wrap-safe: a is at or after b.
bool AtOrAfter(uint32_t a, uint32_t b) {
    return int32_t(a - b) >= 0;
}

void Purge() {
    uint32_t now = Now();
    if (s_cache.purged && !AtOrAfter(now, s_cache.lastPurge + CHAR_ANIM_PURGE_MS))
        return;
    s_cache.purged = true;
    s_cache.lastPurge = now;
    CAvCharAnim* next = nullptr;
    for (CAvCharAnim* anim = s_cache.idle.Head(); anim; anim = next) {
        // Read before the release below, which may destroy anim and its links.
        next = s_cache.idle.Next(anim);
        // The keep time is inclusive: an object released at 1000 stays at 61000 and goes at 61001.
        if (!AtOrAfter(anim->m_releaseTime + CHAR_ANIM_KEEP_MS, now)) {
            anim->m_idleLink.Unlink();
            anim->m_hashLink.Unlink();
            anim->Release();
        }
    }
}

// Group 253 becomes 254 and group 254 becomes 256, stepping over 255. DecodeGroup reverses this
// and must not be given 0 or 255.
uint32_t EncodeGroup(unsigned group) {
    return group + 1 < CHAR_ANIM_SLOT_NONE ? group + 1 : group + 2;
}
unsigned DecodeGroup(uint32_t entry) {
    return entry < CHAR_ANIM_SLOT_NONE ? entry - 1 : entry - 2;
}

bool IsIdleVariant(uint32_t id) {
    // A cheap sieve before the search; the unsigned subtraction wraps for ids below 0x30000000.
    if ((id - 0x30000000u) % 23 != CHAR_IDLE_VARIANT_REMAINDER)
        return false;
    return std::binary_search(g_charIdleVariants, g_charIdleVariants + CHAR_IDLE_VARIANTS, id);
}

}  // namespace avcharanim

uint32_t AvCharAnimSequenceId(uint32_t baseId, unsigned weaponClass) {
    ASSERT(weaponClass < CHAR_WEAPON_CLASSES);
    return AvSeqLetterVariant(baseId, g_charWeaponClasses[weaponClass].letter);
}

// ---------------------------------------------------------------- the object

CAvCharAnim::CAvCharAnim(const char16_t* name, HModel model, bool idleVariants) {
    StrCopy(m_name, name, CHAR_ANIM_NAME_CHARS);
    SetString(m_name);
    std::fill(m_slots, m_slots + CHAR_ANIM_SLOTS, CHAR_ANIM_SLOT_UNRESOLVED);

    CArray<uint32_t> keys;
    ModelGetAttachKeys(model, &keys);
    for (uint32_t key : keys)
        m_attachKeys.Add(int32_t(key));
    // Sorted as signed numbers because HasKey searches with the same cast; an unsigned order would
    // put keys with the top bit set in the wrong place.
    std::sort(m_attachKeys.begin(), m_attachKeys.end());

    CArray<uint32_t> ids;
    ModelGetSequenceArray(model, &ids);
    for (unsigned i = 0; i < ids.Count(); ++i) {
        // Only neighbours are merged, so equal ids must be adjacent: 10, 10, 12 gives {10, 0, 2}
        // and {12, 2, 1}. FindGroup also relies on the ascending order.
        if (m_dataArray.Count() && m_dataArray.Top().id == ids[i])
            ++m_dataArray.Top().count;
        else
            m_dataArray.Add({ids[i], i, 1});
    }
    // A downloaded file may name more ids than the slot cache can hold:
    // its characters play no animation rather than a wrong one.
    if (m_dataArray.Count() >= CHAR_ANIM_GROUP_LIMIT) {
        LogMsgW(2, u"Model %s: %u sequence ids; no character animations", m_name, m_dataArray.Count());
        m_dataArray.Free();
    }
    if (idleVariants)
        for (const Group& group : m_dataArray)
            if (avcharanim::IsIdleVariant(group.id))
                m_idleVariants.Add(group.id);
}

const CAvCharAnim::Group* CAvCharAnim::FindGroup(uint32_t sequenceId) const {
    const Group* begin = m_dataArray.begin();
    const Group* end = m_dataArray.end();
    const Group* at =
        std::lower_bound(begin, end, sequenceId, [](const Group& g, uint32_t id) { return g.id < id; });
    return at != end && at->id == sequenceId ? at : nullptr;
}

uint32_t CAvCharAnim::SlotEntry(unsigned weaponClass, unsigned animation) const {
    unsigned index = weaponClass + animation * CHAR_WEAPON_CLASSES;
    ASSERT_TEXT(index < CHAR_ANIM_SLOTS, "index < m_count");
    return m_slots[index];
}

bool CAvCharAnim::ResolveSlot(unsigned weaponClass, unsigned animation, uint32_t* seqId, int* seqIndex) {
    ASSERT(weaponClass < CHAR_WEAPON_CLASSES);
    unsigned index = weaponClass + animation * CHAR_WEAPON_CLASSES;
    ASSERT_TEXT(index < CHAR_ANIM_SLOTS, "index < m_count");
    // A reference, so that the result written below stays in the cache.
    uint32_t& entry = m_slots[index];
    *seqId = CHAR_SEQ_NONE;
    *seqIndex = 0;
    if (entry == CHAR_ANIM_SLOT_NONE)
        return false;
    if (entry == CHAR_ANIM_SLOT_UNRESOLVED) {
        const CharAnimRow& row = g_charAnimTable[animation];
        const uint8_t* order = g_charWeaponClasses[weaponClass].order;
        const Group* found = nullptr;
        for (uint32_t base : {row.baseA, row.baseB}) {
            // -1 is no id; the other negative ids never resolve.
            if (int32_t(base) < 0)
                continue;
            for (unsigned attempt = 0; attempt <= SEQ_FALLBACKS && !found; ++attempt) {
                uint32_t id = AvSeqFallback(base, attempt);
                if (id == AV_SEQ_NONE)
                    continue;
                // An exact row tries order[0] alone on attempt 0 and also skips the sweep over the
                // remaining classes; later attempts search all classes.
                unsigned classes = attempt == 0 && row.exact ? 1 : CHAR_WEAPON_ORDER;
                for (unsigned i = 0; i < classes && !found; ++i)
                    found = FindGroup(AvCharAnimSequenceId(id, order[i]));
                if (classes == CHAR_WEAPON_ORDER)
                    for (unsigned w = 0; w < CHAR_WEAPON_CLASSES && !found; ++w)
                        if (std::find(order, order + CHAR_WEAPON_ORDER, w) == order + CHAR_WEAPON_ORDER)
                            found = FindGroup(AvCharAnimSequenceId(id, w));
            }
            if (found)
                break;
        }
        if (!found) {
            // The failure is stored too, so a pair the model lacks is searched for only once.
            entry = CHAR_ANIM_SLOT_NONE;
            return false;
        }
        entry = avcharanim::EncodeGroup(unsigned(found - m_dataArray.begin()));
    }
    const Group& group = m_dataArray[avcharanim::DecodeGroup(entry)];
    *seqId = group.id;
    *seqIndex = int(group.first + (group.count >= 2 ? RandomUnsigned() % group.count : 0));
    return true;
}

// Neither the slot cache nor the fallback ids are used here, and the first variant is taken, not a
// random one.
bool CAvCharAnim::FindSkillSequence(unsigned weaponClass, uint32_t baseId, int* seqIndex) const {
    ASSERT(weaponClass < CHAR_WEAPON_CLASSES);
    const uint8_t* order = g_charWeaponClasses[weaponClass].order;
    const uint32_t ids[] = {AvCharAnimSequenceId(baseId, weaponClass), AvCharAnimSequenceId(baseId, order[1]),
                            AvCharAnimSequenceId(baseId, order[2]), AvSeqLetterVariant(baseId, 'u')};
    for (uint32_t id : ids) {
        if (const Group* group = FindGroup(id)) {
            *seqIndex = int(group->first);
            return true;
        }
    }
    *seqIndex = 0;
    return false;
}

bool CAvCharAnim::HasKey(uint32_t key) const {
    return std::binary_search(m_attachKeys.begin(), m_attachKeys.end(), int32_t(key));
}

uint32_t CAvCharAnim::RandomIdleVariant() const {
    if (!m_idleVariants.Count())
        return CHAR_SEQ_NONE;
    return m_idleVariants[RandomUnsigned() % m_idleVariants.Count()];
}

// ---------------------------------------------------------------- the cache

CAvCharAnim* AvCharAnimGet(HModel model, bool idleVariants) {
    using namespace avcharanim;
    // Runs before the lookup, so an object past its keep time is dropped and built anew even when
    // it is the one asked for.
    Purge();
    char16_t name[CHAR_ANIM_NAME_CHARS];
    ModelGetFileName(model, CHAR_ANIM_NAME_CHARS, name);
    // idleVariants counts only when the object is built; a later call with another value gets the
    // existing object unchanged.
    CAvCharAnim* anim = s_cache.table.Find(CHashKeyStrI(name));
    if (anim) {
        anim->m_idleLink.Unlink();
    } else {
        anim = new CAvCharAnim(name, model, idleVariants);
        s_cache.table.Add(anim);
        anim->AddRef();  // the cache's
    }
    // The caller's reference: a new object leaves here with two, a reused idle one goes from one
    // to two.
    anim->AddRef();
    return anim;
}

void AvCharAnimRelease(CAvCharAnim* anim) {
    using namespace avcharanim;
    Purge();
    ASSERT(anim);
    // The cache always holds one: the caller's was not the last.
    ASSERT(anim->RefCount() >= 2);
    anim->Release();
    // One left means the cache's alone: the keep time starts now.
    if (anim->RefCount() == 1) {
        anim->m_releaseTime = Now();
        s_cache.idle.InsertTail(anim);
    }
}

void AvCharAnimShutdown() {
    using namespace avcharanim;
    while (CAvCharAnim* anim = s_cache.table.Head()) {
        ASSERT_TEXT(anim->RefCount() == 1, "ptr->GetRefCount() == 1");
        anim->m_idleLink.Unlink();
        anim->m_hashLink.Unlink();
        anim->Release();
    }
    s_cache.purged = false;
}

void AvCharAnimSetClock(uint32_t (*clock)()) {
    avcharanim::s_cache.clock = clock;
    // The last purge time came from the previous clock and cannot be compared with the new one, so
    // the next purge runs at once.
    avcharanim::s_cache.purged = false;
}

unsigned AvCharAnimGetCachedCount() {
    unsigned count = 0;
    for (CAvCharAnim* anim = avcharanim::s_cache.table.Head(); anim; anim = avcharanim::s_cache.table.Next(anim))
        ++count;
    return count;
}
