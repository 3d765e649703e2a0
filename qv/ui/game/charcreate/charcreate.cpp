#include "qv/ui/game/charcreate/charcreate.h"

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/log.h"
#include "base/rtl/str.h"
#include "qv/net/cli/lscli.h"
#include "qv/pref/pref.h"

namespace {

constexpr uint32_t SLOT_VALUES = 256;  // slot + 1 in 1-255

}  // namespace

uint32_t CharCreateSlotPosition(const char16_t* const* names, uint32_t count, const char16_t* name) {
    ASSERT(name && (names || !count));
    uint32_t position = 0;
    for (uint32_t i = 0; i < count; ++i)
        position += StrCmp(names[i], name) <= 0;
    return position;
}

uint32_t CharCreateBuildSlotOrder(const char16_t* old, uint32_t listed, uint32_t position, uint32_t slot,
                                  char16_t out[CHAR_CREATE_SLOT_ORDER_CHARS]) {
    ASSERT(out);
    ASSERT_TEXT(position <= listed, "position <= listed");
    ASSERT_TEXT(slot + 1 < SLOT_VALUES, "slot < 255");
    uint32_t oldLength = 0;
    while (old && oldLength < CHAR_CREATE_SLOT_ORDER_MAX && old[oldLength])
        ++oldLength;
    uint32_t length = listed + 1;
    if (length > CHAR_CREATE_SLOT_ORDER_MAX) {
        LogMsg(2, "CharCreate: %u listed characters; the slot order keeps %u", listed, CHAR_CREATE_SLOT_ORDER_MAX);
        length = CHAR_CREATE_SLOT_ORDER_MAX;
    }
    // The places in their new order: an old place (0 where the old order
    // lacks it or holds no slot number), the new slot at its position.
    // A slot number that an earlier place or the new character holds
    // already counts as none.
    bool used[SLOT_VALUES] = {};
    used[slot + 1] = true;
    for (uint32_t at = 0; at < length; ++at) {
        if (at == position) {
            out[at] = char16_t(slot + 1);
            continue;
        }
        const uint32_t from = at < position ? at : at - 1;
        uint32_t value = from < oldLength && old[from] < SLOT_VALUES ? old[from] : 0;
        if (used[value])
            value = 0;
        used[value] = true;
        out[at] = char16_t(value);
    }
    used[0] = true;
    uint32_t free = 1;
    for (uint32_t at = 0; at < length; ++at) {
        if (out[at])
            continue;
        while (used[free])
            ++free;
        used[free] = true;
        out[at] = char16_t(free);
    }
    out[length] = 0;
    return length;
}

void CharCreateUpdateSlotOrder(const char16_t* name, uint32_t slot) {
    static char16_t s_names[CHAR_CREATE_SLOT_ORDER_CHARS][GC_NAME_CHARS];
    const char16_t* listedNames[CHAR_CREATE_SLOT_ORDER_CHARS];
    uint32_t listed = 0;
    GcCharSummary summary;
    for (unsigned i = 0; listed < CHAR_CREATE_SLOT_ORDER_CHARS && GcGetCharacterSummaryAt(i, &summary); ++i) {
        if (summary.status)
            continue;
        StrCopy(s_names[listed], summary.name, GC_NAME_CHARS);
        listedNames[listed] = s_names[listed];
        ++listed;
    }
    char16_t order[CHAR_CREATE_SLOT_ORDER_CHARS];
    const uint32_t position = CharCreateSlotPosition(listedNames, listed, name);
    CharCreateBuildSlotOrder(PrefGetString(PREF_STRING_SLOT_ORDER), listed, position, slot, order);
    PrefSetString(PREF_STRING_SLOT_ORDER, order);
}
