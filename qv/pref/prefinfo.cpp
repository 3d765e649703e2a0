// The preference descriptor tables: one row per preference, in id order.
#include "base/os/win32/exe/errdump/errassert.h"
#include "qv/pref/prefpriv.h"
#include "qv/ui/uistart.h"

namespace {

constexpr unsigned A = PREF_LOCATION_ACCT, C = PREF_LOCATION_CHAR, L = PREF_LOCATION_LOCAL;
// Fills the default column of s_flagInfo. It is -1, so it can't be mistaken for the 0 or 1 that
// the other rows give as a default.
constexpr int N = PREF_NO_DEFAULT;

// These tables turn an enum preference's index into its value. The profile holds the index, so
// inserting or reordering entries changes what an already saved number means.
const int32_t s_enum3[] = {0, 1, 2};
const int32_t s_enum4[] = {0, 1, 2, 3};
const int32_t s_enum5[] = {0, 1, 2, 3, 4};
// Index and value differ here: index 0 is -1 and index 3 is 2. Code that needs the scale must go
// through the table and not use the index itself.
const int32_t s_enumUiScale[] = {-1, 0, 1, 2};

// Columns are name, table length, table, key and location. The length must match the table beside
// it, because PrefLoadLocal accepts every index below it. A row left out doesn't stop the build:
// the later ids shift down by one and the last row becomes zeros with a null name.
const PrefEnumInfo s_enumInfo[PREF_ENUMS] = {
    {u"CharSortOrder", 3, s_enum3, 7, L},   {u"MultiSample", 5, s_enum5, 3, L},
    {u"Reflections", 4, s_enum4, 0, L},     {u"ShaderQuality", 4, s_enum4, 6, L},
    {u"ShadowQuality", 5, s_enum5, 2, L},   {u"TerrainQuality", 5, s_enum5, 1, L},
    {u"UiScale", 4, s_enumUiScale, 5, L},   {u"FpsLimit", 4, s_enum4, 8, L},
};

// Columns are name, key, location and default. The position in the table is the id and the key is
// a separate number: id 0 has key 72, while "Windowed" is id 46 with key 2. The profile code looks
// local flags up by name, so a row moved to L needs a name; the account and character rows leave
// it null.
const PrefFlagInfo s_flagInfo[PREF_FLAGS] = {
    {nullptr, 72, A, 0}, {nullptr, 73, A, 0}, {nullptr, 17, A, 0}, {nullptr, 16, A, 0},  // 0-3
    {nullptr, 31, A, 0}, {nullptr, 35, A, 0}, {nullptr, 18, A, 0}, {nullptr, 19, A, 0},  // 4-7
    {nullptr, 20, A, 0}, {nullptr, 21, A, 0}, {nullptr, 22, A, 0},                       // 8-10
    {nullptr, 36, C, 1}, {nullptr, 58, C, 1}, {nullptr, 10, C, 1}, {nullptr, 11, C, 1},  // 11-14
    {nullptr, 12, C, 1}, {nullptr, 13, C, 1},                                            // 15-16
    {nullptr, 48, A, N}, {nullptr, 76, A, 1},                                            // 17-18
    {u"LanguageAudioMatchText", 49, L, 1}, {u"AutoHideUi", 40, L, N},                    // 19-20
    {nullptr, 9, A, 1}, {nullptr, 5, A, 0}, {nullptr, 3, A, 1}, {nullptr, 47, A, 1},     // 21-24
    {nullptr, 38, A, N}, {nullptr, 37, A, N}, {nullptr, 63, A, N}, {nullptr, 64, A, N},  // 25-28
    {nullptr, 65, A, N}, {nullptr, 66, A, N}, {nullptr, 67, A, N}, {nullptr, 68, A, N},  // 29-32
    {nullptr, 69, A, N}, {nullptr, 70, A, N}, {nullptr, 71, A, N}, {nullptr, 30, A, 0},  // 33-36
    {nullptr, 79, A, 0}, {nullptr, 53, A, 0}, {nullptr, 54, A, 0}, {nullptr, 55, A, 0},  // 37-40
    {nullptr, 56, A, 0}, {nullptr, 57, A, 0}, {nullptr, 52, A, 0},                       // 41-43
    {u"PostProcess", 1, L, 0}, {u"EmailAddress", 15, L, 1}, {u"Windowed", 2, L, 1},      // 44-46
    {nullptr, 4, A, 1}, {nullptr, 6, C, 1}, {nullptr, 7, C, 0},                          // 47-49
    {nullptr, 77, A, 1}, {nullptr, 43, A, 0}, {nullptr, 42, A, 0}, {nullptr, 50, A, 0},  // 50-53
    {u"SoundEax", 34, L, 0}, {u"SoundGlobalFocus", 39, L, 0},                            // 54-55
    {u"SoundHardware3d", 33, L, 0},                                                      // 56
    {nullptr, 60, A, 1}, {nullptr, 75, A, 1}, {nullptr, 14, A, 1}, {nullptr, 78, A, 0},  // 57-60
    {nullptr, 25, A, 1}, {nullptr, 26, A, 1}, {nullptr, 27, A, 1}, {nullptr, 28, A, 1},  // 61-64
    {u"VerticalSync", 29, L, 1}, {nullptr, 8, A, 0},                                     // 65-66
    {u"WarnOnUrlLaunchGeneric", 61, L, 1}, {u"WarnOnUrlLaunchWiki", 62, L, 1},           // 67-68
    {nullptr, 41, A, N}, {nullptr, 74, A, 1},                                            // 69-70
    {u"MarketplaceDelistWarning", 80, L, 1}, {u"MarketplaceOverdraftWarning", 81, L, 1}, // 71-72
    {u"SealedC0", 82, L, 1}, {u"SealedC1", 83, L, 1}, {u"SealedC2", 84, L, 1},           // 73-75
    {u"SealedC3", 85, L, 1}, {u"SealedC4", 86, L, 1},                                    // 76-77
    {u"SoundOptimizeStereo", 87, L, 0}, {nullptr, 88, A, 1},                             // 78-79
    {u"PortalAuth", 89, L, N}, {u"DisablePortal", 90, L, N},                             // 80-81
    {u"PlayerResolution", 91, L, 0}, {u"WindowedFullscreen", 92, L, 0},                  // 82-83
    {u"NoLod", 93, L, 0},                                                                // 84
    {nullptr, 94, A, 0}, {nullptr, 95, A, 0}, {nullptr, 96, A, 0}, {nullptr, 97, A, 0},  // 85-88
    {nullptr, 98, A, 0}, {nullptr, 99, A, 0}, {nullptr, 100, A, 0}, {nullptr, 101, A, N}, // 89-92
};

// Columns are name, flags, key and location. SlotOrder has a name but belongs to the account, so
// the location test in PrefSaveLocal and PrefLoadLocal keeps it out of the profile.
const PrefStringInfo s_stringInfo[PREF_STRINGS] = {
    {u"Email", 0, 0, L},
    {u"SlotOrder", PREF_STRING_CASE_SENSITIVE, 1, A},
    {u"SecurityCharacterName", PREF_STRING_CASE_SENSITIVE, 2, L},
};

// Builds a row with numeric bounds. hasLo and hasHi tell which bounds count; the number of an
// absent bound is a filler 0. ScreenSizeX, for example, has a lower bound of 640 and no upper one,
// and its final 0 is not a limit.
constexpr PrefValueInfo Range(const char16_t* name, bool checked, unsigned key, unsigned loc,
                              bool hasLo, uint32_t lo, bool hasHi, uint32_t hi) {
    return {name, checked, key, loc, PREF_CLAMP_RANGE, hasLo, hasHi, lo, hi, nullptr};
}
// Has the range clamp kind with neither bound set, where Plain has no clamp kind. Code that
// branches on the kind therefore tells the two apart, although neither row states a limit.
constexpr PrefValueInfo Free(const char16_t* name, bool checked, unsigned key, unsigned loc) {
    return Range(name, checked, key, loc, false, 0, false, 0);
}
// Leaves the checked mark off and gives no clamp, bounds or mapping, so the row adds just a name,
// a key and a location.
constexpr PrefValueInfo Plain(const char16_t* name, unsigned key, unsigned loc) {
    return {name, false, key, loc, PREF_CLAMP_NONE, false, false, 0, 0, nullptr};
}
// A value whose stored form the game interface's pairs give.
constexpr PrefValueInfo Mapped(const char16_t* name, unsigned key) {
    // The row holds a function and not the pairs themselves, so they are asked for when needed.
    // The mapped rows share this one function, and the id passed to it tells them apart. The
    // location is fixed to the account.
    return {name, false, key, A, PREF_CLAMP_NONE, false, false, 0, 0, UiGetValueMapping};
}
// Language rows are local and checked. They carry no bounds: the clamp kind, text or audio, has to
// decide which values are allowed.
constexpr PrefValueInfo Lang(const char16_t* name, unsigned key, PrefClampKind kind) {
    return {name, true, key, L, kind, false, false, 0, 0, nullptr};
}

// Rows stand in id order, not in key order. The two District names each appear twice under
// different keys. That works because those rows belong to the account: the profile finds local
// values by name, so two local rows with one name would share a single entry. The checked mark is
// independent of the bounds: FullscreenGamma has a range of 0 to 229376 but isn't marked as
// checked.
const PrefValueInfo s_valueInfo[PREF_VALUES] = {
    Mapped(u"AutoTournPartySort", 27),
    Free(u"ChatState", false, 16, L),
    Free(u"ChatTab", false, 14, L),
    Plain(u"DistrictLastVisitedLanguage", 29, A),
    Plain(u"DistrictLastVisitedLanguage", 30, A),
    Plain(u"DistrictLastVisitedNonInternationalLanguage", 31, A),
    Plain(u"DistrictLastVisitedNonInternationalLanguage", 32, A),
    Range(u"FloaterScale", true, 21, L, true, 0, true, 100),
    Range(u"FullscreenGamma", false, 15, L, true, 0, true, 229376),
    Range(u"InventoryBag", true, 12, L, true, 0, true, 5),
    Lang(u"Language", 0, PREF_CLAMP_LANGUAGE),
    Lang(u"LanguageAudio", 20, PREF_CLAMP_LANGUAGE_AUDIO),
    Range(u"LastDevice", true, 13, L, true, 0, true, 65535),
    Free(u"Refresh", false, 1, L),
    Range(u"ScreenSizeX", false, 2, L, true, 640, false, 0),
    Range(u"ScreenSizeY", false, 3, L, true, 480, false, 0),
    Mapped(u"SkillListFilterRarity", 24),
    Mapped(u"SkillListSortMethod", 25),
    Mapped(u"SkillListViewMode", 26),
    Range(u"SoundQuality", true, 17, L, true, 0, true, 4),
    Range(u"StorageBagPage", false, 23, L, true, 0, true, 7),
    Range(u"Territory", false, 22, L, true, 0, true, 6),
    Range(u"TextureLod", false, 4, L, true, 0, true, 2),
    Free(u"TexFilterMode", false, 28, L),
    Range(u"VolBackground", true, 9, L, true, 0, true, 100),
    Range(u"VolDialog", true, 18, L, true, 0, true, 100),
    Range(u"VolEffect", true, 10, L, true, 0, true, 100),
    Range(u"VolMusic", true, 11, L, true, 0, true, 100),
    Range(u"VolUi", true, 19, L, true, 0, true, 100),
    Free(u"Vote", false, 33, A),
    Range(u"WindowPosX", false, 5, L, true, 0, true, 2147483647),
    Range(u"WindowPosY", false, 6, L, true, 0, true, 2147483647),
    Range(u"WindowSizeX", false, 7, L, true, 20, false, 0),
    Range(u"WindowSizeY", false, 8, L, true, 20, false, 0),
    Free(u"SealedSeed", false, 34, L),
    Free(u"SealedCount", false, 35, L),
    Range(u"CameraFov", false, 36, L, true, 50, true, 100),
    Range(u"CameraRotationSpeed", false, 37, L, true, 25, true, 175),
    Free(u"ScreenBorderless", false, 38, L),
    Free(u"VolMaster", true, 39, L),
    Range(u"ClockMode", true, 40, A, true, 0, true, 2),
};

// Covers the account windows. The two windows kept elsewhere, ids 70 and 93, are written out in
// full in the table.
constexpr PrefWindowInfo W(unsigned key, bool visible) { return {key, A, visible}; }
// Ids 0 to 50 are visible by default and the rest start hidden. The key is unrelated to the
// position: id 7 has key 0.
const PrefWindowInfo s_windowInfo[PREF_WINDOWS] = {
    W(49, 1), W(50, 1), W(55, 1), W(44, 1), W(3, 1), W(58, 1), W(103, 1), W(0, 1),      // 0-7
    W(77, 1), W(78, 1), W(7, 1), W(82, 1), W(5, 1), W(48, 1), W(56, 1), W(76, 1),       // 8-15
    W(54, 1), W(53, 1), W(57, 1), W(59, 1), W(10, 1), W(6, 1), W(60, 1), W(4, 1),       // 16-23
    W(45, 1), W(61, 1), W(29, 1), W(62, 1), W(11, 1), W(13, 1), W(12, 1), W(8, 1),      // 24-31
    W(63, 1), W(9, 1), W(1, 1), W(14, 1), W(15, 1), W(28, 1), W(18, 1), W(19, 1),       // 32-39
    W(20, 1), W(90, 1), W(21, 1), W(22, 1), W(23, 1), W(47, 1), W(24, 1), W(25, 1),     // 40-47
    W(80, 1), W(26, 1), W(27, 1), W(68, 0), W(69, 0), W(70, 0), W(31, 0), W(17, 0),     // 48-55
    W(39, 0), W(81, 0), W(32, 0), W(33, 0), W(93, 0), W(89, 0), W(34, 0), W(42, 0),     // 56-63
    W(35, 0), W(46, 0), W(36, 0), W(91, 0), W(51, 0), W(65, 0), {66, L, false},         // 64-70
    W(85, 0), W(30, 0), W(16, 0), W(84, 0), W(86, 0), W(87, 0), W(88, 0), W(79, 0),     // 71-78
    W(37, 0), W(64, 0), W(38, 0), W(92, 0), W(52, 0), W(83, 0), W(71, 0), W(72, 0),     // 79-86
    W(73, 0), W(74, 0), W(75, 0), W(40, 0), W(67, 0), W(43, 0), {94, C, false},         // 87-93
    W(95, 0), W(96, 0), W(97, 0), W(98, 0), W(99, 0), W(100, 0), W(101, 0), W(102, 0),  // 94-101
};

}  // namespace

