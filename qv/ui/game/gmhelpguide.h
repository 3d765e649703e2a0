// The help guide's context: the maps and skills the player met most
// recently, newest first, which the guide offers as links. It is made,
// emptied and freed with the in-game interface's context. Game thread only.
#pragma once

#include <cstdint>

#include "base/rtl/array.h"

struct FrameMsgHdr;

inline constexpr unsigned GM_HELP_GUIDE_RECENT_MAPS = 5;
inline constexpr unsigned GM_HELP_GUIDE_RECENT_SKILLS = 18;
// Broadcast (no payload) after a recent list changed.
inline constexpr uint32_t UI_MSG_HELP_GUIDE_RECENT_MAPS = 0x10000194;
inline constexpr uint32_t UI_MSG_HELP_GUIDE_RECENT_SKILLS = 0x10000195;

struct GmHelpGuideMap {
    uint32_t mission;  // below MISSIONS
    uint32_t mapKind;  // 0 outpost, 1 game map
};

void GmHelpGuideContextCreate();
// Frees nothing when there is no context.
void GmHelpGuideContextDestroy();
// Empties both lists.
void GmHelpGuideContextReset();

// A map or skill the player meets: nothing when it heads its list already;
// moved to the head when listed; else added at the head, the oldest
// dropped from a full list. A mission, map kind or skill that names
// nothing (they come from the servers' records) is logged and ignored.
void GmHelpGuideShowMission(uint32_t missionId, uint32_t mapKind);
void GmHelpGuideShowSkill(uint32_t skillId);

// The lists, newest first.
unsigned GmHelpGuideGetMapCount();
GmHelpGuideMap GmHelpGuideGetMap(unsigned index);
unsigned GmHelpGuideGetSkillCount();
uint32_t GmHelpGuideGetSkill(unsigned index);

// The help guide window (floating dialog "HelpGuide"): a search box over
// the encyclopaedia and, in a scrolling view, groups of links that follow
// the player. GmHelpGuideProc (in gmhud.h) makes child 0 the search button,
// 1 the search text, 2 the separator and 3 the view, whose page is
// GmHelpGuidePageProc. The page holds two frame lists: list 0 the general
// topics (one group without a header), list 1 the groups that follow the
// player, each with a header that opens and closes it. A group is listed
// only while one of its links has a page; each refills itself on the UI
// messages that change what it lists.
enum : uint32_t {
    HELP_ENTRY_GROUP_QUESTS,         // the quests, then the current map
    HELP_ENTRY_GROUP_GUILD,          // the guilds of the alliance and of invitations
    HELP_ENTRY_GROUP_RECENT_MAPS,
    HELP_ENTRY_GROUP_RECENT_SKILLS,  // less those on the skill bar, at most 10
    HELP_ENTRY_GROUP_CHARACTER,      // the professions and the skill bar
    HELP_ENTRY_GROUP_TOPICS,
    HELP_ENTRY_GROUP_TYPES,
};
enum : uint32_t {
    GM_HELP_GUIDE_CHILD_SEARCH = 0,
    GM_HELP_GUIDE_CHILD_TEXT = 1,
    GM_HELP_GUIDE_CHILD_SEPARATOR = 2,
    GM_HELP_GUIDE_CHILD_VIEW = 3,
    // The page's children.
    GM_HELP_GUIDE_PAGE_TOPICS = 0,
    GM_HELP_GUIDE_PAGE_GROUPS = 1,
    GM_HELP_GUIDE_PAGE_TOPICS_HEADING = 2,
    GM_HELP_GUIDE_PAGE_GROUPS_HEADING = 3,
    // A group's children; its links are the entry list's items.
    GM_HELP_GUIDE_GROUP_HEADER = 0,
    GM_HELP_GUIDE_GROUP_ENTRIES = 1,
};
// A group (create value: its type; style HEADER: a header that opens and
// closes it, else always open) answers GM_HELP_GUIDE_GROUP_MSG_HAS_PAGES
// (out: uint32_t*, 1 while one of its links has a page) and tells its parent
// GM_HELP_GUIDE_GROUP_NOTIFY_PAGES (data: 1 or 0) when that changes. Whether
// each type is open is kept while the program runs.
inline constexpr uint32_t GM_HELP_GUIDE_GROUP_STYLE_HEADER = 0x1000;
inline constexpr uint32_t GM_HELP_GUIDE_GROUP_MSG_HAS_PAGES = 70;
inline constexpr uint32_t GM_HELP_GUIDE_GROUP_NOTIFY_PAGES = 6;
inline constexpr unsigned GM_HELP_GUIDE_RECENT_SKILLS_SHOWN = 10;
int GmHelpGuidePageProc(const FrameMsgHdr* hdr, void* msg, void* out);
int GmHelpGuideGroupProc(const FrameMsgHdr* hdr, void* msg, void* out);
// The coded text of a map's link into buf: the mission's name and what kind
// of map it is by the map kind and the mission's type. A type the kinds do
// not name, or a map kind other than 0 and 1, is logged and reads text 3.
const char16_t* GmHelpGuideMapText(CArray<char16_t>* buf, uint32_t missionId, uint32_t mapKind);
