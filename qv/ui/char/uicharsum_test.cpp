#include "qv/ui/char/uicharsum.h"

#include <cstring>

#include "qv/const/constmission.h"
#include "testing/testing.h"

namespace {

struct SummaryItems {
    uint32_t ids[5] = {101, 102, 103, 104, 105};
    uint32_t colours[5] = {0x11, 0x22, 0x33, 0x44, 0x55};
    uint32_t values[5] = {1, 2, 3, 4, 5};
};

const uint8_t s_noHall[16] = {};
const uint8_t s_hall[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};

// A mission that keeps the previous location (flag 0x400) and one that does
// not, from the game's own table; UINT32_MAX when it has none.
uint32_t FindMission(bool keeps) {
    for (uint32_t m = 0; m < MISSIONS; ++m)
        if (((ConstMissionGetClientData(m)->flags & UI_CHAR_SUMMARY_KEEP_LOCATION) != 0) == keeps)
            return m;
    return UINT32_MAX;
}

}  // namespace

TEST(UiCharSum, EncodesToTheBlobThatDecodesBack) {
    const SummaryItems items;
    const uint32_t map = FindMission(false);
    ASSERT_NE(map, UINT32_MAX);
    for (unsigned count : {0u, 5u}) {
        UiCharSummary s;
        EXPECT_EQ(s.Set(0, 1, map, 0xAABBCCDD, s_hall, 0x00312345, 3, count, items.ids,
                        items.colours, items.values, 7, 20, 1),
                  1);
        CArray<uint8_t> blob;
        s.Encode(&blob);
        EXPECT_EQ(blob.Count(), 37u + 5 * count);
        UiCharSummary back;
        bool outdated = true;
        ASSERT_EQ(back.Decode(blob.Ptr(), blob.Count(), &outdated), 1);
        EXPECT_FALSE(outdated);
        EXPECT_EQ(back.GetAppearance(), 0x00312345u);
        EXPECT_EQ(back.GetCampaign(), 3u);
        EXPECT_EQ(back.GetLevel(), 20u);
        EXPECT_EQ(back.GetSecondaryProfession(), 7u);
        EXPECT_TRUE(back.GetStatsVisible());
        EXPECT_FALSE(back.IsPvp());
        EXPECT_EQ(back.GetMap(), map);
        EXPECT_EQ(back.GetLocationCode(), 0xAABBCCDDu);
        EXPECT_EQ(std::memcmp(back.GetGuildHall(), s_hall, 16), 0);
        EXPECT_TRUE(back.HasLocationId());
        EXPECT_EQ(back.GetProfession(), 3u);
        ASSERT_EQ(back.GetItemCount(), count);
        uint32_t id, colour, value;
        for (unsigned i = 0; i < count; ++i) {
            EXPECT_EQ(back.GetItem(i, &id, &colour, &value), 1);
            EXPECT_EQ(id, items.ids[i]);
            EXPECT_EQ(colour, items.colours[i]);
            EXPECT_EQ(value, items.values[i]);
        }
        EXPECT_EQ(back.GetItem(count, &id, &colour, &value), 0);
        EXPECT_EQ(id | colour | value, 0u);
    }
}

