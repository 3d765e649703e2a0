// The select screen's slot list: the account's characters (those not being
// deleted) and its free slots, in one of three orders: by name (1), by kind
// (2: valid player-versus-player characters, other valid ones, those whose
// summary does not read, free slots; by name within each), or in the
// player's own slot order (0), which the `SlotOrder` preference keeps as
// one byte per character in name order, 1 + its slot.
//
// The preference is outside input (a profile file): its bytes are read only
// below both its length and the list's, a slot past the list or taken
// twice makes it inconsistent, and an inconsistent preference is written
// again. A slot count above UI_CHAR_SLOTS_MAX (a byte holds 1 + slot) is
// capped there. Game thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qv/net/cli/lscli.h"

inline constexpr unsigned UI_CHAR_SLOTS_MAX = 255;

enum UiCharSlotKind : uint32_t {
    UI_CHAR_SLOT_PVP,      // a valid summary of a player-versus-player character
    UI_CHAR_SLOT_OTHER,    // any other valid summary
    UI_CHAR_SLOT_INVALID,  // a summary that does not decode or is outdated
    UI_CHAR_SLOT_EMPTY,    // a free slot
};

struct UiCharSlot {
    GcCharSummary summary{};  // zeroed for a free slot
    int32_t slot = -1;
    UiCharSlotKind kind = UI_CHAR_SLOT_EMPTY;
};

// The list in name order: every listed character whose deletion-pending
// word is 0, then free slots up to slotCount (capped, with a log line); a
// list with more characters than slots is not cut.
std::vector<UiCharSlot> UiCharSlotsBuild(const std::vector<GcCharSummary>& characters, unsigned slotCount);
// Sorts a list in name order by order 1 (name: as it is), 2 (kind, then
// name) or any other (the slot order from the preference). True, with the
// text to save in *newSlotOrder, when the preference was inconsistent.
bool UiCharSlotsSort(std::vector<UiCharSlot>* list, uint32_t order, const std::string& slotOrder,
                     std::string* newSlotOrder);
// Gives each entry its slot from the preference (see above); true when the
// preference was inconsistent.
bool UiCharSlotsApplyOrder(std::vector<UiCharSlot>* list, const std::string& slotOrder);
// The preference's bytes for a list in name order whose slots are given:
// 1 + slot per entry up to the first free one, in a zeroed buffer of count + count mod 2 + 2 bytes
// (count: the list's length), up to its first zero.
std::string UiCharSlotsOrderText(const std::vector<UiCharSlot>& list);