// The reference points into a constant table, so callers may keep it. The id is unsigned, so a
// negative number passed by mistake becomes a huge one and fails the assert too.
const PrefEnumInfo& PrefEnumGetInfo(unsigned id) {
    ASSERT_TEXT(id < PREF_ENUMS, "pref < PREF_ENUMS");
    return s_enumInfo[id];
}
// The name is null for flags that aren't local, so test the location before using it, as
// PrefSaveLocal does.
const PrefFlagInfo& PrefFlagGetInfo(unsigned id) {
    ASSERT_TEXT(id < PREF_FLAGS, "pref < PREF_FLAGS");
    return s_flagInfo[id];
}
const PrefStringInfo& PrefStringGetInfo(unsigned id) {
    ASSERT_TEXT(id < PREF_STRINGS, "pref < PREF_STRINGS");
    return s_stringInfo[id];
}
// A row's getMapping expects the same id that was passed here, and it is null for values without a
// mapping, so test it before calling.
const PrefValueInfo& PrefValueGetInfo(unsigned id) {
    ASSERT_TEXT(id < PREF_VALUES, "pref < PREF_VALUES");
    return s_valueInfo[id];
}
// Window rows have no name, so unlike a local flag or value a window can't be looked up in the
// profile by one.
const PrefWindowInfo& PrefWindowGetInfo(unsigned id) {
    ASSERT_TEXT(id < PREF_WINDOWS, "pref < PREF_WINDOWS");
    return s_windowInfo[id];
}
