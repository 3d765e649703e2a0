// The login screen's message of the day: a panel ("Motd", child 4 of the
// login frame) of collapsible entries, each a header line over a body text.
// The entries come, in this order, from the message-of-the-day file the
// login server sends (archive file 10, a profile: one entry per section but
// "ChatFilter", shown for the text languages and login territories its
// "exact" and "partial" flag lines allow), from a calendar of fourteen
// dated announcements of the current year, and from two weekly rotations
// (weeks begin on Mondays at 15:00 UTC). The first entry starts open.
//
// The panel fills itself when it is made and again when the territory is
// reported (client event 10), the file arrives (event 51) or the text
// language changes; while the territory is not known yet it keeps what it
// showed. It is invisible while it has no entry.
//
// Flag lines: the words of a line name languages (1 shifted by the
// language) and territories (0x10000 shifted by the territory), joined by
// OR; a word counts by the flag name it begins with. The flag-token table is
// built by the client's start-up list and destroyed at exit. Game thread
// only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/rtl/profile.h"

struct FrameMsgHdr;

// A text id that means "the string is the text".
inline constexpr uint32_t ACT_MOTD_TEXT_STRING = 100298;
// The entry frame's creation record.
struct ActMotdEntry {
    const char16_t* header;  // shown verbatim when headerId is ACT_MOTD_TEXT_STRING
    const char16_t* body;    // markup, likewise
    uint32_t headerId;
    uint32_t bodyId;
    uint32_t expanded;  // 1: the entry starts open
};
enum : uint32_t {
    ACT_MOTD_CHILD_ANNOUNCE = 0,
    ACT_MOTD_CHILD_LIST = 1,
};
enum : uint32_t {
    ACT_MOTD_ENTRY_CHILD_EXPAND = 0,
    ACT_MOTD_ENTRY_CHILD_HEADER = 1,
    ACT_MOTD_ENTRY_CHILD_BODY = 2,
};
// The sound of a toggle by the user.
inline constexpr uint32_t ACT_MOTD_TOGGLE_SOUND = 175330;

// Builds the flag-token table (once).
void ActMotdStartup();
// The flags of a line; false, logged, at the first word the table does not
// know (flags then holds what came before it).
bool ActMotdParseFlags(const char16_t* line, uint32_t* flags);

// One entry as the panel lists it.
struct ActMotdItem {
    std::u16string header, body;  // file entries
    uint32_t headerId = ACT_MOTD_TEXT_STRING, bodyId = ACT_MOTD_TEXT_STRING;
};
// The entries for a territory (0-6) and text language (0-10) at a file
// time, in the panel's order; profile may be null (no file).
void ActMotdCollect(HProfile profile, unsigned territory, unsigned language, uint64_t now,
                    std::vector<ActMotdItem>* items);

// The entries the panel lists now: the login territory (0 when the login
// server could not be reached), the file as the login server last sent
// it, the text language and the time; false, with nothing gathered, while
// the territory is not known yet.
bool ActMotdGather(std::vector<ActMotdItem>* items);

// The panel and one entry (creation record: ActMotdEntry).
int ActMotdProc(const FrameMsgHdr* hdr, void* msg, void* out);
int ActMotdEntryProc(const FrameMsgHdr* hdr, void* msg, void* out);
// Empties and refills the panel's list.
void ActMotdFill(uint32_t panelId);
