/*
 * Keeps the account's unlocks in a record of the current property context and changes them as the
 * account channel's messages arrive. A handler decodes its record word by word, masks or refuses
 * an index or count past its bound, changes the sets and only then broadcasts, so a listener that
 * reads back finds the new state. PvP unlocks are held as a bit set, entries sorted by unlock, and
 * one word pool that the entries point into by offset and count. Message 27 stages a bulk list in
 * a second such list, and 28 puts it in place of the committed one.
 */
#include "qv/account/accountcli.h"

#include <algorithm>
#include <utility>

#include "base/rtl/bytes.h"
#include "base/rtl/log.h"
#include "base/rtl/prop.h"
#include "engine/frame/frame.h"
#include "qv/account/accountctx.h"
#include "qv/account/accounttemplate.h"
#include "qv/account/accountmsggen.h"
#include "qv/const/constitem.h"
#include "qv/const/constskill.h"
#include "qv/item/itemcli.h"
#include "qv/net/cli/lscli.h"

uint32_t AccountCliGetFeatureRemaining(uint16_t feature) {
    return GcGetAccountFeatureCount(feature);
}

namespace {

// Fields of the records the message layer hands the handlers: the id word,
// then every field in a word of its own; a count before its elements.
constexpr uint32_t REC_FIELD1 = 4, REC_FIELD2 = 8, REC_FIELD3 = 12, REC_FIELD4 = 16, REC_FIELD5 = 20;
constexpr uint32_t TEXT_ROOM = 122;
// Eight words hold flags 0 to 255, the range to which 17 and 24 mask their flag index.
constexpr uint32_t FLAG_WORDS = 8, SKILL_WORDS = 128;

// The committed pool never holds more than every unlock at its most.
constexpr uint32_t POOL_BOUND = ITEM_PVP_UNLOCK_COUNT * ACCOUNT_PVP_WORDS;

// Handlers pass pointers to their own locals, so a payload is gone once the handler returns; a
// listener that needs it later has to copy it.
void Broadcast(uint32_t msg, void* payload) {
    FrameBroadcastMsg(msg, payload, nullptr);
}

void FreeList(AccountPvpList& list) {
    list = AccountPvpList();
}

// The bit sets come whole: the words as given, less the zero words at
// their end.
void ReplaceBits(CBitArray& bits, const uint8_t* r, uint32_t room) {
    const uint32_t count = ByteLoadLe32(r + REC_FIELD1);
    // The count is checked before the set is touched, so a refused record leaves the old bits as
    // they were.
    if (count > room) {
        LogMsg(2, "Account: a set of %u words where %u fit; ignored", count, room);
        return;
    }
    // Only one bits are set after the emptying, so the set grows no further than its last nonzero
    // word: the words 5, 0, 0 leave a set of one word.
    bits.Trim(0);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t word = ByteLoadLe32(r + REC_FIELD2 + 4 * i);
        for (uint32_t b = 0; b < 32; ++b)
            if (word >> b & 1)
                bits.Set(i * 32 + b);
    }
}

// Needs the entries sorted by unlock. The result is the first entry not below the unlock, which
// may be the end or another unlock, so callers compare before they use it; it is also the place
// where a new entry keeps the order.
std::vector<AccountPvpEntry>::iterator FindEntry(std::vector<AccountPvpEntry>& entries, uint32_t unlock) {
    return std::lower_bound(entries.begin(), entries.end(), unlock,
                            [](const AccountPvpEntry& e, uint32_t u) { return e.unlock < u; });
}

bool UnlockIsValid(uint32_t unlock, const char* op) {
    if (unlock < ITEM_PVP_UNLOCK_COUNT)
        return true;
    LogMsg(2, "Account: %s of PvP unlock %u, past the unlock table; ignored", op, unlock);
    return false;
}

bool SkillIsValid(uint32_t skill, const char* op) {
    if (skill < CONST_SKILLS)
        return true;
    LogMsg(2, "Account: %s of skill %u, past the skill table; ignored", op, skill);
    return false;
}

// An unlock and its modifier words, as 26 and 27 carry them: the unlock,
// then at offset the words' count and one word per item.
struct PvpWords {
    uint32_t unlock = 0;
    std::vector<uint32_t> words;
};

