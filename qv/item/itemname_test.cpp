// The item-name composer: what each family of code words writes, the
// Part's own cases (last words, hidden words, type 17, upgrades, the rarity
// colour), the names, the lines of flags and prices, and what it makes of
// words whose arguments look past their tables. Results are read back with
// the coded-text inspector (engine/text/textdumptest.h).
#include "qv/item/itemname.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/rtl/log.h"
#include "engine/text/text.h"
#include "engine/text/textdumptest.h"
#include "qv/const/constitem.h"
#include "qv/const/constskill.h"
#include "qv/item/itemcli.h"
#include "testing/testing.h"

namespace {

constexpr uint32_t END = 0x80000;     // bit 19: the word ends its group
constexpr uint32_t HIDDEN = 0x40000;  // bit 18

// Packs one code word with its id from bit 20 up, d in bits 8-17 and f in the low byte. The mask
// lets a negative argument be written as its ten bits: 0x3FE is -2, so the 527 case expects 2. f
// is not masked, so a value above 255 would spill into d.
constexpr uint32_t W(uint32_t id, uint32_t d, uint32_t f = 0) {
    return id << 20 | (d & 0x3FF) << 8 | f;
}
// The form for words that carry one 18-bit value in place of d and f. e is not masked: anything
// above 0x3FFFF would set bit 18 or 19 and turn the word into a hidden one or a group end. 0x3FFFF
// itself, all 18 bits set, reads as -1 where the value is signed, as with 649.
constexpr uint32_t V(uint32_t id, uint32_t e) {
    return id << 20 | e;
}
// Upgrade words of item attribute 3 (no text of its own): name part A, or
// part B with bit 0.
constexpr uint32_t UP_A = 7 << 20 | 3 << 1;
// The item attribute sits above bit 0, so 3 << 1 | 1 is attribute 3 with the part B bit set, a low
// value of 7. Both words carry a valid attribute, so they leave their kind for the next word
// without adding text themselves.
constexpr uint32_t UP_B = 595 << 20 | 3 << 1 | 1;

// One item to compose. The cases fill it by position, so the order of the fields is part of every
// table below: code, type, request, item flags, quantity, unit value, price, level. The defaults
// ask for no optional line and no colour, which leaves only what the code words write.
struct Item {
    std::vector<uint32_t> code;
    // Type 2 has no type line, and words such as 620 take their three-line form on it. Cases that
    // depend on another type name it themselves.
    uint32_t type = 2;
    uint32_t request = 0;
    uint32_t itemFlags = 0;
    uint32_t quantity = 1;
    uint32_t unitValue = 0;
    uint32_t price = 0;
    uint32_t level = 0;
};

// The three outputs as the inspector prints them: a text id, then its arguments in parentheses,
// with nested texts in brackets and numbers bare. Texts that follow one another are joined by " +
// ", so a lone 2 between two of them is the line break.
struct Texts {
    std::string name, single, description;
};

// Each test gets its own composer and log queue. Within a test one composer serves every Compose
// call, so a kind, restriction or name part left over from one item would show up in the next
// case.
class ItemCliName : public ::testing::Test {
protected:
    void SetUp() override { m_log = LogQueueOpen(0); }
    void TearDown() override { LogQueueClose(m_log); }

    // Composes all three outputs at once over text 1000 as the base name, which is why an
    // undecorated name reads "1000". The names have text for every item, but the description may
    // have none; it is inspected only when it has characters, and an empty string stands for no
    // description.
    Texts Compose(const Item& item) {
        CArray<char16_t> name, single, description;
        // This order is that of ItemNameInput and differs from the one in Item: level comes before
        // request here and last there. Most of the fields are plain 32-bit numbers, so two swapped
        // values would still compile and only show as wrong texts.
        const ItemNameInput input = {TextBuildCodedId(1000), item.quantity, item.type,      item.level,
                                     item.request,           item.itemFlags, item.unitValue, item.price,
                                     item.code.data(),       uint32_t(item.code.size())};
        ItemNameCompose(&m_composer, input, {&name, &single, &description});
        return {TextInspect(name.Ptr()), TextInspect(single.Ptr()),
                description.Count() ? TextInspect(description.Ptr()) : ""};
    }
    // The item's severity 2 lines since the last call.
    std::vector<std::u16string> Logged() {
        std::vector<std::u16string> lines;
        // Other severities are dropped here, so a count of these lines is a count of bad-word
        // reports and not of whatever else was logged.
        for (const auto& [severity, text] : TestLogRead(m_log))
            if (severity == 2)
                lines.push_back(text);
        return lines;
    }

