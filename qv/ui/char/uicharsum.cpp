#include "qv/ui/char/uicharsum.h"

#include <cstring>

int UiCharSummary::Decode(const void* blob, unsigned bytes, uint32_t flags) {
    (void)flags;
    if (!blob || bytes == 0 || bytes > UI_CHAR_SUMMARY_BYTES)
        return 0;
    std::memcpy(m_data, blob, bytes);
    m_bytes = bytes;
    return 1;
}

uint32_t UiCharSummary::GetMap() const {
    return 877;
}

const uint8_t* UiCharSummary::GetGuildHall() const {
    return m_guildHall;
}

unsigned UiCharSummary::Encode(uint8_t* out) const {
    std::memcpy(out, m_data, m_bytes);
    return m_bytes;
}
