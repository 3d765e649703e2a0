// The district chooser: a drop list of the districts of a map (its copies
// by territory, language and instance) for the HUD and the world map, and
// the selection dialog it opens for the other regions and languages.
//
// UiCtlDistrictProc (no create value) is told the owner's current district
// with UI_CTL_DISTRICT_MSG_SET. Its list offers the current territory and
// language without an instance, the numbered instances the district counts
// give (1 while none are known), the district last chosen, the current
// territory's other languages (English and the interface language), the
// preferred or the international district and an entry that opens the
// selection dialog. Opening the list asks for counts older than 31 s and
// opens it by itself once they arrive. A choice is reported to the parent
// as UI_CTL_DISTRICT_NOTIFY_CHOSEN; in travel mode (style TRAVEL) a district
// other than the current one asks Yes or No and then broadcasts
// UI_MSG_DISTRICT_TRAVEL, and the list stays disabled until the travel is
// answered. The reported instance is 0 when the counts are known and give
// no district of that language.
//
// The current district comes from the map's server data: records out of
// range (a territory past 6 other than -2, a language of 18 or more, an
// instance past the list's 12 bits) are logged and ignored.
//
// Game thread only.
#pragma once

#include <cstdint>

struct FrameMsgHdr;

inline constexpr int32_t UI_DISTRICT_TERRITORY_INTERNATIONAL = -2;
inline constexpr int32_t UI_DISTRICT_TERRITORIES = 7;  // none
inline constexpr uint32_t UI_DISTRICT_LANGUAGES = 18;  // none
inline constexpr uint32_t UI_DISTRICT_REGIONS = 6;     // none
inline constexpr uint32_t UI_DISTRICT_INSTANCE_MAX = 0xFFF;

struct UiDistrict {
    uint32_t mission;   // MISSIONS: none
    int32_t territory;  // 0-6, -2 international; 7 none
    uint32_t language;  // below 18; 18 none
    int32_t instance;   // 0 any; -1 none
    bool operator==(const UiDistrict&) const = default;
};
inline constexpr UiDistrict UI_DISTRICT_NONE = {877, UI_DISTRICT_TERRITORIES, UI_DISTRICT_LANGUAGES, -1};

// A list entry's value: bits 24-31 the territory (signed), 16-23 the
// language, 12-15 the kind, 0-11 the instance of a numbered entry.
enum : uint32_t {
    UI_DISTRICT_ENTRY_PLAIN = 0,   // territory and language, no instance
    UI_DISTRICT_ENTRY_DIALOG = 2,  // opens the selection dialog
    UI_DISTRICT_ENTRY_NUMBERED = 3,
};
inline constexpr uint32_t UI_DISTRICT_ENTRY_DIALOG_VALUE = 0x7122000;
struct UiDistrictEntry {
    int32_t territory;
    uint32_t language;
    uint32_t kind;
    uint32_t instance;
    bool operator==(const UiDistrictEntry&) const = default;
};
uint32_t UiDistrictPackEntry(const UiDistrictEntry& entry);
UiDistrictEntry UiDistrictUnpackEntry(uint32_t value);

// Regions 0-5 of territories 0-6 and -2; UI_DISTRICT_REGIONS for others.
uint32_t UiDistrictRegionOf(int32_t territory);
// The territory of a region and language the dialog shows; 7 when none.
int32_t UiDistrictTerritoryOf(uint32_t region, uint32_t language);
// The one language a territory's districts are named in, or 18.
uint32_t UiDistrictFixedLanguage(int32_t territory);
// The language of a territory's districts: one territory 2 offers, else 0.
uint32_t UiDistrictLanguageOf(int32_t territory, uint32_t language);

enum : uint32_t {
    UI_CTL_DISTRICT_STYLE_FULL_WIDTH = 0x1000,
    UI_CTL_DISTRICT_STYLE_TRAVEL = 0x2000,
};
enum : uint32_t {
    UI_CTL_DISTRICT_CHILD_LIST = 0,
    UI_CTL_DISTRICT_CHILD_SELECTION_DIALOG = 1,
    UI_CTL_DISTRICT_CHILD_CONFIRM = 2,
};
inline constexpr uint32_t UI_CTL_DISTRICT_MSG_SET = 70;        // msg: const UiDistrict*
inline constexpr uint32_t UI_CTL_DISTRICT_NOTIFY_CHOSEN = 6;   // data: const UiDistrict*
// The wait bits (UI_CTL_DISTRICT_MSG_GET_WAIT, out: uint32_t*).
enum : uint32_t {
    UI_CTL_DISTRICT_WAIT_COUNTS = 0x1,
    UI_CTL_DISTRICT_WAIT_TRAVEL = 0x2,
    UI_CTL_DISTRICT_WAIT_DIALOG = 0x4,
    UI_CTL_DISTRICT_WAIT_CONFIRM = 0x8,
};
inline constexpr uint32_t UI_CTL_DISTRICT_MSG_GET_WAIT = 0x7ffffff0;
// Broadcast with the chosen district (const UiDistrict*) in travel mode.
inline constexpr uint32_t UI_MSG_DISTRICT_TRAVEL = 0x1000017a;
// What ends the travel wait: the travel answered, the travel dialog closed,
// and 0x1000012e when its first word is 0.
inline constexpr uint32_t UI_MSG_DISTRICT_TRAVEL_ANSWERED = 0x10000117;
inline constexpr uint32_t UI_MSG_DISTRICT_TRAVEL_CLOSED = 0x10000171;
inline constexpr uint32_t UI_MSG_DISTRICT_TRAVEL_ENDED = 0x1000012e;
int UiCtlDistrictProc(const FrameMsgHdr* hdr, void* msg, void* out);

// The selection dialog (child 1 of the chooser): region, language and
// instance lists with OK and Cancel. UI_CTL_DISTRICT_MSG_SET fills it; it
// notifies OK (data: the chosen district), CANCEL, both before it destroys
// itself, and CHANGED (data: the selected district).
enum : uint32_t {
    UI_CTL_DISTRICT_DLG_CHILD_OK = 0,
    UI_CTL_DISTRICT_DLG_CHILD_CANCEL = 1,
    UI_CTL_DISTRICT_DLG_CHILD_INSTANCES = 2,
    UI_CTL_DISTRICT_DLG_CHILD_LANGUAGES = 3,
    UI_CTL_DISTRICT_DLG_CHILD_REGIONS = 4,
};
enum : uint32_t {
    UI_CTL_DISTRICT_DLG_NOTIFY_OK = 70,
    UI_CTL_DISTRICT_DLG_NOTIFY_CANCEL = 71,
    UI_CTL_DISTRICT_DLG_NOTIFY_CHANGED = 72,
};
// out: UiDistrict*, the selection as it stands.
inline constexpr uint32_t UI_CTL_DISTRICT_DLG_MSG_GET = 0x7ffffff1;
int UiCtlDistrictDlgProc(const FrameMsgHdr* hdr, void* msg, void* out);