    // Kept across the calls of a test on purpose: ItemNameCompose has to reset every field that
    // belongs to one item.
    ItemNameComposer m_composer;
    LogQueueNode* m_log = nullptr;
};

// A description case. The label is printed when the comparison fails, since the expected ids alone
// don't tell which family broke.
struct Case {
    const char* what;
    Item item;
    const char* expected;
};

// One row per family of the code table: the words, then the description
// they give (request 0: no colour wrapping, no extra lines).
TEST_F(ItemCliName, EachCodeFamilyWritesItsTextsAndArguments) {
    // In the first row both words share a group, as neither has bit 19. Word 1 writes to the
    // condition list and 528 to the line, so the requirement follows the bonus inside 2472
    // although its word came first. Some numbers are computed: 515 with 30 gives 100 - 30 = 70,
    // 620 with 4 gives 12, 8 and 4, and 573 from 10 to 20 at level 10 gives 10 + 10 x 10 / 20 =
    // 15.
    const Case cases[] = {
        {"1: a requirement beside its group's line", {{W(1, 5, 3), W(528, 0, 7)}},
         "2436([2372], 7) + 2472([2473([2090], 3)])"},
        {"3, 4: conditions apart by 2475", {{W(3, 0), W(4, 0), W(528, 0, 7)}},
         "2436([2372], 7) + 2472([2477 + 2475 + 2480])"},
        {"5: a damage type, text 3 past the table", {{W(5, 2), W(5, 20), W(528, 0, 1)}},
         "2436([2372], 1) + 2472([2476([2016]) + 2475 + 2476([3])])"},
        {"6: bit 31 a requirement, else a note", {{0x80000000 | W(6, 9), W(528, 0, 1) | END, W(6, 4)}},
         "2436([2372], 1) + 2472([2473([2390], 9)]) + 2 + 2474([2389], 4)"},
        {"8: a creature kind", {{W(8, 3), W(528, 0, 1)}}, "2436([2372], 1) + 2472([2479([2035])])"},
        {"11, 20: item types with a name", {{W(11, 2), W(20, 4), W(20, 13), W(528, 0, 1)}},
         "2436([2372], 1) + 2472([52124([931]) + 2475 + 52125([948])])"},
        {"14, 15, 16", {{W(14, 6, 2), W(15, 3), W(16, 4), W(528, 0, 1)}},
         "2436([2372], 1) + 2472([2483([2092], 2) + 2475 + 27726(3) + 2475 + 31874(4)])"},
        {"513-526, 639: a line of f after conditions", {{W(513, 0, 4) | END, W(519, 30, 4) | END, W(639, 12)}},
         "2430([2372], 4) + 2472([2484]) + 2 + 2430([56143], 4) + 2472([2439([2376], 30)]) + 2 + 2430([56143], 12)"},
        {"515-518: 100 - d and f", {{W(515, 30) | END, W(518, 0, 9)}}, "2431([2374], 70) + 2 + 2431([2380], 9)"},
        {"signed lines: 527 both ways, 649 signed at bit 17", {{W(527, 3) | END, W(527, 0x3FE) | END, V(649, 0x3FFFF)}},
         "2436([2372], 3) + 2 + 2430([2372], 2) + 2 + 2430([2069], 1)"},
        {"529-540: a condition, then the bonus of f", {{W(529, 2, 5) | END, W(532, 3, 5) | END, W(538, 20, 5)}},
         "2436([2372], 5) + 2472([2476([2016])]) + 2 + 2436([2372], 5) + 2472([2479([2035])]) + 2 + "
         "2436([2372], 5) + 2472([2492([2386], 20)])"},
        {"541-545", {{W(541, 10) | END, W(544, 25) | END, W(545, 25, 6)}},
         "2437([2374], 10) + 2 + 2432([2375]) + 2472([2439([2376], 25)]) + 2 + 2433([2375], [2092]) + "
         "2472([2439([2376], 25)])"},
        {"549-568", {{W(550, 0, 20) | END, W(559, 0, 30) | END, W(566, 7)}},
         "2437([2380], 20) + 2472([2487]) + 2 + 2436([2383], 30) + 2472([2487]) + 2 + 2436([2386], 7) + "
         "2472([2487])"},
        {"555, 570 (f 1 heads the description), 571, 575",
         {{W(555, 0, 3) | END, W(570, 20, 1) | END, W(571, 0, 15) | END, W(575, 10, 2)}},
         "2432([2392]) + 2472([2439([2376], 20)]) + 2 + 2466(3) + 2 + 2465 + 2472([2439([2376], 15)]) + 2 + "
         "2437([2373], 2) + 2472([2439([2376], 10)])"},
        {"573: a range", {{W(573, 20, 10)}}, "2440([2372], 10, 20) + 2472([51163])"},
        {"573: at level 10 of 20", {{W(573, 20, 10)}, 2, 0, 0, 1, 0, 0, 10}, "2438([2372], 15) + 2472([51163])"},
        {"577; 579 stores for 578", {{W(577, 6, 2) | END, W(579, 5, 4), V(578, 7)}},
         "2436([2092], 1) + 2472([2497(2)]) + 2 + 2436([2090], 4) + 2472([2494([100298])])"},
        {"580 heads, 581 plain, 582", {{W(580, 5) | END, V(581, 70000) | END, V(582, 7)}},
         "2464(5) + 2 + 2438([2377], 70000) + 2 + 2468([100298]) + 2472([2481])"},
        {"584 without a damage type", {{W(584, 15, 5)}}, "2440([2382], 5, 15)"},
        {"584 named by 587", {{W(587, 2) | END, W(584, 15, 5)}}, "2441([2382], [2016], 5, 15)"},
        {"585: above 100 only", {{W(585, 150) | END, W(585, 50)}}, "2437([2380], 50)"},
        {"587 on an upgrade", {{W(587, 2)}, 8}, "2443([2380], [2016])"},
        {"589: colour 1 has a line", {{W(589, 1)}}, "2442([2378], [2157])"},
        {"593, 594, 596", {{W(593, 0, 5) | END, W(594, 6) | END, W(596, 0, 7)}},
         "2438([2384], 5) + 2 + 2438([2388], 6) + 2 + 2439([2391], 7)"},
        {"603: the target type", {{W(603, 2)}, 8}, "37404([37285])"},
        {"603: with item flag 0x4000000", {{W(603, 2)}, 8, 0, 0x4000000}, "37404([56363([37285])])"},
        {"606 (type line), 609 (type 5), 611, 615", {{W(606, 0) | END, W(609, 1) | END, W(611, 1) | END, W(615, 7, 0)}, 5, 0x20},
         "2446 + 2 + 69415([69417]) + 2 + 2444 + 2 + 2445(7)"},
        {"606 without the type line, 609 on another type", {{W(606, 0) | END, W(609, 1)}}, ""},
        {"607, 608, 610", {{V(607, 0) | END, V(608, 0) | END, V(610, 0)}}, "2470 + 2 + 2469 + 2 + 2505"},
        {"620: three lines on most types", {{W(620, 0, 4)}},
         "2436([2383], 12) + 2472([51815]) + 2 + 2436([2383], 8) + 2472([51816]) + 2 + 2436([2383], 4) + "
         "2472([51817])"},
        {"620: 3v on type 7", {{W(620, 0, 4)}, 7}, "2436([2383], 12)"},
        {"629: one line on type 13", {{W(629, 6, 2)}, 13}, "53729([2016], 6)"},
        {"622: one line a step", {{W(622, 5)}},
         "2436([2372], 5) + 2472([27726(1)]) + 2 + 2436([2372], 5) + 2472([27726(3)]) + 2 + 2436([2372], 5) + "
         "2472([27726(5)])"},
        {"623: steps 1, 2, 3", {{W(623, 5)}},
         "2436([2372], 5) + 2472([31874(1)]) + 2 + 2436([2372], 5) + 2472([31874(2)]) + 2 + 2436([2372], 5) + "
         "2472([31874(3)])"},
        {"624: four attributes", {{W(624, 3, 2)}},
         "2436([2372], 3) + 2472([2473([2094], 2)]) + 2 + 2436([2372], 3) + 2472([2473([2096], 2)]) + 2 + "
         "2436([2372], 3) + 2472([2473([2100], 2)]) + 2 + 2436([2372], 3) + 2472([2473([2102], 2)])"},
        {"627: health steps", {{W(627, 4)}},
         "2436([2372], 4) + 2472([2491([2386], 80)]) + 2 + 2436([2372], 4) + 2472([2491([2386], 60)]) + 2 + "
         "2436([2372], 4) + 2472([2491([2386], 40)]) + 2 + 2436([2372], 4) + 2472([2491([2386], 20)])"},
        {"646: 2v on type 19", {{W(646, 6, 2)}, 19}, "53729([2016], 12)"},
        {"625: a named type's four steps", {{W(625, 3, 2)}},
         "2436([2372], 3) + 2472([52126([931], 1)]) + 2 + 2436([2372], 3) + 2472([52126([931], 2)]) + 2 + "
         "2436([2372], 3) + 2472([52126([931], 3)]) + 2 + 2436([2372], 3) + 2472([52126([931], 4)])"},
        {"628", {{W(628, 4)}}, "2436([2372], 4) + 2472([53730])"},
        {"631: two conditions, none with a 9", {{W(631, 2, 3) | END, W(631, 9, 3)}},
         "2471([24974]) + 2472([2482]) + 2 + 2471([24972]) + 2472([2482])"},
        {"632: a description", {{V(632, 1)}}, "55763"},
        {"634: the requirement of the restriction", {{W(633, 5, 9), W(634, 12, 3)}},
         "2440([2382], 3, 12) + 2472([2473([2090], 9)])"},
        {"634: once for each attribute of group 46", {{W(633, 46, 9), W(634, 12, 3)}},
         "2440([2382], 3, 12) + 2472([2473([2078], 9)]) + 2 + 2440([2382], 3, 12) + 2472([2473([2080], 9)]) + 2 + "
         "2440([2382], 3, 12) + 2472([2473([2082], 9)]) + 2 + 2440([2382], 3, 12) + 2472([2473([2084], 9)])"},
        {"635, 637, 641: the restriction condition", {{W(633, 5, 9), W(635, 4) | END, W(637, 2) | END, W(641, 0x3FF)}},
         "2438([2372], 4) + 2472([2473([2090], 9)]) + 2 + 2436([2069], 2) + 2472([2473([2090], 9)]) + 2 + "
         "2430([2372], 1) + 2472([2473([2090], 9)])"},
        {"636: once for each attribute of group 45", {{W(633, 45, 7), W(636, 3)}},
         "2436([2071], 3) + 2472([2473([2104], 7)]) + 2 + 2436([2071], 3) + 2472([2473([2078], 7)]) + 2 + "
         "2436([2071], 3) + 2472([2473([2092], 7)]) + 2 + 2436([2071], 3) + 2472([2473([2098], 7)]) + 2 + "
         "2436([2071], 3) + 2472([2473([2146], 7)])"},
        {"638: a skill line", {{V(638, 1 << 16 | 7)}}, "8([100298([4(0)], [4(0)], [4(0)])])"},
        {"640, 643 without a restriction", {{W(640, 30) | END, W(643, 30)}},
         "56260([2375]) + 2472([2439([2376], 30)]) + 2 + 2436([56454], 1) + 2472([2439([2376], 30)])"},
        {"642 with one", {{W(633, 5, 1), W(642, 30)}}, "2433([2392], [2090]) + 2472([2439([2376], 30)])"},
        {"644 names a later 542's attribute", {{W(644, 0, 4) | END, W(542, 6, 2)}},
         "2436([2092], 4) + 2472([2481]) + 2 + 2436([2092], 2) + 2472([2482])"},
        {"644 alone", {{W(644, 0, 4)}}, "2436([56454], 4) + 2472([2481])"},
        {"645, none with 9", {{W(645, 2) | END, W(645, 9)}}, "2471([24972]) + 2472([2481])"},
    };
    // The 633 and 579 cases leave a restriction or a stored attribute in the composer, and rows
    // such as 640 without a restriction come after them, so the order of the table also tests the
    // reset between items.
    for (const Case& c : cases)
        EXPECT_EQ(Compose(c.item).description, c.expected) << c.what;
    // Writing nothing, or a substitute, is not the same as a bad word. Damage type 20 of word 5
    // falls back to text 3, 585 with 150 and 631 with 9 add no line, and none of them is logged.
    EXPECT_TRUE(Logged().empty());
}

TEST_F(ItemCliName, ThePartsOwnCases) {
    // The two terminator rows differ in what they test. Inside a group the word is passed over,
    // though its bit 19 still closes the group, hence the break before the 3. For 556, which gives
    // way to a later 556, the search ahead stops at the terminator value, so the 3 is written as
    // well as the 5. 0xC1234567 has bits 18 and 19 clear, so both stay on one line.
    const Case cases[] = {
        {"of several 556 only the last", {{W(556, 3) | END, W(556, 5)}}, "2436([2071], 5)"},
        {"of several 572 only the last", {{W(572, 3), W(572, 5)}}, "2438([2372], 5)"},
        {"of several 584 only the last", {{W(584, 1, 1), W(584, 15, 5)}}, "2440([2382], 5, 15)"},
        {"a bit-18 word is skipped", {{W(528, 0, 1) | HIDDEN, W(528, 0, 2)}}, "2436([2372], 2)"},
        {"a terminator inside a group is skipped, not an end",
         {{W(528, 0, 1), ITEM_CODE_TERMINATOR, W(528, 0, 2), END | ITEM_CODE_TERMINATOR, W(528, 0, 3)}},
         "2436([2372], 1) + 2436([2372], 2) + 2 + 2436([2372], 3)"},
        {"but it ends a lookup", {{W(556, 3), 0xC1234567, W(556, 5)}}, "2436([2071], 3) + 2436([2071], 5)"},
        {"type 17: the type lines and no code", {{W(528, 0, 1)}, 17, 0x40 | 0x20}, "2461 + 2 + 2462"},
        {"an upgrade skips the next word with request 0x100",
         {{UP_A, W(528, 0, 1), W(528, 0, 2)}, 2, ITEM_NAME_SKIP_UPGRADES}, "2436([2372], 2)"},
        {"a hidden word is not the one skipped",
         {{UP_A, W(528, 0, 1) | HIDDEN, W(528, 0, 2), W(528, 0, 3)}, 2, ITEM_NAME_SKIP_UPGRADES}, "2436([2372], 3)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Compose(c.item).description, c.expected) << c.what;

    // An upgrade word gives its kind to the very next word only: 542 after
    // it names part B, 542 one word later does not.
    Texts texts = Compose({{UP_B, W(542, 6, 2), W(543, 5, 1)}});
    // 2355 is the single name with part B. Its text 2092 belongs to attribute 6, from word 542;
    // the 543 that follows has attribute 5 and finds no kind left to take.
    EXPECT_EQ(texts.single, "2355([1000], [8([2443([2092], [2395])])])");
    texts = Compose({{UP_B, W(528, 0, 1), W(542, 6, 2)}});
    // Here 528 is the word that uses up the kind, so 542 only writes its bonus and the name stays
    // bare.
    EXPECT_EQ(texts.single, "1000");
    // A rank past the rank texts gives the attribute alone.
    EXPECT_EQ(Compose({{UP_B, W(542, 6, 200)}}).single, "2355([1000], [8([2092])])");
    // The kind reaches past the group's end; a skill names part B with its rank.
    EXPECT_EQ(Compose({{UP_B | END, V(638, 1 << 16 | 7)}}).single, "2355([1000], [8([2443([100298], [2395])])])");
    // Word 546 looks back two words, past the upgrade word, for a creature kind. With 528 in that
    // place it finds none and names nothing; in the next check code 8 stands right before the
    // upgrade and part B gets 2404.
    EXPECT_EQ(Compose({{W(8, 3), W(528, 0, 1), UP_B, W(546, 4)}}).single, "1000") << "code 8 is not two words before";
    EXPECT_EQ(Compose({{W(8, 3), UP_B, W(546, 4)}}).single, "2355([1000], [2404])");

    // Colour 2 becomes the rarity colour 3-7 (wrapped, request 0x1); the
    // name takes the rarity wrap, or 2367 once a line took the rarity.
    const struct {
        // The line and the name rank the flags differently. 0x420000 sets both 0x20000 and
        // 0x400000: the line then takes 2370, the text of 0x400000, while the name takes 2368,
        // that of 0x20000. Likewise 0x10 alone gives 2371, but together with 0x10000000 both
        // become 65820.
        uint32_t itemFlags;
        const char* line;
        const char* name;
    } rarities[] = {
        {0, "2364", "2367"},          {0x20000, "2368", "2368"},      {0x400000, "2370", "2370"},
        {0x420000, "2370", "2368"},   {0x10, "2371", "2371"},         {0x10000010, "65820", "65820"},
    };
    for (const auto& r : rarities) {
        // The line of 528 has colour 2, so ending it marks the rarity colour as used. That mark is
        // what gives the name 2367 in the row without flags.
        texts = Compose({{W(528, 0, 1)}, 2, ITEM_NAME_WRAP_COLOR, r.itemFlags});
        EXPECT_EQ(texts.description, std::string(r.line) + "([2436([2372], 1)])") << r.itemFlags;
        EXPECT_EQ(texts.single, std::string(r.name) + "([1000])") << r.itemFlags;
    }
    // The same item flags as the first row above, but the line of 580 has colour 1, so the mark is
    // not set and the name falls back to 2365.
    texts = Compose({{W(580, 5)}, 2, ITEM_NAME_WRAP_COLOR});
    EXPECT_EQ(texts.description, "2363([2464(5)])") << "colour 1 as it stands";
    EXPECT_EQ(texts.single, "2365([1000])") << "no line took the rarity colour";
    // Wrapped, the condition list gets 2366, or 2369 with request 0x200 and
    // a requirement.
    EXPECT_EQ(Compose({{W(1, 5, 3), W(528, 0, 7)}, 2, ITEM_NAME_WRAP_COLOR}).description,
              "2364([2436([2372], 7)]) + 2366([2472([2473([2090], 3)])])");
    // The line and its condition list are wrapped apart, each in its own colour text. Request
    // 0x200 changes only the wrap of the list.
    EXPECT_EQ(Compose({{W(1, 5, 3), W(528, 0, 7)}, 2, ITEM_NAME_WRAP_COLOR | ITEM_NAME_REQUIRE_LINE}).description,
              "2364([2436([2372], 7)]) + 2369([2472([2473([2090], 3)])])");
    // Word 3 writes a condition that is not a requirement, so the list keeps 2366 even with
    // request 0x200.
    EXPECT_EQ(Compose({{W(3, 0), W(528, 0, 7)}, 2, ITEM_NAME_WRAP_COLOR | ITEM_NAME_REQUIRE_LINE}).description,
              "2364([2436([2372], 7)]) + 2366([2472([2477])])");
    // This covers the rank of 200 above too: a rank without a text drops out of the name quietly
    // and does not count as a bad word.
    EXPECT_TRUE(Logged().empty());
}

TEST_F(ItemCliName, NamesTakeTheirPartsQuantityDyeAndPrice) {
    // The parts present choose the text that joins the name, and each choice has a single and a
    // quantity form: with part A alone, 2352([1000], [2003]) and 2358(3, [1000], [2003]). A dye
    // fills part B but picks texts of its own, 2356 where an upgrade gives 2355, and 2354 where it
    // gives 2353.
    const struct {
        const char* what;
        Item item;
        // Only this name follows the quantity; the single one takes a quantity form just with
        // request 0x400, and then even for a quantity of 1. For type 20 the unit value stands in
        // for the quantity, so 1 item with value 7 reads 2357(7, [1000]).
        const char* name;
        const char* single;
    } cases[] = {
        {"plain", {{}}, "1000", "1000"},
        {"a stack", {{}, 2, 0, 0, 5}, "2357(5, [1000])", "1000"},
        {"request 0x400: always the quantity form", {{}, 2, ITEM_NAME_ALWAYS_QUANTITY}, "2357(1, [1000])",
         "2357(1, [1000])"},
        {"part A: the damage name after an upgrade", {{UP_A, W(587, 2)}, 2, 0, 0, 3}, "2358(3, [1000], [2003])",
         "2352([1000], [2003])"},
        {"part B: a dye", {{W(589, 3)}, 2, 0, 0, 2}, "2362(2, [1000], [8([2159])])", "2356([1000], [8([2159])])"},
        {"parts A and B, dyed", {{UP_A, W(587, 2), W(589, 3)}, 2, 0, 0, 2}, "2360(2, [1000], [2003], [8([2159])])",
         "2354([1000], [2003], [8([2159])])"},
        {"parts A and B", {{UP_A, W(587, 2), UP_B, W(542, 6)}, 2, 0, 0, 2}, "2359(2, [1000], [2003], [8([2092])])",
         "2353([1000], [2003], [8([2092])])"},
        {"the first writer of a part wins", {{W(589, 3), W(589, 4)}}, "2356([1000], [8([2159])])",
         "2356([1000], [8([2159])])"},
        {"item flag 0x10 alone keeps the parts out", {{W(589, 3)}, 2, 0, 0x10}, "1000", "1000"},
        {"with 0x10000000 they go in", {{W(589, 3)}, 2, 0, 0x10000010}, "2356([1000], [8([2159])])",
         "2356([1000], [8([2159])])"},
        {"type 20: the unit value is the quantity", {{}, 20, 0, 0, 1, 7}, "2357(7, [1000])", "1000"},
        {"a price: 71729 after the name", {{}, 2, ITEM_NAME_PRICE, 0, 1, 0, 40}, "1000 + 71729", "1000 + 71729"},
        {"no price, no 71729", {{}, 2, ITEM_NAME_PRICE}, "1000", "1000"},
    };
    for (const auto& c : cases) {
        const Texts texts = Compose(c.item);
        EXPECT_EQ(texts.name, c.name) << c.what;
        EXPECT_EQ(texts.single, c.single) << c.what;
    }
}

TEST_F(ItemCliName, FlagAndPriceLinesFrameTheCode) {
    // The value line multiplies unit value by quantity and splits off thousands: 250 x 4 = 1000 is
    // 2499(1), and a price of 1500 is 2500(1, 500). 65535 x 0xFFFFFFFF does not fit 32 bits and is
    // held at 4294967295, read as 4294967 and 295. In the last row the type name and flag lines
    // stand in the head, the code in the bonuses and the type line in the notes; groups without
    // text add no break.
    const Case cases[] = {
        {"item flag 0x800000", {{}, 2, 0, 0x800000}, "2453"},
        {"item flags bits 26-27 = 2", {{}, 2, 0, 0x8000000}, "55327"},
        {"bits 26-27 = 3", {{}, 2, 0, 0xC000000}, ""},
        {"item flags 0x4002", {{}, 2, 0, 0x4002}, "70534"},
        {"... not on type 0", {{}, 0, 0, 0x4002}, ""},
        {"type name line: 0", {{}, 0, 0x40}, "2461"},
        {"type name line: 8", {{}, 8, 0x40}, "2454"},
        {"type name line: 11", {{}, 11, 0x40}, "2457"},
        {"type name line: 11, flag 0x20", {{}, 11, 0x40, 0x20}, "2458"},
        {"type name line: 11, flag 0x100", {{}, 11, 0x40, 0x100}, ""},
        {"type name line: 21", {{}, 21, 0x40}, "2460"},
        {"item flag 0x200000", {{}, 2, 0, 0x200000}, "2452"},
        {"... on type 32", {{}, 32, 0, 0x200000}, "2451"},
        {"... not on type 5", {{}, 5, 0, 0x200000}, ""},
        {"the value of the stack", {{}, 2, 0x80, 1, 4, 250}, "2442([2393], [2499(1)])"},
        {"a value past 32 bits reads as the most", {{}, 2, 0x80, 1, 65535, 0xFFFFFFFF},
         "2442([2393], [2500(4294967, 295)])"},
        {"no value line for bags", {{}, 3, 0x80, 1, 4, 250}, ""},
        {"nor without item flag 1", {{}, 2, 0x80, 0, 4, 250}, ""},
        {"the price", {{}, 2, 0x8, 0, 1, 0, 1500}, "2442([71728], [2500(1, 500)])"},
        {"type lines: 10", {{}, 10, 0x20}, "2456"},
        {"type lines: 33", {{}, 33, 0x20}, "771"},
        {"type lines: 2 has none", {{}, 2, 0x20}, ""},
        {"preamble, code and trailer in their groups", {{W(528, 0, 1)}, 0, 0x40 | 0x20, 0x800000},
         "2461 + 2 + 2453 + 2 + 2436([2372], 1) + 2 + 2462"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Compose(c.item).description, c.expected) << c.what;
}

// Each lookup with an argument past its table: the word adds nothing, the
// composition logs one line.
TEST_F(ItemCliName, AWordPastItsTableAddsNothingAndLogsOnce) {
    // A good word that ends every code below. It shares the group with the bad word, so a
    // condition or a piece of line left behind by the bad one would show in its text, and its
    // presence proves that composing goes on.
    const uint32_t LINE = W(528, 0, 1);
    const struct {
        // The name the log line must give for the table. Some lookups fail on a value set by an
        // earlier word: 579 stores the attribute that 578 uses, and 633 the restriction for 634 to
        // 643. A 634 without any 633 counts as past the table too, whereas 640 without one is an
        // ordinary line.
        const char* table;
        Item item;
    } cases[] = {
        {"attribute", {{W(1, 51, 1), LINE}}},
        {"attribute", {{W(14, 1023), LINE}}},
        {"attribute", {{W(542, 51), LINE}}},
        {"attribute", {{W(545, 0, 51), LINE}}},
        {"attribute", {{W(577, 60), LINE}}},
        {"attribute", {{W(579, 60), V(578, 7), LINE}}},
        {"attribute", {{W(644, 0), W(542, 60), LINE}}},
        {"attribute (restriction)", {{W(634, 4, 2), LINE}}},
        {"attribute (restriction)", {{W(633, 60, 2), W(634, 4, 2), LINE}}},
        {"attribute (restriction)", {{W(635, 4), LINE}}},
        {"attribute (restriction)", {{W(636, 4), LINE}}},
        {"attribute (restriction)", {{W(637, 4), LINE}}},
        {"attribute (restriction)", {{W(641, 4), LINE}}},
        {"attribute (restriction)", {{W(633, 60, 2), W(640, 4), LINE}}},
        {"attribute (restriction)", {{W(633, 52, 2), W(643, 4), LINE}}},
        {"item attribute", {{7 << 20 | ITEM_ATTRIBUTES << 1, LINE}}},
        {"item attribute", {{595 << 20 | 0xFFFF << 1, LINE}}},
        {"creature kind", {{W(8, 12), LINE}}},
        {"creature kind", {{W(532, 12), LINE}}},
        {"item type", {{W(11, 46), LINE}}},
        {"item type", {{W(20, 1023), LINE}}},
        {"item type", {{W(603, 46), LINE}, 8}},
        {"item type", {{W(625, 1, 46), LINE}}},
        {"damage type", {{W(529, 14), LINE}}},
        {"damage type", {{W(587, 14), LINE}}},
        {"damage type", {{W(629, 1, 14), LINE}}},
        {"skill", {{V(578, CONST_SKILLS), LINE}}},
        {"skill", {{V(582, CONST_SKILLS), LINE}}},
        {"skill", {{V(600, 5000), LINE}}},
        {"skill", {{V(600, 5000), V(601, 3), LINE}}},
        {"skill", {{V(638, 0xFFFF), LINE}}},
        {"colour", {{W(589, 14), LINE}}},
        {"extra text", {{W(606, 15), LINE}, 2, 0x20}},
        {"extra text", {{W(609, 5), LINE}, 5}},
        {"extra text", {{W(611, 18), LINE}}},
        {"extra text", {{W(615, 0, 16), LINE}}},
        {"condition", {{W(631, 10, 2), LINE}}},
        {"condition", {{W(645, 10), LINE}}},
        {"item description", {{V(632, ITEM_DESCRIPTIONS), LINE}}},
    };
    // Empties the queue first, so that the count of the first case holds only its own lines.
    Logged();
    for (const auto& c : cases) {
        // A copy, because the code is replaced by the doubled one further down.
        Item item = c.item;
        const Texts texts = Compose(item);
        EXPECT_EQ(texts.description, "2436([2372], 1)") << c.table << " " << std::hex << item.code[0];
        // The name is checked as well, since a word such as 589 writes a name part and no line
        // here.
        EXPECT_EQ(texts.single, "1000") << c.table << " " << std::hex << item.code[0];
        std::vector<std::u16string> lines = Logged();
        // Has to stop the test when it fails, as the next check reads the first line.
        ASSERT_EQ(lines.size(), 1u) << c.table << " " << std::hex << item.code[0];
        EXPECT_NE(lines[0].find(TestWide(std::string("past the ") + c.table + " table")), std::u16string::npos)
            << c.table;
        // A second bad word in the same item logs nothing more.
        std::vector<uint32_t> twice(item.code.begin(), item.code.end() - 1);
        // The first copy leaves out the closing good word, so the bad words stand twice and the
        // good one once, and the expected description stays the same.
        twice.insert(twice.end(), item.code.begin(), item.code.end());
        item.code = twice;
        EXPECT_EQ(Compose(item).description, "2436([2372], 1)") << c.table;
        // Still one line, not zero: the mark that a bad word was logged lasts for one composition
        // and must be cleared at the start of the next, even on the same composer.
        EXPECT_EQ(Logged().size(), 1u) << c.table;
    }
}

TEST_F(ItemCliName, SkillRanksFromTheServerReachFarWithoutFault) {
    // Ranks 1-3 are the attribute ranks 0, 8 and 15: the table's own scale.
    const uint32_t values[][2] = {{10, 40}, {40, 10}, {0, 7}, {5, 5}};
    // The pairs cover a rising, a falling, a zero-based and a flat value. Ranks 1, 2 and 3 give
    // (15 - 14) / 2 = 0, (30 - 14) / 2 = 8 and (45 - 14) / 2 = 15, rounded down.
    for (const auto& v : values)
        for (uint32_t rank = 1; rank <= 3; ++rank)
            EXPECT_EQ(ItemNameSkillValue(rank, v[0], v[1]),
                      uint32_t(ConstSkillScaleValue(int(rank * 15 - 14) / 2, int(v[0]), int(v[1]))))
                << v[0] << " " << v[1] << " " << rank;
    // Rank 0 would make r x 15 - 14 negative, which wraps in unsigned arithmetic, so it has to
    // give the low value, as rank 1 does.
    EXPECT_EQ(ItemNameSkillValue(0, 10, 40), 10u);
    // Rank 2^18 is an attribute rank of about two million.
    EXPECT_EQ(ItemNameSkillValue(1 << 18, 0, 15), (uint32_t(1 << 18) * 15 - 14) / 2);
    // The value falls by 30 over 15 ranks, 2 a rank; at attribute rank 1966073 that is 40 -
    // 3932146, far below zero, and would read as a huge number if it were cast to unsigned.
    EXPECT_EQ(ItemNameSkillValue(1 << 18, 40, 10), 0u) << "never below 0";
    // 0x7FFFFFFF x 1966073 / 15 is about 2.8 x 10^14, which needs 64-bit arithmetic and then the
    // limit.
    EXPECT_EQ(ItemNameSkillValue(1 << 18, 0, 0x7FFFFFFF), UINT32_MAX) << "at most 32 bits";
    // 601 brings the largest value its 18 bits can hold. The text equals the one that 638 gives
    // for the same skill, so the point is that the whole composition gets through such a rank.
    EXPECT_EQ(Compose({{V(600, 7), V(601, 0x3FFFF)}}).description, "8([100298([4(0)], [4(0)], [4(0)])])");
}

TEST_F(ItemCliName, UpgradeFlagsFitByTheirOneKind) {
    // Single bits of the type's compatibility word, named by their position.
    const uint32_t W6 = 1 << 6, W7 = 1 << 7, W8 = 1 << 8, W9 = 1 << 9;
    const struct {
        // Exactly one of the kinds 0x4000000, 0x10000 and 0x100000 must be set here. The first
        // needs type bit 6 and base flag 0x8000000. The second needs bit 7 and is refused by base
        // flag 0x4000, or by 0x42 unless 0x400 is set as well. The third needs bit 8 and is
        // refused by 0x8000; if the type also has bit 9, the base must carry 0x400.
        uint32_t component, base, bits;
        bool fits;
    } cases[] = {
        {0, 0, ~0u, false},                            // no kind
        {0x4000000 | 0x10000, 0x8000000, ~0u, false},  // two kinds
        {0x4000000, 0x8000000, W6, true},
        {0x4000000, 0, W6, false},
        {0x4000000, 0x8000000, W7, false},
        {0x10000, 0, W7, true},
        {0x10000, 0x42, W7, false},
        {0x10000, 0x442, W7, true},
        {0x10000, 0x4000, W7, false},
        {0x10000, 0, W6, false},
        {0x100000, 0, W8, true},
        {0x100000, 0, W8 | W9, false},
        {0x100000, 0x400, W8 | W9, true},
        {0x100000, 0x8000, W8, false},
        {0x100000, 0, W7, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ItemNameUpgradeFlagsFit(c.component, c.base, c.bits), c.fits)
            << std::hex << c.component << " " << c.base << " " << c.bits;
}

}  // namespace
