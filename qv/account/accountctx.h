// The account client's record (slot 10) as its own files and its test
// support see it.
#pragma once

#include <cstdint>
#include <vector>

#include "base/rtl/bitarray.h"

// An unlock's modifier words: count words from first in its pool.
struct AccountPvpEntry {
    uint32_t unlock;
    uint32_t first;
    uint32_t count;
};

struct AccountPvpList {
    std::vector<uint32_t> pool;
    std::vector<AccountPvpEntry> entries;  // by ascending unlock
    CBitArray bits;
};

struct AccountTemplateStore;

struct AccountCliContext {
    CBitArray flags;        // general unlock flags, by an 8-bit index
    AccountPvpList pvp;     // committed
    AccountPvpList pending; // the bulk list being received
    CBitArray skills;
    uint32_t state = 0;     // ACCOUNT_STATE_*
    AccountTemplateStore* templates = nullptr;  // the template store, owned
};

enum : uint32_t { ACCOUNT_STATE_PVP_COMMITTED = 1 };

// The most modifier words one unlock carries, and the committed pool's
// bound: every unlock at its most.
inline constexpr uint32_t ACCOUNT_PVP_WORDS = 64;

AccountCliContext& AccountCliCtx();
