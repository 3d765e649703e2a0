// The wizard's submission: the new character's place in the slot order,
// with the stored order taken as outside input.
#include "qv/ui/game/charcreate/charcreate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/rtl/log.h"
#include "qv/pref/pref.h"
#include "qv/ui/uitest.h"
#include "testing/testing.h"

namespace {

// Returns the built order as a string and checks that the terminator stands at the returned
// length. noOld passes a null order instead of an empty one.
std::u16string CcOrder(std::u16string old, uint32_t listed, uint32_t position, uint32_t slot, bool noOld = false) {
    char16_t out[CHAR_CREATE_SLOT_ORDER_CHARS];
    const uint32_t length = CharCreateBuildSlotOrder(noOld ? nullptr : old.c_str(), listed, position, slot, out);
    EXPECT_EQ(out[length], 0);
    return std::u16string(out, length);
}

// The units are slot numbers plus 1. A repaired place skips what the other places hold: {2, 2}
// with new slot 1 (unit 2) in front leaves 1 and 3 for the two old places, and in {0x141, 2} the
// unit past 255 becomes 1, as 2 and 6 are taken.
TEST(UiCharCreateSlotOrder, TheNewSlotGoesInAtItsPlaceAndGapsTakeTheLowestFreeSlots) {
    struct Case {
        const char* what;
        std::u16string old;
        uint32_t listed, position, slot;
        std::u16string order;
    } cases[] = {
        {"nothing stored, nobody listed", u"", 0, 0, 4, {5}},
        {"before every name", {3, 1, 2}, 3, 0, 3, {4, 3, 1, 2}},
        {"between", {3, 1, 2}, 3, 1, 3, {3, 4, 1, 2}},
        {"after every name", {3, 1, 2}, 3, 3, 3, {3, 1, 2, 4}},
        {"places past the listed ones drop", {3, 1, 2, 7}, 3, 3, 3, {3, 1, 2, 4}},
        {"an order shorter than the list", {2}, 3, 3, 0, {2, 3, 4, 1}},
        {"no slot number in a unit", {0x141, 2}, 2, 2, 5, {1, 2, 6}},
        {"a slot named twice", {2, 2}, 2, 0, 1, {2, 1, 3}},
        {"the new slot named already", {3, 1}, 2, 2, 2, {2, 1, 3}},
    };
    for (const Case& k : cases)
        EXPECT_EQ(CcOrder(k.old, k.listed, k.position, k.slot), k.order) << k.what;
    EXPECT_EQ(CcOrder(u"", 2, 1, 0, true), (std::u16string{2, 1, 3})) << "no stored order at all";
    // The position may equal the listed count (after every name) but not pass it. Slot 254 is the
    // last that fits, since 255 would need unit 256.
    EXPECT_ASSERT(CcOrder(u"", 1, 2, 0), "position <= listed");
    EXPECT_ASSERT(CcOrder(u"", 1, 0, 255), "slot < 255");
}

TEST(UiCharCreateSlotOrder, AnOrderKeepsAtMost255Places) {
    LogQueueNode* log = LogQueueOpen(0);
    // No listed place has a stored unit, so they count up from 1 and step over the new slot's 10:
    // place 9 gets 9, place 10 gets 11, place 254 gets 255.
    const std::u16string order = CcOrder(u"", 300, 0, 9);
    ASSERT_EQ(order.size(), CHAR_CREATE_SLOT_ORDER_MAX);
    EXPECT_EQ(order[0], 10);
    EXPECT_EQ(order[1], 1);
    EXPECT_EQ(order[254], 255);
    EXPECT_TRUE(TestLogHas(TestLogRead(log), 2, u"listed characters"));
    LogQueueClose(log);
}

TEST(UiCharCreateSlotOrder, ANameGoesBeforeTheFirstThatSortsAfterIt) {
    // The names need no sorting, as the position is a count: Bz Top has two names before it and
    // gets 2. An equal name counts too, and lower-case ada quill sorts after the capitals.
    const char16_t* names[] = {u"Bo Reed", u"Ada Quill", u"Cy Moss"};
    struct Case {
        const char16_t* name;
        uint32_t position;
    } cases[] = {{u"Aa Zed", 0}, {u"Bo Reed", 2}, {u"Bz Top", 2}, {u"Zed Last", 3}, {u"ada quill", 3}};
    for (const Case& k : cases)
        EXPECT_EQ(CharCreateSlotPosition(names, 3, k.name), k.position);
    EXPECT_EQ(CharCreateSlotPosition(nullptr, 0, u"Any"), 0u);
}

class UiCharCreateSlotPref : public UiFixture {};

TEST_F(UiCharCreateSlotPref, WithoutCharactersTheOrderHoldsTheNewSlotAlone) {
    UiTestPrefs prefs;
    PrefSetString(PREF_STRING_SLOT_ORDER, u"");
    CharCreateUpdateSlotOrder(u"New One", 6);
    EXPECT_EQ(std::u16string(PrefGetString(PREF_STRING_SLOT_ORDER)), std::u16string{7});
}

}  // namespace
