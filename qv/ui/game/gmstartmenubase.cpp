/*
 * Answers what each start menu item is and whether the current map lists it and lets it work, and
 * keeps the items' HUD icons. A fixed table indexed by item number supplies the names, keys, icons
 * and rule bits; the rules are tested against live mission state on each call, so answers can
 * change from one call to the next. For icons the window preference is the lasting record and the
 * frame only its picture: placing writes it, removing marks it hidden, and the pass over a view
 * recreates frames from it. That pass does nothing until preferences are loaded.
 */
#include "qv/ui/game/gmstartmenubase.h"

#include <cmath>

#include "base/os/win32/exe/errdump/errassert.h"
#include "engine/text/text.h"
#include "qv/char/charobserver.h"
#include "qv/const/constmission.h"
#include "qv/mission/missioncli.h"
#include "qv/party/partycli.h"
#include "qv/pref/pref.h"

namespace gmstartmenubase {

// Visibility bits: the item is listed only where each holds.
enum : uint32_t {
    SHOW_FLAG2 = 0x1,
    SHOW_FLAG2_OR_GM = 0x2,
    SHOW_GAME_MAP = 0x10,
    SHOW_OUTPOST = 0x200,
    SHOW_OBSERVER = 0x100,
    SHOW_NOT_OBSERVER = 0x80,
};
// Enabling bits: a listed item works only where each holds.
enum : uint32_t {
    ENABLE_GAME_MAP_FLAGGED = 0x800,
    ENABLE_OUTPOST = 0x400,
    ENABLE_NOT_OBSERVER = 0x40,
    ENABLE_NOT_TYPE_4 = 0x4,
    ENABLE_NOT_FLAG_80000 = 0x1000,
    ENABLE_SCORES = 0x2000,
    ENABLE_NOT_KIND_5_GAME = 0x8,
};

constexpr uint32_t MISSION_FLAG_40000 = 0x40000;
constexpr uint32_t MISSION_FLAG_80000 = 0x80000;
constexpr uint32_t MISSION_TYPE_4 = 4;
constexpr uint32_t ITEM_PARTY_SEARCH = 14;
constexpr uint32_t ITEM_DECK = 2;
constexpr uint32_t DECK_KIND_5_NAME = 78943;

struct Item {
    uint32_t nameId;
    uint32_t key;
    uint32_t iconSlot;
    unsigned pref;
    uint32_t flags;
};

// The position in the table is the item number, which also forms the icon's child code, so
// reordering rows would change both. Flags mix both sets of bits: 0x1200 is SHOW_OUTPOST with
// ENABLE_NOT_FLAG_80000, and 0x48 is ENABLE_NOT_OBSERVER with ENABLE_NOT_KIND_5_GAME. Items 10 and
// 11, and 13 and 14, share a key and a preference; their SHOW bits keep them from being listed
// together.
constexpr Item s_items[START_MENU_ITEMS] = {
    {843, 184, 2, 35, 0x48},       // aggregate inventory
    {844, 138, 0, 36, 0x48},       // attributes
    {35893, 143, 3, 37, 0x40},     // deck builder
    {846, 135, 9, 38, 0},          // leave the game
    {847, 185, 8, 39, 0},          // friends
    {848, 186, 7, 40, 0},          // guild
    {69098, 228, 17, 41, 0},       // help guide
    {849, 139, 1, 42, 0x48},       // inventory
    {850, 140, 6, 43, 0},          // full-screen world map
    {851, 182, 12, 44, 0x4},       // map window
    {852, 194, 14, 45, 0x480},     // observe browser
    {853, 194, 15, 45, 0x100},     // leave observation
    {854, 141, 11, 46, 0},         // options
    {855, 191, 13, 47, 0x10},      // party window
    {47732, 191, 13, 47, 0x1200},  // party search
    {856, 142, 5, 49, 0x40},       // quests
    {1151, 189, 10, 50, 0x2000},   // score chart
};

// The mission's record, null before the first map names one.
const ConstMissionClientData* Mission() {
    const uint32_t mission = MissionCliGetMissionId();
    return mission != MISSIONS && ConstMissionIsValid(mission) ? ConstMissionGetClientData(mission) : nullptr;
}
// Without a mission record the flags read as 0, so a rule that needs a flag fails while one that
// forbids a flag passes.
uint32_t MissionFlags() {
    return Mission() ? MissionCliGetMissionFlags() : 0;
}
bool MissionType4() {
    return Mission() && MissionCliGetMissionType() == MISSION_TYPE_4;
}
bool MissionKind5() {
    return Mission() && MissionCliIsMissionKind5();
}

const Item& Row(uint32_t item) {
    ASSERT_TEXT(item < START_MENU_ITEMS, "item < START_MENU_ITEMS");
    return s_items[item];
}

bool GameMapFlagged() {
    return MissionCliGetMap() == MISSION_MAP_GAME && (MissionFlags() & MISSION_FLAG_40000);
}

bool ScoresExist() {
    // The enumeration answers a column index, which may be 0; the cursor
    // moving says an entry exists.
    uint32_t cursor = 0;
    CharCliScoreEnum(&cursor);
    return cursor != 0;
}

uint32_t IconCount(uint32_t frameId);

// The old child goes first so that the code is free for the new frame. The item number travels in
// the create parameter itself, not as a pointer to anything. Callers treat a zero frame as
// failure.
void NewIcon(uint32_t item, uint32_t parentFrame, uint32_t childCode, uint32_t* frame) {
    if (const uint32_t old = FrameGetChild(parentFrame, childCode))
        FrameDestroy(old);
    *frame = FrameCreate(parentFrame, 0, childCode, GmStartMenuIconProc, reinterpret_cast<void*>(uintptr_t(item)));
}

// The anchor along one axis: the near edge (low or high) unless the icon
// stands nearer the middle than either edge.
uint32_t ChooseAxis(float pos, float size, float parentSize, uint32_t low, uint32_t high) {
    // Gaps are absolute, so an icon beyond an edge still counts as near it: at -30 the low gap is
    // 30.
    const float lowGap = std::fabs(pos);
    const float highGap = std::fabs(pos + size - parentSize);
    const float centre = std::fabs(pos + size / 2 - parentSize / 2);
    const bool toHigh = highGap < lowGap;
    const float gap = toHigh ? highGap : lowGap;
    // Strict, so a tie keeps the edge. With size 24 in a parent of 1024, position 250 gives gap
    // 250 and centre 250 and anchors low; position 251 gives 251 against 249 and returns 0, no
    // edge.
    if (gap > centre)
        return 0;
    return toHigh ? high : low;
}

}  // namespace gmstartmenubase

