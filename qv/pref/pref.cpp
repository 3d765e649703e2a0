// The preference API: stored state, getters and setters, the flush timers,
// defaults and graphics detection. See pref.h for the model.
#include "qv/pref/pref.h"

#include <cstring>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/sysinfo.h"
#include "base/rtl/log.h"
#include "base/rtl/math.h"
#include "base/rtl/str.h"
#include "base/rtl/time.h"
#include "engine/event/event.h"
#include "engine/frame/frame.h"
#include "engine/gr/gr.h"
#include "qv/const/constkey.h"
#include "qv/net/cli/lscli.h"
#include "qv/param/param.h"
#include "qv/pref/prefpriv.h"

namespace {

const uint32_t s_delay[2] = {3000, 30000};  // flush delay by volatility (ordinary, window)

// One value whose client and stored forms differ, filed under its PrefValueInfo key and not under
// its id.
struct MappedEntry {
    unsigned key;
    uint32_t stored;
};

}  // namespace

namespace pref {

bool s_initialized;                           // PrefLoad ran
unsigned s_enums[PREF_ENUMS];                 // index into each enum's table
uint32_t s_flags[PREF_FLAGS];                 // 0 or non-zero
char16_t s_strings[PREF_STRINGS][PREF_STRING_CHARS];
uint32_t s_values[PREF_VALUES];               // client form
PrefWindow s_windows[PREF_WINDOWS];
uint32_t s_keys[KEYS];                        // what each key code stands for
unsigned s_mappedCount;
unsigned s_dirtyFlags;                        // bit per location

}  // namespace pref

