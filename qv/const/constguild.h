// The vocabulary of guilds (tabard emblems, styles and patterns, service
// costs), of tournaments and of the observer browser.
//
// The tabard lists are read with indexes from guild records of the
// server: an index past a list's end gives its entry 0. The other
// accessors assert their bounds.
// Its tables are generated from qv/const/data by tools/constgen.py; they
// never change, so any thread may read them.
#pragma once

#include <cstdint>

inline constexpr uint32_t GUILD_SERVICES = 15;

struct ConstGuildTabardStyle {
    uint32_t fileIds[2];  // the shape's texture and its overlay
};

// The three schedule numbers of a tournament record: a count, the schedule
// kind (0-4) and a second count.
struct ConstTournamentSchedule {
    uint32_t count;
    uint32_t kind;
    uint32_t count2;
};

uint32_t ConstGuildGetEmblemCount();
// The emblems the emblem vendor offers: all but the last two.
uint32_t ConstGuildGetEmblemChoiceCount();
const uint32_t* ConstGuildGetEmblem(uint32_t index);
uint32_t ConstGuildGetTabardStyleCount();
const ConstGuildTabardStyle* ConstGuildGetTabardStyle(uint32_t index);
uint32_t ConstGuildGetTabardPatternCount();
const uint32_t* ConstGuildGetTabardPattern(uint32_t index);
// The cost in gold; *second is always 0.
void ConstGuildGetServiceCost(uint32_t service, uint32_t* cost, uint32_t* second);

uint32_t ConstObserveGetCategoryTextId(uint32_t category);
// 100298 (no text) for a type the browser does not know.
uint32_t ConstObserveGetTypeTextId(uint32_t gameType);
uint32_t ConstTournamentGetTicketNameTextId(uint32_t ticketType);
// The schedule phrase with the two counts, a coded string in the calling
// thread's text buffer (engine/text/text.h).
const char16_t* ConstTournamentFormatText(const ConstTournamentSchedule& tournament);