// The offset is where the count stands: 12 for message 26, which has a word between unlock and
// count, and 8 for 27. With 12, the first modifier word is read at 16. On false, out may already
// hold the unlock but no words.
bool ReadPvpWords(const uint8_t* r, uint32_t offset, const char* op, PvpWords* out) {
    out->unlock = ByteLoadLe32(r + REC_FIELD1);
    if (!UnlockIsValid(out->unlock, op))
        return false;
    const uint32_t count = ByteLoadLe32(r + offset);
    // Checked before the resize, so a count from the record can neither size a huge vector nor
    // lead the loop past the record.
    if (count > ACCOUNT_PVP_WORDS) {
        LogMsg(2, "Account: PvP unlock %u with %u modifier words; ignored", out->unlock, count);
        return false;
    }
    out->words.resize(count);
    for (uint32_t i = 0; i < count; ++i)
        out->words[i] = ByteLoadLe32(r + offset + 4 + 4 * i);
    return true;
}

// Drops the words no entry refers to, keeping the entries' order; the
// entry skip (or none) is about to take new words and keeps none.
void CompactPool(AccountPvpList& list, const AccountPvpEntry* skip) {
    std::vector<uint32_t> pool;
    for (AccountPvpEntry& e : list.entries) {
        // Compared by address, so skip has to point into this list's own entries.
        if (&e == skip) {
            e.first = 0;
            e.count = 0;
            continue;
        }
        // The new offset waits in a local because the copy below still needs the old e.first.
        const uint32_t first = uint32_t(pool.size());
        pool.insert(pool.end(), list.pool.begin() + e.first, list.pool.begin() + e.first + e.count);
        e.first = first;
    }
    list.pool.swap(pool);
}

// Appends the words for entry e, compacting first where the pool would
// pass its bound.
void AppendWords(AccountPvpList& list, AccountPvpEntry& e, const uint32_t* words, uint32_t count) {
    // Compacting always makes enough room: the other entries number at most ITEM_PVP_UNLOCK_COUNT
    // - 1 with at most ACCOUNT_PVP_WORDS words each, which leaves a full share for e. The words
    // must not lie in list.pool, which is replaced here and may move when it grows.
    if (list.pool.size() + count > POOL_BOUND)
        CompactPool(list, &e);
    // Read after the compaction, which changes the pool's size.
    e.first = uint32_t(list.pool.size());
    e.count = count;
    list.pool.insert(list.pool.end(), words, words + count);
}

}  // namespace

// ---------------------------------------------------------------- life cycle

void AccountCliContextRegister() {
    PropRegisterCreate(PROP_SLOT_ACCOUNT, AccountCliContextCreate);
    PropRegisterDestroy(PROP_SLOT_ACCOUNT, AccountCliContextDestroy);
}

void* AccountCliContextCreate() {
    auto* context = new AccountCliContext;
    context->templates = AccountTemplateStoreCreate();
    return context;
}

void AccountCliContextDestroy(void* context) {
    auto* account = static_cast<AccountCliContext*>(context);
    // The template store hangs off the record, so it goes first; the delete below accepts null by
    // itself.
    if (account)
        AccountTemplateStoreDestroy(account->templates);
    delete account;
}

AccountCliContext& AccountCliCtx() {
    auto* context = static_cast<AccountCliContext*>(PropGet(PROP_SLOT_ACCOUNT));
    if (!context) {
        // A thread outside the event contexts (start-up, tests) keeps its
        // record in the default context.
        context = static_cast<AccountCliContext*>(AccountCliContextCreate());
        PropSet(PROP_SLOT_ACCOUNT, context);
    }
    return *context;
}

void AccountCliOnConnect() {}

void AccountCliReset() {
    // A commit that comes next without new entries would put an empty list in place of the
    // committed one.
    FreeList(AccountCliCtx().pending);
}

// ---------------------------------------------------------------- reads

const CBitArray& AccountCliGetPvpUnlocks(const CBitArray** out) {
    // The reference is to the live set in the record, so later messages change what its holder
    // sees.
    const CBitArray& bits = AccountCliCtx().pvp.bits;
    if (out)
        *out = &bits;
    return bits;
}

bool AccountCliPvpUnlocksCommitted() {
    // Set by message 28 alone, even for an empty list; single changes by 26 leave it as it is.
    return AccountCliCtx().state & ACCOUNT_STATE_PVP_COMMITTED;
}

const CBitArray& AccountCliGetSkillUnlocks(const CBitArray** out) {
    const CBitArray& bits = AccountCliCtx().skills;
    if (out)
        *out = &bits;
    return bits;
}