namespace {

using pref::s_dirtyFlags;
using pref::s_enums;
using pref::s_flags;
using pref::s_initialized;
using pref::s_keys;
using pref::s_mappedCount;
using pref::s_strings;
using pref::s_values;
using pref::s_windows;

MappedEntry s_mapped[PREF_VALUES];            // stored forms that differ, sorted by key
uint32_t s_firstChange[PREF_LOCATION_COUNT];  // time of the first unflushed change
uint32_t s_flushDelay[PREF_LOCATION_COUNT];   // ms of the pending timer, all ones after a flush
uint32_t s_flushArmed[PREF_LOCATION_COUNT];   // time the pending timer was set

// The timer's value is the location. DefaultTimerRemove names the same procedure and location, so
// each location's timer can be removed by itself.
void FlushTimerEvent(const EventHdr*, const void* data) {
    PrefFlushTimer(static_cast<const EventDataTimer*>(data)->value);
}

void DefaultBroadcast(uint32_t msgId, void* msg) { FrameBroadcastMsg(msgId, msg, nullptr); }

void DefaultTimerAdd(float seconds, unsigned location) {
    EventTimerAdd(seconds, FlushTimerEvent, location);
}
void DefaultTimerRemove(unsigned location) { EventTimerRemove(FlushTimerEvent, location); }
// Entry k of the table is what key k stands for: the frame system's remap.
void DefaultSetKeyRemapTable(unsigned count, const uint32_t* keys) {
    FrameSetKeyRemapTable(count, keys);
}
// Until the login-server client and the game connection exist, blobs have
// nowhere to go.
void DefaultUpload(unsigned, const void*) {}
// The account's home region as the login server told it (a region below 0
// or above 6 reads as none, region 0).
unsigned DefaultHomeRegion() {
    const int32_t region = GcGetHomeRegion();
    return region >= 0 && region <= 6 ? unsigned(region) : 0;
}
bool DefaultResetLocal() { return ParamGetFlag(PARAM_FLAG_PREFRESETLOCAL) != 0; }
// The first adapter of the graphics back end, asked without a device.
void DefaultAdapterInfo(uint32_t* caps, uint32_t* memory) {
    *caps = 0;
    *memory = 0;
    char16_t description[128];
    if (!GrDeviceEnumAdapter(GrDeviceSelectInterface(), 0, 128, description, caps, memory)) {
        *caps = 0;
        *memory = 0;
    }
}

// The initialisers are positional, so their order must follow PrefEnv's members.
const PrefEnv s_defaultEnv = {
    DefaultBroadcast,  TimeGetMs,           EventIsPlayback,
    DefaultTimerAdd,   DefaultTimerRemove,  DefaultSetKeyRemapTable,
    DefaultUpload,     DefaultUpload,       DefaultHomeRegion,
    OsGetUserLanguage, DefaultResetLocal,   DefaultAdapterInfo,
    u"",
};
PrefEnv s_env = s_defaultEnv;

void CheckInit() { ASSERT_TEXT(s_initialized, "s_initialized"); }

void Broadcast(uint32_t msgId, uint32_t id, uint32_t value) {
    UiMsgPrefValue msg = {id, value};
    s_env.broadcast(msgId, &msg);
}
// The message points at the live entry, so receivers read the state as it is stored.
void BroadcastWindow(unsigned id) {
    UiMsgPrefWindow msg = {id, &s_windows[id]};
    s_env.broadcast(PREF_MSG_WINDOW, &msg);
}

// The {client, stored} pairs of a mapped value, as its mapping procedure
// answers them; none for a value without one.
struct Mapping {
    // Null for a value without a mapping. The first pair's client value also serves as the value's
    // default.
    const PrefMapPair* table;
    unsigned count;
};
Mapping GetMapping(unsigned id) {
    const PrefValueInfo& info = PrefValueGetInfo(id);
    if (!info.getMapping)
        return {nullptr, 0};
    Mapping m{nullptr, 0};
    info.getMapping(id, &m.table, &m.count);
    ASSERT_TEXT(m.table, "mappingPtr");
    ASSERT_TEXT(m.count, "tableSize");
    return m;
}

const PrefMapPair* FindClient(const Mapping& m, uint32_t client) {
    for (unsigned i = 0; i < m.count; ++i)
        if (m.table[i].client == client)
            return &m.table[i];
    return nullptr;
}

// Binary search for the first entry whose key is not below the wanted one, which is also where a
// new entry belongs. With keys 3, 8 and 12 held, 8 gives position 1 and found, 9 gives position 2
// and not found.
unsigned MappedFind(unsigned key, bool* found) {
    unsigned lo = 0, hi = s_mappedCount;
    while (lo < hi) {
        unsigned mid = (lo + hi) / 2;
        if (s_mapped[mid].key < key)
            lo = mid + 1;
        else
            hi = mid;
    }
    *found = lo < s_mappedCount && s_mapped[lo].key == key;
    return lo;
}

void SetStringRaw(unsigned id, const char16_t* text) {
    // A stored string keeps its characters and terminator in one count byte.
    StrCopy(s_strings[id], text, PREF_STRING_CHARS - 1);
}

bool StringEqual(unsigned id, const char16_t* text) {
    // Clips the way SetStringRaw does. Otherwise an overlong text would never equal its stored
    // form, and each set of it would count as a change.
    char16_t clipped[PREF_STRING_CHARS];
    StrCopy(clipped, text, PREF_STRING_CHARS - 1);
    if (PrefStringGetInfo(id).flags & PREF_STRING_CASE_SENSITIVE)
        return !StrCmp(s_strings[id], clipped);
    return !StrCmpI(s_strings[id], clipped);
}

// Answers an index into the enum's table, not the table's value.
unsigned EnumDefaultIndex(unsigned id) {
    PrefGraphicsDefaults gr;
    switch (id) {
        case PREF_ENUM_REFLECTIONS:
        case PREF_ENUM_SHADOW_QUALITY:
        case PREF_ENUM_TERRAIN_QUALITY:
            PrefDetectGraphics(false, &gr);
            return id == PREF_ENUM_REFLECTIONS      ? gr.reflections
                   : id == PREF_ENUM_SHADOW_QUALITY ? gr.shadowQuality
                                                    : gr.terrainQuality;
        case PREF_ENUM_SHADER_QUALITY:
            return 3;
        case PREF_ENUM_UI_SCALE:
            return 1;  // value 0
        default:
            return 0;
    }
}

uint32_t ValueDefault(unsigned id) {
    // A mapped value takes its default from its table; the switch below is for values without one.
    const Mapping m = GetMapping(id);
    if (m.table)
        return m.table[0].client;
    switch (id) {
        case 3: case 5: return 18;
        case 4: case 6: return 7;
        case 7: return 50;
        case 9: return 1;
        case PREF_VALUE_LANGUAGE:
        case PREF_VALUE_LANGUAGE_AUDIO: return uint32_t(s_env.userLanguage());
        case PREF_VALUE_SCREEN_SIZE_X: case 32: return 1024;
        case PREF_VALUE_SCREEN_SIZE_Y: case 33: return 768;
        case 19: return 2;
        case PREF_VALUE_TEXTURE_LOD: {
            PrefGraphicsDefaults gr;
            PrefDetectGraphics(false, &gr);
            return gr.textureLod;
        }
        case 24: case 25: case 26: case 27: case 28: case 36: return 75;
        case 37: case PREF_VALUE_VOL_MASTER: return 100;
        case 38: return 2;
        default: return 0;
    }
}

}  // namespace

