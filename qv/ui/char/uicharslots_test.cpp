// The select screen's slot list: the player's slot order kept in the
// preference (consistent, short, repeated, past the list, after a
// deletion), the three orders over mixed characters, and the slot cap.
#include "qv/ui/char/uicharslots.h"

#include <cstring>
#include <string>
#include <vector>

#include "base/rtl/array.h"
#include "qv/ui/char/uicharsum.h"
#include "testing/testing.h"

namespace {

enum SlotsKind { SLOTS_PVP, SLOTS_OTHER, SLOTS_OUTDATED, SLOTS_DELETED };

GcCharSummary SlotsCharacter(const std::u16string& name, SlotsKind kind) {
    GcCharSummary s{};
    std::memcpy(s.name, name.data(), std::min<size_t>(name.size(), GC_NAME_CHARS) * 2);
    if (kind == SLOTS_OUTDATED) {
        s.dataBytes = 37;
        s.data[0] = 3;
        return s;
    }
    UiCharSummary summary;
    const uint8_t none[16] = {};
    summary.Set(kind == SLOTS_PVP, 0, 0, 0, none, 0, 2, 0, nullptr, nullptr, nullptr, 0, 1, 0);
    CArray<uint8_t> blob;
    summary.Encode(&blob);
    s.dataBytes = blob.Count();
    std::memcpy(s.data, blob.Ptr(), blob.Count());
    s.status = kind == SLOTS_DELETED ? 3600 : 0;
    return s;
}

// Names in list order, "-" for a free slot, with each entry's slot.
std::string SlotsNames(const std::vector<UiCharSlot>& list) {
    std::string out;
    for (const UiCharSlot& e : list) {
        out += out.empty() ? "" : " ";
        if (!e.summary.name[0])
            out += "-";
        for (size_t i = 0; i < GC_NAME_CHARS && e.summary.name[i]; ++i)
            out += char(e.summary.name[i]);
        out += ":" + std::to_string(e.slot);
    }
    return out;
}

const std::vector<GcCharSummary> s_slotsAccount = {
    SlotsCharacter(u"Cara", SLOTS_OTHER),  SlotsCharacter(u"Abel", SLOTS_PVP),
    SlotsCharacter(u"Dora", SLOTS_OUTDATED), SlotsCharacter(u"Gone", SLOTS_DELETED),
    SlotsCharacter(u"Bert", SLOTS_OTHER),
};

TEST(UiCharSlots, TheSlotOrderPreferenceIsKeptRepairedAndRewrittenOnlyWhenInconsistent) {
    // Name order: Abel, Bert, Cara, Dora, then two free slots (6 slots).
    const struct {
        const char* what;
        std::string pref;
        const char* sorted;
        bool rewrite;
        std::string saved;
    } cases[] = {
        {"empty", "", "Abel:0 Bert:1 Cara:2 Dora:3 -:4 -:5", false, ""},
        {"consistent", "\x06\x01\x03\x02", "Bert:0 Dora:1 Cara:2 -:3 -:4 Abel:5", false, ""},
        {"shorter than the list", "\x04\x05", "Cara:0 Dora:1 -:2 Abel:3 Bert:4 -:5", false, ""},
        {"a repeated byte", "\x02\x02\x03", "Bert:0 Abel:1 Cara:2 Dora:3 -:4 -:5", true, "\x02\x01\x03\x04"},
        {"a slot past the list", "\x07\x01", "Bert:0 Abel:1 Cara:2 Dora:3 -:4 -:5", true, "\x02\x01\x03\x04"},
        {"bytes past the list", std::string("\x01\x02\x03\x04\x05\x06\x06\x06\x06", 9),
         "Abel:0 Bert:1 Cara:2 Dora:3 -:4 -:5", false, ""},
        {"a high byte", "\xFF\x01", "Bert:0 Abel:1 Cara:2 Dora:3 -:4 -:5", true, "\x02\x01\x03\x04"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<UiCharSlot> list = UiCharSlotsBuild(s_slotsAccount, 6);
        std::string saved;
        EXPECT_EQ(UiCharSlotsSort(&list, 0, c.pref, &saved), c.rewrite);
        EXPECT_EQ(SlotsNames(list), c.sorted);
        EXPECT_EQ(saved, c.saved);
    }
    // A deletion: the slots applied, the character's entry taken out and
    // the preference saved; the next list (without it) keeps the others'
    // slots and needs no rewrite.
    std::vector<UiCharSlot> list = UiCharSlotsBuild(s_slotsAccount, 6);
    EXPECT_FALSE(UiCharSlotsApplyOrder(&list, "\x06\x01\x03\x02"));
    list.erase(list.begin() + 1);  // Bert
    const std::string saved = UiCharSlotsOrderText(list);
    EXPECT_EQ(saved, "\x06\x03\x02");
    std::vector<GcCharSummary> after = s_slotsAccount;
    after[4].status = 3600;  // Bert
    std::vector<UiCharSlot> next = UiCharSlotsBuild(after, 6);
    std::string again;
    EXPECT_FALSE(UiCharSlotsSort(&next, 0, saved, &again));
    EXPECT_EQ(SlotsNames(next), "-:0 Dora:1 Cara:2 -:3 -:4 Abel:5");
}

TEST(UiCharSlots, TheThreeOrdersOverMixedCharacters) {
    const std::vector<UiCharSlot> built = UiCharSlotsBuild(s_slotsAccount, 6);
    EXPECT_EQ(SlotsNames(built), "Abel:-1 Bert:-1 Cara:-1 Dora:-1 -:-1 -:-1") << "the deleted one is not listed";
    std::vector<UiCharSlot> byName = built, byKind = built;
    EXPECT_FALSE(UiCharSlotsSort(&byName, 1, "", nullptr));
    EXPECT_EQ(SlotsNames(byName), "Abel:-1 Bert:-1 Cara:-1 Dora:-1 -:-1 -:-1");
    EXPECT_FALSE(UiCharSlotsSort(&byKind, 2, "", nullptr));
    EXPECT_EQ(SlotsNames(byKind), "Abel:-1 Bert:-1 Cara:-1 Dora:-1 -:-1 -:-1");
    // A second player-versus-player character and an outdated one ahead in
    // name order: kinds first, names within.
    std::vector<GcCharSummary> more = s_slotsAccount;
    more.push_back(SlotsCharacter(u"Zed", SLOTS_PVP));
    more.push_back(SlotsCharacter(u"Aaron", SLOTS_OUTDATED));
    std::vector<UiCharSlot> mixed = UiCharSlotsBuild(more, 9);
    UiCharSlotsSort(&mixed, 2, "", nullptr);
    EXPECT_EQ(SlotsNames(mixed), "Abel:-1 Zed:-1 Bert:-1 Cara:-1 Aaron:-1 Dora:-1 -:-1 -:-1 -:-1");
    // The free slots among themselves: equal, however many (a compare that
    // put each after the other would leave the sort undefined).
    std::vector<UiCharSlot> empties = UiCharSlotsBuild({}, 200);
    UiCharSlotsSort(&empties, 2, "", nullptr);
    EXPECT_EQ(empties.size(), 200u);
}

TEST(UiCharSlots, SlotCountsPastAByteAreCapped) {
    EXPECT_EQ(UiCharSlotsBuild(s_slotsAccount, 60000).size(), UI_CHAR_SLOTS_MAX);
    // The last slot's byte still fits: 1 + 254.
    std::vector<UiCharSlot> list = UiCharSlotsBuild(s_slotsAccount, 60000);
    std::string saved;
    UiCharSlotsSort(&list, 0, std::string("\xFF", 1), &saved);
    EXPECT_EQ(list.back().summary.name[0], u'A') << "Abel took slot 254";
    EXPECT_EQ(uint8_t(saved.empty() ? 0 : saved[0]), 0u) << "consistent: nothing saved";
    // More characters than slots are all listed.
    EXPECT_EQ(UiCharSlotsBuild(s_slotsAccount, 2).size(), 4u);
}

}  // namespace
