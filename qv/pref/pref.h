// Preferences: the client's persistent settings.
//
// Every preference has a kind (enum, flag, string, value, window, and the
// one key table), an id within its kind, and a location that says where it
// is kept: the account (0), the current character (1) or this computer (2).
// Account and character preferences travel to and from the servers as
// versioned bit-packed blobs (PrefDataSave, PrefDataLoad); local ones are
// named keys of the profile section "Prefs" in data-archive file 3.
//
// Client form and stored form: a value preference with a mapping table is
// held by callers in its client form and stored in blobs in its stored form;
// the pairs whose forms differ are kept in a sorted list by key.
//
// Changes: a setter that changes something marks its location dirty and
// broadcasts its change message (PREF_MSG_*); PrefSetValue broadcasts
// always, PrefSetString never. Loading and resets store without dirty marks.
// A dirty location is written by a one-shot flush timer: 3 s after the first
// ordinary change of a burst, 30 s after its first window change, whichever
// is earlier. A context that plays back a recording writes nothing.
//
// Values from outside (profile, blobs, option pages) are bounded before they
// are stored: checked values out of range are clamped and logged, enum
// indexes beyond their table are taken as the default. Ids out of range are
// programming errors and assert.
//
// Everything runs on the game thread; no locks.
#pragma once

#include <cstdint>

struct PrefMapPair;

enum : unsigned {
    PREF_LOCATION_ACCT = 0,
    PREF_LOCATION_CHAR = 1,
    PREF_LOCATION_LOCAL = 2,
    PREF_LOCATION_COUNT = 3,
};

inline constexpr unsigned PREF_ENUMS = 8;
inline constexpr unsigned PREF_FLAGS = 93;
inline constexpr unsigned PREF_STRINGS = 3;
inline constexpr unsigned PREF_VALUES = 41;
inline constexpr unsigned PREF_WINDOWS = 102;
inline constexpr unsigned PREF_STRING_CHARS = 256;

// Change broadcasts (UI messages).
enum : uint32_t {
    PREF_MSG_ENUM = 0x1000013e,    // UiMsgPrefEnum
    PREF_MSG_FLAG = 0x1000013f,    // UiMsgPrefFlag
    PREF_MSG_VALUE = 0x10000140,   // UiMsgPrefValue
    PREF_MSG_WINDOW = 0x10000141,  // UiMsgPrefWindow
};

enum : unsigned {
    PREF_ENUM_CHAR_SORT_ORDER = 0,
    PREF_ENUM_MULTI_SAMPLE = 1,
    PREF_ENUM_REFLECTIONS = 2,
    PREF_ENUM_SHADER_QUALITY = 3,
    PREF_ENUM_SHADOW_QUALITY = 4,
    PREF_ENUM_TERRAIN_QUALITY = 5,
    PREF_ENUM_UI_SCALE = 6,
    PREF_ENUM_FPS_LIMIT = 7,
};

enum : unsigned {
    PREF_STRING_EMAIL = 0,
    PREF_STRING_SLOT_ORDER = 1,
    PREF_STRING_SECURITY_CHARACTER_NAME = 2,
};

enum : unsigned {
    PREF_FLAG_RATING_NOTICE = 18,
    PREF_FLAG_LANGUAGE_AUDIO_MATCH_TEXT = 19,
    PREF_FLAG_POST_PROCESS = 44,
    PREF_FLAG_WINDOWED = 46,
    PREF_FLAG_SOUND_EAX = 54,
    PREF_FLAG_SOUND_GLOBAL_FOCUS = 55,
    PREF_FLAG_SOUND_HARDWARE_3D = 56,
    PREF_FLAG_VERTICAL_SYNC = 65,
    PREF_FLAG_WARN_ON_URL_LAUNCH_GENERIC = 67,
    PREF_FLAG_WARN_ON_URL_LAUNCH_WIKI = 68,
    PREF_FLAG_SOUND_OPTIMIZE_STEREO = 78,
    PREF_FLAG_PLAYER_RESOLUTION = 82,
    PREF_FLAG_WINDOWED_FULLSCREEN = 83,
    PREF_FLAG_NO_LOD = 84,
};