// The environment is copied, so the caller's struct need not outlive the call. Null brings back
// the default one.
void PrefSetEnv(const PrefEnv* env) { s_env = env ? *env : s_defaultEnv; }
const PrefEnv& PrefGetEnv() { return s_env; }

// ---- clamps and stores

uint32_t PrefClampValue(unsigned id, uint32_t value) {
    const PrefValueInfo& info = PrefValueGetInfo(id);
    switch (info.clamp) {
        case PREF_CLAMP_NONE:
            return value;
        case PREF_CLAMP_RANGE: {
            // A value outside either bound becomes the lower one, or 0 where there is no lower
            // bound: with bounds 10 and 20, 25 gives 10.
            uint32_t lower = info.hasLower ? info.lower : 0;
            if ((info.hasLower && value < info.lower) || (info.hasUpper && value > info.upper))
                return lower;
            return value;
        }
        case PREF_CLAMP_LANGUAGE:
            // 0 to 10 and 17 pass; anything else is replaced by the user's language. The step to 0
            // for 7 comes last, so it also applies when the user's language is 7.
            if (value != 17 && value > 10)
                value = uint32_t(s_env.userLanguage());
            return value == 7 ? 0 : value;
        case PREF_CLAMP_LANGUAGE_AUDIO: {
            // 0 to 5 and 7 pass. The user's language must pass the same test before it stands in:
            // 9 with user language 8 gives 0.
            auto ok = [](uint32_t v) { return v <= 5 || v == 7; };
            if (ok(value))
                return value;
            uint32_t user = uint32_t(s_env.userLanguage());
            return ok(user) ? user : 0;
        }
    }
    ASSERT_SWITCH(info.clamp);
}

void PrefMarkDirty(unsigned location, unsigned volatility) {
    ASSERT_TEXT(location < PREF_LOCATION_COUNT, "location < PREF_LOCATION_COUNT");
    ASSERT_TEXT(volatility < 2, "volatility < arrsize(s_delay)");
    // During playback a change stays in memory only: no dirty bit is set and no timer started.
    if (s_env.isPlayback())
        return;
    uint32_t now = s_env.timeGetMs();
    uint32_t elapsed = 0;
    // The delay counts from the first unsaved change, so a run of changes cannot put off the write
    // for good. Ordinary changes at 0 and 1000 ms are both due at 3000. After a window change at
    // 0, an ordinary change at 10000 has already used up its 3000, so due is 0.
    if (!(s_dirtyFlags & (1u << location)))
        s_firstChange[location] = now;
    else
        elapsed = now - s_firstChange[location];
    uint32_t due = s_delay[volatility] > elapsed ? s_delay[volatility] - elapsed : 0;
    // The pending timer counts from when it was set: a later change never
    // pushes the write past it.
    if (s_flushDelay[location] != uint32_t(-1)) {
        // An ordinary change at 0 sets a timer for 3000 ms. A window change at 1000 would by
        // itself ask for 29000 more, but the timer has 2000 left, so due becomes 2000.
        uint32_t since = now - s_flushArmed[location];
        uint32_t left = s_flushDelay[location] > since ? s_flushDelay[location] - since : 0;
        if (left < due)
            due = left;
    }
    // The old timer goes first, so that a location has one timer at a time.
    s_env.timerRemove(location);
    s_env.timerAdd(float(due) / 1000.0f, location);
    s_dirtyFlags |= 1u << location;
    // Delay and start time belong together: the next call works out from both how much of the
    // timer is left.
    s_flushDelay[location] = due;
    s_flushArmed[location] = now;
}

void PrefFlushTimer(unsigned location) {
    ASSERT_TEXT(s_dirtyFlags != 0, "s_dirtyFlags != 0");
    if (!(s_dirtyFlags & (1u << location)))
        return;
    switch (location) {
        case PREF_LOCATION_ACCT:
        case PREF_LOCATION_CHAR:
            PrefDataSave(location);
            break;
        case PREF_LOCATION_LOCAL:
            // A failed write keeps the bit, so the next flush tries again.
            if (!PrefSaveLocal()) {
                // All ones says that no timer is pending. No new one is set here; the next
                // PrefMarkDirty sets it, with the delay counted from now.
                s_flushDelay[location] = uint32_t(-1);
                s_firstChange[location] = s_env.timeGetMs();
                return;
            }
            break;
        default:
            ASSERT_SWITCH(location);
    }
    s_flushDelay[location] = uint32_t(-1);
    s_firstChange[location] = s_env.timeGetMs();
    s_dirtyFlags &= ~(1u << location);
}

