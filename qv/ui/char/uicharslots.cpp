/*
 * Turns the account's characters into the select screen's list and puts that list in the order
 * asked for. The build leaves it in name order, and both reading and writing the slot preference
 * depend on that, because byte i belongs to entry i. Slots are therefore applied, and if needed
 * turned back into text, before the entries are moved into slot order.
 */
#include "qv/ui/char/uicharslots.h"

#include <algorithm>

#include "base/rtl/log.h"
#include "base/rtl/str.h"
#include "qv/ui/char/uicharsum.h"

namespace {

// The name is tested first, so a free slot's zeroed data never reaches the decoder.
UiCharSlotKind KindOf(const GcCharSummary& s) {
    if (!s.name[0])
        return UI_CHAR_SLOT_EMPTY;
    UiCharSummary summary;
    bool outdated = false;
    if (!summary.Decode(s.data, std::min<uint32_t>(s.dataBytes, GC_SUMMARY_DATA_BYTES), &outdated) || outdated)
        return UI_CHAR_SLOT_INVALID;
    return summary.IsPvp() ? UI_CHAR_SLOT_PVP : UI_CHAR_SLOT_OTHER;
}

// Names fill their 20 characters without an end when they are that long.
bool NameBefore(const UiCharSlot& a, const UiCharSlot& b) {
    return StrCmp(a.summary.name, b.summary.name, GC_NAME_CHARS) < 0;
}

}  // namespace

std::vector<UiCharSlot> UiCharSlotsBuild(const std::vector<GcCharSummary>& characters, unsigned slotCount) {
    if (slotCount > UI_CHAR_SLOTS_MAX) {
        LogMsg(2, "UiCharSlots: %u slots capped at %u", slotCount, UI_CHAR_SLOTS_MAX);
        slotCount = UI_CHAR_SLOTS_MAX;
    }
    std::vector<UiCharSlot> list;
    for (const GcCharSummary& c : characters) {
        if (c.status != 0 || list.size() >= UI_CHAR_SLOTS_MAX)
            continue;
        UiCharSlot entry;
        entry.summary = c;
        entry.summary.dataBytes = std::min<uint32_t>(c.dataBytes, GC_SUMMARY_DATA_BYTES);
        entry.kind = KindOf(entry.summary);
        list.push_back(entry);
    }
    // Sorting comes before the padding: an empty name would compare below the real ones and bring
    // the free slots to the front.
    std::stable_sort(list.begin(), list.end(), NameBefore);
    while (list.size() < slotCount)
        list.push_back(UiCharSlot{});
    return list;
}

bool UiCharSlotsApplyOrder(std::vector<UiCharSlot>* list, const std::string& slotOrder) {
    // Expects each slot still at -1, as the build leaves it; one set earlier would not be marked
    // here.
    std::vector<bool> taken(list->size(), false);
    bool inconsistent = false;
    const size_t bytes = std::min(slotOrder.size(), list->size());
    for (size_t i = 0; i < bytes; ++i) {
        const unsigned byte = uint8_t(slotOrder[i]);
        const unsigned slot = byte - 1;  // a zero byte wraps past every list
        if (byte && slot < list->size() && !taken[slot]) {
            (*list)[i].slot = int32_t(slot);
            taken[slot] = true;
        } else {
            inconsistent = true;
        }
    }
    unsigned next = 0;
    // Entries left at -1 take the lowest free slots in list order; there are as many slots as
    // entries, so one remains for each. With six entries and bytes 2, 2, 3, the first gets slot 1,
    // the second is refused and the third gets 2; then the second takes 0 and the rest 3, 4 and 5.
    for (UiCharSlot& entry : *list) {
        if (entry.slot >= 0)
            continue;
        while (next < taken.size() && taken[next])
            ++next;
        entry.slot = int32_t(next);
        taken[next] = true;
    }
    return inconsistent;
}

std::string UiCharSlotsOrderText(const std::vector<UiCharSlot>& list) {
    const size_t count = list.size();
    // The spare zeros guarantee that find stops inside the buffer even when no entry is free.
    std::string buffer(count + count % 2 + 2, '\0');
    for (size_t i = 0; i < count && list[i].summary.name[0]; ++i)
        buffer[i] = char(uint8_t(1 + list[i].slot));
    return buffer.substr(0, buffer.find('\0'));
}

bool UiCharSlotsSort(std::vector<UiCharSlot>* list, uint32_t order, const std::string& slotOrder,
                     std::string* newSlotOrder) {
    if (order == 1)
        return false;
    if (order == 2) {
        // A strict weak order: the kind, then the name (the list is in name
        // order already, and the sort keeps it within a kind).
        std::stable_sort(list->begin(), list->end(),
                         [](const UiCharSlot& a, const UiCharSlot& b) { return a.kind < b.kind; });
        return false;
    }
    const bool inconsistent = UiCharSlotsApplyOrder(list, slotOrder);
    if (inconsistent && newSlotOrder)
        *newSlotOrder = UiCharSlotsOrderText(*list);
    std::stable_sort(list->begin(), list->end(),
                     [](const UiCharSlot& a, const UiCharSlot& b) { return a.slot < b.slot; });
    return inconsistent;
}