const char16_t* AccountCliPvpUnlockName(uint32_t unlockIndex, uint32_t flags, const char16_t** name,
                                        const char16_t** description) {
    if (name)
        *name = nullptr;
    if (description)
        *description = nullptr;
    uint32_t count = 0;
    const uint32_t* words = nullptr;
    AccountPvpList& pvp = AccountCliCtx().pvp;
    // A set bit whose entry is missing goes on with no words at all, not with the table's
    // defaults.
    if (unlockIndex < ITEM_PVP_UNLOCK_COUNT && pvp.bits.BitTest(unlockIndex)) {
        auto e = FindEntry(pvp.entries, unlockIndex);
        if (e != pvp.entries.end() && e->unlock == unlockIndex) {
            count = e->count;
            words = pvp.pool.data() + e->first;
        }
    } else if (unlockIndex < ITEM_PVP_UNLOCK_COUNT) {
        const ConstItemPvpUnlock* entry = ConstItemPvpGetUnlock(unlockIndex);
        words = entry->modifiers;
        count = words ? entry->modifierCount : 0;
    }
    // An index past the table is the item client's to refuse.
    return ItemCliGetPvpUnlockName(unlockIndex, flags, count, words, name, description);
}

// ---------------------------------------------------------------- messages

int AccountCliOnMsg17(const uint8_t* r, void*) {
    // The mask keeps the flag below 256, so 0x146 clears flag 0x46. The broadcast follows even if
    // the flag was not set.
    AccountUiIndex flag{ByteLoadLe32(r + REC_FIELD1) & 0xFF};
    AccountCliCtx().flags.ClearBit(flag.index);
    Broadcast(UI_MSG_ACCOUNT_FLAG_CLEARED, &flag);
    return 1;
}

int AccountCliOnMsg24(const uint8_t* r, void*) {
    AccountUiFlag flag{ByteLoadLe32(r + REC_FIELD1) & 0xFF, ByteLoadLe32(r + REC_FIELD2),
                       ByteLoadLe32(r + REC_FIELD3), ByteLoadLe32(r + REC_FIELD4)};
    AccountCliCtx().flags.Set(flag.flag);
    // A nonzero fifth field makes the change silent: the flag is stored but not announced.
    if (!ByteLoadLe32(r + REC_FIELD5))
        Broadcast(UI_MSG_ACCOUNT_FLAG_SET, &flag);
    return 1;
}

int AccountCliOnMsg25(const uint8_t* r, void*) {
    // A refused set is announced too. The message has no payload, so listeners read the flags
    // again and find the old ones.
    ReplaceBits(AccountCliCtx().flags, r, FLAG_WORDS);
    Broadcast(UI_MSG_ACCOUNT_FLAGS, nullptr);
    return 1;
}

int AccountCliOnMsg18(const uint8_t* r, void*) {
    AccountUiIndex unlock{ByteLoadLe32(r + REC_FIELD1)};
    if (!UnlockIsValid(unlock.index, "removal"))
        return 1;
    AccountPvpList& pvp = AccountCliCtx().pvp;
    if (!pvp.bits.BitTest(unlock.index))
        return 1;
    pvp.bits.ClearBit(unlock.index);
    auto e = FindEntry(pvp.entries, unlock.index);
    // Only the entry goes. Its words stay in the pool, unreferenced, until a compaction or a
    // commit.
    if (e != pvp.entries.end() && e->unlock == unlock.index)
        pvp.entries.erase(e);
    else
        LogMsg(2, "Account: removal of PvP unlock %u, which has no entry", unlock.index);
    Broadcast(UI_MSG_ACCOUNT_PVP_REMOVED, &unlock);
    return 1;
}