// The setters pass dirty as true, the resets below as false, so that defaults going in do not
// start a save. An unchanged index neither marks nor broadcasts.
void PrefStoreEnumIndex(unsigned id, unsigned index, bool dirty) {
    const PrefEnumInfo& info = PrefEnumGetInfo(id);
    ASSERT(index < info.tableCount);
    if (s_enums[id] == index)
        return;
    s_enums[id] = index;
    if (dirty)
        PrefMarkDirty(info.location, 0);
    UiMsgPrefEnum msg = {id, index};
    s_env.broadcast(PREF_MSG_ENUM, &msg);
}

void PrefStoreFlag(unsigned id, uint32_t value, bool dirty) {
    const PrefFlagInfo& info = PrefFlagGetInfo(id);
    // Compares truth, not bits: with 1 stored, 2 is no change and the 1 stays.
    if (!s_flags[id] == !value)
        return;
    s_flags[id] = value;
    if (dirty)
        PrefMarkDirty(info.location, 0);
    Broadcast(PREF_MSG_FLAG, id, value);
}

void PrefStoreString(unsigned id, const char16_t* text, bool dirty) {
    ASSERT_TEXT(text, "string");
    const PrefStringInfo& info = PrefStringGetInfo(id);
    // Without PREF_STRING_CASE_SENSITIVE a text that differs only in case counts as equal, so the
    // old spelling stays.
    if (StringEqual(id, text))
        return;
    SetStringRaw(id, text);
    if (dirty)
        PrefMarkDirty(info.location, 0);
}

void PrefStoreValue(unsigned id, uint32_t value, bool dirty) {
    const PrefValueInfo& info = PrefValueGetInfo(id);
    // Clamped before the comparison and the table lookup, since both must see the value that will
    // be stored.
    if (info.clamp != PREF_CLAMP_NONE)
        value = PrefClampValue(id, value);
    if (s_values[id] == value)
        return;
    const Mapping m = GetMapping(id);
    const PrefMapPair* pair = m.table ? FindClient(m, value) : nullptr;
    ASSERT_TEXT(!m.table || pair, "mappingPtr != mappingTerm");
    s_values[id] = value;
    if (pair) {
        bool found;
        // Only a pair whose two forms differ gets an entry. With the pairs {5, 2} and {3, 3},
        // changing to 5 files the stored form 2 under the key. Changing to 3 afterwards takes the
        // entry out, and PrefGetStoredValue falls back to the client value.
        unsigned at = MappedFind(info.key, &found);
        if (pair->stored != value) {
            if (!found) {
                ASSERT(s_mappedCount < PREF_VALUES);
                // Shifts the tail up by one, which keeps the entries sorted for MappedFind.
                std::memmove(&s_mapped[at + 1], &s_mapped[at],
                             (s_mappedCount - at) * sizeof s_mapped[0]);
                ++s_mappedCount;
            }
            s_mapped[at] = {info.key, pair->stored};
        } else if (found) {
            std::memmove(&s_mapped[at], &s_mapped[at + 1],
                         (s_mappedCount - at - 1) * sizeof s_mapped[0]);
            --s_mappedCount;
        }
    }
    // No broadcast goes out from here, unlike for enums and flags; PrefSetValue sends it.
    if (dirty)
        PrefMarkDirty(info.location, 0);
}

void PrefStoreMappedValue(unsigned id, uint32_t stored, bool dirty) {
    const Mapping m = GetMapping(id);
    uint32_t client = stored;
    if (m.table) {
        // A stored form the table lacks becomes the first pair's client value, since
        // PrefStoreValue asserts on a mapped value outside its table. Where several pairs share a
        // stored form, the last one wins.
        client = m.table[0].client;
        for (unsigned i = 0; i < m.count; ++i)
            if (m.table[i].stored == stored)
                client = m.table[i].client;
    }
    PrefStoreValue(id, client, dirty);
}

// Flag bit 0 is the visibility, so a window visible by default gets 3 and a hidden one 2.
void PrefDefaultWindow(unsigned id, PrefWindow* out) {
    *out = {PrefWindowGetInfo(id).defaultVisible ? 3u : 2u, {0, 0, 0, 0}};
}

void PrefStoreWindow(unsigned id, const PrefWindow* window, bool dirty) {
    PrefWindowGetInfo(id);
    // Coordinates are compared rounded, so a shift that rounds to the same numbers is dropped and
    // the older coordinates stay. The next comparison is with those again, so a slow drift is
    // stored once it rounds differently.
    if (PrefWindowEqual(s_windows[id], *window))
        return;
    s_windows[id] = *window;
    if (dirty)
        PrefMarkDirty(PrefWindowGetInfo(id).location, 1);
    BroadcastWindow(id);
}

