// Shared between the preference API and its storage: the descriptor tables
// and the store procedures that change a preference without the client
// rules (used by loading and resets); and the preferences' values
// (pref.cpp), which their test support resets.
#pragma once

#include <cstdint>

#include "qv/const/constkey.h"
#include "qv/pref/pref.h"

namespace pref {

extern bool s_initialized;  // PrefLoad ran
extern unsigned s_enums[PREF_ENUMS];
extern uint32_t s_flags[PREF_FLAGS];
extern char16_t s_strings[PREF_STRINGS][PREF_STRING_CHARS];
extern uint32_t s_values[PREF_VALUES];
extern PrefWindow s_windows[PREF_WINDOWS];
extern uint32_t s_keys[KEYS];
extern unsigned s_mappedCount;
extern unsigned s_dirtyFlags;

}  // namespace pref

inline constexpr int PREF_NO_DEFAULT = -1;

struct PrefEnumInfo {
    const char16_t* name;
    unsigned tableCount;
    const int32_t* table;
    unsigned key;
    unsigned location;
};
struct PrefFlagInfo {
    const char16_t* name;  // local flags only
    unsigned key;
    unsigned location;
    int def;  // PREF_NO_DEFAULT: left as it is
};
struct PrefStringInfo {
    const char16_t* name;
    uint32_t flags;  // PREF_STRING_CASE_SENSITIVE
    unsigned key;
    unsigned location;
};
inline constexpr uint32_t PREF_STRING_CASE_SENSITIVE = 0x1;

enum PrefClampKind : uint8_t { PREF_CLAMP_NONE, PREF_CLAMP_RANGE, PREF_CLAMP_LANGUAGE,
                               PREF_CLAMP_LANGUAGE_AUDIO };
struct PrefMapPair {
    uint32_t client;
    uint32_t stored;
};
struct PrefValueInfo {
    const char16_t* name;
    bool checked;  // range-checked when a client sets it
    unsigned key;
    unsigned location;
    PrefClampKind clamp;
    bool hasLower, hasUpper;
    uint32_t lower, upper;
    // The {client, stored} pairs of a mapped value (the game interface
    // answers them); null: client and stored forms are one.
    void (*getMapping)(unsigned id, const PrefMapPair** table, unsigned* count);
};
struct PrefWindowInfo {
    unsigned key;
    unsigned location;
    bool defaultVisible;
};

const PrefEnumInfo& PrefEnumGetInfo(unsigned id);
const PrefFlagInfo& PrefFlagGetInfo(unsigned id);
const PrefStringInfo& PrefStringGetInfo(unsigned id);
const PrefValueInfo& PrefValueGetInfo(unsigned id);
const PrefWindowInfo& PrefWindowGetInfo(unsigned id);

uint32_t PrefClampValue(unsigned id, uint32_t value);
void PrefMarkDirty(unsigned location, unsigned volatility);

void PrefStoreEnumIndex(unsigned id, unsigned index, bool dirty);
void PrefStoreFlag(unsigned id, uint32_t value, bool dirty);
void PrefStoreString(unsigned id, const char16_t* text, bool dirty);
void PrefStoreValue(unsigned id, uint32_t clientValue, bool dirty);
void PrefStoreMappedValue(unsigned id, uint32_t storedValue, bool dirty);
void PrefStoreWindow(unsigned id, const PrefWindow* window, bool dirty);
void PrefRestoreWindowDefault(unsigned id);
void PrefStoreKeys(const uint32_t* keys, bool dirty);
void PrefDefaultWindow(unsigned id, PrefWindow* out);