enum : unsigned {
    PREF_VALUE_AUTO_TOURN_PARTY_SORT = 0,
    PREF_VALUE_DISTRICT_LAST_VISITED_LANGUAGE = 3,
    PREF_VALUE_DISTRICT_LAST_VISITED_TERRITORY = 4,
    PREF_VALUE_FLOATER_SCALE = 7,
    PREF_VALUE_FULLSCREEN_GAMMA = 8,
    PREF_VALUE_LANGUAGE = 10,
    PREF_VALUE_LANGUAGE_AUDIO = 11,
    PREF_VALUE_LAST_DEVICE = 12,
    PREF_VALUE_REFRESH = 13,
    PREF_VALUE_SCREEN_SIZE_X = 14,
    PREF_VALUE_SCREEN_SIZE_Y = 15,
    PREF_VALUE_SKILL_LIST_FILTER_RARITY = 16,
    PREF_VALUE_SKILL_LIST_SORT_METHOD = 17,
    PREF_VALUE_SKILL_LIST_VIEW_MODE = 18,
    PREF_VALUE_SOUND_QUALITY = 19,
    PREF_VALUE_TERRITORY = 21,
    PREF_VALUE_TEXTURE_LOD = 22,
    PREF_VALUE_TEX_FILTER_MODE = 23,
    PREF_VALUE_VOL_BACKGROUND = 24,
    PREF_VALUE_VOL_DIALOG = 25,
    PREF_VALUE_VOL_EFFECT = 26,
    PREF_VALUE_VOL_MUSIC = 27,
    PREF_VALUE_VOL_UI = 28,
    PREF_VALUE_WINDOW_POS_X = 30,
    PREF_VALUE_WINDOW_POS_Y = 31,
    PREF_VALUE_WINDOW_SIZE_X = 32,
    PREF_VALUE_WINDOW_SIZE_Y = 33,
    PREF_VALUE_CAMERA_FOV = 36,
    PREF_VALUE_CAMERA_ROTATION_SPEED = 37,
    PREF_VALUE_SCREEN_BORDERLESS = 38,
    PREF_VALUE_VOL_MASTER = 39,
    PREF_VALUE_CLOCK_MODE = 40,
};

// Flags: bit 0 visible, the others placement bits; coordinates 1 to 4.
struct PrefWindow {
    uint32_t flags;
    float coords[4];
};

struct UiMsgPrefEnum {
    uint32_t id;
    uint32_t index;
};
struct UiMsgPrefFlag {
    uint32_t id;
    uint32_t value;
};
struct UiMsgPrefValue {
    uint32_t id;
    uint32_t value;
};
struct UiMsgPrefWindow {
    uint32_t id;
    const PrefWindow* window;
};

// The frame system's placement record: anchor flags and four edges.
struct PrefPlacement {
    uint32_t anchors;
    float edges[4];
};

// Getters (each asserts that PrefLoad ran).
int32_t PrefGetEnum(unsigned id);
unsigned PrefGetEnumIndex(unsigned id);
uint32_t PrefGetFlag(unsigned id);
const char16_t* PrefGetString(unsigned id);
uint32_t PrefGetValue(unsigned id);
uint32_t PrefGetStoredValue(unsigned id);
void PrefGetWindow(unsigned id, PrefWindow* out);
bool PrefIsWindowVisible(unsigned id);
bool PrefIsWindowDefault(unsigned id);
const uint32_t* PrefGetKeys();
unsigned PrefGetChatFilterLevel();