void PrefRestoreWindowDefault(unsigned id) {
    PrefWindow def;
    PrefDefaultWindow(id, &def);
    PrefStoreWindow(id, &def, false);
}

void PrefStoreKeys(const uint32_t* keys, bool dirty) {
    // Equal keys return before the remap table is set. A caller that needs it set in any case does
    // so itself, as PrefLoadAccount does.
    if (!std::memcmp(s_keys, keys, sizeof s_keys))
        return;
    std::memcpy(s_keys, keys, sizeof s_keys);
    if (dirty)
        PrefMarkDirty(PREF_LOCATION_ACCT, 0);
    s_env.setKeyRemapTable(KEYS, s_keys);
}

// ---- getters

int32_t PrefGetEnum(unsigned id) {
    CheckInit();
    return PrefEnumGetInfo(id).table[s_enums[id]];
}
unsigned PrefGetEnumIndex(unsigned id) {
    CheckInit();
    PrefEnumGetInfo(id);
    return s_enums[id];
}
uint32_t PrefGetFlag(unsigned id) {
    CheckInit();
    PrefFlagGetInfo(id);
    return s_flags[id];
}
const char16_t* PrefGetString(unsigned id) {
    CheckInit();
    PrefStringGetInfo(id);
    return s_strings[id];
}
uint32_t PrefGetValue(unsigned id) {
    CheckInit();
    PrefValueGetInfo(id);
    return s_values[id];
}
uint32_t PrefGetStoredValue(unsigned id) {
    CheckInit();
    const PrefValueInfo& info = PrefValueGetInfo(id);
    if (info.getMapping) {
        bool found;
        unsigned at = MappedFind(info.key, &found);
        if (found)
            return s_mapped[at].stored;
    }
    // Without an entry the client value is the stored form as well.
    return s_values[id];
}
void PrefGetWindow(unsigned id, PrefWindow* out) {
    CheckInit();
    PrefWindowGetInfo(id);
    *out = s_windows[id];
}
bool PrefIsWindowVisible(unsigned id) {
    CheckInit();
    PrefWindowGetInfo(id);
    return s_windows[id].flags & 1;
}
bool PrefIsWindowDefault(unsigned id) {
    CheckInit();
    PrefWindow def;
    PrefDefaultWindow(id, &def);
    // Compares bytes, which is stricter than PrefWindowEqual: a coordinate of 0.3 rounds to the
    // default 0 but does not count as default here.
    return !std::memcmp(&def, &s_windows[id], sizeof def);
}
const uint32_t* PrefGetKeys() {
    CheckInit();
    return s_keys;
}
unsigned PrefGetChatFilterLevel() {
    CheckInit();
    // The region outranks both flags, and flag 2 outranks flag 3. With neither flag set the level
    // is 1.
    unsigned region = s_env.homeRegion();
    if (region == 5 || region == 6)
        return 3;
    if (s_flags[2])
        return 2;
    if (s_flags[3])
        return 0;
    return 1;
}

// ---- setters

void PrefSetEnum(unsigned id, int32_t tableValue) {
    CheckInit();
    const PrefEnumInfo& info = PrefEnumGetInfo(id);
    ASSERT_TEXT(info.tableCount, "tableCount");
    // A value that is not in the table falls to index 0; of equal entries the first is taken.
    unsigned index = 0;
    for (unsigned i = 0; i < info.tableCount; ++i)
        if (info.table[i] == tableValue) {
            index = i;
            break;
        }
    PrefStoreEnumIndex(id, index, true);
}

void PrefSetFlag(unsigned id, uint32_t value) {
    CheckInit();
    PrefStoreFlag(id, value, true);
}

void PrefSetString(unsigned id, const char16_t* text) {
    CheckInit();
    PrefStoreString(id, text, true);
}

void PrefSetValue(unsigned id, uint32_t value) {
    CheckInit();
    const PrefValueInfo& info = PrefValueGetInfo(id);
    // The checked field decides only whether a clamp is logged; PrefStoreValue clamps either way.
    if (info.checked && info.clamp != PREF_CLAMP_NONE) {
        uint32_t clamped = PrefClampValue(id, value);
        // Option pages feed these values: one out of range is stored
        // clamped, not taken as a program fault.
        if (clamped != value)
            LogMsg(2, "Pref: Client value out of range (pref: %u, value: %u, clamped: %u)", id,
                   value, clamped);
    }
    PrefStoreValue(id, value, true);
    // Sent even when the value did not change, and read back from s_values so that receivers get
    // the clamped one.
    Broadcast(PREF_MSG_VALUE, id, s_values[id]);
}

