// The character summary the login server keeps for each character, as the
// screens outside the game read it. Its codec is not built: the summary is
// an opaque blob of at most UI_CHAR_SUMMARY_BYTES bytes, which names no map
// and no guild hall yet. Game thread only.
#pragma once

#include <cstdint>

inline constexpr unsigned UI_CHAR_SUMMARY_BYTES = 64;

class UiCharSummary {
public:
    // Non-zero when the blob decoded: 1 to UI_CHAR_SUMMARY_BYTES bytes.
    int Decode(const void* blob, unsigned bytes, uint32_t flags);
    // The map the character was last on: 877 (none) while the codec is not
    // built; its guild hall: none.
    uint32_t GetMap() const;
    const uint8_t* GetGuildHall() const;
    unsigned Encode(uint8_t* out) const;  // room for UI_CHAR_SUMMARY_BYTES

private:
    uint8_t m_data[UI_CHAR_SUMMARY_BYTES] = {};
    unsigned m_bytes = 0;
    uint8_t m_guildHall[16] = {};
};