const char16_t* GmStartMenuGetItemName(uint32_t item) {
    using namespace gmstartmenubase;
    // The row is looked up before the deck's special case, so the range check covers every item.
    const Item& row = Row(item);
    if (item == ITEM_DECK && MissionKind5())
        return TextBuildCodedId(DECK_KIND_5_NAME);
    return TextBuildCodedId(row.nameId);
}

uint32_t GmStartMenuGetItemIconSlot(uint32_t item) {
    return gmstartmenubase::Row(item).iconSlot;
}

void GmStartMenuGetItemKey(uint32_t item, uint32_t* outKey, uint32_t* outOsKey) {
    const gmstartmenubase::Item& row = gmstartmenubase::Row(item);
    if (outKey)
        *outKey = row.key;
    if (outOsKey) {
        // Enumeration from index 0 yields the first binding. A key numbered START_MENU_NO_OS_KEY
        // or above is folded into that same value, so callers have one unbound case to test.
        unsigned index = 0;
        uint32_t osKey = 0;
        *outOsKey = FrameEnumKeyRemap(row.key, &index, &osKey) && osKey < START_MENU_NO_OS_KEY
                        ? osKey
                        : START_MENU_NO_OS_KEY;
    }
}

// Start with *index at 0 and pass it back unchanged. For key 191 the calls give item 13 (index 1),
// item 14 (index 2), then START_MENU_ITEMS with the index left at 2.
uint32_t GmStartMenuFindItemByKey(uint32_t keyCommand, uint32_t* index) {
    ASSERT(index);
    uint32_t seen = 0;
    for (uint32_t item = 0; item < START_MENU_ITEMS; ++item) {
        if (gmstartmenubase::s_items[item].key != keyCommand)
            continue;
        if (seen++ == *index) {
            ++*index;
            return item;
        }
    }
    return START_MENU_ITEMS;
}