void PrefSetWindow(unsigned id, const PrefWindow* window) {
    CheckInit();
    ASSERT(window);
    PrefStoreWindow(id, window, true);
}

void PrefSetWindowVisible(unsigned id, bool visible) {
    CheckInit();
    PrefWindowGetInfo(id);
    // Works on a copy: with the bit changed in place, PrefStoreWindow would find no difference and
    // neither mark nor broadcast.
    PrefWindow w = s_windows[id];
    w.flags = (w.flags & ~1u) | (visible ? 1u : 0u);
    PrefStoreWindow(id, &w, true);
}

void PrefResetWindow(unsigned id) {
    CheckInit();
    PrefWindow def;
    PrefDefaultWindow(id, &def);
    PrefStoreWindow(id, &def, true);
}

void PrefSetKeys(unsigned count, const uint32_t* keys) {
    CheckInit();
    // PrefStoreKeys reads KEYS entries whatever the count, so a shorter table would be read past
    // its end.
    ASSERT_TEXT(count == KEYS, "count == KEYS");
    PrefStoreKeys(keys, true);
}

void PrefSetChatFilterLevel(unsigned level) {
    CheckInit();
    // Level 2 sets flag 2 and level 0 sets flag 3. Any other level clears both, which
    // PrefGetChatFilterLevel reads as 1 outside regions 5 and 6.
    PrefStoreFlag(2, level == 2, true);
    PrefStoreFlag(3, level == 0, true);
}

bool PrefWindowEqual(const PrefWindow& a, const PrefWindow& b) {
    if (a.flags != b.flags)
        return false;
    // 10.2 and 10.4 count as equal; 10.4 and 10.6 do not.
    for (int i = 0; i < 4; ++i)
        if (MathRoundToInt(a.coords[i]) != MathRoundToInt(b.coords[i]))
            return false;
    return true;
}

namespace {
// {placement anchor bit, record flag bit}
const uint32_t s_anchorMap[5][2] = {{0x1, 0x2}, {0x2, 0x4}, {0x4, 0x20}, {0x8, 0x10}, {0x10, 0x8}};
// record coordinate index for placement edge 1 to 4
const unsigned s_edgeCoord[4] = {0, 3, 2, 1};
}  // namespace

void PrefWindowFromPlacement(unsigned id, const PrefPlacement* placement, PrefWindow* out) {
    ASSERT_TEXT(out, "window");
    ASSERT(placement);
    PrefWindowGetInfo(id);
    *out = s_windows[id];
    // Flag bits outside the map, the visibility among them, keep the state of the current window.
    // Anchors 0x5 set the record bits 0x2 and 0x20 and clear 0x4, 0x8 and 0x10.
    for (const auto& m : s_anchorMap)
        out->flags = (placement->anchors & m[0]) ? out->flags | m[1] : out->flags & ~m[1];
    // The second and fourth edges trade places: edges {1, 2, 3, 4} become coords {1, 4, 3, 2}.
    for (unsigned e = 0; e < 4; ++e)
        out->coords[s_edgeCoord[e]] = placement->edges[e];
}

void PrefWindowToPlacement(const PrefWindow* window, PrefPlacement* placement) {
    ASSERT_TEXT(placement, "position");
    ASSERT(window);
    *placement = {};
    // The visibility bit has no anchor, so a placement does not carry it.
    for (const auto& m : s_anchorMap)
        if (window->flags & m[1])
            placement->anchors |= m[0];
    // The swap is its own inverse, so the same table undoes PrefWindowFromPlacement.
    for (unsigned e = 0; e < 4; ++e)
        placement->edges[e] = window->coords[s_edgeCoord[e]];
}

// ---- graphics detection and defaults

