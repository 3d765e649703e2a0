/*
 * Holds one character's summary and moves it between loose values, the packed blob and the
 * getters. Set compares the new values with the stored ones before replacing them. Encode and
 * Decode both go through MissionCharSummary, and their field assignments must mirror each other
 * for a summary to survive the round trip. Decode works in place, and the short blob forms replace
 * just part of the object.
 */
#include "qv/ui/char/uicharsum.h"

#include <algorithm>
#include <cstring>

#include "base/os/win32/exe/errdump/errassert.h"
#include "qv/char/charcli.h"
#include "qv/const/constmission.h"
#include "qv/mission/missioncli.h"
#include "qv/mission/missionsummary.h"

UiCharSummary::UiCharSummary() {
    ResetFields();
}

// Does not touch m_items, so after a failed decode GetItem still returns the earlier items.
void UiCharSummary::ResetFields() {
    m_appearance = 0;
    m_campaign = 1;
    std::memset(m_locationId, 0, sizeof m_locationId);
    m_level = 0;
    m_mapId = 0;
    m_locationCode = UI_CHAR_SUMMARY_LOCATION_CODE;
    m_isPvp = 0;
    m_profSecondary = 0;
    m_statsVisible = 0;
}

int UiCharSummary::Set(uint32_t isPvp, uint32_t hasLocation, uint32_t mapId,
                       uint32_t locationCode, const uint8_t locationId[16], uint32_t appearance,
                       uint32_t campaign, unsigned count, const uint32_t* ids,
                       const uint32_t* colours, const uint32_t* values, uint32_t profSecondary,
                       uint32_t level, uint32_t statsVisible) {
    ASSERT(locationId);
    ASSERT(!count || (ids && colours && values));
    // Comparing the count here keeps the item loop below, which runs only while no change is
    // found, within the bounds of m_items.
    bool changed = m_isPvp != isPvp || m_appearance != appearance || m_level != level ||
                   m_campaign != campaign || m_profSecondary != profSecondary ||
                   count != m_items.Count();
    if (hasLocation && !changed)
        changed = m_mapId != mapId || m_locationCode != locationCode ||
                  std::memcmp(m_locationId, locationId, sizeof m_locationId) != 0;
    for (unsigned i = 0; i < count && !changed; ++i)
        changed = m_items[i].id != ids[i] || m_items[i].colour != colours[i] ||
                  m_items[i].value != values[i];
    if (!changed)
        return 0;
    // The range test must come first, since the mission table is read only for ids below MISSIONS.
    // When a map keeps the earlier location, the stored one can go on differing from the one
    // given, so the same call may report a change again.
    if (hasLocation && (mapId >= MISSIONS ||
                        !(ConstMissionGetClientData(mapId)->flags & UI_CHAR_SUMMARY_KEEP_LOCATION))) {
        std::memcpy(m_locationId, locationId, sizeof m_locationId);
        m_mapId = mapId;
        m_locationCode = locationCode;
    }
    m_appearance = appearance;
    m_level = level;
    m_profSecondary = profSecondary;
    m_campaign = isPvp && campaign == 1 ? 0 : campaign;
    m_isPvp = isPvp;
    m_statsVisible = statsVisible;
    m_items.Clear();
    for (unsigned i = 0; i < count; ++i)
        m_items.Add(UiCharSummaryItem{ids[i], colours[i], values[i]});
    return 1;
}

void UiCharSummary::Encode(CArray<uint8_t>* out) const {
    ASSERT(out);
    // Set accepts any count, so the blob's limit is checked here, before the loop fills the
    // arrays.
    ASSERT(m_items.Count() <= UI_CHAR_SUMMARY_ITEMS);
    MissionCharSummary s{};
    s.wordA = m_appearance;
    s.fieldB = m_campaign;
    std::memcpy(s.words, m_locationId, sizeof s.words);
    s.count = m_items.Count();
    for (unsigned i = 0; i < s.count; ++i) {
        s.first[i] = m_items[i].id;
        s.second[i] = m_items[i].colour;
        s.third[i] = m_items[i].value;
    }
    s.fieldD = m_level;
    s.fieldE = m_mapId;
    s.wordF = m_locationCode;
    s.flagG = m_isPvp;
    s.fieldH = m_profSecondary;
    s.flagI = m_statsVisible;
    MissionCliEncodeCharSummary(s, out);
}

int UiCharSummary::Decode(const void* blob, unsigned bytes, bool* outdated) {
    bool upgraded = false;
    if (outdated)
        *outdated = false;
    const uint8_t* data = static_cast<const uint8_t*>(blob);
    // The short forms are settled before the converter is called. Of eight bytes the first four
    // count: 78 56 34 12 gives 0x12345678. Campaign, level, PvP flag and items stay as they were,
    // so a reused object still shows the previous ones.
    if (data && (bytes == 8 || (bytes == 1 && data[0] == 0))) {
        uint32_t appearance = 0;
        if (bytes == 8)
            std::memcpy(&appearance, data, 4);  // little-endian, as the host
        m_appearance = appearance;
        m_mapId = 0;
        m_locationCode = UI_CHAR_SUMMARY_LOCATION_CODE;
        std::memset(m_locationId, 0, sizeof m_locationId);
        return 1;
    }
    MissionCharSummary s;
    if (!MissionCliDecodeCharSummary(bytes, blob, &s, &upgraded)) {
        ResetFields();
        return 0;
    }
    if (outdated)
        *outdated = upgraded;
    m_appearance = s.wordA;
    m_campaign = s.fieldB;
    std::memcpy(m_locationId, s.words, sizeof m_locationId);
    m_level = s.fieldD;
    m_mapId = s.fieldE;
    m_locationCode = s.wordF;
    m_isPvp = s.flagG;
    m_profSecondary = s.fieldH;
    m_statsVisible = s.flagI;
    m_items.Clear();
    for (unsigned i = 0; i < s.count; ++i)
        m_items.Add(UiCharSummaryItem{s.first[i], s.second[i], s.third[i]});
    return 1;
}

int UiCharSummary::GetItem(unsigned index, uint32_t* id, uint32_t* colour,
                           uint32_t* value) const {
    ASSERT(id && colour);
    const bool present = index < m_items.Count();
    // A missing item is read as a zeroed one, so the outputs are written even when the result is
    // 0.
    const UiCharSummaryItem item = present ? m_items[index] : UiCharSummaryItem{};
    *id = item.id;
    *colour = item.colour;
    if (value)
        *value = item.value;
    return present ? 1 : 0;
}

// The profession has no field of its own; it comes out of the appearance word, where 0x00312345
// gives 3.
uint32_t UiCharSummary::GetProfession() const {
    return CharCliAppearanceGetSlot(3, m_appearance);
}

// Sixteen zero bytes mean no id, which is the state a reset or a short blob leaves.
bool UiCharSummary::HasLocationId() const {
    return std::any_of(m_locationId, m_locationId + sizeof m_locationId,
                       [](uint8_t b) { return b != 0; });
}