int AccountCliOnMsg26(const uint8_t* r, void*) {
    PvpWords m;
    if (!ReadPvpWords(r, REC_FIELD3, "a change", &m))
        return 1;
    const uint32_t unlock = m.unlock, count = uint32_t(m.words.size());
    const uint32_t* words = m.words.data();
    AccountPvpList& pvp = AccountCliCtx().pvp;
    pvp.bits.Set(unlock);
    auto e = FindEntry(pvp.entries, unlock);
    // Three cases: the same number of words overwrites the old ones in place, another number
    // appends and repoints the entry, and an unknown unlock first gets an empty entry at its
    // sorted place. Only the last two make the pool grow.
    if (e != pvp.entries.end() && e->unlock == unlock && e->count == count)
        std::copy(words, words + count, pvp.pool.begin() + e->first);
    else if (e != pvp.entries.end() && e->unlock == unlock)
        AppendWords(pvp, *e, words, count);
    else
        AppendWords(pvp, *pvp.entries.insert(e, AccountPvpEntry{unlock, 0, 0}), words, count);
    // The silent mark is looked at after the change, so it holds back the announcement and never
    // the update.
    if (ByteLoadLe32(r + REC_FIELD2))
        return 1;
    AccountUiPvpUnlock note{unlock, nullptr, nullptr, ConstItemPvpGetUnlock(unlock)->key};
    // Built from the words just received, so the announced name matches the new modifiers.
    ItemCliGetPvpUnlockName(unlock, 1, count, words, &note.name, &note.description);
    Broadcast(UI_MSG_ACCOUNT_PVP_SET, &note);
    return 1;
}

int AccountCliOnMsg27(const uint8_t* r, void*) {
    PvpWords m;
    if (!ReadPvpWords(r, REC_FIELD2, "a listed entry", &m))
        return 1;
    AccountPvpList& pending = AccountCliCtx().pending;
    // The committed entries are searched by unlock: a list out of order
    // would hide some of them.
    if (!pending.entries.empty() && pending.entries.back().unlock >= m.unlock) {
        LogMsg(2, "Account: listed PvP unlock %u after %u; ignored", m.unlock, pending.entries.back().unlock);
        return 1;
    }
    pending.bits.Set(m.unlock);
    // The pool's size is taken before the words go in, so it is the offset of the first of them.
    // Strictly rising valid unlocks also keep this pool within POOL_BOUND without a check.
    pending.entries.push_back({m.unlock, uint32_t(pending.pool.size()), uint32_t(m.words.size())});
    pending.pool.insert(pending.pool.end(), m.words.begin(), m.words.end());
    return 1;
}

int AccountCliOnMsg28(const uint8_t*, void*) {
    AccountCliContext& c = AccountCliCtx();
    // The whole list is replaced: an unlock missing from the staged one is lost, even if a single
    // change set it while the list was coming in.
    c.pvp = std::move(c.pending);
    // A moved-from list is valid but its contents are unspecified, so it is emptied outright for
    // the next bulk list.
    FreeList(c.pending);
    c.state |= ACCOUNT_STATE_PVP_COMMITTED;
    Broadcast(UI_MSG_ACCOUNT_PVP_COMMITTED, nullptr);
    return 1;
}

int AccountCliOnMsg19(const uint8_t* r, void*) {
    AccountUiIndex skill{ByteLoadLe32(r + REC_FIELD1)};
    if (!SkillIsValid(skill.index, "a clear"))
        return 1;
    AccountCliCtx().skills.ClearBit(skill.index);
    Broadcast(UI_MSG_ACCOUNT_SKILL_CLEARED, &skill);
    return 1;
}

int AccountCliOnMsg29(const uint8_t* r, void*) {
    AccountUiSkill skill{ByteLoadLe32(r + REC_FIELD1), 0};
    if (!SkillIsValid(skill.skill, "a set"))
        return 1;
    AccountCliCtx().skills.Set(skill.skill);
    if (!ByteLoadLe32(r + REC_FIELD2))
        Broadcast(UI_MSG_ACCOUNT_SKILL_SET, &skill);
    return 1;
}

int AccountCliOnMsg30(const uint8_t* r, void*) {
    ReplaceBits(AccountCliCtx().skills, r, SKILL_WORDS);
    Broadcast(UI_MSG_ACCOUNT_SKILLS, nullptr);
    return 1;
}

int AccountCliOnMsg23(const uint8_t* r, void*) {
    // The layer ends the text within its room; it is ended here again so
    // no record can make the windows read past it.
    char16_t text[TEXT_ROOM + 1];
    // The text starts right after the id word, two bytes a unit, so 122 units take bytes 4 to 247
    // of the record.
    for (uint32_t i = 0; i < TEXT_ROOM; ++i)
        text[i] = char16_t(ByteLoadLe16(r + REC_FIELD1 + 2 * i));
    text[TEXT_ROOM] = 0;
    Broadcast(UI_MSG_ACCOUNT_TEXT, text);
    return 1;
}