void PrefDetectGraphicsFrom(uint32_t caps, uint32_t memory, uint32_t m20, uint32_t m21,
                            PrefGraphicsDefaults* out) {
    // Rounds to the nearest MiB, so that 31.5 MiB passes as 32. The sum is taken in 64 bits
    // because a size near 4 GiB would wrap in 32.
    uint32_t mib = uint32_t((uint64_t(memory) + 0x80000) >> 20);
    bool sm = caps & 0x100, hi = caps & 0x8000, pp = caps & 0x800000;
    out->reflections = 0;
    // Without caps bit 0x100 or below 32 MiB this stays 0. Otherwise m21 of 0, 1 and 2 or more
    // gives 1, 2 and 3.
    if (sm && mib >= 32)
        out->reflections = m21 < 1 ? 1 : m21 == 1 ? 2 : 3;
    // With 64 MiB, caps 0x808100 and both m20 and m21 at 1, the results are reflections 2, terrain
    // 3, shadows 2, post-processing on, texture LOD 0, and filtering off because it needs m20 of
    // at least 2.
    out->terrainQuality = 1;
    if (mib >= 16 && sm && (m20 || m21))
        out->terrainQuality = mib > 32 && hi ? 3 : 2;
    out->shadowQuality = mib > 32 && m21 >= 1 ? 2 : 1;
    out->postProcess = hi && pp && mib >= 64 && m20 >= 1;
    // The number falls as memory grows: 2 up to 8 MiB, 1 up to 16, 0 above.
    out->textureLod = mib <= 8 ? 2 : mib <= 16 ? 1 : 0;
    out->textureFiltering = hi && pp && m20 >= 2;
}

void PrefDetectGraphics(bool useDevice, PrefGraphicsDefaults* out) {
    // The adapter query gives only caps and memory, so m20 and m21 keep 1 on that path.
    // Reflections then reach 2 at most and texture filtering stays off. A failed default query
    // leaves caps and memory 0, which gives reflections 0, terrain 1, shadows 1 and texture LOD 2.
    uint32_t caps, memory, m20 = 1, m21 = 1;
    if (useDevice) {
        caps = GrDeviceGetMetric(nullptr, GR_METRIC_CAPS);
        memory = GrDeviceGetMetric(nullptr, GR_METRIC_VIDEO_MEMORY);
        m20 = GrDeviceGetMetric(nullptr, GR_METRIC_GPU_CLASS_A);
        m21 = GrDeviceGetMetric(nullptr, GR_METRIC_GPU_CLASS_B);
    } else {
        s_env.adapterInfo(&caps, &memory);
    }
    PrefDetectGraphicsFrom(caps, memory, m20, m21, out);
}

namespace {

void ResetWindows() {
    for (unsigned id = 0; id < PREF_WINDOWS; ++id)
        PrefRestoreWindowDefault(id);
}

void ResetAccount() {
    PrefStoreString(PREF_STRING_SLOT_ORDER, u"", false);
    for (unsigned id = 0; id < PREF_FLAGS; ++id) {
        // A flag marked PREF_NO_DEFAULT keeps its present value through a reset.
        const PrefFlagInfo& f = PrefFlagGetInfo(id);
        if (f.location == PREF_LOCATION_ACCT && f.def != PREF_NO_DEFAULT)
            PrefStoreFlag(id, uint32_t(f.def), false);
    }
    // Each id listed here must have a mapping, since GetMapping answers a null table for a value
    // without one.
    for (unsigned id : {0u, 16u, 17u, 18u})
        PrefStoreValue(id, GetMapping(id).table[0].client, false);
    PrefStoreValue(PREF_VALUE_CLOCK_MODE, 0, false);
    PrefStoreKeys(ConstKeyGetDefaults(), false);
    // PrefStoreKeys does not set the table when the default keys were already in place, so it is
    // set here in any case.
    s_env.setKeyRemapTable(KEYS, s_keys);
}

// These flags are picked by id and given fixed values; the def in their info is not consulted.
void ResetCharacter() {
    for (unsigned id = 11; id <= 16; ++id)
        PrefStoreFlag(id, 1, false);
    PrefStoreFlag(48, 1, false);
    PrefStoreFlag(49, 0, false);
}

void ResetLocal() {
    int user = s_env.userLanguage();
    PrefStoreValue(PREF_VALUE_LANGUAGE, uint32_t(user), false);
    PrefStoreValue(PREF_VALUE_LANGUAGE_AUDIO, uint32_t(user), false);
    PrefStoreFlag(PREF_FLAG_LANGUAGE_AUDIO_MATCH_TEXT, 1, false);
    PrefGraphicsDefaults gr;
    // One detection serves the three enums, the post-processing flag and the texture LOD. The
    // loops below leave out these and the language settings, so that they do not overwrite them.
    PrefDetectGraphics(false, &gr);
    PrefStoreEnumIndex(PREF_ENUM_REFLECTIONS, gr.reflections, false);
    PrefStoreEnumIndex(PREF_ENUM_TERRAIN_QUALITY, gr.terrainQuality, false);
    PrefStoreEnumIndex(PREF_ENUM_SHADOW_QUALITY, gr.shadowQuality, false);
    PrefStoreFlag(PREF_FLAG_POST_PROCESS, gr.postProcess, false);
    PrefStoreValue(PREF_VALUE_TEXTURE_LOD, gr.textureLod, false);
    for (unsigned id = 0; id < PREF_ENUMS; ++id)
        if (id != PREF_ENUM_REFLECTIONS && id != PREF_ENUM_TERRAIN_QUALITY &&
            id != PREF_ENUM_SHADOW_QUALITY)
            PrefStoreEnumIndex(id, EnumDefaultIndex(id), false);
    for (unsigned id = 0; id < PREF_FLAGS; ++id) {
        const PrefFlagInfo& f = PrefFlagGetInfo(id);
        if (f.location == PREF_LOCATION_LOCAL && f.def != PREF_NO_DEFAULT &&
            id != PREF_FLAG_LANGUAGE_AUDIO_MATCH_TEXT && id != PREF_FLAG_POST_PROCESS)
            PrefStoreFlag(id, uint32_t(f.def), false);
    }
    for (unsigned id = 0; id < PREF_STRINGS; ++id)
        if (PrefStringGetInfo(id).location == PREF_LOCATION_LOCAL)
            PrefStoreString(id, u"", false);
    for (unsigned id = 0; id < PREF_VALUES; ++id) {
        const PrefValueInfo& v = PrefValueGetInfo(id);
        bool local = v.location == PREF_LOCATION_LOCAL && id != PREF_VALUE_LANGUAGE &&
                     id != PREF_VALUE_LANGUAGE_AUDIO && id != PREF_VALUE_TEXTURE_LOD;
        // Values 3 to 6 are reset here whatever their location. Without a mapping, 3 and 5 get 18,
        // and 4 and 6 get 7.
        if (local || (id >= 3 && id <= 6))
            PrefStoreValue(id, ValueDefault(id), false);
    }
}

// Forgets pending changes without saving them. A running timer is not removed; PrefResetServer
// does that itself.
void ResetFlushState(unsigned location) {
    s_flushDelay[location] = uint32_t(-1);
    s_firstChange[location] = s_env.timeGetMs();
    s_dirtyFlags &= ~(1u << location);
}

}  // namespace