bool GmStartMenuIsItemShown(uint32_t item) {
    using namespace gmstartmenubase;
    // Only the SHOW bits are tested here, and all that are set must hold; an item with none is
    // listed everywhere.
    const uint32_t flags = Row(item).flags;
    const uint32_t map = MissionCliGetMap();
    if ((flags & SHOW_FLAG2) && !MissionCliGetFlag2())
        return false;
    if ((flags & SHOW_FLAG2_OR_GM) && !MissionCliGetFlag2() && !MissionCliIsGameMaster())
        return false;
    if ((flags & SHOW_GAME_MAP) && map != MISSION_MAP_GAME)
        return false;
    if ((flags & SHOW_OUTPOST) && map != MISSION_MAP_OUTPOST)
        return false;
    if ((flags & SHOW_OBSERVER) && !MissionCliIsObserver())
        return false;
    if ((flags & SHOW_NOT_OBSERVER) && MissionCliIsObserver())
        return false;
    return true;
}

bool GmStartMenuIsItemEnabled(uint32_t item) {
    using namespace gmstartmenubase;
    const uint32_t flags = Row(item).flags;
    const uint32_t map = MissionCliGetMap();
    if ((flags & ENABLE_GAME_MAP_FLAGGED) && !GameMapFlagged())
        return false;
    if ((flags & ENABLE_OUTPOST) && map != MISSION_MAP_OUTPOST)
        return false;
    if ((flags & ENABLE_NOT_OBSERVER) && MissionCliIsObserver())
        return false;
    if ((flags & ENABLE_NOT_TYPE_4) && MissionType4())
        return false;
    if ((flags & ENABLE_NOT_FLAG_80000) && (MissionFlags() & MISSION_FLAG_80000))
        return false;
    // Either condition is enough: a flagged game map, or at least one score. The mission flag
    // alone does not count in an outpost, where a score is still needed.
    if ((flags & ENABLE_SCORES) && !GameMapFlagged() && !ScoresExist())
        return false;
    if ((flags & ENABLE_NOT_KIND_5_GAME) && map == MISSION_MAP_GAME && MissionKind5())
        return false;
    return true;
}

bool GmStartMenuIsItemAvailable(uint32_t item) {
    if (!GmStartMenuIsItemShown(item) || !GmStartMenuIsItemEnabled(item))
        return false;
    // The party search needs a party of the player's own, a rule tested only here:
    // GmStartMenuIsItemEnabled can answer true for it while this answers false.
    return item != gmstartmenubase::ITEM_PARTY_SEARCH || PartyCliGetPlayerPartyId() != 0;
}

unsigned GmStartMenuGetWindowPref(uint32_t item) {
    return gmstartmenubase::Row(item).pref;
}

bool GmStartMenuIsIconPlaced(uint32_t item) {
    PrefWindow window{};
    PrefGetWindow(GmStartMenuGetWindowPref(item), &window);
    // Only the hidden bit decides. Items sharing a preference get the same answer, so callers must
    // also ask whether the item is shown.
    return !(window.flags & START_MENU_PREF_HIDDEN);
}