// Setters (client changes).
void PrefSetEnum(unsigned id, int32_t tableValue);
void PrefSetFlag(unsigned id, uint32_t value);
// Stores at most 254 characters: a stored string keeps its length and
// terminator in one count byte.
void PrefSetString(unsigned id, const char16_t* text);
void PrefSetValue(unsigned id, uint32_t value);
void PrefSetWindow(unsigned id, const PrefWindow* window);
void PrefSetWindowVisible(unsigned id, bool visible);
void PrefResetWindow(unsigned id);
void PrefSetKeys(unsigned count, const uint32_t* keys);
void PrefSetChatFilterLevel(unsigned level);
void PrefWindowFromPlacement(unsigned id, const PrefPlacement* placement, PrefWindow* out);
void PrefWindowToPlacement(const PrefWindow* window, PrefPlacement* placement);
bool PrefWindowEqual(const PrefWindow& a, const PrefWindow& b);

// Lifecycle.
void PrefLoad();
bool PrefIsLoaded();
void PrefFlush();
void PrefResetServer();
void PrefLoadAccount(unsigned bytes, const void* data);
void PrefLoadCharacter(unsigned bytes, const void* data);

// Default graphics qualities from a device's metrics (useDevice) or from
// the adapter's. Texture filtering is only recommended: the local defaults
// leave it off, the graphics options' auto-detect takes it.
struct PrefGraphicsDefaults {
    unsigned reflections, terrainQuality, shadowQuality, postProcess, textureLod, textureFiltering;
};
void PrefDetectGraphics(bool useDevice, PrefGraphicsDefaults* out);
void PrefDetectGraphicsFrom(uint32_t caps, uint32_t memory, uint32_t m20, uint32_t m21,
                            PrefGraphicsDefaults* out);

// Storage (prefdata.cpp, preflocal.cpp).
enum : unsigned {
    PREF_ACCOUNT_VERSION = 8,
    PREF_CHARACTER_VERSION = 5,
    PREF_ACCOUNT_MAX_BYTES = 2048,
    PREF_CHARACTER_MAX_BYTES = 256,
};
void PrefDataSave(unsigned location);
// Reads a blob without dirty marks; false when it was refused or abandoned
// (what was applied before the fault stays applied).
bool PrefDataLoad(unsigned location, unsigned bytes, const void* data);
// Builds the blob of a location into out (at most 4096 bytes); its size.
unsigned PrefDataBuild(unsigned location, uint8_t* out, unsigned capacity);
// Width code of a value in a 'v' section: its field is 4 << code bits.
unsigned PrefValueWidthCode(uint32_t value);
// True when the profile was written.
bool PrefSaveLocal();
void PrefLoadLocal();

// What the preferences reach outside the shell. Every entry has a working
// default; tests replace the ones they observe.
struct PrefEnv {
    void (*broadcast)(uint32_t msgId, void* msg);
    uint32_t (*timeGetMs)();
    int (*isPlayback)();
    void (*timerAdd)(float seconds, unsigned location);
    void (*timerRemove)(unsigned location);
    void (*setKeyRemapTable)(unsigned count, const uint32_t* keys);
    // The login-server client's account upload; the game server's
    // character message (sent only with an active character).
    void (*uploadAccount)(unsigned bytes, const void* data);
    void (*sendCharacter)(unsigned bytes, const void* data);
    unsigned (*homeRegion)();
    int (*userLanguage)();
    // Command-line flag "prefresetlocal": start from the local defaults.
    bool (*resetLocal)();
    void (*adapterInfo)(uint32_t* caps, uint32_t* memory);
    // Archive path of the local profile; empty means file 3 of the archive.
    const char16_t* localPath;
};
// null restores the defaults.
void PrefSetEnv(const PrefEnv* env);
const PrefEnv& PrefGetEnv();
// The flush timer's procedure (location in value).
void PrefFlushTimer(unsigned location);
// Forgets everything so the next PrefLoad starts afresh (tests).
void PrefTestReset();