void PrefLoad() {
    ASSERT_TEXT(!s_initialized, "!s_initialized");
    s_initialized = true;
    for (unsigned loc = 0; loc < PREF_LOCATION_COUNT; ++loc)
        ResetFlushState(loc);
    // Filled directly, so that ResetWindows finds each window equal to its default and broadcasts
    // nothing.
    for (unsigned id = 0; id < PREF_WINDOWS; ++id)
        PrefDefaultWindow(id, &s_windows[id]);
    ResetWindows();
    ResetAccount();
    ResetCharacter();
    ResetLocal();
    // Comes after the resets, so that what it loads replaces the defaults and is not overwritten
    // by them.
    if (!s_env.resetLocal())
        PrefLoadLocal();
}

bool PrefIsLoaded() { return s_initialized; }

void PrefFlush() {
    // Only the local location is written from here; account and character changes wait for their
    // timers.
    if (!s_initialized || !(s_dirtyFlags & (1u << PREF_LOCATION_LOCAL)) || s_env.isPlayback())
        return;
    PrefSaveLocal();
}

void PrefResetServer() {
    CheckInit();
    for (unsigned loc : {PREF_LOCATION_ACCT, PREF_LOCATION_CHAR}) {
        // Pending changes are dropped, not saved. The timer has to go as well: PrefFlushTimer
        // asserts that some location is dirty, which may no longer hold once this bit is cleared.
        ResetFlushState(loc);
        s_env.timerRemove(loc);
    }
    ResetWindows();
    ResetAccount();
    ResetCharacter();
}

void PrefLoadAccount(unsigned bytes, const void* data) {
    // Having no data is passed as 0 bytes and null; a pointer with 0 bytes is a caller's mistake.
    ASSERT_TEXT(bytes || !data, "bytes || !data");
    PrefDataLoad(PREF_LOCATION_ACCT, bytes, data);
    s_env.setKeyRemapTable(KEYS, s_keys);
}

void PrefLoadCharacter(unsigned bytes, const void* data) {
    ASSERT_TEXT(bytes || !data, "bytes || !data");
    // Window 93 is hidden before the character's data is read. The bit is changed directly and not
    // through PrefStoreWindow, so nothing is marked dirty.
    if (s_windows[93].flags & 1) {
        s_windows[93].flags &= ~1u;
        BroadcastWindow(93);
    }
    PrefDataLoad(PREF_LOCATION_CHAR, bytes, data);
}

