// The character summary the login server keeps for each character, as the
// screens outside the game read it: the appearance word, campaign, level,
// secondary profession, the map the character was last on (or its guild
// hall) and up to five worn items. It packs into and unpacks from the
// mission client's summary blob (missionsummary.h), which converts old
// versions. Game thread only.
#pragma once

#include <cstdint>

#include "base/rtl/array.h"

inline constexpr unsigned UI_CHAR_SUMMARY_ITEMS = 5;         // items the blob stores
inline constexpr uint32_t UI_CHAR_SUMMARY_LOCATION_CODE = 0x6E657762;  // "bwen" in memory
inline constexpr uint32_t UI_CHAR_SUMMARY_KEEP_LOCATION = 0x400;  // mission flag

struct UiCharSummaryItem {
    uint32_t id, colour, value;
};

class UiCharSummary {
public:
    UiCharSummary();

    // Stores the values and returns 1 when any differs from the stored ones
    // (the location only counts when hasLocation is set; the campaign is
    // compared as given), else 0. The location is replaced only for a map
    // that does not keep the previous one (mission flag 0x400); a PvP
    // character of campaign 1 is stored with campaign 0.
    int Set(uint32_t isPvp, uint32_t hasLocation, uint32_t mapId, uint32_t locationCode,
            const uint8_t locationId[16], uint32_t appearance, uint32_t campaign, unsigned count,
            const uint32_t* ids, const uint32_t* colours, const uint32_t* values,
            uint32_t profSecondary, uint32_t level, uint32_t statsVisible);
    // Appends the version-6 blob (37 + 5 x items bytes, items at most 5).
    void Encode(CArray<uint8_t>* out) const;
    // 1 when the blob decoded. An 8-byte blob carries the appearance word
    // alone, a 1-byte blob of 0 no summary; otherwise a failed decode
    // resets every field but the items. outdated says the blob was of the
    // oldest version still read.
    int Decode(const void* blob, unsigned bytes, bool* outdated = nullptr);

    // 1 with the item's values, 0 with all three zero past the last item.
    int GetItem(unsigned index, uint32_t* id, uint32_t* colour, uint32_t* value) const;
    unsigned GetItemCount() const { return m_items.Count(); }
    uint32_t GetProfession() const;  // appearance slot 3
    bool HasLocationId() const;
    uint32_t GetAppearance() const { return m_appearance; }
    uint32_t GetCampaign() const { return m_campaign; }
    uint32_t GetLevel() const { return m_level; }
    uint32_t GetSecondaryProfession() const { return m_profSecondary; }
    bool IsPvp() const { return m_isPvp != 0; }
    bool GetStatsVisible() const { return m_statsVisible != 0; }
    uint32_t GetMap() const { return m_mapId; }
    uint32_t GetLocationCode() const { return m_locationCode; }
    const uint8_t* GetGuildHall() const { return m_locationId; }

private:
    void ResetFields();

    uint32_t m_appearance;
    uint32_t m_campaign;
    uint8_t m_locationId[16];
    CArray<UiCharSummaryItem> m_items{21};
    uint32_t m_level;
    uint32_t m_mapId;
    uint32_t m_locationCode;
    uint32_t m_isPvp;
    uint32_t m_profSecondary;
    uint32_t m_statsVisible;
};
