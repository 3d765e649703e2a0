// A pool of interned names: equal names, without regard to ASCII case,
// share one pooled copy with a reference count. The counts change
// atomically; the copy is deleted when its count returns to 0. The map's
// environments and its sound regions each keep one pool for all maps.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <unordered_map>

class CMsNamePool {
public:
    CMsNamePool() = default;
    CMsNamePool(const CMsNamePool&) = delete;
    CMsNamePool& operator=(const CMsNamePool&) = delete;

    // The pooled copy (null for null or empty) with one more reference.
    const char16_t* Acquire(const char16_t* name);
    // Drops one reference of a pooled copy (null: nothing).
    void Release(const char16_t* name);
    // 0 when the name is not pooled.
    unsigned References(const char16_t* name);

private:
    struct Entry {
        std::atomic<int> references{0};
        std::u16string text;
    };
    static std::u16string Key(const char16_t* name);

    std::mutex m_lock;
    std::unordered_map<std::u16string, Entry*> m_names;  // keyed by the lower-case name
};