void GmStartMenuCreateIcon(uint32_t item, uint32_t parentFrame, uint32_t childCode) {
    const unsigned pref = GmStartMenuGetWindowPref(item);
    uint32_t frame = 0;
    gmstartmenubase::NewIcon(item, parentFrame, childCode, &frame);
    if (!frame)
        return;
    PrefWindow window{};
    PrefGetWindow(pref, &window);
    PrefPlacement stored{};
    PrefWindowToPlacement(&window, &stored);
    // The edges keep the order in which GmStartMenuPlaceIcon stores them; changing one side alone
    // would misplace restored icons.
    const FramePlacement placement{stored.anchors, stored.edges[0], stored.edges[1], stored.edges[2],
                                   stored.edges[3]};
    FrameSetPlacement(frame, &placement);
}

uint32_t GmStartMenuChooseAnchors(FramePoint point, FrameSize icon, FrameSize parent) {
    using gmstartmenubase::ChooseAxis;
    return ChooseAxis(point.x, icon.w, parent.w, FRAME_ANCHOR_LEFT, FRAME_ANCHOR_RIGHT) |
           ChooseAxis(point.y, icon.h, parent.h, FRAME_ANCHOR_BOTTOM, FRAME_ANCHOR_TOP);
}

void GmStartMenuPlaceIcon(uint32_t item, uint32_t parentFrame, uint32_t childCode, FramePoint point) {
    const unsigned pref = GmStartMenuGetWindowPref(item);
    uint32_t frame = 0;
    gmstartmenubase::NewIcon(item, parentFrame, childCode, &frame);
    if (!frame)
        return;
    const FrameRectF client = FrameGetClientRect(parentFrame);
    const FrameSize parent{client.x1 - client.x0, client.y1 - client.y0};
    // The size comes from the new frame, so the frame must exist before anchors can be chosen.
    const FrameSize size = FrameCalcSize(frame, {0, 0});
    FrameSetAnchoredPosition(frame, point, size, GmStartMenuChooseAnchors(point, size, parent));
    // Read back after positioning, so the preference holds the anchors and edges the frame really
    // has, not the raw point.
    FramePlacement placement{};
    FrameGetPlacement(frame, &placement);
    const PrefPlacement stored{placement.flags, {placement.a, placement.b, placement.c, placement.d}};
    PrefWindow window{};
    PrefWindowFromPlacement(pref, &stored, &window);
    // Clearing the hidden bit undoes an earlier removal; the other flag bits are kept.
    window.flags = (window.flags | START_MENU_PREF_PLACED) & ~START_MENU_PREF_HIDDEN;
    PrefSetWindow(pref, &window);
}

void GmStartMenuRemoveIcon(uint32_t item, uint32_t parentFrame, uint32_t childCode) {
    const unsigned pref = GmStartMenuGetWindowPref(item);
    if (const uint32_t frame = FrameGetChild(parentFrame, childCode))
        FrameDestroy(frame);
    // The stored edges are zeroed too, so the former place is forgotten. This is written even when
    // no icon frame exists.
    const PrefWindow window{START_MENU_PREF_PLACED | START_MENU_PREF_HIDDEN, {0, 0, 0, 0}};
    PrefSetWindow(pref, &window);
}

void GmViewCreateStartMenuIcons(uint32_t viewId) {
    if (!PrefIsLoaded())
        return;
    // The decrement inside the test visits 16 down to 0 without the unsigned counter wrapping in
    // the body.
    for (uint32_t item = START_MENU_ITEMS; item-- > 0;) {
        const uint32_t code = START_MENU_ICON_CODE_BASE + item;
        // The child check leaves existing icons alone on a repeated call, since creating would
        // destroy and rebuild them.
        if (GmStartMenuIsItemShown(item) && GmStartMenuIsIconPlaced(item) && !FrameGetChild(viewId, code))
            GmStartMenuCreateIcon(item, viewId, code);
    }
}