TEST(UiCharSum, SetReportsChangesAndKeepsWhatTheRulesKeep) {
    const SummaryItems items;
    UiCharSummary s;
    // A PvP character of campaign 1 is stored with campaign 0, and the same
    // values again count as a change: the comparison sees the campaign given.
    EXPECT_EQ(s.Set(1, 0, 0, 0, s_noHall, 5, 1, 2, items.ids, items.colours, items.values, 0, 3, 0),
              1);
    EXPECT_EQ(s.GetCampaign(), 0u);
    EXPECT_EQ(s.Set(1, 0, 0, 0, s_noHall, 5, 1, 2, items.ids, items.colours, items.values, 0, 3, 0),
              1);
    // Campaign 2 stays, and then nothing changes.
    EXPECT_EQ(s.Set(1, 0, 0, 0, s_noHall, 5, 2, 2, items.ids, items.colours, items.values, 0, 3, 0),
              1);
    EXPECT_EQ(s.Set(1, 0, 0, 0, s_noHall, 5, 2, 2, items.ids, items.colours, items.values, 0, 3, 0),
              0);
    // The location counts only with the has-location flag.
    EXPECT_EQ(s.Set(1, 0, 44, 9, s_hall, 5, 2, 2, items.ids, items.colours, items.values, 0, 3, 0),
              0);
    // A changed item counts.
    SummaryItems other;
    other.values[1] = 9;
    EXPECT_EQ(s.Set(1, 0, 0, 0, s_noHall, 5, 2, 2, other.ids, other.colours, other.values, 0, 3, 0),
              1);

    // A map that keeps the previous location leaves map, code and hall.
    const uint32_t plain = FindMission(false), keeping = FindMission(true);
    ASSERT_NE(plain, UINT32_MAX);
    UiCharSummary t;
    EXPECT_EQ(t.Set(0, 1, plain, 77, s_hall, 1, 1, 0, nullptr, nullptr, nullptr, 0, 1, 0), 1);
    if (keeping != UINT32_MAX) {
        EXPECT_EQ(t.Set(0, 1, keeping, 78, s_noHall, 1, 1, 0, nullptr, nullptr, nullptr, 0, 1, 0),
                  1);
        EXPECT_EQ(t.GetMap(), plain);
        EXPECT_EQ(t.GetLocationCode(), 77u);
        EXPECT_TRUE(t.HasLocationId());
    }
    // Past the mission table the location is replaced.
    EXPECT_EQ(t.Set(0, 1, MISSIONS, 79, s_noHall, 1, 1, 0, nullptr, nullptr, nullptr, 0, 1, 0), 1);
    EXPECT_EQ(t.GetMap(), MISSIONS);
    EXPECT_FALSE(t.HasLocationId());
}

TEST(UiCharSum, ShortFormsAndFailedDecodes) {
    const SummaryItems items;
    UiCharSummary s;
    s.Set(0, 1, MISSIONS, 5, s_hall, 0x1234, 4, 3, items.ids, items.colours, items.values, 2, 9, 1);
    // Eight bytes: the appearance word alone; the location goes, the rest stays.
    const uint8_t eight[8] = {0x78, 0x56, 0x34, 0x12, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(s.Decode(eight, 8), 1);
    EXPECT_EQ(s.GetAppearance(), 0x12345678u);
    EXPECT_EQ(s.GetMap(), 0u);
    EXPECT_EQ(s.GetLocationCode(), UI_CHAR_SUMMARY_LOCATION_CODE);
    EXPECT_FALSE(s.HasLocationId());
    EXPECT_EQ(s.GetLevel(), 9u);
    // One zero byte: no summary.
    const uint8_t none[1] = {0};
    EXPECT_EQ(s.Decode(none, 1), 1);
    EXPECT_EQ(s.GetAppearance(), 0u);
    // A blob that fails resets every field but the items.
    CArray<uint8_t> blob;
    UiCharSummary five;
    five.Set(0, 0, 0, 0, s_noHall, 1, 2, 5, items.ids, items.colours, items.values, 3, 4, 0);
    five.Encode(&blob);
    ASSERT_EQ(blob.Count(), 62u);
    bool outdated = true;
    EXPECT_EQ(s.Decode(blob.Ptr(), 61, &outdated), 0);
    EXPECT_FALSE(outdated);
    EXPECT_EQ(s.GetCampaign(), 1u);
    EXPECT_EQ(s.GetLevel(), 0u);
    EXPECT_EQ(s.GetItemCount(), 3u);
    blob[32] = 6;  // six items
    const uint8_t sixth[5] = {1, 0, 2, 0, 3};
    blob.Append(sixth, 5);
    EXPECT_EQ(s.Decode(blob.Ptr(), blob.Count()), 0);
    // A version-3 blob decodes outdated; the converter takes none shorter
    // than 37 bytes, even without entries.
    uint8_t v3[37] = {3, 0};
    EXPECT_EQ(s.Decode(v3, 33, &outdated), 0);
    EXPECT_EQ(s.Decode(v3, 37, &outdated), 1);
    EXPECT_TRUE(outdated);
}
