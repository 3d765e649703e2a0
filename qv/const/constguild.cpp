/*
 * Answers lookups into static tables, with two policies for a bad index: the tabard getters fall
 * back to entry 0, while service costs, categories and tickets assert. Game types are found by
 * scanning the records for a match instead of indexing. The tournament phrase picks its text by
 * kind and packs both counts into a coded string.
 */
#include "qv/const/constguild.h"

#include <iterator>

#include "base/os/win32/exe/errdump/errassert.h"
#include "engine/text/text.h"

namespace {

struct ConstObserveType {
    uint32_t type;
    uint32_t textId;
};

#include "qv/const/tool/guildemblem.inc"
#include "qv/const/tool/guildpattern.inc"
#include "qv/const/tool/guildservice.inc"
#include "qv/const/tool/guildtabardstyle.inc"
#include "qv/const/tool/observecategory.inc"
#include "qv/const/tool/observetype.inc"
#include "qv/const/tool/ticketname.inc"
#include "qv/const/tool/tournamentschedule.inc"

static_assert(std::size(s_guildServiceCost) == GUILD_SERVICES);

// An index past the list gives its entry 0.
template <class T, size_t N>
const T* EntryOrFirst(const T (&list)[N], uint32_t index) {
    // Index 174 into the 174 emblems reads entry 0, so a valid pointer comes back for every index
    // and callers need no null test.
    return &list[index < N ? index : 0];
}

}  // namespace

uint32_t ConstGuildGetEmblemCount() {
    return std::size(s_guildEmblem);
}

uint32_t ConstGuildGetEmblemChoiceCount() {
    return std::size(s_guildEmblem) - 2;
}

const uint32_t* ConstGuildGetEmblem(uint32_t index) {
    return EntryOrFirst(s_guildEmblem, index);
}

uint32_t ConstGuildGetTabardStyleCount() {
    return std::size(s_guildTabardStyle);
}

const ConstGuildTabardStyle* ConstGuildGetTabardStyle(uint32_t index) {
    return EntryOrFirst(s_guildTabardStyle, index);
}

uint32_t ConstGuildGetTabardPatternCount() {
    return std::size(s_guildTabardPattern);
}

const uint32_t* ConstGuildGetTabardPattern(uint32_t index) {
    return EntryOrFirst(s_guildTabardPattern, index);
}

void ConstGuildGetServiceCost(uint32_t service, uint32_t* cost, uint32_t* second) {
    ASSERT(service < GUILD_SERVICES);
    *cost = s_guildServiceCost[service];
    *second = 0;
}

uint32_t ConstObserveGetCategoryTextId(uint32_t category) {
    ASSERT_TEXT(category < std::size(s_categoryName), "category < arrsize(s_categoryName)");
    return s_categoryName[category];
}

uint32_t ConstObserveGetTypeTextId(uint32_t gameType) {
    // The type is compared, not used as an index, because the known types have gaps: type 25 runs
    // through the loop to TEXT_ID_NONE.
    for (const ConstObserveType& entry : s_observeType)
        if (entry.type == gameType)
            return entry.textId;
    return TEXT_ID_NONE;
}

uint32_t ConstTournamentGetTicketNameTextId(uint32_t ticketType) {
    ASSERT_TEXT(ticketType < std::size(s_ticketName), "ticketType < arrsize(s_ticketName)");
    return s_ticketName[ticketType];
}

const char16_t* ConstTournamentFormatText(const ConstTournamentSchedule& tournament) {
    // The last entry serves every kind without a phrase of its own: clamping to OTHER makes kind
    // 0xFFFFFFFF read it instead of running past the table.
    constexpr uint32_t OTHER = std::size(s_tournamentSchedule) - 1;
    uint32_t textId = s_tournamentSchedule[tournament.kind < OTHER ? tournament.kind : OTHER];
    return TextBuildCoded(textId, {{TEXT_PARAM_NUM1, tournament.count}, {2, tournament.count2}});
}
