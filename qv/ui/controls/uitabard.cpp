#include "qv/ui/controls/uitabard.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/hash.h"

static_assert(sizeof(UiTabardDesc) == UI_TABARD_DESC_BYTES);

namespace {

using TabardKey = std::array<uint8_t, UI_TABARD_DESC_BYTES>;

struct TabardKeyHash {
    size_t operator()(const TabardKey& key) const { return HashComputeBytes(key.data(), key.size()); }
};

struct TabardEntry {
    UiTabardDesc desc;
    TabardKey key;
    unsigned refCount = 0;
    uint32_t id = 0;
};

constexpr size_t TABARD_GROWTH = 64;

struct TabardRegistry {
    std::unordered_map<TabardKey, TabardEntry*, TabardKeyHash> byKey{8};
    std::vector<std::unique_ptr<TabardEntry>> byId;  // entry 0 stands for "no emblem"
    std::vector<uint32_t> freeIds;

    TabardRegistry() {
        byId.reserve(TABARD_GROWTH);
        freeIds.reserve(TABARD_GROWTH);
        byId.emplace_back();
    }
};

TabardRegistry* s_tabards;

TabardKey TabardKeyOf(const UiTabardDesc& desc) {
    TabardKey key;
    std::memcpy(key.data(), &desc.colour, 4);
    std::memcpy(key.data() + 4, &desc.flags, 4);
    std::memcpy(key.data() + 8, desc.emblem.bytes, GUILD_EMBLEM_BYTES);
    return key;
}

TabardEntry* TabardEntryOf(uint32_t id) {
    ASSERT_TEXT(s_tabards, "s_tabards");
    return id < s_tabards->byId.size() ? s_tabards->byId[id].get() : nullptr;
}

}  // namespace

void UiTabardStartup() {
    if (s_tabards)
        return;
    s_tabards = new TabardRegistry;
    std::atexit([] {
        delete s_tabards;
        s_tabards = nullptr;
    });
}

uint32_t UiTabardAcquire(const UiTabardDesc& desc) {
    ASSERT_TEXT(s_tabards, "s_tabards");
    const TabardKey key = TabardKeyOf(desc);
    auto found = s_tabards->byKey.find(key);
    TabardEntry* entry;
    if (found != s_tabards->byKey.end()) {
        entry = found->second;
    } else {
        auto made = std::make_unique<TabardEntry>();
        made->desc = desc;
        made->key = key;
        if (!s_tabards->freeIds.empty()) {
            made->id = s_tabards->freeIds.back();
            s_tabards->freeIds.pop_back();
        } else {
            made->id = uint32_t(s_tabards->byId.size());
            s_tabards->byId.emplace_back();
        }
        entry = made.get();
        s_tabards->byId[entry->id] = std::move(made);
        s_tabards->byKey.emplace(key, entry);
    }
    ++entry->refCount;
    return entry->id;
}

void UiTabardRelease(uint32_t id) {
    ASSERT_TEXT(id, "m_tabardId");
    TabardEntry* entry = TabardEntryOf(id);
    ASSERT_TEXT(entry, "m_idMgr.Validate(tabardId)");
    ASSERT_TEXT(entry->refCount, "m_refCount");
    if (--entry->refCount)
        return;
    s_tabards->byKey.erase(entry->key);
    s_tabards->freeIds.push_back(id);
    s_tabards->byId[id].reset();
}

const UiTabardDesc* UiTabardGet(uint32_t id) {
    const TabardEntry* entry = id ? TabardEntryOf(id) : nullptr;
    return entry ? &entry->desc : nullptr;
}

unsigned UiTabardGetRefCount(uint32_t id) {
    const TabardEntry* entry = id ? TabardEntryOf(id) : nullptr;
    return entry ? entry->refCount : 0;
}
